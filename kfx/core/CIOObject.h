#pragma once

// An object with a task of its own. Everything that changes it runs in that task: command frames
// posted to its mailbox, messages arriving on its input pipes, and signals from interrupt
// handlers or other tasks. Filters, sinks, many drivers and services derive from it.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kfx/core/CObject.h"
#include "kfx/core/CPipe.h"
#include "kfx/os/kernel.h"

class CBuffer;
class CBufferPool;

inline constexpr size_t kCmdParamBytes = 156;

// The frame in which a command travels to an object's task, built by its sender.
struct sCIOObjectCmd {
    kfx::os::sMessageHeader kernel;  // the kernel's while the frame is queued
    uint32_t header;                 // KfxHeaderWord(kKfxMsgCommand, sequence, 4 + parameter bytes)
    int32_t status;                  // the handler's result, written before the acknowledgement
    uint64_t sender;                 // the posting task of a synchronous post, else 0
    int32_t id;                      // < 0 the framework's own, >= 0 the object's class's
    uint8_t params[kCmdParamBytes];  // parameters; a synchronous handler's reply in their place

    uint64_t Param(size_t i) const {
        uint64_t value;
        std::memcpy(&value, params + i * 8, 8);
        return value;
    }
    void ParamSet(size_t i, uint64_t value) { std::memcpy(params + i * 8, &value, 8); }
};
static_assert(sizeof(sCIOObjectCmd) == 208);
static_assert(offsetof(sCIOObjectCmd, header) == 32 && offsetof(sCIOObjectCmd, sender) == 40);
static_assert(offsetof(sCIOObjectCmd, id) == 48 && offsetof(sCIOObjectCmd, params) == 52);

// The framework's own command ids.
enum eCIOObjectCmd : int32_t {
    kCmdTerminate = -1,
    kCmdTearDown = -2,
    kCmdSetup = -3,
    kCmdTrigger = -4,  // not built in: reaches CmdProcessor
    kCmdStart = -5,
    kCmdStop = -6,
    kCmdBindInput = -7,
    kCmdBindPool = -8,
    kCmdBindOutput = -9,
    kCmdChannelStart = -10,
    kCmdChannelStop = -11,
};

// Results of a post, beyond 0 (done).
enum eCmdPostResult : int {
    kCmdTimedOut = -1,   // not acknowledged in time; the command may still run later
    kCmdQueueFull = -2,  // the object has too many frames queued, or no frame to copy into
    kCmdNoTask = -3,     // the object has no task
};

class CIOObject : public CObject {
public:
    // Frames that may wait in one object's mailbox; a post beyond is refused with kCmdQueueFull.
    static constexpr size_t kMailboxDepth = 32;
    static constexpr size_t kCommandLog = 8;
    static constexpr int kFramePriority = 1;

    CIOObject(const char* name, CObject* parent, int priority, size_t inputs, size_t outputs,
              size_t pools);
    ~CIOObject() override;
    void Info() const override;

    // Creates the task. The signal semaphores become the object's; it gives them back at its end.
    // 0, or -1 when the kernel objects or the task could not be had.
    int Spawn(size_t stackBytes, size_t signalCount, const long* signals, bool flag = false);

    int Setup();
    int TearDown();
    virtual int Start();
    virtual int Stop();

    // Posts a frame. timeout 0: asynchronous (the frame is copied; nobody waits). Negative: waits
    // for the acknowledgement. Positive: waits at most that many ticks (the frame is copied, so a
    // late command never touches the caller's memory; its reply is then lost). The result is 0
    // or an eCmdPostResult.
    virtual int Cmd(sCIOObjectCmd* frame, int timeout);
    // A synchronous post whose acknowledgement signals the caller's own semaphore; the caller
    // waits on it. 0 or an eCmdPostResult.
    virtual int Cmd(sCIOObjectCmd* frame, long semaphore);

    // The next frame header for this object: kind 4, next sequence number, 4 + parameter bytes.
    uint32_t NextHeader(size_t paramBytes);
    void ShowCmdSendWarnMsg(bool on) { m_warnSecondSender = on; }
    void InputPipeDrop(int input);
    // A data message of 16 bytes whose first word is -4. Stamps the object marker into it.
    static bool IsTrigger(size_t size, void* data);

    // In the object's task: hold the acknowledgement of a synchronous command until
    // CmdAcknowledge.
    virtual void CmdDeferringRequest();
    virtual void CmdAcknowledge();

    // A synchronous command taken out of the task's own acknowledgement, so that the object can
    // answer it later while it goes on serving other commands. Several may be held at once.
    struct sHeldCmd {
        sCIOObjectCmd* frame = nullptr;
        bool envelope = false;
        explicit operator bool() const { return frame != nullptr; }
    };
    // In the object's task, while it runs the command: an empty handle for an asynchronous one,
    // which has nobody to keep waiting.
    sHeldCmd CmdHold();
    // Answers a held command with `status` and empties the handle; nothing for an empty one.
    void CmdRelease(sHeldCmd& held, int status);

    kfx::os::TaskId Task() const { return m_task; }
    int Priority() const { return m_priority; }
    bool Stopped() const { return m_stopped; }
    size_t InputCount() const { return m_inputCount; }
    size_t OutputCount() const { return m_outputCount; }
    size_t PoolCount() const { return m_poolCount; }
    CPipe* Input(size_t i) const { return i < m_inputCount ? m_inputs[i] : nullptr; }
    CPipe* Output(size_t i) const { return i < m_outputCount ? m_outputs[i] : nullptr; }
    CBufferPool* Pool(size_t i) const { return i < m_poolCount ? m_pools[i] : nullptr; }
    bool InputEnabled(size_t i) const { return i < m_inputCount && m_inputEnable[i]; }
    size_t CommandsProcessed() const { return m_processed; }
    size_t CommandsQueued() const { return m_queued; }

    struct sCounters {
        size_t messages, buffers, data, inlineCommands, signals, droppedMessages, droppedBuffers;
    };
    const sCounters& Counters() const { return m_counters; }

    // Sends a message on an output, stamped with the object's message sequence number.
    int Deliver(size_t output, kfxMsg* message, int timeout);

protected:
    virtual void SetupExecute() {}
    virtual void TearDownExecute() {}
    virtual void Flush() {}
    virtual int Sources(size_t index, CPipe* pipe);
    virtual int Consumers(size_t index, CPipe* pipe);
    virtual int BufferPool(size_t index, CBufferPool* pool);
    virtual void Started() {}
    virtual void Stopped() {}
    virtual void ChannelStarted(size_t) {}
    virtual void ChannelStopped(size_t) {}
    // Releases every buffer by default.
    virtual void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                                 void* extra);
    virtual void DataProcessor(size_t input, size_t size, void* data) {}
    // A command of the object's class. `replyCapacity` is 156 for a synchronous frame, else 0.
    // The result goes back to the sender as the frame's status.
    virtual unsigned long CmdProcessor(unsigned long id, unsigned long paramBytes,
                                       unsigned long replyCapacity, void* params) {
        return 0;
    }
    virtual long SignalProcessor(long semaphore) { return 0; }

    sCIOObjectCmd* CurrentCommand() const { return m_current; }
    // Multi-filters and sinks keep one flag per channel.
    uint8_t* m_channelFlags = nullptr;
    size_t m_channelCount = 0;
    uint8_t* m_inputEnable = nullptr;

private:
    static void TaskEntry();
    void Run();
    void ProcessCommand();
    void ProcessInput(size_t input);
    void ProcessSignal(kfx::os::SemaphoreId semaphore);
    void Finish();
    int PostBuiltIn(int32_t id, size_t params, const uint64_t* values, int timeout);
    long InputIndexOf(kfx::os::SemaphoreId semaphore) const;

    bool m_running = false;
    bool m_deferred = false;
    bool m_stopPending = false;
    bool m_acknowledged = false;
    sCIOObjectCmd* m_current = nullptr;
    bool m_currentInEnvelope = false;
    size_t m_signalCount = 0;
    size_t m_waitListLength = 0;
    kfx::os::SemaphoreId* m_waitList = nullptr;
    kfx::os::MailboxId m_mailbox = 0;
    kfx::os::SemaphoreId m_mailboxSemaphore = 0;
    kfx::os::SemaphoreId m_replySemaphore = 0;
    kfx::os::SemaphoreId m_startSemaphore = 0;
    kfx::os::SemaphoreId m_terminationSemaphore = 0;
    int m_priority;
    size_t m_processed = 0;
    int32_t* m_commandLog = nullptr;
    bool m_processing = false;
    sCounters m_counters = {};
    kfx::os::TaskId m_firstSender = 0;
    bool m_warnSecondSender = true;
    kfx::os::TaskId m_task = 0;
    uint64_t m_commandCounter = 0;
    uint64_t m_messageCounter = 0;
    bool m_stopped = true;
    size_t m_inputCount;
    size_t m_outputCount;
    size_t m_poolCount;
    size_t m_attachedInputs = 0;
    size_t m_attachedOutputs = 0;
    size_t m_attachedPools = 0;
    CPipe** m_inputs = nullptr;
    CPipe** m_outputs = nullptr;
    CBufferPool** m_pools = nullptr;
    volatile size_t m_queued = 0;
};
