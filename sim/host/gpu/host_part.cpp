#include "sim/host/gpu/host_part.h"

#include <cstring>

#include "sim/core/failure.h"

namespace sim::gpu {

namespace {
// Block and table descriptors of the 16 KB granule. The attribute indices follow the firmware's
// memory attributes: 0 normal write-back, 1 device.
constexpr uint64_t kValidTable = 3;
constexpr uint64_t kValidBlock = 1;
constexpr uint64_t kNormal = 0 << 2;
constexpr uint64_t kDevice = 1 << 2;
constexpr uint64_t kAccessedShared = 0x640;  // AF, outer shareable, read-write
constexpr uint64_t kNeverExecute = uint64_t{3} << 53;

void Write(Bus& bus, uint64_t at, uint64_t descriptor) {
    std::memcpy(bus.Bytes(at, 8).data(), &descriptor, 8);
}
}  // namespace

void HostPart::Map(uint64_t topTable, std::span<const Block> blocks) {
    std::memset(bus_.Bytes(table_, kTableBytes).data(), 0, kTableBytes);
    for (const Block& b : blocks) {
        if (b.bus % (uint64_t{1} << kBlockShift) != 0 || b.bus >> kTopShift != 0)
            Fail("host: a block of the firmware's host part must be 32 MB aligned, below 64 GB");
        Write(bus_, table_ + 8 * (b.bus >> kBlockShift),
              b.bus | (b.registers ? kDevice : kNormal) | kAccessedShared | kNeverExecute |
                  kValidBlock);
    }
    Write(bus_, topTable + 8 * ((kBase - kRegionBase) >> kTopShift), table_ | kValidTable);
}

}  // namespace sim::gpu
