// The kernel's processor on the build machine: each task runs on a fibre of the process, and the
// interrupt mask is a flag that the simulated core consults before it delivers an interrupt.

#include "kfx/rtxc/port.h"

#include <boost/context/detail/fcontext.hpp>

#include <sanitizer/asan_interface.h>

namespace ctx = boost::context::detail;

namespace rtxc::port {
namespace {

// The words of a context here: the fibre, its stack's bottom and size (for the address
// sanitizer), and the start function of a context that has not run yet.
enum { kFibre, kStackBottom, kStackSize, kStart };

constinit bool irqEnabled = false;
constinit void (*pendingStart)() = nullptr;

void Finish(sContext* previous, void* fake) {
    const void* bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(fake, &bottom, &size);
    if (previous && bottom) {
        previous->word[kStackBottom] = reinterpret_cast<uintptr_t>(bottom);
        previous->word[kStackSize] = size;
    }
}

void Trampoline(ctx::transfer_t from) {
    auto* previous = static_cast<sContext*>(from.data);
    previous->word[kFibre] = reinterpret_cast<uintptr_t>(from.fctx);
    Finish(previous, nullptr);
    void (*start)() = pendingStart;
    pendingStart = nullptr;
    start();
    __builtin_trap();  // a task's start never returns
}

}  // namespace

void ContextInit(sContext* context, void* stack, size_t bytes, void (*start)()) {
    auto* top = static_cast<char*>(stack) + bytes;
    context->word[kFibre] = reinterpret_cast<uintptr_t>(ctx::make_fcontext(top, bytes, &Trampoline));
    context->word[kStackBottom] = reinterpret_cast<uintptr_t>(stack);
    context->word[kStackSize] = bytes;
    context->word[kStart] = reinterpret_cast<uintptr_t>(start);
}

void ContextSwitch(sContext* from, sContext* to) {
    void* fake = nullptr;
    const auto target = reinterpret_cast<ctx::fcontext_t>(to->word[kFibre]);
    const bool fresh = to->word[kStart] != 0;
    if (fresh) {
        pendingStart = reinterpret_cast<void (*)()>(to->word[kStart]);
        to->word[kStart] = 0;
    }
    __sanitizer_start_switch_fiber(&fake, reinterpret_cast<const void*>(to->word[kStackBottom]),
                                   to->word[kStackSize]);
    ctx::transfer_t back = ctx::jump_fcontext(target, from);
    auto* previous = static_cast<sContext*>(back.data);
    previous->word[kFibre] = reinterpret_cast<uintptr_t>(back.fctx);
    Finish(previous, fake);
}

void ContextDrop(sContext* context) {
    context->word[kFibre] = 0;
    context->word[kStart] = 0;
}

uint64_t IrqSave() {
    const bool was = irqEnabled;
    irqEnabled = false;
    return was;
}

void IrqRestore(uint64_t state) {
    irqEnabled = state != 0;
}

void IrqEnable() {
    irqEnabled = true;
}

void WaitForInterrupt() {}

}  // namespace rtxc::port
