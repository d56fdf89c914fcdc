/*
 * Pins the conversion tables entry by entry or at chosen rows, together with their answers to
 * input out of range. The expected values are written out again here, so a deliberate change to a
 * table has to be made in both places.
 */
#include "camera/algocontrol/Fennel/flow_tables.h"

#include <gtest/gtest.h>

namespace {

using namespace algocontrol::fennel;

TEST(FlowTables, FormatsMapAsTheFlowsReadThem) {
    struct {
        uint32_t format;
        int32_t dma;
        uint32_t word;
    } const colour[] = {{0, 20, 1},  {1, 16, 1},  {18, 21, 1}, {19, 21, 0},
                        {25, 19, 1}, {26, 17, 0}, {27, 18, 1}, {2, -1, 1}};
    for (const auto& c : colour) {
        EXPECT_EQ(ColourOutputDmaFormat(c.format).format, c.dma) << c.format;
        EXPECT_EQ(ColourOutputDmaFormat(c.format).word, c.word) << c.format;
    }
    // The last two entries lie past the end of the function's table and must give -1; the raw list
    // below runs one code past its table in the same way.
    const int32_t backEnd[] = {16, 18, 17, 19, 20, 21, 5, -1, -1};
    for (uint32_t f = 0; f < 9; f++)
        EXPECT_EQ(BackEndDmaFormat(f), backEnd[f]) << f;
    const int32_t raw[] = {0, 1, 2, 3, 9, -1, -1, 18, -1, -1, -1, 16, -1, -1, 10, 4, -1};
    for (uint32_t c = 0; c < 17; c++)
        EXPECT_EQ(RawDmaFormat(c), raw[c]) << c;
}

TEST(FlowTables, DestinationWordMovesEachMaskBitToItsPlace) {
    // Mask bit -> word bit; bits 13 and 14 of the mask go nowhere.
    const int to[17] = {0, 1, 2, 4, 5, 6, 7, 9, 13, 15, 17, 18, 19, -1, -1, 3, 22};
    // One mask bit at a time shows a bit that lands in the wrong place as well as one that is
    // lost.
    for (int bit = 0; bit < 17; bit++) {
        const uint32_t want = to[bit] < 0 ? 0 : 1u << to[bit];
        EXPECT_EQ(DestinationWord(1u << bit, false, false, true), want) << bit;
    }
    EXPECT_EQ(DestinationWord(1u << 16, false, false, false), 0u) << "set-up word has no bit 22";
    EXPECT_EQ(DestinationWord(0, true, true, false), 3u << 10);
    // The reset mask feeds the first raw scaler and the back-end scaler: the flow's main output.
    EXPECT_EQ(DestinationWord(0x80FD, false, false, false) & 0x201, 0x201u);
}

TEST(FlowTables, DmaFlagsSwitchTheirFlowDmas) {
    EXPECT_EQ(DmaOfEntry(0, false).group, 1);
    EXPECT_EQ(DmaOfEntry(0, false).id, 1);
    EXPECT_EQ(DmaOfEntry(17, true).group, 0) << "no still DMA";
    EXPECT_EQ(DmaOfEntry(22, false).group, 0) << "no preview DMA";
    EXPECT_EQ(DmaOfEntry(22, true).group, 4);
    EXPECT_EQ(DmaOfEntry(40, false).id, 13);
    EXPECT_EQ(DmaOfEntry(41, true).id, 2);
    // Groups are unsigned, so their sum is 0 only if neither flow has a DMA.
    for (size_t none : {2u, 3u, 6u, 7u, 35u})
        EXPECT_EQ(DmaOfEntry(none, false).group + DmaOfEntry(none, true).group, 0) << none;
    EXPECT_EQ(DmaOfEntry(kDmaEntries, false).group, 0);
    EXPECT_EQ(StatDmaId(0, 6), 11);
    EXPECT_EQ(StatDmaId(1, 0), 16);
    EXPECT_EQ(StatDmaId(2, 0), 0);
}

}  // namespace
