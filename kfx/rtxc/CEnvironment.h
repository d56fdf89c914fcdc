#pragma once

// The root object of the framework on Lumen's kernel. Every part of the firmware reaches the
// kernel-object pools, the host channels by name, the boot arguments and the clocks through
// CEnvironment::instance. CPlatformEnvironment ("KORVAN") builds every platform object in a fixed
// order during start-up and holds the power operations.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CEnvironmentBase.h"
#include "kfx/os/kernel.h"
#include "kfx/rtxc/bsp.h"

class CTimerManager;
class CPlatformTimerManager;
class CPlatformISRManager;
class CPlatformIPIManager;
class CPlatformGPIOManager;
class CSerialGen;
class CDebugAgent;
class CFSM;
class CIPSynchro;

class CEnvironment : public CEnvironmentBase {
public:
    static constexpr sResourceConfiguration kDefaultConfiguration{0,   255, 127, 63,
                                                                  255, 16,  39,  319};
    // The core dump area: the 16 KiB at the end of RAM.
    static constexpr size_t kCoreDumpBytes = 0x4000;

    CEnvironment(const char* name, bool pageWiring, size_t bootArgCount, size_t timerCount,
                 const sResourceConfiguration* configuration, bool mmuLogger);
    ~CEnvironment() override;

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
    uint32_t RestartCounter() const;
    size_t LinkTime(char* text, size_t size) const;
    size_t ToolChainName(char* text, size_t size) const;
    size_t ToolChainVersion(char* text, size_t size) const;
    size_t Release(char* text, size_t size) const;
    size_t RepositoryInfo(char* text, size_t size) const;
    void LocalInfo(InfoOutputter printer) const override;
    void LogToGPR(uint32_t value, size_t index) const;

    // Fills the core dump area and tells the host; 1.
    int Prepare4Coredump(bool print, const sExceptionFrame* frame, bool asserted, bool doorbell);
    // The host's doorbell 0: a core dump when shared register 5 holds the handshake word.
    static int CoredumpHandler(void* environment);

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
    uint64_t* CoreDumpArea() const;

    static constinit CEnvironment* instance;

protected:
    kfx::os::ResourceId m_heapLock = 0;
    CPlatformISRManager* m_isr = nullptr;
    CPlatformIPIManager* m_ipi = nullptr;
    CPlatformGPIOManager* m_gpio = nullptr;
    CSerialGen* m_serial = nullptr;
    size_t m_extraHeapMinimum;
    uint32_t m_hardware[2] = {};
    bool m_unitTestRunning = false;
    uint32_t m_unitTestWords[3] = {};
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
