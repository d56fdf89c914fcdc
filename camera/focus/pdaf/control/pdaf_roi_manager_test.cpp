// The ROI manager's choice of regions against cases worked out from its rules: tap, objects by
// size and category, the default ROI, tracking and the AFE window.

#include "camera/focus/pdaf/control/pdaf_roi_manager.h"

#include <gtest/gtest.h>

#include "camera/focus/pdaf/control/pdaf_control_fixture.h"
#include "camera/focus/pdaf/control/pdaf_rect.h"

namespace PDAF {
namespace {

using testing::HandSensor;

constexpr Rect kVisible{0, 0, 4000, 3000};

ROIManager::Roi Face(int x, int y, int side, RoiType type = HUMAN_FACE) {
    return {type, {x, y, side, side}, 0.8f, 1};
}

struct Rois {
    HandSensor s;
    FocusTuning& tuning = s.descr.tuning;
    ROIManager m;
    ROIManager::Roi out[3] = {};
    Rect clip{};
    Rois() {
        tuning.afeWindow[0] = {0, 0, 0};  // no window unless a case sets one
        tuning.defaultRoiMin = {640, 480};
        tuning.defaultRoiMax = {2560, 1920};
    }
    int Get() { return m.get(tuning, 0, kVisible, 3, out, clip); }
};

TEST(PdafRoiManager, DefaultRoiIsFittedToItsSizesOrCentred) {
    Rois r;
    EXPECT_EQ(r.m.getDefault({640, 480}, {2560, 1920}, kVisible).rect,
              (Rect{1488, 1116, 1024, 768}));
    r.m.defaultRoi.rect = {1000, 1000, 3000, 200};  // too wide, too low
    EXPECT_EQ(r.m.getDefault({640, 480}, {2560, 1920}, kVisible).rect,
              (Rect{1220, 860, 2560, 480}));
    r.m.defaultRoi.rect = {4500, 100, 100, 100};  // nothing of it visible
    EXPECT_EQ(r.m.getDefault({0, 0}, {0, 0}, kVisible).rect, (Rect{1488, 1116, 1024, 768}));
}

TEST(PdafRoiManager, TapWinsWhenVisible) {
    Rois r;
    r.m.tapRoi.rect = {3800, 2800, 400, 400};
    ASSERT_EQ(r.Get(), 1);
    EXPECT_EQ(r.out[0].type, TAP);
    EXPECT_EQ(r.out[0].rect, (Rect{3800, 2800, 200, 200}));
    EXPECT_EQ(r.clip, kVisible);

    r.m.tapRoi.rect = {4100, 100, 400, 400};  // outside: the default ROI instead
    ASSERT_EQ(r.Get(), 1);
    EXPECT_EQ(r.out[0].type, DEFAULT);
}

TEST(PdafRoiManager, ObjectsAreChosenBySizeVisibilityAndCategory) {
    struct {
        const char* story;
        int32_t intent;
        uint32_t categoryMask;
        ROIManager::Roi objects[2];
        int count;
        RoiType first, second;
    } cases[] = {
        // 253^2 is 40 % of 400^2: both faces.
        {"40 %", PHOTO, 1, {Face(100, 100, 400), Face(1000, 100, 253)}, 2, HUMAN_FACE, HUMAN_FACE},
        // 219^2 is 30 %: the larger only.
        {"30 %", PHOTO, 1, {Face(100, 100, 400), Face(1000, 100, 219)}, 1, HUMAN_FACE, NOTSET},
        // Less than a third of it visible: the default ROI.
        {"outside", PHOTO, 1, {Face(3900, 100, 400), {}}, 1, DEFAULT, NOTSET},
        // Smaller than the tuning's minimum area (192 x 192).
        {"small", PHOTO, 1, {Face(100, 100, 150), {}}, 1, DEFAULT, NOTSET},
        // A pet after an accepted face ends the walk.
        {"pet", PHOTO, 5, {Face(100, 100, 400), Face(1000, 100, 400, PET)}, 1, HUMAN_FACE, NOTSET},
        // A disabled category is skipped: the pet alone is taken.
        {"mask", PHOTO, 4, {Face(100, 100, 400), Face(1000, 100, 400, PET)}, 1, PET, NOTSET},
    };
    for (const auto& c : cases) {
        Rois r;
        r.tuning.objects[2][PHOTO].minArea = 0;  // pets enabled
        r.m.intent = c.intent;
        r.m.categoryMask = c.categoryMask;
        // Delivered until pets, tracked in photos too, are valid.
        for (int delivery = 0; delivery < 6; delivery++)
            r.m.setObjects(c.objects[1].type ? 2 : 1, c.objects);
        r.m.applyObjectSizeConstraint(r.tuning);
        ASSERT_EQ(r.Get(), c.count) << c.story;
        EXPECT_EQ(r.out[0].type, c.first) << c.story;
        if (c.count > 1)
            EXPECT_EQ(r.out[1].type, c.second) << c.story;
    }
}

TEST(PdafRoiManager, VideoFacesNeedTrackingAndBringTheDefaultRoi) {
    Rois r;
    r.m.intent = VIDEO;
    const ROIManager::Roi face = Face(100, 100, 400);
    // The first delivery scores 0; each at full overlap adds 10 until 50 makes it valid.
    for (int delivery = 1; delivery <= 6; delivery++) {
        r.m.setObjects(1, &face);
        EXPECT_EQ(r.m.objects[0].score, 10 * (delivery - 1));
        EXPECT_EQ(r.m.objects[0].valid, delivery == 6) << delivery;
    }
    ASSERT_EQ(r.Get(), 2);
    EXPECT_EQ(r.out[0].type, DEFAULT);
    EXPECT_EQ(r.out[1].type, HUMAN_FACE);
    EXPECT_EQ(r.out[1].rect, face.rect);

    // A face that moves is smoothed toward where it was: overlap 80 % gives s = 4 (4.8).
    const ROIManager::Roi moved = Face(180, 100, 400);
    r.m.setObjects(1, &moved);
    EXPECT_EQ(r.m.objects[0].roi.rect.x, (100 * 4 + 180) / 5);
    EXPECT_EQ(r.m.objects[0].score, 50 + 6);
    r.m.setObjects(0, nullptr);
    EXPECT_EQ(r.m.objects[0].roi.type, 0);
}

TEST(PdafRoiManager, ObjectsBeyondTheAfeWindowAreDropped) {
    for (int right : {3088, 3048}) {
        Rois r;
        r.tuning.afeWindow[0] = {2560, 1920, 256};
        const ROIManager::Roi faces[] = {Face(1000, 1000, 400), Face(right - 400, 1000, 400)};
        r.m.setObjects(2, faces);
        // The first face's box runs from 744; the second's to right + 256: 2600 or 2560 wide.
        const int expected = right == 3088 ? 1 : 2;
        ASSERT_EQ(r.Get(), expected) << right;
        const int spanRight = expected == 1 ? 1656 : right + 256;
        EXPECT_EQ(r.clip, (Rect{744, 744, spanRight - 744, 912})) << right;
    }
}

TEST(PdafRoiManager, SizeCheckRejectsSmallFacesFarFromTheFocusRectangle) {
    Rois r;
    FocusTuning::Object& rec = r.tuning.objects[0][PHOTO];
    rec.sizeCheck = 1;
    rec.afRectScale = 128;
    rec.minOverlap = 0;
    rec.relax = 0;
    rec.sizeCurve[0] = {0, 100};
    rec.sizeCurve[1] = {1000, 200};
    rec.sizeCurve[2] = {2000, 200};
    rec.sizeCurve[3] = {3000, 200};
    r.m.afRect = {1000, 1000, 1200, 1600};  // diagonal 2000
    // At the centre the threshold is 100: a face's diagonal must be 10 % of the rectangle's.
    const ROIManager::Roi faces[] = {Face(1400, 1600, 400), Face(1500, 1700, 100)};
    r.m.setObjects(2, faces);
    r.m.applyObjectSizeConstraint(r.tuning);
    EXPECT_EQ(r.m.objects[0].rejected, 0);  // 566 / 2000 = 283 per mille
    EXPECT_EQ(r.m.objects[1].rejected, 1);  // 141 / 2000 = 70 per mille
}

}  // namespace
}  // namespace PDAF
