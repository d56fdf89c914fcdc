#pragma once

// What Warden's composition needs of the platform beyond Port: work items on the work queues,
// timers, interrupt lines, locks, the mailbox's receive queue, mappings and the SPMI bus. The
// firmware gives the kit's calls behind it; the simulator's bench gives a stepping runner.

#include <cstdint>

#include "power/pmu/pmu_adc.h"
#include "power/port.h"
#include "power/report/histogram.h"

namespace warden {

// Work items, each run on its queue's thread.
enum class Work : uint8_t {
    kEndpoint,     // plx_ep_work
    kHubDoorbell,  // plx_ep_work
    kCommand,      // pm_work
    kStateChange,  // pm_work
    kGovernor,     // pm_work
    kActivity,     // pm_work, by device
    kClock,        // pm_work, by request channel
    kDither,       // pm_work, by device
    kRealTime,     // pm_rt_work, by request channel
    kTelemetry,    // pmu_telemetry_work, by source
    kSampler,      // sampler_work, by sampler
};

enum class WorkQueue : uint8_t { kEndpoint, kPerfRealTime, kPerf, kSampler, kTelemetry };
constexpr WorkQueue QueueOf(Work work) {
    switch (work) {
    case Work::kEndpoint:
    case Work::kHubDoorbell:
        return WorkQueue::kEndpoint;
    case Work::kRealTime:
        return WorkQueue::kPerfRealTime;
    case Work::kTelemetry:
        return WorkQueue::kTelemetry;
    case Work::kSampler:
        return WorkQueue::kSampler;
    default:
        return WorkQueue::kPerf;
    }
}

enum class Timer : uint8_t { kPerfPoll, kSampling, kDither, kTelemetry, kSampler };

// The locks of the firmware, each reentrant for its owner.
enum class Lock : uint8_t { kArbitration, kPerformance, kTelemetry, kSampler, kHub };

class Platform : public Port {
public:
    // Creates the work queues of the performance machinery, telemetry or the sampler.
    virtual bool CreateQueue(WorkQueue queue) = 0;
    // Makes the item ready to be signalled, from a thread: a platform whose items cannot be made
    // in an interrupt or a timer makes them here, before anything there signals them.
    virtual void Prepare(Work, uint32_t = 0) {}
    // Marks the item pending; its queue's thread then calls Warden::Run. Any context, once the
    // item is prepared.
    virtual void Signal(Work work, uint32_t argument = 0) = 0;
    // Timer callbacks call Warden::Expired in timer context.
    virtual void Arm(Timer timer, uint32_t argument, uint32_t microseconds, bool periodic) = 0;
    virtual void Cancel(Timer timer, uint32_t argument) = 0;
    // The line's interrupts call Warden::Interrupt.
    virtual bool AttachLine(uint32_t line) = 0;
    virtual void Take(Lock lock) = 0;
    virtual void Release(Lock lock) = 0;
    // The next message of endpoint 0x20's queue, without waiting.
    virtual bool Receive(uint64_t* message) = 0;
    // Device or host memory mapped for the firmware; null when it cannot be had.
    virtual uint8_t* MapHost(uint64_t physical, uint64_t size, void** handle) = 0;
    virtual void Unmap(void* handle) = 0;
    // A physical address of the firmware's own memory (the energy-hub page).
    virtual uint64_t PhysicalOf(const void* pointer) = 0;
    // Page-aligned memory of the firmware's own.
    virtual void* AllocatePages(uint64_t bytes) = 0;
    virtual PmuBus* Spmi() = 0;
    virtual ChannelRegistry& Channels() = 0;
    // The host's initialisation is done: the start-up thread may go on.
    virtual void HostReady() {}
};

class Locked {
public:
    Locked(Platform& platform, Lock lock) : platform_(platform), lock_(lock) {
        platform.Take(lock);
    }
    ~Locked() { platform_.Release(lock_); }
    Locked(const Locked&) = delete;

private:
    Platform& platform_;
    Lock lock_;
};

}  // namespace warden
