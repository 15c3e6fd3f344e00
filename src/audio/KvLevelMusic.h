#pragma once
// Level music through the root object's sound manager, by sound uid: what the
// level start, the level-music routine and the level built-ins need. A uid
// below 0 means no music; a uid that no sound has, a sound that is not
// loaded and a root object without a sound manager all do nothing.

#include "core/KvTypes.h"

namespace KvLevelMusic {

// The uid of the first sound with that name; -1 when no sound has it.
i32 FindUid(const char16_t* name);
// The name of the first sound with the uid; null when none has it.
const char16_t* Name(i32 uid);
// Loads the first sound with the uid (not started).
void Load(i32 uid);
// Starts the sound from its beginning (on the host player only).
void Play(i32 uid);
// Stops it where it is.
void Stop(i32 uid);

}
