// The output stages of the colour block for a frame: the first output gain, the tone curve of
// the gamma stage and the output colour conversion.

#include <algorithm>
#include <cstring>
#include <span>

#include "camera/IspDrivers/Fennel/colour/CISPCLRProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/noise/CISPNOIProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/raw/CISPRawProcDrvFennel.h"
#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/algocontrol/Fennel/data/default_tables.h"
#include "camera/algorithms/tone/ltm/CLTMDrvLTM52.h"
#include "camera/algorithms/tone/ltm/ltm_records.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/flow/services/CTuningParamService.h"
#include "camera/records/sMetaData.h"
#include "camera/statistics/CLuxAdaptiveController.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/log.h"
#include "kfx/rtxc/arm.h"

using namespace algocontrol;
using namespace algocontrol::fennel;

namespace {

// The manual controls: white balance 0, colour matrix 1, tone curve 2, flash white balance 5.
constexpr size_t kManualToneCurve = 2;  // Its mode: also `manualGtcMode`.
// The mode value that selects a control's manual data. The tone curve, the colour matrix and both
// local tone mapping controls are compared with it.
constexpr uint32_t kManual = 2;

// Gives the first plane as the frame's metadata, or null when the buffer is missing, has no plane
// or is too small for the record. No reference is taken, so the pointer lasts only as long as the
// frame holds its buffer.
sMetaData* MetaIn(CBuffer* b) {
    if (!b || b->PlaneCount() == 0 || b->PlaneSize(0) < sizeof(sMetaData))
        return nullptr;
    return static_cast<sMetaData*>(b->PlaneAddress(0));
}

// A curve held in a buffer: its first 257 entries, when it has them.
const uint16_t* CurveIn(CBuffer* b) {
    // A shorter buffer gives null, not a partial curve, so callers can copy all kGammaEntries
    // entries without a check of their own.
    if (!b || b->PlaneCount() == 0 || b->PlaneSize(0) < kGammaEntries * sizeof(uint16_t))
        return nullptr;
    return static_cast<const uint16_t*>(b->PlaneAddress(0));
}

}  // namespace

// Turns the scale that ApplyOutputScale stored into the gain of the first output stage, the same
// for all three colours. It has to run after LTMSetup to use this frame's scale. Without a driver
// or metadata it changes nothing.
void CAlgoControlFennel::GOCSetup(uint64_t ch, const sFrame& f) {
    sFennelChannel& fc = chRegConfig[ch];
    CISPCLRProcDrvFennel* clr = fc.hClrProcDrv;
    const sMetaData* m = MetaIn(f.meta);
    if (!clr || !m)
        return;
    // The stored gain has 8 fractional bits and the stage is given 12, hence the factor of 16: 256
    // becomes 4096. The sum is done in 64 bits, so neither this step nor the next product can wrap
    // before the clamp.
    uint64_t gain = uint64_t{fc.ltmGain88} * 16;
    // With highlight recovery and no tone mapping the digital gain after white balance is
    // applied here.
    if (m->hrOn && clr->IsLTMBypass()) {
        // The white balance's digital gain has 13 fractional bits, and the product is formed
        // before the shift. With 12288, which is 1.5, a gain of 4096 becomes 4096 * 12288 >> 13 =
        // 6144.
        gain = gain * m->wbDigitalGain >> 13;
        // The stored scale takes the same factor in place. A second run without ApplyOutputScale
        // in between would therefore apply the factor twice.
        fc.outScalerQ12 = static_cast<uint16_t>(uint64_t{m->wbDigitalGain} * fc.outScalerQ12 >> 13);
    }
    // Saturates at 16 bits: a stored gain of 4096 gives 65536, which is set as 65535 and does not
    // wrap to 0.
    const uint32_t g = static_cast<uint32_t>(gain < 65535 ? gain : 65535);
    const uint32_t gains[3] = {g, g, g};
    clr->GOC1GainsSet(gains);
}

// Picks one curve for the frame, copies it into the channel's toneCurveNow and loads the gamma
// table. Frames from memory take the host's curve with the engine's over it, regenerated frames
// take the curve of their history, and the others go through the manual, local, engine and default
// sources in that order.
void CAlgoControlFennel::ToneCurveSetup(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    sMetaData* m = MetaIn(f.meta);
    if (!m)
        return;
    CISPCLRProcDrvFennel* clr = fc.hClrProcDrv;
    const bool sifr = m->ae.bracketingActive != 0;
    const bool replay = m->captureRequestPending;
    const bool manual = d.paramManual.controlMode[kManualToneCurve] == kManual;
    const bool fromMemory = m->captureType == 5 || m->captureType == 6;
    // A loaded curve stays until something asks for another. A special curve on the last frame
    // forces a reload so that it does not linger. A channel in a camera group reloads on each
    // frame, because the shared curve can change without this channel's update flag being set.
    if (fc.toneCurveLoaded && !sifr && !replay && !d.toneCurveUpdate && !fc.toneCurveSpecial &&
        !d.inCameraGroup && !d.inputFromMemory && !manual)
        return;
    // Without a driver this is false, so the later steps test the driver separately.
    const bool bypassed = clr && clr->IsGammaBypass();
    bool special = false;

    if (fromMemory) {
        // The host's own curve for the frame it sends back.
        const std::span<uint8_t> block =
            f.hostMeta && f.hostMeta->PlaneCount()
                ? std::span<uint8_t>(static_cast<uint8_t*>(f.hostMeta->PlaneAddress(0)),
                                     f.hostMeta->PlaneSize(0))
                : std::span<uint8_t>();
        if (auto* color = HostSectionGet<sCIspMetaDataSharedColor>(block);
            color && clr && !bypassed) {
            // The driver is given the channel's copy and not the host's memory, so the table and
            // toneCurveNow hold the same values even if the host rewrites its block meanwhile.
            std::memcpy(fc.toneCurveNow, color->toneCurve, sizeof(fc.toneCurveNow));
            clr->GammaMemAccess(fc.toneCurveNow, 0, 0, kGammaEntries, true);
        }
        // Then the tone engine's curve over it, as many entries as the engine gave, but never
        // more than the table or the engine's buffer holds.
        if (clr && !bypassed && d.toneCurveBuf && d.toneCurveBuf->PlaneCount()) {
            const size_t held = d.toneCurveBuf->PlaneSize(0) / sizeof(uint16_t);
            // The smallest of the three counts wins. An engine count of 129 with a buffer of 257
            // entries replaces entries 0 to 128 and leaves the host's curve from entry 129 on; a
            // count of 0 leaves all of the host's curve.
            const size_t n = std::min({size_t{d.toneCurveCount}, held, kGammaEntries});
            if (n) {
                std::memcpy(fc.toneCurveNow, d.toneCurveBuf->PlaneAddress(0), n * sizeof(uint16_t));
                clr->GammaMemAccess(fc.toneCurveNow, 0, 0, static_cast<uint16_t>(n), true);
            }
        }
        fc.toneCurveLoaded = 1;
        d.toneCurveUpdate = 0;
        fc.toneCurveSpecial = 0;
        return;
    }

    const uint16_t* curve = nullptr;
    const bool regenerated = f.extra && f.extra->flowType == eImageCaptureType::Regenerated;
    // A regenerated frame is shown with the curve kept in its own history, so it does not depend
    // on what the channel has in use by now. The channel's default stands in when that buffer is
    // missing or too short.
    if (regenerated) {
        curve = CurveIn(m->history.historyToneCurveBuf);
        if (!curve)
            curve = d.defaultToneCurve;
        if (sifr) {
            special = true;
            if (d.sqrtToneCurveEn && (m->captureMode == 6 || m->captureMode == 1))
                curve = kSqrtToneCurve.data();
        }
    } else {
        // A manual curve makes the pointer non-null, which is what skips each of the later
        // sources.
        if (manual)
            curve = d.paramManual.gtc;
        // The chosen local curve's own RGB curve when the channel takes it, else the curve of
        // the tone engine's buffer, else the channel's default.
        if (!curve && d.bUseLtmRgbGTC && d.ltmSelBuf && d.ltmSelBuf->PlaneCount() &&
            d.ltmSelBuf->PlaneSize(0) >= sizeof(sLTMMetaDataBuffer))
            curve =
                static_cast<const sLTMMetaDataBuffer*>(d.ltmSelBuf->PlaneAddress(0))->rgbToneCurve;
        if (!curve)
            curve = CurveIn(d.toneCurveBuf);
        if (!curve)
            curve = d.defaultToneCurve;
        if (d.inCameraGroup) {
            // The group shares the tone engine's curve when the master has one, whatever curve
            // the master itself shows.
            if (m->isMaster) {
                const uint16_t* engine = CurveIn(d.toneCurveBuf);
                std::memcpy(groupToneCurve, engine ? engine : curve, sizeof(groupToneCurve));
            } else {
                // A slave copies whatever the master last left in groupToneCurve, so the master's
                // setup has to run first for both to show the same frame's curve. A slave's own
                // manual curve still wins over the shared one.
                curve = manual ? d.paramManual.gtc : groupToneCurve;
            }
        }
        // Marks a curve that belongs to this frame only. The result is stored in toneCurveSpecial,
        // which keeps the next frame from taking the early return.
        special = sifr || (replay && d.sqrtToneCurveNow) || d.flashAwbReuse;
        // Once set, the square-root flag stays set here: a non-zero value becomes 1, and a zero
        // one takes flashAwbReuse. Frames that are not special leave it alone.
        if (special)
            d.sqrtToneCurveNow = d.sqrtToneCurveNow ? 1 : d.flashAwbReuse;
    }
    // The gamma stage and the host metadata read the curve from the channel's own copy, which
    // outlives the buffer it may have come from.
    std::memcpy(fc.toneCurveNow, curve, sizeof(fc.toneCurveNow));
    // With the stage bypassed, toneCurveNow still gets the new curve, but neither the table nor
    // toneCurvePtr is touched.
    if (!bypassed) {
        if (clr) {
            static uint16_t sqrtCurve[kGammaEntries];
            if (d.sqrtToneCurveNow)
                std::memcpy(sqrtCurve, kSqrtToneCurve.data(), sizeof(sqrtCurve));
            // Under the square-root flag the table gets the square-root curve while toneCurveNow
            // keeps the chosen one. A reader of toneCurvePtr then sees the chosen curve and not
            // the one that is loaded.
            clr->GammaMemAccess(d.sqrtToneCurveNow ? sqrtCurve : fc.toneCurveNow, 0, 0,
                                kGammaEntries, true);
        }
        d.toneCurvePtr = fc.toneCurveNow;
    }
    fc.toneCurveLoaded = 1;
    d.toneCurveUpdate = 0;
    fc.toneCurveSpecial = special;
}

// Builds one set of matrix, offsets and clips and gives it to the colour driver; the raw driver
// gets the matrix alone. It runs while colorRangeUpdate is set, and reads that flag without
// clearing it.
void CAlgoControlFennel::ColorRangeSetup(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    const sMetaData* m = MetaIn(f.meta);
    if (!d.colorRangeUpdate || !m)
        return;
    // A frame without extra data counts as preview.
    const eImageCaptureType flow = f.extra ? f.extra->flowType : eImageCaptureType::Preview;
    // A regenerated frame is converted to the range it was captured in; the others as the host
    // set up their flow's conversion: its matrix, offsets and clips.
    sCLRProcColorRangeSetting s{};
    if (flow == eImageCaptureType::Regenerated) {
        MapColorRange(m->awb.colorSpace, &s);
    } else {
        // Only a still takes the still settings; each remaining flow shares those of preview.
        const sAlgoControlCsc& csc =
            d.csc[flow == eImageCaptureType::Still ? kFlowStill : kFlowPreview];
        std::memcpy(s.coeff, csc.coeff, sizeof(s.coeff));
        std::memcpy(s.inOffset, csc.cscSettings.inOffset, sizeof(s.inOffset));
        std::memcpy(s.outOffset, csc.cscSettings.outOffset, sizeof(s.outOffset));
        std::memcpy(s.clipMin, csc.cscSettings.clipMin, sizeof(s.clipMin));
        std::memcpy(s.clipMax, csc.cscSettings.clipMax, sizeof(s.clipMax));
    }
    // The matrix is recorded before the chroma rows are cleared below, so colorRangeCoeffNow holds
    // the full conversion on a raw path too. Moving the copy down would record zeros in six of its
    // nine entries.
    std::memcpy(d.colorRangeCoeffNow, s.coeff, sizeof(d.colorRangeCoeffNow));
    std::memcpy(d.colorRangeOutOffsetNow, s.outOffset, sizeof(d.colorRangeOutOffsetNow));
    // A raw path keeps only the luma row.
    if (static_cast<uint32_t>(m->strobeMode) != 0)
        std::memset(s.coeff + 3, 0, 6 * sizeof(s.coeff[0]));
    if (fc.hClrProcDrv) {
        fc.hClrProcDrv->CSCCoefficientsSet(s.coeff);
        fc.hClrProcDrv->CSCOffsetSet(s.inOffset, s.outOffset);
        fc.hClrProcDrv->CSCClipSet(s.clipMin, s.clipMax);
    }
    // The raw driver gets the matrix as it stands after the luma-only step, the same nine values
    // as the colour driver.
    if (fc.hRawProcDrv)
        fc.hRawProcDrv->PostLTMCSC1CoefficientsSet(s.coeff);
}

namespace {

constexpr uint32_t kYshSlot = 12;
constexpr size_t kLceStrengthPair = 0;

// True for capture modes 15, 16 and 17, and only while the bracket tuning is on; 14 and 18 are
// outside.
bool Bracketing(const sAlgoControlChDescr& d, const sMetaData& m) {
    return d.bracketTuningOn && m.captureMode >= 15 && m.captureMode <= 17;
}

}  // namespace

// Switches the contrast enhancement on or off and, when it is on, passes on its strength with the
// gains of the exposure. The strength comes from the tuning, or from the host's block for a frame
// sent back.
void CAlgoControlFennel::LCESetup(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPCLRProcDrvFennel* clr = fc.hClrProcDrv;
    const sMetaData* m = MetaIn(f.meta);
    if (!clr || !m)
        return;
    // Both the enable and the half-resolution output are needed. The bypass is written on each
    // call, so an earlier frame's state cannot remain.
    if (!(fc.lceEn && d.halfResOut)) {
        clr->LCEBypass(true);
        return;
    }
    clr->LCEBypass(false);
    const bool tfOn = !(d.config & kBypassTF) && !d.inMultiPass;
    // The master's exposure against its reference: metered over target brightness.
    float ratio = 1.0f;
    // Only the metadata master gets a real ratio, and a target of 0 keeps 1.0 so nothing is
    // divided by zero. A metered 300 against a target of 200 gives 1.5.
    if (m->isMetaMaster && m->ae.targetBrightness != 0)
        ratio = static_cast<float>(m->ae.sceneBrightnessCopy) /
                static_cast<float>(m->ae.targetBrightness);
    if (CTuningParamService::instance) {
        if (const CSensorTuningParam* tuning =
                CTuningParamService::instance->TuningParamsByID(m->tuningId)) {
            // The contrast strength is the record's first pair.
            sIspNrSharpeningTuning t{};
            tuning->IspNrSharpeningGet(&t, d.inMultiPass, d.config & kBypassTF, m->binH, m->binW,
                                       d.fsclScale);
            // Without a valid pair the strength keeps its earlier value, since lceStrength belongs
            // to the channel and not to the frame.
            if (t.pairs[kLceStrengthPair].valid)
                d.lceStrength = t.pairs[kLceStrengthPair].value;
        }
    }
    const bool bracket = Bracketing(d, *m);
    if (m->captureType == 5 || m->captureType == 6) {
        // A frame the host sends back is enhanced as the host's block says it was.
        const std::span<uint8_t> block =
            f.hostMeta && f.hostMeta->PlaneCount()
                ? std::span<uint8_t>(static_cast<uint8_t*>(f.hostMeta->PlaneAddress(0)),
                                     f.hostMeta->PlaneSize(0))
                : std::span<uint8_t>();
        const auto* nf = HostSectionGet<sCIspMetaDataSharedNoiseFilter>(block);
        const auto* ae = HostSectionGet<sCIspMetaDataSharedAE>(block);
        // Both sections are needed, because the strength comes from one and the gains from the
        // other. If either is absent, the frame falls through to the channel's own strength and
        // the gains in its metadata.
        if (nf && ae) {
            clr->LCEProcess(nf->lceStrength, ae->analogGain, ae->sensorDigitalGain,
                            static_cast<uint16_t>(ae->totalDigitalGain), d.fsclScale, ratio,
                            d.sqrtToneCurveNow, tfOn, bracket);
            return;
        }
    }
    clr->LCEProcess(d.lceStrength, m->ae.analogGain, m->ae.sensorDigitalGain,
                    static_cast<uint16_t>(d.ispGain), d.fsclScale, ratio, d.sqrtToneCurveNow, tfOn,
                    bracket);
}

// Decides whether sharpening runs, then whether its parameters are due, and passes the knob, gains
// and brightness ratio to YSHProcess. A frame the host sends back takes its values from the host's
// block and never reaches the decimation or the tuning.
void CAlgoControlFennel::YSHSetup(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPCLRProcDrvFennel* clr = fc.hClrProcDrv;
    sMetaData* m = MetaIn(f.meta);
    if (!clr || !m)
        return;
    const bool nt = !(d.config & kBypassTF) && !d.inMultiPass;
    const bool br = Bracketing(d, *m);
    const uint32_t metered = m->ae.sceneBrightnessCopy, target = m->ae.targetBrightness;
    // Target over metered, the inverse of the ratio in LCESetup: 200 over 300 gives about 0.67
    // here. The zero test is on the metered value, as that is the divisor.
    const float ratio =
        m->isMetaMaster && metered != 0 ? static_cast<float>(target) / metered : 1.0f;
    // The gain that maps the range above the first channel's black onto the black-level white,
    // with the highlight recovery's headroom.
    const float above =
        65535.0f - d.blcOffset0[0] - static_cast<float>(m->blackLevelSet[0][0]) - d.blcOffsetAdjust;
    // When the black offsets add up to 8448, 57087 is left above them and the gain is exactly 1.
    // With no black at all it is 57087 / 65535, about 0.87. Offsets that use up the whole range
    // give 0, not a division by zero or a negative gain.
    const float blcWhite = above > 0 ? 57087.0f / above : 0.0f;
    // The headroom has 8 fractional bits, so 256 leaves the gain as it is and 512 doubles it.
    const float white = blcWhite * static_cast<float>(d.hrGainNorm) / 256.0f;
    // Converts the scale to 8 fractional bits: 1.5 becomes 384.
    const auto fsclScale = static_cast<uint16_t>(d.fsclScale * 256);
    const bool rawPath = static_cast<uint32_t>(m->strobeMode) != 0;

    if (m->captureType == 5 || m->captureType == 6) {
        // A frame the host sends back is sharpened as its block says it was.
        clr->YSHBypass(rawPath);
        if (rawPath)
            return;
        const std::span<uint8_t> block =
            f.hostMeta && f.hostMeta->PlaneCount()
                ? std::span<uint8_t>(static_cast<uint8_t*>(f.hostMeta->PlaneAddress(0)),
                                     f.hostMeta->PlaneSize(0))
                : std::span<uint8_t>();
        const auto* nf = HostSectionGet<sCIspMetaDataSharedNoiseFilter>(block);
        const auto* raw = HostSectionGet<sCIspMetaDataSharedRawProc>(block);
        // Without both sections the block keeps the parameters it already has, with the bypass as
        // just set.
        if (!nf || !raw)
            return;
        // Each of the three gains has 8 fractional bits, so the product has 24 and the shift
        // leaves 8. Gains of 512, 256 and 512, or 2 x 1 x 2, give 1024, which is 4.0. The first
        // factor is widened so that the product does not wrap at 32 bits.
        const auto total = static_cast<uint32_t>(
            uint64_t{nf->analogGain} * nf->sensorDigitalGain * nf->digitalGain >> 16);
        clr->YSHProcess(m, nf->sharpeningKnob, total, nf->digitalGain, raw->blcNormGain,
                        nf->sceneBrightness, nf->targetBrightness, d.halfResPass, MbnrOn(d),
                        fsclScale, m->hrOn, white, ratio, d.sqrtToneCurveNow, nt, br);
        return;
    }

    // The channel keeps one knob for single-pass frames and another for multi-pass ones.
    uint8_t knob = d.shKnob[d.inMultiPass ? 1 : 0];
    // Judged on the channel's own knob, before the tuning or the history can replace it. A channel
    // knob of 0 therefore keeps the block off whatever those hold. The first step of multi-step
    // mode 4 is never sharpened.
    const bool on = !rawPath && knob != 0 && !(d.inMultiStep && d.msMode == 4 && d.stepId == 0);
    clr->YSHBypass(!on);
    if (!on)
        return;
    // These cases cannot rely on the last parameters: the first frame, a frame from memory, a
    // multi-pass frame and the one right after a multi-pass.
    bool recompute = d.prevInMultiPass || m->frameNumber == 0 || d.inMultiPass || d.inputFromMemory;
    if (!recompute && CPipelineDecimationService::instance) {
        float rate = 0.0f;
        int unused = 0;
        recompute = CPipelineDecimationService::instance->IsSlotReadyToRun(
                        kYshSlot, ch, m->frameNumber, &rate, unused, 1.0f) == 1;
    }
    // Returning here leaves the sharpening as last programmed, and the recorded knob with it.
    if (!recompute)
        return;
    if (CTuningParamService::instance) {
        if (const CSensorTuningParam* tuning =
                CTuningParamService::instance->TuningParamsByID(m->tuningId)) {
            sIspNrSharpeningTuning t{};
            tuning->IspNrSharpeningGet(&t, d.inMultiPass, d.config & kBypassTF, m->binH, m->binW,
                                       d.fsclScale);
            if (t.pairs[sIspNrSharpeningTuning::kSharpening].valid)
                knob = t.pairs[sIspNrSharpeningTuning::kSharpening].value;
        }
    }
    // For a regenerated frame the knob kept in its history replaces the channel's and the
    // tuning's, so this test has to come after the tuning lookup.
    if (f.extra && f.extra->flowType == eImageCaptureType::Regenerated)
        knob = m->history.stillShKnob;
    else
        GenerateLuxAdaptiveParams(&d, m);
    // The level that was really used is recorded here and in nfState, after all replacements, and
    // not the one the channel started with.
    if (d.pLuxCtrl)
        d.pLuxCtrl->opModes[kLASharpness].appliedLevel = knob;
    d.nfState.shKnob = knob;
    clr->YSHProcess(m, knob, d.totalGain, d.ispGain, m->blcNormGain, metered, target, d.halfResPass,
                    MbnrOn(d), fsclScale, m->hrOn, white, ratio, d.sqrtToneCurveNow, nt, br);
}

namespace {

constexpr uint32_t kPreToneTable = 98;     // The noise block's gamma.
constexpr uint32_t kLtmGlobalTable = 109;  // The tone mapping's global curve.
constexpr uint32_t kGammaTable = 116;      // The colour gamma.
constexpr uint16_t kHppGridRowCount = 6;
constexpr uint16_t kHppGridRowEntries = 520;  // Eight cells of 65 slopes.
// Three times the narrow row: 3 * 520 = 1560 entries, or 3120 bytes.
constexpr uint16_t kHppGridWideRowEntries = 1560;

}  // namespace

// Programs the half-resolution blend and its high-pass grid. A pending sbmUpdate brings a new
// configuration and a new grid; without one, the grid already held goes on being used. The update
// flag is cleared on each path past the driver check.
void CAlgoControlFennel::SBMSetup(uint64_t ch, const sFrame&) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPCLRProcDrvFennel* clr = fc.hClrProcDrv;
    if (!clr)
        return;
    // Multi-step mode 4 treats its steps differently: step 0 gets no high-pass grid, and step 1
    // requests no half-resolution output and has a blend setup of its own.
    const bool vhdrFirst = d.inMultiStep && d.msMode == 4 && d.stepId == 0;
    const bool vhdrSecond = d.inMultiStep && d.msMode == 4 && d.stepId == 1;
    fc.sbmReqFlags[0] = fc.sbmReqFlags[2] = 0;
    fc.sbmReqFlags[1] = d.halfResOut && !vhdrSecond ? 1 : 0;
    // Outside a half-resolution pass everything is switched off and a pending update is dropped.
    // The grid buffer stays held, so a later half-resolution frame without an update can switch it
    // on again.
    if (!d.halfResPass) {
        fc.hppOut = 0;
        clr->HPPBypass(true);
        clr->BEConfig(false, false);
        fc.sbmUpdate = 0;
        return;
    }
    if (fc.sbmUpdate) {
        clr->SBMBypass(false);
        clr->SBMConfig(fc.sbmSrcWord[0], fc.sbmSrcWord[1], fc.sbmParam, 128, true, false);
        HighPassGridUpdate(ch, vhdrFirst);
    } else if (fc.hppGridBuf) {
        // Reached only with a grid in hand. With neither an update nor a grid, the bypass is left
        // as it was.
        fc.hppOut = 1;
        clr->HPPBypass(false);
    }
    // In a half-resolution pass exactly one of the two arguments is true. For the second step it
    // is the second one, whatever halfResOut says.
    if (vhdrSecond)
        clr->BEConfig(false, true);
    else
        clr->BEConfig(d.halfResOut, !d.halfResOut);
    fc.sbmUpdate = 0;
}

// Replaces the channel's grid: lets the old buffer go, takes a new one, gathers the curves now in
// use, computes the slopes and then programs the blend's mix table and colour conversion. The
// driver is used without a check, which relies on SBMSetup having made it. Without a usable buffer
// the high-pass stays bypassed.
void CAlgoControlFennel::HighPassGridUpdate(uint64_t ch, bool vhdrFirst) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPCLRProcDrvFennel* clr = fc.hClrProcDrv;
    // Depends on the table address and stride that HostLtcSetup leaves, so the tone mapping must
    // be set up before the grid for both to use the same local curves.
    const bool useHostLtc = clr->IsLTCEnable() && fc.hostLtcTable != 0 && !d.sqrtCurveLtm;
    // The old grid is let go before a new buffer is asked for, so a pool with none left may be
    // able to hand the same one out again.
    if (fc.hppGridBuf)
        fc.hppGridBuf->Release();
    fc.hppGridBuf = nullptr;
    // No pool is named for the grid's slope tables: they take a buffer of the pool the tone
    // mapping takes its host tables from, which has one for each channel besides.
    const uint32_t rowBytes =
        uint32_t{fc.hppWide ? kHppGridWideRowEntries : kHppGridRowEntries} * sizeof(uint16_t);
    if (!vhdrFirst && pLTMAuxPool) {
        fc.hppGridBuf = pLTMAuxPool->Get(0);
        // Six rows have to fit: 6 * 1040 = 6240 bytes for narrow rows, 6 * 3120 = 18720 for wide
        // ones. A smaller buffer goes straight back to the pool.
        if (fc.hppGridBuf &&
            (fc.hppGridBuf->PlaneCount() == 0 ||
             fc.hppGridBuf->PlaneSize(0) < uint32_t{kHppGridRowCount} * rowBytes)) {
            fc.hppGridBuf->Release();
            fc.hppGridBuf = nullptr;
        }
    }
    // The first step of multi-step mode 4 also ends here, as no buffer was requested for it.
    if (!fc.hppGridBuf || d.bracketTuningOn) {
        // A grid not computed is not held either: the frames until the next update would
        // switch on a table of nothing.
        if (fc.hppGridBuf)
            fc.hppGridBuf->Release();
        fc.hppGridBuf = nullptr;
        fc.hppOut = 0;
        clr->HPPBypass(true);
        return;
    }
    CIspHWRegConfigFennel* image = fc.pHWRegConfig;
    if (image) {
        // The last argument, false, reads the table out of the register image into the
        // configuration; the loads of the global curve in the tone mapping pass true. The grid is
        // thus computed from the curves the image holds at this moment.
        if (!fc.hppTableValid98)
            image->AccessTable(kPreToneTable, fc.hppCfg.curveB, kToneCurvePoints, 0, 0, false);
        if (fc.hppTableValid109)
            image->AccessTable(kLtmGlobalTable, fc.hppCfg.curveM, kToneCurvePoints, 0, 0, false);
        if (!fc.hppTableValid116)
            image->AccessTable(kGammaTable, fc.hppCfg.curveC, kToneCurvePoints, 0, 0, false);
    }
    // The cells' own curves are the host's local tone curve table, when the frame uses it.
    fc.hppCfg.cellTables =
        useHostLtc ? reinterpret_cast<const uint16_t*>(fc.hostLtcTable) : nullptr;
    fc.hppCfg.cellRowStrideBytes = useHostLtc ? static_cast<int32_t>(fc.hostLtcStride) : 0;
    auto* grid = static_cast<uint16_t*>(fc.hppGridBuf->PlaneAddress(0));
    // The total gain has 8 fractional bits, so 512 is passed as 2.0.
    algoMisc.CalcHPPGridLut(&fc.hppCfg, static_cast<int32_t>(rowBytes), grid,
                            static_cast<float>(d.totalGain) / 256.0f, useHostLtc);
    fc.hppGridBuf->PayloadSet(0, uint32_t{fc.hppGridPitch} * rowBytes);
    // The processor wrote the slopes, so its cache has to be written back before the stage that
    // reads them from memory is switched on below.
    fc.hppGridBuf->WriteBack();
    uint16_t mix[kToneCurvePoints];
    // Read here with false and written to the blend with true further down, so both mixes use the
    // same weights.
    clr->WMixMemAccess(mix, 0, kToneCurvePoints, false);
    int32_t in[3], out[3], mixIn[3], mixOut[3];
    int16_t coeff[9], mixCoeff[9];
    // The blend's conversion is derived from the one now set in the driver. ColorRangeSetup
    // therefore has to come first, or the blend would follow the earlier colour range.
    clr->CSCOffsetGet(in, out);
    clr->CSCCoefficientsGet(coeff);
    algoMisc.CalcSBMwMixCSCOffset(in, out, mixIn, mixOut);
    algoMisc.CalcSBMwMixCSCCoeffs(coeff, mixCoeff);
    // Here hppGridPitch receives the number of rows, 6, and hppGridRows the entries in a row, 520
    // or 1560.
    fc.hppGridPitch = kHppGridRowCount;
    fc.hppGridPad = 0;
    fc.hppGridRows = fc.hppWide ? kHppGridWideRowEntries : kHppGridRowEntries;
    // The grid covers the tone mapping's region of the full-resolution frame.
    sBTRegion region{uint32_t{d.ltmRegion[0]} * 2, uint32_t{d.ltmRegion[1]} * 2,
                     uint32_t{d.ltmRegion[2]} * 2, uint32_t{d.ltmRegion[3]} * 2};
    clr->HPPConfig(static_cast<uint8_t>(fc.hppCfg.gridWidth), fc.hppMode, &region, fc.hppWide != 0);
    clr->SBMWMixMemAccess(mix, 0, kToneCurvePoints, true);
    clr->SBMwMixCSCOffsetSet(mixIn, mixOut);
    clr->SBMwMixCSCCoefficientsSet(mixCoeff);
    // The stage is switched on last, once its table, region, mix and conversion are all in place.
    fc.hppOut = 1;
    clr->HPPBypass(false);
}

// Chooses the colour matrix and loads it into the noise block. Mode 2 takes the manual matrix and
// mode 0 the white balance's for this frame; with any other mode the matrix in tuningCcm stays as
// it was.
void CAlgoControlFennel::CCMSetup(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    const sMetaData* m = MetaIn(f.meta);
    if (!fc.hNoiProcDrv || !m)
        return;
    // The manual control of the colour matrix is control 1.
    const uint32_t mode = d.paramManual.controlMode[1];
    if (mode == kManual)
        std::memcpy(d.tuningCcm, d.paramManual.ccm, sizeof(d.tuningCcm));
    else if (mode == 0)
        std::memcpy(d.tuningCcm, m->awb.ccm, sizeof(d.tuningCcm));
    int16_t matrix[9];
    // With the static colour table on, the loaded entries are halved, so 4096 goes out as 2048.
    // Only the local copy is halved; tuningCcm keeps full scale and cannot shrink from frame to
    // frame.
    for (size_t i = 0; i < 9; i++)
        matrix[i] = static_cast<int16_t>(d.staticCLUTEn ? d.tuningCcm[i] >> 1 : d.tuningCcm[i]);
    // The colour matrix is the noise block's seventh colour conversion.
    fc.hNoiProcDrv->CSCCoefficientsSet(static_cast<eCNoiClrProcComponent>(7), matrix);
}

// ---- Local tone mapping ----

namespace {

// The frame's destinations of the thumbnails' statistics, the local histograms and the local
// curves: also `thumbStatsOut`, `localHistOut`, `ltcEnabledOut`.
constexpr size_t kDmaThumbStats = 9;
constexpr size_t kDmaLocalHist = 10;
constexpr size_t kDmaLtc = 11;
constexpr uint16_t kThumbnails = 6;
// The decimation slot of the tone mapping's statistics.
constexpr uint32_t kLtmStatsSlot = 8;
// The descriptor's configuration word: the curve already holds the output scale.
constexpr uint32_t kConfigOutScaleInCurve = 1u << 3;

}  // namespace

// Splits one output scale into the words of the later stages: GOCSetup reads ltmGain88 and
// outScalerQ12, and LtmTail reads goc2Gain. Both have to run after the last call for the frame.
// The words are stored even without a driver.
void CAlgoControlFennel::ApplyOutputScale(uint64_t ch, float scale) {
    sFennelChannel& fc = chRegConfig[ch];
    const sLtmOutScale o = LtmOutputScale(scale);
    fc.outScalerQ12 = o.outScalerQ12;
    fc.ltmGain88 = o.ltmGain88;
    fc.goc2Gain = o.goc2Gain;
    if (CISPCLRProcDrvFennel* clr = fc.hClrProcDrv) {
        clr->GOC2Bypass(o.goc2Bypass);
        clr->LTMHorzFiltEnable(o.linFiltEnable);
        // The coefficient is written only when the filter is on; the other two of the set are
        // always 0.
        if (o.linFiltEnable) {
            const int16_t coeff[3] = {static_cast<int16_t>(o.linFiltCoeff), 0, 0};
            clr->LTMLinFiltCoeffSet(coeff);
        }
    }
}

// Gathers the frame's state for LtmStatsDecision, then switches the thumbnails, the histograms and
// their memory destinations to match. The driver and the metadata are used unchecked, because
// LTMSetup has already tested them. The returned decision also steers which curve LTMSetup
// applies.
sLtmStatsDecision CAlgoControlFennel::LTMStatsSetup(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPCLRProcDrvFennel* clr = fc.hClrProcDrv;
    sMetaData* m = MetaIn(f.meta);
    const uint32_t flowType = f.extra ? static_cast<uint32_t>(f.extra->flowType) : 0;
    sLtmStatsFrame s{};
    // Frames from memory, and systems without the decimation service, gather statistics without
    // asking for a slot. This also keeps the null service from being called below.
    s.slotRuns = d.inputFromMemory || !CPipelineDecimationService::instance;
    if (!s.slotRuns) {
        float rate = 0.0f;
        int unused = 0;
        s.slotRuns = CPipelineDecimationService::instance->IsSlotReadyToRun(
                         kLtmStatsSlot, ch, m->frameNumber, &rate, unused, 1.0f) == 1;
    }
    s.flowType = flowType;
    s.secondExposure = m->ae.bracketingActive != 0;
    s.statsOff = m->ae.preBracket != 0;
    // A slave's still, flow 2, does not count as a slave's frame here.
    s.groupSlave = d.inCameraGroup && flowType != 2 && !m->isMaster;
    s.refreshDue = d.refreshDue[0] != 0;
    s.reduceLevelNow = d.reduceLevelNow;
    s.toneChanged = d.toneChangeFlag != 0;
    s.frameNumber = m->frameNumber;
    s.toneChangeFrame = d.toneChangeFrame;
    s.multiFrameSeq = d.multiPassSeq != 0;
    // The range test comes first, so a mode outside the step table gives false and does not read
    // past its end. Steps count from 0: with three steps, step 2 is the last.
    s.lastStep = d.msMode < std::size(msStepCount) && d.stepId + 1 == msStepCount[d.msMode];
    s.mpMode = d.mpMode;
    s.passId = d.passId;
    s.exposureUpdates = m->ae.updateNumber;
    s.exposureStable = m->ae.isStable != 0;
    s.inMultiPass = d.inMultiPass != 0;
    s.curveApplied = d.ltmCurveApplied != 0;
    s.rawPathMode = static_cast<uint32_t>(m->strobeMode);
    const sLtmStatsDecision decision = LtmStatsDecision(s);
    // Cleared before the early exit, so a frame without statistics does not carry an old pass
    // mark.
    m->ltm.ltmStatsPass = 0;
    if (!decision.stats) {
        // The units and their destinations go off together; a destination left on would have no
        // unit to fill it.
        for (uint16_t i = 0; i < kThumbnails; i++)
            clr->ThumbnailEnable(i, false);
        clr->LocalHistogramEnable(false);
        clr->GlobalHistogramEnable(false);
        fc.dmaEn[kDmaThumbStats] = fc.dmaEn[kDmaLocalHist] = 0;
        fc.thumbStatsBytes = 0;
        return decision;
    }
    for (uint16_t i = 0; i < kThumbnails; i++)
        clr->ThumbnailEnable(i, d.thumbEn[i] != 0);
    clr->LocalHistogramEnable(d.localHistEn != 0);
    clr->GlobalHistogramEnable(d.globalHistEn != 0);
    // The thumbnails' statistics go out while any thumbnail is on.
    fc.dmaEn[kDmaThumbStats] = d.thumbEnCount != 0;
    fc.dmaEn[kDmaLocalHist] = d.localHistEn != 0;
    fc.thumbStatsBytes = LtmThumbStatsBytes(d.thumbEn, d.ltmThumbSize[0], d.ltmThumbSize[1]);
    fc.localHistBytes = kLtmLocalHistBytes;
    clr->ThumbnailDownsampleFactorSet(d.ltmThumbDownsample[0], d.ltmThumbDownsample[1]);
    clr->LocalHistogramConfig(static_cast<eCLRProcHITHLocalHistInputSel>(2));
    clr->LocalHistogramBlockSizeSet(d.ltmLocalHistBlock[0], d.ltmLocalHistBlock[1],
                                    d.ltmBlockSize[0], d.ltmBlockSize[1]);
    clr->LocalHistogramShiftSet(d.ltmHistShift);
    // Holds the multi-pass state and not a plain on mark, so it stays 0 for a single-pass frame
    // that does gather statistics.
    m->ltm.ltmStatsPass = d.inMultiPass;
    return decision;
}

namespace {

// The manual controls of the local tone mapping: its curves 3, its global curve 4.
// Their modes: also `manualLtmMode`, `manualLtmGtcMode`.
constexpr size_t kManualLtm = 3;
constexpr size_t kManualLtmGtc = 4;
// The LTM's global tone curve.
constexpr uint32_t kLtmGtcTable = 109;
// On this platform the engine's next curve is not taken early, and a curve may be redrawn for the
// frame's exposure on any channel.
constexpr uint32_t kNextCurvePlatform = 174;
// This channel is left out as a trigger of the slow-sync countdown, has the lux estimate weighed
// when the next curve is considered, and may have its curves redrawn on any platform.
constexpr uint64_t kDarkChannel = 2;
constexpr int32_t kCountdownAfterKind6 = 2;

const sLTMMetaDataBuffer* CurveRecordOf(CBuffer* b) {
    if (!b || b->PlaneCount() == 0 || b->PlaneSize(0) < sizeof(sLTMMetaDataBuffer))
        return nullptr;
    return static_cast<const sLTMMetaDataBuffer*>(b->PlaneAddress(0));
}

// LTMSetup redraws curves inside the record, so it needs write access. The plane's address is not
// const to begin with, which makes removing the const valid.
sLTMMetaDataBuffer* MutableCurveRecordOf(CBuffer* b) {
    return const_cast<sLTMMetaDataBuffer*>(CurveRecordOf(b));
}

// Takes the pointer by reference and clears it, so a second call does nothing and the caller is
// not left with a released buffer.
void LetGo(CBuffer*& b) {
    if (b)
        b->Release();
    b = nullptr;
}

// Gives 0 without a configurator, which matches no platform tested here.
uint32_t PlatformId() {
    return CSystemConfigurator::instance ? CSystemConfigurator::instance->PlatformIdGet() : 0;
}

// The exposure product the tone mapping normalises to: time x sensor gains over the highlight
// recovery's digital gain.
uint64_t ExposureOf(const sMetaData& m, float dg) {
    // Done in floating point, because the product can pass 32 bits. For 10000 us with gains of 256
    // and 512 it is 1310720000, and a highlight gain of 2 halves it to 655360000. A gain of 0 or
    // less is not divided by.
    const double e =
        static_cast<double>(m.ae.exposureUs) * m.ae.sensorDigitalGain * m.ae.analogGain;
    return static_cast<uint64_t>(dg > 0 ? e / dg : e);
}

// The exposure product a group shares: time, the four exposure gains and the ISP's gain.
float GroupExposureOf(const sMetaData& m) {
    // An ISP gain of 0 means not set and is read as 256, so it does not wipe out the product.
    const double gainScale = m.ae.ispGain == 0 ? 256 : m.ae.ispGain;
    return static_cast<float>(static_cast<double>(m.ae.exposureUs) * m.ae.sensorDigitalGain *
                              m.ae.analogGain * m.ae.digitalGain * m.ae.evMinusRatio * gainScale);
}

// A scale of 2048 or more is logged and replaced by kLtmMaxOutScale; smaller ones pass unchanged.
// The name is the caller's, for the log.
float LimitedOutScale(float s, const char* name) {
    if (s >= 2048.0f) {
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "%s: outScaler %.3f is higher than %.3f\n",
                       name, static_cast<double>(s), static_cast<double>(kLtmMaxOutScale));
        return kLtmMaxOutScale;
    }
    return s;
}

void WarnYScale(float y, const char* name) {
    CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "%s: yScale %.3f is higher than %.3f\n", name,
                   static_cast<double>(y), static_cast<double>(kLtmMaxYScale));
}

}  // namespace

// Programs the luma weights for a given scale and, with statistics on, the matching histogram
// scales. LTMSetup calls it once for the curve that stays and again when a new curve changes the
// scale, so the last call of a frame is the one that counts.
void CAlgoControlFennel::LtmLumaAndHistograms(uint64_t ch, float yScale, float histScale,
                                              float ratio, bool stats, sMetaData* m) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPCLRProcDrvFennel* clr = fc.hClrProcDrv;
    const sLtmLumaWeights w = LtmLumaWeights(yScale, d.staticCLUTEn);
    // Thumbnail 0 takes the LTM's luma.
    clr->ThumbnailConfig(0, static_cast<eCLRProcHITHThumbnailGenSel>(1),
                         static_cast<eCLRProcHITHThumbnailInputSel>(2));
    clr->LTMSelMixSet(static_cast<eCLRProcLTMConfigSelMix>(0));
    clr->LTMCoeffAvgYSet(w.avg);
    clr->LTMCoeffMaxYSet(w.max);
    clr->LTMGridSizeSet(kLtmColumns, kLtmRows);
    clr->LTMBorderReplicationEnable(d.ltmBorderReplicate != 0);
    // In a half-resolution pass the raw block's compensation gets the same weights, so both paths
    // derive luma alike.
    if (d.halfResPass && fc.hRawProcDrv) {
        fc.hRawProcDrv->LTMCompCoeffAvgYSet(w.avg);
        fc.hRawProcDrv->LTMCompCoeffMaxYSet(w.max);
    }
    clr->LTMLumaShiftSet(w.shift);
    if (!stats)
        return;
    const sLtmHistScales h = LtmHistScales(histScale, yScale, ratio, d.staticCLUTEn);
    m->ltm.ltmLocalHistScale = h.localScale;
    clr->LocalHistogramOffsetScaleSet(0, h.localWord);
    clr->GlobalHistogramOffsetScaleSet(h.globalOffset, h.globalScale);
}

// Clears the enable, the channel's mark and the memory destination together, so the three never
// disagree. The table address is left alone; callers that must not have it used again clear it
// themselves.
void CAlgoControlFennel::LtcOff(uint64_t ch) {
    sFennelChannel& fc = chRegConfig[ch];
    CISPCLRProcDrvFennel* clr = fc.hClrProcDrv;
    clr->LTCEnable(false);
    fc.ltcActive = 0;
    fc.dmaEn[kDmaLtc] = 0;
    clr->LTMCCMEnable(false);
    clr->LTMGlobalCCMEnable(false);
}

// Uses the local curves that the host sends with a frame of capture type 5. Each refusal comes
// before any state is changed, so on false the caller can simply switch the local curves off.
bool CAlgoControlFennel::HostLtcSetup(uint64_t ch, const sFrame& f, const sMetaData& m) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPCLRProcDrvFennel* clr = fc.hClrProcDrv;
    const std::span<uint8_t> block =
        f.hostMeta && f.hostMeta->PlaneCount()
            ? std::span<uint8_t>(static_cast<uint8_t*>(f.hostMeta->PlaneAddress(0)),
                                 f.hostMeta->PlaneSize(0))
            : std::span<uint8_t>();
    const auto* host = HostSectionGet<sCIspMetaDataSharedLTM>(block);
    const auto* region = HostSectionGet<sCIspMetaDataSharedLTMRegion>(block);
    if (!host || !region || m.captureType != 5)
        return false;
    // The host can rewrite its block at any time: each value is read once.
    const uint16_t valid = host->valid, enable = host->strided;
    const uint16_t rows = host->rows, stride = host->rowStride;
    if (valid == 0 || enable == 0)
        return false;
    // Two 16-bit factors cannot wrap here: 65535 * 65535 = 4294836225 still fits in 32 bits. The
    // test against the table's size can therefore trust the product.
    const uint32_t n = uint32_t{rows} * stride;
    // The table and the pool's buffer each hold 35328 bytes: a larger table is refused, and so
    // is a frame when the pool has no buffer left.
    if (n == 0 || n > sizeof(host->table) || !pLTMAuxPool) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "host LTM table of %u x %u bytes refused",
                       static_cast<unsigned>(rows), static_cast<unsigned>(stride));
        return false;
    }
    CBuffer* buf = pLTMAuxPool->Get(0);
    if (!buf || buf->PlaneCount() == 0 || buf->PlaneSize(0) < n) {
        if (buf)
            buf->Release();
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "no LTMAux buffer for the host LTM table");
        return false;
    }
    // The earlier host table is released only once its replacement is in hand. The channel keeps
    // the new one in ltmManualBuf for as long as the table address points into it.
    LetGo(d.ltmManualBuf);
    d.ltmManualBuf = buf;
    std::memcpy(buf->PlaneAddress(0), host->table, n);
    // The table was written by the processor, so its cache lines have to reach memory before the
    // curves are fetched from there.
    WriteBackDataCacheRange(buf->PlaneAddress(0), n);
    // Setting both addresses tells HighPassGridUpdate that a host table is present; for the
    // engine's own curves only ltcTable is set.
    fc.ltcTable = fc.hostLtcTable = reinterpret_cast<uintptr_t>(buf->PlaneAddress(0));
    clr->LTCEnable(true);
    fc.ltcActive = 1;
    fc.dmaEn[kDmaLtc] = 1;
    fc.hostLtcStride = fc.ltcStride = stride;
    fc.ltcSize = static_cast<int32_t>(n);
    clr->LTMPinWhiteEnable(false);
    clr->LTMwMixLUTEnable(true);
    const auto* colour = HostSectionGet<sCIspMetaDataSharedColor>(block);
    const bool ccm = colour && colour->ltcCcm != 0;
    clr->LTMCCMEnable(ccm);
    fc.ltcCcmOn = ccm;
    clr->LTMRegionSet(region->startX, region->startY, region->endX, region->endY);
    const int32_t phaseX = region->phaseX, phaseY = region->phaseY;
    clr->LTMGridConfig(phaseX, phaseY, region->blockSize.width, region->blockSize.height);
    // LTMSetup has set this to 1 for the frame; 0 marks that the curves are the host's.
    d.ltmAutoCurve = 0;
    uint16_t gtc[kGammaEntries];
    std::memcpy(gtc, host->globalCurve, sizeof(gtc));
    if (fc.pHWRegConfig)
        fc.pHWRegConfig->AccessTable(kLtmGtcTable, gtc, kGammaEntries, 0, 0, true);
    const int16_t scale = host->pointsPerBlock;
    fc.ltcBlockPoints = static_cast<int16_t>(host->blockPoints * scale);
    fc.ltcRows = rows;
    // The phases have 16 fractional bits. A phase of 98304, or 1.5 blocks, starts at block 1,
    // which with 65 points per block is entry 65; a negative phase starts at 0. The row start
    // below is counted in blocks and so is not multiplied.
    fc.ltcStartX = static_cast<int16_t>(phaseX >= 0 ? scale * (phaseX >> 16) : 0);
    fc.ltcStartY = static_cast<uint16_t>(phaseY >= 0 ? phaseY >> 16 : 0);
    return true;
}

// Picks the buffer whose curves the frame takes and returns it without a new reference; null means
// no engine curve. Flow 3 takes the one in its history, a lone channel or a master its own, and a
// slave the master's. The pass curve and then the replaced curve override all but flow 3.
CBuffer* CAlgoControlFennel::ChooseLtmCurve(uint64_t ch, const sMetaData& m, uint32_t flowType,
                                            bool useNext, CBuffer* entryCurve) {
    sDescr& d = *Descr(ch);
    if (flowType == 3)
        return m.history.ltmBuf;
    CBuffer* choice = nullptr;
    sDescr* master = masterChannel < ChannelCount() ? Descr(masterChannel) : nullptr;
    if (!msCtrlEnabled || !d.inCameraGroup || m.isMaster || !master) {
        // The next curve is used only when LTMSetup found it fitting, and never on platform 174,
        // which waits until it has become the current one.
        choice = useNext && PlatformId() != kNextCurvePlatform ? d.ltmNextBuf : d.ltmCurBuf;
    } else if (flowType == 2) {
        // A slave's still takes the master's still curve, as far as the two grids agree.
        if (d.ltmSlaveValid[1])
            choice = master->mpMode == 2              ? master->passLtmBuf
                     : master->ltmStillBuf != nullptr ? master->ltmStillBuf
                                                      : master->ltmCurBuf;
    } else if (d.ltmSlaveValid[0]) {
        // Without the matching valid flag the choice stays null, so a slave whose grid does not
        // fit the master's does not borrow its curve.
        choice = master->ltmCurBuf;
    }
    if (d.multiPassSeq && d.mpMode == 2 && d.passId >= 2) {
        // From pass 2 of multi-pass mode 2 on, the pass's own curve wins, even over one that came
        // with the frame.
        choice = d.passLtmBuf;
    } else if (entryCurve) {
        choice = entryCurve;
        d.entryLtmUsed = 1;
    }
    return choice;
}

// Decides on statistics, follows the exposure to get the gains, then either keeps the last curve
// or chooses and loads a new one. Gains and output scale are first programmed for the curve that
// stays and programmed again if a new one is taken. Each path past the first check ends in
// LtmTail, which finishes the shared state.
void CAlgoControlFennel::LTMSetup(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPCLRProcDrvFennel* clr = fc.hClrProcDrv;
    sMetaData* m = MetaIn(f.meta);
    if (!clr || !m)
        return;
    // Whether the previous frame applied a local curve: the register image still holds it.
    const bool ltcWasOn = clr->IsLTCEnable();
    // Reset only after the driver's enable has been read above; the paths that switch a local
    // curve on set it again.
    fc.ltcActive = 0;
    clr->LTMwMixLUTEnable(true);
    const sLtmStatsDecision sd = LTMStatsSetup(ch, f);
    const bool stats = sd.stats;
    const bool hold = sd.hold;
    bool keepPass = sd.keepPass;

    const uint32_t flowType = f.extra ? static_cast<uint32_t>(f.extra->flowType) : 0;
    const bool useEntry = f.extra && (f.extra->flags & kFrameFlagReplacedLTM);
    CBuffer* entryCurve = useEntry ? m->history.ltmBuf : nullptr;
    const bool manual = d.paramManual.controlMode[kManualLtm] == kManual ||
                        d.paramManual.controlMode[kManualLtmGtc] == kManual;
    const bool sifr = m->ae.bracketingActive != 0;
    const bool rawPath3 = static_cast<uint32_t>(m->strobeMode) == 3;
    const bool outScaleInCurve = (d.config & kConfigOutScaleInCurve) != 0;
    const bool multiPass = d.inMultiPass != 0;

    // The curve is chosen anew unless the last frame's stays.
    const bool full = !d.ltmCurveApplied || sifr || m->captureRequestPending || d.entryLtmUsed ||
                      d.keepPassLtm || d.ltmFrozen || d.inCameraGroup || d.inputFromMemory ||
                      (useEntry && !(flowType != 2 && !entryCurve)) || flowType == 2 || manual;

    // The frame's exposure and the gain the tone mapping is given.
    const float ratio = CLTMDrvLTM52::computeExposureRatio(m);
    // The highlight gain has 12 fractional bits, so 6144 is 1.5. With recovery off, or a stored 0,
    // it is 1.0, so it can be divided by later.
    const float dg = m->hrOn && m->hr.digitalGain ? m->hr.digitalGain / 4096.0f : 1.0f;
    uint64_t expo = ExposureOf(*m, dg);
    // The first frame becomes its own reference; 0 stands for none yet.
    if (d.refExposure == 0)
        d.refExposure = expo;
    const uint32_t gainScale = m->ae.ispGain == 0 ? 256 : m->ae.ispGain;
    // Two gains of 8 fractional bits give 16 in the product: 512 * 256 / 65536 = 2.0.
    const float gainL =
        static_cast<float>(m->ae.digitalGain) * static_cast<float>(gainScale) / 65536.0f;
    const bool groupMaster = d.inCameraGroup && d.isGroupMaster;

    // A slow-sync still on the group's master keeps the output scale at 1 for two frames.
    if (multiPass && m->stillCapture.captureKind == 6 && groupMaster && ch != kDarkChannel &&
        !m->ae.flashMode) {
        // The countdown is given to this channel and to all the members of its group among the
        // first six channels. It is used up in LtmTail, and only by single-pass frames.
        for (size_t c = 0; c < ChannelCount() && c < 6; c++)
            if (c == ch || (Descr(c)->inCameraGroup && d.inCameraGroup))
                Descr(c)->ltmCountdown = kCountdownAfterKind6;
    }
    // Group exposure: a slave normalises to its master's exposure.
    if (d.inCameraGroup && m->isMaster) {
        d.groupExposure = GroupExposureOf(*m);
    } else if (d.inCameraGroup) {
        const sDescr* master = masterChannel < ChannelCount() ? Descr(masterChannel) : nullptr;
        // Scales the slave's exposure by the master's over its own: with a shared 2000 and an own
        // 1000 it doubles. The master must run first for its value to be of the same frame. Until
        // the master has stored one, the configured ratio is used.
        const float own = GroupExposureOf(*m);
        if (master && master->groupExposure != 0 && own != 0)
            expo = static_cast<uint64_t>(static_cast<double>(expo) * master->groupExposure / own);
        else if (!master || master->groupExposure == 0)
            expo = static_cast<uint64_t>(static_cast<double>(expo) * d.aeMasterSlaveRatio);
    }

    const bool slaveUnity = d.inCameraGroup && !d.isGroupMaster && m->ae.evMinusRatio == 256;
    sLtmSmoothFrame sf{};
    // With no local curve on the last frame there is nothing to follow, so the gain starts afresh;
    // otherwise it is smoothed, or held when the decision or the square-root curve asks for it.
    sf.which = !ltcWasOn                  ? eLtmSmoothing::kFirst
               : !d.sqrtCurveLtm && !hold ? eLtmSmoothing::kSmooth
                                          : eLtmSmoothing::kHeld;
    sf.gainL = gainL;
    sf.dg = dg;
    sf.expo = expo;
    sf.ratio = ratio;
    sf.multiPass = multiPass;
    sf.slaveUnity = slaveUnity;
    sf.aeUnity = m->ae.evMinusRatio == 256;
    // The smoothing works on a copy of three channel values, which are written back right after.
    // On a new curve in a single pass they are replaced once more by the record's own.
    sLtmSmoothState state{d.refExposure, d.lastLtmGain, d.lastLtmRatio};
    const sLtmSmoothResult sm = LtmSmoothGain(sf, state);
    d.refExposure = state.refExposure;
    d.lastLtmGain = state.lastGain;
    d.lastLtmRatio = state.lastRatio;
    if (sm.yScaleLimited)
        WarnYScale(sm.yScale, __func__);
    m->ltm.ltmGain = sm.ltmGain;
    m->ltm.ltmHistScale = sm.histScale;
    float yScale = sm.yScale;
    LtmLumaAndHistograms(ch, yScale, sm.histScale, ratio, stats, m);

    // The output scale of the curve that stays.
    bool countdownUsed = false;
    float outS = 1.0f;
    // During the slow-sync countdown the scale stays 1, and the flag tells LtmTail to count the
    // frame. Otherwise a yScale of 0.5 with a curve scale of 4 gives 2.0.
    if (!multiPass && !outScaleInCurve) {
        if (d.ltmCountdown != 0)
            countdownUsed = true;
        else
            outS = yScale * d.ltmOutScale;
    } else {
        // When the curve already holds the output scale, only the change of ratio since the
        // reference remains to be applied.
        outS = sm.ratioRef != 0 ? ratio / sm.ratioRef : 1.0f;
    }
    ApplyOutputScale(ch, LimitedOutScale(outS, __func__));

    // A still freezes the curve in use until it is done.
    if (m->isMaster && m->flash.sequenceActive && m->stillCapture.captureKind == 2 &&
        !d.ltmFrozen && d.ltmCurBuf) {
        LetGo(d.ltmHeldBuf);
        // The held pointer needs a reference of its own, or the curve could go away when ltmCurBuf
        // moves on during the still.
        d.ltmCurBuf->Retain();
        d.ltmHeldBuf = d.ltmCurBuf;
        d.ltmFrozen = 1;
    }
    if (d.ltmFrozen && m->stillCapture.captureKind == 1 && !m->flash.sequenceActive) {
        LetGo(d.ltmCurBuf);
        // The held reference moves over as it is: no Retain here, and the held pointer is cleared
        // without a Release, so the count stays right.
        d.ltmCurBuf = d.ltmHeldBuf;
        d.ltmHeldBuf = nullptr;
        d.ltmFrozen = 0;
    }

    d.ltmAutoCurve = 1;
    bool useNext = false;
    if (!multiPass && !outScaleInCurve && !d.ltmHoldFlag) {
        // A missing record counts as scale 1.0 and sequence 0, so the comparison works before any
        // curve has arrived.
        const sLTMMetaDataBuffer* next = CurveRecordOf(d.ltmNextBuf);
        const sLTMMetaDataBuffer* cur = CurveRecordOf(d.ltmCurBuf);
        sLtmNextChoice c{};
        c.lastOutScale = d.lastOutScale;
        c.nextScale = next ? LtmCurveScale(next->outScale, next->exposureStamp, expo) : 1.0f;
        c.curScale = cur ? LtmCurveScale(cur->outScale, cur->exposureStamp, expo) : 1.0f;
        c.groupMaster = groupMaster;
        c.aeFlagA = m->ae.isStable != 0;
        c.aeFlagB = m->ae.gainLimited != 0;
        c.aeFlagC = m->ae.bracketingActive != 0;
        c.lastSeq = d.lastLtmSeq;
        c.nextSeq = next ? next->frameNumber : 0;
        c.needsLux = ch == kDarkChannel;
        c.lux = m->ae.luxEstimate;
        useNext = LtmUseNext(c);
    }

    // Nothing is loaded on this path, as the tables, stride and size of the last full setup still
    // apply. The address it left decides whether the local curve is on.
    if (!full) {
        // The last frame's curve stays.
        const bool on = fc.ltcTable != 0;
        clr->LTCEnable(on);
        fc.ltcActive = on;
        fc.dmaEn[kDmaLtc] = on;
        LtmTail(ch, *m, useEntry && entryCurve, keepPass, countdownUsed);
        return;
    }

    clr->LTMBypass(false);
    // Kept only for a comparison that tells a new curve from a repeated one, and never followed:
    // ltmSelBuf holds no reference, so the buffer behind it may be gone.
    CBuffer* const previous = d.ltmSelBuf;
    CBuffer* choice = rawPath3 ? nullptr : ChooseLtmCurve(ch, *m, flowType, useNext, entryCurve);
    // The channel's curve buffers own the choice; the flow takes its own reference.
    d.ltmSelBuf = choice;
    // Cleared before the exits below, so a frame that ends without a local curve leaves no old
    // address for the short path to switch on later.
    fc.ltcTable = 0;
    fc.dmaEn[kDmaLtc] = 0;
    fc.ltcStride = 0;
    fc.ltcSize = 0;
    sLTMMetaDataBuffer* r = MutableCurveRecordOf(choice);

    if (!r) {
        // No curve of the engine's: the host's own table for a frame it sends back, else none.
        if (!HostLtcSetup(ch, f, *m)) {
            LtcOff(ch);
            clr->LTMwMixLUTEnable(false);
        }
        // The parameter of the curves the frame brought, if any.
        fc.ltcParam = m->ltcParamIn;
        LtmTail(ch, *m, useEntry && entryCurve, keepPass, countdownUsed);
        return;
    }
    // A held frame has its choice recorded, but the local curve goes off and the smoothing state
    // is not taken from the record.
    if (hold) {
        LtcOff(ch);
        LtmTail(ch, *m, useEntry && entryCurve, keepPass, countdownUsed);
        return;
    }

    // From here on later frames may take the short path until one of the reasons for a full setup
    // comes up.
    d.ltmCurveApplied = 1;
    // The bit follows the record just chosen, so it is tested again below; outScaleInCurve still
    // describes the curve before.
    if (r->outScaleInCurve)
        d.config |= kConfigOutScaleInCurve;
    else
        d.config &= ~kConfigOutScaleInCurve;
    // Under the square-root curve the record's exposure and ratio are not used: both exposures
    // given to LtmYScale are then the frame's own.
    uint64_t expoR = expo;
    float ratioR = ratio;
    float curveOutScale = d.ltmOutScale;
    if (!d.sqrtCurveLtm) {
        expoR = r->exposureStamp;
        ratioR = r->ltmRatio;
        curveOutScale = r->outScale;
        // A multi-pass frame leaves the smoothing state alone, so single-pass frames go on from
        // their own last curve.
        if (!multiPass) {
            d.lastLtmRatio = ratioR;
            d.lastLtmSeq = r->frameNumber;
            d.ltmOutScale = curveOutScale;
            d.lastLtmGain = r->statGain;
            d.refExposure = expoR;
        }
    }
    const sLtmGainShare share =
        LtmGainFollow(gainL, d.sqrtCurveLtm ? d.lastLtmGain : r->statGain, dg, slaveUnity);
    m->ltm.ltmGain = share.ltmGain;
    m->ltm.ltmHistScale = share.histScale;
    bool limited = false;
    yScale = LtmYScale(expoR, expo, &limited);

    // A new curve made for more light than the frame has is redrawn for this frame's exposure,
    // where the platform asks for it.
    const bool rescale = choice != previous && yScale < 1.0f &&
                         (ch == kDarkChannel || PlatformId() == kNextCurvePlatform) &&
                         m->ae.luxEstimate < kLtmLuxBright && !multiPass && !d.ltmHoldFlag;
    // The correction goes into the curves, so yScale returns to 1 and is not applied twice. The
    // record is stamped with this frame's exposure, and its ratio is scaled along: 2.0 with a
    // yScale of 0.5 becomes 1.0. The cache write-back has to follow all the changes to the record.
    if (rescale) {
        RescaleLtmCurves(*r, yScale);
        r->exposureStamp = expo;
        r->ltmRatio *= yScale;
        d.lastLtmRatio = ratioR * yScale;
        d.refExposure = expo;
        WriteBackDataCacheRange(r, sizeof(*r));
        yScale = 1.0f;
    } else if (limited) {
        WarnYScale(yScale, __func__);
    }
    LtmLumaAndHistograms(ch, yScale, share.histScale, ratio, stats, m);
    float s = 1.0f;
    if (!multiPass && !(d.config & kConfigOutScaleInCurve)) {
        if (d.ltmCountdown != 0)
            countdownUsed = true;
        else
            s = curveOutScale * yScale;
        // Kept for the next frame, where LtmUseNext weighs the two candidate curves against it;
        // during the countdown it is 1.
        d.lastOutScale = s;
    } else {
        s = ratioR != 0 ? ratio / ratioR : 1.0f;
    }
    ApplyOutputScale(ch, LimitedOutScale(s, __func__));
    fc.ltcParam = r->curveScale;
    d.ltcSeq = r->frameNumber;

    // An invalid record still gives its gain and output scale, set above, but not its curves. The
    // table address is still 0 here, so the short path keeps the local curve off too.
    if (!r->valid || m->history.ltcOff) {
        LtcOff(ch);
        clr->LTMwMixLUTEnable(false);
        LtmTail(ch, *m, useEntry && entryCurve, keepPass, countdownUsed);
        return;
    }
    uint16_t compGain[kLtmCompGainPoints];
    std::memcpy(compGain, r->compGain, sizeof(compGain));
    clr->CompGainMemAccess(compGain, 0, kLtmCompGainPoints, true);
    fc.ltcTable = r->cellsAddress;
    if (!d.sqrtCurveLtm) {
        // Set only on this path; LtmTail reads it on each frame, so frames that keep their curve
        // keep the mode as well.
        fc.gtcMode3 = r->mode == 3;
        clr->LTMGTCEnable(true);
        uint16_t gtc[kGammaEntries];
        std::memcpy(gtc,
                    d.paramManual.controlMode[kManualLtmGtc] == kManual ? d.paramManual.ltmGtc
                                                                        : r->globalCurve,
                    sizeof(gtc));
        if (fc.pHWRegConfig)
            fc.pHWRegConfig->AccessTable(kLtmGtcTable, gtc, kGammaEntries, 0, 0, true);
    } else {
        clr->LTMGTCEnable(false);
        // Makes the next frame choose again. Otherwise its short path would find the table address
        // set above and switch on the local curve that is kept off here.
        keepPass = true;
    }
    // Rows of blocks as the record lays them out, bounded by the record's table.
    const uint32_t rowStride = std::min<uint32_t>(r->rowStride & ~1u, 0xFFFF);
    // An odd stride has been rounded down, 1041 to 1040, as the entries are two bytes wide. The
    // rows are cut to what the record's table can hold, and a stride of 0 is divided as 1, giving
    // a size of 0 below.
    const uint32_t rows = std::min<uint32_t>(r->rows, sizeof(r->cells) / std::max(rowStride, 1u));
    fc.ltcStride = static_cast<uint16_t>(rowStride);
    fc.hostLtcStride = rowStride;
    fc.ltcSize = static_cast<int32_t>(rowStride * rows);
    // A cell has 92 entries when it carries its own colour matrix and 65 otherwise, which are the
    // sizes RescaleLtmCurves uses.
    const int16_t points = r->spatialCcm ? 92 : 65;
    if (r->spatialCcm)
        clr->LTMCCMEnable(true);
    fc.ltcCcmOn = d.ltcCcm = r->spatialCcm ? 1 : 0;
    fc.ltcBlockPoints = static_cast<int16_t>(r->columns * points);
    fc.ltcRows = static_cast<uint16_t>(rows);
    if (fc.ltcTable && !d.sqrtCurveLtm) {
        clr->LTCEnable(true);
        fc.ltcActive = 1;
        fc.dmaEn[kDmaLtc] = 1;
    } else {
        LtcOff(ch);
    }
    const int32_t phaseX = d.ltmGridApplied.phaseX, phaseY = d.ltmGridApplied.phaseY;
    // Whole blocks times entries per cell: a phase of 131072 is block 2, which starts at entry 130
    // with 65 points. Negative phases start at 0.
    fc.ltcStartX = static_cast<int16_t>(phaseX >= 0 ? (phaseX >> 16) * points : 0);
    fc.ltcStartY = static_cast<uint16_t>(phaseY >= 0 ? phaseY >> 16 : 0);
    LtmTail(ch, *m, useEntry && entryCurve, keepPass, countdownUsed);
}

// Redraws each cell's curve in place for another exposure. It relies on the caller to restamp the
// record and write the cache back.
void CAlgoControlFennel::RescaleLtmCurves(sLTMMetaDataBuffer& r, float yScale) {
    const size_t cellBytes = (r.spatialCcm ? 92 : 65) * sizeof(uint16_t);
    // The layout is checked before any cell is touched: a row has to hold all its columns, and all
    // rows have to fit the table. If not, the curves stay as they are.
    const uint32_t stride = r.rowStride & ~1u;
    if (stride < kLtmColumns * cellBytes || uint64_t{stride} * kLtmRows > sizeof(r.cells))
        return;
    for (size_t row = 0; row < kLtmRows; row++)
        for (size_t col = 0; col < kLtmColumns; col++) {
            // The cells are raw bytes, so each curve is copied to an aligned array and back.
            // Entries of a cell past kLtmLocalPoints are not changed.
            uint16_t curve[kLtmLocalPoints];
            uint8_t* at = r.cells + row * stride + col * cellBytes;
            std::memcpy(curve, at, sizeof(curve));
            LtmRescaleCurve(curve, kLtmLocalPoints, yScale);
            std::memcpy(at, curve, sizeof(curve));
        }
}

// The common end of each path through LTMSetup. It sets what depends on the final gains and curve
// mode, and leaves the flags that decide whether the next frame must choose its curve anew.
void CAlgoControlFennel::LtmTail(uint64_t ch, sMetaData& m, bool entryCurveUsed, bool keepPass,
                                 bool countdownUsed) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPCLRProcDrvFennel* clr = fc.hClrProcDrv;
    if (fc.hNoiProcDrv) {
        const int zero[3] = {0, 0, 0};
        const int unity[3] = {4096, 4096, 4096};
        // The same conversion whose matrix CCMSetup loads. Its output offset is 4096 in global
        // curve mode 3 and otherwise 0, written each time so that the mode leaves nothing behind.
        fc.hNoiProcDrv->CSCOffsetSet(static_cast<eCNoiClrProcComponent>(7), zero,
                                     fc.gtcMode3 ? unity : zero);
    }
    // Mode 3 needs the colour table even when the static one is off. The raw path test comes after
    // this and overrides both.
    clr->CLUTBypass(fc.gtcMode3 ? false : d.staticCLUTEn == 0);
    if (static_cast<uint32_t>(m.strobeMode) != 0)
        clr->CLUTBypass(true);
    m.ltm.staticCLUTEn = d.staticCLUTEn;
    // Takes the gain of the last ApplyOutputScale call, so this must not move ahead of the second
    // one in LTMSetup.
    const uint32_t gains[3] = {fc.goc2Gain, fc.goc2Gain, fc.goc2Gain};
    clr->GOC2GainsSet(gains);
    // A curve that came with one frame must not stay for the next; the flag forces a full choice
    // there.
    d.entryLtmUsed = entryCurveUsed ? 1 : 0;
    d.keepPassLtm = keepPass ? 1 : 0;
    // Counts only frames whose scale was really held at 1 by the countdown; the test against 0
    // keeps it from wrapping.
    if (countdownUsed && !d.inMultiPass && d.ltmCountdown > 0)
        d.ltmCountdown--;
}
