/*
 * Creates threads, changes their run states, blocks and wakes them on words, and disposes of them
 * once they end. A new thread first gets its list slot under the thread-list lock, then joins the
 * ready lists under the scheduler guard, and a reschedule may follow once the guard is released.
 * An ended thread cannot free the stack it is running on, so it posts its own pointer to a request
 * queue and stops; a work-queue handler frees it and wakes its joiner. That queue has to be
 * enabled before a thread ends, or the record stays allocated.
 */
#include <bit>
#include <cstring>

#include "kit/boot/arch.h"
#include "kit/devices/platform.h"
#include "kit/endpoints/crashlog.h"
#include "kit/kernel/exception.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/scheduler.h"
#include "kit/kernel/tracekit.h"
#include "kit/kernel/workqueue.h"

// Thread records, the thread list, run states, waiting on words, and the terminator that frees
// ended threads outside themselves.

namespace {

// Eight bytes long to match stack_used, which compares whole words at offsets that are multiples
// of 8.
constexpr char kWatermark[8] = {'P', 'L', 'X', 'S', 'T', 'A', 'C', 'K'};
constexpr uint32_t kListGrowth = 8;
constexpr uint32_t kDumpVersion = 0x300;

void fill_watermark(void* stack, size_t size) {
    plx_stack_fill_watermark(stack, size);
}

// The bytes at the bottom of the boot stack that the boot code has not reached: those below the
// caller's frame, less room for the calls that paint them. Where the code runs on another stack
// (the build machine's), only the lowest 16 bytes, which nothing should reach.
size_t boot_stack_unused(const plx_address_range& stack) {
    constexpr uint64_t kPaintingCalls = 512;
    const auto frame = reinterpret_cast<uint64_t>(__builtin_frame_address(0));
    // A frame 4096 bytes above the start gives 4096 - 512 = 3584 bytes. The smallest distance let
    // through, 529, gives 17, rounded down to 16, so this branch returns no less than the
    // fallback.
    if (stack.contains(frame) && frame - stack.start > kPaintingCalls + 16)
        return static_cast<size_t>(frame - stack.start - kPaintingCalls) & ~size_t{7};
    return stack.size() < 16 ? stack.size() : 16;
}

// First code to run in a created thread. It lets an entry function end its thread by returning;
// the abort is reached if the thread runs on after it was stopped.
[[noreturn]] void thread_trampoline(void* argument, void (*entry)(void*)) {
    entry(argument);
    _plx_thread_terminate_self();
    PLX_abort("ThEx:%u", PLX_thread_get_current_id());
}

PLX_thread* resolve(PLX_thread* thread) {
    return thread ? thread : plx_current_thread();
}

// Also serves creation that failed halfway. The record goes last because the other pointers are
// read from it. A stack supplied by the caller, and the boot stack, have owns_stack false and are
// left alone. Must not run on the stack it frees.
void free_thread(PLX_thread* thread) {
    if (thread->owns_stack)
        PLX_free(thread->stack_base);
    if (thread->context) {
        plx_arch_release_context(thread->context);
        PLX_free(thread->context);
    }
    for (uint64_t* block : thread->local_blocks)
        PLX_free(block);
    PLX_free(thread->trace);
    PLX_free(thread);
}

// Grows the thread list to at least `slots` entries. Under the thread-list lock.
bool grow_thread_list(uint32_t slots) {
    plx_scheduler_state& s = plx_scheduler;
    if (slots <= s.thread_slots)
        return true;
    // The slot search takes null for a free slot, so the entries beyond the copied ones must start
    // out null; the code counts on PLX_new_array for that.
    auto* grown = PLX_new_array<PLX_thread*>(slots);
    if (!grown)
        return false;
    if (s.threads)
        std::memcpy(grown, s.threads, s.thread_slots * sizeof(PLX_thread*));
    PLX_free(s.threads);
    s.threads = grown;
    s.thread_slots = slots;
    return true;
}

// Gives the thread a slot in the thread list, which is its id.
bool enter_thread_list(PLX_thread* thread) {
    plx_scheduler_state& s = plx_scheduler;
    const PLX_status locked = PLX_lock_lock(&s.thread_list_lock);
    uint32_t slot = 0;
    // The lowest free slot wins, so the id of a freed thread is used again. With 8 slots all taken
    // the search stops at 8, the list grows to 16 and the new thread gets id 8.
    while (slot < s.thread_slots && s.threads[slot])
        ++slot;
    const bool entered = slot < s.thread_slots || grow_thread_list(s.thread_slots + kListGrowth);
    if (entered) {
        thread->id = slot;
        s.threads[slot] = thread;
    }
    // The work goes on even if the lock was not obtained, so only a lock that was really taken is
    // given back. The other users of this lock follow the same pattern.
    if (locked == PLX_OK)
        PLX_lock_unlock(&s.thread_list_lock);
    return entered;
}

// Compares addresses without following them, so it can be asked about a thread that has been
// freed. The caller holds the thread-list lock.
bool is_listed(const PLX_thread* thread) {
    const plx_scheduler_state& s = plx_scheduler;
    for (uint32_t i = 0; i < s.thread_slots; ++i)
        if (s.threads[i] == thread)
            return true;
    return false;
}

// Attributes that creation accepts; others are ignored.
void apply_creation_attribute(PLX_thread* thread, uint32_t attribute, uint64_t value) {
    switch (attribute) {
    case PLX_THREAD_TIME_SLICING:
        // A bad value leaves the default in place and the creator is not told, whereas
        // PLX_thread_set_attribute answers PLX_BAD_ARGUMENT.
        if (value == PLX_TIME_SLICED || value == PLX_NOT_TIME_SLICED)
            thread->time_slicing = static_cast<PLX_time_slicing>(value);
        break;
    case PLX_THREAD_EXIT_CALLBACK:
        // The value is an address; the structure behind it is copied here and need not outlive the
        // call.
        if (value)
            thread->exit_callback = *reinterpret_cast<const PLX_thread_exit_callback*>(value);
        break;
    case PLX_THREAD_FLOATING_POINT:
        if (value <= 1)
            thread->uses_floating_point = value;
        break;
    default:
        break;
    }
}

// Measures the deepest use so far, not the present depth. With a 4096-byte stack whose first
// changed word is at offset 1024, the result is 3072. Space that a call reserved but did not write
// goes unnoticed.
uint64_t stack_used(const PLX_thread* thread) {
    if (!thread->stack_size)
        return 0;
    const auto* bytes = static_cast<const std::byte*>(thread->stack_base);
    for (size_t offset = 0; offset + 8 <= thread->stack_size; offset += 8)
        if (std::memcmp(bytes + offset, kWatermark, 8) != 0)
            return thread->stack_size - offset;
    return 0;
}

// The run-state changes of attribute 6, in the guard. Returns whether to reschedule.
bool change_run_state(PLX_thread* thread, uint32_t state, PLX_status* result) {
    plx_scheduler_state& s = plx_scheduler;
    *result = PLX_OK;
    if (thread->state == state)
        return false;
    switch (state) {
    case PLX_THREAD_READY:
        // A thread has a single pair of list links, so it must leave the word waiters before the
        // scheduler puts it on a ready list.
        if (thread->state == PLX_THREAD_WAITING_WORD)
            s.word_waiters.remove(thread);
        if (thread->state == PLX_THREAD_STOPPED || thread->state == PLX_THREAD_WAITING_WORD)
            return plx_scheduler_make_ready(thread);
        thread->state = PLX_THREAD_READY;
        thread->wait_object = nullptr;
        return false;
    case PLX_THREAD_STOPPED:
        if (thread->state == PLX_THREAD_READY)
            plx_scheduler_remove_ready(thread, thread->effective_priority);
        else if (thread->state == PLX_THREAD_WAITING_WORD)
            s.word_waiters.remove(thread);
        thread->state = PLX_THREAD_STOPPED;
        thread->wait_object = nullptr;
        // Stopping another thread needs no switch, but the caller must give up the processor when
        // it stops itself.
        return thread == s.current;
    case PLX_THREAD_WAITING_WORD:
        // Closes the gap between naming a word and blocking on it. If a thread names word W and
        // PLX_thread_wakeup(W) runs before it blocks, the wake-up sets wait_object to null, and
        // the thread returns from here still ready instead of sleeping on.
        if (!thread->wait_object || thread->state != PLX_THREAD_READY)
            return false;  // Woken already.
        plx_scheduler_block(thread, PLX_THREAD_WAITING_WORD, thread->wait_object);
        s.word_waiters.append(thread);
        return thread == s.current;
    case PLX_THREAD_MARKED:
        thread->state = PLX_THREAD_MARKED;
        return false;
    default:
        *result = PLX_BAD_ARGUMENT;
        return false;
    }
}

// The terminator: a work queue that frees ended threads once they have stopped.
PLX_workqueue terminator;
plx_queue_work terminator_requests;
PLX_thread* terminator_buffer;
// Lets both set-up functions and every ending thread ask for the request queue while it is
// initialized once.
bool terminator_requests_ready;

void free_ended_thread(void* buffer, void*) {
    PLX_thread* thread = *static_cast<PLX_thread**>(buffer);
    // The request is posted before the thread stops itself, so the thread may still have code to
    // run when the handler gets here.
    while (thread->state != PLX_THREAD_STOPPED)
        PLX_scheduler_pause(1000);
    // The hook runs while the record and the stack still exist.
    if (plx_scheduler.thread_exit_hook)
        plx_scheduler.thread_exit_hook(thread);
    // The state becomes STOPPED before the processor has left the thread, so its stack may still
    // be in use. Freeing waits until another thread is current, and the guard is released on each
    // pass so that the switch can happen.
    for (;;) {
        plx_interrupt_guard guard(plx_scheduler.guard);
        if (plx_scheduler.current != thread)
            break;
    }
    PLX_thread* joiner = thread->joiner;
    const PLX_status locked = PLX_lock_lock(&plx_scheduler.thread_list_lock);
    // The slot is emptied before the record is freed, so whoever takes the list lock next finds no
    // dangling pointer. The id and the callback are copied out because the callback runs after the
    // record is gone. It runs with the list lock still held.
    plx_scheduler.threads[thread->id] = nullptr;
    const uint32_t id = thread->id;
    const PLX_thread_exit_callback callback = thread->exit_callback;
    free_thread(thread);
    if (callback.function)
        callback.function(id, callback.argument);
    if (locked == PLX_OK)
        PLX_lock_unlock(&plx_scheduler.thread_list_lock);
    // PLX_thread_join sleeps on the address of the joiner's own exit_callback field. The address
    // merely serves as a word that differs for each joiner; the field's content plays no part.
    if (joiner)
        PLX_thread_wakeup(&joiner->exit_callback);
}

bool prepare_terminator_requests() {
    if (terminator_requests_ready)
        return true;
    constexpr uint32_t kPending = 16;
    if (plx_queue_work_init(&terminator_requests, kPending, sizeof(PLX_thread*), &terminator_buffer,
                            free_ended_thread, nullptr) != PLX_OK)
        return false;
    // Stays off until some work queue serves the event. _plx_thread_terminate_self tests this flag
    // and posts nothing while it is false.
    terminator_requests.work.enabled = false;
    terminator_requests_ready = true;
    return true;
}

}  // namespace

void plx_stack_fill_watermark(void* stack, size_t size) {
    auto* bytes = static_cast<std::byte*>(stack);
    // A tail shorter than 8 bytes is left untouched, and stack_used does not look at it either.
    for (size_t offset = 0; offset + sizeof(kWatermark) <= size; offset += sizeof(kWatermark))
        std::memcpy(bytes + offset, kWatermark, sizeof(kWatermark));
}

PLX_thread* PLX_thread_create_with_attributes(const char* name, PLX_thread_entry entry,
                                              void* argument, void* stack, size_t stack_size,
                                              uint32_t priority, size_t count,
                                              const uint32_t* attributes, const uint64_t* values) {
    if (priority < PLX_PRIORITY_MIN || priority > PLX_PRIORITY_MAX)
        return nullptr;
    const bool adopt = stack_size == 0;
    // The boot context can become a thread only while there is none yet.
    if (adopt && plx_threads_exist())
        return nullptr;
    // A null stack passes this test and is allocated below. A size of 1000 is refused because it
    // leaves 8 over; 1008 is 63 * 16 and is accepted.
    if (!adopt && (reinterpret_cast<uintptr_t>(stack) % 16 || stack_size % 16))
        return nullptr;

    auto* thread = PLX_new_array<PLX_thread>(1);
    auto* context =
        static_cast<plx_thread_context*>(PLX_aligned_alloc(16, sizeof(plx_thread_context)));
    if (!thread || !context) {
        PLX_free(thread);
        PLX_free(context);
        return nullptr;
    }
    std::memset(context, 0, sizeof(*context));
    thread->context = context;

    if (adopt) {
        const plx_address_range boot_stack = plx_arch_image_layout().init_stack;
        stack = boot_stack.pointer();
        stack_size = boot_stack.size();
        // This code is running on the boot stack, so only the part below the live frames may be
        // painted. The rest counts as used from the start.
        fill_watermark(stack, boot_stack_unused(boot_stack));
    } else {
        if (!stack) {
            stack = PLX_aligned_alloc(16, stack_size);
            if (!stack) {
                // The context is already attached to the record, so free_thread releases both.
                free_thread(thread);
                return nullptr;
            }
            // Marks the stack for release in free_thread; a stack passed in by the caller remains
            // the caller's.
            thread->owns_stack = true;
        }
        fill_watermark(stack, stack_size);
    }
    thread->name = name;
    thread->base_priority = thread->effective_priority = static_cast<uint8_t>(priority);
    thread->state = PLX_THREAD_READY;
    thread->time_slicing = PLX_TIME_SLICED;
    thread->stack_base = stack;
    thread->stack_size = stack_size;
    if (plx_tracekit_present())
        thread->trace = _plx_tracekit_thread_init();

    if (adopt) {
        plx_arch_adopt_context(context);
        plx_arch_set_running_context(context);
    } else {
        // Stacks grow downwards, so the thread starts at the end of its memory, and the watermark
        // survives longest at the base.
        plx_arch_init_context(context, static_cast<std::byte*>(stack) + stack_size,
                              thread_trampoline, argument, entry);
    }
    if (!enter_thread_list(thread)) {
        free_thread(thread);
        return nullptr;
    }

    bool reschedule = false;
    bool first = false;
    {
        plx_interrupt_guard guard(plx_scheduler.guard);
        // Attributes are applied before the thread becomes ready, so they hold from its first
        // instruction. They overwrite the defaults set above.
        for (size_t i = 0; i < count; ++i)
            apply_creation_attribute(thread, attributes[i], values[i]);
        plx_scheduler_add_ready(thread, priority);
        // Tested and set inside the guard, so that one creation alone registers the dump; the
        // registration itself waits until the guard is released.
        first = !plx_scheduler.section_registered;
        plx_scheduler.section_registered = true;
        if (adopt) {
            plx_scheduler.current = thread;
            plx_scheduler.reschedule_pending = true;
            reschedule = true;
        } else if (plx_threads_exist()) {
            // Threads created before the boot context is adopted just queue up here. Later ones
            // cause a switch if they should preempt the running thread.
            reschedule = plx_thread_needs_preempt(thread);
        }
    }
    if (first)
        PLX_crashlog_register_section(PLX_SECTION_THREADS, kDumpVersion, plx_thread_dump, nullptr);
    if (adopt)
        plx_trace_enter(PLX_CONTEXT_THREAD, true, false);
    // A boot context that adopts itself with interrupts masked switches at the next scheduling
    // point instead.
    if (reschedule && plx_arch_interrupts_enabled())
        plx_scheduler_reschedule();
    return thread;
}

PLX_thread* PLX_thread_create(const char* name, PLX_thread_entry entry, void* argument, void* stack,
                              size_t stack_size, uint32_t priority) {
    return PLX_thread_create_with_attributes(name, entry, argument, stack, stack_size, priority, 0,
                                             nullptr, nullptr);
}

PLX_status PLX_thread_preallocate_thread_lists(uint32_t count) {
    const PLX_status locked = PLX_lock_lock(&plx_scheduler.thread_list_lock);
    // A count at or below the present size succeeds and changes nothing, since the list does not
    // shrink.
    const bool grown = grow_thread_list(count);
    if (locked == PLX_OK)
        PLX_lock_unlock(&plx_scheduler.thread_list_lock);
    return grown ? PLX_OK : PLX_NO_MEMORY;
}

PLX_status PLX_thread_get_attribute(PLX_thread* thread, uint32_t attribute, void* out) {
    thread = resolve(thread);
    if (!thread || !out)
        return PLX_BAD_ARGUMENT;
    auto* value = static_cast<uint64_t*>(out);
    switch (attribute) {
    case PLX_THREAD_HANDLE:
        *value = reinterpret_cast<uintptr_t>(thread);
        break;
    case PLX_THREAD_STACK_SIZE:
        *value = thread->stack_size;
        break;
    case PLX_THREAD_STACK_USED:
        *value = stack_used(thread);
        break;
    case PLX_THREAD_BASE_PRIORITY:
        *value = thread->base_priority;
        break;
    case PLX_THREAD_EFFECTIVE_PRIORITY:
        *value = thread->effective_priority;
        break;
    case PLX_THREAD_RUN_STATE:
        *value = thread->state;
        break;
    case PLX_THREAD_WAIT_OBJECT:
        *value = reinterpret_cast<uintptr_t>(thread->wait_object);
        break;
    case PLX_THREAD_NAME:
        *value = reinterpret_cast<uintptr_t>(thread->name);
        break;
    case PLX_THREAD_TIME_SLICING:
        *value = thread->time_slicing;
        break;
    case PLX_THREAD_EXIT_CALLBACK:
        *static_cast<PLX_thread_exit_callback*>(out) = thread->exit_callback;
        break;
    case PLX_THREAD_FLOATING_POINT:
        *value = thread->uses_floating_point;
        break;
    case PLX_THREAD_IS_WAITING_SEMAPHORE:
        *value = thread->state == PLX_THREAD_WAITING_SEMAPHORE;
        break;
    default:
        return PLX_BAD_ARGUMENT;
    }
    return PLX_OK;
}

PLX_status PLX_thread_set_attribute(PLX_thread* thread, uint32_t attribute, uint64_t value) {
    thread = resolve(thread);
    if (!thread)
        return PLX_BAD_ARGUMENT;
    switch (attribute) {
    case PLX_THREAD_BASE_PRIORITY:
        if (value < PLX_PRIORITY_MIN || value > PLX_PRIORITY_MAX)
            return PLX_BAD_ARGUMENT;
        plx_thread_set_base_priority(thread, static_cast<uint32_t>(value));
        return PLX_OK;
    case PLX_THREAD_RUN_STATE: {
        // Waits on semaphores and locks cannot be entered through this attribute; what remains is
        // 0, 1, 2 and 5.
        if (value == PLX_THREAD_WAITING_SEMAPHORE || value == PLX_THREAD_WAITING_LOCK || value > 5)
            return PLX_BAD_ARGUMENT;
        PLX_status result;
        bool reschedule;
        {
            plx_interrupt_guard guard(plx_scheduler.guard);
            reschedule = change_run_state(thread, static_cast<uint32_t>(value), &result);
        }
        // Done after the guard's scope has closed, because a thread must not reach the scheduling
        // point with interrupts masked.
        if (reschedule)
            plx_scheduler_reschedule();
        return result;
    }
    case PLX_THREAD_WAIT_OBJECT:
        thread->wait_object = reinterpret_cast<const void*>(value);
        return PLX_OK;
    case PLX_THREAD_TIME_SLICING: {
        if (value != PLX_TIME_SLICED && value != PLX_NOT_TIME_SLICED)
            return PLX_BAD_ARGUMENT;
        thread->time_slicing = static_cast<PLX_time_slicing>(value);
        // The quantum belongs to the running thread, so a change to another thread touches only
        // its record. A hook that is not installed is skipped.
        if (thread == plx_current_thread()) {
            void (*hook)() =
                value == PLX_TIME_SLICED ? plx_scheduler.arm_quantum : plx_scheduler.cancel_quantum;
            if (hook)
                hook();
        }
        return PLX_OK;
    }
    case PLX_THREAD_EXIT_CALLBACK:
        if (!value)
            return PLX_BAD_ARGUMENT;
        thread->exit_callback = *reinterpret_cast<const PLX_thread_exit_callback*>(value);
        return PLX_OK;
    case PLX_THREAD_FLOATING_POINT:
        if (value > 1)
            return PLX_BAD_ARGUMENT;
        // A thread can change this for itself only; for another thread it has to be set at
        // creation.
        if (thread != plx_current_thread())
            return PLX_NOT_APPLICABLE;
        thread->uses_floating_point = value;
        return PLX_OK;
    default:
        return PLX_BAD_ARGUMENT;
    }
}

bool plx_thread_set_base_priority(PLX_thread* thread, uint32_t priority) {
    thread = resolve(thread);
    if (!thread)
        return false;
    bool changed;
    bool reschedule = false;
    {
        plx_interrupt_guard guard(plx_scheduler.guard);
        changed = thread->base_priority != priority;
        if (changed) {
            thread->base_priority = static_cast<uint8_t>(priority);
            plx_thread_update_priority(thread);
            reschedule = true;
        }
    }
    // Lowering a priority can call for a switch as much as raising one, so any change leads here.
    // With interrupts masked the switch is left to a later scheduling point.
    if (reschedule && plx_arch_interrupts_enabled())
        plx_scheduler_reschedule();
    return changed;
}

PLX_thread* _plx_thread_get_current_thread_pointer() {
    return plx_scheduler.current;
}

// The current pointer is a placeholder rather than null before the first thread, so it must not be
// followed until plx_threads_exist() says so.
uint32_t PLX_thread_get_current_id() {
    return plx_threads_exist() ? plx_scheduler.current->id : PLX_NO_THREAD_ID;
}

uint32_t PLX_thread_get_id_from_thread_pointer(PLX_thread* thread) {
    thread = resolve(thread);
    return thread ? thread->id : PLX_NO_THREAD_ID;
}

PLX_status PLX_thread_wakeup(const void* word) {
    bool found = false;
    bool reschedule = false;
    {
        plx_interrupt_guard guard(plx_scheduler.guard);
        plx_scheduler_state& s = plx_scheduler;
        for (PLX_thread* thread = s.word_waiters.head; thread;) {
            // Saved first because removal and readying rewrite the thread's links.
            PLX_thread* next = thread->next;
            if (thread->wait_object == word) {
                s.word_waiters.remove(thread);
                reschedule |= plx_scheduler_make_ready(thread);
                found = true;
            }
            thread = next;
        }
        // A thread that has named the word but not blocked yet will not block.
        for (uint64_t lists = s.ready_bitmap; lists; lists &= lists - 1) {
            // Each pass takes the lowest set bit and the loop step clears it: a bitmap of 40, bits
            // 3 and 5, visits list 3, then list 5, and ends. The running thread is on a ready list
            // too, which is how one that is about to block gets found.
            for (PLX_thread* thread = s.ready[std::countr_zero(lists)].head; thread;
                 thread = thread->next) {
                if (thread->wait_object == word) {
                    thread->wait_object = nullptr;
                    found = true;
                }
            }
        }
    }
    if (reschedule)
        plx_scheduler_reschedule();
    return found ? PLX_OK : PLX_NOTHING_TO_DO;
}

void plx_thread_wakeup_callback(void* word) {
    PLX_thread_wakeup(word);
}

void plx_thread_set_wait_word(const void* word) {
    if (PLX_thread* thread = plx_current_thread())
        thread->wait_object = word;
}

void plx_thread_wait_on_word() {
    // Returns at once if a wake-up has cleared the word since it was named. The condition waited
    // for should be tested again afterwards, as plx_thread_wait_until does.
    PLX_thread_set_attribute(nullptr, PLX_THREAD_RUN_STATE, PLX_THREAD_WAITING_WORD);
}

PLX_status PLX_thread_join(PLX_thread* thread) {
    PLX_thread* self = plx_current_thread();
    if (!thread || thread == self || !self)
        return PLX_BAD_ARGUMENT;
    const PLX_status locked = PLX_lock_lock(&plx_scheduler.thread_list_lock);
    PLX_status result = PLX_OK;
    bool wait = false;
    // A thread that is no longer listed has been freed already, so joining it succeeds without a
    // wait. A thread takes one joiner; a second gets PLX_IN_USE.
    if (is_listed(thread)) {
        if (thread->joiner) {
            result = PLX_IN_USE;
        } else {
            thread->joiner = self;
            // Named before the list lock is released, so that a wake-up arriving between the
            // unlock and the block below is not lost.
            plx_thread_set_wait_word(&self->exit_callback);
            wait = true;
        }
    }
    if (locked == PLX_OK)
        PLX_lock_unlock(&plx_scheduler.thread_list_lock);
    if (wait)
        plx_thread_wait_on_word();
    return result;
}

PLX_status PLX_terminator_thread_init(void* stack, size_t stack_size, uint32_t priority) {
    if (!prepare_terminator_requests())
        return PLX_NO_MEMORY;
    // If this fails, the request queue stays prepared and a later call uses it again.
    const PLX_status status =
        PLX_workqueue_init(&terminator, "Terminator", stack, stack_size, priority);
    if (status != PLX_OK)
        return status;
    // The event is enabled last, once a queue with a thread is there to serve it, because from
    // then on ending threads post requests.
    PLX_workqueue_add(&terminator, &terminator_requests.work);
    PLX_work_enable(&terminator_requests.work, true);
    return PLX_OK;
}

uint32_t plx_terminator_thread_id() {
    return terminator.thread ? terminator.thread->id : PLX_NO_THREAD_ID;
}

PLX_work* plx_terminator_prepare() {
    return prepare_terminator_requests() ? &terminator_requests.work : nullptr;
}

PLX_status _plx_thread_terminate_self() {
    PLX_thread* self = plx_current_thread();
    if (!self)
        return PLX_NO_OBJECT;
    if (prepare_terminator_requests() && terminator_requests.work.enabled) {
        // Posting has to come before stopping, since nothing after the stop is meant to run. The
        // handler makes up for the early request by waiting for the STOPPED state.
        PLX_queue_add(&terminator_requests.queue, &self);
        PLX_workqueue_signal(&terminator_requests.work);
    }
    PLX_thread_set_attribute(self, PLX_THREAD_RUN_STATE, PLX_THREAD_STOPPED);
    return PLX_OK;
}

size_t plx_thread_dump(void*, std::span<std::byte> body) {
    const plx_scheduler_state& s = plx_scheduler;
    size_t written = 0;
    for (uint32_t i = 0; i < s.thread_slots; ++i) {
        const PLX_thread* thread = s.threads[i];
        if (!thread)
            continue;
        // Records vary in length, so the space is checked anew for each thread. The dump ends at
        // the first that does not fit, and is marked truncated only during a crash.
        if (body.size() - written < sizeof(PLX_crashlog_thread)) {
            if (plx_crashlog_in_progress())
                plx_crashlog_mark_truncated();
            break;
        }
        const bool running = thread == s.current;
        PLX_crashlog_thread record{};
        record.id = thread->id | (running ? PLX_crashlog_thread::kRunning : 0);
        record.base_priority = thread->base_priority;
        record.effective_priority = thread->effective_priority;
        record.state = thread->state;
        record.wait_object = reinterpret_cast<uintptr_t>(thread->wait_object);
        record.stack_size = thread->stack_size;
        record.stack_used = stack_used(thread);
        if (thread->name)
            std::strncpy(record.name, thread->name, sizeof(record.name) - 1);
        std::byte* at = body.data() + written;
        written += sizeof(record);
        // The running thread's saved context does not describe where it is now, so it gets no
        // backtrace. For the others the trace follows the record, cut to the room left: 100 spare
        // bytes hold 12 addresses.
        if (!running) {
            const size_t room = (body.size() - written) / sizeof(uint64_t);
            uint64_t trace[32];
            const size_t count = _plx_arch_backtrace(
                _plx_arch_get_register_frame_from_thread_context(thread->context), trace,
                room < 32 ? room : 32);
            std::memcpy(body.data() + written, trace, count * sizeof(uint64_t));
            written += count * sizeof(uint64_t);
            record.backtrace_count = static_cast<uint32_t>(count);
        }
        // Written last, into the place kept for it, because the backtrace count is known only now.
        std::memcpy(at, &record, sizeof(record));
    }
    return written;
}

namespace {
PLX_lock key_lock;
uint32_t keys_in_use;
}  // namespace

PLX_status PLX_thread_key_create(uint32_t* key) {
    if (!key)
        return PLX_BAD_ARGUMENT;
    const PLX_status locked = PLX_lock_lock(&key_lock);
    PLX_status result = PLX_NO_MEMORY;
    // Bit k stands for key k. With keys 0 to 2 taken the mask is 7, so key 3 is handed out and the
    // mask becomes 15. Once all 16 are gone the result is PLX_NO_MEMORY.
    for (uint32_t k = 0; k < PLX_THREAD_KEYS; ++k) {
        if (!(keys_in_use & (1u << k))) {
            keys_in_use |= 1u << k;
            *key = k;
            result = PLX_OK;
            break;
        }
    }
    if (locked == PLX_OK)
        PLX_lock_unlock(&key_lock);
    return result;
}

PLX_status PLX_thread_set_local(uint32_t key, uint64_t value) {
    PLX_thread* thread = plx_current_thread();
    if (!thread || key >= PLX_THREAD_KEYS)
        return PLX_BAD_ARGUMENT;
    // Keys 0 to 3 live in the record itself and need no allocation.
    if (key < PLX_thread::kSlotsPerBlock) {
        thread->local_slots[key] = value;
        return PLX_OK;
    }
    // Higher keys use blocks of four, allocated at the first store and released by free_thread.
    // Key 13 falls in block 13 / 4 - 1 = 2, at index 13 % 4 = 1.
    uint64_t*& block = thread->local_blocks[key / PLX_thread::kSlotsPerBlock - 1];
    if (!block && !(block = PLX_new_array<uint64_t>(PLX_thread::kSlotsPerBlock)))
        return PLX_NO_MEMORY;
    block[key % PLX_thread::kSlotsPerBlock] = value;
    return PLX_OK;
}

// A key whose block was never allocated reads as 0, the same answer as for a bad key or no current
// thread.
uint64_t PLX_thread_get_local(uint32_t key) {
    const PLX_thread* thread = plx_current_thread();
    if (!thread || key >= PLX_THREAD_KEYS)
        return 0;
    if (key < PLX_thread::kSlotsPerBlock)
        return thread->local_slots[key];
    const uint64_t* block = thread->local_blocks[key / PLX_thread::kSlotsPerBlock - 1];
    return block ? block[key % PLX_thread::kSlotsPerBlock] : 0;
}
