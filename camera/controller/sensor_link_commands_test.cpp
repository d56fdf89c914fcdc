#include "camera/controller/sensor_link_commands.h"

#include <gtest/gtest.h>

#include <array>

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
