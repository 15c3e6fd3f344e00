#pragma once
// A root object for the levels' tests, in place of the engine's: the level
// object, a graphics object whose renderer is the recording renderer and
// whose texture table the test fills, the IDE link on the fake pipe, the
// mouse tag, a one-player network layer and the file system. The fatal
// error of a level change is recorded instead of shown.

#include "core/KvHeap.h"
#include "core/KvTypes.h"
#include "engine/KvApp.h"

#include <string>
#include <vector>

struct KvRecordingRenderer;

struct KvLevelTestApp {
    // Fresh objects (level reset, empty texture table, link disabled, view
    // 256 x 240, total game time 0) on the recording renderer.
    static void Reset(KvRecordingRenderer* renderer);
    // Every RaiseFatalError text since the last Reset.
    static std::vector<std::u16string>& FatalTexts();
    // Opens the IDE link on the fake pipe: log lines and the level start's
    // handshake then go through it.
    static void OpenIdeLink();
    // The text of every log line the link wrote ("WARN:..."), in order.
    static std::vector<std::string> LogLines();
};
