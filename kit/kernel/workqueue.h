#pragma once

// A work queue is a thread that runs attached items whenever they are signalled.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kit/kernel/list.h"
#include "kit/kernel/lock.h"
#include "kit/kernel/queue.h"
#include "kit/kernel/semaphore.h"

constexpr uint8_t PLX_WORK_DEFAULT_PRIORITY = 15;

struct PLX_workqueue;

struct PLX_work_statistics {
    uint64_t total_us;
    uint64_t run_count;
    uint64_t last_start_us;
    uint64_t last_end_us;
};

struct PLX_work {
    // Runs with the queue's lock held. Returns true to be run again.
    bool (*callback)(void* argument) = nullptr;
    void* argument = nullptr;
    uint8_t priority = PLX_WORK_DEFAULT_PRIORITY;  // Larger runs earlier.
    bool enabled = false;
    PLX_work_statistics* statistics = nullptr;

    std::atomic<bool> pending{false};
    PLX_workqueue* queue = nullptr;
    PLX_work* next = nullptr;
    PLX_work** link = nullptr;
};

struct PLX_workqueue {
    PLX_thread* thread = nullptr;
    PLX_lock lock;
    uint32_t lock_depth = 0;
    PLX_semaphore wake;
    bool prioritised = false;
    bool running = false;
    bool busy = false;
    PLX_work* current = nullptr;
    plx_list<PLX_work> items;
};

// A null stack comes from the heap.
PLX_status PLX_workqueue_init(PLX_workqueue* queue, const char* name, void* stack,
                              size_t stack_size, uint32_t priority);
PLX_status PLX_workqueue_add(PLX_workqueue* queue, PLX_work* work);
// Any context.
PLX_status PLX_workqueue_signal(PLX_work* work);
// Fills in an item and enables it.
void PLX_work_init(PLX_work* work, bool (*callback)(void*), void* argument,
                   uint8_t priority = PLX_WORK_DEFAULT_PRIORITY);
void PLX_work_enable(PLX_work* work, bool enabled);
// The queue whose worker is the calling thread, or null.
PLX_workqueue* PLX_workqueue_current();

// Recursive. The holder is serialised with the queue's items.
void plx_workqueue_lock(PLX_workqueue* queue);
void plx_workqueue_unlock(PLX_workqueue* queue);
// Runs the pending items in the calling thread.
void plx_workqueue_run(PLX_workqueue* queue);

class plx_workqueue_guard {
public:
    explicit plx_workqueue_guard(PLX_workqueue* queue) : queue_(queue) {
        plx_workqueue_lock(queue);
    }
    plx_workqueue_guard(const plx_workqueue_guard&) = delete;
    ~plx_workqueue_guard() { plx_workqueue_unlock(queue_); }

private:
    PLX_workqueue* queue_;
};

// A work item that hands the elements of its own queue to a handler, one each run.
struct plx_queue_work {
    PLX_work work;
    PLX_queue queue;
    void* buffer = nullptr;  // Room for one element.
    void* context = nullptr;
    void (*handler)(void* buffer, void* context) = nullptr;
};

PLX_status plx_queue_work_init(plx_queue_work* item, uint32_t capacity, size_t element_size,
                               void* buffer, void (*handler)(void*, void*), void* context);
