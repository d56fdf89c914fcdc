#include "camera/faces/detect/CDcnAttnEbony.h"

#include <cstring>
#include <new>

#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/common/util/CAllocatorLinear.h"
#include "camera/common/util/CDebugUtility.h"
#include "camera/common/util/CProfileUtility.h"
#include "camera/common/util/isp_clock.h"
#include "camera/faces/client/NetBufferSpares.h"
#include "camera/faces/detect/FwDetectorOdProc.h"
#include "camera/faces/detect/ZidAttnAlgoContainer.h"
#include "camera/faces/detect/face_regions.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/log.h"
#include "kfx/os/heap.h"
#include "kfx/os/kernel.h"

namespace {

constexpr int kRetryTicks = 3;
constexpr int kStopWaitTicks = 1000;
constexpr uint32_t kDrainAll = 0xFFFF;  // a post-processing message: end every frame in flight
constexpr uint32_t kHeaderWritten = 1u << 16;
constexpr uint32_t kHeaderDepthNoPass = 1u << 20;
constexpr uint32_t kHeaderSkipped = 1u << 21;
constexpr uint32_t kFeedbackDepthNoPass = 256;
constexpr uint32_t kFormatPacked = 71;  // the capture's 10-bit packed layout
constexpr uint32_t kFormatReduced = 5;
constexpr uint32_t kFormatWide = 4;  // 16-bit samples
constexpr uint32_t kOdShiftLimit = 16384;
constexpr uint32_t kMmsMax = 4095;

enum eProfileNode : uint32_t {
    kNodeAdPre = 0,
    kNodeAdCrop = 1,
    kNodeOdPre = 6,
    kNodeOdCrop = 7,
    kNodeOdPost = 9,
    kNodeOdShift = 10,
};

bool IdentifiesUser(uint32_t flowType) {
    return flowType == 0 || flowType == 3;
}

ResizeConfig PipeResize(const FwDetectorCropResizeCfg& c, uint16_t inWidth, uint16_t inHeight) {
    ResizeConfig r{};
    r.inWidth = inWidth;
    r.inHeight = inHeight;
    r.outWidth = static_cast<uint16_t>(c.destinationWidth);
    r.outHeight = static_cast<uint16_t>(c.destinationHeight);
    r.cropX = static_cast<uint32_t>(c.sourceX);
    r.cropY = static_cast<uint32_t>(c.sourceY);
    r.stepX = c.stepX;
    r.stepY = c.stepY;
    r.invStepX = c.scaleX;
    r.invStepY = c.scaleY;
    r.downscaleX = c.upscaleX == 0;
    r.downscaleY = c.upscaleY == 0;
    return r;
}

// The multi-scale window as the pipe takes it in one word, bit 0 enabling it.
sCIspGeneralProcessParamVisPipeMMS PipeMms(const FwDetectorAdPreProcMmsCfg& m) {
    const uint64_t word = 1u | (uint64_t{m.x} & 0xFFF) << 1 | (uint64_t{m.y} & 0x1FFF) << 13 |
                          (uint64_t{m.width} & 0xFFF) << 32 | (uint64_t{m.height} & 0x1FFF) << 44;
    return {static_cast<uint32_t>(word), static_cast<uint32_t>(word >> 32),
            static_cast<uint32_t>(m.sampleMin) | static_cast<uint32_t>(m.sampleMax) << 16};
}

}  // namespace

struct CDcnAttnEbony::Resource {
    CNxrClient* nxrClient;
    CAllocatorLinear* allocator;
    CDcnZIDMetaManager* metaManager;
    CIspOperationFennel::RunTimeResource* visPipeResource;
    CIspOperationVisPipeFennel* visPipe;
    sCIspGeneralProcessGCPrimConf_VisPipesKey* visConfig;
    ZidAttnAlgoContainer* algo;
    AttnFrameContext ctx[kFrameContexts];
    // attnIn, attnOut, adNetInput, loOut, odNetInput, odNetOut
    NetBufferSpares<6, kFrameContexts - kContexts> spares;
    CNxrModelInfo attnModel, loModel, odModel;
    uint64_t sharedSize, pioSize;
    void* blockAddress;
    uint64_t blockSize;
    uint32_t blockHandle;
    uint8_t* sharedBuffer;
    uint8_t* pioMemory;
    uint8_t* depthScratch;
    uint64_t depthTime;
    uint32_t depthFrame;
    uint32_t fpdStatus;
    CProfileUtility* profiler;
    uint8_t initialised;

    CNxrSharedMemoryHandle Shared() const { return {blockAddress, blockSize, blockHandle}; }
};

namespace {

// The semaphore that the expiry timer gives the filter's task, with its place in the signal pool
// reserved; 0 when there is none.
kfx::os::SemaphoreId TakeExpirySignal() {
    const kfx::os::SemaphoreId semaphore = CSemaphorePool::Take();
    if (!semaphore)
        return 0;
    if (CSignalPool::instance && !CSignalPool::instance->Acquire()) {
        CSemaphorePool::Give(semaphore);
        return 0;
    }
    return semaphore;
}

}  // namespace

CDcnAttnEbony::CDcnAttnEbony(const char* name, CObject* parent, int priority, uint32_t value,
                             size_t channels)
    : CDcnAttnEbony(name, parent, priority, value, channels, TakeExpirySignal()) {}

CDcnAttnEbony::CDcnAttnEbony(const char* name, CObject* parent, int priority, uint32_t value,
                             size_t channels, kfx::os::SemaphoreId expiry)
    : CDcnProcEbony(name, parent, priority, value, channels, expiry), m_expirySemaphore(expiry) {
    // The task gives the semaphore and its signal back when it ends.
    m_expiryTimer = m_expirySemaphore ? kfx::os::TimerAllocate() : nullptr;
    if (!m_expiryTimer)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "AD: no expiry timer\n");
    resourceLock = CResourcePool::Take();
    if (resourceLock)
        kfx::os::ResourceDefine(resourceLock, true);
    controlBlock = new (_kfxCalloc(1, sizeof(ControlBlock))) ControlBlock{};
    controlBlock->noPassThrough = 1;
    controlBlock->skipWhenLatched = 1;
    resource = static_cast<Resource*>(_kfxCalloc(1, sizeof(Resource)));
    netInitialised = 0;
    if (!instance)
        instance = this;
}

constinit CDcnAttnEbony* CDcnAttnEbony::instance = nullptr;

CDcnAttnEbony::~CDcnAttnEbony() {
    if (instance == this)
        instance = nullptr;
    // The timer goes before the task gives its semaphore back.
    if (m_expiryTimer) {
        kfx::os::TimerStop(m_expiryTimer);
        kfx::os::TimerFree(m_expiryTimer);
        m_expiryTimer = nullptr;
    }
    ResourceRelease();
    netInitialised = 0;
    // The task goes before the blocks it works on.
    TearDown();
    if (resource)
        for (AttnFrameContext& c : resource->ctx)
            if (c.inUse)
                ReleaseBuffers(c.buffers, 4);
    _kfxFree(resource);
    resource = nullptr;
    _kfxFree(controlBlock);
    controlBlock = nullptr;
    if (resourceLock && CResourcePool::instance)
        CResourcePool::instance->Return(resourceLock);
}

CDcnProcEbony::FrameContext* CDcnAttnEbony::ctxs(size_t index) {
    KFX_ASSERT(index < kFrameContexts);
    return resource ? &resource->ctx[index] : nullptr;
}

uint32_t CDcnAttnEbony::ChipId() const {
    return CSystemConfigurator::instance ? CSystemConfigurator::instance->PlatformIdGet()
                                         : m_platform;
}

void CDcnAttnEbony::ReleaseBuffers(CBuffer** buffers, size_t count) {
    for (size_t i = 0; i < count; i++)
        if (buffers[i]) {
            buffers[i]->Release();
            buffers[i] = nullptr;
        }
}

// ---- Resources -------------------------------------------------------------------------------

int CDcnAttnEbony::ResourceInitialize() {
    Resource& r = *resource;
    if (!CNxrClient::Ready()) {
        KFX_WARN("[NxrIpc] nxrclient not initialized");
        return -1;
    }
    // Until the resource is marked initialised the link-down call-back leaves it alone; a link
    // that goes down meanwhile is seen by its count.
    uint32_t downs;
    {
        CScopedLock lock(resourceLock);
        downs = linkDowns;
    }
    r.nxrClient = CNxrClient::instance;
    r.profiler = new CProfileUtility();
    r.metaManager = new CDcnZIDMetaManager(this);

    CNxrModelInfo* models[3] = {&r.attnModel, &r.loModel, &r.odModel};
    const uint16_t programs[3] = {kAttentionProgram, kLandmarkProgram, kOcclusionProgram};
    for (size_t i = 0; i < 3; i++) {
        CNxrModelInfo& m = *models[i];
        std::memset(&m, 0, sizeof m);
        m.builtinProgramId = programs[i];
        m.userId = kUserId;
        std::memset(&m.context, 0xFF, 8);
        // Only the attention program's link going down releases the resource.
        if (CDcnProcEbony::NetInitialize(m, &CDcnProcEbony::NetProcDone, this,
                                         i == 0 ? &CDcnAttnEbony::IpcDownCb : nullptr,
                                         __FILE_NAME__) != 0) {
            r.initialised = 1;  // what was built so far goes with the release
            ResourceRelease();
            return -2;
        }
    }

    r.pioSize = CIspOperationVisPipeFennel::kValueBytes + CIspOperationVisPipeFennel::kPacketBytes;
    uint64_t largest = 0;
    for (CNxrModelInfo* m : models)
        for (uint64_t s : {m->maxInputSize, m->maxOutputSize, m->maxIntermediateSize})
            largest = s > largest ? s : largest;
    r.sharedSize = (largest + kSharedAlign - 1) / kSharedAlign * kSharedAlign;

    const uint32_t chip = ChipId();
    const SysPlatformId platformId = SysPlatformIdOf(chip);
    if (platformId == 0 && DbgLevelGet() > 29)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Fw platform %d\n",
                       static_cast<int>(chip));

    auto* allocator = new CAllocatorLinear(CAllocatorLinear::Type::Ipc);
    r.allocator = allocator;
    for (size_t i = 0; i < kFrameContexts; i++) {
        AttnFrameContext& c = r.ctx[i];
        c.inUse = 0;
        c.held = 0;
        c.frameIndex = ~0u;
        c.metaManager = new CDcnZIDMetaManager(this);
        // Past the base's contexts, the buffers the accelerator reaches are the spare sets'.
        const auto reached = [&](size_t k, uint8_t** own) {
            return reinterpret_cast<void**>(i < kContexts ? own : r.spares.Slot(i - kContexts, k));
        };
        r.allocator->request(reached(0, &c.attnIn), r.attnModel.maxInputSize, 1);
        r.allocator->request(reached(1, &c.attnOut), r.attnModel.maxOutputSize, 1);
        r.allocator->request(reinterpret_cast<void**>(&c.adCrop), kCropBytes, 1);
        r.allocator->request(reinterpret_cast<void**>(&c.adUpright), kCropBytes, 1);
        r.allocator->request(reached(2, &c.adNetInput), kCropBytes, 1);
        r.allocator->request(reached(3, &c.loOut), kLandmarkOutputBytes, 1);
        r.allocator->request(reinterpret_cast<void**>(&c.odCrop), kCropBytes, 1);
        r.allocator->request(reached(4, &c.odNetInput), kNetInputBytes, 1);
        r.allocator->request(reached(5, &c.odNetOut), kNetInputBytes, 1);
    }
    r.allocator->request(reinterpret_cast<void**>(&r.sharedBuffer), r.sharedSize, 64);
    r.allocator->request(reinterpret_cast<void**>(&r.pioMemory), r.pioSize, 64);
    r.allocator->request(reinterpret_cast<void**>(&r.depthScratch), kDepthScratchBytes, 64);
    const bool allocated = allocator->allocate() == 1;
    CScopedLock lock(resourceLock);
    r.initialised = 1;  // from here on a failure releases what exists
    if (!allocated || linkDowns != downs) {
        if (allocated) {
            // The client took its buffers back with the link (or the block is the new link's,
            // which the client frees at its next link-down): none is given back from here.
            allocator->abandon();
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "AD shared memory Obj: link went down\n");
        } else {
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "AD shared memory Obj: no memory\n");
        }
        ResourceRelease();
        return -1;
    }
    r.blockAddress = r.allocator->Block();
    r.blockSize = r.allocator->TotalSize();
    r.blockHandle = r.allocator->IpcHandle();
    r.depthTime = 0;
    r.depthFrame = ~0u;

    r.visPipeResource = new CIspOperationFennel::RunTimeResource();
    r.visPipeResource->Acquire(0);
    r.visConfig = new sCIspGeneralProcessGCPrimConf_VisPipesKey();
    CIspOperationVisPipeFennel::configReset(*r.visConfig);
    r.visPipe = new CIspOperationVisPipeFennel("Attn", this, r.visConfig, r.pioMemory,
                                               static_cast<uint32_t>(r.pioSize));

    r.algo = ZidAttnAlgoContainer::build();
    (void)r.algo->initialize(platformId, *controlBlock);
    return 0;
}

// The block goes back to the client after the resource lock is given back, unless the caller
// holds it: the link-down call-back, which holds the client's access lock already, or a set-up
// whose block went with the link.
void CDcnAttnEbony::ResourceRelease() {
    if (!resource)
        return;
    CAllocatorLinear* allocator = nullptr;
    if (resourceLock) {
        CScopedLock lock(resourceLock);
        allocator = ResourceReleaseLocked();
    } else {
        allocator = ResourceReleaseLocked();
    }
    if (allocator) {
        allocator->deallocate();
        delete allocator;
    }
}

CAllocatorLinear* CDcnAttnEbony::ResourceReleaseLocked() {
    if (!resource->initialised)
        return nullptr;
    Resource& r = *resource;
    delete r.profiler;
    r.profiler = nullptr;
    CAllocatorLinear* allocator = r.allocator;
    r.allocator = nullptr;
    for (AttnFrameContext& c : r.ctx) {
        delete c.metaManager;
        c.metaManager = nullptr;
        c.attnIn = c.attnOut = c.adCrop = c.adUpright = c.adNetInput = nullptr;
        c.loOut = c.odCrop = c.odNetInput = c.odNetOut = nullptr;
    }
    r.spares.Forget();
    if (r.visPipeResource) {
        r.visPipeResource->Release();
        delete r.visPipeResource;
        r.visPipeResource = nullptr;
    }
    delete r.algo;
    r.algo = nullptr;
    delete r.visPipe;
    r.visPipe = nullptr;
    delete r.visConfig;
    r.visConfig = nullptr;
    delete r.metaManager;
    r.metaManager = nullptr;
    r.sharedBuffer = r.pioMemory = r.depthScratch = nullptr;
    r.blockAddress = nullptr;
    r.blockSize = 0;
    r.initialised = 0;
    return allocator;
}

// The attention program's link went down: runs in the task that takes it down, before the shared
// buffers go. The lock waits for the frame road to leave the resource; the frames that were
// waiting for the accelerator end in the filter's own task.
void CDcnAttnEbony::IpcDownCb(void* context) {
    auto* self = static_cast<CDcnAttnEbony*>(context);
    if (!self || !self->resourceLock)
        return;
    {
        CScopedLock lock(self->resourceLock);
        self->linkDowns++;
        self->ResourceRelease();
        self->netInitialised = 0;
    }
    kfxMsg m{};
    m.header = KfxHeaderWord(kKfxMsgData, 0, 8);
    const uint32_t words[2] = {kDrainAll, 0};
    std::memcpy(m.body.data, words, sizeof words);
    if (self->PostPipe()->Post(&m, 0) != 0)
        CLogger::Print("WRN: AD post processing pipe full\n");
}

// Every frame still holding a context ends without its networks' results: its buffers go on
// and its context is free again. The link or the resource is gone, so no call is answered into
// a held context's buffers any more: those are free again too.
void CDcnAttnEbony::EndFramesInFlight() {
    if (!resource)
        return;
    for (size_t i = 0; i < kFrameContexts; i++) {
        AttnFrameContext& c = resource->ctx[i];
        if (!c.inUse)
            continue;
        bool occlusion = false;
        for (uint32_t k = 0; k < c.programCount && k < kMaxPrograms; k++)
            occlusion = occlusion || c.programIds[k] == kOcclusionProgram;
        CLogger::Print("AD: fr %d ends with the networks down\n", static_cast<int>(c.frameIndex));
        FrameDone(c.channel, 4, c.buffers, c.payloadLength, c.payload, static_cast<long>(i),
                  c.statusWord | (occlusion ? odPostFailed : adPostFailed));
    }
    FreeHeld();
}

void CDcnAttnEbony::DataProcessor(size_t input, size_t size, void* data) {
    uint32_t word = 0;
    if (data && size >= sizeof word)
        std::memcpy(&word, data, sizeof word);
    if (word == kDrainAll) {
        EndFramesInFlight();
        return;
    }
    // The last answer of a held context's calls: its frame went on already, so nothing is
    // post-processed.
    uint32_t words[2] = {kContexts, 0};
    if (data && size >= sizeof words)
        std::memcpy(words, data, sizeof words);
    if (resource && words[0] < kContexts && resource->ctx[words[0]].held &&
        resource->ctx[words[0]].tag == words[1]) {
        CallAnswered(words[0]);
        return;
    }
    CDcnProcEbony::DataProcessor(input, size, data);
}

// One try: a client that is not up, or a program it cannot prepare, leaves the networks for the
// next frame or request to try again, so that the filter's task goes on answering its channel
// commands meanwhile.
void CDcnAttnEbony::InitializeOnce() {
    // Frames from before a release hold contexts that the new resource would forget.
    EndFramesInFlight();
    // Without the resource lock: the client's calls take its access lock, which a link going down
    // holds while its call-back waits for the resource lock.
    const int rc = ResourceInitialize();
    if (rc == -1) {
        kfx::os::TaskDelay(kRetryTicks);
        CLogger::Print("NxrIpc not initialized, delay 3ms to re-try\n");
    }
    if (rc == 0)
        netInitialised = 1;
}

// ---- The frame road --------------------------------------------------------------------------

void CDcnAttnEbony::BufferProcessor(size_t input, size_t count, CBuffer** buffers,
                                    size_t extraBytes, void* extra) {
    ControlBlock& cb = *controlBlock;
    if (cb.bypassNxr || !resource) {
        CIOObject::BufferProcessor(input, count, buffers, extraBytes, extra);
        return;
    }
    if (!netInitialised) {
        InitializeOnce();
        KFX_WARN("ADDCN: initialize at first frame %d", netInitialised ? 0 : -1);
        if (!netInitialised) {
            CIOObject::BufferProcessor(input, count, buffers, extraBytes, extra);
            return;
        }
    }
    // The resource stays whole while the frame road uses it: the down call-back waits. The calls
    // go to the accelerator after the lock is given back, since the client's access lock is held
    // while the link goes down.
    m_toSend = -1;
    {
        CScopedLock lock(resourceLock);
        if (!resource->initialised) {
            CIOObject::BufferProcessor(input, count, buffers, extraBytes, extra);
            return;
        }
        FrameProcessor(input, count, buffers, extraBytes, extra);
    }
    if (m_toSend >= 0)
        SendCalls(static_cast<size_t>(m_toSend));
}

void CDcnAttnEbony::FrameProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                                   void* extra) {
    ControlBlock& cb = *controlBlock;
    const size_t channel = InputChannel(input);
    const size_t depthIndex = InputIndex(channel, 0, 1);
    cb.frameCount++;
    if (count != 4 || !buffers[0] || !buffers[1] || !buffers[2] || !buffers[3]) {
        KFX_ERROR("AD frSkip: invalid input buffers");
        KFX_ERROR("Raw %p sMeta %p hMeta %p Bufs %p",
                  count > 0 ? static_cast<void*>(buffers[0]) : nullptr,
                  count > 1 ? static_cast<void*>(buffers[1]) : nullptr,
                  count > 2 ? static_cast<void*>(buffers[2]) : nullptr,
                  static_cast<void*>(buffers));
        CIOObject::BufferProcessor(input, count, buffers, extraBytes, extra);
        return;
    }
    Resource& r = *resource;
    const sMetaData* meta =
        buffers[1]->PlaneAddress(0) && buffers[1]->PlaneSize(0) >= sizeof(sMetaData)
            ? static_cast<const sMetaData*>(buffers[1]->PlaneAddress(0))
            : nullptr;
    auto* block = static_cast<uint8_t*>(buffers[2]->PlaneAddress(0));
    const std::span<uint8_t> shared(block, block ? buffers[2]->PlaneSize(0) : 0);
    const auto* header = shared.size() >= sizeof(sCIspMetaDataShared)
                             ? reinterpret_cast<const sCIspMetaDataShared*>(block)
                             : nullptr;
    sCIspMetaDataSharedAttention* attn = HostSectionGet<sCIspMetaDataSharedAttention>(shared);
    const uint32_t frame = header ? header->frameNumber : 0;
    const uint32_t flowType = meta ? meta->faceId.flowType : 0;

    // Section 0 is the frame's own information on this generation: the attention section is
    // always cleared for the frame.
    if (attn) {
        std::memset(attn, 0, sizeof *attn);
        attn->arrivalTime = IspTimeCodeGet();
    }
    if (frame == 0) {
        r.depthTime = 0;
        r.depthFrame = ~0u;
    }

    if (input == depthIndex) {
        const auto* depth = HostSectionGet<sCIspMetaDataSharedDepth>(shared);
        CBuffer* image = buffers[3];
        if (cb.depthInput && IdentifiesUser(flowType) && depth && depth->written &&
            r.depthScratch) {
            const uint32_t bytes = image->Payload(0) ? image->Payload(0) : image->PlaneSize(0);
            const uint32_t n = bytes < kDepthScratchBytes ? bytes : kDepthScratchBytes;
            if (image->PlaneAddress(0)) {
                image->Invalidate();
                std::memcpy(r.depthScratch, image->PlaneAddress(0), n);
            }
            r.depthTime = IspTimeCodeGet();
            r.depthFrame = frame;
            r.fpdStatus = depth->probingPassed == 1 ? kFpdStatusClear : kFpdStatusObstructed;
            if (attn) {
                attn->depthFrame = frame;
                if (depth->probingPassed == 0) {
                    attn->header |= kHeaderWritten | kHeaderDepthNoPass;
                    attn->feedbackCode = kFeedbackDepthNoPass;
                }
            }
        }
        ReleaseBuffers(buffers, 4);
        return;
    }

    if (attn)
        attn->depthFrame = r.depthFrame;
    const bool noIdentifier = meta == nullptr || meta->faceId.biometricId == 255;
    const bool latchedSkip =
        cb.skipWhenLatched && IdentifiesUser(flowType) && noIdentifier && cb.engagementLatched;
    const bool skip = (cb.perfTest ? (frame & 1) != 0 : latchedSkip) || cb.skipAttentionNets;
    if (attn)
        attn->header = skip ? attn->header | kHeaderSkipped : attn->header & ~kHeaderSkipped;

    ExpireContexts();
    long index = PostProcContextAcquire();
    if (index < 0)
        index = TakeBackHeld();
    if (index < 0) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "AD frSkip: proc. context not avail. %zu\n",
                           static_cast<size_t>(PostProcContextOutstanding()));
        FrameDone(channel, 4, buffers, extraBytes, extra, -1, noContext);
        return;
    }
    AttnFrameContext& c = r.ctx[index];
    for (size_t i = 0; i < 4; i++)
        c.buffers[i] = buffers[i];
    c.inUse = 1;
    std::memset(c.done, 0, sizeof c.done);
    c.refused = 0;
    c.programCount = 0;
    c.bio = !noIdentifier;
    c.payloadLength = extraBytes < kPayloadBytes ? extraBytes : kPayloadBytes;
    std::memset(c.payload, 0, sizeof c.payload);
    if (extra && c.payloadLength)
        std::memcpy(c.payload, extra, c.payloadLength);
    c.payloadAddress = extra;
    c.channel = channel;
    c.frameIndex = frame;
    c.tag = static_cast<uint16_t>(frame);
    c.attnSkipped = skip;
    c.statusWord = ctxValid;
    c.sent = 0;
    c.held = 0;
    c.adResults = {};
    c.odResults = {};
    c.face = {};
    c.metaManager->reset();
    c.metaManager->initialize(buffers[1], buffers[2]);
    c.faceIndex = 0xFFFF;
    uint32_t faceIndex = 0;
    const bool faceFound = c.metaManager->getOneFace(c.face, faceIndex) == 1;
    if (faceFound)
        c.faceIndex = faceIndex;

    if (cb.forceOd) {
        OdFrameProcessor(static_cast<size_t>(index));
        return;
    }
    const SysPlatformId platformId = SysPlatformIdOf(ChipId());
    if (platformId >= 5 && platformId <= 12 && !faceFound)
        OdFrameProcessor(static_cast<size_t>(index));
    else
        AdFrameProcessor(static_cast<size_t>(index));
}

// Submits each program of the context's list with its own call record; the base's network-done
// handling wakes the filter when all have answered.
void CDcnAttnEbony::Submit(size_t index, const uint16_t* programs, size_t count) {
    Resource& r = *resource;
    AttnFrameContext& c = r.ctx[index];
    c.programCount = static_cast<uint32_t>(count);
    for (size_t i = 0; i < count; i++)
        c.programIds[i] = programs[i];
    if (controlBlock->noNetExecution) {
        c.message = {};
        c.message.header = KfxHeaderWord(kKfxMsgData, 0, 8);
        const uint32_t words[2] = {static_cast<uint32_t>(index), c.tag};
        std::memcpy(c.message.body.data, words, sizeof words);
        c.startTime = c.doneTime = IspTimeCodeGet();
        for (size_t i = 0; i < count; i++)
            c.done[programs[i]] = 1;
        PostPipe()->Post(&c.message, kfx::os::kWaitForever);
        return;
    }
    m_toSend = static_cast<long>(index);
}

// Outside the resource lock: the call records are the context's, the buffers' addresses were
// fixed while the lock was held, and a link that went down meanwhile refuses the call.
void CDcnAttnEbony::SendCalls(size_t index) {
    Resource& r = *resource;
    AttnFrameContext& c = r.ctx[index];
    const CNxrSharedMemoryHandle shared = r.Shared();
    const uint32_t count = c.programCount;
    uint32_t programs[kMaxPrograms];
    for (uint32_t i = 0; i < count; i++)
        programs[i] = c.programIds[i];
    c.sentTick = kfx::os::Ticks();
    c.sent = 1;
    for (uint32_t i = 0; i < count; i++) {
        CNxrModelInfo& model = programs[i] == kAttentionProgram  ? r.attnModel
                               : programs[i] == kLandmarkProgram ? r.loModel
                                                                 : r.odModel;
        const int rc = NetProcessor(c, index, model, shared, i, __FILE_NAME__);
        m_counters[1]++;
        if (rc != 0) {
            // Nothing will answer this call or the ones after it: the frame ends without its
            // networks' results. A call sent before it keeps the context until its answer.
            CLogger::Print("AD nxrReq failed %d fr %d\n", rc, static_cast<int>(c.frameIndex));
            for (uint32_t k = i; k < count; k++)
                if (programs[k] < kNxrBuiltinPrograms)
                    c.done[programs[k]] = 1;
            FrameDone(
                c.channel, 4, c.buffers, c.payloadLength, c.payload, static_cast<long>(index),
                c.statusWord | (programs[0] == kOcclusionProgram ? odPostFailed : adPostFailed));
            // The earlier call may have been answered before the rest were marked.
            CallAnswered(index);
            ExpiryArm();
            return;
        }
    }
    ExpiryArm();
}

// A frame whose calls the accelerator has not answered ends without their results: its buffers
// go on, while its context stays with the calls until they are answered (CallAnswered).
void CDcnAttnEbony::ExpireContexts() {
    if (!resource)
        return;
    const uint64_t now = kfx::os::Ticks();
    const uint64_t expiry = static_cast<uint64_t>(kCallExpiryMs) * kfx::os::TicksPerSecond() / 1000;
    CScopedLock lock(resourceLock);
    // With the networks down, the frames in flight end on the link-down's own path.
    if (!resource->initialised)
        return;
    for (size_t i = 0; i < kContexts; i++) {
        AttnFrameContext& c = resource->ctx[i];
        if (c.held)
            CallAnswered(i);
        if (!c.inUse || !c.sent || now - c.sentTick <= expiry)
            continue;
        bool answered = c.programCount > 0;
        bool occlusion = false;
        for (uint32_t k = 0; k < c.programCount && k < kMaxPrograms; k++) {
            answered = answered && c.programIds[k] < kNxrBuiltinPrograms && c.done[c.programIds[k]];
            occlusion = occlusion || c.programIds[k] == kOcclusionProgram;
        }
        // Every reply came: the post-processing message is on its way.
        if (answered)
            continue;
        CLogger::Print("AD: fr %d networks overdue\n", static_cast<int>(c.frameIndex));
        FrameDone(c.channel, 4, c.buffers, c.payloadLength, c.payload, static_cast<long>(i),
                  c.statusWord | (occlusion ? odPostFailed : adPostFailed));
    }
}

void CDcnAttnEbony::ExpiryArm() {
    if (!m_expiryTimer || !resource)
        return;
    kfx::os::TimerStop(m_expiryTimer);
    // With the networks down nothing expires: the frames in flight end on the link-down's path.
    if (!resource->initialised)
        return;
    bool waiting = false;
    uint64_t oldest = 0;
    for (size_t i = 0; i < kContexts; i++) {
        const AttnFrameContext& c = resource->ctx[i];
        if (c.inUse && c.sent && (!waiting || c.sentTick < oldest)) {
            waiting = true;
            oldest = c.sentTick;
        }
    }
    if (!waiting)
        return;
    // Overdue is more than the expiry after the send.
    const uint64_t due =
        oldest + static_cast<uint64_t>(kCallExpiryMs) * kfx::os::TicksPerSecond() / 1000 + 1;
    const uint64_t now = kfx::os::Ticks();
    kfx::os::TimerStart(m_expiryTimer, due > now ? static_cast<int>(due - now) : 1, 0,
                        m_expirySemaphore);
}

long CDcnAttnEbony::SignalProcessor(long semaphore) {
    if (semaphore != m_expirySemaphore || !m_expirySemaphore || !resource)
        return 0;
    ExpireContexts();
    ExpiryArm();
    return 0;
}

bool CDcnAttnEbony::CallsOut(const AttnFrameContext& c) {
    if (!c.sent)
        return false;
    for (uint32_t k = 0; k < c.programCount && k < kMaxPrograms; k++)
        if (c.programIds[k] < kNxrBuiltinPrograms && !c.done[c.programIds[k]])
            return true;
    return false;
}

void CDcnAttnEbony::CallAnswered(size_t index) {
    AttnFrameContext& c = resource->ctx[index];
    if (!c.held || CallsOut(c))
        return;
    CLogger::Print("AD: late answer of fr %d dropped\n", static_cast<int>(c.frameIndex));
    c.held = 0;
    c.frameIndex = ~0u;
    PostProcContextRelease(index);
}

// With every context waiting on an answer the frames would go without networks for as long as
// the accelerator keeps them: the one longest unanswered, the likeliest to have been lost, is
// taken back instead. Its calls may still be carried out, reading its inputs and writing its
// outputs, so the context goes on with a spare set of the buffers the accelerator reaches and
// its own set stays aside, named by the calls' context and tag, until their replies come
// (LateReply) or the link goes down. The resource has a spare set for each of its contexts
// past the base's; with all of them aside, the one whose calls went out first is given up.
long CDcnAttnEbony::TakeBackHeld() {
    if (!resource)
        return -1;
    long oldest = -1;
    for (size_t i = 0; i < kContexts; i++) {
        const AttnFrameContext& c = resource->ctx[i];
        if (c.held && (oldest < 0 || c.sentTick < resource->ctx[oldest].sentTick))
            oldest = static_cast<long>(i);
    }
    if (oldest < 0)
        return -1;
    AttnFrameContext& c = resource->ctx[oldest];
    uint32_t pending = 0;
    for (uint32_t k = 0; k < c.programCount && k < kMaxPrograms; k++)
        if (c.programIds[k] < kNxrBuiltinPrograms && !c.done[c.programIds[k]])
            pending |= 1u << c.programIds[k];
    uint32_t gaveUp = 0;
    if (resource->spares.Park(
            {&c.attnIn, &c.attnOut, &c.adNetInput, &c.loOut, &c.odNetInput, &c.odNetOut},
            static_cast<uint32_t>(oldest), c.tag, c.frameIndex, pending, c.sentTick, gaveUp))
        CLogger::Print("AD: buffers of fr %d given up, its calls never answered\n",
                       static_cast<int>(gaveUp));
    CLogger::Print("AD: ctx %d taken back, the calls of fr %d never answered\n",
                   static_cast<int>(oldest), static_cast<int>(c.frameIndex));
    // From here a reply of those calls finds the context expecting nothing and is a late one.
    c.programCount = 0;
    c.held = 0;
    c.frameIndex = ~0u;
    return oldest;
}

// In the client's task. The resource lock orders it with the take-back, which runs under it.
void CDcnAttnEbony::LateReply(uint32_t index, uint16_t tag, uint32_t program) {
    CScopedLock lock(resourceLock);
    if (!resource || !resource->initialised || program >= kNxrBuiltinPrograms)
        return;
    bool freed = false;
    uint32_t frame = 0;
    if (resource->spares.Answer(index, tag, program, freed, frame) && freed)
        CLogger::Print("AD: late answer of fr %d dropped\n", static_cast<int>(frame));
}

void CDcnAttnEbony::FreeHeld() {
    if (!resource)
        return;
    for (size_t i = 0; i < kContexts; i++) {
        AttnFrameContext& c = resource->ctx[i];
        if (!c.held)
            continue;
        c.held = 0;
        c.frameIndex = ~0u;
        PostProcContextRelease(i);
    }
    resource->spares.FreeAll();
}

long CDcnAttnEbony::ContextsOutstanding() const {
    long n = 0;
    if (resource)
        for (size_t i = 0; i < kContexts; i++)
            n += resource->ctx[i].inUse != 0;
    return n;
}

size_t CDcnAttnEbony::CallsHeld() const {
    if (!resource)
        return 0;
    size_t n = resource->spares.Parked();
    for (size_t i = 0; i < kContexts; i++)
        n += resource->ctx[i].held != 0;
    return n;
}

void CDcnAttnEbony::AdFrameProcessor(size_t index) {
    Resource& r = *resource;
    AttnFrameContext& c = r.ctx[index];
    if (PreProcessor(c) != 0) {
        FrameDone(c.channel, 4, c.buffers, c.payloadLength, c.payload, static_cast<long>(index),
                  c.statusWord | adPreFailed);
        return;
    }
    c.inputs[0] = reinterpret_cast<uint64_t>(c.attnIn);
    c.inputs[1] = reinterpret_cast<uint64_t>(c.adNetInput);
    c.outputs[0] = reinterpret_cast<uint64_t>(c.attnOut);
    c.outputs[1] = reinterpret_cast<uint64_t>(c.loOut);
    c.intermediate = reinterpret_cast<uint64_t>(r.sharedBuffer);
    const uint16_t programs[2] = {kAttentionProgram, kLandmarkProgram};
    Submit(index, programs, 2);
}

int CDcnAttnEbony::PreProcessor(AttnFrameContext& c) {
    Resource& r = *resource;
    ControlBlock& cb = *controlBlock;
    ZidAttnAlgoContainer& algo = *r.algo;
    r.profiler->startNode(kNodeAdPre, "AD PRE");
    uint32_t faceIndex = 0;
    bool full = false;
    FwDetectorCropResizeCfg crop{};
    FwDetectorAdPreProcMmsCfg mms{};
    if (c.metaManager->getOneFace(c.face, faceIndex) != 1 ||
        !algo.preProc->generateCropResizeMmsCfgs(c.face.box, full, crop, mms)) {
        r.profiler->stopNode(kNodeAdPre);
        return -1;
    }
    const auto* meta = static_cast<const sMetaData*>(c.buffers[1]->PlaneAddress(0));
    cb.cropFormatSet = 1;
    cb.cropFormat =
        meta && ((meta->faceId.imageFormat >> 32) & 0xF) != 0 ? kFormatReduced : kFormatPacked;
    CBuffer* source = full ? c.buffers[0] : c.buffers[3];
    CIspOperationFennel::_sBufferInfo in{};
    in.stride = source->Stride(0) ? source->Stride(0) : (full ? kFullWidth * 2 : kDepthColumns * 2);
    in.address = reinterpret_cast<uintptr_t>(source->PlaneAddress(0));
    if (full) {
        in.format = static_cast<uint16_t>(cb.cropFormat);
        in.width = kFullWidth;
        in.height = kFullHeight;
        if (cb.cropFormat == kFormatPacked)
            in.address += 2u * in.stride;
    } else {
        in.format = kFormatReduced;
        in.width = kDepthColumns;
        in.height = kDepthRows;
    }
    in.valid = 1;
    const CIspOperationFennel::_sBufferInfo out{
        kCropSide * 2, reinterpret_cast<uintptr_t>(c.adCrop), kFormatWide, kCropSide, kCropSide, 1};
    r.profiler->startNode(kNodeAdCrop, "AD Crop");
    CIspOperationVisPipeFennel::configReset(*r.visConfig);
    CIspOperationVisPipeFennel::configRes(
        *r.visConfig,
        PipeResize(crop, static_cast<uint16_t>(in.width), static_cast<uint16_t>(in.height)), true);
    CIspOperationVisPipeFennel::configMms(*r.visConfig, PipeMms(mms), true);
    r.visPipe->setConfig(*r.visConfig);
    CIspOperationVisPipeFennel::sResult stats{};
    const int rc = r.visPipe->Operate(*r.visPipeResource, in, &out, 1, &stats);
    r.profiler->stopNode(kNodeAdCrop);
    if (rc != 0) {
        KFX_ERROR("AD: crop failed %d", rc);
        r.profiler->stopNode(kNodeAdPre);
        return -1;
    }
    const int64_t path = c.metaManager->outputPathUUID();
    if (cb.saveIntermediates)
        CDebugUtility::fileWrite(c.adCrop, kCropBytes, "FD-%llu/ad-resout-%03d.raw",
                                 static_cast<unsigned long long>(path),
                                 static_cast<int>(c.frameIndex));
    uint32_t count = stats.first;
    uint64_t sum = stats.second, squares = stats.third;
    if (cb.bitPerfectAd && algo.vectors) {
        std::memcpy(c.adCrop, algo.vectors->crop, SyntheticAttentionVectors::kCropBytes);
        count = 0;
        sum = squares = 0;
        const auto* samples = reinterpret_cast<const uint16_t*>(c.adCrop);
        for (uint32_t y = mms.y; y < mms.y + mms.height && y < kCropSide; y++)
            for (uint32_t x = mms.x; x < mms.x + mms.width && x < kCropSide; x++) {
                const uint32_t v = samples[y * kCropSide + x] >> 2;
                if (v <= kMmsMax) {
                    count++;
                    sum += v;
                    squares += uint64_t{v} * v;
                }
            }
    }
    float mean = 0.0f, stddev = 0.0f;
    FwDetectorMtPreProc::computeMeanStddev(count, sum, squares, mean, stddev);
    FwDetectorAdPreProcGocCfg goc{};
    algo.preProc->generateGocParam(mean, stddev, kFwDetectorFormatU8, goc);
    const FwDetectorBuffer crop16{reinterpret_cast<uint64_t>(c.adCrop),
                                  kCropSide,
                                  kCropSide,
                                  kCropSide * 2,
                                  kFwDetectorFormatU16,
                                  1.0f,
                                  0.0f};
    const FwDetectorBuffer upright{reinterpret_cast<uint64_t>(c.adUpright),
                                   kCropSide,
                                   kCropSide,
                                   kCropSide * 2,
                                   kFwDetectorFormatU16,
                                   1.0f,
                                   0.0f};
    algo.preProc->rotateUpright(crop16, c.face.orientation, upright);
    const auto* u = reinterpret_cast<const uint16_t*>(c.adUpright);
    for (uint32_t i = 0; i < kCropSide * kCropSide; i++)
        c.adNetInput[i] = static_cast<uint8_t>(goc.apply(u[i]));
    algo.setNetInputs(
        c.attnIn,
        static_cast<uint32_t>(r.attnModel.maxInputSize < kNetInputBytes ? r.attnModel.maxInputSize
                                                                        : kNetInputBytes),
        c.face, c.adNetInput);
    if (cb.bitPerfectAd && algo.vectors) {
        const ZidCompareCounts d =
            zidCompareBytes(c.adNetInput, algo.vectors->goc, 1, kNetInputBytes, kNetInputBytes);
        CLogger::Print("AD GOC diff %u sad %llu sum %llu\n", d.differing,
                       static_cast<unsigned long long>(d.absoluteDifference),
                       static_cast<unsigned long long>(d.expectedSum));
    }
    r.profiler->stopNode(kNodeAdPre);
    return 0;
}

void CDcnAttnEbony::OdFrameProcessor(size_t index) {
    Resource& r = *resource;
    AttnFrameContext& c = r.ctx[index];
    if (c.faceIndex != 0xFFFF && !controlBlock->forceOd)
        return;
    if (OdPreProcessor(c) != 0) {
        KFX_ERROR("OD: Pre-processing failed, Skip OD");
        FrameDone(c.channel, 4, c.buffers, c.payloadLength, c.payload, static_cast<long>(index),
                  c.statusWord | odPreFailed);
        return;
    }
    c.inputs[0] = reinterpret_cast<uint64_t>(c.odNetInput);
    c.outputs[0] = reinterpret_cast<uint64_t>(c.odNetOut);
    c.intermediate = reinterpret_cast<uint64_t>(r.sharedBuffer);
    const uint16_t programs[1] = {kOcclusionProgram};
    Submit(index, programs, 1);
}

int CDcnAttnEbony::OdPreProcessor(AttnFrameContext& c) {
    Resource& r = *resource;
    ControlBlock& cb = *controlBlock;
    ZidAttnAlgoContainer& algo = *r.algo;
    if (!algo.odPostProc || algo.odPostProc->config().disabled != 0)
        return -1;
    r.profiler->startNode(kNodeOdPre, "OD PRE");
    FwDetectorCropResizeCfg crop{};
    const bool ok = algo.odPreProc && algo.odPreProc->process(crop);
    r.profiler->stopNode(kNodeOdPre);
    if (!ok) {
        KFX_ERROR("FwDetectorOdPreProc::process failed!\n");
        return -1;
    }
    r.profiler->startNode(kNodeOdCrop, "OD CROP");
    CBuffer* source = c.buffers[3];
    const CIspOperationFennel::_sBufferInfo in{
        source->Stride(0) ? source->Stride(0) : kDepthColumns * 2,
        reinterpret_cast<uintptr_t>(source->PlaneAddress(0)),
        kFormatReduced,
        kDepthColumns,
        kDepthRows,
        1};
    const CIspOperationFennel::_sBufferInfo out{
        kCropSide * 2,  reinterpret_cast<uintptr_t>(c.odCrop),
        kFormatReduced, kCropSide,
        kCropSide,      1};
    CIspOperationVisPipeFennel::configReset(*r.visConfig);
    CIspOperationVisPipeFennel::configRes(*r.visConfig, PipeResize(crop, kDepthColumns, kDepthRows),
                                          true);
    r.visPipe->setConfig(*r.visConfig);
    CIspOperationVisPipeFennel::sResult unused{};
    const int rc = r.visPipe->Operate(*r.visPipeResource, in, &out, 1, &unused);
    r.profiler->stopNode(kNodeOdCrop);
    if (rc != 0) {
        KFX_ERROR("OD: resize failed %d", rc);
        return -1;
    }
    r.profiler->startNode(kNodeOdShift, "OD SHIFT");
    const auto* samples = reinterpret_cast<const uint16_t*>(c.odCrop);
    for (uint32_t i = 0; i < kNetInputBytes; i++)
        c.odNetInput[i] = samples[i] >= kOdShiftLimit ? 255 : static_cast<uint8_t>(samples[i] >> 6);
    if (cb.bitPerfectOd && algo.vectors)
        std::memcpy(c.odNetInput, algo.vectors->odInput, kNetInputBytes);
    r.profiler->stopNode(kNodeOdShift);
    if (cb.saveIntermediates) {
        const auto path = static_cast<unsigned long long>(c.metaManager->outputPathUUID());
        CDebugUtility::fileWrite(c.odCrop, kCropBytes, "FD-%llu/od-resout-%03d.raw", path,
                                 static_cast<int>(c.frameIndex));
        CDebugUtility::fileWrite(c.odNetInput, kNetInputBytes, "FD-%llu/od-netin-%03d.raw", path,
                                 static_cast<int>(c.frameIndex));
    }
    return 0;
}

int CDcnAttnEbony::PostProcessor(size_t index) {
    ControlBlock& cb = *controlBlock;
    if (!resource || index >= kContexts)
        return -1;
    CScopedLock lock(resourceLock);
    AttnFrameContext& c = resource->ctx[index];
    cb.latencyTotal += c.doneTime - c.startTime;
    cb.latencyCount++;
    if (!c.inUse) {
        KFX_ERROR("AD: fr %d all context should be released on ChannelStop",
                  static_cast<int>(c.frameIndex));
        return -1;
    }
    if (c.refused || !resource->initialised) {
        // The accelerator answered with a failure, or its buffers are gone: the outputs say
        // nothing about this frame.
        CLogger::Print("AD: fr %d network refused\n", static_cast<int>(c.frameIndex));
        FrameDone(c.channel, 4, c.buffers, c.payloadLength, c.payload, static_cast<long>(index),
                  c.statusWord | (c.done[kOcclusionProgram] ? odPostFailed : adPostFailed));
        return 0;
    }
    return c.done[kOcclusionProgram] ? OdPostProcessor(index) : AdPostProcessor(index);
}

int CDcnAttnEbony::OdPostProcessor(size_t index) {
    Resource& r = *resource;
    ControlBlock& cb = *controlBlock;
    AttnFrameContext& c = r.ctx[index];
    ZidAttnAlgoContainer& algo = *r.algo;
    r.profiler->startNode(kNodeOdPost, "OD POST");
    const FwDetectorBuffer output{
        reinterpret_cast<uint64_t>(c.odNetOut), 32, 32, 64, 0, 1.0f, 0.0f};
    if (cb.bitPerfectOd && algo.vectors) {
        const ZidCompareCounts d = zidCompareBytes(c.odNetOut, algo.vectors->odOutput, 32, 64, 64);
        CLogger::Print("OD out diff %u sad %llu\n", d.differing,
                       static_cast<unsigned long long>(d.absoluteDifference));
    }
    uint64_t status = c.statusWord;
    if (algo.odPostProc->process(&output, IspTimeCodeGet(), c.odResults)) {
        CLogger::Log("OD score %.3f obstructed %d\n", static_cast<double>(c.odResults.score),
                     static_cast<int>(c.odResults.obstructed));
        if (cb.bitPerfectOd && algo.vectors &&
            compareODResult(c.odResults, *algo.vectors->odResult) != 0)
            CLogger::Print("OD result differs\n");
        if (cb.saveIntermediates)
            CDebugUtility::fileWrite(
                c.odNetOut, kNetInputBytes, "FD-%llu/od-netout-%03d.raw",
                static_cast<unsigned long long>(c.metaManager->outputPathUUID()),
                static_cast<int>(c.frameIndex));
        status |= odValid;
    } else {
        KFX_ERROR("OD: post-processing failed!\n");
        status |= odPostFailed;
    }
    r.profiler->stopNode(kNodeOdPost);
    FrameDone(c.channel, 4, c.buffers, c.payloadLength, c.payload, static_cast<long>(index),
              status);
    return 0;
}

int CDcnAttnEbony::AdPostProcessor(size_t index) {
    Resource& r = *resource;
    ControlBlock& cb = *controlBlock;
    AttnFrameContext& c = r.ctx[index];
    ZidAttnAlgoContainer& algo = *r.algo;
    const uint64_t start = IspTimeCodeGet();
    FwDetectorMetaBuffer attention = algo.attnMeta;
    attention.data = reinterpret_cast<uint64_t>(c.attnOut);
    const FwDetectorMetaBuffer* attentionOut = c.attnSkipped ? nullptr : &attention;
    FwDetectorMetaBuffer landmark{
        reinterpret_cast<uint64_t>(c.loOut), kLandmarkOutputBytes, {0, 0}, 1};
    const auto path = c.metaManager->outputPathUUID();
    if (cb.saveIntermediates)
        algo.saveNetIO(attentionOut, c.loOut, c.adNetInput, static_cast<uint64_t>(path),
                       c.frameIndex);
    if (cb.bitPerfectAd) {
        ZidCompareCounts a, l;
        algo.verifyNetOutput(attentionOut, c.loOut, a, l);
        CLogger::Print("AD net diff %u %u\n", a.differing, l.differing);
    }
    const sMetaData* meta = c.metaManager->sharedMeta();
    const uint32_t flowType = meta ? meta->faceId.flowType : 0;
    const uint32_t bio = c.bio && IdentifiesUser(flowType) ? 1 : 0;
    uint32_t flags = bio | (cb.retryType == 2 ? 2u : 0u) | (cb.forceUsability ? 1u : 0u);
    if (cb.bitPerfectAd)
        flags = cb.forceUsability;
    c.face.newTrack = 1;
    if (!algo.postProc->process(attentionOut, &landmark, flags, c.faceIndex, c.face, c.adResults)) {
        KFX_ERROR("Attention: post-processing failed!\n");
        FrameDone(c.channel, 4, c.buffers, c.payloadLength, c.payload, static_cast<long>(index),
                  c.statusWord | adPostFailed);
        return 0;
    }
    sCIspFwDetectorADResults& ad = c.adResults;
    CLogger::Print("scores flag %d attn %.3f gaze %.3f eye %.3f bio %d\n", static_cast<int>(flags),
                   static_cast<double>(ad.attentionScore), static_cast<double>(ad.gazeScore),
                   static_cast<double>(ad.eyesClosedScore), static_cast<int>(bio));
    c.metaManager->updateFDWithLandmarkRegressor(c.face, c.faceIndex);
    if (sCIspMetaDataSharedAttention* s = c.metaManager->attn()) {
        s->postFlags = flags;
        s->gazeScore = ad.gazeScore;
        s->eyesClosedScore = ad.eyesClosedScore;
    }
    LogFDResult(c.face, 0);
    cb.attnPostTime += IspTimeCodeGet() - start;
    if (cb.fakeAttention && !cb.bitPerfectAd) {
        ad.faceIndex = 0;
        ad.attentive = 1;
        ad.attentionScore = 0.99f;
        ad.engaged = 1;
        ad.engagementStatus = 0;
        ad.attentionProcessed = 1;
        ad.occluded = 0;
    }
    if (cb.dummyValid) {
        const sCIspFwDetectorADResults& d = cb.dummyResult;
        ad.faceIndex = 0;
        ad.engaged = 1;
        ad.engagementStatus = 0;
        ad.attentionProcessed = 1;
        ad.attentive = d.attentive;
        ad.attentionScore = d.attentionScore;
        ad.glasses = d.glasses;
        ad.glassesScore = d.glassesScore;
        std::memcpy(ad.angles, d.angles, sizeof ad.angles);
        ad.landmarks = d.landmarks;
        ad.occluded = d.occluded;
        std::memcpy(ad.occlusionGrid, d.occlusionGrid, sizeof ad.occlusionGrid);
        ad.occlusionBits = d.occlusionBits;
        std::memcpy(ad.regionScores, d.regionScores, sizeof ad.regionScores);
    }
    if (ad.engaged)
        cb.engagementLatched = 1;
    if (cb.bitPerfectAd && algo.vectors && compareADResult(ad, *algo.vectors->attentionResult) != 0)
        CLogger::Print("AD result differs\n");
    uint64_t status = c.statusWord | attnValid;
    if (c.attnSkipped)
        status |= attnSkipped;
    FrameDone(c.channel, 4, c.buffers, c.payloadLength, c.payload, static_cast<long>(index),
              status);
    return 0;
}

void CDcnAttnEbony::FrameOutput(size_t channel, size_t count, CBuffer** buffers,
                                size_t payloadLength, const void* payload) {
    if (count < 4 || !buffers[0] || !buffers[1] || !buffers[2] || !buffers[3])
        KFX_ERROR("Attn FrameDone: Not all buffers are valid");
    const size_t out = OutputIndex(channel, 0, 0);
    if (!Output(out) || count < 3 || !buffers[0] || !buffers[2])
        return;
    kfxMsg m{};
    const size_t extra = payloadLength < kPayloadBytes ? payloadLength : kPayloadBytes;
    m.header =
        KfxHeaderWord(kKfxMsgBuffers, 0, static_cast<uint32_t>(kKfxMsgBufferListSize + extra));
    m.body.list.count = 4;
    for (size_t i = 0; i < 4 && i < count; i++)
        m.body.list.buffers[i] = buffers[i];
    if (payload && extra)
        std::memcpy(m.body.list.extra, payload, extra);
    Deliver(out, &m, kfx::os::kWaitForever);
}

void CDcnAttnEbony::FrameDone(size_t channel, size_t count, CBuffer** buffers, size_t payloadLength,
                              const void* payload, long contextIndex, uint64_t statusWord) {
    CScopedLock lock(resourceLock);
    ControlBlock& cb = *controlBlock;
    Resource& r = *resource;
    if (!cb.noPassThrough)
        FrameOutput(channel, count, buffers, payloadLength, payload);
    AttnFrameContext* c = contextIndex >= 0 && contextIndex < static_cast<long>(kContexts)
                              ? &r.ctx[contextIndex]
                              : nullptr;
    CDcnZIDMetaManager* meta = c ? c->metaManager : r.metaManager;
    ZidAttnAlgoContainer* algo = r.algo;

    const sCIspFwDetectorOdResults od =
        c && (statusWord & odValid) ? c->odResults : sCIspFwDetectorOdResults{};
    sCIspFwDetectorADResults ad{};
    sCIspFwDetectorFace face{};
    if (c && (statusWord & attnValid)) {
        ad = c->adResults;
        face = c->face;
        if (sCIspMetaDataSharedAttention* s = meta ? meta->attn() : nullptr)
            s->netDuration = c->doneTime - c->startTime;
    } else if (r.metaManager && algo) {
        // No network result: engagement from the face alone, when there is one.
        meta = r.metaManager;
        meta->reset();
        meta->initialize(count > 1 ? buffers[1] : nullptr, count > 2 ? buffers[2] : nullptr);
        uint32_t index = 0;
        if (meta->getOneFace(face, index) != 1) {
            statusWord |= noFace;
            ad.engaged = 0;
            ad.engagementStatus = kEngagementNoFace;
        } else {
            face.newTrack = 1;
            ad.attentionProcessed = 1;
            if (!algo->postProc->process(nullptr, nullptr, 0, index, face, ad)) {
                ad = {};
                ad.engagementStatus = kEngagementNoAttention;
                statusWord |= adPostFailed;
                KFX_ERROR("AD Error: post-processing failed!");
            } else {
                // No network looked at the face: it is not attentive, so not engaged either.
                ad.attentive = 0;
                algo->postProc->setEngagementStatus(face, ad, false);
            }
        }
    }
    if (algo && algo->uxFeedback) {
        FwDetectorBuffer depth{reinterpret_cast<uint64_t>(r.depthScratch),
                               kDepthRows,
                               kDepthColumns,
                               kDepthRowBytes,
                               kFormatReduced,
                               1.0f,
                               0.0f};
        const FwDetectorBuffer* depthView = r.depthTime != 0 && r.depthScratch ? &depth : nullptr;
        uint64_t depthTime = r.depthTime;
        if (cb.bitPerfectAd && algo->vectors) {
            depth.data = reinterpret_cast<uint64_t>(algo->vectors->depth);
            depthView = &depth;
            depthTime = 0;
            r.depthTime = 0;
            r.depthFrame = ~0u;
        }
        algo->uxFeedback->process(depthView, depthTime, IspTimeCodeGet(), r.fpdStatus, 0, face, od,
                                  ad);
    }
    if (meta) {
        meta->odWriteResult(od);
        meta->attnWriteResult(ad, statusWord);
        if (sCIspMetaDataSharedAttention* s = meta->attn())
            s->doneTime = IspTimeCodeGet();
    }
    if (statusWord & attnValid) {
        const sCIspMetaDataSharedAttention* s = meta ? meta->attn() : nullptr;
        const bool processed = ad.attentionProcessed == 1;
        const uint32_t frequency = IspTimestampFrequency() ? IspTimestampFrequency() : 1;
        // Milliseconds as a u32 that wraps, as the time code itself does.
        const auto ms = [frequency](uint64_t t) {
            return static_cast<uint32_t>(
                static_cast<uint64_t>(static_cast<double>(t) / frequency * 1000.0));
        };
        const sMetaData* internal = meta ? meta->sharedMeta() : nullptr;
        const uint32_t flowType = internal ? internal->faceId.flowType : 0;
        const char* label = zidEngagementStatusStrRepFirstMatch(ad.engagementStatus);
        const bool print = (flowType & 0xF) == 2 || flowType >= 4;
        const auto line = print ? &CLogger::Print : &CLogger::Log;
        line("fr %d I Engage %d (%s %d) ux %d Q %zu score %.1f attn %d R %d D %d\n",
             static_cast<int>(meta ? meta->frameId() : -1), static_cast<int>(ad.engaged), label,
             static_cast<int>(ad.engagementStatus), static_cast<int>(ad.feedbackCode),
             static_cast<size_t>(PostProcContextOutstanding()),
             processed ? static_cast<double>(ad.attentionScore) : -1.0,
             processed ? static_cast<int>(ad.attentive) : -1,
             static_cast<int>(s ? ms(s->arrivalTime) : 0),
             static_cast<int>(s ? ms(s->doneTime) : 0));
    }
    if (meta)
        meta->roiAdd(channel);
    const size_t second = OutputIndex(channel, 0, 1);
    if (Output(second) && count > 2 && buffers[2]) {
        kfxMsg m{};
        m.header = KfxHeaderWord(kKfxMsgBuffers, 0, static_cast<uint32_t>(kKfxMsgBufferListSize));
        m.body.list.count = 1;
        m.body.list.buffers[0] = buffers[2];
        if (Deliver(second, &m, 0) != 0)
            CLogger::Print("%s: AD2AE full!\n", Name());
    } else {
        KFX_ERROR("FD2AE: pipe/buffer not available %p %p", static_cast<void*>(Output(second)),
                  count > 2 ? static_cast<void*>(buffers[2]) : nullptr);
    }
    if (c && (statusWord & ctxValid)) {
        c->inUse = 0;
        // A call still out keeps the context's buffers until its answer.
        if (CallsOut(*c)) {
            c->held = 1;
        } else {
            c->frameIndex = ~0u;
            PostProcContextRelease(static_cast<size_t>(contextIndex));
        }
    }
    ReleaseBuffers(buffers, count < 4 ? count : 4);
}

// ---- Commands and channels -------------------------------------------------------------------

// Builds and runs the vision pipe on its own, three times over: a pipe on a shared block, then a
// 512 by 512 copy through the resizer.
void CDcnAttnEbony::VisPipeSelfTest() {
    constexpr uint32_t kSide = 512;
    constexpr uint32_t kImageBytes = 262144;
    constexpr uint32_t kAllocTag = 0x414C4F43;  // "ALOC"
    const uint32_t pio =
        CIspOperationVisPipeFennel::kValueBytes + CIspOperationVisPipeFennel::kPacketBytes;
    CLogger::Print("Vispipe Operation starts\n");
    auto config = new sCIspGeneralProcessGCPrimConf_VisPipesKey();
    for (int round = 0; round < 3; round++) {
        {
            CIspOperationFennel::RunTimeResource resource;
            resource.Acquire(0);
            resource.Release();
        }
        if (void* block = IspSharedMalloc(pio, kAllocTag, "CDcnAttnEbony", 143)) {
            CIspOperationVisPipeFennel::configReset(*config);
            delete new CIspOperationVisPipeFennel("test", this, config, block, pio);
            IspSharedFree(block);
        }
        CIspOperationFennel::RunTimeResource resource;
        resource.Acquire(0);
        CAllocatorLinear local(CAllocatorLinear::Type::Local);
        uint8_t *first = nullptr, *second = nullptr, *memory = nullptr;
        local.request(reinterpret_cast<void**>(&first), kImageBytes, 64);
        local.request(reinterpret_cast<void**>(&second), kImageBytes, 64);
        local.request(reinterpret_cast<void**>(&memory), pio, 64);
        if (local.allocate() == 1) {
            CIspOperationVisPipeFennel::configReset(*config);
            ResizeConfig resize{};
            CIspOperationVisPipeFennel::getResizeConfig(
                resize, {kSide, kSide, kSide, kSide, 0.0f, 0.0f, 512.0f, 512.0f});
            CIspOperationVisPipeFennel::configRes(*config, resize, true);
            auto* pipe = new CIspOperationVisPipeFennel("resizeTest", this, config, memory, pio);
            pipe->DbgLevelSet(255);
            pipe->setConfig(*config);
            const CIspOperationFennel::_sBufferInfo in{
                kSide, reinterpret_cast<uintptr_t>(first), kFormatReduced, kSide, kSide, 1};
            const CIspOperationFennel::_sBufferInfo out{
                kSide, reinterpret_cast<uintptr_t>(second), kFormatReduced, kSide, kSide, 1};
            CIspOperationVisPipeFennel::sResult result{};
            (void)pipe->Operate(resource, in, &out, 1, &result);
            delete pipe;
        }
        resource.Release();
    }
    delete config;
    CLogger::Print("Vispipe Operation ends\n");
}

void CDcnAttnEbony::CmdPropertyWrite(const sPropertyCmd& p) {
    ControlBlock& cb = *controlBlock;
    if (p.channel != 0 && p.channel != 3) {
        KFX_ERROR("DCN Propertywrite only for ch. 3 (0 as well for historial reasons");
        return;
    }
    const uint32_t v = p.value;
    switch (p.id) {
    case 0x18B0: {
        const auto bit = [v](unsigned n) -> uint8_t { return (v >> n) & 1; };
        cb.singleFrameMode = bit(0);
        cb.saveIntermediates = bit(2);
        cb.skipAttentionNets = bit(3);
        cb.disablePdp = bit(5);
        cb.fakeAttention = bit(6);
        cb.bypassNxr = bit(7);
        cb.forceUsability = bit(8);
        CLogger::Print("AD PCSet: single frame mode %d\n", cb.singleFrameMode);
        CLogger::Print("AD PCSet: save intermediate outputs %d\n", cb.saveIntermediates);
        CLogger::Print("AD PCSet: skip AD Nets %d\n", cb.skipAttentionNets);
        CLogger::Print("AD PCSet: disable Pdp %d\n", cb.disablePdp);
        CLogger::Print("AD PCSet: fake output %d\n", cb.fakeAttention);
        CLogger::Print("AD PCSet: bypass NXR %d\n", cb.bypassNxr);
        CLogger::Print("AD PCSet: force usability %d\n", cb.forceUsability);
        break;
    }
    case 0x18B1: {
        int level = DbgLevelGet();
        if (v & 2)
            level = 40;
        else if (v & 1)
            level = 30;
        if (v & (1u << 10))
            level = 20;
        DbgLevelSet(level);
        break;
    }
    case 0x18B2:
        cb.dummyValid = getDummyADResult(cb.dummyResult) == 1;
        if (!cb.dummyValid)
            CLogger::Print(
                "Fail:Check if dummy result file is in device, or its format is correct\n");
        break;
    case 0x18B4:
        ResourceRelease();
        netInitialised = 0;
        FreeHeld();
        break;
    case 0x1900:
        cb.outputMode = v;
        break;
    case 0x1902:
        KFX_WARN("Attn: output mode for A0 obsolete");
        break;
    case 0x1903:
        cb.netsRequested = 1;
        break;
    case 0x1906:
        cb.perfTest = v != 0;
        CLogger::Print("Attn: Perf Test %d\n", cb.perfTest);
        break;
    case 0x1907:
        cb.fakeAttention = v != 0;
        CLogger::Print("Attn: fake attn %d\n", cb.fakeAttention);
        break;
    case 0x1908:
        if (v == 1 && !cb.bypassNxr) {
            if (!netInitialised && resource)
                InitializeOnce();
            CLogger::Print("AD: enabled models\n");
        }
        break;
    case 0x1909:
        cb.skipAttentionNets = v == 0;
        CLogger::Print("Attn: Enable %d skipAdNet %d\n", static_cast<int>(v), cb.skipAttentionNets);
        break;
    case 0x190A:
        cb.retryType = v;
        CLogger::Print("Attn: RetryType %d\n", static_cast<int>(v));
        break;
    case 0x190B:
        cb.saveIntermediates = 1;
        break;
    case 0x190C:
        cb.flowType = v;
        cb.engagementLatched = 0;
        CLogger::Print("Attn: FlowType %d Reset Engagement\n", static_cast<int>(v));
        break;
    case 0x190D:
        CLogger::Print("Attn: ZID stopped\n");
        break;
    case 0x1910:
        cb.bitPerfectAd = cb.bitPerfectOd = v != 0;
        CLogger::Print("Attn: bit Perfect Test %d\n", cb.bitPerfectAd);
        break;
    case 0x1911:
        cb.depthInput = v != 0;
        break;
    case 0x1912:
        cb.forceOd = v != 0;
        CLogger::Print("Attn: force OD %d\n", cb.forceOd);
        break;
    case 0x1913:
        if (v == 0)
            cb.disablePdp = 1;
        else if (v == 1)
            cb.disablePdp = 0;
        break;
    case 0x1914: {
        size_t total = 0;
        zidMemCount(total, "AD Filter Obj", 608);
        zidMemCount(total, "AD Resource Obj", 144760);
        zidMemCount(total, "AD ControlBlock Obj", 1208);
        zidMemCount(total, "AD shared memory Obj",
                    resource ? static_cast<size_t>(resource->blockSize) : 0);
        zidMemCount(total, "AD Algo Container Obj", 11808);
        if (resource && resource->algo)
            total += resource->algo->memCount();
        break;
    }
    case 0x1930:
        VisPipeSelfTest();
        break;
    default:
        break;
    }
}

void CDcnAttnEbony::FreeContext(size_t index) {
    AttnFrameContext& c = resource->ctx[index];
    ReleaseBuffers(c.buffers, 4);
    c.inUse = 0;
    if (CallsOut(c)) {
        c.held = 1;  // its calls' buffers stay with the accelerator
        return;
    }
    c.frameIndex = ~0u;
    PostProcContextRelease(index);
}

void CDcnAttnEbony::ChannelStarted(size_t channel) {
    if (channel != kChannel)
        return;
    CLogger::Print("AD ChannelStarted %zu at 0x%llx\n", channel,
                   static_cast<unsigned long long>(IspTimeCodeGet()));
    controlBlock->channelCounter = 0;
    controlBlock->engagementLatched = 0;
    if (resource) {
        resource->depthTime = 0;
        resource->depthFrame = ~0u;
    }
    CDcnProcEbony::ChannelStarted(channel);
}

void CDcnAttnEbony::ChannelStopped(size_t channel) {
    if (channel != kChannel || !resource)
        return;
    if (!netInitialised) {
        // The networks went down with frames in flight: nothing will answer for them.
        for (size_t i = 0; i < kFrameContexts; i++)
            if (resource->ctx[i].inUse && i < kContexts)
                FreeContext(i);
        FreeHeld();
        return;
    }
    CLogger::Print("AD ChannelStopped %zu at 0x%llx\n", channel,
                   static_cast<unsigned long long>(IspTimeCodeGet()));
    Resource& r = *resource;
    // Every frame still waiting for the accelerator is given a second to answer, then freed; a
    // context held for calls still out stays so across the stop.
    for (long n = ContextsOutstanding(); n > 0;) {
        KFX_WARN("AD Outstanding Ctx %zu", static_cast<size_t>(n));
        kfxMsg m{};
        const bool answered = PostPipe()->Pend(&m, kStopWaitTicks) == 0;
        if (m_counters[1] != m_counters[kRepliesCounter])
            CLogger::Print("AD nxrReq send %d rsvd %d\n", static_cast<int>(m_counters[1]),
                           static_cast<int>(m_counters[kRepliesCounter]));
        uint32_t words[2] = {kContexts, 0};
        if (answered)
            std::memcpy(words, m.body.data, sizeof words);
        uint32_t index = words[0];
        if (index < kContexts && r.ctx[index].held) {
            // A held context's answer, not a frame's.
            if (r.ctx[index].tag == words[1])
                CallAnswered(index);
            continue;
        }
        if (index < kContexts && !r.ctx[index].inUse)
            continue;  // an answer of a frame that ended already
        if (index >= kContexts) {
            // Nothing answered: the oldest busy context is given up.
            for (uint32_t i = 0; i < kContexts; i++)
                if (r.ctx[i].inUse) {
                    index = i;
                    break;
                }
        }
        if (index >= kContexts)
            break;
        FreeContext(index);
        n--;
    }
    CScopedLock lock(resourceLock);
    if (r.initialised && r.profiler) {
        (void)r.profiler->summary(DbgLevelGet() >= 30 ? 50 : 0);
        r.profiler->clear();
    }
    CDcnProcEbony::ChannelStopped(channel);
}
