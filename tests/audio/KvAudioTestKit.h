#pragma once
// Scaffolding of the native audio tests: a General Pool checked empty at the
// end, an audio host that catches log lines and the fatal text, the fake
// DirectSound seam, instances opened on it and a game description with a
// sounds list.

#include "audio/KvAudioHost.h"
#include "audio/KvOggFixtures.h"
#include "audio/KvSoundRecord.h"
#include "core/KvTypes.h"
#include "gamedata/KvGameDef.h"
#include "support/KvFakeSoundDevice.h"
#include "support/KvPoolTest.h"
#include "support/KvTextAscii.h"

#include <string>
#include <utility>
#include <vector>

struct KvFileSystem;
struct KvSoundInstance;

namespace kvaudio {

// Log lines the host caught, as "WARN:text" / "EROR:text".
std::vector<std::string>& LogLines();
// Fatal texts the host caught (the host's fatal returns in tests).
std::vector<std::string>& FatalTexts();
// Debug-output trace lines.
std::vector<std::string>& DebugLines();
using ::Narrow;

// A game description with a sounds list (and nothing else).
struct FakeSoundGame {
    KvGameDef def{};
    std::vector<KvResourceRef> sounds;
    std::u16string strings;

    void AddSound(const std::string& name, const std::string& file, u32 uid);
    const KvGameDef* Def();
};

// What the tests' audio host answers; Reset by every AudioTest.
struct HostState {
    KvFileSystem* fileSystem = nullptr;
    bool packed = false;
    std::vector<std::pair<u32, std::vector<u8>>> packedSounds;    // uid, block bytes
    bool hostPlayer = true;
    bool stepping = false;
};
HostState& Host();

// Installs host as the audio host catching log lines and the fatal text,
// the fake device reset, and the debug output caught; EndHost undoes it.
void BeginHost(KvAudioHost* host);
void EndHost();

class AudioTest : public KvPoolTest {
protected:
    static constexpr u32 kPoolBytes = 64u << 20;
    KvAudioHost host{};

    AudioTest() : KvPoolTest(kPoolBytes) {}
    void SetUp() override;
    void TearDown() override;
};

// A zero-filled instance as the manager creates it (General Pool, low end,
// tag 6) at master volume and volume 1.0, with record, opened on the fake
// device (or device).
KvSoundInstance* OpenSound(KvSoundRecord* record, const char16_t* name = u"snd", void* device = FakeSoundDeviceHandle());
// Closes and frees it.
void FreeSound(KvSoundInstance* sound);

// Plays a streaming sound for frames game frames: each moves the device on
// by step bytes (write cursor lead bytes ahead) and then refills the ring.
void RunFrames(KvSoundInstance* sound, i32 frames, u32 step, u32 lead);

}
