// Sound instance entry points.

#include "audio/KvSoundInstance.h"

void KvSoundInstance::UpdateStream(KvSoundInstance* instance) {}
