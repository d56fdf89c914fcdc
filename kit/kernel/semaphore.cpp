#include "kit/kernel/semaphore.h"

#include <cstring>

#include "kit/boot/hibernate.h"
#include "kit/devices/timer.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/scheduler.h"

// A semaphore word is 0 (idle), 1 (one pending signal), 4 (being claimed by a wait on several),
// the record of its one waiting thread (bit 1 clear), or the first of a list of wait records with
// bit 1 set. The common cases, taking a pending signal and signalling with nobody waiting, are one
// compare-and-swap each; everything that touches waiters runs inside the scheduler's guard.

namespace {

constexpr uintptr_t kIdle = 0;
constexpr uintptr_t kSignalled = 1;  // plx_semaphore_is_signalled knows it too.
constexpr uintptr_t kListBit = 2;
constexpr uintptr_t kClaimed = 4;
constexpr uintptr_t kAborted = 3;  // In a block record: the wait was aborted.
constexpr uint32_t kPoolGrowth = 8;
constexpr uint32_t kTableGrowth = 8;

// One waiter on one semaphore of a list wait, linked into that semaphore's list by priority and
// into its waiter's chain.
struct wait_record {
    PLX_thread* thread;
    PLX_semaphore* semaphore;
    wait_record* chain;
    wait_record* next;
    wait_record* previous;
};

// On the waiting thread's stack; the thread's wait object points at it. The signaller writes the
// semaphore that fired into `fired`.
struct block_record {
    uintptr_t fired;
    wait_record* chain;
};

struct record_pool {
    wait_record* free = nullptr;
    uint32_t added = 0;
    uint32_t available = 0;
} pool;

struct semaphore_table {
    PLX_lock lock;
    PLX_semaphore** entries = nullptr;
    uint32_t size = 0;
    uint32_t free = 0;
    uint32_t lowest_free = 0;
} table;

bool is_thread(uintptr_t word) {
    return word >= 8 && !(word & kListBit);
}
bool is_list(uintptr_t word) {
    return word >= 8 && (word & kListBit);
}
wait_record* head_of(uintptr_t word) {
    return reinterpret_cast<wait_record*>(word & ~uintptr_t{7});
}

wait_record* take_record() {
    wait_record* record = pool.free;
    pool.free = record->next;
    --pool.available;
    std::memset(record, 0, sizeof(*record));
    return record;
}

void give_record(wait_record* record) {
    record->next = pool.free;
    pool.free = record;
    ++pool.available;
}

// Makes at least `needed` records free, allocating outside the guard. Enter and leave with the
// guard held as `guard` says.
bool reserve_records(uint32_t needed, PLX_status& guard) {
    while (pool.available < needed) {
        plx_interrupt_unlock(&plx_scheduler.guard, guard);
        auto* block = static_cast<wait_record*>(PLX_calloc(kPoolGrowth, sizeof(wait_record)));
        guard = plx_interrupt_lock(&plx_scheduler.guard);
        if (!block)
            return false;
        for (uint32_t i = 0; i < kPoolGrowth; ++i)
            give_record(&block[i]);
        pool.added += kPoolGrowth;
    }
    return true;
}

// By the waiter's priority, highest first, after all of equal priority.
void insert(PLX_semaphore* semaphore, wait_record* record) {
    const uintptr_t word = semaphore->word.load(std::memory_order_relaxed);
    record->semaphore = semaphore;
    if (!is_list(word)) {
        record->next = record->previous = nullptr;
        semaphore->word.store(reinterpret_cast<uintptr_t>(record) | kListBit,
                              std::memory_order_relaxed);
        return;
    }
    const uint32_t priority = record->thread->effective_priority;
    wait_record* previous = nullptr;
    wait_record* next = head_of(word);
    while (next && next->thread->effective_priority >= priority) {
        previous = next;
        next = next->next;
    }
    record->previous = previous;
    record->next = next;
    if (next)
        next->previous = record;
    if (previous)
        previous->next = record;
    else
        semaphore->word.store(reinterpret_cast<uintptr_t>(record) | kListBit,
                              std::memory_order_relaxed);
}

void unlink(wait_record* record) {
    PLX_semaphore* semaphore = record->semaphore;
    if (record->next)
        record->next->previous = record->previous;
    if (record->previous) {
        record->previous->next = record->next;
    } else {
        semaphore->word.store(
            record->next ? reinterpret_cast<uintptr_t>(record->next) | kListBit : kIdle,
            std::memory_order_relaxed);
    }
}

block_record* block_of(PLX_thread* thread) {
    return static_cast<block_record*>(const_cast<void*>(thread->wait_object));
}

// Blocks the caller on `block`; leaves the guard. The result of the wait. Inline: every wait that
// blocks runs it.
[[gnu::always_inline]] inline PLX_status block_on(block_record& block, PLX_status guard,
                                                  PLX_semaphore** fired) {
    plx_scheduler_block(plx_scheduler.current, PLX_THREAD_WAITING_SEMAPHORE, &block);
    plx_scheduler_reschedule_and_unlock(guard);
    if (block.fired == kAborted)
        return PLX_WAIT_ABORTED;
    if (fired)
        *fired = reinterpret_cast<PLX_semaphore*>(block.fired);
    return PLX_OK;
}

// Before the first thread there is nobody to block: poll, letting interrupts in.
PLX_status poll_before_threads(PLX_semaphore** fired, PLX_semaphore* const* list) {
    for (;;) {
        for (PLX_semaphore* const* s = list; *s; ++s) {
            if (PLX_semaphore_try(*s) == PLX_OK) {
                if (fired)
                    *fired = *s;
                return PLX_OK;
            }
        }
        _plx_arch_wait_for_interrupt();
    }
}

PLX_status plx_semaphore_wait_common(PLX_semaphore** fired, PLX_semaphore* const* list) {
    if (!plx_threads_exist())
        return poll_before_threads(fired, list);
    uint32_t count = 0;
    while (list[count])
        ++count;

    PLX_status guard = plx_interrupt_lock(&plx_scheduler.guard);
    if (!reserve_records(2 * count, guard)) {
        plx_interrupt_unlock(&plx_scheduler.guard, guard);
        return PLX_NO_MEMORY;
    }
    // Claim every semaphore that has no waiters; take the first one that is signalled.
    for (uint32_t i = 0; i < count; ++i) {
        const uintptr_t word = list[i]->word.load(std::memory_order_relaxed);
        if (word >= kClaimed)
            continue;
        list[i]->word.store(kClaimed, std::memory_order_relaxed);
        if (word & kSignalled) {
            list[i]->word.store(kIdle, std::memory_order_relaxed);
            for (uint32_t j = 0; j < i; ++j)
                if (list[j]->word.load(std::memory_order_relaxed) == kClaimed)
                    list[j]->word.store(kIdle, std::memory_order_relaxed);
            plx_interrupt_unlock(&plx_scheduler.guard, guard);
            if (fired)
                *fired = list[i];
            return PLX_OK;
        }
    }

    PLX_thread* self = plx_scheduler.current;
    block_record block{reinterpret_cast<uintptr_t>(count == 1 ? list[0] : nullptr), nullptr};
    if (count == 1 && list[0]->word.load(std::memory_order_relaxed) == kClaimed) {
        list[0]->word.store(reinterpret_cast<uintptr_t>(self), std::memory_order_relaxed);
        return block_on(block, guard, fired);
    }
    if (count != 1)
        block.fired = reinterpret_cast<uintptr_t>(list);
    wait_record** tail = &block.chain;
    for (uint32_t i = 0; i < count; ++i) {
        PLX_semaphore* semaphore = list[i];
        const uintptr_t word = semaphore->word.load(std::memory_order_relaxed);
        if (is_thread(word)) {
            // Its one waiter becomes the first record of the list.
            auto* other = reinterpret_cast<PLX_thread*>(word);
            semaphore->word.store(kClaimed, std::memory_order_relaxed);
            wait_record* record = take_record();
            record->thread = other;
            insert(semaphore, record);
            block_of(other)->chain = record;
        }
        wait_record* record = take_record();
        record->thread = self;
        insert(semaphore, record);
        *tail = record;
        tail = &record->chain;
    }
    return block_on(block, guard, fired);
}

}  // namespace

PLX_status PLX_semaphore_init(PLX_semaphore* semaphore) {
    const PLX_status locked = PLX_lock_lock(&table.lock);
    PLX_status result = PLX_OK;
    if (!table.free) {
        const uint32_t size = table.size + kTableGrowth;
        auto* grown = PLX_new_array<PLX_semaphore*>(size);
        if (grown) {
            if (table.entries)
                std::memcpy(grown, table.entries, table.size * sizeof(PLX_semaphore*));
            PLX_free(table.entries);
            table.lowest_free = table.size;
            table.entries = grown;
            table.free += kTableGrowth;
            table.size = size;
        } else {
            result = PLX_NO_MEMORY;
        }
    }
    if (result == PLX_OK) {
        uint32_t i = table.lowest_free;
        while (table.entries[i])
            ++i;
        table.entries[i] = semaphore;
        --table.free;
        table.lowest_free = i + 1;
        semaphore->word.store(kIdle, std::memory_order_relaxed);
    }
    if (locked == PLX_OK)
        PLX_lock_unlock(&table.lock);
    return result;
}

void PLX_semaphore_destroy(PLX_semaphore* semaphore) {
    semaphore->word.store(kIdle, std::memory_order_relaxed);
    const PLX_status locked = PLX_lock_lock(&table.lock);
    for (uint32_t i = 0; i < table.size; ++i) {
        if (table.entries[i] == semaphore) {
            table.entries[i] = nullptr;
            ++table.free;
            if (i < table.lowest_free)
                table.lowest_free = i;
            break;
        }
    }
    if (locked == PLX_OK)
        PLX_lock_unlock(&table.lock);
}

PLX_status PLX_semaphore_preallocate(uint32_t count, uint32_t records_per_semaphore) {
    const PLX_status locked = PLX_lock_lock(&table.lock);
    PLX_status result = PLX_OK;
    if (count > table.size) {
        auto* grown = PLX_new_array<PLX_semaphore*>(count);
        if (grown) {
            if (table.entries)
                std::memcpy(grown, table.entries, table.size * sizeof(PLX_semaphore*));
            PLX_free(table.entries);
            table.free += count - table.size;
            table.lowest_free = table.lowest_free < table.size ? table.lowest_free : table.size;
            table.entries = grown;
            table.size = count;
        } else {
            result = PLX_NO_MEMORY;
        }
    }
    if (locked == PLX_OK)
        PLX_lock_unlock(&table.lock);
    PLX_status guard = plx_interrupt_lock(&plx_scheduler.guard);
    if (!reserve_records(count * records_per_semaphore, guard))
        result = PLX_NO_MEMORY;
    plx_interrupt_unlock(&plx_scheduler.guard, guard);
    return result;
}

PLX_status PLX_semaphore_signal(PLX_semaphore* semaphore) {
    // With a waiter the word is read again inside the guard: no compare-and-swap that must fail.
    uintptr_t word = semaphore->word.load(std::memory_order_relaxed);
    if (word < kClaimed) {
        word = kIdle;
        if (semaphore->word.compare_exchange_strong(word, kSignalled, std::memory_order_release) ||
            word < kClaimed)
            return PLX_NOTHING_TO_DO;
    }

    const PLX_status guard = plx_interrupt_lock(&plx_scheduler.guard);
    word = semaphore->word.load(std::memory_order_relaxed);
    if (word < kClaimed) {
        semaphore->word.store(kSignalled, std::memory_order_relaxed);
        plx_interrupt_unlock(&plx_scheduler.guard, guard);
        return PLX_NOTHING_TO_DO;
    }
    PLX_thread* waiter;
    if (is_thread(word)) {
        waiter = reinterpret_cast<PLX_thread*>(word);
        semaphore->word.store(kIdle, std::memory_order_relaxed);
    } else {
        waiter = head_of(word)->thread;
        for (wait_record* record = block_of(waiter)->chain; record;) {
            wait_record* next = record->chain;
            unlink(record);
            give_record(record);
            record = next;
        }
    }
    block_of(waiter)->fired = reinterpret_cast<uintptr_t>(semaphore);
    if (plx_scheduler_make_ready(waiter))
        plx_scheduler_reschedule_and_unlock(guard);
    else
        plx_interrupt_unlock(&plx_scheduler.guard, guard);
    return PLX_OK;
}

void plx_semaphore_signal_callback(void* semaphore) {
    PLX_semaphore_signal(static_cast<PLX_semaphore*>(semaphore));
}

PLX_status PLX_semaphore_try(PLX_semaphore* semaphore) {
    uintptr_t word = kSignalled;
    return semaphore->word.compare_exchange_strong(word, kIdle, std::memory_order_acquire)
               ? PLX_OK
               : PLX_BUSY;
}

PLX_status PLX_semaphore_status(const PLX_semaphore* semaphore) {
    const uintptr_t word = semaphore->word.load(std::memory_order_relaxed);
    return word == kSignalled ? PLX_SIGNALLED : word == kIdle ? PLX_NOTHING_TO_DO : PLX_WAITED_ON;
}

PLX_status PLX_semaphore_wait(PLX_semaphore* semaphore) {
    // A pending signal is taken at once; an idle word goes straight to the guard, which looks
    // again.
    if (semaphore->word.load(std::memory_order_relaxed) != kIdle &&
        PLX_semaphore_try(semaphore) == PLX_OK)
        return PLX_OK;
    // The common case, a semaphore that nobody else waits on: the caller becomes its one waiter
    // without the records that several waiters need.
    if (plx_threads_exist()) {
        PLX_status guard = plx_interrupt_lock(&plx_scheduler.guard);
        const uintptr_t word = semaphore->word.load(std::memory_order_relaxed);
        if (word == kSignalled) {
            semaphore->word.store(kIdle, std::memory_order_relaxed);
            plx_interrupt_unlock(&plx_scheduler.guard, guard);
            return PLX_OK;
        }
        if (word == kIdle) {
            block_record block{reinterpret_cast<uintptr_t>(semaphore), nullptr};
            semaphore->word.store(reinterpret_cast<uintptr_t>(plx_scheduler.current),
                                  std::memory_order_relaxed);
            return block_on(block, guard, nullptr);
        }
        plx_interrupt_unlock(&plx_scheduler.guard, guard);
    }
    PLX_semaphore* const list[] = {semaphore, nullptr};
    return plx_semaphore_wait_common(nullptr, list);
}

PLX_status PLX_semaphore_wait_multiple(PLX_semaphore** fired, PLX_semaphore* const* list) {
    return plx_semaphore_wait_common(fired, list);
}

PLX_status PLX_semaphore_wait_timeout(PLX_semaphore* semaphore, int64_t microseconds) {
    if (microseconds < 0)
        return PLX_BAD_ARGUMENT;
    if (PLX_semaphore_try(semaphore) == PLX_OK)
        return PLX_OK;
    if (microseconds == 0)
        return PLX_TIMED_OUT;
    PLX_semaphore expiry;  // Not in the table: it lives only as long as this wait.
    _plx_timer_call timer;
    timer.callback = plx_semaphore_signal_callback;
    timer.argument = &expiry;
    PLX_timer_call_after(&timer, static_cast<uint64_t>(microseconds));
    PLX_semaphore* const list[] = {semaphore, &expiry, nullptr};
    PLX_semaphore* fired = nullptr;
    const PLX_status status = plx_semaphore_wait_common(&fired, list);
    PLX_timer_cancel(&timer);
    if (status == PLX_OK && fired == &expiry)
        return PLX_TIMED_OUT;
    return status;
}

void plx_semaphore_waiter_priority_changed(PLX_thread* thread) {
    for (wait_record* record = block_of(thread)->chain; record; record = record->chain) {
        if (!record->next && !record->previous)
            continue;
        PLX_semaphore* semaphore = record->semaphore;
        unlink(record);
        insert(semaphore, record);
    }
}
