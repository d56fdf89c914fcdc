#pragma once

// The file of instruction counts that the emulator's counting plugin fills and the simulator
// reads, both mapping it shared. The simulator writes the header and sizes the file before the
// emulator starts; the plugin only adds. One slot stands for each 4-byte instruction of the image.
//
//   header | self[slots] | with_callees[slots]
//
// self[i] counts the executions of the instruction at base + 4 i. with_callees[i] is set only
// where a call entered a function: every instruction run from that call to its return.

#include <stdint.h>

#define PROFILE_COUNTS_MAGIC 0x73746E756F636E69ull  // "incounts"

struct profile_counts_header {
    uint64_t magic;
    uint64_t base;     // The image's first address, as the core runs it (virtual).
    uint64_t slots;    // Instructions in the counted range.
    uint64_t total;    // Instructions run inside the range.
    uint64_t outside;  // Instructions run outside it: the monitor, code outside the image.
    uint64_t reserved[3];
};

#ifdef __cplusplus
static_assert(sizeof(profile_counts_header) == 64);
#endif
