#pragma once

// Bounded queues of fixed-size elements, for any number of producers and consumers. The "try"
// calls neither block nor mask interrupts, and may be used in any context.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kit/kernel/semaphore.h"

// The read and write positions run on without end: the low bits under `index_mask` are the
// index of a slot, the bits above them count the laps of the ring (see queue.cpp).
struct PLX_queue {
    std::atomic<uint32_t> read{0};
    std::atomic<uint32_t> write{0};
    uint32_t index_mask = 0;  // All ones, wide enough for `last_index`.
    uint32_t last_index = 0;  // The highest slot index, which is the capacity: one slot is spare.
    size_t stride = 0;        // Bytes per slot: a full flag, then the element.
    uint8_t* slots = nullptr;
    PLX_semaphore items;
    PLX_semaphore space;
};

PLX_status PLX_queue_init(PLX_queue* queue, uint32_t capacity, size_t element_size);
void PLX_queue_destroy(PLX_queue* queue);

PLX_status PLX_queue_try_add(PLX_queue* queue, const void* element);
PLX_status PLX_queue_add(PLX_queue* queue, const void* element);
PLX_status PLX_queue_add_timeout(PLX_queue* queue, const void* element, int64_t microseconds);

// A null `element` discards.
PLX_status PLX_queue_try_remove(PLX_queue* queue, void* element);
PLX_status PLX_queue_remove(PLX_queue* queue, void* element);
PLX_status PLX_queue_remove_timeout(PLX_queue* queue, void* element, int64_t microseconds);

uint32_t PLX_queue_count(const PLX_queue* queue);
