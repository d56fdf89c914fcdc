// The AD5843 driver against its chip model: where the stabilisers' probe list finds it beside
// the AD5844, what reset and start send, the focus code write, the hall axes of each module and
// the thermal-shutdown poll.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "camera/actuators/actuator_lists.h"
#include "camera/actuators/ois/CAutoFocusAD5843.h"
#include "camera/records/sAFTSDDetectionVar.h"
#include "sim/devices/camera/actuator/data/ad5844_module_calibration.h"
#include "sim/devices/camera/actuator/focus_actuator.h"
#include "sim/devices/camera/actuator/ois_hall_port.h"
#include "tests/lumen/actuators/actuator_reset_writes.h"
#include "tests/lumen/actuators/ois_rig.h"

namespace {

using camera_probe::_oisArray;
using sim::camera::Ad5844ChipVariant;
using sim::camera::kAd5843Variant;

constexpr uint8_t kLow = 0x1C;
constexpr uint8_t kHigh = 0x3C;

using Write = actuator_writes::RegWrite;

class Ad5843Test : public ois_rig::OisTest {
protected:
    CAutoFocusAD5843* Probe5843() {
        m_driver.reset(CAutoFocusAD5843::IsAttached(m_bus.get(), "CH0Focus", nullptr, nullptr, 0));
        return static_cast<CAutoFocusAD5843*>(m_driver.get());
    }
    CAutoFocusAD5843* Driver() { return static_cast<CAutoFocusAD5843*>(m_driver.get()); }
    // The list from its start, as discovery walks it: the entry that answered, or -1.
    int Discover() {
        for (int i = 0; _oisArray[i] != nullptr; i++) {
            m_driver.reset(_oisArray[i](m_bus.get(), "CH0Focus", nullptr, nullptr, 0));
            if (m_driver != nullptr) {
                return i;
            }
        }
        return -1;
    }
    std::vector<Write> Writes(int i = 0) {
        std::vector<Write> writes;
        for (const auto& w : chip(i).log()) {
            writes.push_back({w.reg, w.value});
        }
        return writes;
    }
    // The module as its calibration names it.
    void Module(uint8_t module, uint8_t version = 0, uint8_t build = 0, uint8_t startOption = 0) {
        sApsCalData cal{};
        cal.cameraModule = module;
        cal.cameraVer = version;
        cal.cameraBuild = build;
        (&cal.apsCalibrationOption)[1] = startOption;
        m_driver->APSCalibrationDataSet(&cal);
    }
};

TEST_F(Ad5843Test, TheStabiliserListFindsEachChipWithItsIdentityAndResetWrites) {
    const std::vector<Write> ad5843Reset = actuator_writes::Ad5843Reset();
    const std::vector<Write> ad5843OldReset = actuator_writes::Ad5843OldReset();
    const std::vector<Write> ad5840Reset = actuator_writes::Ad5840Reset();
    const std::vector<Write> ad5840OldReset = actuator_writes::Ad5840OldReset();
    const std::vector<Write> ad5841Reset = actuator_writes::Ad5841Reset();
    const std::vector<Write> ad5842Reset = actuator_writes::Ad5842Reset();
    struct Case {
        const char* what;
        Ad5844ChipVariant variant;
        uint8_t base;
        uint16_t revision;
        uint32_t id;
        const std::vector<Write>* writes;  // null: not checked here
        // A hall-sensed chip's register file in place of the AD5844 model.
        const sim::camera::FocusChipProfile* hallChip = nullptr;
    };
    const Case cases[] = {
        {"AD5844 low", {}, kLow, 1, 0x5844, nullptr},
        {"AD5844 high", {}, kHigh, 1, 0x5844, nullptr},
        {"AD5843 high", kAd5843Variant, kHigh, 1, 0x5843, &ad5843Reset},
        {"AD5843 low", kAd5843Variant, kLow, 1, 0x5843, &ad5843Reset},
        {"AD5843 revision 0", kAd5843Variant, kLow, 0, 0x5843, &ad5843OldReset},
        {"AD5842", {}, kLow, 2, 0x5842, &ad5842Reset, &sim::camera::kAd5842Profile},
        {"AD5841", {}, 0x0E, 1, 0x5841, &ad5841Reset, &sim::camera::kAd5841Profile},
        {"AD5840", {}, 0x0E, 2, 0x5840, &ad5840Reset, &sim::camera::kAd5840Profile},
        {"AD5840 revision 1",
         {},
         0x0E,
         1,
         0x5840,
         &ad5840OldReset,
         &sim::camera::kAd5840OldProfile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_driver.reset();
        m_chipCount = 0;
        std::unique_ptr<sim::camera::FocusActuator> registers;
        sim::camera::OisHallPort hallPort;
        if (c.hallChip != nullptr) {
            m_bus = std::make_unique<sensor_rig::DirectBus>();
            registers = std::make_unique<sim::camera::FocusActuator>(*c.hallChip);
            m_bus->Attach(c.base, *registers);
            m_bus->Attach(static_cast<uint8_t>(c.base + 1), hallPort);
        } else {
            Chips(c.base, 0, c.variant);
            chip().RevisionSet(c.revision);
        }
        ASSERT_GE(Discover(), 0);
        EXPECT_EQ(m_driver->IDGet(), c.id);
        EXPECT_EQ(m_bus->ErrorCountGet(), 0u) << "a probe that finds nothing counts no bus error";
        if (c.hallChip != nullptr) {
            std::vector<Write> writes;
            for (const auto& w : registers->writes()) {
                writes.push_back({w[0], static_cast<uint16_t>(w[1] << 8 | w[2])});
            }
            EXPECT_EQ(writes, *c.writes);
            m_driver.reset();
        } else if (c.writes != nullptr) {
            EXPECT_EQ(Writes(), *c.writes);
            EXPECT_EQ(Driver()->AddressGet(), c.base);
        }
    }
    m_driver.reset();
    m_chipCount = 0;
    Chips(0);
    EXPECT_EQ(Discover(), -1);
    EXPECT_EQ(m_bus->ErrorCountGet(), 0u);
}

TEST_F(Ad5843Test, AnAd5844AtTheHighAddressIsNoAd5843AndTheLowOneIsNotTried) {
    Chips(kHigh, kLow, kAd5843Variant);
    chip(0).IdentitySet(0x4405);
    EXPECT_EQ(Probe5843(), nullptr);
    EXPECT_TRUE(chip(1).log().empty());
}

TEST_F(Ad5843Test, StartPicksTheSlowStartForTheModulesThatNeedIt) {
    struct Case {
        uint8_t module, build, option;
        uint16_t start;
    };
    const Case cases[] = {
        {0x18, 0x50, 2, 0x0703}, {0x17, 0x50, 2, 0x0703}, {0x18, 0x50, 1, 0x4F03},
        {0x18, 0x40, 2, 0x4F03}, {0x19, 0x50, 2, 0x4F03},
    };
    Chips(kLow, 0, kAd5843Variant);
    ASSERT_NE(Probe5843(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "module 0x" << std::hex << int{c.module});
        Module(c.module, 0, c.build, c.option);
        ASSERT_EQ(m_driver->Start(), 0);
        EXPECT_EQ(chip().Written(0x03), c.start);
    }
}

TEST_F(Ad5843Test, TheFocusCodeDrivesRegister6AndAFailedWriteIsNotTakenAsSent) {
    Chips(kLow, 0, kAd5843Variant);
    CAutoFocusAD5843* driver = Probe5843();
    ASSERT_NE(driver, nullptr);
    driver->sendBiDirPosition(1024 + 400);
    EXPECT_EQ(chip().Written(0x06), 400 | 2 << 11);
    driver->sendBiDirPosition(4000);
    EXPECT_EQ(chip().Written(0x06), 1023 | 2 << 11) << "native beyond the range is held at +1023";
    driver->sendBiDirPosition(0);
    EXPECT_EQ(chip().Written(0x06), (-1023 & 0x7FF) | 2 << 11);

    chip().Nack(true);
    driver->sendBiDirPosition(1024 + 100);
    short code = 0;
    driver->APSGetRawActuatorValue(&code);
    EXPECT_EQ(code, -1023) << "the shadow keeps the code the chip has";
    chip().Nack(false);
    driver->ApsSetRawActuatorValue(100);
    EXPECT_EQ(chip().Written(0x06), 100 | 2 << 11);
    driver->APSGetRawActuatorValue(&code);
    EXPECT_EQ(code, 100);

    // The shared focus moves reach the same register, and nothing of the AD5844's map.
    chip().ClearLog();
    driver->MoveToPosition(uint16_t{200});
    ASSERT_GT(chip().WritesTo(0x06), 0u);
    for (const auto& w : chip().log()) {
        EXPECT_TRUE(w.reg == 0x06 || w.reg == 0x0F) << "register 0x" << std::hex << int{w.reg};
    }
}

TEST_F(Ad5843Test, EachModuleReadsTheHallSensorsOnItsOwnAxes) {
    // At rest the hall elements see only the coils' own field: A = 0.05 x drive X, B of Y.
    struct Case {
        uint8_t module;
        short x, y;
    };
    const Case cases[] = {
        {0x17, -20, -10}, {0x23, -20, -10}, {0x18, -10, -20}, {0x24, -10, -20}, {0x19, 10, -20}};
    Chips(kLow, 0, kAd5843Variant);
    ASSERT_NE(Probe5843(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "module 0x" << std::hex << int{c.module});
        Module(c.module);
        const size_t words = chip().DriveWords();
        Driver()->OisSetRawActuatorValue(200, -400);
        EXPECT_EQ(chip().DriveWords(), words + 1);
        short x = 0, y = 0;
        Driver()->OisGetRawSensorMeasurement(&x, &y, true, nullptr, nullptr);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

TEST_F(Ad5843Test, TheCrossGainsFollowTheShiftButStayNearTheirCalibration) {
    Chips(kLow, 0, kAd5843Variant);
    CAutoFocusAD5843* driver = Probe5843();
    ASSERT_NE(driver, nullptr);
    sOisCalData cal{};
    cal.hToMicrons[0] = cal.hToMicrons[1] = 256 * 20;
    cal.radiansFromXtoH[0] = 0.5f;  // P10 = 20 sin 0.5
    cal.radiansFromXtoH[1] = 1.0f;  // P01 = 20 cos 1
    cal.radiansFromXtoB[0] = 0.0f;
    cal.radiansFromXtoB[1] = 1.5707964f;
    cal.micronsToB[0] = cal.micronsToB[1] = 4330;
    cal.calFudgeFactor = 1.0f;
    driver->OisCalibrationDataSet(&cal);
    float p0[4], d0[4];
    driver->OisGainsGet(p0, d0);

    struct Case {
        float p01Term, p10Term;  // at a shift of 1 um on each axis, as shares of the gain
        float p01, p10;          // the share the gain moved by
    };
    const Case cases[] = {{0.05f, 0.01f, 0.05f, 0.01f},
                          {0.15f, 0.03f, 0.10f, 0.02f},
                          {-0.15f, -0.03f, -0.10f, -0.02f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p01Term);
        sOisCalData q = cal;
        q.tvx_H1_quad_x[0] = c.p01Term * p0[1];
        q.tvx_H0_quad_y[0] = c.p10Term * p0[2];
        q.tvx_H1_quad_x[1] = q.tvx_H0_quad_y[1] = 1000.0f;  // the squares play no part here
        driver->OisCalibrationDataSet(&q);
        driver->OisUpdateNonlinGains(256, 256);
        float p[4], d[4];
        driver->OisGainsGet(p, d);
        EXPECT_NEAR(p[1] / p0[1] - 1, c.p01, 1e-5);
        EXPECT_NEAR(p[2] / p0[2] - 1, c.p10, 1e-5);
        EXPECT_FLOAT_EQ(p[0], p0[0]);
        EXPECT_FLOAT_EQ(p[3], p0[3]);
    }
}

TEST_F(Ad5843Test, AnUnsupportedRevisionTakesNoDriveWord) {
    Chips(kLow, 0, kAd5843Variant);
    chip().RevisionSet(0);
    ASSERT_NE(Probe5843(), nullptr);
    Driver()->OisSetRawActuatorValue(300, 300);
    EXPECT_EQ(chip().DriveWords(), 0u);
    short x = 0, y = 0;
    Driver()->OisGetRawActuatorValue(&x, &y);
    EXPECT_EQ(x, 300) << "the asked drive is kept all the same";
}

TEST_F(Ad5843Test, OnlyTheThermallyGuardedModulePollsTheShutdownBit) {
    Chips(kLow, 0, kAd5843Variant);
    CAutoFocusAD5843* driver = Probe5843();
    ASSERT_NE(driver, nullptr);
    chip().ThermalShutdown(true);
    Module(0x18, 0x11);
    ASSERT_EQ(m_driver->Reset(), 0);
    EXPECT_EQ(chip().Written(0x02), 0x05BF);
    EXPECT_EQ(driver->GetThermalShutdownStatus(nullptr), 0);
    Module(0x19, 0x11);
    ASSERT_EQ(m_driver->Reset(), 0);
    EXPECT_EQ(chip().Written(0x02), 0x07BF) << "the control value enables the shutdown";
    EXPECT_EQ(driver->GetThermalShutdownStatus(nullptr), 1);
    chip().ThermalShutdown(false);
    EXPECT_EQ(driver->GetThermalShutdownStatus(nullptr), 0);
}

TEST_F(Ad5843Test, TheLensTemperatureUsesTheChipsOwnScale) {
    Chips(kLow, 0, kAd5843Variant);
    ASSERT_NE(Probe5843(), nullptr);
    chip().TemperatureSet(40.0);
    short w = 0, e = 0;
    Driver()->ApsGetRawSensorMeasurement(&w, &e, nullptr, true);
    EXPECT_NEAR(m_driver->GetLensTemperture(), 40.0f, 0.2f);
}

TEST_F(Ad5843Test, EachModuleHasItsOwnFocalLengthAndHyperfocalConstant) {
    struct Case {
        uint8_t module;
        int efl;
        float k;
    };
    const Case cases[] = {{0x18, 393216, 0.0048f},
                          {0x24, 393216, 0.0048f},
                          {0x1A, 432537, 0.0056f},
                          {0x17, 262144, 0.004392f}};
    Chips(kLow, 0, kAd5843Variant);
    CAutoFocusAD5843* driver = Probe5843();
    ASSERT_NE(driver, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "module 0x" << std::hex << int{c.module});
        Module(c.module);
        EXPECT_EQ(driver->GetNominalEFL(), c.efl);
        float k = 0;
        int distance = 0;
        driver->GetHyperFocalObjectDistance(c.efl, &k, &distance);
        EXPECT_FLOAT_EQ(k, c.k);
        const double fm = c.efl / 65536.0;
        EXPECT_EQ(distance, static_cast<int>((fm + fm * fm / c.k) * 0.1) << 8);
    }
    sApsCalData cal{};
    cal.EFL = 300000;
    cal.EFL_Temp_Delta = 25;
    cal.EFL_Temp_Delta_Offset = 1000;  // the AD5843 has no offset term
    driver->APSCalibrationDataSet(&cal);
    driver->SetEFLTemperatureCoe(2.0f);
    driver->LensTemperatureSet(35.0f);
    EXPECT_EQ(driver->GetNominalEFL(), 300000);
    EXPECT_EQ(driver->ApsGetEFL(), static_cast<int>(10 * 2.0 * 65536 / 1000 + 300000));
}

TEST_F(Ad5843Test, AnObjectAtTheFocalLengthIsAtInfinityRatherThanADivisionByZero) {
    Chips(kLow, 0, kAd5843Variant);
    CAutoFocusAD5843* driver = Probe5843();
    ASSERT_NE(driver, nullptr);
    sApsCalData cal{};
    cal.cameraModule = 0x19;
    cal.EFL = 0x40000;  // 4 mm
    driver->APSCalibrationDataSet(&cal);
    const int efl = driver->ApsGetEFL();
    ASSERT_EQ(efl, 0x40000);
    EXPECT_EQ(driver->APSGetObjectDistance(efl), std::numeric_limits<int32_t>::max());
    // 1/1024 - 1/1025 in the drivers' units: a far object, but a finite one.
    EXPECT_NEAR(driver->APSGetObjectDistance(efl + 256), 104960, 200);
}

}  // namespace

namespace {

// The AD5843's own height model on the plant: both elements always (it has no on-chip loop), the
// stabiliser's shift corrected in firmware, and no interaction register written, since the chip
// has none.
TEST_F(Ad5843Test, FocusHeightFollowsThePlantWithoutInteractionRegisters) {
    Chips(kLow, 0, kAd5843Variant);
    CAutoFocusAD5843* driver = Probe5843();
    ASSERT_NE(driver, nullptr);
    const sApsCalData aps = sim::camera::Ad5844ModuleApsCalibration();
    driver->APSCalibrationDataSet(&aps);
    EXPECT_EQ(driver->NeutralPositionGet(), 85 * 256);
    constexpr double kTolerance = (1.0 / 8 + 0.1) * 256;
    const struct {
        double height, temperature, x, y;
    } cases[] = {{40, 25, 0, 0}, {85, 10, 30, -20}, {150, 45, -40, 10}, {250, 25, 0, 0}};
    for (const auto& c : cases) {
        chip().focusAxis().Set(c.height);
        chip().shiftAxis(0).Set(c.x);
        chip().shiftAxis(1).Set(c.y);
        chip().TemperatureSet(c.temperature);
        short w = 0, e = 0;
        driver->ApsGetRawSensorMeasurement(&w, &e, nullptr, true);
        driver->LensTemperatureSet(driver->GetLensTemperture());
        int x = 0, y = 0;
        driver->OisGetPosition(&x, &y, false);
        int z = 0;
        driver->APSDeltaGetPosition(&z, static_cast<int>(c.x * 256), static_cast<int>(c.y * 256), 0,
                                    false, false);
        EXPECT_NEAR(z, c.height * 256, kTolerance) << c.height << " um at " << c.temperature;
    }
    for (const auto& w : chip().log()) {
        EXPECT_LT(w.reg, 0x44) << "no interaction register";
    }
}

TEST_F(Ad5843Test, OpenLoopMovesReachTheHeightWithinTheGravityWindow) {
    Chips(kLow, 0, kAd5843Variant);
    CAutoFocusAD5843* driver = Probe5843();
    ASSERT_NE(driver, nullptr);
    driver->Standby(false);
    const sApsCalData aps = sim::camera::Ad5844ModuleApsCalibration();
    driver->APSCalibrationDataSet(&aps);
    driver->FocusLimitsSet(0, 1800);
    driver->UpdateZGravity(1.0f, false);
    int achieved = 0;
    driver->APSMoveToPositionOL(150 * 256, &achieved);
    EXPECT_EQ(achieved, 150 * 256) << "no clamp changed the code";
    Advance(sim::Milliseconds(500));
    EXPECT_NEAR(chip().Height(), 150, 1.0);
    // With the gravity window on, a height far above it is held at the window's top.
    driver->BzClampEnableSet(true);
    driver->APSMoveToPositionOL(400 * 256, &achieved);
    EXPECT_LT(achieved, 400 * 256);
    const int word = chip().Written(0x06) & 0x7FF;
    EXPECT_EQ((word >= 0x400 ? word - 0x800 : word) + 1024, 1800) << "the window's top";
}

// The velocity open loop takes the open loop's slope, held within 20 % of the coil's calibrated
// sensitivity: with a sensitivity far below or far above the coil model's slope, both moves settle
// on the code that the clamped slope gives, not on the model's.
TEST_F(Ad5843Test, TheVelocityOpenLoopHoldsItsSlopeNearTheCalibratedSensitivity) {
    Chips(kLow, 0, kAd5843Variant);
    CAutoFocusAD5843* driver = Probe5843();
    ASSERT_NE(driver, nullptr);
    driver->Standby(false);
    const auto code = [&] {
        const int word = chip().Written(0x06) & 0x7FF;
        return word >= 0x400 ? word - 0x800 : word;
    };
    const auto moves = [&](float sensitivity) {
        sApsCalData aps = sim::camera::Ad5844ModuleApsCalibration();
        aps.vcmSensitivity_mAum = sensitivity;
        driver->APSCalibrationDataSet(&aps);
        driver->FocusLimitsSet(0, 2047);
        driver->UpdateZGravity(1.0f, false);
        int achieved = 0;
        driver->APSMoveToPositionOL(150 * 256, &achieved);
        const int openLoop = code();
        for (int k = 0; k < 60; k++)
            driver->APSMoveToPositionVelOL(150 * 256, &achieved);
        return std::pair{openLoop, code()};
    };
    const auto [modelOpen, modelVelocity] = moves(0);  // no calibrated sensitivity: no clamp
    ASSERT_GT(modelOpen, 100);
    EXPECT_NEAR(modelVelocity, modelOpen, 2);
    for (const float sensitivity : {1e-4f, 1e3f}) {
        const auto [open, velocity] = moves(sensitivity);
        EXPECT_GT(std::abs(open - modelOpen), 50) << sensitivity << ": the clamp binds";
        EXPECT_NEAR(velocity, open, 2) << sensitivity;
    }
}

// The closed loop's range comes from the heights that the calibration's linear-range ends and
// stops read at: the linear ends widened by margins, which laser heights scale, the bottom end
// capped at 45 um. The model reads 150 um + raw / 8; the readings sit at 30 and 250 um (the linear
// ends) and 25 and 275 um (the stops), the laser's stops at 0 and 300 um.
TEST_F(Ad5843Test, TheClosedLoopRangeFollowsTheCalibratedLinearEndsAndStops) {
    Chips(kLow, 0, kAd5843Variant);
    CAutoFocusAD5843* driver = Probe5843();
    ASSERT_NE(driver, nullptr);
    struct Case {
        const char* name;
        int16_t bottomRaw;
        int32_t laserBottom, laserTop;  // um x 256, 0 for none
        double bottom, top;             // um
    };
    constexpr double kGainBottom = 5.0 / 35;  // (30 - 25) / (35 - 0)
    constexpr double kGainTop = 25.0 / 60;    // (250 - 275) / (240 - 300)
    const Case cases[] = {
        {"no laser heights", -960, 0, 0, 30 - 25, 250 + 30},
        {"laser heights", -960, 35 * 256, 240 * 256, 25 + kGainBottom * 15, 250 + kGainTop * 30},
        // A laser height beyond the stops gives no gain: the bottom is held 15 um above its stop.
        {"a laser height outside the stops", -960, 400 * 256, 240 * 256, 25 + 15,
         250 + kGainTop * 30},
        // The top gain clamped to 2 takes the top down to 2 x 5 um below the top stop.
        {"a steep top gain", -960, 35 * 256, 299 * 256, 25 + kGainBottom * 15, 275 - 2 * 5},
        {"a high bottom end", -400, 0, 0, 45 - 25, 250 + 30},
    };
    for (const Case& c : cases) {
        sApsCalData aps = sim::camera::Ad5844ModuleApsCalibration();
        aps.APS_Delta_C0 = aps.APS_Lin_C0 = 150;
        aps.linear_Code0 = static_cast<uint16_t>(c.bottomRaw);
        aps.linear_Code1 = 800;
        aps.endstop_MI_Delta = -1000;
        aps.endstop_Code2 = 1000;
        aps.linear_Temp0 = aps.linear_Temp1 = aps.endstop_Temp2 = 25.0f;
        aps.linear_zLaser_BottomLin = c.laserBottom;
        aps.linear_zLaser_TopLin = c.laserTop;
        driver->APSCalibrationDataSet(&aps);
        const CAutoFocusAD5843::sLinearRangePoints& p = driver->LinearRangePointsGet();
        EXPECT_NEAR(p.topStop / 256.0, 275, 0.01) << c.name;
        EXPECT_NEAR(driver->ApsClosedLoopEnd(false) / 256.0, c.bottom, 0.02) << c.name;
        EXPECT_NEAR(driver->ApsClosedLoopEnd(true) / 256.0, c.top, 0.02) << c.name;
    }
    // The evaluations leave the height the set-up starts the loop from.
    EXPECT_EQ(driver->APSGetLastZFeedbackValue(), driver->ApsGetNeutralPositionValue(true));
}

// Module 0x19 of version 0x11 reads its shutdown bit every 22nd call while the sensor readings
// still change, and at every call once they stop.
TEST_F(Ad5843Test, TheShutdownBitIsReadSparinglyWhileTheReadingsMove) {
    Chips(kLow, 0, kAd5843Variant);
    CAutoFocusAD5843* driver = Probe5843();
    ASSERT_NE(driver, nullptr);
    Module(0x19, 0x11);
    chip().ThermalShutdown(true);
    sAFTSDDetectionVar d{};
    d.temperature = d.previousTemperature = 30;
    std::vector<int> answers;
    for (int call = 1; call <= 22; ++call) {
        d.readings[0] = static_cast<int16_t>(call);
        d.previousReadings[0] = static_cast<int16_t>(call - 1);
        answers.push_back(driver->GetThermalShutdownStatus(&d));
    }
    EXPECT_EQ(std::count(answers.begin(), answers.end(), 1), 1);
    EXPECT_EQ(answers.back(), 1) << "the 22nd call reads the chip";
    d.previousReadings[0] = d.readings[0];
    EXPECT_EQ(driver->GetThermalShutdownStatus(&d), 1);
    EXPECT_EQ(driver->GetThermalShutdownStatus(&d), 1);
    EXPECT_EQ(d.result, 1);
}

}  // namespace
