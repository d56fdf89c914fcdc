#pragma once

// The translation tables of the static memory map: stage 1, 16 KiB pages, 36-bit virtual
// addresses. The master table has 2048 slots of 32 MiB, each a block or a level-3 table of 2048
// pages. Built once from a list of regions before the kernel starts; afterwards only the
// attributes of mapped pages change (for the wiring of shared memory).

#include <cstddef>
#include <cstdint>

struct sMMURegion {
    uint64_t physical;
    uint64_t virtualAddress;
    uint64_t size;  // 0: ignored
    uint32_t executable;
    uint32_t blocksAllowed;
    uint32_t type;  // eMMURegionType
    uint32_t reserved;
};
static_assert(sizeof(sMMURegion) == 40);

enum eMMURegionType : uint32_t {
    kMMUNoAccess = 0,
    kMMUUncached = 1,
    kMMUCached = 2,
    kMMUDevice = 5,
};

inline constexpr uint64_t kMMUPage = 0x4000;
inline constexpr uint64_t kMMUSlot = 0x0200'0000;
inline constexpr size_t kMMUEntries = 2048;
inline constexpr uint64_t kMMUMair = 0xF0F404FF;
inline constexpr uint64_t kMMUTcr = 0x2'0F80'8F1C;

extern "C" {
uint16_t MMUEntryShortAttributes(const sMMURegion* region);
// Builds the tables; false when a region is misaligned, too high, or memory runs out.
bool MMUBuild(const sMMURegion* regions, size_t count);
// The two passes of MMUBuild: count and allocate the tables, then write their entries.
bool MMUAllocatePageTables(const sMMURegion* regions, size_t count);
void MMUFillPageTables(const sMMURegion* regions, size_t count);
// Builds and turns the MMU and caches on; stops the processor on an impossible map.
void MMUInit(const sMMURegion* regions, size_t count);
void BSP_mmu_init(bool pageWiring);
uint64_t MMUPhysicalAddress(uint64_t virtualAddress);
int MMUReconfigure(const sMMURegion* region);
// The master table, or null before MMUBuild.
const uint64_t* MMUMasterTable();
// Loads the tables into the processor (nothing on the build machine).
void MMULoad(const uint64_t* master);
void MMUInvalidate(const void* first, size_t bytes);
}
