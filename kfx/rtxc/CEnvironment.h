#pragma once

// The root object of the framework on Lumen's kernel. Every part of the firmware reaches the
// kernel-object pools, the host channels by name, the boot arguments and the clocks through
// CEnvironment::instance. CPlatformEnvironment ("KORVAN") builds every platform object in a fixed
// order during start-up and holds the power operations.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CObject.h"
#include "kfx/os/kernel.h"
#include "kfx/rtxc/bsp.h"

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
class CPlatformTimerManager;
class CPlatformISRManager;
class CPlatformIPIManager;
class CPlatformGPIOManager;
class CSerialGen;
class CSharedMemory;
class CDebugAgent;
class CFSM;
class CIPSynchro;

class CEnvironment : public CObject {
public:
    struct sResourceConfiguration {
        uint64_t partitions, semaphores, signals, tasks, resources, timers, mailboxes, queues;
    };
    static constexpr sResourceConfiguration kDefaultConfiguration{0,   255, 127, 63,
                                                                  255, 16,  39,  319};
    using SuspendHook = void (*)(void* argument, int phase);
    using ManagerLookup = CChannelManager* (*)(const char* name);
    using IndexLookup = int (*)(const char* name);

    // The core dump area: the 16 KiB at the end of RAM.
    static constexpr size_t kCoreDumpBytes = 0x4000;

    CEnvironment(const char* name, bool pageWiring, size_t bootArgCount, size_t timerCount,
                 const sResourceConfiguration* configuration, bool mmuLogger);
    ~CEnvironment() override;
    void Info() const override;

    virtual void Idle();
    virtual void Shutdown();
    virtual void Suspend();
    virtual void InstallExceptionPrinter();
    virtual void EnvDbgMode(bool) {}

    // Creates the kernel's tables, starts the kernel and makes the object pools.
    void OSInit();
    void ExtraHeapAdd();
    // Formatted output to the serial port, or to the board's UART without one.
    void SerialIOInit();
    void ChannelMatching(ManagerLookup manager, IndexLookup index);
    CChannelManager* ChannelManagerGet(const char* name) const;
    int ChannelIndexGet(const char* name) const;
    int BootArg(size_t index, uint32_t* value) const;
    uint32_t RestartCounter() const;
    size_t LinkTime(char* text, size_t size) const;
    size_t ToolChainName(char* text, size_t size) const;
    size_t ToolChainVersion(char* text, size_t size) const;
    size_t Release(char* text, size_t size) const;
    size_t RepositoryInfo(char* text, size_t size) const;
    void LocalInfo(InfoOutputter printer) const;
    void Configuration(InfoOutputter printer, bool framed) const;
    void LogToGPR(uint32_t value, size_t index) const;
    void SuspendHookSet(SuspendHook hook, void* argument) {
        m_suspendHook = hook;
        m_suspendArgument = argument;
    }
    static bool IsDiagsImage() { return bDiagsImage; }

    // Fills the core dump area and tells the host; 1.
    int Prepare4Coredump(bool print, const sExceptionFrame* frame, bool asserted, bool doorbell);
    // The host's doorbell 0: a core dump when shared register 5 holds the handshake word.
    static int CoredumpHandler(void* environment);

    void* SharedMemoryBase() const { return m_sharedBase; }
    size_t SharedMemorySize() const { return m_sharedSize; }
    void* ExtraHeapBase() const { return m_extraHeapBase; }
    size_t ExtraHeapSize() const { return m_extraHeapSize; }
    uint32_t PlatformId() const { return m_platformId; }
    // The unit-test status: whether a test runs and three words of its progress.
    void UnitTestStatusGet(bool* running, uint32_t* a, uint32_t* b, uint32_t* c) const {
        *running = m_unitTestRunning;
        *a = m_unitTestWords[0];
        *b = m_unitTestWords[1];
        *c = m_unitTestWords[2];
    }
    uint64_t TimerClock() const { return m_timerClock; }
    CTimerManager* GeneralTimer(size_t i) const;
    uint64_t* CoreDumpArea() const;
    const sResourceConfiguration& ResourceConfiguration() const { return m_configuration; }

    static constinit CEnvironment* instance;
    static constinit bool bDiagsImage;

protected:
    kfx::os::ResourceId m_heapLock = 0;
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
    CPlatformISRManager* m_isr = nullptr;
    CPlatformIPIManager* m_ipi = nullptr;
    CTimerManager* m_rtosTimer = nullptr;
    CTimerManager** m_timers = nullptr;
    size_t m_timerCount;
    CSharedMemory* m_sharedMemory = nullptr;
    CPlatformGPIOManager* m_gpio = nullptr;
    CSerialGen* m_serial = nullptr;
    void* m_sharedBase = nullptr;
    size_t m_sharedSize = 0;
    size_t m_extraHeapMinimum;
    void* m_extraHeapBase = nullptr;
    size_t m_extraHeapSize = 0;
    uint64_t m_timerClock = 24'000'000;
    uint64_t m_uartClock = 24'000'000;
    uint64_t m_baudRate = 115'200;
    uint32_t m_hardware[2] = {};
    uint32_t m_platformId = 0;
    uint32_t* m_bootArgs = nullptr;
    size_t m_bootArgCount;
    bool m_hostMode = false;
    bool m_unitTestRunning = false;
    uint32_t m_unitTestWords[3] = {};
    bool m_pageWiring;
    bool m_mmuLogger;
    uint32_t m_physicalBase = 0;
};

class CPlatformEnvironment : public CEnvironment {
public:
    static constexpr size_t kBootArgs = 20;

    static CPlatformEnvironment* Create(size_t bootArgCount,
                                        const sResourceConfiguration* configuration,
                                        bool pageWiring, bool secondFlag, bool mmuLogger);
    CPlatformEnvironment(const char* name, size_t bootArgCount,
                         const sResourceConfiguration* configuration, bool pageWiring,
                         bool secondFlag, bool mmuLogger);
    ~CPlatformEnvironment() override;

    void Idle() override;
    void Shutdown() override;
    void Suspend() override;
    void InstallExceptionPrinter() override;

    static int PlatformExceptionPrinter(int kind, const sExceptionFrame* frame);
    static constexpr sResourceConfiguration kPlatformConfiguration{0,   2304, 1792, 192,
                                                                   768, 48,   128,  1664};

private:
    CDebugAgent* m_debugAgent = nullptr;
    CFSM* m_fsm = nullptr;
    CIPSynchro* m_token = nullptr;
    uint64_t m_processorClock = 533'000'000;
};
