#include "camera/algocontrol/Fennel/stat_buffer_config.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace algocontrol::fennel;

uint32_t WordAt(const void* record, size_t offset) {
    uint32_t w = 0;
    std::memcpy(&w, static_cast<const uint8_t*>(record) + offset, sizeof w);
    return w;
}

// The flow takes the record as 88 bytes: the pixel output's buffer, stride, address, length,
// height, width and origin, then twelve words of the set's header in the order the flow names
// its areas. Each header word here has a value of its own, so a word taken from the wrong
// place shows.
TEST(StatBufferConfig, TheRecordCarriesThePixelOutputAndTwelveHeaderWordsInTheFlowsOrder) {
    _FE_3A_Stats_Fennel h{};
    const auto word = [&](size_t index) -> uint32_t& {
        return *reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(&h) + 4 * index);
    };
    // Header words, counted in 32-bit words, in the record's order.
    constexpr size_t kWords[] = {4068, 4090, 4072, 4073, 4076, 4077,
                                 4080, 4081, 4084, 4085, 4088, 4089};
    for (size_t i = 0; i < std::size(kWords); i++)
        word(kWords[i]) = 0x1000 + static_cast<uint32_t>(i);
    fennel_dma::sFlowBaseStatsBufferInfo pixels{};
    pixels.pixStride = 640;
    pixels.pixAddress = 0x1234'5678'9ABC;
    pixels.pixLength = 640 * 480;
    pixels.pixHeight = 480;
    pixels.pixWidth = 320;
    pixels.pixX = 2;
    pixels.pixY = 4;

    const fennel_dma::sFlowBaseStatsBufferInfo info = StatsBufferInfoOf(h, pixels);
    static_assert(sizeof info == 88);
    EXPECT_EQ(WordAt(&info, 8), 640u);
    EXPECT_EQ(WordAt(&info, 16), 0x5678'9ABCu);
    EXPECT_EQ(WordAt(&info, 20), 0x1234u);
    EXPECT_EQ(WordAt(&info, 24), 640u * 480);
    EXPECT_EQ(WordAt(&info, 28), 480u | 320u << 16) << "the second value, then the first";
    EXPECT_EQ(WordAt(&info, 32), 2u | 4u << 16);
    for (size_t i = 0; i < std::size(kWords); i++)
        EXPECT_EQ(WordAt(&info, 36 + 4 * i), 0x1000 + i) << "header word " << kWords[i];
}

// A DMA is used when its area has bytes and what it holds is on; the dense tiles only where the
// frame keeps the grid.
TEST(StatBufferConfig, ADmaIsUsedWhenItsAreaHasBytesAndItsStatisticsAreOn) {
    struct Case {
        const char* name;
        void (*set)(_FE_3A_Stats_Fennel&);
        bool denseGrid;
        eStatDmaFlag flag;
    };
    const Case cases[] = {
        {"misc", [](_FE_3A_Stats_Fennel& h) { h.miscDmaSize = 4736; }, false, kStatDmaMisc},
        {"tiles", [](_FE_3A_Stats_Fennel& h) { h.tileSize = 64; }, false, kStatDmaTiles},
        {"thumbnails",
         [](_FE_3A_Stats_Fennel& h) {
             h.thumbnailCount = 2;
             h.thumbnailSize = 128;
         },
         false, kStatDmaThumbnails},
        {"local histograms",
         [](_FE_3A_Stats_Fennel& h) {
             h.localHistogramEnabled = 1;
             h.localHistogramSize = 8192;
         },
         false, kStatDmaLocalHist},
        {"fixed-pattern noise",
         [](_FE_3A_Stats_Fennel& h) {
             h.fpnsEnabled = 1;
             h.fpnsSize = 256;
         },
         false, kStatDmaFpn},
        {"dense tiles",
         [](_FE_3A_Stats_Fennel& h) {
             h.denseAFColumns = 8;
             h.denseAFSize = 8 * 8 * 144;
         },
         true, kStatDmaDenseAF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _FE_3A_Stats_Fennel h{};
        c.set(h);
        uint8_t flags[kStatDmaFlags] = {};
        StatDmaFlagsOf(h, false, c.denseGrid, flags);
        for (size_t i = 0; i < kStatDmaFlags; i++)
            EXPECT_EQ(flags[i], i == c.flag ? 1 : 0) << i;
    }
    // Areas laid out but their statistics off, or the grid not kept: nothing.
    _FE_3A_Stats_Fennel h{};
    h.thumbnailSize = 128;
    h.localHistogramSize = 8192;
    h.denseAFColumns = 8;
    h.denseAFSize = 1152;
    uint8_t flags[kStatDmaFlags] = {};
    StatDmaFlagsOf(h, true, false, flags);
    const uint8_t pixelsOnly[kStatDmaFlags] = {1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(flags, pixelsOnly, sizeof flags), 0);
}

}  // namespace
