#pragma once
// Fakes of what the IDE link calls outside its own library: the window's
// pump and fit-to-parent, and the sound manager's pause. Each counts its
// calls; the pump can run a scripted step (a fake IDE answering late).

#include <functional>

struct KvIdeLinkFakes {
    int pumps = 0;
    int fits = 0;
    int soundPauses = 0;
    std::function<void()> onPump;
};

KvIdeLinkFakes& IdeLinkFakes();
void ResetIdeLinkFakes();
