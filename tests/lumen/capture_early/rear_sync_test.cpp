// The rear pair in step: property 0x533 = 3 makes camera 0's sensor the sync-line master and
// starts camera 1's sensor on it at the master's first frame end with the master's exposure
// matched to it by the exposure ratio; every later change of the master's exposure is matched
// again.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "camera/bases/CAutoFocusDevice/CAutoFocusDevice.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/capture/exposure_plan.h"
#include "camera/capture/host_meta_sections.h"
#include "camera/capture/multicam_distortion.h"
#include "camera/capture/multicam_routing.h"
#include "camera/capture/replay.h"
#include "camera/capture_early/CImageCaptureFennelDualPrime.h"
#include "camera/capture_early/CImageCaptureFennelStub.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/drivers/FE/Fennel/CSensorInterfaceFennel.h"
#include "camera/records/depth_fitting.h"
#include "camera/records/sMetaData.h"
#include "camera/sensors/IMX403/CImageSensorIMX403.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CFilter.h"
#include "platform/arithmetic.h"
#include "sim/devices/camera/frontend/sensor_interfaces.h"
#include "sim/devices/camera/i2c_bus.h"
#include "sim/devices/camera/i2c_controller.h"
#include "tests/isp/IspBench.h"
#include "tests/lumen/capture/capture_rig.h"
#include "tests/lumen/capture_early/data/rear_module_calibration.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using sim::camera::SensorInterfaces;
using Sync = CImageCaptureFennelDualSync;

using capture_rig::kPairConfig;
using capture_rig::kPairHeight;
using capture_rig::kPairMetaBuffers;
using capture_rig::kPairRawBuffers;
using capture_rig::kPairStride;

// Each frame's sync tag, the exposure its sensor used (time x total gain, 8.8 gains), its
// lens's principal-point offset and focal-length scale, and its white balance: whether it was
// matched to another camera's, its colour temperature and its applied gains.
struct sFrame {
    uint32_t tag;
    double product;
    float principal[2];
    float focalScale;
    uint16_t lensWord;
    uint8_t matchedGainsValid;
    uint32_t cct;
    sBTRGGB16 finalGains;
    // The lens targets the frame carries: focus, near and far.
    int32_t focus[3];
    // The integration time in microseconds and the total gain (8.8) its sensor used.
    uint32_t exposureUs;
    double gain;
    // Its flash marks, flash phase and flash value.
    uint32_t marks[2];
    eFlashPhase phase;
    uint32_t flashValue;
    uint32_t frameNumber;
    // The crop that aligns its lens with the other camera's.
    sBTRect aligned;
    uint64_t timestamp;  // time code of the frame's start
};
using CSink = capture_rig::RecordSink<sFrame>;
sFrame Kept(const sMetaData& meta) {
    const sAEMetaData& ae = meta.ae;
    sFrame f{capture_rig::SyncWordOf(meta),
             static_cast<double>(ae.exposure) * ae.analogGain / 256 * ae.sensorDigitalGain / 256 *
                 ae.digitalGain / 256,
             {},
             meta.distortion.correctionScale,
             meta.distortion.lensWord,
             meta.awb.matchedGainsValid,
             meta.awb.cct,
             meta.awb.finalGains,
             {meta.af.masterFocusPosition, meta.af.masterNearPosition, meta.af.masterFarPosition},
             ae.exposureUs,
             static_cast<double>(ae.analogGain) * ae.sensorDigitalGain / 256 * ae.digitalGain / 256,
             {meta.flash.frameValues[0], meta.flash.frameValues[1]},
             meta.flash.afPhase,
             meta.flash.flashValue,
             meta.frameNumber,
             meta.alignedWindow,
             meta.timestamp};
    std::memcpy(f.principal, meta.distortion.correction, sizeof f.principal);
    return f;
}

// A focus lens that stands where it is put; its optical position (8 fractional bits) is a
// hundredth of its position. Like most lenses it reads no temperature of its own (25 degrees C):
// the test hands it one as the lens control does.
class CStillLens final : public CAutoFocusDevice {
public:
    CStillLens() : CAutoFocusDevice("AutoFocus", nullptr, nullptr, 0) {}
    int MoveToPosition(uint16_t) override { return 0; }
    int APSGetOpticalFocusPosition(int position) override {
        asked = position;
        return position * 256 / 100;
    }
    // The last position it was asked the optical position of.
    int asked = -1;
    void SetEFLTemperatureCoe(float coefficient) override {
        m_eflTemperatureCoefficient = coefficient;
    }
};

// The frame starts and ends that each camera was handed, in the order the pair handed them.
// With each, the pair's synchronous-update count when the signal reached the pair and when the
// camera was handed it: a master frame end that the master's machine took first has moved it.
struct sHanded {
    size_t camera;
    bool end;
    uint32_t updatesAtSignal = 0;
    uint32_t updatesAtHand = 0;
};
struct CHandedLog {
    std::mutex lock;
    std::vector<sHanded> signals;
    const CImageCaptureFennelDualSync* pair = nullptr;
    uint32_t updatesAtSignal = 0;
    // Per camera, by frame number, whether the pair marked the frame synchronised at its start.
    std::map<uint32_t, bool> synchronised[2];
    // At each of camera 0's frame starts: the master's frame start the pair noted, and the time.
    std::vector<std::pair<uint64_t, uint64_t>> masterStarts;
    std::vector<sHanded> Copy() {
        std::lock_guard<std::mutex> hold(lock);
        return signals;
    }
};

// A sensor's tuning with the lens line's settings the test gives: a default slope and offset,
// an estimator configuration, and whether its focus search may override the frame thinning.
class CPairTuning final : public CSensorTuningParam {
public:
    CPairTuning() : CSensorTuningParam("SensorTuning", nullptr) {}
    bool MSEstimatorDefaultSlopeGet(float* value) const override {
        *value = slope;
        return hasDefaults;
    }
    bool MSEstimatorDefaultOffsetGet(float* value) const override {
        *value = offset;
        return hasDefaults;
    }
    bool MSEstimatorConfigGet(MasterSlaveAFEstimatorConfigParams* value) const override {
        *value = config;
        return hasConfig;
    }
    bool AFFrameSkippingOverrideSupported(uint16_t) const override { return skippingOverride; }
    bool hasDefaults = false, hasConfig = false, skippingOverride = false;
    float slope = 0, offset = 0;
    MasterSlaveAFEstimatorConfigParams config{};
};

class CLoggedCamera final : public CImageCaptureFennelStub {
public:
    CLoggedCamera(const char* name, CImageCaptureWrapper* owner, uint64_t channel, CHandedLog& log)
        : CImageCaptureFennelStub(name, owner, channel), m_log(log) {}
    // The camera owns the tuning from now on.
    void TuningUse(CSensorTuningParam* tuning) { TuningReplace(tuning); }
    long SignalProcessor(long semaphore) override {
        const bool start = semaphore == Signal(kICSignalRVSync);
        if (start || semaphore == Signal(kICSignalFrameDone)) {
            std::lock_guard<std::mutex> hold(m_log.lock);
            m_log.signals.push_back({Position(), !start, m_log.updatesAtSignal,
                                     m_log.pair ? m_log.pair->FrameCounter() : 0});
        }
        const bool synchronised = m_log.pair && m_log.pair->SyncFrameGet(Position());
        if (start && m_log.pair && Position() == 0) {
            std::lock_guard<std::mutex> hold(m_log.lock);
            m_log.masterStarts.emplace_back(m_log.pair->MasterFrameStartUs(),
                                            CImageCaptureFennelDualSync::NowUs());
        }
        const long result = CImageCaptureFennelStub::SignalProcessor(semaphore);
        if (const sMetaData* meta = CurrentMeta(); start && meta && Position() < 2) {
            std::lock_guard<std::mutex> hold(m_log.lock);
            m_log.synchronised[Position()][meta->frameNumber] = synchronised;
        }
        return result;
    }

private:
    CHandedLog& m_log;
};

// A sensor whose module carries a calibration of the classic layout `version`, with the lens
// measured at 300 um and 45 degrees C.
class CClassicCalImx403 final : public CImageSensorIMX403 {
public:
    CClassicCalImx403(const char* name, CSMBusController* bus, uint32_t version)
        : CImageSensorIMX403(name, nullptr, bus, nullptr), m_version(version) {}
    int DistCalDataGet(sDistortionCalData* cal) override {
        *cal = {};
        cal->version = m_version;
        cal->classic.lensTempT1ze_um = 300;
        cal->classic.lensTempT1degC = 45;
        return 0;
    }
    // The module also carries a pose of the classic layout `version`, 10 mm along x.
    void PoseSet(uint32_t version) { m_pose = version; }
    int ExtBaseCalDataGet(sExtBaseCalData* ext) override {
        if (!m_pose)
            return 1;
        std::memset(static_cast<void*>(ext), 0, sizeof *ext);
        ext->version = m_pose;
        ext->classic.transX = 10;
        return 0;
    }

private:
    uint32_t m_version;
    uint32_t m_pose = 0;
};

// A sensor that keeps each read-out window it is given.
class CWindowedImx403 final : public CImageSensorIMX403 {
public:
    struct sWindow {
        uint16_t firstColumn, lastColumn, firstRow, lastRow, rows;
        bool thinned;
    };
    CWindowedImx403(const char* name, CSMBusController* bus)
        : CImageSensorIMX403(name, nullptr, bus, nullptr) {}
    int ReadOutSizeSet(bool window, uint16_t firstColumn, uint16_t lastColumn, uint16_t firstRow,
                       uint16_t lastRow, uint16_t rows, bool thinned) override {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_windows.push_back({firstColumn, lastColumn, firstRow, lastRow, rows, thinned});
        }
        return CImageSensorIMX403::ReadOutSizeSet(window, firstColumn, lastColumn, firstRow,
                                                  lastRow, rows, thinned);
    }
    std::vector<sWindow> Windows() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_windows;
    }

private:
    std::mutex m_lock;
    std::vector<sWindow> m_windows;
};

// A sensor that asks for extra blanking lines in the frames its exposure control queues.
class CBlankingImx403 final : public CImageSensorIMX403 {
public:
    static constexpr uint32_t kExtraLines = 48;
    CBlankingImx403(const char* name, CSMBusController* bus)
        : CImageSensorIMX403(name, nullptr, bus, nullptr) {}
    uint32_t SensorExtraVBGet() const override { return kExtraLines; }
};

// A sensor whose configurations deliver processed colour (YCC 4:2:2, two planes).
class CProcessedImx403 final : public CImageSensorIMX403 {
public:
    using CImageSensorIMX403::CImageSensorIMX403;
    const sCImageSensorConfig* ConfigGet(int config) const override {
        const sCImageSensorConfig* own = CImageSensorIMX403::ConfigGet(config);
        if (!own)
            return nullptr;
        m_config = *own;
        m_config.pixelFormat = eFEPixelFormat::Ycc4228TwoPlane;
        return &m_config;
    }

private:
    mutable sCImageSensorConfig m_config{};
};

// The pair with its two sensors on sensor interfaces 0 and 1.
class CRearPair final : public CImageCaptureFennelDualPrime {
public:
    CRearPair(CImageSensor* wide, CImageSensor* tele, uint64_t base = kBaseChannel,
              bool lenses = false)
        : CImageCaptureFennelDualPrime("ICWrapperDualPrime", nullptr, 50, base),
          m_sensors{wide, tele},
          m_lenses(lenses) {
        handed.pair = this;
    }

protected:
    long SignalProcessor(long semaphore) override {
        {
            std::lock_guard<std::mutex> hold(handed.lock);
            handed.updatesAtSignal = FrameCounter();
        }
        return CImageCaptureFennelDualPrime::SignalProcessor(semaphore);
    }
    int InstallDevices() override {
        for (size_t slot = 0; slot < 2; slot++) {
            auto* camera =
                new CLoggedCamera(slot ? "IC01" : "IC00", this, m_baseChannel + slot, handed);
            m_cameras[slot] = camera;
            const uint64_t a = CSensorInterfaceFennel::InterfaceAddress(slot);
            m_sifs[slot] = new CSensorInterfaceFennel(
                "SIF", this, a,
                CSensorInterfaceFennel::kWindow1 + (a - CSensorInterfaceFennel::kWindow0));
            camera->SifIndexSet(static_cast<uint32_t>(slot));
            CameraInterfaceSelect(slot, {nullptr, nullptr, nullptr, m_sifs[slot],
                                         m_sifs[slot]->OutputDMAGet(), nullptr, nullptr});
            camera->AttachDevice(kDeviceImageSensor, m_sensors[slot]);
            if (m_lenses) {
                lenses[slot] = new CStillLens;
                camera->AttachDevice(kDeviceFocus, lenses[slot]);
            }
        }
        return 0;
    }

public:
    CHandedLog handed;
    CStillLens* lenses[2] = {};
    void Deliver(size_t input, CBuffer* buffer) {
        CBuffer* list[] = {buffer};
        BufferProcessor(input, 1, list, 0, nullptr);
    }
    void Deliver(size_t input, size_t count, CBuffer** list, size_t bytes, const void* extra) {
        BufferProcessor(input, count, list, bytes, const_cast<void*>(extra));
    }

private:
    CImageSensor* m_sensors[2];
    bool m_lenses;
};

// A bracket request in a buffer of its own pool, and the exposure in force it was made from.
struct sBracketRequest {
    static constexpr size_t kSize[] = {sizeof(sAEMetaDataExt)};
    static constexpr size_t kAlign[] = {0};
    CBufferPoolStatic pool{"AE", nullptr, 1, 1, kSize, kAlign, nullptr};
    CBuffer* buffer = nullptr;
    sAEMetaDataExt* r = nullptr;
    const sAEMetaData* now = nullptr;
};

class RearPairSync : public isp::testing::IspBench, public ::testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override {
        IspBench::SetUp();
        config = CConfigDrv::Instance(nullptr);
        front = std::make_unique<SensorInterfaces>(clock, bus, *isp);
        for (size_t n = 0; n < 2; n++) {
            rigs[n] = std::make_unique<capture_rig::LinkedSensor>(
                clock, sim::camera::kImx403Profile, board, *front, static_cast<unsigned>(n));
            sensors[n] = capture_rig::AttachImx403(
                rigs[n]->bus.get(), n ? "CH1Sensor" : "CH0Sensor", static_cast<uint32_t>(n));
            ASSERT_NE(sensors[n], nullptr);
            if (n == processed) {
                // The probe found and powered the chip; this driver takes it over.
                delete sensors[n];
                auto* sensor = new CProcessedImx403(n ? "CH1Sensor" : "CH0Sensor", nullptr,
                                                    rigs[n]->bus.get(), nullptr);
                sensor->ChannelWordSet(n);
                sensors[n] = sensor;
            }
            ASSERT_EQ(capture_rig::SensorReady(*sensors[n]), 0);
        }
        // The board's sync trace joins the two sensors' sync pins: the sensor set as the master
        // (property 0x535) drives it, the one set as the slave takes its frame starts from it.
        rigs[1]->model->SyncInputFrom(*rigs[0]->model);
        rigs[0]->model->SyncInputFrom(*rigs[1]->model);
        machines = new CFSM("FSMMan", nullptr);
        pair = new CRearPair(sensors[0], sensors[1]);
        ASSERT_NO_FATAL_FAILURE(StartChannels());
        CHostMetaSections layout;
        layout.Init({});
        for (size_t n = 0; n < 2; n++) {
            buffers[n] = std::make_unique<capture_rig::ChannelBuffers>(
                *this, size_t{kPairStride} * kPairHeight, kPairRawBuffers, kPairMetaBuffers,
                layout.TotalSize());
            sinks[n] = new CSink(&Kept);
            ASSERT_EQ(capture_rig::StartSink(*sinks[n], *buffers[n]->out), 0);
        }
        ASSERT_NO_FATAL_FAILURE(BindChannels());
    }
    void StartChannels() {
        ASSERT_EQ(pair->Run(false), 0);
        for (size_t n = 0; n < 2; n++) {
            ASSERT_EQ(pair->ChannelStartAsync(n), 0);
            ASSERT_EQ(pair->WaitForAsyncStartDone(n), 0);
        }
    }
    void BindChannels() {
        for (size_t n = 0; n < 2; n++) {
            ASSERT_EQ(buffers[n]->Bind(Camera(n), n), 0);
            ASSERT_EQ(Camera(n).ConfigurationSet(n, kPairConfig, true), 0);
            ASSERT_EQ(Camera(n).StreamingModeSet(n, eStreamingMode::SifDma, true), 0);
        }
    }
    // A new pair on the first channels, its channels started and bound, no frame kept yet.
    void Fresh(bool lenses) {
        ASSERT_NO_FATAL_FAILURE(Rebuild(0, lenses));
        ASSERT_NO_FATAL_FAILURE(StartChannels());
        ASSERT_NO_FATAL_FAILURE(BindChannels());
        for (size_t n = 0; n < 2; n++)
            sinks[n]->frames.clear();
    }
    // Both cameras streaming in step, the follower sending every frame (0x509) and the leader at
    // 2000 us, 20 frames on.
    void StartInStep() {
        ASSERT_EQ(Write(1, 0x509, 1), 0);
        ASSERT_EQ(Write(0, 0x533, 3), 0);
        ASSERT_EQ(Camera(0).ManualExposureTimeSet(0, 2000, true), 0);
        ASSERT_EQ(Start(0), 0);
        ASSERT_EQ(Start(1), 0);
        Frames(20);
        ASSERT_TRUE(rigs[1]->model->Streaming());
    }
    // A bracket request of camera 0's of kind `mode`: its header camera 0's exposure in force,
    // set to write the time and gain; the test fills its entries.
    void BracketRequestMake(sBracketRequest& b, eAEBracketingMode mode) {
        b.buffer = b.pool.Get(kfx::os::kNoWait);
        ASSERT_NE(b.buffer, nullptr);
        b.r = static_cast<sAEMetaDataExt*>(b.buffer->PlaneAddress(0));
        std::memset(static_cast<void*>(b.r), 0, sizeof *b.r);
        b.now = Camera(0).CurrentExposureRecord();
        ASSERT_NE(b.now, nullptr);
        static_cast<sAEMetaData&>(*b.r) = *b.now;
        b.r->updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
        b.r->requestedContextConfig = kAENoContextConfig;
        b.r->bracketingActive = 1;
        b.r->bracketingMode = mode;
    }
    // The pair made again on new sensor drivers: on channels from `base`, with focus lenses.
    void Rebuild(uint64_t base, bool lenses) {
        delete pair;  // and its sensors
        for (size_t n = 0; n < 2; n++) {
            sensors[n] = capture_rig::AttachImx403(
                rigs[n]->bus.get(), n ? "CHBSensor" : "CHASensor", static_cast<uint32_t>(n));
            ASSERT_NE(sensors[n], nullptr);
        }
        pair = new CRearPair(sensors[0], sensors[1], base, lenses);
    }
    void TearDown() override {
        for (size_t n = 0; n < 2; n++)
            if (pair && pair->RearCamera(n))
                Camera(n).CaptureStop(n, kfx::os::kWaitForever);
        delete pair;  // and the sensors
        for (size_t n = 0; n < 2; n++) {
            if (sinks[n])
                sinks[n]->Stop();
            delete sinks[n];
            buffers[n].reset();
            if (rigs[n])
                rigs[n]->Unlink();
        }
        delete machines;
        front.reset();
        delete config;
        IspBench::TearDown();
    }
    CImageCaptureFennelStub& Camera(size_t n) { return *pair->RearCamera(n); }
    int Start(size_t n) {
        const int started = Camera(n).CaptureStart(n);
        return started != 0 ? started : Camera(n).StreamingStart(n);
    }
    int Write(size_t n, uint32_t property, uint32_t value) {
        return Camera(n).PropertyWrite(n, property, value);
    }
    void Frames(int frames) {
        Wait(static_cast<int>((rigs[0]->model->FramePeriod() * frames + sim::Milliseconds(1) - 1) /
                              sim::Milliseconds(1)));
    }
    // The follower's exposure over the leader's, frame by frame of the same sync tag, from the
    // follower's frame `from` on.
    std::vector<double> Ratios(size_t from = 0, size_t leader = 0) const {
        std::map<uint32_t, double> lead;
        for (const auto& frame : sinks[leader]->frames)
            if (frame.tag & Sync::kSyncTagMode)
                lead[frame.tag & Sync::kSyncTagFrameMask] = frame.product;
        std::vector<double> ratios;
        const auto& frames = sinks[1 - leader]->frames;
        for (size_t i = from; i < frames.size(); i++) {
            const auto& frame = frames[i];
            const auto found = lead.find(frame.tag & Sync::kSyncTagFrameMask);
            if ((frame.tag & Sync::kSyncTagMode) && found != lead.end() && found->second > 0)
                ratios.push_back(frame.product / found->second);
        }
        return ratios;
    }

    // The same ratio from what the two sensors latched for the frames of each sync tag: the
    // integration in pixel clocks times the analogue gain of the sensor frame that each record's
    // time code starts (what is left of the ratio past the analogue gain's steps, under half a
    // percent, goes on in the digital gain).
    std::vector<double> SensorRatios(size_t from = 0) const {
        const auto exposed = [this](size_t n, const sFrame& frame) -> std::optional<double> {
            const sim::Time at = frame.timestamp * 1000 / 6;
            const sim::camera::ImageSensor::Frame* found = nullptr;
            for (const auto& f : rigs[n]->model->frames())
                if (f.start <= at && at - f.start <= capture_rig::SensorLink::kPoll)
                    found = &f;
            if (!found)
                return std::nullopt;
            const sim::camera::ImageSensorProfile& p = rigs[n]->model->profile();
            const double ticks =
                p.fineIntegration + static_cast<double>(found->coarseLines) * found->lineLength;
            return ticks * 256.0 / (256 - found->analogGainCode);
        };
        std::map<uint32_t, double> lead;
        for (const auto& frame : sinks[0]->frames)
            if (frame.tag & Sync::kSyncTagMode)
                if (const auto e = exposed(0, frame))
                    lead[frame.tag & Sync::kSyncTagFrameMask] = *e;
        std::vector<double> ratios;
        const auto& frames = sinks[1]->frames;
        for (size_t i = from; i < frames.size(); i++) {
            const auto found = lead.find(frames[i].tag & Sync::kSyncTagFrameMask);
            const auto e = exposed(1, frames[i]);
            if ((frames[i].tag & Sync::kSyncTagMode) && found != lead.end() && e)
                ratios.push_back(*e / found->second);
        }
        return ratios;
    }

    // The camera whose sensor delivers processed colour; 2 for neither.
    size_t processed = 2;
    capture_rig::ChannelPipes pipes;
    CConfigDrv* config = nullptr;
    std::unique_ptr<SensorInterfaces> front;
    sensor_rig::Board board;
    std::unique_ptr<capture_rig::LinkedSensor> rigs[2];
    CImageSensor* sensors[2] = {};
    CFSM* machines = nullptr;
    CRearPair* pair = nullptr;
    std::unique_ptr<capture_rig::ChannelBuffers> buffers[2];
    CSink* sinks[2] = {};
};

// The exposure ratio: its default 2.8286, 2.0 from property 0x534 (in 1/256), and 0, with which
// the follower takes the leader's exposure as it stands.
constexpr uint32_t kDefaultRatio = ~0u;

TEST_P(RearPairSync, TheFollowerStartsOnTheMastersLineWithItsExposureTimesTheRatio) {
    const uint32_t setting = GetParam();
    if (setting != kDefaultRatio)
        ASSERT_EQ(Write(0, 0x534, setting), 0);
    const double expected = setting == kDefaultRatio ? Sync::kDefaultExposureRatio
                            : setting                ? setting / 256.0
                                                     : 1.0;
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    EXPECT_EQ(pair->SyncMode(), 1u);
    EXPECT_EQ(sensors[0]->SyncModeGet(), kSensorSyncMaster);
    EXPECT_EQ(sensors[1]->SyncModeGet(), kSensorSyncSlave);
    EXPECT_EQ(pair->SlaveState(1), Sync::SYNC_STATE_WAIT_FIRST_RISING);
    ASSERT_EQ(Camera(0).ManualExposureTimeSet(0, 2000, true), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    EXPECT_FALSE(rigs[1]->model->Streaming());
    Frames(40);
    ASSERT_TRUE(rigs[1]->model->Streaming());
    EXPECT_EQ(pair->MasterState(), Sync::SYNC_STATE_SYNCED);
    EXPECT_EQ(pair->SlaveState(1), Sync::SYNC_STATE_SYNCED);
    // Unclamped, the follower's time x gain is the ratio times the leader's in every pair.
    const std::vector<double> ratios = Ratios();
    ASSERT_GE(ratios.size(), 5u);
    for (double ratio : ratios)
        EXPECT_NEAR(ratio, expected, 0.01 * expected);
    // And so it is in what the two sensors ran.
    const std::vector<double> ran = SensorRatios();
    ASSERT_GE(ran.size(), 5u);
    for (double ratio : ran)
        EXPECT_NEAR(ratio, expected, 0.01 * expected);
    // A longer exposure of the leader is matched again.
    const double before = sinks[0]->frames.back().product;
    ASSERT_EQ(Camera(0).ManualExposureTimeSet(0, 3000, true), 0);
    Frames(12);
    const size_t from = sinks[1]->frames.size();
    Frames(20);
    EXPECT_GT(sinks[0]->frames.back().product, before * 1.4);
    const std::vector<double> later = Ratios(from);
    ASSERT_GE(later.size(), 4u);
    for (double ratio : later)
        EXPECT_NEAR(ratio, expected, 0.01 * expected);
    const std::vector<double> ranLater = SensorRatios(from);
    ASSERT_GE(ranLater.size(), 4u);
    for (double ratio : ranLater)
        EXPECT_NEAR(ratio, expected, 0.01 * expected);
    // A leader's exposure that changes on every frame while the pair runs (no two frames in a row
    // alike, each step 10% or more): the frames of each sync tag are matched still, in the
    // records and in what the sensors ran, where a follower a frame behind or ahead is off by a
    // step.
    const size_t changing = sinks[1]->frames.size();
    for (const uint32_t us :
         {2000u, 3200u, 2400u, 3600u, 2000u, 2800u, 3400u, 2200u, 3000u, 2400u, 3400u, 2000u}) {
        ASSERT_EQ(Camera(0).ManualExposureTimeSet(0, us, true), 0);
        Frames(1);
    }
    Frames(6);
    const std::vector<double> changed = Ratios(changing);
    ASSERT_GE(changed.size(), 4u);
    for (double ratio : changed)
        EXPECT_NEAR(ratio, expected, 0.01 * expected) << "the record's";
    const std::vector<double> ranChanging = SensorRatios(changing);
    ASSERT_GE(ranChanging.size(), 4u);
    for (double ratio : ranChanging)
        EXPECT_NEAR(ratio, expected, 0.01 * expected) << "the sensors'";
    // The follower runs its default period of three frames, the reference camera every frame.
    EXPECT_EQ(Camera(0).ThinningPeriod(), 1u);
    EXPECT_EQ(Camera(1).ThinningPeriod(), CImageCaptureFennelDualPrime::kDefaultPeriod);
    ASSERT_EQ(Write(0, 0x533, 2), 0);
    EXPECT_EQ(pair->MasterState(), Sync::SYNC_STATE_IDLE);
    EXPECT_EQ(pair->SlaveState(1), Sync::SYNC_STATE_IDLE);
    EXPECT_EQ(sensors[0]->SyncModeGet(), kSensorSyncOff);
}

INSTANTIATE_TEST_SUITE_P(Ratios, RearPairSync, ::testing::Values(kDefaultRatio, 512u, 0u));

// The exposure ratio R (0x534) is the second camera's exposure over the first's, whichever of
// them leads: a follower that is the master takes the leader's exposure over R. Below 1 as above
// it, so a ratio that darkens the second camera darkens it also when the first one follows.
TEST_F(RearPairSync, TheRatioHoldsBetweenTheCamerasWhicheverLeads) {
    const struct {
        uint32_t setting;  // 0x534, 1/256
        uint32_t reference;
    } rows[] = {{128, 0}, {128, 1}, {512, 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << "0x534 = " << r.setting << ", reference " << r.reference);
        ASSERT_NO_FATAL_FAILURE(Fresh(false));
        ASSERT_EQ(Write(0, 0x534, r.setting), 0);
        ASSERT_EQ(Write(0, 0x536, r.reference), 0);
        ASSERT_EQ(Write(0, 0x533, 3), 0);
        ASSERT_EQ(Camera(0).ManualExposureTimeSet(0, 2000, true), 0);
        ASSERT_EQ(Camera(1).ManualExposureTimeSet(1, 2000, true), 0);
        ASSERT_EQ(Start(0), 0);
        ASSERT_EQ(Start(1), 0);
        Frames(40);
        ASSERT_TRUE(rigs[1]->model->Streaming());
        ASSERT_EQ(pair->LeadingCamera(), r.reference);
        const size_t leader = r.reference;
        const size_t from = sinks[1 - leader]->frames.size();
        Frames(20);
        const double R = r.setting / 256.0;
        // The second camera's exposure over the first's is R in every pair of frames.
        const double expected = leader == 0 ? R : 1 / R;
        const std::vector<double> ratios = Ratios(from, leader);
        ASSERT_GE(ratios.size(), 4u);
        for (double ratio : ratios)
            EXPECT_NEAR(ratio, expected, 0.01 * expected);
        for (size_t n : {1, 0})
            ASSERT_EQ(Camera(n).CaptureStop(n, kfx::os::kWaitForever), 0);
    }
}

// With camera 1 as the hardware master (0x535 = 1) its sensor drives the sync line and camera 0's
// takes its frame starts from it: the pair runs its synchronous updates, each of camera 0's frames
// starts with one of camera 1's, and camera 0, the slave, runs R times the master's exposure
// whichever camera leads the exposures.
TEST_F(RearPairSync, WithCameraOneTheMasterThePairRunsItsUpdatesOnThatCamerasLine) {
    for (uint32_t reference : {0u, 1u}) {
        SCOPED_TRACE(testing::Message() << "reference " << reference);
        ASSERT_NO_FATAL_FAILURE(Fresh(false));
        ASSERT_EQ(Write(0, 0x535, 1), 0);
        ASSERT_EQ(Write(0, 0x536, reference), 0);
        ASSERT_EQ(Write(0, 0x533, 3), 0);
        EXPECT_EQ(sensors[1]->SyncModeGet(), kSensorSyncMaster);
        EXPECT_EQ(sensors[0]->SyncModeGet(), kSensorSyncSlave);
        for (size_t n = 0; n < 2; n++)
            ASSERT_EQ(Camera(n).ManualExposureTimeSet(n, 2000, true), 0);
        const size_t ran[] = {rigs[0]->model->frames().size(), rigs[1]->model->frames().size()};
        ASSERT_EQ(Start(0), 0);
        ASSERT_EQ(Start(1), 0);
        Frames(30);
        ASSERT_TRUE(rigs[0]->model->Streaming());
        EXPECT_EQ(pair->MasterState(), Sync::SYNC_STATE_SYNCED);
        EXPECT_EQ(pair->SlaveState(0), Sync::SYNC_STATE_SYNCED);
        EXPECT_GE(pair->FrameCounter(), 20u) << "an update at each of the master's frame ends";
        std::set<sim::Time> masterStarts;
        for (size_t i = ran[1]; i < rigs[1]->model->frames().size(); i++)
            masterStarts.insert(rigs[1]->model->frames()[i].start);
        ASSERT_GT(rigs[0]->model->frames().size(), ran[0] + 10);
        for (size_t i = ran[0]; i < rigs[0]->model->frames().size(); i++)
            EXPECT_TRUE(masterStarts.count(rigs[0]->model->frames()[i].start)) << "frame " << i;
        // Camera 0's exposure over camera 1's, in every pair of frames of one sync tag.
        const std::vector<double> ratios = Ratios(0, 1);
        ASSERT_GE(ratios.size(), 4u);
        for (double ratio : ratios)
            EXPECT_NEAR(ratio, Sync::kDefaultExposureRatio, 0.01 * Sync::kDefaultExposureRatio);
        for (size_t n : {1, 0})
            ASSERT_EQ(Camera(n).CaptureStop(n, kfx::os::kWaitForever), 0);
    }
}

// The follower's match can ask for more integration than its frame holds and more gain than its
// sensor's analogue range: with the extended exposure (0x53D) the ratio goes into the integration
// and the rest into the gain; without a ratio (0x534 = 0) the leader's longest integration is
// longer than the follower's shorter frame allows. Its own limits cut the integration to what its
// sensor integrates, the gain making up for it, and spread the gain over the analogue range and
// the digital gains. Its frames then say what its sensor ran and, as its sensor ran it, keep the
// ratio to the leader.
TEST_F(RearPairSync, TheFollowersMatchIsKeptWithinItsSensorsLimits) {
    struct Case {
        const char* what;
        uint32_t property, value;  // the setting that shapes the match
        uint32_t leaderUs;
        double ratio;
    };
    for (const Case& c : {Case{"extended exposure", 0x53D, 1, 2000, Sync::kDefaultExposureRatio},
                          Case{"no ratio", 0x534, 0, 4050, 1.0}}) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Rebuild(0, false));
        ASSERT_NO_FATAL_FAILURE(StartChannels());
        ASSERT_NO_FATAL_FAILURE(BindChannels());
        ASSERT_EQ(Write(0, c.property, c.value), 0);
        ASSERT_EQ(Write(0, 0x533, 3), 0);
        ASSERT_EQ(Camera(0).ManualExposureTimeSet(0, c.leaderUs, true), 0);
        ASSERT_EQ(Camera(0).ManualAnalogGainSet(0, 2048, true), 0);
        ASSERT_EQ(Start(0), 0);
        ASSERT_EQ(Start(1), 0);
        Frames(30);
        ASSERT_EQ(pair->SlaveState(1), Sync::SYNC_STATE_SYNCED);
        sCImageSensorInfo info{};
        sensors[1]->InfoGet(&info);
        // Each camera's last frame as its sensor latched it (lines x analogue gain), with the
        // digital gains of the frame's record.
        double ran[2];
        for (size_t n = 0; n < 2; n++) {
            SCOPED_TRACE(n);
            ASSERT_FALSE(rigs[n]->model->frames().empty());
            const sim::camera::ImageSensor::Frame& f = rigs[n]->model->frames().back();
            const sAEMetaData& ae = Camera(n).CurrentMeta()->ae;
            const double analogue = 65536.0 / (256 - f.analogGainCode);
            ran[n] =
                f.coarseLines * analogue / 256 * ae.sensorDigitalGain / 256 * ae.digitalGain / 256;
            if (n == 0)
                continue;
            // The follower's record is what its sensor ran: within the frame and the analogue
            // range.
            EXPECT_LE(ae.analogGain, info.maxAnalogGain);
            EXPECT_EQ(ae.analogGain, static_cast<uint16_t>(analogue));
            EXPECT_GT(ae.digitalGain, 256) << "the rest of the gain in the ISP";
            EXPECT_LE(f.coarseLines, f.frameLength - sensors[1]->ExposureMarginLinesGet());
            EXPECT_NEAR(static_cast<double>(ae.exposure) / sensors[1]->TotalHGet(), f.coarseLines,
                        4);
            EXPECT_EQ(ae.eit, TotalExposure(ae.exposure, ae.analogGain, ae.digitalGain,
                                            ae.sensorDigitalGain, ae.evMinusRatio))
                << "its own exposure index";
        }
        EXPECT_NEAR(ran[1] / ran[0], c.ratio, 0.02 * c.ratio);
        for (size_t n : {1, 0})
            ASSERT_EQ(Camera(n).CaptureStop(n, kfx::os::kWaitForever), 0);
    }
}

// A follower started again in the same session locks on afresh: its sensor's first frames run the
// leader's exposure matched by the ratio, not the exposure its record still held from its last
// stream, and its records say what its sensor ran.
TEST_F(RearPairSync, AFollowerStartedAgainStartsOnTheMatchOfTheLeadersExposureInForce) {
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Camera(0).ManualExposureTimeSet(0, 1000, true), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(30);
    ASSERT_EQ(pair->SlaveState(1), Sync::SYNC_STATE_SYNCED);
    ASSERT_EQ(Camera(1).CaptureStop(1, kfx::os::kWaitForever), 0);
    ASSERT_EQ(Camera(0).ManualExposureTimeSet(0, 600, true), 0);
    Frames(5);
    const size_t ran = rigs[1]->model->frames().size();
    const size_t kept = sinks[1]->frames.size();
    ASSERT_EQ(Start(1), 0);
    Frames(20);
    ASSERT_EQ(pair->SlaveState(1), Sync::SYNC_STATE_SYNCED);
    const auto lines = [](const sim::camera::ImageSensor::Frame& f) {
        return f.coarseLines * (65536.0 / (256 - f.analogGainCode)) / 256;
    };
    ASSERT_FALSE(rigs[0]->model->frames().empty());
    const double leader = lines(rigs[0]->model->frames().back());
    const auto& frames = rigs[1]->model->frames();
    // (The sensor's first frame after its start has integrated nothing yet.)
    ASSERT_GE(frames.size(), ran + 4);
    for (size_t i = ran + 1; i < ran + 4; i++) {
        SCOPED_TRACE(i - ran);
        EXPECT_NEAR(lines(frames[i]) / leader, Sync::kDefaultExposureRatio,
                    0.02 * Sync::kDefaultExposureRatio);
    }
    // Every frame it sends says so.
    const std::vector<double> ratios = Ratios(kept);
    ASSERT_GE(ratios.size(), 3u);
    for (double ratio : ratios)
        EXPECT_NEAR(ratio, Sync::kDefaultExposureRatio, 0.01 * Sync::kDefaultExposureRatio);
}

// A host's integration time longer than the frame the stream starts in: the leader's sensor runs
// what its frame holds, and its frames say that, not the time asked for.
TEST_F(RearPairSync, AStartTimeLongerThanTheStartFrameIsRecordedAsTheSensorRunsIt) {
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Camera(0).ManualExposureTimeSet(0, 8000, true), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(20);
    ASSERT_EQ(pair->SlaveState(1), Sync::SYNC_STATE_SYNCED);
    ASSERT_FALSE(rigs[0]->model->frames().empty());
    const sim::camera::ImageSensor::Frame& f = rigs[0]->model->frames().back();
    ASSERT_LT(f.coarseLines, 3000u) << "the start frame is shorter than the time";
    const sAEMetaData& ae = Camera(0).CurrentMeta()->ae;
    EXPECT_NEAR(static_cast<double>(ae.exposure) / sensors[0]->TotalHGet(), f.coarseLines, 4);
    EXPECT_NEAR(sinks[0]->frames.back().exposureUs,
                static_cast<double>(ae.exposure) * 1e6 / sensors[0]->ClockGet(), 2);
}

// The pair keeps no exposure of either camera past the frame that answered it: a leader whose
// gain changed while the pair was out of step keeps it when, back in step, a reset (property 0x536)
// asks for its gain again, rather than going back to the gain of its last update in step.
TEST_F(RearPairSync, AResetInStepWritesNoExposureTheLeaderHasSinceLeft) {
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Camera(0).ManualExposureTimeSet(0, 1000, true), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(20);
    ASSERT_EQ(pair->MasterState(), Sync::SYNC_STATE_SYNCED);
    ASSERT_EQ(Camera(0).ManualAnalogGainSet(0, 512, true), 0);
    Frames(5);
    ASSERT_EQ(sinks[0]->frames.back().gain, 512.0) << "in step the update reached the leader";
    ASSERT_EQ(Write(0, 0x533, 2), 0);
    Frames(1);
    ASSERT_EQ(Camera(0).ManualAnalogGainSet(0, 1024, true), 0);
    Frames(5);
    ASSERT_EQ(sinks[0]->frames.back().gain, 1024.0);
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    Frames(10);
    ASSERT_EQ(pair->MasterState(), Sync::SYNC_STATE_SYNCED);
    ASSERT_EQ(Write(0, 0x536, 0), 0);
    Frames(8);
    const size_t from = sinks[0]->frames.size() - 5;
    for (size_t i = from; i < sinks[0]->frames.size(); i++)
        EXPECT_EQ(sinks[0]->frames[i].gain, 1024.0) << "frame " << i;
    ASSERT_FALSE(rigs[0]->model->frames().empty());
    EXPECT_EQ(65536 / (256 - rigs[0]->model->frames().back().analogGainCode), 1024u);
}

// A step up of the leader's exposure that asks to be eased in (flags 0x8000 and 0x2): the
// follower's frame that still integrates for its old time already takes the mean of its old and
// new exposure as its gain, so its brightness climbs in two steps, not one.
TEST_F(RearPairSync, AStepUpOfTheLeadersExposureIsEasedInOnTheFollower) {
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Camera(0).ManualExposureTimeSet(0, 1000, true), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(30);
    ASSERT_TRUE(rigs[1]->model->Streaming());
    const sAEMetaData* current = Camera(0).CurrentExposureRecord();
    ASSERT_NE(current, nullptr);
    const size_t size[] = {sizeof(sAEMetaData)};
    const size_t align[] = {0};
    CBufferPoolStatic requests("AE", nullptr, 2, 1, size, align, nullptr);
    CBuffer* buffer = requests.Get(kfx::os::kNoWait);
    ASSERT_NE(buffer, nullptr);
    sAEMetaData step = *current;
    step.exposure *= 2;
    step.exposureUs *= 2;
    step.intermediateGain = 0;
    step.requestedContextConfig = kAENoContextConfig;
    step.updateFlags = kAEUpdateIntermediateGain | kAEUpdateExposure | kAEUpdateAnalogGain;
    std::memcpy(buffer->PlaneAddress(0), &step, sizeof step);
    const double before = sinks[1]->frames.back().product;
    const size_t from = sinks[1]->frames.size();
    pair->Deliver(MultiCamInputJoin(0, Sync::kExposureInput), buffer);
    Frames(20);
    for (size_t n : {1, 0})
        ASSERT_EQ(Camera(n).CaptureStop(n, kfx::os::kWaitForever), 0);
    const auto& frames = sinks[1]->frames;
    ASSERT_GT(frames.size(), from + 6);
    const double after = frames.back().product;
    EXPECT_NEAR(after, 2 * before, 0.02 * after);
    std::vector<double> between;
    for (size_t i = from; i < frames.size(); i++)
        if (frames[i].product > 1.1 * before && frames[i].product < 1.9 * before)
            between.push_back(frames[i].product / before);
    ASSERT_EQ(between.size(), 1u) << "one frame between the old exposure and the new";
    EXPECT_NEAR(between[0], 1.5, 0.02) << "the mean of the two";
}

// A board whose statistics-master mode the test sets; the sensors keep the rig's board.
class CStatisticsModeBoard final : public CSystemConfigurator {
public:
    CStatisticsModeBoard()
        : CSystemConfigurator("SysConfig", nullptr, false, BoardDescribe({kPlatformV93, 0, 0, 0})) {
    }
    ~CStatisticsModeBoard() override {
        // The configuration driver is the fixture's: the board leaves it.
        CConfigDrv::instance = nullptr;
    }
};

// While the board runs a statistics-master mode and names no statistics master, the pair's
// statistics camera (camera 0) leads the exposure and runs every frame, whatever the reference
// camera; a statistics master the board names, or no such mode, leaves the reference leading.
TEST_F(RearPairSync, InAStatisticsMasterModeWithoutAMasterTheStatisticsCameraLeads) {
    std::vector<std::unique_ptr<sim::camera::I2cBus>> wires;
    std::vector<std::unique_ptr<sim::camera::I2cController>> controllers;
    for (unsigned n = 0; n < 4; n++) {
        wires.push_back(std::make_unique<sim::camera::I2cBus>(clock));
        controllers.push_back(
            std::make_unique<sim::camera::I2cController>("i2c", clock, *wires[n]));
        bus.Map(0x2'2BAF'0000 + n * 0x1000, sim::camera::I2cController::kSize, *controllers[n]);
    }
    CSensorBoard* sensorBoard = CSensorBoard::instance;
    CStrobeBoard* strobeBoard = CStrobeBoard::instance;
    auto board = std::make_unique<CStatisticsModeBoard>();
    CSensorBoard::instance = sensorBoard;
    CStrobeBoard::instance = strobeBoard;
    CConfigDrv::instance = config;
    ASSERT_EQ(Write(0, 0x536, 1), 0);
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(20);
    ASSERT_TRUE(rigs[1]->model->Streaming());
    const struct {
        const char* what;
        uint32_t mode;
        int32_t master;
        uint32_t leads;
    } rows[] = {
        {"no statistics-master mode", 0, -1, 1},
        {"the mode without a master", 1, -1, 0},
        {"the mode with a master", 1, 1, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        board->StatsMasterModeSet(static_cast<eCIspStatsMasterMode>(r.mode));
        board->StatsMasterSet(r.master);
        Frames(3);
        EXPECT_EQ(pair->LeadingCamera(), r.leads);
        EXPECT_EQ(Camera(r.leads).ThinningPeriod(), 1u);
        EXPECT_EQ(Camera(1 - r.leads).ThinningPeriod(),
                  CImageCaptureFennelDualPrime::kDefaultPeriod);
    }
    for (size_t n : {1, 0})
        ASSERT_EQ(Camera(n).CaptureStop(n, kfx::os::kWaitForever), 0);
    board.reset();
    CConfigDrv::instance = config;
}

// In step only the reference camera's sensor updates wait for its blanking margin, and it leads
// the frame timing; out of step both cameras are on their own again.
TEST_F(RearPairSync, InStepOnlyTheReferenceCameraKeepsItsBlankingMarginAndLeadsTheTiming) {
    constexpr uint32_t kNoLimit = 0xFFFFFFFF;
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(20);
    ASSERT_TRUE(rigs[1]->model->Streaming());
    for (size_t n = 0; n < 2; n++) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Camera(n).VBlankMarginOn(), n == 0);
        EXPECT_EQ(Camera(n).TimingMaster(), n == 0);
        const uint32_t margin = rigs[n]->bus->MarginNow(I2C_UPDATE_EXPOSURE);
        EXPECT_TRUE(n == 0 ? margin != kNoLimit : margin == kNoLimit) << margin;
    }
    ASSERT_EQ(Write(0, 0x533, 2), 0);
    Frames(3);
    for (size_t n = 0; n < 2; n++) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(Camera(n).VBlankMarginOn());
        EXPECT_TRUE(Camera(n).TimingMaster());
        EXPECT_NE(rigs[n]->bus->MarginNow(I2C_UPDATE_EXPOSURE), kNoLimit);
    }
    for (size_t n : {1, 0})
        ASSERT_EQ(Camera(n).CaptureStop(n, kfx::os::kWaitForever), 0);
}

// With both cameras on a second exposure, the follower's match asks for one only where it keeps
// the vertical-blanking margin (it is the reference camera) or camera 0 runs a synchronised
// capture; it then starts where the leader's does, in the follower's frame.
TEST_F(RearPairSync, TheFollowerTakesASecondExposureOnlyWhereItKeepsItsMargin) {
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Camera(0).ManualExposureTimeSet(0, 2000, true), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(20);
    for (uint32_t reference : {0u, 1u}) {
        SCOPED_TRACE(reference);
        // The margin moves with the reference at the master's next frame end.
        ASSERT_EQ(Write(0, 0x536, reference), 0);
        Frames(2);
        EXPECT_EQ(Camera(1).VBlankMarginOn(), reference == 1);
        // The bench's sensor mode has no second exposure: the frames under way say they have
        // one (no frame ends while the bench's time stands).
        for (size_t n = 0; n < 2; n++) {
            ASSERT_NE(Camera(n).CurrentMeta(), nullptr);
            Camera(n).CurrentMeta()->ae.sifrCapable = 1;
        }
        sAEMetaData lead = *Camera(0).CurrentExposureRecord();
        lead.sifrEnabled = 2;
        lead.vFrameSize = sensors[0]->TotalVGet();
        lead.sifrReadoutOffset = lead.vFrameSize / 2;
        const sAEMetaData matched = pair->MatchedExposure(1, lead);
        EXPECT_EQ(matched.sifrEnabled, reference == 1 ? 2u : 0u);
        if (reference == 1)
            EXPECT_NEAR(matched.sifrReadoutOffset, matched.vFrameSize / 2.0, 1.0);
    }
    for (size_t n : {1, 0})
        ASSERT_EQ(Camera(n).CaptureStop(n, kfx::os::kWaitForever), 0);
}

// The host's limits for the follower's match: its integration time (0x53B, microseconds), made
// up by the gain so that the ratio holds, and its total gain (0x53A, 8.8), which leaves the
// follower darker than the ratio asks.
TEST_F(RearPairSync, TheFollowersMatchKeepsWithinTheLimitsTheHostSetForIt) {
    struct Case {
        uint32_t property, value;
    };
    const Case cases[] = {{0x53B, 1000}, {0x53A, 0x200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.property << " = " << c.value);
        ASSERT_NO_FATAL_FAILURE(Fresh(false));
        ASSERT_EQ(Write(1, c.property, c.value), 0);
        ASSERT_EQ(Write(0, 0x533, 3), 0);
        ASSERT_EQ(Camera(0).ManualExposureTimeSet(0, 2000, true), 0);
        ASSERT_EQ(Start(0), 0);
        ASSERT_EQ(Start(1), 0);
        Frames(30);
        const size_t from = sinks[1]->frames.size();
        Frames(20);
        for (size_t n : {1, 0})
            ASSERT_EQ(Camera(n).CaptureStop(n, kfx::os::kWaitForever), 0);
        const std::vector<double> ratios = Ratios(from);
        ASSERT_GE(ratios.size(), 4u);
        const auto& frames = sinks[1]->frames;
        for (size_t i = from; i < frames.size(); i++) {
            if (c.property == 0x53B)
                EXPECT_LE(frames[i].exposureUs, c.value);
            else
                EXPECT_LE(frames[i].gain, c.value * 1.001);
        }
        for (double ratio : ratios)
            if (c.property == 0x53B)
                EXPECT_NEAR(ratio, Sync::kDefaultExposureRatio, 0.01 * Sync::kDefaultExposureRatio);
            else
                EXPECT_LT(ratio, 0.9 * Sync::kDefaultExposureRatio);
    }
}

// Under the host's integration limit (0x53B) the follower's integration is rounded to whole
// flicker periods on the limit only: with the leader's result naming 500 Hz mains (periods of
// 1000 us), an integration below the rounded limit keeps the leader's time, one above it takes the
// rounded limit. The gain makes up the rest, so the ratio holds either way.
TEST_F(RearPairSync, TheFollowersIntegrationIsRoundedToWholeFlickerPeriodsOnlyAtTheHostsLimit) {
    constexpr uint32_t kMains = 500u << 16;
    struct Case {
        uint32_t leaderUs, limitUs, followerUs;
    };
    for (const Case& c : {Case{2400, 3600, 2400}, Case{3400, 3600, 3000}}) {
        SCOPED_TRACE(testing::Message() << c.leaderUs << " us under a limit of " << c.limitUs);
        ASSERT_NO_FATAL_FAILURE(Rebuild(0, false));
        ASSERT_NO_FATAL_FAILURE(StartChannels());
        ASSERT_NO_FATAL_FAILURE(BindChannels());
        ASSERT_EQ(Write(1, 0x53B, c.limitUs), 0);
        ASSERT_EQ(Write(0, 0x533, 3), 0);
        ASSERT_EQ(Camera(0).ManualExposureTimeSet(0, 1000, true), 0);
        ASSERT_EQ(Start(0), 0);
        ASSERT_EQ(Start(1), 0);
        Frames(30);
        const sAEMetaData* current = Camera(0).CurrentExposureRecord();
        ASSERT_NE(current, nullptr);
        ASSERT_GT(current->exposureUs, 0u);
        const size_t size[] = {sizeof(sAEMetaData)};
        const size_t align[] = {0};
        CBufferPoolStatic requests("AE", nullptr, 2, 1, size, align, nullptr);
        CBuffer* buffer = requests.Get(kfx::os::kNoWait);
        ASSERT_NE(buffer, nullptr);
        sAEMetaData result = *current;
        result.exposure =
            static_cast<uint32_t>(uint64_t{current->exposure} * c.leaderUs / current->exposureUs);
        result.exposureUs = c.leaderUs;
        result.flickerFrequency = kMains;
        result.requestedContextConfig = kAENoContextConfig;
        result.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
        std::memcpy(buffer->PlaneAddress(0), &result, sizeof result);
        pair->Deliver(MultiCamInputJoin(0, Sync::kExposureInput), buffer);
        Frames(12);
        const size_t from = sinks[1]->frames.size();
        Frames(20);
        for (size_t n : {1, 0})
            ASSERT_EQ(Camera(n).CaptureStop(n, kfx::os::kWaitForever), 0);
        const std::vector<double> ratios = Ratios(from);
        ASSERT_GE(ratios.size(), 4u);
        for (double ratio : ratios)
            EXPECT_NEAR(ratio, Sync::kDefaultExposureRatio, 0.01 * Sync::kDefaultExposureRatio);
        const auto& frames = sinks[1]->frames;
        ASSERT_GT(frames.size(), from);
        for (size_t i = from; i < frames.size(); i++)
            EXPECT_NEAR(frames[i].exposureUs, c.followerUs, 0.01 * c.followerUs) << "frame " << i;
    }
}
// The follower's interface ends its frames at half the period, well before the master's: each of
// its frame ends waits for the master's and reaches the camera before its next frame start, and
// every buffer comes back at the stop.
TEST_F(RearPairSync, TheFollowersFrameEndIsHandledAfterTheMastersOfTheSameFrame) {
    rigs[1]->link->ActiveShare(5);
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(30);
    ASSERT_TRUE(rigs[1]->model->Streaming());
    // The follower stops first: each of its frames has a master frame to wait for.
    for (size_t n : {1, 0})
        ASSERT_EQ(Camera(n).CaptureStop(n, kfx::os::kWaitForever), 0);
    const std::vector<sHanded> handed = pair->handed.Copy();
    // From the follower's third frame on, each of its frames is start, master's end, its end.
    size_t starts = 0, checked = 0;
    bool open = false, masterEnded = false;
    for (const sHanded& s : handed) {
        if (s.camera == 0) {
            masterEnded = masterEnded || s.end;
            continue;
        }
        if (!s.end) {
            if (starts >= 3)
                EXPECT_FALSE(open) << "a follower frame started before the last one ended";
            starts++;
            open = true;
            masterEnded = false;
            continue;
        }
        if (starts > 3) {
            EXPECT_TRUE(masterEnded) << "the follower's frame end came before the master's";
            checked++;
        }
        open = false;
    }
    EXPECT_GE(checked, 15u);
    EXPECT_GE(sinks[1]->frames.size(), 5u);
    for (size_t n = 0; n < 2; n++)
        EXPECT_TRUE(buffers[n]->AllBack()) << n;
}

// The host swaps master and follower mid-stream while the follower's frame ends wait for the
// master's: no frame end is left waiting under the old follower, both cameras keep streaming and
// every buffer comes back at the stop.
TEST_F(RearPairSync, AMasterSwapMidStreamInStepLeavesNoFrameWaiting) {
    rigs[1]->link->ActiveShare(5);
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(15);
    const size_t before[] = {sinks[0]->frames.size(), sinks[1]->frames.size()};
    // Seven-sixths of a frame between swaps walks the swap through every part of the frame,
    // the half in which the follower's frame end waits included.
    const int period = static_cast<int>(rigs[0]->model->FramePeriod() / sim::Milliseconds(1));
    for (uint32_t swap = 1; swap <= 12; swap++) {
        ASSERT_EQ(Write(0, 0x535, swap % 2), 0);
        EXPECT_EQ(pair->MasterCamera(), swap % 2);
        Wait(period * 7 / 6);
    }
    Frames(10);
    for (size_t n = 0; n < 2; n++)
        EXPECT_GT(sinks[n]->frames.size(), before[n]) << n << " streams on";
    for (size_t n : {0, 1})
        ASSERT_EQ(Camera(n).CaptureStop(n, kfx::os::kWaitForever), 0);
    for (size_t n = 0; n < 2; n++)
        EXPECT_TRUE(buffers[n]->AllBack()) << n;
}

// In step the machines hear a frame end before the cameras handle it: each master frame end's
// synchronous update (its thinning, synchronised-frame flags and sync tag) is made before the
// master camera closes that frame and sets up the next.
TEST_F(RearPairSync, InStepTheMastersMachineTakesAFrameEndBeforeTheCameraHandlesIt) {
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(20);
    for (size_t n : {1, 0})
        ASSERT_EQ(Camera(n).CaptureStop(n, kfx::os::kWaitForever), 0);
    size_t ends = 0;
    for (const sHanded& s : pair->handed.Copy()) {
        if (s.camera != 0 || !s.end)
            continue;
        EXPECT_EQ(s.updatesAtHand, s.updatesAtSignal + 1)
            << "master frame end " << ends << " reached the camera before its update";
        ends++;
    }
    EXPECT_GE(ends, 15u);
    for (size_t n = 0; n < 2; n++)
        EXPECT_TRUE(buffers[n]->AllBack()) << n;
}

// In step, each master frame gives the follower the white balance the reference camera's result
// holds for the follower's channel: its colour temperature and gains, normalised when its frame
// asks for it; another channel's entry is not taken. Once the pair leaves the synchronisation no
// frame is matched.
TEST_F(RearPairSync, InStepTheFollowerTakesTheReferenceCamerasWhiteBalanceForItsChannel) {
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(30);
    ASSERT_TRUE(rigs[1]->model->Streaming());
    ASSERT_EQ(pair->SlaveState(1), Sync::SYNC_STATE_SYNCED);
    const size_t size[] = {sizeof(sAWBMetaData)};
    const size_t align[] = {0};
    CBufferPoolStatic results("AWB", nullptr, 2, 1, size, align, nullptr);
    const auto result = [&](uint32_t cct) {
        CBuffer* buffer = results.Get(kfx::os::kNoWait);
        EXPECT_NE(buffer, nullptr);
        if (buffer) {
            std::memset(buffer->PlaneAddress(0), 0, sizeof(sAWBMetaData));
            static_cast<sAWBMetaData*>(buffer->PlaneAddress(0))->cct = cct;
        }
        return buffer;
    };
    // Each camera's own result, as its white balance gives it every frame: the follower's first.
    CBuffer* own = result(4000);
    ASSERT_NE(own, nullptr);
    pair->Deliver(MultiCamInputJoin(1, 2), own);
    CBuffer* buffer = result(3000);
    ASSERT_NE(buffer, nullptr);
    auto* awb = static_cast<sAWBMetaData*>(buffer->PlaneAddress(0));
    awb->slaves[0].valid = 1;
    awb->slaves[0].cct = 2000;
    sSlaveCameraAWBParam& entry = awb->slaves[1];
    entry.valid = 1;
    entry.cct = 5100;
    entry.gains[0] = 512;
    entry.gains[1] = 256;
    entry.gains[2] = 1024;
    pair->Deliver(MultiCamInputJoin(0, 2), buffer);
    const size_t from = sinks[1]->frames.size();
    Frames(10);
    ASSERT_GE(sinks[1]->frames.size(), from + 2);
    // A frame or two under way when the result came may not have it yet.
    size_t matched = 0;
    for (size_t i = from; i < sinks[1]->frames.size(); i++) {
        const sFrame& f = sinks[1]->frames[i];
        if (!f.matchedGainsValid)
            continue;
        matched++;
        EXPECT_EQ(f.cct, 5100u) << i;
        EXPECT_EQ(f.finalGains, (sBTRGGB16{512, 256, 256, 1024})) << i;
    }
    EXPECT_GE(matched, 1u);
    EXPECT_TRUE(sinks[1]->frames.back().matchedGainsValid);
    EXPECT_EQ(sinks[0]->frames.back().cct, 3000u) << "the reference camera keeps its own";
    EXPECT_FALSE(sinks[0]->frames.back().matchedGainsValid);

    ASSERT_EQ(Write(0, 0x533, 2), 0);
    Frames(4);
    const size_t after = sinks[1]->frames.size();
    Frames(8);
    ASSERT_GT(sinks[1]->frames.size(), after);
    for (size_t i = after; i < sinks[1]->frames.size(); i++) {
        EXPECT_FALSE(sinks[1]->frames[i].matchedGainsValid) << i;
        EXPECT_EQ(sinks[1]->frames[i].cct, 4000u) << "its own again";
    }
    for (size_t n : {1, 0})
        ASSERT_EQ(Camera(n).CaptureStop(n, kfx::os::kWaitForever), 0);
    for (size_t n = 0; n < 2; n++)
        EXPECT_TRUE(buffers[n]->AllBack()) << n;
}

// Where either camera's sensor delivers processed colour, the follower keeps its own white
// balance in step: the reference camera's gains are not for a sensor that made its own colour,
// nor for one beside it.
class RearPairProcessedColour : public RearPairSync {
protected:
    void SetUp() override {
        processed = static_cast<size_t>(GetParam());
        RearPairSync::SetUp();
    }
};
TEST_P(RearPairProcessedColour, TheFollowerKeepsItsOwnWhiteBalance) {
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(30);
    ASSERT_TRUE(rigs[1]->model->Streaming());
    ASSERT_EQ(pair->SlaveState(1), Sync::SYNC_STATE_SYNCED);
    const size_t size[] = {sizeof(sAWBMetaData)};
    const size_t align[] = {0};
    CBufferPoolStatic results("AWB", nullptr, 2, 1, size, align, nullptr);
    CBuffer* own = results.Get(kfx::os::kNoWait);
    CBuffer* buffer = results.Get(kfx::os::kNoWait);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(buffer, nullptr);
    for (CBuffer* b : {own, buffer})
        std::memset(b->PlaneAddress(0), 0, sizeof(sAWBMetaData));
    static_cast<sAWBMetaData*>(own->PlaneAddress(0))->cct = 4000;
    pair->Deliver(MultiCamInputJoin(1, 2), own);
    auto* awb = static_cast<sAWBMetaData*>(buffer->PlaneAddress(0));
    awb->cct = 3000;
    awb->slaves[1].valid = 1;
    awb->slaves[1].cct = 5100;
    awb->slaves[1].gains[0] = awb->slaves[1].gains[1] = awb->slaves[1].gains[2] = 512;
    pair->Deliver(MultiCamInputJoin(0, 2), buffer);
    const size_t from = sinks[1]->frames.size();
    Frames(10);
    ASSERT_GE(sinks[1]->frames.size(), from + 2);
    for (size_t i = from; i < sinks[1]->frames.size(); i++) {
        EXPECT_FALSE(sinks[1]->frames[i].matchedGainsValid) << i;
        EXPECT_EQ(sinks[1]->frames[i].cct, 4000u) << i;
    }
    for (size_t n : {1, 0})
        ASSERT_EQ(Camera(n).CaptureStop(n, kfx::os::kWaitForever), 0);
    for (size_t n = 0; n < 2; n++)
        EXPECT_TRUE(buffers[n]->AllBack()) << n;
}
INSTANTIATE_TEST_SUITE_P(EitherCamera, RearPairProcessedColour, ::testing::Values(0, 1));

// In step, with a two-frame flash pulse, the flash's marked frame is its first: there the
// reference camera's frame keeps both marks; on any other frame both first marks are cleared and
// the follower takes the reference camera's second. Either way the follower takes the reference
// camera's flash phase and flash value.
TEST_F(RearPairSync, TheFollowersFrameTakesTheReferenceCamerasFlashMarks) {
    struct sRow {
        uint16_t flashFrames;
        uint32_t reference[2], follower[2];
    };
    const sRow rows[] = {
        {1, {11, 22}, {33, 44}},
        {5, {0, 22}, {0, 22}},
    };
    const uint32_t pulse = CStrobeDriver::strobe_hi_period_frames;
    CStrobeDriver::strobe_hi_period_frames = 2;
    // The follower sends every frame, so that its frame of the marked one is seen.
    ASSERT_EQ(Write(1, 0x509, 1), 0);
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(30);
    ASSERT_EQ(pair->SlaveState(1), Sync::SYNC_STATE_SYNCED);
    for (const sRow& row : rows) {
        SCOPED_TRACE(row.flashFrames);
        const size_t from[] = {sinks[0]->frames.size(), sinks[1]->frames.size()};
        sMetaData* lead = Camera(0).CurrentMeta();
        sMetaData* follower = Camera(1).CurrentMeta();
        ASSERT_NE(lead, nullptr);
        ASSERT_NE(follower, nullptr);
        lead->flash.frameCount = row.flashFrames;
        lead->flash.frameValues[0] = 11;
        lead->flash.frameValues[1] = 22;
        lead->flash.afPhase = eFlashPhase::MainFlash;
        lead->flash.flashValue = 77;
        follower->flash.frameValues[0] = 33;
        follower->flash.frameValues[1] = 44;
        Frames(4);
        const auto has = [](const std::vector<sFrame>& frames, size_t first, const uint32_t* marks,
                            bool flashed) {
            for (size_t i = first; i < frames.size(); i++)
                if (frames[i].marks[0] == marks[0] && frames[i].marks[1] == marks[1] &&
                    (!flashed ||
                     (frames[i].phase == eFlashPhase::MainFlash && frames[i].flashValue == 77)))
                    return true;
            return false;
        };
        EXPECT_TRUE(has(sinks[0]->frames, from[0], row.reference, false));
        EXPECT_TRUE(has(sinks[1]->frames, from[1], row.follower, true));
    }
    CStrobeDriver::strobe_hi_period_frames = pulse;
    for (size_t n : {1, 0})
        ASSERT_EQ(Camera(n).CaptureStop(n, kfx::os::kWaitForever), 0);
    for (size_t n = 0; n < 2; n++)
        EXPECT_TRUE(buffers[n]->AllBack()) << n;
}

// A focus result under the pre-flash, on either camera's input, ends the flash's focus step of
// each camera whose sensor streams.
TEST_F(RearPairSync, AFocusResultUnderThePreFlashReachesEveryStreamingCamera) {
    ASSERT_EQ(Start(0), 0);  // camera 1's sensor does not stream
    ASSERT_TRUE(sensors[0]->IsStreamingGet());
    const size_t size[] = {sizeof(sAFMetaData)};
    const size_t align[] = {0};
    CBufferPoolStatic results("Focus", nullptr, 4, 1, size, align, nullptr);
    const auto send = [&](size_t slot, uint8_t done) {
        CBuffer* buffer = results.Get(kfx::os::kNoWait);
        ASSERT_NE(buffer, nullptr);
        std::memset(buffer->PlaneAddress(0), 0, sizeof(sAFMetaData));
        static_cast<sAFMetaData*>(buffer->PlaneAddress(0))->bAFDonePreflash = done;
        pair->Deliver(MultiCamInputJoin(slot, CImageCaptureFennelDualPrime::kFocusInput), buffer);
    };
    send(1, 0);
    EXPECT_FALSE(Camera(0).FlashAFDone());
    send(1, 1);
    EXPECT_TRUE(Camera(0).FlashAFDone());
    EXPECT_FALSE(Camera(1).FlashAFDone()) << "its sensor does not stream";
}

// On the pair of channels 4 and 5, 0x533 = 3 sets the sensors' sync modes and the machines
// going with the mode left off: an exposure request with update flags waits until the
// synchronisation is left and then goes to its camera; one without flags goes on at once.
TEST_F(RearPairSync, AnExposureRequestWaitsWhileTheMachinesLeaveTheSynchronisation) {
    ASSERT_NO_FATAL_FAILURE(Rebuild(4, false));
    ASSERT_EQ(pair->Run(false), 0);
    ASSERT_EQ(Camera(0).PropertyWrite(4, 0x533, 3), 0);
    EXPECT_EQ(pair->SyncMode(), 0u);
    uint32_t mode = 0xFF;
    ASSERT_EQ(Camera(1).PropertyRead(5, 0x533, &mode), 0);
    EXPECT_EQ(mode, 0u) << "the host is answered the mode left off";
    EXPECT_EQ(sensors[0]->SyncModeGet(), kSensorSyncMaster);
    EXPECT_EQ(sensors[1]->SyncModeGet(), kSensorSyncSlave);
    ASSERT_EQ(pair->MasterState(), Sync::SYNC_STATE_SYNCED);
    const size_t size[] = {sizeof(sAEMetaData)};
    const size_t align[] = {0};
    CBufferPoolStatic requests("AE", nullptr, 4, 1, size, align, nullptr);
    const auto send = [&](size_t slot, uint16_t flags) {
        CBuffer* buffer = requests.Get(kfx::os::kNoWait);
        ASSERT_NE(buffer, nullptr);
        std::memset(buffer->PlaneAddress(0), 0, sizeof(sAEMetaData));
        static_cast<sAEMetaData*>(buffer->PlaneAddress(0))->updateFlags = flags;
        pair->Deliver(MultiCamInputJoin(slot, Sync::kExposureInput), buffer);
    };
    send(0, 0);
    EXPECT_EQ(requests.BufferInPoolGet(), 4u) << "a request without flags goes on";
    send(0, 0x2);
    send(1, 0x2);
    EXPECT_EQ(requests.BufferInPoolGet(), 2u) << "both wait";
    send(0, 0x6);
    EXPECT_EQ(requests.BufferInPoolGet(), 2u) << "the newer request takes the older's place";
    ASSERT_EQ(Camera(0).PropertyWrite(4, 0x533, 2), 0);
    EXPECT_EQ(pair->MasterState(), Sync::SYNC_STATE_IDLE);
    EXPECT_EQ(requests.BufferInPoolGet(), 4u) << "both cameras took theirs";
}

// With both lenses able to move, each master frame end gives each camera's record its lens's
// distortion model: the wide lens's principal-point offset and focal-length scale are what the
// rear fitting's notice on input 9 last gave, the telephoto lens keeps its own, and both carry
// the notice's identity as their lens word.
// In step, the follower's frames carry where its lens should stand to match the leader's: the
// estimator's line (slope 2.72, offset -4.2 until it has learnt one) at 25 degrees C, with a band
// of twice the deviation of its offset (0.1), taken to the follower lens's temperature; the
// leader's frames carry its own optical position.
TEST_F(RearPairSync, TheFollowerLensIsPlacedFromTheLeadersOnTheEstimatorsLine) {
    struct Case {
        uint16_t leadPosition;
        float leadTemperature, otherTemperature, coefficient;
        int32_t focus, near, far, own;
    };
    const Case cases[] = {
        // 4.00 -> 6.68 +- 0.2
        {400, 25, 25, 0, 1710, 1761, 1659, 1024},
        // The leader at 35 degrees C stands at 3.98 at 25: 6.6256 +- 0.2.
        {400, 35, 25, 0.002f, 1696, 1747, 1645, 1024},
        // The follower at 45 degrees C stands 0.04 further: 6.72 +- 0.2.
        {400, 25, 45, 0.002f, 1720, 1772, 1669, 1024},
        // 4.50 -> 8.04 +- 0.2
        {450, 25, 25, 0, 2058, 2109, 2007, 1152},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.leadPosition << " at " << c.leadTemperature << "/" << c.otherTemperature);
        ASSERT_NO_FATAL_FAILURE(Rebuild(0, true));
        ASSERT_NO_FATAL_FAILURE(StartChannels());
        ASSERT_NO_FATAL_FAILURE(BindChannels());
        for (size_t n = 0; n < 2; n++) {
            pair->lenses[n]->SetEFLTemperatureCoe(c.coefficient);
            sinks[n]->frames.clear();
        }
        pair->lenses[0]->CurrentPositionSet(c.leadPosition);
        pair->lenses[0]->LensTemperatureSet(c.leadTemperature);
        pair->lenses[1]->CurrentPositionSet(100);
        pair->lenses[1]->LensTemperatureSet(c.otherTemperature);
        ASSERT_EQ(Write(0, 0x533, 3), 0);
        ASSERT_EQ(Start(0), 0);
        ASSERT_EQ(Start(1), 0);
        Frames(30);
        for (size_t n : {1, 0})
            ASSERT_EQ(Camera(n).CaptureStop(n, kfx::os::kWaitForever), 0);
        ASSERT_GE(sinks[1]->frames.size(), 3u);
        ASSERT_GE(sinks[0]->frames.size(), 3u);
        const sFrame& follower = sinks[1]->frames.back();
        EXPECT_EQ(follower.focus[0], c.focus);
        EXPECT_EQ(follower.focus[1], c.near);
        EXPECT_EQ(follower.focus[2], c.far);
        const sFrame& leader = sinks[0]->frames.back();
        EXPECT_EQ(leader.focus[0], c.own);
    }
}

TEST_F(RearPairSync, EachFrameCarriesItsLensModelWithTheRearFittingsCorrections) {
    ASSERT_NO_FATAL_FAILURE(Rebuild(0, true));
    ASSERT_NO_FATAL_FAILURE(StartChannels());
    ASSERT_NO_FATAL_FAILURE(BindChannels());
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(3);
    // The rear fitting's corrections, as its notice carries them inline with an empty slot.
    const sPDE_GMSOutputConfig fit{1.5, -2.25, 1.125, 7, {}, 0};
    CBuffer* none[] = {nullptr};
    pair->Deliver(MultiCamInputJoin(0, CImageCaptureFennelDualPrime::kLensDataInputs[0]), 1, none,
                  sizeof fit, &fit);
    const size_t from[] = {sinks[0]->frames.size(), sinks[1]->frames.size()};
    Frames(8);
    for (size_t n : {1, 0})
        ASSERT_EQ(Camera(n).CaptureStop(n, kfx::os::kWaitForever), 0);
    // A frame or two under way when the data came may still carry the old model.
    ASSERT_GE(sinks[0]->frames.size(), from[0] + 5);
    const sFrame& wide = sinks[0]->frames.back();
    EXPECT_FLOAT_EQ(wide.principal[0], 1.5f);
    EXPECT_FLOAT_EQ(wide.principal[1], -2.25f);
    EXPECT_FLOAT_EQ(wide.focalScale, 1.125f);
    EXPECT_EQ(wide.lensWord, 7u);
    ASSERT_GT(sinks[1]->frames.size(), from[1]);
    const sFrame& tele = sinks[1]->frames.back();
    EXPECT_FLOAT_EQ(tele.principal[0], 0.0f);
    EXPECT_FLOAT_EQ(tele.focalScale, 1.0f);
    EXPECT_EQ(tele.lensWord, 7u) << "the set's identity is both lenses'";
    for (size_t n = 0; n < 2; n++)
        EXPECT_TRUE(buffers[n]->AllBack()) << n;
}

// At each master frame end the driver works out the crop that aligns the two lenses at their
// focus positions, and each camera's frame carries its own in its aligned window (camera 0's lens
// is the driver's destination, whose crop the driver's fixed window gives here). While the
// master's lens settles the frames keep the crop they had.
TEST_F(RearPairSync, EachMasterFrameEndAlignsTheLensesCropsUnlessTheMastersLensSettles) {
    ASSERT_NO_FATAL_FAILURE(Rebuild(0, true));
    ASSERT_NO_FATAL_FAILURE(StartChannels());
    ASSERT_NO_FATAL_FAILURE(BindChannels());
    CDistDrv* driver = pair->DistortionDriver();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(pair->MasterFocusCode(), -1);
    driver->DbgFixedCropWindow(40u << 16 | 30u, 640u << 16 | 480u);
    // The master's lens at 400 and the other's elsewhere: the code is the master's position in
    // the driver's focal units, 400 x 125 x 0.03125 at a focal scale of 1.
    pair->lenses[0]->CurrentPositionSet(400);
    pair->lenses[1]->CurrentPositionSet(160);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(6);
    const auto last = [&](size_t n) {
        EXPECT_GT(sinks[n]->frames.size(), 2u);
        return sinks[n]->frames.empty() ? sFrame{} : sinks[n]->frames.back();
    };
    const auto expectCrop = [](const sFrame& f, int32_t x, int32_t y, uint32_t w, uint32_t h) {
        EXPECT_EQ(f.aligned.x, x);
        EXPECT_EQ(f.aligned.y, y);
        EXPECT_EQ(f.aligned.width, w);
        EXPECT_EQ(f.aligned.height, h);
    };
    {
        SCOPED_TRACE("in focus");
        expectCrop(last(0), 40, 30, 640, 480);
    }
    EXPECT_EQ(pair->MasterFocusCode(), 1562);
    // The master's lens settles: a new fixed window is not taken.
    Camera(0).CurrentMeta()->af.focusStatus = 1;
    driver->DbgFixedCropWindow(8u << 16 | 6u, 320u << 16 | 240u);
    Frames(5);
    {
        SCOPED_TRACE("settling");
        expectCrop(last(0), 40, 30, 640, 480);
    }
    Camera(0).CurrentMeta()->af.focusStatus = 0;
    Frames(5);
    {
        SCOPED_TRACE("settled");
        expectCrop(last(0), 8, 6, 320, 240);
    }
    for (size_t n : {1, 0})
        ASSERT_EQ(Camera(n).CaptureStop(n, kfx::os::kWaitForever), 0);
}

// The host's distortion queries: the wide camera's module holds a calibration, the telephoto's
// memory is blank. The wide camera answers its calibration in the host's layout and the model of
// the driver's second lens, sized by its configuration; the telephoto camera answers -1 and
// leaves the records as they were. (The module's record is not one the driver models, so the
// lens's static values are not shown here.)
TEST_F(RearPairSync, TheDistortionQueriesAnswerFromTheCamerasCalibrationAndItsLens) {
    std::vector<uint8_t> module(64, 0);
    module[0] = 0x14;
    module[1] = 0x2C;
    module[4] = 0x50;
    for (size_t n = 0; n < 2; n++) {
        std::fill(rigs[n]->model->Memory().begin(), rigs[n]->model->Memory().end(), 0);
        if (n == 0)
            std::copy(module.begin(), module.end(), rigs[n]->model->Memory().begin());
    }
    ASSERT_NO_FATAL_FAILURE(Rebuild(0, false));
    for (size_t n = 0; n < 2; n++)
        ASSERT_EQ(capture_rig::SensorReady(*sensors[n]), 0);
    ASSERT_NO_FATAL_FAILURE(StartChannels());
    ASSERT_NO_FATAL_FAILURE(BindChannels());
    sDistortionCalData expected{};
    ASSERT_EQ(sensors[0]->DistCalDataGet(&expected), 0);
    sCICCmdDistortionInfo info;
    std::memset(&info, 0x5A, sizeof info);
    const sCICCmdDistortionInfo untouched = info;
    // This calibration's format leaves every eighth coefficient word as it was.
    sCICCmdDistortionInfo wanted = untouched;
    multicam_distortion::InfoFromCalibration(expected, wanted);
    ASSERT_NE(expected.version, kDistortionCalH2);
    ASSERT_EQ(Camera(0).DistortionInfoGet(0, &info), 0);
    EXPECT_EQ(std::memcmp(info.calibration, wanted.calibration, sizeof wanted.calibration), 0);
    EXPECT_EQ(std::memcmp(info.coefficients, wanted.coefficients, sizeof info.coefficients), 0);
    EXPECT_EQ(info.temperature, wanted.temperature);
    EXPECT_EQ(info.coefficients[8], untouched.coefficients[8]) << "word 15";
    sCICCmdDistortionInfo refused = untouched;
    EXPECT_EQ(Camera(1).DistortionInfoGet(1, &refused), -1);
    EXPECT_EQ(std::memcmp(&refused, &untouched, sizeof refused), 0);
    EXPECT_EQ(pair->GetDistortionInfo(2, &refused), -1);

    auto cal = std::make_unique<sDistortionCalData>();
    auto params = std::make_unique<sCICCmdDistortionParams>();
    auto ext = std::make_unique<sExtBaseCalData>();
    sCICCmdDistortionData data{cal.get(), params.get(), ext.get()};
    ASSERT_EQ(Camera(0).DistortionDataGet(0, &data), 0);
    EXPECT_EQ(std::memcmp(cal.get(), &expected, sizeof expected), 0);
    const sCImageSensorConfig* config = sensors[0]->ConfigGet(kPairConfig);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(params->params.sizeX, config->width);
    EXPECT_EQ(params->params.sizeY, config->height);
    std::memset(cal.get(), 0x5A, sizeof *cal);
    std::memset(params.get(), 0x5A, sizeof *params);
    const auto before = *params;
    EXPECT_EQ(Camera(1).DistortionDataGet(1, &data), -1);
    EXPECT_EQ(std::memcmp(params.get(), &before, sizeof before), 0) << "nothing else is written";
}

// Both rear modules carry a distortion calibration, the wide one also the telephoto lens's pose:
// once both channels run, the driver holds each camera's calibration as its lens's (the wide
// camera is the driver's second lens) and the pose, and the host's distortion query of a camera
// ends with its lens's twelve pose values.
TEST_F(RearPairSync, OnceBothChannelsRunTheDriverHoldsEachLensWithThePairsPose) {
    for (size_t n = 0; n < 2; n++) {
        std::fill(rigs[n]->model->Memory().begin(), rigs[n]->model->Memory().end(), 0);
        const std::vector<uint8_t> image = rear_module_calibration::ModuleImage(n);
        ASSERT_LE(image.size(), rigs[n]->model->Memory().size());
        std::copy(image.begin(), image.end(), rigs[n]->model->Memory().begin());
    }
    ASSERT_NO_FATAL_FAILURE(Rebuild(0, false));
    for (size_t n = 0; n < 2; n++)
        ASSERT_EQ(capture_rig::SensorReady(*sensors[n]), 0);
    CDistDrv* driver = pair->DistortionDriver();
    ASSERT_NE(driver, nullptr);
    sDistStatic before{};
    EXPECT_NE(driver->GetDistortionStatic(kDistLensDst, &before), 0) << "nothing before the start";
    ASSERT_NO_FATAL_FAILURE(StartChannels());
    EXPECT_NE(driver->Flags() & lensdist::kFlagExtrinsic, 0u) << "the wide module's pose";
    for (size_t n = 0; n < 2; n++) {
        SCOPED_TRACE(n);
        sDistortionCalData own{};
        ASSERT_EQ(sensors[n]->DistCalDataGet(&own), 0);
        ASSERT_EQ(own.version, kDistortionCalH2);
        const uint32_t lens = CImageCaptureFennelDualPrime::DistLens(n);
        sDistStatic stat{};
        ASSERT_EQ(driver->GetDistortionStatic(lens, &stat), 0);
        EXPECT_EQ(std::memcmp(&stat.calibration, &own, sizeof(stat.calibration)), 0);
        EXPECT_NEAR(stat.pixSizeMM, own.h2.pixSize_um / 1000, 1e-9);

        sCICCmdDistortionInfo info;
        std::memset(&info, 0x5A, sizeof info);
        ASSERT_EQ(Camera(n).DistortionInfoGet(n, &info), 0);
        for (size_t i = 0; i < std::size(info.extrinsic); i++)
            EXPECT_EQ(info.extrinsic[i], platform::SaturateCast<int32_t>(
                                             stat.extrinsicMatrix[i / 4][i % 4] * 1000000.0))
                << "word " << 39 + i;
    }
    // The telephoto lens stands 10 mm along x from the wide one: the wide camera's lens sees the
    // pair from the other side; the telephoto camera's lens is the reference, unmoved.
    sCICCmdDistortionInfo wide{}, tele{};
    ASSERT_EQ(Camera(0).DistortionInfoGet(0, &wide), 0);
    ASSERT_EQ(Camera(1).DistortionInfoGet(1, &tele), 0);
    EXPECT_EQ(wide.extrinsic[3], -10000000);
    EXPECT_EQ(tele.extrinsic[0], 1000000);
    EXPECT_EQ(tele.extrinsic[3], 0);
}

// Once both channels run, each focus actuator learns its optical position from a classic
// calibration: the lens position at 25 degrees C, with 8 fractional bits. Other layouts, and the
// second pair (whose driver holds only the wide lens), are no exception to which lens is told.
TEST_F(RearPairSync, OnceBothChannelsRunEachLensLearnsItsCalibratedPositionAt25Degrees) {
    struct Case {
        uint64_t base;
        uint32_t version;
        bool told;
    };
    const Case cases[] = {
        {4, kDistortionCalLayout1, true}, {0, kDistortionCalC3, false},
        {0, kDistortionCalU47, true},     {0, kDistortionCalLayout3, true},
        {0, kDistortionCalH2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.base << " " << std::hex << c.version);
        ASSERT_NO_FATAL_FAILURE(Rebuild(c.base, true));
        for (size_t n = 0; n < 2; n++) {
            delete sensors[n];
            auto* sensor =
                new CClassicCalImx403(n ? "CHBSensor" : "CHASensor", rigs[n]->bus.get(), c.version);
            sensor->ChannelWordSet(static_cast<uint32_t>(n));
            sensors[n] = sensor;
            ASSERT_EQ(capture_rig::SensorReady(*sensors[n]), 0);
        }
        delete pair;
        pair = new CRearPair(sensors[0], sensors[1], c.base, true);
        ASSERT_EQ(pair->Run(false), 0);
        for (size_t n = 0; n < 2; n++)
            pair->lenses[n]->SetEFLTemperatureCoe(n ? 1.0f : 0.5f);
        // The rig's sensor interfaces serve the first pair's channels; the second pair is told
        // its channels run.
        if (c.base == 0) {
            for (size_t n = 0; n < 2; n++) {
                ASSERT_EQ(pair->ChannelStartAsync(n), 0);
                ASSERT_EQ(pair->WaitForAsyncStartDone(n), 0);
            }
        } else {
            pair->AllChannelsReady();
        }
        for (size_t n = 0; n < 2; n++)
            EXPECT_EQ(pair->lenses[n]->asked, c.told ? (n ? 280 : 290) * 256 : -1) << n;
    }
}

// The second pair's driver holds only the wide lens, yet its other camera's calibration is offered
// too: when the wide module carries no pose, the driver takes the other module's.
TEST_F(RearPairSync, TheSecondPairsDriverTakesThePoseOfTheOtherModuleWhenTheWideOneHasNone) {
    ASSERT_NO_FATAL_FAILURE(Rebuild(4, false));
    CClassicCalImx403* modules[2];
    for (size_t n = 0; n < 2; n++) {
        delete sensors[n];
        modules[n] = new CClassicCalImx403(n ? "CHBSensor" : "CHASensor", rigs[n]->bus.get(),
                                           kDistortionCalLayout1);
        modules[n]->ChannelWordSet(static_cast<uint32_t>(n));
        sensors[n] = modules[n];
        ASSERT_EQ(capture_rig::SensorReady(*sensors[n]), 0);
    }
    modules[1]->PoseSet(kExtCalLayout1);
    delete pair;
    pair = new CRearPair(sensors[0], sensors[1], 4, false);
    ASSERT_EQ(pair->Run(false), 0);
    pair->AllChannelsReady();
    ASSERT_NE(pair->DistortionDriver(), nullptr);
    EXPECT_NE(pair->DistortionDriver()->Flags() & lensdist::kFlagExtrinsic, 0u);
}

// Property 0x508 moves a camera to another of the chip's five sensor interfaces between its
// streams; the camera runs on the interface it was moved to. A number past the five, or a camera
// that streams, is refused with nothing changed.
TEST_F(RearPairSync, TheHostMovesACameraToAnotherSensorInterfaceBetweenItsStreams) {
    const auto sifOf = [&](size_t n) {
        return static_cast<const CSensorInterfaceFennel*>(pair->Interfaces(n).sensorInterface);
    };
    EXPECT_EQ(Write(0, 0x508, 5), -1);
    EXPECT_EQ(Camera(0).SifIndex(), 0u);
    ASSERT_EQ(Write(0, 0x508, 3), 0);
    EXPECT_EQ(Camera(0).SifIndex(), 3u);
    ASSERT_NE(sifOf(0), nullptr);
    EXPECT_EQ(sifOf(0)->Index(), 3u);
    EXPECT_EQ(Camera(0).SensorInterface(), sifOf(0)) << "the camera runs on the new one";
    // Back on the interface its sensor is wired to, it streams through the new object.
    ASSERT_EQ(Write(0, 0x508, 0), 0);
    EXPECT_EQ(Camera(0).SensorInterface(), sifOf(0));
    ASSERT_EQ(Start(0), 0);
    Frames(6);
    EXPECT_EQ(Write(0, 0x508, 2), -1) << "while it streams";
    EXPECT_EQ(Camera(0).SifIndex(), 0u);
    ASSERT_EQ(Camera(0).CaptureStop(0, kfx::os::kWaitForever), 0);
    EXPECT_GE(sinks[0]->frames.size(), 3u);
    EXPECT_TRUE(buffers[0]->AllBack());
}

// The follower takes the white balance that the reference camera's engine computed for the
// follower's channel: gains, their spread and the normalised gains, the matrix, the colour
// temperature and the calibration gains; the applied gains are the normalised ones when the
// frame uses them.
TEST(RearPairWhiteBalance, TheFollowerTakesTheEntryForItsChannel) {
    struct Case {
        const char* what;
        uint8_t channel;
        bool valid;
        uint8_t normalisedFrame;
        uint32_t gains[3];
        bool taken;
        uint16_t spread;
        sBTRGGB16 norm, applied;
    };
    const Case cases[] = {
        {"its own gains applied",
         1,
         true,
         0,
         {512, 256, 1024},
         true,
         16384,
         {128, 64, 64, 256},
         {512, 256, 256, 1024}},
        {"the normalised gains applied",
         1,
         true,
         1,
         {512, 256, 1024},
         true,
         16384,
         {128, 64, 64, 256},
         {128, 64, 64, 256}},
        {"a zero gain has no spread",
         1,
         true,
         0,
         {0, 256, 1024},
         true,
         0,
         {0, 0, 0, 0},
         {0, 256, 256, 1024}},
        {"no valid entry", 1, false, 0, {512, 256, 1024}, false, 0, {}, {}},
        {"a channel past the six", 6, true, 0, {512, 256, 1024}, false, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = std::make_unique<sMetaData>();
        auto target = std::make_unique<sMetaData>();
        target->channel = c.channel;
        target->awb.normGainsUsed = c.normalisedFrame;
        target->awb.finalGains = {9, 9, 9, 9};
        // Another channel's entry, which the follower must not take.
        source->awb.slaves[0].valid = 1;
        source->awb.slaves[0].cct = 2000;
        sSlaveCameraAWBParam& entry = source->awb.slaves[1];
        entry.valid = c.valid ? 1 : 0;
        entry.cct = 5100;
        entry.calGains = {0x4100, 0x3F00};
        std::copy(std::begin(c.gains), std::end(c.gains), entry.gains);
        for (size_t i = 0; i < 9; i++)
            entry.ccm[i] = static_cast<int32_t>(i) * 100 - 300;
        const auto untouched = std::make_unique<sMetaData>(*target);
        EXPECT_EQ(CImageCaptureFennelDualPrime::SlaveAWBMatching(*target, *source), c.taken);
        const sAWBMetaData& awb = target->awb;
        if (!c.taken) {
            EXPECT_EQ(std::memcmp(target.get(), untouched.get(), sizeof(sMetaData)), 0);
            continue;
        }
        EXPECT_EQ(awb.cct, 5100u);
        EXPECT_EQ(awb.calGains.r, 0x4100);
        EXPECT_EQ(awb.calGains.b, 0x3F00);
        EXPECT_EQ(
            awb.gains,
            (sBTRGGB16{static_cast<uint16_t>(c.gains[0]), static_cast<uint16_t>(c.gains[1]),
                       static_cast<uint16_t>(c.gains[1]), static_cast<uint16_t>(c.gains[2])}));
        EXPECT_EQ(awb.ccm[0], -300);
        EXPECT_EQ(awb.ccm[8], 500);
        EXPECT_EQ(awb.normFactor, c.spread);
        EXPECT_EQ(awb.normGains, c.norm);
        EXPECT_EQ(awb.finalGains, c.applied);
        EXPECT_EQ(awb.matchedGainsValid, 1);
    }
}

// In step, the follower's exposure is the pair's: an exposure of its own (here the host's manual
// one) waits with the pair and is dropped at the master's frame end, and every frame pair keeps
// the ratio. Once the pair leaves the synchronisation the camera takes its exposures again.
TEST_F(RearPairSync, InStepTheFollowersOwnExposureGivesWayToTheMatch) {
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Camera(0).ManualExposureTimeSet(0, 2000, true), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(20);
    ASSERT_TRUE(rigs[1]->model->Streaming());
    const size_t from = sinks[1]->frames.size();
    ASSERT_EQ(Camera(1).ManualExposureTimeSet(1, 500, true), 0);
    Frames(15);
    const std::vector<double> ratios = Ratios(from);
    ASSERT_GE(ratios.size(), 4u);
    for (double ratio : ratios)
        EXPECT_NEAR(ratio, Sync::kDefaultExposureRatio, 0.01 * Sync::kDefaultExposureRatio);
    ASSERT_EQ(Write(0, 0x533, 2), 0);
    const double matched = sinks[1]->frames.back().product;
    // Right as the pair lets go the follower may be choosing how its next frame is captured, a
    // state that takes no command; a frame later it takes them.
    Frames(1);
    ASSERT_EQ(Camera(1).ManualExposureTimeSet(1, 500, true), 0);
    Frames(10);
    EXPECT_LT(sinks[1]->frames.back().product, matched / 2) << "free again, it takes its own";
}

// A focus bracket whose lens moves between slots runs a frame of its own for each move (the
// request's focus-move count) besides its bracket frames: the capture covers both, so the
// leader's frames of the bracket, its last one too, are synchronised frames.
TEST_F(RearPairSync, AFocusBracketsLensMoveFramesAreCountedIntoTheSynchronisedCapture) {
    ASSERT_NO_FATAL_FAILURE(Fresh(true));
    ASSERT_NO_FATAL_FAILURE(StartInStep());
    sBracketRequest request;
    ASSERT_NO_FATAL_FAILURE(BracketRequestMake(request, eAEBracketingMode::Unified));
    sAEMetaDataExt* r = request.r;
    const sAEMetaData* now = request.now;
    r->bracketCount = 3;
    // The lens moves before the second and the third slot, each move a frame of its own.
    r->bracketCursor = 2;
    const uint32_t exposures[] = {3000, 6000, 1500};  // microseconds
    const int16_t lens[] = {100, 200, 300};
    const uint64_t clock = sensors[0]->ClockGet();
    for (size_t i = 0; i < 3; i++) {
        EITUpdateParams& e = r->table.single.brackets[i];
        e.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFocusPosition;
        e.vFrameSize = now->vFrameSize;
        e.exposure = static_cast<uint32_t>(uint64_t{exposures[i]} * clock / 1000000);
        e.analogGain = 256;
        e.digitalGain = 256;
        e.focusPosition = lens[i];
        e.focusMove = i != 0;
        e.bracketMode = eAEBracketingMode::Unified;
        e.bracketIndex = static_cast<uint8_t>(i);
        e.isFirstBracket = i == 0;
        e.isLastBracket = i == 2;
    }
    const size_t from = sinks[0]->frames.size();
    pair->Deliver(MultiCamInputJoin(0, CImageCaptureFennelDualPrime::kExposureInput),
                  request.buffer);
    Frames(14);
    for (size_t n : {1, 0})
        ASSERT_EQ(Camera(n).CaptureStop(n, kfx::os::kWaitForever), 0);
    std::map<uint32_t, bool> synchronised;
    {
        std::lock_guard<std::mutex> hold(pair->handed.lock);
        synchronised = pair->handed.synchronised[0];
    }
    // The leader's bracket, as its frames were exposed: from the first bracket exposure to the
    // first frame back at the exposure in force, the move frames among them. Each of those frames
    // was set up (its update written, the sensor's delays earlier) in a synchronised frame: as
    // many synchronised frames, one after another, as the bracket's frames.
    const std::vector<sFrame> frames(sinks[0]->frames.begin() + static_cast<long>(from),
                                     sinks[0]->frames.end());
    ASSERT_FALSE(frames.empty());
    const uint32_t before = frames.front().exposureUs;
    const auto near = [](uint32_t us, uint32_t want) { return us + 20 >= want && us <= want + 20; };
    size_t first = frames.size(), back = frames.size();
    for (size_t i = 0; i < frames.size() && back == frames.size(); i++)
        if (first == frames.size() && near(frames[i].exposureUs, exposures[0]))
            first = i;
        else if (first != frames.size() && near(frames[i].exposureUs, before))
            back = i;
    ASSERT_LT(back, frames.size());
    size_t marked = 0, runs = 0;
    bool previous = false;
    for (const sFrame& f : frames) {
        ASSERT_TRUE(synchronised.count(f.frameNumber)) << f.frameNumber;
        const bool now = synchronised[f.frameNumber];
        marked += now ? 1 : 0;
        runs += now && !previous ? 1 : 0;
        previous = now;
    }
    EXPECT_EQ(runs, 1u);
    EXPECT_EQ(marked, back - first + 1) << "the bracket ran " << back - first + 1 << " frames";
    EXPECT_EQ(request.pool.BufferInPoolGet(), 1u) << "the request came back";
}

// In step, a bracket request of the leading camera is taken for both: at the master's next frame
// end the leader runs the bracket and the follower its version of it: for a numbered kind its
// exposures in the follower's timing, for a multi-camera one the follower's own list, for another
// kind the leader's matched by the ratio. Every buffer comes back at the stop.
TEST_F(RearPairSync, InStepABracketOfTheLeaderRunsOnBothCameras) {
    struct Case {
        eAEBracketingMode mode;
        double followerScale;
    };
    for (const Case& c : {Case{static_cast<eAEBracketingMode>(5), 1.0},
                          Case{eAEBracketingMode::MultiChannelUnified, 2.0},
                          Case{eAEBracketingMode::Unified, Sync::kDefaultExposureRatio}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        ASSERT_NO_FATAL_FAILURE(Fresh(false));
        ASSERT_NO_FATAL_FAILURE(StartInStep());
        sBracketRequest request;
        ASSERT_NO_FATAL_FAILURE(BracketRequestMake(request, c.mode));
        sAEMetaDataExt* r = request.r;
        const sAEMetaData* now = request.now;
        r->bracketCount = 3;
        const uint32_t exposures[] = {3000, 6000, 1500};  // microseconds
        const uint64_t clock = sensors[0]->ClockGet();
        const auto fill = [&](EITUpdateParams* list, uint32_t scale) {
            for (size_t i = 0; i < 3; i++) {
                EITUpdateParams& e = list[i];
                e.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
                e.vFrameSize = now->vFrameSize;
                e.exposure =
                    static_cast<uint32_t>(uint64_t{exposures[i]} * scale * clock / 1000000);
                e.analogGain = 256;
                e.digitalGain = 256;
                e.bracketMode = c.mode;
                e.bracketIndex = static_cast<uint8_t>(i);
                e.isFirstBracket = i == 0;
                e.isLastBracket = i == 2;
            }
        };
        if (c.mode == eAEBracketingMode::MultiChannelUnified) {
            // Each camera's own list, by its channel: the follower's twice the leader's.
            r->table.multi.channelCount = 2;
            for (uint32_t k = 0; k < 2; k++) {
                r->table.multi.channels[k].channel = k;
                fill(r->table.multi.channels[k].brackets, k + 1);
            }
        } else {
            fill(r->table.single.brackets, 1);
        }
        const size_t from[] = {sinks[0]->frames.size(), sinks[1]->frames.size()};
        pair->Deliver(MultiCamInputJoin(0, CImageCaptureFennelDualPrime::kExposureInput),
                      request.buffer);
        Frames(12);
        for (size_t n : {1, 0})
            ASSERT_EQ(Camera(n).CaptureStop(n, kfx::os::kWaitForever), 0);
        EXPECT_FALSE(pair->HoldsCaptureRequest());
        for (size_t n = 0; n < 2; n++) {
            SCOPED_TRACE(n);
            // The three exposures in order, each in one frame.
            std::vector<double> seen;
            for (size_t i = from[n]; i < sinks[n]->frames.size(); i++)
                seen.push_back(sinks[n]->frames[i].product);
            const double scale = n ? c.followerScale : 1.0;
            size_t found = 0;
            for (double product : seen)
                if (found < 3) {
                    const double want = exposures[found] * (clock / 1e6) * scale;
                    if (std::abs(product - want) < 0.02 * want)
                        found++;
                }
            EXPECT_EQ(found, 3u);
        }
        EXPECT_EQ(request.pool.BufferInPoolGet(), 1u) << "the request came back";
    }
}

// An update of the leader's exposure that comes in the frame the pair takes a capture in is not
// lost: the capture runs on both cameras, and after it both go on at the update, the follower
// matched to it by the ratio, not at the exposure in force before the capture.
TEST_F(RearPairSync, AnUpdateThatComesWithACaptureReachesBothCamerasAfterIt) {
    ASSERT_NO_FATAL_FAILURE(Fresh(false));
    ASSERT_NO_FATAL_FAILURE(StartInStep());
    sBracketRequest request;
    ASSERT_NO_FATAL_FAILURE(BracketRequestMake(request, eAEBracketingMode::Unified));
    sAEMetaDataExt* r = request.r;
    r->bracketCount = 3;
    const uint32_t exposures[] = {3000, 6000, 1500};  // microseconds
    const uint64_t clock = sensors[0]->ClockGet();
    for (size_t i = 0; i < 3; i++) {
        EITUpdateParams& e = r->table.single.brackets[i];
        e.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
        e.vFrameSize = request.now->vFrameSize;
        e.exposure = static_cast<uint32_t>(uint64_t{exposures[i]} * clock / 1000000);
        e.analogGain = 256;
        e.digitalGain = 256;
        e.bracketMode = eAEBracketingMode::Unified;
        e.bracketIndex = static_cast<uint8_t>(i);
        e.isFirstBracket = i == 0;
        e.isLastBracket = i == 2;
    }
    // The update: the leader's exposure in force, twice as long.
    const size_t size[] = {sizeof(sAEMetaData)};
    const size_t align[] = {0};
    CBufferPoolStatic updates("AE", nullptr, 1, 1, size, align, nullptr);
    CBuffer* update = updates.Get(kfx::os::kNoWait);
    ASSERT_NE(update, nullptr);
    sAEMetaData twice = *request.now;
    twice.exposure *= 2;
    twice.exposureUs *= 2;
    twice.requestedContextConfig = kAENoContextConfig;
    twice.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
    std::memcpy(update->PlaneAddress(0), &twice, sizeof twice);
    const double before[] = {sinks[0]->frames.back().product, sinks[1]->frames.back().product};
    const size_t from = sinks[0]->frames.size();
    // Both before the master's next frame end.
    pair->Deliver(MultiCamInputJoin(0, CImageCaptureFennelDualPrime::kExposureInput), update);
    pair->Deliver(MultiCamInputJoin(0, CImageCaptureFennelDualPrime::kExposureInput),
                  request.buffer);
    Frames(14);
    const size_t later = sinks[1]->frames.size();
    Frames(10);
    for (size_t n : {1, 0})
        ASSERT_EQ(Camera(n).CaptureStop(n, kfx::os::kWaitForever), 0);
    EXPECT_EQ(request.pool.BufferInPoolGet(), 1u);
    EXPECT_EQ(updates.BufferInPoolGet(), 1u);
    // The leader ran the bracket in three frames in a row...
    const auto near = [](double value, double want) {
        return std::abs(value - want) < 0.02 * want;
    };
    const auto& leader = sinks[0]->frames;
    size_t first = leader.size();
    for (size_t i = from; i < leader.size() && first == leader.size(); i++)
        if (near(leader[i].product, exposures[0] * (clock / 1e6)))
            first = i;
    ASSERT_LE(first + 3, leader.size()) << "the capture ran";
    for (size_t k = 0; k < 3; k++)
        EXPECT_TRUE(near(leader[first + k].product, exposures[k] * (clock / 1e6)))
            << "capture frame " << k << ": " << leader[first + k].product;
    // ...and neither camera took the update in a frame up to the capture's last.
    const uint32_t lastTag = leader[first + 2].tag & Sync::kSyncTagFrameMask;
    const uint32_t fromTag = leader[from].tag & Sync::kSyncTagFrameMask;
    for (size_t n = 0; n < 2; n++)
        for (const auto& frame : sinks[n]->frames) {
            const uint32_t tag = frame.tag & Sync::kSyncTagFrameMask;
            if (tag >= fromTag && tag <= lastTag)
                EXPECT_FALSE(near(frame.product, 2 * before[n]))
                    << "camera " << n << " took the update in frame " << tag;
        }
    // Both cameras went on at the update.
    for (size_t n = 0; n < 2; n++) {
        SCOPED_TRACE(n);
        EXPECT_NEAR(sinks[n]->frames.back().product, 2 * before[n], 0.02 * 2 * before[n]);
    }
    const std::vector<double> ratios = Ratios(later);
    ASSERT_GE(ratios.size(), 3u);
    for (double ratio : ratios)
        EXPECT_NEAR(ratio, Sync::kDefaultExposureRatio, 0.01 * Sync::kDefaultExposureRatio);
}

// A bracket of the cameras' own exposures (kinds 5-9, 16, 17) reaches the follower as its pair
// makes it, not through the follower's exposure control with the leader's request: its frames
// are the pair's timing and no longer (a follower whose sensor asks for extra blanking adds none,
// so its bracket frames never outlast the master's), a follower set for full-resolution captures
// (command 154) still runs them rather than keeping the request for a switch, a first entry that
// only marks the bracket's start is not run, and after the bracket the follower returns to the
// leader's exposure matched by the ratio.
TEST_F(RearPairSync, ABracketOfTheCamerasOwnExposuresIsQueuedOnTheFollowerAsThePairMakesIt) {
    struct Case {
        const char* what;
        eAEBracketingMode mode;
        bool blanking;  // the follower's sensor asks for extra blanking
        bool fullResolution;
        bool marker;  // a first entry flagged 0x1000
    };
    for (const Case& c :
         {Case{"kind 16, extra blanking, a marker", eAEBracketingMode::UnifiedSecond, true, false,
               true},
          Case{"kind 5, full resolution", static_cast<eAEBracketingMode>(5), false, true, false}}) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Rebuild(0, false));
        if (c.blanking) {
            delete sensors[1];
            auto* sensor = new CBlankingImx403("CHBSensor", rigs[1]->bus.get());
            sensor->ChannelWordSet(1);
            sensors[1] = sensor;
            ASSERT_EQ(capture_rig::SensorReady(*sensors[1]), 0);
            delete pair;
            pair = new CRearPair(sensors[0], sensors[1]);
        }
        ASSERT_NO_FATAL_FAILURE(StartChannels());
        ASSERT_NO_FATAL_FAILURE(BindChannels());
        for (size_t n = 0; n < 2; n++)
            sinks[n]->frames.clear();
        if (c.fullResolution)
            ASSERT_EQ(
                Camera(1).QudraFullResCaptureEnable(1, static_cast<eCICQudraFullCaptureMode>(1)),
                0);
        ASSERT_NO_FATAL_FAILURE(StartInStep());
        sBracketRequest request;
        ASSERT_NO_FATAL_FAILURE(BracketRequestMake(request, c.mode));
        sAEMetaDataExt* r = request.r;
        const sAEMetaData* now = request.now;
        // Microseconds; the marker's, when there is one, first.
        std::vector<uint32_t> exposures = {1000, 3000, 1500};
        if (c.marker)
            exposures.insert(exposures.begin(), 500);
        r->bracketCount = static_cast<uint8_t>(exposures.size());
        const uint64_t clock = sensors[0]->ClockGet();
        for (size_t i = 0; i < exposures.size(); i++) {
            EITUpdateParams& e = r->table.single.brackets[i];
            e.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFrameLength;
            if (c.marker && i == 0)
                e.updateFlags |= kAEUpdateBracketFrame;
            e.vFrameSize = now->vFrameSize ? now->vFrameSize : sensors[0]->TotalVGet();
            e.exposure = static_cast<uint32_t>(uint64_t{exposures[i]} * clock / 1000000);
            e.analogGain = 256;
            e.digitalGain = 256;
            e.bracketMode = c.mode;
            e.bracketIndex = static_cast<uint8_t>(i);
            e.isFirstBracket = i == 0;
            e.isLastBracket = i + 1 == exposures.size();
        }
        const size_t from[] = {sinks[0]->frames.size(), sinks[1]->frames.size()};
        const size_t sensorFrom[] = {rigs[0]->model->frames().size(),
                                     rigs[1]->model->frames().size()};
        pair->Deliver(MultiCamInputJoin(0, CImageCaptureFennelDualPrime::kExposureInput),
                      request.buffer);
        Frames(12);
        const size_t back = sinks[1]->frames.size();
        Frames(8);
        for (size_t n : {1, 0})
            ASSERT_EQ(Camera(n).CaptureStop(n, kfx::os::kWaitForever), 0);
        EXPECT_EQ(request.pool.BufferInPoolGet(), 1u) << "the request came back";
        // The follower's frames are never longer than the master's.
        uint32_t longest[2] = {};
        for (size_t n = 0; n < 2; n++) {
            const auto& frames = rigs[n]->model->frames();
            for (size_t i = sensorFrom[n]; i < frames.size(); i++)
                longest[n] = std::max(longest[n], frames[i].frameLength);
        }
        EXPECT_LT(longest[1], longest[0]);
        // The follower runs the entries in order, each in one frame, and never the marker's.
        const size_t first = c.marker ? 1 : 0;
        size_t found = first;
        for (size_t i = from[1]; i < sinks[1]->frames.size(); i++) {
            const double product = sinks[1]->frames[i].product;
            if (c.marker)
                EXPECT_GT(std::abs(product - exposures[0] * (clock / 1e6)),
                          0.02 * exposures[0] * (clock / 1e6));
            if (found < exposures.size()) {
                const double want = exposures[found] * (clock / 1e6);
                if (std::abs(product - want) < 0.02 * want)
                    found++;
            }
        }
        EXPECT_EQ(found, exposures.size());
        // Then it follows the leader's exposure again.
        const std::vector<double> ratios = Ratios(back);
        ASSERT_GE(ratios.size(), 3u);
        for (double ratio : ratios)
            EXPECT_NEAR(ratio, Sync::kDefaultExposureRatio, 0.01 * Sync::kDefaultExposureRatio);
    }
}

// A focus result from camera `slot`'s focus filter: its search state and whether its lens moves.
void FocusResultSend(CRearPair& pair, CBufferPoolStatic& pool, size_t slot, uint32_t status,
                     uint8_t found, uint8_t moving) {
    CBuffer* buffer = pool.Get(kfx::os::kNoWait);
    ASSERT_NE(buffer, nullptr);
    auto* af = static_cast<sAFMetaData*>(buffer->PlaneAddress(0));
    std::memset(af, 0, sizeof *af);
    af->focusStatus = status;
    af->searchDone = found;
    af->moveInProgress = moving;
    pair.Deliver(MultiCamInputJoin(slot, CImageCaptureFennelDualPrime::kFocusInput), buffer);
}

// When the follower locks on, the lens line starts again: from the first camera's tuning
// configuration with the pair's default slope and offset (the tuning's, else 2.72 and -4.2), or
// without a configuration from the estimator's own with those. The follower's history begins with
// that estimate, and its frames are placed on that line: the leader at 4.00 gives
// offset + 4 x slope with a band of twice the offset's deviation.
TEST_F(RearPairSync, LockingOnStartsTheLensLineFromTheTuningAndBeginsTheFollowersHistory) {
    struct Case {
        bool defaults, config;
        float slope, offset, covariance;
    };
    const Case cases[] = {
        {false, false, 2.72f, -4.2f, 0.01f},
        {true, false, 3.0f, -5.0f, 0.01f},
        {true, true, 3.0f, -5.0f, 0.0025f},
        {false, true, 2.72f, -4.2f, 0.0025f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.defaults << c.config);
        ASSERT_NO_FATAL_FAILURE(Rebuild(0, true));
        ASSERT_NO_FATAL_FAILURE(StartChannels());
        auto* tuning = new CPairTuning;
        tuning->hasDefaults = c.defaults;
        tuning->hasConfig = c.config;
        tuning->slope = 3.0f;
        tuning->offset = -5.0f;
        MasterSlaveAFEstimator reference;
        reference.setDefaultConfigParams();
        tuning->config = reference.config;
        tuning->config.initialSlope = 9.0f;  // the pair's slope stands in for it
        tuning->config.initialOffset = 9.0f;
        tuning->config.offsetVarCap = 0.0025f;
        static_cast<CLoggedCamera&>(Camera(0)).TuningUse(tuning);
        pair->AllChannelsReady();
        EXPECT_STREQ(pair->FocusEstimator().Name(), "QMSAFDrv");
        EXPECT_FLOAT_EQ(pair->DefaultSlope(), c.defaults ? 3.0f : 2.72f);
        ASSERT_NO_FATAL_FAILURE(BindChannels());
        for (size_t n = 0; n < 2; n++)
            sinks[n]->frames.clear();
        pair->lenses[0]->CurrentPositionSet(400);
        pair->lenses[1]->CurrentPositionSet(100);
        EXPECT_EQ(Camera(1).EstimatorRing().fill, 0u);
        ASSERT_EQ(Write(0, 0x533, 3), 0);
        ASSERT_EQ(Start(0), 0);
        ASSERT_EQ(Start(1), 0);
        Frames(30);
        for (size_t n : {1, 0})
            ASSERT_EQ(Camera(n).CaptureStop(n, kfx::os::kWaitForever), 0);
        const sFocusEstimatorRing& ring = Camera(1).EstimatorRing();
        ASSERT_EQ(ring.fill, 1u);
        EXPECT_EQ(ring.writeIndex, 1u);
        EXPECT_EQ(ring.oldest, 0u);
        EXPECT_EQ(ring.newData, 1u);
        EXPECT_EQ(ring.lastWriteUs, ring.records[0].timeUs);
        EXPECT_NEAR(ring.records[0].slope, c.slope, 1e-6);
        EXPECT_NEAR(ring.records[0].offset, c.offset, 1e-6);
        EXPECT_NEAR(ring.records[0].offsetCovariance, c.covariance, 1e-6);
        EXPECT_EQ(Camera(0).EstimatorRing().fill, 0u) << "the leader keeps no history";
        ASSERT_GE(sinks[1]->frames.size(), 3u);
        const double predicted = c.offset + 4.0 * c.slope;
        const double band = 2 * std::sqrt(c.covariance);
        const sFrame& follower = sinks[1]->frames.back();
        EXPECT_NEAR(follower.focus[0], predicted * 256, 1);
        EXPECT_NEAR(follower.focus[1], (predicted + band) * 256, 1);
        EXPECT_NEAR(follower.focus[2], (predicted - band) * 256, 1);
    }
}

// Once the follower's own search has found its position with its lens at rest, the two lenses'
// positions (at 25 degrees C) measure the line: the estimator learns from them and the follower's
// history gains a record of both positions, both temperatures and the estimate after it. One
// result measures once; a lens still moving or a search still running measures nothing. The
// history keeps the newest 64 records.
TEST_F(RearPairSync, TheFollowersFoundFocusMeasuresTheLensLineIntoItsHistory) {
    ASSERT_NO_FATAL_FAILURE(Rebuild(0, true));
    ASSERT_NO_FATAL_FAILURE(StartChannels());
    ASSERT_NO_FATAL_FAILURE(BindChannels());
    pair->lenses[0]->CurrentPositionSet(400);
    pair->lenses[1]->CurrentPositionSet(670);
    pair->lenses[1]->LensTemperatureSet(35);
    pair->lenses[1]->SetEFLTemperatureCoe(0.002f);
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(20);
    const sFocusEstimatorRing& ring = Camera(1).EstimatorRing();
    ASSERT_EQ(ring.fill, 1u) << "the set-up only";
    const size_t size[] = {sizeof(sAFMetaData)};
    const size_t align[] = {0};
    CBufferPoolStatic results("Focus", nullptr, 4, 1, size, align, nullptr);
    struct Case {
        uint32_t status;
        uint8_t found, moving;
        bool measures;
    };
    const Case cases[] = {
        {2, 0, 0, false},  // searching
        {0, 1, 1, false},  // found, the lens still on its way
        {0, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.status << int{c.found} << int{c.moving});
        const uint32_t before = ring.fill;
        ASSERT_NO_FATAL_FAILURE(FocusResultSend(*pair, results, 1, c.status, c.found, c.moving));
        Frames(3);
        EXPECT_EQ(ring.fill, before + (c.measures ? 1 : 0)) << "one result measures once";
    }
    const sFocusEstimatorRecord* r = ring.Newest();
    ASSERT_NE(r, nullptr);
    EXPECT_NEAR(r->leadPosition, 4.0, 1e-6);
    // Where the follower's lens stands (6.70 on its scale, 8 fractional bits), at 25 degrees C.
    const double optical = pair->lenses[1]->APSGetOpticalFocusPosition(670) / 256.0;
    const double follow = pair->lenses[1]->CorrectForTempTo25(optical, 35);
    EXPECT_GT(std::abs(follow - optical), 0.01);
    EXPECT_NEAR(r->followPosition, follow, 1e-5);
    EXPECT_FLOAT_EQ(r->leadTemperature, 25);
    EXPECT_FLOAT_EQ(r->followTemperature, 35);
    EXPECT_GT(r->timeUs, ring.records[0].timeUs);
    EXPECT_EQ(ring.lastWriteUs, r->timeUs);
    const CQMSAFWrapper& estimator = pair->FocusEstimator();
    EXPECT_EQ(r->status, estimator.GetMeasurementStatus());
    EXPECT_NEAR(r->offset, estimator.GetOffset(), 1e-6);
    EXPECT_NE(r->offset, ring.records[0].offset) << "the measurement moved the line";
    // 64 more: the ring is full, the oldest record the next to be replaced.
    for (int i = 0; i < 64; i++) {
        ASSERT_NO_FATAL_FAILURE(FocusResultSend(*pair, results, 1, 0, 1, 0));
        Frames(1);
    }
    for (size_t n : {1, 0})
        ASSERT_EQ(Camera(n).CaptureStop(n, kfx::os::kWaitForever), 0);
    EXPECT_EQ(ring.fill, 64u);
    EXPECT_EQ(ring.writeIndex, (2u + 64u) % 64u);
    EXPECT_EQ(ring.oldest, ring.writeIndex);
}

// In step the pair notes when each of the master's frames starts, before the camera takes it.
TEST_F(RearPairSync, InStepThePairNotesEachMasterFrameStart) {
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(12);
    for (size_t n : {1, 0})
        ASSERT_EQ(Camera(n).CaptureStop(n, kfx::os::kWaitForever), 0);
    std::vector<std::pair<uint64_t, uint64_t>> starts;
    {
        std::lock_guard<std::mutex> hold(pair->handed.lock);
        starts = pair->handed.masterStarts;
    }
    ASSERT_GE(starts.size(), 10u);
    const uint64_t period = rigs[0]->model->FramePeriod() / sim::Microseconds(1);
    ASSERT_GT(period, 0u);
    for (size_t i = 1; i < starts.size(); i++) {
        SCOPED_TRACE(i);
        const auto [noted, now] = starts[i];
        EXPECT_LE(noted, now);
        EXPECT_LT(now - noted, period / 2) << "this frame's start";
        EXPECT_GT(noted, starts[i - 1].first) << "each start noted again";
    }
}

// The update counts the cameras whose next frame is a whole one: the reference camera runs every
// frame, the follower one in each of its three, so the tags carry 2 once in three frames and 1
// otherwise, and 0 from the lock until the follower's first frame. While the follower's own search
// runs it takes every frame where its tuning lets the search override the thinning, and goes back
// to its period when the search ends.
TEST_F(RearPairSync, TheUpdateCountsTheCamerasWhoseNextFrameIsWholeAndASearchTakesEveryFrame) {
    for (const bool overrides : {false, true}) {
        SCOPED_TRACE(overrides);
        ASSERT_NO_FATAL_FAILURE(Rebuild(0, false));
        ASSERT_NO_FATAL_FAILURE(StartChannels());
        auto* tuning = new CPairTuning;
        tuning->skippingOverride = overrides;
        static_cast<CLoggedCamera&>(Camera(1)).TuningUse(tuning);
        ASSERT_NO_FATAL_FAILURE(BindChannels());
        for (size_t n = 0; n < 2; n++)
            sinks[n]->frames.clear();
        ASSERT_EQ(Write(0, 0x533, 3), 0);
        ASSERT_EQ(Start(0), 0);
        ASSERT_EQ(Start(1), 0);
        Frames(30);
        ASSERT_EQ(pair->SlaveState(1), Sync::SYNC_STATE_SYNCED);
        std::vector<uint32_t> counts;
        for (const sFrame& f : sinks[0]->frames)
            if (f.tag & Sync::kSyncTagMode)
                counts.push_back(f.tag >> Sync::kSyncTagCountShift & Sync::kSyncTagCountMask);
        ASSERT_GE(counts.size(), 12u);
        // From the follower's lock on, 2 exactly every third frame.
        const auto first = std::find(counts.begin(), counts.end(), 2u);
        ASSERT_NE(first, counts.end());
        // The lock's update, and those while the follower waits for its first frame, count no
        // camera, and the tag says so (the front pair's says at least 1).
        EXPECT_EQ(counts.front(), 0u);
        for (auto it = first; it != counts.end(); ++it)
            EXPECT_EQ(*it, (it - first) % 3 == 0 ? 2u : 1u) << "frame " << (it - counts.begin());
        EXPECT_EQ(Camera(1).ThinningPeriod(), CImageCaptureFennelDualPrime::kDefaultPeriod);
        const size_t size[] = {sizeof(sAFMetaData)};
        const size_t align[] = {0};
        CBufferPoolStatic results("Focus", nullptr, 4, 1, size, align, nullptr);
        ASSERT_NO_FATAL_FAILURE(FocusResultSend(*pair, results, 1, 2, 0, 0));
        Frames(3);
        EXPECT_EQ(Camera(1).ThinningPeriod(),
                  overrides ? 1u : CImageCaptureFennelDualPrime::kDefaultPeriod);
        EXPECT_EQ(Camera(0).ThinningPeriod(), 1u);
        ASSERT_NO_FATAL_FAILURE(FocusResultSend(*pair, results, 1, 0, 1, 0));
        Frames(3);
        EXPECT_EQ(Camera(1).ThinningPeriod(), CImageCaptureFennelDualPrime::kDefaultPeriod);
        for (size_t n : {1, 0})
            ASSERT_EQ(Camera(n).CaptureStop(n, kfx::os::kWaitForever), 0);
    }
}

// A camera's frame-done time-out is logged by the pair in its synchronised form whether or not
// the pair runs in step; a camera in replay reports none, its replayed frame's time-out having
// been reported when the frame first ran.
TEST_F(RearPairSync, AFrameDoneTimeOutIsLoggedInThePairsSynchronisedForm) {
    for (const bool replaying : {false, true}) {
        SCOPED_TRACE(replaying ? "in replay" : "live");
        if (replaying)
            ASSERT_EQ(Camera(1).Replay(1, "rec", 1, false,
                                       static_cast<eReplayInputOption>(replay::kNamesFormed), "",
                                       nullptr, nullptr),
                      0);
        ASSERT_EQ(Camera(1).Replaying(), replaying);
        testing::internal::CaptureStdout();
        kfx::os::SemaphoreSignal(Camera(1).Signal(kICSignalFrameDoneTimeout));
        Wait(5);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(
            out.find("ICWrapperDualPrime: SYNC \x1b[31m Frame done timeout!\x1b[0m frameCount") !=
                std::string::npos,
            !replaying)
            << out;
    }
    // A request of no frames ends the replays at the next start.
    ASSERT_EQ(
        Camera(1).Replay(1, "rec", 0, false, static_cast<eReplayInputOption>(replay::kNamesFormed),
                         "", nullptr, nullptr),
        0);
}

// What programs the sensor is copied, the second exposure's gains with it; the update flags and
// what the sensor is not given stay as they were.
TEST(EarlyCameraExposure, TheFieldsThatProgramTheSensorAreCopiedAndTheFlagsStay) {
    sAEMetaData source{};
    source.updateFlags = 0x12;
    source.exposure = 1001;
    source.exposureUs = 1002;
    source.vFrameSize = 1003;
    source.analogGain = 1004;
    source.sensorDigitalGain = 1005;
    source.digitalGain = 1006;
    source.digitalGainRest = 1007;
    source.sifrAnalogGain = 1008;
    source.sifrSensorDigitalGain = 1009;
    source.sifrDigitalGain = 1010;
    source.sifrExposure = 1011;
    sAEMetaData target{};
    target.updateFlags = 0x4000;
    CImageCaptureFennelStub::UpdaetAEParameters(target, source);
    EXPECT_EQ(target.updateFlags, 0x4000u);
    const uint32_t copied[] = {
        target.exposure,        target.exposureUs,        target.vFrameSize,
        target.analogGain,      target.sensorDigitalGain, target.digitalGain,
        target.digitalGainRest, target.sifrAnalogGain,    target.sifrSensorDigitalGain,
        target.sifrDigitalGain};
    for (size_t k = 0; k < std::size(copied); k++)
        EXPECT_EQ(copied[k], 1001 + k) << k;
    EXPECT_EQ(target.sifrExposure, 0u);
}

// A camera's capture starts its held exposure from the exposure in force, with nothing waiting:
// what the pair applies to the leader on a reset before any update of its own is the exposure
// its sensor runs, not a record of zeros. The camera's stop clears it.
TEST_F(RearPairSync, ACaptureStartsTheHeldExposureFromTheExposureInForce) {
    ASSERT_EQ(Start(0), 0);
    Frames(3);
    const sAEMetaData* current = Camera(0).CurrentExposureRecord();
    ASSERT_NE(current, nullptr);
    const sAEMetaData& held = Camera(0).HeldExposure();
    EXPECT_EQ(held.updateFlags, 0u);
    EXPECT_EQ(held.vFrameSize, sensors[0]->TotalVGet());
    EXPECT_EQ(held.exposure, current->exposure);
    EXPECT_EQ(held.analogGain, current->analogGain);
    EXPECT_EQ(held.sensorDigitalGain, current->sensorDigitalGain);
    EXPECT_EQ(held.digitalGain, current->digitalGain);
    ASSERT_EQ(Camera(0).CaptureStop(0, kfx::os::kWaitForever), 0);
    EXPECT_EQ(held.exposure, 0u);
    EXPECT_EQ(held.vFrameSize, 0u);
}

// In step the follower's interface receives only the frames of its thinning period that it
// keeps: it is disabled for the two between and armed again for the next kept one, and the
// follower goes on streaming every third frame.
TEST_F(RearPairSync, InStepTheFollowersInterfaceReceivesOnlyTheFramesItKeeps) {
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(20);
    ASSERT_EQ(pair->SlaveState(1), Sync::SYNC_STATE_SYNCED);
    ASSERT_EQ(Camera(1).ThinningPeriod(), CImageCaptureFennelDualPrime::kDefaultPeriod);
    const size_t sensorFrom = rigs[1]->model->frames().size();
    const size_t interfaceFrom = front->frames(1).size();
    const size_t sinkFrom = sinks[1]->frames.size();
    Frames(30);
    const size_t sensorFrames = rigs[1]->model->frames().size() - sensorFrom;
    const auto& received = front->frames(1);
    ASSERT_GE(sensorFrames, 27u);
    const size_t count = received.size() - interfaceFrom;
    EXPECT_NEAR(static_cast<double>(count), sensorFrames / 3.0, 1.0);
    for (size_t k = interfaceFrom; k < received.size(); k++)
        EXPECT_TRUE(received[k].captured) << "frame " << received[k].number;
    EXPECT_NEAR(static_cast<double>(sinks[1]->frames.size() - sinkFrom), sensorFrames / 3.0, 1.0)
        << "the follower streams";
    for (size_t n : {1, 0})
        ASSERT_EQ(Camera(n).CaptureStop(n, kfx::os::kWaitForever), 0);
}

// In step the follower's read-out follows its thinning: each thinned frame reads 8 lines from the
// window's first row across the whole line, each kept frame its configured window again, two
// thinned frames to each kept one.
TEST_F(RearPairSync, InStepTheFollowersSensorReadsEightLinesOnTheFramesItThins) {
    ASSERT_NO_FATAL_FAILURE(Rebuild(0, false));
    delete sensors[1];
    auto* windowed = new CWindowedImx403("CHBSensor", rigs[1]->bus.get());
    windowed->ChannelWordSet(1);
    sensors[1] = windowed;
    ASSERT_EQ(capture_rig::SensorReady(*sensors[1]), 0);
    delete pair;
    pair = new CRearPair(sensors[0], sensors[1]);
    ASSERT_NO_FATAL_FAILURE(StartChannels());
    ASSERT_NO_FATAL_FAILURE(BindChannels());
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(20);
    ASSERT_EQ(pair->SlaveState(1), Sync::SYNC_STATE_SYNCED);
    const size_t from = windowed->Windows().size();
    Frames(15);
    for (size_t n : {1, 0})
        ASSERT_EQ(Camera(n).CaptureStop(n, kfx::os::kWaitForever), 0);
    const std::vector<CWindowedImx403::sWindow> windows = windowed->Windows();
    const sCImageSensorConfig* config = sensors[1]->ConfigGet(kPairConfig);
    ASSERT_NE(config, nullptr);
    uint16_t x = 0, y = 0;
    sensors[1]->ReadOutOffsetGet(&x, &y, CImageSensor::kNoConfig);
    size_t thinned = 0, kept = 0, run = 0;
    for (size_t k = from; k < windows.size(); k++) {
        const CWindowedImx403::sWindow& w = windows[k];
        SCOPED_TRACE(k);
        if (w.thinned) {
            EXPECT_EQ(w.firstColumn, 0u);
            EXPECT_EQ(w.lastColumn, config->width - 1u);
            EXPECT_EQ(w.firstRow, y);
            EXPECT_EQ(w.lastRow, y + 7u);
            EXPECT_EQ(w.rows, 8u);
            thinned++;
            run++;
            continue;
        }
        EXPECT_EQ(w.lastRow - w.firstRow + 1u, w.rows);
        EXPECT_GT(w.rows, 8u) << "a kept frame reads its whole window";
        if (kept > 0)
            EXPECT_EQ(run, 2u) << "two thinned frames before each kept one";
        kept++;
        run = 0;
    }
    EXPECT_GE(kept, 3u);
    EXPECT_NEAR(static_cast<double>(thinned), 2.0 * kept, 2.0);
}

TEST_F(RearPairSync, ThePairRefusesCameraIndicesAndValuesItHasNot) {
    EXPECT_EQ(Write(0, 0x533, 7), -1);
    EXPECT_EQ(pair->SyncMode(), 0u);
    for (uint32_t property : {0x535u, 0x536u}) {
        EXPECT_EQ(Write(0, property, 2), -1) << property;
        EXPECT_EQ(Write(0, property, 0xFFFFFFFF), -1) << property;
    }
    EXPECT_EQ(pair->MasterCamera(), 0u);
    EXPECT_EQ(pair->ReferenceCamera(), 0u);
    ASSERT_EQ(Write(1, 0x536, 1), 0);
    uint32_t read = 0;
    ASSERT_EQ(Camera(0).PropertyRead(0, 0x536, &read), 0);
    EXPECT_EQ(read, 1u);
    ASSERT_EQ(Write(0, 0x535, 1), 0);
    EXPECT_EQ(pair->MasterCamera(), 1u);
    EXPECT_EQ(pair->SlaveCamera(), 0u);
}

}  // namespace
