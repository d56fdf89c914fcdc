#pragma once

// For the ranging unit tests: a core that has nothing but its counter and interrupt mask, so that
// the framework's time, locks and timers can be called without the kit running. Time moves only
// when a test sets it; the kit heap has a pool; armed timers never fire, and tests call the
// handlers themselves.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kit/devices/timebase.h"
#include "kit/kernel/heap.h"
#include "platform/native/processor.h"

class TestClock : public platform::native::Processor {
public:
    TestClock() {
        platform::native::SetProcessor(this);
        // The framework's tables come from the kit heap: one pool for every test of the program.
        alignas(16) static std::byte pool[0x8000];
        static const bool pooled = PLX_heap_add_pool(pool, sizeof pool) == PLX_OK;
        (void)pooled;
        armv8_timebase.frequency = 24000000;
        armv8_timebase.ticks_per_us = 24;
    }
    ~TestClock() override { platform::native::SetProcessor(nullptr); }
    void setMicroseconds(uint64_t us) { ticks_ = us * 24; }
    uint64_t Read(uint64_t, unsigned) override { std::abort(); }
    void Write(uint64_t, uint64_t, unsigned) override { std::abort(); }
    void* Pointer(uint64_t address, uint64_t) override { return reinterpret_cast<void*>(address); }
    bool InterruptsEnabled() override { return enabled_; }
    void SetInterruptsEnabled(bool enabled) override { enabled_ = enabled; }
    void SetInterruptEntry(void (*)()) override {}
    void WaitForInterrupt() override {}
    uint64_t Counter() override { return ticks_; }
    uint64_t CounterFrequency() override { return 24000000; }
    uint64_t ReadSystemRegister(uint32_t) override { return 0; }
    void WriteSystemRegister(uint32_t, uint64_t) override {}
    [[noreturn]] void Halt(uint32_t) override { std::abort(); }

private:
    bool enabled_ = true;
    uint64_t ticks_ = 24000000;
};
