// The character side of the peer layer on a client: Character messages
// spawn the characters they name (for a placement when the id names one)
// and move those the local player does not own.

#include "characters/KvCharacterFixture.h"

#include "net/KvNet.h"

namespace kvchar {
namespace {

using kvlevel::BuilderPlacement;
using kvlevel::LevelBuilder;

// Feeds hand-made Character messages to KvCharacterManager::ApplyNetworkCharacter and checks what
// becomes of the level's characters. StartWithPlacement leaves two placements and no live
// character, so whatever a test finds afterwards came from a message. The localPlayer and
// hostPlayer numbers on the app's KvNet decide the outcome: a client spawns or moves the
// character, keeps the position of one it owns, and the host ignores an unknown id.
class CharacterNetworkTest : public CharacterTest {
protected:
    // The player numbers live on the app's KvNet, not in this fixture, so they go back to 0 before
    // the base class tears down.
    void TearDown() override {
        TheApp()->net->localPlayer = 0;
        TheApp()->net->hostPlayer = 0;
        CharacterTest::TearDown();
    }
    void StartWithPlacement() {
        AddType(11, CharacterTypeBuilder{});
        StartGame();
        LevelBuilder level;
        BuilderPlacement p;
        p.typeUid = 11;
        p.x = 70;
        p.y = 80;
        level.placements = {p, p};
        StartLevel(level);
        // Characters spawned by the level load are marked destroyed and swept by one frame, which
        // frees both placements for the messages.
        for (KvCharacter* c : Characters()) c->destroyed = 1;
        Frame();
    }
    static KvNetCharacterMsg Message(u32 id) {
        KvNetCharacterMsg m = {};
        m.instanceId = id;
        m.typeUid = 11;
        m.position = {Fx(5), Fx(6)};
        m.velocity = {Fx(7), Fx(8)};
        m.acceleration = {Fx(9), Fx(10)};
        return m;
    }
};

TEST_F(CharacterNetworkTest, AClientSpawnsWhatTheMessagesName) {
    StartWithPlacement();
    KvNet* net = TheApp()->net;
    net->localPlayer = 1;
    net->hostPlayer = 0;
    Manager()->netGeneration = 4;
    // The low part of the id is the placement's index: 0x01000001 reaches placements[1], and
    // 0x01000000 in the next test placements[0].
    const KvNetCharacterMsg placed = Message(0x01000001u);
    KvCharacterManager::ApplyNetworkCharacter(Manager(), &placed);
    KvCharacter* c = Level()->definition->placements[1].spawned;
    ASSERT_NE(c, nullptr) << "the second placement's id";
    EXPECT_EQ(c->id, 0x01000001u);
    EXPECT_EQ(c->netGeneration, 4u);
    EXPECT_EQ(KvCharacter::GetPosition(c), (KvVector{Fx(5), Fx(6)})) << "player 0's character follows the message";
    EXPECT_EQ(KvCharacter::Vector(c, KvCharacterSlot::kAcceleration), (KvVector{Fx(9), Fx(10)}));
    EXPECT_EQ(c->delayRing, nullptr);

    const KvNetCharacterMsg again = Message(0x01000001u);
    KvCharacterManager::ApplyNetworkCharacter(Manager(), &again);
    EXPECT_EQ(Characters().size(), 1u) << "a known id moves its character";

    const KvNetCharacterMsg loose = Message(0x01000077u);
    KvCharacterManager::ApplyNetworkCharacter(Manager(), &loose);
    EXPECT_EQ(Characters().size(), 2u);
    EXPECT_EQ(Characters().front()->placement, nullptr) << "an id that names no placement";
    KvNetCharacterMsg unknown = Message(5);
    unknown.typeUid = 99;
    // Empties the log, so the count below covers this one message.
    TakeLog();
    KvCharacterManager::ApplyNetworkCharacter(Manager(), &unknown);
    EXPECT_EQ(Characters().size(), 2u);
    EXPECT_EQ(TakeLog().size(), 1u) << "a type the game does not have is reported, not spawned";
}

// The local player's own new character keeps its position and gets the
// display-delay ring: 60 frames of its position lasting 1/30 s each.
TEST_F(CharacterNetworkTest, TheLocalPlayersOwnCharacterGetsTheDelayRing) {
    StartWithPlacement();
    KvNet* net = TheApp()->net;
    net->localPlayer = 0;
    net->hostPlayer = 1;
    const KvNetCharacterMsg placed = Message(0x01000000u);
    KvCharacterManager::ApplyNetworkCharacter(Manager(), &placed);
    KvCharacter* c = Level()->definition->placements[0].spawned;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(KvCharacter::GetPosition(c), (KvVector{Fx(70), Fx(80)}));
    ASSERT_NE(c->delayRing, nullptr);
    EXPECT_EQ(c->delayCounter, 600);
    EXPECT_EQ(c->delayRing[59].x, 70);
    EXPECT_EQ(c->delayRing[59].y, 80);
    // 0x08888888 is 143165576; divided by 2^32 that is just under 1/30.
    EXPECT_EQ(c->delayRing[0].time, Fx(0, 0x08888888u));
}

// Sets neither player number and relies on both being 0, which makes the local player the host.
// The same id does spawn a character on a client.
TEST_F(CharacterNetworkTest, TheHostSpawnsNothingForAnUnknownId) {
    StartWithPlacement();
    const KvNetCharacterMsg m = Message(0x01000000u);
    KvCharacterManager::ApplyNetworkCharacter(Manager(), &m);
    EXPECT_TRUE(Characters().empty());
}

}
}
