// The rear cameras installed from the board's wiring, and their exposure results distributed.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "camera/IspDrivers/Fennel/distortion/CDistMultiDrv.h"
#include "camera/bases/CImageSensor/CImageSensorDummy.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/capture/CImageCaptureCore.h"
#include "camera/capture/Fennel/CImageCaptureFennelMultiSyncCams.h"
#include "camera/capture/replay.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "kfx/core/CBuffer.h"
#include "sim/devices/camera/i2c_bus.h"
#include "sim/devices/camera/i2c_controller.h"
#include "tests/isp/IspBench.h"

namespace {

class CRearCameras final : public CImageCaptureFennelMultiSyncCams {
public:
    CRearCameras() : CImageCaptureFennelMultiSyncCams("ICMultiSync", nullptr, 50, 0, 2) {}
    using CImageCaptureFennelMultiSyncCams::RatioRetarget;
    void SyncModeSet(uint32_t mode) { m_syncMode = mode; }
    void Deliver(size_t input, CBuffer* buffer) { BufferProcessor(input, 1, &buffer, 0, nullptr); }
    void Data(size_t input, void* data, size_t size) { DataProcessor(input, size, data); }
};

class CaptureMultiSync : public isp::testing::IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        config = CConfigDrv::Instance(nullptr);
        channels[0].connectivity.SIF = 0;
        channels[0].connectivity.MIPI = 0;
        channels[1].connectivity.SIF = 5;  // no such interface
        channels[1].connectivity.MIPI = 1;
        CSystemConfigurator::vcList = channels;
        CSystemConfigurator::totVCs = 2;
        cameras = new CRearCameras;
        ASSERT_EQ(cameras->Run(false), 0);
        const size_t size[] = {sizeof(sAEMetaDataExt)};
        const size_t align[] = {0};
        results = new CBufferPoolStatic("AEResults", nullptr, 5, 1, size, align, nullptr);
    }
    void TearDown() override {
        delete cameras;
        delete results;
        CSystemConfigurator::vcList = nullptr;
        CSystemConfigurator::totVCs = 0;
        delete config;
        IspBench::TearDown();
    }
    CBuffer* Result(uint16_t number) {
        CBuffer* buffer = results->Get(kfx::os::kNoWait);
        auto* result = static_cast<sAEMetaDataExt*>(buffer->PlaneAddress(0));
        std::memset(result, 0, sizeof *result);
        result->updateFlags = kAEUpdateExposure;
        result->updateNumber = number;
        return buffer;
    }

    CConfigDrv* config = nullptr;
    sVirtualChannel channels[2] = {{0, -1, {}}, {1, -1, {}}};
    CRearCameras* cameras = nullptr;
    CBufferPoolStatic* results = nullptr;
};

TEST_F(CaptureMultiSync, EachCameraGetsTheInterfacesItsWiringNames) {
    ASSERT_NE(cameras->Camera(0), nullptr);
    ASSERT_NE(cameras->Camera(1), nullptr);
    EXPECT_NE(cameras->Interfaces(0).sensorInterface, nullptr);
    EXPECT_NE(cameras->Interfaces(0).outputDma, nullptr);
    EXPECT_NE(cameras->Interfaces(0).mipi, nullptr);
    EXPECT_EQ(cameras->Interfaces(1).sensorInterface, nullptr);
    EXPECT_EQ(cameras->Interfaces(1).outputDma, nullptr);
    EXPECT_EQ(cameras->Interfaces(1).mipi, nullptr);
    EXPECT_EQ(cameras->Camera(1)->Channel(), 1u);
}

TEST_F(CaptureMultiSync, SynchronisedResultsWaitAndAFourthIsDropped) {
    // Free-running: applied at once, nothing held.
    cameras->Deliver(0, Result(1));
    EXPECT_EQ(cameras->DeferredExposures(), 0u);
    cameras->SyncModeSet(1);
    for (uint16_t n = 2; n <= 5; n++)
        cameras->Deliver(MultiCamInputJoin(1, 0), Result(n));
    EXPECT_EQ(cameras->DeferredExposures(), 3u);
    // Every buffer went back to its pool, the dropped one too.
    CBuffer* all[5];
    for (CBuffer*& buffer : all) {
        buffer = results->Get(kfx::os::kNoWait);
        EXPECT_NE(buffer, nullptr);
    }
    for (CBuffer* buffer : all)
        if (buffer)
            buffer->Release();
    cameras->DeferredExposuresApply();
    EXPECT_EQ(cameras->DeferredExposures(), 0u);
}

}  // namespace

TEST_F(CaptureMultiSync, TheHostNamesTheMastersAndRatiosAndAChannelOfNoCameraIsRefused) {
    CImageCaptureCore& wide = *cameras->Camera(0);
    CImageCaptureCore& tele = *cameras->Camera(1);
    ASSERT_EQ(wide.PropertyWrite(0, 0x5A6, 0), 0);
    EXPECT_EQ(cameras->RatioOverrideMask(), 0xFFu) << "0 means every camera";
    wide.CaptureStop(0, kfx::os::kWaitForever);
    EXPECT_EQ(cameras->RatioOverrideMask(), 0u) << "a capture stop ends the overrides";
    ASSERT_EQ(tele.PropertyWrite(1, 0x534, 384), 0);
    EXPECT_FLOAT_EQ(cameras->ExposureRatio(1), 1.5f);

    ASSERT_EQ(wide.PropertyWrite(0, 0x536, 1), 0);
    EXPECT_EQ(cameras->RequestedClockMaster(), 1u);
    EXPECT_EQ(cameras->ClockMaster(), 1u) << "a camera that does not stream leads at once";
    EXPECT_EQ(cameras->StatsMaster(), 1u);
    EXPECT_EQ(wide.PropertyWrite(0, 0x536, 3), -1) << "channel 3 is no rear camera";
    EXPECT_EQ(cameras->ClockMaster(), 1u);

    EXPECT_EQ(wide.PropertyWrite(0, 0x533, 7), -1);
    ASSERT_EQ(wide.PropertyWrite(0, 0x533, 3), 0);
    EXPECT_EQ(cameras->SyncMode(), 1u);
    uint32_t mode = 0;
    ASSERT_EQ(wide.PropertyRead(0, 0x533, &mode), 0);
    EXPECT_EQ(mode, 1u);
    ASSERT_EQ(wide.PropertyWrite(0, 0x533, 2), 0);
    EXPECT_EQ(cameras->SyncMode(), 0u);
}

// A board that names a statistics master of its own, and a camera group in which channel 0
// leads channel 1.
class CStatsMasterBoard final : public CSystemConfigurator {
public:
    explicit CStatsMasterBoard(sVirtualChannel* channels)
        : CSystemConfigurator("SysConfig", nullptr, false, BoardDescribe({kPlatformV93, 0, 0, 0})) {
        group.master = 0;
        channels[0].multiC = channels[1].multiC = 0;
        vcList = channels;
        totVCs = 2;
        multiChannelList = &group;
        totMultiChannels = 1;
    }
    ~CStatsMasterBoard() override {
        // The configuration driver and the channel list are the fixture's: the board leaves them.
        CConfigDrv::instance = nullptr;
    }
    sMultiChannel group;
};

// Property 0x536 names the clock master and 0x545 the statistics master; in statistics-master
// mode the board's statistics master holds for 0x536 and 0x545 takes the host's camera as it is,
// outside it 0x545 takes the camera's group master.
TEST_F(CaptureMultiSync, TheStatisticsMasterFollowsTheBoardsStatisticsMasterMode) {
    // The board's buses, which its configurator sets up.
    std::vector<std::unique_ptr<sim::camera::I2cBus>> wires;
    std::vector<std::unique_ptr<sim::camera::I2cController>> controllers;
    for (unsigned n = 0; n < 4; n++) {
        wires.push_back(std::make_unique<sim::camera::I2cBus>(clock));
        controllers.push_back(
            std::make_unique<sim::camera::I2cController>("i2c", clock, *wires[n]));
        bus.Map(0x2'2BAF'0000 + n * 0x1000, sim::camera::I2cController::kSize, *controllers[n]);
    }
    auto owned = std::make_unique<CStatsMasterBoard>(channels);
    CStatsMasterBoard& board = *owned;
    board.StatsMasterSet(0);
    CImageCaptureCore& wide = *cameras->Camera(0);
    struct sCase {
        const char* name;
        bool mode;
        uint32_t property;
        uint32_t channel;
        uint32_t statsMaster;  // the slot after the write
    } const cases[] = {
        {"0x536, host's choice", false, 0x536, 1, 1},
        {"0x536, board's choice", true, 0x536, 1, 0},
        {"0x545, the group's master", false, 0x545, 1, 0},
        {"0x545, the camera itself", true, 0x545, 1, 1},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Start from the other slot (slots 0 and 1 are channels 0 and 1), so that a write that
        // changes nothing shows.
        board.StatsMasterModeSet(static_cast<eCIspStatsMasterMode>(1));
        ASSERT_EQ(wide.PropertyWrite(0, 0x545, 1 - c.statsMaster), 0);
        ASSERT_EQ(cameras->StatsMaster(), 1 - c.statsMaster);
        board.StatsMasterModeSet(static_cast<eCIspStatsMasterMode>(c.mode ? 1 : 0));
        ASSERT_EQ(wide.PropertyWrite(0, c.property, c.channel), 0);
        EXPECT_EQ(cameras->StatsMaster(), c.statsMaster);
        // A channel of no camera is refused and changes nothing.
        EXPECT_EQ(wide.PropertyWrite(0, c.property, 3), -1);
        EXPECT_EQ(cameras->StatsMaster(), c.statsMaster);
    }
    owned.reset();
    CConfigDrv::instance = config;
    CSystemConfigurator::vcList = channels;
    CSystemConfigurator::totVCs = 2;
}

TEST_F(CaptureMultiSync, MasterAndSlaveRecordsAndTheTargetsOfAMasterSwitch) {
    // The tele camera leads; the wide camera follows every second frame.
    uint8_t slaves[64] = {};
    slaves[0] = 0;  // channel
    const uint32_t value = 77, ratio = 2;
    std::memcpy(slaves + 4, &value, 4);
    std::memcpy(slaves + 8, &ratio, 4);
    slaves[12] = 5;  // the slave's flag
    sCICMasterParams master{{1, 0, 0, 0, 0, 0, 0, 0}};
    auto* config = reinterpret_cast<sCIspMultiCamSlaveConfig*>(slaves);
    ASSERT_EQ(cameras->Camera(1)->MasterSlaveParamsSet(1, master, 1, config), 0);
    const sMasterSlaveRecord& lead = cameras->Camera(1)->SyncState().record;
    EXPECT_EQ(lead.valid, 1);
    EXPECT_EQ(lead.flag, 1);
    EXPECT_EQ(lead.count, 2);
    EXPECT_EQ(lead.masterChannel, 1);
    EXPECT_EQ(lead.slaves[0].value, 77u);
    const sMasterSlaveRecord& follower = cameras->Camera(0)->SyncState().record;
    EXPECT_EQ(follower.flag, 5);
    EXPECT_EQ(follower.count, 2);
    EXPECT_EQ(cameras->Camera(0)->SyncState().configuredRatio, 2);

    cameras->MasterSlaveSwitch();
    EXPECT_TRUE(cameras->Camera(1)->IsClockMaster());
    EXPECT_FALSE(cameras->Camera(0)->IsClockMaster());
    EXPECT_EQ(cameras->Camera(1)->SyncState().targetRatio, 1);
    EXPECT_EQ(cameras->Camera(0)->SyncState().targetRatio, 2);
    EXPECT_TRUE(cameras->Camera(0)->SyncState().ratioChangePending);

    // A master of no camera, or a slave of none, changes nothing.
    master.bytes[0] = 3;
    EXPECT_EQ(cameras->Camera(1)->MasterSlaveParamsSet(1, master, 1, config), -1);
    master.bytes[0] = 1;
    slaves[0] = 2;
    EXPECT_EQ(cameras->Camera(1)->MasterSlaveParamsSet(1, master, 1, config), -1);
    EXPECT_EQ(cameras->Camera(0)->SyncState().record.flag, 5);
}

// The tele camera, already streaming, is asked to lead: the slave's record waits for the switch.
TEST_F(CaptureMultiSync, AStreamingRequestedMastersSlavesTakeTheirRecordsAtTheSwitch) {
    for (size_t slot : {0u, 1u})
        ASSERT_EQ(
            cameras->Camera(slot)->PropertyWrite(slot, 0x5B0, CImageSensorWithoutHardware::kId), 0);
    ASSERT_EQ(cameras->Camera(1)->ImageSensorGet()->StreamingStart(), 0);
    uint8_t slaves[64] = {};
    const uint32_t value = 77, ratio = 2;
    std::memcpy(slaves + 4, &value, 4);
    std::memcpy(slaves + 8, &ratio, 4);
    slaves[12] = 5;
    sCICMasterParams master{{1, 0, 0, 0, 0, 0, 0, 0}};
    ASSERT_EQ(cameras->Camera(1)->MasterSlaveParamsSet(
                  1, master, 1, reinterpret_cast<sCIspMultiCamSlaveConfig*>(slaves)),
              0);
    EXPECT_EQ(cameras->ClockMaster(), 0u) << "the streaming camera leads at the switch";
    EXPECT_EQ(cameras->Camera(0)->SyncState().record.valid, 0);
    EXPECT_EQ(cameras->GoCount(), 0u);

    cameras->MasterSlaveSwitch();
    const sMasterSlaveRecord& follower = cameras->Camera(0)->SyncState().record;
    EXPECT_EQ(follower.valid, 1);
    EXPECT_EQ(follower.flag, 5);
    EXPECT_EQ(follower.count, 2);
    EXPECT_EQ(follower.masterChannel, 1);
    EXPECT_TRUE(cameras->MasterSwitchPending());
    // The current master has a sensor but no frame start yet: it counts as the frame's go.
    EXPECT_EQ(cameras->GoCount(), 1u);
    cameras->Camera(1)->ImageSensorGet()->StreamingStop();
}

// A streaming camera asked to lead takes over at the end of a synchronised frame; while a camera
// replays raw input no such frame is waited for, and the switch is made at once.
TEST_F(CaptureMultiSync, WhileACameraReplaysTheRequestedClockMasterIsSwitchedToAtOnce) {
    for (size_t slot : {0u, 1u})
        ASSERT_EQ(
            cameras->Camera(slot)->PropertyWrite(slot, 0x5B0, CImageSensorWithoutHardware::kId), 0);
    ASSERT_EQ(cameras->Camera(1)->ImageSensorGet()->StreamingStart(), 0);
    auto& replay = const_cast<replay::sReplayControl&>(*cameras->Camera(0)->ReplayControl());
    for (const bool replaying : {false, true}) {
        SCOPED_TRACE(replaying ? "replaying" : "live");
        replay.frameCount = replaying ? 1 : 0;
        ASSERT_EQ(cameras->Camera(0)->PropertyWrite(0, 0x536, 1), 0);
        EXPECT_EQ(cameras->ClockMaster(), 0u);
        EXPECT_EQ(cameras->MasterSwitchPending(), replaying);
        // The current master has a sensor but no frame start yet: it counts as the frame's go.
        EXPECT_EQ(cameras->GoCount(), replaying ? 1u : 0u);
    }
    replay.frameCount = 0;
    cameras->Camera(1)->ImageSensorGet()->StreamingStop();
}

// At the master's frame start a slave runs at its own ratio, unless the master's frame is a
// bracket or a flash frame and the slave is in the override mask.
TEST_F(CaptureMultiSync, AMastersBracketOrFlashFrameRunsTheOverriddenSlavesAtItsRate) {
    auto lead = std::make_unique<sMetaData>();
    struct sCase {
        const char* name;
        uint32_t mask;  // property 0x5A6; 0 is every camera
        size_t byte;    // the override byte of the master's record set, 0 for none
        uint16_t target;
    } const cases[] = {
        {"bracket", 0, offsetof(sMetaData, ae.bracketingActive), 1},
        {"before a bracket", 1, offsetof(sMetaData, ae) + offsetof(sAEMetaData, preBracket), 1},
        {"flash frame", 1, offsetof(sMetaData, flash.flashFrame), 1},
        {"not in the mask", 2, offsetof(sMetaData, flash.flashFrame), 2},
        {"a regular frame", 0, 0, 2},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(cameras->Camera(0)->PropertyWrite(0, 0x536, 1), 0);
        cameras->SyncModeSet(1);
        ASSERT_EQ(cameras->Camera(0)->PropertyWrite(0, 0x509, 2), 0);
        ASSERT_EQ(cameras->Camera(0)->PropertyWrite(0, 0x5A6, c.mask), 0);
        cameras->MasterSlaveSwitch();
        ASSERT_EQ(cameras->Camera(0)->SyncState().targetRatio, 2);
        std::memset(lead.get(), 0, sizeof *lead);
        if (c.byte)
            reinterpret_cast<uint8_t*>(lead.get())[c.byte] = 1;
        cameras->RatioRetarget(0, lead.get());
        EXPECT_EQ(cameras->Camera(0)->SyncState().targetRatio, c.target);
        EXPECT_TRUE(cameras->Camera(0)->SyncState().ratioChangePending);
        cameras->SyncModeSet(0);
    }
    static_assert(offsetof(sMetaData, ae) + offsetof(sAEMetaData, preBracket) == 334);
    static_assert(offsetof(sMetaData, ae.bracketingActive) == 330);
    static_assert(offsetof(sMetaData, flash.flashFrame) == 140);
}

TEST_F(CaptureMultiSync, TheFirstSynchroniserMakesTheLensPairsDriverAndALaterOneSharesIt) {
    CDistMultiDrv* driver = cameras->DistortionDriver();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(CDistMultiDrv::ms_distMultiDrv, driver);
    EXPECT_EQ(cameras->LastDistortionPair(), kDistInvalid);
    {
        CImageCaptureFennelMultiSyncCams second("ICMultiSync2", nullptr, 50, 0, 0);
        EXPECT_EQ(second.DistortionDriver(), driver);
    }
    EXPECT_EQ(CDistMultiDrv::ms_distMultiDrv, driver) << "the owner keeps it";
    delete cameras;
    cameras = nullptr;
    EXPECT_EQ(CDistMultiDrv::ms_distMultiDrv, nullptr);
}

TEST_F(CaptureMultiSync, ALensPairIsMadeOnceBothOfItsCamerasRun) {
    CDistMultiDrv& driver = *cameras->DistortionDriver();
    // Both cameras without a sensor: nothing to pair.
    ASSERT_EQ(cameras->ChannelStartAsync(0), 0);
    ASSERT_EQ(cameras->WaitForAsyncStartDone(0), 0);
    EXPECT_EQ(driver.GetFirstPairByCamLensType(kDistCamWide, 1, true), kDistInvalid);

    for (size_t slot : {0u, 1u})
        ASSERT_EQ(
            cameras->Camera(slot)->PropertyWrite(slot, 0x5B0, CImageSensorWithoutHardware::kId), 0);
    ASSERT_EQ(cameras->ChannelStartAsync(1), 0);
    ASSERT_EQ(cameras->WaitForAsyncStartDone(1), 0);
    EXPECT_EQ(driver.GetFirstPairByCamLensType(kDistCamWide, 1, true), kLensPairTeleWide);
    EXPECT_NE(driver.PairDriver(kLensPairTeleWide), nullptr);
    EXPECT_EQ(driver.PairDriver(kLensPairWideSWide), nullptr) << "no super-wide camera";
}

TEST_F(CaptureMultiSync, TheHostsDistortionQueriesCheckTheirRecordAndCamera) {
    CImageCaptureCore& wide = *cameras->Camera(0);
    EXPECT_EQ(wide.DistortionInfoGet(0, nullptr), -1);
    EXPECT_EQ(wide.DistortionDataGet(0, nullptr), -1);
    sCICCmdDistortionInfo info{};
    EXPECT_EQ(wide.DistortionInfoGet(0, &info), -1) << "the camera has no sensor";
    EXPECT_EQ(wide.DistortionInfoGet(4, &info), -1) << "channel 4 has no camera here";
    auto cal = std::make_unique<sDistortionCalData>();
    std::memset(cal.get(), 0x77, sizeof *cal);
    sCICCmdDistortionParams params{};
    sExtBaseCalData ext{};
    sCICCmdDistortionData data{cal.get(), &params, &ext};
    EXPECT_EQ(wide.DistortionDataGet(0, &data), -1);

    // With a sensor that has no calibration the records are cleared, not left as they were.
    ASSERT_EQ(wide.PropertyWrite(0, 0x5B0, CImageSensorWithoutHardware::kId), 0);
    ext.version = 0x1234;
    EXPECT_EQ(wide.DistortionDataGet(0, &data), 0);
    EXPECT_EQ(cal->version, 0u);
    EXPECT_EQ(ext.version, 0u);
    EXPECT_EQ(wide.DistortionInfoGet(0, &info), 0);
}

TEST_F(CaptureMultiSync, AGravitySampleReachesThePairThatHoldsTheCamera) {
    struct {
        double g[3];
        uint64_t word;
    } sample{{0.25, -0.5, 9.75}, 0x12345};
    cameras->Data(9, &sample, 16);  // too short: nothing taken
    EXPECT_EQ(cameras->PairGravity(kLensPairTeleWide), nullptr);
    // Camera 0's input 9: the wide camera is the second lens of the tele pair.
    cameras->Data(9, &sample, sizeof sample);
    const _sVector3d* g = cameras->PairGravity(kLensPairTeleWide);
    ASSERT_NE(g, nullptr);
    EXPECT_FLOAT_EQ(g->x, 0.25f);
    EXPECT_FLOAT_EQ(g->y, -0.5f);
    EXPECT_FLOAT_EQ(g->z, 9.75f);
    EXPECT_EQ(cameras->PairGravity(kLensPairWideSWide), nullptr);
}

TEST_F(CaptureMultiSync, TheFlashStepsResultsReachEveryStreamingCamera) {
    for (size_t slot : {0u, 1u})
        ASSERT_EQ(
            cameras->Camera(slot)->PropertyWrite(slot, 0x5B0, CImageSensorWithoutHardware::kId), 0);
    ASSERT_NE(cameras->Camera(0)->ImageSensorGet(), nullptr);
    ASSERT_EQ(cameras->Camera(0)->ImageSensorGet()->StreamingStart(), 0);  // camera 1 is still
    const size_t size[] = {sizeof(sAWBMetaData)};
    const size_t align[] = {0};
    CBufferPoolStatic pool("Results", nullptr, 4, 1, size, align, nullptr);
    const auto send = [&](size_t input, size_t byte, uint8_t value) {
        CBuffer* buffer = pool.Get(kfx::os::kNoWait);
        ASSERT_NE(buffer, nullptr);
        std::memset(buffer->PlaneAddress(0), 0, sizeof(sAWBMetaData));
        static_cast<uint8_t*>(buffer->PlaneAddress(0))[byte] = value;
        cameras->Deliver(input, buffer);
    };
    // A white balance without its done flag ends nothing.
    send(MultiCamInputJoin(0, 2), 0, 0);
    EXPECT_FALSE(cameras->Camera(0)->FlashAWBDone());
    send(MultiCamInputJoin(0, 2), 0, 1);
    EXPECT_TRUE(cameras->Camera(0)->FlashAWBDone());
    EXPECT_FALSE(cameras->Camera(1)->FlashAWBDone()) << "its sensor does not stream";
    // A statistics buffer given back with the flash focus mark, from either camera.
    send(MultiCamInputJoin(1, 1), 12, 0);
    EXPECT_FALSE(cameras->Camera(0)->FlashAFDone());
    send(MultiCamInputJoin(1, 1), 12, 1);
    EXPECT_TRUE(cameras->Camera(0)->FlashAFDone());
    EXPECT_FALSE(cameras->Camera(1)->FlashAFDone());
    cameras->Camera(0)->ImageSensorGet()->StreamingStop();
}

TEST_F(CaptureMultiSync, TheSessionRunsNoFasterThanItsSlowestConfiguration) {
    for (size_t slot : {0u, 1u})
        ASSERT_EQ(
            cameras->Camera(slot)->PropertyWrite(slot, 0x5B0, CImageSensorWithoutHardware::kId), 0);
    ASSERT_EQ(cameras->Camera(0)->ConfigurationSet(0, 2, true), 0);
    EXPECT_EQ(cameras->FrameRateLimit(), 7672u);
    ASSERT_EQ(cameras->Camera(1)->ConfigurationSet(1, 0, true), 0);
    EXPECT_EQ(cameras->FrameRateLimit(), 512u);
    // The last camera out of capture ends the session's limit.
    cameras->Camera(1)->CaptureStop(1, kfx::os::kWaitForever);
    EXPECT_EQ(cameras->FrameRateLimit(), 0u);
}
