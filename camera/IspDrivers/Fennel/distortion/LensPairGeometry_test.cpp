#include "camera/IspDrivers/Fennel/distortion/LensPairGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace lenspair;

TEST(LensPairGeometry, PairPoseRotatesZThenYThenX) {
    const double t[3] = {10, 0, 0};
    const double angles[3] = {0, 0, 90};
    double pair[3][4], pose[3][4];
    CalcExtrinsicMatrix(t, angles, pair, pose);
    // 90 degrees about z: x goes to y, so t' = (0, 10, 0).
    EXPECT_NEAR(pair[0][1], -1, 1e-7);
    EXPECT_NEAR(pair[1][0], 1, 1e-7);
    EXPECT_NEAR(pair[1][3], 10, 1e-6);
    EXPECT_NEAR(pair[0][3], 0, 1e-6);
    // The destination pose flips x and y: s_i s_j R_ij and s_i t'_i.
    EXPECT_NEAR(pose[0][1], -1, 1e-7);
    EXPECT_NEAR(pose[1][3], -10, 1e-6);
    EXPECT_NEAR(pose[2][2], 1, 1e-7);

    // Three angles compose as Rz Ry Rx: check against the rotated basis vector x.
    const double a3[3] = {30, 20, 10};
    CalcExtrinsicMatrix(t, a3, pair, pose);
    const double r = 3.1415926 / 180;
    const double cy = std::cos(20 * r), sy = std::sin(20 * r), cz = std::cos(10 * r),
                 sz = std::sin(10 * r);
    // Rz Ry Rx e_x = Rz Ry e_x = Rz (cy, 0, -sy).
    EXPECT_NEAR(pair[0][0], cz * cy, 1e-9);
    EXPECT_NEAR(pair[1][0], sz * cy, 1e-9);
    EXPECT_NEAR(pair[2][0], -sy, 1e-9);
}

TEST(LensPairGeometry, HomographyMapsPointsOfThePlaneBetweenCameras) {
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float zero[3] = {0, 0, 0};
    const float shift[3] = {20, -5, 0};  // millimetres, the destination's translation
    const float cs[2] = {2000, 1500}, cd[2] = {1000, 750};
    const sHomographyParams source{3000, cs, identity, zero};
    const sHomographyParams destination{1500, cd, identity, shift};
    for (int32_t depth : {1000, 250}) {
        float h[3][3];
        CalcHomographyNew(source, destination, depth, h);
        // A point on the plane z = depth, seen by both pinhole cameras.
        const double px = 37, py = -81, pz = depth;
        const double us = 3000 * px / pz + 2000, vs = 3000 * py / pz + 1500;
        const double ud = 1500 * (px + 20) / pz + 1000, vd = 1500 * (py - 5) / pz + 750;
        const double w = h[2][0] * us + h[2][1] * vs + h[2][2];
        EXPECT_NEAR((h[0][0] * us + h[0][1] * vs + h[0][2]) / w, ud, 1e-2) << depth;
        EXPECT_NEAR((h[1][0] * us + h[1][1] * vs + h[1][2]) / w, vd, 1e-2) << depth;
    }
}

TEST(LensPairGeometry, RadialTablesMapBothWays) {
    // Table A: radii 0..2.55 mm; table B: the same radii grown by 2 %.
    float tables[2][kRadialSamples];
    for (uint32_t i = 0; i < kRadialSamples; i++) {
        tables[0][i] = 0.01f * i;
        tables[1][i] = 0.0102f * i;
    }
    const float noTilt[2] = {0, 0};
    const float p[2] = {0.3f, -0.4f};  // radius 0.5
    float out[3];
    Distort(p, 2, tables, 10, noTilt, 4, false, out);
    EXPECT_NEAR(out[0], 0.306f, 1e-5);
    EXPECT_NEAR(out[1], -0.408f, 1e-5);
    float back[2];
    Distort(out, 2, tables, 10, noTilt, 4, true, back);
    EXPECT_NEAR(back[0], 0.3f, 1e-5);
    EXPECT_NEAR(back[1], -0.4f, 1e-5);
    // A maximum radius of 0 leaves the point where it is; three coordinates are dehomogenised.
    const float h[3] = {0.6f, -0.8f, 2};
    Distort(h, 3, tables, 0, noTilt, 4, true, out);
    EXPECT_FLOAT_EQ(out[0], 0.3f);
    EXPECT_FLOAT_EQ(out[1], -0.4f);
    EXPECT_FLOAT_EQ(out[2], 1);
    // A tilt turns the ray before and after the mapping.
    const float tilt[2] = {0, 0.1f};
    const float centre[2] = {0, 0};
    Distort(centre, 2, tables, 10, tilt, 4, false, out);
    const float once = std::tan(0.1f) * 4;
    EXPECT_NEAR(out[0], std::tan(std::atan(once * 1.02f / 4) + 0.1f) * 4, 1e-4);
}

TEST(LensPairGeometry, ZoomCropFollowsTargetAndFocalRatio) {
    const sROIParams window{1000, 1000, 4032, 3024, 1920, 1440};
    sBTRect src{}, dst{};
    // The whole reference at equal focal lengths: the window itself, centred.
    ASSERT_TRUE(AdjustCropForZoom(src, dst, {0, 0, 4032, 3024}, 2000, 1500, window, 3000, 3000));
    EXPECT_EQ(src, (sBTRect{0, 0, 4032, 3024}));
    EXPECT_EQ(dst, (sBTRect{1041, 781, 1919, 1439}));  // (cx -+ 959.5, cy -+ 719.5)
    // Twice the zoom through a lens of half the focal length: the same window again.
    ASSERT_TRUE(
        AdjustCropForZoom(src, dst, {1008, 756, 2016, 1512}, 2000, 1500, window, 1500, 3000));
    EXPECT_EQ(dst, (sBTRect{1041, 781, 1919, 1439}));
    // Twice the zoom at equal focal lengths halves the window.
    ASSERT_TRUE(
        AdjustCropForZoom(src, dst, {1008, 756, 2016, 1512}, 2000, 1500, window, 3000, 3000));
    EXPECT_EQ(dst, (sBTRect{1521, 1141, 959, 719}));  // 1520.5 and 1140.5 round up
    const sBTRect before = dst;
    EXPECT_FALSE(AdjustCropForZoom(src, dst, {0, 0, 0, 10}, 2000, 1500, window, 3000, 3000));
    EXPECT_EQ(dst, before);

    // A centre that is no number, or a window smaller than a pixel after the zoom, gives an
    // empty crop rather than one that wraps around.
    ASSERT_TRUE(
        AdjustCropForZoom(src, dst, {0, 0, 4032, 3024}, std::nanf(""), 1500, window, 3000, 3000));
    EXPECT_EQ(dst.x, 0);
    EXPECT_EQ(dst.width, 0u);
    const sROIParams tiny{1000, 1000, 4032, 3024, 0, 0};
    ASSERT_TRUE(AdjustCropForZoom(src, dst, {0, 0, 4032, 3024}, 2000, 1500, tiny, 3000, 3000));
    EXPECT_EQ(dst.width, 0u);
    EXPECT_EQ(dst.height, 0u);
}

TEST(LensPairGeometry, CropTopMovesOnlyBeyondTwoRows) {
    float last = 0;
    EXPECT_EQ(SmoothCropTop(100, last, true), 100) << "nothing to hold yet";
    struct Step {
        int32_t top, expected;
    };
    for (const Step s : {Step{102, 100}, Step{98, 100}, Step{105, 103}, Step{90, 92}}) {
        EXPECT_EQ(SmoothCropTop(s.top, last, true), s.expected) << s.top;
        EXPECT_EQ(last, static_cast<float>(s.expected));
    }
    EXPECT_EQ(SmoothCropTop(50, last, false), 50);
    EXPECT_EQ(last, 50.0f);
}

TEST(LensPairGeometry, SensorCutToTheReferenceAspect) {
    struct Case {
        int32_t refW, refH, w, h, expectW, expectH;
    };
    for (const Case c : {Case{1920, 1080, 4032, 3024, 4032, 2268},  // 4:3 sensor, 16:9 output
                         Case{1440, 1080, 4032, 2268, 3024, 2268},  // 16:9 sensor, 4:3 output
                         Case{1440, 1080, 4032, 3024, 4032, 3024},
                         Case{1920, 0, 4032, 3024, 0, 3024}}) {  // no reference height
        int32_t w = -1, h = -1;
        AdjustToAspect(c.refW, c.refH, c.w, c.h, w, h);
        EXPECT_EQ(w, c.expectW) << c.refW << "x" << c.refH;
        EXPECT_EQ(h, c.expectH) << c.refW << "x" << c.refH;
    }
}

}  // namespace
