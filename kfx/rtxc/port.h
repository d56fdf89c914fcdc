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
// Saves the running context into `from` and resumes `to`. Returns when `from` is resumed
// (rtxc_port_inline.h, which each target has its own of).
// Forgets a context that will never be resumed (its task was dropped).
void ContextDrop(sContext* context);

// How many times larger a task's stack is here than on the target: code built with the address
// sanitizer needs far more stack.
size_t StackScale();

// The interrupt mask, IrqSave() and IrqRestore(state), where state is true while interrupts are
// taken, are in rtxc_port_inline.h too: every kernel call makes them.
void IrqEnable();
// Waits until an interrupt is pending.
void WaitForInterrupt();

}  // namespace rtxc::port

#include <rtxc_port_inline.h>
