// The camera geometry against an oracle that traces rays in the world frame: a pixel is a ray from
// the camera centre, it meets the plane, and the meeting point is imaged by the other camera.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "camera/depth/config/camera_geometry.h"

namespace {

// World coordinates and lengths are in one unit, the millimetres of the camera positions, so the
// oracle needs no conversion beyond the pixel pitch.
struct V3 {
    double x, y, z;
};
V3 operator+(V3 a, V3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V3 operator-(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 operator*(double s, V3 a) {
    return {s * a.x, s * a.y, s * a.z};
}
double Dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Camera-to-world rotation from yaw, pitch and roll (radians).
void SetPose(CamParams& cam, double yaw, double pitch, double roll, V3 centre) {
    const double cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
    const double cr = std::cos(roll), sr = std::sin(roll);
    // Yaw about z, times pitch about y, times roll about x, stored row by row. Zero angles give
    // the identity, and the columns are the camera's axes seen from the world.
    const double r[9] = {cy * cp,
                         cy * sp * sr - sy * cr,
                         cy * sp * cr + sy * sr,
                         sy * cp,
                         sy * sp * sr + cy * cr,
                         sy * sp * cr - cy * sr,
                         -sp,
                         cp * sr,
                         cp * cr};
    for (int i = 0; i < 9; i++)
        cam.rotation[i] = r[i];
    cam.position[0] = centre.x;
    cam.position[1] = centre.y;
    cam.position[2] = centre.z;
}

// The matrix is stored by rows, so a column takes every third element. As the matrix is
// orthonormal, a dot product with a column applies the inverse rotation; Image relies on that to
// go from world to camera.
V3 Column(const CamParams& cam, int c) {
    return {cam.rotation[c], cam.rotation[3 + c], cam.rotation[6 + c]};
}
V3 Centre(const CamParams& cam) {
    return {cam.position[0], cam.position[1], cam.position[2]};
}

// World direction of the ray through pixel (u, v) of an undistorted camera.
V3 Ray(const CamParams& cam, double u, double v) {
    // Pitch times pixel gives a position on the sensor in the unit of the principal point.
    // Dividing by the focal length leaves a ray whose component along the optical axis is 1, so
    // the ray's parameter is the depth in front of the camera and not the distance travelled.
    const double x = (cam.pixelPitch * u - cam.principalX) / cam.focalLength;
    const double y = (cam.pixelPitch * v - cam.principalY) / cam.focalLength;
    return x * Column(cam, 0) + y * Column(cam, 1) + Column(cam, 2);
}

// The inverse of Ray up to depth: the point is taken into the camera frame, divided by its depth
// cz and turned back into pixels. The point must not lie at cz = 0.
void Image(const CamParams& cam, V3 world, double& u, double& v) {
    const V3 rel = world - Centre(cam);
    const double cx = Dot(rel, Column(cam, 0)), cy = Dot(rel, Column(cam, 1)),
                 cz = Dot(rel, Column(cam, 2));
    u = (cam.focalLength * cx / cz + cam.principalX) / cam.pixelPitch;
    v = (cam.focalLength * cy / cz + cam.principalY) / cam.pixelPitch;
}

// Solves normal . (C + t * ray) = d for t, with C the camera centre. Neither the ray nor the
// normal has to have unit length, as both sides scale alike, but a ray parallel to the plane
// divides by zero.
V3 OnPlane(const CamParams& cam, double u, double v, V3 normal, double d) {
    const V3 ray = Ray(cam, u, v);
    return Centre(cam) + ((d - Dot(normal, Centre(cam))) / Dot(normal, ray)) * ray;
}

// A camera without distortion: equal radius tables.
struct Camera {
    // The record points into this object's own vector, so a copied Camera would still refer to the
    // radii of the one it was copied from. Pair therefore builds its two in place.
    CamParams cam{};
    std::vector<double> radii;
    Camera(double f, double pitch, uint32_t width, uint32_t height) : radii{0, 1, 2, 3, 4} {
        cam.focalLength = f;
        cam.pixelPitch = pitch;
        // The principal point is a sensor position, not a pixel, and sits off centre: 640 pixels
        // at 0.0014 give 0.448 + 0.013 = 0.461.
        cam.principalX = pitch * width / 2 + 0.013;
        cam.principalY = pitch * height / 2 - 0.021;
        cam.sampleCount = static_cast<uint32_t>(radii.size());
        cam.undistortedRadii = radii.data();
        cam.distortedRadii = radii.data();
        cam.workingWidth = width;
        cam.workingHeight = height;
    }
};

// Wide and tele a few centimetres apart (millimetres), both slightly turned.
struct Pair {
    // Focal length, pitch and image size all differ between the two, so a formula that takes one
    // of them from the wrong camera does not cancel out.
    Camera a{2.9, 0.0014, 640, 480};
    Camera b{6.1, 0.0011, 800, 600};
    Pair() {
        SetPose(a.cam, 0.01, -0.02, 0.005, {0, 0, 0});
        SetPose(b.cam, -0.03, 0.015, -0.01, {12.5, -3.0, 1.5});
    }
};

// Dividing by w makes the result independent of the overall scale of H.
void ApplyH(const Matrix3x3& H, double u, double v, double& x, double& y) {
    const double w = H[2][0] * u + H[2][1] * v + H[2][2];
    x = (H[0][0] * u + H[0][1] * v + H[0][2]) / w;
    y = (H[1][0] * u + H[1][1] * v + H[1][2]) / w;
}

// A corner, the middle, two places near the edges and one in between on the 640 by 480 view. They
// also lie inside the 800 by 600 view, which the self-mapping check uses.
const double kPixels[][2] = {{0, 0}, {320, 240}, {639, 5}, {17, 470}, {500, 300}};

TEST(DepthGeometry, PixelsThroughAPlaneLandWhereTheRayOracleImagesThem) {
    const Pair pair;
    Matrix1x3 n;
    const V3 normal = {0.1, -0.2, 0.97};
    // The normal is brought to unit length (its own is about 0.9954) so that d is the plane's
    // distance from the world origin.
    const double length = std::sqrt(Dot(normal, normal));
    n[0][0] = normal.x / length;
    n[0][1] = normal.y / length;
    n[0][2] = normal.z / length;
    const V3 unit = {n[0][0], n[0][1], n[0][2]};
    for (double d : {300.0, 1500.0}) {
        Matrix3x3 H;
        // H is read only after a return of 0; the assertion ends the test otherwise.
        ASSERT_EQ(RegsUpdate_calcHomographyCoefficients(pair.a.cam, pair.b.cam, n, d, H), 0);
        EXPECT_DOUBLE_EQ(H[2][2], 1.0);
        for (const auto& px : kPixels) {
            double ox, oy;
            Image(pair.b.cam, OnPlane(pair.a.cam, px[0], px[1], unit, d), ox, oy);
            double hx, hy, mx, my;
            ApplyH(H, px[0], px[1], hx, hy);
            // The direct mapping is compared with the oracle separately from the matrix, so an
            // error common to both still shows.
            RegsUpdate_ApplyHomographyBetweenCams(d, n, pair.a.cam, pair.b.cam, px[0], px[1], mx,
                                                  my);
            EXPECT_NEAR(hx, ox, 1e-6) << d << " " << px[0] << "," << px[1];
            EXPECT_NEAR(hy, oy, 1e-6);
            EXPECT_NEAR(mx, ox, 1e-6);
            EXPECT_NEAR(my, oy, 1e-6);
        }
    }
}

TEST(DepthGeometry, DepthFormIsThePlaneZOfTheWorldAndACameraMapsOntoItself) {
    const Pair pair;
    Matrix3x3 H;
    // This overload takes no normal. Camera a is turned by SetPose, so the plane z = 800 of the
    // world is not one of constant depth along the camera's own axis, and confusing the two would
    // move the result.
    RegsUpdate_calcHomographyCoefficients(pair.a.cam, pair.b.cam, 800.0, H);
    Matrix1x3 z;
    z[0][2] = 1;
    for (const auto& px : kPixels) {
        double ox, oy, hx, hy, sx, sy;
        Image(pair.b.cam, OnPlane(pair.a.cam, px[0], px[1], {0, 0, 1}, 800.0), ox, oy);
        ApplyH(H, px[0], px[1], hx, hy);
        EXPECT_NEAR(hx, ox, 1e-6);
        EXPECT_NEAR(hy, oy, 1e-6);
        // With one camera on both sides the meeting point is imaged back along its own ray, so the
        // plane's distance of 450 and its normal cancel.
        RegsUpdate_ApplyHomographyBetweenCams(450.0, z, pair.b.cam, pair.b.cam, px[0], px[1], sx,
                                              sy);
        EXPECT_NEAR(sx, px[0], 1e-9);
        EXPECT_NEAR(sy, px[1], 1e-9);
    }
}

TEST(DepthGeometry, CorrespondingPixelsSatisfyTheEpipolarConstraint) {
    const Pair pair;
    Matrix3x3 F;
    // F is used as xb' * F * xa = 0: its rows go with the pixel of the second camera and its
    // columns with that of the first. It depends on the cameras alone, so one F has to hold at
    // both plane distances.
    RegsUpdate_CalcFundamentalMatrix(pair.a.cam, pair.b.cam, F);
    for (double d : {250.0, 4000.0})
        for (const auto& px : kPixels) {
            double bx, by;
            Image(pair.b.cam, OnPlane(pair.a.cam, px[0], px[1], {0, 0.3, 0.95}, d), bx, by);
            const double xa[3] = {px[0], px[1], 1}, xb[3] = {bx, by, 1};
            double residual = 0, scale = 0;
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < 3; j++) {
                    residual += xb[i] * F[i][j] * xa[j];
                    // F is fixed only up to a factor and its terms differ widely in size, so the
                    // residual is judged against the sum of the absolute terms instead of a fixed
                    // limit.
                    scale += std::fabs(xb[i] * F[i][j] * xa[j]);
                }
            EXPECT_LT(std::fabs(residual), 1e-9 * scale);
        }
    // A pixel off the epipolar line does not satisfy it.
    const double xa[3] = {320, 240, 1}, xb[3] = {400, 500, 1};
    double residual = 0;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            residual += xb[i] * F[i][j] * xa[j];
    // This limit is absolute, so unlike the relative one above it depends on the scale in which F
    // is returned.
    EXPECT_GT(std::fabs(residual), 1e-3);
}

TEST(DepthGeometry, ProjectionAppliesTheRadialDistortionOfTheRecord) {
    // A barrel lens: the real radius is r - 0.02 r^2 (millimetres) on a 101-sample grid, so the
    // lookup bisects.
    Camera cam(3.0, 0.001, 2000, 1500);
    // The grid reaches an ideal radius of 3, where the real one is 3 - 0.18 = 2.82. The real radii
    // rise throughout, which the reverse lookup at the end needs.
    std::vector<double> ideal(101), real(101);
    for (int i = 0; i <= 100; i++) {
        ideal[i] = i * 0.03;
        real[i] = ideal[i] - 0.02 * ideal[i] * ideal[i];
    }
    // The count and both pointers change together, since a count of 101 over the five default
    // radii would read past their end.
    cam.cam.sampleCount = 101;
    cam.cam.undistortedRadii = ideal.data();
    cam.cam.distortedRadii = real.data();
    SetPose(cam.cam, 0.2, 0.1, 0, {5, 6, -7});
    // Ideal image positions relative to the principal point. The first has radius 0, where a ratio
    // of radii is undefined; the third has radius 1.5, which falls on grid sample 50.
    const double pts[][2] = {{0.0, 0.0}, {0.4, -0.3}, {1.2, 0.9}, {-0.03, 0.06}};
    MatrixNxPtsD world(3, 4);
    for (int i = 0; i < 4; i++) {
        // An offset divided by the focal length of 3 is a slope, so each point lies 100 in front
        // of the camera and images at exactly the chosen ideal position.
        const V3 p =
            Centre(cam.cam) + 100.0 * (Column(cam.cam, 2) + (pts[i][0] / 3.0) * Column(cam.cam, 0) +
                                       (pts[i][1] / 3.0) * Column(cam.cam, 1));
        world(0, i) = p.x;
        world(1, i) = p.y;
        world(2, i) = p.z;
    }
    MatrixNxPtsD u, v;
    RegsUpdate_projectToCam(cam.cam, world, u, v);
    for (int i = 0; i < 4; i++) {
        const double r = std::hypot(pts[i][0], pts[i][1]);
        // On a 0.03 grid the chord of the parabola is off by at most 0.02 * 0.015^2.
        const double k = r == 0 ? 1 : (r - 0.02 * r * r) / r;
        // The chord error of 0.0000045 is 0.0045 pixels at a pitch of 0.001, within the tolerance
        // of 0.01. For the third point k = 1.455 / 1.5 = 0.97, which moves 1.2 to 1.164.
        EXPECT_NEAR(u(0, i), (cam.cam.principalX + pts[i][0] * k) / 0.001, 0.01);
        EXPECT_NEAR(v(0, i), (cam.cam.principalY + pts[i][1] * k) / 0.001, 0.01);
    }
    // Removing the distortion of a projected point gives the ideal point back.
    MatrixNxPtsD physical(2, 1), back;
    physical(0, 0) = u(0, 2) * 0.001 - cam.cam.principalX;
    physical(1, 0) = v(0, 2) * 0.001 - cam.cam.principalY;
    // The tables are passed in reverse, real radius in and ideal radius out. Real radius 1.455 is
    // sample 50 and returns 1.5, so interpolation adds no error and the tolerance can be tight.
    RegsUpdate_radialLutMap(physical, real.data(), ideal.data(), 101, back, false, true, false, 0);
    EXPECT_NEAR(back(0, 0), 1.2, 1e-9);
    EXPECT_NEAR(back(1, 0), 0.9, 1e-9);
}

TEST(DepthGeometry, LookupExtrapolatesAlongTheEndSegmentsAndBisectsLongTables) {
    struct Case {
        std::vector<double> x, y;
        double q, expected;
    };
    std::vector<double> longX(150), longY(150);
    for (int i = 0; i < 150; i++) {
        // The spacing grows from 0.01 to 2.97, so a segment cannot be found by dividing by a
        // constant step.
        longX[i] = i * i * 0.01;
        longY[i] = 3 * longX[i] + (i % 2);  // kinks at every sample
    }
    // The short table has slope 2 up to x = 1 and 0.5 after it: -1 gives 0 - 2 = -2, and 5 gives 3
    // + 0.5 * 2 = 4.
    const Case cases[] = {
        {{0, 1, 3}, {0, 2, 3}, -1.0, -2.0},  // below the first along the first segment
        {{0, 1, 3}, {0, 2, 3}, 5.0, 4.0},    // beyond the last along the last
        {{0, 1, 3}, {0, 2, 3}, 2.0, 2.5},
        {{0, 1, 3}, {0, 2, 3}, 3.0, 3.0},
        {longX, longY, longX[77], longY[77]},  // exact hit
        {longX, longY, (longX[40] + longX[41]) / 2, (longY[40] + longY[41]) / 2},
        {longX, longY, longX[149] + 3.0,
         longY[149] + 3.0 * (longY[149] - longY[148]) / (longX[149] - longX[148])},
    };
    for (const Case& c : cases) {
        MatrixNxPtsD x(const_cast<double*>(c.x.data()), 1, static_cast<uint32_t>(c.x.size()));
        MatrixNxPtsD y(const_cast<double*>(c.y.data()), 1, static_cast<uint32_t>(c.y.size()));
        // One output starts empty and the other as 3 by 3, so both lookups have to set the
        // output's size themselves. The size is asserted before an element is read.
        MatrixNxPtsD q(1, 1), table, ascending(3, 3);
        q(0, 0) = c.q;
        RegsUpdate_interpTable(x, y, q, table);
        RegsUpdate_interpAscending(x, y, q, ascending);
        ASSERT_EQ(table.points(), 1u);
        ASSERT_EQ(ascending.rows(), 1u);
        EXPECT_NEAR(table(0, 0), c.expected, 1e-12) << c.q;
        EXPECT_NEAR(ascending(0, 0), c.expected, 1e-12) << c.q;
    }
    // Ascending queries resumed from the previous segment agree with fresh searches.
    MatrixNxPtsD x(longX.data(), 1, 150), y(longY.data(), 1, 150), q(1, 40), fresh, resumed;
    // The queries run from -1, below the table, to 221.3, inside its last segment. The step of 5.7
    // is wider than the widest gap, so the resumed search has to move on for each new query.
    for (int i = 0; i < 40; i++)
        q(0, i) = i * 5.7 - 1;
    RegsUpdate_interpTable(x, y, q, fresh);
    RegsUpdate_interpAscending(x, y, q, resumed);
    for (int i = 0; i < 40; i++)
        EXPECT_DOUBLE_EQ(fresh(0, i), resumed(0, i));
}

TEST(DepthGeometry, MatrixProductScalesByOneByOneOperands) {
    MatrixNxPtsD s(1, 1), a(2, 3), b(3, 1);
    s(0, 0) = 2;
    for (int i = 0; i < 6; i++)
        a.data()[i] = i + 1;  // [1 2 3; 4 5 6]
    b(0, 0) = 1, b(1, 0) = 0, b(2, 0) = -1;
    // As ordinary products, 1x1 by 2x3 and 2x3 by 1x1 do not fit, so the single element acts as a
    // factor on either side. The third product is an ordinary one: 1 - 3 = -2 and 4 - 6 = -2.
    const MatrixNxPtsD left = RegsUpdate_matMul(s, a), right = RegsUpdate_matMul(a, s),
                       ab = RegsUpdate_matMul(a, b);
    EXPECT_EQ(left.rows(), 2u);
    EXPECT_EQ(right(1, 2), 12);
    EXPECT_EQ(left(0, 1), 4);
    ASSERT_EQ(ab.rows(), 2u);
    ASSERT_EQ(ab.points(), 1u);
    EXPECT_EQ(ab(0, 0), -2);
    EXPECT_EQ(ab(1, 0), -2);
}

// The distortion-correction block's arguments.
MatrixNxPtsD DscTable(uint32_t n, const double* undistorted, const double* distorted, double pitch,
                      double* scale) {
    // Only the lens tables, their count and the pitch vary between the tests. 316 is the number of
    // entries returned and 0.7 the bound later checked on them; an entry is the radius ratio minus
    // 1.
    return RegsUpdate_buildLUTForDUC1100(n, undistorted, distorted, 316, 12, pitch, 0, -1.0, 0.7, 0,
                                         0, 10, true, scale, 4, 2, 1040384);
}

TEST(DepthGeometry, CorrectionTableOfALensWithoutDistortionIsOnePlusTheOffset) {
    const double unit[] = {0, 1};
    const double equal[] = {0, 0.5, 1.5, 2.0};
    // No samples, the two-sample unit table and unevenly spaced equal tables must give the same
    // result. The scale stays at 1024, although the rule of the next test would give 266 for an
    // outer radius of 2.
    for (uint32_t n : {0u, 2u, 4u}) {
        double scale = 0;
        const MatrixNxPtsD t =
            DscTable(n, n == 2 ? unit : equal, n == 2 ? unit : equal, 0.001, &scale);
        ASSERT_EQ(t.points(), 316u);
        EXPECT_EQ(scale, 1024.0);
        for (uint32_t i = 0; i < 316; i++)
            EXPECT_EQ(t(0, i), 0.0);
    }
}

TEST(DepthGeometry, CorrectionTableHoldsTheRadiusRatioOnTheSquaredRadiusGrid) {
    // The real image is 1.1 times the ideal one: removing distortion scales every radius by 1/1.1.
    std::vector<double> ideal(64), real(64);
    for (int i = 0; i < 64; i++) {
        ideal[i] = i * 0.05;
        real[i] = 1.1 * ideal[i];
    }
    const double pitch = 0.0014;
    double scale = 0;
    const MatrixNxPtsD t = DscTable(64, ideal.data(), real.data(), pitch, &scale);
    ASSERT_EQ(t.points(), 316u);
    // The grid is scaled by the largest real radius. 3.465 / 0.0014 is 2475 pixels, and 1040384 /
    // 2475^2 * 1024 = 173.9 is floored to 173.
    const double rMax = real[63];
    EXPECT_EQ(scale, std::floor(1040384.0 / std::pow(rMax / pitch, 2) * 1024));
    // s turns a squared radius in pixels into the grid coordinate w. From sample 64 to sample 315
    // there are 251 steps of 4096, which puts the last one at 16384 + 1028096 = 1044480.
    const double s = scale / 1024;
    // Sample 0 is the centre (ratio 1); sample 64 is the first coarse one, at w = 2^14.
    EXPECT_DOUBLE_EQ(t(0, 0), 0.0);
    EXPECT_NEAR(t(0, 1), 1 / 1.1 - 1, 1e-12);
    EXPECT_NEAR(t(0, 64), 1 / 1.1 - 1, 1e-12);
    // Past rMax the radius is clipped before the ratio is taken, so the outer entries keep the
    // ratio of the table's edge instead of falling off.
    const double r315 = std::sqrt(1044480.0 / s) * pitch;
    // Flooring the scale stretches the grid to about 3.481, just past 3.465. Without that margin
    // the last entry would not exercise the clipping.
    ASSERT_GT(r315, rMax);
    EXPECT_NEAR(t(0, 315), 1 / 1.1 - 1, 1e-12);
    for (uint32_t i = 0; i < 316; i++) {
        EXPECT_GE(t(0, i), -0.7);
        EXPECT_LE(t(0, i), 0.7);
    }
}

}  // namespace
