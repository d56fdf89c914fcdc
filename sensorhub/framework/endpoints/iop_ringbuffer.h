#pragma once

// A single-producer, single-consumer ring of variable-length records in memory shared with
// another processor; its indices sit in separate cache lines and every access of the shared area
// goes through the owner's cache operations.

#include <cstdint>

#include "sensorhub/abi/iop_ring.h"
#include "sensorhub/framework/snx.h"

struct iop_ringbuffer_ops {
    void (*invalidate)(void* context, uint32_t offset, uint32_t length);
    void (*clean)(void* context, uint32_t offset, uint32_t length);
    // After each write, with the old and new write index and the reader's index.
    void (*notify)(void* context, uint32_t oldWrite, uint32_t newWrite, uint32_t read);
    void (*barrier)(void* context);  // Optional.
    void (*assertion)(void* context, const char* source, uint32_t line);
};

struct iop_ringbuffer {
    uint8_t* shared = nullptr;
    const iop_ringbuffer_ops* ops = nullptr;
    void* context = nullptr;
    uint32_t read = 0;  // The consumer's copy of its index.
    uint8_t line = 64;
    uint8_t granule = 64;
    uint32_t size = 0;  // Of the whole area.
};

struct iop_alignment {
    uint8_t line;
    uint8_t granule;
};

void iop_ringbuffer_init(iop_ringbuffer* ring, void* context, void* shared, uint32_t size,
                         const iop_ringbuffer_ops* ops, bool format, uint32_t version,
                         const iop_alignment* alignment);
void iop_ringbuffer_reset(iop_ringbuffer* ring);
// 1 written, 0 not: full, not bound, more than 16 pieces or a piece over 4 MiB.
int iop_ringbuffer_write(iop_ringbuffer* ring, const SNXIovec* pieces, uint32_t count,
                         uint32_t word1, uint32_t word2, uint32_t tag);
// 1 when a record was returned; it stays in the ring until consumed.
int iop_ringbuffer_read(iop_ringbuffer* ring, const uint8_t** payload, uint32_t* length,
                        uint32_t* word1, uint32_t* word2, uint32_t* tag);
void iop_ringbuffer_consume(iop_ringbuffer* ring);
// Bytes in use, as the writer sees them.
uint32_t iop_ringbuffer_fill(iop_ringbuffer* ring);
uint32_t iop_ringbuffer_capacity(const iop_ringbuffer* ring);
