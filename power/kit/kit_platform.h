#pragma once

// Warden's platform on the kit: work queues, kit timers, the power manager's interrupt
// controller, reentrant kit locks, endpoint 0x20, transient mappings of host memory, the
// reporting service and the trace ring.

#include <cstdint>

#include "kit/devices/icu.h"
#include "kit/devices/spmi.h"
#include "kit/devices/timer.h"
#include "kit/devices/transient.h"
#include "kit/endpoints/statreport.h"
#include "kit/kernel/lock.h"
#include "kit/kernel/workqueue.h"
#include "power/warden/platform.h"

namespace warden {

class Warden;

// The converters' bus: the kit's SPMI controller, in its long register forms.
class KitSpmi final : public PmuBus {
public:
    explicit KitSpmi(plx_dev_spmi& device) : device_(device) {}
    PLX_status LongRead(uint8_t slave, uint16_t address, uint8_t* buffer, size_t length) override;
    PLX_status LongWrite(uint8_t slave, uint16_t address, const uint8_t* buffer,
                         size_t length) override;

private:
    plx_dev_spmi& device_;
};

class KitPlatform final : public Platform, public ChannelRegistry {
public:
    static constexpr uint32_t kMaxWorks = 160;
    static constexpr uint32_t kMaxTimers = 48;

    KitPlatform(plx_icu& icu, PmuBus* spmi) : icu_(icu), spmi_(spmi) {}
    void Attach(Warden& warden) { warden_ = &warden; }

    // Port
    uint64_t Now() override;
    void Send(uint64_t message) override;
    void Trace(uint32_t code, uint64_t a, uint64_t b, uint64_t c, uint64_t d) override;
    void Log(uint32_t level, const char* source, const char* format, va_list args) override;
    void EnableLine(uint32_t line, bool on) override;
    void PowerHold(bool raise) override;
    void Pause(uint32_t microseconds) override;
    void* Allocate(size_t bytes) override;
    void Free(void* memory) override;
    void Invalidate(const void* address, size_t bytes) override;
    void Clean(const void* address, size_t bytes) override;
    bool MaskInterrupts() override;
    void RestoreInterrupts(bool were_enabled) override;
    // Platform
    bool CreateQueue(WorkQueue queue) override;
    void Prepare(Work work, uint32_t argument) override;
    void Signal(Work work, uint32_t argument) override;
    void Arm(Timer timer, uint32_t argument, uint32_t microseconds, bool periodic) override;
    void Cancel(Timer timer, uint32_t argument) override;
    bool AttachLine(uint32_t line) override;
    void Take(Lock lock) override;
    void Release(Lock lock) override;
    bool Receive(uint64_t* message) override;
    uint8_t* MapHost(uint64_t physical, uint64_t size, void** handle) override;
    void Unmap(void* handle) override;
    uint64_t PhysicalOf(const void* pointer) override;
    void* AllocatePages(uint64_t bytes) override;
    PmuBus* Spmi() override { return spmi_; }
    ChannelRegistry& Channels() override { return *this; }
    // ChannelRegistry: the kit's reporting service.
    void AddHistogram(uint64_t id, const char* group, const char* name, Histogram& histogram,
                      const HistogramObject& object) override;
    void NameState(uint64_t id, uint32_t state, const char* text) override;
    void AddCounter(uint64_t id, const char* group, const char* name, uint32_t unit,
                    uint64_t (*read)(void*), void* argument) override;
    void AddStates(uint64_t id, const char* group, const char* name, uint32_t count,
                   uint64_t (*read)(void*, uint32_t, uint64_t*), void* argument) override;

    // The receive hook of endpoint 0x20, in the mailbox's interrupt.
    static bool ReceiveHook(void* self, uint64_t message);
    PLX_work& endpoint_work() { return endpoint_work_; }
    void HostReady() override;
    const void* ready_word() const { return &ready_word_; }

private:
    struct Item {
        KitPlatform* platform;
        Work work;
        uint32_t argument;
        PLX_work item;
    };
    struct TimerItem {
        KitPlatform* platform;
        Timer timer;
        uint32_t argument;
        _plx_timer_call call;
    };
    struct Reentrant {
        PLX_lock lock;
        uint32_t nesting = 0;
    };
    PLX_workqueue* QueueFor(Work work);
    Item* ItemFor(Work work, uint32_t argument);
    TimerItem* TimerFor(Timer timer, uint32_t argument);
    static bool RunItem(void* item);
    static void TimerExpired(void* item);
    static void LineRaised(void* self);

    plx_icu& icu_;
    PmuBus* spmi_;
    Warden* warden_ = nullptr;
    PLX_workqueue perf_, perf_rt_, sampler_, telemetry_;
    bool created_[5] = {true, false, false, false, false};
    PLX_work endpoint_work_;
    Item* items_[kMaxWorks] = {};
    uint32_t item_count_ = 0;
    TimerItem* timers_[kMaxTimers] = {};
    uint32_t timer_count_ = 0;
    Reentrant locks_[5];
    uint32_t lines_[1024 / 32] = {};
    uint32_t ready_word_ = 0;
};

}  // namespace warden
