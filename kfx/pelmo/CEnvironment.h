#pragma once

// The root object of the framework on the kit. Every part of Neuron reaches the pools of kernel
// objects, the host channels by name, the boot arguments, the build strings and the power
// operations through CEnvironment::instance. CPlatformEnvironment ("hadal") builds the platform
// objects in a fixed order at start-up and holds Idle, Shutdown and Suspend.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "kfx/core/CEnvironmentBase.h"
#include "kfx/os/kernel.h"

class CTimerManager;
class CPlatformISRManager;
class CPlatformIPIManager;
class CPlatformGPIOManager;
class CFSM;
class CIPSynchro;
struct PLX_semaphore;

class CEnvironment : public CEnvironmentBase {
public:
    // What Neuron's root environment sets, whatever configuration it is given.
    static constexpr sResourceConfiguration kNeuronConfiguration{0,   1536, 1536, 128,
                                                                 512, 32,   128,  1024};
    CEnvironment(const char* name, bool pageWiring, size_t bootArgCount, size_t timerCount,
                 bool mmuLogger);
    ~CEnvironment() override;

    virtual void Idle();
    virtual void Shutdown();
    virtual void Suspend();

    // Makes the pools of kernel objects, the environment's two mutexes and the print semaphore.
    void OSInit();
    void ExtraHeapAdd();
    size_t LinkTime(char* text, size_t size) const;
    size_t ToolChainName(char* text, size_t size) const;
    size_t ToolChainVersion(char* text, size_t size) const;
    size_t Release(char* text, size_t size) const;
    void LocalInfo(InfoOutputter printer) const override;

    // The kit's general heap, and the framework heap that start-up adds behind it.
    size_t InitialHeapSize() const;
    size_t InitialHeapUsed() const;
    size_t CurrExtraHeapSize() const;
    size_t CurrExtraHeapUsed() const;
    // The chip's minor revision, from the boot arguments: -1 when unknown.
    int ChipMinorRev() const;

    // The console print of the environment, serialised between threads once the print
    // semaphore exists.
    static int myvprintf(const char* format, va_list arguments);

    CPlatformISRManager* ISRManager() const { return m_isr; }
    CPlatformGPIOManager* GPIO() const { return m_gpio; }

    static constinit CEnvironment* instance;

protected:
    kfx::os::ResourceId m_environmentLock = 0;
    CPlatformISRManager* m_isr = nullptr;
    CPlatformIPIManager* m_ipi = nullptr;
    CPlatformGPIOManager* m_gpio = nullptr;
    uint64_t m_processorClock = 457'000'000;

    static constinit PLX_semaphore* printSemaphore;
};

class CPlatformEnvironment : public CEnvironment {
public:
    static constexpr size_t kBootArgs = 64;
    // The kit version that the start-up line gives.
    static constexpr int kKitVersion[3] = {1, 0, 10};

    static CPlatformEnvironment* Create(size_t bootArgCount,
                                        const sResourceConfiguration* configuration,
                                        bool pageWiring, bool secondFlag, bool mmuLogger);
    CPlatformEnvironment(const char* name, size_t bootArgCount, bool pageWiring, bool secondFlag,
                         bool mmuLogger);
    ~CPlatformEnvironment() override;

    void Idle() override;
    void Shutdown() override;
    void Suspend() override;

private:
    void PlatformStart();
    static void PowerDown(void* environment);

    CFSM* m_fsm = nullptr;
    CIPSynchro* m_token = nullptr;
};

// What the image tells the platform before Create: the RAM behind its data, which the heaps get;
// the kit's start-up (its devices, the mailbox route and endpoints); and the kit's hibernation,
// which saves the context, runs `power_down` and returns once the host has restarted the core.
struct sNeuronMemory {
    void* heapStart;
    size_t heapSize;
    void (*kitStart)();
    void (*hibernate)(void (*power_down)(void* argument), void* argument);
};
void PelmoMemorySet(const sNeuronMemory& memory);
