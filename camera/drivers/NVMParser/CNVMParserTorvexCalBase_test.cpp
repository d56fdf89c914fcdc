#include "camera/drivers/NVMParser/CNVMParserTorvexCalBase.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Params = CNVMParserTorvexCalBase::AlignmentDetectParams;
using Quad = CNVMParserTorvexCalBase::QuadParams;

CNVMParserTorvexCalBase Detected(float hallX, float hallY, float driveX, float driveY) {
    CNVMParserTorvexCalBase base;
    base.DetectHxBxAlignment({hallX, hallY, driveX, driveY, 1.0f, 2.0f, 3.0f, 4.0f});
    return base;
}

TEST(TorvexCalBase, AlignmentFollowsTheAngleBetweenHallAndDrive) {
    struct {
        float hallX, hallY, driveX, driveY;
        bool swapped;
        int signX, signY;
        float gainX;
    } const cases[] = {
        {0, 90, 15, 270, false, 1, -1, 1.0f},  // 15 degrees apart: still aligned
        {0, 90, 180, 90, false, -1, 1, 1.0f},  // aligned, running the other way
        {0, 90, 90, 0, true, 1, 1, 3.0f},      // crossed: the crossed gains
        {0, 90, 90, 180, true, 1, -1, 3.0f},
    };
    for (const auto& c : cases) {
        const CNVMParserTorvexCalBase base = Detected(c.hallX, c.hallY, c.driveX, c.driveY);
        EXPECT_EQ(c.swapped, base.Swapped()) << c.driveX;
        EXPECT_EQ(c.signX, base.SignX()) << c.driveX;
        EXPECT_EQ(c.signY, base.SignY()) << c.driveX << " " << c.driveY;
        EXPECT_EQ(c.gainX, base.GainX()) << c.driveX;
    }
}

TEST(TorvexCalBase, SignFlipSwapsThenSigns) {
    // Crossed with signX -1 and signY +1.
    const CNVMParserTorvexCalBase base = Detected(0, 270, 90, 0);
    ASSERT_TRUE(base.Swapped());
    ASSERT_EQ(-1, base.SignX());
    ASSERT_EQ(1, base.SignY());
    int32_t words[2];
    base.CheckHxSignFlip(words, 3, 5, true);
    EXPECT_EQ(-5, words[0]);
    EXPECT_EQ(3, words[1]);
    base.CheckHxSignFlip(words, 3, 5, false);
    EXPECT_EQ(5, words[0]);
    float values[2];
    base.CheckHxSignFlip(values, 2560.0f, 5120.0f, true);
    EXPECT_EQ(-5120.0f, values[0]);
    EXPECT_EQ(2560.0f, values[1]);
}

sOisCalData StopCal() {
    sOisCalData cal{};
    cal.hToMicrons[0] = 256 * 4;  // a = 4 on the X stops
    cal.hToMicrons[1] = 0;
    cal.radiansFromXtoH[0] = 0;
    cal.calFudgeFactor = 1.0f;
    return cal;
}

TEST(TorvexCalBase, HardStopsAreProjectionsKeptOutsideTheMinimum) {
    const CNVMParserTorvexCalBase base = Detected(0, 90, 0, 90);  // aligned, both signs +1
    const Quad drive[2] = {};
    const float neutral[2] = {0, 0};
    // Hall X readings: +X 2500 (projection 10000), -X -7000 (-28000); the Y stops see no
    // sensitivity and land on the minimum.
    const Quad hallX{{2500, -7000, 0, 0}};
    const Quad hallY{};
    Quad plain;
    base.ComputeHardStop(StopCal(), 0, false, kOisMinHardStop, neutral, drive, hallX, hallY, plain);
    EXPECT_EQ(23040.0f, plain.stop[0]);
    EXPECT_EQ(-28000.0f, plain.stop[1]);
    EXPECT_EQ(23040.0f, plain.stop[2]);
    EXPECT_EQ(-23040.0f, plain.stop[3]);

    // Refinement with zero quadratic pairs changes nothing.
    Quad refined;
    base.ComputeHardStop(StopCal(), 2, false, kOisMinHardStop, neutral, drive, hallX, hallY,
                         refined);
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(plain.stop[k], refined.stop[k]) << k;
}

TEST(TorvexCalBase, RefinementUsesTheQuadraticPairsAndItsLimit) {
    const CNVMParserTorvexCalBase base = Detected(0, 90, 0, 90);
    const Quad drive[2] = {};
    const float neutral[2] = {0, 0};
    const Quad hallX{{0, -10000, 0, 0}};  // -X projection -40000
    sOisCalData cal = StopCal();
    cal.tvx_H0_quad_x[0] = 0.001f;
    Quad free;
    base.ComputeHardStop(cal, 1, false, kOisMinHardStop, neutral, drive, hallX, {}, free);
    // z = -40000 / 256 = -156.25; a + z x 0.001 = 3.84375; p = 3.84375 x -10000.
    EXPECT_EQ(-38437.0f, free.stop[1]);
    Quad limited;
    base.ComputeHardStop(cal, 1, true, kOisMinHardStop, neutral, drive, hallX, {}, limited);
    // The correction -0.15625 is within a tenth of a = 4: the same as without the limit.
    EXPECT_EQ(-38437.0f, limited.stop[1]);
    cal.tvx_H0_quad_x[0] = 0.01f;  // -1.5625: limited to -0.4
    base.ComputeHardStop(cal, 1, true, kOisMinHardStop, neutral, drive, hallX, {}, limited);
    EXPECT_EQ(-36000.0f, limited.stop[1]);
}

}  // namespace
