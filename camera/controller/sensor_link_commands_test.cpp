#include "camera/controller/sensor_link_commands.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

using namespace sensor_link_commands;

TEST(SensorLinkCommands, BusWordsTravelMostSignificantByteFirst) {
    std::array<uint8_t, 4> out{};
    BusBytesOf(0x12, 1, out.data());
    EXPECT_EQ(out[0], 0x12) << "a one-byte register address is its low byte";
    BusBytesOf(0x3A0B, 2, out.data());
    EXPECT_EQ(out[0], 0x3A);
    EXPECT_EQ(out[1], 0x0B);
    const std::array<uint8_t, 2> read{0xAB, 0xCD};
    EXPECT_EQ(WordOfBusBytes(read), 0xABCD0000u) << "the first byte read is the top of the word";
}

// The interface's format: a replay's own replaces the host's, compression goes where the chip
// cannot compress, and companding gives way to compression and to 14- and 16-bit raw.
TEST(SensorLinkCommands, TheInterfacesFormatIsTheReplaysAndTheChipsToo) {
    constexpr uint8_t kRaw10 = 1, kRaw14 = 3, kRaw16 = 15;
    const sSifFormat replayed{kRaw14, 2, false, false};
    struct {
        const char* what;
        sSifFormat asked;
        const sSifFormat* replay;
        bool compressionAllowed;
        sSifFormat configured;
    } const cases[] = {
        {"as asked", {kRaw10, 1, false, true}, nullptr, true, {kRaw10, 1, false, true}},
        {"compression wins", {kRaw10, 1, true, true}, nullptr, true, {kRaw10, 1, true, false}},
        {"a chip without it", {kRaw10, 1, true, true}, nullptr, false, {kRaw10, 1, false, true}},
        {"raw14", {kRaw14, 1, false, true}, nullptr, true, {kRaw14, 1, false, false}},
        {"raw16", {kRaw16, 1, false, true}, nullptr, true, {kRaw16, 1, false, false}},
        {"the replay's own", {kRaw10, 1, true, true}, &replayed, true, {kRaw14, 2, false, false}},
    };
    for (const auto& k : cases) {
        const sSifFormat f = SifFormatResolved(k.asked, k.replay, k.compressionAllowed);
        EXPECT_EQ(f.format, k.configured.format) << k.what;
        EXPECT_EQ(f.packType, k.configured.packType) << k.what;
        EXPECT_EQ(f.compression, k.configured.compression) << k.what;
        EXPECT_EQ(f.companding, k.configured.companding) << k.what;
    }
}

// Each of the host's eight values reaches the equaliser from its own place, the VM setting from
// the low half of its word and the last value from the half-word after it.
TEST(SensorLinkCommands, TheEqualisersSettingsComeFromTheirPlacesInTheFrame) {
    sCIspCmdChLpdpEqualization f{};
    f.mode = 2;
    f.p1 = 11;
    f.p2 = 13;
    f.p3 = 0x10003;
    f.p4 = 4;
    f.p5 = 5;
    f.vmMode = 0xABCD0006;
    f.last = 0x7E57;
    const sLPDPEqualization eq = EqualizationOf(f);
    EXPECT_EQ(eq.mode, 2u);
    EXPECT_EQ(eq.p1, 11u);
    EXPECT_EQ(eq.p2, 13u);
    EXPECT_EQ(eq.p3, 0x10003u);
    EXPECT_EQ(eq.p4, 4u);
    EXPECT_EQ(eq.p5, 5u);
    EXPECT_EQ(eq.vmMode, 6u);
    EXPECT_EQ(eq.last, 0x7E57u);
}

TEST(SensorLinkCommands, ProjectorCurrentKeyNeedsItsVersionAndChecksum) {
    std::array<uint8_t, 16> key{0x00, 0x02, 0, 0, 0x10, 0x27};  // version 512, 10000 counts
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < key.size(); i++)
        sum = static_cast<uint8_t>(sum + key[i]);
    key[15] = static_cast<uint8_t>(0x100 - sum);
    EXPECT_TRUE(ProjectorCurrentKeyValid(key));
    auto corrupt = key;
    corrupt[4] ^= 1;
    EXPECT_FALSE(ProjectorCurrentKeyValid(corrupt)) << "a byte changed";
    auto older = key;
    older[1] = 0x01;
    older[15] = static_cast<uint8_t>(older[15] + 1);
    EXPECT_FALSE(ProjectorCurrentKeyValid(older)) << "another version, checksum right";
    EXPECT_FALSE(ProjectorCurrentKeyValid(std::span(key).first(15))) << "cut short";
}

}  // namespace
