// The sound manager on the fake device: the table, loading from XML and from
// a packed game, playing, stopping and volumes by name and uid with their
// warnings, the sound built-ins, the master volume, pausing with ducking,
// unloading, and what start-up does when DirectSound is missing.

#include "audio/KvSoundManager.h"

#include "audio/KvAudioTestKit.h"
#include "audio/KvSoundBuiltins.h"
#include "audio/KvSoundInstance.h"
#include "audio/KvSoundRecord.h"
#include "core/KvHeap.h"
#include "engine/KvPackedGame.h"
#include "gamedata/KvTestGame.h"
#include "gamedata/KvXmlDoc.h"
#include "script/compiler/KvBuiltins.h"
#include "script/runtime/KvBuiltinCall.h"
#include "script/runtime/KvScriptValue.h"
#include "support/KvBuiltinTestCall.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using kvaudio::LogLines;

// A KvFixed is a signed whole part and a 32-bit fraction: 0x80000000 / 2^32 is 0.5, so this is one
// half. The fraction always adds upward, which makes -0.5 {-1, 0x80000000}.
constexpr KvFixed kHalf = {0, 0x80000000};

// A mono tone of 4000 frames, short enough to load into a static buffer as long as its record has
// no loop. Encoding runs on the first call, and later calls copy the kept bytes.
std::vector<u8> ShortOgg() {
    static const std::vector<u8> ogg = kvaudio::EncodeOgg(kvaudio::Tone(4000, 1, 22050, 440.0, 9000.0), 1, 22050);
    return ogg;
}

// One second of stereo. Sounds made from it play through a looping ring buffer that is filled as
// it plays, so the tests have a streamed sound beside the static ones.
std::vector<u8> LongOgg() {
    static const std::vector<u8> ogg = kvaudio::EncodeOgg(kvaudio::Tone(44100, 2, 44100, 220.0, 9000.0), 2, 44100);
    return ogg;
}

// A script string value in a slot of its own (the static kind: no heap).
class ScriptText {
public:
    // The storage is counted in 16-bit units: the header, the text and one closing 0. Both lengths
    // in the header include that 0, so "nope" is stored with 5. The characters must follow the
    // header directly.
    explicit ScriptText(const std::u16string& text) : storage_(sizeof(KvScriptString) / 2 + text.size() + 1, 0) {
        KvScriptString header = {static_cast<i32>(text.size() + 1), static_cast<i32>(text.size() + 1), nullptr};
        std::memcpy(storage_.data(), &header, sizeof(header));
        std::memcpy(storage_.data() + sizeof(KvScriptString) / 2, text.data(), text.size() * 2);
        // The slot points into this object's own storage, so the object has to outlive the call
        // that reads the slot.
        KvSlot::SetPtr(slot, reinterpret_cast<KvScriptString*>(storage_.data()));
    }
    u8 slot[8] = {};

private:
    std::vector<char16_t> storage_;
};

// The fixture builds one table for all tests. By index, name and uid it holds: 0 jump 5, 1 music
// 9, 2 coin 7, 3 mute 11, 4 jump 12, 5 echo 9. The tests use these numbers directly, so adding or
// reordering sounds changes their expected values.
class SoundManagerTest : public kvaudio::AudioTest {
protected:
    kvtest::TempGame game;
    kvaudio::FakeSoundGame description;
    KvSoundManager manager{};

    // The order matters: the host needs the temporary file system before anything loads, the
    // description must be complete before BuildTable reads it, and the built-ins are attached
    // last, to a manager that is ready.
    void SetUp() override {
        AudioTest::SetUp();
        KvXmlDoc::SetIntermediateFolder(game.fs.baseFolder);
        kvaudio::Host().fileSystem = &game.fs;
        game.WriteBytes("sounds/short.ogg", ShortOgg());
        game.WriteBytes("sounds/long.ogg", LongOgg());
        WriteSound("jump", "1.0", ".\\sounds\\short.ogg");
        WriteSound("music", "1.0", ".\\sounds\\long.ogg");
        WriteSound("coin", "0.5", ".\\sounds\\short.ogg");
        // An empty file element gives a sound that has a record but no audio data.
        WriteSound("mute", "1.0", "");
        description.AddSound("jump", ".\\sounds\\jump.kvsound.xml", 5);
        description.AddSound("music", ".\\sounds\\music.kvsound.xml", 9);
        description.AddSound("coin", ".\\sounds\\coin.kvsound.xml", 7);
        description.AddSound("mute", ".\\sounds\\mute.kvsound.xml", 11);
        // A second "jump" and, below it, a second uid 9 check that lookups stop at the first
        // match. Both reuse coin's file, so the table also has a path that occurs three times.
        description.AddSound("jump", ".\\sounds\\coin.kvsound.xml", 12);
        description.AddSound("echo", ".\\sounds\\coin.kvsound.xml", 9);
        KvSoundManager::OpenDevice(&manager, nullptr);
        KvSoundManager::BuildTable(&manager, description.Def());
        KvSoundBuiltins::Install(&manager);
    }
    void TearDown() override {
        // Takes down in the reverse order of SetUp, so the built-ins no longer refer to the
        // manager when it shuts down.
        KvSoundBuiltins::Install(nullptr);
        KvSoundManager::Shutdown(&manager);
        AudioTest::TearDown();
    }
    // The values go into the XML as they are, without escaping, so callers must pass text that is
    // valid inside an element.
    void WriteSound(const std::string& name, const std::string& multiplier, const std::string& file) {
        game.WriteAnsi("sounds/" + name + ".kvsound.xml",
                       "<sound revision=\"1\"><volume_mult>" + multiplier + "</volume_mult><encoded_file>" + file +
                           "</encoded_file></sound>");
    }
    // An unknown name makes FindSound return -1, which LoadSound answers with nullptr, so no check
    // is needed in between.
    KvSoundInstance* Load(const char16_t* name) {
        return KvSoundManager::LoadSound(&manager, KvSoundManager::FindSound(&manager, name));
    }
    // The name must be in the table, because the index is used unchecked. The result is nullptr
    // both for a sound that is not loaded and for a loaded one without a buffer.
    KvFakeSoundBuffer* BufferOf(const char16_t* name) {
        const KvSoundInstance* sound = manager.sounds[KvSoundManager::FindSound(&manager, name)].instance;
        return sound != nullptr && sound->buffer != nullptr ? FakeBuffer(sound->buffer) : nullptr;
    }
    // One built-in call as the virtual machine makes it.
    KvFixed Call(KvBuiltinId id, const std::u16string& name, KvFixed value = kFixedZero) {
        ScriptText text(name);
        u8 number[8] = {};
        KvSlot::SetFixed(number, value);
        // The filler makes a result that was not written stand out. For calls that keep no result,
        // the returned value is just this filler, so callers compare it for GetSoundVolume alone.
        u8 result[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        u8* args[2] = {text.slot, number};
        // GetSoundVolume is the one call here that keeps its result; the others are made with a
        // null result pointer, as for a script statement that drops the value.
        const bool kept = id == KvBuiltinId::GetSoundVolume;
        KvBuiltinCall call = MakeBuiltinCall(static_cast<u32>(id), args, id == KvBuiltinId::SetSoundVolume ? 2 : 1,
                                             kept ? result : nullptr, kept ? 0 : 255, nullptr);
        KvBuiltinHooks::Dispatch(&call);
        return KvSlot::Fixed(result);
    }
};

TEST_F(SoundManagerTest, TheTableKeepsTheDescriptionsOrderAndLoadsNothing) {
    ASSERT_EQ(manager.soundCount, 6);
    EXPECT_EQ(KvSoundManager::FindSound(&manager, u"jump"), 0) << "the first entry of a name";
    EXPECT_EQ(KvSoundManager::FindSound(&manager, u"coin"), 2);
    EXPECT_EQ(KvSoundManager::FindSound(&manager, u"Jump"), -1) << "names are case-sensitive";
    EXPECT_EQ(KvSoundManager::FindSound(&manager, u""), -1);
    EXPECT_EQ(KvSoundManager::FindSound(&manager, nullptr), -1);
    EXPECT_EQ(KvSoundManager::FindSoundByUid(&manager, 9), 1) << "the first entry of a uid";
    EXPECT_EQ(KvSoundManager::FindSoundByUid(&manager, 42), -1);
    // Uid 12 belongs to the second "jump" at index 4. A lookup by name finds index 0 instead, so
    // that entry can be reached by uid but not by name.
    EXPECT_EQ(std::u16string(KvSoundManager::GetNameByUid(&manager, 12)), u"jump");
    EXPECT_EQ(std::u16string(KvSoundManager::GetNameByUid(&manager, 9)), u"music");
    EXPECT_EQ(KvSoundManager::GetNameByUid(&manager, 42), nullptr);
    EXPECT_EQ(std::u16string(KvSoundManager::AssetPath(&manager, 3)), u".\\sounds\\mute.kvsound.xml");
    for (i32 i = 0; i < manager.soundCount; ++i) EXPECT_EQ(manager.sounds[i].instance, nullptr);
    // The table and the name pool (each string once, each followed by a 0), rounded to 4 bytes.
    const u32 poolBytes = static_cast<u32>(std::u16string(u"jump_.\\sounds\\jump.kvsound.xml_music_.\\sounds\\music.kvsound.xml_"
                                                          u"coin_.\\sounds\\coin.kvsound.xml_mute_.\\sounds\\mute.kvsound.xml_echo_")
                                               .size()) * 2;
    // Two heap blocks are expected: the table at 16 bytes an entry, 96 in all, and the name pool.
    // Each underscore in the text above stands for a closing 0. That gives 131 characters, or 262
    // bytes, rounded up to 264. Storing a repeated name or path twice would break the sum.
    EXPECT_EQ(KvHeap::BytesInUse(&pool, KvAllocTag::Sound), 2 * KvHeap::kHeaderSize + 6 * 16 + ((poolBytes + 3) & ~3u));
}

TEST_F(SoundManagerTest, ASoundLoadsOnceWithItsRecordAndTheManagersMasterVolume) {
    // Set before the load, so the new instance has to take the volume from the manager rather than
    // start at full volume.
    KvSoundManager::SetMasterVolume(&manager, kHalf);
    KvSoundInstance* coin = Load(u"coin");
    ASSERT_NE(coin, nullptr);
    EXPECT_EQ(Load(u"coin"), coin) << "the entry's instance";
    EXPECT_EQ(manager.sounds[2].instance, coin);
    EXPECT_EQ(coin->volume, kFixedOne);
    EXPECT_EQ(coin->volumeMult, kHalf);
    // The gain is volume times multiplier on a scale where 256 is 1.0: 1.0 * 0.5 * 256 = 128.
    EXPECT_EQ(coin->gain, 128);
    EXPECT_EQ(coin->masterVolume, kHalf);
    ASSERT_NE(coin->buffer, nullptr);
    // The buffer carries the master volume alone, as 1000 * ln(0.5) = -693.1, cut to -693. If
    // coin's own multiplier were counted here too, the value would be -1386.
    EXPECT_EQ(FakeBuffer(coin->buffer)->volume, -693);
    EXPECT_EQ(coin->streaming, 0);
    EXPECT_EQ(KvSoundManager::LoadSound(&manager, -1), nullptr);
    // Index 6 is one past the last of the six entries.
    EXPECT_EQ(KvSoundManager::LoadSound(&manager, 6), nullptr);
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(SoundManagerTest, ASoundWithoutAnAssetLoadsButNeverPlays) {
    KvSoundInstance* mute = Load(u"mute");
    ASSERT_NE(mute, nullptr);
    EXPECT_EQ(mute->buffer, nullptr);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"WARN:Sound resource 'mute' has no asset file"}));
    // Drops the warning from loading, so the check below covers playing and stopping alone.
    LogLines().clear();
    // The instance exists, so this is not the "not loaded" case: the missing buffer makes play and
    // stop do nothing, without a message.
    KvSoundManager::PlayByName(&manager, u"mute");
    KvSoundManager::StopByName(&manager, u"mute");
    EXPECT_TRUE(LogLines().empty());
    EXPECT_TRUE(FakeSound().buffers.empty());
}

TEST_F(SoundManagerTest, TheSoundBuiltInsWarnAboutUnknownAndUnloadedSounds) {
    // With jump loaded and coin left unloaded, the cases cover three states: unknown, known but
    // not loaded, and loaded. Stopping an unloaded sound is the one request on coin that stays
    // silent, since there is nothing to stop.
    Load(u"jump");
    const struct {
        KvBuiltinId id;
        std::u16string name;
        KvFixed value;
        std::vector<std::string> log;
        KvFixed result;
    } cases[] = {
        {KvBuiltinId::PlaySound, u"nope", {}, {"WARN:Unknown sound: 'nope'"}, {}},
        {KvBuiltinId::PlaySound, u"coin", {}, {"WARN:Sound not loaded: 'coin'"}, {}},
        {KvBuiltinId::StopSound, u"nope", {}, {"WARN:Unknown sound: 'nope'"}, {}},
        {KvBuiltinId::StopSound, u"coin", {}, {}, {}},
        {KvBuiltinId::SetSoundVolume, u"nope", kHalf, {"WARN:Unknown sound: 'nope'"}, {}},
        {KvBuiltinId::SetSoundVolume, u"coin", kHalf, {"WARN:Sound not loaded: 'coin'"}, {}},
        {KvBuiltinId::GetSoundVolume, u"nope", {}, {"WARN:Unknown sound: 'nope'"}, {0, 0}},
        {KvBuiltinId::GetSoundVolume, u"coin", {}, {"WARN:Sound not loaded: 'coin'"}, {0, 0}},
        {KvBuiltinId::GetSoundVolume, u"jump", {}, {}, {1, 0}},
        {KvBuiltinId::GetSoundVolume, u"Jump", {}, {"WARN:Unknown sound: 'Jump'"}, {0, 0}},
    };
    for (const auto& c : cases) {
        LogLines().clear();
        const KvFixed result = Call(c.id, c.name, c.value);
        EXPECT_EQ(LogLines(), c.log) << static_cast<u32>(c.id);
        // The other built-ins return nothing, and Call would hand back its filler bytes for them.
        if (c.id == KvBuiltinId::GetSoundVolume) {
            EXPECT_EQ(result, c.result) << kvaudio::Narrow(c.name.c_str());
        }
    }
    EXPECT_FALSE(BufferOf(u"jump")->playing) << "nothing played";
}

TEST_F(SoundManagerTest, SetSoundVolumeClampsToZeroAndOne) {
    KvSoundInstance* jump = Load(u"jump");
    // jump has a multiplier of 1.0, so the gain shows the clamped volume directly. Clamping
    // happens when the value is stored, which is why reading 1.5 back gives 1.
    const struct {
        KvFixed set, read;
        i32 gain;
    } cases[] = {
        {{1, 0x80000000}, {1, 0}, 256},      // 1.5
        {{-1, 0x80000000}, {0, 0}, 0},       // -0.5
        {{0, 0x4CCCCCCD}, {0, 0x4CCCCCCD}, 77},   // 0.3: 76.8 rounds up
        {{0, 0x80000000}, {0, 0x80000000}, 128},
    };
    for (const auto& c : cases) {
        Call(KvBuiltinId::SetSoundVolume, u"jump", c.set);
        EXPECT_EQ(Call(KvBuiltinId::GetSoundVolume, u"jump"), c.read);
        EXPECT_EQ(jump->gain, c.gain);
    }
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(SoundManagerTest, PlaySoundStartsTheSoundOnTheHostOnlyAndPausedWhileTheDebuggerSteps) {
    Load(u"jump");
    Call(KvBuiltinId::PlaySound, u"jump");
    EXPECT_TRUE(BufferOf(u"jump")->playing);
    // Stops the sound first, so that a silent buffer after the next play request proves the
    // request was ignored.
    Call(KvBuiltinId::StopSound, u"jump");
    EXPECT_FALSE(BufferOf(u"jump")->playing);

    kvaudio::Host().hostPlayer = false;
    Call(KvBuiltinId::PlaySound, u"jump");
    EXPECT_FALSE(BufferOf(u"jump")->playing) << "a peer that is not the host plays nothing";

    kvaudio::Host().hostPlayer = true;
    kvaudio::Host().stepping = true;
    Call(KvBuiltinId::PlaySound, u"jump");
    EXPECT_FALSE(BufferOf(u"jump")->playing);
    // While stepping, the play request is remembered as a pause instead of being dropped.
    // ResumeAll below starts the sound although the stepping flag is still set.
    EXPECT_EQ(manager.sounds[0].instance->paused, 1);
    KvSoundManager::ResumeAll(&manager, nullptr);
    EXPECT_TRUE(BufferOf(u"jump")->playing) << "the next ResumeAll starts it";
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(SoundManagerTest, ByUidTheFirstEntryPlaysAndStopsWithoutWarnings) {
    Load(u"music");
    // music and echo share uid 9. Only the earlier entry, music, is loaded, so a lookup that went
    // on to echo would play nothing.
    KvSoundManager::PlayByUid(&manager, 9);
    EXPECT_TRUE(BufferOf(u"music")->playing);
    EXPECT_TRUE(BufferOf(u"music")->looping);
    KvSoundManager::PlayByUid(&manager, 42);
    // Uid 7 is coin, which is in the table but has no instance. By uid this is ignored silently,
    // while the PlaySound built-in warns about the same state.
    KvSoundManager::PlayByUid(&manager, 7);      // not loaded
    KvSoundManager::StopByUid(&manager, 42);
    KvSoundManager::StopByUid(&manager, 7);
    EXPECT_TRUE(BufferOf(u"music")->playing);
    KvSoundManager::StopByUid(&manager, 9);
    EXPECT_FALSE(BufferOf(u"music")->playing);
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(SoundManagerTest, TheMasterVolumeIsClampedAndReachesEveryLoadedBuffer) {
    // One static and one streamed sound, so that both kinds of buffer are seen to follow the
    // master volume.
    Load(u"jump");
    Load(u"music");
    // The attenuation is 1000 * ln(volume), cut toward zero: 0.75 gives -287.7 and so -287, 0.25
    // gives -1386. Zero has no logarithm and maps to -10000, DirectSound's silence. Values outside
    // 0 to 1 are clamped first, so 3 is stored as 1 and gives 0.
    const struct {
        KvFixed volume, stored;
        i32 attenuation;
    } cases[] = {
        {{0, 0xC0000000}, {0, 0xC0000000}, -287},
        {{0, 0x40000000}, {0, 0x40000000}, -1386},
        {{0, 0}, {0, 0}, -10000},
        {{3, 0}, {1, 0}, 0},
        {{-1, 0}, {0, 0}, -10000},
    };
    for (const auto& c : cases) {
        KvSoundManager::SetMasterVolume(&manager, c.volume);
        EXPECT_EQ(manager.masterVolume, c.stored);
        EXPECT_EQ(BufferOf(u"jump")->volume, c.attenuation);
        EXPECT_EQ(BufferOf(u"music")->volume, c.attenuation);
        EXPECT_EQ(manager.sounds[1].instance->masterVolume, c.stored);
    }
    KvSoundManager::SetMasterVolume(&manager, kHalf);
    // coin was not loaded while the volumes changed, so it has to pick up the current one on
    // loading.
    EXPECT_EQ(FakeBuffer(Load(u"coin")->buffer)->volume, -693) << "a sound loaded later";
}

TEST_F(SoundManagerTest, PauseAllDucksTheNamedSoundAndResumeAllRestoresEverything) {
    Load(u"music");
    Load(u"jump");
    Load(u"coin");
    KvSoundManager::PlayByName(&manager, u"music");
    KvSoundManager::PlayByName(&manager, u"jump");
    // Moves the play position away from the start; otherwise a resume that began again at 0 would
    // look the same as one that continued.
    AdvanceFakeBuffer(BufferOf(u"jump"), 1000, 0);
    const u32 jumpAt = BufferOf(u"jump")->play;

    KvSoundManager::PauseAll(&manager, u"music");
    const KvSoundInstance* music = manager.sounds[1].instance;
    EXPECT_TRUE(BufferOf(u"music")->playing) << "the ducked sound keeps playing";
    // Ducking sets the volume to a third: 0x55555555 / 2^32 is 1/3, and 256 / 3 = 85.3 gives a
    // gain of 85.
    EXPECT_EQ(music->volume, (KvFixed{0, 0x55555555}));
    EXPECT_EQ(music->gain, 85);
    EXPECT_EQ(music->paused, 0);
    EXPECT_FALSE(BufferOf(u"jump")->playing);
    EXPECT_EQ(manager.sounds[0].instance->paused, 1);
    EXPECT_EQ(BufferOf(u"jump")->play, jumpAt) << "stopped where it was";
    // The paused flag marks what ResumeAll has to start again. If coin were flagged here, it would
    // begin to play on resume without anyone having asked for it.
    EXPECT_EQ(manager.sounds[2].instance->paused, 0) << "a sound that was not playing is left alone";

    // The same name must be passed as to PauseAll: the named sound gets its full volume back, and
    // the flagged ones start again.
    KvSoundManager::ResumeAll(&manager, u"music");
    EXPECT_EQ(music->volume, kFixedOne);
    EXPECT_EQ(music->gain, 256);
    EXPECT_TRUE(BufferOf(u"jump")->playing);
    EXPECT_FALSE(BufferOf(u"jump")->looping) << "a static sound plays on once";
    EXPECT_EQ(BufferOf(u"jump")->play, jumpAt) << "from where it stopped";
    EXPECT_EQ(manager.sounds[0].instance->paused, 0);
    EXPECT_FALSE(BufferOf(u"coin")->playing);

    // Without a name no sound is spared, so music is stopped as well instead of ducked.
    KvSoundManager::PauseAll(&manager, nullptr);
    EXPECT_FALSE(BufferOf(u"music")->playing);
    EXPECT_FALSE(BufferOf(u"jump")->playing);
    KvSoundManager::ResumeAll(&manager, nullptr);
    EXPECT_TRUE(BufferOf(u"music")->playing);
    EXPECT_TRUE(BufferOf(u"music")->looping) << "a ring plays on looping";
    EXPECT_TRUE(BufferOf(u"jump")->playing);
}

TEST_F(SoundManagerTest, UnloadAllFreesEveryInstanceAndRecordAlsoWithoutABuffer) {
    // The table and its names stay allocated until shutdown, so this is the level that unloading
    // has to return to, not zero.
    const u32 tableBytes = KvHeap::BytesInUse(&pool, KvAllocTag::Sound);
    Load(u"music");
    // mute has an instance and a record but no buffer, so its memory must be freed even though
    // there is no buffer to release.
    Load(u"mute");
    Load(u"coin");
    KvSoundManager::PlayByName(&manager, u"music");
    EXPECT_GT(KvHeap::BytesInUse(&pool, KvAllocTag::Sound), tableBytes);
    KvSoundManager::UnloadAll(&manager);
    EXPECT_EQ(KvHeap::BytesInUse(&pool, KvAllocTag::Sound), tableBytes);
    for (i32 i = 0; i < manager.soundCount; ++i) EXPECT_EQ(manager.sounds[i].instance, nullptr);
    // music and coin made one buffer each and mute made none. The fake device keeps released
    // buffers in its list, which is why they can still be examined here.
    ASSERT_EQ(FakeSound().buffers.size(), 2u);
    for (const auto& buffer : FakeSound().buffers) {
        EXPECT_TRUE(buffer->released);
        EXPECT_FALSE(buffer->playing);
    }
    EXPECT_NE(Load(u"music"), nullptr) << "loads again after the level change";
}

TEST_F(SoundManagerTest, APackedGameLoadsTheRecordsFromThePack) {
    // The same short audio that loads as a static sound from XML, now with one loop added.
    KvSoundRecord* record = kvaudio::MakeRecord(ShortOgg(), {{100, 2, 2, 10}}, kHalf);
    kvaudio::Host().packedSounds.push_back({7, kvaudio::RecordBytes(record)});
    // The pack already holds its own copy of the bytes, so the record can go back to the heap.
    KvHeap::FreePtr(GeneralPool(), record);
    kvaudio::Host().packed = true;
    // Without a file system the record cannot come from the XML file that SetUp wrote for coin.
    kvaudio::Host().fileSystem = nullptr;
    KvSoundInstance* coin = Load(u"coin");
    ASSERT_NE(coin->buffer, nullptr);
    EXPECT_EQ(coin->volumeMult, kHalf);
    EXPECT_EQ(coin->record->loopCount, 1);
    // The pointers inside a packed record must be set to addresses within the loaded block. Its
    // head takes 24 bytes and the one loop 16, so the audio data starts at 24 + 16 = 40.
    EXPECT_EQ(reinterpret_cast<u8*>(coin->record->loops), reinterpret_cast<u8*>(coin->record) + 24);
    EXPECT_EQ(coin->record->oggData, reinterpret_cast<u8*>(coin->record) + 40);
    // A loop forces streaming whatever the length; 4000 frames alone would have been static.
    EXPECT_EQ(coin->streaming, 1) << "it has a loop";
    EXPECT_EQ(coin->totalFrames, 4000);
}

// Stands in for the fatal message of the real run. The text goes to stderr because the death test
// matches its pattern there, and it is flushed since _Exit may end the process without writing out
// buffers.
void ExitOnPackFailure(const char16_t* text) {
    std::fprintf(stderr, "pack failure: %s\n", kvaudio::Narrow(text).c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

TEST_F(SoundManagerTest, APackedRecordThatIsNotWholeEndsTheRun) {
    KvSoundRecord* record = kvaudio::MakeRecord(ShortOgg(), {}, kHalf);
    std::vector<u8> bytes = kvaudio::RecordBytes(record);
    KvHeap::FreePtr(GeneralPool(), record);
    // One byte short is enough: the size no longer agrees with what the record describes.
    bytes.pop_back();
    kvaudio::Host().packedSounds.push_back({7, bytes});
    kvaudio::Host().packed = true;
    EXPECT_EXIT(
        {
            SetPackFailureHook(ExitOnPackFailure);
            Load(u"coin");
        },
        testing::ExitedWithCode(1), "pack failure: Failure uncompressing resource: 7");
}

TEST_F(SoundManagerTest, WithoutADeviceTheGameRunsSilent) {
    // SetUp has already opened a device, so that one is closed and the manager emptied before
    // start-up is tried again with a failing device.
    KvSoundManager::Shutdown(&manager);
    manager = KvSoundManager{};
    FakeSound().openResult = KvSoundPlatform::DeviceResult::CreateFailed;
    KvSoundManager::OpenDevice(&manager, nullptr);
    KvSoundManager::BuildTable(&manager, description.Def());
    EXPECT_EQ(manager.directSound, nullptr);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"WARN:No DirectSound device; the game runs without sound"}));
    KvSoundInstance* music = Load(u"music");
    // Loading still succeeds, just without a buffer, so the rest of the game can treat the sound
    // as usual.
    ASSERT_NE(music, nullptr);
    EXPECT_EQ(music->buffer, nullptr);
    // All of these calls have to cope with a null buffer, and none may add a warning to the one
    // from start-up.
    KvSoundManager::PlayByName(&manager, u"music");
    KvSoundManager::PauseAll(&manager, u"music");
    KvSoundManager::ResumeAll(&manager, nullptr);
    KvSoundManager::SetMasterVolume(&manager, kHalf);
    KvSoundInstance::UpdateStream(music);
    EXPECT_TRUE(FakeSound().buffers.empty());
    EXPECT_EQ(LogLines().size(), 1u);
}

TEST_F(SoundManagerTest, AMissingLibraryOrEntryPointIsFatal) {
    // A missing library or entry point reports a fatal text and leaves no device. A refused
    // cooperative level is just a warning, and the device is kept and used.
    const struct {
        KvSoundPlatform::DeviceResult result;
        std::vector<std::string> fatal;
        std::vector<std::string> log;
        bool device;
    } cases[] = {
        {KvSoundPlatform::DeviceResult::Ok, {}, {}, true},
        {KvSoundPlatform::DeviceResult::NoLibrary, {"Failed to load dsound.dll.  Do you have DirectX installed?"}, {}, false},
        {KvSoundPlatform::DeviceResult::NoEntryPoint,
         {"Failed to locate 'DirectSoundCreate' in dsound.dll.  Do you have DirectX installed?"}, {}, false},
        {KvSoundPlatform::DeviceResult::LevelFailed, {}, {"WARN:DirectSound refused the priority cooperative level"}, true},
    };
    // Its address serves as a recognisable window handle, to show that OpenDevice passes the
    // handle on unchanged.
    int window = 0;
    for (const auto& c : cases) {
        KvSoundManager other{};
        // A value other than the default, so the last check proves that OpenDevice itself resets
        // the master volume to 1, even when no device could be opened.
        other.masterVolume = kHalf;
        FakeSound().openResult = c.result;
        kvaudio::FatalTexts().clear();
        LogLines().clear();
        KvSoundManager::OpenDevice(&other, &window);
        EXPECT_EQ(FakeSound().window, &window);
        EXPECT_EQ(kvaudio::FatalTexts(), c.fatal);
        EXPECT_EQ(LogLines(), c.log);
        EXPECT_EQ(other.directSound != nullptr, c.device);
        EXPECT_EQ(other.masterVolume, kFixedOne);
    }
}

}
