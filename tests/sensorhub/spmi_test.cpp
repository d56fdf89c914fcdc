// The baseband on the SPMI bus: the host's ping wakes the chip, waits the wake time and lands in
// the chip's transmit window as one framed packet with its doorbell; a chip that never says it
// took the window is given up after the transmit time-out and put back to sleep.

#include <algorithm>

#include "sensorhub/abi/status.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

constexpr uint32_t kBasebandClient = 3;  // On "misc".

class Spmi : public Vigil {};

TEST_P(Spmi, PingWakesTheBasebandAndFillsItsWindow) {
    Config config;
    config.baseband = 1;
    Start(config);
    ASSERT_TRUE(BootUp());
    const auto ping = Ask(kMisc, kBasebandClient, 0, {0x00, 0xFF});
    ASSERT_TRUE(ping.has_value());
    EXPECT_EQ(ping->status, 0u);
    ASSERT_TRUE(RunFor(Milliseconds(5)));
    auto& chip = vigilBoard->spmi.slave(board::kSpmiBaseband);
    // "OCP", type 0, length 12, flags, sequence, the payload, the sum.
    EXPECT_EQ(chip.registers[0x1040], 'O');
    EXPECT_EQ(chip.registers[0x1041], 'C');
    EXPECT_EQ(chip.registers[0x1042], 'P');
    EXPECT_EQ(chip.registers[0x1043], 0);
    EXPECT_EQ(chip.registers[0x1044], 12);
    EXPECT_EQ(chip.registers[0x1048], 0x00);
    EXPECT_EQ(chip.registers[0x1049], 0xFF);
    EXPECT_EQ(chip.registers[0], 0x0E & 0x7F);  // The doorbell.
    ASSERT_TRUE(RunFor(Milliseconds(150)));
    EXPECT_EQ(chip.registers[0], 0x0A);  // Power released.
    // Nothing stored yet for command 33.
    const auto none = Ask(kMisc, kBasebandClient, 33, {});
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->status, kSNXErrorNotReady);
}

TEST_P(Spmi, AbsentBasebandRefusesTheHost) {
    Start();
    ASSERT_TRUE(BootUp());
    const auto ping = Ask(kMisc, kBasebandClient, 0, {1});
    ASSERT_TRUE(ping.has_value());
    EXPECT_NE(ping->status, 0u);
}

}  // namespace
SCENARIO_ON_BOTH_CORES(Spmi);
}  // namespace vigil_tests
