// The LM3567 flash driver against the chip model: its own reset, overrides, torch and main
// flash, and what it shares with the LM3566 through its constants.

#include <gtest/gtest.h>

#include "camera/illumination/strobe/CStrobeLM3566.h"
#include "camera/illumination/strobe/CStrobeLM3567.h"
#include "tests/lumen/illumination/strobe_fixture.h"

namespace {

using sim::camera::Lm3567;

class Lm3567Test : public strobe_rig::ChipTest<Lm3567> {
protected:
    CStrobeLM3567* Found() {
        CStrobeLM3567* driver = Probe<CStrobeLM3567>();
        EXPECT_NE(driver, nullptr);
        return driver;
    }
};

TEST_F(Lm3567Test, ProbeResetsTheChipFromItsTable) {
    m_chip.ClearLog();
    m_driver.reset(CStrobeLM3567::IsAttached(m_bus.get(), "Strobe", nullptr, 0));
    ASSERT_NE(m_driver, nullptr);
    EXPECT_EQ(m_driver->IDGet(), 0x3567u);
    ASSERT_GE(m_chip.log().size(), 19u);
    EXPECT_EQ(m_chip.log().front(), (Lm3567::RegisterWrite{0x00, 0x7A}));
    EXPECT_EQ(m_chip.log()[18], (Lm3567::RegisterWrite{0x13, 0x0B}));
    EXPECT_TRUE(m_driver->IsPowerOn());
    sensor_rig::DirectBus* empty = new sensor_rig::DirectBus;
    EXPECT_EQ(CStrobeLM3567::IsAttached(empty, "Strobe", nullptr, 0), nullptr);
    EXPECT_EQ(empty->ErrorCountGet(), 0u);
    delete empty;
}

TEST_F(Lm3567Test, BoardsThatAllowTwoAmperesRaiseTheCurrentLimit) {
    m_board.platform = 175;
    m_board.bootArgs[13] = 8;
    ASSERT_NE(Probe<CStrobeLM3567>(), nullptr);
    EXPECT_EQ(m_chip[0x00], 0x62);

    // Another platform's answer to the same argument.
    Lm3567 other;
    sensor_rig::DirectBus* bus = new sensor_rig::DirectBus;
    bus->Attach(Lm3567::kAddress, other);
    other.PowerChanged(true);
    m_board.platform = 172;
    std::unique_ptr<CStrobeDriver> driver(CStrobeLM3567::IsAttached(bus, "Strobe", nullptr, 0));
    EXPECT_EQ(other[0x00], 0x7A);
    driver.reset();
    delete bus;
}

TEST_F(Lm3567Test, OverridesReachTheThresholdRegisters) {
    CStrobeLM3567* driver = Found();
    ASSERT_NE(driver, nullptr);
    struct Case {
        uint32_t ntc;
        int ntcCode;  // -1: not written
    } ntc[] = {{0, -1}, {2, 0}, {5, 5}, {1000, 15}, {1001, 4}};
    for (const Case& c : ntc) {
        m_chip.ClearLog();
        driver->StrobeOverride1Set(c.ntc);
        driver->SetPreFlash(0x1010);
        EXPECT_EQ(m_chip.LastWritten(0x0F), c.ntcCode) << c.ntc;
    }
    // Revision 0x40 counts IVFM in 100 mV steps: 2.9 V is code 4; an override of 3 is 2.8 V; an
    // out-of-range one takes the board's 2.9 V again.
    struct Ivfm {
        uint32_t override;
        uint8_t reg;
    } ivfm[] = {{0, 0x92}, {3, 0x8E}, {3000, 0x96}, {4001, 0x92}};
    for (const Ivfm& c : ivfm) {
        driver->StrobeOverride2Set(c.override);
        driver->SetPreFlash(0x1010);
        EXPECT_EQ(m_chip[0x11], c.reg) << c.override;
    }
}

TEST_F(Lm3567Test, LaterRevisionsCountIvfmInFiftyMillivoltSteps) {
    Lm3567 fine(0x41);
    sensor_rig::DirectBus* bus = new sensor_rig::DirectBus;
    bus->Attach(Lm3567::kAddress, fine);
    fine.PowerChanged(true);
    std::unique_ptr<CStrobeDriver> driver(CStrobeLM3567::IsAttached(bus, "Strobe", nullptr, 0));
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(fine[0x11], 0xA2);
    driver->SetPreFlash(0x1010);
    EXPECT_EQ(fine[0x11], 0xA2);
    driver.reset();
    delete bus;
}

TEST_F(Lm3567Test, TorchRunsItsPairAtOnePointFourFourTimesTheCurrent) {
    CStrobeLM3567* driver = Found();
    ASSERT_NE(driver, nullptr);
    driver->SetColorMode(3, 0x1010);
    driver->SetCCT(4000, 10000);
    EXPECT_EQ(driver->TorchPairGet(), 0x1010u);
    driver->LEDTorchControl(255);
    // 23 mA times 1.44 is 33 mA: code 23 on all four outputs, both groups lit.
    for (uint8_t reg = 0x09; reg <= 0x0C; reg++)
        EXPECT_EQ(m_chip[reg], 23) << int{reg};
    EXPECT_EQ(m_chip[0x01], 0x5F);
    EXPECT_TRUE(m_chip.CoolLit() && m_chip.WarmLit());
    driver->LEDTorchControl(0);
    EXPECT_EQ(m_chip[0x01], 0x50);
    EXPECT_FALSE(m_chip.CoolLit() || m_chip.WarmLit());
}

// The torch burns the last torch pair of the colour table in force, from the chip's own table at
// probe and from the host's once it loads one, whether or not a colour temperature was set.
TEST_F(Lm3567Test, TheTorchTakesItsPairFromTheTableInForce) {
    CStrobeLM3567* driver = Found();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->TorchPairGet(), 0x2200u);  // the 5500 K row
    driver->LEDTorchControl(255);
    EXPECT_GT(m_chip[0x09], 0x22);  // 1.44 times the cool LED's current
    EXPECT_TRUE(m_chip.CoolLit());

    sLEDColorRow rows[2] = {{3000, {1, 1}, 0x4020, {1, 1}, 0x1010},
                            {6000, {1, 1}, 0x4020, {1, 1}, 0x1010}};
    ASSERT_EQ(driver->LEDColorParamsConfig(3000, 6000, 2, rows), 0);
    EXPECT_EQ(driver->TorchPairGet(), 0x1010u);
    driver->LEDTorchControl(255);
    for (uint8_t reg = 0x09; reg <= 0x0C; reg++)
        EXPECT_EQ(m_chip[reg], 23) << int{reg};
}

TEST_F(Lm3567Test, MainFlashKeepsItsCodesFor0xFFFE) {
    CStrobeLM3567* driver = Found();
    ASSERT_NE(driver, nullptr);
    driver->SetStrobe(0xFFFE);
    EXPECT_EQ(m_chip.log(), (std::vector<Lm3567::RegisterWrite>{{0x01, 0x50}, {0x02, 0xFF}}));
    m_chip.ClearLog();
    driver->SetStrobe(0x4020);
    EXPECT_EQ(m_chip[0x05], 0x40);
    EXPECT_EQ(m_chip[0x06], 0x40);
    EXPECT_EQ(m_chip[0x07], 0x20);
    EXPECT_EQ(m_chip[0x08], 0x20);
    EXPECT_EQ(m_chip.LastWritten(0x01), 0x5F);
    EXPECT_EQ(driver->GetCStrMax(), 0x4020u);
    // Half the limit halves the currents.
    driver->LEDMainFlashCurrentLimitSet(0, 0x0140);  // 1.25 A
    driver->SetStrobe(0x4020);
    EXPECT_EQ(m_chip[0x05], CStrobeLM3567::FlashCode(driver->CurrentOf(kLEDMainFlash, 0x40) / 2));
    // A host scale far past 100 % asks more than 16 bits of mA: the chip's highest code.
    driver->LEDMainFlashCurrentLimitSet(1, 0xFFFF);
    driver->SetStrobe(0x7F7F);
    EXPECT_EQ(m_chip[0x05], 0xFF);
    EXPECT_EQ(m_chip[0x07], 0xFF);
    // With internal flash off nothing is programmed.
    sExternalFlashParams external{};
    driver->SetExtFlashParams(&external);
    m_chip.ClearLog();
    driver->SetStrobe(0x4020);
    driver->SetPreFlash(0x1010);
    EXPECT_EQ(m_chip.LastWritten(0x01), -1);
}

TEST_F(Lm3567Test, FlashlightLightsAGroupByEitherOfItsLevels) {
    CStrobeLM3567* driver = Found();
    ASSERT_NE(driver, nullptr);
    driver->LEDIndividualFlashlightControl(0x0000FF00);
    EXPECT_EQ(m_chip[0x09], 0);  // the code comes from the first level
    EXPECT_EQ(m_chip[0x01], 0x53);
    driver->LEDIndividualFlashlightControl(0xFF000000);
    EXPECT_EQ(m_chip[0x09], CStrobeLM3567::TorchCode(144));
    uint16_t cool;
    uint16_t warm;
    driver->LEDTorchCurrentsGet(&cool, &warm);
    EXPECT_NEAR(cool, 288, 2);  // both cool outputs at the 144 mA limit
    EXPECT_EQ(warm, 0);
}

TEST_F(Lm3567Test, IvfmTripsAreCountedUntilPowerOff) {
    CStrobeLM3567* driver = Found();
    ASSERT_NE(driver, nullptr);
    m_chip.RaiseFlags(1, 0x10);
    m_chip.RaiseFlags(2, 0x04);
    EXPECT_EQ(driver->StrobeNTCStatusGet(), 0x04u);
    EXPECT_EQ(driver->IvfmTripsGet(), 1u);
    driver->PowerOff();
    EXPECT_EQ(driver->IvfmTripsGet(), 0u);
}

// The power-on of both LED drivers, on each one's chip: the register that reads the chip's own
// power-on value, and whether the chip burns as a torch.
struct WithLm3566 {
    using Chip = sim::camera::Lm3566;
    using Driver = CStrobeLM3566;
    static constexpr uint8_t kPowerOnRegister = 0x01;
    static bool Lit(const Chip& chip) { return chip.TorchLit(1) || chip.TorchLit(2); }
};
struct WithLm3567 {
    using Chip = Lm3567;
    using Driver = CStrobeLM3567;
    static constexpr uint8_t kPowerOnRegister = 0x00;
    static bool Lit(const Chip& chip) { return chip.CoolLit() || chip.WarmLit(); }
};

template <typename With>
class LedDriverPowerOn : public strobe_rig::ChipTest<typename With::Chip> {};
using LedDrivers = ::testing::Types<WithLm3566, WithLm3567>;
TYPED_TEST_SUITE(LedDriverPowerOn, LedDrivers);

// A power-on sets up a chip that lost its power behind the driver's back, and leaves a torch the
// host lit alight.
TYPED_TEST(LedDriverPowerOn, SetsUpAChipThatLostItsPowerAndLeavesALitTorchAlight) {
    using With = TypeParam;
    constexpr uint8_t kPoweredOnReset = 0x80;
    auto* driver = this->template Probe<typename With::Driver>();
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(driver->PowerOn(), 0);
    this->m_chip.PowerChanged(true);
    ASSERT_EQ(this->m_chip[With::kPowerOnRegister], kPoweredOnReset);
    ASSERT_EQ(driver->PowerOn(), 0);
    EXPECT_NE(this->m_chip[With::kPowerOnRegister], kPoweredOnReset) << "set up again";

    driver->LEDTorchControl(255);
    ASSERT_TRUE(With::Lit(this->m_chip));
    ASSERT_EQ(driver->PowerOn(), 0);
    EXPECT_TRUE(With::Lit(this->m_chip)) << "a lit torch stays lit";
    EXPECT_TRUE(driver->TorchOnGet());
    driver->PowerOff();
    EXPECT_FALSE(With::Lit(this->m_chip));
    EXPECT_FALSE(driver->TorchOnGet());
}

}  // namespace
