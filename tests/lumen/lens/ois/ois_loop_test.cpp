// The stabiliser's loop closed through the AD5844 driver, its chip model and the lens plant, one
// control step per millisecond of the simulator's time, while the module turns as the world says:
// the lens follows the target that the motion samples give, the image motion the lens leaves is
// reported with each frame, and a dead position sensor is found.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "camera/common/util/isp_clock.h"
#include "camera/records/sMetaData.h"
#include "camera/records/sMotionDataMeta.h"
#include "sim/world/camera/module_motion.h"
#include "tests/lumen/lens/ois/ois_module.h"

namespace {

using sim::Milliseconds;
using sim::world::camera::ModuleAxisMotion;
using sim::world::camera::ModuleMotion;

// The ISP time code runs on the simulator's clock, 1 tick a microsecond.
class SimIspClock final : public CIspTimeCodeSource, public CIspClockControl {
public:
    explicit SimIspClock(sim::Clock& clock) : m_clock(clock) {}
    void TimeCodeGet(uint32_t* low, uint32_t* high) const override {
        const uint64_t us = m_clock.now() / 1000;
        *low = static_cast<uint32_t>(us);
        *high = static_cast<uint32_t>(us >> 32);
    }
    int IspSensorInputClockInit(uint32_t, uint32_t, bool) override { return 0; }
    int IspSensorInputClockOff(uint32_t) override { return 0; }
    uint32_t SensorInputClockGet(uint64_t) override { return 0; }
    uint32_t IspTimestampFrequency() override { return 1'000'000; }
    void IspClockOff() override {}
    uint32_t ClockToMicroSecondConvert(uint32_t ticks) override { return ticks; }

private:
    sim::Clock& m_clock;
};

class OisLoop : public ois_rig::OisTest {
protected:
    void Build() {
        m_isp = std::make_unique<SimIspClock>(m_clock);
        m_fsm = std::make_unique<CFSM>("FSM", nullptr);
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        m_chips[0] = std::make_unique<sim::camera::Ad5844Actuator>(
            m_clock, 0x1C, aps_rig::DesignAxis(), ois_rig::ShiftAxis(),
            sim::camera::Ad5844SensorParams{});
        m_bus->Attach(0x1C, m_chips[0]->registers());
        m_bus->Attach(0x1D, m_chips[0]->port());
        m_chipCount = 1;
        m_af = Probe();
        ASSERT_NE(m_af, nullptr);
        m_af->FocusLimitsSet(0, 2047);
        m_af->UpdateZGravity(1.0f, false);
        m_af->ApsAvailableSet(true);
        m_af->OisInnerLoopAvailableSet(true);
        // A law that the chip's own loop closes: the driver hands it targets in coil codes.
        sOisCalData ois = ois_module::MatchedOisCalibration();
        ois.controllerVersion = ois.controllerVersionIL = 20;
        m_sensor = std::make_unique<ois_module::CalibratedModule>(
            aps_rig::LoopCalibration(kApsControllerV7xMTM), ois);
        m_drv =
            std::make_unique<CLensCtrlDrv>("LensDrv0", nullptr, m_af, m_af, m_sensor.get(), nullptr,
                                           CLensCtrlDrv::Semaphores{}, 0, 1000, nullptr);
        ASSERT_EQ(m_drv->Kind(), CLensCtrlDrv::kKindApsOis);
    }
    void TearDown() override {
        m_drv.reset();
        m_sensor.reset();
        m_fsm.reset();
        m_isp.reset();
        OisTest::TearDown();
    }
    // One millisecond: the tick asks for the combined read, the read completes, the step runs;
    // every 5 ms the motion sensor reports the module's attitude, every 33 ms a frame ends.
    void Tick(const ModuleMotion* motion) {
        const uint64_t now = m_clock.now();
        if (motion && m_ms % 5 == 0) {
            const auto a = motion->Attitude(now);
            sMotionDataMeta m{};
            m.kind = 1;
            m.sampleTime = now / 1000;
            m.attitude = {a.w, a.x, a.y, a.z};
            m_drv->OisMotionDataProcess(m);
        }
        m_drv->TimerEvent(nullptr, 0);
        short w = 0, e = 0;
        m_af->ApsGetRawSensorMeasurement(&w, &e, nullptr, true);
        m_drv->I2CEvent(nullptr, 0);
        // A frame every 33 ms: it closes at frame-valid, and its end opens the next.
        if (++m_ms % 33 == 0) {
            m_drv->ProcessFVSync();
            m_drv->NewFrame(m_meta.get());
            m_drv->ProcessRVSync();
        }
        Advance(Milliseconds(1));
    }

    std::unique_ptr<SimIspClock> m_isp;
    std::unique_ptr<CFSM> m_fsm;
    CAutoFocusAD5844* m_af = nullptr;
    std::unique_ptr<ois_module::CalibratedModule> m_sensor;
    std::unique_ptr<CLensCtrlDrv> m_drv;
    std::unique_ptr<sMetaData> m_meta = std::make_unique<sMetaData>();
    uint64_t m_ms = 0;
};

// A hand's shake of 1 mrad at 2 Hz about both axes: the target is f tan(angle) (1024 units a
// milliradian at the module's 4 mm), the lens follows it on the plant, and what it leaves of the
// image motion is reported in each frame's metadata.
TEST_F(OisLoop, TheLensFollowsTheTurnedModuleAndReportsWhatItLeaves) {
    Build();
    m_drv->OisModeSet(kOisModeOn);
    m_drv->Start(false);
    for (int k = 0; k < 100; k++)
        Tick(nullptr);
    EXPECT_EQ(CLensCtrlDrv::InnerLoopState(m_drv->OisInnerLoopFsm()), CLensCtrlDrv::kOisIlClosed)
        << "the chip's loop settled and closed";

    const ModuleMotion hand({.shakeRad = 0.001, .shakeHz = 2}, {.shakeRad = 0.001, .shakeHz = 2});
    double worstFollow[2] = {}, worstImage[2] = {}, worstReport[2] = {};
    // Stabilisation holds the image where it was at the first sample; the module's focal length
    // is its calibration's (4 mm).
    const uint64_t start = m_clock.now();
    const double f = m_af->ApsGetEFL() / 65536.0;
    ASSERT_GT(f, 1.0);
    for (int k = 0; k < 1500; k++) {
        Tick(&hand);
        if (k < 500)
            continue;
        for (int a = 0; a < 2; a++) {
            const double target = m_drv->OisTarget()[a] / 256.0;
            worstFollow[a] = std::max(worstFollow[a], std::fabs(chip().Shift(a) - target));
            const double moved =
                hand.ImageShiftUm(a, m_clock.now(), f) - hand.ImageShiftUm(a, start, f);
            const double left = moved - chip().Shift(a);
            worstImage[a] = std::max(worstImage[a], std::fabs(left));
        }
        if (m_ms % 33 == 0)
            for (int a = 0; a < 2; a++)
                worstReport[a] =
                    std::max(worstReport[a], std::fabs(m_meta->lens.delayLineErrorMean[a] / 256.0));
    }
    for (int a = 0; a < 2; a++) {
        std::printf("axis %d: follows within %.2f um, leaves %.2f um of %.2f um, reports %.2f um\n",
                    a, worstFollow[a], worstImage[a], 2 * f, worstReport[a]);
        // The chip's loop lags the target by about a millisecond at 2 Hz: the lens stays within
        // 0.5 um of it, and less than a tenth of the image's travel is left.
        EXPECT_LT(worstFollow[a], 0.5) << a;
        EXPECT_LT(worstImage[a], 0.1 * 2 * f) << a;
        EXPECT_GT(worstReport[a], 0.0) << a;
        EXPECT_LT(worstReport[a], worstImage[a]) << "a frame's mean is within its worst";
    }

    // The module at rest: the image stays, the lens returns to the centre once motion stops.
    for (int k = 0; k < 100; k++)
        Tick(nullptr);
    EXPECT_EQ(m_drv->OisTarget()[0], 0);
    EXPECT_GE(m_drv->MotionTimeouts(), 1u);
}

// A position sensor that reads one constant is found by the sensors' check at the start of the
// automatic mode: the position loop falls back to the compensated open loop (mode 6, what the
// host's in-use mode query answers) and reports status bit 0x200. On a chip that also
// stabilises, the combined read runs the position loop.
TEST_F(OisLoop, ADeadPositionSensorIsFoundAndReported) {
    Build();
    m_drv->OisModeSet(kOisModeOn);
    m_drv->Start(false);
    chip().DeadSensor(true);
    m_drv->ApsModeSet(kApsModeAutomatic);
    for (int k = 0; k < 300; k++)
        Tick(nullptr);
    EXPECT_EQ(m_drv->ApsStatus() & CLensCtrlDrv::kApsStatusSaturated,
              CLensCtrlDrv::kApsStatusSaturated);
    EXPECT_EQ(static_cast<uint32_t>(m_drv->ApsRunModeGet()), 6u);
}

}  // namespace
