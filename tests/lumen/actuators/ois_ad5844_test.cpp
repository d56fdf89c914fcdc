// The AD5844 driver against its chip model: which address pair it is found at, what reset sends,
// the on-chip loops' sequence and where the focus code goes once the focus loop is closed, the
// stabiliser's drive, and what a silent chip does to the shadows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "camera/records/CAutoFocusApsMetaDataSample.h"
#include "sim/devices/camera/actuator/data/ad5844_module_calibration.h"
#include "tests/lumen/actuators/actuator_reset_writes.h"
#include "tests/lumen/actuators/ois_rig.h"

namespace {

using ois_rig::OisTest;
using sim::Milliseconds;

constexpr uint8_t kLow = 0x1C;
constexpr uint8_t kHigh = 0x3C;

TEST_F(OisTest, ProbeFindsTheChipAtEitherAddressPairAndPrefersTheHighOne) {
    struct Case {
        uint8_t first, second;
        int expected;  // base address, 0 for none
    };
    const Case cases[] = {{kLow, 0, kLow}, {kHigh, 0, kHigh}, {kLow, kHigh, kHigh}, {0, 0, 0}};
    for (const Case& c : cases) {
        m_driver.reset();
        m_chipCount = 0;
        Chips(c.first, c.second);
        const uint32_t errors = m_bus->ErrorCountGet();
        CAutoFocusAD5844* driver = Probe();
        if (c.expected == 0) {
            EXPECT_EQ(driver, nullptr);
            EXPECT_EQ(m_bus->ErrorCountGet(), errors) << "an absent actuator is no bus fault";
            continue;
        }
        ASSERT_NE(driver, nullptr) << int{c.first};
        EXPECT_EQ(driver->IDGet(), 0x5844u);
        EXPECT_EQ(driver->AddressGet(), c.expected);
        // The chip that answered was reset: revision read, control value sent.
        sim::camera::Ad5844Actuator& found = chip(c.first == c.expected ? 0 : 1);
        EXPECT_EQ(found.Written(0x02), 0x07BF);
        EXPECT_EQ(m_bus->ErrorCountGet(), errors);
    }
}

TEST_F(OisTest, AnotherChipAtTheHighAddressFailsTheProbeWithoutTryingTheLowOne) {
    Chips(kHigh, kLow);
    chip(0).IdentitySet(0x0004);  // the AD5843's identity
    EXPECT_EQ(Probe(), nullptr);
    EXPECT_TRUE(chip(1).log().empty());
}

TEST_F(OisTest, ResetSendsTheSetUpInOrder) {
    Chips(kLow);
    ASSERT_NE(Probe(), nullptr);
    const actuator_writes::RegWrites expected = actuator_writes::Ad5844Reset();
    const auto& log = chip().log();
    ASSERT_GE(log.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(log[i].reg, expected[i].reg) << "write " << i;
        EXPECT_EQ(log[i].value, expected[i].value) << "write " << i;
    }
    // The loops' defaults: gain 0xF186 and coefficient 0x5F63F packed into three words, latched
    // by a write of register 0x00; notches pass the signal (1.0 = 0x40000).
    EXPECT_EQ(chip().Register(0x47), 0xF186 >> 3);
    EXPECT_EQ(chip().Register(0x48), 0x5F63F >> 3);
    EXPECT_EQ(chip().Register(0x49), (0xF186 & 7) << 13 | (0x5F63F & 7) << 5);
    EXPECT_EQ(chip().Register(0x4A), 0x4000);
    EXPECT_EQ(chip().Register(0x54), 0x0006);
}

TEST_F(OisTest, ClosedFocusLoopTakesItsTargetInRegister9) {
    Chips(kLow);
    CAutoFocusAD5844* driver = Probe();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->ApsInnerLoopClose(true), 1) << "a disabled loop cannot close";
    ASSERT_EQ(driver->ApsInnerLoopEnable(true), 0);
    EXPECT_EQ(chip().Written(0x55), 0x0027);
    ASSERT_EQ(driver->ApsInnerLoopClose(true), 0);
    EXPECT_EQ(chip().Register(0x55), 0x002F);
    EXPECT_EQ(chip().Register(0x56) & 0x0002, 0) << "the focus loop's open bit";
    EXPECT_TRUE(chip().FocusLoopClosed());
    EXPECT_EQ(driver->ApsInnerLoopEnable(false), 1) << "a closed loop cannot be disabled";
    EXPECT_FALSE(driver->ApsInnerLoopSettled(39));
    EXPECT_TRUE(driver->ApsInnerLoopSettled(40));

    const size_t coilWrites = chip().WritesTo(0x06);
    ASSERT_EQ(driver->ApsDACWrite(-300, false), 0);
    EXPECT_EQ(chip().Written(0x09), -300 & 0x7FF);
    EXPECT_EQ(chip().WritesTo(0x06), coilWrites) << "the coil register carries only the mode";

    // The on-chip loop holds the lens where the target's current would, damped: after 300 ms
    // of a 70 Hz, Q 10 plant the lens has settled.
    Advance(Milliseconds(300));
    const double expected = ois_rig::FocusAxis().restUm - 300 * 300.0 / 2047.0;
    EXPECT_NEAR(chip().Height(), expected, 0.05);

    // Opened again, the code drives the coil.
    ASSERT_EQ(driver->ApsInnerLoopClose(false), 0);
    ASSERT_EQ(driver->ApsDACWrite(200, false), 0);
    EXPECT_EQ(chip().Written(0x06), 200 | 2 << 11);
    EXPECT_EQ(chip().Written(0x09), -300 & 0x7FF);
}

TEST_F(OisTest, AnUnchangedFocusCodeIsSentOnceEvenAfterAModeChange) {
    Chips(kLow);
    CAutoFocusAD5844* driver = Probe();
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(driver->ApsDACWrite(100, false), 0);
    const size_t writes = chip().WritesTo(0x06);
    ASSERT_EQ(driver->ApsDACWrite(100, false), 0);
    EXPECT_EQ(chip().WritesTo(0x06), writes) << "the same code again sends nothing";

    driver->SetPWM(1, 3);
    EXPECT_EQ(chip().Written(0x06), 100 | 3 << 11) << "the new mode reaches the coil register";
    const size_t afterMode = chip().WritesTo(0x06);
    ASSERT_EQ(driver->ApsDACWrite(100, false), 0);
    EXPECT_EQ(chip().WritesTo(0x06), afterMode) << "once sent, the mode is not sent again";
    EXPECT_EQ(chip().Written(0x04) >> 11, 1);
}

TEST_F(OisTest, AFocusWriteThatFailsIsRepeatedOnceTheChipAnswers) {
    Chips(kLow);
    CAutoFocusAD5844* driver = Probe();
    ASSERT_NE(driver, nullptr);
    chip().Nack(true);
    EXPECT_NE(driver->ApsDACWrite(400, false), 0);
    short code = 0;
    driver->APSGetRawActuatorValue(&code);
    EXPECT_EQ(code, 0) << "the shadow keeps the code the chip has";
    chip().Nack(false);
    ASSERT_EQ(driver->ApsDACWrite(400, false), 0);
    EXPECT_EQ(chip().Written(0x06), 400 | 2 << 11);
}

TEST_F(OisTest, RingingControlFollowsTheStepSize) {
    Chips(kLow);
    CAutoFocusAD5844* driver = Probe();
    ASSERT_NE(driver, nullptr);
    struct Step {
        short code;
        uint16_t arc;  // mode << 8 | period 0x9F
    };
    // Mode 1 below 4 codes, 2 below 8, 3 from 8; the register changes only with the mode.
    const Step steps[] = {{2, 0x019F}, {7, 0x029F}, {15, 0x039F}, {40, 0x039F}, {42, 0x019F}};
    for (const Step& s : steps) {
        ASSERT_EQ(driver->ApsDACWrite(s.code, false), 0);
        EXPECT_EQ(chip().Register(0x12), s.arc) << "step to " << s.code;
    }
}

TEST_F(OisTest, NotchesAndGainsReachTheChipAtTheNextReset) {
    Chips(kLow);
    CAutoFocusAD5844* driver = Probe();
    ASSERT_NE(driver, nullptr);
    sInnerLoopParams params{};
    params.gain = 4.0f;
    params.coefficient = 0.5f;
    params.notch[0] = {1, {}, {1.0f, -0.5f, 0.25f, 0.0f}};
    params.notch[1] = {1, {}, {1.0f, 0, 0, 0}};
    driver->ApsInnerLoopParamSet(&params);
    EXPECT_NE(chip().Register(0x4B), 0xE000) << "nothing is sent before the reset";
    ASSERT_EQ(driver->Reset(), 0);
    const uint16_t notch[] = {0x4000, 0xE000, 0x1000, 0x0000, 0x0000};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(chip().Register(static_cast<uint8_t>(0x4A + k)), notch[k]) << k;
    }
    EXPECT_EQ(chip().Register(0x47), (4 * 16384) >> 3);
    EXPECT_EQ(chip().Register(0x48), (0x20000 >> 3));
    ASSERT_EQ(driver->ApsInnerLoopEnable(true), 0);
    EXPECT_EQ(chip().Written(0x55), 0x0025) << "the second notch clears bit 1";

    // The gain alone goes at once, as one six-byte write from register 0x47.
    driver->ApsInnerLoopGainSet(5.0f);
    EXPECT_EQ(chip().Register(0x47), (5 * 16384) >> 3);
}

sOisCalData StabiliserCalibration() {
    return sim::camera::Ad5844ModuleOisCalibration();
}

TEST_F(OisTest, StabiliserCalibrationSetsLimitsAndLoopConfiguration) {
    Chips(kLow);
    CAutoFocusAD5844* driver = Probe();
    ASSERT_NE(driver, nullptr);
    const sOisCalData cal = StabiliserCalibration();
    driver->OisCalibrationDataSet(&cal);
    int px = 0, nx = 0, py = 0, ny = 0;
    driver->OisHardStopPositionsGet(&px, &nx, &py, &ny, true, false);
    EXPECT_EQ(px, 44800) << "35 um inside the stop, at most 175 um";
    EXPECT_EQ(nx, -31040);
    ASSERT_EQ(driver->OisInnerLoopEnable(true), 0);
    EXPECT_EQ(chip().Written(0x54), 0x9017) << "spin mode 2, no second notches";
}

TEST_F(OisTest, OpenLoopStabiliserDriveIsLimitedPerAxisThenInSum) {
    Chips(kLow);
    CAutoFocusAD5844* driver = Probe();
    ASSERT_NE(driver, nullptr);
    const sOisCalData cal = StabiliserCalibration();
    driver->OisCalibrationDataSet(&cal);
    int dx = 0, dy = 0;
    driver->OisMoveToPosition(900 * 256, -300 * 256, &dx, &dy);
    EXPECT_EQ(chip().DriveCode(0), 784);
    EXPECT_EQ(chip().DriveCode(1), -300);
    EXPECT_TRUE(driver->OisGetActuatorIsSaturated());
    driver->TorvexBoostEnable(true);
    driver->OisMoveToPosition(100 * 256, 50 * 256, &dx, &dy);
    EXPECT_EQ(chip().DriveCode(0), 100);
    EXPECT_EQ(dx, 100 * 256) << "the drive in shift units";
    EXPECT_FALSE(driver->OisGetActuatorIsSaturated());
}

TEST_F(OisTest, TheMeanCoilCurrentFollowsTheLoadOfRecentWritesAndStandbyClearsIt) {
    Chips(kLow);
    CAutoFocusAD5844* driver = Probe();
    ASSERT_NE(driver, nullptr);
    const sOisCalData cal = StabiliserCalibration();
    driver->OisCalibrationDataSet(&cal);
    EXPECT_EQ(driver->OisGetMeanTorvexCurrent(), 0);
    // Each write moves a counter one step towards eight times its coil's code; held long enough
    // they rest at 800 and 400, or one below.
    for (int i = 0; i < 1000; ++i) {
        driver->OisSetRawActuatorValue(100, -50);
    }
    EXPECT_EQ(driver->OisGetMeanTorvexCurrent(), 14) << "int((1198 >> 3) x 0.0977)";
    driver->OisStandby();
    EXPECT_EQ(driver->OisGetMeanTorvexCurrent(), 0);
}

TEST_F(OisTest, StabiliserPositionFollowsThePlant) {
    Chips(kLow);
    CAutoFocusAD5844* driver = Probe();
    ASSERT_NE(driver, nullptr);
    const sOisCalData cal = StabiliserCalibration();
    driver->OisCalibrationDataSet(&cal);
    chip().shiftAxis(0).Set(20.0);
    chip().shiftAxis(1).Set(-10.0);
    int x = 0, y = 0;
    driver->OisGetPosition(&x, &y, true);
    // 12 hall counts per um, read back at 1/12 um per count: within one count.
    EXPECT_NEAR(x, 20 * 256, 256 / 12 + 1);
    EXPECT_NEAR(y, -10 * 256, 256 / 12 + 1);
}

// The lens height from the focus sensor, with the lens at several heights, the module at several
// temperatures and the stabiliser shifted: within one sensor count (1/8 um) and 0.1 um.
TEST_F(OisTest, FocusHeightFollowsThePlantWhateverTheTemperatureAndShift) {
    Chips(kLow);
    CAutoFocusAD5844* driver = Probe();
    ASSERT_NE(driver, nullptr);
    const sOisCalData ois = StabiliserCalibration();
    driver->OisCalibrationDataSet(&ois);
    const sApsCalData aps = sim::camera::Ad5844ModuleApsCalibration();
    driver->APSCalibrationDataSet(&aps);
    EXPECT_EQ(driver->NeutralPositionGet(), 85 * 256) << "the coil model's rest";
    EXPECT_TRUE(driver->InteractionCorrectionsOn());
    constexpr double kTolerance = (1.0 / 8 + 0.1) * 256;

    struct Shift {
        double x, y;
    };
    const double heights[] = {40, 85, 150, 250};
    const double temperatures[] = {10, 25, 45};
    const Shift shifts[] = {{0, 0}, {30, -20}, {-40, 10}};
    const auto measure = [&](double height, double temperature, Shift shift) {
        chip().focusAxis().Set(height);
        chip().shiftAxis(0).Set(shift.x);
        chip().shiftAxis(1).Set(shift.y);
        chip().TemperatureSet(temperature);
        short w = 0, e = 0;
        driver->ApsGetRawSensorMeasurement(&w, &e, nullptr, true);
        driver->LensTemperatureSet(driver->GetLensTemperture());
        int x = 0, y = 0;
        driver->OisGetPosition(&x, &y, true);
        int z = 0;
        driver->APSDeltaGetPosition(&z, x, y, 0, true, false);
        return z;
    };
    for (double height : heights) {
        for (double temperature : temperatures) {
            for (const Shift& shift : shifts) {
                EXPECT_NEAR(measure(height, temperature, shift), height * 256, kTolerance)
                    << height << " um at " << temperature << " C, shift " << shift.x << ", "
                    << shift.y;
            }
        }
    }
    // The nominal focal length leaves the corrections on.
    driver->UseNominalEFL();
    EXPECT_EQ(driver->ApsGetEFL(), 0x40000 + 0) << "the module has no temperature coefficient";
    EXPECT_NEAR(measure(150, 25, {-40, 10}), 150 * 256, kTolerance);
}

// The search ranges from a calibration whose sensor reads 4 counts per um about 150 um, with a
// small curvature, and whose laser put the linear ends 4 um below and 10 um above where the
// sensor's linear model puts them. The gravity-compensated range runs from 15 um above the bottom
// stop to 45 um above the macro code's face-up height (the top linear end's tangent 34 codes on);
// the closed loop's ends are the linear model at the sensor values read off the calibrated points
// at those heights. The stops' tangents of the curved model form the feedback table.
TEST_F(OisTest, SearchRangesComeFromTheLinearEndsAndTheStops) {
    Chips(kLow);
    CAutoFocusAD5844* driver = Probe();
    ASSERT_NE(driver, nullptr);
    sApsCalData aps = sim::camera::Ad5844ModuleApsCalibration();
    aps.APS_Delta_C0 = aps.APS_Lin_C0 = 150;
    aps.APS_Delta_C1 = aps.APS_Lin_C1 = 0.25f;
    aps.APS_Delta_C2 = 1e-5f;
    aps.endstop_MI_Delta = -600;  // 0 um
    aps.endstop_Code2 = 600;      // 300 um
    aps.endstop_Temp2 = 25;
    aps.linear_Code0 = static_cast<uint16_t>(-520);  // 20 um in the linear model
    aps.linear_Code1 = 320;                          // 230 um
    aps.linear_Temp0 = aps.linear_Temp1 = 25;
    aps.linear_zLaser_BottomLin = 16 * 256;
    aps.linear_zLaser_TopLin = 240 * 256;
    aps.linear_Bottom_Delta_DAC = -443;  // 20 um on the coil model
    aps.linear_Top_Delta_DAC = 989;      // 230 um
    aps.aps_bottomFullLinearRegionZPos = 10 * 256;
    aps.aps_bottomFullLinearRegionADC = -560;
    aps.aps_topFullLinearRegionZPos = 260 * 256;
    aps.aps_topFullLinearRegionADC = 440;
    aps.afPeakLimit = 1200;
    driver->APSCalibrationDataSet(&aps);
    driver->FocusLimitsSet(0, 2047);

    const CAutoFocusAD5844::sApsLinearModel& m = driver->ApsLinearModelGet();
    EXPECT_NEAR(m.zApsBottom, (20 + 520 * 520 * 1e-5) * 256, 1);
    EXPECT_EQ(m.zLinBottom, 20 * 256);
    EXPECT_EQ(m.zLinTop, 230 * 256);
    EXPECT_EQ(m.bottomStopZLin, 0);
    EXPECT_EQ(m.topStopZLinFaceUp, 300 * 256);
    EXPECT_NEAR(driver->ApsLinearGainGet(false), 20.0 / 16, 1e-4);
    EXPECT_NEAR(driver->ApsLinearGainGet(true), 70.0 / 60, 1e-4);
    ASSERT_TRUE(m.tableValid);
    EXPECT_FLOAT_EQ(m.bottomSensor, -600);
    EXPECT_FLOAT_EQ(m.topSensor, 600);
    EXPECT_NEAR(m.bottomC1, 0.238, 1e-5);
    EXPECT_NEAR(m.topC1, 0.262, 1e-5);
    EXPECT_NEAR(m.bottomC0, 146.4, 1e-3);
    EXPECT_NEAR(m.topC0, 146.4, 1e-3);

    constexpr double kCodesPerMa = 6.8233333;
    EXPECT_NEAR(m.linearEndZ[0], (85 - 443 / kCodesPerMa) * 256, 1);
    EXPECT_NEAR(m.linearEndZ[1], (85 + 989 / kCodesPerMa) * 256, 1);
    const double macroUp = 85 + 1023 / kCodesPerMa;  // the top end's tangent is the coil's slope
    EXPECT_NEAR(m.zMacroUp, macroUp * 256, 1);
    // Face down the lens sags 43 um: twice that in current lifts the lowest code.
    EXPECT_NEAR(m.zInfDown, (85 + (-1024 + 86 * kCodesPerMa) / kCodesPerMa) * 256, 1);
    EXPECT_NEAR(m.zInfUp, (85 + 176 / kCodesPerMa) * 256, 1);

    int top = 0, bottom = 0;
    driver->APSGetGCOLLinearEnds(&top, &bottom);
    EXPECT_EQ(bottom, 15 * 256) << "the stop's margin is above both lower candidates";
    EXPECT_NEAR(top, (macroUp + 45) * 256, 1);
    // Bottom: 15 um is between the full-linear point (10 um, -560) and the laser's linear end
    // (16 um, -520). Top: 279.9 um is past the full-linear point (260 um, 440), towards the stop
    // (300 um, 600).
    const double vb = -560 + 5.0 / 6 * 40;
    const double vt = 440 + (macroUp + 45 - 260) / 40 * 160;
    EXPECT_NEAR(driver->ApsClosedLoopEnd(false), (150 + 0.25 * vb) * 256, 2);
    EXPECT_NEAR(driver->ApsClosedLoopEnd(true), (150 + 0.25 * vt) * 256, 2);

    // The evaluations leave the driver's position as it was.
    EXPECT_EQ(driver->NeutralPositionGet(), 85 * 256);
    EXPECT_TRUE(driver->InteractionCorrectionsOn());
}

TEST_F(OisTest, OpenLoopMovesPutTheLensAtTheHeightAsked) {
    Chips(kLow);
    CAutoFocusAD5844* driver = Probe();
    ASSERT_NE(driver, nullptr);
    const sApsCalData aps = sim::camera::Ad5844ModuleApsCalibration();
    driver->APSCalibrationDataSet(&aps);
    driver->FocusLimitsSet(0, 2047);
    driver->UpdateZGravity(1.0f, false);  // lens up: no sag below the rest
    int achieved = 0;
    driver->APSMoveToPositionOL(150 * 256, &achieved);
    // 65 um above the rest at 1 mA/um and 2047 codes per 300 mA.
    const int code = static_cast<int>(65 * 2047.0 / 300);
    EXPECT_EQ(chip().Written(0x06), code | 2 << 11);
    EXPECT_EQ(achieved, static_cast<int>(code * 256 / (2047.0f / 300)));
    Advance(Milliseconds(500));
    EXPECT_NEAR(chip().Height(), 150, 0.2);
    // Far beyond the rest the code stops at the coil's limit.
    driver->APSMoveToPositionOL(400 * 256, &achieved);
    EXPECT_EQ(chip().Written(0x06) & 0x7FF, 1023);
    int out = 0;
    driver->APSEndStopClampCompute(400 * 256, 0, &out);
    EXPECT_EQ(out, 300 * 256) << "clamp mode 0 only keeps the calibrated stops";

    // The logical range: 255 of 0..2047 is native 2040.
    ASSERT_EQ(driver->MoveToPosition(255), 0);
    EXPECT_EQ(chip().Written(0x06) & 0x7FF, 2040 - 1024);
}

// The velocity open loop damps the 70 Hz, Q 10 lens with the measured height's velocity: it
// settles at the height asked with far less ringing than a bare open-loop step.
TEST_F(OisTest, VelocityOpenLoopDampsTheStep) {
    Chips(kLow);
    CAutoFocusAD5844* driver = Probe();
    ASSERT_NE(driver, nullptr);
    const sApsCalData aps = sim::camera::Ad5844ModuleApsCalibration();
    driver->APSCalibrationDataSet(&aps);
    driver->FocusLimitsSet(0, 2047);
    driver->UpdateZGravity(1.0f, false);
    const auto peak = [&](bool damped) {
        chip().focusAxis().Set(85);
        double highest = 0;
        for (int tick = 0; tick < 300; ++tick) {
            int z = 0;
            int achieved = 0;
            driver->APSDeltaGetPosition(&z, 0, 0, 0, true, false);
            if (damped) {
                driver->APSMoveToPositionVelOL(150 * 256, &achieved);
            } else {
                driver->APSMoveToPositionOL(150 * 256, &achieved);
            }
            Advance(Milliseconds(1));
            highest = std::max(highest, chip().Height());
        }
        EXPECT_NEAR(chip().Height(), 150, 1.0) << (damped ? "damped" : "bare");
        return highest - 150;
    };
    const double bare = peak(false);
    const double damped = peak(true);
    EXPECT_GT(bare, 30) << "the bare step rings";
    EXPECT_LT(damped, bare / 2);
}

TEST_F(OisTest, LogicalPositionsMapOntoTheGravityScaledSpan) {
    Chips(kLow);
    CAutoFocusAD5844* driver = Probe();
    ASSERT_NE(driver, nullptr);
    driver->FocusLimitsSet(0, 2047);
    driver->UpdateZGravity(1.0f, false);
    // No DAC limiting: the floor is 0 and the top at (g + 1) x 255 / 2 + 255 = 510.
    struct Case {
        uint16_t position, expected;
    };
    const Case cases[] = {{0, 0}, {100, 100}, {254, 254}, {255, 255}};
    for (const Case& c : cases) {
        EXPECT_EQ(driver->DoZtoOLMapping(c.position), c.expected) << c.position;
    }
    driver->MoveToPosition(128, 0x8000);
    EXPECT_EQ(chip().Written(0x06) & 0x7FF, 1028 - 1024) << "128.5 of 256 over 2048 codes";
}

TEST_F(OisTest, StatusAndTemperatureComeFromTheChip) {
    Chips(kLow);
    CAutoFocusAD5844* driver = Probe();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->GetThermalShutdownStatus(nullptr), 0);
    chip().ThermalShutdown(true);
    EXPECT_EQ(driver->GetThermalShutdownStatus(nullptr), 1);
    chip().TemperatureSet(25);
    short w = 0, e = 0;
    int t = 0;
    driver->ApsGetRawSensorMeasurement(&w, &e, &t, true);
    EXPECT_EQ(t, 1712);
    EXPECT_NEAR(driver->GetLensTemperture(), 25.0f, 0.01f);
}

TEST_F(OisTest, ADeprecatedChipGetsNoSetUpAndNoStabiliserDrive) {
    Chips(kLow);
    chip().RevisionSet(0);
    CAutoFocusAD5844* driver = Probe();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(chip().WritesTo(0x0E), 0u);
    driver->OisSetRawActuatorValue(100, 100);
    EXPECT_EQ(chip().DriveWords(), 0u);
}

}  // namespace

// The bottom stop in the linear model, face up, is where the curved sensor model reaches the
// set-up's bottom-stop height above the calibrated stop (the root near the sensor's range, not the
// far one); face down, the sag's share of the stop's current shifts the model first, by an amount
// that halves when the stop's code is twice as far from the lowest code.
TEST_F(OisTest, TheBottomStopsFaceUpAndFaceDownInvertTheSensorModel) {
    Chips(kLow);
    CAutoFocusAD5844* driver = Probe();
    ASSERT_NE(driver, nullptr);
    sApsCalData aps = sim::camera::Ad5844ModuleApsCalibration();
    aps.APS_Delta_C0 = aps.APS_Lin_C0 = 150;
    aps.APS_Delta_C1 = aps.APS_Lin_C1 = 0.25f;
    aps.APS_Delta_C2 = 1e-5f;
    aps.endstop_MI_Delta = -600;
    aps.aps_bottomEndStop_zPos = 8;
    aps.vcmSag = 10;
    const auto q = [](double s) { return 150 + 0.25 * s + 1e-5 * s * s; };
    const auto sensor = [](int32_t z) { return (z / 256.0 - 150) / 0.25; };

    double shift[2] = {};
    const int16_t stopCodes[2] = {-822, -622};  // 200 and 400 codes above the lowest
    for (int k = 0; k < 2; ++k) {
        aps.Bottom_endStop_DAC = stopCodes[k];
        driver->APSCalibrationDataSet(&aps);
        const CAutoFocusAD5844::sApsLinearModel& m = driver->ApsLinearModelGet();
        // The set-up reads the stop at 3.6 um: 4.4 um below the calibrated 8 um.
        const double x = driver->ApsBottomEndStopGet() / 256.0 - 8;
        ASSERT_NEAR(x, -4.4, 0.05);
        // 1e-5 s^2 + 0.25 s + 154.4 = 0 near s = -634: L = 150 + 0.25 s = -8.4 um.
        EXPECT_NEAR(m.bottomZLinFaceUp, -8.42 * 256, 4) << k;
        EXPECT_NEAR(q(sensor(m.bottomZLinFaceUp)), x, 0.02) << k;
        shift[k] = q(sensor(m.bottomZLinFaceDown)) - x;
    }
    EXPECT_GT(std::abs(shift[0]), 1.0) << "face down differs from face up";
    EXPECT_NEAR(shift[0], 2 * shift[1], 0.03);
}

// The interaction coefficients come from the module's own group: the wide row for a wide module,
// the tele row for a tele one, none for a module of neither.
TEST_F(OisTest, TheInteractionCoefficientsAreTheModulesGroups) {
    Chips(kLow);
    CAutoFocusAD5844* driver = Probe();
    ASSERT_NE(driver, nullptr);
    sApsCalData aps = sim::camera::Ad5844ModuleApsCalibration();
    for (int i = 0; i < 6; ++i) {
        aps.ois_inter[kApsGroupWide].c[i] = static_cast<float>(10 + i);
        aps.ois_inter[kApsGroupWide].c_M[i] = static_cast<float>(20 + i);
        aps.ois_inter[kApsGroupTele].c[i] = static_cast<float>(30 + i);
        aps.ois_inter[kApsGroupTele].c_M[i] = static_cast<float>(40 + i);
    }
    const struct {
        uint8_t module;
        float neutral0, macro0;
    } cases[] = {{0x17, 10, 20}, {0x18, 30, 40}, {0x01, 0, 0}};
    for (const auto& c : cases) {
        aps.cameraModule = c.module;
        driver->APSCalibrationDataSet(&aps);
        float neutral[6] = {-1, -1, -1, -1, -1, -1}, macro[6] = {-1, -1, -1, -1, -1, -1};
        driver->APSTvxCalibrationDataGet(neutral, macro);
        for (int i = 0; i < 6; ++i) {
            const float step = c.neutral0 == 0 ? 0.0f : static_cast<float>(i);
            EXPECT_EQ(neutral[i], c.neutral0 + step) << int{c.module} << " " << i;
            EXPECT_EQ(macro[i], c.macro0 + step) << int{c.module} << " " << i;
        }
    }
}

// The offset estimates, in sensor units and reported in micrometres (x 256) through the linear
// model's slope in each position sample: the host's estimate enters the linear height feedback
// only while it is used; the bottom stop's takes its reference from the set-up's stop, the top
// stop for a module resting on it, or the face-up and face-down stops blended by gravity; a flat
// slope takes no estimate instead of dividing by zero.
TEST_F(OisTest, TheOffsetEstimatesReferToTheStopTheCalibrationNames) {
    Chips(kLow);
    CAutoFocusAD5844* driver = Probe();
    ASSERT_NE(driver, nullptr);
    driver->FocusEnable(true, 0);
    sApsCalData aps = sim::camera::Ad5844ModuleApsCalibration();
    aps.APS_Lin_C1 = 0.25f;
    // Face down differs from face up.
    aps.Bottom_endStop_DAC = -900;
    aps.APS_Delta_C1 = 0.25f;
    aps.APS_Delta_C2 = 1e-5f;
    aps.endstop_MI_Delta = -600;
    aps.aps_bottomEndStop_zPos = 8;
    aps.vcmSag = 10;
    driver->APSCalibrationDataSet(&aps);
    const CAutoFocusAD5844::sApsLinearModel& m = driver->ApsLinearModelGet();
    CAutoFocusApsMetaDataSample sample{};
    const auto read = [&] {
        driver->SetAPSRaw(400, 0, aps.ApsInitialTemp_Delta);
        int z = 0;
        driver->APSDeltaGetPosition(&z, 0, 0, 0, false, true);
        driver->APSInternalDataGet(&sample);
        return driver->APSGetLastZFeedbackValue();
    };

    // The host's estimate: 2 um, 8 sensor units.
    const int32_t feedback = read();
    driver->ApsSetZOffsetEst(2.0f);
    EXPECT_EQ(read(), feedback) << "not used yet";
    EXPECT_EQ(sample.words[10], 2 * 256);
    driver->ApsOffsetEstimateUse(true);
    EXPECT_NEAR(read(), feedback - 2 * 256, 1);
    driver->ApsOffsetEstimateUse(false);

    using Model = CAutoFocusAD5844::sApsLinearModel;
    struct Case {
        uint8_t mode, orientation;
        bool gravity;
        double (*reference)(const Model&);  // 1/256 um
    };
    const Case cases[] = {
        {0, 0, false, [](const Model& l) { return static_cast<double>(l.bottomStopZLin); }},
        {0, 1, false, [](const Model& l) { return static_cast<double>(l.topStopZLinFaceUp); }},
        {1, 0, false,
         [](const Model& l) { return (l.bottomZLinFaceUp + l.bottomZLinFaceDown) / 2.0; }},
        // g = 0.5
        {1, 0, true,
         [](const Model& l) { return 0.75 * l.bottomZLinFaceUp + 0.25 * l.bottomZLinFaceDown; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << int{k.mode} << " " << int{k.orientation} << " " << k.gravity);
        aps.bottomStopOffsetMode = k.mode;
        aps.orientation = k.orientation;
        driver->APSCalibrationDataSet(&aps);
        if (k.gravity)
            driver->UpdateZGravity(0.5f, false);
        driver->ApsSetZOffsetBottomStop(20.0f);
        read();
        EXPECT_NEAR(sample.words[11], (20.0 - k.reference(m) / 256.0) * 256, 1);
        EXPECT_EQ(sample.words[10], 0) << "the set-up clears the host's estimate";
    }
    EXPECT_NE(m.bottomZLinFaceUp, m.bottomZLinFaceDown) << "the cases tell the stops apart";

    aps.APS_Lin_C1 = 0;
    driver->APSCalibrationDataSet(&aps);
    const int32_t flat = read();
    driver->ApsSetZOffsetEst(1.0f);
    driver->ApsOffsetEstimateUse(true);
    EXPECT_EQ(read(), flat) << "no slope, no estimate";
}

// The estimates the focus loop reads: the bottom stop's, with the end-stop offset, alone and less
// the factory's share of it, each with the host's estimate while that is used. On the module's own
// calibration the linear model puts the bottom stop where the plant's stop is, so a search that
// finds the lens at 0 um reports no offset.
TEST_F(OisTest, TheOffsetEstimatesAddTheEndStopAndHostShares) {
    Chips(kLow);
    CAutoFocusAD5844* driver = Probe();
    ASSERT_NE(driver, nullptr);
    driver->FocusEnable(true, 0);
    const sApsCalData aps = sim::camera::Ad5844ModuleApsCalibration();
    driver->APSCalibrationDataSet(&aps);
    EXPECT_NEAR(driver->ApsLinearModelGet().bottomStopZLin / 256.0, aps.aps_bottomEndStop_zPos,
                0.01)
        << "the calibrated stop in the linear model";
    float a = 9, b = 9, c = 9;
    driver->ApsSetZOffsetBottomStop(0.0f);
    driver->ApsGetZOffsetEst(&a, &b, &c);
    EXPECT_NEAR(a, 0.0f, 0.01f);

    // The factory's offset, then a further 16 sensor units (2 um at 0.125 um a unit) of end-stop
    // offset, and the host's 1.5 um.
    driver->SetRecalibratedApsRawOffsetValue(-1990, 1010, 25.0f, 0, 0, 0, true);
    const float factory = driver->ApsEndStopOffsetGet();
    ASSERT_NE(factory, 0.0f);
    driver->ApsEndStopOffsetSet(factory + 16);
    driver->ApsSetZOffsetBottomStop(3.0f);
    driver->ApsSetZOffsetEst(1.5f);
    const float l1 = aps.APS_Lin_C1;
    struct Case {
        bool useHost;
        float host;
    };
    for (const Case k : {Case{false, 0.0f}, Case{true, 1.5f}}) {
        driver->ApsOffsetEstimateUse(k.useHost);
        driver->ApsGetZOffsetEst(&a, &b, &c);
        EXPECT_NEAR(a, 3.0f + (factory + 16) * l1 + k.host, 1e-3f) << k.useHost;
        EXPECT_NEAR(b, 3.0f + k.host, 1e-3f) << k.useHost;
        EXPECT_NEAR(c, 3.0f + 2.0f + k.host, 1e-3f) << k.useHost;
        driver->ApsGetZOffsetEstBesc(&a, &b, &c);
        EXPECT_NEAR(b, 3.0f, 1e-3f) << "the bottom stop's share alone";
        EXPECT_NEAR(c, 5.0f, 1e-3f);
    }
}

// Near the end stop the coil's code is held by the stop the module rests on, shifted by the sag's
// share for the gravity received, or by the whole sag when none was and the other stop is asked
// for; the limit keeps 30 codes from the stop on the side of the travel.
TEST_F(OisTest, TheCodeNearTheEndStopFollowsTheOrientationAndGravity) {
    Chips(kLow);
    CAutoFocusAD5844* driver = Probe();
    ASSERT_NE(driver, nullptr);
    driver->FocusEnable(true, 0);
    sApsCalData aps = sim::camera::Ad5844ModuleApsCalibration();
    aps.Bottom_endStop_DAC = -900;
    aps.linear_Bottom_Delta_DAC = -700;
    aps.Top_endStop_DAC = 900;
    aps.linear_Top_Delta_DAC = 880;
    // The sag in codes: the shift of the bottom stop when the other one is asked for.
    driver->APSCalibrationDataSet(&aps);
    short limit = 0, stop = 0;
    ASSERT_EQ(driver->ApsGetBzNearEndStop(&limit, &stop, true), 0);
    const double sag = stop + 900.0;
    ASSERT_GT(std::abs(sag), 10.0);
    struct Case {
        uint8_t orientation;
        bool top;
        bool gravity;  // received, at g = 0
        // The stop and the limit: codes and the share of the sag added to both.
        int stop;
        int limit;
        double sagShare;
    };
    // Gravity, once received, stays: those cases come last.
    const Case cases[] = {
        {0, false, false, -900, -870, 0},  // min(-700, -900 + 30)
        {1, true, false, 900, 880, 0},     // max(880, 900 - 30)
        {1, false, false, 900, 880, 1},    // the other stop: the whole sag
        {0, false, true, -900, -870, 0.5}, {1, true, true, 900, 880, 0.5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << int{k.orientation} << " " << k.top << " " << k.gravity);
        aps.orientation = k.orientation;
        driver->APSCalibrationDataSet(&aps);
        if (k.gravity)
            driver->UpdateZGravity(0.0f, false);
        EXPECT_EQ(driver->ApsGetBzNearEndStop(&limit, &stop, k.top), k.gravity ? 1 : 0);
        EXPECT_NEAR(stop, k.stop + k.sagShare * sag, 1);
        EXPECT_NEAR(limit, k.limit + k.sagShare * sag, 1);
    }
}

// A second reading at the bottom stop, taken at the lowest code, gives the face-up stop itself
// and the face-down one by the share of the sag between the two readings, which halves when the
// stop's code is twice as far from the lowest; the last code sent is kept through the set-up.
TEST_F(OisTest, ASecondBottomStopReadingGivesTheStopsDirectly) {
    Chips(kLow);
    CAutoFocusAD5844* driver = Probe();
    ASSERT_NE(driver, nullptr);
    sApsCalData aps = sim::camera::Ad5844ModuleApsCalibration();
    aps.APS_Delta_C1 = aps.APS_Lin_C1 = 0.25f;
    aps.APS_Delta_C2 = 1e-5f;
    aps.endstop_MI_Delta = -600;
    aps.aps_bottomEndStop_zPos = 8;
    aps.vcmSag = 10;
    driver->APSCalibrationDataSet(&aps);
    const int32_t curvedUp = driver->ApsLinearModelGet().bottomZLinFaceUp;

    aps.secondBottomStopRaw = -640;
    driver->ApsSetRawActuatorValue(300);
    int32_t up[2] = {}, gap[2] = {};
    const int16_t stopCodes[2] = {-822, -622};
    for (int k = 0; k < 2; ++k) {
        aps.Bottom_endStop_DAC = stopCodes[k];
        driver->APSCalibrationDataSet(&aps);
        const CAutoFocusAD5844::sApsLinearModel& m = driver->ApsLinearModelGet();
        up[k] = m.bottomZLinFaceUp;
        gap[k] = m.bottomZLinFaceUp - m.bottomZLinFaceDown;
        short code = 0;
        driver->APSGetRawActuatorValue(&code);
        EXPECT_EQ(code, 300) << k;
    }
    EXPECT_EQ(up[0], up[1]) << "face up does not depend on the stop's code";
    EXPECT_NE(up[0], curvedUp) << "the reading, not the sensor model's inverse";
    EXPECT_NE(gap[0], 0);
    EXPECT_NEAR(gap[0], 2 * gap[1], 2);
}
