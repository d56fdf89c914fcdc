/*
 * Turns a master camera's exposure record into one for a slave camera, so that both frames match
 * in time and brightness. ExposureMatching is the main path: it converts the record to the slave's
 * clock and frame length, splits the brightness ratio between time and gain, applies the limits,
 * then sets the second exposure. Each time a limit shortens the time, the gain is rescaled by the
 * same ratio, so the order of the steps matters. TimingOf supplies the sensor figures these steps
 * read, and the bracket helpers stand apart from that path.
 */
#include "camera/capture/exposure_matching.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "platform/arithmetic.h"

namespace exposure_match {

namespace {

uint16_t Gain(double g) {
    return platform::SaturateCast<uint16_t>(g);
}

// The gain that keeps time x gain when the time goes from `from` to `to`.
uint16_t Rescale(uint16_t gain, uint32_t from, uint32_t to) {
    // A target of 0 keeps the gain, as no gain could make up for it. Otherwise 512 going from 1000
    // to 500 becomes 1024, saturating at 16 bits.
    return to ? Gain(static_cast<double>(gain) * from / to) : gain;
}

}  // namespace

// The result keeps a pointer to the sensor, which its two callbacks cast back and query later. The
// sensor must therefore outlive the timing.
sSensorTiming TimingOf(const CImageSensor& sensor) {
    sSensorTiming t{};
    t.clock = sensor.ClockGet();
    t.lineLength = sensor.TotalHGet();
    t.lineTimeUs = sensor.LineTimeGet();
    t.lineMargin = sensor.ExposureMarginLinesGet();
    t.minFrameTimeUs = sensor.MinFrameTimeGet();
    t.frameSize = [](const void* s, uint32_t lines, bool up) {
        return static_cast<const CImageSensor*>(s)->FrameSizeQuery(lines, up);
    };
    t.sifrReadoutOffset = [](const void* s, uint32_t lines) {
        return static_cast<const CImageSensor*>(s)->SifrReadoutOffsetQuery(lines);
    };
    t.sensor = &sensor;
    return t;
}

// Converts the record in place from the master's clock to the slave's, so a second call would
// scale the times again.
void AdjustSlaveTiming(const sMatchContext& c, sAEMetaData& r) {
    const double k = c.master.clock ? static_cast<double>(c.slave.clock) / c.master.clock : 1.0;
    r.exposure = platform::SaturateCast<uint32_t>(r.exposure * k);
    if (r.sifrExposure)
        r.sifrExposure = platform::SaturateCast<uint32_t>(r.sifrExposure * k);
    // The master's frame time for the record's frame length, at least the slave's shortest.
    double frameUs =
        static_cast<double>(c.master.lineTimeUs) * c.master.FrameSize(r.vFrameSize, false);
    frameUs = std::max(frameUs, static_cast<double>(c.slave.minFrameTimeUs));
    // Needed below to scale the read-out offset, after the frame length has been overwritten.
    const uint32_t old = r.vFrameSize;
    const double lines = c.slave.lineTimeUs > 0 ? frameUs / c.slave.lineTimeUs : 0.0;
    // Under hardware sync the slave's frame is requested a little short, otherwise a little long.
    // For 1000.4 lines the first path asks for 997, while the second asks for 1001 and adds 3 to
    // the answer.
    if (c.hardwareSyncMaster && (c.syncMode == 1 || c.syncMode == 4)) {
        // A frame longer than the slave can count is its longest.
        const double below = std::floor(lines) - 3;
        r.vFrameSize =
            c.slave.FrameSize(below > 0 ? platform::SaturateCast<uint32_t>(below) : 0, false);
    } else {
        const uint32_t lengthened =
            c.slave.FrameSize(platform::SaturateCast<uint32_t>(std::ceil(lines)), true);
        r.vFrameSize = lengthened > UINT32_MAX - 3 ? UINT32_MAX : lengthened + 3;
    }
    // Keeps the offset at the same fraction of the frame, rounded to nearest: 500 of 1000 lines
    // becomes 750 of 1500. An old length of 0 has no fraction, so the offset stays.
    if (old)
        r.sifrReadoutOffset =
            static_cast<uint32_t>((uint64_t{r.sifrReadoutOffset} * r.vFrameSize + old / 2) / old);
}

uint64_t BracketCaptureLength(const sAEResultLists& r) {
    // A lens move takes at most one frame before each bracket slot.
    const uint64_t slots = std::min<uint64_t>(r.bracketCount, kAEMaxBrackets);
    // Three slots with the cursor at 1 give 3 + 1 + 1 = 5. A cursor past the slots counts as the
    // slot count.
    return slots + std::min<uint64_t>(r.bracketCursor, slots) + 1;
}

// Accepts a request only if it reaches the illumination field and has bracketing active; a refusal
// leaves `out` untouched.
bool BracketRequestRead(const void* bytes, size_t size, sAEMetaDataExt& out) {
    constexpr size_t kLists = sizeof(sAEMetaData) + offsetof(sAEResultLists, illumination);
    if (!bytes || size < kLists ||
        !static_cast<const uint8_t*>(bytes)[offsetof(sAEMetaData, bracketingActive)])
        return false;
    // A request shorter than the structure leaves its tail at 0, and a longer one is cut to the
    // structure's size.
    std::memset(static_cast<void*>(&out), 0, sizeof out);
    std::memcpy(static_cast<void*>(&out), bytes, std::min(size, sizeof out));
    // Counts come from the caller's bytes, so they are capped to the array sizes before use.
    out.bracketCount = static_cast<uint8_t>(std::min<size_t>(out.bracketCount, kAEMaxBrackets));
    if (out.bracketingMode == eAEBracketingMode::MultiChannelUnified)
        out.table.multi.channelCount =
            std::min<uint32_t>(out.table.multi.channelCount, kAEMaxBracketChannels);
    return true;
}

// Picks time and gain for a second exposure that is `q` times the first. Here e is the first
// exposure's time as if at unity gain, and es is the target. The time is kept to whole flicker
// periods where it can be; a period of 0 turns that off.
void SetSifrParam(sAEMetaData& r, float q, uint32_t max, uint32_t period, bool exactShare) {
    const uint64_t e = uint64_t{r.analogGain} * r.exposure / 256;
    const auto es = static_cast<uint64_t>(static_cast<double>(e) * q);
    uint64_t time;
    uint16_t gain = 256;
    if (period && es >= period) {
        // Splits the reduction evenly between time and gain, unless the gain would drop below
        // unity; then the time takes the rest. With q = 0.25, gain 1024 and time 10000, both halve
        // to 512 and 5000. At gain 256 the time's share is 2500 instead.
        const double root = std::sqrt(static_cast<double>(q));
        const double a = root * r.analogGain;
        const double f = a < 256 ? root * a / 256 : root;
        const double share = f * r.exposure;
        uint64_t t;
        // The two roundings differ only just above a whole period: with a period of 1000, a share
        // of 2000.5 gives 3000 here and 2000 in the other branch.
        if (exactShare) {
            t = static_cast<uint64_t>(std::ceil(share / period)) * period;
        } else {
            const auto scaled = static_cast<uint64_t>(std::floor(share));
            t = (scaled + period - 1) / period * period;
        }
        // Rounding up may overshoot the target, which would need a gain below unity. For es =
        // 2500, 3000 steps back to 2000 and the gain becomes 320.
        if (t > es && t >= period)
            t -= period;
        time = t;
        gain = t ? Gain(static_cast<double>(es) * 256 / t) : 256;
    } else if (period && e >= period) {
        time = period;
    } else if (e < period / 2 || period == 0) {
        time = es;
    } else {
        // Blends from es at half a period up to e at a full one, so the time does not jump between
        // the neighbouring cases. With a period of 1000, e = 750 and es = 187, the weight is 0.5
        // and the time 468.
        const uint32_t half = period / 2;
        const double w = static_cast<double>(e - half) / (period - half);
        time = static_cast<uint64_t>(w * e + (1 - w) * es);
    }
    if (time > max) {
        // Whole periods are kept only if the maximum holds at least one: 2500 with a period of
        // 1000 allows 2000.
        const uint64_t limited = max < period || period == 0 ? max : max / period * period;
        gain = Rescale(gain, static_cast<uint32_t>(time), static_cast<uint32_t>(limited));
        time = limited;
    }
    r.sifrExposure = static_cast<uint32_t>(time);
    r.sifrAnalogGain = gain;
    r.sifrDigitalGain = r.digitalGain;
}

// On entry `s` must hold its times on the master's clock and its frame length in the master's
// lines, as AdjustSlaveTiming converts them in place. The analogue gain is rebuilt from the
// master's, while the digital gains already in `s` are used as they are.
void ExposureMatching(const sMatchContext& c, const sAEMetaData& master, sAEMetaData& s,
                      float ratio) {
    const uint32_t L = c.slave.clock, H = c.slave.lineLength;
    const uint32_t flicker = master.flickerFrequency;
    const uint32_t period = flicker ? static_cast<uint32_t>(uint64_t{L} * 32768 / flicker) : 0;
    const uint16_t G = master.analogGain;
    s.bracketParamFlag = master.bracketParamFlag;
    s.sifrCapable = master.sifrCapable;
    s.splitPDActive = 0;
    AdjustSlaveTiming(c, s);
    const uint32_t I = s.exposure;
    // A darker slave gives up gain first: 512 at 0.75 becomes 384 with the time unchanged. Once
    // the gain would fall below unity, the time shrinks instead.
    if (ratio < 1) {
        const auto gain = static_cast<uint32_t>(G * ratio);
        if (gain <= 255) {
            s.analogGain = 256;
            s.exposure = static_cast<uint32_t>((I / 256) * G * ratio);
        } else {
            s.analogGain = static_cast<uint16_t>(gain);
        }
    } else {
        const uint64_t frame = uint64_t{s.vFrameSize} * H;
        const auto scaled = [&](double factor) {
            const double want = I * factor;
            return static_cast<double>(frame) <= want ? frame : static_cast<uint64_t>(want);
        };
        uint64_t time;
        // With this flag, only exposures up to 8.2 ms are lengthened by the ratio; longer ones
        // keep their time and the gain takes the whole ratio.
        if (c.teleClockMaster)
            time = uint64_t{I} <= uint64_t{L} * 8200 / 1000000 ? scaled(ratio) : scaled(1.0);
        else
            time = scaled(std::min(ratio, c.splitRatio));
        s.exposure = platform::SaturateCast<uint32_t>(time);
        // The gain takes what the time could not: a ratio of 2 with the time held at 1000 doubles
        // G.
        s.analogGain = time ? Gain(static_cast<double>(I) * ratio / time * G) : G;
    }
    // The slave's longest integration, in whole flicker periods where it holds several.
    if (c.maxExposureUs) {
        const uint32_t current = s.exposure;
        const auto wholePeriods = [period](uint64_t t) {
            // The 0.025 lets a time just short of a period count as whole: 2980 with a period of
            // 1000 gives 3000. The result can thus exceed its input, which is why the minimum with
            // `current` is taken again below.
            return static_cast<uint64_t>(std::floor(static_cast<double>(t) / period + 0.025)) *
                   period;
        };
        uint64_t limit = uint64_t{L} * c.maxExposureUs / 1000000;
        // Either the limit is rounded or the time itself. With a limit of 2500, a period of 1000
        // and a time of 1700, the first keeps 1700 and the second cuts to 1000.
        if (c.maxExposureInWholePeriods && period && limit > period)
            limit = wholePeriods(limit);
        uint64_t v = std::min<uint64_t>(current, limit);
        if (!c.maxExposureInWholePeriods && period && v > period)
            v = wholePeriods(v);
        const auto limited = static_cast<uint32_t>(std::min<uint64_t>(current, v));
        s.analogGain = Rescale(s.analogGain, current, limited);
        s.exposure = limited;
    }
    if (c.maxGain) {
        const uint32_t total =
            s.analogGain * uint32_t{s.digitalGain} / 256 * s.sensorDigitalGain / 256;
        // The analogue gain now carries the product of all three, so the digital gains must return
        // to unity or they would count twice.
        s.analogGain = platform::SaturateCast<uint16_t>(std::min(total, c.maxGain));
        s.sensorDigitalGain = s.digitalGain = 256;
    }
    // A step up in brightness is eased in over two frames.
    constexpr uint16_t kSmoothing = 0x8000, kExposure = 0x0002;
    if ((master.updateFlags & kSmoothing) && (master.updateFlags & kExposure) && c.slaveCurrent &&
        c.slaveCurrent->exposure) {
        const auto product = [](const sAEMetaData& r) {
            return static_cast<double>(r.exposure) * r.analogGain * r.sensorDigitalGain *
                   r.digitalGain / 16777216.0;
        };
        const double e0 = c.slaveCurrent->exposure;
        // The midpoint between the present and the new brightness, reached by gain on the present
        // exposure time. From 1000 to 3000 it is 2000, so a present time of 1000 needs a gain of
        // 512.
        const double x = (product(*c.slaveCurrent) + product(s)) / 2;
        if (x > e0) {
            s.updateFlags |= kSmoothing;
            s.intermediateGain = platform::SaturateCast<uint16_t>(
                std::min(x * 256 / e0, static_cast<double>(c.maxGain ? c.maxGain : 0xFFFF)));
        }
    }
    // The second exposure: in the window that the frame rate leaves.
    const uint32_t windowUs = c.frameRate / 256 >= 59 ? 7800 : 16085;
    const uint32_t offset = c.slave.SifrOffset(
        c.slave.lineTimeUs > 0 ? static_cast<uint32_t>(windowUs / c.slave.lineTimeUs) : 0);
    if (c.sifr && (master.sifrEnabled || master.sifrTurningOff)) {
        // The earlier family starts it where the master's starts, which the timing has already
        // scaled to the slave's frame length, and leaves no margin before it.
        const uint32_t start = c.sifrStartFromMaster ? s.sifrReadoutOffset : offset;
        const uint32_t margin = c.sifrStartFromMaster ? 0 : c.slave.lineMargin;
        // The sum is widened so that it cannot wrap. If start and margin fill the frame, nothing
        // is left and the exposure becomes 0.
        const uint64_t longest = s.vFrameSize > uint64_t{start} + margin
                                     ? (s.vFrameSize - start - margin) * uint64_t{H}
                                     : 0;
        if (s.exposure > longest) {
            uint64_t cut = longest;
            if (period && cut > period)
                cut = cut / period * period;
            s.analogGain = Rescale(s.analogGain, s.exposure, static_cast<uint32_t>(cut));
            s.exposure = static_cast<uint32_t>(cut);
        }
        SetSifrParam(
            s, 0.25f,
            start > margin ? platform::SaturateCast<uint32_t>((start - margin) * uint64_t{H}) : 0,
            period, c.sifrPeriodsOfExactShare);
        s.sifrEnabled = master.sifrEnabled;
        s.sifrTurningOff = master.sifrTurningOff;
        s.sifrBlend = master.sifrBlend;
    } else {
        // Without a second exposure its gains mirror the first's, so they must be set after the
        // gain steps above.
        s.sifrBlend = 0;
        s.sifrEnabled = 0;
        s.sifrTurningOff = 0;
        s.sifrReadoutOffset = c.sifrClearedWhenOff ? 0 : offset;
        s.sifrAnalogGain = s.analogGain;
        s.sifrSensorDigitalGain = s.sensorDigitalGain;
        s.sifrDigitalGain = s.digitalGain;
        s.sifrExposure = c.sifrClearedWhenOff ? 0 : static_cast<uint32_t>(uint64_t{offset} * H / 4);
    }
    if (c.slaveLimits)
        c.slaveLimits(c.slaveCamera, s);
    // Derived after the limits callback, so that it reflects the time the callback leaves.
    s.exposureUs = L ? static_cast<uint32_t>(uint64_t{s.exposure} * 1000000 / L) : 0;
    s.updateFlags |= 0xFE;
}

}  // namespace exposure_match
