// The rear pairs' corrections on synthetic match lists: a tele/wide pair whose vertical error
// follows the correction converges in the loop's steps and stops in the fit's dead band; the
// relative pose is checked against camera coordinates worked out point by point.

#include "camera/depth/filter/rear_fitting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "camera/depth/engine/gms_loop_testing.h"
#include "kfx/testing/LoggedLines.h"

namespace {

using depth::sRearFitting;
using depth::sRearLineFitInput;
using depth::sRearPose;

// Packs one match into its word: c from bit 0, r from bit 16, u from bit 28 and v from bit 42.
// Nothing is masked, so r must stay below 4096 and u below 16384 or they spill into the next
// field.
sCIspGMSPoint Point(uint32_t c, uint32_t r, uint32_t u, uint32_t v) {
    return {uint64_t{c} | uint64_t{r} << 16 | uint64_t{u} << 28 | uint64_t{v} << 42};
}

// Codes dy in steps of 1/32 with half a unit added, negatives wrapping at 8192: 4 gives 144, and
// -1 gives -16 + 8192 = 8176.
uint32_t DyCode(double dy) {
    const double v = (dy + 0.5) * 32;
    return static_cast<uint32_t>(std::lround(v < 0 ? v + 8192 : v));
}

// Built like DyCode's values, (56 + 0.5) * 32 = 1808, and the same for every point, so that only
// dy varies between tests.
constexpr uint32_t kDxNeutral = 32 * 56 + 16;
// The limits sit in the upper halves because the line fit shifts both words right by 16.
constexpr uint32_t kRegion0 = 632u << 16, kRegion1 = 448u << 16;

// 3000 blocks evenly over a 1200 x 900 view, dy a function of the output row.
std::vector<sCIspGMSPoint> Pair(const std::function<double(uint32_t)>& dy) {
    std::vector<sCIspGMSPoint> points;
    for (uint32_t j = 0; j < 50; ++j)
        for (uint32_t i = 0; i < 60; ++i) {
            // Rows run from 5 to 446 and columns from 8 to 598, below the limits of 448 and 632.
            // The dy function is given twice the row, so it sees 10 to 892.
            const uint32_t r = 5 + 9 * j;
            points.push_back(Point(8 + 10 * i, r, kDxNeutral, DyCode(dy(2 * r))));
        }
    return points;
}

// Both focus words are 0 and the crop width is 640, which makes the fit's scale exactly 1. The
// input only points into the vector, so the vector must outlive the fit.
sRearLineFitInput Input(const std::vector<sCIspGMSPoint>& points, uint16_t calibId) {
    return {points.data(), points.size(), calibId, 0, 0, 640, kRegion0, kRegion1};
}

// Each fit removes 0.6 of what is left of an error of 4. The steps are 2.4, 0.96 and 0.384, which
// bring the shift to 2.4, 3.36 and 3.744; the remaining 0.256 no longer yields a fit.
TEST(SDoFGMSLoopFitLine, AVerticalErrorIsCorrectedInStepsUntilItIsInsideTheDeadBand) {
    depth::testing::GmsLoopSet loop;
    sRearFitting state;
    std::vector<double> notices;
    for (int frame = 0; frame < 6; ++frame) {
        // The points are made anew from the current shift on each pass, which closes the loop as a
        // corrected camera would.
        const auto points = Pair([&](uint32_t) { return 4 - state.rearPpyShift; });
        sPDE_GMSOutputConfig notice{};
        if (!depth::SDoFGMSLoopFitLine(state, Input(points, state.rearCalibId), false, loop.set,
                                       notice))
            continue;
        EXPECT_EQ(notice.ppyShift, state.rearPpyShift);
        EXPECT_EQ(notice.calibId, state.rearCalibId);
        // The error is the same on every row, so the focal scale must stay untouched.
        EXPECT_EQ(notice.inverseEflScale, 1.0);
        notices.push_back(notice.ppyShift);
    }
    // Six frames but three notices: the later frames fit nothing. The assertion also guards the
    // indexing below.
    ASSERT_EQ(notices.size(), 3u);
    // The tolerance leaves room for dy being coded in steps of 1/32.
    EXPECT_NEAR(notices[0], 2.4, 0.03);
    EXPECT_NEAR(notices[1], 3.36, 0.03);
    EXPECT_NEAR(notices[2], 3.744, 0.03);
    EXPECT_EQ(state.rearCalibId, 3);
    EXPECT_EQ(state.gmsScale, 1.0);
}

TEST(SDoFGMSLoopFitLine, FitsOnlyFramesOfTheCurrentCorrectionWithBothLensesStill) {
    depth::testing::GmsLoopSet loop;
    const auto points = Pair([](uint32_t) { return 2.0; });
    // Each case breaks one condition alone: a frame id other than the state's 0, then one lens
    // moving, then the other.
    struct Case {
        uint16_t frameId, focusCurrent, focusHeld;
    } cases[] = {{1, 0, 0}, {0, 7, 0}, {0, 0, 7}};
    for (const Case& c : cases) {
        // A new state per case, so that one case cannot influence the next.
        sRearFitting state;
        sRearLineFitInput in = Input(points, c.frameId);
        in.focusCurrent = c.focusCurrent;
        in.focusHeld = c.focusHeld;
        sPDE_GMSOutputConfig notice{};
        EXPECT_FALSE(depth::SDoFGMSLoopFitLine(state, in, false, loop.set, notice)) << c.frameId;
        EXPECT_EQ(state.rearPpyShift, 0.0);
        EXPECT_EQ(state.rearCalibId, 0);
    }
}

TEST(SDoFGMSLoopFitLine, TheCorrectionIsClampedAndItsIdSkipsZero) {
    depth::testing::GmsLoopSet loop;
    // A shift at the fit's limit every time: 2.7 a step up to 28.
    sRearFitting state;
    const auto shifted = Pair([](uint32_t) { return 4.5; });
    sPDE_GMSOutputConfig notice{};
    // Ten steps of 2.7 reach 27 and the eleventh would pass 28, so twelve are enough to hit the
    // clamp. Each call must still return true, because a clamped fit counts as a fit, and the
    // input must follow the id as it moves on.
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(depth::SDoFGMSLoopFitLine(state, Input(shifted, state.rearCalibId), false,
                                              loop.set, notice));
    EXPECT_EQ(state.rearPpyShift, 28.0);

    // A vertical gain at the fit's limit every time: the focal divisor stops at 1.1 (single).
    sRearFitting gain;
    // The error is 0 at row 450, the middle of the view, and grows to about 13 at either end, so
    // it acts as a scale and not as a plain shift.
    const auto sloped = Pair([](uint32_t y) { return 0.03 * (static_cast<double>(y) - 450); });
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(depth::SDoFGMSLoopFitLine(gain, Input(sloped, gain.rearCalibId), false,
                                              loop.set, notice));
    // The limit is the float 1.1 widened to double, so an exact comparison needs these digits and
    // not 1.1.
    EXPECT_EQ(gain.rearEflScale, 1.100000023841858);
    EXPECT_EQ(notice.inverseEflScale, gain.rearEflScale);

    sRearFitting wrap;
    wrap.rearCalibId = 65535;
    // The frame carries 65535 as well, since the fit refuses a frame whose id differs from the
    // state's.
    ASSERT_TRUE(depth::SDoFGMSLoopFitLine(wrap, Input(shifted, 65535), false, loop.set, notice));
    EXPECT_EQ(wrap.rearCalibId, 1);
    EXPECT_EQ(notice.calibId, 1);
}

// The state keeps its own axes, x at 1.5 and y at 2.4; only the notice is turned, to x = -2.4 and
// y = -1.5.
TEST(SDoFGMSLoopFitLine, Device161SwapsAndNegatesTheNoticesShifts) {
    depth::testing::GmsLoopSet loop;
    sRearFitting state;
    state.rearPpxShift = 1.5;
    const auto points = Pair([](uint32_t) { return 4.0; });
    sPDE_GMSOutputConfig notice{};
    ASSERT_TRUE(depth::SDoFGMSLoopFitLine(state, Input(points, 0), true, loop.set, notice));
    EXPECT_NEAR(state.rearPpyShift, 2.4, 1e-9);
    EXPECT_NEAR(notice.ppxShift, -2.4, 1e-9);
    EXPECT_EQ(notice.ppyShift, -1.5);
}

TEST(RearFittingLoop, AnAnswerReplacesTheCorrectionOnlyUnderANewId) {
    sRearFitting state;
    state.rearCalibId = 4;
    state.rearPpxShift = 1;
    state.gmsSentTag = 77;
    // The id is still 4, so the shifts of 9 and the scale are ignored, but the tag is taken and
    // frees the next request.
    depth::RearTakeAnswer(state, {9, 9, 2.0, 4, {}, 77});
    EXPECT_EQ(state.rearPpxShift, 1.0);
    EXPECT_EQ(state.rearEflScale, 1.0);
    EXPECT_EQ(state.gmsResultTag, 77u);
    // Under the new id 5 all three corrections are replaced, and the inverse scale 0.8 is stored
    // as 1 / 0.8 = 1.25.
    depth::RearTakeAnswer(state, {-3, 5, 0.8, 5, {}, 78});
    EXPECT_EQ(state.rearCalibId, 5);
    EXPECT_EQ(state.rearPpxShift, -3.0);
    EXPECT_EQ(state.rearPpyShift, 5.0);
    EXPECT_EQ(state.rearEflScale, 1.25);
    EXPECT_EQ(state.gmsResultTag, 78u);
}

TEST(RearFittingLoop, AnUnansweredRequestHoldsTheNextOnesBackAndIsCounted) {
    sRearFitting state;
    EXPECT_TRUE(depth::RearRequestPossible(state, 0));
    // A sent tag that differs from the result tag stands for a request without its answer.
    state.gmsSentTag = 10;
    kfx::testing::LoggedLines logged;
    EXPECT_FALSE(depth::RearRequestPossible(state, 0));
    EXPECT_EQ(logged.Text(), "") << "the first miss is not told";
    // The second miss in a row brings the count to 2, which is where the warning starts.
    EXPECT_FALSE(depth::RearRequestPossible(state, 0));
    EXPECT_EQ(state.gmsMissed, 2u);
    EXPECT_NE(logged.Text().find("GMS LOOP did not run for 2 consecutive frames"),
              std::string::npos)
        << logged.Text();
    // Once the tags match, the count returns to 0 even though the moving lens still holds the
    // request back.
    state.gmsResultTag = 10;
    EXPECT_FALSE(depth::RearRequestPossible(state, 3));  // the super-wide lens moves
    EXPECT_EQ(state.gmsMissed, 0u);
    EXPECT_TRUE(depth::RearRequestPossible(state, 0));
}

// A rotation from an axis and an angle (Rodrigues), with its position.
sRearPose Pose(double ax, double ay, double az, double angle, double px, double py, double pz) {
    const double n = std::sqrt(ax * ax + ay * ay + az * az);
    const double x = ax / n, y = ay / n, z = az / n;
    const double c = std::cos(angle), s = std::sin(angle), k = 1 - c;
    return {{c + x * x * k, x * y * k - z * s, x * z * k + y * s, px, y * x * k + z * s,
             c + y * y * k, y * z * k - x * s, py, z * x * k - y * s, z * y * k + x * s,
             c + z * z * k, pz}};
}

// A world point in a camera's axes with x and y flipped: its offset from the camera projected
// on each of the camera's axes (the columns of its rotation).
void InCamera(const sRearPose& p, const double w[3], double out[3]) {
    const double d[3] = {w[0] - p.m[3], w[1] - p.m[7], w[2] - p.m[11]};
    for (int a = 0; a < 3; ++a) {
        const double along = d[0] * p.m[a] + d[1] * p.m[4 + a] + d[2] * p.m[8 + a];
        out[a] = a < 2 ? -along : along;
    }
}

TEST(RearCalibration, TheRelativePoseMapsSuperWidePointsOntoTheWideCamera) {
    // The first pair has the wide camera at the origin without rotation, so its result depends on
    // the super-wide pose alone. The other two turn and move both cameras, the last with an angle
    // close to half a turn.
    const sRearPose poses[][2] = {
        {Pose(0, 0, 1, 0, 0, 0, 0), Pose(0, 1, 0, 0.02, 12.5, -0.4, 0.3)},
        {Pose(1, 2, 3, 0.3, 5, 6, 7), Pose(-2, 1, 0.5, -0.7, -8, 3, 1)},
        {Pose(0.2, -1, 0.1, 3.0, 0.01, 0, -2), Pose(1, 0, 0, 1.2, 40, -30, 20)},
    };
    // One point has a negative z; nothing is divided by depth, so the mapping must hold there too.
    const double world[][3] = {{0, 0, 1000}, {-250, 120, 800}, {3, -7, -40}, {900, 900, 50}};
    for (const auto& pair : poses) {
        double rotation[9], position[3];
        depth::RearRelativePose(pair[0], pair[1], rotation, position);
        for (const auto& w : world) {
            double wide[3], superWide[3];
            InCamera(pair[0], w, wide);
            InCamera(pair[1], w, superWide);
            for (int r = 0; r < 3; ++r) {
                // Applies R * point + t, taking the super-wide camera's coordinates to the wide
                // camera's.
                const double mapped = rotation[3 * r] * superWide[0] +
                                      rotation[3 * r + 1] * superWide[1] +
                                      rotation[3 * r + 2] * superWide[2] + position[r];
                EXPECT_NEAR(mapped, wide[r], 1e-9);
            }
        }
    }
}

TEST(RearCalibration, EachModelIsGeneratedOnceAndAMissingPoseStaysZero) {
    static sCIspCmdChKestrelCalibration record{};
    // A leftover value, to show that generation clears the tables and does not just set their
    // ends.
    record.model2.undistorted[3] = 9;
    const sRearPose wide = Pose(0, 0, 1, 0.1, 1, 2, 3);
    // Only the super-wide pose is missing, so the rotation comes out zero while the position does
    // not.
    ASSERT_TRUE(depth::SDoFGenerateRearPceCalib(record, 0, &wide, nullptr));
    EXPECT_EQ(record.version, 5u);
    EXPECT_EQ(record.width2, 1152);
    EXPECT_EQ(record.marginLeft, 20);
    EXPECT_EQ(record.marginRight, 20);
    EXPECT_EQ(record.model2.undistorted[3], 0.0);
    EXPECT_EQ(record.model2.undistorted[255], 1.0);
    EXPECT_EQ(record.model2.distorted[255], 1.0);
    for (double r : record.rotation2)
        EXPECT_EQ(r, 0.0);
    // t = F Q0' (0 - p0)
    double expected[3];
    const double origin[3] = {0, 0, 0};
    // With the super-wide position taken as 0, the expected translation is the world origin seen
    // from the wide camera.
    InCamera(wide, origin, expected);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(record.position2[i], expected[i], 1e-12);

    const double kept = record.position2[0];
    // Both poses are given this time, yet the call is refused because width2 is already set; the
    // position must not change.
    EXPECT_FALSE(depth::SDoFGenerateRearPceCalib(record, 0, &wide, &wide));
    EXPECT_EQ(record.position2[0], kept);
    EXPECT_EQ(record.width3, 0);
    // Channel 4 uses neither pose, so two nulls are enough.
    ASSERT_TRUE(depth::SDoFGenerateRearPceCalib(record, 4, nullptr, nullptr));
    EXPECT_EQ(record.width3, 1224);
    EXPECT_EQ(record.model3.distorted[255], 1.0);
    EXPECT_FALSE(depth::SDoFGenerateRearPceCalib(record, 2, nullptr, nullptr));
}

TEST(RearCalibration, EachRearFrameSetsItsCamerasModelFromItsMetadata) {
    static sCIspCmdChKestrelCalibration record{};
    // Both models must be generated first, since the update takes its widths from the record.
    ASSERT_TRUE(depth::SDoFGenerateRearPceCalib(record, 0, nullptr, nullptr));
    ASSERT_TRUE(depth::SDoFGenerateRearPceCalib(record, 4, nullptr, nullptr));
    sDistortionMetaData lens{};
    // With this crop corner the lens centre lies at 1152.5, 864.25 within the crop, the figures
    // used in the checks on cx and cy.
    lens.cropWindow = {100, 60, 2304, 1728};
    lens.distortionCentre = {1252.5f, 924.25f};
    lens.pixelSizeMm = 0.0014f;
    static sPDEGdcExport tables{};
    for (size_t i = 0; i < 256; ++i) {
        tables.table[0][i] = static_cast<float>(i);
        tables.table[1][i] = static_cast<float>(i) * 1.01f;
    }
    sRearFitting correction;
    correction.rearPpxShift = 0.01;
    correction.rearPpyShift = -0.02;
    correction.rearEflScale = 1.25;
    struct Case {
        size_t channel;
        uint16_t width, height;
        bool metadataOnly;
        uint16_t modelHeight;
        // False for the super-wide camera, which takes no correction, and for the wide camera when
        // only metadata is asked for.
        bool corrected;
    } cases[] = {
        {0, 1280, 960, false, 864, true},  {0, 1920, 1080, false, 648, true},
        {4, 1280, 960, false, 936, false}, {4, 1920, 1080, false, 720, false},
        {0, 1280, 960, true, 864, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel * 10000 + c.width);
        // 2.5 in 16.16 is 163840. Divided by the scale of 1.25, it gives the corrected focal
        // length of 2.0.
        const depth::sRearFrameModel frame{&lens, &tables, static_cast<int32_t>(2.5 * 65536),
                                           c.width, c.height};
        ASSERT_TRUE(
            depth::SDoFUpdateRearPceCalib(record, c.channel, frame, correction, c.metadataOnly));
        const bool wide = c.channel == 0;
        const sKestrelCameraModel& m = wide ? record.model2 : record.model3;
        EXPECT_EQ(wide ? record.height2 : record.height3, c.modelHeight);
        // The same quantities worked out in double precision from the metadata.
        const double p = 0.0014, gx = (wide ? 1152.0 : 1224.0) / 2304, gy = c.modelHeight / 1728.0;
        const double pitch = (gx + gy) * p / (2 * gx * gy);
        // The code computes the pitch in single precision, so the tolerance is relative to its
        // size.
        EXPECT_NEAR(m.pitch, pitch, pitch * 1e-6);
        EXPECT_NEAR(m.undistorted[200], 200 * pitch, 200 * pitch * 1e-6);
        EXPECT_NEAR(m.distorted[255], 255 * 1.01 * pitch, pitch * 1e-3);
        EXPECT_NEAR(m.focalLength, c.corrected ? 2.0 : 2.5, 1e-12);
        EXPECT_NEAR(m.cx, 1152.5 * p + (c.corrected ? 0.01 : 0), 1e-6);
        EXPECT_NEAR(m.cy, 864.25 * p - (c.corrected ? 0.02 : 0), 1e-6);
    }
    // A frame without its lens crop leaves the model as it was.
    lens.cropWindow.width = 0;
    const double kept = record.model2.pitch;
    EXPECT_FALSE(depth::SDoFUpdateRearPceCalib(record, 0, {&lens, &tables, 1 << 16, 1280, 960},
                                               correction, false));
    EXPECT_EQ(record.model2.pitch, kept);
}

}  // namespace
