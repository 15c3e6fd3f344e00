// The lost-device wait.

#include "graphics/KvLostDevice.h"

// Runs the wait through the supplied callbacks. A device that is Ready at once skips the loop but
// is still reset; a quit request keeps the last answer and skips the reset, though resume still
// runs.
KvDeviceState KvLostDevice::Recover(const KvLostDeviceSteps* steps) {
    void* context = steps->context;
    steps->pause(context);
    KvDeviceState state = steps->testCooperativeLevel(context);
    bool closing = false;
    while (state != KvDeviceState::NotReset && state != KvDeviceState::Ready) {
        steps->sleep(context, kPollMilliseconds);
        steps->pumpMessages(context);
        if (steps->quitRequested(context)) {
            closing = true;
            break;
        }
        state = steps->testCooperativeLevel(context);
    }
    steps->resume(context);
    if (!closing) {
        steps->reset(context);
    }
    return state;
}
