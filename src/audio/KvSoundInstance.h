#pragma once
// One loaded sound: its record, decoder and DirectSound buffer. Instances
// come with the audio subsystem; until then none is ever loaded.

#include "core/KvTypes.h"

struct KvSoundInstance {
    i32 playing;

    // Refills the streaming buffer from the play cursor, once per frame.
    static void UpdateStream(KvSoundInstance* instance);
};
