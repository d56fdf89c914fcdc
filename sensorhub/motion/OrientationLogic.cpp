/*
 * Turns smoothed accelerometer outputs into one of six axis directions, or unknown, and reports
 * changes through the hooks. The accelerometer path judges how settled the device is, compares the
 * axes of the mean with thresholds, and finally switches the gyroscope on or off. The gyroscope
 * path follows a turn about z and leaves its verdict in rotating_ and fastRotation_, which the
 * next accelerometer output reads to classify at once or to hold back. In return the accelerometer
 * path sets tilted_, without which no rotation candidate starts. Both paths change the same fields
 * without a lock, so their calls must not overlap.
 */
#include "sensorhub/motion/OrientationLogic.h"

#include <cfloat>
#include <cmath>

namespace {

// One missed output at 25 Hz makes an interval of exactly 80000, which passes because the test is
// "greater than". The gyroscope test is "at least", so 125000, two and a half periods, still
// passes.
constexpr uint64_t kAccelGap = 80000;     // µs between 25 Hz outputs before a gap
constexpr uint64_t kGyroGap = 125001;     // µs between 20 Hz outputs
constexpr uint64_t kGyroIdle = 10000000;  // µs of stillness before the gyroscope goes off
constexpr float kStillVariance = 0.008f;
constexpr float kSettleVariance = 0.0325f;

float larger(float a, float b) {
    return a > b ? a : b;
}

}  // namespace

// Leaves rotationCandidate_ set, so after a sharp slowdown the same candidate goes on from angle
// 0; cancelRotation ends the candidate as well.
void QVOrientationLogic::clearTracking() {
    rotationCounter_ = 0;
    angle_ = 0;
    decelerations_ = 0;
    rotationC_.clear();
}

// Does not touch rotating_, which the next gyroscope output works out again.
void QVOrientationLogic::cancelRotation() {
    rotationCandidate_ = false;
    clearTracking();
}

void QVOrientationLogic::clearRotationState() {
    if (!rotating_)
        return;
    clearTracking();
    rotating_ = false;
    rotationCandidate_ = false;
}

void QVOrientationLogic::accelerometerOutput(const QVVector3& a, uint64_t t) {
    // The output that reveals the gap is dropped with the window, and a lastAccelTime_ of 0 lets
    // the next one start afresh.
    if (lastAccelTime_ != 0 && (t < lastAccelTime_ || t - lastAccelTime_ > kAccelGap)) {
        hooks_->trace(kQVOrientationTraceGap, t, static_cast<uint32_t>(t - lastAccelTime_));
        QV_log(
            QV_FMT("[Orientation] Accelerometer gap or out of order! seq %u, deltaInterval=%llu"),
            0u, t - lastAccelTime_);
        accelD_.clear();
        lastAccelTime_ = 0;
        return;
    }
    accelD_.push(a);
    if (firstAccelTime_ == 0)
        firstAccelTime_ = t;
    lastAccelTime_ = t;
    uint8_t candidate = kQVOrientationUnknown;
    QVVector3 m = accelD_.mean();
    // This compares the squared length with 1, so a mean of 1.1 g gives 0.21. Until five outputs
    // are in, vmax is FLT_MAX and the new window passes for movement.
    const float dev = std::fabs(QV_dot(m, m) - 1);
    const float vmax = accelD_.full() ? accelD_.largestVariance() : FLT_MAX;

    if (gyroStarted_) {
        // Between 0.85 and 0.9 tilted_ keeps its value, so it does not flicker near the limit.
        if (!rotating_ && vmax < kSettleVariance) {
            if (std::fabs(m.z) < 0.85f)
                tilted_ = true;
            else if (std::fabs(m.z) > 0.9f)
                tilted_ = false;
        }
        if (rotating_) {
            const float devLimit = std::fabs(angle_) > 80 ? 0.4f : 0.3f;
            const float dominance = rotationC_.count() ? rotationC_.axis[1].ring.newest() : 0;
            // A turn about z cannot move gravity to another axis once gravity lies almost wholly
            // along z, so the turn is dropped. It is also dropped when the accelerometer is
            // disturbed and z leads the other rates by less than 90 deg/s. Setting fastRotation_
            // then closes the quick path below until the next gyroscope output.
            if (std::fabs(m.z) > 0.925f ||
                ((vmax > 3.5f * kSettleVariance || dev > devLimit) && dominance < 90)) {
                QV_log(QV_FMT("[Orientation] Nixed rotationAroundZ state."));
                angle_ *= 0.8f;
                --rotationCounter_;
                rotating_ = false;
                fastRotation_ = true;
            }
            const QVVector3 lastA = gyroA_.count() ? gyroA_.last() : QVVector3{};
            // Five outputs span 160 ms, so their mean lags behind a turn; above 30 deg/s the
            // newest output takes its place. dev and vmax still describe the whole window.
            if (std::fabs(lastA.z) > 30 && std::fabs(accelD_.last().z) < 0.9f) {
                m = accelD_.last();
                gateOpen_ = false;
                adaptive_ = 0.45f;
            }
        }
    }

    // While this is true, settle_ must reach 4 before the output is classified. The still or
    // rotating case below lifts it, unless fastRotation_ is set.
    settleGate_ = true;
    if (accelD_.full()) {
        // Before the gyroscope has started the limits are wider: 1.5 times for dev and 2.25, its
        // square, for variances. The still limit of 0.008 becomes 0.018.
        const float k = gyroStarted_ ? 1.0f : 1.5f;
        const float q = gyroStarted_ ? 1.0f : 2.25f;
        bool motion;
        if (rotating_ || (dev < 0.15f * k && vmax < kStillVariance * q)) {
            motion = false;
            if (!fastRotation_) {
                settleGate_ = false;
                settle_ = 0;
            }
        } else if (dev >= 0.3f * k) {
            motion = true;
        } else if (vmax < kSettleVariance * q) {
            motion = false;
            if (!fastRotation_)
                ++settle_;
        } else if (std::fabs(m.z) < 0.95f && (std::fabs(m.x) > 0.45f || std::fabs(m.y) > 0.45f) &&
                   vmax < 4 * kSettleVariance * q) {
            ++settle_;
            motion = false;
        } else {
            motion = true;
        }
        // Calm gyroscope means let a moderately disturbed output add 2 to settle_ instead of
        // resetting it, so two such outputs go from 0 to 4 and allow classification. With
        // fastRotation_ set and a newest rate of 175 or more, the count is merely kept.
        const bool helped = gyroStarted_ && gyroA_.full() && gyroB_.full() && settleGate_ &&
                            settle_ <= 3 && dev < 0.45f && vmax < 0.13f &&
                            gyroB_.largestVariance() < 2000 &&
                            (gyroB_.largestAbsMean() < 30 ||
                             (gyroB_.largestAbsMean() < 60 && gyroB_.largestVariance() < 800));
        if (helped) {
            if (!(fastRotation_ && QV_largest_abs(gyroA_.last()) >= 175))
                settle_ += 2;
        } else if (motion) {
            settle_ = 0;
        }
    }

    bool classify = true;
    if (settleGate_) {
        gateOpen_ = true;
        if (settle_ < 4)
            classify = false;
    }
    if (classify) {
        float enter, margin;
        if (formFactor <= 1) {
            enter = 0.5f;
            margin = 0.4f;
        } else {
            margin = 0.35f;
            enter = gateOpen_ ? 0.5f : 0.45f;
            // Eases the limit down instead of letting it jump: after 0.5 with the gate open, the
            // next values are (0.5 + 0.45) / 2 = 0.475 and then 0.4625.
            if (adaptive_ > enter)
                enter = (adaptive_ + enter) / 2;
            adaptive_ = enter;
        }
        const bool portrait = std::fabs(m.y) > std::fabs(m.x);
        const float main = portrait ? std::fabs(m.y) : std::fabs(m.x);
        float other = portrait ? std::fabs(m.x) : std::fabs(m.y);
        bool suppressed = false;
        // In a recognised turn the weaker axis is ignored, so the new side is found sooner: y 0.62
        // and x 0.45 differ by just 0.17, but with other at 0 both tests pass.
        if (rotating_ && !settleGate_ && other < 0.5f && -m.z < 0.85f) {
            other = 0;
            enter = 0.5f;
            margin = 0.4f;
            suppressed = true;
        } else if (other <= 0.15f && -m.z <= 0.8f) {
            other = 0;
        }
        if (portrait) {
            // Positive y is harder to reach here: with the gate open it needs 0.65 and a lead of
            // 0.5, where negative y needs 0.5 and 0.35.
            if (!suppressed && formFactor >= 2 && m.y >= 0) {
                enter += 0.15f;
                margin += 0.15f;
            }
            if (main > enter && main - other > margin)
                candidate = m.y >= 0 ? kQVOrientationYPositive : kQVOrientationYNegative;
        } else if (main > enter && main - other > margin) {
            if (formFactor <= 1) {
                // Here x must pass 0.65, and the first six such outputs are merely counted; the
                // seventh gives the candidate. A weaker output does not reset the count, but a
                // known candidate does.
                if (main - enter > 0.15f) {
                    if (landscapeCount_ >= 6)
                        candidate = m.x >= 0 ? kQVOrientationXPositive : kQVOrientationXNegative;
                    ++landscapeCount_;
                }
            } else {
                candidate = m.x >= 0 ? kQVOrientationXPositive : kQVOrientationXNegative;
            }
        }
        const bool faceAllowed =
            !(gyroStarted_ && rotating_) || (gyroA_.count() && std::fabs(gyroA_.last().z) <= 60);
        if (candidate == kQVOrientationUnknown && faceAllowed) {
            // z must lead the stronger side axis by more than 0.4: z 0.8 with side 0.6 stays
            // unknown, while 0.9 with 0.43 is accepted.
            const float side = larger(main, other);
            if (m.z > 0.5f && m.z - side > 0.4f)
                candidate = kQVOrientationZPositive;
            else if (m.z < -0.5f && -m.z - side > 0.4f)
                candidate = kQVOrientationZNegative;
        }
        if (!settleGate_) {
            gateOpen_ = false;
            if (gyroStarted_ && vmax < kStillVariance &&
                (rotationCounter_ < 2 || candidate == current_) &&
                (std::fabs(m.z) > 0.85f || gyroB_.largestAbsMean() < 30))
                cancelRotation();
        }
    }

    if (candidate != kQVOrientationUnknown)
        landscapeCount_ = 0;
    // Unknown replaces just the initial undecided state; later it leaves the last known
    // orientation in place. current_ is stored before the hook runs, so a hook that asks for
    // current() gets the new code.
    if ((candidate != kQVOrientationUnknown && candidate != current_) ||
        (candidate == kQVOrientationUnknown && current_ == kQVOrientationUndecided)) {
        QV_log(QV_FMT("[Orientation] Notify from, %u -> %u"), current_, candidate);
        adaptive_ = 0.45f;
        tilted_ = candidate >= 1 && candidate <= 4;
        gateOpen_ = false;
        cancelRotation();
        current_ = candidate;
        hooks_->trace(kQVOrientationTraceChange, t, candidate);
        QV_log(QV_FMT("[Orientation] updating orientation change %u"), candidate);
        hooks_->orientationChanged(candidate, t);
    }

    const bool still = accelD_.full() && vmax <= 0.0001f;
    if (still) {
        if (t > lastMotionTime_ + kGyroIdle && hooks_->gyroscopeOn()) {
            QV_log(QV_FMT("[Orientation] stationary; turning gyro off"));
            hooks_->setGyroscope(false);
            clearRotationState();
        }
    } else if (orientationWanted) {
        lastMotionTime_ = t;
        if (!hooks_->gyroscopeOn()) {
            QV_log(QV_FMT("[Orientation] in motion; turning gyro on"));
            // Zeroed so that the first output after the pause is not taken for a gap. gyroStarted_
            // is set before the hook because gyroscopeOutput discards its input until then.
            lastGyroTime_ = 0;
            firstAccelTime_ = 0;
            gyroStarted_ = true;
            hooks_->setGyroscope(true);
        }
    }
}

void QVOrientationLogic::gyroscopeOutput(const QVVector3& g, uint64_t t) {
    if (!gyroStarted_)
        return;
    if (lastGyroTime_ != 0 && (t < lastGyroTime_ || t - lastGyroTime_ >= kGyroGap)) {
        hooks_->trace(kQVOrientationTraceGap, t, static_cast<uint32_t>(t - lastGyroTime_));
        QV_log(QV_FMT("[Orientation] Gyro gap or out of order! seq %u, deltaInterval=%llu"), 0u,
               t - lastGyroTime_);
        // Unlike in the accelerometer path, this output is kept as the first of the new window,
        // but it adds no rotation features.
        gyroA_.clear();
        lastGyroTime_ = 0;
    }
    gyroA_.push(g);
    if (lastGyroTime_ != 0) {
        const QVVector3 mA = gyroA_.mean();
        gyroB_.push(mA);
        if (rotationCandidate_ || tilted_) {
            const float x = larger(std::fabs(mA.x), std::fabs(mA.y));
            const QVVector3 features{mA.z, std::fabs(mA.z) - x, x};
            // A running candidate collects features without meeting the start conditions again. To
            // start with x at 10, the average of the smoothed and newest z rates must exceed 1.25
            // · 40 = 50 deg/s.
            if (rotationCandidate_) {
                rotationC_.push(features);
            } else if (x < 90 && std::fabs((mA.z + g.z) / 2) > 1.25f * (x + 30) &&
                       (std::fabs(mA.z) > 45 || std::fabs(g.z) > 75)) {
                rotationC_.push(features);
                rotationCandidate_ = true;
                ++rotationCounter_;
                angle_ = 0;
                decelerations_ = 0;
            }
        }
    }

    rotating_ = false;
    fastRotation_ = false;
    bool skipFast = false;
    if (rotationCandidate_) {
        const QVVector3 gL = gyroA_.last();
        const QVVector3 a = accelD_.mean();
        const float e = QV_dot(a, a) - 1;
        if (std::fabs(e) < 0.3f && std::fabs(a.z) > 0.9f) {
            cancelRotation();
        } else {
            // At 20 Hz, a rate of 100 deg/s adds 5 degrees.
            angle_ += gL.z / 20;
            const float k = std::fabs(angle_) > 75 ? 15.0f : 2.0f;
            const float meanZ = rotationC_.axis[0].mean();
            if ((meanZ < -30 && gL.z >= k) || (meanZ > 30 && gL.z <= -k)) {
                QV_log(QV_FMT("[Orientation] Transient!"));
                cancelRotation();
                fastRotation_ = true;
                // The early return skips the assignment at the end, so the time must be stored
                // here or the next interval would be too long.
                lastGyroTime_ = t;
                return;
            }
            bool stop = false;
            if (std::fabs(angle_) <= 65 && gyroA_.count() >= 2) {
                const float previous = gyroA_.axis[2].ring.at(gyroA_.count() - 2);
                const float last = gL.z;
                if ((previous < 0 && last > 0) || (previous > 0 && last < 0)) {
                    QV_log(QV_FMT("[Orientation] Likely transient."));
                    cancelRotation();
                    stop = true;
                } else {
                    // Slowing from 120 to 80 deg/s at 40 degrees gives 40, so a rotationCounter_
                    // of 5 falls to 3 and angle_ to 32.
                    const float s = std::fabs(previous) - std::fabs(last) - (angle_ > 45 ? 5 : 0);
                    if (s > 15) {
                        const int32_t before = decelerations_++;
                        if (rotationCounter_ > 0) {
                            if (s > 30 && rotationCounter_ != 1) {
                                rotationCounter_ -= 2;
                                angle_ *= 0.8f;
                            } else {
                                rotationCounter_ -= 1;
                            }
                        }
                        // A drop above 50, or the fourth slowdown, empties rotationC_; stop then
                        // keeps the code below from reading it.
                        if (s > 50 || before >= 3) {
                            clearTracking();
                            stop = true;
                        }
                    }
                }
            }
            if (!stop && rotationCandidate_) {
                const float meanRate = rotationC_.axis[2].mean();
                const float lastDominance = rotationC_.axis[1].ring.newest();
                const float blend = 0.6f * rotationC_.axis[1].mean() + 0.4f * lastDominance;
                const bool dominant =
                    blend > meanRate + 60 || lastDominance > 135 ||
                    (rotationC_.axis[2].variance() < 400 && blend > 1.05f * meanRate);
                const float lastZ = rotationC_.axis[0].ring.newest();
                const bool fast = std::fabs((gL.z + lastZ) / 2) > 150 ||
                                  (std::fabs(meanZ) > 45 && rotationC_.count() >= 2);
                if (meanRate < 90 && dominant && e > -0.85f && e < 0.25f && fast) {
                    ++rotationCounter_;
                    const float turned = std::fabs(angle_);
                    if (turned > 65) {
                        rotating_ = std::fabs(gL.z) <= (turned > 100 ? 225 : 255);
                    } else {
                        // With e at -0.4 the turn must exceed 50 degrees. The counter and the
                        // number of stored features must both be at least 4 as well.
                        const float needed =
                            35 + (std::fabs(e) > 0.1f ? 5 : 0) + (std::fabs(e) > 0.3f ? 10 : 0);
                        const int32_t held = static_cast<int32_t>(rotationC_.count());
                        rotating_ = turned > needed &&
                                    (rotationCounter_ < held ? rotationCounter_ : held) > 3;
                    }
                    skipFast = rotating_;
                }
            }
        }
    }
    // Quick movement that was not recognised as a turn about z holds back settling.
    if (!skipFast) {
        const float fastest = QV_largest_abs(gyroA_.last());
        if (fastest > 60) {
            fastRotation_ = true;
            if (fastest > 195 && settle_ > 0)
                --settle_;
            QV_log(QV_FMT("SENSOR,[Orientation],Rotating! Current max gyro rate %.3f"), fastest);
        }
    }
    lastGyroTime_ = t;
}
