#include "kit/kernel/queue.h"

#include <bit>

#include "kit/devices/timebase.h"
#include "kit/kernel/heap.h"

// A ring of last_index + 1 slots; each slot is a full flag and then the element. Producers and
// consumers each advance their position with a compare-and-swap, and the full flag hands a slot
// over between a writer that claimed it and the reader behind it.
//
// A position is a slot index under index_mask and a lap count above it. Stepping past the last
// index carries into the laps, so a position never repeats within 2^31 steps (no compare-and-swap
// mistakes an old position for a new one), one lap on is the same index with the laps one higher,
// and no step divides.

namespace {

// The queue's shape, which no call changes after PLX_queue_init: loaded once per call, it stays in
// registers across the atomic steps.
struct ring {
    uint32_t index_mask;
    uint32_t last_index;
    size_t stride;
    uint8_t* slots;

    explicit ring(const PLX_queue* queue)
        : index_mask(queue->index_mask),
          last_index(queue->last_index),
          stride(queue->stride),
          slots(queue->slots) {}

    uint32_t index_of(uint32_t position) const { return position & index_mask; }
    uint32_t next(uint32_t position) const {
        return index_of(position) == last_index ? (position | index_mask) + 1 : position + 1;
    }
    uint32_t one_lap_on(uint32_t position) const { return position + index_mask + 1; }
    uint8_t* slot(uint32_t position) const { return slots + size_t{index_of(position)} * stride; }
    size_t element_size() const { return stride - 1; }
};

std::atomic_ref<uint8_t> flag_of(uint8_t* slot) {
    return std::atomic_ref<uint8_t>(*slot);
}

// Both positions as of one moment.
void snapshot(const PLX_queue* queue, uint32_t* read, uint32_t* write) {
    uint32_t before = queue->read.load(std::memory_order_acquire);
    for (;;) {
        *write = queue->write.load(std::memory_order_acquire);
        const uint32_t after = queue->read.load(std::memory_order_acquire);
        if (after == before)
            break;
        before = after;
    }
    *read = before;
}

// Other sizes a word at a time, then the bytes that are left.
void copy_words(uint8_t* out, const uint8_t* in, size_t size) {
    for (; size >= sizeof(uint64_t); size -= sizeof(uint64_t)) {
        uint64_t word;
        __builtin_memcpy(&word, in, sizeof word);
        __builtin_memcpy(out, &word, sizeof word);
        in += sizeof word;
        out += sizeof word;
    }
    while (size--)
        *out++ = *in++;
}

// The common sizes, two words and one, are one load and one store per word; false for the others.
[[gnu::always_inline]] inline bool copy_common_element(void* to, const void* from, size_t size) {
    if (size == 2 * sizeof(uint64_t)) [[likely]] {
        uint64_t words[2];
        __builtin_memcpy_inline(words, from, sizeof words);
        __builtin_memcpy_inline(to, words, sizeof words);
        return true;
    }
    if (size == sizeof(uint64_t)) {
        uint64_t word;
        __builtin_memcpy_inline(&word, from, sizeof word);
        __builtin_memcpy_inline(to, &word, sizeof word);
        return true;
    }
    return false;
}

}  // namespace

PLX_status PLX_queue_init(PLX_queue* queue, uint32_t capacity, size_t element_size) {
    if (capacity == 0 || capacity == 0xFFFFFFFF)
        return PLX_BAD_ARGUMENT;
    queue->last_index = capacity;
    queue->index_mask = static_cast<uint32_t>((uint64_t{1} << std::bit_width(capacity)) - 1);
    queue->stride = 1 + element_size;
    queue->read.store(0, std::memory_order_relaxed);
    queue->write.store(0, std::memory_order_relaxed);
    queue->slots = static_cast<uint8_t*>(PLX_calloc(size_t{capacity} + 1, queue->stride));
    if (!queue->slots)
        return PLX_NO_MEMORY;
    if (PLX_semaphore_init(&queue->items) != PLX_OK) {
        PLX_free(queue->slots);
        return PLX_NO_MEMORY;
    }
    if (PLX_semaphore_init(&queue->space) != PLX_OK) {
        PLX_semaphore_destroy(&queue->items);
        PLX_free(queue->slots);
        return PLX_NO_MEMORY;
    }
    return PLX_OK;
}

void PLX_queue_destroy(PLX_queue* queue) {
    PLX_semaphore_destroy(&queue->items);
    PLX_semaphore_destroy(&queue->space);
    PLX_free(queue->slots);
    queue->slots = nullptr;
}

namespace {

// The element goes in after the slot is claimed, and the full flag tells the reader behind that
// it is there.
void publish(PLX_queue* queue, uint8_t* target) {
    flag_of(target).store(1, std::memory_order_release);
    if (!plx_semaphore_is_signalled(&queue->items))
        PLX_semaphore_signal(&queue->items);
}

void release(PLX_queue* queue, uint8_t* source) {
    flag_of(source).store(0, std::memory_order_release);
    if (!plx_semaphore_is_signalled(&queue->space))
        PLX_semaphore_signal(&queue->space);
}

// Elements of other sizes finish here, out of line, so that the common sizes keep no registers
// across a copy.
[[gnu::noinline]] PLX_status fill_and_publish(PLX_queue* queue, uint8_t* target,
                                              const void* element) {
    copy_words(target + 1, static_cast<const uint8_t*>(element), ring(queue).element_size());
    publish(queue, target);
    return PLX_OK;
}

[[gnu::noinline]] PLX_status take_and_release(PLX_queue* queue, uint8_t* source, void* element) {
    copy_words(static_cast<uint8_t*>(element), source + 1, ring(queue).element_size());
    release(queue, source);
    return PLX_OK;
}

// The non-blocking steps, inline in the blocking calls too.
[[gnu::always_inline]] inline PLX_status try_add(PLX_queue* queue, const void* element) {
    const ring shape(queue);
    for (;;) {
        // No consistent snapshot is needed: the read position, loaded after the write position,
        // is as new as it or newer, so the queue has at least the room it shows, and the write
        // position's compare-and-swap below fails if it moved.
        uint32_t write = queue->write.load(std::memory_order_acquire);
        const uint32_t read = queue->read.load(std::memory_order_acquire);
        // Full when the write position one step on is the read position one lap on: a whole lap
        // but the spare slot is taken.
        const uint32_t after = shape.next(write);
        if (after == shape.one_lap_on(read))
            return PLX_FULL;
        uint8_t* target = shape.slot(write);
        if (flag_of(target).load(std::memory_order_acquire) &&
            queue->write.load(std::memory_order_relaxed) == write)
            return PLX_FULL;  // A reader has not finished with the slot.
        if (!queue->write.compare_exchange_weak(write, after, std::memory_order_acq_rel))
            continue;
        if (!copy_common_element(target + 1, element, shape.element_size()))
            return fill_and_publish(queue, target, element);
        publish(queue, target);
        return PLX_OK;
    }
}

[[gnu::always_inline]] inline PLX_status try_remove(PLX_queue* queue, void* element) {
    const ring shape(queue);
    for (;;) {
        uint32_t read = queue->read.load(std::memory_order_acquire);
        if (read == queue->write.load(std::memory_order_acquire))
            return PLX_EMPTY;
        uint8_t* source = shape.slot(read);
        if (!flag_of(source).load(std::memory_order_acquire) &&
            queue->read.load(std::memory_order_relaxed) == read)
            return PLX_EMPTY;  // A writer has claimed the slot but not filled it.
        if (!queue->read.compare_exchange_weak(read, shape.next(read), std::memory_order_acq_rel))
            continue;
        if (element && !copy_common_element(element, source + 1, shape.element_size()))
            return take_and_release(queue, source, element);
        release(queue, source);
        return PLX_OK;
    }
}

}  // namespace

PLX_status PLX_queue_try_add(PLX_queue* queue, const void* element) {
    return try_add(queue, element);
}

PLX_status PLX_queue_try_remove(PLX_queue* queue, void* element) {
    return try_remove(queue, element);
}

uint32_t PLX_queue_count(const PLX_queue* queue) {
    uint32_t read, write;
    snapshot(queue, &read, &write);
    const ring shape(queue);
    const int64_t count = int64_t{shape.index_of(write)} - int64_t{shape.index_of(read)};
    return static_cast<uint32_t>(count < 0 ? count + queue->last_index + 1 : count);
}

// A producer or consumer that took the semaphore's signal passes it on while there is still room
// or an element, since a binary semaphore keeps only one; one that did not wait took nothing and
// owes nothing. A semaphore that holds a signal already needs no second one, and an emptiness test
// needs no consistent snapshot: a signal too many only makes a consumer look again, and a
// consumer that took the signal sees every element added before it, while each one added after
// it signals for itself.
namespace {

void pass_space_on(PLX_queue* queue) {
    if (!plx_semaphore_is_signalled(&queue->space) && PLX_queue_count(queue) < queue->last_index)
        PLX_semaphore_signal(&queue->space);
}

void pass_items_on(PLX_queue* queue) {
    if (queue->read.load(std::memory_order_relaxed) !=
            queue->write.load(std::memory_order_relaxed) &&
        !plx_semaphore_is_signalled(&queue->items))
        PLX_semaphore_signal(&queue->items);
}

// After a try that failed. A consumer that waits for its producer takes every element here.
[[gnu::noinline]] PLX_status add_after_waits(PLX_queue* queue, const void* element) {
    do {
        const PLX_status waited = PLX_semaphore_wait(&queue->space);
        if (waited != PLX_OK)
            return waited;
    } while (PLX_queue_try_add(queue, element) != PLX_OK);
    pass_space_on(queue);
    return PLX_OK;
}

[[gnu::always_inline]] inline PLX_status remove_after_waits(PLX_queue* queue, void* element) {
    do {
        const PLX_status waited = PLX_semaphore_wait(&queue->items);
        if (waited != PLX_OK)
            return waited;
    } while (try_remove(queue, element) != PLX_OK);
    pass_items_on(queue);
    return PLX_OK;
}

// A queue that has an element, or looks so: a take that fails, since another consumer was first
// or the producer has not filled its slot yet, waits.
[[gnu::noinline]] PLX_status remove_now(PLX_queue* queue, void* element) {
    if (try_remove(queue, element) == PLX_OK)
        return PLX_OK;
    return remove_after_waits(queue, element);
}

}  // namespace

PLX_status PLX_queue_add(PLX_queue* queue, const void* element) {
    if (try_add(queue, element) == PLX_OK)
        return PLX_OK;
    return add_after_waits(queue, element);
}

// An empty queue goes straight to the wait.
PLX_status PLX_queue_remove(PLX_queue* queue, void* element) {
    if (queue->read.load(std::memory_order_acquire) != queue->write.load(std::memory_order_acquire))
        return remove_now(queue, element);
    return remove_after_waits(queue, element);
}

namespace {

// A try, then tries again each time the direction's semaphore signals or a wait within what is
// left of the budget ends, until one succeeds (and passes the signal on) or the budget is spent.
template <auto Try, auto PassOn, class Element>
PLX_status try_within(PLX_queue* queue, Element element, PLX_semaphore PLX_queue::* ready,
                      int64_t microseconds) {
    if (Try(queue, element) == PLX_OK)
        return PLX_OK;
    plx_time_budget budget(microseconds);
    do {
        const int64_t left = budget.remaining();
        if (left <= 0)
            return PLX_TIMED_OUT;
        const PLX_status waited = PLX_semaphore_wait_timeout(&(queue->*ready), left);
        if (waited != PLX_OK && waited != PLX_TIMED_OUT)
            return waited;
    } while (Try(queue, element) != PLX_OK);
    PassOn(queue);
    return PLX_OK;
}

}  // namespace

PLX_status PLX_queue_add_timeout(PLX_queue* queue, const void* element, int64_t microseconds) {
    return try_within<PLX_queue_try_add, pass_space_on>(queue, element, &PLX_queue::space,
                                                        microseconds);
}

PLX_status PLX_queue_remove_timeout(PLX_queue* queue, void* element, int64_t microseconds) {
    return try_within<PLX_queue_try_remove, pass_items_on>(queue, element, &PLX_queue::items,
                                                           microseconds);
}
