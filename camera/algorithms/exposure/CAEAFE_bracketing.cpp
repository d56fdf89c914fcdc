// Exposure bracketing: a short series of frames whose exposures are derived from one metered
// exposure, the temporary limits of the capture, and the frame lengths that let the lens move
// between brackets. The capture filter plays the bracket table out frame by frame.

#include <cmath>

#include "camera/algorithms/exposure/CAEAFE.h"
#include "kfx/core/log.h"
#include "platform/arithmetic.h"

using platform::DivideOrZero;

namespace {

// Frame lengths are held to 24 bits; SetSlaveExposureBKT uses the same constant as a mask to read
// the line count.
constexpr uint32_t kMaxFrameLength = 0xFFFFFF;
constexpr uint32_t kFocusMoveUs = 16'000;

uint64_t Min(uint64_t a, uint64_t b) {
    return a < b ? a : b;
}

uint64_t Max(uint64_t a, uint64_t b) {
    return a > b ? a : b;
}

}  // namespace

// An explicit exposure is accepted whatever the mode; without one, modes 0 to 9 pass. Mode 4 then
// passes too, although GetMetaDataBracketing has no branch for it and leaves the slots as they
// were.
bool CAEAFE::BracketingModeServed(const sAEBracketingParams& p) {
    return p.explicitExposure != 0 || p.mode <= 9;
}

// Runs once a slot's exposure and gains are final, since eit, targetRatio and evDelta are all
// derived from them. The engine's manual values are overwritten on each call, so they end up
// holding the slot that was booked last.
void CAEAFE::BracketBookkeeping(EITUpdateParams& u, uint64_t metered, uint8_t index, uint8_t count,
                                int16_t ev) {
    u.eit = ComputeEIT(u, evMinusRatio);
    u.bracketIndex = index;
    // Keeps the low byte alone: an ev of -256 is stored as 0 and -1 as 255. The signed distance
    // from the metered exposure is in evDelta.
    u.evCode = static_cast<uint8_t>(ev & 0xFF);
    u.isFirstBracket = index == 0;
    u.isLastBracket = index + 1 == count;
    // Metered over achieved exposure, with 256 for equal: a bracket at twice the metered exposure
    // gives 128 here and +256, one stop, in evDelta. The lower bound of 1 keeps the ratio from
    // reaching 0, the upper one makes the cast fit.
    const uint64_t ratio = DivideOrZero(metered * 256, u.eit);
    u.targetRatio = static_cast<int32_t>(Max(1, Min(ratio, INT32_MAX)));
    u.evDelta =
        metered == 0 || u.eit == 0
            ? 0
            : static_cast<int16_t>(
                  std::log2(static_cast<double>(u.eit) / static_cast<double>(metered)) * 256);
    u.updateFlags = kAEUpdateAll;
    manualITime = u.exposure;
    manualAnalogGain = u.analogGain;
    manualDigitalGain = u.digitalGain;
}

// The slot starts as a copy of current, so fields that the split leaves alone keep the engine's
// present values. A caller that wants other values, as the EV-code modes do for SIFR, has to set
// them after this call.
void CAEAFE::BracketSplit(uint64_t target, eCAETableType type, bool noFrameLimit, bool noClamp,
                          uint32_t floor, EITUpdateParams* u) {
    // The limits apply to the exposure as requested, before evMinusRatio is divided out. With a
    // ratio of 512, a target of 1,000,000 is split as 500,000.
    target = Min(Max(target, minimumEIT), maximumEIT);
    target = DivideOrZero(target * 256, uint64_t{evMinusRatio});
    *u = current;
    SetParamsToMeetTargetEIT(target, type, u, noFrameLimit, noClamp, floor, 0, 0.25f,
                             previousUpdateCounter);
}

// Builds a bracket straight from microseconds and a gain, without a metered exposure or a table.
// It works through current: the SIFR fields are stored there before SetUpBktEitUpdateParam runs,
// and the result is a copy of current. The engine's state is therefore changed by each call, and
// the next one starts from it.
EITUpdateParams CAEAFE::ExplicitBracket(uint32_t us, uint16_t gain, uint8_t index, uint8_t count,
                                        uint32_t floor) {
    // Widened to 64 bits because the product soon passes 32: a pixelClock of 24,000,000 and 1000
    // us multiply to 24,000,000,000, which gives 24,000 ticks. A request of 0 us is raised to
    // minimumEIT below.
    uint64_t exposure = uint64_t{pixelClock} * us / 1'000'000;
    exposure = Max(exposure, minimumEIT);
    // Gains have 8 fraction bits, so 0x100 is 1.0, and a gain of 0 is taken as that.
    gain = gain != 0 ? gain : 0x100;
    EITUpdateParams u = current;
    LowlightSifrTurnoff(&u, exposure * gain / 256, -1);
    uint64_t lines = DivideOrZero(exposure, uint64_t{virtFrmWidth});
    if (u.sifrEnabled != 0) {
        // The SIFR exposure is at most a quarter of the main one and no longer than the readout
        // offset expressed in ticks. The frame then has to hold that offset, plus one line, on top
        // of the exposure lines.
        u.sifrExposure = static_cast<uint32_t>(
            Min(uint64_t{fixedSifrReadoutOffset} * virtFrmWidth, exposure / 4));
        lines += fixedSifrReadoutOffset + 1;
        u.sifrAnalogGain = gain;
        u.sifrDigitalGain = 0x100;
    } else {
        u.sifrExposure = 0;
        u.sifrAnalogGain = u.sifrDigitalGain = 0;
    }
    // The cap is applied after the floor, so a floor above kMaxFrameLength cannot push the length
    // past 24 bits.
    lines = Min(Max(lines, floor), kMaxFrameLength);
    current.sifrEnabled = u.sifrEnabled;
    current.sifrExposure = u.sifrExposure;
    current.sifrAnalogGain = u.sifrAnalogGain;
    current.sifrDigitalGain = u.sifrDigitalGain;
    SetUpBktEitUpdateParam(static_cast<uint32_t>(Min(exposure, 0xFFFFFFFF)),
                           static_cast<uint32_t>(lines), gain, index, count, exposure * gain / 256);
    return current;
}

// Scales the metered exposure by target over estimated brightness and by exposureBias. Both
// factors have 256 for 1.0, hence the shift by 16: a target of twice the estimate gives r = 512,
// and with a bias of 256 the result is twice the metered exposure.
uint64_t CAEAFE::TargetRuleEIT(uint64_t metered) {
    const uint64_t b = CalculateTargetBrightness(inputTargetBrightness, inputTargetBrightness);
    // The estimate counts as at least 5, so a black scene neither divides by zero nor asks for an
    // extreme exposure. The lower bound of 1 keeps a very bright scene from rounding the factor to
    // 0.
    const uint64_t r = Max(1, DivideOrZero(b * 256, Max(uint64_t{curSceneBrightnessEstimate}, 5)));
    return (uint64_t{exposureBias} * metered * r) >> 16;
}

// Slot k holds bracket first + k of the request. Lists such as ev and gain are read by that
// absolute index, and the first and last flags refer to the whole request, not to this window.
// Null pointers, unserved modes and bad windows return false before r is touched.
bool CAEAFE::GetMetaDataBracketing(uint64_t metered, uint8_t first, uint8_t end,
                                   const sAEBracketingParams& p, sAEMetaDataExt* r,
                                   sCIspMetaDataSharedAE* host, sCIspMetaDataSharedCTMStats* tiles,
                                   const sMetaData* frame, const SensorConfigParams* own,
                                   const SensorConfigParams* other) {
    if (r == nullptr || frame == nullptr || !BracketingModeServed(p))
        return false;
    // The window is cut to the request's count, but one still wider than kAEMaxBrackets is
    // refused, not shortened. An empty window passes and ends with a bracketCount of 0.
    end = static_cast<uint8_t>(Min(end, p.count));
    if (end < first || end - first > kAEMaxBrackets)
        return false;
    const auto mode = static_cast<eAEBracketingMode>(p.mode);
    current.bracketMode = mode;
    const uint32_t floor = frame->ae.minVFrameSize;
    const uint8_t count = p.count;
    EITUpdateParams* slot = r->table.single.brackets;
    EITUpdateParams* second = r->table.single.bracketsSecondary;
    const bool videoKind = frame->channel == 1;
    const auto single = videoKind ? eCAETableType::VideoLowLight : eCAETableType::StillLowLight;
    const auto partnerSingle =
        videoKind ? eCAETableType::StillLowLight : eCAETableType::VideoLowLight;
    // The partner's gain over this camera's, from their sensitivities.
    const double ratio = own != nullptr && other != nullptr && own->nominalRatio > 0
                             ? static_cast<double>(other->nominalRatio) / own->nominalRatio
                             : 1.0;
    // A pair request carries two lists. When the frame is not the meta master they change places,
    // so ev2 and gain2 describe this camera and ev and gain its partner.
    const bool swap = frame->isMetaMaster == 0;
    // An exposure of the EV-code modes: code 2 follows the target rule, any other the metered EIT.
    const auto coded = [&](uint64_t m, int16_t ev, bool secondExposure, EITUpdateParams* u,
                           bool highCeiling) {
        // Just the low byte decides, so 0x0102 is code 2 as well. analogGainCeiling belongs to the
        // engine; it is changed for this one split and put back at once, so that later brackets
        // and frames keep their own ceiling.
        if ((ev & 0xFF) == 2) {
            const uint32_t saved = analogGainCeiling;
            analogGainCeiling = highCeiling && frame->channel == 0 ? 0x7800 : 0;
            const auto type = videoKind ? eCAETableType::Video : eCAETableType::Still;
            BracketSplit(TargetRuleEIT(m), type, true, true, floor, u);
            analogGainCeiling = saved;
            // Cleared after the split because the slot began as a copy of current, which may have
            // SIFR switched on.
            u->sifrExposure = 0;
            u->sifrEnabled = 0;
            u->sifrAnalogGain = u->sifrDigitalGain = 0;
        } else {
            BracketSplit(m, secondExposure ? partnerSingle : single, true, false, floor, u);
        }
    };
    if (p.explicitExposure != 0 && p.mode != 9) {
        for (uint8_t k = 0; first + k < end; k++) {
            const uint8_t index = static_cast<uint8_t>(first + k);
            slot[k] =
                ExplicitBracket(ExplicitExposureUs(p, index), p.gain[index], index, count, floor);
        }
    } else if (p.mode == 0 || p.mode == 1) {
        // EV steps around the metered exposure.
        for (uint8_t k = 0; first + k < end; k++) {
            const uint8_t index = static_cast<uint8_t>(first + k);
            // EV values have 256 steps to a stop: -256 halves the metered exposure, 256 doubles
            // it.
            const double scale = std::exp2(p.ev[index] / 256.0);
            const auto target = static_cast<uint64_t>(static_cast<double>(metered) * scale);
            BracketSplit(target, eCAETableType::Bracket, false, false, floor, &slot[k]);
            BracketBookkeeping(slot[k], metered, index, count, p.ev[index]);
        }
    } else if (p.mode == 2) {
        // One exposure for every bracket.
        EITUpdateParams u;
        // Split once and copied, but booked per slot, because the index and the first and last
        // flags differ. In this mode p.ev reaches evCode and does not alter the exposure.
        BracketSplit(metered, single, true, false, floor, &u);
        for (uint8_t k = 0; first + k < end; k++) {
            slot[k] = u;
            BracketBookkeeping(slot[k], metered, static_cast<uint8_t>(first + k), count,
                               p.ev[first + k]);
        }
    } else if (p.mode == 3) {
        const bool high = platformIdentifier == 196;
        for (uint8_t k = 0; first + k < end; k++) {
            const uint8_t index = static_cast<uint8_t>(first + k);
            coded(metered, p.ev[index], false, &slot[k], high);
            BracketBookkeeping(slot[k], metered, index, count, p.ev[index]);
        }
    } else if (p.mode >= 5 && p.mode <= 8) {
        // Two cameras: this camera's exposure, and its partner's scaled by their sensitivities.
        const uint64_t partnerMetered = static_cast<uint64_t>(static_cast<double>(metered) * ratio);
        const bool high = platformIdentifier >= 194 && platformIdentifier <= 196;
        EITUpdateParams pairFirst = {}, pairSecond = {};
        if (p.mode == 7) {
            BracketSplit(metered, single, true, false, floor, &pairFirst);
            BracketSplit(partnerMetered, partnerSingle, true, false, floor, &pairSecond);
        }
        for (uint8_t k = 0; first + k < end; k++) {
            const uint8_t index = static_cast<uint8_t>(first + k);
            const int16_t a = swap ? p.ev2[index] : p.ev[index];
            const int16_t b = swap ? p.ev[index] : p.ev2[index];
            if (p.mode == 7) {
                slot[k] = pairFirst;
                second[k] = pairSecond;
                const uint32_t longest = static_cast<uint32_t>(
                    Min(Max(slot[k].vFrameSize, second[k].vFrameSize), maxVirtFrmHeight));
                slot[k].vFrameSize = longest;
            } else if (p.mode == 8) {
                coded(metered, a, false, &slot[k], high);
                coded(partnerMetered, b, true, &second[k], high);
            } else {
                const auto step = [](uint64_t m, int16_t ev) {
                    return static_cast<uint64_t>(static_cast<double>(m) * std::exp2(ev / 256.0));
                };
                BracketSplit(step(metered, a), eCAETableType::Bracket, false, false, floor,
                             &slot[k]);
                BracketSplit(step(partnerMetered, b), eCAETableType::Bracket, false, false, floor,
                             &second[k]);
            }
            BracketBookkeeping(slot[k], metered, index, count, a);
            // Booked against the partner's own metered exposure, so its targetRatio and evDelta do
            // not include the difference in sensitivity.
            BracketBookkeeping(second[k], partnerMetered, index, count, b);
            slot[k].vFrameSize = static_cast<uint32_t>(
                Min(Max(slot[k].vFrameSize, second[k].vFrameSize), kMaxFrameLength));
        }
    } else if (p.mode == 9) {
        // Two explicit exposures: this camera's and its partner's.
        for (uint8_t k = 0; first + k < end; k++) {
            const uint8_t index = static_cast<uint8_t>(first + k);
            const uint32_t us1 = ExplicitExposureUs(p, index);
            const uint32_t us2 = p.exposure2Us[index];
            // Both exposures are converted with this engine's pixelClock, line width and limits.
            // The second slot is built last, so current is left holding the partner's values.
            slot[k] = ExplicitBracket(swap ? us2 : us1, swap ? p.gain2[index] : p.gain[index],
                                      index, count, floor);
            second[k] = ExplicitBracket(swap ? us1 : us2, swap ? p.gain[index] : p.gain2[index],
                                        index, count, floor);
        }
    }
    // Each frame is as long as the one after it.
    const uint8_t n = static_cast<uint8_t>(end - first);
    // Going upwards, each slot reads its neighbour before that one is overwritten, so lengths move
    // down by one place. Slot 0 and the last keep their own: 10, 20, 30, 40 become 10, 30, 40, 40.
    for (uint8_t k = 1; k + 1 < n; k++) {
        slot[k].vFrameSize = slot[k + 1].vFrameSize;
        second[k].vFrameSize = second[k + 1].vFrameSize;
    }
    for (uint8_t k = 0; k < n; k++)
        slot[k].focusMove = 0;
    r->bracketingActive = 1;
    r->preBracket = 0;
    r->bracketCount = n;
    r->bracketCursor = 0;
    r->bracketingMode = mode;
    r->sifrOption = 0;
    r->bracketParamFlag = p.flag;
    GetMetaData(frame, r, host, nullptr, tiles);
    return true;
}

// Needs the slots that GetMetaDataBracketing filled for the same window. It adds to the frame
// lengths found there, so a second run would lengthen the frames again.
void CAEAFE::AdjustBracketingVsizeForFocus(uint8_t first, uint8_t end, const sAEBracketingParams& p,
                                           sAEMetaDataExt* r, const sMetaData* frame) {
    if (r == nullptr || frame == nullptr)
        return;
    r->bracketCursor = 0;
    end = static_cast<uint8_t>(Min(end, p.count));
    if (end <= first)
        return;
    EITUpdateParams* a = r->table.single.brackets;
    EITUpdateParams* b = r->table.single.bracketsSecondary;
    const uint64_t line = virtFrmWidth;
    // Travel time of the lens in lines, rounded up so that it is not cut short. At a pixelClock of
    // 24,000,000 and 5000 ticks a line, 384,000 ticks make 77 lines.
    const uint64_t move =
        DivideOrZero(uint64_t{pixelClock} * kFocusMoveUs / 1'000'000 + line - 1, line);
    const auto lines = [line](uint64_t ticks) { return DivideOrZero(ticks + line - 1, line); };
    const bool swap = frame->isMetaMaster == 0;
    bool extendedBefore = false;
    for (uint8_t k = 0; first + k < end; k++) {
        const uint8_t i = static_cast<uint8_t>(first + k);
        const int16_t lens = swap ? p.focusPosition2[i] : p.focusPosition[i];
        const int16_t lens2 = swap ? p.focusPosition[i] : p.focusPosition2[i];
        a[k].focusPosition = lens;
        b[k].focusPosition = lens2;
        // Compared by absolute index, so a window that starts later still sees the bracket before
        // it. Bracket 0 is compared with position 0, where the lens is taken to start.
        const int16_t previous =
            i == 0 ? 0 : (swap ? p.focusPosition2[i - 1] : p.focusPosition[i - 1]);
        if (lens != previous)
            a[k].updateFlags |= kAEUpdateFocusPosition;
        bool extended = false;
        if (i + 1 < p.count) {
            const int16_t next = swap ? p.focusPosition2[i + 1] : p.focusPosition[i + 1];
            // The next slot must lie inside the window because its exposure is read here. A frame
            // of 2000 lines before a 500-line exposure, with a move of 77, grows to 2577.
            if (next != lens && first + k + 1 < end) {
                a[k].vFrameSize = static_cast<uint32_t>(
                    Min(a[k].vFrameSize + lines(a[k + 1].exposure) + move, kMaxFrameLength));
                extended = true;
            }
        } else if (lens != 0) {
            // After the request's last bracket the lens goes back to 0 and an ordinary frame
            // follows, so the frame's own exposure takes the place of the next slot's.
            a[k].vFrameSize = static_cast<uint32_t>(
                Min(a[k].vFrameSize + lines(frame->ae.exposure) + move, kMaxFrameLength));
            extended = true;
        }
        // Both cameras get the longer length, which keeps the frames of a pair in step.
        const uint32_t longest = static_cast<uint32_t>(Max(a[k].vFrameSize, b[k].vFrameSize));
        a[k].vFrameSize = b[k].vFrameSize = longest;
        if (extendedBefore && (a[k].vFrameSize >> 24) != 0) {
            a[k].focusMove = b[k].focusMove = 1;
            r->bracketCursor++;
        } else {
            a[k].focusMove = b[k].focusMove = 0;
        }
        extendedBefore = extended;
    }
    if (a[0].focusPosition != 0 || b[0].focusPosition != 0) {
        a[0].focusMove = b[0].focusMove = 1;
        r->bracketCursor++;
    }
}

// A value of 0 leaves that limit alone. Calls must alternate with RestoreBracketingConstraints: a
// second call in between would save the already limited values and lose the originals.
void CAEAFE::SetBracketingConstraints(uint32_t ms, uint32_t gain) {
    StoreAEParams(&flashOffSnapshot);
    savedBracketEvMinus = evMinusRatio;
    savedBracketLimits = false;
    savedBracketGains = false;
    if (ms != 0) {
        const uint64_t t = uint64_t{pixelClock} * ms / 1000;
        savedMaxEIT[0] = maxEITOfOneFrame;
        savedMaxEIT[1] = maxExposureLongFrame;
        maxEITOfOneFrame = Min(minimumEIT + uint64_t{virtFrmWidth} * virtFrmHeight, t);
        // Derived from maxEITOfOneFrame as just lowered, so the two assignments cannot change
        // places. The cap by t keeps the long-frame limit within the requested time too.
        maxExposureLongFrame =
            Min(DivideOrZero(maxEITOfOneFrame * maxVirtFrmHeight, uint64_t{virtFrmHeight}), t);
        savedBracketLimits = true;
    }
    if (gain != 0) {
        savedAnalogCeilings[0] = maxAGC;
        savedAnalogCeilings[1] = maxHighAGC;
        maxAGC = maxHighAGC = gain;
        savedBracketGains = true;
    }
    // The mode ranges have to be rebuilt from the changed members, here and again on restoring.
    if (savedBracketLimits || savedBracketGains)
        InitExposureModeRanges(&exposureModeRanges);
}

void CAEAFE::RestoreBracketingConstraints() {
    if (savedBracketLimits) {
        maxEITOfOneFrame = savedMaxEIT[0];
        maxExposureLongFrame = savedMaxEIT[1];
    }
    if (savedBracketGains) {
        maxAGC = savedAnalogCeilings[0];
        maxHighAGC = savedAnalogCeilings[1];
    }
    if (savedBracketLimits || savedBracketGains)
        InitExposureModeRanges(&exposureModeRanges);
    // With the flags cleared, a repeated restore leaves the limits and gain ceilings alone.
    savedBracketLimits = savedBracketGains = false;
    integrationOverride = true;
    // BracketSplit divides by this ratio, so a saved 0 is replaced by 0x100, which is 1.0.
    evMinusRatio = savedBracketEvMinus != 0 ? savedBracketEvMinus : 0x100;
}

// Reads out->analogGain and out->digitalGain without setting them, so the caller must have filled
// them in. On null pointers or unusable clocks and line times, out stays unchanged.
void CAEAFE::SetSlaveExposureBKT(const EITUpdateParams* cur, const EITUpdateParams* bkt,
                                 sAESlaveExposure* out, const SensorConfigParams* mc,
                                 const SensorConfigParams* sc) const {
    if (cur == nullptr || bkt == nullptr || out == nullptr || mc == nullptr || sc == nullptr ||
        mc->pixelClock == 0 || sc->pixelClock == 0 || sc->lineTimeUs <= 0)
        return;
    const auto m = static_cast<uint32_t>(bkt->bracketMode);
    // The mode is taken from bkt even when the exposure then comes from cur.
    const bool own = (m >= 5 && m <= 9) || m == 16 || m == 17;
    const EITUpdateParams& b = own ? *bkt : *cur;
    const double k = static_cast<double>(sc->pixelClock) / mc->pixelClock;
    // Ticks of the main camera become ticks of the second one, keeping the duration: 24,000 ticks
    // at 24 MHz are 48,000 at 48 MHz.
    out->exposure = static_cast<uint32_t>(k * b.exposure);
    if (b.sifrExposure != 0)
        out->sifrExposure = static_cast<uint32_t>(k * b.sifrExposure);
    float frameTime = (cur->splitPDActive != 0 ? mc->altLineTimeUs : mc->lineTimeUs) *
                      static_cast<float>(b.vFrameSize & kMaxFrameLength);
    if (mc->isChannel0 != 0)
        frameTime -= sc->fourLineTimeUs;
    else if (sc->isChannel0 != 0)
        frameTime += sc->fourLineTimeUs;
    frameTime = std::fmax(frameTime, sc->frameTimeUs);
    const uint32_t align = sc->frameAlign != 0 ? sc->frameAlign : 1;
    // For channel 0 the length is rounded up to the alignment, otherwise down: 1001 lines with an
    // alignment of 4 give 1004 or 1000.
    out->vFrameSize = ((sc->isChannel0 != 0 ? align - 1 : 0) +
                       static_cast<uint32_t>(frameTime / sc->lineTimeUs)) /
                      align * align;
    out->sifrReadoutOffset = sc->sifrOffsetLines;
    // Each of the three factors has 8 fraction bits, removed after its own multiplication to keep
    // the product small.
    out->eit = (((uint64_t{out->exposure} * out->analogGain >> 8) * out->digitalGain >> 8) *
                evMinusRatio) >>
               8;
}
