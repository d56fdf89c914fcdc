// The boards with a Merlin chip on SPMI bus 0, on the bench: Q352 and K512.

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <memory>
#include <vector>

#include "camera/IspEngine/CIspEngineServer.h"
#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "camera/bases/CDeviceDriverPeripheral.h"
#include "camera/board/CSystemConfiguratorFennel.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/drivers/LPDP/CLPDP.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "camera/lens/controller/CLensController.h"
#include "camera/lens/controller/lens_controller_commands.h"
#include "sim/core/device.h"
#include "sim/devices/camera/i2c_bus.h"
#include "sim/devices/camera/i2c_controller.h"
#include "sim/devices/camera/isp_pins.h"
#include "sim/devices/camera/isp_timers.h"
#include "sim/devices/camera/jackal.h"
#include "sim/devices/camera/krav_dac.h"
#include "sim/devices/camera/merlin.h"
#include "sim/devices/camera/spmi_controller.h"
#include "tests/lumen/board/BoardBench.h"

namespace {

using sim::camera::I2cBus;
using sim::camera::I2cController;

constexpr uint64_t kIspBlock = 0x2'2BAE'4000;
constexpr uint32_t kSpmiConfig = 0x3010'0000;
constexpr uint32_t kSpmiBus0 = 0x3010'4000;
constexpr unsigned kSpmiLine = 29;

// What a camera driver does with its rails: supplies, then clock, then shutdown released.
class RailDriver final : public CDeviceDriverPeripheral {
public:
    RailDriver(CObject* parent, const sPowerRailInfo& rails)
        : CDeviceDriverPeripheral("RailDriver", parent, DeviceId{0}), m_rails(rails) {}
    int Reset() override { return 0; }
    int Standby(bool) override { return 0; }
    int PowerOn() override {
        for (uint16_t gpio :
             {m_rails.dvdd, m_rails.avdd2, m_rails.avdd, m_rails.clock, m_rails.shutdown}) {
            Drive(gpio, true);
        }
        return 0;
    }
    int PowerOff() override {
        for (uint16_t gpio :
             {m_rails.shutdown, m_rails.clock, m_rails.avdd, m_rails.avdd2, m_rails.dvdd}) {
            Drive(gpio, false);
        }
        return 0;
    }

private:
    static void Drive(uint16_t gpio, bool on) {
        if (gpio != kNoPowerLine) {
            CSensorBoard::instance->GpioSet(gpio, on);
        }
    }
    sPowerRailInfo m_rails;
};

bool TestSpmiDescription(CSystemConfiguratorFennel::SpmiDescription* description) {
    *description = {kSpmiConfig, 0, kSpmiBus0, 0, 0};
    return true;
}

class MerlinBoardTest : public board::testing::BoardBench {
protected:
    explicit MerlinBoardTest(uint32_t platform, unsigned resetPad)
        : m_platform(platform), m_resetPad(resetPad) {}

    void SetUp() override {
        BoardBench::SetUp();
        bus.Map(0x2'2B80'0000, 0x10'0000, ispConfig);  // With the side-band ports.
        bus.Map(0x2'2BC1'0000, 0x15'0000, lpdp);
        bus.Map(kIspBlock, sim::camera::IspTimers::kSize, timers);
        bus.Map(kIspBlock + 0x200, sim::camera::IspClockGates::kSize, gates);
        bus.Map(kIspBlock + 0x300, 0x100, ispControl);
        bus.Map(kIspBlock + 0x4000, sim::camera::IspPads::kSize, pads);
        bus.Map(kSpmiConfig, 0x1000, spmiConfig);
        bus.Map(kSpmiBus0, sim::camera::SpmiController::kSize, spmi);
        spmi.interrupt().Watch([this](bool high) { lines[kSpmiLine].Set(high); });
        for (unsigned n = 0; n < 4; n++) {
            wires.push_back(std::make_unique<I2cBus>(clock));
            models.push_back(std::make_unique<I2cController>("i2c", clock, *wires[n]));
            bus.Map(0x2'2BAF'0000 + n * 0x1000, I2cController::kSize, *models[n]);
            models[n]->interrupt().Watch([this, n](bool high) { lines[n].Set(high); });
        }
        // The chip runs while its clock (ISP clock 0) runs and its reset (pad 0) is released.
        const auto update = [this] {
            chipRunning.Set(gates.running(0).high() && pads.output(m_resetPad).high());
        };
        gates.running(0).Watch([update](bool) { update(); });
        pads.output(m_resetPad).Watch([update](bool) { update(); });
        gates.running(0).Set(true);
        gates.running(0).Set(false);
        // The chip's bridges drive buses 4-7: the Jackal sits on bus 5, the DAC on bus 6.
        std::array<I2cBus*, 4> bridged{};
        for (unsigned i = 0; i < 4; i++) {
            bridged[i] = &bridgeWires.emplace_back(clock);
        }
        bridgeWires[1].Attach(0x75, jackal);
        bridgeWires[2].Attach(sim::camera::KravDac::kAddress, dac);
        chip =
            std::make_unique<sim::camera::Merlin>(clock, spmi, chipRunning, ChipConfig(), bridged);
        CSystemConfiguratorFennel::spmiDescriptionReader = &TestSpmiDescription;
        configurator = new CSystemConfiguratorFennel(
            "SysConfigurator", root(), false,
            BoardDescribe({m_platform, 0, 0, sBoardIdentity::kNoOpticalCard}));
        Sleep(5);
    }
    void TearDown() override {
        delete configurator;
        CSystemConfiguratorFennel::spmiDescriptionReader =
            &CSystemConfiguratorFennel::BootSpmiDescription;
        BoardBench::TearDown();
    }

    sim::RegisterFile ispConfig{"isp-config"};
    sim::RegisterFile lpdp{"lpdp"};
    sim::RegisterFile ispControl{"isp-control"};
    sim::RegisterFile spmiConfig{"spmi-config"};
    sim::camera::IspClockGates gates;
    sim::camera::IspPads pads;
    sim::camera::IspTimers timers{clock};
    sim::camera::SpmiController spmi{"spmi0", clock};
    sim::Line chipRunning{"merlin-running"};
    virtual sim::camera::Merlin::Config ChipConfig() const { return {}; }
    std::deque<I2cBus> bridgeWires;
    sim::camera::Jackal jackal;
    sim::camera::KravDac dac;
    std::unique_ptr<sim::camera::Merlin> chip;
    std::vector<std::unique_ptr<I2cBus>> wires;
    std::vector<std::unique_ptr<I2cController>> models;
    CSystemConfiguratorFennel* configurator = nullptr;
    uint32_t m_platform;
    unsigned m_resetPad;
};

// The Q352's chip reset is ISP pin 4 (pad 0).
class Q352BoardTest : public MerlinBoardTest {
protected:
    Q352BoardTest() : MerlinBoardTest(kPlatformQ352, 0) {}
};

// The V8x's first chip: ISP pin 4 (pad 0), as on the Q352; production boards have only that one.
class V8xBoardTest : public MerlinBoardTest {
protected:
    V8xBoardTest() : MerlinBoardTest(kPlatformV8xA, 0) {}
};

// A Q352 whose chip reports a revision that no bridge driver knows.
class Q352UnknownChipTest : public MerlinBoardTest {
protected:
    Q352UnknownChipTest() : MerlinBoardTest(kPlatformQ352, 0) {}
    sim::camera::Merlin::Config ChipConfig() const override { return {.revision = 0x42}; }
};

// The K512's is ISP pin 13 (pad 9).
class K512BoardTest : public MerlinBoardTest {
protected:
    K512BoardTest() : MerlinBoardTest(kPlatformK512, 9) {}
};

TEST_F(Q352BoardTest, BootSetsTheChipAndAChannelsRailsRiseAndFall) {
    ASSERT_NE(configurator->SpmiInstanceGet(0), nullptr);
    ASSERT_NE(configurator->LPDPInstanceGet(), nullptr);
    EXPECT_STREQ(configurator->LPDPInstanceGet()->Name(), "LPDP");
    ASSERT_TRUE(chip->active());
    // The front camera's analogue supply: 2925 mV.
    EXPECT_EQ(chip->peek(0x6400), 0xAC);
    EXPECT_NEAR(chip->millivolts(21), 2920.0, 0.1);
    // Its always-on lines: the camera I/O supply (GPIO 31, chip pin 28) among them.
    EXPECT_TRUE(chip->output(28).high());

    ASSERT_NE(CPowerSupply::instance, nullptr);
    const sPowerRailDescr* list = nullptr;
    ASSERT_TRUE(CPowerSupply::instance->GetPowerRail(0, POWER_RAIL_SENSOR, &list));
    sPowerRailInfo rails;
    CPowerSupply::PowerRailMapping(list, &rails);
    RailDriver wide(root(), rails);
    CPowerSupply::instance->RegisterDevice(&wide, 0, POWER_RAIL_SENSOR);

    // Wide: clock chip pin 0, shutdown 9, supplies 8 (shared) and 24.
    const unsigned widePins[] = {0, 9, 8, 24};
    for (unsigned pin : widePins) {
        EXPECT_FALSE(chip->output(pin).high()) << pin;
    }
    ASSERT_TRUE(CPowerSupply::instance->TurnOnPower(0, POWER_RAIL_SENSOR));
    for (unsigned pin : widePins) {
        EXPECT_TRUE(chip->output(pin).high()) << pin;
    }
    ASSERT_TRUE(CPowerSupply::instance->TurnOffPower(0, POWER_RAIL_SENSOR));
    for (unsigned pin : widePins) {
        EXPECT_FALSE(chip->output(pin).high()) << pin;
    }
    CPowerSupply::instance->RegisterDevice(nullptr, 0, POWER_RAIL_SENSOR);
}

TEST_F(Q352BoardTest, TheChipComesBackAfterSuspendAndForwardsTheProjectorsMessages) {
    configurator->GpioSuspend();
    EXPECT_FALSE(chip->Responds());  // Its reset line went low.
    configurator->GpioReset();
    EXPECT_TRUE(chip->active());
    // The bridges are set up again with the chip: the Jackal answers on bus 5.
    const uint8_t reg[] = {0x11, 0x11};  // Its status.
    uint8_t status[1] = {};
    EXPECT_EQ(configurator->SMBInstanceGet(5)->Read(0x75, reg, 2, status, 1, 10), SMB_OK);
    EXPECT_EQ(chip->bridge(1)->reg(0x00), 1);

    CSemaphore kestrel;
    ASSERT_TRUE(configurator->KestrelInterruptCtrl(true, kestrel.Id()));
    spmi.RaiseExternal(11);
    EXPECT_EQ(kestrel.Wait(5), 0);
    EXPECT_TRUE(configurator->KestrelIntEventClear());
    ASSERT_TRUE(configurator->KestrelInterruptCtrl(false, kestrel.Id()));
}

TEST_F(K512BoardTest, BootSetsTheChipAndReachesTheIlluminatorDacThroughTheBridge) {
    ASSERT_TRUE(chip->active());
    EXPECT_EQ(chip->peek(0x2300), 128);  // The VDDL buck: 1400 mV.
    EXPECT_TRUE(chip->output(17).high());
    EXPECT_EQ(chip->peek(0x6500), 165);  // The external cameras' analogue supply: 2850 mV.
    EXPECT_EQ(chip->peek(0x6400), 210);  // The time-of-flight transmitter's: 3300 mV.
    ASSERT_NE(CPowerSupply::instance, nullptr);
    // Its DAC sits on bus 6, behind the chip's third bridge.
    EXPECT_TRUE(CPowerSupply::instance->MiscOutputSet(POWER_OUTPUT_VNEG, -19750.0f, -1, 0));
    EXPECT_EQ(dac.negativeMillivolts(), -19750);
    // The check reads the chip through the bridge too: with only one output set, it is not
    // configured whole.
    EXPECT_EQ(CPowerSupply::instance->ValidateConfig(), CPowerSupply::kIlluminatorSupplyFault);

    // The time-of-flight camera's interrupt: a chip GPIO configured as input at start-up.
    CSemaphore gannet;
    ASSERT_TRUE(configurator->GannetInterruptCtrl(true, gannet.Id()));
    spmi.RaiseExternal(14 + 4);  // Chip pin 14's message.
    EXPECT_EQ(gannet.Wait(5), 0);
    EXPECT_TRUE(configurator->GannetIntEventClear());
    EXPECT_EQ(chip->peek(0x1DC1), 1u << (14 - 12));
    EXPECT_TRUE(configurator->GannetInterruptCtrl(false, gannet.Id()));
}

TEST_F(V8xBoardTest, BootSetsTheFirstChipAndRefusesOutputsItCannotReach) {
    ASSERT_TRUE(chip->active());
    EXPECT_EQ(chip->peek(0x6600), 210);    // The rear camera's sensor supply (GPIO 49): 3300 mV.
    EXPECT_EQ(chip->peek(0x6400), 75);     // The tele's second analogue supply (GPIO 53): 1950 mV.
    EXPECT_TRUE(chip->output(19).high());  // The photometer's supply (GPIO 30).
    EXPECT_EQ(configurator->SpmiInstanceGet(1), nullptr);  // No second chip on this board.
    ASSERT_NE(CPowerSupply::instance, nullptr);
    EXPECT_TRUE(CPowerSupply::instance->MiscOutputSet(POWER_OUTPUT_AVDD2, 0, 1, 0));
    EXPECT_EQ(chip->peek(0x6700), 120);  // Module 0's second supply (GPIO 35) raised: 2400 mV.
    EXPECT_FALSE(CPowerSupply::instance->MiscOutputSet(POWER_OUTPUT_VPOS, 7300.0f, -1, 0));
    EXPECT_FALSE(CPowerSupply::instance->MiscOutputSet(POWER_OUTPUT_AVDD2, 0, 1, 2));
}

// A sensor driver's supply request goes through the board to the module that powers its channel:
// the tele's (channel 1) second analogue supply follows its binned configurations.
TEST_F(V8xBoardTest, ASensorsSupplyRequestReachesItsModulesSecondSupply) {
    ASSERT_EQ(chip->peek(0x6400), 75);  // GPIO 53: 1950 mV
    CSensorBoard* board = configurator;
    EXPECT_TRUE(board->MiscOutputSet(POWER_OUTPUT_AVDD2, 0.0f, 1, 1));
    EXPECT_EQ(chip->peek(0x6400), 135);  // 2550 mV
    EXPECT_EQ(chip->peek(0x6700), 75);   // Module 0's untouched.
    EXPECT_TRUE(board->MiscOutputSet(POWER_OUTPUT_AVDD2, 0.0f, 0, 1));
    EXPECT_EQ(chip->peek(0x6400), 75);
    EXPECT_FALSE(board->MiscOutputSet(POWER_OUTPUT_AVDD2, 0.0f, 1, 2));
}

// The wide module's actuator supply is the Jackal's buck behind the chip's second bridge; the
// lens controller sets it from the stabiliser's boost mode, one of two levels.
TEST_F(Q352BoardTest, TheStabilisersBoostModeSetsTheWideActuatorsSupply) {
    constexpr uint16_t kBuckSetting = 0x2000;  // 1440 mV and 7.5 mV a step
    std::vector<uint8_t> chipLevels;
    for (uint16_t reg = 0x6100; reg <= 0x6700; reg += 0x100) {
        chipLevels.push_back(chip->peek(reg));
    }
    auto* lc = new CLensControllerFennel("FlowFennelLensController", root(), 50, 96, 4);
    ASSERT_EQ(lc->Setup(), 0);
    ASSERT_EQ(lc->Start(), 0);
    const auto boost = [&](uint32_t mode) {
        ASSERT_EQ(lc->Post(kLcCmdOisBoostModeSet, 0, &mode, sizeof(mode), nullptr, 0), 0);
        Sleep(2);
    };
    boost(1);
    EXPECT_EQ(jackal[kBuckSetting], 128);  // boosted: 2400 mV
    boost(0);
    EXPECT_EQ(jackal[kBuckSetting], 194);  // 2900 mV, to the step below
    boost(2);
    EXPECT_EQ(jackal[kBuckSetting], 128) << "every mode but off is boosted";
    // The Merlin's own regulators were not touched.
    for (uint16_t reg = 0x6100, i = 0; reg <= 0x6700; reg += 0x100, i++) {
        EXPECT_EQ(chip->peek(reg), chipLevels[i]) << std::hex << reg;
    }
    delete lc;
}

// A register read on a bridged bus becomes the bridge's command stream: the register address
// as a write without a completion, then the read with one, and the device's bytes come back.
TEST_F(Q352BoardTest, AReadOnABridgedBusGoesThroughTheChipsCommandFifo) {
    sim::camera::I2cRegisterDevice sensor(2);
    sensor[0x0016] = 0xAB;
    sensor[0x0017] = 0xCD;
    bridgeWires[2].Attach(0x10, sensor);
    CSMBusController* smb = configurator->SMBInstanceGet(6);
    ASSERT_NE(smb, nullptr);
    sim::camera::MerlinBridge* bridge = chip->bridge(2);
    bridge->commands(sim::camera::MerlinBridge::kLow).clear();

    const uint8_t reg[] = {0x00, 0x16};
    uint8_t value[2] = {};
    ASSERT_EQ(smb->Read(0x10, reg, 2, value, 2, CIOController::kWaitForever), SMB_OK);
    EXPECT_EQ(value[0], 0xAB);
    EXPECT_EQ(value[1], 0xCD);
    // The chip's second revision: id 1 in bits 2-7.
    const std::vector<uint8_t> stream{0x06, 0x02, 0x20, 0x00, 0x16, 0x07, 0x02, 0x21};
    EXPECT_EQ(bridge->commands(sim::camera::MerlinBridge::kLow), stream);
    EXPECT_TRUE(bridge->commands(sim::camera::MerlinBridge::kHigh).empty());
    // The bridge's set-up: FIFOs flushed, id check off, watermarks, running.
    EXPECT_EQ(bridge->reg(0x05), 3);
    EXPECT_EQ(bridge->reg(0x01), 0xBD);
    EXPECT_EQ(bridge->reg(0x00), 1);
}

// The shared requests are the images beyond eight: with no more, no part of the engine is built.
TEST_F(Q352BoardTest, AnEngineWithoutRoomForRequestsIsNotBuilt) {
    configurator->CreateISPEngine(8);
    EXPECT_EQ(CIspEngineServer::pGlobalInstance, nullptr);
    EXPECT_FALSE(CIspHWRegConfigFennel::IsInitialised());
    // Without snapshots, saving and loading touch nothing.
    configurator->SaveHWRegConfigs();
    configurator->LoadHWRegConfigs();
}

// A chip revision without a bridge driver leaves its buses without a controller, and nothing is
// armed on them.
TEST_F(Q352UnknownChipTest, BridgedBusesStayWithoutAController) {
    EXPECT_NE(configurator->SpmiInstanceGet(0), nullptr);
    EXPECT_EQ(configurator->SMBInstanceGet(5), nullptr);
    EXPECT_EQ(configurator->SMBInstanceGet(6), nullptr);
    EXPECT_EQ(chip->bridge(2)->reg(0x00), 0);  // Never enabled.
}

}  // namespace
