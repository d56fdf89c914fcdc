// The output stages of the colour block for a frame: the first output gain, the tone curve of
// the gamma stage and the output colour conversion.

#include <cstring>
#include <span>

#include "camera/IspDrivers/Fennel/colour/CISPCLRProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/noise/CISPNOIProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/raw/CISPRawProcDrvFennel.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/algocontrol/Fennel/data/default_tables.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/flow/services/CTuningParamService.h"
#include "camera/records/sMetaData.h"
#include "camera/statistics/CLuxAdaptiveController.h"
#include "kfx/core/CBuffer.h"

using namespace algocontrol;
using namespace algocontrol::fennel;

namespace {

// The manual controls: white balance 0, colour matrix 1, tone curve 2, flash white balance 5.
constexpr size_t kManualToneCurve = 2;
constexpr uint32_t kManual = 2;

sMetaData* MetaIn(CBuffer* b) {
    if (!b || b->PlaneCount() == 0 || b->PlaneSize(0) < sizeof(sMetaData))
        return nullptr;
    return static_cast<sMetaData*>(b->PlaneAddress(0));
}

// A curve held in a buffer: its first 257 entries, when it has them.
const uint16_t* CurveIn(CBuffer* b) {
    if (!b || b->PlaneCount() == 0 || b->PlaneSize(0) < kGammaEntries * sizeof(uint16_t))
        return nullptr;
    return static_cast<const uint16_t*>(b->PlaneAddress(0));
}

}  // namespace

void CAlgoControlFennel::GOCSetup(uint64_t ch, const sFrame& f) {
    sFennelChannel& fc = chRegConfig[ch];
    CISPCLRProcDrvFennel* clr = fc.hClrProcDrv;
    const sMetaData* m = MetaIn(f.meta);
    if (!clr || !m)
        return;
    uint64_t gain = uint64_t{fc.ltmGain88} * 16;
    // With highlight recovery and no tone mapping the digital gain after white balance is
    // applied here.
    if (m->hrOn && clr->IsLTMBypass()) {
        gain = gain * m->wbDigitalGain >> 13;
        fc.outScalerQ12 = static_cast<uint16_t>(uint64_t{m->wbDigitalGain} * fc.outScalerQ12 >> 13);
    }
    const uint32_t g = static_cast<uint32_t>(gain < 65535 ? gain : 65535);
    const uint32_t gains[3] = {g, g, g};
    clr->GOC1GainsSet(gains);
}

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
    if (fc.toneCurveLoaded && !sifr && !replay && !d.toneCurveUpdate && !fc.toneCurveSpecial &&
        !d.inCameraGroup && !d.inputFromMemory && !manual)
        return;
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
            std::memcpy(fc.toneCurveNow, color->toneCurve, sizeof(fc.toneCurveNow));
            clr->GammaMemAccess(fc.toneCurveNow, 0, 0, kGammaEntries, true);
        }
        fc.toneCurveLoaded = 1;
        d.toneCurveUpdate = 0;
        fc.toneCurveSpecial = 0;
        return;
    }

    const uint16_t* curve = nullptr;
    const bool regenerated = f.extra && f.extra->flowType == eImageCaptureType::Regenerated;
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
        if (manual)
            curve = d.paramManual.gtc;
        // The tone-mapping record's own RGB curve comes with the tone-mapping engine; until
        // then the curve of the tone engine's buffer, else the channel's default.
        if (!curve)
            curve = CurveIn(d.toneCurveBuf);
        if (!curve)
            curve = d.defaultToneCurve;
        if (d.inCameraGroup) {
            if (m->isMaster)
                std::memcpy(groupToneCurve, curve, sizeof(groupToneCurve));
            else
                curve = manual ? d.paramManual.gtc : groupToneCurve;
        }
        special = sifr || (replay && d.sqrtToneCurveNow) || d.flashAwbReuse;
        if (special)
            d.sqrtToneCurveNow = d.sqrtToneCurveNow ? 1 : d.flashAwbReuse;
    }
    // The gamma stage and the host metadata read the curve from the channel's own copy, which
    // outlives the buffer it may have come from.
    std::memcpy(fc.toneCurveNow, curve, sizeof(fc.toneCurveNow));
    if (!bypassed) {
        if (clr) {
            static uint16_t sqrtCurve[kGammaEntries];
            if (d.sqrtToneCurveNow)
                std::memcpy(sqrtCurve, kSqrtToneCurve.data(), sizeof(sqrtCurve));
            clr->GammaMemAccess(d.sqrtToneCurveNow ? sqrtCurve : fc.toneCurveNow, 0, 0,
                                kGammaEntries, true);
        }
        d.toneCurvePtr = fc.toneCurveNow;
    }
    fc.toneCurveLoaded = 1;
    d.toneCurveUpdate = 0;
    fc.toneCurveSpecial = special;
}

void CAlgoControlFennel::ColorRangeSetup(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    const sMetaData* m = MetaIn(f.meta);
    if (!d.colorRangeUpdate || !m)
        return;
    const eImageCaptureType flow = f.extra ? f.extra->flowType : eImageCaptureType::Preview;
    // The host gives the matrix of each flow; the offsets and clips are those of the standard
    // range the matrix replaces.
    sCLRProcColorRangeSetting s{};
    MapColorRange(0, &s);
    if (flow != eImageCaptureType::Regenerated) {
        const size_t which = flow == eImageCaptureType::Still ? kFlowStill : kFlowPreview;
        std::memcpy(s.coeff, d.csc[which].coeff, sizeof(s.coeff));
    }
    std::memcpy(fc.colorRangeCoeffNow, s.coeff, sizeof(fc.colorRangeCoeffNow));
    std::memcpy(fc.colorRangeOutOffsetNow, s.outOffset, sizeof(fc.colorRangeOutOffsetNow));
    // A raw path keeps only the luma row.
    if (static_cast<uint32_t>(m->strobeMode) != 0)
        std::memset(s.coeff + 3, 0, 6 * sizeof(s.coeff[0]));
    if (fc.hClrProcDrv) {
        fc.hClrProcDrv->CSCCoefficientsSet(s.coeff);
        fc.hClrProcDrv->CSCOffsetSet(s.inOffset, s.outOffset);
        fc.hClrProcDrv->CSCClipSet(s.clipMin, s.clipMax);
    }
    if (fc.hRawProcDrv)
        fc.hRawProcDrv->PostLTMCSC1CoefficientsSet(s.coeff);
}

namespace {

constexpr uint32_t kBypassTF = 1u << 1;
constexpr uint32_t kYshSlot = 12;

// The frame's total gain: the product of its three exposure gains, each 256 = 1.
uint32_t TotalGain(const sMetaData& m) {
    const auto& ae = m.ae;
    return static_cast<uint32_t>(
        (uint64_t{ae.analogGain} * ae.sensorDigitalGain >> 8) * ae.digitalGain >> 8);
}

bool Bracketing(const sAlgoControlChDescr& d, const sMetaData& m) {
    return d.bracketTuningOn && m.captureMode >= 15 && m.captureMode <= 17;
}

}  // namespace

void CAlgoControlFennel::LCESetup(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPCLRProcDrvFennel* clr = fc.hClrProcDrv;
    const sMetaData* m = MetaIn(f.meta);
    if (!clr || !m)
        return;
    if (!(fc.lceEn && d.halfResOut)) {
        clr->LCEBypass(true);
        return;
    }
    clr->LCEBypass(false);
    const bool tfOn = !(d.config & kBypassTF) && !d.inMultiPass;
    // The exposure reference ratio and the tuning's strength come with the exposure reference
    // and the sensor tuning; until then the ratio is 1 and the strength the channel's.
    clr->LCEProcess(fc.lceStrength, m->ae.analogGain, m->ae.sensorDigitalGain,
                    static_cast<uint16_t>(m->ae.digitalGain), 1.0f, 1.0f, d.sqrtToneCurveNow, tfOn,
                    Bracketing(d, *m));
}

void CAlgoControlFennel::YSHSetup(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPCLRProcDrvFennel* clr = fc.hClrProcDrv;
    sMetaData* m = MetaIn(f.meta);
    if (!clr || !m)
        return;
    const bool nt = !(d.config & kBypassTF) && !d.inMultiPass;
    uint8_t knob = d.shKnob[d.inMultiPass ? 1 : 0];
    const bool on = static_cast<uint32_t>(m->strobeMode) == 0 && knob != 0 &&
                    !(d.inMultiStep && d.msMode == 4 && d.stepId == 0);
    clr->YSHBypass(!on);
    if (!on)
        return;
    bool recompute = d.prevInMultiPass || m->frameNumber == 0 || d.inMultiPass || d.inputFromMemory;
    if (!recompute && CPipelineDecimationService::instance) {
        float rate = 0.0f;
        int unused = 0;
        recompute = CPipelineDecimationService::instance->IsSlotReadyToRun(
                        kYshSlot, ch, m->frameNumber, &rate, unused, 1.0f) == 1;
    }
    if (!recompute)
        return;
    if (CTuningParamService::instance) {
        if (const CSensorTuningParam* tuning =
                CTuningParamService::instance->TuningParamsByID(m->tuningId)) {
            sIspNrSharpeningTuning t{};
            tuning->IspNrSharpeningGet(&t, d.inMultiPass, d.config & kBypassTF, m->binH, m->binW,
                                       1.0f);
            if (t.pairs[sIspNrSharpeningTuning::kSharpening].valid)
                knob = t.pairs[sIspNrSharpeningTuning::kSharpening].value;
        }
    }
    if (f.extra && f.extra->flowType == eImageCaptureType::Regenerated)
        knob = m->history.stillShKnob;
    else
        GenerateLuxAdaptiveParams(&d, m);
    if (d.pLuxCtrl)
        d.pLuxCtrl->opModes[kLASharpness].appliedLevel = knob;
    // The gain that maps the range above the first channel's black onto the black-level white.
    const float above = 65535.0f - d.blcOffset0[0] - static_cast<float>(m->blackLevelSet[0][0]) -
                        fc.blcOffsetAdjust;
    const float blcWhite = above > 0 ? 57087.0f / above : 0.0f;
    const uint32_t total = TotalGain(*m);
    clr->YSHProcess(m, knob, total, m->ae.digitalGain, m->blcNormGain, 0, 0, d.halfResPass,
                    MbnrOn(d), 256, m->hrOn, blcWhite, 1.0f, d.sqrtToneCurveNow, nt,
                    Bracketing(d, *m));
}

void CAlgoControlFennel::SBMSetup(uint64_t ch, const sFrame&) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPCLRProcDrvFennel* clr = fc.hClrProcDrv;
    if (!clr)
        return;
    const bool vhdrSecond = d.inMultiStep && d.msMode == 4 && d.stepId == 1;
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
        // The high-pass grid is computed into a buffer of the channel's output pool, which this
        // system does not give the filter: without one the grid is off for the frame.
        fc.hppOut = 0;
        clr->HPPBypass(true);
    }
    if (vhdrSecond)
        clr->BEConfig(false, true);
    else
        clr->BEConfig(d.halfResOut, !d.halfResOut);
    fc.sbmUpdate = 0;
}

void CAlgoControlFennel::CCMSetup(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    const sMetaData* m = MetaIn(f.meta);
    if (!fc.hNoiProcDrv || !m)
        return;
    // The manual control of the colour matrix is control 1.
    const uint32_t mode = d.paramManual.controlMode[1];
    if (mode == kManual)
        std::memcpy(fc.tuningCcm, d.paramManual.ccm, sizeof(fc.tuningCcm));
    else if (mode == 0)
        std::memcpy(fc.tuningCcm, m->awb.ccm, sizeof(fc.tuningCcm));
    int16_t matrix[9];
    for (size_t i = 0; i < 9; i++)
        matrix[i] = static_cast<int16_t>(d.staticCLUTEn ? fc.tuningCcm[i] >> 1 : fc.tuningCcm[i]);
    // The colour matrix is the noise block's seventh colour conversion.
    fc.hNoiProcDrv->CSCCoefficientsSet(static_cast<eCNoiClrProcComponent>(7), matrix);
}

// ---- Local tone mapping ----

namespace {

constexpr size_t kDmaThumbStats = 9;
constexpr size_t kDmaLocalHist = 10;
constexpr size_t kDmaLtc = 11;
constexpr uint16_t kThumbnails = 6;
// The decimation slot of the tone mapping's statistics.
constexpr uint32_t kLtmStatsSlot = 8;

}  // namespace

void CAlgoControlFennel::ApplyOutputScale(uint64_t ch, float scale) {
    sFennelChannel& fc = chRegConfig[ch];
    const sLtmOutScale o = LtmOutputScale(scale);
    fc.outScalerQ12 = o.outScalerQ12;
    fc.ltmGain88 = o.ltmGain88;
    fc.goc2Gain = o.goc2Gain;
    if (CISPCLRProcDrvFennel* clr = fc.hClrProcDrv) {
        clr->GOC2Bypass(o.goc2Bypass);
        clr->LTMHorzFiltEnable(o.linFiltEnable);
        if (o.linFiltEnable) {
            const int16_t coeff[3] = {static_cast<int16_t>(o.linFiltCoeff), 0, 0};
            clr->LTMLinFiltCoeffSet(coeff);
        }
    }
}

sLtmStatsDecision CAlgoControlFennel::LTMStatsSetup(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPCLRProcDrvFennel* clr = fc.hClrProcDrv;
    sMetaData* m = MetaIn(f.meta);
    const uint32_t flowType = f.extra ? static_cast<uint32_t>(f.extra->flowType) : 0;
    sLtmStatsFrame s{};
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
    s.groupSlave = d.inCameraGroup && flowType != 2 && !m->isMaster;
    s.refreshDue = d.refreshDue[0] != 0;
    s.reduceLevelNow = d.reduceLevelNow;
    s.toneChanged = d.toneChangeFlag != 0;
    s.frameNumber = m->frameNumber;
    s.toneChangeFrame = d.toneChangeFrame;
    s.multiFrameSeq = d.multiPassSeq != 0;
    s.lastStep = d.msMode < std::size(msStepCount) && d.stepId + 1 == msStepCount[d.msMode];
    s.mpMode = d.mpMode;
    s.passId = d.passId;
    s.exposureUpdates = m->ae.updateNumber;
    s.exposureStable = m->ae.isStable != 0;
    s.inMultiPass = d.inMultiPass != 0;
    // No local curve reaches this set-up yet (the curve choice is not made here), so a stream's
    // frames before exposure's first result gather none.
    s.curveApplied = false;
    s.rawPathMode = static_cast<uint32_t>(m->strobeMode);
    const sLtmStatsDecision decision = LtmStatsDecision(s);
    m->ltm.ltmStatsPass = 0;
    if (!decision.stats) {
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
    m->ltm.ltmStatsPass = d.inMultiPass;
    return decision;
}

void CAlgoControlFennel::LTMSetup(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPCLRProcDrvFennel* clr = fc.hClrProcDrv;
    if (!clr || !MetaIn(f.meta))
        return;
    fc.ltcActive = 0;
    clr->LTMwMixLUTEnable(true);
    LTMStatsSetup(ch, f);
    // The tone-mapping engine's curves do not reach this set-up: the local tone mapping runs
    // without a local curve and the output scale stays 1.
    clr->LTCEnable(false);
    fc.dmaEn[kDmaLtc] = 0;
    clr->LTMCCMEnable(false);
    clr->LTMGlobalCCMEnable(false);
    clr->LTMwMixLUTEnable(false);
    ApplyOutputScale(ch, 1.0f);
    if (fc.hNoiProcDrv) {
        const int zero[3] = {0, 0, 0};
        fc.hNoiProcDrv->CSCOffsetSet(static_cast<eCNoiClrProcComponent>(7), zero, zero);
    }
    clr->CLUTBypass(d.staticCLUTEn == 0);
    const uint32_t gains[3] = {fc.goc2Gain, fc.goc2Gain, fc.goc2Gain};
    clr->GOC2GainsSet(gains);
}
