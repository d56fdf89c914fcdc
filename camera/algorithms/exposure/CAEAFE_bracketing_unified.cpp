// Bracketing of camera groups: an RGB frame paired with the fixed infrared frame, unified requests
// whose brackets name a target type and an EV bias for one camera or a pair, and multi-channel
// requests with a bracket list for every channel of the group.

#include <cmath>
#include <cstring>

#include "camera/algorithms/exposure/CAEAFE.h"
#include "kfx/core/log.h"
#include "platform/arithmetic.h"

using platform::DivideOrZero;

namespace {

constexpr uint32_t kMaxFrameLength = 0xFFFFFF;
// The infrared frame that goes with an RGB frame: fixed, with the projector.
constexpr uint32_t kInfraredExposure = 476'280;
constexpr uint32_t kInfraredFrameLines = 348;
constexpr uint16_t kInfraredUpdate = 0x45E;
constexpr uint32_t kFocusWaitUs = 15'000;

uint64_t Min(uint64_t a, uint64_t b) {
    return a < b ? a : b;
}

uint64_t Max(uint64_t a, uint64_t b) {
    return a > b ? a : b;
}

// Each frame but the last as long as the one after it.
void ChainFrameLengths(EITUpdateParams* slots, EITUpdateParams* second, uint8_t n) {
    // Going upwards, each slot reads its neighbour before that one is overwritten. Slot 0 keeps
    // its own length; with four slots, slot 1 takes the length of slot 2 and slot 2 that of slot
    // 3. Fewer than three slots leave everything unchanged.
    for (uint8_t k = 1; k + 1 < n; k++) {
        slots[k].vFrameSize = slots[k + 1].vFrameSize;
        if (second != nullptr)
            second[k].vFrameSize = second[k + 1].vFrameSize;
    }
}

// Records the state of a freshly built table. It runs for refused modes too, so an active table
// with a count does not prove that its slots were filled.
void MarkBracketing(sAEMetaDataExt* r, eAEBracketingMode mode, uint8_t n, uint8_t flag) {
    for (uint8_t k = 0; k < n && k < kAEMaxBrackets; k++)
        r->table.single.brackets[k].focusMove = 0;
    r->bracketingActive = 1;
    r->preBracket = 0;
    r->bracketCount = n;
    r->bracketCursor = 0;
    r->bracketingMode = mode;
    r->sifrOption = 0;
    r->bracketParamFlag = flag;
}

}  // namespace

// Starts from the finished RGB slot, so index, EV code and the first and last flags carry over; it
// therefore has to be called after BracketBookkeeping where those matter. Exposure, frame length
// and both gains are replaced, while ispGain is inherited.
EITUpdateParams CAEAFE::FixedInfraredSlot(const EITUpdateParams& rgb) const {
    EITUpdateParams u = rgb;
    u.updateFlags = kInfraredUpdate;
    u.vFrameSize = kInfraredFrameLines;
    u.exposure = kInfraredExposure;
    u.analogGain = u.digitalGain = 0x100;
    const uint64_t isp = rgb.ispGain != 0 ? rgb.ispGain : 0x100;
    // The inherited ispGain counts in the total: at 512, with evMinusRatio at 256, eit is 952,560,
    // twice the fixed exposure. An ispGain of 0 is taken as 1.0.
    u.eit = (((isp * kInfraredExposure) >> 8) * evMinusRatio) >> 8;
    return u;
}

bool CAEAFE::GetMetaDataRGBIRBracketing(uint64_t metered, uint8_t first, uint8_t end,
                                        const sAEBracketingParams& p, sAEMetaDataExt* r,
                                        sCIspMetaDataSharedAE* host,
                                        sCIspMetaDataSharedCTMStats* tiles,
                                        const sMetaData* frame) {
    if (r == nullptr || frame == nullptr)
        return false;
    // A request for too many brackets is shortened to kAEMaxBrackets here, whereas
    // GetMetaDataBracketing refuses a window that is too wide.
    end = static_cast<uint8_t>(Min(end, Min(p.count, kAEMaxBrackets)));
    if (end < first)
        return false;
    const uint8_t n = static_cast<uint8_t>(end - first);
    const auto mode = static_cast<eAEBracketingMode>(p.mode);
    current.bracketMode = mode;
    EITUpdateParams* slot = r->table.single.brackets;
    EITUpdateParams* second = r->table.single.bracketsSecondary;
    sAEStrobeWords& strobe = r->illumination.strobe;
    const uint32_t floor = frame->ae.minVFrameSize;
    if (p.mode == 5 || p.mode == 6 || p.mode == 7) {
        EITUpdateParams one = {};
        // Mode 7 gives every bracket the same exposure from the low-light table of the channel, so
        // one split before the loop is enough.
        if (p.mode == 7)
            BracketSplit(
                metered,
                frame->channel == 1 ? eCAETableType::VideoLowLight : eCAETableType::StillLowLight,
                true, false, floor, &one);
        for (uint8_t k = 0; k < n; k++) {
            const uint8_t index = static_cast<uint8_t>(first + k);
            if (p.mode == 7) {
                slot[k] = one;
            } else {
                // 256 EV steps make a stop, so -256 asks for half the metered exposure.
                const auto target = static_cast<uint64_t>(static_cast<double>(metered) *
                                                          std::exp2(p.ev[index] / 256.0));
                BracketSplit(target, eCAETableType::Bracket, false, false, floor, &slot[k]);
                slot[k].vFrameSize =
                    static_cast<uint32_t>(Min(slot[k].vFrameSize, kMaxFrameLength));
            }
            BracketBookkeeping(slot[k], metered, index, p.count, p.ev[index]);
            // Where the EV set the target, the requested step replaces the difference computed by
            // BracketBookkeeping. Mode 7 ignores the EV for its exposure and keeps the computed
            // one.
            if (p.mode != 7)
                slot[k].evDelta = p.ev[index];
            // Taken from the slot after its bookkeeping, so the infrared frame carries the same
            // bracket index as its RGB partner.
            second[k] = FixedInfraredSlot(slot[k]);
            strobe.projectorPattern[k] = static_cast<eStrobeType>(p.projectorPattern[index]);
            strobe.projectorAux[k] = 0;
            strobe.projectorRepeat[k] = 0xFFFFFFFF;
        }
        ChainFrameLengths(slot, second, n);
    } else {
        // Not a failure to the caller: the slots stay untouched, but the table is still marked
        // active with its count and true is returned.
        KFX_ERROR("%s: Wrong type of bracketing mode (%d) go to RGB+IR", Name(),
                  static_cast<int>(p.mode));
    }
    MarkBracketing(r, mode, n, p.flag);
    GetMetaData(frame, r, host, nullptr, tiles);
    return true;
}

// Multiplies x by a gain looked up by x itself. The entries must be in ascending order of
// exposureTicks, since the search stops at the first one not below x. An empty table returns x
// unchanged.
uint64_t CAEAFE::ubTargetEitInterpolate(uint64_t x, const sExposureGainLUTEntry* e, size_t n) {
    if (n == 0)
        return x;
    // Reads at most 16 entries, whatever count the caller passes.
    n = Min(n, 16);
    const auto scaled = [x](uint32_t gain) { return x * gain / 256; };
    // Outside the table the gain of the nearest end is held, not extrapolated. A table of one
    // entry always ends in one of these two returns, so at least two entries remain for the
    // search.
    if (x <= e[0].exposureTicks)
        return scaled(e[0].gain);
    if (x >= e[n - 1].exposureTicks)
        return scaled(e[n - 1].gain);
    size_t j = 1;
    // Stops at the upper entry of the interval that holds x. The bound on j keeps it inside the
    // table.
    while (j < n - 1 && e[j].exposureTicks < x)
        j++;
    const double t0 = static_cast<double>(e[j - 1].exposureTicks);
    const double t1 = static_cast<double>(e[j].exposureTicks);
    const double g0 = e[j - 1].gain != 0 ? e[j - 1].gain / 256.0 : 1.0;
    const double g1 = e[j].gain != 0 ? e[j].gain / 256.0 : 1.0;
    const double span = std::log10(t1 / t0);
    // Two entries at the same exposure give a span of 0; f is then 0 and the lower entry's gain is
    // used, avoiding a division by zero.
    const double f = span == 0 ? 0 : std::log10(static_cast<double>(x) / t0) / span;
    // Straight line between the gains on logarithmic axes. Between 1000 ticks at gain 1.0 and
    // 10,000 at 4.0, x = 3162 gives f = 0.5 and a gain of 2.0, so about 6324 is returned.
    const double g = std::pow(10.0, f * std::log10(g1) + (1 - f) * std::log10(g0));
    return static_cast<uint64_t>(static_cast<double>(x) * g);
}

// Type 3 follows the target rule and ignores the bias. The others scale the metered exposure by
// the bias, and type 1 then sends that result through the gain table of its camera kind, so the
// table is entered with the biased value.
uint64_t CAEAFE::UBTargetEIT(uint32_t kind, int16_t bias, uint8_t targetType, uint64_t metered) {
    uint64_t t;
    if (targetType == 3) {
        t = TargetRuleEIT(metered);
    } else {
        t = static_cast<uint64_t>(static_cast<double>(metered) * std::exp2(bias / 256.0));
        if (targetType == 1) {
            const size_t table = kind == 0 ? 10 : (kind == 1 ? 11 : (kind == 4 ? 13 : 12));
            t = ubTargetEitInterpolate(t, tables[table].entries, tables[table].count);
        }
    }
    // Clamped last, because a bias or table gain can leave the permitted range. evMinusRatio is
    // divided out here as in BracketSplit, since the callers hand the result directly to
    // SetParamsToMeetTargetEIT.
    t = Min(Max(t, minimumEIT), maximumEIT);
    return DivideOrZero(t * 256, uint64_t{evMinusRatio});
}

// A target type of 0 selects the preview table before the camera kind is looked at. Unlisted kinds
// share the front table, as does kind 0 on platforms 80 to 83.
eCAETableType CAEAFE::UnifiedTableType(uint32_t kind, uint8_t targetType) const {
    if (targetType == 0)
        return eCAETableType::Preview;
    switch (kind) {
    case 4:
        return eCAETableType::UnifiedUltraWide;
    case 1:
        return eCAETableType::UnifiedTele;
    case 0:
        return platformIdentifier >= 80 && platformIdentifier <= 83 ? eCAETableType::UnifiedFront
                                                                    : eCAETableType::UnifiedWide;
    default:
        return eCAETableType::UnifiedFront;
    }
}

// Fills one slot per bracket and, in UnifiedSecond mode, a second frame that is either the fixed
// infrared one or a conversion for the partner camera. The partner's slot is derived from the
// finished first slot and has no split of its own.
bool CAEAFE::GetMetaDataUnifiedBracketing(uint64_t metered, uint8_t first, uint8_t end,
                                          const sAEUnifiedBracketingParams& p, sAEMetaDataExt* r,
                                          sCIspMetaDataSharedAE* host,
                                          sCIspMetaDataSharedCTMStats* tiles,
                                          const sMetaData* frame, const SensorConfigParams* own,
                                          const SensorConfigParams* other) {
    if (r == nullptr || frame == nullptr)
        return false;
    end = static_cast<uint8_t>(Min(end, Min(p.count, kAEMaxBrackets)));
    if (end < first)
        return false;
    const uint8_t n = static_cast<uint8_t>(end - first);
    const auto mode = static_cast<eAEBracketingMode>(p.mode);
    EITUpdateParams* slot = r->table.single.brackets;
    EITUpdateParams* second = r->table.single.bracketsSecondary;
    // Other modes are logged, yet the table is marked and true is returned without filling a slot.
    // The engine's bracketMode is not changed on this path.
    if (mode != eAEBracketingMode::Unified && mode != eAEBracketingMode::UnifiedSecond) {
        KFX_ERROR("%s: Wrong type of bracketing mode (%d) go to RGB+IR", Name(),
                  static_cast<int>(p.mode));
        MarkBracketing(r, mode, n, p.flag);
        GetMetaData(frame, r, host, nullptr, tiles);
        return true;
    }
    current.bracketMode = mode;
    const bool sifrMode = current.sifrEnabled != 0;
    // With SIFR on, the present frame length is the lower bound for the brackets instead of the
    // minimum sent with the frame.
    const uint32_t floor = sifrMode ? current.vFrameSize : frame->ae.minVFrameSize;
    int counter = previousUpdateCounter;
    if (!lastSent.valid) {
        // Without history the call still goes on: a negative counter is replaced by the SIFR flag,
        // 0 or 1, and a valid one is used as it is.
        const int used = previousUpdateCounter >= 0 ? previousUpdateCounter
                                                    : static_cast<int>(current.sifrEnabled);
        KFX_ERROR("%s: Calling with no history, skip (%d, %d), final used %d\n", Name(),
                  previousUpdateCounter, static_cast<int>(current.sifrEnabled), used);
        counter = used;
    }
    const uint32_t kind = frame->channel;
    const bool swap = frame->isMetaMaster == 0;
    const double ratio = own != nullptr && other != nullptr && own->nominalRatio > 0
                             ? static_cast<double>(other->nominalRatio) / own->nominalRatio
                             : 1.0;
    sAEStrobeWords& strobe = r->illumination.strobe;
    for (uint8_t k = 0; k < n; k++) {
        const uint8_t i = static_cast<uint8_t>(first + k);
        const uint64_t target = UBTargetEIT(kind, p.bias[i], p.targetType[i], metered);
        // With the bias enabled, a negative one lowers the factor and a positive one leaves it at
        // 1.0: -256 gives 0.5, +256 gives 1.0. Without it the factor is 0.25, the value
        // BracketSplit uses.
        const float factor =
            p.biasEnabled[i] != 0
                ? static_cast<float>(std::exp2((p.bias[i] < 0 ? p.bias[i] : 0) / 256.0))
                : 0.25f;
        // Each bracket starts again from current, so nothing from the previous slot leaks into
        // this one.
        EITUpdateParams u = current;
        SetParamsToMeetTargetEIT(target, UnifiedTableType(kind, p.targetType[i]), &u, true, true,
                                 floor, 0, factor, counter);
        BracketBookkeeping(u, metered, i, p.count, p.bias[i]);
        u.sifrOption = p.sifrOption[i];
        slot[k] = u;
        KFX_LINE_IF(DbgLevelGet(), kDbgLevelWarning + 1, "",
                    "%s: UB PreviewMaster[%d] tp %d v %u, exp (%.1f, %.1f) us, gain (%.2f, %.2f)\n",
                    Name(), k, p.targetType[i], u.vFrameSize,
                    pixelClock == 0 ? 0.0 : u.exposure * 1e6 / pixelClock,
                    pixelClock == 0 ? 0.0 : u.sifrExposure * 1e6 / pixelClock, u.analogGain / 256.0,
                    u.sifrAnalogGain / 256.0);

        if (mode == eAEBracketingMode::UnifiedSecond && p.infraredSlave != 0) {
            second[k] = FixedInfraredSlot(u);
            strobe.irSlaveExposure = kInfraredExposure;
            strobe.projectorPattern[k] = static_cast<eStrobeType>(p.projectorPattern[i]);
            KFX_LINE_IF(DbgLevelGet(), kDbgLevelWarning + 1, "",
                        "%s: UB PreviewSlaveIR[%d] v %u, exp %f us, gain %f, pat %d\n", Name(), k,
                        second[k].vFrameSize,
                        pixelClock == 0 ? 0.0 : second[k].exposure * 1e6 / pixelClock,
                        second[k].analogGain / 256.0, static_cast<int>(p.projectorPattern[i]));
        } else if (mode == eAEBracketingMode::UnifiedSecond && !swap) {
            // The partner's frame: its gain from the two sensitivities, or, below unity, a shorter
            // exposure in whole flicker periods.
            EITUpdateParams v = u;
            const auto scale = [&](uint32_t& exposure, uint16_t& gain) {
                // Gain with 8 fraction bits after the sensitivity ratio. At 256 or more the
                // exposure can stay as it is and the gain alone absorbs the ratio.
                const double g = gain * ratio;
                if (g >= 256) {
                    gain = static_cast<uint16_t>(Min(static_cast<uint64_t>(g), 0xFFFF));
                    return;
                }
                // Below 1.0 the exposure has to shrink instead. With 300,000 ticks at gain 256 and
                // a ratio of 0.75, g is 192 and e is 225,000. A flicker period of 100,000 ticks
                // keeps 200,000, and a gain of 288 restores the total.
                const double e = exposure * g / 256;
                double kept = e;
                // An exposure shorter than one period cannot be made of whole periods, so it is
                // kept as computed, with a gain of 1.0.
                if (flickerPeriod != 0 && e >= static_cast<double>(flickerPeriod)) {
                    if (flickerFreq < (40u << 16))
                        KFX_ERROR("%s: flickerFreq %f < 40", Name(), flickerFreq / 65536.0);
                    kept = std::floor(e / static_cast<double>(flickerPeriod)) *
                           static_cast<double>(flickerPeriod);
                }
                gain = static_cast<uint16_t>(
                    kept > 0 ? Min(static_cast<uint64_t>(256 * e / kept), 0xFFFF) : 256);
                exposure = static_cast<uint32_t>(kept);
            };
            scale(v.exposure, v.analogGain);
            // The SIFR exposure is converted separately with its own gain, and may end in a
            // different number of flicker periods. A value of 0 is left alone.
            if (v.sifrExposure != 0)
                scale(v.sifrExposure, v.sifrAnalogGain);
            // Exposure and gain have changed since the copy from u, so the total is recomputed.
            // targetRatio and evDelta remain those of the first camera.
            v.eit = ComputeEIT(v, evMinusRatio);
            second[k] = v;
            KFX_LINE_IF(DbgLevelGet(), kDbgLevelWarning + 1, "",
                        "%s: UB PreviewSlave[%d] tp %d v %u, exp (%.1f, %.1f) us, gain (%.2f, "
                        "%.2f), m/s %.2f\n",
                        Name(), k, p.targetType2[i], v.vFrameSize,
                        pixelClock == 0 ? 0.0 : v.exposure * 1e6 / pixelClock,
                        pixelClock == 0 ? 0.0 : v.sifrExposure * 1e6 / pixelClock,
                        v.analogGain / 256.0, v.sifrAnalogGain / 256.0, ratio);
        }
        if (sifrMode && (p.targetType[i] == 1 || p.targetType[i] == 3))
            slot[k].sifrAnalogGain = slot[k].digitalGain;
        if (mode == eAEBracketingMode::UnifiedSecond) {
            // Both frames of a pair get the same length, the longer of the two, so that the
            // cameras stay in step.
            const uint32_t longest = static_cast<uint32_t>(
                Min(Max(slot[k].vFrameSize, second[k].vFrameSize), kMaxFrameLength));
            slot[k].vFrameSize = second[k].vFrameSize = longest;
        }
    }
    // Needs the final lengths of all slots, so it comes after the loop and not inside it.
    ChainFrameLengths(slot, second, n);
    MarkBracketing(r, mode, n, p.flag);
    r->sequenceAux = -1;
    GetMetaData(frame, r, host, nullptr, tiles);
    return true;
}

// Called once per channel with the same r; each call replaces the brackets of its own channel and
// the shared marking. Frame lengths still differ between channels until
// MultiChBracketingSetFrameTime has run after the last call.
bool CAEAFE::GetMetaDataMultiChUnifiedBracketing(uint8_t channelCount, uint8_t channelIndex,
                                                 uint64_t metered, uint8_t count,
                                                 const sCIspCmdChChannelBracketingParams& p,
                                                 sAEMetaDataExt* r, sCIspMetaDataSharedAE* host,
                                                 sCIspMetaDataSharedCTMStats* tiles,
                                                 const sMetaData* frame, uint8_t flag,
                                                 const SensorConfigParams* sensor) {
    // channelIndex is checked before it selects an element of channels; an index out of range
    // returns false with r unchanged.
    if (r == nullptr || frame == nullptr || channelIndex >= kAEMaxBracketChannels)
        return false;
    count = static_cast<uint8_t>(Min(count, kAEMaxBrackets));
    current.bracketMode = eAEBracketingMode::MultiChannelUnified;
    // Without history the counter is -1 here, while the single-camera path falls back to the SIFR
    // flag.
    const int counter = lastSent.valid ? previousUpdateCounter : -1;
    const uint32_t floor = current.sifrEnabled != 0 ? current.vFrameSize : frame->ae.minVFrameSize;
    sAEChannelBrackets& out = r->table.multi.channels[channelIndex];
    out.channel = channelIndex;
    const uint64_t line = virtFrmWidth != 0 ? virtFrmWidth : 1;
    const uint32_t margin = sensor != nullptr ? sensor->marginLines : 0;
    const uint32_t sifrOffset = sensor != nullptr ? sensor->sifrOffsetLines : 0;
    for (uint8_t k = 0; k < count; k++) {
        const sCIspCmdChChannelBracketingItem& item = p.items[k];
        EITUpdateParams u = current;
        // An infrared channel takes the fixed frame and ignores the item's exposure, gain and
        // bias.
        if (p.cameraType == kAEFixedInfraredKind) {
            u = FixedInfraredSlot(current);
            r->illumination.strobe.irSlaveExposure = kInfraredExposure;
            r->illumination.strobe.projectorPattern[k] =
                static_cast<eStrobeType>(item.projectorPattern);
        } else if (item.targetType == 2) {
            // Explicit exposure and gain: a gain of 0 or less counts as 1.0, and a negative time
            // as 0.
            double g = item.gain > 0 ? item.gain : 1.0;
            double t = item.exposureUs > 0 ? item.exposureUs : 0;
            // Light flickers at twice the mains frequency, and flickerFreq is in Hz with 16
            // fraction bits. 50 Hz is stored as 3,276,800, which gives a period of 10,000 us.
            const double period =
                flickerFreq != 0 ? 32'768'000'000.0 / static_cast<double>(flickerFreq) : 0;
            if (item.snapToFlicker != 0 && period > 0 && t >= period) {
                // Rounds to the nearest whole number of periods, then drops one if the longer time
                // would need a gain below 1.0. For 28 ms at gain 1.0 and 10 ms periods, three
                // would need 0.93, so two are used with a gain of 1.4. At gain 2.0, three stay,
                // with 1.87.
                double whole = std::max(1.0, std::round(t / period));
                if (g * t / (whole * period) < 1.0 && whole > 1)
                    whole -= 1;
                const double snapped = whole * period;
                // The gain is corrected with the old time, so it must be computed before t is
                // replaced.
                g = g * t / snapped;
                t = snapped;
            }
            const uint32_t ceiling = analogGainCeiling != 0 ? analogGainCeiling : maxHighAGC;
            u.analogGain =
                static_cast<uint16_t>(Min(static_cast<uint64_t>(g * 256 + 0.5), ceiling));
            u.exposure = static_cast<uint32_t>(t * pixelClock / 1'000'000 + 0.5);
            // Makes up what the analog ceiling cuts off. For a gain of 20 under a ceiling of 2048,
            // which is 8.0, ispGain becomes 640, or 2.5. It does not go below 256, so a gain under
            // 1.0 is not made up here.
            u.ispGain = static_cast<uint32_t>(Max(
                256, u.analogGain != 0 ? static_cast<uint64_t>(g * 65536 / u.analogGain) : 256));
            u.digitalGain = 0x100;
            if (u.sifrEnabled != 0)
                u.sifrExposure = static_cast<uint32_t>(Min(u.exposure / 4, flickerSafeMaxExposure));
            const uint64_t lines = DivideOrZero(uint64_t{u.exposure} + line / 2, line);
            // The frame must satisfy three lower bounds: the requested floor, the exposure plus
            // the sensor's margin, and the exposure plus the SIFR offset. Without a sensor
            // configuration the last two come down to the exposure lines.
            u.vFrameSize = static_cast<uint32_t>(
                Min(Max(Max(floor, lines + margin), sifrOffset + lines), kMaxFrameLength));
            u.eit = ComputeEIT(u, evMinusRatio);
            BracketBookkeeping(u, metered, k, count, item.bias);
        } else {
            // The camera kind comes from the request, not from the frame's channel, because one
            // engine computes the brackets for several channels.
            const uint64_t target = UBTargetEIT(p.cameraType, item.bias, item.targetType, metered);
            const float factor =
                item.biasEnabled != 0
                    ? static_cast<float>(std::exp2((item.bias < 0 ? item.bias : 0) / 256.0))
                    : 0.25f;
            SetParamsToMeetTargetEIT(target, UnifiedTableType(p.cameraType, item.targetType), &u,
                                     true, true, floor, 0, factor, counter);
            BracketBookkeeping(u, metered, k, count, item.bias);
        }
        // Adds 15 ms, rounded up to whole lines. This happens before lengths move down one slot
        // below, so the wait of item k + 1 ends up lengthening frame k.
        if (item.focusWait != 0)
            u.vFrameSize = static_cast<uint32_t>(Min(
                u.vFrameSize +
                    DivideOrZero(uint64_t{pixelClock} * kFocusWaitUs / 1'000'000 + line - 1, line),
                kMaxFrameLength));
        if (current.sifrEnabled != 0 && item.targetType >= 1 && item.targetType <= 3)
            u.sifrAnalogGain = static_cast<uint16_t>(Min(u.sifrAnalogGain, u.digitalGain));
        u.gainCapWord = item.bracketWords[1];
        u.slotAux = item.bracketWords[0];
        u.focusWait = item.focusWait;
        u.sifrOption = item.sifrOption;
        out.brackets[k] = u;
        KFX_LINE_IF(DbgLevelGet(), kDbgLevelWarning + 1, "",
                    "%s: MultiUB ch %d bkt %d tp %d v %d exp (%.1f, %.1f) gain (%.2f, %.2f)\n",
                    Name(), channelIndex, k, item.targetType, u.vFrameSize,
                    pixelClock == 0 ? 0.0 : u.exposure * 1e6 / pixelClock,
                    pixelClock == 0 ? 0.0 : u.sifrExposure * 1e6 / pixelClock, u.analogGain / 256.0,
                    u.ispGain / 256.0);
    }
    // Unlike ChainFrameLengths this includes slot 0, whose own length is replaced as soon as there
    // are two brackets. Going upwards, each slot takes the length its neighbour had before the
    // loop.
    for (uint8_t k = 0; k + 1 < count; k++)
        out.brackets[k].vFrameSize = out.brackets[k + 1].vFrameSize;
    r->table.multi.channelCount = Min(channelCount, kAEMaxBracketChannels);
    MarkBracketing(r, eAEBracketingMode::MultiChannelUnified, count, flag);
    r->bracketingActive = 1;
    GetMetaData(frame, r, host, nullptr, tiles);
    return true;
}

// Last step of a multi-channel request, after every channel has been filled. Other modes return at
// once, as their brackets are not in the multi-channel table.
void CAEAFE::MultiChBracketingSetFrameTime(sAEMetaDataExt* r) {
    if (r == nullptr || r->bracketingMode != eAEBracketingMode::MultiChannelUnified)
        return;
    // Both counts are read from the table and cut to the array sizes before they are used as loop
    // bounds.
    const size_t channels = Min(r->table.multi.channelCount, kAEMaxBracketChannels);
    const size_t n = Min(r->bracketCount, kAEMaxBrackets);
    for (size_t k = 0; k < n; k++) {
        // Starts anew for each bracket, so lengths are equal across channels but may differ from
        // one bracket to the next. Lengths of 2500 and 348 for the same bracket both become 2500.
        uint32_t longest = 0;
        for (size_t c = 0; c < channels; c++)
            longest = static_cast<uint32_t>(
                Max(longest, r->table.multi.channels[c].brackets[k].vFrameSize));
        for (size_t c = 0; c < channels; c++)
            r->table.multi.channels[c].brackets[k].vFrameSize = longest;
    }
}
