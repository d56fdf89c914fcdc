#include "kit/kernel/workqueue.h"

#include "kit/devices/timebase.h"
#include "kit/kernel/scheduler.h"
#include "kit/kernel/thread.h"

// One thread per queue runs the signalled items, with the queue's lock held, highest priority
// first once any item asked for a priority of its own.

namespace {

uint32_t queue_key;
bool queue_key_ready;

void record_current_queue(PLX_workqueue* queue) {
    if (!queue_key_ready && PLX_thread_key_create(&queue_key) == PLX_OK)
        queue_key_ready = true;
    if (queue_key_ready)
        PLX_thread_set_local(queue_key, reinterpret_cast<uintptr_t>(queue));
}

// Runs `work` once and keeps its statistics. Returns whether it asked to run again.
bool run_item(PLX_work* work) {
    work->pending.store(false, std::memory_order_relaxed);
    PLX_work_statistics* statistics = work->statistics;
    const uint64_t start = statistics ? PLX_timebase_get_time() : 0;
    const bool again = work->callback(work->argument);
    if (statistics) {
        const uint64_t end = PLX_timebase_get_time();
        statistics->total_us += end - start;
        statistics->run_count++;
        statistics->last_start_us = start;
        statistics->last_end_us = end;
    }
    if (again)
        work->pending.store(true, std::memory_order_relaxed);
    return again;
}

[[noreturn]] void worker(void* argument) {
    auto* queue = static_cast<PLX_workqueue*>(argument);
    record_current_queue(queue);
    while (queue->running) {
        if (!queue->busy) {
            // The worker may hold its own lock here; the wait must not keep it.
            const uint32_t depth =
                PLX_lock_owner(&queue->lock) == plx_current_thread() ? queue->lock_depth : 0;
            for (uint32_t i = 0; i < depth; ++i)
                plx_workqueue_unlock(queue);
            PLX_semaphore_wait(&queue->wake);
            for (uint32_t i = 0; i < depth; ++i)
                plx_workqueue_lock(queue);
        }
        plx_workqueue_run(queue);
    }
    for (;;)
        PLX_thread_set_attribute(nullptr, PLX_THREAD_RUN_STATE, PLX_THREAD_STOPPED);
}

}  // namespace

void PLX_work_init(PLX_work* work, bool (*callback)(void*), void* argument, uint8_t priority) {
    work->callback = callback;
    work->argument = argument;
    work->priority = priority;
    work->enabled = true;
}

void PLX_work_enable(PLX_work* work, bool enabled) {
    work->enabled = enabled;
}

PLX_status PLX_workqueue_init(PLX_workqueue* queue, const char* name, void* stack,
                              size_t stack_size, uint32_t priority) {
    queue->lock_depth = 0;
    PLX_lock_init(&queue->lock);
    PLX_semaphore_init(&queue->wake);
    queue->items = {};
    queue->prioritised = false;
    queue->busy = false;
    queue->current = nullptr;
    queue->running = true;
    queue->thread = PLX_thread_create(name, worker, queue, stack, stack_size, priority);
    return queue->thread ? PLX_OK : PLX_NO_OBJECT;
}

PLX_status PLX_workqueue_add(PLX_workqueue* queue, PLX_work* work) {
    if (work->queue)
        return PLX_IN_USE;
    plx_workqueue_guard guard(queue);
    work->queue = queue;
    if (work->priority != PLX_WORK_DEFAULT_PRIORITY)
        queue->prioritised = true;
    PLX_work* position =
        queue->prioritised
            ? queue->items.find([&](const PLX_work* w) { return w->priority < work->priority; })
            : nullptr;
    queue->items.insert_before(position, work);
    if (work->enabled && work->pending.load(std::memory_order_relaxed))
        PLX_semaphore_signal(&queue->wake);
    return PLX_OK;
}

PLX_status PLX_workqueue_signal(PLX_work* work) {
    if (!work->enabled)
        return PLX_NOT_READY;
    work->pending.store(true, std::memory_order_relaxed);
    if (PLX_workqueue* queue = work->queue)
        PLX_semaphore_signal(&queue->wake);
    return PLX_OK;
}

PLX_workqueue* PLX_workqueue_current() {
    return queue_key_ready ? reinterpret_cast<PLX_workqueue*>(PLX_thread_get_local(queue_key))
                           : nullptr;
}

void plx_workqueue_lock(PLX_workqueue* queue) {
    if (PLX_lock_lock(&queue->lock) == PLX_OK ||
        PLX_lock_owner(&queue->lock) == plx_current_thread())
        ++queue->lock_depth;
}

void plx_workqueue_unlock(PLX_workqueue* queue) {
    if (queue->lock_depth && --queue->lock_depth == 0)
        PLX_lock_unlock(&queue->lock);
}

void plx_workqueue_run(PLX_workqueue* queue) {
    plx_workqueue_guard guard(queue);
    queue->busy = true;
    bool another_pass = true;
    while (another_pass) {
        another_pass = false;
        PLX_semaphore_try(&queue->wake);
        for (PLX_work* work = queue->items.head; work;) {
            if (!work->enabled || !work->pending.load(std::memory_order_relaxed)) {
                work = work->next;
                continue;
            }
            queue->current = work;
            another_pass |= run_item(work);
            queue->current = nullptr;
            if (queue->prioritised || work->queue != queue) {
                // Higher priorities first again; or the item left this queue under us.
                work = queue->items.head;
                continue;
            }
            work = work->next;
        }
    }
    queue->busy = false;
}

PLX_status plx_queue_work_init(plx_queue_work* item, uint32_t capacity, size_t element_size,
                               void* buffer, void (*handler)(void*, void*), void* context) {
    const PLX_status status = PLX_queue_init(&item->queue, capacity, element_size);
    if (status != PLX_OK)
        return status;
    item->buffer = buffer;
    item->handler = handler;
    item->context = context;
    PLX_work_init(
        &item->work,
        [](void* argument) {
            auto* self = static_cast<plx_queue_work*>(argument);
            if (PLX_queue_try_remove(&self->queue, self->buffer) != PLX_OK)
                return false;
            self->handler(self->buffer, self->context);
            return true;
        },
        item);
    return PLX_OK;
}
