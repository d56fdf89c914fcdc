#include "kit/boot/arch.h"
#include "kit/kernel/exception.h"
#include "platform/native/fibre.h"
#include "platform/native/processor.h"

// On the build machine each kit thread is a fibre. A switch happens where the processor would
// restore another thread's frame: at the end of a supervisor call, or of an interrupt that made a
// thread switch pending. The interrupt mask is the core's; every switch leaves it masked, and the
// thread that resumes unmasks it as its own code says.

namespace {

plx_thread_context* running;
bool in_interrupt;
plx_image_layout layout;

void switch_from(plx_thread_context* previous) {
    if (running != previous)
        running->fibre->SwitchTo();
}

void start_thread(void* argument) {
    auto* context = static_cast<plx_thread_context*>(argument);
    platform::EnableInterrupts();
    context->start(context->argument, context->entry);
}

void interrupt_entry() {
    in_interrupt = true;
    const bool switch_pending = _plx_arch_interrupt();
    in_interrupt = false;
    if (switch_pending) {
        plx_thread_context* previous = running;
        if (_plx_arch_svc_handler())
            switch_from(previous);
    }
}

}  // namespace

bool PLX_arch_in_thread_context() {
    return !in_interrupt;
}

void plx_arch_set_running_context(plx_thread_context* context) {
    running = context;
}

void plx_arch_supervisor_call() {
    plx_thread_context* previous = running;
    if (_plx_arch_svc_handler())
        switch_from(previous);
}

void plx_arch_init_context(plx_thread_context* context, void* stack_top, plx_thread_start start,
                           void* argument, void (*entry)(void*)) {
    context->frame.sp = reinterpret_cast<uintptr_t>(stack_top) & ~uintptr_t{15};
    context->frame.x[PLX_FRAME_POINTER_REGISTER] = PLX_FRAME_CHAIN_END;
    context->start = start;
    context->argument = argument;
    context->entry = entry;
    context->fibre = new platform::native::Fibre(start_thread, context);
}

void plx_arch_adopt_context(plx_thread_context* context) {
    context->frame.x[PLX_FRAME_POINTER_REGISTER] = PLX_FRAME_CHAIN_END;
    context->fibre = &platform::native::Fibre::Current();
}

void plx_arch_release_context(plx_thread_context* context) {
    if (context->start)
        delete context->fibre;
    context->fibre = nullptr;
}

bool _plx_arch_is_register_frame_in_thread_context(const PLX_register_frame*) {
    return true;
}

bool plx_arch_set_fiq_enabled(bool) {
    return false;  // The build machine's core has no fast interrupts.
}

void plx_arch_install_vectors() {
    platform::native::SetInterruptEntry(interrupt_entry);
}

const plx_image_layout& plx_arch_image_layout() {
    return layout;
}

void plx_arch_set_image_layout(const plx_image_layout& native_layout) {
    layout = native_layout;
}
