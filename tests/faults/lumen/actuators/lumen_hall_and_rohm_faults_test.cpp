// The position-sensing ROHM64305 focus chip, the hall-sensed AD5841 stabiliser and the AD5842's
// focus position model are driven every millisecond while, at times that a seed picks, their
// register port and their sensor or fast port stop answering. Once the faults are over the next
// code lands, even when it is the one that failed.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "camera/actuators/focus/CAutoFocusROHM64305.h"
#include "camera/actuators/ois/CAutoFocusAD584x.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/core/clock.h"
#include "sim/devices/camera/actuator/focus_actuator.h"
#include "sim/devices/camera/actuator/ois_hall_port.h"
#include "sim/devices/camera/actuator/rohm_sensor_port.h"
#include "sim/faults/fault_run.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using sim::Milliseconds;

// Each test runs once for every seed, which is its parameter. Time moves only when a test calls
// Advance, 1 ms at a time, so a seed meets its faults at the same ticks in every run.
class LumenHallAndRohmFaults : public kfx::testing::FrameworkTest,
                               public ::testing::WithParamInterface<uint64_t> {
protected:
    void Advance() { m_clock.AdvanceTo(m_clock.now() + Milliseconds(1)); }
    sim::Clock m_clock;
};

TEST_P(LumenHallAndRohmFaults, Rohm64305ResendsACodeThatDidNotArrive) {
    sensor_rig::DirectBus bus;
    sim::camera::FocusActuator chip(sim::camera::kRohm64305Profile);
    sim::camera::RohmSensorPort port(sim::camera::RohmSensorPort::Packing::kWords16);
    bus.Attach(0x0C, chip);
    // The chip and its sensor port have bus addresses of their own, so either can stop answering
    // while the other still works.
    bus.Attach(0x0D, port);
    std::unique_ptr<CAutoFocusDevice> driver(
        CAutoFocusROHM64305::IsAttached(&bus, "CH0AutoFocus", nullptr, nullptr, 0));
    ASSERT_NE(driver, nullptr);
    sApsCalData cal{};
    cal.cameraBuild = 64;
    cal.vcmSensitivity = CAutoFocusROHM64305::kDacPerMa;
    cal.aps_vcm_c1_ummA = CAutoFocusROHM64305::kDacPerMa;
    driver->APSCalibrationDataSet(&cal);
    driver->Reset();
    driver->Standby(false);

    // The first two faults last until their second action restores the port. The third has no
    // second action: it refuses a single write and is then used up. The devices are declared
    // before the run because its actions hold references to them.
    sim::faults::FaultRun faults(
        m_clock, GetParam(),
        {
            {"focus chip stops answering", [&] { chip.SetNack(true); },
             [&] { chip.SetNack(false); }},
            {"focus sensor port stops answering", [&] { port.SetNack(true); },
             [&] { port.SetNack(false); }},
            {"one focus write unacknowledged", [&] { chip.NackNext(1); }},
        },
        {.count = 4, .span = Milliseconds(60), .longest = Milliseconds(15)});
    // The fault list is added to the message of any failure below, which shows what the seed
    // picked.
    SCOPED_TRACE(faults.Describe());
    faults.Arm();
    // Two ticks share each height: ticks 0 and 1 ask for -51200, ticks 2 and 3 for -48640, and so
    // on up to 48640 before the sweep starts over.
    int tick = 0;
    int achieved = 0;
    while (!faults.over()) {
        Advance();
        // Each height is asked for twice: the second must resend a code whose first write failed.
        const int z = ((tick / 2) % 40 - 20) * 2560;
        driver->APSMoveToPositionOL(z, &achieved);
        int height = 0;
        // The height is not checked. The read is there to use the sensor port while it may be
        // refusing.
        driver->APSDeltaGetPosition(&height, 0, 0, 0, true, false);
        ++tick;
    }
    // The loop never asks for this height, since 8448 is no multiple of 2560. It is sent twice
    // because a single refusal may still be waiting for a write; the second call must then deliver
    // the code.
    driver->APSMoveToPositionOL(33 * 256, &achieved);
    driver->APSMoveToPositionOL(33 * 256, &achieved);
    short raw = 0;
    driver->APSGetRawActuatorValue(&raw);
    // The code that the driver reports must be the one that the chip holds.
    EXPECT_EQ(chip.Register(0x03), static_cast<uint32_t>(raw));
}

TEST_P(LumenHallAndRohmFaults, Ad5841DrivesTheStageAgainOnceItAnswers) {
    sensor_rig::DirectBus bus;
    sim::camera::FocusActuator registers(sim::camera::kAd5841Profile);
    sim::camera::OisHallPort port;
    bus.Attach(0x0E, registers);
    bus.Attach(0x0F, port);
    std::unique_ptr<CAutoFocusAD5841> driver(static_cast<CAutoFocusAD5841*>(
        CAutoFocusAD5841::IsAttached(&bus, "CH0Focus", nullptr, nullptr, 0)));
    ASSERT_NE(driver, nullptr);
    driver->Standby(false);

    // Both faults here end with their second action and none refuses a single write, so one call
    // of each kind is enough after the loop.
    sim::faults::FaultRun faults(
        m_clock, GetParam(),
        {
            {"stabiliser registers stop answering", [&] { registers.SetNack(true); },
             [&] { registers.SetNack(false); }},
            {"stabiliser fast port stops answering", [&] { port.SetNack(true); },
             [&] { port.SetNack(false); }},
        },
        {.count = 4, .span = Milliseconds(60), .longest = Milliseconds(15)});
    SCOPED_TRACE(faults.Describe());
    faults.Arm();
    int tick = 0;
    while (!faults.over()) {
        Advance();
        int cx = 0, cy = 0, x = 0, y = 0;
        // The axes sweep in opposite directions over 50 ticks: x goes from -12800 to 12288 while y
        // goes from 12800 to -12288.
        driver->OisMoveToPosition((tick % 50 - 25) * 512, (25 - tick % 50) * 512, &cx, &cy);
        driver->OisGetPosition(&x, &y, true);
        // The limit is ten times the largest position asked for, so it catches a wild reading made
        // from a failed transfer, not a small error.
        EXPECT_LE(std::abs(x), 128000);
        driver->MoveToPosition(static_cast<uint16_t>(tick % 256));
        ++tick;
    }
    driver->OisSetRawActuatorValue(55, -66);
    // The port lists the drives it received, so the last entry shows that this one arrived after
    // the faults.
    EXPECT_EQ(port.drives().back(), (sim::camera::OisHallPort::Drive{55, -66, 2}));
    driver->MoveToPosition(128);
    // Position 128 is 512 on a scale four times finer, and 2 * 512 - 1024 = 0, so the middle
    // position is expected as code 0.
    EXPECT_EQ(registers.Register(0x06), static_cast<uint32_t>(2 * 512 - 1024));
}

// The AD5842 reads its lens height from the fast port and moves open loop through its register
// port while either stops answering: a focus code that was refused goes out again.
TEST_P(LumenHallAndRohmFaults, Ad5842ResendsAFocusCodeThatDidNotArrive) {
    sensor_rig::DirectBus bus;
    sim::camera::FocusActuator registers(sim::camera::kAd5842Profile);
    sim::camera::OisHallPort port;
    bus.Attach(0x1C, registers);
    bus.Attach(0x1D, port);
    std::unique_ptr<CAutoFocusAD5842> driver(static_cast<CAutoFocusAD5842*>(
        CAutoFocusAD5842::IsAttached(&bus, "CH0Focus", nullptr, nullptr, 0)));
    ASSERT_NE(driver, nullptr);
    sApsCalData cal{};
    cal.cameraModule = 0x19;
    cal.APS_Delta_C0 = 100;
    cal.APS_Delta_C1 = 0.1f;
    cal.vcmSensitivity = 1.0f;
    driver->APSCalibrationDataSet(&cal);
    driver->Standby(false);
    port.ApsSet(400, -400);

    sim::faults::FaultRun faults(
        m_clock, GetParam(),
        {
            {"focus registers stop answering", [&] { registers.SetNack(true); },
             [&] { registers.SetNack(false); }},
            {"sensor port stops answering", [&] { port.SetNack(true); },
             [&] { port.SetNack(false); }},
            {"one focus write unacknowledged", [&] { registers.NackNext(1); }},
        },
        {.count = 4, .span = Milliseconds(60), .longest = Milliseconds(15)});
    SCOPED_TRACE(faults.Describe());
    faults.Arm();
    int tick = 0;
    int achieved = 0;
    // The centre of the sweep, 25600 + 22016 = 47616. The loop goes from 25600 below it to 23040
    // above it, which is 22016 to 70656.
    const int sagged = 100 * 256 + 2 * 11008;
    while (!faults.over()) {
        Advance();
        // Each height twice: the second must resend a code whose first write failed.
        driver->APSMoveToPositionOL(sagged + ((tick / 2) % 20 - 10) * 2560, &achieved);
        int height = 0;
        driver->APSDeltaGetPosition(&height, 0, 0, 0, true, false);
        // The limit of 128000 leaves room above the sweep's highest target of 70656, and still
        // catches a wild height while the port refuses.
        EXPECT_LE(std::abs(height), 500 * 256);
        ++tick;
    }
    // This height is also part of the sweep, so it may be the very one whose write failed. The
    // second call covers a single refusal that is still waiting.
    driver->APSMoveToPositionOL(sagged + 2560, &achieved);
    driver->APSMoveToPositionOL(sagged + 2560, &achieved);
    EXPECT_EQ(registers.Register(0x06), (2u << 11) | 89u);
}

// The seeds are fixed, so a failure names a case that can be run again with the same faults.
INSTANTIATE_TEST_SUITE_P(Seeds, LumenHallAndRohmFaults, ::testing::Values(1u, 2u, 3u, 7u, 42u));

}  // namespace
