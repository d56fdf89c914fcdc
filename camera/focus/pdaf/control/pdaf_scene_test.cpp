// The scene against lens moves, filters, object stability, layouts, the correction histogram's
// usability and the in-focus rectangle, from values worked out by hand.

#include "camera/focus/pdaf/control/pdaf_scene.h"

#include <gtest/gtest.h>

#include "camera/focus/pdaf/control/pdaf_control_fixture.h"
#include "camera/focus/pdaf/control/pdaf_rect.h"

namespace PDAF {
namespace {

using testing::HandSensor;
using testing::NewUpdate;
using testing::Valid;

constexpr Rect kVisible{0, 0, 4000, 3000};

// One default region of 4 x 4 tiles, measured whole by each update.
struct SceneRig {
    HandSensor s;
    Scene scene;
    std::unique_ptr<Update> u = NewUpdate();
    SceneRig() {
        scene.setRegion(0, s.sensor, kVisible, {4, 4, 633, 633}, DEFAULT, false);
        u->regionId = 0;
        u->chunk = {0, 0, 4, 4};
        u->tileGrid = {4, 4};
        u->context.layout = 2;
        u->frame.lux = 100;
    }
    void Tiles(float defocus, uint32_t confidence = 20000) {
        for (int i = 0; i < 16; i++) {
            u->context.output.tiles[i].flow = Valid(defocus, confidence);
            u->context.output.tiles[i].corr = Valid(defocus, confidence);
        }
    }
    void Run(uint16_t lens, Intent intent = PHOTO) {
        u->frame.lensPosition = lens;
        scene.update(s.descr.tuning, intent, *u, false, false);
    }
};

TEST(PdafScene, EstimateFollowsTheLensSoTheTargetStays) {
    SceneRig r;
    r.Tiles(20);
    r.Run(100);
    EXPECT_NEAR(r.scene.main.result.defocus, 20, 2);  // within half a bin
    EXPECT_EQ(r.scene.main.result.totalValid, 16);
    EXPECT_EQ(r.scene.main.result.total, 16);
    EXPECT_EQ(r.scene.main.result.totalConf, 16 * 20000);
    const float first = r.scene.main.result.defocus;

    // The lens moved by +10 and the next update measured another region: the tiles, the mean and
    // the filtered histograms all move by -10.
    r.u->regionId = 1;
    r.Run(110);
    for (int i = 0; i < 16; i++)
        EXPECT_FLOAT_EQ(r.scene.regions[0].tiles[i].result.flow.defocus, 10);
    EXPECT_FLOAT_EQ(r.scene.regions[0].meanDefocus, 10);
    EXPECT_NEAR(r.scene.main.result.defocus, first - 10, 0.5);
}

TEST(PdafScene, OverrideSetsTheTimeFilter) {
    // 0: the filtered histograms are the frame's sums.
    SceneRig copy;
    copy.scene.histoIIRoverride = 0;
    copy.Tiles(20);
    copy.Run(100);
    for (int b = 0; b < Histogram::kBins; b++)
        EXPECT_FLOAT_EQ(copy.scene.main.combinedFiltered.bins[b].count,
                        copy.scene.main.combined.bins[b].count);
    // 4: a fixed 4:1 average (the correction estimate's filter is not adaptive), from empty.
    SceneRig fixed;
    fixed.scene.histoIIRoverride = 4;
    fixed.u->context.refine = 1;
    fixed.Tiles(20);
    fixed.Run(100);
    for (int b = 0; b < Histogram::kBins; b++)
        EXPECT_FLOAT_EQ(fixed.scene.corr.combinedFiltered.bins[b].count,
                        fixed.scene.corr.combined.bins[b].count / 5);
}

TEST(PdafScene, ObjectStabilityComparesTheSizeWithItsAverage) {
    SceneRig r;
    // Half the steady average each way. The averages move first, (800 * 120 + 400 * 8) >> 7 =
    // 775, so the overlap is 400^2 * 256 / 775^2 = 68 rather than a quarter's 64.
    r.scene.setRegion(0, r.s.sensor, kVisible, {1000, 1000, 400, 400}, HUMAN_FACE, false);
    r.scene.objectAverageWidth = r.scene.objectAverageHeight = 800;
    r.Run(100);
    EXPECT_EQ(r.scene.objectAverageWidth, 775u);
    EXPECT_EQ(r.scene.objectStability, 68);
    // An object region has the tiling as its in-focus rectangle, clipped.
    EXPECT_EQ(r.scene.inFocus.roiType, HUMAN_FACE);
    EXPECT_EQ(r.scene.inFocus.inFocusRect, r.scene.inFocus.regionRect);
    EXPECT_EQ(r.scene.inFocus.regionRect, r.scene.regions[0].tiling);
}

TEST(PdafScene, ShiftMapLayoutTakesNoLuxOffset) {
    // zeroShiftDefocus 8 at lux 0 is an offset of 4 for the phase-pixel layouts only.
    for (uint32_t layout : {2u, 4u}) {
        SceneRig r;
        r.u->context.layout = layout;
        r.u->zeroShiftDefocus = 8;
        r.u->frame.lux = 0;
        r.Tiles(20);
        r.Run(100);
        EXPECT_NEAR(r.scene.main.result.defocus, layout == 4 ? 20 : 16, 2) << layout;
    }
}

TEST(PdafScene, CorrectionHistogramIsUsableUnlessThinAndSpread) {
    struct {
        const char* story;
        bool spread;
        uint8_t corrHisto;
    } cases[] = {{"spread thin over 24 bins", true, 0}, {"all in one place", false, 1}};
    for (const auto& c : cases) {
        SceneRig r;
        r.scene.setRegion(0, r.s.sensor, kVisible, {4, 4, 953, 633}, DEFAULT, false);  // 6 x 4
        r.u->chunk = {0, 0, 6, 4};
        r.u->tileGrid = {6, 4};
        r.u->context.refine = 1;
        r.scene.histoIIRoverride = 0;
        for (int i = 0; i < 24; i++) {
            const float d = i < 12 ? -4.0f * (i + 1) : 4.0f * (i - 11);
            r.u->context.output.tiles[i].corr = Valid(c.spread ? d : 0, 1000);
        }
        r.Run(100);
        EXPECT_EQ(r.scene.corr.result.corrHisto, c.corrHisto) << c.story;
    }
}

TEST(PdafScene, WithoutRefinementTheCorrectionHistogramsStartOver) {
    SceneRig r;
    r.u->context.refine = 1;
    r.Tiles(20);
    r.Run(100);
    EXPECT_GT(r.scene.corr.combinedFiltered.totalValid, 0);
    r.u->context.refine = 0;
    r.u->regionId = 1;  // nothing new measured
    r.Tiles(0);
    r.Run(100);
    // Restarted, then filtered with the frame's sums once.
    EXPECT_LT(r.scene.corr.combinedFiltered.totalValid, 16.0f / 2);
}

TEST(PdafScene, RegionsComeFromTheRoiManagerAndTheOldestIsMeasuredNext) {
    HandSensor s;
    s.descr.tuning.afeWindow[0] = {0, 0, 0};
    Scene scene;
    ROIManager rois;
    rois.tapRoi.rect = {1000, 1000, 300, 300};
    Rect clip;
    scene.setRegions(s.sensor, PHOTO, 0, kVisible, rois, clip);
    EXPECT_EQ(scene.regions[0].roiType, TAP);
    EXPECT_TRUE(scene.regions[0].active);
    EXPECT_FALSE(scene.regions[1].active);
    // Grown to whole tiles: 320 x 320 around the tap's centre, then by half a cell and snapped.
    EXPECT_EQ(scene.regions[0].roi, (Rect{990, 990, 320, 320}));

    scene.setRegion(1, s.sensor, clip, {2000, 2000, 320, 320}, DEFAULT, false);
    scene.regions[0].age = 3;
    EXPECT_EQ(scene.getNextRegionToUpdate(kVisible), &scene.regions[1]);  // never measured
    scene.regions[1].age = 2;
    EXPECT_EQ(scene.getNextRegionToUpdate(kVisible), &scene.regions[0]);
    EXPECT_EQ(scene.getNextRegionToUpdate({0, 0, 1500, 1500}), &scene.regions[0]);
    EXPECT_EQ(scene.getNextRegionToUpdate({0, 0, 100, 100}), nullptr);
}

}  // namespace
}  // namespace PDAF
