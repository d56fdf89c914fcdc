#pragma once

// Mutual exclusion between threads, with one level of priority inheritance.

#include <atomic>
#include <cstdint>

#include "kit/status.h"

struct PLX_thread;

struct PLX_lock {
    static constexpr uintptr_t kContended = 1;
    static constexpr uintptr_t kNoHandOff = 2;
    static constexpr uintptr_t kFlags = kContended | kNoHandOff;

    std::atomic<uintptr_t> word{0};  // The owner's address and the flags.
};

PLX_status PLX_lock_init(PLX_lock* lock);
// Both answer PLX_ALREADY_HELD to the owner, who then must not unlock.
PLX_status PLX_lock_try(PLX_lock* lock);
PLX_status PLX_lock_lock(PLX_lock* lock);
PLX_status PLX_lock_unlock(PLX_lock* lock);
PLX_thread* PLX_lock_owner(const PLX_lock* lock);

// Holds a lock for a scope; the owner may nest these.
class plx_lock_guard {
public:
    explicit plx_lock_guard(PLX_lock& lock) : lock_(lock), status_(PLX_lock_lock(&lock)) {}
    plx_lock_guard(const plx_lock_guard&) = delete;
    ~plx_lock_guard() {
        if (status_ == PLX_OK)
            PLX_lock_unlock(&lock_);
    }

    PLX_status status() const { return status_; }

private:
    PLX_lock& lock_;
    PLX_status status_;
};
