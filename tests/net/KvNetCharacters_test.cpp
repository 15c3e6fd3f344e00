// The character batch markers on a real character manager: Begin bumps the
// network generation and reaps characters without an id at once; End, on a
// client only, destroys the characters the batch did not mention.

#include "characters/KvCharacterFixture.h"

#include "net/KvNet.h"

namespace kvchar {
namespace {

class NetBatchTest : public CharacterTest {
protected:
    void TearDown() override {
        TheApp()->net->localPlayer = 0;
        TheApp()->net->hostPlayer = 0;
        CharacterTest::TearDown();
    }
};

TEST_F(NetBatchTest, BeginReapsCharactersWithoutAnIdAtOnce) {
    AddType(21, CharacterTypeBuilder{});
    StartEmpty({21});
    KvCharacter* a = Spawn(21, 10, 10);
    KvCharacter* b = Spawn(21, 20, 10);
    KvCharacter* c = Spawn(21, 30, 10);
    ASSERT_NE(c, nullptr);
    b->id = 0;
    Manager()->netGeneration = 7;
    KvNet::OnCharBatchBegin(TheApp(), 1);
    EXPECT_EQ(Manager()->netGeneration, 8u);
    EXPECT_EQ(Characters(), (std::vector<KvCharacter*>{c, a}));
}

TEST_F(NetBatchTest, EndDestroysWhatTheBatchMissedOnClientsOnly) {
    AddType(21, CharacterTypeBuilder{});
    StartEmpty({21});
    KvCharacter* seen = Spawn(21, 10, 10);
    KvCharacter* missed = Spawn(21, 20, 10);
    ASSERT_NE(missed, nullptr);
    Manager()->netGeneration = 3;
    seen->netGeneration = 3;
    missed->netGeneration = 2;
    // The host keeps every character.
    KvNet::OnCharBatchEnd(TheApp(), 1);
    EXPECT_EQ(seen->destroyed, 0u);
    EXPECT_EQ(missed->destroyed, 0u);
    TheApp()->net->localPlayer = 1;
    KvNet::OnCharBatchEnd(TheApp(), 0);
    EXPECT_EQ(seen->destroyed, 0u);
    EXPECT_NE(missed->destroyed, 0u);
    // Removed at the next reap point, not at once.
    EXPECT_EQ(Characters().size(), 2u);
}

}
}
