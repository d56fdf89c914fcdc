// The raw set-ups of a frame: black level and the white-balance gains, programmed through the
// raw-processing driver's sub-drivers into the channel's image.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>
#include <utility>

#include "camera/IspDrivers/CISPRawProcDrv.h"
#include "camera/IspDrivers/Fennel/CISPSubBlockDrvFennel.h"
#include "camera/IspDrivers/Fennel/backend/CISPBESProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/colour/CISPCLRProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/fusion/CISPFuseProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/multiscale/CISPMSProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/noise/CISPNOIProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/raw/CISPRawProcDrvFennel.h"
#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/algocontrol/Fennel/data/default_tables.h"
#include "camera/algocontrol/Fennel/setup_math.h"
#include "camera/algocontrol/Fennel/static_dpc_list.h"
#include "camera/backend/VideoFlow/CFlowBase.h"
#include "camera/backend/VideoFlow/FennelDmaSteps.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/common/util/gravity_source.h"
#include "camera/common/util/isp_clock.h"
#include "camera/common/util/lens_positions.h"
#include "camera/common/util/sensor_noise_coefficients.h"
#include "camera/flow/services/CTuningParamService.h"
#include "camera/focus/pdaf/engine/sensor_descr.h"
#include "camera/records/sMetaData.h"
#include "camera/statistics/CDPCTovra.h"
#include "camera/statistics/CLuxAdaptiveController.h"
#include "camera/statistics/DpcSettings.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"

using namespace algocontrol;
using namespace algocontrol::fennel;

namespace {

// The level layout as the flow's record holds it: the line counts of the RSM plane, levels 1 to 4
// and level 0 (the cache lines), their line bytes, the levels' heights and level 0's.
fennel_dma::sMsMbnrConfigInfo MsMbnrFlowConfig(const sMsMbnrMCacheConfigInfo& c) {
    // The record starts zeroed and is filled by plane index. Slot 0 takes the plane described by
    // `lines2` and `stride0`, slots 1 to 4 take the four level entries, and slot 5 takes the top
    // level. `cmpnLines` and `lineBytes` must use the same index for the same plane, because the
    // flow reads them as pairs.
    fennel_dma::sMsMbnrConfigInfo f{};
    std::copy(std::begin(c.levelEn), std::end(c.levelEn), f.levelEn);
    f.cmpnLines[0] = c.lines2;
    f.lineBytes[0] = c.stride0;
    for (size_t i = 0; i < 4; i++) {
        f.cmpnLines[1 + i] = c.levelLines[i];
        f.lineBytes[1 + i] = c.levelStride[i];
    }
    // The top level goes into the last slot although it is the largest picture. Its half height
    // travels apart from the other heights, in `msLevel0Lines`, because `height` covers just the
    // levels below it.
    f.cmpnLines[5] = c.topLines;
    f.lineBytes[5] = c.topStride;
    std::copy(std::begin(c.height), std::end(c.height), f.lines);
    f.msLevel0Lines = c.topHalfHeight;
    return f;
}

}  // namespace

namespace {

// The white clip is the 16-bit range less the black pedestal: 65535 - 8448 = 57087. BLCSetup uses
// the same number as 0xDEFF when it stretches the signal, so the two stages agree on where white
// lies.
constexpr uint16_t kWbgWhiteClip = 57087;
constexpr uint32_t kWbgLowClip = 0x1DF00;  // -8448 in 17 bits
constexpr uint16_t kWbgUnitGain = 4096;
constexpr size_t kManualWb = 0;
constexpr size_t kManualWbFlash = 5;

// Returns null for a missing buffer, one without planes, or one whose first plane is too small for
// the record. The set-ups below test the result before they read a field, which is what lets them
// run for a frame that brought no metadata.
sMetaData* MetaIn(CBuffer* b) {
    if (!b || b->PlaneCount() == 0 || b->PlaneSize(0) < sizeof(sMetaData))
        return nullptr;
    return static_cast<sMetaData*>(b->PlaneAddress(0));
}

// The host's metadata block that a frame brings, or none.
std::span<const uint8_t> HostBlockOf(const CBuffer* host) {
    // An absent host buffer becomes an empty span, so a section lookup can be written in one form
    // for both cases. The callers test the section pointer they get back.
    if (!host || host->PlaneCount() == 0)
        return {};
    return {static_cast<const uint8_t*>(host->PlaneAddress(0)), host->PlaneSize(0)};
}

// The host's raw-processing section of a frame, or null.
const sCIspMetaDataSharedRawProc* RawSectionOf(const CBuffer* host) {
    return HostSectionGet<sCIspMetaDataSharedRawProc>(HostBlockOf(host));
}

// The sensor tuning of a frame, or null without the tuning service or a tuning for the sensor.
const CSensorTuningParam* TuningOf(const sMetaData& m) {
    // The result is null both without the service and when the service has no tuning for the id,
    // so callers need one test. Most set-ups then keep their defaults or the values already in the
    // channel's state.
    return CTuningParamService::instance
               ? CTuningParamService::instance->TuningParamsByID(m.tuningId)
               : nullptr;
}

// Whether a decimated block runs for the frame; without the decimation service it runs only
// when the frame forces it.
bool SlotRuns(uint32_t slot, size_t ch, const sMetaData& m, bool forced, float step = 1.0f) {
    // A forced frame returns before the service is asked, so its slot is not queried for that
    // frame. Callers pass `forced` for frames whose settings cannot wait, such as the first one.
    if (forced)
        return true;
    CPipelineDecimationService* service = CPipelineDecimationService::instance;
    if (!service)
        return false;
    // One decimation step a frame; the service reports the rate it decided on.
    float rate = 0.0f;
    int unused = 0;
    // Only an answer of exactly 1 counts as ready. `rate` and `unused` are outputs the call
    // demands; nothing here reads them afterwards.
    return service->IsSlotReadyToRun(slot, ch, m.frameNumber, &rate, unused, step) == 1;
}

// The unit channels of the gain/offset/clip stages in the order they are programmed.
constexpr eColorChannel kWbgOrder[4] = {
    static_cast<eColorChannel>(1), static_cast<eColorChannel>(2), static_cast<eColorChannel>(0),
    static_cast<eColorChannel>(3)};

}  // namespace

// Programs black level in three stages. A gain is worked out and set for each colour channel, then
// one black offset and a pedestal for each channel, then the linearisation table of the raw
// scalers. Values come from the frame's history for a regenerated frame and from the channel's
// state otherwise. Scaler 1 receives the same values as scaler 0 while both share the input.
void CAlgoControlFennel::BLCSetup(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    const sMetaData* m = MetaIn(f.meta);
    // Without a block update the registers keep what an earlier frame programmed. Scaler 0's
    // black-level driver is required; scaler 1's is optional and is tested at each use.
    if (!d.blockUpdateEn || !m || !fc.hRawBLCDrv[0])
        return;
    // A frame read back from memory brings its own adjustment; any other takes the tuning's.
    const sCIspMetaDataSharedRawProc* r = RawSectionOf(f.hostMeta);
    // Zero stays in force when a frame from memory has no raw section, or when another frame has
    // no tuning. The value is then kept in the channel's state, where it can be read after the
    // set-up.
    int16_t adjust = 0;
    if (m->captureType == 5) {
        if (r)
            adjust = static_cast<int16_t>(r->blcOffsetAdjust);
    } else if (const CSensorTuningParam* tuning = TuningOf(*m)) {
        adjust = tuning->BLCOffsetAdjustmentGet(m);
    }
    d.blcOffsetAdjust = adjust;
    // This switch is read from the host's section for any capture type, not just for frames read
    // back from memory. It replaces the tuned offsets with the sensor's own black level further
    // down.
    const bool useSensorBlack = r && r->sensorBlackLevelOnly != 0;

    // A regenerated frame must be processed with the offsets and the enable it was taken with, so
    // all three come from its history. Mixing them with the channel's present values would shift
    // the black of the picture.
    const bool regenerated = f.extra && f.extra->flowType == eImageCaptureType::Regenerated;
    const uint16_t* offsets = regenerated ? m->history.stillBlcOffset0 : d.blcOffset0;
    uint16_t pedestal[4];
    std::memcpy(pedestal, regenerated ? m->history.stillBlcOffset1 : d.blcOffset1,
                sizeof(pedestal));
    const bool enable = regenerated ? m->history.stillBLCEn != 0 : fc.BLCEn != 0;
    // Selects one of four black-level sets: bit 1 for an active bracket, bit 0 for a `Sifr` frame.
    // A `Sifr` frame inside a bracket gives 2 * 1 + 1 = 3, an ordinary frame gives 0.
    const size_t set = 2 * (m->ae.bracketingActive != 0) +
                       (m->processing.captureFrameType == eCaptureFrameType::Sifr ? 1 : 0);
    const int32_t* black = m->blackLevelSet[set];

    const size_t scalers = d.dualRsclActive ? 2 : 1;
    for (uint32_t c = 0; c < 4; c++) {
        sBlcGain g = BlcChannelGain(black[c], offsets[c], adjust, m->hdrConfig, m->slinGain);
        if (useSensorBlack) {
            // Stretches the range above the sensor's black to 57087 steps, with 4096 as unity. A
            // black level of 8448 leaves 57087, so the gain is 57087 * 4096 / 57087 = 4096. A
            // black level of 0 leaves 65535 and gives 3567. Nothing above black gives gain 0, and
            // results beyond 16 bits are held at 65535.
            const uint32_t rest = 65535u - m->sensorBlackLevel;
            g.gain =
                static_cast<uint16_t>(rest ? std::min<uint32_t>(0xDEFFu * 4096 / rest, 65535) : 0);
            // With the sensor's black alone in use the pedestal of this channel is dropped. The
            // loop that programs the offsets reads the array later, so it has to be cleared here
            // first.
            pedestal[c] = 0;
        }
        for (size_t s = 0; s < scalers; s++)
            if (fc.hRawBLCDrv[s])
                fc.hRawBLCDrv[s]->GainSet(static_cast<eColorChannel>(c), g.gain);
    }
    // One offset serves all four channels and is taken from channel 3. HDR frames and frames using
    // the sensor's own black replace the sum by `sensorBlackLevel`, because the tuned offsets do
    // not apply to them.
    int32_t o = black[3] + offsets[3] + adjust;
    if (m->hdrConfig || useSensorBlack)
        o = m->sensorBlackLevel;
    // In this mode scaler 1 is not given this frame's black level: its stage is turned off and its
    // linearisation bypassed before the shared loops below decide about the scalers in use.
    if (static_cast<uint32_t>(m->strobeMode) == 1) {
        if (fc.hRawBLCDrv[1])
            fc.hRawBLCDrv[1]->Enable(false);
        if (fc.hRawScaleDrv[1])
            fc.hRawScaleDrv[1]->SLINBypass(true);
    }
    // Scaler 1 follows only while both scalers share the input, so that a stage the raw scale
    // mode switched off above stays off.
    for (size_t s = 0; s < scalers; s++)
        if (fc.hRawBLCDrv[s])
            fc.hRawBLCDrv[s]->Enable(enable);
    // The black offset is programmed even when the extra gain overflowed the stage: the gain
    // is held at its top and the picture keeps its black.
    for (size_t s = 0; s < scalers; s++)
        for (uint32_t c = 0; fc.hRawBLCDrv[s] && c < 4; c++)
            fc.hRawBLCDrv[s]->OffsetsSet(static_cast<eColorChannel>(c), BlcOffsetWord(o),
                                         BlcOffsetWord(pedestal[c]));

    // A nonzero pack type selects the linearisation table; raw data with pack type 0 goes through
    // unchanged. The table is the same constant on each call, so refilling the static copy does
    // not alter what another channel loads.
    const bool packed = static_cast<uint32_t>(m->rawFormat.packType) != 0;
    static uint32_t slin[kCurveEntries];
    if (packed)
        std::memcpy(slin, kSlinNearIdentity.data(), sizeof(slin));
    for (size_t s = 0; s < scalers; s++) {
        CISPRawScaleDrv* scaler = fc.hRawScaleDrv[s];
        if (!scaler)
            continue;
        if (!packed) {
            scaler->SLINBypass(true);
            continue;
        }
        // The table and then the bypass: the stage is released only after its 'memory' holds the
        // new curve. The input offsets are set to zero for the four channels, so the curve is
        // entered at its start.
        scaler->SLinMemAccess(static_cast<eColorChannel>(4), slin, 0, kCurveEntries, true);
        scaler->SLINBypass(false);
        for (uint32_t c = 0; c < 4; c++)
            scaler->SLinOffsetInSet(static_cast<eColorChannel>(c), 0);
    }
}

// Programs offset, clips, gain and shift of the white-balance stage. It first settles which gains
// apply (manual, automatic or those last used), keeps them in `d.tuningWb`, and turns them into
// four register gains with one common shift. MBNRSetup reads the programmed gains back from this
// driver later in the frame.
void CAlgoControlFennel::WBGSetup(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPGOCDrv* wbg = fc.hWBGDrv;
    const sMetaData* m = MetaIn(f.meta);
    if (!wbg || !m)
        return;
    // The first pass of a two-output still passes the picture through at unit gain.
    if (m->processing.passInfo.passKind == 1) {
        // The first pass keeps the black pedestal in the picture: the second offset argument puts
        // back 8448, the clip opens to the full 65535 and the gain is 4096, which is unity. The
        // real balance is left to a later pass, so the function ends here and `d.tuningWb` is not
        // touched.
        for (eColorChannel c : kWbgOrder) {
            wbg->OffsetsSet(c, 0, 8448);
            wbg->ClipsSet(c, kWbgLowClip, 65535);
            wbg->GainSet(c, kWbgUnitGain);
        }
        return;
    }
    for (eColorChannel c : kWbgOrder) {
        wbg->OffsetsSet(c, 0, 0);
        wbg->ClipsSet(c, kWbgLowClip, kWbgWhiteClip);
    }
    const sAlgoControlManual& manual = d.paramManual;
    // Two manual slots exist, one for ordinary frames and one for frames that reuse the flash
    // white balance. The same flag picks the slot of the mode and the row of the gains, and both
    // picks must stay in step.
    const uint32_t mode = manual.controlMode[d.flashAwbReuse ? kManualWbFlash : kManualWb];
    // Mode 2 takes the manual gains and mode 0 the frame's. Any other mode leaves `d.tuningWb` as
    // it is, so the stage goes on with the gains last applied.
    if (mode == 2) {
        const uint16_t* g = manual.wbGain[d.flashAwbReuse ? 1 : 0];
        std::memcpy(d.tuningWb, g, sizeof(d.tuningWb));
    } else if (mode == 0) {
        // `wbGainAdj` has the highlight-recovery gain divided out by AdjustAWBForHR. The frames
        // named here take the gains as the white balance made them instead.
        const bool direct = m->vhdrResizeEnable || (d.multiPassSeq && d.mpMode == 2);
        const sBTRGGB16& g = direct ? m->awb.finalGains : m->wbGainAdj;
        // A frame without a white-balance result keeps the gains last applied.
        if (g != sBTRGGB16{}) {
            // The order red, green-red, green-blue, blue must match the order in which WbgProgram
            // takes its four inputs below.
            d.tuningWb[0] = g.r;
            d.tuningWb[1] = g.gr;
            d.tuningWb[2] = g.gb;
            d.tuningWb[3] = g.b;
        }
    }
    // The four gains share one shift, so a gain too large for the register is expressed by
    // lowering the gains and raising the shift together. Both loops therefore belong to one
    // set-up: changing the gains without the shift would change the picture's brightness.
    const sWbgProgram p =
        WbgProgram({d.tuningWb[0], d.tuningWb[1], d.tuningWb[2], d.tuningWb[3]}, m->wbgDigitalGain);
    for (eColorChannel c : kWbgOrder)
        wbg->GainSet(c, p.gain[c]);
    for (eColorChannel c : kWbgOrder)
        wbg->GainShiftSet(c, p.shift);
}

// Lets a caller that holds just the metadata buffer use the record version below; a missing or
// undersized buffer changes nothing.
void CAlgoControlFennel::AdjustAWBForHR(uint64_t ch, CBuffer* meta) {
    if (sMetaData* m = MetaIn(meta))
        AdjustAWBForHR(ch, m);
}

// Derives `wbGainAdj` from the final white-balance gains. WBGSetup, DemosaicSetup, NFSetup and the
// defect-pixel parameters read the result, so it has to be made before those set-ups run on the
// frame. The channel number is not used.
void CAlgoControlFennel::AdjustAWBForHR(uint64_t, sMetaData* m) {
    if (!m)
        return;
    const sBTRGGB16& g = m->awb.finalGains;
    // Without highlight recovery the gains pass through unchanged and the whole digital gain goes
    // to the white-balance stage by way of `wbgDigitalGain`.
    if (!m->hrOn) {
        m->wbGainAdj = g;
        m->wbgDigitalGain = m->wbDigitalGain;
        return;
    }
    // Highlight recovery applies the digital gain itself: the white balance takes the gains
    // without it.
    const uint32_t dg = m->hr.digitalGain;
    // Divides by the digital gain with 4096 as unity. A gain of 8192 with a digital gain of 8192
    // becomes 8192 * 4096 / 8192 = 4096. A digital gain of 4096 or more keeps the result within 16
    // bits. A digital gain of 0 gives zero gains, which WBGSetup treats as no result and answers
    // with the gains last applied.
    auto adjust = [dg](uint16_t v) {
        return static_cast<uint16_t>(dg ? (uint32_t{v} * 4096) / dg : 0);
    };
    m->wbGainAdj = {adjust(g.r), adjust(g.gr), adjust(g.gb), adjust(g.b)};
}

// ---- Raw noise, RVF and HRD ----

namespace {

constexpr uint8_t kRnfApplyDefault = 128;
constexpr uint32_t kRnfSlot = 3;

}  // namespace

// Programs the raw-noise filter in one of two ways. A frame of capture type 5 takes the values in
// its host section and returns. Any other frame recomputes the filter when it must or when its
// decimation slot allows, and sets bypass and apply strength on every frame, since these depend on
// state that changes between recomputations.
void CAlgoControlFennel::RNFSetup(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPRawProcDrvFennel* raw = fc.hRawProcDrv;
    sMetaData* m = MetaIn(f.meta);
    if (!raw || !m)
        return;
    const bool bypassTF = (d.config & kBypassTF) != 0;
    // The filter is told whether the temporal filter follows it. A pass of a multi-pass sequence
    // counts like a bypassed temporal filter, because CTFSetup turns that filter off for stills.
    const bool stillOrNoTF = bypassTF || d.inMultiPass;
    const bool binnedBoth = m->binW && m->binH;
    // Binning in both directions halves the picture, so the radius scale drops by one: 3 becomes
    // 2. The test for a nonzero scale keeps 0 at 0, where the subtraction would wrap to 255 in
    // eight bits. The multi-band set-up, the demosaic and the fusion derive their radius the same
    // way.
    const uint8_t radius = static_cast<uint8_t>(
        binnedBoth && d.rnfRadiusScale ? d.rnfRadiusScale - 1 : d.rnfRadiusScale);
    const bool bracket = m->captureMode >= 15 && m->captureMode <= 17;

    if (m->captureType == 5) {
        // The host gives the frame's raw-noise values; without them the filter stays off.
        const sCIspMetaDataSharedRawProc* r = RawSectionOf(f.hostMeta);
        if (!r) {
            raw->RNFBypass(true);
            return;
        }
        // The section is copied once and the call below reads the copy, so all its parameters come
        // from the same state of the host's block.
        const sCIspMetaDataSharedRawProc h = *r;
        const auto* input = HostSectionGet<sCIspMetaDataSharedInput>(HostBlockOf(f.hostMeta));
        const bool rawInput = input && input->rawProcessed == 1;
        // Three ways to stay off: the host marks raw input with the filter switched off, the
        // strength is zero, or the filter was not on when the frame was taken. The raw-input flag
        // is tested so that `rnfOff` counts just for such frames.
        if ((rawInput && h.rnfOff) || h.rnfKnob == 0 || !h.rnfOn) {
            raw->RNFBypass(true);
            return;
        }
        raw->RNFBypass(false);
        raw->RNFConfig(h.rnfConfigA != 0, h.rnfConfigB != 0, fc.rnfCfgExt[0], fc.rnfCfgExt[1]);
        raw->RNFRadiusScaleSet(radius);
        uint16_t wb[3] = {h.rnfGains.r, h.rnfGains.g, h.rnfGains.b};
        raw->RNFProcess(m->tuningId, false, h.rnfKnob, h.rnfCombinedGain, h.rnfAnalogGain,
                        h.rnfSensorDigitalGain, h.rnfIspGain, h.blcNormGain, h.rnfWord, wb,
                        h.rnfEvMinusRatio, h.rnfHdrRatio, m->hdrConfig, m->binW || m->binH,
                        static_cast<uint16_t>(m->hdrFirstMax), d.halfResPass, MbnrOn(d),
                        m->captureMode, d.sqrtToneCurveNow, d.bracketTuningOn && bracket);
        // A frame from the host gets the default apply strength; the gain-dependent scaling at the
        // end of this function is not used for it.
        raw->RNFApply(!stillOrNoTF, kRnfApplyDefault);
        return;
    }

    // The values are recomputed on the frames that must be (the first, stills and the frame
    // after one, frames from memory, new exposures) and when the decimation lets the filter run.
    const bool forced = m->frameNumber == 0 || d.inMultiPass || d.prevInMultiPass ||
                        d.inputFromMemory || m->ae.bracketingActive || m->ae.preBracket;
    // The filter's slot steps by the frame's decimation ratio (a record capture did not fill
    // steps by one).
    const bool recompute = SlotRuns(kRnfSlot, ch, *m, forced, std::max(1.0f, m->decimationRate));
    uint8_t apply = kRnfApplyDefault;
    if (const CSensorTuningParam* tuning = TuningOf(*m)) {
        // A tuning entry counts only when it is marked valid. The strength knob is written into
        // the channel's state and so outlasts this frame, while the apply strength is local and
        // returns to 128 on the next one.
        sIspNrSharpeningTuning t{};
        tuning->IspNrSharpeningGet(&t, d.inMultiPass, bypassTF, m->binH, m->binW, d.fsclScale);
        if (t.pairs[sIspNrSharpeningTuning::kRnfKnob].valid)
            d.rnfKnob = t.pairs[sIspNrSharpeningTuning::kRnfKnob].value;
        if (t.pairs[sIspNrSharpeningTuning::kRnfApply].valid)
            apply = t.pairs[sIspNrSharpeningTuning::kRnfApply].value;
    }
    // The inputs are saved in `d.rnfState` as they are handed to the driver, so the record
    // describes the last recomputation and may be older than the current frame.
    if (d.RNFEn && recompute) {
        sRnfState& st = d.rnfState;
        const auto& ae = m->ae;
        st.knob = d.rnfKnob;
        st.cfg[0] = fc.rnfCfg[0];
        st.cfg[1] = fc.rnfCfg[1];
        // Both gains use 256 for 1.0, so the product is shifted back by eight bits. An analogue
        // gain of 512 and a sensor gain of 384 (2.0 and 1.5) give 512 * 384 >> 8 = 768, which is
        // 3.0.
        st.combinedGain =
            static_cast<uint16_t>((uint32_t{ae.sensorDigitalGain} * ae.analogGain) >> 8);
        st.gain[0] = ae.analogGain;
        st.gain[1] = ae.sensorDigitalGain;
        st.gain[2] = ae.digitalGain;
        st.word = 0;
        // The filter takes three colour gains; green is represented by the green-red one.
        st.wb[0] = m->awb.finalGains.r;
        st.wb[1] = m->awb.finalGains.gr;
        st.wb[2] = m->awb.finalGains.b;
        st.gain4 = ae.evMinusRatio;
        st.hdrRatio = ae.hdrRatio;
        raw->RNFConfig(fc.rnfCfg[0], fc.rnfCfg[1], fc.rnfCfgExt[0], fc.rnfCfgExt[1]);
        raw->RNFRadiusScaleSet(radius);
        const uint8_t strength = RnfStrength(d.rnfKnob, stillOrNoTF, m->tuningId, binnedBoth);
        const bool regenerated = f.extra && f.extra->flowType == eImageCaptureType::Regenerated;
        raw->RNFProcess(m->tuningId, regenerated, strength, static_cast<uint16_t>(st.combinedGain),
                        ae.analogGain, ae.sensorDigitalGain, ae.digitalGain, m->blcNormGain, 0,
                        st.wb, st.gain4, st.hdrRatio, m->hdrConfig, m->binW || m->binH,
                        static_cast<uint16_t>(m->hdrFirstMax), d.halfResPass, MbnrOn(d),
                        m->captureMode, d.sqrtToneCurveNow, d.bracketTuningOn && bracket);
    }
    // The order of the tests matters. A regenerated frame is filtered whatever the enable says,
    // then a first pass is left unfiltered, and the enable and a nonzero knob decide for the rest.
    // This is written on frames without a recomputation too, so a changed knob of 0 takes effect
    // at once.
    if (f.extra && f.extra->flowType == eImageCaptureType::Regenerated)
        raw->RNFBypass(false);
    else if (m->processing.passInfo.passKind == 1)
        raw->RNFBypass(true);
    else
        raw->RNFBypass(d.RNFEn ? d.rnfKnob == 0 : true);
    if (!stillOrNoTF) {
        // The channel's total gain of the frame, 256 = 1.
        const float g = static_cast<float>(d.totalGain) / 256.0f;
        // The strength follows the gain where the temporal filter runs. The product is limited to
        // 255 before the conversion, since a float beyond the range of an eight-bit integer has no
        // defined conversion.
        const float scaled = RnfApplyScale(g, m->tuningId, binnedBoth) * static_cast<float>(apply);
        apply = static_cast<uint8_t>(scaled > 255.0f ? 255.0f : scaled);
    }
    raw->RNFApply(!stillOrNoTF, apply);
}

// Loads the tuning's configuration once for a channel and then decides the bypass on each frame.
// Without a tuning, or without this block's settings in it, the stage is bypassed and the
// configured flag stays clear, so a later frame with a tuning still loads it.
void CAlgoControlFennel::RVFSetup(uint64_t ch, const sFrame& f) {
    sFennelChannel& fc = chRegConfig[ch];
    CISPRawProcDrvFennel* raw = fc.hRawProcDrv;
    const sMetaData* m = MetaIn(f.meta);
    if (!raw || !m)
        return;
    const CSensorTuningParam* tuning = TuningOf(*m);
    const sRVFConfig* config = tuning ? tuning->RVFSetting() : nullptr;
    if (!config) {
        raw->RVFBypass(true);
        return;
    }
    // The tuning's configuration is loaded once in the channel's life.
    if (!fc.rvfConfigured) {
        raw->RVFConfig(config);
        fc.rvfConfigured = 1;
    }
    // The first byte of the configuration is read as its on switch; the record is viewed as bytes
    // for that reason. Changing the layout of the configuration's first field would change this
    // decision.
    const bool tuningOn = *reinterpret_cast<const uint8_t*>(config) != 0;
    // Highlight recovery and binning in either direction exclude this stage, even when both the
    // channel and the tuning enable it.
    raw->RVFBypass(!fc.RVFEn || !tuningOn || m->hrOn || m->binW || m->binH);
}

// Reloads the configuration on each frame that has a tuning, since it depends on binning, Bayer
// order and highlight recovery, all of which can change from frame to frame. Without a tuning the
// configuration loaded before stays, while bypass and processing still follow the frame.
void CAlgoControlFennel::HRDSetup(uint64_t ch, const sFrame& f) {
    sFennelChannel& fc = chRegConfig[ch];
    CISPRawProcDrvFennel* raw = fc.hRawProcDrv;
    sMetaData* m = MetaIn(f.meta);
    if (!raw || !m)
        return;
    if (const CSensorTuningParam* tuning = TuningOf(*m)) {
        const bool binned = m->binW || m->binH;
        const sHRDConfig* config = tuning->HRDSetting(binned);
        // Stands in for the purple-fringe coefficients when the frame is binned or the tuning has
        // none, so the driver is handed a valid, zeroed record in those cases too.
        static const sBCFPurpleFringeCoeff kNoFringe{};
        const sBCFPurpleFringeCoeff* fringe = binned ? nullptr : tuning->BCFPurpleFringeCoeffGet();
        if (config) {
            raw->HRDConfig(config, fringe ? fringe : &kNoFringe, m->rawFormat.firstPixel, m->hrOn,
                           m->binW != 0, m->binH != 0);
            fc.hrdConfigured = 1;
        }
    }
    // Highlight recovery needs this stage, so it overrides the channel's enable; otherwise the
    // enable decides.
    raw->HRDBypass(m->hrOn ? false : fc.HRDEn == 0);
    raw->HRDProcess(m, fc.hrdParam);
}

// ---- Raw scalers, demosaic and the FSCL scaler ----

namespace {

// The `kWord` constants are indices handed to PipeSelectRegister and the `kRoute` ones are codes
// written to the register it names. A route has to change together with the set-up of the blocks
// it connects, as in RsclCropMergeSetup.
constexpr size_t kWordRawRoute = 4;
constexpr uint32_t kRouteSingleScaler = 13;
constexpr uint32_t kRouteDualScaler = 50;
constexpr size_t kWordTileFormat = 21;
constexpr size_t kWordFsclA = 15;
constexpr size_t kWordFsclB = 16;
constexpr uint32_t kFsclRouteA = 15;
constexpr uint32_t kFsclRouteB = 53;
// Columns by which scaler 1's part starts before the middle of the input. The merge uses the same
// overlap, halved where the scalers halve the picture, so crop and merge have to change together.
constexpr uint32_t kDualOverlap = 64;
constexpr uint32_t kFsclSlot = 14;

}  // namespace

// Divides the input between the raw scalers, joins their outputs and records each scaler's window.
// PDPSetup and PrepareStaticDPCBuffer take their coordinates from `rsclWindow`, so this runs first
// in the raw group. Metadata may be absent here; the raw driver alone is required.
void CAlgoControlFennel::RsclCropMergeSetup(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPRawProcDrvFennel* raw = fc.hRawProcDrv;
    const sMetaData* m = MetaIn(f.meta);
    if (!raw)
        return;
    // The frame geometry (ImageSizeSetup, earlier in the frame) gives the input, each scaler's
    // source and the split; scaler 1 starts 64 columns before the middle of the input.
    const uint32_t inW = d.inputWidth, inH = d.inputHeight;
    const uint32_t w = d.rawSrcWidth, h = d.rawSrcHeight;
    uint32_t route = kRouteSingleScaler;
    if (d.dualRsclActive) {
        // Scaler 0 starts at the left edge and scaler 1 at half the width less 64: an input of
        // 4000 columns puts it at 1936. The subtraction is unsigned, so the input must be at least
        // 128 columns wide.
        sDualRsclCropConfigInfo crop{inW, inH, {{0, 0, w, h}, {inW / 2 - kDualOverlap, 0, w, h}}};
        uint32_t ow = w, split = d.rawSplitWidth, overlap = kDualOverlap;
        // When the scalers halve the picture, the merge sees halved parts: width, split and
        // overlap all shrink by two, so an overlap of 64 source columns becomes 32. The crop above
        // stays in source columns.
        if (d.dualRsclEn) {
            ow /= 2;
            split /= 2;
            overlap /= 2;
        }
        const sDualRsclMergeConfigInfo merge{{{ow, h}, {ow, h}},
                                             {{0, split}, {overlap, split + overlap}}};
        // With the front end cropping, each scaler already receives its part and the crop stage
        // here is switched off. The merge is still needed, and the windows below still describe
        // which part of the input each scaler has.
        if (m && m->frontEndCrop)
            raw->DualRsclCropConfig(0, {});
        else
            raw->DualRsclCropConfig(1, crop);
        raw->DualRsclMergeConfig(true, merge);
        for (size_t s = 0; s < 2; s++)
            fc.rsclWindow[s] = {static_cast<int32_t>(crop.crop[s].x),
                                static_cast<int32_t>(crop.crop[s].y), crop.crop[s].width,
                                crop.crop[s].height};
        route = kRouteDualScaler;
    } else {
        // One scaler takes the whole source. Crop and merge are switched off explicitly, because
        // the register image would otherwise keep the settings of an earlier frame that used both.
        raw->DualRsclCropConfig(0, {});
        raw->DualRsclMergeConfig(false, {});
        fc.rsclWindow[0] = {0, 0, w, h};
        // An empty second window is how the later set-ups learn that scaler 1 has no part of the
        // picture; PDPSetup bypasses its phase-pixel unit for it. With `strobeMode` 1 scaler 1
        // sees the whole source and gets a full window.
        fc.rsclWindow[1] =
            m && static_cast<uint32_t>(m->strobeMode) == 1 ? sBTRect{0, 0, w, h} : sBTRect{};
    }
    if (fc.pHWRegConfig)
        fc.pHWRegConfig->WriteRegValue(PipeSelectRegister(kWordRawRoute), route);
}

// Runs one-time initialisation for the channel and then feeds the gain-dependent part. The input
// selection is written on each frame, the gains just when the frame updates its blocks.
void CAlgoControlFennel::DemosaicSetup(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPRawProcDrvFennel* raw = fc.hRawProcDrv;
    const sMetaData* m = MetaIn(f.meta);
    if (!raw || !m)
        return;
    raw->DemosaicSetInputSel(0);
    // The radius scale is part of the one-time work, so it follows the binning of the frame that
    // performed the initialisation for as long as `demosaicInitDone` stays set.
    if (!fc.demosaicInitDone) {
        raw->DemosaicInit();
        const bool binnedBoth = m->binW && m->binH;
        raw->DemosaicRadiusScaleSet(static_cast<uint8_t>(
            binnedBoth && d.rnfRadiusScale ? d.rnfRadiusScale - 1 : d.rnfRadiusScale));
        fc.demosaicInitDone = 1;
    }
    if (d.blockUpdateEn) {
        // The normalising gain is stored in the channel's state and the stored word is passed to
        // the driver beside the gain itself, so the two agree for the frame being programmed.
        d.demosaicWord = m->blcNormGain;
        const auto& ae = m->ae;
        raw->DemosaicGainAdaptiveSet(
            m->tuningId, f.extra && f.extra->flowType == eImageCaptureType::Regenerated,
            d.totalGain, ae.analogGain, ae.sensorDigitalGain, m->blcNormGain, d.hrGainNorm,
            d.demosaicWord, ae.hdrRatio, m->hdrConfig, m->binW || m->binH, d.halfResPass,
            static_cast<uint16_t>(m->hdrFirstMax), &m->wbGainAdj);
    }
}

// Sets the front-end scaler's picture size on each frame, its gain-dependent processing just in
// its decimation slot, and the routes and tile format that depend on the frame's output.
// ImageSizeSetup must have run, because the sizes here are those it left in the channel's state.
void CAlgoControlFennel::FSCLSetup(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPRawProcDrvFennel* raw = fc.hRawProcDrv;
    const sMetaData* m = MetaIn(f.meta);
    if (!raw || !m)
        return;
    const auto& ae = m->ae;
    // Combined analogue and sensor gain with 256 as 1.0, held at 16 bits. 512 * 256 >> 8 gives
    // 512. The limit 0xFFFF00 is the first product whose shifted value reaches 65535, so the held
    // and the shifted results meet without a step.
    const uint32_t product = uint32_t{ae.analogGain} * ae.sensorDigitalGain;
    const uint32_t g = product >= 0xFFFF00 ? 65535 : product >> 8;
    const eImageCaptureType flow = f.extra ? f.extra->flowType : eImageCaptureType::Preview;
    // The frame geometry (ImageSizeSetup) gives the sizes: a still or a regenerated frame is
    // processed at its processing size, any other at the scaler's own region or its step size.
    if (flow == eImageCaptureType::Still || flow == eImageCaptureType::Regenerated)
        raw->SetPictureSize(0, 0, d.procWidth, d.procHeight, d.procWidth, d.procHeight, g, false);
    else if (d.fscl)
        raw->SetPictureSize(
            static_cast<uint16_t>(d.fsclInRect[0]), static_cast<uint16_t>(d.fsclInRect[1]),
            static_cast<uint16_t>(d.fsclInRect[2]), static_cast<uint16_t>(d.fsclInRect[3]),
            static_cast<uint16_t>(d.fsclOutWidth), static_cast<uint16_t>(d.fsclOutHeight), g,
            false);
    else
        raw->SetPictureSize(0, 0, d.msStepWidth, d.msStepHeight, d.msStepWidth, d.msStepHeight, g,
                            false);
    // The size above is written outside this test because the geometry can change on any frame;
    // the gain-dependent processing may lag by the slot's interval. The first frame and input from
    // memory are forced, as no earlier values fit them.
    if (SlotRuns(kFsclSlot, ch, *m, m->frameNumber == 0 || d.inputFromMemory)) {
        raw->FsclProcess(m->tuningId, m->hdrFirstMax, ae.analogGain, ae.sensorDigitalGain,
                         ae.digitalGain, ae.hdrRatio, g);
        raw->FsclApply(d.halfResPass);
    }
    // Chroma suppression is on by default. It goes off for bracket-tuned frames when the
    // multi-pass mode is 0, or in the pass with id 2 of mode 4; the other passes keep it on.
    const bool suppress =
        !(d.bracketTuningOn && (d.mpMode == 0 || (d.mpMode == 4 && d.passId == 2)));
    raw->FSCLChromaSuppressEnable(suppress);
    raw->FSCLDotFixEnable(true);
    // Formats 0 and 19 are also what ColourFormatOf yields for tiled outputs. BESSetup may write
    // `d.format` later in the frame's sequence, so the value read here is the one that stood
    // before that.
    const bool tiled = d.format == 0 || d.format == 18 || d.format == 19;
    if (fc.hClrProcDrv) {
        fc.hClrProcDrv->TileBypass(false);
        // The first argument is 0 while the geometric correction runs. Without it, a compressed
        // output gets 1 in a multi-pass frame and 0 in a preview, and an uncompressed one gets 1.
        const uint32_t v = d.tileGDCNow ? 0 : d.bCmp ? d.inMultiPass : 1;
        fc.hClrProcDrv->TileConfig(v, tiled);
    }
    if (CIspHWRegConfigFennel* image = fc.pHWRegConfig) {
        image->WriteRegValue(PipeSelectRegister(kWordTileFormat), tiled ? 2 : 1);
        image->WriteRegValue(PipeSelectRegister(kWordFsclA), kFsclRouteA);
        image->WriteRegValue(PipeSelectRegister(kWordFsclB), kFsclRouteB);
    }
}

// ---- Multi-band noise reduction ----

namespace {

constexpr size_t kWordMbnrA = 18;
constexpr size_t kWordMbnrB = 19;
constexpr size_t kWordMbnrC = 20;
// The two route sets differ in their first and third words; the middle word is 24 in both.
// MbnrRoutes writes all three even so, which makes the result independent of the route used
// before.
constexpr uint32_t kMbnrRouteOff[3] = {22, 24, 0x10031};
constexpr uint32_t kMbnrRouteMs[3] = {45, 24, 49};
constexpr uint8_t kMbnrApply = 128;
constexpr uint32_t kMbnrSlot = 15;

void MbnrRoutes(CIspHWRegConfigFennel* image, const uint32_t (&route)[3]) {
    if (!image)
        return;
    image->WriteRegValue(PipeSelectRegister(kWordMbnrA), route[0]);
    image->WriteRegValue(PipeSelectRegister(kWordMbnrB), route[1]);
    image->WriteRegValue(PipeSelectRegister(kWordMbnrC), route[2]);
}

// The four multi-scale units are switched as one. MBNRSetup relies on this when it turns the path
// off, since its routes then lead past all of them.
void MsBypass(CISPMSProcDrvFennel* ms, bool bypass) {
    if (!ms)
        return;
    ms->MsProcMsPYRBypass(bypass);
    ms->MsProcMsMBNRBypass(bypass);
    ms->MsProcMsSBSBypass(bypass);
    ms->MsProcMsSBMBypass(bypass);
}

}  // namespace

// Programs the multi-band filter at two levels: the raw driver's own filter, and the multi-scale
// path that is added for half-resolution output. Coefficients are recomputed on demand or in the
// decimation slot, while layouts, routes and bypasses are written on each frame. The resolution
// branch at the end has the last word on whether the filter runs.
void CAlgoControlFennel::MBNRSetup(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPRawProcDrvFennel* raw = fc.hRawProcDrv;
    sMetaData* m = MetaIn(f.meta);
    if (!raw || !m)
        return;
    const size_t useCase = d.inMultiPass ? 1 : 0;
    // A bracket frame's own record replaces the flow's strengths and enable.
    const bool own = d.bracketOverrideNow != 0;
    // Also `pMbnrStrength`.
    uint8_t(&strength)[kMbnrLevels][2] = own ? d.mbnrStrengthNow : d.mbnrStrength[useCase];
    // The enable and the strengths come from the same source, a bracket frame's own record or the
    // use case of the flow. Taking one from each would run a filter with strengths meant for
    // another kind of frame.
    const bool enabled = (own ? d.mbnrEnNow : d.MBNRHWEn[useCase]) != 0;
    const bool run = SlotRuns(kMbnrSlot, ch, *m, m->frameNumber == 0 || d.inputFromMemory);
    const bool binnedBoth = m->binW && m->binH;
    const uint8_t radius = static_cast<uint8_t>(
        binnedBoth && d.rnfRadiusScale ? d.rnfRadiusScale - 1 : d.rnfRadiusScale);
    const uint64_t totalGain = d.totalGain;
    // The frame geometry ran before the block groups: the processing size is the frame's.
    const uint32_t procW = d.procWidth;
    const uint32_t procH = d.procHeight;
    // Cleared first and raised again only in the half-resolution branch, so a frame that skips the
    // branch does not inherit the flag from the one before.
    fc.mbnrMsActive = 0;

    if (!enabled) {
        raw->MBNRBypass(true);
        MbnrRoutes(fc.pHWRegConfig, kMbnrRouteOff);
        MsBypass(fc.hMsProcDrv, true);
    } else {
        // The steps are in 1/64 of a sample, stored less one: 63 means 1:1. A scaler input of 3840
        // columns reduced to 1920 gives 3840 * 64 / 1920 = 128, stored as 127. Multi-pass frames,
        // and frames without a scaler output size, keep 63, which also avoids a division by zero.
        uint16_t hs = 63, vs = 63;
        const float fsclScale = d.fsclScale;
        if (!d.inMultiPass && d.fscl && d.fsclOutWidth && d.fsclOutHeight) {
            hs = static_cast<uint16_t>(
                     static_cast<float>(d.fsclInRect[2]) * 64.0f / d.fsclOutWidth + 0.5f) -
                 1;
            vs = static_cast<uint16_t>(
                     static_cast<float>(d.fsclInRect[3]) * 64.0f / d.fsclOutHeight + 0.5f) -
                 1;
        }
        raw->MBNRBypass(false);
        raw->MBNRSetup(radius, !d.halfResPass, !d.halfResPass);
        // Stills, the first frame and the first preview frame after a still recompute at once,
        // because the coefficients left by another kind of frame would not suit them. The rest
        // wait for the slot and keep the coefficients already programmed.
        if (d.inMultiPass || m->frameNumber == 0 || fc.mbnrPrevStill || run) {
            // Despite its name, `tf` is true where the temporal filter does not run. Expressions
            // with `!tf` below are thus the ones for frames that are filtered over time as well.
            const bool tf = (d.config & kBypassTF) || d.inMultiPass;
            const bool br = d.bracketTuningOn && m->captureMode >= 15 && m->captureMode <= 17;
            const uint8_t(&s)[kMbnrLevels][2] = strength;
            // The five entries stand for levels 1 to 5. The record is read up to level 4, so its
            // values serve for level 5 too until the tuning supplies an entry of its own.
            uint16_t luma[5] = {s[1][0], s[2][0], s[3][0], s[4][0], s[4][0]};
            uint16_t chroma[5] = {s[1][1], s[2][1], s[3][1], s[4][1], s[4][1]};
            uint8_t apply = kMbnrApply;
            if (const CSensorTuningParam* tuning = TuningOf(*m)) {
                using T = sIspNrSharpeningTuning;
                T t{};
                tuning->IspNrSharpeningGet(&t, d.inMultiPass, d.config & kBypassTF, m->binH,
                                           m->binW, fsclScale);
                // Luma and chroma of the same level are separate tuning entries, each with its own
                // valid mark, so a tuning may replace one and leave the other as the record has
                // it.
                for (size_t i = 0; i < 5; i++) {
                    if (t.pairs[T::kMbnrChroma1 + i].valid)
                        chroma[i] = t.pairs[T::kMbnrChroma1 + i].value;
                    if (t.pairs[T::kMbnrLuma1 + i].valid)
                        luma[i] = t.pairs[T::kMbnrLuma1 + i].value;
                }
                // The tuned level-0 strength stays in the flow's record.
                if (t.pairs[T::kMbnrLuma0].valid)
                    strength[0][0] = t.pairs[T::kMbnrLuma0].value;
                if (t.pairs[T::kMbnrApply].valid)
                    apply = t.pairs[T::kMbnrApply].value;
            }
            int16_t csc[9];
            raw->RsmProcCSC2Get(csc);
            uint16_t g[4] = {4096, 4096, 4096, 4096};
            // Reads back what WBGSetup programmed. The Bayer group runs before this one, so these
            // are the frame's own gains when that group ran, and the last ones programmed when it
            // did not. Without a driver unity stands in.
            if (fc.hWBGDrv)
                fc.hWBGDrv->GainGet(g);
            // Scales the gains so that the smallest becomes 4096. With 4915, 2048, 2048 and 4096
            // the smallest is 2048 and the results are 9830, 4096, 4096 and 8192. The lower limit
            // of 1 keeps the division valid when a gain reads as zero.
            const uint32_t least = std::max<uint32_t>(*std::min_element(g, g + 4), 1);
            for (uint16_t& v : g)
                v = static_cast<uint16_t>((uint32_t{v} << 12) / least);
            int8_t nfA[25] = {}, nfB[25] = {};
            // Where the temporal filter also cleans the picture, the luma strength of level 0 is
            // cut to seven eighths: 64 becomes 56. The full value is used where spatial filtering
            // works alone.
            const uint8_t l0 = tf ? s[0][0] : static_cast<uint8_t>(s[0][0] * 0.875f);
            algoMisc.CalcMBNRNFCoeff(static_cast<uint32_t>(totalGain), l0, s[0][1], fsclScale, 0,
                                     br, nfA, nfB);
            raw->MBNRNFCoeffSet(nfA, nfB);
            raw->MBNRConfig(m, 128, 0, g, csc, fsclScale, static_cast<float>(d.hrGainNorm) / 256.0f,
                            hs, vs, br);
            // A diagonal matrix that undoes the colour gains relative to the smallest of the
            // three. Gains of 4096, 8192 and 6144 in `g[0]` to `g[2]` give 4096 for the first,
            // 2048 for the second and 2730 for the third. The diagonal starts with `g[1]`, so the
            // order differs from the array's. A zero gain gives a zero entry.
            const float v = 4096.0f * static_cast<float>(std::min({g[0], g[1], g[2]}));
            const int16_t matrix[9] = {static_cast<int16_t>(g[1] ? v / g[1] : 0), 0, 0, 0,
                                       static_cast<int16_t>(g[0] ? v / g[0] : 0), 0, 0, 0,
                                       static_cast<int16_t>(g[2] ? v / g[2] : 0)};
            if (fc.hMsProcDrv)
                fc.hMsProcDrv->MsProcMsMBNRCSC2CoeffSet(matrix);
            // The multi-scale strengths start from those just read and are changed in place, so
            // this has to come after the tuning has replaced its entries.
            if (d.halfResOut && fc.hMsProcDrv) {
                // Outside a bracket the apply strength is raised by 1.4, so 128 becomes 179.2
                // before ScaledStrength turns it into the register's type. A tuned bracket uses
                // the strength as given.
                const uint16_t c = br ? apply : ScaledStrength(apply * 1.4f);
                if (!tf) {
                    // Frames that are also filtered over time get strengths that depend on the
                    // level and on the total gain, where 256 means 1.0. The lowest level is
                    // weakened by 0.625 and the higher ones are raised up to 1.5; chroma is raised
                    // by 1.5 on all five. Stills keep the unscaled strengths.
                    const float y = MbnrGainScale(static_cast<float>(totalGain) / 256.0f);
                    const float lumaScale[5] = {0.625f, 1.0625f, 1.5f, 1.5f, 1.5f};
                    for (size_t i = 0; i < 5; i++) {
                        luma[i] = ScaledStrength(luma[i] * lumaScale[i] * y);
                        chroma[i] = ScaledStrength(chroma[i] * 1.5f * y);
                    }
                }
                fc.hMsProcDrv->MsMBNRSetup(
                    m, c, luma, chroma, fsclScale, static_cast<float>(d.hrGainNorm) / 256.0f,
                    static_cast<uint8_t>(radius - d.halfResPass), hs, vs, d.sqrtToneCurveNow, !tf);
            }
        }
        // This part runs on each half-resolution frame, not just on a recomputation, because the
        // level layout depends on the processing size and the flow needs it for the frame at hand.
        if (d.halfResOut) {
            fc.mbnrMsActive = 1;
            // The layout is computed for twice the processing size in both directions: a
            // half-resolution pass of 960 by 540 gives levels laid out for 1920 by 1080. The
            // driver below and the flow both take their values from this one result, so that the
            // hardware and its memory agree on the levels.
            ComputeMsMbnrMCacheConfig(2 * procW, 2 * procH, fc.nfBlockEn[0], fc.nfBlockEn[1],
                                      fc.nfBlockEn[2], &fc.msMbnrCfg, 5);
            // The flow that runs the frame lays out the reducer's levels the same way.
            if (CFlowBase* flow = d.inMultiPass ? d.pStillFlow : d.pPreviewFlow)
                flow->SetMsMBNRMCacheConfig(MsMbnrFlowConfig(fc.msMbnrCfg), ch);
            if (fc.hMsProcDrv) {
                sMsProcConfig config{static_cast<uint32_t>(fc.msMbnrCfg.topLevel)};
                fc.hMsProcDrv->SetMsProcConfig(config);
                // The bypass is lifted after the top level is configured and before the two
                // sub-units get their settings. The routes follow last, outside this block, and
                // are written even without a multi-scale driver.
                MsBypass(fc.hMsProcDrv, false);
                sMsProcMsSBSConfig sbs{{1, 0}};
                fc.hMsProcDrv->SetMsProcMsSBSConfig(sbs, false);
                sMsProcMsSBMConfig sbm{0};
                fc.hMsProcDrv->SetMsProcMsSBMConfig(sbm, false);
            }
            MbnrRoutes(fc.pHWRegConfig, kMbnrRouteMs);
        } else {
            MbnrRoutes(fc.pHWRegConfig, kMbnrRouteOff);
            MsBypass(fc.hMsProcDrv, true);
        }
        // Remembers the kind of frame so that the first preview after a still recomputes its
        // coefficients. It is updated just while the filter is enabled.
        fc.mbnrPrevStill = d.inMultiPass;
    }

    if (d.halfResPass) {
        // At half resolution the band split runs, and is told whether the filter behind it is
        // enabled. The split is needed for the picture even when the noise filter itself is
        // bypassed.
        raw->SBSSetup(true, false, enabled);
        if (d.entryLtmUsed || m->frameNumber < 2 || d.inputFromMemory || d.inMultiPass)
            fc.sbmUpdate = 1;
        // A level-0 luma strength of zero turns the filter off after all. The test uses `strength`
        // after the tuning may have replaced that entry, so a tuned zero has the same effect.
        if (strength[0][0] == 0)
            raw->MBNRBypass(true);
    } else {
        // At full resolution the split, its counterpart in the colour block and the high-pass unit
        // are switched off together, as they belong to one path. The final bypass overrides the
        // release further up, so an enabled filter is computed but not run.
        raw->SBSBypass(true);
        if (fc.hClrProcDrv) {
            fc.hClrProcDrv->SBMBypass(true);
            fc.hClrProcDrv->HPPBypass(true);
        }
        fc.hppOut = 0;
        raw->MBNRBypass(true);
    }
    // The low-pass output is selected for one case: step 1 of multi-step mode 4 with
    // half-resolution output. It is written on each call, so other frames deselect it again.
    raw->RsmProcLPoutSelect(d.inMultiStep && d.msMode == 4 && d.stepId == 1 && d.halfResOut);
}

// ---- Phase pixels ----

void CAlgoControlFennel::PDPSetup(uint64_t ch, const sFrame& f) {
    // Sets up the phase-pixel units of both scalers. If parameters were already made for the
    // frame, they are only shifted to each scaler's window. Otherwise the window is carried to the
    // sensor's array and the parameters are generated from it, the lens position and the tilt.
    // `m->afe.pdpInFrame` carries the windows on to PhasePixelCorrection.
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    sMetaData* m = MetaIn(f.meta);
    if (!m)
        return;
    // Cleared before the first early return. PhasePixelCorrection takes an empty window as a
    // scaler without phase pixels, so a frame that leaves this function early gets no correction
    // from stale windows.
    std::memset(m->afe.pdpInFrame, 0, sizeof(m->afe.pdpInFrame));
    if (!d.blockUpdateEn)
        return;
    // Which scalers' phase-pixel units run for the frame, as the host metadata reports it.
    d.pdpEn[0] = d.pdpEn[1] = 0;
    bool on = d.rawPDPEn != 0;
    // A frame sent back as raw input may switch the units off through its host section. Both
    // sections must be present; a frame lacking either follows the channel's enable.
    if (m->captureType == 5 && f.hostMeta && f.hostMeta->PlaneCount()) {
        const auto* input = HostSectionGet<sCIspMetaDataSharedInput>(HostBlockOf(f.hostMeta));
        const sCIspMetaDataSharedRawProc* r = RawSectionOf(f.hostMeta);
        if (input && input->rawProcessed == 1 && r && r->pdpOff)
            on = false;
    }
    auto bypassBoth = [&] {
        for (CISPRawScaleDrv* s : fc.hRawScaleDrv)
            if (s)
                s->PDPBypass(true);
    };
    // These parameters come with the metadata. Using them also leaves the recorded windows empty,
    // and PhasePixelCorrection skips its work for such frames by testing the same pointer.
    const auto* ready = static_cast<const PDAF::ISP::PDP*>(m->afe.pdpParams);
    if (ready) {
        // The statistics filter already made the parameters for this frame's phase pixels.
        if (!on)
            return bypassBoth();
        const bool still = f.extra && f.extra->flowType == eImageCaptureType::Still;
        for (size_t s = 0; s < 2; s++) {
            CISPRawScaleDrv* scaler = fc.hRawScaleDrv[s];
            const sBTRect& w = fc.rsclWindow[s];
            if (!scaler)
                continue;
            if (w.width == 0 || w.height == 0) {
                scaler->PDPBypass(true);
                continue;
            }
            // Moves the parameters from their own origin to that of the scaler's window. An origin
            // of 100 with a zoom crop of 40, an ISP crop of 20 and a window at 0 gives 100 - 40 -
            // 20 - 0 = 40 columns. A still uses no shift.
            const int dx = still ? 0 : m->afe.pdpOrigin.x - m->zoomCrop.x - m->ispCrop.x - w.x;
            const int dy = still ? 0 : m->afe.pdpOrigin.y - m->zoomCrop.y - m->ispCrop.y - w.y;
            scaler->PDPSetParams(*ready, dx, dy);
            scaler->PDPSetBlackLevel(static_cast<int16_t>(m->sensorBlackLevel));
            scaler->PDPBypass(false);
            d.pdpEn[s] = 1;
        }
        return;
    }
    // The sensor's description is copied out of the channel's raw storage into its typed form. A
    // null `descr` means that the channel has no such sensor, and both units are then bypassed.
    PDAF::Sensor sensor{};
    std::memcpy(&sensor, d.pdafSensor, sizeof(sensor));
    if (!on || !sensor.descr)
        return bypassBoth();
    const PdpFrameInputs in = PdpInputsOf(*m, f, *sensor.descr);
    // The lens offset is recorded in the metadata in the driver's scaled form. The unit inputs
    // below use another conversion of the same two values, so the two forms must not be exchanged.
    m->afe.pdpLensOffset = {PdpShiftQ8(in.lensX), PdpShiftQ8(in.lensY)};
    const bool still = f.extra && f.extra->flowType == eImageCaptureType::Still;
    auto* descriptor =
        f.hostMeta && f.hostMeta->PlaneCount()
            ? HostSectionGet<sCIspMetaDataSharedPhasePixelDescriptor>(std::span<uint8_t>(
                  static_cast<uint8_t*>(f.hostMeta->PlaneAddress(0)), f.hostMeta->PlaneSize(0)))
            : nullptr;
    for (size_t s = 0; s < 2; s++) {
        CISPRawScaleDrv* scaler = fc.hRawScaleDrv[s];
        // `w` refers to the metadata's record, so each change below, down to the conversion to the
        // sensor's array, is what PhasePixelCorrection finds later in the frame.
        sBTRect& w = m->afe.pdpInFrame[s];
        w = fc.rsclWindow[s];
        if (w.width == 0 || w.height == 0) {
            w = {};
            if (scaler)
                scaler->PDPBypass(true);
            continue;
        }
        // A preview window is relative to the cropped picture and gets both crop origins added. A
        // still is read from the origin, so its window is already in the frame's coordinates.
        if (!still) {
            w.x += m->ispCrop.x + m->zoomCrop.x;
            w.y += m->ispCrop.y + m->zoomCrop.y;
        }
        // The host's descriptor is filled here, for scaler 0, because it needs positions within
        // the frame. After the next statement the window is in coordinates of the sensor's array.
        if (s == 0 && descriptor)
            GetFPCInfo(m->afe, static_cast<uint32_t>(sensor.descr->pattern),
                       static_cast<uint32_t>(w.x), static_cast<uint32_t>(w.y), *descriptor);
        // On the sensor's array.
        w = {sensor.windowX + sensor.binningX * (w.x + m->sensorRegion.x),
             sensor.windowY + sensor.binningY * (w.y + m->sensorRegion.y),
             w.width * sensor.binningX, w.height * sensor.binningY};
        // The window now lies on the sensor's array, with binning undone. With a sensor window at
        // 8, binning 2, a region at 50 and a window at 100, the left edge is 8 + 2 * (100 + 50) =
        // 308, and the width is doubled.
        PDAF::ISP::PDP::Input input{};
        input.crop = {w.x, w.y, static_cast<int32_t>(w.width), static_cast<int32_t>(w.height)};
        input.binX = sensor.binningX;
        input.binY = sensor.binningY;
        input.blackLevel = static_cast<int16_t>(m->sensorBlackLevel);
        input.oisX = PdpShiftUnits(in.lensX);
        input.oisY = PdpShiftUnits(in.lensY);
        input.distance = static_cast<int16_t>(in.distance);
        input.enable = 1;
        input.distanceEnable = 1;
        input.oisEnable = 1;
        // The generated parameters already contain the window, so the driver gets them without a
        // further shift. They stay in the member array, where each scaler has its own entry.
        pdpParams[s].Gen(sensor, input);
        if (scaler) {
            scaler->PDPSetParams(pdpParams[s], 0, 0);
            scaler->PDPBypass(false);
        }
        // Set even when the scaler has no driver, because it reports that parameters exist for
        // this window.
        d.pdpEn[s] = 1;
    }
}

// Describes the frame's phase-pixel regions to the host. Empty regions are left out and the rest
// are packed to the front, so an entry's place does not tell its place in the DMA list. `x` and
// `y` are the window's origin in the frame and are added to each region's own position.
void CAlgoControlFennel::GetFPCInfo(const sAFEProcMetaData& afe, uint32_t pdpType, uint32_t x,
                                    uint32_t y,
                                    sCIspMetaDataSharedPhasePixelDescriptor& out) const {
    // The record is cleared before the test, so a frame without phase pixels leaves it invalid and
    // with no regions rather than with those of an earlier frame.
    out = {};
    if (afe.phasePixelRef == 0)
        return;
    out.reference = static_cast<uint32_t>(afe.phasePixelRef);
    out.valid = 1;
    uint32_t n = 0;
    for (size_t k = 0; k < std::size(out.regions); k++) {
        const sAFEDmaRegion& r = afe.dma.regions[k];
        if (r.countX == 0 || r.countY == 0)
            continue;
        sCIspPhasePixelRegion& e = out.regions[n++];
        e.paired = pdpType == 2 || pdpType == 4 ? 1 : 0;
        const auto kind = static_cast<uint16_t>(r.type);
        // Types 0 to 3 are reported as 1 to 4, which keeps 0 free for a type outside that range.
        e.patternKind = kind < 4 ? kind + 1u : 0u;
        e.x = static_cast<uint16_t>(x + static_cast<uint16_t>(r.x));
        e.y = static_cast<uint16_t>(y + static_cast<uint16_t>(r.y));
        e.extra[0] = static_cast<uint16_t>(r.pitchX);
        e.extra[1] = static_cast<uint16_t>(r.pitchY);
        e.width = static_cast<uint16_t>(r.countX);
        e.height = static_cast<uint16_t>(r.countY);
    }
    out.regionCount = n;
}

// Collects what the phase-pixel parameters depend on: tilt, lens offset, focus position and object
// distance. The values are measured first. A frame that the host sends back or replays then
// replaces them with those recorded for it, and any other frame writes its own into the host's
// sections so that such a replay is possible later.
CAlgoControlFennel::PdpFrameInputs CAlgoControlFennel::PdpInputsOf(const sMetaData& m,
                                                                   const sFrame& f,
                                                                   const PDAF::SensorDescr& descr) {
    PdpFrameInputs in{};
    // The tilt against gravity, in whole degrees.
    float g[3] = {};
    const CGravitySource* gravity = CGravitySource::Provider();
    const bool upright = gravity && gravity->LatestGravity(&g[0], &g[1], &g[2]);
    // Turns each gravity component into an angle: 1 gives 0 degrees, 0 gives 90, and -1 gives 180.
    // The clamp is needed because a reading slightly beyond 1 would make the arc cosine undefined.
    // Without a gravity reading all three angles are 0.
    for (size_t k = 0; k < 3; k++)
        in.angles[k] = static_cast<int16_t>(
            upright ? std::acos(std::clamp(g[k], -1.0f, 1.0f)) * 180.0f / 3.14159f + 0.5f : 0.0f);
    // Where the lenses stood while the frame was exposed and read out.
    in.lensPosition = static_cast<int16_t>(m.af.lensPos);
    const std::span<const uint8_t> block = HostBlockOf(f.hostMeta);
    // The sections are looked up read-only, but the frame's own values are written to them at the
    // end when the frame is not a stored one; the cast serves that write.
    auto* r = const_cast<sCIspMetaDataSharedRawProc*>(RawSectionOf(f.hostMeta));
    auto* second =
        const_cast<sCIspMetaDataSharedSIFR*>(HostSectionGet<sCIspMetaDataSharedSIFR>(block));
    const bool secondExposure = m.processing.captureFrameType == eCaptureFrameType::Sifr;
    bool secondAveraged = false;
    const CLensPositions* lens = CLensPositions::Provider();
    if (lens && m.channel < kPdpLensCameras) {
        // Timestamp ticks in a microsecond, by whole division. A 24 MHz clock gives 24, so an
        // exposure of 10000 microseconds spans 240000 ticks.
        const uint64_t perUs = IspTimestampFrequency() / 1000000u;
        // Falls back in steps: the average over the interval, then the latest reading, then zero.
        // The offsets are therefore defined on each path, and a camera without lens data gets a
        // centred lens.
        const auto offsetOver = [&](uint64_t start, uint64_t end, float* x, float* y) {
            if (!lens->AverageLensXY(m.channel, start, end, x, y) &&
                !lens->LatestLensXY(m.channel, x, y))
                *x = *y = 0;
        };
        // The interval starts one exposure before the timestamp and ends one read-out after it, so
        // it covers the time in which any line of the frame collected light.
        offsetOver(m.timestamp - perUs * m.ae.exposureUs, m.timestamp + perUs * m.readoutTimeUs,
                   &in.lensX, &in.lensY);
        // The second exposure's offset, around the start of its own read-out.
        if (second && m.sifrPresent && m.readoutTimeUs) {
            const uint64_t t = second->timestamp;
            offsetOver(t - perUs * m.readoutTimeUs, t + perUs * m.readoutTimeUs, &in.secondX,
                       &in.secondY);
            // Records that the second offset was really measured. Without this mark the zeros in
            // `secondX` and `secondY` would replace the first exposure's offset below.
            secondAveraged = true;
        }
        // The averaged focus position is rounded to the nearest whole step and replaces the
        // position reported in the metadata. If no average is available, the metadata's position
        // stays.
        float z = 0;
        if (lens->AverageFocusPosition(m.channel, m.timestamp - perUs * m.ae.exposureUs,
                                       m.timestamp + perUs * m.readoutTimeUs, &z))
            in.lensPosition = static_cast<int16_t>(z + 0.5f);
        // The object distance needs the tilt; the actuator's run mode picks the model.
        if (upright) {
            // The distance depends on how gravity pulls on the lens, hence the requirement of a
            // tilt reading. A negative model index means no model for the run mode, and the
            // distance then stays at 0.
            in.model =
                static_cast<int16_t>(CLensPositions::DistanceModel(lens->FocusRunMode(m.channel)));
            if (in.model >= 0)
                in.distance =
                    static_cast<uint16_t>(descr.distanceModel[in.model].PositionToDistance(
                        in.angles[2], in.lensPosition));
        }
    }
    // The second exposure's frame was read while the lens stood where its own offset says.
    if (secondExposure && secondAveraged) {
        in.lensX = in.secondX;
        in.lensY = in.secondY;
    }
    // A frame the host sends back, or one it replays from its history, brings its own values;
    // any other tells the host what the units got.
    const auto* input = HostSectionGet<sCIspMetaDataSharedInput>(block);
    // Decides the direction of the data: from the host's sections into the inputs, or the other
    // way. A stored frame must not overwrite its record, or a second replay would differ from the
    // first.
    const bool stored =
        m.captureType == 5 || (input && input->frameSource == eHostFrameSource::Replayed);
    // A second exposure prefers the offset in its own section; otherwise the raw section supplies
    // it. The distance exists in the raw section alone, so it is taken from there in both cases.
    if (stored && (r || (secondExposure && second))) {
        if (secondExposure && second) {
            in.lensX = second->lensOffset[0];
            in.lensY = second->lensOffset[1];
        } else {
            in.lensX = r->pdpLensOffset[0];
            in.lensY = r->pdpLensOffset[1];
        }
        if (r)
            in.distance = r->pdpFocusDistance;
    } else if (!stored) {
        // All the inputs are written together, including the model index and the angles, so that
        // the record explains the distance stored beside them.
        if (r) {
            std::memcpy(r->pdpAngles, in.angles, sizeof(r->pdpAngles));
            r->pdpLensPosition = in.lensPosition;
            r->pdpLensOffset[0] = in.lensX;
            r->pdpLensOffset[1] = in.lensY;
            r->pdpFocusDistance = in.distance;
            r->pdpModelIndex = in.model;
        }
        if (second) {
            second->lensOffset[0] = in.secondX;
            second->lensOffset[1] = in.secondY;
        }
    }
    return in;
}

// ---- Defect and phase-pixel correction ----

namespace {

constexpr uint32_t kDynDpcStride = 4096;
constexpr uint32_t kDynDpcSlot = 19;
// Where the defect-pixel filter's output holds its settings record, and the record's control
// word bit that takes the static list.
constexpr size_t kDpcSettingsAt = offsetof(sDpcOutput, settings);
// Bit 1 of the control word. When it is clear, the static list is dropped for the frame even if
// the channel has a table.
constexpr uint32_t kDpcStaticListOn = 1u << 1;
// DpcSettingsCompute copies the start of one record type into the other as bytes. These checks
// keep that copy valid: the named fields must lie at the same offsets, and the target must not be
// larger than the source. A change in either record that breaks this stops the build.
static_assert(
    offsetof(sRawProcDPCGen8Settings, control) == offsetof(sRawProcDPCBirchSettings, control) &&
    offsetof(sRawProcDPCGen8Settings, tables) == offsetof(sRawProcDPCBirchSettings, thresholds) &&
    offsetof(sRawProcDPCGen8Settings, strengthHigh) == offsetof(sRawProcDPCBirchSettings, mode) &&
    offsetof(sRawProcDPCGen8Settings, thresholds) ==
        offsetof(sRawProcDPCBirchSettings, coefficients) &&
    offsetof(sRawProcDPCGen8Settings, seventh) == offsetof(sRawProcDPCBirchSettings, despeckle) &&
    offsetof(sRawProcDPCGen8Settings, options) ==
        offsetof(sRawProcDPCBirchSettings, channelLimitWord) &&
    sizeof(sRawProcDPCGen8Settings) <= sizeof(sRawProcDPCBirchSettings));
// Per-frame DMA use flags of the defect outputs: static tables of scaler 0 and 1 (also
// `staticDpcValid`: the scaler has a valid static list this frame), then their dynamic outputs
// (also `dynDpcOut`).
constexpr size_t kDmaStaticDpc[2] = {0, 4};
// Index 0 of each pair belongs to scaler 0 and index 1 to scaler 1, so a scaler's static and
// dynamic flags are neighbours and the two scalers lie four apart.
constexpr size_t kDmaDynDpc[2] = {1, 5};

// A frame's own parameters for the defect-pixel settings; `gain` is the ISP's gain that the case
// takes (the channel's for a regenerated frame, the frame's for a still's pass). The exposure's
// `exposureUs` is also `exposureTime`, its `luxEstimate` also `aeExtraValue`. The filter's
// generation takes no HDR ratio, auxiliary level or extra digital gain flag.
sDpcInputTrailer DpcFrameParameters(const sMetaData& m, uint16_t gain) {
    // Fields that are not filled stay zero. The caller passes the ISP gain because its source
    // differs by case: the channel's gain for a regenerated frame, the frame's digital gain for a
    // still's pass.
    sDpcInputTrailer t{};
    t.sensorId = m.tuningId;
    t.gainA = m.ae.analogGain;
    t.gainB = m.ae.sensorDigitalGain;
    t.gainC = gain;
    t.gainScale = m.blcNormGain;
    t.exposureWords[1] = m.ae.exposureUs;
    t.lux = m.ae.luxEstimate;
    t.pixelModeFlag = m.binW != 0 || m.binH != 0;
    // Copies the four gains in the record's own order, red, green-red, green-blue, blue.
    // DpcReplayParameters fills the same array entry by entry and must keep to that order.
    std::memcpy(t.colourGains, &m.wbGainAdj, sizeof(t.colourGains));
    t.sensorMode = m.configIndex;
    t.firstPixel = static_cast<uint32_t>(m.rawFormat.firstPixel);
    return t;
}

// A frame the host sends back: the parameters its host block recorded (the sensor, exposure and
// gains, the range gain and white balance), the binning and Bayer order the frame's own.
bool DpcReplayParameters(std::span<const uint8_t> block, const sMetaData& m,
                         sDpcInputTrailer* out) {
    // All three sections are required. If one is missing the function fails before `out` is
    // written, and the caller leaves the settings as they are instead of mixing recorded and
    // present values.
    const auto* input = HostSectionGet<const sCIspMetaDataSharedInput>(block);
    const auto* ae = HostSectionGet<const sCIspMetaDataSharedAE>(block);
    const auto* raw = HostSectionGet<const sCIspMetaDataSharedRawProc>(block);
    if (!input || !ae || !raw)
        return false;
    // Starts from the frame's own parameters so that binning, Bayer order and mode are filled,
    // then replaces what the host recorded. The gain of 0 passed here is a placeholder that
    // `gainC` overwrites below.
    sDpcInputTrailer t = DpcFrameParameters(m, 0);
    t.sensorId = input->sensorId;
    t.gainA = ae->analogGain;
    t.gainB = ae->sensorDigitalGain;
    t.gainC = static_cast<uint16_t>(ae->totalDigitalGain);
    t.gainScale = raw->blcNormGain;
    t.exposureWords[1] = ae->exposureUs;
    t.lux = static_cast<uint16_t>(ae->lux);
    t.colourGains[0] = raw->normGains.r;
    t.colourGains[1] = t.colourGains[2] = raw->normGains.g;
    t.colourGains[3] = raw->normGains.b;
    *out = t;
    return true;
}

// The channel's static table that a regenerated frame's host defect record names by its id, or
// none.
std::span<const uint32_t> HistoryStaticTable(const sAlgoControlChDescr& d, const sMetaData& m) {
    // Byte positions in the host's record: the word at 8 gives the place of the section, and the
    // id lies 36 bytes into it. They are read by copying, since neither needs to be aligned.
    constexpr size_t kSectionAt = 8, kIdAt = 36;
    const CBuffer* b = m.history.hostDpcBuf;
    if (!b || !m.history.hostDpcSel || b->PlaneCount() == 0 ||
        b->PlaneSize(0) < kSectionAt + sizeof(uint32_t))
        return {};
    const auto* bytes = static_cast<const uint8_t*>(b->PlaneAddress(0));
    uint32_t at = 0, id = 0;
    std::memcpy(&at, bytes + kSectionAt, sizeof(at));
    // A zero offset means no section. The sum is made in `size_t`, so a large offset cannot wrap
    // and pass the test; the id must end inside the plane.
    if (at == 0 || b->PlaneSize(0) < size_t{at} + kIdAt + sizeof(id))
        return {};
    std::memcpy(&id, bytes + at + kIdAt, sizeof(id));
    // Table 1 is searched first and table 0 second, so the former wins if both carry the id. The
    // result points into the channel's table, is counted in 32-bit words and is limited to
    // `kStaticDefectBytes`.
    for (const size_t i : {size_t{1}, size_t{0}}) {
        const sStaticDefectTable& t = d.staticDefectTable[i];
        if (t.data && t.id == id)
            return {reinterpret_cast<const uint32_t*>(t.data),
                    std::min<size_t>(t.size, kStaticDefectBytes) / sizeof(uint32_t)};
    }
    return {};
}

}  // namespace

// Computes defect-pixel settings with the filter object of the frame's camera and programs them at
// once. It returns false, with nothing programmed, when the camera number is out of range or has
// no filter object. `staticTableNow` must be set before the call, because the result may clear it.
bool CAlgoControlFennel::DpcSettingsCompute(uint64_t ch, const sMetaData& m,
                                            const sDpcInputTrailer& t, uint32_t staticCount) {
    CDPCTovraBirch* dpc =
        m.channel < CDPCTovraBirch::kChannels ? CDPCTovraBirch::inst[m.channel] : nullptr;
    if (!dpc)
        return false;
    sRawProcDPCBirchSettings computed;
    dpc->SettingsCompute(t, staticCount, computed);
    sRawProcDPCGen8Settings settings;
    std::memcpy(&settings, &computed, sizeof(settings));
    DpcSettingsProgram(ch, settings);
    chRegConfig[ch].staticTableState = computed.reserved8;
    // The computed control word can reject the static list. Clearing the table here is what makes
    // PrepareStaticDPCBuffer release its buffer and configure an empty list afterwards.
    if (!(computed.control & kDpcStaticListOn))
        chRegConfig[ch].staticTableNow = {};
    return true;
}

// Sets up defect correction and then phase-pixel correction, which share a hardware unit and its
// bypass. The order is: decide the bypass, choose the static table, program the settings, build
// the static lists, and correct the phase pixels last. That last step may turn the unit on for
// itself after the defect part was switched off.
void CAlgoControlFennel::PDCSetup(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    const sMetaData* m = MetaIn(f.meta);
    if (!m || !fc.hRawScaleDrv[0])
        return;
    // The frame's phase-pixel correction starts without results.
    std::memset(fc.pdcCleared, 0, sizeof fc.pdcCleared);
    // Both scalers' flags are cleared up front, so a return before the lists are built leaves no
    // DMA running for them.
    for (size_t s = 0; s < 2; s++)
        fc.dmaEn[kDmaStaticDpc[s]] = fc.dmaEn[kDmaDynDpc[s]] = 0;
    if (static_cast<uint32_t>(m->strobeMode) == 1 && fc.hRawScaleDrv[1])
        fc.hRawScaleDrv[1]->PDCBypass(true);
    // The scalers in use: scaler 1 only while both share the input, so that the bypass the raw
    // scale mode gave it above stays.
    auto both = [&](bool bypass) {
        for (size_t s = 0; s < (d.dualRsclActive ? 2u : 1u); s++)
            if (fc.hRawScaleDrv[s])
                fc.hRawScaleDrv[s]->PDCBypass(bypass);
    };
    const eImageCaptureType flow = f.extra ? f.extra->flowType : eImageCaptureType::Preview;
    // The host's section decides for a frame sent back. The unit is bypassed without a section,
    // when raw input was taken with the correction off, or when the correction was not on.
    // Settings are computed just when it was on and all the recorded parameters are present.
    if (m->captureType == 5) {
        const std::span<const uint8_t> block = HostBlockOf(f.hostMeta);
        const sCIspMetaDataSharedRawProc* r = RawSectionOf(f.hostMeta);
        const auto* input = HostSectionGet<sCIspMetaDataSharedInput>(block);
        if (!r) {
            both(true);
        } else if (input && input->rawProcessed == 1 && r->dpcOff) {
            both(true);
        } else {
            both(r->dpcOn == 0);
            // The host's own values make the settings of the frame it sends back; it brings no
            // static list.
            sDpcInputTrailer t;
            if (r->dpcOn && DpcReplayParameters(block, *m, &t))
                DpcSettingsCompute(ch, *m, t, 0);
        }
    } else if (flow == eImageCaptureType::Regenerated) {
        both(false);
        // A frame the history regenerates: its own parameters, and the static table its host
        // defect record names.
        fc.staticTableNow = HistoryStaticTable(d, *m);
        // The table found by its id is set just above, because its length goes into the
        // computation and the computation may clear it again. A length of 0 states that no table
        // matched.
        DpcSettingsCompute(ch, *m, DpcFrameParameters(*m, static_cast<uint16_t>(d.ispGain)),
                           static_cast<uint32_t>(fc.staticTableNow.size()));
    } else {
        both(d.DPCEn == 0);
    }
    const bool regenerated = flow == eImageCaptureType::Regenerated;
    // The channel's static table, unless the frame's settings switch the static list off.
    const sStaticDefectTable& table = d.staticDefectTable[0];
    // A regenerated frame has chosen its table already and must keep it. Other frames take table 0
    // of the channel, limited in size; a missing table gives an empty list.
    if (!regenerated)
        fc.staticTableNow = {
            reinterpret_cast<const uint32_t*>(table.data),
            table.data ? std::min<size_t>(table.size, kStaticDefectBytes) / sizeof(uint32_t) : 0};
    // The phase pixels are corrected whether or not the defects are.
    if (!d.DPCEn)
        return PhasePixelCorrection(ch, f, *m);
    // A still's pass has no statistics of its own: its settings are made from its parameters.
    // (A regenerated frame has had its own.)
    if (regenerated) {
        // Its settings and static table are those above.
    } else if (d.inMultiPass) {
        DpcSettingsCompute(ch, *m, DpcFrameParameters(*m, m->ae.digitalGain),
                           static_cast<uint32_t>(fc.staticTableNow.size()));
    } else if (d.heldBufA && d.heldBufA->PlaneCount() &&
               d.heldBufA->PlaneSize(0) >= kDpcSettingsAt + sizeof(sRawProcDPCGen8Settings)) {
        // A preview frame takes the settings the defect-pixel filter made from the newest
        // statistics, as they stand.
        const auto* settings = reinterpret_cast<const sRawProcDPCGen8Settings*>(
            static_cast<const uint8_t*>(d.heldBufA->PlaneAddress(0)) + kDpcSettingsAt);
        // The settings lie inside the filter's output buffer at a fixed offset and are programmed
        // without a computation here. The size test before this makes sure that the whole record
        // is in the plane.
        DpcSettingsProgram(ch, *settings);
        fc.staticTableState = settings->reserved8;
        if (!(settings->control & kDpcStaticListOn))
            fc.staticTableNow = {};
    }
    // The dynamic defect list goes out for preview frames on which its decimation slot runs.
    bool ready = true;
    // Without the service the list is output on each frame, unlike SlotRuns, which answers no in
    // that case.
    if (CPipelineDecimationService* service = CPipelineDecimationService::instance) {
        float rate = 0.0f;
        int unused = 0;
        ready = service->IsSlotReadyToRun(kDynDpcSlot, d.channelIndex, m->frameNumber, &rate,
                                          unused, 1.0f) == 1;
    }
    fc.dynDpcStride = kDynDpcStride;
    const size_t scalers = d.dualRsclActive ? 2 : 1;
    // The output is configured on the scalers in use whatever the slot says; the DMA flag alone
    // decides whether the frame writes a list. Stills write none.
    for (size_t s = 0; s < scalers; s++) {
        if (!fc.hRawScaleDrv[s])
            continue;
        fc.hRawScaleDrv[s]->DynamicDPCOutputConfig(true, kDynDpcStride);
        fc.dmaEn[kDmaDynDpc[s]] = ready && flow != eImageCaptureType::Still;
    }
    // Comes after each place that can clear `staticTableNow`, as the lists are built from what is
    // left in it.
    PrepareStaticDPCBuffer(ch, *m, regenerated);
    PhasePixelCorrection(ch, f, *m);
}

// Programs the phase-pixel correction of both scalers from the windows that PDPSetup left in the
// metadata. Inputs that do not depend on the scaler are gathered once; the loop then adds the
// window and generates the image. A scaler without a window gets a bypass image, so that no
// earlier correction stays in its registers.
void CAlgoControlFennel::PhasePixelCorrection(uint64_t ch, const sFrame& f, const sMetaData& m) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    PDAF::Sensor sensor{};
    std::memcpy(&sensor, d.pdafSensor, sizeof(sensor));
    // Read before the loop changes it. It tells whether the defect part was switched off for this
    // frame, which decides below whether that part has to be disabled separately.
    const bool bypassed = fc.hRawProcDrv && fc.hRawProcDrv->IsPDCBypass();
    // The correction needs the detection unit running, at least one of its two enables, and a
    // block update. Frames whose phase-pixel parameters came ready-made are left out, since no
    // windows were recorded for them.
    const bool runs = sensor.descr && !m.afe.pdpParams && fc.hRawProcDrv &&
                      !fc.hRawProcDrv->IsPDPBypass(0) && (d.pdcFPEnA || d.pdcFPEnB) &&
                      d.blockUpdateEn;
    // The correction's inputs that do not change with the scaler.
    PDAF::ISP::PDCImage::Input in{};
    in.binX = sensor.binningX;
    in.binY = sensor.binningY;
    in.colourPhase = static_cast<uint8_t>(m.rawFormat.firstPixel);
    in.lux = 1000;
    // A coefficient that reads as zero is replaced by its default, one by one, so a missing
    // provider gives the defaults for all three. The names do not map in order: `noiseA` takes
    // `b`, `noiseB` takes `a` and `noiseC` takes `k`.
    uint32_t k = 0, a = 0, b = 0;
    if (const CSensorNoiseCoefficients* noise = CSensorNoiseCoefficients::Provider())
        noise->SensorNoiseCoefficientsGet(m.channel, &k, &a, &b);
    in.noiseA = b ? b : 262144;
    in.noiseB = a ? a : 131072;
    in.noiseC = k ? k : 8192;
    in.gain1 = in.gain2 = 256;
    in.fpcScale = 256;
    if (const auto* ae = HostSectionGet<sCIspMetaDataSharedAE>(HostBlockOf(f.hostMeta))) {
        in.lux = ae->lux;
        in.gain1 = ae->analogGain;
        in.gain2 = ae->sensorDigitalGain;
        // The part of the digital gain that goes beyond the range gain. The host's exposure
        // section replaces the unity defaults as a set. A range gain of 0 gives 0 instead of a
        // division by zero.
        in.fpcScale = m.rangeGain ? m.ae.ispGain * m.ae.digitalGain / m.rangeGain : 0;
    }
    in.blackLevel = static_cast<int16_t>(m.sensorBlackLevel);
    in.digitalGain = static_cast<uint16_t>(m.blcNormGain * 16u);
    in.colourGainR = m.awb.gains.r;
    // Green is the mean of its two gains, added in 32 bits so the sum cannot wrap: 4000 and 4200
    // give 4100.
    in.colourGainG = static_cast<uint16_t>((uint32_t{m.awb.gains.gr} + m.awb.gains.gb) / 2);
    in.colourGainB = m.awb.gains.b;
    in.fpxEnable = d.pdcFPEnB;
    in.fpcEnable = d.pdcFPEnA;
    for (size_t s = 0; s < 2; s++) {
        CISPRawScaleDrv* scaler = fc.hRawScaleDrv[s];
        const sBTRect& w = m.afe.pdpInFrame[s];
        PDAF::ISP::PDCImage& image = pdcParams[s];
        if (runs && w.width != 0 && w.height != 0) {
            in.crop = {w.x, w.y, static_cast<int32_t>(w.width), static_cast<int32_t>(w.height)};
            image.Gen(sensor, in);
            if (scaler) {
                scaler->PDCSetFP(PDAF::ISP::PDC::FromImage(image));
                // The unit is about to be released for the phase pixels. If it was bypassed, the
                // defect part must be disabled first, or releasing the unit would start a defect
                // correction that this frame had switched off.
                if (bypassed)
                    scaler->DPCDisable();
                scaler->PDCBypass(false);
            }
        } else {
            // Only the phase-pixel configuration is written here. The unit's bypass is left alone,
            // because the defect correction may still need the unit.
            image.GenBypass();
            if (scaler)
                scaler->PDCSetConfigFP(PDAF::ISP::PDC::FromImage(image));
        }
    }
}

// Writes the settings record and the control word to the scalers in use. Both are needed: the
// configuration call carries the control word on its own, taken from the same record.
void CAlgoControlFennel::DpcSettingsProgram(uint64_t ch, const sRawProcDPCGen8Settings& settings) {
    const sFennelChannel& fc = chRegConfig[ch];
    const size_t scalers = Descr(ch)->dualRsclActive ? 2 : 1;
    sRawProcDPCGen8Config config{settings.control};
    for (size_t s = 0; s < scalers; s++)
        if (fc.hRawScaleDrv[s]) {
            fc.hRawScaleDrv[s]->DPCConfigSettings(&settings);
            fc.hRawScaleDrv[s]->DPCConfig(&config);
        }
}

// Gives the buffer back and clears the pointer, so that a second call does nothing.
// PrepareStaticDPCBuffer also uses a null pointer as its sign that a list has to be built.
void CAlgoControlFennel::StaticDpcRelease(sFennelChannel& fc, size_t s) {
    if (fc.staticDpcBuf[s])
        fc.staticDpcBuf[s]->Release();
    fc.staticDpcBuf[s] = nullptr;
}

// The sensor's defects inside each raw scaler's window. With one scaler the list is kept while
// its window stays; with two, both are built every frame (the window kept is the second's).
void CAlgoControlFennel::PrepareStaticDPCBuffer(uint64_t ch, const sMetaData& m, bool regenerated) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    // The frame's table (capture type 3's second table is the host's, for regenerated frames).
    const std::span<const uint32_t> entries = fc.staticTableNow;
    // Each turn either keeps the existing list, leaves the scaler with an empty one, or builds a
    // new one. The driver is told the length in the last two cases; a kept list needs no new
    // configuration.
    for (size_t s = 0; s < 2; s++) {
        CISPRawScaleDrv* scaler = fc.hRawScaleDrv[s];
        // The sensor's region, the ISP's crop and the front end's, or the scaler's own window.
        sBTRect window{m.sensorRegion.x + m.ispCrop.x + m.zoomCrop.x,
                       m.sensorRegion.y + m.ispCrop.y + m.zoomCrop.y, m.zoomCrop.width,
                       m.zoomCrop.height};
        if (d.dualRsclActive)
            window = fc.rsclWindow[s];
        // One window is remembered for both scalers. With two scalers in use, scaler 0 is compared
        // with scaler 1's window of the frame before, and scaler 1 with the one just stored for
        // scaler 0, so differing windows cause a rebuild each time. With one scaler this test is
        // what saves the work.
        if (fc.staticDpcBuf[s] && window == fc.staticDpcWindow) {
            fc.dmaEn[kDmaStaticDpc[s]] = s == 0 || d.dualRsclActive;
            return;
        }
        if (s == 1 && !d.dualRsclActive)
            return;
        fc.staticDpcWindow = window;
        fc.staticDpcCount[s] = 0;
        if (entries.empty()) {
            StaticDpcRelease(fc, s);
            if (scaler)
                scaler->DPCInputStaticTableConfig(0);
            continue;
        }
        StaticDpcRelease(fc, s);
        CBufferPool* pool = Pool(PoolIndex(ch, 0, 1));
        // The pool is asked without waiting, so a frame is never held up for a list. If no buffer
        // is free the list is left empty for this frame, and the null pointer makes the next frame
        // try again.
        fc.staticDpcBuf[s] = pool ? pool->Get(kfx::os::kNoWait) : nullptr;
        if (!fc.staticDpcBuf[s]) {
            if (DbgLevelGet() > 9)
                CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                               "Static DPC buffer unavailable\n");
            if (scaler)
                scaler->DPCInputStaticTableConfig(0);
            continue;
        }
        CBuffer* buffer = fc.staticDpcBuf[s];
        const std::span<uint32_t> out(static_cast<uint32_t*>(buffer->PlaneAddress(0)),
                                      buffer->PlaneSize(0) / sizeof(uint32_t));
        // The builder takes the list as a whole for a regenerated frame, or for a single scaler
        // whose window starts at the origin. In other cases it works with the window.
        const bool whole = regenerated || (!d.dualRsclActive && window.x == 0 && window.y == 0);
        const size_t n = StaticDefectListBuild(entries, window, whole, out);
        fc.staticDpcCount[s] = static_cast<uint32_t>(n);
        fc.dmaEn[kDmaStaticDpc[s]] = n != 0;
        // The list was written by the processor and is read by DMA, so it is written back before
        // the frame uses it. An empty list has its DMA flag clear and needs no write-back.
        if (n)
            buffer->WriteBack();
        // The driver takes the length in bytes: 100 entries are 400. A length of 0 tells it that
        // there is no static list.
        if (scaler)
            scaler->DPCInputStaticTableConfig(static_cast<uint32_t>(n * sizeof(uint32_t)));
    }
}

// Fills the motion weights of the temporal filter from the tuning's block gains and the measured
// noise, and returns the scale they were made with. The camera number is checked before it is used
// to look up the tuning.
float CAlgoControlFennel::MakeMotiontable(uint16_t* table, uint32_t count, const sMetaData* m,
                                          float x, const float* sigma) {
    constexpr uint32_t kCameras = 6;
    const CSensorTuningParam* tuning = m && m->channel < kCameras && CTuningParamService::instance
                                           ? CTuningParamService::instance->ByChannel(m->channel)
                                           : nullptr;
    const sCTFTuningParam* ctf = tuning ? tuning->CTFTuningParamGet() : nullptr;
    // Without a tuning, or with a table that is too short, the table is left untouched and the
    // scale falls back to twice `x`. The caller therefore still gets a usable number and loads the
    // weights that were there before.
    if (!table || !sigma || count < kMotionBlocks * kMotionEntries || !ctf)
        return 2.0f * x;
    float gains[kMotionBlocks];
    float noise[kMotionBlocks];
    std::memcpy(gains, ctf->motionBlockGains, sizeof(gains));
    std::memcpy(noise, sigma, sizeof(noise));
    // The weights are made in a local array and copied in one go, so the channel's table is not
    // changed until the whole set exists.
    uint16_t weights[kMotionBlocks * kMotionEntries];
    const float scale = MakeMotionTable(gains, noise, x, weights);
    std::memcpy(table, weights, sizeof(weights));
    return scale;
}

void CAlgoControlFennel::FPNRSetup(uint64_t ch, const sFrame&) {
    const sFennelChannel& fc = chRegConfig[ch];
    if (fc.hRawScaleDrv[0])
        fc.hRawScaleDrv[0]->FPNRBypass(true);
    if (Descr(ch)->dualRsclActive && fc.hRawScaleDrv[1])
        fc.hRawScaleDrv[1]->FPNRBypass(true);
}

void CAlgoControlFennel::FHSSetup(uint64_t ch, const sFrame&) {
    const sDescr& d = *Descr(ch);
    CISPRawProcDrvFennel* raw = chRegConfig[ch].hRawProcDrv;
    if (!raw)
        return;
    // Both scalers' stages are set on each call. When the scalers halve the picture, the stage
    // gets the source width and half of it, for example 2064 and 1032; RsclCropMergeSetup halves
    // its merge widths under the same flag.
    for (uint32_t s = 0; s < 2; s++) {
        if (d.dualRsclEn)
            raw->FHSConfig(d.rawSrcWidth, static_cast<uint16_t>(d.rawSrcWidth >> 1), s);
        else
            raw->FHSBypass(true, s);
    }
}

void CAlgoControlFennel::CCFSetup(uint64_t ch, const sFrame&) {
    if (CISPRawProcDrvFennel* raw = chRegConfig[ch].hRawProcDrv)
        raw->CCFBypass(true);
}

// ---- Highlight recovery ----

void CAlgoControlFennel::HRSetup(uint64_t ch, const sFrame& f) {
    // Builds three lookup tables from the same parameter set and programs them together with the
    // slope, coefficients and level of the frame. `hrActive` tells afterwards whether the stage
    // runs.
    sFennelChannel& fc = chRegConfig[ch];
    CISPRawProcDrvFennel* raw = fc.hRawProcDrv;
    sMetaData* m = MetaIn(f.meta);
    if (!raw || !m)
        return;
    fc.hrActive = 0;
    // The first pass of a two-output still is left out, as it is in WBGSetup and RNFSetup, where
    // that pass also goes through without processing.
    if (!m->hrOn || m->processing.passInfo.passKind == 1) {
        raw->HRBypass(true);
        return;
    }
    // The output configuration beyond its enable and size is the raw driver's default.
    sHRout out{};
    out.enable = 1;
    out.frameWidth = Descr(ch)->inputWidth;
    out.frameHeight = Descr(ch)->inputHeight;
    uint16_t recovery[AlgoMiscFennel::kHRRecoveryEntries];
    uint16_t blend[AlgoMiscFennel::kHRInBlendEntries];
    uint16_t clip[AlgoMiscFennel::kHRSoftClipEntries];
    const sHRMetaData& hr = m->hr;
    algoMisc.CalcHRrcvLUT(recovery, hr.hrLutParam);
    algoMisc.CalcHRInBlendLUT(blend, hr.hrLutParam);
    algoMisc.CalcHRSoftClipLUT(clip, hr.hrLutParam);
    raw->HRrcvLUTSet(recovery);
    raw->HRInBlendLUTSet(blend);
    raw->HRSoftClipLUTSet(clip);
    float coeff[3];
    std::memcpy(coeff, hr.hrCoeff, sizeof(coeff));
    // The white-balance digital gain is given as a factor in which 8192 is 1.0, so 12288 becomes
    // 1.5.
    raw->HRParamSet(&out, hr.hrSlope, coeff, static_cast<float>(m->wbDigitalGain) / 8192.0f,
                    hr.hrLevel, hr.hrLutParam, hr.hrDownX, hr.hrDownY);
    fc.hrActive = 1;
}

// Starts from a disabled unit and enables it again only when the frame has a destination buffer,
// metadata and highlight recovery. Each early return therefore leaves the hue map off and its flag
// clear.
void CAlgoControlFennel::HueMapSetup(uint64_t ch, const sFrame& f) {
    const sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPHueMapDrvFennel* hue = fc.hHueMapDrv;
    const sMetaData* m = MetaIn(f.meta);
    fc.hueMapActive = 0;
    if (!hue)
        return;
    hue->Enable(false);
    if (!f.eighth || !m || !m->hrOn)
        return;
    const sHRMetaData& hr = m->hr;
    const auto over = [](uint32_t v, uint32_t by) { return by ? v / by : 0u; };
    // The source is the input after binning: a width of 4032 with a factor of 2 gives 2016. A
    // factor of 0 gives size 0 instead of a division by zero.
    hue->SetSrcSize(over(d.inputWidth, hr.hrDownX), over(d.inputHeight, hr.hrDownY));
    hue->Enable(true);
    float coeff[3];
    std::memcpy(coeff, hr.hrCoeff, sizeof(coeff));
    // The gain in 14-bit fractions, a 1/1024 above the frame's; halves away from zero.
    const double gain = std::round(static_cast<double>(hr.hueGain) * 1.0009765625 * 16384.0);
    // With a hue gain of 1.0 the gain is 1.0009765625 * 16384 = 16400. The shift is handed over
    // with its sign reversed.
    hue->Config(hr.hrSlope, coeff, -static_cast<int>(hr.hueShift), static_cast<int>(gain),
                static_cast<int>(m->rawFormat.firstPixel));
    hue->MCConfig(true);
    fc.hueMapActive = 1;
}

// ---- Spatial and chroma noise filters ----

namespace {

// BT.601 RGB to YCbCr in 12-bit fractions.
constexpr int16_t kBt601[9] = {1224, 2404, 466, -691, -1356, 2048, 2048, -1715, -333};
constexpr uint32_t kNfSlot = 12;

}  // namespace

// Chooses the spatial and chroma filter values of the frame from the host's sections or from the
// channel's state, and programs them when the slot allows. The chroma enable follows each frame.
// The bypass is written more than once on the way; the last line of the function decides.
void CAlgoControlFennel::NFSetup(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPNOIProcDrvFennel* noi = fc.hNoiProcDrv;
    sMetaData* m = MetaIn(f.meta);
    if (!noi || !m)
        return;
    const eImageCaptureType flow = f.extra ? f.extra->flowType : eImageCaptureType::Preview;
    // Brackets and pending capture requests are treated like stills here, since their frames end
    // up in a still picture. They take the still's chroma enable, which the reuse of a flash white
    // balance turns off.
    const bool stillLike =
        m->ae.bracketingActive || m->captureRequestPending || flow == eImageCaptureType::Still;
    const bool cnf = stillLike ? d.cnfEnStill && fc.nfBlockEn[1] && !d.flashAwbReuse
                               : d.CNFEn && fc.nfBlockEn[1];
    if (!fc.nfBlockEn[1]) {
        noi->NFBypass(true);
        return;
    }
    const bool secondScaler = static_cast<uint32_t>(m->strobeMode) != 0;
    if (m->captureType == 5 || m->captureType == 6) {
        // A frame the host sends back brings the values it was filtered with; without its
        // sections the filter keeps its values.
        const std::span<const uint8_t> block = HostBlockOf(f.hostMeta);
        const auto* nf = HostSectionGet<sCIspMetaDataSharedNoiseFilter>(block);
        const auto* input = HostSectionGet<sCIspMetaDataSharedInput>(block);
        const sCIspMetaDataSharedRawProc* r = RawSectionOf(f.hostMeta);
        // All three sections are needed, because strengths, gains and scale come from different
        // ones. If one is missing nothing is recomputed and the filter goes on with its present
        // values.
        if (nf && input && r) {
            // The front end's scale: its output area over its crop, in 1/1024.
            const sCIspRect16 crop = input->frontEndCrop;
            const sCIspSize16 out = input->frontEndOutputSize;
            const uint64_t in = uint64_t{crop.width} * crop.height;
            // The scale is the ratio of areas with 1024 as 1.0. An output of 2000 by 1500 from a
            // crop of 4000 by 3000 gives 256, the same as the fixed value for a half-resolution
            // pass. The product needs 64 bits, and an empty crop gives 0.
            const uint32_t q =
                d.halfResPass ? 256
                : in          ? static_cast<uint32_t>(uint64_t{out.width} * out.height * 1024 / in)
                              : 0;
            int16_t matrix[9];
            std::memcpy(matrix, kBt601, sizeof(matrix));
            sBTRGGB16 wb = m->wbGainAdj;
            noi->NFProcess(m->tuningId, false, nf->nfKnob, nf->cnfKnob, nf->analogGain,
                           nf->digitalGain, nf->sensorDigitalGain, r->blcNormGain,
                           m->binW || m->binH, m->hdrConfig, static_cast<uint16_t>(m->hdrFirstMax),
                           nf->hdrRatio, q, d.halfResPass, &wb, matrix);
            noi->EnableCNF(nf->cnfOn != 0);
            noi->NFApply();
        }
        noi->NFBypass(secondScaler);
    } else {
        // A regenerated still uses the chroma enable it was taken with. The result is also written
        // to the host's section, so a later replay of the frame can repeat the choice.
        const bool cnfOn =
            flow == eImageCaptureType::Regenerated ? m->history.stillCnfEn != 0 : cnf;
        noi->EnableCNF(cnfOn);
        // The host learns whether the chroma-noise filter ran on the frame.
        if (f.hostMeta && f.hostMeta->PlaneCount())
            if (auto* nf = HostSectionGet<sCIspMetaDataSharedNoiseFilter>(std::span<uint8_t>(
                    static_cast<uint8_t*>(f.hostMeta->PlaneAddress(0)), f.hostMeta->PlaneSize(0))))
                nf->cnfOn = cnfOn ? 1 : 0;
        noi->NFBypass(secondScaler);
        const bool forced = m->frameNumber == 0 || d.inMultiPass || d.prevInMultiPass;
        if (SlotRuns(kNfSlot, ch, *m, forced)) {
            // A regenerated still keeps the knobs it was taken with; other frames take the
            // chroma-noise knob of their light level. The lux controller reports those applied.
            const size_t pass = d.inMultiPass ? 1 : 0;
            // The knobs of a regenerated frame are restored into the channel's state, in the row
            // of the current use case for sharpness. The parameters that follow the light level
            // are made just for the other frames, or they would overwrite the restored ones.
            if (flow == eImageCaptureType::Regenerated) {
                d.shKnob[pass] = m->history.stillShKnob;
                d.cnfKnob = m->history.stillCnfKnob;
            } else {
                GenerateLuxAdaptiveParams(&d, m);
            }
            // The controller is told the levels in use after either path above, so its record also
            // covers a regenerated frame, whose levels it did not choose.
            if (d.pLuxCtrl) {
                d.pLuxCtrl->opModes[kLACNF].appliedLevel = d.cnfKnob;
                d.pLuxCtrl->opModes[kLASharpness].appliedLevel = d.shKnob[pass];
            }
            // The front-end scaler's area ratio in 1/1024; an empty input window gives 0.
            uint32_t q = 1024;
            if (flow != eImageCaptureType::Still && flow != eImageCaptureType::Regenerated) {
                const uint64_t in = uint64_t{d.fsclInRect[2]} * d.fsclInRect[3];
                q = d.halfResPass ? 256
                    : in ? static_cast<uint32_t>(uint64_t{d.fsclOutWidth} * d.fsclOutHeight * 1024 /
                                                 in)
                         : 0;
            }
            const auto& ae = m->ae;
            // Keeps the inputs of this recomputation. CTFSetup reads the HDR ratio from here, and
            // as it runs before this set-up in the colour group, it sees the ratio of an earlier
            // recomputation.
            d.nfState = {.shKnob = d.shKnob[pass],
                         .nfKnob = d.nfKnob,
                         .cnfKnob = d.cnfKnob,
                         .gain = {ae.analogGain, ae.sensorDigitalGain, ae.digitalGain},
                         .word = 0,
                         .aeWord = {ae.sceneBrightnessCopy, ae.targetBrightness},
                         .hdrRatio = ae.hdrRatio};
            int16_t matrix[9];
            std::memcpy(matrix, kBt601, sizeof(matrix));
            sBTRGGB16 wb = m->wbGainAdj;
            noi->NFProcess(m->tuningId, flow == eImageCaptureType::Regenerated, d.nfKnob, d.cnfKnob,
                           ae.analogGain, ae.digitalGain, ae.sensorDigitalGain, m->blcNormGain,
                           m->binW || m->binH, m->hdrConfig, static_cast<uint16_t>(m->hdrFirstMax),
                           ae.hdrRatio, q, d.halfResPass, &wb, matrix);
            noi->NFApply();
        }
    }
    // The final bypass: the filter is off for half-resolution output, where MBNRSetup has enabled
    // its multi-scale path if noise reduction is on, and for `strobeMode` 1. It overrides the
    // bypass writes above.
    noi->NFBypass(!fc.nfBlockEn[1] || d.halfResOut || static_cast<uint32_t>(m->strobeMode) == 1);
}

// ---- Temporal filter ----

void CAlgoControlFennel::CTFSetup(uint64_t ch, const sFrame& f) {
    // Decides whether the temporal filter runs and prepares its motion table. The decision follows
    // the exposure's state and is kept in the `kBypassTF` bit of `d.config`. RNFSetup and
    // MBNRSetup read that bit, and as their groups run before this one, they act on the value left
    // by earlier work.
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPNOIProcDrvFennel* noi = fc.hNoiProcDrv;
    sMetaData* m = MetaIn(f.meta);
    if (!noi || !m)
        return;
    const eImageCaptureType flow = f.extra ? f.extra->flowType : eImageCaptureType::Preview;
    // Stills have no previous picture to filter against. The function returns before the frame
    // count and the previous-bypass flag are changed, so the preview's filter history is not
    // advanced by a still.
    if (d.tfOff || flow == eImageCaptureType::Still || flow == eImageCaptureType::Regenerated) {
        d.config |= kBypassTF;
        noi->CTFBypass(true);
        return;
    }
    fc.ctfStartFlag = static_cast<uint32_t>(m->strobeMode) == 0;
    fc.ctfPackNibble = static_cast<uint32_t>(m->rawFormat.packType);
    const auto& ae = m->ae;
    // The exposure's state decides: a new bracket turns the filter off, a settling exposure
    // keeps it as it is, a settled one turns it on again.
    bool bypass;
    // Four cases in order of priority: a bracket in the two named capture modes, exposure states 2
    // and 3, state 1, and any other. In states 2 and 3 the hardware's present bypass is read back
    // and kept.
    if (ae.bracketingActive && (m->captureMode == 6 || m->captureMode == 1)) {
        bypass = true;
    } else if (ae.exposureState == 2 || ae.exposureState == 3) {
        bypass = noi->IsCTFBypass();
    } else if (ae.exposureState == 1) {
        bypass = false;
        // Coming back from a bypass, the count of filtered frames starts again at 0, which holds
        // the filter off for one more frame below. A count of exactly 1 is left alone, so a
        // restart just made is not repeated.
        if (noi->IsCTFBypass() && d.tfRunFrames != 1)
            d.tfRunFrames = 0;
    } else {
        // A new noise size starts the filter again, as does a reduced slave.
        const bool master = m->isMaster;
        // A change of size makes the stored picture unusable as a reference. In a camera group, a
        // slave also stops filtering when it processes less or makes its master's pyramid at a
        // reduced level.
        bypass = d.sizeChanged ||
                 (d.inCameraGroup && !master &&
                  (d.reduceLevelNow != 0 || (m->processing.auxPyrFollow && d.reduceLevel != 0)));
    }
    const std::span<uint8_t> block =
        f.hostMeta && f.hostMeta->PlaneCount()
            ? std::span<uint8_t>(static_cast<uint8_t*>(f.hostMeta->PlaneAddress(0)),
                                 f.hostMeta->PlaneSize(0))
            : std::span<uint8_t>();
    const bool fromHost = m->captureType == 5;
    if (fromHost) {
        const sCIspMetaDataSharedRawProc* r = RawSectionOf(f.hostMeta);
        const auto* input =
            HostSectionGet<sCIspMetaDataSharedInput>(std::span<const uint8_t>(block));
        if (r && input && input->rawProcessed == 1 && r->ctfOff)
            bypass = true;
    }
    if (bypass)
        d.config |= kBypassTF;
    else
        d.config &= ~kBypassTF;
    // The filter stays off one frame longer than the condition, and for the first frame.
    noi->CTFBypass(bypass || d.tfRunFrames == 0 || fc.ctfPrevBypass);
    // Stores the decision itself, not the bypass that was programmed. Storing the latter would
    // feed the one-frame delay back into itself and keep the filter off.
    fc.ctfPrevBypass = bypass;
    // The averaging mode has its own configuration. It also reuses the motion table below instead
    // of computing one, so the two branches on `tnrAvgEn` belong together.
    if (d.tnrAvgEn)
        noi->CTFConfig(0, 0, false, false, static_cast<eNoiProcMLUTMode>(0), 0, 0, 0, 0);
    else
        noi->CTFConfig(0, 0, d.ctfCfgFlag, false, static_cast<eNoiProcMLUTMode>(2), 1, 1, 0, 0);

    float motionScale = 0;
    // The table is loaded just when the filter runs and an earlier frame has made one, as
    // `mtAvgDone` records. No scale is computed on this path, so the host is told 0.
    if (d.tnrAvgEn) {
        if (!bypass && fc.mtAvgDone)
            noi->CTFMotionMemAccess(fc.motionTable, 0, kMotionBlocks * kMotionEntries, true);
    } else if (d.blockUpdateEn) {
        const CSensorTuningParam* tuning = TuningOf(*m);
        const sCTFTuningParam* ctf = tuning ? tuning->CTFTuningParamGet() : nullptr;
        // The motion weights need the tuning's block gains; without them the table stays.
        if (ctf) {
            // The default strength of 128 is replaced by a valid tuning entry. For the one sensor
            // id tested below, binning raises it by 1.9: 128 becomes 243.2, which is passed on as
            // 243.
            double strength = 128;
            sIspNrSharpeningTuning t{};
            tuning->IspNrSharpeningGet(&t, d.inMultiPass, bypass, m->binH, m->binW, d.fsclScale);
            if (t.pairs[sIspNrSharpeningTuning::kCtfStrength].valid)
                strength = t.pairs[sIspNrSharpeningTuning::kCtfStrength].value;
            if (m->tuningId == 835 && (m->binW || m->binH))
                strength *= 1.9;
            // The exposure pair and the HDR ratio the filter compares: those the host's block
            // carries for a frame it sends back, else the frame's and the last recomputed one's.
            uint64_t e = ae.eit;
            // Comes from NFSetup's record, which is refreshed in its decimation slot. A frame sent
            // back replaces the exposure and the ratio separately, depending on which sections it
            // brings.
            uint16_t hdrRatio = d.nfState.hdrRatio;
            if (fromHost) {
                if (const auto* hostAe = HostSectionGet<sCIspMetaDataSharedAE>(block))
                    e = hostAe->eit;
                if (const auto* input = HostSectionGet<sCIspMetaDataSharedInput>(block))
                    hdrRatio = input->hdrRatio;
            }
            // The filter compares the exposure with that of the frame before. With none stored
            // yet, the frame is compared with itself, so no change of exposure is seen.
            const uint64_t p = fc.ctfPrevExpo ? fc.ctfPrevExpo : e;
            float sigma[kMotionBlocks] = {};
            float x = 0;
            // `ctfStatPending` is never raised: the statistics of the filter are not asked for.
            noi->CTFProcess(static_cast<uint8_t>(d.channelIndex), m->fsclOutSize.width,
                            m->fsclOutSize.height, e, p, d.ctfCfgFlag, false, ae.analogGain,
                            ae.sensorDigitalGain, d.ispGain, m->blcNormGain, m->binW || m->binH,
                            m->hdrConfig, static_cast<uint16_t>(m->hdrFirstMax), hdrRatio,
                            static_cast<uint32_t>(d.fsclScale * 1024), d.halfResPass,
                            fc.ctfStartFlag, sigma, &x,
                            m->hrOn ? static_cast<float>(m->hr.digitalGain) / 4096.0f : 1.0f,
                            static_cast<uint16_t>(strength));
            // The noise values and the factor `x` come from the call above, so the order is fixed.
            // The weights then go into the channel's table, or stay as they are if the tuning is
            // missing, and the table is loaded into the hardware in both cases.
            motionScale =
                MakeMotiontable(fc.motionTable, kMotionBlocks * kMotionEntries, m, x, sigma);
            fc.ctfMotionScale = motionScale;
            fc.mtAvgDone = 1;
            // The table's range word: 3 and 0.
            uint16_t lo = 3, hi = 0;
            noi->CTFMotionMemAccess(fc.motionTable, 0, kMotionBlocks * kMotionEntries, lo, hi,
                                    true);
            // Stored after its use as the previous value. On frames that skip this branch it is
            // not updated, so the comparison is with the last frame for which a table was made.
            fc.ctfPrevExpo = e;
        }
    }
    // The host learns the motion scale the table was made with (0 without one), 16.16.
    if (auto* raw = HostSectionGet<sCIspMetaDataSharedRawProc>(block))
        raw->ctfMotionScale = static_cast<uint32_t>(motionScale * 65536.0f);
    noi->CTFDataFormatConfig(d.CTFPixFmt, 0, d.ctfCfgFlag, false, false, false);
    // Counts the frames that reached this point. The first one sees a count of 0 and runs with the
    // filter bypassed, because there is no filtered picture to refer to yet.
    d.tfRunFrames += 1;
}

// ---- Fusion ----

namespace {

// The size the exposure fusion works at: the frame's own size after the front-end scaler, which
// is the picture the ISP processes (a cropped input is smaller than the delivered frame). A frame
// whose metadata carries none keeps the scaler's output, else the delivered size.
std::pair<uint32_t, uint32_t> MultiStepFrameSize(const sAlgoControlChDescr& d,
                                                 const sFrameExtraInfo* extra, const sMetaData* m) {
    // Both sides must be nonzero for a source to count. The last fallback gives 0 by 0 when there
    // is no extra record, so callers must cope with an empty size.
    if (m && m->fsclOutSize.width && m->fsclOutSize.height)
        return {m->fsclOutSize.width, m->fsclOutSize.height};
    if (d.fscl)
        return {d.fsclOutWidth, d.fsclOutHeight};
    return {extra ? extra->srcWidth : 0u, extra ? extra->srcHeight : 0u};
}

}  // namespace

// Programs the fusion of two exposures, which takes place in step 1 of a multi-step frame. In
// other steps all three units are bypassed. Sizes are given twice, at half size for the fine stage
// and at a quarter for the multi-scale stage.
void CAlgoControlFennel::FuseSetup(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPFuseProcDrvFennel* fuse = fc.hFuseProcDrv;
    sMetaData* m = MetaIn(f.meta);
    if (!fuse || !m)
        return;
    // The driver works on a copy: what it makes of the option bytes stays with this frame.
    sFuseProcParam param = fc.fuseParam;
    // The initialisation is done once for the channel but works on the copy made for this frame,
    // so what it puts into the parameters is not kept in the channel's stored set.
    if (!fc.fuseInitDone) {
        fuse->FuseProcInit(&param);
        fc.fuseInitDone = 1;
    }
    if (d.stepId != 1) {
        fuse->MsFuseBypass(true);
        fuse->FuseBypass(true);
        fuse->SBSBypass(true);
        return;
    }
    const auto [w, h] = MultiStepFrameSize(d, f.extra, MetaIn(f.meta));
    fuse->MsFuseBypass(false);
    fuse->FuseBypass(false);
    fuse->SBSBypass(false);
    fuse->SetSrcSize(w, static_cast<uint16_t>(h));
    fuse->FuseProcConfig(0);
    // The number of scales is one less than the number of pyramid levels. With no levels it stays
    // 0, where the subtraction would give a very large scale count.
    fuse->MsFuseScaleNumSet(static_cast<uint8_t>(d.auxPyrLevels ? d.auxPyrLevels - 1 : 0));
    // The grid step is 64 for a sample at full resolution and 128 when that direction is binned. A
    // front-end scaler changes it by its ratio: 64 with an input of 3840 and an output of 1920
    // becomes 128.
    float gx = m->binW ? 128.0f : 64.0f;
    float gy = m->binH ? 128.0f : 64.0f;
    const uint8_t shift = static_cast<uint8_t>(
        m->binW && m->binH && d.rnfRadiusScale ? d.rnfRadiusScale - 1 : d.rnfRadiusScale);
    if (d.fscl && d.fsclOutWidth && d.fsclOutHeight) {
        gx =
            static_cast<float>(static_cast<uint32_t>(gx * d.fsclInRect[2] / d.fsclOutWidth + 0.5f));
        gy = static_cast<float>(
            static_cast<uint32_t>(gy * d.fsclInRect[3] / d.fsclOutHeight + 0.5f));
    }
    // The register takes the step less one, so 64 is written as 63 and 128 as 127. Steps from 1 to
    // 256 fit.
    const auto grid = [](float g) { return static_cast<uint8_t>(static_cast<uint32_t>(g) - 1); };
    fuse->FuseRadGainconfig(static_cast<uint16_t>(w / 2), static_cast<uint16_t>(h / 2), grid(gx),
                            grid(gy), shift);
    // The multi-scale stage works on a picture half as large again, so its radius shift is one
    // less than that of the fine stage while the grid steps stay the same.
    fuse->MsFuseRadGainconfig(static_cast<uint16_t>(w / 4), static_cast<uint16_t>(h / 4), grid(gx),
                              grid(gy), static_cast<uint8_t>(shift - 1));
    fuse->FuseProcProcess(m, &param);
}

// ---- VHDR steps ----

void CAlgoControlFennel::VHDRSetup(uint64_t ch, const sFrame& f) {
    // Programs the back end for the steps of a two-exposure frame. Step 0 sizes the pyramid,
    // aligns the first exposure with a mesh and enables the HDR mask. Step 1 switches the colour
    // block and the pyramid to the fused picture. Step 0 must come first, since later steps read
    // its level count from the channel's state.
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPBESProcDrvFennel* bes = fc.hBESProcDrv;
    CISPCLRProcDrvFennel* clr = fc.hClrProcDrv;
    const auto [w, h] = MultiStepFrameSize(d, f.extra, MetaIn(f.meta));
    const uint32_t step = d.stepId;
    const std::span<uint8_t, kAuxPyrLevels> levelEn = fc.auxPyrLevelEn();
    levelEn[12] = 0;
    if (step == 0) {
        // As deep as both sides allow: one level a doubling from 128.
        uint8_t levels = 0;
        // The smaller side decides. For 1920 by 1080 the bounds 128, 256, 512 and 1024 are met and
        // 2048 is not, which gives 4 levels. Five levels need both sides to be at least 2048, and
        // a side below 128 gives none.
        for (uint32_t bound = 128; levels < 5 && w >= bound && h >= bound; bound *= 2)
            levels++;
        d.auxPyrLevels = levels;
    }
    const uint8_t n = d.auxPyrLevels;
    if (fc.auxPyrNow) {
        levelEn[0] = 1;
        // Levels 1 to 5 and 7 to 11 are enabled in pairs with the same count, so the two sets have
        // equal depth. Entry 6, the start of the second set, stays off.
        for (size_t k = 1; k <= 5; k++)
            levelEn[k] = levelEn[6 + k] = n >= k;
        levelEn[6] = 0;
        fc.auxPyrCfg = {1, 1, static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0, n, 0};
        if (bes)
            bes->SetAuxPyrProcConfig(true, true, n, 1);
    } else {
        for (size_t k = 0; k < 12; k++)
            levelEn[k] = 0;
    }
    fc.auxPyrCfg.auxPyrWord = AuxPyrWordOf(levelEn);
    if (step == 1) {
        if (clr) {
            clr->BEHDRConfig(1, false);
            clr->BECSC1Bypass(true);
        }
        if (bes) {
            // In a half-resolution pass the pyramid's source is half the size in both directions:
            // 1920 becomes 960. The second pair keeps the full size, and the input configuration
            // below tells the unit which of the two cases applies.
            bes->SetAuxPyrProcSrcSize(w >> d.halfResPass, h >> d.halfResPass, w, h);
            bes->AuxPyrProcInputConfig(d.halfResPass, d.halfResPass == 0, 1);
            bes->AuxPyrProcSBMEnable(true);
            bes->AuxPyrProcHDRMaskEnable(false);
        }
        levelEn[12] = d.halfResOut;
    } else if (step == 0 && bes) {
        // Scaler 0 warps the first exposure 1:1.
        bes->EnableScaler(true, 0);
        bes->SetScalerCropStart(0, 0, 0);
        bes->SetOutputPictureSizeFormat(static_cast<uint16_t>(w), static_cast<uint16_t>(h),
                                        static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0,
                                        static_cast<eBESProcOutputFormat>(4), false, false, 0, true,
                                        static_cast<eDMAPixelFormat>(20), false, 0);
        bes->SetBesProcTileConfig(0, true, true, false);
        // The size level of the warp falls as the picture grows: 1920 columns give 1, and anything
        // above 2304 gives 0. BESSetup uses the same limits on the delivered width.
        const uint32_t level = w > 2304 ? 0 : w > 1536 ? 1 : w > 1152 ? 2 : 3;
        // The mesh aligns the first exposure with the second by the frame's warp matrix once it
        // has arrived; without a mesh scaler 0 runs unwarped.
        const sMetaData* m = MetaIn(f.meta);
        const bool mesh = m && BuildVhdrMesh(ch, *m, w, h);
        d.meshReady = mesh;
        // The eleventh argument selects the mesh: 3 with one, 0 without. It has to follow the
        // attempt to build the mesh, since a warp that expects a mesh must not be started when
        // none was made.
        bes->SetupWarpConfig(0, 0, 0, 7, level, 0, 0, 0, 1, 0, mesh ? 3 : 0, 0);
        if (clr) {
            clr->BEHDRConfig(0, true);
            clr->BECSC1Bypass(false);
        }
        bes->SetAuxPyrProcSrcSize(w, h, w, h);
        bes->AuxPyrProcInputConfig(d.halfResOut, d.halfResOut == 0, 0);
        bes->AuxPyrProcSBMEnable(false);
        bes->AuxPyrProcHDRMaskEnable(true);
    }
    // Called for each step, including those that do not fuse: FuseSetup then bypasses its units,
    // so fusion does not carry over from one step to the next.
    FuseSetup(ch, f);
}

// Makes the warp mesh for the first exposure and keeps its buffer in `d.gdcOutBuf`. The channel
// owns the buffer until the next call releases it. On failure no buffer is kept, `meshReady` stays
// 0, and the caller runs the scaler without a mesh.
bool CAlgoControlFennel::BuildVhdrMesh(uint64_t ch, const sMetaData& m, uint32_t w, uint32_t h) {
    sDescr& d = *Descr(ch);
    CISPBESProcDrvFennel* bes = chRegConfig[ch].hBESProcDrv;
    // The previous mesh is given back before a new buffer is requested, so the pool may hand out
    // the same one. Pointer, flag and size are cleared together and do not describe a released
    // buffer.
    if (d.gdcOutBuf) {
        d.gdcOutBuf->Release();
        d.gdcOutBuf = nullptr;
    }
    d.meshReady = 0;
    d.gdcOutSize = 0;
    CBuffer* buf = pWarperM3BufPool ? pWarperM3BufPool->Get(kfx::os::kNoWait) : nullptr;
    // If the pool gave a buffer but there is no back-end driver, the buffer must go back at once,
    // or the pool would lose it.
    if (!buf || !bes)
        return buf ? (buf->Release(), false) : false;
    constexpr float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Until the frame's warp matrix is marked as released, the identity takes its place and the
    // mesh leaves the picture where it is.
    std::memcpy(d.ch63Block, m.processing.frameReleased ? m.hdrWarpMatrix : kIdentity,
                sizeof(d.ch63Block));
    // One strip of whole 32-line rows.
    const uint32_t stripHeight = (h ? (h - 1) / 32 + 1 : 1) * 32;
    // The strip height above is rounded up to whole rows of 32 lines: 1080 lines need 34 rows,
    // which is 1088, and a height of 0 still gives one row.
    uint32_t words = 0;
    // Success takes both a return value of 0 and a nonzero word count. An empty mesh is treated as
    // a failure, since the warp would have nothing to read.
    const bool built =
        bes->SetWarperM3DmaBuffer(d.ch63Block, 1, stripHeight, w, h, w, h, 0, 0, 1,
                                  static_cast<uint32_t*>(buf->PlaneAddress(0)),
                                  static_cast<uint32_t>(buf->PlaneSize(0)), &words) == 0 &&
        words != 0;
    if (!built) {
        buf->Release();
        return false;
    }
    d.gdcOutBuf = buf;
    // The driver counts in 32-bit words while the channel stores bytes, so 1000 words are kept as
    // 4000.
    d.gdcOutSize = words * sizeof(uint32_t);
    d.meshReady = 1;
    return true;
}

// ---- Back-end scalers ----

namespace {

constexpr size_t kWordScaler1Route = 22;
constexpr size_t kWordScaler0Route = 23;
constexpr size_t kWordPyramidRoute = 24;
// Two separate bits steer the warp: one selects the geometric correction and the other bypasses
// the warp. BESSetup reads the register value, changes these two and writes it back, which
// preserves the remaining fields.
constexpr uint32_t kWarpGdc = 1u << 2;
constexpr uint32_t kWarpBypass = 1u << 13;

// Output formats 4 to 6 are stored in tiles. The test decides both the DMA format and the tile
// configuration, and the two have to agree for the same output.
bool TiledFormat(uint32_t outFormat) {
    return outFormat >= 4 && outFormat <= 6;
}

// The frame's colour-output mode in which output 1 is decimated, and its slot.
constexpr uint32_t kColourOutputDecimated = 4;
constexpr uint32_t kOutput1Slot = 17;

// The widest source the pyramid takes from the colour block.
constexpr uint32_t kPyramidMaxWidth = 2560;

eDMAPixelFormat BesDmaFormat(uint32_t outFormat) {
    return static_cast<eDMAPixelFormat>(TiledFormat(outFormat) ? 20 : 18);
}

// A stored output played back is written in its own pixel format.
eDMAPixelFormat ReplayDmaFormat(uint32_t outFormat) {
    return static_cast<eDMAPixelFormat>(BackEndDmaFormat(outFormat));
}

// The colour block's output format that goes with a corrected main output; -1 leaves it.
int32_t ColourFormatOf(uint32_t outFormat) {
    // Four output formats have a counterpart in the colour block. For the rest -1 tells the caller
    // to leave the colour block's format as it is.
    switch (outFormat) {
    case 1:
        return 1;
    case 3:
        return 25;
    case 4:
        return 0;
    case 5:
        return 19;
    default:
        return -1;
    }
}

}  // namespace

// Programs the back-end scalers and the auxiliary pyramid. Scaler 0 carries the main output and
// the geometric correction, scaler 1 the secondary output. The pyramid then takes the best picture
// available. Warp, zoom and chaining follow at the end, because they depend on the outputs chosen
// before.
void CAlgoControlFennel::BESSetup(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPBESProcDrvFennel* bes = fc.hBESProcDrv;
    const sMetaData* m = MetaIn(f.meta);
    if (!bes || !m)
        return;
    const eImageCaptureType flow = f.extra ? f.extra->flowType : eImageCaptureType::Preview;
    CIspHWRegConfigFennel* image = fc.pHWRegConfig;
    auto route = [&](size_t word, uint32_t code) {
        if (image)
            image->WriteRegValue(PipeSelectRegister(word), code);
    };
    // The back end's input is the frame at its delivered size until the frame geometry gives it;
    // the strip steps after this one take it from here.
    if (!d.besInWidth || !d.besInHeight) {
        d.besInWidth = f.extra ? f.extra->srcWidth : 0;
        d.besInHeight = f.extra ? f.extra->srcHeight : 0;
    }
    const uint32_t inW = d.besInWidth;
    const uint32_t inH = d.besInHeight;
    // A requested crop with an empty side stands for the whole input, so callers always receive a
    // usable rectangle as long as the input size is known.
    const auto cropOf = [&](size_t output) {
        const sBTRect& r = d.besCropReq[output];
        return r.width && r.height ? r : sBTRect{0, 0, inW, inH};
    };
    d.meshReady = 0;
    d.interleaveReq = 0;
    // Beside the colour block's own output, output 1 runs only in its decimation slot.
    if (d.out01Enabled && m->processing.outputColourMode == kColourOutputDecimated) {
        // Without the service output 1 stays enabled. The result is written into `d.out[1].En`, so
        // each later test in this function and the chaining set-up see the decimated state.
        CPipelineDecimationService* service = CPipelineDecimationService::instance;
        float rate = 0.0f;
        int count = -1;
        d.out[1].En = !service || service->IsSlotReadyToRun(kOutput1Slot, ch, m->frameNumber, &rate,
                                                            count, 1.0f) == 1;
    }
    // The warp's size level, and the wide frame's warp when the correction runs.
    const uint32_t srcWidth = f.extra ? f.extra->srcWidth : 0;
    const uint32_t level = srcWidth > 2304 ? 0 : srcWidth > 1536 ? 1 : srcWidth > 1152 ? 2 : 3;
    // The wide warp is tied to the correction actually running on this frame: a source above 2304
    // columns alone does not select it.
    const bool largeWarp = srcWidth > 2304 && d.tileGDCNow;
    bes->EnableScaler(true, 0);
    bes->EnableScaler(true, 1);
    // A replayed frame's outputs are those its host block describes.
    if (BESReplaySetup(ch, f, *m))
        bes->EnableScaler(false, 1);
    // A regenerated frame's scalers have had their settings from the replay step, if it applied.
    // The function ends here, so the outputs and the pyramid below are not programmed from the
    // preview's requests.
    if (flow == eImageCaptureType::Regenerated) {
        BESWarpSetup(ch, f, *m, level, largeWarp);
        BESZoomSetup(ch, f, *m, cropOf(0), cropOf(1));
        BESChainSetup(ch);
        return;
    }

    // A still is described by output 2 and a preview by output 0, though both run on scaler 0.
    const size_t main = flow == eImageCaptureType::Still ? 2 : 0;
    const sAlgoControlOutput& om = d.out[main];
    // The crop of output 0 as the host learns it; a still's is the crop its output showed.
    sBTRect mainCrop = cropOf(main);
    if (flow == eImageCaptureType::Still || d.out[0].En) {
        sBTRect crop = d.bVIOReplay ? sBTRect{0, 0, om.outW, om.outH} : cropOf(main);
        uint32_t outW = om.outW, outH = om.outH;
        // A still whose zoom rectangle is not the whole frame shows the part of it inside the
        // auxiliary crop, at the auxiliary output's scale.
        const sBTRect& zoom = m->sensorRegion;
        // Taken when the zoom rectangle differs from the raw frame in width or height. A still of
        // the whole frame, and one played back, skip it and use the crop and size set above.
        if (flow == eImageCaptureType::Still && !d.bVIOReplay &&
            (zoom.width != m->rawWidth || zoom.height != m->rawHeight)) {
            const sBTRect aux = cropOf(2);
            // The shown part is the overlap of both rectangles, made relative to the zoom
            // rectangle. With a zoom of 3200 by 2400 at (400, 300) inside an auxiliary crop of
            // 4000 by 3000, the crop is 3200 by 2400 at (0, 0). If that auxiliary output is 2000
            // by 1500, the still comes out as 3200 * 2000 / 4000 = 1600 by 1200. An empty crop
            // gives size 0.
            const sBTRect clipped = FindCommonRect(zoom, aux);
            const uint32_t cw = clipped.width, chh = clipped.height;
            crop = {clipped.x - zoom.x, clipped.y - zoom.y, cw, chh};
            outW = aux.width ? static_cast<uint32_t>(uint64_t{cw} * d.out[2].outW / aux.width) : 0;
            outH =
                aux.height ? static_cast<uint32_t>(uint64_t{chh} * d.out[2].outH / aux.height) : 0;
        }
        // The host is to learn the crop that was really used, so the value replaces the requested
        // one before BESZoomSetup receives it.
        if (flow == eImageCaptureType::Still)
            mainCrop = crop;
        bes->SetScalerCropStart(static_cast<uint32_t>(crop.x), static_cast<uint32_t>(crop.y), 0);
        if (d.tileGDCNow)
            UpdateGDCMetaInfo(ch, *m, crop, outW, outH);
        bes->SetOutputPictureSizeFormat(
            static_cast<uint16_t>(crop.width), static_cast<uint16_t>(crop.height),
            static_cast<uint16_t>(outW), static_cast<uint16_t>(outH), om.besExtraLines,
            static_cast<eBESProcOutputFormat>(om.outFormat), d.chromaOffsetA[main],
            d.chromaOffsetB[main], 0, true,
            d.bVIOReplay ? ReplayDmaFormat(om.outFormat) : BesDmaFormat(om.outFormat), largeWarp,
            d.sclSharpnessKnob);
        const bool tiled = TiledFormat(om.outFormat);
        bes->SetBesProcTileConfig(0, tiled, tiled, om.outFormatFlag);
        const uint32_t warp = bes->GetWarpConfig();
        // A played-back output has both bits set and a route of its own. With the correction
        // running, its bit is set and the bypass cleared; without it, the other way round. Each
        // case writes both bits, so nothing remains from the previous frame.
        if (d.bVIOReplay) {
            bes->SetWarpConfig(warp | kWarpGdc | kWarpBypass);
            route(kWordScaler0Route, 38);
        } else if (d.tileGDCNow) {
            bes->SetWarpConfig((warp | kWarpGdc) & ~kWarpBypass);
            route(kWordScaler0Route, 28);
            // The colour block writes what the corrected output carries, unless it has an
            // output of its own.
            if (!d.YCCEn) {
                // The colour block is matched to the corrected output just when it has no output
                // of its own, as its format would otherwise be taken from under that output. A
                // result of -1 changes nothing.
                if (const int32_t colour = ColourFormatOf(om.outFormat); colour >= 0)
                    d.format = static_cast<uint32_t>(colour);
            }
        } else {
            bes->SetWarpConfig((warp & ~kWarpGdc) | kWarpBypass);
            route(kWordScaler0Route, 26);
        }
    } else if (d.tileGDCNow && !d.bVIOReplay) {
        // The geometric correction runs on scaler 0 over the whole input even without an output.
        bes->SetScalerCropStart(0, 0, 0);
        // The settings of output 0 are borrowed for format and extra lines, while size and crop
        // are those of the whole input, so the picture is corrected 1:1. The later stages can then
        // read a corrected picture although output 0 itself is off.
        const sAlgoControlOutput& o0 = d.out[0];
        bes->SetOutputPictureSizeFormat(
            static_cast<uint16_t>(inW), static_cast<uint16_t>(inH), static_cast<uint16_t>(inW),
            static_cast<uint16_t>(inH), o0.besExtraLines,
            static_cast<eBESProcOutputFormat>(o0.outFormat), d.chromaOffsetA[0], d.chromaOffsetB[0],
            0, true, BesDmaFormat(o0.outFormat), largeWarp, d.sclSharpnessKnob);
        const bool tiled = TiledFormat(o0.outFormat);
        bes->SetBesProcTileConfig(0, tiled, tiled, o0.outFormatFlag);
        bes->SetWarpConfig((bes->GetWarpConfig() | kWarpGdc) & ~kWarpBypass);
        route(kWordScaler0Route, 28);
        UpdateGDCMetaInfo(ch, *m, {0, 0, inW, inH}, inW, inH);
    }

    const sAlgoControlOutput& o1 = d.out[1];
    // Frames read back from memory do not use output 1 here; scaler 1 was already handled for them
    // by the replay step.
    if (o1.En && m->captureType != 5 && m->captureType != 6) {
        const sBTRect crop = d.bVIOReplay ? sBTRect{0, 0, o1.outW, o1.outH} : cropOf(1);
        bes->SetScalerCropStart(static_cast<uint32_t>(crop.x), static_cast<uint32_t>(crop.y), 1);
        // The coefficients are loaded again only when the ratios change.
        const uint32_t rx =
            o1.outW ? static_cast<uint32_t>(((uint64_t{crop.width} << 17) / o1.outW + 1) >> 1) : 0;
        // The ratio is in 16-bit fractions, rounded by computing one extra bit: 3840 to 1920 gives
        // (3840 * 131072 / 1920 + 1) >> 1 = 131072, which is 2.0. An output side of 0 gives 0. The
        // comparison below uses exact equality, so any change of ratio reloads the coefficients.
        const uint32_t ry =
            o1.outH ? static_cast<uint32_t>(((uint64_t{crop.height} << 17) / o1.outH + 1) >> 1) : 0;
        const bool reload = rx != fc.lastSclRatioX[1] || ry != fc.lastSclRatioY[1];
        fc.lastSclRatioX[1] = rx;
        fc.lastSclRatioY[1] = ry;
        const eDMAPixelFormat format =
            d.bVIOReplay
                ? ReplayDmaFormat(o1.outFormat)
                : static_cast<eDMAPixelFormat>(d.tileGDCNow && d.auxSclCascadeMode ? 20 : 18);
        bes->SetOutputPictureSizeFormat(
            static_cast<uint16_t>(crop.width), static_cast<uint16_t>(crop.height),
            static_cast<uint16_t>(o1.outW), static_cast<uint16_t>(o1.outH), o1.besExtraLines,
            static_cast<eBESProcOutputFormat>(o1.outFormat), d.chromaOffsetA[1], d.chromaOffsetB[1],
            1, reload, format, false, d.sclSharpnessKnob);
        const bool tiled = TiledFormat(o1.outFormat);
        bes->SetBesProcTileConfig(1, tiled, tiled, o1.outFormatFlag);
    }

    // The auxiliary pyramid takes the secondary output, else the main one; VHDR sets its own.
    if (d.msMode != 4) {
        // The pyramid's special inputs are switched off first, because a two-exposure step may
        // have left them on in the register image.
        bes->AuxPyrProcSBMEnable(false);
        bes->AuxPyrProcHDRMaskEnable(false);
        bes->AuxPyrProcInputConfig(false, false, 0);
        if (!fc.auxPyrNow) {
            bes->SetAuxPyrProcConfig(false, false, 0, 1);
        } else if (o1.En || d.out[0].En) {
            bes->SetAuxPyrProcConfig(true, true, d.auxPyrLevels, 1);
            const sAlgoControlOutput& src = o1.En ? o1 : d.out[0];
            // When output 0 is the source, its height includes the extra lines the scaler writes
            // for it. Output 1 is taken at its plain height. The same value goes to the driver and
            // to the flow's record, so both describe the same picture.
            const uint32_t h = o1.En ? src.outH : src.outH + src.besExtraLines;
            fc.auxPyrCfg.format = BackEndDmaFormat(src.outFormat);
            fc.auxPyrCfg.packType = src.outPackType;
            fc.auxPyrCfg.width = static_cast<uint16_t>(src.outW);
            fc.auxPyrCfg.height = static_cast<uint16_t>(h);
            bes->SetAuxPyrProcSrcSize(src.outW, h, src.outW, h);
            // Code 63 stands for a picture from scaler 1 and 47 for one from scaler 0. The
            // branches below keep to the same pairing.
            route(kWordPyramidRoute, o1.En ? 63 : 47);
        } else if (d.YCCEn) {
            // The colour block's own output feeds the pyramid through scaler 1, at most 2560
            // wide.
            bes->SetAuxPyrProcConfig(true, true, d.auxPyrLevels, 1);
            const sBTRect& c = d.clrCrop[2];
            // The width is cut to a multiple of four. Above 2560 columns the picture is reduced in
            // proportion: 3840 by 2160 becomes 2560 by 2160 * 2560 / 3840 = 1440.
            uint32_t w = c.width & ~3u, h = c.height;
            if (w > kPyramidMaxWidth) {
                h = c.width ? static_cast<uint32_t>(uint64_t{h} * kPyramidMaxWidth / c.width) : 0;
                w = kPyramidMaxWidth;
            }
            const sAlgoControlOutput& o0 = d.out[0];
            bes->SetScalerCropStart(static_cast<uint32_t>(c.x), static_cast<uint32_t>(c.y), 1);
            bes->SetOutputPictureSizeFormat(
                static_cast<uint16_t>(c.width), static_cast<uint16_t>(c.height),
                static_cast<uint16_t>(w), static_cast<uint16_t>(h & ~1u), 0,
                static_cast<eBESProcOutputFormat>(o0.outFormat), d.chromaOffsetA[0],
                d.chromaOffsetB[0], 1, true, static_cast<eDMAPixelFormat>(16), false,
                d.sclSharpnessKnob);
            fc.auxPyrCfg.format = BackEndDmaFormat(o0.outFormat);
            fc.auxPyrCfg.packType = o0.outPackType;
            fc.auxPyrCfg.width = static_cast<uint16_t>(w);
            fc.auxPyrCfg.height = static_cast<uint16_t>(h);
            bes->SetAuxPyrProcSrcSize(w, h, w, h);
            route(kWordPyramidRoute, 63);
        } else if (m->processing.auxPyrFollow && !m->isMaster && masterChannel < ChannelCount()) {
            // A slave makes its master's pyramid from its own picture, through scaler 0 unless
            // the depth output holds it.
            const uint32_t p = m->history.fromFrameHistory ? 0 : d.pdeOnBES ? 1 : 0;
            bes->SetAuxPyrProcConfig(true, true, d.auxPyrLevels, 1);
            bes->SetAuxPyrProcSrcSize(fc.auxPyrCfg.width, fc.auxPyrCfg.height, fc.auxPyrCfg.width,
                                      fc.auxPyrCfg.height);
            route(kWordPyramidRoute, p == 1 ? 63 : 47);
            const sDescr& md = *Descr(masterChannel);
            // The source is whichever picture the master makes its pyramid from, tested in the
            // same order: output 1, output 0, the colour output. With none of them, the slave's
            // whole input is used in the format of the master's output 0. The target size was
            // copied from the master by MiscSetup.
            sBTRect src{0, 0, d.besInWidth, d.besInHeight};
            uint32_t format = md.out[0].outFormat;
            if (md.out[1].En) {
                src = md.besCrop[1];
                format = md.out[1].outFormat;
            } else if (md.out[0].En) {
                src = md.besCrop[0];
            } else if (md.YCCEn) {
                src = md.clrCrop[2];
            }
            bes->SetScalerCropStart(static_cast<uint32_t>(src.x), static_cast<uint32_t>(src.y), p);
            bes->SetOutputPictureSizeFormat(
                static_cast<uint16_t>(src.width), static_cast<uint16_t>(src.height),
                fc.auxPyrCfg.width, fc.auxPyrCfg.height, 0,
                static_cast<eBESProcOutputFormat>(format), d.chromaOffsetA[0], d.chromaOffsetB[0],
                p, true, static_cast<eDMAPixelFormat>(d.tileGDCNow ? 20 : 18), largeWarp && p == 0,
                d.sclSharpnessKnob);
            const bool tiled = TiledFormat(format);
            bes->SetBesProcTileConfig(p, tiled, tiled, false);
            // The scaler is working for the pyramid alone here, so the flow is told to select no
            // stream for these two outputs.
            if (d.pPreviewFlow) {
                d.pPreviewFlow->ConfigOutStreamSelect(2, 0, false, ch);
                d.pPreviewFlow->ConfigOutStreamSelect(0, 0, false, ch);
            }
        } else {
            bes->SetAuxPyrProcConfig(false, false, 0, 1);
            // With no picture to work from the pyramid is called off. Clearing the flag here is
            // what makes the enables, the level count and the word below come out as zero.
            fc.auxPyrNow = 0;
            if (DbgLevelGet() >= kDbgLevelWarning)
                CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                               "disable pypramid for no BE output is enabled");
        }
        const uint8_t n = d.auxPyrLevels;
        const bool p = fc.auxPyrNow != 0;
        const std::span<uint8_t, kAuxPyrLevels> levelEn = fc.auxPyrLevelEn();
        levelEn[0] = levelEn[6] = levelEn[7] = levelEn[12] = 0;
        for (size_t k = 1; k <= 5; k++)
            levelEn[k] = p && n >= k;
        // The second set begins at entry 8 for level 2 and is switched by `AuxPYR[1]`; entry 7
        // stays off. With 3 levels, entries 1 to 3 are on, and entries 8 and 9 follow that switch.
        for (size_t k = 2; k <= 5; k++)
            levelEn[6 + k] = p && n >= k ? d.AuxPYR[1] : 0;
        // The flow lays out as many levels as the enables cover.
        fc.auxPyrCfg.levels = p ? n : 0;
        // Built last, from the final enables. Computing it before any of the changes above would
        // leave the flow with a word that does not match the levels the hardware makes.
        fc.auxPyrCfg.auxPyrWord = AuxPyrWordOf(levelEn);
    }

    // These three steps run for each frame that gets this far. The zoom step takes the crop
    // actually shown, and the chaining step reads the output enables as the decimation left them.
    BESWarpSetup(ch, f, *m, level, largeWarp);
    BESZoomSetup(ch, f, *m, mainCrop, cropOf(1));
    BESChainSetup(ch);
}

// Chooses what scaler 1 reads. It must run after the outputs are settled, since it tests their
// enables and takes output 0's final size as the source size of a chained scaler.
void CAlgoControlFennel::BESChainSetup(uint64_t ch) {
    const sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPBESProcDrvFennel* bes = fc.hBESProcDrv;
    CIspHWRegConfigFennel* image = fc.pHWRegConfig;
    auto route = [&](size_t word, uint32_t code) {
        if (image)
            image->WriteRegValue(PipeSelectRegister(word), code);
    };
    const sAlgoControlOutput& o1 = d.out[1];
    if (d.tileGDCNow && d.auxSclCascadeMode == 0 && !d.out[0].En && o1.En &&
        DbgLevelGet() >= kDbgLevelWarning)
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                       "ch %d streaming with Aux only, chaining is off but GDC is enable",
                       static_cast<int>(ch));
    // Scaler 1 takes output 0's picture when the two are chained.
    const uint8_t gdcEnable = d.tileGDC[d.inMultiPass ? 0 : 1];
    // Mode 1 chains the scalers regardless, mode 2 when the correction is enabled for the use
    // case. The enable is the configured one, not the frame's current state, so chaining does not
    // flicker when a single frame drops the correction.
    bool chained = d.auxSclCascadeMode == 1 || (d.auxSclCascadeMode == 2 && gdcEnable);
    // Within a multi-pass sequence just the last pass may chain. The range check on the mode comes
    // first because the mode is the index into the table of pass counts.
    if (chained && d.multiPassSeq)
        chained = d.mpMode < kMultiPassModes && d.passId + 1u == mpPassCount[d.mpMode];
    if (chained) {
        route(kWordScaler1Route, 47);
        // The route and the source size go together: a chained scaler 1 sees output 0's picture
        // and not the back end's input.
        bes->SetSrcSize(d.out[0].outW, d.out[0].outH, 1);
    } else {
        route(kWordScaler1Route, d.bVIOReplay ? 27 : 26);
    }
}

// Collects values that earlier set-ups left in the channel's state and the gamma bypass of the
// colour driver. It is meant to be read after the frame's set-ups, since it reports what they
// programmed.
CAlgoControl::sHostMetaGeneration CAlgoControlFennel::HostMetaGenerationGet(size_t ch) {
    const sFennelChannel* f = Fennel(ch);
    // A channel without state yields a default record, so the caller need not check the channel
    // number itself.
    if (!f)
        return {};
    sHostMetaGeneration g;
    g.gammaBypassed = f->hClrProcDrv && f->hClrProcDrv->IsGammaBypass();
    // The tile correction's output is valid where its mesh keeps the picture.
    g.tileOutRect = f->gdcValidRect;
    g.maxGDCStrength = f->maxGDCStrength;
    // The host's own curves are those of the host's table in use.
    g.manualLtmStride = f->hostLtcStride;
    g.manualLtmCcm = f->ltcCcmOn;
    return g;
}
