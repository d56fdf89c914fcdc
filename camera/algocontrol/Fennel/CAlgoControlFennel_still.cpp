// The requests to the still flow: the still flow is set up and started before the channel's first
// still, and every later still gives it the request it was programmed into and what changed since
// the last one: the input size, the zoom's crop and placement of the still output, the streams,
// destinations and DMAs. Each copy of what the flow was last given keeps a steady value from
// being sent again.

#include <cstring>

#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/algocontrol/Fennel/flow_request.h"
#include "camera/backend/VideoFlow/CFlowBase.h"
#include "camera/backend/VideoFlow/CVideoFlowFennel.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"

using namespace algocontrol;
using namespace algocontrol::fennel;

namespace {

// The still flow's input mode: a still read from memory.
constexpr uint32_t kStillInputMode = 2;
// Stream 1 writes the zoom crop in a raw first pass, as stream 4 does, in stream 4's format.
constexpr uint32_t kZoomCropStream = 1;
constexpr size_t kDmaStream1 = 15;
// `zoomCropSent` of streams 1 and 4.
constexpr size_t kCropSentStream1 = 0;
constexpr size_t kCropSentStream4 = 1;
constexpr size_t kStillFlow = 1;

sBTRect RectOf(const int32_t (&r)[4]) {
    return {r[0], r[1], static_cast<uint32_t>(r[2] > 0 ? r[2] : 0),
            static_cast<uint32_t>(r[3] > 0 ? r[3] : 0)};
}

sBTRect RectOf(const int16_t (&r)[4]) {
    return {r[0], r[1], static_cast<uint32_t>(r[2] > 0 ? r[2] : 0),
            static_cast<uint32_t>(r[3] > 0 ? r[3] : 0)};
}

void Place(sFlowBaseOutStrmConfig& o, const sBTRect& r) {
    o.x = static_cast<uint16_t>(r.x > 0 ? r.x : 0);
    o.y = static_cast<uint16_t>(r.y > 0 ? r.y : 0);
    o.width = static_cast<uint16_t>(r.width);
    o.height = static_cast<uint16_t>(r.height);
}

// The raw stream of the zoom crop (streams 1 and 4).
sFlowBaseOutStrmConfig ZoomCropStreamOf(const sBTRect& crop) {
    sFlowBaseOutStrmConfig o{};
    Place(o, crop);
    o.format = kStream4Format;
    o.packType = kStream4PackType;
    o.flags = kUsedStreamFlags;
    return o;
}

// The colour block's own output is the still's when output 2 is off and the frame asks for it.
bool ColourOutputUsed(const sAlgoControlChDescr& d, const sMetaData* m) {
    return !d.out[2].En && m && m->processing.outputColourMode == kColourOnlyMode;
}

uint32_t PassModeOf(const sMetaData* m) {
    return m ? m->processing.passInfo.mode : 0;
}

}  // namespace

sFlowBaseInputConfig CAlgoControlFennel::StillInputOf(uint64_t ch, const sMetaData* m,
                                                      sEntry* entry, uint32_t selector,
                                                      bool atOrigin) {
    const sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    sFlowBaseInputConfig in{};
    // The input starts at the origin of the frame's raw crop.
    in.x = m && !atOrigin ? m->ispCrop.x : 0;
    in.y = m && !atOrigin ? m->ispCrop.y : 0;
    in.width = fc.stillInSentWidth = d.inputWidth;
    in.height = fc.stillInSentHeight = d.inputHeight;
    in.stride = RawStrideOfEntry(entry);
    in.format = static_cast<uint8_t>(d.inPixelFormat < 0 ? 0 : d.inPixelFormat);
    in.packType = static_cast<uint8_t>(d.inPackType);
    in.packCode = d.inPackCode;
    in.packScale = d.inPackScale;
    in.packFlag = d.inPackFlag;
    in.dataSourceOverride = selector;
    in.inputMode = kStillInputMode;
    in.dualInput = d.dualRsclActive;
    if (d.dualRsclActive) {
        const bool alt = m && m->frontEndCrop;
        in.firstRect = {in.x, in.y, alt ? d.rawSrcWidth : d.inputWidth,
                        alt ? d.rawSrcHeight : d.inputHeight};
        const int32_t split = int32_t{in.x} + d.inputWidth / 2 - 64;
        in.secondRect = {static_cast<uint16_t>(split > 0 ? split : 0), in.y, d.rawSrcWidth,
                         d.rawSrcHeight};
    }
    in.clrOutWidth = d.clrOutWidth;
    in.clrOutHeight = d.clrOutHeight;
    return in;
}

sFlowBaseOutStrmConfig CAlgoControlFennel::StillOutputOf(const sDescr& d, bool colour) const {
    sFlowBaseOutStrmConfig o{};
    if (colour) {
        Place(o, d.clrCrop[2]);
        const sDmaFormat f = ColourOutputDmaFormat(d.format);
        o.format = static_cast<uint8_t>(f.format < 0 ? 0 : f.format);
        o.packType = static_cast<uint8_t>(f.word);
        o.flags = kUsedStreamFlags;
        return o;
    }
    // Output 2 where the zoom places it in its buffer; its height holds the extra lines.
    const sAlgoControlOutput& out2 = d.out[2];
    Place(o, RectOf(d.auxZoomOutRect));
    const int32_t format = BackEndDmaFormat(out2.outFormat);
    o.format = static_cast<uint8_t>(format < 0 ? 0 : format);
    o.packType = static_cast<uint8_t>(out2.outPackType);
    o.flags = static_cast<uint8_t>(kUsedStreamFlags | (out2.outFormatFlag ? kCompressedStream : 0));
    return o;
}

bool CAlgoControlFennel::SetUpStillFlow(uint64_t ch, sEntry* entry) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CFlowBase& flow = *d.pStillFlow;
    const sMetaData* m = MetaOfEntry(entry);
    const bool colour = ColourOutputUsed(d, m);

    sFlowBaseSetupInfo info{};
    info.pplType = CVideoFlowFennel::kRaw2Yuv;
    info.flowAckSema = FlowAckSema();
    info.engineClient = static_cast<CIspEngineClientFennel*>(d.pIspEngClient);
    // The set-up reads the channel's own raw source, which is the second raw scaler's, in the
    // raw scaling mode.
    const uint32_t selector = m && static_cast<uint32_t>(m->strobeMode) == 1
                                  ? CVideoFlowFennel::kRaw2YuvSourceBase + static_cast<uint32_t>(ch)
                                  : kRawStepSelector;
    info.inputConfig = StillInputOf(ch, m, entry, selector);
    // The hue-map step reads the whole input binned, from the hue map's own source.
    if ((d.msMode == 2 || d.msMode == 3 || d.msMode == 5) && d.stepId == 0) {
        sFlowBaseInputConfig& in = info.inputConfig;
        const uint32_t binX = m ? m->hr.hrDownX : 0;
        const uint32_t binY = m ? m->hr.hrDownY : 0;
        in.x = in.y = 0;
        in.width = static_cast<uint16_t>(binX ? d.inputWidth / binX : 0);
        in.height = static_cast<uint16_t>(binY ? d.inputHeight / binY : 0);
        in.dataSourceOverride = kHueMapSelector;
        in.format = kHueMapFormat;
        in.packType = kHueMapPackType;
        in.dualInput = 0;
        HueMapDstToFlow(ch, m, flow);
    }
    // One output: output 2 where the zoom places it, or the colour block's own output.
    info.outStream = StillOutputOf(d, colour);
    fc.zoomOutSent = RectOf(d.auxZoomOutRect);
    info.outStreamCount = 1;
    info.outSelector = colour ? kColourSelector : 0;
    info.mpMode = d.mpMode < kMultiPassModes ? d.mpMode : 0;
    info.passCount = mpPassCount[info.mpMode];
    info.dstEn = DestinationWord(fc.destMask[1], false, false, false);
    if (flow.SetupFlow(info, ch) != 0)
        return false;
    if ((fc.destMask[1] >> 1 & 1) && SecondRawScalerMode(m) && !d.outStream3Hold) {
        const sFlowBaseOutStrmConfig o = RawStream3Of(ch, m);
        flow.ConfigOutStream(kRawStream3, &o, 1, ch);
        flow.ConfigOutStreamSelect(kRawStream3, 0, true, ch);
    }
    const sBTRect crop = RectOf(d.auxZoomInCrop);
    const sFlowBaseOutStrmConfig cropStream = ZoomCropStreamOf(crop);
    if (fc.out4En) {
        fc.zoomCropSent[kCropSentStream4] = crop;
        flow.ConfigOutStream(kRawStream4, &cropStream, 1, ch);
        flow.ConfigOutStreamSelect(kRawStream4, 0, true, ch);
    }
    // The raw first pass of a two-output still writes the zoom crop too.
    if (m && m->processing.passInfo.rawOnlyFirstPass && d.passId == 0) {
        fc.zoomCropSent[kCropSentStream1] = crop;
        flow.ConfigOutStream(kZoomCropStream, &cropStream, 1, ch);
    }
    fc.destMaskSent[1] = fc.destMask[1];
    fc.stillSetupPassMode = PassModeOf(m);
    VisionDstToFlow(ch, flow, true);
    if (flow.StartFlow(RequestOf(d, fc, entry, true), ch) != 0)
        return false;
    d.stillFlowStarted = 1;
    return true;
}

void CAlgoControlFennel::StillUpdateToFlow(uint64_t ch, const sMetaData* m, sEntry* entry,
                                           CFlowBase& flow) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    const uint8_t(&sent)[kDmaEntries] = fc.dmaEnSent[kStillFlow];
    uint32_t seqNum = 0;
    flow.UpdateAlgData(RequestOf(d, fc, entry, true), 0, &seqNum, ch);
    if (!d.inMultiStep &&
        (d.inputWidth != fc.stillInSentWidth || d.inputHeight != fc.stillInSentHeight))
        flow.UpdateInputConfig(StillInputOf(ch, m, entry, kRawStepSelector), ch);
    bool dmaChanged = false;
    for (size_t i : kDmaOptional)
        dmaChanged = dmaChanged || fc.dmaEn[i] != sent[i];
    bool optChanged = dmaChanged;
    if (fc.destMask[1] != fc.destMaskSent[1]) {
        fc.destMaskSent[1] = fc.destMask[1];
        optChanged = true;
    }
    if (SecondRawScalerMode(m) && !d.outStream3Hold && fc.dmaEn[kDmaStream3] != sent[kDmaStream3]) {
        const sFlowBaseOutStrmConfig o = RawStream3Of(ch, m);
        flow.ConfigOutStream(kRawStream3, &o, 1, ch);
        flow.ConfigOutStreamSelect(kRawStream3, 0, fc.dmaEn[kDmaStream3] != 0, ch);
        optChanged = true;
    }
    // Streams 4 and 1 write the zoom crop: each hears of a new crop, stream 4 also of its flag.
    const sBTRect crop = RectOf(d.auxZoomInCrop);
    const sFlowBaseOutStrmConfig cropStream = ZoomCropStreamOf(crop);
    sBTRect& crop4 = fc.zoomCropSent[kCropSentStream4];
    if (fc.dmaEn[kDmaStream4] != sent[kDmaStream4] || crop != crop4) {
        crop4 = crop;
        flow.ConfigOutStream(kRawStream4, &cropStream, 1, ch);
        flow.ConfigOutStreamSelect(kRawStream4, 0, fc.dmaEn[kDmaStream4] != 0, ch);
    }
    if (optChanged)
        flow.EnableOptionalPipeDst(ch, DestinationWord(fc.destMask[1], false, false, true));
    if (dmaChanged)
        VisionDstToFlow(ch, flow, true);
    if (d.inMultiStep && d.msMode == kStripStepMode) {
        // A still in a strip sequence writes the strip of the step in output 2's form.
        StripStreamToFlow(ch, flow);
    } else if (const sBTRect place = RectOf(d.auxZoomOutRect); place != fc.zoomOutSent) {
        fc.zoomOutSent = place;
        const bool colour = ColourOutputUsed(d, m);
        const sFlowBaseOutStrmConfig o = StillOutputOf(d, colour);
        flow.ConfigOutStream(colour ? kColourSelector : 0, &o, 1, ch);
    }
    sBTRect& crop1 = fc.zoomCropSent[kCropSentStream1];
    if (fc.dmaEn[kDmaStream1] && (crop != crop1 || !sent[kDmaStream1])) {
        crop1 = crop;
        flow.ConfigOutStream(kZoomCropStream, &cropStream, 1, ch);
    }
}

void CAlgoControlFennel::StillOutputsSelect(uint64_t ch, uint32_t passMode, bool colour,
                                            CFlowBase& flow) {
    const sFennelChannel& fc = chRegConfig[ch];
    // The pass that writes the still output: the last of modes 1 to 4, whose raw first pass
    // writes stream 1.
    uint32_t pass = 0;
    switch (passMode) {
    case 1:
    case 3:
        pass = 1;
        break;
    case 2:
        pass = 3;
        break;
    case 4:
        pass = 2;
        break;
    default:
        break;
    }
    if (pass != 0)
        flow.ConfigOutStreamSelect(kZoomCropStream, 0, true, ch);
    flow.ConfigOutStreamSelect(colour ? kColourSelector : 0, pass, true, ch);
    flow.ConfigOutStreamSelect(kRawStream4, pass, fc.out4En != 0, ch);
}

void CAlgoControlFennel::StillTailToFlow(uint64_t ch, const sMetaData* m, sEntry* entry,
                                         CFlowBase& flow) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    const bool colour = ColourOutputUsed(d, m);
    // A still of another pass or step mode than the flow runs sets the flow's modes; a still of
    // no step mode reads the whole input again.
    const uint32_t p = PassModeOf(m);
    const uint32_t s = d.inMultiStep && m ? m->processing.stepInfo.mode : 0;
    if ((p != fc.cfgPassMode[kStillFlow] || s != fc.cfgStepMode[kStillFlow]) &&
        p < kMultiPassModes && s < kMultiStepModes) {
        fc.cfgPassMode[kStillFlow] = p;
        fc.cfgStepMode[kStillFlow] = s;
        flow.ConfigureMultiPassMultiStep(p, mpPassCount[p], s, msStepCount[s], ch);
        // Out of the steps the still is read whole again, from the frame's origin.
        if (s == 0)
            flow.UpdateInputConfig(StillInputOf(ch, m, entry, kRawStepSelector, true), ch);
        StillOutputsSelect(ch, p, colour, flow);
    }
    if (d.inMultiStep) {
        UpdateMultiPassConfig(ch, entry, kStillFlow);
        const bool last = d.msMode < kMultiStepModes && d.stepId + 1u == msStepCount[d.msMode];
        if (last || (d.msMode == kStripStepMode && d.stepId == 1)) {
            StillOutputsSelect(ch, p, colour, flow);
        } else {
            const uint32_t pass = d.multiPassSeq ? d.passId : 0;
            for (uint32_t stream = 0; stream <= kRawStream4; stream++)
                flow.ConfigOutStreamSelect(stream, pass, false, ch);
        }
    }
    // Every still hands on its DMA use flags that changed.
    DmaEnablesToFlow(ch, flow, kStillFlow);
    if (syncOutputEn[kStillFlow] != syncOutputSent[kStillFlow]) {
        flow.EnableSyncOutput(syncOutputEn[kStillFlow] != 0, ch);
        syncOutputSent[kStillFlow] = syncOutputEn[kStillFlow];
    }
    // The host's tone table of a still from memory was this still's alone: the flow holds its
    // own reference for the still's job.
    if (d.ltmManualBuf && d.inputFromMemory) {
        d.ltmManualBuf->Release();
        d.ltmManualBuf = nullptr;
        fc.hostLtcTable = 0;
    }
    // Whether the still is corrected, in how many strips, and the colour block's tile it reads.
    TileGdcToFlow(ch, flow, kStillFlow);
}

void CAlgoControlFennel::SendReqToStillFlow(uint64_t ch, sEntry* entry) {
    sDescr* dp = Descr(ch);
    if (!dp || !entry)
        return;
    sDescr& d = *dp;
    const sMetaData* m = MetaOfEntry(entry);
    FinishStillRequest(ch, m);
    if (!d.pStillFlow)
        return;
    CFlowBase& flow = *d.pStillFlow;
    // The first still since the channel started sets the flow up; a flow that refused it does
    // not run, and hears nothing more of the still.
    if (d.framesSent[kStillFlow] == 0 && !d.stillFlowStarted) {
        if (!SetUpStillFlow(ch, entry))
            return;
    } else {
        StillUpdateToFlow(ch, m, entry, flow);
    }
    StillTailToFlow(ch, m, entry, flow);
}
