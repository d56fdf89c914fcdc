#include "camera/statistics/StatLayout.h"

#include <gtest/gtest.h>

#include <memory>

#include "camera/records/statistics_areas.h"

namespace {

using festat::StatHdrLayoutCompute;

TEST(StatLayout, TilesHistogramsAndNoWindowsPlaceTheAreas) {
    auto hdr = std::make_unique<_FE_3A_Stats_Fennel>();
    hdr->tileColumns = 16;
    hdr->tileRows = 12;
    hdr->colorHistogramEnabled = 1;
    hdr->histogramEnabled = 1;
    const uint32_t total = StatHdrLayoutCompute(hdr.get());

    EXPECT_EQ(hdr->tileOffset, 16512u);
    EXPECT_EQ(hdr->tileSize, 12288u);
    EXPECT_EQ(hdr->miscOffset, 28800u);
    EXPECT_EQ(hdr->miscSize, 16384 + 3072 + 5120);
    EXPECT_EQ(hdr->miscDmaSize, 16384u + 3072u);
    EXPECT_EQ(hdr->thumbnailOffset, 58112u);
    EXPECT_EQ(hdr->thumbnailSize, 0u);
    EXPECT_EQ(total, 58112u);
    EXPECT_EQ(hdr->totalSize, total);
    // The slots lie after the reserve, clear of the thumbnails.
    EXPECT_EQ(StatMiscLayoutGet(*hdr).windowSlots, 28800u + 16384 + 3072 + 4736);
    EXPECT_LE(StatMiscLayoutGet(*hdr).windowSlots + sizeof(sStatWindowSlots), hdr->thumbnailOffset);
}

TEST(StatLayout, WindowsCountInTheDmaSizeButMoveNoArea) {
    auto hdr = std::make_unique<_FE_3A_Stats_Fennel>();
    hdr->rowSumsEnabled = 1;
    hdr->rowSumsSize = 1080;
    hdr->aeWindowEnabled[0] = hdr->awbWindowEnabled[1] = 1;
    hdr->aeAwbExtendedMask = 1u << 1;
    hdr->afWindowEnabled[3] = 1;
    hdr->afSumMask = hdr->countMask = 1u << 3;
    StatHdrLayoutCompute(hdr.get());
    EXPECT_EQ(hdr->miscOffset, 16512u);
    EXPECT_EQ(hdr->miscSize, 1080 + 5120);
    EXPECT_EQ(hdr->miscDmaSize, 1080u + 64 + 96 + 128 + 48 + 24);
    EXPECT_EQ(hdr->thumbnailOffset, (16512u + 1080 + 5120 + 4736 + 63) / 64 * 64);
}

TEST(StatLayout, ThumbnailsAndLocalHistogramsFollowRoundedTo64) {
    struct Case {
        int32_t thumbnails;
        uint16_t width, height, factorX, factorY;
        uint32_t thumbnailBytes;
    };
    const Case cases[] = {
        {2, 64, 48, 16, 2, 2 * 4 * 24 * 2},
        {1, 64, 48, 0, 2, 0},  // a factor of 0 gives no points
        {0, 64, 48, 16, 2, 0},
    };
    for (const Case& c : cases) {
        auto hdr = std::make_unique<_FE_3A_Stats_Fennel>();
        hdr->thumbnailCount = c.thumbnails;
        hdr->thumbnailRegionSize = {.height = c.height, .width = c.width};
        hdr->thumbnailFactorX = c.factorX;
        hdr->thumbnailFactorY = c.factorY;
        hdr->localHistogramEnabled = 1;
        hdr->localHistogramRegionSize = {.height = 90, .width = 100};
        hdr->localHistogramBlockWidth = 50;
        hdr->localHistogramBlockHeight = 30;
        hdr->localHistogramBins = 64;
        const uint32_t total = StatHdrLayoutCompute(hdr.get());
        EXPECT_EQ(hdr->thumbnailSize, c.thumbnailBytes);
        EXPECT_EQ(hdr->localHistogramOffset,
                  hdr->thumbnailOffset + (c.thumbnailBytes + 63) / 64 * 64);
        EXPECT_EQ(hdr->localHistogramSize, 2u * 3 * 64 * 2);
        EXPECT_EQ(hdr->fpnsOffset, hdr->localHistogramOffset + hdr->localHistogramSize);
        EXPECT_EQ(total % 64, 0u);
        EXPECT_EQ(total, hdr->fpnsOffset);
    }
}

TEST(StatLayout, NoDriverLeavesTheTemplate) {
    auto hdr = std::make_unique<_FE_3A_Stats_Fennel>();
    hdr->totalSize = 1234;
    EXPECT_EQ(festat::StatHdrBufferFill(nullptr, hdr.get()), 0u);
    EXPECT_EQ(hdr->totalSize, 1234u);
}

}  // namespace
