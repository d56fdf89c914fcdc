#include "camera/backend/Vision/CVioProc.h"

#include <cstring>

#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/common/util/isp_clock.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/CTimeProfiler.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

namespace {

constexpr size_t kStackBytes = 16384;
constexpr uint32_t kDoneSource = 67;
constexpr uint32_t kDoneBits = 0x3C0000;
constexpr uint32_t kVioDataSource = 18;
constexpr uint32_t kOpListTag = 0x4F50;
constexpr uint32_t kActionListTag = 0x414354;
constexpr uint32_t kGlobalPioTag = 0x474C;
constexpr uint32_t kSpareTag = 0x504D454D;
constexpr uint32_t kLocalBit = 1u << 31;
constexpr uint32_t kUnusedA = 0x7FFFFFFF;
constexpr uint32_t kUnusedB = 0xFFFFFFFF;
constexpr uint32_t kMaxPlane = 3;

uint32_t Word(const uint8_t* at) {
    uint32_t v = 0;
    std::memcpy(&v, at, sizeof v);
    return v;
}

uint64_t Up64(uint64_t v) {
    return (v + 63) & ~uint64_t{63};
}

}  // namespace

CVioProc::CVioProc(const char* name, CObject* parent, int priority, size_t, size_t channels,
                   size_t sources, size_t consumers, size_t pools)
    : CMultiFilter(name, parent, priority, channels, channels, 1, 1, sources, consumers, pools) {}

int CVioProc::Post(int32_t id, const void* payload, size_t bytes) {
    sCIOObjectCmd frame{};
    frame.header = NextHeader(bytes);
    frame.id = id;
    std::memcpy(frame.params, payload, bytes);
    const int rc = Cmd(&frame, kfx::os::kWaitForever);
    return rc != 0 ? rc : static_cast<int>(frame.status);
}

int CVioProc::SetConfig(size_t channel, eCIspVioConfigType type, const void* data,
                        uint32_t length) {
    const sSetConfigCmd p{channel, 0, type, length, data};
    return Post(kCmdSetConfig, &p, sizeof p);
}

int CVioProc::SetParameters(size_t, const sCIspCmdChVioRunTimeParam* params) {
    if (!params)
        return -1;
    return Post(kCmdSetParameters, params, sizeof *params);
}

int CVioProc::PropertyWrite(size_t channel, uint32_t property, uint32_t value) {
    const sPropertyWriteCmd p{channel, 1, property, value};
    return Post(kCmdPropertyWrite, &p, sizeof p);
}

CVioProcFennel::CVioProcFennel(const char* name, CObject* parent, int priority, size_t spare,
                               size_t channels)
    : CVioProc(name, parent, priority, spare, channels, 1, 1, 1) {
    for (size_t c = 0; c < kChannels; ++c) {
        frameRate[c] = 6;
        keyThreshold[c] = kNoIndex;
    }
    size_t reserved = 0;
    for (long& s : opDoneSem) {
        if (CSignalPool::instance && CSemaphorePool::instance && CSignalPool::instance->Acquire()) {
            ++reserved;
            s = CSemaphorePool::instance->ObjectAcquire();
        }
    }
    // Once the task runs, it owns the two signals and gives them back when it finishes.
    if (opDoneSem[0] && opDoneSem[1] && Spawn(kStackBytes, 2, opDoneSem) == 0) {
        m_valid = Setup() == 0;
        return;
    }
    for (long& s : opDoneSem)
        if (s)
            CSemaphorePool::instance->ObjectReturn(s);
    for (size_t i = 0; i < reserved; ++i)
        CSignalPool::instance->Return();
    opDoneSem[0] = opDoneSem[1] = 0;
}

CVioProcFennel::~CVioProcFennel() {
    if (initialised)
        PostDeInit();
    for (size_t c = 0; c < kChannels; ++c)
        for (sList* l : {&opList[c], &actionList[c]}) {
            if (l->data)
                IspSharedFree(l->data);
            *l = {};
        }
}

// The sections lie in one output buffer whose size is a u32 (the header's total and the pool's
// plane): sizes that would take the total past it are refused, and the channel keeps its own.
bool CVioProcFennel::SectionsFit(size_t channel, uint64_t blob, uint64_t reserve,
                                 uint64_t dump) const {
    if (blob + reserve + dump + kBlobOffset <= UINT32_MAX)
        return true;
    KFX_ERROR("Vio: ch %zu sections of %llu, %llu and %llu bytes exceed an output buffer", channel,
              static_cast<unsigned long long>(blob), static_cast<unsigned long long>(reserve),
              static_cast<unsigned long long>(dump));
    return false;
}

int CVioProcFennel::SetBlobSize(size_t channel, uint32_t size) {
    if (channel >= kChannels)
        return -1;
    const uint64_t blob = Up64(size);
    if (!SectionsFit(channel, blob, reserveSize[channel], dumpSize[channel]))
        return -1;
    blobSize[channel] = static_cast<uint32_t>(blob);
    return 0;
}

int CVioProcFennel::SetReserveSize(size_t channel, uint32_t reserve, uint32_t dump) {
    if (channel >= kChannels)
        return -1;
    const uint64_t reserved = Up64(uint64_t{reserve} + kReserveExtra), dumped = Up64(dump);
    if (!SectionsFit(channel, blobSize[channel], reserved, dumped))
        return -1;
    reserveSize[channel] = static_cast<uint32_t>(reserved);
    dumpSize[channel] = static_cast<uint32_t>(dumped);
    return 0;
}

uint32_t CVioProcFennel::GetOutputSize(size_t channel) {
    if (channel >= kChannels)
        return 0;
    outputSize[channel] =
        blobSize[channel] + reserveSize[channel] + dumpSize[channel] + kBlobOffset;
    return outputSize[channel];
}

int CVioProcFennel::SetEnable(size_t channel, uint32_t value) {
    if (channel >= kChannels)
        return -1;
    const sSetEnableCmd p{channel, value};
    return Post(kCmdSetEnable, &p, sizeof p);
}

uint32_t CVioProcFennel::ListLength(size_t channel, eCIspVioConfigType type) const {
    if (channel >= kChannels)
        return 0;
    return type == kVioConfigOperationList ? opList[channel].length : actionList[channel].length;
}

int CVioProcFennel::ISRVisProcDone(void*, uint32_t status, uint32_t, uint32_t, uint32_t semaphore) {
    if (status & kDoneBits)
        kfx::os::SemaphoreSignal(static_cast<long>(semaphore));
    return 1;
}

bool CVioProcFennel::PostInit() {
    engineClient = new CIspEngineClientFennel("IspEngVioClient0", nullptr, 3, false);
    engineClient->Unmask(kDoneSource);
    irqHandle = engineClient->InterruptRegister(kDoneSource, &ISRVisProcDone, nullptr);
    {
        CScopedLock lock(engineClient->ClientLock());
        reqIndex = CIspEngineClientFennel::RequestGet();
        for (size_t i = 0; i < 2; ++i) {
            dmaMgrIndex[i] = engineClient->SlotGet();
            dmaMgr[i] = engineClient->Manager(dmaMgrIndex[i]);
        }
        spareDmaMgrIndex = engineClient->SlotGet();
        spareDmaMgr = engineClient->Manager(spareDmaMgrIndex);
    }
    for (CISPLogicalDMAManagerFennel* m : {dmaMgr[0], dmaMgr[1], spareDmaMgr})
        if (m)
            m->DisableAllDMABySource(kVioDataSource);
    uint32_t second = 0;
    CIspOperationResKeyFennel::GetPIOMemroySize(pioSize, second);
    pioSize += second;
    spareMem = static_cast<uint8_t*>(
        IspSharedMalloc(size_t{3} * pioSize, kSpareTag, __FILE_NAME__, __LINE__));
    globalPioMem = static_cast<uint8_t*>(
        IspSharedMalloc(size_t{2} * kOps * pioSize, kGlobalPioTag, __FILE_NAME__, __LINE__));
    localPioMem = globalPioMem ? globalPioMem + kOps * pioSize : nullptr;
    std::memset(globalOps, 0, sizeof globalOps);
    std::memset(localOps, 0, sizeof localOps);
    pipelined = false;
    initialised = true;
    if (!dmaMgr[0] || !dmaMgr[1] || !globalPioMem || !spareMem) {
        KFX_ERROR("Vio: engine resources are not available");
        PostDeInit();
        return false;
    }
    return true;
}

void CVioProcFennel::PostDeInit() {
    if (engineClient) {
        {
            CScopedLock lock(engineClient->ClientLock());
            CIspEngineClientFennel::RequestReturn(reqIndex);
            for (size_t i = 0; i < 2; ++i)
                if (dmaMgr[i])
                    engineClient->SlotReturn(dmaMgrIndex[i]);
            if (spareDmaMgr)
                engineClient->SlotReturn(spareDmaMgrIndex);
        }
        engineClient->InterruptUnregister(irqHandle);
        engineClient->Mask(kDoneSource);
        delete engineClient;
        engineClient = nullptr;
    }
    dmaMgr[0] = dmaMgr[1] = spareDmaMgr = nullptr;
    for (size_t i = 0; i < kOps; ++i) {
        delete globalOps[i];
        delete localOps[i];
        globalOps[i] = localOps[i] = nullptr;
    }
    if (globalPioMem)
        IspSharedFree(globalPioMem);
    if (spareMem)
        IspSharedFree(spareMem);
    globalPioMem = localPioMem = spareMem = nullptr;
    initialised = false;
}

uint32_t CVioProcFennel::Count(const sList& list) {
    return list.data && list.length >= sizeof(uint32_t) ? Word(list.data) : 0;
}

const uint8_t* CVioProcFennel::Entry(const sList& list, uint32_t index, size_t bytes) {
    const uint32_t count = Count(list);
    if (index >= count || uint64_t{index} + 2 > list.length / sizeof(uint32_t))
        return nullptr;
    const uint32_t offset = Word(list.data + sizeof(uint32_t) * (1 + index));
    // The host gives the offsets: the entry must lie whole inside the list.
    if (offset > list.length || bytes > list.length - offset)
        return nullptr;
    return list.data + offset;
}

void CVioProcFennel::ApplyThreshold(size_t channel, uint8_t* entry) const {
    if (keyThreshold[channel] == kNoIndex)
        return;
    const auto t = static_cast<uint16_t>(keyThreshold[channel]);
    for (size_t k = 0; k < 25; ++k)
        std::memcpy(entry + kOpThresholdsAt + 2 * k, &t, sizeof t);
}

bool CVioProcFennel::CheckAndUpdateAnGlobalOp(size_t channel) {
    const sList& list = opList[channel];
    const uint32_t n = Count(list);
    for (uint32_t i = 0; i < n; ++i) {
        auto* entry = const_cast<uint8_t*>(Entry(list, i, kOpEntryBytes));
        if (!entry) {
            KFX_ERROR("Vio: ch %zu operation %u lies outside its list", channel, i);
            return false;
        }
        const uint32_t index = Word(entry + offsetof(sCIspProcessOperationHead, globalIndex));
        if (Word(entry + offsetof(sCIspProcessOperationHead, type)) != kOpKeyPoint ||
            index == kNoIndex)
            continue;
        if (index >= kOps || i >= kOps) {
            KFX_ERROR("Vio: ch %zu global operation %u out of range", channel, index);
            return false;
        }
        ApplyThreshold(channel, entry);
        sCIspGeneralProcessGCPrimConf_SnapperResKey config;
        std::memcpy(&config, entry + offsetof(sCIspProcessKeyPointEntry, config), sizeof config);
        if (globalOps[index])
            globalOps[index]->CommonInit(&config, nullptr, 0);
        else
            globalOps[index] = new CIspOperationResKeyFennel(
                "KeyOp", this, &config, globalPioMem + size_t{i} * pioSize, pioSize);
    }
    return true;
}

CIspOperationResKeyFennel* CVioProcFennel::UpdateAnLocalOp(size_t channel, uint32_t position) {
    if (position >= kOps)
        return nullptr;
    if (localUpdated[position])
        return localOps[position];
    auto* entry = const_cast<uint8_t*>(Entry(opList[channel], position, kOpEntryBytes));
    if (!entry || Word(entry + offsetof(sCIspProcessOperationHead, type)) != kOpKeyPoint) {
        KFX_WARN("Vio: Move operation into the right pool");
        return nullptr;
    }
    ApplyThreshold(channel, entry);
    sCIspGeneralProcessGCPrimConf_SnapperResKey config;
    std::memcpy(&config, entry + offsetof(sCIspProcessKeyPointEntry, config), sizeof config);
    if (localOps[position]) {
        localOps[position]->CommonInit(&config, nullptr, 0);
    } else {
        localOps[position] = new CIspOperationResKeyFennel(
            "KeyOp", this, &config, localPioMem + size_t{position} * pioSize, pioSize);
        localOps[position]->InfoKeyConfig(&config, 255);
    }
    localUpdated[position] = 1;
    return localOps[position];
}

bool CVioProcFennel::RunActions(size_t channel, CBuffer* image, uint32_t plane, CBuffer* out,
                                uint32_t blobBytes) {
    const sList& list = actionList[channel];
    const uint32_t actions = Count(list);
    const uint64_t blob = reinterpret_cast<uintptr_t>(out->PlaneAddress(0)) + kBlobOffset;
    for (uint32_t i = 0; i < actions; ++i) {
        const uint8_t* head = Entry(list, i, kActionBuffersAt);
        const uint32_t n = head ? Word(head + offsetof(sCIspProcessStepHead, descriptorCount)) : 0;
        const size_t bytes = kActionBuffersAt + size_t{n} * kBufferRecordBytes;
        const uint8_t* entry =
            head && n <= kMaxBuffers
                ? Entry(list, i, bytes > kActionEntryBytes ? bytes : kActionEntryBytes)
                : nullptr;
        if (!entry) {
            KFX_ERROR("Vio: ch %zu action %u is not whole in its list", channel, i);
            return false;
        }
        const uint32_t reference = Word(entry + offsetof(sCIspProcessStepHead, operation));
        CIspOperationResKeyFennel* op = (reference & kLocalBit)
                                            ? UpdateAnLocalOp(channel, reference & ~kLocalBit)
                                            : (reference < kOps ? globalOps[reference] : nullptr);
        if (!op) {
            KFX_ERROR("Vio: ch %zu action %u names no operation (%#x)", channel, i, reference);
            return false;
        }
        CIspOperationFennel::_sBufferInfo infos[kMaxBuffers] = {};
        for (uint32_t j = 0; j < n; ++j) {
            const sCIspProcessBufferDescriptor r = ProcessBufferDescriptorAt(
                entry + kActionBuffersAt + size_t{j} * kBufferRecordBytes);
            const uint32_t mode = r.io;
            if (mode == kUnusedA || mode == kUnusedB)
                continue;
            CIspOperationFennel::_sBufferInfo& d = infos[j];
            if (i == 0 && j == 0) {
                d.address = reinterpret_cast<uintptr_t>(image->PlaneAddress(plane));
            } else if (mode & kLocalBit) {
                d.address = blob;
            } else {
                // The blob offset comes from the host: it must stay inside the blob.
                const uint32_t offset = r.offset;
                if (offset >= blobBytes) {
                    KFX_ERROR("Vio: ch %zu action %u buffer %u leaves the blob", channel, i, j);
                    return false;
                }
                d.address = blob + offset;
            }
            if (!(mode & kLocalBit)) {
                d.stride = r.stride;
                d.format = r.format;
                d.width = r.width;
                d.height = r.height;
            }
            d.valid = 1;
        }
        const size_t m = i % 2;
        if (op->PrepareDMANew(dmaMgr[m], infos, n, true) != 0) {
            KFX_ERROR("Vio: ch %zu action %u: its DMAs cannot be programmed", channel, i);
            return false;
        }
        // The operation reads its results back into the record's start; a key-point action with
        // all seven descriptors passes its key output behind them.
        sKeyOutput record{};
        if (op->Type() == kOpKeyPoint && n == kMaxBuffers) {
            record.address = infos[6].address;
            record.words[0] = record.words[1] = 0x40'0000'0001;
            record.eight = 8;
            record.lines =
                static_cast<uint16_t>(Word(entry + offsetof(sCIspVioActionEntry, keyLines)));
        }
        kfx::os::SemaphoreReset(opDoneSem[m]);
        if (engineClient->StartAnOperatoin(op, dmaMgrIndex[m], static_cast<uint32_t>(opDoneSem[m]),
                                           &record, 0, 1, false) != 0) {
            KFX_ERROR("Vio: ch %zu action %u could not start", channel, i);
            return false;
        }
        kfx::os::SemaphoreWait(opDoneSem[m], kfx::os::kWaitForever);
    }
    return true;
}

void CVioProcFennel::BufferProcessor(size_t input, size_t count, CBuffer** buffers,
                                     size_t extraBytes, void* extra) {
    const size_t channel = input;
    CBuffer* image = count > 0 && buffers ? buffers[0] : nullptr;
    CBuffer* meta = count > 1 && buffers ? buffers[1] : nullptr;
    const auto release = [&] {
        for (size_t i = 0; buffers && i < count; ++i)
            if (buffers[i])
                buffers[i]->Release();
    };
    if (channel >= kChannels || !enable[channel] || !initialised || !meta || !image) {
        release();
        return;
    }
    // Every frame the filter takes is marked in the time profile and in the host's trace.
    static_assert(FWMARK_EVENT_CVISOINBUFFERIN == kTraceInBuffer);
    static_assert(kTraceKind == 8 && kTraceClass == 8);
    TraceEvent(FWMARK_EVENT_CVISOINBUFFERIN);
    if (framesTaken++ == 0)
        firstFrameTime = IspTimeCodeGet();
    if (!opList[channel].data || !actionList[channel].data) {
        KFX_ERROR(
            "pOpListHdr[%lu]: %llx, pActionListHdr[%lu]: %llx, not set up yet!!!",
            static_cast<unsigned long>(channel),
            static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(opList[channel].data)),
            static_cast<unsigned long>(channel),
            static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(actionList[channel].data)));
        release();
        return;
    }
    // The sizes as they stand now, for the whole frame: the host may set them meanwhile, and a
    // pair set while they are read may not fit together (the total is taken in 64 bits).
    const uint32_t blob = blobSize[channel], reserve = reserveSize[channel],
                   dumpBytes = dumpSize[channel];
    if (blob == 0) {
        KFX_ERROR("blobSize[%lu]: %d, not set up yet!!!", static_cast<unsigned long>(channel), 0);
        release();
        return;
    }
    const uint64_t total = uint64_t{blob} + reserve + dumpBytes + kBlobOffset;
    CBufferPool* pool = Pool(PoolIndex(channel, 0, 0));
    outBuffer = pool ? pool->Get(kfx::os::kNoWait) : nullptr;
    if (outBuffer && outBuffer->PlaneSize(0) < total) {
        KFX_ERROR(
            "Vio: out buffer[%lu] holds %u of %llu bytes", static_cast<unsigned long>(channel),
            static_cast<unsigned>(outBuffer->PlaneSize(0)), static_cast<unsigned long long>(total));
        outBuffer->Release();
        outBuffer = nullptr;
    }
    if (!outBuffer) {
        KFX_ERROR("Can't get VIO out buffer[%lu]", static_cast<unsigned long>(channel));
        release();
        return;
    }
    const auto* data = static_cast<const uint8_t*>(extra);
    const uint32_t frameId = data && extraBytes >= 4 ? Word(data) : 0;
    const uint32_t plane = data && extraBytes > 8 ? data[8] : 0;
    auto* bytes = static_cast<uint8_t*>(outBuffer->PlaneAddress(0));
    const bool planeOk = plane <= kMaxPlane && plane < image->PlaneCount();
    sOutputHeader h{};
    h.version = 1;
    h.frameId = frameId;
    h.sectionCount = 4;
    h.totalSize = static_cast<uint32_t>(total);
    h.sections[0] = {kParamsOffset, kParamsSize};
    h.sections[1] = {kBlobOffset, blob};
    h.sections[2] = {kBlobOffset + blob, reserve};
    const uint32_t planeBytes = planeOk ? static_cast<uint32_t>(image->PlaneSize(plane)) : 0;
    const uint32_t dump = dumpBytes < planeBytes ? dumpBytes : planeBytes;
    h.sections[3] = {h.sections[2].offset + h.sections[2].size, dumpBytes ? dump : 0};
    h.frameRate = frameRate[channel];
    h.keyThreshold = keyThreshold[channel];
    std::memcpy(bytes, &h, sizeof h);
    if (dumpBytes && dump)
        std::memcpy(bytes + h.sections[3].offset, image->PlaneAddress(plane), dump);
    std::memset(localUpdated, 0, sizeof localUpdated);
    const bool done = planeOk && CheckAndUpdateAnGlobalOp(channel) &&
                      RunActions(channel, image, plane, outBuffer, blob);
    const size_t output = OutputIndex(channel, 0, 0);
    if (done && Output(output)) {
        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        msg.body.list.count = 2;
        msg.body.list.buffers[0] = outBuffer;
        msg.body.list.buffers[1] = meta;
        Deliver(output, &msg, 0);
    }
    if (done)
        ++m_framesDone;
    outBuffer->Release();
    outBuffer = nullptr;
    release();
}

unsigned long CVioProcFennel::CmdSetConfig(size_t channel, uint32_t type, const void* data,
                                           uint32_t length) {
    if (type != kVioConfigActionList && type != kVioConfigOperationList)
        return 0;
    sList& list = type == kVioConfigOperationList ? opList[channel] : actionList[channel];
    if (list.data) {
        if (type == kVioConfigOperationList)
            KFX_WARN("[%lu]: Operation Config buffer already allocated %d, free first",
                     static_cast<unsigned long>(channel), static_cast<int>(list.length));
        else
            KFX_WARN("[%lu]: Action Config buffer already allocated %d, free first",
                     static_cast<unsigned long>(channel), static_cast<int>(list.length));
        IspSharedFree(list.data);
        list = {};
    }
    if (!data || length == 0)
        return 0;
    list.data = static_cast<uint8_t*>(
        IspSharedMalloc(length, type == kVioConfigOperationList ? kOpListTag : kActionListTag,
                        __FILE_NAME__, __LINE__));
    if (!list.data)
        return 0xFFFFFFFF;
    std::memcpy(list.data, data, length);
    list.length = length;
    return 0;
}

unsigned long CVioProcFennel::CmdProcessor(unsigned long id, unsigned long paramBytes,
                                           unsigned long, void* params) {
    const auto* p = static_cast<const uint8_t*>(params);
    switch (id) {
    case kCmdSetConfig: {
        if (!p || paramBytes < sizeof(sSetConfigCmd))
            return 0xFFFFFFFF;
        sSetConfigCmd c;
        std::memcpy(&c, p, sizeof c);
        return c.channel < kChannels ? CmdSetConfig(c.channel, c.type, c.data, c.length)
                                     : 0xFFFFFFFF;
    }
    case kCmdSetParameters: {
        if (!p || paramBytes < sizeof(sCIspCmdChVioRunTimeParam))
            return 0xFFFFFFFF;
        sCIspCmdChVioRunTimeParam r;
        std::memcpy(&r, p, sizeof r);
        if (r.channel >= kChannels)
            return 0xFFFFFFFF;
        if (r.frameRate != kNoIndex)
            frameRate[r.channel] = r.frameRate;
        if (r.keyThreshold != kNoIndex)
            keyThreshold[r.channel] = r.keyThreshold;
        return 0;
    }
    case kCmdPropertyWrite:
        return 0;
    case kCmdSetEnable: {
        if (!p || paramBytes < offsetof(sSetEnableCmd, value) + sizeof(uint32_t))
            return 0xFFFFFFFF;
        sSetEnableCmd e{};
        std::memcpy(&e, p, offsetof(sSetEnableCmd, value) + sizeof(uint32_t));
        if (e.channel >= kChannels)
            return 0xFFFFFFFF;
        enable[e.channel] = e.value;
        uint64_t sum = 0;
        for (uint32_t e : enable)
            sum += e;
        if (sum && !initialised)
            return PostInit() ? 0 : 0xFFFFFFFF;
        if (!sum && initialised)
            PostDeInit();
        return 0;
    }
    default:
        return 0xFFFFFFFF;
    }
}
