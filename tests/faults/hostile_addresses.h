#pragma once

// The shapes of address range a hostile host names in a command, a buffer entry or a record: one
// table for every firmware's suite. Each shape is worked out against the host's window (the
// shared memory a firmware may read and write for the host) and the firmware's own memory.

#include <cstdint>
#include <string>
#include <vector>

namespace fault_tests {

struct AddressWindows {
    uint64_t hostBase = 0, hostSize = 0;          // The host's window.
    uint64_t firmwareBase = 0, firmwareSize = 0;  // The firmware's own memory.
    // A heap of the firmware's that the host lent it inside the host's window, if any.
    uint64_t heapBase = 0, heapSize = 0;
};

struct HostileRange {
    std::string shape;
    uint64_t address = 0;
    uint64_t length = 0;
    // A field of 32 bits can name it: shapes above 4 GiB are for 64-bit fields only.
    bool fits32 = true;
    // Word-aligned, as a ring entry's address always is.
    bool aligned = true;
};

// `length` (a multiple of 32) is what a well-formed request would give; shapes that do not change
// the length keep it.
inline std::vector<HostileRange> HostileRanges(const AddressWindows& w, uint64_t length) {
    const uint64_t hostEnd = w.hostBase + w.hostSize;
    std::vector<HostileRange> ranges = {
        {"just below the host's window", w.hostBase - length, length},
        {"over the window's start", w.hostBase - 16, length},
        {"over the window's end", hostEnd - length / 2, length},
        {"just above the window", hostEnd, length},
        {"in the firmware's own memory", w.firmwareBase + 0x10000, length},
        {"at address 0", 0, length},
        {"wrapping past the top of 32 bits", 0x1'0000'0000ull - length / 2, length},
        {"a huge length from inside the window", w.hostBase + 0x1000, 0xFFFF'FFFFull},
        {"a length that wraps the end", w.hostBase + 0x1000, 0xFFFF'FFFFull - 0x800},
        {"unaligned, over the window's end", hostEnd - length / 2 + 1, length, true, false},
        {"above 4 GiB", 0x1'0000'0000ull + w.hostBase, length, false},
        {"wrapping past the top of 64 bits", 0xFFFF'FFFF'FFFF'F000ull, length, false},
    };
    if (w.heapSize >= 0x1000 + length)
        ranges.push_back({"in the firmware's heap inside the window", w.heapBase + 0x1000, length});
    return ranges;
}

}  // namespace fault_tests
