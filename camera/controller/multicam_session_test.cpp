#include "camera/controller/multicam_session.h"

#include <gtest/gtest.h>

#include "camera/controller/global_commands.h"

namespace {

TEST(MultiCamSession, SlaveSkipsFramesByItsMastersRateOverTenFramesASecondRoundedUp) {
    struct {
        uint32_t rateQ8, ratio;
    } const cases[] = {{7680, 3}, {6272, 3}, {2560, 1}, {2561, 2}, {0, 0}};
    for (const auto& k : cases)
        EXPECT_EQ(SlaveSkipRatio(k.rateQ8), k.ratio) << k.rateQ8;
}

TEST(MultiCamSession, ChannelsInSyncComeFromTheGroupElseFromTheBoard) {
    sMultiCamSession s;
    s.group[2] = 1;
    s.groupMask[1] = 0b1011;
    EXPECT_EQ(s.GetNumberOfChannelsInSync(2, 0), 3u);
    // Channel 0's group 0 has no mask: the board's synchronised channels decide.
    EXPECT_EQ(s.GetNumberOfChannelsInSync(0, 0b1), 2u);
    EXPECT_EQ(s.GetNumberOfChannelsInSync(0, 0b10), 1u);
    s.multiCamSessionEnabled = true;
    s.activeChMask = 3;
    s.SetMultiCamBit(2, true);
    s.channel[2].slot = 1;
    s.EnableMultiCamSession(false);
    EXPECT_EQ(s.GetNumberOfChannelsInSync(2, 0), 1u)
        << "every channel back in group 0, every mask 0";
    EXPECT_EQ(s.activeChMask, 0u);
    s.SetMultiCamBit(2, false);
    EXPECT_EQ(s.channel[2].slot, -1);
}

TEST(GlobalCommands, SpmiBytesGoMostSignificantFirstAndAReadFillsFromTheTop) {
    uint8_t bytes[4] = {};
    global_commands::BigEndianBytes(0x1234, 2, bytes);
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes[1], 0x34);
    const uint8_t one[] = {0xAB};
    EXPECT_EQ(global_commands::ReadDataWord(one, 1), 0xAB000000u);
    const uint8_t three[] = {1, 2, 3};
    EXPECT_EQ(global_commands::ReadDataWord(three, 3), 0x01020300u);
}

}  // namespace
