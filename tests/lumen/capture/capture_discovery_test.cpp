// A capture channel finds its sensor through the probe list that the board's wiring names.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/actuators/focus/CAutoFocusVoiceCoil.h"
#include "camera/bases/CAutoFocusDevice/CAutoFocusDevice.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/bases/CSensorTuningParam/tuning_registry.h"
#include "camera/bases/CStatusLedDevice.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/capture/Fennel/CImageCaptureCoreFennel.h"
#include "camera/capture/disp_als_cal.h"
#include "camera/common/util/lens_modules.h"
#include "camera/drivers/EEPROM/CNVStorageSection.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "camera/sensors/IMX303/CImageSensorIMX303.h"
#include "camera/sensors/IMX403/CImageSensorIMX403.h"
#include "camera/sensors/IMX414/CImageSensorIMX414.h"
#include "camera/sensors/sensor_lists.h"
#include "kfx/testing/LoggedLines.h"
#include "sim/devices/camera/actuator/focus_actuator.h"
#include "sim/devices/camera/calibration/calibration_image.h"
#include "sim/devices/camera/calibration/eeprom_device.h"
#include "sim/devices/camera/calibration/eeprom_image.h"
#include "tests/isp/IspBench.h"
#include "tests/lumen/capture/installed_module.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

// Where the IMX403 stands on the general list: the probe hint and discovery's answer name it.
uint32_t Imx403Entry() {
    uint32_t i = 0;
    while (camera_probe::_sensorArray[i].probe != nullptr &&
           camera_probe::_sensorArray[i].probe != &CImageSensorIMX403::IsAttached) {
        ++i;
    }
    return i;
}

// The discovery operations, reachable from the test.
class CDiscoveringCapture final : public CImageCaptureCoreFennel {
public:
    CDiscoveringCapture() : CImageCaptureCoreFennel("IC00", nullptr, 50, 0, false) {}
    using CImageCaptureCore::CmdProcessor;
    using CImageCaptureCore::DispAlsCalGet;
    using CImageCaptureCore::InstallFakeSensor;
    using CImageCaptureCore::m_sensor;
    using CImageCaptureCore::m_sync;
    using CImageCaptureCore::SensorDiscover;
    using CImageCaptureCore::StorageGet;
    using CImageCaptureCore::StorageSectionsGet;

    // The board's buses, as the test wires them.
    CSMBusController* focusBus = nullptr;
    CSMBusController* BoardBusGet(size_t) const override { return focusBus; }
};

class CaptureDiscovery : public isp::testing::IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        config = CConfigDrv::Instance(nullptr);
        model = std::make_unique<sim::camera::ImageSensor>(clock, sim::camera::kImx403Profile,
                                                           board.Supplies(), &board.Clock());
        bus = std::make_unique<sensor_rig::DirectBus>();
        bus->Attach(0x10, *model);
        channels[0].connectivity.probeList = eProbeList::kGeneric;
        CSystemConfigurator::vcList = channels;
        CSystemConfigurator::totVCs = 1;
        capture = new CDiscoveringCapture;
        ASSERT_EQ(capture->AttachDevice(kDeviceI2CController,
                                        reinterpret_cast<CDeviceDriver*>(bus.get())),
                  0);
    }
    void TearDown() override {
        delete capture;
        CSystemConfigurator::vcList = nullptr;
        CSystemConfigurator::totVCs = 0;
        bus.reset();
        model.reset();
        delete config;
        IspBench::TearDown();
    }

    // Puts `image` into the module's memory at 0x51, and has the next run probe the sensor and
    // the memory from the start of their lists.
    void ModuleMemoryAttach(sim::calibration::EepromImage& image) {
        eeprom = std::make_unique<sim::calibration::EepromDevice>(0x8000,
                                                                  /*lowAddressByteFirst=*/false);
        std::copy(image.Bytes().begin(), image.Bytes().end(), eeprom->Bytes().begin());
        bus->Attach(0x51, *eeprom);
        CImageCaptureCore::ProbeHintSet(0, CImageCaptureCore::kHintSensor, 0);
        CImageCaptureCore::ProbeHintSet(0, CImageCaptureCore::kHintStorage, 0);
    }

    // The IMX405 module with `actuator` on the bus the board wires to its actuator, probed from
    // the start of both lists.
    void ActuatorModuleRun(sim::camera::FocusActuator& actuator) {
        model = std::make_unique<sim::camera::ImageSensor>(clock, sim::camera::kImx405Profile,
                                                           board.Supplies(), &board.Clock());
        bus->Attach(sim::camera::kImx405Profile.address, *model);
        bus->Attach(actuator.profile().address, actuator);
        channels[0].connectivity.focusBus = 4;
        capture->focusBus = bus.get();
        CImageCaptureCore::ProbeHintSet(0, CImageCaptureCore::kHintSensor, 0);
        CImageCaptureCore::ProbeHintSet(0, CImageCaptureCore::kHintFocus, 0);
        ASSERT_EQ(capture->Run(), 0);
    }

    CConfigDrv* config = nullptr;
    sensor_rig::Board board;
    std::unique_ptr<sim::camera::ImageSensor> model;
    std::unique_ptr<sensor_rig::DirectBus> bus;
    std::unique_ptr<sim::calibration::EepromDevice> eeprom;
    sVirtualChannel channels[1] = {{0, -1, {}}};
    CDiscoveringCapture* capture = nullptr;
};

TEST_F(CaptureDiscovery, TheTaskProbesTheWiredListAndKeepsTheDriverThatAnswered) {
    CImageCaptureCore::ProbeHintSet(0, CImageCaptureCore::kHintSensor, 0);
    ASSERT_EQ(capture->Run(), 0);
    ASSERT_NE(capture->ImageSensorGet(), nullptr);
    EXPECT_EQ(capture->ImageSensorGet()->IDGet(), CImageSensorIMX403::kChipId);
    // The sensors before it on the general list were asked first; the IMX403 answered.
    ASSERT_GT(Imx403Entry(), 0u);
    EXPECT_EQ(CImageCaptureCore::ProbeHint(0, CImageCaptureCore::kHintSensor), Imx403Entry());
    ASSERT_NE(capture->TuningParams(), nullptr);
    EXPECT_EQ(capture->TuningParams()->IDGet(), CImageSensorIMX403::kChipId);
    capture->Stop();
}

// The module's memory is read once, when the channel brings its devices up: the sensor's
// information and calibration hold before a host asks for them.
TEST_F(CaptureDiscovery, TheModulesMemoryIsReadWhenTheChannelComesUp) {
    CImageCaptureCore::ProbeHintSet(0, CImageCaptureCore::kHintSensor, 0);
    ASSERT_EQ(capture->Run(), 0);
    ASSERT_NE(capture->ImageSensorGet(), nullptr);
    const std::optional<uint8_t> page = model->LastWrite(0x3202);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(*page, model->Memory().size() / 64 - 1) << "every page, to the last";
    capture->Stop();
}

// A module with a serial EEPROM: the channel finds it when it comes up, after the sensor, and
// a later discovery hands its sections to the new driver and its module id to the probes.
TEST_F(CaptureDiscovery, TheModulesEepromIsFoundAtBringUpAndFeedsTheNextDiscovery) {
    using sim::calibration::EepromSection;
    sim::calibration::EepromImage image(1);
    std::vector<uint8_t> serial(28, 0);
    serial[0] = 1;      // layout 1
    serial[1] = 0x42;   // module configuration byte 0
    serial[2] = 11;     // integrator
    serial[3] = 0x30;   // lens 3
    serial[4] = 0x20;   // IR-cut filter 2
    serial[16] = 0x66;  // camera build
    serial[18] = 4;     // 2014, week 33, day 5
    serial[19] = 33;
    serial[20] = 5;
    serial[21] = 0x56;  // module number 0x123456
    serial[22] = 0x34;
    serial[23] = 0x12;
    image.Put(1, EepromSection::kSerial, serial);  // bank 0 does not validate
    image.Bytes()[0] = 1;
    image.Put(0, EepromSection::kColor, {0x01, 0x10, 0x02, 0x20, 0x03, 0x30, 0x04, 0x40, 0x04});
    ModuleMemoryAttach(image);

    ASSERT_EQ(capture->Run(), 0);
    const sNVStorageSections* sections = capture->StorageSectionsGet();
    ASSERT_NE(sections, nullptr);
    EXPECT_TRUE(sections->valid[0]);
    EXPECT_EQ(sections->serial.CurrentBank(), 1u);
    EXPECT_EQ(CImageCaptureCore::ProbeHint(0, CImageCaptureCore::kHintStorage), 1u)
        << "the serial EEPROM, after the power-supply chip's";
    EXPECT_EQ(bus->ErrorCountGet(), 0u) << "absent EEPROMs are no bus errors";

    // The storage summary: the EEPROM, then each section on the bank it validated in.
    sCICNVStorageInfo summary{};
    std::memset(&summary, 0xAA, sizeof summary);
    ASSERT_EQ(capture->NVStorageInfoGet(0, &summary), 0);
    const auto& e = summary.entries;
    EXPECT_EQ(e[0].identity[0], 0);
    EXPECT_EQ(e[0].identity[1], 1) << "the serial EEPROM has one bank";
    EXPECT_EQ(e[0].valid | e[0].reserved3 << 8, 1);
    EXPECT_EQ(e[0].size, 0u);
    EXPECT_EQ(e[1].identity[0], 1) << "the serial number validated in bank 1";
    EXPECT_EQ(e[1].identity[1], CNVStorageSection::kBankCount);
    EXPECT_EQ(e[1].valid, 1);
    EXPECT_EQ(e[1].size, sections->serial.GetSize());
    EXPECT_EQ(e[2].identity[0], 0);
    EXPECT_EQ(e[2].valid, 1);
    EXPECT_EQ(e[2].size, sections->color.GetSize());
    EXPECT_EQ(e[3].valid, 0) << "a blank lens-shading section";
    EXPECT_EQ(e[3].size, sections->lsc.GetSize());
    EXPECT_GT(e[3].size, 0u);
    EXPECT_EQ(e[4].reserved3, 0);
    EXPECT_EQ(e[5].identity[0] | e[5].identity[1] | e[5].valid | e[5].size, 0u)
        << "no display light-sensor storage";

    // The storage reads: the EEPROM itself, cut at its end, and the sections' validated copies.
    const auto device = [](uint32_t d) { return static_cast<eCICDevice>(d); };
    std::vector<uint8_t> got(32, 0xAA);
    uint32_t size = 16;
    ASSERT_EQ(capture->DeviceNVMGet(0, device(4), got.data(), 0, &size), 0);
    EXPECT_EQ(size, 16u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 16, eeprom->Bytes().begin()));
    // The driver takes the EEPROM for 16 KB when the size probe (byte 4) reads above 0x3F.
    const uint32_t end = eeprom->Bytes()[4] > 0x3F ? 0x4000 : 0x8000;
    size = 16;
    ASSERT_EQ(capture->DeviceNVMGet(0, device(4), got.data(), end - 4, &size), 0);
    EXPECT_EQ(size, 4u) << "cut at the EEPROM's end";
    size = 28;
    ASSERT_EQ(capture->DeviceNVMGet(0, device(5), got.data(), 0, &size), 0);
    EXPECT_EQ(size, 28u);
    EXPECT_TRUE(std::equal(serial.begin(), serial.end(), got.begin())) << "bank 1's copy";
    struct Case {
        const char* what;
        uint32_t device;
        uint32_t offset;
        uint32_t size;
    };
    for (const Case& c : {Case{"past the serial number's end", 5, 20, 16},
                          Case{"the display light sensor's storage", 9, 0, 16},
                          Case{"past the EEPROM", 4, end, 16}}) {
        SCOPED_TRACE(c.what);
        size = c.size;
        EXPECT_EQ(capture->DeviceNVMGet(0, device(c.device), got.data(), c.offset, &size), 0);
        EXPECT_EQ(size, 0u);
    }

    ASSERT_EQ(capture->SensorDiscover(), Imx403Entry());
    sCImageSensorInfo info{};
    capture->ImageSensorGet()->InfoGet(&info);
    EXPECT_EQ(info.module.moduleId, 0x123456);
    EXPECT_EQ(info.module.moduleConfig0, 0x42);
    EXPECT_EQ(info.module.moduleIntegrator, 11);
    EXPECT_EQ(info.module.moduleLensID, 3);
    EXPECT_EQ(info.module.lensPresent, 1);
    EXPECT_EQ(info.module.moduleIRFilterID, 2);
    EXPECT_EQ(info.module.moduleBuild, 0x66);
    EXPECT_EQ(info.module.moduleYear, 2014);
    EXPECT_EQ(info.module.moduleWorkWeek, 33);
    EXPECT_EQ(info.module.moduleDayofWeek, 5);
    EXPECT_EQ(info.module.nvmRevision, 1);
    EXPECT_EQ(info.module.colorCalKind, 1);
    EXPECT_EQ(info.module.colorCal[1].rgA, 0x0210 << 3) << "absolute values, scaled by 8";
    EXPECT_EQ(info.module.colorCal[1].bgD50, 0x0440 << 3);
    capture->Stop();
}

TEST_F(CaptureDiscovery, AnUnwiredPositionHasNoSensorAndGenericTuning) {
    channels[0].connectivity.probeList = eProbeList::kNone;
    CImageCaptureCore::ProbeHintSet(0, CImageCaptureCore::kHintSensor, 1);
    EXPECT_EQ(capture->SensorDiscover(), 1u);
    EXPECT_EQ(capture->ImageSensorGet(), nullptr);
    ASSERT_NE(capture->TuningParams(), nullptr);
    EXPECT_EQ(capture->TuningParams()->IDGet(), 0u);
}

// The special functions that post a command answer 0 whatever becomes of it: here the agile
// frequencies go to a channel without a sensor, which refuses them.
TEST_F(CaptureDiscovery, TheSpecialFunctionsThatPostACommandAnswerZero) {
    channels[0].connectivity.probeList = eProbeList::kNone;
    ASSERT_EQ(capture->Run(), 0);
    ASSERT_EQ(capture->ImageSensorGet(), nullptr);
    const struct {
        uint64_t code, a, b, c;
    } kCalls[] = {{5, 0x1234, 7, 8}, {1, 0, 0, 0}, {1, 0, 1, 0}};
    for (const auto& call : kCalls)
        EXPECT_EQ(capture->SpecialFn(call.code, call.a, call.b, call.c), 0u) << call.code;
    capture->Stop();
}

// A manual gain for a channel that found no sensor has nothing to reach: it is answered as the
// other manual values are, and the exposure queue is left alone.
TEST_F(CaptureDiscovery, AManualGainOnAChannelWithoutASensorIsAnsweredAndChangesNothing) {
    channels[0].connectivity.probeList = eProbeList::kNone;
    ASSERT_EQ(capture->Run(), 0);
    ASSERT_EQ(capture->ImageSensorGet(), nullptr);
    EXPECT_EQ(capture->ManualSensorDigitalGainSet(0, 512, true), 0);
    EXPECT_EQ(capture->ManualDigitalGainSet(0, 512, true), 0);
    EXPECT_EQ(capture->ManualAnalogGainSet(0, 512, true), 0);
    capture->Stop();
}

TEST_F(CaptureDiscovery, FakeSensorsReplaceTheDiscoveredOne) {
    ASSERT_NE(capture->SensorDiscover(), 0xFFFFu);
    ASSERT_NE(capture->ImageSensorGet(), nullptr);
    // Restoring the discovered sensor is refused and changes nothing.
    CImageSensor* discovered = capture->ImageSensorGet();
    EXPECT_EQ(capture->InstallFakeSensor(0), -1);
    EXPECT_EQ(capture->ImageSensorGet(), discovered);
    // The placeholder takes its place with fresh generic tuning.
    EXPECT_EQ(capture->InstallFakeSensor(0xBEEF), 0);
    ASSERT_NE(capture->ImageSensorGet(), nullptr);
    EXPECT_EQ(capture->ImageSensorGet()->IDGet(), 0xBEEFu);
    EXPECT_EQ(capture->TuningParams()->IDGet(), 0u);
    // No fake sensor of another id answers: the channel is left without one.
    EXPECT_EQ(capture->InstallFakeSensor(0x1234), -1);
    EXPECT_EQ(capture->ImageSensorGet(), nullptr);
}

// The host's hardware query right after an install reads the new sensor's module and answers
// with it, each module item where the host reads it.
TEST_F(CaptureDiscovery, TheFirstHardwareQueryAfterAnInstallAnswersTheModuleItJustRead) {
    capture_rig::InstalledModule module(clock, board);
    ASSERT_EQ(capture->Run(), 0);
    ASSERT_EQ(capture->SensorInstall(0, capture_rig::InstalledModule::kId, nullptr), 0);
    ASSERT_NE(capture->ImageSensorGet(), nullptr);
    sCICHwInfo hardware{};
    ASSERT_EQ(capture->HwInfoGet(0, &hardware, false), 0);
    module.ExpectReported(hardware);
    capture->Stop();
}

// A board's supply that switches each place through the driver registered there, as the board's
// own does; the test's single channel is module 0.
class CServingSupply final : public CPowerSupply {
public:
    CServingSupply() : CPowerSupply("ServingSupply", nullptr, 0) {
        Run();
        WaitTaskReady();
    }
    using CPowerSupply::DeviceAt;

protected:
    void CmdInit(bool) override {}
    bool CmdTurnOnDevicePower(uint32_t word) override { return Serve(word, true); }
    bool CmdTurnOffDevicePower(uint32_t word) override { return Serve(word, false); }
    uint32_t ConvertPowerRailBitfields(size_t, ePowerRail kind) const override { return kind; }

private:
    bool Serve(uint32_t kind, bool on) {
        PlaceServe(0, static_cast<ePowerRail>(kind), on);
        return true;
    }
};

void PowerCycle(CServingSupply& supply, ePowerRail rail) {
    supply.TurnOffPower(0, rail);
    supply.TurnOnPower(0, rail);
}

// The supply switches a found sensor's rail through its driver. A fake sensor's install deletes
// the found one, which leaves the supply first: the module's next power command reaches no freed
// driver. The fake sensor keeps the module data it was made with.
TEST_F(CaptureDiscovery, AFoundSensorThatAFakeReplacesLeavesThePowerSupply) {
    CSMBusControllerDummy placeholder("Placeholder", nullptr);  // where the fake sensors answer
    board.PlaceholderBusSet(&placeholder);
    CServingSupply supply;
    ASSERT_NE(capture->SensorDiscover(), 0xFFFFu);
    ASSERT_NE(capture->ImageSensorGet(), nullptr);
    ASSERT_EQ(supply.DeviceAt(0, POWER_RAIL_SENSOR), capture->ImageSensorGet());
    PowerCycle(supply, POWER_RAIL_SENSOR);
    ASSERT_EQ(capture->InstallFakeSensor(imx303::kChipId), 0);
    EXPECT_EQ(supply.DeviceAt(0, POWER_RAIL_SENSOR), nullptr);
    PowerCycle(supply, POWER_RAIL_SENSOR);
    // The fake sensor is brought up, its module read, as the channel comes up.
    ASSERT_EQ(capture->Run(), 0);
    capture->Stop();
    board.PlaceholderBusSet(nullptr);
}

// The filter's deletion takes its sensor and actuator off the supply before deleting them.
TEST_F(CaptureDiscovery, ADeletedFiltersSensorAndActuatorLeaveThePowerSupply) {
    CServingSupply supply;
    sim::camera::FocusActuator actuator(sim::camera::kSx8750Profile);
    ActuatorModuleRun(actuator);
    ASSERT_NE(capture->FocusDevice(), nullptr);
    ASSERT_EQ(supply.DeviceAt(0, POWER_RAIL_SENSOR), capture->ImageSensorGet());
    ASSERT_EQ(supply.DeviceAt(0, POWER_RAIL_FOCUS), capture->FocusDevice());
    capture->Stop();
    delete capture;
    capture = nullptr;
    EXPECT_EQ(supply.DeviceAt(0, POWER_RAIL_SENSOR), nullptr);
    EXPECT_EQ(supply.DeviceAt(0, POWER_RAIL_FOCUS), nullptr);
    PowerCycle(supply, POWER_RAIL_SENSOR);
    PowerCycle(supply, POWER_RAIL_FOCUS);
}

// The lens service's registry of the channels' modules: the calls it took.
class CModuleRegistry final : public CLensModuleRegistry {
public:
    struct sModule {
        size_t channel;
        uint32_t sensorId, lensId, actuatorId, integratorId;
    };
    void SetSensorModuleInfo(size_t channel, uint32_t sensorId, uint32_t lensId,
                             uint32_t actuatorId, uint32_t integratorId) override {
        modules.push_back({channel, sensorId, lensId, actuatorId, integratorId});
    }
    std::vector<sModule> modules;
};

// The channel tells the lens service its module when it brings the module up and when a fake
// sensor takes the place of the found one: the sensor's id and the module ids of its
// information, so that the host's lens-calibration query finds the module's entry.
TEST_F(CaptureDiscovery, TheLensServiceLearnsTheModuleAtBringUpAndFromAFakeSensor) {
    CModuleRegistry lens;
    CSMBusControllerDummy placeholder("Placeholder", nullptr);  // where the fake sensors answer
    board.PlaceholderBusSet(&placeholder);
    // The module's build information: integrator 11, actuator 5, lens 6.
    namespace cal = sim::calibration;
    cal::BuildInfo build;
    build.plant = 11;
    build.component[3] = 5;
    build.component[4] = 6;
    cal::RecordImage image(2);
    image.Add(cal::Record::kBldInfo, cal::BuildInfoGeneration2(build));
    std::fill(model->Memory().begin(), model->Memory().end(), 0xFF);
    std::copy(image.Bytes().begin(), image.Bytes().end(), model->Memory().begin());
    CImageCaptureCore::ProbeHintSet(0, CImageCaptureCore::kHintSensor, 0);
    ASSERT_EQ(capture->Run(), 0);
    ASSERT_NE(capture->ImageSensorGet(), nullptr);
    const auto expect = [&](const CModuleRegistry::sModule& got, uint32_t id) {
        sCImageSensorInfo info{};
        capture->ImageSensorGet()->InfoGet(&info);
        EXPECT_EQ(got.channel, 0u);
        EXPECT_EQ(got.sensorId, id);
        EXPECT_EQ(got.lensId, info.module.moduleLensID);
        EXPECT_EQ(got.actuatorId, info.module.actuatorId);
        EXPECT_EQ(got.integratorId, info.module.moduleIntegrator);
    };
    ASSERT_EQ(lens.modules.size(), 1u);
    expect(lens.modules[0], CImageSensorIMX403::kChipId);
    EXPECT_EQ(lens.modules[0].integratorId, 11u);
    EXPECT_EQ(lens.modules[0].actuatorId, 5u);
    EXPECT_EQ(lens.modules[0].lensId, 6u);
    // A second reset finds the module read and registers nothing again.
    ASSERT_EQ(capture->Reset(0, true), 0);
    EXPECT_EQ(lens.modules.size(), 1u);
    capture->Stop();

    ASSERT_EQ(capture->InstallFakeSensor(imx303::kChipId), 0);
    ASSERT_EQ(lens.modules.size(), 2u);
    expect(lens.modules[1], imx303::kChipId);
    // The placeholder is no module.
    ASSERT_EQ(capture->InstallFakeSensor(0xBEEF), 0);
    EXPECT_EQ(lens.modules.size(), 2u);
    board.PlaceholderBusSet(nullptr);
}

// The registry of the image flow, as far as the capture filter reaches it.
class CChannelTunings final : public CTuningParamRegistry {
public:
    CSensorTuningParam* ByChannel(size_t channel) const override {
        return channel < 6 ? tunings[channel] : nullptr;
    }
    int TuningParamRegister(size_t channel, CSensorTuningParam* params) override {
        if (channel >= 6)
            return -1;
        tunings[channel] = params;
        return 0;
    }
    int TuningParamUnregister(size_t channel) override {
        return TuningParamRegister(channel, nullptr);
    }
    CSensorTuningParam* tunings[6] = {};
};

// The blocks that look a frame's sensor up by its id find the tuning the channel's sensor came
// with; a replaced tuning leaves the registry before it is deleted, and so does the filter's last.
TEST_F(CaptureDiscovery, TheFoundSensorsTuningIsRegisteredForTheChannelWhileItLasts) {
    CChannelTunings registry;
    ASSERT_NE(capture->SensorDiscover(), 0xFFFFu);
    ASSERT_NE(registry.tunings[0], nullptr);
    EXPECT_EQ(registry.tunings[0], capture->TuningParams());
    EXPECT_EQ(registry.tunings[0]->IDGet(), CImageSensorIMX403::kChipId);
    EXPECT_EQ(capture->InstallFakeSensor(0xBEEF), 0);
    EXPECT_EQ(registry.tunings[0], capture->TuningParams()) << "the placeholder's generic tuning";
    EXPECT_EQ(registry.tunings[0]->IDGet(), 0u);
    delete capture;
    capture = nullptr;
    EXPECT_EQ(registry.tunings[0], nullptr);
}

TEST_F(CaptureDiscovery, AnUnknownDeviceKindChangesNothing) {
    ASSERT_NE(capture->SensorDiscover(), 0xFFFFu);
    CImageSensor* sensor = capture->ImageSensorGet();
    EXPECT_EQ(capture->AttachDevice(static_cast<eDeviceType>(10), nullptr), -1);
    EXPECT_EQ(capture->ImageSensorGet(), sensor);
}

// A tear-down forgets the storage's sections, the sensor letting go of its lens-shading section
// first; the next set-up reads them again, so that the host finds the module's storage as before.
// The sections take the first page each validates on: once all four have, the pages after it
// are not read from the module.
TEST_F(CaptureDiscovery, TheStorageIsReadOnlyUpToThePageOnWhichEverySectionValidates) {
    using sim::calibration::EepromSection;
    for (const size_t page : {size_t{0}, size_t{2}}) {
        SCOPED_TRACE(page);
        sim::calibration::EepromImage image(1);
        std::vector<uint8_t> serial(28, 0);
        serial[0] = 1;  // layout 1
        image.Put(page, EepromSection::kSerial, serial);
        image.Put(page, EepromSection::kColor, {0x01, 0x10, 0x02, 0x20, 0x03, 0x30, 0x04, 0x40});
        image.Put(page, EepromSection::kLsc, std::vector<uint8_t>(32, 7));
        std::vector<uint8_t> dpc(image.Length(EepromSection::kDpc) - 6, 0);
        dpc[0] = 0x21;  // defect format 2
        image.Put(page, EepromSection::kDpc, dpc);
        image.Bytes()[0] = 1;
        // The first module comes up with the channel, the second at the set-up after a tear-down.
        if (page != 0)
            ASSERT_EQ(capture->TearDown(), 0);
        ModuleMemoryAttach(image);
        ASSERT_EQ(page == 0 ? capture->Run() : capture->Setup(), 0);
        const sNVStorageSections* sections = capture->StorageSectionsGet();
        ASSERT_NE(sections, nullptr);
        for (size_t s = 0; s < 4; s++)
            EXPECT_TRUE(sections->valid[s]) << "section " << s;
        EXPECT_EQ(sections->serial.CurrentBank(), page);
        EXPECT_EQ(sections->dpc.CurrentBank(), page);
        size_t end = 0;
        for (const auto& t : eeprom->Transfers())
            end = std::max(end, t.address + t.length);
        EXPECT_EQ(end, (page + 1) * sim::calibration::EepromImage::kBankSize)
            << "the module's memory read to its last needed page";
    }
    capture->Stop();
}

// The module's storage carries the display's ambient-light calibration record, as long as its
// layout gives it; a blank storage has none.
TEST_F(CaptureDiscovery, TheStoragesAmbientLightRecordIsAsLongAsItsLayoutGives) {
    struct sCase {
        uint8_t layout;
        int length;  // -1: no record
    } const cases[] = {{1, 32}, {3, 32}, {4, 128}, {0, -1}};
    bool first = true;
    for (const sCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.layout));
        sim::calibration::EepromImage image(1);
        image.Bytes()[0] = c.layout;
        ModuleMemoryAttach(image);
        // The first module comes up with the channel, the others at the set-up after a tear-down.
        ASSERT_EQ(first ? capture->Run() : capture->Setup(), 0);
        first = false;
        const CDispAlsCal* record = capture->DispAlsCalGet();
        if (c.length < 0) {
            EXPECT_EQ(record, nullptr);
        } else {
            ASSERT_NE(record, nullptr);
            EXPECT_STREQ(record->Name(), "IC00DispAlsCal");
            EXPECT_EQ(record->IDGet(), 0x20Eu);
            EXPECT_EQ(record->DeviceIdGet(), 0x20Eu);
            EXPECT_EQ(record->StorageGet(), capture->StorageGet());
            EXPECT_EQ(record->LengthGet(), static_cast<uint32_t>(c.length));
        }
        ASSERT_EQ(capture->TearDown(), 0);
        EXPECT_EQ(capture->DispAlsCalGet(), nullptr) << "forgotten with the sections";
    }
}

TEST_F(CaptureDiscovery, ATearDownForgetsTheStorageSectionsAndTheNextSetUpReadsThemAgain) {
    using sim::calibration::EepromSection;
    sim::calibration::EepromImage image(1);
    std::vector<uint8_t> serial(28, 0);
    serial[0] = 1;  // layout 1
    image.Put(0, EepromSection::kSerial, serial);
    image.Put(0, EepromSection::kLsc, std::vector<uint8_t>(32, 7));
    ModuleMemoryAttach(image);
    ASSERT_EQ(capture->Run(), 0);
    // A discovery with the sections read hands them to the new driver.
    ASSERT_EQ(capture->SensorDiscover(), Imx403Entry());
    const sNVStorageSections* sections = capture->StorageSectionsGet();
    ASSERT_NE(sections, nullptr);
    ASSERT_TRUE(sections->valid[2]) << "the lens-shading section validated";
    ASSERT_EQ(capture->ImageSensorGet()->StorageLscCalGet(), &sections->lsc);

    ASSERT_EQ(capture->TearDown(), 0);
    EXPECT_EQ(capture->StorageSectionsGet(), nullptr);
    EXPECT_EQ(capture->ImageSensorGet()->StorageLscCalGet(), nullptr) << "the sensor let go first";

    ASSERT_EQ(capture->Setup(), 0);
    sections = capture->StorageSectionsGet();
    ASSERT_NE(sections, nullptr);
    EXPECT_TRUE(sections->valid[0]);
    EXPECT_TRUE(sections->valid[2]);
    EXPECT_EQ(capture->ImageSensorGet()->StorageLscCalGet(), &sections->lsc);
    sCICNVStorageInfo summary{};
    ASSERT_EQ(capture->NVStorageInfoGet(0, &summary), 0);
    EXPECT_EQ(summary.entries[3].valid, 1) << "the host finds the section again";
    capture->Stop();
}

}  // namespace

// Command 77 carries the host's key to the sensor and, once the sensor has booted with it, the
// sensor's own key back, its length through the length reference.
TEST_F(CaptureDiscovery, SensorPublicKeyCarriesTheHostsKeyInAndTheSensorsKeyOut) {
    sim::camera::ImageSensor front(clock, sim::camera::kImx414Profile, board.Supplies(),
                                   &board.Clock());
    bus->Attach(0x10, front);
    std::unique_ptr<CImageSensor> sensor(
        CImageSensorIMX414::IsAttached(bus.get(), "CH0Sensor", nullptr, nullptr, 0, 0));
    ASSERT_NE(sensor, nullptr);
    capture->m_sensor = sensor.get();

    std::array<uint8_t, 128> key{};
    uint32_t keyLength = 0;
    const auto send = [&](bool read) {
        sICCmdSensorPublicKey record{};
        record.verify = read ? 1 : 0;
        record.key = key.data();
        record.keyLength = &keyLength;
        std::vector<uint8_t> block(ICCmdRecordOffset(77) + sizeof record);
        std::memcpy(block.data() + ICCmdRecordOffset(77), &record, sizeof record);
        return static_cast<long>(
            capture->CmdProcessor(77, block.size(), block.size(), block.data()));
    };

    // Before the boot the sensor has no key to offer.
    keyLength = key.size();
    EXPECT_EQ(send(true), 0);
    EXPECT_EQ(keyLength, 0u);

    const auto& hostKey = sim::camera::kImx414Chip.hostKey;
    std::copy(hostKey.begin(), hostKey.end(), key.begin());
    keyLength = hostKey.size();
    EXPECT_EQ(send(false), 0);
    // A certificate and a patch closed by the start pair; the host key goes in with the patch.
    std::vector<uint8_t> cert, patch;
    const auto record = [](std::vector<uint8_t>& s, uint16_t r, uint8_t v) {
        s.insert(s.end(), {static_cast<uint8_t>(r >> 8), static_cast<uint8_t>(r), v});
    };
    for (uint16_t r = 0x1200; r < 0x1210; r++)
        record(cert, r, static_cast<uint8_t>(r));
    for (uint16_t r = 0x2000; r < 0x2030; r++)
        record(patch, r, static_cast<uint8_t>(r));
    record(patch, 0x1103, 1);
    record(patch, 0x1113, 1);
    std::vector<uint8_t> file(32);
    const uint32_t lengths[] = {static_cast<uint32_t>(cert.size()),
                                static_cast<uint32_t>(patch.size()), 0};
    std::memcpy(file.data() + 4, lengths, sizeof lengths);
    file.insert(file.end(), cert.begin(), cert.end());
    file.insert(file.end(), patch.begin(), patch.end());
    ASSERT_EQ(sensor->SecureBootSeqSet(file.data(), static_cast<uint32_t>(file.size())), 0);
    ASSERT_EQ(sensor->ConfigSet(0), 0);

    key.fill(0);
    keyLength = key.size();
    EXPECT_EQ(send(true), 0);
    ASSERT_EQ(keyLength, 128u);
    EXPECT_TRUE(std::equal(key.begin(), key.end(), sim::camera::kImx414Chip.sensorKey.begin()));

    capture->m_sensor = nullptr;
}

// The IMX405 module names a focus actuator: the channel looks for it on the bus that the board
// wires to the module's actuator, keeps the driver that answers and reports its identity.
TEST_F(CaptureDiscovery, TheModulesFocusActuatorIsFoundOnItsWiredBus) {
    sim::camera::FocusActuator actuator(sim::camera::kSx8750Profile);
    ActuatorModuleRun(actuator);
    ASSERT_NE(capture->FocusDevice(), nullptr);
    EXPECT_EQ(capture->FocusDevice()->IDGet(), 0x8750u);
    EXPECT_EQ(capture->OisDevice(), nullptr);
    EXPECT_FALSE(actuator.writes().empty()) << "the chip was set up at its probe";
    size_t entry = 0;
    while (camera_probe::_focusArray[entry] != &CAutoFocusSX8750::IsAttached)
        entry++;
    EXPECT_EQ(CImageCaptureCore::ProbeHint(0, CImageCaptureCore::kHintFocus), entry);
    capture->Stop();
}

std::string g_report;
int Collect(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_report += line;
    return n;
}

// The channel's report names its focus actuator and its strobe, each with the probe hint that
// found it, and the frame-skipping interval in force.
TEST_F(CaptureDiscovery, TheReportNamesTheFocusActuatorAndTheStrobeWithTheirProbeHints) {
    sim::camera::FocusActuator actuator(sim::camera::kSx8750Profile);
    ActuatorModuleRun(actuator);
    ASSERT_NE(capture->FocusDevice(), nullptr);
    class Strobe final : public CStrobeDriver {
    public:
        Strobe() : CStrobeDriver("TestStrobe", nullptr, nullptr, nullptr, 0x33) {}
        int Reset() override { return 0; }
        int Standby(bool) override { return 0; }
        int PowerOff() override { return 0; }
        void SetStrobe(uint32_t) override {}
        void DurationGet(uint32_t*, uint32_t*) override {}
    };
    auto* strobe = new Strobe;  // the channel owns it once attached
    ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, static_cast<CStrobeDriver*>(strobe)), 0);
    CImageCaptureCore::ProbeHintSet(0, CImageCaptureCore::kHintStrobe, 2);
    capture->m_sync.currentRatio = 3;

    g_report.clear();
    static_cast<CObject*>(capture)->Info(&Collect);
    char focus[96], flash[96];
    std::snprintf(
        focus, sizeof focus, "  Auto Focus = %p [%zu] [%s]\n",
        static_cast<const void*>(capture->FocusDevice()),
        static_cast<size_t>(CImageCaptureCore::ProbeHint(0, CImageCaptureCore::kHintFocus)),
        capture->FocusDevice()->Name());
    std::snprintf(flash, sizeof flash, "  Strobe = %p [2] [TestStrobe]\n",
                  static_cast<const void*>(static_cast<CStrobeDriver*>(strobe)));
    EXPECT_NE(g_report.find(focus), std::string::npos) << g_report;
    EXPECT_NE(g_report.find(flash), std::string::npos) << g_report;
    EXPECT_NE(g_report.find("  Channel = 0 SIF 0 frameSkippingInterval 3\n"), std::string::npos)
        << g_report;
    capture->Stop();
}

// An actuator that does not acknowledge is none: the channel comes up without one.
TEST_F(CaptureDiscovery, AChannelWhoseActuatorRefusesComesUpWithoutOne) {
    model = std::make_unique<sim::camera::ImageSensor>(clock, sim::camera::kImx405Profile,
                                                       board.Supplies(), &board.Clock());
    bus->Attach(sim::camera::kImx405Profile.address, *model);
    sim::camera::FocusActuator actuator(sim::camera::kSx8750Profile);
    actuator.SetNack(true);
    bus->Attach(actuator.profile().address, actuator);
    channels[0].connectivity.focusBus = 4;
    capture->focusBus = bus.get();
    CImageCaptureCore::ProbeHintSet(0, CImageCaptureCore::kHintSensor, 0);
    CImageCaptureCore::ProbeHintSet(0, CImageCaptureCore::kHintFocus, 3);
    ASSERT_EQ(capture->Run(), 0);
    ASSERT_NE(capture->ImageSensorGet(), nullptr);
    EXPECT_EQ(capture->FocusDevice(), nullptr);
    EXPECT_EQ(CImageCaptureCore::ProbeHint(0, CImageCaptureCore::kHintFocus), 3u)
        << "the hint stays where it was";
    capture->Stop();
}

namespace {

// Serves command `Id` with `record` in a block of its row's length less `shortBy` bytes, as the
// caller posts it; the record comes back with the handler's answer.
template <int32_t Id>
long Serve(CDiscoveringCapture& capture, ICCmdRecord<Id>& record, size_t shortBy = 0) {
    std::vector<uint8_t> block(ICCmdRecordOffset(Id) + sizeof record);
    std::memcpy(block.data() + ICCmdRecordOffset(Id), &record, sizeof record);
    const size_t bytes = block.size() - shortBy;
    const auto status =
        static_cast<long>(static_cast<int>(capture.CmdProcessor(Id, bytes, bytes, block.data())));
    std::memcpy(&record, block.data() + ICCmdRecordOffset(Id), sizeof record);
    return status;
}

sICCmdBusAccess Transfer(uint8_t device, uint16_t address, std::initializer_list<uint8_t> data,
                         size_t addressLength = 2) {
    sICCmdBusAccess t{};
    t.device = device;
    t.address[0] = static_cast<uint8_t>(address >> 8);
    t.address[1] = static_cast<uint8_t>(address);
    t.addressLength = addressLength;
    std::copy(data.begin(), data.end(), t.data);
    t.dataLength = data.size();
    return t;
}

// A status LED that keeps what it was told.
class RecordingStatusLed final : public CStatusLedDevice {
public:
    int BrightnessSet(uint16_t b) override {
        brightness = b;
        return 0;
    }
    uint16_t BrightnessGet() const override { return brightness; }
    int DebugSet(uint8_t o, uint16_t f, uint16_t s) override {
        debug = {o, f, s};
        return 0;
    }
    uint16_t brightness = 0;
    std::array<uint16_t, 3> debug{};
};

}  // namespace

// Raw transfers on the module's bus write and read the device the host names; a transfer that
// the device does not take is reported in the record, and lengths beyond the record's room are
// refused before anything reaches the bus.
TEST_F(CaptureDiscovery, RawBusTransfersReachTheModulesDevicesAndReportTheirOutcome) {
    sim::calibration::EepromImage image(1);
    ModuleMemoryAttach(image);
    sICCmdBusAccess write = Transfer(0x51, 0x0120, {0xDE, 0xAD, 0xBE, 0xEF});
    write.failed = 7;
    ASSERT_EQ(Serve<32>(*capture, write), 0);
    EXPECT_EQ(write.failed, 0u);
    EXPECT_EQ(eeprom->Bytes()[0x120], 0xDE);
    EXPECT_EQ(eeprom->Bytes()[0x123], 0xEF);
    sICCmdBusAccess read = Transfer(0x51, 0x0121, {0, 0, 0});
    ASSERT_EQ(Serve<31>(*capture, read), 0);
    EXPECT_EQ(read.failed, 0u);
    EXPECT_EQ((std::array<uint8_t, 3>{read.data[0], read.data[1], read.data[2]}),
              (std::array<uint8_t, 3>{0xAD, 0xBE, 0xEF}));

    struct Case {
        const char* what;
        int32_t id;
        sICCmdBusAccess transfer;
        long status;
    };
    const size_t written = eeprom->Transfers().size();
    for (Case c : {Case{"no device at the address", 31, Transfer(0x33, 0, {0}), 0},
                   Case{"a write past the memory's end", 32, Transfer(0x51, 0x7FFF, {1, 2}), 0},
                   Case{"an address of eight bytes", 31, Transfer(0x51, 0, {0}, 8), -1},
                   Case{"nine bytes of data", 32,
                        [] {
                            sICCmdBusAccess t = Transfer(0x51, 0, {1});
                            t.dataLength = 9;
                            return t;
                        }(),
                        -1}}) {
        SCOPED_TRACE(c.what);
        const long status =
            c.id == 31 ? Serve<31>(*capture, c.transfer) : Serve<32>(*capture, c.transfer);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(c.transfer.failed, 1u);
    }
    EXPECT_EQ(eeprom->Transfers().size(), written) << "nothing was written";
    sICCmdBusAccess shortFrame = Transfer(0x51, 0x0120, {0});
    EXPECT_NE(Serve<31>(*capture, shortFrame, 4), 0) << "a frame short of its record";
}

// The phase-pixel defect correction comes from the sensor; without one the answer is cleared
// below its header and the command fails.
TEST_F(CaptureDiscovery, TheDefectCorrectionAnswerComesFromTheSensorOrIsCleared) {
    sCIspCmdChSensorFPDCGet answer;
    std::memset(&answer, 0xA5, sizeof answer);
    sICCmdSensorFPDCGet r{.fpdc = &answer};
    EXPECT_EQ(Serve<78>(*capture, r), -1);
    EXPECT_EQ(answer.header[2], 0xA5A5A5A5u) << "the header is the caller's";
    EXPECT_EQ(answer.revision, 0u);
    EXPECT_EQ(answer.valid, 0u);
    const auto* coeffs = reinterpret_cast<const uint8_t*>(&answer.coeffs);
    EXPECT_TRUE(std::all_of(coeffs, coeffs + sizeof answer.coeffs, [](uint8_t b) { return !b; }));

    // The IMX403 reads its correction from its module's calibration, which this one lacks: its
    // refusal is the answer, and the caller's record is left as it was.
    ASSERT_NE(capture->SensorDiscover(), 0xFFFFu);
    std::memset(&answer, 0xA5, sizeof answer);
    EXPECT_EQ(Serve<78>(*capture, r), -1);
    EXPECT_EQ(answer.valid, 0xA5A5A5A5u);
    // A sensor without phase pixels answers an empty correction.
    ASSERT_EQ(capture->InstallFakeSensor(0xBEEF), 0);
    EXPECT_EQ(Serve<78>(*capture, r), 0);
    EXPECT_EQ(answer.valid, 0u);
    sICCmdSensorFPDCGet none{};
    EXPECT_EQ(Serve<78>(*capture, none), -1);
    capture->Stop();
}

// Before discovery the capture has no receiver and no strobe: their error counts are 0, each
// with its warning line from a debug level of 20.
TEST_F(CaptureDiscovery, AnAbsentReceiversOrStrobesErrorCountIsZeroWithAWarning) {
    struct sCase {
        uint32_t source;
        const char* line;
    };
    const sCase cases[] = {
        {0, "WRN: src = 0 when MIPI is not available, return errorCount = 0!!!\n"},
        {8, "WRN: src = 0 when Strobe is not available, return errorCount = 0!!!\n"}};
    for (const sCase& c : cases) {
        for (const int level : {19, 20}) {
            SCOPED_TRACE(testing::Message() << "source " << c.source << " level " << level);
            kfx::testing::LoggedLines lines(kfx::testing::LoggedLines::kErrors);
            capture->DbgLevelSet(level);
            uint32_t count = 7;
            sICCmdErrorCountGet r{.source = c.source, .count = &count};
            EXPECT_EQ(Serve<69>(*capture, r), 0);
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(lines.Text(), level >= 20 ? c.line : "");
        }
    }
    capture->DbgLevelSet(0);
    capture->Stop();
}

// The metadata's copy of the module storage is on only with a sensor, at the sensor's size.
TEST_F(CaptureDiscovery, TheMetadatasStorageCopyTakesTheSensorsStorageSize) {
    sICCmdFlag on{.on = 1};
    ASSERT_EQ(Serve<87>(*capture, on), 0);
    EXPECT_FALSE(capture->MetaStorageCopyOn()) << "no sensor";
    EXPECT_EQ(capture->MetaStorageCopySize(), 0u);
    ASSERT_NE(capture->SensorDiscover(), 0xFFFFu);
    ASSERT_GT(capture->ImageSensorGet()->NVMDataSizeGet(), 0u);
    ASSERT_EQ(Serve<87>(*capture, on), 0);
    EXPECT_TRUE(capture->MetaStorageCopyOn());
    EXPECT_EQ(capture->MetaStorageCopySize(), capture->ImageSensorGet()->NVMDataSizeGet());
    sICCmdFlag off{};
    ASSERT_EQ(Serve<87>(*capture, off), 0);
    EXPECT_FALSE(capture->MetaStorageCopyOn());
    EXPECT_EQ(capture->MetaStorageCopySize(), 0u);
    capture->Stop();
}

// The status LED's commands carry no channel and reach the LED the board fitted; without one
// they fail.
TEST_F(CaptureDiscovery, TheStatusLedCommandsReachTheFittedLedOrFail) {
    uint16_t brightness = 0xFFFF;
    sICCmdStatusLEDBrightnessManSet set{.brightness = 300};
    sICCmdStatusLEDBrightnessManGet get{.brightness = &brightness};
    sICCmdStatusLEDDebugSet debug{.on = 1, .first = 0x1234, .second = 0x5678};
    EXPECT_EQ(Serve<157>(*capture, set), -1);
    EXPECT_EQ(Serve<158>(*capture, get), -1);
    EXPECT_EQ(brightness, 0xFFFF);
    EXPECT_EQ(Serve<159>(*capture, debug), -1);

    RecordingStatusLed led;
    capture->StatusLedAttach(&led);
    EXPECT_EQ(Serve<157>(*capture, set), 0);
    EXPECT_EQ(led.brightness, 300);
    EXPECT_EQ(Serve<158>(*capture, get), 0);
    EXPECT_EQ(brightness, 300);
    EXPECT_EQ(Serve<159>(*capture, debug), 0);
    EXPECT_EQ(led.debug, (std::array<uint16_t, 3>{1, 0x1234, 0x5678}));
    sICCmdStatusLEDBrightnessManGet nowhere{};
    EXPECT_EQ(Serve<158>(*capture, nowhere), -1);
    EXPECT_NE(Serve<157>(*capture, set, 2), 0) << "a frame short of its record";
    capture->StatusLedAttach(nullptr);
}
