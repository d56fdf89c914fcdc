#pragma once

// Makes the kernel's tables and starts the kernel in the calling context, and tells the
// framework's interface how many objects of each kind there are.

#include <cstddef>
#include <cstdint>

#include "kfx/rtxc/rtxc.h"

struct sRtxcConfig {
    uint32_t tasks;
    uint32_t semaphores;
    uint32_t queues;
    uint32_t mailboxes;
    uint32_t resources;
    uint32_t timers;
    uint32_t signals;
    uint32_t partitions = 0;
};

// The calling context becomes the task `name` at `priority`.
TASK RtxcStart(const sRtxcConfig& config, const char* name, PRIORITY priority, void* idleStack,
               size_t idleStackBytes);
void RtxcStop();

namespace kfx::os {
void RtxcObjectCountsSet(size_t queues, size_t mailboxes, size_t resources, size_t semaphores);
}
