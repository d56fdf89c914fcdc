#pragma once

// The compressed layout of a pool's planes: made once for the raw pools that capture writes
// compressed, and read field by field by whoever programs a DMA on such a plane.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CBuffer.h"

// A compressed plane's layout from its eight values in the record's order, which is the order the
// host gives them in a pool's configuration; its type is 1.
sCompressBufferConfig CompressedLayout(uint64_t tileMode, uint64_t headerMode, uint64_t dataOffset,
                                       uint64_t pitch, uint64_t dataSize, uint64_t headerOffset,
                                       uint64_t headerSize, uint64_t headerMode2);
// The bytes such a plane takes: what lies before the region at `dataOffset`, that region and
// the one after it.
uint64_t CompressedPlaneBytes(const sCompressBufferConfig& c);

// The layout of one compressed raw plane: the line headers, `headerStride` bytes for each of
// `lines` lines, from the plane's start, then the payload of `payloadBytes`.
sCompressBufferConfig CompressedRawLayout(uint64_t headerStride, uint64_t lines,
                                          uint64_t payloadBytes);

// The layout of plane `plane` of the pool's buffers, read field by field: a pool without one
// gives 0 for each field with a warning for each, one of another type 0 with an error for each.
// `debugLevel` is the caller's, which gates the lines.
sCompressBufferConfig CompressedLayoutGet(const CBufferPool* pool, size_t plane, int debugLevel);

// One field of it, by its index in the record (0 `tileMode` to 7 `headerMode2`), read the same
// way.
uint64_t CompressedLayoutWordGet(const CBufferPool* pool, size_t plane, size_t index,
                                 int debugLevel);
