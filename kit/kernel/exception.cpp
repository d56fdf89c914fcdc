/*
 * Takes each exception from the architecture code, offers data aborts and bus errors to a chain of
 * registered handlers, and sends whatever they leave to the crash log and a halt. Handlers join at
 * the end of the chain under a lock, while the exception path walks it without one, since the
 * interrupted code may be holding it. The backtrace is separate from this: it follows saved frame
 * pointers, checks each address before reading through it, and notes in its output why it stopped
 * early.
 */
#include "kit/kernel/exception.h"

#include "kit/boot/arch.h"
#include "kit/boot/mmu.h"
#include "kit/devices/platform.h"
#include "kit/devices/vm.h"
#include "kit/endpoints/crashlog.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/lock.h"

// The exception handler: the chain of handlers that devices register for data aborts and bus
// errors, and the crash log for everything else. Also the frame-pointer backtrace.

namespace {

struct handler_node {
    PLX_exception_handler handler;
    PLX_crash_kind kind;  // PLX_CRASH_NONE: data aborts and bus errors.
    handler_node* next;
};

handler_node* chain;
PLX_lock chain_lock;

// `depth` is 1 while a first exception is handled and 2 when handling it raises another.
struct exception_state {
    uint64_t depth;
    const PLX_register_frame* frame;
    uint64_t length;
    uint32_t kind;
} state;

constexpr uint32_t kClassSupervisorCall = 0x15;

PLX_crash_kind kind_of(uint32_t exception_class) {
    switch (exception_class) {
    case 0x00:
    case 0x2C:
        return PLX_CRASH_UNDEFINED;
    case kClassSupervisorCall:
        return PLX_CRASH_SUPERVISOR_CALL;
    case 0x20:
    case 0x21:
    case 0x22:
        return PLX_CRASH_INSTRUCTION_ABORT;
    case 0x24:
    case 0x25:
    case 0x26:
        return PLX_CRASH_DATA_ABORT;
    case PLX_EXCEPTION_CLASS_SERROR:
        return PLX_CRASH_SERROR;
    default:
        return PLX_CRASH_OTHER_EXCEPTION;
    }
}

// An answer has bits 16-28 reading 1 and bit 31 clear.
bool is_answer(PLX_status status) {
    // 0x00010002 passes; 0x00020002 and 0x80010002 do not.
    return (status >> 16 & 0x1FFF) == 1 && !(status & 0x80000000u);
}

PLX_status add(PLX_crash_kind kind, PLX_exception_handler handler) {
    auto* node = PLX_new<handler_node>(handler, kind, nullptr);
    if (!node)
        return PLX_NO_MEMORY;
    const PLX_status locked = PLX_lock_lock(&chain_lock);
    // Going by the address of the link makes an empty chain no special case. The node is filled in
    // before it is linked, and since it goes last, handlers are asked in the order they were
    // added.
    handler_node** tail = &chain;
    while (*tail)
        tail = &(*tail)->next;
    *tail = node;
    if (locked == PLX_OK)
        PLX_lock_unlock(&chain_lock);
    return PLX_OK;
}

}  // namespace

PLX_status PLX_exception_add_handler(PLX_exception_handler handler) {
    return add(PLX_CRASH_NONE, handler);
}

// A kind narrows what the handler sees but cannot widen it: exceptions that _plx_arch_exception
// does not offer to the chain never reach it.
PLX_status PLX_exception_add_handler(PLX_crash_kind kind, PLX_exception_handler handler) {
    return add(kind, handler);
}

// True when the answering handler chose one of the marked answers. An exception that no handler
// answers does not return from here.
bool _plx_arch_exception(PLX_register_frame* frame, uint32_t exception_class) {
    ++state.depth;
    const PLX_crash_kind kind = kind_of(exception_class);
    state.frame = frame;
    state.length = PLX_REGISTER_FRAME_LENGTH;
    state.kind = kind;
    plx_arch_record_fault(frame);
    uint64_t physical = PLX_NO_ADDRESS;
    frame->fault_physical =
        PLX_vm_virt_to_phys(frame->fault_address, &physical) == PLX_OK ? physical : PLX_NO_ADDRESS;

    // A fault inside a handler arrives with depth 2 and goes straight to the crash log instead of
    // into the chain again. The comparison relies on the order of PLX_crash_kind: kinds numbered
    // from PLX_CRASH_SERROR up are offered as well.
    if (state.depth == 1 && (kind == PLX_CRASH_DATA_ABORT || kind >= PLX_CRASH_SERROR)) {
        for (handler_node* node = chain; node; node = node->next) {
            if (node->kind != PLX_CRASH_NONE && node->kind != kind)
                continue;
            const PLX_status answer = node->handler(frame, kind);
            // Any other status means the handler declined, and the next one is asked.
            if (!is_answer(answer))
                continue;
            // Instructions are 4 bytes long, so this continues after the faulting one; the resume
            // answers run it again.
            if (answer == PLX_EXCEPTION_SKIP || answer == PLX_EXCEPTION_SKIP_MARKED)
                frame->pc += 4;
            --state.depth;
            return answer == PLX_EXCEPTION_RESUME_MARKED || answer == PLX_EXCEPTION_SKIP_MARKED;
        }
    }
    // A bus error let in here arrives with depth 2, so it is logged without coming back to this
    // line.
    if (state.depth == 1)
        plx_arch_unmask_serror();
    _plx_arch_unhandled_exception(frame, kind);
    plx_platform_halt(PLX_HALT_EXCEPTION);
}

// Writes the newest address first. At the top of the loop at least one slot is free, which
// `finish` needs for its marker. Each pass fills a slot, so a chain that loops back on itself ends
// when the space runs out.
PLX_status plx_arch_walk_frames(const PLX_register_frame* frame, uint64_t* out, size_t capacity,
                                size_t* count) {
    size_t n = 0;
    // Code 0 adds no marker; codes 1 to 4 become PLX_BACKTRACE_TRUNCATED up to
    // PLX_BACKTRACE_TRUNCATED + 3.
    auto finish = [&](uint64_t code, PLX_status status) {
        if (code)
            out[n++] = PLX_BACKTRACE_TRUNCATED - 1 + code;
        *count = n;
        return status;
    };
    if (capacity == 0)
        return finish(0, PLX_OK);
    if (capacity == 1)
        return finish(1, PLX_TOO_SMALL);
    uint64_t frame_pointer;
    if (frame) {
        out[n++] = frame->pc;
        frame_pointer = frame->x[PLX_FRAME_POINTER_REGISTER];
    } else {
        // Without a register frame the walk begins at this function's own record, so the first
        // entry lies in its caller.
        frame_pointer = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    }
    for (;;) {
        if (frame_pointer == 0)
            return finish(2, PLX_OK);
        if ((frame_pointer & ~uint64_t{0xFF}) == PLX_FRAME_CHAIN_END)
            return finish(0, PLX_OK);
        // A record is two 8-byte words, the caller's frame pointer and the return address, and
        // both must be readable.
        if (frame_pointer < 4 || !plx_vm_is_readable(frame_pointer) ||
            !plx_vm_is_readable(frame_pointer + 8))
            return finish(3, PLX_OK);
        const auto* record = PLX_vm_pointer<const uint64_t>(frame_pointer);
        const uint64_t next = record[0];
        const uint64_t return_address = record[1];
        if (capacity - n == 1)
            return finish(1, PLX_TOO_SMALL);
        if (!plx_vm_is_executable(return_address))
            return finish(4, PLX_OK);
        // The return address follows the call, so 4 less names the call itself: 0x1008 is listed
        // as 0x1004.
        out[n++] = return_address - 4;
        if ((next & ~uint64_t{0xFF}) == PLX_FRAME_CHAIN_END)
            return finish(0, PLX_OK);
        frame_pointer = next;
    }
}

// The status is dropped, so a trace that was cut short shows only by the marker in its last entry.
size_t _plx_arch_backtrace(const PLX_register_frame* frame, uint64_t* out, size_t capacity) {
    size_t count = 0;
    plx_arch_walk_frames(frame, out, capacity, &count);
    return count;
}
