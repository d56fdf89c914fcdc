// The requests to the flows: the frame's engine request is finished from the channel's register
// image, and the channel's flow is set up and started before its first frame, or set up again
// when what it was set up with no longer holds.

#include <cstring>

#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/algocontrol/Fennel/flow_request.h"
#include "camera/backend/VideoFlow/CFlowBase.h"
#include "camera/backend/VideoFlow/CVideoFlowFennel.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"

using namespace algocontrol;
using namespace algocontrol::fennel;

namespace {

// The sections of the engine that a preview request always takes from the channel's image.
constexpr uint32_t kRawSections[] = {26, 24};
constexpr uint32_t kPipeSections[] = {27, 29, 30};
constexpr uint32_t kBackSections[] = {33, 34, 35, 43, 36, 39};
// Pipe-select words and the routes they carry.
constexpr size_t kWordVisionA = 5;
constexpr size_t kWordVisionB = 7;
constexpr size_t kWordStats0Src = 25;
constexpr size_t kWordStats1Src = 26;
constexpr size_t kWordStats0Dst = 27;
constexpr size_t kWordStats1Dst = 28;
constexpr uint32_t kStats0Route = 41;
constexpr uint32_t kStats1Route = 42;
constexpr uint32_t kVisionBRoute = 19;
// A second stream: its id 1, written by scaler 1.
constexpr uint8_t kSecondStreamFlags = 1u << 2 | 1u << 4;
// The flow's input modes: a linear picture from memory, and a frame that feeds no destination.
constexpr uint32_t kMemoryPictureInputMode = 1;
constexpr uint32_t kNoDestinationInputMode = 3;
// The host block's valid rectangle of the still output.
constexpr size_t kStillValidRect = 2;

// The per-frame DMA use flags of the raw scalers' defect lists: the static lists the scalers
// read, and their dynamic outputs.
constexpr size_t kDmaStaticDpc[2] = {0, 4};

// The per-frame DMA use flags of the entry's fourth buffer (the hue map's destination) and of
// the buffer handed with flag 16.
constexpr size_t kDmaFourthBuffer = 14;
constexpr size_t kDmaFlag16Buffer = 16;
constexpr size_t kFourthBufferIndex = 3;

void Copy(CIspHWRegConfig* to, CIspHWRegConfig* from, uint32_t section, bool partial = false) {
    to->CopySectionFrom(from, section, partial, false, true);
}

}  // namespace

namespace algocontrol::fennel {

sFlowBaseStartInfo RequestOf(const sAlgoControlChDescr& d, const sFennelChannel& fc,
                             CMsgQueue::sEntry* entry, bool still) {
    sFlowBaseStartInfo start{};
    // The shading table the Bayer block reads, as the lens-shading set-up placed it: the record
    // only while the block reads it, the table's address, attribute word and read window, and
    // its row pitch as the stride.
    const sLscDma& lsc = fc.lscDma;
    start.algData.bayerPixBuffer = fc.dmaEn[kDmaLscTable] ? lsc.buffer : nullptr;
    start.algData.bayerPixAddress = lsc.address;
    start.algData.bayerPixLength = lsc.attribute;
    start.algData.bayerPixWidth = lsc.setting[0];
    start.algData.bayerPixHeight = lsc.setting[1];
    start.algData.bayerPixX = lsc.setting[2];
    start.algData.bayerPixY = lsc.setting[3];
    start.algData.bayerPixStride = static_cast<uint16_t>(lsc.length);
    // The phase-pixel correction's results of the frame.
    std::memcpy(start.algData.words, fc.pdcCleared, sizeof start.algData.words);
    // The hue map's destination: the entry's fourth buffer when the frame writes it, with the
    // destination's geometry.
    CBuffer* fourth = entry && entry->count > kFourthBufferIndex
                          ? CMsgQueue::Buffers(entry)[kFourthBufferIndex]
                          : nullptr;
    if (fc.dmaEn[kDmaFourthBuffer])
        start.algData.bayerPix2Buffer = fourth;
    start.algData.bayerPix2Address =
        fourth && fourth->PlaneCount() ? reinterpret_cast<uint64_t>(fourth->PlaneAddress(0)) : 0;
    start.algData.bayerPix2Length = fc.hueMapDst.size;
    start.algData.bayerPix2Height = fc.hueMapDst.lines;
    start.algData.bayerPix2Width = fc.hueMapDst.lineBytes;
    start.algData.bayerPix2X = static_cast<uint16_t>(fc.hueMapDstExtra);
    start.algData.bayerPix2Y = static_cast<uint16_t>(fc.hueMapDstExtra >> 16);
    start.algData.bayerPix2Stride = fc.hueMapDst.stride;
    // The buffer of DMA use flag 16 and the SBM's words, as they stand.
    start.algData.clrAuxBuffer = fc.dmaEn[kDmaFlag16Buffer] ? fc.dma16Buf : nullptr;
    start.algData.clrAuxSize = fc.sbmDmaWord[0];
    start.algData.clrAuxX = static_cast<uint16_t>(fc.sbmDmaWord[1]);
    start.algData.clrAuxY = static_cast<uint16_t>(fc.sbmDmaWord[1] >> 16);
    start.algData.keepHeldOut = fc.flowExtraFlag;
    // Each raw scaler's static defect list, when the frame has one, with its entry count, and the
    // line length of the dynamic defect outputs; the flow takes its own references.
    start.algData.rsclSideLength = fc.dynDpcStride;
    start.algData.rsclAuxLength0 = fc.staticDpcCount[0];
    start.algData.rsclAuxLength1 = fc.staticDpcCount[1];
    start.algData.rsclAuxBuffer0 = fc.dmaEn[kDmaStaticDpc[0]] ? fc.staticDpcBuf[0] : nullptr;
    start.algData.rsclAuxBuffer1 = fc.dmaEn[kDmaStaticDpc[1]] ? fc.staticDpcBuf[1] : nullptr;
    // The colour block's statistics: the thumbnails after the record's header, the local
    // histograms in the second area of the flow's buffer.
    start.algData.clrStatsOffsetA = d.hithLayout.word[0];
    start.algData.clrStatsOffsetB = d.hithLayout.word[1];
    start.algData.clrStatsLengthA = static_cast<uint16_t>(fc.thumbStatsBytes);
    start.algData.clrStatsLengthB = static_cast<uint16_t>(fc.localHistBytes);
    start.tag = static_cast<int16_t>(d.curReq.index);
    // A still's pass runs the request the flow holds for that pass.
    start.passIndex = static_cast<int16_t>(still && d.multiPassSeq ? d.passId : 0);
    start.stepIndex = static_cast<int16_t>(d.inMultiStep ? d.stepId : 0);
    // The local tone curves the colour block reads: the host's table where the frame uses it,
    // else the chosen curve's buffer.
    constexpr size_t kDmaLtc = 11;
    constexpr size_t kManualLtm = 3;
    if (fc.dmaEn[kDmaLtc]) {
        const bool host =
            (d.inputFromMemory && !d.ltmSelBuf) || d.paramManual.controlMode[kManualLtm] == 2;
        start.algData.clrPixBuffer = host ? d.ltmManualBuf : d.ltmSelBuf;
        start.algData.clrPixHeight = fc.ltcRows;
        start.algData.clrPixWidth = static_cast<uint16_t>(fc.ltcBlockPoints);
        start.algData.clrPixX = static_cast<uint16_t>(fc.ltcStartX);
        start.algData.clrPixY = fc.ltcStartY;
        start.algData.clrPixAddress = fc.ltcTable;
        start.algData.clrPixLength = static_cast<uint32_t>(fc.ltcSize);
        start.algData.clrPixStride = fc.ltcStride;
    }
    // The warp mesh of scaler 0 goes with the frame, in the strip steps the mesh of the strip in
    // work; the flow takes its own reference. A still's goes only while its tile correction runs.
    if (d.gdcOutBuf && (!still || d.tileGDCNow)) {
        const bool strip = d.inMultiStep && d.msMode == 5;
        start.algData.meshBuffer = strip ? d.stripGdcBuf : d.gdcOutBuf;
        start.algData.meshLength = strip ? d.stripGdcSize : d.gdcOutSize;
    }
    return start;
}

bool SecondRawScalerMode(const sMetaData* m) {
    return m && static_cast<uint32_t>(m->strobeMode) == 1;
}

uint16_t RawStrideOfEntry(CMsgQueue::sEntry* entry) {
    CBuffer* image = entry && entry->count > 0 ? CMsgQueue::Buffers(entry)[0] : nullptr;
    const CBufferPool* pool = image ? image->Pool() : nullptr;
    size_t stride = image && image->PlaneCount() ? image->Stride(0) : 0;
    if (stride == 0)
        stride = pool && pool->PlaneCount() ? pool->PlaneStride(0) : 0;
    return static_cast<uint16_t>(stride > 0xFFFF ? 0 : stride);
}

const sMetaData* MetaOfEntry(CMsgQueue::sEntry* entry) {
    if (!entry || entry->count <= kFrameBufferMetaData)
        return nullptr;
    CBuffer* b = CMsgQueue::Buffers(entry)[kFrameBufferMetaData];
    if (!b || b->PlaneCount() == 0 || b->PlaneSize(0) < sizeof(sMetaData))
        return nullptr;
    return static_cast<const sMetaData*>(b->PlaneAddress(0));
}

}  // namespace algocontrol::fennel

namespace {

// Input selectors of the replayed YUV frame: back-end output 0's or 1's buffer.
constexpr uint32_t kReplayOut0Selector = 32;
constexpr uint32_t kReplayOut1Selector = 31;
constexpr uint32_t kReplayInputMode = 4;
// The hue map's bytes for every two binned pixels of a line.
constexpr uint32_t kHueMapBytesPerPair = 12;
// A stream written where the metadata places it.
constexpr uint8_t kWindowedStream = 1u << 7;
// The metadata places back-end output 0 in its buffer.
constexpr uint8_t kOverrideStreamFlags = kUsedStreamFlags | kWindowedStream;
// The vision DMA's use flag.
constexpr size_t kDmaVision = 17;

uint16_t Halve(uint32_t v, uint32_t by) {
    return static_cast<uint16_t>(by ? v / by : 0);
}

}  // namespace

void CAlgoControlFennel::FinishPreviewRequest(uint64_t ch, const sMetaData* m) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CIspHWRegConfig* r = d.curReq.image;
    CIspHWRegConfig* s = fc.pHWRegConfig;
    if (!r || !s)
        return;
    const uint32_t source = SecondRawScalerMode(m) ? static_cast<uint32_t>(ch) + 4 : 4;
    if (d.statSet[0].enabled) {
        Copy(r, s, 18);
        Copy(r, s, 20);
        r->WriteRegValue(PipeSelectRegister(kWordStats0Src), source);
        r->WriteRegValue(PipeSelectRegister(kWordStats0Dst), kStats0Route);
    }
    if (d.statSet[1].enabled) {
        Copy(r, s, 19);
        Copy(r, s, 21);
        r->WriteRegValue(PipeSelectRegister(kWordStats1Src), source);
        r->WriteRegValue(PipeSelectRegister(kWordStats1Dst), kStats1Route);
    }
    if (fc.keyNow || d.visionResEn[0] || d.visionResEn[1]) {
        Copy(r, s, 44);
        const uint32_t route = fc.rawResize       ? static_cast<uint32_t>(ch) + 4
                               : fc.visFromClrOut ? 16
                                                  : 18;
        r->WriteRegValue(PipeSelectRegister(kWordVisionA), route);
    }
    if (fc.keyNow || d.visionResEn[1]) {
        Copy(r, s, 46);
        r->WriteRegValue(PipeSelectRegister(kWordVisionB), kVisionBRoute);
    }
    for (uint32_t section : kRawSections)
        Copy(r, s, section);
    if (d.dualRsclActive || SecondRawScalerMode(m))
        Copy(r, s, 25);
    for (uint32_t section : kPipeSections)
        Copy(r, s, section);
    if (fc.destMask[0] >> 11 & 1)
        Copy(r, s, 31);
    if (fc.destMask[0] >> 12 & 1)
        Copy(r, s, 32);
    for (uint32_t section : kBackSections)
        Copy(r, s, section);
    Copy(r, s, 37, true);
    if ((d.msMode == 2 || d.msMode == 3 || d.msMode == 5) && d.stepId == 0)
        Copy(r, s, 52);
    if (fc.destMask[0] >> 16 & 1)
        Copy(r, s, 53);
    // No face-detection request images exist in this generation, so there is nothing to copy for
    // the face-detection block.
}

sFlowBaseInputConfig CAlgoControlFennel::PreviewInputOf(uint64_t ch, const sMetaData* m,
                                                        uint16_t width, uint16_t height,
                                                        sEntry* entry) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    sFlowBaseInputConfig in{};
    // The ISP input within the raw frame, read in the frame's raw format by the channel's own
    // raw source.
    const int32_t x = d.ispCropX + static_cast<int32_t>(d.frameRect[2].x);
    const int32_t y = d.ispCropY + static_cast<int32_t>(d.frameRect[2].y);
    in.x = static_cast<uint16_t>(x > 0 ? x : 0);
    in.y = static_cast<uint16_t>(y > 0 ? y : 0);
    in.width = width;
    in.height = height;
    in.stride = RawStrideOfEntry(entry);
    in.format = static_cast<uint8_t>(d.inPixelFormat < 0 ? 0 : d.inPixelFormat);
    in.packType = static_cast<uint8_t>(d.inPackType);
    in.dataSourceOverride = CVideoFlowFennel::kRaw2YuvSourceBase + static_cast<uint32_t>(ch);
    in.packCode = d.inPackCode;
    in.packScale = d.inPackScale;
    in.packFlag = d.inPackFlag;
    in.inputMode = InputModeOf(d, fc, m);
    // With the second raw scaler the frame is read twice: the second scaler's rectangle, then
    // the right part of the source from the split on.
    in.dualInput = d.dualRsclActive;
    if (d.dualRsclActive) {
        const bool alt = m && m->frontEndCrop;
        in.firstRect = {in.x, in.y, alt ? d.rawSrcWidth : d.inputWidth,
                        alt ? d.rawSrcHeight : d.inputHeight};
        const int32_t split = x + d.inputWidth / 2 - 64;
        in.secondRect = {static_cast<uint16_t>(split > 0 ? split : 0), in.y, d.rawSrcWidth,
                         d.rawSrcHeight};
    }
    // The colour block's output size goes with the input; the copy tells a later frame whether
    // the flow's input needs it again.
    in.clrOutWidth = fc.clrOutSentWidth = d.clrOutWidth;
    in.clrOutHeight = fc.clrOutSentHeight = d.clrOutHeight;
    return in;
}

uint32_t CAlgoControlFennel::InputModeOf(const sDescr& d, const sFennelChannel& fc,
                                         const sMetaData* m) {
    if (LinearPictureFromMemory(d, m))
        return kMemoryPictureInputMode;
    return fc.destMask[0] == 0 ? kNoDestinationInputMode : 0;
}

bool CAlgoControlFennel::LinearPictureFromMemory(const sDescr& d, const sMetaData* m) {
    return d.inputFromMemory && m &&
           static_cast<uint32_t>(m->rawFormat.pixelFormat) == kLinearPictureFormat;
}

size_t CAlgoControlFennel::SetUpStreamsOf(uint64_t ch, const sMetaData* m, sEntry* entry,
                                          sFlowBaseOutStrmConfig (&streams)[2]) {
    const sDescr& d = *Descr(ch);
    streams[0] = streams[1] = {};
    if (m && m->processing.outputColourMode == kColourOnlyMode) {
        streams[0] = ColourStreamOf(d);
        return 1;
    }
    size_t n = BackEndStreamsOf(d, streams);
    // The metadata places output 0 within its buffer.
    if (m && m->besOutOverride && d.out[0].En) {
        const sBTRect& r = m->besOutWindow[0];
        streams[0].x = static_cast<uint16_t>(r.x);
        streams[0].y = static_cast<uint16_t>(r.y);
        streams[0].width = static_cast<uint16_t>(r.width);
        streams[0].height = static_cast<uint16_t>(r.height);
        streams[0].flags |= kWindowedStream;
    }
    if (!d.inputFromMemory)
        return n;
    // A frame from memory writes one picture, where its host block places the still output.
    CBuffer* host = entry && entry->count > kFrameBufferHostMetaData
                        ? CMsgQueue::Buffers(entry)[kFrameBufferHostMetaData]
                        : nullptr;
    if (host && host->PlaneCount()) {
        const std::span<const uint8_t> block(static_cast<const uint8_t*>(host->PlaneAddress(0)),
                                             host->PlaneSize(0));
        const auto* out = HostSectionGet<sCIspMetaDataSharedOutput>(block);
        if (out && out->validRect[kStillValidRect].width &&
            out->validRect[kStillValidRect].height) {
            const sCIspRect& r = out->validRect[kStillValidRect];
            streams[0].x = static_cast<uint16_t>(r.x);
            streams[0].y = static_cast<uint16_t>(r.y);
            streams[0].width = static_cast<uint16_t>(r.width);
            streams[0].height = static_cast<uint16_t>(r.height);
        }
    }
    n = 1;
    return n;
}

bool CAlgoControlFennel::SetUpPreviewFlow(uint64_t ch, sEntry* entry) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CFlowBase* flow = d.pPreviewFlow;
    const sMetaData* m = MetaOfEntry(entry);

    // The rectangles the flow's input is made of, as it is given them.
    d.frameRect[1] = d.frameRect[0];
    d.frameRect[3] = d.frameRect[2];
    sFlowBaseSetupInfo info{};
    info.pplType = CVideoFlowFennel::kRaw2Yuv;
    info.flowAckSema = FlowAckSema();
    info.engineClient = static_cast<CIspEngineClientFennel*>(d.pIspEngClient);
    // A linear picture from memory goes to the back end as it was delivered.
    const bool picture = LinearPictureFromMemory(d, m);
    info.inputConfig = PreviewInputOf(ch, m, picture ? d.besInWidth : d.inputWidth,
                                      picture ? d.besInHeight : d.inputHeight, entry);
    // The hue-map step reads the binned ISP input; a replayed YUV frame a back-end output.
    if ((d.msMode == 2 || d.msMode == 3 || d.msMode == 5) && d.stepId == 0)
        HueMapInputToFlow(ch, m, info.inputConfig, *flow);
    if (d.bVIOReplay)
        ReplayInputOf(ch, info.inputConfig);
    sFlowBaseOutStrmConfig streams[2]{};
    // Every stream goes with the set-up: the second brings the auxiliary scaler's destination.
    info.outStreamCount = static_cast<uint32_t>(SetUpStreamsOf(ch, m, entry, streams));
    info.outStream = streams[0];
    info.secondOutStream = streams[1];
    info.outSelector = m && m->processing.outputColourMode == kColourOnlyMode ? kColourSelector : 0;
    info.mpMode = d.mpMode < kMultiPassModes ? d.mpMode : 0;
    info.passCount = mpPassCount[info.mpMode];
    info.dstEn = DestinationWord(fc.destMask[0], d.statSet[0].enabled, d.statSet[1].enabled, false);
    fc.stats0Pending = d.statSet[0].enabled;
    fc.stats1Pending = d.statSet[1].enabled;
    fc.fdOutAtSetup = d.fdDone;
    fc.destMaskSent[0] = fc.destMask[0];
    // The flow's stream slots start empty.
    fc.tileStreamSent[0] = {};
    if (flow->SetupFlow(info, ch) != 0)
        return false;
    // A flow set up again in a sequence runs the modes it was last given.
    const uint32_t p = fc.cfgPassMode[0], s = fc.cfgStepMode[0];
    if (d.msMode != 0 && p < kMultiPassModes && s < kMultiStepModes)
        flow->ConfigureMultiPassMultiStep(p, mpPassCount[p], s, msStepCount[s], ch);
    // A flow set up in a strip sequence writes the strip of the step in output 2's form.
    OptionalStreamsToFlow(ch, m, *flow);
    if (d.inMultiStep && d.msMode == kStripStepMode && StripStreamToFlow(ch, *flow) != 0)
        return false;
    if (fc.out4En) {
        const sFlowBaseOutStrmConfig o = RawStream4Of(ch);
        flow->ConfigOutStream(kRawStream4, &o, 1, ch);
        flow->ConfigOutStreamSelect(kRawStream4, 0, true, ch);
    }
    VisionDstToFlow(ch, *flow);
    StatBuffersToFlow(ch, *flow);
    if (flow->StartFlow(RequestOf(d, chRegConfig[ch], entry), ch) != 0)
        return false;
    d.previewFlowStarted = 1;
    return true;
}

size_t CAlgoControlFennel::BackEndStreamsOf(const sDescr& d, sFlowBaseOutStrmConfig (&streams)[2]) {
    streams[0] = {};
    streams[1] = {};
    // An output centred in its buffer with its extra lines below, compressed when its format
    // flag says so.
    const auto record = [](const sAlgoControlOutput& out, uint8_t flags) {
        sFlowBaseOutStrmConfig o{};
        const int32_t dx =
            (static_cast<int32_t>(out.besBufWidth) - static_cast<int32_t>(out.outW)) / 2;
        const int32_t dy =
            (static_cast<int32_t>(out.besBufHeight) - static_cast<int32_t>(out.outH)) / 2;
        o.x = static_cast<uint16_t>(dx > 0 ? dx & ~1 : 0);
        o.y = static_cast<uint16_t>(dy > 0 ? dy & ~1 : 0);
        o.width = static_cast<uint16_t>(out.outW);
        o.height = static_cast<uint16_t>(out.outH + out.besExtraLines);
        const int32_t format = BackEndDmaFormat(out.outFormat);
        o.format = static_cast<uint8_t>(format < 0 ? 0 : format);
        o.packType = static_cast<uint8_t>(out.outPackType);
        o.flags = static_cast<uint8_t>(flags | (out.outFormatFlag ? kCompressedStream : 0));
        return o;
    };
    size_t n = 0;
    if (d.out[0].En)
        streams[n++] = record(d.out[0], kUsedStreamFlags);
    // The second scaler's output is the back-end scaler's next stream.
    if (d.out[1].En)
        streams[n++] = record(d.out[1], kUsedStreamFlags | kSecondStreamFlags);
    return n;
}

void CAlgoControlFennel::StatBuffersToFlow(uint64_t ch, CFlowBase& flow) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    for (size_t s = 0; s < kFEStatSets; s++) {
        const sAlgoControlStatSet& set = d.statSet[s];
        uint8_t(&flags)[kStatDmaFlags] = fc.statDmaEn[s];
        if (!set.enabled || !set.pStatHeader) {
            std::memset(flags, 0, sizeof flags);
            continue;
        }
        const auto& header = *reinterpret_cast<const _FE_3A_Stats_Fennel*>(set.pStatHeader);
        // Only channels 0 and 1 have a dense focus grid.
        StatDmaFlagsOf(header, fc.statBufCfg[s].pixBuffer != nullptr, ch <= 1 && !set.denseAFOff,
                       flags);
        // The areas follow the header that the frame's statistics set-up left.
        if (fc.feStatDone)
            flow.StatsBufferConfig(StatsBufferInfoOf(header, fc.statBufCfg[s]),
                                   static_cast<uint32_t>(s), ch);
    }
}

int CAlgoControlFennel::StripStreamToFlow(uint64_t ch, CFlowBase& flow) {
    const sDescr& d = *Descr(ch);
    const sAlgoControlOutput& out2 = d.out[2];
    sFlowBaseOutStrmConfig strip{};
    if (d.stepId == 1 || d.stepId == 2) {
        strip.x = static_cast<uint16_t>(d.stepId == 2 ? d.stripOutX : 0);
        strip.width = static_cast<uint16_t>(d.stepId == 2 ? d.stripOutW2 : d.stripOutW1);
        strip.height = static_cast<uint16_t>(out2.outH);
    }
    const int32_t format = BackEndDmaFormat(out2.outFormat);
    strip.format = static_cast<uint8_t>(format < 0 ? 0 : format);
    strip.packType = static_cast<uint8_t>(out2.outPackType);
    strip.flags = kUsedStreamFlags;
    return flow.ConfigOutStream(0, &strip, 1, ch);
}

void CAlgoControlFennel::SendReqToFlow(uint64_t ch, sEntry* entry) {
    sDescr* dp = Descr(ch);
    if (!dp || !entry)
        return;
    sDescr& d = *dp;
    sFennelChannel& fc = chRegConfig[ch];
    FinishPreviewRequest(ch, MetaOfEntry(entry));
    CFlowBase* flow = d.pPreviewFlow;
    if (!flow) {
        d.previewSetupFailed = 0;
        return;
    }

    // A set-up that failed is tried again with the next frame.
    bool setUp = (d.framesSent[0] == 0 && !d.previewFlowStarted) || d.previewSetupFailed;
    // A change of the flow's pipeline stops the flow, gives its requests back and sets it up
    // anew: a mask that turns the main processing on or off, or a change of the replay input.
    auto restart = [&] {
        if (!d.previewFlowStarted)
            return;
        flow->StopFlow(ch);
        flow->ExitFlow(ch);
        FlushSentQueue(ch);
        ResetDMAEnableState(ch, 0);
        d.previewFlowStarted = 0;
    };
    const uint32_t mask = fc.destMask[0];
    if (mask != fc.destMaskSent[0] && (mask == 0 || fc.destMaskSent[0] == 0)) {
        restart();
        fc.destMaskSent[0] = mask;
        setUp = true;
    }
    // A changed output size or a colour output turned on: the flow's streams are set up anew.
    if (d.outSizeChanged) {
        CtfStopForRestart(ch, *flow);
        restart();
        d.outSizeChanged = 0;
        setUp = true;
    }
    if (d.vioReplayChanged) {
        CtfStopForRestart(ch, *flow);
        restart();
        setUp = true;
    }
    if (setUp) {
        d.vioReplayChanged = 0;
        // A flow that is not running would drop the frame and send no statistics for it.
        d.previewSetupFailed = SetUpPreviewFlow(ch, entry) ? 0 : 1;
        if (d.previewSetupFailed)
            return;
    } else {
        // Every later frame tells the flow which request it was programmed into.
        uint32_t seqNum = 0;
        flow->UpdateAlgData(RequestOf(d, chRegConfig[ch], entry), 0, &seqNum, ch);
        StatBuffersToFlow(ch, *flow);
        if (!d.inMultiStep)
            InputChangeToFlow(ch, MetaOfEntry(entry), entry, *flow);
        UpdateStreamsToFlow(ch, MetaOfEntry(entry), *flow);
    }
    const sMetaData* m = MetaOfEntry(entry);
    PyramidToFlow(ch, *flow);
    if (d.inMultiStep)
        UpdateMultiPassConfig(ch, entry, 0);
    // A frame of another pass or step mode than the flow runs sets the flow's modes; a frame of
    // no step mode reads the whole input again.
    const uint32_t p = m ? m->processing.passInfo.mode : 0;
    const uint32_t st = d.inMultiStep && m ? m->processing.stepInfo.mode : 0;
    if ((p != fc.cfgPassMode[0] || st != fc.cfgStepMode[0]) && p < kMultiPassModes &&
        st < kMultiStepModes) {
        if (st == 0) {
            sFlowBaseInputConfig in = PreviewInputOf(ch, m, d.inputWidth, d.inputHeight, entry);
            if (d.bVIOReplay)
                ReplayInputOf(ch, in);
            flow->UpdateInputConfig(in, ch);
            // Stream 0 carried the strip of a step; a frame in one pass writes the back end's
            // outputs whole again.
            if (fc.cfgStepMode[0] == kStripStepMode) {
                sFlowBaseOutStrmConfig streams[2];
                const size_t n = BackEndStreamsOf(d, streams);
                flow->ConfigOutStream(0, streams, static_cast<uint32_t>(n ? n : 1), ch);
            }
        }
        fc.cfgPassMode[0] = p;
        fc.cfgStepMode[0] = st;
        flow->ConfigureMultiPassMultiStep(p, mpPassCount[p], st, msStepCount[st], ch);
        if (p == 0) {
            const bool en = (m && m->isMaster) || d.reduceLevel == 0;
            const uint32_t colour = m ? m->processing.outputColourMode : 0;
            if (colour == 2 || colour == 3)
                flow->ConfigOutStreamSelect(kColourSelector, 0, en, ch);
            if (d.out[0].En)
                flow->ConfigOutStreamSelect(0, 0, en, ch);
            if (d.out[1].En)
                flow->ConfigOutStreamSelect(0, 0, en, ch);
        }
    }
    GroupOutputsToFlow(ch, m, *flow, setUp);
    DmaEnablesToFlow(ch, *flow, 0);
    CtfToFlow(ch, *flow);
    // The host's tone table of a frame from memory was this frame's alone: the flow holds its
    // own reference for the frame's job.
    if (d.ltmManualBuf && d.inputFromMemory) {
        d.ltmManualBuf->Release();
        d.ltmManualBuf = nullptr;
        fc.hostLtcTable = 0;
    }
    // The synchronised output follows the frame in work.
    if (syncOutputEn[0] != syncOutputSent[0]) {
        flow->EnableSyncOutput(syncOutputEn[0] != 0, ch);
        syncOutputSent[0] = syncOutputEn[0];
    }
    // The right strip moved the flow's input onto the left strip's tile; every other step of
    // the sequence reads the frame's own input again, from the channel's raw source.
    if (fc.stripInputMoved && !(d.inMultiStep && d.msMode == kStripStepMode && d.stepId == 2)) {
        const sFlowBaseInputConfig in = PreviewInputOf(ch, m, d.inputWidth, d.inputHeight, entry);
        if (flow->UpdateInputConfig(in, ch) == 0)
            fc.stripInputMoved = 0;
    }
    TileGdcToFlow(ch, *flow, 0);
}

void CAlgoControlFennel::DmaEnablesToFlow(uint64_t ch, CFlowBase& flow, size_t flowType) {
    sFennelChannel& fc = chRegConfig[ch];
    if (flowType >= std::size(fc.dmaEnSent))
        return;
    // The flow hears of each change, and of nothing while the flags hold; a flag without a DMA
    // on this flow only updates the copy.
    uint8_t(&sent)[kDmaEntries] = fc.dmaEnSent[flowType];
    for (size_t i = 0; i < kDmaEntries; i++) {
        if (fc.dmaEn[i] == sent[i])
            continue;
        sent[i] = fc.dmaEn[i];
        const sFlowDma dma = DmaOfEntry(i, flowType == 1);
        if (dma.group != 0 || dma.id != 0)
            flow.EnableDma(dma.group, dma.id, fc.dmaEn[i] != 0, ch);
    }
    // The statistics DMAs, the preview flow's alone, the same way.
    constexpr uint32_t kStatDmaGroup = fennel_dma::kEnStat;
    for (size_t s = 0; flowType == 0 && s < kFEStatSets; s++) {
        for (size_t i = 0; i < kStatDmaFlags; i++) {
            if (fc.statDmaEn[s][i] == fc.statDmaEnSent[s][i])
                continue;
            fc.statDmaEnSent[s][i] = fc.statDmaEn[s][i];
            flow.EnableDma(kStatDmaGroup, StatDmaId(s, i), fc.statDmaEn[s][i] != 0, ch);
        }
    }
}

void CAlgoControlFennel::ResetDMAEnableState(uint64_t ch, size_t flowType) {
    sFennelChannel& fc = chRegConfig[ch];
    if (flowType < std::size(fc.dmaEnSent))
        std::memset(fc.dmaEnSent[flowType], 0, sizeof(fc.dmaEnSent[0]));
    if (flowType == 0)
        std::memset(fc.statDmaEnSent, 0, sizeof fc.statDmaEnSent);
}

void CAlgoControlFennel::UpdateMultiPassConfig(uint64_t ch, sEntry* entry, size_t flowType) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CFlowBase* flow = flowType == 0 ? d.pPreviewFlow : d.pStillFlow;
    const sMetaData* m = MetaOfEntry(entry);
    const uint32_t mode = d.msMode;
    if (!flow || !m || mode < 2 || mode > 5 || flowType >= std::size(fc.cfgPassMode))
        return;
    const uint32_t p = m->processing.passInfo.mode;
    const uint32_t s = d.inMultiStep ? m->processing.stepInfo.mode : 0;
    const bool last = d.stepId + 1u == msStepCount[mode];
    const bool twoStep = mode == 2 || mode == 4;
    // The steps that write no picture of their own (the hue map, the second strip, the steps
    // before the last) leave every stream off.
    if (((mode == 3 || mode == 5) && (d.stepId == 0 || d.stepId == 2)) || (twoStep && !last)) {
        for (uint32_t stream = 0; stream <= 4; stream++)
            flow->ConfigOutStreamSelect(stream, 0, false, ch);
        if (p < kMultiPassModes && s < kMultiStepModes) {
            fc.cfgPassMode[flowType] = p;
            fc.cfgStepMode[flowType] = s;
            flow->ConfigureMultiPassMultiStep(p, mpPassCount[p], s, msStepCount[s], ch);
        }
        return;
    }
    if ((twoStep && last) || d.stepId == 1) {
        const uint32_t colour = m->processing.outputColourMode;
        if (colour == 2 || colour == 3)
            flow->ConfigOutStreamSelect(kColourSelector, 0,
                                        !(flowType == 1 && twoStep) || !d.out[2].En, ch);
        if (d.out[0].En)
            flow->ConfigOutStreamSelect(0, 0, true, ch);
        if (d.out[1].En)
            flow->ConfigOutStreamSelect(0, 0, true, ch);
        if (d.inMultiPass && d.out[2].En)
            flow->ConfigOutStreamSelect(0, 0, true, ch);
    }
}

void CAlgoControlFennel::TileGdcToFlow(uint64_t ch, CFlowBase& flow, size_t kind) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    const uint8_t on = d.tileGDCNow != 0;
    const uint8_t strips = on && d.tileGDCAllowNow;
    if (on != fc.tileGDCSent[kind][0] || strips != fc.tileGDCSent[kind][1]) {
        flow.EnableTileGDC(on, strips, ch);
        fc.tileGDCSent[kind][0] = on;
        fc.tileGDCSent[kind][1] = strips;
    }
    // The corrected frame's scaler reads the colour block's output as compressed tiles; a
    // preview's, unless the colour block writes the YCC output.
    if (on && (kind == 1 || !d.YCCEn)) {
        const sDmaFormat f = ColourOutputDmaFormat(d.format);
        sFlowBaseOutStrmConfig tile{};
        tile.width = d.clrOutWidth;
        tile.height = d.clrOutHeight;
        tile.format = static_cast<uint8_t>(f.format < 0 ? 0 : f.format);
        tile.packType = static_cast<uint8_t>(f.word);
        tile.flags = kCompressedStream;
        if (std::memcmp(&tile, &fc.tileStreamSent[kind], sizeof tile) != 0 &&
            flow.ConfigOutStream(kColourSelector, &tile, 1, ch) == 0)
            fc.tileStreamSent[kind] = tile;
    }
}

void CAlgoControlFennel::FinishStillRequest(uint64_t ch, const sMetaData* m) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CIspHWRegConfig* r = d.curReq.image;
    CIspHWRegConfig* s = fc.pHWRegConfig;
    if (!r || !s)
        return;
    const uint32_t mask = fc.destMask[1];
    auto bit = [mask](uint32_t b) { return (mask >> b & 1) != 0; };
    if (bit(8)) {
        Copy(r, s, 44);
        r->WriteRegValue(PipeSelectRegister(kWordVisionA), fc.visFromClrOut ? 16 : 18);
    }
    if (bit(9)) {
        Copy(r, s, 46);
        r->WriteRegValue(PipeSelectRegister(kWordVisionB), kVisionBRoute);
    }
    // A still takes only the sections of the blocks its destination mask feeds.
    struct sMaskedSection {
        int8_t bit;  // -1: always
        uint8_t section;
    };
    constexpr sMaskedSection kStillSections[] = {
        {0, 24},  {-2, 25}, {-1, 26}, {2, 27}, {15, 29}, {3, 30}, {11, 31},
        {12, 32}, {4, 33},  {5, 34},  {6, 35}, {-1, 43}, {7, 36},
    };
    for (const sMaskedSection& row : kStillSections) {
        const bool take = row.bit == -1   ? true
                          : row.bit == -2 ? d.dualRsclActive || SecondRawScalerMode(m)
                                          : bit(static_cast<uint32_t>(row.bit));
        if (take)
            Copy(r, s, row.section);
    }
    Copy(r, s, 37, true);
    if ((d.msMode == 2 || d.msMode == 3 || d.msMode == 5) && d.stepId == 0)
        Copy(r, s, 52);
    if (bit(16))
        Copy(r, s, 53);
}

void CAlgoControlFennel::CtfStopForRestart(uint64_t ch, CFlowBase& flow) {
    sDescr& d = *Descr(ch);
    if (d.ctfStopped && !d.ctfStopPending)
        return;
    flow.StopCTF(ch, d.ctfStopPending != 0);
    d.ctfStopPending = 0;
    d.ctfStopped = 1;
}

void CAlgoControlFennel::HueMapInputToFlow(uint64_t ch, const sMetaData* m,
                                           sFlowBaseInputConfig& in, CFlowBase& flow) {
    const sDescr& d = *Descr(ch);
    const uint32_t binX = m ? m->hr.hrDownX : 0;
    const uint32_t binY = m ? m->hr.hrDownY : 0;
    const sBTRect& isp = d.frameRect[2];
    const int32_t x = d.ispCropX + isp.x, y = d.ispCropY + isp.y;
    in.x = static_cast<uint16_t>(binX && x > 0 ? (static_cast<uint32_t>(x) / binX) & ~1u : 0);
    in.y = static_cast<uint16_t>(binY && y > 0 ? (static_cast<uint32_t>(y) / binY) & ~1u : 0);
    in.width = Halve(isp.width, binX);
    in.height = Halve(isp.height, binY);
    in.dataSourceOverride = kHueMapSelector;
    in.format = kHueMapFormat;
    in.packType = kHueMapPackType;
    in.dualInput = 0;
    HueMapDstToFlow(ch, m, flow);
}

void CAlgoControlFennel::HueMapDstToFlow(uint64_t ch, const sMetaData* m, CFlowBase& flow) {
    const sDescr& d = *Descr(ch);
    const uint32_t binX = m ? m->hr.hrDownX : 0;
    const uint32_t binY = m ? m->hr.hrDownY : 0;
    // The hue map holds one entry of 12 bytes for every two binned pixels of a line.
    fennel_dma::sFlowBaseHueMapDmaDstConfigInfo hue{};
    hue.hueFormat = kHueMapFormat;
    hue.huePackType = kHueMapPackType;
    const uint32_t lineBytes = Halve(d.inputWidth, binX) / 2u * kHueMapBytesPerPair;
    const uint32_t lines = Halve(d.inputHeight, binY) / 2u;
    hue.hueSize = (lineBytes & 0xFFFF) | (lines & 0xFFFF) << 16;
    flow.SetHueMapDmaDstConfig(hue, ch);
}

void CAlgoControlFennel::ReplayInputOf(uint64_t ch, sFlowBaseInputConfig& in) {
    const sDescr& d = *Descr(ch);
    in.dualInput = 0;
    in.x = in.y = 0;
    in.width = d.besInWidth;
    in.height = d.besInHeight;
    const sAlgoControlOutput& out = d.out[0].En ? d.out[0] : d.out[1];
    in.dataSourceOverride = d.out[0].En ? kReplayOut0Selector : kReplayOut1Selector;
    const int32_t format = BackEndDmaFormat(out.outFormat);
    in.format = static_cast<uint8_t>(format < 0 ? 0 : format);
    in.packType = static_cast<uint8_t>(out.outPackType);
    in.inputMode = kReplayInputMode;
}

sFlowBaseOutStrmConfig CAlgoControlFennel::ColourStreamOf(const sDescr& d) {
    const sBTRect& crop = d.clrCrop[2];
    const sDmaFormat f = ColourOutputDmaFormat(d.format);
    sFlowBaseOutStrmConfig o{};
    o.x = static_cast<uint16_t>(crop.x);
    o.y = static_cast<uint16_t>(crop.y);
    o.width = static_cast<uint16_t>(crop.width);
    o.height = static_cast<uint16_t>(crop.height);
    o.format = static_cast<uint8_t>(f.format < 0 ? 0 : f.format);
    o.packType = static_cast<uint8_t>(f.word);
    o.flags = static_cast<uint8_t>(kUsedStreamFlags | (d.bCmp ? kCompressedStream : 0));
    return o;
}

sFlowBaseOutStrmConfig CAlgoControlFennel::RawStream3Of(uint64_t ch, const sMetaData* m) {
    const sDescr& d = *Descr(ch);
    sFlowBaseOutStrmConfig o{};
    o.width = d.rawOutWidth;
    o.height = d.rawOutHeight;
    const int32_t format = m ? RawDmaFormat(static_cast<uint32_t>(m->rawFormat.pixelFormat)) : -1;
    o.format = static_cast<uint8_t>(format < 0 ? 0 : format);
    o.packType = static_cast<uint8_t>(m ? static_cast<uint32_t>(m->rawFormat.packType) : 0u);
    o.flags = kUsedStreamFlags;
    return o;
}

sFlowBaseOutStrmConfig CAlgoControlFennel::RawStream4Of(uint64_t ch) {
    const sDescr& d = *Descr(ch);
    sFlowBaseOutStrmConfig o{};
    o.width = d.rawOutWidth;
    o.height = d.rawOutHeight;
    o.format = kStream4Format;
    o.packType = kStream4PackType;
    o.flags = kUsedStreamFlags;
    return o;
}

void CAlgoControlFennel::OptionalStreamsToFlow(uint64_t ch, const sMetaData* m, CFlowBase& flow) {
    const sDescr& d = *Descr(ch);
    const sFennelChannel& fc = chRegConfig[ch];
    const uint32_t colour = m ? m->processing.outputColourMode : 0;
    if (colour == 2 || colour == 3) {
        const sFlowBaseOutStrmConfig o = ColourStreamOf(d);
        flow.ConfigOutStream(kColourSelector, &o, 1, ch);
        flow.ConfigOutStreamSelect(kColourSelector, 0, true, ch);
    }
    if ((fc.destMask[0] >> 1 & 1) && SecondRawScalerMode(m) && !d.outStream3Hold) {
        const sFlowBaseOutStrmConfig o = RawStream3Of(ch, m);
        flow.ConfigOutStream(kRawStream3, &o, 1, ch);
        flow.ConfigOutStreamSelect(kRawStream3, 0, true, ch);
    }
}

void CAlgoControlFennel::VisionDstToFlow(uint64_t ch, CFlowBase& flow, bool still) {
    const sDescr& d = *Descr(ch);
    const sFennelChannel& fc = chRegConfig[ch];
    fennel_dma::sFlowBaseVisProcDmaDstConfigInfo vis{};
    const bool rawResize = !still && fc.rawResize;
    vis.visFormat = rawResize ? fc.rawResizeFormat : d.pdeOnBES ? fc.visSrcFormat : fc.visInFormat;
    vis.visSize = (d.visionResWidth[0] & 0xFFFF) | (d.visionResHeight[0] & 0xFFFF) << 16;
    vis.visAltPool = rawResize;
    vis.visAuxFormat = fc.visDmaWord;
    vis.visAuxSize = (d.visionResWidth[1] & 0xFFFF) | (d.visionResHeight[1] & 0xFFFF) << 16;
    vis.visViaScaler = d.pdeOnBES;
    vis.visBesOnly = d.pdeScl0Set;
    flow.SetVisProcDmaDstConfig(vis, ch);
}

void CAlgoControlFennel::UpdateStreamsToFlow(uint64_t ch, const sMetaData* m, CFlowBase& flow) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    const uint8_t(&sent)[kDmaEntries] = fc.dmaEnSent[0];
    bool dmaChanged = false;
    for (size_t i : kDmaOptional)
        dmaChanged = dmaChanged || fc.dmaEn[i] != sent[i];
    bool optChanged = dmaChanged;
    if (fc.destMask[0] != fc.destMaskSent[0]) {
        fc.destMaskSent[0] = fc.destMask[0];
        optChanged = true;
    }
    if (d.statSet[0].enabled != fc.stats0Pending || d.statSet[1].enabled != fc.stats1Pending) {
        fc.stats0Pending = d.statSet[0].enabled;
        fc.stats1Pending = d.statSet[1].enabled;
        optChanged = true;
    }
    if (SecondRawScalerMode(m) && !d.outStream3Hold && fc.dmaEn[kDmaStream3] != sent[kDmaStream3]) {
        const sFlowBaseOutStrmConfig o = RawStream3Of(ch, m);
        flow.ConfigOutStream(kRawStream3, &o, 1, ch);
        flow.ConfigOutStreamSelect(kRawStream3, 0, fc.dmaEn[kDmaStream3] != 0, ch);
        optChanged = true;
    }
    if (fc.dmaEn[kDmaStream4] != sent[kDmaStream4]) {
        const sFlowBaseOutStrmConfig o = RawStream4Of(ch);
        flow.ConfigOutStream(kRawStream4, &o, 1, ch);
        flow.ConfigOutStreamSelect(kRawStream4, 0, fc.dmaEn[kDmaStream4] != 0, ch);
    }
    // The metadata moved back-end output 0 within its buffer.
    if (m && m->besOutOverride && d.out[0].En &&
        std::memcmp(&m->besOutWindow[0], &fc.besRectSent, sizeof fc.besRectSent) != 0) {
        sFlowBaseOutStrmConfig streams[2];
        const size_t count = BackEndStreamsOf(d, streams);
        const sBTRect& r = m->besOutWindow[0];
        streams[0].x = static_cast<uint16_t>(r.x);
        streams[0].y = static_cast<uint16_t>(r.y);
        streams[0].width = static_cast<uint16_t>(r.width);
        streams[0].height = static_cast<uint16_t>(r.height);
        streams[0].flags = kOverrideStreamFlags;
        flow.ConfigOutStream(0, streams, static_cast<uint32_t>(count), ch);
        fc.besRectSent = r;
    }
    if (optChanged || d.roleChanged || d.reduceLevelChanged)
        flow.EnableOptionalPipeDst(
            ch, DestinationWord(fc.destMask[0], d.statSet[0].enabled, d.statSet[1].enabled, true));
    if (fc.dmaEn[kDmaVision] != sent[kDmaVision] || dmaChanged)
        VisionDstToFlow(ch, flow);
}

void CAlgoControlFennel::CtfToFlow(uint64_t ch, CFlowBase& flow) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    if (d.msMode >= kMultiStepModes || d.stepId + 1u != msStepCount[d.msMode])
        return;
    const bool bypass = (d.config & kBypassTF) != 0;
    const bool changed =
        !d.ctfStopped && (d.noiWidth != fc.ctfStartWidth || d.noiHeight != fc.ctfStartHeight);
    if (!changed && (d.ctfStopped != 0) == bypass)
        return;
    if (bypass) {
        flow.StopCTF(ch, false);
        d.ctfStopped = 1;
        return;
    }
    if (changed)
        flow.StopCTF(ch, false);
    CFlowBase::sCtfConfig ctf{};
    ctf.format = d.CTFPixFmt;
    ctf.packType = fc.ctfPackFlag ? 0 : 1;
    ctf.width = d.noiWidth;
    ctf.height = d.noiHeight;
    ctf.enableA = true;
    ctf.enableB = fc.ctfStartFlag != 0;
    flow.StartCTF(ctf, ch);
    d.ctfStopPending = 1;
    fc.ctfStartWidth = d.noiWidth;
    fc.ctfStartHeight = d.noiHeight;
    d.ctfStopped = 0;
}

void CAlgoControlFennel::InputChangeToFlow(uint64_t ch, const sMetaData* m, sEntry* entry,
                                           CFlowBase& flow) {
    sDescr& d = *Descr(ch);
    const sFennelChannel& fc = chRegConfig[ch];
    const auto same = [](const sBTRect& a, const sBTRect& b) {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    };
    if (same(d.frameRect[0], d.frameRect[1]) && same(d.frameRect[2], d.frameRect[3]) &&
        d.clrOutWidth == fc.clrOutSentWidth && d.clrOutHeight == fc.clrOutSentHeight)
        return;
    d.frameRect[1] = d.frameRect[0];
    d.frameRect[3] = d.frameRect[2];
    sFlowBaseInputConfig in = PreviewInputOf(ch, m, static_cast<uint16_t>(d.frameRect[2].width),
                                             static_cast<uint16_t>(d.frameRect[2].height), entry);
    // A replayed frame keeps reading its back-end output.
    if (d.bVIOReplay)
        ReplayInputOf(ch, in);
    flow.UpdateInputConfig(in, ch);
}

void CAlgoControlFennel::PyramidToFlow(uint64_t ch, CFlowBase& flow) {
    const sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    // A replayed frame makes the pyramid the channel asks for.
    if (d.bVIOReplay && d.AuxPYR[0])
        fc.auxPyrNow = 1;
    fc.auxPyrCfg.enable = fc.auxPyrNow;
    const sAuxPyrCfg& a = fc.auxPyrCfg;
    fennel_dma::sFlowBasePyramidConfig p{};
    p.pyrFormat = static_cast<uint32_t>(a.format);
    p.pyrPackType = a.packType;
    p.inWidth = a.width;
    p.inHeight = a.height;
    p.En = a.enable;
    p.bChromaEn = d.AuxPYR[1];
    p.Levels = a.levels;
    // Level 0 of the pyramid is the picture at full resolution.
    p.fullLevel = a.auxPyrWord & 1;
    flow.SetPyramidConfig(p, ch);
}

void CAlgoControlFennel::GroupOutputsToFlow(uint64_t ch, const sMetaData* m, CFlowBase& flow,
                                            bool setUp) {
    const sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    if (!d.inCameraGroup || d.msMode >= kMultiStepModes || d.stepId + 1u != msStepCount[d.msMode])
        return;
    const uint32_t colour = m ? m->processing.outputColourMode : 0;
    const bool clrOut = colour == 2 || colour == 3;
    const bool besOut = colour == 0 || colour == 3 || colour == 4;
    const auto select = [&](bool enable, bool toSink, bool besEnable) {
        if (clrOut)
            flow.ConfigOutStreamSelect(kColourSelector, 0, enable, ch, toSink);
        if (besOut)
            flow.ConfigOutStreamSelect(0, 0, besEnable, ch, toSink);
    };
    if (m && m->isMaster) {
        if (d.roleChanged || setUp)
            select(true, true, true);
        return;
    }
    if (!d.roleChanged && !d.reduceLevelChanged && d.reduceLevelNow == fc.reduceLevelSent &&
        !setUp && fc.cfgStepMode[0] == 0)
        return;
    // Level 1 writes the raw output alone and level 2 nothing: the slave's pictures stay off.
    const uint32_t r = d.reduceLevelNow;
    const bool keep = r != 0 || (d.reduceLevel != 1 && d.reduceLevel != 2);
    fc.reduceLevelSent = r;
    if (r == 1 || r == 2)
        select(false, false, false);
    else
        select(true, keep, (fc.destMask[0] >> 7 & 1) != 0);
}
