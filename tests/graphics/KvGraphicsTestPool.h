#pragma once
// A General Pool and a graphics host for one test: the host catches the
// graphics code's log lines, and the pool is checked empty at the end
// (nothing leaked at either end).

#include "core/KvHeap.h"
#include "core/KvString.h"
#include "graphics/KvGraphicsHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kvgfx {

inline std::vector<std::string>& LogLines() {
    static std::vector<std::string> lines;
    return lines;
}

inline std::string Narrow(const char16_t* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) {
        out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    }
    return out;
}

inline void CatchLog(i32 level, const char16_t* text) {
    static const char* const kLevels[3] = {"INFO:", "WARN:", "EROR:"};
    LogLines().push_back(std::string(kLevels[level >= 0 && level < 3 ? level : 0]) + Narrow(text));
}

// Whether some log line contains the text.
inline bool Logged(const std::string& text) {
    for (const std::string& line : LogLines()) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class GraphicsTest : public ::testing::Test {
protected:
    static constexpr u32 kPoolBytes = 32u << 20;
    KvHeap pool{};
    KvHeap* previousPool = nullptr;
    KvGraphicsHost host{};
    const KvGraphicsHost* previousHost = nullptr;

    void SetUp() override {
        KvHeap::Init(&pool, std::malloc(kPoolBytes), kPoolBytes, nullptr);
        previousPool = GeneralPool();
        SetGeneralPool(&pool);
        LogLines().clear();
        host.log = CatchLog;
        previousHost = SetGraphicsHost(&host);
    }
    void TearDown() override {
        EXPECT_EQ(KvHeap::BytesInUse(&pool, KvAllocTag::All), 0u) << "blocks left in the General Pool";
        EXPECT_EQ(pool.lowCursor, pool.base);
        EXPECT_EQ(pool.highCursor, pool.base + pool.size);
        SetGraphicsHost(previousHost);
        SetGeneralPool(previousPool);
        KvHeap::ReleaseMemory(&pool);
    }
    u32 HighEndInUse() const {
        return static_cast<u32>(pool.base + pool.size - pool.highCursor);
    }
};

}
