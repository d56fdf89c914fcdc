#pragma once

// The reader of the "TERMINAL" channel on the host's side, when the firmware plays the host
// itself: a task that takes the logger's lines and prints them.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CObject.h"
#include "kfx/os/kernel.h"

class CChannelManager;
struct sChannel;

class CTerminalOut : public CObject {
public:
    static constexpr size_t kStackBytes = 1536;

    CTerminalOut(const char* name, CObject* parent, int priority, bool useLogger, bool invalidate,
                 CChannelManager* manager, size_t index);
    ~CTerminalOut() override;
    virtual void Print(const char* text);
    static void Signal(void* semaphore);

private:
    static void TaskEntry();
    void Run();

    CChannelManager* m_manager;
    size_t m_index;
    kfx::os::TaskId m_task = 0;
    kfx::os::SemaphoreId m_receive = 0;
    kfx::os::SemaphoreId m_dieRequest = 0;
    bool m_useLogger;
    bool m_invalidate;
};
