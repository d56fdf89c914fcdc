/*
 * Runs the Merlin driver over the SPMI controller driver against a simulated chip and controller.
 * A test calls Make to build the stack with the chip configuration it needs, raises the running
 * line to let the chip out of reset, and then initializes the driver. Effects are checked in the
 * chip's registers and output lines, so both a wrong return value and a wrong write show up.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

#include "camera/drivers/GPIO/CGPIODriverMerlin.h"
#include "camera/drivers/I2C/CSpmiController.h"
#include "camera/drivers/I2C/merlin_settings.h"
#include "kfx/memory/CMMU.h"
#include "sim/core/device.h"
#include "sim/devices/camera/merlin.h"
#include "sim/devices/camera/spmi_controller.h"
#include "tests/lumen/board/BoardBench.h"

namespace {

constexpr uint64_t kConfig = 0x2'3010'0000;
constexpr uint64_t kBase = 0x2'3010'4000;
constexpr unsigned kLine = 29;

class MerlinTest : public board::testing::BoardBench {
protected:
    // Called by the test rather than by SetUp, so that a test can choose the chip, such as a dead
    // one. The models are mapped and the interrupt is connected before the drivers that use them
    // are built.
    void Make(sim::camera::Merlin::Config chipConfig = {}) {
        bus.Map(kConfig, 0x1000, config);
        bus.Map(kBase, sim::camera::SpmiController::kSize, model);
        model.interrupt().Watch([this](bool high) { lines[kLine].Set(high); });
        chip = std::make_unique<sim::camera::Merlin>(clock, model, running, chipConfig);
        spmi = new CSpmiControllerFennel("Spmi0", root(), kConfig, kBase, kLine);
        gpio = new CGPIODriverMerlin("GPIODrvPMU", root(), spmi);
        Sleep(2);
    }
    void TearDown() override {
        // The GPIO driver was given the SPMI controller's pointer, so it is deleted first.
        delete gpio;
        delete spmi;
        BoardBench::TearDown();
    }

    sim::RegisterFile config{"spmi-config"};
    sim::camera::SpmiController model{"spmi0", clock};
    sim::Line running{"merlin-running"};
    std::unique_ptr<sim::camera::Merlin> chip;
    CSpmiControllerFennel* spmi = nullptr;
    CGPIODriverMerlin* gpio = nullptr;
};

TEST_F(MerlinTest, BringUpReachesActiveAndSetsRegulatorsAndEnables) {
    Make();
    EXPECT_FALSE(gpio->IsReady());  // Not out of reset yet: nothing answers.
    running.Raise();
    ASSERT_EQ(gpio->Initialize(false), 0);
    EXPECT_TRUE(chip->active());
    EXPECT_EQ(gpio->RevisionGet(), sim::camera::Merlin::kRevisionB0);
    EXPECT_EQ(gpio->TrimGet(), 4);
    EXPECT_TRUE(gpio->IsReady());

    struct Case {
        uint32_t pin;
        int32_t mv;
        uint16_t reg;
        uint8_t code;
    };
    // Five regulators with a register each; the last two cases reach the ends of the 8-bit code,
    // 0xFF and 0.
    const Case cases[] = {
        {21, 2925, 0x6400, 0xAC}, {19, 3300, 0x6200, 210}, {17, 1400, 0x2300, 128},
        {25, 1680, 0x6800, 0xFF}, {18, 1100, 0x6100, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gpio->SetVoltage(c.pin, c.mv), 1);
        EXPECT_EQ(chip->peek(c.reg), c.code) << c.pin;
    }
    EXPECT_EQ(gpio->SetVoltage(27, 1800), 0);  // No voltage of its own.

    EXPECT_EQ(gpio->GpioSet(20, true), 1);
    EXPECT_TRUE(chip->output(20).high());
    EXPECT_EQ(gpio->GpioRead(20), 1);
    EXPECT_EQ(gpio->GpioSet(2, true), 1);  // A clock output.
    EXPECT_TRUE(chip->output(2).high());
    EXPECT_EQ(gpio->GpioSet(2, false), 1);
    EXPECT_FALSE(chip->output(2).high());
    EXPECT_EQ(gpio->GpioSet(20, false), 1);
    EXPECT_FALSE(chip->output(20).high());

    EXPECT_EQ(gpio->PowerOnOffSlotConfigure(20, 1), 0);
    EXPECT_EQ(chip->peek(0x1264), 1);
    EXPECT_EQ(chip->testModeWord(), merlin_settings::kTestModeUnlock);
    // Here 0 is success and 1 is failure, the reverse of GpioSet and SetVoltage. Pin 2 is a clock
    // output and is refused.
    EXPECT_EQ(gpio->PowerOnOffSlotConfigure(2, 1), 1);

    chip->SetAdcCode(18, 0x0800);
    // Code 0x0800 is 2048, and 2048 * 1.221 gives about 2500.6.
    EXPECT_NEAR(gpio->GetOutputs(18, false), 2048 * 1.221, 0.01);
    int first = 0;
    int second = 0;
    EXPECT_TRUE(gpio->GetAdcChannel(19, first, second));
    EXPECT_EQ(first, 20);
    EXPECT_EQ(second, 21);
}

// The debug tool rewrites the four clock-output configurations with one of its write codes,
// with the lock opened around them; any other word only prints them.
TEST_F(MerlinTest, ClockOutputConfigurationsFromTheDebugTool) {
    Make();
    running.Raise();
    ASSERT_EQ(gpio->Initialize(false), 0);
    // The starting value has bits outside 0-1 set, so the final check can tell that they are
    // dropped: 0xF3 & 3 = 3, and with bit 2 it is 0x07.
    chip->WriteRegister(0x1FFF, 0xF3);
    gpio->SpecialFn(1, 0x11223344, 0x1234, 0);
    EXPECT_EQ(chip->peek(0x1F00), 0) << "no write code: the configurations are only printed";
    // The word is split from its top byte down, 0x11 for the first clock output and 0x44 for the
    // fourth.
    gpio->SpecialFn(1, 0x11223344, merlin_settings::kClockOutputWriteCodes[1], 0);
    EXPECT_EQ(chip->peek(0x1F00), 0x11);
    EXPECT_EQ(chip->peek(0x1F01), 0x22);
    EXPECT_EQ(chip->peek(0x1F02), 0x33);
    EXPECT_EQ(chip->peek(0x1F03), 0x44);
    EXPECT_EQ(chip->peek(0x1FFF), 0x07) << "bits 0-1 kept, bit 2 set";
}

// The debug tool's list of converter channels is read from the host's memory only.
TEST_F(MerlinTest, ConverterChannelListsComeFromTheHostsMemoryOnly) {
    Make();
    running.Raise();
    ASSERT_EQ(gpio->Initialize(false), 0);
    constexpr uintptr_t kHostPage = 0x7000'0000;
    // The fixed address has to lie in the host window. MAP_FIXED_NOREPLACE makes the call fail
    // instead of replacing a mapping that is already there.
    void* page = mmap(reinterpret_cast<void*>(kHostPage), 0x1000, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(page, reinterpret_cast<void*>(kHostPage));
    ASSERT_TRUE(CMMU::InHostWindow(kHostPage, 8));
    const uint32_t channels[] = {18, 20};
    std::memcpy(page, channels, sizeof channels);
    gpio->SpecialFn(0xADC, kHostPage, 2, 0);
    EXPECT_EQ(chip->peek(0x4000), 20) << "both channels converted, the last one last";

    const uint32_t local[] = {2};
    gpio->SpecialFn(0xADC, reinterpret_cast<uintptr_t>(local), 1, 0);
    // Register 0x4000 holds the last channel converted; had the list on the stack been read, it
    // would now be 2.
    EXPECT_EQ(chip->peek(0x4000), 20) << "a list outside the host's memory is not read";
    munmap(page, 0x1000);
}

TEST_F(MerlinTest, AChipThatNeverWakesFailsInBoundedTimeAndWritesReportIt) {
    Make({.dead = true});
    running.Raise();
    const uint64_t start = Now();
    EXPECT_EQ(gpio->Initialize(false), 2);
    EXPECT_LE(Now() - start, 40u);
    // After a failed bring-up, calls still return and report that the write did not go through.
    EXPECT_EQ(gpio->GpioSet(20, true), 0);
    EXPECT_EQ(gpio->SetVoltage(21, 2925), 0);
}

}  // namespace
