#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/abi/crashlog.h"
#include "kit/abi/register_frame.h"
#include "kit/status.h"

// Answers of an exception handler. The second of each pair makes _plx_arch_exception return 1.
constexpr PLX_status PLX_EXCEPTION_RESUME = 0x10001;
constexpr PLX_status PLX_EXCEPTION_RESUME_MARKED = 0x10002;
constexpr PLX_status PLX_EXCEPTION_SKIP = 0x10003;
constexpr PLX_status PLX_EXCEPTION_SKIP_MARKED = 0x10004;
constexpr PLX_status PLX_EXCEPTION_NOT_HANDLED = 0x80010001;

constexpr plx_bits PLX_SYNDROME_CLASS{26, 6};
constexpr uint32_t PLX_EXCEPTION_CLASS_SERROR = 0x2F;

// Runs in exception context.
using PLX_exception_handler = PLX_status (*)(PLX_register_frame* frame, uint32_t kind);

// Appends a handler to the chain that sees data aborts and SErrors.
PLX_status PLX_exception_add_handler(PLX_exception_handler handler);
// Appends a handler that sees exceptions of one kind, of whatever kind that is.
PLX_status PLX_exception_add_handler(PLX_crash_kind kind, PLX_exception_handler handler);

bool _plx_arch_is_register_frame_in_thread_context(const PLX_register_frame* frame);
inline PLX_register_frame* _plx_arch_get_register_frame_from_exception_frame(void* frame) {
    return static_cast<PLX_register_frame*>(frame);
}
inline PLX_register_frame* _plx_arch_get_register_frame_from_thread_context(void* context) {
    return static_cast<PLX_register_frame*>(context);
}

// Walks the frame-pointer chain of `frame`, or of the caller if that is null.
PLX_status plx_arch_walk_frames(const PLX_register_frame* frame, uint64_t* out, size_t capacity,
                                size_t* count);
size_t _plx_arch_backtrace(const PLX_register_frame* frame, uint64_t* out, size_t capacity);

// Called from the vectors.
extern "C" {
bool _plx_arch_interrupt();  // Returns whether a thread switch is pending.
void _plx_arch_fast_interrupt();
bool _plx_arch_svc_handler();  // Returns whether another thread's frame was installed.
// The same for a thread that switches by a plain call, with IRQs masked (kit/kernel/scheduler.cpp);
// the caller tells a switch by the frame that TPIDRRO_EL0 names afterwards.
void _plx_arch_thread_switch();
bool _plx_arch_exception(PLX_register_frame* frame, uint32_t exception_class);
}
