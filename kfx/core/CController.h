#pragma once

// The framework's end point for commands from the host on a host channel. Its task waits for
// channel entries, hands each command buffer to CmdProcessor and sends the reply back in the same
// buffer. An optional second channel, from target to host, carries requests that the host answers.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CObject.h"
#include "kfx/os/kernel.h"

class CChannelManager;
struct sChannel;

class CController : public CObject {
public:
    static constexpr uint32_t kEndTask = 0xdeaddead;

    CController(const char* name, CObject* parent, int priority, bool waitForStart,
                CChannelManager* channel, size_t index, CChannelManager* targetToHost,
                size_t targetToHostIndex);
    ~CController() override;
    void Info() const override;

    // 0, or -1 when the kernel objects or the task could not be had.
    int Spawn(size_t stackBytes, size_t signalCount, const long* signals, bool flag = false);
    // Runs CmdInternalProcessor(command) in the controller's task and waits for it. Not from the
    // controller's own task.
    void CmdInternal(uint32_t command);
    // Sends an unsolicited buffer on the command channel.
    int Post(void* buffer, uint32_t length);
    // Sends a request to the host and waits for the answer in the same buffer; *inOutLength is
    // the entry's flag word going out and the answer's length coming back. -1 without a channel.
    virtual int PostCmdSynchronous(void* buffer, uint32_t length, uint32_t* inOutLength);

    static void Signal(void* semaphore);

    kfx::os::TaskId Task() const { return m_task; }
    size_t ProcessedCommands() const { return m_processedCommands; }

protected:
    virtual void CmdInternalProcessor(uint32_t command) {}
    // Handles one command in `buffer`. *flagsInReplyLengthOut holds the entry's flag word and is
    // set to the reply length (capped at the entry's length); 0 sends no reply.
    virtual int CmdProcessor(void* buffer, uint32_t length, uint32_t* flagsInReplyLengthOut) {
        return 0;
    }
    virtual long SignalProcessor(long semaphore) { return 0; }
    // A command entry whose buffer does not lie whole in the host's shared memory is neither
    // maintained in the data cache nor handed to CmdProcessor: this sets the length of the answer
    // that refuses it, which may only be as long as the part of the buffer in that memory; 0
    // answers with no bytes.
    virtual void CmdRefused(void* buffer, uint32_t length, uint32_t* replyLength) {
        *replyLength = 0;
    }

private:
    static void TaskEntry();
    void Run();
    void ProcessCommands();
    void EndTask();

    CChannelManager* m_manager;
    size_t m_index;
    sChannel* m_channel = nullptr;
    CChannelManager* m_t2hManager;
    size_t m_t2hIndex;
    sChannel* m_t2hChannel = nullptr;
    size_t m_signalCount = 0;
    size_t m_waitListLength = 0;
    kfx::os::SemaphoreId m_internalSemaphore = 0;
    kfx::os::SemaphoreId m_doneSemaphore = 0;
    kfx::os::SemaphoreId m_channelSemaphore = 0;
    kfx::os::SemaphoreId m_t2hSemaphore = 0;
    kfx::os::SemaphoreId* m_waitList = nullptr;
    volatile uint32_t m_internalCommand = 0;
    bool m_waitForStart;
    int m_priority;
    kfx::os::TaskId m_task = 0;
    size_t m_processedCommands = 0;
    size_t m_processedSignals = 0;
};
