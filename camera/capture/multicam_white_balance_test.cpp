/*
 * Checks what a slave camera's frame metadata holds after it takes the master's white balance:
 * narrowed gains, the Q12 white point and the saturated spread, or nothing new when the frame is
 * bracketed. Param() supplies the shared baseline, and the saturation test changes single gains in
 * it.
 */
#include "camera/capture/multicam_white_balance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

sSlaveCameraAWBParam Param() {
    sSlaveCameraAWBParam p{};
    p.gains[0] = 0x10800;  // Only the low 16 bits reach the frame.
    // One green gain fills both green places of the frame's record.
    p.gains[1] = 256;
    p.gains[2] = 600;
    p.finalGains[0] = 512;
    p.finalGains[1] = 256;
    p.finalGains[2] = 384;
    p.whitePoint = {0.3125f, 0.25f, 0.75f};
    return p;
}

TEST(SlaveWhiteBalance, TakesTheMastersGainsAndWhitePointForItsChannel) {
    auto meta = std::make_unique<sMetaData>();
    ASSERT_TRUE(SlaveAWBGainApply(*meta, Param()));
    const sAWBMetaData& awb = meta->awb;
    EXPECT_EQ(awb.gains, (sBTRGGB16{0x0800, 256, 256, 600}));
    EXPECT_EQ(awb.finalGains, (sBTRGGB16{512, 256, 256, 384}));
    EXPECT_EQ(awb.presetWhitePoint.x, 0.3125f);
    EXPECT_EQ(awb.presetWhitePoint.y, 0.25f);
    EXPECT_EQ(awb.presetWhitePoint.daylightProbability, 0.75f);
    // Q12: 0.3125 * 4096 = 1280 and 0.25 * 4096 = 1024.
    EXPECT_EQ(awb.rawWp[0], 1280u);
    EXPECT_EQ(awb.rawWp[1], 1024u);
    EXPECT_EQ(awb.normFactor, 8192);  // 512 over 256, Q12.
}

TEST(SlaveWhiteBalance, LeavesABracketedFrameAlone) {
    auto meta = std::make_unique<sMetaData>();
    meta->ae.bracketingActive = 1;
    std::unique_ptr<sMetaData> before = std::make_unique<sMetaData>(*meta);
    EXPECT_FALSE(SlaveAWBGainApply(*meta, Param()));
    // Comparing the whole record catches a write to a field made ahead of the bracketing check.
    EXPECT_EQ(std::memcmp(meta.get(), before.get(), sizeof(sMetaData)), 0);
}

TEST(SlaveWhiteBalance, ASpreadBeyondSixteenBitsSaturatesAndAZeroGainGivesNone) {
    auto meta = std::make_unique<sMetaData>();
    sSlaveCameraAWBParam p = Param();
    // 4096 * 4096 / 1 = 16777216, whose low 16 bits are 0, so a plain cast would give 0 instead of
    // 65535.
    p.finalGains[0] = 4096;
    p.finalGains[1] = 1;
    ASSERT_TRUE(SlaveAWBGainApply(*meta, p));
    EXPECT_EQ(meta->awb.normFactor, 65535);
    p.finalGains[1] = 0;
    ASSERT_TRUE(SlaveAWBGainApply(*meta, p));
    EXPECT_EQ(meta->awb.normFactor, 0);
}

}  // namespace
