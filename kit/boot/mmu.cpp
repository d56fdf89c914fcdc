/*
 * Builds and reads the translation tables that map virtual pages to physical ones. A change finds
 * the region that holds the whole page range, turns the attribute word into descriptor bits and
 * walks down from the region's top table, writing blocks where they fit and splitting them where a
 * range covers only part of one. A query walks the same tables and turns the entry it ends at back
 * into an attribute word, so both directions share the kind and access tables. The walk, including
 * its use of the table pool, runs under one interrupt guard, and barriers follow it. A region must
 * be set up before pages in it can be changed.
 */
#include "kit/boot/mmu.h"

#include <cstring>

#include "kit/boot/arch.h"
#include "kit/devices/platform.h"
#include "kit/kernel/interrupt.h"

// Stage-1 descriptors, for the 4 KB and the 16 KB granule alike.

plx_mmu_config _mmu_config;

namespace {

constexpr uint64_t kValid = 1;
constexpr uint64_t kTableOrPage = 3;
constexpr uint64_t kBlock = 1;
constexpr uint64_t kTypeMask = 3;
// Type 3 plus bit 10. Only the low two bits tell a table from a block, so `is_table` looks at
// nothing else.
constexpr uint64_t kTableDescriptor = 0x403;
constexpr uint64_t kAccessFlag = 1 << 10;
constexpr plx_bits kAttributeIndex{2, 3};
constexpr plx_bits kAccessPermissions{6, 2};
constexpr plx_bits kShareability{8, 2};
constexpr plx_bits kPrivilegedNever{53, 1};
constexpr plx_bits kUnprivilegedNever{54, 1};
constexpr plx_bits kSoftware{55, 4};
constexpr uint64_t kOutputMask = 0x0000FFFFFFFFF000;  // Bits 12-47, cut to the granule.

constexpr uint64_t kShareNone = 0;
constexpr uint64_t kShareOuter = 2;
constexpr uint64_t kShareInner = 3;

plx_guard_word mmu_guard;

// Memory kinds and the attribute index (MAIR_EL1 byte) of each.
struct memory_kind {
    uint32_t kind;
    uint32_t index;
};
// The index is not in the order of the kinds, and both columns must stay free of duplicates,
// because a query finds the kind again from the index. Index 5 is the byte that
// PLX_mmu_transients_enable rewrites.
constexpr memory_kind kKinds[] = {
    {0x01, 0}, {0x02, 1}, {0x04, 2}, {0x20, 3}, {0x08, 4}, {0x40, 5},
};

struct access_code {
    uint32_t code;
    uint32_t permissions;  // AP[2:1]
    bool privileged_never;
    bool unprivileged_never;
};
// A query recovers the code from the other three columns together, so no two rows may agree in all
// three. Codes 9, 11 and 45 share permissions 3 and differ only in who may execute.
constexpr access_code kAccess[] = {
    {1, 2, true, true},   {3, 0, true, true},  {5, 2, false, false},  {9, 3, true, true},
    {11, 3, true, false}, {27, 1, true, true}, {45, 3, false, false},
};

// With 16 KB pages the mask loses bits 12 and 13 as well and keeps bits 14-47.
uint64_t output_mask(const plx_mmu_config& mmu) {
    return kOutputMask & ~(mmu.page_size() - 1);
}

uint64_t* table_at(const plx_mmu_config& mmu, uint64_t descriptor) {
    return reinterpret_cast<uint64_t*>((descriptor & output_mask(mmu)) + mmu.physical_offset);
}

uint64_t physical_of(const plx_mmu_config& mmu, const uint64_t* table) {
    return reinterpret_cast<uintptr_t>(table) - mmu.physical_offset;
}

// The clearing matters: a zero entry is an invalid one, so a new table maps nothing until it is
// filled. Running out aborts, so callers need not check for null.
uint64_t* take_table(plx_mmu_config& mmu) {
    if (mmu.used >= mmu.table_count)
        PLX_abort("MMU out of tables: %zu,%zu,%u", size_t(mmu.table_count), size_t(mmu.used), 0u);
    auto* table = reinterpret_cast<uint64_t*>(mmu.pool + mmu.used++ * mmu.page_size());
    std::memset(table, 0, mmu.page_size());
    return table;
}

// Whether a block descriptor may stand at a level: 1 GB and 2 MB blocks with 4 KB pages, 32 MB
// blocks with 16 KB pages.
bool blocks_allowed(const plx_mmu_config& mmu, uint64_t shift) {
    return mmu.page_shift == 12 ? shift <= 30 : shift <= 25;
}

// A page at the last level carries the same type bits as a table, so the level has to decide
// first.
bool is_table(const plx_mmu_config& mmu, uint64_t entry, uint64_t shift) {
    return shift != mmu.page_shift && (entry & kTypeMask) == kTableOrPage;
}

// Replaces a block (or an empty entry) by a table that maps the same, one level down.
uint64_t* split(plx_mmu_config& mmu, uint64_t* entry, uint64_t shift) {
    uint64_t* table = take_table(mmu);
    const uint64_t old = *entry;
    if (old & kValid) {
        // With 16 KB pages a 32 MB block (shift 25) becomes 2048 pages of shift 14, which need the
        // page type. With 4 KB pages a 1 GB block (shift 30) becomes 512 blocks of 2 MB, which
        // keep the block type.
        const uint64_t child_shift = shift - mmu.bits_per_level();
        const uint64_t child_size = uint64_t{1} << child_shift;
        const uint64_t type = child_shift == mmu.page_shift ? kTableOrPage : kBlock;
        const uint64_t base = old & output_mask(mmu);
        const uint64_t attributes = old & ~output_mask(mmu) & ~kTypeMask;
        for (uint64_t i = 0; i < mmu.entries(); ++i)
            table[i] = attributes | type | (base + i * child_size);
    }
    *entry = kTableDescriptor | physical_of(mmu, table);
    return table;
}

struct plx_mmu_walk {
    plx_mmu_config& mmu;
    const plx_mmu_region& region;
    uint64_t descriptor;  // Without type and address; 0 unmaps.
    bool keep_address;

    void run(uint64_t* table, uint64_t shift, uint64_t address, uint64_t physical, uint64_t size);
};

// Handles one level and calls itself for the parts that need a finer one. `size` must be a
// multiple of the page size, so that at the last level each step covers exactly one page.
void plx_mmu_walk::run(uint64_t* table, uint64_t shift, uint64_t address, uint64_t physical,
                       uint64_t size) {
    const uint64_t coverage = uint64_t{1} << shift;
    const uint64_t region_start = region.first_page << mmu.page_shift;
    const bool last = shift == mmu.page_shift;
    while (size) {
        // Counting from the region's start makes its first entry index 0. In an upper region of 32
        // bits with 4 KB pages, address 0xFFFFFFFF40000000 gets index 1 at shift 30, where the
        // plain address bits would give 509.
        const uint64_t index = ((address - region_start) >> shift) & (mmu.entries() - 1);
        uint64_t* entry = &table[index];
        const uint64_t offset = address & (coverage - 1);
        const uint64_t chunk = coverage - offset < size ? coverage - offset : size;
        // A block's output address must be aligned to the block's size. An update keeps the
        // address already in the entry, so it has no such condition.
        const bool whole =
            offset == 0 && chunk == coverage && (keep_address || (physical & (coverage - 1)) == 0);
        // An existing table is followed even when the chunk would fill a whole block. Tables are
        // therefore not merged back into blocks, and a split costs its table once.
        if (!last && is_table(mmu, *entry, shift)) {
            run(table_at(mmu, *entry), shift - mmu.bits_per_level(), address, physical, chunk);
        } else if (!last && (!whole || !blocks_allowed(mmu, shift))) {
            // Nothing to keep or to clear under an empty entry.
            if ((*entry & kValid) || (descriptor && !keep_address))
                run(split(mmu, entry, shift), shift - mmu.bits_per_level(), address, physical,
                    chunk);
        } else if (!descriptor) {
            *entry = 0;
            plx_arch_invalidate_tlb(address);
        } else if (keep_address) {
            // An update leaves empty entries empty, so it can run over a range with holes without
            // creating mappings.
            if (*entry & kValid) {
                *entry = descriptor | (last ? kTableOrPage : kBlock) | (*entry & output_mask(mmu));
                plx_arch_invalidate_tlb(address);
            }
        } else {
            *entry = descriptor | (last ? kTableOrPage : kBlock) | (physical & output_mask(mmu));
            plx_arch_invalidate_tlb(address);
        }
        address += chunk;
        physical += chunk;
        size -= chunk;
    }
}

}  // namespace

// PLX_MMU_DATA, for example, is kind 1 with code 27: index 0, permissions 1, both execute-never
// bits and, by default, outer shareability. That gives 0x640 plus bits 53 and 54.
bool plx_mmu_attributes_to_descriptor(PLX_mmu_attributes attributes, uint64_t* descriptor) {
    const uint32_t kind = (attributes & PLX_MMU_KIND_MASK) >> 8;
    const uint32_t code = attributes & PLX_MMU_ACCESS_MASK;
    const memory_kind* memory = nullptr;
    for (const memory_kind& k : kKinds)
        if (k.kind == kind)
            memory = &k;
    const access_code* access = nullptr;
    for (const access_code& a : kAccess)
        if (a.code == code)
            access = &a;
    // The mask covers the level shift that a query reports in bits 16-23, so a query's result must
    // have those bits cleared before it is used as an attribute word.
    if ((kind && !memory) || (code && !access) || (attributes & 0xF0FF0000u))
        return false;
    // One missing half is enough to mean "no mapping": a kind without an access code unmaps too.
    if (!kind || !code) {
        *descriptor = 0;
        return true;
    }
    uint64_t share = kShareNone;
    if (kind == 0x01) {
        switch (attributes & PLX_MMU_SHAREABILITY_MASK) {
        case PLX_MMU_INNER_SHAREABLE:
            share = kShareInner;
            break;
        case PLX_MMU_OUTER_SHAREABLE:
            share = kShareOuter;
            break;
        case PLX_MMU_NON_SHAREABLE:
            share = kShareNone;
            break;
        default:
            // No shareability was given, so memory that privileged code can execute becomes
            // non-shareable and other cached memory outer shareable.
            share = access->privileged_never ? kShareOuter : kShareNone;
            break;
        }
    }
    *descriptor = kAccessFlag | kAttributeIndex.put(memory->index) |
                  kAccessPermissions.put(access->permissions) | kShareability.put(share) |
                  kPrivilegedNever.put(access->privileged_never) |
                  kUnprivilegedNever.put(access->unprivileged_never) |
                  kSoftware.put(PLX_MMU_SOFTWARE_BITS.get(attributes));
    return true;
}

plx_mmu_region* plx_mmu_region_for_range(plx_mmu_config& mmu, uint64_t virtual_page,
                                         uint64_t count) {
    for (plx_mmu_region& region : mmu.regions)
        if (region.contains(virtual_page, count))
            return &region;
    return nullptr;
}

void plx_mmu_region_init(plx_mmu_config& mmu, plx_mmu_region& region, uint64_t start,
                         uint32_t size_bits, uint64_t* top) {
    // The walk starts at the level whose table covers the whole region.
    uint64_t shift = mmu.page_shift;
    // With 16 KB pages and 36 bits, the shift goes from 14 to 25 and stops, since 25 + 11 reaches
    // 36: one top table of 2048 entries of 32 MB. `size_bits` must not be below the page shift, or
    // the page count below would wrap. A `top` passed in keeps its contents.
    while (shift + mmu.bits_per_level() < size_bits)
        shift += mmu.bits_per_level();
    region.top = top ? top : take_table(mmu);
    region.top_shift = shift;
    region.first_page = start >> mmu.page_shift;
    region.page_count = uint64_t{1} << (size_bits - mmu.page_shift);
}

// The range is checked before the attributes, so a range outside both regions gives
// PLX_NOT_APPLICABLE even with an invalid word. Neither refusal touches a table.
PLX_status plx_mmu_change(plx_mmu_config& mmu, uint64_t physical_page, uint64_t virtual_page,
                          uint64_t count, PLX_mmu_attributes attributes) {
    plx_mmu_region* region = plx_mmu_region_for_range(mmu, virtual_page, count);
    if (!region)
        return PLX_NOT_APPLICABLE;
    uint64_t descriptor;
    if (!plx_mmu_attributes_to_descriptor(attributes, &descriptor))
        return PLX_BAD_ARGUMENT;
    const bool keep = physical_page == PLX_MMU_KEEP_ADDRESS;
    {
        plx_interrupt_guard guard(mmu_guard);
        plx_mmu_walk{mmu, *region, descriptor, keep}.run(
            region->top, region->top_shift, virtual_page << mmu.page_shift,
            keep ? 0 : physical_page << mmu.page_shift, count << mmu.page_shift);
    }
    platform::DataBarrier();
    platform::InstructionBarrier();
    return PLX_OK;
}

PLX_mmu_attributes plx_mmu_query(const plx_mmu_config& mmu, uint64_t virtual_page,
                                 uint64_t* physical_address) {
    const plx_mmu_region* region =
        plx_mmu_region_for_range(const_cast<plx_mmu_config&>(mmu), virtual_page, 1);
    if (!region)
        return 0;
    const uint64_t address = virtual_page << mmu.page_shift;
    const uint64_t region_start = region->first_page << mmu.page_shift;
    const uint64_t* table = region->top;
    // Ends at the last level at the latest, because `is_table` is false there. `physical_address`
    // is written only for a mapped page.
    for (uint64_t shift = region->top_shift;; shift -= mmu.bits_per_level()) {
        const uint64_t entry = table[((address - region_start) >> shift) & (mmu.entries() - 1)];
        if (!(entry & kValid))
            return 0;
        if (is_table(mmu, entry, shift)) {
            table = table_at(mmu, entry);
            continue;
        }
        uint32_t kind = 0;
        for (const memory_kind& k : kKinds)
            if (k.index == kAttributeIndex.get(entry))
                kind = k.kind;
        if (!kind)
            return 0;
        uint32_t code = 0;
        for (const access_code& a : kAccess)
            if (a.permissions == kAccessPermissions.get(entry) &&
                a.privileged_never == bool(kPrivilegedNever.get(entry)) &&
                a.unprivileged_never == bool(kUnprivilegedNever.get(entry)))
                code = a.code;
        // Indexed by the descriptor's shareability field. Value 1 has no attribute bits, and the
        // conversion above does not produce it.
        static constexpr uint32_t kShareBits[] = {PLX_MMU_NON_SHAREABLE, 0, PLX_MMU_OUTER_SHAREABLE,
                                                  PLX_MMU_INNER_SHAREABLE};
        if (physical_address)
            *physical_address = (entry & output_mask(mmu) & ~((uint64_t{1} << shift) - 1)) |
                                (address & ((uint64_t{1} << shift) - 1));
        return kind << 8 | code | kShareBits[kShareability.get(entry)] |
               PLX_MMU_LEVEL_SHIFT.put(shift) | PLX_MMU_SOFTWARE_BITS.put(kSoftware.get(entry));
    }
}

PLX_status _plx_mmu_map(uint64_t physical_page, uint64_t virtual_page, uint64_t count,
                        PLX_mmu_attributes attributes) {
    return plx_mmu_change(_mmu_config, physical_page, virtual_page, count, attributes);
}

PLX_status _plx_mmu_unmap(uint64_t virtual_page, uint64_t count) {
    return plx_mmu_change(_mmu_config, 0, virtual_page, count, 0);
}

// Attributes of 0 unmap the range here as well, since the walk tests for an empty descriptor
// before it looks at `keep_address`.
PLX_status _plx_mmu_update_mapping(uint64_t virtual_page, uint64_t count,
                                   PLX_mmu_attributes attributes) {
    return plx_mmu_change(_mmu_config, PLX_MMU_KEEP_ADDRESS, virtual_page, count, attributes);
}

PLX_mmu_attributes plx_mmu_query_page(uint64_t virtual_page, uint64_t* physical_address) {
    return plx_mmu_query(_mmu_config, virtual_page, physical_address);
}
