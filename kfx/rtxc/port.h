#pragma once

// What the kernel needs of the processor: switching between task contexts and masking
// interrupts. aarch64/ saves registers on the task's stack; native/ runs each task on a fibre of
// the build machine's process.

#include <cstddef>
#include <cstdint>

namespace rtxc::port {

// A task's saved context; the target's code gives the words their meaning.
struct sContext {
    uintptr_t word[4];
};

// Prepares a context that runs `start()` on the stack [stack, stack + bytes) when first resumed.
// `start` never returns.
void ContextInit(sContext* context, void* stack, size_t bytes, void (*start)());
// Saves the running context into `from` and resumes `to`. Returns when `from` is resumed.
void ContextSwitch(sContext* from, sContext* to);
// Forgets a context that will never be resumed (its task was dropped).
void ContextDrop(sContext* context);

// How many times larger a task's stack is here than on the target: code built with the address
// sanitizer needs far more stack.
size_t StackScale();

// The interrupt mask: true while interrupts are taken.
uint64_t IrqSave();
void IrqRestore(uint64_t state);
void IrqEnable();
// Waits until an interrupt is pending.
void WaitForInterrupt();

}  // namespace rtxc::port
