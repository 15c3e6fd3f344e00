// The IDE link's collaborators, faked.

#include "support/KvIdeLinkFakes.h"

#include "audio/KvSoundManager.h"
#include "graphics/KvGraphics.h"

// Keeps one shared set of counters behind the faked window and sound calls; a reset also drops the
// onPump step, so a test must set it again afterwards.
KvIdeLinkFakes& IdeLinkFakes() {
    static KvIdeLinkFakes fakes;
    return fakes;
}

void ResetIdeLinkFakes() {
    IdeLinkFakes() = KvIdeLinkFakes();
}

void KvGraphics::PumpMessages(KvGraphics* graphics) {
    IdeLinkFakes().pumps += 1;
    if (IdeLinkFakes().onPump) {
        IdeLinkFakes().onPump();
    }
}

void KvGraphics::FitToParent(KvGraphics* graphics) {
    IdeLinkFakes().fits += 1;
}

void KvSoundManager::PauseAll(KvSoundManager* manager, const char16_t* except) {
    IdeLinkFakes().soundPauses += 1;
}
