// The TD codec against hand-made TDs: what a TD's groups write, where the header ends, and the
// TDs whose groups would run past the TD or past the register image.

#include "neural/drivers/td/td_codec.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace nxr_td;

std::vector<uint32_t> Td(uint32_t hdr4, std::vector<uint32_t> body) {
    std::vector<uint32_t> words(kTDE.Get(hdr4) ? 8 : 7, 0);
    words[0] = 5;  // task id
    words[4] = hdr4;
    words.insert(words.end(), body.begin(), body.end());
    return words;
}

uint32_t Group(uint32_t address, uint32_t words) {
    return (words - 1) << 26 | address;
}

struct Codec : ::testing::Test {
    std::unique_ptr<NXRRegs_t> image = std::make_unique<NXRRegs_t>();
    nxr_TD_HEADER_t header{};

    eParse ParseWords(const std::vector<uint32_t>& words, size_t bytes = 0) {
        return Parse(reinterpret_cast<const uint8_t*>(words.data()),
                     bytes ? bytes : words.size() * 4, image.get(), &header, false, false);
    }
};

TEST_F(Codec, HeaderOnlyTdLeavesTheImageAlone) {
    image->word[3] = 0xAA;
    EXPECT_EQ(ParseWords(Td(0, {})), eParse::kOk);
    EXPECT_EQ(header.Hdr0, 5u);
    EXPECT_EQ(image->word[3], 0xAAu);
}

TEST_F(Codec, GroupsWriteConsecutiveRegistersUpToTheTdsEnd) {
    // A group of 64 words (bits 26-31 = 63) and one of 2 that ends exactly at the TD's end.
    std::vector<uint32_t> body{Group(0x100, 64)};
    for (uint32_t i = 0; i < 64; i++)
        body.push_back(1000 + i);
    body.insert(body.end(), {Group(0x8800, 2), 7, 8});
    ASSERT_EQ(ParseWords(Td(kTDE.Put(1), body)), eParse::kOk);
    EXPECT_EQ(image->word[0x100 / 4], 1000u);
    EXPECT_EQ(image->word[0x100 / 4 + 63], 1063u);
    EXPECT_EQ(image->word[0x8800 / 4 + 1], 8u);
}

TEST_F(Codec, MalformedTdsAreRefusedWithoutTouchingMemoryBeyondThem) {
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        size_t bytes;
        eParse expected;
    };
    const Case cases[] = {
        {"shorter than the header", Td(0, {}), 24, eParse::kShort},
        {"extended header in 28 bytes", Td(kTDE.Put(1), {}), 28, eParse::kShort},
        {"data words past the TD", Td(0, {Group(0x40, 4), 1, 2}), 0, eParse::kGroupOverrunsTd},
        {"a command word cut short", Td(0, {0x1234}), 30, eParse::kGroupOverrunsTd},
        {"registers past the image", Td(0, {Group(0x2FFFFC, 2), 1, 2}), 0,
         eParse::kGroupOverrunsImage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ParseWords(c.words, c.bytes), c.expected);
    }
}

TEST_F(Codec, GeneratedTdParsesBackToTheThirteenRanges) {
    for (uint32_t i = 0; i < kRegisterWords; i++)
        image->word[i] = i * 2654435761u;
    nxr_TD_HEADER_t in{.Hdr0 = 3, .Hdr4 = 0};
    std::vector<uint8_t> out(28 + kGeneratedBodyBytes);
    size_t written = 0;
    ASSERT_TRUE(Generate(out.data(), out.size(), &written, *image, in));
    EXPECT_EQ(written, 28 + kGeneratedBodyBytes);
    EXPECT_FALSE(Generate(out.data(), out.size() - 1, &written, *image, in));

    auto fresh = std::make_unique<NXRRegs_t>();
    ASSERT_EQ(Parse(out.data(), out.size(), fresh.get(), &header, false, false), eParse::kOk);
    const std::pair<uint32_t, uint32_t> ranges[] = {
        {0x0, 11}, {0x4800, 9}, {0x8800, 5}, {0xC800, 9}, {0x10800, 5}};
    size_t compared = 0;
    for (auto [address, words] : ranges)
        for (uint32_t i = 0; i < words; i++, compared++)
            EXPECT_EQ(fresh->word[address / 4 + i], image->word[address / 4 + i]);
    for (uint32_t k = 0; k < 8; k++)
        for (uint32_t i = 0; i < 3; i++)
            EXPECT_EQ(fresh->word[(0x18800 + 0x80 * k) / 4 + i],
                      image->word[(0x18800 + 0x80 * k) / 4 + i]);
    EXPECT_EQ(fresh->word[0x4800 / 4 + 9], 0u) << "nothing beyond the groups";
}

}  // namespace
