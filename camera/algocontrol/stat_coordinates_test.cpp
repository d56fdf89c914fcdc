#include "camera/algocontrol/stat_coordinates.h"

#include <gtest/gtest.h>

namespace {

using namespace algocontrol;

constexpr sStatGeometry kFull{0, 0, 1920, 1080, 0, 0};

TEST(StatCoordinates, RegionsEndAtLeastEightInAndStartInsideTheCrop) {
    struct sCase {
        const char* what;
        sBTRect region;
        sStatGeometry g;
        sStatCorners want;
    };
    const sCase cases[] = {
        {"short", {0, 0, 4, 4}, kFull, {0, 0, 8, 8}},
        {"left of the crop", {40, 20, 400, 300}, {100, 50, 1600, 900, 0, 0}, {0, 0, 340, 270}},
        {"past the crop", {1000, 500, 2000, 2000}, {0, 0, 1600, 900, 0, 0}, {1000, 500, 1600, 900}},
        {"decimated", {64, 32, 256, 128}, {0, 0, 0, 0, 1, 2}, {32, 8, 160, 40}},
    };
    for (const sCase& c : cases)
        EXPECT_EQ(RegionToStat(c.region, c.g), c.want) << c.what;
    // Back from the hardware: the crop's offset added, the shifts undone.
    const sBTRect back = StatToImage({32, 8, 128, 30}, {100, 50, 0, 0, 1, 2});
    EXPECT_EQ(back.x, 164);
    EXPECT_EQ(back.y, 82);
    EXPECT_EQ(back.width, 256u);
    EXPECT_EQ(back.height, 120u);
}

TEST(StatCoordinates, ExposureWindowsStayInsideTheInput) {
    // Larger than the input: the input.
    EXPECT_EQ(ExposureWindowToStat({0, 0, 4000, 3000}, 1920, 1080, 0, 0),
              (sStatCorners{0, 0, 1920, 1080}));
    // Starting two pixels from the edge: held four inside, four wide.
    EXPECT_EQ(ExposureWindowToStat({1918, 0, 100, 64}, 1920, 1080, 0, 0),
              (sStatCorners{1916, 0, 1920, 64}));
    // A start left of the input is past its end as well.
    EXPECT_EQ(ExposureWindowToStat({-8, 0, 64, 64}, 1920, 1080, 0, 0),
              (sStatCorners{1916, 0, 1920, 64}));
}

TEST(StatCoordinates, ZoomGridsKeepWholeCellsInsideTheInput) {
    // Nine whole tiles of 100 in 950; without an interval the region is empty.
    EXPECT_EQ(TileGridOf({0, 0, 950, 500}, 100, 100, kFull).region, (sStatCorners{0, 0, 900, 500}));
    const sTileGrid none = TileGridOf({64, 32, 800, 600}, 0, 0, kFull);
    EXPECT_EQ(none.region.x0, none.region.x1);
    EXPECT_EQ(none.region.y0, none.region.y1);

    // 32 x 16 cells of 60 x 67 over the whole input.
    const sThumbnailGrid whole = ThumbnailGridOf({0, 0, 1920, 1080}, 32, 16, 1920, 1080, kFull);
    EXPECT_EQ(whole.columns, 32);
    EXPECT_EQ(whole.rows, 16);
    EXPECT_EQ(whole.width, 1920u);
    // A grid that would end past the input is moved back by what sticks out.
    const sThumbnailGrid moved = ThumbnailGridOf({1000, 0, 1600, 1080}, 16, 16, 1920, 1080, kFull);
    EXPECT_EQ(moved.region.x1, 1920);
    EXPECT_EQ(moved.region.x0, 1920 - 16 * 100);
}

}  // namespace
