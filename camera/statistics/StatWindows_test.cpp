/*
 * Tests the slot read-out on a hand-built buffer, without the block or a driver. The compact
 * records are filled with marks that name their window and word, and the slots with a filler byte.
 * A misplaced copy or an unwanted write then shows as a wrong value.
 */
#include "camera/statistics/StatWindows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camera/records/statistics_areas.h"
#include "camera/statistics/StatLayout.h"

namespace {

using festat::CompactWindowsToSlots;
using festat::eWindowReader;

// A statistics buffer as the DMA leaves it in bank mode 1: the compact records packed behind the
// optional sections, each word holding its window's number and its place in the record.
struct CompactBuffer {
    // 64-bit words keep the header aligned, and the vector zeroes them, so each enable and mask
    // that a test does not set is off.
    std::vector<uint64_t> storage;
    _FE_3A_Stats_Fennel* hdr;

    CompactBuffer() : storage(70000 / 8) {
        hdr = reinterpret_cast<_FE_3A_Stats_Fennel*>(storage.data());
        hdr->tileColumns = 2;
        hdr->tileRows = 2;
        hdr->histogramEnabled = 1;
    }
    size_t bytes() const { return storage.size() * 8; }
    uint8_t* compact() const {
        return reinterpret_cast<uint8_t*>(hdr) + StatMiscLayoutGet(*hdr).compactWindows;
    }
    // The window goes in the upper half: window 2, word 23 gives 0x20017.
    static uint32_t Mark(uint32_t window, uint32_t word) { return window << 16 | word; }
};

TEST(StatWindows, CompactWindowsEachLandInTheirOwnSlot) {
    CompactBuffer b;
    auto& h = *b.hdr;
    h.aeWindowEnabled[0] = h.aeWindowEnabled[2] = 1;
    // Window 1 is enabled for white balance only, yet the exposure reader must copy it too, since
    // the records are packed for the union of both enables.
    h.awbWindowEnabled[1] = 1;
    h.aeAwbExtendedMask = 0b101;  // window 1 delivers only 64 bytes
    h.afWindowEnabled[4] = 1;
    h.afSquareSumMask = 1u << 4;
    festat::StatHdrLayoutCompute(&h);

    auto* at = reinterpret_cast<uint32_t*>(b.compact());
    for (uint32_t w : {0u, 1u, 2u}) {
        // 16 words are the 64-byte record, 24 words the 96-byte one.
        const uint32_t words = w == 1 ? 16 : 24;
        for (uint32_t k = 0; k < words; k++) {
            *at++ = CompactBuffer::Mark(w, k);
        }
    }
    // One focus record of 176 bytes: the 128-byte base and the 48-byte square sums directly behind
    // it, as the first extension is off.
    for (uint32_t k = 0; k < (128 + 48) / 4; k++) {
        *at++ = CompactBuffer::Mark(100, k);
    }
    sStatWindowSlots& slots = StatWindowSlotsGet(h);
    std::memset(&slots, 0xEE, sizeof(slots));

    ASSERT_TRUE(CompactWindowsToSlots(&h, b.bytes(), eWindowReader::AE));
    for (uint32_t w : {0u, 1u, 2u}) {
        const auto* words = reinterpret_cast<const uint32_t*>(&slots.aeAwb[w]);
        EXPECT_EQ(words[0], CompactBuffer::Mark(w, 0)) << w;
        EXPECT_EQ(words[15], CompactBuffer::Mark(w, 15)) << w;
        // Word 23 lies in the extension, which window 1 does not deliver, so its filler must
        // survive.
        EXPECT_EQ(words[23], w == 1 ? 0xEEEEEEEEu : CompactBuffer::Mark(w, 23)) << w;
    }
    EXPECT_EQ(slots.aeAwb[3].red[0], 0xEEEEEEEEu) << "a window not read keeps its slot";
    EXPECT_EQ(slots.af[4].filterSumA[0], int64_t{static_cast<int64_t>(0xEEEEEEEEEEEEEEEEull)})
        << "the exposure reader leaves the focus slots";

    ASSERT_TRUE(CompactWindowsToSlots(&h, b.bytes(), eWindowReader::AF));
    const auto* af = reinterpret_cast<const uint32_t*>(&slots.af[4]);
    EXPECT_EQ(af[0], CompactBuffer::Mark(100, 0)) << "focus records follow all three windows";
    EXPECT_EQ(af[31], CompactBuffer::Mark(100, 31));
    EXPECT_EQ(af[128 / 4], 0xEEEEEEEEu) << "no first extension";
    // Word 32 is the first behind the base. It lands at byte 176 = 128 + 48 because the slot keeps
    // room for the absent channel sums.
    EXPECT_EQ(af[176 / 4], CompactBuffer::Mark(100, 32)) << "the second extension at its place";
    EXPECT_EQ(af[224 / 4], 0xEEEEEEEEu);
}

TEST(StatWindows, ABufferTooSmallForTheSlotsIsRefused) {
    CompactBuffer b;
    b.hdr->aeWindowEnabled[0] = 1;
    festat::StatHdrLayoutCompute(b.hdr);
    // The exact end of the slots is the boundary: one byte less is refused, this size is accepted.
    const size_t slotsEnd = StatMiscLayoutGet(*b.hdr).windowSlots + sizeof(sStatWindowSlots);
    EXPECT_FALSE(CompactWindowsToSlots(b.hdr, slotsEnd - 1, eWindowReader::AE));
    EXPECT_TRUE(CompactWindowsToSlots(b.hdr, slotsEnd, eWindowReader::AE));
    // The buffer is large enough here, so the refusal comes from the null driver alone.
    EXPECT_FALSE(festat::DriverWindowsToSlots(nullptr, b.hdr, b.bytes(), eWindowReader::AE));
}

}  // namespace
