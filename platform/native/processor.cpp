#include "platform/native/processor.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/core.h"
#include "platform/memory.h"
#include "platform/system_registers.h"

namespace platform::native {
namespace {
thread_local Processor* current = nullptr;
}

void SetProcessor(Processor* processor) {
    current = processor;
}

Processor& CurrentProcessor() {
    if (current == nullptr) {
        std::fprintf(stderr, "firmware code ran outside a simulated core\n");
        std::abort();
    }
    return *current;
}

void SetInterruptEntry(void (*entry)()) {
    CurrentProcessor().SetInterruptEntry(entry);
}

uint64_t ReadSystemRegister(uint32_t encoding) {
    return CurrentProcessor().ReadSystemRegister(encoding);
}
void WriteSystemRegister(uint32_t encoding, uint64_t value) {
    CurrentProcessor().WriteSystemRegister(encoding, value);
}

}  // namespace platform::native

namespace platform {

bool InterruptsEnabled() {
    return native::CurrentProcessor().InterruptsEnabled();
}
void EnableInterrupts() {
    native::CurrentProcessor().SetInterruptsEnabled(true);
}
void DisableInterrupts() {
    native::CurrentProcessor().SetInterruptsEnabled(false);
}
void WaitForInterrupt() {
    native::CurrentProcessor().WaitForInterrupt();
}
uint64_t CounterNow() {
    return native::CurrentProcessor().Counter();
}
uint64_t CounterFrequency() {
    return native::CurrentProcessor().CounterFrequency();
}
void Halt(uint32_t reason) {
    native::CurrentProcessor().Halt(reason);
}

// One firmware runs on one thread, so ordering against the compiler is all that is needed.
void DataBarrier() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
}
void InstructionBarrier() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void* BusPointer(uint64_t address, size_t size) {
    return native::CurrentProcessor().Pointer(address, size);
}

}  // namespace platform
