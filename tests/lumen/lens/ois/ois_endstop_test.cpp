// The stabiliser's end-stop measurement on the AD5844, its chip model and the lens plant: the
// plant's stops are found within a step of the sweep, their distance from the calibration is
// reported, and a device that moves stops the measurement with the coils left undriven.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "camera/abi/tvx_endstop_calibration.h"
#include "camera/flow/services/CMotionService.h"
#include "tests/lumen/lens/ois/ois_module.h"

namespace {

using sim::Milliseconds;

// The chip's model keeps the simulator's time; the measurement waits in kernel ticks. Each bus
// access first brings the simulator up to the kernel's time.
class KernelTimed final : public sim::camera::I2cDevice {
public:
    KernelTimed(sim::Clock& clock, sim::camera::I2cDevice& device, uint64_t (*now)())
        : m_clock(clock), m_device(device), m_now(now) {}
    bool Write(std::span<const uint8_t> bytes) override {
        Catch();
        return m_device.Write(bytes);
    }
    bool Read(std::span<uint8_t> bytes) override {
        Catch();
        return m_device.Read(bytes);
    }

private:
    void Catch() {
        const sim::Time t = m_now() * 1'000'000'000ULL / kfx::os::TicksPerSecond();
        if (t > m_clock.now())
            m_clock.AdvanceTo(t);
    }
    sim::Clock& m_clock;
    sim::camera::I2cDevice& m_device;
    uint64_t (*m_now)();
};

// The ISP's registers read 0: no chip generation that powers the module for the measurement.
class QuietRegisters final : public kfx::testing::RegisterSpace {
public:
    uint32_t Read(uint64_t) override { return 0; }
    void Write(uint64_t, uint32_t) override {}
};

class OisEndStop : public ois_rig::OisTest {
protected:
    void Build(double bottomUm, double topUm, int32_t calibratedStop = 60000) {
        SetRegisters(&m_quiet);
        m_fsm = std::make_unique<CFSM>("FSM", nullptr);
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        auto shift = ois_rig::ShiftAxis();
        shift.bottomUm = bottomUm, shift.topUm = topUm;
        m_chips[0] = std::make_unique<sim::camera::Ad5844Actuator>(
            m_clock, 0x1C, aps_rig::DesignAxis(), shift, sim::camera::Ad5844SensorParams{});
        m_registers = std::make_unique<KernelTimed>(m_clock, m_chips[0]->registers(), &Now);
        m_port = std::make_unique<KernelTimed>(m_clock, m_chips[0]->port(), &Now);
        m_bus->Attach(0x1C, *m_registers);
        m_bus->Attach(0x1D, *m_port);
        m_chipCount = 1;
        m_af = Probe();
        ASSERT_NE(m_af, nullptr);
        m_af->ApsAvailableSet(true);
        m_sensor = std::make_unique<ois_module::CalibratedModule>(
            aps_rig::LoopCalibration(kApsControllerV7xMTM), Calibration(calibratedStop));
        m_drv =
            std::make_unique<CLensCtrlDrv>("LensDrv0", nullptr, m_af, m_af, m_sensor.get(), nullptr,
                                           CLensCtrlDrv::Semaphores{}, 0, 1000, nullptr);
    }
    static sOisCalData Calibration(int32_t stop) {
        sOisCalData cal = ois_module::MatchedOisCalibration();
        cal.hardStopPX = cal.hardStopPY = stop;
        cal.hardStopNX = cal.hardStopNY = -stop;
        return cal;
    }
    void TearDown() override {
        m_drv.reset();
        m_sensor.reset();
        m_fsm.reset();
        OisTest::TearDown();
        m_registers.reset();
        m_port.reset();
    }

    QuietRegisters m_quiet;
    std::unique_ptr<CFSM> m_fsm;
    std::unique_ptr<KernelTimed> m_registers, m_port;
    CAutoFocusAD5844* m_af = nullptr;
    std::unique_ptr<ois_module::CalibratedModule> m_sensor;
    std::unique_ptr<CLensCtrlDrv> m_drv;
};

// Against a stop the coil drive saturates and the lens rests on the stop: the four plant stops
// are found within a step of the sweep, and their distances from the calibrated stops are
// reported, flagged beyond 100 um. The coils are given back at the end.
struct StopCase {
    double plant;        // um, both axes, both ways
    int32_t calibrated;  // 1/256 um, both axes, both ways
    uint32_t flags;
};

class OisEndStopCases : public OisEndStop, public ::testing::WithParamInterface<StopCase> {};

TEST_P(OisEndStopCases, FindsThePlantsStopsAndTheirDistanceFromTheCalibration) {
    const StopCase& c = GetParam();
    Build(-c.plant, c.plant, c.calibrated);
    sLCTvxEndStopCalibration r{};
    ASSERT_EQ(m_drv->TvxEndStopCalibration(&r), 0);
    for (int k = 0; k < 4; k++) {
        const double sign = k % 2 == 0 ? 1 : -1;
        EXPECT_NEAR(r.measured[k], sign * c.plant * 256, 1280) << k;
        EXPECT_EQ(r.difference[k], sign * c.calibrated - r.measured[k]) << k;
    }
    EXPECT_EQ(r.flags, c.flags);
    EXPECT_EQ(chip().DriveCode(0), 0) << "the coils are given back";
    EXPECT_EQ(chip().DriveCode(1), 0);
}

INSTANTIATE_TEST_SUITE_P(Stops, OisEndStopCases,
                         ::testing::Values(StopCase{100, 60000, 0x8}, StopCase{90, 100 * 256, 0}));

// Without the focus actuator's position sensor the measurement is refused.
TEST_F(OisEndStop, NeedsThePositionSensor) {
    Build(-100, 100);
    m_af->ApsAvailableSet(false);
    sLCTvxEndStopCalibration r{};
    r.flags = 0x1234;
    EXPECT_EQ(m_drv->TvxEndStopCalibration(&r), -1);
    EXPECT_EQ(r.flags, 0x1234u);
}

// A device that is moved during the sweep (an acceleration above 1.2 in the motion samples) ends
// the measurement with only that flag; the coils are not left driven against the stop.
TEST_F(OisEndStop, AMovedDeviceEndsTheMeasurementWithTheCoilsGivenBack) {
    Build(-100, 100);
    auto motion = std::make_unique<CMotionService>("Motion", nullptr, 64, 0);
    ASSERT_EQ(CMotionService::instance, motion.get());
    sMotionDataMeta shaken{};
    shaken.kind = sMotionDataMeta::kKindDecoded;
    shaken.acceleration = {0.1f, -2.0f, 0.3f};
    motion->AddMotionData(&shaken);
    sLCTvxEndStopCalibration r{};
    ASSERT_EQ(m_drv->TvxEndStopCalibration(&r), 0);
    EXPECT_EQ(r.flags, sLCTvxEndStopCalibration::kDeviceMoved);
    EXPECT_EQ(r.measured[0], 0) << "nothing else is written";
    EXPECT_EQ(chip().DriveCode(0), 0);
    EXPECT_EQ(chip().DriveCode(1), 0);
    motion.reset();
}

}  // namespace
