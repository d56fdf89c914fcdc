/*
 * Checks the conversion of a module's hardware information into channel values and native focus
 * limits. The tests start from an empty record or from one that describes a plain sensor, change
 * the fields in question and compare the result, mostly at the edges where a default or a refusal
 * takes over.
 */
#include "camera/controller/generation/channel_hardware.h"

#include <gtest/gtest.h>

namespace {

// The fields not set here stay zero, so this module has no actuator, no split phase detection and
// sensor kind 0 until a test says otherwise.
sCICHwInfo WithSensor() {
    sCICHwInfo hw{};
    hw.sensorPresent = 1;
    hw.sensorModel = 0x503;
    hw.firstPixel = 2;  // blue-green
    hw.relativeColorCal[0] = 0x4000;
    hw.relativeColorCal[1] = 0x4000;
    return hw;
}

TEST(ChannelHardware, WithoutASensorTheChannelTakesNeutralValues) {
    const sChannelHardware h = ChannelHardwareOf(nullptr);
    EXPECT_EQ(h.sensorId, 0u);
    EXPECT_EQ(h.firstPixel, 3u);
    EXPECT_EQ(h.gainRecip[0], 0x4000);
    EXPECT_EQ(h.gainRecip[1], 0x4000);
    EXPECT_TRUE(WhiteBalanceByDefault(h));
    sCICHwInfo absent{};
    absent.sensorModel = 0x503;
    EXPECT_EQ(ChannelHardwareOf(&absent).sensorId, 0u) << "a record that says no sensor";
}

TEST(ChannelHardware, CalibrationRatiosOutsideTheirBandCountAsOne) {
    // 13107 and 19661 are the band's ends and still count; 13106 and 19662 lie one step outside
    // and pull their valid partner down to 1.0 with them. The pair of zeros must not reach the
    // division.
    struct Case {
        uint16_t first, second;
        uint16_t recip0, recip1;
    };
    // 2^28 / 13107 = 20480.3, 2^28 / 19661 = 13653.3.
    const Case cases[] = {
        {13107, 19661, 20480, 13653},     {13106, 16384, 0x4000, 0x4000},
        {16384, 19662, 0x4000, 0x4000},   {0, 0, 0x4000, 0x4000},
        {0x4000, 0x4000, 0x4000, 0x4000},
    };
    for (const Case& k : cases) {
        sCICHwInfo hw = WithSensor();
        hw.relativeColorCal[0] = k.first;
        hw.relativeColorCal[1] = k.second;
        const sChannelHardware h = ChannelHardwareOf(&hw);
        EXPECT_EQ(h.gainRecip[0], k.recip0) << k.first << " " << k.second;
        EXPECT_EQ(h.gainRecip[1], k.recip1) << k.first << " " << k.second;
    }
}

TEST(ChannelHardware, TheModuleGivesSensorPhaseKindAndSplitPhaseDetection) {
    sCICHwInfo hw = WithSensor();
    hw.sensorKind = 1;
    hw.splitPDSize = 2 * 832 * 1588;
    hw.splitPDLineAlign = 832;
    // The two upper flags are set without the actuator's bit: they are reported on their own,
    // while the native limits stay invalid.
    hw.focusFlags = 0b110;
    const sChannelHardware h = ChannelHardwareOf(&hw);
    EXPECT_EQ(h.sensorId, 0x503u);
    EXPECT_EQ(h.firstPixel, 3u) << "blue-green is the front end's code 3";
    EXPECT_EQ(h.sensorKind, 1u);
    EXPECT_FALSE(WhiteBalanceByDefault(h)) << "an infrared sensor";
    EXPECT_EQ(h.splitPDEnable, 1);
    EXPECT_EQ(h.splitPDSize, 2u * 832 * 1588);
    EXPECT_EQ(h.splitPDLineAlign, 832);
    EXPECT_EQ(h.nativeFocusValid, 0) << "no actuator";
    EXPECT_EQ(h.focusPositionControl, 1u);
    EXPECT_EQ(h.focusSecondFlag, 1u);
    hw.splitPDSize = 0;
    EXPECT_EQ(ChannelHardwareOf(&hw).splitPDEnable, 0);
}

TEST(ChannelHardware, NativeFocusLimitsGoToTheCaptureOnlyWhenTheyAreARange) {
    sCICHwInfo hw = WithSensor();
    hw.focusMinimum = 100;
    hw.focusMaximum = 900;
    // 100 << 2 gives 400; 900 << 7 gives 115200, of which 16 bits keep 49664.
    hw.focusMinimumShift = 2;
    hw.focusMaximumShift = 7;
    EXPECT_FALSE(NativeFocusLimitsOf(hw)) << "no actuator";
    hw.focusFlags = 1;
    const auto limits = NativeFocusLimitsOf(hw);
    ASSERT_TRUE(limits);
    EXPECT_EQ(limits->minimum, 400);
    EXPECT_EQ(limits->maximum, static_cast<uint16_t>(900 << 7)) << "kept to 16 bits";
    const sChannelHardware h = ChannelHardwareOf(&hw);
    EXPECT_EQ(h.nativeFocusValid, 1);
    EXPECT_EQ(h.nativeFocusMin, 100);
    EXPECT_EQ(h.nativeFocusMax, 900);
    // A maximum equal to the minimum is no range: the capture gets no limits, yet the channel
    // still records them as valid.
    hw.focusMaximum = 100;
    EXPECT_FALSE(NativeFocusLimitsOf(hw)) << "stored, but not sent";
    EXPECT_EQ(ChannelHardwareOf(&hw).nativeFocusValid, 1);
}

}  // namespace
