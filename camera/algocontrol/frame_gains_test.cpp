/*
 * Checks FrameGains against worked values in three groups: the exposure gains, the highlight gain
 * and the resize scale. Each test starts from Unity(), changes the inputs it is about and compares
 * the outputs they drive. The integer results must match exactly, so the expected numbers include
 * the truncation.
 */
#include "camera/algocontrol/frame_gains.h"

#include <gtest/gtest.h>

namespace algocontrol {
namespace {

// Members not named here are zero, so highlight recovery and the FSCL start off and both black
// levels are 0.
sFrameGainInputs Unity() {
    return {.analogGain = 256, .sensorDigitalGain = 256, .digitalGain = 256, .gainScale = 256};
}

TEST(FrameGains, TheTotalGainIsTheProductOfTheExposureGainsAndTheScale) {
    struct Case {
        uint16_t analog, sensor, isp;
        uint32_t scale;
        uint32_t total, ispGain;
    } cases[] = {
        {256, 256, 256, 256, 256, 256},  // unity
        {512, 256, 384, 0, 768, 384},    // 2 x 1.5, a scale of 0 counts as 1
        {512, 256, 384, 512, 1536, 768},
        {4096, 512, 1024, 256, 32768, 1024},  // 16 x 2 x 4
        {300, 256, 256, 256, 300, 256},
        {257, 257, 257, 256, 259, 257},  // (257 / 256) cubed = 1.01176, truncated
    };
    for (const Case& c : cases) {
        sFrameGainInputs in = Unity();
        in.analogGain = c.analog;
        in.sensorDigitalGain = c.sensor;
        in.digitalGain = c.isp;
        in.gainScale = c.scale;
        const sFrameGains g = FrameGains(in);
        // Four 8.8 factors carry 32 fraction bits and the division by 2^24 leaves 8: 512 x 256 x
        // 384 x 256 / 16777216 = 768.
        EXPECT_EQ(g.totalGain, c.total) << c.analog << " " << c.isp << " " << c.scale;
        EXPECT_EQ(g.ispGain, c.ispGain) << c.analog << " " << c.isp << " " << c.scale;
    }
}

// The headroom (1 << 20 without highlight recovery, the exposures' ratio with it) over the range
// gain that maps what lies above black onto 57087.
TEST(FrameGains, TheHighlightGainIsTheHeadroomOverTheRangeGain) {
    // The range gain is truncated before it divides the headroom: 233828352 / 65535 gives 3567,
    // then 1048576 / 3567 gives 293.
    struct Case {
        bool hrOn;
        uint16_t ratio;
        int32_t frameBlack;
        uint32_t channelBlack;
        uint32_t expected;
    } cases[] = {
        {false, 0, 0, 0, 293},       // 1048576 / 3567
        {true, 16384, 0, 0, 1175},   // ratio 4: 4194304 / 3567
        {false, 0, 1000, 535, 287},  // 1048576 / (233828352 / 64000 = 3653)
        {false, 0, 60000, 5535, 0},  // no range above black
        {false, 0, 70000, 0, 0},
    };
    for (const Case& c : cases) {
        sFrameGainInputs in = Unity();
        in.hrOn = c.hrOn;
        in.hrRatio = c.ratio;
        in.frameBlack = c.frameBlack;
        in.channelBlack = c.channelBlack;
        EXPECT_EQ(FrameGains(in).hrGainNorm, c.expected) << c.ratio << " " << c.frameBlack;
    }
}

TEST(FrameGains, TheFsclScaleIsTheSquareRootOfTheAreaRatio) {
    sFrameGainInputs in = Unity();
    in.fsclIn[0] = 4000;
    in.fsclIn[1] = 3000;
    in.fsclOut[0] = 2000;
    in.fsclOut[1] = 1500;
    EXPECT_FLOAT_EQ(FrameGains(in).fsclScale, 1.0f) << "without the FSCL";
    in.fscl = true;
    EXPECT_FLOAT_EQ(FrameGains(in).fsclScale, 0.5f);
    // Halving just the width makes the area ratio 1500000 / 12000000 = 0.125, whose root is
    // 0.35355.
    in.fsclOut[0] = 1000;
    EXPECT_FLOAT_EQ(FrameGains(in).fsclScale, 0.35355339f);
    in.fsclIn[0] = 0;
    EXPECT_FLOAT_EQ(FrameGains(in).fsclScale, 1.0f) << "no input area";
}

}  // namespace
}  // namespace algocontrol
