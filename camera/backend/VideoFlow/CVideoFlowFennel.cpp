#include "camera/backend/VideoFlow/CVideoFlowFennel.h"

#include <algorithm>
#include <cstring>

#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "camera/IspEngine/IspEngineTypes.h"
#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "camera/abi/isp_register_map.h"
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
        UnInitChannelInfoBase(&d);
        delete fennelChannelInfo[c];
    }
    delete pplInfoPool;
    delete[] fennelChannelInfo;
}

CISPLogicalDMAManagerFennel* CVideoFlowFennel::Manager(const sChannelInfoFennel& c,
                                                       uint32_t slot) const {
    return c.base.engineClient && slot < c.slotCount
               ? c.base.engineClient->Manager(c.slots[slot].manager)
               : nullptr;
}

int CVideoFlowFennel::CmdSetupFlow(size_t channel, const sFlowBaseSetupInfo& info) {
    sChannelInfoFennel& c = *fennelChannelInfo[channel];
    sChannelInfoBase& d = c.base;
    if (!info.engineClient) {
        KFX_ERROR("FLOW ERR: ch=%zu has no engine client", channel);
        return -1;
    }
    if (info.pplType != kRaw2Yuv && info.pplType != kRaw2YuvPaired) {
        KFX_ERROR("FLOW ERR: ch=%zu pipeline type %u is not supported", channel, info.pplType);
        return -1;
    }
    // The main YUV output is all this pipeline sends, read through the raw scaler: a job that
    // does not read the frame or write the output would send an unwritten picture.
    if (!WritesMainOutput(info.dstEn)) {
        KFX_ERROR("FLOW ERR: ch=%zu destinations 0x%x leave the main output unwritten", channel,
                  info.dstEn);
        return -1;
    }
    c.dstEn = info.dstEn;
    c.vioScale = 0;
    c.vioShift = 0;
    std::memcpy(c.dmaEnInfo, info.dmaEnInfo, sizeof c.dmaEnInfo);
    d.seqNum = 0;
    d.frameDropped = 0;
    d.jobDoneCnt = 0;
    d.engineClient = info.engineClient;
    d.inputConfig = info.inputConfig;
    d.outStream = info.outStream;
    std::memset(c.outSel, 0, sizeof c.outSel);
    std::memset(c.outStrmConfig, 0, sizeof c.outStrmConfig);
    c.outStrmConfig[0][0] = info.outStream;
    c.besOutStrmCount = 1;
    d.pplType = info.pplType;
    d.dataSource = static_cast<int32_t>(kRaw2YuvSourceBase + channel);
    if (info.pplType == kRaw2YuvPaired)
        d.maxFramesInFlight = 8;
    if (info.inputConfig.dataSourceOverride != kNoDataSource)
        d.dataSource = static_cast<int32_t>(info.inputConfig.dataSourceOverride);
    for (size_t i = 0; i < 2; ++i) {
        d.irqSource[i] = static_cast<int32_t>(kDoneSources[i]);
        d.engineClient->Unmask(kDoneSources[i]);
        d.irqHandle[i] =
            d.engineClient->InterruptRegister(kDoneSources[i], &IspEngineCallback, this);
    }
    c.slotCount = 0;
    for (size_t i = 0; i < kDmaMgrSlots; ++i) {
        const uint32_t manager = d.engineClient->SlotGet();
        if (manager == CIspEngineClientFennel::kNoManager)
            break;
        // Everything starts switched off, which is what a cache of zero masks says.
        c.slots[c.slotCount] = sDmaMgrSlot{manager, {}};
        if (CISPLogicalDMAManagerFennel* m = Manager(c, c.slotCount))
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
        d.engineClient->InterruptUnregister(d.irqHandle[i]);
        d.engineClient->Mask(kDoneSources[i]);
        d.irqHandle[i] = 0;
    }
    while (void* entry = d.dmaMgrQ->Get())
        if (SlotOf(entry) < c.slotCount)
            d.engineClient->SlotReturn(c.slots[SlotOf(entry)].manager);
    c.slotCount = 0;
    d.jobPendingCnt = 0;
}

bool CVideoFlowFennel::WritesMainOutput(uint32_t dstEn) {
    return (dstEn & fennel_dma::kDstBes) &&
           (dstEn & (fennel_dma::kDstRscl0 | fennel_dma::kDstRscl1));
}

unsigned long CVideoFlowFennel::ExtraCmdProcessor(unsigned long id, unsigned long paramBytes,
                                                  unsigned long replyCapacity, void* params) {
    constexpr size_t kChannelWord = 8;
    auto* bytes = static_cast<uint8_t*>(params);
    uint64_t channel = 0;
    std::memcpy(&channel, bytes, sizeof channel);
    sChannelInfoFennel& c = *fennelChannelInfo[channel];
    const uint8_t* payload = bytes + kChannelWord;
    const size_t payloadBytes = paramBytes - kChannelWord;
    auto word = [&](size_t at) {
        uint32_t v = 0;
        if (at + sizeof v <= payloadBytes)
            std::memcpy(&v, payload + at, sizeof v);
        return v;
    };
    constexpr auto kRefused = static_cast<unsigned long>(-1);
    switch (id) {
    case kCmdEnableDma: {
        const uint32_t group = word(0);
        const uint32_t bit = word(4);
        if (payloadBytes < 9 || group >= fennel_dma::kEnWords || bit >= 32)
            return kRefused;
        if (payload[8])
            c.dmaEnInfo[group] |= 1u << bit;
        else
            c.dmaEnInfo[group] &= ~(1u << bit);
        return 0;
    }
    case kCmdStatsBufferConfig: {
        fennel_dma::sFlowBaseStatsBufferInfo info{};
        if (payloadBytes < sizeof(uint32_t) + sizeof info)
            return kRefused;
        std::memcpy(&info, payload + sizeof(uint32_t), sizeof info);
        return CmdStatsBufferConfig(c, word(0), info) == 0 ? 0 : kRefused;
    }
    case kCmdConfigOutStreamSelect:
        if (payloadBytes < 9)
            return kRefused;
        return CmdConfigOutStreamSelect(c, word(0), word(4), payload[8] != 0) == 0 ? 0 : kRefused;
    case kCmdConfigOutStream: {
        sFlowBaseOutStrmConfig streams[kStreamsPerSelector] = {};
        constexpr size_t kCountAt = sizeof(uint32_t) + sizeof streams;
        if (payloadBytes < kCountAt + sizeof(uint32_t))
            return kRefused;
        std::memcpy(streams, payload + sizeof(uint32_t), sizeof streams);
        return CmdConfigOutStrm(c, word(0), streams, word(kCountAt)) == 0 ? 0 : kRefused;
    }
    case kCmdStartCTF: {
        sCtfConfig config{};
        if (payloadBytes < 14)
            return kRefused;
        std::memcpy(&config.format, payload, 4);
        std::memcpy(&config.packType, payload + 4, 4);
        std::memcpy(&config.width, payload + 8, 2);
        std::memcpy(&config.height, payload + 10, 2);
        config.enableA = payload[12] != 0;
        config.enableB = payload[13] != 0;
        CmdStartCTF(c, config);
        return 0;
    }
    case kCmdStopCTF:
        if (payloadBytes < 1)
            return kRefused;
        CmdStopCTF(c, payload[0] != 0);
        return 0;
    case kCmdSetStripConfig:
        if (payloadBytes < sizeof c.stripConfig)
            return kRefused;
        std::memcpy(c.stripConfig, payload, sizeof c.stripConfig);
        return 0;
    case kCmdEnableOptionalPipeDst:
        // One stream of scaler field 0: the scaler destination bits stay as asked.
        if (payloadBytes < 4 || !WritesMainOutput(word(0))) {
            KFX_ERROR("FLOW ERR: ch=%zu destinations 0x%x leave the main output unwritten",
                      static_cast<size_t>(channel), word(0));
            return kRefused;
        }
        c.dstEn = word(0);
        return 0;
    case kCmdEnableBEIF:
        if (payloadBytes < 1)
            return kRefused;
        c.dstEn = payload[0] ? c.dstEn | kDstBeif : c.dstEn & ~kDstBeif;
        return 0;
    case kCmdSetVIODownScaleFactor: {
        if (payloadBytes < 2)
            return kRefused;
        uint16_t factor = 0;
        std::memcpy(&factor, payload, sizeof factor);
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
        return 0;
    }
    case kCmdSetFrameCompanionConfig:
        if (payloadBytes < 8 || word(4) >= kFrameCompanionGroups)
            return kRefused;
        c.frameCompanion[word(4)] = word(0);
        return 0;
    default:
        return CFlowBase::ExtraCmdProcessor(id, paramBytes, replyCapacity, params);
    }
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
                                               uint32_t pass, bool enable) {
    if (selector >= kOutStrmSelectors || pass >= kMaxPasses)
        return -1;
    if (enable)
        c.outSel[pass] |= 1u << selector;
    else
        c.outSel[pass] &= ~(1u << selector);
    return 0;
}

int CVideoFlowFennel::CmdConfigOutStrm(sChannelInfoFennel& c, uint32_t selector,
                                       const sFlowBaseOutStrmConfig* streams, uint32_t count) {
    if (selector >= kOutStrmSelectors || count > kStreamsPerSelector)
        return -1;
    for (size_t k = 0; k < count; ++k)
        c.outStrmConfig[selector][k] = streams[k];
    if (selector != 0)
        return 0;
    // The back-end scaler's streams: their count, and the DMAs of each, luma and for the
    // formats that carry one a chroma plane.
    c.besOutStrmCount = count;
    uint32_t& bes = c.dmaEnInfo[fennel_dma::kEnBes];
    bes &= ~(0x3Fu << 5);
    for (size_t k = 0; k < count; ++k) {
        const uint32_t bit = 5 + 2 * static_cast<uint32_t>(k);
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

int CVideoFlowFennel::StartCTF(const sCtfConfig& config, size_t channel) {
    uint8_t payload[14] = {};
    std::memcpy(payload, &config.format, 4);
    std::memcpy(payload + 4, &config.packType, 4);
    std::memcpy(payload + 8, &config.width, 2);
    std::memcpy(payload + 10, &config.height, 2);
    payload[12] = config.enableA;
    payload[13] = config.enableB;
    return Post(channel, kCmdStartCTF, payload, sizeof payload);
}

int CVideoFlowFennel::StopCTF(size_t channel, bool releaseBuffers) {
    const uint8_t payload = releaseBuffers;
    return Post(channel, kCmdStopCTF, &payload, sizeof payload);
}

int CVideoFlowFennel::StatsBufferConfig(const fennel_dma::sFlowBaseStatsBufferInfo& info,
                                        uint32_t selector, size_t channel) {
    uint8_t payload[sizeof(uint32_t) + sizeof info];
    std::memcpy(payload, &selector, sizeof selector);
    std::memcpy(payload + sizeof selector, &info, sizeof info);
    return Post(channel, kCmdStatsBufferConfig, payload, sizeof payload);
}

int CVideoFlowFennel::ConfigOutStreamSelect(uint32_t selector, uint32_t pass, bool enable,
                                            size_t channel) {
    uint8_t payload[10] = {};
    std::memcpy(payload, &selector, 4);
    std::memcpy(payload + 4, &pass, 4);
    payload[8] = enable;
    return Post(channel, kCmdConfigOutStreamSelect, payload, sizeof payload);
}

int CVideoFlowFennel::ConfigOutStream(uint32_t selector, const sFlowBaseOutStrmConfig* streams,
                                      uint32_t count, size_t channel) {
    sFlowBaseOutStrmConfig copy[kStreamsPerSelector] = {};
    if (!streams || count > kStreamsPerSelector)
        return -1;
    std::copy(streams, streams + count, copy);
    uint8_t payload[sizeof(uint32_t) + sizeof copy + sizeof(uint32_t)];
    std::memcpy(payload, &selector, 4);
    std::memcpy(payload + 4, copy, sizeof copy);
    std::memcpy(payload + 4 + sizeof copy, &count, 4);
    return Post(channel, kCmdConfigOutStream, payload, sizeof payload);
}

int CVideoFlowFennel::SetStripConfig(const uint8_t* config, size_t channel) {
    if (!config)
        return -1;
    return Post(channel, kCmdSetStripConfig, config, kStripConfigBytes);
}

int CVideoFlowFennel::EnableDma(size_t channel, uint32_t group, uint32_t bit, bool enable) {
    uint8_t payload[9] = {};
    std::memcpy(payload, &group, 4);
    std::memcpy(payload + 4, &bit, 4);
    payload[8] = enable;
    return Post(channel, kCmdEnableDma, payload, sizeof payload);
}

int CVideoFlowFennel::EnableOptionalPipeDst(size_t channel, uint32_t bits) {
    return Post(channel, kCmdEnableOptionalPipeDst, &bits, sizeof bits);
}

int CVideoFlowFennel::EnableBEIF(size_t channel, bool enable) {
    const uint8_t payload = enable;
    return Post(channel, kCmdEnableBEIF, &payload, sizeof payload);
}

int CVideoFlowFennel::SetVIODownScaleFactor(size_t channel, uint16_t factor) {
    return Post(channel, kCmdSetVIODownScaleFactor, &factor, sizeof factor);
}

int CVideoFlowFennel::SetFrameCompanionConfig(size_t channel, uint32_t word, uint32_t group) {
    const uint32_t payload[2] = {word, group};
    return Post(channel, kCmdSetFrameCompanionConfig, payload, sizeof payload);
}

void* CVideoFlowFennel::GetPplInfo(const sFrameExtraInfo& extra, size_t channel) {
    const sChannelInfoFennel& c = *fennelChannelInfo[channel];
    sChannelInfoBase& d = fennelChannelInfo[channel]->base;
    auto* ppl = static_cast<sIspPipelineInfoFennel*>(pplInfoPool->Get());
    if (!ppl)
        return nullptr;
    *ppl = sIspPipelineInfoFennel{};
    ppl->pplType = d.pplType;
    ppl->dataSource = d.dataSource;
    ppl->inputConfig = d.inputConfig;
    ppl->outStrm = d.outStream;
    ppl->dstEn = c.dstEn;
    std::memcpy(ppl->dmaEnInfo, c.dmaEnInfo, sizeof ppl->dmaEnInfo);
    ppl->seqNum = d.seqNum;
    ppl->passId = extra.passIndex;
    ppl->stepId = extra.stepIndex;
    ppl->frameNumber = extra.frameNumber;
    ppl->frameTag = extra.passIndex < kMaxPasses ? d.frameTag[extra.passIndex] : kNoFrameTag;
    // The algorithm data in force, its buffers held for as long as the info lives.
    ppl->algData = d.algData;
    for (size_t k = 0; k < sFlowBaseAlgDataInfo::kBuffers; ++k)
        if (CBuffer* b = *ppl->algData.Buffer(k))
            b->Retain();
    // One pass and one step: every frame's info is its last.
    ppl->isFinal = extra.passIndex == 0 && extra.stepIndex == 0;
    d.seqNum += ppl->isFinal;
    ppl->jobId = JobId(channel, ppl->seqNum);
    ppl->requestIndex = kIspNoRequest;
    return ppl;
}

size_t CVideoFlowFennel::RunDmaStep(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl,
                                    const fennel_dma::sStep& step) {
    const auto rect = [](const auto& g) {
        return fennel_dma::sRect{g.x, g.y, g.width, g.height, g.stride, g.format, g.packType};
    };
    fennel_dma::sJob job{};
    job.manager = Manager(c, ppl.dmaMgrSlot);
    job.cachedEn = c.slots[ppl.dmaMgrSlot].cachedEn;
    job.dmaEnInfo = ppl.dmaEnInfo;
    job.dstEn = ppl.dstEn;
    job.dataSource = static_cast<uint32_t>(ppl.dataSource);
    job.requestIndex = ppl.requestIndex;
    job.client = c.base.engineClient;
    job.image = CMsgQueue::Buffers(ppl.frameEntry)[0];
    job.mainOut = ppl.mainOutBuffer;
    job.input = rect(ppl.inputConfig);
    job.outStream = rect(ppl.outStrm);
    return fennel_dma::Run(step, job);
}

bool CVideoFlowFennel::PrepareDmaRaw2Yuv(sChannelInfoFennel& c, sIspPipelineInfoFennel& ppl) {
    // A job without its frame would send an unwritten picture: the frame is dropped instead.
    if (!Manager(c, ppl.dmaMgrSlot) || !CMsgQueue::Buffers(ppl.frameEntry)[0]) {
        KFX_ERROR(
            "FLOW ERR: No Input buffer provided,frame=%d!",
            static_cast<int>(reinterpret_cast<sInFrameRecord*>(CMsgQueue::Extra(ppl.frameEntry))
                                 ->extra.frameNumber));
        return false;
    }
    using namespace fennel_dma;
    // The blocks in the order the pipeline runs them; the set-up configures no Bayer, RSM,
    // noise, colour, statistics, pyramid or vision outputs: the Bayer and colour blocks are
    // declared for the picture that passes through them, the other steps do not run.
    if (ppl.dstEn & (kDstRscl0 | kDstRscl1)) {
        RunDmaStep(c, ppl, kRawInputStep);
        RunDmaStep(c, ppl, kRsclStep);
    }
    if (ppl.dstEn & kDstBayer)
        RunDmaStep(c, ppl, kBayerStep);
    if (ppl.dstEn & kDstRawDispatch)
        RunDmaStep(c, ppl, kRawDispatchStep);
    if (ppl.dstEn & (kDstClrFe | kDstClrBe))
        RunDmaStep(c, ppl, kClrStep);
    if (ppl.dstEn & (kDstBes | kDstBesAux))
        RunDmaStep(c, ppl, kBesMainStep);
    return true;
}

int CVideoFlowFennel::PrepareIspEngJob(size_t channel) {
    sChannelInfoFennel& c = *fennelChannelInfo[channel];
    sChannelInfoBase& d = c.base;
    int result = 0;
    while (IsReadyToPrepare(&d)) {
        if (d.jobPendingCnt >= d.maxFramesInFlight)
            return 3;
        CBufferPool* pool = Pool(PoolIndex(channel, 0, kMainOutPool));
        CBuffer* out = pool ? pool->Get(0) : nullptr;
        CMsgQueue::sEntry* entry = d.inFrameQ->PeekByIndex(0);
        auto* record = reinterpret_cast<sInFrameRecord*>(CMsgQueue::Extra(entry));
        if (!out) {
            // No output buffer: the frame cannot be processed and is dropped, not held.
            KFX_WARN("FLOW ERR: can't get output yuv buf, dropped frame=%d",
                     static_cast<int>(record->extra.frameNumber));
            DropQueuedFrame(d);
            result = 2;
            continue;
        }
        auto* ppl = static_cast<sIspPipelineInfoFennel*>(record->pplInfo);
        // The job runs the request that the algorithm control programmed for the frame; a frame
        // that came without one cannot be run.
        if (ppl->frameTag < 0) {
            KFX_WARN("FLOW ERR: ch=%zu no request for frame=%d, dropped", channel,
                     static_cast<int>(record->extra.frameNumber));
            out->Release();
            DropQueuedFrame(d);
            result = 2;
            continue;
        }
        const auto request = static_cast<uint32_t>(ppl->frameTag);
        d.inFrameQ->Get(nullptr);
        ppl->frameEntry = entry;
        ppl->mainOutBuffer = out;
        ppl->requestIndex = request;
        ppl->dmaMgrSlot = SlotOf(d.dmaMgrQ->Get());
        const auto source = static_cast<uint32_t>(ppl->dataSource);
        d.engineClient->DataDestinationConfig(source, 0, request);
        if (!PrepareDmaRaw2Yuv(c, *ppl) ||
            d.engineClient->SourceGo(source, request, c.slots[ppl->dmaMgrSlot].manager, ppl->jobId,
                                     0, 0, false) != 0) {
            ++d.frameDropped;
            ++d.dropsInWindow;
            OutputAlgData(*ppl, d, true);
            FreePplResource(ppl, d);
            result = 2;
            continue;
        }
        ++d.jobPendingCnt;
        d.pplInfoQ->Put(ppl);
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
        if (ppl->jobId == jobId && !ppl->jobsComplete) {
            done = ppl;
            break;
        }
    }
    if (!done) {
        KFX_WARN("FLOW ERR: ch=%zu completion of job 0x%x that is not in flight", channel, jobId);
        return;
    }
    done->jobsComplete = 1;
    done->jobFailed = failed;
    --d.jobPendingCnt;
    ++d.jobDoneCnt;
    // Results leave in the order the frames came.
    while (auto* head = static_cast<sIspPipelineInfoFennel*>(d.pplInfoQ->PeekByIndex(0))) {
        if (!head->jobsComplete)
            break;
        d.pplInfoQ->Get();
        if (head->jobFailed) {
            // The engine gave up on the job: its output holds no picture and is not sent.
            KFX_WARN("FLOW ERR: ch=%zu job 0x%x failed, dropped frame", channel, head->jobId);
            ++d.frameDropped;
            ++d.dropsInWindow;
            if (d.framesInFlight)
                --d.framesInFlight;
            OutputAlgData(*head, d, true);
        } else {
            OutputFrame(*head, d);
            OutputAlgData(*head, d, false);
        }
        FreePplResource(head, d);
    }
    lastServedChannel = channel;
    if (d.state == kStopping && d.jobPendingCnt == 0)
        PostEvent(channel, kEvLastJobDone);
    else if (d.state == kRunning)
        PrepareIspEngJob(channel);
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
    // Slots: main output, frame buffer 2, second output, colour output, input image, Bayer
    // output, raw-scaler output, held buffer. This pipeline fills the main output only.
    msg.body.list.count = kFrameOutSlots;
    msg.body.list.buffers[0] = ppl.mainOutBuffer;
    msg.body.list.buffers[1] = frameBuffers > 2 ? frame[2] : nullptr;
    msg.body.list.buffers[4] = frameBuffers > 0 ? frame[0] : nullptr;
    std::memcpy(msg.body.list.extra, &info, sizeof info);
    // The frame's metadata, when its buffer holds a whole record.
    const sMetaData* meta = frameBuffers > 1 && frame[1] && frame[1]->PlaneCount() &&
                                    frame[1]->PlaneSize(0) >= sizeof(sMetaData)
                                ? static_cast<const sMetaData*>(frame[1]->PlaneAddress(0))
                                : nullptr;
    LogOutputTiming(ppl, *fennelChannelInfo[d.channel], meta);
    if (Deliver(OutputIndex(d.channel, 0, kOutMain), &msg, 0) != 0) {
        ++d.frameDropped;
        ++d.dropsInWindow;
    }
    if (d.framesInFlight)
        --d.framesInFlight;
    lastServedChannel = d.channel;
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

void CVideoFlowFennel::ReturnPplInfo(void* pplInfo) {
    auto* ppl = static_cast<sIspPipelineInfoFennel*>(pplInfo);
    const size_t channel = JobChannel(ppl->jobId);
    if (channel < m_channels)
        OutputAlgData(*ppl, fennelChannelInfo[channel]->base, true);
    for (size_t k = 0; k < sFlowBaseAlgDataInfo::kBuffers; ++k)
        if (CBuffer* b = *ppl->algData.Buffer(k))
            b->Release();
    pplInfoPool->Return(ppl);
}

void CVideoFlowFennel::OutputAlgData(const sIspPipelineInfoFennel& ppl, const sChannelInfoBase& d,
                                     bool dropped) {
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
    // This pipeline takes no statistics, colour, scaler-side, vision or hue-map buffers: every
    // slot stays empty.
    std::memset(slots->PlaneAddress(0), 0, kAlgDataSlots * sizeof(void*));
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
           0,
           0,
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
    if (Deliver(OutputIndex(d.channel, 0, kOutAlgData), &msg, 0) != 0)
        KFX_ERROR("FLOW ERR: ch=%u algorithm data of frame=%u not delivered", d.channel,
                  ppl.frameNumber);
    slots->Release();
}

void CVideoFlowFennel::FreePplResource(sIspPipelineInfoFennel* ppl, sChannelInfoBase& d) {
    // The request stays the algorithm control's: only the source's destinations are reset.
    if (ppl->requestIndex != kIspNoRequest && d.engineClient)
        d.engineClient->DataDestinationConfig(static_cast<uint32_t>(ppl->dataSource), 0,
                                              ppl->requestIndex);
    for (size_t k = 0; k < sFlowBaseAlgDataInfo::kBuffers; ++k)
        if (CBuffer*& b = *ppl->algData.Buffer(k)) {
            b->Release();
            b = nullptr;
        }
    if (ppl->frameEntry) {
        DropFrame(nullptr, CMsgQueue::Buffers(ppl->frameEntry), ppl->frameEntry->count);
        d.inFrameQ->Recycle(ppl->frameEntry);
        d.dmaMgrQ->Put(SlotEntry(ppl->dmaMgrSlot));
    }
    if (ppl->mainOutBuffer)
        ppl->mainOutBuffer->Release();
    pplInfoPool->Return(ppl);
}

void CVideoFlowFennel::DropQueuedFrame(sChannelInfoBase& d) {
    CMsgQueue::sEntry* entry = d.inFrameQ->Get(nullptr);
    if (!entry)
        return;
    auto* record = reinterpret_cast<sInFrameRecord*>(CMsgQueue::Extra(entry));
    ++d.frameDropped;
    ++d.dropsInWindow;
    if (d.framesInFlight)
        --d.framesInFlight;
    DropFrame(&record->extra, CMsgQueue::Buffers(entry), entry->count);
    if (auto* ppl = static_cast<sIspPipelineInfoFennel*>(record->pplInfo)) {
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
            KFX_ERROR_ALWAYS("FLOW ERR: No response from ispEngine for ch=%ld!!!\n",
                             static_cast<long>(channel));
            PostEvent(channel, kEvEngineTimeout);
            DumpHWRegisters(channel, 0, kTimeoutDumpWords, 0, true);
        }
    }
    while (auto* ppl = static_cast<sIspPipelineInfoFennel*>(d.pplInfoQ->Get()))
        FreePplResource(ppl, d);
    while (d.inFrameQ->Count())
        DropQueuedFrame(d);
    ReleaseStatsBuffers(*fennelChannelInfo[channel]);
    CmdStopCTF(*fennelChannelInfo[channel], true);
    d.jobPendingCnt = 0;
    d.framesInFlight = 0;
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
