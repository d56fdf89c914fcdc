/*
 * Stateless integer arithmetic for applying an exposure: it places one result's updates in a queue
 * of sets, splits a total gain over three stages, and converts between ticks, time, frame lengths
 * and rates. Each function works from its arguments alone and calls none of the others. Quotients
 * round down, and products that could pass 32 bits are formed in 64.
 */
#include "camera/capture/exposure_plan.h"

#include <algorithm>

std::optional<sSplitPlan> SplitPlanMake(const sSplitDelays& delays, size_t queued) {
    int e = static_cast<int>(delays.exposure);
    int g = static_cast<int>(delays.gain);
    int m = 0;
    if (delays.illuminated) {
        e += 2;
        g += 1;
        m = 1;
    }
    int eh = e + static_cast<int>(delays.hdr);
    // A kind that has not changed counts as delay 0, so it lands on the last set and does not
    // lengthen the chain.
    if (!delays.gainChanged)
        g = 0;
    if (!delays.exposureChanged)
        e = eh = 0;
    int c = std::max({e, g, eh, m});
    const int q = static_cast<int>(std::min<size_t>(queued, 64));
    if (q > 0) {
        // Queued sets absorb part of the delay: an exposure delay of 2 behind two of them leaves c
        // at 0 and puts the exposure at -2, the older one.
        if (!delays.illuminated)
            c = std::max(0, c - q);
        else
            c -= 2 * std::min(c / 2, q / 2);  // The illuminated chain keeps its frame parity.
    }
    // Added after the queue's share is taken off, so every unit moves one set later whatever is
    // queued.
    if (delays.extraSet)
        c++;
    if (c >= kMaxSplitSets)
        return std::nullopt;
    const sSplitPlan plan{c, c - e, c - g, c - eh, c - m, !delays.illuminated};
    if (std::min({plan.exposure, plan.gain, plan.hdr, plan.illumination}) + q < 0)
        return std::nullopt;
    return plan;
}

sTransitionGains TransitionGainsMake(uint16_t total, uint32_t maxAnalog, uint32_t ispLimit) {
    if (maxAnalog < 256 || total <= maxAnalog)
        return {total, 256, 256};
    // At most 65535, as maxAnalog is at least 256 here, so the narrowing below loses nothing.
    const uint32_t rest = uint32_t{total} * 256 / maxAnalog;
    if (rest <= ispLimit)
        return {static_cast<uint16_t>(maxAnalog), static_cast<uint16_t>(rest), 256};
    const uint64_t sensor = std::min<uint64_t>(uint64_t{rest} * 256 / ispLimit, 65535);
    return {static_cast<uint16_t>(maxAnalog), static_cast<uint16_t>(ispLimit),
            static_cast<uint16_t>(sensor)};
}

uint32_t ExposureTicks(uint64_t clockHz, uint32_t microseconds) {
    return static_cast<uint32_t>(clockHz * microseconds / 1000000u);
}

uint32_t ExposureMicroseconds(uint64_t clockHz, uint32_t ticks) {
    return clockHz ? static_cast<uint32_t>(uint64_t{ticks} * 1000000u / clockHz) : 0;
}

uint64_t TotalExposure(uint32_t ticks, uint16_t analogGain, uint16_t digitalGain,
                       uint16_t sensorDigitalGain, uint16_t additionalGain) {
    // Shifting after each product drops the fraction every time, so regrouping the factors can
    // change the last ticks.
    uint64_t total = (uint64_t{ticks} * analogGain) >> 8;
    total = (total * digitalGain) >> 8;
    total = (total * sensorDigitalGain) >> 8;
    return (total * additionalGain) >> 8;
}

std::optional<uint32_t> ManualFrameLength(const sExposureTiming& timing, uint64_t ticks) {
    if (timing.lineLength == 0 || timing.minFrameRate == 0)
        return std::nullopt;
    const uint64_t longest =
        uint64_t{timing.clockHz} * 256 / timing.minFrameRate / timing.lineLength;
    const uint64_t needed = std::max<uint64_t>(timing.frameLength, ticks / timing.lineLength);
    // The slowest rate's length is applied last and wins, even over the configuration's own.
    return static_cast<uint32_t>(std::min(needed, longest));
}

std::optional<sFrameRateChange> FrameRateChangeMake(const sExposureTiming& timing, uint16_t rate,
                                                    uint32_t appliedExposure) {
    if (rate == 0 || timing.lineLength == 0)
        return std::nullopt;
    const uint64_t forRate = uint64_t{timing.frameLength} * timing.nominalFrameRate / rate;
    const uint64_t frameLength = std::max(
        {forRate, uint64_t{timing.frameLength}, uint64_t{appliedExposure} / timing.lineLength});
    // Four lines of the frame stay free of exposure; the test keeps the unsigned subtraction from
    // wrapping on very short frames.
    const uint64_t room = frameLength > 4 ? (frameLength - 4) * timing.lineLength : 0;
    return sFrameRateChange{static_cast<uint32_t>(std::min<uint64_t>(frameLength, UINT32_MAX)),
                            static_cast<uint32_t>(std::min<uint64_t>(appliedExposure, room))};
}

uint32_t FrameRateOf(uint32_t clockHz, uint32_t frameLength, uint32_t lineLength) {
    const uint64_t clocks = uint64_t{frameLength} * lineLength;
    return clocks ? static_cast<uint32_t>(uint64_t{clockHz} * 256 / clocks) : 0;
}
