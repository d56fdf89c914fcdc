#pragma once

// The second stage of translation of an emulated core: where the firmware's physical addresses lie
// in QEMU's RAM. Whatever it leaves out faults to the monitor, so devices and unmapped addresses
// reach the simulator. 4 KB granule, 39-bit intermediate addresses, walks from level 1.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::emulated {

constexpr uint64_t kStage2AddressBits = 39;
constexpr uint64_t kStage2Page = 4096;

struct Stage2Window {
    uint64_t firmwareAddress;  // What the firmware calls physical.
    uint64_t qemuAddress;      // Where QEMU has the bytes.
    uint64_t size;
};

struct Stage2Tables {
    // Table 0 is the level 1 table; VTTBR_EL2 points at it.
    std::vector<std::array<uint64_t, 512>> tables;
    uint64_t vtcr = 0;
};

// `tablesAddress` is where QEMU will find table 0, the others following it page by page. Fails
// the run for a window that is not page aligned, lies beyond 39 bits or overlaps another, and
// when more than `maxTables` tables would be needed.
Stage2Tables BuildStage2(const std::vector<Stage2Window>& windows, uint64_t tablesAddress,
                         size_t maxTables);

}  // namespace sim::emulated
