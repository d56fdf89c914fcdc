#pragma once

// What a back end tells the interface when it has made its objects, and the one rule by which
// every back end reads a time-out.

#include <cstddef>

namespace kfx::os {

// How many objects of each kind the pools may make: what ObjectCapacity answers.
struct sObjectCounts {
    size_t queues;
    size_t mailboxes;
    size_t resources;
    size_t semaphores;
};
void ObjectCountsSet(const sObjectCounts& counts);

// Picks the kernel call for a time-out: `now` for 0, `forever` for a negative value, and
// `timed(timeout)` otherwise.
template <typename Now, typename Forever, typename Timed>
auto ByTimeout(int timeout, Now now, Forever forever, Timed timed) {
    if (timeout == 0)
        return now();
    if (timeout < 0)
        return forever();
    return timed(timeout);
}

}  // namespace kfx::os
