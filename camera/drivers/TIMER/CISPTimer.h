#pragma once

#include <cstdint>

#include "camera/bases/CDeviceDriver.h"

enum eTrigger : uint32_t { TIMER_FREE_RUNNING = 0, TIMER_EXTERNAL_TRIGGER = 1 };
enum eAutoReload : uint32_t { TIMER_ONE_SHOT = 0, TIMER_AUTO_RELOAD = 1 };
enum eExternalTriggerEdge : uint32_t { TIMER_EDGE_0 = 0, TIMER_EDGE_1 = 1, TIMER_EDGE_KEEP = 2 };
// The encoded trigger sources; each layout maps them to its own field.
enum eExternalTriggerSource : uint32_t {
    TIMER_TRIGGER_SOURCE_0 = 0x000000,
    TIMER_TRIGGER_SOURCE_1 = 0x100000,
    TIMER_TRIGGER_SOURCE_2 = 0x200000,
    TIMER_TRIGGER_SOURCE_3 = 0x300000,
    TIMER_TRIGGER_SOURCE_3A = 0x300001,
    TIMER_TRIGGER_SOURCE_3B = 0x300002,
};
enum eTimerInterruptSource : uint32_t {
    TIMER_INT_TARGET = 1,
    TIMER_INT_16 = 16,
    TIMER_INT_256 = 256,
    TIMER_INT_ALL = 273,
    TIMER_INT_274 = 274,
};

// One of the ISP's general-purpose timers: it counts ticks of the ISP timer clock up to a target,
// interrupts and reloads, a given number of times or until stopped. The callback runs in
// interrupt context.
class CISPTimer : public CDeviceDriver {
public:
    using Callback = void (*)(uint64_t count, void* argument);
    static constexpr uint32_t kRefused = 0xFFFFFFFF;

    CISPTimer(const char* name, CObject* parent, RegisterBlock window, uint32_t interruptLine,
              uint32_t clockHz);
    ~CISPTimer() override;

    void Info() const override;
    int Reset() override { return 0; }
    int Standby(bool) override { return 0; }

    virtual void Clear();
    virtual void Enable(bool on);
    virtual void ModeConfig(eTrigger trigger, eAutoReload reload);
    virtual void TriggerSelect(eExternalTriggerSource source, eExternalTriggerEdge edge);
    virtual void ClockDivisorSet(uint8_t divisor);
    virtual uint32_t TickGet();
    virtual void SetTarget(uint32_t ticks);
    virtual void InterruptEnable(eTimerInterruptSource source);
    virtual void InterruptDisable(eTimerInterruptSource source);
    virtual void ClearInt();
    virtual void ClearAllInt();

    // `count` > 0 expiries, or <= 0 for indefinitely. 0, or kRefused for a count of 0 or a timer
    // that runs. The period is held within what the timer can count.
    uint32_t Start(uint32_t periodNs, int32_t count, Callback callback, void* argument,
                   eTrigger trigger, eExternalTriggerSource source, eExternalTriggerEdge edge);
    void Stop();
    bool IsStarted() const { return m_started; }

    uint32_t MinPeriodGet() const { return m_minPeriod; }
    uint32_t MaxPeriodGet() const { return m_maxPeriod; }
    uint32_t PeriodGet() const { return m_period; }

    static uint32_t MinPeriodNs(uint32_t clockHz);
    static uint32_t MaxPeriodNs(uint32_t clockHz);
    // period × clock / 1e9, rounded to nearest, at most 0xFFFFFFFF.
    static uint32_t TargetTicks(uint32_t periodNs, uint32_t clockHz);

protected:
    // Finishes construction once the layout's operations are in place.
    void Initialise();

    static int ISR(void* timer);
    void Halt();

    uint32_t m_line;
    uint32_t m_handle = 0;
    Callback m_callback = nullptr;
    void* m_argument = nullptr;
    uint32_t m_minPeriod;
    uint32_t m_maxPeriod;
    uint32_t m_period = 0;
    volatile int32_t m_remaining = 0;
    volatile uint32_t m_interrupts = 0;
    volatile uint32_t m_interruptsSinceStart = 0;
    volatile bool m_started = false;
    uint32_t m_clockHz;
};

// The current generation's layout: an 8-bit divisor, a 5-bit trigger source, interrupt bits one
// nibble higher.
class CISPTimerFennel final : public CISPTimer {
public:
    CISPTimerFennel(const char* name, CObject* parent, RegisterBlock window, uint32_t interruptLine,
                    uint32_t clockHz);

    void Info() const override;
    void Clear() override;
    void Enable(bool on) override;
    void ModeConfig(eTrigger trigger, eAutoReload reload) override;
    void TriggerSelect(eExternalTriggerSource source, eExternalTriggerEdge edge) override;
    void ClockDivisorSet(uint8_t divisor) override;
    uint32_t TickGet() override;
    void SetTarget(uint32_t ticks) override;
    void InterruptEnable(eTimerInterruptSource source) override;
    void InterruptDisable(eTimerInterruptSource source) override;
    void ClearInt() override;
    void ClearAllInt() override;
};
