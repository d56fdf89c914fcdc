// Channel 2's earlier-family capture filter finds its sensor on the bus the board wires to it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "camera/board/CSystemConfigurator.h"
#include "camera/board/tunables/TunableManager.h"
#include "camera/capture/capture_command_records.h"
#include "camera/capture/capture_commands.h"
#include "camera/capture_early/CImageCaptureAlder.h"
#include "camera/common/util/isp_clock.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/drivers/LPDP/CLPDPFennel/CLPDPFennel.h"
#include "camera/drivers/MIPI/Fennel/CMipiCsi2_Fennel.h"
#include "camera/sensors/sensor_lists.h"
#include "sim/devices/camera/calibration/eeprom_device.h"
#include "sim/devices/camera/calibration/eeprom_image.h"
#include "sim/devices/camera/i2c_bus.h"
#include "sim/devices/camera/i2c_controller.h"
#include "sim/devices/camera/lpdp_receiver.h"
#include "tests/isp/IspBench.h"
#include "tests/lumen/capture/installed_module.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

constexpr uint64_t kChannel = 2;

// The sensor input clocks as the filter switches them, each call with whether the filter had a
// sensor at the time.
class CClockLog final : public CIspClockControl {
public:
    explicit CClockLog(CImageCaptureAlder*& capture) : m_capture(capture) {}
    int IspSensorInputClockInit(uint32_t port, uint32_t, bool) override { return Note("on", port); }
    int IspSensorInputClockOff(uint32_t port) override { return Note("off", port); }
    uint32_t SensorInputClockGet(uint64_t) override { return 0; }
    uint32_t IspTimestampFrequency() override { return 0; }
    void IspClockOff() override {}
    uint32_t ClockToMicroSecondConvert(uint32_t ticks) override { return ticks; }
    std::vector<std::string> calls;

private:
    int Note(const char* what, uint32_t port) {
        const bool found = m_capture && m_capture->ImageSensorGet();
        calls.push_back(std::string(what) + " " + std::to_string(port) +
                        (found ? " found" : " searching"));
        return 0;
    }
    CImageCaptureAlder*& m_capture;
};

class EarlyDiscovery : public isp::testing::IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        config = CConfigDrv::Instance(nullptr);
        model = std::make_unique<sim::camera::ImageSensor>(clock, sim::camera::kImx403Profile,
                                                           board.Supplies(), &board.Clock());
        bus = std::make_unique<sensor_rig::DirectBus>();
        bus->Attach(0x10, *model);
        channels[kChannel].connectivity.probeList = eProbeList::kGeneric;
        CSystemConfigurator::vcList = channels;
        CSystemConfigurator::totVCs = kChannel + 1;
        capture = new CImageCaptureAlder("IC02", nullptr, 50, kChannel, false);
        watched = capture;
        ASSERT_EQ(capture->AttachDevice(kDeviceI2CController,
                                        reinterpret_cast<CDeviceDriver*>(bus.get())),
                  0);
    }
    void TearDown() override {
        if (capture)
            capture->Stop();
        delete capture;
        CSystemConfigurator::vcList = nullptr;
        CSystemConfigurator::totVCs = 0;
        bus.reset();
        model.reset();
        delete config;
        IspBench::TearDown();
    }

    CConfigDrv* config = nullptr;
    sensor_rig::Board board;
    std::unique_ptr<sim::camera::ImageSensor> model;
    std::unique_ptr<sensor_rig::DirectBus> bus;
    std::unique_ptr<sim::calibration::EepromDevice> eeprom;
    sVirtualChannel channels[kChannel + 1] = {{0, -1, {}}, {1, -1, {}}, {2, -1, {}}};
    CImageCaptureAlder* capture = nullptr;
    CImageCaptureAlder* watched = nullptr;
};

// The search runs with the camera's sensor clock on, and the clock is off again once it is over.
TEST_F(EarlyDiscovery, TheSensorIsSearchedForWithItsInputClockRunning) {
    CClockLog clocks(watched);
    capture->SensorDiscover();
    EXPECT_EQ(clocks.calls, (std::vector<std::string>{"on 2 searching", "off 2 searching"}));
}

// The display's ambient-light calibration is the module storage's 32 bytes from 526 in the first
// formats: device 9 reads within them and nothing past them.
TEST_F(EarlyDiscovery, TheDisplayCalibrationIsAWindowOfTheModuleStorage) {
    sim::calibration::EepromImage image(1);
    image.Bytes()[0] = 1;
    for (size_t i = 0; i < 40; i++)
        image.Bytes()[526 + i] = static_cast<uint8_t>(0xC0 + i);
    eeprom = std::make_unique<sim::calibration::EepromDevice>(0x8000,
                                                              /*lowAddressByteFirst=*/false);
    std::copy(image.Bytes().begin(), image.Bytes().end(), eeprom->Bytes().begin());
    bus->Attach(0x51, *eeprom);
    CImageCaptureCore::ProbeHintSet(kChannel, CImageCaptureCore::kHintStorage, 0);
    ASSERT_EQ(capture->Run(), 0);
    ASSERT_NE(capture->DisplayCalibration(), nullptr);
    EXPECT_EQ(capture->DisplayCalibration()->GetSize(), 32u);
    const auto window = static_cast<eCICDevice>(9);
    struct Case {
        const char* what;
        uint32_t offset, length, delivered;
    };
    for (const Case& c : {Case{"the whole window", 0, 32, 32}, Case{"its last byte", 31, 1, 1},
                          Case{"past its end", 16, 32, 0}, Case{"beyond it", 32, 1, 0}}) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> got(40, 0xAA);
        uint32_t size = c.length;
        ASSERT_EQ(capture->DeviceNVMGet(kChannel, window, got.data(), c.offset, &size), 0);
        EXPECT_EQ(size, c.delivered);
        for (uint32_t i = 0; i < c.delivered; i++)
            EXPECT_EQ(got[i], 0xC0 + c.offset + i) << i;
        EXPECT_EQ(got[c.delivered], 0xAA) << "nothing written past what was read";
    }
    // The storages' report carries the window last, with the storage's bank and its size.
    sCICNVStorageInfo info{};
    ASSERT_EQ(capture->NVStorageInfoGet(kChannel, &info), 0);
    EXPECT_EQ(info.entries[5].valid, 1);
    EXPECT_EQ(info.entries[5].size, 32u);
    EXPECT_EQ(info.entries[5].identity[1], info.entries[0].identity[1]) << "the storage's banks";
}

}  // namespace

namespace {

// Before a sensor is found, the defect table's answer is an empty table with no entries.
TEST_F(EarlyDiscovery, WithoutASensorTheDefectTableAndItsCountAreCleared) {
    const uint32_t held[2] = {1, 2};
    sCImageSensorStaticDefecTableInfo table{held, sizeof held, 2};
    ASSERT_EQ(capture->Run(), 0);
    ASSERT_EQ(capture->ImageSensorGet(), nullptr);
    sICCmdSensorDefectTableGet get{.type = 0, .info = &table, .entries = 7};
    ASSERT_EQ(ICCmdPost<47>(*capture, kChannel, get, &get), 0);
    EXPECT_EQ(table.table, nullptr);
    EXPECT_EQ(table.byteCount, 0u);
    EXPECT_EQ(table.entryCount, 0u);
    EXPECT_EQ(get.entries, 0u) << "not the count the host sent";
    capture->Stop();
}

// The host's hardware query right after an install reads the new sensor's module and answers
// with it: each module item lies where the host reads it and holds what the module's memory
// holds.
TEST_F(EarlyDiscovery, TheFirstHardwareQueryAfterAnInstallAnswersTheModuleItJustRead) {
    capture_rig::InstalledModule module(clock, board);
    ASSERT_EQ(capture->Run(), 0);
    ASSERT_EQ(capture->SensorInstall(kChannel, capture_rig::InstalledModule::kId, nullptr), 0);
    ASSERT_NE(capture->ImageSensorGet(), nullptr);
    sCICHwInfo hardware{};
    ASSERT_EQ(capture->HwInfoGet(kChannel, &hardware, false), 0);
    module.ExpectReported(hardware);
    capture->Stop();
}

// A filter of its own, on the board: what it installed is read back.
class CLoneCapture final : public CImageCaptureAlder {
public:
    using CImageCaptureAlder::CImageCaptureAlder;
    using CImageCaptureAlder::InstallDevices;
    const CLPDP* Receiver() const { return m_lpdp; }
    const CSMBusController* Bus() const { return m_i2c; }
    const CMipiCsi2* Receiver2() const { return m_mipi; }
};

}  // namespace

// A lone filter wired to no sensor bus takes the board's dummy bus and probes nothing on it; its
// side-band receiver is the board's.
TEST_F(EarlyDiscovery, OnTheDummyBusTheLoneFilterProbesNoSensorAndTakesTheBoardsReceiver) {
    struct Restore {
        CConfigDrv* config;
        ~Restore() { CConfigDrv::instance = config; }
    } restore{CConfigDrv::instance};
    std::vector<std::unique_ptr<sim::camera::I2cBus>> wires;
    std::vector<std::unique_ptr<sim::camera::I2cController>> controllers;
    for (unsigned n = 0; n < 4; n++) {
        wires.push_back(std::make_unique<sim::camera::I2cBus>(clock));
        controllers.push_back(
            std::make_unique<sim::camera::I2cController>("i2c", clock, *wires[n]));
        IspBench::bus.Map(0x2'2BAF'0000 + n * 0x1000, sim::camera::I2cController::kSize,
                          *controllers[n]);
    }
    sim::camera::LpdpReceiver receiver;
    IspBench::bus.Map(CLPDPFennel::kBase, sim::camera::LpdpReceiver::kSize, receiver);
    struct CBoard final : CSystemConfigurator {
        CBoard()
            : CSystemConfigurator("SysConfig", nullptr, false,
                                  BoardDescribe({kPlatformV93, 0, 0, 0})) {
            m_lpdp = new CLPDPFennel("LPDP", this, CLPDPFennel::kBase);
        }
    } board;
    struct Leave {
        ~Leave() { CConfigDrv::instance = nullptr; }
    } leave;
    CSystemConfigurator::vcList = channels;
    CSystemConfigurator::totVCs = kChannel + 1;
    channels[kChannel].connectivity.sensorBus = -1;
    delete capture;
    auto* lone = new CLoneCapture("IC02", nullptr, 50, kChannel, false);
    capture = watched = lone;
    CClockLog clocks(watched);
    ASSERT_EQ(lone->Run(), 0);
    EXPECT_EQ(lone->Bus(), board.DummyInstanceGet());
    EXPECT_TRUE(clocks.calls.empty()) << clocks.calls.front();
    EXPECT_EQ(lone->ImageSensorGet(), nullptr);
    ASSERT_NE(board.LPDPInstanceGet(), nullptr);
    EXPECT_EQ(lone->Receiver(), board.LPDPInstanceGet());
    capture->Stop();
    delete capture;
    capture = nullptr;
}

// A lone filter installs the MIPI receiver of its sensor interface, on that receiver's register
// blocks; the hardware has receivers for interfaces 0 and 1 only, so a filter on another
// interface has none.
TEST_F(EarlyDiscovery, TheLoneFilterInstallsTheMipiReceiverOfItsInterface) {
    CSystemConfigurator::vcList = channels;
    CSystemConfigurator::totVCs = kChannel + 1;
    struct Case {
        int32_t sif;
        uint64_t receiver;  // 0: none
    };
    for (const Case& c : {Case{0, 0x2'2BAF'4000}, Case{1, 0x2'2BAF'4400}, Case{2, 0}}) {
        SCOPED_TRACE(c.sif);
        channels[kChannel].connectivity.SIF = c.sif;
        delete capture;
        auto* lone = new CLoneCapture("IC02", nullptr, 50, kChannel, false);
        capture = lone;
        ASSERT_EQ(
            lone->AttachDevice(kDeviceI2CController, reinterpret_cast<CDeviceDriver*>(bus.get())),
            0);
        ASSERT_EQ(lone->InstallDevices(), 0);
        if (c.receiver == 0) {
            EXPECT_EQ(lone->Receiver2(), nullptr);
            continue;
        }
        ASSERT_NE(lone->Receiver2(), nullptr);
        const auto* mipi = static_cast<const CMipiCsi2_Fennel*>(lone->Receiver2());
        EXPECT_EQ(mipi->ReceiverBlock(), c.receiver);
        // The driver places the wrapper block a stride per receiver above this bank.
        EXPECT_EQ(mipi->WrapperBank(), 0x2'2BAF'8000u);
        EXPECT_EQ(mipi->ReceiverIndex(), c.sif);
        EXPECT_STREQ(mipi->Name(), "IC02Mipi");
    }
}
