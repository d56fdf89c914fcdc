// The capture channel finds the time-of-flight sensor, takes its module's calibration and carries
// the host's frames and sequences to it; what the host gets wrong is refused and changes nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/tof_projector_compliance.h"
#include "camera/backend/DepthHist/CDepthHistProc.h"
#include "camera/bases/CImageSensor/CTOFSensor.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/board/board.h"
#include "camera/capture/Fennel/CImageCaptureCoreFennel.h"
#include "camera/capture/capture_command_records.h"
#include "camera/capture/host_meta_sections.h"
#include "camera/capture/projector_control.h"
#include "camera/capture_early/CImageCaptureAlder.h"
#include "camera/common/util/isp_clock.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "camera/drivers/TIMER/CISPTimer.h"
#include "camera/illumination/projector/CStrobeShrike.h"
#include "camera/illumination/projector/CStrobeTalon.h"
#include "camera/records/projector.h"
#include "camera/sensors/IMX590/CImageSensorIMX590.h"
#include "kfx/core/CISRManager.h"
#include "kfx/os/primitives.h"
#include "kfx/testing/LoggedLines.h"
#include "sim/devices/camera/calibration/eeprom_device.h"
#include "sim/devices/camera/i2c_bus.h"
#include "sim/devices/camera/i2c_controller.h"
#include "sim/devices/camera/isp_timers.h"
#include "sim/devices/camera/projector/quokka_chip.h"
#include "sim/devices/camera/projector/shrike_chip.h"
#include "sim/devices/camera/projector/talon_chip.h"
#include "sim/devices/camera/sensor/tof_sensor.h"
#include "tests/isp/IspBench.h"
#include "tests/lumen/sensors/sensor_rig.h"

#include "tests/lumen/illumination/tof_chain/tof_frames.h"

namespace {

class CTofCapture final : public CImageCaptureCoreFennel {
public:
    explicit CTofCapture(uint32_t channel = 0)
        : CImageCaptureCoreFennel(channel == 5 ? "IC05" : "IC00", nullptr, 50, channel, false) {}
    using CImageCaptureCore::CaptureDataSend;
    using CImageCaptureCore::CmdCaptureStop;
    using CImageCaptureCore::CmdInitFrameRateSet;
    using CImageCaptureCore::CmdProcessor;
    using CImageCaptureCore::DataProcessor;
    using CImageCaptureCore::FirstFrameDefaults;
    using CImageCaptureCore::GetMinExposure;
    using CImageCaptureCore::ProcessFrameDoneTimeout;
    using CImageCaptureCore::ProcessStopping;
    using CImageCaptureCore::ProjectorControl;
    using CImageCaptureCore::ProjectorCreate;
    using CImageCaptureCore::ProjectorFrameStart;
    using CImageCaptureCore::StartExposureApply;
    using CImageCaptureCore::StrobeErrorNote;
    uint32_t FrameRate() const { return m_frameRate; }
    using CImageCaptureCoreFennel::CaptureDataStop;
    CProjectorControl* Projector() { return const_cast<CProjectorControl*>(ProjectorControl()); }
    using CImageCaptureCore::PropertyAccess;
    using CImageCaptureCore::TofTimerISRCallBack;
    using CImageCaptureCoreFennel::InterruptsRegister;
    using CImageCaptureCoreFennel::InterruptsUnregister;
    using CImageCaptureCoreFennel::kSideBandFrameStart;
    using CImageCaptureCoreFennel::ProjectorErrorProcess;
    using CImageCaptureCoreFennel::SideBandOut;
    // A side-band event as the task takes it.
    void SideBandEvent() { SignalProcessor(Signal(kICSignalSideBand)); }
    // A frame's start as the task takes it.
    void FrameStart() { SignalProcessor(Signal(kICSignalRVSync)); }
    bool FrameSyncTimerRunning() const { return m_fsyncTimer && m_fsyncTimer->IsStarted(); }
    // The frame-sync timer goes back to the board that lent it.
    void FrameSyncTimerReturn() {
        if (!m_fsyncTimer)
            return;
        m_fsyncTimer->Stop();
        CSystemConfigurator::instance->ISPTimerReturn(m_fsyncTimer);
        m_fsyncTimer = nullptr;
    }
    using CImageCaptureCoreFennel::SignalProcessor;
    // As though the stream ran at `rate` (1/256 frames a second).
    void StreamingAs(uint32_t rate) {
        m_streaming = true;
        m_frameRate = rate;
    }
    uint32_t RecoverRetries() const { return m_tofRecoverRetries; }
    void StreamingStateAs(eICStreamingState state) { m_streamingState = state; }
    void StreamingNone() { m_streaming = false; }
    using CImageCaptureCore::BuffersRelease;
    using CImageCaptureCore::CmdExposureGainProjectorSet;
    using CImageCaptureCore::CmdExposureGainSet;
    using CImageCaptureCore::PauseAtRVSync;
    using CImageCaptureCore::StreamPause;
    using CImageCaptureCore::StreamResume;
    // The exposure queue's sets, taken out in order: whether each sets the integration time,
    // and its illumination unit.
    struct Queued {
        bool exposure = false;
        bool lit = false;
        sUpdateProjector light{};
    };
    std::vector<Queued> TakeQueued() {
        std::vector<Queued> sets;
        CImageCaptureMultiQ& queue = *ExposureUpdates();
        sUpdateSet set{};
        while (queue.UpdateQueueSize() && queue.UpdateGet(set)) {
            Queued q;
            q.exposure = set[UPDATE_UNIT_EXPOSURE]->id == UPDATE_UNIT_EXPOSURE;
            q.lit = set[UPDATE_UNIT_PROJECTOR]->id == UPDATE_UNIT_PROJECTOR;
            if (q.lit)
                q.light = set[UPDATE_UNIT_PROJECTOR]->projector;
            sets.push_back(q);
            queue.UpdateReturn(set);
        }
        return sets;
    }
    using CImageCaptureCore::HostMetadataSectionInit;
    using CImageCaptureCore::MiscBufferRequest;
    CBuffer* HostBlock() const { return m_hostMeta; }
    uint32_t ProjectorErrorCount() const { return m_projErrorCount; }
    void ClearErrorFlags() { m_errorFlags = 0; }
};

sCIspTofFrameConfig Frame(uint8_t salt) {
    sCIspTofFrameConfig f{};
    for (size_t s = 0; s < 144; s++) {
        f.bank.spots.spx[s] = static_cast<uint8_t>(7 * (s % 12) + 2);
        f.bank.spots.spy[s] = static_cast<uint8_t>(9 * (s / 12) + 5);
    }
    f.bank.spots.refSpx[0] = 10;
    f.bank.spots.refSpx[1] = 139;
    f.bank.tableBytes[0] = salt;
    f.global.pri.entries[0][1] = 48;
    f.global.pri.entries[0][2] = 0xA8;  // 25000 pulses
    f.global.pri.entries[0][3] = 0x61;
    return f;
}

class TofCapture : public isp::testing::IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        config = CConfigDrv::Instance(nullptr);
        std::vector<sim::Line*> supplies = board.Supplies();
        supplies.erase(supplies.begin() + 3);
        model = std::make_unique<sim::camera::TofSensor>(clock, supplies, &board.Clock());
        bus = std::make_unique<sensor_rig::DirectBus>();
        bus->Attach(CImageSensorIMX590::kAddress, *model);
        eeprom = std::make_unique<sim::calibration::EepromDevice>(0x4000, false);
        std::fill(eeprom->Bytes().begin(), eeprom->Bytes().end(), 0xFF);
        bus->Attach(CImageSensorIMX590::kEepromAddress, *eeprom);
        // The board's list runs up to the camera, whose sensor is wired to interface 0.
        for (size_t c = 0; c < std::size(channels); c++)
            channels[c] = {static_cast<int32_t>(c), -1, {}};
        channels[Camera()].connectivity.probeList = eProbeList::kV8xGannet;
        channels[Camera()].connectivity.SIF = 0;
        board.RailsChannelSet(Camera());
        CSystemConfigurator::vcList = channels;
        CSystemConfigurator::totVCs = Camera() + 1;
        CImageCaptureCore::ProbeHintSet(Camera(), CImageCaptureCore::kHintSensor, 0);
        CImageCaptureCore::ProbeHintSet(Camera(), CImageCaptureCore::kHintStorage, 0);
        capture = new CTofCapture(Camera());
        ASSERT_EQ(capture->AttachDevice(kDeviceI2CController,
                                        reinterpret_cast<CDeviceDriver*>(bus.get())),
                  0);
        AttachBeforeRun();
        ASSERT_EQ(capture->Run(), 0);
    }
    virtual uint32_t Camera() const { return 0; }
    virtual void AttachBeforeRun() {}
    virtual void ReleaseAfterCapture() {}
    void TearDown() override {
        capture->Stop();
        delete capture;
        CSystemConfigurator::vcList = nullptr;
        CSystemConfigurator::totVCs = 0;
        bus.reset();
        model.reset();
        ReleaseAfterCapture();
        delete config;
        IspBench::TearDown();
    }

    template <typename Record>
    long Send(uint32_t id, const Record& record) {
        std::vector<uint8_t> block(ICCmdRecordOffset(id) + sizeof record);
        std::memcpy(block.data() + ICCmdRecordOffset(id), &record, sizeof record);
        return static_cast<long>(
            capture->CmdProcessor(id, block.size(), block.size(), block.data()));
    }
    long AddFrame(uint8_t bank, uint32_t id, const sCIspTofFrameConfig& frame) {
        params = {bank, 4, 0, 0, 0};
        return Send(205, sICCmdTofFrameSet{&params, &frame, id, {}});
    }
    long Sequence(uint8_t count, uint16_t first, uint16_t last, uint8_t context = 4) {
        sequences = {};
        sequences.count = count;
        sequences.contextCount = context;
        sequences.sequences[0].first[0] = static_cast<uint8_t>(first);
        sequences.sequences[0].last[0] = static_cast<uint8_t>(last);
        sequences.sequences[0].repeat[0] = 1;
        return Send(207, sICCmdTofFrameSequenceSet{&sequences});
    }

    CConfigDrv* config = nullptr;
    sensor_rig::Board board;
    std::unique_ptr<sim::camera::TofSensor> model;
    std::unique_ptr<sensor_rig::DirectBus> bus;
    std::unique_ptr<sim::calibration::EepromDevice> eeprom;
    sVirtualChannel channels[6] = {};
    CTofCapture* capture = nullptr;
    sCIspTofBankCommandParams params{};
    sCIspTofFrameSequences sequences{};
};

TEST_F(TofCapture, HostFramesAndASequenceReachTheSensorsBanks) {
    ASSERT_NE(capture->ImageSensorGet(), nullptr);
    ASSERT_EQ(capture->ImageSensorGet()->IDGet(), CImageSensorIMX590::kChipId);
    CTofSequencer* tof = capture->TofSequencerGet();
    ASSERT_NE(tof, nullptr);
    EXPECT_TRUE(tof->nativeConfigLayout);

    const sCIspTofFrameConfig frames[4] = {Frame(10), Frame(11), Frame(12), Frame(13)};
    for (uint8_t bank = 0; bank < 4; bank++) {
        ASSERT_EQ(AddFrame(bank, 20u + bank, frames[bank]), 0);
    }
    ASSERT_EQ(Sequence(1, 20, 23), 0);
    ASSERT_TRUE(tof->sequenceConfigured);
    ASSERT_EQ(tof->TofFrameSeqConfigureHW(), 0);
    for (uint8_t bank = 0; bank < 4; bank++) {
        EXPECT_EQ(model->Bank(bank)[1], 20 + bank) << "frame number";
        EXPECT_EQ(model->Bank(bank)[436], 10 + bank) << "the frame's own bank bytes";
    }
}

// The earlier family's filter finds the same time-of-flight module and runs the sequencer by its
// family's rules; the current family's by its own.
TEST_F(TofCapture, EachFamilysFilterRunsTheSequencerByItsOwnRules) {
    ASSERT_NE(capture->TofSequencerGet(), nullptr);
    EXPECT_FALSE(capture->TofSequencerGet()->Early());
    EXPECT_EQ(capture->TofSequencerGet()->internalFSyncMode, 2u);
    capture->Stop();
    auto* early = new CImageCaptureAlder("IC00", nullptr, 50, Camera(), false);
    ASSERT_EQ(
        early->AttachDevice(kDeviceI2CController, reinterpret_cast<CDeviceDriver*>(bus.get())), 0);
    ASSERT_EQ(early->Run(), 0);
    CTofSequencer* tof = early->TofSequencerGet();
    ASSERT_NE(tof, nullptr);
    EXPECT_TRUE(tof->Early());
    EXPECT_EQ(tof->internalFSyncMode, 1u);
    early->Stop();
    delete early;
}

TEST_F(TofCapture, BadHostFramesAndSequencesAreRefusedAndChangeNothing) {
    CTofSequencer* tof = capture->TofSequencerGet();
    ASSERT_NE(tof, nullptr);
    sCIspTofFrameConfig tooManyEntries = Frame(1);
    tooManyEntries.global.pri.countLess1 = 16;
    EXPECT_EQ(AddFrame(4, 1, Frame(1)), 1) << "bank 4";
    EXPECT_EQ(AddFrame(0, 1, tooManyEntries), 1) << "modulation index 16";
    params = {5, 4, 0, 0, 0};
    const sCIspTofFrameConfig frame = Frame(1);
    EXPECT_EQ(Send(204, sICCmdTofPreloadFrameSet{&params, &frame}), 1);
    EXPECT_EQ(Sequence(0, 0, 0), 1) << "no sequence";
    EXPECT_EQ(Sequence(17, 0, 0), 1) << "seventeen sequences";
    EXPECT_EQ(tof->newFrames, nullptr);
    EXPECT_EQ(tof->preloadMask, 0u);
    EXPECT_EQ(tof->FreeFrameCount(), CTofSequencer::kFrames);
    EXPECT_FALSE(tof->sequenceConfigured);
}

// The bias and frame-sync properties: a manual bias holds the loop off until a sequence is
// configured; the internal frame sync scales the host's pulse counts for an external sync.
TEST_F(TofCapture, BiasAndFrameSyncPropertiesReachTheSequencer) {
    CTofSequencer* tof = capture->TofSequencerGet();
    ASSERT_NE(tof, nullptr);
    EXPECT_EQ(capture->PropertyAccess(0x5D2, 30000000, true), 0u);
    EXPECT_EQ(capture->PropertyAccess(0x5D0, 0, false) & 1, 1u) << "manual bias holds";
    EXPECT_EQ(capture->PropertyAccess(0x5D2, 0, false), 24574000u);
    EXPECT_EQ(capture->PropertyAccess(0x5D3, 0, true), 0u);
    EXPECT_EQ(tof->internalFSyncMode, 0u);
    EXPECT_NEAR(tof->frameTimeScale, 1 / 1.02f, 1e-6);
    EXPECT_EQ(capture->PropertyAccess(0x5D9, 1, true), 0u);
    EXPECT_EQ(tof->useFrameSequenceTbc, 1);

    for (uint8_t bank = 0; bank < 2; bank++) {
        ASSERT_EQ(AddFrame(bank, bank, Frame(bank)), 0);
    }
    ASSERT_EQ(Sequence(1, 0, 1, 6), 0);
    EXPECT_EQ(capture->PropertyAccess(0x5D0, 0, false), 0u) << "a sequence clears the flags";
    EXPECT_EQ(tof->tbcCount, 6) << "the description's count";
}

// Camera 5 starts its stream at the rate its frame sequence keeps, which the host's initial rate
// sets; the same sensor as another camera starts at the host's rate.
class TofCaptureOnCamera5 : public TofCapture {
protected:
    uint32_t Camera() const override { return 5; }
};

TEST_F(TofCapture, AStreamStartsAtTheHostsRate) {
    CTofSequencer* tof = capture->TofSequencerGet();
    ASSERT_NE(tof, nullptr);
    tof->tofFrameRate = 1024;  // 4 frames a second
    const uint32_t hosts = 15 * 256;
    ASSERT_EQ(capture->CmdInitFrameRateSet({hosts, {}}), 0);
    capture->StartExposureApply();
    EXPECT_NEAR(capture->FrameRate(), hosts, hosts / 50.0) << "what the sensor made of it";
}

TEST_F(TofCaptureOnCamera5, AStreamStartsAtItsSequencesRate) {
    CTofSequencer* tof = capture->TofSequencerGet();
    ASSERT_NE(tof, nullptr);
    const uint32_t hosts = 15 * 256;
    ASSERT_EQ(capture->CmdInitFrameRateSet({hosts, {}}), 0);
    EXPECT_EQ(tof->tofFrameRate, hosts) << "the host's rate starts the sequence's";
    // A sequence loaded since keeps a rate of its own.
    tof->tofFrameRate = 1024;
    capture->StartExposureApply();
    EXPECT_EQ(capture->FrameRate(), 1024u);
}

// The host's initial rate is the fake frame sync's rate whether or not the module has power; a
// powered module that had no rate takes the new one as the capture's rate, with its internal
// trigger chosen for it at once, and any new rate of a powered module schedules the next burst
// now; a change of rate waits for the sequencer's bank cycle. An equal rate, a module without
// power and a rate of 0 schedule nothing.
TEST_F(TofCapture, TheHostsInitialRateBecomesTheFakeFrameSyncsRate) {
    CTofSequencer* tof = capture->TofSequencerGet();
    ASSERT_NE(tof, nullptr);
    // The capture's rate before the command; streaming, so that only the time-of-flight rule
    // changes it (a stopped capture takes the host's rate as its own).
    constexpr uint32_t kEarlier = 777;
    constexpr uint64_t kNoBurst = ~uint64_t{0};
    const struct {
        uint32_t previous, rate;
        bool powered;
        uint32_t triggerMode;  // the internal frame sync's mode afterwards, from 2
        uint32_t captureRate;  // the capture's rate afterwards
        bool burst;            // the next burst scheduled
    } rows[] = {
        {0, 2048, true, 1, 2048, true},
        {0, CTofSequencer::kDefaultFrameRate, true, 2, CTofSequencer::kDefaultFrameRate, true},
        {0, 2048, false, 2, kEarlier, false},
        {8192, 2048, true, 2, kEarlier, true},
        {2048, 2048, true, 2, kEarlier, false},
        {2048, 0, true, 2, kEarlier, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.previous << " -> " << r.rate << " " << r.powered);
        tof->tofFrameRate = r.previous;
        tof->internalFSyncMode = 2;
        tof->burstTimestamp = kNoBurst;
        capture->StreamingAs(kEarlier);
        CImageSensor* sensor = capture->ImageSensorGet();
        r.powered ? sensor->PowerOn() : sensor->PowerOff();
        ASSERT_EQ(capture->CmdInitFrameRateSet({r.rate, {}}), 0);
        EXPECT_EQ(tof->tofFrameRate, r.rate);
        EXPECT_EQ(tof->internalFSyncMode, r.triggerMode);
        EXPECT_EQ(capture->FrameRate(), r.captureRate);
        EXPECT_EQ(tof->burstTimestamp != kNoBurst, r.burst);
        capture->StreamingNone();
    }
}

// The module's laser on the channel's strobe bus, found before the sequencer starts.
class TofCaptureWithLaser : public TofCapture {
protected:
    void AttachBeforeRun() override {
        laserBus = std::make_unique<sensor_rig::DirectBus>();
        laserBus->Attach(sim::camera::TalonChip::kAddress, laser);
        laserBus->Attach(0x34, neighbours.ovp);
        laserBus->Attach(0x10, neighbours.power);
        laserBus->Attach(0x51, neighbours.memory);
        AttachLaser(*capture);
    }
    // A driver of the laser for `filter`, which owns it from here on.
    void AttachLaser(CImageCaptureCore& filter) {
        CStrobeTalon* driver = CStrobeTalon::IsAttached(laserBus.get(), "Talon", nullptr, 0);
        ASSERT_NE(driver, nullptr);
        driver->SetLEDType(static_cast<eFlashLEDType>(12), 0);  // as the board's probe marks it
        ASSERT_EQ(filter.AttachDevice(kDeviceStrobe, static_cast<CStrobeDriver*>(driver)), 0);
    }
    void ReleaseAfterCapture() override { laserBus.reset(); }
    long Agile(const std::vector<uint32_t>& words, sICCmdSensorCurrentAgileFreqArraySet* out) {
        *out = {0, static_cast<uint32_t>(words.size()), words.data(), 0, {}};
        std::vector<uint8_t> block(ICCmdRecordOffset(57) + sizeof *out);
        std::memcpy(block.data() + ICCmdRecordOffset(57), out, sizeof *out);
        const long status =
            static_cast<long>(capture->CmdProcessor(57, block.size(), block.size(), block.data()));
        std::memcpy(out, block.data() + ICCmdRecordOffset(57), sizeof *out);
        return status;
    }

    sim::camera::TalonChip laser;
    sim::camera::TofLaserNeighbours neighbours;
    std::unique_ptr<sensor_rig::DirectBus> laserBus;
};

// The host's modulation clocks reach the sequencer, not the sensor, when the laser is the
// channel's strobe; a list that is not the nine words is refused. Configuring the banks before
// streaming resets the laser, as the sequencer is the laser's driver now.
TEST_F(TofCaptureWithLaser, AgileClocksReachTheSequencerAndTheLaserIsReset) {
    CTofSequencer* tof = capture->TofSequencerGet();
    ASSERT_NE(tof, nullptr);
    sICCmdSensorCurrentAgileFreqArraySet record{};
    EXPECT_EQ(Agile({800, 40, 56, 40, 56, 40, 56, 40}, &record), 0);
    EXPECT_EQ(record.refused, 1u);
    EXPECT_EQ(tof->agileClockingEnabled, 0);
    EXPECT_EQ(Agile({800, 40, 56, 40, 56, 40, 56, 40, 56}, &record), 0);
    EXPECT_EQ(record.refused, 0u);
    EXPECT_EQ(tof->agileClockingEnabled, 1);
    EXPECT_EQ(tof->agileClockingParams.intervals[3][1], 56u);

    for (uint8_t bank = 0; bank < 4; bank++) {
        ASSERT_EQ(AddFrame(bank, bank, Frame(bank)), 0);
    }
    ASSERT_EQ(Sequence(1, 0, 3), 0);
    laser.ClearLog();
    ASSERT_EQ(tof->TofFrameSeqConfigureHW(), 0);
    bool reset = false;
    for (const auto& w : laser.log())
        reset |= w.reg == 0x3C && w.value == 0x60;
    EXPECT_TRUE(reset) << "the laser's reset script";
}

// The frame-sync timer's interrupt reaches the sequencer through the filter's signal: a laser
// powered off between bursts is powered up with its bank's intensity before the next frame.
TEST_F(TofCaptureWithLaser, TheFrameSyncTimerPowersTheLaserForTheNextBurst) {
    CTofSequencer* tof = capture->TofSequencerGet();
    ASSERT_NE(tof, nullptr);
    for (uint8_t bank = 0; bank < 4; bank++) {
        ASSERT_EQ(AddFrame(bank, bank, Frame(bank)), 0);
    }
    ASSERT_EQ(Sequence(1, 0, 3), 0);
    ASSERT_EQ(tof->TofFrameSeqConfigureHW(), 0);
    CStrobeDriver* driver = capture->StrobeGet();
    ASSERT_NE(driver, nullptr);
    driver->PowerOff();
    ASSERT_FALSE(driver->IsPowerOn());
    tof->laserPowerCycle = true;

    ASSERT_NE(capture->Signal(kICSignalTofFrameSync), 0);
    CTofCapture::TofTimerISRCallBack(0, capture);
    capture->SignalProcessor(capture->Signal(kICSignalTofFrameSync));
    EXPECT_TRUE(driver->IsPowerOn()) << "powered up for the burst";
}

// The torch commands reach the laser: on lights it once it is allowed, off powers it down and
// leaves it dark; neither is refused for being an emitter.
TEST_F(TofCaptureWithLaser, TheTorchCommandsLightAndDarkenTheLaser) {
    CStrobeDriver* driver = capture->StrobeGet();
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(driver->PowerOn(), 0);
    laser.SetArmed(true);
    driver->AllowOn();
    driver->TofSetLaserIntensity(0xB2);
    auto command = [&](int32_t id, uint32_t level) {
        std::vector<uint8_t> block(ICCmdRecordOffset(id) + 8);
        std::memcpy(block.data() + ICCmdRecordOffset(id), &level, sizeof level);
        return static_cast<long>(
            capture->CmdProcessor(id, block.size(), block.size(), block.data()));
    };
    EXPECT_EQ(command(33, 0), 0);
    EXPECT_TRUE(laser.Emitting()) << "the torch lights the laser";
    EXPECT_EQ(command(35, 0), 0);
    EXPECT_FALSE(laser.Emitting()) << "the torch off leaves the laser dark";
    EXPECT_FALSE(driver->IsPowerOn());
}

// The earlier family's filter on the same module, with a laser driver of its own.
class CEarlyTofCapture final : public CImageCaptureAlder {
public:
    explicit CEarlyTofCapture(uint32_t channel)
        : CImageCaptureAlder("IC00", nullptr, 50, channel, false) {}
    using CImageCaptureAlder::CmdProcessor;
    using CImageCaptureAlder::OneFrameDone;
};

class EarlyTofCaptureWithLaser : public TofCaptureWithLaser {
protected:
    void SetUp() override {
        TofCaptureWithLaser::SetUp();
        if (HasFatalFailure())
            return;
        capture->Stop();
        early = std::make_unique<CEarlyTofCapture>(Camera());
        ASSERT_EQ(
            early->AttachDevice(kDeviceI2CController, reinterpret_cast<CDeviceDriver*>(bus.get())),
            0);
        AttachLaser(*early);
        ASSERT_EQ(early->Run(), 0);
    }
    void TearDown() override {
        if (early) {
            early->Stop();
            early.reset();
        }
        TofCaptureWithLaser::TearDown();
    }
    long Word(int32_t id, uint32_t value) {
        std::vector<uint8_t> block(ICCmdRecordOffset(id) + 8);
        std::memcpy(block.data() + ICCmdRecordOffset(id), &value, sizeof value);
        return static_cast<long>(early->CmdProcessor(id, block.size(), block.size(), block.data()));
    }

    // The bench has no board to give the time code's rate, which the watchdog's interval needs.
    class CTimeCodeRate final : public CIspClockControl {
    public:
        int IspSensorInputClockInit(uint32_t, uint32_t, bool) override { return 0; }
        int IspSensorInputClockOff(uint32_t) override { return 0; }
        uint32_t SensorInputClockGet(uint64_t) override { return 0; }
        uint32_t IspTimestampFrequency() override { return kIspTicksPerMillisecond * 1000; }
        void IspClockOff() override {}
        uint32_t ClockToMicroSecondConvert(uint32_t ticks) override {
            return ticks / (kIspTicksPerMillisecond / 1000);
        }
    } rate;
    std::unique_ptr<CEarlyTofCapture> early;
};

// The frame's end switches off a laser whose watchdog (command 139, in seconds) ran out, and only
// then: without an interval, within it, or with it set again in time, the laser stays lit.
TEST_F(EarlyTofCaptureWithLaser, ALaserWhoseWatchdogRanOutGoesDarkAtTheFramesEnd) {
    ASSERT_NE(early->TofSequencerGet(), nullptr) << "a time-of-flight camera";
    CStrobeDriver* driver = early->StrobeGet();
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(driver->PowerOn(), 0);
    laser.SetArmed(true);
    driver->AllowOn();
    driver->TofSetLaserIntensity(0xB2);
    ASSERT_EQ(Word(33, 0), 0);
    ASSERT_TRUE(laser.Emitting()) << "the torch lights the laser";
    const auto frameAfter = [&](int ms) {
        Wait(ms);
        early->OneFrameDone();
        return laser.Emitting();
    };
    EXPECT_TRUE(frameAfter(1500)) << "no interval set";
    ASSERT_EQ(Word(139, 1), 0);
    EXPECT_TRUE(frameAfter(900)) << "within the interval";
    ASSERT_EQ(Word(139, 1), 0);
    EXPECT_TRUE(frameAfter(900)) << "the interval set again in time";
    EXPECT_FALSE(frameAfter(200)) << "the interval ran out";
}

// A capture stop switches the laser off and leaves its temperature supervised: the next stream
// lights it again, and a module past its cut-off then darkens it within the frame.
TEST_F(TofCaptureWithLaser, AfterACaptureStopTheNextStreamsLaserIsStillCutOffWhenHot) {
    CTofSequencer* tof = capture->TofSequencerGet();
    ASSERT_NE(tof, nullptr);
    auto* driver = static_cast<CStrobeTalon*>(capture->StrobeGet());
    ASSERT_NE(driver, nullptr);
    for (uint8_t bank = 0; bank < 4; bank++) {
        sCIspTofFrameConfig frame = Frame(bank);
        frame.global.laserIntensity[0] = 0xB2;
        ASSERT_EQ(AddFrame(bank, bank, frame), 0);
    }
    ASSERT_EQ(Sequence(1, 0, 3), 0);
    laser.SetArmed(true);
    laser.SetNtcDegrees(30.0);
    driver->AllowOn();
    // A stream's start: the banks configured, then the host's torch on.
    const auto start = [&] {
        ASSERT_EQ(tof->TofFrameSeqConfigureHW(), 0);
        std::vector<uint8_t> block(ICCmdRecordOffset(33) + 8);
        ASSERT_EQ(capture->CmdProcessor(33, block.size(), block.size(), block.data()), 0);
        ASSERT_EQ(tof_frames::FrameDone(*tof, 98), 0);
        ASSERT_TRUE(laser.Emitting()) << "the stream lights the laser";
    };
    start();
    EXPECT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    EXPECT_FALSE(laser.Emitting()) << "the stop switches the laser off";
    start();
    laser.SetNtcDegrees(75.0);
    ASSERT_EQ(tof_frames::FrameDone(*tof, 98), 0);
    EXPECT_TRUE(driver->ThermalOff());
    EXPECT_FALSE(laser.Emitting()) << "off within the frame";
}

// A supply whose check of the illuminator's supply finds a fault; it notes which of channel 0's
// rails were on while it checked.
class CCheckingSupply final : public CPowerSupply {
public:
    CCheckingSupply() : CPowerSupply("CheckingSupply", nullptr, 0) {
        Run();
        WaitTaskReady();
    }
    uint32_t ValidateConfig() override {
        checks++;
        sensorOnWhileChecked = IsPowerOn(0, POWER_RAIL_SENSOR);
        strobeOnWhileChecked = IsPowerOn(0, POWER_RAIL_STROBE);
        return kIlluminatorSupplyFault;
    }
    int checks = 0;
    bool sensorOnWhileChecked = false;
    bool strobeOnWhileChecked = false;

protected:
    void CmdInit(bool) override {}
    bool CmdTurnOnDevicePower(uint32_t) override { return true; }
    bool CmdTurnOffDevicePower(uint32_t) override { return true; }
    uint32_t ConvertPowerRailBitfields(size_t module, ePowerRail kind) const override {
        return static_cast<uint32_t>(module << 8 | kind);
    }
};

// The host's check of the supplies (command 190) answered.
uint32_t SupplyCheck(CTofCapture& capture) {
    constexpr int32_t kId = 190;
    std::vector<uint8_t> block(ICCmdRecordOffset(kId) + sizeof(sICCmdValidateConfig));
    sICCmdValidateConfig record{};
    record.result = 0xDEAD;
    std::memcpy(block.data() + ICCmdRecordOffset(kId), &record, sizeof record);
    EXPECT_EQ(capture.CmdProcessor(kId, block.size(), block.size(), block.data()), 0);
    std::memcpy(&record, block.data() + ICCmdRecordOffset(kId), sizeof record);
    return record.result;
}

// With the laser as its strobe, the channel has the supply check its illuminator's supply with
// the sensor's and the strobe's rails on, and leaves each rail as it found it.
TEST_F(TofCaptureWithLaser, TheSupplyCheckRunsWithTheChannelsRailsOnAndLeavesThemAsTheyWere) {
    for (const bool strobeWasOn : {false, true}) {
        SCOPED_TRACE(strobeWasOn);
        CCheckingSupply supply;
        if (strobeWasOn)
            ASSERT_TRUE(supply.TurnOnPower(0, POWER_RAIL_STROBE));
        EXPECT_EQ(SupplyCheck(*capture), CPowerSupply::kIlluminatorSupplyFault);
        EXPECT_EQ(supply.checks, 1);
        EXPECT_TRUE(supply.sensorOnWhileChecked);
        EXPECT_TRUE(supply.strobeOnWhileChecked);
        EXPECT_FALSE(supply.IsPowerOn(0, POWER_RAIL_SENSOR));
        EXPECT_EQ(supply.IsPowerOn(0, POWER_RAIL_STROBE), strobeWasOn);
    }
}

// A supply whose emitter output reading can fail, noting the channel's rails while it is read.
class CEmitterSupply final : public CPowerSupply {
public:
    CEmitterSupply() : CPowerSupply("EmitterSupply", nullptr, 0) {
        Run();
        WaitTaskReady();
    }
    bool MiscOutputParamGet(uint32_t source, uint32_t* value) override {
        sources.push_back(source);
        railsOnWhileRead = IsPowerOn(0, POWER_RAIL_SENSOR) && IsPowerOn(0, POWER_RAIL_STROBE);
        *value = 0x1234;
        return reads;
    }
    bool reads = true;
    bool railsOnWhileRead = false;
    std::vector<uint32_t> sources;
    // Each switch of a rail: its word, and whether it went on.
    std::vector<std::pair<uint32_t, bool>> switches;

protected:
    void CmdInit(bool) override {}
    bool CmdTurnOnDevicePower(uint32_t word) override {
        switches.emplace_back(word, true);
        return true;
    }
    bool CmdTurnOffDevicePower(uint32_t word) override {
        switches.emplace_back(word, false);
        return true;
    }
    uint32_t ConvertPowerRailBitfields(size_t module, ePowerRail kind) const override {
        return static_cast<uint32_t>(module << 8 | kind);
    }
};

// The host's request to the emitter (command 148): its two reply words and the status.
struct sEmitterReply {
    long status;
    uint32_t first;
    uint32_t second;
};
sEmitterReply EmitterRequest(CTofCapture& capture, uint32_t request, uint32_t argument) {
    constexpr int32_t kId = 148;
    sEmitterReply reply{0, 0xAAAA, 0xBBBB};
    sICCmdProjectorRequest record{request, argument, &reply.first, &reply.second, nullptr, 0};
    std::vector<uint8_t> block(ICCmdRecordOffset(kId) + sizeof record);
    std::memcpy(block.data() + ICCmdRecordOffset(kId), &record, sizeof record);
    reply.status =
        static_cast<long>(capture.CmdProcessor(kId, block.size(), block.size(), block.data()));
    return reply;
}

// The emitter answers its own requests with the channel's rails on for each: the supply's
// emitter output, the latched fault groups and the tamper trace's two halves; a failed supply
// read is reported and leaves the reply unset, and so does a request it does not know.
TEST_F(TofCaptureWithLaser, TheEmittersRequestsAreAnsweredWithTheChannelsRailsOn) {
    CEmitterSupply supply;
    const sEmitterReply output = EmitterRequest(*capture, 5, 7);
    EXPECT_EQ(output.status, 0);
    EXPECT_EQ(output.first, 0x1234u);
    EXPECT_EQ(output.second, ~0u);
    EXPECT_EQ(supply.sources, std::vector<uint32_t>{0});
    EXPECT_TRUE(supply.railsOnWhileRead);
    EXPECT_FALSE(supply.IsPowerOn(0, POWER_RAIL_SENSOR));
    EXPECT_FALSE(supply.IsPowerOn(0, POWER_RAIL_STROBE));

    supply.reads = false;
    {
        kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
        EXPECT_EQ(EmitterRequest(*capture, 5, 7).first, ~0u);
        EXPECT_NE(logged.Text().find("Error: Krav projector request failed.\n"), std::string::npos)
            << logged.Text();
    }

    laser.LatchFault(1, 0x22);
    laser.LatchFault(3, 0x81);
    EXPECT_EQ(EmitterRequest(*capture, 4, 6).first, 0x81002200u);

    const uint64_t trace = capture->StrobeGet()->SpecialFn(4, 0, 0, 0);
    const sEmitterReply tamper = EmitterRequest(*capture, 4, 9);
    EXPECT_EQ(tamper.first, static_cast<uint32_t>(trace));
    EXPECT_EQ(tamper.second, static_cast<uint32_t>(trace >> 32));

    const sEmitterReply unknown = EmitterRequest(*capture, 0, 8);
    EXPECT_EQ(unknown.status, 0);
    EXPECT_EQ(unknown.first, ~0u);
    EXPECT_EQ(unknown.second, ~0u);
}

// The emitter's temperatures are read with the channel's sensor and strobe rails on, then as they
// were; the reply carries its six readings and leaves the seventh, a projector monitor's, alone.
TEST_F(TofCaptureWithLaser, TheEmittersTemperaturesAreReadWithTheChannelsRailsOn) {
    CEmitterSupply supply;
    sCICProjectorTemp reply;
    std::memset(&reply, 0xEE, sizeof reply);
    constexpr int32_t kId = 146;
    sICCmdProjectorTemperatureGet record{&reply};
    std::vector<uint8_t> block(ICCmdRecordOffset(kId) + sizeof record);
    std::memcpy(block.data() + ICCmdRecordOffset(kId), &record, sizeof record);
    EXPECT_EQ(capture->CmdProcessor(kId, block.size(), block.size(), block.data()), 0u);
    const uint32_t sensorRail = Camera() << 8 | POWER_RAIL_SENSOR;
    const uint32_t strobeRail = Camera() << 8 | POWER_RAIL_STROBE;
    const std::vector<std::pair<uint32_t, bool>> expected = {
        {sensorRail, true}, {strobeRail, true}, {strobeRail, false}, {sensorRail, false}};
    EXPECT_EQ(supply.switches, expected);
    EXPECT_NE(reply.reading[0], 0xEEEEEEEEu) << "a reading";
    EXPECT_EQ(reply.reading[6], 0xEEEEEEEEu);
}

// The host's compliance query on the laser's channel: the depth histogram's record carries the
// sensor's readings and the laser's own, each in its place; the laser writes none of the sensor's
// bytes.
TEST_F(TofCaptureWithLaser, TheComplianceRecordCarriesTheSensorsAndTheLasersReadings) {
    CImageSensor* sensor = capture->ImageSensorGet();
    ASSERT_NE(sensor, nullptr);
    ASSERT_TRUE(sensor->IsSensorKind4());
    auto* tof = static_cast<CTOFSensor*>(sensor);
    CStrobeDriver* driver = capture->StrobeGet();
    ASSERT_NE(driver, nullptr);
    model->TemperatureSet(98);  // 25 C
    laser.SetArmed(true, 0x3E);
    ASSERT_EQ(driver->TofSetLaserIntensity(0xB2), 0);
    CDepthHistProc histogram("DepthHist5", nullptr, 60);
    ASSERT_TRUE(histogram.Valid());
    ASSERT_EQ(histogram.Start(), 0);
    ASSERT_EQ(histogram.SetupDeviceByChannel(5, tof, driver), 0);
    laser.LatchFault(2, 0x40);  // register 0x45: slow discharge

    sCIspTofProjectorCompliance record;
    std::memset(&record, 0xEE, sizeof record);
    ASSERT_EQ(histogram.TofProjectorComplianceGet(5, &record), 0);
    // The sensor's part: it has no compliance data of its own, so only its temperature.
    EXPECT_EQ(record.sensorParam2Bytes, 4u);
    EXPECT_EQ(record.sensorParam1, 0u);
    for (size_t i = 0; i < sizeof record.sensorParam2; i++)
        ASSERT_EQ(record.sensorParam2[i], 0u) << "sensor byte " << i;
    EXPECT_FLOAT_EQ(record.sensorTemperature, 25.0f);
    // The laser's part, from its registers.
    EXPECT_EQ(record.laserIntensity, 0xB2u);
    EXPECT_EQ(record.arming, 0x80u);
    EXPECT_EQ(record.faults[0], laser.Register(0x44));
    EXPECT_EQ(record.faults[1], 0x40u);
    EXPECT_EQ(record.faults[2], laser.Register(0x46));
    EXPECT_EQ(record.stateMachine, laser.Register(0x57) & 0x1F);
    EXPECT_EQ(record.safetyType, 0x3Eu);
    EXPECT_FLOAT_EQ(record.laserSupplyVolts, 4.75f + 0.05f * laser.Register(0x2E));
    ASSERT_EQ(histogram.SetupDeviceByChannel(5, nullptr, nullptr), 0);
}

// The channel's tear-down switches its rails off.
TEST_F(TofCapture, TheTearDownTurnsTheChannelsRailsOff) {
    CCheckingSupply supply;
    ASSERT_TRUE(supply.TurnOnPower(0, POWER_RAIL_ALL));
    capture->Stop();
    capture->TearDown();
    EXPECT_FALSE(supply.IsPowerOn(0, POWER_RAIL_ALL));
}

// Without a laser there is no illuminator supply to check: the answer is 0 and the supply is not
// asked.
TEST_F(TofCapture, WithoutALaserTheSupplyCheckAnswersZero) {
    CCheckingSupply supply;
    EXPECT_EQ(SupplyCheck(*capture), 0u);
    EXPECT_EQ(supply.checks, 0);
}

// A board whose strobe and emitter-supply interrupt lines note the signal each is given, 0 once
// switched off.
class CInterruptBoard final : public CSystemConfigurator {
public:
    CInterruptBoard()
        : CSystemConfigurator("SysConfig", nullptr, false, BoardDescribe({kPlatformV93, 0, 0, 0})) {
    }
    bool KestrelInterruptCtrl(bool enable, SemaphoreId signal) override {
        strobeLine = enable ? signal : 0;
        return true;
    }
    bool GannetInterruptCtrl(bool enable, SemaphoreId signal) override {
        supplyLine = enable ? signal : 0;
        return true;
    }
    SemaphoreId strobeLine = 0;
    SemaphoreId supplyLine = 0;
};

// A channel's fixture with the board's own buses in place, which the board's configurator sets
// up.
template <typename Channel>
class OnTheBoard : public Channel {
protected:
    void AttachBeforeRun() override {
        Channel::AttachBeforeRun();
        for (unsigned n = 0; n < 4; n++) {
            wires.push_back(std::make_unique<sim::camera::I2cBus>(this->clock));
            controllers.push_back(
                std::make_unique<sim::camera::I2cController>("i2c", this->clock, *wires[n]));
            this->IspBench::bus.Map(0x2'2BAF'0000 + n * 0x1000, sim::camera::I2cController::kSize,
                                    *controllers[n]);
        }
    }
    std::vector<std::unique_ptr<sim::camera::I2cBus>> wires;
    std::vector<std::unique_ptr<sim::camera::I2cController>> controllers;
};

// The laser's channel on the board.
class TofCaptureOnTheBoard : public OnTheBoard<TofCaptureWithLaser> {};

// A stream's interrupts include the laser's strobe error and its supply's fault, each on a
// signal of its own, and the stop takes both back.
TEST_F(TofCaptureOnTheBoard, TheStreamRegistersTheStrobeErrorAndTheEmitterSupplysFault) {
    {
        CInterruptBoard board;
        ASSERT_EQ(capture->InterruptsRegister(), 0);
        EXPECT_NE(board.strobeLine, 0);
        EXPECT_NE(board.supplyLine, 0);
        EXPECT_NE(board.strobeLine, board.supplyLine);
        capture->InterruptsUnregister();
        EXPECT_EQ(board.strobeLine, 0);
        EXPECT_EQ(board.supplyLine, 0);
        // The configuration driver and the channel list are the rig's: the board leaves them.
        CConfigDrv::instance = nullptr;
    }
    CConfigDrv::instance = config;
    CSystemConfigurator::vcList = channels;
    CSystemConfigurator::totVCs = 1;
}

// A strobe error is always timed and printed; its interrupt is checked, unmasked and its event
// cleared only while the interrupt is enabled and debug-option bit 0 is clear.
TEST_F(TofCaptureOnTheBoard, AStrobeErrorIsTimedAlwaysAndReArmedOnlyWhenEnabledAndNotHeld) {
    class CStrobeErrorBoard final : public CSystemConfigurator {
    public:
        CStrobeErrorBoard()
            : CSystemConfigurator("SysConfig", nullptr, false,
                                  BoardDescribe({kPlatformV93, 0, 0, 0})) {}
        bool KestrelInterruptCtrl(bool, SemaphoreId) override { return true; }
        bool GannetInterruptCtrl(bool, SemaphoreId) override { return true; }
        uint64_t KestrelIntTimeStamp() override {
            stamps++;
            return 4242;
        }
        bool KestrelIntEventClear() override {
            clears++;
            return true;
        }
        int stamps = 0, clears = 0;
    };
    class CUnmaskingLines final : public CISRManager {
    public:
        CUnmaskingLines() : CISRManager("Lines", nullptr, 4) {}
        void ExtIntUnmask(int line) override { unmasked += line == 14; }
        int unmasked = 0;
    };
    struct sCase {
        const char* name;
        bool registered;  // the stream's interrupts, with the strobe error's, are registered
        uint32_t debugOptions;
        int rearmed;  // unmasked and cleared
    } const cases[] = {
        {"enabled", true, 0, 1},
        {"enabled, bit 0 holds it", true, 1, 0},
        {"not enabled", false, 0, 0},
    };
    CISRManager* const benchLines = CISRManager::instance;
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            CStrobeErrorBoard board;
            CUnmaskingLines lines;
            constexpr uint32_t kDebugOptions = 0x05A1;
            capture->PropertyAccess(kDebugOptions, c.debugOptions, true);
            if (c.registered)
                ASSERT_EQ(capture->InterruptsRegister(), 0);
            {
                kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
                capture->SignalProcessor(capture->Signal(kICSignalStrobeError));
                EXPECT_NE(logged.Text().find("Strobe ERROR Triggerred 4242 ("), std::string::npos)
                    << logged.Text();
            }
            EXPECT_EQ(board.stamps, 1) << "the error's time";
            EXPECT_EQ(lines.unmasked, c.rearmed);
            EXPECT_EQ(board.clears, c.rearmed);
            if (c.registered)
                capture->InterruptsUnregister();
            // The configuration driver and the channel list are the rig's: the board leaves
            // them.
            CConfigDrv::instance = nullptr;
        }
        CISRManager::instance = benchLines;
        CConfigDrv::instance = config;
        CSystemConfigurator::vcList = channels;
        CSystemConfigurator::totVCs = 1;
    }
}

// The channel on the board, whose configurator lends it one of the ISP's timers.
class TofCaptureWithTimer : public TofCaptureOnTheBoard {
protected:
    static constexpr uint64_t kTimers = 0x2'2BAE'4000;
    static constexpr uint32_t kTimerHz = 24'000'000;
    class CTimerBoard final : public CSystemConfigurator {
    public:
        CTimerBoard()
            : CSystemConfigurator("SysConfig", nullptr, false,
                                  BoardDescribe({kPlatformV93, 0, 0, 0})) {
            m_timers[0] = {
                new CISPTimerFennel("ISPTimer0", this, RegisterBlock(kTimers), 8, kTimerHz), true};
        }
    };
    void AttachBeforeRun() override {
        TofCaptureOnTheBoard::AttachBeforeRun();
        IspBench::bus.Map(kTimers, sim::camera::IspTimers::kSize, timers);
    }
    sim::camera::IspTimers timers{clock, kTimerHz};
};

// Every side-band event starts a time-of-flight sensor's own frame sync again, whether or not a
// port reported an error; a stopping channel's is left alone.
TEST_F(TofCaptureWithTimer, EverySideBandEventStartsTheSensorsOwnFrameSyncAgain) {
    {
        CTimerBoard board;
        capture->ImageSensorGet()->SetSyncMode(kSensorSyncTimer);
        capture->StreamingAs(30 * 256);
        capture->StreamingStateAs(kICStreamStopping);
        capture->SideBandEvent();
        EXPECT_FALSE(capture->FrameSyncTimerRunning()) << "stopping";
        capture->StreamingStateAs(kICStreaming);
        capture->SideBandEvent();
        EXPECT_TRUE(capture->FrameSyncTimerRunning()) << "an event without an error";
        capture->FrameSyncTimerReturn();
        capture->StreamingNone();
        capture->StreamingStateAs(kICStreamStopped);
        CConfigDrv::instance = nullptr;
    }
    CConfigDrv::instance = config;
    CSystemConfigurator::vcList = channels;
    CSystemConfigurator::totVCs = 1;
}

// The emitter's fault signal marks the frame while the sensor streams: a laser that does not
// answer its check is a fault; nothing is marked before the stream.
TEST_F(TofCaptureWithLaser, AnEmitterFaultMarksTheStreamingFrame) {
    constexpr uint16_t kProjectorFault = 0x2000;
    CStrobeDriver* driver = capture->StrobeGet();
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(driver->PowerOn(), 0);
    laser.SetNack(true);
    capture->ProjectorErrorProcess();
    EXPECT_EQ(capture->ErrorFlags() & kProjectorFault, 0) << "not streaming";
    CImageSensor* sensor = capture->ImageSensorGet();
    ASSERT_EQ(sensor->ConfigSet(4), 0);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    ASSERT_TRUE(sensor->IsStreamingGet());
    capture->ProjectorErrorProcess();
    EXPECT_NE(capture->ErrorFlags() & kProjectorFault, 0) << "an unanswered check";
    laser.SetNack(false);
}

// The emitter supply's interrupt asks the strobe which fault it was: an overheated output marks
// the frame's output fault and is not recovered; the discharge code alone is recovered on the
// strobe, counted, and the sensor on its own timer triggered again; any other code marks the
// projector fault.
TEST_F(TofCapture, TheEmitterSuppliesFaultCodeDecidesTheFramesMarkAndTheRecovery) {
    class Strobe final : public CStrobeDriver {
    public:
        Strobe() : CStrobeDriver("Strobe", nullptr, nullptr, nullptr, 0x33) {}
        int Reset() override { return 0; }
        int Standby(bool) override { return 0; }
        int PowerOff() override { return 0; }
        void SetStrobe(uint32_t) override {}
        void DurationGet(uint32_t*, uint32_t*) override {}
        int ValidateConfig(int) override { return static_cast<int>(code); }
        int RecoverESDFault(uint32_t) override { return ++recovered, 0; }
        uint32_t code = 0;
        int recovered = 0;
    };
    // The channel owns its strobe once attached.
    auto* strobe = new Strobe;
    ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, static_cast<CStrobeDriver*>(strobe)), 0);
    CImageSensor* sensor = capture->ImageSensorGet();
    ASSERT_EQ(sensor->ConfigSet(4), 0);
    auto* tof = static_cast<CImageSensorIMX590*>(sensor);
    ASSERT_EQ(tof->FullLinkTraining(), 0);
    sensor->SpecialFn(0, 0, 0, 0);  // on its own timer
    ASSERT_EQ(sensor->StreamingStart(), 0);
    ASSERT_EQ(sensor->ValidateConfig(), 0) << "the sensor adds no code of its own";

    constexpr uint16_t kOutputFault = 0x0010;
    constexpr uint16_t kProjectorFault = 0x2000;
    struct Case {
        uint32_t code;
        uint16_t flags;
        int recovered;
    };
    for (const Case c :
         {Case{0, 0, 0}, Case{1u << 18, kOutputFault, 0}, Case{0x88400 | 1u << 18, kOutputFault, 0},
          Case{0x88400, kProjectorFault, 1}, Case{0x8400, kProjectorFault, 0},
          Case{0x88401, kProjectorFault, 0}}) {
        SCOPED_TRACE(c.code);
        capture->ClearErrorFlags();
        strobe->recovered = 0;
        const uint32_t counted = capture->ProjectorErrorCount();
        strobe->code = c.code;
        const size_t frames = model->tofFrames().size();
        capture->ProjectorErrorProcess();
        EXPECT_EQ(capture->ErrorFlags() & (kOutputFault | kProjectorFault), c.flags);
        // A recovered sensor on its own timer (state 4) has its frame sync run again at once.
        EXPECT_EQ(model->tofFrames().size() - frames, static_cast<size_t>(c.recovered));
        EXPECT_EQ(strobe->recovered, c.recovered);
        EXPECT_EQ(capture->ProjectorErrorCount(), counted + static_cast<uint32_t>(c.recovered));
    }
    sensor->StreamingStop();
}

// The first side-band port starts a frame whenever the interface does not carry the image; the
// others only while a time-of-flight sequence is configured.
TEST_F(TofCapture, SideBandPortsBeyondTheFirstStartFramesOnlyForASequence) {
    const auto starts = [&](uint32_t port) {
        const int32_t before = capture->OutputFrameCounter();
        capture->SideBandOut(port, CTofCapture::kSideBandFrameStart);
        return capture->OutputFrameCounter() - before;
    };
    EXPECT_EQ(starts(0), 1);
    EXPECT_EQ(starts(1), 0) << "no sequence";
    for (uint8_t bank = 0; bank < 4; bank++) {
        ASSERT_EQ(AddFrame(bank, bank, Frame(bank)), 0);
    }
    ASSERT_EQ(Sequence(1, 0, 3), 0);
    for (uint32_t port : {1u, 4u}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(starts(port), 1);
    }
}

// A time-of-flight channel whose frames stop coming recovers its link and waits for it three
// times before it reports the error; the counting starts over afterwards.
TEST_F(TofCapture, AFrameDoneTimeoutRetriesTheLinkThreeTimes) {
    capture->StreamingAs(30 * 256);
    for (uint32_t expected : {1u, 2u, 0u, 1u}) {
        capture->ProcessFrameDoneTimeout();
        EXPECT_EQ(capture->RecoverRetries(), expected);
    }
}

// A stop before any frame was counted ends on the time-of-flight camera's own frame: its fake
// frame sync fires at once, at 120 frames a second when no rate is set, and powers the module
// for that frame; the stop waits for it (a frame that does not come ends it at the frame-done
// watch).
TEST_F(TofCaptureWithLaser, AStopBeforeAnyFrameWaitsForTheFakeFrameSyncsFrame) {
    CTofSequencer* tof = capture->TofSequencerGet();
    ASSERT_NE(tof, nullptr);
    CImageSensor* sensor = capture->ImageSensorGet();
    ASSERT_NE(sensor, nullptr);
    sensor->PowerOn();
    sensor->PowerOff();
    ASSERT_FALSE(sensor->ModulePowered());
    tof->tofFrameRate = 0;
    capture->StreamingAs(30 * 256);
    capture->StreamingStateAs(kICStreaming);
    EXPECT_EQ(capture->CmdCaptureStop(0, {}), 0);
    EXPECT_EQ(capture->StreamingState(), kICStreamStopping) << "waits for the fake frame";
    EXPECT_EQ(tof->tofFrameRate, CTofSequencer::kDefaultFrameRate);
    EXPECT_TRUE(sensor->ModulePowered()) << "the fake frame sync fired";
    // This rig's clock brings neither the frame nor the watch's time-out: the stream is put
    // back as it was before the test made it.
    capture->StreamingAs(0);
    capture->StreamingStateAs(kICStreamNever);
    capture->StreamingNone();
}

// A time-of-flight stop whose frames go on starting, none of them ending the stop, ends at the
// third retry of its link: the frame starts between the stop's time-outs leave their count alone
// (a frame start while streaming tells that the link is back, and the count starts anew).
TEST_F(TofCaptureWithLaser, AStopWhoseFramesGoOnStartingKeepsCountingItsRetries) {
    ASSERT_NE(capture->TofSequencerGet(), nullptr);
    capture->StreamingAs(30 * 256);
    capture->StreamingStateAs(kICStreaming);
    capture->ProcessFrameDoneTimeout();
    ASSERT_EQ(capture->RecoverRetries(), 1u);
    capture->FrameStart();
    EXPECT_EQ(capture->RecoverRetries(), 0u) << "streaming: the link is back";
    ASSERT_EQ(capture->CmdCaptureStop(0, {}), 0);
    ASSERT_EQ(capture->StreamingState(), kICStreamStopping);
    // Two of the three (this rig takes no stream down: the third would end it).
    for (uint32_t retry = 1; retry <= 2; retry++) {
        SCOPED_TRACE(testing::Message() << "time-out " << retry);
        capture->FrameStart();
        capture->ProcessFrameDoneTimeout();
        EXPECT_EQ(capture->RecoverRetries(), retry);
        EXPECT_EQ(capture->StreamingState(), kICStreamStopping);
    }
    capture->FrameStart();
    EXPECT_EQ(capture->RecoverRetries(), 2u) << "one retry left before the stop ends";
    capture->StreamingAs(0);
    capture->StreamingStateAs(kICStreamNever);
    capture->StreamingNone();
}

// The next stream of a time-of-flight camera starts at its default rate, whatever the last ran at.
TEST_F(TofCapture, AStopPutsTheFrameRateBackToItsDefault) {
    CTofSequencer* tof = capture->TofSequencerGet();
    ASSERT_NE(tof, nullptr);
    tof->tofFrameRate = 8192;
    capture->CaptureDataStop(false);
    EXPECT_EQ(tof->tofFrameRate, CTofSequencer::kDefaultFrameRate);
}

// A channel whose strobe is a projector: its shortest integration time is the projector's,
// in the sensor's clocks, where that is longer than the sensor's own.
class TofCaptureWithProjector : public TofCapture {
protected:
    void AttachBeforeRun() override {
        chip.PowerChanged(true);
        projectorBus = std::make_unique<sensor_rig::DirectBus>();
        projectorBus->Attach(sim::camera::ShrikeChip::kAddress, chip);
        AttachModule();
        CStrobeShrike* driver = CStrobeShrike::IsAttached(projectorBus.get(), "Shrike", nullptr, 0);
        ASSERT_NE(driver, nullptr);
        driver->SetLEDType(static_cast<eFlashLEDType>(4), 0);
        shrike = driver;
        ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, static_cast<CStrobeDriver*>(driver)), 0);
    }
    void ReleaseAfterCapture() override { projectorBus.reset(); }
    virtual void AttachModule() {}
    long HwInfo(sCICHwInfo* info) { return Send(26, sICCmdHwInfoGet{info, 0, {}}); }

    sim::camera::ShrikeChip chip;
    std::unique_ptr<sensor_rig::DirectBus> projectorBus;
    CStrobeShrike* shrike = nullptr;  // the channel's
};

// The channel's initialisation gives an attached projector its control, and gives it again
// after a sensor installed by the host took the channel's initialisation down.
TEST_F(TofCaptureWithProjector, TheChannelsInitialisationGivesTheProjectorItsControl) {
    EXPECT_NE(capture->ProjectorControl(), nullptr) << "made at the set-up's reset";
    // The host's debug options, written before, hold for the control made again.
    constexpr uint32_t kDebugOptions = 0x05A1, kNoErrorFilter = 1;
    capture->PropertyAccess(kDebugOptions, kNoErrorFilter, true);
    Send(76, sICCmdSensorInstall{});
    EXPECT_EQ(capture->ProjectorControl(), nullptr) << "taken down with the initialisation";
    ASSERT_EQ(capture->Reset(0, true), 0);
    ASSERT_NE(capture->ProjectorControl(), nullptr) << "made again at the next reset";
    EXPECT_EQ(capture->ProjectorControl()->errorFilterMode, kNoErrorFilter);
}

TEST_F(TofCaptureWithProjector, TheProjectorRaisesTheShortestExposure) {
    CImageSensor* sensor = capture->ImageSensorGet();
    ASSERT_NE(sensor, nullptr);
    const uint32_t own = sensor->MinEITGet(0);
    const auto clocks = [&](uint32_t us) {
        return static_cast<uint32_t>(uint64_t{us} * sensor->ClockGet() / 1000000u);
    };
    EXPECT_EQ(capture->GetMinExposure(0), own) << "no projector control yet";
    // The module's rating of 220 us is shorter than the sensor's own minimum here; a rating of
    // 1000 us (through the driver's debug entry) is longer.
    capture->ProjectorCreate();
    ASSERT_LT(clocks(220), own);
    EXPECT_EQ(capture->GetMinExposure(0), own);
    shrike->SpecialFn(1, kShrikeDebugKeysDefault[1], 0, 1000);
    ASSERT_GT(clocks(1000), own);
    EXPECT_EQ(capture->GetMinExposure(0), clocks(1000));
}

// The depth engine's notices on the capture's depth-safety input reach the projector's safety
// state: an object too close (bit 16) with the frame's number, then the clear that follows. A
// notice on the exposure input, or one too short to hold the time, is not the depth engine's.
TEST_F(TofCaptureWithProjector, TheDepthEnginesNoticesReachTheProjectorsSafety) {
    capture->ProjectorCreate();
    const CProjectorControl* projector = capture->ProjectorControl();
    ASSERT_NE(projector, nullptr);
    const auto notice = [&](size_t input, uint32_t report, uint32_t frame, size_t bytes = 16) {
        uint8_t body[16] = {};
        const uint64_t time = 6000;
        std::memcpy(body, &report, 4);
        std::memcpy(body + 4, &frame, 4);
        std::memcpy(body + 8, &time, 8);
        capture->DataProcessor(input, bytes, body);
    };
    constexpr size_t kDepthSafety = 9;
    notice(kDepthSafety, 0x10001, 7, 12);
    EXPECT_EQ(projector->safety.depthTooClose, 0) << "no room for the time";
    notice(kDepthSafety, 0x10001, 7);
    EXPECT_EQ(projector->safety.depthTooClose, 1);
    EXPECT_EQ(projector->safety.depthCode, 1u) << "the sub-mode";
    EXPECT_EQ(projector->safety.depthValue, 7u) << "the frame";
    notice(kDepthSafety, 1, 8);
    EXPECT_EQ(projector->safety.depthTooClose, 0);
    notice(0, 0x10001, 9);
    EXPECT_EQ(projector->safety.depthTooClose, 0) << "the exposure input's";
}

// The projector's channel on the board.
class TofCaptureWithProjectorOnTheBoard : public OnTheBoard<TofCaptureWithProjector> {};

// A strobe error is timed when its interrupt came, as the board's controller took it, not when
// the channel's task handles it.
TEST_F(TofCaptureWithProjectorOnTheBoard, AStrobeErrorIsTimedByItsInterrupt) {
    class CTimingBoard final : public CSystemConfigurator {
    public:
        CTimingBoard()
            : CSystemConfigurator("SysConfig", nullptr, false,
                                  BoardDescribe({kPlatformV93, 0, 0, 0})) {}
        uint64_t KestrelIntTimeStamp() override { return at; }
        uint64_t at = 0;  // us
    };
    capture->ProjectorCreate();
    const CProjectorControl* projector = capture->ProjectorControl();
    ASSERT_NE(projector, nullptr);
    {
        CTimingBoard board;
        board.at = 987654321;
        capture->StrobeErrorNote();
        EXPECT_EQ(projector->errorTime, 987654321u);
        CConfigDrv::instance = nullptr;
    }
    CConfigDrv::instance = config;
    CSystemConfigurator::vcList = channels;
    CSystemConfigurator::totVCs = 1;
}

// With a projector, the slave-ratio property sets the projector's control byte (one less than the
// value) and 0x05A4 is that same byte; a value of 0, and every read, is the slave ratio's.
TEST_F(TofCaptureWithProjector, TheSlaveRatioPropertySetsTheProjectorsControlByte) {
    capture->ProjectorCreate();
    struct Step {
        uint32_t property;
        uint32_t written;
        uint32_t controlByte;  // 0x05A4 read after the write
        uint32_t slaveRatio;   // 0x0509 read after the write
    };
    const Step steps[] = {
        {0x0509, 3, 2, 0}, {0x05A4, 7, 7, 0}, {0x0509, 0, 7, 0},
        {0x05A4, 1, 1, 0}, {0x0509, 5, 4, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << std::hex << s.property << " = " << s.written);
        EXPECT_EQ(capture->PropertyAccess(s.property, s.written, true), 0u);
        EXPECT_EQ(capture->PropertyAccess(0x05A4, 0, false), s.controlByte);
        EXPECT_EQ(capture->PropertyAccess(0x0509, 0, false), s.slaveRatio);
    }
    EXPECT_TRUE(capture->Settings().slaveRatioSet) << "a value of 0 sets the slave ratio";
}

// The stream's stop asks a running projector to stop, and the projector stops at its next pulse;
// a power-off already asked for, and an idle projector, are left as they are.
TEST_F(TofCaptureWithProjector, TheStopAsksARunningProjectorToStopAtItsNextPulse) {
    capture->ProjectorCreate();
    CProjectorControl* projector = capture->Projector();
    ASSERT_NE(projector, nullptr);
    struct Case {
        uint32_t before;
        uint32_t afterStop;
        uint32_t afterPulse;
    };
    const Case cases[] = {
        {CProjectorControl::kRunning, CProjectorControl::kStopRequested, CProjectorControl::kIdle},
        {CProjectorControl::kPowerOffRequested, CProjectorControl::kPowerOffRequested,
         CProjectorControl::kPowerOffRequested},
        {CProjectorControl::kIdle, CProjectorControl::kIdle, CProjectorControl::kIdle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        projector->runState = c.before;
        capture->ProcessStopping();
        EXPECT_EQ(projector->runState, c.afterStop) << "after the stop";
        capture->ProjectorFrameStart();
        EXPECT_EQ(projector->runState, c.afterPulse) << "after the next pulse";
    }
}

// The projector's section of a frame's host block says what the projector is set to as soon as
// the capture takes the block for the frame, before the frame runs.
TEST_F(TofCaptureWithProjector, TheHostBlockTakenForAFrameCarriesTheProjectorsSettings) {
    capture->ProjectorCreate();
    capture->HostMetadataSectionInit();
    CHostMetaSections layout;
    layout.Init({.projectorOn = true});
    const size_t size[] = {layout.TotalSize()}, align[] = {0};
    CBufferPoolStatic pool("ICHostMeta", nullptr, 2, 1, size, align, nullptr);
    ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolHostMeta, &pool), 0);
    capture->MiscBufferRequest();
    CBuffer* block = capture->HostBlock();
    ASSERT_NE(block, nullptr);
    const auto* projector = HostSectionGet<sCIspMetaDataSharedProjector>(
        std::span<uint8_t>(static_cast<uint8_t*>(block->PlaneAddress(0)), block->PlaneSize(0)));
    ASSERT_NE(projector, nullptr);
    EXPECT_EQ(projector->header, 0x100A);
    capture->BuffersRelease();
    ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolHostMeta, nullptr), 0);
}

// A frame that its projector mode withholds is not sent on; another frame is.
TEST_F(TofCaptureWithProjector, AFrameItsProjectorModeWithholdsIsNotSentOn) {
    CPipe out("ICOut", nullptr, 4);
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputMain, &out), 0);
    const size_t size[] = {sizeof(sMetaData)}, align[] = {0};
    CBufferPoolStatic records("ICMeta", nullptr, 1, 1, size, align, nullptr);
    for (const bool withheld : {true, false}) {
        SCOPED_TRACE(withheld);
        CBuffer* record = records.Get(kfx::os::kNoWait);
        ASSERT_NE(record, nullptr);
        auto* meta = static_cast<sMetaData*>(record->PlaneAddress(0));
        std::memset(meta, 0, sizeof *meta);
        meta->frameValid = true;
        meta->projectorMode.flags = withheld ? kProjectorModeWithhold : 0;
        const size_t before = out.Posted();
        capture->CaptureDataSend(record);
        EXPECT_EQ(out.Posted() - before, withheld ? 0u : 1u);
        record->Release();
    }
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputMain, nullptr), 0);
}

// A time-of-flight camera with a sink gives it each frame, its raw frame and host block, in
// place of the main output, whatever the frame's validity; a sink that falls behind is logged.
TEST_F(TofCapture, ASinkTakesTheCamerasFramesInPlaceOfTheMainOutput) {
    CPipe out("ICOut", nullptr, 4);
    // A sink of one message whose reader never comes to it.
    CPipe sink("ICSink", nullptr, 1);
    CSemaphore reader;
    sink.AttachFilter(capture);  // named, never bound to it
    sink.AttachSemaphore(reader);
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputMain, &out), 0);
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputSink, &sink), 0);
    const size_t size[] = {sizeof(sMetaData)}, align[] = {0};
    CBufferPoolStatic records("ICMeta", nullptr, 1, 1, size, align, nullptr);
    CBuffer* record = records.Get(kfx::os::kNoWait);
    ASSERT_NE(record, nullptr);
    auto* meta = static_cast<sMetaData*>(record->PlaneAddress(0));
    std::memset(meta, 0, sizeof *meta);
    meta->frameValid = false;
    testing::internal::CaptureStdout();
    capture->CaptureDataSend(record);
    capture->CaptureDataSend(record);  // the sink is full
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(sink.InUse(), 1u);
    EXPECT_EQ(out.Posted(), 0u);
    EXPECT_NE(log.find(": sink falls behind"), std::string::npos) << log;
    kfxMsg message{};
    ASSERT_EQ(sink.Pend(&message, kfx::os::kNoWait), 0);
    EXPECT_EQ(message.Kind(), kKfxMsgBuffers);
    EXPECT_EQ(message.body.list.count, 2u);
    EXPECT_EQ(message.body.list.buffers[1], capture->HostBlock());
    record->Release();
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputSink, nullptr), 0);
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputMain, nullptr), 0);
}

// A manual exposure of 51739 us with a projector asks for the projector's own exposure, its
// rated pattern width; any other exposure is taken as given.
TEST_F(TofCaptureWithProjector, TheProjectorsOwnExposureIsItsRatedPatternWidth) {
    ProjectorSpec spec{};
    ASSERT_EQ(shrike->GetProjectorSpec(&spec), 0);
    ASSERT_NE(spec.calPatternWidth, 0u);
    for (const auto& [asked, taken] :
         {std::pair<uint32_t, uint32_t>{5000, 5000}, {51739, spec.calPatternWidth}}) {
        SCOPED_TRACE(asked);
        ASSERT_EQ(capture->CmdExposureGainSet({{asked, 256, 256, 256, {}, 0, 0}, {}}), 0);
        EXPECT_EQ(capture->StartExposureGet(), taken) << "the next stream's exposure";
    }
}

// A stream's first record says the channel lights with a projector and how long the projector's
// rating lets it light an exposure.
TEST_F(TofCaptureWithProjector, TheFirstRecordCarriesTheStrobeModeAndTheProjectorsLimit) {
    capture->ProjectorCreate();
    ProjectorSpec spec{};
    ASSERT_EQ(shrike->GetProjectorSpec(&spec), 0);
    auto meta = std::make_unique<sMetaData>();
    capture->FirstFrameDefaults(*meta);
    EXPECT_EQ(meta->strobeMode, eStrobeMode::Projector);
    EXPECT_EQ(meta->projectorExposureLimitUs, spec.calPatternWidth);
}

// A manual exposure with a projector mode: the mode reaches the projector's queue as a whole
// record, one frame later than the exposure is written plus the two frames that an illuminated
// result waits; without a mode only the exposure is queued.
TEST_F(TofCaptureWithProjector, AManualExposureWithAModeQueuesTheModeBehindTheExposure) {
    CImageSensor* sensor = capture->ImageSensorGet();
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->ConfigSet(4), 0);
    ProjectorMode mode{};
    mode.group[2].current = 222;
    const sICCmdManualExposureGain exposure{2000, 256, 256, 256, {}, 0, 7};
    ASSERT_EQ(capture->CmdExposureGainProjectorSet({exposure, {}, &mode}), 0);
    EXPECT_EQ(capture->StartExposureGet(), 2000u);
    const auto sets = capture->TakeQueued();
    int exposed = -1, lit = -1;
    for (size_t i = 0; i < sets.size(); i++) {
        if (sets[i].exposure)
            exposed = static_cast<int>(i);
        if (sets[i].lit) {
            EXPECT_EQ(lit, -1) << "one illumination unit";
            lit = static_cast<int>(i);
            EXPECT_EQ(sets[i].light.mode, 0u) << "a whole record";
            EXPECT_EQ(sets[i].light.projector.group[2].current, 222u);
        }
    }
    ASSERT_GE(exposed, 0);
    ASSERT_GE(lit, 0);
    EXPECT_EQ(lit - exposed, static_cast<int>(sensor->ExposureUpdateDelayGet()) + 1);

    ASSERT_EQ(capture->CmdExposureGainProjectorSet({exposure, {}, nullptr}), 0);
    for (const auto& set : capture->TakeQueued())
        EXPECT_FALSE(set.lit) << "no mode, no illumination";
}

// A stream's pause switches the projector off with the sensor; the resume switches it back on,
// unless it was forced off in the meantime.
TEST_F(TofCaptureWithProjector, APauseDarkensTheProjectorAndTheResumeLightsIt) {
    capture->ProjectorCreate();
    ASSERT_EQ(Send(33, sICCmdLEDTorchSet{1, {}}), 0);
    ASSERT_EQ(Send(141, sICCmdNone{}), 0);
    const auto pause = [&] {
        capture->StreamPause();
        for (int frame = 0; frame < 3; frame++)
            capture->PauseAtRVSync();
    };
    for (const bool forcedOff : {false, true}) {
        SCOPED_TRACE(forcedOff);
        pause();
        EXPECT_FALSE(chip.Released()) << "dark for the pause";
        if (forcedOff)
            ASSERT_EQ(Send(140, sICCmdNone{}), 0);
        capture->StreamResume();
        EXPECT_EQ(chip.Released(), !forcedOff);
    }
}

// The radar's quiet window is switched off for a monitor capture of the given length, and on
// again; the strobe's debug entry reads back what was written.
TEST_F(TofCaptureWithProjector, TheQuietWindowAndTheDebugEntryFollowTheirRequests) {
    capture->ProjectorCreate();
    const CProjectorControl* projector = capture->ProjectorControl();
    ASSERT_NE(projector, nullptr);
    constexpr uint32_t kWindowFlags =
        CProjectorControl::kIgnoreDepth | CProjectorControl::kIgnoreRadar;
    constexpr uint32_t kWindowBits = 0x70000000u;
    capture->SpecialFn(0, 0x20180118, 0xDEADBEEF, 300);
    EXPECT_EQ(projector->projectorFlags & kWindowFlags, kWindowFlags);
    EXPECT_NE(projector->projectorFlags & (1u << 28), 0u) << "a monitor capture";
    EXPECT_EQ(projector->quietWindowLen, 300);
    EXPECT_EQ(static_cast<uint32_t>(projector->quietWindowMin) & kWindowBits, kWindowBits);
    capture->SpecialFn(0, 0x20180118, 0, 0);
    EXPECT_EQ(projector->projectorFlags & kWindowFlags, 0u);
    EXPECT_EQ(static_cast<uint32_t>(projector->quietWindowMin) & kWindowBits, 0u);

    EXPECT_EQ(capture->PropertyAccess(0x3000, 5, true), 0u);
    EXPECT_EQ(capture->PropertyAccess(0x3000, 0, false), 5u);
}

// The word that switches the quiet window off is the board's setting, not one the filter knows:
// with another word set the default switches nothing off, and a word of 0 lets nothing.
TEST_F(TofCaptureWithProjector, OnlyTheBoardsWordSwitchesTheQuietWindowOff) {
    capture->ProjectorCreate();
    const CProjectorControl* projector = capture->ProjectorControl();
    ASSERT_NE(projector, nullptr);
    constexpr uint32_t kWindowFlags =
        CProjectorControl::kIgnoreDepth | CProjectorControl::kIgnoreRadar;
    constexpr uint32_t kBoardWord = 0x5EC0'0D17;
    const struct {
        uint32_t setting;
        uint64_t passed;
        bool off;
    } cases[] = {{kBoardWord, kBoardWord, true},
                 {kBoardWord, kQuietWindowOffWordDefault, false},
                 {0, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.passed);
        capture->QuietWindowOffWordSet(c.setting);
        capture->SpecialFn(0, 0x20180118, c.passed, 300);
        EXPECT_EQ((projector->projectorFlags & kWindowFlags) == kWindowFlags, c.off);
        capture->SpecialFn(0, 0x20180118, 1, 0);  // on again
    }
}

// The projector's module as well: its monitor chip's status word.
class TofCaptureWithProjectorModule : public TofCaptureWithProjector {
protected:
    void AttachModule() override {
        projectorBus->Attach(sim::camera::QuokkaChip::kAddress, quokka);
    }
    sim::camera::QuokkaChip quokka;
};

// The host's information on the channel carries the projector's state from the module's status:
// bits 1 or 2 say it runs, 2 and 3 together that it is held.
TEST_F(TofCaptureWithProjectorModule, TheHostsInformationCarriesTheModulesState) {
    struct Case {
        uint32_t status;
        uint32_t state[2];
    };
    for (const Case& c :
         {Case{0x15, {1, 1}}, Case{0x02, {1, 1}}, Case{0x0D, {0, 2}}, Case{0x11, {0, 0}}}) {
        SCOPED_TRACE(c.status);
        quokka.SetStatus(c.status);
        sCICHwInfo info{};
        ASSERT_EQ(HwInfo(&info), 0);
        EXPECT_EQ(info.projectorState[0], c.state[0]);
        EXPECT_EQ(info.projectorState[1], c.state[1]);
    }
    quokka.SetNack(true);
    sCICHwInfo info{};
    ASSERT_EQ(HwInfo(&info), 0);
    EXPECT_EQ(info.projectorState[0], 0u) << "an unread status";
    EXPECT_EQ(info.projectorState[1], 0u);
}

// The device-reset property's projector value marks the driver as resumed: the next allow-on
// resets the chip before it lets it fire, where a freshly reset driver does not reset it again.
TEST_F(TofCaptureWithProjectorModule, TheProjectorsDeviceResetMakesTheNextAllowOnResetTheChip) {
    constexpr uint8_t kResetControl = 0x32;
    const auto allowOnResets = [&] {
        chip.ClearLog();
        EXPECT_EQ(Send(141, sICCmdNone{}), 0);
        return std::any_of(chip.log().begin(), chip.log().end(),
                           [](const auto& w) { return w.reg == kResetControl && w.value == 4; });
    };
    capture->ProjectorCreate();
    ASSERT_EQ(Send(33, sICCmdLEDTorchSet{1, {}}), 0);
    ASSERT_EQ(shrike->Reset(), 0);
    EXPECT_FALSE(allowOnResets()) << "fresh from its reset";
    EXPECT_EQ(capture->PropertyAccess(0x541, 7, true), 0u);
    EXPECT_TRUE(allowOnResets());
    EXPECT_FALSE(allowOnResets()) << "the reset made it fresh again";
}

// Reloading the module's memory reads the projector module's memory again as well.
TEST_F(TofCaptureWithProjectorModule, AModuleMemoryReloadReadsTheProjectorsToo) {
    testing::internal::CaptureStdout();
    ASSERT_EQ(Send(29, sICCmdDeviceNVMReload{0, {}, 0, 16}), 0);
    const std::string log = testing::internal::GetCapturedStdout();
    const size_t reload = log.find("reload Shrike and Plover NVMs");
    ASSERT_NE(reload, std::string::npos) << log;
    EXPECT_NE(log.find("read from EEPROM", reload), std::string::npos) << log;
}

}  // namespace
