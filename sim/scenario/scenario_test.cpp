#include "sim/scenario/scenario.h"

#include <gtest/gtest.h>

#include "platform/core.h"
#include "platform/registers.h"

namespace sim {
namespace {

constexpr uint64_t kDoorbell = 0x2000'0000;

// Halts when the host's word (at 4) asks it to; otherwise rings the doorbell and waits.
void RingThenHalt() {
    RegisterBlock doorbell(kDoorbell);
    if (doorbell.Read(Register32{4}) == 1) {
        platform::Halt(7);
    }
    doorbell.Write(Register32{0}, 1);
    for (;;) {
        platform::WaitForInterrupt();
    }
}

// No image of this name is ever built, so the emulated cases show how they are skipped.
class FixtureCheck : public ScenarioTest {
protected:
    FixtureCheck() : ScenarioTest({.name = "fixture-check", .entry = &RingThenHalt}) {
        bus().Map(kDoorbell, 8, doorbell);
    }

    RegisterFile doorbell{"doorbell"};
};

TEST_P(FixtureCheck, RunsUntilTheHostSeesWhatItWaitsFor) {
    Boot();
    ASSERT_TRUE(RunUntil([&] { return doorbell.Get(0) == 1; }, Milliseconds(1)));
    EXPECT_FALSE(core().stopped());
}

TEST_P(FixtureCheck, FailsAWaitWithTheReportOfTheCoreThatStopped) {
    ExpectStop();
    doorbell.Set(4, 1);
    core().SetCrashRecordReader([] { return std::string("kind 3 at the halt"); });
    Boot();
    const testing::AssertionResult result = RunUntil([] { return false; }, Milliseconds(1));
    ASSERT_FALSE(result);
    const std::string message = result.message();
    EXPECT_NE(message.find("fixture-check halted: reason 7"), std::string::npos) << message;
    EXPECT_NE(message.find("RingThenHalt"), std::string::npos) << message;
    EXPECT_NE(message.find("--- crash record ---\nkind 3 at the halt"), std::string::npos)
        << message;
}

SCENARIO_ON_BOTH_CORES(FixtureCheck);

}  // namespace
}  // namespace sim
