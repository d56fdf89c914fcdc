/*
 * Corrects the heading of the attitude q from one of three sources: magnetometer samples, visual
 * fixes or course fixes. updateHeading() passes a sample to northUpdate(), or in course mode uses
 * it merely as a tick to apply the stored course again. courseFix() stores courses and enters that
 * mode, and takeClassifierRecord() leaves it. Initialising and correcting from the magnetometer
 * both depend on gate(), which judges the record stored by takeCompassCalibration(). Filter
 * corrections come out of the shared covariance as a small rotation, which is multiplied onto q
 * and normalised.
 */
#include "sensorhub/motion/CourseCorrection.h"

#include <cmath>
#include <cstring>

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kDegrees = 57.29578f;
constexpr float kHeadingFloor = 0.0037184698f;     // rad² always in the heading variance
constexpr float kCalibrationTerm = 0.61685026f;    // rad² at no confidence
constexpr uint64_t kVisualHold = 60000000;         // µs of no magnetometer update after a fix
constexpr uint64_t kCourseFreshness = 999999;      // µs
constexpr uint64_t kNoReference = 90000000;        // µs
constexpr uint64_t kCourseModeLimit = 1200000000;  // µs
constexpr float kLargeCorrection = 0.6981317f;     // 40°
constexpr float kTiny = 1.1920929e-07f;

// Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN.
float clampUnit(float c) {
    return c < -1 ? -1 : c > 1 ? 1 : c;
}

// (1, 0, 0) of the world seen in device coordinates.
QVVector3 northOf(const QVQuaternion& q) {
    return {2 * (q.w * q.w + q.x * q.x) - 1, 2 * (q.x * q.y - q.w * q.z),
            2 * (q.w * q.y + q.x * q.z)};
}

QVQuaternion inverse(const QVQuaternion& q) {
    return QV_normalise({-q.x, -q.y, -q.z, q.w});
}

}  // namespace

QVCourseCorrectionFilter::QVCourseCorrectionFilter(QVRotationWindow* window, QVNorthProvider* north)
    : QVAttitudeFilter(window), north_(north) {
    calibration_ = QVCompassClearedRecord();
    calibration_.kind = kQVCompassCleared;
}

// The calibration record and the kind gate() last saw survive, so north can be initialised again
// without a new record. A course of -1 means none: updateHeading() refuses negative courses.
void QVCourseCorrectionFilter::reset() {
    QVAttitudeFilter::reset();
    headingInitialised_ = false;
    visualFixPending_ = false;
    visualFixTime = 0;
    courseMode_ = false;
    courseTime_ = 0;
    course_ = courseUncertainty_ = -1;
}

QVVector3 QVCourseCorrectionFilter::calibratedField(const QVVector3& m) const {
    // The rows of A serve as the map's columns: c_i = Σ_k A[k][i]·m_k + t_i.
    const float* A = calibration_.A;
    QVVector3 c{A[0] * m.x + A[3] * m.y + A[6] * m.z + calibration_.t[0],
                A[1] * m.x + A[4] * m.y + A[7] * m.z + calibration_.t[1],
                A[2] * m.x + A[5] * m.y + A[8] * m.z + calibration_.t[2]};
    const float F = calibration_.expectedField;
    if (F > 0 && calibration_.kind == kQVCompassGradedWithField) {
        const bool positive = A[0] > 0 && A[4] > 0 && A[8] > 0;
        // s is the mean raw field that the diagonal maps to 1. With 0.02 along the diagonal s is
        // 50, and an expected field of 45 scales c by 50/45, so before the offset a 45 µT sample
        // gives 0.9 · 1.11 = 1. A diagonal that isn't wholly positive leaves c unscaled.
        const float s = positive ? (1 / A[0] + 1 / A[4] + 1 / A[8]) / 3 : 0;
        if (s > 0)
            c = QV_scale(c, s / F);
    }
    return c;
}

float QVCourseCorrectionFilter::headingVariance(float x) const {
    // Field errors up to 0.2 add nothing. Beyond that asin turns the excess into an angle, capped
    // at π/2 because asin is undefined above 1. For x = 0.7, u is 0.5, a is 0.524 and a² adds
    // 0.274. A confidence of 0.86 shrinks the calibration term from 0.617 to 0.031.
    const float u = x > 0.2f ? x - 0.2f : 0;
    const float a = u > 1 ? kPi / 2 : std::asin(u);
    const float conf = calibration_.confidence;
    return a * a + kCalibrationTerm * std::exp(-5 * std::fmax(conf - 0.26f, 0.0f)) + kHeadingFloor;
}

bool QVCourseCorrectionFilter::gate() {
    const uint8_t k = calibration_.kind;
    const float conf = calibration_.confidence;
    // The first call after a change of kind records it and returns false, so a usable record takes
    // effect from the next call. Kinds are ranked as signed bytes: 0xFF comes below 0.
    if (k != lastCalibrationKind) {
        if (conf >= 0.8f && static_cast<int8_t>(k) > static_cast<int8_t>(lastCalibrationKind))
            headingInitialised_ = false;  // a better calibration: initialise north again
        lastCalibrationKind = k;
        return false;
    }
    switch (k) {
    case kQVCompassGradedWithoutField: {
        const QVVector3 g{calibration_.gravity[0], calibration_.gravity[1],
                          calibration_.gravity[2]};
        // This kind of record holds for the pose it was made in: between unit vectors 0.94 allows
        // gravity to differ by about 20°.
        return conf > 0.825f && QV_dot(g, QV_down(q)) > 0.94f;
    }
    case kQVCompassGradedWithField:
        return conf > 0.52f || (calibration_.consensus & 1);
    case kQVCompassPublished:
        return conf > 0.2704f;
    default:
        return false;
    }
}

bool QVCourseCorrectionFilter::initializeDown() {
    return QVAttitudeFilter::initializeDown();
}

bool QVCourseCorrectionFilter::initializeNorth() {
    if (!north_->magnetometerRingFull() || !gate() || !provider->accelFull())
        return false;
    const QVVector3 b = calibratedField(north_->magnetometerMean());
    const float variance = headingVariance(std::fabs(QV_norm(b) - 1));
    const bool r = initializeState(b, {1, 0, 0}, variance);
    headingInitialised_ = r;
    // A failed attempt clears headingInitialised_ but not an attitude gained earlier; without one
    // the filter falls back to tilt alone.
    initialised_ = initialised_ || r;
    QV_log(QV_FMT("initialize north,%u,q.x,%f,q.y,%f,q.z,%f,q.w,%f"), r ? 1u : 0u, q.x, q.y, q.z,
           q.w);
    if (!initialised_)
        initializeDown();
    return r;
}

bool QVCourseCorrectionFilter::headingOnlyUpdate(const float h[9], const float r[3],
                                                 const float y[3], float angle, bool limit) {
    const QVVector3 delta = covariance.update(h, r, y);
    const QVVector3 d = QV_down(q);
    QVVector3 dv = QV_scale(d, QV_dot(delta, d));  // a rotation about the vertical only
    const float length = QV_norm(dv);
    // Despite its name, limit sets a minimum: a correction under 1% of the remaining angle is
    // lengthened to 1%. With 0.5 rad to go, 0.001 becomes 0.005, so the heading keeps closing in
    // when the filter's own steps are tiny. kTiny keeps a near-zero length out of the division.
    if (limit && length > kTiny && length < 0.01f * angle)
        dv = QV_scale(dv, 0.01f * angle / length);
    q = QV_normalise(QV_multiply(q, QV_delta(dv)));
    return true;
}

bool QVCourseCorrectionFilter::northUpdate(const QVVector3& m, uint64_t t) {
    if (!gate()) {
        if (!initialised_)
            initializeDown();
        return false;
    }
    if (!headingInitialised_) {
        initializeNorth();
        return false;
    }
    const QVVector3 n = QV_normalise(calibratedField(m));
    const QVVector3 d = QV_down(q);
    const QVVector3 h = QV_sub(n, QV_scale(d, QV_dot(n, d)));
    const float hl = QV_norm(h);
    const float* A = calibration_.A;
    const float largest = std::fmax(std::fabs(A[0]), std::fmax(std::fabs(A[4]), std::fabs(A[8])));
    // After a visual fix, magnetometer corrections wait 60 s so that they do not pull the heading
    // back; the first one applied after that ends the hold.
    if (visualFixPending_ &&
        static_cast<float>(t - visualFixTime) < static_cast<float>(kVisualHold))
        return false;
    const float e = north_->fieldError();
    // hl is the horizontal share of a unit vector. With a largest gain of 0.02, anything under
    // 0.08 is refused: a field within about 4.6° of the vertical, which hardly defines a heading.
    // headingAndAccuracyDegrees() reads northUpdateApplied_ to decide whether its limit may
    // shrink.
    if (hl < 4 * largest || std::fabs(e) > 0.2f || !north_->fieldTrusted()) {
        northUpdateApplied_ = false;
        return false;
    }
    northUpdateApplied_ = true;
    const QVVector3 hh = QV_scale(h, 1 / hl);
    const float v = headingVariance(std::fabs(e));
    const float R[3] = {v, v, v};
    const QVVector3 a = northOf(q);
    float H[9];
    QV_cross_matrix(a, H);
    const QVVector3 y = QV_sub(hh, a);
    const float angle = std::acos(clampUnit(QV_dot(hh, a)));
    headingOnlyUpdate(H, R, &y.x, angle, true);
    visualFixPending_ = false;
    return true;
}

bool QVCourseCorrectionFilter::visualFix(uint64_t, const QVQuaternion& qv, float accuracy) {
    QV_log(QV_FMT("visual localization,measurement,%f,%f,%f,%f"), qv.x, qv.y, qv.z, qv.w);
    const float phi = std::acos(clampUnit(QV_dot(northOf(qv), northOf(q)))) * kDegrees;
    // A fix more than 30° away from a heading backed by a field-graded calibration is dropped, and
    // the return value is still true.
    if (phi > 30 && calibration_.kind == kQVCompassGradedWithField)
        return true;
    visualFixPending_ = true;
    visualFixTime = provider->lastTime;
    QVQuaternion error = QV_normalise(QV_multiply(inverse(q), qv));
    // q and -q are the same rotation; a positive w selects the turn of at most 180°.
    if (error.w < 0)
        error = QV_normalise({-error.x, -error.y, -error.z, -error.w});
    const float psi = 2 * std::acos(std::fmin(error.w, 1.0f));
    const float H[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float R[3] = {accuracy, accuracy, accuracy};
    const float y[3] = {error.x, error.y, error.z};
    QVVector3 delta = covariance.update(H, R, y);
    const float length = QV_norm(delta);
    // The filter supplies the axis and the fix the size: a correction shorter than the whole error
    // is stretched to it. With an error of 20° and a filter step of 8°, q turns the full 20°.
    if (length > kTiny && length < psi)
        delta = QV_scale(delta, psi / length);
    q = QV_normalise(QV_multiply(q, QV_delta(delta)));
    return true;
}

float QVCourseCorrectionFilter::theta() const {
    return std::sqrt(attitudeVariance());
}

bool QVCourseCorrectionFilter::headingAndAccuracyDegrees(float* heading, float* accuracy) const {
    *heading = -1;
    *accuracy = 180;
    if (!initialised_)
        return false;
    float h = headingDegrees();
    if (calibration_.hostField == 0) {
        h += 180;
        while (h >= 360)
            h -= 360;
    }
    *heading = h;
    if (!headingInitialised_)
        return true;
    // This shrinks per call, not per unit of time, although the method is const. From π/4 it takes
    // about 462 calls with north updates applied to reach 0.
    headingLimit_ = std::fmax(headingLimit_ - 0.0017f * (northUpdateApplied_ ? 1 : 0), 0.0f);
    const float conf = calibration_.confidence;
    const float a = 2 * std::sqrt(attitudeVariance()) +
                    std::sqrt(kCalibrationTerm * std::exp(-5 * std::fmax(conf - 0.26f, 0.0f))) +
                    std::sqrt(kHeadingFloor) + headingLimit_;
    *accuracy = std::fmin(a, kPi) * kDegrees;
    if (courseMode_)
        *accuracy = std::fmin(2 * theta(), kPi) * kDegrees;
    return true;
}

bool QVCourseCorrectionFilter::headingAndAccuracy(uint32_t* heading, uint32_t* accuracy) const {
    float h, a;
    const bool result = headingAndAccuracyDegrees(&h, &a);
    std::memcpy(heading, &h, 4);
    std::memcpy(accuracy, &a, 4);
    return result;
}

void QVCourseCorrectionFilter::takeCompassCalibration(const uint8_t* record) {
    QVCompassCalibrationRecord next;
    std::memcpy(&next, record, sizeof next);
    // Compared before the store, which overwrites the old kind; takeClassifierRecord() uses and
    // clears the flag.
    northChanged_ = calibration_.kind != next.kind;
    calibration_ = next;
}

float QVCourseCorrectionFilter::yawDegrees() const {
    return headingDegrees();
}

bool QVCourseCorrectionFilter::courseUpdate(float c, float u) {
    // A course of 90° gives (0, -1, 0), so the world's y axis points along a course of 270°.
    const QVVector3 m{std::cos(c), -std::sin(c), 0};
    float n = std::sin(u) * std::sin(u);
    if (!initialised_)
        initializeDown();
    if (!initialised_)
        return false;
    const QVVector3 horizontal = headingDirection();
    if (!courseInitialised_) {
        // The heading from the course: the body's horizontal direction onto m.
        courseInitialised_ = initializeState(QV_rotate(inverse(q), m), horizontal, n);
        QV_log(QV_FMT("initialize course,%u,q.x,%f,q.y,%f,q.z,%f,q.w,%f"),
               courseInitialised_ ? 1u : 0u, q.x, q.y, q.z, q.w);
        return false;
    }
    // Tilt: the device's third axis against the provider's reference axis.
    const QVVector3 third = QV_rotate(q, {0, 0, 1});
    const float d = QV_dot(third, north_->referenceAxis());
    // The noise grows with d by a factor between 1 and 400: 0.48 gives about 200, and 0.873 or
    // more gives 400.
    if (d > 0.0873f) {
        const float f = (d - 0.0873f) / 0.7857f * 400;
        n *= f < 1 ? 1 : f > 400 ? 400 : f;
    }
    const QVVector3 p = QV_rotate(q, horizontal);
    const float alpha = std::acos(clampUnit(p.x * std::cos(c) - p.y * std::sin(c)));
    // Once per entry into course mode, an error over 40° is turned away in one step, leaving the
    // covariance untouched. acos has lost the direction, so a cross product supplies the sign, and
    // the turn goes on the left of q because it is in world axes.
    if (alpha > kLargeCorrection && firstCorrectionPending_) {
        // Turn about the world's vertical by the angle from p to m.
        const float sign = p.x * m.y - p.y * m.x >= 0 ? 1.0f : -1.0f;
        const QVQuaternion turn = QV_delta({0, 0, sign * alpha});
        q = QV_normalise(QV_multiply(turn, q));
        QV_log(QV_FMT("CourseCorrection, large correction, deltaH, %.3f"), alpha * kDegrees);
        firstCorrectionPending_ = false;
        return true;
    }
    // A vector measurement of the course in body axes.
    const QVVector3 measured = QV_rotate(inverse(q), m);
    float H[9];
    QV_cross_matrix(horizontal, H);
    const QVVector3 y = QV_sub(measured, horizontal);
    const float R[3] = {n, n, n};
    const QVVector3 delta = covariance.update(H, R, &y.x);
    q = QV_normalise(QV_multiply(q, QV_delta(delta)));
    return true;
}

bool QVCourseCorrectionFilter::updateHeading(const QVVector3& m, uint64_t time) {
    if (!courseMode_)
        return northUpdate(m, time);
    if (course_ < 0 || !north_->headingReference())
        return false;
    if (!hold_ && courseTime_ + kCourseFreshness <= north_->time())
        return false;
    return courseUpdate(course_, courseUncertainty_);
}

bool QVCourseCorrectionFilter::courseFix(float course, float courseUncertainty, float speed,
                                         float speedUncertainty) {
    if (initialised_ && courseMode_ && course >= 0 && speed >= 0) {
        const bool still = speedUncertainty < 1.0f && speed < 0.5f &&
                           north_->rotationStatistic() < 0.0261799f;  // 1.5°/s
        if (still) {
            // Standing still yields no usable course, so the first such fix freezes the filter's
            // own heading as the course. Later ones renew courseTime_, which keeps the 20-minute
            // limit in takeClassifierRecord() from running out.
            if (!hold_) {
                hold_ = true;
                course_ = yawDegrees() * (kPi / 180);
                courseUncertainty_ = 2 * theta();
            } else {
                courseTime_ = north_->time();
            }
            return false;
        }
        hold_ = false;
    }
    // The speed must exceed 1 m/s even after its uncertainty is taken off: 3 ± 1.5 passes, 2 ± 1
    // does not.
    const bool accepted =
        course >= 0 && speed >= 0 && courseUncertainty <= 45 && speed - speedUncertainty > 1.0f;
    if (!accepted) {
        course_ = courseUncertainty_ = -1;
        return false;
    }
    courseTime_ = north_->time();
    course_ = course * (kPi / 180);
    courseUncertainty_ = courseUncertainty * (kPi / 180);
    if (!north_->headingReference())
        return false;
    if (!courseMode_) {
        courseMode_ = true;
        firstCorrectionPending_ = true;
        QV_log(
            QV_FMT("CourseCorrection, Enter courseMode. course_unc,%.2f,speed,%.2f,timestamp,%llu"),
            courseUncertainty, speed - speedUncertainty, courseTime_);
    }
    return courseUpdate(course_, courseUncertainty_);
}

void QVCourseCorrectionFilter::takeClassifierRecord(const uint8_t* record, uint8_t) {
    if (courseMode_) {
        const bool reference = north_->headingReference();
        const bool ped = !reference && (record[0] & 0x70) != 0 && record[4] > 1;
        const uint64_t now = north_->time();
        const bool vto = now > north_->lastReferenceTime() + kNoReference;
        const bool refChange = northChanged_ && calibration_.kind == kQVCompassGradedWithField &&
                               calibration_.confidence >= 0.95f;
        const bool timeout = now > courseTime_ + kCourseModeLimit;
        // The timeout ends course mode even with a heading reference; the other reasons need the
        // reference to be gone.
        const bool leave = ped || timeout ||
                           (!reference && (record[8] == 0 || record[5] == 0) && (vto || refChange));
        if (leave) {
            courseMode_ = false;
            QV_log(
                QV_FMT("CourseCorrection, exit course mode : ped %d vto %d cto %d state %d cal %d"),
                ped ? 1 : 0, vto ? 1 : 0, timeout ? 1 : 0, SNX_read<uint32_t>(record, 0),
                northChanged_ ? 1 : 0);
        }
    }
    // Cleared outside course mode too, so a change of kind counts for the next classifier record
    // alone.
    northChanged_ = false;
}
