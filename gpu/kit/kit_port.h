#pragma once

// The GPU firmware's Port on the kit: threads, event words, locks, semaphores, timers, the
// mailbox, the interrupt lines and the guarded MMU requests of the real-time kit.

#include <array>

#include "gpu/port.h"
#include "gpu/raster.h"
#include "kit/devices/timer.h"
#include "kit/kernel/lock.h"
#include "kit/kernel/semaphore.h"
#include "kit/kernel/thread.h"

namespace raster {

class KitPort final : public Port {
public:
    KitPort();

    void Bind(Raster& firmware) { firmware_ = &firmware; }
    // The thread loops: wait for bits in the thread's word and dispatch them, for ever.
    [[noreturn]] void Loop(Thread thread);
    void SetThread(Thread thread, PLX_thread* handle) {
        threads_[static_cast<uint32_t>(thread)] = handle;
    }

    uint64_t Ticks() override;
    void Wake(Thread thread) override;
    void Send(uint64_t payload) override;
    [[noreturn]] void Abort(const char* text) override;
    uint8_t* Host(uint64_t address, size_t size) override;
    void CleanInvalidate(const void* address, size_t size) override;
    void Clean(const void* address, size_t size) override;
    void CleanInvalidateAll() override;
    void Arm(Timer timer, uint64_t microseconds, bool periodic) override;
    void Cancel(Timer timer) override;
    bool Signal(Semaphore semaphore) override;
    void Wait(Semaphore semaphore) override;
    bool Try(Semaphore semaphore) override;
    bool Take(Lock lock) override;
    bool TryTake(Lock lock) override;
    void Release(Lock lock) override;
    void SetLine(uint32_t line, bool enabled) override;
    void HoldHostMessages(bool hold) override;
    uint32_t Guarded(uint32_t operation, uint64_t argument) override;
    void PowerHold(bool raise) override;
    uint32_t Sleeps() override { return sleeps_; }
    void BoostPowerThread() override;
    Producer Current() override;
    uint32_t CoreVersion() override;
    bool MaskInterrupts() override;
    void RestoreInterrupts(bool wereEnabled) override;
    bool Masked() override;
    void InstallCrashHook() override;
    void AttachLines() override;
    void CreateThreads() override;
    void ListenForHost() override;

    void CountSleep() { sleeps_++; }
    // Whether start-up creates a background thread, when the caller does not become it.
    void CreateBackground(bool create) { createBackground_ = create; }

private:
    static void TimerFired(void* record);

    Raster* firmware_ = nullptr;
    bool createBackground_ = false;
    std::array<PLX_thread*, kThreads> threads_{};
    std::array<PLX_semaphore, kSemaphores> semaphores_{};
    std::array<PLX_lock, kLocks> locks_{};
    std::array<PLX_status, kLocks> held_{};
    struct TimerRecord {
        _plx_timer_call call;
        KitPort* port;
        Timer timer;
    };
    std::array<TimerRecord, kTimers> timers_{};
    uint32_t sleeps_ = 0;
};

// Takes the host's init data and starts the threads, hooks and lines. The calling thread is the
// background thread when `background` is given (and then goes on to its loop); otherwise a
// background thread is created.
void StartOnKit(KitPort& port, Raster& firmware, PLX_thread* background);

// The host's address of shared memory as a pointer: the firmware maps the host's window at the
// addresses the host gives (bits 44-63 set); the build machine has it in place at the low bits.
uint8_t* HostPointer(uint64_t address, size_t size);

}  // namespace raster
