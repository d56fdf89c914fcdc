#pragma once

// The rig of the prediction block's checks: an infrared camera, the projector and the two
// reference-plane cameras of structured light, distortion-free, in poses a few milliradians
// apart, and the depth configuration they run with. Built the same on the build machine and in
// the depth self-test image.

#include <cmath>
#include <cstring>

#include "camera/depth/config/prediction_config.h"

namespace prediction_rig {

struct V3 {
    double x, y, z;
};
inline V3 operator+(V3 a, V3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline V3 operator-(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline V3 operator*(double s, V3 a) {
    return {s * a.x, s * a.y, s * a.z};
}
inline double Dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Camera to world: a turn about the vertical axis and one about the horizontal.
inline void SetPose(CamParams& cam, double yaw, double tilt, V3 centre) {
    const double cy = std::cos(yaw), sy = std::sin(yaw), ct = std::cos(tilt), st = std::sin(tilt);
    const double r[9] = {cy, sy * st, sy * ct, 0, ct, -st, -sy, cy * st, cy * ct};
    std::memcpy(cam.rotation, r, sizeof(r));
    cam.position[0] = centre.x;
    cam.position[1] = centre.y;
    cam.position[2] = centre.z;
}

// A camera whose radius tables are its own: it stays where it was made.
struct Camera {
    CamParams cam{};
    double radii[2] = {0, 1};  // no distortion
    Camera(double f, double pitch, uint32_t width, uint32_t height) {
        cam.focalLength = f;
        cam.pixelPitch = pitch;
        cam.principalX = pitch * width / 2 + 0.011;
        cam.principalY = pitch * height / 2 - 0.017;
        cam.sampleCount = 2;
        cam.undistortedRadii = cam.distortedRadii = radii;
        cam.workingWidth = cam.sensorWidth = width;
        cam.workingHeight = cam.sensorHeight = height;
    }
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;
};

inline PCEDepthConfig Config() {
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

// The prediction block's two homographies: the near plane's at 0xA078, the far plane's at
// 0xA09C, nine words each.
inline constexpr uint32_t kNearHomography = 0xA078;
inline constexpr uint32_t kFarHomography = 0xA09C;
inline constexpr int kHomographyWords = 9;

}  // namespace prediction_rig
