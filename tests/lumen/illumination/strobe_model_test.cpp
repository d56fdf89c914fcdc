// The colour and luminance model that both LED flash drivers carry, seen through the LM3566, and
// the auxiliary strobe's and the display flash's fixed ones.

#include <gtest/gtest.h>

#include <cstring>

#include "camera/illumination/strobe/CStrobeGecko.h"
#include "camera/illumination/strobe/CStrobeLM3566.h"
#include "camera/illumination/strobe/CStrobeLM3567.h"
#include "camera/illumination/strobe/data/led_tables.h"
#include "tests/lumen/illumination/strobe_fixture.h"

namespace {

using led_tables::kLM3566Color;
using sim::camera::Lm3566;
using sim::camera::Lm3567;

class ColorModelTest : public strobe_rig::ChipTest<Lm3566> {
protected:
    CStrobeLM3566* Found() {
        CStrobeLM3566* driver = Probe<CStrobeLM3566>();
        EXPECT_NE(driver, nullptr);
        return driver;
    }
};

TEST_F(ColorModelTest, ColourTemperatureSelectsTheNearestRowWithinTheTable) {
    CStrobeLM3566* driver = Found();
    ASSERT_NE(driver, nullptr);
    struct Case {
        uint16_t cct;
        size_t row;
    } cases[] = {{3520, 20}, {3525, 21}, {2000, 0}, {9000, 60}};
    for (const Case& c : cases) {
        driver->SetColorMode(1, c.cct);
        EXPECT_EQ(driver->ColorModePreGet(), kLM3566Color[c.row].prePair) << c.cct;
        EXPECT_EQ(driver->ColorModeStrGet(), kLM3566Color[c.row].strPair) << c.cct;
    }
    // The maker's rows.
    driver->SetColorMode(1, 3500);
    EXPECT_EQ(driver->ColorModeStrGet(), 0x3818u);
    EXPECT_EQ(driver->ColorModePreGet(), 0x1909u);
    // Activated by SetCCT.
    driver->SetCCT(3500, 10000);
    EXPECT_EQ(driver->GetCStrMax(), 0x3818u);
    driver->SetColorMode(2, 100);
    EXPECT_EQ(driver->ColorModePreGet(), 127u);
    EXPECT_EQ(driver->ColorModeStrGet() & 0xFF, 93u);
}

TEST_F(ColorModelTest, MappedTemperaturesMixTheRowWithTheWarmFloor) {
    CStrobeLM3566* driver = Found();
    ASSERT_NE(driver, nullptr);
    uint32_t pre;
    uint32_t own;
    uint32_t floor;
    uint32_t half;
    driver->MapCCT(4000, 10000, &pre, &own);
    driver->MapCCT(4000, 0, &pre, &floor);
    driver->MapCCT(4000, 1, &pre, &half);
    // The row's own mixture keeps its total; the floor warms it; weight 1 lies between.
    EXPECT_EQ(own >> 8, 0x46u);
    EXPECT_GT(floor & 0xFF, own & 0xFF);
    EXPECT_GT(half & 0xFF, own & 0xFF);
    EXPECT_LT(half & 0xFF, floor & 0xFF);
    // A temperature outside the main-flash range maps onto its end.
    uint32_t cold;
    driver->MapCCT(2500, 10000, &pre, &cold);
    uint32_t atMin;
    driver->MapCCT(3500, 10000, &pre, &atMin);
    EXPECT_EQ(cold, atMin);
}

TEST_F(ColorModelTest, HostTablesBeyondTheStorageAreRefused) {
    CStrobeLM3566* driver = Found();
    ASSERT_NE(driver, nullptr);
    std::vector<sLEDColorRow> rows(71, kLM3566Color[10]);
    for (size_t k = 0; k < rows.size(); k++)
        rows[k].cct = static_cast<uint16_t>(2000 + 100 * k);
    driver->SetColorMode(1, 9000);
    const uint32_t before = driver->ColorModeStrGet();
    EXPECT_EQ(driver->LEDColorParamsConfig(3500, 5000, 71, rows.data()), 1);
    EXPECT_EQ(driver->LEDColorParamsConfig(3500, 5000, 0, rows.data()), 1);
    driver->SetColorMode(1, 9000);
    EXPECT_EQ(driver->ColorModeStrGet(), before);
    EXPECT_EQ(driver->LEDColorParamsConfig(3500, 5000, 70, rows.data()), 0);
    driver->SetColorMode(1, 9000);
    EXPECT_EQ(driver->ColorModeStrGet(), kLM3566Color[10].strPair);

    std::vector<sLEDLumaRow> luma(51, sLEDLumaRow{500, {500, 500}});
    EXPECT_EQ(driver->LEDLumaParamsConfig(523, 51, luma.data()), 1);
    EXPECT_EQ(driver->LEDLumaParamsConfig(523, 1, luma.data()), 1);
    EXPECT_EQ(driver->LEDLumaParamsConfig(523, 50, luma.data()), 0);
}

TEST_F(ColorModelTest, LuminanceRoundTripsAndTheRatioFollowsTheMainFlash) {
    CStrobeLM3566* driver = Found();
    ASSERT_NE(driver, nullptr);
    uint16_t luma[2];
    driver->RegisterToNormalizedLuminance(kLEDMainFlash, 0x5000, luma);
    EXPECT_EQ(luma[0], 1000);  // the table's largest current
    EXPECT_EQ(driver->NormalizedLuminanceToRegister(kLEDMainFlash, luma) >> 8, 0x50u);
    // Half the luminance is less than half the code, the LEDs being brighter per mA when weak.
    const uint32_t dimmer = driver->AdjustMainFlash(0x80, 0x5000);
    EXPECT_LT(dimmer >> 8, 0x50u);
    EXPECT_GT(dimmer >> 8, 0x10u);
    const uint32_t bright = driver->gStrLookup(0x1010, 0x5000);
    EXPECT_GT(bright, driver->gStrLookup(0x1010, dimmer));
    // The external flash's ratio replaces it when only the external flash fires.
    sExternalFlashParams external{0, 1, 0, 0, 0, 0x180, 1800, 2400};
    driver->SetExtFlashParams(&external);
    EXPECT_EQ(driver->gStrLookup(0x1010, 0x5000), 0x180u);

    float fill;
    float warm;
    eFlashLEDType type;
    sPerModuleLEDCalibData cal;
    driver->GetWhitePointProjector(0x5000, &fill, &warm, &type, &cal);
    EXPECT_FLOAT_EQ(fill, 1.0f);
}

// The main flash scaled past the chip's range fires at the chip's largest code: a brighter request
// never gives a dimmer flash. The cool LED at code 0x50 scaled by the factor (x / 256); from
// `fullAt` on the luminance asked for is past what the largest code gives.
void ExpectScaledFlashCodesLimited(CStrobeLedFlash& driver, uint32_t top, uint16_t fullAt) {
    uint32_t previous = 0;
    for (const uint16_t factor : {0x100, 0x140, 0x180, 0x200, 0x400, 0xFFFF}) {
        const uint32_t pair = driver.AdjustMainFlash(factor, 0x5000);
        const uint32_t cool = pair >> 8;
        if (factor == 0x100)
            EXPECT_EQ(cool, 0x50u) << "unity keeps the code";
        if (factor >= fullAt)
            EXPECT_EQ(cool, top) << factor;
        EXPECT_GE(cool, previous) << factor;
        EXPECT_LE(pair & 0xFF, top) << factor;
        previous = cool;
    }
}

TEST_F(ColorModelTest, AMainFlashScaledPastTheChipsRangeFiresAtItsLargestCode) {
    CStrobeLM3566* driver = Found();
    ASSERT_NE(driver, nullptr);
    ExpectScaledFlashCodesLimited(*driver, 0x7F, 0x200);  // twice the table's largest, ~1.9 A
}

class Lm3567ColorModelTest : public strobe_rig::ChipTest<Lm3567> {};

TEST_F(Lm3567ColorModelTest, AMainFlashScaledPastTheChipsRangeFiresAtItsLargestCode) {
    CStrobeLM3567* driver = Probe<CStrobeLM3567>();
    ASSERT_NE(driver, nullptr);
    ExpectScaledFlashCodesLimited(*driver, 0xFF, 0x400);
}

TEST_F(ColorModelTest, ModuleCalibrationIsTakenOnlyWhenInRangeAndChecked) {
    CStrobeLM3566* driver = Found();
    ASSERT_NE(driver, nullptr);
    // Version 2: p, q, r, s and their sum.
    uint8_t record[12] = {0x82, 0, 0x00, 0x20, 0x00, 0x08, 0x00, 0x10, 0x00, 0x18, 0, 0};
    const uint16_t sum = 0x2000 + 0x0800 + 0x1000 + 0x1800;
    record[10] = sum & 0xFF;
    record[11] = sum >> 8;
    driver->SetLEDPerModuleCalibData(record, sizeof record);
    sPerModuleLEDCalibData cal;
    driver->GetLEDPerModuleCalibData(&cal);
    EXPECT_TRUE(cal.valid);
    EXPECT_EQ(cal.version, 2);
    EXPECT_FLOAT_EQ(cal.led1RedOverGreen, 0.25f);    // r
    EXPECT_FLOAT_EQ(cal.led1BlueOverGreen, 0.375f);  // s
    EXPECT_FLOAT_EQ(cal.led2RedOverGreen, 0.5f);     // p
    EXPECT_FLOAT_EQ(cal.led2BlueOverGreen, 0.125f);  // q
    record[10] ^= 1;  // a wrong check value: marked invalid, the values kept
    driver->SetLEDPerModuleCalibData(record, sizeof record);
    driver->GetLEDPerModuleCalibData(&cal);
    EXPECT_FALSE(cal.valid);
    EXPECT_FLOAT_EQ(cal.led1RedOverGreen, 0.25f);
    // A record shorter than its twelve bytes is not read.
    driver->SetLEDPerModuleCalibData(record, 4);
    driver->GetLEDPerModuleCalibData(&cal);
    EXPECT_FALSE(cal.valid);
}

class AuxiliaryStrobeTest : public kfx::testing::FrameworkTest {
protected:
    strobe_rig::Board m_board;
};

TEST_F(AuxiliaryStrobeTest, GeckoIsFoundOnItsPlatformsAndSwitchesItsLine) {
    m_board.platform = 162;
    EXPECT_EQ(CStrobeGecko::IsAttached(nullptr, "Strobe", nullptr, 0), nullptr);
    m_board.platform = 174;
    std::unique_ptr<CStrobeDriver> gecko(CStrobeGecko::IsAttached(nullptr, "Strobe", nullptr, 0));
    ASSERT_NE(gecko, nullptr);
    EXPECT_EQ(gecko->IDGet(), 0xFFC0u);
    gecko->SetStrobe(0);
    gecko->Standby(true);
    EXPECT_EQ(m_board.gpio, (std::vector<int>{6, -6}));
    // The line word goes high and, without the external flash, low again at once.
    EXPECT_EQ(m_board.strobeLine, (std::vector<uint32_t>{0x41, 0, 0}));

    struct Case {
        uint16_t cct;
        float warm;
    } cases[] = {{2000, 1.0f}, {7000, 0.0f}, {9000, 0.0f}, {4750, 0.5f}};
    for (const Case& c : cases) {
        gecko->SetCCT(c.cct, 0);
        float fill;
        float warm;
        eFlashLEDType type;
        sPerModuleLEDCalibData cal;
        gecko->GetWhitePointProjector(0, &fill, &warm, &type, &cal);
        EXPECT_FLOAT_EQ(warm, c.warm) << c.cct;
        EXPECT_EQ(type, eFlashLEDType::DualLED);
    }
    gecko.reset();
}

TEST_F(AuxiliaryStrobeTest, DisplayFlashReportsTheExternalRatio) {
    m_board.platform = 172;
    std::unique_ptr<CStrobeDriver> display(
        CStrobeDisplay::IsAttached(nullptr, "Strobe", nullptr, 0));
    EXPECT_EQ(display->gStrLookup(0, 0), 0x100u);
    sExternalFlashParams external{1, 1, 0, 0, 0, 0, 1800, 2400};
    display->SetExtFlashParams(&external);
    EXPECT_EQ(display->gStrLookup(0, 0), 0x4000u);
    external.preflashRatio = 0x230;
    display->SetExtFlashParams(&external);
    EXPECT_EQ(display->gStrLookup(0, 0), 0x230u);
    display->SetStrobe(0);
    display->Standby(true);
    EXPECT_EQ(m_board.strobeLine, (std::vector<uint32_t>{0x41, 0}));
    uint32_t limit;
    uint32_t duty;
    display->DurationGet(&limit, &duty);
    EXPECT_EQ(limit, 0xFFFFFFFFu);
    m_board.platform = 160;
    EXPECT_EQ(display->gStrLookup(0, 0), 0x100u);
    display.reset();
}

}  // namespace
