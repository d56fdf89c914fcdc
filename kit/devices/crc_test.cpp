#include "kit/devices/crc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string_view>
#include <vector>

namespace {

std::span<const std::byte> bytes_of(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

TEST(Crc32, MatchesTheCheckValueAndZlib) {
    EXPECT_EQ(plx_crc32(bytes_of("123456789")), 0xCBF43926u);
    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + (i >> 3));
    const auto all = std::as_bytes(std::span(data));
    const uint32_t expected = crc32(0, data.data(), static_cast<uInt>(data.size()));
    EXPECT_EQ(plx_crc32(all), expected);
    // Continued over two pieces, as the stream writer does for what a device takes in parts.
    EXPECT_EQ(plx_crc32(all.subspan(333), plx_crc32(all.first(333))), expected);
    EXPECT_EQ(plx_crc32({}), 0u);
}

TEST(SmbusPec, MatchesPublishedValues) {
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(plx_smbus_pec(check), 0xF4);  // CRC-8 (SMBus) check value.
    // A read-byte transaction to slave 0x5A, command 0x07, data 0x1C: the bytes on the wire are
    // the write address, the command, the read address and the data.
    const uint8_t wire[] = {0xB4, 0x07, 0xB5, 0x1C};
    uint8_t bitwise = 0;
    for (uint8_t b : wire) {
        bitwise ^= b;
        for (int i = 0; i < 8; ++i)
            bitwise = static_cast<uint8_t>(bitwise & 0x80 ? (bitwise << 1) ^ 0x07 : bitwise << 1);
    }
    EXPECT_EQ(plx_smbus_pec(wire), bitwise);
    EXPECT_EQ(plx_smbus_pec(std::span(wire).subspan(2), plx_smbus_pec(std::span(wire).first(2))),
              bitwise);
}

}  // namespace
