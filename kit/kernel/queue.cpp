#include "kit/kernel/queue.h"

#include <cstring>

#include "kit/devices/timebase.h"
#include "kit/kernel/heap.h"

// Free-running counters over slot_count slots; each slot is a full flag and then the element.
// Producers and consumers each advance their counter with a compare-and-swap, and the full flag
// hands a slot over between a writer that claimed it and the reader behind it.

namespace {

// The counter after `value` + `step`, kept continuous modulo the slot count across 2^32.
uint32_t advance(const PLX_queue* queue, uint32_t value, uint32_t step) {
    const uint64_t sum = uint64_t{value} + step;
    if (sum <= 0xFFFFFFFF)
        return static_cast<uint32_t>(sum);
    const uint64_t whole = (uint64_t{0xFFFFFFFF} / queue->slot_count) * queue->slot_count;
    return static_cast<uint32_t>(sum - whole);
}

uint8_t* slot(const PLX_queue* queue, uint32_t counter) {
    return queue->slots + size_t{counter % queue->slot_count} * (1 + queue->element_size);
}

std::atomic_ref<uint8_t> flag_of(uint8_t* slot) {
    return std::atomic_ref<uint8_t>(*slot);
}

// Both counters as of one moment.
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

bool is_full(const PLX_queue* queue, uint32_t read, uint32_t write) {
    return advance(queue, write, 1) == advance(queue, read, queue->slot_count);
}

// Elements are a few words long and sit one byte into their slot: copied a word at a time, which
// the C library's byte-wise memcpy of the images is not. The common sizes, one and two words, are
// one load and one store per word.
[[gnu::always_inline]] inline void copy_element(void* to, const void* from, size_t size) {
    if (size == 2 * sizeof(uint64_t)) {
        uint64_t words[2];
        __builtin_memcpy_inline(words, from, sizeof words);
        __builtin_memcpy_inline(to, words, sizeof words);
        return;
    }
    if (size == sizeof(uint64_t)) {
        uint64_t word;
        __builtin_memcpy_inline(&word, from, sizeof word);
        __builtin_memcpy_inline(to, &word, sizeof word);
        return;
    }
    auto* out = static_cast<uint8_t*>(to);
    const auto* in = static_cast<const uint8_t*>(from);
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

}  // namespace

PLX_status PLX_queue_init(PLX_queue* queue, uint32_t capacity, size_t element_size) {
    if (capacity == 0 || capacity == 0xFFFFFFFF)
        return PLX_BAD_ARGUMENT;
    queue->slot_count = capacity + 1;
    queue->element_size = element_size;
    queue->read.store(0, std::memory_order_relaxed);
    queue->write.store(0, std::memory_order_relaxed);
    queue->slots = static_cast<uint8_t*>(PLX_calloc(queue->slot_count, 1 + element_size));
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

// The non-blocking steps, inline in the blocking calls too.
[[gnu::always_inline]] inline PLX_status try_add(PLX_queue* queue, const void* element) {
    for (;;) {
        // No consistent snapshot is needed: the read counter, loaded after the write counter, is
        // as new as it or newer, so the queue has at least the room it shows, and the write
        // counter's compare-and-swap below fails if it moved.
        uint32_t write = queue->write.load(std::memory_order_acquire);
        const uint32_t read = queue->read.load(std::memory_order_acquire);
        if (is_full(queue, read, write))
            return PLX_FULL;
        uint8_t* target = slot(queue, write);
        if (flag_of(target).load(std::memory_order_acquire) &&
            queue->write.load(std::memory_order_relaxed) == write)
            return PLX_FULL;  // A reader has not finished with the slot.
        if (!queue->write.compare_exchange_weak(write, advance(queue, write, 1),
                                                std::memory_order_acq_rel))
            continue;
        copy_element(target + 1, element, queue->element_size);
        flag_of(target).store(1, std::memory_order_release);
        if (!plx_semaphore_is_signalled(&queue->items))
            PLX_semaphore_signal(&queue->items);
        return PLX_OK;
    }
}

[[gnu::always_inline]] inline PLX_status try_remove(PLX_queue* queue, void* element) {
    for (;;) {
        uint32_t read = queue->read.load(std::memory_order_acquire);
        if (read == queue->write.load(std::memory_order_acquire))
            return PLX_EMPTY;
        uint8_t* source = slot(queue, read);
        if (!flag_of(source).load(std::memory_order_acquire) &&
            queue->read.load(std::memory_order_relaxed) == read)
            return PLX_EMPTY;  // A writer has claimed the slot but not filled it.
        if (!queue->read.compare_exchange_weak(read, advance(queue, read, 1),
                                               std::memory_order_acq_rel))
            continue;
        if (element)
            copy_element(element, source + 1, queue->element_size);
        flag_of(source).store(0, std::memory_order_release);
        if (!plx_semaphore_is_signalled(&queue->space))
            PLX_semaphore_signal(&queue->space);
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
    const int64_t count = int64_t{write % queue->slot_count} - int64_t{read % queue->slot_count};
    return static_cast<uint32_t>(count < 0 ? count + queue->slot_count : count);
}

// A blocked producer or consumer passes the semaphore's signal on while there is still room or
// an element, since a binary semaphore keeps only one. A semaphore that holds a signal already
// needs no second one, and an emptiness test needs no consistent snapshot: a signal too many only
// makes a consumer look again.
namespace {
void pass_space_on(PLX_queue* queue) {
    if (!plx_semaphore_is_signalled(&queue->space) &&
        PLX_queue_count(queue) < queue->slot_count - 1)
        PLX_semaphore_signal(&queue->space);
}
void pass_items_on(PLX_queue* queue) {
    if (queue->read.load(std::memory_order_acquire) !=
            queue->write.load(std::memory_order_acquire) &&
        !plx_semaphore_is_signalled(&queue->items))
        PLX_semaphore_signal(&queue->items);
}
}  // namespace
PLX_status PLX_queue_add(PLX_queue* queue, const void* element) {
    while (try_add(queue, element) != PLX_OK) {
        const PLX_status waited = PLX_semaphore_wait(&queue->space);
        if (waited != PLX_OK)
            return waited;
    }
    pass_space_on(queue);
    return PLX_OK;
}

PLX_status PLX_queue_remove(PLX_queue* queue, void* element) {
    while (try_remove(queue, element) != PLX_OK) {
        const PLX_status waited = PLX_semaphore_wait(&queue->items);
        if (waited != PLX_OK)
            return waited;
    }
    pass_items_on(queue);
    return PLX_OK;
}

PLX_status PLX_queue_add_timeout(PLX_queue* queue, const void* element, int64_t microseconds) {
    plx_time_budget budget(microseconds);
    while (try_add(queue, element) != PLX_OK) {
        const int64_t left = budget.remaining();
        if (left <= 0)
            return PLX_TIMED_OUT;
        const PLX_status waited = PLX_semaphore_wait_timeout(&queue->space, left);
        if (waited != PLX_OK && waited != PLX_TIMED_OUT)
            return waited;
    }
    pass_space_on(queue);
    return PLX_OK;
}

PLX_status PLX_queue_remove_timeout(PLX_queue* queue, void* element, int64_t microseconds) {
    plx_time_budget budget(microseconds);
    while (try_remove(queue, element) != PLX_OK) {
        const int64_t left = budget.remaining();
        if (left <= 0)
            return PLX_TIMED_OUT;
        const PLX_status waited = PLX_semaphore_wait_timeout(&queue->items, left);
        if (waited != PLX_OK && waited != PLX_TIMED_OUT)
            return waited;
    }
    pass_items_on(queue);
    return PLX_OK;
}
