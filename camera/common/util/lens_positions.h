#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/common/util/CProvider.h"

// Where a channel's lenses stand as the lens service last heard, for the capture filters that lie
// below it.
class CLensPositions : public CProvider<CLensPositions> {
public:
    // The channel's newest stabiliser sample: its X and Y position (um). False without one.
    virtual bool LatestLensXY(size_t channel, float* x, float* y) const = 0;
    // The focal length (mm) that the channel's newest focus-lens record names; 0 without one.
    virtual float LatestLensZ(size_t channel) const = 0;
    // Where the channel's newest valid focus-lens record puts the lens (focus code) at the ISP
    // time code `timeCode`. False without one.
    virtual bool LatestFocusPosition(size_t channel, uint64_t timeCode,
                                     uint16_t* position) const = 0;
    // The channel's focus actuator's run mode (the position-sensing system's mode).
    virtual uint32_t FocusRunMode(size_t channel) const = 0;
    // The channel's stabiliser position (um) averaged over the ISP time codes [start, end].
    // False without samples to average.
    virtual bool AverageLensXY(size_t channel, uint64_t start, uint64_t end, float* x,
                               float* y) const {
        return false;
    }
    // Where the focus lens stood (focus code) on average over [start, end]. False without
    // records to average.
    virtual bool AverageFocusPosition(size_t channel, uint64_t start, uint64_t end,
                                      float* position) const {
        return false;
    }

    // The object-distance model of a sensor's description that the actuator's run mode reads:
    // -1 for none (modes 3, 5 and 8), 2 for modes 6 and 7, 1 for mode 1, else 0.
    static int DistanceModel(uint32_t runMode) {
        if (runMode == 3 || runMode == 5 || runMode == 8)
            return -1;
        if (runMode == 6 || runMode == 7)
            return 2;
        return runMode == 1 ? 1 : 0;
    }

    // A stabiliser position (um, as the samples give it) in the 1/128-pixel units of the
    // phase-pixel units, saturated to 16 bits.
    static int16_t ShiftInUnits(float position) {
        const float units = position * 256.0f / 2.0f;
        return static_cast<int16_t>(units >= 32767.0f    ? 32767
                                    : units <= -32768.0f ? -32768
                                                         : units);
    }

protected:
    CLensPositions() = default;
    ~CLensPositions() = default;
};
