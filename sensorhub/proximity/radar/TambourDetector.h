#pragma once

// The radar's per-scan arithmetic: from a frame's sums to ranges and amplitudes, the reported
// range, and the near detector. Distances in mm, times in µs.

#include <cstdint>

#include "sensorhub/abi/radar.h"
#include "sensorhub/proximity/radar/VL62L0.h"

// The scan's constants: the clock factor K, the chirp's sample count N and shift s, and the
// threshold-drift correction.
struct TambourScanConstants {
    float K;
    uint32_t N;
    uint32_t shift;
    bool driftCompensation;
    uint8_t thresholdCode;  // T: the chip's current threshold trim code.
    uint8_t referenceCode;  // T0: the calibration's, or the fuses' when it gives 0.
};

struct TambourDerived {
    float rawRange, A1, A2, A1c, A2c, A3, sum;
    uint16_t duration;  // µs.
    uint8_t S3Mean;
};

TambourDerived Tambour_derive(const VL62L0Frame& f, const TambourScanConstants& c);

// The reported range R: the raw range plus the fuse offset, or plus the calibrated profile's
// offset (not below 0) when a record is accepted; then corrected by option bit 1 (two-point) or
// bit 0 (one-point); clamped to [0, 300].
struct TambourRangeInputs {
    float fuseOffset;
    bool calibrated;
    float profileOffset;
    float amplitudeScale;
    uint8_t options;  // Report 0xa0.
    float V1, V2, V3;
};
float Tambour_reported_range(float rawRange, float A1c, const TambourRangeInputs& in);

// The near detector: on above 1500 of excess over the minimum level, off below 1000.
struct TambourNearDetector {
    bool on = false;
    float excess = 0;
    // Returns the near flag.
    bool update(float S, float minimumLevel, float gainScale, bool ratioLow);
};

// A filter of the last three inputs: their median, and how much and from where they rose.
struct TambourTrendFilter {
    float ring[8] = {};
    uint32_t count = 0;
    float median = 0, rise = 0, riseBase = 0;

    void clear() { *this = {}; }
    void push(float x);
};

// The calibration's derived values that the detector's model uses; without a record, the
// built-in ones.
struct TambourModelBlock {
    float V1 = 14.7f, V2 = 12.95f, V3 = 9.054f;
    float peak = 128.5f, level = 127.0f;
};

// The presence detector of the modes other than packet mode.
class TambourDetector {
public:
    // Detector state bits.
    enum : uint32_t {
        kApproachTimeout = 1u << 0,
        kApproachActive = 1u << 1,
        kStrongExcess = 1u << 2,
        kVeryNear = 1u << 3,
        kCloseThresholds = 1u << 4,
        kBaselineRaised = 1u << 5,
        kBaselineDropped = 1u << 6,
        kAcquisitionRunning = 1u << 7,
        kForcedRestart = 1u << 9,
        kEndedAboveFirst = 1u << 10,
        kEndedAboveSecond = 1u << 11,
        kQuiet = 1u << 12,
        kAcquiring = 1u << 13,
        kEceDetected = 1u << 14,
        kRatioLow = 1u << 15,
        kLargeA2 = 1u << 16,
        kUnstable = 1u << 17,
        kNoRecentHistory = 1u << 18,
        kLargeRise = 1u << 19,
        kTriggerShortcut = 1u << 20,
        kTrigger = 1u << 21,
        kPresent = 1u << 22,
    };
    struct Scan {
        uint64_t time;
        float S, A2c, R, sigma;
        bool ece, ratioLow, largeA2, fallback, tracking, activeModes;
        float fraction = 0;  // Of the compression lookup: an unstable scan is corrected by it.
    };
    struct Events {
        bool unstable = false;         // Statistic key 23.
        bool approachTimeout = false;  // Keys 21 (recent history) or 22.
        bool recentHistory = false;
        // An acquisition that ended: its statistic key (28-31) and the scans it used.
        uint32_t acquisitionKey = 0;
        float acquisitionScans = 0;
    };
    // An inverse-variance weighted mean of the scans of an acquisition (weight 1 / sigma^2).
    struct Estimate {
        double weightSum = 0, weightedSum = 0;
        uint32_t scans = 0;
        void add(float value, float weight) {
            weightSum += weight, weightedSum += double{weight} * value, ++scans;
        }
        float mean() const {
            return weightSum > 0 ? static_cast<float>(weightedSum / weightSum) : 0;
        }
        float sigma() const;
    };

    void setupModel(const TambourModelBlock& block, uint64_t now);
    // The full detector for one scan; the near detector runs first with `near`.
    void run(const Scan& s, Events* events);
    // TRIGGRD's shortcut: only the trigger check.
    void triggerCheck(const Scan& s);
    bool recentHistory() const;
    void requestRestart() { forceFull_ = true; }
    void restartMinimum() { minimumLevel = 1e9f; }

    // Outputs.
    bool present = false;
    bool detection = true;  // Acquiring, until the first baseline.
    bool unstable = false;
    bool trigger = false;
    float range = 300.0f;
    float baseline = 0, baselineSigma = 1e9f, excess = 0, noiseBand = 1e9f;
    float minimumLevel = 1e9f;
    float gainScale = 1.0f;
    uint32_t bits = 0;
    // The acquisition's two estimates: from its steady scans and from its unstable ones.
    const Estimate& firstEstimate() const { return first_; }
    const Estimate& secondEstimate() const { return second_; }
    int32_t countdown() const { return countdown_; }
    float presenceThreshold() const { return presenceThreshold_; }
    float nearThreshold() const { return nearThreshold_; }
    float farThreshold() const { return farThreshold_; }
    float rangeThreshold() const { return rangeThreshold_; }
    float budget() const { return budget_; }
    float reflectivity() const { return r_; }

private:
    void updateBaseline(const Scan& s);
    Events* events_ = nullptr;  // Those of the scan being run.
    void startAcquisition(uint64_t time);
    void endAcquisition(uint32_t endedAbove);
    void addToEstimate(const Scan& s);
    void resetTracks();

    TambourTrendFilter f1_, f2_;
    float baselineRange_ = 9.054f;
    float presenceThreshold_ = 200.0f;
    float extra_ = 0, extraValue_ = 29.0f;
    float nearThreshold_ = 50.0f, farThreshold_ = 100.0f;
    float rangeThreshold_ = 0;
    float modelLimit_ = 90.0f;
    float thresholdA_ = 80.0f, thresholdB_ = 250.0f;
    bool quiet_ = true;
    bool eceDetected_ = false;
    bool acquiring_ = true;
    int32_t countdown_ = 1;
    bool forceFull_ = false;
    uint64_t triggerTime_ = 0;
    uint64_t previousTime_ = 0;
    float r_ = 3.0f;
    Estimate first_, second_;
    uint32_t used_ = 0;  // Scans the acquisition took.
    // The approach tracker.
    bool active_ = false, strong_ = false, veryNear_ = false;
    float budget_ = 0;
    // Seven one-second buckets of reflectivity.
    struct {
        uint64_t start = 0;
        uint32_t index = 0, count = 0;
        float sum = 0;
        float averages[7] = {};
        int32_t marked = -1;
    } history_;
};

// The compression of strong returns: ten points of level and fraction, the built-in table without
// a calibration record.
struct TambourCompression {
    float levels[10] = {0,       965.6f,  1931.2f, 2896.7f, 3862.3f,
                        4827.9f, 5793.5f, 6759.1f, 7724.7f, 8690.2f};
    float fractions[10] = {0,       0.0394f, 0.0806f, 0.1239f, 0.1698f,
                           0.2191f, 0.2729f, 0.3334f, 0.4051f, 0.5034f};
    float modelConstant = 0;  // ns: the time constant of a kind-1 fit.
    struct Result {
        float corrected, level, fraction;
    };
    // The table fitted to a calibration's model values (kinds 2 and 3: a line through three
    // measured compressions and the origin; kind 1: an exponential model), or the built-in table
    // when the values do not allow a fit.
    void fit(const RadarDerivedCalibration& calibration);
    // For a level x and an amplitude b.
    Result compressionLookup(float x, float b) const;
};

// The calibration record checked: 0 or 0xe00002bc, with the status bits to set (0x04 a wrong
// magic or version, 0x24 a wrong checksum).
SNXStatus Tambour_check_calibration(const uint8_t* record, uint32_t size, uint16_t* statusBits);
// The derived block of an accepted record; `fixedGain` is the gain of the record's fixed code.
RadarDerivedCalibration Tambour_derive_calibration(const RadarCalibrationRecord& r,
                                                   float fixedGain);
// The built-in block, used until a record is accepted.
RadarDerivedCalibration Tambour_builtin_calibration(uint8_t fixedCode, float fixedGain);
