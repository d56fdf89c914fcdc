// The per-frame sequence: which groups of blocks a frame reprogrammes, and the set-ups of each
// group in their fixed order. A group that does not run keeps the previous frame's settings in
// the register image.

#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"

#include "camera/algocontrol/Fennel/flow_request.h"
#include "camera/algocontrol/Fennel/flow_tables.h"
#include "camera/algocontrol/Fennel/frame_geometry.h"
#include "camera/common/util/isp_clock.h"

#include "camera/IspDrivers/Fennel/backend/CISPBESProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/raw/CISPRawProcDrvFennel.h"
#include "camera/IspEngine/CIspHWRegConfig.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/backend/VideoFlow/CFlowBase.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "platform/arithmetic.h"

#include <cstring>
#include <span>

using namespace algocontrol;
using namespace algocontrol::fennel;

namespace {

constexpr size_t kEighthBuffer = 7;
// The processing-window crop in which the group's cameras compare their fields of view.
constexpr size_t kGroupCrop = 2;
constexpr size_t kFourthBuffer = 3;
// The host metadata's header word that locates the section a frame read back from memory
// brings with it; the section starts with the processing level the host asks for.
constexpr size_t kReplaySectionWord = 24 / sizeof(uint32_t);

template <typename T>
T* PayloadOf(CBuffer* buffer) {
    if (!buffer || buffer->PlaneCount() == 0 || buffer->PlaneSize(0) < sizeof(T))
        return nullptr;
    return static_cast<T*>(buffer->PlaneAddress(0));
}

CBuffer* BufferAt(CMsgQueue::sEntry* entry, size_t k) {
    return entry && entry->count > k ? CMsgQueue::Buffers(entry)[k] : nullptr;
}

// The 16-bit value the host left at the start of the replayed section, if it is there.
bool ReplayLevel(CBuffer* hostMeta, uint16_t* level) {
    if (!hostMeta || hostMeta->PlaneCount() == 0)
        return false;
    const size_t bytes = hostMeta->PlaneSize(0);
    const auto* base = static_cast<const uint8_t*>(hostMeta->PlaneAddress(0));
    if (bytes < (kReplaySectionWord + 1) * sizeof(uint32_t))
        return false;
    uint32_t offset;
    std::memcpy(&offset, base + kReplaySectionWord * sizeof(uint32_t), sizeof(offset));
    if (offset == 0 || offset > bytes - sizeof(uint16_t))
        return false;
    std::memcpy(level, base + offset, sizeof(*level));
    return true;
}

}  // namespace

CAlgoControlFennel::sFrame CAlgoControlFennel::FrameOf(sEntry* entry) const {
    return {BufferAt(entry, kFrameBufferMetaData), BufferAt(entry, kFrameBufferHostMetaData),
            ExtraOf(entry), BufferAt(entry, kFrameBufferLensShading),
            BufferAt(entry, kEighthBuffer)};
}

void CAlgoControlFennel::MiscSetup(uint64_t ch, const sFrame& f) {
    sMetaData* m = PayloadOf<sMetaData>(f.meta);
    sDescr* dp = Descr(ch);
    if (!dp || !m) {
        ShareGroupMasterMetaData(ch, m, f.hostMeta, f.extra);
        return;
    }
    sDescr& d = *dp;
    sFennelChannel& fc = chRegConfig[ch];
    const bool still = f.extra && f.extra->flowType == eImageCaptureType::Still;
    const bool fromHistory = m->history.fromFrameHistory != 0;

    // The frame's Bayer order, and its raw format for the flow input of a step sequence.
    if (fc.hRawProcDrv)
        fc.hRawProcDrv->SetFirstPixel(m->rawFormat.firstPixel);
    d.inPixelFormat = RawDmaFormat(static_cast<uint32_t>(m->rawFormat.pixelFormat));
    d.inPackType = static_cast<uint32_t>(m->rawFormat.packType);
    d.inPackCode = static_cast<uint32_t>(m->rawFormat.compandType);
    d.inPackFlag = m->rawFormat.msbAligned & 1;
    // The format word carries no sample scale: the samples are read as they are.
    d.inPackScale = 1.0f;

    d.curFrameId = m->frameNumber;
    d.rawFrameWidth = static_cast<uint16_t>(m->rawWidth);
    d.rawFrameHeight = static_cast<uint16_t>(m->rawHeight);
    std::memcpy(d.fovRatio, m->fovRatio, sizeof(d.fovRatio));
    d.lastZoomRect = m->sensorRegion;
    d.lastIspInputRect = m->zoomCrop;
    d.lastFsclInRect = m->fsclInRect;

    // The synchronised output: the side cameras pair their frames when the host orders them;
    // the others when the depth output runs on the main camera and a partner.
    const auto pde = [&](size_t c, bool stillKind) -> bool {
        const sDescr* o = Descr(c);
        return o && (stillKind ? o->pdeEnStill : o->pdeEnPreview);
    };
    if (ch == 2 || ch == 3) {
        syncOutputEn[0] = syncOutputEn[1] = d.orderSync && !fromHistory;
    } else {
        for (size_t k = 0; k < 2; k++)
            syncOutputEn[k] = pde(0, k) && (pde(1, k) || pde(4, k));
    }

    // A slave's preview refreshes its whole picture at least every 250 ms.
    if (d.inCameraGroup && !m->isMaster && !still) {
        const auto now = static_cast<int64_t>(IspTimeCodeGet());
        for (size_t k = 0; k < 2; k++)
            if (RefreshTimerRunsOut(&d.refreshStamp[k], now, &ClockToMicroSecondConvert))
                d.refreshDue[k] = 1;
        d.refreshNow = d.refreshDue[1];
    }

    // A bracket, the frame that leads up to one, or a replay: its statistics are held.
    d.statsHoldFrame = m->ae.bracketingActive || m->ae.preBracket || m->captureRequestPending;
    d.groupRef = {
        .flashFrameCount = m->flash.frameCount,
        .flashFrame = m->flash.flashFrame,
        .aeStable = m->ae.isStable,
        .aeGainLimited = m->ae.gainLimited,
        .aeTargetBrightness = m->ae.targetBrightness,
        .awbStable = m->awb.stable,
        .awbCct = static_cast<uint16_t>(m->awb.cct),
        .awbColorSpace = static_cast<float>(m->awb.colorSpace),
    };

    // An infrared camera's frame has no colour: unity white balance and matrix.
    const auto rawPathMode = static_cast<uint32_t>(m->strobeMode);
    if (rawPathMode == 1 || rawPathMode == 3)
        NeutraliseColour(*m);

    if (f.hostMeta && f.hostMeta->PlaneCount())
        GroupHostMetaData(ch, *m,
                          std::span<uint8_t>(static_cast<uint8_t*>(f.hostMeta->PlaneAddress(0)),
                                             f.hostMeta->PlaneSize(0)));

    ShareGroupMasterMetaData(ch, m, f.hostMeta, f.extra);

    // Reduced processing: a frame the depth output needs is processed whole.
    bool pdeAny = false;
    for (size_t c = 0; c < ChannelCount(); c++)
        pdeAny = pdeAny || pde(c, still);
    d.reduceLevelNow = !pdeAny || fromHistory ? d.reduceLevel : 0;
    const uint32_t groupSize = m->syncWord.groupSize;
    if (m->auxPyrRequest && !m->isMaster && groupSize >= 2 && !d.inMultiPass &&
        masterChannel < ChannelCount()) {
        const sDescr& md = *Descr(masterChannel);
        const sFennelChannel& mf = chRegConfig[masterChannel];
        if (md.AuxPYR[0] && mf.auxPyrCfg.auxPyrWord != 0) {
            d.reduceLevelNow = 0;
            fc.followMasterAuxPyr = 1;
            m->processing.auxPyrFollow = 1;
            fc.auxPyrCfg = mf.auxPyrCfg;
        }
    }

    if (m->flash.flashFrame) {
        d.toneChangeFrame = m->frameNumber;
        d.toneChangeFlag = 1;
    }
    m->processing.outputColourMode = !d.YCCEn ? 0 : (d.out[0].En || d.out[1].En) ? 3 : 2;

    // In a group of three, a slave that processes less gives up its temporal filter.
    if (msGroupCount >= 3) {
        for (size_t c = 0; c < ChannelCount(); c++) {
            sDescr& o = *Descr(c);
            if (c == ch || c == m->srcChannel || !(msChannelMask >> c & 1) ||
                !o.previewFlowStarted || o.reduceLevel == 0 || (o.ctfStopped && !o.ctfStopPending))
                continue;
            if (o.pPreviewFlow)
                o.pPreviewFlow->StopCTF(c, o.ctfStopPending != 0);
            o.ctfStopped = 1;
            o.config |= kBypassTF;
            o.ctfStopPending = 0;
        }
    }
}

void CAlgoControlFennel::NeutraliseColour(sMetaData& m) {
    constexpr uint16_t kUnity = 4096;
    for (sBTRGGB16* g : {&m.awb.gains, &m.awb.finalGains, &m.awb.normGains, &m.wbGainAdj})
        *g = {kUnity, kUnity, kUnity, kUnity};
    m.awb.gainsRgb = {kUnity, kUnity, kUnity};
    for (size_t k = 0; k < 9; k++)
        m.awb.ccm[k] = k % 4 == 0 ? kUnity : 0;
}

void CAlgoControlFennel::GroupHostMetaData(uint64_t ch, const sMetaData& m,
                                           std::span<uint8_t> block) {
    const sDescr& d = *Descr(ch);
    auto* input = HostSectionGet<sCIspMetaDataSharedInput>(block);
    if (input) {
        // Where channel 1's picture lies in channel 0's, in thousandths of it.
        float corners[8] = {};
        const CProcWindowService* pw = CProcWindowService::instance;
        const sDescr* d1 = Descr(1);
        const bool relative = ch == 0 && d.inCameraGroup && pw && d1 &&
                              pw->GetRelativeFOV(1, 0, kGroupCrop, d1->curFrameId, d.curFrameId,
                                                 corners, d.fovRatio[kFovRatio0To1]) == 0;
        for (size_t k = 0; k < 8; k++)
            input->relativeFov[k] =
                relative ? platform::SaturateCast<int16_t>(corners[k] * 1000.0f) : 0;
        input->flashFrameCount = m.flash.frameCount;
        input->flashFrame = m.flash.flashFrame;
    }
    // A slave reports the reference camera's exposure and white-balance state.
    const sDescr* ref = Descr(frameMetaChannel);
    if (!d.inCameraGroup || m.isMetaMaster || !ref)
        return;
    const sAlgoControlGroupRef& g = ref->groupRef;
    if (auto* ae = HostSectionGet<sCIspMetaDataSharedAE>(block)) {
        ae->isStable = g.aeStable;
        ae->targetBrightness = g.aeTargetBrightness;
        ae->gainLimited = g.aeGainLimited;
    }
    if (auto* awb = HostSectionGet<sCIspMetaDataSharedAWB>(block)) {
        awb->stable = g.awbStable;
        awb->cct = g.awbCct;
        awb->colorSpace = platform::SaturateCast<uint8_t>(g.awbColorSpace);
    }
}

void CAlgoControlFennel::RunRawGroup(uint64_t ch, const sFrame& f) {
    RsclCropMergeSetup(ch, f);
    BLCSetup(ch, f);
    PDPSetup(ch, f);
    PDCSetup(ch, f);
    FHSSetup(ch, f);
}

void CAlgoControlFennel::RunBayerGroup(uint64_t ch, const sFrame& f) {
    RNFSetup(ch, f);
    RVFSetup(ch, f);
    HRDSetup(ch, f);
    LSCSetup(ch, f);
    WBGSetup(ch, f);
    HRSetup(ch, f);
}

void CAlgoControlFennel::RunDemosaicGroup(uint64_t ch, const sFrame& f) {
    DemosaicSetup(ch, f);
    FSCLSetup(ch, f);
    MBNRSetup(ch, f);
}

void CAlgoControlFennel::RunColourGroup(uint64_t ch, const sFrame& f) {
    CTFSetup(ch, f);
    NFSetup(ch, f);
    CCMSetup(ch, f);
    LTMSetup(ch, f);
    GOCSetup(ch, f);
    LCESetup(ch, f);
    ToneCurveSetup(ch, f);
    ColorRangeSetup(ch, f);
}

void CAlgoControlFennel::RunLumaGroup(uint64_t ch, const sFrame& f) {
    YSHSetup(ch, f);
    SBMSetup(ch, f);
}

void CAlgoControlFennel::RunVisionGroup(uint64_t ch, const sFrame& f) {
    VisionSetup(ch, f);
    BESSetup(ch, f);
}

// A frame makes the auxiliary pyramid when the intake asked for one and the pyramid has a
// picture to come from: the master's it follows, an enabled output or the colour output.
bool CAlgoControlFennel::PyramidWanted(const sDescr& d, const sMetaData* m) {
    return m && m->processing.bGenPyramid &&
           ((m->processing.auxPyrFollow && !m->isMaster) || d.out[0].En || d.out[1].En || d.YCCEn);
}

bool CAlgoControlFennel::IsLastStep(const sDescr& d) const {
    return d.msMode < kMultiStepModes && d.stepId + 1 == msStepCount[d.msMode];
}

void CAlgoControlFennel::ChannelProcess(uint64_t ch, sEntry* entry) {
    sDescr* dp = Descr(ch);
    if (!dp || !entry)
        return;
    sDescr& d = *dp;
    sFennelChannel& fc = chRegConfig[ch];
    const sFrame f = FrameOf(entry);
    const uint8_t flags = f.extra ? f.extra->flags : 0;
    d.halfResOut = (flags & kFrameFlagHalfResOut) && d.halfResPass ? 1 : 0;

    MiscSetup(ch, f);
    sMetaData* m = PayloadOf<sMetaData>(f.meta);
    if (!m)
        return;

    // A frame read back from memory may ask for the raw resize or for no processing at all; the
    // latter stays until the host changes the mode.
    if (m->captureType == 5 || m->captureType == 6) {
        if (static_cast<uint32_t>(m->strobeMode) == 1 && m->projectorSubMode == 4096)
            fc.rawResize = 1;
        uint16_t level;
        if (ReplayLevel(f.hostMeta, &level) && level >= 20 && level <= 24)
            d.camProcMode = 2;
    }

    const sGroupInputs in{.pipeModeCode = d.pipeModeCode,
                          .inMultiPass = d.inMultiPass != 0,
                          .multiPassSeq = d.multiPassSeq != 0,
                          .inCameraGroup = d.inCameraGroup != 0,
                          .isMaster = m->isMaster,
                          .camProcMode = d.camProcMode,
                          .reduceLevel = d.reduceLevelNow,
                          .refreshDue = d.refreshDue[0] || d.refreshDue[1],
                          .colourBypassStill = d.colourBypassStill != 0,
                          .rawOnlyFirstPass = m->processing.passInfo.rawOnlyFirstPass != 0,
                          .mpMode = d.mpMode,
                          .passId = d.passId};
    const sGroupDecision decision = DecideBlockGroups(in);
    const sBlockGroups& g = decision.groups;
    if (decision.clearHalfResOut)
        d.halfResOut = 0;
    if (decision.clearTileGDC)
        d.tileGDCNow = 0;

    FEStatSetup(ch, f);
    fc.feStatDone = 1;
    ImageSizeSetup(ch, f);

    if (g.raw) {
        RunRawGroup(ch, f);
    } else if (static_cast<uint32_t>(m->strobeMode) == 1 &&
               (m->ae.sequenceAux == -1 || m->ae.sequenceAux == 1 || m->captureMode == 13)) {
        // The second raw scaler's crop and the phase pixels still follow the frame.
        RsclCropMergeSetup(ch, f);
        PDPSetup(ch, f);
    }
    if (g.bayer)
        RunBayerGroup(ch, f);
    if (g.demosaic)
        RunDemosaicGroup(ch, f);
    if (g.colour)
        RunColourGroup(ch, f);
    else if (d.mpMode != 3 && d.mpMode != 4 && !d.colourBypassStill)
        d.ltmSelBuf = nullptr;
    if (g.luma)
        RunLumaGroup(ch, f);
    // A single-step frame is a full step with vision: it makes the pyramid as that step does,
    // and a frame without the vision group makes none.
    fc.auxPyrNow = g.vision && PyramidWanted(d, m) ? 1 : 0;
    if (g.vision) {
        fc.keyNow = d.Key;
        RunVisionGroup(ch, f);
    } else {
        fc.keyNow = 0;
    }
    d.keyRan = fc.keyNow;
    if (g.face)
        FDSetup(ch, f);
    MainProcessingDestSetup(ch, f);
    // The refresh has been given to this frame's blocks and destinations.
    d.refreshDue[0] = d.refreshDue[1] = 0;

    if (d.inMultiPass && d.multiPassSeq) {
        const bool reports =
            (d.mpMode == 3 || d.mpMode == 4)
                ? d.passId == 1
                : d.mpMode < kMultiPassModes && d.passId + 1u == mpPassCount[d.mpMode];
        if (!reports)
            return;
    }
    UpdateHostMetaData(ch, f.meta, f.hostMeta, f.extra);
    UpdateProcWindow(ch, f);
}

void CAlgoControlFennel::ChannelMultiStepProcess(uint64_t ch, sEntry* entry) {
    sDescr* dp = Descr(ch);
    if (!dp || !entry)
        return;
    sDescr& d = *dp;
    sFennelChannel& fc = chRegConfig[ch];
    const sFrame f = FrameOf(entry);
    const sMetaData* m = PayloadOf<sMetaData>(f.meta);
    const bool master = m && m->isMaster;
    d.tileGDCNow = d.tileGDC[d.inMultiPass ? 0 : 1];
    const uint8_t flags = f.extra ? f.extra->flags : 0;
    d.halfResOut = (flags & kFrameFlagHalfResOut) && d.halfResPass ? 1 : 0;
    MiscSetup(ch, f);
    ImageSizeSetup(ch, f);

    // The step's own input to the flow that runs it: the still flow for a still that has one,
    // else the preview flow, else the still flow.
    CFlowBase* flow = d.inMultiPass && d.pStillFlow ? d.pStillFlow
                      : d.pPreviewFlow              ? d.pPreviewFlow
                                                    : d.pStillFlow;
    // The frame's processing rectangle in its raw format from the raw source; a still's from the
    // origin. With both raw scalers the second reads from the same origin and splits the frame.
    auto processingInput = [&] {
        sFlowBaseInputConfig in = PreviewInputOf(ch, m, d.inputWidth, d.inputHeight, entry);
        if (d.inMultiPass)
            in.x = in.y = 0;
        in.dataSourceOverride = kRawStepSelector;
        if (in.dualInput) {
            const bool alt = m && m->frontEndCrop;
            in.firstRect = {in.x, in.y, alt ? d.rawSrcWidth : d.inputWidth,
                            alt ? d.rawSrcHeight : d.inputHeight};
            const int32_t split = int32_t{in.x} + d.inputWidth / 2 - 64;
            in.secondRect = {static_cast<uint16_t>(split > 0 ? split : 0), in.y, d.rawSrcWidth,
                             d.rawSrcHeight};
        }
        return in;
    };
    auto processingInputToFlow = [&] {
        if (flow)
            flow->UpdateInputConfig(processingInput(), ch);
    };
    const uint32_t level = d.inCameraGroup && !master ? d.reduceLevelNow : d.camProcMode;
    auto reducedCheck = [&] {
        if (level == 1 || level == 2)
            d.halfResOut = d.tileGDCNow = 0;
    };
    auto hueMapStep = [&] {
        d.tileGDCNow = d.halfResOut = 0;
        fc.feStatDone = fc.auxPyrNow = 0;
        HueMapSetup(ch, f);
        // The destination goes to the flow with the frame's algorithm data; the flow's input is
        // the binned ISP input the hand-off gives it.
        if (CBuffer* hue = BufferAt(entry, kEighthBuffer); hue && m) {
            const uint32_t binX = m->hr.hrDownX;
            const uint32_t binY = m->hr.hrDownY;
            const uint32_t w = binX ? m->zoomCrop.width / binX : 0;
            const uint32_t h = binY ? m->zoomCrop.height / binY : 0;
            CBuffer* fourth = BufferAt(entry, kFourthBuffer);
            const uint16_t stride =
                fourth && fourth->PlaneCount() ? static_cast<uint16_t>(fourth->Stride(0)) : 0;
            fc.hueMapDst = {stride, static_cast<uint32_t>(stride) * (h / 2),
                            static_cast<uint16_t>(w / 2 * 12), static_cast<uint16_t>(h / 2)};
            // The binned processing rectangle from the hue map's source, with its destination.
            if (flow) {
                sFlowBaseInputConfig in = processingInput();
                HueMapInputToFlow(ch, m, in, *flow);
                if (d.inMultiPass)
                    in.x = in.y = 0;
                flow->UpdateInputConfig(in, ch);
            }
        }
    };
    auto fullStep = [&](bool vision, bool strip) {
        FEStatSetup(ch, f);
        fc.feStatDone = 1;
        if (d.statSet[0].enabled)
            fc.stats0Pending = 0;
        if (d.statSet[1].enabled)
            fc.stats1Pending = 0;
        reducedCheck();
        RunRawGroup(ch, f);
        RunBayerGroup(ch, f);
        RunDemosaicGroup(ch, f);
        RunColourGroup(ch, f);
        RunLumaGroup(ch, f);
        if (vision)
            VisionSetup(ch, f);
        BESSetup(ch, f);
        if (strip)
            StripGDCSetup(ch, f);
        processingInputToFlow();
    };
    auto vhdrStep = [&](bool colour) {
        fc.auxPyrNow = 1;
        if (d.stepId == 0)
            d.tileGDCNow = 0;
        VHDRSetup(ch, f);
        reducedCheck();
        RunRawGroup(ch, f);
        RunBayerGroup(ch, f);
        RunDemosaicGroup(ch, f);
        RunLumaGroup(ch, f);
        if (colour)
            RunColourGroup(ch, f);
        if (IsLastStep(d))
            BESSetup(ch, f);
        processingInputToFlow();
    };
    auto pyramidStep = [&] {
        d.halfResOut = d.tileGDCNow = 0;
        fc.auxPyrNow = 1;
        fc.feStatDone = 0;
        const sAlgoControlOutput& out1 = d.out[1];
        if (CISPBESProcDrvFennel* bes = fc.hBESProcDrv) {
            bes->SetAuxPyrProcSrcSize(out1.outW, out1.outH, out1.outW, out1.outH);
            bes->AuxPyrProcSBMEnable(false);
            bes->AuxPyrProcHDRMaskEnable(false);
            bes->SetAuxPyrProcConfig(d.AuxPYR[0], true, d.auxPyrLevels, 1);
        }
        fc.auxPyrCfg.format = BackEndDmaFormat(out1.outFormat);
        fc.auxPyrCfg.width = static_cast<uint16_t>(out1.outW);
        fc.auxPyrCfg.height = static_cast<uint16_t>(out1.outH);
        const uint8_t levels = d.auxPyrLevels;
        const std::span<uint8_t, kAuxPyrLevels> levelEn = fc.auxPyrLevelEn();
        for (size_t i = 0; i < kAuxPyrLevels; i++)
            levelEn[i] = 0;
        for (size_t i = 1; i <= 5; i++)
            levelEn[i] = levels >= i;
        for (size_t i = 8; i <= 11; i++)
            levelEn[i] = levels >= i - 6;
        fc.auxPyrCfg.levels = levels;
        fc.auxPyrCfg.auxPyrWord = AuxPyrWordOf(levelEn);
        if (d.curReq.image)
            d.curReq.image->WriteRegValue(PipeSelectRegister(24), 62);
        // The preview flow reads output 1's picture back for the pyramid.
        if (d.pPreviewFlow) {
            sFlowBaseInputConfig in{};
            in.width = fc.auxPyrCfg.width;
            in.height = fc.auxPyrCfg.height;
            in.format = static_cast<uint8_t>(fc.auxPyrCfg.format < 0 ? 0 : fc.auxPyrCfg.format);
            in.packType = static_cast<uint8_t>(fc.auxPyrCfg.packType);
            in.dataSourceOverride = kPyramidStepSelector;
            d.pPreviewFlow->UpdateInputConfig(in, ch);
        }
    };

    switch (d.msMode) {
    case 2:
        if (d.stepId == 0) {
            hueMapStep();
        } else if (d.stepId == 1) {
            fc.auxPyrNow = PyramidWanted(d, m) ? 1 : 0;
            fullStep(true, false);
        }
        break;
    case 3:
        if (d.stepId == 0) {
            hueMapStep();
        } else if (d.stepId == 1) {
            fc.auxPyrNow = 0;
            fullStep(true, false);
        } else if (d.stepId == 2) {
            pyramidStep();
        }
        break;
    case 4:
        if (d.stepId == 0 || d.stepId == 1)
            vhdrStep(d.stepId == 1);
        else
            VHDRSetup(ch, f);
        break;
    case 5:
        if (d.stepId == 0) {
            hueMapStep();
        } else if (d.stepId == 1) {
            fullStep(false, true);
        } else if (d.stepId == 2) {
            d.halfResOut = d.dualRsclActive = 0;
            fc.feStatDone = 0;
            StripGDCSetup(ch, f);
        }
        break;
    default:
        break;
    }

    MainProcessingDestSetup(ch, f);
    if (IsLastStep(d)) {
        UpdateHostMetaData(ch, f.meta, f.hostMeta, f.extra);
        UpdateProcWindow(ch, f);
    }
}
