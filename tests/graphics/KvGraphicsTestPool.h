#pragma once
// A General Pool and a graphics host for one test: the host catches the
// graphics code's log lines, and the pool is checked empty at the end
// (nothing leaked at either end).

#include "core/KvString.h"
#include "graphics/KvGraphicsHost.h"
#include "support/KvPoolTest.h"
#include "support/KvTextAscii.h"

#include <string>
#include <vector>

namespace kvgfx {

inline std::vector<std::string>& LogLines() {
    static std::vector<std::string> lines;
    return lines;
}

using ::Narrow;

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

class GraphicsTest : public KvPoolTest {
protected:
    static constexpr u32 kPoolBytes = 32u << 20;
    KvGraphicsHost host{};
    const KvGraphicsHost* previousHost = nullptr;

    GraphicsTest() : KvPoolTest(kPoolBytes) {}

    void SetUp() override {
        KvPoolTest::SetUp();
        LogLines().clear();
        host.log = CatchLog;
        previousHost = SetGraphicsHost(&host);
    }
    void TearDown() override {
        ExpectPoolEmpty();
        SetGraphicsHost(previousHost);
        KvPoolTest::TearDown();
    }
    u32 HighEndInUse() const {
        return static_cast<u32>(pool.base + pool.size - pool.highCursor);
    }
};

}
