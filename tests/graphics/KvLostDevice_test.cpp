// The lost-device wait on a scripted device: the order of its steps, the
// 64 ms sleeps between questions, and its ends (reset due, the device
// already working, the window closing).

#include "graphics/KvLostDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Stands in for the device, the clock and the window at once. The static functions get the object
// back through the context pointer and log their calls in steps, which the tests compare as a
// whole; Quit alone is not logged.
struct ScriptedDevice {
    std::vector<KvDeviceState> answers;     // the last one repeats
    size_t asked = 0;
    i32 quitAfterPumps = 0;                 // 0: never
    i32 pumps = 0;
    std::vector<std::string> steps;

    static ScriptedDevice* Of(void* context) { return static_cast<ScriptedDevice*>(context); }
    static KvDeviceState Test(void* c) {
        ScriptedDevice* d = Of(c);
        d->steps.push_back("test");
        // Past the end of the script the index stays on the last answer. answers must not be
        // empty, since size() - 1 would then wrap around.
        const KvDeviceState answer = d->answers[d->asked < d->answers.size() ? d->asked : d->answers.size() - 1];
        d->asked += 1;
        return answer;
    }
    static void Sleep(void* c, u32 ms) { Of(c)->steps.push_back("sleep " + std::to_string(ms)); }
    static void Pump(void* c) {
        Of(c)->steps.push_back("pump");
        Of(c)->pumps += 1;
    }
    static bool Quit(void* c) { return Of(c)->quitAfterPumps != 0 && Of(c)->pumps >= Of(c)->quitAfterPumps; }
    static void Pause(void* c) { Of(c)->steps.push_back("pause"); }
    static void Resume(void* c) { Of(c)->steps.push_back("resume"); }
    static void Reset(void* c) { Of(c)->steps.push_back("reset"); }

    KvDeviceState Run() {
        // The functions are matched to the fields by position; this is the context that Of casts
        // back.
        const KvLostDeviceSteps s = {this, Test, Sleep, Pump, Quit, Pause, Resume, Reset};
        return KvLostDevice::Recover(&s);
    }
};

using Steps = std::vector<std::string>;

TEST(LostDeviceTest, WaitsWhileLostThenResumesAndResets) {
    ScriptedDevice device;
    device.answers = {KvDeviceState::Lost, KvDeviceState::Lost, KvDeviceState::Lost, KvDeviceState::NotReset};
    EXPECT_EQ(device.Run(), KvDeviceState::NotReset);
    // Three Lost answers cost three rounds of sleep and pump. The fourth answer ends the wait
    // without another sleep, and resume comes before reset.
    EXPECT_EQ(device.steps, (Steps{"pause", "test", "sleep 64", "pump", "test", "sleep 64", "pump", "test",
                                   "sleep 64", "pump", "test", "resume", "reset"}));
}

TEST(LostDeviceTest, DeviceThatAlreadyWorksEndsTheWaitAtOnce) {
    ScriptedDevice device;
    device.answers = {KvDeviceState::Ready};
    EXPECT_EQ(device.Run(), KvDeviceState::Ready);
    // The reset step runs even when the first answer is Ready.
    EXPECT_EQ(device.steps, (Steps{"pause", "test", "resume", "reset"}));
}

TEST(LostDeviceTest, OtherAnswersAreAskedAgainOnlyAfterSleeping) {
    ScriptedDevice device;
    device.answers = {KvDeviceState::Failed, KvDeviceState::Failed, KvDeviceState::Lost, KvDeviceState::NotReset};
    device.Run();
    // Failed is waited out exactly like Lost.
    EXPECT_EQ(device.steps, (Steps{"pause", "test", "sleep 64", "pump", "test", "sleep 64", "pump", "test",
                                   "sleep 64", "pump", "test", "resume", "reset"}));
}

TEST(LostDeviceTest, ClosingTheWindowEndsTheWaitWithoutAReset) {
    for (KvDeviceState forever : {KvDeviceState::Lost, KvDeviceState::Failed}) {
        ScriptedDevice device;
        // The single answer repeats without end, so only the quit request can stop the wait.
        device.answers = {forever};
        device.quitAfterPumps = 2;
        device.Run();
        // The second pump raises the quit request: the device is not asked a third time and not
        // reset, but the pause is still undone.
        EXPECT_EQ(device.steps, (Steps{"pause", "test", "sleep 64", "pump", "test", "sleep 64", "pump", "resume"}));
    }
}

}
