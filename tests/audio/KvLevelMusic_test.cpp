// Level music on the fake device: level start loads the level's song without
// starting it, loading a level by name starts it in play mode only, and the
// level-music routine stops the old music before it starts the named sound.

#include "audio/KvAudioTestKit.h"
#include "audio/KvLevelMusic.h"
#include "audio/KvSoundInstance.h"
#include "audio/KvSoundManager.h"
#include "engine/KvApp.h"
#include "gamedata/KvTestGame.h"
#include "gamedata/KvXmlDoc.h"
#include "levels/KvLevel.h"
#include "levels/KvLevelFixture.h"
#include "levels/KvLevelList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks when a level's song is loaded, started and stopped, using a fake sound device. SetUp
// writes one Ogg file shared by two sounds, "jump" (index 0, uid 5) and "lv1-1" (index 1, uid 9),
// and a level "one" whose song uid is 9. The app gets its file system before the sound table is
// built, and the manager before a level starts. The tests then read the outcome from the sound's
// instance in the manager, the fake buffer's playing flag and the level's levelMusicUid, which is
// -1 while no music is set.
class LevelMusicTest : public kvlevel::LevelFixture {
protected:
    KvAudioHost host{};
    kvtest::TempGame game;
    kvaudio::FakeSoundGame sounds;
    KvSoundManager manager{};
    KvGameDef levels{};
    std::vector<KvResourceRef> levelRefs;
    std::u16string levelStrings;
    kvlevel::LevelBuilder builder;

    void SetUp() override {
        LevelFixture::SetUp();
        kvaudio::BeginHost(&host);
        KvXmlDoc::SetIntermediateFolder(game.fs.baseFolder);
        TheApp()->fileSystem = &game.fs;
        kvaudio::Host().fileSystem = &game.fs;
        // 30000 mono frames at 22050 Hz last about 1.36 seconds, so the song does not run out
        // while a test looks at its playing flag.
        const std::vector<u8> ogg = kvaudio::EncodeOgg(kvaudio::Tone(30000, 1, 22050, 330.0, 8000.0), 1, 22050);
        game.WriteBytes("sounds/tune.ogg", ogg);
        game.WriteAnsi("sounds/tune.kvsound.xml",
                       "<sound revision=\"1\"><volume_mult>1</volume_mult><encoded_file>.\\sounds\\tune.ogg</encoded_file></sound>");
        sounds.AddSound("jump", ".\\sounds\\tune.kvsound.xml", 5);
        sounds.AddSound("lv1-1", ".\\sounds\\tune.kvsound.xml", 9);
        KvSoundManager::OpenDevice(&manager, nullptr);
        KvSoundManager::BuildTable(&manager, sounds.Def());
        TheApp()->sound = &manager;

        builder.textures = {};
        builder.layers = {"base"};
        builder.songUid = 9;
        game.WriteAnsi("levels/one.kvlevel.xml", builder.Xml());
        AddLevel("one", ".\\levels\\one.kvlevel.xml", 3);
        // The pointers into levelRefs and levelStrings are taken after the last AddLevel, because
        // a later append could move the storage they point to.
        levels.levelCount = static_cast<u32>(levelRefs.size());
        levels.levels = levelRefs.data();
        levels.strings = levelStrings.data();
        BuildLevelList(&levels);
    }
    void TearDown() override {
        KvLevel::Unload(level);
        FreeLevelList();
        KvSoundManager::Shutdown(&manager);
        TheApp()->sound = nullptr;
        kvaudio::EndHost();
        LevelFixture::TearDown();
    }
    // Offsets count char16_t units, not bytes, and each string ends in a zero. For "one" the name
    // starts at 0 and fills 4 units, so the file path starts at 4. Widening char by char is right
    // for ASCII names only.
    void AddLevel(const std::string& name, const std::string& file, u32 uid) {
        const u32 nameOffset = static_cast<u32>(levelStrings.size());
        levelStrings += std::u16string(name.begin(), name.end());
        levelStrings.push_back(0);
        const u32 fileOffset = static_cast<u32>(levelStrings.size());
        levelStrings += std::u16string(file.begin(), file.end());
        levelStrings.push_back(0);
        levelRefs.push_back({nameOffset, fileOffset, uid});
    }
    // False also for a sound that was not loaded or has no buffer, so tests that need the
    // difference check the instance as well.
    bool Playing(i32 index) {
        const KvSoundInstance* sound = manager.sounds[index].instance;
        return sound != nullptr && sound->buffer != nullptr && FakeBuffer(sound->buffer)->playing;
    }
};

TEST_F(LevelMusicTest, LevelStartLoadsTheSongButDoesNotStartIt) {
    Start(builder);
    ASSERT_NE(manager.sounds[1].instance, nullptr);
    EXPECT_EQ(manager.sounds[0].instance, nullptr);
    EXPECT_FALSE(Playing(1));
    EXPECT_EQ(level->levelMusicUid, -1);
    EXPECT_EQ(std::u16string(GetDefaultLevelMusic(level)), u"lv1-1");
}

TEST_F(LevelMusicTest, ALevelWithoutASongLoadsNothingAndHasNoDefaultMusic) {
    // None of these matches a uid in the table, which holds 5 and 9.
    for (i32 song : {0, -3, 77}) {
        KvLevel::Unload(level);
        KvLevel::Reset(level);
        builder.songUid = song;
        Start(builder);
        EXPECT_EQ(manager.sounds[1].instance, nullptr) << song;
        EXPECT_EQ(GetDefaultLevelMusic(level), nullptr) << song;
    }
}

TEST_F(LevelMusicTest, LoadingByNameStartsTheSongInPlayModeOnly) {
    TheApp()->runFlag = 0;
    KvLevel::LoadLevelByName(level, u"one");
    ASSERT_TRUE(KvLevel::IsLoaded(level));
    EXPECT_NE(manager.sounds[1].instance, nullptr) << "edit mode: loaded";
    EXPECT_FALSE(Playing(1)) << "edit mode: not started";
    EXPECT_EQ(level->levelMusicUid, -1);

    // Drops the instance the edit mode half loaded, so the second half has to load the song
    // itself.
    KvSoundManager::UnloadAll(&manager);
    KvLevel::Unload(level);
    KvLevel::Reset(level);
    TheApp()->runFlag = 1;
    KvLevel::LoadLevelByName(level, u"one");
    EXPECT_TRUE(Playing(1)) << "play mode: started";
    EXPECT_EQ(level->levelMusicUid, 9);
}

TEST_F(LevelMusicTest, TheMusicRoutineStopsTheOldMusicBeforeItStartsTheNew) {
    Start(builder);
    // Level start loads just the level's own song, so "jump" is loaded by hand.
    KvSoundManager::LoadSound(&manager, 0);
    KvLevelTestApp::OpenIdeLink();
    PlayLevelMusic(level, u"lv1-1");
    EXPECT_TRUE(Playing(1));
    EXPECT_EQ(level->levelMusicUid, 9);
    PlayLevelMusic(level, u"jump");
    EXPECT_FALSE(Playing(1));
    EXPECT_TRUE(Playing(0));
    EXPECT_EQ(level->levelMusicUid, 5);
    PlayLevelMusic(level, u"nope");
    EXPECT_FALSE(Playing(0)) << "the old music stops also for an unknown name";
    EXPECT_EQ(level->levelMusicUid, -1);
    // Music has to be running again, or the null name would have nothing to stop. The null name
    // adds no warning to the log.
    PlayLevelMusic(level, u"jump");
    PlayLevelMusic(level, nullptr);
    EXPECT_FALSE(Playing(0));
    EXPECT_EQ(level->levelMusicUid, -1);
    EXPECT_EQ(KvLevelTestApp::LogLines(), (std::vector<std::string>{"WARN:Unknown sound: 'nope'"}));
}

TEST_F(LevelMusicTest, WithoutASoundManagerTheMusicStepsDoNothing) {
    // Cleared before Start, so the level's own song loading meets the missing manager too.
    TheApp()->sound = nullptr;
    Start(builder);
    EXPECT_EQ(GetDefaultLevelMusic(level), nullptr);
    KvLevelTestApp::OpenIdeLink();
    PlayLevelMusic(level, u"lv1-1");
    EXPECT_EQ(level->levelMusicUid, -1);
    KvLevelMusic::Play(9);
    KvLevelMusic::Stop(9);
    EXPECT_EQ(KvLevelMusic::FindUid(u"lv1-1"), -1);
    // The manager returns here so that its table can be inspected; the same lookups that failed
    // above now find the song.
    TheApp()->sound = &manager;
    EXPECT_EQ(manager.sounds[1].instance, nullptr) << "the song was not loaded";
    EXPECT_EQ(KvLevelTestApp::LogLines(), (std::vector<std::string>{"WARN:Unknown sound: 'lv1-1'"}));
    EXPECT_EQ(KvLevelMusic::FindUid(u"lv1-1"), 9);
    EXPECT_EQ(std::u16string(KvLevelMusic::Name(9)), u"lv1-1");
    EXPECT_EQ(KvLevelMusic::Name(-1), nullptr);
}

}
