#pragma once

// The debug agent serves the host's debug commands on the "DEBUG" channel: it walks the object
// tree and the state machines, reads and sets debug levels, prints reports and calls an object's
// special function. Each command comes in a buffer of the host; the agent answers in it.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CObject.h"
#include "kfx/os/kernel.h"

class CChannelManager;
struct sChannel;

struct sCDebugAgentCmdHdr {
    uint32_t unused;
    uint16_t command;
    uint16_t status;  // 0 done, 1 refused, 2 unknown command
    uint32_t verbose;
    // Parameters and results follow, per command.
};
static_assert(sizeof(sCDebugAgentCmdHdr) == 12);

class CDebugAgent : public CObject {
public:
    static constexpr size_t kStackBytes = 1536;
    enum eStatus : uint16_t { kDone = 0, kRefused = 1, kUnknown = 2 };

    CDebugAgent(const char* name, CObject* parent, int priority, CChannelManager* manager,
                size_t index);
    ~CDebugAgent() override;

    // Formats into the command's text area, or the log when it has none.
    static int Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void Signal(void* semaphore);
    static void ObjectListInternal(CObject* object, size_t* number, size_t depth,
                                   InfoOutputter printer);
    // The object whose address has these low 32 bits, found in the tree; null when none is.
    static CObject* ObjectOf(uint32_t handle);

    // Serves one command buffer of `length` bytes (a test calls it directly). The status is
    // written into the buffer.
    void Serve(uint8_t* buffer, uint32_t length, uint32_t flags);

protected:
    virtual uint32_t CustomCmdProcess(sCDebugAgentCmdHdr*, uint32_t, uint32_t*) { return kUnknown; }

private:
    static void TaskEntry();
    void Run();
    uint16_t Command(uint8_t* buffer, uint32_t length, uint32_t* flags);

    CChannelManager* m_manager;
    size_t m_index;
    sChannel* m_channel = nullptr;
    kfx::os::TaskId m_task = 0;
    kfx::os::SemaphoreId m_receive = 0;
    kfx::os::SemaphoreId m_dieRequest = 0;
};
