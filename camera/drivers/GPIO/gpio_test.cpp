/*
 * Checks two GPIO drivers against simulated hardware: the ISP's own pins, and the Jackal expander
 * behind a real CSMBusController on a simulated I2C bus. The Jackal fixture joins controller
 * model, interrupt line, wire and expander, so a driver call runs through the whole request,
 * interrupt and task path. Results are read back from the models rather than from the driver
 * alone.
 */
#include <gtest/gtest.h>

#include "camera/drivers/GPIO/CGPIODriverISP.h"
#include "camera/drivers/GPIO/CGPIODriverJackal.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "sim/devices/camera/i2c_bus.h"
#include "sim/devices/camera/i2c_controller.h"
#include "sim/devices/camera/isp_pins.h"
#include "sim/devices/camera/jackal.h"
#include "tests/lumen/board/BoardBench.h"

namespace {

constexpr uint64_t kIspBlock = 0x2'2BAE'4000;
constexpr uint64_t kI2cBase = 0x2'2BAF'0000;
constexpr unsigned kI2cLine = 40;

class IspGpioTest : public board::testing::BoardBench {
protected:
    void SetUp() override {
        BoardBench::SetUp();
        bus.Map(kIspBlock + 0x200, sim::camera::IspClockGates::kSize, gates);
        bus.Map(kIspBlock + 0x4000, sim::camera::IspPads::kSize, pads);
    }
    sim::camera::IspClockGates gates;
    sim::camera::IspPads pads;
};

TEST_F(IspGpioTest, ClockOutputsAreActiveLowAndPadsDriveHigh) {
    CGPIODriverISP gpio("ISPGPIO", root());
    EXPECT_EQ(CGPIODriverISP::Instance(), &gpio);
    EXPECT_EQ(gpio.GpioSet(2, true), 1);
    EXPECT_TRUE(gates.running(2).high());
    EXPECT_EQ(gpio.GpioRead(2), 1);
    EXPECT_EQ(gpio.GpioSet(2, false), 1);
    EXPECT_FALSE(gates.running(2).high());
    EXPECT_EQ(gpio.GpioRead(2), 0);

    // Driver pin 7 lands on pad 3, whose register word is at 3 * 4 = 0xC.
    EXPECT_EQ(gpio.GpioSet(7, true), 1);
    EXPECT_TRUE(pads.output(3).high());
    EXPECT_EQ(pads.Get(0xC), 0x41u);
    EXPECT_EQ(gpio.GpioRead(7), 1);
    EXPECT_EQ(gpio.GpioSet(7, false), 1);
    EXPECT_FALSE(pads.output(3).high());

    EXPECT_EQ(gpio.GpioSet(20, true), 0);  // Beyond the driver: nothing is touched.
}

class JackalTest : public board::testing::BoardBench {
protected:
    void SetUp() override {
        BoardBench::SetUp();
        bus.Map(kI2cBase, sim::camera::I2cController::kSize, model);
        // Carries the model's interrupt to the simulated line that the controller registers on;
        // without it no transfer would complete.
        model.interrupt().Watch([this](bool high) { lines[kI2cLine].Set(high); });
        wire.Attach(sim::camera::Jackal::kAddress, jackal, &supply);
        supply.Raise();
        smb = new CSMBusController("SMB0", root(), RegisterBlock(kI2cBase), kI2cLine);
        // Gives the controller's task time to run its Reset and attach its interrupt handler
        // before a test uses the bus.
        Sleep(20);
    }
    void TearDown() override {
        // The controller goes before the bench, because its destructor still unregisters the
        // handler and ends the task.
        delete smb;
        BoardBench::TearDown();
    }

    sim::camera::I2cBus wire{clock};
    sim::camera::I2cController model{"i2c0", clock, wire};
    sim::camera::Jackal jackal;
    sim::Line supply{"jackal-supply"};
    CSMBusController* smb = nullptr;
};

TEST_F(JackalTest, InitialisesDrivesItsPinAndSetsTheBuck) {
    CGPIODriverJackal gpio("JackalGPIO", root(), smb);
    ASSERT_EQ(gpio.Initialize(false), 0);
    EXPECT_EQ(jackal[0x1111], 0);  // The reset flag is cleared.
    EXPECT_EQ(jackal[0x1800] & 1, 1);
    EXPECT_EQ(gpio.GpioSet(0, true), 1);
    EXPECT_TRUE(jackal.output().high());
    EXPECT_EQ(gpio.GpioRead(0), 1);

    EXPECT_EQ(gpio.SetVoltage(0, 2400), 1);
    Sleep(2);
    // The buck starts at 1440 mV in 7.5 mV steps: (2400 - 1440) / 7.5 = 128.
    EXPECT_EQ(jackal[0x2000], 128);
    EXPECT_DOUBLE_EQ(jackal.millivolts(), 2400.0);
    wire.ClearLog();
    EXPECT_EQ(gpio.SetVoltage(0, 2400), 1);  // Already so: nothing is sent.
    Sleep(2);
    EXPECT_TRUE(wire.log().empty());
    EXPECT_FLOAT_EQ(gpio.GetOutputs(0, false), 2400.0f);
}

TEST_F(JackalTest, AbsentExpanderFailsEveryCall) {
    supply.Lower();
    CGPIODriverJackal gpio("JackalGPIO", root(), smb);
    // With the supply low nothing acknowledges, and each call has its own failure value: 2, 0, -1
    // and 0.0.
    EXPECT_EQ(gpio.Initialize(false), 2);
    EXPECT_EQ(gpio.GpioSet(0, true), 0);
    EXPECT_EQ(gpio.GpioRead(0), -1);
    EXPECT_FLOAT_EQ(gpio.GetOutputs(0, false), 0.0f);
}

TEST(JackalBuck, CodesInSevenAndAHalfMillivoltSteps) {
    EXPECT_EQ(CGPIODriverJackal::BuckCode(1000), 0);
    EXPECT_EQ(CGPIODriverJackal::BuckCode(1440), 0);
    EXPECT_EQ(CGPIODriverJackal::BuckCode(2400), 128);
    // (3359 - 1440) / 7.5 is 255.87, still code 255; inputs outside the range are held at 0 and
    // 255.
    EXPECT_EQ(CGPIODriverJackal::BuckCode(3359), 255);
    EXPECT_EQ(CGPIODriverJackal::BuckCode(5000), 255);
}

}  // namespace
