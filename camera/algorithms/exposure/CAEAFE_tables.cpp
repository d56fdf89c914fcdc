// Exposure-gain tables, their look-up and the split of an EIT along a table.

#include <cstring>

#include "camera/algorithms/exposure/CAEAFE.h"
#include "camera/algorithms/exposure/data/ae_tables.h"
#include "camera/common/math/fixed_point.h"
#include "kfx/core/log.h"
#include "platform/arithmetic.h"

using platform::DivideOrZero;

namespace {

// The parameters are fixed at 64 bits so that callers can mix 16-, 32- and 64-bit values without
// casts, which std::min refuses.
uint64_t Min(uint64_t a, uint64_t b) {
    return a < b ? a : b;
}

uint64_t Max(uint64_t a, uint64_t b) {
    return a > b ? a : b;
}

}  // namespace

// Entries beyond kAETableMaxEntries are dropped. Ticks are rounded to the nearest: 66,666,666 ns
// at 46.7 MHz becomes 3,113,333. Both the nanoseconds and the ticks are kept, so PixelClockSet can
// work the ticks out again.
void CAEAFE::StoreTable(sExposureGainTable& table, uint8_t mode, uint16_t count,
                        const sCAEExpGainEntry* entries) {
    table.mode = mode;
    const uint16_t kept = count < kAETableMaxEntries ? count : kAETableMaxEntries;
    table.count = kept;
    for (uint16_t i = 0; i < kept; i++) {
        sExposureGainLUTEntry& e = table.entries[i];
        e.exposureNs = entries[i].exposureNs;
        e.gain = entries[i].gain;
        e.reserved = entries[i].reserved;
        e.exposureTicks = (entries[i].exposureNs * pixelClock + 500'000'000) / 1'000'000'000;
    }
}

void CAEAFE::PixelClockSet(uint32_t clock) {
    const bool changed = clock != pixelClock;
    pixelClock = clock;
    pixelClockMHz = clock / 1'000'000;
    if (!changed)
        return;
    // The tables keep their exposures in nanoseconds too: the ticks follow the clock, so that a
    // table loaded before the sensor's clock was known does not count in the old one.
    const auto retick = [this](sExposureGainTable& table) {
        for (uint16_t i = 0; i < table.count && i < kAETableMaxEntries; i++) {
            sExposureGainLUTEntry& e = table.entries[i];
            e.exposureTicks = (e.exposureNs * pixelClock + 500'000'000) / 1'000'000'000;
        }
    };
    for (sExposureGainTable& table : tables)
        retick(table);
    // The paired table is not a member of tables, so the loop above does not reach it.
    retick(pairedTable);
}

// Picks a source by mode, then copies it. Mode 0 takes the built-in table. For types other than
// Preview, any other mode takes the caller's entries, as mode 1 does for Preview. Preview's mode 3
// takes the alternative table and its remaining modes the channel's. An early return leaves the
// loaded table and the short read-out as they were.
void CAEAFE::ExposureGainTableSet(uint64_t channel, eCAETableType type, uint16_t count,
                                  const sCAEExpGainEntry* entries, uint8_t mode) {
    const auto index = static_cast<size_t>(type);
    if (index >= kAETableTypeCount)
        return;
    sAEBuiltInTable source = {};
    if (mode == 0) {
        source = AEBuiltInTableGet(index, platformNot161, minAG == 0x400);
        if (source.count == 0)
            return;  // The custom type has no built-in table.
    } else if (type != eCAETableType::Preview || mode == 1) {
        if (entries == nullptr)
            return;
        source = {entries, count, nullptr, 0};
    } else if (mode == 3) {
        source = AEPreviewAlternativeTableGet();
    } else {
        source = AEPreviewChannelTableGet(channel);
        if (source.count == 0) {
            KFX_WARN("%s: Channel %zu does not have corresponding UB table!", Name(),
                     static_cast<size_t>(channel));
            // The fallback is stored as mode 0, so ExposureGainTableGet reports the built-in table
            // and not the channel mode asked for.
            source = AEBuiltInTableGet(index, platformNot161, minAG == 0x400);
            mode = 0;
        }
    }
    StoreTable(tables[index], mode, source.count, source.entries);
    // shortTable tells SetParamsToMeetTargetEIT where to look up the short exposure: in the paired
    // table if the source brings one, otherwise in the type's own table.
    if (source.paired != nullptr) {
        StoreTable(pairedTable, mode, source.pairedCount, source.paired);
        shortTable[index] = &pairedTable;
    } else {
        shortTable[index] = &tables[index];
    }
    RequestSifrTurnoff();
}

// A null out asks for the mode and count alone; otherwise out needs room for table.count entries.
// An unknown type returns false and writes nothing.
bool CAEAFE::ExposureGainTableGet(eCAETableType type, uint16_t* count, sCAEExpGainEntry* out,
                                  uint8_t* mode) const {
    const auto index = static_cast<size_t>(type);
    if (index >= kAETableTypeCount)
        return false;
    const sExposureGainTable& table = tables[index];
    *mode = table.mode;
    *count = table.count;
    for (uint16_t i = 0; i < table.count && out != nullptr; i++)
        out[i] = {table.entries[i].exposureNs, table.entries[i].gain, table.entries[i].reserved};
    return true;
}

// Splits an EIT, which is exposure ticks times gain / 256, into the two factors. Gains are in
// 1/256, so 0x100 is 1.0. A maxExposure of 0 means no limit, and a freq of 0 means the engine's
// own flicker frequency.
void CAEAFE::LookUpExposureParamsFromTable(uint64_t eit, const sExposureGainLUTEntry* table,
                                           uint64_t count, uint32_t* exposureOut, uint16_t* gainOut,
                                           uint64_t maxExposure, uint32_t minExposure,
                                           uint32_t freq) {
    uint64_t p = flickerPeriod;
    uint64_t f = flickerFreq;
    if (freq != 0) {
        LogLowFlicker(freq);
        f = freq;
        p = FlickerPeriodOf(freq);
    }
    const uint64_t ceiling = analogGainCeiling != 0 ? analogGainCeiling : maxHighAGC;
    const uint64_t l = virtFrmWidth;
    uint64_t exposure = 0;
    uint64_t gain = 0x100;
    // A target below one line still gets one line, and no gain below 1.0: the sensor has neither.
    const auto finish = [&] {
        *exposureOut = static_cast<uint32_t>(Min(exposure, UINT32_MAX));
        *gainOut = static_cast<uint16_t>(Max(Min(Min(gain, ceiling), 0xFFFF), 0x100));
    };
    count = count < kAETableMaxEntries ? count : kAETableMaxEntries;
    // Up to one flicker period the table is bypassed and the exposure is cut to whole lines. With
    // lines of 2348 ticks, 200,000 gives 85 lines or 199,580 ticks, and the gain makes up the
    // rest: 257. The gain is worked out from the full EIT, so it also covers what maxExposure cuts
    // off.
    if (count == 0 || eit <= p) {
        const uint64_t target = maxExposure != 0 ? Min(eit, maxExposure) : eit;
        exposure = DivideOrZero(target, l) * l;
        if (exposure == 0)
            exposure = l;
        gain = DivideOrZero(eit * 256 + exposure / 2, exposure);
        finish();
        return;
    }
    const uint64_t lastTicks = table[count - 1].exposureTicks;
    // A table that ends below one period cannot reach the flicker grid, so its last exposure is
    // the limit and gain supplies the rest.
    if (lastTicks < p) {
        exposure = Min(lastTicks, DivideOrZero(eit, l) * l);
        if (exposure == 0)
            exposure = l;
        gain = Min(DivideOrZero(eit * 256 + exposure / 2, exposure), maxHighAGC);
        finish();
        return;
    }

    // The knees: each entry lengthens the exposure onto the flicker grid, then raises the gain.
    const uint64_t gt = Min(Max(ceiling, 0x100), table[count - 1].gain);
    // A period lasts unit / f ticks, so f counts in 1/32768 Hz. At 46.7 MHz and 120 Hz that is
    // 389,166.67 ticks, rounded to 389,167.
    const uint64_t unit = uint64_t{pixelClock} << 15;
    // The extra f / 2 in the divisor makes a period that was rounded up count as not yet complete:
    // 389,167 ticks give 0 and 778,333 give 1. Taking n + 1 periods then lands on the same value
    // again instead of one period further.
    const auto periodsOf = [&](uint64_t ticks) { return DivideOrZero(ticks * f, unit + f / 2); };
    const auto ticksOf = [&](uint64_t k) { return DivideOrZero(k * unit + f / 2, f); };
    size_t knees = 0;
    uint64_t previousGain = 0x100;
    for (size_t i = 0; i < count; i++) {
        const uint64_t g = Min(table[i].gain, gt);
        const uint64_t t = table[i].exposureTicks;
        uint64_t e = t;
        if (t >= p) {
            const uint64_t n = periodsOf(t);
            const uint64_t down = ticksOf(n);
            const uint64_t up = ticksOf(n + 1);
            // An exposure of a period or more goes up to the grid, except where the gain drops
            // from the entry before, or where, in type 4 mode 3, the last entry but one would
            // outgrow the frame. Entries shorter than a period stay off the grid.
            if (previousGain > g && n >= 1)
                e = down;
            else if (n == 0)
                e = up;
            else if (i + 2 == count && Type4Mode() == 3 &&
                     up > uint64_t{virtFrmWidth} * virtFrmHeight)
                e = down;
            else
                e = up;
        }
        kneeExposure[knees] = e;
        kneeGain[knees] = static_cast<uint32_t>(g);
        // Each knee has two EITs: its exposure at the previous gain, then at its own. An exposure
        // of 389,167 going from gain 256 to 512 spans 389,167 to 778,334. Between one knee's end
        // and the next one's start, the gain holds and the exposure grows.
        kneeEIT[2 * knees] = e * previousGain / 256;
        kneeEIT[2 * knees + 1] = e * g / 256;
        previousGain = g;
        knees++;
    }
    // The 1/256 margin keeps a table that ends just short of the limit from getting an extra knee
    // for a negligible gain in exposure.
    const uint64_t m = maxExposure * 255 / 256;
    const uint64_t lastExposure = kneeExposure[knees - 1];
    // One more knee extends the table to the gain ceiling, the exposure limit or both. The knee
    // arrays therefore need room for count + 1 knees, and kneeEIT for twice that.
    if (ceiling > gt || (maxExposure != 0 && lastExposure < m)) {
        const uint64_t e = maxExposure != 0 && lastExposure < m ? maxExposure : lastExposure;
        const uint64_t g = ceiling > gt ? ceiling : previousGain;
        kneeExposure[knees] = e;
        kneeGain[knees] = static_cast<uint32_t>(g);
        kneeEIT[2 * knees] = e * previousGain / 256;
        kneeEIT[2 * knees + 1] = e * g / 256;
        knees++;
    }
    // An EIT beyond the last knee is cut to its end, so the gains computed below follow the
    // reduced target.
    const uint64_t target = Min(eit, kneeEIT[2 * knees - 1]);
    if (target <= kneeEIT[0]) {
        exposure = target;
        gain = 0x100;
    } else {
        for (size_t i = 0; i < knees; i++) {
            // Inside a knee the exposure is fixed and the gain is solved for.
            if (target > kneeEIT[2 * i] && target <= kneeEIT[2 * i + 1]) {
                exposure = kneeExposure[i];
                gain = DivideOrZero(target * 256 + exposure / 2, exposure);
                break;
            }
            // Between two knees the gain is fixed and the exposure is solved for.
            if (i + 1 < knees && target > kneeEIT[2 * i + 1] && target <= kneeEIT[2 * i + 2]) {
                gain = kneeGain[i];
                exposure = DivideOrZero(target * 256 + gain / 2, gain);
                break;
            }
        }
    }
    if (exposure < minExposure) {
        exposure = minExposure;
        gain = DivideOrZero(target * 256 + exposure / 2, exposure);
    }
    // This comes after the minimum, so the maximum wins if the two conflict. Both recompute the
    // gain to keep the product on target.
    if (maxExposure != 0 && exposure > maxExposure) {
        exposure = maxExposure;
        gain = DivideOrZero(target * 256 + exposure / 2, exposure);
    }
    // Whole flicker periods where the gain allows it.
    const uint64_t unrounded = exposure;
    const uint64_t unroundedGain = gain;
    const uint64_t n = periodsOf(exposure);
    const uint64_t down = n >= 1 ? ticksOf(n) : 0;
    const uint64_t gainDown = DivideOrZero(target * 256 + down / 2, down);
    uint64_t candidate;
    uint64_t candidateGain;
    // Rounding down is preferred only if it costs no gain; otherwise the next period up is tried,
    // which needs less gain.
    if (n >= 1 && gainDown <= gain) {
        candidate = down;
        candidateGain = gainDown;
    } else {
        candidate = ticksOf(n + 1);
        candidateGain = DivideOrZero(target * 256 + candidate / 2, candidate);
    }
    // A candidate longer than the target would need a gain below 1.0. The exposure limit may be
    // passed by 4% of a period, about 15,567 ticks for a period of 389,167.
    const bool rejected =
        candidate > target ||
        (maxExposure != 0 && static_cast<double>(candidate) >
                                 static_cast<double>(maxExposure) + 0.04 * static_cast<double>(p));
    if (!rejected) {
        exposure = candidate;
        // Falls back to fewer periods at a higher gain. For a target and exposure of 500,000, two
        // periods are too long, so the result is 389,167 ticks at gain 329. Below one period the
        // exposure stays off the grid.
        gain = candidateGain;
    } else if (n >= 1) {
        exposure = down;
        gain = gainDown;
    } else {
        exposure = unrounded;
        gain = unroundedGain;
    }
    gain = Min(gain, 0xFFFF);
    finish();
}

void CAEAFE::LookUpFrameCapped(uint64_t eit, const sExposureGainTable& table, uint32_t* exposure,
                               uint16_t* gain, bool noFrameLimit) {
    uint64_t cap = 0;
    if (!noFrameLimit) {
        // The cap is one line more than the longest frame, or maxExposureLongFrame if that is
        // smaller. With noFrameLimit it stays 0, which the look-up takes as no limit.
        cap = (uint64_t{maxVirtFrmHeight} + 1) * virtFrmWidth;
        cap = Min(cap, maxExposureLongFrame);
    }
    LookUpExposureParamsFromTable(eit, table.entries, table.count, exposure, gain, cap, 0, 0);
}

// Derives the short exposure's EIT from the main one times factor, then splits it along the given
// table. The main exposure, analogue gain and digital gain must already be in u.
void CAEAFE::SetSifrParamFromTable(const sExposureGainLUTEntry* entries, uint16_t count,
                                   EITUpdateParams* u, float factor, bool noFrameLimit) {
    const uint64_t p = flickerPeriod;
    const uint64_t main = (uint64_t{u->analogGain} * u->exposure) >> 8;
    double s = static_cast<double>(main) * factor;
    // Under detected flicker, a short EIT below one period is pulled towards the grid. From a main
    // EIT of one period up it becomes exactly one period; from p / 1.414 to p it blends from the
    // scaled value to the main one, so there is no jump at p. Halfway, at factor 0.25, the result
    // is 0.625 of the main EIT.
    if (s < static_cast<double>(p) &&
        photometerStatus == eAEPhotometerDataStatus::FlickerDetected) {
        const double low = static_cast<double>(p) / 1.414;
        if (main >= p) {
            s = static_cast<double>(p);
        } else if (static_cast<double>(main) >= low) {
            const double w = (static_cast<double>(main) - low) / (static_cast<double>(p) - low);
            s = w * static_cast<double>(main) + (1 - w) * s;
        }
    }
    auto target = fixed::Truncate<uint64_t>(s);
    target = Max(target, minimumEIT);
    target = Min(target, maximumEIT);
    uint64_t cap = 0;
    if (!noFrameLimit)
        cap = Min((uint64_t{maxVirtFrmHeight} + 1) * virtFrmWidth, maxExposureLongFrame);
    uint32_t exposure = 0;
    uint16_t gain = 0;
    LookUpExposureParamsFromTable(target, entries, count, &exposure, &gain, cap, 0, 0);
    u->sifrExposure = exposure;
    u->sifrAnalogGain = gain;
    u->sifrDigitalGain = u->digitalGain;
}

void CAEAFE::SetParamsToMeetTargetEIT(uint64_t eit, eCAETableType type, EITUpdateParams* u,
                                      bool noFrameLimit, bool noClamp, uint32_t frameFloor,
                                      uint32_t, float sifrFactor, int) {
    const auto index = static_cast<size_t>(type);
    KFX_ASSERT(index < kAETableTypeCount);
    if (!noClamp)
        eit = Min(Max(eit, minimumEIT), maximumEIT);
    const sExposureGainTable& table = tables[index];
    uint32_t exposure = 0;
    uint16_t gain = 0;
    LookUpFrameCapped(eit, table, &exposure, &gain, noFrameLimit);
    u->exposure = exposure;
    u->analogGain = gain;
    u->digitalGain = 0x100;
    // An empty table has no last entry to read, so maxHighAGC stands in for its top gain.
    const uint64_t lastGain =
        table.count > 0 ? Min(table.entries[table.count - 1].gain, maxHighAGC) : maxHighAGC;
    gainLimited = gain >= lastGain;

    LowlightSifrTurnoff(u, eit, -1);
    float factor = 0.25f;
    if (sifrState == 2) {
        // The factor falls from 1/4 at ea to 1/8 at half of ea, linearly in 1 / eit. If es is
        // 285,000, ea is 256,000, and an eit of 192,000 gives r of about 0.33 and a factor of
        // about 0.21.
        const uint64_t es = sifrTurnoffEIT / 4;
        const uint64_t ea = es * 256 / 285;
        if (eit >= ea) {
            factor = 0.25f;
        } else if (eit <= es * 128 / 285) {
            factor = 0.125f;
        } else {
            const double r = (static_cast<double>(DivideOrZero(ea * 256, eit)) - 256) / 256;
            factor = static_cast<float>(0.125 * r + 0.25 * (1 - r));
        }
        const uint8_t previous = lastSent.valid ? lastSent.update.splitPDRequest
                                                : (meta != nullptr ? meta->ae.splitPDActive : 0);
        u->splitPDRequest = previous;
        // Two thresholds keep the request from toggling: it is set at or below ea and cleared at
        // or above es. In between, the previous request holds.
        if (previous != 0 && eit >= es)
            u->splitPDRequest = 0;
        else if (previous == 0 && eit <= ea)
            u->splitPDRequest = 1;
    } else {
        u->splitPDRequest = 0;
    }
    // A positive sifrFactor overrides the computed factor but leaves splitPDRequest as decided
    // above.
    if (sifrFactor > 0)
        factor = sifrFactor;
    // The short exposure is still computed while it is being turned off, and is zeroed only when
    // neither flag is set.
    if (u->sifrEnabled != 0 || u->sifrTurningOff != 0) {
        const sExposureGainTable* sifrTable =
            shortTable[index] != nullptr ? shortTable[index] : &table;
        SetSifrParamFromTable(sifrTable->entries, sifrTable->count, u, factor, noFrameLimit);
    } else {
        u->sifrExposure = 0;
        u->sifrAnalogGain = u->sifrDigitalGain = 0;
    }
    ComputeFrameSize(u, frameFloor, noFrameLimit);
    atMaxExposure = u->vFrameSize >= maxVirtFrmHeight;
    // The ISP gain covers what exposure and analogue gain leave over. An EIT of 1,600,000 with
    // 400,000 ticks at gain 512 leaves 512, or 2.0. The digital gain was set to 1.0 above, so it
    // needs no division.
    const uint64_t ispGain =
        DivideOrZero(DivideOrZero(eit * 256, uint64_t{u->exposure}) * 256, uint64_t{u->analogGain});
    u->ispGain = static_cast<uint32_t>(Min(Max(ispGain, 0x100), ispGainCeiling));
    u->updateFlags = kAEUpdateAll;
}
