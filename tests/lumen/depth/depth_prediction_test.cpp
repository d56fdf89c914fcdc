// The prediction block's homographies, read back from their fixed-point registers, against rays
// traced through the world: a pixel of the first view meets the plane, the meeting point is
// imaged by the second view, and the prediction offset moves it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "camera/depth/config/prediction_config.h"

namespace {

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

// Camera to world: a turn about the vertical axis and one about the horizontal.
void SetPose(CamParams& cam, double yaw, double tilt, V3 centre) {
    const double cy = std::cos(yaw), sy = std::sin(yaw), ct = std::cos(tilt), st = std::sin(tilt);
    const double r[9] = {cy, sy * st, sy * ct, 0, ct, -st, -sy, cy * st, cy * ct};
    std::memcpy(cam.rotation, r, sizeof(r));
    cam.position[0] = centre.x;
    cam.position[1] = centre.y;
    cam.position[2] = centre.z;
}

V3 Column(const CamParams& c, int k) {
    return {c.rotation[k], c.rotation[3 + k], c.rotation[6 + k]};
}
V3 Centre(const CamParams& c) {
    return {c.position[0], c.position[1], c.position[2]};
}

// Pixel (u, v) of `from` through the plane n . X = d into `to`.
void Trace(const CamParams& from, const CamParams& to, V3 n, double d, double u, double v,
           double& x, double& y) {
    const double rx = (from.pixelPitch * u - from.principalX) / from.focalLength;
    const double ry = (from.pixelPitch * v - from.principalY) / from.focalLength;
    const V3 ray = rx * Column(from, 0) + ry * Column(from, 1) + Column(from, 2);
    const V3 hit = Centre(from) + ((d - Dot(n, Centre(from))) / Dot(n, ray)) * ray;
    const V3 rel = hit - Centre(to);
    const double cz = Dot(rel, Column(to, 2));
    x = (to.focalLength * Dot(rel, Column(to, 0)) / cz + to.principalX) / to.pixelPitch;
    y = (to.focalLength * Dot(rel, Column(to, 1)) / cz + to.principalY) / to.pixelPitch;
}

struct Camera {
    CamParams cam{};
    std::vector<double> radii{0, 1};  // no distortion
    Camera(double f, double pitch, uint32_t width, uint32_t height) {
        cam.focalLength = f;
        cam.pixelPitch = pitch;
        cam.principalX = pitch * width / 2 + 0.011;
        cam.principalY = pitch * height / 2 - 0.017;
        cam.sampleCount = 2;
        cam.undistortedRadii = cam.distortedRadii = radii.data();
        cam.workingWidth = cam.sensorWidth = width;
        cam.workingHeight = cam.sensorHeight = height;
    }
};

int64_t Signed(uint32_t word, unsigned low, unsigned width) {
    const uint64_t v = (uint64_t{word} >> low) & ((uint64_t{1} << width) - 1);
    return v & (uint64_t{1} << (width - 1)) ? static_cast<int64_t>(v) - (int64_t{1} << width)
                                            : static_cast<int64_t>(v);
}

// A homography as the block holds it.
Matrix3x3 ReadHomography(const DepthRegisterWords& r, uint32_t base) {
    const auto q = [&](unsigned k, unsigned width, int fraction) {
        return std::ldexp(static_cast<double>(Signed(r.Read(base + 4 * k), 0, width)), -fraction);
    };
    Matrix3x3 h;
    h[0][0] = q(0, 31, 19), h[0][1] = q(1, 31, 19), h[0][2] = q(2, 22, 8);
    h[1][0] = q(3, 31, 19), h[1][1] = q(4, 31, 19), h[1][2] = q(5, 22, 8);
    h[2][0] = q(6, 32, 35), h[2][1] = q(7, 32, 35), h[2][2] = q(8, 24, 22);
    return h;
}

void Apply(const Matrix3x3& h, double u, double v, double& x, double& y) {
    const double w = h[2][0] * u + h[2][1] * v + h[2][2];
    x = (h[0][0] * u + h[0][1] * v + h[0][2]) / w;
    y = (h[1][0] * u + h[1][1] * v + h[1][2]) / w;
}

constexpr V3 kFrontal{0, 0, 1};
const double kPixels[][2] = {{0, 0}, {319, 239}, {639, 7}, {11, 470}, {520, 300}, {639, 479}};

PCEDepthConfig Config() {
    PCEDepthConfig c{};
    c.rangeXMin = -200;
    c.rangeXMax = 200;
    c.rangeYMin = -30;
    c.rangeYMax = 30;
    c.depthNear = 250;
    c.depthFar = 1800;
    c.predOffsetX = -6;
    c.predOffsetY = 3;
    c.epipolarPrediction = 1;
    c.predictionFlag = 1;
    return c;
}

// Infrared camera (0), projector (1) and the two reference-plane cameras of structured light.
struct Rig {
    Camera ir{1.6, 0.0014, 640, 480};
    Camera projector{1.9, 0.0016, 700, 520};
    Camera second{1.6, 0.0014, 640, 480};
    Camera third{1.9, 0.0016, 700, 520};
    Matrix1x3 plane{{{0.02, -0.01, 1}}};
    double planeDistance = 600;
    Rig() {
        SetPose(ir.cam, 0, 0, {0, 0, 0});
        SetPose(projector.cam, -0.012, 0.004, {25, 0.4, -0.2});
        SetPose(second.cam, 0.006, -0.003, {25, 0.4, -0.2});
        SetPose(third.cam, 0.01, 0.002, {0.5, -0.3, 0.1});
    }
    PredictionInputs Inputs(const PCEDepthConfig& c, bool stereo) const {
        PredictionInputs in{
            &c, stereo, {&ir.cam, &projector.cam, &second.cam, &third.cam}, planeDistance, plane};
        return in;
    }
};

TEST(DepthPrediction, StereoHomographiesMapPixelsAcrossTheNearAndFarPlanes) {
    const Rig rig;
    const PCEDepthConfig config = Config();
    DepthRegisterWords regs;
    const PredictionOffset o = ProducePredictionConfig(regs, rig.Inputs(config, true));
    EXPECT_EQ(o.x, -212);  // 4 * floor((-200 - 10) / 4)
    EXPECT_EQ(o.y, 3);
    // The infrared camera lies left of the projector: H1 is the near plane.
    const Matrix3x3 h1 = ReadHomography(regs, 0xA078);
    const Matrix3x3 h2 = ReadHomography(regs, 0xA09C);
    EXPECT_EQ(regs.Read(0xA078 + 32) & 0xFFFFFF, 0x400000u);
    for (const auto& p : kPixels) {
        for (const auto& [h, depth] : {std::pair{h1, config.depthNear}, {h2, config.depthFar}}) {
            double ox, oy, x, y;
            Trace(rig.ir.cam, rig.projector.cam, kFrontal, depth, p[0], p[1], ox, oy);
            Apply(h, p[0], p[1], x, y);
            EXPECT_NEAR(x, ox - o.x, 0.05) << p[0] << "," << p[1] << " at " << depth;
            EXPECT_NEAR(y, oy - o.y, 0.05) << p[0] << "," << p[1] << " at " << depth;
        }
    }
}

TEST(DepthPrediction, StructuredLightHomographiesGoThroughTheReferencePlane) {
    const Rig rig;
    const PCEDepthConfig config = Config();
    DepthRegisterWords regs;
    const PredictionOffset o = ProducePredictionConfig(regs, rig.Inputs(config, false));
    EXPECT_EQ(o.x, config.predOffsetX);
    EXPECT_EQ(o.y, config.predOffsetY);
    const Matrix3x3 h1 = ReadHomography(regs, 0xA078);
    const Matrix3x3 h2 = ReadHomography(regs, 0xA09C);
    const V3 n{rig.plane[0][0], rig.plane[0][1], rig.plane[0][2]};
    for (const auto& p : kPixels) {
        for (const auto& [h, depth] : {std::pair{h1, config.depthNear}, {h2, config.depthFar}}) {
            // Into the second camera at the plane's depth, then that pixel of the third camera
            // through the reference plane into the projector.
            double sx, sy, ox, oy, x, y;
            Trace(rig.ir.cam, rig.second.cam, kFrontal, depth, p[0], p[1], sx, sy);
            Trace(rig.third.cam, rig.projector.cam, n, rig.planeDistance, sx, sy, ox, oy);
            Apply(h, p[0], p[1], x, y);
            EXPECT_NEAR(x, ox - o.x, 0.05) << p[0] << "," << p[1] << " at " << depth;
            EXPECT_NEAR(y, oy - o.y, 0.05) << p[0] << "," << p[1] << " at " << depth;
        }
    }
}

TEST(DepthPrediction, SearchRangeFieldsAreRelativeToTheOffset) {
    const Rig rig;
    PCEDepthConfig config = Config();
    config.epipolarPrediction = 0;
    DepthRegisterWords regs;
    regs.Write(0xA078, 0x1234);
    regs.Write(0x911C, 0xFFFFFFFF);
    ProducePredictionConfig(regs, rig.Inputs(config, false));
    EXPECT_EQ(regs.Read(0xA078), 0x1234u);  // the block keeps the template
    EXPECT_EQ(regs.Read(0x911C) >> 27 & 3, 0u);
    EXPECT_EQ(Signed(regs.Read(0x90D0), 0, 9), -200 + 6);
    EXPECT_EQ(Signed(regs.Read(0x90D0), 16, 9), 200 + 6);
    EXPECT_EQ(regs.Read(0x90D4), regs.Read(0x90D0));
    EXPECT_EQ(Signed(regs.Read(0x90D8), 0, 8), -30 - 3);
    EXPECT_EQ(Signed(regs.Read(0x90D8), 16, 8), 30 - 3);
    EXPECT_EQ(regs.Read(0x900C) & 0x7FF, 32u);  // 4 * ceil(30 / 4)
    EXPECT_EQ(Signed(regs.Read(0x90CC), 0, 12), -6);
    EXPECT_EQ(Signed(regs.Read(0x90CC), 16, 11), 3);
}

TEST(DepthPrediction, ADeepStereoRangeMovesTheVerticalOrigin) {
    const Rig rig;
    for (const auto& [top, expected] : {std::pair{127.0, 3}, {128.0, -30}}) {
        PCEDepthConfig config = Config();
        config.rangeYMax = top;
        config.rangeXMin = -212.4;
        DepthRegisterWords regs;
        const PredictionOffset o = ProducePredictionConfig(regs, rig.Inputs(config, true));
        EXPECT_EQ(o.y, expected);
        EXPECT_EQ(o.x, -224);  // 4 * floor((-213 - 10) / 4)
    }
}

}  // namespace
