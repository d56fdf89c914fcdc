// The AD5844 driver moves the focus (open loop, then through the closed on-chip loop) and the
// stabiliser every millisecond while, at times that a seed picks, the chip stops answering, its
// focus sensor goes dead and its thermal shutdown trips. A write that reports success has put
// exactly its code (and its ringing-control mode) into the chip; one that fails leaves the driver's
// shadow as it was, so that once the faults are over the next write lands.

#include <gtest/gtest.h>

#include <cstdint>

#include "sim/devices/camera/actuator/data/ad5844_module_calibration.h"
#include "sim/faults/fault_run.h"
#include "tests/lumen/actuators/ois_rig.h"

namespace {

using sim::Milliseconds;

class LumenOisFaults : public ois_rig::OisTest, public ::testing::WithParamInterface<uint64_t> {
protected:
    // A focus code; a success must have left it in the register that the loop state names.
    int Focus(CAutoFocusAD5844& driver, short code) {
        const int rc = driver.ApsDACWrite(code, false);
        short shadow = 0;
        driver.APSGetRawActuatorValue(&shadow);
        if (rc == 0) {
            const uint8_t reg = driver.FocusLoopClosed() ? 0x09 : 0x06;
            EXPECT_EQ(chip().Register(reg) & 0x7FF, code & 0x7FF) << "focus code reported sent";
            EXPECT_EQ(shadow, code);
            EXPECT_EQ(chip().Register(0x12), driver.RingingControlGet()) << "ringing control";
        }
        return rc;
    }
    void Stabilise(CAutoFocusAD5844& driver, short x, short y) {
        short before[2];
        driver.OisGetRawActuatorValue(&before[0], &before[1]);
        driver.OisSetRawActuatorValue(x, y);
        short after[2];
        driver.OisGetRawActuatorValue(&after[0], &after[1]);
        if (after[0] == x && after[1] == y) {
            EXPECT_EQ(chip().DriveCode(0), x);
            EXPECT_EQ(chip().DriveCode(1), y);
        } else {
            EXPECT_EQ(after[0], before[0]) << "a failed drive keeps the shadow";
            EXPECT_EQ(after[1], before[1]);
        }
    }

    void RunSeed(uint64_t seed) {
        Chips(0x1C);
        CAutoFocusAD5844* driver = Probe();
        ASSERT_NE(driver, nullptr);
        const sOisCalData cal = sim::camera::Ad5844ModuleOisCalibration();
        driver->OisCalibrationDataSet(&cal);

        sim::faults::FaultRun faults(
            m_clock, seed,
            {
                {"actuator stops answering on its bus", [&] { chip().Nack(true); },
                 [&] { chip().Nack(false); }},
                {"focus position sensor reads one constant", [&] { chip().DeadSensor(true); },
                 [&] { chip().DeadSensor(false); }},
                {"thermal shutdown trips", [&] { chip().ThermalShutdown(true); },
                 [&] { chip().ThermalShutdown(false); }},
            },
            {.count = 4, .span = Milliseconds(60), .longest = Milliseconds(15)});
        SCOPED_TRACE(faults.Describe());
        faults.Arm();
        int tick = 0;
        short code = 0;
        while (!faults.over()) {
            Advance(Milliseconds(1));
            if (tick >= 30 && !driver->FocusLoopClosed()) {
                // From half-way the focus loop closes, as soon as the chip answers; a loop that
                // reports closed is closed on the chip.
                if (driver->ApsInnerLoopEnable(true) == 0 && driver->ApsInnerLoopClose(true) == 0) {
                    EXPECT_TRUE(chip().FocusLoopClosed());
                }
            }
            // Steps of 2, 5 and 37 codes take the ringing control through its three modes.
            constexpr short kSteps[] = {2, 5, 37};
            code =
                static_cast<short>(code + kSteps[tick % 3] > 750 ? -750 : code + kSteps[tick % 3]);
            Focus(*driver, code);
            Stabilise(*driver, static_cast<short>((tick * 11) % 400 - 200),
                      static_cast<short>(200 - (tick * 7) % 400));
            short w = 0, e = 0;
            driver->ApsGetRawSensorMeasurement(&w, &e, nullptr, true);
            ++tick;
        }
        // The faults are over: every write lands.
        EXPECT_EQ(Focus(*driver, 321), 0);
        Stabilise(*driver, 55, -66);
        short x = 0, y = 0;
        driver->OisGetRawActuatorValue(&x, &y);
        EXPECT_EQ(x, 55);
        EXPECT_EQ(driver->GetThermalShutdownStatus(nullptr), 0);
    }
};

TEST_P(LumenOisFaults, EveryReportedWriteReachesTheChip) {
    RunSeed(GetParam());
}
INSTANTIATE_TEST_SUITE_P(Seeds, LumenOisFaults, ::testing::Values(1u, 2u, 3u, 7u, 42u, 1234u));

}  // namespace
