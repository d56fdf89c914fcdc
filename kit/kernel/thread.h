#pragma once

// Threads. Priorities run from 1 to 62, larger is more urgent. A null thread means the caller.

#include <cstddef>
#include <cstdint>

#include "kit/abi/register_frame.h"
#include "kit/status.h"

enum PLX_thread_state : uint8_t {
    PLX_THREAD_READY = 0,
    PLX_THREAD_STOPPED = 1,
    PLX_THREAD_WAITING_WORD = 2,
    PLX_THREAD_WAITING_SEMAPHORE = 3,
    PLX_THREAD_WAITING_LOCK = 4,
    PLX_THREAD_MARKED = 5,
};

enum PLX_thread_attribute : uint32_t {
    PLX_THREAD_HANDLE = 0,
    PLX_THREAD_STACK_SIZE = 2,
    PLX_THREAD_STACK_USED = 3,
    PLX_THREAD_BASE_PRIORITY = 4,
    PLX_THREAD_EFFECTIVE_PRIORITY = 5,
    PLX_THREAD_RUN_STATE = 6,
    PLX_THREAD_WAIT_OBJECT = 7,
    PLX_THREAD_NAME = 8,
    PLX_THREAD_TIME_SLICING = 9,
    PLX_THREAD_EXIT_CALLBACK = 10,  // The value is the address of a PLX_thread_exit_callback.
    PLX_THREAD_FLOATING_POINT = 11,
    PLX_THREAD_IS_WAITING_SEMAPHORE = 12,
};

enum PLX_time_slicing : uint8_t { PLX_TIME_SLICED = 1, PLX_NOT_TIME_SLICED = 2 };

constexpr uint32_t PLX_PRIORITY_MIN = 1;
constexpr uint32_t PLX_PRIORITY_MAX = 62;
constexpr uint32_t PLX_NO_THREAD_ID = 0xFFFFFFFF;
constexpr uint32_t PLX_THREAD_KEYS = 16;

using PLX_thread_entry = void (*)(void* argument);

struct PLX_thread_exit_callback {
    void (*function)(uint32_t thread_id, void* argument);
    void* argument;
};

struct plx_thread_context;
struct plx_trace_record;
struct PLX_work;

struct PLX_thread {
    static constexpr uint32_t kSlotsPerBlock = 4;

    PLX_thread* next;
    PLX_thread** link;
    uint32_t id;
    const void* wait_object;
    const char* name;
    uint8_t effective_priority;
    uint8_t base_priority;
    PLX_thread_state state;
    PLX_time_slicing time_slicing;
    bool wait_aborted;
    bool uses_floating_point;
    bool owns_stack;
    void* stack_base;
    size_t stack_size;
    plx_thread_context* context;
    uint64_t local_slots[kSlotsPerBlock];
    uint64_t* local_blocks[PLX_THREAD_KEYS / kSlotsPerBlock - 1];
    PLX_thread_exit_callback exit_callback;
    PLX_thread* joiner;
    plx_trace_record* trace;
};

// Null on failure. A null stack comes from the heap; address and size are multiples of 16. A size
// of 0 turns the boot context into the first thread, and starts the scheduler.
PLX_thread* PLX_thread_create(const char* name, PLX_thread_entry entry, void* argument, void* stack,
                              size_t stack_size, uint32_t priority);
inline PLX_thread* PLX_thread_create(const char* name, PLX_thread_entry entry, void* argument,
                                     size_t stack_size, uint32_t priority) {
    return PLX_thread_create(name, entry, argument, nullptr, stack_size, priority);
}
PLX_thread* PLX_thread_create_with_attributes(const char* name, PLX_thread_entry entry,
                                              void* argument, void* stack, size_t stack_size,
                                              uint32_t priority, size_t count,
                                              const uint32_t* attributes, const uint64_t* values);
PLX_status PLX_thread_preallocate_thread_lists(uint32_t count);
// Fills a stack with the watermark whose first overwritten word, scanning up from the base, marks
// how deep the stack has been used.
void plx_stack_fill_watermark(void* stack, size_t size);

// Ended threads are freed, and can be joined, only once the terminator exists.
PLX_status PLX_terminator_thread_init(void* stack, size_t stack_size, uint32_t priority);
// The terminator's thread id, or PLX_NO_THREAD_ID before it has a thread.
uint32_t plx_terminator_thread_id();
// The terminator's one-time set-up without a thread of its own, for a firmware that runs the
// terminator's queue event on one of its work queues: add the event there, then enable it. Null
// when the request queue cannot be made.
PLX_work* plx_terminator_prepare();
PLX_status _plx_thread_terminate_self();
PLX_status PLX_thread_join(PLX_thread* thread);

// For PLX_THREAD_EXIT_CALLBACK `out` is a PLX_thread_exit_callback, otherwise a uint64_t.
PLX_status PLX_thread_get_attribute(PLX_thread* thread, uint32_t attribute, void* out);
PLX_status PLX_thread_set_attribute(PLX_thread* thread, uint32_t attribute, uint64_t value);

// No range check: the power thread uses 0 and 63. Returns whether the priority changed.
bool plx_thread_set_base_priority(PLX_thread* thread, uint32_t priority);

// Before the first thread this is the placeholder address 4.
PLX_thread* _plx_thread_get_current_thread_pointer();
uint32_t PLX_thread_get_current_id();
uint32_t PLX_thread_get_id_from_thread_pointer(PLX_thread* thread);

// Readies every thread that waits on `word`, or is about to. Any context.
PLX_status PLX_thread_wakeup(const void* word);
// PLX_thread_wakeup in the form of a timer callback.
void plx_thread_wakeup_callback(void* word);

// The two halves of a wait on a word: a wake-up between them is not lost.
void plx_thread_set_wait_word(const void* word);
void plx_thread_wait_on_word();

// Blocks until `done()`. Whoever makes it true calls PLX_thread_wakeup(word) afterwards.
template <typename Predicate>
void plx_thread_wait_until(const void* word, Predicate done) {
    for (plx_thread_set_wait_word(word); !done(); plx_thread_set_wait_word(word))
        plx_thread_wait_on_word();
    plx_thread_set_wait_word(nullptr);
}

PLX_status PLX_scheduler_pause(int64_t microseconds);

// The scheduling point. Fatal in a thread that has interrupts masked.
void plx_scheduler_reschedule();

constexpr uint32_t PLX_QUANTUM_NO_STATIC_THREADS = 1;
// Starts round robin among threads of equal priority.
void _plx_scheduler_init_quantum(uint32_t flags, uint32_t quantum_us);

// Thread-local values of the calling thread. A key is allocated once and never returned.
PLX_status PLX_thread_key_create(uint32_t* key);
PLX_status PLX_thread_set_local(uint32_t key, uint64_t value);
uint64_t PLX_thread_get_local(uint32_t key);
