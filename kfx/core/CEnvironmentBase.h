#pragma once

// What the root object of the framework is on every kernel: the pools of kernel objects, the
// host channels by name, the boot arguments, the general timers, the shared memory from the host
// and the configuration report. Each kernel's CEnvironment derives from it and adds its own
// start-up, power operations and report lines.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CObject.h"
#include "kfx/os/kernel.h"

class CChannelManager;
class CQueuePool;
class CMailboxPool;
class CResourcePool;
class CSemaphorePool;
class CSignalPool;
class CTaskPool;
class CTimerPool;
class CMMU;
class CLogger;
class CTimerManager;
class CSharedMemory;
struct sBootOutcome;

class CEnvironmentBase : public CObject {
public:
    struct sResourceConfiguration {
        uint64_t partitions, semaphores, signals, tasks, resources, timers, mailboxes, queues;
    };
    using SuspendHook = void (*)(void* argument, int phase);
    using ManagerLookup = CChannelManager* (*)(const char* name);
    using IndexLookup = int (*)(const char* name);

    void Info() const override;
    // The environment's own lines of the report.
    virtual void LocalInfo(InfoOutputter printer) const = 0;
    // The report, between delimiter lines when framed.
    void Configuration(InfoOutputter printer, bool framed) const;

    void ChannelMatching(ManagerLookup manager, IndexLookup index) {
        m_managerLookup = manager;
        m_indexLookup = index;
    }
    CChannelManager* ChannelManagerGet(const char* name) const {
        return m_managerLookup ? m_managerLookup(name) : nullptr;
    }
    int ChannelIndexGet(const char* name) const { return m_indexLookup ? m_indexLookup(name) : 0; }
    // 0 and the word, or -1 past the boot arguments the host gave.
    int BootArg(size_t index, uint32_t* value) const {
        if (!m_bootArgs || index >= m_bootArgCount || !value)
            return -1;
        *value = m_bootArgs[index];
        return 0;
    }
    CTimerManager* GeneralTimer(size_t i) const { return i < m_timerCount ? m_timers[i] : nullptr; }
    void SuspendHookSet(SuspendHook hook, void* argument) {
        m_suspendHook = hook;
        m_suspendArgument = argument;
    }
    static bool IsDiagsImage() { return bDiagsImage; }
    void* SharedMemoryBase() const { return m_sharedBase; }
    size_t SharedMemorySize() const { return m_sharedSize; }
    const sResourceConfiguration& ResourceConfiguration() const { return m_configuration; }

    static constinit bool bDiagsImage;

protected:
    CEnvironmentBase(const char* name, bool pageWiring, size_t bootArgCount, size_t timerCount,
                     const sResourceConfiguration& configuration, bool mmuLogger)
        : CObject(name, nullptr),
          m_configuration(configuration),
          m_timerCount(timerCount),
          m_bootArgCount(bootArgCount),
          m_pageWiring(pageWiring),
          m_mmuLogger(mmuLogger) {}

    // The boot arguments' words and the general timers' slots; a count becomes 0 where its
    // table could not be had.
    void TablesAllocate();
    void TablesFree();
    // The pools of queues (`queues` of them), mailboxes and resources: what the environment's
    // own locks come from.
    void LockPoolsCreate(size_t queues);
    // The lock of the object tree, defined first where the kernel asks for that.
    void TreeLockCreate(bool define);
    // The pools of semaphores, signals, timers and tasks.
    void TaskPoolsCreate();
    // The boot handshake with the host: the host channels, and what the host told, kept.
    void HostChannelsCreate(int priority, size_t extraHeapMinimum, bool secondFlag,
                            sBootOutcome* outcome);
    // Channels by name from the host's table, and the shared memory manager on "SHAREDMALLOC".
    void SharedMemoryCreate();

    kfx::os::ResourceId m_treeLock = 0;
    CQueuePool* m_queuePool = nullptr;
    CMailboxPool* m_mailboxPool = nullptr;
    CResourcePool* m_resourcePool = nullptr;
    CSemaphorePool* m_semaphorePool = nullptr;
    CSignalPool* m_signalPool = nullptr;
    CTaskPool* m_taskPool = nullptr;
    CTimerPool* m_timerPool = nullptr;
    CMMU* m_mmu = nullptr;
    CLogger* m_logger = nullptr;
    SuspendHook m_suspendHook = nullptr;
    void* m_suspendArgument = nullptr;
    ManagerLookup m_managerLookup = nullptr;
    IndexLookup m_indexLookup = nullptr;
    sResourceConfiguration m_configuration;
    CTimerManager* m_rtosTimer = nullptr;
    CTimerManager** m_timers = nullptr;
    size_t m_timerCount;
    CSharedMemory* m_sharedMemory = nullptr;
    void* m_sharedBase = nullptr;
    size_t m_sharedSize = 0;
    void* m_extraHeapBase = nullptr;
    size_t m_extraHeapSize = 0;
    uint64_t m_timerClock = 24'000'000;
    uint64_t m_uartClock = 24'000'000;
    uint64_t m_baudRate = 115'200;
    uint32_t m_platformId = 0;
    uint32_t* m_bootArgs = nullptr;
    size_t m_bootArgCount;
    bool m_hostMode = false;
    bool m_pageWiring;
    bool m_mmuLogger;
};
