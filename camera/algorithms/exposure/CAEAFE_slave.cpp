// Cameras of one multi-camera session: the master's frame length stretched so that every slave
// fits its frame in it, and a slave's exposure derived from the master's result with the slave's
// clock, sensitivity and limits.

#include <cmath>

#include "camera/algorithms/exposure/CAEAFE.h"
#include "platform/arithmetic.h"

using platform::DivideOrZero;

namespace {

uint64_t Min(uint64_t a, uint64_t b) {
    return a < b ? a : b;
}

// Saturates instead of wrapping: without the cap a gain of 0x10000 would be stored as 0.
uint16_t Gain16(uint64_t gain) {
    return static_cast<uint16_t>(gain > 0xFFFF ? 0xFFFF : gain);
}

uint32_t Align(const SensorConfigParams* c) {
    return c->frameAlign != 0 ? c->frameAlign : 1;
}

// Rounds down to a multiple of the period, so 2500 ticks at a period of 1000 become 2000. An
// exposure shorter than one period, or a period of 0, passes unchanged.
uint64_t WholePeriods(uint64_t exposure, uint64_t period) {
    return period != 0 && exposure >= period ? exposure / period * period : exposure;
}

}  // namespace

// Compares frame times, then converts the longest back to master lines, cut to whole lines and
// rounded up to the alignment: 1001 lines at an alignment of 4 give 1004. Null parameters or a
// zero clock return the length as it came.
uint32_t CAEAFE::AdjuastMasterFrameTime(uint32_t frameLength, bool alt, const SensorConfigParams* m,
                                        const SensorConfigParams* s) {
    if (m == nullptr || s == nullptr || m->pixelClock == 0 || s->pixelClock == 0)
        return frameLength;
    const float line = alt ? m->altLineTimeUs : m->lineTimeUs;
    if (line <= 0)
        return frameLength;
    float t = line * static_cast<float>(frameLength);
    t = std::fmax(t, alt ? m->altFrameTimeUs : m->frameTimeUs);
    // SetSlaveExposure takes these four slave lines off again when the master is channel 0, so
    // they are reserved here.
    t = std::fmax(t, s->frameTimeUs + (m->isChannel0 != 0 ? s->fourLineTimeUs : 0.0f));
    const uint32_t align = Align(m);
    return (align - 1 + static_cast<uint32_t>(t / line)) / align * align;
}

void CAEAFE::SetSlaveExposure(const sAEMetaDataExt* r, sAESlaveExposure* out,
                              const SensorConfigParams* mc, const SensorConfigParams* sc,
                              uint32_t maxUs, uint32_t gainCap, bool slaveFlag) const {
    if (r == nullptr || out == nullptr || mc == nullptr || sc == nullptr || mc->pixelClock == 0 ||
        sc->pixelClock == 0 || sc->lineTimeUs <= 0)
        return;
    // The slave's frame spans the master's.
    float frameTime = (r->splitPDActive != 0 ? mc->altLineTimeUs : mc->lineTimeUs) *
                      static_cast<float>(r->vFrameSize);
    if (mc->isChannel0 != 0)
        frameTime -= sc->fourLineTimeUs;
    else if (sc->isChannel0 != 0)
        frameTime += sc->fourLineTimeUs;
    frameTime = std::fmax(frameTime, sc->frameTimeUs);
    // A channel 0 slave rounds up to the alignment, another slave down: 1001 lines at 4 become
    // 1004 or 1000.
    const uint32_t align = Align(sc);
    const uint32_t frame = ((sc->isChannel0 != 0 ? align - 1 : 0) +
                            static_cast<uint32_t>(frameTime / sc->lineTimeUs)) /
                           align * align;
    out->vFrameSize = frame;
    out->sifrEnabled = r->sifrEnabled;
    out->sifrTurningOff = r->sifrTurningOff;
    const bool sifr = r->sifrEnabled != 0 || r->sifrTurningOff != 0;
    const uint32_t offset = sifr ? sc->sifrOffsetLines : 0;
    out->sifrReadoutOffset = offset;

    const uint64_t clock = sc->pixelClock;
    // Signed, because offset and margin can exceed the frame; the room is then 0 rather than a
    // huge unsigned number.
    const int64_t lines = int64_t{frame} - offset - sc->marginLines;
    int64_t room = lines > 0 ? lines * sc->lineLength : 0;
    if (slaveFlag)
        room -= sc->extraExposureTicks;
    const uint64_t maxTicks = uint64_t{maxUs} * clock / 1'000'000;
    const uint64_t limit = Min(room > 0 ? static_cast<uint64_t>(room) : 0, maxTicks);
    // flickerFreq carries 15 fractional bits. At a 100 MHz clock, 100 Hz is stored as 3276800 and
    // gives 1000000 ticks, or 10 ms; 0 turns the rounding to periods off.
    const uint64_t period =
        flickerFreq == 0 ? 0 : (clock * (1u << 15) + flickerFreq / 2) / flickerFreq;

    uint64_t exposure = Min(uint64_t{r->exposure} * clock / mc->pixelClock, limit);
    uint64_t analog = r->analogGain;
    uint64_t isp = r->ispGain != 0 ? r->ispGain : 0x100;
    const float k = mc->currentRatio > 0 ? sc->currentRatio / mc->currentRatio : 1.0f;
    const auto g = static_cast<uint64_t>(k * static_cast<float>(r->analogGain));
    const uint64_t maxAnalog = sensorMaxAnalogGain != 0 ? sensorMaxAnalogGain : 0xFFFF;
    const uint64_t short8200 = clock * 8200 / 1'000'000;
    if (g < 0x100) {
        // The slave is more sensitive: a shorter exposure at unity gain.
        const uint64_t old = exposure;
        exposure = g * exposure / 256;
        analog = 0x100;
        // Gain returns what the rounding removes. With g 128, 3000 ticks become 1500; a period of
        // 1000 leaves 1000 ticks, and the gain rises to 384, which is 1.5 times unity.
        if (period != 0 && exposure >= period) {
            exposure = WholePeriods(exposure, period);
            analog = DivideOrZero((g * old) & ~uint64_t{0xFF}, exposure);
        }
    } else if (k > 1.0f && exposure < short8200) {
        // A less sensitive slave lengthens a short exposure first, up to 8200 us, and leaves the
        // rest to gain: with k 2, 5000 us at gain 256 become 8200 us at about 312.
        uint64_t e =
            Min(Min(static_cast<uint64_t>(k * static_cast<float>(exposure)), short8200), limit);
        e = WholePeriods(e, period);
        const double wanted = e == 0 ? 0.0
                                     : static_cast<double>(k) * r->analogGain *
                                           static_cast<double>(exposure) / static_cast<double>(e);
        const uint64_t a = Min(static_cast<uint64_t>(wanted), maxAnalog);
        // The ISP gain makes up for what truncation and the sensor's maximum took from the analog
        // gain.
        if (a != 0)
            isp = static_cast<uint64_t>(static_cast<double>(isp) * wanted / static_cast<double>(a));
        exposure = e;
        analog = a;
    } else {
        analog = Min(g, maxAnalog);
        isp = DivideOrZero(isp * g, analog);
    }
    // The cap covers analog and ISP gain together, and ISP gain gives way first. With a cap of
    // 512, analog 256 and ISP 1024, the ISP gain drops to 512; analog is cut only when it exceeds
    // the cap by itself.
    if (exposure != 0) {
        const float byTime = static_cast<float>(maxTicks) / static_cast<float>(exposure);
        const auto cap = static_cast<uint64_t>((k < byTime ? k : byTime) * gainCap);
        if (cap < isp * analog / 256) {
            if (analog <= cap) {
                isp = DivideOrZero(cap * 256, analog);
            } else {
                analog = cap;
                isp = 0x100;
            }
        }
    }
    out->exposure = static_cast<uint32_t>(exposure);
    out->analogGain = Gain16(analog);
    out->digitalGain = r->digitalGain;
    out->ispGain = static_cast<uint32_t>(isp);
    // SetSlaveSifrParam reads the exposure and gains from out, so they must be stored before this
    // call.
    if (sifr) {
        const int64_t sifrLines = int64_t{offset} - sc->marginLines;
        const uint64_t sifrRoom =
            sifrLines > 0 ? static_cast<uint64_t>(sifrLines) * sc->lineLength : 0;
        SetSlaveSifrParam(out, 0.25f, static_cast<uint32_t>(Min(sifrRoom, maxTicks)), period);
        out->sifrBlend = r->sifrBlend;
    } else {
        out->sifrExposure = 0;
        out->sifrAnalogGain = out->sifrDigitalGain = 0;
        out->sifrBlend = 0;
    }
    out->eit = ((((uint64_t{out->exposure} * out->analogGain >> 8) * out->digitalGain >> 8) *
                     out->ispGain >>
                 8) *
                evMinusRatio) >>
               8;
}

// Aims at an exposure and gain whose product is ratio times the long one's, in whole flicker
// periods where the light allows.
void CAEAFE::SetSlaveSifrParam(sAESlaveExposure* out, float ratio, uint32_t maxSifr,
                               uint64_t period) const {
    const uint64_t longExposure = uint64_t{out->exposure} * out->analogGain / 256;
    const auto shortExposure = static_cast<uint64_t>(static_cast<double>(longExposure) * ratio);
    uint64_t sifr;
    uint64_t gain;
    if (period == 0 || shortExposure < period) {
        if (period == 0 || longExposure < period / 2) {
            sifr = shortExposure;
        } else if (longExposure < period) {
            // Blends from the short exposure at half a period to the long one at a full period, so
            // the result does not jump when it reaches the period. With a period of 1000, a long
            // exposure of 750 gives 468.
            const double w = static_cast<double>(longExposure - period / 2) /
                             static_cast<double>(period - period / 2);
            sifr = static_cast<uint64_t>(w * static_cast<double>(longExposure) +
                                         (1 - w) * static_cast<double>(shortExposure));
        } else {
            sifr = period;
        }
        gain = 0x100;
    } else {
        // The reduction is shared evenly by exposure and gain through the square root, unless the
        // gain would fall below 256; the exposure then takes the remainder. With ratio 0.25, 8000
        // ticks at gain 1024 and a period of 1000 give 4000 ticks at gain 512.
        const double s = std::sqrt(static_cast<double>(ratio));
        const double h = s * out->analogGain;
        const double x = h < 256 ? s * h / 256 : s;
        sifr = static_cast<uint64_t>(std::ceil(x * out->exposure / static_cast<double>(period))) *
               period;
        // Rounding up may overshoot the wanted product, which would need a gain below unity; one
        // period less avoids that.
        if (sifr > shortExposure && sifr >= period)
            sifr -= period;
        gain = DivideOrZero(shortExposure * 256, sifr);
    }
    if (sifr > maxSifr) {
        const uint64_t limited = WholePeriods(maxSifr, period);
        gain = DivideOrZero(gain * sifr, limited);
        sifr = limited;
    }
    out->sifrExposure = static_cast<uint32_t>(sifr);
    out->sifrAnalogGain = Gain16(gain);
    out->sifrDigitalGain = out->digitalGain;
}
