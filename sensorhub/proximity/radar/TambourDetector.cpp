/*
 * Turns the radar's per-scan sums into range and amplitudes, and those into presence, detection
 * and trigger decisions. Tambour_derive and Tambour_reported_range are stateless;
 * TambourDetector::run carries state from scan to scan, so scans must reach it in time order,
 * after setupModel. In run the baseline is updated first, the excess over it gives range and
 * presence, and the approach budget can then start a new acquisition that the following scan works
 * on. The calibration half checks a record, derives the constants that the range correction and
 * the model use, and fits the compression table that compressionLookup reads.
 */
#include "sensorhub/proximity/radar/TambourDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Halved because the path runs out and back, so a round-trip delay in µs becomes a distance in mm.
constexpr float kHalfLightMmPerUs = 299704.66f * 0.5f;

// Division where a zero count or factor would trap natively and give 0 on the chip.
float ratio(float a, float b) {
    return b != 0.0f ? a / b : 0.0f;
}

}  // namespace

TambourDerived Tambour_derive(const VL62L0Frame& f, const TambourScanConstants& c) {
    TambourDerived d{};
    const float n = static_cast<float>(c.N), m1 = static_cast<float>(f.M1);
    const float shift = static_cast<float>(1u << c.shift);
    // Both sums become float before the subtraction, so an S3 above S0 gives a negative range
    // instead of a wrapped integer.
    d.rawRange = c.K * ratio(static_cast<float>(f.S0) - static_cast<float>(f.S3), n * m1) *
                 kHalfLightMmPerUs;
    d.A1 = 1000.0f * ratio(static_cast<float>(static_cast<int32_t>(f.S1)), c.K * 6 * n * m1);
    d.A2 = 1000.0f * ratio(static_cast<float>(f.S2), c.K * 4 * shift * m1);
    d.A3 = 1000.0f * ratio(static_cast<float>(static_cast<int32_t>(f.S4)), c.K * 6 * n * m1);
    d.sum = d.A1 + d.A2;
    if (c.driftCompensation) {
        const float t0 = static_cast<float>(c.referenceCode);
        // A threshold code 10 above the reference gives k = 1.207, and all three amplitudes are
        // divided by it. This must come before A1c and A2c, which take over the compensated
        // values.
        const float k = 1.0f + 0.0207f * (static_cast<float>(c.thresholdCode) - t0);
        d.A1 = ratio(d.A1, k), d.A2 = ratio(d.A2, k), d.sum = ratio(d.sum, k);
    }
    d.A1c = ratio(d.A1, f.G);
    d.A2c = ratio(d.A2, f.G);
    const float duration = c.K * 6 * (n + shift) * m1;
    // Clamped before the cast, since converting a float outside the range of uint16_t is
    // undefined.
    d.duration = static_cast<uint16_t>(std::clamp(duration, 0.0f, 65535.0f));
    d.S3Mean = static_cast<uint8_t>(
        std::clamp(std::round(ratio(static_cast<float>(f.S3), n * m1)), 0.0f, 255.0f));
    return d;
}

// Range for the report: an offset first, then at most one correction for an unwanted fixed return,
// then limits of 0 to 300 mm. A calibrated part uses the profile's offset in place of the fuse's,
// and only there is the result floored at 0 before the correction.
float Tambour_reported_range(float rawRange, float A1c, const TambourRangeInputs& in) {
    float R = rawRange + in.fuseOffset;
    if (in.calibrated)
        R = std::max(0.0f, rawRange + in.profileOffset);
    const float a = A1c * in.amplitudeScale;
    // The measured range is taken as an amplitude-weighted mean of the target and a fixed return
    // of amplitude V2 at range V3. With a = 100, R = 20, b = 20 and V3 = 10 the target is (2000 -
    // 200) / 80 = 22.5 mm. This bit wins when both option bits are set.
    if (in.options & 2) {
        const float b = in.V2 * in.amplitudeScale;
        R = ratio(a * R - b * in.V3, a - b);
    } else if (in.options & 1) {
        // The same correction with the fixed return at range zero: a = 100, R = 20 and a scaled V1
        // of 20 give 2000 / 80 = 25 mm.
        R = ratio(a * R, a - in.V1 * in.amplitudeScale);
    }
    // R == R is false only for NaN, which std::clamp would pass through; it is reported as 0.
    return R == R ? std::clamp(R, 0.0f, 300.0f) : 0.0f;
}

// Hysteresis on the level above minimumLevel: on above 1500, off below 1000, unchanged between. A
// low ratio blocks switching on and forces off. The limits apply to the unscaled difference;
// gainScale affects only the published excess.
bool TambourNearDetector::update(float S, float minimumLevel, float gainScale, bool ratioLow) {
    const float d = S - minimumLevel;
    excess = d * gainScale;
    if (!on && d > 1500.0f && !ratioLow)
        on = true;
    else if (on && (d < 1000.0f || ratioLow))
        on = false;
    return on;
}

namespace {

// The expected return at range points 0, 1, ..., 10, 15, 20, ..., 100, 110, ..., 200 mm: model
// row 1.
constexpr float kRangePoints[39] = {0,  1,  2,   3,   4,   5,   6,   7,   8,   9,   10,  15,  20,
                                    25, 30, 35,  40,  45,  50,  55,  60,  65,  70,  75,  80,  85,
                                    90, 95, 100, 110, 120, 130, 140, 150, 160, 170, 180, 190, 200};
constexpr float kExpectedReturn[39] = {
    132.539f, 132.539f, 132.539f, 132.539f, 132.539f, 132.539f, 132.539f, 132.539f,
    132.539f, 132.539f, 132.539f, 65.164f,  35.725f,  25.511f,  17.742f,  12.997f,
    9.894f,   8.201f,   6.451f,   5.46f,    4.561f,   3.834f,   3.392f,   2.956f,
    2.549f,   2.204f,   2.005f,   1.771f,   1.602f,   1.251f,   1.064f,   0.883f,
    0.734f,   0.615f,   0.494f,   0.418f,   0.368f,   0.301f,   0.264f};

// Linear between the points and held flat past both ends: 12.5 mm lies midway between 132.539 and
// 65.164 and gives 98.85. The 300 mm of a quiet scan gets the last value, 0.264.
float expected_return(float range) {
    if (range <= kRangePoints[0])
        return kExpectedReturn[0];
    for (int i = 1; i < 39; ++i)
        if (range <= kRangePoints[i]) {
            const float t = (range - kRangePoints[i - 1]) / (kRangePoints[i] - kRangePoints[i - 1]);
            return kExpectedReturn[i - 1] + t * (kExpectedReturn[i] - kExpectedReturn[i - 1]);
        }
    return kExpectedReturn[38];
}

float median3(float a, float b, float c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Near is the range at which presence may begin, far the range beyond which it ends; the gap stops
// flicker. The close pair replaces the base pair while the baseline itself is strong.
constexpr float kBaseNear = 50.0f, kBaseFar = 90.0f;
constexpr float kCloseNear = 30.0f, kCloseFar = 80.0f;

}  // namespace

// Running median of three, and the latest rise with the level it started from. Values are stored
// from slot 1 on, so ring[0] stands for the sample before the first one.
void TambourTrendFilter::push(float x) {
    if (count == 0) {
        median = (ring[0] + x) / 2;
        rise = std::max(x - ring[0], 0.0f);
        riseBase = x < ring[0] ? 0.0f : ring[0];
    } else {
        const float p1 = ring[count % 8], p2 = ring[(count + 7) % 8];
        median = median3(p2, p1, x);
        const float d1 = x - p1, d2 = p1 - p2;
        // Two rising steps in a row are added: 1, 3, 5 gives a rise of 4 from base 1. After a peak
        // the earlier step is still reported for one more scan: 1, 6, 5 gives 5 from base 1.
        if (d1 > 0 && d2 > 0)
            rise = d1 + d2, riseBase = p2;
        else if (d1 > 0)
            rise = d1, riseBase = p1;
        else
            rise = std::max(d2, 0.0f), riseBase = d2 > 0 ? p2 : 0.0f;
    }
    ring[(count + 1) % 8] = x;
    ++count;
}

void TambourDetector::setupModel(const TambourModelBlock& m, uint64_t now) {
    f1_.clear();
    f2_.clear();
    active_ = strong_ = veryNear_ = false;
    budget_ = 0;
    r_ = 3.0f;
    history_ = {};
    baselineRange_ = m.V3;
    // An acquisition already running is left to finish and not started over.
    if (!(countdown_ > 0))
        startAcquisition(now);
    // Scales S so that level - V2 becomes 130. With level 127, V2 12.95 and peak 128.5 the scale
    // is 1.14 and modelLimit_ about 136.7, so thresholdA_ is about 126.7. Equal level and V2 would
    // divide by zero, hence the fallback of 1.
    gainScale = m.level != m.V2 ? 130.0f / (m.level - m.V2) : 1.0f;
    modelLimit_ = std::max(90.0f, gainScale * (m.peak - m.V2) * 1.89f - 112.23f);
    thresholdA_ = modelLimit_ - 10;
    thresholdB_ = 250.0f;
    extraValue_ = gainScale > 0 ? 29.0f / gainScale : 29.0f;
    nearThreshold_ = kBaseNear, farThreshold_ = kBaseFar;
}

// Asks for one settling scan; updateBaseline extends the countdown as needed. The sigma of 1e9
// marks the baseline as unknown: it makes the noise band so wide that scans count as quiet until a
// baseline is found.
void TambourDetector::startAcquisition(uint64_t time) {
    countdown_ = 1;
    baselineSigma = 1e9f;
    triggerTime_ = time;
    trigger = true;
    bits |= kTrigger;
}

// Forgets the approach state and the history because they were measured against the old baseline.
// The present flag is left for run to decide.
void TambourDetector::resetTracks() {
    active_ = strong_ = veryNear_ = false;
    budget_ = 0;
    nearThreshold_ = kBaseNear, farThreshold_ = kBaseFar;
    r_ = 3.0f;
    history_ = {};
}

// Standard error of a mean weighted by inverse variance: a weight sum of 0.5, as from two scans of
// sigma 2, gives 1.41. With no weight it is 1e9, so an empty estimate loses every comparison of
// spread.
float TambourDetector::Estimate::sigma() const {
    return weightSum > 0 ? static_cast<float>(std::sqrt(1.0 / weightSum)) : 1e9f;
}

// The end of an acquisition: the range threshold from the baseline's spread, and the statistic of
// how the baseline was found (`endedAbove`: 0, or the estimate that the last scan rose above).
void TambourDetector::endAcquisition(uint32_t endedAbove) {
    // A baseline sigma of 5 with a limit of 136.7 gives 116.7. The floor of 90 on modelLimit_ in
    // setupModel keeps the lower bound under the upper one, as std::clamp requires.
    rangeThreshold_ =
        std::clamp(modelLimit_ - 4 * baselineSigma, modelLimit_ / 2, modelLimit_ - 10);
    if (events_) {
        // Read before the estimates and used_ are cleared below. Keys 28 and 29 are ordinary ends,
        // 30 and 31 ends above an estimate; the odd ones mean that the second estimate had scans.
        const bool both = second_.scans > 0;
        events_->acquisitionKey = both ? (endedAbove ? 31 : 29) : (endedAbove ? 30 : 28);
        events_->acquisitionScans = static_cast<float>(used_);
    }
    first_ = {};
    second_ = {};
    used_ = 0;
    countdown_ = 0;
    acquiring_ = false;
    unstable = false;
}

// A scan of a low amplitude ratio joins the weighted mean of its kind: an unstable one corrected
// for the compression of strong returns, and weighed less when its second amplitude is very large.
void TambourDetector::addToEstimate(const Scan& s) {
    float value = s.S, sigma = s.sigma;
    // Value and sigma are divided alike, so the weight matches the corrected value: S = 80 at a
    // fraction of 0.2 becomes 100. A fraction of 1 or more has no valid inverse and is skipped.
    if (unstable && s.fraction < 1.0f) {
        value /= 1.0f - s.fraction;
        sigma /= 1.0f - s.fraction;
    }
    float weight = 1.0f / std::max(sigma * sigma, 1e-6f);
    if (unstable && s.A2c > 8000.0f)
        weight /= 4;
    Estimate& e = unstable ? second_ : first_;
    e.add(value, weight);
    baseline = e.mean();
    baselineSigma = e.sigma();
    // Scans of sigma 2 weigh 0.25 each, so the fourth brings the sigma to exactly 1 and lets the
    // countdown run out.
    if (baselineSigma > 1.0f)
        ++countdown_;  // Not yet settled: one more scan.
}

// Moves the baseline by one scan: slow tracking while the countdown is at zero, otherwise one step
// of an acquisition. run may call it a second time for the same scan, right after starting an
// acquisition.
void TambourDetector::updateBaseline(const Scan& s) {
    if (!s.tracking)
        return;
    if (forceFull_) {
        if (countdown_ <= 0)
            startAcquisition(s.time);
        forceFull_ = false;
        bits |= kForcedRestart;
    }
    if (countdown_ > 0)
        bits |= kAcquisitionRunning;
    // Seconds since the previous scan, or 0 for the first scan and for time that did not advance,
    // where the unsigned difference would wrap. With 0 the baseline does not creep upward.
    const float dt = previousTime_ && s.time > previousTime_
                         ? static_cast<float>(s.time - previousTime_) / 1e6f
                         : 0.0f;
    if (countdown_ <= 0) {
        // present still holds the previous scan's decision here, since run updates it later.
        // Without this return the baseline would climb toward the object and wear away its excess.
        if (present && s.activeModes && gainScale * (s.S - baseline) >= 600.0f)
            return;  // Frozen under a close object.
        bool drop = false;
        if (!s.ratioLow) {
            // Falls fast and rises slowly: from 100 a scan of 60 takes the baseline to 80 at once,
            // while a higher scan raises it by 10 per second, or 1 for scans 0.1 s apart.
            if (s.S < baseline) {
                baseline = (baseline + s.S) / 2, baselineSigma = s.sigma, drop = true;
            } else if (s.S > baseline) {
                baseline += 10 * dt;
                bits |= kBaselineRaised;
            }
        } else if (!s.largeA2) {
            // With a low ratio the scan must lie more than four sigmas away, and half of what
            // exceeds that band is taken: baseline 100, S 60 and sigma 5 give 90. With a large
            // second amplitude as well, the baseline stays put.
            if (s.S + 4 * s.sigma < baseline) {
                baseline -= (baseline - s.S - 4 * s.sigma) / 2, drop = true;
            } else if (baseline + 4 * s.sigma < s.S) {
                baseline += 10 * dt;
                bits |= kBaselineRaised;
            }
        }
        if (drop) {
            presenceThreshold_ = 200.0f;
            rangeThreshold_ = modelLimit_ - 10;
            bits |= kBaselineDropped;
        }
        baseline = std::max(baseline, 0.0f);
        return;
    }
    // Counted down first; a branch that needs another scan adds one back, so reaching zero below
    // means the baseline is settled.
    --countdown_;
    acquiring_ = true;
    // Once set, this holds until endAcquisition, and it steers later scans to the second estimate.
    // Under ece the sigma is divided by 6 first, so the limit of 8 is met at 48.
    if (s.ratioLow && (s.largeA2 || s.sigma / (s.ece ? 6.0f : 1.0f) >= 8.0f))
        unstable = true;
    uint32_t endedAbove = 0;
    if ((unstable && !s.fallback) || s.ece) {
        if (unstable && !s.fallback && events_)
            events_->unstable = true;
        ++countdown_;  // Not a scan to settle the baseline on.
    } else {
        ++used_;
        // Taken before this scan is added, so the scan is compared only with what earlier ones
        // found.
        const float m1 = first_.mean(), s1 = first_.sigma();
        const float m2 = second_.mean(), s2 = second_.sigma();
        // With a mean of 50, its sigma 1 and a scan sigma of 2, a scan above 62 ends the
        // acquisition on the old mean.
        if (first_.scans && s.S > m1 + 4 * (s1 + s.sigma)) {
            // Something arrived during the acquisition: keep what was seen before it.
            baseline = m1, baselineSigma = s1, countdown_ = 0, endedAbove = 1;
            bits |= kEndedAboveFirst;
        } else if (second_.scans && s1 > s2 && s.S > m2 + 4 * (s.sigma + s2)) {
            baseline = m2, baselineSigma = s2, countdown_ = 0, endedAbove = 2;
            bits |= kEndedAboveSecond;
        } else if (!s.ratioLow) {
            // Without a low ratio a single scan is enough: it replaces the baseline outright and
            // nothing is added to the countdown.
            baseline = s.S;
            baselineSigma = s.sigma;
        } else {
            addToEstimate(s);
        }
        resetTracks();
    }
    if (countdown_ <= 0)
        endAcquisition(endedAbove);
    baseline = std::max(baseline, 0.0f);
}

bool TambourDetector::recentHistory() const {
    // Age of the marked slot in a ring of 7: index 1 and mark 6 give an age of 2, which still
    // counts as recent. A negative mark means none.
    if (history_.marked >= 0 && (history_.index + 7 - history_.marked) % 7 < 3)
        return true;
    // Looks at five of the seven averages, skipping the slot to be written next and the one
    // completed last; one low average of r_ is enough.
    for (uint32_t i = 1; i <= 5; ++i)
        if (history_.averages[(history_.index + i) % 7] < 20.0f)
            return true;
    return false;
}

// A short path that judges the second amplitude alone. It leaves baseline, range and presence
// untouched, and it can raise the trigger but not lower it.
void TambourDetector::triggerCheck(const Scan& s) {
    bits = kTriggerShortcut;
    if (s.A2c > 200.0f) {
        trigger = true;
        triggerTime_ = s.time;
        bits |= kTrigger;
    }
}

// Processes one full scan. The event record may be null; it is kept in events_ only for the
// duration of the call, so the acquisition helpers can report into it.
void TambourDetector::run(const Scan& s, Events* events) {
    events_ = events;
    bits = 0;
    if (s.ratioLow)
        bits |= kRatioLow;
    if (s.largeA2)
        bits |= kLargeA2;
    updateBaseline(s);
    f1_.push(s.S);
    const float d = s.S - baseline;
    excess = d * gainScale;
    noiseBand = 4 * (s.sigma + baselineSigma);
    // extra_ is nonzero only for the scan after an approach timeout and then demands a larger
    // difference.
    quiet_ = d < noiseBand || d < extra_;
    if (s.ece) {
        // With sigmas that add up to 1, detection starts above 3, while the scan stays quiet up to
        // 20. Outside ece the flag persists until a quiet scan clears it.
        eceDetected_ = d > 3 * (s.sigma + baselineSigma);
        quiet_ = d < 5 * noiseBand;
    } else if (quiet_) {
        eceDetected_ = false;
    }
    if (quiet_)
        bits |= kQuiet;
    // Removes the baseline's share from the amplitude-weighted range: S = 200 at 40 mm over a
    // baseline of 100 at 10 mm gives (8000 - 1000) / 100 = 70 mm. Quiet scans enter the filter as
    // 300, so after a quiet spell one near scan is outvoted in the median and a second is needed.
    f2_.push(quiet_ ? 300.0f : (s.S * s.R - baseline * baselineRange_) / d);
    range = quiet_ ? 300.0f : f2_.median;

    const bool wasPresent = present;
    // Entry needs the near threshold and enough excess. Staying needs only a scan that is not
    // quiet and is either within the far threshold or part of an active approach, whatever its
    // range.
    if (!present) {
        present = range <= nearThreshold_ && excess > presenceThreshold_;
    } else if (!quiet_ && (active_ || range <= farThreshold_)) {
        present = true;
    } else if (quiet_ && active_ && countdown_ <= 0) {
        // An active approach that falls quiet puts the baseline in doubt, so it is acquired
        // afresh, with this same scan as the first of the acquisition.
        startAcquisition(s.time);
        updateBaseline(s);
        present = false;
    } else {
        present = false;
    }
    if (present)
        bits |= kPresent;

    r_ = std::clamp((excess - 4 * gainScale * baselineSigma) / expected_return(range), 3.0f, 88.0f);
    // These serve the next scan, as presence is already decided. An r_ of 44 moves the far
    // threshold to 95 mm; the near one stays at 50.
    nearThreshold_ = kBaseNear + (50 - kBaseNear) * r_ / 88;
    farThreshold_ = kBaseFar + (100 - kBaseFar) * r_ / 88;

    if (f1_.riseBase < 1000 && f1_.rise > 53) {
        history_.marked = static_cast<int32_t>(history_.index);
        bits |= kLargeRise;
    }
    if (!history_.start)
        history_.start = s.time;
    history_.sum += r_;
    ++history_.count;
    // A slot closes after at least one second. A mark expires when the index comes round to its
    // slot again, before new averages are written there.
    if (s.time - history_.start >= 1000000) {
        history_.averages[history_.index] = history_.sum / static_cast<float>(history_.count);
        history_.index = (history_.index + 1) % 7;
        history_.start = s.time, history_.sum = 0, history_.count = 0;
        if (history_.marked == static_cast<int32_t>(history_.index))
            history_.marked = -1;
    }
    const bool recent = recentHistory();
    if (!recent)
        bits |= kNoRecentHistory;
    const float rate = recent ? 200.0f : 500.0f, full = recent ? 1200.0f : 2000.0f;
    const float threshold = recent ? thresholdA_ : thresholdB_;

    // Both flags latch, so the strong excess and the very near range may come from different
    // scans. They are cleared as soon as nothing is present.
    strong_ |= excess > 1000.0f;
    veryNear_ |= range < 15.0f;
    if (strong_ && veryNear_ && !active_) {
        active_ = true;
        budget_ = full;
    }
    if (present && active_) {
        const float elapsed =
            previousTime_ && s.time > previousTime_ ? (s.time - previousTime_) / 1000.0f : 0.0f;
        if (excess > threshold) {
            budget_ = full;
        } else {
            // The weaker the excess, the faster the budget drains: near the threshold it lasts
            // about full ms, at zero excess about rate ms. With recent history, 100 ms at zero
            // excess costs 1200 * 100 / 201 + 1 = 598 of 1200.
            const float q = std::clamp(threshold > 0 ? excess / threshold : 0.0f, 0.0f, 1.0f);
            budget_ -= full * elapsed / (rate + 1 + (full - rate) * q) + 1;
        }
    } else if (!present) {
        active_ = strong_ = veryNear_ = false;
    }
    if (active_)
        bits |= kApproachActive;
    if (strong_)
        bits |= kStrongExcess;
    if (veryNear_)
        bits |= kVeryNear;
    if (baseline * gainScale > 150.0f) {
        nearThreshold_ = kCloseNear, farThreshold_ = kCloseFar;
        bits |= kCloseThresholds;
    }
    // Cleared only after quiet_ has used it above, so the extra margin lasts a single scan.
    extra_ = 0;
    // A present object whose budget ran out is taken for background: a new acquisition lets the
    // baseline absorb it.
    if (s.activeModes && budget_ < 0 && active_) {
        if (events) {
            events->approachTimeout = true;
            events->recentHistory = recent;
        }
        if (countdown_ <= 0) {
            startAcquisition(s.time);
            bits |= kApproachTimeout;
        }
        extra_ = extraValue_;
        active_ = false;
    }
    // Keeps the lowest upper edge of S seen. When an object leaves, the level is set afresh, even
    // upward, so that an old minimum does not linger.
    if (!s.largeA2) {
        minimumLevel = std::min(minimumLevel, s.S + 4 * s.sigma);
        if (s.activeModes && wasPresent && !present)
            minimumLevel = s.S + 4 * s.sigma;
    }
    // Lasts at most half a second from the start of the acquisition, even if settling takes
    // longer.
    trigger = countdown_ > 0 && s.time - triggerTime_ <= 500000;
    detection = acquiring_ || eceDetected_;
    if (acquiring_)
        bits |= kAcquiring;
    if (eceDetected_)
        bits |= kEceDetected;
    if (trigger)
        bits |= kTrigger;
    if (unstable)
        bits |= kUnstable;
    // Stored last, because both the baseline's creep and the budget need the time of the scan
    // before.
    previousTime_ = s.time;
    events_ = nullptr;
}

// Finds the compressed fraction f for level x, linear between table points and constant past the
// last, and undoes it: at f = 0.2, b = 400 becomes 500 and x = 8400 becomes 0.25 of full scale.
// Nothing kept gives zeros, not a division by zero.
TambourCompression::Result TambourCompression::compressionLookup(float x, float b) const {
    float f = fractions[9];
    for (int i = 0; i < 10; ++i)
        if (levels[i] > x) {
            if (i == 0) {
                f = fractions[0];
            } else {
                const float t = (x - levels[i - 1]) / (levels[i] - levels[i - 1]);
                f = fractions[i - 1] + t * (fractions[i] - fractions[i - 1]);
            }
            break;
        }
    const float keep = 1.0f - f;
    return {keep > 0 ? b / keep : 0.0f, keep > 0 ? x / (keep * 42000.0f) : 0.0f, f};
}

namespace {

constexpr float kFullScale = 42000.0f;

// The compression of the kind-1 model at a level L for a time constant t (s) and fixed gain g.
double kind1_kept(double L, double t, double g) {
    // Share of the level that survives, 1 at L = 0 and falling as L grows.
    return std::exp(-L * (std::exp(-L * t) * g * 2.75e-9 + t));
}

}  // namespace

// Starts from the default table and copies the new one in only at the end, so each early return
// leaves the defaults and not a half-built table. A zero among the needed constants also ends
// here.
void TambourCompression::fit(const RadarDerivedCalibration& c) {
    *this = TambourCompression{};
    const float m64 = c.model[0], m68 = c.model[1], m6c = c.model[2], m70 = c.model[3];
    const float m7c = c.model[4], m80 = c.model[5], g = c.fixedCodeGain;
    float fitted[10] = {}, levelsOut[10] = {};
    if ((c.kind == 2 || c.kind == 3) && m64 && m68 && m6c && m7c && m70 && m80 && g) {
        // The k of the smallest worst residual (the first on ties), the origin's included.
        double bestError = 1e300, bestA = 0, bestC = 0;
        // Tries k from 0.9 to 1.0 in 21 steps, fits a least-squares line through the three model
        // points and the origin, and judges it by its largest residual.
        for (int step = 0; step <= 20; ++step) {
            const double k = 0.9 + 0.005 * step;
            const double x[4] = {m64, m6c, m7c, 0};
            const double y[4] = {1 - k, 1 - m70 * k / m68, 1 - m80 * k / m68, 0};
            double mx = 0, my = 0;
            for (int i = 0; i < 4; ++i)
                mx += x[i] / 4, my += y[i] / 4;
            double sxy = 0, sxx = 0;
            for (int i = 0; i < 4; ++i)
                sxy += (x[i] - mx) * (y[i] - my), sxx += (x[i] - mx) * (x[i] - mx);
            const double a = sxx > 0 ? sxy / sxx : 0, intercept = my - a * mx;
            double error = 0;
            for (int i = 0; i < 4; ++i)
                error = std::max(error, std::fabs(y[i] - (intercept + a * x[i])));
            if (error < bestError)
                bestError = error, bestA = a, bestC = intercept;
        }
        // Written as a negation so that NaN is refused too.
        if (!(bestC < 1 && bestA > 0))
            return;
        // The level that full scale is compressed to, from L = 42000 * (1 - f(L)) with f on the
        // fitted line. An intercept of 0 and a slope of 1e-5 give about 29577, of which the kept
        // share is 0.704.
        const double top = (1 - bestC) * kFullScale / (bestA * kFullScale + 1);
        for (int i = 1; i < 10; ++i) {
            const double level = top * i / 9;
            const double f = bestC + bestA * level;
            levelsOut[i] = static_cast<float>(level);
            // The cap of 0.9 leaves at least a tenth kept, so the lookup's division cannot blow
            // up.
            fitted[i] = f < 0 ? 0.0f : f >= 0.9 ? 0.9f : static_cast<float>(f);
        }
    } else if (c.kind == 1 && m68 && m70 && m6c && g) {
        const double X = double{m6c} * 1000 / (double{m70} / m68);
        double bestError = 1e300, bestT = 0;
        // Scans t from 5e-9 to 5e-8 s for the value at which the model, applied to the
        // uncompressed X, comes closest to m6c.
        for (int j = 0; j < 100; ++j) {
            const double t = j * 4.5e-8 / 99 + 5e-9;
            const double error = std::fabs(X * kind1_kept(X, t, g) / 1000 - m6c);
            if (error < bestError)
                bestError = error, bestT = t;
        }
        for (int i = 1; i < 10; ++i) {
            const double L = 4.2e7 * i / 9;
            const double v = kind1_kept(L, bestT, g);
            // Stored as the level after compression, because the lookup is given a compressed
            // level.
            levelsOut[i] = static_cast<float>(L / 1000 * v);
            fitted[i] = static_cast<float>(1 - v);
            if (!(levelsOut[i] > levelsOut[i - 1]))
                return;  // A model whose levels do not rise is no table.
        }
        modelConstant = static_cast<float>(bestT * 1e9);
    } else {
        return;
    }
    std::memcpy(levels, levelsOut, sizeof levels);
    std::memcpy(fractions, fitted, sizeof fractions);
}

// Accepts a record only if size, magic, version (0x200 to 0x500 inclusive) and checksum all hold.
// The first three failures set 0x04, a bad checksum 0x24; statusBits must not be null.
SNXStatus Tambour_check_calibration(const uint8_t* record, uint32_t size, uint16_t* statusBits) {
    *statusBits = 0;
    if (!record || size != sizeof(RadarCalibrationRecord)) {
        *statusBits = 0x04;
        return kSNXErrorGeneral;
    }
    uint16_t magic, version;
    std::memcpy(&magic, record, 2);
    std::memcpy(&version, record + 2, 2);
    if (magic != 0x7a7f || version < 0x200 || version > 0x500) {
        *statusBits = 0x04;
        return kSNXErrorGeneral;
    }
    // All bytes together must sum to 0 modulo 256: if the others give 0xF0, the balancing byte is
    // 0x10.
    uint8_t sum = 0;
    for (uint32_t i = 0; i < size; ++i)
        sum = static_cast<uint8_t>(sum + record[i]);
    if (sum) {
        *statusBits = 0x24;
        return kSNXErrorGeneral;
    }
    return kSNXSuccess;
}

RadarDerivedCalibration Tambour_derive_calibration(const RadarCalibrationRecord& r,
                                                   float fixedGain) {
    RadarDerivedCalibration d{};
    d.version = r.version;
    d.referenceCode = r.referenceCode;
    d.byte78 = r.byte78;
    for (int p = 0; p < 4; ++p) {
        d.rangeOffsets[p] = r.commonRangeReference - r.rangeReferences[p];
        // Scales each profile so that its reference becomes 1000: a reference of 800 gives 1.25,
        // and a zero one leaves amplitudes unscaled.
        d.amplitudeScales[p] =
            r.amplitudeReferences[p] != 0 ? 1000.0f / r.amplitudeReferences[p] : 1.0f;
    }
    const float o3 = d.rangeOffsets[3];
    const float* f = r.fit;  // 0x08, 0x0c, 0x10, 0x14, 0x18, 0x1c, 0x20, 0x24, 0x28.
    // Inverts the corrections in Tambour_reported_range. V1 is the amplitude that, placed at range
    // zero, brings f[7] to the true f[8].
    d.V1 = f[6] - ratio(f[6] * (f[7] + o3), f[8]);
    const float second = f[3] * (f[4] + o3) - f[3] * f[5];
    // Two measurements of amplitude a, range R and true range T each satisfy a * (R - T) = V2 *
    // (V3 - T); subtracting them yields V2, and the second then yields V3. Products of -400 at T =
    // 30 and -1000 at T = 60 give V2 = 20 and V3 = 10.
    d.V2 = ratio((f[0] * (f[1] + o3) - f[0] * f[2]) - second, f[5] - f[2]);
    d.V3 = f[5] + ratio(second, d.V2);
    d.peak = r.peak;
    d.level = r.level;
    d.kind = r.version <= 0x2ff ? 1 : r.version <= 0x4ff ? 2 : 3;
    const float models[6] = {r.model64, r.model68, r.model6c, r.model70, r.model7c, r.model80};
    // Kind 1 constants are referred to the fixed gain, and the last two, which its fit does not
    // read, are zeroed. A zero gain makes them all 0, which fit rejects.
    for (int i = 0; i < 6; ++i)
        d.model[i] = d.kind == 1 ? (i < 4 ? ratio(models[i], fixedGain) : 0.0f) : models[i];
    d.fixedCodeGain = fixedGain;
    d.fixedCode = r.fixedGainCode;
    d.pairValue = d.kind == 3 ? r.pairValue : 0;
    return d;
}

// Constants for use without a record. Kind 3 with six nonzero model values sends fit down the
// line-fitting branch, provided fixedGain is not zero.
RadarDerivedCalibration Tambour_builtin_calibration(uint8_t fixedCode, float fixedGain) {
    RadarDerivedCalibration d{};
    d.byte78 = 2;
    for (float& s : d.amplitudeScales)
        s = 1.0f;
    d.V1 = 14.7f, d.V2 = 12.95f, d.V3 = 9.054f;
    d.peak = 128.5f, d.level = 127.0f;
    const float models[6] = {283.4f, 282.1f, 7155.3f, 4008.1f, 184.8f, 229.0f};
    std::memcpy(d.model, models, sizeof models);
    d.fixedCodeGain = fixedGain;
    d.fixedCode = fixedCode;
    d.kind = 3;
    d.pairValue = 2;
    return d;
}
