// The focus position loop closed through the AD5844 driver, its chip model and the lens plant,
// one control step per millisecond of the simulator's time: the host's step settles, the host
// reads the plant's height back, and the inner loop, the sensor check and the distance command
// behave as the loop's rules say.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "camera/bases/CImageSensor/CImageSensorDummy.h"
#include "camera/lens/control/CLensCtrlDrv.h"
#include "camera/lens/laws/CApsModelDrv.h"
#include "kfx/core/CFSM.h"
#include "sim/devices/camera/actuator/data/ad5844_module_calibration.h"
#include "tests/lumen/actuators/ois_rig.h"

namespace {

using sim::Milliseconds;

// The module's calibration, as the image sensor's memory gives it.
class CalibratedSensor final : public CImageSensorWithoutHardware {
public:
    explicit CalibratedSensor(const sApsCalData& cal)
        : CImageSensorWithoutHardware("Sensor0", nullptr, kConfigs, true), m_cal(cal) {}
    int ApsCalDataGet(sApsCalData* out) override {
        *out = m_cal;
        return 0;
    }
    int StreamingStart() override { return 0; }
    int StreamingStop() override { return 0; }

private:
    static constexpr std::array<sCImageSensorConfig, kConfigCount> kConfigs{};
    sApsCalData m_cal;
};

// The plant of the loop's design: 70 Hz, Q 0.9, 1 um per mA.
sim::world::camera::LensAxisParams DesignAxis() {
    return {.resonanceHz = 70, .q = 0.9, .umPerMa = 1.0, .restUm = 85, .bottomUm = 0, .topUm = 300};
}

sApsCalData LoopCalibration(uint32_t law) {
    sApsCalData cal = sim::camera::Ad5844ModuleApsCalibration();
    cal.controllerVersion = law;
    cal.controllerVersionIL = cal.controllerVersionIDOL = kApsControllerNone;
    cal.afResFreq = 70;
    cal.afResFreqQ = 0.9f;
    return cal;
}

class ApsLoop : public ois_rig::OisTest {
protected:
    void Build(const sim::world::camera::LensAxisParams& axis, uint32_t law, bool innerLoop) {
        m_fsm = std::make_unique<CFSM>("FSM", nullptr);
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        m_chips[0] = std::make_unique<sim::camera::Ad5844Actuator>(
            m_clock, 0x1C, axis, ois_rig::ShiftAxis(), sim::camera::Ad5844SensorParams{});
        m_bus->Attach(0x1C, m_chips[0]->registers());
        m_bus->Attach(0x1D, m_chips[0]->port());
        m_chipCount = 1;
        m_af = Probe();
        ASSERT_NE(m_af, nullptr);
        m_af->FocusLimitsSet(0, 2047);
        m_af->UpdateZGravity(1.0f, false);
        m_af->ApsAvailableSet(true);
        m_af->ApsInnerLoopAvailableSet(innerLoop);
        m_sensor = std::make_unique<CalibratedSensor>(LoopCalibration(law));
        m_drv =
            std::make_unique<CLensCtrlDrv>("LensDrv0", nullptr, m_af, nullptr, m_sensor.get(),
                                           nullptr, CLensCtrlDrv::Semaphores{}, 0, 1000, nullptr);
        ASSERT_NE(m_drv->ApsModel(), nullptr);
        EXPECT_EQ(m_drv->ApsModel()->SelectedControllerVer(), law);
    }
    void TearDown() override {
        m_drv.reset();
        m_sensor.reset();
        m_fsm.reset();
        OisTest::TearDown();
    }
    // One millisecond: the tick asks for a read, the read completes, the step runs. The rig's bus
    // has no queued reads: the sensor block is fetched at once in the read's place.
    void Tick() {
        m_drv->TimerEvent(nullptr, 0);
        short w = 0, e = 0;
        m_af->ApsGetRawSensorMeasurement(&w, &e, nullptr, true);
        m_drv->I2CEvent(nullptr, 0);
        Advance(Milliseconds(1));
    }

    std::unique_ptr<CFSM> m_fsm;
    CAutoFocusAD5844* m_af = nullptr;
    std::unique_ptr<CalibratedSensor> m_sensor;
    std::unique_ptr<CLensCtrlDrv> m_drv;
};

// A 50 um step of the host's target settles within 1 um in 30 ticks and overshoots by less than
// 2 um, on the lens itself.
TEST_F(ApsLoop, AHostStepSettlesWithinItsBound) {
    Build(DesignAxis(), kApsControllerV7xMTM, false);
    m_drv->Start(false);
    m_drv->ApsModeSet(kApsModeClosedLoop);
    for (int k = 0; k < 200; k++)
        Tick();
    const double start = chip().Height();
    EXPECT_NEAR(start, 85, 1.0) << "the loop holds the neutral position";
    m_drv->ApsPositionSet(static_cast<int32_t>((start + 50) * 256));
    int settled = -1;
    double peak = 0;
    for (int k = 0; k < 100; k++) {
        Tick();
        const double h = chip().Height();
        peak = std::max(peak, h - (start + 50));
        if (std::fabs(h - (start + 50)) > 1.0)
            settled = -1;
        else if (settled < 0)
            settled = k + 1;
    }
    EXPECT_GT(settled, 0);
    EXPECT_LE(settled, 30);
    EXPECT_LT(peak, 2.0);
    RecordProperty("focus_step_settle_ticks", settled);
    std::printf("focus step: settled in %d ticks, overshoot %.2f um\n", settled, peak);
}

// 0x0781's record carries the loop's position: the plant's height within one sensor count and
// 0.1 um, and the raw words of the last read.
TEST_F(ApsLoop, ThePositionRecordHoldsThePlantsHeight) {
    Build(DesignAxis(), kApsControllerV7xMTM, false);
    m_drv->Start(false);
    m_drv->ApsModeSet(kApsModeClosedLoop);
    for (const double target : {60.0, 150.0}) {
        m_drv->ApsPositionSet(static_cast<int32_t>(target * 256));
        for (int k = 0; k < 150; k++)
            Tick();
        uint32_t words[9] = {};
        m_drv->ApsPositionGet(words);
        const double height = chip().Height();
        EXPECT_NEAR(static_cast<int32_t>(words[0]) / 256.0, height, 1.0 / 8 + 0.1) << target;
        short w = 0, e = 0;
        m_af->ApsGetRawSensorMeasurement(&w, &e, nullptr, false);
        EXPECT_EQ(words[2], static_cast<uint16_t>(e) | uint32_t{static_cast<uint16_t>(w)} << 16);
    }
}

// Targets are held to +-1000 um; a host distance of less than one unit has no focus position and
// is refused, leaving the target where it was.
TEST_F(ApsLoop, TargetsAreLimitedAndADistanceWithoutPositionIsRefused) {
    Build(DesignAxis(), kApsControllerV7xMTM, false);
    m_drv->ApsPositionSet(300000);
    EXPECT_EQ(m_drv->ApsTarget(), 256000);
    m_drv->ApsPositionSet(-300000);
    EXPECT_EQ(m_drv->ApsTarget(), -256000);
    m_drv->ApsPositionSet(100 * 256);
    for (const int32_t distance : {0, 255, -255})
        EXPECT_EQ(m_drv->ApsDistanceSet(distance), -1) << distance;
    EXPECT_EQ(m_drv->ApsTarget(), 100 * 256);
    EXPECT_EQ(m_drv->ApsDistanceSet(-256), 0);
}

// Automatic mode on a dead W element: the start-up check sees a sensor that never changes,
// reports saturation and falls back to the open loop (mode 6), which then holds the lens.
TEST_F(ApsLoop, ADeadSensorEndsInTheBackupMode) {
    Build(DesignAxis(), kApsControllerV7xMTM, false);
    chip().DeadSensor(true);
    m_drv->Start(false);
    m_drv->ApsModeSet(kApsModeAutomatic);
    EXPECT_EQ(m_drv->ApsRunModeGet(), kApsModeClosedLoop);
    EXPECT_TRUE(m_drv->ApsSatRequested());
    for (int k = 0; k < 99; k++)
        Tick();
    EXPECT_EQ(m_drv->ApsRunModeGet(), kApsModeClosedLoop) << "the check takes 100 samples";
    Tick();
    EXPECT_EQ(m_drv->ApsStatus() & CLensCtrlDrv::kApsStatusSaturated,
              CLensCtrlDrv::kApsStatusSaturated);
    EXPECT_EQ(m_drv->ApsRunModeGet(), kApsModeGcol);
    EXPECT_EQ(m_drv->ApsRequestedModeGet(), kApsModeAutomatic);
}

// The inner loop: enabling it while running closes the chip's loop once it has settled (the
// chip's focus loop register 0x55 takes 0x0027, then the close bit); a chip that refuses the
// enable leaves the machine in the settling state all the same.
TEST_F(ApsLoop, TheInnerLoopClosesAfterSettlingAndAFailedActionStillMoves) {
    Build(DesignAxis(), kApsControllerV7xMTM, true);
    void* fsm = m_drv->ApsInnerLoopFsm();
    ASSERT_NE(fsm, nullptr);
    m_drv->ApsModeSet(kApsModeClosedLoop);
    m_drv->ApsInnerLoopSet(true);
    EXPECT_EQ(CLensCtrlDrv::InnerLoopState(fsm), CLensCtrlDrv::kIlStoppedWanted);
    m_drv->Start(false);
    EXPECT_EQ(CLensCtrlDrv::InnerLoopState(fsm), CLensCtrlDrv::kIlSettling);
    EXPECT_EQ(chip().Written(0x55), 0x0027);
    for (int k = 0; k < 60; k++)
        Tick();
    EXPECT_EQ(CLensCtrlDrv::InnerLoopState(fsm), CLensCtrlDrv::kIlClosed);
    EXPECT_TRUE(chip().FocusLoopClosed());
    m_drv->ApsInnerLoopSet(false);
    EXPECT_EQ(CLensCtrlDrv::InnerLoopState(fsm), CLensCtrlDrv::kIlOpen);
    EXPECT_FALSE(chip().FocusLoopClosed());

    chip().Nack(true);
    m_drv->ApsInnerLoopSet(true);
    EXPECT_EQ(CLensCtrlDrv::InnerLoopState(fsm), CLensCtrlDrv::kIlSettling)
        << "a failed enable takes the transition";
    chip().Nack(false);
}

}  // namespace
