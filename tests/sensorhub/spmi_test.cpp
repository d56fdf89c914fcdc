// The baseband on the SPMI bus: the host's ping wakes the chip, waits the wake time and lands in
// the chip's transmit window as one framed packet with its doorbell; a chip that never says it
// took the window is given up after the transmit time-out and put back to sleep.

#include <algorithm>

#include "sensorhub/abi/status.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

constexpr uint32_t kBasebandClient = 3;  // On "misc".

class Spmi : public Vigil {
protected:
    // The chip's packet: "OCP", type, u16 total length, flags, sequence, payload, CRC-16/MODBUS.
    static std::vector<uint8_t> Packet(uint8_t type, const std::vector<uint8_t>& payload) {
        std::vector<uint8_t> p = {'O', 'C', 'P', type, 0, 0, 0, 9};
        p[4] = static_cast<uint8_t>(payload.size() + 10);
        p.insert(p.end(), payload.begin(), payload.end());
        uint16_t crc = 0xFFFF;
        for (uint8_t byte : p) {
            crc ^= byte;
            for (int b = 0; b < 8; ++b)
                crc = crc & 1 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                              : static_cast<uint16_t>(crc >> 1);
        }
        p.push_back(static_cast<uint8_t>(crc));
        p.push_back(static_cast<uint8_t>(crc >> 8));
        return p;
    }
    // The chip offers `packet` in its receive register, its length first, and raises its
    // data-ready event.
    void Offer(const std::vector<uint8_t>& packet) {
        auto& chip = vigilBoard->spmi.slave(board::kSpmiBaseband);
        chip.registers[0xA0] = static_cast<uint8_t>(packet.size());
        std::copy(packet.begin(), packet.end(), chip.registers.begin() + 0xA1);
        vigilBoard->spmi.RaiseEvent(0, kDataReadyLine);
    }
    static constexpr uint32_t kDataReadyLine = 0x43;
};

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

// Packets from the chip: its ping is answered with the payload's complement, its answer to the
// host's ping is kept for command 33 (once), and a packet whose check fails is dropped.
TEST_P(Spmi, PacketsFromTheBasebandAreServed) {
    Config config;
    config.baseband = 1;
    Start(config);
    ASSERT_TRUE(BootUp());
    auto& chip = vigilBoard->spmi.slave(board::kSpmiBaseband);
    Offer(Packet(0, {0x0F, 0xA5}));
    ASSERT_TRUE(RunFor(Milliseconds(20)));
    // A ping response of 4 + 2 bytes: four zero bytes, then the complement.
    EXPECT_EQ(chip.registers[0x1043], 128);
    EXPECT_EQ(chip.registers[0x1044], 16);
    EXPECT_EQ(
        std::vector<uint8_t>(chip.registers.begin() + 0x1048, chip.registers.begin() + 0x104E),
        (std::vector<uint8_t>{0, 0, 0, 0, 0xF0, 0x5A}));

    Offer(Packet(128, {1, 2, 3}));
    ASSERT_TRUE(RunFor(Milliseconds(20)));
    const auto kept = Ask(kMisc, kBasebandClient, 33, {});
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->status, 0u);
    EXPECT_EQ(kept->reply, (std::vector<uint8_t>{1, 2, 3}));
    const auto again = Ask(kMisc, kBasebandClient, 33, {});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->status, kSNXErrorNotReady);

    std::vector<uint8_t> damaged = Packet(128, {4});
    damaged.back() ^= 1;
    Offer(damaged);
    ASSERT_TRUE(RunFor(Milliseconds(20)));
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
