/*
 * Checks that an underived driver can be created and returns its fixed answers.
 */
#include "camera/IspDrivers/CISPAHFDDrv.h"

#include <gtest/gtest.h>

#include "kfx/testing/FrameworkTest.h"

namespace {

using FaceDetectionDefaults = kfx::testing::FrameworkTest;

TEST_F(FaceDetectionDefaults, APlainDriverReports64UnitMapsAndIgnoresItsSetters) {
    CISPAHFDDrv fd("FDDrv00", nullptr);
    EXPECT_EQ(fd.Reset(), 0);
    EXPECT_EQ(fd.GetPREMapSize(), 64u);
    EXPECT_EQ(fd.GetTMEMapSize(), 64u);
    EXPECT_EQ(fd.GetFVAR(), 0u);
    // Starts from values other than 64, so a call that wrote nothing would fail the loop below.
    uint16_t out[4] = {1, 2, 3, 4};
    fd.SetPREOutputSize(640, 480, 0, 0, &out[0], &out[1], &out[2], &out[3]);
    for (uint16_t v : out) {
        EXPECT_EQ(v, 64u);
    }
    // Zeros serve the same end here, and r is cleared for the comparison.
    uint16_t actual[4] = {};
    sBTRect r{};
    fd.GetActualMapSize(640, 480, &r, 0, 0, 0, 0, &actual[0], &actual[1], &actual[2], &actual[3]);
    for (uint16_t v : actual) {
        EXPECT_EQ(v, 64u);
    }
    EXPECT_EQ(r, (sBTRect{})) << "the region is not written";
}

}  // namespace
