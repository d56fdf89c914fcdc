#pragma once

// The pixel-engine tasks of the phase-detection filter. A task carries one update from the frame
// that a channel claims it for to the moment the channel has consumed the result: it retains the
// frame's plane buffers, runs the engine on the camera processor or on the host, takes the
// completion and gives buffers and update back. The pool owns up to six tasks, their update
// buffers (host-shared memory, so that a remote run needs no copy) and the choice of protocol and
// engine. Everything runs in the filter's task except the remote completion, which only records
// the status and raises the task's signal.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "camera/focus/pdaf/engine/pixel_engine_update.h"
#include "kfx/os/kernel.h"

class CBuffer;
class CBufferPoolStatic;
class CObject;

namespace PDAF::PixelEngine {

enum Protocol : uint32_t { kLocal = 0, kRemoteBlocking = 1, kRemoteNonBlocking = 2 };
enum Implementation : uint32_t { kScalar = 0, kNeon64 = 1 };

// The record of a remote run that the pool hands its `RemoteHost`. It stays in the firmware: the
// back channel's adapter turns it into the back channel's user request, and the host sees only
// that request's frame (the procedure and the buffers, in the frame's own layout).
struct RemoteRequest {
    struct Entry {
        uint32_t address;  // physical
        uint32_t size;
        uint32_t flag;  // 1 a plane, 0 the context
    };
    static constexpr uint32_t kMaxEntries = 8;
    uint8_t mode;  // 0 blocking, 1 non-blocking
    uint8_t reserved1[7];
    uint64_t semaphore;  // blocking: released when the host answers
    uint32_t procedure;  // 14, 15, 17 for one, two, four planes
    uint32_t entryCount;
    Entry entries[kMaxEntries];
    uint64_t callback;  // non-blocking: void (*)(RemoteRequest*, uint32_t status)
    uint64_t callbackContext;
    uint32_t tag;  // non-blocking: the frame number's low 32 bits
    uint32_t reserved140;
};
static_assert(sizeof(RemoteRequest) == 144);
static_assert(offsetof(RemoteRequest, procedure) == 16 && offsetof(RemoteRequest, entries) == 24 &&
              offsetof(RemoteRequest, callback) == 120 && offsetof(RemoteRequest, tag) == 136);

// The host's remote procedures as the back channel offers them. The composition root hands the
// pool the one it has; without one every run is local.
class RemoteHost {
public:
    static constexpr uint32_t kCapabilityBits = 0xFu << 14;  // procedures 14, 15 and 17

    virtual ~RemoteHost() = default;
    // The host's capability word.
    virtual uint32_t Capabilities() const = 0;
    // Sends the request. A blocking one returns once the host has answered, with the host's
    // completion status; a non-blocking one returns 0 when queued and completes through the
    // request's callback later, or the status that says why it was not queued (it then never
    // completes).
    virtual uint32_t Send(RemoteRequest& request) = 0;
};

// Completion statuses of a remote run.
enum RemoteStatus : uint32_t {
    kStatusOk = 0,
    kStatusTimeout = 1,
    kStatusNoResource = 2,
    kStatusParameter = 3,
    kStatusFileAccess = 4,
    kStatusOthers = 5,
    kStatusIspTearDown = 6,
};
const char* RemoteStatusName(uint32_t status);

class TaskPool;

class Task {
public:
    enum State : uint32_t {
        kUninitialized = 0,
        kFree = 1,
        kRunning = 2,
        kDone = 3,
        kFinalized = 4
    };

    virtual ~Task() = default;

    // The update buffer as the camera processor addresses it (`mapped`), else its physical
    // address; null when the task holds none.
    Update* getUpdate(bool mapped) const;
    // Runs the engine on the update over the layout's planes. True when the result is ready on
    // return (a local or blocking remote run), false while a non-blocking remote run is out.
    bool process(unsigned layout, CBuffer** buffers);
    // False when the signal is not this task's or it has no remote run; else the run is complete
    // and `done` (a result) or `aborted` (dropped, the task is free again) says how.
    bool handleSignal(long signal, bool& done, bool& aborted);
    void abort(bool& aborted);
    void reset();
    // Waits for a run in flight, then aborts.
    void kill();
    void setState(State state);
    void releaseBuffers();

    State state() const { return m_state; }
    uint32_t channel() const { return m_channel; }
    uint64_t frameNumber() const { return m_frameNumber; }
    long signal() const { return m_signal; }
    bool error() const { return m_error != 0; }
    const char* status() const { return m_status; }
    bool abortRequested() const { return m_abortRequested != 0; }
    const RemoteRequest& request() const { return m_request; }

    // The back channel's completion of a non-blocking run, in the back channel's task. Taken only
    // for the request of a task of a live pool that has its run out; any other is ignored.
    static void Complete(RemoteRequest* request, uint32_t status);

private:
    friend class TaskPool;
    void log(const char* tag) const;
    void enter(State state);

    TaskPool* m_pool = nullptr;
    uint32_t m_channel = UINT32_MAX;
    uint64_t m_frameNumber = UINT64_MAX;
    CBuffer* m_update = nullptr;
    State m_state = kUninitialized;
    uint8_t m_abortRequested = 0;
    CBuffer* m_inputs[4] = {};
    long m_semaphore = 0;
    uint64_t m_timestamps[5] = {};
    long m_signal = 0;
    RemoteRequest m_request{};
    volatile uint8_t m_error = 0;
    const char* volatile m_status = "NONE";
    volatile uint8_t m_tornDown = 0;
};

class TaskPool {
public:
    static constexpr size_t kMaxTasks = 6;

    TaskPool(unsigned long count, Protocol protocol);
    // Releases nothing (that is `deinit`'s); only stops taking completions for its tasks.
    virtual ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // The firmware runs the pixel engine only when boot argument 5 is 0.
    static bool isSupported();
    void init(CObject* owner, unsigned long, long* signals);
    // Gives every task's resources back. The tasks stay, so a later `init` has them again.
    void deinit();
    // The host's remote procedures, handed in by the composition root (null: none); `getRPC`
    // looks at it, so a change counts from the next attempt.
    void hostSet(RemoteHost* host) { m_host.store(host); }
    RemoteHost* getRPC(bool reset);
    Task* getTask(unsigned channel, uint64_t frameNumber);

    bool initialized() const { return m_initialized != 0; }
    bool enabled() const { return m_enabled != 0; }
    uint64_t count() const { return m_count; }
    Task& task(size_t i) { return m_tasks[i]; }
    uint32_t logFlags = 0;  // bit 1: the task lines
    uint32_t protocol;
    uint32_t engine = kNeon64;

    // Microseconds of the ISP time code; tests set their own clock.
    static uint64_t (*clockUs)();

private:
    friend class Task;
    uint64_t nowMs() const { return clockUs() / 1000; }
    // The pool's task whose request `request` is, when it has a non-blocking run out.
    Task* runningTask(const RemoteRequest* request);
    void list();
    void unlist();

    uint32_t m_initialized = 0;
    uint64_t m_enabled = 1;
    uint64_t m_count;
    std::atomic<RemoteHost*> m_host{nullptr};
    RemoteHost* m_rpc = nullptr;
    uint64_t m_lastRpcTry = 0;
    Task m_tasks[kMaxTasks];
    void* m_memory = nullptr;
    CBufferPoolStatic* m_updatePool = nullptr;
    bool m_listed = false;  // among the live pools, whose completions are taken
};

}  // namespace PDAF::PixelEngine
