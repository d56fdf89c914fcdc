/*
 * Finds faces in infrared frames by running a network on an accelerator, and writes the results
 * into the frame's shared host metadata. BufferProcessor checks a frame, gives it a context and
 * calls NetProcess; the answer reaches NetProcDone in the client's task, which only posts a
 * message for DataProcessor and PostProcess. Depth frames skip the network and go on with an empty
 * result. Two things can claim a context, its frame and its accelerator call, and it returns to
 * the pool when both are gone. The resource lock guards the network buffers and the post-processor
 * against IpcDownCb, which takes them when the link drops.
 */
#include "camera/faces/detect/CFDDcnProcEbony.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/common/util/CAllocatorLinear.h"
#include "camera/common/util/CDebugUtility.h"
#include "camera/common/util/CRC16Truncated.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/common/util/isp_clock.h"
#include "camera/faces/detect/data/SyntheticAttentionVectors.h"
#include "camera/faces/detect/data/SyntheticFaceConfig.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/log.h"
#include "kfx/os/heap.h"
#include "kfx/os/kernel.h"
#include "kfx/os/primitives.h"

namespace {

constexpr size_t kPostDepth = 10;
constexpr int kRetryTicks = 3;
// The longest wait for one message while ChannelStopped drains the pipe.
constexpr int kDrainTicks = 1000;
constexpr uint32_t kSectionVersion = 16;
constexpr uint16_t kFaceDebugVersion = 8;
// In this flow the host section arrives holding recorded results, which are read back as input
// before new ones replace them.
constexpr uint32_t kFlowReplay = 2;
constexpr uint32_t kProjectorOff = 0;
// Flood and off mark an infrared frame; BufferProcessor accepts a depth frame only with some other
// projector value.
constexpr uint32_t kProjectorFlood = 0x1000;
constexpr uint32_t kDrainAll = 0xFFFF;         // a post-processing message: free every context
constexpr uint32_t kTraceFaceRequest = 0x113;  // the host's trace code of a detection request
constexpr uint32_t kInputSourceTestImage = 2;
constexpr size_t kCrcLimit = 512;

uint64_t SystemMicroseconds() {
    return kfx::os::TimeBaseMicroseconds();
}

// Stores a section's check value together with the number of bytes it covers. The length is capped
// at kCrcLimit: a section of 700 bytes is recorded as 512, one of 300 as 300. A missing check
// block, a missing section or an index past the table leaves everything untouched.
void RefreshCheck(sCIspMetaDataSharedCRC* crc, eCISPMetaDataField field, const void* section,
                  size_t length) {
    const auto index = static_cast<size_t>(field);
    if (!crc || !section || index >= kHostSectionCount)
        return;
    const size_t covered = length < kCrcLimit ? length : kCrcLimit;
    crc->sections[index].crc =
        CRC16Truncated(static_cast<const uint32_t*>(section), length, kCrcLimit);
    crc->sections[index].length = static_cast<uint16_t>(covered);
}

}  // namespace

// Sets up what the task needs before Spawn and Setup run, but not the network: buffers and
// post-processor wait for the first frame that calls EnsureInitialized. Failures here are logged
// rather than returned, so other methods test m_resource, m_expiryTimer and m_resourceLock before
// relying on them.
CFDDcnProcEbony::CFDDcnProcEbony(const char* name, CObject* parent, int priority, uint32_t value,
                                 size_t channels)
    : CFDDcnProc(name, parent, priority, value, channels, 4, 2, 1) {
    m_resourceLock = CResourcePool::Take();
    // The lock is taken twice by one task when IpcDownCb calls ReleaseResource, so it has to allow
    // nesting.
    if (m_resourceLock)
        kfx::os::ResourceDefine(m_resourceLock, true);
    m_control = new (_kfxCalloc(1, sizeof(ControlBlock))) ControlBlock;
    void* block = _kfxCalloc(1, sizeof(Resource));
    if (block) {
        m_resource = static_cast<Resource*>(block);
        // 0xFFFF means that no frame has been logged yet; LogEntry turns it into null and
        // BufferProcessor turns it into entry 0.
        m_resource->logIndex = 0xFFFF;
        m_resource->pipe = new CPipe("PostProcPipe", this, kPostDepth);
    } else {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "FD Resource Obj: no memory\n");
    }
    m_expirySemaphore = CSemaphorePool::Take();
    // Semaphore, timer and signal slot are wanted together. If one cannot be had, those already
    // taken are given back and both members are cleared, which makes ExpiryArm do nothing. Calls
    // then expire only when the next infrared frame reaches ExpireContexts.
    m_expiryTimer = m_expirySemaphore ? kfx::os::TimerAllocate() : nullptr;
    const bool reserved =
        m_expiryTimer && (!CSignalPool::instance || CSignalPool::instance->Acquire());
    if (!reserved) {
        if (m_expiryTimer)
            kfx::os::TimerFree(m_expiryTimer);
        CSemaphorePool::Give(m_expirySemaphore);
        m_expiryTimer = nullptr;
        m_expirySemaphore = 0;
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "FD: no expiry timer\n");
    }
    // The task waits on the expiry semaphore as its one extra signal, or on none when the
    // reservation failed; SignalProcessor handles it.
    const long signals[] = {static_cast<long>(m_expirySemaphore)};
    KFX_ASSERT(Spawn(4096, reserved ? 1 : 0, signals) == 0);
    Setup();
    // The pipe that NetProcDone and IpcDownCb post to becomes input 3, which moves their work over
    // to the filter's task.
    if (m_resource)
        BindInput(kChannel, 0, 3, m_resource->pipe);
    // The first object built becomes the shared instance; a later one leaves it alone, and the
    // destructor clears it only if it points to itself.
    if (!instance)
        instance = this;
}

// Takes things down in the reverse order of use: timer, pipe binding, network resources, task, and
// only then the memory that the task was working on. Freeing m_resource before TearDown would pull
// the contexts and the pipe from under a running task.
CFDDcnProcEbony::~CFDDcnProcEbony() {
    if (instance == this)
        instance = nullptr;
    // The timer goes before the task gives its semaphore back.
    if (m_expiryTimer) {
        kfx::os::TimerStop(m_expiryTimer);
        kfx::os::TimerFree(m_expiryTimer);
        m_expiryTimer = nullptr;
    }
    if (m_resource) {
        BindInput(kChannel, 0, 3, nullptr);
        if (m_resourceLock)
            ReleaseResource();
    }
    TearDown();
    if (m_resource) {
        // Frames still held at this point are not forwarded, but their buffer references must be
        // dropped or the buffers would stay taken.
        for (FDFrameContext& ctx : m_resource->contexts)
            if (ctx.inUse)
                ReleaseBuffers(ctx.buffers, 4);
        delete m_resource->pipe;
        delete m_resource->pool;
        // Config and state outlive a link-down, so ReleaseResource leaves them and they are freed
        // here.
        _kfxFree(m_resource->config);
        _kfxFree(m_resource->state);
        _kfxFree(m_resource);
        m_resource = nullptr;
    }
    _kfxFree(m_control);
    if (m_resourceLock && CResourcePool::instance)
        CResourcePool::instance->Return(m_resourceLock);
}

// Counts contexts that hold a frame. One whose frame has gone on but whose call is unanswered is
// counted by CallsHeld instead.
size_t CFDDcnProcEbony::ContextsInUse() const {
    if (!m_resource)
        return 0;
    size_t n = 0;
    for (const FDFrameContext& ctx : m_resource->contexts)
        n += ctx.inUse != 0;
    return n;
}

// Counts calls that still own network buffers without having a frame: contexts let go by expiry,
// plus parked spare sets. With one context in use, one expired and unanswered, and one spare set
// parked, the result is 2.
size_t CFDDcnProcEbony::CallsHeld() const {
    if (!m_resource)
        return 0;
    size_t n = 0;
    for (const FDFrameContext& ctx : m_resource->contexts)
        n += !ctx.inUse && ctx.callOut;
    return n + m_resource->spares.Parked();
}

const CFDDcnProcEbony::FDFrameLog* CFDDcnProcEbony::FrameLog(size_t i) const {
    return m_resource && i < kLogEntries ? &m_resource->log[i] : nullptr;
}

// Gives the index of the newest entry, not a count; 0xFFFF stands for an empty log or no resource
// block.
uint16_t CFDDcnProcEbony::FrameLogIndex() const {
    return m_resource ? m_resource->logIndex : 0xFFFF;
}

constinit CFDDcnProcEbony* CFDDcnProcEbony::instance = nullptr;

// ---- Resources -------------------------------------------------------------------------------

int CFDDcnProcEbony::InitializeResource() {
    // Brings up client, buffers and post-processor in that order and returns 0 only when all of
    // them stand. On -1 m_initialized stays 0, so EnsureInitialized runs the whole sequence again
    // on a later frame.
    Resource& r = *m_resource;
    if (!CNxrClient::Ready()) {
        if (DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Print("[NxrIpc] nxrclient not initialized\n");
        return -1;
    }
    // The client is asked without the resource lock; a link that goes down meanwhile is seen by
    // its count.
    uint32_t downs;
    {
        CScopedLock lock(m_resourceLock);
        // This count is the reference for the whole set-up. If it reads 4 here and 5 at a later
        // check, the link dropped in between and what was obtained under the old link must not be
        // used.
        downs = m_linkDowns;
        if (!r.pool)
            r.pool = new CIndexPool(kContexts);
        // The pool object is kept across set-ups, while its indices and the contexts start afresh;
        // netIn and netOut stay null until the shared block is allocated.
        r.pool->Reset();
        std::memset(r.contexts, 0, sizeof r.contexts);
    }
    std::memset(&r.model, 0, sizeof r.model);
    r.model.builtinProgramId = ModelIndexs;
    r.model.userId = kUserId;
    std::memset(&r.model.context, 0xFF, 8);
    // Hands over the two call-backs with this object as their context, so IpcDownCb can run from
    // here on, even before set-up is complete.
    if (CDcnProcEbony::NetInitialize(r.model, &CFDDcnProcEbony::NetProcDone, this,
                                     &CFDDcnProcEbony::IpcDownCb) != 0)
        return -1;
    // NetProcess fills kNetBytes of input and PostProcess reads the output on the same scale, so
    // smaller buffers would be overrun.
    if (r.model.maxInputSize < kNetBytes || r.model.maxOutputSize < kNetBytes) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "FD: network buffers too small\n");
        return -1;
    }
    if (!IpcResourceAcquire(downs))
        return -1;
    bool started = false;
    {
        CScopedLock lock(m_resourceLock);
        // The link may have dropped after IpcResourceAcquire let go of the lock. IpcDownCb has
        // then already taken the buffers, and started stays false.
        if (m_linkDowns == downs) {
            const uint32_t platform = CSystemConfigurator::instance
                                          ? CSystemConfigurator::instance->PlatformIdGet()
                                          : m_platform;
            const SysPlatformId platformId = SysPlatformIdOf(platform);
            if (platformId == 0 && DbgLevelGet() >= 30)
                CLogger::Print("Fw platform %d\n", static_cast<int>(platform));
            r.testImage = syntheticFaceTestImage();
            // Config and state are made once and reused after each link-down. The post-processor
            // is built anew every time, because ReleaseResource destroys it.
            if (!r.config) {
                r.config = static_cast<FwDetectorFdPostProcConfig*>(
                    _kfxCalloc(1, sizeof(FwDetectorFdPostProcConfig)));
                if (r.config)
                    SyntheticFaceConfigFill(*r.config);
            }
            if (!r.state)
                r.state = static_cast<FwDetectorFdPostProcState*>(
                    _kfxCalloc(1, sizeof(FwDetectorFdPostProcState)));
            void* post = _kfxCalloc(1, sizeof(FwDetectorFdPostProc));
            r.post = post ? new (post) FwDetectorFdPostProc : nullptr;
            // The tests run left to right, so start is reached only when all three allocations
            // succeeded.
            started = r.config && r.state && r.post &&
                      r.post->start(*r.config, &m_control->ocStorage, *r.state,
                                    m_control->singleFrameMode != 0, {0, 0, 0}, platformId);
            if (started) {
                // Both flags change under the lock, together with the objects they vouch for;
                // NetProcess and PostProcess look at both before using the network buffers.
                r.ready = 1;
                m_linkDown = false;
            }
        }
    }
    if (!started) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "FD: post-processing not started\n");
        // Also correct after a link-down: IpcDownCb has then emptied the pointers, and this call
        // finds no block to give back.
        ReleaseResource();
        return -1;
    }
    return 0;
}

// Every network buffer in one shared allocation: an input and an output per context and per
// spare set, and one intermediate buffer, each aligned to 64 bytes.
bool CFDDcnProcEbony::IpcResourceAcquire(uint32_t downs) {
    // Returns true only if the block was allocated and the link is still the one seen at the start
    // of set-up. On false every buffer pointer is null again, so no context can keep an address
    // into a block it does not own.
    Resource& r = *m_resource;
    auto* allocator = new CAllocatorLinear(CAllocatorLinear::Type::Ipc);
    for (FDFrameContext& ctx : r.contexts) {
        // The address of the pointer itself is handed over, so each context's netIn and netOut are
        // filled in from the one block.
        allocator->request(reinterpret_cast<void**>(&ctx.netIn), r.model.maxInputSize, 64);
        allocator->request(reinterpret_cast<void**>(&ctx.netOut), r.model.maxOutputSize, 64);
    }
    for (size_t j = 0; j < kSpareSets; j++) {
        allocator->request(reinterpret_cast<void**>(r.spares.Slot(j, 0)), r.model.maxInputSize, 64);
        allocator->request(reinterpret_cast<void**>(r.spares.Slot(j, 1)), r.model.maxOutputSize,
                           64);
    }
    // One intermediate buffer serves all contexts. A model that needs none still gets 64 bytes,
    // which keeps the request from being empty.
    allocator->request(reinterpret_cast<void**>(&r.intermediate),
                       r.model.maxIntermediateSize ? r.model.maxIntermediateSize : 64, 64);
    // Done before the resource lock is taken. The client's own lock is involved, and a link going
    // down holds that one while it waits for ours, so the opposite order could deadlock.
    const bool allocated = allocator->allocate() == 1;
    CScopedLock lock(m_resourceLock);
    if (allocated && m_linkDowns == downs) {
        r.allocator = allocator;
        // The block's address, size and handle are kept for BuildCall, which needs them to
        // describe the context's buffers to the accelerator.
        r.shared = {allocator->Block(), allocator->TotalSize(), allocator->IpcHandle()};
        return true;
    }
    if (allocated) {
        // The client took its buffers back with the link (or the block is the new link's, which
        // the client frees at its next link-down): none is given back from here.
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "FD shared memory Obj: link went down\n");
        allocator->abandon();
    } else {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "FD shared memory Obj: no memory\n");
    }
    delete allocator;
    for (FDFrameContext& ctx : r.contexts)
        ctx.netIn = ctx.netOut = nullptr;
    r.spares.Forget();
    r.intermediate = nullptr;
    return false;
}

// The block goes back to the client after the resource lock is given back, unless the caller
// holds it: the link-down call-back, which holds the client's access lock already.
void CFDDcnProcEbony::ReleaseResource() {
    if (!m_resource)
        return;
    Resource& r = *m_resource;
    CAllocatorLinear* allocator;
    {
        // This is a nested lock when the call comes from IpcDownCb.
        CScopedLock lock(m_resourceLock);
        if (r.post) {
            // The object was placed in plain heap memory, so it is stopped, destroyed by hand and
            // then freed, in that order.
            r.post->stop();
            r.post->~FwDetectorFdPostProc();
            _kfxFree(r.post);
            r.post = nullptr;
        }
        // The pointer is moved out under the lock, so if two tasks release at once only one of
        // them finds a block to give back.
        allocator = r.allocator;
        r.allocator = nullptr;
        r.shared = {};
        for (FDFrameContext& ctx : r.contexts) {
            ctx.netIn = nullptr;
            ctx.netOut = nullptr;
        }
        r.spares.Forget();
        r.intermediate = nullptr;
        // With ready at 0 frames under way stop using the network, and with m_initialized at 0 the
        // next frame starts a new set-up.
        r.ready = 0;
        m_initialized = 0;
    }
    if (allocator) {
        allocator->deallocate();
        delete allocator;
    }
}

// The client's endpoint went down: runs in the task that takes it down, before the shared
// buffers go. The filter's task frees the contexts that were waiting for the network.
void CFDDcnProcEbony::IpcDownCb(void* context) {
    auto* self = static_cast<CFDDcnProcEbony*>(context);
    if (!self || !self->m_resource || !self->m_resourceLock)
        return;
    {
        CScopedLock lock(self->m_resourceLock);
        self->m_linkDown = true;
        // The flag alone would not do: a set-up in progress clears it again, but the changed count
        // still shows that set-up that its link is gone.
        self->m_linkDowns++;
        self->ReleaseResource();
    }
    // Contexts belong to the filter's task, so they are not touched here. A message with kDrainAll
    // in place of a context index makes DataProcessor free them.
    kfxMsg m{};
    m.header = KfxHeaderWord(kKfxMsgData, 0, 8);
    const uint32_t words[2] = {kDrainAll, 0};
    std::memcpy(m.body.data, words, sizeof words);
    self->m_resource->pipe->Post(&m, 0);
}

// Costs one test once everything is up. When set-up fails, the caller gets false after a short
// delay and drops its frame, so the retry rate follows the frame rate.
bool CFDDcnProcEbony::EnsureInitialized() {
    if (m_initialized)
        return true;
    // Without the resource lock: the client's calls take its access lock, which a link going down
    // holds while its call-back waits for the resource lock.
    const int rc = InitializeResource();
    if (rc < 0) {
        // Tried again with the next frame or request: the camera's other work goes on.
        CLogger::Print("NxrIpc not initialized, delay 3ms to re-try\n");
        kfx::os::TaskDelay(kRetryTicks);
        return false;
    }
    m_initialized = 1;
    return true;
}

// ---- The frame road --------------------------------------------------------------------------

void CFDDcnProcEbony::ReleaseBuffers(CBuffer** buffers, size_t count) {
    // Empty slots are skipped and released ones are set to null, so a second pass over the same
    // array gives no reference back twice.
    for (size_t i = 0; i < count; i++)
        if (buffers[i]) {
            buffers[i]->Release();
            buffers[i] = nullptr;
        }
}

// Finds the optional sections inside the host's block; a section that is absent stays null and its
// users skip it. The pointers lead straight into the buffer's memory, so they hold only while the
// reference to that buffer is kept.
CFDDcnProcEbony::MetaView CFDDcnProcEbony::View(CBuffer* shared) {
    MetaView v{};
    if (!shared || !shared->PlaneAddress(0))
        return v;
    v.block = static_cast<uint8_t*>(shared->PlaneAddress(0));
    v.size = shared->PlaneSize(0);
    const std::span<uint8_t> block(v.block, v.size);
    v.faces = HostSectionGet<sCIspMetaDataSharedFDDCN>(block);
    const auto debug = HostSectionBytesGet(block, eCISPMetaDataField::FaceDebug);
    const size_t debugSize = kHostSections[static_cast<size_t>(eCISPMetaDataField::FaceDebug)].size;
    // Taken only at full size, because BufferProcessor clears faceDebugSize bytes through this
    // pointer.
    if (debug.size() >= debugSize) {
        v.faceDebug = debug.data();
        v.faceDebugSize = debugSize;
    }
    v.crc = HostSectionGet<sCIspMetaDataSharedCRC>(block);
    return v;
}

// Null for any index outside the log, which includes the 0xFFFF of an empty log; callers test the
// result instead of the index.
CFDDcnProcEbony::FDFrameLog* CFDDcnProcEbony::LogEntry(uint32_t index) {
    return m_resource && index < kLogEntries ? &m_resource->log[index] : nullptr;
}

// Runs a frame through a chain of checks and, if it passes, starts detection. The four buffers are
// the raw frame (0), its internal metadata (1), the host's shared block (2) and the image for the
// network (3). Their references belong to this method: every early exit releases them, and only a
// frame that gets a context hands them on. Frames dropped by these checks are not forwarded.
void CFDDcnProcEbony::BufferProcessor(size_t input, size_t count, CBuffer** buffers,
                                      size_t extraBytes, void* extra) {
    ControlBlock& cb = *m_control;
    if (cb.bypass || !m_resource) {
        ReleaseBuffers(buffers, count);
        return;
    }
    const size_t channel = InputChannel(input);
    // Within a channel, input 1 carries depth frames and input 0 infrared ones.
    const bool depthInput = input == InputIndex(channel, 0, 1);
    if (count != 4) {
        CLogger::Print("FD frSkip: null input buffers %zu\n", count);
        ReleaseBuffers(buffers, count);
        return;
    }
    if (!buffers[1] || !buffers[2] || !buffers[1]->PlaneAddress(0) ||
        buffers[1]->PlaneSize(0) < sizeof(sMetaData)) {
        CLogger::Print("FD frSkip: null meta buffer s %p h %p\n", static_cast<void*>(buffers[1]),
                       static_cast<void*>(buffers[2]));
        ReleaseBuffers(buffers, count);
        return;
    }
    const auto* meta = static_cast<const sMetaData*>(buffers[1]->PlaneAddress(0));
    MetaView view = View(buffers[2]);
    const auto* header = view.block && view.size >= sizeof(sCIspMetaDataShared)
                             ? reinterpret_cast<const sCIspMetaDataShared*>(view.block)
                             : nullptr;
    // The host's frame number is preferred; the sensor's is used when the block is missing or too
    // short for its header.
    const uint32_t frame = header ? header->frameNumber : meta->frameNumber;
    // The sections are off by default: only those present are touched. They are emptied before
    // any later reason to drop the frame, so that a frame without results never hands the host
    // what its block held before, an older frame's faces included.
    if (view.faces) {
        // A replay needs the recorded post time, field of view and checkpoint further down, so
        // only the written mark is taken off; any other flow clears the section.
        if (cb.flowType == kFlowReplay)
            view.faces->head.header &= ~kFDSectionWritten;
        else
            std::memset(view.faces, 0, kFDSectionClearedBytes);
        view.faces->head.header =
            (view.faces->head.header & ~kFDSectionVersionMask) | kSectionVersion;
    }
    if (view.faceDebug) {
        std::memset(view.faceDebug, 0, view.faceDebugSize);
        std::memcpy(view.faceDebug, &kFaceDebugVersion, sizeof kFaceDebugVersion);
    }
    // Must come before EnsureInitialized, because start reads singleFrameMode when the
    // post-processor is built.
    if (cb.bitExact) {
        cb.inputType = 1;
        cb.singleFrameMode = 1;
    }
    if (!m_initialized) {
        if (!EnsureInitialized()) {
            ReleaseBuffers(buffers, count);
            return;
        }
        if (DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Print("FDDCN: initialize at first frame %d\n", static_cast<int>(frame));
    }
    // Covers a post-processor that was started before the bit-exact mode was switched on.
    if (cb.bitExact && m_resource->post)
        m_resource->post->setSingleFrameMode(true);
    // Keeps one frame out of testDecimation + 1. With a value of 2, frames 0, 3 and 6 go on while
    // 1, 2, 4 and 5 are released.
    if (cb.bitExact && cb.testDecimation && frame % (cb.testDecimation + 1) != 0) {
        CLogger::Print("FD decimation during bit-perfect test %d\n", static_cast<int>(frame));
        ReleaseBuffers(buffers, count);
        return;
    }
    Resource& r = *m_resource;
    // The index climbs from 0 to the last entry and stays there, so once the log is full each new
    // frame overwrites that last entry.
    if (r.logIndex == 0xFFFF)
        r.logIndex = 0;
    else if (r.logIndex < kLogEntries - 1)
        r.logIndex++;
    FDFrameLog* entry = LogEntry(r.logIndex);
    const auto previous = static_cast<uint16_t>(cb.stats.lastFrame);
    cb.stats.lastFrame = frame;
    const uint32_t projector = meta->projectorSubMode;
    const bool bracket = static_cast<uint8_t>(meta->ae.bracketingMode) == 11 ||
                         static_cast<uint8_t>(meta->ae.bracketingMode) == 12;
    *entry = {};
    entry->frame = static_cast<uint16_t>(frame);
    entry->previous = previous;
    entry->flags = static_cast<uint32_t>(input & 0x1F) << kLogInputShift;
    entry->sensorTime = meta->timestamp;
    entry->arrival = IspTimeCodeGet();
    entry->bracket = static_cast<uint8_t>(meta->ae.bracketingMode);
    entry->projector = static_cast<uint8_t>(projector);
    entry->strobe = static_cast<uint16_t>(meta->strobeMode);
    entry->inUse = static_cast<uint16_t>(ContextsInUse());
    if (bracket)
        entry->flags |= kLogBracket;
    if (!buffers[0] || !buffers[3]) {
        CLogger::Print("FD frSkip: invalid inputs Raw %p Ref %p\n", static_cast<void*>(buffers[0]),
                       static_cast<void*>(buffers[3]));
        entry->flags |= kLogInvalidInput;
        ReleaseBuffers(buffers, count);
        return;
    }
    // Projector state and depth mark must agree with the input the frame came on. Projector 0x1000
    // without written depth passes as infrared; the same frame on the depth input is refused,
    // since that needs another projector value and depth marked as written.
    const bool floodOrOff = projector == kProjectorOff || projector == kProjectorFlood;
    // The depth writer marks the frames it wrote depth for.
    const auto* depth =
        view.block
            ? HostSectionGet<sCIspMetaDataSharedDepth>(std::span<uint8_t>(view.block, view.size))
            : nullptr;
    const bool validDepth = depth && depth->written;
    bool valid = true;
    if (!depthInput) {
        if (!floodOrOff || validDepth) {
            CLogger::Print("FD: invalid IR input prj mode %d validPDE %d\n",
                           static_cast<int>(projector), validDepth ? 1 : 0);
            valid = false;
        }
        // A frame number that does not rise is only reported; the frame is processed all the same.
        // irSeen keeps the first frame after a channel start from being compared with an old
        // number.
        if (cb.irSeen && frame <= cb.lastIrFrame)
            CLogger::Print("FD: invalid IR input last fr %d curr. %d\n",
                           static_cast<int>(cb.lastIrFrame), static_cast<int>(frame));
        cb.irSeen = 1;
        cb.lastIrFrame = frame;
    } else {
        if (floodOrOff || !validDepth) {
            CLogger::Print("FD: invalid depth input prj mode %d validPDE %d\n",
                           static_cast<int>(projector), validDepth ? 1 : 0);
            valid = false;
        }
        if (cb.depthFrameSeen && frame <= cb.lastDepthFrame)
            CLogger::Print("FD: invalid PCE input last fr %d curr. %d\n",
                           static_cast<int>(cb.lastDepthFrame), static_cast<int>(frame));
        cb.depthFrameSeen = 1;
        cb.lastDepthFrame = frame;
        cb.depthSeen = 1;
    }
    if (!valid) {
        CLogger::Print("FD frSkip: invalid input buffers (IR/Depth mismatch)\n");
        entry->flags |= kLogInvalidInput;
        ReleaseBuffers(buffers, count);
        return;
    }
    // Face identification asks for detection while it runs (flow type set), or every frame.
    const bool asked = cb.flowType != ~0u || cb.processEveryFrame;
    // A flow type of all ones means that nobody is asking. Such a frame ends here and reaches no
    // output.
    if (!asked) {
        CLogger::Log("fr %d N bracket %d strobe %d \n", static_cast<int>(frame),
                     static_cast<int>(static_cast<uint8_t>(meta->ae.bracketingMode)),
                     static_cast<int>(meta->strobeMode));
        ReleaseBuffers(buffers, count);
        return;
    }
    if (view.faces) {
        sCIspMetaDataSharedFDDCN& s = *view.faces;
        s.requestSystemUs = SystemMicroseconds();
        // The recorded field of view has to be compared before the copy below replaces it. A
        // difference above 0.001 on any of the three values is printed once until the channel
        // starts again.
        if (cb.flowType == kFlowReplay) {
            for (int i = 0; i < 3; i++) {
                const float d = s.fov[i] - cb.fov[i];
                if ((d > 0.001f || d < -0.001f) && !cb.fovWarned) {
                    CLogger::Print(
                        "FD: Fov does not match with recorded value, %.2f %.2f %.2f %.2f %.2f "
                        "%.2f\n",
                        static_cast<double>(s.fov[0]), static_cast<double>(s.fov[1]),
                        static_cast<double>(s.fov[2]), static_cast<double>(cb.fov[0]),
                        static_cast<double>(cb.fov[1]), static_cast<double>(cb.fov[2]));
                    cb.fovWarned = 1;
                }
            }
        }
        s.outputPathUUID = cb.channelStartUs;
        std::memcpy(s.fov, cb.fov, sizeof s.fov);
        s.requestTime = IspTimeCodeGet();
    }
    if (cb.saveIntermediates && buffers[3]->PlaneAddress(0)) {
        buffers[3]->Invalidate();
        // A buffer that carries no payload length is taken to be full to its plane size.
        const uint32_t bytes =
            buffers[3]->Payload(0) ? buffers[3]->Payload(0) : buffers[3]->PlaneSize(0);
        CDebugUtility::fileWrite(buffers[3]->PlaneAddress(0), bytes, "FD-%llu/fd-resout-%03d.raw",
                                 static_cast<unsigned long long>(cb.channelStartUs),
                                 static_cast<int>(frame));
    }
    TraceEvent(static_cast<eFwMarkEventLog>(kTraceFaceRequest));
    // The first frame asked for starts the clock for the average printed when contexts run out.
    if (cb.stats.framesAsked++ == 0)
        cb.stats.firstFrameTime = IspTimeCodeGet();
    if (depthInput || cb.inputType == 3)
        entry->flags |= kLogDepth;
    else if (input == InputIndex(channel, 0, 0) || cb.inputType == 1)
        entry->flags |= kLogInfrared;
    if (cb.flowType > 3)
        CLogger::Print("Invalid zidFlowType, zIDFlowType = %d\n", static_cast<int>(cb.flowType));

    if (depthInput) {
        if (view.faces)
            view.faces->doneTime = IspTimeCodeGet();
        CLogger::Log("fr %d D Valid %d fpdPass %d\n", static_cast<int>(frame),
                     static_cast<int>(depth->written), static_cast<int>(depth->probingPassed));
        // A depth frame needs no context. A zeroed one on the stack is enough for WriteResults to
        // record zero faces and mark the section as a depth frame. The depth pointer is known to
        // be set here, because validDepth was required above.
        FDFrameContext empty{};
        empty.meta = view;
        WriteResults(empty, kFDModeDepthFrame);
        FrameOutput_D(channel, buffers, static_cast<const uint8_t*>(extra),
                      extraBytes < kKfxMsgMaxExtra ? extraBytes : kKfxMsgMaxExtra);
        ReleaseBuffers(buffers, count);
        return;
    }
    // Expiry comes first: it lets overdue frames go, and that turns their contexts into candidates
    // for TakeBackHeld if the pool is empty.
    ExpireContexts();
    size_t index = r.pool ? r.pool->Get() : CIndexPool::kNone;
    if (index == CIndexPool::kNone)
        index = TakeBackHeld();
    if (index == CIndexPool::kNone || index >= kContexts) {
        // Time codes run at 6000 per millisecond, so 600000 elapsed over 10 frames prints as
        // 10.000 ms.
        const uint64_t elapsed = IspTimeCodeGet() - cb.stats.firstFrameTime;
        CLogger::Print(
            "FD frSkip no ctx: ave %.3f (ms) for %d frs\n",
            static_cast<double>(elapsed) / (static_cast<double>(cb.stats.framesAsked) * 6000.0),
            static_cast<int>(cb.stats.framesAsked));
        entry->flags |= kLogNoContext;
        ReleaseBuffers(buffers, count);
        return;
    }
    FDFrameContext& ctx = r.contexts[index];
    // The buffer references move into the context here, and from now on Complete releases them.
    // This method must not release them again.
    for (size_t i = 0; i < 4; i++)
        ctx.buffers[i] = buffers[i];
    ctx.infoLength = extraBytes < kKfxMsgMaxExtra ? extraBytes : kKfxMsgMaxExtra;
    if (extra && ctx.infoLength)
        std::memcpy(ctx.info, extra, ctx.infoLength);
    ctx.channel = channel;
    ctx.inUse = 1;
    ctx.frameNumber = frame;
    // Kept so that later stages write to this frame's entry, although newer frames have moved the
    // log index on by then.
    ctx.logIndex = r.logIndex;
    ctx.meta = view;
    ctx.flags = 0;
    // A context comes back with the marks of its last frame. A stale replied would hide the new
    // call from expiry, and a stale callOut would keep the context out of the pool.
    ctx.replied = 0;
    ctx.callOut = 0;
    ctx.replyResult = 0;
    ctx.bracket = static_cast<uint8_t>(meta->ae.bracketingMode);
    cb.stats.started++;
    NetProcess(index);
}

// The 16-bit infrared image becomes the network's 8-bit input, and the network is called.
void CFDDcnProcEbony::NetProcess(size_t index) {
    // Each failure on the way to the accelerator ends in Complete with forwarding on, so the frame
    // continues with its emptied section. After a successful send the context waits for
    // NetProcDone or for expiry.
    Resource& r = *m_resource;
    ControlBlock& cb = *m_control;
    FDFrameContext& ctx = r.contexts[index];
    if (FDFrameLog* e = LogEntry(ctx.logIndex))
        e->flags |= kLogNetCalled;
    CBuffer* image = ctx.buffers[3];
    const uint32_t imageBytes = image->Payload(0) ? image->Payload(0) : image->PlaneSize(0);
    // Without a stride the rows are taken as packed, at two bytes per pixel.
    const uint32_t pitch = image->Stride(0) ? image->Stride(0) : kNetColumns * 2;
    ctx.message = {};
    ctx.message.header = KfxHeaderWord(kKfxMsgData, 0, 8);
    const uint32_t words[2] = {static_cast<uint32_t>(index), ctx.frameNumber};
    std::memcpy(ctx.message.body.data, words, sizeof words);
    // An image too large for the network, or one whose rows do not lie inside it, gives no
    // result: the frame goes on without faces.
    const bool fits =
        imageBytes <= kMaxImageBytes && pitch >= kNetColumns * 2 &&
        static_cast<uint64_t>(pitch) * (kNetRows - 1) + kNetColumns * 2 <= imageBytes &&
        image->PlaneAddress(0) != nullptr;
    if (!fits || m_linkDown || !r.ready || !ctx.netIn) {
        CLogger::Print("FD: image of %u bytes (pitch %u) not run\n", imageBytes, pitch);
        Complete(index, true);
        return;
    }
    image->Invalidate();
    const auto* src = static_cast<const uint8_t*>(image->PlaneAddress(0));
    for (uint32_t y = 0; y < kNetRows; y++) {
        uint8_t* dst = ctx.netIn + y * kNetRowBytes;
        const auto* row = reinterpret_cast<const uint16_t*>(src + static_cast<size_t>(y) * pitch);
        for (uint32_t x = 0; x < kNetColumns; x++) {
            uint16_t p;
            __builtin_memcpy(&p, row + x, sizeof p);  // a load: std::memcpy is a call here
            // Brings the pixel down to 8 bits by dividing by 32 and clamping: 100 becomes 3, 8191
            // becomes 255, and anything from 8192 up is 255 too instead of wrapping round to 0.
            dst[x] = p >= 8192 ? 255 : static_cast<uint8_t>(p / 32);
        }
        // A network row is wider than the image row; the rest is zeroed because the buffer still
        // holds data from earlier use.
        std::memset(dst + kNetColumns, 0, kNetRowBytes - kNetColumns);
    }
    // The test modes feed the network the stored test image in place of the frame's.
    if ((cb.perfTest || cb.bitExact || cb.inputSource == kInputSourceTestImage) && r.testImage)
        std::memcpy(ctx.netIn, r.testImage, kNetBytes);
    ctx.netStart = IspTimeCodeGet();
    // Expiry is measured from this tick, so it is set before the call can be out.
    ctx.sentTick = kfx::os::Ticks();
    CDcnProcEbony::FrameContext call{};
    call.inputs[0] = reinterpret_cast<uint64_t>(ctx.netIn);
    call.outputs[0] = reinterpret_cast<uint64_t>(ctx.netOut);
    call.intermediate = reinterpret_cast<uint64_t>(r.intermediate);
    // Only the low 16 bits of the frame number travel with the call; the answer is matched against
    // those same bits.
    call.tag = static_cast<uint16_t>(ctx.frameNumber);
    if (!CDcnProcEbony::BuildCall(call, index, r.model, r.shared, 0)) {
        Complete(index, true);
        return;
    }
    // The call is kept in the context, so the address given to the client stays good after this
    // method returns.
    ctx.call = call.calls[0];
    cb.stats.requests++;
    // Marked before the call: the answer may come before the client returns.
    ctx.callOut = 1;
    const int rc = CNxrClient::Ready() ? CNxrClient::instance->CallProcedure(
                                             r.model.userId, 0, r.model.builtinProgramId, &ctx.call)
                                       : -1;
    if (rc != 0) {
        // Nothing went to the accelerator, so no reply will come: the frame goes on now.
        CLogger::Print("FD nxrReq failed %d fr %d\n", rc, static_cast<int>(ctx.frameNumber));
        // Cleared before Complete, which would otherwise hold the context back for an answer that
        // is not coming.
        ctx.callOut = 0;
        Complete(index, true);
        return;
    }
    ExpiryArm();
}

// In the client's task: keep the reply and wake the filter.
void CFDDcnProcEbony::NetProcDone(void* record, uint32_t size, void* context) {
    auto* self = static_cast<CFDDcnProcEbony*>(context);
    // A record shorter than the parameter block is ignored, since the cookie and the status are
    // read from it.
    if (!self || !self->m_resource || !record || size < sizeof(sNxrIpcProgramCallParam))
        return;
    const auto* reply = static_cast<const sNxrIpcProgramCallParam*>(record);
    self->m_control->stats.replies++;
    // The cookie holds the context index in its upper half and the call's tag in the lower.
    // Context 2 with frame 70000 has tag 4464, so cookie 0x21170 splits into 2 and 4464.
    const uint32_t index = reply->subPacket.cookie >> 16;
    if (index >= kContexts)
        return;
    FDFrameContext& ctx = self->m_resource->contexts[index];
    kfxMsg m{};
    m.header = KfxHeaderWord(kKfxMsgData, 0, 16);
    const uint32_t words[4] = {index, reply->subPacket.cookie & 0xFFFF, reply->subPacket.status, 1};
    std::memcpy(m.body.data, words, sizeof words);
    ctx.netDone = IspTimeCodeGet();
    // Does not wait, as this is the client's task. If the pipe is full the answer is lost to the
    // filter, and the frame goes on through expiry instead.
    if (self->m_resource->pipe->Post(&m, 0) != 0)
        CLogger::Print("WRN: FD: post processing pipe full\n");
}

// Sorts the messages of the pipe: a drain order, an answer for a context's current call, or a late
// answer. Example: context 2 sends frame 500 and expires. If it is still held, the answer (2, 500)
// goes to CallAnswered; if it was taken back for frame 520, the tag differs and SpareAnswered
// frees the parked buffers.
void CFDDcnProcEbony::DataProcessor(size_t, size_t size, void* data) {
    if (!data || size < 8 || !m_resource)
        return;
    // Words that a short message does not carry read as zero.
    uint32_t words[4] = {};
    std::memcpy(words, data, size < sizeof words ? size : sizeof words);
    if (words[0] == kDrainAll) {
        // The link is gone and takes its calls with it, so the claims of unanswered calls are
        // dropped along with the frames.
        FreeAllContexts(kLogReleased, true);
        return;
    }
    if (words[0] >= kContexts)
        return;
    FDFrameContext& ctx = m_resource->contexts[words[0]];
    // The answer is its call's only while the context still holds that call: a context is not
    // taken again before its call is answered, so the frame number tells a stale message.
    const bool ours = ctx.callOut && (ctx.frameNumber & 0xFFFF) == words[1];
    if (!ours && SpareAnswered(words[0], words[1]))
        return;
    if (ours && !ctx.inUse) {
        CallAnswered(words[0]);
        return;
    }
    if (!ctx.inUse || (ctx.frameNumber & 0xFFFF) != words[1]) {
        CLogger::Print("FD context already released ctx queued %d ctx released %d\n",
                       static_cast<int>(words[0]), static_cast<int>(ctx.inUse == 0));
        return;
    }
    ctx.replied = 1;
    // Cleared before PostProcess, so that Complete at its end can put the context back into the
    // pool.
    ctx.callOut = 0;
    ctx.replyResult = words[2];
    PostProcess(words[0]);
}

// Turns the network's output into faces, writes them to the host section and sends the frame on.
// Every path through it ends in Complete.
void CFDDcnProcEbony::PostProcess(size_t index) {
    Resource& r = *m_resource;
    ControlBlock& cb = *m_control;
    FDFrameContext& ctx = r.contexts[index];
    FDFrameLog* e = LogEntry(ctx.logIndex);
    if (e) {
        e->flags |= kLogPostStarted;
        e->postStart = IspTimeCodeGet();
    }
    cb.stats.netTime += ctx.netDone - ctx.netStart;
    // A failed call gives no result.
    if (ctx.replyResult != 0) {
        CLogger::Print("FD: network call failed 0x%x fr %d\n", ctx.replyResult,
                       static_cast<int>(ctx.frameNumber));
        Complete(index, true);
        return;
    }
    std::memset(&ctx.results, 0, sizeof ctx.results);
    uint64_t stamp = IspTimeCodeGet();
    {
        // Held while the output is read. IpcDownCb needs the same lock to take the buffers and the
        // post-processor away, so neither can disappear in the middle of process.
        CScopedLock lock(m_resourceLock);
        if (!r.ready || m_linkDown || !ctx.netOut || !r.post) {
            Complete(index, true);
            return;
        }
        // A replay repeats the recorded run: it takes the old time stamp and loads the checkpoint
        // from the last bytes of resultsTail. This has to happen before WriteResults overwrites
        // that tail, and before process, which continues from the loaded state.
        if (cb.flowType == kFlowReplay && ctx.meta.faces) {
            stamp = ctx.meta.faces->postTime;
            sCIspFwDetectorFdPostProcCheckpoint checkpoint;
            std::memcpy(&checkpoint,
                        ctx.meta.faces->resultsTail + kFDResultsTailBytes - sizeof checkpoint,
                        sizeof checkpoint);
            r.post->resumeFromCheckpoint(checkpoint);
        }
        // Bit-exact runs use time 0 even in a replay, so the result does not depend on the clock.
        if (cb.bitExact)
            stamp = 0;
        // The stamp in use is stored in the section, where a later replay finds it as postTime.
        if (ctx.meta.faces)
            ctx.meta.faces->postTime = stamp;
        const FwDetectorBuffer out{
            reinterpret_cast<uint64_t>(ctx.netOut), 1024, 7, 64, kFwDetectorFormatU8, 1.0f, 0.0f};
        const uint64_t t0 = IspTimeCodeGet();
        r.post->process(out, stamp, 0, ctx.results);
        cb.stats.postTime += IspTimeCodeGet() - t0;
        // The network's buffers go with the link: they are written out while it cannot go.
        if (cb.saveIntermediates) {
            const auto folder = static_cast<unsigned long long>(cb.channelStartUs);
            const int number = static_cast<int>(ctx.frameNumber);
            CDebugUtility::fileWrite(ctx.netOut, kNetBytes, "FD-%llu/fd-netout-%03d.raw", folder,
                                     number);
            CDebugUtility::fileWrite(ctx.netIn, kNetBytes, "FD-%llu/fd-netin-%03d.raw", folder,
                                     number);
        }
    }
    // A test box replaces the detected faces. Its four bytes are x, y, width and height in 256ths
    // of the frame: 0x40204080 puts x at a quarter of the width and y at an eighth of the height,
    // with a box a quarter wide and half high.
    if (cb.fakeBox) {
        const uint32_t box = cb.fakeBox;
        std::memset(&ctx.results.faces, 0, sizeof ctx.results.faces);
        ctx.results.faceCount = 1;
        ctx.results.qualifyingFaceCount = 1;
        sCIspFwDetectorFace& f = ctx.results.faces[0];
        f.valid = 1;
        f.box.x = static_cast<float>(box >> 24 & 0xFF) / 256.0f * kFrameWidth;
        f.box.y = static_cast<float>(box >> 16 & 0xFF) / 256.0f * kFrameHeight;
        f.box.w = static_cast<float>(box >> 8 & 0xFF) / 256.0f * kFrameWidth;
        f.box.h = static_cast<float>(box & 0xFF) / 256.0f * kFrameHeight;
        f.score = 0.995f;
        f.orientation = 1;
        f.distance = 300.0f;
        f.newTrack = 1;
    }
    // Comes after the fake box, so it wins when both are set. Only the first kFaceTrackedBytes are
    // copied; the rest of the face stays zero.
    if (cb.dummyFaceValid) {
        std::memset(&ctx.results.faces, 0, sizeof ctx.results.faces);
        ctx.results.faceCount = 1;
        ctx.results.qualifyingFaceCount = 1;
        std::memcpy(&ctx.results.faces[0], &cb.dummyFace, kFaceTrackedBytes);
    }
    if (cb.repeatedPostTest)
        RepeatedPostTest(3);
    if (e) {
        e->netStart = ctx.netStart;
        e->netDone = ctx.netDone;
        // The face count shares this word with the flags and is masked to its low bits.
        e->flags |= kLogPostProcessed | (ctx.results.faceCount & kLogFacesMask);
        if (const sMetaData* meta = Internal(ctx)) {
            e->bracket = static_cast<uint8_t>(meta->ae.bracketingMode);
            e->projector = static_cast<uint8_t>(meta->projectorSubMode);
            e->extra[0] = static_cast<uint8_t>(meta->ae.secondStrobeValue);
            e->extra[1] = meta->ae.bracketIndex;
        }
    }
    ctx.flags |= 1;
    WriteResults(ctx, kFDModeProcessed);
    if (ctx.meta.faces) {
        ctx.meta.faces->doneTime = IspTimeCodeGet();
        ctx.meta.faces->netDuration = ctx.netDone - ctx.netStart;
    }
    LogFrameDone(ctx);
    cb.stats.postProcessed++;
    Complete(index, true);
}

// Gives the frame's internal metadata, or null when the buffer is missing, unmapped or too small
// to hold the structure.
const sMetaData* CFDDcnProcEbony::Internal(const FDFrameContext& ctx) {
    CBuffer* b = ctx.buffers[1];
    return b && b->PlaneAddress(0) && b->PlaneSize(0) >= sizeof(sMetaData)
               ? static_cast<const sMetaData*>(b->PlaneAddress(0))
               : nullptr;
}

// The post-processed frame's line, marked N, I or D for the strobe value 0, 3 or another; to the
// print log for replays and flows above 3, to the event log otherwise.
void CFDDcnProcEbony::LogFrameDone(const FDFrameContext& ctx) {
    const sMetaData* meta = Internal(ctx);
    const uint32_t strobe = meta ? static_cast<uint32_t>(meta->strobeMode) : 0;
    const uint32_t projector = meta ? meta->projectorSubMode : 0;
    const bool bracket = meta && (static_cast<uint8_t>(meta->ae.bracketingMode) == 11 ||
                                  static_cast<uint8_t>(meta->ae.bracketingMode) == 12);
    const sCIspMetaDataSharedFDDCN* s = ctx.meta.faces;
    // Turns time codes into milliseconds: 60000 prints as 10.
    constexpr double kTimeCodesPerMs = 6000.0;
    const uint32_t flow = m_control->flowType;
    char line[192];
    std::snprintf(
        line, sizeof line,
        "fr %d %s Face %d/%d, Q %zu, (%4d/%d), [%s %3d, %d:%d] Fl %d Rsv %d Done %d MMS %.1f\n",
        static_cast<int>(ctx.frameNumber),
        strobe == 0   ? "N"
        : strobe == 3 ? "I"
                      : "D",
        static_cast<int>(ctx.results.faceCount), static_cast<int>(ctx.results.qualifyingFaceCount),
        ContextsInUse(), static_cast<int>(projector), static_cast<int>(strobe),
        bracket ? "\x1b[32mBK\x1b[39m" : "BK",
        meta ? static_cast<int>(static_cast<uint8_t>(meta->ae.bracketingMode)) : 0,
        meta ? static_cast<int>(meta->ae.secondStrobeValue) : 0,
        meta ? static_cast<int>(meta->ae.bracketIndex) : 0, static_cast<int>(flow),
        s ? static_cast<int>(static_cast<double>(s->requestTime) / kTimeCodesPerMs) : 0,
        s ? static_cast<int>(static_cast<double>(s->doneTime) / kTimeCodesPerMs) : 0,
        s ? static_cast<double>(s->word9324) * static_cast<double>(s->word9332) / 55296.0 : 0.0);
    if (flow > 3 || (flow & 0xF) == kFlowReplay)
        CLogger::Print("%s", line);
    else
        CLogger::Log("%s", line);
}

// The context's frame goes on (unless the output is disconnected) and the context is free.
void CFDDcnProcEbony::Complete(size_t index, bool forward) {
    Resource& r = *m_resource;
    FDFrameContext& ctx = r.contexts[index];
    // Makes a second call for the same context do nothing, so no path can release a frame twice.
    if (!ctx.inUse)
        return;
    // Forwarding comes before the release, because ReleaseBuffers nulls the pointers that
    // FrameOutput copies.
    if (forward && !m_control->outputDisconnected)
        FrameOutput(ctx.channel, 0, ctx.buffers, ctx.info, ctx.infoLength);
    if (FDFrameLog* e = LogEntry(ctx.logIndex))
        e->done = IspTimeCodeGet();
    ReleaseBuffers(ctx.buffers, 4);
    ctx.inUse = 0;
    m_control->stats.finished++;
    m_control->stats.lastDoneTime = IspTimeCodeGet();
    // A call still out keeps the context's network buffers until its answer.
    if (r.pool && !ctx.callOut)
        r.pool->Return(index);
}

// The accelerator holds only a few calls at a time and answers every other one at once, so with
// every context waiting on an answer some of those calls were lost: the longest unanswered one
// gives its context back rather than the frame going without one. The call may still be carried
// out, reading the context's input and writing its output, so the context goes on with a spare
// set of network buffers and its own set stays aside until the call's answer comes or the link
// goes down. With every spare set aside, the one whose call went out first is given up.
size_t CFDDcnProcEbony::TakeBackHeld() {
    // Returns a context that is ready for a new frame, or kNone. Only contexts whose frame has
    // gone on while their call is unanswered qualify; one that still holds a frame is left alone.
    size_t oldest = CIndexPool::kNone;
    for (size_t i = 0; i < kContexts; i++) {
        const FDFrameContext& ctx = m_resource->contexts[i];
        if (!ctx.inUse && ctx.callOut &&
            (oldest == CIndexPool::kNone || ctx.sentTick < m_resource->contexts[oldest].sentTick))
            oldest = i;
    }
    if (oldest == CIndexPool::kNone)
        return oldest;
    FDFrameContext& ctx = m_resource->contexts[oldest];
    bool given;
    uint32_t gaveUp = 0;
    {
        // The link-down call-back takes the buffers under the lock.
        CScopedLock lock(m_resourceLock);
        // The addresses of the context's two pointers are passed, so that the old set can be put
        // aside and a spare one put in its place. Index and tag are stored with the parked set,
        // which is how SpareAnswered recognises the late answer.
        given = m_resource->spares.Park({&ctx.netIn, &ctx.netOut}, static_cast<uint32_t>(oldest),
                                        static_cast<uint16_t>(ctx.frameNumber), ctx.frameNumber,
                                        1u << ModelIndexs, ctx.sentTick, gaveUp);
    }
    if (given)
        CLogger::Print("FD: buffers of fr %d given up, its call never answered\n",
                       static_cast<int>(gaveUp));
    CLogger::Print("FD: ctx %d taken back, the call of fr %d never answered\n",
                   static_cast<int>(oldest), static_cast<int>(ctx.frameNumber));
    // The call now belongs to the parked set. The index goes straight to the caller; it was kept
    // out of the pool while the call was out, so there is nothing to take from it.
    ctx.callOut = 0;
    return oldest;
}

// Returns true if a parked set was waiting for this index and tag, which means the message is
// dealt with. False lets DataProcessor go on looking for another owner.
bool CFDDcnProcEbony::SpareAnswered(uint32_t index, uint32_t tag) {
    bool freed = false;
    uint32_t frame = 0;
    {
        CScopedLock lock(m_resourceLock);
        if (!m_resource->spares.Answer(index, static_cast<uint16_t>(tag), ModelIndexs, freed,
                                       frame))
            return false;
    }
    if (freed)
        CLogger::Print("FD: late answer of fr %d dropped\n", static_cast<int>(frame));
    return true;
}

// Ends the wait of a context whose frame has already gone: the result is dropped and the index
// finally returns to the pool. A context in use or without a call is left alone, so an index
// cannot be returned twice.
void CFDDcnProcEbony::CallAnswered(size_t index) {
    FDFrameContext& ctx = m_resource->contexts[index];
    if (ctx.inUse || !ctx.callOut)
        return;
    CLogger::Print("FD: late answer of fr %d dropped\n", static_cast<int>(ctx.frameNumber));
    ctx.callOut = 0;
    if (m_resource->pool)
        m_resource->pool->Return(index);
}

// A call that the accelerator has not answered lets its frame go on without faces; the context
// stays with the call until the answer comes, which then only frees it.
void CFDDcnProcEbony::ExpireContexts() {
    const uint64_t now = kfx::os::Ticks();
    // Converts the limit to ticks in 64 bits, multiplying before the division so that tick rates
    // below 1000 per second do not round to zero.
    const uint64_t expiry = static_cast<uint64_t>(kCallExpiryMs) * kfx::os::TicksPerSecond() / 1000;
    for (size_t i = 0; i < kContexts; i++) {
        FDFrameContext& ctx = m_resource->contexts[i];
        if (ctx.inUse && !ctx.replied && now - ctx.sentTick > expiry) {
            if (FDFrameLog* e = LogEntry(ctx.logIndex))
                e->flags |= kLogReleased;
            m_control->stats.expired++;
            // callOut stays set, so Complete releases the frame but keeps the index out of the
            // pool while the accelerator may still write to its buffers.
            Complete(i, true);
        }
    }
}

// One timer serves all contexts, set for the call that went out first. It is worked out again
// after each send and each expiry; with nothing waiting it is left stopped.
void CFDDcnProcEbony::ExpiryArm() {
    if (!m_expiryTimer || !m_resource)
        return;
    bool waiting = false;
    uint64_t oldest = 0;
    for (const FDFrameContext& ctx : m_resource->contexts)
        if (ctx.inUse && !ctx.replied && (!waiting || ctx.sentTick < oldest)) {
            waiting = true;
            oldest = ctx.sentTick;
        }
    kfx::os::TimerStop(m_expiryTimer);
    if (!waiting)
        return;
    // Overdue is more than the expiry after the send.
    const uint64_t due =
        oldest + static_cast<uint64_t>(kCallExpiryMs) * kfx::os::TicksPerSecond() / 1000 + 1;
    const uint64_t now = kfx::os::Ticks();
    // A moment already past becomes one tick, since the difference would otherwise be zero or wrap
    // round.
    kfx::os::TimerStart(m_expiryTimer, due > now ? static_cast<int>(due - now) : 1, 0,
                        m_expirySemaphore);
}

long CFDDcnProcEbony::SignalProcessor(long semaphore) {
    if (semaphore != static_cast<long>(m_expirySemaphore) || !m_resource)
        return 0;
    // Expiry runs first, so that the timer is then set for the oldest call still within its limit.
    ExpireContexts();
    ExpiryArm();
    return 0;
}

// Drops every frame without forwarding it. With calls true, after a link-down, unanswered calls
// are forgotten too and their buffers count as free. With it false, when a channel stops, a call
// that is still out keeps its context, because the accelerator may yet write there.
void CFDDcnProcEbony::FreeAllContexts(uint32_t logFlag, bool calls) {
    if (calls) {
        CScopedLock lock(m_resourceLock);
        m_resource->spares.FreeAll();
    }
    for (size_t i = 0; i < kContexts; i++) {
        FDFrameContext& ctx = m_resource->contexts[i];
        if (calls && ctx.callOut) {
            ctx.callOut = 0;
            // A context without a frame must be returned here, as Complete ignores it. One with a
            // frame is returned by Complete below, now that callOut is cleared.
            if (!ctx.inUse && m_resource->pool)
                m_resource->pool->Return(i);
        }
        if (ctx.inUse) {
            if (FDFrameLog* e = LogEntry(ctx.logIndex))
                e->flags |= logFlag;
            Complete(i, false);
        }
    }
}

// Fills the host section from the context's results, or does nothing if the frame has no such
// section. Called with an empty context for depth frames, where the face count is zero.
void CFDDcnProcEbony::WriteResults(FDFrameContext& ctx, uint32_t mode) {
    sCIspMetaDataSharedFDDCN* s = ctx.meta.faces;
    if (!s)
        return;
    const sCIspFwDetectorFDResults& res = ctx.results;
    s->mode = mode;
    s->head.header = (s->head.header & ~kFDSectionVersionMask & ~kFDSectionDepthFrame) |
                     kSectionVersion | kFDSectionWritten |
                     (mode == kFDModeDepthFrame ? kFDSectionDepthFrame : 0);
    // The section has room for a fixed number of faces; any beyond that are cut off, and the
    // stored count says how many were written.
    const uint32_t faces = res.faceCount < kFDSectionFaces ? res.faceCount : kFDSectionFaces;
    s->faceCount = faces;
    s->head.qualifyingFaceCount = static_cast<uint16_t>(
        res.qualifyingFaceCount < kFDSectionFaces ? res.qualifyingFaceCount : kFDSectionFaces);
    std::snprintf(s->libraryVersion, sizeof s->libraryVersion, "%s", fwDetectorVersion());
    // At most seven characters are read, so the source does not need a terminator within that
    // range.
    std::snprintf(s->configVersion, sizeof s->configVersion, "%.7s", res.configVersion);
    for (uint32_t i = 0; i < faces; i++) {
        const sCIspFwDetectorFace& f = res.faces[i];
        sCIspMetaDataSharedFDDCNFace& o = s->faces[i];
        o.flags = (f.valid ? kFDFaceValid : 0) | (f.orientation & 0xF) << kFDFaceOrientationShift |
                  (f.newTrack ? kFDFaceNewTrack : 0);
        o.pitch = f.pitch;
        o.yaw = f.yaw;
        o.roll = f.roll;
        o.distance = f.distance;
        o.x = f.box.x;
        o.y = f.box.y;
        o.w = f.box.w;
        o.h = f.box.h;
        o.score = f.score;
        // The landmark entry repeats the face's box and is marked as not refined.
        sCIspMetaDataSharedFDDCNLandmarks& l = s->landmarks[i];
        l.x = f.box.x;
        l.y = f.box.y;
        l.w = f.box.w;
        l.h = f.box.h;
        l.refined = 0;
    }
    // Everything from selectionThreshold to the end of the results is copied as one piece. The
    // assertion ties its size to the section's tail, so a change to either structure fails to
    // compile rather than shifting the checkpoint that a replay reads from the tail's end.
    static_assert(sizeof(sCIspFwDetectorFDResults) -
                      offsetof(sCIspFwDetectorFDResults, selectionThreshold) ==
                  kFDResultsTailBytes);
    std::memcpy(s->resultsTail, &res.selectionThreshold, kFDResultsTailBytes);
    // Comes last, so that the check value covers what was just written.
    RefreshCheck(ctx.meta.crc, eCISPMetaDataField::Faces, s, sizeof *s);
}

// Sends the four buffers to one output, if it is connected and the buffers it requires are there:
// raw frame and host block for output 0, raw frame and network image for any other. Callers keep
// infoLength within kKfxMsgMaxExtra, since it is copied into the message without another check.
void CFDDcnProcEbony::FrameOutput(size_t channel, size_t output, CBuffer** buffers,
                                  const uint8_t* info, size_t infoLength) {
    CPipe* pipe = Output(OutputIndex(channel, 0, output));
    const bool present = output == 0 ? buffers[0] && buffers[2] : buffers[0] && buffers[3];
    if (!pipe || !present) {
        if (DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Print("FD2AD null %p %p\n", static_cast<void*>(pipe),
                           static_cast<void*>(buffers[0]));
        return;
    }
    kfxMsg m{};
    m.header =
        KfxHeaderWord(kKfxMsgBuffers, 0, static_cast<uint32_t>(kKfxMsgBufferListSize + infoLength));
    m.body.list.count = 4;
    for (size_t i = 0; i < 4; i++)
        m.body.list.buffers[i] = buffers[i];
    if (info && infoLength)
        std::memcpy(m.body.list.extra, info, infoLength);
    // Waits without limit for room, so a slow receiver holds up this filter's task.
    if (Deliver(OutputIndex(channel, 0, output), &m, kfx::os::kWaitForever) != 0)
        CLogger::Print("FD: FD2AD full!\n");
}

// Runs the post-processor again on a planted face with a state, output and object of its own, so
// the live tracking state is not disturbed. The results go to a scratch block and are thrown away.
void CFDDcnProcEbony::RepeatedPostTest(uint32_t rounds) {
    Resource& r = *m_resource;
    if (!r.config)
        return;
    auto* state =
        static_cast<FwDetectorFdPostProcState*>(_kfxCalloc(1, sizeof(FwDetectorFdPostProcState)));
    auto* output = static_cast<uint8_t*>(_kfxCalloc(1, kNetBytes));
    auto* scratch =
        static_cast<sCIspFwDetectorFDResults*>(_kfxCalloc(1, sizeof(sCIspFwDetectorFDResults)));
    void* memory = _kfxCalloc(1, sizeof(FwDetectorFdPostProc));
    if (state && output && scratch && memory) {
        auto* post = new (memory) FwDetectorFdPostProc;
        // SYNTHETIC: the stored expected output is a planted face until the networks come.
        const SyntheticFaceCell planted{3, 3, 255};
        SyntheticFaceNetOutput(output, 64, &planted, 1);
        if (post->start(*r.config, nullptr, *state, true, {0, 0, 0}, 3)) {
            const FwDetectorBuffer view{
                reinterpret_cast<uint64_t>(output), 1024, 7, 64, kFwDetectorFormatU8, 1.0f, 0.0f};
            for (uint32_t i = 0; i < rounds; i++)
                post->process(view, 0, 0, *scratch);
            post->stop();
        }
        post->~FwDetectorFdPostProc();
    }
    _kfxFree(memory);
    _kfxFree(scratch);
    _kfxFree(output);
    _kfxFree(state);
}

// ---- Channels --------------------------------------------------------------------------------

void CFDDcnProcEbony::ChannelStarted(size_t channel) {
    // Starts a new run for the one channel used here: statistics, log and order checks begin
    // again, while contexts and network stay as they are.
    if (channel != kChannel)
        return;
    ControlBlock& cb = *m_control;
    cb.depthSeen = 0;
    std::memset(&cb.stats, 0, sizeof cb.stats);
    cb.fovWarned = 0;
    cb.irSeen = 0;
    cb.depthFrameSeen = 0;
    // Identifies the run: it names the folder of the saved files and goes into each section as
    // outputPathUUID.
    cb.channelStartUs = SystemMicroseconds();
    if (m_resource) {
        std::memset(m_resource->log, 0, sizeof m_resource->log);
        m_resource->logIndex = 0xFFFF;
    }
    CFDDcnProc::ChannelStarted(channel);
    CLogger::Print("FD ChannelStarted %zu at 0x%llx\n", channel,
                   static_cast<unsigned long long>(cb.channelStartUs));
}

void CFDDcnProcEbony::ChannelStopped(size_t channel) {
    if (channel != kChannel || !m_initialized || !m_resource)
        return;
    ControlBlock& cb = *m_control;
    CLogger::Print("FD ChannelStopped %zu at 0x%llx\n", channel,
                   static_cast<unsigned long long>(SystemMicroseconds()));
    const size_t outstanding = ContextsInUse();
    if (outstanding) {
        CLogger::Print("FD Outstanding Ctx %zu\n", outstanding);
        if (cb.stats.requests != cb.stats.replies)
            CLogger::Print("FD nxrReq send %d rsvd %d\n", static_cast<int>(cb.stats.requests),
                           static_cast<int>(cb.stats.replies));
        // Takes messages straight from the pipe, at most one per outstanding frame, and stops at
        // the first wait that runs out. The cases follow DataProcessor, except that a result for a
        // live frame is not post-processed: the frame is simply released.
        for (size_t n = 0; n < outstanding && ContextsInUse(); n++) {
            kfxMsg m{};
            if (m_resource->pipe->Pend(&m, kDrainTicks) != 0)
                break;  // a wait that timed out is not a message
            uint32_t words[2];
            std::memcpy(words, m.body.data, sizeof words);
            const uint32_t index = words[0];
            // The frame has already gone on, so this answer only frees the context that was held
            // for it.
            if (index < kContexts && !m_resource->contexts[index].inUse &&
                m_resource->contexts[index].callOut &&
                (m_resource->contexts[index].frameNumber & 0xFFFF) == words[1]) {
                CallAnswered(index);
                continue;
            }
            if (index < kContexts && SpareAnswered(index, words[1]))
                continue;
            if (index < kContexts && m_resource->contexts[index].inUse) {
                if (FDFrameLog* e = LogEntry(m_resource->contexts[index].logIndex))
                    e->flags |= kLogReleased;
                Complete(index, false);
            }
        }
        // Whatever never came back is freed all the same; a call still out keeps its buffers.
        FreeAllContexts(kLogReleased, false);
    }
    // Printed after the drain, so the entries already carry their released marks and end times.
    if (cb.showFrameLogs)
        showFrameLogs(cb.slowPrinting != 0);
    CFDDcnProc::ChannelStopped(channel);
}

int CFDDcnProcEbony::showFrameLogs(bool slow) {
    const uint16_t index = FrameLogIndex();
    CLogger::Print("FD frameLogs %d\n", static_cast<int>(index));
    // Also catches the 0xFFFF of an empty log or a missing resource block, before m_resource is
    // used below.
    if (index >= kLogEntries) {
        CLogger::Print("FD invalid frameLog count\n");
        return -1;
    }
    const FDFrameLog* log = m_resource->log;
    for (uint16_t i = 0; i < index; i++) {
        const FDFrameLog& e = log[i];
        CLogger::Print(
            "Fr %d %s BK [%3d %3d:%3d] %s Face %d InvalInput %d noCxt %d Q %d %.1fms,%.1fms\n",
            e.frame, e.flags & kLogPostProcessed ? "Done" : "Skip", e.bracket, e.extra[0],
            e.extra[1], e.flags & kLogInfrared ? "I" : "D", e.flags & kLogFacesMask,
            (e.flags & kLogInvalidInput) ? 1 : 0, (e.flags & kLogNoContext) ? 1 : 0, e.inUse,
            static_cast<double>(e.sensorTime) / 6000.0, static_cast<double>(e.arrival) / 6000.0);
        if (slow)
            kfx::os::TaskDelay(1);
    }
    for (uint16_t i = 1; i < index; i++) {
        const uint16_t f = log[i].frame;
        // Frame numbers are compared as low 16-bit values, and only those below the log's size
        // take part in the search for duplicates.
        if (f >= kLogEntries)
            continue;
        for (uint16_t k = 1; k < i; k++)
            if (log[k].frame == f) {
                CLogger::Print("Duplicate frame %d\n", f);
                break;
            }
    }
    // Looks for each frame number below the index among the logged entries, so the report is
    // meaningful for a run whose numbering began near zero.
    for (uint16_t f = 0; f < index; f++) {
        bool held = false;
        for (uint16_t i = 1; i < index && !held; i++)
            held = log[i].frame == f;
        if (!held)
            CLogger::Print("Missing frame %d\n", f);
    }
    return 0;
}
