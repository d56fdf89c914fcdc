/*
 * Exercises shared-memory wiring against the live translation tables: requests go through CMMU or
 * straight to the layer below it, and the tables are then walked by hand to see which pages are
 * mapped. Each test works on a fresh eight-page window and checks return codes, mapped pages and,
 * with tracking on, the recorded regions. InitLogger follows construction wherever regions are
 * looked up.
 */
#include "kfx/memory/CMMU.h"

#include <gtest/gtest.h>

#include "kfx/memory/CMMULogger.h"
#include "kfx/os/heap.h"
#include "kfx/rtxc/translation_tables.h"
#include "kfx/testing/FrameworkTest.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

// Collects the text given to Capture across calls, so a test clears it before use.
std::string printed;
// The printer handed to MmuLog. A call adds at most 255 characters to `printed`, yet returns the
// full formatted length, as vsnprintf does.
int Capture(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    printed += line;
    return n;
}

constexpr uintptr_t P = CMMU::wiringPageSize;

class WiringTest : public kfx::testing::FrameworkTest {
protected:
    // Whether the page holding an address is mapped.
    static bool Mapped(uintptr_t address) {
        // A master entry spans 32 MiB. Low bits 3 mean that it points to a second table, whose
        // 2048 entries cover 16 KiB each; otherwise the entry itself decides. Bit 0 is the valid
        // bit in both cases. An address 0x4000 into a 32 MiB span has second index 1.
        const uint64_t* master = MMUMasterTable();
        uint64_t entry = master[address >> 25 & 0x7FF];
        if ((entry & 3) == 3)
            entry =
                reinterpret_cast<const uint64_t*>(entry & 0xFFFF'FFFF'C000)[address >> 14 & 0x7FF];
        return entry & 1;
    }

    // Eight pages of shared memory, none of them mapped yet.
    struct Window {
        // `memory` is declared before `base` and so is initialised first; `base` is computed from
        // it.
        Window() : memory(_kfxAlignedAlloc(8 * P, P)), base(reinterpret_cast<uintptr_t>(memory)) {}
        ~Window() { _kfxAlignedFree(memory); }
        void* At(uintptr_t offset) const { return reinterpret_cast<void*>(base + offset); }
        void* memory;
        uintptr_t base;
    };
};

TEST_F(WiringTest, MapsThePagesOfABufferUntilItsLastUserUnwiresIt) {
    checkLevels = false;  // the translation tables live for good
    CMMU mmu("MMU", nullptr, true, true);
    mmu.InitLogger();
    Window w;
    ASSERT_FALSE(Mapped(w.base));
    // 100 bytes at 16 KiB - 50 cover two pages.
    void* buffer = w.At(P - 50);
    // 50 bytes fall in page 0 and 50 in page 1, so page 2 must stay unmapped.
    EXPECT_EQ(mmu.WireShared(buffer, 100, CMMU::kOwnRegion, __LINE__), 0);
    EXPECT_TRUE(Mapped(w.base) && Mapped(w.base + P));
    EXPECT_FALSE(Mapped(w.base + 2 * P));
    EXPECT_EQ(mmu.BaseRegionLength(buffer), 100u);

    // A second user of the same buffer: the first unwire keeps the pages.
    EXPECT_EQ(mmu.WireShared(buffer, 100, CMMU::kOwnRegion, __LINE__), 0);
    // The record counts two users at this point. This call drops it to one; the next one takes the
    // last user away and unmaps both pages.
    EXPECT_EQ(mmu.UnwireShared(buffer, 100, CMMU::kOwnRegion, __LINE__), 0);
    EXPECT_TRUE(Mapped(w.base) && Mapped(w.base + P));
    EXPECT_EQ(mmu.UnwireShared(buffer, 100, CMMU::kOwnRegion, __LINE__), 0);
    EXPECT_FALSE(Mapped(w.base) || Mapped(w.base + P));
    EXPECT_EQ(mmu.BaseRegionLength(buffer), 0u);
}

TEST_F(WiringTest, APageSharedWithANeighbourStaysWithTheNeighbour) {
    checkLevels = false;  // the translation tables live for good
    CMMU mmu("MMU", nullptr, true, true);
    mmu.InitLogger();
    Window w;
    // A covers pages 0 and 1; B starts in page 1 and reaches page 2.
    void* a = w.At(0);
    void* b = w.At(P + 200);
    ASSERT_EQ(mmu.WireShared(a, P + 100, CMMU::kOwnRegion, __LINE__), 0);
    // B runs from P + 200 to 2P + 200. Its first page is the one A ends in, so only page 2 is new,
    // and only page 2 goes when B is unwired.
    ASSERT_EQ(mmu.WireShared(b, P, CMMU::kOwnRegion, __LINE__), 0);
    EXPECT_TRUE(Mapped(w.base + P) && Mapped(w.base + 2 * P));
    EXPECT_EQ(mmu.UnwireShared(b, P, CMMU::kOwnRegion, __LINE__), 0);
    EXPECT_TRUE(Mapped(w.base + P));
    EXPECT_FALSE(Mapped(w.base + 2 * P));

    // A whole page whose only page is already A's: nothing to map.
    void* c = w.At(P);
    EXPECT_EQ(mmu.WireShared(c, P, CMMU::kOwnRegion, __LINE__), 0);
    EXPECT_EQ(mmu.UnwireShared(c, P, CMMU::kOwnRegion, __LINE__), 0);
    EXPECT_TRUE(Mapped(w.base + P));
    // With B and C gone, A is the last user of both its pages.
    EXPECT_EQ(mmu.UnwireShared(a, P + 100, CMMU::kOwnRegion, __LINE__), 0);
    EXPECT_FALSE(Mapped(w.base) || Mapped(w.base + P));
}

TEST_F(WiringTest, TellsWhichRecordedRegionHoldsARange) {
    checkLevels = false;  // the translation tables live for good
    CMMU mmu("MMU", nullptr, false, true);
    mmu.InitLogger();
    Window w;
    // Two separate regions that differ in the cached argument, which IfWired reports back: 17 for
    // the cached one, 1 for the other.
    ASSERT_EQ(mmu.WireSharedVerbose(w.At(0), 4096, 7, true, CMMU::kOwnRegion, __LINE__), 0);
    ASSERT_EQ(mmu.WireSharedVerbose(w.At(P), 4096, 7, false, CMMU::kOwnRegion, __LINE__), 0);
    EXPECT_TRUE(Mapped(w.base));  // wiring off: the window is mapped for good
    void* base = nullptr;
    int length = 0;
    EXPECT_EQ(mmu.IfWired(w.At(16), 64, &base, &length), 17);
    EXPECT_EQ(base, w.At(0));
    EXPECT_EQ(length, 4096);
    EXPECT_EQ(mmu.IfWired(w.At(P + 16), 64, nullptr, nullptr), 1);
    // 4000 + 200 = 4200 runs past the region's 4096 bytes: the start is recorded but the end is
    // not, which gives -1 rather than 0.
    EXPECT_EQ(mmu.IfWired(w.At(4000), 200, &base, &length), -1);
    EXPECT_EQ(mmu.IfWired(w.At(2 * P), 4, nullptr, nullptr), 0);
    EXPECT_EQ(mmu.IfWired(nullptr, 4, nullptr, nullptr), 0);
    // Outside the shared window nothing is recorded.
    void* outside = reinterpret_cast<void*>(uintptr_t{0xB000'0000});
    // This succeeds without leaving a record, so the printout below still counts two wirings.
    EXPECT_EQ(mmu.WireShared(outside, 64, CMMU::kOwnRegion, __LINE__), 0);
    EXPECT_EQ(mmu.IfWired(outside, 4, nullptr, nullptr), 0);
    EXPECT_EQ(mmu.WireShared(nullptr, 64, CMMU::kOwnRegion, __LINE__), 99);
    printed.clear();
    // Printed before the unwires, while both regions are still recorded.
    mmu.GetLoggerInstance()->MmuLog(true, Capture);
    EXPECT_NE(printed.find("Wired: successful = 2, failed = 0"), std::string::npos) << printed;
    EXPECT_NE(printed.find("WIRED: vir="), std::string::npos) << printed;
    mmu.UnwireShared(w.At(0), 4096, CMMU::kOwnRegion, __LINE__);
    mmu.UnwireShared(w.At(P), 4096, CMMU::kOwnRegion, __LINE__);
    EXPECT_EQ(mmu.IfWired(w.At(16), 64, nullptr, nullptr), 0);
    EXPECT_TRUE(Mapped(w.base));
}

TEST_F(WiringTest, WithoutTrackingRequestsMapButNoRegionIsKnown) {
    checkLevels = false;  // the translation tables live for good
    CMMU mmu("MMU", nullptr, true, false);
    mmu.InitLogger();
    Window w;
    EXPECT_EQ(mmu.WireShared(w.At(0), 64, CMMU::kOwnRegion, __LINE__), 0);
    EXPECT_TRUE(Mapped(w.base));
    EXPECT_EQ(mmu.BaseRegionLength(w.At(0)), 0u);
    EXPECT_EQ(mmu.IfWired(w.At(0), 4, nullptr, nullptr), 0);
    EXPECT_EQ(mmu.UnwireShared(w.At(0), 64, CMMU::kOwnRegion, __LINE__), 0);
    EXPECT_TRUE(Mapped(w.base));  // an unwire never unmaps untracked pages
    // The page is still mapped, so it is removed directly in the wiring layer before the window is
    // freed. That layer takes whole pages, hence P and not 64.
    const _sMemInfo shared = {1, 0};
    _kfxMMUUnwire(w.At(0), P, &shared);
}

TEST_F(WiringTest, TheWiringLayerRefusesMalformedRequests) {
    checkLevels = false;  // the translation tables live for good
    CMMU mmu("MMU", nullptr, true, true);
    Window w;
    const _sMemInfo shared = {1, 0}, other = {2, 0}, badView = {1, 2};
    // Each case spoils one part of a valid request: a null address or info, an address off a page
    // boundary, a length of 100 or 0, or an info field set to 2.
    struct Case {
        const void* v;
        const void* p;
        unsigned long n;
        const _sMemInfo* info;
    } cases[] = {
        {nullptr, w.At(0), P, &shared},  {w.At(0), nullptr, P, &shared},
        {w.At(0), w.At(0), P, nullptr},  {w.At(0), w.At(4), P, &shared},
        {w.At(4), w.At(0), P, &shared},  {w.At(0), w.At(0), 100, &shared},
        {w.At(0), w.At(0), 0, &shared},  {w.At(0), w.At(0), P, &other},
        {w.At(0), w.At(0), P, &badView},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_kfxMMUWire(c.v, c.p, c.n, c.info), 99);
    // A refused request must not have touched the tables; the same range then goes through with
    // `shared`.
    EXPECT_FALSE(Mapped(w.base));
    EXPECT_EQ(_kfxMMUWire(w.At(0), w.At(0), P, &shared), 0);
    EXPECT_TRUE(Mapped(w.base));
    // An unwire is held to the same check of its info as a wire.
    EXPECT_EQ(_kfxMMUUnwire(w.At(0), P, &other), 99);
    EXPECT_EQ(_kfxMMUUnwire(w.At(0), P, &shared), 0);
    EXPECT_FALSE(Mapped(w.base));
    EXPECT_EQ(_kfxMMUGetPageSize(), 0x4000u);
}

}  // namespace
