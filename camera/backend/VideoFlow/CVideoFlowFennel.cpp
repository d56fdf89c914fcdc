#include "camera/backend/VideoFlow/CVideoFlowFennel.h"

#include <algorithm>
#include <cstring>

#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "camera/IspEngine/IspEngineTypes.h"
#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "camera/abi/ai_camera_meta.h"
#include "camera/abi/isp_register_map.h"
#include "camera/backend/VideoFlow/PipelineDmaSteps.h"
#include "camera/backend/VideoFlow/flow_command_records.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/common/util/isp_clock.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

namespace {

constexpr size_t kStackBytes = 9216;

// A DMA-manager slot travels through the channel's FIFO as index + 1, never null.
void* SlotEntry(uint32_t slot) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(slot) + 1);
}
uint32_t SlotOf(void* entry) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry) - 1);
}

}  // namespace

CVideoFlowFennel::CVideoFlowFennel(const char* name, CObject* parent, int priority, size_t channels)
    : CFlowBase(name, parent, priority, channels) {
    fennelChannelInfo = new sChannelInfoFennel*[channels]();
    pplInfoPool = new CPool(static_cast<int>(channels * kQueueDepth),
                            sizeof(sIspPipelineInfoFennel), alignof(sIspPipelineInfoFennel));
    bool valid = inFrameEntryPool && inFrameEntryPool->Valid() && pplInfoPool->Valid();
    for (size_t c = 0; c < channels; ++c) {
        fennelChannelInfo[c] = new sChannelInfoFennel{};
        InitChannelInfoBase(c, &fennelChannelInfo[c]->base);
        fennelChannelInfo[c]->base.maxFramesInFlight = kMaxFramesInFlight;
        fennelChannelInfo[c]->base.maxQueuedPpl = kMaxQueuedPpl;
    }
    if (valid && CSignalPool::instance && CSignalPool::instance->Acquire()) {
        prepareSignal = CSemaphorePool::instance->ObjectAcquire();
        const long signals[] = {prepareSignal};
        valid = prepareSignal != 0 && Spawn(kStackBytes, 1, signals) == 0 && Setup() == 0;
    } else {
        valid = false;
    }
    m_valid = valid;
}

CVideoFlowFennel::~CVideoFlowFennel() {
    for (size_t c = 0; c < m_channels; ++c) {
        sChannelInfoBase& d = fennelChannelInfo[c]->base;
        while (d.inFrameQ->Count())
            DropQueuedFrame(d);
        while (auto* ppl = static_cast<sIspPipelineInfoFennel*>(d.pplInfoQ->Get()))
            FreePplResource(ppl, d);
        while (auto* ppl = static_cast<sIspPipelineInfoFennel*>(d.pplInfoQ2->Get()))
            FreePplResource(ppl, d);
        if (fennelChannelInfo[c]->heldBuffer)
            fennelChannelInfo[c]->heldBuffer->Release();
        UnInitChannelInfoBase(&d);
        delete fennelChannelInfo[c];
    }
    delete pplInfoPool;
    delete[] fennelChannelInfo;
}

void CVideoFlowFennel::Info() const {
    InfoOut()("\n");
    CMultiFilter::Info();
    kfx::os::TaskDelay(1);
    const CSystemConfigurator* configurator = CSystemConfigurator::instance;
    const uint32_t clock = configurator ? configurator->DefaultISPClkControlGet() : 0;
    const char* level = clock == 0 ? "Vmin" : clock == 1 ? "Vmid" : "Vnom";
    InfoOut()("%s,SyncOutEnabled=%d,SyncQSize=%d, InSyncQSize=%d\n", level,
              static_cast<int>(syncOutEnabled), static_cast<int>(syncQ->Count()),
              static_cast<int>(inSyncQ->Count()));
    const auto bit = [](uint32_t word, unsigned b) { return static_cast<int>(word >> b & 1); };
    for (size_t ch = 0; ch < m_channels; ++ch) {
        const sChannelInfoFennel& c = *fennelChannelInfo[ch];
        const sChannelInfoBase& d = c.base;
        InfoOut()(
            "flow=%d,ch=%d,inFrameQSize=%d,ispJobQSize=%d,pplInfoQSize=%d(2nd:%d), "
            "dmaMgrQSize=%d\n",
            static_cast<int>(flowIndex), static_cast<int>(ch),
            static_cast<int>(d.inFrameQ->Count()), static_cast<int>(d.ispJobQ->Count()),
            static_cast<int>(d.pplInfoQ->Count()), static_cast<int>(d.pplInfoQ2->Count()),
            static_cast<int>(d.dmaMgrQ->Count()));
        InfoOut()("seqNum=%d, jobDoneCnt=%d, jobPendingCnt=%d, frameDropped=%d, oppMissed=%d\n",
                  static_cast<int>(d.seqNum), static_cast<int>(d.jobDoneCnt),
                  static_cast<int>(d.jobPendingCnt), static_cast<int>(d.frameDropped),
                  static_cast<int>(d.oppMissed));
        for (size_t i = 0; i < d.pplInfoQ->Count(); ++i) {
            const auto* ppl =
                static_cast<const sIspPipelineInfoFennel*>(d.pplInfoQ->PeekByIndex(i));
            InfoOut()(
                "pendingJob[%d]:seqNum=%d,mp=%d,ms=%d,jobId=%#x,passId=%d,stepId=%d,"
                "jobDone=%d,%d\n",
                static_cast<int>(i), static_cast<int>(ppl->seqNum), static_cast<int>(ppl->mpMode),
                static_cast<int>(ppl->msMode), ppl->jobId, ppl->passId, ppl->stepId,
                static_cast<int>(ppl->jobDoneCnt), static_cast<int>(ppl->jobCount));
        }
        InfoOut()(
            "pplMode=%d,stats0=%d,stats1=%d,BEIF=%d,outSel=(%#x,%#x),dstEn=%#x,mpMode=%d,"
            "maxP=%d,dataSrc=%d\n",
            static_cast<int>(d.pplType), bit(c.dstEn, 10), bit(c.dstEn, 11), bit(c.dstEn, 12),
            c.outSel[0], c.outSel[1], c.dstEn, static_cast<int>(d.mpMode), d.maxPasses[d.mpMode],
            static_cast<int>(d.dataSource));
        InfoOut()(
            "dst:rscl0=%d,bayer=%d,noi=%d,clrFE=%d,clrBE=%d,bes=%d,aux=%d, VISPIPE0=%d,"
            "VISSDET=%d\n",
            bit(c.dstEn, 0), bit(c.dstEn, 2), bit(c.dstEn, 5), bit(c.dstEn, 6), bit(c.dstEn, 7),
            bit(c.dstEn, 9), bit(c.dstEn, 8), bit(c.dstEn, 13), bit(c.dstEn, 15));
        if (d.seqNum != 0)
            InfoOut()("inStrm:width=%d, height=%d, inX=%d, inY=%d, dmaFmt=%d, packType=%d\n",
                      d.inputConfig.width, d.inputConfig.height, d.inputConfig.x, d.inputConfig.y,
                      d.inputConfig.format, d.inputConfig.packType);
        for (size_t k = 0; k < c.besOutStrmCount && k < kStreamsPerSelector; ++k) {
            const sFlowBaseOutStrmConfig& o = c.outStrmConfig[0][k];
            InfoOut()(
                "BesProc outStrm[%d]:strmId=%d, scl=%d, width=%d,height=%d,x=%d,y=%d,"
                "dmaFmt=%d,pType=%d,2Sink=%d,cmp=%d,sel=%d\n",
                static_cast<int>(k), o.StreamId(), o.Scaler(), o.width, o.height, o.x, o.y,
                o.format, o.packType, 1, 0, bit(c.outSel[0], 0));
        }
        const sFlowBaseOutStrmConfig& clr = c.outStrmConfig[2][0];
        InfoOut()(
            "ClrProc outStrm[0]:interleaved=%d, width=%d,height=%d,x=%d,y=%d,dmaFmt=%d,"
            "pType=%d,2Sink=%d,cmp=%d,sel=%d\n",
            0, clr.width, clr.height, clr.x, clr.y, clr.format, clr.packType, 0, 0,
            bit(c.outSel[0], 2));
        const fennel_dma::sFlowBasePyramidConfig& p = c.pyramid;
        InfoOut()("Pyramid:En=%d,bChromaEn=%d,Levels=%d,inWidth=%d,inHeight=%d,PyrA:W=%d,H=%d\n",
                  p.En, p.bChromaEn, p.Levels, p.inWidth, p.inHeight, (p.inWidth + 1) / 2,
                  (p.inHeight + 1) / 2);
        using namespace fennel_dma;
        const uint32_t* e = c.dmaEnInfo;
        InfoOut()("dmaEnInfo:RSCL=%#x,STAT=%#x,BAYER=%#x,NOI=%#x,CLR=%#x,RSM=%#x,bes=%#x,VIS=%#x\n",
                  e[kEnRscl], e[kEnStat], e[kEnBayer], e[kEnNoi], e[kEnClr], e[kEnRsm], e[kEnBes],
                  e[kEnVis]);
        kfx::os::TaskDelay(2);
    }
}

CISPLogicalDMAManagerFennel* CVideoFlowFennel::Manager(const sChannelInfoFennel& c,
                                                       uint32_t slot) const {
    return c.base.engineClient && slot < c.slotCount
               ? c.base.engineClient->Manager(c.dmaMgrSlots[slot].manager)
               : nullptr;
}

int CVideoFlowFennel::CmdSetupFlow(size_t channel, const sFlowBaseSetupInfo& info) {
    sChannelInfoFennel& c = *fennelChannelInfo[channel];
    sChannelInfoBase& d = c.base;
    if (!info.engineClient) {
        KFX_ERROR("FLOW ERR: ch=%zu has no engine client", channel);
        return -1;
    }
    if (info.pplType > kSif2BesBitPerfect) {
        KFX_ERROR("FLOW ERR: ch=%zu pipeline type %u is not supported", channel, info.pplType);
        return -1;
    }
    // A replay runs on the source that its input configuration names.
    if (info.pplType == kYuvReplay && info.inputConfig.dataSourceOverride == kNoDataSource) {
        KFX_ERROR("FLOW ERR: ch=%zu a replay needs the data source of its input", channel);
        return -1;
    }
    // The main YUV output is all a raw pipeline sends, read through the raw scaler: a job that
    // does not read the frame or write the output would send an unwritten picture. A flow with no
    // output stream sends no picture: its jobs still measure the frames.
    if (RawPipeline(info.pplType) && info.outStreamCount != 0 && !WritesMainOutput(info.dstEn)) {
        KFX_ERROR("FLOW ERR: ch=%zu destinations 0x%x leave the main output unwritten", channel,
                  info.dstEn);
        return -1;
    }
    if (info.outStreamCount > 2) {
        KFX_ERROR("FLOW ERR: ch=%zu %u streams set up, two at most", channel, info.outStreamCount);
        return -1;
    }
    c.dstEn = ScalerDestinations(info.dstEn, info.outStreamCount, info.outStream);
    c.vioScale = 0;
    c.vioShift = 0;
    std::memset(c.dmaEnInfo, 0, sizeof c.dmaEnInfo);
    d.seqNum = 0;
    d.frameDropped = 0;
    d.jobDoneCnt = 0;
    d.engineClient = info.engineClient;
    d.inputConfig = info.inputConfig;
    std::memset(c.outSel, 0, sizeof c.outSel);
    std::memset(c.outStrmConfig, 0, sizeof c.outStrmConfig);
    // The records fill the first slots of their selector: the back-end scaler's streams, or the
    // colour block's own output.
    const size_t selector = info.outSelector < kOutStrmSelectors ? info.outSelector : 0;
    c.outStrmConfig[selector][0] = info.outStream;
    if (info.outStreamCount == 2)
        c.outStrmConfig[selector][1] = info.secondOutStream;
    // In one pass the frames write the selector's streams from the start; a flow without streams
    // or without engine work writes none.
    if (info.mpMode == 0 && info.outStreamCount != 0 && info.pplType != kNoEngine)
        c.outSel[0] = 1u << selector;
    d.outStream = selector == 0 ? info.outStream : sFlowBaseOutStrmConfig{};
    c.besOutStrmCount = info.outStreamCount;
    if (info.passCount != 0 && info.passCount <= kMaxPasses && info.mpMode < kMultiPassModes) {
        d.mpMode = info.mpMode;
        d.maxPasses[info.mpMode] = info.passCount;
    }
    d.pplType = info.pplType;
    switch (info.pplType) {
    case kYuv2Yuv:
    case kSingleCopy:
        d.dataSource = static_cast<int32_t>(kYuvSource);
        break;
    case kNoEngine:
        d.dataSource = static_cast<int32_t>(kNoEngineSource);
        break;
    case kSif2BesBitPerfect:
        d.dataSource = static_cast<int32_t>(kBitExactSource);
        break;
    default:
        d.dataSource = static_cast<int32_t>(kRaw2YuvSourceBase + channel);
        if (info.inputConfig.dataSourceOverride != kNoDataSource)
            d.dataSource = static_cast<int32_t>(info.inputConfig.dataSourceOverride);
        break;
    }
    if (info.pplType == kRaw2YuvPaired)
        d.maxFramesInFlight = 8;
    // The input DMAs of the pipeline: a raw channel's bit among the general raw-input bits, four
    // to a channel; a YUV picture's luma read, and its chroma read for the two-plane formats.
    if (RawPipeline(info.pplType))
        c.dmaEnInfo[fennel_dma::kEnGeneral] |= 1u << (4 * (channel & 7) + 2);
    if (info.pplType == kYuv2Yuv)
        c.dmaEnInfo[fennel_dma::kEnBes] |=
            fennel_dma::HasChromaPlane(info.inputConfig.format) ? 3u : 1u;
    // A pipeline without engine work completes its frames itself: its interrupts are unmasked,
    // and no completion is awaited from them.
    for (size_t i = 0; i < 2; ++i) {
        d.irqSource[i] = static_cast<int32_t>(kDoneSources[i]);
        d.engineClient->Unmask(kDoneSources[i]);
        d.irqHandle[i] = info.pplType == kNoEngine ? 0
                                                   : d.engineClient->InterruptRegister(
                                                         kDoneSources[i], &IspEngineCallback, this);
    }
    c.slotCount = 0;
    for (size_t i = 0; i < kDmaMgrSlots; ++i) {
        const uint32_t manager = d.engineClient->SlotGet();
        if (manager == CIspEngineClientFennel::kNoManager)
            break;
        // Everything starts switched off, which is what a cache of zero masks says: the manager
        // comes from a pool that other streams used before, and a DMA left on from one of them
        // would write into a buffer that its stop freed.
        c.dmaMgrSlots[c.slotCount] = sDmaMgrSlot{manager, {}};
        if (CISPLogicalDMAManagerFennel* m = d.engineClient->Manager(manager))
            m->DisableAll();
        d.dmaMgrQ->Put(SlotEntry(c.slotCount++));
    }
    if (d.dmaMgrQ->Count() == 0) {
        KFX_ERROR("FLOW ERR: ch=%zu no logical-DMA manager is free", channel);
        CmdExitFlow(channel);
        return -1;
    }
    return 0;
}

void CVideoFlowFennel::CmdExitFlow(size_t channel) {
    sChannelInfoFennel& c = *fennelChannelInfo[channel];
    sChannelInfoBase& d = c.base;
    ReleaseStatsBuffers(c);
    if (!d.engineClient)
        return;
    for (size_t i = 0; i < 2; ++i) {
        if (d.irqHandle[i])
            d.engineClient->InterruptUnregister(d.irqHandle[i]);
        d.engineClient->Mask(kDoneSources[i]);
        d.irqHandle[i] = 0;
    }
    // A manager goes back with its DMAs off: none keeps the address of a buffer that the stop
    // frees for whoever takes the manager next.
    while (void* entry = d.dmaMgrQ->Get())
        if (SlotOf(entry) < c.slotCount) {
            if (CISPLogicalDMAManagerFennel* m = Manager(c, SlotOf(entry)))
                m->DisableAll();
            d.engineClient->SlotReturn(c.dmaMgrSlots[SlotOf(entry)].manager);
        }
    c.slotCount = 0;
    d.jobPendingCnt = 0;
}

uint32_t CVideoFlowFennel::ScalerDestinations(uint32_t bits, uint32_t streams,
                                              const sFlowBaseOutStrmConfig& first) {
    using fennel_dma::kDstBes;
    using fennel_dma::kDstBesAux;
    if (!(bits & kDstBes))
        return bits;
    if (streams >= 2)
        return bits | kDstBesAux;
    if (first.Scaler() == 1)
        return (bits & ~kDstBes) | kDstBesAux;
    return bits;
}

bool CVideoFlowFennel::WritesMainOutput(uint32_t dstEn) {
    return (dstEn & fennel_dma::kDstBes) &&
           (dstEn & (fennel_dma::kDstRscl0 | fennel_dma::kDstRscl1));
}

unsigned long CVideoFlowFennel::ExtraCmdProcessor(unsigned long id, unsigned long paramBytes,
                                                  unsigned long replyCapacity, void* params) {
    auto* bytes = static_cast<uint8_t*>(params);
    uint64_t channel = 0;
    std::memcpy(&channel, bytes, sizeof channel);
    sChannelInfoFennel& c = *fennelChannelInfo[channel];
    const uint8_t* payload = bytes + kFlowCmdChannelWord;
    const size_t payloadBytes = paramBytes - kFlowCmdChannelWord;
    // The payload as the sender filled it, the rest zero.
    auto get = [&]<typename Record>(Record& r) {
        r = {};
        std::memcpy(&r, payload, std::min(payloadBytes, sizeof r));
        return r;
    };
    constexpr auto kRefused = static_cast<unsigned long>(-1);
    switch (id) {
    case kCmdStatsBufferConfig: {
        sFlowCmdStatsBuffer cmd;
        if (payloadBytes < sizeof cmd)
            return kRefused;
        get(cmd);
        const fennel_dma::sFlowBaseStatsBufferInfo info = cmd.info;
        return CmdStatsBufferConfig(c, cmd.selector, info) == 0 ? 0 : kRefused;
    }
    case kCmdConfigOutStreamSelect: {
        sFlowCmdOutStreamSelect cmd;
        if (payloadBytes < offsetof(sFlowCmdOutStreamSelect, toSink))
            return kRefused;
        get(cmd);
        return CmdConfigOutStreamSelect(c, cmd.selector, cmd.pass, cmd.enable != 0,
                                        payloadBytes < sizeof cmd || cmd.toSink != 0) == 0
                   ? 0
                   : kRefused;
    }
    case kCmdConfigOutStream: {
        sFlowCmdOutStream cmd;
        if (payloadBytes < sizeof cmd)
            return kRefused;
        get(cmd);
        sFlowBaseOutStrmConfig streams[kStreamsPerSelector];
        std::memcpy(streams, payload + offsetof(sFlowCmdOutStream, streams), sizeof streams);
        return CmdConfigOutStrm(c, cmd.selector, streams, cmd.count) == 0 ? 0 : kRefused;
    }
    case kCmdStartCTF: {
        sFlowCmdStartCtf cmd;
        if (payloadBytes < sizeof cmd)
            return kRefused;
        get(cmd);
        const sCtfConfig config{cmd.format, cmd.packType,     cmd.width,
                                cmd.height, cmd.enableA != 0, cmd.enableB != 0};
        CmdStartCTF(c, config);
        return 0;
    }
    case kCmdStopCTF: {
        sFlowCmdFlags cmd;
        if (payloadBytes < sizeof cmd.first)
            return kRefused;
        CmdStopCTF(c, get(cmd).first != 0);
        return 0;
    }
    case kCmdConfigureMultiPassMultiStep: {
        sFlowCmdMultiPassMultiStep cmd;
        if (payloadBytes < sizeof cmd)
            return kRefused;
        get(cmd);
        return CmdConfigureMultiPassMultiStep(c, cmd.mpMode, cmd.passes, cmd.msMode, cmd.steps) == 0
                   ? 0
                   : kRefused;
    }
    case kCmdSetMsMbnrConfig:
        if (payloadBytes < sizeof c.msMbnrConfig)
            return kRefused;
        std::memcpy(&c.msMbnrConfig, payload, sizeof c.msMbnrConfig);
        return 0;
    case kCmdSetPyramidConfig: {
        fennel_dma::sFlowBasePyramidConfig config{};
        if (payloadBytes < sizeof config)
            return kRefused;
        std::memcpy(&config, payload, sizeof config);
        // A pyramid buffer has a plane for each of four levels, and the sizes stop at five.
        if (config.Levels > fennel_dma::sFlowBasePyramidConfig::kMaxLevels) {
            KFX_ERROR("FLOW ERR: ch=%zu pyramid of %u levels refused", static_cast<size_t>(channel),
                      config.Levels);
            return kRefused;
        }
        c.pyramid = config;
        UpdateVioLevel(c, false);
        return 0;
    }
    case kCmdSetVisProcDmaDstConfig:
        if (payloadBytes < sizeof c.visProcDmaDstConfig)
            return kRefused;
        std::memcpy(&c.visProcDmaDstConfig, payload, sizeof c.visProcDmaDstConfig);
        return 0;
    case kCmdSetHueMapDmaDstConfig:
        if (payloadBytes < sizeof c.hueMapDmaDstConfig)
            return kRefused;
        std::memcpy(&c.hueMapDmaDstConfig, payload, sizeof c.hueMapDmaDstConfig);
        return 0;
    default:
        return CFlowBase::ExtraCmdProcessor(id, paramBytes, replyCapacity, params);
    }
}

int CVideoFlowFennel::CmdEnableDma(size_t channel, uint32_t group, uint32_t bit, bool enable) {
    sChannelInfoFennel& c = *fennelChannelInfo[channel];
    if (group >= fennel_dma::kEnWords || bit >= 32)
        return -1;
    if (enable)
        c.dmaEnInfo[group] |= 1u << bit;
    else
        c.dmaEnInfo[group] &= ~(1u << bit);
    return 0;
}

int CVideoFlowFennel::CmdEnableOptionalPipeDst(size_t channel, uint32_t bits) {
    sChannelInfoFennel& c = *fennelChannelInfo[channel];
    // One stream of scaler field 0: the scaler destination bits stay as asked.
    if (c.besOutStrmCount != 0 && !WritesMainOutput(bits)) {
        KFX_ERROR("FLOW ERR: ch=%zu destinations 0x%x leave the main output unwritten", channel,
                  bits);
        return -1;
    }
    c.dstEn = ScalerDestinations(bits, c.besOutStrmCount, c.outStrmConfig[0][0]);
    return 0;
}

int CVideoFlowFennel::CmdEnableBEIF(size_t channel, bool enable) {
    sChannelInfoFennel& c = *fennelChannelInfo[channel];
    c.dstEn = enable ? c.dstEn | kDstBeif : c.dstEn & ~kDstBeif;
    return 0;
}

int CVideoFlowFennel::CmdSetVIODownScaleFactor(size_t channel, uint16_t factor) {
    sChannelInfoFennel& c = *fennelChannelInfo[channel];
    c.vioScale = factor;
    switch (factor / 1024) {
    case 1:
    case 2:
        c.vioShift = 0;
        break;
    case 4:
        c.vioShift = 1;
        break;
    case 8:
        c.vioShift = 2;
        break;
    default:
        c.vioShift = 3;
        break;
    }
    UpdateVioLevel(c, true);
    return 0;
}

int CVideoFlowFennel::CmdSetFrameCompanionMCacheConfig(size_t channel, uint32_t word,
                                                       uint32_t group) {
    if (group >= kFrameCompanionGroups)
        return -1;
    fennelChannelInfo[channel]->frameCompanion[group] = word;
    return 0;
}

int CVideoFlowFennel::CmdSetStripConfig(size_t channel, const uint8_t* config) {
    std::memcpy(&fennelChannelInfo[channel]->stripConfig, config, kStripConfigBytes);
    return 0;
}

int CVideoFlowFennel::CmdConfigureMultiPassMultiStep(sChannelInfoFennel& c, uint32_t mpMode,
                                                     uint8_t passes, uint32_t msMode,
                                                     uint8_t steps) {
    sChannelInfoBase& d = c.base;
    // The modes whose passes and steps each stand alone, the passes that send the first pass's
    // outputs, the fusion of two steps, the pyramid written after the picture and the two strips.
    constexpr bool kServedPass[kMultiPassModes] = {true, true, true, true, true};
    constexpr bool kServedStep[kMultiStepModes] = {true, true, true, true, true, true};
    // A fusion of one step has no earlier pyramid to fuse with: its frames run as that step.
    if (mpMode >= kMultiPassModes || msMode >= kMultiStepModes || passes == 0 || steps == 0 ||
        passes > kMaxPasses || !kServedPass[mpMode] || !kServedStep[msMode]) {
        KFX_LINE_IF(dbgLevelB, kDbgLevelError, "FLOW ERR: ",
                    "ch=%u multi-pass mode %u (%u passes), multi-step mode %u (%u steps) refused",
                    d.channel, mpMode, passes, msMode, steps);
        return -1;
    }
    if (mpMode != d.mpMode || msMode != d.msMode) {
        d.mpMode = mpMode;
        d.msMode = msMode;
        std::memset(c.outSel, 0, sizeof c.outSel);
    }
    d.maxPasses[mpMode] = passes;
    d.maxSteps[msMode] = steps;
    return 0;
}

void CVideoFlowFennel::UpdateVioLevel(sChannelInfoFennel& c, bool fromFactor) {
    // The pyramid's input halved, rounding up, once more than the shift says; a factor below two
    // keeps the full size.
    uint32_t w = c.pyramid.inWidth;
    uint32_t h = c.pyramid.inHeight;
    if (!fromFactor || c.vioScale / 1024 != 1)
        for (uint32_t k = 0; k <= c.vioShift; ++k) {
            w = (w + 1) / 2;
            h = (h + 1) / 2;
        }
    c.vioWidth = static_cast<uint16_t>(w);
    c.vioHeight = static_cast<uint16_t>(h);
}

int CVideoFlowFennel::CmdStatsBufferConfig(sChannelInfoFennel& c, uint32_t selector,
                                           const fennel_dma::sFlowBaseStatsBufferInfo& info) {
    fennel_dma::sFlowBaseStatsBufferInfo& record = c.statsBufInfo[selector == 0 ? 0 : 1];
    // The new buffer is held before the old one goes, in case the two are one.
    auto* incoming = static_cast<CBuffer*>(const_cast<void*>(info.pixBuffer));
    if (incoming)
        incoming->Retain();
    if (auto* old = static_cast<CBuffer*>(const_cast<void*>(record.pixBuffer)))
        old->Release();
    record = info;
    return 0;
}

void CVideoFlowFennel::ReleaseStatsBuffers(sChannelInfoFennel& c) {
    for (fennel_dma::sFlowBaseStatsBufferInfo& record : c.statsBufInfo) {
        if (auto* buffer = static_cast<CBuffer*>(const_cast<void*>(record.pixBuffer)))
            buffer->Release();
        record = {};
    }
}

int CVideoFlowFennel::CmdConfigOutStreamSelect(sChannelInfoFennel& c, uint32_t selector,
                                               uint32_t pass, bool enable, bool toSink) {
    if (selector >= kOutStrmSelectors || pass >= kMaxPasses)
        return -1;
    if (!enable) {
        c.outSel[pass] &= ~(1u << selector);
        return 0;
    }
    c.outSel[pass] |= 1u << selector;
    // Whether the streams written go on to the sink: every back-end scaler stream, or the
    // selector's first.
    constexpr uint8_t kToSink = 1u << 1;
    const size_t streams =
        selector == 0 ? std::min<size_t>(c.besOutStrmCount, kStreamsPerSelector) : 1;
    for (size_t k = 0; k < streams; ++k) {
        uint8_t& flags = c.outStrmConfig[selector][k].flags;
        flags = static_cast<uint8_t>(toSink ? flags | kToSink : flags & ~kToSink);
    }
    return 0;
}

int CVideoFlowFennel::CmdConfigOutStrm(sChannelInfoFennel& c, uint32_t selector,
                                       const sFlowBaseOutStrmConfig* streams, uint32_t count) {
    if (selector >= kOutStrmSelectors || count > kStreamsPerSelector)
        return -1;
    // The back-end scalers are 0 to 2; a stream of field 3 has none to write it.
    constexpr uint8_t kScalers = 3;
    if (selector == 0)
        for (size_t k = 0; k < count; ++k)
            if (streams[k].Scaler() >= kScalers)
                return -1;
    for (size_t k = 0; k < count; ++k)
        c.outStrmConfig[selector][k] = streams[k];
    if (selector != 0)
        return 0;
    // The back-end scaler's streams: their count, and the DMAs of each scaler, luma and for the
    // formats that carry one a chroma plane. The destinations follow at the next choice of them.
    c.besOutStrmCount = count;
    uint32_t& bes = c.dmaEnInfo[fennel_dma::kEnBes];
    bes &= ~(0x3Fu << 5);
    for (size_t k = 0; k < count; ++k) {
        const uint32_t bit = 5 + 2 * uint32_t{streams[k].Scaler()};
        bes |= 1u << bit;
        if (fennel_dma::HasChromaPlane(streams[k].format))
            bes |= 1u << (bit + 1);
    }
    if (count != 0)
        c.base.outStream = streams[0];
    return 0;
}

void CVideoFlowFennel::CmdStartCTF(sChannelInfoFennel& c, const sCtfConfig& config) {
    c.ctfFormat = config.format;
    c.ctfPackType = config.packType;
    c.ctfWidth = config.width;
    c.ctfHeight = config.height;
    c.ctfEnableA = config.enableA;
    c.ctfEnableB = config.enableB;
    c.ctfNewSettings = true;
    // The noise block's CTF DMAs: 1 and 3 for the first enable, 2 and 4 for the second.
    uint32_t& noi = c.dmaEnInfo[fennel_dma::kEnNoi];
    if (config.enableA)
        noi |= 0xAu;
    if (config.enableB)
        noi |= 0x14u;
    // A second start keeps the buffers held already.
    CBufferPool* pool = Pool(PoolIndex(c.base.channel, 0, kCtfPool));
    for (CBuffer*& buffer : c.ctfBuffer)
        if (!buffer && pool)
            buffer = pool->Get(0);
}

void CVideoFlowFennel::CmdStopCTF(sChannelInfoFennel& c, bool releaseBuffers) {
    if (releaseBuffers)
        for (CBuffer*& buffer : c.ctfBuffer) {
            if (buffer)
                buffer->Release();
            buffer = nullptr;
        }
    c.ctfEnableA = false;
    c.dmaEnInfo[fennel_dma::kEnNoi] &= ~0x1Eu;
}

int CVideoFlowFennel::EnableDma(size_t channel, uint32_t group, uint32_t bit, bool enable) {
    const sFlowCmdEnableDma payload{group, bit, enable};
    return Post(channel, kCmdEnableDma, &payload, sizeof payload);
}

int CVideoFlowFennel::EnableBEIF(size_t channel, bool enable) {
    const sFlowCmdFlags payload{.first = enable};
    return Post(channel, kCmdEnableBEIF, &payload, sizeof payload.first);
}

int CVideoFlowFennel::SetVIODownScaleFactor(size_t channel, uint16_t factor) {
    const sFlowCmdHalf payload{factor};
    return Post(channel, kCmdSetVIODownScaleFactor, &payload, sizeof payload);
}

int CVideoFlowFennel::SetMsMbnrConfig(const fennel_dma::sMsMbnrConfigInfo& config, size_t channel) {
    return Post(channel, kCmdSetMsMbnrConfig, &config, sizeof config);
}

void* CVideoFlowFennel::GetPplInfo(const sFrameExtraInfo& extra, size_t channel) {
    const sChannelInfoFennel& c = *fennelChannelInfo[channel];
    sChannelInfoBase& d = fennelChannelInfo[channel]->base;
    auto* ppl = static_cast<sIspPipelineInfoFennel*>(pplInfoPool->Get());
    if (!ppl)
        return nullptr;
    *ppl = sIspPipelineInfoFennel{};
    ppl->pplType = d.pplType;
    // A raw input read twice runs on the dual-input source.
    ppl->dataSource =
        d.inputConfig.dualInput ? static_cast<int32_t>(kDualInputSource) : d.dataSource;
    ppl->inputConfig = d.inputConfig;
    ppl->outStrm = d.outStream;
    ppl->dstEn = c.dstEn;
    std::memcpy(ppl->dmaEnInfo, c.dmaEnInfo, sizeof ppl->dmaEnInfo);
    ppl->seqNum = d.seqNum;
    ppl->passId = extra.passIndex;
    ppl->stepId = extra.stepIndex;
    ppl->frameNumber = extra.frameNumber;
    ppl->frameTag = extra.passIndex < kMaxPasses ? d.frameTag[extra.passIndex] : kNoFrameTag;
    ppl->outSel =
        static_cast<uint8_t>(extra.passIndex < kMaxPasses ? c.outSel[extra.passIndex] : 0);
    TakeTileGdc(c, *ppl);
    // The algorithm data in force, its buffers held for as long as the info lives.
    ppl->algData = d.algData;
    for (size_t k = 0; k < sFlowBaseAlgDataInfo::kBuffers; ++k)
        if (CBuffer* b = *ppl->algData.Buffer(k))
            b->Retain();
    // The statistics records, each holding its buffer, and the vision and hue-map outputs.
    for (size_t b = 0; b < 2; ++b) {
        ppl->algo.statsBuf[b] = c.statsBufInfo[b];
        if (auto* held = static_cast<CBuffer*>(const_cast<void*>(c.statsBufInfo[b].pixBuffer)))
            held->Retain();
    }
    ppl->algo.vis = c.visProcDmaDstConfig;
    ppl->algo.hue = c.hueMapDmaDstConfig;
    ppl->algo.meshBuffer = ppl->algData.meshBuffer;
    ppl->algo.meshLength = ppl->algData.meshLength;
    ppl->algo.channel = channel;
    ppl->pyramid = c.pyramid;
    ppl->msMbnrConfig = c.msMbnrConfig;
    ppl->vioShift = c.vioShift;
    ppl->vioWidth = c.vioWidth;
    ppl->vioHeight = c.vioHeight;
    ppl->vioScale = c.vioScale;
    // Every pass and step of a frame has an info of its own; the last of them is the frame's.
    ppl->mpMode = d.mpMode;
    ppl->msMode = d.msMode;
    ppl->isFinal = extra.passIndex + 1u == d.maxPasses[d.mpMode] &&
                   extra.stepIndex + 1u == d.maxSteps[d.msMode];
    TakeCtf(*fennelChannelInfo[channel], *ppl);
    d.seqNum += ppl->isFinal;
    // A frame collected with others by the synchronised output has its record, which names the
    // vision output's size in place of the source's.
    ppl->syncGrouped = extra.syncCount > 1;
    if (extra.syncCount > 1 && syncOutEnabled && ppl->isFinal) {
        sFrameExtraInfo synced = extra;
        std::memcpy(&synced.srcWidth, &c.visProcDmaDstConfig.visSize, sizeof(uint32_t));
        ppl->syncBuffer = GetSyncBuffer(synced, channel);
    }
    ppl->jobId = JobId(channel, ppl->seqNum, ppl->passId, ppl->stepId);
    ppl->requestIndex = kIspNoRequest;
    for (uint32_t& slot : ppl->dmaMgrSlot)
        slot = kNoSlot;
    return ppl;
}

fennel_dma::sJob CVideoFlowFennel::JobOf(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl) {
    const auto rect = [](const auto& g) {
        return fennel_dma::sRect{g.x, g.y, g.width, g.height, g.stride, g.format, g.packType};
    };
    const uint32_t slot = ppl.dmaMgrSlot[ppl.jobCount];
    fennel_dma::sJob job{};
    job.manager = Manager(c, slot);
    job.cachedEn = c.dmaMgrSlots[slot].cachedEn;
    job.dmaEnInfo = ppl.dmaEnInfo;
    job.dstEn = ppl.dstEn;
    job.dataSource = static_cast<uint32_t>(ppl.dataSource);
    job.requestIndex = ppl.requestIndex;
    job.client = c.base.engineClient;
    job.image = CMsgQueue::Buffers(ppl.frameEntry)[0];
    job.mainOut = ppl.mainOutBuffer;
    job.secondOut = ppl.secondOutBuffer;
    job.clrOut = ppl.clrOutBuffer;
    job.bayerOut = ppl.bayerOutBuffer;
    job.rsclOut = ppl.rsclOutBuffer;
    job.rscl2Out = ppl.rscl2OutBuffer;
    job.input = rect(ppl.inputConfig);
    job.input.compressed = ppl.inputConfig.compressedInput != 0;
    job.outStream = rect(ppl.outStrm);
    job.outStream.compressed = ppl.outStrm.Compressed();
    job.secondStream = rect(c.outStrmConfig[0][1]);
    job.secondStream.compressed = c.outStrmConfig[0][1].Compressed();
    job.bayerStream = rect(c.outStrmConfig[1][0]);
    job.clrStream = rect(c.outStrmConfig[2][0]);
    job.clrStream.compressed = c.outStrmConfig[2][0].Compressed();
    job.rscl2Stream = rect(c.outStrmConfig[3][0]);
    job.rsclStream = rect(c.outStrmConfig[4][0]);
    job.debugLevel = DbgLevelGet();
    // A paired camera's compressed frame may follow another frame's lines in its buffer.
    CMsgQueue::sEntry* entry = ppl.frameEntry;
    CBuffer* metaBuffer =
        entry->count > kFrameMeta ? CMsgQueue::Buffers(entry)[kFrameMeta] : nullptr;
    if (metaBuffer && metaBuffer->PlaneCount() && metaBuffer->PlaneSize(0) >= sizeof(sMetaData)) {
        const auto& m = *static_cast<const sMetaData*>(metaBuffer->PlaneAddress(0));
        const auto* record = reinterpret_cast<const sInFrameRecord*>(CMsgQueue::Extra(entry));
        const bool paired =
            ppl.pplType == kRaw2YuvPaired || record->extra.syncCount == kPairedSyncCount;
        job.inputOffsetShift = m.offsetShift;
        if (paired && m.layoutMode == 1 && m.offsetShift == 0)
            job.inputSkipLines = m.sensorRegion.height;
    }
    return job;
}

bool CVideoFlowFennel::RunDmaStep(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl,
                                  const fennel_dma::sStep& step) {
    fennel_dma::sJob job = JobOf(c, ppl);
    fennel_dma::Run(step, job);
    return !job.outputRefused;
}

void CVideoFlowFennel::PrepareDmaAlgoOutputs(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl,
                                             void (*step)(fennel_dma::sJob&,
                                                          fennel_dma::sAlgoOutputs&)) {
    CBufferPool* pools[fennel_dma::kPoolSlots] = {};
    for (size_t k = 0; k < fennel_dma::kPoolSlots; ++k)
        pools[k] = Pool(PoolIndex(c.base.channel, 0, k));
    fennel_dma::sJob job = JobOf(c, ppl);
    fennel_dma::sAlgoOutputs& out = ppl.algo;
    out.pools = pools;
    out.channelEn = c.dmaEnInfo;
    out.debugLevel = static_cast<int>(DbgLevelGet());
    const size_t frameBuffers = ppl.frameEntry->count;
    CBuffer** frame = CMsgQueue::Buffers(ppl.frameEntry);
    out.hueSource = frameBuffers > kFrameHueSource ? frame[kFrameHueSource] : nullptr;
    out.hueTarget = frameBuffers > kFrameHueTarget ? frame[kFrameHueTarget] : nullptr;
    step(job, out);
    out.pools = nullptr;
    out.channelEn = nullptr;
}

void CVideoFlowFennel::PrepareDmaAuxPyrProc(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl) {
    // After the picture step, the pyramid is that picture's: the job takes the picture step's
    // outputs, and its synchronised output is made of them.
    sIspPipelineInfoFennel* picture = nullptr;
    if (PyramidAfterPicture(ppl)) {
        picture = c.prevPassPpl;
        c.prevPassPpl = nullptr;
    }
    if (picture) {
        RetainSyncBuffers(c, ppl, *picture);
        for (auto [to, from] : {std::pair{&ppl.mainOutBuffer, picture->mainOutBuffer},
                                std::pair{&ppl.secondOutBuffer, picture->secondOutBuffer}}) {
            if (!from)
                continue;
            from->Retain();
            if (*to)
                (*to)->Release();
            *to = from;
        }
        ppl.outSel = picture->outSel;
    }
    const fennel_dma::sFlowBasePyramidConfig& config = ppl.pyramid;
    const auto take = [&](size_t slot) {
        CBufferPool* pool = Pool(PoolIndex(c.base.channel, 0, slot));
        return pool ? pool->Get(0) : nullptr;
    };
    if (!ppl.pyrYBuf)
        ppl.pyrYBuf = take(kPyrYPool);
    if (config.bChromaEn && !ppl.pyrUVBuf)
        ppl.pyrUVBuf = take(kPyrUVPool);
    if (config.fullLevel && !ppl.pyrExtraBuf)
        ppl.pyrExtraBuf = take(kPyrExtraPool);
    fennel_dma::sPyramidJob pyramid{};
    pyramid.config = config;
    // The compander's pair of enables stays off outside the multi-step pyramid job; bit 2 tells
    // the two flows apart.
    const bool fusing = ppl.msMode == kMsFusion && ppl.stepId == 1;
    pyramid.cmpnFlags = (fusing ? fennel_dma::kCmpnEnablePair : 0) | (flowIndex & 1) << 2;
    pyramid.pyrYBuf = ppl.pyrYBuf;
    pyramid.pyrUVBuf = ppl.pyrUVBuf;
    pyramid.pyrExtraBuf = ppl.pyrExtraBuf;
    pyramid.rsmBuffer = ppl.rsmBuffer;
    pyramid.reserveCheck = ReserveCheck(ppl.frameEntry);
    pyramid.flowIndex = static_cast<uint8_t>(flowIndex & 1);
    pyramid.rsmLineBytes = ppl.msMbnrConfig.lineBytes[0];
    pyramid.rsmLines = ppl.msMbnrConfig.lines[0];
    pyramid.rsmCmpnLines = ppl.msMbnrConfig.cmpnLines[0];
    fennel_dma::sJob job = JobOf(c, ppl);
    // With the tile selector on the colour job and the pyramid selector on the tile, the pyramid
    // is taken from the job before the tile job: that job's manager writes it, its source declares
    // it; the mask cache stays this job's slot's.
    const uint32_t tileSelector = TileSelector(ppl);
    const uint32_t pyramidSelector = PipeSelect(ppl, kPyramidSelectorIndex);
    const bool tileJobBefore =
        ppl.tileGDC[0] && ppl.jobCount > 0 && tileSelector == kTileSelectorColourJob;
    const bool fromPrevious = tileJobBefore && pyramidSelector == kPyramidSelectorTile;
    if (fromPrevious)
        if (CISPLogicalDMAManagerFennel* previous = Manager(c, ppl.dmaMgrSlot[ppl.jobCount - 1]))
            job.manager = previous;
    const uint32_t previousSource = ppl.jobCount > 0 ? ppl.jobSource[ppl.jobCount - 1] : 0;
    const auto declare = [&](uint32_t source, uint32_t destination) {
        if (job.client)
            job.client->DataDestinationConfig(source, destination, job.requestIndex);
    };
    if (job.dataSource == kPyramidReplaySource) {
        // The pyramid replay reads a back-end picture: the scaler's stream, or the colour block's
        // output.
        const CBuffer* picture = nullptr;
        const sFlowBaseOutStrmConfig* stream = nullptr;
        if (ppl.outSel & kSelMain) {
            const bool one = c.besOutStrmCount == 1;
            picture = one ? ppl.mainOutBuffer : ppl.secondOutBuffer;
            stream = &c.outStrmConfig[0][one ? 0 : 1];
        } else if (ppl.outSel & kSelClr) {
            declare(kPyramidReplaySource, fennel_dma::kBesAuxDestination);
            picture = ppl.mainOutBuffer;
            stream = &c.outStrmConfig[kClrSelector][0];
        }
        if (stream)
            fennel_dma::PrepareDmaPyrReplayInput(
                job, picture,
                {stream->x, stream->y, stream->width, stream->height, stream->stride,
                 stream->format, stream->packType},
                config);
    } else if (!(ppl.outSel & kSelMain)) {
        // Without the scaler's streams the pyramid's source is declared here.
        if (pyramidSelector == kPyramidSelectorScaler)
            declare(job.dataSource, fennel_dma::kBesDestination);
        else if (pyramidSelector == kPyramidSelectorTile)
            declare(tileJobBefore ? previousSource : job.dataSource,
                    fennel_dma::kBesAuxDestination);
    }
    fennel_dma::PrepareDmaAuxPyrLevels(job, pyramid);
    if (!config.fullLevel)
        job.manager->GetDma(199, 0)->Enable(false);
    // The consumers learn the pyramid's depth and packing from the frame's metadata.
    CBuffer** frame = CMsgQueue::Buffers(ppl.frameEntry);
    CBuffer* metaBuffer = ppl.frameEntry->count > kFrameMeta ? frame[kFrameMeta] : nullptr;
    if (metaBuffer && metaBuffer->PlaneCount() && metaBuffer->PlaneSize(0) >= sizeof(sMetaData)) {
        auto* meta = static_cast<sMetaData*>(metaBuffer->PlaneAddress(0));
        meta->processing.pyramidPackType = static_cast<uint8_t>(config.pyrPackType);
        meta->processing.pyramidBitDepth = fennel_dma::Pyramid8Bit(config) ? 8 : 10;
    }
    declare(fromPrevious ? previousSource : job.dataSource, kPyramidDestination);
    // The pyramid goes out with the picture.
    if (picture) {
        for (auto [to, from] : {std::pair{&picture->pyrYBuf, &ppl.pyrYBuf},
                                std::pair{&picture->pyrUVBuf, &ppl.pyrUVBuf}}) {
            if (*to)
                (*to)->Release();
            *to = *from;
            *from = nullptr;
        }
        picture->pyramid = ppl.pyramid;
    }
}

bool CVideoFlowFennel::PrepareDmaMsProc(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl) {
    sChannelInfoBase& d = c.base;
    if (ppl.jobCount + 1 >= kMaxJobs || d.dmaMgrQ->Count() == 0)
        return false;
    const uint32_t readBackSlot = SlotOf(d.dmaMgrQ->Get());
    if (!ppl.msBuffer) {
        CBufferPool* pool = Pool(PoolIndex(d.channel, 0, kMsPool));
        ppl.msBuffer = pool ? pool->Get(0) : nullptr;
    }
    const fennel_dma::sMsMbnrConfigInfo& config = ppl.msMbnrConfig;
    fennel_dma::sMultiScaleJob ms{};
    ms.msBuffer = ppl.msBuffer;
    ms.rsmBuffer = ppl.rsmBuffer;
    std::copy(std::begin(config.lineBytes), std::end(config.lineBytes), ms.lineBytes);
    std::copy(std::begin(config.cmpnLines), std::end(config.cmpnLines), ms.cmpnLines);
    std::copy(std::begin(config.lines), std::end(config.lines), ms.lines);
    ms.flowIndex = static_cast<uint8_t>(flowIndex & 1);
    std::copy(std::begin(config.levelEn), std::end(config.levelEn), ms.levelEn);
    ms.msLevel0Lines = config.msLevel0Lines;
    fennel_dma::sJob job = JobOf(c, ppl);
    fennel_dma::PrepareDmaMsLevels(job, Manager(c, readBackSlot), ms);
    if (job.client)
        job.client->DataDestinationConfig(job.dataSource, kMsWriteDestination, job.requestIndex);
    // The next job reads the levels back, on the slot just taken; the blocks after it run there.
    const uint32_t k = ++ppl.jobCount;
    ppl.jobSource[k] = kMsReadBackSource;
    ppl.jobIds[k] = ppl.jobIds[k - 1] + 1;
    ppl.dmaMgrSlot[k] = readBackSlot;
    ppl.dataSource = static_cast<int32_t>(kMsReadBackSource);
    if (job.client) {
        job.client->DataDestinationConfig(kMsReadBackSource, 0, job.requestIndex);
        job.client->DataDestinationConfig(kMsReadBackSource, kMsReadDestination, job.requestIndex);
    }
    c.msReadBackPending = 1;
    return true;
}

CVideoFlowFennel::sIspPipelineInfoFennel* CVideoFlowFennel::EarlierPassOf(
    const sChannelInfoBase& d, const sIspPipelineInfoFennel& ppl) {
    for (size_t i = 0; i < d.pplInfoQ2->Count(); ++i) {
        auto* kept = static_cast<sIspPipelineInfoFennel*>(d.pplInfoQ2->PeekByIndex(i));
        if (kept != &ppl && kept->seqNum == ppl.seqNum && kept->passId == 0 &&
            kept->mpMode == kMpEarlierPassOutputs)
            return kept;
    }
    return nullptr;
}

CVideoFlowFennel::sIspPipelineInfoFennel* CVideoFlowFennel::FirstStepOf(
    const sChannelInfoBase& d, const sIspPipelineInfoFennel& ppl) {
    sIspPipelineInfoFennel* found = nullptr;
    for (size_t i = 0; i < d.pplInfoQ2->Count(); ++i) {
        auto* kept = static_cast<sIspPipelineInfoFennel*>(d.pplInfoQ2->PeekByIndex(i));
        if (kept != &ppl && kept->seqNum == ppl.seqNum && kept->stepId == 0)
            found = kept;
    }
    return found;
}

const sMetaData* CVideoFlowFennel::MetaOf(const sIspPipelineInfoFennel& ppl) {
    if (!ppl.frameEntry || ppl.frameEntry->count <= kFrameMeta)
        return nullptr;
    const CBuffer* b = CMsgQueue::Buffers(ppl.frameEntry)[kFrameMeta];
    return b && b->PlaneCount() && b->PlaneSize(0) >= sizeof(sMetaData)
               ? static_cast<const sMetaData*>(b->PlaneAddress(0))
               : nullptr;
}

void CVideoFlowFennel::ForgetKept(sChannelInfoBase& d, const sIspPipelineInfoFennel* ppl) {
    for (size_t n = d.pplInfoQ2->Count(); n > 0; --n) {
        void* kept = d.pplInfoQ2->Get();
        if (kept != ppl)
            d.pplInfoQ2->Put(kept);
    }
}

void CVideoFlowFennel::FreeKeptInfosOf(sChannelInfoBase& d, uint32_t seqNum) {
    // A step of the frame still in the engine is freed once done, not kept.
    for (size_t i = 0; i < d.pplInfoQ->Count(); ++i) {
        auto* running = static_cast<sIspPipelineInfoFennel*>(d.pplInfoQ->PeekByIndex(i));
        if (running->seqNum == seqNum && !running->isFinal)
            running->partnerDropped = 1;
    }
    for (size_t n = d.pplInfoQ2->Count(); n > 0; --n) {
        auto* kept = static_cast<sIspPipelineInfoFennel*>(d.pplInfoQ2->Get());
        if (kept->seqNum != seqNum) {
            d.pplInfoQ2->Put(kept);
            continue;
        }
        // An info whose jobs still run is freed when they are done.
        bool running = false;
        for (size_t i = 0; i < d.pplInfoQ->Count(); ++i)
            running = running || d.pplInfoQ->PeekByIndex(i) == kept;
        if (running)
            kept->partnerDropped = 1;
        else
            FreePplResource(kept, d);
    }
}

bool CVideoFlowFennel::PrepareDmaFuseProc(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl) {
    sChannelInfoBase& d = c.base;
    const bool twoSteps = ppl.msMode == kMsFusion;
    // Only a last step after the first has a pyramid to fuse with: any other opens no fusion job.
    if (twoSteps && !FusingStep(d, ppl))
        return true;
    if (twoSteps) {
        // The fusion runs in a job of its own on the fusion source.
        if (ppl.jobCount + 1 >= kMaxJobs || d.dmaMgrQ->Count() == 0)
            return false;
        const uint32_t k = ++ppl.jobCount;
        ppl.jobSource[k] = kFusionSource;
        ppl.jobIds[k] = ppl.jobIds[k - 1] + 1;
        ppl.dmaMgrSlot[k] = SlotOf(d.dmaMgrQ->Get());
        ppl.dataSource = static_cast<int32_t>(kFusionSource);
        if (d.engineClient)
            d.engineClient->DataDestinationConfig(kFusionSource, 0, ppl.requestIndex);
    }
    fennel_dma::sJob job = JobOf(c, ppl);
    const sIspPipelineInfoFennel* first = twoSteps ? FirstStepOf(d, ppl) : nullptr;
    if (first) {
        fennel_dma::sPyramidJob own{};
        own.config = ppl.pyramid;
        own.cmpnFlags = fennel_dma::kCmpnEnablePair | (flowIndex & 1) << 2;
        own.pyrYBuf = ppl.pyrYBuf;
        own.pyrUVBuf = ppl.pyrUVBuf;
        own.pyrExtraBuf = ppl.pyrExtraBuf;
        fennel_dma::sPyramidJob reference = own;
        reference.pyrYBuf = first->pyrYBuf;
        reference.pyrUVBuf = first->pyrUVBuf;
        reference.pyrExtraBuf = first->pyrExtraBuf;
        fennel_dma::PrepareDmaFuseLevels(job, own, reference);
    } else {
        // Without the first step's pyramid there is nothing to fuse: only a change of the
        // block's mask switches its DMAs off.
        const uint32_t fuse = job.dmaEnInfo[fennel_dma::kEnFuse];
        if (fuse != job.cachedEn[fennel_dma::kEnFuse]) {
            job.cachedEn[fennel_dma::kEnFuse] = fuse;
            job.manager->DisableAllDMAByDestination(kFusionDestination);
        }
    }
    if (job.client)
        job.client->DataDestinationConfig(job.dataSource, kFusionDestination, job.requestIndex);
    return true;
}

bool CVideoFlowFennel::PrepareDmaRaw2Yuv(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl) {
    // A job without its frame would send an unwritten picture: the frame is dropped instead.
    if (!Manager(c, ppl.dmaMgrSlot[0]) || !CMsgQueue::Buffers(ppl.frameEntry)[0]) {
        KFX_ERROR(
            "FLOW ERR: No Input buffer provided,frame=%d!",
            static_cast<int>(reinterpret_cast<sInFrameRecord*>(CMsgQueue::Extra(ppl.frameEntry))
                                 ->extra.frameNumber));
        return false;
    }
    using namespace fennel_dma;
    // The first step of these modes computes the hue map only.
    if (HueMapStep(ppl)) {
        PrepareDmaAlgoOutputs(c, ppl, &PrepareDmaHueMap);
        return true;
    }
    // The second strip is a job of the tile source alone: its scaler reads the first strip's
    // tile into the first strip's outputs; the blocks before the scaler have run for the frame.
    if (SecondStrip(ppl) && ppl.tileGDC[0]) {
        ppl.dataSource = static_cast<int32_t>(kTileSource);
        ppl.jobSource[0] = kTileSource;
        if (c.base.engineClient)
            c.base.engineClient->DataDestinationConfig(kTileSource, 0, ppl.requestIndex);
        return PrepareDmaBesProc(c, ppl);
    }
    // The blocks in the order the pipeline runs them. The set-up configures no Bayer, RSM,
    // noise or colour outputs: the Bayer and colour blocks are declared for the picture that
    // passes through them.
    if (ppl.dstEn & (kDstStats0 | kDstStats1))
        PrepareDmaAlgoOutputs(c, ppl, &PrepareDmaStats);
    if (PyramidAfterPicture(ppl)) {
        PrepareDmaAuxPyrProc(c, ppl);
        return true;
    }
    if (ppl.dstEn & (kDstRscl0 | kDstRscl1)) {
        PrepareDmaRsclProc(c, ppl);
    }
    if (ppl.dstEn & kDstBayer)
        PrepareDmaBayerProc(c, ppl);
    if (ppl.dstEn & kDstRawDispatch)
        RunDmaStep(c, ppl, kRawDispatchStep);
    if (ppl.dstEn & kDstRsm)
        PrepareDmaRsmProc(c, ppl);
    if ((ppl.dstEn & (kDstMsWrite | kDstMsRead)) && !PrepareDmaMsProc(c, ppl))
        return false;
    // The fusing step writes its own pyramid before it fuses it with the first step's.
    const bool pyramidDone = ppl.msMode == kMsFusion && ppl.stepId == 1;
    if (pyramidDone)
        PrepareDmaAuxPyrProc(c, ppl);
    if ((ppl.dstEn & kDstFusion) && !PrepareDmaFuseProc(c, ppl))
        return false;
    if (ppl.dstEn & kDstNoi)
        PrepareDmaNoiProc(c, ppl);
    if (ppl.dstEn & (kDstClrFe | kDstClrBe))
        PrepareDmaClrProc(c, ppl);
    if (WritesTile(ppl))
        PrepareDmaClrTile(c, ppl);
    if (ppl.dstEn & (kDstBes | kDstBesAux) || ppl.pyramid.En || ppl.tileGDC[0]) {
        // A stream whose buffer cannot hold it leaves the frame without its picture.
        if (!PrepareDmaBesProc(c, ppl)) {
            KFX_LINE_IF(dropLogLevel, kDbgLevelError, "FLOW ERR: ",
                        "ch=%u frame=%u: an output buffer is smaller than its stream, dropped",
                        c.base.channel, ppl.frameNumber);
            return false;
        }
        if (ppl.pyramid.En && !pyramidDone)
            PrepareDmaAuxPyrProc(c, ppl);
    }
    const sFlowBaseVisProcDmaDstConfigInfo& vis = ppl.algo.vis;
    if (((ppl.dmaEnInfo[kEnBes] & kBesVisionBit) && vis.visViaScaler) ||
        (ppl.dstEn & (kDstVisPipe | kDstVisPipe1 | kDstVisKey)))
        PrepareDmaAlgoOutputs(c, ppl, &PrepareDmaVisProc);
    if (PictureStep(ppl))
        c.prevPassPpl = &ppl;
    RetainSyncBuffers(c, ppl, ppl);
    return true;
}

void CVideoFlowFennel::PrepareDmaClrProc(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl) {
    fennel_dma::sJob job = JobOf(c, ppl);
    // With the correction on, the colour block's output is the tile, written compressed.
    if (WritesTile(ppl))
        job.clrOut = nullptr;
    fennel_dma::Run(fennel_dma::kClrStep, job);
    PrepareDmaSideOutputs(c, ppl, &fennel_dma::PrepareDmaClrSide);
}

fennel_dma::sTileJob CVideoFlowFennel::TileJobOf(const sChannelInfoFennel& c,
                                                 const sIspPipelineInfoFennel& ppl,
                                                 CBuffer* tile) const {
    fennel_dma::sTileJob t{};
    t.tile = tile;
    const sFlowBaseOutStrmConfig& s = c.outStrmConfig[kClrSelector][0];
    t.stream = {s.x, s.y, s.width, s.height, s.stride, s.format, s.packType};
    // The colour block's picture is its output stream's size.
    t.width = s.width;
    t.height = s.height;
    t.read = t.stream;
    if (ppl.msMode == kMsStrip && (ppl.stepId == 1 || ppl.stepId == 2)) {
        // Each strip reads its own window of the tile, widened by the input overlap.
        const auto& r = ppl.stripConfig.tileRect[ppl.stepId - 1];
        t.read.x = r.x;
        t.read.y = r.y;
        t.read.width = static_cast<uint16_t>(r.width + ppl.stripConfig.tileExtraWidth);
        t.read.height = r.height;
    }
    t.span[0] = ppl.clrFrmSpan[0];
    t.span[1] = ppl.clrFrmSpan[1];
    t.tileGdcDefer = ppl.tileGDC[1] != 0;
    t.flowIndex = static_cast<uint8_t>(flowIndex & 1);
    t.debugLevel = static_cast<int>(DbgLevelGet());
    return t;
}

uint32_t CVideoFlowFennel::PipeSelect(const sIspPipelineInfoFennel& ppl, uint32_t index) {
    const uint32_t request = ppl.requestIndex;
    if (request >= CIspEngineClientFennel::nbrOfReq || !CIspEngineClientFennel::ppReqList ||
        !CIspEngineClientFennel::ppReqList[request])
        return 0;
    return CIspEngineClientFennel::ppReqList[request]->PipeSelectShadow(index);
}

uint32_t CVideoFlowFennel::TileSelector(const sIspPipelineInfoFennel& ppl) {
    return PipeSelect(ppl, kTileSelectorIndex);
}

void CVideoFlowFennel::PrepareDmaClrTile(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl) {
    sChannelInfoBase& d = c.base;
    // The tile goes into the pass's colour output when it takes one, else into a tile of the
    // pool (job preparation has seen one free).
    if (!(ppl.outSel & kSelClr) && !ppl.clrOutBuffer)
        if (CBufferPool* pool = Pool(PoolIndex(d.channel, 0, fennel_dma::kTilePool)))
            ppl.clrOutBuffer = pool->Get(0);
    fennel_dma::sJob job = JobOf(c, ppl);
    fennel_dma::PrepareDmaClrTile(job, TileJobOf(c, ppl, ppl.clrOutBuffer));
    if (!ppl.clrOutBuffer || ppl.jobCount + 1 >= kMaxJobs || d.dmaMgrQ->Count() == 0)
        return;
    // The tile job: a job of its own on the tile source, whose scaler reads the tile.
    const uint32_t k = ++ppl.jobCount;
    ppl.jobSource[k] = fennel_dma::kTileSource;
    ppl.jobIds[k] = ppl.jobIds[k - 1] + 1;
    ppl.dmaMgrSlot[k] = SlotOf(d.dmaMgrQ->Get());
    ppl.dataSource = static_cast<int32_t>(fennel_dma::kTileSource);
    if (d.engineClient)
        d.engineClient->DataDestinationConfig(fennel_dma::kTileSource, 0, ppl.requestIndex);
}

bool CVideoFlowFennel::PrepareDmaBesProc(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl) {
    using namespace fennel_dma;
    const bool strip = ppl.msMode == kMsStrip && (ppl.stepId == 1 || ppl.stepId == 2);
    const bool replay = ppl.pplType == kYuvReplay;
    // The second strip writes into the first strip's outputs and reads its tile.
    if (SecondStrip(ppl) && c.prevPassPpl) {
        sIspPipelineInfoFennel* first = c.prevPassPpl;
        c.prevPassPpl = nullptr;
        for (auto [to, from] : {std::pair{&ppl.clrOutBuffer, first->clrOutBuffer},
                                std::pair{&ppl.mainOutBuffer, first->mainOutBuffer},
                                std::pair{&ppl.secondOutBuffer, first->secondOutBuffer}}) {
            if (!from)
                continue;
            from->Retain();
            if (*to)
                (*to)->Release();
            *to = from;
        }
        ppl.outSel = first->outSel;
    }
    sJob job = JobOf(c, ppl);
    // With the tile selector on the colour job (pipe select 22 = 26), the second scaler takes its
    // picture there: the colour job's manager writes the second scaler's streams, and the
    // auxiliary destination is the colour job's source.
    const bool auxOnColourJob = ppl.tileGDC[0] && !replay && ppl.jobCount > 0 &&
                                TileSelector(ppl) == kTileSelectorColourJob;
    CISPLogicalDMAManagerFennel* managerB =
        auxOnColourJob ? Manager(c, ppl.dmaMgrSlot[ppl.jobCount - 1]) : job.manager;
    if (!managerB)
        managerB = job.manager;
    const uint32_t word = job.dmaEnInfo[kEnBes];
    if (word != job.cachedEn[kEnBes]) {
        job.cachedEn[kEnBes] = word;
        job.manager->DisableAllDMAByDestination(kBesDestination);
        managerB->DisableAllDMAByDestination(kBesAuxDestination);
    }
    if (!(ppl.dstEn & (kDstBes | kDstBesAux)) && !ppl.tileGDC[0])
        return true;
    // The streams are written while the pass selects the main stream, and into any scaler
    // buffer the frame's intake took: the second stream's is taken whatever the selector says.
    if ((ppl.outSel & kSelMain) || strip || ppl.mainOutBuffer || ppl.secondOutBuffer) {
        sBesJob bes = BesJobOf(c, ppl);
        bes.managerB = managerB;
        PrepareDmaBesStreams(job, bes);
    } else {
        job.manager->DisableAllDMAByDestination(kBesDestination);
        job.manager->DisableAllDMAByDestination(kBesAuxDestination);
    }
    if (job.outputRefused)
        return false;
    if (ppl.tileGDC[0] && !replay) {
        const sTileJob tile = TileJobOf(c, ppl, ppl.clrOutBuffer);
        if (strip)
            ppl.stripConfig.tileRect[ppl.stepId - 1u].width = tile.read.width;
        PrepareDmaTileRead(job, tile);
        ppl.jobDeferred[ppl.jobCount] = tile.tileGdcDefer;
    }
    // The warper's mesh: in a strip, the mesh's record for the strip gives its start inside the
    // strip's input.
    if (word & kBesMeshBit)
        PrepareDmaMesh(job, ppl.algo);
    if (CIspEngineClientFennel* client = c.base.engineClient) {
        if (ppl.dstEn & kDstBesAux)
            client->DataDestinationConfig(
                auxOnColourJob ? ppl.jobSource[ppl.jobCount - 1] : job.dataSource,
                kBesAuxDestination, ppl.requestIndex);
        if ((ppl.dstEn & kDstBes) || (ppl.tileGDC[0] && !replay))
            client->DataDestinationConfig(job.dataSource, kBesDestination, ppl.requestIndex);
    }
    return true;
}

fennel_dma::sBesJob CVideoFlowFennel::BesJobOf(const sChannelInfoFennel& c,
                                               const sIspPipelineInfoFennel& ppl) {
    fennel_dma::sBesJob bes{};
    bes.streamCount = std::min<uint32_t>(c.besOutStrmCount, fennel_dma::sBesJob::kMaxStreams);
    bes.skip = fennel_dma::BesSkipValue(ppl.pplType == kYuvReplay, c.besOutStrmCount,
                                        ppl.mainOutBuffer != nullptr);
    for (uint32_t i = 0; i < bes.streamCount; ++i) {
        const sFlowBaseOutStrmConfig& s = i == 0 ? ppl.outStrm : c.outStrmConfig[0][i];
        bes.streams[i] = {
            {s.x, s.y, s.width, s.height, s.stride, s.format, s.packType, s.Compressed()},
            s.Scaler(),
            s.Windowed(),
            i == 0 ? ppl.mainOutBuffer : ppl.secondOutBuffer};
    }
    // A windowed stream takes its size from the frame's metadata, by its scaler.
    CMsgQueue::sEntry* entry = ppl.frameEntry;
    CBuffer* meta =
        entry && entry->count > kFrameMeta ? CMsgQueue::Buffers(entry)[kFrameMeta] : nullptr;
    if (meta && meta->PlaneCount() && meta->PlaneSize(0) >= sizeof(sMetaData)) {
        const auto& m = *static_cast<const sMetaData*>(meta->PlaneAddress(0));
        bes.hasMetaSizes = true;
        for (size_t k = 0; k < std::size(bes.metaSizes); ++k)
            bes.metaSizes[k] = {static_cast<uint16_t>(m.besOutSize[k].width),
                                static_cast<uint16_t>(m.besOutSize[k].height)};
    }
    if (ppl.msMode == kMsStrip && (ppl.stepId == 1 || ppl.stepId == 2)) {
        const sFlowBaseStripConfigInfo& sc = ppl.stripConfig;
        const size_t k = ppl.stepId - 1u;
        bes.strip = true;
        bes.stripRect = {sc.besRect[k].x, sc.besRect[k].y, sc.besRect[k].width,
                         sc.besRect[k].height};
        bes.stripExtraWidth = sc.besExtraWidth;
        bes.stripOutX = sc.besOutX[k];
        bes.stripOutY = sc.besOutY[k];
    }
    return bes;
}

void CVideoFlowFennel::TakeTileGdc(const sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl) {
    using namespace fennel_dma;
    ppl.tileGDC[0] = c.base.tileGDC[0];
    ppl.tileGDC[1] = c.base.tileGDC[1];
    ppl.stripConfig = c.stripConfig;
    uint32_t& clr = ppl.dmaEnInfo[kEnClr];
    uint32_t& bes = ppl.dmaEnInfo[kEnBes];
    if (!ppl.tileGDC[0] || ppl.pplType == kYuvReplay) {
        // No tile: the colour block's tile output and the tile read are off. A YUV picture's own
        // reads share the tile read's bits and stay; a replay reads its picture, luma and chroma.
        clr &= ~(3u << 7);
        if (ppl.pplType != kYuv2Yuv)
            bes &= ~3u;
        if (ppl.pplType == kYuvReplay)
            bes |= 3u << 2;
    } else {
        // With the correction on, the colour block writes its tile (CLR bits 7 and 8) and the
        // tile job reads it (bes bits 0 and 1); frame-companion word 0 holds the tile's spans.
        clr |= 3u << 7;
        bes |= 3u;
        const uint32_t spans = c.frameCompanion[0];
        ppl.clrFrmSpan[0] = static_cast<int16_t>(spans & 0xFFFF);
        ppl.clrFrmSpan[1] = static_cast<int16_t>(spans >> 16);
    }
    // The outputs the pass writes: each scaler stream's luma DMA and, for the two-plane formats,
    // its chroma DMA; the Bayer stream; the colour block's output with its chroma for the formats
    // of half-height chroma; the raw scaler's stream.
    if (ppl.outSel & kSelMain)
        for (uint32_t i = 0; i < std::min<uint32_t>(c.besOutStrmCount, kStreamsPerSelector); ++i) {
            const sFlowBaseOutStrmConfig& s = c.outStrmConfig[0][i];
            const uint32_t k = 2u * s.Scaler();
            bes |= 1u << (5 + k);
            if (HasChromaPlane(s.format))
                bes |= 1u << (6 + k);
        }
    if (ppl.outSel & kSelBayer)
        ppl.dmaEnInfo[kEnBayer] |= kBayerStreamBit;
    if (ppl.outSel & kSelClr)
        clr |= HalfHeightChroma(c.outStrmConfig[kClrSelector][0].format) ? 3u << 7 : 1u << 7;
    if (ppl.outSel & kSelRscl)
        ppl.dmaEnInfo[kEnRscl] |= kRsclStreamBit;
}

void CVideoFlowFennel::TakeCtf(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl) {
    const bool wanted =
        ppl.msMode >= 2 && ppl.msMode <= 5 ? ppl.stepId == 1 : (c.dstEn & fennel_dma::kDstNoi) != 0;
    if (!wanted)
        return;
    fennel_dma::sCtfJob& ctf = ppl.ctf;
    ctf.ctfLumaEn = c.ctfEnableA;
    ctf.ctfChromaEn = c.ctfEnableB;
    ctf.ctfSize = uint32_t{c.ctfWidth} | uint32_t{c.ctfHeight} << 16;
    ctf.ctfFormat = static_cast<uint32_t>(c.ctfFormat);
    ctf.ctfPackType = static_cast<uint32_t>(c.ctfPackType);
    // This frame reads what the last one wrote and writes the other buffer.
    ctf.ctfRefBuffer = c.ctfBuffer[0];
    ctf.ctfOutBuffer = c.ctfBuffer[1];
    for (CBuffer* b : {ctf.ctfRefBuffer, ctf.ctfOutBuffer})
        if (b)
            b->Retain();
    ctf.ctfNoReference = c.ctfNewSettings;
    c.ctfNewSettings = false;
    std::swap(c.ctfBuffer[0], c.ctfBuffer[1]);
}

void CVideoFlowFennel::PrepareDmaNoiProc(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl) {
    fennel_dma::sJob job = JobOf(c, ppl);
    fennel_dma::PrepareDmaNoiProc(job, ppl.ctf);
    if (!ppl.ctf.ctfNoReference)
        return;
    const uint32_t request = ppl.requestIndex;
    if (request >= CIspEngineClientFennel::nbrOfReq || !CIspEngineClientFennel::ppReqList ||
        !CIspEngineClientFennel::ppReqList[request])
        return;
    CIspHWRegConfigFennel* image = CIspEngineClientFennel::ppReqList[request];
    if (uint32_t* words = image->Words()) {
        words[fennel_dma::kCtfNoReferenceRegister / 4] |= 1u;
        image->WidenDirtyWindow(fennel_dma::kCtfNoReferenceRegister);
    }
}

bool CVideoFlowFennel::ReserveCheck(const CMsgQueue::sEntry* entry) {
    const auto* record = reinterpret_cast<const sInFrameRecord*>(
        CMsgQueue::Extra(const_cast<CMsgQueue::sEntry*>(entry)));
    return (record->extra.flags & kFrameFlagHalfResOut) != 0;
}

void CVideoFlowFennel::PrepareDmaSideOutputs(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl,
                                             void (*step)(fennel_dma::sJob&,
                                                          fennel_dma::sSideOutputs&)) {
    CBufferPool* pools[fennel_dma::kSidePoolSlots] = {};
    for (size_t k = 0; k < fennel_dma::kSidePoolSlots; ++k)
        pools[k] = Pool(PoolIndex(c.base.channel, 0, k));
    fennel_dma::sJob job = JobOf(c, ppl);
    fennel_dma::sSideOutputs& side = ppl.side;
    side.pools = pools;
    side.alg = &ppl.algData;
    side.outSel = ppl.outSel;
    side.reserveCheck = ReserveCheck(ppl.frameEntry);
    side.flowIndex = static_cast<uint8_t>(flowIndex & 1);
    side.msMbnr = &ppl.msMbnrConfig;
    side.rsmBuffer = ppl.rsmBuffer;
    step(job, side);
    side.pools = nullptr;
    side.alg = nullptr;
    side.msMbnr = nullptr;
    side.rsmBuffer = nullptr;
}

void CVideoFlowFennel::PrepareDmaRsclProc(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl) {
    const sFlowBaseInputConfig& in = ppl.inputConfig;
    const bool dual = in.dualInput != 0;
    fennel_dma::sJob job = JobOf(c, ppl);
    const uint32_t request = ppl.requestIndex;
    if (request < CIspEngineClientFennel::nbrOfReq && CIspEngineClientFennel::ppReqList &&
        CIspEngineClientFennel::ppReqList[request])
        if (const uint32_t* words = CIspEngineClientFennel::ppReqList[request]->Words())
            job.rsclOutLayout =
                static_cast<uint16_t>(words[fennel_dma::kRsclOutLayoutRegister / 4] & 0xFFFF);
    // With two reads, each on its own rectangle of the one buffer; the raw scaler's output takes
    // the size of the read programmed last.
    const auto onRect = [&](const sFlowBaseInputConfig::sRect& r) {
        job.input.x = r.x;
        job.input.y = r.y;
        job.input.width = r.width;
        job.input.height = r.height;
    };
    if (dual)
        onRect(in.firstRect);
    fennel_dma::Run(fennel_dma::kRawInputStep, job);
    const auto modeFlags = [&](uint32_t dma) {
        if (CISPLogicalDMAFennel* d = job.manager->Existing(dma)) {
            d->fmtFlagA = in.inputMode != 0;
            d->fmtFlagB = in.inputMode == 1;
        }
    };
    modeFlags(fennel_dma::SourceInputDma(job.dataSource));
    if (dual) {
        onRect(in.secondRect);
        fennel_dma::sStep second = fennel_dma::kRawInputStep;
        const fennel_dma::sRow row{kSecondInputDma, fennel_dma::eBuffer::kImage, 0,
                                   fennel_dma::eGeometry::kInput, 0};
        second.rows = {&row, 1};
        fennel_dma::Run(second, job);
        modeFlags(kSecondInputDma);
    }
    fennel_dma::Run(fennel_dma::kRsclStep, job);
    if (job.dataSource == kDualInputSource && job.client)
        job.client->DataDestinationConfig(kDualInputSource, kSecondInputDestination,
                                          job.requestIndex);
    PrepareDmaSideOutputs(c, ppl, &fennel_dma::PrepareDmaRsclSide);
}

bool CVideoFlowFennel::PrepareDmaByType(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl) {
    switch (ppl.pplType) {
    case kYuv2Yuv:
        return PrepareDmaYuv2Yuv(c, ppl);
    case kYuvReplay:
        return PrepareDmaYuvReplay(c, ppl);
    case kSingleCopy:
        return PrepareDmaSingleCopy(c, ppl);
    case kSif2BesBitPerfect:
        return PrepareDmaSif2BesBitPerfect(c, ppl);
    default:
        return PrepareDmaRaw2Yuv(c, ppl);
    }
}

namespace {

// A job that reads the frame's picture cannot run without it.
bool HasInput(CMsgQueue::sEntry* entry) {
    return entry->count > 0 && CMsgQueue::Buffers(entry)[0];
}

}  // namespace

bool CVideoFlowFennel::PrepareDmaYuv2Yuv(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl) {
    if (!Manager(c, ppl.dmaMgrSlot[0]) || !HasInput(ppl.frameEntry))
        return false;
    fennel_dma::sYuvJob yuv{};
    yuv.streamCount = std::min<uint32_t>(c.besOutStrmCount, fennel_dma::sYuvJob::kMaxStreams);
    for (uint32_t i = 0; i < yuv.streamCount; ++i) {
        const sFlowBaseOutStrmConfig& s = i == 0 ? ppl.outStrm : c.outStrmConfig[0][i];
        yuv.streams[i] = {{s.x, s.y, s.width, s.height, s.stride, s.format, s.packType},
                          s.Scaler()};
    }
    yuv.channelSource = static_cast<uint32_t>(c.base.dataSource);
    CBufferPool* pools[fennel_dma::kPoolSlots] = {};
    for (size_t k = 0; k < fennel_dma::kPoolSlots; ++k)
        pools[k] = Pool(PoolIndex(c.base.channel, 0, k));
    fennel_dma::sJob job = JobOf(c, ppl);
    ppl.algo.pools = pools;
    fennel_dma::PrepareDmaYuv2Yuv(job, yuv, ppl.algo);
    ppl.algo.pools = nullptr;
    return !job.outputRefused;
}

bool CVideoFlowFennel::PrepareDmaYuvReplay(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl) {
    using namespace fennel_dma;
    if (!Manager(c, ppl.dmaMgrSlot[0]))
        return false;
    sJob job = JobOf(c, ppl);
    // The picture replayed is the main output's buffer, or the second's when there is no main.
    const CBuffer* replay = nullptr;
    if (ppl.outSel & kSelMain)
        replay = ppl.mainOutBuffer ? ppl.mainOutBuffer : ppl.secondOutBuffer;
    if (replay)
        PrepareDmaYuvReplayInput(job, replay);
    if ((ppl.dstEn & (kDstBes | kDstBesAux)) || ppl.pyramid.En || ppl.tileGDC[0]) {
        // The scaler that writes the buffer the replay reads is left off (the skip value).
        if (!PrepareDmaBesProc(c, ppl))
            return false;
        if (ppl.pyramid.En)
            PrepareDmaAuxPyrProc(c, ppl);
    }
    if ((ppl.dstEn & kDstFusion) && !PrepareDmaFuseProc(c, ppl))
        return false;
    const sFlowBaseVisProcDmaDstConfigInfo& vis = ppl.algo.vis;
    if (((ppl.dmaEnInfo[kEnBes] & kBesVisionBit) && vis.visViaScaler) ||
        (ppl.dstEn & (kDstVisPipe | kDstVisPipe1 | kDstVisKey)))
        PrepareDmaAlgoOutputs(c, ppl, &PrepareDmaVisProc);
    return true;
}

bool CVideoFlowFennel::PrepareDmaSif2BesBitPerfect(sChannelInfoFennel& c,
                                                   sIspPipelineInfoFennel& ppl) {
    // The bit-exact job always runs on its first slot.
    if (!Manager(c, ppl.dmaMgrSlot[0]) || !HasInput(ppl.frameEntry) || !ppl.mainOutBuffer)
        return false;
    fennel_dma::sJob job = JobOf(c, ppl);
    const fennel_dma::sBitExactJob side{ppl.algData.bayerPixBuffer, ppl.algData.bayerPix2Buffer,
                                        ppl.algData.clrPixBuffer};
    fennel_dma::PrepareDmaSif2BesBitPerfect(job, side);
    return !job.outputRefused;
}

bool CVideoFlowFennel::PrepareDmaSingleCopy(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl) {
    if (!Manager(c, ppl.dmaMgrSlot[0]) || !HasInput(ppl.frameEntry) || !ppl.mainOutBuffer)
        return false;
    fennel_dma::sJob job = JobOf(c, ppl);
    // The copy is declared for the channel's source, which is the job's.
    job.dataSource = static_cast<uint32_t>(c.base.dataSource);
    fennel_dma::PrepareDmaCopy(job);
    return !job.outputRefused;
}

void CVideoFlowFennel::RetainSyncBuffers(const sChannelInfoFennel& c,
                                         const sIspPipelineInfoFennel& ppl,
                                         const sIspPipelineInfoFennel& picture) {
    if (!ppl.syncBuffer || !syncOutEnabled)
        return;
    // The picture (the colour block's when there is no main one), the frame's metadata and host
    // metadata, and the vision output; camera 3 sends its second raw-scaler output there.
    CBuffer** frame = CMsgQueue::Buffers(ppl.frameEntry);
    const size_t count = ppl.frameEntry->count;
    // A picture step's main output goes as it is; the job's own falls back to the colour block's.
    CBuffer* shown = picture.mainOutBuffer;
    if (!shown && &picture == &ppl)
        shown = picture.clrOutBuffer;
    CBuffer* const buffers[kSyncBuffers] = {
        shown,
        count > kFrameMeta ? frame[kFrameMeta] : nullptr,
        count > kFrameCompanion ? frame[kFrameCompanion] : nullptr,
        c.base.channel == kRscl2SyncChannel ? picture.rscl2OutBuffer : picture.algo.visionBuffer,
    };
    AttachSyncBuffers(ppl.syncBuffer, buffers);
}

int CVideoFlowFennel::TakeOutputBuffers(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl,
                                        CMsgQueue::sEntry& entry, CBuffer*& out, CBuffer*& second) {
    // The pyramid after a picture writes into the picture step's outputs; a frame without
    // engine work has nothing written into outputs.
    if (PyramidAfterPicture(ppl) || SecondStrip(ppl) || NoEngineWork(ppl))
        return 0;
    const size_t channel = c.base.channel;
    const auto* record = reinterpret_cast<const sInFrameRecord*>(CMsgQueue::Extra(&entry));
    const int frame = static_cast<int>(record->extra.frameNumber);
    const sMetaData* meta = nullptr;
    if (entry.count > kFrameMeta)
        if (const CBuffer* m = CMsgQueue::Buffers(&entry)[kFrameMeta];
            m && m->PlaneCount() && m->PlaneSize(0) >= sizeof(sMetaData))
            meta = static_cast<const sMetaData*>(m->PlaneAddress(0));
    // A paired camera's frame waits for an output as long as its own input pool has buffers to
    // give, so that its partner's frame of the same time finds it; other frames are dropped.
    const bool paired =
        ppl.pplType == kRaw2YuvPaired || record->extra.syncCount == kPairedSyncCount;
    const auto take = [&](size_t slot) -> CBuffer* {
        CBufferPool* pool = Pool(PoolIndex(channel, 0, slot));
        return pool ? pool->Get(0) : nullptr;
    };
    const auto waitOrDrop = [&]() {
        const CBuffer* input = CMsgQueue::Buffers(&entry)[0];
        const CBufferPool* inputPool = input ? input->Pool() : nullptr;
        return paired && (!input || (inputPool && inputPool->BufferInPoolGet() != 0)) ? 3 : 2;
    };
    // The paired output pool, when the channel has one.
    const size_t mainPool =
        paired && Pool(PoolIndex(channel, 0, kPairedOutPool))
            ? kPairedOutPool
            : (c.outStrmConfig[0][0].StreamId() != 0 ? kSecondOutPool : kMainOutPool);
    // The main picture is written only while its selector is on for the pass. A frame that the
    // host sent again with its own output buffer is written there. A flow set up without an
    // output stream writes no picture: its jobs still run, for the frame's statistics and the
    // outputs the job selects.
    const bool mainSelected = ppl.outSel & kSelMain;
    const bool inPlace = mainSelected && meta && meta->inPlaceOutput;
    if (inPlace) {
        out = entry.count > kFrameInPlaceOutput ? CMsgQueue::Buffers(&entry)[kFrameInPlaceOutput]
                                                : nullptr;
        if (out)
            out->Retain();
    } else if (mainSelected && c.besOutStrmCount != 0) {
        out = take(mainPool);
    }
    if (!out && (inPlace || (mainSelected && c.besOutStrmCount != 0))) {
        const int answer = waitOrDrop();
        if (answer == 3)
            KFX_LINE_IF(dropLogLevel, kDbgLevelWarning,
                        "WRN: ", "[%d] ch=%d frame=%d,can't get YUV output buf",
                        static_cast<int>(flowIndex), static_cast<int>(channel), frame);
        else
            KFX_LINE_IF(
                dropLogLevel, kDbgLevelWarning,
                "WRN: ", "flow=%d, ch=%d can't get output yuv buf, dropped frame=%d (%d) %d",
                static_cast<int>(flowIndex), static_cast<int>(channel), frame,
                static_cast<int>(c.base.frameDropped + 1), static_cast<int>(c.base.jobPendingCnt));
        return answer;
    }
    // The second stream goes into a buffer of its own pool, by its id; a decimated preview
    // leaves it out on the frames that the decimation skips.
    const bool decimated =
        meta && meta->statsRouting == kPreviewDecimated &&
        !ShouldOutputPreivewStrm(channel, record->extra.frameNumber, kPreviewSlotStep);
    if (c.besOutStrmCount >= 2 && !decimated) {
        const sFlowBaseOutStrmConfig& s = c.outStrmConfig[0][1];
        second = take(s.StreamId() != 0 ? kSecondOutPool : kMainOutPool);
        if (!second) {
            // A pass that leaves the main stream out took no main buffer.
            if (out)
                out->Release();
            out = nullptr;
            const int answer = waitOrDrop();
            if (answer == 3)
                KFX_LINE_IF(dropLogLevel, kDbgLevelWarning,
                            "WRN: ", "[%d] ch=%d can't get YUV output buf for 2nd strm",
                            static_cast<int>(flowIndex), static_cast<int>(channel));
            else
                KFX_LINE_IF(dropLogLevel, kDbgLevelWarning, "WRN: ",
                            "can't get output yuv buf for 2nd strm, dropped frame=%d (%d) %d",
                            frame, static_cast<int>(c.base.frameDropped + 1),
                            static_cast<int>(c.base.jobPendingCnt));
            return answer;
        }
    }
    const int selected = TakeSelectedOutputs(c, ppl, entry, meta, paired, waitOrDrop());
    if (selected != 0) {
        if (out)
            out->Release();
        out = nullptr;
        if (second)
            second->Release();
        second = nullptr;
    }
    return selected;
}

int CVideoFlowFennel::TakeSelectedOutputs(sChannelInfoFennel& c, sIspPipelineInfoFennel& info,
                                          CMsgQueue::sEntry& entry, const sMetaData* meta,
                                          bool paired, int pairedAnswer) {
    const sIspPipelineInfoFennel& ppl = info;
    const sChannelInfoBase& d = c.base;
    const size_t channel = d.channel;
    const auto* record = reinterpret_cast<const sInFrameRecord*>(CMsgQueue::Extra(&entry));
    const int frame = static_cast<int>(record->extra.frameNumber);
    const auto take = [&](size_t slot) -> CBuffer* {
        CBufferPool* pool = Pool(PoolIndex(channel, 0, slot));
        return pool ? pool->Get(0) : nullptr;
    };
    const auto giveBack = [&] {
        for (CBuffer** b : {&info.clrOutBuffer, &info.bayerOutBuffer, &info.rsclOutBuffer,
                            &info.rscl2OutBuffer}) {
            if (*b)
                (*b)->Release();
            *b = nullptr;
        }
    };
    // The raw outputs wait while frames may still leave and make room; the colour block's as the
    // main output does.
    const int rawAnswer = d.framesInFlight < d.maxFramesInFlight ? 3 : 2;
    const bool clrDecimated =
        meta && meta->statsRouting == kClrDecimated &&
        !ShouldOutputPreivewStrm(channel, record->extra.frameNumber, kPreviewSlotStep);
    if ((ppl.outSel & kSelClr) && !clrDecimated) {
        info.clrOutBuffer = take(paired ? kPairedClrOutPool : kClrOutPool);
        if (!info.clrOutBuffer) {
            if (pairedAnswer == 3)
                KFX_LINE_IF(dropLogLevel, kDbgLevelWarning,
                            "WRN: ", "[%d] ch=%d can't get ClrProc output buf",
                            static_cast<int>(flowIndex), static_cast<int>(channel));
            else
                KFX_LINE_IF(dropLogLevel, kDbgLevelWarning,
                            "WRN: ", "ch=%d can't get ClrProc output buf, dropped frame=%d (%d) %d",
                            static_cast<int>(channel), frame, static_cast<int>(d.frameDropped + 1),
                            static_cast<int>(d.jobPendingCnt));
            giveBack();
            return pairedAnswer;
        }
    }
    if (ppl.outSel & kSelBayer) {
        info.bayerOutBuffer = take(kBayerOutPool);
        if (!info.bayerOutBuffer) {
            giveBack();
            return rawAnswer;
        }
    }
    const bool rscl = ppl.outSel & kSelRscl;
    const bool rscl2 = ppl.outSel & kSelRscl2;
    if (rscl)
        info.rsclOutBuffer = take(kRsclOutPool);
    if (rscl2) {
        info.rscl2OutBuffer = take(kRscl2OutPools[0]);
        if (!info.rscl2OutBuffer)
            info.rscl2OutBuffer = take(kRscl2OutPools[1]);
    }
    if ((rscl && !info.rsclOutBuffer) || (rscl2 && !info.rscl2OutBuffer)) {
        if (rawAnswer == 2)
            KFX_LINE_IF(dropLogLevel, kDbgLevelWarning,
                        "WRN: ", "ch=%d can't get RSCLProc output buf, dropped frame=%d (%d) %d",
                        static_cast<int>(channel), frame, static_cast<int>(d.frameDropped + 1),
                        static_cast<int>(d.jobPendingCnt));
        giveBack();
        return rawAnswer;
    }
    return 0;
}

bool CVideoFlowFennel::HoldsBetweenPasses(const sIspPipelineInfoFennel& ppl) {
    const sMetaData* meta = MetaOf(ppl);
    return meta && ppl.mpMode != 0 && meta->processing.holdInput != 0;
}

bool CVideoFlowFennel::DeferJobs(sChannelInfoFennel& c, const sIspPipelineInfoFennel& ppl,
                                 uint32_t first) {
    sChannelInfoBase& d = c.base;
    const uint32_t count = ppl.jobCount - first;
    // Without records for all its jobs the frame goes to the engine at once.
    if (static_cast<size_t>(jobRecPool->Outstanding()) + count > m_channels * kQueueDepth ||
        d.ispJobQ->Count() + count > kQueueDepth)
        return false;
    for (uint32_t k = first; k < ppl.jobCount; ++k) {
        auto* job = static_cast<sIspJobRecord*>(jobRecPool->Get());
        *job = sIspJobRecord{ppl.requestIndex,
                             c.dmaMgrSlots[ppl.dmaMgrSlot[k]].manager,
                             ppl.jobIds[k],
                             ppl.jobSource[k],
                             ppl.jobCount == 1 ? ppl.jobSource[k] : kGroupedJobSource,
                             static_cast<uint8_t>(k + 1 == ppl.jobCount),
                             ppl.jobDeferred[k]};
        d.ispJobQ->Put(job);
    }
    return true;
}

void CVideoFlowFennel::SubmitDeferredJobs(sChannelInfoFennel& c) {
    sChannelInfoBase& d = c.base;
    // One frame's jobs, together as they were prepared. A job that waits for the jobs before it
    // goes only once nothing of the channel is left in the engine.
    uint32_t sources[kMaxJobs], requests[kMaxJobs], managers[kMaxJobs], ids[kMaxJobs];
    uint32_t count = 0;
    while (const auto* next = static_cast<const sIspJobRecord*>(d.ispJobQ->PeekByIndex(0))) {
        if (next->deferred && (count != 0 || d.jobPendingCnt != 0))
            break;
        auto* job = static_cast<sIspJobRecord*>(d.ispJobQ->Get());
        sources[count] = job->source;
        requests[count] = job->request;
        managers[count] = job->manager;
        ids[count] = job->jobId;
        ++count;
        const bool last = job->lastOfGroup || count == kMaxJobs;
        jobRecPool->Return(job);
        if (last)
            break;
    }
    if (count == 0)
        return;
    d.jobPendingCnt += count;
    const int rc =
        count == 1
            ? d.engineClient->SourceGo(sources[0], requests[0], managers[0], ids[0], 0, 0, false)
            : d.engineClient->SourceGoGroup(sources, requests, managers, ids, count, 0);
    // Refused jobs come back as failed, so that their frame is dropped in turn.
    if (rc != 0)
        for (uint32_t k = 0; k < count; ++k)
            SendIspEngJobDoneAck(ids[k], true);
}

void CVideoFlowFennel::PrepareDmaRsmProc(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl) {
    using namespace fennel_dma;
    sJob job = JobOf(c, ppl);
    const uint32_t rsm = job.dmaEnInfo[kEnRsm];
    if (rsm != job.cachedEn[kEnRsm]) {
        job.cachedEn[kEnRsm] = rsm;
        job.manager->DisableAllDMAByDestination(kRsmDestination);
    }
    // The RSM block reads the frame itself when it is the job's source.
    if (job.dataSource == kRsmSource) {
        CISPLogicalDMAFennel* input = job.manager->GetDma(kRsmInputDma, 0);
        if (job.image && job.image->PlaneCount()) {
            input->baseAddress = reinterpret_cast<uintptr_t>(job.image->PlaneAddress(0));
            input->width = job.input.width;
            input->height = job.input.height;
            input->stride = job.input.stride;
            input->format = job.input.format;
            input->packType = job.input.packType;
            input->offsetX = job.input.x;
            input->offsetY = job.input.y;
            input->Enable(true);
        } else {
            input->Enable(false);
            KFX_LINE_IF(dbgLevelC, kDbgLevelError, "FLOW ERR: ", "No Input buffer provided!");
        }
    }
    if (rsm & kRsmOutputBit) {
        if (!ppl.rsmBuffer) {
            CBufferPool* pool = Pool(PoolIndex(c.base.channel, 0, kRsmPool));
            ppl.rsmBuffer = pool ? pool->Get(0) : nullptr;
        }
        // The fusing step writes the fusion's form of the output, every other the plain one.
        const bool fusing = ppl.msMode == kMsFusion && ppl.stepId == 1;
        job.manager->GetDma(fusing ? kRsmPlainDma : kRsmFusionDma, 0)->Enable(false);
        CISPLogicalDMAFennel* out = job.manager->GetDma(fusing ? kRsmFusionDma : kRsmPlainDma, 0);
        // A frame that asks for its reserve writes the plane in compander form, of the length
        // the multi-scale layout gives it.
        const bool reserve = ReserveCheck(ppl.frameEntry);
        const sMsMbnrConfigInfo& ms = ppl.msMbnrConfig;
        const uint64_t length = reserve ? uint64_t{ms.lineBytes[0]} * ms.lines[0]
                                        : (ppl.rsmBuffer && ppl.rsmBuffer->PlaneCount() > 1
                                               ? ppl.rsmBuffer->PlaneSize(1)
                                               : 0);
        if (ppl.rsmBuffer && ppl.rsmBuffer->PlaneCount() > 1 &&
            length <= ppl.rsmBuffer->PlaneSize(1)) {
            out->baseAddress = reinterpret_cast<uintptr_t>(ppl.rsmBuffer->PlaneAddress(1));
            out->stride = static_cast<uint16_t>(ppl.rsmBuffer->Stride(1));
            out->length = static_cast<uint32_t>(length);
            out->offsetX = 0;
            out->offsetY = 0;
            if (reserve) {
                _sCmpnDmaParameterCmpn cmpn;
                RsmCompander(cmpn, static_cast<uint8_t>(flowIndex & 1),
                             fusing ? kCmpnModeRsmFusion : kCmpnModeRsm, ms.lineBytes[0],
                             ms.cmpnLines[0]);
                out->DMACmpnConfig(&cmpn, nullptr);
                out->DMASetStreamId(kCmpnStreamId);
            }
            out->Enable(true);
        } else {
            out->Enable(false);
        }
    }
    if (job.client)
        job.client->DataDestinationConfig(job.dataSource, kRsmDestination, job.requestIndex);
}

int CVideoFlowFennel::Submit(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl) {
    sChannelInfoBase& d = c.base;
    CIspEngineClientFennel* client = d.engineClient;
    // A job that waits for the ones before it (a tile job whose tile must be whole first) is
    // held back with every job after it; it goes at once only when nothing is ahead of it.
    uint32_t now = ppl.jobCount;
    for (uint32_t k = 0; k < ppl.jobCount; ++k)
        if (ppl.jobDeferred[k] && (k != 0 || d.jobPendingCnt != 0 || d.ispJobQ->Count() != 0)) {
            now = k;
            break;
        }
    if (now < ppl.jobCount && !DeferJobs(c, ppl, now))
        now = ppl.jobCount;  // no room to hold them back: the engine runs them in order
    int rc = 0;
    if (now == 1)
        rc = client->SourceGo(ppl.jobSource[0], ppl.requestIndex,
                              c.dmaMgrSlots[ppl.dmaMgrSlot[0]].manager, ppl.jobIds[0], 0, 0, false);
    else if (now > 1) {
        // The jobs of one frame reach the engine together, as one group.
        uint32_t requests[kMaxJobs] = {};
        uint32_t managers[kMaxJobs] = {};
        for (uint32_t k = 0; k < now; ++k) {
            requests[k] = ppl.requestIndex;
            managers[k] = c.dmaMgrSlots[ppl.dmaMgrSlot[k]].manager;
        }
        rc = client->SourceGoGroup(ppl.jobSource, requests, managers, ppl.jobIds, now, 0);
    }
    return rc == 0 ? static_cast<int>(now) : -1;
}

int CVideoFlowFennel::PrepareIspEngJob(size_t channel) {
    sChannelInfoFennel& c = *fennelChannelInfo[channel];
    sChannelInfoBase& d = c.base;
    int result = 0;
    while (IsReadyToPrepare(&d)) {
        // The engine's queue stays short: a frame is prepared only while few jobs of the channel
        // and few infos of the whole flow are in flight, and while slots for a frame of three
        // jobs are free. The completions that free them prepare again.
        if (d.jobPendingCnt > kMaxPendingToPrepare || InfosInFlight() > kMaxInfosInFlight ||
            d.dmaMgrQ->Count() < kMinFreeSlots)
            return result;
        CMsgQueue::sEntry* entry = d.inFrameQ->PeekByIndex(0);
        auto* record = reinterpret_cast<sInFrameRecord*>(CMsgQueue::Extra(entry));
        auto* ppl = static_cast<sIspPipelineInfoFennel*>(record->pplInfo);
        const bool tile = ppl && WritesTile(*ppl) && RawPipeline(ppl->pplType);
        // The colour block's tile goes into the channel's tile pool, or into the colour output
        // when the pass takes one: the frame waits for a free tile. A channel without the pool
        // could never serve it.
        if (tile && !(ppl->outSel & kSelClr)) {
            CBufferPool* tiles = Pool(PoolIndex(channel, 0, fennel_dma::kTilePool));
            if (!tiles) {
                KFX_LINE_IF(dropLogLevel, kDbgLevelWarning, "WRN: ",
                            "ch=%zu frame=%d corrects its geometry without a tile pool, dropped",
                            channel, static_cast<int>(record->extra.frameNumber));
                DropQueuedFrame(d);
                result = 2;
                continue;
            }
            if (tiles->BufferInPoolGet() == 0)
                return 3;
        }
        // The fusing step needs the first step's pyramid, and room for its own.
        if (ppl && FusingStep(d, *ppl)) {
            const sIspPipelineInfoFennel* first = FirstStepOf(d, *ppl);
            const auto hasFree = [&](size_t slot) {
                CBufferPool* p = Pool(PoolIndex(channel, 0, slot));
                return p && p->BufferInPoolGet() != 0;
            };
            if (!first || !first->pyrExtraBuf || !first->pyrYBuf || !first->pyrUVBuf ||
                !hasFree(kPyrExtraPool) || !hasFree(kPyrYPool) || !hasFree(kPyrUVPool)) {
                KFX_LINE_IF(dropLogLevel, kDbgLevelWarning,
                            "WRN: ", "ch=%zu frame=%d has no first step's pyramid to fuse, dropped",
                            channel, static_cast<int>(record->extra.frameNumber));
                DropQueuedFrame(d);
                result = 2;
                continue;
            }
        }
        // A frame that asks for its reserve waits until the RSM and multi-scale pools can each
        // give a buffer; nothing is taken here. A channel without those pools could never serve
        // it: the frame is dropped rather than left to block the frames behind it.
        if (ReserveCheck(entry)) {
            CBufferPool* ms = Pool(PoolIndex(channel, 0, kMsPool));
            CBufferPool* rsm = Pool(PoolIndex(channel, 0, kRsmPool));
            if (!ms || !rsm) {
                KFX_LINE_IF(dropLogLevel, kDbgLevelWarning, "WRN: ",
                            "ch=%zu frame=%d asks for a reserve without its pools, dropped",
                            channel, static_cast<int>(record->extra.frameNumber));
                DropQueuedFrame(d);
                result = 2;
                continue;
            }
            if (ms->BufferInPoolGet() == 0 || rsm->BufferInPoolGet() == 0)
                return 3;
        }
        // The pyramid after a picture needs that picture's step, of the same frame; so does the
        // second strip, which reads the first strip's tile and writes into its outputs.
        if (ppl && SecondStrip(*ppl) &&
            (!c.prevPassPpl || c.prevPassPpl->seqNum != ppl->seqNum ||
             (ppl->tileGDC[0] && !c.prevPassPpl->clrOutBuffer))) {
            KFX_LINE_IF(dropLogLevel, kDbgLevelWarning,
                        "WRN: ", "ch=%zu frame=%d has no first strip, dropped", channel,
                        static_cast<int>(record->extra.frameNumber));
            DropQueuedFrame(d);
            result = 2;
            continue;
        }
        if (ppl && PyramidAfterPicture(*ppl) &&
            (!c.prevPassPpl || c.prevPassPpl->seqNum != ppl->seqNum)) {
            KFX_LINE_IF(dropLogLevel, kDbgLevelWarning,
                        "WRN: ", "ch=%zu frame=%d has no picture for its pyramid, dropped", channel,
                        static_cast<int>(record->extra.frameNumber));
            DropQueuedFrame(d);
            result = 2;
            continue;
        }
        // That step writes into the picture step's outputs; every other takes its own.
        CBuffer* out = nullptr;
        CBuffer* second = nullptr;
        const int taken = TakeOutputBuffers(c, *ppl, *entry, out, second);
        if (taken == 3)
            return 3;
        if (taken == 2) {
            DropQueuedFrame(d);
            result = 2;
            continue;
        }
        // The job runs the request that the algorithm control programmed for the frame; a frame
        // that came without one cannot be run.
        if (ppl->frameTag < 0) {
            KFX_WARN("FLOW ERR: ch=%zu no request for frame=%d, dropped", channel,
                     static_cast<int>(record->extra.frameNumber));
            if (out)
                out->Release();
            if (second)
                second->Release();
            DropQueuedFrame(d);
            result = 2;
            continue;
        }
        const auto request = static_cast<uint32_t>(ppl->frameTag);
        d.inFrameQ->Get(nullptr);
        ppl->frameEntry = entry;
        ppl->mainOutBuffer = out;
        ppl->secondOutBuffer = second;
        ppl->requestIndex = request;
        ppl->jobCount = 0;
        ppl->jobIds[0] = ppl->jobId;
        ppl->jobSource[0] = static_cast<uint32_t>(ppl->dataSource);
        ppl->dmaMgrSlot[0] = SlotOf(d.dmaMgrQ->Get());
        c.msReadBackPending = 0;
        d.engineClient->DataDestinationConfig(ppl->jobSource[0], 0, request);
        if (NoEngineWork(*ppl)) {
            // Nothing for the engine: the frame completes at once, through the job-done input.
            ppl->jobCount = 1;
            d.pplInfoQ->Put(ppl);
            ++d.jobPendingCnt;
            SendIspEngJobDoneAck(ppl->jobIds[0]);
            continue;
        }
        const bool prepared = PrepareDmaByType(c, *ppl);
        ++ppl->jobCount;
        // A frame that asks to be deferred waits until the engine has nothing of the channel's
        // left; every frame waits while the channel's jobs fill the engine.
        const bool defer = (record->extra.flags & kFrameFlagDefer) &&
                           (d.jobPendingCnt != 0 || d.ispJobQ->Count() != 0);
        const bool held =
            prepared && (defer || d.jobPendingCnt >= kMaxPendingJobs) && DeferJobs(c, *ppl);
        const int submitted = prepared && !held ? Submit(c, *ppl) : 0;
        if (!prepared || submitted < 0) {
            if (ppl->isFinal) {
                CountDrop(d);
                if (d.framesInFlight)
                    --d.framesInFlight;
            }
            OutputAlgData(*ppl, d, true);
            const uint32_t seqNum = ppl->seqNum;
            const bool partnered = LastStepOfPair(d, *ppl);
            FreePplResource(ppl, d);
            if (partnered)
                FreeKeptInfosOf(d, seqNum);
            result = 2;
            continue;
        }
        if (!held)
            d.jobPendingCnt += static_cast<uint32_t>(submitted);
        d.pplInfoQ->Put(ppl);
        // The first step of a fusion stays for the second.
        if (ppl->msMode == kMsFusion && !LastStep(d, *ppl))
            d.pplInfoQ2->Put(ppl);
    }
    return result;
}

void CVideoFlowFennel::ProcessIspEngJobDone(uint32_t jobId, bool failed) {
    const size_t channel = JobChannel(jobId);
    if (channel >= m_channels)
        return;
    sChannelInfoBase& d = fennelChannelInfo[channel]->base;
    sIspPipelineInfoFennel* done = nullptr;
    for (size_t i = 0; i < d.pplInfoQ->Count(); ++i) {
        auto* ppl = static_cast<sIspPipelineInfoFennel*>(d.pplInfoQ->PeekByIndex(i));
        if (!ppl->jobsComplete && ppl->jobCount != 0 && ppl->jobIds[0] <= jobId &&
            jobId <= ppl->jobIds[ppl->jobCount - 1]) {
            done = ppl;
            break;
        }
    }
    if (!done) {
        KFX_WARN("FLOW ERR: ch=%zu completion of job 0x%x that is not in flight", channel, jobId);
        return;
    }
    // A frame of several jobs is done with its last.
    ++done->jobDoneCnt;
    done->jobsComplete = done->jobDoneCnt >= done->jobCount;
    done->jobFailed |= failed;
    if (d.jobPendingCnt)
        --d.jobPendingCnt;
    ++d.jobDoneCnt;
    // Results leave in the order the frames came.
    bool headDone = false;
    while (auto* head = static_cast<sIspPipelineInfoFennel*>(d.pplInfoQ->PeekByIndex(0))) {
        if (!head->jobsComplete)
            break;
        d.pplInfoQ->Get();
        headDone = true;
        const sMetaData* meta = MetaOf(*head);
        const uint32_t seqNum = head->seqNum;
        if (head->jobFailed) {
            // The engine gave up on a job: the output holds no picture and is not sent.
            KFX_WARN("FLOW ERR: ch=%zu job 0x%x failed, dropped frame", channel, head->jobId);
            if (head->isFinal) {
                CountDrop(d);
                if (d.framesInFlight)
                    --d.framesInFlight;
            }
            OutputAlgData(*head, d, true);
            const bool partnered = LastStepOfPair(d, *head);
            FreePplResource(head, d);
            if (partnered)
                FreeKeptInfosOf(d, seqNum);
            continue;
        }
        // Only a frame's last pass and step goes out; the first step of a fusion sends its
        // pyramid to face detection and stays for the second, and a picture step stays for the
        // pyramid that leaves with it.
        const bool fusionFirst = head->msMode == kMsFusion && !head->isFinal && !LastStep(d, *head);
        // The first pass's outputs wait for the last pass of their frame.
        const bool earlierPass =
            head->mpMode == kMpEarlierPassOutputs && !head->isFinal && LastStep(d, *head);
        const bool keep =
            (fusionFirst || PictureStep(*head) || earlierPass) && !head->partnerDropped;
        if (head->isFinal && PyramidAfterPicture(*head)) {
            OutputPicture(*head, d);
        } else if (head->isFinal) {
            OutputFrame(*head, d);
        } else if (fusionFirst && keep && head->pyrYBuf && meta &&
                   meta->processing.decimRunFrame[kRunFaces] &&
                   Output(OutputIndex(channel, 0, kOutFdPyramid))) {
            OutputFDPyr(*head, *fennelChannelInfo[channel], meta);
        }
        OutputAlgData(*head, d, false);
        const bool partnered = head->isFinal && LastStepOfPair(d, *head);
        // A first pass that holds its Bayer output leaves it for the frame's last pass.
        const bool holds = !head->isFinal && head->passId == 0 && HoldsBetweenPasses(*head);
        if (holds) {
            sChannelInfoFennel& c = *fennelChannelInfo[channel];
            if (c.heldBuffer)
                c.heldBuffer->Release();
            c.heldBuffer = head->bayerOutBuffer;
            head->bayerOutBuffer = nullptr;
            FreePplResource(head, d);
        } else if (keep && (PictureStep(*head) || earlierPass)) {
            d.pplInfoQ2->Put(head);
        } else if (!keep) {
            FreePplResource(head, d);
        }
        if (partnered)
            FreeKeptInfosOf(d, seqNum);
    }
    lastServedChannel = channel;
    // The next frame held back goes once a frame is done, or once nothing is left in the engine.
    if (d.state == kRunning && d.ispJobQ->Count() != 0 && (headDone || d.jobPendingCnt == 0))
        SubmitDeferredJobs(*fennelChannelInfo[channel]);
    if (d.state == kStopping && d.jobPendingCnt == 0)
        PostEvent(channel, kEvLastJobDone);
    // The flow's limits hold for all channels: every channel with frames waiting prepares again,
    // the one served last after the others.
    for (size_t c = 0; c < m_channels; ++c)
        if (fennelChannelInfo[c]->base.inFrameQ->Count() != 0) {
            kfx::os::SemaphoreSignal(prepareSignal);
            break;
        }
}

size_t CVideoFlowFennel::InfosInFlight() const {
    size_t n = 0;
    for (size_t c = 0; c < m_channels; ++c)
        n += fennelChannelInfo[c]->base.pplInfoQ->Count() +
             fennelChannelInfo[c]->base.pplInfoQ2->Count();
    return n;
}

void CVideoFlowFennel::OutputPicture(sIspPipelineInfoFennel& pyramidStep, sChannelInfoBase& d) {
    // The frame leaves as its picture step made it, with the pyramid handed to that step.
    for (size_t i = 0; i < d.pplInfoQ2->Count(); ++i) {
        auto* kept = static_cast<sIspPipelineInfoFennel*>(d.pplInfoQ2->PeekByIndex(i));
        if (kept->seqNum == pyramidStep.seqNum && PictureStep(*kept)) {
            OutputFrame(*kept, d);
            return;
        }
    }
    KFX_LINE_IF(dropLogLevel, kDbgLevelWarning,
                "WRN: ", "ch=%u frame=%u lost its picture step, dropped", d.channel,
                pyramidStep.frameNumber);
    CountDrop(d);
    if (d.framesInFlight)
        --d.framesInFlight;
}

void CVideoFlowFennel::OutputFrame(sIspPipelineInfoFennel& ppl, sChannelInfoBase& d) {
    auto* record = reinterpret_cast<sInFrameRecord*>(CMsgQueue::Extra(ppl.frameEntry));
    CBuffer** frame = CMsgQueue::Buffers(ppl.frameEntry);
    const size_t frameBuffers = ppl.frameEntry->count;
    // The frame number and the main stream's size.
    struct sOutFrameInfo {
        uint32_t frameNumber;
        uint16_t width, height;
    } info{record->extra.frameNumber, ppl.outStrm.width, ppl.outStrm.height};
    kfxMsg msg{};
    msg.header = KfxHeaderWord(kKfxMsgBuffers, 0,
                               static_cast<uint32_t>(kKfxMsgBufferListSize + sizeof info));
    // Slots: main output, frame buffer 2, second output, colour output, input image, the Bayer
    // pool's output, raw-scaler output, held buffer.
    msg.body.list.count = kFrameOutSlots;
    msg.body.list.buffers[0] = ppl.mainOutBuffer;
    // The later pass of a frame sends the first pass's picture; a first pass that left the main
    // stream out (its selection wrote only the Bayer stream) leaves the later pass's own.
    if (LaterPass(ppl))
        if (const sIspPipelineInfoFennel* earlier = EarlierPassOf(d, ppl);
            earlier && earlier->mainOutBuffer)
            msg.body.list.buffers[0] = earlier->mainOutBuffer;
    msg.body.list.buffers[1] = frameBuffers > 2 ? frame[2] : nullptr;
    msg.body.list.buffers[2] = ppl.secondOutBuffer;
    // The colour block's output when its stream goes to the sink, and a raw scaler's output.
    if (fennelChannelInfo[d.channel]->outStrmConfig[2][0].ToSink())
        msg.body.list.buffers[3] = ppl.clrOutBuffer;
    // The input image goes on with its picture unless the frame withholds it.
    const bool withheld = (record->extra.flags & kFrameFlagRetain) != 0;
    msg.body.list.buffers[4] = frameBuffers > 0 && !withheld ? frame[0] : nullptr;
    msg.body.list.buffers[5] = ppl.side.bayerBuffer;
    msg.body.list.buffers[6] = ppl.rsclOutBuffer ? ppl.rsclOutBuffer : ppl.rscl2OutBuffer;
    // The Bayer output a first pass held goes out with the last, in the last slot unless the
    // algorithm data keeps it out; the info gives it back with its own.
    sChannelInfoFennel& held = *fennelChannelInfo[d.channel];
    if (HoldsBetweenPasses(ppl) && held.heldBuffer) {
        if (ppl.bayerOutBuffer)
            ppl.bayerOutBuffer->Release();
        ppl.bayerOutBuffer = held.heldBuffer;
        held.heldBuffer = nullptr;
        if (!ppl.algData.keepHeldOut)
            msg.body.list.buffers[7] = ppl.bayerOutBuffer;
    }
    std::memcpy(msg.body.list.extra, &info, sizeof info);
    // The frame's metadata, when its buffer holds a whole record.
    const sMetaData* meta = frameBuffers > 1 && frame[1] && frame[1]->PlaneCount() &&
                                    frame[1]->PlaneSize(0) >= sizeof(sMetaData)
                                ? static_cast<const sMetaData*>(frame[1]->PlaneAddress(0))
                                : nullptr;
    sChannelInfoFennel& c = *fennelChannelInfo[d.channel];
    // A fused frame's input is the first step's; a frame whose record asks for it sends its
    // alternative image instead.
    if (ppl.msMode == kMsFusion && !withheld)
        if (const sIspPipelineInfoFennel* first = FirstStepOf(d, ppl))
            if (first->frameEntry && first->frameEntry->count > 0)
                msg.body.list.buffers[4] = CMsgQueue::Buffers(first->frameEntry)[0];
    if (meta && meta->altImageMode == 1 && !withheld)
        msg.body.list.buffers[4] = frameBuffers > kFrameAltImage ? frame[kFrameAltImage] : nullptr;
    DrawOverlay(ppl, c);
    LogOutputTiming(ppl, c, meta);
    if (Deliver(OutputIndex(d.channel, 0, kOutMain), &msg, 0) != 0) {
        CountDrop(d);
    }
    OutputPyramids(ppl, c, meta);
    OutputFrameHistory(ppl, d, meta);
    if (d.framesInFlight)
        --d.framesInFlight;
    lastServedChannel = d.channel;
}

bool CVideoFlowFennel::HistoryOutputWanted(const sMetaData& m, bool historyOutput,
                                           bool syncOutput) {
    if (m.historyMode != 1 || syncOutput)
        return false;
    return m.historyRequest != 0 ||
           ((m.processing.captureId != -1 || historyOutput) && m.historyEnable != 0);
}

void CVideoFlowFennel::OutputFrameHistory(const sIspPipelineInfoFennel& ppl,
                                          const sChannelInfoBase& d, const sMetaData* meta) {
    const size_t output = OutputIndex(d.channel, 0, kOutFrameHistory);
    if (!meta || !Output(output) ||
        !HistoryOutputWanted(*meta, d.historyOutput != 0, SyncOutEnabled() && ppl.syncGrouped))
        return;
    CBuffer** frame = CMsgQueue::Buffers(ppl.frameEntry);
    const size_t frameBuffers = ppl.frameEntry->count;
    const auto frameBuffer = [&](size_t i) { return i < frameBuffers ? frame[i] : nullptr; };
    // The later pass of a frame hands on the first pass's pictures.
    const sIspPipelineInfoFennel* earlier = LaterPass(ppl) ? EarlierPassOf(d, ppl) : nullptr;
    CBuffer* main = earlier && earlier->mainOutBuffer ? earlier->mainOutBuffer : ppl.mainOutBuffer;
    CBuffer* rscl2 = earlier ? earlier->rscl2OutBuffer : ppl.rscl2OutBuffer;
    const struct {
        uint32_t frameNumber;
        uint16_t width, height;
    } info{ppl.frameNumber, ppl.outStrm.width, ppl.outStrm.height};
    kfxMsg msg{};
    msg.header = KfxHeaderWord(kKfxMsgBuffers, 0,
                               static_cast<uint32_t>(kKfxMsgBufferListSize + sizeof info));
    // The raw scaler's picture, or else the input; the frame's metadata and companions; the main
    // picture, or else the colour block's.
    msg.body.list.count = 5;
    msg.body.list.buffers[0] = rscl2 ? rscl2 : frameBuffer(0);
    msg.body.list.buffers[1] = frameBuffer(1);
    msg.body.list.buffers[2] = frameBuffer(2);
    msg.body.list.buffers[3] = frameBuffer(3);
    msg.body.list.buffers[4] = main ? main : ppl.clrOutBuffer;
    std::memcpy(msg.body.list.extra, &info, sizeof info);
    Deliver(output, &msg, 0);  // a full pipe loses it unreported
}

void CVideoFlowFennel::LogOutputTiming(const sIspPipelineInfoFennel& ppl, sChannelInfoFennel& c,
                                       const sMetaData* meta) {
    const uint64_t now = IspTimeCodeGet();
    const uint64_t last = c.lastOutputTime;
    c.lastOutputTime = now;
    if (!meta)
        return;
    const auto since = [now](uint64_t then) {
        return static_cast<uint32_t>(now > then ? now - then : 0);
    };
    const uint32_t fromStart = since(meta->timestamp);
    const uint32_t fromIntake = since(meta->processing.intakeTime);
    const int startUs = static_cast<int>(ClockToMicroSecondConvert(fromStart));
    const int intakeUs = static_cast<int>(ClockToMicroSecondConvert(fromIntake));
    uint32_t counter = meta->frameNumber & 0xFFFFFF;
    if (counter == 0)
        counter = ppl.frameNumber + 1;
    const long channel = static_cast<long>(c.base.channel);
    if (flowIndex != 0)
        CLogger::Error("", __FILE_NAME__, __LINE__,
                       "VideoFlow OutputFrame:[%d] ch=%ld,frame=%d,%d,latency=%d,%d us(%d,%d),"
                       "bufOut=%p\n",
                       static_cast<int>(flowIndex), channel, static_cast<int>(counter),
                       static_cast<int>(ppl.seqNum), startUs, intakeUs, static_cast<int>(fromStart),
                       static_cast<int>(fromIntake), static_cast<void*>(ppl.mainOutBuffer));
    const uint32_t rate = meta->frameRateQ8 >> 8;
    if (rate && counter % rate == 0 && DbgLevelGet() > 20)
        CLogger::Error("", __FILE_NAME__, __LINE__,
                       "FLOW: [%d] ch=%ld, frame=%d,%d,latency=%d,%d (us), cadence=%d (us)\n",
                       static_cast<int>(flowIndex), channel, static_cast<int>(counter),
                       static_cast<int>(ppl.seqNum), startUs, intakeUs,
                       static_cast<int>(ClockToMicroSecondConvert(since(last))));
}

void CVideoFlowFennel::DrawOverlay(const sIspPipelineInfoFennel& ppl, const sChannelInfoFennel& c) {
    // A paired pipeline's pictures are another camera's to mark. The picture marked is the first
    // of the second stream, the main one and the colour block's that is written plain: drawing
    // into a compressed picture would break its blocks. The colour block's picture is marked from
    // its corner.
    if (!m_overlay || ppl.pplType == kRaw2YuvPaired)
        return;
    const sFlowBaseOutStrmConfig& clr = c.outStrmConfig[kClrSelector][0];
    const struct {
        CBuffer* buffer;
        const sFlowBaseOutStrmConfig& stream;
        bool corner;
    } candidates[] = {{ppl.secondOutBuffer, c.outStrmConfig[0][1], false},
                      {ppl.mainOutBuffer, ppl.outStrm, false},
                      {ppl.clrOutBuffer, clr, true}};
    for (const auto& candidate : candidates) {
        CBuffer* buffer = candidate.buffer;
        const sFlowBaseOutStrmConfig& s = candidate.stream;
        if (!buffer || s.Compressed())
            continue;
        const size_t x = candidate.corner ? 0 : s.x, y = candidate.corner ? 0 : s.y;
        for (uint32_t kind = 0; kind < IFrameOverlay::kKinds; ++kind) {
            if (kind == 1)
                m_overlay->Dump(buffer, c.base.channel, ppl.seqNum);
            m_overlay->DrawLatestRect(kind, buffer, s.width, s.height, c.base.channel, ppl.pplType,
                                      x, y);
        }
        m_overlay->DisplayAll(c.base.channel, buffer, s.width, s.height, ppl.pplType, x, y);
        return;
    }
}

void CVideoFlowFennel::OutputPyramids(const sIspPipelineInfoFennel& ppl, sChannelInfoFennel& c,
                                      const sMetaData* meta) {
    if (!meta)
        return;
    const size_t channel = c.base.channel;
    const uint8_t* run = meta->processing.decimRunFrame;
    CBuffer** frame = CMsgQueue::Buffers(ppl.frameEntry);
    const size_t frameBuffers = ppl.frameEntry->count;
    CBuffer* metaBuffer = frameBuffers > kFrameMeta ? frame[kFrameMeta] : nullptr;
    CBuffer* companion = frameBuffers > kFrameCompanion ? frame[kFrameCompanion] : nullptr;
    const uint32_t inputSize = uint32_t{ppl.pyramid.inWidth} | uint32_t{ppl.pyramid.inHeight} << 16;
    const auto post = [&](size_t output, std::initializer_list<CBuffer*> buffers, const void* info,
                          size_t infoBytes) {
        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0,
                                   static_cast<uint32_t>(kKfxMsgBufferListSize + infoBytes));
        msg.body.list.count = static_cast<uint32_t>(buffers.size());
        size_t i = 0;
        for (CBuffer* b : buffers)
            msg.body.list.buffers[i++] = b;
        std::memcpy(msg.body.list.extra, info, infoBytes);
        return Deliver(OutputIndex(channel, 0, output), &msg, 0) == 0;
    };
    if (ppl.pyrYBuf && run[kRunFaces] && ppl.msMode != kMsFusion &&
        Output(OutputIndex(channel, 0, kOutFdPyramid)))
        OutputFDPyr(ppl, c, meta);
    if (run[kRunVio]) {
        // At a factor below two the VIO takes the full-size output in place of a pyramid level.
        CBuffer* source = ppl.pyrYBuf;
        if (ppl.vioScale / 1024 == 1)
            source = c.besOutStrmCount == 0   ? nullptr
                     : c.besOutStrmCount == 1 ? ppl.mainOutBuffer
                                              : ppl.secondOutBuffer;
        const struct {
            uint32_t frameNumber;
            uint16_t width, height;
            uint8_t shift;
        } info{ppl.frameNumber, ppl.vioWidth, ppl.vioHeight, ppl.vioShift};
        if (source && Output(OutputIndex(channel, 0, kOutVioPyramid)) &&
            !post(kOutVioPyramid, {source, companion}, &info, sizeof info))
            KFX_LINE_IF(DbgLevelGet(), kDbgLevelWarning, "",
                        "VIO can not keep up, drop pyramid output ch=%ld,frame=%d",
                        static_cast<long>(channel), static_cast<int>(ppl.frameNumber));
    }
    if (run[kRunBlur] && ppl.pyrYBuf && Output(OutputIndex(channel, 0, kOutBlurPyramid))) {
        const uint32_t info[2] = {ppl.frameNumber, inputSize};
        post(kOutBlurPyramid, {ppl.pyrYBuf, metaBuffer}, info, sizeof info);
    }
}

void CVideoFlowFennel::OutputFDPyr(const sIspPipelineInfoFennel& ppl, sChannelInfoFennel& c,
                                   const sMetaData*) {
    const size_t channel = c.base.channel;
    CBuffer** frame = CMsgQueue::Buffers(ppl.frameEntry);
    CBuffer* metaBuffer = ppl.frameEntry->count > kFrameMeta ? frame[kFrameMeta] : nullptr;
    sFDPyramidMsgExtraInfo info{};
    info.inWidth = ppl.pyramid.inWidth;
    info.inHeight = ppl.pyramid.inHeight;
    kfxMsg msg{};
    msg.header = KfxHeaderWord(kKfxMsgBuffers, 0,
                               static_cast<uint32_t>(kKfxMsgBufferListSize + sizeof info));
    msg.body.list.count = 4;
    msg.body.list.buffers[0] = metaBuffer;
    msg.body.list.buffers[2] = ppl.pyrYBuf;
    msg.body.list.buffers[3] = ppl.pyrUVBuf;
    std::memcpy(msg.body.list.extra, &info, sizeof info);
    if (Deliver(OutputIndex(channel, 0, kOutFdPyramid), &msg, 0) != 0)
        ++c.fdDropsInWindow;
    // Lost pyramids are told once every 256 frames.
    if (c.fdDropsInWindow != 0 && (ppl.frameNumber & 0xFF) == 0) {
        KFX_LINE_IF(DbgLevelGet(), kDbgLevelWarning, "WRN: ",
                    "ch=%ld: QNFD can not keep up! QNFD input drop count=%d over last 256 frames",
                    static_cast<long>(channel), static_cast<int>(c.fdDropsInWindow));
        c.fdDropsInWindow = 0;
    }
}

void CVideoFlowFennel::ReleaseInfoBuffers(sIspPipelineInfoFennel& ppl) {
    for (size_t k = 0; k < sFlowBaseAlgDataInfo::kBuffers; ++k)
        if (CBuffer*& b = *ppl.algData.Buffer(k)) {
            b->Release();
            b = nullptr;
        }
    for (fennel_dma::sFlowBaseStatsBufferInfo& record : ppl.algo.statsBuf) {
        if (auto* held = static_cast<CBuffer*>(const_cast<void*>(record.pixBuffer)))
            held->Release();
        record.pixBuffer = nullptr;
    }
    fennel_dma::ReleaseAlgoOutputs(ppl.algo);
    fennel_dma::ReleaseSideOutputs(ppl.side);
    for (CBuffer** b : {&ppl.ctf.ctfRefBuffer, &ppl.ctf.ctfOutBuffer}) {
        if (*b)
            (*b)->Release();
        *b = nullptr;
    }
    for (CBuffer** b : {&ppl.mainOutBuffer, &ppl.secondOutBuffer, &ppl.clrOutBuffer,
                        &ppl.bayerOutBuffer, &ppl.rsclOutBuffer, &ppl.rscl2OutBuffer, &ppl.pyrYBuf,
                        &ppl.pyrUVBuf, &ppl.pyrExtraBuf, &ppl.msBuffer, &ppl.rsmBuffer}) {
        if (*b)
            (*b)->Release();
        *b = nullptr;
    }
}

void CVideoFlowFennel::ReturnPplInfo(void* pplInfo) {
    auto* ppl = static_cast<sIspPipelineInfoFennel*>(pplInfo);
    const size_t channel = JobChannel(ppl->jobId);
    if (channel < m_channels)
        OutputAlgData(*ppl, fennelChannelInfo[channel]->base, true);
    ReleaseInfoBuffers(*ppl);
    pplInfoPool->Return(ppl);
}

void CVideoFlowFennel::OutputAlgData(sIspPipelineInfoFennel& ppl, const sChannelInfoBase& d,
                                     bool dropped) {
    // The frame's synchronised output may leave once its outputs are done.
    if (ppl.syncBuffer) {
        SettleSyncBuffer(ppl.syncBuffer, dropped);
        ppl.syncBuffer = nullptr;
    }
    // The algorithm control's request comes back with this message only: without the message
    // the request would stay claimed.
    CBufferPool* pool = Pool(PoolIndex(d.channel, 0, kAlgDataPool));
    CBuffer* slots = pool ? pool->Get(0) : nullptr;
    if (!slots || slots->PlaneCount() == 0 || slots->PlaneSize(0) < kAlgDataSlots * sizeof(void*)) {
        KFX_ERROR("FLOW ERR: ch=%u no algorithm-data buffer for frame=%u", d.channel,
                  ppl.frameNumber);
        if (slots)
            slots->Release();
        return;
    }
    // The vision image is read by the processor: what the engine wrote must not hide behind the
    // cache.
    if (!dropped && ppl.algo.visionBuffer)
        ppl.algo.visionBuffer->Invalidate();
    // The buffers the frame's algorithms read, each held for the receiver; a drop notice carries
    // none. Slots that no step fills stay empty: their places are part of the message.
    auto* slot = static_cast<CBuffer**>(slots->PlaneAddress(0));
    std::memset(slot, 0, kAlgDataSlots * sizeof(void*));
    if (!dropped) {
        const fennel_dma::sAlgoOutputs& a = ppl.algo;
        const std::pair<size_t, CBuffer*> filled[] = {
            {kAlgSlotClrStats, ppl.side.clrStatsBuffer},
            {kAlgSlotRsclSide0, ppl.side.rsclSideBuffer0},
            {kAlgSlotRsclSide1, ppl.side.rsclSideBuffer1},
            {kAlgSlotStats0, a.statsBuffer[0]},
            {kAlgSlotStats1, a.statsBuffer[1]},
            {kAlgSlotVisionAlt, a.visionAltBuffer},
            {kAlgSlotVisionAux, a.visionAuxBuffer},
            {kAlgSlotVisionKey, a.visionKeyBuffer},
            {kAlgSlotHueMap, a.hueMapBuffer},
        };
        for (const auto& [at, buffer] : filled)
            if (buffer) {
                buffer->Retain();
                slot[at] = buffer;
            }
    }
    struct sAlgDataInfo {
        uint32_t channel;
        uint32_t frameNumber;
        uint32_t frameTag;
        uint32_t dropped;
        uint32_t mpMode;
        uint32_t msMode;
        uint8_t passId;
        uint8_t stepId;
        uint32_t clrStatsOffsetA;
        uint32_t clrStatsOffsetB;
    } info{d.channel,
           ppl.frameNumber,
           static_cast<uint32_t>(static_cast<uint16_t>(ppl.frameTag)),
           dropped,
           ppl.mpMode,
           ppl.msMode,
           ppl.passId,
           ppl.stepId,
           dropped ? 0 : ppl.algData.clrStatsOffsetA,
           dropped ? 0 : ppl.algData.clrStatsOffsetB};
    static_assert(sizeof(sAlgDataInfo) == 36);
    kfxMsg msg{};
    msg.header = KfxHeaderWord(kKfxMsgBuffers, 0,
                               static_cast<uint32_t>(kKfxMsgBufferListSize + sizeof info));
    msg.body.list.count = 1;
    msg.body.list.buffers[0] = slots;
    std::memcpy(msg.body.list.extra, &info, sizeof info);
    if (Deliver(OutputIndex(d.channel, 0, kOutAlgData), &msg, 0) != 0) {
        KFX_ERROR("FLOW ERR: ch=%u algorithm data of frame=%u not delivered", d.channel,
                  ppl.frameNumber);
        // Nobody took the slots' buffers: they go back here.
        for (size_t k = 0; k < kAlgDataSlots; ++k)
            if (slot[k]) {
                slot[k]->Release();
                slot[k] = nullptr;
            }
    }
    slots->Release();
}

void CVideoFlowFennel::FreePplResource(sIspPipelineInfoFennel* ppl, sChannelInfoBase& d) {
    // The request stays the algorithm control's: only the jobs' destinations are reset, and
    // each job's slot goes back with its DMAs of the job's source off.
    sChannelInfoFennel& c = *fennelChannelInfo[d.channel];
    for (size_t k = 0; k < kMaxJobs; ++k) {
        const uint32_t slot = ppl->dmaMgrSlot[k];
        if (slot == kNoSlot)
            continue;
        if (ppl->requestIndex != kIspNoRequest && d.engineClient)
            d.engineClient->DataDestinationConfig(ppl->jobSource[k], 0, ppl->requestIndex);
        d.dmaMgrQ->Put(SlotEntry(slot));
        ppl->dmaMgrSlot[k] = kNoSlot;
    }
    if (c.prevPassPpl == ppl)
        c.prevPassPpl = nullptr;
    if (ppl->syncBuffer) {
        SettleSyncBuffer(ppl->syncBuffer, true);
        ppl->syncBuffer = nullptr;
    }
    ForgetKept(d, ppl);
    ReleaseInfoBuffers(*ppl);
    if (ppl->frameEntry) {
        DropFrame(nullptr, CMsgQueue::Buffers(ppl->frameEntry), ppl->frameEntry->count);
        d.inFrameQ->Recycle(ppl->frameEntry);
    }
    pplInfoPool->Return(ppl);
}

void CVideoFlowFennel::DropQueuedFrame(sChannelInfoBase& d) {
    CMsgQueue::sEntry* entry = d.inFrameQ->Get(nullptr);
    if (!entry)
        return;
    auto* record = reinterpret_cast<sInFrameRecord*>(CMsgQueue::Extra(entry));
    auto* ppl = static_cast<sIspPipelineInfoFennel*>(record->pplInfo);
    const bool final = !ppl || ppl->isFinal;
    if (final) {
        CountDrop(d);
        if (d.framesInFlight)
            --d.framesInFlight;
    }
    DropFrame(&record->extra, CMsgQueue::Buffers(entry), entry->count);
    // The next frame's temporal filter has no reference in the buffer this one would have
    // written.
    fennelChannelInfo[d.channel]->ctfNewSettings = true;
    // The first step of a fusion, or the picture step, whose partner is dropped has nothing left
    // to serve.
    if (ppl && LastStepOfPair(d, *ppl))
        FreeKeptInfosOf(d, ppl->seqNum);
    if (ppl) {
        OutputAlgData(*ppl, d, true);
        ppl->frameEntry = nullptr;
        ppl->requestIndex = kIspNoRequest;
        FreePplResource(ppl, d);
    }
    d.inFrameQ->Recycle(entry);
}

void CVideoFlowFennel::DropFrame(sFrameExtraInfo*, CBuffer** buffers, size_t count) {
    for (size_t i = 0; i < count && i < CMsgQueue::kMaxBuffers; ++i) {
        if (buffers[i])
            buffers[i]->Release();
        buffers[i] = nullptr;
    }
}

void CVideoFlowFennel::CmdStopFlow(size_t channel) {
    sChannelInfoBase& d = fennelChannelInfo[channel]->base;
    if (d.jobPendingCnt != 0) {
        PostEvent(channel, kEvStopWithJobsPending);
        int waited = 0;
        for (;;) {
            DrainJobDone(channel);
            if (d.jobPendingCnt == 0 || waited >= kStopWaitMs)
                break;
            kfx::os::TaskDelay(kStopPollMs);
            waited += kStopPollMs;
        }
        if (d.jobPendingCnt != 0) {
            KFX_LINE_IF(dbgLevelB, kDbgLevelError,
                        "FLOW ERR: ", "No response from ispEngine for ch=%ld!!!\n",
                        static_cast<long>(channel));
            PostEvent(channel, kEvEngineTimeout);
            DumpHWRegisters(channel, 0, kTimeoutDumpWords, 0, true);
        }
    }
    while (void* job = d.ispJobQ->Get())
        jobRecPool->Return(job);
    while (auto* ppl = static_cast<sIspPipelineInfoFennel*>(d.pplInfoQ->Get()))
        FreePplResource(ppl, d);
    while (d.inFrameQ->Count())
        DropQueuedFrame(d);
    while (auto* ppl = static_cast<sIspPipelineInfoFennel*>(d.pplInfoQ2->Get()))
        FreePplResource(ppl, d);
    ReleaseStatsBuffers(*fennelChannelInfo[channel]);
    CmdStopCTF(*fennelChannelInfo[channel], true);
    if (CBuffer*& held = fennelChannelInfo[channel]->heldBuffer) {
        held->Release();
        held = nullptr;
    }
    d.jobPendingCnt = 0;
    d.framesInFlight = 0;
    // The VIO scaling and the pyramid are the stream's: a start after this one sets them again.
    sChannelInfoFennel& c = *fennelChannelInfo[channel];
    c.vioShift = 0;
    c.vioScale = 0;
    c.pyramid = {};
}

void CVideoFlowFennel::DumpHWRegisters(size_t channel, uint32_t offset, uint32_t count,
                                       uint32_t tag, bool direct, InfoOutputter out) {
    if (!out)
        out = infoOutputterDefault ? infoOutputterDefault : &InfoOutputterNull;
    if (channel >= m_channels || !channelInfo[channel])
        return;
    const sChannelInfoBase& d = *channelInfo[channel];
    kfx::os::TaskDelay(1);
    // The range, within the register space whatever the caller asked.
    constexpr uint32_t kSpaceWords = kIspRegisterSpaceBytes / 4;
    const uint32_t first = std::min(offset / 4, kSpaceWords);
    const uint32_t end = count == 0 ? std::max(first, std::min(kDumpEndWord, kSpaceWords))
                                    : first + std::min(count, kSpaceWords - first);
    uint32_t printed = 0;
    const auto pace = [&] {
        if (++printed % 8 == 0)
            kfx::os::TaskDelay(2);
    };
    if (direct) {
        const RegisterBlock registers(kIspBank0Address);
        out("Dump direct from HW\n");
        out("RegDump: START\n");
        for (uint32_t w = 0; w < 256; ++w, pace())
            out(":: %#x, %#x\n", w * 4, registers.Read(Register32{w * 4u}));
        for (uint32_t w = first; w < end; ++w, pace())
            out(":: %#x, %#x\n", w * 4, registers.Read(Register32{w * 4u}));
        out("RegDump: END\n");
        return;
    }
    if (tag == kDumpLatestTag && d.jobPendingCnt == 0 && d.frameTag[0] == kNoFrameTag)
        return;  // no request to show
    int32_t request = static_cast<int32_t>(tag);
    if (tag == kDumpLatestTag) {
        const auto* oldest = static_cast<const sIspPipelineInfoFennel*>(d.pplInfoQ->PeekByIndex(0));
        request = oldest ? oldest->frameTag : d.lastFrameTag;
    }
    if (request < 0 || static_cast<uint32_t>(request) >= CIspEngineClientFennel::nbrOfReq ||
        !CIspEngineClientFennel::ppReqList || !CIspEngineClientFennel::ppReqList[request]) {
        KFX_WARN("ch=%zu: no register image for request %d\n", channel, request);
        return;
    }
    CIspHWRegConfigFennel* image = CIspEngineClientFennel::ppReqList[request];
    // The image's words as stored: reading a table's port through the image would move it.
    const uint32_t* words = image->Words();
    out("RegDump: START\n");
    for (uint32_t w = first; w < end; ++w, pace()) {
        uint32_t value = 0;
        if (words)
            value = words[w];
        else
            image->ReadRegValue(w * 4, value);
        out(":: %#x, %#x\n", w * 4, value);
    }
    out("RegDump: END\n");
}
