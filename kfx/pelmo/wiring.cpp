#include "kfx/pelmo/wiring.h"

#include "kfx/core/CLogger.h"
#include "kfx/memory/CMMU.h"
#include "kit/boot/arch.h"
#include "kit/boot/mmu.h"
#include "kit/kernel/cache.h"
#include "kit/kernel/interrupt.h"
#include "kit/status.h"

extern "C" {
// The loader's values; the image carries these until it patches them.
constinit uint64_t sys_shared_base = 0x500000;
constinit uint64_t sys_shared_size = 0xDFB00000;
}

namespace {

constinit bool initialised = false;
constinit bool highPhysical = false;

constexpr uint32_t kWiringFailed = 0x80020012;
constexpr uint64_t kHighPhysicalBits = uint64_t{0xF} << 32;
constexpr uint64_t kAliasBits = uint64_t{3} << 32;

bool PageAligned(uint64_t value) {
    return value % PLX_mmu_get_page_size() == 0;
}

constexpr const char* kSource = "wiring";

// What the framework's manager expects: 0, 99 for a request it must not make, -1 for a failed
// change of the tables.
int Contract(uint32_t status) {
    if (status == 0)
        return 0;
    return status == PLX_BAD_ARGUMENT ? 99 : -1;
}

uint32_t Result(PLX_status status) {
    return status == PLX_OK || status == PLX_BAD_ARGUMENT || status == PLX_NOT_APPLICABLE
               ? status
               : kWiringFailed;
}

}  // namespace

uint32_t WiringAttributes(uint32_t type, uint32_t cacheMode) {
    switch (type) {
    case 1:
        return cacheMode ? 0x11B : 0x41B;
    case 2:
        return cacheMode ? 0x100011B : 0x100041B;
    default:
        return 0;
    }
}

uint32_t PelmoWire(uint64_t virtualAddress, uint64_t physicalAddress, uint64_t size, uint32_t type,
                   uint32_t cacheMode) {
    if (!virtualAddress || !physicalAddress || size == 0 || !PageAligned(physicalAddress) ||
        !PageAligned(virtualAddress) || !PageAligned(size) || cacheMode > 1)
        return PLX_BAD_ARGUMENT;
    if (type == 0) {
        if (initialised)
            CLogger::Error("ERR: ", kSource, __LINE__,
                           "Wiring is currently disabled for mem type %d\n", 0);
        return PLX_BAD_ARGUMENT;
    }
    if (type > 2)
        return PLX_BAD_ARGUMENT;
    const uint64_t physical = highPhysical ? physicalAddress | kHighPhysicalBits : physicalAddress;
    PLX_status status;
    {
        plx_interrupts_off masked;
        status = PLX_mmu_map(PLX_mmu_page_for_ptr(physical), PLX_mmu_page_for_ptr(virtualAddress),
                             PLX_mmu_pages_for_size(size), WiringAttributes(type, cacheMode));
    }
    return Result(status);
}

uint32_t PelmoUnwire(uint64_t virtualAddress, uint64_t size, uint32_t type, uint32_t cacheMode) {
    if (!virtualAddress || size == 0 || !PageAligned(virtualAddress) || !PageAligned(size) ||
        cacheMode > 1)
        return PLX_BAD_ARGUMENT;
    if (type == 0 || type == 2) {
        if (initialised)
            CLogger::Error("ERR: ", kSource, __LINE__,
                           "UnWiring is currently disabled for mem type %d\n", type);
        return PLX_BAD_ARGUMENT;
    }
    if (type != 1)
        return PLX_BAD_ARGUMENT;
    PLX_status status;
    {
        plx_interrupts_off masked;
        status = PLX_mmu_unmap(PLX_mmu_page_for_ptr(virtualAddress), PLX_mmu_pages_for_size(size));
    }
    return Result(status);
}

extern "C" {

void _kfxMMUInit(bool) {
    initialised = true;
    const uint64_t physical =
        PLX_mmu_virt_to_phys(PLX_mmu_page_for_ptr(reinterpret_cast<const void*>(&_kfxMMUInit)));
    highPhysical = physical != PLX_NO_ADDRESS && (physical >> 35 & 1);
}

// The memory description's view is the kit's cache mode: 0 the physical view, uncached; 1 the
// cached alias. The framework's manager asks for shared memory (type 1) only.
int _kfxMMUWire(const void* virtualAddress, const void* physicalAddress, unsigned long length,
                const _sMemInfo* info) {
    if (!info)
        return Contract(PLX_BAD_ARGUMENT);
    return Contract(PelmoWire(reinterpret_cast<uint64_t>(virtualAddress),
                              reinterpret_cast<uint64_t>(physicalAddress), length, info->type,
                              info->view));
}

int _kfxMMUUnwire(const void* virtualAddress, unsigned long length, const _sMemInfo* info) {
    if (!info)
        return Contract(PLX_BAD_ARGUMENT);
    return Contract(
        PelmoUnwire(reinterpret_cast<uint64_t>(virtualAddress), length, info->type, info->view));
}

unsigned long _kfxMMUGetPageSize() {
    return PLX_mmu_get_page_size();
}

unsigned long _kfxMMUGetCacheLineSize() {
    return PLX_cache_get_line_size();
}

void _kfxMMUWindows(uintptr_t* sharedBase, size_t* sharedSize, uintptr_t* imageStart,
                    uintptr_t* imageEnd, uintptr_t* cachedAlias) {
    *sharedBase = sys_shared_base;
    *sharedSize = sys_shared_size;
    ImageExtent(imageStart, imageEnd);
    *cachedAlias = kSharedCachedAlias;
}

uint64_t _kfxMMUGetHeapVirtualAddress(uint64_t* start, uint64_t* size) {
    if (!start || !size)
        return 0;
    const uint64_t page = PLX_mmu_get_page_size();
    const uint64_t first = (*start + page - 1) / page * page;
    const uint64_t end = (*start + *size) / page * page;
    if (end <= first)
        return 0;
    if (end & kAliasBits)
        return 0;
    *start = first;
    *size = end - first;
    return HeapAliasOf(first);
}

}  // extern "C"

void* WireHeap(void* start, size_t* size) {
    if (!start || !size)
        return nullptr;
    uint64_t first = reinterpret_cast<uint64_t>(start);
    uint64_t length = *size;
    const uint64_t alias = _kfxMMUGetHeapVirtualAddress(&first, &length);
    if (!alias)
        return nullptr;
    *size = length;
    if (!HeapAliasIsMapped())
        return reinterpret_cast<void*>(alias);
    if ((first & CMMU::wiringPageMask) || (alias & CMMU::wiringPageMask))
        return reinterpret_cast<void*>(alias);
    // The image runs wherever the host loaded it: the region's physical address is the one its
    // own mapping gives, not its virtual address.
    const uint64_t physical = PLX_mmu_virt_to_phys(PLX_mmu_page_for_ptr(first));
    if (physical == PLX_NO_ADDRESS)
        return reinterpret_cast<void*>(alias);
    // An alias that could not be wired is no heap: the caller keeps the kit's own.
    if (const uint32_t status = PelmoWire(alias, physical, length, 2, 1)) {
        CLogger::Print("sts 0x%x virt_addr:%p, phy_addr:0x%lx len:0x%lx\n", status,
                       reinterpret_cast<void*>(alias), static_cast<unsigned long>(physical),
                       static_cast<unsigned long>(length));
        return nullptr;
    }
    if (const uint32_t status = PelmoWire(first, physical, length, 2, 0))
        CLogger::Print("sts 0x%x virt_addr:0x%lx, phy_addr:0x%lx len:0x%lx\n", status,
                       static_cast<unsigned long>(first), static_cast<unsigned long>(physical),
                       static_cast<unsigned long>(length));
    return reinterpret_cast<void*>(alias);
}
