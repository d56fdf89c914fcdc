#pragma once

// A slave camera started in step with the hardware-sync master takes the master's exposure,
// converted to the slave's sensor: its clock and line timing, its limits and the ratio of the two
// cameras' exposures, so that both give the same brightness. With both cameras on their second
// exposure (SIFR) the slave's is chosen too.

#include <cstddef>
#include <cstdint>

#include "camera/records/sAEMetaData.h"

class CImageSensor;

namespace exposure_match {

// What the conversion asks of a sensor.
struct sSensorTiming {
    uint32_t clock;       // ticks a second
    uint32_t lineLength;  // ticks
    float lineTimeUs;
    uint32_t lineMargin;  // lines
    float minFrameTimeUs;
    // The frame length the sensor can run for `lines`; the lines themselves when null.
    uint32_t (*frameSize)(const void* sensor, uint32_t lines, bool roundUp) = nullptr;
    // The second exposure's read-out offset for `lines`; the lines themselves when null.
    uint32_t (*sifrReadoutOffset)(const void* sensor, uint32_t lines) = nullptr;
    const void* sensor = nullptr;

    uint32_t FrameSize(uint32_t lines, bool up) const {
        return frameSize ? frameSize(sensor, lines, up) : lines;
    }
    uint32_t SifrOffset(uint32_t lines) const {
        return sifrReadoutOffset ? sifrReadoutOffset(sensor, lines) : lines;
    }
};

// The timing that `sensor`'s driver reports now.
sSensorTiming TimingOf(const CImageSensor& sensor);

struct sMatchContext {
    sSensorTiming master;
    sSensorTiming slave;
    bool hardwareSyncMaster = false;  // the master is the hardware-sync master
    uint32_t syncMode = 0;
    bool teleClockMaster = false;  // the clock master is slot 1
    float splitRatio = 1.0f;       // the exposure split ratio
    uint32_t maxExposureUs = 0;    // the slave's; 0 for none
    uint32_t maxGain = 0;          // the slave's total, 8.8; 0 for none
    uint32_t frameRate = 0;        // the session's limit, else the slave's, 8.8
    bool sifr = false;             // both cameras run their second exposure
    // The maximum exposure time itself is rounded to whole flicker periods and the integration
    // limited to it (the earlier family), rather than the limited integration being rounded.
    bool maxExposureInWholePeriods = false;
    // The second exposure starts where the master's does, in the slave's frame (the earlier
    // family), rather than in the window that the frame rate leaves.
    bool sifrStartFromMaster = false;
    // Without a second exposure to match, its start, integration and request words are cleared
    // (the earlier family), rather than set to a quarter of the window that the frame rate
    // leaves. Its gains keep the first exposure's: a gain of 0 would reach the sensor as a code.
    bool sifrClearedWhenOff = false;
    // The second exposure's whole flicker periods are counted from its exact share of the
    // integration (the earlier family), rather than from that share cut to a whole tick.
    bool sifrPeriodsOfExactShare = false;
    const sAEMetaData* slaveCurrent = nullptr;  // the slave's record being prepared, for smoothing
    // The slave's own limits, applied by its capture object once the match is made and before
    // its time in microseconds is taken: its integration limits and the spread of its gain over
    // its sensor's ranges. None when null.
    void (*slaveLimits)(const void* camera, sAEMetaData& r) = nullptr;
    const void* slaveCamera = nullptr;
};

// Times and frame length of `r`, the master's, in the slave's timing.
void AdjustSlaveTiming(const sMatchContext& c, sAEMetaData& r);

// `slave` holds the master's values on entry and the slave's on return; `ratio` is the slave's
// exposure ratio over the master's. The context's `slaveLimits` give the slave's own limits.
void ExposureMatching(const sMatchContext& c, const sAEMetaData& master, sAEMetaData& slave,
                      float ratio);

// A bracket request as the host's `size` bytes give it: false, with `out` untouched, unless they
// hold a bracket with its lists. Counts past the lists they count become the lists' length.
bool BracketRequestRead(const void* bytes, size_t size, sAEMetaDataExt& out);

// The synchronised frames a bracket request runs: each bracket frame, the frame of its own that
// a lens move takes before a slot (the focus-move count), and the frame after the bracket.
// Counts past the lists count as the lists' length.
uint64_t BracketCaptureLength(const sAEResultLists& r);

// The second exposure for a share `q` of the first, at most `max` ticks, in whole flicker periods
// `period` where it is long enough; `exactShare` as the context's `sifrPeriodsOfExactShare`.
void SetSifrParam(sAEMetaData& r, float q, uint32_t max, uint32_t period, bool exactShare = false);

}  // namespace exposure_match
