#include "camera/lens/vis/stabilisation_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "kfx/os/heap.h"

namespace {

constexpr double kNormFloor = 1e-8;

_sQuaternion Normalise(const _sQuaternion& q) {
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (n <= kNormFloor)
        return q;
    return {q.w / n, q.x / n, q.y / n, q.z / n};
}

_sQuaternion Conjugate(const _sQuaternion& q) {
    return {q.w, -q.x, -q.y, -q.z};
}

// The Hamilton product.
_sQuaternion Product(const _sQuaternion& p, const _sQuaternion& q) {
    return {p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z,
            p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y,
            p.w * q.y - p.x * q.z + p.y * q.w + p.z * q.x,
            p.w * q.z + p.x * q.y - p.y * q.x + p.z * q.w};
}

// The products of the rotation matrices are taken in single precision.
float F(double v) {
    return static_cast<float>(v);
}

void Multiply3(const double a[9], const double b[9], double out[9]) {
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
}

// The nearest sample within 1 s of t (the earlier of two at the same distance), or -1.
template <typename Context>
int Nearest(const Context& c, double t) {
    int best = -1;
    double distance = 1.0;
    for (size_t i = 0; i < kGvsContextSamples; i++) {
        const double d = std::fabs(c.timestamps[i] - t);
        if (d < distance) {
            distance = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}

// The pair of samples around t from the nearest: (earlier, later) and whether t lies between them
// within `tolerance` of both.
template <typename Context>
bool Bracket(const Context& c, int nearest, double t, float tolerance, size_t* i0, size_t* i1) {
    const size_t n = static_cast<size_t>(nearest);
    if (t > c.timestamps[n]) {
        *i0 = n;
        *i1 = (n + 1) % kGvsContextSamples;
    } else {
        *i0 = (n + kGvsContextSamples - 1) % kGvsContextSamples;
        *i1 = n;
    }
    const double t0 = c.timestamps[*i0], t1 = c.timestamps[*i1];
    return t1 >= t && t0 <= t && std::fabs(t - t0) <= tolerance && std::fabs(t1 - t) <= tolerance;
}

}  // namespace

_sQuaternion GVSMultiplyQuaternions(const _sQuaternion& p, const _sQuaternion& q) {
    return Normalise(Product(p, q));
}

_sQuaternion GVSMultiplyByInverseOfQuaternion(const _sQuaternion& p, const _sQuaternion& q) {
    return Normalise(Product(Conjugate(q), p));
}

_sQuaternion GVSInterpolateQuaternionsByAngle(const _sQuaternion& p, const _sQuaternion& q, float t,
                                              double c) {
    _sQuaternion d = Normalise(Product(Conjugate(p), q));
    const double w = std::fabs(d.w);
    double f = t;
    if (c > w)
        f = std::min(f, std::acos(c) / (2 * std::acos(w)));
    if (w > 1)
        return p;
    const double theta = std::acos(d.w);
    const double s = std::sin(theta);
    const double k = s > kNormFloor ? std::sin(f * theta) / s : f;
    d = Normalise({std::cos(f * theta), d.x * k, d.y * k, d.z * k});
    return Normalise(Product(p, d));
}

sEulerAngles QuaternionToEulerAngle(const _sQuaternion& q) {
    const double test = q.x * q.y + q.z * q.w;
    if (test > 0.499)
        return {std::numbers::pi / 2, 0, 2 * std::atan2(q.x, q.w)};
    if (test < -0.499)
        return {-std::numbers::pi / 2, 0, -2 * std::atan2(q.x, q.w)};
    return {std::asin(2 * test),
            std::atan2(2 * q.w * q.x - 2 * q.z * q.y, 1 - 2 * q.x * q.x - 2 * q.z * q.z),
            std::atan2(2 * q.w * q.y - 2 * q.z * q.x, 1 - 2 * q.y * q.y - 2 * q.z * q.z)};
}

void _GVSRotationMatrixFromQuaternion(double out[9], double w, double x, double y, double z) {
    const float x2 = F(2 * x), y2 = F(2 * y), z2 = F(2 * z);
    const float xx = F(x * x2), yy = F(y * y2), zz = F(z * z2);
    const float xy = F(x * y2), xz = F(x * z2), yz = F(y * z2);
    const float wx = F(w * x2), wy = F(w * y2), wz = F(w * z2);
    const double m[9] = {1.0 - yy - zz, xy + wz, xz - wy, xy - wz,      1.0 - xx - zz,
                         yz + wx,       xz + wy, yz - wx, 1.0 - xx - yy};
    std::memcpy(out, m, sizeof m);
}

void GVSRotationMatrixFromQuaternion(float out[9], const _sQuaternion& q) {
    double m[9];
    _GVSRotationMatrixFromQuaternion(m, q.w, q.x, q.y, q.z);
    for (int i = 0; i < 9; i++)
        out[i] = F(m[i]);
}

void CStabilisationRotation::RelativeRotation(const _sQuaternion& previous,
                                              const _sQuaternion& current,
                                              float rotation[9]) const {
    GVSRotationMatrixFromQuaternion(rotation, GVSMultiplyByInverseOfQuaternion(previous, current));
}

void GVSMatrix3x3Multiply(const float a[9], const float b[9], float out[9]) {
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
}

_sQuaternion _GVSAlignQuaternion(const _sQuaternion& q, const double R[9]) {
    const double s = std::sqrt(1 - q.w * q.w);
    if (!(s > 1e-10))
        return q;
    const double v[3] = {q.x / s, q.y / s, q.z / s};
    double r[3];
    for (int i = 0; i < 3; i++)
        r[i] = F(R[i * 3] * v[0]) + F(R[i * 3 + 1] * v[1]) + F(R[i * 3 + 2] * v[2]);
    return {q.w, s * r[0], s * r[1], s * r[2]};
}

void _RotationMatrixFromAngles(double out[9], double a1, double a2, double a3) {
    const auto cs = [](double degrees, float* c, float* s) {
        const float radians = static_cast<float>(degrees * std::numbers::pi / 180);
        *c = std::cos(radians);
        *s = std::sin(radians);
    };
    float c1, s1, c2, s2, c3, s3;
    cs(a1, &c1, &s1);
    cs(a2, &c2, &s2);
    cs(a3, &c3, &s3);
    const double A[9] = {1, 0, 0, 0, c1, s1, 0, -s1, c1};
    const double B[9] = {c2, 0, s2, 0, 1, 0, -s2, 0, c2};
    const double C[9] = {c3, s3, 0, -s3, c3, 0, 0, 0, 1};
    double cb[9];
    Multiply3(C, B, cb);
    Multiply3(cb, A, out);
}

_sQuaternion GVSComputeQuaternionForTimeStamp(_sMotionDataContext* c, double t) {
    const int nearest = Nearest(*c, t);
    if (nearest < 0) {
        c->valid = 0;
        return kIdentityQuaternion;
    }
    c->valid = 1;
    constexpr float kTolerance = 0.011f;
    size_t i0 = 0, i1 = 0;
    if (!Bracket(*c, nearest, t, kTolerance, &i0, &i1))
        return c->quaternions[nearest];
    const double t0 = c->timestamps[i0], t1 = c->timestamps[i1];
    if (t1 - t0 <= 1e-6)
        return c->quaternions[i0];
    return GVSInterpolateQuaternionsByAngle(c->quaternions[i0], c->quaternions[i1],
                                            static_cast<float>((t - t0) / (t1 - t0)), 0);
}

void GVSComputeLensMovementForTimeStamp(const _sHallDataContext& c, double t, float* x, float* y) {
    *x = *y = 0;
    const int nearest = Nearest(c, t);
    if (nearest < 0)
        return;
    constexpr float kTolerance = 0.002f;
    size_t i0 = 0, i1 = 0;
    *x = c.x[nearest];
    *y = c.y[nearest];
    if (!Bracket(c, nearest, t, kTolerance, &i0, &i1))
        return;
    const double t0 = c.timestamps[i0], t1 = c.timestamps[i1];
    if (t1 - t0 <= 1e-6) {
        *x = c.x[i0];
        *y = c.y[i0];
        return;
    }
    const float f = static_cast<float>((t - t0) / (t1 - t0));
    *x = c.x[i0] + (c.x[i1] - c.x[i0]) * f;
    *y = c.y[i0] + (c.y[i1] - c.y[i0]) * f;
}

double GVSFocalLength(const _sCameraCharacterizationData& camera,
                      const sGvsPictureOptics& picture) {
    if (picture.focalLength != 0)
        return picture.focalLength;
    const bool low = picture.lensPosition < camera.breakpoint;
    const float c0 = low ? camera.lowC0 : camera.highC0;
    const float c1 = low ? camera.lowC1 : camera.highC1;
    return (c0 + c1 * picture.lensPosition) * camera.pixelScale;
}

void GVSComputeTransformFromCameraMotion(const _sQuaternion& rotation,
                                         const _sCameraCharacterizationData& camera,
                                         const sGvsPictureOptics& picture, const float* lens,
                                         float H[9]) {
    _sQuaternion q = rotation;
    if (camera.mirror) {
        q.x = -q.x;
        q.z = -q.z;
    }
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    const double M[9] = {1.0 - F(2 * x * x) - F(2 * z * z), F(2 * x * y) + F(2 * w * z),
                         F(2 * y * z) - F(2 * w * x),       F(2 * x * y) - F(2 * w * z),
                         1.0 - F(2 * y * y) - F(2 * z * z), F(2 * x * z) + F(2 * w * y),
                         F(2 * y * z) + F(2 * w * x),       F(2 * x * z) - F(2 * w * y),
                         1.0 - F(2 * x * x) - F(2 * y * y)};
    const double f = GVSFocalLength(camera, picture);
    const double cx = camera.cx, cy = camera.cy;
    double h[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Without a focal length the rotation has no image: only the shift and the zoom remain.
    if (f != 0) {
        const double K[9] = {f, 0, cx, 0, f, cy, 0, 0, 1};
        const double Ki[9] = {1 / f, 0, -cx / f, 0, 1 / f, -cy / f, 0, 0, 1};
        double km[9];
        Multiply3(K, M, km);
        Multiply3(km, Ki, h);
    }
    if (lens && picture.hallEnabled) {
        const double k = picture.lensScale ? camera.pixelScale * picture.pictureScale
                                           : camera.pixelScale * picture.pictureScale / 1.4;
        h[2] += lens[0] * k;
        h[5] += lens[1] * k;
    }
    if (picture.zoom > 0) {
        const double s = 1.0 / picture.zoom;
        const double Z[9] = {s, 0, cx * (1 - s), 0, s, cy * (1 - s), 0, 0, 1};
        double hz[9];
        Multiply3(h, Z, hz);
        std::memcpy(h, hz, sizeof h);
    }
    for (int i = 0; i < 9; i++)
        H[i] = F(h[i]);
}

bool GVSComputeTranslationFromCameraMotion(const _sQuaternion& rotation,
                                           const _sCameraCharacterizationData& camera,
                                           const sGvsPictureOptics& picture, float out[2]) {
    _sQuaternion q = rotation;
    if (camera.mirror) {
        q.x = -q.x;
        q.z = -q.z;
    }
    const double d = 1 - 2 * q.x * q.x - 2 * q.y * q.y;
    if (std::fabs(d) < 1e-8)
        return false;
    const double f = GVSFocalLength(camera, picture);
    out[0] = F(f * (2 * q.y * q.z - 2 * q.w * q.x) / d);
    out[1] = F(f * (2 * q.w * q.y + 2 * q.x * q.z) / d);
    return true;
}

int GVSFindBestPerspectiveTransform(float H[9], int32_t width, int32_t height, int32_t mx,
                                    int32_t my, const _sGvsRect& valid, bool affine, float zoom,
                                    float* weight) {
    if (affine) {
        H[6] = 0;
        H[7] = 0;
        H[8] = 1;
    }
    const float s = zoom > 0 ? 1.0f / zoom : 1.0f;
    const float Z[9] = {s, 0, (width - 1) * (1 - s) / 2, 0, s, (height - 1) * (1 - s) / 2, 0, 0, 1};
    const float left = valid.x + 0.5f, right = valid.x + valid.width - 1 - 0.5f;
    const float top = valid.y + 0.5f, bottom = valid.y + valid.height - 1 - 0.5f;
    // The largest blend for one coordinate: the corner maps to n(l) / d(l), both linear in l.
    const auto solve = [](float nH, float dH, float nZ, float dZ, float bound, float failure) {
        const float denominator = (nH - nZ) - bound * (dH - dZ);
        if (std::fabs(denominator) < 1e-8f)
            return failure;
        return (bound * dZ - nZ) / denominator;
    };
    const float corners[4][2] = {
        {static_cast<float>(mx), static_cast<float>(my)},
        {static_cast<float>(width - 1 - mx), static_cast<float>(my)},
        {static_cast<float>(mx), static_cast<float>(height - 1 - my)},
        {static_cast<float>(width - 1 - mx), static_cast<float>(height - 1 - my)}};
    float v = 1;
    for (const auto& c : corners) {
        const auto row = [&](const float* m, int r) {
            return m[r * 3] * c[0] + m[r * 3 + 1] * c[1] + m[r * 3 + 2];
        };
        const float uH = row(H, 0), vH = row(H, 1), dH = row(H, 2);
        const float uZ = row(Z, 0), vZ = row(Z, 1), dZ = row(Z, 2);
        const float u = uH / dH, w = vH / dH;
        float horizontal = 1, vertical = 1;
        if (u < left)
            horizontal = solve(uH, dH, uZ, dZ, left, -1);
        else if (u > right)
            horizontal = solve(uH, dH, uZ, dZ, right, -1);
        if (w < top)
            vertical = solve(vH, dH, vZ, dZ, top, -2);
        else if (w > bottom)
            vertical = solve(vH, dH, vZ, dZ, bottom, -2);
        v = std::min({v, horizontal, vertical});
    }
    if (!(v >= 0 && v <= 1))
        return -1;
    if (v < 1)
        for (int i = 0; i < 9; i++)
            H[i] = v * H[i] + (1 - v) * Z[i];
    if (weight)
        *weight = v;
    return 0;
}

int initAdaptiveBandwidthControllerWorkers(ABWC_WorkerStruct* worker,
                                           const ABWC_Worker_Parameters* parameters) {
    ABWC_Worker** records[3] = {&worker->attitude, &worker->bank, &worker->heading};
    const ABWC_Axis_Parameters axes[3] = {parameters ? parameters->attitude : kABWCDefaultAxis,
                                          parameters ? parameters->bank : kABWCDefaultAxis,
                                          parameters ? parameters->heading : kABWCDefaultAxis};
    for (int i = 0; i < 3; i++) {
        if (!*records[i])
            *records[i] = static_cast<ABWC_Worker*>(_kfxMalloc(sizeof(ABWC_Worker)));
        if (!*records[i]) {
            cleanAdaptiveBandwidthControllerWorkers(worker);
            return -1;
        }
        **records[i] = {axes[i], axes[i].minBandwidth};
    }
    return 0;
}

void cleanAdaptiveBandwidthControllerWorkers(ABWC_WorkerStruct* worker) {
    for (ABWC_Worker** record : {&worker->attitude, &worker->bank, &worker->heading}) {
        _kfxFree(*record);
        *record = nullptr;
    }
}

void perAxisAdaptiveBandwidthController(const _sQuaternion& actual, _sQuaternion* filtered,
                                        double dt, ABWC_WorkerStruct* worker,
                                        _sQuaternion* correction) {
    const _sQuaternion d = Normalise(Product(Conjugate(*filtered), actual));
    const sEulerAngles e = QuaternionToEulerAngle(d);
    // Each axis's bandwidth grows while its angle exceeds the threshold and shrinks otherwise;
    // the angle then takes one first-order low-pass step, halved for the quaternion.
    const auto step = [dt](ABWC_Worker* w, double angle) {
        const ABWC_Axis_Parameters& p = w->parameters;
        const float b = w->bandwidth;
        w->bandwidth =
            std::clamp(b - b * p.gain * (p.threshold - static_cast<float>(std::fabs(angle))),
                       p.minBandwidth, p.maxBandwidth);
        const double tau = 1 / (2 * std::numbers::pi * w->bandwidth);
        return angle * (dt / (tau + dt)) * 0.5;
    };
    const double attitude = step(worker->attitude, e.attitude);
    const double bank = step(worker->bank, e.bank);
    const double heading = step(worker->heading, e.heading);
    const double c1 = std::cos(heading), s1 = std::sin(heading);
    const double c2 = std::cos(attitude), s2 = std::sin(attitude);
    const double c3 = std::cos(bank), s3 = std::sin(bank);
    const _sQuaternion move{c1 * c2 * c3 - s1 * s2 * s3, s1 * s2 * c3 + c1 * c2 * s3,
                            s1 * c2 * c3 + c1 * s2 * s3, c1 * s2 * c3 - s1 * c2 * s3};
    *filtered = Normalise(Product(*filtered, move));
    *correction = Normalise(Product(Conjugate(*filtered), actual));
}

bool GVSDetectPanningSimple(_sPanningRingBuffer* ring, const _sQuaternion& q1,
                            const _sQuaternion& q2, float f, float threshold) {
    const _sQuaternion d = Normalise(Product(Conjugate(q1), q2));
    const float den = 1 - F(2 * d.x * d.x) - F(2 * d.y * d.y);
    const size_t at = ring->writeIndex % kPanningFrames;
    // A rotation that takes the image to infinity has no translation to keep.
    const bool finite = std::fabs(den) >= 1e-8f;
    ring->x[at] = finite ? f * (F(2 * d.y * d.z) - F(2 * d.w * d.x)) / den : 0;
    ring->y[at] = finite ? f * (F(2 * d.x * d.z) + F(2 * d.w * d.y)) / den : 0;
    ring->filled = std::min<uint32_t>(ring->filled + 1, kPanningFrames);
    if (ring->filled < kPanningFrames)
        return false;
    const auto oneWay = [threshold](const float* v) {
        bool positive = true, negative = true;
        float sum = 0;
        for (size_t i = 0; i < kPanningFrames; i++) {
            positive = positive && v[i] > 0;
            negative = negative && v[i] < 0;
            sum += v[i];
        }
        return (positive || negative) && std::fabs(sum) / kPanningFrames >= threshold;
    };
    return oneWay(ring->x) || oneWay(ring->y);
}
