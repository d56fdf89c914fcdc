#pragma once

// The framework's interrupt, doorbell, shared-register and timer managers: what drivers see of
// the platform. Drivers register callbacks for numbered interrupt sources; the IPI manager rings
// and clears the doorbell bits shared with the host; the GPIO manager reads and writes the
// registers shared with the host; a timer manager drives one processor timer. The platform's
// classes (kfx/rtxc for Lumen) bind them to the hardware.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CObject.h"
#include "kfx/os/kernel.h"

enum eExternalInterruptTriggerMode : int {
    kTriggerLevelHigh = 0,
    kTriggerLevelLow = 1,
    kTriggerEdgeRising = 2,
    kTriggerEdgeFalling = 3,
};

class CISRManagerBase : public CObject {
public:
    using Handler = int (*)(void* argument);
    using SourceHandler = int (*)(void* argument, int source);
    static constexpr int kSlotsPerLine = 32;
    static constexpr int kRecordsPerSource = 5;

    CISRManagerBase(const char* name, CObject* parent, int lines);
    ~CISRManagerBase() override;
    void Info() const override;

    // An identifier, or 0 when the source has five callbacks or does not exist. Safe against the
    // dispatcher: it masks interrupts around the change.
    uint32_t Register(int source, Handler handler, void* argument);
    uint32_t Register(int source, SourceHandler handler, void* argument);
    void Unregister(uint32_t identifier);
    void Stats(InfoOutputter printer, const char* delimiter, bool framed) const;

    virtual uint32_t PendingInterrupts() { return 0; }
    virtual void Mask(int) {}
    virtual void Unmask(int) {}
    virtual void SetExtIntSource(int) {}
    virtual void SetExtIntMode(int, eExternalInterruptTriggerMode) {}
    virtual void ExtIntMask(int) {}
    virtual void ExtIntUnmask(int) {}
    virtual void ServiceRoutine() {}

    int Sources() const { return m_lines * kSlotsPerLine; }
    uint64_t SourceCount(int source) const;
    size_t Registered(int source) const;

protected:
    // Runs every callback of a source, in interrupt context.
    void Dispatch(int source);

private:
    struct sRecord {
        uint32_t identifier;
        sRecord* next;
        Handler handler;
        SourceHandler sourceHandler;
        void* argument;
        uint64_t handled;
    };
    struct sSlot {
        sRecord records[kRecordsPerSource];
        sRecord* free;
        sRecord* active;
        uint64_t registered;
        uint64_t count;
    };
    struct sLine {
        sSlot slots[kSlotsPerLine];
        uint64_t count;
    };
    uint32_t Register(int source, Handler handler, SourceHandler sourceHandler, void* argument);
    void PrintStats(InfoOutputter printer) const;

    int m_lines;
    sLine* m_table = nullptr;
};

class CISRManager : public CISRManagerBase {
public:
    CISRManager(const char* name, CObject* parent, int lines);
    ~CISRManager() override;
    void RegisterIRQ() {}
    void LogHandled(int) {}
    static constinit CISRManager* instance;
    // Bit 7 is set on every interrupt entry.
    static constinit volatile uint32_t irq_flag;
};

// The interrupt entry's dispatcher: runs the ISR manager and leaves through the kernel, which
// may switch tasks.
extern "C" void _irqc();

class CIPIManager : public CObject {
public:
    CIPIManager(const char* name, CObject* parent);
    ~CIPIManager() override;
    virtual void Set(unsigned bit) = 0;
    virtual void Clear(unsigned bit) = 0;
    virtual uint32_t Pending(unsigned bit) = 0;
    static constinit CIPIManager* instance;
};

// A token handed between the firmware and the host for a shared resource.
class CIPSynchro : public CObject {
public:
    CIPSynchro(const char* name, CObject* parent, bool given);
    ~CIPSynchro() override;
    void Info() const override;
    virtual void TokenGet() = 0;
    virtual void TokenGive() = 0;
    static constinit CIPSynchro* instance;

private:
    kfx::os::SemaphoreId m_semaphore = 0;
};

// The 32-bit registers that the firmware shares with the host.
class CGPIOManager : public CObject {
public:
    CGPIOManager(const char* name, CObject* parent, size_t count);
    ~CGPIOManager() override;
    void Info() const override;
    virtual uint32_t Read(size_t index) = 0;
    virtual void Write(size_t index, uint64_t value) = 0;
    size_t Count() const { return m_count; }
    static constinit CGPIOManager* instance;

private:
    size_t m_count;
};

// One processor timer: period limits, start and stop, the per-period callback.
class CTimerManager : public CObject {
public:
    using Callback = void (*)(uint64_t iteration, void* argument);

    CTimerManager(const char* name, CObject* parent, uint32_t minPeriod, uint32_t maxPeriod,
                  int source, bool kernelTick);
    ~CTimerManager() override;
    void Info() const override;

    // Periods in ns. 0, or -1 when started or out of range.
    int PeriodSet(uint32_t period);
    // Calls `callback` every period, `count` times (0 or less: without end). Not for the tick.
    int Start(uint32_t period, int count, Callback callback, void* argument);
    // Starts with the stored period and no callback.
    int Start();
    void Stop();
    bool Started() const { return m_started; }
    uint32_t Period() const { return m_period; }

    static int ServiceRoutine(void* timer);
    static int TimerIteration(void* timer);
    static uint32_t RTOSCountInISRTimestamp();
    static constinit CTimerManager* rtosInstance;

protected:
    // The report's lines on whether the timer runs, its callback and its period limits.
    void RunInfo() const;

    virtual void HWReset() = 0;
    virtual void HWStart() = 0;
    virtual void HWStop() = 0;
    virtual void HWClearIRQ() = 0;
    virtual uint32_t CountInISRGet() = 0;
    virtual uint32_t CountGet() = 0;
    virtual uint64_t CountsToMs(uint64_t counts) = 0;

    uint32_t m_minPeriod;
    uint32_t m_maxPeriod;
    uint32_t m_period = 0;
    int m_source;
    uint32_t m_handle = 0;
    int32_t m_remaining = 0;
    uint64_t m_iteration = 0;
    Callback m_callback = nullptr;
    void* m_argument = nullptr;
    uint64_t m_count = 0;
    bool m_started = false;
    bool m_kernelTick;
};
