/*
 * Calls the face-detection driver through its base interface and checks that the map sizes are the
 * overridden ones, 24576 being 0x6000, and that the first and last of four prefilled output words
 * survive both calls that receive them.
 */
#include "camera/IspDrivers/Fennel/face/CISPAHFD1p4Drv.h"

#include <gtest/gtest.h>

#include "kfx/testing/FrameworkTest.h"

namespace {

using FaceDetection = kfx::testing::FrameworkTest;

TEST_F(FaceDetection, ThisGenerationReportsItsOwnMapSizesAndLeavesOutputsAlone) {
    CISPAHFD1p4Drv fd("FDDrv00", nullptr, nullptr);
    CISPAHFDDrv& base = fd;
    EXPECT_EQ(base.Reset(), 0);
    EXPECT_EQ(base.GetPREMapSize(), 0u);
    EXPECT_EQ(base.GetTMEMapSize(), 24576u);
    EXPECT_EQ(base.GetFVAR(), 0u);
    uint16_t out[4] = {1, 2, 3, 4};
    base.SetPREOutputSize(640, 480, 0, 0, &out[0], &out[1], &out[2], &out[3]);
    sBTRect r{};
    base.GetActualMapSize(640, 480, &r, 0, 0, 0, 0, &out[0], &out[1], &out[2], &out[3]);
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(out[3], 4u);
}

}  // namespace
