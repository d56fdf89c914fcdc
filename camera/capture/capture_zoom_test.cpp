/*
 * Checks the window arithmetic and the copying of the chain with hand-worked numbers. Tests that
 * need a chain build their own with InitProcWindow at 4032 x 3024 and then set by hand the applied
 * crops that the capture filter would set, so no test depends on another. Table-driven tests name
 * the running case with SCOPED_TRACE, since all cases share the same expectation line.
 */
#include "camera/capture/capture_zoom.h"

#include <gtest/gtest.h>

#include <memory>

using namespace capture_zoom;

TEST(CaptureZoom, TheIspTakesThePictureInsideTheReadOutWindowOrTheWholeWindow) {
    struct Case {
        const char* what;
        sBTRect picture, window;
        sCIspRect16 crop;
    };
    // The picture's offsets from the window, x then y, are 8 and 12, 0 and 0, -92 and -188, then 0
    // and 16. Only an offset above zero takes the picture's side, so the cases cover both sides of
    // that limit, equality, and one axis of each kind.
    const Case cases[] = {
        {"picture inside the window", {8, 12, 4000, 3000}, {0, 0, 4032, 3024}, {8, 12, 4000, 3000}},
        {"window starts at the picture",
         {8, 12, 4000, 3000},
         {8, 12, 4000, 3000},
         {0, 0, 4000, 3000}},
        {"window below and right of the picture's start",
         {8, 12, 4000, 3000},
         {100, 200, 2000, 1500},
         {0, 0, 2000, 1500}},
        {"only the rows are cropped", {0, 16, 4032, 2992}, {0, 0, 4032, 3024}, {0, 16, 4032, 2992}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IspInputCrop(c.picture, c.window), c.crop);
    }
}

TEST(CaptureZoom, TheReadOutWindowCountsFromTheSensorsOffsetsIn16Bits) {
    const sReadOutWindow w = ReadOutWindow({100, 50, 2000, 1000}, 16, 8, 4, 2);
    // The sums are spelled out to show which term enters where: the digital crop appears in the
    // first column and row, never in the last ones.
    EXPECT_EQ(w.firstColumn, 100 + 16 - 4);
    EXPECT_EQ(w.lastColumn, 100 + 2000 + 16 - 1);
    EXPECT_EQ(w.firstRow, 50 + 8 - 2);
    EXPECT_EQ(w.lastRow, 50 + 1000 + 8 - 1);
    EXPECT_EQ(w.rows, 1000);
    // A digital crop larger than the start wraps as the register does.
    EXPECT_EQ(ReadOutWindow({0, 0, 10, 10}, 0, 0, 1, 0).firstColumn, 0xFFFF);
}

TEST(CaptureZoom, AZoomRecordChangesOnlyThePartsItMarksValid) {
    sWindowChain chain;
    InitProcWindow(chain, 4032, 3024);
    // InitProcWindow raises the sensor-region flag; without this reset the exact comparison of
    // `changes` below would fail.
    chain.changes = 0;
    sZoomParam zoom{};
    zoom.zoomCropValid = true;
    zoom.zoomCrop = {1008, 756, 2016, 1512};
    zoom.sensorRegion = {1, 2, 3, 4};  // not marked valid
    zoom.fdValid = true;
    zoom.fdRect = {10, 20, 30, 40};
    zoom.fdOutSize = {320, 240};
    // These have no valid mark, yet they must reach the chain.
    zoom.groupPos[0] = 2048;
    zoom.groupPos[1] = 2048;
    zoom.sequence = 9;
    ZoomRecordTake(chain, zoom);
    // Equality, not a bit test, so a flag raised for the unmarked sensor region would fail here as
    // well.
    EXPECT_EQ(chain.changes, kChangedZoomCrop | kChangedExtraOutput);
    EXPECT_EQ(chain.crop[kCropZoom], zoom.zoomCrop);
    EXPECT_EQ(chain.crop[kCropSensorRegion], (sBTRect{0, 0, 4032, 3024}));
    EXPECT_EQ(chain.crop[kCropExtraOutput], zoom.fdRect);
    EXPECT_EQ(chain.size[kSizeExtraOutput], zoom.fdOutSize);
    EXPECT_EQ(chain.scaler[0], 2048);
    EXPECT_EQ(chain.zoomSequence, 9u);
}

TEST(CaptureZoom, TheFrameRecordGetsTheWholeChain) {
    sWindowChain chain;
    InitProcWindow(chain, 4032, 3024);
    // Set after InitProcWindow, so `crop[kCropZoom]` is still 3024 high. The 2992 expected below
    // thus shows that the fallback reads the ISP input crop and not the chain's zoom entry.
    chain.ispInputCrop = {0, 16, 4032, 2992};
    chain.appliedSensorRegion = {0, 0, 4032, 3024};
    chain.crop[kCropExtraOutput] = {10, 20, 30, 40};
    // One record serves every call below, so the order counts: `fdCfgValid` has to be checked as
    // false before the first call that passes `extraOutput` as true, because no later call resets
    // it.
    auto meta = std::make_unique<sMetaData>();

    // Not zoomed yet: the zoom crop is the whole ISP input.
    ChainToMeta(chain, 1, false, *meta);
    EXPECT_EQ(meta->zoomCrop, (sBTRect{0, 0, 4032, 2992}));
    chain.appliedZoomCrop = {1008, 756, 2016, 1512};

    // No front-end crop of its own: the ISP input, halved by a binning scaler, and its own size.
    ChainToMeta(chain, 1, false, *meta);
    // The shift of 1 halves 4032 to 2016; the height is not binned.
    EXPECT_EQ(meta->fsclInRect, (sBTRect{0, 0, 2016, 2992}));
    EXPECT_EQ(meta->fsclOutSize, (sCIspSize16{2016, 2992}));
    EXPECT_EQ(meta->ispCrop, chain.ispInputCrop);
    EXPECT_EQ(meta->zoomCrop, chain.appliedZoomCrop);
    EXPECT_EQ(meta->sensorRegion, chain.appliedSensorRegion);
    EXPECT_EQ(meta->besCropRect[2], (sBTRect{0, 0, 4032, 3024}));
    EXPECT_EQ(meta->groupPos[0], 1024);
    EXPECT_FALSE(meta->fdCfgValid) << "the extra output is written only when it changed";

    // The shift stays 1 from here on, so the unchanged width of 1000 also shows that a crop of its
    // own is not binned.
    chain.appliedFrontEndCrop = {100, 100, 1000, 800};
    ChainToMeta(chain, 1, true, *meta);
    EXPECT_EQ(meta->fsclInRect, chain.appliedFrontEndCrop);
    EXPECT_EQ(meta->fsclOutSize, (sCIspSize16{1000, 800})) << "a crop without size keeps its own";
    chain.frontEndCropSize = {640, 480};
    ChainToMeta(chain, 1, true, *meta);
    EXPECT_EQ(meta->fsclOutSize, (sCIspSize16{640, 480}));
    EXPECT_TRUE(meta->fdCfgValid);
    EXPECT_EQ(meta->fdRect, chain.crop[kCropExtraOutput]);
}

TEST(CaptureZoom, TheStoreGetsTheCropsAndSizesItsMasksName) {
    sWindowChain chain;
    InitProcWindow(chain, 4032, 3024);
    // Every entry gets its own width, 100 to 114 for crops and 200 to 207 for sizes, so a value
    // copied to the wrong index shows up.
    for (size_t i = 0; i < kCrops; i++)
        chain.crop[i] = {static_cast<int32_t>(i), 0, 100 + static_cast<uint32_t>(i), 50};
    for (size_t i = 0; i < kSizes; i++)
        chain.size[i] = {200 + static_cast<uint32_t>(i), 60};
    sProcWindowRect rects;
    sProcWindowSize sizes;
    // The raw size differs from the chain's entry 0, which is 200 x 60 by now, so the source of
    // size 0 can be told apart.
    ChainToProcWindows(chain, 4032, 3000, rects, sizes);
    for (size_t i = 0; i < kCrops; i++)
        EXPECT_EQ(rects.crop[i].width, (kStoredCropMask >> i) & 1 ? chain.crop[i].width : 0u) << i;
    EXPECT_EQ(sizes.size[0].width, 4032u) << "size 0 is the sensor's output, not the chain's";
    EXPECT_EQ(sizes.size[0].height, 3000u);
    // Runs over all sizes of the stored record, which may outnumber the chain's; testing `i <
    // kSizes` first keeps the index inside `chain.size`. Sizes 5 and 6 are not in the mask and
    // must be zero.
    for (size_t i = 1; i < kProcWindowSizes; i++)
        EXPECT_EQ(sizes.size[i].width,
                  i < kSizes && (kStoredSizeMask >> i) & 1 ? chain.size[i].width : 0u)
            << i;
}

TEST(CaptureZoom, TheFirstStatisticsWindowIsTheWholeRegionForItsOwnMasterElseTheCentredHalf) {
    struct Case {
        const char* what;
        sBTRect region;
        bool ownMaster;
        sBTRect window;
    };
    // The first two cases share a region whose corner is not zero: the whole region keeps {16, 8},
    // while the centred half starts at {1008, 756} without it.
    const Case cases[] = {
        {"own master", {16, 8, 4032, 3024}, true, {16, 8, 4032, 3024}},
        {"another camera is master", {16, 8, 4032, 3024}, false, {1008, 756, 2016, 1512}},
        {"odd sizes round the half down", {0, 0, 2113, 1189}, false, {528, 297, 1056, 594}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FirstStatsWindow(c.region, c.ownMaster), c.window);
    }
}

// Without a front-end crop of its own the host hears the capture crop's corner and the zoom
// crop's size, the widths binned, offset by the zoom crop's corner; the bypass changes no corner.
TEST(CaptureZoom, TheReportedFrontEndCropWithoutACropOfItsOwn) {
    sWindowChain chain;
    InitProcWindow(chain, 4032, 3024);
    const sBTRect capture{64, 32, 4000, 2992};
    const sBTRect zoom{1008, 756, 2016, 1512};
    // Both passes expect the same numbers, because the fallback already has the size that the
    // bypass would set. InitProcWindow leaves the applied front-end crop empty, which is what
    // selects the fallback.
    for (const bool bypass : {false, true}) {
        SCOPED_TRACE(bypass);
        const sReportedCrop r = ReportedFrontEndCrop(chain, capture, zoom, 1, bypass);
        // Capture x 64 is binned to 32, y 32 is not binned, and zoom width 2016 is binned to 1008.
        EXPECT_EQ(r.crop, (sCIspRect16{32 + 1008, 32 + 756, 1008, 1512}));
        EXPECT_EQ(r.size, (sCIspSize16{1008, 1512}));
    }
}
