#pragma once
// Pool-exhaustion hook for death tests: names the exhausted arena by its size
// on stderr ("pool exhausted: arena of 1024 bytes") and ends the process with
// exit code 1 at once, without running exit handlers. Use with EXPECT_EXIT
// and PoolExhaustedMessage(heap) as the expected text; give the arenas of
// one test different sizes. (Addresses would not do: a death test on Windows
// runs in a new process, where the arenas lie elsewhere.)

#include "core/KvHeap.h"

#include <cstdio>
#include <cstdlib>
#include <string>

inline std::string PoolExhaustedMessage(const KvHeap* heap) {
    char text[64];
    std::snprintf(text, sizeof(text), "pool exhausted: arena of %u bytes", static_cast<unsigned>(heap->size));
    return text;
}

inline void PoolExhaustedExit(KvHeap* heap) {
    std::fprintf(stderr, "%s\n", PoolExhaustedMessage(heap).c_str());
    std::fflush(stderr);
    std::_Exit(1);
}
