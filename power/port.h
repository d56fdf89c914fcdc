#pragma once

// What Warden's logic needs of the world around it. The firmware gives the kit's calls behind it;
// tests give a recorder. Every call comes from a work queue's thread unless it says otherwise.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace warden {

// The time base: 24 MHz ticks.
constexpr uint64_t kTicksPerMicrosecond = 24;

class Port {
public:
    virtual ~Port() = default;

    virtual uint64_t Now() = 0;  // Ticks.
    // A message to the host on endpoint 0x20.
    virtual void Send(uint64_t message) = 0;
    virtual void Trace(uint32_t code, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0,
                       uint64_t d = 0) = 0;
    // Levels 1 (error) to 4 (debug); `source` names the module.
    virtual void Log(uint32_t level, const char* source, const char* format, va_list args) = 0;
    virtual void EnableLine(uint32_t line, bool on) = 0;
    // Keeps the coprocessor awake while raised; the count never goes below 0.
    virtual void PowerHold(bool raise) = 0;
    // Blocks the calling thread for a while.
    virtual void Pause(uint32_t microseconds) = 0;
    // Zeroed memory from the firmware's heap, null when none is left.
    virtual void* Allocate(size_t bytes) = 0;
    virtual void Free(void* memory) = 0;
    // Cache maintenance of memory shared with the host: before reading what it wrote, and after
    // writing for it. Lengths are rounded out to the cache line.
    virtual void Invalidate(const void* address, size_t bytes) = 0;
    virtual void Clean(const void* address, size_t bytes) = 0;
    // Interrupt masking around updates that interrupt-level readers also see.
    virtual bool MaskInterrupts() = 0;
    virtual void RestoreInterrupts(bool were_enabled) = 0;

    [[gnu::format(printf, 4, 5)]] void Logf(uint32_t level, const char* source, const char* format,
                                            ...) {
        va_list args;
        va_start(args, format);
        Log(level, source, format, args);
        va_end(args);
    }
    uint64_t NowMicroseconds() { return Now() / kTicksPerMicrosecond; }
};

template <typename T>
T* AllocateArray(Port& port, size_t count) {
    return static_cast<T*>(port.Allocate(count * sizeof(T)));
}

class InterruptsMasked {
public:
    explicit InterruptsMasked(Port& port) : port_(port), were_enabled_(port.MaskInterrupts()) {}
    InterruptsMasked(const InterruptsMasked&) = delete;
    ~InterruptsMasked() { port_.RestoreInterrupts(were_enabled_); }

private:
    Port& port_;
    bool were_enabled_;
};

}  // namespace warden
