/*
 * Fits a requested exposure to what a sensor can apply, in integer arithmetic on 8.8 gains.
 * GainDistribute passes gain that one stage cannot hold on to the next by multiplying with a
 * GainRatio, while IntegrationLimit and CompensatedGain do the same job for time. The remaining
 * functions work out how much of a frame is left. Nothing is stored; sensor rounding comes in
 * through optional callbacks with their context.
 */
#include "camera/capture/exposure_limits.h"

#include <algorithm>

#include "platform/arithmetic.h"

namespace {

constexpr uint32_t kUnity = 256;

uint16_t Gain16(uint64_t value) {
    return platform::SaturateCast<uint16_t>(value);
}

// `gain` scaled by `factor` (8.8), truncated.
uint16_t Scaled(uint32_t factor, uint32_t gain) {
    return Gain16(uint64_t{factor} * gain / kUnity);
}

}  // namespace

// The product is widened because x * 256 passes 32 bits from x = 2^24. Example: 8192 over 4096
// gives 512, or 2.0.
uint32_t GainRatio(uint32_t x, uint32_t y) {
    return y == 0 ? 0 : static_cast<uint32_t>((uint64_t{x} * kUnity + y / 2) / y);
}

sGainTriple GainDistribute(sGainTriple g, const sGainLimits& limits, AnalogueQuantiser quantise,
                           void* context) {
    const auto atLeastUnity = [](uint16_t gain) { return gain < 257 ? kUnity : gain; };
    uint32_t a = atLeastUnity(g.analogue);
    uint32_t d = atLeastUnity(g.ispDigital);
    uint32_t s = atLeastUnity(g.sensorDigital);
    uint32_t cap = limits.analogueMax;
    // The factor comes with the exposure result: one past any gain saturates, as the processor
    // converts it.
    const auto capped = platform::SaturateCast<uint32_t>(limits.capFactor * kUnity);
    if (limits.capRule == eGainCapRule::AnyPositive && limits.capFactor > 0)
        cap = std::min<uint32_t>(cap, capped);
    else if (limits.capRule == eGainCapRule::AboveUnity && limits.capFactor > 1.0f && capped <= cap)
        cap = capped;
    // Keeps the cap from falling below 1.0: a factor of 0.5 gives 128, which becomes 256.
    cap = std::max(cap, kUnity);
    const uint32_t ispMax = limits.ispLimit > 0 ? limits.ispLimit - 1 : 0;
    // Moves ISP gain over its maximum to the sensor stage. With d = 512 and a maximum of 383 the
    // ratio is 342, so s goes from 256 to 342.
    const auto ispClamp = [&] {
        if (d > ispMax) {
            s = Scaled(GainRatio(d, ispMax), s);
            d = ispMax;
        }
    };

    // Raising the ISP gain to its floor is paid for by the analogue gain. If that cannot pay in
    // full, all of it moves to the ISP and analogue stays at unity, with the floor not reached.
    if (d < limits.ispFloor) {
        const uint32_t r = GainRatio(limits.ispFloor, d);
        if (r >= a) {
            d = Scaled(a, d);
            a = kUnity;
        } else {
            d = limits.ispFloor;
            a = GainRatio(a, r);
            if (a > cap) {
                s = Scaled(GainRatio(a, cap), s);
                a = cap;
            }
        }
    } else if (a > cap) {
        const uint32_t k = GainRatio(a, cap);
        a = cap;
        d = static_cast<uint32_t>(uint64_t{k} * d / kUnity);
        ispClamp();
    }

    const uint32_t applied = quantise ? quantise(context, Gain16(a)) : a;
    // The ISP makes up the quantiser's rounding: 1000 applied as 992 gives a ratio of 258. This
    // can push d past its limit, hence the second clamp.
    d = static_cast<uint32_t>(uint64_t{GainRatio(a, applied)} * d / kUnity);
    a = applied;
    ispClamp();
    return {Gain16(a), Gain16(d), Gain16(s)};
}

uint32_t IntegrationLimit(uint32_t time, uint32_t frameLength, const sIntegrationLimits& limits,
                          ShutterQuantiser snap, void* context) {
    const uint64_t lines = frameLength > limits.marginLines ? frameLength - limits.marginLines : 0;
    const uint64_t maximum = lines * limits.lineLength;
    if (time >= maximum)
        time = platform::SaturateCast<uint32_t>(maximum);
    // The minimum comes after the snap, so it wins over both the shutter step and the frame
    // length.
    if (snap)
        time = snap(context, time);
    return std::max(time, limits.minimum);
}

uint16_t CompensatedGain(uint32_t requested, uint16_t gain, uint32_t applied, uint32_t maximum) {
    if (applied == 0)
        return kUnity;
    const uint64_t compensated = (uint64_t{requested} * gain + applied / 2) / applied;
    // `maximum` must be at least 256, or the clamp's bounds would cross.
    return static_cast<uint16_t>(
        std::clamp<uint64_t>(compensated, kUnity, std::min<uint32_t>(maximum, 65535)));
}

uint32_t VBlankMargin(float lineTimeUs, uint32_t lines, uint32_t latchLine, uint64_t elapsedUs) {
    // Subtracting as double lets a latch line beyond the frame give a negative margin instead of
    // wrapping.
    const double margin =
        static_cast<double>(lineTimeUs) * (static_cast<double>(lines) - latchLine - 2.0) -
        static_cast<double>(elapsedUs);
    return margin <= 0 ? 0 : platform::SaturateCast<uint32_t>(static_cast<uint64_t>(margin));
}

uint32_t LinesAfterReadout(uint32_t frameLength, uint32_t height, uint32_t skipRatio) {
    const uint32_t read = skipRatio < 1 ? height / 2 : height;
    return frameLength > read ? frameLength - read : 0;
}
