/*
 * Estimates the attitude as a quaternion from device to world axes, by integrating gyroscope rates
 * and pulling the result towards measured gravity. QVRotationWindow gathers recent samples, bias
 * and timing, and QVAttitudeFilter reads them through provider. For a gyroscope sample, predict
 * must run before the window's pushGyro, because it integrates from lastTime and previousRaw,
 * which pushGyro overwrites. An accelerometer sample must be in the window before updateGravity
 * runs, since that method ignores its arguments. The covariance is kept as factors U·D·Uᵀ, with U
 * unit upper triangular.
 */
#include "sensorhub/motion/QVAttitude.h"

#include <cmath>

namespace {

constexpr QVVector3 kWorldDown{0, 0, -1};
const float kSin10 = std::sin(0.17453292f);
const float kCos45 = 0.70710677f;

void default_covariance(QVUDCovariance* c) {
    *c = {};
    // Variances in rad²: 0.0109 is a deviation of about 6 degrees and 0.0005 one of about 1.3
    // degrees.
    c->d[0] = c->d[1] = 0.0109f;
    c->d[2] = 0.0005f;
}

// [v×], with [v×]·x = v × x.
void skew(const QVVector3& v, float m[9]) {
    const float s[9] = {0, -v.z, v.y, v.z, 0, -v.x, -v.y, v.x, 0};
    std::memcpy(m, s, sizeof s);
}

void mat_mul(const float a[9], const float b[9], float out[9]) {
    // The product is built in a local array so that out may be one of the inputs, as in the calls
    // that write back to t1 and t2.
    float r[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            r[i * 3 + j] = 0;
            for (int k = 0; k < 3; ++k)
                r[i * 3 + j] += a[i * 3 + k] * b[k * 3 + j];
        }
    std::memcpy(out, r, sizeof r);
}

void outer(const QVVector3& a, const QVVector3& b, float out[9]) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i * 3 + j] = a[i] * b[j];
}

// The rotation matrix of Δ(v).
void rotation_of(const QVVector3& v, float r[9]) {
    const float theta = QV_norm(v);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(r, identity, sizeof identity);
    // The formula below divides by theta, so a zero rotation must leave with the identity.
    if (theta == 0)
        return;
    float k[9], k2[9];
    skew(v, k);
    mat_mul(k, k, k2);
    const float a = std::sin(theta) / theta, b = (1 - std::cos(theta)) / (theta * theta);
    for (int i = 0; i < 9; ++i)
        r[i] += a * k[i] + b * k2[i];
}

float u_of(const QVUDCovariance& c, int i, int j) {
    if (i == j)
        return 1;
    if (i > j)
        return 0;
    return i == 0 ? (j == 1 ? c.u01 : c.u02) : c.u12;
}

// Meant for i < j: the diagonal is fixed at 1 and the lower half at 0, and another pair would
// overwrite one of the three stored elements.
void set_u(QVUDCovariance& c, int i, int j, float v) {
    (i == 0 ? (j == 1 ? c.u01 : c.u02) : c.u12) = v;
}

}  // namespace

// Hamilton product. In a · b the rotation b acts first, which is why increments measured in device
// axes are multiplied on the right.
QVQuaternion QV_multiply(const QVQuaternion& a, const QVQuaternion& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
            a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

QVQuaternion QV_conjugate(const QVQuaternion& q) {
    return {-q.x, -q.y, -q.z, q.w};
}

QVQuaternion QV_normalise(const QVQuaternion& q) {
    const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (n == 0)
        return {};
    if (n == 1)
        return q;
    return {q.x / n, q.y / n, q.z / n, q.w / n};
}

// Turns a rotation vector in radians into a quaternion, using half the angle: (0, 0, π/2) gives z
// = w = 0.7071. The zero vector is handled apart because of the division by n.
QVQuaternion QV_delta(const QVVector3& v) {
    const float n = QV_norm(v);
    if (n == 0)
        return {};
    const float s = std::sin(n / 2) / n;
    return {v.x * s, v.y * s, v.z * s, std::cos(n / 2)};
}

// World down seen in device axes, which is the inverse of q applied to (0, 0, -1), written out. It
// holds for a unit q; with x = y = z = 0 and w = 1 it gives (0, 0, -1).
QVVector3 QV_down(const QVQuaternion& q) {
    return {2 * (q.w * q.y - q.x * q.z), 2 * (-q.y * q.z - q.x * q.w),
            2 * (q.x * q.x + q.y * q.y) - 1};
}

QVVector3 QV_rotate(const QVQuaternion& q, const QVVector3& v) {
    const QVQuaternion p{v.x, v.y, v.z, 0};
    const QVQuaternion r = QV_multiply(QV_multiply(q, p), QV_conjugate(q));
    return {r.x, r.y, r.z};
}

float QV_angle(const QVQuaternion& q) {
    // q and -q are the same rotation, so the sign of w is dropped and the result lies between 0
    // and π. The cap keeps a w rounded to just above 1 from giving NaN.
    const float w = std::fabs(q.w) > 1 ? 1 : std::fabs(q.w);
    return 2 * std::acos(w);
}

// The rotation window.

QVRotationWindow::QVRotationWindow() {
    reset();
}

// A lastTime of 0 also makes the filter report that it is not ready until the next gyroscope
// sample. Bias, enabled and the sample windows are kept.
void QVRotationWindow::reset() {
    accelLowPass.init(1.5915494f, 0.01f);
    attitude = {};
    snapshots.clear();
    snapshotCounter = 0;
    minimumRotationCosine = 1;
    lastTime = 0;
}

// decimation is kept at 1 or more, and partialCount between 1 and kRateSamples, so that the
// averages below stay inside the window.
void QVRotationWindow::setRateParameters(uint32_t interval, uint32_t n, uint32_t partial) {
    rateInterval = interval;
    decimation = n ? n : 1;
    partialCount = partial < 1 ? 1 : partial > kRateSamples ? kRateSamples : partial;
}

void QVRotationWindow::pushAccel(const QVVector3& a) {
    ++sampleCount;
    accel.push(a);
    accelLowPass.update(a);
}

// The first bias opens the window: until enabled is set, pushGyro discards its samples and the
// filter is not ready.
void QVRotationWindow::setBias(const float b[3], const float variance[3]) {
    for (int k = 0; k < 3; ++k) {
        bias[k] = b[k];
        uncertainty[k] = variance[k];
    }
    enabled = 1;
}

void QVRotationWindow::pushGyro(const QVVector3& rate, uint64_t t) {
    if (!enabled)
        return;
    // The first sample after a requested reset drops the old rates and attitude. previousRaw takes
    // the new rate so that the old one does not serve as a neighbour for averaging.
    if (resetPending) {
        resetPending = 0;
        rates = {};
        previousRaw = rate;
        attitude = {};
    }
    lastCorrected = QV_sub(rate, QVVector3{bias[0], bias[1], bias[2]});
    if (++decimationCounter >= decimation) {
        decimationCounter = 0;
        rates.push(QV_norm(lastCorrected));
    }
    // A first, repeated or earlier timestamp adds no rotation, yet lastTime still takes its value
    // below.
    if (lastTime && t > lastTime) {
        const float dt = static_cast<float>(t - lastTime) * 1e-6f;
        attitude = QV_normalise(QV_multiply(attitude, QV_delta(QV_scale(lastCorrected, dt))));
    }
    // A snapshot every 30 ms of samples; the smallest cosine over the last ten says how far the
    // device turned in the last 300 ms.
    if (static_cast<uint64_t>(rateInterval) * ++snapshotCounter / 16 >= 1875) {
        // With a rateInterval of 10000 the third sample reaches 30000 / 16 = 1875 and is stored;
        // with 5000 it is the sixth.
        snapshots.push(attitude);
        snapshotCounter = 0;
    }
    if (snapshots.full()) {
        float least = 1;
        for (uint32_t i = 0; i < snapshots.count; ++i) {
            // w of the difference is the cosine of half the angle between the two attitudes, so a
            // turn of 20 degrees gives 0.985. The absolute value makes q and -q count alike.
            const QVQuaternion d = QV_multiply(snapshots.at(i), QV_conjugate(attitude));
            least = std::fabs(d.w) < least ? std::fabs(d.w) : least;
        }
        minimumRotationCosine = least;
    }
    previousRaw = rate;
    lastTime = t;
}

// Quiet means a mean within 0.05 of 1 g and little variance. An empty window is not quiet.
bool QVRotationWindow::isQuiet() const {
    if (!accel.count)
        return false;
    const QVVector3 mean = QV_mean(accel);
    return std::fabs(QV_norm(mean) - 1) < 0.05f && QV_norm(QV_variance(accel)) < 0.01f;
}

float QVRotationWindow::meanRate() const {
    // Averages the newest partialCount rates, or as many as there are; the ring's index 0 is the
    // oldest.
    const uint32_t n = partialCount < rates.ring.count ? partialCount : rates.ring.count;
    if (!n)
        return 0;
    float s = 0;
    for (uint32_t i = rates.ring.count - n; i < rates.ring.count; ++i)
        s += rates.ring.at(i);
    return s / static_cast<float>(n);
}

// Divides by n, not n - 1, and covers the same samples as meanRate. A single rate has no spread
// and gives 0.
float QVRotationWindow::rateVariance() const {
    const uint32_t n = partialCount < rates.ring.count ? partialCount : rates.ring.count;
    if (n < 2)
        return 0;
    const float mean = meanRate();
    float v = 0;
    for (uint32_t i = rates.ring.count - n; i < rates.ring.count; ++i)
        v += (rates.ring.at(i) - mean) * (rates.ring.at(i) - mean);
    return v / static_cast<float>(n);
}

// Matrices.

bool QV_factor_covariance(const float p[9], QVUDCovariance* out) {
    // The tolerance is so small that the two halves must in practice be equal; the factoring below
    // reads just the upper one.
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (std::fabs(p[i * 3 + j] - p[j * 3 + i]) > 1e-16f)
                return false;
    QVUDCovariance c;
    // Works from the last column back, because column j needs the factors of the columns after it.
    // With p[8] = 4 and p[5] = 2, d[2] is 4, u12 is 0.5 and d[1] becomes p[4] - 4 · 0.25 = p[4] -
    // 1. out is written on success alone, so a failure leaves the caller's factors untouched.
    for (int j = 2; j >= 0; --j) {
        float d = p[j * 3 + j];
        for (int k = j + 1; k < 3; ++k)
            d -= c.d[k] * u_of(c, j, k) * u_of(c, j, k);
        if (d <= 0) {
            QV_log(QV_FMT("D(%zu) <= 0 non-positive definite matrix!"), static_cast<uint64_t>(j));
            return false;
        }
        c.d[j] = d;
        for (int i = 0; i < j; ++i) {
            float v = p[i * 3 + j];
            for (int k = j + 1; k < 3; ++k)
                v -= c.d[k] * u_of(c, i, k) * u_of(c, j, k);
            set_u(c, i, j, v / d);
        }
    }
    *out = c;
    return true;
}

bool QV_two_vector_attitude(const QVVector3& nIn, const QVVector3& gIn, const QVVector3& rIn,
                            float wn, float wg, QVTwoVectorResult* out) {
    if (QV_norm(nIn) == 0 || QV_norm(gIn) == 0)
        return false;
    const QVVector3 n = QV_normalise(nIn), g = QV_normalise(gIn);
    QVVector3 c = QV_cross(n, g);
    // The sine of the angle between the directions must reach that of 10 degrees, otherwise n says
    // too little about the turn around g. Nearly opposite directions fail too.
    if (QV_norm(c) < kSin10) {
        QV_log(QV_FMT("n and g are too close %f"), QV_norm(c));
        return false;
    }
    c = QV_normalise(c);
    const QVVector3 r = QV_normalise(rIn);
    const QVVector3 z = kWorldDown;
    const QVVector3 d = QV_normalise(QV_cross(r, z));
    // This is the part of n at right angles to g, so n contributes its direction around g and not
    // its tilt.
    const QVVector3 a = QV_normalise(QV_cross(g, c));
    float m1[9], m2[9], m3[9];
    outer(r, a, m1);
    outer(z, g, m2);
    outer(d, c, m3);
    const float s = std::fabs(wn + wg);
    float xr[9], xa[9], xz[9], xg[9], t1[9], t2[9];
    QV_cross_matrix(r, xr);
    QV_cross_matrix(a, xa);
    QV_cross_matrix(z, xz);
    QV_cross_matrix(g, xg);
    mat_mul(xr, m3, t1);
    mat_mul(t1, xa, t1);
    mat_mul(xz, m3, t2);
    mat_mul(t2, xg, t2);
    float R[9];
    // m1 and m2 each pair one device direction with its world counterpart, and m3 pairs the
    // normals. The two bracketed terms complete a rotation from either pair, and their weights add
    // up to 1. With r horizontal both pairs describe the same rotation, so the blend remains a
    // rotation.
    for (int i = 0; i < 9; ++i)
        R[i] = m3[i] + wn / s * (m1[i] - t1[i]) + wg / s * (m2[i] - t2[i]);
    auto at = [&](int i, int j) { return R[i * 3 + j]; };
    QVQuaternion q;
    const float tr = at(0, 0) + at(1, 1) + at(2, 2);
    // The branches pick a component that is large enough to divide by; with a positive trace w is
    // above 0.5. The identity has trace 3 and gives w = 1.
    if (tr > 0) {
        q.w = std::sqrt(1 + tr) / 2;
        q.x = (at(2, 1) - at(1, 2)) / (4 * q.w);
        q.y = (at(0, 2) - at(2, 0)) / (4 * q.w);
        q.z = (at(1, 0) - at(0, 1)) / (4 * q.w);
    } else if (at(0, 0) > at(1, 1) && at(0, 0) > at(2, 2)) {
        q.x = std::sqrt(1 + at(0, 0) - at(1, 1) - at(2, 2)) / 2;
        q.y = (at(0, 1) + at(1, 0)) / (4 * q.x);
        q.z = (at(0, 2) + at(2, 0)) / (4 * q.x);
        q.w = (at(2, 1) - at(1, 2)) / (4 * q.x);
    } else if (at(1, 1) > at(2, 2)) {
        q.y = std::sqrt(1 - at(0, 0) + at(1, 1) - at(2, 2)) / 2;
        q.x = (at(0, 1) + at(1, 0)) / (4 * q.y);
        q.z = (at(1, 2) + at(2, 1)) / (4 * q.y);
        q.w = (at(0, 2) - at(2, 0)) / (4 * q.y);
    } else {
        q.z = std::sqrt(1 - at(0, 0) - at(1, 1) + at(2, 2)) / 2;
        q.x = (at(0, 2) + at(2, 0)) / (4 * q.z);
        q.y = (at(1, 2) + at(2, 1)) / (4 * q.z);
        q.w = (at(1, 0) - at(0, 1)) / (4 * q.z);
    }
    float B[9], sum = 0;
    for (int i = 0; i < 9; ++i) {
        B[i] = wn * m1[i] + wg * m2[i];
        sum += B[i] * B[i];
    }
    // a is at right angles to g, so sum is wn² + wg² and kappa comes to wn · wg. It is zero when a
    // weight is zero, and the division below would then fail.
    const float kappa = ((wn + wg) * (wn + wg) - sum) / 2;
    if (kappa == 0) {
        QV_log(QV_FMT("sorbet zero!"));
        return false;
    }
    float bt[9], btb[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            bt[i * 3 + j] = B[j * 3 + i];
    mat_mul(bt, B, btb);
    // With r horizontal, the variance about g comes to 1 / wn and that about a to 1 / wg: a wn of
    // 25 leaves 0.04 rad² for the heading. i % 4 == 0 selects the diagonal.
    for (int i = 0; i < 9; ++i)
        out->covariance[i] = (btb[i] / kappa + (i % 4 == 0 ? 1 : 0)) / s;
    out->q = q;
    return true;
}

// The filter.

const QVAttitudeMap QVAttitudeFilter::kTuning[6] = {
    {0.00893f, 0.10373f, 1.0533f, -0.0016f}, {0.07f, 0.12f, 1.0f, 0.06f},
    {0.01049f, 0.0225f, 0.1375f, -0.0135f},  {0, 0, 0, 0},
    {0.098995f, 0.1697f, 1.4142f, 0.08485f}, {0, 5, 1, -2.8303f},
};

QVAttitudeFilter::QVAttitudeFilter(QVRotationWindow* window) : provider(window) {
    default_covariance(&covariance);
    gravityLowPass.init(1.5915494f, 0.01f);
    acceptance.init(4.774648f, 0.01f);
}

// Clearing initialised_ makes the next updateGravity start again from the accelerometer window.
// The window itself is not reset here.
void QVAttitudeFilter::reset() {
    initialised_ = 0;
    q = {};
    default_covariance(&covariance);
    directionStats = {};
    driftStats = {};
    gravityLowPass.init(1.5915494f, 0.01f);
    acceptance.init(4.774648f, 0.01f);
    checkCounter = 0;
}

bool QVAttitudeFilter::isReady() const {
    return provider->enabled && provider->lastTime && initialised_;
}

// Seconds since the window's last gyroscope sample. Zero stands both for "not ready" and for a
// time that is not newer, and the callers skip their update on it.
float QVAttitudeFilter::elapsed(uint64_t time) const {
    if (!isReady() || time <= provider->lastTime)
        return 0;
    return static_cast<float>(time - provider->lastTime) * 1e-6f;
}

QVVector3 QVAttitudeFilter::gravityResidual() const {
    if (!provider->accel.count)
        return {};
    return QV_sub(provider->accel.newest(), QV_down(q));
}

// P := Rᵥᵀ·P·Rᵥ + diag(Q) on the factors, by modified weighted Gram-Schmidt.
void QVAttitudeFilter::timeUpdate(const QVVector3& v, const float noise[3]) {
    float R[9];
    rotation_of(v, R);
    QVVector3 a[3], e[3];
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) {
            // Column j of Uᵀ·Rᵥ: element k is Σ_i U_ik R_ij.
            float s = 0;
            for (int i = 0; i < 3; ++i)
                s += u_of(covariance, i, k) * R[i * 3 + j];
            a[j][k] = s;
            e[j][k] = j == k ? 1.0f : 0.0f;
        }
    QVUDCovariance next;
    for (int j = 2; j >= 0; --j) {
        // d is the weighted squared length of column j, with the old variances weighting a and the
        // noise weighting e.
        float d = 0;
        for (int k = 0; k < 3; ++k)
            d += covariance.d[k] * a[j][k] * a[j][k] + noise[k] * e[j][k] * e[j][k];
        // The old covariance stays, since the new factors are built in next, but the attitude must
        // still follow the rotation.
        if (d <= 0) {
            QV_log(QV_FMT("D[%zu] <= 0, matrix ! positive definite"), static_cast<uint64_t>(j));
            q = QV_normalise(QV_multiply(q, QV_delta(v)));
            return;
        }
        next.d[j] = d;
        for (int i = 0; i < j; ++i) {
            float u = 0;
            for (int k = 0; k < 3; ++k)
                u += covariance.d[k] * a[i][k] * a[j][k] + noise[k] * e[i][k] * e[j][k];
            u /= d;
            set_u(next, i, j, u);
            // Takes out the share of column j, so the columns still to come are orthogonal to it
            // and their factors stay independent.
            a[i] = QV_sub(a[i], QV_scale(a[j], u));
            e[i] = QV_sub(e[i], QV_scale(e[j], u));
        }
    }
    covariance = next;
    q = QV_normalise(QV_multiply(q, QV_delta(v)));
}

void QVAttitudeFilter::predict(const QVVector3& rate, uint64_t time) {
    const float dt = elapsed(time);
    if (dt <= 0)
        return;
    float noise[3];
    // The variance grows in proportion to time and to the uncertainty of the bias.
    for (int k = 0; k < 3; ++k)
        noise[k] = dt * (8e-9f + provider->uncertainty[k]);
    // Averages the rates at both ends of the interval. previousRaw still contains the bias, so the
    // bias is subtracted once, after averaging: 0.10 and 0.14 rad/s without bias over 0.01 s turn
    // 0.0012 rad.
    const QVVector3 mean = QV_scale(QV_add(rate, provider->previousRaw), 0.5f);
    const QVVector3 v = QV_scale(
        QV_sub(mean, QVVector3{provider->bias[0], provider->bias[1], provider->bias[2]}), dt);
    timeUpdate(v, noise);
}

// For a resting device: q does not turn, while the covariance grows by a fixed amount per call,
// whatever the elapsed time. State 0 means motion and is refused.
void QVAttitudeFilter::updateQuiescent(uint32_t state, uint64_t time) {
    if (elapsed(time) <= 0)
        return;
    if (state == 0) {
        QV_log(QV_FMT("invalid quiescentState kInMotion, ignoring quiescent"));
        return;
    }
    const float noise[3] = {5e-9f, 5e-9f, 5e-9f};
    timeUpdate({}, noise);
}

void QVAttitudeFilter::measurementUpdate(const QVVector3& m, const QVVector3& p, float r,
                                         bool minimumStep) {
    const QVVector3 e = QV_sub(m, p);
    float H[9];
    // A small turn δ on the right of q moves the predicted down by p × δ, so the cross matrix of p
    // is the derivative the update needs.
    QV_cross_matrix(p, H);
    const float noise[3] = {r, r, r};
    QVVector3 delta = covariance.update(H, noise, &e.x);
    const QVVector3 a = QV_down(q);
    // Gravity says nothing about heading, so the part of the correction about down is removed;
    // without this step the heading would drift with accelerometer noise.
    delta = QV_sub(delta, QV_scale(a, QV_dot(a, delta)));
    if (minimumStep) {
        // Raises a very small correction to 1% of the angle between m and down, so a confident
        // covariance cannot stall it: at 0.1 rad the step is at least 0.001. A correction near
        // zero is left alone because its direction means little and its length is the divisor.
        const float c = QV_dot(m, a);
        const float alpha = std::acos(c < -1 ? -1 : c > 1 ? 1 : c);
        const float length = QV_norm(delta);
        if (length > 1.1920929e-07f && length < 0.01f * alpha)
            delta = QV_scale(delta, 0.01f * alpha / length);
    }
    q = QV_normalise(QV_multiply(q, QV_delta(delta)));
}

bool QVAttitudeFilter::updateGravity(const QVVector3&, uint64_t) {
    QVRotationWindow& w = *provider;
    // Until the accelerometer window is full, initializeDown fails and this branch repeats on the
    // next call. The low-pass starts from the present down instead of having to climb towards it.
    if (!initialised_) {
        initializeDown();
        const QVVector3 down = QV_down(q);
        gravityLowPass.y[0] = down.x;
        gravityLowPass.y[1] = down.y;
        gravityLowPass.y[2] = down.z;
        gravityLowPass.count = 3;
        return false;
    }
    gravityLowPass.update(QV_down(q));
    bool refreshed = false;
    if (w.lastTime && ++checkCounter >= 4) {
        checkCounter = 0;
        refreshed = true;
        const QVVector3 d = w.lowPassAccel();
        const QVVector3 g{gravityLowPass.y[0], gravityLowPass.y[1], gravityLowPass.y[2]};
        if (QV_norm(d) != 0 && QV_norm(g) != 0) {
            const QVVector3 dn = QV_normalise(d);
            // The distance between two unit vectors is close to their angle in radians when it is
            // small. The first drift is 0 because there is no previous direction to compare with.
            directionStats.push(QV_norm(QV_sub(QV_normalise(g), dn)));
            driftStats.push(driftStats.ring.count ? QV_norm(QV_sub(dn, previousDirection)) : 0);
            previousDirection = dn;
        }
    }
    bool passed = false;
    float r = 0;
    // While a reset is pending the stored rates are out of date, so they are neither required nor
    // used. Otherwise the worst of the three scores sets the noise: 0.05, 0.03 and 0.01 give r =
    // 0.0025.
    if (w.accelFull() && (w.ratesFull() || w.resetPending)) {
        const QVVector3 variance = QV_variance(w.accel);
        const float s0 = tuning[0](std::sqrt(QV_largest_abs(variance)));
        const float s1 = tuning[1](std::fabs(QV_norm(QV_mean(w.accel)) - 1));
        const float s2 = tuning[2](w.resetPending ? 0 : w.meanRate());
        const float v = w.resetPending ? 0 : w.rateVariance();
        passed = s0 < 0.10373f && s1 < 0.12f && v < 0.09f && s2 < 0.0225f;
        const float m = std::fmax(s0, std::fmax(s1, s2));
        r = m * m;
    }
    const float sample[3] = {passed ? 1.0f : 0.0f, 0, 0};
    // Low-passes the passes as ones and zeros, so acceptance.y[0] tells how large a share of
    // recent outputs was usable.
    acceptance.update(sample);
    if ((passed || w.resetPending) && w.accelFull()) {
        measurementUpdate(QV_normalise(w.accel.at(7)), QV_down(q), w.resetPending ? 0.1f : r, true);
        return true;
    }
    if (refreshed && w.ratesFull() && directionStats.ring.full()) {
        const float sq =
            std::fmax(tuning[4](std::fabs(QV_norm(w.lowPassAccel()) - 1)), tuning[5](w.meanRate()));
        // The averaged path runs when few single samples pass and the averaged direction is
        // steady: drift under 1 degree on average with a deviation under 0.6, and a deviation
        // under 2 degrees from the estimate.
        if (acceptance.y[0] < 0.1f && std::fabs(driftStats.mean()) < 0.017453292f &&
            driftStats.variance() < 0.00010966227f && directionStats.variance() < 0.0012184697f) {
            const QVVector3 g{gravityLowPass.y[0], gravityLowPass.y[1], gravityLowPass.y[2]};
            // Both sides are low-passed with the same settings, so they lag alike and their
            // difference is attitude error rather than delay.
            measurementUpdate(QV_normalise(w.lowPassAccel()), QV_normalise(g), sq * sq, false);
            return true;
        }
    }
    return false;
}

// Prefers the low-passed acceleration when the classifier flag is set and the window is not quiet,
// and the plain mean otherwise. withAverage receives the choice in both cases.
QVVector3 QVAttitudeFilter::windowGravity(bool* withAverage) const {
    const QVRotationWindow& w = *provider;
    *withAverage = w.classifierFlag && !w.isQuiet();
    return *withAverage ? w.lowPassAccel() : QV_mean(w.accel);
}

bool QVAttitudeFilter::initializeDown() {
    if (!provider->accelFull())
        return false;
    bool withAverage;
    const QVVector3 g = QV_normalise(windowGravity(&withAverage));
    // The heading is unknown here, so the same vector serves as device and world direction. The x
    // axis will do unless it is within 45 degrees of gravity; then g × down is used, which is
    // horizontal and at right angles to g. For g = (1, 0, 0) that is (0, 1, 0).
    QVVector3 north{1, 0, 0};
    if (std::fabs(g.x) > kCos45)
        north = QV_cross(g, kWorldDown);
    initialised_ = initializeState(north, north, 0.04f);
    QV_log(QV_FMT("initialized down,%u,q.x,%f,q.y,%f,q.z,%f,q.w,%f, withAvgGrav, %d"), initialised_,
           q.x, q.y, q.z, q.w, withAverage);
    return initialised_;
}

bool QVAttitudeFilter::initializeState(const QVVector3& north, const QVVector3& reference,
                                       float northVariance) {
    bool withAverage;
    // Once initialised, the present down is kept, so a new north changes the heading and hardly
    // the tilt.
    const QVVector3 g = initialised_ ? QV_down(q) : windowGravity(&withAverage);
    const float n = QV_norm(g);
    const float off = std::fabs(n - 1);
    if (off > 1)
        return false;
    // The floors cap the weights at 25 and about 92. Gravity counts for less the further its
    // length is from 1: a length of 1.2 gives (0.2 / 1.2)² = 0.028 and a weight of 36.
    const float wn = 1 / std::fmax(northVariance, 0.04f);
    const float wg = 1 / std::fmax((off / n) * (off / n), 0.0109f);
    QVTwoVectorResult result;
    if (!QV_two_vector_attitude(north, g, reference, wn, wg, &result)) {
        QV_log(QV_FMT("initializeState failed"));
        return false;
    }
    q = QV_normalise(result.q);
    // A covariance that cannot be factored does not reject the attitude, which is already stored
    // in q.
    if (!QV_factor_covariance(result.covariance, &covariance)) {
        QV_log(QV_FMT("invalid initial covariance !(P > 0), using default"));
        default_covariance(&covariance);
    }
    acceptance.y[0] = 0.1f;
    acceptance.count = 3;
    return true;
}

// Gives the device direction whose heading is reported. The y axis is tilted along with the device
// from lying flat to its present position, so it stays usable when the device stands up: g = (0,
// -1, 0) gives (0, 0, -1). s chooses the flat position to start from, and is positive just when
// g.z exceeds the horizontal part.
QVVector3 QVAttitudeFilter::headingDirection() const {
    const QVVector3 g = QV_down(q);
    const float h = std::sqrt(g.x * g.x + g.y * g.y);
    const float s = g.z > h ? 1.0f : -1.0f;
    const float theta = std::atan2(h, s * g.z);
    const QVVector3 axis = QV_cross(g, QVVector3{0, 0, s});
    const QVVector3 north{0, 1, 0};
    // Within 10 degrees of flat the axis is too short to be reliable, so y itself is used.
    if (QV_norm(axis) <= kSin10)
        return north;
    return QV_rotate(QV_delta(QV_scale(QV_normalise(axis), -theta)), north);
}

float QVAttitudeFilter::headingDegrees() const {
    const QVVector3 w = QV_rotate(q, headingDirection());
    // The minus sign makes the angle grow clockwise seen from above, with world x at 0 and
    // negative y at 90 degrees.
    float heading = std::atan2(-w.y, w.x) * 57.29578f;
    while (heading < 0)
        heading += 360;
    // A tiny negative angle plus 360 can round to exactly 360, which this loop brings back to 0.
    while (heading >= 360)
        heading -= 360;
    return heading;
}
