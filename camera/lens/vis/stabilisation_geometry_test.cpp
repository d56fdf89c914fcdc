// The stabilisation geometry against closed forms: rotations about one axis, the step cap, time
// look-ups around the tolerance, homographies that undo each other, the fit into the valid rect,
// the filter's bandwidth limits and the panning detector.

#include "camera/lens/vis/stabilisation_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "kfx/testing/FrameworkTest.h"

namespace {

constexpr double kPi = std::numbers::pi;

_sQuaternion AboutZ(double radians) {
    return {std::cos(radians / 2), 0, 0, std::sin(radians / 2)};
}
double Angle(const _sQuaternion& q) {
    return 2 * std::acos(std::min(1.0, std::fabs(q.w)));
}

TEST(StabilisationGeometry, ProductsAndInterpolationFollowTheAngle) {
    const _sQuaternion a = AboutZ(0.3), b = AboutZ(0.5);
    EXPECT_NEAR(GVSMultiplyQuaternions(a, b).z, std::sin(0.4), 1e-12);
    // conj(a) (x) b takes a to b: 0.2 rad about z.
    EXPECT_NEAR(GVSMultiplyByInverseOfQuaternion(b, a).z, std::sin(0.1), 1e-12);

    const _sQuaternion same = GVSInterpolateQuaternionsByAngle(a, a, 0.7f, 0);
    EXPECT_NEAR(same.w, a.w, 1e-12);
    EXPECT_NEAR(same.z, a.z, 1e-12);
    const _sQuaternion half =
        GVSInterpolateQuaternionsByAngle(kIdentityQuaternion, AboutZ(kPi / 2), 0.5f, 0);
    EXPECT_NEAR(Angle(half), kPi / 4, 1e-7);
    // With c = cos(10 deg) a 90 deg step is held to 10 deg.
    const _sQuaternion capped = GVSInterpolateQuaternionsByAngle(
        kIdentityQuaternion, AboutZ(kPi / 2), 1.0f, std::cos(10 * kPi / 180));
    EXPECT_NEAR(Angle(capped), 10 * kPi / 180, 1e-6);

    const sEulerAngles e = QuaternionToEulerAngle({std::cos(0.1), std::sin(0.1), 0, 0});
    EXPECT_NEAR(e.bank, 0.2, 1e-12);
    EXPECT_NEAR(e.attitude, 0, 1e-12);
    EXPECT_NEAR(QuaternionToEulerAngle(AboutZ(kPi / 2)).attitude, kPi / 2, 1e-12);  // the pole
}

TEST(StabilisationGeometry, MatricesAreRotations) {
    float m[9];
    GVSRotationMatrixFromQuaternion(m, AboutZ(kPi / 2));
    const float expected[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 9; i++)
        EXPECT_NEAR(m[i], expected[i], 1e-6) << i;
    double r[9];
    _RotationMatrixFromAngles(r, 0, 0, 90);
    for (int i = 0; i < 9; i++)
        EXPECT_NEAR(r[i], expected[i], 1e-6) << i;
    // The axis carried by a quarter turn about z: x becomes -y.
    const _sQuaternion aligned = _GVSAlignQuaternion({std::cos(0.1), std::sin(0.1), 0, 0}, r);
    EXPECT_NEAR(aligned.y, -std::sin(0.1), 1e-6);
    EXPECT_NEAR(aligned.x, 0, 1e-6);
}

TEST(StabilisationGeometry, OrientationByTimeStampInterpolatesOnlyWithinTheTolerance) {
    auto c = std::make_unique<_sMotionDataContext>();
    std::memset(c.get(), 0, sizeof *c);
    for (auto& q : c->quaternions)
        q = kIdentityQuaternion;
    c->timestamps[0] = 10.000;
    c->quaternions[0] = AboutZ(0.0);
    c->timestamps[1] = 10.010;
    c->quaternions[1] = AboutZ(0.1);
    c->timestamps[2] = 10.030;  // a sample lost before it
    c->quaternions[2] = AboutZ(0.3);
    EXPECT_NEAR(Angle(GVSComputeQuaternionForTimeStamp(c.get(), 10.005)), 0.05, 1e-6);
    EXPECT_EQ(c->valid, 1);
    // 10.018: the later sample lies 12 ms away, so the nearest one (10.010) stands.
    EXPECT_NEAR(Angle(GVSComputeQuaternionForTimeStamp(c.get(), 10.018)), 0.1, 1e-9);
    const _sQuaternion none = GVSComputeQuaternionForTimeStamp(c.get(), 20.0);
    EXPECT_EQ(c->valid, 0);
    EXPECT_EQ(none.w, 1.0);

    auto h = std::make_unique<_sHallDataContext>();
    std::memset(h.get(), 0, sizeof *h);
    h->timestamps[0] = 5.000;
    h->x[0] = 1;
    h->timestamps[1] = 5.002;
    h->x[1] = 3;
    float x = 0, y = 0;
    GVSComputeLensMovementForTimeStamp(*h, 5.001, &x, &y);
    EXPECT_NEAR(x, 2, 1e-4);
}

TEST(StabilisationGeometry, HomographiesOfInverseRotationsUndoEachOther) {
    const _sCameraCharacterizationData camera{1919.5,  1079.5, 2742.1f, 0.9846f, 2750.2f,
                                              0.7917f, 48,     1.0f,    0};
    sGvsPictureOptics picture{0, 100, 1, false, 0, false};
    const _sQuaternion q{std::cos(0.01), 0.3 * std::sin(0.01), 0.9 * std::sin(0.01),
                         std::sqrt(0.1) * std::sin(0.01)};
    float a[9], b[9], ab[9];
    GVSComputeTransformFromCameraMotion(q, camera, picture, nullptr, a);
    GVSComputeTransformFromCameraMotion({q.w, -q.x, -q.y, -q.z}, camera, picture, nullptr, b);
    GVSMatrix3x3Multiply(a, b, ab);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; i++)
        EXPECT_NEAR(ab[i] / ab[8], identity[i], i % 3 == 2 && i < 6 ? 0.05 : 1e-4) << i;
    // The upper segment's focal length above the breakpoint.
    EXPECT_NEAR(GVSFocalLength(camera, picture), 2750.2 + 0.7917 * 100, 1e-3);
    // A zoom keeps the principal point where it is.
    picture.zoom = 1.25f;
    float z[9];
    GVSComputeTransformFromCameraMotion(kIdentityQuaternion, camera, picture, nullptr, z);
    EXPECT_NEAR(z[0] * camera.cx + z[1] * camera.cy + z[2], camera.cx, 1e-2);
    EXPECT_NEAR(z[0], 0.8f, 1e-6);
}

TEST(StabilisationGeometry, TheBestTransformStaysInsideTheValidRect) {
    const _sGvsRect valid{0, 0, 1920, 1080};
    float H[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float weight = 0;
    ASSERT_EQ(GVSFindBestPerspectiveTransform(H, 1920, 1080, 96, 54, valid, true, 1, &weight), 0);
    EXPECT_EQ(weight, 1.0f);
    EXPECT_EQ(H[2], 0.0f);
    // A shift of 200 pixels with 96-pixel margins: blended until the corner meets the edge.
    float shifted[9] = {1, 0, 200, 0, 1, 0, 0, 0, 1};
    ASSERT_EQ(GVSFindBestPerspectiveTransform(shifted, 1920, 1080, 96, 54, valid, true, 1, &weight),
              0);
    EXPECT_NEAR(weight, (1920 - 1 - 0.5 - (1920 - 1 - 96)) / 200.0, 1e-4);
    EXPECT_NEAR(shifted[2] + 1920 - 1 - 96, 1920 - 1.5, 1e-2);
    // A margin corner that even the plain zoom leaves outside has no weight.
    float any[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(GVSFindBestPerspectiveTransform(any, 1920, 1080, 0, 0, {500, 0, 100, 1080}, true, 1,
                                              nullptr),
              -1);
}

class Bandwidth : public kfx::testing::FrameworkTest {};

TEST_F(Bandwidth, StaysWithinItsLimitsAndFollowsTheMotion) {
    ABWC_WorkerStruct w{};
    ASSERT_EQ(initAdaptiveBandwidthControllerWorkers(&w, nullptr), 0);
    _sQuaternion filtered = kIdentityQuaternion, correction{};
    for (int i = 0; i < 200; i++) {
        // A fast turn, then stillness.
        const _sQuaternion actual = AboutZ(i < 100 ? 0.02 * i : 2.0);
        perAxisAdaptiveBandwidthController(actual, &filtered, 1.0 / 30, &w, &correction);
        for (const ABWC_Worker* r : {w.attitude, w.bank, w.heading}) {
            EXPECT_GE(r->bandwidth, 0.6f);
            EXPECT_LE(r->bandwidth, 15.0f);
        }
    }
    EXPECT_LT(Angle(correction), 0.05);  // the filter caught up once the motion stopped
    cleanAdaptiveBandwidthControllerWorkers(&w);
    EXPECT_EQ(w.attitude, nullptr);
}

TEST(StabilisationGeometry, PanningNeedsTenFramesOneWay) {
    _sPanningRingBuffer ring{};
    const _sQuaternion step{std::cos(0.001), 0, std::sin(0.001), 0};
    bool panning = false;
    for (int i = 0; i < 10; i++) {
        panning = GVSDetectPanningSimple(&ring, kIdentityQuaternion, step, 2800, 0.75f);
        EXPECT_EQ(panning, i == 9) << i;
        ring.writeIndex++;
    }
    // One frame back the other way breaks the run.
    EXPECT_FALSE(GVSDetectPanningSimple(&ring, step, kIdentityQuaternion, 2800, 0.75f));
}

}  // namespace
