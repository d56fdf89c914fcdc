#include "kfx/core/checks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The check bits of a Hamming code computed the slow way, as the writer of protected data does:
// each check bit is the parity of the data positions that have its bit set.
template <typename Code>
Code Encode(const uint8_t* data, size_t length, unsigned checkBits) {
    unsigned syndrome = 0;
    unsigned ones = 0;
    unsigned position = 1;
    std::vector<unsigned> checkPositions;
    for (size_t bit = 0; bit < 8 * length; position++) {
        if ((position & (position - 1)) == 0) {
            checkPositions.push_back(position);
            continue;
        }
        if (data[bit / 8] >> (bit % 8) & 1) {
            syndrome ^= position;
            ones ^= 1;
        }
        bit++;
    }
    unsigned parity = ones;
    for (size_t k = 0; k < checkPositions.size(); k++)
        parity ^= syndrome >> k & 1;
    return static_cast<Code>((syndrome & ((1u << checkBits) - 1)) | parity << checkBits);
}

TEST(Checks, Crc32IsBzip2) {
    EXPECT_EQ(CRC32("123456789", 9), 0xFC891918u);  // the standard check value
    EXPECT_EQ(CRC32("x", 0), 0u);
}

TEST(Checks, HammingCorrectsOneBitAndDetectsTwo) {
    uint8_t data[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    const uint8_t code = Encode<uint8_t>(data, sizeof(data), 7);
    EXPECT_EQ(eccCheck8(data, sizeof(data), code), 0);
    EXPECT_EQ(eccCheck8(data, sizeof(data), code ^ 0x80), 0);  // parity alone

    uint8_t broken[6];
    std::memcpy(broken, data, 6);
    broken[2] ^= 0x10;
    uint8_t fixedCode = code;
    const int position = eccCheck8(broken, 6, code);
    ASSERT_GT(position, 0);
    EXPECT_EQ(eccFix8(broken, 6, &fixedCode, position), 1);
    EXPECT_EQ(std::memcmp(broken, data, 6), 0);

    uint8_t badCode = code ^ 0x04;  // check bit c2, at position 4
    const int checkPosition = eccCheck8(data, 6, badCode);
    EXPECT_EQ(checkPosition, 4);
    EXPECT_EQ(eccFix8(data, 6, &badCode, checkPosition), 1);
    EXPECT_EQ(badCode, code);

    broken[0] ^= 1;
    broken[5] ^= 0x80;
    EXPECT_EQ(eccCheck8(broken, 6, code), -1);
    EXPECT_EQ(eccFix8(broken, 6, &fixedCode, -1), 0);

    uint8_t wide[40];
    for (size_t i = 0; i < sizeof(wide); i++)
        wide[i] = static_cast<uint8_t>(i * 37);
    const uint16_t code16 = Encode<uint16_t>(wide, sizeof(wide), 15);
    wide[39] ^= 0x40;
    uint16_t c = code16;
    EXPECT_EQ(eccFix16(wide, sizeof(wide), &c, eccCheck16(wide, sizeof(wide), code16)), 1);
    EXPECT_EQ(eccCheck16(wide, sizeof(wide), code16), 0);
}

TEST(Checks, Base34AndPowersOfTwo) {
    char text[40] = {};
    const uint8_t b34 = 34, b35 = 35;
    EXPECT_EQ(stringDecodeBase34(&b34, 1, text, sizeof(text)), 2);
    EXPECT_EQ(std::string(text, 2), "01");
    EXPECT_EQ(stringDecodeBase34(&b35, 1, text, sizeof(text)), 2);
    EXPECT_EQ(std::string(text, 2), "11");
    const uint8_t big[17] = {};
    EXPECT_EQ(stringDecodeBase34(big, 17, text, sizeof(text)), -2);
    const uint8_t all[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(stringDecodeBase34(all, 16, text, 3), 3);  // cut at the buffer's length
    for (auto [n, expected] : {std::pair{5, 8u}, {8, 8u}, {1, 1u}, {0, 2u}, {-3, 2u}})
        EXPECT_EQ(MGB2(n), expected) << n;
}

}  // namespace
