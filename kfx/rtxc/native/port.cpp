// The kernel's processor on the build machine: each task runs on a fibre of the simulator's
// process, and the interrupt mask is the simulated core's.

#include "kfx/rtxc/port.h"

#include "platform/core.h"
#include "platform/native/fibre.h"

namespace rtxc::port {
namespace {

using platform::native::Fibre;

// The words of a context here: the fibre, the start function it runs, and whether the fibre is
// the context's own (not the thread's, which starts the kernel).
enum { kFibre, kStart, kOwned };

Fibre* FibreOf(sContext* context) {
    return reinterpret_cast<Fibre*>(context->word[kFibre]);
}

void Run(void* argument) {
    auto* context = static_cast<sContext*>(argument);
    reinterpret_cast<void (*)()>(context->word[kStart])();
}

}  // namespace

void ContextInit(sContext* context, void*, size_t bytes, void (*start)()) {
    ContextDrop(context);
    context->word[kStart] = reinterpret_cast<uintptr_t>(start);
    // The fibre has a stack of its own, larger than the target's and with a guard page below it.
    context->word[kFibre] =
        reinterpret_cast<uintptr_t>(new Fibre(&Run, context, Fibre::StackFor(bytes)));
    context->word[kOwned] = 1;
}

void ContextSwitch(sContext* from, sContext* to) {
    // The context that starts the kernel runs on the thread's own stack.
    if (!FibreOf(from))
        from->word[kFibre] = reinterpret_cast<uintptr_t>(&Fibre::Current());
    FibreOf(to)->SwitchTo();
}

void ContextDrop(sContext* context) {
    Fibre* fibre = FibreOf(context);
    if (fibre && context->word[kOwned] && fibre != &Fibre::Current())
        delete fibre;
    context->word[kFibre] = 0;
    context->word[kOwned] = 0;
}

size_t StackScale() {
    return 1;
}

uint64_t IrqSave() {
    const bool was = platform::InterruptsEnabled();
    if (was)
        platform::DisableInterrupts();
    return was;
}

void IrqRestore(uint64_t state) {
    if (state)
        platform::EnableInterrupts();
}

void IrqEnable() {
    platform::EnableInterrupts();
}

void WaitForInterrupt() {
    platform::WaitForInterrupt();
}

}  // namespace rtxc::port
