// Two rear cameras in step: the telephoto sensor follows the wide sensor's frame-sync line, and
// the synchroniser under one wrapper pairs their frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "camera/capture/Fennel/CImageCaptureCoreFennel.h"
#include "camera/capture/Fennel/CImageCaptureFennelMultiSyncCams.h"
#include "camera/capture/host_meta_sections.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/drivers/FE/Fennel/CSensorInterfaceFennel.h"
#include "camera/sensors/IMX403/CImageSensorIMX403.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CFilter.h"
#include "kfx/os/kernel.h"
#include "tests/isp/IspBench.h"
#include "tests/lumen/capture/capture_rig.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using sim::camera::SensorInterfaces;

using capture_rig::kPairConfig;
using capture_rig::kPairHeight;
using capture_rig::kPairMetaBuffers;
using capture_rig::kPairRawBuffers;
using capture_rig::kPairStride;
constexpr uint32_t kSynchronisedBit = 1u << 31;
constexpr uint32_t kCounterBits = 0xFFFFFF;
constexpr uint32_t kPropSyncMode = 0x533, kPropHardwareMaster = 0x535, kPropClockMaster = 0x536,
                   kPropSlaveRatio = 0x509;

// Each frame that reached a camera's "ICOut": its number and synchronisation word.
struct sFrame {
    uint32_t number;
    uint32_t syncWord;
    bool dualBank;  // written through both register banks
    uint8_t enqueue;
    uint8_t groupMaster;
    uint32_t flashValue;  // the first of the flash record's frame values
};
using CSink = capture_rig::RecordSink<sFrame>;
sFrame Kept(const sMetaData& meta) {
    return {meta.frameNumber,   capture_rig::SyncWordOf(meta),
            meta.dualBankWrite, meta.stillCapture.enqueue,
            meta.srcChannel,    meta.flash.frameValues[0]};
}

// A sensor whose configuration reads out a second exposure within the frame and writes it through
// the front end's second register bank; it keeps the skip ratio without a register of its own.
class CSifrSensor final : public CImageSensorIMX403 {
public:
    explicit CSifrSensor(CSMBusController* bus)
        : CImageSensorIMX403("CH1Sensor", nullptr, bus, nullptr) {}
    bool IsSifrOnGet(int) const override { return true; }
    bool SifrFrameQuery() const override { return true; }
    void SifrSkipRatioSet(uint32_t ratio) override { m_ratio = ratio; }
    uint32_t SifrSkipRatioGet() const override { return m_ratio; }
    bool SifrDualBankGet(int) const override { return true; }
    void UpdateQuietTime() override {
        quietTimeUpdates++;
        CImageSensorIMX403::UpdateQuietTime();
    }
    int quietTimeUpdates = 0;

private:
    uint32_t m_ratio = 0;
};

// A sensor that reads its phase-detection lines out as a stream of their own.
class CSplitPDSensor final : public CImageSensorIMX403 {
public:
    explicit CSplitPDSensor(CSMBusController* bus)
        : CImageSensorIMX403("CH1Sensor", nullptr, bus, nullptr) {}
    bool SplitPDOnGet() const override { return true; }
};

// A sensor whose configuration's programming holds the task that runs it for `configMs`, once a
// case asks for it.
class CSlowConfigSensor final : public CImageSensorIMX403 {
public:
    explicit CSlowConfigSensor(CSMBusController* bus)
        : CImageSensorIMX403("CH1Sensor", nullptr, bus, nullptr) {}
    int ConfigSet(int config) override {
        if (const int ms = configMs.load(); ms > 0)
            kfx::os::TaskDelay(static_cast<int>(int64_t{ms} * kfx::os::TicksPerSecond() / 1000));
        return CImageSensorIMX403::ConfigSet(config);
    }
    std::atomic<int> configMs{0};
};

// The wide and telephoto cameras, each on its own sensor interface.
class CRearPair final : public CImageCaptureFennelMultiSyncCams {
public:
    CRearPair(CImageSensor* wide, CImageSensor* tele)
        : CImageCaptureFennelMultiSyncCams("ICMultiSync", nullptr, 50, 0, 2),
          m_sensors{wide, tele} {}
    ~CRearPair() override {
        if (Task()) {
            Stop();
            TearDown();
        }
        for (size_t slot = 0; slot < 2; slot++) {
            delete m_cameras[slot];
            m_cameras[slot] = nullptr;
            delete m_sifs[slot];
        }
    }
    void SyncModeSet(uint32_t mode) { m_syncMode = mode; }
    CImageCaptureCoreFennel* Fennel(size_t slot) const {
        return static_cast<CImageCaptureCoreFennel*>(Camera(slot));
    }
    // Set before the stream: at each frame end of the wide camera, its frame's flash record is
    // marked with the frame's number.
    static constexpr uint32_t kFlashMark = 0x5A000000;
    bool markMasterFlash = false;
    // Set before the stream: at a telephoto frame end, once its ratio is in force, the telephoto
    // sensor's second-exposure skip ratio becomes this; the telephoto slot's skip flag once that
    // frame end is processed is kept.
    uint32_t sifrSkipChange = 0;
    bool sifrSkipChanged = false;
    bool skipDecided = false;
    bool skippingAfterChange = true;
    // Called on the wrapper's task at each wide frame end, when set.
    std::function<void()> afterWideFrameEnd;

protected:
    long SignalProcessor(long semaphore) override {
        const bool wideFrameEnd = semaphore == Camera(0)->Signal(kICSignalFrameDone);
        const bool teleFrameEnd = semaphore == Camera(1)->Signal(kICSignalFrameDone);
        if (wideFrameEnd && afterWideFrameEnd)
            afterWideFrameEnd();
        if (wideFrameEnd && markMasterFlash)
            if (sMetaData* record = DistortionRecord(0))
                record->flash.frameValues[0] = kFlashMark | record->frameNumber;
        if (teleFrameEnd && sifrSkipChange && !sifrSkipChanged && SlotSync(1).rvsyncSeen &&
            Camera(1)->SyncState().currentRatio == 3 && Camera(1)->OutputFrameCounter() > 2) {
            m_sensors[1]->SifrSkipRatioSet(sifrSkipChange);
            sifrSkipChanged = true;
        }
        const long result = CImageCaptureFennelMultiSyncCams::SignalProcessor(semaphore);
        if (sifrSkipChanged && !skipDecided && (teleFrameEnd || wideFrameEnd) &&
            !SlotSync(1).frameEnd) {
            skipDecided = true;
            skippingAfterChange = SlotSync(1).skipping;
        }
        return result;
    }

    int InstallDevices() override {
        for (size_t slot = 0; slot < 2; slot++) {
            char name[8] = "IC00";
            name[3] = static_cast<char>('0' + slot);
            auto* camera = new CImageCaptureCoreFennel(name, this, 60, slot, this, false);
            m_cameras[slot] = camera;
            const uint64_t a = CSensorInterfaceFennel::InterfaceAddress(slot);
            m_sifs[slot] = new CSensorInterfaceFennel(
                "SIF", this, a,
                CSensorInterfaceFennel::kWindow1 + (a - CSensorInterfaceFennel::kWindow0));
            camera->SifIndexSet(static_cast<uint32_t>(slot));
            CameraInterfaceSelect(slot, {nullptr, nullptr, nullptr, m_sifs[slot],
                                         m_sifs[slot]->OutputDMAGet(), nullptr, nullptr});
            camera->AttachDevice(kDeviceImageSensor, m_sensors[slot]);
        }
        return 0;
    }

private:
    CImageSensor* m_sensors[2];
    CSensorInterfaceFennel* m_sifs[2] = {};
};

class CaptureTwoCameras : public isp::testing::IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        config = CConfigDrv::Instance(nullptr);
        front = std::make_unique<SensorInterfaces>(clock, bus, *isp);
        for (size_t n = 0; n < 2; n++) {
            rigs[n] = std::make_unique<capture_rig::LinkedSensor>(
                clock, sim::camera::kImx403Profile, board, *front, static_cast<unsigned>(n));
            models[n] = rigs[n]->model.get();
            sensors[n] = capture_rig::AttachImx403(
                rigs[n]->bus.get(), n ? "CH1Sensor" : "CH0Sensor", static_cast<uint32_t>(n));
            ASSERT_NE(sensors[n], nullptr);
            if (n == 1 && sifrSlave) {
                delete sensors[n];  // the rails stay on
                sensors[n] = new CSifrSensor(rigs[n]->bus.get());
            }
            if (n == 1 && splitPDSlave) {
                delete sensors[n];
                sensors[n] = new CSplitPDSensor(rigs[n]->bus.get());
            }
            if (n == 1 && slowTele) {
                delete sensors[n];
                sensors[n] = new CSlowConfigSensor(rigs[n]->bus.get());
            }
            ASSERT_EQ(capture_rig::SensorReady(*sensors[n]), 0);
        }
        // The board's sync trace: the telephoto sensor takes its frame starts from the wide one.
        if (!teleOwnClock)
            models[1]->SyncInputFrom(*models[0]);

        machines = new CFSM("FSMMan", nullptr);
        cameras = new CRearPair(sensors[0], sensors[1]);
        ASSERT_EQ(cameras->Run(false), 0);
        for (size_t n = 0; n < 2; n++) {
            ASSERT_EQ(cameras->ChannelStartAsync(n), 0);
            ASSERT_EQ(cameras->WaitForAsyncStartDone(n), 0);
        }
        CHostMetaSections layout;
        layout.Init({});
        for (size_t n = 0; n < 2; n++) {
            buffers[n] = std::make_unique<capture_rig::ChannelBuffers>(
                *this, size_t{kPairStride} * kPairHeight, kPairRawBuffers, kPairMetaBuffers,
                layout.TotalSize());
            sinks[n] = new CSink(&Kept);
            ASSERT_EQ(capture_rig::StartSink(*sinks[n], *buffers[n]->out), 0);
            ASSERT_EQ(buffers[n]->Bind(*cameras->Fennel(n), n), 0);
        }
        ASSERT_EQ(cameras->Fennel(0)->Start(), 0);
        for (size_t n = 0; n < 2; n++) {
            ASSERT_EQ(cameras->Fennel(n)->ConfigurationSet(n, kPairConfig, true), 0);
            ASSERT_EQ(cameras->Fennel(n)->StreamingModeSet(n, eStreamingMode::SifDma, true), 0);
        }
    }
    void TearDown() override {
        for (size_t n = 0; n < 2; n++)
            if (cameras && cameras->Fennel(n))
                cameras->Fennel(n)->CaptureStop(n, kfx::os::kWaitForever);
        delete cameras;
        for (size_t n = 0; n < 2; n++) {
            if (sinks[n])
                sinks[n]->Stop();
            delete sinks[n];
            buffers[n].reset();
            if (!cameras)
                delete sensors[n];  // otherwise the cameras'
            if (rigs[n])
                rigs[n]->Unlink();
        }
        exposures.reset();
        results.reset();
        delete machines;
        front.reset();
        delete config;
        IspBench::TearDown();
    }
    int Start(size_t n) {
        const int started = cameras->Fennel(n)->CaptureStart(n);
        return started != 0 ? started : cameras->Fennel(n)->StreamingStart(n);
    }
    void Frames(int frames) {
        Wait(static_cast<int>((models[0]->FramePeriod() * frames + sim::Milliseconds(1) - 1) /
                              sim::Milliseconds(1)));
    }

    capture_rig::ChannelPipes pipes;
    CConfigDrv* config = nullptr;
    std::unique_ptr<SensorInterfaces> front;
    sensor_rig::Board board;
    std::unique_ptr<capture_rig::LinkedSensor> rigs[2];
    sim::camera::ImageSensor* models[2] = {};
    CImageSensor* sensors[2] = {};
    CFSM* machines = nullptr;
    CRearPair* cameras = nullptr;
    std::unique_ptr<capture_rig::ChannelBuffers> buffers[2];
    CSink* sinks[2] = {};
    std::unique_ptr<CBufferPoolStatic> results;
    std::unique_ptr<CPipe> exposures;
    bool sifrSlave = false;     // set before the set-up: the telephoto sensor has a second exposure
    bool splitPDSlave = false;  // set before the set-up: the telephoto sensor splits phase lines
    bool teleOwnClock = false;  // set before the set-up: no sync trace between the sensors
    bool slowTele = false;      // set before the set-up: the telephoto sensor configures slowly
};

TEST_F(CaptureTwoCameras, TheSlaveGivesEveryThirdFrameWithTheMastersSynchronisationWord) {
    CImageCaptureCoreFennel* wide = cameras->Fennel(0);
    ASSERT_EQ(wide->PropertyWrite(0, kPropHardwareMaster, 0), 0);
    ASSERT_EQ(wide->PropertyWrite(0, kPropClockMaster, 0), 0);
    ASSERT_EQ(wide->PropertyWrite(1, kPropSlaveRatio, 3), 0);
    ASSERT_EQ(wide->PropertyWrite(0, kPropSyncMode, 3), 0);
    ASSERT_EQ(Start(0), 0);
    // The telephoto camera streams at once; its sensor starts at the wide camera's frame end.
    ASSERT_EQ(Start(1), 0);
    Frames(40);
    ASSERT_TRUE(models[1]->Streaming());
    const auto& master = sinks[0]->frames;
    const auto& slave = sinks[1]->frames;
    ASSERT_GE(master.size(), 30u);
    ASSERT_GE(slave.size(), 6u);
    // Once settled (the ratio takes effect within a few frames), the slave's frames come one in
    // three of the master's, and each one is paired with the master's frame of the same word.
    const size_t settled = slave.size() / 2;
    for (size_t i = settled; i < slave.size(); i++) {
        EXPECT_NE(slave[i].syncWord & kSynchronisedBit, 0u) << i;
        bool paired = false;
        for (const auto& frame : master)
            paired = paired || frame.syncWord == slave[i].syncWord;
        EXPECT_TRUE(paired) << "slave frame " << i << " word " << std::hex << slave[i].syncWord;
        if (i > settled) {
            const uint32_t step = (slave[i].syncWord - slave[i - 1].syncWord) & kCounterBits;
            EXPECT_EQ(step, 3u) << i;
        }
    }
    // The session status names both cameras with the group's masters and the slave's ratio.
    sCIspCmdMultiCamSessionStatus status{};
    ASSERT_EQ(cameras->CmdSessionStatusGet(&status), 0);
    ASSERT_EQ(status.count, 2);
    for (uint32_t n = 0; n < 2; n++) {
        const uint8_t* entry = status.entries[n];
        uint32_t channel = 0, ratio = 0;
        std::memcpy(&channel, entry, 4);
        std::memcpy(&ratio, entry + 20, 4);
        EXPECT_EQ(channel, n);
        EXPECT_EQ(entry[4], 1) << "synchronised";
        EXPECT_EQ(entry[5], 0) << "clock master";
        EXPECT_EQ(entry[6], 0) << "sync-line master";
        EXPECT_EQ(ratio, n == 0 ? 1u : 3u);
    }
    // The sensor itself leaves out two frames of the sync line in three.
    const auto& sensorFrames = models[1]->frames();
    ASSERT_GE(sensorFrames.size(), 4u);
    const size_t last = sensorFrames.size() - 1;
    EXPECT_EQ(sensorFrames[last].start - sensorFrames[last - 1].start,
              3 * models[0]->FramePeriod());
}

// In a group that the host named, the master's frames are the ones the frame history keeps: each
// of them carries the enqueue flag, the slave's none, though the slave's own flag is set; both
// name the master.
TEST_F(CaptureTwoCameras, TheGroupMastersFramesAreMarkedForTheHistory) {
    uint8_t slaves[64] = {};
    slaves[0] = 1;  // the telephoto camera's channel
    const uint32_t ratio = 1;
    std::memcpy(slaves + 8, &ratio, 4);
    slaves[12] = 1;  // the slave's own flag, which does not make it the master
    sCICMasterParams master{{0, 0, 0, 0, 0, 0, 0, 0}};
    ASSERT_EQ(cameras->Fennel(0)->MasterSlaveParamsSet(
                  0, master, 1, reinterpret_cast<sCIspMultiCamSlaveConfig*>(slaves)),
              0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(12);
    for (size_t n = 0; n < 2; n++) {
        const auto& frames = sinks[n]->frames;
        ASSERT_GE(frames.size(), 4u) << "camera " << n;
        for (const auto& f : frames) {
            EXPECT_EQ(f.enqueue, n == 0 ? 1 : 0) << "camera " << n << " frame " << f.number;
            EXPECT_EQ(f.groupMaster, 0) << "camera " << n << " frame " << f.number;
        }
    }
}

class CaptureTwoCamerasSlowTele : public CaptureTwoCameras {
protected:
    void SetUp() override {
        slowTele = true;
        CaptureTwoCameras::SetUp();
    }
};

// Both cameras run on the wrapper's task. The host selects the telephoto camera's configuration
// and starts it while the wide camera streams: the selection takes the configuration's timing and
// the start programs the sensor beside that task, so no wide frame end waits longer than a frame
// period while the telephoto sensor is configured, and the telephoto camera then streams.
TEST_F(CaptureTwoCamerasSlowTele, SelectingTheTelephotoConfigurationLeavesTheWideFramesComing) {
    auto& slow = static_cast<CSlowConfigSensor&>(*sensors[1]);
    std::mutex lock;
    std::vector<sim::Time> wideEnds;
    cameras->afterWideFrameEnd = [&] {
        std::lock_guard<std::mutex> hold(lock);
        wideEnds.push_back(clock.now());
    };
    ASSERT_EQ(Start(0), 0);
    Frames(10);
    slow.configMs = 120;
    const size_t wideBefore = sinks[0]->frames.size();
    const sim::Time from = clock.now();
    EXPECT_EQ(cameras->Fennel(1)->ConfigurationSet(1, kPairConfig, true), 0);
    EXPECT_EQ(Start(1), 0);
    Frames(30);
    slow.configMs = 0;
    cameras->afterWideFrameEnd = nullptr;
    const sim::Time period = models[0]->FramePeriod();
    {
        std::lock_guard<std::mutex> hold(lock);
        size_t ends = 0;
        for (size_t i = 1; i < wideEnds.size(); i++) {
            if (wideEnds[i] < from)
                continue;
            ends++;
            EXPECT_LE(wideEnds[i] - wideEnds[i - 1], period + period / 4) << "wide frame end " << i;
        }
        EXPECT_GE(ends, 28u);
    }
    EXPECT_GE(sinks[0]->frames.size(), wideBefore + 28);
    ASSERT_TRUE(models[1]->Streaming());
    EXPECT_GE(sinks[1]->frames.size(), 10u) << "the telephoto frames come";
}

class CaptureTwoCamerasSifrSlave : public CaptureTwoCameras {
protected:
    void SetUp() override {
        sifrSlave = true;
        CaptureTwoCameras::SetUp();
    }
};

// The telephoto sensor's configuration would write its second exposure through the front end's
// second register bank. Clocked by the wide camera, the telephoto camera takes the SIFR path
// instead: its frames go through one bank, in step with the master's. The master, which has no
// second exposure, takes no such path.
TEST_F(CaptureTwoCamerasSifrSlave, TheClockedSlaveTakesItsSecondExposureThroughTheSifrPath) {
    CImageCaptureCoreFennel* wide = cameras->Fennel(0);
    CImageCaptureCoreFennel* tele = cameras->Fennel(1);
    ASSERT_EQ(wide->PropertyWrite(0, kPropHardwareMaster, 0), 0);
    ASSERT_EQ(wide->PropertyWrite(0, kPropClockMaster, 0), 0);
    ASSERT_EQ(wide->PropertyWrite(1, kPropSlaveRatio, 3), 0);
    ASSERT_EQ(wide->PropertyWrite(0, kPropSyncMode, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(40);
    EXPECT_FALSE(tele->IsClockMaster());
    EXPECT_TRUE(tele->SifrPathOn());
    EXPECT_FALSE(wide->SifrPathOn());
    const auto& master = sinks[0]->frames;
    const auto& slave = sinks[1]->frames;
    ASSERT_GE(master.size(), 30u);
    ASSERT_GE(slave.size(), 6u) << "the slave's frames go on through the SIFR path";
    for (size_t i = slave.size() / 2; i < slave.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(slave[i].dualBank) << "the SIFR path writes through one bank";
        EXPECT_NE(slave[i].syncWord & kSynchronisedBit, 0u);
        bool paired = false;
        for (const auto& frame : master)
            paired = paired || frame.syncWord == slave[i].syncWord;
        EXPECT_TRUE(paired);
    }
    for (size_t n = 0; n < 2; n++)
        ASSERT_EQ(cameras->Fennel(n)->CaptureStop(n, kfx::os::kWaitForever), 0);
    for (size_t n = 0; n < 2; n++) {
        EXPECT_EQ(buffers[n]->raw->BufferInPoolGet(), kPairRawBuffers) << n;
        EXPECT_EQ(buffers[n]->meta->BufferInPoolGet(), kPairMetaBuffers) << n;
    }
}

// A slave's frame takes the master's place in the flash sequence: the flash record of the
// master's frame of the same synchronised frame.
TEST_F(CaptureTwoCameras, EachSlaveFrameCarriesItsMastersFlashRecord) {
    cameras->markMasterFlash = true;
    CImageCaptureCoreFennel* wide = cameras->Fennel(0);
    ASSERT_EQ(wide->PropertyWrite(0, kPropHardwareMaster, 0), 0);
    ASSERT_EQ(wide->PropertyWrite(0, kPropClockMaster, 0), 0);
    ASSERT_EQ(wide->PropertyWrite(1, kPropSlaveRatio, 2), 0);
    ASSERT_EQ(wide->PropertyWrite(0, kPropSyncMode, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(30);
    const auto& master = sinks[0]->frames;
    const auto& slave = sinks[1]->frames;
    ASSERT_GE(slave.size(), 6u);
    for (size_t i = slave.size() / 2; i < slave.size(); i++) {
        SCOPED_TRACE(i);
        const auto paired = std::find_if(master.begin(), master.end(), [&](const sFrame& frame) {
            return frame.syncWord == slave[i].syncWord;
        });
        ASSERT_NE(paired, master.end());
        EXPECT_EQ(paired->flashValue, CRearPair::kFlashMark | paired->number);
        EXPECT_EQ(slave[i].flashValue, paired->flashValue);
    }
}

// A slave whose second-exposure skip ratio changed since its frame start is armed for its next
// frame whatever its frame-rate ratio.
TEST_F(CaptureTwoCamerasSifrSlave, ASecondExposureSkipChangeKeepsTheSlavesNextFrame) {
    cameras->sifrSkipChange = 2;
    CImageCaptureCoreFennel* wide = cameras->Fennel(0);
    ASSERT_EQ(wide->PropertyWrite(0, kPropHardwareMaster, 0), 0);
    ASSERT_EQ(wide->PropertyWrite(0, kPropClockMaster, 0), 0);
    ASSERT_EQ(wide->PropertyWrite(1, kPropSlaveRatio, 3), 0);
    ASSERT_EQ(wide->PropertyWrite(0, kPropSyncMode, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(20);
    ASSERT_TRUE(cameras->skipDecided);
    EXPECT_FALSE(cameras->skippingAfterChange);
}

// Synchronised, the slave's sensor takes its parameters at each of its frame starts, and at the
// master's while the slave's frame is under way or was left out; never more often.
TEST_F(CaptureTwoCamerasSifrSlave, TheSlavesSensorIsRefreshedAtItsFrameStarts) {
    CImageCaptureCoreFennel* wide = cameras->Fennel(0);
    ASSERT_EQ(wide->PropertyWrite(0, kPropHardwareMaster, 0), 0);
    ASSERT_EQ(wide->PropertyWrite(0, kPropClockMaster, 0), 0);
    ASSERT_EQ(wide->PropertyWrite(1, kPropSlaveRatio, 2), 0);
    ASSERT_EQ(wide->PropertyWrite(0, kPropSyncMode, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(20);
    const auto& slave = sinks[1]->frames;
    ASSERT_GE(slave.size(), 4u);
    const int updates = static_cast<CSifrSensor*>(sensors[1])->quietTimeUpdates;
    EXPECT_GE(updates, static_cast<int>(slave.size()) - 1);
    EXPECT_LE(updates,
              static_cast<int>(models[0]->frames().size() + models[1]->frames().size()) + 1);
}

TEST_F(CaptureTwoCameras, TheSlaveStartsOnTheMastersExposureAndBothTakeTheExposureFilters) {
    CImageCaptureCoreFennel* wide = cameras->Fennel(0);
    ASSERT_EQ(wide->PropertyWrite(0, kPropHardwareMaster, 0), 0);
    ASSERT_EQ(wide->PropertyWrite(0, kPropClockMaster, 0), 0);
    ASSERT_EQ(wide->PropertyWrite(1, kPropSlaveRatio, 3), 0);
    ASSERT_EQ(wide->PropertyWrite(0, kPropSyncMode, 3), 0);
    const size_t size[] = {sizeof(sAEMetaDataExt)};
    const size_t none[] = {0};
    // Both outlive the cameras, which hold the pipe until they are deleted (tear-down).
    results = std::make_unique<CBufferPoolStatic>("AEResults", nullptr, 2, 1, size, none, nullptr);
    exposures = std::make_unique<CPipe>("AE2IC", nullptr, 4);
    ASSERT_EQ(
        cameras->BindInput(0, 0, CImageCaptureFennelMultiSyncCams::kExposureInput, exposures.get()),
        0);
    const uint32_t lineLength = sensors[0]->TotalHGet();
    const uint32_t fine = sim::camera::kImx403Profile.fineIntegration;
    // The exposure filter's result for the wide camera, with its own entry for the telephoto.
    auto send = [&](uint32_t masterLines, uint32_t slaveLines) {
        CBuffer* buffer = results->Get(kfx::os::kNoWait);
        ASSERT_NE(buffer, nullptr);
        auto* result = static_cast<sAEMetaDataExt*>(buffer->PlaneAddress(0));
        std::memset(result, 0, sizeof *result);
        result->updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFrameLength;
        result->updateNumber = 1;
        result->vFrameSize = sensors[0]->TotalVGet();
        result->exposure = masterLines * lineLength + fine;
        result->analogGain = 512;
        result->digitalGain = 256;
        result->sensorDigitalGain = 256;
        result->slaveCount = 1;
        sAESlaveExposure& slave = result->slaves[0];
        slave.channel = 1;
        slave.vFrameSize = sensors[1]->TotalVGet();
        slave.exposure = slaveLines * lineLength + fine;
        slave.analogGain = 512;
        slave.digitalGain = 256;
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 1;
        message.body.list.buffers[0] = buffer;
        ASSERT_EQ(exposures->Post(&message, kfx::os::kWaitForever), 0);
        buffer->Release();  // the pipe holds its own reference
    };
    // The wide camera starts on 2 ms; the telephoto sensor, started at its first frame end, gets
    // that exposure matched to itself: the same sensor, so the same lines.
    ASSERT_EQ(wide->ManualExposureTimeSet(0, 2000, true), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(8);
    const auto& wideFrames = models[0]->frames();
    const auto& teleFrames = models[1]->frames();
    ASSERT_GE(wideFrames.size(), 4u);
    ASSERT_GE(teleFrames.size(), 2u);
    const uint32_t startLines = wideFrames.back().coarseLines;
    // Binned both ways, the sensor steps its integration by four lines.
    EXPECT_NEAR(static_cast<double>(startLines) * lineLength + fine,
                2000e-6 * sim::camera::kImx403Profile.pixelClockHz, 4.0 * lineLength);
    EXPECT_EQ(teleFrames.back().coarseLines, startLines);
    // A result of the exposure filter reaches the wide camera as it would a lone one, and its
    // entry for the telephoto reaches that camera.
    send(600, 400);
    Frames(12);
    ASSERT_GE(teleFrames.size(), 4u);
    EXPECT_EQ(wideFrames.back().coarseLines, 600u);
    EXPECT_EQ(teleFrames.back().coarseLines, 400u);
}

TEST_F(CaptureTwoCameras, TheSlaveTakesTheMastersExposureSequenceFrameByFrame) {
    CImageCaptureCoreFennel* wide = cameras->Fennel(0);
    ASSERT_EQ(wide->PropertyWrite(0, kPropHardwareMaster, 0), 0);
    ASSERT_EQ(wide->PropertyWrite(0, kPropClockMaster, 0), 0);
    ASSERT_EQ(wide->PropertyWrite(1, kPropSlaveRatio, 1), 0);
    ASSERT_EQ(wide->PropertyWrite(0, kPropSyncMode, 3), 0);
    const size_t size[] = {sizeof(sAEMetaDataExt)};
    const size_t none[] = {0};
    results = std::make_unique<CBufferPoolStatic>("AEResults", nullptr, 1, 1, size, none, nullptr);
    exposures = std::make_unique<CPipe>("AE2IC", nullptr, 4);
    ASSERT_EQ(
        cameras->BindInput(0, 0, CImageCaptureFennelMultiSyncCams::kExposureInput, exposures.get()),
        0);
    ASSERT_EQ(wide->ManualExposureTimeSet(0, 2000, true), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(8);
    // The result comes just after one of the slave's frames has begun, so that the sequence
    // meets the slave's frames in the same phase however long the start took.
    const size_t slaveFrames = models[1]->frames().size();
    for (int ms = 0; ms < 100 && models[1]->frames().size() == slaveFrames; ms++)
        Wait(1);
    ASSERT_GT(models[1]->frames().size(), slaveFrames);
    constexpr uint16_t kGains[] = {512, 1024, 2048};
    {
        CBuffer* buffer = results->Get(kfx::os::kNoWait);
        ASSERT_NE(buffer, nullptr);
        auto* result = static_cast<sAEMetaDataExt*>(buffer->PlaneAddress(0));
        std::memset(result, 0, sizeof *result);
        result->sequenceType = eAESequenceType::Sequence;
        result->updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFrameLength;
        result->updateNumber = 20;
        result->vFrameSize = sensors[0]->TotalVGet();
        result->exposure = sensors[0]->TotalHGet() * 500;
        result->analogGain = 256;
        result->digitalGain = 256;
        result->bracketCount = std::size(kGains);
        for (size_t i = 0; i < std::size(kGains); i++) {
            EITUpdateParams& entry = result->table.single.brackets[i];
            entry.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFrameLength;
            entry.vFrameSize = sensors[0]->TotalVGet();
            entry.exposure = result->exposure;
            entry.analogGain = kGains[i];
            entry.digitalGain = 256;
        }
        result->slaveCount = 1;
        result->slaves[0] = {.channel = 1,
                             .vFrameSize = sensors[1]->TotalVGet(),
                             .exposure = result->exposure,
                             .analogGain = 256,
                             .digitalGain = 256};
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 1;
        message.body.list.buffers[0] = buffer;
        ASSERT_EQ(exposures->Post(&message, kfx::os::kWaitForever), 0);
        buffer->Release();
    }
    Frames(12);
    // The master's sensor latches the sequence's gains, each for one frame, then holds the last;
    // the slave's, which takes one frame of the master's three, latches those of its frames in
    // the same order.
    std::vector<uint16_t> changes[2];
    for (size_t n = 0; n < 2; n++)
        for (const auto& frame : models[n]->frames()) {
            const auto gain = static_cast<uint16_t>(65536u / (256u - frame.analogGainCode));
            if (changes[n].empty() || changes[n].back() != gain)
                changes[n].push_back(gain);
        }
    const std::vector<uint16_t> expected = {256, 512, 1024, 2048};
    EXPECT_EQ(changes[0], expected);
    ASSERT_GE(changes[1].size(), 3u) << "the slave took the sequence";
    EXPECT_EQ(changes[1].front(), 256);
    EXPECT_EQ(changes[1].back(), 2048);
    EXPECT_TRUE(
        std::includes(expected.begin(), expected.end(), changes[1].begin(), changes[1].end()));
}

// A capture-now request of the whole group (a negative channel) marks every camera's block once
// the cameras are synchronised, and only when it asks for the frame.
TEST_F(CaptureTwoCameras, AGroupsCaptureNowMarksEveryCameraOnlyWhileSynchronised) {
    CImageCaptureCoreFennel* wide = cameras->Fennel(0);
    constexpr uint64_t kWholeGroup = ~uint64_t{0};
    const sCICCaptureNowOptions now{1}, withoutOption{0};
    const auto marked = [&] {
        return cameras->CaptureRequested(0) || cameras->CaptureRequested(1);
    };
    EXPECT_EQ(wide->CaptureNow(kWholeGroup, &now), 0);
    Wait(2);
    EXPECT_FALSE(marked()) << "not synchronised yet";

    ASSERT_EQ(wide->PropertyWrite(0, kPropHardwareMaster, 0), 0);
    ASSERT_EQ(wide->PropertyWrite(0, kPropSyncMode, 3), 0);
    Wait(2);
    ASSERT_EQ(cameras->SyncState(), CImageCaptureFennelMultiSyncCams::kSynchronised);
    EXPECT_EQ(wide->CaptureNow(kWholeGroup, &withoutOption), 0);
    wide->CaptureNow(0, &now);  // one camera's request is that camera's own
    Wait(2);
    EXPECT_FALSE(marked());

    EXPECT_EQ(wide->CaptureNow(kWholeGroup, &now), 0);
    Wait(2);
    EXPECT_TRUE(cameras->CaptureRequested(0));
    EXPECT_TRUE(cameras->CaptureRequested(1));
}

// Two cameras stream at once, each on its own sensor; the telephoto camera stops and its channel
// with it. The wide camera's stream goes on without losing a frame: every frame its sensor gave
// reaches its output, numbered one after the other, while the stopped camera gives no more and
// has all its buffers back.
TEST_F(CaptureTwoCameras, StoppingOneCameraCostsTheOtherNoFrame) {
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(12);
    ASSERT_TRUE(models[1]->Streaming());
    ASSERT_GE(sinks[1]->frames.size(), 4u) << "both cameras stream";
    const size_t wideBefore = sinks[0]->frames.size();
    ASSERT_EQ(cameras->Fennel(1)->CaptureStop(1, kfx::os::kWaitForever), 0);
    ASSERT_EQ(cameras->ChannelStop(1, kfx::os::kWaitForever), 0);
    EXPECT_FALSE(models[1]->Streaming());
    const size_t teleStopped = sinks[1]->frames.size();
    Frames(24);
    EXPECT_EQ(sinks[1]->frames.size(), teleStopped);
    EXPECT_EQ(buffers[1]->raw->BufferInPoolGet(), kPairRawBuffers);
    EXPECT_EQ(buffers[1]->meta->BufferInPoolGet(), kPairMetaBuffers);

    ASSERT_TRUE(models[0]->Streaming());
    const auto& wide = sinks[0]->frames;
    ASSERT_GE(wide.size(), wideBefore + 20) << "the wide camera streams on";
    for (size_t i = 1; i < wide.size(); i++)
        ASSERT_EQ(wide[i].number, wide[i - 1].number + 1) << "frame " << i;
    // A frame or two may still be on its way from the sensor to the output.
    EXPECT_GE(wide.size() + 2, models[0]->frames().size());
}

// A slave left at one frame in three by a synchronised session takes every frame of its sensor
// again once free-running, when its stop is under way: the frames that start before the stop is
// done reset the sensor's frame-skip interval and the slave's skip.
TEST_F(CaptureTwoCameras, AFreeRunningStopTakesTheSlavesSensorBackToEveryFrame) {
    constexpr uint16_t kFrameSkip = 0x0110;
    CImageCaptureCoreFennel* wide = cameras->Fennel(0);
    ASSERT_EQ(wide->PropertyWrite(0, kPropHardwareMaster, 0), 0);
    ASSERT_EQ(wide->PropertyWrite(0, kPropClockMaster, 0), 0);
    ASSERT_EQ(wide->PropertyWrite(1, kPropSlaveRatio, 3), 0);
    ASSERT_EQ(wide->PropertyWrite(0, kPropSyncMode, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(30);
    ASSERT_EQ(models[1]->Peek(kFrameSkip), 3) << "synchronised, one frame in three";
    ASSERT_EQ(wide->PropertyWrite(0, kPropSyncMode, 2), 0);
    Frames(6);
    ASSERT_EQ(models[1]->Peek(kFrameSkip), 3) << "leaving the session keeps the interval";

    // The slave's source held busy keeps its stop waiting through a few of its frames.
    front->HoldBusy(1, true);
    cameras->Fennel(1)->CaptureStop(1, kfx::os::kNoWait);
    Frames(6);
    ASSERT_EQ(cameras->Fennel(1)->StreamingState(), kICStreamStopping);
    front->HoldBusy(1, false);
    Frames(3);
    ASSERT_EQ(cameras->Fennel(1)->StreamingState(), kICStreamStopped);
    EXPECT_EQ(models[1]->Peek(kFrameSkip), 1);
    EXPECT_FALSE(cameras->SlotSync(1).skipping);
    EXPECT_EQ(cameras->SlotSync(1).skipCountdown, 0u);
}

// The clock master's sensor never starts, so the synchronised frame never begins: a slave's frame
// ends are let through only when its sensor has split phase detection.
class CaptureTwoCamerasMasterIdle : public CaptureTwoCameras,
                                    public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        splitPDSlave = GetParam();
        teleOwnClock = true;
        CaptureTwoCameras::SetUp();
    }
};

TEST_P(CaptureTwoCamerasMasterIdle, OnlyASplitPhaseDetectionSlaveGivesFramesBeforeItsMaster) {
    CImageCaptureCoreFennel* wide = cameras->Fennel(0);
    // The wide camera paces the frames; the telephoto sensor runs on its own clock.
    ASSERT_EQ(wide->PropertyWrite(0, kPropClockMaster, 0), 0);
    cameras->SyncModeSet(1);
    ASSERT_EQ(Start(1), 0);
    Frames(8);
    ASSERT_GE(models[1]->frames().size(), 4u) << "the slave's sensor streams";
    ASSERT_FALSE(models[0]->Streaming()) << "the master has no frame start";
    if (GetParam())
        EXPECT_GE(sinks[1]->frames.size(), 3u);
    else
        EXPECT_EQ(sinks[1]->frames.size(), 0u);
    // Free-running again, so that the slave's stop sees its frame end.
    cameras->SyncModeSet(0);
}

// Still synchronised, the slave's stop ends at its next frame end though its master never starts:
// answered, its sensor stopped and every buffer back.
TEST_P(CaptureTwoCamerasMasterIdle, TheSlavesStopEndsWhileItsMasterWaits) {
    ASSERT_EQ(cameras->Fennel(0)->PropertyWrite(0, kPropClockMaster, 0), 0);
    cameras->SyncModeSet(1);
    ASSERT_EQ(Start(1), 0);
    Frames(8);
    ASSERT_FALSE(models[0]->Streaming());
    const size_t before = sinks[1]->frames.size();
    CImageCaptureCoreFennel* tele = cameras->Fennel(1);
    ASSERT_EQ(tele->CaptureStop(1, kfx::os::kNoWait), 0);
    Frames(4);
    ASSERT_EQ(tele->StreamingState(), kICStreamStopped);
    EXPECT_FALSE(models[1]->Streaming());
    EXPECT_LE(sinks[1]->frames.size(), before + 1) << "at most the frame the stop ended";
    EXPECT_EQ(buffers[1]->raw->BufferInPoolGet(), kPairRawBuffers);
    EXPECT_EQ(buffers[1]->meta->BufferInPoolGet(), kPairMetaBuffers);
    // Answered: a stop of the stopped camera returns at once.
    EXPECT_EQ(tele->CaptureStop(1, kfx::os::kWaitForever), 0);
}

INSTANTIATE_TEST_SUITE_P(SplitPD, CaptureTwoCamerasMasterIdle, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Split" : "Ordinary"; });

}  // namespace

// On the SIFR path the slave's frames take the channels' shared raw pool: with no other raw pool
// bound they still stream.
TEST_F(CaptureTwoCamerasSifrSlave, OnTheSifrPathTheSlaveTakesTheSharedRawPool) {
    CImageCaptureCoreFennel* wide = cameras->Fennel(0);
    CImageCaptureCoreFennel* tele = cameras->Fennel(1);
    CBufferPoolStatic* pool = buffers[1]->raw;
    ASSERT_EQ(tele->BindBufferPool(1, 0, kICPoolRaw, nullptr), 0);
    ASSERT_EQ(tele->BindBufferPool(1, 0, kICPoolSharedRaw, pool), 0);
    ASSERT_EQ(wide->PropertyWrite(0, kPropHardwareMaster, 0), 0);
    ASSERT_EQ(wide->PropertyWrite(0, kPropClockMaster, 0), 0);
    ASSERT_EQ(wide->PropertyWrite(1, kPropSlaveRatio, 3), 0);
    ASSERT_EQ(wide->PropertyWrite(0, kPropSyncMode, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(40);
    EXPECT_TRUE(tele->SifrPathOn());
    for (size_t n = 0; n < 2; n++)
        ASSERT_EQ(cameras->Fennel(n)->CaptureStop(n, kfx::os::kWaitForever), 0);
    EXPECT_GE(sinks[1]->frames.size(), 6u) << "the slave's frames stream from the shared pool";
    EXPECT_EQ(pool->BufferInPoolGet(), kPairRawBuffers);
    ASSERT_EQ(tele->BindBufferPool(1, 0, kICPoolSharedRaw, nullptr), 0);
    ASSERT_EQ(tele->BindBufferPool(1, 0, kICPoolRaw, pool), 0);
}
