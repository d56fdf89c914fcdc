#pragma once

#include <cstdint>

// A block of `need` bytes from a scratch area: aligned to 2^alignBits, never crossing a
// 2^boundaryBits boundary. Its address, or 0 when it does not fit (cursor and bytes left are then
// unchanged).
uint32_t carveScratchBuffer(uint32_t* cursor, uint32_t* left, uint32_t need, uint32_t alignBits,
                            uint32_t boundaryBits);
