/*
 * Builds the firmware's translation tables from lists of regions and checks the raw 64-bit entries
 * as well as the addresses they lead to. EntryOf walks the tables in software, as the hardware
 * would, so a test sees the entry that decides an access. The first test covers pages, large
 * blocks and two views of the same memory; the second changes one page of an existing mapping.
 * Expected values are masked down to the bits under test.
 */
#include "kfx/rtxc/translation_tables.h"

#include <gtest/gtest.h>

#include "kfx/testing/FrameworkTest.h"

namespace {

class TablesTest : public kfx::testing::FrameworkTest {
protected:
    // The master entry or level-3 entry that maps an address.
    static uint64_t EntryOf(uint64_t address) {
        // Each master entry covers 32 MB and each level-3 entry 16 KB. Address 0x2'3520'4000 gives
        // master index 0x11A, then table index 0x481.
        const uint64_t* master = MMUMasterTable();
        const uint64_t entry = master[address >> 25 & 0x7FF];
        // Low bits 3 mark a pointer to a level-3 table. A block or an empty entry is itself the
        // answer, and following it would read through a bogus pointer.
        if ((entry & 3) != 3)
            return entry;
        const auto* table = reinterpret_cast<const uint64_t*>(entry & 0xFFFF'FFFF'C000);
        return table[address >> 14 & 0x7FF];
    }
};

TEST_F(TablesTest, LumensMapGuardsTheBootPageAndAliasesSharedMemory) {
    checkLevels = false;  // the tables are built once and never freed
    constexpr uint64_t kShared = 0x0100'0000;
    // The first address is physical, the second virtual: RAM and shared memory each appear again 4
    // GB higher with the opposite caching.
    const sMMURegion regions[] = {
        {0, 0, kMMUPage, 0, 1, kMMUNoAccess, 0},
        {kMMUPage, kMMUPage, 0x0100'0000 - kMMUPage, 1, 1, kMMUCached, 0},
        {kMMUPage, kMMUPage | 1ull << 32, 0x0100'0000 - kMMUPage, 0, 1, kMMUUncached, 0},
        {kShared, kShared, 0x9F00'0000, 0, 1, kMMUUncached, 0},
        {kShared, kShared | 1ull << 32, 0x9F00'0000, 0, 1, kMMUCached, 0},
        {0x2'3520'4000, 0x2'3520'4000, kMMUPage, 0, 1, kMMUDevice, 0},
    };
    ASSERT_TRUE(MMUBuild(regions, 6));
    EXPECT_EQ(EntryOf(0x100) & 1, 0u);                      // the boot page: no access
    EXPECT_EQ(EntryOf(0x8000) & 0x7FF, 0x601u | 2);         // RAM: cached, executable
    EXPECT_EQ(EntryOf(0x1'0000'8000) & 0x7FF, 0x449u | 2);  // RAM's uncached alias
    EXPECT_EQ(MMUPhysicalAddress(0x1'0000'8010), 0x8010u);
    // Shared memory starts at 16 MB, so 32 MB is the first address where a whole block fits. Mask
    // 0x1C keeps the memory attribute index alone: 2 here, 0 for the cached alias.
    EXPECT_EQ(EntryOf(0x0200'0000) & 0x1C, 0x449u & 0x1C);    // shared: uncached block
    EXPECT_EQ(EntryOf(0x1'0400'0000) & 0x1C, 0x641u & 0x1C);  // its cached alias
    EXPECT_EQ(MMUPhysicalAddress(0x1'0400'0123), 0x0400'0123u);
    // A device page, never executable: mapped through a table, its neighbours not at all.
    EXPECT_EQ(EntryOf(0x2'3520'4000) & 0x1F, 0x455u & 0x1F | 2);
    // Bits 53 and 54 forbid execution at the privileged and the user level.
    EXPECT_EQ(EntryOf(0x2'3520'4000) >> 53 & 3, 3u);
    EXPECT_EQ(EntryOf(0x2'3520'8000) & 1, 0u);
    EXPECT_EQ(MMUPhysicalAddress(0x2'3520'4008), 0x2'3520'4008u);
    const sMMURegion misaligned = {0x100, 0x100, kMMUPage, 0, 1, kMMUCached, 0};
    EXPECT_FALSE(MMUBuild(&misaligned, 1));
}

TEST_F(TablesTest, ReconfiguringChangesOnlyTheAttributes) {
    checkLevels = false;
    // Pages without access still need their table, since the later change rewrites an entry in
    // place.
    const sMMURegion regions[] = {{0x0200'0000, 0x0200'0000, 4 * kMMUPage, 0, 0, kMMUNoAccess, 0}};
    ASSERT_TRUE(MMUBuild(regions, 1));
    EXPECT_EQ(EntryOf(0x0200'4000) & 1, 0u);
    const sMMURegion wired = {0x0200'4000, 0x0200'4000, kMMUPage, 0, 0, kMMUCached, 0};
    EXPECT_EQ(MMUReconfigure(&wired), 0);
    EXPECT_EQ(EntryOf(0x0200'4000) & 0xFFF, 0x643u);
    EXPECT_EQ(MMUPhysicalAddress(0x0200'4004), 0x0200'4004u);
    // The page after the changed one must stay closed.
    EXPECT_EQ(EntryOf(0x0200'8000) & 1, 0u);
}

}  // namespace
