/*
 * Checks CCD3710 and the signature test of CPowerSupplySN657095 against simulated chips on a
 * simulated I2C bus. Accesses pass from the driver through CSMBusController to the controller
 * model and over the wire to the device, so the tests can judge the chip's resulting registers and
 * voltages as well as the return values. The fixture builds this chain from the bus up and deletes
 * the drivers in reverse.
 */
#include "camera/drivers/POWER/CCD3710.h"

#include <gtest/gtest.h>

#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/drivers/POWER/CPowerSupplySN657095.h"
#include "sim/devices/camera/i2c_bus.h"
#include "sim/devices/camera/i2c_controller.h"
#include "sim/devices/camera/krav_dac.h"
#include "tests/lumen/board/BoardBench.h"

namespace {

constexpr uint64_t kBase = 0x2'2BAF'2000;
constexpr unsigned kLine = 42;

class DacTest : public board::testing::BoardBench {
protected:
    void SetUp() override {
        BoardBench::SetUp();
        bus.Map(kBase, sim::camera::I2cController::kSize, model);
        model.interrupt().Watch([this](bool high) { lines[kLine].Set(high); });
        wire.Attach(sim::camera::KravDac::kAddress, dac, &dacPower);
        dacPower.Raise();
        smb = new CSMBusController("Smb2", root(), RegisterBlock(kBase), kLine);
        Sleep(20);
        krav = new CCD3710("PowerSupplyDrvV8xVSPAD", root(), smb);
    }
    void TearDown() override {
        // krav works through smb, so it has to go first.
        delete krav;
        delete smb;
        BoardBench::TearDown();
    }

    sim::camera::I2cBus wire{clock};
    sim::camera::I2cController model{"i2c2", clock, wire};
    sim::camera::KravDac dac;
    sim::Line dacPower{"krav-power"};
    CSMBusController* smb = nullptr;
    CCD3710* krav = nullptr;
};

TEST_F(DacTest, OutputsAreSetInTheirStepsAndLimitedByTheChip) {
    EXPECT_EQ(krav->SetVoutLevel(4, 7300.0f), 1);  // Code 51.
    EXPECT_EQ(dac.positiveMillivolts(), 7300);
    EXPECT_EQ(krav->SetVoutLevel(5, -19750.0f), 1);  // Code 175.
    EXPECT_EQ(dac.negativeMillivolts(), -19750);
    EXPECT_EQ(dac.positiveMillivolts(), 7300);       // Both stay enabled.
    // The expected values fit a negative scale of 20 mV a step: code 175 gives -19750 and code 300
    // gives -22250, which is 2500 mV over 125 steps. Carried back, code 0 is -16250, so -16000
    // lies above the scale and yields code 0 below.
    EXPECT_EQ(krav->SetVoutLevel(5, -30000.0f), 1);  // Limited to the chip's 300 steps.
    EXPECT_EQ(dac.negativeMillivolts(), -22250);
    EXPECT_EQ(krav->SetVoutLevel(4, 4750.0f), 1);
    EXPECT_EQ(dac.positiveMillivolts(), 4750);
    EXPECT_EQ(krav->SetVoutLevel(3, 1000.0f), 0);
    EXPECT_EQ(CCD3710::PositiveCode(7300.0f, 0xFF), 51);
    EXPECT_EQ(CCD3710::NegativeCode(-16000.0f, 511), 0);
}

TEST_F(DacTest, ARepeatedLevelIsNotWrittenAndAFailedWriteIsReported) {
    ASSERT_EQ(krav->SetVoutLevel(4, 7300.0f), 1);
    wire.ClearLog();
    EXPECT_EQ(krav->SetVoutLevel(4, 7300.0f), 1);
    EXPECT_TRUE(wire.log().empty());
    // Without its supply the chip no longer answers. 8000 mV differs from the level already set,
    // so the call has to write and can fail.
    dacPower.Lower();
    EXPECT_EQ(krav->SetVoutLevel(4, 8000.0f), 0);
    EXPECT_EQ(krav->SetVoutLevel(5, -18000.0f), 0);
}

TEST_F(DacTest, SecondSupplyChipIsFoundByItsSignatureOnly) {
    sim::camera::I2cRegisterDevice chip{1};
    wire.Attach(CPowerSupplySN657095::kAddress, chip);
    uint8_t address = 0;
    chip[0] = 0x53;
    // A wrong signature must also leave the caller's address untouched.
    EXPECT_FALSE(CPowerSupplySN657095::IsPresent(smb, &address));
    EXPECT_EQ(address, 0);
    chip[0] = 0x54;
    EXPECT_TRUE(CPowerSupplySN657095::IsPresent(smb, &address));
    EXPECT_EQ(address, 0x48);
}

// The debug ramp raises VNEG a step at a time, from a given start with the second code, and stops
// at the first fault.
TEST_F(DacTest, TheVnegRampClimbsInStepsAndStopsAtAFault) {
    const auto code = [this] { return (dac[0x25] & 1) << 8 | dac[0x26]; };
    krav->SpecialFn(0xCA1BBEEF, 0x10C, 4, 0x1F8);  // From 0x108 (0x1F8 negated, bit 8 kept).
    EXPECT_EQ(code(), 0x10C);
    EXPECT_EQ(dac[0x28], 0x7F);            // Every output on.
    krav->SpecialFn(0xCA1B, 0x111, 2, 0);  // 0x10E, 0x110, and a step past the end is not taken.
    EXPECT_EQ(code(), 0x110);
    dac.RaiseFault(3);
    // There is room to climb from 0x110 to 0x120, so an unchanged code shows that the fault
    // stopped the ramp.
    krav->SpecialFn(0xCA1B, 0x120, 1, 0);
    EXPECT_EQ(code(), 0x110);
}

}  // namespace
