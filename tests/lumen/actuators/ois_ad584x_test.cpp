// The hall-sensed stabiliser chips AD5840 and AD5841 against their register file and fast port:
// the focus word and the budget it leaves the stabiliser, the hall frame, the stage's move and
// its limits, and the AD5841's boost, hold and stroke sets.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "camera/actuators/ois/CAutoFocusAD584x.h"
#include "camera/bases/driver_board.h"
#include "camera/common/util/chip_id.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/devices/camera/actuator/focus_actuator.h"
#include "sim/devices/camera/actuator/ois_hall_port.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using sim::camera::OisHallPort;

class HallOis : public kfx::testing::FrameworkTest {
protected:
    void TearDown() override {
        m_driver.reset();
        m_bus.reset();
        FrameworkTest::TearDown();
    }
    template <typename Driver>
    Driver* Fit(const sim::camera::FocusChipProfile& profile) {
        m_driver.reset();
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        m_registers = std::make_unique<sim::camera::FocusActuator>(profile);
        m_port = std::make_unique<OisHallPort>();
        m_bus->Attach(0x0E, *m_registers);
        m_bus->Attach(0x0F, *m_port);
        m_driver.reset(Driver::IsAttached(m_bus.get(), "CH0Focus", nullptr, nullptr, 0));
        auto* driver = static_cast<Driver*>(m_driver.get());
        if (driver != nullptr) {
            driver->Standby(false);
            m_registers->ClearWrites();
        }
        return driver;
    }
    uint32_t Reg(uint8_t reg) const { return m_registers->Register(reg); }

    std::unique_ptr<sensor_rig::DirectBus> m_bus;
    std::unique_ptr<sim::camera::FocusActuator> m_registers;
    std::unique_ptr<OisHallPort> m_port;
    std::unique_ptr<CAutoFocusDevice> m_driver;
};

TEST_F(HallOis, Ad5840FocusCurrentTakesTheStabilisersBudget) {
    auto* chip = Fit<CAutoFocusAD5840>(sim::camera::kAd5840Profile);
    ASSERT_NE(chip, nullptr);
    // Logical 0 and 255 ask for 267 and 267 + (526 x 255 >> 8) = 790: codes -490 and 556.
    chip->MoveToPosition(0);
    EXPECT_EQ(chip->RequestedDacGet(), 267);
    EXPECT_EQ(Reg(0x0D), 0x616u);
    chip->MoveToPosition(255);
    EXPECT_EQ(chip->RequestedDacGet(), 790);
    EXPECT_EQ(Reg(0x0D), 0x22Cu);
    // Mid-scale draws no current; the bottom code all of it, leaving (262 - 80) x 10.24 counts.
    // Steps are measured from the current code, 790.
    const struct {
        uint16_t dac;
        uint32_t code;
        int16_t budget;
        uint32_t register0A;
    } cases[] = {{512, 0x000, 2046, 0x0368}, {0, 0x400, 1862, 0x0368}, {750, 0x1DC, 2046, 0x0268}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dac);
        chip->sendBiDirPosition(c.dac);
        EXPECT_EQ(Reg(0x0D), c.code);
        EXPECT_EQ(chip->DriveLimitGet(), c.budget);
        EXPECT_EQ(Reg(0x0A), c.register0A) << "0x0300 marks a step of 100 codes or more";
    }

    chip->sendBiDirPosition(0);
    // With the budget at 1862 a target that needs the full drive on both axes is scaled into
    // it, in the same direction; one axis alone is cut at 1023.
    int cx = 0, cy = 0;
    chip->OisMoveToPosition(30000, 0, &cx, &cy);
    ASSERT_FALSE(m_port->drives().empty());
    EXPECT_EQ(m_port->drives().back(), (OisHallPort::Drive{-931, -931, 0}));
    EXPECT_TRUE(chip->OisGetActuatorIsSaturated());
    chip->sendBiDirPosition(512);
    chip->OisMoveToPosition(30000, 0, &cx, &cy);
    EXPECT_EQ(m_port->drives().back(), (OisHallPort::Drive{-1023, -1023, 0}));
    // The constraint keeps the direction: along x the stage goes as far as the y coil's 1023
    // counts take it, 1023 / (sin(3 pi / 4) x 4361 / 65536) = 21741.
    int x = 30000, y = 0;
    chip->OisPositionConstrained(x, y);
    EXPECT_NEAR(x, 21741, 2);
    EXPECT_NEAR(y, 0, 256);
    x = -40000;
    y = 2000;
    chip->sendBiDirPosition(512);
    chip->OisPositionConstrained(x, y);
    EXPECT_GE(x, -25600) << "inside the stroke";
}

TEST_F(HallOis, HallFramesDecodeSignedWithTheChipsTemperatureScale) {
    const struct {
        const sim::camera::FocusChipProfile* profile;
        uint16_t word;  // 30 degrees on the chip
    } cases[] = {{&sim::camera::kAd5840Profile, 2170}, {&sim::camera::kAd5841Profile, 2164}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile->name);
        CAutoFocusAD584x* chip =
            c.profile == &sim::camera::kAd5840Profile
                ? static_cast<CAutoFocusAD584x*>(Fit<CAutoFocusAD5840>(*c.profile))
                : Fit<CAutoFocusAD5841>(*c.profile);
        ASSERT_NE(chip, nullptr);
        m_port->HallSet(-2048, 0x7FF);
        m_port->TemperatureWordSet(c.word);
        short hx = 0, hy = 0;
        chip->OisGetRawSensorMeasurement(&hx, &hy, true, nullptr, nullptr);
        EXPECT_EQ(hx, -2048);
        EXPECT_EQ(hy, 2047);
        EXPECT_EQ(static_cast<int>(chip->OisTemperatureValueGet()), 30);
        uint16_t reported = 0;
        chip->OisTemperatureGet(&reported);
        EXPECT_EQ(reported, 30) << "the report uses the chip's own scale too";
        EXPECT_EQ(chip->OisTriggerPositionRead(), SMB_FAILED)
            << "this bus takes no asynchronous read, and the caller hears so";
    }
}

TEST_F(HallOis, Ad5841TurnsHallReadingsIntoThePositionBothWays) {
    auto* chip = Fit<CAutoFocusAD5841>(sim::camera::kAd5841Profile);
    ASSERT_NE(chip, nullptr);
    // Hall axes along the module's: 1 um (x 256) per count on x and y, no coupling.
    sOisCalData cal{};
    cal.oisFlags = 1 << 3;  // the new calculation
    cal.hToMicrons[0] = cal.hToMicrons[1] = 65536;
    cal.neutralHallPosition[0] = 10 * 256;
    cal.radiansFromXtoH[0] = 0;
    cal.radiansFromXtoH[1] = 1.5707964f;
    cal.radiansFromXtoB[0] = 0;
    cal.radiansFromXtoB[1] = 1.5707964f;
    cal.micronsToB[0] = cal.micronsToB[1] = 2560;  // 10 counts per um
    cal.hardStopPX = cal.hardStopPY = 60000;
    cal.hardStopNX = cal.hardStopNY = -30000;
    cal.focusActuatorID = 0x20;
    chip->OisCalibrationDataSet(&cal);
    EXPECT_EQ(chip->ArcValueGet(), 628);
    m_port->HallSet(110, -50);
    int x = 0, y = 0;
    chip->OisGetPosition(&x, &y, true);
    EXPECT_EQ(x, 100 * 256) << "110 counts less the neutral 10";
    EXPECT_NEAR(y, -50 * 256, 1);

    // Without boost a move is limited to 682 counts an axis, with it to 1023.
    int cx = 0, cy = 0;
    chip->OisMoveToPosition(0, 200 * 256, &cx, &cy);
    EXPECT_EQ(m_port->drives().back().y, 682);
    EXPECT_EQ(m_port->drives().back().pwm, 2);
    EXPECT_TRUE(chip->OisGetActuatorIsSaturated());
    chip->TorvexBoostEnable(true);
    chip->OisMoveToPosition(0, 200 * 256, &cx, &cy);
    EXPECT_EQ(m_port->drives().back().y, 1023);

    // Video strokes: 35 um inside the stops, or 175 um past 210; held to 90 um unless extended.
    int px = 0, nx = 0, py = 0, ny = 0;
    chip->OisHardStopPositionsGet(&px, &nx, &py, &ny, true, true);
    EXPECT_EQ(px, 44800);
    EXPECT_EQ(nx, -30000 + 8960);
    chip->OisHardStopPositionsGet(&px, &nx, &py, &ny, true, false);
    EXPECT_EQ(px, 23040);
    EXPECT_EQ(nx, -21040);
    chip->OisHardStopPositionsGet(&px, &nx, &py, &ny, false, false);
    EXPECT_EQ(px, 60000);

    // An actuator type of its calibration that it does not know leaves ringing control off.
    cal.focusActuatorID = 0x30;
    chip->OisCalibrationDataSet(&cal);
    EXPECT_EQ(chip->ArcValueGet(), 0);
    EXPECT_EQ(Reg(0x0C), 0u);
}

TEST_F(HallOis, Ad5841HoldsFocusAndOnlyTheSupportedRevisionIsTaken) {
    const sim::camera::FocusChipProfile other{
        "AD5841 revision 2", 0x0E, 2, {{{0x00, {0x00, 0x02}, 2}, {0x01, {0x00, 0x02}, 2}}}, 2, {}};
    EXPECT_EQ(Fit<CAutoFocusAD5841>(other), nullptr);
    EXPECT_TRUE(m_registers->writes().empty());

    auto* chip = Fit<CAutoFocusAD5841>(sim::camera::kAd5841Profile);
    ASSERT_NE(chip, nullptr);
    chip->FocusEnable(false, 700);
    EXPECT_EQ(Reg(0x06), static_cast<uint32_t>(2 * 700 - 1024));
    chip->MoveToPosition(10);
    EXPECT_EQ(Reg(0x06), static_cast<uint32_t>(2 * 700 - 1024)) << "moves go to the hold code";
    EXPECT_EQ(chip->UpdateZGravity(1, true), 0);
    chip->FocusEnable(true, 0);
    chip->FocusDACLimitingEnable(true);
    // Face up (+1) the window is [calibrated low, max]: with limiting at 2.2 um/mA, 116 codes.
    EXPECT_EQ(chip->UpdateZGravity(1, true), 0);
    EXPECT_EQ(chip->GravityLowGet(), 116);
    EXPECT_EQ(chip->GravityHighGet(), 1023);
    chip->MoveToPosition(0);
    EXPECT_EQ(Reg(0x06), static_cast<uint32_t>((2 * 116 - 1024) & 0x7FF));
    chip->FocusLimitsSet(0, 1023);
    EXPECT_EQ(chip->UpdateZGravity(1, true), 0);
    EXPECT_EQ(chip->GravityLowGet(), 0) << "the same gravity again leaves the new window";
}

}  // namespace

namespace {

class Ad5842 : public HallOis {
protected:
    CAutoFocusAD5842* Fit5842() {
        m_driver.reset();
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        m_registers = std::make_unique<sim::camera::FocusActuator>(sim::camera::kAd5842Profile);
        m_port = std::make_unique<OisHallPort>();
        m_bus->Attach(0x1C, *m_registers);
        m_bus->Attach(0x1D, *m_port);
        m_driver.reset(CAutoFocusAD5842::IsAttached(m_bus.get(), "CH0Focus", nullptr, nullptr, 0));
        auto* driver = static_cast<CAutoFocusAD5842*>(m_driver.get());
        if (driver != nullptr) {
            m_registers->ClearWrites();
        }
        return driver;
    }
};

TEST_F(Ad5842, IdentitiesTwoToFourAreTakenOthersAreNot) {
    for (const uint8_t identity : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE(int{identity});
        const sim::camera::FocusChipProfile chip{
            "AD5842", 0x1C, 2, {{{0x00, {0x00, identity}, 2}, {0x01, {0x00, 0x02}, 2}}}, 2, {}};
        m_driver.reset();
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        m_registers = std::make_unique<sim::camera::FocusActuator>(chip);
        m_bus->Attach(0x1C, *m_registers);
        m_driver.reset(CAutoFocusAD5842::IsAttached(m_bus.get(), "CH0Focus", nullptr, nullptr, 0));
        EXPECT_EQ(m_driver != nullptr, identity >= 2 && identity <= 4);
    }
}

// A board of two buses.
class TwoBusBoard final : public CDriverBoardView {
public:
    TwoBusBoard(CSMBusController* first, CSMBusController* second)
        : CDriverBoardView(false), m_buses{first, second} {}
    CSMBusController* SMBInstanceGet(size_t bus) override {
        return bus < 2 ? m_buses[bus] : nullptr;
    }
    void GpioInfo() override {}

private:
    CSMBusController* m_buses[2];
};

// The ISP's chip-ID register of one generation; every other register reads 0.
struct ChipRegister : kfx::testing::RegisterSpace {
    explicit ChipRegister(uint32_t chip) : word((chip - 1) << 16) {}
    uint32_t Read(uint64_t address) override { return address == 0x22B800000 ? word : 0; }
    void Write(uint64_t, uint32_t) override {}
    uint32_t word;
};

// The chip answers on the board's first bus only. On the fifth chip generation a probe of the
// second bus reads the first; on the others each bus is its own.
TEST_F(Ad5842, TheFifthGenerationProbesTheSecondBusThroughTheFirst) {
    auto first = std::make_unique<sensor_rig::DirectBus>();
    auto second = std::make_unique<sensor_rig::DirectBus>();
    sim::camera::FocusActuator chip(sim::camera::kAd5842Profile);
    first->Attach(0x1C, chip);
    TwoBusBoard board(first.get(), second.get());
    struct Case {
        uint32_t generation;
        CSMBusController* probed;
        CSMBusController* read;
    };
    const Case kCases[] = {
        {5, second.get(), first.get()},
        {5, first.get(), first.get()},
        {9, second.get(), second.get()},
        {12, second.get(), second.get()},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(CAutoFocusAD5842::ProbeBus(c.generation, c.probed), c.read)
            << c.generation << (c.probed == first.get() ? " first" : " second");

    // The probe list's entry on a supported chip: the second bus finds nothing, the first the chip.
    ChipRegister registers(kChipId9);
    SetRegisters(&registers);
    m_driver.reset(CAutoFocusAD5842::IsAttached(second.get(), "CH0Focus", nullptr, nullptr, 0));
    EXPECT_EQ(m_driver, nullptr);
    m_driver.reset(CAutoFocusAD5842::IsAttached(first.get(), "CH0Focus", nullptr, nullptr, 0));
    ASSERT_NE(m_driver, nullptr);
    EXPECT_EQ(m_driver->IDGet(), CAutoFocusAD5842::kId);
    m_driver.reset();
    SetRegisters(nullptr);
}

TEST_F(Ad5842, FocusCodesCarryThePwmBitsAndTheFrameCarriesBothSensors) {
    auto* chip = Fit5842();
    ASSERT_NE(chip, nullptr);
    chip->Standby(false);
    chip->MoveToPosition(0);
    EXPECT_EQ(Reg(0x06), 0x1401u) << "2 << 11 | -1023 & 0x7FF";
    chip->FocusEnable(false, 1023);
    EXPECT_EQ(Reg(0x06), 0x13FEu);
    short code = 0;
    chip->APSGetRawActuatorValue(&code);
    EXPECT_EQ(code, 1022);
    EXPECT_NEAR(chip->GetAFCurrent(0), 1022 / 8.9, 1e-3);
    chip->FocusEnable(true, 0);

    // New PWM settings rewrite the focus word and the stabiliser's x drive.
    chip->SetPWM(1, 3);
    EXPECT_EQ(Reg(0x06), static_cast<uint32_t>(3 << 11 | 1022));
    EXPECT_EQ(Reg(0x04), static_cast<uint32_t>(1 << 11));

    m_port->HallSet(0x123, 0x456);
    m_port->ApsSet(0x789, static_cast<int16_t>(0xABC - 0x1000));
    short hx = 0, hy = 0, w = 0, e = 0;
    chip->OisGetRawSensorMeasurement(&hx, &hy, true, &w, &e);
    EXPECT_EQ(hx, 0x123);
    EXPECT_EQ(hy, 0x456);
    EXPECT_EQ(w, 0x789);
    EXPECT_EQ(e, -1348);

    // The focus code's write and the hall read answer with the bus's status.
    EXPECT_EQ(chip->ApsSetRawActuatorValue(100), SMB_OK);
    m_registers->SetNack(true);
    EXPECT_NE(chip->ApsSetRawActuatorValue(200), SMB_OK);
    m_registers->SetNack(false);
    EXPECT_EQ(chip->OisTriggerPositionRead(), SMB_FAILED);
}

TEST_F(Ad5842, BiasesRingingAndBoostFollowTheirSwitches) {
    auto* chip = Fit5842();
    ASSERT_NE(chip, nullptr);
    // The reset left 0x05BF in the control register: both biases on.
    chip->SetOISBias(false);
    EXPECT_EQ(Reg(0x02), 0x05BFu & 0x1F5F);
    chip->SetOISBias(false);
    EXPECT_EQ(m_registers->writes().size(), 1u) << "an unchanged bias sends nothing";
    chip->SetAPSBias(false);
    EXPECT_EQ(Reg(0x02), 0x05BFu & 0x1F5F & 0x1EEF);
    chip->SetOISBias(true);
    EXPECT_EQ(Reg(0x02) & 0x00A0, 0x00A0u);

    // Ringing control reaches the chip only while it runs.
    m_registers->ClearWrites();
    EXPECT_EQ(chip->ARCOnOff(false), 0);
    EXPECT_TRUE(m_registers->writes().empty());
    chip->Standby(false);
    EXPECT_EQ(chip->ARCOnOff(false), 0);
    EXPECT_TRUE(m_registers->writes().empty()) << "the flag set in standby is already off";
    EXPECT_EQ(Reg(0x0F), 900u) << "the reset's value stays until the next reset";
    chip->ARCOnOff(true);
    chip->ARCOnOff(false);
    EXPECT_EQ(Reg(0x0F), 0u);
    chip->ARCOnOff(true);
    EXPECT_EQ(Reg(0x0F), 900u);

    // Without boost a move is cut at 784 counts an axis.
    sOisCalData cal{};
    cal.oisFlags = 1 << 3;
    cal.hToMicrons[0] = cal.hToMicrons[1] = 65536;
    cal.radiansFromXtoH[1] = cal.radiansFromXtoB[1] = 1.5707964f;
    cal.micronsToB[0] = cal.micronsToB[1] = 2560;
    cal.hardStopPX = cal.hardStopPY = 40000;
    cal.hardStopNX = cal.hardStopNY = -40000;
    cal.neutralHallPosition[0] = 20 * 256;
    cal.focusActuatorID = 0x20;
    chip->OisCalibrationDataSet(&cal);
    EXPECT_EQ(chip->ArcValueGet(), 884);
    float nx = 0, ny = 0;
    chip->GetNeutralOisPosition(&nx, &ny);
    EXPECT_FLOAT_EQ(nx, -20.0f) << "a zero hall reading lies 20 counts below the neutral one";
    int cx = 0, cy = 0;
    chip->OisMoveToPosition(0, 150 * 256, &cx, &cy);
    EXPECT_EQ(m_port->drives().back().y, 784);
    EXPECT_TRUE(chip->OisGetActuatorIsSaturated());
    chip->TorvexBoostEnable(true);
    chip->OisMoveToPosition(0, 90 * 256, &cx, &cy);
    EXPECT_EQ(m_port->drives().back().y, 900);
    EXPECT_FALSE(chip->OisGetActuatorIsSaturated());
}

}  // namespace
