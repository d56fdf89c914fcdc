/*
 * Turns a list of memory regions into two-level translation tables and later changes attributes in
 * place. The first pass decides which 32 MiB slots need a level-3 table and allocates them all in
 * one piece with the master table; the second writes the entries, using the table numbers the
 * first left in file-level state. Both passes therefore need the same list, in that order. MMUInit
 * loads the finished tables, after which lookups and MMUReconfigure work directly on them through
 * the master pointer.
 */
#include "kfx/rtxc/translation_tables.h"

#include <cstring>

#include "kfx/os/heap.h"
#include "kfx/rtxc/bsp.h"
#include "platform/core.h"

namespace {

// Markers for the work arrays: kUnset and kNeedsTable appear in attributes, kBlock in tableNumber.
// They cannot be mistaken for real values, as stored attributes have bit 15 clear and table
// numbers stay at or below 2048.
constexpr uint16_t kUnset = 0xFFFF;
constexpr uint16_t kNeedsTable = 0xFFFD;
constexpr uint16_t kBlock = 0xFFFE;
constexpr uint64_t kTableEntry = 0x603;
constexpr uint64_t kHighest = 0xF'FFFF'FFFF;

constinit uint64_t* master = nullptr;
constinit uint8_t* allocation = nullptr;
constinit const sMMURegion* kept = nullptr;
constinit size_t keptCount = 0;
// The work state of the two passes.
constinit uint16_t* pages = nullptr;
constinit uint16_t* attributes = nullptr;
constinit uint16_t* tableNumber = nullptr;

void FreeWork() {
    _kfxFree(pages);
    _kfxFree(attributes);
    _kfxFree(tableNumber);
    // Cleared so that a second call does not free the same memory again.
    pages = attributes = tableNumber = nullptr;
}

// With PageOf, splits an address into its two indexes: 0x2'1003'0000 is slot 0x108, page 0xC.
uint64_t SlotOf(uint64_t address) {
    return address >> 25 & 0x7FF;
}

uint64_t PageOf(uint64_t address) {
    return address >> 14 & 0x7FF;
}

// Expands the 16-bit form: bits 0 to 10 stay in place and bits 11 to 13 move to bits 52 to 54, so
// 0x3641 becomes 0x0060'0000'0000'0641. Bit 15 means no access and gives 0.
uint64_t Descriptor(uint16_t shortAttributes) {
    if (shortAttributes & 0x8000)
        return 0;
    return (shortAttributes & 0x7FFu) | static_cast<uint64_t>((shortAttributes >> 11) & 7) << 52;
}

// The level-3 table of a slot's master entry, or null.
uint64_t* TableOf(uint64_t entry) {
    if ((entry & 3) != 3)
        return nullptr;
    return reinterpret_cast<uint64_t*>(entry & 0x0000'FFFF'FFFF'C000);
}

}  // namespace

extern "C" {

uint16_t MMUEntryShortAttributes(const sMMURegion* r) {
    switch (r->type) {
    case kMMUNoAccess:
        return 0x8000;
    case kMMUUncached:
        // Executable uncached or device memory is refused: 0xFFFF has bit 15 set, so Descriptor
        // treats it as no access.
        return r->executable ? 0xFFFF : 0x3449;
    case kMMUDevice:
        return r->executable ? 0xFFFF : 0x3455;
    default:
        return r->executable ? 0x601 : 0x3641;
    }
}

bool MMUAllocatePageTables(const sMMURegion* regions, size_t count) {
    kept = regions;
    keptCount = count;
    size_t slots = 0;
    for (size_t i = 0; i < count; i++) {
        const sMMURegion& r = regions[i];
        if (!r.size)
            continue;
        if (r.physical % kMMUPage || r.virtualAddress % kMMUPage || r.size % kMMUPage ||
            r.virtualAddress + r.size - 1 > kHighest || r.physical + r.size - 1 > kHighest)
            return false;
        const size_t last = SlotOf(r.virtualAddress + r.size - 1) + 1;
        slots = last > slots ? last : slots;
    }
    FreeWork();
    pages = static_cast<uint16_t*>(_kfxCalloc(slots, sizeof(uint16_t)));
    attributes = static_cast<uint16_t*>(_kfxMalloc(slots * sizeof(uint16_t)));
    tableNumber = static_cast<uint16_t*>(_kfxCalloc(slots, sizeof(uint16_t)));
    if (!pages || !attributes || !tableNumber) {
        FreeWork();
        return false;
    }
    for (size_t s = 0; s < slots; s++)
        attributes[s] = kUnset;
    // Merges one region's wish into a slot. A slot stays a block only while its regions agree on
    // attributes that have bits 11 to 13 and 15 clear, which of the values above only 0x601 does.
    // kNeedsTable is final, since no later attributes can equal it.
    const auto follow = [&](size_t slot, uint16_t a, bool blocks) {
        const uint16_t plain = a & static_cast<uint16_t>(~0x3800);
        if (!blocks || (a & 0x3800) || (a & 0x8000) ||
            (attributes[slot] != kUnset && attributes[slot] != plain))
            attributes[slot] = kNeedsTable;
        else if (attributes[slot] == kUnset)
            attributes[slot] = plain;
    };
    for (size_t i = 0; i < count; i++) {
        const sMMURegion& r = regions[i];
        if (!r.size)
            continue;
        const uint16_t a = MMUEntryShortAttributes(&r);
        const uint64_t first = SlotOf(r.virtualAddress);
        const uint64_t lastByte = r.virtualAddress + r.size - 1;
        const uint64_t lastSlot = SlotOf(lastByte);
        for (uint64_t s = first; s < lastSlot; s++) {
            pages[s] = kMMUEntries;
            follow(s, a, r.blocksAllowed != 0);
        }
        const uint64_t lastPage = PageOf(lastByte);
        if (lastPage >= pages[lastSlot])
            pages[lastSlot] = static_cast<uint16_t>(lastPage + 1);
        follow(lastSlot, a, true);
    }
    // Number 0 is the master table itself, so level-3 tables count from 1. Slots no region touches
    // are marked kBlock too, but their master entries stay 0.
    size_t tables = 1;
    for (size_t s = 0; s < slots; s++)
        if (pages[s] && attributes[s] == kNeedsTable)
            tableNumber[s] = static_cast<uint16_t>(tables++);
        else
            tableNumber[s] = kBlock;
    // The extra page leaves room to round the start up to a 16 KiB boundary: 0x81230 becomes
    // 0x84000.
    allocation = static_cast<uint8_t*>(_kfxMalloc((tables + 1) * kMMUPage));
    if (!allocation) {
        FreeWork();
        return false;
    }
    uint8_t* aligned = reinterpret_cast<uint8_t*>(
        (reinterpret_cast<uintptr_t>(allocation) + kMMUPage - 1) & ~(kMMUPage - 1));
    // MMUFillPageTables takes 0 to mean an entry not yet written.
    std::memset(aligned, 0, tables * kMMUPage);
    master = reinterpret_cast<uint64_t*>(aligned);
    return true;
}

// Only empty entries are written, so where regions overlap the earlier one in the list wins.
void MMUFillPageTables(const sMMURegion* regions, size_t count) {
    auto* aligned = reinterpret_cast<uint8_t*>(master);
    for (size_t i = 0; i < count; i++) {
        const sMMURegion& r = regions[i];
        if (!r.size)
            continue;
        const uint16_t a = MMUEntryShortAttributes(&r);
        const uint64_t descriptor = Descriptor(a);
        uint64_t physical = r.physical;
        for (uint64_t v = r.virtualAddress; v < r.virtualAddress + r.size;
             v += kMMUPage, physical += kMMUPage) {
            const uint64_t s = SlotOf(v);
            uint64_t& entry = master[s];
            if (tableNumber[s] == kBlock) {
                if (entry == 0)
                    entry = descriptor ? (descriptor | (physical & 0xF'FE00'0000)) : 0;
                // The whole slot is one block: skip to the next slot.
                const uint64_t next = (v | (kMMUSlot - 1)) + 1;
                // The loop step adds one more page to both addresses. From v = 0x8000'4000,
                // physical gains 0x1FF'8000 here and v becomes 0x81FF'C000; the step then brings v
                // to 0x8200'0000.
                physical += next - v - kMMUPage;
                v = next - kMMUPage;
                continue;
            }
            uint64_t* table = reinterpret_cast<uint64_t*>(aligned + tableNumber[s] * kMMUPage);
            if (entry == 0)
                entry = kTableEntry | reinterpret_cast<uint64_t>(table);
            // A page without access keeps its output address, so that wiring it later maps it
            // where it belongs.
            uint64_t& page = table[PageOf(v)];
            // Bit 1 keeps even a no-access page at physical address 0 from looking empty, so a
            // later region cannot claim it.
            if (page == 0)
                page = descriptor | 2 | (physical & 0xF'FFFF'C000);
        }
    }
}

bool MMUBuild(const sMMURegion* regions, size_t count) {
    if (!MMUAllocatePageTables(regions, count))
        return false;
    MMUFillPageTables(regions, count);
    // Only the work arrays go; the tables stay in use.
    FreeWork();
    return true;
}

void MMUInit(const sMMURegion* regions, size_t count) {
    if (!MMUBuild(regions, count))
        bsp_halt(0x50);
    MMULoad(master);
}

// Reads the output address whether or not access is allowed, so pages mapped without access are
// translated too.
uint64_t MMUPhysicalAddress(uint64_t virtualAddress) {
    if (!master)
        return 0;
    const uint64_t entry = master[SlotOf(virtualAddress)];
    if (entry & 2) {
        const uint64_t* table = TableOf(entry);
        if (!table)
            return 0;
        return (table[PageOf(virtualAddress)] & 0xF'FFFF'C000) + (virtualAddress & (kMMUPage - 1));
    }
    return (entry & 0xF'FE00'0000) + (virtualAddress & (kMMUSlot - 1));
}

// Changes attributes only: the output address and bit 1 come from the existing entry and
// r->physical is ignored, so the range must already be covered by MMUBuild. In a block slot the
// whole 32 MiB changes, at the first page; later pages find the entry equal and are not counted
// again.
int MMUReconfigure(const sMMURegion* r) {
    if (!master)
        bsp_halt(0x51);
    const uint64_t descriptor = Descriptor(MMUEntryShortAttributes(r));
    uint64_t* firstChanged = nullptr;
    size_t changed = 0;
    for (uint64_t v = r->virtualAddress; v < r->virtualAddress + r->size; v += kMMUPage) {
        uint64_t* entry = &master[SlotOf(v)];
        if ((*entry & 3) == 3) {
            uint64_t* table = TableOf(*entry);
            if (!table)
                bsp_halt(0x52);
            entry = &table[PageOf(v)];
        }
        const uint64_t address = *entry & 0xF'FFFF'C000;
        const uint64_t updated = (descriptor ? descriptor : 0) | (*entry & 2) | address;
        if (updated != *entry) {
            *entry = updated;
            if (!firstChanged)
                firstChanged = entry;
            changed++;
        }
    }
    if (firstChanged)
        MMUInvalidate(firstChanged, changed * sizeof(uint64_t));
    return 0;
}

const uint64_t* MMUMasterTable() {
    return master;
}

void BSP_mmu_init(bool pageWiring) {
    const sFirmwareHeader& h = _firmware_header;
    const uint64_t ram = h.ramBase;
    const uint64_t shared = h.sharedBase;
    // Static because MMUAllocatePageTables keeps a pointer to the list.
    static constinit sMMURegion regions[10] = {};
    regions[0] = {ram, ram, kMMUPage, 0, 1, kMMUNoAccess, 0};
    regions[1] = {ram + kMMUPage, ram + kMMUPage, h.ramSize - kMMUPage, 1, 1, kMMUCached, 0};
    // A second, uncached view of the same RAM, with address bit 32 set.
    regions[2] = {ram + kMMUPage,
                  (ram + kMMUPage) | uint64_t{1} << 32,
                  h.ramSize - kMMUPage,
                  0,
                  1,
                  kMMUUncached,
                  0};
    // With page wiring, shared memory starts without access and with a table entry per page, so
    // MMUReconfigure can open single pages later. Otherwise it is uncached here and cached in the
    // view with bit 32 set, the reverse of RAM.
    regions[3] = {shared,
                  shared,
                  h.sharedSize,
                  0,
                  pageWiring ? 0u : 1u,
                  pageWiring ? kMMUNoAccess : kMMUUncached,
                  0};
    regions[4] = {shared, shared | uint64_t{1} << 32, h.sharedSize,
                  0,      pageWiring ? 0u : 1u,       pageWiring ? kMMUNoAccess : kMMUCached,
                  0};
    // The size shrinks as the start rises, which fixes the end: a sharedBase of 0x0100'0000 gives
    // 0xF100'0000 plus 0x0EF0'0000, ending at 0xFFF0'0000.
    regions[5] = {shared | 0xF0000000,
                  shared | 0xF0000000,
                  static_cast<uint32_t>(0x0FF00000 - static_cast<uint32_t>(shared)),
                  0,
                  1,
                  kMMUDevice,
                  0};
    regions[6] = {0x2'2A00'0000, 0x2'2A00'0000, kMMUSlot, 0, 1, kMMUDevice, 0};
    regions[7] = {0x2'3520'4000, 0x2'3520'4000, kMMUPage, 0, 1, kMMUDevice, 0};
    // The performance monitor, which the debug agent reads.
    regions[8] = {0x2'1003'0000, 0x2'1003'0000, kMMUPage, 0, 1, kMMUDevice, 0};
    // The debug block, whose cross triggers the capture filter's debug halt sets.
    regions[9] = {0x2'1002'0000, 0x2'1002'0000, kMMUPage, 0, 1, kMMUDevice, 0};
    MMUInit(regions, 10);
}

}  // extern "C"
