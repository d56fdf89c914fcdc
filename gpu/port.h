#pragma once

// What the GPU firmware needs of the kit, as one interface. The kit's implementation lies in
// gpu/kit; the firmware's logic sees only this, so that it runs the same on the kit's threads and
// under a host-side runner that steps the five threads itself.

#include <cstddef>
#include <cstdint>

namespace raster {

// The firmware's threads, in falling priority, then the producers that are not threads.
enum class Thread : uint8_t { kRecovery, kInterrupt, kPower, kBackground, kSampler };
constexpr uint32_t kThreads = 5;
// Log and trace producers (their numbers go to the host).
enum class Producer : uint8_t {
    kInterrupt = 0,
    kBackground = 1,
    kSampler = 2,
    kPower = 3,
    kRecovery = 4,
    kException = 5
};

// `kBackground` is held by the background thread over each of its walks, so that a recovery
// that quiesces nothing can wait for the walk to end before it resets the state the walk uses.
enum class Lock : uint8_t { kRegisters, kScheduler, kCompletion, kEventRing, kPower, kBackground };
constexpr uint32_t kLocks = 6;

enum class Semaphore : uint8_t {
    kAckInterrupt,
    kAckPower,
    kAckBackground,
    kAckSampler,
    kSamplerStopped,
    kPowerOn,
    kPowerOffDone,
    kTrellisRestored,
};
constexpr uint32_t kSemaphores = 8;

// Kit timers; the tags of the power timers are their power-event values.
enum class Timer : uint8_t { kProgress, kSample, kSettle, kPstate, kPowerOff };
constexpr uint32_t kTimers = 5;

// Interrupt lines at the coprocessor's interrupt controller.
constexpr uint32_t kLineGpu = 0x10000;
constexpr uint32_t kLineQic = 0x10004;

// Guarded MMU operations.
constexpr uint32_t kGuardedSwitch = 32;
constexpr uint32_t kGuardedFlush = 33;

class Port {
public:
    // 24 MHz timebase ticks.
    virtual uint64_t Ticks() = 0;
    // Wakes a thread whose event word just gained bits.
    virtual void Wake(Thread thread) = 0;
    // A message to the host on `gfx_msgs`, without waiting for room.
    virtual void Send(uint64_t payload) = 0;
    // Writes a crash log with the text and halts.
    [[noreturn]] virtual void Abort(const char* text) = 0;
    // Host memory: the address as the host gave it, bits 44-63 set. Null when no such memory.
    virtual uint8_t* Host(uint64_t address, size_t size) = 0;
    // Cache maintenance before reading what the host wrote and after writing for it.
    virtual void CleanInvalidate(const void* address, size_t size) = 0;
    virtual void Clean(const void* address, size_t size) = 0;
    // The whole data cache, or the first 16 MB of addresses by lines when the cache is larger.
    virtual void CleanInvalidateAll() = 0;

    virtual void Arm(Timer timer, uint64_t microseconds, bool periodic) = 0;
    virtual void Cancel(Timer timer) = 0;

    // Returns false when nobody was waiting (the signal stays pending).
    virtual bool Signal(Semaphore semaphore) = 0;
    virtual void Wait(Semaphore semaphore) = 0;
    virtual bool Try(Semaphore semaphore) = 0;

    // False when the lock could not be had (the wait was aborted); then there is nothing to
    // release. A thread that holds the lock already has it.
    virtual bool Take(Lock lock) = 0;
    // One attempt, for interrupt-masked code: false when another holds the lock.
    virtual bool TryTake(Lock lock) = 0;
    virtual void Release(Lock lock) = 0;

    virtual void SetLine(uint32_t line, bool enabled) = 0;
    // Whether host messages on `gfx_ints` are delivered now or held back.
    virtual void HoldHostMessages(bool hold) = 0;
    // Returns the kit status.
    virtual uint32_t Guarded(uint32_t operation, uint64_t argument) = 0;
    virtual void PowerHold(bool raise) = 0;
    // How often the coprocessor has slept.
    virtual uint32_t Sleeps() = 0;
    // Raises the power thread to the top priority, and yields if asked to.
    virtual void BoostPowerThread() = 0;
    virtual Producer Current() = 0;
    // The kit's core version number, which names the GPU in the banner.
    virtual uint32_t CoreVersion() = 0;

    virtual bool MaskInterrupts() = 0;
    virtual void RestoreInterrupts(bool wereEnabled) = 0;
    // Whether the caller runs with interrupts masked or in an interrupt handler.
    virtual bool Masked() = 0;

    // Start-up, in the order the entry routine asks for them: the crash hook that leaves the
    // firmware's shared-memory writes in memory, the GPU and QIC line handlers, the four threads
    // beside the background thread (a failed creation aborts), and the `gfx_ints` handler.
    virtual void InstallCrashHook() = 0;
    virtual void AttachLines() = 0;
    virtual void CreateThreads() = 0;
    virtual void ListenForHost() = 0;

protected:
    ~Port() = default;
};

// A kit lock for a scope.
class Locked {
public:
    Locked(Port& port, Lock lock) : port_(port), lock_(lock), held_(port.Take(lock)) {}
    ~Locked() {
        if (held_)
            port_.Release(lock_);
    }
    Locked(const Locked&) = delete;
    bool held() const { return held_; }

private:
    Port& port_;
    Lock lock_;
    bool held_;
};

class InterruptsMasked {
public:
    explicit InterruptsMasked(Port& port) : port_(port), were_(port.MaskInterrupts()) {}
    ~InterruptsMasked() { port_.RestoreInterrupts(were_); }
    InterruptsMasked(const InterruptsMasked&) = delete;

private:
    Port& port_;
    bool were_;
};

}  // namespace raster
