// The focus position loop on the AD5844 driver, its chip model and the lens plant: the rig of the
// loop's tests and of its figure.
#pragma once

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "camera/bases/CImageSensor/CImageSensorDummy.h"
#include "camera/common/util/isp_clock.h"
#include "camera/lens/control/CLensCtrlDrv.h"
#include "camera/lens/laws/CApsModelDrv.h"
#include "kfx/core/CFSM.h"
#include "kfx/os/kernel.h"
#include "sim/devices/camera/actuator/data/ad5844_module_calibration.h"
#include "tests/lumen/actuators/ois_rig.h"

namespace aps_rig {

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
    // The module's temperature, as the calibrations read it.
    float SensorTemperatureReadGet() override { return temperature; }
    float temperature = 30;
    int GetProjectID() const override { return project; }
    int project = 0;
    int StreamingStart() override { return 0; }
    int StreamingStop() override { return 0; }

private:
    static constexpr std::array<sCImageSensorConfig, kConfigCount> kConfigs{};
    sApsCalData m_cal;
};

// The ISP time code on the simulator's clock, at the firmware's divider: a clock of its own, apart
// from the kernel's microseconds.
class IspClock final : public CIspTimeCodeSource, public CIspClockControl {
public:
    explicit IspClock(sim::Clock& clock) : m_clock(clock) {}
    void TimeCodeGet(uint32_t* low, uint32_t* high) const override {
        const uint64_t t = m_clock.now() / 1000 * (kIspTicksPerMillisecond / 1000);
        *low = static_cast<uint32_t>(t);
        *high = static_cast<uint32_t>(t >> 32);
    }
    int IspSensorInputClockInit(uint32_t, uint32_t, bool) override { return 0; }
    int IspSensorInputClockOff(uint32_t) override { return 0; }
    uint32_t SensorInputClockGet(uint64_t) override { return 0; }
    uint32_t IspTimestampFrequency() override { return kIspTicksPerMillisecond * 1000; }
    void IspClockOff() override {}
    uint32_t ClockToMicroSecondConvert(uint32_t ticks) override {
        return ticks / (kIspTicksPerMillisecond / 1000);
    }

private:
    sim::Clock& m_clock;
};

// The plant of the loop's design: 70 Hz, Q 0.9, 1 um per mA.
inline sim::world::camera::LensAxisParams DesignAxis() {
    return {.resonanceHz = 70, .q = 0.9, .umPerMa = 1.0, .restUm = 85, .bottomUm = 0, .topUm = 300};
}

inline sApsCalData LoopCalibration(uint32_t law) {
    sApsCalData cal = sim::camera::Ad5844ModuleApsCalibration();
    cal.controllerVersion = law;
    cal.controllerVersionIL = cal.controllerVersionIDOL = kApsControllerNone;
    cal.afResFreq = 70;
    cal.afResFreqQ = 0.9f;
    return cal;
}

class ApsLoop : public ois_rig::OisTest {
public:
    void Build(const sim::world::camera::LensAxisParams& axis, uint32_t law, bool innerLoop,
               const std::function<void(sApsCalData&)>& edit = {},
               const sim::camera::Ad5844SensorParams& sensor = {}) {
        m_isp = std::make_unique<IspClock>(m_clock);
        m_fsm = std::make_unique<CFSM>("FSM", nullptr);
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        m_chips[0] = std::make_unique<sim::camera::Ad5844Actuator>(m_clock, 0x1C, axis,
                                                                   ois_rig::ShiftAxis(), sensor);
        m_bus->Attach(0x1C, m_chips[0]->registers());
        m_bus->Attach(0x1D, m_chips[0]->port());
        m_chipCount = 1;
        m_af = Probe();
        ASSERT_NE(m_af, nullptr);
        m_af->FocusLimitsSet(0, 2047);
        m_af->UpdateZGravity(1.0f, false);
        m_af->ApsAvailableSet(true);
        m_af->ApsInnerLoopAvailableSet(innerLoop);
        sApsCalData cal = LoopCalibration(law);
        if (edit)
            edit(cal);
        m_sensor = std::make_unique<CalibratedSensor>(cal);
        m_drv = std::make_unique<CLensCtrlDrv>("LensDrv0", nullptr, m_af,
                                               m_withOis ? m_af : nullptr, m_sensor.get(), nullptr,
                                               CLensCtrlDrv::Semaphores{}, 0, 1000, nullptr);
        ASSERT_NE(m_drv->ApsModel(), nullptr);
        EXPECT_EQ(m_drv->ApsModel()->SelectedControllerVer(), law);
    }
    void TearDown() override {
        m_drv.reset();
        m_sensor.reset();
        m_fsm.reset();
        m_isp.reset();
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

    // The plant's time follows the kernel's while a calibration holds the test's task in its
    // waits: a more urgent task moves the simulator on by a millisecond every tick.
    class PlantClock {
    public:
        // `onTick` runs at every tick with its number, as a module's surroundings would.
        explicit PlantClock(ApsLoop& rig, std::function<void(int)> onTick = {})
            : m_rig(rig), m_onTick(std::move(onTick)), m_stack(kfx::os::TaskStackBytes(16384)) {
            m_task = kfx::os::TaskCreate(
                {"PLANT", 2, m_stack.data(), m_stack.size(), &Run, this, false});
            kfx::os::TaskStart(m_task);
        }
        ~PlantClock() {
            m_stop = true;
            while (!m_done)
                kfx::os::TaskDelay(1);
        }

    private:
        static void Run() {
            auto* self = static_cast<PlantClock*>(kfx::os::TaskArgument(kfx::os::TaskSelf()));
            while (!self->m_stop) {
                kfx::os::TaskDelay(1);
                self->m_rig.Advance(Milliseconds(1));
                if (self->m_onTick)
                    self->m_onTick(self->m_ticks);
                self->m_ticks++;
            }
            self->m_done = true;
        }
        ApsLoop& m_rig;
        std::function<void(int)> m_onTick;
        int m_ticks = 0;
        std::vector<uint8_t> m_stack;
        kfx::os::TaskId m_task = 0;
        volatile bool m_stop = false;
        volatile bool m_done = false;
    };

    std::unique_ptr<IspClock> m_isp;
    std::unique_ptr<CFSM> m_fsm;
    bool m_withOis = false;  // the chip's stabiliser is the channel's too
    CAutoFocusAD5844* m_af = nullptr;
    std::unique_ptr<CalibratedSensor> m_sensor;
    std::unique_ptr<CLensCtrlDrv> m_drv;

    // A step of `um` from where the loop holds the lens: the ticks until the lens stays within
    // 1 um of the new target (-1 if it does not within `ticks`), and the largest overshoot.
    struct Step {
        int settled = -1;
        double overshoot = 0;
    };
    Step StepBy(double um, int ticks) {
        const double goal = chip().Height() + um;
        m_drv->ApsPositionSet(static_cast<int32_t>(goal * 256));
        Step r;
        for (int k = 0; k < ticks; k++) {
            Tick();
            const double h = chip().Height();
            r.overshoot = std::max(r.overshoot, h - goal);
            if (std::fabs(h - goal) > 1.0)
                r.settled = -1;
            else if (r.settled < 0)
                r.settled = k + 1;
        }
        return r;
    }
};

}  // namespace aps_rig
