/*
 * Checks the table code on ordinary memory, without a real MMU, for 16 KB and 4 KB pages. Each
 * test builds its own pool, sets up one region, changes it through `plx_mmu_change` and reads the
 * result back through `plx_mmu_query`. The first two tests pin down exact cases, such as the
 * number of tables used and the refusals, while the last compares long random sequences with a
 * simple model.
 */
#include "kit/boot/mmu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>

#include "sim/core/bare_core.h"

namespace {

// A pool of tables in ordinary memory; physical addresses equal virtual ones.
struct TablePool {
    // The memory is not cleared here, since each table is cleared when it is taken. It must be
    // page-aligned, because a descriptor has no room for the low bits of a table's address.
    TablePool(uint32_t page_shift, uint64_t tables) {
        mmu.page_shift = page_shift;
        mmu.table_count = tables;
        memory = std::aligned_alloc(mmu.page_size(), tables * mmu.page_size());
        mmu.pool = reinterpret_cast<uintptr_t>(memory);
    }
    ~TablePool() { std::free(memory); }

    // Table changes run in the MMU's interrupt guard, so they need a core to mask.
    sim::BareProcessor core;
    void* memory;
    plx_mmu_config mmu;
};

// `region_bits` must make the top table's entries exactly one `block` in size, or the table counts
// in the first test no longer hold.
struct Granule {
    uint32_t page_shift;
    uint64_t block;  // A block that the region's top table maps with one entry.
    uint32_t region_bits;
};

class Mmu : public ::testing::TestWithParam<Granule> {};

// A device range of one block at block-aligned addresses costs no table; unmapping one page in
// its middle costs exactly one and leaves every other page as it was.
TEST_P(Mmu, AlignedBlockTakesNoTableAndSplitsOnce) {
    const Granule granule = GetParam();
    TablePool pool(granule.page_shift, 8);
    plx_mmu_region_init(pool.mmu, pool.mmu.regions[0], 0, granule.region_bits);
    const uint64_t used = pool.mmu.used;
    const uint64_t pages = granule.block >> granule.page_shift;
    // Different multiples of the block, so both addresses are aligned while a mix-up of virtual
    // and physical would show. With 16 KB pages these are pages 6144 and 10240.
    const uint64_t virtual_page = (granule.block * 3) >> granule.page_shift;
    const uint64_t physical_page = (granule.block * 5) >> granule.page_shift;

    ASSERT_EQ(plx_mmu_change(pool.mmu, physical_page, virtual_page, pages, PLX_MMU_REGISTERS),
              PLX_OK);
    EXPECT_EQ(pool.mmu.used, used);
    uint64_t physical = 0;
    // Page 7 lies inside the block, so its address must come from the block's base plus the
    // offset. The mask drops the level shift, and device memory reads back as non-shareable.
    EXPECT_EQ(plx_mmu_query(pool.mmu, virtual_page + 7, &physical) & 0xFFFF,
              uint32_t{PLX_MMU_REGISTERS | PLX_MMU_NON_SHAREABLE});
    EXPECT_EQ(physical, (physical_page + 7) << granule.page_shift);

    ASSERT_EQ(plx_mmu_change(pool.mmu, 0, virtual_page + pages / 2, 1, 0), PLX_OK);
    EXPECT_EQ(pool.mmu.used, used + 1);
    for (uint64_t i = 0; i < pages; ++i) {
        const PLX_mmu_attributes attributes = plx_mmu_query(pool.mmu, virtual_page + i, &physical);
        if (i == pages / 2) {
            EXPECT_EQ(attributes, 0u);
        } else {
            ASSERT_EQ(attributes & PLX_MMU_ACCESS_MASK, uint32_t{PLX_MMU_READ_WRITE}) << i;
            ASSERT_EQ(physical, (physical_page + i) << granule.page_shift);
            // The untouched neighbours are now mapped by single pages too, because the split
            // replaced the whole block.
            ASSERT_EQ(PLX_MMU_LEVEL_SHIFT.get(attributes), granule.page_shift);
        }
    }
}

TEST_P(Mmu, UpdateKeepsAddressesAndRefusesWhatItCannotDo) {
    const Granule granule = GetParam();
    TablePool pool(granule.page_shift, 8);
    // The upper region starts at 0xFFFFFFFF00000000, so this also covers index calculation from a
    // start other than 0.
    plx_mmu_region_init(pool.mmu, pool.mmu.regions[1], ~uint64_t{0} << 32, 32);
    const uint64_t first = pool.mmu.regions[1].first_page;
    ASSERT_EQ(plx_mmu_change(pool.mmu, 0x1234, first + 10, 4, PLX_MMU_CODE), PLX_OK);
    // Changes only the middle two of the four pages and adds software bits of value 5.
    ASSERT_EQ(plx_mmu_change(pool.mmu, PLX_MMU_KEEP_ADDRESS, first + 11, 2,
                             PLX_MMU_DATA | PLX_MMU_INNER_SHAREABLE | 0x5000000),
              PLX_OK);
    uint64_t physical = 0;
    EXPECT_EQ(plx_mmu_query(pool.mmu, first + 10, &physical) & 0xFF00FFFF,
              uint32_t{PLX_MMU_CODE | PLX_MMU_NON_SHAREABLE});
    EXPECT_EQ(plx_mmu_query(pool.mmu, first + 12, &physical) & 0xFF00FFFF,
              uint32_t{PLX_MMU_DATA | PLX_MMU_INNER_SHAREABLE | 0x5000000});
    // Page `first + 12` is the third of the run that began at 0x1234, so the update must have left
    // 0x1236 in place.
    EXPECT_EQ(physical, uint64_t{0x1236} << granule.page_shift);

    // Page 10 belongs to the lower region, which was never set up here. The next two lines use a
    // kind of two combined bits and an access code that has no row.
    EXPECT_EQ(plx_mmu_change(pool.mmu, 0, 10, 1, PLX_MMU_DATA), PLX_NOT_APPLICABLE);
    EXPECT_EQ(plx_mmu_change(pool.mmu, 0, first, 1, 0x300 | PLX_MMU_READ_WRITE), PLX_BAD_ARGUMENT);
    EXPECT_EQ(plx_mmu_change(pool.mmu, 0, first, 1, PLX_MMU_CACHED | 7), PLX_BAD_ARGUMENT);
    EXPECT_EQ(plx_mmu_query(pool.mmu, first + 9, nullptr), 0u);
}

// Random maps, unmaps and updates over a small window, compared page by page with a reference
// that remembers each page's address and attributes.
TEST_P(Mmu, SurvivesLongRandomSequences) {
    const Granule granule = GetParam();
    // Far more tables than needed: the window spans three top-level entries, so the top table and
    // three splits are the most it can take.
    TablePool pool(granule.page_shift, 512);
    plx_mmu_region_init(pool.mmu, pool.mmu.regions[0], 0, granule.region_bits);
    const uint64_t window = 3 * (granule.block >> granule.page_shift);
    // Starting one block above 0 lets a wrong index or a lost offset land outside the window's own
    // pages.
    const uint64_t base = granule.block >> granule.page_shift;

    struct Page {
        uint64_t physical;
        PLX_mmu_attributes attributes;
    };
    std::map<uint64_t, Page> reference;
    constexpr PLX_mmu_attributes kChoices[] = {PLX_MMU_DATA, PLX_MMU_CODE, PLX_MMU_REGISTERS,
                                               PLX_MMU_CACHED | PLX_MMU_KERNEL_READ,
                                               PLX_MMU_INNER_UNCACHED | PLX_MMU_READ_WRITE};
    // Must follow the defaults in `plx_mmu_attributes_to_descriptor`. It tests only for
    // PLX_MMU_EXECUTE, so adding another privileged executable code to the choices means extending
    // it.
    auto normal = [](PLX_mmu_attributes a) {
        // What a query gives back for the word: default shareability made explicit.
        if ((a & PLX_MMU_KIND_MASK) != PLX_MMU_CACHED)
            return a | PLX_MMU_NON_SHAREABLE;
        const bool executable = (a & PLX_MMU_ACCESS_MASK) == PLX_MMU_EXECUTE;
        return a | (executable ? PLX_MMU_NON_SHAREABLE : PLX_MMU_OUTER_SHAREABLE);
    };
    // The fixed seed makes a failing step repeatable.
    std::mt19937_64 random(7);
    for (int step = 0; step < 3000; ++step) {
        // Mostly short runs, sometimes whole aligned blocks.
        const bool block = random() % 8 == 0;
        const uint64_t count = block ? window / 3 : 1 + random() % 40;
        const uint64_t first =
            block ? base + (random() % 3) * (window / 3) : base + random() % (window - count);
        // Block runs get block-aligned physical pages so that they can be mapped by one entry,
        // while short runs may start at any page.
        const uint64_t physical = block ? (random() % 64) * (window / 3) : random() % 100000;
        const PLX_mmu_attributes attributes = kChoices[random() % 5];
        switch (random() % 3) {
        case 0:
            ASSERT_EQ(plx_mmu_change(pool.mmu, physical, first, count, attributes), PLX_OK);
            for (uint64_t i = 0; i < count; ++i)
                reference[first + i] = {physical + i, normal(attributes)};
            break;
        case 1:
            ASSERT_EQ(plx_mmu_change(pool.mmu, 0, first, count, 0), PLX_OK);
            for (uint64_t i = 0; i < count; ++i)
                reference.erase(first + i);
            break;
        case 2:
            ASSERT_EQ(plx_mmu_change(pool.mmu, PLX_MMU_KEEP_ADDRESS, first, count, attributes),
                      PLX_OK);
            // Pages missing from the reference stay missing, as an update must not create
            // mappings.
            for (uint64_t i = 0; i < count; ++i)
                if (auto it = reference.find(first + i); it != reference.end())
                    it->second.attributes = normal(attributes);
            break;
        }
        // Compares the whole window after steps 99, 199 and so on, 30 times in all, since a check
        // after each step would read thousands of pages every time.
        if (step % 100 != 99)
            continue;
        for (uint64_t page = base; page < base + window; ++page) {
            uint64_t address = 0;
            // The level shift is masked out because the reference does not model whether a page is
            // mapped by a block or on its own.
            const PLX_mmu_attributes got = plx_mmu_query(pool.mmu, page, &address) & 0xFF00FFFF;
            auto it = reference.find(page);
            if (it == reference.end()) {
                ASSERT_EQ(got, 0u) << "page " << page << " step " << step;
            } else {
                ASSERT_EQ(got, it->second.attributes) << "page " << page << " step " << step;
                ASSERT_EQ(address, it->second.physical << granule.page_shift);
            }
        }
    }
}

// The top tables work out at shift 25 for 36 bits with 16 KB pages and at shift 21 for 30 bits
// with 4 KB pages, which matches the block sizes given.
INSTANTIATE_TEST_SUITE_P(Granules, Mmu,
                         ::testing::Values(Granule{14, uint64_t{1} << 25, 36},
                                           Granule{12, uint64_t{1} << 21, 30}),
                         [](const auto& info) {
                             return info.param.page_shift == 14 ? "Pages16K" : "Pages4K";
                         });

}  // namespace
