#pragma once

// The arithmetic of exposure application, shared by both capture generations: where each kind
// of update of one exposure result lands in the update queue, and the exposure values that the
// manual commands derive. Gains are 8.8, times pixel clocks unless named, lengths lines.

#include <cstddef>
#include <cstdint>
#include <optional>

// The sets of one exposure result. Index i names the i-th new set; a negative index names a set
// already queued, at position index + queued.
struct sSplitPlan {
    int last;  // The metadata unit's set; last + 1 new sets are fetched.
    int exposure;
    int gain;
    int hdr;
    int illumination;
    bool phase;  // The phase of the new sets' trigger.
};

struct sSplitDelays {
    uint32_t exposure;  // Frames before a new integration time is seen.
    uint32_t gain;
    uint32_t hdr;
    bool illuminated;  // The result drives an attached projector or strobe.
    bool exposureChanged;
    bool gainChanged;
    bool extraSet = false;  // One set more ahead of the result's, each unit a frame later.
};

inline constexpr int kMaxSplitSets = 5;

// Empty when the sensor's delays do not fit the chain of five sets, or when a unit would land
// before the oldest queued set.
std::optional<sSplitPlan> SplitPlanMake(const sSplitDelays& delays, size_t queued);

// The gains that carry a total gain `total` on the frame where a new integration time starts:
// analogue up to the sensor's maximum, then the ISP's digital gain up to its limit, the rest in
// the sensor's digital gain. A maximum below unity is no limit.
struct sTransitionGains {
    uint16_t analog;
    uint16_t digital;
    uint16_t sensorDigital;
};
sTransitionGains TransitionGainsMake(uint16_t total, uint32_t maxAnalog, uint32_t ispLimit);

// Clock ticks of `microseconds` at `clockHz`.
uint32_t ExposureTicks(uint64_t clockHz, uint32_t microseconds);
uint32_t ExposureMicroseconds(uint64_t clockHz, uint32_t ticks);

// Exposure times analogue, ISP digital, sensor digital and additional gain, each product
// shifted back to ticks.
uint64_t TotalExposure(uint32_t ticks, uint16_t analogGain, uint16_t digitalGain,
                       uint16_t sensorDigitalGain, uint16_t additionalGain);

// What a sensor configuration gives the arithmetic.
struct sExposureTiming {
    uint32_t frameLength;  // The configuration's minimum, lines.
    uint32_t lineLength;   // Clocks.
    uint32_t clockHz;
    uint16_t minFrameRate;  // 8.8
    uint16_t nominalFrameRate;
};

// The frame length that fits `ticks`: at least the configuration's, at most that of its slowest
// rate. Empty for a configuration without line length or slowest rate.
std::optional<uint32_t> ManualFrameLength(const sExposureTiming& timing, uint64_t ticks);

// A frame-rate command: the frame length for `rate`, and the applied exposure cut to fit it.
struct sFrameRateChange {
    uint32_t frameLength;
    uint32_t exposure;
};
// Empty for a rate of 0 or a configuration without line length or rate.
std::optional<sFrameRateChange> FrameRateChangeMake(const sExposureTiming& timing, uint16_t rate,
                                                    uint32_t appliedExposure);

// The frame rate (8.8) of a frame of `frameLength` lines of `lineLength` clocks; 0 when either
// is 0.
uint32_t FrameRateOf(uint32_t clockHz, uint32_t frameLength, uint32_t lineLength);
