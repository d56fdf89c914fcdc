// The wiring layer under the framework's memory manager on the kit: which requests become a
// mapping in the kit's tables, with which attribute word, and which are refused with or without a
// line.

#include "kfx/pelmo/wiring.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kfx/core/CLogger.h"
#include "kfx/memory/CMMU.h"
#include "kfx/testing/LoggedLines.h"
#include "kit/boot/mmu.h"
#include "tests/pelmo_fixture/PelmoTest.h"

namespace {

// Pages that nothing else maps, and the memory behind them.
constexpr uint64_t kVirtual = 0x8'0000'0000;
constexpr uint64_t kPhysical = kfx::pelmo::testing::kTestMemory;

// The attribute word of the page at `address` as the kit reads it back, 0 when it is not mapped;
// the kit reads a word without a shareability back as non-shareable, which is left out here.
uint32_t Mapping(uint64_t address, uint64_t* physical = nullptr) {
    uint64_t at = 0;
    const uint32_t word = plx_mmu_query_page(PLX_mmu_page_for_ptr(address), &at);
    if (physical)
        *physical = at;
    return word & ~(PLX_MMU_LEVEL_SHIFT.put(0xFF) | PLX_MMU_SHAREABILITY_MASK);
}

const void* At(uint64_t address) {
    return reinterpret_cast<const void*>(address);
}

// The environment has made the memory manager, so the layer is initialised: the memory types that
// are not wired say so, and malformed requests are refused without a word.
PELMO_TEST(Wiring, MapsSharedMemoryAndRamAndRefusesTheRest) {
    const uint64_t page = PLX_mmu_get_page_size();
    ASSERT_EQ(_kfxMMUGetPageSize(), 0x4000u);
    struct Case {
        _sMemInfo info;
        uint32_t attributes;
    } mapped[] = {{{1, 1}, 0x11B}, {{1, 0}, 0x41B}, {{2, 1}, 0x100011B}, {{2, 0}, 0x100041B}};
    for (const Case& c : mapped) {
        EXPECT_EQ(_kfxMMUWire(At(kVirtual), At(kPhysical), 2 * page, &c.info), 0);
        uint64_t physical = 0;
        EXPECT_EQ(Mapping(kVirtual + page, &physical), c.attributes) << c.info.type;
        EXPECT_EQ(physical, kPhysical + page);
        // Whatever was wired, a shared-memory unwiring takes it away.
        const _sMemInfo shared = {1, c.info.view};
        EXPECT_EQ(_kfxMMUUnwire(At(kVirtual), 2 * page, &shared), 0);
        EXPECT_EQ(Mapping(kVirtual), 0u);
    }

    const _sMemInfo none = {0, 1}, ram = {2, 1}, other = {3, 1}, badMode = {1, 2}, shared = {1, 1};
    struct Refused {
        const void* v;
        const void* p;
        uint64_t n;
        const _sMemInfo* info;
        const char* line;
    } refused[] = {
        {At(kVirtual), At(kPhysical), page, &none,
         "ERR: Wiring is currently disabled for mem type 0\n"},
        {At(kVirtual), At(kPhysical), page, &other, ""},
        {At(kVirtual), At(kPhysical), page, &badMode, ""},
        {At(kVirtual), At(kPhysical), page, nullptr, ""},
        {nullptr, At(kPhysical), page, &shared, ""},
        {At(kVirtual), nullptr, page, &shared, ""},
        {At(kVirtual + 0x1000), At(kPhysical), page, &shared, ""},
        {At(kVirtual), At(kPhysical + 0x1000), page, &shared, ""},
        {At(kVirtual), At(kPhysical), page + 0x1000, &shared, ""},
        {At(kVirtual), At(kPhysical), 0, &shared, ""},
    };
    kfx::testing::LoggedLines lines;
    for (const Refused& r : refused) {
        lines.Clear();
        EXPECT_EQ(_kfxMMUWire(r.v, r.p, r.n, r.info), 99);
        EXPECT_EQ(lines.Text(), r.line) << r.v << " " << r.p << " " << r.n;
    }
    EXPECT_EQ(Mapping(kVirtual), 0u);

    // Unwiring: RAM and type 0 say so, the rest is refused silently.
    const struct {
        const _sMemInfo* info;
        const char* line;
    } unwired[] = {{&ram, "ERR: UnWiring is currently disabled for mem type 2\n"},
                   {&none, "ERR: UnWiring is currently disabled for mem type 0\n"},
                   {&other, ""},
                   {nullptr, ""}};
    ASSERT_EQ(_kfxMMUWire(At(kVirtual), At(kPhysical), page, &ram), 0);
    for (const auto& u : unwired) {
        lines.Clear();
        EXPECT_EQ(_kfxMMUUnwire(At(kVirtual), page, u.info), 99);
        EXPECT_EQ(lines.Text(), u.line);
    }
    EXPECT_EQ(Mapping(kVirtual), 0x100011Bu) << "a refused unwiring leaves the mapping";
    EXPECT_EQ(PelmoUnwire(kVirtual, page, 1, 0), 0u);
}

// The heap's region is narrowed to whole pages: a start past a page boundary moves up to the next
// one, and a region without a whole page gives nothing.
PELMO_TEST(Wiring, HeapRegionIsNarrowedToWholePages) {
    const uint64_t page = PLX_mmu_get_page_size();
    uint64_t start = kPhysical + 0x1000, size = 4 * page - 0x1000;
    EXPECT_EQ(_kfxMMUGetHeapVirtualAddress(&start, &size), HeapAliasOf(kPhysical + page));
    EXPECT_EQ(start, kPhysical + page);
    EXPECT_EQ(size, 3 * page);

    start = kPhysical + 0x1000;
    size = page;
    EXPECT_EQ(_kfxMMUGetHeapVirtualAddress(&start, &size), 0u);
    EXPECT_EQ(_kfxMMUGetHeapVirtualAddress(nullptr, &size), 0u);
}

}  // namespace
