// The LM3566 flash driver against one or two chip models: what the torch, pre-flash, main flash
// and flashlight programming leave in the chips' registers.

#include <gtest/gtest.h>

#include <memory>

#include "camera/illumination/strobe/CStrobeLM3566.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/devices/camera/strobe/led_flash_chip.h"
#include "tests/lumen/illumination/strobe_rig.h"

namespace {

using sim::camera::Lm3566;

class Lm3566Test : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        m_busOwner = std::make_unique<sensor_rig::DirectBus>();
        m_bus2Owner = std::make_unique<sensor_rig::DirectBus>();
        m_busOwner->Attach(Lm3566::kAddress, m_chip);
        m_chip.PowerChanged(true);
    }
    void TearDown() override {
        m_driver.reset();
        m_busOwner.reset();
        m_bus2Owner.reset();
        FrameworkTest::TearDown();
    }
    CStrobeLM3566* Probe() {
        m_driver.reset(CStrobeLM3566::IsAttached(m_busOwner.get(), "Strobe", nullptr, 0));
        m_chip.ClearLog();
        m_second.ClearLog();
        return static_cast<CStrobeLM3566*>(m_driver.get());
    }
    // A second strobe module on bus 5.
    void SecondChip() {
        m_bus2Owner->Attach(Lm3566::kSecondAddress, m_second);
        m_second.PowerChanged(true);
        m_board.strobeB = 5;
        m_board.buses[5] = m_bus2Owner.get();
    }

    strobe_rig::Board m_board;
    std::unique_ptr<sensor_rig::DirectBus> m_busOwner;
    std::unique_ptr<sensor_rig::DirectBus> m_bus2Owner;
    Lm3566 m_chip;
    Lm3566 m_second{0x03};
    std::unique_ptr<CStrobeDriver> m_driver;
};

TEST_F(Lm3566Test, ProbeFindsAChipOfRevisionThreeOrLater) {
    CStrobeLM3566* driver = Probe();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->IDGet(), 0x3566u);
    // The reset left the chip idle, its IVFM threshold at the board's 2.9 V and the NTC
    // threshold's code 4 for the board's 450 mV, with NTC monitoring on.
    EXPECT_EQ(m_chip[0x01], 0x20);
    EXPECT_EQ(m_chip[0x02], 0x59);
    EXPECT_EQ(m_chip[0x08], 0x0E);
    EXPECT_EQ(m_chip[0x09], 0x49);
    EXPECT_FALSE(driver->IsPowerOn());

    Lm3566 old(0x02);
    auto bus = std::make_unique<sensor_rig::DirectBus>();
    bus->Attach(Lm3566::kAddress, old);
    old.PowerChanged(true);
    EXPECT_EQ(CStrobeLM3566::IsAttached(bus.get(), "Strobe", nullptr, 0), nullptr);
    // No chip at all is not counted as a fault of the bus.
    auto empty = std::make_unique<sensor_rig::DirectBus>();
    EXPECT_EQ(CStrobeLM3566::IsAttached(empty.get(), "Strobe", nullptr, 0), nullptr);
    EXPECT_EQ(empty->ErrorCountGet(), 0u);
}

TEST_F(Lm3566Test, ResetLeavesAChipAloneThatWasNotPowerCycled) {
    CStrobeLM3566* driver = Probe();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->Reset(), 0);
    EXPECT_TRUE(m_chip.log().empty());
}

TEST_F(Lm3566Test, TorchAtFullLevelBurnsTheDefaultPairAndStandbyPutsItOut) {
    CStrobeLM3566* driver = Probe();
    ASSERT_NE(driver, nullptr);
    driver->LEDTorchControl(255);
    // The 5500 K row's pair: 49 mA on the cool LED, the warm LED at its 1 mA floor, so only the
    // cool output is lit.
    EXPECT_EQ(m_chip.LastWritten(0x05), 0x22);
    EXPECT_EQ(m_chip.LastWritten(0x06), 0x00);
    EXPECT_EQ(m_chip.LastWritten(0x01), 0x19);
    EXPECT_TRUE(m_chip.TorchLit(1));
    EXPECT_FALSE(m_chip.TorchLit(2));
    EXPECT_TRUE(driver->TorchOnGet());
    driver->Standby(true);
    EXPECT_EQ(m_chip[0x01], 0x20);
    EXPECT_FALSE(driver->TorchOnGet());
}

TEST_F(Lm3566Test, TorchKeepsPairsThatMeetTheLimitAndRescalesOthers) {
    CStrobeLM3566* driver = Probe();
    ASSERT_NE(driver, nullptr);
    struct Case {
        uint32_t pair;
        uint8_t code1, code2, mode;
    } cases[] = {
        {0x1111, 0x11, 0x11, 0x1B},  // 25 mA + 25 mA: the limit of 50 mA, kept
        {0x0000, 17, 17, 0x1B},      // 1 mA + 1 mA: raised to 25 mA each
        {0x2200, 0x22, 0x00, 0x19},  // 49 mA + 1 mA: the cool LED alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pair);
        driver->SetTorch(c.pair);
        EXPECT_EQ(m_chip[0x05], c.code1);
        EXPECT_EQ(m_chip[0x06], c.code2);
        EXPECT_EQ(m_chip[0x01], c.mode);
        EXPECT_EQ(driver->GetCPreMax(), uint32_t{c.code1} << 8 | c.code2);
    }
    // Half the level: the sum is halved, the ratio kept, and the scale is back afterwards, so
    // that a pair at the limit is kept again.
    driver->SetTorch(0x1111);
    driver->LEDTorchControl(128);
    EXPECT_EQ(m_chip[0x05], CStrobeLM3566::TorchCode(12));
    EXPECT_EQ(m_chip[0x06], CStrobeLM3566::TorchCode(12));
    EXPECT_EQ(driver->TorchLevelGet(), 128);
    driver->SetTorch(0x1111);
    EXPECT_EQ(m_chip[0x05], 0x11);
    driver->LEDTorchControl(0);
    EXPECT_EQ(m_chip[0x01], 0x20);
}

TEST_F(Lm3566Test, TorchCurrentsAreBoundedOnBothSides) {
    struct Case {
        float mA;
        uint32_t code;
    } cases[] = {{0.9f, 0},     {1.0f, 0},     {2.9f, 0}, {3.0f, 1},
                 {179.9f, 127}, {180.0f, 127}, {500, 127}};
    for (const Case& c : cases)
        EXPECT_EQ(CStrobeLM3566::TorchCode(c.mA), c.code) << c.mA;
    struct FlashCase {
        double amperes;
        uint32_t code;
    } flash[] = {{0.0108, 0}, {0.0109, 0}, {0.0227, 1}, {1.5, 127}, {1.6, 127}};
    for (const FlashCase& c : flash)
        EXPECT_EQ(CStrobeLM3566::FlashCode(c.amperes), c.code) << c.amperes;
}

TEST_F(Lm3566Test, MainFlashArmsBothLedsUnlessOneIsAskedForMoreThanItsShare) {
    CStrobeLM3566* driver = Probe();
    ASSERT_NE(driver, nullptr);
    driver->SetStrobe(0x2020);
    EXPECT_EQ(m_chip[0x03], 0x20);
    EXPECT_EQ(m_chip[0x04], 0x20);
    // Armed through 0xB0; the flash-mode mask leaves 0x33 of 0xB3.
    const std::vector<Lm3566::RegisterWrite> tail(m_chip.log().end() - 3, m_chip.log().end());
    EXPECT_EQ(tail, (std::vector<Lm3566::RegisterWrite>{{0x01, 0xB0}, {0x01, 0x33}, {0x02, 0x59}}));
    EXPECT_TRUE(m_chip.FlashArmed(1) && m_chip.FlashArmed(2));

    // 0xFFFE keeps the currents programmed.
    m_chip.ClearLog();
    driver->SetStrobe(0xFFFE);
    EXPECT_EQ(m_chip.LastWritten(0x03), -1);
    EXPECT_EQ(m_chip.LastWritten(0x01), 0x33);

    // A scale of 1.1875 takes the cool LED's 949 mA to 1126 mA: above 1113 mA it fires alone.
    driver->LEDMainFlashCurrentLimitSet(1, 0x130);
    driver->SetStrobe(0x5000);
    EXPECT_EQ(m_chip[0x03], 95);
    EXPECT_EQ(m_chip[0x04], 0);
    EXPECT_EQ(m_chip[0x01], 0x31);
}

TEST_F(Lm3566Test, MainFlashScaleBelowItsFloorIsIgnored) {
    CStrobeLM3566* driver = Probe();
    ASSERT_NE(driver, nullptr);
    driver->LEDMainFlashCurrentLimitSet(1, 0x80);  // half
    driver->SetStrobe(0x4040);
    const uint8_t half = m_chip[0x03];
    EXPECT_LT(half, 0x40);
    driver->LEDMainFlashCurrentLimitSet(1, 0x10);  // refused: the half stays
    driver->SetStrobe(0x4040);
    EXPECT_EQ(m_chip[0x03], half);
    driver->LEDMainFlashCurrentLimitSet(1, 0x11);  // taken
    driver->SetStrobe(0x4040);
    EXPECT_LT(m_chip[0x03], half);
    EXPECT_EQ(driver->LEDMainFlashCurrentLimitSet(1, 0x1FF), 0xFF);
    // A scale so far past 100 % that the current leaves 16 bits of mA: the chip's 1.5 A code.
    driver->LEDMainFlashCurrentLimitSet(1, 0xFFFF);
    driver->SetStrobe(0x7F7F);
    EXPECT_EQ(m_chip[0x03], 127);
}

TEST_F(Lm3566Test, PreFlashOverrideLightsOnlyTheLedAboveOneMilliampere) {
    CStrobeLM3566* driver = Probe();
    ASSERT_NE(driver, nullptr);
    driver->LEDTotalStrobeOverrideSet(0x0080 << 16 | 20 * 256, 0);  // 0.5 mA and 20 mA
    driver->SetPreFlash(0x1111);
    EXPECT_EQ(m_chip[0x05], 0);
    EXPECT_EQ(m_chip[0x06], 13);
    EXPECT_EQ(m_chip[0x01], 0x1A);
}

TEST_F(Lm3566Test, NtcOverrideBetweenTwoAndNineMovesTheThreshold) {
    CStrobeLM3566* driver = Probe();
    ASSERT_NE(driver, nullptr);
    struct Case {
        uint32_t override;
        uint8_t ntc;
    } cases[] = {{9, 0x4F}, {2, 0x41}, {1, 0x49}, {10, 0x49}};
    for (const Case& c : cases) {
        driver->StrobeOverride1Set(c.override);
        driver->SetPreFlash(0x1111);
        EXPECT_EQ(m_chip.LastWritten(0x09), c.ntc) << c.override;
    }
    EXPECT_EQ(CStrobeLM3566::GetTEMPRegSettingVal(600, true, 160), 0x49);
    EXPECT_EQ(CStrobeLM3566::GetTEMPRegSettingVal(400, true, 160), 0x45);
    EXPECT_EQ(CStrobeLM3566::GetTEMPRegSettingVal(900, false, 81), 0x0E);
}

TEST_F(Lm3566Test, FlashlightSplitsTwiceTheLimitOverTheFourOutputs) {
    SecondChip();
    CStrobeLM3566* driver = Probe();
    ASSERT_NE(driver, nullptr);
    ASSERT_TRUE(driver->SecondChipPresent());
    driver->LEDIndividualFlashlightControl(0x80808080);
    for (Lm3566* chip : {&m_chip, &m_second}) {
        EXPECT_EQ((*chip)[0x05], 35);
        EXPECT_EQ((*chip)[0x06], 35);
        EXPECT_EQ((*chip)[0x01], 0x1B);
    }
    uint16_t led1;
    uint16_t led2;
    driver->LEDTorchCurrentsGet(&led1, &led2);
    EXPECT_EQ(led1, 2 * driver->CurrentOf(kLEDTorch, 35));
    // Only chip 2's warm output.
    driver->LEDIndividualFlashlightControl(0x000000FF);
    EXPECT_EQ(m_chip[0x01], 0x18);
    EXPECT_EQ(m_second[0x01], 0x1A);
    driver->LEDTorchCurrentsGet(&led1, &led2);
    EXPECT_EQ(led1, 0);
    EXPECT_GT(led2, 0);
}

TEST_F(Lm3566Test, SecondChipGetsEveryWriteOfTheFirst) {
    SecondChip();
    CStrobeLM3566* driver = Probe();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->DriverCountGet(), 2u);
    driver->SetTorch(0x1111);
    driver->SetStrobe(0x2020);
    driver->Standby(true);
    EXPECT_EQ(m_chip.log().size(), m_second.log().size() - 1);  // its torch adds 0x09 = 1
    EXPECT_EQ(m_second[0x03], 0x20);
    EXPECT_EQ(m_second[0x01], 0x20);
    uint32_t total;
    uint32_t cool;
    driver->LEDConvertStrobeRegisterToCurrents(0x2020, &total, &cool);
    EXPECT_EQ(total, 4 * driver->CurrentOf(kLEDMainFlash, 0x20));
}

TEST_F(Lm3566Test, FlagsAreReportedAndTheThermalFaultReachesTheCaller) {
    CStrobeLM3566* driver = Probe();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->StrobeNTCStatusGet(), 0u);
    m_chip.RaiseFlags(1, 0x01);  // thermal fault
    EXPECT_EQ(driver->StrobeNTCStatusGet(), 0x01u);
    EXPECT_EQ(driver->StrobeNTCStatusGet(), 0u);  // the chip clears its flags as they are read
}

}  // namespace
