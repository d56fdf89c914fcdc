/*
 * Runs the pixel engine over a frame's planes, either in this process or on a remote host, and
 * manages the fixed set of tasks that carry such runs. A task is taken with getTask, which gives
 * it an update buffer, and process then fills that update's context. A local or blocking run is
 * finished when process returns; a non-blocking one stays running until Complete records the
 * status and signals, and handleSignal then finishes it. Tasks go back to the pool through abort,
 * reset or kill. The pool shares its host pointer, protocol, engine and enabled flag with its
 * tasks.
 */
#include "camera/focus/pdaf/filter/pixel_engine_tasks.h"

#include <cstring>

#include "camera/common/util/isp_clock.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/log.h"
#include "kfx/memory/CSharedMemory.h"
#include "kfx/memory/cache.h"
#include "kfx/rtxc/CEnvironment.h"

namespace PDAF::PixelEngine {

namespace {

constexpr uint32_t kSharedTag = 0x50444146;  // "PDAF"
// Only the output part of the context is invalidated after a remote run, since that is the part
// read back as results.
constexpr size_t kOutputBytes = sizeof(Output);

// Converts ticks to microseconds, multiplying before dividing to keep fractions of a second: 48000
// ticks at 24 MHz give 2000. A zero frequency yields 0 instead of a division by zero.
uint64_t IspClockUs() {
    const uint32_t frequency = IspTimestampFrequency();
    if (frequency == 0)
        return 0;
    return IspTimeCodeGet() * 1000000ull / frequency;
}

// Request entries carry 32-bit addresses, so whatever is passed to the host has to lie in the low
// 4 GiB.
uint32_t Physical(const void* address) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

// Any count other than 1 or 2 maps to the four-plane procedure. handleSignal takes 14 to 17 as
// proof that a request was filled in, so its range must follow a change here.
uint32_t Procedure(uint32_t planes) {
    return planes == 1 ? 14 : planes == 2 ? 15 : 17;
}

const char* EngineName(uint32_t engine) {
    return engine == kNeon64 ? "NEON64" : "SCALAR";
}

// The initialised pools. A completion names its request by address, and is taken only when that
// is the request of one of their tasks: whatever else a completion names is never written
// through. The filter has one pool; a pool that finds no room runs its non-blocking runs
// locally.
constexpr size_t kLivePools = 4;
std::atomic<TaskPool*> g_livePools[kLivePools];

}  // namespace

// Replaceable so that a test can supply its own time; read for state timestamps and run durations.
uint64_t (*TaskPool::clockUs)() = IspClockUs;

// The status code is the index, so the order of the names must match the status values. Codes from
// 7 up are reported as UNKNOWN.
const char* RemoteStatusName(uint32_t status) {
    static constexpr const char* names[] = {
        "OK",
        "ERROR_TIMEOUT",
        "ERROR_NO_RESOURCE",
        "ERROR_PARAMETER",
        "ERROR_FILE_ACCESS",
        "ERROR_OTHERS",
        "ERROR_ISP_TEAR_DOWN",
    };
    return status < sizeof names / sizeof names[0] ? names[status] : "UNKNOWN";
}

// ---- Task ----

Update* Task::getUpdate(bool) const {
    // The camera processor's addresses are its physical ones.
    return m_update ? static_cast<Update*>(m_update->PlaneAddress(0)) : nullptr;
}

void Task::log(const char* tag) const {
    if (m_pool && (m_pool->logFlags & 2))
        CLogger::Print("PDAF:CH%d %-10s #%08lld\n", static_cast<int>(m_channel), tag,
                       static_cast<long long>(m_frameNumber));
}

// Each state keeps one timestamp, overwritten whenever the state is entered again, so stamps of an
// earlier run remain until then. setState relies on this to tell stages not yet reached.
void Task::enter(State state) {
    m_state = state;
    m_timestamps[state] = m_pool ? TaskPool::clockUs() : 0;
}

// Drops the references process took on the input planes. Each pointer is cleared after its
// release, so a second call does nothing.
void Task::releaseBuffers() {
    for (size_t i = 0; i < 4; i++) {
        if (!m_inputs[i])
            continue;
        if (m_pool && (m_pool->logFlags & 2))
            CLogger::Print("PDAF:CH%d %-10s #%08lld (id: %zu, %p)\n", static_cast<int>(m_channel),
                           "BUFRELEASE", static_cast<long long>(m_frameNumber), i,
                           m_inputs[i]->PlaneAddress(0));
        m_inputs[i]->Release();
        m_inputs[i] = nullptr;
    }
}

// Returns true only if the results are ready on return. False means either a non-blocking run
// still under way or a blocking run that failed, whose task has already been freed along with its
// update.
bool Task::process(unsigned layout, CBuffer** buffers) {
    const uint32_t planes = LayoutPlanes(layout);
    Plane plane[4] = {};
    for (uint32_t i = 0; i < planes; i++) {
        CBuffer* buffer = buffers ? buffers[i] : nullptr;
        if (!buffer)
            continue;
        // The reference taken here keeps the plane alive until releaseBuffers, which for a
        // non-blocking run happens only after the signal. A missing buffer leaves its plane with
        // null data and size 0.
        m_inputs[i] = buffer;
        plane[i] = {static_cast<const uint8_t*>(buffer->PlaneAddress(0)), buffer->PlaneSize(0)};
        buffer->Retain();
    }
    Update* update = getUpdate(true);
    enter(kRunning);
    if (update)
        update->context.engine = m_pool->engine;

    RemoteHost* rpc = m_pool->m_rpc ? m_pool->m_rpc : m_pool->getRPC(false);
    const bool logging = (m_pool->logFlags & 2) != 0;
    const char* engineName = EngineName(update ? update->context.engine : 0);
    // Everything that does not qualify falls back to a local run. Non-blocking also needs the pool
    // to be listed, because Complete looks for the task among the listed pools and would otherwise
    // drop the completion without signalling.
    const bool remote = rpc && update && planes > 0 &&
                        (m_pool->protocol == kRemoteBlocking ||
                         (m_pool->protocol == kRemoteNonBlocking && m_pool->m_listed));
    if (remote) {
        if (logging)
            CLogger::Print("PDAF:CH%d %-10s #%08lld <<< %s >>>, %s\n", static_cast<int>(m_channel),
                           "REMOTE_B", static_cast<long long>(m_frameNumber), LayoutName(layout),
                           engineName);
        const uint64_t start = TaskPool::clockUs();
        // The host reads the context from memory, so cached writes, including the engine choice
        // above, must be written back before the request is sent.
        kfx::memory::CacheClean(&update->context, sizeof update->context);
        std::memset(&m_request, 0, sizeof m_request);
        m_request.procedure = Procedure(planes);
        for (uint32_t i = 0; i < planes; i++)
            m_request.entries[i] = {Physical(plane[i].data), static_cast<uint32_t>(plane[i].size),
                                    1};
        // The context follows the planes: with two planes, entries 0 and 1 are the planes, entry 2
        // is the context and the count is 3.
        m_request.entries[planes] = {Physical(&update->context),
                                     static_cast<uint32_t>(sizeof update->context), 0};
        m_request.entryCount = planes + 1;
        const bool blocking = m_pool->protocol == kRemoteBlocking;
        if (blocking) {
            m_request.mode = 0;
            m_request.semaphore = static_cast<uint64_t>(m_semaphore);
            const uint32_t status = rpc->Send(m_request);
            m_error = status != kStatusOk;
            m_status = RemoteStatusName(status);
            m_tornDown = status == kStatusIspTearDown;
            // Discards cached lines of the output so that the results the host wrote to memory are
            // the ones read.
            kfx::memory::CacheInvalidate(&update->context.output, kOutputBytes);
            releaseBuffers();
            enter(kDone);
        } else {
            m_request.mode = 1;
            m_request.callback = reinterpret_cast<uintptr_t>(&Task::Complete);
            m_request.callbackContext = reinterpret_cast<uintptr_t>(this);
            m_request.tag = static_cast<uint32_t>(m_frameNumber);
            // Cleared before sending, since the completion may arrive before Send returns and its
            // status must not be overwritten.
            m_error = 0;
            m_status = "NONE";
            // A request the back channel did not take never completes: it completes here with
            // the reason, so that the channel drops it at the signal instead of waiting for good.
            if (const uint32_t refused = rpc->Send(m_request); refused != kStatusOk)
                Complete(&m_request, refused);
        }
        if (logging) {
            const uint64_t us = TaskPool::clockUs() - start;
            CLogger::Print("PDAF:CH%d %-10s #%08lld (%.2f ms, %s)\n", static_cast<int>(m_channel),
                           "REMOTE_E", static_cast<long long>(m_frameNumber),
                           static_cast<double>(us) / 1000.0,
                           blocking ? "BLOCKING" : "NON_BLOCKING");
        }
        // A blocking run that the host failed leaves nothing to use: drop it as a completion
        // with an error would.
        if (blocking && m_error) {
            if (m_tornDown)
                m_pool->m_enabled = 0;
            // Forgetting the host and zeroing the time of the last try lets getRPC look again at
            // once instead of waiting out its one-second pause. After a tear-down no new look is
            // made.
            m_pool->m_rpc = nullptr;
            m_pool->m_lastRpcTry = 0;
            if (!m_tornDown)
                m_pool->getRPC(false);
            // The state is already kDone, so abort frees the task immediately and releases its
            // update.
            bool aborted = false;
            abort(aborted);
            return false;
        }
    } else {
        if (logging)
            CLogger::Print("PDAF:CH%d %-10s #%08lld <<< %s >>>, %s\n", static_cast<int>(m_channel),
                           "LOCAL_B", static_cast<long long>(m_frameNumber), LayoutName(layout),
                           engineName);
        const uint64_t start = TaskPool::clockUs();
        // An unknown layout or a missing update measures nothing, yet the task still ends in
        // kDone.
        if (layout <= kLayoutShiftMap && update) {
            for (uint32_t i = 0; i < planes; i++)
                if (plane[i].data)
                    kfx::memory::CacheInvalidate(plane[i].data, plane[i].size);
            Context& ctx = update->context;
            if (planes == 1)
                Process_x1(plane[0], ctx);
            else if (planes == 2)
                Process_x2(plane[0], plane[1], ctx);
            else
                Process_x4(plane[0], plane[1], plane[2], plane[3], ctx);
        }
        releaseBuffers();
        enter(kDone);
        if (logging)
            CLogger::Print("PDAF:CH%d %-10s #%08lld (%.2f ms)\n", static_cast<int>(m_channel),
                           "LOCAL_E", static_cast<long long>(m_frameNumber),
                           static_cast<double>(TaskPool::clockUs() - start) / 1000.0);
    }
    return m_state == kDone;
}

// Called by the host, or by process when a request is refused. It only records the outcome and
// signals; buffers, state and pool are left to handleSignal. The status fields are written before
// the signal so that the woken side sees them.
void Task::Complete(RemoteRequest* request, uint32_t status) {
    Task* task = nullptr;
    for (std::atomic<TaskPool*>& live : g_livePools)
        if (TaskPool* pool = live.load(); pool && !task)
            task = pool->runningTask(request);
    if (!task)
        return;
    task->m_error = status != kStatusOk;
    task->m_status = RemoteStatusName(status);
    if (status == kStatusIspTearDown)
        task->m_tornDown = 1;
    if (task->m_signal)
        kfx::os::SemaphoreSignal(task->m_signal);
}

// Returns false if the signal is not this task's, in which case done and aborted are left
// untouched. Otherwise exactly one of them ends up true: done with results to read, or aborted
// with the task freed.
bool Task::handleSignal(long signal, bool& done, bool& aborted) {
    if (signal != m_signal || m_signal == 0)
        return false;
    if (m_error) {
        m_pool->m_rpc = nullptr;
        m_pool->m_lastRpcTry = 0;
        if (m_tornDown)
            m_pool->m_enabled = 0;
        else
            m_pool->getRPC(false);
    }
    // A request that was never filled in, or was cleared by reset, has procedure 0, so a signal
    // for it finishes nothing.
    if (m_request.procedure < 14 || m_request.procedure > 17)
        return false;
    if (m_pool->logFlags & 2)
        CLogger::Print("PDAF:CH%d %-10s #%08lld (DONE, status=%s)\n", static_cast<int>(m_channel),
                       "SIGRECV", static_cast<long long>(m_frameNumber), m_status);
    releaseBuffers();
    enter(kDone);
    // An abort asked for while the host was running is carried out here, now that the host has
    // finished with the buffers. A failed run takes the same path, as it has no results to use.
    if (m_abortRequested || m_error) {
        done = false;
        abort(aborted);
    } else {
        if (Update* update = getUpdate(true))
            kfx::memory::CacheInvalidate(&update->context.output, kOutputBytes);
        done = true;
        aborted = false;
    }
    return true;
}

// Frees a finished task at once but only marks a running one, so callers must check aborted before
// treating the task as gone.
void Task::abort(bool& aborted) {
    switch (m_state) {
    case kDone:
    case kFinalized:
        // Logged before the channel and frame number are overwritten, as the log line prints both.
        log("ABORT");
        m_channel = UINT32_MAX;
        m_frameNumber = UINT64_MAX;
        if (m_update)
            m_update->Release();
        m_update = nullptr;
        enter(kFree);
        aborted = true;
        break;
    case kFree:
        log("ABORT");
        aborted = true;
        break;
    // The host may still be using the update and the planes, so nothing is released; handleSignal
    // completes the abort.
    case kRunning:
        aborted = false;
        m_abortRequested = 1;
        return;
    case kUninitialized:
        break;
    }
    m_abortRequested = aborted ? 0 : 1;
}

// Frees the task whatever its state and without waiting, so it must not be used while the host is
// still running the request.
void Task::reset() {
    log("RESET");
    m_channel = UINT32_MAX;
    m_frameNumber = UINT64_MAX;
    if (m_update)
        m_update->Release();
    m_update = nullptr;
    m_request = {};
    enter(kFree);
}

// Unlike abort, waits for a running task's signal and so leaves it free on return. The wait has no
// time limit and consumes the signal, so handleSignal does not see it.
void Task::kill() {
    log("KILL");
    if (m_state == kRunning) {
        if (m_pool->logFlags & 2)
            CLogger::Print("PDAF:CH%d %-10s #%08lld (DONE)\n", static_cast<int>(m_channel), "WAIT",
                           static_cast<long long>(m_frameNumber));
        if (m_signal)
            kfx::os::SemaphoreWait(m_signal, kfx::os::kWaitForever);
        log("SIGRECV");
        releaseBuffers();
        enter(kDone);
    }
    bool aborted = false;
    abort(aborted);
}

void Task::setState(State state) {
    KFX_ASSERT(state <= kFinalized);
    enter(state);
    if (state != kFinalized || !m_pool || !(m_pool->logFlags & 2))
        return;
    const int ch = static_cast<int>(m_channel);
    const long long frame = static_cast<long long>(m_frameNumber);
    if (const Update* u = getUpdate(true))
        CLogger::Print(
            "PDAF:CH%d %-10s #%08lld [RECT %04d x %04d @ (%04d, %04d)] [TILES %02d x %02d, %04d x "
            "%04d px]\n",
            ch, "UPDATE", frame, u->sensorRect.width, u->sensorRect.height, u->sensorRect.x,
            u->sensorRect.y, u->chunk.width, u->chunk.height, u->tileSize.x, u->tileSize.y);
    CLogger::Print("PDAF:               [%-13s] %6.1f ms (%+7.1f ms)\n", "RUNNING", 0.0, 0.0);
    // Times are relative to the start of the run, with the step from the previous stage in
    // brackets: a start at 1000 us, done at 3500 and finalized at 4000 print 2.5 (+2.5) and 3.0
    // (+0.5).
    const uint64_t running = m_timestamps[kRunning];
    uint64_t previous = running;
    const State stages[2] = {kDone, kFinalized};
    const char* names[2] = {"DONE", "FINALIZED"};
    for (int i = 0; i < 2; i++) {
        const uint64_t t = m_timestamps[stages[i]];
        // A stamp older than the start belongs to an earlier run, or is zero, so this run has not
        // reached that stage.
        if (t < running) {
            CLogger::Print("PDAF:               [%-13s] <pending>\n", names[i]);
            continue;
        }
        CLogger::Print("PDAF:               [%-13s] %6.1f ms (%+7.1f ms)\n", names[i],
                       static_cast<double>(t - running) / 1000.0,
                       static_cast<double>(t - previous) / 1000.0);
        previous = t;
    }
}

// ---- TaskPool ----

TaskPool::TaskPool(unsigned long count, Protocol protocol)
    : protocol(protocol), m_count(count > kMaxTasks ? kMaxTasks : count) {}

// Leaves no dangling pointer for a late completion to follow. Buffers and semaphores are given
// back by deinit, not here.
TaskPool::~TaskPool() {
    unlist();
}

void TaskPool::list() {
    for (std::atomic<TaskPool*>& live : g_livePools) {
        // Set anew for each slot, because a failed exchange overwrites it with the pool found
        // there. A pool already listed returns at the first slot and never takes a second.
        TaskPool* empty = nullptr;
        if (m_listed || live.compare_exchange_strong(empty, this)) {
            m_listed = true;
            return;
        }
    }
    CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                   "PDAF: no room among the live task pools: every run is local or blocking\n");
}

void TaskPool::unlist() {
    for (std::atomic<TaskPool*>& live : g_livePools) {
        TaskPool* self = this;
        // The exchange clears a slot only if it holds this pool, so other pools stay listed.
        live.compare_exchange_strong(self, nullptr);
    }
    m_listed = false;
}

// Compares addresses only: `request` is not read unless it is one of the tasks' own.
Task* TaskPool::runningTask(const RemoteRequest* request) {
    for (size_t i = 0; i < m_count; i++) {
        Task& t = m_tasks[i];
        if (request == &t.m_request && t.m_state == Task::kRunning && t.m_request.mode == 1 &&
            t.m_request.callbackContext == reinterpret_cast<uintptr_t>(&t))
            return &t;
    }
    return nullptr;
}

bool TaskPool::isSupported() {
    uint32_t value = 0;
    // Support is the default: only a boot argument that is read successfully and is non-zero turns
    // it off. init then creates no update pool, and getTask hands out nothing.
    return !CEnvironment::instance || CEnvironment::instance->BootArg(5, &value) != 0 || value == 0;
}

// The signals array, if given, must hold one entry per task; the pool borrows those signals,
// whereas the semaphores it takes are its own to return. Calling it again keeps an existing update
// pool.
void TaskPool::init(CObject* owner, unsigned long, long* signals) {
    if (isSupported() && !m_updatePool && m_count > 0) {
        const size_t sizes[1] = {Update::kBytes};
        const size_t alignments[1] = {0};
        const size_t strides[1] = {0};
        const size_t bytes = CBufferPoolStatic::PoolSizeGet(m_count, 1, sizes, alignments);
        if (CSharedMemory::instance)
            m_memory = CSharedMemory::instance->Malloc(bytes, kSharedTag, owner, nullptr,
                                                       kCacheModeCached, "taskmanager", 143);
        // Without shared memory the buffer pool is built without a supplied block.
        m_updatePool = m_memory ? new CBufferPoolStatic("PDAFUpdatePool", owner, m_memory, bytes,
                                                        m_count, 1, sizes, alignments, strides)
                                : new CBufferPoolStatic("PDAFUpdatePool", owner, m_count, 1, sizes,
                                                        alignments, strides);
    }
    for (size_t i = 0; i < m_count; i++) {
        Task& t = m_tasks[i];
        t.m_pool = this;
        t.enter(Task::kFree);
        t.m_semaphore = CSemaphorePool::instance ? CSemaphorePool::Take() : 0;
        t.m_update = nullptr;
        t.m_signal = signals ? signals[i] : 0;
    }
    // Listed last, so that a completion cannot find tasks that are still being set up.
    list();
    m_initialized = 1;
}

// Unlists first so that completions stop finding the tasks. Updates and input planes still held by
// tasks are not released here, so tasks have to be freed beforehand. The enabled flag is left
// alone, so a tear-down outlasts it.
void TaskPool::deinit() {
    unlist();
    for (size_t i = 0; i < m_count; i++) {
        Task& t = m_tasks[i];
        t.m_state = Task::kUninitialized;
        t.m_status = "NONE";
        t.m_error = 0;
        t.m_tornDown = 0;
        t.m_request = {};
        t.m_signal = 0;
        std::memset(t.m_timestamps, 0, sizeof t.m_timestamps);
        if (t.m_semaphore && CSemaphorePool::instance)
            CSemaphorePool::Give(t.m_semaphore);
        t.m_semaphore = 0;
        t.m_abortRequested = 0;
        t.m_pool = nullptr;
    }
    m_rpc = nullptr;
    m_lastRpcTry = 0;
    engine = kScalar;
    logFlags = 0;
    protocol = kLocal;
    m_initialized = 0;
    // The buffers lie in the shared block when there is one, so the pool goes before its memory.
    delete m_updatePool;
    m_updatePool = nullptr;
    if (m_memory && CSharedMemory::instance)
        CSharedMemory::instance->Free(m_memory);
    m_memory = nullptr;
}

// Returns the known host, or looks for one at most about once a second. With reset set, it forgets
// both host and pause and looks at once.
RemoteHost* TaskPool::getRPC(bool reset) {
    if (reset) {
        m_rpc = nullptr;
        m_lastRpcTry = 0;
    } else if (m_rpc) {
        return m_rpc;
    }
    const uint64_t now = nowMs();
    // After a try at 10000 ms, calls up to 11000 return null and one at 11001 looks again. A clock
    // that has gone backwards does not block the look.
    if (m_lastRpcTry != 0 && m_lastRpcTry <= now && now - m_lastRpcTry <= 1000)
        return nullptr;
    m_lastRpcTry = now;
    RemoteHost* host = m_host.load();
    // All the required capability bits must be present; a host with only some of them is not used.
    if (host && (host->Capabilities() & RemoteHost::kCapabilityBits) == RemoteHost::kCapabilityBits)
        m_rpc = host;
    return m_rpc;
}

// Returns null when the pool is disabled or has no update pool, free buffer or free task. On
// success the task owns the buffer's reference until abort or reset releases it.
Task* TaskPool::getTask(unsigned channel, uint64_t frameNumber) {
    if (!m_enabled || !m_updatePool)
        return nullptr;
    CBuffer* buffer = m_updatePool->Get(0);
    if (!buffer)
        return nullptr;
    for (size_t i = 0; i < m_count; i++) {
        Task& t = m_tasks[i];
        // A task that has been handed out stays in kFree until process starts it, so a held update
        // is what marks it as taken.
        if (t.m_state == Task::kFree && !t.m_update) {
            t.m_channel = channel;
            t.m_frameNumber = frameNumber;
            t.m_update = buffer;
            return &t;
        }
    }
    buffer->Release();
    return nullptr;
}

}  // namespace PDAF::PixelEngine
