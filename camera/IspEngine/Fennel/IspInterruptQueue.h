#pragma once

// The records that the arbiter and the execution loop pass through the framework's interrupt
// rings: one producer in interrupt context (or the arbiter's task), one consumer task.

#include <cstdint>

#include "kfx/core/containers.h"

struct sInterruptBufferNode {
    uint32_t source;  // eQispInterruptSource
    uint32_t status;
    uint64_t payload;
    uint64_t word;
};
static_assert(sizeof(sInterruptBufferNode) == sizeof(CInterruptBuffer::sNode));

// False, with the ring's overflow mark set and the entry dropped, when the ring is full.
bool IspInterruptPut(CInterruptBuffer& ring, const sInterruptBufferNode& node);
// False when the ring is empty.
bool IspInterruptGet(CInterruptBuffer& ring, sInterruptBufferNode& node);
