/*
 * Checks the section layout against fixed byte offsets and reads the written header back as raw
 * bytes, so a change in the header's shape shows up as well as one in the arithmetic. The cases go
 * from the default layout, through statistics and a later enable, to a table stripped down to one
 * section. Each test builds its own table, so none depends on another.
 */
#include "camera/capture/host_meta_sections.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The offset table starts at byte 20 with four bytes per section, so section 2 is read at byte 28.
uint32_t HeaderOffset(const std::vector<uint8_t>& block, size_t section) {
    uint32_t value;
    std::memcpy(&value, block.data() + 20 + 4 * section, 4);
    return value;
}

TEST(HostMetaSections, StartLayoutPlacesTheDefaultSectionsInOrder) {
    CHostMetaSections sections;
    sections.Init({});
    // The header takes 20 + 62 x 4 = 268 bytes, where section 0 starts; its 760 bytes put section
    // 1 at 1028.
    const uint32_t expected[4] = {268, 1028, 5308, 10568};
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(sections.Offset(i), expected[i]) << i;
    EXPECT_EQ(sections.Offset(11), 0u);
    // Section 29 follows section 10 directly.
    EXPECT_EQ(sections.Offset(29), sections.Offset(10) + 4);
    EXPECT_EQ(sections.TotalSize(), sections.Offset(29) + 456);

    // The non-zero filler proves that the zero offsets checked below were written and not just
    // left there.
    std::vector<uint8_t> block(sections.TotalSize(), 0xAA);
    ASSERT_TRUE(sections.HeaderWrite(block, true));
    EXPECT_EQ(block[0] | block[1] << 8, 0x0A09);
    uint32_t count;
    std::memcpy(&count, block.data() + 16, 4);
    EXPECT_EQ(count, 62u);
    EXPECT_EQ(HeaderOffset(block, 2), 5308u);
    EXPECT_EQ(HeaderOffset(block, 12), 0u);

    // Without a sensor the block names no section.
    ASSERT_TRUE(sections.HeaderWrite(block, false));
    std::memcpy(&count, block.data() + 16, 4);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(HeaderOffset(block, 0), 0u);
}

// Boot argument 1 without a supply: the statistics follow section 10 and move section 29 behind
// them; no power section; section 23 goes between the statistics and section 29.
TEST(HostMetaSections, TheStatisticsWithoutASupplyMoveSection29AndGiveNoPowerSection) {
    constexpr uint32_t kStats = 1000;
    struct sRow {
        bool section23;
        uint32_t at23, at29;
        uint32_t total;
    } const rows[] = {
        {false, 0, 16504 + kStats, 16960 + kStats},
        {true, 16504 + kStats, 17148 + kStats, 17604 + kStats},
    };
    // Section 23 adds 17148 - 16504 = 644 bytes, which moves section 29 and the total by the same
    // amount.
    for (const sRow& r : rows) {
        SCOPED_TRACE(r.section23 ? "with section 23" : "without section 23");
        CHostMetaSections sections;
        sections.Init({.statisticsSize = kStats, .statisticsOn = true, .powerOn = false});
        if (r.section23)
            ASSERT_EQ(sections.Enable(23, true), 0);
        EXPECT_EQ(sections.Offset(11), 16504u);
        EXPECT_EQ(sections.Size(11), kStats);
        EXPECT_EQ(sections.Offset(23), r.at23);
        EXPECT_EQ(sections.Offset(29), r.at29);
        EXPECT_EQ(sections.Offset(33), 0u) << "no supply, no power section";
        EXPECT_EQ(sections.TotalSize(), r.total);
    }
}

TEST(HostMetaSections, EnablesRelayTheBlockAndOddSizesAreRounded) {
    CHostMetaSections sections;
    sections.Init({.statisticsSize = 1001, .statisticsOn = true, .powerOn = true});
    EXPECT_EQ(sections.Size(11), 1004u);
    EXPECT_EQ(sections.Offset(12), 0u);
    EXPECT_NE(sections.Offset(33), 0u);

    // Section 0 stays on, so the total falls to the header plus its 760 bytes.
    for (size_t i = 1; i < kHostSectionCount; i++)
        ASSERT_EQ(sections.Enable(i, false), 0);
    EXPECT_EQ(sections.TotalSize(), 268u + 760u);
    for (size_t i = 1; i < kHostSectionCount; i++)
        EXPECT_EQ(sections.Offset(i), 0u);

    EXPECT_EQ(sections.Enable(kHostSectionCount, true), -1);
    // Disabled sections take no room: section 18 lands directly behind section 0, at 268 + 760 =
    // 1028.
    ASSERT_EQ(sections.Enable(18, true), 0);
    EXPECT_EQ(sections.Offset(18), 1028u);
    EXPECT_EQ(sections.TotalSize(), 1028u + 64u);

    // A block smaller than the layout is left alone.
    std::vector<uint8_t> small(1000, 0);
    // The layout now needs 1092 bytes, so 1000 are refused before anything is written.
    EXPECT_FALSE(sections.HeaderWrite(small, true));
    EXPECT_EQ(small[0], 0);
}

}  // namespace
