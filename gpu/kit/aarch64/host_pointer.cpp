#include "gpu/kit/kit_port.h"
#include "kit/boot/arch.h"
#include "kit/boot/boot.h"
#include "kit/boot/mmu.h"
#include "kit/config.h"
#include "kit/devices/transient.h"

namespace raster {

namespace {

// Whether every page of [address, address + size) is mapped, by the host's own tables, onto the
// host's memory that the configuration names. The processor walks the tables: an address the host
// never mapped, or mapped onto anything else (a device, memory past its own), is refused here
// rather than faulting when the firmware reaches it. No range longer than the host's memory can
// lie in it without overlapping itself, so at most that many pages are walked.
bool MappedOntoHostMemory(uint64_t address, size_t size) {
    const uint64_t hostSize = PLX_config.memory.host_memory_size;
    if (hostSize != 0 && size > hostSize)
        return false;
    const uint64_t page = PLX_mmu_get_page_size();
    const uint64_t end = address + (size != 0 ? size : 1);
    for (uint64_t at = address; at < end;) {
        const uint64_t pageEnd = (at & ~(page - 1)) + page;
        const uint64_t pieceEnd = pageEnd != 0 && pageEnd < end ? pageEnd : end;
        const uint64_t physical = plx_arch_translate(at);
        if (physical == PLX_NO_ADDRESS || !plx_transient_in_host_memory(physical, pieceEnd - at))
            return false;
        at = pieceEnd;
    }
    return true;
}

}  // namespace

// The host's memory is mapped in the host's part of the upper region, at the addresses the host
// gives. The firmware's own part, at the region's start, is none of the host's: an address there,
// or a range that wraps, is refused, so that the host cannot have the firmware write over itself.
// Nor is an address the host's tables leave unmapped, or map onto anything but its memory.
uint8_t* HostPointer(uint64_t address, size_t size) {
    if ((address & ((uint64_t{1} << 44) - 1)) == 0)
        return nullptr;  // An address of 0 is no memory.
    const uint64_t region = ~uint64_t{0} << PLX_config.memory.address_space_bits;
    const uint64_t hostPart = region + _plx_patchbay_kit.private_size.value;
    if (address < hostPart || address + size < address)
        return nullptr;
    if (!MappedOntoHostMemory(address, size))
        return nullptr;
    return reinterpret_cast<uint8_t*>(address);
}

}  // namespace raster
