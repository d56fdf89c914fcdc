// The V93 board on the bench: the ISP's pins and buses, the expander, and a front camera that
// answers only while its clock runs and its shutdown line is released.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "camera/bases/CDeviceDriverPeripheral.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/board/CSystemConfiguratorFennel.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "sim/core/device.h"
#include "sim/devices/camera/i2c_bus.h"
#include "sim/devices/camera/i2c_controller.h"
#include "sim/devices/camera/isp_pins.h"
#include "sim/devices/camera/isp_timers.h"
#include "sim/devices/camera/jackal.h"
#include "tests/lumen/board/BoardBench.h"

namespace {

using sim::camera::I2cBus;
using sim::camera::I2cController;
using sim::camera::I2cRegisterDevice;

// Base of the ISP block whose parts SetUp maps one by one: timers at the base, clock gates at
// +0x200, control at +0x300 and pads at +0x4000, which is 0x2'2BAE'8000.
constexpr uint64_t kIspBlock = 0x2'2BAE'4000;
constexpr uint8_t kSensor = 0x10;
constexpr size_t kFront = 2;  // The front camera: channel 2, module 2, bus 2.

const sBoard kV93 = BoardDescribe({kPlatformV93, 0, 0, sBoardIdentity::kNoOpticalCard});

// Where the host tells the firmware to leave its requests, as Warden's registers.
class WardenRegisters final : public sim::RegisterFile {
public:
    WardenRegisters() : RegisterFile("warden") {}
    // The log keeps order and repeats, which the register file alone would lose, since a second
    // write to an offset replaces the first. The value is still stored, so a read returns the last
    // one written.
    void Write(uint64_t offset, uint32_t value) override {
        writes.push_back({offset, value});
        RegisterFile::Write(offset, value);
    }
    std::vector<std::pair<uint64_t, uint32_t>> writes;
};

// What a camera driver does with the board's rail list: clock, then shutdown released; and the
// reverse to power down.
class RailDriver final : public CDeviceDriverPeripheral {
public:
    // The rails are copied, so the caller's sPowerRailInfo need not outlive the driver.
    RailDriver(CObject* parent, const sPowerRailInfo& rails)
        : CDeviceDriverPeripheral("RailDriver", parent, DeviceId{0}), m_rails(rails) {}
    int Reset() override { return 0; }
    int Standby(bool) override { return 0; }
    // The rails hold board GPIO numbers, not pads or clock outputs. For the front camera the clock
    // is GPIO 1 and the shutdown line is GPIO 3, and the clock must run before the shutdown line
    // is released.
    int PowerOn() override {
        CSensorBoard::instance->GpioSet(m_rails.clock, true);
        CSensorBoard::instance->GpioSet(m_rails.shutdown, true);
        return 0;
    }
    int PowerOff() override {
        CSensorBoard::instance->GpioSet(m_rails.shutdown, false);
        CSensorBoard::instance->GpioSet(m_rails.clock, false);
        return 0;
    }

private:
    sPowerRailInfo m_rails;
};

// Maps register models of the ISP on the bench bus, wires four I2C buses to them and then starts
// the V93 configurator against them. The front sensor hangs on bus 2 behind frontPower, and
// `edges` logs the order in which its clock and shutdown line change. Members such as `timers`
// take the bench's clock, which exists by then because the base class is constructed first.
class V93BoardTest : public board::testing::BoardBench {
protected:
    void SetUp() override {
        BoardBench::SetUp();
        bus.Map(0x2'2B80'0000, 0x10'0000, ispConfig);  // With the side-band ports.
        bus.Map(0x2'2BC1'0000, 0x15'0000, lpdp);
        bus.Map(kIspBlock, sim::camera::IspTimers::kSize, timers);
        bus.Map(0xF000'0000, 0x1000, warden);
        bus.Map(kIspBlock + 0x200, sim::camera::IspClockGates::kSize, gates);
        bus.Map(kIspBlock + 0x300, 0x100, ispControl);
        bus.Map(kIspBlock + 0x4000, sim::camera::IspPads::kSize, pads);
        // The wire is made before its controller, which keeps a reference to it. Both are held by
        // pointer, so growing the vectors does not move them. Controller n sits at 0x2'2BAF'0000 +
        // n * 0x1000, so bus 2 is at 0x2'2BAF'2000.
        for (unsigned n = 0; n < 4; n++) {
            wires.push_back(std::make_unique<I2cBus>(clock));
            models.push_back(std::make_unique<I2cController>("i2c", clock, *wires[n]));
            bus.Map(0x2'2BAF'0000 + n * 0x1000, I2cController::kSize, *models[n]);
            models[n]->interrupt().Watch([this, n](bool high) { lines[n].Set(high); });
        }
        wires[3]->Attach(sim::camera::Jackal::kAddress, jackal);
        // The front camera: clock output 1 and pad 1 (ISP pin 5).
        const auto update = [this] {
            // Either line going low cuts the sensor off, so both watchers below recompute this
            // after logging their edge.
            frontPower.Set(gates.running(1).high() && pads.output(1).high());
        };
        gates.running(1).Watch([this, update](bool high) {
            edges.push_back(high ? "clock on" : "clock off");
            update();
        });
        pads.output(1).Watch([this, update](bool high) {
            edges.push_back(high ? "shutdown released" : "shutdown held");
            update();
        });
        gates.running(1).Set(true);  // Every clock stopped at reset (bit 0 clear reads running).
        gates.running(1).Set(false);
        // The pulse forced above is logged like a real edge, so the log is emptied before a test
        // compares it.
        edges.clear();
        wires[2]->Attach(kSensor, sensor, &frontPower);
        sensor[0x0016] = 0xAB;
        sensor[0x0017] = 0xCD;
        // Created last, since its start-up already drives the models, the strobe driver's pad for
        // one.
        configurator = new CSystemConfiguratorFennel("SysConfigurator", root(), false, kV93);
        Sleep(20);
    }
    void TearDown() override {
        // The configurator hangs under the bench's root, so it goes while the bench still stands.
        delete configurator;
        BoardBench::TearDown();
    }

    // The register number goes out high byte first: 0x0016 becomes 0x00, 0x16. The bus comes from
    // the board's own connectivity table, so a wrong entry there fails these reads too.
    int ReadSensor(uint16_t reg, uint8_t* data, size_t length) {
        const uint8_t address[] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
        CSMBusController* smb = configurator->SMBInstanceGet(
            static_cast<size_t>(CSystemConfigurator::ConnectivitiesGet(kFront)->sensorBus));
        return smb->Read(kSensor, address, 2, data, length, CIOController::kWaitForever);
    }

    sim::RegisterFile ispConfig{"isp-config"};
    sim::RegisterFile lpdp{"lpdp"};
    sim::RegisterFile ispControl{"isp-control"};
    sim::camera::IspClockGates gates;
    sim::camera::IspPads pads;
    sim::camera::IspTimers timers{clock};
    WardenRegisters warden;
    // Declared before the models that refer to them, so they are destroyed after them.
    std::vector<std::unique_ptr<I2cBus>> wires;
    std::vector<std::unique_ptr<I2cController>> models;
    sim::camera::Jackal jackal;
    I2cRegisterDevice sensor{2};
    sim::Line frontPower{"front-power"};
    std::vector<std::string> edges;
    CSystemConfiguratorFennel* configurator = nullptr;
};

TEST_F(V93BoardTest, FrontSensorAnswersOnlyWhilePoweredAndRailsFallInReverse) {
    ASSERT_NE(CPowerSupply::instance, nullptr);
    // Pads count from ISP pin 4 in these tests: pad 13 is pin 17, pad 1 is pin 5 and pad 3 is pin
    // 7.
    EXPECT_TRUE(pads.output(13).high());  // Start-up raised the strobe driver's enable (pin 17).
    uint8_t data[2] = {};
    EXPECT_EQ(ReadSensor(0x0016, data, 2), SMB_FAILED);

    // The driver found at the position gets the board's rails for it.
    const sPowerRailDescr* list = nullptr;
    ASSERT_TRUE(CPowerSupply::instance->GetPowerRail(kFront, POWER_RAIL_SENSOR, &list));
    sPowerRailInfo rails;
    CPowerSupply::PowerRailMapping(list, &rails);
    EXPECT_EQ(rails.clock, 1);
    // GPIO 3 ends at pad 1, the line that the fixture watches as the front camera's shutdown.
    EXPECT_EQ(rails.shutdown, 3);
    EXPECT_EQ(rails.avdd, kNoPowerLine);
    RailDriver driver(root(), rails);
    ASSERT_TRUE(CPowerSupply::instance->RegisterDevice(&driver, kFront, POWER_RAIL_SENSOR));

    ASSERT_TRUE(CPowerSupply::instance->TurnOnPower(kFront, POWER_RAIL_SENSOR));
    EXPECT_TRUE(CPowerSupply::instance->IsPowerOn(kFront, POWER_RAIL_SENSOR));
    // Dropped so that the comparison below sees the commands of this one read.
    models[2]->commands().clear();
    ASSERT_EQ(ReadSensor(0x0016, data, 2), SMB_OK);
    // The low bytes 0x20 and 0x21 are the sensor's address 0x10 shifted left by one, with the I2C
    // read bit clear and then set. The two register bytes go between them.
    EXPECT_EQ(models[2]->commands(), (std::vector<uint32_t>{0x120, 0x00, 0x16, 0x121, 0x602}));
    EXPECT_EQ(data[0], 0xAB);
    EXPECT_EQ(data[1], 0xCD);

    ASSERT_TRUE(CPowerSupply::instance->TurnOffPower(kFront, POWER_RAIL_SENSOR));
    EXPECT_FALSE(CPowerSupply::instance->IsPowerOn(kFront, POWER_RAIL_SENSOR));
    EXPECT_EQ(ReadSensor(0x0016, data, 2), SMB_FAILED);
    // The whole cycle in order: the clock is first to come on and last to go off.
    EXPECT_EQ(edges, (std::vector<std::string>{"clock on", "shutdown released", "shutdown held",
                                               "clock off"}));
    // The driver lives on this test's stack, so the supply must let go of it before the test
    // returns.
    CPowerSupply::instance->RegisterDevice(nullptr, kFront, POWER_RAIL_SENSOR);
}

TEST_F(V93BoardTest, WriteToAbsentDeviceFailsAfterFiveAttemptsAndTheBusGoesOn) {
    CSMBusController* smb = configurator->SMBInstanceGet(2);
    const uint8_t address[] = {0x01, 0x00};
    const uint8_t value = 1;
    wires[2]->ClearLog();
    // Nothing is attached at 0x36 on bus 2, so no attempt is acknowledged and the log gains one
    // entry for each of the five.
    EXPECT_EQ(smb->Write(0x36, address, 2, &value, 1, CIOController::kWaitForever), SMB_FAILED);
    EXPECT_EQ(wires[2]->log().size(), 5u);
    // Powers the sensor directly, without the rails, so the read below tests the bus alone after
    // the failed write.
    frontPower.Set(true);
    uint8_t data[2] = {};
    EXPECT_EQ(ReadSensor(0x0016, data, 2), SMB_OK);
}

TEST_F(V93BoardTest, PlacesModulesAndTemporaryPower) {
    CPowerSupply* supply = CPowerSupply::instance;
    ASSERT_NE(supply, nullptr);
    // Module 0 has sensor, actuator and strobe; kind 5 is all five places.
    ASSERT_TRUE(supply->TurnOnPower(0, POWER_RAIL_ALL));
    EXPECT_TRUE(supply->IsPowerOn(0, POWER_RAIL_ALL));
    supply->TurnOffPower(0, POWER_RAIL_SENSOR);
    // The combined kind reads as on only while the module's places are on together: with the
    // sensor off it is false, though focus is still powered.
    EXPECT_FALSE(supply->IsPowerOn(0, POWER_RAIL_ALL));
    EXPECT_TRUE(supply->IsPowerOn(0, POWER_RAIL_FOCUS));
    // Bracketing a short access leaves on what was on.
    bool wasOn = false;
    supply->TurnOnRailTemporarily(&wasOn, 0, POWER_RAIL_FOCUS);
    EXPECT_TRUE(wasOn);
    // wasOn is true here, so the restore leaves the power alone. For the front sensor below it is
    // false, and the restore switches the power off again.
    supply->RestoreTemporaryRailState(wasOn, 0, POWER_RAIL_FOCUS);
    EXPECT_TRUE(supply->IsPowerOn(0, POWER_RAIL_FOCUS));
    supply->TurnOnRailTemporarily(&wasOn, 2, POWER_RAIL_SENSOR);
    EXPECT_FALSE(wasOn);
    EXPECT_TRUE(supply->IsPowerOn(2, POWER_RAIL_SENSOR));
    supply->RestoreTemporaryRailState(wasOn, 2, POWER_RAIL_SENSOR);
    EXPECT_FALSE(supply->IsPowerOn(2, POWER_RAIL_SENSOR));
    // Places that do not exist are refused.
    EXPECT_FALSE(supply->TurnOnPower(6, POWER_RAIL_SENSOR));
    // A device is registered for one place, so the kind that stands for all five is refused.
    EXPECT_FALSE(supply->RegisterDevice(nullptr, 0, POWER_RAIL_ALL));
    // Every module's places go off together; the reset forgets the time codes.
    supply->TurnOffAllRail();
    EXPECT_FALSE(supply->IsPowerOn(0, POWER_RAIL_FOCUS));
    EXPECT_EQ(supply->Reset(), 0);
    EXPECT_EQ(supply->GetPowerOnTimeCode(0), CPowerSupply::kNotPowered);
}

TEST_F(V93BoardTest, WardenHearsEachNewClockAndBandwidthOnce) {
    using Write = std::pair<uint64_t, uint32_t>;
    configurator->WardenFrequencyRequest(ISP_CLOCK_HIGH);  // Before the host's set-up: nothing.
    EXPECT_TRUE(warden.writes.empty());
    // The fields are the value's register, the request register and the bit to set there: a clock
    // request writes the MHz to 0x100 and then 1 << 3 to 0x104.
    const sCIspWardenControlDescriptor clockDescriptor{0x100, 0x104, 3};
    const sCIspWardenControlDescriptor bandwidth{0x200, 0x204, 5};
    configurator->WardenControlSetup(&clockDescriptor, &bandwidth);
    // The set-up itself sends the current clock, 300 MHz, without waiting for a request.
    EXPECT_EQ(warden.writes, (std::vector<Write>{{0x100, 300}, {0x104, 1u << 3}}));
    warden.writes.clear();
    configurator->WardenFrequencyRequest(ISP_CLOCK_MEDIUM);
    configurator->WardenFrequencyRequest(ISP_CLOCK_MEDIUM);
    // The second request for the same clock writes nothing, so there is one pair for two calls.
    EXPECT_EQ(warden.writes, (std::vector<Write>{{0x100, 427}, {0x104, 1u << 3}}));
    warden.writes.clear();
    configurator->FreqDitherModeSet(2);
    configurator->WardenFrequencyRequest(427u);  // Same MHz, new dither mode.
    configurator->WardenBandWidthRequest(1000, 500);
    configurator->WardenBandWidthRequest(1000, 500);
    // The dither mode sits above bit 15, so 427 MHz with mode 2 is 427 + 131072 = 131499. That
    // differs from the last word sent, so it goes out although the MHz are the same. The two
    // bandwidths are packed likewise, 500 in the upper half, and the repeated request is dropped.
    EXPECT_EQ(warden.writes, (std::vector<Write>{{0x100, 427 | 2 << 16},
                                                 {0x104, 1u << 3},
                                                 {0x200, 1000 | 500 << 16},
                                                 {0x204, 1u << 5}}));
    EXPECT_EQ(configurator->WardenBandWidthTotalGet(), 1500u);
}

TEST_F(V93BoardTest, FourTimersArePooledAndBusesBeyondTheIspsAreAbsent) {
    std::vector<CISPTimer*> taken;
    // The pool answers null once it is empty, which ends the loop. The timers are handed back
    // afterwards.
    while (CISPTimer* timer = configurator->ISPTimerGet()) {
        taken.push_back(timer);
    }
    EXPECT_EQ(taken.size(), 4u);
    for (CISPTimer* timer : taken) {
        configurator->ISPTimerReturn(timer);
    }
    EXPECT_EQ(configurator->SMBInstanceGet(5), nullptr);
    EXPECT_FALSE(configurator->SMBInstanceGet(2)->IsDummy());
    EXPECT_EQ(configurator->ISPClockToMHzConvert(ISP_CLOCK_MEDIUM), 427u);
}

TEST_F(V93BoardTest, ScriptsRunUpToTheirEndOrTheirCount) {
    CPowerSupply* supply = CPowerSupply::instance;
    ASSERT_NE(supply, nullptr);
    // Board GPIO 5 is ISP pin 7, pad 3; GPIO 6 is pin 16, pad 12.
    const sConfigScript ended[] = {{0, 0, SCRIPT_END}, {5, 1, SCRIPT_GPIO}};
    supply->sendScript(2, ended);
    EXPECT_FALSE(pads.output(3).high());
    const sConfigScript counted[] = {
        {5, 1, SCRIPT_GPIO}, {0, 2, SCRIPT_DELAY}, {6, 1, SCRIPT_GPIO}};
    // Three steps but a count of 2: GPIO 5 rises, the delay runs, and GPIO 6 is never reached. No
    // end marker is needed when the count stops the script.
    supply->sendScript(2, counted);
    EXPECT_TRUE(pads.output(3).high());
    EXPECT_FALSE(pads.output(12).high());
    const sConfigScript unknown[] = {{6, 1, 0x42}, {6, 1, SCRIPT_GPIO}, {0, 0, SCRIPT_END}};
    supply->sendScript(3, unknown);  // Logged and skipped.
    EXPECT_TRUE(pads.output(12).high());
}

// Needs no fixture: the mapping is static and works on the lists alone.
TEST(PowerLists, MappingAndScriptsStopWhereTheyEnd) {
    sPowerRailInfo info;
    // A list holding just the end marker is valid and names no line.
    CPowerSupply::PowerRailMapping(&kPowerRailListEnd, &info);
    EXPECT_EQ(info.clock, kNoPowerLine);
    EXPECT_EQ(info.shutdown, kNoPowerLine);
    const sPowerRailDescr list[] = {
        {RAIL_TOKEN_AVDD, 4}, {0x12345678, 9}, {RAIL_TOKEN_AVDD, 6}, kPowerRailListEnd};
    CPowerSupply::PowerRailMapping(list, &info);
    EXPECT_EQ(info.avdd, 6);  // The later pair wins; the unknown token is skipped.
    EXPECT_EQ(info.dvdd, kNoPowerLine);
}

}  // namespace
