// The baseband's packets and its transport's window, over a fake chip.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "sensorhub/framework/links/Spmi.h"

namespace {

// A chip's registers: the transmit window, the receive register with its count, register 0.
class FakeChip final : public SpmiPort {
public:
    // A read of an address no test has set gives 0, because the map's operator[] creates the
    // missing byte, so a test fills in just the registers it needs.
    std::map<uint32_t, uint8_t> registers;
    // Windows go to the same address and overwrite each other in registers, so this log is what
    // shows how a packet was split.
    std::vector<std::pair<uint32_t, uint32_t>> writes;  // Address, length.
    std::vector<uint8_t> register0;
    SNXStatus read(uint32_t address, uint8_t* buffer, uint32_t length) override {
        for (uint32_t i = 0; i < length; ++i)
            buffer[i] = registers[address + i];
        return kSNXSuccess;
    }
    SNXStatus write(uint32_t address, const uint8_t* buffer, uint32_t length) override {
        writes.push_back({address, length});
        for (uint32_t i = 0; i < length; ++i)
            registers[address + i] = buffer[i];
        return kSNXSuccess;
    }
    SNXStatus writeRegister0(uint8_t value) override {
        // Kept as a sequence apart from registers, so a test can compare both the number and the
        // order of the doorbells.
        register0.push_back(value);
        return kSNXSuccess;
    }
    // The handler is dropped, so no interrupt fires here; the tests call pump and read themselves.
    SNXStatus attach(uint32_t, void (*)(void*), void*) override { return kSNXSuccess; }
};

TEST(BasebandPacket, FramesAndChecksItsPayload) {
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0x4B37 is the published check value of CRC-16/MODBUS for the digits 1 to 9.
    EXPECT_EQ(SNX_crc16_modbus(digits, sizeof digits), 0x4B37);
    uint8_t packet[kBasebandMaxPacket];
    // With no payload the packet is pure overhead: 3 magic, 1 type, 2 length, 1 flags, 1 sequence
    // and 2 checksum bytes make 10.
    ASSERT_EQ(SNX_baseband_build(0, 0, nullptr, 0, packet), 10u);
    EXPECT_EQ(std::memcmp(packet, "OCP", 3), 0);
    EXPECT_EQ(packet[4] | packet[5] << 8, 10);
    // The sum covers the 8 header bytes before it and is stored low byte first, like the length.
    EXPECT_EQ(packet[8] | packet[9] << 8, SNX_crc16_modbus(packet, 8));
    const uint8_t big[300] = {};
    EXPECT_EQ(SNX_baseband_build(32, 0, big, sizeof big, packet), 0u);
    // 246 + 10 fills the 256 bytes exactly, the largest payload that fits; the 300 above needs 310
    // and gives 0.
    EXPECT_EQ(SNX_baseband_build(32, 0, big, 246, packet), 256u);
}

TEST(BasebandTransport, WritesWindowsOfSixtyFourWithADoorbellEach) {
    FakeChip chip;
    BasebandSpmiTransport transport(&chip);
    uint8_t packet[kBasebandMaxPacket];
    const uint8_t payload[90] = {1, 2, 3};
    // 90 payload bytes and 10 of overhead make 100, which splits into windows of 64 and 36.
    const uint32_t n = SNX_baseband_build(32, 0, payload, sizeof payload, packet);
    const SNXIovec piece{packet, n};
    ASSERT_EQ(transport.prepare(&piece, 1), kSNXSuccess);
    EXPECT_EQ(transport.pump(), SpmiTransport::kWait);
    // This call writes the last 36 bytes and still waits; completion comes with the third call,
    // which writes nothing.
    EXPECT_EQ(transport.pump(), SpmiTransport::kWait);
    EXPECT_EQ(transport.pump(), SpmiTransport::kComplete);
    ASSERT_EQ(chip.writes.size(), 2u);
    EXPECT_EQ(chip.writes[0], (std::pair<uint32_t, uint32_t>{0x1040, 64}));
    EXPECT_EQ(chip.writes[1], (std::pair<uint32_t, uint32_t>{0x1040, 100 - 64}));
    EXPECT_EQ(chip.register0, (std::vector<uint8_t>{0x0E, 0x0E}));
}

TEST(BasebandTransport, ReadsAPacketAndChecksItsSum) {
    FakeChip chip;
    BasebandSpmiTransport transport(&chip);
    uint8_t packet[kBasebandMaxPacket];
    const uint8_t payload[] = {0x00, 0xFF};
    const uint32_t n = SNX_baseband_build(0, 0, payload, sizeof payload, packet);
    // The count sits at 0xA0 and the packet's bytes follow from 0xA1; n is 12 here.
    chip.registers[0xA0] = static_cast<uint8_t>(n);
    for (uint32_t i = 0; i < n; ++i)
        chip.registers[0xA1 + i] = packet[i];
    transport.resetReceive();
    ASSERT_EQ(transport.read(), SpmiTransport::kComplete);
    ASSERT_EQ(transport.packetLength(), n);
    EXPECT_EQ(std::memcmp(transport.packetData(), packet, n), 0);
    EXPECT_EQ(chip.register0, (std::vector<uint8_t>{0xFF}));
    // A length that no packet has, from the chip, fails the packet instead of the program.
    chip.registers[0xA1 + 4] = 0x2C;
    // Bytes 4 and 5 now read 0x012C, or 300, more than the 256-byte receive buffer, while the
    // count register still says 12.
    chip.registers[0xA1 + 5] = 0x01;
    transport.resetReceive();
    EXPECT_EQ(transport.read(), SpmiTransport::kError);
    // The true length goes back first, so the next failure can come from the sum alone.
    chip.registers[0xA1 + 4] = static_cast<uint8_t>(n);
    chip.registers[0xA1 + 5] = 0;
    // A damaged byte fails the sum.
    chip.registers[0xA1 + 8] ^= 1;
    // Offset 8 is the first payload byte, changed from 0x00 to 0x01 with the stored sum left as it
    // was.
    transport.resetReceive();
    EXPECT_EQ(transport.read(), SpmiTransport::kError);
}

TEST(SpmiStatus, MapsTheKitsCodes) {
    EXPECT_EQ(SNX_spmi_translate(0), kSNXSuccess);
    EXPECT_EQ(SNX_spmi_translate(0x80000001), kSNXErrorBadArgument);
    EXPECT_EQ(SNX_spmi_translate(0x8000000F), kSNXErrorTimeout);
    EXPECT_EQ(SNX_spmi_translate(0x80000014), kSNXErrorPreempted);
    EXPECT_EQ(SNX_spmi_translate(0x10000000), kSNXErrorGeneral);
}

}  // namespace
