/*
 * Relates the two lenses of a pair, with no state of its own. Calibration angles and a translation
 * become a relative pose; rotations, translations and focal lengths become a homography for one
 * depth; radial tables move single points from one radius scale to the other. The remaining
 * functions turn zoom targets, reference sizes and crop rows into integer crops. The only value
 * carried between calls, the last crop top, is held by the caller.
 */
#include "camera/IspDrivers/Fennel/distortion/LensPairGeometry.h"

#include <cmath>

#include "camera/common/math/fixed_point.h"

namespace lenspair {

namespace {

// `out` must be neither `a` nor `b`: its cells are written while the inputs are still being read.
void Multiply3(const double a[3][3], const double b[3][3], double out[3][3]) {
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            double sum = 0;
            for (int k = 0; k < 3; k++) {
                sum += a[i][k] * b[k][j];
            }
            out[i][j] = sum;
        }
    }
}

// The rotation by `degrees` about unit axis `axis` (0 x, 1 y, 2 z).
void AxisRotation(double degrees, int axis, double r[3][3]) {
    const double theta = degrees * 3.1415926 / 180;
    const double c = std::cos(theta), s = std::sin(theta);
    double a[3] = {0, 0, 0};
    a[axis] = 1;
    // [a]x, the cross-product matrix.
    const double cross[3][3] = {{0, -a[2], a[1]}, {a[2], 0, -a[0]}, {-a[1], a[0], 0}};
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            // Rodrigues' formula, c I + (1 - c) a aT + s [a]x. For 90 degrees about z, c is about
            // 0 and s is 1, which leaves r[0][1] = -1 and r[1][0] = 1, so x turns to y.
            r[i][j] = (i == j ? c : 0) + (1 - c) * a[i] * a[j] + s * cross[i][j];
        }
    }
}

}  // namespace

void CalcExtrinsicMatrix(const double translation[3], const double angles[3], double pair[3][4],
                         double destinationPose[3][4]) {
    double rx[3][3], ry[3][3], rz[3][3], ryx[3][3], r[3][3];
    AxisRotation(angles[0], 0, rx);
    AxisRotation(angles[1], 1, ry);
    AxisRotation(angles[2], 2, rz);
    Multiply3(ry, rx, ryx);
    Multiply3(rz, ryx, r);
    const double sign[3] = {-1, -1, 1};
    for (int i = 0; i < 3; i++) {
        double t = 0;
        for (int k = 0; k < 3; k++) {
            t += r[i][k] * translation[k];
        }
        for (int j = 0; j < 3; j++) {
            pair[i][j] = r[i][j];
            destinationPose[i][j] = sign[i] * sign[j] * r[i][j];
        }
        pair[i][3] = t;
        destinationPose[i][3] = sign[i] * t;
    }
}

void CalcHomographyNew(const sHomographyParams& source, const sHomographyParams& destination,
                       int32_t depth, float h[3][3]) {
    const float f = static_cast<float>(source.focal);
    const float fd = static_cast<float>(destination.focal);
    const float kinv[3][3] = {
        {1 / f, 0, -source.cxy[0] / f}, {0, 1 / f, -source.cxy[1] / f}, {0, 0, 1}};
    const float kd[3][3] = {{fd, 0, destination.cxy[0]}, {0, fd, destination.cxy[1]}, {0, 0, 1}};
    const float* rs = source.rotation;
    const float* rd = destination.rotation;
    float rrel[3][3];
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            float sum = 0;
            for (int k = 0; k < 3; k++) {
                sum += rd[3 * i + k] * rs[3 * j + k];  // Rd Rs^T
            }
            rrel[i][j] = sum;
        }
    }
    float t[3];
    for (int i = 0; i < 3; i++) {
        float sum = 0;
        for (int k = 0; k < 3; k++) {
            sum += rrel[i][k] * source.translation[k];
        }
        t[i] = destination.translation[i] - sum;
    }
    float m[3][3];
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            float sum = 0;
            for (int k = 0; k < 3; k++) {
                sum += rrel[i][k] * kinv[k][j];
            }
            m[i][j] = sum;
        }
        // The plane term t nT / depth, with n = (0, 0, 1), touches only the third column because
        // the last row of kinv is (0, 0, 1). With t = 20 and depth 1000 it adds 0.02, which a
        // destination focal length of 1500 turns into 30 pixels.
        m[i][2] += t[i] / static_cast<float>(depth);
    }
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            float sum = 0;
            for (int k = 0; k < 3; k++) {
                sum += kd[i][k] * m[k][j];
            }
            h[i][j] = sum;
        }
    }
}

void Distort(const float* point, uint32_t count, const float tables[2][kRadialSamples],
             float maxRadius, const float tilt[2], float focal, bool reverse, float* out) {
    const float* q = reverse ? tables[1] : tables[0];
    const float* v = reverse ? tables[0] : tables[1];
    float x = point[0], y = point[1];
    if (count == 3 && point[2] != 0) {
        x /= point[2];
        y /= point[2];
    }
    const bool tilted = tilt[0] > 0 || tilt[1] > 0;
    if (tilted) {
        x = std::tan(std::atan(x / focal) + tilt[1]) * focal;
        y = std::tan(std::atan(y / focal) + tilt[0]) * focal;
    }
    float r = std::sqrt(x * x + y * y);
    // Limits the radius used for the lookup, not the point: beyond maxRadius the point is still
    // scaled, by the ratio found at maxRadius. A limit of 0 makes r 0 and so the scale 1.
    if (r > maxRadius) {
        r = maxRadius;
    }
    uint32_t j = 1;
    // Finds the first radius not below r, so q must ascend. Past the last entry j stays at 255 and
    // the last segment is extended. With q in steps of 0.01, v in steps of 0.0102 and r = 0.5, l
    // is 0.51 and the point grows by 1.02.
    while (j < kRadialSamples - 1 && q[j] < r) {
        j++;
    }
    const float span = q[j] - q[j - 1];
    const float l = span != 0 ? v[j - 1] + (v[j] - v[j - 1]) * (r - q[j - 1]) / span : v[j - 1];
    const float scale = r == 0 ? 1.0f : l / r;
    x *= scale;
    y *= scale;
    if (tilted) {
        x = std::tan(std::atan(x / focal) + tilt[1]) * focal;
        y = std::tan(std::atan(y / focal) + tilt[0]) * focal;
    }
    out[0] = x;
    out[1] = y;
    if (count == 3) {
        out[2] = 1;
    }
}

bool AdjustCropForZoom(sBTRect& source, sBTRect& destination, const sBTRect& target, float cx,
                       float cy, const sROIParams& window, float sourceFocal,
                       float destinationFocal) {
    if (target.width == 0 || target.height == 0 || window.referenceWidth <= 0 ||
        window.referenceHeight <= 0 || sourceFocal <= 0 || destinationFocal <= 0) {
        return false;
    }
    source = target;
    const float zx = static_cast<float>(window.referenceWidth) / static_cast<float>(target.width);
    const float zy = static_cast<float>(window.referenceHeight) / static_cast<float>(target.height);
    // The harmonic mean leans to the smaller zoom when the aspects differ: 2 and 4 give 2.67.
    const float zoom = 2 * zx * zy / (zx + zy);
    const float scale = sourceFocal * zoom / destinationFocal;
    // Half the distance from the first pixel to the last, hence the -1. At scale 1 a window of
    // 1920 gives 959.5; around cx = 2000 the edges round to 1041 and 2960, a width of 1919.
    const float hw = (static_cast<float>(window.windowWidth) / scale - 1) / 2;
    const float hh = (static_cast<float>(window.windowHeight) / scale - 1) / 2;
    // Halves away from zero; a centre or window beyond the integers saturates.
    const int32_t x0 = fixed::RoundAway<int32_t>(cx - hw);
    const int32_t x1 = fixed::RoundAway<int32_t>(cx + hw);
    const int32_t y0 = fixed::RoundAway<int32_t>(cy - hh);
    const int32_t y1 = fixed::RoundAway<int32_t>(cy + hh);
    destination = {x0, y0, SpanBetween(x0, x1), SpanBetween(y0, y1)};
    return true;
}

uint32_t SpanBetween(int32_t from, int32_t to) {
    // Taken in 64 bits, as the distance from INT32_MIN to INT32_MAX overflows int32_t; it is
    // exactly UINT32_MAX.
    const int64_t span = int64_t{to} - from;
    return span <= 0 ? 0 : span >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(span);
}

int32_t SmoothCropTop(int32_t top, float& last, bool smoothing) {
    int32_t y = top;
    // A last position of 0 counts as none, so after a crop at row 0 the next top is taken as it
    // comes.
    if (smoothing && last != 0) {
        const int64_t held = fixed::Truncate<int32_t>(last);
        const int64_t delta = top - held;
        y = static_cast<int32_t>(held + (delta > 2 ? delta - 2 : delta < -2 ? delta + 2 : 0));
    }
    last = static_cast<float>(y);
    return y;
}

void AdjustToAspect(int32_t referenceWidth, int32_t referenceHeight, int32_t width, int32_t height,
                    int32_t& adjustedWidth, int32_t& adjustedHeight) {
    const auto divide = [](int64_t a, int64_t b) {
        return b != 0 ? static_cast<int32_t>(a / b) : 0;
    };
    // 1920x1080 gives 455 and a 4032x3024 sensor 341, so the width stays and the height becomes
    // 1080 * 4032 / 1920 = 2268. Ratios that truncate to the same value count as equal and also
    // keep the width.
    const int32_t reference = divide(int64_t{referenceWidth} * 256, referenceHeight);
    if (reference < divide(int64_t{width} * 256, height)) {
        adjustedWidth = divide(int64_t{referenceWidth} * height, referenceHeight);
        adjustedHeight = height;
    } else {
        adjustedHeight = divide(int64_t{referenceHeight} * width, referenceWidth);
        adjustedWidth = width;
    }
}

}  // namespace lenspair
