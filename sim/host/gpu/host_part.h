#pragma once

// The host's part of the GPU firmware's address space. The firmware's image lives in the upper
// region of a 39-bit address space; the region's first 0x20_0000_0000 bytes are its own and the
// rest is the host's, whose driver maps its memory and the GPU's register windows there and gives
// the firmware those addresses. This host maps them in the region's top quarter at their bus
// address: bus address b is seen at kBase + b.
//
// The firmware's boot builds the region's tables in an area the loader gives it ('PTPB'), the
// top table first. The host owns the top table's entries that cover its part, and hangs its own
// tables there, in its memory, once the boot has built them.

#include <cstdint>
#include <span>

#include "gpu/image/raster_image.h"
#include "sim/core/bus.h"

namespace sim::gpu {

class HostPart {
public:
    static constexpr uint64_t kRegionBase = raster_image::kUpperRegionBase;
    // The top quarter of the region, well past the firmware's private part.
    static constexpr uint64_t kBase = 0xFFFF'FFC0'0000'0000;
    static_assert(kBase >= kRegionBase + raster_image::kPrivateSize);
    // 16 KB pages: a top table of 8 entries of 64 GB, a second level of 32 MB blocks.
    static constexpr uint64_t kTopShift = 36;
    static constexpr uint64_t kBlockShift = 25;
    static constexpr uint64_t kTableBytes = 0x4000;

    struct Block {
        uint64_t bus;    // A multiple of 32 MB.
        bool registers;  // Device memory; otherwise normal cached memory.
    };

    // `table` is a 16 KB-aligned page of host memory for the second-level table.
    HostPart(Bus& bus, uint64_t table) : bus_(bus), table_(table) {}

    // Maps the 32 MB blocks into the region whose top table is at `topTable` (physical).
    void Map(uint64_t topTable, std::span<const Block> blocks);

private:
    Bus& bus_;
    uint64_t table_;
};

}  // namespace sim::gpu
