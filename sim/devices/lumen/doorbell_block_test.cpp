#include <gtest/gtest.h>

#include "sim/core/clock.h"
#include "sim/core/device.h"
#include "sim/core/failure.h"
#include "sim/devices/lumen/lumen_models.h"

namespace sim::lumen {
namespace {

// Offsets as the firmware spells them: timer n at 0x20 n, its status at 0x14, the status words of
// the doorbell block at the same places, the shared registers at 0x100 and the flags at 0xA00.
constexpr uint64_t kConfig = 0x00;
constexpr uint64_t kControl = 0x04;
constexpr uint64_t kTarget = 0x0C;
constexpr uint64_t kEnable = 0x10;
constexpr uint64_t kStatus = 0x14;
constexpr uint64_t kExternalLine0 = 0x0A80;  // mask clear of lines 0 to 31
constexpr uint64_t kEvent = 0x081C;

class DoorbellBlockTest : public ::testing::Test {
protected:
    DoorbellBlockTest() { block.CarryIsp(timers, gates, control); }

    Clock clock;
    InterruptController controller;
    DoorbellBlock block{controller};
    camera::IspTimers timers{clock};
    camera::IspClockGates gates;
    RegisterFile control{"isp-control"};
};

TEST_F(DoorbellBlockTest, TimerInterruptIsItsStatusWordAndLine) {
    controller.Write(kExternalLine0, 0xFFFFFFFF);
    const uint64_t timer = 2 * 0x20;
    block.Write(timer + kConfig, 23);  // 1 MHz
    block.Write(timer + kTarget, 1000);
    block.Write(timer + kEnable, 0x10);
    block.Write(timer + kControl, 1);
    EXPECT_EQ(block.Read(timer + kStatus), 0u);
    clock.AdvanceTo(Milliseconds(1));
    EXPECT_EQ(block.Read(timer + kStatus), 0x10u);
    // The controller hands out status word 2's line, 8 + 2.
    EXPECT_EQ(controller.Read(kEvent) & 0xFFFF, 10u);
    block.Write(timer + kStatus, 0x10);
    EXPECT_EQ(block.Read(timer + kStatus), 0u);
    EXPECT_EQ(controller.Read(kEvent), 0u);
}

TEST_F(DoorbellBlockTest, HostWordsGatesAndControlKeepTheirPlaces) {
    block.SetShared(3, 0xCAFE);
    EXPECT_EQ(block.Read(0x100 + 3 * 4), 0xCAFEu);
    block.SetStatus(4, 7);
    EXPECT_EQ(block.Read(4 * 0x20 + kStatus), 7u);
    // A timer's status word is the timer's, not the host's.
    EXPECT_THROW(block.SetStatus(1, 7), Failure);
    block.Write(DoorbellBlock::kClockGatesOffset + 0x20, 0);
    EXPECT_TRUE(gates.running(1).high());
    block.Write(DoorbellBlock::kClockGatesOffset + 0x20, 1);
    EXPECT_FALSE(gates.running(1).high());
    block.Write(DoorbellBlock::kControlOffset + 8, 0x55);
    EXPECT_EQ(control.Read(8), 0x55u);
    block.RingFirmware(1);
    EXPECT_EQ(block.Read(0xA00), 2u);
}

}  // namespace
}  // namespace sim::lumen
