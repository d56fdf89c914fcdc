// The split of an EIT into sensor settings: exposure in whole lines (and whole flicker periods
// where the light flickers), gains, the second (SIFR) exposure and the frame length.

#include <cmath>

#include "camera/algorithms/exposure/CAEAFE.h"
#include "camera/common/math/fixed_point.h"
#include "kfx/core/log.h"
#include "platform/arithmetic.h"

using platform::DivideOrZero;

namespace {

// Turns a target EIT, exposure ticks times gain with 256 as 1.0, into the numbers for one sensor
// update. InitExposureModeRanges first derives the thresholds and cached limits;
// SetParamsToMeetTargetEIT then picks exposure and gain, decides on the second exposure, sizes the
// frame and records the result in lastApplied. Later steps may shorten what earlier ones chose,
// raising gain in exchange, so their order matters. Line width and frame heights are shared state
// that splitPDToggleControl rewrites, and thresholds derived from older values do not follow by
// themselves.
uint16_t Gain16(uint64_t gain) {
    return static_cast<uint16_t>(gain > 0xFFFF ? 0xFFFF : gain);
}

uint64_t Min(uint64_t a, uint64_t b) {
    return a < b ? a : b;
}

uint64_t Max(uint64_t a, uint64_t b) {
    return a > b ? a : b;
}

}  // namespace

// Below one period, or with no period set, x comes back unchanged. Otherwise the result is a whole
// number of periods, at least one, and no more than 0.2 % above x. With p = 1000, 2995 becomes
// 3000 and 2600 becomes 2000, but 2990 also becomes 2000, since 3000 would overshoot by 0.33 %.
uint64_t CAEAFE::FlickerSafeExposure(uint64_t x) const {
    const uint64_t p = flickerPeriod;
    if (p == 0 || x < p)
        return x;
    const uint64_t q = x * 4096 / p;
    uint64_t n = (x + p / 2) / p;
    // Rounding up by more than about 0.78 % is not allowed: take whole periods below instead.
    if (q != 0 && ((n << 24) / q) >> 3 > 0x204)
        n = q / 4096;
    n = n > 0 ? n : 1;
    if (static_cast<double>(n * p) / static_cast<double>(x) <= 1.002)
        return n * p;
    return (n - 1) * p;
}

// Each threshold is an exposure multiplied by the gain allowed with it, so the primary split can
// choose a mode by comparing the EIT alone. Run it again whenever the flicker period, clock,
// exposure limits or gain limits change; the primary split also reads the three members cached
// here.
void CAEAFE::InitExposureModeRanges(EITModeRanges* ranges) {
    minEITwGainCapTicks = uint64_t{pixelClock} * minEITwGainCapInMicroSec / 1'000'000;
    flickerSafeMaxExposure = FlickerSafeExposure(maxExposureLongFrame);
    maximumEIT = maxExposureLongFrame * maxHighAGC / 256;
    const uint64_t p = flickerPeriod;
    const uint64_t m = FlickerSafeExposure(maxEITOfOneFrame);
    const uint32_t capGain = maxGainCapInIntegration > minAG ? maxGainCapInIntegration : minAG;
    const bool shortLimit = shortExposureLimitUs != 0;
    ranges->maxShutterEIT = p * minAG / 256;
    // A short-exposure limit below one flicker period is made up with gain, so the switch to whole
    // periods moves up by that gain.
    if (shortLimit && shortExposureLimitTicks < p)
        ranges->maxShutterEIT = ranges->maxShutterEIT * shortExposureGain / 256;
    ranges->shortExposureEIT = shortExposureLimitTicks * shortExposureGain / 256;
    // Without a gain cap this and capMinEIT are zero. No unsigned EIT is below zero, so the two
    // capped branches of the primary split are then never taken.
    ranges->capInIntegrationEIT =
        maxGainCapInIntegration != 0 ? maxExposureLongFrame * capGain / 256 : 0;
    ranges->capMinEIT = maxGainCapInIntegration != 0 ? maxExposureLongFrame * minAG / 256 : 0;
    ranges->maxFlickerEIT = m * capGain / 256 * shortExposureGain / 256;
    ranges->maxAGCEIT = m * maxAGC / 256;
    ranges->maxFrameEIT = flickerSafeMaxExposure * maxAGC / 256;
    ranges->maxTotalEIT = maximumEIT;
}

// Chooses a mode from the EIT, rounds the exposure to lines or flicker periods, and lets gain =
// eit * 256 / exposure absorb the rounding. Mode 6 is an input that survives the call; the other
// modes are results and are overwritten each time.
void CAEAFE::SetParamsToMeetTargetEITPrimary(uint64_t eit, EITUpdateParams* u) {
    const uint64_t p = flickerPeriod;
    const uint64_t l = virtFrmWidth;
    const bool limitSet = shortExposureLimitUs != 0;
    const uint64_t g0 = limitSet ? shortExposureGain : 0x100;
    const uint64_t s = shortExposureLimitTicks;
    const uint64_t sf = shortExposureLimitFlicker;
    const EITModeRanges& r = exposureModeRanges;
    atMaxExposure = false;
    gainLimited = false;
    uint64_t exposure = 0;
    uint64_t gain = 0x100;
    uint64_t digital = 0x100;
    // Raises a count of zero to one, for lines as well as periods, so that the exposure never
    // rounds away to nothing.
    const auto periods = [](uint64_t n) { return n > 0 ? n : 1; };

    if (exposureMode == 6) {
        exposure = Min(manualITime, longFrameTicks);
        // The lower bound of one nominal frame is applied after longFrameTicks and so wins over
        // it; the tallest allowed frame has the last word.
        exposure = Max(exposure, l * virtFrmHeight);
        exposure = Min(exposure, l * maxVirtFrmHeight);
        gain = DivideOrZero(eit * 256, exposure);
        gain = Max(0x100, Min(gain, maxHighAGC));
        atFlickerMax = true;
        atMaxExposure = exposure == longFrameTicks;
    } else if (limitSet && s < p && eit < r.shortExposureEIT) {
        exposureMode = 8;
        // The exposure stops at the short limit and gain supplies the rest. With 1000-tick lines,
        // a limit of 5000 and a target of 12500, it is 5 lines at gain 640, which is 2.5x.
        const uint64_t t = Max(eit, minimumEIT);
        exposure = periods(DivideOrZero(Min(t, s), l)) * l;
        gain = DivideOrZero(t * 256, exposure);
    } else if (eit >= r.maxShutterEIT || eit >= r.maxFlickerEIT) {
        // One period at the minimum gain. Dividing the EIT by this, not by p, keeps the gain from
        // falling below minAG: with p = 10000 and minAG = 512, an EIT of 70000 gives 3 periods at
        // gain 597.
        const uint64_t shutter = p * minAG / 256;
        if (eit < r.capMinEIT) {
            exposureMode = 1;
            exposure = periods(DivideOrZero(eit, shutter)) * p;
            gain = DivideOrZero(eit * 256, exposure);
        } else if (eit < r.capInIntegrationEIT) {
            exposureMode = 1;
            // The period count is frozen at its capMinEIT value, so throughout this range only the
            // gain climbs.
            exposure = periods(DivideOrZero(r.capMinEIT, shutter)) * p;
            gain = DivideOrZero(eit * 256, exposure);
        } else if (eit < r.shortExposureEIT) {
            exposureMode = 1;
            exposure = Min(periods(DivideOrZero(eit, p)) * p, sf);
            gain = DivideOrZero(eit * 256, exposure);
        } else if (eit < r.maxFlickerEIT) {
            exposureMode = 1;
            // The short-exposure gain is divided out before periods are counted and multiplied
            // back in below, so the exposure grows more slowly and the gain stays higher.
            const uint64_t t = DivideOrZero(eit * 256, g0);
            exposure = periods(DivideOrZero(t, shutter)) * p;
            gain = DivideOrZero(t * g0, exposure);
        } else if (eit < r.maxAGCEIT) {
            exposureMode = 2;
            exposure = FlickerSafeExposure(maxEITOfOneFrame);
            gain = DivideOrZero(eit * 256, exposure);
            atFlickerMax = true;
        } else if (eit < r.maxFrameEIT) {
            exposureMode = 3;
            // Here the gain stays near maxAGC while the exposure grows past one frame. Rounding
            // down to whole periods pushes the gain slightly over: with p = 10000, maxAGC = 2048
            // and an EIT of 360000, t is 45000, the exposure 40000 and the gain 2304.
            const uint64_t t = DivideOrZero(eit * 256, uint64_t{maxAGC});
            exposure = periods(DivideOrZero(t, p)) * p;
            gain = DivideOrZero(t * maxAGC, exposure);
        } else if (eit <= r.maxTotalEIT) {
            exposureMode = 4;
            exposure = flickerSafeMaxExposure;
            gain = Min(DivideOrZero(eit * 256, exposure) & 0xFFFF, maxHighAGC);
            atMaxExposure = true;
        } else {
            exposureMode = 5;
            exposure = flickerSafeMaxExposure;
            gain = maxHighAGC;
            // Exposure and analog gain are both at their ends, so digital gain carries the excess:
            // an EIT of 1.5 times maximumEIT gives 384.
            digital = DivideOrZero(eit * 256, maximumEIT);
            atMaxExposure = true;
        }
    } else {
        exposureMode = 0;
        const uint64_t g = s <= p && limitSet ? g0 : 0x100;
        const uint64_t t = Max(minimumEIT, DivideOrZero(eit * 256, g));
        // Up to tm the exposure follows the target, then it waits at tm while gain rises to minAG,
        // then it grows again at that gain. With 1000-tick lines, tm = 4000, minAG = 512 and g =
        // 256, targets of 3000, 6000 and 10000 give 3 lines at 256, 4 at 384 and 5 at 512.
        const uint64_t tm = minEITwGainCapTicks;
        uint64_t lines;
        if (t < tm)
            lines = DivideOrZero(t, l);
        else if (t < tm * minAG / 256)
            lines = DivideOrZero(tm, l);
        else
            lines = DivideOrZero(t, l * minAG / 256);
        exposure = periods(lines) * l;
        gain = DivideOrZero(t * g, exposure);
    }
    u->exposure = static_cast<uint32_t>(exposure);
    // One line is the shortest exposure and 1.0 the smallest gain, also for a tinier target.
    u->analogGain = Gain16(Max(gain, 0x100));
    u->digitalGain = Gain16(Max(digital, 0x100));
    gainLimited = maxHighAGC <= u->analogGain;
}

// The second exposure is derived from the primary one, and the frame size depends on whether a
// second exposure exists. The comparison with current comes last because ComputeFrameSize may
// still shorten either exposure.
void CAEAFE::SetParamsToMeetTargetEIT(uint64_t eit, EITUpdateParams* u, uint32_t frameLength) {
    SetParamsToMeetTargetEITPrimary(eit, u);
    LowlightSifrTurnoff(u, eit, -1);
    if (u->sifrEnabled != 0 || u->sifrTurningOff != 0) {
        SetSifrParam(u, 0.25f);
    } else {
        // Cleared explicitly, since u may still hold values from an earlier update.
        u->sifrExposure = 0;
        u->sifrAnalogGain = u->sifrDigitalGain = 0;
    }
    ComputeFrameSize(u, frameLength, false);
    u->updateFlags = ExposuresAgree(*u, current) && !forceUpdate ? 0x5C : kAEUpdateAll;
    lastApplied = *u;
}

// Exposures agree when they differ by less than four lines and by at most 0.1 % of the larger.
// With 1000-tick lines, 2000000 and 2001500 agree, while 10000 and 10100 do not. Gains are not
// compared.
bool CAEAFE::ExposuresAgree(const EITUpdateParams& a, const EITUpdateParams& b) const {
    const auto close = [this](uint64_t x, uint64_t y) {
        const uint64_t d = x > y ? x - y : y - x;
        return d < 4 * uint64_t{virtFrmWidth} && d * 1000 <= (x > y ? x : y);
    };
    if (!close(a.exposure, b.exposure))
        return false;
    if ((a.sifrEnabled != 0) != (b.sifrEnabled != 0))
        return false;
    return a.sifrEnabled == 0 || close(a.sifrExposure, b.sifrExposure);
}

const EITUpdateParams& CAEAFE::ReferenceUpdate(const sMetaData* frame) const {
    return PendingAhead(frame) ? lastSent.update : current;
}

// True when the last update sent is newer than the one this frame reports, so the frame does not
// show its effect yet. ReferenceUpdate then works from the sent values; a null frame falls back to
// current.
bool CAEAFE::PendingAhead(const sMetaData* frame) const {
    return lastSent.valid && frame != nullptr && lastSent.counter > frame->ae.updateNumber;
}

// A negative forced value means decide from the EIT; zero or more sets the state directly and
// leaves sifrBlend alone. With sifrState at zero everything stays off.
void CAEAFE::LowlightSifrTurnoff(EITUpdateParams* u, uint64_t eit, int forced) {
    u->sifrEnabled = 0;
    u->sifrTurningOff = u->sifrForcedAux = 0;
    if (forced < 0)
        u->sifrBlend = 0;
    if (sifrState == 0)
        return;
    if (forced >= 0) {
        u->sifrEnabled = static_cast<uint32_t>(forced);
        return;
    }
    const EITUpdateParams& v = lastSent.valid ? lastSent.update : current;
    if (sifrControlMode != 2) {
        const uint64_t t = sifrTurnoffEIT;
        // The blend fades from 1 to 0 as the EIT rises from about 0.71 a to a. For t = 285000, a
        // is 256000, and an EIT of 213333 gives (307 - 256) / 106, about 0.48.
        const uint64_t a = t * 256 / 285;
        if (eit <= a * 128 / 181)
            u->sifrBlend = 1.0f;
        else if (eit < a)
            u->sifrBlend = static_cast<float>((DivideOrZero(a * 256, eit) - 256)) / 106.0f;
        else
            u->sifrBlend = 0;
        // Hysteresis against toggling: once the frame reports the second exposure on, it lasts
        // until the EIT reaches t, but switching it on needs an EIT no higher than a.
        const bool countSet = meta != nullptr && meta->ae.sifrEnabled != 0;
        const bool on = countSet ? eit < t : eit <= a;
        if (on && currentConfig < kAEContextCount) {
            // While split PD is active the second exposure is only requested. splitPDToggleControl
            // reacts to sifrForcedAux by leaving split mode, and a later update can then enable
            // it.
            if (boundaries[currentConfig].splitPDCapable != 0 && v.splitPDActive != 0)
                u->sifrForcedAux = 1;
            else
                u->sifrEnabled = 1;
        }
    }
    uint32_t s = v.sifrEnabled;
    if (!lastSent.valid && firstUpdate && firstFrameSifrState >= 0 &&
        static_cast<uint32_t>(firstFrameSifrState) != s) {
        CLogger::Log("%s: first frame switch to master mismatch, sifrSkip prev %d, in meta %d\n",
                     Name(), firstFrameSifrState, static_cast<int>(s));
        s = static_cast<uint32_t>(firstFrameSifrState);
    }
    // Marks the update that goes from on to off. The callers still give it second-exposure
    // settings and frame room, as if it were on.
    u->sifrTurningOff = s >= 1 && u->sifrEnabled == 0;
}

// Aims the second exposure at ratio times the primary exposure and gain together. Under detected
// flicker it prefers at least one whole period, even if that makes it brighter than the ratio
// asks.
void CAEAFE::SetSifrParam(EITUpdateParams* u, float ratio) {
    LogLowFlicker(flickerFreq);
    const uint64_t p = flickerPeriod;
    const uint64_t longExposure = uint64_t{u->exposure} * u->analogGain / 256;
    const auto shortExposure = static_cast<uint64_t>(static_cast<double>(longExposure) * ratio);
    const bool flicker = photometerStatus == eAEPhotometerDataStatus::FlickerDetected;
    if (shortExposure < p) {
        if (longExposure >= p && flicker) {
            u->sifrExposure = static_cast<uint32_t>(p);
            u->sifrAnalogGain = 0x100;
        } else if (longExposure >= p / 2 && flicker) {
            // Between half a period and a full one the exposure slides from the scaled value to
            // the full one, so it meets the one-period case without a jump. With p = 10000, a
            // product of 7500 and ratio 0.25, w is 0.5 and the result 4687.
            const double w =
                static_cast<double>(longExposure - p / 2) / static_cast<double>(p - p / 2);
            u->sifrExposure =
                fixed::Truncate<uint32_t>(w * static_cast<double>(longExposure) +
                                          (1 - w) * static_cast<double>(shortExposure));
            u->sifrAnalogGain = 0x100;
        } else {
            u->sifrExposure = fixed::Truncate<uint32_t>(static_cast<double>(u->exposure) * ratio);
            u->sifrAnalogGain = u->analogGain;
        }
    } else {
        const uint64_t f = flickerFreq;
        // A flicker period is unit / f ticks. Computing k periods in a single division keeps the
        // rounding error from growing with k.
        const uint64_t unit = uint64_t{pixelClock} << 15;
        const uint64_t scaled = static_cast<uint64_t>(static_cast<double>(u->exposure) * ratio);
        const uint64_t n = DivideOrZero(f * scaled, unit + f / 2);
        const auto ticks = [&](uint64_t k) { return DivideOrZero(k * unit + f / 2, f); };
        const uint64_t up = ticks(n + 1);
        // Takes one more period when the gain makes it affordable. With a period of 10000, an
        // exposure of 30000 at gain 512 and ratio 0.25, n is 0 but the product is 15000, so one
        // period is used at gain 384.
        const uint64_t chosen = shortExposure < up ? ticks(n) : up;
        u->sifrExposure = static_cast<uint32_t>(chosen);
        u->sifrAnalogGain = Gain16(DivideOrZero(shortExposure * 256, chosen));
    }
    u->sifrDigitalGain = u->digitalGain;
}

// The frame must hold the exposure plus its margin, or the active rows plus blanking if that is
// longer, and the readout offset on top when there is a second exposure. A frameLength of zero
// means the nominal height.
void CAEAFE::ComputeFrameSize(EITUpdateParams* u, uint32_t frameLength, bool fixedSize) {
    const uint64_t l = virtFrmWidth;
    const uint64_t f0 = frameLength != 0 ? frameLength : virtFrmHeight;
    const uint64_t activeHeight = meta != nullptr ? meta->sensorRegion.height : 0;
    uint64_t lines = exposureMarginLines + DivideOrZero(u->exposure + l / 2, l);
    lines = Max(lines, minVerticalBlanking + activeHeight);
    const bool sifr = u->sifrEnabled != 0 || u->sifrTurningOff != 0;
    const uint64_t offset = sifr ? fixedSifrReadoutOffset : 0;
    uint64_t f = Max(f0, offset + lines);
    if (!fixedSize) {
        f = Min(f, maxVirtFrmHeight);
        // In this mode a frame without the second exposure is either nominal or fully stretched,
        // and one with it never exceeds nominal. AdjustExposureToBlank assumes the same ceilings,
        // so change both together.
        if (Type4Mode() == 3) {
            if (!sifr && f > virtFrmHeight)
                f = maxVirtFrmHeight;
            else if (sifr)
                f = Min(f, virtFrmHeight);
        }
        u->vFrameSize = static_cast<uint32_t>(f);
        AdjustExposureToBlank(u);
    } else {
        u->vFrameSize = static_cast<uint32_t>(Min(f, 0x1000000));
        if (sifr) {
            // The second exposure has to fit in the readout offset less the margin. Its gain rises
            // by the same factor as it is cut; a zero limit means no cut.
            const uint64_t limit = fixedSifrReadoutOffset > exposureMarginLines
                                       ? (fixedSifrReadoutOffset - exposureMarginLines) * l
                                       : 0;
            if (u->sifrExposure > limit && limit != 0) {
                const uint64_t old = u->sifrExposure;
                u->sifrExposure = static_cast<uint32_t>(limit);
                u->sifrAnalogGain = Gain16((u->sifrAnalogGain * old + limit / 2) / limit);
            }
        }
    }
    u->sifrReadoutOffset = static_cast<uint32_t>(offset);
}

void CAEAFE::AdjustExposureToBlank(EITUpdateParams* u) {
    const uint64_t l = virtFrmWidth;
    const bool sifr = u->sifrEnabled != 0 || u->sifrTurningOff != 0;
    const uint64_t fx = Type4Mode() == 3 && sifr ? virtFrmHeight : maxVirtFrmHeight;
    const uint64_t reserved = exposureMarginLines + (sifr ? fixedSifrReadoutOffset : 0);
    uint64_t limit = fx > reserved ? (fx - reserved) * l : 0;
    const uint64_t p = flickerPeriod;
    // With a second exposure, the limit drops to whole flicker periods unless it is within 1 % of
    // a period above one. For p = 10000, 25000 becomes 20000 but 20050 stays.
    if (sifr && p != 0 && limit >= p && (limit % p) * 100 > p)
        limit = limit / p * p;
    if (u->exposure > limit && limit != 0) {
        const uint64_t old = u->exposure;
        u->exposure = static_cast<uint32_t>(limit);
        // Gain makes up for the lost exposure only as far as this ceiling; beyond it the frame
        // gets darker.
        const uint64_t ceiling = analogGainCeiling != 0 ? analogGainCeiling : maxHighAGC;
        u->analogGain = Gain16(Min((old * u->analogGain + limit / 2) / limit, ceiling));
    }
    if (sifr) {
        const uint64_t sifrLimit = fixedSifrReadoutOffset > exposureMarginLines
                                       ? (fixedSifrReadoutOffset - exposureMarginLines) * l
                                       : 0;
        if (u->sifrExposure > sifrLimit && sifrLimit != 0) {
            const uint64_t old = u->sifrExposure;
            u->sifrExposure = static_cast<uint32_t>(sifrLimit);
            u->sifrAnalogGain = Gain16((old * u->sifrAnalogGain + sifrLimit / 2) / sifrLimit);
        }
    }
}

// Searches the table for the highest EIT whose exposure still leaves room for the readout offset.
// This relies on exposure not falling as EIT rises. An empty table, an unknown type or no room
// even at the bottom gives minimumEIT.
uint64_t CAEAFE::DetermineSifrTurnoffEIT(eCAETableType type, float) {
    const auto index = static_cast<size_t>(type);
    if (index >= kAETableTypeCount)
        return minimumEIT;
    const sExposureGainTable& table = tables[index];
    if (table.count == 0)
        return minimumEIT;
    const uint64_t l = virtFrmWidth;
    const uint64_t maxExposure = Min((uint64_t{maxVirtFrmHeight} + 1) * l, maxExposureLongFrame);
    const uint32_t fourLines =
        static_cast<uint32_t>(DivideOrZero(l * 2 + (uint64_t{pixelClock} << 15), 4 * l));
    const auto lines = [l](uint64_t exposure) { return DivideOrZero(exposure + l / 2, l); };
    const auto exposureOf = [&](uint64_t eit) {
        uint32_t exposure = 0;
        uint16_t gain = 0;
        LookUpExposureParamsFromTable(eit, table.entries, table.count, &exposure, &gain,
                                      maxExposure, 0, fourLines);
        return uint64_t{exposure};
    };
    const sExposureGainLUTEntry& last = table.entries[table.count - 1];
    uint64_t hi = last.exposureTicks * last.gain / 256;
    uint64_t lo = minimumEIT;
    const uint64_t roomLines = Type4Mode() == 3 ? virtFrmHeight : maxVirtFrmHeight;
    const uint64_t room =
        roomLines > fixedSifrReadoutOffset ? roomLines - fixedSifrReadoutOffset : 0;
    if (lines(exposureOf(hi)) <= room)
        return hi;
    if (lines(exposureOf(lo)) < room) {
        // Bisects on the geometric mean, so the steps are even in ratio: 10000 and 1000000 give
        // 100000. It stops when the bounds are within about 3.5 %; lo moves only to values that
        // fit, so it is the one returned.
        while (lo * 265 / 256 < hi) {
            const auto mid =
                static_cast<uint64_t>(std::sqrt(static_cast<double>(lo) * static_cast<double>(hi)));
            if (lines(exposureOf(mid)) <= room)
                lo = mid;
            else
                hi = mid;
        }
    }
    return lo;
}

// Moves between the normal and split line lengths, and holds the current one during flash. It
// needs the final vFrameSize and second-exposure flags, so it belongs after those are set;
// previous must not be null.
void CAEAFE::splitPDToggleControl(EITUpdateParams* u, const EITUpdateParams* previous) {
    if (currentConfig >= kAEContextCount)
        return;
    const sEITParams& config = boundaries[currentConfig];
    if (config.splitPDCapable == 0 || config.splitPDLineLength == 0 || config.virtFrmWidth == 0) {
        u->splitPDActive = 0;
        return;
    }
    const bool sifr = u->sifrEnabled != 0 || u->sifrTurningOff != 0;
    const bool flash = flashCapture || manualFlashOverride;
    if (previous->splitPDActive == 0) {
        if (!sifr && sifrControlMode != 1 && !flash) {
            const uint64_t ls = config.splitPDLineLength;
            const uint64_t lines = exposureMarginLines + (u->exposure + ls / 2) / ls;
            // Keeps the frame's duration while the line length changes: 3000 lines of 1000 ticks
            // become 2000 of 1500. This must be computed before virtFrmWidth is overwritten below.
            uint64_t f = (uint64_t{virtFrmWidth} * u->vFrameSize + ls / 2) / ls;
            f = Max(f, Max(lines, splitFrameHeight));
            f = Min(f, splitMaxFrameHeight);
            maxVirtFrmHeight = splitMaxFrameHeight;
            virtFrmWidth = static_cast<uint32_t>(ls);
            virtFrmHeight = splitFrameHeight;
            const uint64_t limit = f > exposureMarginLines ? (f - exposureMarginLines) * ls : 0;
            u->exposure = static_cast<uint32_t>(Min(u->exposure, limit));
            u->updateFlags |= kAEUpdateAll;
            u->vFrameSize = static_cast<uint32_t>(f);
            u->splitPDActive = 1;
        } else {
            u->splitPDActive = previous->splitPDActive;
        }
        return;
    }
    if ((u->sifrForcedAux != 0 || sifrControlMode == 1) && !flash) {
        const uint64_t ln = config.virtFrmWidth;
        const uint64_t ls = virtFrmWidth;
        uint64_t f = (ls * u->vFrameSize + ln / 2) / ln;
        f = Max(f, configFrameHeight);
        f = Min(f, configMaxFrameHeight);
        const uint64_t activeHeight = meta != nullptr ? meta->sensorRegion.height : 0;
        // Signed because the deduction for longer lines over the active rows can exceed the frame;
        // a limit of zero or less then leaves the exposure as it is.
        const int64_t limit =
            static_cast<int64_t>((f > exposureMarginLines ? f - exposureMarginLines : 0) * ln) -
            static_cast<int64_t>((ls > ln ? ls - ln : 0) * activeHeight);
        u->vFrameSize = static_cast<uint32_t>(f);
        if (limit > 0 && static_cast<uint64_t>(limit) < u->exposure) {
            u->analogGain = Gain16(uint64_t{u->analogGain} * u->exposure / limit);
            u->exposure = static_cast<uint32_t>(limit);
        }
        virtFrmHeight = configFrameHeight;
        maxVirtFrmHeight = configMaxFrameHeight;
        virtFrmWidth = static_cast<uint32_t>(ln);
        u->splitPDActive = 0;
        u->updateFlags |= kAEUpdateAll;
    } else {
        u->splitPDActive = previous->splitPDActive;
    }
}
