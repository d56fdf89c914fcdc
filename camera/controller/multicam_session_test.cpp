#include "camera/controller/multicam_session.h"

#include <gtest/gtest.h>

#include "camera/controller/global_commands.h"

namespace {

TEST(MultiCamSession, ChannelsInSyncComeFromTheGroupElseFromTheBoard) {
    sSyncGroups sync{};
    sync.groupOf[2] = 1;
    sync.groupMask[1] = 0b1011;
    EXPECT_EQ(GetNumberOfChannelsInSync(2, sync, 0), 3u);
    // Channel 0's group 0 has no mask: the board's synchronised channels decide.
    EXPECT_EQ(GetNumberOfChannelsInSync(0, sync, 0b1), 2u);
    EXPECT_EQ(GetNumberOfChannelsInSync(0, sync, 0b10), 1u);
    sMultiCamSession s;
    s.multiCamSessionEnabled = true;
    s.activeChMask = 3;
    s.SetMultiCamBit(2, true);
    s.channel[2].slot = 1;
    s.EnableMultiCamSession(false, sync);
    EXPECT_EQ(GetNumberOfChannelsInSync(2, sync, 0), 1u)
        << "every channel back in group 0, no mask";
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
