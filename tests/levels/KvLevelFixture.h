#pragma once
// The fixture of the level object's tests: a General Pool of its own, the
// levels' root object on the recording renderer, fake textures from the
// level's builder, and at the end the level unloaded and the pool checked
// empty.

#include "graphics/KvGraphics.h"
#include "levels/KvLevel.h"
#include "support/KvLevelBuilder.h"
#include "support/KvLevelTestApp.h"
#include "support/KvPoolTest.h"
#include "support/KvRecordingRenderer.h"

namespace kvlevel {

class LevelFixture : public KvPoolTest {
protected:
    static constexpr u32 kPoolBytes = 64u << 20;
    KvRecordingRenderer renderer;
    KvLevel* level = nullptr;

    LevelFixture() : KvPoolTest(kPoolBytes) {}

    void SetUp() override {
        KvPoolTest::SetUp();
        KvLevelTestApp::Reset(&renderer);
        level = TheApp()->level;
        ClearDrawTrace();
        KvFakeDevice::Clear();
    }
    void TearDown() override {
        KvLevel::Unload(level);
        FreeFakeTextureTable(TheApp()->graphics);
        EXPECT_EQ(KvHeap::BytesInUse(&pool, KvAllocTag::All), 0u) << "blocks left in the General Pool";
        KvPoolTest::TearDown();
    }

    // The builder's level with its fake textures, started.
    void Start(const LevelBuilder& builder) {
        InstallFakeTextures(TheApp()->graphics, builder);
        builder.Start(level);
    }
    // The viewport of every layer of player 0, then one level update.
    void MoveTo(i32 x, i32 y) {
        SetViewportPosition(level, KvVector{FixedFromInt(x), FixedFromInt(y)}, u"", 0);
        KvLevel::Update(level, kFixedZero);
    }
};

}
