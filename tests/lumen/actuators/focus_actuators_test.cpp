// The focus actuators' probe list and the voice-coil drivers against the focus chips' model.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/actuators/actuator_lists.h"
#include "camera/actuators/focus/CAutoFocusROHM64293.h"
#include "camera/actuators/focus/CAutoFocusROHM64303.h"
#include "camera/actuators/focus/CAutoFocusROHM64305.h"
#include "camera/actuators/focus/CAutoFocusVoiceCoil.h"
#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/records/CAutoFocusApsMetaDataSample.h"
#include "camera/sensors/IMX405/CImageSensorIMX405.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/devices/camera/actuator/focus_actuator.h"
#include "sim/devices/camera/actuator/rohm_sensor_port.h"
#include "sim/devices/camera/calibration/calibration_image.h"
#include "tests/lumen/actuators/actuator_reset_writes.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using Bytes = std::vector<uint8_t>;
using camera_probe::_focusArray;

int EntryOf(camera_probe::ActuatorProbe probe) {
    for (int i = 0; _focusArray[i] != nullptr; i++) {
        if (_focusArray[i] == probe) {
            return i;
        }
    }
    return -1;
}

class FocusActuators : public kfx::testing::FrameworkTest {
protected:
    void TearDown() override {
        m_driver.reset();
        m_bus.reset();
        m_chip.reset();
        m_port.reset();
        FrameworkTest::TearDown();
    }

    // The chip on the bus, or none; the module reports actuator type `type`. The
    // position-sensing chips bring their sensor port at the next address.
    void Fit(const sim::camera::FocusChipProfile* profile, uint16_t type) {
        using sim::camera::RohmSensorPort;
        m_driver.reset();
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        m_chip.reset();
        m_port.reset();
        if (profile != nullptr) {
            m_chip = std::make_unique<sim::camera::FocusActuator>(*profile);
            m_bus->Attach(profile->address, *m_chip);
            const bool words = profile->name.starts_with("ROHM64305");
            if (words || profile->name.starts_with("ROHM64303")) {
                m_port = std::make_unique<RohmSensorPort>(
                    words ? RohmSensorPort::Packing::kWords16 : RohmSensorPort::Packing::kPacked12);
                m_bus->Attach(static_cast<uint8_t>(profile->address + 1), *m_port);
            }
        }
        std::memset(&m_info, 0, sizeof m_info);
        m_info.module.focusPresent = 1;
        m_info.module.focusId = type;
    }

    // The list from its start, as discovery walks it: the entry that answered, or -1.
    int Discover() {
        for (int i = 0; _focusArray[i] != nullptr; i++) {
            m_driver.reset(_focusArray[i](m_bus.get(), "CH0AutoFocus", nullptr, &m_info, 0));
            if (m_driver != nullptr) {
                return i;
            }
        }
        return -1;
    }

    template <typename Driver>
    Driver* Found() {
        return static_cast<Driver*>(m_driver.get());
    }

    std::unique_ptr<sim::camera::FocusActuator> m_chip;
    std::unique_ptr<sim::camera::RohmSensorPort> m_port;
    std::unique_ptr<sensor_rig::DirectBus> m_bus;
    std::unique_ptr<CAutoFocusDevice> m_driver;
    sCImageSensorInfo m_info{};
};

TEST_F(FocusActuators, EveryChipIsFoundWithItsIdentityAndResetWrites) {
    using namespace sim::camera;
    using Writes = std::vector<Bytes>;
    const Writes none;
    using namespace actuator_writes;
    const Writes ad5816Reset = Ad5816Reset();
    const Writes ad5816OldReset = Ad5816OldReset();
    const Writes dw9718Reset = Dw9718Reset();
    const Writes sx8750Setup = Sx8750Setup();
    const Writes dw9717aSetup = Dw9717aSetup();
    const Writes rohm64293Query = Rohm64293Query();
    const Writes rohm64303Reset = Rohm64303Reset();
    const Writes stamfiReset = StamfiReset();
    const struct {
        const FocusChipProfile* chip;
        uint16_t type;
        camera_probe::ActuatorProbe answers;
        uint32_t id;
        const Writes& writes;
    } cases[] = {
        {&kAd5816Profile, 5, &CAutoFocusAD5816::IsAttached, 0x5816, ad5816Reset},
        {&kAd5816OldProfile, 0, &CAutoFocusAD5816::IsAttached, 0x5816, ad5816OldReset},
        {&kAd5816Profile, 0x15, &CAutoFocusAD5816IMX149::IsAttached, 0x5816, ad5816Reset},
        {&kAd5816Profile, 0x25, &CAutoFocusAD5816OV5690::IsAttached, 0x5816, ad5816Reset},
        {&kAd5820Profile, 3, &CAutoFocusAD5820::IsAttached, 0x5820, none},
        {&kAd5823Profile, 4, &CAutoFocusAD5823::IsAttached, 0x5823, none},
        {&kDw9712Profile, 1, &CAutoFocusDW9712::IsAttached, 0x9712, none},
        // Type 5 is the AD5816's too, but nothing answers at its address.
        {&kDw9717aProfile, 5, &CAutoFocusDW9717A::IsAttached, 0x9717A, dw9717aSetup},
        {&kDw9718Profile, 0x84, &CAutoFocusDW9718::IsAttached, 0x9718, dw9718Reset},
        {&kRohm64241Profile, 2, &CAutoFocusROHM64241::IsAttached, 0x64241, none},
        {&kRohm64290Profile, 0x17, &CAutoFocusROHM64290IMX149::IsAttached, 0x64290, none},
        {&kRohm64290Profile, 0x27, &CAutoFocusROHM64290OV5690::IsAttached, 0x64290, none},
        {&kRohm64742Profile, 6, &CAutoFocusROHM64742::IsAttached, 0x64742, none},
        {&kRohm64293Profile, 0x47, &CAutoFocusROHM64293::IsAttached, 0x64293, rohm64293Query},
        {&kRohm64293Profile, 0x57, &CAutoFocusROHM64293::IsAttached, 0x64293, rohm64293Query},
        // The position-sensing chips look at no type; the ROHM64305 is reset with its calibration.
        {&kRohm64305Profile, 0x99, &CAutoFocusROHM64305::IsAttached, 0x64305, none},
        {&kRohm64305K5Profile, 0, &CAutoFocusROHM64305::IsAttached, 0x64305, none},
        {&kRohm64303Profile, 0x99, &CAutoFocusROHM64303::IsAttached, 0x64303, rohm64303Reset},
        // No other driver takes this type: the SX8750 and the STAMFI read their identity instead.
        {&kSx8750Profile, 0x99, &CAutoFocusSX8750::IsAttached, 0x8750, sx8750Setup},
        {&kStamfiProfile, 0x99, &CAutoFocusSTAMFI::IsAttached, 0x57AF1, stamfiReset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip->name << " type 0x" << std::hex << c.type);
        Fit(c.chip, c.type);
        ASSERT_EQ(Discover(), EntryOf(c.answers));
        EXPECT_EQ(m_driver->IDGet(), c.id);
        EXPECT_EQ(m_chip->writes(), c.writes);
        EXPECT_EQ(m_bus->ErrorCountGet(), 0u) << "a probe that finds nothing counts no bus error";
    }
}

TEST_F(FocusActuators, AnAbsentOrRefusingChipIsNoActuator) {
    Fit(nullptr, focus_actuator::kAnyType);
    EXPECT_EQ(Discover(), -1);
    EXPECT_EQ(m_bus->ErrorCountGet(), 0u);

    Fit(&sim::camera::kAd5816Profile, 5);
    m_chip->SetNack(true);
    EXPECT_EQ(Discover(), -1);
    EXPECT_TRUE(m_chip->writes().empty());

    // A charge-driven chip with another identity.
    const sim::camera::FocusChipProfile other{
        "STAMFI 0801", 0x70, 1, {{{0x00, {0x08, 0x01}, 2}}}, 1, {}};
    Fit(&other, 0x99);
    EXPECT_EQ(Discover(), -1);

    // A ROHM64305 answering at its sensor port with a chip kind it does not know, and a ROHM64303
    // whose sensor port does not answer.
    const sim::camera::FocusChipProfile kindSeven{"ROHM64305 kind 7",          0x0C, 2,
                                                  {{{0x00, {0x00, 0x07}, 2}}}, 1,    {}};
    Fit(&kindSeven, 0x99);
    EXPECT_EQ(Discover(), -1);
    EXPECT_EQ(m_chip->writes(), std::vector<Bytes>{Bytes({0x02, 0x01, 0x00})})
        << "only the ROHM64303's switch-on, before it reads the kind";
    Fit(&sim::camera::kRohm64303Profile, 0x99);
    m_port->SetNack(true);
    EXPECT_EQ(Discover(), -1);
    EXPECT_TRUE(m_chip->writes().empty());
    EXPECT_EQ(m_bus->ErrorCountGet(), 0u);

    // A module that names another actuator type sends nothing on the bus.
    Fit(&sim::camera::kRohm64290Profile, 0x99);
    m_chip->SetNack(true);
    EXPECT_EQ(Discover(), -1);
}

TEST_F(FocusActuators, AResetThatFailsIsKeptButTheDriverStays) {
    Fit(&sim::camera::kDw9718Profile, 0x84);
    // The identification read (two phases) and five writes pass, the reset's last does not.
    m_chip->NackAfter(2 + 5);
    ASSERT_EQ(Discover(), EntryOf(&CAutoFocusDW9718::IsAttached));
    EXPECT_NE(m_driver->ResetStatusGet(), 0);
}

// The host's position reaches the DAC register through the slew-rate limit of the end zone.
TEST_F(FocusActuators, Ad5816StepsIntoTheMacroZone) {
    Fit(&sim::camera::kAd5816Profile, 5);
    ASSERT_GE(Discover(), 0);
    m_driver->Standby(false);
    EXPECT_EQ(m_driver->MoveToPosition(128), 0);
    EXPECT_EQ(m_chip->Register(0x03), 561u);
    for (const uint32_t dac : {837u, 910u, 983u, 1004u, 1004u}) {
        EXPECT_EQ(m_driver->MoveToPosition(250), 0);
        EXPECT_EQ(m_chip->Register(0x03), dac);
    }
    EXPECT_EQ(m_driver->CurrentPositionGet(), 250);
}

TEST_F(FocusActuators, EndZoneMovesAreSlowedTowardsTheEndOnly) {
    Fit(&sim::camera::kAd5816Profile, 5);
    ASSERT_GE(Discover(), 0);
    const struct {
        uint16_t from, to, commanded;
    } cases[] = {{60, 10, 51},    {51, 10, 31},    {20, 0, 10},     {5, 0, 0},
                 {210, 255, 230}, {100, 250, 204}, {240, 250, 250}, {30, 100, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        m_driver->CurrentPositionSet(c.from);
        m_driver->MoveToPosition(c.to);
        EXPECT_EQ(m_driver->CurrentPositionGet(), c.commanded);
    }
}

TEST_F(FocusActuators, GravityMovesTheWindowWithinTheMarginOnlyWhileRunning) {
    Fit(&sim::camera::kAd5816Profile, 0x15);
    ASSERT_EQ(Discover(), EntryOf(&CAutoFocusAD5816IMX149::IsAttached));
    auto* ad5816 = Found<CAutoFocusAD5816IMX149>();
    ad5816->FocusLimitsSet(96, 1023);  // a 75-code margin: 171..948
    ad5816->Standby(true);
    ad5816->UpdateZGravity(1, true);
    EXPECT_EQ(ad5816->DacWindowLowGet(), 96);
    ad5816->Standby(false);
    ad5816->UpdateZGravity(1, true);  // not remembered in standby, so it acts now
    EXPECT_EQ(ad5816->DacWindowLowGet(), 171);
    EXPECT_EQ(ad5816->DacWindowHighGet(), 1023);
    ad5816->UpdateZGravity(-1, true);
    EXPECT_EQ(ad5816->DacWindowLowGet(), 96);
    EXPECT_EQ(ad5816->DacWindowHighGet(), 948);

    // A module without travel constants keeps its limits rather than wrapping them.
    Fit(&sim::camera::kAd5816Profile, 5);
    ASSERT_GE(Discover(), 0);
    m_driver->FocusDACLimitingEnable(true);
    m_driver->FocusLimitsSet(96, 1023);
    m_driver->Standby(false);
    m_driver->UpdateZGravity(1, true);
    EXPECT_EQ(Found<CAutoFocusAD5816>()->DacWindowLowGet(), 96);
}

TEST_F(FocusActuators, ParkingAndWakingStepAsTheChipNeeds) {
    uint32_t delay = 0;
    // The AD5816 parks from above 20 through 20.
    Fit(&sim::camera::kAd5816Profile, 5);
    ASSERT_GE(Discover(), 0);
    auto* ad5816 = Found<CAutoFocusAD5816>();
    for (const uint16_t from : {20, 21}) {
        ad5816->Standby(false);
        ad5816->MoveToDac(from);
        m_chip->ClearWrites();
        EXPECT_EQ(ad5816->InfinityToStandby(&delay), 1);
        const std::vector<Bytes> straight = {{0x03, 0x00, 0x00}};
        const std::vector<Bytes> through = {{0x03, 0x00, 0x14}, {0x03, 0x00, 0x00}};
        EXPECT_EQ(m_chip->writes(), from == 20 ? straight : through);
        EXPECT_EQ(ad5816->DriverStateGet(), kDriverStandby);
    }

    // The DW9712 wakes three codes a call: 32 words to the min position, then done.
    Fit(&sim::camera::kDw9712Profile, 1);
    ASSERT_GE(Discover(), 0);
    int calls = 0;
    while (m_driver->StandbyToInfinity(&delay) == 0 && calls < 100) {
        calls++;
    }
    EXPECT_EQ(calls, 32);
    EXPECT_EQ(m_chip->writes().size(), 32u);
    EXPECT_EQ(m_chip->LastWord(), 96u << 4 | 5);
    EXPECT_EQ(delay, 1000000u);
    EXPECT_EQ(m_driver->StandbyToInfinityDelayGet(), 32u * 1000000u);
}

TEST_F(FocusActuators, ChipWordsCarryTheDacAndTheMoveMode) {
    struct Case {
        const sim::camera::FocusChipProfile* chip;
        uint16_t type;
        uint16_t position;
        uint32_t word;  // the last word, or the DAC register
        uint8_t reg;
    };
    const Case cases[] = {
        // DAC = 96 + (401 x 128) >> 8 = 296.
        {&sim::camera::kAd5820Profile, 3, 128, 296u << 4 | 0xF, 0},
        {&sim::camera::kAd5823Profile, 4, 128, 296 | 0x400, 0x04},
        {&sim::camera::kDw9712Profile, 1, 128, 296u << 4 | 0xB, 0},
        {&sim::camera::kDw9717aProfile, 5, 128, 296u << 4 | 4, 0},
        {&sim::camera::kDw9718Profile, 0x84, 128, 96 + (913 * 128 >> 8), 0x02},
        {&sim::camera::kRohm64241Profile, 2, 128, 296 | 0xC400, 0},
        {&sim::camera::kRohm64742Profile, 6, 128, 296 | 0xC800, 0},
        {&sim::camera::kSx8750Profile, 0x99, 255, 320 + (301 * 255 >> 8), 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip->name);
        Fit(c.chip, c.type);
        ASSERT_GE(Discover(), 0);
        EXPECT_EQ(m_driver->MoveToPosition(c.position), 0);
        const uint32_t sent =
            c.chip->registerWidth == 0 ? m_chip->LastWord() : m_chip->Register(c.reg);
        EXPECT_EQ(sent, c.word);
    }
}

TEST_F(FocusActuators, TheHyperfocalDistanceSaturatesForAnyFocalLength) {
    Fit(&sim::camera::kAd5816Profile, 5);
    ASSERT_GE(Discover(), 0);
    float aperture = 0;
    int distance = 0;
    m_driver->GetHyperFocalObjectDistance(m_driver->GetNominalEFL(), &aperture, &distance);
    EXPECT_FLOAT_EQ(aperture, 0.005376f);
    // 3.3 + 3.3^2 / 0.005376 = 2029.0, a tenth of it whole, 8 fraction bits.
    EXPECT_EQ(distance, 202 << 8);
    m_driver->GetHyperFocalObjectDistance(INT32_MAX, nullptr, &distance);
    EXPECT_EQ(distance, INT32_MAX);
}

// A move discharges the actuator, then charges it for the position's time.
TEST_F(FocusActuators, StamfiChargesForThePositionsTime) {
    Fit(&sim::camera::kStamfiProfile, 0x99);
    ASSERT_EQ(Discover(), EntryOf(&CAutoFocusSTAMFI::IsAttached));
    auto* stamfi = Found<CAutoFocusSTAMFI>();
    const struct {
        uint16_t position;
        uint16_t fraction;
        uint8_t pulse;  // with the charge bit
        uint8_t steps;
        uint16_t target;
    } cases[] = {
        {0, 0, 0x80 | 23, 0, 320},                       // Charge(240, 100)
        {255, 0, 0x80 | 23, 28, 320 + 301 * 255 / 256},  // Charge(241, 2900)
        {255, 0x8000, 0x80 | 23, 28, 320 + 300},         // the fraction moves the target only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        m_chip->ClearWrites();
        stamfi->MoveToPosition(c.position, c.fraction);
        const std::vector<Bytes> expected = {{0x11, 0x31}, {0x12, 39},      {0x13, 0},
                                             {0x0A, 0},    {0x11, c.pulse}, {0x12, c.steps},
                                             {0x13, 0},    {0x0A, 0}};
        EXPECT_EQ(m_chip->writes(), expected);
        EXPECT_EQ(stamfi->TargetDacGet(), c.target);
    }
    // Parking with focus on leaves the state but drops the DAC; waking only books the min position.
    uint32_t delay = 0;
    stamfi->Standby(false);
    m_chip->ClearWrites();
    EXPECT_EQ(stamfi->InfinityToStandby(&delay), 1);
    EXPECT_EQ(stamfi->DriverStateGet(), kDriverActive);
    EXPECT_EQ(stamfi->FocusDACPositionGet(), 0);
    EXPECT_EQ(stamfi->StandbyToInfinity(&delay), 0);
    EXPECT_EQ(stamfi->StandbyToInfinity(&delay), 1);
    stamfi->FocusEnable(false, 0);
    stamfi->InfinityToStandby(&delay);
    EXPECT_EQ(stamfi->StandbyToInfinity(&delay), 1);
    EXPECT_TRUE(m_chip->writes().empty()) << "park and wake leave the bus alone";
    EXPECT_EQ(delay, 33333000u);
}

// A module calibration of straight lines: face up the lens stands at 100 um with no current and
// rises 2 um a mA; face down it stands at 90 um. The linear range is DAC 112..912, the stops
// 0..300 um.
sApsCalData LinearCalibration() {
    sApsCalData cal{};
    cal.aps_vcm_c0_ummA = 100;
    cal.aps_vcm_c1_ummA = 2;
    cal.aps_vcm_c0_mAum = -50;
    cal.aps_vcm_c1_mAum = 0.5f;
    cal.aps_vcm_down_c0_ummA = 90;
    cal.aps_vcm_down_c1_ummA = 2;
    cal.aps_vcm_down_c0_mAum = -45;
    cal.aps_vcm_down_c1_mAum = 0.5f;
    cal.linear_Bottom_Delta_DAC = cal.linear_down_Bottom_Delta_DAC = 112;
    cal.linear_Top_Delta_DAC = cal.linear_down_Top_Delta_DAC = 912;
    cal.Bottom_endStop_DAC = 12;
    cal.Top_endStop_DAC = 1012;
    cal.aps_bottomEndStop_zPos = cal.aps_down_bottomEndStop_zPos = 0;
    cal.aps_topEndStop_zPos = cal.aps_down_topEndStop_zPos = 300;
    cal.EFL = 0x30000;
    return cal;
}

TEST_F(FocusActuators, Rohm64293MovesByItsModelBlendedForGravity) {
    Fit(&sim::camera::kRohm64293Profile, 0x47);
    ASSERT_EQ(Discover(), EntryOf(&CAutoFocusROHM64293::IsAttached));
    auto* rohm = Found<CAutoFocusROHM64293>();
    EXPECT_EQ(rohm->ReferencePositionGet(), 96);
    EXPECT_FALSE(rohm->IsrcEnabled());
    const sApsCalData cal = LinearCalibration();
    rohm->APSCalibrationDataSet(&cal);
    sApsCalData kept{};
    rohm->APSCalibrationDataGet(&kept);
    EXPECT_FLOAT_EQ(kept.aps_vcm_d0_Delta, -50 + 0.5f * 100) << "the cubic about the neutral";

    // Level: the blend of both sides, also right after the calibration arrives.
    int reached = 0;
    rohm->APSMoveToPositionOL(120 * 256, &reached);
    short raw = 0;
    rohm->APSGetRawActuatorValue(&raw);
    EXPECT_EQ(raw, 512 + 106);  // 12.5 mA
    EXPECT_EQ(m_chip->LastWord(), 0xD000u | (512 + 106));
    const int oneCode = 2 * 256 / 8.525 + 1;  // the height of one DAC code
    EXPECT_NEAR(reached, 120 * 256, oneCode);

    // Face up takes less current for the same height; the same code is not sent twice.
    rohm->UpdateZGravity(1, true);
    rohm->APSMoveToPositionOL(120 * 256, &reached);
    rohm->APSGetRawActuatorValue(&raw);
    EXPECT_EQ(raw, 512 + 85);  // 10 mA
    const size_t sent = m_chip->writes().size();
    rohm->APSMoveToPositionOL(120 * 256, &reached);
    EXPECT_EQ(m_chip->writes().size(), sent);
    int height = 0;
    rohm->APSDeltaGetPosition(&height, 0, 0, 0, false, false);
    EXPECT_EQ(height, reached);
    EXPECT_NEAR(height, 120 * 256, oneCode);
    // The read's diagnostic words for the lens metadata: the height twice and the gravity.
    CAutoFocusApsMetaDataSample words{};
    rohm->APSInternalDataGet(&words);
    EXPECT_EQ(words.words[4], height);
    EXPECT_EQ(words.words[5], height);
    EXPECT_EQ(words.words[6], 256);

    // Beyond the stops the height is held at them.
    rohm->GetOLTargetPosition(1000, &height, 1);
    EXPECT_EQ(height, 300 * 256);
}

TEST_F(FocusActuators, Rohm64293OpticsStayBoundedAtTheFocalLength) {
    Fit(&sim::camera::kRohm64293Profile, 0x57);
    ASSERT_GE(Discover(), 0);
    auto* rohm = Found<CAutoFocusROHM64293>();
    EXPECT_EQ(rohm->ReferencePositionGet(), 0x80) << "the module's defaults";
    EXPECT_FLOAT_EQ(rohm->ResonanceGet(), 83.0f);
    EXPECT_TRUE(rohm->IsrcEnabled());
    const sApsCalData cal = LinearCalibration();
    rohm->APSCalibrationDataSet(&cal);
    rohm->LensTemperatureSet(0);
    const int efl = rohm->ApsGetEFL();
    ASSERT_EQ(efl, 0x30000);
    EXPECT_EQ(rohm->APSGetObjectDistance(efl), INT32_MAX) << "focused at infinity";
    EXPECT_EQ(rohm->APSGetObjectDistance(efl * 2), 1000);
    EXPECT_EQ(rohm->APSGetObjectDistance(0), -1000);
    // 256 / 3 - 0.1 x 2560 / 10 = 0 : the vergence that the focal length cancels.
    EXPECT_EQ(rohm->APSGetPositionFromObjectDistance(static_cast<int>(256.0 / 3 * 10 * 65536)),
              INT32_MAX);
}

// The IMX405 module (focus id 87) carries the coil model in its actuator block at 976, face up
// in the first half and face down from byte 56 on, as float24 and half-precision items. The
// driver takes both sides from the sensor's record: face down the lens stands 10 um lower, so the
// same height needs 5 mA more current.
TEST_F(FocusActuators, Rohm64293TakesTheImx405FaceDownModelFromItsModuleMemory) {
    sim::Clock clock;
    sensor_rig::Board board;
    sim::camera::ImageSensor module(clock, sim::camera::kImx405Profile, board.Supplies(),
                                    &board.Clock());
    auto memory = module.Memory();
    std::fill(memory.begin(), memory.end(), 0);
    memory[34] = 0x22;  // a project: the module has an actuator record
    uint8_t* a = memory.data() + 976;
    const auto float24 = [](uint8_t* p, float v) {
        const uint32_t bits = sim::calibration::Float24(v);
        for (int i = 0; i < 3; i++) {
            p[i] = static_cast<uint8_t>(bits >> (8 * i));
        }
    };
    const auto half = [](uint8_t* p, float v) {
        const uint16_t bits = sim::calibration::Half(v);
        p[0] = static_cast<uint8_t>(bits);
        p[1] = static_cast<uint8_t>(bits >> 8);
    };
    const auto word = [](uint8_t* p, uint16_t v) {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    };
    // Offsets of one side's items, face up first: height from current, current from height,
    // linear range, end-stop heights.
    struct sSide {
        size_t ummA, mAum, linearBottom, linearTop, bottomStop, topStop;
        float rest;
    };
    for (const sSide& side :
         {sSide{26, 41, 4, 6, 14, 24, 100}, sSide{80, 95, 58, 60, 68, 78, 90}}) {
        float24(a + side.ummA, side.rest);
        float24(a + side.ummA + 3, 2);
        float24(a + side.mAum, -side.rest / 2);
        float24(a + side.mAum + 3, 0.5f);
        word(a + side.linearBottom, 112);
        word(a + side.linearTop, 912);
        half(a + side.bottomStop, 0);
        half(a + side.topStop, 300);
    }
    word(a + 2, 12);
    word(a + 8, 1012);
    sensor_rig::DirectBus sensorBus;
    sensorBus.Attach(0x10, module);
    std::unique_ptr<CImageSensor> sensor(
        CImageSensorIMX405::IsAttached(&sensorBus, "CH0Sensor", nullptr, nullptr, 0, 0));
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    sApsCalData cal{};
    ASSERT_EQ(sensor->ApsCalDataGet(&cal), 0);

    Fit(&sim::camera::kRohm64293Profile, 87);
    ASSERT_EQ(Discover(), EntryOf(&CAutoFocusROHM64293::IsAttached));
    auto* rohm = Found<CAutoFocusROHM64293>();
    rohm->APSCalibrationDataSet(&cal);
    int reached = 0;
    short raw = 0;
    rohm->UpdateZGravity(1, true);
    rohm->APSMoveToPositionOL(120 * 256, &reached);
    rohm->APSGetRawActuatorValue(&raw);
    EXPECT_EQ(raw, 512 + 85) << "face up: 10 mA";
    rohm->UpdateZGravity(-1, true);
    rohm->APSMoveToPositionOL(120 * 256, &reached);
    rohm->APSGetRawActuatorValue(&raw);
    EXPECT_EQ(raw, 512 + 127) << "face down: 15 mA";
    EXPECT_NEAR(reached, 120 * 256, 2 * 256 / 8.525 + 1);
    int height = 0;
    rohm->GetOLTargetPosition(1000, &height, -1);
    EXPECT_EQ(height, 300 * 256) << "held at the face-down top stop";
    rohm->GetOLTargetPosition(-1000, &height, -1);
    EXPECT_EQ(height, 0) << "and at the bottom stop";
}

// A ROHM64305 module whose sensor reads one micrometre per count of the W - E difference, with
// a coil of one code per micrometre (7.3107142 codes per mA over 7.3107142 um per mA).
sApsCalData Rohm64305Calibration() {
    sApsCalData cal{};
    cal.cameraModule = 0x20;
    cal.cameraBuild = 64;
    cal.apsCalFlags = 0x01;  // the two polarity bits differ: W - E
    cal.APS_Delta_C1 = 1;
    cal.APS_Lin_C1 = 1;
    cal.ApsInitialTemp_Delta = 25;
    cal.vcmSensitivity = CAutoFocusROHM64305::kDacPerMa;
    cal.aps_vcm_c1_mAum = 1 / CAutoFocusROHM64305::kDacPerMa;
    cal.aps_vcm_c1_ummA = CAutoFocusROHM64305::kDacPerMa;
    cal.pAps_B_zPos = 100;
    cal.vcmSag = 10;
    cal.afResFreq = 69.4f;
    cal.EFL = 4 * 65536;
    for (int k = 0; k < 5; k++) {
        cal.chartDistance[k] = 1000;
    }
    return cal;
}

TEST_F(FocusActuators, Rohm64305ResetSetsTheChipUpFromItsCalibration) {
    using Writes = std::vector<Bytes>;
    const Writes kindNineStart = {{0x3D, 0x04, 0x00},
                                  {0x04, 0x40, 0x00},
                                  {0x17, 0x43, 0x16},
                                  {0x11, 0x00, 0x00},
                                  {0x13, 0x05, 0x05}};
    const Writes kindNineEnd = {{0x03, 0x04, 0x00}, {0x14, 0x01, 0x15}, {0x15, 0x01, 0x55},
                                {0x16, 0x01, 0x15}, {0x3F, 0x00, 0x05}, {0x40, 0x00, 0x01},
                                {0x41, 0x00, 0xFF}, {0x42, 0x00, 0x01}, {0x06, 0x02, 0x75}};
    const Writes kindFiveStart = {{0x02, 0x01, 0x01},
                                  {0x04, 0x40, 0x00},
                                  {0x17, 0x43, 0x16},
                                  {0x11, 0x00, 0x00},
                                  {0x13, 0x05, 0x05}};
    const Writes kindFiveEnd = {{0x03, 0x04, 0x00}, {0x14, 0x01, 0x33}, {0x15, 0x01, 0x55},
                                {0x16, 0x00, 0x00}, {0x3E, 0x00, 0x00}, {0x3F, 0x00, 0x05},
                                {0x40, 0x00, 0x03}, {0x41, 0x04, 0x28}, {0x42, 0x00, 0x01},
                                {0x06, 0x02, 0x75}};
    const struct {
        const sim::camera::FocusChipProfile* chip;
        uint8_t option;
        float resonance;
        const Writes& start;
        Bytes bias;
        const Writes& end;
        Bytes resonanceWord;
    } cases[] = {
        // (69.4 - 49.2) / 0.4 + 48 = 98.5: code 98 beside the enable bit.
        {&sim::camera::kRohm64305Profile,
         0,
         69.4f,
         kindNineStart,
         {0x04, 0x41, 0x23},
         kindNineEnd,
         {0x06, 0x02, 0x62}},
        // Option 248 raises the sensor's bias current.
        {&sim::camera::kRohm64305Profile,
         248,
         69.4f,
         kindNineStart,
         {0x04, 0xC1, 0x23},
         kindNineEnd,
         {0x06, 0x02, 0x62}},
        // A module without a resonance keeps the field at 0 rather than setting the upper bits.
        {&sim::camera::kRohm64305K5Profile,
         0,
         0.0f,
         kindFiveStart,
         {0x04, 0x41, 0x23},
         kindFiveEnd,
         {0x06, 0x02, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip->name << " option " << int{c.option});
        Fit(c.chip, 0x99);
        ASSERT_EQ(Discover(), EntryOf(&CAutoFocusROHM64305::IsAttached));
        auto* rohm = Found<CAutoFocusROHM64305>();
        sApsCalData cal = Rohm64305Calibration();
        cal.apsCalibrationOption = c.option;
        cal.afResFreq = c.resonance;
        cal.apsCurrentBiasReg = 0x0123;
        cal.afeOffsetReg = 0x0456;
        cal.afeOffsetReg2 = 0x0789;
        rohm->APSCalibrationDataSet(&cal);
        EXPECT_TRUE(m_chip->writes().empty()) << "the set-up only reaches the chip at the reset";
        EXPECT_EQ(rohm->Reset(), 0);
        Writes expected = c.start;
        expected.insert(expected.end(), {c.bias, {0x10, 0x04, 0x56}, {0x12, 0x07, 0x89}});
        expected.insert(expected.end(), c.end.begin(), c.end.end());
        expected.push_back(c.resonanceWord);
        EXPECT_EQ(m_chip->writes(), expected);
        EXPECT_FALSE(rohm->Deprecated());
    }

    // Silicon 0xB0 or older is refused: no set-up and no drive, but the model still answers.
    Fit(&sim::camera::kRohm64305OldProfile, 0x99);
    ASSERT_EQ(Discover(), EntryOf(&CAutoFocusROHM64305::IsAttached));
    auto* old = Found<CAutoFocusROHM64305>();
    old->Reset();
    old->Standby(false);
    old->MoveToPosition(128);
    EXPECT_TRUE(old->Deprecated());
    EXPECT_TRUE(m_chip->writes().empty());
    EXPECT_EQ(old->GetNominalEFL(), 262144);
}

TEST_F(FocusActuators, Rohm64305MovesBetweenHeightsAndCodes) {
    Fit(&sim::camera::kRohm64305Profile, 0x99);
    ASSERT_GE(Discover(), 0);
    auto* rohm = Found<CAutoFocusROHM64305>();
    const sApsCalData cal = Rohm64305Calibration();
    rohm->APSCalibrationDataSet(&cal);
    rohm->Reset();
    rohm->Standby(false);
    m_chip->ClearWrites();
    EXPECT_EQ(rohm->GravitySagGet(), 1280) << "half of the 10 um sag";
    EXPECT_EQ(rohm->NeutralPositionGet(), 100 * 256);

    // Face down (gravity -1) the lens hangs 2 x 5 um below neutral: 200 um above that is code
    // 1024 + 200. The same height again sends nothing.
    int achieved = 0;
    const int z = 100 * 256 + 2 * 1280 + 200 * 256;
    rohm->APSMoveToPositionOL(z, &achieved);
    EXPECT_EQ(m_chip->Register(0x03), 1224u);
    EXPECT_EQ(achieved, z);
    rohm->APSMoveToPositionOL(z, &achieved);
    EXPECT_EQ(m_chip->writes().size(), 1u);
    // A code whose write was not acknowledged is sent again when asked for again.
    m_chip->NackNext(1);
    rohm->APSMoveToPositionOL(z + 256, &achieved);
    EXPECT_EQ(m_chip->Register(0x03), 1224u);
    rohm->APSMoveToPositionOL(z + 256, &achieved);
    EXPECT_EQ(m_chip->Register(0x03), 1225u);
    // Past the top of the code range the height reported is the code's.
    rohm->APSMoveToPositionOL(z + 2000 * 256, &achieved);
    EXPECT_EQ(m_chip->Register(0x03), 2047u);
    EXPECT_EQ(achieved, (2047 - 1024) * 256);

    // The velocity loop's moves always send; its first four maintenance steps hold no current.
    m_chip->ClearWrites();
    rohm->APSMoveToPositionVelOL(z, &achieved);
    rohm->APSMoveToPositionVelOL(z, &achieved);
    EXPECT_EQ(m_chip->writes().size(), 2u);
    for (int i = 0; i < 4; i++) {
        rohm->APSMaintainDACVelOL();
        EXPECT_EQ(m_chip->Register(0x03), 1024u);
    }

    // With focus disabled every move goes to the fixed position, at once when running.
    rohm->FocusEnable(false, 700);
    EXPECT_EQ(m_chip->Register(0x03), 700u);
    m_chip->ClearWrites();
    rohm->MoveToPosition(10);
    EXPECT_EQ(m_chip->writes(), std::vector<Bytes>{Bytes({0x03, 0x02, 0xBC})});
    rohm->FocusEnable(true, 0);
    rohm->MoveToPosition(128);
    EXPECT_EQ(m_chip->Register(0x03), 1024u);

    // Limits are held in native codes and reported in the 10-bit view.
    rohm->FocusLimitsSet(100, 900);
    uint16_t low = 0, high = 0, bits = 0;
    rohm->NativeFocusLimitsGet(&low, &high, &bits);
    EXPECT_EQ(low, 200);
    EXPECT_EQ(high, 1800);
    EXPECT_EQ(bits, 11);
    rohm->FocusLimitsGet(&low, &high);
    EXPECT_EQ(low, 100);
    EXPECT_EQ(high, 900);

    // The macro limit follows the measured end step, less 60 unless it was flagged, and only
    // when the record holds one: a valid word with no end step leaves the whole stroke.
    struct EndStep {
        uint16_t valid, code;
        uint8_t flag;
        uint16_t limit;
    };
    for (const EndStep& c : {EndStep{1, 1900, 0, 1840}, EndStep{1, 1900, 1, 1900},
                             EndStep{0, 1900, 0, 2047}, EndStep{1, 0, 0, 2047}}) {
        sApsCalData limited = cal;
        limited.apsProjectConst = 100;
        limited.vcmStartStepDACValid = c.valid;
        limited.vcmEndStepDAC = c.code;
        limited.vcmEndStepFlag = c.flag;
        rohm->NativeFocusLimitsSet(0, 2047);
        rohm->APSCalibrationDataSet(&limited);
        rohm->FocusDACLimitingEnable(true);
        EXPECT_EQ(rohm->MaxHwPosLimitedGet(), c.limit)
            << "valid " << c.valid << " end step " << c.code << " flag " << int(c.flag);
    }
    rohm->FocusDACLimitingEnable(false);
    rohm->APSCalibrationDataSet(&cal);

    // Clamp mode 0 passes a target beyond every stop.
    rohm->setEndStopClampFlag(0);
    int clamped = 0;
    rohm->APSEndStopClampCompute(900 * 256, 0, &clamped);
    EXPECT_EQ(clamped, 900 * 256);
}

// The height from the sensors: (W - E) / 2 less the stabiliser's shift, the coil's own field and
// the temperature drift, then the model's temperature correction of the height.
TEST_F(FocusActuators, Rohm64305ReadsTheHeightThroughItsCorrections) {
    Fit(&sim::camera::kRohm64305Profile, 0x99);
    ASSERT_GE(Discover(), 0);
    auto* rohm = Found<CAutoFocusROHM64305>();
    sApsCalData cal = Rohm64305Calibration();
    cal.beta_Delta = 2;
    cal.d2_Delta = 0.1f;
    cal.APS_Delta_A1 = 0.01f;
    cal.rho_Delta = 0.5f;
    cal.Bz_emCoupling_n_Delta = cal.Bz_emCoupling_p_Delta = 0.02f;
    cal.ois_inter[kApsGroupWide].c[1] = 0.5f;
    cal.ois_inter[kApsGroupWide].c_M[1] = 3.0f;
    rohm->APSCalibrationDataSet(&cal);
    m_port->ReadingsSet(400, -400);
    rohm->ApsSetRawActuatorValue(1524);  // 500 codes of current: 10 counts of the coil's field

    const auto height = [&](float celsius, int oisX) {
        rohm->LensTemperatureSet(celsius);
        int z = 0;
        rohm->APSDeltaGetPosition(&z, oisX, 0, 0, true, false);
        return z;
    };
    // 10 degrees up: 400 - 10 - 20 - 10 = 360 counts; less 0.01 x 360 x 10 x 0.5 = 342.
    EXPECT_EQ(height(35, 0), 342 * 256);
    // At 25 degrees, with 10 um of shift on x: 400 - 10 - 0.5 x 10 = 385.
    EXPECT_EQ(height(25, 10 * 256), 385 * 256);
    // The macro coefficient is blended in only with option bit 2.
    rohm->CrosstalkRatioSet(1);
    EXPECT_EQ(height(25, 10 * 256), 385 * 256);
    rohm->UseNominalEFL();
    EXPECT_EQ(height(25, 0), 390 * 256) << "the nominal focal length keeps the corrections on";
    EXPECT_EQ(rohm->GetNominalEFL(), 432537);
    cal.apsCalibrationOption = 1 << 2;
    rohm->APSCalibrationDataSet(&cal);
    rohm->ApsSetRawActuatorValue(1524);
    EXPECT_EQ(height(25, 10 * 256), 360 * 256);
    // A polarity byte whose two bits agree (0 included) still reads the difference.
    for (const uint8_t flags : {0x00, 0x03}) {
        cal.apsCalFlags = flags;
        rohm->APSCalibrationDataSet(&cal);
        rohm->ApsSetRawActuatorValue(1524);
        EXPECT_EQ(height(25, 10 * 256), 360 * 256) << "polarity byte " << int(flags);
    }

    // Optics: the nominal focal length by module, the gravity sag's default.
    cal = Rohm64305Calibration();
    cal.EFL = 0;
    cal.vcmSag = 0;
    for (const auto& [module, efl] : {std::pair{26, 432537}, std::pair{23, 262144}}) {
        cal.cameraModule = static_cast<uint8_t>(module);
        rohm->APSCalibrationDataSet(&cal);
        EXPECT_EQ(rohm->GetNominalEFL(), efl) << "module " << module;
        EXPECT_EQ(rohm->GravitySagGet(), 8960);
    }
}

TEST_F(FocusActuators, Rohm64303ReadsItsTwoSensorsThroughTheirTables) {
    Fit(&sim::camera::kRohm64303Profile, 0x99);
    ASSERT_EQ(Discover(), EntryOf(&CAutoFocusROHM64303::IsAttached));
    auto* rohm = Found<CAutoFocusROHM64303>();
    sApsCalData cal{};
    cal.west.C[1] = cal.east.C[1] = 16384;  // one micrometre per count
    rohm->APSCalibrationDataSet(&cal);
    m_port->ReadingsSet(-100, 300);
    int z = 0;
    rohm->APSGetPosition(&z, 0, 0, 0, true);
    EXPECT_EQ(z, 100 * 256) << "the mean of -100 and 300 um, the west reading sign-extended";

    // Moves go to register 0x03 unwindowed; park goes to no current in one step.
    rohm->Standby(false);
    rohm->MoveToPosition(128);
    EXPECT_EQ(m_chip->Register(0x03), 1024u);
    rohm->MoveToPosition(255);
    EXPECT_EQ(m_chip->Register(0x03), 2040u);
    uint32_t delay = 0;
    EXPECT_EQ(rohm->InfinityToStandby(&delay), 1);
    EXPECT_EQ(delay, CAutoFocusROHM64303::kParkDelayNs);
    EXPECT_EQ(m_chip->Register(0x03), 1024u);
    EXPECT_EQ(rohm->StandbyToInfinity(&delay), 0);
    EXPECT_EQ(m_chip->Register(0x03), 0u);
}

}  // namespace
