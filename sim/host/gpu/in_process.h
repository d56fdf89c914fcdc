#pragma once

// The GPU firmware run in this process without its kit: its five threads are stepped here, highest
// priority first, each taking its event word and dispatching it, and a blocking wait steps the
// other threads until it is satisfied. Time is the chip's virtual time; register accesses go to the
// chip's bus and host memory is the chip's RAM. Runs repeat exactly.
//
// This is how the firmware's logic meets the GPU model and the host's driver before the kit's own
// start-up runs it on a core.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "gpu/port.h"
#include "gpu/raster.h"
#include "platform/native/processor.h"
#include "sim/core/bus.h"
#include "sim/core/clock.h"
#include "sim/core/line.h"

namespace sim::gpu {

class InProcessRaster final : public raster::Port, private platform::native::Processor {
public:
    InProcessRaster(Clock& clock, Bus& bus, Line& gpuLine, Line& qicLine);
    ~InProcessRaster();

    raster::Raster& firmware() { return firmware_; }

    // The firmware's entry up to its loop: takes the init data from `message`.
    void Start(uint64_t message, bool received = true);
    // A host message on `gfx_ints`, delivered as the kit's receive handler would.
    void Deliver(uint64_t payload);
    // A change of the coprocessor's power state, as the kit's power thread reports it.
    void PowerState(uint32_t oldState, uint32_t newState);

    // Runs the firmware and the chip until `done` holds or `within` of virtual time has passed.
    bool RunUntil(const std::function<bool()>& done, Time within);
    void RunFor(Time duration) {
        RunUntil([] { return false; }, duration);
    }

    bool halted() const { return halted_; }
    const std::string& haltReason() const { return haltReason_; }
    std::function<void(uint64_t)> onSend;  // gfx_msgs to the host.
    uint32_t doorbells() const { return doorbells_; }
    bool lineEnabled(uint32_t line) const;
    uint32_t guardedCalls(uint32_t operation) const {
        return operation == raster::kGuardedSwitch ? switches_ : flushes_;
    }
    uint32_t holds() const { return holds_; }

    // raster::Port.
    uint64_t Ticks() override;
    void Wake(raster::Thread) override { earlyWakes_ += threads_ ? 0 : 1; }
    void Send(uint64_t payload) override;
    [[noreturn]] void Abort(const char* text) override;
    uint8_t* Host(uint64_t address, size_t size) override;
    void CleanInvalidate(const void*, size_t) override {}
    void Clean(const void*, size_t) override {}
    void CleanInvalidateAll() override { wholeCleans_++; }
    void Arm(raster::Timer timer, uint64_t microseconds, bool periodic) override;
    void Cancel(raster::Timer timer) override;
    bool Signal(raster::Semaphore semaphore) override;
    void Wait(raster::Semaphore semaphore) override;
    bool Try(raster::Semaphore semaphore) override;
    bool Take(raster::Lock lock) override;
    bool TryTake(raster::Lock lock) override;
    void Release(raster::Lock lock) override;
    void SetLine(uint32_t line, bool enabled) override;
    void HoldHostMessages(bool hold) override;
    uint32_t Guarded(uint32_t operation, uint64_t argument) override;
    void PowerHold(bool raise) override { holds_ += raise ? 1 : 0; }
    uint32_t Sleeps() override { return sleeps_; }
    void BoostPowerThread() override {}
    raster::Producer Current() override;
    uint32_t CoreVersion() override { return 12; }
    bool MaskInterrupts() override;
    void RestoreInterrupts(bool wereEnabled) override;
    bool Masked() override { return !interrupts_ || inInterrupt_; }
    void InstallCrashHook() override { crashHook_ = true; }
    void AttachLines() override { attached_ = true; }
    void CreateThreads() override { threads_ = true; }
    void ListenForHost() override { listening_ = true; }

    // Start-up's steps, as far as they are the kit's.
    bool crashHook() const { return crashHook_; }
    bool threadsCreated() const { return threads_; }
    // Events raised for threads that did not exist yet.
    uint32_t earlyWakes() const { return earlyWakes_; }
    uint32_t wholeCleans() const { return wholeCleans_; }

private:
    // platform::native::Processor.
    uint64_t Read(uint64_t address, unsigned bytes) override;
    void Write(uint64_t address, uint64_t value, unsigned bytes) override;
    void* Pointer(uint64_t address, uint64_t size) override;
    bool InterruptsEnabled() override { return interrupts_; }
    void SetInterruptsEnabled(bool enabled) override { interrupts_ = enabled; }
    void SetInterruptEntry(void (*)()) override {}
    void WaitForInterrupt() override { Step(); }
    uint64_t Counter() override { return Ticks(); }
    uint64_t CounterFrequency() override { return 24'000'000; }
    uint64_t ReadSystemRegister(uint32_t) override { return 0; }
    void WriteSystemRegister(uint32_t, uint64_t) override {}
    [[noreturn]] void Halt(uint32_t reason) override;

    // One step: an interrupt, a host message or one thread's dispatch. False when nothing was due.
    bool Step();
    void Pass(Time cost);

    Clock& clock_;
    Bus& bus_;
    Line& gpuLine_;
    Line& qicLine_;
    raster::Raster firmware_;
    // The firmware's five threads and, as a sixth, the kit's power thread.
    static constexpr uint32_t kKitPower = raster::kThreads;
    static constexpr uint32_t kOutside =
        raster::kThreads + 1;  // A caller that is no thread: a test.
    std::array<bool, raster::kThreads + 2> blocked_{};
    std::deque<uint32_t> running_;
    std::array<bool, raster::kSemaphores> signalled_{};
    std::array<uint32_t, raster::kSemaphores> waiters_{};
    std::array<int32_t, raster::kLocks> owner_{};
    std::array<uint32_t, raster::kLocks> depth_{};
    std::array<Clock::EventId, raster::kTimers> timers_{};
    bool gpuEnabled_ = false, qicEnabled_ = false;
    bool holdMessages_ = false;
    std::deque<uint64_t> inbox_;
    std::deque<std::pair<uint32_t, uint32_t>> powerStates_;
    bool interrupts_ = true;
    bool halted_ = false;
    std::string haltReason_;
    uint32_t doorbells_ = 0;
    uint32_t switches_ = 0, flushes_ = 0, holds_ = 0, sleeps_ = 0;
    Time deadline_ = 0;
    bool inInterrupt_ = false;
    bool crashHook_ = false, attached_ = false, threads_ = false, listening_ = false;
    uint32_t earlyWakes_ = 0, wholeCleans_ = 0;
};

// Thrown when the firmware stops: it aborted, or its wait outlasted the run's deadline.
struct Halted {
    std::string reason;
};

}  // namespace sim::gpu
