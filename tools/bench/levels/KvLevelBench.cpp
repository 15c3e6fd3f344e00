// Level streaming and drawing per frame, and level load times, on a
// generated level of 10,000 columns, 3 layers and 10,000 placements.
//
// Each run scrolls every layer's viewport by a fixed step per frame (1, 4,
// 16 and 64 pixels, turning round at the level's ends) or teleports it to a
// random place every frame, for a number of frames, and times per frame the
// level update (block animation and the windows' streaming) and the drawing
// of the three layers: through the recording renderer (each call formatted
// into the trace) and through a renderer that only counts its calls. It
// prints the median, 95th percentile and maximum of each.
//
// The loads: the level XML parsed with no cache file, then from the warm
// cache, and a packed block (checked and relocated); each followed by the
// level start, timed apart, and the General Pool bytes the started level
// holds.
//
//   kv_levels_bench [frames] [runs]      (defaults 2000 and 5)

#include "core/KvFileSystem.h"
#include "core/KvHeap.h"
#include "core/KvString.h"
#include "gamedata/KvXmlDoc.h"
#include "graphics/KvGraphics.h"
#include "graphics/KvRendererBase.h"
#include "levels/KvLevel.h"
#include "levels/KvLevelDef.h"
#include "support/KvLevelBuilder.h"
#include "support/KvLevelTestApp.h"
#include "support/KvRecordingRenderer.h"
#include "support/KvTestGeneralPool.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using kvlevel::BuilderBlock;
using kvlevel::BuilderPlacement;
using kvlevel::LevelBuilder;
using Clock = std::chrono::steady_clock;

constexpr u32 kPoolBytes = 512u << 20;
constexpr i32 kColumns = 10000;
constexpr i32 kPlacements = 10000;

// Counts the calls and does nothing else: the level's own cost of drawing.
struct KvCountingRenderer : KvRecordingRenderer {
    i64 sprites = 0;
    void SetAlphaBlend(i32 enable) override {}
    void SetTint(i32 amount, u32 target, u32 channelMask) override {}
    void SetClipWindow(i32 x, i32 y, i32 w, i32 h, i32 inverted) override {}
    void DrawSprite(i32 x, i32 y, i32 w, i32 h, i32 srcX, i32 srcY, i32 mirrorX, i32 mirrorY,
                    KvGraphicsResource* resource, KvPalette* palette) override {
        sprites += 1;
    }
};

// Ground in blocks of 8 on "base" with pits, bricks, animated question
// blocks and pipes above it, hills and clouds on "back", tufts on "front":
// about 2.6 instances per column.
LevelBuilder BenchLevel() {
    LevelBuilder b;
    b.textures = {1, 2};
    b.layers = {"back", "base", "front"};
    b.SetTransparent(1, 1);
    b.SetTransparent(0, 0, 2);
    b.SetTransparent(1, 0, 2);
    const i32 ground = b.AddFilledBlock(8, 3, 0, 0, {"solid"});
    const i32 brick = b.AddFilledBlock(1, 1, 2, 0, {"solid"});
    BuilderBlock question;
    question.frameRate = 8;
    question.tags = {"solid", "question"};
    question.frames = {{{0, 0, 4, 0}}, {{0, 0, 5, 0}}, {{0, 0, 6, 0}}, {{0, 0, 5, 0}}};
    b.blocks.push_back(question);
    const i32 questionBlock = static_cast<i32>(b.blocks.size()) - 1;
    const i32 pipe = b.AddFilledBlock(2, 2, 1, 1, {"solid"});
    const i32 hill = b.AddFilledBlock(5, 3, 0, 0, {}, 2);
    const i32 cloud = b.AddFilledBlock(3, 2, 1, 0, {}, 2);
    const i32 tuft = b.AddFilledBlock(1, 1, 1, 1, {});
    std::mt19937 random(2024);
    b.AddInst(hill, 0, 0, 0, 0);
    for (i32 x = 0; x < kColumns; x += 8) {
        if (x % 96 != 48) {
            b.AddInst(ground, x, 27, 0, 1);
        }
    }
    for (i32 x = 4; x < kColumns; x += 4) {
        switch (random() % 4) {
        case 0: b.AddInst(brick, x, 23, 0, 1); b.AddInst(brick, x + 1, 23, 0, 1); break;
        case 1: b.AddInst(questionBlock, x, 23, 0, 1); break;
        case 2: b.AddInst(pipe, x, 25, 0, 1); break;
        default: b.AddInst(questionBlock, x + 2, 19, 0, 1); break;
        }
    }
    for (i32 x = 0; x < kColumns; x += 24) {
        for (i32 half = 0; half < 2; ++half) {
            b.AddInst(hill, x, 9 + 15 * half, 0, 0);
            b.AddInst(cloud, x + 8, 2 + 15 * half, 0, 0);
            b.AddInst(cloud, x + 17, 1 + 15 * half, 0, 0);
        }
    }
    for (i32 x = 3; x < kColumns; x += 7) {
        b.AddInst(tuft, x, 26, 0, 2);
        b.AddInst(tuft, x, 11, 0, 2);
    }
    for (i32 i = 0; i < kPlacements; ++i) {
        BuilderPlacement p;
        p.typeUid = 10 + static_cast<u32>(random() % 4);
        p.x = static_cast<i32>(random() % (kColumns * 16));
        p.y = 300 + static_cast<i32>(random() % 160);
        p.layer = 1;
        p.tag = i % 50 == 0 ? "boss" + std::to_string(i) : "";
        b.placements.push_back(p);
    }
    return b;
}

struct Stats {
    double median;
    double p95;
    double max;
};

Stats Summarise(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[static_cast<size_t>(static_cast<double>(us.size()) * 0.95)], us.back()};
}

double Micros(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::micro>(to - from).count();
}

double Millis(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void SetView(KvLevel* level, i32 x, i32 y) {
    SetViewportPosition(level, KvVector{FixedFromInt(x), FixedFromInt(y)}, u"", 0);
}

void DrawAll(KvLevel* level) {
    for (i32 layer = 0; layer < level->definition->layerCount; ++layer) {
        KvLevel::DrawLayer(level, layer);
    }
}

// One run: step pixels per frame (0: a teleport every frame).
void Scroll(KvLevel* level, KvRecordingRenderer* recording, KvCountingRenderer* counting, i32 step, i32 frames,
            const char* name) {
    std::vector<double> update;
    std::vector<double> drawRecorded;
    std::vector<double> drawCounted;
    std::mt19937 random(99);
    const i32 width = kColumns * 16 - 256;
    i32 x = 0;
    i32 direction = 1;
    SetView(level, 0, 240);
    KvLevel::Update(level, kFrameTime60);
    counting->sprites = 0;
    for (i32 frame = 0; frame < frames; ++frame) {
        if (step == 0) {
            x = static_cast<i32>(random() % static_cast<u32>(width));
        } else {
            x += direction * step;
            if (x < 0 || x > width) {
                direction = -direction;
                x += 2 * direction * step;
            }
        }
        SetView(level, x, 240);
        const Clock::time_point t0 = Clock::now();
        KvLevel::Update(level, kFrameTime60);
        const Clock::time_point t1 = Clock::now();
        TheApp()->graphics->renderer = counting;
        DrawAll(level);
        const Clock::time_point t2 = Clock::now();
        TheApp()->graphics->renderer = recording;
        ClearDrawTrace();
        const Clock::time_point t3 = Clock::now();
        DrawAll(level);
        const Clock::time_point t4 = Clock::now();
        update.push_back(Micros(t0, t1));
        drawCounted.push_back(Micros(t1, t2));
        drawRecorded.push_back(Micros(t3, t4));
    }
    const Stats u = Summarise(update);
    const Stats c = Summarise(drawCounted);
    const Stats r = Summarise(drawRecorded);
    std::printf(
        "%-10s update %7.1f %7.1f %7.1f | draw %7.1f %7.1f %7.1f | recorded %8.1f %8.1f %8.1f | %5.0f sprites\n", name,
        u.median, u.p95, u.max, c.median, c.p95, c.max, r.median, r.p95, r.max,
        static_cast<double>(counting->sprites) / frames);
}

void WriteAnsi(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

KvGraphicsResource* KeepTexture(void* context, u32 uid) {
    KvGraphicsResource* resource = KvGraphics::AcquireTexture(TheApp()->graphics, uid);
    if (resource != nullptr) {
        resource->referenceCount -= 1;
    }
    return resource;
}

}

int main(int argc, char** argv) {
    const i32 frames = argc > 1 ? std::atoi(argv[1]) : 2000;
    const i32 runs = argc > 2 ? std::atoi(argv[2]) : 5;
    KvTestGeneralPool pool(kPoolBytes);  // the General Pool until main returns
    KvRecordingRenderer recording;
    KvCountingRenderer counting;
    KvLevelTestApp::Reset(&recording);
    KvLevel* level = TheApp()->level;

    const LevelBuilder builder = BenchLevel();
    std::printf("level: %d columns, %zu block instances, %zu placements, 3 layers; view 256 x 240, 16-pixel tiles\n",
                kColumns, builder.insts.size(), builder.placements.size());

    // ---- Loads ----
    char folderTemplate[] = "/tmp/kv-levels-bench-XXXXXX";
    const std::string folder = mkdtemp(folderTemplate);
    std::filesystem::create_directory(folder + "/intermediate");
    WriteAnsi(folder + "/level.kvlevel.xml", builder.Xml());
    KvFileSystem fs;
    KvFileSystem::Init(&fs);
    std::string base = folder + "/";
    std::replace(base.begin(), base.end(), '/', '\\');
    CopyW(fs.baseFolder, std::u16string(base.begin(), base.end()).c_str(), KvFileSystem::kPathLength);
    KvXmlDoc::SetIntermediateFolder(fs.baseFolder);
    TheApp()->fileSystem = &fs;
    KvLevelLoadContext context = {};
    context.texture = KeepTexture;

    double coldMs = 1e30;
    double warmMs = 1e30;
    double packedMs = 1e30;
    double startMs = 1e30;
    u32 levelBytes = 0;
    u32 blockBytes = 0;
    std::vector<u8> packed;
    for (i32 run = 0; run < runs; ++run) {
        std::filesystem::remove(folder + "/intermediate/level.kvlevel.xmlbin");
        for (i32 warm = 0; warm < 2; ++warm) {
            kvlevel::InstallFakeTextures(TheApp()->graphics, builder);
            KvLevelDef* def = nullptr;
            const Clock::time_point t0 = Clock::now();
            LoadLevelXml(u".\\level.kvlevel.xml", &def, &fs, &context, &blockBytes);
            const Clock::time_point t1 = Clock::now();
            (warm == 0 ? coldMs : warmMs) = std::min(warm == 0 ? coldMs : warmMs, Millis(t0, t1));
            if (packed.empty()) {
                packed.assign(reinterpret_cast<u8*>(def), reinterpret_cast<u8*>(def) + blockBytes);
            }
            level->definition = def;
            level->definitionBytes = blockBytes;
            const u32 before = KvHeap::BytesInUse(&pool.heap, KvAllocTag::Level);
            const Clock::time_point t2 = Clock::now();
            KvLevel::Start(level);
            const Clock::time_point t3 = Clock::now();
            startMs = std::min(startMs, Millis(t2, t3));
            levelBytes = KvHeap::BytesInUse(&pool.heap, KvAllocTag::Level) - before;
            KvLevel::Unload(level);
            KvLevel::Reset(level);
            kvlevel::FreeFakeTextureTable(TheApp()->graphics);
        }
        // A packed block: the bytes as the pack holds them, checked and relocated in place.
        void* block = KvHeap::Alloc(GeneralPool(), static_cast<u32>(packed.size()), 0, KvAllocTag::Level, 4, 0);
        const Clock::time_point t0 = Clock::now();
        std::memcpy(block, packed.data(), packed.size());
        const bool valid = KvLevelDef::IsValidBlock(block, static_cast<u32>(packed.size()));
        RelocateLevelDef(static_cast<KvLevelDef*>(block));
        const Clock::time_point t1 = Clock::now();
        packedMs = std::min(packedMs, Millis(t0, t1));
        if (!valid) {
            std::printf("the packed block failed its check\n");
            return 1;
        }
        KvHeap::FreePtr(GeneralPool(), block);
    }
    std::filesystem::remove_all(folder);
    std::printf("load (best of %d): XML without a cache %.1f ms, warm cache %.1f ms, packed block %.2f ms; "
                "start %.2f ms\n",
                runs, coldMs, warmMs, packedMs, startMs);
    std::printf("block %u bytes; the started level holds %u more bytes of tag 3 (windows, grid, cache, tags)\n",
                blockBytes, levelBytes);

    // ---- Frames ----
    kvlevel::InstallFakeTextures(TheApp()->graphics, builder);
    builder.Start(level);
    std::printf("per frame, microseconds (median, 95th percentile, maximum) over %d frames:\n", frames);
    for (i32 step : {1, 4, 16, 64}) {
        const std::string name = std::to_string(step) + " px";
        Scroll(level, &recording, &counting, step, frames, name.c_str());
    }
    Scroll(level, &recording, &counting, 0, frames, "teleport");
    KvLevel::Unload(level);
    kvlevel::FreeFakeTextureTable(TheApp()->graphics);
    return 0;
}
