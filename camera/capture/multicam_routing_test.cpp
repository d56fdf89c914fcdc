/*
 * Pins the multi-camera helpers to fixed tables of inputs and results, calling the free functions
 * directly with no wrapper or camera object behind them. The session tests read the filled record
 * back at literal byte offsets instead of through the packed struct, so a layout that moved in
 * both the struct and the appender would still fail here.
 */
#include "camera/capture/multicam_routing.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

TEST(MultiCamRouting, MapsOnlyTheRearCamerasChannelsToSlots) {
    // The index is the channel, so the rear pairs 0, 1 and 4, 5 land in slots 0 to 3, while 2 and
    // 3, the front cameras, give -1.
    const int expected[] = {0, 1, -1, -1, 2, 3, -1, -1};
    for (uint64_t channel = 0; channel < std::size(expected); ++channel)
        EXPECT_EQ(MapToRCAMId(channel), expected[channel]) << channel;
    EXPECT_EQ(MapToRCAMId(uint64_t{1} << 32), -1);  // No truncation to channel 0.
}

TEST(MultiCamRouting, SplitsAWrapperInputIntoSlotAndCameraInput) {
    // 25 = 12 * 2 + 1, and the join below must lead back to the same number.
    const auto input25 = MultiCamInputSplit(25);
    ASSERT_TRUE(input25.has_value());
    EXPECT_EQ(input25->slot, 2u);
    EXPECT_EQ(input25->input, 1u);
    EXPECT_EQ(MultiCamInputJoin(input25->slot, input25->input), 25u);
    // 47 = 12 * 3 + 11 is the last input of the last slot; 48 would start slot 4.
    EXPECT_TRUE(MultiCamInputSplit(47).has_value());
    EXPECT_FALSE(MultiCamInputSplit(48).has_value());  // A fifth camera does not exist.
}

TEST(MultiCamRouting, RoutesCommandsByChannelAndTheChannelFreeOnesExplicitly) {
    struct Case {
        int64_t id;
        uint64_t word;
        eMultiCamRoute route;
        size_t slot;
    };
    // Zoom is recognised by its id alone: word 9 is no rear channel, yet 97 is not refused.
    // Invalid and Zoom rows also expect slot 0.
    const Case cases[] = {
        {-75, 4, eMultiCamRoute::Own, 2},
        {-79, 0, eMultiCamRoute::Own, 0},
        {-78, 3, eMultiCamRoute::Invalid, 0},  // Another filter's channel.
        {60, 5, eMultiCamRoute::Camera, 3},
        {60, 6, eMultiCamRoute::Invalid, 0},
        {97, 9, eMultiCamRoute::Zoom, 0},
        // The first word of these is the byte 1 and a brightness, not a channel.
        {157, 0x00640001, eMultiCamRoute::Camera, 0},
        {159, 0x01, eMultiCamRoute::Camera, 0},
    };
    for (const Case& c : cases) {
        const sMultiCamRoute r = MultiCamCommandRoute(c.id, c.word);
        EXPECT_EQ(r.route, c.route) << c.id << " " << c.word;
        EXPECT_EQ(r.slot, c.slot) << c.id << " " << c.word;
    }
}

TEST(MultiCamRouting, GivesEachSensorInterfaceItsBasesInTheChannelsOrder) {
    struct Case {
        uint64_t channel;
        int32_t index;
        uint64_t first, second;
    };
    // Both bases move by 0x88 per interface index, so index 4 adds 0x220; the channel decides only
    // which of the two comes first.
    const Case cases[] = {
        {0, 0, 0x22B80C000, 0x22B90C000},
        {3, 1, 0x22B80C088, 0x22B90C088},
        {1, 1, 0x22B90C088, 0x22B80C088},
        {5, 4, 0x22B90C220, 0x22B80C220},
    };
    for (const Case& c : cases) {
        const auto bases = MultiCamSifBases(c.channel, c.index);
        ASSERT_TRUE(bases.has_value()) << c.channel << " " << c.index;
        EXPECT_EQ(bases->first, c.first) << c.channel << " " << c.index;
        EXPECT_EQ(bases->second, c.second) << c.channel << " " << c.index;
    }
    EXPECT_FALSE(MultiCamSifBases(0, 5).has_value());
    EXPECT_FALSE(MultiCamSifBases(0, -1).has_value());
}

uint16_t Count(const std::array<uint8_t, kMultiCamSessionSize>& record) {
    uint16_t count;
    // Copied out with memcpy because a byte array promises no alignment for a 16-bit read.
    std::memcpy(&count, record.data() + 8, sizeof count);
    return count;
}

TEST(MultiCamSession, AppendsEntriesAtTheHostOffsetsAndRefusesAnEighth) {
    std::array<uint8_t, kMultiCamSessionSize> record{};
    record[0] = 0xAA;  // The command frame's own bytes stay untouched.
    const sMultiCamSessionEntry entry{5, 3, 0, 1, 2, 0x11223344, -2, 3};
    for (size_t n = 0; n < kMultiCamSessionEntries; ++n)
        ASSERT_EQ(MultiCamSessionAppend(record, entry), 0) << n;
    EXPECT_EQ(Count(record), kMultiCamSessionEntries);
    EXPECT_EQ(MultiCamSessionAppend(record, entry), -1);
    EXPECT_EQ(Count(record), kMultiCamSessionEntries);
    EXPECT_EQ(record[0], 0xAA);

    // The second entry is read, at byte 40, so that the 28-byte stride is checked along with the
    // field offsets.
    const uint8_t* e = record.data() + 12 + 28;  // Entry 1.
    uint32_t channel, master, ratio, pad;
    int64_t frames;
    std::memcpy(&channel, e, 4);
    std::memcpy(&master, e + 8, 4);
    std::memcpy(&frames, e + 12, 8);
    // The ratio grows from 16 to 32 bits in the record; a four-byte read shows that the upper half
    // is zero.
    std::memcpy(&ratio, e + 20, 4);
    std::memcpy(&pad, e + 24, 4);
    EXPECT_EQ(channel, 5u);
    EXPECT_EQ(e[4], 3);
    EXPECT_EQ(e[5], 0);
    EXPECT_EQ(e[6], 1);
    EXPECT_EQ(e[7], 2);
    EXPECT_EQ(master, 0x11223344u);
    EXPECT_EQ(frames, -2);  // Sign-extended.
    EXPECT_EQ(ratio, 3u);
    EXPECT_EQ(pad, 0u);
}

TEST(MultiCamSession, RefusesARecordTooShortForTheNextEntry) {
    // The first entry ends at byte 40, one more than this record has.
    std::array<uint8_t, 12 + 27> record{};
    EXPECT_EQ(MultiCamSessionAppend(record, {}), -1);
    // Here even the count at byte 8 lies beyond the end, so the length has to be tested before the
    // count is read.
    std::array<uint8_t, 8> tiny{};
    EXPECT_EQ(MultiCamSessionAppend(tiny, {}), -1);
}

TEST(MultiCamZoom, AppliesAtOnceUnlessSynchronisedAndNotAskedTo) {
    sZoomParam zoom{};
    EXPECT_TRUE(ZoomAppliesNow(zoom, 0));
    EXPECT_FALSE(ZoomAppliesNow(zoom, 1));
    zoom.applyNow = true;
    EXPECT_TRUE(ZoomAppliesNow(zoom, 1));
}

}  // namespace
