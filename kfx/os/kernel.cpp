// What every back end of the operating-system interface answers alike: the capacity of the
// object tables, as start-up made them, and resetting a list of semaphores.

#include "kfx/os/kernel.h"
#include "kfx/os/object_counts.h"

namespace kfx::os {
namespace {

constinit sObjectCounts counts{};

}  // namespace

void ObjectCountsSet(const sObjectCounts& made) {
    counts = made;
}

size_t ObjectCapacity(eObjectKind kind) {
    switch (kind) {
    case eObjectKind::kQueue:
        return counts.queues;
    case eObjectKind::kMailbox:
        return counts.mailboxes;
    case eObjectKind::kResource:
        return counts.resources;
    case eObjectKind::kSemaphore:
        return counts.semaphores;
    }
    return 0;
}

void SemaphoreResetAll(const SemaphoreId* list) {
    for (; *list; list++)
        SemaphoreReset(*list);
}

}  // namespace kfx::os
