// Channel 2's earlier-family capture filter streams the IMX403 model through sensor interface 2
// and its raw DMA.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/abi/sCIspCmdChSensorFPDCGet.h"
#include "camera/bases/CAutoFocusDevice/CAutoFocusDevice.h"
#include "camera/bases/CAutoFocusDevice/COisDevice.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/capture/Fennel/CImageCaptureMultiCamWrapper.h"
#include "camera/capture/capture_zoom.h"
#include "camera/capture/exposure_plan.h"
#include "camera/capture/host_meta_sections.h"
#include "camera/capture/motion_link.h"
#include "camera/capture/projector_control.h"
#include "camera/capture/raw_layout.h"
#include "camera/capture/replay.h"
#include "camera/capture_early/CImageCaptureAlder.h"
#include "camera/capture_early/focus_lens_link.h"
#include "camera/common/util/CDebugUtility.h"
#include "camera/common/util/CHostNotifications.h"
#include "camera/common/util/compressed_layout.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/drivers/LPDP/CLPDP.h"
#include "camera/drivers/MIPI/CMipiCsi2.h"
#include "camera/drivers/MIPI/Fennel/CMipiCsi2_Fennel.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "camera/drivers/TIMER/CISPTimer.h"
#include "camera/illumination/strobe/CStrobeLM3566.h"
#include "camera/lens/controller/CLensController.h"
#include "camera/lens/controller/lens_controller_link.h"
#include "camera/lens/laws/COisModelDrv.h"
#include "camera/records/projector.h"
#include "camera/records/sAEMetaData.h"
#include "camera/records/sMetaData.h"
#include "camera/records/shading_records.h"
#include "camera/sensors/IMX403/CImageSensorIMX403.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CFilter.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/os/kernel.h"
#include "kfx/testing/LoggedLines.h"
#include "kfx/testing/SharedMemoryHost.h"
#include "sim/devices/camera/frontend/sensor_interfaces.h"
#include "sim/devices/camera/isp_timers.h"
#include "sim/devices/camera/mipi_receiver.h"
#include "sim/devices/camera/projector/data/plover_nvm.h"
#include "sim/devices/camera/projector/quokka_chip.h"
#include "sim/devices/camera/strobe/led_flash_chip.h"
#include "tests/isp/IspBench.h"
#include "tests/lumen/capture/capture_rig.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using sim::camera::SensorInterfaces;

constexpr uint64_t kChannel = 2;
// The 2112 x 1188 binned mode at 240 frames a second: small enough for a few raw buffers.
constexpr int kConfig = 4;
constexpr uint16_t kWidth = 2112;
constexpr uint16_t kHeight = 1188;
constexpr uint32_t kStride = kWidth * 2;
constexpr size_t kRawBuffers = 3;
constexpr size_t kMetaBuffers = 4;
// The host's blocks hold the default layout and one more 64-byte section.
constexpr uint32_t kSpareHostBytes = 64;

class CPipes final : public CFEPipeAssignment {
public:
    uint32_t GetFEPIndex(uint32_t channel) override { return channel; }
};

// What reached "ICOut": each frame's number, time, host header and first raw bytes.
class CSink : public CFilter {
public:
    CSink() : CFilter("ICSink", nullptr, 55, 1, 0, 0) {}
    struct sFrame {
        uint32_t number;
        uint64_t timestamp;
        uint32_t channel;
        sAEMetaData ae;  // what the frame's record says the sensor used
        sCIspMetaDataShared host;
        std::vector<uint8_t> head;
        std::vector<uint8_t> probe;  // 64 bytes from `probeAt` on, when it is set
        uint32_t readoutUs = 0;
        uint8_t startup = 0;          // the start-up countdown the record carries
        uint16_t rate = 0;            // the frame rate the record carries, 8.8
        sAFMetaData af;               // the record's focus block
        sAWBMetaData awb;             // the record's white-balance block
        uint32_t oisFrameStatus = 0;  // the host block's stabilisation status
        sCIspSize16 captureSize{};    // the host block's capture size
        uint16_t packType = 0xFFFF;   // and its pack type, as the host reads the raw image
        bool lead = false;            // the record's lead of the exposure
        uint16_t regionLines = 0;     // the sensor region's lines, each exposure's in two banks
        sSplitPDMetaData splitPD{};   // the record's split phase-detection read-out
        sExposureStartValues exposureStart{};  // exposure control's starting values
        sBTRGGB16 workingGains{};              // the record's adjusted white-balance gains
        sFlashMetaData flash{};                // the record's flash block
        uint8_t version = 0;                   // the record's first byte
        float fovRatio[4] = {};                // the group's field-of-view ratios
        int32_t blackAveraged = 0;             // channel 0's averaged black level, 11 bits
        int32_t blackCurrent = 0;              // and the frame's own reading
        bool secondExposure = false;           // the record's mark of a second exposure
        uint32_t statsRouting = 0;             // the record's statistics routing code
        bool highFrameRate = false;            // the record's high-frame-rate mark
        sCIspRect16 rawCrop{};                 // the record's raw crop
        sCIspMetaDataSharedInput info{};       // the host block's frame information
        sCIspSize16 statisticsSize{};          // and its statistics section's size and crop
        sCIspRect16 statisticsCrop{};
        bool hrOn = false;
        uint16_t shadingBrightness = 0;  // the host block's white-balance section: the shading
        uint16_t shadingMode = 0xFFFF;   // table's modulation brightness and mode
        uint32_t rawCompressedSize = 0xFFFFFFFF;  // of the host block's output section
        // The host block's focus section: the lens position and the one reported, the settling
        // flag, the focus byte and the target.
        struct sFocusWords {
            uint16_t lens = 0xFFFF;
            uint16_t reported = 0xFFFF;
            uint16_t settling = 0xFFFF;
            uint8_t waiting = 0xFF;
            uint32_t target = 0xFFFFFFFF;
        } focus;
        sCIspMetaDataSharedSplitPD hostSplit{};  // the host block's split phase-detection
        uint16_t hostDigitalGain = 0;            // the host block's exposure section: the
        uint32_t hostTotalGain = 0;              // digital gain, its total and its scale
        uint32_t hostGainScale = 0;
        uint32_t projectorFlags = 0;   // the record's projector mode's flags
        uint32_t projectorCode = 0;    // and its pattern code for the depth engine
        bool hostBlock = false;        // whether the frame came with a host block
        bool secondHostBlock = false;  // and with a second one
        bool thumbnail = false;        // whether its list carries a thumbnail
        bool lensSignal = false;       // whether its record names the lens controller's signal
    };
    std::vector<sFrame> frames;
    size_t probeAt = 0;
    // The first word of each data message, its kind.
    std::vector<uint32_t> notices;

protected:
    void DataProcessor(size_t, size_t size, void* data) override {
        uint32_t kind = 0;
        if (data && size >= sizeof kind)
            std::memcpy(&kind, data, sizeof kind);
        notices.push_back(kind);
    }
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) override {
        if (count >= 3 && buffers[0] && buffers[1]) {
            const auto* meta = static_cast<const sMetaData*>(buffers[1]->PlaneAddress(0));
            const auto* raw = static_cast<const uint8_t*>(buffers[0]->PlaneAddress(0));
            sFrame frame{meta->frameNumber,
                         meta->timestamp,
                         meta->channel,
                         meta->ae,
                         {},
                         std::vector<uint8_t>(raw, raw + 64)};
            if (buffers[2]) {
                std::memcpy(&frame.host, buffers[2]->PlaneAddress(0), sizeof(frame.host));
                if (const auto* input =
                        HostSectionGet<sCIspMetaDataSharedInput>(std::span<const uint8_t>(
                            static_cast<const uint8_t*>(buffers[2]->PlaneAddress(0)),
                            buffers[2]->PlaneSize(0)))) {
                    frame.info = *input;
                    frame.oisFrameStatus = input->oisFrameStatus;
                    frame.captureSize = input->captureSize;
                    frame.packType = input->packType;
                }
                if (const auto* statistics =
                        HostSectionGet<sCIspMetaDataSharedOutput>(std::span<const uint8_t>(
                            static_cast<const uint8_t*>(buffers[2]->PlaneAddress(0)),
                            buffers[2]->PlaneSize(0)))) {
                    frame.statisticsSize = statistics->size;
                    frame.statisticsCrop = statistics->crop;
                    frame.rawCompressedSize = statistics->rawCompressedSize;
                }
                if (const auto* awb =
                        HostSectionGet<sCIspMetaDataSharedAWB>(std::span<const uint8_t>(
                            static_cast<const uint8_t*>(buffers[2]->PlaneAddress(0)),
                            buffers[2]->PlaneSize(0)))) {
                    frame.shadingBrightness = awb->modulationBrightness;
                    frame.shadingMode = awb->modulationMode;
                }
                if (const auto* af = HostSectionGet<sCIspMetaDataSharedAF>(std::span<const uint8_t>(
                        static_cast<const uint8_t*>(buffers[2]->PlaneAddress(0)),
                        buffers[2]->PlaneSize(0))))
                    frame.focus = {af->logicalPosition, af->focusPosition, af->lensMoving,
                                   af->focusByte, af->appliedFocusValue};
                const std::span<const uint8_t> block(
                    static_cast<const uint8_t*>(buffers[2]->PlaneAddress(0)),
                    buffers[2]->PlaneSize(0));
                if (const auto* split = HostSectionGet<sCIspMetaDataSharedSplitPD>(block))
                    std::memcpy(&frame.hostSplit, split, sizeof frame.hostSplit);
                if (const auto* ae = HostSectionGet<sCIspMetaDataSharedAE>(block)) {
                    frame.hostDigitalGain = ae->digitalGain;
                    frame.hostTotalGain = ae->totalDigitalGain;
                    frame.hostGainScale = ae->ispGain;
                }
            }
            if (probeAt && probeAt + 64 <= buffers[0]->PlaneSize(0))
                frame.probe.assign(raw + probeAt, raw + probeAt + 64);
            frame.readoutUs = meta->readoutTimeUs;
            frame.startup = meta->skipping;
            frame.rate = meta->frameRateQ8;
            frame.af = meta->af;
            frame.awb = meta->awb;
            frame.lead = meta->isMaster;
            frame.regionLines = meta->sensorRegion.height;
            frame.splitPD = meta->splitPD;
            frame.exposureStart = meta->exposureStart;
            frame.workingGains = meta->wbGainAdj;
            frame.flash = meta->flash;
            frame.version = meta->initialised;
            std::memcpy(frame.fovRatio, meta->fovRatio, sizeof frame.fovRatio);
            frame.blackAveraged = meta->blackLevelSet[kBlackLevelAveraged][0];
            frame.blackCurrent = meta->blackLevelSet[kBlackLevelCurrent][0];
            frame.secondExposure = meta->sifrPresent;
            frame.statsRouting = meta->statsRouting;
            frame.highFrameRate = meta->highFrameRate;
            frame.rawCrop = meta->ispCrop;
            frame.hrOn = meta->hrOn;
            frame.projectorFlags = meta->projectorMode.flags;
            frame.projectorCode = meta->projectorSubMode;
            frame.hostBlock = buffers[2] != nullptr;
            frame.secondHostBlock = count > 3 && buffers[3] != nullptr;
            frame.thumbnail = count > 7 && buffers[7] != nullptr;
            frame.lensSignal = meta->lensDoneSignal != 0;
            frames.push_back(std::move(frame));
        }
        for (size_t i = 0; i < count; i++)
            if (buffers[i])
                buffers[i]->Release();
    }
};

class EarlyCaptureStream : public isp::testing::IspBench {
protected:
    // Sends `running`'s replay request and, once it runs, `waiting`'s, which then waits behind it.
    template <class Sender>
    void ReplayRunningAndWaiting(Sender& running, Sender& waiting) {
        for (Sender* sender : {&running, &waiting})
            ASSERT_EQ(capture_rig::StartSink(*sender, sender->pipe), 0);
        ASSERT_EQ(running.Send(), 0);
        ASSERT_TRUE(ReplayReaches(CImageCaptureCore::kReplayReplaying));
        ASSERT_EQ(waiting.Send(), 0);
        ASSERT_TRUE(ReplayReaches(CImageCaptureCore::kReplayPending));
    }
    // Whether the replay machine reaches `state` within 100 ticks.
    bool ReplayReaches(int state) {
        for (int i = 0; i < 100 && capture->ReplayState() != state; i++)
            Wait(1);
        return capture->ReplayState() == state;
    }
    // Raises, in the middle of the first frame captured after the stream's `started` frames, the
    // DMA completion and the source done that come before the frame's end (bank 0's part written),
    // then runs three frames. Gives that frame's time code and the completions it was still owed
    // 100 us after.
    struct sEarlyCompletion {
        std::optional<uint64_t> poked;
        std::optional<uint32_t> owedAfter;
    };
    sEarlyCompletion CompletionBeforeTheFramesEnd(size_t started) {
        constexpr uint32_t kDmaStatus = 0x6CC;  // the sensor-interface DMAs' done bits
        constexpr uint32_t kSourceDone = 0x94;  // the front end's source-done bits
        sEarlyCompletion seen;
        int polls = 0;
        std::function<void()> poll = [&] {
            const auto& frames = front->frames(kChannel);
            if (frames.size() > started && frames.back().captured &&
                capture->ExpectedCompletions() != 0) {
                seen.poked = frames.back().timeCode;
                isp->RaiseStatus(kDmaStatus, 1u << (2 * kChannel + 1));
                isp->RaiseStatus(kSourceDone, 1u << kChannel);
                clock.After(sim::Microseconds(100),
                            [&] { seen.owedAfter = capture->ExpectedCompletions(); });
            } else if (++polls < 4000) {
                clock.After(sim::Microseconds(20), poll);
            }
        };
        clock.After(sim::Microseconds(20), poll);
        Frames(3);
        return seen;
    }

    void SetUp() override {
        IspBench::SetUp();
        config = CConfigDrv::Instance(nullptr);
        front = std::make_unique<SensorInterfaces>(clock, bus, *isp);
        rig = std::make_unique<capture_rig::LinkedSensor>(clock, *profile, board, *front,
                                                          static_cast<unsigned>(kChannel));
        model = rig->model.get();
        sensor = makeSensor ? makeSensor(rig->bus.get())
                            : capture_rig::AttachImx403(rig->bus.get(), "CH2Sensor", 0);
        ASSERT_NE(sensor, nullptr);
        ASSERT_EQ(capture_rig::SensorReady(*sensor), 0);

        CHostMetaSections layout;
        layout.Init({});
        buffers = std::make_unique<capture_rig::ChannelBuffers>(
            *this, size_t{kStride} * rawLines, kRawBuffers, kMetaBuffers,
            layout.TotalSize() + kSpareHostBytes);
        rawPool = buffers->raw;
        metaPool = buffers->meta;
        hostPool = buffers->host;
        out = buffers->out;
        const size_t none[] = {0};
        exposures = new CPipe("AE2IC", nullptr, 4);
        const size_t aeSize[] = {sizeof(sAEMetaData)};
        aePool = new CBufferPoolStatic("AEResults", nullptr, 2, 1, aeSize, none, nullptr);
        sink = new CSink;
        ASSERT_EQ(capture_rig::StartSink(*sink, *out), 0);

        machines = new CFSM("FSMMan", nullptr);
        capture = makeCapture ? makeCapture()
                              : new CImageCaptureAlder("IC02", nullptr, 50, kChannel, false);
        ASSERT_EQ(capture->AttachDevice(kDeviceImageSensor, sensor), 0);
        ASSERT_EQ(capture->Run(), 0);
        ASSERT_EQ(buffers->Bind(*capture, kChannel), 0);
        ASSERT_EQ(capture->BindInput(kChannel, 0, 0, exposures), 0);
        ASSERT_EQ(capture->Start(), 0);
        ASSERT_EQ(capture->ConfigurationSet(kChannel, kConfig, true), 0);
        ASSERT_EQ(capture->StreamingModeSet(kChannel, eStreamingMode::SifDma, true), 0);
    }
    void TearDown() override {
        if (capture) {
            capture->Stop();
            delete capture;  // and its sensor
        } else {
            delete sensor;
        }
        if (sink)
            sink->Stop();
        delete sink;
        buffers.reset();
        delete exposures;
        delete aePool;
        fullResults.reset();
        delete machines;
        if (rig)
            rig->Unlink();
        front.reset();
        delete config;
        IspBench::TearDown();
    }

    int StartStreaming() {
        const int started = capture->CaptureStart(kChannel);
        return started != 0 ? started : capture->StreamingStart(kChannel);
    }
    void Frames(int frames) {
        Wait(static_cast<int>((model->FramePeriod() * frames + sim::Milliseconds(1) - 1) /
                              sim::Milliseconds(1)));
    }
    const SensorInterfaces::Frame* InterfaceFrame(uint64_t timeCode) const {
        for (const auto& frame : front->frames(kChannel))
            if (frame.timeCode == timeCode)
                return &frame;
        return nullptr;
    }
    // A read carries a value too: 0x502 reads the presence of the section it names.
    uint32_t Read(uint32_t property, uint32_t argument = 0) {
        uint32_t value = argument;
        EXPECT_EQ(capture->PropertyRead(kChannel, property, &value), 0);
        return value;
    }
    void Write(uint32_t property, uint32_t value) {
        EXPECT_EQ(capture->PropertyWrite(kChannel, property, value), 0);
    }
    // Whether the capture machine stands in `state` within `frames` frame periods.
    bool StateWithin(int state, int frames) {
        const int steps =
            static_cast<int>(model->FramePeriod() * frames / sim::Milliseconds(1)) + 1;
        for (int i = 0; i < steps && capture->CaptureState() != state; i++)
            Wait(1);
        return capture->CaptureState() == state;
    }
    // An exposure result of the exposure filter that changes the integration time (pixel clocks)
    // and the gain.
    void ExposureSend(uint32_t ticks, uint16_t analogGain, uint32_t context = kAENoContextConfig) {
        CBuffer* buffer = aePool->Get(kfx::os::kNoWait);
        ASSERT_NE(buffer, nullptr);
        auto* result = static_cast<sAEMetaData*>(buffer->PlaneAddress(0));
        std::memset(result, 0, sizeof(*result));
        result->requestedContextConfig = context;
        result->updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
        result->vFrameSize = sensor->TotalVGet();
        result->exposure = ticks;
        result->analogGain = analogGain;
        result->digitalGain = 256;
        result->sensorDigitalGain = 256;
        result->sequenceType = eAESequenceType::Regular;
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 1;
        message.body.list.buffers[0] = buffer;
        ASSERT_EQ(exposures->Post(&message, kfx::os::kWaitForever), 0);
        buffer->Release();  // the pipe holds its own reference
    }
    // A full exposure result, with its lists, as `fill` makes it, from the exposure filter.
    void FullResultSend(const std::function<void(sAEMetaDataExt&)>& fill) {
        const size_t size[] = {sizeof(sAEMetaDataExt)};
        const size_t align[] = {0};
        if (!fullResults)
            fullResults =
                std::make_unique<CBufferPoolStatic>("AEFull", nullptr, 2, 1, size, align, nullptr);
        CBuffer* buffer = fullResults->Get(kfx::os::kNoWait);
        ASSERT_NE(buffer, nullptr);
        auto* result = static_cast<sAEMetaDataExt*>(buffer->PlaneAddress(0));
        std::memset(result, 0, sizeof(*result));
        result->requestedContextConfig = kAENoContextConfig;
        result->digitalGain = result->sensorDigitalGain = 256;
        result->sequenceType = eAESequenceType::Regular;
        fill(*result);
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 1;
        message.body.list.buffers[0] = buffer;
        ASSERT_EQ(exposures->Post(&message, kfx::os::kWaitForever), 0);
        buffer->Release();
    }
    // The sensor's frame that the interface received: the last to start before it, within a
    // poll of the link.
    const sim::camera::ImageSensor::Frame* SensorFrame(uint64_t timeCode) const {
        const sim::Time at = timeCode * 1000 / 6;
        const sim::camera::ImageSensor::Frame* found = nullptr;
        for (const auto& frame : model->frames())
            if (frame.start <= at && at - frame.start <= capture_rig::SensorLink::kPoll)
                found = &frame;
        return found;
    }
    // The number of the sensor's last frame to start before `time`.
    uint32_t FrameAt(sim::Time time) const {
        uint32_t number = 0;
        for (const auto& frame : model->frames())
            if (frame.start <= time)
                number = frame.count;
        return number;
    }
    void ExpectAllBuffersBack() {
        EXPECT_EQ(rawPool->BufferInPoolGet(), kRawBuffers);
        EXPECT_EQ(metaPool->BufferInPoolGet(), kMetaBuffers);
        EXPECT_EQ(hostPool->BufferInPoolGet(), kMetaBuffers);
    }

    CPipes pipes;
    CConfigDrv* config = nullptr;
    std::unique_ptr<SensorInterfaces> front;
    sensor_rig::Board board;
    std::unique_ptr<capture_rig::LinkedSensor> rig;
    sim::camera::ImageSensor* model = nullptr;
    CImageSensor* sensor = nullptr;
    std::unique_ptr<capture_rig::ChannelBuffers> buffers;
    // The channel's, as `buffers` holds them.
    CBufferPoolStatic* rawPool = nullptr;
    CBufferPoolStatic* metaPool = nullptr;
    CBufferPoolStatic* hostPool = nullptr;
    CPipe* out = nullptr;
    CPipe* exposures = nullptr;
    CBufferPoolStatic* aePool = nullptr;
    std::unique_ptr<CBufferPoolStatic> fullResults;
    CSink* sink = nullptr;
    CFSM* machines = nullptr;
    // The chip the model is, and the driver made for it in place of the IMX403's probe.
    const sim::camera::ImageSensorProfile* profile = &sim::camera::kImx403Profile;
    std::function<CImageSensor*(CSMBusController*)> makeSensor;
    std::function<CImageCaptureAlder*()> makeCapture;
    uint32_t rawLines = kHeight;  // of the raw buffers, each a full line's stride wide
    CImageCaptureAlder* capture = nullptr;
};

namespace {

// A command of the family's own, posted on its frame: the channel's arguments and `record`.
template <class Record>
int PostFrame(CImageCaptureAlder& capture, int32_t id, Record& record, bool executeNow = true) {
    constexpr size_t kArgs = sizeof(sICCmdArgs);
    const sICCmdRow row{id, static_cast<uint8_t>(4 + kArgs + sizeof(record)), eICExecuteNow::kArg,
                        "family"};
    return ICCmdPostFrame(capture, row, kChannel, executeNow, &record, sizeof(record), &record,
                          kfx::os::kWaitForever);
}

}  // namespace

// Start, stream and stop channel 2: consecutive frames with their host block in the earlier
// family's layout, one answer to the stop, every buffer back, and the channel streams again.
TEST_F(EarlyCaptureStream, ChannelTwoStreamsInOrderWithItsHostLayoutAndStopsOnce) {
    for (int stream = 0; stream < 2; stream++) {
        SCOPED_TRACE(stream);
        sink->frames.clear();
        ASSERT_EQ(StartStreaming(), 0);
        Frames(10);
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        EXPECT_FALSE(model->Streaming());
        EXPECT_EQ(capture->StreamingState(), kICStreamStopped);
        ExpectAllBuffersBack();

        const auto& frames = sink->frames;
        ASSERT_GE(frames.size(), 6u);
        for (size_t i = 0; i < frames.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(frames[i].number, i);
            EXPECT_EQ(frames[i].channel, kChannel);
            // A start counts three start-up frames down: the first two are flagged, and the
            // first says how many there are.
            EXPECT_EQ(frames[i].startup, i < 2 ? 2 - i : 0);
            const sCIspMetaDataShared& host = frames[i].host;
            EXPECT_EQ(host.version, 0x0A09);
            EXPECT_EQ(host.sectionCount, 62u);
            const uint32_t hostNumber = host.frameNumber;
            EXPECT_EQ(hostNumber, i);
            const uint32_t offsets[] = {268, 1028, 5308, 10568, 14220};
            for (size_t s = 0; s < std::size(offsets); s++)
                EXPECT_EQ(host.sectionOffset[s], offsets[s]) << "section " << s;
            EXPECT_EQ(host.sectionOffset[7], 15144u);
            EXPECT_EQ(host.sectionOffset[29], 16504u);
            for (size_t absent : {11, 28, 33})
                EXPECT_EQ(host.sectionOffset[absent], 0u) << "section " << absent;
            const SensorInterfaces::Frame* written = InterfaceFrame(frames[i].timestamp);
            ASSERT_NE(written, nullptr) << "stamped with interface 2's frame start";
            for (size_t b = 0; b < 64; b++)
                ASSERT_EQ(frames[i].head[b],
                          SensorInterfaces::PatternByte(kChannel, written->number, b));
        }
    }
    EXPECT_EQ(capture->HostSections().TotalSize(), 16960u);
    EXPECT_EQ(rig->link->Starts(), 2u);
    EXPECT_EQ(capture->DroppedFrames(), 0u);
}

// Property 0x50C: each frame start unlocks the debug block, sets its two cross triggers and then
// asks the processor for the halt; with the byte clear nothing reaches the block. No debugger is
// attached, so the stream runs on.
TEST_F(EarlyCaptureStream, TheDebugHaltByteTriggersTheDebugBlockAtEachFrameStart) {
    using Block = sim::lumen::DebugBlock;
    const std::vector<Block::sWrite> halt = {{false, Block::kLockAccess, Block::kUnlockKey},
                                             {false, Block::kTrigger0, 1},
                                             {false, Block::kTrigger1, 1},
                                             {true, Block::kHaltRequest, 15}};
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    EXPECT_TRUE(debugBlock.writes().empty());
    Write(0x50C, 1);
    Frames(4);
    Write(0x50C, 0);
    Frames(2);  // a frame start under way when the byte was cleared completes its halt
    const std::vector<Block::sWrite> writes = debugBlock.writes();
    ASSERT_GE(writes.size(), 3 * halt.size()) << "one halt for each frame start";
    ASSERT_EQ(writes.size() % halt.size(), 0u);
    for (size_t at = 0; at < writes.size(); at += halt.size())
        EXPECT_EQ(std::vector<Block::sWrite>(writes.begin() + at, writes.begin() + at + 4), halt)
            << at;
    const size_t frames = sink->frames.size();
    Frames(3);
    EXPECT_EQ(debugBlock.writes().size(), writes.size()) << "cleared, nothing more";
    EXPECT_GE(sink->frames.size(), frames + 2) << "the stream runs on";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// The debug entry's own selectors of this family: 0xFD sets the frame-done time-out's length in
// frame periods (16 outlasts the eight periods in which the default four time out; 0 watches
// nothing), and 0xDB9 the capture machine's debug level.
TEST_F(EarlyCaptureStream, TheDebugEntrySetsTheFrameDoneTimeoutAndTheMachinesDebugLevel) {
    capture->SpecialFn(0xDB9, 3, 0, 0);
    EXPECT_EQ(capture->CaptureDebugLevel(), 3);
    bool linkUp = true;
    front->SetLink(kChannel, [&linkUp] { return linkUp; });
    capture->SpecialFn(0xFD, 16, 0, 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    linkUp = false;
    EXPECT_FALSE(StateWithin(IC_STATE_MIPI_RECOVERY, 8));
    EXPECT_TRUE(StateWithin(IC_STATE_MIPI_RECOVERY, 12));
    linkUp = true;
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    front->SetLink(kChannel, nullptr);
    ExpectAllBuffersBack();
    // 0 frames is no watch, not one that runs out at once.
    capture->SpecialFn(0xFD, 0, 0, 0);
    const auto recoveries = capture->MipiRecoveries();
    sink->frames.clear();
    ASSERT_EQ(StartStreaming(), 0);
    Frames(6);
    EXPECT_EQ(capture->MipiRecoveries(), recoveries);
    EXPECT_GE(sink->frames.size(), 4u);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    // A length past half the count's range: the stop's watch, twice it, is the longest there is,
    // not the two frames (or none) that the doubled count would wrap to.
    capture->SpecialFn(0xFD, 0x80000001, 0, 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    const uint32_t timeouts = capture->FrameDoneTimeouts();
    linkUp = false;
    front->SetLink(kChannel, [&linkUp] { return linkUp; });
    Frames(2);  // the frame under way still ends
    EXPECT_NE(capture->CaptureStop(kChannel, 2), 0) << "the stop waits for its frame end";
    Frames(6);
    EXPECT_EQ(capture->FrameDoneTimeouts(), timeouts) << "the stop's watch ran out";
    EXPECT_EQ(capture->StreamingState(), kICStreamStopping);
    linkUp = true;
    EXPECT_TRUE(StateWithin(IC_STATE_STOPPED, 4)) << "the frame end once the link is back";
    front->SetLink(kChannel, nullptr);
    ExpectAllBuffersBack();
}

// Selector 2 of the debug entry moves the projector's state word: with 0 a word of 0 stays and
// any other becomes 1; with any other value a stopped projector's word (2) becomes 1 and any
// other 3. A word moved off 2 lets a short start and stop be warned of again.
TEST_F(EarlyCaptureStream, TheDebugEntryMovesTheProjectorsStateWord) {
    ASSERT_EQ(capture->ProjectorStateWord(), 0u);
    const struct {
        uint64_t a;
        uint32_t word;
    } steps[] = {{0, 0}, {1, 3}, {0, 1}, {7, 3}};
    for (const auto& step : steps) {
        capture->SpecialFn(2, step.a, 0, 0);
        EXPECT_EQ(capture->ProjectorStateWord(), step.word) << "a " << step.a;
    }
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_EQ(capture->ProjectorStateWord(), 2u) << "stopped";
    capture->SpecialFn(2, 1, 0, 0);
    EXPECT_EQ(capture->ProjectorStateWord(), 1u);
    kfx::testing::LoggedLines logged;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    EXPECT_NE(logged.Text().find("very short start-stop duraton  (0."), std::string::npos)
        << logged.Text();
    ExpectAllBuffersBack();
}

// A frame rate of 0 asks for no rate: the frame becomes what the configuration and the exposure
// in force need, the filter runs at that frame's rate, and the stream goes on. With mode 0 it
// changes nothing, as any rate that is not above the one in force.
TEST_F(EarlyCaptureStream, AFrameRateOfZeroTakesTheFrameTheExposureNeeds) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    const uint32_t lines = sensor->TotalVGet();
    const uint32_t lineLength = sensor->TotalHGet();
    // A frame twice the configuration's, nearly all of it integration.
    FullResultSend([&](sAEMetaDataExt& r) {
        r.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFrameLength;
        r.vFrameSize = 2 * lines;
        r.exposure = lineLength * (2 * lines - 100);
        r.analogGain = 256;
    });
    Frames(4);
    ASSERT_EQ(model->frames().back().frameLength, 2 * lines);
    const uint32_t coarse = model->frames().back().coarseLines;

    ASSERT_EQ(
        capture->ManualFrameRateSet(kChannel, 0, static_cast<eCICManualFrameRateMode>(0), true), 0);
    Frames(3);
    EXPECT_EQ(model->frames().back().frameLength, 2 * lines) << "mode 0: nothing";
    ASSERT_EQ(
        capture->ManualFrameRateSet(kChannel, 0, static_cast<eCICManualFrameRateMode>(1), true), 0);
    Frames(4);
    // The exposure's lines, which the sensor then cuts to its own margin.
    const uint32_t length = model->frames().back().frameLength;
    EXPECT_NEAR(length, coarse, 4);
    const double rate = FrameRateOf(profile->pixelClockHz, length, lineLength);
    EXPECT_NEAR(sink->frames.back().rate, rate, rate / 100);
    EXPECT_EQ(capture->MipiRecoveries(), 0u) << "no frame-done timeout";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// The host's manual rate between two streams starts the next one, within the configuration's
// fastest, and only that one: every stop clears it, and so does a rate of 0 given after it. The
// host's initial rate comes before it and keeps its place across stops.
TEST_F(EarlyCaptureStream, TheHostsManualRateStartsOnlyTheNextStreamAndGivesWayToTheInitialRate) {
    constexpr uint16_t kManual = 15 * 256;
    constexpr uint16_t kInitial = 20 * 256;
    const auto stream = [&] {
        sink->frames.clear();
        EXPECT_EQ(StartStreaming(), 0);
        Frames(4);
        EXPECT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        ExpectAllBuffersBack();
        EXPECT_FALSE(sink->frames.empty());
        return sink->frames.empty() ? 0 : sink->frames.front().rate;
    };
    const auto manual = [&] {
        ASSERT_EQ(capture->ManualFrameRateSet(kChannel, kManual,
                                              static_cast<eCICManualFrameRateMode>(1), true),
                  0);
    };
    const uint16_t own = stream();
    ASSERT_GT(own, kInitial + 256) << "the configuration runs faster than either";
    manual();
    EXPECT_NEAR(stream(), kManual, 256 / 8) << "the manual rate";
    EXPECT_NEAR(stream(), own, 256 / 8) << "cleared by the stop";
    // A rate of 0 after it asks for none: the configuration's own.
    manual();
    EXPECT_EQ(
        capture->ManualFrameRateSet(kChannel, 0, static_cast<eCICManualFrameRateMode>(1), true), 0);
    EXPECT_NEAR(stream(), own, 256 / 8) << "no rate asked for";
    ASSERT_EQ(capture->InitFrameRateSet(kChannel, kInitial), 0);
    manual();
    EXPECT_NEAR(stream(), kInitial, 256 / 8) << "the initial rate first";
    EXPECT_NEAR(stream(), kInitial, 256 / 8) << "the initial rate stays";
}

// The IMX403's driver that notes the agile-frequency arrays it is given.
class CAgileSensor final : public CImageSensorIMX403 {
public:
    explicit CAgileSensor(CSMBusController* bus)
        : CImageSensorIMX403("CH2Agile", nullptr, bus, nullptr) {}
    int CurrAgileFreqArraySet(uint16_t index, uint32_t* array, uint32_t count) override {
        indices.push_back(index);
        lists.emplace_back(array, array ? array + count : array);
        return CImageSensorIMX403::CurrAgileFreqArraySet(index, array, count);
    }
    std::vector<uint16_t> indices;
    std::vector<std::vector<uint32_t>> lists;
};

class EarlyCaptureAgile : public EarlyCaptureStream {
protected:
    void SetUp() override {
        makeSensor = [this](CSMBusController* bus) -> CImageSensor* {
            delete CImageSensorIMX403::IsAttached(bus, "CH2Probe", nullptr, nullptr, 0, 0);
            return agile = new CAgileSensor(bus);
        };
        EarlyCaptureStream::SetUp();
    }
    CAgileSensor* agile = nullptr;
};

// Selector 5 of this family's debug entry gives the sensor the first of its arrays with nine
// entries: the 16-bit a, then b in the four words after it; its c is not used.
TEST_F(EarlyCaptureAgile, TheDebugEntrysArrayRepeatsItsSecondValue) {
    const size_t before = agile->lists.size();
    EXPECT_EQ(capture->SpecialFn(5, 0x51234, 7, 8), 0u);
    ASSERT_EQ(agile->lists.size(), before + 1);
    EXPECT_EQ(agile->indices.back(), 0u);
    EXPECT_EQ(agile->lists.back(), (std::vector<uint32_t>{0x1234, 7, 7, 7, 7, 0, 0, 0, 0}));
}

// Channel 2 with no frame coming: what a result or a command queues stays queued for the test to
// read, in the order the frames would take it.
class EarlyCaptureQueued : public EarlyCaptureStream {
protected:
    void SetUp() override {
        EarlyCaptureStream::SetUp();
        if (HasFatalFailure())
            return;
        rig->link.reset();
        ASSERT_EQ(StartStreaming(), 0);
        ASSERT_NE(capture->FrameRecord(), nullptr);
    }
    void TearDown() override {
        if (capture)
            EXPECT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        EarlyCaptureStream::TearDown();
    }
    struct sQueued {
        std::vector<uint16_t> focus;            // each lens position, in order
        std::vector<sUpdateFrameMeta> records;  // each frame's record
    };
    // Waits until the queue holds `sets` or more sets, then takes them all off.
    sQueued Take(size_t sets) {
        CImageCaptureMultiQ* queue = capture->ExposureUpdates();
        for (int i = 0; i < 200 && queue->UpdateQueueSize() < sets; i++)
            Wait(1);
        sQueued taken;
        sUpdateSet set{};
        while (queue->UpdateQueueSize() != 0 && queue->UpdateGet(set)) {
            if (const sUpdateUnit* u = set[UPDATE_UNIT_FOCUS]; u && u->id == UPDATE_UNIT_FOCUS)
                taken.focus.push_back(u->focusPosition);
            if (const sUpdateUnit* u = set[UPDATE_UNIT_FRAME_META];
                u && u->id == UPDATE_UNIT_FRAME_META)
                taken.records.push_back(u->frameMeta);
            queue->UpdateReturn(set);
        }
        return taken;
    }
};

// Each entry of an exposure sequence moves the lens to its offset from the lens target of the
// frame under way, and takes its own illumination: its projector mode, its strobe words, or, with
// both flags, both (the split then takes the words, which lie over the mode's first ones). An
// entry's strobe words are its own whatever the entries before it carried: a mode taken for the
// frame shares its bytes with the later entries' strobe types.
TEST_F(EarlyCaptureQueued, EachEntryOfASequenceTakesTheLensTargetAndItsOwnIllumination) {
    constexpr uint16_t kLensTarget = 100;
    capture->FrameRecord()->af.lensPos = kLensTarget;
    const auto send = [&](const uint16_t(&flags)[2]) {
        FullResultSend([&](sAEMetaDataExt& r) {
            r.sequenceType = eAESequenceType::Sequence;
            r.updateFlags = kAEUpdateExposure;
            r.updateNumber = 20;
            r.bracketCount = 2;
            for (size_t i = 0; i < 2; i++) {
                EITUpdateParams& e = r.table.single.brackets[i];
                e.updateFlags = flags[i];
                e.exposure = sensor->SensorShutterValueQuery(1000 * uint32_t(i + 2));
                e.analogGain = e.digitalGain = 256;
                e.focusPosition = static_cast<int16_t>(5 * (i + 1));
                e.focusMove = 1;
            }
            if ((flags[0] | flags[1]) & kAEUpdateProjectorMode) {
                r.illumination.projector.frame.pulseWidth = 1;
                r.illumination.projector.brackets[0].pulseWidth = 111;
                r.illumination.projector.brackets[1].pulseWidth = 222;
            }
            if ((flags[0] | flags[1]) & kAEUpdateStrobe) {
                sAEStrobeWords& w = r.illumination.strobe;
                w.strobeValue = 1;
                for (size_t i = 0; i < 2; i++) {
                    w.projectorPattern[i] = static_cast<eStrobeType>(2);
                    w.projectorAux[i] = 0x1000 + uint32_t(i);
                    w.projectorAux2[i] = static_cast<eStrobeType>(3);
                    w.projectorRepeat[i] = 0x2000 + uint32_t(i);
                }
            }
        });
    };
    constexpr uint16_t kLens = kAEUpdateExposure | kAEUpdateFocusPosition;
    constexpr uint16_t kMode = kLens | kAEUpdateProjectorMode;
    constexpr uint16_t kWords = kLens | kAEUpdateStrobe;
    constexpr uint16_t kBoth = kMode | kAEUpdateStrobe;
    struct {
        const char* what;
        uint16_t flags[2];
        std::vector<uint32_t> pulseWidths;  // the records' projector modes, when they have one
        std::vector<uint32_t> strobes;      // and each strobe's type, value, second value
    } const cases[] = {
        {"lens", {kLens, kLens}, {}, {}},
        {"projector mode", {kMode, kMode}, {111, 222}, {}},
        {"strobe words", {kWords, kWords}, {}, {2, 0x1000, 0x2000, 2, 0x1001, 0x2001}},
        {"both", {kBoth, kBoth}, {}, {2, 0x1000, 0x2000, 2, 0x1001, 0x2001}},
        {"mode, then words", {kMode, kWords}, {111}, {2, 0x1001, 0x2001}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        send(c.flags);
        const sQueued q = Take(2);
        EXPECT_EQ(q.focus, (std::vector<uint16_t>{kLensTarget + 5, kLensTarget + 10}));
        std::vector<uint32_t> widths, strobes;
        for (const sUpdateFrameMeta& m : q.records) {
            if (m.flags & kAEUpdateStrobe) {
                strobes.insert(strobes.end(),
                               {m.illumination.strobe.type, m.illumination.strobe.value,
                                m.illumination.strobe.secondValue});
            } else if (m.flags & kAEUpdateProjectorMode) {
                widths.push_back(m.illumination.projector.pulseWidth);
            }
        }
        EXPECT_EQ(widths, c.pulseWidths);
        EXPECT_EQ(strobes, c.strobes);
    }
}

// Command 94's frame rate is 8.8 in 32 bits: 257 frames a second is a short frame, not the one
// of its low 16 bits (1 frame a second).
TEST_F(EarlyCaptureQueued, TheExposureWithTheProjectorsModeTakesItsWholeFrameRate) {
    constexpr uint32_t kRate = 0x10100;
    const sCImageSensorConfig* c = sensor->ConfigGet(kConfig);
    ASSERT_NE(c, nullptr);
    const uint32_t oneFps = static_cast<uint32_t>(uint64_t{c->pixelClock} / c->lineLength);
    ASSERT_GT(oneFps, 4 * c->frameLength);
    ASSERT_EQ(capture->ManualExposureGainProjectorSet(kChannel, 1000, 256, 256, 256, kRate, nullptr,
                                                      0, true),
              0);
    const sQueued q = Take(1);
    ASSERT_FALSE(q.records.empty());
    const sUpdateFrameMeta& m = q.records.back();
    if (m.flags & kAEUpdateFrameLength)
        EXPECT_LT(m.frameLength, 2 * c->frameLength);
}

// A filter of the family that calls its own debug entry's agile-frequency selector from its task,
// as its first exposure result is queued.
class CInTaskAgileAlder final : public CImageCaptureAlder {
public:
    CInTaskAgileAlder() : CImageCaptureAlder("IC02", nullptr, 50, kChannel, false) {}
    bool AEUpdateHold(const sAEMetaData&) override {
        if (!answer)
            answer = SpecialFn(5, 0x1234, 7, 0);
        return false;
    }
    std::optional<uint64_t> answer;
};

class EarlyCaptureAgileInTask : public EarlyCaptureAgile {
protected:
    void SetUp() override {
        makeCapture = [this] { return inTask = new CInTaskAgileAlder; };
        EarlyCaptureAgile::SetUp();
    }
    CInTaskAgileAlder* inTask = nullptr;
};

// From the filter's own task the array cannot be posted and waited for: nothing reaches the
// sensor and the selector answers -1, not 0.
TEST_F(EarlyCaptureAgileInTask, TheArrayAskedFromTheFiltersOwnTaskIsRefused) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    const size_t before = agile->lists.size();
    ExposureSend(sensor->SensorShutterValueQuery(20000), 512);
    Frames(3);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(inTask->answer);
    EXPECT_EQ(static_cast<int64_t>(*inTask->answer), -1);
    EXPECT_EQ(agile->lists.size(), before);
}

// A configuration leaves the host's capture set-up as it was given, in either order, and the
// stream's frames carry the configuration's output (the first read-out's lines where it reads a
// second one).
TEST_F(EarlyCaptureStream, AConfigurationKeepsTheHostsCaptureSetUpAndFramesTakeItsOutput) {
    const sCImageSensorConfig* c = sensor->ConfigGet(kConfig);
    ASSERT_NE(c, nullptr);
    sBTRect region{};
    sensor->ImageDataRegionGet(kConfig, &region);
    const uint32_t height = sensor->IsSifrOnGet(kConfig) ? region.height : c->height;
    const uint16_t w = static_cast<uint16_t>(c->width / 2), h = static_cast<uint16_t>(height / 2);
    const sBTRect crop{0, 0, w, h};
    for (const bool setUpFirst : {true, false}) {
        SCOPED_TRACE(setUpFirst ? "set-up, configuration" : "configuration, set-up");
        if (setUpFirst)
            ASSERT_EQ(capture->CaptureConfig(kChannel, w, h, &crop, w, h, true), 0);
        ASSERT_EQ(capture->ConfigurationSet(kChannel, kConfig, true), 0);
        if (!setUpFirst)
            ASSERT_EQ(capture->CaptureConfig(kChannel, w, h, &crop, w, h, true), 0);
        EXPECT_EQ(capture->Settings().captureWidth, w);
        EXPECT_EQ(capture->Settings().captureHeight, h);
        EXPECT_TRUE(capture->Settings().captureConfigured);
        sink->frames.clear();
        ASSERT_EQ(StartStreaming(), 0);
        Frames(3);
        EXPECT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        ASSERT_FALSE(sink->frames.empty());
        for (const CSink::sFrame& frame : sink->frames) {
            EXPECT_EQ(frame.captureSize.width, c->width);
            EXPECT_EQ(frame.captureSize.height, height);
        }
    }
    ExpectAllBuffersBack();
}

// A read-out window asked for mid-stream is the size the frames behind it are captured at: the
// raw output and the sensor interface are programmed for it (as the models hold their registers),
// each such frame is written at that size, and the host's block reports it as the capture size;
// the full frame comes back the same way.
TEST_F(EarlyCaptureStream, AReadOutWindowIsTheSizeItsFramesAreWrittenAndReportedAt) {
    constexpr uint32_t kOutputDma = 0x90874;  // interface 2's
    constexpr uint32_t kDmaSize = kOutputDma + 0x20;
    constexpr uint32_t kDmaStride = kOutputDma + 0x18;
    constexpr uint32_t kInterfaceSize = 0xC000 + 0x88 * kChannel + 0x38;
    const auto word = [](const sBTRect& r) { return r.width | r.height << 16; };
    // The bank whose output DMA is on: the one the frames are written through.
    const auto written = [&]() -> const sim::camera::IspBank* {
        for (unsigned b : {0u, 1u})
            if (isp->bank(b).Get(kOutputDma) & 1)
                return &isp->bank(b);
        return nullptr;
    };
    const auto interfaceHolds = [&](uint32_t value) {
        return isp->bank(0).Get(kInterfaceSize) == value ||
               isp->bank(1).Get(kInterfaceSize) == value;
    };
    const sBTRect full{0, 0, kWidth, kHeight};
    const sBTRect zoomed{528, 298, 1056, 594};
    uint32_t stride = 0;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    for (const sBTRect& window : {zoomed, full}) {
        SCOPED_TRACE(window.width);
        sZoomParam zoom{};
        zoom.sensorRegionValid = true;
        zoom.sensorRegion = window;
        ASSERT_EQ(capture->ZoomUpdate(kChannel, &zoom), 0);
        Frames(4);
        const sim::camera::IspBank* bank = written();
        ASSERT_NE(bank, nullptr);
        EXPECT_EQ(bank->Get(kDmaSize) & 0x3FFF3FFF, word(window));
        EXPECT_TRUE(interfaceHolds(word(window)));
        stride = bank->Get(kDmaStride) & 0xFFC0;
    }
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    std::optional<uint32_t> lineBytes;  // of a full line, from a full frame
    size_t zoomedFrames = 0;
    for (const CSink::sFrame& frame : sink->frames) {
        SCOPED_TRACE(frame.number);
        const SensorInterfaces::Frame* raw = InterfaceFrame(frame.timestamp);
        ASSERT_NE(raw, nullptr);
        ASSERT_TRUE(raw->written);
        const sBTRect& window = frame.regionLines == zoomed.height ? zoomed : full;
        EXPECT_EQ(frame.captureSize.width, window.width);
        EXPECT_EQ(frame.captureSize.height, window.height);
        if (&window == &full) {
            EXPECT_EQ(frame.regionLines, kHeight);
            lineBytes = raw->bytes - stride * (kHeight - 1);
            continue;
        }
        zoomedFrames++;
        ASSERT_TRUE(lineBytes.has_value()) << "full frames come first";
        EXPECT_EQ(raw->bytes, stride * (zoomed.height - 1) + *lineBytes * zoomed.width / kWidth);
    }
    EXPECT_GE(zoomedFrames, 2u);
    EXPECT_GT(sink->frames.back().number, sink->frames.front().number);
    EXPECT_EQ(sink->frames.back().regionLines, kHeight) << "the full frame came back";
}

// A read-out window outside the configuration's output is refused while the stream goes on at
// its own window. One taken for a wider configuration before the stream, which a narrower one
// then starts with, is left out at the start: the frames keep the configuration's window, no
// frame's bytes run past its buffer, and every buffer comes back.
TEST_F(EarlyCaptureStream, AReadOutWindowOutsideTheConfigurationIsNeverWrittenPastItsBuffer) {
    constexpr int kWider = 0;
    const sCImageSensorConfig* wider = sensor->ConfigGet(kWider);
    ASSERT_NE(wider, nullptr);
    ASSERT_GT(wider->width, kWidth + 256);
    ASSERT_GE(wider->height, kHeight);
    const auto zoomTo = [&](const sBTRect& window) {
        sZoomParam zoom{};
        zoom.sensorRegionValid = true;
        zoom.sensorRegion = window;
        return capture->ZoomUpdate(kChannel, &zoom);
    };
    const sBTRect wide{0, 0, kWidth + 256, kHeight};
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    for (const sBTRect& outside : {wide, sBTRect{kWidth - 100, 0, 200, 100},
                                   sBTRect{0, kHeight - 10, 100, 20}, sBTRect{-8, 0, 64, 64}}) {
        SCOPED_TRACE(outside.x);
        EXPECT_EQ(zoomTo(outside), -1);
    }
    const size_t before = sink->frames.size();
    Frames(4);
    ASSERT_GT(sink->frames.size(), before) << "the stream goes on";
    EXPECT_EQ(sink->frames.back().captureSize.width, kWidth);
    EXPECT_EQ(sink->frames.back().regionLines, kHeight);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();

    ASSERT_EQ(capture->ConfigurationSet(kChannel, kWider, true), 0);
    ASSERT_EQ(zoomTo(wide), 0) << "within the wider configuration";
    ASSERT_EQ(capture->ConfigurationSet(kChannel, kConfig, true), 0);
    sink->frames.clear();
    ASSERT_EQ(StartStreaming(), 0);
    Frames(6);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    ASSERT_GE(sink->frames.size(), 3u) << "frames come";
    const size_t plane = size_t{kStride} * kHeight;
    for (const CSink::sFrame& frame : sink->frames) {
        SCOPED_TRACE(frame.number);
        const SensorInterfaces::Frame* raw = InterfaceFrame(frame.timestamp);
        ASSERT_NE(raw, nullptr);
        EXPECT_TRUE(raw->written);
        EXPECT_LE(raw->bytes, plane);
        EXPECT_EQ(frame.captureSize.width, kWidth) << "the configuration's own window";
        EXPECT_EQ(frame.regionLines, kHeight);
    }
}

// Each start's capture size is its configuration's, whatever window the stream before it ended
// on: the start programs the raw output for the new configuration's whole frame.
TEST_F(EarlyCaptureStream, EachStartTakesItsConfigurationsHeightNotTheLastWindows) {
    constexpr uint32_t kDmaSize = 0x90874 + 0x20;  // interface 2's output DMA
    constexpr int kOther = 0;
    const sCImageSensorConfig* other = sensor->ConfigGet(kOther);
    ASSERT_NE(other, nullptr);
    ASSERT_NE(other->height, 594);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    sZoomParam zoom{};
    zoom.sensorRegionValid = true;
    zoom.sensorRegion = {528, 298, 1056, 594};
    ASSERT_EQ(capture->ZoomUpdate(kChannel, &zoom), 0);
    Frames(4);
    ASSERT_EQ(sink->frames.back().captureSize.height, 594);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_EQ(capture->ConfigurationSet(kChannel, kOther, true), 0);
    ASSERT_EQ(capture->CaptureStart(kChannel), 0);
    EXPECT_EQ(capture->CaptureState(), IC_STATE_IDLE) << "no frame yet";
    // Channel 2 programs its interface's registers through the second window first.
    EXPECT_EQ(isp->bank(1).Get(kDmaSize) & 0x3FFF3FFF,
              other->width | uint32_t{other->height} << 16);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// The capture height is set by the frames, and a new filter's first start comes before any: the
// start programs the raw output for the configuration's whole frame, not for no lines. (The
// first frame programs it again for its window before it is armed.)
TEST_F(EarlyCaptureStream, TheFirstStartProgramsTheRawOutputForAWholeFrame) {
    constexpr uint32_t kDmaSize = 0x90874 + 0x20;  // interface 2's output DMA
    ASSERT_EQ(capture->CaptureStart(kChannel), 0);
    EXPECT_EQ(capture->CaptureState(), IC_STATE_IDLE) << "no frame yet";
    // Channel 2 programs its interface's registers through the second window first.
    EXPECT_EQ(isp->bank(1).Get(kDmaSize) & 0x3FFF3FFF, kWidth | uint32_t{kHeight} << 16);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// The family's defaults and the properties it answers itself, beside ones of the shared table.
TEST_F(EarlyCaptureStream, TheFamilysPropertiesKeepTheirDefaultsAndValues) {
    struct {
        uint32_t property;
        uint32_t defaultValue;
        uint32_t written;
        uint32_t readBack;
    } const cases[] = {
        {0x500, 1, 0, 0},         // error handling on for a camera on its own
        {0x503, 255, 7, 7},       // reprocessing value
        {0x521, 0, 42, 42},       // flash-sequence value
        {0x527, 0, 5, 5},         // no-gel frame count
        {0x528, 0, 1, 0},         // a flag with no read side
        {0x530, 1, 0, 1},         // statistics interval: 0 is 1
        {0x551, 1000, 500, 500},  // stabilisation loop rate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        EXPECT_EQ(Read(c.property), c.defaultValue);
        Write(c.property, c.written);
        EXPECT_EQ(Read(c.property), c.readBack);
    }
    EXPECT_EQ(capture->EarlySettings().storedFlag528, 1u);
    EXPECT_EQ(capture->Settings().fovDelta[0], 2.0f);
    EXPECT_EQ(capture->Settings().fovDelta[1], 0.5f);

    kfx::testing::LoggedLines printed(kfx::testing::LoggedLines::kPrints);
    Write(0x526, 30);
    EXPECT_EQ(Read(0x526), 30u);
    EXPECT_NE(printed.Text().find("No Gel Detection threshold changed to 30 um"),
              std::string::npos);
}

// A wrapper recovers its cameras together: a camera of one starts with error handling off.
TEST_F(EarlyCaptureStream, ACameraOfAWrapperStartsWithErrorHandlingOff) {
    class CIdleWrapper final : public CImageCaptureMultiCamWrapper {
    public:
        CIdleWrapper() : CImageCaptureMultiCamWrapper("ICWrapper", nullptr, 50, 3, 1) {}

    protected:
        int InstallDevices() override { return 0; }
    };
    CIdleWrapper wrapper;
    CImageCaptureAlder camera("IC03", &wrapper, 60, 3, &wrapper, false);
    EXPECT_EQ(camera.Settings().framePath, 0u);
    EXPECT_EQ(capture->Settings().framePath, 1u);
    EXPECT_EQ(camera.Settings().fovDelta[0], 2.0f) << "the other defaults are the family's";
}

// Device type 5 of property 0x541 boots a sensor that needs it again on the sensor-boot task, the
// second boot in a row with a warning; a sensor that needs no boot is left alone.
TEST_F(EarlyCaptureStream, AResetOfTheImageSensorBootsItAgainOnlyWhenItBoots) {
    constexpr uint32_t kDeviceReset = 0x541;
    class CBootingSensor final : public CImageSensorIMX403 {
    public:
        explicit CBootingSensor(CSMBusController* bus)
            : CImageSensorIMX403("CH2Booting", nullptr, bus, nullptr) {}
        bool IsBootRequired() const override { return true; }
        int Boot() override {
            boots++;
            return 0;
        }
        int boots = 0;
    };
    for (const bool boots : {false, true}) {
        SCOPED_TRACE(boots);
        CBootingSensor* booting = nullptr;
        if (boots) {
            booting = new CBootingSensor(rig->bus.get());
            ASSERT_EQ(capture->AttachDevice(kDeviceImageSensor, booting), 0);
        }
        // A second boot in a row warns that the sensor was booted already.
        for (const int run : {1, 2}) {
            SCOPED_TRACE(run);
            kfx::testing::LoggedLines printed(kfx::testing::LoggedLines::kPrints);
            Write(kDeviceReset, 5);
            Wait(5);
            const std::string text = printed.Text();
            EXPECT_EQ(text.find("sensor task scheduled @") != std::string::npos, boots);
            EXPECT_EQ(text.find("SensorBootDone") != std::string::npos, boots);
            EXPECT_EQ(text.find("WRN: sensor already booted! 2") != std::string::npos,
                      boots && run == 2)
                << text;
            if (booting) {
                EXPECT_EQ(booting->boots, run);
                EXPECT_EQ(capture->SensorBootState(), CImageCaptureAlder::kSensorBootDone);
            }
        }
    }
}

// A stream stopped within 0.3 s of its start is warned of; once a stop has left the projector
// in its stopped state, the next short one is not, and a long one never is.
TEST_F(EarlyCaptureStream, AShortStartStopIsWarnedOfUntilAStopHasLeftTheProjectorStopped) {
    struct Case {
        const char* what;
        int frames;
        bool warned;
    };
    for (const Case& c :
         {Case{"the first short stream", 2, true}, Case{"a short stream after a stop", 2, false},
          Case{"a long stream", 90, false}}) {
        SCOPED_TRACE(c.what);
        kfx::testing::LoggedLines logged;
        ASSERT_EQ(StartStreaming(), 0);
        Frames(c.frames);
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        EXPECT_EQ(logged.Text().find("very short start-stop duraton  (0.") != std::string::npos,
                  c.warned)
            << logged.Text();
    }
}

// A wait for the sensor while it boots comes back once the boot is done.
TEST_F(EarlyCaptureStream, AWaitForTheSensorIsAnsweredOnceItHasBooted) {
    constexpr uint32_t kDeviceReset = 0x541;
    class CSlowBootSensor final : public CImageSensorIMX403 {
    public:
        explicit CSlowBootSensor(CSMBusController* bus)
            : CImageSensorIMX403("CH2SlowBoot", nullptr, bus, nullptr) {}
        bool IsBootRequired() const override { return true; }
        int Boot() override {
            kfx::os::TaskDelay(20);
            return 0;
        }
    };
    auto* booting = new CSlowBootSensor(rig->bus.get());
    ASSERT_EQ(capture->AttachDevice(kDeviceImageSensor, booting), 0);
    Write(kDeviceReset, 5);
    ASSERT_EQ(capture->SensorBootState(), CImageCaptureAlder::kSensorBooting);
    EXPECT_EQ(capture->WaitDeviceReady(kChannel, static_cast<eCICDevice>(0)), 0);
    EXPECT_EQ(capture->SensorBootState(), CImageCaptureAlder::kSensorBootDone);
    EXPECT_EQ(capture->WaitDeviceReady(kChannel, static_cast<eCICDevice>(0)), 0)
        << "a booted sensor is answered at once";
}

// A sensor whose configuration takes `kConfigTicks` kernel ticks, so that a test can act while the
// capture-data start still runs.
namespace {
constexpr int kConfigTicks = 40;
class CSlowConfigSensor final : public CImageSensorIMX403 {
public:
    explicit CSlowConfigSensor(CSMBusController* bus)
        : CImageSensorIMX403("CH2SlowConfig", nullptr, bus, nullptr) {}
    int ConfigSet(int config) override {
        configuring = true;
        kfx::os::TaskDelay(kConfigTicks);
        configuring = false;
        return CImageSensorIMX403::ConfigSet(config);
    }
    std::atomic<bool> configuring = false;
};
}  // namespace

// A stop while the capture-data start still runs on its task: the machine waits for the task in
// its stop, the filter goes on taking commands meanwhile (a second stop too), and once the task
// is done the stream comes down, both stops are answered and the channel streams again.
struct sSecondStop {
    CICBase* capture;
    std::atomic<int> answer{1};
    std::atomic<bool> done{false};
};
void PostSecondStopAndWait() {
    auto* stop = static_cast<sSecondStop*>(kfx::os::TaskArgument(kfx::os::TaskSelf()));
    stop->answer = stop->capture->CaptureStop(kChannel, kfx::os::kWaitForever);
    stop->done = true;
}
TEST_F(EarlyCaptureStream, AStopWhileTheCaptureStartRunsWaitsForItWithoutHoldingTheFilter) {
    auto* slow = new CSlowConfigSensor(rig->bus.get());
    ASSERT_EQ(capture->AttachDevice(kDeviceImageSensor, slow), 0);
    ASSERT_EQ(capture_rig::SensorReady(*slow), 0);
    ASSERT_EQ(capture->ConfigurationSet(kChannel, kConfig, true), 0);

    kfx::testing::LoggedLines printed(kfx::testing::LoggedLines::kErrors |
                                      kfx::testing::LoggedLines::kPrints);
    ASSERT_EQ(capture->CaptureStart(kChannel), 0);
    for (int i = 0; i < kConfigTicks && !slow->configuring; i++)
        Wait(1);
    ASSERT_TRUE(slow->configuring) << "the start task is configuring the sensor";
    const sim::Time stopped = clock.now();
    EXPECT_NE(capture->CaptureStop(kChannel, 2), 0) << "not answered while the task runs";
    EXPECT_TRUE(StateWithin(IC_STATE_STOP_WAIT_PREP, 1));
    sSecondStop second{capture};
    std::vector<uint8_t> stack(kfx::os::TaskStackBytes(16384), 0);
    kfx::os::TaskStart(kfx::os::TaskCreate(
        {"HostStop", 40, stack.data(), stack.size(), PostSecondStopAndWait, &second, false}));
    Wait(1);
    uint32_t value = 0;
    EXPECT_EQ(capture->PropertyRead(kChannel, 0x500, &value), 0);
    EXPECT_TRUE(slow->configuring) << "a command is served while the stop waits";
    EXPECT_LT(clock.now() - stopped, sim::Milliseconds(kConfigTicks / 2));
    EXPECT_FALSE(second.done) << "the second stop waits with the first";

    Wait(kConfigTicks);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 2)) << "the stop ends with the task";
    EXPECT_TRUE(second.done);
    EXPECT_EQ(second.answer, 0);
    EXPECT_FALSE(model->Streaming());
    EXPECT_EQ(capture->StreamingState(), kICStreamStopped);
    EXPECT_NE(printed.Text().find("CAPTURE_STOP: ic prep task still running! 1"),
              std::string::npos);
    ExpectAllBuffersBack();
    EXPECT_TRUE(sink->frames.empty()) << "no frame of the stopped start";

    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    EXPECT_EQ(capture->CaptureState(), IC_STATE_DMA) << "streams again";
    EXPECT_FALSE(sink->frames.empty());
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    EXPECT_TRUE(StateWithin(IC_STATE_STOPPED, 2));
    ExpectAllBuffersBack();
}

// A streaming start that comes while the capture-data start still runs waits for it; a stop in
// that time answers the waiting start -1 at once, and the channel streams again after the stop.
struct sHeldStart {
    CICBase* capture;
    std::atomic<int> answer{1};
    std::atomic<bool> done{false};
};
void PostStreamingStartAndWait() {
    auto* held = static_cast<sHeldStart*>(kfx::os::TaskArgument(kfx::os::TaskSelf()));
    held->answer = held->capture->StreamingStart(kChannel);
    held->done = true;
}

struct sHeldStartAny {
    CICBase* capture;
    std::atomic<int> answer{1};
    std::atomic<bool> done{false};
};
void PostCaptureStartAndWait() {
    auto* held = static_cast<sHeldStartAny*>(kfx::os::TaskArgument(kfx::os::TaskSelf()));
    held->answer = held->capture->CaptureStart(kChannel);
    held->done = true;
}

TEST_F(EarlyCaptureStream, AStopRefusesTheStreamingStartThatWaitsForTheCaptureStart) {
    auto* slow = new CSlowConfigSensor(rig->bus.get());
    ASSERT_EQ(capture->AttachDevice(kDeviceImageSensor, slow), 0);
    ASSERT_EQ(capture_rig::SensorReady(*slow), 0);
    ASSERT_EQ(capture->ConfigurationSet(kChannel, kConfig, true), 0);
    ASSERT_EQ(capture->CaptureStart(kChannel), 0);
    for (int i = 0; i < kConfigTicks && !slow->configuring; i++)
        Wait(1);
    ASSERT_TRUE(slow->configuring) << "the start task is configuring the sensor";

    sHeldStart held{capture};
    std::vector<uint8_t> stack(kfx::os::TaskStackBytes(16384), 0);
    kfx::os::TaskStart(kfx::os::TaskCreate(
        {"HostStart", 40, stack.data(), stack.size(), PostStreamingStartAndWait, &held, false}));
    Wait(2);
    ASSERT_TRUE(slow->configuring);
    EXPECT_FALSE(held.done) << "the streaming start waits for the capture start";
    EXPECT_NE(capture->CaptureStop(kChannel, 2), 0) << "the stop waits for the task";
    Wait(1);
    EXPECT_TRUE(held.done) << "the stop answers the waiting start";
    EXPECT_EQ(held.answer, -1);
    EXPECT_TRUE(slow->configuring);

    Wait(kConfigTicks);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 2));
    EXPECT_FALSE(model->Streaming()) << "the refused start started nothing";
    ExpectAllBuffersBack();
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    EXPECT_EQ(capture->CaptureState(), IC_STATE_DMA) << "streams again";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// A sensor that does not take its configuration at the capture start (it stops answering its bus
// after the select, which only takes the configuration's timing) refuses the host's streaming
// start, whether that start waited for the capture start or came after it: nothing streams, the
// stop is answered, and once the sensor answers again the channel streams.
TEST_F(EarlyCaptureStream, AConfigurationTheSensorDoesNotTakeRefusesTheStreamingStart) {
    auto* slow = new CSlowConfigSensor(rig->bus.get());
    ASSERT_EQ(capture->AttachDevice(kDeviceImageSensor, slow), 0);
    ASSERT_EQ(capture_rig::SensorReady(*slow), 0);
    for (const bool waits : {true, false}) {
        SCOPED_TRACE(waits ? "the streaming start waits for the capture start"
                           : "the streaming start comes after it");
        ASSERT_EQ(capture->ConfigurationSet(kChannel, kConfig, true), 0);
        model->FaultSet(sim::camera::ImageSensor::Fault::NoAcknowledge);
        kfx::testing::LoggedLines printed(kfx::testing::LoggedLines::kErrors);
        ASSERT_EQ(capture->CaptureStart(kChannel), 0);
        sHeldStart held{capture};
        std::vector<uint8_t> stack(kfx::os::TaskStackBytes(16384), 0);
        if (waits) {
            for (int i = 0; i < kConfigTicks && !slow->configuring; i++)
                Wait(1);
            ASSERT_TRUE(slow->configuring) << "the start task is configuring the sensor";
            kfx::os::TaskStart(kfx::os::TaskCreate({"HostStart", 40, stack.data(), stack.size(),
                                                    PostStreamingStartAndWait, &held, false}));
            Wait(2);
            EXPECT_FALSE(held.done) << "the streaming start waits for the capture start";
            Wait(2 * kConfigTicks);
            EXPECT_TRUE(held.done);
        } else {
            Wait(2 * kConfigTicks);
            ASSERT_FALSE(slow->configuring);
            held.answer = capture->StreamingStart(kChannel);
        }
        EXPECT_EQ(held.answer, -1) << "a start the sensor cannot stream is refused";
        EXPECT_NE(printed.Text().find("not programmed into the sensor"), std::string::npos);
        Frames(3);
        EXPECT_FALSE(model->Streaming());
        EXPECT_TRUE(sink->frames.empty());
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        EXPECT_TRUE(StateWithin(IC_STATE_STOPPED, 2));
        ExpectAllBuffersBack();

        model->FaultSet(sim::camera::ImageSensor::Fault::None);
        ASSERT_EQ(StartStreaming(), 0);
        Frames(3);
        EXPECT_TRUE(model->Streaming());
        EXPECT_EQ(capture->CaptureState(), IC_STATE_DMA) << "streams again";
        EXPECT_FALSE(sink->frames.empty());
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        EXPECT_TRUE(StateWithin(IC_STATE_STOPPED, 2));
        ExpectAllBuffersBack();
        sink->frames.clear();
    }
}

namespace {
// A sensor whose bus stops answering once a recovery's restart begins to program it: the stream's
// stop went out, the new configuration does not.
class CRestartRefusingSensor final : public CImageSensorIMX403 {
public:
    CRestartRefusingSensor(CSMBusController* bus, sim::camera::ImageSensor* model)
        : CImageSensorIMX403("CH2RestartRefusing", nullptr, bus, nullptr), m_model(model) {}
    int ConfigSet(int config) override {
        if (refuseNext.exchange(false)) {
            StreamingStop();
            m_model->FaultSet(sim::camera::ImageSensor::Fault::NoAcknowledge);
        }
        return CImageSensorIMX403::ConfigSet(config);
    }
    std::atomic<bool> refuseNext = false;

private:
    sim::camera::ImageSensor* m_model;
};
}  // namespace

// A recovery's restart whose configuration the sensor does not take ends the stream, as a
// streaming start that finds it so starts nothing: the host hears once that the frames stopped,
// its stop is answered, every buffer is back and the channel streams again once the sensor
// answers. Rows: the recovery a receiver error begins, and the one a frame-done timeout begins
// (the frames stopped with the link: the timeout's own report is the one).
TEST_F(EarlyCaptureStream, ARestartTheSensorDoesNotTakeEndsTheStreamAndTellsTheHost) {
    constexpr uint32_t kErrorHandling = 0x500;
    constexpr uint32_t kFakeReceiverError = 0x501;
    constexpr uint32_t kFrameTimeoutReport = 0;  // The report's first word.
    auto* refusing = new CRestartRefusingSensor(rig->bus.get(), model);
    ASSERT_EQ(capture->AttachDevice(kDeviceImageSensor, refusing), 0);
    ASSERT_EQ(capture_rig::SensorReady(*refusing), 0);
    CPipe errors("IC2Errors", nullptr, 4);
    CSink errorSink;
    ASSERT_EQ(capture_rig::StartSink(errorSink, errors), 0);
    ASSERT_EQ(capture->BindOutput(kChannel, 0, kICOutputError, &errors), 0);
    bool linkUp = true;
    front->SetLink(kChannel, [&linkUp] { return linkUp; });
    Write(kErrorHandling, 1);
    for (const bool byTimeout : {false, true}) {
        SCOPED_TRACE(byTimeout ? "a frame-done timeout" : "a receiver error");
        sink->frames.clear();
        errorSink.notices.clear();
        ASSERT_EQ(StartStreaming(), 0);
        Frames(3);
        ASSERT_FALSE(sink->frames.empty());

        kfx::testing::LoggedLines printed(kfx::testing::LoggedLines::kErrors);
        const uint32_t recoveries = capture->MipiRecoveries();
        const uint32_t timeouts = capture->FrameDoneTimeouts();
        refusing->refuseNext = true;
        if (byTimeout)
            linkUp = false;
        else
            Write(kFakeReceiverError, 1);
        Frames(10);
        EXPECT_EQ(capture->MipiRecoveries(), recoveries + 1);
        EXPECT_EQ(capture->FrameDoneTimeouts(), timeouts + (byTimeout ? 1 : 0));
        EXPECT_NE(printed.Text().find("not programmed into the sensor"), std::string::npos);
        EXPECT_EQ(errorSink.notices, std::vector<uint32_t>{kFrameTimeoutReport})
            << "the host hears once that the frames stopped";
        EXPECT_EQ(capture->StreamingState(), kICStreamStopped);
        EXPECT_EQ(capture->CaptureState(), IC_STATE_IDLE) << "the recovery is over";
        EXPECT_FALSE(model->Streaming());
        ExpectAllBuffersBack();
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        EXPECT_TRUE(StateWithin(IC_STATE_STOPPED, 2));

        linkUp = true;
        model->FaultSet(sim::camera::ImageSensor::Fault::None);
        sink->frames.clear();
        ASSERT_EQ(StartStreaming(), 0);
        Frames(3);
        EXPECT_TRUE(model->Streaming());
        EXPECT_EQ(capture->CaptureState(), IC_STATE_DMA) << "streams again";
        EXPECT_FALSE(sink->frames.empty());
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        EXPECT_TRUE(StateWithin(IC_STATE_STOPPED, 2));
        ExpectAllBuffersBack();
    }
    front->SetLink(kChannel, nullptr);
    ASSERT_EQ(capture->BindOutput(kChannel, 0, kICOutputError, nullptr), 0);
    errorSink.Stop();
}

namespace {
// The filter with a host's stop that comes, once asked for, just as a stream's stop has taken the
// capture down and before anything held for it runs.
class CStopAtStreamEnd final : public CImageCaptureAlder {
public:
    CStopAtStreamEnd() : CImageCaptureAlder("IC02", nullptr, 50, kChannel, false) {}
    void CaptureDataStop(bool quick) override {
        CImageCaptureAlder::CaptureDataStop(quick);
        if (!quick && stopAtEnd.exchange(false))
            stopAnswer = CaptureStop(kChannel, 0);
        // A host's start from another task, queued in the same moment: its answer signals
        // `startDone`.
        if (!quick && startDone && startAtEnd.exchange(false)) {
            startFrame = {};
            startFrame.header = NextHeader(ICCmdRowFind(kICCmdCaptureStart)->ArgBytes());
            startFrame.id = kICCmdCaptureStart;
            sICCmdArgs args{};
            args.channel = kChannel;
            args.executeNow = 1;
            std::memcpy(startFrame.params, &args, sizeof args);
            startPosted = Cmd(&startFrame, static_cast<long>(startDone));
        }
    }
    std::atomic<bool> stopAtEnd = false;
    std::atomic<int> stopAnswer{1};
    std::atomic<bool> startAtEnd = false;
    kfx::os::SemaphoreId startDone = 0;
    sCIOObjectCmd startFrame{};
    std::atomic<int> startPosted{1};
};
class EarlyCaptureStopAtStreamEnd : public EarlyCaptureStream {
protected:
    void SetUp() override {
        makeCapture = [this] { return probe = new CStopAtStreamEnd; };
        EarlyCaptureStream::SetUp();
    }
    CStopAtStreamEnd* probe = nullptr;
};
}  // namespace

// A start held for a stop during a recovery's restart is posted again once the stream is down; a
// host's stop that comes in that moment, before the start has run, is the host's last word: the
// start is refused and runs nothing, and the channel stays stopped and can be started again.
TEST_F(EarlyCaptureStopAtStreamEnd, AStopBeforeTheHeldStartRunsLeavesTheChannelStopped) {
    constexpr uint32_t kErrorHandling = 0x500;
    constexpr uint32_t kFakeReceiverError = 0x501;
    auto* slow = new CSlowConfigSensor(rig->bus.get());
    ASSERT_EQ(capture->AttachDevice(kDeviceImageSensor, slow), 0);
    ASSERT_EQ(capture_rig::SensorReady(*slow), 0);
    Write(kErrorHandling, 1);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    Write(kFakeReceiverError, 1);
    for (int i = 0; i < 200 && !slow->configuring; i++)
        Wait(1);
    ASSERT_TRUE(slow->configuring) << "the recovery programs the sensor again";
    sSecondStop stop{capture};
    sHeldStartAny start{capture};
    std::vector<uint8_t> stopStack(kfx::os::TaskStackBytes(16384), 0);
    std::vector<uint8_t> startStack(kfx::os::TaskStackBytes(16384), 0);
    kfx::os::TaskStart(kfx::os::TaskCreate(
        {"HostStop", 40, stopStack.data(), stopStack.size(), PostSecondStopAndWait, &stop, false}));
    Wait(1);
    kfx::os::TaskStart(kfx::os::TaskCreate({"HostStart", 40, startStack.data(), startStack.size(),
                                            PostCaptureStartAndWait, &start, false}));
    Wait(1);
    ASSERT_FALSE(stop.done) << "the stop is held for the restart";
    ASSERT_FALSE(start.done) << "the start is held for the stop before it";
    probe->stopAtEnd = true;
    Wait(3 * kConfigTicks);
    Frames(6);
    ASSERT_TRUE(stop.done && start.done);
    EXPECT_EQ(stop.answer, 0);
    EXPECT_EQ(probe->stopAnswer, 0);
    EXPECT_EQ(start.answer, -1) << "the start came before the last stop";
    EXPECT_EQ(capture->CaptureState(), IC_STATE_STOPPED) << "the start ran after the stop";
    EXPECT_EQ(capture->StreamingState(), kICStreamStopped);
    EXPECT_FALSE(model->Streaming());
    ExpectAllBuffersBack();

    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    EXPECT_TRUE(model->Streaming()) << "streams again";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    EXPECT_TRUE(StateWithin(IC_STATE_STOPPED, 2));
    ExpectAllBuffersBack();
}

// The start posted again is told from a host's start that reaches the queue before it. Rows: a
// stop and then a start from the host ahead of it (the host's last word is the start: that start
// streams, the held one is refused), and a start alone ahead of it (the held start, sent first,
// starts the channel; the later one is a second start, refused).
TEST_F(EarlyCaptureStopAtStreamEnd, AHostStartQueuedBeforeTheHeldStartIsToldFromIt) {
    constexpr uint32_t kErrorHandling = 0x500;
    constexpr uint32_t kFakeReceiverError = 0x501;
    auto* slow = new CSlowConfigSensor(rig->bus.get());
    ASSERT_EQ(capture->AttachDevice(kDeviceImageSensor, slow), 0);
    ASSERT_EQ(capture_rig::SensorReady(*slow), 0);
    CSemaphore startDone;
    probe->startDone = startDone.Id();
    Write(kErrorHandling, 1);
    for (const bool stopFirst : {true, false}) {
        SCOPED_TRACE(stopFirst ? "a stop and a start ahead" : "a start ahead");
        ASSERT_EQ(StartStreaming(), 0);
        Frames(3);
        Write(kFakeReceiverError, 1);
        for (int i = 0; i < 200 && !slow->configuring; i++)
            Wait(1);
        ASSERT_TRUE(slow->configuring) << "the recovery programs the sensor again";
        sSecondStop stop{capture};
        sHeldStartAny held{capture};
        std::vector<uint8_t> stopStack(kfx::os::TaskStackBytes(16384), 0);
        std::vector<uint8_t> startStack(kfx::os::TaskStackBytes(16384), 0);
        kfx::os::TaskStart(kfx::os::TaskCreate({"HostStop", 40, stopStack.data(), stopStack.size(),
                                                PostSecondStopAndWait, &stop, false}));
        Wait(1);
        kfx::os::TaskStart(
            kfx::os::TaskCreate({"HostStart", 40, startStack.data(), startStack.size(),
                                 PostCaptureStartAndWait, &held, false}));
        Wait(1);
        ASSERT_FALSE(stop.done) << "the stop is held for the restart";
        ASSERT_FALSE(held.done) << "the start is held for the stop before it";
        probe->stopAtEnd = stopFirst;
        probe->startAtEnd = true;
        Wait(3 * kConfigTicks);
        Frames(6);
        ASSERT_EQ(probe->startPosted, 0);
        ASSERT_EQ(startDone.Wait(0), 0) << "the host's start is answered";
        ASSERT_TRUE(stop.done && held.done);
        EXPECT_EQ(stop.answer, 0);
        if (stopFirst)
            EXPECT_EQ(probe->stopAnswer, 0);
        EXPECT_EQ(held.answer, stopFirst ? -1 : 0);
        EXPECT_EQ(probe->startFrame.status, stopFirst ? 0 : -1);
        EXPECT_EQ(capture->CaptureState(), IC_STATE_IDLE) << "one start ran";
        ASSERT_EQ(capture->StreamingStart(kChannel), 0);
        Frames(3);
        EXPECT_EQ(capture->CaptureState(), IC_STATE_DMA) << "streams";
        EXPECT_TRUE(model->Streaming());

        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        EXPECT_TRUE(StateWithin(IC_STATE_STOPPED, 2));
        ExpectAllBuffersBack();
    }
}

// A section turned on moves every later one; a section larger than the host's blocks is refused,
// so that frames keep their host metadata.
TEST_F(EarlyCaptureStream, ASectionIsTurnedOnOnlyWhenTheHostsBlocksHoldIt) {
    constexpr uint32_t kPresence = 0x502;
    constexpr uint32_t kStabilisationCalibration = 18;  // 64 bytes
    constexpr uint32_t kOis = 13;                       // 54888 bytes
    EXPECT_EQ(Read(kPresence, 0), 1u);
    EXPECT_EQ(Read(kPresence, kStabilisationCalibration), 0u);
    Write(kPresence, 62);
    Write(kPresence, 0xFFFFFFFF);
    EXPECT_EQ(capture->HostSections().TotalSize(), 16960u) << "no such sections";

    {
        kfx::testing::LoggedLines errors;
        EXPECT_EQ(capture->PropertyWrite(kChannel, kPresence, kOis), -1) << "refused";
        EXPECT_FALSE(capture->HostSections().Enabled(kOis));
        EXPECT_NE(errors.Text().find("does not fit"), std::string::npos);
    }
    Write(kPresence, kStabilisationCalibration);
    EXPECT_EQ(Read(kPresence, kStabilisationCalibration), 1u);
    EXPECT_EQ(capture->HostSections().Offset(29), 16504u + 64u);

    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_FALSE(sink->frames.empty());
    for (const auto& frame : sink->frames) {
        EXPECT_EQ(frame.host.version, 0x0A09) << "every frame keeps its host block";
        EXPECT_EQ(frame.host.sectionOffset[kStabilisationCalibration], 16504u);
        EXPECT_EQ(frame.host.sectionOffset[29], 16568u);
    }
    ExpectAllBuffersBack();

    Write(kPresence, kStabilisationCalibration);  // off again
    EXPECT_EQ(capture->HostSections().TotalSize(), 16960u);
}

// Exposure control's pause request is taken only while the channel streams: one that came while
// it was stopped leaves the next stream running past its third frame start, where one that comes
// mid-stream puts the sensor in standby there.
TEST_F(EarlyCaptureStream, APauseRequestIsTakenOnlyWhileTheChannelStreams) {
    const auto request = [&](uint32_t word) {
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgData, 0, 8);
        std::memcpy(message.body.data, &word, sizeof word);
        ASSERT_EQ(exposures->Post(&message, kfx::os::kWaitForever), 0);
    };
    constexpr uint32_t kPause = 0x30000000;
    for (const bool streaming : {false, true}) {
        SCOPED_TRACE(streaming);
        if (!streaming) {
            request(kPause);
            Wait(5);
        }
        ASSERT_EQ(StartStreaming(), 0);
        Frames(2);
        if (streaming)
            request(kPause);
        Frames(6);
        EXPECT_EQ(capture->PauseState(),
                  streaming ? CImageCaptureCore::kPaused : CImageCaptureCore::kPauseRunning);
        EXPECT_EQ(model->Streaming(), !streaming) << "in standby only when paused mid-stream";
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        ExpectAllBuffersBack();
    }
}

// Exposure control's initial-exposure message before a start gives that stream its first gain,
// integration time and rate, and its records exposure control's mode, its two own values and the
// value derived from them; the next start, with no message, is the host's again and its records
// carry none of them. The first record of each carries the family's starting white balance,
// its version and the host's field-of-view ratios, which every later record keeps.
TEST_F(EarlyCaptureStream, TheInitialExposureMessageStartsTheNextStreamOnly) {
    constexpr uint16_t kGain = 0x200;  // 2.0
    constexpr uint16_t kExposureUs = 8000;
    constexpr uint16_t kRate = 15 * 256;
    constexpr uint32_t kMode = 0x5A;
    const auto send = [&](uint32_t second) {
        const uint32_t words[4] = {0x20000000u | kMode << 16 | kGain,
                                   uint32_t{kRate} << 16 | kExposureUs, 0xC0DE, second};
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgData, 0, sizeof words);
        std::memcpy(message.body.data, words, sizeof words);
        ASSERT_EQ(exposures->Post(&message, kfx::os::kWaitForever), 0);
        Wait(5);
    };
    // The paired camera's view is half as wide, the third's twice: 2048 and 512 in 1/1024.
    ASSERT_EQ(capture->MultiCamFOVDeltaSet(kChannel, 2048, 512), 0);
    constexpr float kFovRatios[4] = {2.0f, 0.5f, 0.5f, 2.0f};
    std::vector<CSink::sFrame> firsts;
    std::vector<CSink::sFrame> lasts;
    for (int stream = 0; stream < 3; stream++) {
        if (stream != 1)
            send(stream == 0 ? 7 : 0);
        sink->frames.clear();
        ASSERT_EQ(StartStreaming(), 0);
        Frames(4);
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        ExpectAllBuffersBack();
        ASSERT_FALSE(sink->frames.empty());
        firsts.push_back(sink->frames.front());
        lasts.push_back(sink->frames.back());
    }
    struct {
        uint32_t mode, first, second, derived;
    } const carried[] = {{kMode, 0xC0DE, 7, 6}, {0, 0, 0, 0}, {kMode, 0xC0DE, 0, 3}};
    for (size_t stream = 0; stream < 3; stream++)
        for (const CSink::sFrame* frame : {&firsts[stream], &lasts[stream]}) {
            SCOPED_TRACE(testing::Message() << "stream " << stream << " frame " << frame->number);
            const sExposureStartValues& got = frame->exposureStart;
            EXPECT_EQ(got.exposureMode, carried[stream].mode);
            EXPECT_EQ(got.controlValues[0], carried[stream].first);
            EXPECT_EQ(got.controlValues[1], carried[stream].second);
            EXPECT_EQ(got.derived, carried[stream].derived);
        }
    // The sensor takes the time in whole lines, which come back as whole microseconds.
    const double twoLinesUs = 2e6 * sensor->TotalHGet() / profile->pixelClockHz;
    EXPECT_EQ(firsts[0].ae.analogGain, kGain);
    EXPECT_NEAR(firsts[0].ae.exposureUs, kExposureUs, twoLinesUs);
    EXPECT_NEAR(firsts[0].rate, kRate, 256 / 8);
    // With no start values the sensor keeps the time it last ran with; the gain and the rate
    // are the host's.
    EXPECT_EQ(firsts[1].ae.analogGain, 256);
    EXPECT_GT(firsts[1].rate, kRate + 256);

    constexpr sBTRGGB16 kGains{0x1DBB, 0x1000, 0x1000, 0x23DF};
    constexpr int16_t kMatrix[9] = {6876, -2423, -357, -1144, 6600, -1361, 189, -3088, 6996};
    for (const CSink::sFrame& first : firsts) {
        EXPECT_EQ(first.awb.gains, kGains);
        EXPECT_EQ(first.awb.finalGains, kGains);
        EXPECT_EQ(first.awb.calGains.r, kAWBUnityCalGain);
        EXPECT_EQ(first.awb.calGains.b, kAWBUnityCalGain);
        EXPECT_TRUE(std::equal(std::begin(kMatrix), std::end(kMatrix), first.awb.ccm));
    }
    for (const auto* frames : {&firsts, &lasts})
        for (const CSink::sFrame& frame : *frames) {
            SCOPED_TRACE(testing::Message() << "frame " << frame.number);
            EXPECT_EQ(frame.version, 1);
            EXPECT_TRUE(std::equal(std::begin(kFovRatios), std::end(kFovRatios), frame.fovRatio));
        }
}

// With the warm values kept (property 0x53C) a stop saves the record's white balance beside its
// exposure and the next start's records carry it; without them the next start has the family's
// starting white balance. Each stop prints the sensor's frame count.
TEST_F(EarlyCaptureStream, TheWarmValuesKeepTheWhiteBalanceForTheNextStart) {
    constexpr uint32_t kWarmValues = 0x53C;
    const size_t size[] = {sizeof(sAWBMetaData)};
    const size_t align[] = {0};
    CBufferPoolStatic results("AWBResults", nullptr, 2, 1, size, align, nullptr);
    CPipe whiteBalance("AWB2IC", nullptr, 4);
    ASSERT_EQ(capture->BindInput(kChannel, 0, 2, &whiteBalance), 0);
    sAWBMetaData awb{};
    awb.gains = {0x1100, 0x1000, 0x1000, 0x1900};
    awb.finalGains = {0x1200, 0x1000, 0x1000, 0x1A00};
    awb.normGains = {0x1300, 0x1000, 0x1000, 0x1B00};
    awb.normFactor = 0x1A0;
    constexpr int16_t kMatrix[9] = {5000, -500, -400, -300, 5200, -800, 100, -2000, 6000};
    std::memcpy(awb.ccm, kMatrix, sizeof kMatrix);
    awb.calGains = {0x4100, 0x3F00};
    const auto send = [&] {
        CBuffer* result = results.Get(kfx::os::kNoWait);
        ASSERT_NE(result, nullptr);
        std::memcpy(result->PlaneAddress(0), &awb, sizeof awb);
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 1;
        message.body.list.buffers[0] = result;
        ASSERT_EQ(whiteBalance.Post(&message, kfx::os::kWaitForever), 0);
        result->Release();  // the pipe holds its own reference
    };
    constexpr sBTRGGB16 kStartingGains{0x1DBB, 0x1000, 0x1000, 0x23DF};
    for (const bool warm : {true, false}) {
        SCOPED_TRACE(warm ? "warm values kept" : "no warm values");
        Write(kWarmValues, warm ? 1 : 0);
        ASSERT_EQ(StartStreaming(), 0);
        Frames(2);
        send();
        Frames(3);
        ASSERT_FALSE(sink->frames.empty());
        const sBTRGGB16 working = sink->frames.back().workingGains;
        EXPECT_EQ(sink->frames.back().awb.gains, awb.gains) << "the result reached the records";
        kfx::testing::LoggedLines printed(kfx::testing::LoggedLines::kPrints);
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        EXPECT_TRUE(std::regex_search(printed.Text(), std::regex("Sensor frm cnt: [0-9]+\n")))
            << printed.Text();
        sink->frames.clear();
        ASSERT_EQ(StartStreaming(), 0);
        Frames(3);
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        ASSERT_FALSE(sink->frames.empty());
        const CSink::sFrame& first = sink->frames.front();
        if (warm) {
            EXPECT_EQ(first.awb.gains, awb.gains);
            EXPECT_EQ(first.awb.finalGains, awb.finalGains);
            EXPECT_EQ(first.awb.normGains, awb.normGains);
            EXPECT_EQ(first.awb.normFactor, awb.normFactor);
            EXPECT_TRUE(std::equal(std::begin(kMatrix), std::end(kMatrix), first.awb.ccm));
            EXPECT_EQ(first.awb.calGains.r, awb.calGains.r);
            EXPECT_EQ(first.awb.calGains.b, awb.calGains.b);
            EXPECT_EQ(first.workingGains, working);
        } else {
            EXPECT_EQ(first.awb.gains, kStartingGains);
            EXPECT_EQ(first.awb.finalGains, kStartingGains);
        }
    }
    Write(kWarmValues, 0);
    ASSERT_EQ(capture->BindInput(kChannel, 0, 2, nullptr), 0);
    ExpectAllBuffersBack();
}

// The family's trace lines follow its debug word (0x5A2), not its error-handling word (0x500):
// with bit 31 the pause lines carry the capture machine's state, with bit 3 a presence-sensing
// result is printed. Error handling with those bits set prints neither, and a debug word leaves
// error handling as it was.
TEST_F(EarlyCaptureStream, ThePauseLinesFollowTheDebugWordAndCarryTheCaptureMachinesState) {
    const auto request = [&](uint32_t word) {
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgData, 0, 8);
        std::memcpy(message.body.data, &word, sizeof word);
        ASSERT_EQ(exposures->Post(&message, kfx::os::kWaitForever), 0);
    };
    constexpr uint32_t kErrorHandling = 0x500;
    constexpr uint32_t kDebugWord = 0x5A2;
    struct {
        const char* what;
        uint32_t handling;
        uint32_t debug;
        bool printed;
    } const cases[] = {
        {"the bits in the error-handling word", 0x80000009u, 0, false},
        {"the bits in the debug word", 1, 0x80000008u, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Write(kErrorHandling, c.handling);
        Write(kDebugWord, c.debug);
        EXPECT_EQ(Read(kErrorHandling), c.handling);
        EXPECT_EQ(Read(kDebugWord), c.debug);
        kfx::testing::LoggedLines printed(kfx::testing::LoggedLines::kPrints);
        ASSERT_EQ(StartStreaming(), 0);
        Frames(2);
        request(0x10000055);  // a presence-sensing result
        request(0x30000000);  // pause
        Frames(6);
        ASSERT_EQ(capture->PauseState(), CImageCaptureCore::kPaused);
        request(0x30000001);  // resume
        Frames(3);
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        const std::string text = printed.Text();
        for (const char* line :
             {" IC02 CIC_INPUT_AE Tambour: 10000055 00000000\n", "IC02 AE pause stream @ [0-9]+\n",
              "IC02 stream pause state 2 @ [0-9]+\n",
              "IC02 stream stopping [0-9]+ @ [0-9]+ fl [0-9]+\n"}) {
            SCOPED_TRACE(line);
            EXPECT_EQ(std::regex_search(text, std::regex(line)), c.printed) << text;
        }
        // With the bits on the restart line is printed too.
        if (c.printed)
            EXPECT_TRUE(std::regex_search(text, std::regex("IC02 AE stream restarted [0-9]+ @ "
                                                           "[0-9]+\n")))
                << text;
        ExpectAllBuffersBack();
    }
}

// With error handling on (the family's default), a receiver error mid-stream stops the capture
// path at the frame's end and starts it again: frames come again, numbered on, and the stop still
// ends the stream with every buffer back. With it off the stream only reports the error. The
// error comes as the receiver's interrupt, or latched without one and found by the receiver's
// check at the next frame start.
TEST_F(EarlyCaptureStream, AReceiverErrorMidStreamRecoversWhenErrorHandlingIsOn) {
    constexpr uint32_t kErrorHandling = 0x500;
    constexpr uint32_t kFakeReceiverError = 0x501;
    class CCountingReceiver : public CMipiCsi2 {
    public:
        using CMipiCsi2::CMipiCsi2;
        int ErrorRecover() override {
            recovers++;
            return 0;
        }
        int ErrorCheck() override { return std::exchange(latched, 0); }
        int recovers = 0;
        int latched = 0;
    };
    for (const bool byInterrupt : {true, false})
        for (const uint32_t handling : {0u, 1u}) {
            SCOPED_TRACE(testing::Message()
                         << (byInterrupt ? "interrupt" : "latched") << " handling " << handling);
            CCountingReceiver receiver("CH2Mipi", nullptr, RegisterBlock(0), 100);
            ASSERT_EQ(capture->AttachDevice(kDeviceMIPIDriver, &receiver), 0);
            Write(kErrorHandling, handling);
            const uint32_t recoveries = capture->MipiRecoveries();
            sink->frames.clear();
            ASSERT_EQ(StartStreaming(), 0);
            Frames(4);
            const size_t before = sink->frames.size();
            ASSERT_GE(before, 2u);
            if (byInterrupt)
                Write(kFakeReceiverError, 1);
            else
                receiver.latched = 1;
            // The recovery restarts the sensor and then arms nothing for two frame ends.
            Frames(10);
            EXPECT_EQ(capture->MipiRecoveries(), recoveries + handling);
            EXPECT_EQ(receiver.recovers, static_cast<int>(handling));
            ASSERT_GE(sink->frames.size(), before + 3) << "frames come again";
            for (size_t i = 1; i < sink->frames.size(); i++)
                EXPECT_GT(sink->frames[i].number, sink->frames[i - 1].number);
            EXPECT_EQ(sink->frames.back().host.version, 0x0A09);
            ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
            EXPECT_FALSE(model->Streaming());
            ExpectAllBuffersBack();
            ASSERT_EQ(capture->AttachDevice(kDeviceMIPIDriver, nullptr), 0);
        }
}

// Channel 2's camera on a CSI-2 link (the IMX403's driver taking its link to be one), with the
// receiver's model mapped and its interrupt on a line of the bench.
class CCsi2Imx403 final : public CImageSensorIMX403 {
public:
    explicit CCsi2Imx403(CSMBusController* bus)
        : CImageSensorIMX403("CH2Sensor", nullptr, bus, nullptr) {}
    eSensorInterfaceType InterfaceType() const override { return kSensorInterfaceMipi; }
};

class EarlyCaptureOverCsi2 : public EarlyCaptureStream {
protected:
    static constexpr unsigned kReceiverLine = 100;
    void SetUp() override {
        makeSensor = [](CSMBusController* bus) -> CImageSensor* {
            delete CImageSensorIMX403::IsAttached(bus, "CH2Probe", nullptr, nullptr, 0, 0);
            return new CCsi2Imx403(bus);
        };
        bus.Map(CMipiCsi2FennelRegisters::kReceiver[0], sim::camera::MipiReceiver::kControllerSize,
                link.controller());
        bus.Map(CMipiCsi2FennelRegisters::kWrapper0, sim::camera::MipiReceiver::kWrapperSize,
                link.wrapper());
        link.interrupt().Watch([this](bool high) { lines[kReceiverLine].Set(high); });
        EarlyCaptureStream::SetUp();
    }
    sim::camera::MipiReceiver link;
};

// The receiver's own error, raised in its model and taken through the driver's interrupt: with
// error handling on the receiver reports its error words and the capture path recovers; with it
// off only the frame's error flag carries the error. A camera without a receiver driver recovers
// from the fake error just the same, with no report.
TEST_F(EarlyCaptureOverCsi2, AReceiversOwnErrorIsReportedAndRecoveredOnlyWithErrorHandlingOn) {
    constexpr uint32_t kErrorHandling = 0x500;
    constexpr uint32_t kFakeReceiverError = 0x501;
    for (const bool withReceiver : {true, false})
        for (const uint32_t handling : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << (withReceiver ? "receiver" : "no receiver")
                                            << " handling " << handling);
            std::optional<CMipiCsi2_Fennel> receiver;
            if (withReceiver) {
                receiver.emplace("CH2Mipi", nullptr, CMipiCsi2FennelRegisters::kReceiver[0],
                                 CMipiCsi2FennelRegisters::kWrapper0, kReceiverLine);
                ASSERT_EQ(capture->AttachDevice(kDeviceMIPIDriver, &*receiver), 0);
            }
            Write(kErrorHandling, handling);
            const uint32_t recoveries = capture->MipiRecoveries();
            sink->frames.clear();
            ASSERT_EQ(StartStreaming(), 0);
            Frames(4);
            const size_t before = sink->frames.size();
            ASSERT_GE(before, 2u);
            if (withReceiver)
                EXPECT_TRUE(link.receiving()) << "the start switched the receiver on";
            kfx::testing::LoggedLines logged;
            if (withReceiver)
                link.RaiseStatusError();
            else
                Write(kFakeReceiverError, 1);
            Frames(10);
            const std::string text = logged.Text();
            EXPECT_EQ(capture->MipiRecoveries(), recoveries + handling);
            EXPECT_EQ(text.find("CH2Mipi: MIPI error (") != std::string::npos,
                      withReceiver && handling != 0)
                << text;
            ASSERT_GE(sink->frames.size(), before + 3) << "frames come again";
            if (handling == 0) {
                const bool flagged = std::any_of(
                    sink->frames.begin() + static_cast<ptrdiff_t>(before), sink->frames.end(),
                    [](const CSink::sFrame& f) { return (f.info.errorFlags & 1) != 0; });
                EXPECT_TRUE(flagged) << "the frame's error flag";
            }
            ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
            ExpectAllBuffersBack();
            ASSERT_EQ(capture->AttachDevice(kDeviceMIPIDriver, nullptr), 0);
        }
}

// Only the low four bits of the error handling make a receiver error restart the capture path;
// the upper bits (standby frames) do not.
TEST_F(EarlyCaptureStream, OnlyTheRecoveryBitsMakeAReceiverErrorRecover) {
    constexpr uint32_t kErrorHandling = 0x500;
    constexpr uint32_t kFakeReceiverError = 0x501;
    for (const uint32_t handling : {0x10u, 0x11u}) {
        SCOPED_TRACE(handling);
        Write(kErrorHandling, handling);
        ASSERT_EQ(StartStreaming(), 0);
        Frames(3);
        const uint32_t recoveries = capture->MipiRecoveries();
        Write(kFakeReceiverError, 1);
        Frames(4);
        EXPECT_EQ(capture->MipiRecoveries(), recoveries + (handling & 1));
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        ExpectAllBuffersBack();
    }
}

// The host's manual rate is the stream's: a receiver error's restart of the capture path keeps
// it, in the records and in the sensor's frame, and only the stream's stop clears it.
TEST_F(EarlyCaptureStream, AReceiverErrorRecoveryKeepsTheHostsManualRate) {
    constexpr uint32_t kErrorHandling = 0x500;
    constexpr uint32_t kFakeReceiverError = 0x501;
    constexpr uint16_t kManual = 15 * 256;
    Write(kErrorHandling, 1);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    const uint32_t own = sink->frames.back().rate;
    const uint32_t ownLength = model->frames().back().frameLength;
    ASSERT_GT(own, kManual + 256) << "the configuration runs faster";
    ASSERT_EQ(capture->ManualFrameRateSet(kChannel, kManual,
                                          static_cast<eCICManualFrameRateMode>(1), true),
              0);
    Frames(4);
    const uint32_t manualLength = model->frames().back().frameLength;
    ASSERT_GT(manualLength, ownLength);
    ASSERT_NEAR(sink->frames.back().rate, kManual, 256 / 8);
    const uint32_t recoveries = capture->MipiRecoveries();
    Write(kFakeReceiverError, 1);
    Frames(10);
    ASSERT_EQ(capture->MipiRecoveries(), recoveries + 1);
    sink->frames.clear();
    const size_t sensorFrames = model->frames().size();
    Frames(4);
    ASSERT_FALSE(sink->frames.empty());
    for (const auto& frame : sink->frames)
        EXPECT_NEAR(frame.rate, kManual, 256 / 8) << "frame " << frame.number;
    ASSERT_GT(model->frames().size(), sensorFrames);
    // The start's rate set gives the sensor its own rounding of the same rate.
    EXPECT_NEAR(model->frames().back().frameLength, manualLength, manualLength / 100);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();

    sink->frames.clear();
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    ASSERT_FALSE(sink->frames.empty());
    EXPECT_NEAR(sink->frames.back().rate, own, 256 / 8) << "the next stream, untold";
    EXPECT_EQ(model->frames().back().frameLength, ownLength);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// Frames that stop coming mid-stream (the receiver's link down for six frame periods). With
// error handling on, the frame-done timeout restarts the capture path and arms no frame for two
// frame ends after the frames come back; with it off, the timeout is only logged: the machine
// stays in its frame cycle and the frames that come again are armed as they come. Either way
// frames come again, each with its own host block, numbers rising.
TEST_F(EarlyCaptureStream, AFrameDoneTimeoutRecoversOnlyWithErrorHandlingOn) {
    constexpr uint32_t kErrorHandling = 0x500;
    bool linkUp = true;
    front->SetLink(kChannel, [&linkUp] { return linkUp; });
    for (const uint32_t handling : {0u, 1u}) {
        SCOPED_TRACE(handling);
        Write(kErrorHandling, handling);
        sink->frames.clear();
        ASSERT_EQ(StartStreaming(), 0);
        Frames(3);
        const uint32_t recoveries = capture->MipiRecoveries();
        const uint32_t timeouts = capture->FrameDoneTimeouts();
        linkUp = false;
        if (handling) {
            ASSERT_TRUE(StateWithin(IC_STATE_MIPI_RECOVERY, 8)) << "the frame-done timeout";
            EXPECT_EQ(capture->RecoveryCountdown(), 2u);
        } else {
            EXPECT_FALSE(StateWithin(IC_STATE_MIPI_RECOVERY, 8)) << "a timeout is only logged";
        }
        EXPECT_GT(capture->FrameDoneTimeouts(), timeouts);
        EXPECT_EQ(capture->MipiRecoveries(), recoveries + handling);
        Frames(2);
        const size_t during = sink->frames.size();
        if (handling)
            EXPECT_EQ(capture->CaptureState(), IC_STATE_MIPI_RECOVERY) << "no frame end, no count";
        linkUp = true;
        if (handling) {
            ASSERT_TRUE(StateWithin(IC_STATE_IDLE, 4));
            // Only the frame armed before the frames stopped (or by the restart) goes out.
            EXPECT_LE(sink->frames.size(), during + 1) << "no frame is armed while recovering";
            Frames(4);
            EXPECT_GE(sink->frames.size(), during + 2) << "frames again";
        } else {
            Frames(3);
            EXPECT_GE(sink->frames.size(), during + 2) << "frames again without a gap";
        }
        for (size_t i = 0; i < sink->frames.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(sink->frames[i].host.version, 0x0A09);
            EXPECT_EQ(sink->frames[i].host.frameNumber, sink->frames[i].number);
            if (i > 0)
                EXPECT_GT(sink->frames[i].number, sink->frames[i - 1].number);
        }
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        Wait(1);
        EXPECT_EQ(capture->CaptureState(), IC_STATE_STOPPED);
        ExpectAllBuffersBack();
    }
    front->SetLink(kChannel, nullptr);
}

// A stop while the frames have stopped coming is ended by the frame-done timeout: the stop is
// answered, the machine stands stopped and the next start streams. Rows: from a frame of the
// sensor interface's DMA (the stop waits in STOPPING), with error handling off and on, from the
// idle wait after a receiver recovery (the stop waits for the last frame's end), and from a
// recovery that the missing frames began themselves, the link coming back once the stop is asked
// for (that stop ends within the same frames, though no streaming timeout is counted for it).
TEST_F(EarlyCaptureStream, AStopThatTheFrameDoneTimeoutEndsLeavesTheChannelAbleToStreamAgain) {
    constexpr uint32_t kErrorHandling = 0x500;
    constexpr uint32_t kFakeReceiverError = 0x501;
    bool linkUp = true;
    front->SetLink(kChannel, [&linkUp] { return linkUp; });
    enum class From { kDma, kIdleAfterRecovery, kRecovery };
    struct sRow {
        uint32_t handling;
        From from;
        int waitsIn;
    };
    for (const sRow row :
         {sRow{0, From::kDma, IC_STATE_STOPPING}, sRow{1, From::kDma, IC_STATE_STOPPING},
          sRow{1, From::kIdleAfterRecovery, IC_STATE_STOP_LAST_FRAME},
          sRow{1, From::kRecovery, IC_STATE_STOPPING}}) {
        SCOPED_TRACE(testing::Message() << row.handling << " " << static_cast<int>(row.from));
        Write(kErrorHandling, row.handling);
        ASSERT_EQ(StartStreaming(), 0);
        Frames(3);
        if (row.from == From::kIdleAfterRecovery) {
            Write(kFakeReceiverError, 1);
            ASSERT_TRUE(StateWithin(IC_STATE_MIPI_RECOVERY, 4));
            ASSERT_TRUE(StateWithin(IC_STATE_IDLE, 6));
        }
        uint32_t timeouts = capture->FrameDoneTimeouts();
        // Two frame periods without a frame: none is in flight, and the streaming timeout of four
        // frames has not yet run out.
        linkUp = false;
        if (row.from == From::kRecovery) {
            ASSERT_TRUE(StateWithin(IC_STATE_MIPI_RECOVERY, 8)) << "the frame-done timeout";
            timeouts = capture->FrameDoneTimeouts();
        }
        Frames(2);
        EXPECT_NE(capture->CaptureStop(kChannel, 2), 0) << "waits for the frame that will not come";
        EXPECT_EQ(capture->CaptureState(), row.waitsIn);
        if (row.from == From::kRecovery)
            linkUp = true;
        // Twice the timeout of four frames ends the stop.
        EXPECT_TRUE(StateWithin(IC_STATE_STOPPED, 10));
        if (row.from != From::kRecovery)
            EXPECT_GT(capture->FrameDoneTimeouts(), timeouts);
        EXPECT_EQ(capture->StreamingState(), kICStreamStopped);
        EXPECT_FALSE(model->Streaming());
        ExpectAllBuffersBack();

        linkUp = true;
        sink->frames.clear();
        ASSERT_EQ(StartStreaming(), 0);
        Frames(4);
        EXPECT_GE(sink->frames.size(), 2u) << "the channel streams again";
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        Wait(1);
        EXPECT_EQ(capture->CaptureState(), IC_STATE_STOPPED);
        ExpectAllBuffersBack();
    }
    front->SetLink(kChannel, nullptr);
}

// The camera stalls within a captured frame while the stop waits for its end: the frame-done
// watch ends the stop and the raw buffers go back with the frame still under way. Its end comes
// while the stop polls the busy source, and writes nothing into the buffer it was armed with, which
// its pool may already have handed on; through either DMA the host gets no frame of that buffer,
// which nothing wrote; the stop is answered and the channel streams again.
TEST_F(EarlyCaptureStream,
       AFrameUnderWayWhenTheTimeOutEndsTheStopIsNotWrittenIntoItsGivenBackBuffer) {
    for (const eStreamingMode mode : {eStreamingMode::SifDma, eStreamingMode::Dma}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ASSERT_EQ(capture->StreamingModeSet(kChannel, mode, true), 0);
        ASSERT_EQ(StartStreaming(), 0);
        Frames(3);
        front->HoldFrameEnd(kChannel, true);
        for (int i = 0; i < 2 * 33 && !front->frameEndHeld(kChannel); i++)
            Wait(1);
        ASSERT_TRUE(front->frameEndHeld(kChannel));
        const size_t stalled = front->frames(kChannel).size() - 1;
        const size_t sentBefore = sink->frames.size();
        EXPECT_NE(capture->CaptureStop(kChannel, 2), 0) << "waits for the stalled frame's end";
        // Twice the timeout of four frames; the buffers go back before the busy-source poll.
        bool back = false;
        for (int i = 0; i < 10 * 33 && !back; i++) {
            Wait(1);
            back = rawPool->BufferInPoolGet() == kRawBuffers;
        }
        ASSERT_TRUE(back) << "the frame-done watch ends the stop";
        EXPECT_NE(capture->CaptureState(), IC_STATE_STOPPED) << "the stop polls the busy source";
        front->HoldFrameEnd(kChannel, false);
        ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 2));
        const SensorInterfaces::Frame& frame = front->frames(kChannel).at(stalled);
        EXPECT_TRUE(frame.captured);
        EXPECT_FALSE(frame.written)
            << "written into a given-back buffer at " << std::hex << frame.address;
        EXPECT_EQ(sink->frames.size(), sentBefore) << "the host got the stalled frame's buffer";
        ExpectAllBuffersBack();

        sink->frames.clear();
        ASSERT_EQ(StartStreaming(), 0);
        Frames(4);
        EXPECT_GE(sink->frames.size(), 2u) << "the channel streams again";
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
        ExpectAllBuffersBack();
    }
}

// An exposure result that makes the frames three times as long slows the frame rate: the
// records carry the new rate and the frame-done timer waits for the longer frames, so that with
// error handling on and a time-out of two frames no long frame is taken for a lost one.
TEST_F(EarlyCaptureStream, ALongerFrameFromTheExposureIsNoFrameDoneTimeout) {
    capture->SpecialFn(0xFD, 2, 0, 0);
    ASSERT_EQ(Read(0x500), 1u);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_FALSE(sink->frames.empty());
    const uint32_t rate = sink->frames.back().rate;
    ASSERT_NE(rate, 0u);
    const uint32_t lines = sensor->TotalVGet();
    CBuffer* buffer = aePool->Get(kfx::os::kNoWait);
    ASSERT_NE(buffer, nullptr);
    auto* result = static_cast<sAEMetaData*>(buffer->PlaneAddress(0));
    std::memset(result, 0, sizeof(*result));
    result->requestedContextConfig = kAENoContextConfig;
    result->updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFrameLength;
    result->vFrameSize = 3 * lines;
    result->exposure = sensor->SensorShutterValueQuery(
        static_cast<uint32_t>(uint64_t{2000} * profile->pixelClockHz / 1000000));
    result->analogGain = result->digitalGain = result->sensorDigitalGain = 256;
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
    message.body.list.count = 1;
    message.body.list.buffers[0] = buffer;
    ASSERT_EQ(exposures->Post(&message, kfx::os::kWaitForever), 0);
    buffer->Release();
    Frames(3);
    const size_t before = sink->frames.size();
    Frames(24);  // eight of the long frames
    EXPECT_EQ(capture->MipiRecoveries(), 0u) << "no restart";
    EXPECT_EQ(capture->CaptureState(), IC_STATE_DMA);
    EXPECT_GE(sink->frames.size(), before + 6) << "the long frames keep coming";
    EXPECT_NEAR(double(sink->frames.back().rate), rate / 3.0, rate * 0.01);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// The capture machine through the host's orders: set up and ready, a start that streams and a
// second start that is refused (-1) and changes nothing, a stop answered once, a stop before the
// first frame, and a receiver error that stops arming frames until two frame ends after the
// recovery.
TEST_F(EarlyCaptureStream, TheCaptureMachineFollowsStartsStopsAndAReceiverRecovery) {
    constexpr uint32_t kErrorHandling = 0x500;
    constexpr uint32_t kFakeReceiverError = 0x501;
    EXPECT_EQ(capture->CaptureState(), IC_STATE_STOPPED) << "set up, and its first command ran";

    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    EXPECT_EQ(capture->CaptureState(), IC_STATE_DMA) << "a frame of the sensor interface's DMA";
    // A second start is refused by the machine and leaves the stream running: its frames go on
    // numbered from where they were, none restarted from the first.
    {
        const size_t before = sink->frames.size();
        ASSERT_GT(before, 0u);
        kfx::testing::LoggedLines printed(kfx::testing::LoggedLines::kErrors);
        EXPECT_EQ(capture->CaptureStart(kChannel), -1);
        EXPECT_NE(printed.Text().find("ch 2 gets start at state 4"), std::string::npos);
        Frames(2);
        ASSERT_GT(sink->frames.size(), before);
        for (size_t i = 1; i < sink->frames.size(); i++)
            EXPECT_EQ(sink->frames[i].number, sink->frames[i - 1].number + 1) << i;
    }
    EXPECT_EQ(capture->CaptureState(), IC_STATE_DMA);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    Wait(1);
    EXPECT_EQ(capture->CaptureState(), IC_STATE_STOPPED);
    ExpectAllBuffersBack();

    // Stopped while starting: the stream's start never came.
    ASSERT_EQ(capture->CaptureStart(kChannel), 0);
    EXPECT_EQ(capture->CaptureState(), IC_STATE_IDLE);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    EXPECT_EQ(capture->CaptureState(), IC_STATE_STOPPED);
    EXPECT_FALSE(model->Streaming());
    ExpectAllBuffersBack();

    Write(kErrorHandling, 1);
    sink->frames.clear();
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    const uint32_t recoveries = capture->MipiRecoveries();
    Write(kFakeReceiverError, 1);
    Wait(1);
    EXPECT_EQ(capture->CaptureState(), IC_STATE_MIPI_ERROR) << "until the frame's end";
    // The sensor's restart takes its own time: the recovery's frame ends count after it.
    ASSERT_TRUE(StateWithin(IC_STATE_MIPI_RECOVERY, 3));
    EXPECT_EQ(capture->MipiRecoveries(), recoveries + 1);
    EXPECT_EQ(capture->RecoveryCountdown(), 2u);
    const size_t during = sink->frames.size();
    ASSERT_TRUE(StateWithin(IC_STATE_IDLE, 4));
    EXPECT_EQ(sink->frames.size(), during) << "no frame is armed while recovering";
    Frames(3);
    EXPECT_GE(sink->frames.size(), during + 1) << "frames again";
    for (size_t i = 0; i < sink->frames.size(); i++) {
        SCOPED_TRACE(i);
        const uint32_t hostNumber = sink->frames[i].host.frameNumber;
        EXPECT_EQ(hostNumber, sink->frames[i].number) << "each host block is its frame's";
        if (i > 0)
            EXPECT_GT(sink->frames[i].number, sink->frames[i - 1].number);
    }
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    Wait(1);
    EXPECT_EQ(capture->CaptureState(), IC_STATE_STOPPED);
    ExpectAllBuffersBack();
    ASSERT_EQ(StartStreaming(), 0) << "and it streams again";
    Frames(3);
    EXPECT_EQ(capture->CaptureState(), IC_STATE_DMA);
}

// An on-the-fly frame waits for its readers' readiness and is then armed: the machine rests in the
// armed state of its mode between frame ends, and a stop from there ends stopped.
TEST_F(EarlyCaptureStream, AnOnTheFlyFrameIsArmedOnItsReadinessAndStopsFromThere) {
    const struct {
        eStreamingMode mode;
        int resting;
    } cases[] = {{eStreamingMode::OnTheFly, IC_STATE_ARMED},
                 {eStreamingMode::DmaAndOnTheFly, IC_STATE_DMA}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        ASSERT_EQ(capture->StreamingModeSet(kChannel, c.mode, true), 0);
        ASSERT_EQ(StartStreaming(), 0);
        Frames(3);
        EXPECT_EQ(capture->CaptureState(), c.resting);
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 2));
        ExpectAllBuffersBack();
    }
}

// A capture filter of the family whose exposure limits the test reaches.
class CExposureProbe final : public CImageCaptureAlder {
public:
    CExposureProbe() : CImageCaptureAlder("IC01", nullptr, 50, 1, false) {}
    using CImageCaptureCore::AdjustAEGains;
    void CurrentGenerationRules() { m_exposureRules = &kCurrentExposureRules; }
};

// The filter is made with its placeholder sensor under it, which is not its sensor until the host
// installs the placeholder in place of the channel's own.
TEST_F(EarlyCaptureStream, TheFilterIsMadeWithItsPlaceholderSensorWhichTheHostCanInstall) {
    constexpr uint32_t kFakeSensorProperty = 0x05B0, kPlaceholderId = 0xBEEF;
    auto* probe = new CExposureProbe;
    ASSERT_EQ(probe->Run(), 0);
    CObject* placeholder = nullptr;
    for (int i = 0; i < probe->ChildTot(); i++)
        if (std::string(probe->Child(i)->Name()) == "DummySensor")
            placeholder = probe->Child(i);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(probe->ImageSensorGet(), nullptr);
    EXPECT_EQ(probe->PropertyWrite(1, kFakeSensorProperty, kPlaceholderId), 0);
    EXPECT_EQ(static_cast<CObject*>(probe->ImageSensorGet()), placeholder);
    probe->Stop();
    delete probe;
}

// The frame path uses the sensor until the stream stops: neither the install command nor the
// fake-sensor property replaces it while the channel streams, and the frames go on.
TEST_F(EarlyCaptureStream, TheSensorIsNotReplacedWhileTheChannelStreams) {
    constexpr uint32_t kFakeSensorProperty = 0x05B0, kPlaceholderId = 0xBEEF;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    CImageSensor* streaming = capture->ImageSensorGet();
    ASSERT_NE(streaming, nullptr);
    EXPECT_EQ(capture->SensorInstall(kChannel, kPlaceholderId, nullptr), -1);
    EXPECT_EQ(capture->PropertyWrite(kChannel, kFakeSensorProperty, kPlaceholderId), -1);
    EXPECT_EQ(capture->ImageSensorGet(), streaming);
    const size_t before = sink->frames.size();
    Frames(2);
    EXPECT_GT(sink->frames.size(), before);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// With two exposures the family spreads the one with the larger analogue gain first and the other
// keeps its ISP gain as floor; the current generation starts with the smaller. Without a sensor the
// analogue gain stays at unity, so the order shows in which exposure's gain the ISP takes.
TEST_F(EarlyCaptureStream, TwoExposuresSpreadTheLargerAnalogueGainFirst) {
    const struct {
        bool early;
        sGainTriple first, second;
    } cases[] = {{true, {256, 1024, 256}, {256, 512, 256}},
                 {false, {256, 512, 512}, {256, 512, 256}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.early);
        auto* probe = new CExposureProbe;
        ASSERT_EQ(probe->Run(), 0);
        if (!c.early)
            probe->CurrentGenerationRules();
        sAEMetaData record{};
        record.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
        record.sifrCapable = 1;
        record.sifrEnabled = 1;
        record.analogGain = 1024;
        record.digitalGain = record.sensorDigitalGain = 256;
        record.sifrAnalogGain = 512;
        record.sifrDigitalGain = record.sifrSensorDigitalGain = 256;
        probe->AdjustAEGains(record);
        probe->Stop();
        delete probe;
        EXPECT_EQ(record.analogGain, c.first.analogue);
        EXPECT_EQ(record.digitalGain, c.first.ispDigital);
        EXPECT_EQ(record.sensorDigitalGain, c.first.sensorDigital);
        EXPECT_EQ(record.sifrAnalogGain, c.second.analogue);
        EXPECT_EQ(record.sifrDigitalGain, c.second.ispDigital);
        EXPECT_EQ(record.sifrSensorDigitalGain, c.second.sensorDigital);
    }
}

// A queued command reaching the machine in a state without a place for it (here the stop's wait
// for the last frame) is refused: its poster hears -1, the deferred streaming-mode command
// included, and nothing of it is held. Once stopped the same commands run.
TEST_F(EarlyCaptureStream, AQueuedCommandInAStopStateIsAnsweredMinusOne) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_EQ(capture->CaptureState(), IC_STATE_DMA);
    // The stop's poster is answered at the stop's end; the test goes on at once.
    (void)capture->CaptureStop(kChannel, 0);
    uint32_t value = 0;
    ASSERT_EQ(capture->PropertyRead(kChannel, 0x500, &value), 0) << "the stop has been taken";
    ASSERT_EQ(capture->CaptureState(), IC_STATE_STOPPING);
    EXPECT_EQ(capture->ConfigurationSet(kChannel, kConfig, true), -1);
    EXPECT_EQ(capture->ConfigurationSet(kChannel, kConfig, false), -1) << "held or not";
    EXPECT_EQ(capture->StreamingModeSet(kChannel, eStreamingMode::SifDma, true), -1);
    // The capture preparation's poster waits for its answer: refused, it is answered too.
    EXPECT_EQ(capture->CapturePrepare(kChannel, static_cast<eCICStillCapturePrepareType>(0)), -1);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
    EXPECT_EQ(capture->ConfigurationSet(kChannel, kConfig, true), 0);
    EXPECT_EQ(capture->StreamingModeSet(kChannel, eStreamingMode::SifDma, true), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    EXPECT_EQ(capture->CaptureState(), IC_STATE_DMA) << "and it streams again";
}

// A filter of the family that starts its capture path over, on its own task, as a pair that fell
// out of step has it do, when a message of this test's own kind reaches it.
class CPairedAlder final : public CImageCaptureAlder {
public:
    static constexpr uint32_t kOutOfStep = 0xF0000000;
    CPairedAlder() : CImageCaptureAlder("IC02", nullptr, 50, kChannel, false) {}

protected:
    void DataProcessor(size_t input, size_t size, void* data) override {
        uint32_t word = 0;
        if (data && size >= sizeof word)
            std::memcpy(&word, data, sizeof word);
        if (word == kOutOfStep)
            OutOfSyncErrorRecoverStart();
        else
            CImageCaptureAlder::DataProcessor(input, size, data);
    }
};

class EarlyCaptureOutOfStep : public EarlyCaptureStream {
protected:
    void SetUp() override {
        makeCapture = [] { return new CPairedAlder; };
        EarlyCaptureStream::SetUp();
    }
    void OutOfStep() {
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgData, 0, 8);
        std::memcpy(message.body.data, &CPairedAlder::kOutOfStep, sizeof(uint32_t));
        ASSERT_EQ(exposures->Post(&message, kfx::os::kWaitForever), 0);
    }
};

// A camera whose pair fell out of step starts its capture path over mid-stream: the frame in
// flight is given up with its buffers, frames come again numbered on, and the capture machine is
// back in its frame cycle; the stop then ends the stream with every buffer back. A channel that
// does not stream is left alone.
TEST_F(EarlyCaptureOutOfStep, ACameraStartsItsCapturePathOverAndStreamsOn) {
    kfx::testing::LoggedLines printed(kfx::testing::LoggedLines::kPrints);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    const size_t before = sink->frames.size();
    ASSERT_GE(before, 2u);
    OutOfStep();
    Frames(6);
    EXPECT_EQ(capture->OutOfSyncRecoveries(), 1u);
    EXPECT_TRUE(std::regex_search(
        printed.Text(), std::regex("IC02: Perform error recovery start fc\\([0-9]+\\)\n")))
        << printed.Text();
    ASSERT_GE(sink->frames.size(), before + 3) << "frames come again";
    for (size_t i = 1; i < sink->frames.size(); i++)
        EXPECT_GT(sink->frames[i].number, sink->frames[i - 1].number);
    EXPECT_EQ(capture->CaptureState(), IC_STATE_DMA) << "back in the frame cycle";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 2));
    EXPECT_FALSE(model->Streaming());
    ExpectAllBuffersBack();

    OutOfStep();
    Frames(2);
    EXPECT_EQ(capture->OutOfSyncRecoveries(), 1u) << "nothing to start over";
    EXPECT_FALSE(model->Streaming());
    ExpectAllBuffersBack();
}

// A filter of the family whose commands waiting for a frame's end the test counts.
class CQueueView final : public CImageCaptureAlder {
public:
    CQueueView() : CImageCaptureAlder("IC02", nullptr, 50, kChannel, false) {}
    using CImageCaptureCore::QueuedCommandsWaiting;
};

class EarlyCaptureQueue : public EarlyCaptureStream {
protected:
    void SetUp() override {
        makeCapture = [] { return new CQueueView; };
        EarlyCaptureStream::SetUp();
    }
};

// A queued command to run now that reaches a frame being captured waits for the frame's end and
// runs as the frame is handed on; its poster is answered at once, as a held command's is, but for
// the streaming mode's, which waits for the mode to be in place. A
// configuration, which the stream would refuse there, is refused at once. What still waits when a
// stop comes runs once the channel has stopped.
TEST_F(EarlyCaptureQueue, ACommandWhileAFrameIsCapturedRunsAtTheFramesEnd) {
    constexpr uint32_t kFirstUs = 1111, kAtStopUs = 2222;
    auto& view = static_cast<CQueueView&>(*capture);
    EXPECT_EQ(capture->InitExposureTimeSet(kChannel, 3, true), 0);
    EXPECT_EQ(capture->Settings().initExposureUs, 3u) << "stopped, it runs at once";

    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_EQ(capture->CaptureState(), IC_STATE_DMA);
    EXPECT_EQ(capture->InitExposureTimeSet(kChannel, kFirstUs, true), 0);
    EXPECT_EQ(capture->ConfigurationSet(kChannel, kConfig, true), -1);
    EXPECT_EQ(view.QueuedCommandsWaiting(), 1u);
    EXPECT_EQ(capture->Settings().initExposureUs, 3u) << "it waits for the frame's end";
    // The streaming mode's poster is answered once the mode is in place, at the frame's end,
    // where what waited before it has run.
    EXPECT_EQ(capture->StreamingModeSet(kChannel, eStreamingMode::SifDma, true), 0);
    EXPECT_EQ(view.QueuedCommandsWaiting(), 0u);
    EXPECT_EQ(capture->Settings().initExposureUs, kFirstUs);

    EXPECT_EQ(capture->InitExposureTimeSet(kChannel, kAtStopUs, true), 0);
    ASSERT_EQ(view.QueuedCommandsWaiting(), 1u);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 2)) << capture->CaptureState();
    EXPECT_EQ(view.QueuedCommandsWaiting(), 0u);
    EXPECT_EQ(capture->Settings().initExposureUs, kAtStopUs) << "not lost at the stop";
    ExpectAllBuffersBack();
}

// What else comes while a command waits for the frame's end leaves it waiting: a held command,
// or one the machine never queues, which runs alone.
TEST_F(EarlyCaptureQueue, ACommandWaitingForTheFramesEndStillWaitsWhenAnotherComes) {
    auto& view = static_cast<CQueueView&>(*capture);
    sZoomParam zoom{};
    sCameraCalibrationData calibration{};
    const struct {
        const char* what;
        std::function<void()> send;
    } cases[] = {
        {"held exposure",
         [&] { EXPECT_EQ(capture->ManualExposureTimeSet(kChannel, 500, false), 0); }},
        {"zoom", [&] { EXPECT_EQ(capture->ZoomUpdate(kChannel, &zoom), 0); }},
        {"calibration", [&] { (void)capture->CameraCalibrationDataSet(kChannel, &calibration); }},
    };
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    uint32_t us = 4000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(capture->CaptureState(), IC_STATE_DMA);
        const uint32_t before = capture->Settings().initExposureUs;
        ASSERT_EQ(capture->InitExposureTimeSet(kChannel, ++us, true), 0);
        ASSERT_EQ(view.QueuedCommandsWaiting(), 1u);
        c.send();
        EXPECT_EQ(view.QueuedCommandsWaiting(), 1u);
        EXPECT_EQ(capture->Settings().initExposureUs, before) << "ran before the frame's end";
        Frames(1);
        EXPECT_EQ(view.QueuedCommandsWaiting(), 0u);
        EXPECT_EQ(capture->Settings().initExposureUs, us);
    }
    EXPECT_EQ(capture->ZoomUpdates(), 1u);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 2));
    ExpectAllBuffersBack();
}

// A frame that is not captured, for want of a record or while the error-handling word holds the
// frames back (bits 4 to 7), switches the sensor interface off and passes unsent; once the cause
// is gone the frames are captured and sent again, and every buffer comes back at the stop.
TEST_F(EarlyCaptureStream, AFrameNotCapturedSwitchesTheInterfaceOffUntilFramesAreCapturedAgain) {
    constexpr unsigned kInterface = 2;
    // The records are held as they come back from the frames' readers.
    std::vector<CBuffer*> taken;
    bool holding = false;
    std::function<void()> grab = [&] {
        if (!holding)
            return;
        while (CBuffer* buffer = metaPool->Get(kfx::os::kNoWait))
            taken.push_back(buffer);
        clock.After(sim::Microseconds(200), grab);
    };
    struct {
        const char* what;
        std::function<void()> hold, release;
    } const cases[] = {
        {"no record",
         [&] {
             holding = true;
             grab();
         },
         [&] {
             holding = false;
             for (CBuffer* buffer : taken)
                 buffer->Release();
             taken.clear();
         }},
        {"frames held back", [&] { Write(0x500, 0x11); }, [&] { Write(0x500, 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sink->frames.clear();
        ASSERT_EQ(StartStreaming(), 0);
        Frames(3);
        c.hold();
        Frames(3);
        const size_t sent = sink->frames.size();
        const size_t received = front->frames(kInterface).size();
        Frames(2);
        EXPECT_EQ(front->frames(kInterface).size(), received) << "the interface is off";
        EXPECT_EQ(sink->frames.size(), sent) << "nothing is sent";
        EXPECT_EQ(hostPool->BufferInPoolGet(), kMetaBuffers) << "no host block is held";
        c.release();
        Frames(3);
        EXPECT_EQ(capture->CaptureState(), IC_STATE_DMA);
        EXPECT_GT(front->frames(kInterface).size(), received) << "on again";
        EXPECT_GT(sink->frames.size(), sent) << "frames are sent again";
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 2));
        ExpectAllBuffersBack();
    }
}

// A frame's end leads straight to the next frame's go: the machine never waits in between, also
// when the frames are not written to memory (a paused stream, frames on the fly). A queued command
// and a stop that come then are taken, each poster hears its one answer, and the channel stops and
// streams again.
TEST_F(EarlyCaptureStream, AStopOrACommandBetweenTwoFramesIsTakenAndTheChannelStreamsAgain) {
    const struct {
        const char* what;
        eStreamingMode mode;
    } rows[] = {{"paused", eStreamingMode::None}, {"on the fly", eStreamingMode::OnTheFly}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(StartStreaming(), 0);
        Frames(3);
        ASSERT_EQ(capture->StreamingModeSet(kChannel, row.mode, true), 0);
        Frames(3);
        for (int tick = 0; tick < 8; tick++) {
            Wait(1);
            EXPECT_NE(capture->CaptureState(), IC_STATE_NEW_FRAME) << "tick " << tick;
        }
        EXPECT_EQ(capture->ManualAnalogGainSet(kChannel, 512, false), 0);
        ASSERT_EQ(capture->CaptureStop(kChannel, 200), 0);
        ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 3)) << "the stop is not lost";
        ExpectAllBuffersBack();
        ASSERT_EQ(capture->StreamingModeSet(kChannel, eStreamingMode::Dma, true), 0);
        sink->frames.clear();
        ASSERT_EQ(StartStreaming(), 0);
        Frames(4);
        EXPECT_EQ(capture->CaptureState(), IC_STATE_DMA);
        EXPECT_FALSE(sink->frames.empty()) << "frames are sent again";
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 3));
        ExpectAllBuffersBack();
    }
}

// Eight commands waiting for the frame's end fill the run queue. One more that would wait is
// answered -1 at once, the streaming mode's poster too rather than held; a command the machine
// never queues still runs. Each poster has its one answer, and the eight run at the frame's end.
TEST_F(EarlyCaptureQueue, WithEightWaitingAFurtherCommandIsAnsweredOnceAndNoneIsLost) {
    auto& view = static_cast<CQueueView&>(*capture);
    sZoomParam zoom{};
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_EQ(capture->CaptureState(), IC_STATE_DMA);
    constexpr uint32_t kFirstUs = 5000;
    for (uint32_t i = 0; i < 8; i++)
        ASSERT_EQ(capture->InitExposureTimeSet(kChannel, kFirstUs + i, true), 0) << i;
    ASSERT_EQ(view.QueuedCommandsWaiting(), 8u);
    EXPECT_EQ(capture->InitExposureTimeSet(kChannel, 1, true), -1) << "no room to wait";
    EXPECT_EQ(capture->StreamingModeSet(kChannel, eStreamingMode::SifDma, true), -1);
    EXPECT_EQ(capture->ZoomUpdate(kChannel, &zoom), 0) << "runs without waiting";
    EXPECT_EQ(capture->ZoomUpdates(), 1u);
    EXPECT_EQ(view.QueuedCommandsWaiting(), 8u);
    EXPECT_NE(capture->Settings().initExposureUs, kFirstUs + 7) << "ran before the frame's end";
    Frames(1);
    EXPECT_EQ(view.QueuedCommandsWaiting(), 0u);
    EXPECT_EQ(capture->Settings().initExposureUs, kFirstUs + 7) << "the last of the eight";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 2));
    ExpectAllBuffersBack();
}

// A frame to be written to memory for which no raw buffer is there is captured as an armed frame:
// the machine waits for its frame end, not for a DMA that will not come, and the channel goes on
// and stops as ever.
TEST_F(EarlyCaptureStream, AMemoryFrameWithoutARawBufferWaitsForItsFrameEnd) {
    std::vector<CBuffer*> taken;
    while (CBuffer* buffer = rawPool->Get(kfx::os::kNoWait))
        taken.push_back(buffer);
    ASSERT_EQ(taken.size(), size_t{kRawBuffers});
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    EXPECT_EQ(capture->CaptureState(), IC_STATE_ARMED);
    const uint32_t frames = capture->OutputFrameCounter();
    Frames(2);
    EXPECT_GT(capture->OutputFrameCounter(), frames) << "frames go on";
    for (CBuffer* buffer : taken)
        buffer->Release();
    Frames(2);
    EXPECT_EQ(capture->CaptureState(), IC_STATE_DMA) << "with buffers back, to memory again";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 2));
    ExpectAllBuffersBack();
}

// The host's trace records each frame's raw DMA end.
TEST_F(EarlyCaptureStream, EachFramesRawDmaEndReachesTheHostsTrace) {
    struct CTrace final : CHostNotifications {
        int ErrorNotification(unsigned int, unsigned int, unsigned int) override { return 0; }
        void TracePost2Host(unsigned long, int, unsigned int event, unsigned int, unsigned int,
                            unsigned int) override {
            dmaDone += event == FWMARK_EVENT_DMADONE;
        }
        int dmaDone = 0;
    } trace;
    ASSERT_EQ(StartStreaming(), 0);
    const uint32_t first = capture->OutputFrameCounter();
    Frames(4);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    const auto frames = static_cast<int>(capture->OutputFrameCounter() - first);
    EXPECT_GE(trace.dmaDone, frames);
    EXPECT_GE(frames, 3);
    ExpectAllBuffersBack();
}

// A frame of the front end's DMA that starts without a raw buffer is reported only while the host
// asks for raw output (property 0x509 = 1).
TEST_F(EarlyCaptureStream, AMemoryFrameWithoutARawBufferIsReportedWhenRawOutputIsAsked) {
    std::vector<CBuffer*> taken;
    while (CBuffer* buffer = rawPool->Get(kfx::os::kNoWait))
        taken.push_back(buffer);
    for (const auto& [request, reported] : {std::pair{1u, true}, {0u, false}, {2u, false}}) {
        SCOPED_TRACE(request);
        Write(0x509, request);
        ASSERT_EQ(capture->StreamingModeSet(kChannel, eStreamingMode::Dma, true), 0);
        kfx::testing::LoggedLines errors;
        ASSERT_EQ(StartStreaming(), 0);
        Frames(3);
        ASSERT_EQ(capture->CaptureState(), IC_STATE_ARMED) << "no buffer: an armed frame";
        const uint32_t missing = capture->MissingRawFrames();
        Frames(2);
        // Each frame that ended without its buffer is counted while raw output is asked for.
        if (reported)
            EXPECT_GE(capture->MissingRawFrames(), missing + 1);
        else
            EXPECT_EQ(capture->MissingRawFrames(), missing);
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 2));
        EXPECT_EQ(errors.Text().find("IC02: Raw buffer unavailable!\n") != std::string::npos,
                  reported)
            << errors.Text();
    }
    for (CBuffer* buffer : taken)
        buffer->Release();
    ExpectAllBuffersBack();
    // With its buffers a frame is written and nothing more is counted.
    Write(0x509, 1);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(1);
    const uint32_t missing = capture->MissingRawFrames();
    Frames(3);
    EXPECT_EQ(capture->CaptureState(), IC_STATE_DMA);
    EXPECT_EQ(capture->MissingRawFrames(), missing);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 2));
    ExpectAllBuffersBack();
}

// The host's raw buffers too small for the frame go back to it, each logged as it goes: the frames
// pass unwritten and the channel streams on. With the host's own buffers back, frames are written.
TEST_F(EarlyCaptureStream, ARawBufferTooSmallForTheFrameIsLoggedAndTheFrameGoesUnwritten) {
    const size_t small[] = {size_t{kStride} * (kHeight / 2)};
    const size_t align[] = {64};
    const size_t length = CBufferPoolStatic::PoolSizeGet(2, 1, small, align);
    CBufferPoolStatic shortPool("ICRawShort", nullptr, TestMemory(length), length, 2, 1, small,
                                align, nullptr);
    ASSERT_EQ(capture->BindBufferPool(kChannel, 0, kICPoolRaw, &shortPool), 0);
    {
        kfx::testing::LoggedLines errors;
        ASSERT_EQ(StartStreaming(), 0);
        Frames(4);
        EXPECT_EQ(capture->CaptureState(), IC_STATE_ARMED) << "unwritten";
        const uint32_t frames = capture->OutputFrameCounter();
        Frames(2);
        EXPECT_GT(capture->OutputFrameCounter(), frames) << "frames go on";
        EXPECT_NE(errors.Text().find("rawbuffer size is not big enough"), std::string::npos)
            << errors.Text();
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 2));
    }
    EXPECT_EQ(shortPool.BufferInPoolGet(), 2u) << "every small buffer back";
    ASSERT_EQ(capture->BindBufferPool(kChannel, 0, kICPoolRaw, rawPool), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    EXPECT_EQ(capture->CaptureState(), IC_STATE_DMA) << "to memory again";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 2));
    ExpectAllBuffersBack();
}

// A compressed capture skips the host's raw buffers, which hold plain frames only, and writes
// each frame into the flow's raw pool, every line's header ahead of the pixels; the frames reach
// the readers with the size the raw DMA's compressed tile offset gives, and the stop switches the
// compression off with the output.
TEST_F(EarlyCaptureStream, ACompressedFrameIsWrittenIntoTheFlowsRawPoolAndReachesTheReaders) {
    constexpr uint32_t kOutputDma = 0x90874;  // interface 2's
    for (unsigned b : {0u, 1u})
        isp->bank(b).Set(kOutputDma + 0x58, 0x12340);  // the compressed tile offset
    const uint64_t headerStride = raw_layout::LineHeaderStride(kWidth);
    const uint64_t headers = headerStride * rawLines;
    const uint64_t payload = uint64_t{kStride} * rawLines;
    const size_t sizes[] = {static_cast<size_t>(headers + payload)};
    const size_t align[] = {128};
    const size_t strides[] = {static_cast<size_t>(headerStride)};
    const size_t bytes = CBufferPoolDiscrete::BufferSizeGet(1, sizes, align);
    CBufferPoolDiscrete local("ICLocalRaw", nullptr, kRawBuffers, 1, sizes, align, strides);
    sCompressBufferConfig layout[kBufferMaxPlanes] = {};
    layout[0] = CompressedRawLayout(headerStride, rawLines, payload);
    local.Configure(1, sizes, align, strides, layout);
    std::vector<uint64_t> blocks;
    for (size_t i = 0; i < kRawBuffers; i++) {
        void* memory = TestMemory(bytes);
        local.Add(memory, 0);
        blocks.push_back(reinterpret_cast<uintptr_t>(memory));
    }
    ASSERT_EQ(capture->BindBufferPool(kChannel, 0, kICPoolLocalRaw, &local), 0);
    ASSERT_EQ(capture->SensorInterfaceConfig(kChannel, eFEPixelFormat::Raw16,
                                             eFEPixelPackType::Unpacked, true, false),
              0);
    sink->probeAt = static_cast<size_t>(headers);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(6);
    EXPECT_EQ(capture->CaptureState(), IC_STATE_DMA) << "to memory";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 2));
    size_t written = 0;
    for (const SensorInterfaces::Frame& frame : front->frames(kChannel)) {
        if (!frame.written)
            continue;
        SCOPED_TRACE(frame.number);
        written++;
        EXPECT_TRUE(frame.compressed);
        EXPECT_EQ(frame.bytes, headers + payload) << "every line's header and its pixels";
        EXPECT_TRUE(std::any_of(blocks.begin(), blocks.end(), [&](uint64_t b) {
            return frame.address >= b && frame.address + frame.bytes <= b + bytes;
        })) << "into the flow's pool";
    }
    EXPECT_GE(written, 3u);
    ASSERT_GE(sink->frames.size(), 3u) << "the frames reach the readers";
    for (const CSink::sFrame& frame : sink->frames) {
        SCOPED_TRACE(frame.number);
        uint32_t first = 0;
        std::memcpy(&first, frame.head.data(), sizeof first);
        EXPECT_EQ(first, 256u) << "a line header: a whole block of 16-bit pixels";
        EXPECT_EQ(frame.rawCompressedSize, 0x12340u);
        ASSERT_EQ(frame.probe.size(), 64u);
        EXPECT_NE(std::count(frame.probe.begin(), frame.probe.end(), uint8_t{0}), 64)
            << "the pixels behind the headers";
    }
    EXPECT_EQ(local.BufferInPoolGet(), kRawBuffers);
    for (unsigned b : {0u, 1u}) {
        EXPECT_EQ(isp->bank(b).Get(kOutputDma + 0x34) & 1, 0u) << "compression off, bank " << b;
        EXPECT_EQ(isp->bank(b).Get(kOutputDma) & 1, 0u) << "output off, bank " << b;
    }
    ExpectAllBuffersBack();
}

class EarlyCaptureHeld : public EarlyCaptureStream {
protected:
    int Trigger() {
        sICCmdNone none{};
        return PostFrame(*capture, kICCmdTrigger, none);
    }
};

// Only a configuration to apply now is refused while streaming (it would wait for the frame's
// end and be refused there): one held for a trigger is held, through a trigger while streaming
// too, and the trigger after the stop puts it in place.
TEST_F(EarlyCaptureHeld, AHeldConfigurationWhileStreamingIsTakenAtTheTriggerAfterTheStop) {
    constexpr uint32_t kOther = 0;
    static_assert(kOther != kConfig);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_EQ(capture->CaptureState(), IC_STATE_DMA);
    EXPECT_EQ(capture->ConfigurationSet(kChannel, kOther, true), -1) << "to apply now";
    EXPECT_EQ(capture->ConfigurationSet(kChannel, kOther, false), 0) << "held";
    Frames(2);
    uint32_t index = 0xFF;
    ASSERT_EQ(capture->ConfigurationCurrentGet(kChannel, &index), 0);
    EXPECT_EQ(index, uint32_t{kConfig}) << "still held";
    EXPECT_EQ(Trigger(), 0);
    Frames(2);
    ASSERT_EQ(capture->ConfigurationCurrentGet(kChannel, &index), 0);
    EXPECT_EQ(index, uint32_t{kConfig}) << "held through the trigger while streaming";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 2));
    ASSERT_EQ(Trigger(), 0);
    ASSERT_EQ(capture->ConfigurationCurrentGet(kChannel, &index), 0);
    EXPECT_EQ(index, kOther) << "taken at the trigger";
    ExpectAllBuffersBack();
}

// A trigger or a reset reaching a state that takes no command, here the stop's wait for the last
// frame, is refused like the other queued commands: nothing held runs mid-stop, and the held
// gain stays held until a trigger after the stop runs it.
TEST_F(EarlyCaptureHeld, ATriggerDuringAStopIsAnsweredMinusOneAndKeepsTheHeldCommands) {
    constexpr uint32_t kHeldUs = 1234;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_EQ(capture->ManualExposureTimeSet(kChannel, kHeldUs, false), 0) << "held";
    (void)capture->CaptureStop(kChannel, 0);
    uint32_t value = 0;
    ASSERT_EQ(capture->PropertyRead(kChannel, 0x500, &value), 0) << "the stop has been taken";
    ASSERT_EQ(capture->CaptureState(), IC_STATE_STOPPING);
    EXPECT_EQ(Trigger(), -1);
    EXPECT_EQ(capture->Reset(kChannel, true), -1);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
    EXPECT_NE(capture->StartExposureGet(), kHeldUs);
    // Stopped, the held time is the exposure the next stream starts with.
    EXPECT_EQ(Trigger(), 0);
    EXPECT_EQ(capture->StartExposureGet(), kHeldUs) << "the trigger after the stop ran it";
}

// A streaming mode posted from a task of its own, as the host's would be, to run at the trigger.
struct sHeldMode {
    CICBase* capture;
    std::atomic<int> answer{1};
    std::atomic<bool> done{false};
    std::atomic<int> answers{0};
};
void PostHeldStreamingModeAndWait() {
    auto* held = static_cast<sHeldMode*>(kfx::os::TaskArgument(kfx::os::TaskSelf()));
    held->answer = held->capture->StreamingModeSet(kChannel, eStreamingMode::Dma, false);
    held->done = true;
}

// The streaming mode's poster is answered once the mode is in place: a mode held for the trigger
// keeps its poster waiting until the trigger runs it, whatever deferred command runs before.
TEST_F(EarlyCaptureHeld, AStreamingModesPosterWaitsUntilTheModeIsInPlace) {
    sHeldMode held{capture};
    std::vector<uint8_t> stack(kfx::os::TaskStackBytes(16384), 0);
    kfx::os::TaskStart(kfx::os::TaskCreate(
        {"HostMode", 40, stack.data(), stack.size(), PostHeldStreamingModeAndWait, &held, false}));
    Wait(2);
    EXPECT_FALSE(held.done) << "held for the trigger";
    // A capture preparation that runs meanwhile answers its own poster only.
    EXPECT_EQ(capture->CapturePrepare(kChannel, static_cast<eCICStillCapturePrepareType>(0)), 0);
    Wait(1);
    EXPECT_FALSE(held.done) << "still held for the trigger";
    ASSERT_EQ(Trigger(), 0);
    Wait(1);
    EXPECT_TRUE(held.done);
    EXPECT_EQ(held.answer, 0);
    eStreamingMode mode = eStreamingMode::None;
    ASSERT_EQ(capture->StreamingModeGet(kChannel, &mode, true), 0);
    EXPECT_EQ(mode, eStreamingMode::Dma);
    ASSERT_EQ(StartStreaming(), 0) << "and it streams in it";
    Frames(3);
    EXPECT_EQ(capture->CaptureState(), IC_STATE_DMA);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// A pause held for the trigger leaves the stream in its mode and its poster waiting, frames going
// on in order; the trigger puts the pause in place: no frame is captured, the poster hears 0, the
// stop is answered with every buffer back, and a later start streams.
TEST_F(EarlyCaptureHeld, AHeldPauseTakesEffectAtTheTriggerAndALaterStartStreams) {
    constexpr unsigned kInterface = 2;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_EQ(capture->CaptureState(), IC_STATE_DMA);
    sHeldMode held{capture};
    std::vector<uint8_t> stack(kfx::os::TaskStackBytes(16384), 0);
    struct Poster {
        static void Run() {
            auto* h = static_cast<sHeldMode*>(kfx::os::TaskArgument(kfx::os::TaskSelf()));
            h->answer = h->capture->StreamingModeSet(kChannel, eStreamingMode::None, false);
            h->done = true;
        }
    };
    kfx::os::TaskStart(kfx::os::TaskCreate(
        {"HostMode", 40, stack.data(), stack.size(), Poster::Run, &held, false}));
    const size_t sent = sink->frames.size();
    Frames(4);
    EXPECT_FALSE(held.done) << "held for the trigger";
    EXPECT_EQ(capture->CaptureState(), IC_STATE_DMA) << "the stream keeps its mode";
    ASSERT_GE(sink->frames.size(), sent + 2) << "frames go on meanwhile";
    for (size_t k = 1; k < sink->frames.size(); k++)
        EXPECT_EQ(sink->frames[k].number, sink->frames[k - 1].number + 1) << k;
    ASSERT_EQ(Trigger(), 0);
    Frames(1);
    ASSERT_TRUE(held.done);
    EXPECT_EQ(held.answer, 0);
    Frames(1);
    const size_t paused = sink->frames.size();
    const size_t received = front->frames(kInterface).size();
    Frames(3);
    EXPECT_EQ(capture->CaptureState(), IC_STATE_ARMED) << "paused";
    EXPECT_EQ(sink->frames.size(), paused) << "nothing is sent";
    EXPECT_EQ(front->frames(kInterface).size(), received) << "nothing is captured";
    ASSERT_EQ(capture->CaptureStop(kChannel, 200), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 3));
    ExpectAllBuffersBack();
    ASSERT_EQ(capture->StreamingModeSet(kChannel, eStreamingMode::SifDma, true), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    EXPECT_EQ(capture->CaptureState(), IC_STATE_DMA);
    EXPECT_GT(sink->frames.size(), paused) << "frames are sent again";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 3));
    ExpectAllBuffersBack();
}

// A pause held for a trigger that never comes: the filter's tear-down answers its poster -1,
// once, and every buffer comes back.
TEST_F(EarlyCaptureHeld, AHeldPauseIsAnsweredOnceWhenTheFilterIsTornDown) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_EQ(capture->CaptureState(), IC_STATE_DMA);
    sHeldMode held{capture};
    std::vector<uint8_t> stack(kfx::os::TaskStackBytes(16384), 0);
    struct Poster {
        static void Run() {
            auto* h = static_cast<sHeldMode*>(kfx::os::TaskArgument(kfx::os::TaskSelf()));
            h->answer = h->capture->StreamingModeSet(kChannel, eStreamingMode::None, false);
            h->answers++;
            h->done = true;
        }
    };
    kfx::os::TaskStart(kfx::os::TaskCreate(
        {"HostMode", 40, stack.data(), stack.size(), Poster::Run, &held, false}));
    Frames(2);
    ASSERT_FALSE(held.done) << "held for the trigger";
    capture->Stop();
    delete capture;  // and its sensor
    capture = nullptr;
    sensor = nullptr;
    Wait(10);
    ASSERT_TRUE(held.done) << "answered at the tear-down";
    EXPECT_EQ(held.answer, -1);
    EXPECT_EQ(held.answers, 1);
    ExpectAllBuffersBack();
}

// A reset is taken only by a stopped machine: while the channel streams it is refused, the
// stream goes on with its frames in order and every buffer comes back at the stop, after which
// the reset is taken.
TEST_F(EarlyCaptureHeld, AResetWhileStreamingIsRefusedAndTheStreamGoesOn) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_EQ(capture->CaptureState(), IC_STATE_DMA);
    const size_t before = sink->frames.size();
    EXPECT_EQ(capture->Reset(kChannel, true), -1);
    Frames(3);
    ASSERT_GE(sink->frames.size(), before + 2) << "frames go on";
    for (size_t k = 1; k < sink->frames.size(); k++)
        EXPECT_EQ(sink->frames[k].number, sink->frames[k - 1].number + 1) << k;
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
    EXPECT_EQ(capture->Reset(kChannel, true), 0) << "stopped, it is taken";
    EXPECT_EQ(StartStreaming(), 0) << "and the channel streams again";
    Frames(2);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// A sensor whose rows say that a new integration time shows two frames after it is written and
// a new gain one frame after, and whose analogue gain ends at x4.
class CDelayedSensor final : public CImageSensorIMX403 {
public:
    explicit CDelayedSensor(CSMBusController* bus)
        : CImageSensorIMX403("CH2Delayed", nullptr, bus, nullptr) {}
    uint32_t ExposureUpdateDelayGet() const override { return 2; }
    uint32_t GainUpdateDelayGet() const override { return 1; }
    void InfoGet(sCImageSensorInfo* info) const override {
        CImageSensorIMX403::InfoGet(info);
        info->maxAnalogGain = 4 * 256;
    }
};

// The model of that chip: it exposes a frame with the time latched two frame starts before and
// amplifies it with the gain latched one before.
const sim::camera::ImageSensorProfile kDelayedProfile = [] {
    sim::camera::ImageSensorProfile p = sim::camera::kImx403Profile;
    p.exposureDelayFrames = 2;
    p.gainDelayFrames = 1;
    return p;
}();

class EarlyCaptureDelays : public EarlyCaptureStream {
protected:
    void SetUp() override {
        profile = &kDelayedProfile;
        // The family's probe powers the module; the driver of the delayed chip takes its place.
        makeSensor = [](CSMBusController* bus) -> CImageSensor* {
            delete CImageSensorIMX403::IsAttached(bus, "CH2Probe", nullptr, nullptr, 0, 0);
            return new CDelayedSensor(bus);
        };
        EarlyCaptureStream::SetUp();
    }
};

// With delays of 2 and 1, a result that changes both is applied over three frames: the time is
// written at a frame n, the gain at n + 1, and the record that the update at n + 2 fills, that of
// the frame after it, is the first to carry them: the frame the sensor exposes with both. A gain
// of x8 on a sensor that ends at x4 is x4 in the sensor and x2 in the ISP.
TEST_F(EarlyCaptureDelays, AnExposureAndGainChangeLandOnTheFrameTheSensorUsesThem) {
    constexpr uint16_t kCoarseAddress = 0x014D;  // the shared map's coarse integration time
    constexpr uint16_t kAnalogGainAddress = 0x0149;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    model->ClearLog();
    // A time the sensor takes as it is, so that no gain makes up for a shorter one.
    const uint32_t ticks = sensor->SensorShutterValueQuery(
        static_cast<uint32_t>(uint64_t{3000} * profile->pixelClockHz / 1000000));
    ExposureSend(ticks, 8 * 256);
    Frames(8);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();

    const auto firstWrite = [&](uint16_t address) -> std::optional<sim::Time> {
        for (const auto& write : model->log())
            if (write.address == address)
                return write.time;
        return std::nullopt;
    };
    const std::optional<sim::Time> exposureAt = firstWrite(kCoarseAddress);
    const std::optional<sim::Time> gainAt = firstWrite(kAnalogGainAddress);
    ASSERT_TRUE(exposureAt && gainAt);
    const uint32_t n = FrameAt(*exposureAt);
    EXPECT_EQ(FrameAt(*gainAt), n + 1) << "the gain is written a frame after the time";
    const uint32_t newCoarse = model->frames().back().coarseLines;
    ASSERT_NE(newCoarse, 0u);

    std::optional<uint32_t> firstChanged;
    for (const auto& frame : sink->frames) {
        SCOPED_TRACE(frame.number);
        const auto* used = SensorFrame(frame.timestamp);
        ASSERT_NE(used, nullptr);
        EXPECT_EQ(65536u / (256u - used->analogGainCode), frame.ae.analogGain)
            << "sensor frame " << used->count;
        const bool sensorNew = used->coarseLines == newCoarse;
        EXPECT_EQ(frame.ae.exposure == ticks, sensorNew) << "sensor frame " << used->count;
        EXPECT_EQ(frame.ae.analogGain == 0x400, sensorNew) << "both on the same frame";
        if (sensorNew) {
            EXPECT_EQ(frame.ae.digitalGain, 0x200) << "the rest of x8 in the ISP";
            if (!firstChanged)
                firstChanged = used->count;
        }
    }
    ASSERT_TRUE(firstChanged) << "the new exposure reached the frames";
    EXPECT_EQ(*firstChanged, n + 3);
}

// With delays of 2 and 1 and nothing queued, how many frame starts after its arrival a result
// reaches the sensor: a time the frame already has is no update, so a gain alone goes at once; a
// result of kind 257 that comes before the frame's end, and one of kind 3 (whose time is kept),
// wait one set more.
TEST_F(EarlyCaptureDelays, AResultWaitsForTheSensorsDelaysOnlyForWhatItChanges) {
    constexpr uint16_t kCoarseAddress = 0x014D;
    constexpr uint16_t kAnalogGainAddress = 0x0149;
    const auto ticksOf = [&](uint32_t us) {
        return sensor->SensorShutterValueQuery(
            static_cast<uint32_t>(uint64_t{us} * profile->pixelClockHz / 1000000));
    };
    const uint32_t t = ticksOf(2000);
    const uint32_t t2 = ticksOf(3000);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    ExposureSend(t, 256);
    Frames(6);
    struct {
        const char* what;
        eAESequenceType kind;
        uint32_t ticks;
        uint16_t gain;
        uint16_t address;  // the register whose first write is timed
        uint32_t frames;   // frame starts from the arrival to that write
        bool timeWritten;
    } const cases[] = {
        {"the frame's time, a new gain", eAESequenceType::Regular, t, 512, kAnalogGainAddress, 1,
         false},
        {"kind 257 before the frame end", eAESequenceType::RegularSensorGain, t2, 512,
         kCoarseAddress, 2, true},
        {"kind 3 keeps the time", eAESequenceType::KeepExposure, t, 256, kAnalogGainAddress, 2,
         false},
        {"a new time", eAESequenceType::Regular, t, 512, kCoarseAddress, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model->ClearLog();
        const sim::Time arrival = clock.now();
        FullResultSend([&](sAEMetaDataExt& r) {
            r.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
            r.sequenceType = c.kind;
            r.vFrameSize = sensor->TotalVGet();
            r.exposure = c.ticks;
            r.analogGain = c.gain;
        });
        Frames(6);
        std::optional<sim::Time> at;
        bool timeWritten = false;
        for (const auto& write : model->log()) {
            if (write.address == c.address && !at)
                at = write.time;
            timeWritten = timeWritten || write.address == kCoarseAddress;
        }
        ASSERT_TRUE(at);
        EXPECT_EQ(FrameAt(*at) - FrameAt(arrival), c.frames);
        EXPECT_EQ(timeWritten, c.timeWritten);
    }
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// A start gain past the sensor's analogue range is spread as any later one: x8 on a sensor that
// ends at x4 starts the stream at x4 in the sensor and x2 in the ISP, from its first frame.
TEST_F(EarlyCaptureDelays, AStartGainPastTheSensorsRangeGoesOnInTheIsp) {
    const uint32_t words[4] = {0x20000000u | 8 * 256, uint32_t{15 * 256} << 16 | 8000, 0, 0};
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgData, 0, sizeof words);
    std::memcpy(message.body.data, words, sizeof words);
    ASSERT_EQ(exposures->Post(&message, kfx::os::kWaitForever), 0);
    Wait(5);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    ASSERT_FALSE(sink->frames.empty());
    const CSink::sFrame& first = sink->frames.front();
    EXPECT_EQ(first.number, 0u);
    EXPECT_EQ(first.ae.analogGain, 0x400);
    EXPECT_EQ(first.ae.digitalGain, 0x200);
    // The host's second gain word, and the total at 5252: the black-level gain times the ISP's
    // x2, at the unity scale that the replay's reader divides by.
    const uint32_t ispShare = uint32_t{first.info.rangeGain} * 0x200 >> 8;
    EXPECT_EQ(first.hostDigitalGain, ispShare);
    EXPECT_EQ(first.hostTotalGain, ispShare);
    EXPECT_EQ(first.hostGainScale, 256u);
}

// A sensor whose black-level reading the test sets.
class CBlackLevelSensor final : public CImageSensorIMX403 {
public:
    explicit CBlackLevelSensor(CSMBusController* bus)
        : CImageSensorIMX403("CH2Black", nullptr, bus, nullptr) {}
    void ReadBlackLevel(int* averages, int* values, bool, bool, bool) override {
        for (size_t v = 0; v < kBlackLevelCount; v++) {
            averages[v] = level;
            values[v] = 0;
        }
    }
    static inline int level = 0;
};

class EarlyCaptureBlackLevel : public EarlyCaptureStream {
protected:
    void SetUp() override {
        makeSensor = [](CSMBusController* bus) -> CImageSensor* {
            delete CImageSensorIMX403::IsAttached(bus, "CH2Probe", nullptr, nullptr, 0, 0);
            return new CBlackLevelSensor(bus);
        };
        EarlyCaptureStream::SetUp();
    }
};

// Each start begins a new black-level history: the first frame of a stream averages its own
// reading alone, not the last stream's with it, and the history then grows within the stream.
TEST_F(EarlyCaptureBlackLevel, EachStartAveragesOnlyItsOwnReadings) {
    ASSERT_EQ(capture->DynamicBLCEnable(kChannel, true), 0);
    std::vector<std::vector<CSink::sFrame>> streams;
    for (const int level : {64, 256}) {
        CBlackLevelSensor::level = level;
        sink->frames.clear();
        ASSERT_EQ(StartStreaming(), 0);
        Frames(5);
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        ExpectAllBuffersBack();
        ASSERT_GE(sink->frames.size(), 3u);
        streams.push_back(sink->frames);
    }
    for (const auto& frames : streams)
        for (const CSink::sFrame& frame : frames) {
            SCOPED_TRACE(frame.number);
            ASSERT_NE(frame.blackCurrent, 0) << "the reading reaches the record";
            EXPECT_EQ(frame.blackAveraged, frame.blackCurrent);
        }
    EXPECT_NE(streams[0].front().blackCurrent, streams[1].front().blackCurrent);
}

// Switching dynamic black level off mid-stream leaves no reading of it in the later frames'
// records, where the linearisation would take it.
TEST_F(EarlyCaptureBlackLevel, SwitchedOffMidStreamTheRecordsCarryNoOldLevel) {
    CBlackLevelSensor::level = 256;
    ASSERT_EQ(capture->DynamicBLCEnable(kChannel, true), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    ASSERT_FALSE(sink->frames.empty());
    ASSERT_NE(sink->frames.back().blackAveraged, 0) << "the level is in the records";
    ASSERT_EQ(capture->DynamicBLCEnable(kChannel, false), 0);
    Frames(2);
    sink->frames.clear();
    Frames(4);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    ASSERT_GE(sink->frames.size(), 2u);
    for (const CSink::sFrame& frame : sink->frames) {
        SCOPED_TRACE(frame.number);
        EXPECT_EQ(frame.blackAveraged, 0);
        EXPECT_EQ(frame.blackCurrent, 0);
    }
}

// A sensor whose next exposure writes fail without reaching its bus.
class CFlakySensor final : public CImageSensorIMX403 {
public:
    explicit CFlakySensor(CSMBusController* bus)
        : CImageSensorIMX403("CH2Flaky", nullptr, bus, nullptr) {}
    using CImageSensorIMX403::ExposureUpdate;
    using CImageSensorIMX403::ExposureWithTotalVUpdate;
    int ExposureUpdate(uint32_t exposure, uint32_t second) override {
        calls += 'E';
        return Fails() ? -5 : CImageSensorIMX403::ExposureUpdate(exposure, second);
    }
    int ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t secondFrameLength,
                                 uint32_t exposure, uint32_t secondExposure) override {
        calls += 'L';
        return Fails() ? -5
                       : CImageSensorIMX403::ExposureWithTotalVUpdate(
                             frameLength, secondFrameLength, exposure, secondExposure);
    }
    int InverseBinningGainFactorSet(uint16_t factor) override {
        binningFactors.push_back(factor);
        return 0;
    }
    int failures = 0;
    std::string calls;  // E an exposure written alone, L one with the frame length
    std::vector<uint16_t> binningFactors;

private:
    bool Fails() { return failures > 0 && failures-- > 0; }
};

class EarlyCaptureFailedWrite : public EarlyCaptureStream {
protected:
    void SetUp() override {
        makeSensor = [this](CSMBusController* bus) -> CImageSensor* {
            delete CImageSensorIMX403::IsAttached(bus, "CH2Probe", nullptr, nullptr, 0, 0);
            flaky = new CFlakySensor(bus);
            return flaky;
        };
        EarlyCaptureStream::SetUp();
    }
    CFlakySensor* flaky = nullptr;
};

// An update whose exposure write fails stays at the head of the queue, reported, and the next
// frame start writes it: the sensor ends with the new time rather than losing it.
TEST_F(EarlyCaptureFailedWrite, AnUpdateWhoseSensorWriteFailedIsWrittenAtTheNextFrameStart) {
    constexpr uint16_t kCoarseAddress = 0x014D;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    const uint32_t before = model->frames().back().coarseLines;
    const uint32_t ticks = sensor->SensorShutterValueQuery(
        static_cast<uint32_t>(uint64_t{3000} * profile->pixelClockHz / 1000000));
    model->ClearLog();
    flaky->failures = 1;
    std::string reported;
    {
        kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kErrors);
        ExposureSend(ticks, 256);
        Frames(6);
        reported = logged.Text();
    }
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    EXPECT_EQ(flaky->failures, 0) << "the write was tried and failed";
    EXPECT_NE(reported.find("AETrigger i2c fail!"), std::string::npos) << reported;
    bool written = false;
    for (const auto& write : model->log())
        written = written || write.address == kCoarseAddress;
    EXPECT_TRUE(written) << "written at a later frame start";
    EXPECT_NE(model->frames().back().coarseLines, before) << "the sensor has the new time";
}

// The inverse binning gain factor of an exposure result reaches the sensor when the result marks
// it changed and it differs from the one written; a result that does not mark it leaves it.
TEST_F(EarlyCaptureFailedWrite, TheInverseBinningGainFactorIsWrittenWhenItChanges) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    const uint32_t ticks = sensor->SensorShutterValueQuery(
        static_cast<uint32_t>(uint64_t{2000} * profile->pixelClockHz / 1000000));
    const auto send = [&](uint16_t factor, bool marked) {
        FullResultSend([&](sAEMetaDataExt& r) {
            r.updateFlags = static_cast<uint16_t>(kAEUpdateExposure | kAEUpdateAnalogGain |
                                                  (marked ? kAEUpdateBinningGain : 0));
            r.vFrameSize = sensor->TotalVGet();
            r.exposure = ticks;
            r.analogGain = 256;
            r.binningGain = factor;
        });
        Frames(4);
    };
    send(512, true);
    send(512, true);
    send(64, false);
    send(256, true);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    EXPECT_EQ(flaky->binningFactors, (std::vector<uint16_t>{512, 256}));
}

// An integration time of three quarters of the frame, without a new frame length, is written on
// its own: this family's sensors take the whole frame for it.
TEST_F(EarlyCaptureFailedWrite, ALongIntegrationTimeAloneIsWrittenWithoutTheFrameLength) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    flaky->calls.clear();
    ExposureSend(sensor->SensorShutterValueQuery(
                     static_cast<uint32_t>(uint64_t{3000} * profile->pixelClockHz / 1000000)),
                 256);
    Frames(4);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    EXPECT_EQ(flaky->calls, "E");
}

// The family's filter with the bus controller's margin query at hand.
class CMarginView final : public CImageCaptureAlder {
public:
    using CImageCaptureAlder::GetVBlankMargin;
};

// The sensor's bus is held to the vertical blanking on every frame of a streaming camera: once
// exposures are applied the margin is the time left before the latch line, not "no limit".
TEST_F(EarlyCaptureStream, TheBlankingMarginHoldsOnEveryStreamingFrame) {
    constexpr uint32_t kNoLimit = 0xFFFFFFFF;
    EXPECT_EQ(CMarginView::GetVBlankMargin(capture, I2C_UPDATE_EXPOSURE), kNoLimit)
        << "not streaming";
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    ExposureSend(sensor->SensorShutterValueQuery(
                     static_cast<uint32_t>(uint64_t{2000} * profile->pixelClockHz / 1000000)),
                 512);
    Frames(4);
    const auto periodUs = static_cast<uint32_t>(model->FramePeriod() / sim::Microseconds(1));
    for (int ms = 0; ms < 8; ms++) {
        SCOPED_TRACE(ms);
        const uint32_t margin = CMarginView::GetVBlankMargin(capture, I2C_UPDATE_EXPOSURE);
        EXPECT_LE(margin, periodUs);
        EXPECT_EQ(CMarginView::GetVBlankMargin(capture, I2C_UPDATE_DIGITAL_GAIN), kNoLimit);
        Wait(1);
    }
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

}  // namespace

// ---- The filter's own focus moves ---------------------------------------------------------------

constexpr uint64_t kTimerBase = 0x2'2BAE'4000;
constexpr unsigned kTimerLine = 60;

// A voice-coil actuator that lands where it is told, fraction included, with ringing control and
// multistep on; it notes each write with its time and where the capture machine stood when it
// went to standby.
class CLandingActuator final : public CAutoFocusDevice {
public:
    CLandingActuator(const sim::Clock& clock, const CImageCaptureAlder* const& capture)
        : CAutoFocusDevice("CH2Focus", nullptr, nullptr, 0x1'0042),
          m_clock(clock),
          m_capture(capture) {
        m_driverState = kDriverActive;
    }
    void ConfigWordSet(uint16_t word) { m_configWord = word; }
    uint32_t upStepDelayUs = 2000;  // read at the stream's first start
    // A move's settling time, read as the move is planned (without a step timer it is the
    // move's whole wait).
    static constexpr uint32_t kDefaultSettlingUs = kSettlingTimeUs;
    uint32_t settlingUs = kDefaultSettlingUs;
    uint32_t SettlingTimeGet() const override { return settlingUs; }
    struct sMove {
        uint32_t position;  // 16.16
        sim::Time at;
        kfx::os::TaskId task;  // the task that moved the lens
    };
    int MoveToPosition(uint16_t position) override {
        MoveToPosition(position, 0);
        return 0;
    }
    void MoveToPosition(uint16_t position, uint16_t fraction) override {
        moves.push_back({uint32_t{position} << 16 | fraction, m_clock.now(), kfx::os::TaskSelf()});
        m_currentPosition = position;
    }
    int EnableAFRingingControlGet(uint8_t* on) override {
        *on = 1;
        return 0;
    }
    void SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* c,
                                          bool down) const override {
        CAutoFocusDevice::SoftwareSlewRateControlConfigGet(c, down);
        c->first.interval = down ? 4000 : upStepDelayUs;  // step delays, us
        c->thirdEnable = 1;
        c->third.step = 3;
    }
    // Each of the two answers "not finished, ask again after `wait` us" for the number of calls
    // its count gives, then finishes.
    int InfinityToStandby(uint32_t* delay) override {
        standbyCalls++;
        *delay = 0;
        if (standbyPending > 0) {
            standbyPending--;
            *delay = pendingWaitUs;
            return 0;
        }
        m_driverState = kDriverStandby;
        standbyState = m_capture ? m_capture->CaptureState() : -1;
        standbyPosition = m_currentPosition;
        return 1;
    }
    int StandbyToInfinity(uint32_t* delay) override {
        wakes++;
        *delay = 0;
        if (wakePending > 0) {
            wakePending--;
            *delay = pendingWaitUs;
            return 0;
        }
        return 1;
    }
    int standbyPending = 0, wakePending = 0, standbyCalls = 0;
    uint32_t pendingWaitUs = 3000;
    int Standby(bool enter) override {
        m_driverState = enter ? kDriverStandby : kDriverActive;
        return 0;
    }
    void setEndStopClampFlag(int mode) override { clamp = mode; }
    int32_t ApsClampingModeGet() const override { return clamp; }
    int32_t ApsPositionStatusGet() const override { return 77; }
    int FocusGravityZOverride(bool on, short z) override {
        overridden = {on, z};
        return 0;
    }
    int UpdateZGravity(float z, bool apply) override {
        gravity = {z, apply};
        return 0;
    }
    // A reset that fails leaves a non-zero reset status, as the drivers' resets do.
    int Reset() override {
        calls.push_back('R');
        m_resetStatus = resetFails ? 1 : 0;
        return resetFails ? -1 : 0;
    }
    int Start() override {
        calls.push_back('S');
        return 0;
    }
    std::vector<sMove> moves;
    bool resetFails = false;
    std::string calls;
    int standbyState = -1;
    int standbyPosition = -1;  // where the lens stood as it went into standby
    int wakes = 0;
    int clamp = 0;
    std::pair<bool, short> overridden{};
    std::pair<float, bool> gravity{};

private:
    const sim::Clock& m_clock;
    const CImageCaptureAlder* const& m_capture;
};

// Channel 2 with a focus actuator and the ISP timer that paces its steps.
class EarlyCaptureFocus : public EarlyCaptureStream {
protected:
    void SetUp() override {
        // The timer's model is mapped and wired before the bench counts what it holds.
        bus.Map(kTimerBase, sim::camera::IspTimers::kSize, timers);
        timers.interrupt(1).Watch([this](bool high) { lines[kTimerLine].Set(high); });
        EarlyCaptureStream::SetUp();
        if (HasFatalFailure())
            return;
        timer = new CISPTimerFennel("ISPTimer1", nullptr, RegisterBlock(kTimerBase + 0x20),
                                    kTimerLine, sim::camera::IspTimers::kClockHz);
        capture->FocusTimerSet(timer);
        lens = new CLandingActuator(clock, capture);
        ASSERT_EQ(capture->AttachDevice(kDeviceFocus, lens), 0);  // the filter's from now on
    }
    void TearDown() override {
        // The filter stops the timer when it goes, before the bench counts what is left.
        if (capture) {
            capture->Stop();
            delete capture;  // its sensor and actuator
            capture = nullptr;
            sensor = nullptr;
        }
        delete timer;
        focusInput.reset();
        focusResults.reset();
        EarlyCaptureStream::TearDown();
    }
    // Whether the lens is idle and the capture machine stopped within `frames` frame periods.
    bool ParkedWithin(int frames) {
        return StateWithin(IC_STATE_STOPPED, frames) && capture->FocusState() == FOCUS_STATE_IDLE;
    }
    // The auto-focus filter's result of an engine step (input 1, bound on the first).
    void FocusResultSend(uint16_t target, sAFMetaData r = {}) {
        if (!focusInput) {
            const size_t size[] = {sizeof(sAFMetaData)};
            const size_t align[] = {0};
            focusResults = std::make_unique<CBufferPoolStatic>("AFResults", nullptr, 2, 1, size,
                                                               align, nullptr);
            focusInput = std::make_unique<CPipe>("AF2IC", nullptr, 4);
            ASSERT_EQ(capture->BindInput(kChannel, 0, 1, focusInput.get()), 0);
        }
        CBuffer* buffer = focusResults->Get(kfx::os::kNoWait);
        ASSERT_NE(buffer, nullptr);
        r.request = 3;
        r.lensPos = target;
        std::memcpy(buffer->PlaneAddress(0), &r, sizeof r);
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 1;
        message.body.list.buffers[0] = buffer;
        ASSERT_EQ(focusInput->Post(&message, kfx::os::kWaitForever), 0);
        buffer->Release();
    }
    void FocusInputUnbind() {
        if (!focusInput)
            return;
        EXPECT_EQ(focusResults->BufferInPoolGet(), 2u) << "each result given back";
        ASSERT_EQ(capture->BindInput(kChannel, 0, 1, nullptr), 0);
    }
    // Waits until `ms` milliseconds after the start of the sensor's next frame.
    void IntoNextFrame(int ms) {
        const size_t seen = model->frames().size();
        for (int i = 0; i < 200 && model->frames().size() == seen; i++)
            Wait(1);
        ASSERT_GT(model->frames().size(), seen);
        Wait(ms);
    }
    // Waits until a moment between `fromUs` and `toUs` microseconds after the start of one of the
    // sensor's next frames.
    void InFrame(int fromUs, int toUs) {
        for (int i = 0; i < 400; i++) {
            Wait(1);
            if (model->frames().empty())
                continue;
            const sim::Time into = clock.now() - model->frames().back().start;
            if (into >= sim::Microseconds(fromUs) && into < sim::Microseconds(toUs))
                return;
        }
        FAIL() << "no moment " << fromUs << "-" << toUs << " us into a frame";
    }

    sim::camera::IspTimers timers{clock};
    CISPTimerFennel* timer = nullptr;
    CLandingActuator* lens = nullptr;
    std::unique_ptr<CBufferPoolStatic> focusResults;
    std::unique_ptr<CPipe> focusInput;
};

// The focus status queries give the focus control's words, the actuator's positions, the next
// step's position in 24.8 and the stabiliser's (none here: 0, 0); 114 gives the first two words.
// A reply too short for its record is refused and left as it came.
TEST_F(EarlyCaptureFocus, TheFocusStatusQueriesReportTheFocusControlAndTheActuator) {
    // A stream makes the focus control; its stop parks the lens.
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(ParkedWithin(20));
    lens->MoveToPosition(0x80);
    sAlderFocus* focus = capture->FocusSettings();
    ASSERT_NE(focus, nullptr);
    focus->stepping = 1;
    focus->targetPosition = 0x90;
    focus->stopPosition = 0x70;
    focus->nextPosition = 0x85;
    focus->nextFraction = 0x8000;
    for (const int32_t id : {111, 112}) {
        SCOPED_TRACE(id);
        sICCmdFocusStatus reply;
        std::memset(&reply, 0xA5, sizeof reply);
        ASSERT_EQ(PostFrame(*capture, id, reply), 0);
        EXPECT_EQ(reply.focusState, static_cast<uint32_t>(FOCUS_STATE_IDLE));
        EXPECT_EQ(reply.stepping, 1u);
        EXPECT_EQ(reply.targetPosition, 0x90u);
        EXPECT_EQ(reply.stopPosition, 0x70u);
        EXPECT_EQ(reply.currentPosition, 0x80u);
        EXPECT_EQ(reply.dacPosition, lens->FocusDACPositionGet());
        EXPECT_EQ(reply.nextPosition, 0x85 * 256 + 0x80);
        EXPECT_EQ(reply.oisX, 0);
        EXPECT_EQ(reply.oisY, 0);

        uint32_t shortReply[2] = {0xA5A5A5A5, 0xA5A5A5A5};
        EXPECT_EQ(PostFrame(*capture, id, shortReply), -1);
        EXPECT_EQ(shortReply[0], 0xA5A5A5A5u);
    }
    sICCmdApsValues values{0xA5A5A5A5, 0xA5A5A5A5};
    ASSERT_EQ(PostFrame(*capture, 114, values), 0);
    EXPECT_EQ(values.focusState, static_cast<uint32_t>(FOCUS_STATE_IDLE));
    EXPECT_EQ(values.stepping, 1u);
    uint32_t shortValue = 0xA5A5A5A5;
    EXPECT_EQ(PostFrame(*capture, 114, shortValue), -1);
    EXPECT_EQ(shortValue, 0xA5A5A5A5u);
}

// Below 60 frames per second a later frame's record carries where the actuator stands when it
// holds no position of its own, and keeps its own when it does; at 60 the record keeps what the
// focus path wrote.
TEST_F(EarlyCaptureFocus, BelowSixtyFramesASecondTheRecordCarriesTheActuatorsPosition) {
    const struct {
        const char* what;
        uint16_t rate;  // 8.8
        uint16_t at;    // where the actuator is put
        bool carried;
    } rows[] = {
        // The first stream's records hold no position: each takes the actuator's.
        {"30 fps, no position in the record", 30 * 256, 0x42, true},
        {"60 fps", 60 * 256, 0x37, false},
        // Each later start brings the lens back, and its records hold that position.
        {"30 fps, the record's own position", 30 * 256, 0x29, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(StartStreaming(), 0);
        Frames(8);
        lens->MoveToPosition(row.at);
        ASSERT_EQ(capture->ManualFrameRateSet(kChannel, row.rate,
                                              static_cast<eCICManualFrameRateMode>(1), true),
                  0);
        sink->frames.clear();
        Frames(4);
        // The record's rate is the one the sensor's frame length gives, within a step.
        size_t atRate = 0;
        for (const auto& frame : sink->frames) {
            if (frame.rate < row.rate || frame.rate > row.rate + 16)
                continue;
            atRate++;
            EXPECT_EQ(frame.af.lensPos == row.at, row.carried)
                << frame.number << " at " << frame.af.lensPos;
        }
        EXPECT_GE(atRate, 2u);
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        ASSERT_TRUE(ParkedWithin(20));
        ExpectAllBuffersBack();
    }
}

// With a focus actuator a fake receiver error comes from a timer, as many as the property asks,
// some 200 to 380 ms apart; each is recovered from as a real one is.
TEST_F(EarlyCaptureFocus, FakeReceiverErrorsComeFromATimerWhenTheCameraHasAFocusActuator) {
    constexpr unsigned kFakeTimer = 2;
    static constexpr unsigned kFakeTimerLine = kTimerLine + 1;
    timers.interrupt(kFakeTimer).Watch([this](bool high) { lines[kFakeTimerLine].Set(high); });
    CISPTimerFennel fake("ISPTimer2", nullptr, RegisterBlock(kTimerBase + 0x20 * kFakeTimer),
                         kFakeTimerLine, sim::camera::IspTimers::kClockHz);
    capture->FakeErrorTimerSet(&fake);
    Write(0x500, 1);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    const uint32_t recoveries = capture->MipiRecoveries();
    Write(0x501, 2);
    Wait(150);
    EXPECT_EQ(capture->MipiRecoveries(), recoveries) << "none before the timer's first period";
    Wait(250);
    EXPECT_EQ(capture->MipiRecoveries(), recoveries + 1);
    Wait(800);
    EXPECT_EQ(capture->MipiRecoveries(), recoveries + 2) << "two errors, and no more";
    EXPECT_FALSE(fake.IsStarted());
    Frames(3);
    EXPECT_EQ(capture->CaptureState(), IC_STATE_DMA) << "streaming again";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    EXPECT_TRUE(ParkedWithin(4));
    capture->Stop();  // before its timer goes
    delete capture;
    capture = nullptr;
    sensor = nullptr;
}

// A stop parks the lens: from 2 a quarter step of the distance, then the actuator's own way into
// standby, while the capture machine waits for it. The next start wakes the actuator and brings
// the lens back to 2 in quarter steps, each after 0.95 x 0.25 of the down step delay.
TEST_F(EarlyCaptureFocus, TheStopParksTheLensAndTheNextStartBringsItBackInQuarterSteps) {
    lens->CurrentPositionSet(2);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    EXPECT_TRUE(lens->moves.empty()) << "a lens standing awake where it stopped is not moved";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(ParkedWithin(4));
    ASSERT_EQ(lens->moves.size(), 1u);
    EXPECT_EQ(lens->moves[0].position, 0x18000u);
    EXPECT_EQ(lens->DriverStateGet(), kDriverStandby);
    EXPECT_EQ(lens->standbyState, IC_STATE_STOP_FOCUS);
    ExpectAllBuffersBack();

    lens->moves.clear();
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    EXPECT_EQ(lens->wakes, 1);
    EXPECT_EQ(lens->DriverStateGet(), kDriverActive);
    const uint32_t back[] = {0x14000, 0x18000, 0x1C000, 0x20000};
    ASSERT_EQ(lens->moves.size(), std::size(back));
    for (size_t k = 0; k < std::size(back); k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(lens->moves[k].position, back[k]);
        if (k > 1)  // the first step waits the actuator's wake-up, 0 here
            EXPECT_GE(lens->moves[k].at - lens->moves[k - 1].at, sim::Microseconds(950));
    }
    EXPECT_EQ(capture->FocusState(), FOCUS_STATE_IDLE);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    EXPECT_TRUE(ParkedWithin(4));
    EXPECT_EQ(lens->DriverStateGet(), kDriverStandby);
}

// A lens already at 0 is parked at once; an actuator that asks for time to enter or leave its
// standby is asked again after it, and the stop and the next start wait for it.
TEST_F(EarlyCaptureFocus, AParkFromZeroAndAnActuatorsStandbyWaitsAreSeenThrough) {
    struct Case {
        uint16_t from;
        int pending;
    };
    for (const Case c : {Case{0, 0}, Case{2, 1}}) {
        SCOPED_TRACE(c.from);
        ASSERT_EQ(StartStreaming(), 0);
        Frames(4);
        lens->CurrentPositionSet(c.from);
        lens->standbyPending = c.pending;
        lens->standbyCalls = 0;
        lens->moves.clear();
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        ASSERT_TRUE(ParkedWithin(4));
        EXPECT_EQ(lens->moves.size(), c.from ? 1u : 0u) << "a lens at 0 is not moved";
        EXPECT_EQ(lens->DriverStateGet(), kDriverStandby);
        EXPECT_EQ(lens->standbyCalls, 1 + c.pending);
        ExpectAllBuffersBack();
        if (c.pending == 0)
            continue;
        lens->moves.clear();
        lens->wakePending = c.pending;
        lens->wakes = 0;
        ASSERT_EQ(StartStreaming(), 0);
        Frames(4);
        EXPECT_EQ(lens->wakes, 1 + c.pending) << "the wake is asked again after its wait";
        EXPECT_FALSE(lens->moves.empty()) << "the lens comes back once awake";
        EXPECT_EQ(capture->FocusState(), FOCUS_STATE_IDLE);
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        EXPECT_TRUE(ParkedWithin(4));
    }
}

// A move asked for while the lens parks is not taken: the lens is not moved and no frame claims
// the position; the park ends as it would have. (A final move to 0 parks the lens in a stream.)
TEST_F(EarlyCaptureFocus, AMoveAskedForWhileTheLensParksIsIgnored) {
    lens->CurrentPositionSet(2);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    capture->FocusSettings()->finalMoveOption = 1;
    lens->standbyPending = 1000;  // the park waits in its end until the case lets it finish
    lens->moves.clear();
    capture->FocusPositionUpdate(0);
    for (int i = 0; i < 200 && lens->standbyCalls == 0; i++)
        Wait(1);
    ASSERT_GT(lens->standbyCalls, 0) << "the lens reached 0 and waits for its standby";
    ASSERT_EQ(capture->FocusState(), FOCUS_STATE_PARKING);
    const size_t moved = lens->moves.size();
    const size_t from = sink->frames.size();
    const size_t delayed = capture->DelayedFocusCount();
    capture->FocusPositionUpdate(100);
    EXPECT_EQ(capture->DelayedFocusCount(), delayed);
    Frames(4);
    EXPECT_EQ(lens->moves.size(), moved) << "the lens is not moved";
    ASSERT_GT(sink->frames.size(), from);
    for (size_t n = from; n < sink->frames.size(); n++)
        EXPECT_NE(sink->frames[n].af.lensPos, 100) << "frame " << n << " claims the position";
    lens->standbyPending = 0;
    for (int i = 0; i < 200 && capture->FocusState() != FOCUS_STATE_IDLE; i++)
        Wait(1);
    EXPECT_EQ(capture->FocusState(), FOCUS_STATE_IDLE);
    EXPECT_EQ(lens->DriverStateGet(), kDriverStandby);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    EXPECT_TRUE(ParkedWithin(4));
    ExpectAllBuffersBack();
}

// A lens controller as the filter sees it through its link: it notes each move handed over and
// carries it out on the actuator only when the filter next asks whether it is still owed, after
// `late` such questions (0: at once), or at the next move; the actuator's own move log then stays
// empty, as it does for a lens the filter does not write itself.
class CMoveRecordingLink final : public CFocusLensLink {
public:
    explicit CMoveRecordingLink(CAutoFocusDevice* lens) : m_lens(lens) {}
    struct sMove {
        size_t camera;
        uint32_t position;  // 16.16
        bool withFraction;
    };
    uint32_t ApsRunMode(size_t) const override { return 0; }
    int LensSample(size_t, const sFocusLensSample&) override { return 0; }
    int LensMove(size_t camera, uint16_t position, uint16_t fraction, bool withFraction) override {
        if (answer != 0)
            return answer;
        CarryOut();
        moves.push_back({camera, uint32_t{position} << 16 | fraction, withFraction});
        m_position = position;
        m_owed = true;
        m_asked = 0;
        if (late == 0)
            CarryOut();
        return 0;
    }
    bool LensMoveOwed(size_t) const override {
        if (m_owed && ++m_asked > late)
            CarryOut();
        return m_owed;
    }
    std::vector<sMove> moves;
    unsigned late = 0;
    // Otherwise kLensMoveNotHandled (no controller drives the camera's actuator) or a failed post.
    int answer = 0;

private:
    void CarryOut() const {
        if (m_owed && m_lens)
            m_lens->CurrentPositionSet(m_position);
        m_owed = false;
    }
    CAutoFocusDevice* m_lens;
    uint16_t m_position = 0;
    mutable bool m_owed = false;
    mutable unsigned m_asked = 0;
};

// Where a lens controller drives the actuator the filter hands it every step and writes the
// actuator no more: the park's quarter step and the way back in quarter steps, each with its
// fraction (a move of at most two positions). A controller that carries a step out late delays the
// step's end, which is judged on where the lens then stands: the park ends with the lens at its
// last step, and the way back takes the same four steps.
TEST_F(EarlyCaptureFocus, TheStepsGoThroughTheLensControllerAndEachEndWaitsForItsMove) {
    for (const unsigned late : {0u, 6u}) {
        SCOPED_TRACE(late);
        CMoveRecordingLink link(lens);
        link.late = late;
        capture->FocusLensLinkSet(&link);
        lens->Standby(false);  // awake where the last stream left it: the start moves nothing
        lens->CurrentPositionSet(2);
        ASSERT_EQ(StartStreaming(), 0);
        Frames(4);
        EXPECT_TRUE(link.moves.empty());
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        ASSERT_TRUE(ParkedWithin(4));
        ASSERT_EQ(link.moves.size(), 1u);
        EXPECT_EQ(link.moves[0].camera, kChannel);
        EXPECT_EQ(link.moves[0].position, 0x18000u);
        EXPECT_TRUE(link.moves[0].withFraction);
        EXPECT_EQ(lens->standbyPosition, 1) << "the park ends once its step is carried out";
        EXPECT_EQ(lens->DriverStateGet(), kDriverStandby);

        link.moves.clear();
        ASSERT_EQ(StartStreaming(), 0);
        Frames(4);
        const uint32_t back[] = {0x14000, 0x18000, 0x1C000, 0x20000};
        ASSERT_EQ(link.moves.size(), std::size(back));
        for (size_t k = 0; k < std::size(back); k++) {
            EXPECT_EQ(link.moves[k].position, back[k]) << k;
            EXPECT_TRUE(link.moves[k].withFraction) << k;
        }
        EXPECT_EQ(lens->CurrentPositionGet(), 2);
        EXPECT_EQ(capture->FocusState(), FOCUS_STATE_IDLE);
        EXPECT_TRUE(lens->moves.empty()) << "the filter wrote the actuator itself";
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        ASSERT_TRUE(ParkedWithin(4));
        capture->FocusLensLinkSet(nullptr);
    }
}

// A move handed to a lens controller that carries it out late leaves the actuator where it
// stood: a request for that position, made at once, is still a move (back), not a request already
// met. The lens ends where it was last asked to be, and the request is not reported completed.
TEST_F(EarlyCaptureFocus, ARequestForWhereTheLensStoodWhileAMoveIsUnderWayIsStillMoved) {
    CMoveRecordingLink link(lens);
    link.late = 6;
    capture->FocusLensLinkSet(&link);
    lens->Standby(false);
    lens->CurrentPositionSet(2);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    ASSERT_EQ(capture->FocusPositionSet(kChannel, 0x81, 40, true), 0);
    ASSERT_EQ(capture->FocusPositionSet(kChannel, 0x82, 2, true), 0);
    Frames(6);
    EXPECT_NE(capture->FocusCompletedTag(), 0x82u) << "the lens was on its way to 40";
    EXPECT_EQ(lens->CurrentPositionGet(), 2);
    ASSERT_FALSE(link.moves.empty());
    EXPECT_EQ(link.moves.back().position >> 16, 2u) << "the last move asked for is the lens's";
    EXPECT_EQ(capture->FocusState(), FOCUS_STATE_IDLE);
    EXPECT_EQ(capture->FocusRequestTag(), 0x82u);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(ParkedWithin(4));
    capture->FocusLensLinkSet(nullptr);
}

// A request for where a move still under way is taking the lens is not met yet: the lens still
// stands elsewhere.
TEST_F(EarlyCaptureFocus, ARequestForWhereAMoveUnderWayGoesIsNotMetBeforeTheLensIsThere) {
    CMoveRecordingLink link(lens);
    link.late = 6;
    capture->FocusLensLinkSet(&link);
    lens->Standby(false);
    lens->CurrentPositionSet(2);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    ASSERT_EQ(capture->FocusPositionSet(kChannel, 0x81, 40, true), 0);
    ASSERT_EQ(capture->FocusPositionSet(kChannel, 0x82, 40, true), 0);
    Frames(1);  // both taken; the move is still owed
    ASSERT_EQ(capture->FocusRequestTag(), 0x82u);
    ASSERT_EQ(lens->CurrentPositionGet(), 2);
    EXPECT_NE(capture->FocusCompletedTag(), 0x82u) << "the lens was still at 2";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(ParkedWithin(4));
    capture->FocusLensLinkSet(nullptr);
}

// Without a timer to pace steps a move is one write of the target, without a fraction: the lens
// controller's where it drives the actuator, the filter's own where it does not or where the
// controller cannot take the move.
TEST_F(EarlyCaptureFocus, WithoutAStepTimerAMoveIsOneWriteByTheControllerOrTheFilter) {
    capture->FocusTimerSet(nullptr);  // before the first start, which takes the timer
    CMoveRecordingLink link(lens);
    capture->FocusLensLinkSet(&link);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    for (const int answer : {0, CFocusLensLink::kLensMoveNotHandled, -1}) {
        SCOPED_TRACE(answer);
        link.answer = answer;
        const bool handled = answer == 0;
        link.moves.clear();
        lens->moves.clear();
        // Two positions away: a paced move would land in quarter steps.
        const auto target = static_cast<uint16_t>(lens->CurrentPositionGet() + 2);
        capture->FocusPositionUpdate(target);
        Frames(3);
        EXPECT_EQ(lens->CurrentPositionGet(), target);
        if (handled) {
            ASSERT_EQ(link.moves.size(), 1u);
            EXPECT_EQ(link.moves[0].position, uint32_t{target} << 16);
            EXPECT_FALSE(link.moves[0].withFraction);
            EXPECT_TRUE(lens->moves.empty());
        } else {
            EXPECT_TRUE(link.moves.empty());
            ASSERT_EQ(lens->moves.size(), 1u);
            EXPECT_EQ(lens->moves[0].position, uint32_t{target} << 16);
        }
    }
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    EXPECT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    capture->FocusLensLinkSet(nullptr);
}

// Through the real lens controller on channel 2, whose driver holds the filter's actuator: the
// controller's task moves the lens, which reaches its target, and the park ends in standby. A
// channel the controller holds no driver for is moved by the filter itself.
TEST_F(EarlyCaptureFocus, TheLensControllerMovesTheLensOnItsTaskAndTheParkEnds) {
    auto* controller = new CLensControllerFennel("FlowFennelLensController", nullptr, 50, 96, 4);
    ASSERT_EQ(controller->Setup(), 0);
    ASSERT_EQ(controller->Start(), 0);
    CLensControllerLink link;
    link.LensControllerSet(controller);
    capture->FocusLensLinkSet(&link);

    // No driver on the channel yet: the filter moves the lens.
    lens->CurrentPositionSet(2);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    lens->moves.clear();
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(ParkedWithin(4));
    ASSERT_EQ(lens->moves.size(), 1u);
    EXPECT_EQ(lens->moves[0].task, capture->Task());

    ASSERT_EQ(controller->SetupLensDeviceByChannel(kChannel, lens, nullptr, nullptr, nullptr), 0);
    lens->moves.clear();
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    const uint32_t back[] = {0x14000, 0x18000, 0x1C000, 0x20000};
    ASSERT_EQ(lens->moves.size(), std::size(back));
    for (size_t k = 0; k < std::size(back); k++) {
        EXPECT_EQ(lens->moves[k].position, back[k]) << k;
        EXPECT_EQ(lens->moves[k].task, controller->Task()) << k;
    }
    EXPECT_EQ(lens->CurrentPositionGet(), 2) << "the lens reached its target";
    EXPECT_EQ(capture->FocusState(), FOCUS_STATE_IDLE);

    lens->moves.clear();
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(ParkedWithin(4)) << "the park ends";
    ASSERT_EQ(lens->moves.size(), 1u);
    EXPECT_EQ(lens->moves[0].task, controller->Task());
    EXPECT_EQ(lens->standbyPosition, 1);
    EXPECT_EQ(lens->DriverStateGet(), kDriverStandby);
    EXPECT_FALSE(controller->MoveOwed(kChannel));
    capture->FocusLensLinkSet(nullptr);
    delete controller;  // its driver holds the actuator, which the filter keeps
}

// A strobe that notes what the pre-flash weighing asks of it, and whose external parameters ask
// for other latencies than the pulse's fixed ones.
class CWeighingStrobe final : public CStrobeLM3566 {
public:
    using CStrobeLM3566::CStrobeLM3566;
    uint32_t Fp2Cpre(uint8_t lens, uint32_t a, uint32_t b, uint32_t c, uint16_t d, uint16_t e,
                     uint32_t clock) override {
        weighedWith.push_back(c);
        lensWeighed.push_back(lens);
        return CStrobeLM3566::Fp2Cpre(lens, a, b, c, d, e, clock);
    }
    void GetExtFlashParams(sExternalFlashParams* params) override {
        *params = {};
        params->externalEnable = 1;
        params->onLatency = 3000;
        params->offLatency = 5000;
    }
    void SetCCT(uint16_t cct, uint32_t lux) override {
        colourTemperatures.push_back(cct);
        CStrobeLM3566::SetCCT(cct, lux);
    }
    eFlashLEDType GetLEDType() const override { return reportedType; }
    std::vector<uint32_t> weighedWith;  // the clock share of each weighing
    std::vector<uint8_t> lensWeighed;   // and the lens value it was given
    std::vector<uint16_t> colourTemperatures;
    eFlashLEDType reportedType = eFlashLEDType::Unknown;
};

// The IMX403's driver that notes the main flash's pulses; `delayed`, with the update delays 2
// and 1 of kDelayedProfile's chip.
class CPulseSensor final : public CImageSensorIMX403 {
public:
    explicit CPulseSensor(CSMBusController* bus, bool delayed = false)
        : CImageSensorIMX403("CH2Pulse", nullptr, bus, nullptr), m_delayed(delayed) {}
    uint32_t ExposureUpdateDelayGet() const override {
        return m_delayed ? 2 : CImageSensorIMX403::ExposureUpdateDelayGet();
    }
    uint32_t GainUpdateDelayGet() const override {
        return m_delayed ? 1 : CImageSensorIMX403::GainUpdateDelayGet();
    }
    int FlashOutPulseConfig(float delayUs, float widthUs) override {
        pulses.push_back(
            {delayUs, widthUs, analogGains.empty() ? uint16_t{0} : analogGains.back()});
        return CImageSensorIMX403::FlashOutPulseConfig(delayUs, widthUs);
    }
    using CImageSensorIMX403::AnalogGainUpdate;
    using CImageSensorIMX403::DigitalGainUpdate;
    int AnalogGainUpdate(uint16_t gain, uint16_t second) override {
        analogGains.push_back(gain);
        return CImageSensorIMX403::AnalogGainUpdate(gain, second);
    }
    int DigitalGainUpdate(uint16_t gain, uint16_t second) override {
        digitalGains.push_back(gain);
        return CImageSensorIMX403::DigitalGainUpdate(gain, second);
    }
    struct sPulse {
        float start;
        float width;
        uint16_t analogGain;  // the last the sensor was given before it
    };
    std::vector<sPulse> pulses;
    std::vector<uint16_t> analogGains, digitalGains;  // as the exposure updates write them

private:
    bool m_delayed;
};

// A board's supply that notes each switch of the photometer's supply and the flash's state then.
class CFlashSupply final : public CPowerSupply {
public:
    explicit CFlashSupply(const CImageCaptureAlder* const& capture)
        : CPowerSupply("FlashSupply", nullptr, 0), m_capture(capture) {
        Run();
        WaitTaskReady();
    }
    struct sSwitch {
        bool on;
        int flashState;
    };
    std::vector<sSwitch> switches;

protected:
    void CmdInit(bool) override {}
    bool CmdTurnOnDevicePower(uint32_t word) override { return Note(word, true); }
    bool CmdTurnOffDevicePower(uint32_t word) override { return Note(word, false); }
    uint32_t ConvertPowerRailBitfields(size_t, ePowerRail kind) const override { return kind; }

private:
    bool Note(uint32_t word, bool on) {
        if (word == POWER_RAIL_QUINCE)
            switches.push_back({on, m_capture ? m_capture->FlashState() : -1});
        return true;
    }
    const CImageCaptureAlder* const& m_capture;
};

// Channel 2 with a lens and an LED flash.
class EarlyCaptureFlash : public EarlyCaptureFocus {
protected:
    void SetUp() override {
        makeSensor = [this](CSMBusController* bus) -> CImageSensor* {
            delete CImageSensorIMX403::IsAttached(bus, "CH2Probe", nullptr, nullptr, 0, 0);
            return pulseSensor = new CPulseSensor(bus, delayedSensor);
        };
        EarlyCaptureFocus::SetUp();
        if (HasFatalFailure())
            return;
        flashBus = std::make_unique<sensor_rig::DirectBus>();
        chip = std::make_unique<sim::camera::Lm3566>();
        flashBus->Attach(sim::camera::Lm3566::kAddress, *chip);
        chip->PowerChanged(true);
        strobe = std::make_unique<CWeighingStrobe>("CH2Strobe", nullptr, 0, flashBus.get());
        ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, strobe.get()), 0);
    }
    void TearDown() override {
        if (capture)
            EXPECT_EQ(capture->AttachDevice(kDeviceStrobe, nullptr), 0);
        strobe.reset();
        chip.reset();
        flashBus.reset();
        EarlyCaptureFocus::TearDown();
    }
    // The exposure filter's result that ends its step of the sequence: 2 ms at twice the gain,
    // or `us` at `gain`.
    void FlashStepSend(uint32_t us = 2000, uint16_t gain = 512) {
        CBuffer* buffer = aePool->Get(kfx::os::kNoWait);
        ASSERT_NE(buffer, nullptr);
        auto* result = static_cast<sAEMetaData*>(buffer->PlaneAddress(0));
        std::memset(result, 0, sizeof(*result));
        result->requestedContextConfig = kAENoContextConfig;
        result->updateFlags =
            kAEUpdateFlashExposure | kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFrameLength;
        result->vFrameSize = sensor->TotalVGet();
        result->exposure = static_cast<uint32_t>(uint64_t{us} * profile->pixelClockHz / 1000000);
        result->analogGain = gain;
        result->digitalGain = 256;
        result->sensorDigitalGain = 256;
        result->flash.exposureUs = kFlashExposureUs;
        result->flashStatus = 1;
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 1;
        message.body.list.buffers[0] = buffer;
        ASSERT_EQ(exposures->Post(&message, kfx::os::kWaitForever), 0);
        buffer->Release();
    }
    // A flash at full current after 10 ms (`shape` sets the rest of the request), asked on a
    // stream two frames in: one frame later it is in its first pre-flash.
    void FlashBegin(const std::function<void(sCICFlashParam&)>& shape = {}) {
        ASSERT_EQ(StartStreaming(), 0);
        Frames(2);
        sCICFlashParam request{};
        request.delayMs = 10;
        request.current = 0xFFFF;
        if (shape)
            shape(request);
        ASSERT_EQ(capture->DoFlash(kChannel, &request), 0);
        Frames(1);
        ASSERT_EQ(capture->FlashState(), CImageCaptureCore::kFlashPreflash1);
    }
    // Through the pre-flash to the main flash's wait for its exposure.
    void ToTheMainFlash() {
        ASSERT_NO_FATAL_FAILURE(FlashBegin());
        FlashStepSend();
        Wait(1);
        capture->SignalFlashAWBDone(true);
        ASSERT_EQ(capture->FlashState(), CImageCaptureCore::kFlashPreflashDone);
        Wait(12);
        ASSERT_EQ(capture->FlashState(), CImageCaptureCore::kFlashMainDelayDone);
    }
    bool FlashStateWithin(int state, int ms) {
        for (int i = 0; i < ms && capture->FlashState() != state; i++)
            Wait(1);
        return capture->FlashState() == state;
    }
    static constexpr uint32_t kFlashExposureUs = 2000;
    bool delayedSensor = false;
    std::unique_ptr<sensor_rig::DirectBus> flashBus;
    std::unique_ptr<sim::camera::Lm3566> chip;
    std::unique_ptr<CWeighingStrobe> strobe;
    CPulseSensor* pulseSensor = nullptr;
};

// The family's strobe weighs the pre-flash with a fifteenth of the sensor clock, and the main
// flash's pulse, not timed by the exposure, starts 1800 us before the exposure and lasts 2400 us
// past the readout whatever latencies the strobe's external parameters give.
TEST_F(EarlyCaptureFlash, ThePreFlashWeighsAFifteenthOfTheClockAndTheMainPulseHasFixedLatencies) {
    using C = CImageCaptureCore;
    CFlashSupply supply(capture);
    ASSERT_NO_FATAL_FAILURE(FlashBegin([](sCICFlashParam& r) { r.flashValue = 77; }));
    FlashStepSend();
    Wait(1);
    capture->SignalFlashAWBDone(true);
    ASSERT_EQ(capture->FlashState(), C::kFlashPreflashDone) << "no focus stage asked for";
    Wait(12);
    ASSERT_EQ(capture->FlashState(), C::kFlashMainDelayDone);
    FlashStepSend();
    Frames(6);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();

    ASSERT_EQ(strobe->weighedWith.size(), 1u);
    EXPECT_EQ(strobe->weighedWith[0], sensor->ClockGet() / 15);
    ASSERT_EQ(pulseSensor->pulses.size(), 1u);
    EXPECT_FLOAT_EQ(pulseSensor->pulses[0].start, -1800.0f);
    // The lit frame's record carries the readout that the pulse lasts past.
    ASSERT_FALSE(sink->frames.empty());
    EXPECT_FLOAT_EQ(pulseSensor->pulses[0].width,
                    static_cast<float>(kFlashExposureUs + sink->frames.back().readoutUs + 2400))
        << "2400 us past the readout, not the strobe's 5000";
    // The photometer's supply is cut as the armed sequence starts its pre-flash and is back at
    // the first frame end after the sequence, once each.
    ASSERT_EQ(supply.switches.size(), 2u);
    EXPECT_FALSE(supply.switches[0].on);
    EXPECT_EQ(supply.switches[0].flashState, C::kFlashRequested);
    EXPECT_TRUE(supply.switches[1].on);
    EXPECT_EQ(supply.switches[1].flashState, C::kFlashCooldown);
}

// In the focus stage of the pre-flash the strobe is weighed again for the focus result that
// said it was done, once, with the lens where that focus left it: a later focus result without
// that word leaves it as it is.
TEST_F(EarlyCaptureFlash, TheFocusStageWeighsThePreFlashOnceForTheFocusThatFinished) {
    using C = CImageCaptureCore;
    lens->CurrentPositionSet(0x123);
    ASSERT_NO_FATAL_FAILURE(FlashBegin([](sCICFlashParam& r) { r.preflashWithFocus = 1; }));
    ASSERT_FALSE(strobe->lensWeighed.empty());
    EXPECT_EQ(strobe->lensWeighed[0], 0x23) << "the lens position's low byte";
    FlashStepSend();
    Wait(1);
    capture->SignalFlashAWBDone(true);
    Wait(1);
    ASSERT_EQ(capture->FlashState(), C::kFlashPreflash2) << "the focus stage";
    const size_t weighed = strobe->weighedWith.size();
    lens->CurrentPositionSet(0x1A7);
    capture->SignalFlashAFDone(true);
    Wait(1);
    ASSERT_EQ(strobe->weighedWith.size(), weighed + 1) << "weighed for the finished focus";
    EXPECT_EQ(strobe->lensWeighed.back(), 0xA7) << "where the focus run left the lens";
    capture->SignalFlashAFDone(false);
    Wait(1);
    EXPECT_EQ(strobe->weighedWith.size(), weighed + 1) << "not again for a later result";
    EXPECT_FALSE(capture->FlashAFDone());
}

// A capture preparation posted from a task of its own, as the host's would be.
struct sHeldPrepare {
    CICBase* capture;
    std::atomic<int> answer{1};
    std::atomic<bool> done{false};
};
void PostCapturePrepareAndWait() {
    auto* held = static_cast<sHeldPrepare*>(kfx::os::TaskArgument(kfx::os::TaskSelf()));
    held->answer =
        held->capture->CapturePrepare(kChannel, static_cast<eCICStillCapturePrepareType>(0));
    held->done = true;
}

// A capture preparation is answered at once while no flash runs; during a flash sequence its
// poster waits until the main flash is over and the cool-down begins.
TEST_F(EarlyCaptureFlash, ACapturePreparationDuringAFlashIsAnsweredWhenTheFlashEnds) {
    using C = CImageCaptureCore;
    CFlashSupply supply(capture);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    EXPECT_EQ(capture->CapturePrepare(kChannel, static_cast<eCICStillCapturePrepareType>(0)), 0)
        << "no flash: at once";
    sCICFlashParam request{};
    request.delayMs = 10;
    request.current = 0xFFFF;
    ASSERT_EQ(capture->DoFlash(kChannel, &request), 0);
    Frames(1);
    ASSERT_EQ(capture->FlashState(), C::kFlashPreflash1);

    sHeldPrepare held{capture};
    std::vector<uint8_t> stack(kfx::os::TaskStackBytes(16384), 0);
    kfx::os::TaskStart(kfx::os::TaskCreate(
        {"HostPrepare", 40, stack.data(), stack.size(), PostCapturePrepareAndWait, &held, false}));
    Wait(2);
    EXPECT_FALSE(held.done) << "the flash runs";
    FlashStepSend();
    Wait(1);
    capture->SignalFlashAWBDone(true);
    Wait(12);
    ASSERT_EQ(capture->FlashState(), C::kFlashMainDelayDone);
    EXPECT_FALSE(held.done);
    FlashStepSend();
    for (int i = 0; i < 200 && capture->FlashState() != C::kFlashCooldown; i++)
        Wait(1);
    ASSERT_EQ(capture->FlashState(), C::kFlashCooldown);
    Wait(1);
    EXPECT_TRUE(held.done) << "answered as the cool-down starts";
    EXPECT_EQ(held.answer, 0);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// A tear-down during the flash ends it as a stop does: a capture preparation held for the flash is
// answered, and the request is over.
TEST_F(EarlyCaptureFlash, ACapturePreparationHeldForTheFlashIsAnsweredAtATearDown) {
    CFlashSupply supply(capture);
    ASSERT_NO_FATAL_FAILURE(FlashBegin());
    ASSERT_TRUE(capture->FlashRequestActive());
    sHeldPrepare held{capture};
    std::vector<uint8_t> stack(kfx::os::TaskStackBytes(16384), 0);
    kfx::os::TaskStart(kfx::os::TaskCreate(
        {"HostPrepare", 40, stack.data(), stack.size(), PostCapturePrepareAndWait, &held, false}));
    Frames(1);  // the frame that runs the preparation
    ASSERT_EQ(capture->FlashState(), CImageCaptureCore::kFlashPreflash1);
    ASSERT_FALSE(held.done) << "held for the flash";
    ASSERT_EQ(capture->TearDown(), 0);
    for (int i = 0; i < 10 && !held.done; i++)
        Wait(1);
    EXPECT_TRUE(held.done) << "answered at the tear-down";
    EXPECT_EQ(held.answer, 0);
    EXPECT_FALSE(capture->FlashRequestActive());
    EXPECT_EQ(capture->FlashState(), CImageCaptureCore::kFlashOff);
}

// A capture preparation posted during the cool-down after a flash is answered when the cool-down
// ends, with no further flash and no stop.
TEST_F(EarlyCaptureFlash, ACapturePreparationInTheCoolDownIsAnsweredWhenItEnds) {
    using C = CImageCaptureCore;
    ASSERT_NO_FATAL_FAILURE(FlashBegin());
    FlashStepSend();
    Wait(1);
    capture->SignalFlashAWBDone(true);
    Wait(12);
    ASSERT_EQ(capture->FlashState(), C::kFlashMainDelayDone);
    FlashStepSend();
    for (int i = 0; i < 200 && capture->FlashState() != C::kFlashCooldown; i++)
        Wait(1);
    ASSERT_EQ(capture->FlashState(), C::kFlashCooldown);

    sHeldPrepare held{capture};
    std::vector<uint8_t> stack(kfx::os::TaskStackBytes(16384), 0);
    kfx::os::TaskStart(kfx::os::TaskCreate(
        {"HostPrepare", 40, stack.data(), stack.size(), PostCapturePrepareAndWait, &held, false}));
    Wait(2);
    ASSERT_EQ(capture->FlashState(), C::kFlashCooldown) << "the strobe's cool-down is longer";
    EXPECT_FALSE(held.done) << "the cool-down runs";
    for (int i = 0; i < 2000 && capture->FlashState() != C::kFlashOff; i++)
        Wait(1);
    ASSERT_EQ(capture->FlashState(), C::kFlashOff);
    Wait(1);
    EXPECT_TRUE(held.done) << "answered as the cool-down ends";
    EXPECT_EQ(held.answer, 0);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// A stabiliser that stays where it is and notes its position reads, drives and boost switches.
class CCountingStabiliser final : public COisDevice {
public:
    CCountingStabiliser() : COisDevice("CH2Ois", nullptr, nullptr, 0) {}
    int MoveToPosition(uint16_t) override { return 0; }
    void OisMoveToPosition(int, int, int*, int*) override {}
    void OisPositionConstrained(int&, int&) override {}
    void OisSetRawActuatorValue(short x, short y) override { drives.push_back({x, y}); }
    void OisStandby() override { standbys++; }
    int OisTriggerPositionRead() override {
        reads++;
        return 0;
    }
    void TorvexBoostEnable(bool on) override { boosts.push_back(on); }
    void OisGetPosition(int*, int*, bool) override {}
    void OisGetLastDriveValue(int*, int*) override {}
    void OisGetRawActuatorValue(short*, short*) override {}
    void OisGetRawSensorMeasurement(short*, short*, bool, short*, short*) override {}
    bool OisGetActuatorIsSaturated() override { return false; }
    uint16_t OisGetMeanTorvexCurrent() override { return 0; }
    void OisTemperatureGet(uint16_t*) override {}
    void OisCalibrationDataGet(sOisCalData*) override {}
    void OisCalibrationDataSet(const sOisCalData* cal) override { calibrations.push_back(*cal); }
    void OisHardStopPositionsGet(int*, int*, int*, int*, bool, bool) override {}
    std::vector<sOisCalData> calibrations;
    struct sDrive {
        short x, y;
    };
    std::vector<sDrive> drives;
    std::vector<bool> boosts;
    int reads = 0;
    int standbys = 0;
};

// While a flash sequence holds the exposure the manual gain commands, and the exposure with the
// projector's mode, change nothing; once the sequence is over they apply again.
// The flash machine is the filter's "FSMFlash".
TEST_F(EarlyCaptureFlash, TheFlashMachineIsNamedAfterTheFilter) {
    ASSERT_NE(capture->FlashMachineName(), nullptr);
    EXPECT_STREQ(capture->FlashMachineName(), "IC02FSMFlash");
}

// The manual torch is given the frame's second (display) colour temperature for the LED types 6
// and 9 that the driver reports, its first for any other, whatever kind the configuration gave.
TEST_F(EarlyCaptureFlash, TheManualTorchTakesItsColourTemperatureByTheDriversLedType) {
    constexpr uint16_t kCct = 5100, kDisplayCct = 4200;
    struct {
        eFlashLEDType reported;
        eFlashLEDType configured;
        uint16_t expected;
    } const cases[] = {
        {eFlashLEDType::DualLED, eFlashLEDType::Unknown, kDisplayCct},
        {static_cast<eFlashLEDType>(9), eFlashLEDType::Default, kDisplayCct},
        {eFlashLEDType::Default, eFlashLEDType::DualLED, kCct},
    };
    rig->link.reset();  // no frames: the record under way stays the one written here
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.reported));
        strobe->reportedType = c.reported;
        strobe->SetLEDType(c.configured, 0);
        strobe->colourTemperatures.clear();
        ASSERT_EQ(StartStreaming(), 0);
        sMetaData* record = capture->FrameRecord();
        ASSERT_NE(record, nullptr);
        record->awb.cct = kCct;
        record->awb.cctDisplay = kDisplayCct;
        sICCmdLEDTorchManualSet torch{.level = 10};
        ASSERT_EQ(PostFrame(*capture, 79, torch), 0);
        EXPECT_EQ(strobe->colourTemperatures, std::vector<uint16_t>{c.expected});
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    }
}

// The torch takes the stream's colour temperature once the stream's first frame has been written;
// a stream started whose first frame has not come yet lights it without one.
TEST_F(EarlyCaptureFlash, TheTorchTakesTheColourTemperatureOnlyAfterTheFirstFrame) {
    const auto torch = [&] {
        strobe->colourTemperatures.clear();
        sICCmdLEDTorchSet on{.level = 10};
        ASSERT_EQ(PostFrame(*capture, 33, on), 0);
        sICCmdNone off{};
        ASSERT_EQ(PostFrame(*capture, 35, off), 0);
    };
    bool linkUp = false;  // the first frame waits
    front->SetLink(kChannel, [&linkUp] { return linkUp; });
    ASSERT_EQ(StartStreaming(), 0);
    torch();
    EXPECT_TRUE(strobe->colourTemperatures.empty()) << "started, no frame yet";
    linkUp = true;
    Frames(2);
    torch();
    EXPECT_EQ(strobe->colourTemperatures.size(), 1u) << "after the first frame";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    front->SetLink(kChannel, nullptr);
    ExpectAllBuffersBack();
}

TEST_F(EarlyCaptureFlash, TheManualGainsGiveWayToAFlashUntilItEnds) {
    using C = CImageCaptureCore;
    constexpr uint16_t kAnalogue = 384, kSensorDigital = 288, kDigital = 320, kWithMode = 336;
    ASSERT_NO_FATAL_FAILURE(FlashBegin());
    const size_t before = sink->frames.size();
    pulseSensor->analogGains.clear();
    pulseSensor->digitalGains.clear();
    ASSERT_EQ(capture->ManualAnalogGainSet(kChannel, kAnalogue, true), 0);
    ASSERT_EQ(capture->ManualSensorDigitalGainSet(kChannel, kSensorDigital, true), 0);
    ASSERT_EQ(capture->ManualDigitalGainSet(kChannel, kDigital, true), 0);
    ASSERT_EQ(capture->ManualExposureGainProjectorSet(kChannel, 3000, 256, 256, kWithMode, 0,
                                                      nullptr, 0, true),
              0);
    FlashStepSend();
    Wait(1);
    capture->SignalFlashAWBDone(true);
    Wait(12);
    ASSERT_EQ(capture->FlashState(), C::kFlashMainDelayDone);
    FlashStepSend();
    for (int i = 0; i < 200 && capture->FlashState() != C::kFlashCooldown; i++)
        Wait(1);
    ASSERT_EQ(capture->FlashState(), C::kFlashCooldown);
    Frames(2);
    ASSERT_GT(sink->frames.size(), before + 3);
    for (size_t i = before; i < sink->frames.size(); i++) {
        const sAEMetaData& ae = sink->frames[i].ae;
        EXPECT_NE(ae.analogGain, kAnalogue) << "frame " << sink->frames[i].number;
        EXPECT_NE(ae.sensorDigitalGain, kSensorDigital) << "frame " << sink->frames[i].number;
        EXPECT_NE(ae.digitalGain, kDigital) << "frame " << sink->frames[i].number;
        EXPECT_NE(ae.digitalGain, kWithMode) << "frame " << sink->frames[i].number;
    }
    // The flash's own results overwrite the records; the sensor's writes show what was held:
    // only the flash's steps (analogue 512, sensor digital 256) reach it.
    ASSERT_FALSE(pulseSensor->analogGains.empty());
    for (uint16_t gain : pulseSensor->analogGains)
        EXPECT_EQ(gain, 512);
    for (uint16_t gain : pulseSensor->digitalGains)
        EXPECT_EQ(gain, 256);

    ASSERT_EQ(capture->ManualDigitalGainSet(kChannel, kDigital, true), 0);
    Frames(4);
    EXPECT_EQ(sink->frames.back().ae.digitalGain, kDigital) << "the flash is over";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// The sensor of kDelayedProfile (delays 2 and 1) behind the flash.
class EarlyCaptureFlashDelays : public EarlyCaptureFlash {
protected:
    void SetUp() override {
        profile = &kDelayedProfile;
        delayedSensor = true;
        EarlyCaptureFlash::SetUp();
    }
};

// With delays of 2 and 1 the main flash's result reaches the sensor over three frame starts: the
// time, then the gain, then the frame's record. The main flash's settings count as applied at the
// last, so the pulse is configured once the gain is in and the first frame of the main flash is
// the one exposed with its result.
TEST_F(EarlyCaptureFlashDelays, TheMainPulseLandsOnTheFrameExposedWithTheMainFlashsResult) {
    constexpr uint32_t kMainUs = 3000;
    constexpr uint16_t kMainGain = 768;
    ASSERT_NO_FATAL_FAILURE(ToTheMainFlash());
    FlashStepSend(kMainUs, kMainGain);
    ASSERT_TRUE(FlashStateWithin(CImageCaptureCore::kFlashCooldown, 400));
    Frames(2);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();

    // The sensor takes the gain in its own steps: near the main flash's, not the pre-flash's 512.
    ASSERT_EQ(pulseSensor->pulses.size(), 1u);
    EXPECT_NEAR(pulseSensor->pulses[0].analogGain, kMainGain, 8) << "the gain is in first";
    const uint32_t ticks =
        static_cast<uint32_t>(uint64_t{kMainUs} * profile->pixelClockHz / 1000000);
    const auto first = std::find_if(sink->frames.begin(), sink->frames.end(),
                                    [](const auto& f) { return f.flash.frameCount == 1; });
    ASSERT_NE(first, sink->frames.end()) << "the first main-flash frame";
    EXPECT_NEAR(first->ae.analogGain, kMainGain, 8) << "frame " << first->number;
    EXPECT_NEAR(first->ae.exposure, ticks, ticks / 100) << "frame " << first->number;
}

// A filter of the family whose main flash, when `hold` is set, waits for the test to say its
// exposure is ready, as it waits for a context switch, so that its settings are applied first.
class CFlashOrderAlder final : public CImageCaptureAlder {
public:
    CFlashOrderAlder() : CImageCaptureAlder("IC02", nullptr, 50, kChannel, false) {}
    bool FlashWaitsForContext() override {
        return hold || CImageCaptureAlder::FlashWaitsForContext();
    }
    void MainExposureReady() { FlashPost(kFlashEvMainExposureReady); }
    bool hold = false;
};

class EarlyCaptureFlashOrder : public EarlyCaptureFlash {
protected:
    void SetUp() override {
        makeCapture = [this] { return order = new CFlashOrderAlder; };
        EarlyCaptureFlash::SetUp();
    }
    CFlashOrderAlder* order = nullptr;
};

// The main flash's exposure and its settings' application may come in either order; each way the
// main flash is armed once and the sequence ends.
TEST_F(EarlyCaptureFlashOrder, TheMainFlashIsArmedOnceWhicheverOfItsExposureAndSettingsComeFirst) {
    using C = CImageCaptureCore;
    for (const bool settingsFirst : {false, true}) {
        SCOPED_TRACE(settingsFirst ? "settings first" : "exposure first");
        order->hold = settingsFirst;
        pulseSensor->pulses.clear();
        ASSERT_NO_FATAL_FAILURE(ToTheMainFlash());
        FlashStepSend(3000, 768);
        if (settingsFirst) {
            ASSERT_TRUE(FlashStateWithin(C::kFlashMainTriggered, 100));
            Frames(2);
            EXPECT_EQ(capture->FlashState(), C::kFlashMainTriggered) << "waits for its exposure";
            EXPECT_TRUE(pulseSensor->pulses.empty());
            order->MainExposureReady();
        }
        ASSERT_TRUE(FlashStateWithin(C::kFlashCooldown, 400));
        EXPECT_EQ(pulseSensor->pulses.size(), 1u);
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
        ExpectAllBuffersBack();
    }
}

// The sensor of kDelayedProfile behind a filter whose main flash can be held for its exposure.
class EarlyCaptureFlashOrderDelays : public EarlyCaptureFlashOrder {
protected:
    void SetUp() override {
        profile = &kDelayedProfile;
        delayedSensor = true;
        EarlyCaptureFlashOrder::SetUp();
    }
};

// A lens move is not the sensor side of the main flash. One that ends while the main flash waits
// for its settings, with its exposure ready or still held for it, leaves the flash machine where
// it is, and the pulse still comes with the main flash's gain, on the frame exposed with its
// result.
TEST_F(EarlyCaptureFlashOrderDelays,
       ALensMoveEndingWhileTheMainFlashWaitsForItsSettingsArmsNothing) {
    using C = CImageCaptureCore;
    constexpr uint32_t kMainUs = 3000;
    constexpr uint16_t kMainGain = 768;
    const uint32_t ticks =
        static_cast<uint32_t>(uint64_t{kMainUs} * profile->pixelClockHz / 1000000);
    struct {
        const char* what;
        bool held;  // the main flash's exposure waits: its settings may be applied first
        int waiting;
    } const cases[] = {
        {"exposure ready", false, C::kFlashMainAEReady},
        {"exposure held", true, C::kFlashMainAE},
    };
    uint16_t position = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        order->hold = c.held;
        pulseSensor->pulses.clear();
        ASSERT_NO_FATAL_FAILURE(ToTheMainFlash());
        const size_t before = sink->frames.size();
        FlashStepSend(kMainUs, kMainGain);
        ASSERT_TRUE(FlashStateWithin(c.waiting, 100));
        position += 10;
        ASSERT_EQ(capture->FocusPositionSet(kChannel, position, position, true), 0);
        // The command runs at a frame's end; its move then ends at a later frame.
        for (int i = 0; i < 200 && capture->FocusRequestTag() != position; i++)
            Wait(1);
        ASSERT_EQ(capture->DelayedFocusCount(), 1u) << "the move ends at a later frame";
        for (int i = 0; i < 200 && capture->DelayedFocusCount() != 0; i++)
            Wait(1);
        ASSERT_EQ(capture->DelayedFocusCount(), 0u);
        EXPECT_EQ(capture->FlashState(), c.waiting) << "the move's end is no setting applied";
        EXPECT_TRUE(pulseSensor->pulses.empty());
        EXPECT_TRUE(std::any_of(lens->moves.begin(), lens->moves.end(),
                                [&](const auto& m) { return m.position >> 16 == position; }));
        if (c.held) {
            ASSERT_TRUE(FlashStateWithin(C::kFlashMainTriggered, 200));
            order->MainExposureReady();
        }
        ASSERT_TRUE(FlashStateWithin(C::kFlashCooldown, 400));
        Frames(2);
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
        ExpectAllBuffersBack();

        ASSERT_EQ(pulseSensor->pulses.size(), 1u);
        EXPECT_NEAR(pulseSensor->pulses[0].analogGain, kMainGain, 8);
        const auto first = std::find_if(sink->frames.begin() + before, sink->frames.end(),
                                        [](const auto& f) { return f.flash.frameCount == 1; });
        ASSERT_NE(first, sink->frames.end()) << "the first main-flash frame";
        EXPECT_NEAR(first->ae.analogGain, kMainGain, 8) << "frame " << first->number;
        EXPECT_NEAR(first->ae.exposure, ticks, ticks / 100) << "frame " << first->number;
    }
}

// A stop while the main flash has its exposure and waits for its settings to be applied ends the
// sequence: the stopped stream applies none, and a later flash is taken.
TEST_F(EarlyCaptureFlash, AStopWhileTheMainFlashWaitsForItsSettingsLetsTheNextFlashBeTaken) {
    using C = CImageCaptureCore;
    ASSERT_NO_FATAL_FAILURE(ToTheMainFlash());
    rig->link.reset();  // no frame starts: nothing queued is applied
    Wait(2 * model->FramePeriod() / sim::Milliseconds(1));
    FlashStepSend(3000, 768);
    ASSERT_TRUE(FlashStateWithin(C::kFlashMainAEReady, 100));
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    EXPECT_EQ(capture->FlashState(), C::kFlashOff);
    EXPECT_TRUE(pulseSensor->pulses.empty());
    sCICFlashParam request{};
    request.delayMs = 10;
    EXPECT_EQ(capture->DoFlash(kChannel, &request), 0);
}

// A stop in the sequence after the pre-flash cut the photometer's supply gives it back once as
// the sequence ends, also when no frame end follows the stop (the frames stopped coming during a
// receiver recovery; that stop's own end is left out here).
TEST_F(EarlyCaptureFlash, AStopDuringTheFlashGivesThePhotometerItsSupplyBack) {
    using C = CImageCaptureCore;
    bool linkUp = true;
    front->SetLink(kChannel, [&linkUp] { return linkUp; });
    const struct {
        const char* stage;
        std::function<void()> reach;
        bool framesAfterStop;
    } stages[] = {
        {"first pre-flash", [this] { FlashBegin(); }, true},
        {"main flash's delay", [this] { ToTheMainFlash(); }, true},
        {"receiver recovery",
         [&] {
             Write(0x500, 1);  // error handling on
             FlashBegin();
             linkUp = false;
             ASSERT_TRUE(StateWithin(IC_STATE_MIPI_RECOVERY, 8));
         },
         false},
    };
    for (const auto& stage : stages) {
        SCOPED_TRACE(stage.stage);
        CFlashSupply supply(capture);
        ASSERT_NO_FATAL_FAILURE(stage.reach());
        ASSERT_EQ(supply.switches.size(), 1u);
        EXPECT_FALSE(supply.switches[0].on);
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        Wait(2 * model->FramePeriod() / sim::Milliseconds(1));
        EXPECT_EQ(capture->FlashState(), C::kFlashOff);
        ASSERT_EQ(supply.switches.size(), 2u);
        EXPECT_TRUE(supply.switches[1].on);
        if (stage.framesAfterStop) {
            ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
            ExpectAllBuffersBack();
        }
    }
    front->SetLink(kChannel, nullptr);
}

// The channel's tear-down in the pre-flash gives the photometer its supply back, as a stop does:
// every module of the board shares it, and nothing else would.
TEST_F(EarlyCaptureFlash, ATearDownDuringThePreFlashGivesThePhotometerItsSupplyBack) {
    CFlashSupply supply(capture);
    ASSERT_NO_FATAL_FAILURE(FlashBegin());
    ASSERT_EQ(supply.switches.size(), 1u);
    ASSERT_FALSE(supply.switches[0].on);
    ASSERT_EQ(capture->TearDown(), 0);
    ASSERT_EQ(supply.switches.size(), 2u);
    EXPECT_TRUE(supply.switches[1].on);
    EXPECT_EQ(capture->FlashState(), CImageCaptureCore::kFlashOff);
}

// On a module whose strobe has no place of the board's supply (this supply serves no driver), the
// stop puts out the LED that a pre-flash under way or the host's torch lit, and the torch lights
// again when the host asks for it.
TEST_F(EarlyCaptureFlash, AStopPutsOutTheLedWhereTheSupplyServesNoStrobe) {
    const auto lit = [this] { return chip->TorchLit(1) || chip->TorchLit(2); };
    sICCmdLEDTorchSet on{.level = 10};
    const struct {
        const char* what;
        std::function<void()> light;
    } cases[] = {
        {"the first pre-flash", [this] { FlashBegin(); }},
        {"the host's torch",
         [&] {
             ASSERT_EQ(StartStreaming(), 0);
             Frames(2);
             ASSERT_EQ(PostFrame(*capture, 33, on), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CFlashSupply supply(capture);
        ASSERT_NO_FATAL_FAILURE(c.light());
        ASSERT_TRUE(lit());
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
        EXPECT_FALSE(lit()) << "put out by the stop";
        EXPECT_FALSE(strobe->TorchOnGet());
        ExpectAllBuffersBack();
        ASSERT_EQ(PostFrame(*capture, 33, on), 0);
        EXPECT_TRUE(lit()) << "lit again when the host asks";
        sICCmdNone off{};
        ASSERT_EQ(PostFrame(*capture, 35, off), 0);
        EXPECT_FALSE(lit());
    }
}

// A torch the host lit stays lit through a recovery of the stream and through the power-on of
// the module at the next stream's start; the stream's stop puts it out through the supply, whose
// record and the driver's then agree.
TEST_F(EarlyCaptureFlash, ALitTorchOutlastsARecoveryAndTheNextStartAndGoesOutWithTheStop) {
    capture_rig::ServingSupply supply;
    ASSERT_TRUE(supply.RegisterDevice(strobe.get(), kChannel, POWER_RAIL_STROBE));
    ASSERT_TRUE(supply.TurnOnPower(kChannel, POWER_RAIL_ALL)) << "as the filter's set-up does";
    const auto lit = [this] { return chip->TorchLit(1) || chip->TorchLit(2); };
    sICCmdLEDTorchSet on{.level = 10};
    bool linkUp = true;
    front->SetLink(kChannel, [&linkUp] { return linkUp; });
    Write(0x500, 1);  // error handling on

    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    ASSERT_EQ(PostFrame(*capture, 33, on), 0);
    ASSERT_TRUE(lit());
    const auto recoveries = capture->MipiRecoveries();
    linkUp = false;
    ASSERT_TRUE(StateWithin(IC_STATE_MIPI_RECOVERY, 8));
    linkUp = true;
    const size_t frames = sink->frames.size();
    Frames(6);
    ASSERT_GT(capture->MipiRecoveries(), recoveries);
    ASSERT_GT(sink->frames.size(), frames) << "frames again after the recovery";
    EXPECT_TRUE(lit()) << "through the recovery";

    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    EXPECT_FALSE(lit()) << "put out by the stop";
    EXPECT_FALSE(strobe->IsPowerOn());
    EXPECT_FALSE(supply.IsPowerOn(kChannel, POWER_RAIL_STROBE));

    ASSERT_EQ(PostFrame(*capture, 33, on), 0);
    ASSERT_TRUE(lit()) << "lit between the streams";
    EXPECT_TRUE(supply.IsPowerOn(kChannel, POWER_RAIL_STROBE));
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    EXPECT_TRUE(lit()) << "through the next start's power-on";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    front->SetLink(kChannel, nullptr);
    supply.RegisterDevice(nullptr, kChannel, POWER_RAIL_STROBE);
    ExpectAllBuffersBack();
}

// A strobe lit for two frames with full-resolution capture on asks for the full-resolution
// capture at the first main-flash frame, which it marks as the flash's frame.
TEST_F(EarlyCaptureFlash, AStrobeLitTwoFramesAsksForFullResolutionAtTheFirstMainFrame) {
    using C = CImageCaptureCore;
    const uint32_t period = std::exchange(CStrobeDriver::strobe_hi_period_frames, 2);
    sICCmdQudraFullResCaptureEnable enable{.mode = 1};
    ASSERT_EQ(PostFrame(*capture, 154, enable), 0);
    ASSERT_NO_FATAL_FAILURE(ToTheMainFlash());
    FlashStepSend(3000, 768);
    std::optional<uint16_t> litWhenAsked;
    for (int i = 0; i < 400 && capture->FlashState() != C::kFlashCooldown; i++) {
        if (!litWhenAsked && capture->FullResRequest() != kFullResNone)
            if (const sMetaData* record = capture->FrameRecord())
                litWhenAsked = record->flash.frameCount;
        Wait(1);
    }
    CStrobeDriver::strobe_hi_period_frames = period;
    EXPECT_EQ(capture->FlashState(), C::kFlashCooldown);
    ASSERT_TRUE(litWhenAsked) << "full resolution asked for";
    EXPECT_EQ(*litWhenAsked, 1u) << "at the first main-flash frame";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
    const auto marked = std::find_if(sink->frames.begin(), sink->frames.end(),
                                     [](const auto& f) { return f.flash.flashFrame != 0; });
    ASSERT_NE(marked, sink->frames.end());
    EXPECT_EQ(marked->flash.frameCount, 1u);
}

// The stream's pauses are counted by length, and both the debug entry and the projector's usage
// report give the counts: a short pause is one in the first class.
TEST_F(EarlyCaptureFlash, ThePauseCountsReachTheDebugEntryAndTheUsageReport) {
    const auto request = [&](uint32_t word) {
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgData, 0, 8);
        std::memcpy(message.body.data, &word, sizeof word);
        ASSERT_EQ(exposures->Post(&message, kfx::os::kWaitForever), 0);
    };
    constexpr uint64_t kPauseCounters = 0x20170705;
    EXPECT_EQ(capture->SpecialFn(0, kPauseCounters, 0, 0), 0u);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    request(0x30000000);  // pause
    Frames(6);
    ASSERT_EQ(capture->PauseState(), CImageCaptureCore::kPaused);
    request(0x30000001);  // resume
    Frames(3);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();

    EXPECT_EQ(capture->SpecialFn(0, kPauseCounters, 0, 0), uint64_t{1} << 32);
    sProjectorUsage usage;
    std::memset(&usage, 0xEE, sizeof usage);
    ASSERT_EQ(capture->ProjectorUsageGet(kChannel, &usage), 0);
    EXPECT_EQ(usage.pauses[0], 1u);
    EXPECT_EQ(usage.pauses[1], 0u);
    EXPECT_EQ(usage.pauses[2], 0u);
    EXPECT_EQ(usage.pauses[3], 0u);
    EXPECT_EQ(usage.offTime, 0u) << "an LED has no projector sums";
}

// The family's filter with a stabilising focus actuator, as discovery keeps one.
class CStabilisedAlder final : public CImageCaptureAlder {
public:
    CStabilisedAlder() : CImageCaptureAlder("IC02", nullptr, 50, kChannel, false) {}
    void StabiliserAttach(COisDevice* stabiliser) {
        AttachDevice(kDeviceFocus, stabiliser);
        m_oisDevice = stabiliser;
    }
};

// Channel 2 with a stabiliser, its control laws and the ISP timer of its loop.
class EarlyCaptureStabiliser : public EarlyCaptureStream {
protected:
    void SetUp() override {
        bus.Map(kTimerBase, sim::camera::IspTimers::kSize, timers);
        timers.interrupt(1).Watch([this](bool high) { lines[kTimerLine].Set(high); });
        makeCapture = [this] { return stabilised = new CStabilisedAlder; };
        EarlyCaptureStream::SetUp();
        if (HasFatalFailure())
            return;
        timer = new CISPTimerFennel("ISPTimer1", nullptr, RegisterBlock(kTimerBase + 0x20),
                                    kTimerLine, sim::camera::IspTimers::kClockHz);
        laws = std::make_unique<COisModelDrv>("OisModel", nullptr);
        stabiliser = new CCountingStabiliser;
        stabilised->StabiliserAttach(stabiliser);  // the filter's from now on
        capture->OisTimerSet(timer);
        capture->OisModelSet(laws.get());
    }
    void TearDown() override {
        if (capture) {
            capture->Stop();
            delete capture;  // its sensor and stabiliser
            capture = nullptr;
            sensor = nullptr;
        }
        delete timer;
        laws.reset();
        EarlyCaptureStream::TearDown();
    }

    sim::camera::IspTimers timers{clock};
    CISPTimerFennel* timer = nullptr;
    std::unique_ptr<COisModelDrv> laws;
    CCountingStabiliser* stabiliser = nullptr;
    CStabilisedAlder* stabilised = nullptr;
};

// The IMX403's driver with a stabilisation calibration that follows the scale it is given, and
// that can refuse the scale.
class CCalibratedSensor final : public CImageSensorIMX403 {
public:
    explicit CCalibratedSensor(CSMBusController* bus)
        : CImageSensorIMX403("CH2Calibrated", nullptr, bus, nullptr) {}
    int OisCalFudgeFactorSet(float scale) override {
        scales.push_back(scale);
        return refuse ? 1 : 0;
    }
    int OisCalDataGet(sOisCalData* cal) override {
        if (!cal)
            return 1;
        *cal = {};
        cal->hToMicrons[0] = static_cast<int32_t>((scales.empty() ? 1.0f : scales.back()) * 65536);
        return 0;
    }
    std::vector<float> scales;
    bool refuse = false;
};

class EarlyCaptureStabiliserCalibration : public EarlyCaptureStabiliser {
protected:
    void SetUp() override {
        makeSensor = [this](CSMBusController* bus) -> CImageSensor* {
            delete CImageSensorIMX403::IsAttached(bus, "CH2Probe", nullptr, nullptr, 0, 0);
            return calibrated = new CCalibratedSensor(bus);
        };
        EarlyCaptureStabiliser::SetUp();
    }
    CCalibratedSensor* calibrated = nullptr;
};

// Property 0x516 gives the sensor its calibration's scale in 8.8; once the sensor takes it, the
// scaled calibration goes to the stabiliser. A scale the sensor refuses hands nothing on, and a
// read scales nothing.
TEST_F(EarlyCaptureStabiliserCalibration, AScaleTheSensorTakesHandsItsCalibrationToTheStabiliser) {
    uint32_t value = 0;
    ASSERT_EQ(capture->PropertyRead(kChannel, 0x516, &value), 0);
    EXPECT_TRUE(calibrated->scales.empty()) << "a read";
    const struct {
        uint32_t value;
        bool refuse;
        float scale;
        size_t handed;  // the calibrations the stabiliser has had
    } rows[] = {{512, false, 2.0f, 1}, {128, true, 0.5f, 1}, {256, false, 1.0f, 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        calibrated->refuse = row.refuse;
        Write(0x516, row.value);
        ASSERT_FALSE(calibrated->scales.empty());
        EXPECT_FLOAT_EQ(calibrated->scales.back(), row.scale);
        ASSERT_EQ(stabiliser->calibrations.size(), row.handed);
        if (!row.refuse)
            EXPECT_EQ(stabiliser->calibrations.back().hToMicrons[0],
                      static_cast<int32_t>(row.scale * 65536));
    }
}

// The stabiliser's dropped ticks are each frame's own: a read that never completes leaves no
// count beyond the frame under way.
TEST_F(EarlyCaptureStabiliser, TheDroppedTicksCountStartsAgainWithEachFramesHostBlock) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(1);
    struct {
        int16_t x, y;
        uint8_t reserved[4];
    } drive{12, -7, {}};
    ASSERT_EQ(PostFrame(*capture, 102, drive), 0);
    Frames(1);
    Wait(10);
    ASSERT_EQ(capture->OisState(), OIS_STATE_BUSY);
    ASSERT_EQ(stabiliser->reads, 1) << "the read runs on and the ticks after it are dropped";
    const uint64_t since = kfx::os::Ticks();
    Frames(4);
    const uint64_t elapsed = kfx::os::Ticks() - since;
    EXPECT_EQ(stabiliser->reads, 1);
    EXPECT_GT(capture->OisDroppedTicks(), 0u);
    EXPECT_LT(capture->OisDroppedTicks(), elapsed / 2) << "more than a frame's ticks";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
}

// The stabilisation loop starts with the first drive at the rate of property 0x551: each tick
// starts a position read unless one runs, then it is dropped, until the read's completion. A
// capture stop ends the loop and puts the stabiliser to standby; the next drive starts it again
// at the rate then set, and a drive while it runs only drives. The frame a drive came in says so
// in its host block.
TEST_F(EarlyCaptureStabiliser, TheLoopReadsOnePositionAtATimeAndStopsWithTheCapture) {
    constexpr uint32_t kDrivenByHost = 1u << 3;
    ASSERT_EQ(capture->OisState(), OIS_STATE_OFF);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(1);
    // The host's drive, command 102: the raw x and y positions.
    struct {
        int16_t x, y;
        uint8_t reserved[4];
    } drive{12, -7, {}};
    const size_t framesBefore = sink->frames.size();
    for (const auto& frame : sink->frames)
        EXPECT_EQ(frame.oisFrameStatus & kDrivenByHost, 0u);
    ASSERT_EQ(PostFrame(*capture, 102, drive), 0);
    Frames(1);  // it runs at the end of the frame being captured
    ASSERT_EQ(stabiliser->drives.size(), 1u);
    EXPECT_EQ(stabiliser->drives[0].x, 12);
    EXPECT_EQ(stabiliser->drives[0].y, -7);
    Frames(2);
    ASSERT_GT(sink->frames.size(), framesBefore);
    EXPECT_EQ(sink->frames[framesBefore].oisFrameStatus & kDrivenByHost, kDrivenByHost);
    Wait(1);
    EXPECT_EQ(timer->PeriodGet(), 1000000u) << "1000 ticks a second";
    Wait(10);
    EXPECT_EQ(capture->OisState(), OIS_STATE_BUSY);
    EXPECT_EQ(stabiliser->reads, 1);
    // Counted afresh at each frame: the frames here are shorter than the wait.
    EXPECT_GT(capture->OisDroppedTicks(), 0u) << "the ticks of a running read";
    // The read completes: the next tick starts another.
    kfx::os::SemaphoreSignal(capture->Signal(CImageCaptureAlder::kSignalOisTimer));
    Wait(2);
    EXPECT_EQ(stabiliser->reads, 2);
    capture->CmdOisActuatorSet(3, 4);  // the loop runs: no second start
    Wait(1);
    EXPECT_EQ(stabiliser->reads, 2);
    ASSERT_EQ(stabiliser->drives.size(), 2u);
    EXPECT_EQ(stabiliser->drives[1].x, 3);
    EXPECT_EQ(stabiliser->drives[1].y, 4);

    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    EXPECT_EQ(capture->OisState(), OIS_STATE_OFF);
    EXPECT_EQ(capture->OisModeWord(), 4u);
    EXPECT_EQ(stabiliser->standbys, 1);
    const int reads = stabiliser->reads;
    Wait(5);
    EXPECT_EQ(stabiliser->reads, reads) << "no ticks after the stop";

    Write(0x551, 500);
    capture->CmdOisActuatorSet(0, 0);
    Wait(1);
    EXPECT_EQ(capture->OisState(), OIS_STATE_READY);
    EXPECT_EQ(timer->PeriodGet(), 2000000u);
    Wait(3);
    EXPECT_EQ(stabiliser->reads, reads + 1);
    // A rate of 0 gives the timer no period: the loop stays stopped after the next stop.
    ASSERT_EQ(StartStreaming(), 0);
    Frames(1);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_EQ(capture->OisModeWord(), 4u);
    Write(0x551, 0);
    const int stopped = stabiliser->reads;
    capture->CmdOisActuatorSet(0, 0);
    Wait(3);
    EXPECT_FALSE(timer->IsStarted());
    EXPECT_EQ(stabiliser->reads, stopped);
}

// The stabiliser's drive is a queued command: without its apply-now flag it is held until a
// trigger, with it it runs at once while stopped and at the end of the frame being captured while
// streaming, and a stop under way refuses it. The stabiliser's parameters and the aperture's
// drive take the same road and change nothing.
TEST_F(EarlyCaptureStabiliser, TheDriveIsHeldUntilATriggerWaitsForTheFrameAndIsRefusedMidStop) {
    struct {
        int16_t x, y;
        uint8_t reserved[4];
    } drive{5, 6, {}};
    sICCmdNone none{};
    ASSERT_EQ(PostFrame(*capture, 102, drive, false), 0);
    ASSERT_EQ(PostFrame(*capture, 103, none, false), 0);
    ASSERT_EQ(PostFrame(*capture, 120, none, false), 0);
    EXPECT_TRUE(stabiliser->drives.empty()) << "held";
    ASSERT_EQ(PostFrame(*capture, kICCmdTrigger, none), 0);
    ASSERT_EQ(stabiliser->drives.size(), 1u) << "the trigger ran it";
    EXPECT_EQ(stabiliser->drives[0].x, 5);
    EXPECT_EQ(stabiliser->drives[0].y, 6);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);  // the loop ends

    drive = {7, 8, {}};
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_EQ(PostFrame(*capture, 102, drive), 0);
    EXPECT_EQ(stabiliser->drives.size(), 1u) << "it waits for the frame's end";
    Frames(1);
    ASSERT_EQ(stabiliser->drives.size(), 2u);
    EXPECT_EQ(stabiliser->drives[1].x, 7);

    (void)capture->CaptureStop(kChannel, 0);
    uint32_t value = 0;
    ASSERT_EQ(capture->PropertyRead(kChannel, 0x500, &value), 0) << "the stop has been taken";
    ASSERT_EQ(capture->CaptureState(), IC_STATE_STOPPING);
    EXPECT_EQ(PostFrame(*capture, 102, drive), -1);
    EXPECT_EQ(PostFrame(*capture, 120, none), -1);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    EXPECT_EQ(stabiliser->drives.size(), 2u) << "nothing of it ran or stayed held";
    ExpectAllBuffersBack();
}

// At frame starts the stabiliser's boost follows the request, switched once per change, and
// the samples of a swinging stabiliser, once their count passes property 0x527, turn its
// controller off, once.
TEST_F(EarlyCaptureStabiliser, FrameStartsApplyTheBoostAndTurnASwingingStabilisersControllerOff) {
    laws->SelectController(17);
    sNoGelRings& rings = capture->NoGelInput();
    rings.current = {sNoGelRings::kSamples - 1, sNoGelRings::kSamples - 1};
    float sum = 0;
    for (size_t k = 0; k < sNoGelRings::kSamples; k++) {
        rings.samples[1][k] = (std::min<size_t>(k / 4, 30) % 2 == 0) ? 100 : -100;
        sum += rings.samples[1][k];
    }
    rings.sum[1] = sum;
    Write(0x527, 5);
    rings.detectionCounter = 5;  // not yet past the frame count
    ASSERT_EQ(StartStreaming(), 0);
    capture->TorvexBoostModeSet(1);
    Frames(3);
    EXPECT_EQ(laws->SelectedControllerVer(), 17u);
    EXPECT_FALSE(capture->NoGelDone());
    rings.detectionCounter = 6;
    Frames(2);
    EXPECT_EQ(laws->SelectedControllerVer(), 0u);
    EXPECT_TRUE(capture->NoGelDone());
    EXPECT_EQ(rings.detectionCounter, 0u);
    capture->TorvexBoostModeSet(0);
    Frames(2);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    EXPECT_EQ(stabiliser->boosts, (std::vector<bool>{true, false}));
    EXPECT_EQ(capture->TorvexBoostModeGet(), 0u);
}

// The camera's alignment comes from a record whose key matches the sensor's calibration memory,
// and is 0 with any other key; a record too short for its key is refused. The extended stroke is
// kept as the host sets it.
TEST_F(EarlyCaptureStabiliser, TheAlignmentIsTakenOnlyWithTheCalibrationMemorysKey) {
    uint8_t record[31] = {0, 0x08, 0x00, 0x88, 0x00, 0x01, 0x00};
    ASSERT_EQ(sensor->NVMDataGet(0, record + 7, 24, false), 24u);
    ASSERT_EQ(capture->CameraAlignmentCalSet(kChannel, record, sizeof record), 0);
    EXPECT_EQ(capture->CameraAlignment(), (std::array<float, 3>{1.0f, -1.0f, 0.125f}));
    EXPECT_EQ(capture->CameraAlignmentCalSet(kChannel, record, sizeof record - 1), -1);
    EXPECT_EQ(capture->CameraAlignment()[0], 1.0f) << "a refused record changes nothing";
    record[30] ^= 0xFF;
    ASSERT_EQ(capture->CameraAlignmentCalSet(kChannel, record, sizeof record), 0);
    EXPECT_EQ(capture->CameraAlignment(), (std::array<float, 3>{}));

    EXPECT_FALSE(capture->CameraOisExtendedStroke());
    ASSERT_EQ(capture->CameraOisVideoExtendedStroke(kChannel, true), 0);
    EXPECT_TRUE(capture->CameraOisExtendedStroke());
}

// The family's own commands are held to their records' length as the shared ones are: a soft
// landing block that ends before its last word is refused and sets nothing.
TEST_F(EarlyCaptureFocus, AFamilyCommandShorterThanItsRecordIsRefused) {
    sCICFocusSoftLandingConfig read{};
    ASSERT_EQ(capture->FocusSoftLandingConfigGet(kChannel, &read), 0);
    ASSERT_NE(capture->Focus(), nullptr);
    const sAlderFocus before = *capture->Focus();
    sCICFocusSoftLandingConfig set{7, 255, 1000, 2000};
    uint8_t shorter[offsetof(sCICFocusSoftLandingConfig, secondWord)];
    std::memcpy(shorter, &set, sizeof shorter);
    EXPECT_EQ(PostFrame(*capture, 14, shorter), -1);
    EXPECT_EQ(std::memcmp(&before.down, &capture->Focus()->down, sizeof before.down), 0);
    sICCmdFocusSoftLandingConfigSet whole{};
    std::memcpy(whole.config, &set, sizeof set);
    EXPECT_EQ(PostFrame(*capture, 14, whole), 0) << "the whole record";
    EXPECT_EQ(capture->Focus()->down.vcmSoftLandingStepDelay, 2000u);
}

// The soft landing's settings by selector (down below 256 and at even selectors above 301, up at
// odd ones), read back as the down parameters' first words; the clamp flag the host set is what
// it reads; a gravity override reaches the actuator and its gravity update, applied while idle.
TEST_F(EarlyCaptureFocus, TheFocusCommandsSetTheSoftLandingReadTheClampAndOverrideGravity) {
    sCICFocusSoftLandingConfig read{};
    ASSERT_EQ(capture->FocusSoftLandingConfigGet(kChannel, &read), 0);
    ASSERT_NE(capture->Focus(), nullptr) << "the actuator's settings, made on first use";
    const sAlderFocus& focus = *capture->Focus();
    const struct {
        sCICFocusSoftLandingConfig set;
        std::function<bool()> took;
    } cases[] = {
        {{7, 255, 1000, 2000},
         [&] {
             return focus.down.vcmSoftLandingStepSize == 7 &&
                    focus.down.vcmSoftLandingLimit == 255 &&
                    focus.down.vcmSoftLandingDelay == 1000 &&
                    focus.down.vcmSoftLandingStepDelay == 2000;
         }},
        {{9, 301, 5, 3000},
         [&] {
             return focus.up.vcmSoftLandingStepSize == 9 &&
                    focus.up.vcmSoftLandingStepDelay == 3000;
         }},
        {{11, 302, 0, 4000},
         [&] {
             return focus.down.slrSoftLandingStepSize == 11 &&
                    focus.down.slrSoftLandingStepDelay == 4000;
         }},
        {{1, 305, 0, 0}, [&] { return focus.up.stepControl == 1; }},
        {{0x1234, 306, 0, 0}, [&] { return focus.down.maxStep == 0x34; }},
        {{0x4321, 310, 0, 0}, [&] { return focus.down.buffer == 0x4321; }},
        {{0x1202, 511, 0, 0}, [&] { return focus.debugPrint == 0x02; }},
        {{0x1200, 512, 0, 0}, [&] { return focus.overlapOption == 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set.selector);
        ASSERT_EQ(capture->FocusSoftLandingConfigSet(kChannel, &c.set), 0);
        EXPECT_TRUE(c.took());
    }
    const sAlderFocus before = focus;
    const sCICFocusSoftLandingConfig ignored{99, 256, 99, 99};
    ASSERT_EQ(capture->FocusSoftLandingConfigSet(kChannel, &ignored), 0);
    EXPECT_EQ(std::memcmp(&before.down, &focus.down, sizeof(focus.down)), 0) << "256 sets nothing";
    EXPECT_EQ(std::memcmp(&before.up, &focus.up, sizeof(focus.up)), 0);
    ASSERT_EQ(capture->FocusSoftLandingConfigGet(kChannel, &read), 0);
    EXPECT_EQ(read.value, 7);
    EXPECT_EQ(read.selector, 255);
    EXPECT_EQ(read.firstWord, 1000u);
    EXPECT_EQ(read.secondWord, 2000u);

    lens->ApsAvailableSet(true);
    sICCmdApsWord clamp{.value = 2};
    ASSERT_EQ(PostFrame(*capture, 130, clamp), 0);
    sICCmdApsWord answer{};
    ASSERT_EQ(PostFrame(*capture, 131, answer), 0);
    EXPECT_EQ(answer.value, 2u) << "the clamp flag, not the position status";

    ASSERT_EQ(capture->FocusGravityZOverride(kChannel, true, -128, true), 0);
    EXPECT_EQ(lens->overridden, (std::pair<bool, short>{true, -128}));
    EXPECT_EQ(lens->gravity, (std::pair<float, bool>{-128.0f, true}));
}

// The focus configuration's fourth word is where the lens stands now, not the actuator's
// configuration word.
TEST_F(EarlyCaptureFocus, TheFocusConfigurationReportsTheLensCurrentPosition) {
    lens->ConfigWordSet(0x0107);
    lens->MoveToPosition(0x0222);
    sCICFocusConfig config{};
    sICCmdFocusConfigGet get{&config};
    ASSERT_EQ(PostFrame(*capture, 13, get), 0);
    EXPECT_EQ(config.configWord, 0x0222);
    EXPECT_EQ(config.step, lens->StepSizeGet());
}

// Resetting the focus actuator (command 70, device 1) resets and then starts it; while its reset
// has failed, the error output hears once per reset, and again after a configuration is taken,
// that it wants setting up. A good reset tells nothing; the sensor's reset stays the shared one.
TEST_F(EarlyCaptureFocus, AFocusActuatorResetStartsItAndAFailedOneIsReportedOnTheErrorOutput) {
    CPipe errors("IC2Errors", nullptr, 4);
    CSink errorSink;
    ASSERT_EQ(capture_rig::StartSink(errorSink, errors), 0);
    ASSERT_EQ(capture->BindOutput(kChannel, 0, kICOutputError, &errors), 0);
    const auto notices = [&] {
        Wait(1);
        return std::exchange(errorSink.notices, {});
    };
    sICCmdDevice focus{.device = 1};
    ASSERT_EQ(PostFrame(*capture, 70, focus), 0);
    EXPECT_EQ(lens->calls, "RS");
    EXPECT_TRUE(notices().empty()) << "a good reset wants nothing";

    lens->resetFails = true;
    EXPECT_EQ(PostFrame(*capture, 70, focus), -1) << "the reset's status";
    EXPECT_EQ(lens->calls, "RSRS");
    EXPECT_EQ(notices(), std::vector<uint32_t>{kFocusDriverNoticeKind});
    ASSERT_EQ(capture->ConfigurationSet(kChannel, kConfig, true), 0);
    EXPECT_EQ(notices(), std::vector<uint32_t>{kFocusDriverNoticeKind}) << "after a configuration";

    sICCmdDevice other{.device = 3};
    ASSERT_EQ(PostFrame(*capture, 70, other), 0);
    EXPECT_EQ(lens->calls, "RSRS") << "only device 1 is the actuator";
    ASSERT_EQ(capture->BindOutput(kChannel, 0, kICOutputError, nullptr), 0);
    errorSink.Stop();
}

// The field calibration of an actuator with a position sensor is answered cleared: the filter
// runs none itself; an actuator without one leaves the host's record as it was.
TEST_F(EarlyCaptureFocus, TheFieldCalibrationIsAnsweredClearedOnlyForAPositionSensingActuator) {
    sLCApsFieldCalibration record;
    std::memset(&record, 0xAB, sizeof record);
    const sLCApsFieldCalibration before = record;
    sICCmdApsFieldCalibration get{&record};
    ASSERT_EQ(PostFrame(*capture, 128, get), 0);
    EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0) << "no position sensor";
    lens->ApsAvailableSet(true);
    ASSERT_EQ(PostFrame(*capture, 128, get), 0);
    const sLCApsFieldCalibration cleared{};
    EXPECT_EQ(std::memcmp(&record, &cleared, sizeof record), 0);
    sICCmdApsFieldCalibration none{};
    EXPECT_EQ(PostFrame(*capture, 128, none), -1) << "nowhere to answer";
}

// The host's value is kept only for an actuator with a position sensor.
TEST_F(EarlyCaptureFocus, TheApsValueIsKeptOnlyForAPositionSensingActuator) {
    sICCmdApsWord value{.value = 0x1234};
    ASSERT_EQ(PostFrame(*capture, 113, value), 0);
    EXPECT_EQ(capture->ApsValue(), 0u) << "no position sensor";
    lens->ApsAvailableSet(true);
    ASSERT_EQ(PostFrame(*capture, 113, value), 0);
    EXPECT_EQ(capture->ApsValue(), 0x1234u);
}

// The stabiliser's parameters and the position-sensing actuator's setting are taken and change
// nothing in this family.
TEST_F(EarlyCaptureFocus, TheStabilisersParametersAndTheActuatorsSettingAreTakenAsNothing) {
    for (const int32_t id : {103, 120}) {
        SCOPED_TRACE(id);
        sICCmdApsWord record{.value = 0xA5A5A5A5};
        EXPECT_EQ(PostFrame(*capture, id, record), 0);
        EXPECT_EQ(record.value, 0xA5A5A5A5u);
    }
}

// Command 19 answers whether a focus move can still be taken from this family's eight-entry pool;
// a stop gives the waiting moves' entries back.
TEST_F(EarlyCaptureFocus, ThePendingControlQueryFollowsTheFocusMovesPool) {
    rig->link.reset();  // no sensor frames: the moves keep waiting
    ASSERT_EQ(capture->StreamingModeSet(kChannel, eStreamingMode::Reprocess, true), 0);
    sCICFocusSoftLandingConfig settings{};
    ASSERT_EQ(capture->FocusSoftLandingConfigGet(kChannel, &settings), 0);  // the focus record
    ASSERT_EQ(StartStreaming(), 0);
    Wait(5);
    auto available = [&] {
        sICCmdRecordPoolAvailableGet reply{.available = 0xEE};
        EXPECT_EQ(PostFrame(*capture, 19, reply), 0);
        return int{reply.available};
    };
    EXPECT_EQ(available(), 1);
    for (uint16_t k = 1; k <= 8; k++)
        capture->FocusPositionUpdate(static_cast<uint16_t>(100 * k));
    ASSERT_EQ(capture->DelayedFocusCount(), 8u);
    EXPECT_EQ(available(), 0);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    EXPECT_EQ(available(), 1);
    ExpectAllBuffersBack();
}

std::string g_report;
int ReportLine(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_report += line;
    return n;
}

// The report counts the focus moves that wait for their frame beside the exposure queues.
TEST_F(EarlyCaptureFocus, TheReportCountsTheDelayedFocusUpdatesAfterTheExposureQueues) {
    const auto report = [&] {
        g_report.clear();
        static_cast<CObject*>(capture)->Info(&ReportLine);
        const size_t pending = g_report.find("  Pending Updates = AE 0+0\n");
        EXPECT_NE(pending, std::string::npos);
        const size_t end = g_report.find('\n', pending);
        const size_t next = g_report.find('\n', end + 1);
        return g_report.substr(end + 1, next - end);
    };
    EXPECT_EQ(report(), "  Delayed Updates = AF 0\n");
    sCICFocusSoftLandingConfig settings{};
    ASSERT_EQ(capture->FocusSoftLandingConfigGet(kChannel, &settings), 0);  // the focus record
    capture->FocusPositionUpdate(100);  // a move of more than a frame's settling
    ASSERT_NE(capture->PendingFocusDelay(), 0u);
    EXPECT_EQ(report(), "  Delayed Updates = AF 1\n");
}

// The report's first line gives the raw output's frame-skipping interval, the word 0x509 writes
// (the synchroniser's own thinning is another figure).
TEST_F(EarlyCaptureFocus, TheReportGivesTheRawOutputsFrameSkippingInterval) {
    constexpr uint32_t kRawOutputInterval = 0x509;
    ASSERT_EQ(capture->PropertyWrite(kChannel, kRawOutputInterval, 3), 0);
    g_report.clear();
    static_cast<CObject*>(capture)->Info(&ReportLine);
    EXPECT_NE(g_report.find(" frameSkippingInterval 3\n"), std::string::npos) << g_report;
}

// A frame the host sends to be processed again counts as a frame for a focus move that waits for
// its frames: the move reaches the record after as many frames from the host as a stream's.
TEST_F(EarlyCaptureFocus, FramesFromTheHostCountDownADelayedFocusMove) {
    rig->link.reset();  // no sensor frames: the host's frames alone
    CHostMetaSections layout;
    layout.Init({});
    const size_t rawSize[] = {size_t{kStride} * kHeight};
    const size_t rawAlign[] = {64};
    const size_t rawLength = CBufferPoolStatic::PoolSizeGet(1, 1, rawSize, rawAlign);
    CBufferPoolStatic raws("HostRaw", nullptr, TestMemory(rawLength), rawLength, 1, 1, rawSize,
                           rawAlign, nullptr);
    const size_t blockSize[] = {layout.TotalSize()};
    const size_t blockAlign[] = {0};
    // The filter holds a frame's block until the next frame's comes.
    CBufferPoolStatic blocks("HostBlock", nullptr, 2, 1, blockSize, blockAlign, nullptr);
    CPipe input("RawIn", nullptr, 4);
    ASSERT_EQ(capture->BindInput(kChannel, 0, 3, &input), 0);
    ASSERT_EQ(capture->StreamingModeSet(kChannel, eStreamingMode::Reprocess, true), 0);
    sCICFocusSoftLandingConfig settings{};
    ASSERT_EQ(capture->FocusSoftLandingConfigGet(kChannel, &settings), 0);  // the focus record
    ASSERT_EQ(StartStreaming(), 0);
    Wait(5);
    capture->FocusPositionUpdate(100);  // a move of more than a frame's settling
    const uint32_t frames = capture->PendingFocusDelay();
    ASSERT_GE(frames, 2u);
    ASSERT_EQ(capture->DelayedFocusCount(), 1u);
    for (uint32_t f = 1; f <= frames; f++) {
        SCOPED_TRACE(f);
        CBuffer* raw = raws.Get(kfx::os::kNoWait);
        CBuffer* block = blocks.Get(kfx::os::kNoWait);
        ASSERT_NE(raw, nullptr);
        ASSERT_NE(block, nullptr);
        raw->PayloadSet(0, static_cast<uint32_t>(rawSize[0]));
        const std::span<uint8_t> bytes(static_cast<uint8_t*>(block->PlaneAddress(0)),
                                       block->PlaneSize(0));
        std::fill(bytes.begin(), bytes.end(), uint8_t{0});
        ASSERT_TRUE(layout.HeaderWrite(bytes, true));
        block->PayloadSet(0, static_cast<uint32_t>(bytes.size()));
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 2;
        message.body.list.buffers[0] = raw;
        message.body.list.buffers[1] = block;
        ASSERT_EQ(input.Post(&message, kfx::os::kWaitForever), 0);
        raw->Release();  // the pipe holds its own references
        block->Release();
        Wait(20);
        EXPECT_EQ(capture->DelayedFocusCount(), f < frames ? 1u : 0u);
    }
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_EQ(capture->BindInput(kChannel, 0, 3, nullptr), 0);
    EXPECT_EQ(raws.BufferInPoolGet(), 1u);
    EXPECT_EQ(blocks.BufferInPoolGet(), 2u);
    ExpectAllBuffersBack();
}

// A move still waiting for its frames when the stream stops is dropped with it: the next stream
// neither counts it down nor writes its target into its frames.
TEST_F(EarlyCaptureFocus, AStopDropsTheFocusMoveStillWaitingForItsFrames) {
    rig->link.reset();  // no sensor frames: nothing counts the move down
    ASSERT_EQ(capture->StreamingModeSet(kChannel, eStreamingMode::Reprocess, true), 0);
    sCICFocusSoftLandingConfig settings{};
    ASSERT_EQ(capture->FocusSoftLandingConfigGet(kChannel, &settings), 0);  // the focus record
    ASSERT_EQ(StartStreaming(), 0);
    Wait(5);
    capture->FocusPositionUpdate(100);
    ASSERT_GE(capture->PendingFocusDelay(), 2u);
    ASSERT_EQ(capture->DelayedFocusCount(), 1u);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    EXPECT_EQ(capture->DelayedFocusCount(), 0u);
    ASSERT_EQ(StartStreaming(), 0);
    Wait(5);
    EXPECT_EQ(capture->DelayedFocusCount(), 0u);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// The auto-focus filter's results (input 1): one with a new target moves the lens there and the
// frames after carry the result's fields and the lens's position; the same target again moves
// nothing; a result taken while a search scans makes the next move a fast one and moves nothing
// itself. The exposure's focus mark is read and cleared by each result with flags.
TEST_F(EarlyCaptureFocus, FocusResultsMoveTheLensAndReachTheFramesRecord) {
    const auto send = [&](uint16_t target, uint16_t searching, uint64_t score) {
        sAFMetaData r{};
        r.oneShotSearching = searching;
        r.windowScoreMain[0] = score;
        r.focusModeOut = 1;
        FocusResultSend(target, r);
    };
    lens->CurrentPositionSet(30);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    lens->moves.clear();
    send(60, 0, 1234);
    Frames(4);
    EXPECT_EQ(lens->CurrentPositionGet(), 60);
    ASSERT_FALSE(lens->moves.empty());
    EXPECT_FALSE(capture->FastFocus());
    ASSERT_FALSE(sink->frames.empty());
    const sAFMetaData& last = sink->frames.back().af;
    EXPECT_EQ(last.windowScoreMain[0], 1234u) << "the result's scores";
    EXPECT_EQ(last.focusModeOut, 1u);
    EXPECT_EQ(last.lensPos, 60) << "where the lens stood, not a copy of the result";

    lens->moves.clear();
    send(60, 0, 99);
    Frames(3);
    EXPECT_TRUE(lens->moves.empty()) << "the same target again";
    EXPECT_EQ(sink->frames.back().af.windowScoreMain[0], 99u);

    send(90, 1, 0);
    Frames(3);
    EXPECT_TRUE(capture->FastFocus()) << "a search scans";
    EXPECT_TRUE(lens->moves.empty()) << "a fast result moves nothing itself";
    EXPECT_EQ(lens->CurrentPositionGet(), 60);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(ParkedWithin(4));
    ExpectAllBuffersBack();
    FocusInputUnbind();
}

// A final move that settles within the frame (2 ms of the 4.2 ms frame, read out in its first
// 3.75 ms) waits one frame for being final, one more when it starts so late in the frame that it
// would still be settling when the next frame's exposure begins, and one more again when it is
// asked before the frame's end has set the next frame up.
TEST_F(EarlyCaptureFocus, AMoveStartedLateInTheFrameWaitsForTheNextExposure) {
    lens->CurrentPositionSet(30);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    capture->FocusSettings()->finalMoveOption = 1;
    const struct {
        int fromUs, toUs;
        uint16_t target;
        uint32_t frames;
    } kCases[] = {
        {1000, 1500, 60, 2},   // early, before the frame's end
        {3000, 3600, 90, 3},   // late, before the frame's end
        {3900, 4100, 120, 2},  // late, after the frame's end
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.fromUs);
        InFrame(c.fromUs, c.toUs);
        capture->FocusPositionUpdate(c.target);
        EXPECT_EQ(capture->PendingFocusDelay(), c.frames);
        Frames(4);
        EXPECT_EQ(lens->CurrentPositionGet(), c.target);
    }
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(ParkedWithin(4));
    ExpectAllBuffersBack();
}

// A large move under phase-detection focus (mode 4) leaves the lens settling one frame beyond the
// frames it waits, and the frames while it settles say so in their records. The result that
// moves the lens leaves the record's focus frame number as it was; one that moves nothing brings
// its own. A host's tag in a result is remembered as the command's is, and a start forgets it.
TEST_F(EarlyCaptureFocus, ALargeMoveMarksTheFramesItSettlesInAndTheResultsTagsAreKept) {
    lens->CurrentPositionSet(30);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    sAFMetaData r{};
    r.focusModeOut = 4;
    r.counter = 7;
    r.manualTagOut = 0x55;
    IntoNextFrame(2);
    sink->frames.clear();
    FocusResultSend(200, r);
    Frames(5);
    EXPECT_EQ(lens->CurrentPositionGet(), 200);
    EXPECT_EQ(capture->FocusRequestTag(), 0x55u);
    EXPECT_EQ(capture->FocusCompletedTag(), kTagNotSet) << "the lens was elsewhere";
    std::vector<int> settling;
    for (const auto& f : sink->frames) {
        settling.push_back(f.af.lensMoving);
        EXPECT_NE(f.af.counter, 7u) << "a result that moved the lens";
    }
    ASSERT_GE(settling.size(), 4u);
    // The move waits one frame (2 ms of settling); the lens settles through one frame more.
    EXPECT_EQ(std::vector<int>(settling.begin(), settling.begin() + 4),
              (std::vector<int>{0, 1, 0, 0}));

    r.counter = 8;
    r.manualTagOut = 0x56;
    FocusResultSend(200, r);
    Frames(2);
    EXPECT_EQ(sink->frames.back().af.counter, 8u) << "a result that moved nothing";
    EXPECT_EQ(capture->FocusRequestTag(), 0x56u);
    EXPECT_EQ(capture->FocusCompletedTag(), 0x56u) << "the lens stood there";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(ParkedWithin(4));
    ASSERT_EQ(StartStreaming(), 0);
    EXPECT_EQ(capture->FocusRequestTag(), kTagNotSet);
    EXPECT_EQ(capture->FocusCompletedTag(), kTagNotSet);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(ParkedWithin(4));
    ExpectAllBuffersBack();
    FocusInputUnbind();
}

// The lens service's view of a camera whose actuator is open loop (type 2) or not.
class CLogicalLensLink final : public CFocusLensLink {
public:
    uint32_t ApsRunMode(size_t) const override { return 0; }
    int LensSample(size_t, const sFocusLensSample&) override { return 0; }
    uint32_t ApsType(size_t) const override { return type; }
    uint16_t LogicalOpenLoopPosition(size_t) const override { return kLogical; }
    static constexpr uint16_t kLogical = 77;
    uint32_t type = 0;
};

// Every frame's focus section comes from the filter: the lens where the frame's record puts it,
// whether the lens settles and whether the move waits for its frames, as the record says, and
// the filter's focus target. For an open-loop lens the position is the logical one the lens
// service holds, which 0x5C2 also makes the reported position.
TEST_F(EarlyCaptureFocus, TheFocusSectionCarriesTheFramesLensTheTargetAndTheLogicalPosition) {
    CLogicalLensLink link;
    capture->FocusLensLinkSet(&link);
    struct Unlink {
        CImageCaptureAlder* capture;
        ~Unlink() { capture->FocusLensLinkSet(nullptr); }  // before the filter's tear-down park
    } unlink{capture};
    lens->CurrentPositionSet(30);
    // A first step of 10 ms: a far move waits three frames of some 4.2 ms.
    lens->upStepDelayUs = 10000;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    // A large move under phase-detection focus, asked for in the frame before: the section is
    // filled at each frame's start, so that frame still has nothing of it. While the move waits
    // for its frame the section says so, with the lens and the target where they were; the move
    // applied, the lens and the target are the move's, and the lens settles through one frame.
    sAFMetaData r{};
    r.focusModeOut = 4;
    IntoNextFrame(2);
    sink->frames.clear();
    FocusResultSend(200, r);
    Frames(7);
    ASSERT_GE(sink->frames.size(), 6u);
    std::vector<uint32_t> lensAt, settling, waiting, target;
    for (size_t k = 0; k < 6; k++) {
        const auto& f = sink->frames[k];
        lensAt.push_back(f.focus.lens);
        settling.push_back(f.focus.settling);
        waiting.push_back(f.focus.waiting);
        target.push_back(f.focus.target);
        EXPECT_EQ(f.focus.reported, f.focus.lens) << k;
    }
    // At this rate the records take no position from the actuator: none until the first move.
    EXPECT_EQ(lensAt, (std::vector<uint32_t>{0, 0, 0, 200, 200, 200}));
    EXPECT_EQ(settling, (std::vector<uint32_t>{0, 1, 1, 1, 0, 0}));
    EXPECT_EQ(waiting, (std::vector<uint32_t>{0, 1, 1, 0, 0, 0}));
    EXPECT_EQ(target, (std::vector<uint32_t>{0, 0, 0, 200, 200, 200}));

    // The host's focus command's position is the target as soon as it is asked for.
    ASSERT_EQ(capture->FocusPositionSet(kChannel, 0x71, 40, true), 0);
    Frames(4);
    EXPECT_EQ(sink->frames.back().focus.target, 40u);
    EXPECT_EQ(sink->frames.back().focus.lens, 40u);

    struct {
        uint32_t type;
        uint32_t report;  // 0x5C2
        uint16_t lens, reported;
    } const rows[] = {
        {0, 0, 40, 40},
        {0, 1, 40, 40},  // a closed-loop lens has no other position to report
        {2, 0, CLogicalLensLink::kLogical, 40},
        {2, 1, CLogicalLensLink::kLogical, CLogicalLensLink::kLogical},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "type " << row.type << ", 0x5C2 " << row.report);
        link.type = row.type;
        ASSERT_EQ(capture->PropertyWrite(kChannel, 0x5C2, row.report), 0);
        sink->frames.clear();
        Frames(2);
        ASSERT_FALSE(sink->frames.empty());
        EXPECT_EQ(sink->frames.back().focus.lens, row.lens);
        EXPECT_EQ(sink->frames.back().focus.reported, row.reported);
    }
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(ParkedWithin(4));
    ExpectAllBuffersBack();
    FocusInputUnbind();
}

// A move still waiting for its frame when a newer one overtakes it is not applied: not after a
// move applied at once, whose position every later frame keeps, nor after or before a later move
// with a shorter or a longer wait, whose frame is the first to show the lens moved; and a stop
// leaves the waiting move's target as the filter's (the next stream shows it while its own move
// back waits). Without a step timer a move waits its actuator's settling time.
TEST_F(EarlyCaptureFocus, AWaitingMoveOvertakenByAMoveAtOnceOrByAStopLeavesTheNewerPosition) {
    capture->FocusTimerSet(nullptr);  // before the first start, which takes the timer
    lens->CurrentPositionSet(30);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    capture->FocusSettings()->overlapOption = 0;  // a move that settles at once waits no frame
    const auto sections = [&](size_t from, auto field) {
        std::vector<uint32_t> v;
        for (size_t k = from; k < sink->frames.size(); k++)
            v.push_back(field(sink->frames[k].focus));
        return v;
    };
    const auto lensOf = [](const auto& f) { return uint32_t{f.lens}; };
    const auto targetOf = [](const auto& f) { return uint32_t{f.target}; };
    const auto waitingOf = [](const auto& f) { return uint32_t{f.waiting}; };

    // 200 waits some six frames; 120, which the actuator settles at once, is applied at once
    // and stands.
    capture->FocusPositionUpdate(200);
    ASSERT_EQ(capture->DelayedFocusCount(), 1u);
    lens->settlingUs = 0;
    capture->FocusPositionUpdate(120);
    size_t from = sink->frames.size();
    Frames(10);
    ASSERT_GE(sink->frames.size(), from + 8);
    from++;  // the frame under way when the moves were asked for
    const std::vector<uint32_t> held(sink->frames.size() - from, 120), none(held.size(), 0);
    EXPECT_EQ(sections(from, lensOf), held);
    EXPECT_EQ(sections(from, targetOf), held);
    EXPECT_EQ(sections(from, waitingOf), none);

    // Two waiting moves, the second asked for while the first waits: the lens and the target
    // stay where they were until the second is applied, and the first never shows, whichever
    // waits longer.
    const struct {
        uint16_t first, second;
        uint32_t firstSettlingUs, secondSettlingUs;
    } overtaken[] = {
        {60, 90, CLandingActuator::kDefaultSettlingUs, 5000},   // the later move's wait shorter
        {50, 150, 5000, CLandingActuator::kDefaultSettlingUs},  // the later move's wait longer
    };
    for (const auto& row : overtaken) {
        SCOPED_TRACE(testing::Message() << row.first << " then " << row.second);
        const uint32_t before = sink->frames.back().focus.lens;
        lens->settlingUs = row.firstSettlingUs;
        capture->FocusPositionUpdate(row.first);
        lens->settlingUs = row.secondSettlingUs;
        capture->FocusPositionUpdate(row.second);
        ASSERT_EQ(capture->DelayedFocusCount(), 2u);
        from = sink->frames.size() + 1;
        Frames(10);
        ASSERT_GE(sink->frames.size(), from + 8);
        const std::vector<uint32_t> lensAt = sections(from, lensOf);
        const auto moved = static_cast<size_t>(
            std::find(lensAt.begin(), lensAt.end(), uint32_t{row.second}) - lensAt.begin());
        ASSERT_LT(moved, lensAt.size()) << row.second << " applied in the run's frames";
        std::vector<uint32_t> expected(lensAt.size(), row.second);
        std::fill_n(expected.begin(), moved, before);
        EXPECT_EQ(lensAt, expected);
        EXPECT_EQ(sections(from, targetOf), expected);
        // Marked as waiting on every frame up to the newer move's, then not.
        std::vector<uint32_t> waiting(lensAt.size(), 0);
        std::fill_n(waiting.begin(), moved, 1);
        EXPECT_EQ(sections(from, waitingOf), waiting);
        EXPECT_EQ(capture->DelayedFocusCount(), 0u);
        EXPECT_EQ(lens->CurrentPositionGet(), row.second);
    }

    // A move to 70 cut off by the stop: the park takes the lens to 0, the next start sends it
    // back to 70 with a move that waits its frames again, and the target is 70 throughout (the
    // park's 0 or the last applied 150 would show in the frames before that move is applied).
    lens->settlingUs = CLandingActuator::kDefaultSettlingUs;
    capture->FocusPositionUpdate(70);
    ASSERT_EQ(capture->DelayedFocusCount(), 1u);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(ParkedWithin(4));
    ExpectAllBuffersBack();
    EXPECT_EQ(lens->CurrentPositionGet(), 0);
    sink->frames.clear();
    ASSERT_EQ(StartStreaming(), 0);
    ASSERT_EQ(capture->DelayedFocusCount(), 1u) << "the move back waits its frames";
    Frames(3);
    ASSERT_GE(sink->frames.size(), 2u);
    EXPECT_EQ(sections(0, lensOf), std::vector<uint32_t>(sink->frames.size(), 70));
    EXPECT_EQ(sections(0, targetOf), std::vector<uint32_t>(sink->frames.size(), 70));
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(ParkedWithin(4));
    ExpectAllBuffersBack();
}

// The focus filter gives its target again with each frame's result while the move to it waits:
// a result asking for the waiting move's own target is no newer move, so the move is applied at
// the frame its wait ends, not put off by a fresh wait with every result.
TEST_F(EarlyCaptureFocus, AResultRepeatingTheWaitingTargetLeavesTheMoveToLandWithinItsWait) {
    capture->FocusTimerSet(nullptr);  // a move waits its actuator's whole settling time
    lens->CurrentPositionSet(30);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    capture->FocusSettings()->overlapOption = 0;
    sink->frames.clear();
    FocusResultSend(200);
    Wait(1);
    ASSERT_EQ(capture->DelayedFocusCount(), 1u);
    // Some six frames of 4.2 ms for the default settling time; the result comes every frame.
    constexpr size_t kFrames = 12;
    for (size_t k = 0; k < kFrames; k++) {
        IntoNextFrame(1);
        FocusResultSend(200);
    }
    Frames(1);
    ASSERT_GE(sink->frames.size(), kFrames);
    std::vector<uint32_t> lensAt, target, waiting;
    for (size_t k = 1; k < sink->frames.size(); k++) {  // after the frame the move was asked in
        lensAt.push_back(sink->frames[k].focus.lens);
        target.push_back(sink->frames[k].focus.target);
        waiting.push_back(sink->frames[k].focus.waiting);
    }
    const auto moved =
        static_cast<size_t>(std::find(lensAt.begin(), lensAt.end(), 200u) - lensAt.begin());
    const auto periodUs = static_cast<uint32_t>(model->FramePeriod() / sim::Microseconds(1));
    const uint32_t waitFrames = (CLandingActuator::kDefaultSettlingUs + periodUs - 1) / periodUs;
    ASSERT_LE(moved, waitFrames + 1) << "lens " << testing::PrintToString(lensAt);
    std::vector<uint32_t> expected(lensAt.size(), 200), marked(lensAt.size(), 0);
    std::fill_n(expected.begin(), moved, lensAt.front());
    std::fill_n(marked.begin(), moved, 1);
    EXPECT_EQ(lensAt, expected);
    EXPECT_EQ(target, expected);
    EXPECT_EQ(waiting, marked);
    EXPECT_EQ(capture->DelayedFocusCount(), 0u);
    EXPECT_EQ(lens->CurrentPositionGet(), 200);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(ParkedWithin(4));
    ExpectAllBuffersBack();
    FocusInputUnbind();
}

// A lens position carried by an exposure result is moved to when the result's set is applied:
// once outside a bracket, then on each frame of a bracket (its offsets from the lens's position),
// and back with the exposure that follows the bracket. Only a position applied outside a bracket
// makes the next focus result a fast one.
TEST_F(EarlyCaptureFocus, TheLensGoesWhereTheAppliedExposureResultsPutIt) {
    lens->CurrentPositionSet(30);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    const uint32_t lines = sensor->TotalVGet();
    const uint32_t ticks = sensor->SensorShutterValueQuery(
        static_cast<uint32_t>(uint64_t{2000} * profile->pixelClockHz / 1000000));
    constexpr uint16_t kFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFocusPosition;
    FullResultSend([&](sAEMetaDataExt& r) {
        r.updateFlags = kFlags;
        r.vFrameSize = lines;
        r.exposure = ticks;
        r.analogGain = 256;
        r.focusPosition = 40;
    });
    Frames(4);
    EXPECT_EQ(lens->CurrentPositionGet(), 40);
    EXPECT_TRUE(capture->FocusFromExposure());
    lens->moves.clear();
    constexpr auto kExposureBracket = static_cast<eAEBracketingMode>(1);
    FullResultSend([&](sAEMetaDataExt& r) {
        r.updateFlags = kFlags;
        r.bracketingActive = 1;
        r.bracketingMode = kExposureBracket;
        r.bracketCount = 3;
        r.updateNumber = 40;
        for (uint8_t i = 0; i < 3; i++) {
            EITUpdateParams& e = r.table.single.brackets[i];
            e.updateFlags = kFlags;
            e.vFrameSize = lines;
            e.exposure = ticks;
            e.analogGain = e.digitalGain = 256;
            e.focusPosition = static_cast<int16_t>(10 * (i + 1));
            e.bracketMode = kExposureBracket;
            e.bracketIndex = i;
            e.isFirstBracket = i == 0;
            e.isLastBracket = i == 2;
        }
    });
    // What the next focus result would take, millisecond by millisecond.
    std::string fast;
    int slowMs = 0;
    for (int ms = 0; ms < 60; ms++) {
        Wait(1);
        const char now = capture->FocusFromExposure() ? 'F' : '-';
        slowMs += now == '-';
        if (fast.empty() || fast.back() != now)
            fast += now;
    }
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(ParkedWithin(4));
    ExpectAllBuffersBack();
    std::vector<uint32_t> targets;
    for (const auto& move : lens->moves)
        if (targets.empty() || targets.back() != move.position >> 16)
            targets.push_back(move.position >> 16);
    const std::vector<uint32_t> expected{50, 60, 70, 40, 0};
    EXPECT_EQ(targets, expected) << "the bracket's three, the way back, then the park";
    EXPECT_EQ(fast, "F-F") << "no fast move on a bracket frame";
    const double periodMs = double(model->FramePeriod()) / double(sim::Milliseconds(1));
    EXPECT_GE(slowMs, 3 * periodMs) << "at least the bracket's three frames";
}

// The host's focus command moves the lens to its position and keeps its tag as the last asked
// for; a request for where the lens already stands is also the last completed. Without an
// actuator the tag is kept and the missing driver reported.
TEST_F(EarlyCaptureFocus, TheHostsFocusCommandMovesTheLensAndKeepsItsTags) {
    lens->CurrentPositionSet(2);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    // The command's words: the request's tag, then the position.
    ASSERT_EQ(capture->FocusPositionSet(kChannel, 0x71, 40, true), 0);
    Frames(4);
    ASSERT_FALSE(lens->moves.empty());
    EXPECT_EQ(lens->moves.back().position, 40u << 16);
    EXPECT_EQ(lens->CurrentPositionGet(), 40);
    EXPECT_EQ(capture->FocusRequestTag(), 0x71u);
    EXPECT_EQ(capture->FocusCompletedTag(), kTagNotSet) << "the lens was elsewhere when asked";
    const size_t moves = lens->moves.size();
    ASSERT_EQ(capture->FocusPositionSet(kChannel, 0x72, 40, true), 0);
    Frames(2);
    EXPECT_EQ(capture->FocusRequestTag(), 0x72u);
    EXPECT_EQ(capture->FocusCompletedTag(), 0x72u) << "already there";
    EXPECT_EQ(lens->moves.size(), moves);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(ParkedWithin(4));

    ASSERT_EQ(capture->AttachDevice(kDeviceFocus, nullptr), 0);
    capture->DbgLevelSet(10);
    kfx::testing::LoggedLines printed(kfx::testing::LoggedLines::kErrors);
    ASSERT_EQ(capture->FocusPositionSet(kChannel, 0x73, 80, true), 0);
    Wait(1);
    EXPECT_EQ(capture->FocusRequestTag(), 0x73u);
    EXPECT_NE(printed.Text().find("There is no AF driver!"), std::string::npos) << printed.Text();
    lens = nullptr;  // the filter deleted it when it was detached
}

// The filter of the channel's projector exposes its control, whose table a test sets as the
// host's sequence command does.
class CProjectorAlder final : public CImageCaptureAlder {
public:
    using CImageCaptureAlder::CImageCaptureAlder;
    using CImageCaptureCore::kLensBufferHostMeta;
    using CImageCaptureCore::kLensBufferMeta;
    using CImageCaptureCore::kLensControllerBuffers;
    using CImageCaptureCore::ProjectorControl;
    using CImageCaptureCore::ProjectorCreate;
    using CImageCaptureCore::ProjectorDelete;
};

// What the lens controller is told of: the number of each frame whose records it is given.
class CLensCounter : public CFilter {
public:
    CLensCounter() : CFilter("LensCounter", nullptr, 56, 1, 0, 0) {}
    std::vector<uint32_t> frames;
    // For each of them, from its record: the pattern code of the mode its control entry fired the
    // projector with (0 for a frame left dark), and whether the entry was a filler.
    std::vector<uint32_t> codes;
    std::vector<bool> fillers;
    // The lists that came without a host record (a focus start), those that were not 7 long, and
    // the buffers in any slot but the record's and the host record's.
    size_t withoutHost = 0;
    size_t otherLengths = 0;
    size_t otherSlots = 0;

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) override {
        constexpr size_t kMeta = CProjectorAlder::kLensBufferMeta;
        constexpr size_t kHost = CProjectorAlder::kLensBufferHostMeta;
        if (count > kHost && buffers[kMeta] && buffers[kHost]) {
            const auto* meta = static_cast<const sMetaData*>(buffers[kMeta]->PlaneAddress(0));
            frames.push_back(meta->frameNumber);
            codes.push_back(meta->projectorSubMode);
            fillers.push_back((meta->projectorMode.flags & kProjectorModeWithhold) != 0);
        }
        withoutHost += count <= kHost || !buffers[kHost] ? 1 : 0;
        otherLengths += count != CProjectorAlder::kLensControllerBuffers ? 1 : 0;
        for (size_t i = 0; i < count; i++)
            otherSlots += i != kMeta && i != kHost && buffers[i] ? 1 : 0;
        for (size_t i = 0; i < count; i++)
            if (buffers[i])
                buffers[i]->Release();
    }
};

// Channel 2 with the projector's chip on its bus, its sequence the flood and the dot pattern in
// turn, and the lens controller's pipe.
class EarlyCaptureProjector : public EarlyCaptureFocus {
protected:
    void SetUp() override {
        makeCapture = [] { return new CProjectorAlder("IC02", nullptr, 50, kChannel, false); };
        EarlyCaptureFocus::SetUp();
        if (HasFatalFailure())
            return;
        // The module's optics monitor shares the chip's bus, as on a board: the driver reads the
        // module's hardware version through it, and the host's allow-on needs a version that
        // may fire.
        projector = std::make_unique<capture_rig::ShrikeOnItsBus>(40.0);
        monitor.SetNvm(sim::camera::kPloverNvmModuleCurve);
        projector->bus.Attach(sim::camera::QuokkaChip::kAddress, monitor);
        ASSERT_NE(projector->Driver(), nullptr);
        ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, projector->shrike.get()), 0);
        Own().ProjectorCreate();
        ASSERT_NE(Own().ProjectorControl(), nullptr);
        ASSERT_EQ(capture->ProjectorAllowOn(kChannel), 0);
        ASSERT_TRUE(projector->shrike->IsOnAllowed());
        lensPipe = std::make_unique<CPipe>("IC2LC", nullptr, 8);
        controller = std::make_unique<CLensCounter>();
        ASSERT_EQ(capture_rig::StartSink(*controller, *lensPipe), 0);
        ASSERT_EQ(capture->BindOutput(kChannel, 0, kICOutputLensController, lensPipe.get()), 0);
    }
    void TearDown() override {
        if (capture) {
            EXPECT_EQ(capture->BindOutput(kChannel, 0, kICOutputLensController, nullptr), 0);
            Own().ProjectorDelete();
            EXPECT_EQ(capture->AttachDevice(kDeviceStrobe, nullptr), 0);
        }
        projector.reset();  // before the bench counts what is left
        if (controller)
            controller->Stop();
        controller.reset();
        lensPipe.reset();
        EarlyCaptureFocus::TearDown();
    }
    CProjectorAlder& Own() { return *static_cast<CProjectorAlder*>(capture); }
    CProjectorControl& Control() {
        return const_cast<CProjectorControl&>(*Own().ProjectorControl());
    }
    // The sequence: the flood (mode 1) and the dot pattern (mode 5), once each, again and again,
    // with `fillers` filler frames before each (property 0x5A4).
    void SequenceSet(uint32_t fillers) {
        Write(0x5A4, fillers);
        const uint16_t modes[] = {1, 5}, repeats[] = {1, 1};
        ASSERT_EQ(Control().ProjectorSequenceSet(modes, repeats, 2), 0);
        ASSERT_EQ(Control().ProjectorSeqCreate(true), 0);
    }

    sim::camera::QuokkaChip monitor;
    std::unique_ptr<capture_rig::ShrikeOnItsBus> projector;
    std::unique_ptr<CPipe> lensPipe;
    std::unique_ptr<CLensCounter> controller;
};

// A filler frame of the projector's table goes to none of the picture's readers: the frames of
// the sequence between the fillers reach processing unmarked, one in two of the sensor's; the lens
// controller is still told of every frame, and every buffer comes back. Without fillers every
// frame goes on. On the fly, where a frame goes on as it is armed, the fillers are withheld as
// well, and no lit frame is withheld for the filler before it.
TEST_F(EarlyCaptureProjector, FillerFramesGoToTheLensControllerAloneAndTheirBuffersComeBack) {
    struct Row {
        uint32_t fillers;
        eStreamingMode mode;
        bool withheld;
    };
    for (const Row row :
         {Row{1, eStreamingMode::SifDma, true}, Row{0, eStreamingMode::SifDma, false},
          Row{1, eStreamingMode::DmaAndOnTheFly, true}}) {
        const uint32_t fillers = row.fillers;
        SCOPED_TRACE(testing::Message() << fillers << " in mode " << static_cast<int>(row.mode));
        ASSERT_EQ(capture->StreamingModeSet(kChannel, row.mode, true), 0);
        sink->frames.clear();
        std::vector<uint32_t>& told = controller->frames;
        told.clear();
        controller->codes.clear();
        controller->fillers.clear();
        SequenceSet(fillers);
        ASSERT_EQ(StartStreaming(), 0);
        Frames(12);
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        ASSERT_TRUE(ParkedWithin(4));
        Wait(2);
        ASSERT_GE(told.size(), 8u);
        ASSERT_GE(sink->frames.size(), 3u);
        for (size_t i = 1; i < told.size(); i++)
            EXPECT_EQ(told[i], told[i - 1] + 1) << "the lens hears of every frame";
        // The records the lens controller was given say which frames the projector lit and which
        // were fillers. From the sequence's first lit frame on, the frames that went on are the
        // lit ones, the flood and the dot pattern in turn, each with its own frame's pattern code
        // (on the fly too, where a frame goes on as it is armed), and no filler went on.
        size_t firstAt = 0;
        while (firstAt < told.size() && controller->codes[firstAt] == 0)
            firstAt++;
        ASSERT_LT(firstAt, told.size()) << "the projector lit no frame";
        const uint32_t firstLit = told[firstAt];
        std::map<uint32_t, uint32_t> sent;  // frame number and pattern code
        for (const auto& f : sink->frames)
            if (f.number >= firstLit)
                sent.emplace(f.number, f.projectorCode);
        ASSERT_GE(sent.size(), 3u);
        const uint32_t last = sent.rbegin()->first;
        for (size_t i = 0; i < told.size(); i++) {
            if (told[i] < firstLit || told[i] > last)
                continue;
            SCOPED_TRACE(told[i]);
            const bool filler = controller->fillers[i];
            EXPECT_EQ(filler, fillers != 0 && (told[i] - firstLit) % 2 == 1)
                << "a filler before each lit frame";
            const auto at = sent.find(told[i]);
            if (filler) {
                EXPECT_EQ(at, sent.end()) << "a filler went on";
                continue;
            }
            ASSERT_NE(at, sent.end()) << "a lit frame was withheld";
            EXPECT_NE(controller->codes[i], 0u) << "a dark frame";
            EXPECT_EQ(at->second, controller->codes[i]);
        }
        for (auto it = sent.begin(); std::next(it) != sent.end(); ++it)
            EXPECT_NE(it->second, std::next(it)->second)
                << "the flood and the dot pattern in turn at " << std::next(it)->first;
        ExpectAllBuffersBack();
    }
}

// The filter moves its lens itself: the lens controller is told of each frame with its record and
// its host record alone, and of no focus start. A frame carries one host record: a pool bound where
// this generation takes its second one gives none.
TEST_F(EarlyCaptureProjector, TheLensControllerGetsEachFramesRecordsAndNoFocusStart) {
    constexpr size_t kBlocks = 4;
    const size_t sizes[] = {32768}, none[] = {0};
    CBufferPoolStatic second("ICHostMeta2", nullptr, kBlocks, 1, sizes, none, nullptr);
    ASSERT_EQ(capture->BindBufferPool(kChannel, 0, kICPoolSecondHostMeta, &second), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(6);
    EXPECT_EQ(second.BufferInPoolGet(), kBlocks) << "a second host block was taken";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(ParkedWithin(4));
    Wait(2);
    EXPECT_GE(controller->frames.size(), 5u);
    EXPECT_EQ(controller->withoutHost, 0u) << "a focus start";
    EXPECT_EQ(controller->otherLengths, 0u);
    EXPECT_EQ(controller->otherSlots, 0u) << "the focus movement's records or a second host block";
    ExpectAllBuffersBack();
    EXPECT_EQ(capture->BindBufferPool(kChannel, 0, kICPoolSecondHostMeta, nullptr), 0);
}

// The lens controller hears only of the frames with a host block, and signals only theirs: a
// frame the host gave no block names no signal for a still of it to wait for.
TEST_F(EarlyCaptureProjector, OnlyAFrameTheLensControllerHearsOfNamesItsDoneSignal) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    std::vector<CBuffer*> taken;
    while (CBuffer* block = hostPool->Get(kfx::os::kNoWait))
        taken.push_back(block);
    Frames(4);
    for (CBuffer* block : taken)
        block->Release();
    Frames(4);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(ParkedWithin(4));
    Wait(2);
    size_t with = 0, without = 0;
    for (const auto& f : sink->frames) {
        SCOPED_TRACE(f.number);
        EXPECT_EQ(f.lensSignal, f.hostBlock);
        (f.hostBlock ? with : without)++;
    }
    EXPECT_GE(with, 4u);
    EXPECT_GE(without, 2u);
    ExpectAllBuffersBack();
}

// A sensor with a low-light context in the configuration it streams, or with none.
class CContextSensor final : public CImageSensorIMX403 {
public:
    explicit CContextSensor(CSMBusController* bus)
        : CImageSensorIMX403("CH2Contexts", nullptr, bus, nullptr) {}
    uint32_t IsContextSwitchRequired(eContextSwitchConfiguration, eContextSwitchConfiguration to,
                                     eContextSwitchConfiguration* result) override {
        *result = to;
        return switches ? kConfig : kNoContextSwitch;
    }
    uint32_t ContextSwitchConfigGet(int config) const override {
        return static_cast<uint32_t>(switchTo >= 0 ? switchTo : config);
    }
    int ContextSwitchStreamingSuspend() override {
        calls += 'S';
        return 0;
    }
    int ContextSwitch(int config) override {
        calls += 'C';
        switchedFrom = config;
        // The sensor runs the configuration switched to from here, as a sensor's own switch does.
        if (switchTo >= 0)
            TimingAdopt(switchTo);
        return 0;
    }
    int ContextSwitchStreamingResume() override {
        calls += 'R';
        if (onResume)
            onResume();
        return 0;
    }
    std::function<void()> onResume;
    uint32_t ExposureUpdateDelayGet() const override { return exposureDelay; }
    // The configuration switched to is an HDR one.
    bool IsHDRConfiguration(int) const override {
        return hdrAfterSwitch && calls.find('C') != std::string::npos;
    }
    uint32_t exposureDelay = 1;
    bool hdrAfterSwitch = false;
    bool switches = true;
    int switchTo = -1;  // the configuration a switch goes to; the same one if none
    std::string calls;
    int switchedFrom = -1;
};

class EarlyCaptureContext : public EarlyCaptureStream {
protected:
    void SetUp() override {
        makeSensor = [this](CSMBusController* bus) -> CImageSensor* {
            delete CImageSensorIMX403::IsAttached(bus, "CH2Probe", nullptr, nullptr, 0, 0);
            return contexts = new CContextSensor(bus);
        };
        EarlyCaptureStream::SetUp();
    }
    bool SwitchStateWithin(int state, int frames) {
        const int steps =
            static_cast<int>(model->FramePeriod() * frames / sim::Milliseconds(1)) + 1;
        for (int i = 0; i < steps && capture->ContextSwitchState() != state; i++)
            Wait(1);
        return capture->ContextSwitchState() == state;
    }
    CContextSensor* contexts = nullptr;
};

// An exposure result asking for low light starts a switch at the next frame's end: the sensor is
// suspended, switched from its configuration and resumed once, the error output hears of it, and
// no frame is armed. The ISP side's answer that it will be configured (45 with a non-zero byte)
// leaves the capture waiting for the sensor's frame; then frames come again in the new context.
TEST_F(EarlyCaptureContext,
       ALowLightRequestSwitchesTheSensorAndFramesComeAgainOnceBothSidesAreDone) {
    CPipe errors("IC2Errors", nullptr, 4);
    CSink errorSink;
    ASSERT_EQ(capture_rig::StartSink(errorSink, errors), 0);
    ASSERT_EQ(capture->BindOutput(kChannel, 0, kICOutputError, &errors), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_FALSE(sink->frames.empty());

    ExposureSend(1000, 256, 1);
    ASSERT_TRUE(SwitchStateWithin(CS_STATE_SWITCHING, 3));
    EXPECT_EQ(capture->CaptureState(), IC_STATE_CONTEXT_SWITCH);
    EXPECT_EQ(contexts->calls, "SCR");
    EXPECT_EQ(contexts->switchedFrom, kConfig);
    sICCmdFlag configured{.on = 1};
    ASSERT_EQ(PostFrame(*capture, 45, configured), 0);
    EXPECT_EQ(capture->ContextSwitchState(), CS_STATE_WAIT_SENSOR);
    EXPECT_EQ(capture->CaptureState(), IC_STATE_CONTEXT_SWITCH) << "until the sensor's frame";
    const size_t during = sink->frames.size();

    ASSERT_TRUE(SwitchStateWithin(CS_STATE_IDLE, 2));
    EXPECT_LE(sink->frames.size(), during + 1) << "no frame armed while switching";
    Frames(4);
    ASSERT_GT(sink->frames.size(), during + 1) << "frames again";
    EXPECT_EQ(sink->frames.back().ae.requestedContextConfig, 1u) << "the context in force";
    EXPECT_EQ(capture->ContextState(), CTX_STATE_LOW_LIGHT);
    EXPECT_EQ(contexts->calls, "SCR");
    EXPECT_EQ(errorSink.notices, std::vector<uint32_t>{kContextSwitchNoticeKind});

    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    EXPECT_EQ(capture->ContextState(), CTX_STATE_NORMAL) << "a stop resets the context";
    ExpectAllBuffersBack();
    ASSERT_EQ(capture->BindOutput(kChannel, 0, kICOutputError, nullptr), 0);
    errorSink.Stop();
}

// A filter of the family whose context machine the test can post to, as nothing in the filter
// asks for the high-rate context.
class CHighRateAlder final : public CImageCaptureAlder {
public:
    CHighRateAlder() : CImageCaptureAlder("IC02", nullptr, 50, kChannel, false) {}
    using CImageCaptureAlder::CtxPost;
    // The frame-kind word that the next frames' records take.
    void FrameKindSet(uint32_t word) { m_sync.syncWord = word; }
};

class EarlyCaptureHighRate : public EarlyCaptureContext {
protected:
    void SetUp() override {
        makeCapture = [this] { return highRate = new CHighRateAlder; };
        EarlyCaptureContext::SetUp();
    }
    CHighRateAlder* highRate = nullptr;
};

// The switch into the high-rate context keeps the exposure in force, and the way back to the
// normal context gives the frames that exposure again, not the high-rate one converted.
TEST_F(EarlyCaptureHighRate, TheWayBackFromTheHighRateContextRestoresTheExposureBeforeIt) {
    const uint32_t before =
        sensor->SensorShutterValueQuery(4000 * (profile->pixelClockHz / 1000000));
    const uint32_t during =
        sensor->SensorShutterValueQuery(2000 * (profile->pixelClockHz / 1000000));
    // The frame keeps its configuration's length, which the high-rate context starts from.
    const auto send = [&](uint32_t ticks, uint16_t gain) {
        FullResultSend([&](sAEMetaDataExt& r) {
            r.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFrameLength;
            r.vFrameSize = sensor->ConfigGet(kConfig)->frameLength;
            r.exposure = ticks;
            r.analogGain = gain;
        });
    };
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    send(before, 512);
    Frames(4);
    ASSERT_EQ(sink->frames.back().ae.analogGain, 512);
    // The request waits for the update queue to run empty once the next result is applied.
    highRate->CtxPost(CTX_EVENT_HIGH_FPS_REQUEST);
    Wait(1);
    ASSERT_EQ(capture->ContextState(), CTX_STATE_HIGH_FPS_PENDING);
    send(before, 520);
    ASSERT_TRUE(SwitchStateWithin(CS_STATE_SWITCHING, 4)) << "the high-rate context asked for";
    sICCmdFlag configured{.on = 0};
    ASSERT_EQ(PostFrame(*capture, 45, configured), 0);
    ASSERT_TRUE(SwitchStateWithin(CS_STATE_IDLE, 3));
    EXPECT_EQ(capture->ContextState(), CTX_STATE_HIGH_FPS);
    send(during, 768);
    Frames(4);
    ASSERT_NEAR(sink->frames.back().ae.analogGain, 768, 8) << "the high-rate exposure in force";

    highRate->CtxPost(CTX_EVENT_LEAVE_HIGH_FPS);
    ASSERT_TRUE(SwitchStateWithin(CS_STATE_SWITCHING, 4)) << "the way back";
    ASSERT_EQ(PostFrame(*capture, 45, configured), 0);
    ASSERT_TRUE(SwitchStateWithin(CS_STATE_IDLE, 3));
    EXPECT_EQ(capture->ContextState(), CTX_STATE_NORMAL);
    const size_t back = sink->frames.size();
    Frames(4);
    ASSERT_GT(sink->frames.size(), back);
    // The exposure in force as the switch began: the first result's or the one that asked.
    const sAEMetaData& ae = sink->frames.back().ae;
    EXPECT_TRUE(ae.analogGain == 512 || ae.analogGain == 520) << ae.analogGain;
    EXPECT_NEAR(ae.exposure, before, before / 100);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
}

// In the high-rate context each frame's host block reports the sensor's whole output: the frame
// information's capture-request, output, front-end and second-output windows and the statistics
// section's size and crop are that output from 0, 0, with capture kind 2 and context kind 3. The
// frames on either side of it have capture kind 0, in whichever host block they come. The switch
// starts the count of prepared frames again.
TEST_F(EarlyCaptureHighRate, TheHighRateFramesReportTheWholeOutputAndAreCountedFromTheSwitch) {
    const auto send = [&] {
        FullResultSend([&](sAEMetaDataExt& r) {
            r.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFrameLength;
            r.vFrameSize = sensor->ConfigGet(kConfig)->frameLength;
            r.exposure = sensor->SensorShutterValueQuery(2000 * (profile->pixelClockHz / 1000000));
            r.analogGain = 512;
        });
    };
    ASSERT_EQ(StartStreaming(), 0);
    sZoomParam zoom{};
    zoom.sensorRegionValid = true;
    zoom.sensorRegion = {528, 298, 1056, 594};
    ASSERT_EQ(capture->ZoomUpdate(kChannel, &zoom), 0);
    send();
    Frames(6);
    ASSERT_FALSE(sink->frames.empty());
    {
        SCOPED_TRACE("normal context");
        const sCIspMetaDataSharedInput& info = sink->frames.back().info;
        EXPECT_FALSE(sink->frames.back().highFrameRate);
        EXPECT_EQ(info.captureKind, 0u);
        EXPECT_EQ(info.contextKind, 0u);
    }
    const uint32_t before = capture->ProcessedFrames();
    ASSERT_GE(before, 6u);
    highRate->CtxPost(CTX_EVENT_HIGH_FPS_REQUEST);
    Wait(1);
    ASSERT_EQ(capture->ContextState(), CTX_STATE_HIGH_FPS_PENDING);
    send();
    ASSERT_TRUE(SwitchStateWithin(CS_STATE_SWITCHING, 4));
    sICCmdFlag configured{.on = 0};
    ASSERT_EQ(PostFrame(*capture, 45, configured), 0);
    ASSERT_TRUE(SwitchStateWithin(CS_STATE_IDLE, 3));
    ASSERT_EQ(capture->ContextState(), CTX_STATE_HIGH_FPS);
    const size_t switched = sink->frames.size();
    const uint32_t counted = capture->ProcessedFrames();
    EXPECT_LT(counted, before) << "counted again from the switch";
    Frames(4);
    ASSERT_GT(sink->frames.size(), switched + 1);
    EXPECT_LE(capture->ProcessedFrames(), counted + 5);
    for (size_t i = switched + 1; i < sink->frames.size(); i++) {
        const CSink::sFrame& frame = sink->frames[i];
        SCOPED_TRACE(frame.number);
        ASSERT_TRUE(frame.highFrameRate);
        const sCIspMetaDataSharedInput& info = frame.info;
        const sCIspSize16 output = info.captureSize;
        ASSERT_NE(output.width, 0u);
        ASSERT_NE(output.height, 0u);
        const sCIspRect16 whole{0, 0, output.width, output.height};
        EXPECT_EQ(info.captureKind, 2u);
        EXPECT_EQ(info.contextKind, 3u);
        EXPECT_EQ(info.captureRequestRect, whole);
        EXPECT_EQ(info.outputCrop, whole);
        EXPECT_EQ(info.frontEndCrop, whole);
        EXPECT_EQ(info.frontEndOutputSize, output);
        EXPECT_EQ(info.secondOutputCrop, whole);
        EXPECT_EQ(frame.statisticsSize, output);
        EXPECT_EQ(frame.statisticsCrop, whole);
    }

    // The way back: the frames, in the host blocks the high-rate frames had, are no longer
    // reported whole.
    highRate->CtxPost(CTX_EVENT_LEAVE_HIGH_FPS);
    ASSERT_TRUE(SwitchStateWithin(CS_STATE_SWITCHING, 4));
    ASSERT_EQ(PostFrame(*capture, 45, configured), 0);
    ASSERT_TRUE(SwitchStateWithin(CS_STATE_IDLE, 3));
    ASSERT_EQ(capture->ContextState(), CTX_STATE_NORMAL);
    const size_t back = sink->frames.size();
    Frames(6);
    ASSERT_GT(sink->frames.size(), back + kMetaBuffers);
    for (size_t i = back + 1; i < sink->frames.size(); i++) {
        const CSink::sFrame& frame = sink->frames[i];
        SCOPED_TRACE(frame.number);
        ASSERT_FALSE(frame.highFrameRate);
        EXPECT_EQ(frame.info.captureKind, 0u);
        EXPECT_EQ(frame.info.contextKind, 0u);
    }
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
}

// What reaches the first statistics output: each message's frame number, answered at once as the
// statistics filter would once it has programmed its block.
class CStatisticsTaker final : public CFilter {
public:
    CStatisticsTaker() : CFilter("FEStat", nullptr, 55, 1, 0, 0) {}
    std::vector<uint32_t> frames;
    std::vector<const CBuffer*> shading;  // each frame's slot 4, the held shading table

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override {
        if (count >= 2 && buffers[1]) {
            frames.push_back(
                static_cast<const sMetaData*>(buffers[1]->PlaneAddress(0))->frameNumber);
            shading.push_back(count > kFrameBufferLensShading ? buffers[kFrameBufferLensShading]
                                                              : nullptr);
        }
        sFrameExtraInfo info{};
        if (extra)
            std::memcpy(&info, extra, std::min(extraBytes, sizeof info));
        if (info.doneSignal)
            kfx::os::SemaphoreSignal(static_cast<kfx::os::SemaphoreId>(info.doneSignal));
        for (size_t i = 0; i < count; i++)
            if (buffers[i])
                buffers[i]->Release();
    }
};

class EarlyCaptureFrameKinds : public EarlyCaptureHighRate {
protected:
    void SetUp() override {
        EarlyCaptureHighRate::SetUp();
        statOut = std::make_unique<CPipe>("ICStatOut0", nullptr, 8);
        stats = std::make_unique<CStatisticsTaker>();
        ASSERT_EQ(capture_rig::StartSink(*stats, *statOut), 0);
        ASSERT_EQ(capture->BindOutput(kChannel, 0, kICOutputStat0, statOut.get()), 0);
        // Frames written through the front end, whose statistics block sees them.
        ASSERT_EQ(capture->StreamingModeSet(kChannel, eStreamingMode::Dma, true), 0);
    }
    void TearDown() override {
        if (capture)
            capture->BindOutput(kChannel, 0, kICOutputStat0, nullptr);
        if (stats)
            stats->Stop();
        stats.reset();
        statOut.reset();
        EarlyCaptureHighRate::TearDown();
    }
    bool StatisticsFor(uint32_t frame) const {
        return std::find(stats->frames.begin(), stats->frames.end(), frame) != stats->frames.end();
    }
    std::unique_ptr<CPipe> statOut;
    std::unique_ptr<CStatisticsTaker> stats;
};

// A frame whose frame-kind word is 4 keeps its statistics to itself: its record says so and
// nothing of it goes to the statistics output; the frames around it go there as before.
TEST_F(EarlyCaptureFrameKinds, AFrameOfKindFourSendsNoStatistics) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    highRate->FrameKindSet(4);
    Frames(3);
    highRate->FrameKindSet(0);
    Frames(3);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
    size_t kindFour = 0, others = 0;
    for (const CSink::sFrame& frame : sink->frames) {
        SCOPED_TRACE(frame.number);
        const bool skipped = frame.statsRouting == 1;
        EXPECT_EQ(StatisticsFor(frame.number), !skipped);
        (skipped ? kindFour : others)++;
    }
    EXPECT_GE(kindFour, 2u);
    EXPECT_GE(others, 4u);
}

// Each statistics output this family has takes the frames, the second whether or not the first
// is bound, and with each frame the shading table the capture holds.
TEST_F(EarlyCaptureFrameKinds, EachStatisticsOutputTakesTheFramesWithTheHeldShadingTable) {
    ASSERT_EQ(capture->BindOutput(kChannel, 0, kICOutputStat0, nullptr), 0);
    CPipe secondOut("ICStatOut1", nullptr, 8);
    CStatisticsTaker second;
    ASSERT_EQ(capture_rig::StartSink(second, secondOut), 0);
    ASSERT_EQ(capture->BindOutput(kChannel, 0, kICOutputStat1, &secondOut), 0);
    const size_t tableSize[] = {sizeof(sLensShadingMeta)};
    const size_t none[] = {0};
    CBufferPoolStatic tables("Lsc", nullptr, 2, 1, tableSize, none, nullptr);
    CPipe shadingIn("LscIn", nullptr, 4);
    ASSERT_EQ(capture->BindInput(kChannel, 0, 4, &shadingIn), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    CBuffer* table = tables.Get(kfx::os::kNoWait);
    ASSERT_NE(table, nullptr);
    std::memset(table->PlaneAddress(0), 0, sizeof(sLensShadingMeta));
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
    message.body.list.count = 1;
    message.body.list.buffers[0] = table;
    ASSERT_EQ(shadingIn.Post(&message, kfx::os::kWaitForever), 0);
    table->Release();  // the pipe holds its own reference
    Frames(4);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ASSERT_EQ(capture->BindOutput(kChannel, 0, kICOutputStat1, nullptr), 0);
    ASSERT_EQ(capture->BindInput(kChannel, 0, 4, nullptr), 0);
    second.Stop();
    EXPECT_TRUE(stats->frames.empty()) << "the first output is unbound";
    ASSERT_GE(second.frames.size(), 4u) << "the second output takes the frames alone";
    EXPECT_EQ(second.shading.back(), table) << "the last frames carry the held table";
    EXPECT_EQ(second.shading.front(), nullptr) << "none held yet";
    ExpectAllBuffersBack();
}

// Outside the high-rate context the frame information's context kind names the record's frame
// kind: kinds 1 and 2 as they are, kind 4 (no statistics) as 3, kind 0 and kinds without a code
// as 0.
TEST_F(EarlyCaptureFrameKinds, TheFrameInformationNamesTheFramesKind) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    struct Case {
        uint32_t kind;
        uint32_t reported;
    };
    for (const Case c :
         {Case{1, 1}, Case{2, 2}, Case{4, 3}, Case{0xFFFFFFFF, 0}, Case{3, 0}, Case{0, 0}}) {
        SCOPED_TRACE(c.kind);
        highRate->FrameKindSet(c.kind);
        Frames(2);
        sink->frames.clear();
        Frames(3);
        ASSERT_FALSE(sink->frames.empty());
        for (const CSink::sFrame& frame : sink->frames) {
            ASSERT_FALSE(frame.highFrameRate);
            EXPECT_EQ(frame.info.contextKind, c.reported) << frame.number;
            EXPECT_EQ(frame.info.captureKind, 0u) << frame.number;
        }
    }
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
}

// The quadra full-resolution mode (command 154) is the stream's: the next stream, with the same
// window, is neither binned nor cropped for it.
TEST_F(EarlyCaptureFrameKinds, AStopEndsTheQuadraMode) {
    constexpr uint32_t kOutputDma = 0x90874;  // interface 2's
    const uint32_t pipe = 0x10000 + 0x4000 * CFEPipeAssignment::Provider()->GetFEPIndex(kChannel);
    const auto binning = [&]() -> std::optional<uint32_t> {
        for (unsigned b : {0u, 1u})
            if (isp->bank(b).Get(kOutputDma) & 1)
                return isp->bank(b).Get(pipe) >> 2 & 3;
        return std::nullopt;
    };
    sICCmdQudraFullResCaptureEnable enable{.mode = 2};
    ASSERT_EQ(PostFrame(*capture, 154, enable), 0);
    for (const uint32_t binned : {3u, 0u}) {
        SCOPED_TRACE(binned);
        ASSERT_EQ(StartStreaming(), 0);
        sZoomParam zoom{};
        zoom.sensorRegionValid = true;
        zoom.sensorRegion = {528, 298, 1056, 594};
        ASSERT_EQ(capture->ZoomUpdate(kChannel, &zoom), 0);
        Frames(4);
        EXPECT_EQ(binning(), binned);
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    }
}

// Quadra mode 2 (command 154) chooses each frame's output. Outside a high-frame-rate context the
// raw output is the capture size (the read-out window), the interface bins the sensor's output
// and the raw crop is the sensor crop halved; in the high-rate context the raw output is the
// sensor's whole output, binning is off, and the frames, marked high-frame-rate, send no
// statistics.
TEST_F(EarlyCaptureFrameKinds, QuadraModeTwoBinsTheWindowAndTakesTheWholeOutputAtAHighRate) {
    constexpr uint32_t kOutputDma = 0x90874;  // interface 2's
    constexpr uint32_t kDmaRegion = kOutputDma + 0x30;
    const uint32_t pipe = 0x10000 + 0x4000 * CFEPipeAssignment::Provider()->GetFEPIndex(kChannel);
    const auto written = [&]() -> const sim::camera::IspBank* {
        for (unsigned b : {0u, 1u})
            if (isp->bank(b).Get(kOutputDma) & 1)
                return &isp->bank(b);
        return nullptr;
    };
    const auto binning = [&](const sim::camera::IspBank& bank) { return bank.Get(pipe) >> 2 & 3; };
    const sBTRect window{528, 298, 1056, 594};
    const auto word = [](uint32_t w, uint32_t h) { return w | h << 16; };
    sICCmdQudraFullResCaptureEnable enable{.mode = 2};
    ASSERT_EQ(PostFrame(*capture, 154, enable), 0);
    ASSERT_EQ(StartStreaming(), 0);
    sZoomParam zoom{};
    zoom.sensorRegionValid = true;
    zoom.sensorRegion = window;
    ASSERT_EQ(capture->ZoomUpdate(kChannel, &zoom), 0);
    Frames(4);
    {
        SCOPED_TRACE("normal context");
        const sim::camera::IspBank* bank = written();
        ASSERT_NE(bank, nullptr);
        EXPECT_EQ(bank->Get(kDmaRegion) & 0x3FFF3FFF, word(window.width, window.height));
        EXPECT_EQ(binning(*bank), 3u) << "binning on";
        const CSink::sFrame& frame = sink->frames.back();
        EXPECT_FALSE(frame.highFrameRate);
        EXPECT_NE(frame.statsRouting, 1u);
        EXPECT_TRUE(StatisticsFor(frame.number));
        EXPECT_EQ(frame.rawCrop.x, window.x / 2);
        EXPECT_EQ(frame.rawCrop.y, window.y / 2);
        EXPECT_EQ(frame.rawCrop.width, window.width / 2);
        EXPECT_EQ(frame.rawCrop.height, window.height / 2);
    }

    // Into the high-rate context, as the way there of the test above: the frames keep their
    // configuration's length, which the high-rate context starts from, and the request waits for
    // the next result to be applied.
    const auto send = [&] {
        FullResultSend([&](sAEMetaDataExt& r) {
            r.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFrameLength;
            r.vFrameSize = sensor->ConfigGet(kConfig)->frameLength;
            r.exposure = sensor->SensorShutterValueQuery(2000 * (profile->pixelClockHz / 1000000));
            r.analogGain = 512;
        });
    };
    send();
    Frames(4);
    highRate->CtxPost(CTX_EVENT_HIGH_FPS_REQUEST);
    Wait(1);
    ASSERT_EQ(capture->ContextState(), CTX_STATE_HIGH_FPS_PENDING);
    send();
    ASSERT_TRUE(SwitchStateWithin(CS_STATE_SWITCHING, 4));
    sICCmdFlag configured{.on = 0};
    ASSERT_EQ(PostFrame(*capture, 45, configured), 0);
    ASSERT_TRUE(SwitchStateWithin(CS_STATE_IDLE, 3));
    ASSERT_EQ(capture->ContextState(), CTX_STATE_HIGH_FPS);
    const size_t before = sink->frames.size();
    Frames(4);
    ASSERT_GT(sink->frames.size(), before + 1);
    {
        SCOPED_TRACE("high-rate context");
        const sim::camera::IspBank* bank = written();
        ASSERT_NE(bank, nullptr);
        EXPECT_EQ(bank->Get(kDmaRegion) & 0x3FFF3FFF, word(kWidth, kHeight)) << "whole output";
        EXPECT_EQ(binning(*bank), 0u) << "binning off";
        for (size_t i = before + 1; i < sink->frames.size(); i++) {
            const CSink::sFrame& frame = sink->frames[i];
            SCOPED_TRACE(frame.number);
            EXPECT_EQ(frame.ae.requestedContextConfig, uint32_t{kContextHighFps});
            EXPECT_TRUE(frame.highFrameRate);
            EXPECT_EQ(frame.statsRouting, 1u);
            EXPECT_FALSE(StatisticsFor(frame.number));
        }
    }
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
}

// The switch marks the frame under way with whether the new configuration is HDR, before the
// sensor resumes.
TEST_F(EarlyCaptureContext, TheSwitchMarksTheFrameUnderWayWithTheNewConfigurationsHdr) {
    contexts->hdrAfterSwitch = true;
    std::vector<bool> markedOnResume;
    contexts->onResume = [&] {
        const sMetaData* record = capture->FrameRecord();
        markedOnResume.push_back(record && record->hdrConfig);
    };
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    for (uint32_t context : {1u, 0u}) {
        SCOPED_TRACE(context);
        ExposureSend(1000, 256, context);
        ASSERT_TRUE(SwitchStateWithin(CS_STATE_SWITCHING, 3));
        sICCmdFlag configured{.on = 0};
        ASSERT_EQ(PostFrame(*capture, 45, configured), 0);
        ASSERT_TRUE(SwitchStateWithin(CS_STATE_IDLE, 2));
        Frames(3);
    }
    EXPECT_EQ(markedOnResume, (std::vector<bool>{true, true}));
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
}

// A switch into a configuration of another size programs the frames after it at that size: the
// output DMA and the interface are given the new configuration's frame, not the old read-out
// window, and the host hears of the new size.
class EarlyCaptureContextResize : public EarlyCaptureContext {
protected:
    void SetUp() override {
        rawLines = kTallerLines;
        EarlyCaptureContext::SetUp();
    }
    static constexpr uint32_t kTallerLines = 1588;  // of the sensor's other configuration this wide
};

TEST_F(EarlyCaptureContextResize, AfterASwitchToAnotherSizeTheFramesAreWrittenAndReportedAtIt) {
    constexpr uint32_t kOutputDma = 0x90874;  // interface 2's
    constexpr uint32_t kDmaSize = kOutputDma + 0x20;
    constexpr uint32_t kInterfaceSize = 0xC000 + 0x88 * kChannel + 0x38;
    const sCImageSensorConfig* from = sensor->ConfigGet(kConfig);
    ASSERT_NE(from, nullptr);
    int other = -1;  // another frame height of the same width and pixels
    for (size_t i = 0; i < sensor->ConfigCountGet() && other < 0; i++) {
        const sCImageSensorConfig* c = sensor->ConfigGet(static_cast<int>(i));
        if (c->pixelFormat == from->pixelFormat && c->width == from->width &&
            c->height == kTallerLines && !sensor->IsSifrOnGet(static_cast<int>(i)))
            other = static_cast<int>(i);
    }
    ASSERT_GE(other, 0);
    const sCImageSensorConfig* to = sensor->ConfigGet(other);
    const uint32_t word = to->width | uint32_t{to->height} << 16;
    contexts->switchTo = other;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ExposureSend(1000, 256, 1);
    ASSERT_TRUE(SwitchStateWithin(CS_STATE_SWITCHING, 3));
    sICCmdFlag configured{.on = 0};
    ASSERT_EQ(PostFrame(*capture, 45, configured), 0);
    ASSERT_TRUE(SwitchStateWithin(CS_STATE_IDLE, 2));
    const size_t before = sink->frames.size();
    Frames(4);
    bool written = false;
    for (unsigned b : {0u, 1u}) {
        if (!(isp->bank(b).Get(kOutputDma) & 1))
            continue;
        written = true;
        EXPECT_EQ(isp->bank(b).Get(kDmaSize) & 0x3FFF3FFF, word) << "bank " << b;
        EXPECT_EQ(isp->bank(b).Get(kInterfaceSize), word) << "bank " << b;
    }
    EXPECT_TRUE(written);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ASSERT_GT(sink->frames.size(), before + 1) << "frames again";
    const CSink::sFrame& last = sink->frames.back();
    EXPECT_EQ(last.captureSize.width, to->width);
    EXPECT_EQ(last.captureSize.height, to->height);
    EXPECT_EQ(last.regionLines, to->height);
    ExpectAllBuffersBack();
}

// An exposure result still in the update queue when a switch begins loses its updates to it; the
// frames after the switch answer the last result queued by its number, with none of its changes
// left pending, so that exposure control does not wait for it.
TEST_F(EarlyCaptureContext, TheFramesAfterASwitchAnswerTheLastResultQueuedBeforeIt) {
    contexts->exposureDelay = 3;  // its frame's record is four frames away
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    constexpr uint16_t kNumber = 77;
    FullResultSend([&](sAEMetaDataExt& r) {
        r.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
        r.vFrameSize = sensor->TotalVGet();
        r.exposure = 100000;
        r.analogGain = 384;
        r.updateNumber = kNumber;
    });
    ExposureSend(1000, 256, 1);
    ASSERT_TRUE(SwitchStateWithin(CS_STATE_SWITCHING, 3));
    sICCmdFlag configured{.on = 0};
    ASSERT_EQ(PostFrame(*capture, 45, configured), 0);
    ASSERT_TRUE(SwitchStateWithin(CS_STATE_IDLE, 2));
    const size_t after = sink->frames.size();
    Frames(4);
    ASSERT_GT(sink->frames.size(), after);
    for (size_t i = after; i < sink->frames.size(); i++) {
        const sAEMetaData& ae = sink->frames[i].ae;
        EXPECT_EQ(ae.updateNumber, kNumber) << "frame " << sink->frames[i].number;
        EXPECT_EQ(ae.pendingFlags & (kAEUpdateExposure | kAEUpdateAnalogGain), 0)
            << "frame " << sink->frames[i].number;
        EXPECT_NE(ae.analogGain, 384) << "its gain was not applied";
    }
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
}

// A sensor that needs no switch for the context keeps streaming; only the context is recorded.
TEST_F(EarlyCaptureContext, ARequestTheSensorNeedsNoSwitchForOnlyRecordsTheContext) {
    contexts->switches = false;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ExposureSend(1000, 256, 1);
    const size_t before = sink->frames.size();
    Frames(3);
    EXPECT_EQ(capture->ContextSwitchState(), CS_STATE_IDLE);
    EXPECT_TRUE(contexts->calls.empty());
    EXPECT_GE(sink->frames.size(), before + 2);
    EXPECT_EQ(sink->frames.back().ae.requestedContextConfig, 1u);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
}

// The host's full-resolution property switches the sensor into its full-resolution context and,
// cleared, back to the normal one; each switch suspends and resumes the sensor once.
TEST_F(EarlyCaptureContext, TheFullResolutionPropertySwitchesTheSensorThereAndBack) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    // An exposure longer than the configuration's frame holds: there it takes gain, at full
    // resolution a longer frame.
    const sCImageSensorConfig* config = sensor->ConfigGet(kConfig);
    ASSERT_NE(config, nullptr);
    ExposureSend(3 * config->frameLength * config->lineLength, 256);
    Frames(4);
    ASSERT_FALSE(sink->frames.empty());
    const sAEMetaData before = sink->frames.back().ae;
    ASSERT_GT(before.analogGain, 256);
    const struct {
        uint32_t value;
        int context;
        uint32_t recorded;
    } steps[] = {{1, CTX_STATE_FULL_RES, kContextFullRes}, {0, CTX_STATE_NORMAL, kContextNormal}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.value);
        contexts->calls.clear();
        Write(0x532, step.value);
        ASSERT_TRUE(SwitchStateWithin(CS_STATE_SWITCHING, 3));
        EXPECT_EQ(contexts->calls, "SCR");
        sICCmdFlag configured{.on = 1};
        ASSERT_EQ(PostFrame(*capture, 45, configured), 0);
        ASSERT_TRUE(SwitchStateWithin(CS_STATE_IDLE, 3));
        Frames(3);
        EXPECT_EQ(capture->ContextState(), step.context);
        ASSERT_FALSE(sink->frames.empty());
        EXPECT_EQ(sink->frames.back().ae.requestedContextConfig, step.recorded);
        if (step.context == CTX_STATE_FULL_RES) {
            const sAEMetaData& there = sink->frames.back().ae;
            EXPECT_GT(there.vFrameSize, config->frameLength) << "a longer frame";
            EXPECT_LE(there.vFrameSize, 2u * config->frameLength);
            EXPECT_LT(there.analogGain, before.analogGain) << "less gain";
        }
    }
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
}

// With full-resolution capture on (command 154), a bracket goes to full resolution: the switch
// there, the bracket's frames one by one in that context, and after its last frame the way back
// to the exposure in force before it. No frame of the bracket is lost to the switch.
TEST_F(EarlyCaptureContext, ABracketWithFullResolutionOnIsTakenThereAndTheSensorComesBack) {
    // Either way the bracket's first frame is the first at full resolution: the frame the switch
    // waits for takes the first set. Without the full-resolution capture configured (command 165)
    // that set is the frame's converted exposure, one set only since its integration time is the
    // one in force and is not written again, with the bracket's first time merged into it;
    // configured, it is the bracket's own first set.
    for (const bool configured165 : {false, true}) {
        SCOPED_TRACE(configured165);
        contexts->calls.clear();
        const size_t start = sink->frames.size();
        sICCmdFlag fullResConfig{.on = static_cast<uint8_t>(configured165)};
        ASSERT_EQ(PostFrame(*capture, 165, fullResConfig), 0);
        ASSERT_EQ(StartStreaming(), 0);
        Frames(2);
        ExposureSend(20000, 512);
        Frames(4);
        sICCmdQudraFullResCaptureEnable enable{.mode = 1};
        ASSERT_EQ(PostFrame(*capture, 154, enable), 0);
        Frames(1);  // a command sent while a frame is captured runs at the frame's end
        ASSERT_FALSE(sink->frames.empty());
        const uint32_t before = sink->frames.back().ae.exposure;
        ASSERT_NE(before, 0u);
        const uint32_t lines = sensor->TotalVGet();
        const uint32_t times[] = {before, before * 3 / 2, before * 2};
        constexpr auto kExposureBracket = static_cast<eAEBracketingMode>(1);
        FullResultSend([&](sAEMetaDataExt& r) {
            r.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
            r.bracketingActive = 1;
            r.bracketingMode = kExposureBracket;
            r.bracketCount = 3;
            r.updateNumber = 40;
            for (uint8_t i = 0; i < 3; i++) {
                EITUpdateParams& e = r.table.single.brackets[i];
                e.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
                e.vFrameSize = lines;
                e.exposure = times[i];
                e.analogGain = e.digitalGain = 256;
                e.bracketMode = kExposureBracket;
                e.bracketIndex = i;
                e.isFirstBracket = i == 0;
                e.isLastBracket = i == 2;
            }
        });
        sICCmdFlag configured{.on = 1};
        ASSERT_TRUE(SwitchStateWithin(CS_STATE_SWITCHING, 3)) << "the switch to full resolution";
        EXPECT_EQ(capture->ContextState(), CTX_STATE_FULL_RES);
        ASSERT_EQ(PostFrame(*capture, 45, configured), 0);
        ASSERT_TRUE(SwitchStateWithin(CS_STATE_IDLE, 3));
        const size_t entered = sink->frames.size();
        ASSERT_TRUE(SwitchStateWithin(CS_STATE_SWITCHING, 8)) << "the way back after the bracket";
        EXPECT_EQ(capture->ContextState(), CTX_STATE_NORMAL);
        EXPECT_EQ(contexts->calls, "SCRSCR");
        ASSERT_EQ(PostFrame(*capture, 45, configured), 0);
        ASSERT_TRUE(SwitchStateWithin(CS_STATE_IDLE, 3));
        Frames(4);
        EXPECT_EQ(capture->FullResRequest(), kFullResNone);

        // Each of the bracket's exposures reached a frame at full resolution, in its order, with
        // the brightness it asked for (time x gain, the gain making up the sensor's steps of time).
        std::vector<double> taken;
        for (size_t i = entered; i < sink->frames.size(); i++) {
            const sAEMetaData& ae = sink->frames[i].ae;
            if (ae.requestedContextConfig == kContextFullRes && ae.bracketingActive &&
                (taken.empty() || ae.bracketIndex == taken.size()))
                taken.push_back(double(ae.exposure) * ae.analogGain / 256);
        }
        ASSERT_EQ(taken.size(), 3u);
        for (size_t i = 0; i < 3; i++)
            EXPECT_NEAR(taken[i], double(times[i]), double(times[i]) * 0.02) << i;
        // Then frames in the normal context, at the exposure in force before the bracket.
        const sAEMetaData& last = sink->frames.back().ae;
        EXPECT_EQ(last.requestedContextConfig, kContextNormal);
        EXPECT_NEAR(double(last.exposure), double(before), double(before) * 0.02);

        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
        ExpectAllBuffersBack();
        const auto first = std::find_if(
            sink->frames.begin() + static_cast<long>(start), sink->frames.end(),
            [](const CSink::sFrame& f) { return f.ae.requestedContextConfig == kContextFullRes; });
        ASSERT_NE(first, sink->frames.end());
        EXPECT_TRUE(first->ae.bracketingActive != 0 && first->ae.bracketIndex == 0);
    }
}

// A stop while a full-resolution capture is under way ends it: the next stream is in the normal
// context and takes its exposure results again.
TEST_F(EarlyCaptureContext, AStopDuringAFullResolutionCaptureLeavesTheNextStreamItsExposures) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    sICCmdQudraFullResCaptureEnable enable{.mode = 1};
    ASSERT_EQ(PostFrame(*capture, 154, enable), 0);
    Frames(1);  // it runs at the frame's end
    FullResultSend([&](sAEMetaDataExt& r) {
        r.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
        r.bracketingActive = 1;
        r.bracketCount = 1;
        EITUpdateParams& e = r.table.single.brackets[0];
        e.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
        e.vFrameSize = sensor->TotalVGet();
        e.exposure = 50000;
        e.analogGain = e.digitalGain = 256;
    });
    ASSERT_TRUE(SwitchStateWithin(CS_STATE_SWITCHING, 3));
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    EXPECT_EQ(capture->FullResRequest(), kFullResNone);
    EXPECT_EQ(capture->ContextState(), CTX_STATE_NORMAL);

    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    ExposureSend(60000, 256);
    Frames(4);
    ASSERT_FALSE(sink->frames.empty());
    EXPECT_NEAR(double(sink->frames.back().ae.exposure) * sink->frames.back().ae.analogGain / 256,
                60000.0, 60000.0 * 0.02)
        << "the result is applied";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
}

// A flash with full resolution on takes its main exposure to full resolution: the flash waits
// for the switch before its main frames, then runs them there, and ends; its end brings the
// sensor back.
TEST_F(EarlyCaptureContext, AFlashWithFullResolutionWaitsForTheSwitchAndStillEnds) {
    using C = CImageCaptureCore;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    sICCmdQudraFullResCaptureEnable enable{.mode = 1};
    ASSERT_EQ(PostFrame(*capture, 154, enable), 0);
    sCICFlashParam request{};
    request.delayMs = 10;
    ASSERT_EQ(capture->DoFlash(kChannel, &request), 0);
    Frames(1);
    ASSERT_EQ(capture->FlashState(), C::kFlashPreflash1);
    const auto step = [&](uint8_t status) {
        FullResultSend([&](sAEMetaDataExt& r) {
            r.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
            r.vFrameSize = sensor->TotalVGet();
            r.exposure = sensor->TotalVGet() * 100;
            r.analogGain = 512;
            r.flashStatus = status;
        });
    };
    step(1);
    Wait(1);
    capture->SignalFlashAWBDone(true);
    ASSERT_EQ(capture->FlashState(), C::kFlashPreflashDone);
    Wait(12);
    ASSERT_EQ(capture->FlashState(), C::kFlashMainDelayDone);
    step(2);
    ASSERT_TRUE(SwitchStateWithin(CS_STATE_SWITCHING, 3));
    EXPECT_EQ(capture->ContextState(), CTX_STATE_FULL_RES);
    Frames(2);
    const int held = capture->FlashState();
    EXPECT_TRUE(held == C::kFlashMainAE || held == C::kFlashMainTriggered)
        << "the main flash waits for the context: " << held;
    sICCmdFlag configured{.on = 1};
    ASSERT_EQ(PostFrame(*capture, 45, configured), 0);
    ASSERT_TRUE(SwitchStateWithin(CS_STATE_IDLE, 3));
    // The main frames at full resolution, then the flash's end and the way back.
    ASSERT_TRUE(SwitchStateWithin(CS_STATE_SWITCHING, 8)) << "the way back after the flash";
    const int after = capture->FlashState();
    EXPECT_TRUE(after == C::kFlashOff || after == C::kFlashCooldown) << after;
    EXPECT_EQ(capture->ContextState(), CTX_STATE_NORMAL);
    ASSERT_EQ(PostFrame(*capture, 45, configured), 0);
    ASSERT_TRUE(SwitchStateWithin(CS_STATE_IDLE, 3));
    EXPECT_EQ(contexts->calls, "SCRSCR");
    EXPECT_EQ(capture->FullResRequest(), kFullResNone);
    bool lit = false;
    for (const auto& frame : sink->frames)
        lit = lit || frame.ae.requestedContextConfig == kContextFullRes;
    EXPECT_TRUE(lit) << "frames at full resolution";

    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
}

// With full-resolution capture in mode 1 a still's preparation keeps the exposure in force; a
// flash then taken at full resolution comes back with that exposure, not its main flash's.
TEST_F(EarlyCaptureContext, AFlashAtFullResolutionComesBackWithTheExposureItsPreparationKept) {
    using C = CImageCaptureCore;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    sICCmdQudraFullResCaptureEnable enable{.mode = 1};
    ASSERT_EQ(PostFrame(*capture, 154, enable), 0);
    constexpr double kPreview = 100000.0;  // clocks at unity gain
    ExposureSend(static_cast<uint32_t>(kPreview), 256);
    Frames(4);
    const auto product = [](const CSink::sFrame& f) {
        return double(f.ae.exposure) * f.ae.analogGain / 256;
    };
    ASSERT_NEAR(product(sink->frames.back()), kPreview, kPreview * 0.02);
    ASSERT_EQ(capture->CapturePrepare(kChannel, static_cast<eCICStillCapturePrepareType>(0)), 0);

    sCICFlashParam request{};
    request.delayMs = 10;
    ASSERT_EQ(capture->DoFlash(kChannel, &request), 0);
    Frames(1);
    ASSERT_EQ(capture->FlashState(), C::kFlashPreflash1);
    const double lit = double(sensor->TotalVGet()) * 100 * 2;
    const auto step = [&](uint8_t status) {
        FullResultSend([&](sAEMetaDataExt& r) {
            r.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
            r.vFrameSize = sensor->TotalVGet();
            r.exposure = sensor->TotalVGet() * 100;
            r.analogGain = 512;
            r.flashStatus = status;
        });
    };
    step(1);
    Wait(1);
    capture->SignalFlashAWBDone(true);
    Wait(12);
    ASSERT_EQ(capture->FlashState(), C::kFlashMainDelayDone);
    step(2);
    ASSERT_TRUE(SwitchStateWithin(CS_STATE_SWITCHING, 3));
    sICCmdFlag configured{.on = 0};
    ASSERT_EQ(PostFrame(*capture, 45, configured), 0);
    ASSERT_TRUE(SwitchStateWithin(CS_STATE_SWITCHING, 10)) << "the way back after the flash";
    ASSERT_EQ(PostFrame(*capture, 45, configured), 0);
    ASSERT_TRUE(SwitchStateWithin(CS_STATE_IDLE, 3));
    EXPECT_EQ(contexts->calls, "SCRSCR");
    Frames(3);
    EXPECT_NEAR(product(sink->frames.back()), kPreview, kPreview * 0.03)
        << "the main flash's was " << lit;
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
}

// The same brightness in the new configuration: the product of time and gain survives a clock
// that halves, and the time is whole flicker periods.
TEST(ContextExposure, TheProductSurvivesTheClockAndTheTimeIsWholeFlickerPeriods) {
    const uint32_t clock = 100'000'000;
    const uint32_t mains = 100u << 16;  // a half period of 100 Hz mains = 5 ms
    const sContextExposure e = ContextExposureConvert(
        {1'000'000, 512, 256, 256, mains, clock, clock / 2, 256, 256, 10000, 1000});
    // 10 ms at twice the gain, at half the clock: 500000 ticks at gain 2, one 2.5 ms quantum
    // being 250000 ticks.
    const double product = double(e.exposure) * e.analogGain;
    EXPECT_NEAR(product, 500000.0 * 512, 500000.0 * 512 * 0.01);
    const double quantum = double(clock / 2) * 32768.0 / mains;
    EXPECT_NEAR(std::fmod(double(e.exposure), quantum), 0.0, 1.0);
    const sContextExposure capped =
        ContextExposureConvert({1'000'000, 512, 256, 256, 0, clock, clock, 256, 256, 500, 1000});
    EXPECT_EQ(capped.exposure, 500'000u) << "the frame's lines hold no more";
    EXPECT_EQ(capped.analogGain, 1024) << "the rest as gain";
}

// Into full resolution the frame holds the converted exposure in whole flicker periods, between
// the configuration's frame length and twice it.
TEST(ContextExposure, TheFullResolutionFrameHoldsTheExposureInWholeFlickerPeriods) {
    const uint32_t clock = 100'000'000;
    const uint32_t mains = 100u << 16;  // a quantum of 500000 ticks, 500 lines of 1000
    const struct {
        const char* what;
        uint32_t exposure;
        uint32_t flicker;
        uint32_t lines;
    } cases[] = {
        {"a short exposure keeps the configuration's frame", 1'000'000, mains, 10000},
        {"a longer one rounds up to whole quanta", 12'100'000, mains, 12500},
        {"without flicker, the lines it needs", 12'100'000, 0, 12100},
        {"at most twice the configuration's", 50'000'000, mains, 20000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const sContextExposureInput in{c.exposure, 256, 256, 256,   c.flicker, clock,
                                       clock,      256, 256, 10000, 1000};
        const uint32_t lines = ContextFullResFrameLength(in);
        EXPECT_EQ(lines, c.lines);
        sContextExposureInput framed = in;
        framed.frameLength = lines;
        const sContextExposure e = ContextExposureConvert(framed);
        if (c.exposure <= 2 * 10000 * 1000)
            EXPECT_EQ(e.analogGain, c.flicker ? 256 * c.exposure / e.exposure : 256)
                << "the time, not the gain, grows";
    }
}

// The boost mode the host asks for is applied at the next frame start and is what it reads back.
TEST_F(EarlyCaptureStabiliser, TheHostsBoostModeIsAppliedAtAFrameStartAndReadBack) {
    sICCmdTorvexBoostMode boost{.mode = 3};
    ASSERT_EQ(PostFrame(*capture, 108, boost), 0);
    sICCmdTorvexBoostMode read{.mode = 99};
    ASSERT_EQ(PostFrame(*capture, 109, read), 0);
    EXPECT_EQ(read.mode, 0u) << "not applied before a frame";
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_EQ(PostFrame(*capture, 109, read), 0);
    EXPECT_EQ(read.mode, 3u);
    EXPECT_EQ(stabiliser->boosts, std::vector<bool>{true});
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
}

// A sensor that can hold its stream in standby, whose standby fails while `fails` is set.
class CStandbySensor final : public CImageSensorIMX403 {
public:
    explicit CStandbySensor(CSMBusController* bus)
        : CImageSensorIMX403("CH2Standby", nullptr, bus, nullptr) {}
    bool StreamingStandbySupported() const override { return true; }
    int Standby(bool enter) override {
        asked.push_back(enter);
        return fails ? -1 : 0;
    }
    std::vector<bool> asked;
    bool fails = false;
};

class EarlyCaptureStandby : public EarlyCaptureStream {
protected:
    void SetUp() override {
        makeSensor = [this](CSMBusController* bus) -> CImageSensor* {
            delete CImageSensorIMX403::IsAttached(bus, "CH2Probe", nullptr, nullptr, 0, 0);
            return standby = new CStandbySensor(bus);
        };
        EarlyCaptureStream::SetUp();
    }
    CStandbySensor* standby = nullptr;
};

// Streaming standby answers the sensor's outcome; a still asked for at once is counted, and a
// request with an option is not.
TEST_F(EarlyCaptureStandby, StandbyAnswersTheSensorsOutcomeAndAStillIsCountedOnce) {
    EXPECT_EQ(capture->SensorStreamingStandby(kChannel, true), 0);
    standby->fails = true;
    EXPECT_EQ(capture->SensorStreamingStandby(kChannel, false), -1);
    EXPECT_EQ(standby->asked, (std::vector<bool>{true, false}));

    const sCICCaptureNowOptions now{0}, withOption{1};
    ASSERT_EQ(capture->CaptureNow(kChannel, &withOption), 0);
    EXPECT_EQ(capture->CaptureNowCount(), 0u);
    ASSERT_EQ(capture->CaptureNow(kChannel, &now), 0);
    ASSERT_EQ(capture->CaptureNow(kChannel, &now), 0);
    EXPECT_EQ(capture->CaptureNowCount(), 2u);
}

// A still at full resolution is refused while the stream runs on the fly, with the reason on
// the error output; through memory it is counted.
TEST_F(EarlyCaptureStandby, AFullResolutionStillIsRefusedOnTheFly) {
    sICCmdQudraFullResCaptureEnable enable{.mode = 1};
    ASSERT_EQ(PostFrame(*capture, 154, enable), 0);
    const sCICCaptureNowOptions now{0};
    const struct {
        eStreamingMode mode;
        uint32_t counted;
    } cases[] = {{eStreamingMode::OnTheFly, 0},
                 {eStreamingMode::DmaAndOnTheFly, 0},
                 {eStreamingMode::Dma, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        ASSERT_EQ(capture->StreamingModeSet(kChannel, c.mode, true), 0);
        kfx::testing::LoggedLines errors;
        ASSERT_EQ(capture->CaptureNow(kChannel, &now), 0);
        EXPECT_EQ(capture->CaptureNowCount(), c.counted);
        EXPECT_EQ(errors.Text().find("IC02: Full res still capture not supported in OTF mode\n") !=
                      std::string::npos,
                  c.counted == 0)
            << errors.Text();
    }
}

// A projector's driver that notes its special-function calls; its board gave it `key` for the
// guarded maximum-current request.
class CKeyedProjector final : public CStrobeDriver {
public:
    explicit CKeyedProjector(uint32_t key)
        : CStrobeDriver("CH2Projector", nullptr, nullptr, nullptr, 0), m_key(key) {
        m_ledType = static_cast<eFlashLEDType>(4);
    }
    int Reset() override { return 0; }
    int Standby(bool) override { return 0; }
    int PowerOff() override { return 0; }
    void SetStrobe(uint32_t) override {}
    void DurationGet(uint32_t* limit, uint32_t* duty) override { *limit = *duty = 0; }
    uint32_t DebugKeyGet(size_t which) const override { return which == 0 ? m_key : 0; }
    uint64_t SpecialFn(uint64_t command, uint64_t b, uint64_t c, uint64_t d) override {
        calls.push_back({command, b, c, d});
        return 0;
    }
    std::vector<std::array<uint64_t, 4>> calls;

private:
    uint32_t m_key;
};

// Property 0x10D opens the projector's maximum-current request with the key its own driver was
// given, and sends nothing where that driver has none; no key is built into the capture.
TEST_F(EarlyCaptureStream, TheProjectorsDebugRequestTakesTheKeyItsDriverWasGiven) {
    constexpr uint32_t kBoardKey = 0x1234'5678;
    const struct {
        uint32_t key;
        size_t calls;
    } cases[] = {{kBoardKey, 1}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        CKeyedProjector projector(c.key);
        ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, &projector), 0);
        Write(0x10D, 1);
        ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, nullptr), 0);
        ASSERT_EQ(projector.calls.size(), c.calls);
        if (c.calls)
            EXPECT_EQ(projector.calls[0], (std::array<uint64_t, 4>{1, kBoardKey, 0, 1000}));
    }
}

// The projector's temperature and its mode query (148, 0/1) read as outside a stream until the
// stream's first frame has been written, not from its start: the monitor's own reading and the
// first mode before it, the stream's after it. Without a projector the temperature is an error.
TEST_F(EarlyCaptureStream, TheProjectorsReadingsFollowTheStreamsFirstFrame) {
    using Calls = std::vector<std::array<uint64_t, 4>>;
    {
        kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kErrors);
        sCICProjectorTemp none{};
        sICCmdProjectorTemperatureGet t{&none};
        EXPECT_EQ(PostFrame(*capture, 146, t), 0);
        EXPECT_NE(logged.Text().find("IC02: Cannot get projector temperature. Exist?\n"),
                  std::string::npos)
            << logged.Text();
    }
    CKeyedProjector projector(0);
    ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, &projector), 0);
    bool linkUp = false;  // the first frame waits
    front->SetLink(kChannel, [&linkUp] { return linkUp; });
    sCICProjectorTemp temperature{};
    uint32_t first = 0, second = 0;
    const auto ask = [&] {
        projector.calls.clear();
        sICCmdProjectorTemperatureGet t{&temperature};
        EXPECT_EQ(PostFrame(*capture, 146, t), 0);
        sICCmdProjectorRequest q{0, 1, &first, &second, nullptr, 0};
        EXPECT_EQ(PostFrame(*capture, 148, q), 0);
        return projector.calls;
    };
    const Calls outside{{2, ~uint64_t{0}, 0, 0}, {8, 5, 0, 0}, {3, 1, 0, 0}};
    EXPECT_EQ(ask(), outside) << "stopped";
    ASSERT_EQ(StartStreaming(), 0);
    EXPECT_EQ(ask(), outside) << "started, no frame yet";
    linkUp = true;
    Frames(3);
    EXPECT_EQ(ask(), (Calls{{3, 2, 0, 0}})) << "after the first frame";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    front->SetLink(kChannel, nullptr);
    ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, nullptr), 0);
    ExpectAllBuffersBack();
}

// The host metadata takes the calibration memory only from a stopped capture, and an enable
// while streaming is refused; turning it off holds while streaming.
TEST_F(EarlyCaptureStream, TheCalibrationMemoryJoinsTheMetadataOnlyWhenStopped) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(1);
    EXPECT_EQ(capture->MetaDataNVMEnable(kChannel, true), -1) << "refused while streaming";
    EXPECT_FALSE(capture->MetaStorageCopyOn()) << "streaming";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ASSERT_EQ(capture->MetaDataNVMEnable(kChannel, true), 0);
    EXPECT_TRUE(capture->MetaStorageCopyOn()) << "stopped";
    ASSERT_EQ(StartStreaming(), 0);
    Frames(1);
    ASSERT_EQ(capture->MetaDataNVMEnable(kChannel, false), 0);
    EXPECT_FALSE(capture->MetaStorageCopyOn()) << "off while streaming";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
}

// A laser driver chip on a bus, with its identity and its switch-on right, that notes nothing:
// what reaches it is counted by the chip below.
class CLaserOnTheBus final : public CStrobeDriver {
public:
    CLaserOnTheBus(CPeripheralBus* bus, uint32_t id, bool allowed)
        : CStrobeDriver("CH2Laser", nullptr, nullptr, bus, 0x55), m_id(id) {
        m_ledType = static_cast<eFlashLEDType>(4);
        m_lockState = allowed ? LockState::kAllowed : LockState::kDenied;
    }
    uint32_t IDGet() const override { return m_id; }
    int Reset() override { return 0; }
    int Standby(bool) override { return 0; }
    int PowerOff() override { return 0; }
    void SetStrobe(uint32_t) override {}
    void DurationGet(uint32_t* limit, uint32_t* duty) override { *limit = *duty = 0; }

private:
    uint32_t m_id;
};

// A chip that takes every write and counts them.
struct sCountingChip final : sim::camera::I2cDevice {
    bool Write(std::span<const uint8_t>) override {
        writes++;
        return true;
    }
    bool Read(std::span<uint8_t> bytes) override {
        std::ranges::fill(bytes, uint8_t{0});
        return true;
    }
    int writes = 0;
};

// A bus write into the laser driver that the access query calls locked is refused and reaches
// nothing, on the bus the driver sits on; every other write goes through.
TEST_F(EarlyCaptureStream, ABusWriteIntoALockedLaserDriverIsRefused) {
    sensor_rig::DirectBus module, other;
    sCountingChip at55, at33;
    module.Attach(0x55, at55);
    module.Attach(0x33, at33);
    at55.PowerChanged(true);
    at33.PowerChanged(true);
    ASSERT_EQ(capture->AttachDevice(kDeviceI2CController, &module), 0);
    const struct {
        const char* what;
        uint32_t id;
        bool allowed;
        bool onModuleBus;
        uint8_t device;
        int status;
        int reached55, reached33;
    } cases[] = {
        {"locked laser 0xB6", 0xB6, false, true, 0x55, -1, 0, 0},
        {"locked laser 0x1B6", 0x1B6, false, true, 0x55, -1, 0, 0},
        {"allowed on", 0xB6, true, true, 0x55, 0, 1, 0},
        {"another chip's id", 0xB7, false, true, 0x55, 0, 1, 0},
        {"another address", 0xB6, false, true, 0x33, 0, 0, 1},
        {"the laser on another bus", 0xB6, false, false, 0x55, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        at55.writes = at33.writes = 0;
        CLaserOnTheBus laser(c.onModuleBus ? &module : &other, c.id, c.allowed);
        ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, &laser), 0);
        bool allowed = true;
        ASSERT_EQ(capture->DevAccessAllowed(kChannel, 0x55, &allowed), 0);
        sICCmdBusAccess write{};
        write.device = c.device;
        write.address[0] = 0x2E;
        write.addressLength = 1;
        write.data[0] = 0x01;
        write.dataLength = 1;
        EXPECT_EQ(capture->BusWrite(kChannel, &write), c.status);
        ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, nullptr), 0);
        EXPECT_EQ(write.failed, c.status == 0 ? 0u : 1u);
        EXPECT_EQ(at55.writes, c.reached55);
        EXPECT_EQ(at33.writes, c.reached33);
        if (c.status != 0)
            EXPECT_FALSE(allowed) << "what the host was told";
    }
}

// A sensor that counts its resets and the re-reads of its module memory.
class CCountingSensor final : public CImageSensorIMX403 {
public:
    explicit CCountingSensor(CSMBusController* bus,
                             const sSensorModuleDeviceData* moduleData = nullptr)
        : CImageSensorIMX403("CH2Counting", nullptr, bus, moduleData) {}
    int Reset() override {
        resets++;
        return CImageSensorIMX403::Reset();
    }
    uint32_t NVMDataGet(uint32_t offset, uint8_t* buffer, uint32_t length, bool reload) override {
        rereads += reload ? 1 : 0;
        const CPowerSupply* power = CPowerSupply::instance;
        railOnAtRead.push_back(!power || power->IsPowerOn(kChannel, POWER_RAIL_SENSOR));
        if (atRead)
            atRead();
        readsBegun++;
        if (const int ms = readMs.exchange(0); ms > 0)
            kfx::os::TaskDelay(static_cast<int>(int64_t{ms} * kfx::os::TicksPerSecond() / 1000));
        const uint32_t read = CImageSensorIMX403::NVMDataGet(offset, buffer, length, reload);
        railOnAtReadEnd.push_back(!power || power->IsPowerOn(kChannel, POWER_RAIL_SENSOR));
        return read;
    }
    int PublicKeyGet(uint8_t* out, uint32_t outLength, uint8_t* extra,
                     uint32_t extraLength) override {
        if (const int ms = keyMs.exchange(0); ms > 0)
            kfx::os::TaskDelay(static_cast<int>(int64_t{ms} * kfx::os::TicksPerSecond() / 1000));
        const CPowerSupply* power = CPowerSupply::instance;
        railOnAtKeyEnd.push_back(!power || power->IsPowerOn(kChannel, POWER_RAIL_SENSOR));
        return CImageSensorIMX403::PublicKeyGet(out, outLength, extra, extraLength);
    }
    int resets = 0;
    int rereads = 0;
    std::vector<bool> railOnAtRead;     // whether the sensor's rail was on at each read
    std::vector<bool> railOnAtReadEnd;  // and when it ended
    std::vector<bool> railOnAtKeyEnd;   // whether it was on when each key read ended
    std::atomic<int> readMs{0};         // the next read takes this long
    std::atomic<int> keyMs{0};          // and the next key read
    std::atomic<int> readsBegun{0};
    std::function<void()> atRead;  // called as each read begins
};

// A projector whose module memories answer with their component's number.
class CMemoryProjector final : public CStrobeDriver {
public:
    CMemoryProjector() : CStrobeDriver("CH2Projector", nullptr, nullptr, nullptr, 0) {
        m_ledType = static_cast<eFlashLEDType>(4);
    }
    int Reset() override { return 0; }
    int Standby(bool) override { return 0; }
    int PowerOff() override { return 0; }
    void SetStrobe(uint32_t) override {}
    void DurationGet(uint32_t* limit, uint32_t* duty) override { *limit = *duty = 0; }
    uint32_t NVMDataGet(eProjectorComponent component, uint32_t offset, uint8_t* buffer,
                        uint32_t size) override {
        const uint32_t held = offset < 8 ? std::min(size, 8 - offset) : 0;
        std::memset(buffer, 0xA0 + static_cast<int>(component), held);
        return held;
    }
    void ReloadStrobeSN() override { reloads++; }
    int reloads = 0;
};

class EarlyCaptureMemory : public EarlyCaptureStream {
protected:
    void SetUp() override {
        makeSensor = [this](CSMBusController* bus) -> CImageSensor* {
            delete CImageSensorIMX403::IsAttached(bus, "CH2Probe", nullptr, nullptr, 0, 0);
            counting = new CCountingSensor(bus, moduleData);
            return counting;
        };
        EarlyCaptureStream::SetUp();
        projector = std::make_unique<CMemoryProjector>();
        ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, projector.get()), 0);
    }
    void TearDown() override {
        if (capture)
            capture->AttachDevice(kDeviceStrobe, nullptr);
        projector.reset();
        EarlyCaptureStream::TearDown();
    }
    CCountingSensor* counting = nullptr;
    std::unique_ptr<CMemoryProjector> projector;
    const sSensorModuleDeviceData* moduleData = nullptr;  // the boot's module block, when given
};

// The module's data came with the boot, so the sensor's key read powers an unpowered module for
// itself alone.
class EarlyCaptureModuleData : public EarlyCaptureMemory {
protected:
    void SetUp() override {
        moduleData = &block;
        EarlyCaptureMemory::SetUp();
    }
    sSensorModuleDeviceData block{};
};

// A start powers the module and takes it as powered, so the key read on a streaming camera leaves
// its rails on and its frames coming; a start after the host's power-off powers it again.
TEST_F(EarlyCaptureModuleData, TheKeyReadOnAStreamingCameraLeavesItsPowerOn) {
    const CImageCaptureAlder* const none = nullptr;
    CFlashSupply supply(none);
    ASSERT_TRUE(supply.TurnOnPower(kChannel, POWER_RAIL_ALL)) << "as the filter's set-up does";
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    uint8_t key[16] = {};
    uint32_t keyLength = sizeof(key);
    uint8_t signature[16] = {};
    sICCmdSensorPublicKey read{0, 1, {}, key, &keyLength, signature, sizeof(signature), {}};
    ASSERT_EQ(PostFrame(*capture, 77, read), 0);
    EXPECT_TRUE(supply.IsPowerOn(kChannel, POWER_RAIL_ALL)) << "the stream keeps its supply";
    EXPECT_TRUE(capture->SensorPowered());
    const size_t before = sink->frames.size();
    Frames(3);
    EXPECT_GE(sink->frames.size(), before + 2) << "frames keep coming";
    (void)capture->CaptureStop(kChannel, 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));

    ASSERT_EQ(capture->SensorPowerOffCmd(kChannel), 0);
    ASSERT_FALSE(supply.IsPowerOn(kChannel, POWER_RAIL_ALL));
    ASSERT_EQ(StartStreaming(), 0);
    EXPECT_TRUE(supply.IsPowerOn(kChannel, POWER_RAIL_ALL)) << "the start powers the module";
    EXPECT_TRUE(capture->SensorPowered());
    Frames(3);
    ASSERT_EQ(PostFrame(*capture, 77, read), 0);
    EXPECT_TRUE(supply.IsPowerOn(kChannel, POWER_RAIL_ALL));
    (void)capture->CaptureStop(kChannel, 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
}

// The controller's stop of a channel cuts its sensor's rail and leaves the others, behind the
// filter, which still takes the module as powered: a read or a reload of the sensor's memory
// then powers the module for itself (the reload resets the sensor it powered) and switches off
// again only what was off.
TEST_F(EarlyCaptureMemory, AMemoryCommandAfterTheChannelsStopCutTheSensorsRailPowersItForItself) {
    const CImageCaptureAlder* const none = nullptr;
    CFlashSupply supply(none);
    ASSERT_TRUE(supply.TurnOnPower(kChannel, POWER_RAIL_ALL)) << "as the filter's set-up does";
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    (void)capture->CaptureStop(kChannel, 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    uint8_t bytes[16] = {};
    sICCmdDeviceNVMGet read{0, {}, bytes, 0, sizeof(bytes)};
    sICCmdDeviceNVMReload reload{0, {}, 0, 16};
    const struct {
        const char* name;
        int32_t id;
        int resets;
    } rows[] = {{"read", 28, 0}, {"reload", 29, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(supply.TurnOffPower(kChannel, POWER_RAIL_SENSOR)) << "as the channel's stop";
        ASSERT_TRUE(capture->SensorPowered());
        counting->railOnAtRead.clear();
        const int resets = counting->resets;
        ASSERT_EQ(row.id == 28 ? PostFrame(*capture, 28, read) : PostFrame(*capture, 29, reload),
                  0);
        EXPECT_EQ(counting->railOnAtRead, std::vector<bool>{true}) << "powered for the read";
        EXPECT_EQ(counting->resets, resets + row.resets);
        EXPECT_FALSE(supply.IsPowerOn(kChannel, POWER_RAIL_SENSOR)) << "and off again";
        EXPECT_TRUE(supply.IsPowerOn(kChannel, POWER_RAIL_FOCUS)) << "a rail that was on stays on";
    }
    EXPECT_EQ(read.length, sizeof(bytes));
    EXPECT_EQ(reload.length, 16u);
}

// The photometer's supply is one for the whole board and the flash machine's to cut and give
// back: a memory command that powers a module for itself leaves it as it finds it, though that
// module's record of it reads off.
TEST_F(EarlyCaptureMemory, AMemoryCommandLeavesTheBoardsPhotometerSupplyToTheFlash) {
    const CImageCaptureAlder* const none = nullptr;
    CFlashSupply supply(none);
    ASSERT_TRUE(supply.TurnOnPower(kChannel, POWER_RAIL_ALL));
    ASSERT_EQ(capture->SensorPowerOffCmd(kChannel), 0);
    ASSERT_TRUE(supply.TurnOnPower(kChannel, POWER_RAIL_STROBE)) << "a torch lit on it since";
    supply.switches.clear();
    uint8_t bytes[16] = {};
    sICCmdDeviceNVMGet read{0, {}, bytes, 0, sizeof(bytes)};
    ASSERT_EQ(PostFrame(*capture, 28, read), 0);
    EXPECT_EQ(counting->railOnAtRead, std::vector<bool>{true}) << "powered for the read";
    EXPECT_EQ(read.length, sizeof(bytes));
    EXPECT_FALSE(supply.IsPowerOn(kChannel, POWER_RAIL_SENSOR)) << "and off again";
    EXPECT_TRUE(supply.IsPowerOn(kChannel, POWER_RAIL_STROBE));
    EXPECT_TRUE(supply.switches.empty())
        << "the photometer was switched " << supply.switches.size() << " times";
}

struct sPostedCall {
    std::function<int()> call;
    std::atomic<int> answer{1};
    std::atomic<bool> done{false};
};
void PostedCallRun() {
    auto* posted = static_cast<sPostedCall*>(kfx::os::TaskArgument(kfx::os::TaskSelf()));
    posted->answer = posted->call();
    posted->done = true;
}

// A supply whose rails take a while to come on, as a regulator's soft start does.
class CSlowRailSupply final : public CPowerSupply {
public:
    CSlowRailSupply() : CPowerSupply("SlowSupply", nullptr, 0) {
        Run();
        WaitTaskReady();
    }

protected:
    void CmdInit(bool) override {}
    bool CmdTurnOnDevicePower(uint32_t) override {
        kfx::os::TaskDelay(2);
        return true;
    }
    bool CmdTurnOffDevicePower(uint32_t) override { return true; }
    uint32_t ConvertPowerRailBitfields(size_t, ePowerRail kind) const override { return kind; }
};

// A key read, or a read or reload of the sensor's memory, that comes right behind the start, while
// the start's capture-data start still waits for the module's rails beside the filter's task,
// waits for it: it finds the module powered by the start and leaves it so, where it took the
// module as off and cut it under the programmed sensor.
TEST_F(EarlyCaptureModuleData, AModuleCommandBehindAStartLeavesTheModuleThatTheStartPowered) {
    CSlowRailSupply supply;
    uint8_t key[16] = {};
    uint32_t keyLength = sizeof(key);
    uint8_t signature[16] = {};
    sICCmdSensorPublicKey keyRead{0, 1, {}, key, &keyLength, signature, sizeof(signature), {}};
    uint8_t bytes[16] = {};
    sICCmdDeviceNVMGet read{0, {}, bytes, 0, sizeof(bytes)};
    sICCmdDeviceNVMReload reload{0, {}, 0, 16};
    const struct {
        const char* name;
        std::function<int()> post;
    } rows[] = {
        {"key read (77)", [&] { return PostFrame(*capture, 77, keyRead); }},
        {"memory read (28)", [&] { return PostFrame(*capture, 28, read); }},
        {"memory reload (29)", [&] { return PostFrame(*capture, 29, reload); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(supply.TurnOnPower(kChannel, POWER_RAIL_ALL));
        ASSERT_EQ(capture->SensorPowerOffCmd(kChannel), 0);
        ASSERT_FALSE(supply.IsPowerOn(kChannel, POWER_RAIL_SENSOR));
        ASSERT_EQ(capture->ConfigurationSet(kChannel, kConfig, true), 0);
        // Both posted from the host's side before the filter's task takes the first.
        sPostedCall start{[&] { return capture->CaptureStart(kChannel); }};
        sPostedCall command{row.post};
        std::vector<uint8_t> startStack(kfx::os::TaskStackBytes(16384), 0);
        std::vector<uint8_t> commandStack(kfx::os::TaskStackBytes(16384), 0);
        kfx::os::TaskStart(kfx::os::TaskCreate(
            {"HostStart", 40, startStack.data(), startStack.size(), PostedCallRun, &start, false}));
        kfx::os::TaskStart(
            kfx::os::TaskCreate({"HostCommand", 40, commandStack.data(), commandStack.size(),
                                 PostedCallRun, &command, false}));
        for (int i = 0; i < 100 && !(start.done && command.done); i++)
            Wait(1);
        ASSERT_TRUE(start.done && command.done);
        EXPECT_EQ(start.answer, 0);
        EXPECT_EQ(command.answer, 0);
        EXPECT_TRUE(supply.IsPowerOn(kChannel, POWER_RAIL_ALL))
            << "the started camera keeps its rails";
        EXPECT_TRUE(capture->SensorPowered());
        ASSERT_EQ(capture->StreamingStart(kChannel), 0);
        const size_t before = sink->frames.size();
        Frames(3);
        EXPECT_GT(sink->frames.size(), before);
        EXPECT_TRUE(supply.IsPowerOn(kChannel, POWER_RAIL_ALL));
        (void)capture->CaptureStop(kChannel, 0);
        ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    }
}

// A stop held for the start's capture-data start, then a module command behind it: the command
// waits for the same done signal without taking it from the stop. The stop is answered once the
// stream is down, the command once it has run, and the channel starts again.
TEST_F(EarlyCaptureModuleData,
       AModuleCommandBehindAHeldStopLeavesTheStopAnsweredAndTheChannelFree) {
    CSlowRailSupply supply;
    uint8_t key[16] = {};
    uint32_t keyLength = sizeof(key);
    uint8_t signature[16] = {};
    sICCmdSensorPublicKey keyRead{0, 1, {}, key, &keyLength, signature, sizeof(signature), {}};
    uint8_t bytes[16] = {};
    sICCmdDeviceNVMGet read{0, {}, bytes, 0, sizeof(bytes)};
    sICCmdDeviceNVMReload reload{0, {}, 0, 16};
    const struct {
        const char* name;
        std::function<int()> post;
        std::function<bool()> replied;  // the reply's bytes reached the sender
    } rows[] = {
        {"key read (77)", [&] { return PostFrame(*capture, 77, keyRead); }, [] { return true; }},
        {"memory read (28)", [&] { return PostFrame(*capture, 28, read); },
         [&] { return read.length == sizeof(bytes); }},
        {"memory reload (29)", [&] { return PostFrame(*capture, 29, reload); },
         [&] { return reload.length == 16; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(supply.TurnOnPower(kChannel, POWER_RAIL_ALL));
        ASSERT_EQ(capture->SensorPowerOffCmd(kChannel), 0);
        ASSERT_EQ(capture->ConfigurationSet(kChannel, kConfig, true), 0);
        read.length = sizeof(bytes);
        reload.length = 16;
        sPostedCall start{[&] { return capture->CaptureStart(kChannel); }};
        sPostedCall stop{[&] { return capture->CaptureStop(kChannel, 0); }};
        sPostedCall command{row.post};
        std::vector<std::vector<uint8_t>> stacks(
            3, std::vector<uint8_t>(kfx::os::TaskStackBytes(16384)));
        sPostedCall* calls[] = {&start, &stop, &command};
        for (size_t i = 0; i < 3; i++)
            kfx::os::TaskStart(
                kfx::os::TaskCreate({"HostCall", 40, stacks[i].data(), stacks[i].size(),
                                     PostedCallRun, calls[i], false}));
        for (int i = 0; i < 200 && !(start.done && stop.done && command.done); i++)
            Wait(1);
        ASSERT_TRUE(start.done && command.done);
        ASSERT_TRUE(stop.done) << "the held stop is answered";
        EXPECT_EQ(start.answer, 0);
        EXPECT_EQ(stop.answer, 0);
        EXPECT_EQ(command.answer, 0);
        EXPECT_TRUE(row.replied());
        ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
        // The channel is the host's again: it starts, streams and stops.
        ASSERT_EQ(capture->CaptureStart(kChannel), 0);
        ASSERT_EQ(capture->StreamingStart(kChannel), 0);
        const size_t before = sink->frames.size();
        Frames(3);
        EXPECT_GT(sink->frames.size(), before);
        EXPECT_EQ(capture->CaptureStop(kChannel, 0), 0);
        ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    }
}

// A memory read or reload held for the start's capture-data start and run by the channel's
// tear-down goes to the sensor's job: the tear-down waits for the job before it cuts the module's
// rails, so the read ends on a powered sensor, its sender is answered, and no rail comes on again
// behind the tear-down.
TEST_F(EarlyCaptureModuleData, AModuleCommandThatATearDownRunsEndsBeforeTheModulesRailsGo) {
    CSlowRailSupply supply;
    uint8_t bytes[16] = {};
    sICCmdDeviceNVMGet read{0, {}, bytes, 0, sizeof(bytes)};
    sICCmdDeviceNVMReload reload{0, {}, 0, 16};
    const struct {
        const char* name;
        std::function<int()> post;
        std::function<bool()> replied;
    } rows[] = {
        {"memory read (28)", [&] { return PostFrame(*capture, 28, read); },
         [&] { return read.length == sizeof(bytes); }},
        {"memory reload (29)", [&] { return PostFrame(*capture, 29, reload); },
         [&] { return reload.length == 16; }},
    };
    bool first = true;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (!std::exchange(first, false))
            ASSERT_EQ(capture->Setup(), 0);
        ASSERT_TRUE(supply.TurnOnPower(kChannel, POWER_RAIL_ALL));
        ASSERT_EQ(capture->SensorPowerOffCmd(kChannel), 0);
        ASSERT_EQ(capture->ConfigurationSet(kChannel, kConfig, true), 0);
        read.length = sizeof(bytes);
        reload.length = 16;
        counting->railOnAtReadEnd.clear();
        counting->readMs = 5;  // the read outlasts the rest of the tear-down
        // The tear-down takes the machine off before it runs what was held: a read that began
        // there was held for the start and run by the tear-down, not taken before the start or
        // run at the start's own end.
        std::vector<int> stateAtRead;
        counting->atRead = [&] { stateAtRead.push_back(capture->CaptureState()); };
        sPostedCall start{[&] { return capture->CaptureStart(kChannel); }};
        sPostedCall command{row.post};
        sPostedCall tearDown{[&] { return capture->TearDown(); }};
        std::vector<std::vector<uint8_t>> stacks(
            3, std::vector<uint8_t>(kfx::os::TaskStackBytes(16384)));
        sPostedCall* calls[] = {&start, &command, &tearDown};
        for (size_t i = 0; i < 3; i++)
            kfx::os::TaskStart(
                kfx::os::TaskCreate({"HostCall", 40, stacks[i].data(), stacks[i].size(),
                                     PostedCallRun, calls[i], false}));
        for (int i = 0; i < 200 && !(start.done && command.done && tearDown.done); i++)
            Wait(1);
        ASSERT_TRUE(start.done && command.done && tearDown.done);
        EXPECT_EQ(start.answer, 0);
        EXPECT_EQ(command.answer, 0);
        EXPECT_EQ(tearDown.answer, 0);
        EXPECT_TRUE(row.replied());
        counting->atRead = nullptr;
        EXPECT_EQ(stateAtRead, std::vector<int>{IC_STATE_OFF})
            << "the command was held for the start and run by the tear-down";
        EXPECT_EQ(counting->railOnAtReadEnd, std::vector<bool>{true})
            << "the read ended before the tear-down cut the sensor's rail";
        Wait(10);
        EXPECT_FALSE(supply.IsPowerOn(kChannel, POWER_RAIL_SENSOR))
            << "the rail stays off after the tear-down";
        EXPECT_FALSE(capture->SensorPowered());
    }
}

// A key read that comes while the sensor's job reads its memory on a module the job powered for
// itself waits for the job: it then powers the module for its own read, where it took the job's
// rails as the module's and read on as the job's end cut them.
TEST_F(EarlyCaptureModuleData, AKeyReadBesideAMemoryReadWaitsForTheReadsPowerToGo) {
    CSlowRailSupply supply;
    ASSERT_TRUE(supply.TurnOnPower(kChannel, POWER_RAIL_ALL));
    ASSERT_EQ(capture->SensorPowerOffCmd(kChannel), 0);
    ASSERT_FALSE(supply.IsPowerOn(kChannel, POWER_RAIL_SENSOR));
    uint8_t bytes[16] = {};
    sICCmdDeviceNVMGet read{0, {}, bytes, 0, sizeof(bytes)};
    counting->readMs = 5;
    counting->keyMs = 10;  // the key read outlasts the memory read
    sPostedCall memory{[&] { return PostFrame(*capture, 28, read); }};
    std::vector<uint8_t> stack(kfx::os::TaskStackBytes(16384), 0);
    kfx::os::TaskStart(kfx::os::TaskCreate(
        {"HostMemory", 40, stack.data(), stack.size(), PostedCallRun, &memory, false}));
    for (int i = 0; i < 100 && counting->readsBegun == 0; i++)
        Wait(1);
    ASSERT_EQ(counting->readsBegun, 1) << "the memory read is under way";
    ASSERT_FALSE(memory.done) << "on the sensor's job";
    uint8_t key[16] = {};
    uint32_t keyLength = sizeof(key);
    uint8_t signature[16] = {};
    sICCmdSensorPublicKey keyRead{0, 1, {}, key, &keyLength, signature, sizeof(signature), {}};
    EXPECT_EQ(PostFrame(*capture, 77, keyRead), 0);
    for (int i = 0; i < 100 && !memory.done; i++)
        Wait(1);
    ASSERT_TRUE(memory.done);
    EXPECT_EQ(memory.answer, 0);
    EXPECT_EQ(read.length, sizeof(bytes));
    EXPECT_EQ(counting->railOnAtReadEnd, std::vector<bool>{true});
    EXPECT_EQ(counting->railOnAtKeyEnd, std::vector<bool>{true})
        << "the key was read from a powered sensor";
    EXPECT_FALSE(supply.IsPowerOn(kChannel, POWER_RAIL_SENSOR)) << "and the module is off again";
    EXPECT_FALSE(capture->SensorPowered());
}

// A memory read the host sent after the channel's stop still runs on the sensor's job when the
// filter goes: the filter waits for it, and its sender is answered with the bytes read.
TEST_F(EarlyCaptureModuleData, AFilterDeletedUnderAMemoryReadWaitsForTheRead) {
    CSlowRailSupply supply;
    uint8_t bytes[16] = {};
    sICCmdDeviceNVMGet read{0, {}, bytes, 0, sizeof(bytes)};
    counting->readMs = 5;
    sPostedCall memory{[&] { return PostFrame(*capture, 28, read); }};
    std::vector<uint8_t> stack(kfx::os::TaskStackBytes(16384), 0);
    kfx::os::TaskStart(kfx::os::TaskCreate(
        {"HostMemory", 40, stack.data(), stack.size(), PostedCallRun, &memory, false}));
    for (int i = 0; i < 100 && counting->readsBegun == 0; i++)
        Wait(1);
    ASSERT_EQ(counting->readsBegun, 1) << "the memory read is under way";
    capture->AttachDevice(kDeviceStrobe, nullptr);
    projector.reset();
    capture->Stop();
    delete capture;  // and its sensor
    capture = nullptr;
    sensor = counting = nullptr;
    for (int i = 0; i < 100 && !memory.done; i++)
        Wait(1);
    ASSERT_TRUE(memory.done);
    EXPECT_EQ(memory.answer, 0);
    EXPECT_EQ(read.length, sizeof(bytes));
}

void LingererRun() {
    auto* ended = static_cast<std::atomic<bool>*>(CTaskPool::Argument());
    kfx::os::TaskDelay(static_cast<int>(kfx::os::TicksPerSecond() / 5));
    *ended = true;
    CTaskPool::instance->Terminate(0);
}

// A read that ended on a stopped filter, whose task dropped its done signal: the job's task is
// gone, and a task spawned since (as the other front camera's job would be) may take its place in
// the pool. The filter's end answers the read's sender without waiting for that task.
TEST_F(EarlyCaptureModuleData,
       AFilterDeletedAfterItsStoppedTaskDroppedAReadsEndWaitsForNoOtherTask) {
    CSlowRailSupply supply;
    uint8_t bytes[16] = {};
    sICCmdDeviceNVMGet read{0, {}, bytes, 0, sizeof(bytes)};
    counting->readMs = 5;
    sPostedCall memory{[&] { return PostFrame(*capture, 28, read); }};
    std::vector<uint8_t> stack(kfx::os::TaskStackBytes(16384), 0);
    kfx::os::TaskStart(kfx::os::TaskCreate(
        {"HostMemory", 40, stack.data(), stack.size(), PostedCallRun, &memory, false}));
    for (int i = 0; i < 100 && counting->readsBegun == 0; i++)
        Wait(1);
    ASSERT_EQ(counting->readsBegun, 1) << "the memory read is under way";
    capture->Stop();
    for (int i = 0; i < 100 && counting->railOnAtReadEnd.empty(); i++)
        Wait(1);
    ASSERT_EQ(counting->railOnAtReadEnd.size(), 1u) << "the read ended";
    Wait(5);
    ASSERT_FALSE(memory.done) << "its end was dropped by the stopped task";
    std::atomic<bool> ended{false};
    ASSERT_NE(CTaskPool::instance->Spawn("Lingerer", 40, 16384, LingererRun, &ended, false), 0u);
    capture->AttachDevice(kDeviceStrobe, nullptr);
    projector.reset();
    delete capture;  // and its sensor
    capture = nullptr;
    sensor = counting = nullptr;
    EXPECT_FALSE(ended) << "the filter's end waited for a task that is not the read's";
    for (int i = 0; i < 100 && !memory.done; i++)
        Wait(1);
    ASSERT_TRUE(memory.done);
    EXPECT_EQ(memory.answer, 0);
    EXPECT_EQ(read.length, sizeof(bytes));
    for (int i = 0; i < 400 && !ended; i++)
        Wait(1);
    ASSERT_TRUE(ended);
}

// The filter with its projector's control at hand, as its discovery would make it.
class CPatternProbe final : public CImageCaptureAlder {
public:
    CPatternProbe() : CImageCaptureAlder("IC02", nullptr, 50, kChannel, false) {}
    CProjectorControl* Projection() {
        ProjectorCreate();
        return const_cast<CProjectorControl*>(ProjectorControl());
    }
};

class EarlyCapturePattern : public EarlyCaptureMemory {
protected:
    void SetUp() override {
        makeCapture = [this] { return probe = new CPatternProbe; };
        EarlyCaptureMemory::SetUp();
    }
    CPatternProbe* probe = nullptr;
};

// While the projector runs an infrared pattern, each update set it applies prints the pattern's
// line: the trigger's phase, the frame's times, what the set asked for and the strobe.
TEST_F(EarlyCapturePattern, EachSetOfARunningPatternPrintsItsLine) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    CProjectorControl* control = probe->Projection();
    ASSERT_NE(control, nullptr);
    control->runState = CProjectorControl::kRunning;
    kfx::testing::LoggedLines printed(kfx::testing::LoggedLines::kPrints);
    const uint32_t lines = sensor->TotalVGet();
    FullResultSend([&](sAEMetaDataExt& r) {
        r.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFrameLength;
        r.sequenceType = eAESequenceType::InfraredPatternStart;
        r.updateNumber = 5;
        r.exposure = sensor->SensorShutterValueQuery(40000);
        r.vFrameSize = lines;
        r.analogGain = 256;
        r.bracketCount = 2;
        for (size_t i = 0; i < 2; i++) {
            EITUpdateParams& e = r.table.single.brackets[i];
            e.vFrameSize = lines;
            e.exposure = sensor->SensorShutterValueQuery(20000 * uint32_t(i + 1));
            e.analogGain = e.digitalGain = 256;
        }
    });
    Frames(5);
    control->runState = CProjectorControl::kIdle;
    const std::string text = printed.Text();
    const char* line =
        "IR:%s @[0-9.]+ \\{R [0-9.]+ F [0-9.]+\\}: req 0x[0-9a-f]+, e/v [0-9.]+/[0-9.]+, ag "
        "0x[0-9a-f]+, strobe [0-9]+\n";
    for (const char* phase : {"Rsync", "Fsync"}) {
        char pattern[256];
        std::snprintf(pattern, sizeof pattern, line, phase);
        EXPECT_TRUE(std::regex_search(text, std::regex(pattern))) << phase << "\n" << text;
    }
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
}

// The debug entry's tambour dump (selector 1, a = 2) prints the projector's quiet-window state
// for the radar as it stands; without a projector it prints nothing.
TEST_F(EarlyCapturePattern, TheTambourDumpPrintsTheQuietWindowState) {
    {
        kfx::testing::LoggedLines printed(kfx::testing::LoggedLines::kPrints);
        EXPECT_EQ(capture->SpecialFn(1, 2, 0, 0), 0u);
        EXPECT_EQ(printed.Text().find("tambour"), std::string::npos) << printed.Text();
    }
    CProjectorControl* control = probe->Projection();
    ASSERT_NE(control, nullptr);
    control->tambourState = 3;
    control->metaTambourState = 3;
    control->metaTambourWindow = 2;
    control->pendingTambourState = 255;
    control->lastTambourType = 1;
    control->lastSignalFrameLength = 33333;
    control->quietWindowLen = 12000;
    control->quietWindowMin = 2020;
    control->windowStartOffset = -150;
    control->openWindows = 1;
    control->radarLinkOpen = true;
    control->projectorFlags = 0x30004;
    kfx::testing::LoggedLines printed(kfx::testing::LoggedLines::kPrints);
    EXPECT_EQ(capture->SpecialFn(1, 2, 0, 0), 0u);
    EXPECT_NE(printed.Text().find("IC02: tambour state 3 meta 3/2 pending 255 last type 1 frame "
                                  "33333 us\nIC02: tambour window 12000 us min 2020 at -150 us "
                                  "open 1 link 1 flags 0x30004\n"),
              std::string::npos)
        << printed.Text();
}

// A reload of the sensor's memory while it streams re-reads it without resetting the running
// sensor, and frames keep coming; an unpowered sensor is reset after its power-on. The
// projector's memories are read again on a reload of the sensor's only, never on a read.
TEST_F(EarlyCaptureMemory, AReloadResetsOnlyAnUnpoweredSensorAndReadsTheProjectorsAgain) {
    const CImageCaptureAlder* const none = nullptr;
    CFlashSupply supply(none);
    ASSERT_TRUE(supply.TurnOnPower(kChannel, POWER_RAIL_ALL)) << "as the filter's set-up does";
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    const int resets = counting->resets;  // the filter's own, at its set-up and start
    sICCmdDeviceNVMReload reload{0, {}, 0, 16};
    ASSERT_EQ(PostFrame(*capture, 29, reload), 0);
    EXPECT_EQ(reload.length, 16u) << "the bytes read again";
    EXPECT_EQ(counting->resets, resets) << "the streaming sensor is left running";
    EXPECT_EQ(counting->rereads, 1);
    EXPECT_TRUE(supply.IsPowerOn(kChannel, POWER_RAIL_ALL));
    EXPECT_EQ(projector->reloads, 1);
    const size_t before = sink->frames.size();
    Frames(3);
    EXPECT_GE(sink->frames.size(), before + 2) << "frames keep coming";

    uint8_t bytes[16] = {};
    sICCmdDeviceNVMGet read{0, {}, bytes, 0, sizeof(bytes)};
    ASSERT_EQ(PostFrame(*capture, 28, read), 0);
    sICCmdDeviceNVMReload other{4, {}, 0, 16};
    ASSERT_EQ(PostFrame(*capture, 29, other), 0);
    EXPECT_EQ(other.length, 0u) << "no such device to reload";
    EXPECT_EQ(projector->reloads, 1) << "neither a read nor another device's reload";
    (void)capture->CaptureStop(kChannel, 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));

    ASSERT_EQ(capture->SensorPowerOffCmd(kChannel), 0) << "the host's power-off";
    ASSERT_FALSE(supply.IsPowerOn(kChannel, POWER_RAIL_ALL));
    ASSERT_EQ(PostFrame(*capture, 29, reload), 0);
    EXPECT_EQ(counting->resets, resets + 1) << "powered for the command, then reset";
    EXPECT_FALSE(supply.IsPowerOn(kChannel, POWER_RAIL_ALL)) << "and off again";
    EXPECT_EQ(projector->reloads, 2);

    // An offset past the memory's end reads nothing, and the host is told so.
    const uint32_t held = counting->NVMDataSizeGet();
    ASSERT_GT(held, 16u);
    sICCmdDeviceNVMReload past{0, {}, held, 16};
    kfx::testing::LoggedLines errors;
    ASSERT_EQ(PostFrame(*capture, 29, past), 0);
    EXPECT_EQ(past.length, 0u);
    EXPECT_NE(errors.Text().find("IC02: Offset(" + std::to_string(held) +
                                 ") is out of range, which is bigger than nvmDataSize(" +
                                 std::to_string(held) + ")\n"),
              std::string::npos)
        << errors.Text();
    EXPECT_EQ(counting->rereads, 2) << "the sensor's memory is not read";
}

// A command that replaces or reaches the sensor waits for a read of its memory running beside the
// filter's task: the install would delete the sensor under the read.
struct sHeldReload {
    CImageCaptureAlder* capture;
    sICCmdDeviceNVMReload reload{0, {}, 0, 16};
    std::atomic<int> answer{1};
    std::atomic<bool> done{false};
};
void PostReloadAndWait() {
    auto* held = static_cast<sHeldReload*>(kfx::os::TaskArgument(kfx::os::TaskSelf()));
    held->answer = PostFrame(*held->capture, 29, held->reload);
    held->done = true;
}
TEST_F(EarlyCaptureMemory, ASensorInstallWaitsForTheReadOfTheSensorsMemory) {
    constexpr uint32_t kPlaceholderId = 0xBEEF;
    counting->readMs = 20;
    sHeldReload held{capture};
    std::vector<uint8_t> stack(kfx::os::TaskStackBytes(16384), 0);
    kfx::os::TaskStart(kfx::os::TaskCreate(
        {"HostReload", 40, stack.data(), stack.size(), PostReloadAndWait, &held, false}));
    Wait(5);
    ASSERT_FALSE(held.done) << "the read runs beside the filter's task";
    EXPECT_EQ(capture->SensorInstall(kChannel, kPlaceholderId, nullptr), 0);
    counting = nullptr;  // the install deleted it
    EXPECT_TRUE(held.done) << "the sensor was replaced under its memory's read";
    EXPECT_EQ(held.answer, 0);
    EXPECT_EQ(held.reload.length, 16u);
}

// Devices 10 and 11 are the projector module's two memories; without a strobe driver, or for a
// reload, there is no such device.
TEST_F(EarlyCaptureMemory, DevicesTenAndElevenReadTheStrobesMemories) {
    const struct {
        uint32_t device;
        uint64_t offset;
        uint64_t delivered;
        uint8_t byte;
    } cases[] = {{10, 0, 8, 0xA1}, {11, 4, 4, 0xA0}, {11, 8, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        uint8_t bytes[8] = {};
        sICCmdDeviceNVMGet read{c.device, {}, bytes, c.offset, sizeof(bytes)};
        ASSERT_EQ(PostFrame(*capture, 28, read), 0);
        EXPECT_EQ(read.length, c.delivered);
        EXPECT_EQ(bytes[0], c.byte);
    }
    ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, nullptr), 0);
    kfx::testing::LoggedLines printed(kfx::testing::LoggedLines::kErrors);
    uint8_t bytes[8] = {};
    sICCmdDeviceNVMGet read{10, {}, bytes, 0, sizeof(bytes)};
    ASSERT_EQ(PostFrame(*capture, 28, read), 0);
    EXPECT_EQ(read.length, 0u);
    EXPECT_NE(printed.Text().find("There is no device"), std::string::npos) << printed.Text();
}

// A projector's driver of a given chip id, allowed on or not.
class CLaserDriver final : public CStrobeDriver {
public:
    explicit CLaserDriver(uint32_t id)
        : CStrobeDriver("CH2Laser", nullptr, nullptr, nullptr, 0), m_id(id) {
        m_ledType = static_cast<eFlashLEDType>(5);
    }
    uint32_t IDGet() const override { return m_id; }
    int Reset() override { return 0; }
    int Standby(bool) override { return 0; }
    int PowerOff() override { return 0; }
    void SetStrobe(uint32_t) override {}
    void DurationGet(uint32_t* limit, uint32_t* duty) override { *limit = *duty = 0; }

private:
    uint32_t m_id;
};

// The host may reach every device of the module but the laser driver at 0x55 while that
// driver's chip is not allowed on; the strobe's temperature-status switch is kept without a
// strobe; the projector's hardware type reaches its driver; the pair's distortion and
// master-slave commands are taken as nothing on a camera of its own.
TEST_F(EarlyCaptureStream, TheStrobeCommandsGuardOnlyALockedLaserAndKeepTheHostsSettings) {
    const auto allowed = [&](uint32_t device) {
        bool on = false;
        EXPECT_EQ(capture->DevAccessAllowed(kChannel, device, &on), 0);
        return on;
    };
    EXPECT_TRUE(allowed(0x20)) << "no strobe";
    EXPECT_TRUE(allowed(0x55));
    const struct {
        uint32_t id;
        bool allowOn;
        uint32_t device;
        bool allowed;
    } cases[] = {
        {0xB6, false, 0x55, false}, {0x1B6, false, 0x55, false}, {0xB6, true, 0x55, true},
        {0xB6, false, 0x20, true},  {0x0E75, false, 0x55, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << " " << c.device);
        CLaserDriver laser(c.id);
        if (c.allowOn)
            laser.AllowOn();
        ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, &laser), 0);
        EXPECT_EQ(allowed(c.device), c.allowed);
        ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, nullptr), 0);
    }

    EXPECT_FALSE(capture->StrobeNtcStatusEnabled());
    ASSERT_EQ(capture->StrobeNTCStatusGetEnable(kChannel, true), 0);
    EXPECT_TRUE(capture->StrobeNtcStatusEnabled());
    {
        CLaserDriver laser(0xB6);
        ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, &laser), 0);
        ASSERT_EQ(capture->ProjectorHWTypeSet(kChannel, 3), 0);
        EXPECT_EQ(laser.ProjectorHardwareTypeGet(), 3);
        ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, nullptr), 0);
    }
    sICCmdDistortionDataGet distortion{};
    EXPECT_EQ(PostFrame(*capture, kICCmdDistortionDataGet, distortion), 0);
    sICCmdMasterSlaveParamsSet pair{};
    EXPECT_EQ(PostFrame(*capture, kICCmdMasterSlaveParamsSet, pair), 0);
}

// The family's filter with the re-layout of a host block that the host asks to process again.
class CRelayingAlder final : public CImageCaptureAlder {
public:
    CRelayingAlder() : CImageCaptureAlder("IC02", nullptr, 50, kChannel, false) {}
    using CImageCaptureAlder::HostMetadataOffsetAdjust;
    using CImageCaptureAlder::RawImageProcess;
    using CImageCaptureAlder::RawImageProcessSizeSetup;
    sCIspSize16 OutputSize() const { return m_outputSize; }
};

class EarlyCaptureRelayout : public EarlyCaptureStream {
protected:
    void SetUp() override {
        makeCapture = [this] { return relaying = new CRelayingAlder; };
        EarlyCaptureStream::SetUp();
    }
    CRelayingAlder* relaying = nullptr;
};

// A block the host sends back with a section the stream does not carry is laid out with it, and
// the stream's own layout, which the host's buffers were sized for, stays as it was.
TEST_F(EarlyCaptureRelayout, ARelaidBlockKeepsItsSectionsAndLeavesTheStreamsLayout) {
    constexpr size_t kExtra = 11;  // not in the earlier family's layout
    const CHostMetaSections live = capture->HostSections();
    ASSERT_FALSE(live.Enabled(kExtra));
    std::vector<uint8_t> block(live.TotalSize() + live.Size(kExtra) + 64);
    sCIspMetaDataShared header{};
    header.sectionCount = kHostSectionCount;
    for (size_t i = 0; i < kHostSectionCount; i++)
        header.sectionOffset[i] = live.Enabled(i) ? live.Offset(i) : 0;
    header.sectionOffset[kExtra] = live.TotalSize();
    std::memcpy(block.data(), &header, sizeof(header));
    block[live.TotalSize()] = 0x5A;

    ASSERT_EQ(relaying->HostMetadataOffsetAdjust(block, block.size()), 0);
    std::memcpy(&header, block.data(), sizeof(header));
    ASSERT_NE(header.sectionOffset[kExtra], 0u) << "the block keeps its section";
    EXPECT_EQ(block[header.sectionOffset[kExtra]], 0x5A);
    EXPECT_FALSE(capture->HostSections().Enabled(kExtra)) << "the stream's layout is unchanged";
    EXPECT_EQ(capture->HostSections().TotalSize(), live.TotalSize());
}

// A block the host sends to be processed again that is shorter than its header, or that cannot
// take this filter's layout, is not processed: the host's block goes back as it came.
TEST_F(EarlyCaptureRelayout, ABlockThatCannotBeProcessedGoesBackAsItCame) {
    struct sCase {
        const char* what;
        size_t bytes;
    };
    const sCase cases[] = {{"shorter than its header", sizeof(sCIspMetaDataShared) - 1},
                           {"too small for the layout", sizeof(sCIspMetaDataShared)}};
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.what);
        CBuffer* raw = rawPool->Get(kfx::os::kNoWait);
        CBuffer* record = metaPool->Get(kfx::os::kNoWait);
        CBuffer* host = hostPool->Get(kfx::os::kNoWait);
        ASSERT_NE(raw, nullptr);
        ASSERT_NE(record, nullptr);
        ASSERT_NE(host, nullptr);
        std::memset(host->PlaneAddress(0), 0, host->PlaneSize(0));
        sCIspMetaDataShared header{};
        header.version = 0x0900;  // an older version: the block is laid out again
        header.sectionCount = kHostSectionCount;
        std::memcpy(host->PlaneAddress(0), &header, std::min(c.bytes, sizeof header));
        host->PayloadSet(c.bytes);
        relaying->RawImageProcess(raw, record, host, nullptr);
        for (CBuffer* buffer : {raw, record, host})
            buffer->Release();
        EXPECT_EQ(hostPool->BufferInPoolGet(), kMetaBuffers) << "the host's block is not held";
    }
}

// Property 0x503 is the raw input source: at its reset value, 255, the first frame the host sends
// back names it from its raw kind and a read gives that source; a source the host writes is the
// one its frames take; a number that names no data source is refused.
TEST_F(EarlyCaptureRelayout, PropertyFiveHundredThreeIsTheSourceOfTheHostsRawFrames) {
    const CHostMetaSections live = capture->HostSections();
    const auto sendBack = [&](int16_t rawKind) {
        CBuffer* raw = rawPool->Get(kfx::os::kNoWait);
        CBuffer* record = metaPool->Get(kfx::os::kNoWait);
        CBuffer* host = hostPool->Get(kfx::os::kNoWait);
        if (!raw || !record || !host)
            return ~0u;
        auto* bytes = static_cast<uint8_t*>(host->PlaneAddress(0));
        std::memset(bytes, 0, host->PlaneSize(0));
        sCIspMetaDataShared header{};
        header.version = kHostMetaDataVersion;
        header.sectionCount = kHostSectionCount;
        for (size_t i = 0; i < kHostSectionCount; i++)
            header.sectionOffset[i] = live.Enabled(i) ? live.Offset(i) : 0;
        std::memcpy(bytes, &header, sizeof header);
        sCIspMetaDataSharedInput frame{};
        frame.configIndex = kConfig;
        frame.rawFormatCode = rawKind;
        std::memcpy(bytes + live.Offset(static_cast<size_t>(eCISPMetaDataField::Input)), &frame,
                    sizeof frame);
        host->PayloadSet(live.TotalSize());
        relaying->RawImageProcess(raw, record, host, nullptr);
        const uint32_t source = static_cast<const sMetaData*>(record->PlaneAddress(0))->dataSource;
        for (CBuffer* buffer : {raw, record, host})
            buffer->Release();
        return source;
    };
    // The hardware layer's sources: raw kinds 1 and 3 the back end's 33, kinds 4 to 8 source 0.
    EXPECT_EQ(Read(0x503), 255u) << "not chosen yet";
    EXPECT_EQ(sendBack(3), 33u) << "a frame of raw kind 3 names source 33";
    EXPECT_EQ(Read(0x503), 33u) << "the source the frame named";
    Write(0x503, 6);
    EXPECT_EQ(Read(0x503), 6u);
    EXPECT_EQ(sendBack(3), 6u) << "the host's source";
    EXPECT_EQ(capture->PropertyWrite(kChannel, 0x503, 36), -1) << "no data source 36: refused";
    EXPECT_EQ(Read(0x503), 6u) << "the refused source was taken";
    Write(0x503, 255);
    EXPECT_EQ(sendBack(4), 0u) << "named again by the next frame";
}

// A frame the host sends to be processed again brings the read-out window it was taken with
// (its frame description's sensor region). Like the host's zoom, a window within the frame's
// configuration is taken; one that reaches past it is not, and the window in force stays. A
// zoom's window is held to the same bound.
TEST_F(EarlyCaptureRelayout, AReprocessedFramesReadOutWindowIsTakenOnlyWithinItsConfiguration) {
    const sCImageSensorConfig* config = sensor->ConfigGet(kConfig);
    ASSERT_NE(config, nullptr);
    const uint16_t w = config->width, h = config->height;
    struct sCase {
        const char* what;
        sCIspRect16 window;
        bool taken;
    };
    const sCase cases[] = {
        {"within the configuration", {16, 8, uint16_t(w / 2), uint16_t(h / 2)}, true},
        {"the whole configuration", {0, 0, w, h}, true},
        {"a column past it", {16, 8, uint16_t(w - 15), uint16_t(h / 2)}, false},
        {"a line past it", {0, 0, w, uint16_t(h + 1)}, false},
    };
    const CHostMetaSections live = capture->HostSections();
    const size_t input = static_cast<size_t>(eCISPMetaDataField::Input);
    ASSERT_TRUE(live.Enabled(input));
    std::vector<uint8_t> block(live.TotalSize());
    sCIspMetaDataShared header{};
    header.version = kHostMetaDataVersion;
    header.sectionCount = kHostSectionCount;
    for (size_t i = 0; i < kHostSectionCount; i++)
        header.sectionOffset[i] = live.Enabled(i) ? live.Offset(i) : 0;
    std::memcpy(block.data(), &header, sizeof header);
    const sBTRect before{4, 4, 64, 32};
    const auto start = [&] {
        sCIspMetaDataSharedInput frame{};
        frame.configIndex = kConfig;
        frame.sensorRegion = {4, 4, 64, 32};
        std::memcpy(block.data() + live.Offset(input), &frame, sizeof frame);
        relaying->RawImageProcessSizeSetup(*config, block);
        ASSERT_EQ(capture->Windows().appliedSensorRegion, before);
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(start());
        const sBTRect window{c.window.x, c.window.y, c.window.width, c.window.height};
        sZoomParam zoom{};
        zoom.sensorRegionValid = true;
        zoom.sensorRegion = window;
        EXPECT_EQ(capture->ZoomUpdate(kChannel, &zoom), c.taken ? 0 : -1) << "the host's zoom";
        sCIspMetaDataSharedInput frame{};
        frame.configIndex = kConfig;
        frame.sensorRegion = c.window;
        std::memcpy(block.data() + live.Offset(input), &frame, sizeof frame);
        relaying->RawImageProcessSizeSetup(*config, block);
        const sBTRect applied = capture->Windows().appliedSensorRegion;
        EXPECT_EQ(applied, c.taken ? window : before);
    }
}

// A frame to send back: a raw buffer, a record and a host block laid out as the live stream lays
// its blocks (the header and the sections' offsets), the rest of the block zero.
void SentBackBlockTake(CBufferPoolStatic* rawPool, CBufferPoolStatic* metaPool,
                       CBufferPoolStatic* hostPool, const CHostMetaSections& live, CBuffer*& raw,
                       CBuffer*& record, CBuffer*& host) {
    raw = rawPool->Get(kfx::os::kNoWait);
    record = metaPool->Get(kfx::os::kNoWait);
    host = hostPool->Get(kfx::os::kNoWait);
    ASSERT_NE(raw, nullptr);
    ASSERT_NE(record, nullptr);
    ASSERT_NE(host, nullptr);
    ASSERT_GE(host->PlaneSize(0), live.TotalSize());
    auto* bytes = static_cast<uint8_t*>(host->PlaneAddress(0));
    std::memset(bytes, 0, host->PlaneSize(0));
    sCIspMetaDataShared header{};
    header.version = kHostMetaDataVersion;
    header.sectionCount = kHostSectionCount;
    for (size_t i = 0; i < kHostSectionCount; i++)
        header.sectionOffset[i] = live.Enabled(i) ? live.Offset(i) : 0;
    std::memcpy(bytes, &header, sizeof header);
}

// A frame the host sends back is processed at the read-out window it was taken with: its record
// carries the block's window and the input crop that follows from it, the block's front-end crop
// and size, and a zoom over the whole of that input, whether or not a zoom of the host waits; the
// host's windows keep waiting for the frames that follow, and the next stream's first frame takes
// them.
TEST_F(EarlyCaptureRelayout, AFrameSentBackIsProcessedAtItsOwnReadOutWindow) {
    const sCImageSensorConfig* config = sensor->ConfigGet(kConfig);
    ASSERT_NE(config, nullptr);
    const uint16_t w = config->width, h = config->height;
    const CHostMetaSections live = capture->HostSections();
    const size_t input = static_cast<size_t>(eCISPMetaDataField::Input);
    ASSERT_TRUE(live.Enabled(input));
    const sBTRect own{16, 8, w / 2u, h / 2u}, waiting{0, 0, w / 4u, h / 4u};
    const sCIspRect16 ownFrontEnd{8, 4, uint16_t(w / 4), uint16_t(h / 4)};
    const sCIspSize16 ownFrontEndSize{uint16_t(w / 8), uint16_t(h / 8)};
    constexpr uint8_t kHostCrops =
        capture_zoom::kChangedZoomCrop | capture_zoom::kChangedFrontEndCrop;
    for (const bool zoomWaits : {false, true}) {
        SCOPED_TRACE(zoomWaits ? "a zoom of the host waits" : "no zoom waits");
        if (zoomWaits) {
            sZoomParam zoom{};
            zoom.sensorRegionValid = zoom.zoomCropValid = zoom.fsclValid = true;
            zoom.sensorRegion = waiting;
            zoom.zoomCrop = {2, 2, w / 8u, h / 8u};
            zoom.fsclInRect = {6, 6, w / 5u, h / 5u};
            zoom.fsclOutSize = {w / 10u, h / 10u};
            ASSERT_EQ(capture->ZoomUpdate(kChannel, &zoom), 0);
        }
        CBuffer *raw = nullptr, *record = nullptr, *host = nullptr;
        ASSERT_NO_FATAL_FAILURE(
            SentBackBlockTake(rawPool, metaPool, hostPool, live, raw, record, host));
        auto* bytes = static_cast<uint8_t*>(host->PlaneAddress(0));
        sCIspMetaDataSharedInput frame{};
        frame.configIndex = kConfig;
        frame.sensorRegion = {static_cast<uint16_t>(own.x), static_cast<uint16_t>(own.y),
                              static_cast<uint16_t>(own.width), static_cast<uint16_t>(own.height)};
        frame.frontEndCrop = ownFrontEnd;
        frame.frontEndOutputSize = ownFrontEndSize;
        std::memcpy(bytes + live.Offset(input), &frame, sizeof frame);
        host->PayloadSet(live.TotalSize());
        relaying->RawImageProcess(raw, record, host, nullptr);
        const auto* meta = static_cast<const sMetaData*>(record->PlaneAddress(0));
        EXPECT_EQ(capture->Windows().appliedSensorRegion, own);
        EXPECT_EQ(meta->sensorRegion, own) << "the frame's record";
        sBTRect image{};
        sensor->ImageDataRegionGet(kConfig, &image);
        const sCIspRect16 input = capture_zoom::IspInputCrop(image, own);
        EXPECT_EQ(meta->ispCrop, input);
        EXPECT_EQ(meta->zoomCrop, (sBTRect{input.x, input.y, input.width, input.height}));
        EXPECT_EQ(meta->fsclInRect,
                  (sBTRect{ownFrontEnd.x, ownFrontEnd.y, ownFrontEnd.width, ownFrontEnd.height}));
        EXPECT_EQ(meta->fsclOutSize, ownFrontEndSize);
        EXPECT_EQ(capture->Windows().changes & kHostCrops, zoomWaits ? kHostCrops : 0)
            << "the host's crops wait";
        for (CBuffer* buffer : {raw, record, host})
            buffer->Release();
    }
    // The crops the host sent wait for the frames that follow: the next stream's first frame
    // takes them.
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    sink->frames.clear();
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_FALSE(sink->frames.empty());
    const sCIspMetaDataSharedInput& first = sink->frames.front().info;
    EXPECT_EQ(first.zoomCrop, (sCIspRect16{2, 2, uint16_t(w / 8), uint16_t(h / 8)}));
    // The block reports the front-end crop from the zoom crop's corner.
    EXPECT_EQ(first.frontEndCrop, (sCIspRect16{6 + 2, 6 + 2, uint16_t(w / 5), uint16_t(h / 5)}));
    EXPECT_EQ(first.sensorRegion, (sCIspRect16{0, 0, uint16_t(w / 4), uint16_t(h / 4)}));
}

// A calibration record whose shape matches none of the sensor's configurations is refused with
// this family's own words.
TEST_F(EarlyCaptureStream, ACalibrationMatchingNoConfigurationIsRefusedInTheFamilysWords) {
    // A calibration of an unbinned configuration's size is taken first: the refused one after it
    // must not leave it standing.
    const sCImageSensorConfig* unbinned = nullptr;
    for (size_t i = 0; i < sensor->ConfigCountGet() && !unbinned; i++)
        if (const sCImageSensorConfig* c = sensor->ConfigGet(static_cast<int>(i));
            c && c->binW == 0 && c->binH == 0)
            unbinned = c;
    ASSERT_NE(unbinned, nullptr);
    sCameraCalibrationData fits{
        {2000.0, 0.25, 4000.0, 6000.0}, unbinned->width, unbinned->height, 0, {}};
    ASSERT_EQ(capture->CameraCalibrationDataSet(kChannel, &fits), 0);
    ASSERT_TRUE(capture->CalibrationValid());
    kfx::testing::LoggedLines errors(kfx::testing::LoggedLines::kErrors);
    sCameraCalibrationData data{{2000.0, 0.25, 4000.0, 6000.0}, 1000, 1000, 0, {}};
    EXPECT_EQ(capture->CameraCalibrationDataSet(kChannel, &data), -1);
    EXPECT_FALSE(capture->CalibrationValid()) << "no configuration to place it on";
    EXPECT_NE(errors.Text().find("IC02: CmdProcessor: Fail to match calibration config 1000x1000"),
              std::string::npos)
        << errors.Text();
}

namespace {

// The host's recorded files, by name; each read is kept with the tick it came at.
class CRecordedFiles final : public CHostFiles {
public:
    bool IsBackChannelOpen() const override { return true; }
    int FileRead(const char* name, uint32_t, void* buffer, uint32_t size, uint32_t) override {
        reads.push_back({name, kfx::os::Ticks()});
        if (onRead)
            onRead(name);
        const auto it = files.find(name);
        if (it == files.end() || size > it->second.size())
            return -1;
        std::memcpy(buffer, it->second.data(), size);
        return 0;
    }
    int FileWrite(const char*, uint32_t, const void*, uint32_t, bool) override { return -1; }
    int FileSizeGet(const char* name, uint32_t, uint32_t* size) override {
        const auto it = files.find(name);
        if (it == files.end())
            return -1;
        *size = static_cast<uint32_t>(it->second.size());
        return 0;
    }
    struct sRead {
        std::string name;
        uint64_t tick;
    };
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<sRead> reads;
    std::function<void(const char*)> onRead;
};

uint8_t RecordedByte(size_t i, size_t frame) {
    return static_cast<uint8_t>(i * 7 + frame * 31 + 3);
}

// A recorded frame's host block: its lines of the channel's stride in 16-bit raw, and its
// exposure.
std::vector<uint8_t> RecordedBlock(const CHostMetaSections& layout, uint16_t lines,
                                   uint32_t exposureUs, uint16_t analogGain) {
    std::vector<uint8_t> block(layout.TotalSize(), 0);
    EXPECT_TRUE(layout.HeaderWrite(block, true));
    uint8_t* input = block.data() + layout.Offset(0);
    const auto put = [](uint8_t* at, auto value) { std::memcpy(at, &value, sizeof value); };
    put(input + 26, lines);
    put(input + 94, static_cast<uint16_t>(kStride));
    put(input + 68, static_cast<uint16_t>(eFEPixelFormat::Raw16));
    uint8_t* ae = block.data() + layout.Offset(static_cast<size_t>(eCISPMetaDataField::AE));
    put(ae + offsetof(sCIspMetaDataSharedAE, exposureUs), exposureUs);
    put(ae + offsetof(sCIspMetaDataSharedAE, analogGain), analogGain);
    return block;
}

std::vector<uint8_t> RecordedImage(size_t bytes, size_t pattern) {
    std::vector<uint8_t> image(bytes);
    for (size_t i = 0; i < bytes; i++)
        image[i] = RecordedByte(i, pattern);
    return image;
}

}  // namespace

// A replay of three recorded frames from the host's files, paced by property 0x542 at 30 frames
// a second (33 ticks before each frame's DMA starts): each frame's block and image are read by
// name, the frames leave with the recorded image and exposure, and with property 0x543 every
// frame reads the one raw file.
TEST_F(EarlyCaptureStream, AReplayOfRecordedFilesIsPacedByItsRateAndReadsItsRawFiles) {
    constexpr size_t kFrames = 3;
    constexpr uint32_t kExposureUs = 3210;
    constexpr uint16_t kAnalogGain = 0x1C0;
    rig->link.reset();  // no sensor frames: the replay alone
    kfx::testing::SharedMemoryHost shared([this](uint32_t n) { return TestMemory(n); });
    CRecordedFiles files;
    CHostMetaSections layout;
    layout.Init({});
    layout.Enable(static_cast<size_t>(eCISPMetaDataField::AE), true);
    const size_t raw = size_t{kStride} * kHeight;
    for (size_t f = 0; f <= kFrames; f++) {
        // rec.raw holds the last pattern: the one file of a single-file replay.
        const std::string name = f < kFrames ? "rec-" + std::to_string(f) : "rec";
        files.files[name + ".meta"] =
            RecordedBlock(layout, kHeight, kExposureUs + uint32_t(f), kAnalogGain);
        files.files[name + ".raw"] = RecordedImage(raw, f);
    }
    Write(0x542, 30);
    EXPECT_EQ(Read(0x542), 30u);
    for (const bool single : {false, true}) {
        SCOPED_TRACE(single);
        Write(0x543, single);
        files.reads.clear();
        sink->frames.clear();
        const size_t dmaBefore = front->reads(1).size();
        ASSERT_EQ(capture->Replay(kChannel, "rec", kFrames, false,
                                  static_cast<eReplayInputOption>(replay::kNamesFormed), "",
                                  nullptr, nullptr),
                  0);
        ASSERT_EQ(StartStreaming(), 0);
        capture->PostStreamingStart(kChannel);
        Wait(200);
        ASSERT_EQ(sink->frames.size(), kFrames);
        // Channel 2 replays through input DMA 1.
        const auto& dma = front->reads(1);
        ASSERT_EQ(dma.size(), dmaBefore + kFrames);
        std::vector<std::string> metas, raws;
        std::vector<uint64_t> metaTicks;
        for (const auto& r : files.reads) {
            if (r.name.ends_with(".meta")) {
                metas.push_back(r.name);
                metaTicks.push_back(r.tick);
            } else {
                raws.push_back(r.name);
            }
        }
        ASSERT_GE(metas.size(), kFrames);
        for (size_t f = 0; f < kFrames; f++) {
            SCOPED_TRACE(f);
            EXPECT_EQ(metas[f], "rec-" + std::to_string(f) + ".meta");
            ASSERT_GT(raws.size(), f);
            EXPECT_EQ(raws[f], single ? "rec.raw" : "rec-" + std::to_string(f) + ".raw");
            if (f > 0) {
                const uint64_t paced = metaTicks[f] - metaTicks[f - 1];
                EXPECT_GE(paced, 33u);
                EXPECT_LE(paced, 40u);
            }
            const size_t pattern = single ? kFrames : f;
            const auto& read = dma[dmaBefore + f];
            EXPECT_EQ(read.height, kHeight);
            ASSERT_EQ(read.bytes.size(), raw);
            for (size_t b = 0; b < raw; b += 997)
                ASSERT_EQ(read.bytes[b], RecordedByte(b, pattern)) << b;
            EXPECT_EQ(sink->frames[f].ae.exposureUs, kExposureUs + f);
            EXPECT_EQ(sink->frames[f].ae.analogGain, kAnalogGain);
            // The frame leaves with the recorded image in its raw buffer.
            const auto& head = sink->frames[f].head;
            for (size_t b = 0; b < head.size(); b++)
                ASSERT_EQ(head[b], RecordedByte(b, pattern)) << b;
        }
        // Every replayed frame is wanted in memory; the host's raw-output request stays its own.
        EXPECT_EQ(capture->Settings().slaveRatioApplied, 1u);
        uint32_t rawRequest = 7;
        ASSERT_EQ(capture->PropertyRead(kChannel, 0x509, &rawRequest), 0);
        EXPECT_EQ(rawRequest, 0u);
        // A request while the replayed stream waits is answered once its frame is out.
        ASSERT_EQ(capture->Replay(kChannel, "rec", 1, false,
                                  static_cast<eReplayInputOption>(replay::kNamesFormed), "",
                                  nullptr, nullptr),
                  0);
        Wait(50);
        EXPECT_EQ(sink->frames.size(), kFrames + 1);
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
        ExpectAllBuffersBack();
    }
}

// A replayed frame's focus section gives the lens position its recording reported.
TEST_F(EarlyCaptureStream, AReplayedFramesFocusSectionGivesItsRecordedLensPosition) {
    constexpr uint16_t kRecordedPosition = 100;
    rig->link.reset();  // no sensor frames: the replay alone
    kfx::testing::SharedMemoryHost shared([this](uint32_t n) { return TestMemory(n); });
    CRecordedFiles files;
    CHostMetaSections layout;
    layout.Init({});
    layout.Enable(static_cast<size_t>(eCISPMetaDataField::AE), true);
    for (size_t f = 0; f < 2; f++) {
        const std::string name = "rec-" + std::to_string(f);
        std::vector<uint8_t> block = RecordedBlock(layout, kHeight, 3000, 0x100);
        const auto position = static_cast<uint16_t>(kRecordedPosition + f);
        std::memcpy(block.data() + layout.Offset(static_cast<size_t>(eCISPMetaDataField::AF)) +
                        offsetof(sCIspMetaDataSharedAF, focusPosition),
                    &position, sizeof position);
        files.files[name + ".meta"] = std::move(block);
        files.files[name + ".raw"] = RecordedImage(size_t{kStride} * kHeight, f);
    }
    Write(0x542, 30);
    ASSERT_EQ(capture->Replay(kChannel, "rec", 2, false,
                              static_cast<eReplayInputOption>(replay::kNamesFormed), "", nullptr,
                              nullptr),
              0);
    ASSERT_EQ(StartStreaming(), 0);
    capture->PostStreamingStart(kChannel);
    Wait(150);
    ASSERT_EQ(sink->frames.size(), 2u);
    for (size_t f = 0; f < 2; f++) {
        SCOPED_TRACE(f);
        EXPECT_EQ(sink->frames[f].focus.lens, kRecordedPosition + f);
        EXPECT_EQ(sink->frames[f].focus.reported, kRecordedPosition + f);
    }
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
}

// A replay's stop whose frame end finds the source still busy ends once the path has stopped:
// the stop is answered, the machine reaches its stop and the next replay streams.
TEST_F(EarlyCaptureStream, AReplayStopThatMeetsABusySourceStillEndsAndTheChannelStreamsAgain) {
    constexpr size_t kFrames = 8;
    rig->link.reset();  // no sensor frames: the replay alone
    kfx::testing::SharedMemoryHost shared([this](uint32_t n) { return TestMemory(n); });
    CRecordedFiles files;
    CHostMetaSections layout;
    layout.Init({});
    layout.Enable(static_cast<size_t>(eCISPMetaDataField::AE), true);
    for (size_t f = 0; f <= kFrames; f++) {
        const std::string name = f < kFrames ? "rec-" + std::to_string(f) : "rec";
        files.files[name + ".meta"] = RecordedBlock(layout, kHeight, 3000, 0x100);
        files.files[name + ".raw"] = RecordedImage(size_t{kStride} * kHeight, f);
    }
    Write(0x542, 30);
    ASSERT_EQ(capture->Replay(kChannel, "rec", kFrames, false,
                              static_cast<eReplayInputOption>(replay::kNamesFormed), "", nullptr,
                              nullptr),
              0);
    ASSERT_EQ(StartStreaming(), 0);
    capture->PostStreamingStart(kChannel);
    Wait(80);
    ASSERT_FALSE(sink->frames.empty());
    ASSERT_LT(sink->frames.size(), kFrames);
    // The source reads busy for the stop's own frame end only.
    front->HoldBusy(kChannel, true);
    clock.After(sim::Milliseconds(20), [this] { front->HoldBusy(kChannel, false); });
    EXPECT_EQ(capture->CaptureStop(kChannel, 400), 0);
    EXPECT_TRUE(StateWithin(IC_STATE_STOPPED, 4)) << capture->CaptureState();
    ExpectAllBuffersBack();

    sink->frames.clear();
    ASSERT_EQ(capture->Replay(kChannel, "rec", 1, false,
                              static_cast<eReplayInputOption>(replay::kNamesFormed), "", nullptr,
                              nullptr),
              0);
    ASSERT_EQ(StartStreaming(), 0);
    capture->PostStreamingStart(kChannel);
    Wait(100);
    EXPECT_EQ(sink->frames.size(), 1u) << "the next replay's frame";
    EXPECT_EQ(capture->CaptureStop(kChannel, 400), 0);
    EXPECT_TRUE(StateWithin(IC_STATE_STOPPED, 4)) << capture->CaptureState();
    ExpectAllBuffersBack();
}

// A stop outside a stream ends the request of a replay set up for the next one, looping or not:
// the host's buffers that came with it go back, and the next request is taken.
TEST_F(EarlyCaptureStream, AStopOutsideAStreamGivesBackTheReplaysBuffers) {
    kfx::testing::SharedMemoryHost shared([this](uint32_t n) { return TestMemory(n); });
    for (const bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "looping" : "not looping");
        CBuffer* image = rawPool->Get(kfx::os::kNoWait);
        CBuffer* block = hostPool->Get(kfx::os::kNoWait);
        ASSERT_NE(image, nullptr);
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(capture->Replay(kChannel, "rec", 1, loop,
                                  static_cast<eReplayInputOption>(replay::kNamesFormed), "", image,
                                  block),
                  0);
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        EXPECT_EQ(capture->ReplayState(), CImageCaptureCore::kReplayIdle);
        ExpectAllBuffersBack();
        EXPECT_EQ(capture->Replay(kChannel, "rec", 1, false,
                                  static_cast<eReplayInputOption>(replay::kNamesFormed), "",
                                  nullptr, nullptr),
                  0)
            << "the next request";
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    }
}

// A replayed stream runs without a frame-done timeout; the live stream after it has its own back:
// frames that stop coming are a timeout and, with error handling on, a recovery.
TEST_F(EarlyCaptureStream, TheLiveStreamAfterAReplayHasItsFrameDoneTimeoutBack) {
    bool linkUp = false;  // no sensor frames while the replay runs
    front->SetLink(kChannel, [&linkUp] { return linkUp; });
    struct Relink {
        SensorInterfaces& front;
        ~Relink() { front.SetLink(kChannel, nullptr); }
    } relink{*front};
    kfx::testing::SharedMemoryHost shared([this](uint32_t n) { return TestMemory(n); });
    CRecordedFiles files;
    CHostMetaSections layout;
    layout.Init({});
    layout.Enable(static_cast<size_t>(eCISPMetaDataField::AE), true);
    // A replay of one frame reads the name as it stands.
    files.files["rec.meta"] = RecordedBlock(layout, kHeight, 3000, 0x100);
    files.files["rec.raw"] = RecordedImage(size_t{kStride} * kHeight, 0);
    Write(0x542, 30);
    ASSERT_EQ(capture->Replay(kChannel, "rec", 1, false,
                              static_cast<eReplayInputOption>(replay::kNamesFormed), "", nullptr,
                              nullptr),
              0);
    ASSERT_EQ(StartStreaming(), 0);
    capture->PostStreamingStart(kChannel);
    Wait(100);
    ASSERT_EQ(sink->frames.size(), 1u) << "the replayed frame";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();

    // A request of no frames ends the replays: the next start is live.
    ASSERT_EQ(capture->Replay(kChannel, "rec", 0, false,
                              static_cast<eReplayInputOption>(replay::kNamesFormed), "", nullptr,
                              nullptr),
              0);
    Write(0x500, 1);  // the replay turned error handling off
    linkUp = true;
    sink->frames.clear();
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_FALSE(sink->frames.empty()) << "live frames";
    const uint32_t timeouts = capture->FrameDoneTimeouts();
    linkUp = false;
    EXPECT_TRUE(StateWithin(IC_STATE_MIPI_RECOVERY, 8)) << "the frame-done timeout";
    EXPECT_GT(capture->FrameDoneTimeouts(), timeouts);
    linkUp = true;
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
}

// A replay whose last frame is done waits armed for the next request: the machine hands each
// replayed frame on once, and the signal that ended the last one ends no further frame. The stop
// is answered once and every buffer comes back.
TEST_F(EarlyCaptureStream, AReplaysLastFrameIsHandedOnOnce) {
    rig->link.reset();  // no sensor frames: the replay alone
    kfx::testing::SharedMemoryHost shared([this](uint32_t n) { return TestMemory(n); });
    CRecordedFiles files;
    CHostMetaSections layout;
    layout.Init({});
    layout.Enable(static_cast<size_t>(eCISPMetaDataField::AE), true);
    for (size_t f = 0; f < 2; f++) {
        const std::string name = "rec-" + std::to_string(f);
        files.files[name + ".meta"] = RecordedBlock(layout, kHeight, 3000, 0x100);
        files.files[name + ".raw"] = RecordedImage(size_t{kStride} * kHeight, f);
    }
    Write(0x542, 30);
    ASSERT_EQ(capture->Replay(kChannel, "rec", 2, false,
                              static_cast<eReplayInputOption>(replay::kNamesFormed), "", nullptr,
                              nullptr),
              0);
    const uint32_t before = capture->FramesHandedOn();
    ASSERT_EQ(StartStreaming(), 0);
    capture->PostStreamingStart(kChannel);
    Wait(200);
    ASSERT_EQ(sink->frames.size(), 2u) << "the replayed frames";
    EXPECT_EQ(capture->FramesHandedOn() - before, 2u);
    EXPECT_EQ(capture->CaptureState(), IC_STATE_ARMED) << "waiting for the next request";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
}

// A replay copied into the raw buffer captures in its recording's format, packed here where the
// host asked for unpacked lines; once its frames are out the host's format is back for the live
// frames.
TEST_F(EarlyCaptureStream, AReplayCapturesInItsRecordingsFormatAndTheHostsComesBackAfterIt) {
    const auto packOf = [this] {
        return static_cast<eFEPixelPackType>(capture->Settings().sifFormatWord >> 32 & 0xF);
    };
    bool linkUp = false;  // no sensor frames: the replay alone, then live frames after it
    front->SetLink(kChannel, [&linkUp] { return linkUp; });
    struct Relink {
        SensorInterfaces& front;
        ~Relink() { front.SetLink(kChannel, nullptr); }
    } relink{*front};
    ASSERT_EQ(capture->SensorInterfaceConfig(kChannel, eFEPixelFormat::Raw16,
                                             eFEPixelPackType::Unpacked, false, false),
              0);
    kfx::testing::SharedMemoryHost shared([this](uint32_t n) { return TestMemory(n); });
    CRecordedFiles files;
    CHostMetaSections layout;
    layout.Init({});
    layout.Enable(static_cast<size_t>(eCISPMetaDataField::AE), true);
    for (size_t f = 0; f < 3; f++) {
        // The recording's pack type (byte 70 of its frame information) is 0, packed.
        const std::string name = "rec-" + std::to_string(f);
        files.files[name + ".meta"] = RecordedBlock(layout, kHeight, 3000, 0x100);
        files.files[name + ".raw"] = RecordedImage(size_t{kStride} * kHeight, f);
    }
    Write(0x542, 30);
    // Copied into the raw buffer, the frames take the recording's format.
    ASSERT_EQ(capture->ReplaySifDMAEn(kChannel, false), 0);
    ASSERT_EQ(capture->Replay(kChannel, "rec", 2, false,
                              static_cast<eReplayInputOption>(replay::kNamesFormed), "", nullptr,
                              nullptr),
              0);
    ASSERT_EQ(StartStreaming(), 0);
    capture->PostStreamingStart(kChannel);
    // Looked at through the replay, tick by tick.
    bool packedSeen = false;
    for (int i = 0; i < 200 && sink->frames.size() < 2; i++) {
        packedSeen = packedSeen || packOf() == eFEPixelPackType::Packed;
        Wait(1);
    }
    EXPECT_TRUE(packedSeen) << "the recording's format while it replays";
    Wait(50);
    ASSERT_EQ(sink->frames.size(), 2u) << "the replayed frames";
    EXPECT_EQ(packOf(), eFEPixelPackType::Unpacked) << "the host's once the replay is out";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    EXPECT_EQ(packOf(), eFEPixelPackType::Unpacked);
    ExpectAllBuffersBack();

    // The live stream after the replays captures in the host's format.
    ASSERT_EQ(capture->Replay(kChannel, "rec", 0, false,
                              static_cast<eReplayInputOption>(replay::kNamesFormed), "", nullptr,
                              nullptr),
              0);
    linkUp = true;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    linkUp = false;
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ASSERT_GT(sink->frames.size(), 2u) << "live frames after the replay";
    // What each sent frame tells the host of its raw image: the recording's pack type for the
    // replayed frames, the host's for the live ones.
    for (size_t f = 0; f < sink->frames.size(); f++) {
        SCOPED_TRACE(f);
        EXPECT_EQ(
            sink->frames[f].packType,
            static_cast<uint16_t>(f < 2 ? eFEPixelPackType::Packed : eFEPixelPackType::Unpacked));
    }
    ExpectAllBuffersBack();
}

// Each replayed frame's input DMA reads in its own recording's packing and companding, and the
// replay's pixel format query gives the last frame's, as the replay keeps the last frame's kind.
TEST_F(EarlyCaptureStream, EachReplayedFrameProgramsItsInputDmaWithItsRecordingsPackAndCompand) {
    constexpr uint32_t kUnpackedBit = 1u << 16, kExpansionBit = 1u << 18;
    struct sFrame {
        eFEPixelPackType pack;
        eDMACompandExpandType compand;
    };
    const sFrame recorded[] = {{eFEPixelPackType::Packed, eDMACompandExpandType::Compand},
                               {eFEPixelPackType::Unpacked, eDMACompandExpandType::None}};
    rig->link.reset();  // no sensor frames: the replay alone
    kfx::testing::SharedMemoryHost shared([this](uint32_t n) { return TestMemory(n); });
    CRecordedFiles files;
    CHostMetaSections layout;
    layout.Init({});
    layout.Enable(static_cast<size_t>(eCISPMetaDataField::AE), true);
    for (size_t f = 0; f < std::size(recorded); f++) {
        const std::string name = "rec-" + std::to_string(f);
        std::vector<uint8_t> block = RecordedBlock(layout, kHeight, 3000, 0x100);
        sCIspMetaDataSharedInput input{};
        std::memcpy(&input, block.data() + layout.Offset(0), sizeof input);
        input.packType = static_cast<uint16_t>(recorded[f].pack);
        input.compandType = static_cast<uint8_t>(recorded[f].compand);
        input.syncWord = 0x5A00 + static_cast<uint32_t>(f);
        std::memcpy(block.data() + layout.Offset(0), &input, sizeof input);
        files.files[name + ".meta"] = std::move(block);
        files.files[name + ".raw"] = RecordedImage(size_t{kStride} * kHeight, f);
    }
    Write(0x542, 30);
    ASSERT_EQ(capture->Replay(kChannel, "rec", std::size(recorded), false,
                              static_cast<eReplayInputOption>(replay::kNamesFormed), "", nullptr,
                              nullptr),
              0);
    ASSERT_EQ(StartStreaming(), 0);
    capture->PostStreamingStart(kChannel);
    Wait(200);
    const auto& reads = front->reads(static_cast<unsigned>(replay::DMAInputIndex(kChannel)));
    ASSERT_EQ(reads.size(), std::size(recorded));
    for (size_t f = 0; f < std::size(recorded); f++) {
        SCOPED_TRACE(f);
        EXPECT_EQ((reads[f].formatWord & kUnpackedBit) != 0,
                  recorded[f].pack == eFEPixelPackType::Unpacked);
        EXPECT_EQ((reads[f].formatWord & kExpansionBit) != 0,
                  recorded[f].compand != eDMACompandExpandType::None);
    }
    eFEPixelFormat format{};
    eFEPixelPackType pack = eFEPixelPackType::Packed;
    bool compressed = true;
    eDMACompandExpandType compand = eDMACompandExpandType::Expand;
    ASSERT_EQ(capture->ReplayPixelFormatGet(kChannel, &format, &pack, &compressed, &compand), 0);
    EXPECT_EQ(pack, eFEPixelPackType::Unpacked);
    EXPECT_FALSE(compressed);
    EXPECT_EQ(compand, eDMACompandExpandType::None);
    ASSERT_NE(capture->ReplayControl(), nullptr);
    EXPECT_EQ(capture->ReplayControl()->frameKind, 0x5A01u);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
}

// The host's format command and a replay's recorded format replace the same fields of the
// capture format word, the whole byte at 48 included, and leave every other bit as it was.
TEST(CaptureFormatWord, EachWriterReplacesItsFieldsAndTheWholeByteAt48) {
    constexpr uint64_t kFields = uint64_t{0xFF} << 16 | uint64_t{0xFF} << 32 | uint64_t{0xFF} << 48;
    struct sCase {
        uint64_t before;
        uint32_t format, pack, compand;
        bool compressed;
        uint64_t after;
    };
    const sCase cases[] = {
        // every bit set, the flag off: the byte at 48 reads 0, not just its bit 0
        {~uint64_t{0}, 0x12, 0x3, 0x2, false,
         (~uint64_t{0} & ~kFields) | uint64_t{0x12} << 16 | uint64_t{0x3} << 32 |
             uint64_t{0x2} << 36},
        // the flag on over a byte that held other bits
        {uint64_t{0xFE} << 48 | 0xAB, 0, 0, 0, true, uint64_t{1} << 48 | 0xAB},
        // the reset word with a packed 10-bit format: its mode and DMA bytes stay
        {kCaptureFormatReset, 1, 0, 0, false,
         uint64_t{1} << 8 | uint64_t{1} << 16 | uint64_t{1} << 40},
        // fields wider than their bits are cut to them
        {0, 0x1FF, 0x1F, 0x1F, false,
         uint64_t{0xFF} << 16 | uint64_t{0xF} << 32 | uint64_t{0xF} << 36},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.before);
        EXPECT_EQ(CaptureFormatWordWith(c.before, c.format, c.pack, c.compand, c.compressed),
                  c.after);
    }
}

// Each replayed frame reads its own raw file, its lines and no more: a smaller image after a
// larger one is its own. A frame whose image cannot be read is not sent: the replay ends, a
// sender waiting for it is answered -1, and the next request streams.
TEST_F(EarlyCaptureStream, AReplayedFrameReadsOnlyItsOwnImageAndOneThatCannotBeReadIsNotSent) {
    constexpr uint16_t kAnalogGain = 0x100;
    rig->link.reset();
    kfx::testing::SharedMemoryHost shared([this](uint32_t n) { return TestMemory(n); });
    CRecordedFiles files;
    CHostMetaSections layout;
    layout.Init({});
    layout.Enable(static_cast<size_t>(eCISPMetaDataField::AE), true);
    // Frame 0 was recorded with more lines than frame 1; frame 2's image is missing.
    const uint16_t lines[] = {kHeight + 16, kHeight, kHeight};
    for (size_t f = 0; f < std::size(lines); f++) {
        const std::string name = "rec-" + std::to_string(f);
        files.files[name + ".meta"] = RecordedBlock(layout, lines[f], 1000, kAnalogGain);
        if (f < 2)
            files.files[name + ".raw"] = RecordedImage(size_t{kStride} * lines[f], f);
    }
    files.files["gone.meta"] = RecordedBlock(layout, kHeight, 1000, kAnalogGain);
    files.files["next.meta"] = RecordedBlock(layout, kHeight, 1000, kAnalogGain);
    files.files["next.raw"] = RecordedImage(size_t{kStride} * kHeight, 5);
    Write(0x542, 30);
    const size_t dmaBefore = front->reads(1).size();
    ASSERT_EQ(capture->Replay(kChannel, "rec", std::size(lines), false,
                              static_cast<eReplayInputOption>(replay::kNamesFormed), "", nullptr,
                              nullptr),
              0);
    ASSERT_EQ(StartStreaming(), 0);
    capture->PostStreamingStart(kChannel);
    Wait(200);
    ASSERT_EQ(sink->frames.size(), 2u) << "the frame without its image is not sent";
    const auto& dma = front->reads(1);
    ASSERT_EQ(dma.size(), dmaBefore + 2) << "nor read by the DMA input";
    for (size_t f = 0; f < 2; f++) {
        SCOPED_TRACE(f);
        const auto& read = dma[dmaBefore + f];
        ASSERT_FALSE(read.bytes.empty());
        for (size_t b = 0; b < read.bytes.size(); b += 997)
            ASSERT_EQ(read.bytes[b], RecordedByte(b, f)) << b;
        const auto& head = sink->frames[f].head;
        for (size_t b = 0; b < head.size(); b++)
            ASSERT_EQ(head[b], RecordedByte(b, f)) << b;
    }
    EXPECT_EQ(capture->ReplayState(), CImageCaptureCore::kReplayIdle);
    // While streaming, the sender of a request whose image cannot be read is answered -1.
    EXPECT_EQ(capture->Replay(kChannel, "gone", 1, false,
                              static_cast<eReplayInputOption>(replay::kNamesFormed), "", nullptr,
                              nullptr),
              -1);
    EXPECT_EQ(sink->frames.size(), 2u);
    ASSERT_EQ(capture->Replay(kChannel, "next", 1, false,
                              static_cast<eReplayInputOption>(replay::kNamesFormed), "", nullptr,
                              nullptr),
              0);
    Wait(50);
    ASSERT_EQ(sink->frames.size(), 3u);
    for (size_t b = 0; b < sink->frames[2].head.size(); b++)
        ASSERT_EQ(sink->frames[2].head[b], RecordedByte(b, 5)) << b;
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
}

// A recorded block without its frame information (section 0) describes no frame: the frame is
// not replayed, the replay ends there and its sender is answered -1, every buffer goes back and
// the next request streams.
TEST_F(EarlyCaptureStream, AReplayedBlockWithoutItsFrameInformationEndsTheReplay) {
    rig->link.reset();
    kfx::testing::SharedMemoryHost shared([this](uint32_t n) { return TestMemory(n); });
    CRecordedFiles files;
    CHostMetaSections layout;
    layout.Init({});
    layout.Enable(static_cast<size_t>(eCISPMetaDataField::AE), true);
    const auto withoutFrameInformation = [&] {
        std::vector<uint8_t> block = RecordedBlock(layout, kHeight, 1000, 0x100);
        sCIspMetaDataShared header;
        std::memcpy(&header, block.data(), sizeof header);
        header.sectionOffset[0] = 0;
        std::memcpy(block.data(), &header, sizeof header);
        return block;
    };
    for (size_t f = 0; f < 3; f++) {
        const std::string name = "rec-" + std::to_string(f);
        files.files[name + ".meta"] =
            f == 1 ? withoutFrameInformation() : RecordedBlock(layout, kHeight, 1000, 0x100);
        files.files[name + ".raw"] = RecordedImage(size_t{kStride} * kHeight, f);
    }
    files.files["bare.meta"] = withoutFrameInformation();
    files.files["bare.raw"] = RecordedImage(size_t{kStride} * kHeight, 4);
    files.files["next.meta"] = RecordedBlock(layout, kHeight, 1000, 0x100);
    files.files["next.raw"] = RecordedImage(size_t{kStride} * kHeight, 5);
    Write(0x542, 30);
    const size_t dmaBefore = front->reads(1).size();
    ASSERT_EQ(capture->Replay(kChannel, "rec", 3, false,
                              static_cast<eReplayInputOption>(replay::kNamesFormed), "", nullptr,
                              nullptr),
              0);
    ASSERT_EQ(StartStreaming(), 0);
    capture->PostStreamingStart(kChannel);
    Wait(200);
    ASSERT_EQ(sink->frames.size(), 1u) << "only the frame before the bare block";
    EXPECT_EQ(front->reads(1).size(), dmaBefore + 1);
    EXPECT_EQ(capture->ReplayState(), CImageCaptureCore::kReplayIdle);
    EXPECT_EQ(capture->Replay(kChannel, "bare", 1, false,
                              static_cast<eReplayInputOption>(replay::kNamesFormed), "", nullptr,
                              nullptr),
              -1);
    EXPECT_EQ(sink->frames.size(), 1u);
    ASSERT_EQ(capture->Replay(kChannel, "next", 1, false,
                              static_cast<eReplayInputOption>(replay::kNamesFormed), "", nullptr,
                              nullptr),
              0);
    Wait(50);
    ASSERT_EQ(sink->frames.size(), 2u);
    for (size_t b = 0; b < sink->frames[1].head.size(); b++)
        ASSERT_EQ(sink->frames[1].head[b], RecordedByte(b, 5)) << b;
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
}

// Camera 5's filter (or camera 4's), streaming with no sensor frames: its sensor sits on
// interface 4, which camera 5 takes over as a moved camera does, and its frames go to the fourth
// front-end pipe.
class EarlyCaptureCameraFive : public isp::testing::IspBench {
protected:
    class CLastPipe final : public CFEPipeAssignment {
    public:
        uint32_t GetFEPIndex(uint32_t) override { return 3; }
    };
    void SetUp() override {
        IspBench::SetUp();
        config = CConfigDrv::Instance(nullptr);
        front = std::make_unique<SensorInterfaces>(clock, bus, *isp);
        rig = std::make_unique<capture_rig::LinkedSensor>(clock, sim::camera::kImx403Profile, board,
                                                          *front, 4);
        rig->link.reset();
        CImageSensor* sensor = capture_rig::AttachImx403(rig->bus.get(), "CH5Sensor", 0);
        ASSERT_NE(sensor, nullptr);
        ASSERT_EQ(capture_rig::SensorReady(*sensor), 0);
        layout.Init({});
        buffers = std::make_unique<capture_rig::ChannelBuffers>(
            *this, size_t{kStride} * kHeight, kRawBuffers, kMetaBuffers,
            layout.TotalSize() + kSpareHostBytes);
        sink = new CSink;
        ASSERT_EQ(capture_rig::StartSink(*sink, *buffers->out), 0);
        machines = new CFSM("FSMMan", nullptr);
        capture =
            new CImageCaptureAlder(kCamera == 4 ? "IC04" : "IC05", nullptr, 50, kCamera, false);
        capture->SifIndexSet(4);
        ASSERT_EQ(capture->AttachDevice(kDeviceImageSensor, sensor), 0);
        ASSERT_EQ(capture->Run(), 0);
        ASSERT_EQ(buffers->Bind(*capture, kCamera), 0);
        ASSERT_EQ(capture->Start(), 0);
        ASSERT_EQ(capture->ConfigurationSet(kCamera, kConfig, true), 0);
        ASSERT_EQ(capture->StreamingModeSet(kCamera, eStreamingMode::SifDma, true), 0);
    }
    void TearDown() override {
        if (capture) {
            capture->Stop();
            delete capture;
        }
        if (sink)
            sink->Stop();
        delete sink;
        buffers.reset();
        delete machines;
        if (rig)
            rig->Unlink();
        front.reset();
        delete config;
        IspBench::TearDown();
    }

    // One frame from the host's buffers, recorded by a camera that did not lead the exposure.
    void ReplayOneFrame() {
        const size_t rawSize[] = {size_t{kStride} * kHeight};
        const size_t rawAlign[] = {64};
        const size_t rawLength = CBufferPoolStatic::PoolSizeGet(1, 1, rawSize, rawAlign);
        CBufferPoolStatic raws("HostRaw", nullptr, TestMemory(rawLength), rawLength, 1, 1, rawSize,
                               rawAlign, nullptr);
        const size_t metaSize[] = {layout.TotalSize()};
        const size_t metaAlign[] = {0};
        CBufferPoolStatic metas("HostMeta", nullptr, 1, 1, metaSize, metaAlign, nullptr);
        CBuffer* raw = raws.Get(kfx::os::kNoWait);
        CBuffer* meta = metas.Get(kfx::os::kNoWait);
        ASSERT_NE(raw, nullptr);
        ASSERT_NE(meta, nullptr);
        const std::vector<uint8_t> image = RecordedImage(rawSize[0], 4);
        std::memcpy(raw->PlaneAddress(0), image.data(), image.size());
        raw->PayloadSet(0, static_cast<uint32_t>(image.size()));
        std::vector<uint8_t> block = RecordedBlock(layout, kHeight, 1000, 0x100);
        block[layout.Offset(0) + offsetof(sCIspMetaDataSharedInput, isMaster)] = 0;
        std::memcpy(meta->PlaneAddress(0), block.data(), block.size());
        meta->PayloadSet(0, static_cast<uint32_t>(block.size()));
        ASSERT_EQ(
            capture->Replay(kCamera, "", 1, false,
                            static_cast<eReplayInputOption>(replay::kHostBuffers), "", raw, meta),
            0);
        ASSERT_EQ(capture->CaptureStart(kCamera), 0);
        ASSERT_EQ(capture->StreamingStart(kCamera), 0);
        capture->PostStreamingStart(kCamera);
        Wait(50);
        ASSERT_EQ(capture->CaptureStop(kCamera, kfx::os::kWaitForever), 0);
        EXPECT_EQ(raws.BufferInPoolGet(), 1u);
        EXPECT_EQ(metas.BufferInPoolGet(), 1u);
    }

    uint64_t kCamera = 5;
    CLastPipe pipes;
    CConfigDrv* config = nullptr;
    std::unique_ptr<SensorInterfaces> front;
    sensor_rig::Board board;
    std::unique_ptr<capture_rig::LinkedSensor> rig;
    CHostMetaSections layout;
    std::unique_ptr<capture_rig::ChannelBuffers> buffers;
    CSink* sink = nullptr;
    CFSM* machines = nullptr;
    CImageCaptureAlder* capture = nullptr;
};

// Camera 5 replays through input DMA 3 (data source 8), which no camera of the current family's
// rule would give it: the host's frame is read there and leaves with its image. Its lead of the
// exposure is its own, not the recording's.
TEST_F(EarlyCaptureCameraFive, AReplayOnCameraFiveReadsThroughInputDmaThree) {
    ReplayOneFrame();
    ASSERT_EQ(sink->frames.size(), 1u);
    const auto& reads = front->reads(3);
    ASSERT_EQ(reads.size(), 1u);
    ASSERT_EQ(reads[0].height, kHeight);
    for (size_t b = 0; b < reads[0].bytes.size(); b += 997)
        ASSERT_EQ(reads[0].bytes[b], RecordedByte(b, 4)) << b;
    for (const unsigned other : {0u, 1u, 2u, 4u})
        EXPECT_TRUE(front->reads(other).empty()) << other;
    EXPECT_TRUE(sink->frames[0].lead);
    EXPECT_TRUE(buffers->AllBack());
}

class EarlyCaptureCameraFour : public EarlyCaptureCameraFive {
protected:
    void SetUp() override {
        kCamera = 4;
        EarlyCaptureCameraFive::SetUp();
    }
};

// Camera 4's replayed frame leads the exposure as its recording says.
TEST_F(EarlyCaptureCameraFour, AReplayedFrameLeadsTheExposureAsItsRecordingDid) {
    ReplayOneFrame();
    ASSERT_EQ(sink->frames.size(), 1u);
    EXPECT_EQ(front->reads(3).size(), 1u);
    EXPECT_FALSE(sink->frames[0].lead);
    EXPECT_TRUE(buffers->AllBack());
}

// This family's reprocessing takes no host block without its colour section (8), as none
// without its frame's description: no frame leaves for it, its buffers go back at once, and the
// next whole block is processed.
TEST_F(EarlyCaptureStream, ARawFrameWhoseBlockLacksItsColourSectionIsRefused) {
    rig->link.reset();
    CPipe input("RawIn", nullptr, 4);
    ASSERT_EQ(capture->BindInput(kChannel, 0, 3, &input), 0);
    ASSERT_EQ(capture->StreamingModeSet(kChannel, eStreamingMode::Reprocess, true), 0);
    ASSERT_EQ(StartStreaming(), 0);
    CHostMetaSections layout;
    layout.Init({});
    layout.Enable(static_cast<size_t>(eCISPMetaDataField::AE), true);
    const size_t rawSize[] = {size_t{kStride} * kHeight};
    const size_t rawAlign[] = {64};
    const size_t rawLength = CBufferPoolStatic::PoolSizeGet(2, 1, rawSize, rawAlign);
    CBufferPoolStatic raws("HostRaw", nullptr, TestMemory(rawLength), rawLength, 2, 1, rawSize,
                           rawAlign, nullptr);
    const size_t metaSize[] = {layout.TotalSize()};
    const size_t metaAlign[] = {0};
    CBufferPoolStatic metas("HostMeta", nullptr, 2, 1, metaSize, metaAlign, nullptr);
    constexpr size_t kColour = static_cast<size_t>(eCISPMetaDataField::Color);
    for (const bool colour : {false, true}) {
        SCOPED_TRACE(colour);
        CBuffer* raw = raws.Get(kfx::os::kNoWait);
        CBuffer* meta = metas.Get(kfx::os::kNoWait);
        ASSERT_NE(raw, nullptr);
        ASSERT_NE(meta, nullptr);
        const std::vector<uint8_t> image = RecordedImage(rawSize[0], 6);
        std::memcpy(raw->PlaneAddress(0), image.data(), image.size());
        raw->PayloadSet(0, static_cast<uint32_t>(image.size()));
        std::vector<uint8_t> block = RecordedBlock(layout, kHeight, 1000, 0x100);
        if (!colour) {
            std::fill_n(block.begin() + layout.Offset(kColour), kHostSections[kColour].size, 0);
            reinterpret_cast<sCIspMetaDataShared*>(block.data())->sectionOffset[kColour] = 0;
        }
        std::memcpy(meta->PlaneAddress(0), block.data(), block.size());
        meta->PayloadSet(0, static_cast<uint32_t>(block.size()));
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 2;
        message.body.list.buffers[0] = raw;
        message.body.list.buffers[1] = meta;
        ASSERT_EQ(input.Post(&message, kfx::os::kWaitForever), 0);
        raw->Release();
        meta->Release();
        Wait(20);
        EXPECT_EQ(sink->frames.size(), colour ? 1u : 0u);
        if (!colour) {
            EXPECT_EQ(raws.BufferInPoolGet(), 2u);
            EXPECT_EQ(metas.BufferInPoolGet(), 2u);
        }
    }
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    EXPECT_EQ(raws.BufferInPoolGet(), 2u);
    EXPECT_EQ(metas.BufferInPoolGet(), 2u);
    ExpectAllBuffersBack();
    ASSERT_EQ(capture->BindInput(kChannel, 0, 3, nullptr), 0);
}

namespace {

// A host sender of one replay request on a task of its own: a data message on its input sends
// it, and the answer is kept with the number of frames out when it came. The recording's name is
// the sender's own text, which it may write over once answered.
class CReplaySender final : public CFilter {
public:
    CReplaySender(const char* name, CImageCaptureAlder& capture, const CSink& sink,
                  const char* recording, uint64_t frames, bool loop = false)
        : CFilter(name, nullptr, 40, 1, 0, 0),
          m_capture(capture),
          m_sink(sink),
          m_frames(frames),
          m_loop(loop) {
        std::snprintf(this->recording, sizeof this->recording, "%s", recording);
    }
    int Send() {
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgData, 0, 8);
        return pipe.Post(&message, kfx::os::kWaitForever);
    }
    CPipe pipe{"SenderIn", nullptr, 2};
    char recording[16] = {};
    std::atomic<bool> answered{false};
    int answer = 0;
    size_t framesAtAnswer = 0;

protected:
    void DataProcessor(size_t, size_t, void*) override {
        answer = m_capture.Replay(kChannel, recording, m_frames, m_loop,
                                  static_cast<eReplayInputOption>(replay::kNamesFormed), "",
                                  nullptr, nullptr);
        framesAtAnswer = m_sink.frames.size();
        answered = true;
    }

private:
    CImageCaptureAlder& m_capture;
    const CSink& m_sink;
    uint64_t m_frames;
    bool m_loop;
};

}  // namespace

// While the channel streams, a request behind a running one waits, and so does its sender: each
// sender is answered when its own request's last frame is out. A stop answers a sender whose
// request never ran with -1.
TEST_F(EarlyCaptureStream, EachReplaySenderIsAnsweredWhenItsOwnRequestsFramesAreOut) {
    rig->link.reset();
    kfx::testing::SharedMemoryHost shared([this](uint32_t n) { return TestMemory(n); });
    CRecordedFiles files;
    CHostMetaSections layout;
    layout.Init({});
    layout.Enable(static_cast<size_t>(eCISPMetaDataField::AE), true);
    for (const std::string name : {"a-0", "a-1", "a-2", "b"}) {
        files.files[name + ".meta"] = RecordedBlock(layout, kHeight, 1000, 0x100);
        files.files[name + ".raw"] = RecordedImage(size_t{kStride} * kHeight, 1);
    }
    Write(0x542, 30);
    ASSERT_EQ(StartStreaming(), 0);
    capture->PostStreamingStart(kChannel);
    CReplaySender first("SenderA", *capture, *sink, "a", 3);
    CReplaySender second("SenderB", *capture, *sink, "b", 1);
    ASSERT_NO_FATAL_FAILURE(ReplayRunningAndWaiting(first, second));
    EXPECT_FALSE(second.answered) << "the waiting request's sender waits too";
    // A third request finds one running and one waiting: its sender hears -1 at once.
    CReplaySender refused("SenderR", *capture, *sink, "b", 1);
    ASSERT_EQ(capture_rig::StartSink(refused, refused.pipe), 0);
    ASSERT_EQ(refused.Send(), 0);
    for (int i = 0; i < 100 && !refused.answered; i++)
        Wait(1);
    ASSERT_TRUE(refused.answered);
    EXPECT_EQ(refused.answer, -1);
    EXPECT_EQ(capture->ReplayState(), CImageCaptureCore::kReplayPending);
    Wait(250);
    ASSERT_TRUE(first.answered);
    ASSERT_TRUE(second.answered);
    EXPECT_EQ(first.answer, 0);
    EXPECT_EQ(second.answer, 0);
    // Each is answered as its last frame goes out.
    EXPECT_GE(first.framesAtAnswer, 2u);
    EXPECT_LE(first.framesAtAnswer, 3u);
    EXPECT_GE(second.framesAtAnswer, 3u);
    EXPECT_EQ(sink->frames.size(), 4u);
    // A request that waits when the stream stops never runs.
    CReplaySender third("SenderC", *capture, *sink, "a", 3);
    CReplaySender fourth("SenderD", *capture, *sink, "b", 1);
    ASSERT_NO_FATAL_FAILURE(ReplayRunningAndWaiting(third, fourth));
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    Wait(5);
    ASSERT_TRUE(third.answered);
    ASSERT_TRUE(fourth.answered);
    EXPECT_EQ(third.answer, -1);
    EXPECT_EQ(fourth.answer, -1);
    ExpectAllBuffersBack();
    for (CReplaySender* sender : {&first, &second, &third, &fourth, &refused})
        sender->Stop();
}

// The replay property asks the replay machine under the replay command's rules: with a request
// waiting it is refused and the waiting request keeps its place (and its sender its answer), and
// so it is while a loop-back replays.
TEST_F(EarlyCaptureStream, TheReplayPropertyIsRefusedWhereTheReplayCommandIs) {
    rig->link.reset();
    kfx::testing::SharedMemoryHost shared([this](uint32_t n) { return TestMemory(n); });
    CRecordedFiles files;
    CHostMetaSections layout;
    layout.Init({});
    layout.Enable(static_cast<size_t>(eCISPMetaDataField::AE), true);
    for (const std::string name : {"a-0", "a-1", "b"}) {
        files.files[name + ".meta"] = RecordedBlock(layout, kHeight, 1000, 0x100);
        files.files[name + ".raw"] = RecordedImage(size_t{kStride} * kHeight, 1);
    }
    Write(0x542, 30);
    ASSERT_EQ(StartStreaming(), 0);
    capture->PostStreamingStart(kChannel);
    CReplaySender first("SenderA", *capture, *sink, "a", 2);
    CReplaySender second("SenderB", *capture, *sink, "b", 1);
    ASSERT_NO_FATAL_FAILURE(ReplayRunningAndWaiting(first, second));
    EXPECT_EQ(capture->PropertyWrite(kChannel, 0x53E, 1), -1);
    EXPECT_EQ(capture->ReplayState(), CImageCaptureCore::kReplayPending);
    Wait(250);
    ASSERT_TRUE(second.answered);
    EXPECT_EQ(second.answer, 0) << "the waiting request ran, not the property's";
    EXPECT_EQ(sink->frames.size(), 3u);

    CReplaySender loop("SenderL", *capture, *sink, "b", 1, true);
    ASSERT_EQ(capture_rig::StartSink(loop, loop.pipe), 0);
    ASSERT_EQ(loop.Send(), 0);
    ASSERT_TRUE(ReplayReaches(CImageCaptureCore::kReplayReplaying));
    EXPECT_EQ(capture->PropertyWrite(kChannel, 0x53E, 1), -1);
    EXPECT_EQ(capture->ReplayState(), CImageCaptureCore::kReplayReplaying);
    EXPECT_TRUE(capture->ReplayControl()->loopBack);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    for (CReplaySender* sender : {&first, &second, &loop})
        sender->Stop();
}

// A request whose frame has no image ends there, its sender answered -1; the request waiting
// behind it, whose files are all there, runs and its sender hears 0.
TEST_F(EarlyCaptureStream, AnUnreadableReplayEndsAloneAndTheRequestBehindItRuns) {
    rig->link.reset();
    kfx::testing::SharedMemoryHost shared([this](uint32_t n) { return TestMemory(n); });
    CRecordedFiles files;
    CHostMetaSections layout;
    layout.Init({});
    layout.Enable(static_cast<size_t>(eCISPMetaDataField::AE), true);
    // The first request's second frame has no image.
    for (const std::string name : {"a-0", "a-1", "a-2", "b-0", "b-1"}) {
        files.files[name + ".meta"] = RecordedBlock(layout, kHeight, 1000, 0x100);
        if (name != "a-1")
            files.files[name + ".raw"] =
                RecordedImage(size_t{kStride} * kHeight, name[0] == 'a' ? 1 : 7);
    }
    Write(0x542, 30);
    ASSERT_EQ(StartStreaming(), 0);
    capture->PostStreamingStart(kChannel);
    CReplaySender first("SenderA", *capture, *sink, "a", 3);
    CReplaySender second("SenderB", *capture, *sink, "b", 2);
    ASSERT_NO_FATAL_FAILURE(ReplayRunningAndWaiting(first, second));
    Wait(250);
    ASSERT_TRUE(first.answered);
    ASSERT_TRUE(second.answered);
    EXPECT_EQ(first.answer, -1);
    EXPECT_EQ(second.answer, 0);
    // The first request's one readable frame, then both of the second's.
    ASSERT_EQ(sink->frames.size(), 3u);
    for (size_t f = 0; f < sink->frames.size(); f++)
        for (size_t b = 0; b < sink->frames[f].head.size(); b++)
            ASSERT_EQ(sink->frames[f].head[b], RecordedByte(b, f == 0 ? 1 : 7)) << f << " " << b;
    EXPECT_EQ(capture->ReplayState(), CImageCaptureCore::kReplayIdle);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
    for (CReplaySender* sender : {&first, &second})
        sender->Stop();
}

// A request of no frames ends the replays: before a stream, while streaming and behind a running
// request its sender is answered 0 without waiting for a frame that never comes, the machine is
// idle again, and the next request replays.
TEST_F(EarlyCaptureStream, ARequestOfNoFramesEndsTheReplaysAndTheNextRequestRuns) {
    rig->link.reset();
    kfx::testing::SharedMemoryHost shared([this](uint32_t n) { return TestMemory(n); });
    CRecordedFiles files;
    CHostMetaSections layout;
    layout.Init({});
    layout.Enable(static_cast<size_t>(eCISPMetaDataField::AE), true);
    for (const std::string name : {"a-0", "a-1", "b"}) {
        files.files[name + ".meta"] = RecordedBlock(layout, kHeight, 1000, 0x100);
        files.files[name + ".raw"] = RecordedImage(size_t{kStride} * kHeight, 1);
    }
    Write(0x542, 30);
    const auto answered = [this](CReplaySender& sender) {
        for (int i = 0; i < 250 && !sender.answered; i++)
            Wait(1);
        return sender.answered.load();
    };
    // Before a stream, from the host's buffers: they go back at once too.
    CBuffer* image = rawPool->Get(kfx::os::kNoWait);
    CBuffer* block = hostPool->Get(kfx::os::kNoWait);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(
        capture->Replay(kChannel, "", 0, false,
                        static_cast<eReplayInputOption>(replay::kHostBuffers), "", image, block),
        0);
    EXPECT_EQ(capture->ReplayState(), CImageCaptureCore::kReplayIdle) << "before a stream";
    ExpectAllBuffersBack();
    ASSERT_EQ(StartStreaming(), 0);
    capture->PostStreamingStart(kChannel);
    CReplaySender alone("SenderN", *capture, *sink, "b", 0);
    ASSERT_EQ(capture_rig::StartSink(alone, alone.pipe), 0);
    ASSERT_EQ(alone.Send(), 0);
    ASSERT_TRUE(answered(alone)) << "while streaming";
    EXPECT_EQ(alone.answer, 0);
    EXPECT_EQ(capture->ReplayState(), CImageCaptureCore::kReplayIdle);
    // Behind a running request: answered once that request's frames are out.
    CReplaySender running("SenderA", *capture, *sink, "a", 2);
    CReplaySender behind("SenderZ", *capture, *sink, "b", 0);
    ASSERT_NO_FATAL_FAILURE(ReplayRunningAndWaiting(running, behind));
    ASSERT_TRUE(answered(running));
    ASSERT_TRUE(answered(behind)) << "behind a running request";
    EXPECT_EQ(running.answer, 0);
    EXPECT_EQ(behind.answer, 0);
    EXPECT_EQ(sink->frames.size(), 2u);
    ASSERT_TRUE(ReplayReaches(CImageCaptureCore::kReplayIdle));
    CReplaySender next("SenderB", *capture, *sink, "b", 1);
    ASSERT_EQ(capture_rig::StartSink(next, next.pipe), 0);
    ASSERT_EQ(next.Send(), 0);
    ASSERT_TRUE(answered(next));
    EXPECT_EQ(next.answer, 0);
    EXPECT_EQ(sink->frames.size(), 3u) << "the next request's frame";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
    for (CReplaySender* sender : {&alone, &running, &behind, &next})
        sender->Stop();
}

// A looping request behind a running one waits, but its sender is answered at once; the names
// it was sent with are the ones replayed, though the sender has written over its text since.
TEST_F(EarlyCaptureStream, AWaitingLoopingRequestReplaysTheNamesItWasSentWith) {
    rig->link.reset();
    kfx::testing::SharedMemoryHost shared([this](uint32_t n) { return TestMemory(n); });
    CRecordedFiles files;
    CHostMetaSections layout;
    layout.Init({});
    layout.Enable(static_cast<size_t>(eCISPMetaDataField::AE), true);
    for (const std::string name : {"a-0", "a-1", "a-2", "b", "zz"}) {
        files.files[name + ".meta"] = RecordedBlock(layout, kHeight, 1000, 0x100);
        files.files[name + ".raw"] = RecordedImage(size_t{kStride} * kHeight, 1);
    }
    Write(0x542, 30);
    ASSERT_EQ(StartStreaming(), 0);
    capture->PostStreamingStart(kChannel);
    CReplaySender first("SenderA", *capture, *sink, "a", 3);
    CReplaySender looping("SenderB", *capture, *sink, "b", 1, true);
    ASSERT_NO_FATAL_FAILURE(ReplayRunningAndWaiting(first, looping));
    for (int i = 0; i < 100 && !looping.answered; i++)
        Wait(1);
    ASSERT_TRUE(looping.answered) << "a looping request's sender does not wait";
    EXPECT_EQ(looping.answer, 0);
    std::snprintf(looping.recording, sizeof looping.recording, "zz");
    Wait(250);
    std::vector<std::string> after;  // what was read once the first request's frames were out
    bool firstDone = false;
    for (const CRecordedFiles::sRead& read : files.reads) {
        if (firstDone)
            after.push_back(read.name);
        firstDone = firstDone || read.name == "a-2.raw";
    }
    ASSERT_TRUE(firstDone);
    ASSERT_GE(after.size(), 4u) << "the looping request replays over and over";
    for (size_t r = 0; r < after.size(); r++)
        EXPECT_EQ(after[r], r % 2 ? "b.raw" : "b.meta") << r;
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
    for (CReplaySender* sender : {&first, &looping})
        sender->Stop();
}

// A sensor whose configurations carry a second exposure, written in two register banks.
class CDualBankSensor : public CImageSensorIMX403 {
public:
    explicit CDualBankSensor(CSMBusController* bus)
        : CImageSensorIMX403("CH2DualBank", nullptr, bus, nullptr) {}
    bool IsSifrOnGet(int) const override { return true; }
    bool SifrDualBankGet(int) const override { return true; }
    uint32_t SifrSkipRatioGet() const override {
        return keepsSecondExposure ? CImageSensorIMX403::SifrSkipRatioGet() : 0;
    }
    std::atomic<bool> keepsSecondExposure{true};  // a skip ratio of 0 keeps none
};

// Set up for both banks, but its skip ratio keeps no second exposure: one bank is written.
class CSkippingDualBankSensor final : public CDualBankSensor {
public:
    explicit CSkippingDualBankSensor(CSMBusController* bus) : CDualBankSensor(bus) {
        keepsSecondExposure = false;
    }
};

class EarlyCaptureDualBank : public EarlyCaptureStream {
protected:
    void SetUp() override {
        makeSensor = [](CSMBusController* bus) -> CImageSensor* {
            delete CImageSensorIMX403::IsAttached(bus, "CH2Probe", nullptr, nullptr, 0, 0);
            return new CDualBankSensor(bus);
        };
        EarlyCaptureStream::SetUp();
    }
};

// The family's filter with the frame's record in its hands.
class CRecordProbe final : public CImageCaptureAlder {
public:
    CRecordProbe() : CImageCaptureAlder("IC02", nullptr, 50, kChannel, false) {}
    CBuffer* CurrentRecordSwap(CBuffer* record) {
        CBuffer* previous = m_metaCurrent;
        m_metaCurrent = record;
        return previous;
    }
};

class EarlyCaptureRecordProbe : public EarlyCaptureDualBank {
protected:
    void SetUp() override {
        makeCapture = [] { return new CRecordProbe; };
        EarlyCaptureDualBank::SetUp();
    }
};

// With the half-size buffers of the second-exposure setting the raw DMA leaves the second
// exposure's frame out, except for a still bracket's frame that asks for both exposures in its
// one buffer (its mode 2), which gets its whole lines.
TEST_F(EarlyCaptureRecordProbe, AStillBracketWithBothExposuresInOneBufferKeepsItsWholeFrame) {
    auto& probe = static_cast<CRecordProbe&>(*capture);
    Write(0x571, 1);
    CBuffer* record = metaPool->Get(kfx::os::kNoWait);
    ASSERT_NE(record, nullptr);
    auto* meta = static_cast<sMetaData*>(record->PlaneAddress(0));
    std::memset(meta, 0, sizeof(*meta));
    CBuffer* previous = probe.CurrentRecordSwap(record);
    ASSERT_TRUE(probe.IsSifrFrameDisableInDMA()) << "a frame that is no bracket's";
    struct Case {
        uint8_t bracketing;
        uint8_t mode;
        bool disabled;
    };
    const Case cases[] = {{1, 2, false}, {1, 1, true}, {0, 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "bracket " << int{c.bracketing} << " mode " << int{c.mode});
        meta->ae.bracketingActive = c.bracketing;
        meta->ae.sifrOption = c.mode;
        EXPECT_EQ(probe.IsSifrFrameDisableInDMA(), c.disabled);
    }
    probe.CurrentRecordSwap(previous);
    record->Release();
}

// A replayed frame with its second exposure is read in two halves: the first half in the
// replay's bank, then, once that is read, the second half in the other bank; the frame ends
// once, after both, with the whole recorded image in its raw buffer.
TEST_F(EarlyCaptureDualBank, AReplayedFrameWithItsSecondExposureIsReadInTwoHalves) {
    constexpr size_t kFrames = 2;
    rig->link.reset();  // no sensor frames: the replay alone
    kfx::testing::SharedMemoryHost shared([this](uint32_t n) { return TestMemory(n); });
    CRecordedFiles files;
    CHostMetaSections layout;
    layout.Init({});
    constexpr auto kSecond = static_cast<size_t>(eCISPMetaDataField::SIFR);
    layout.Enable(kSecond, true);
    const size_t raw = size_t{kStride} * kHeight;
    for (size_t f = 0; f < kFrames; f++) {
        std::vector<uint8_t> block(layout.TotalSize(), 0);
        ASSERT_TRUE(layout.HeaderWrite(block, true));
        uint8_t* input = block.data() + layout.Offset(0);
        const auto put = [](uint8_t* at, auto value) { std::memcpy(at, &value, sizeof value); };
        put(input + 26, kHeight);
        put(input + 94, static_cast<uint16_t>(kStride));
        put(input + 68, static_cast<uint16_t>(eFEPixelFormat::Raw16));
        put(block.data() + layout.Offset(kSecond) + offsetof(sCIspMetaDataSharedSIFR, present),
            uint16_t{1});
        std::vector<uint8_t> image(raw);
        for (size_t i = 0; i < raw; i++)
            image[i] = RecordedByte(i, f);
        const std::string name = "rec-" + std::to_string(f);
        files.files[name + ".meta"] = std::move(block);
        files.files[name + ".raw"] = std::move(image);
    }
    ASSERT_EQ(capture->Replay(kChannel, "rec", kFrames, false,
                              static_cast<eReplayInputOption>(replay::kNamesFormed), "", nullptr,
                              nullptr),
              0);
    ASSERT_EQ(StartStreaming(), 0);
    capture->PostStreamingStart(kChannel);
    Wait(200);
    ASSERT_EQ(sink->frames.size(), kFrames);
    // Channel 2 replays through input DMA 1, each frame in two reads of half its lines.
    const auto& dma = front->reads(1);
    ASSERT_EQ(dma.size(), 2 * kFrames);
    const size_t half = raw / 2;
    for (size_t f = 0; f < kFrames; f++) {
        SCOPED_TRACE(f);
        for (size_t part = 0; part < 2; part++) {
            SCOPED_TRACE(part);
            const auto& read = dma[2 * f + part];
            EXPECT_EQ(read.height, kHeight / 2);
            ASSERT_EQ(read.bytes.size(), half);
            for (size_t b = 0; b < half; b += 997)
                ASSERT_EQ(read.bytes[b], RecordedByte(part * half + b, f)) << b;
        }
    }
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
}

// The goes of channel 2's data source as the ISP takes them.
class CGoLog {
public:
    explicit CGoLog(sim::camera::Isp& isp) : isp_(isp), forward_(isp.frontEndGo) {
        isp_.frontEndGo = [this](unsigned source, uint32_t value) {
            if (source == kChannel) {
                std::lock_guard<std::mutex> lock(mutex_);
                goes_.push_back(value);
            }
            return forward_(source, value);
        };
    }
    ~CGoLog() { isp_.frontEndGo = forward_; }
    std::vector<uint32_t> Goes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return goes_;
    }

private:
    sim::camera::Isp& isp_;
    std::function<bool(unsigned, uint32_t)> forward_;
    mutable std::mutex mutex_;
    std::vector<uint32_t> goes_;
};

constexpr uint32_t kInterfaceEvent = 0x200;  // the sensor interface's status bit
constexpr uint32_t kGoBank = 1u << 1;        // the go word's register bank

// A live frame written through both banks owes its second bank an arm, which the interface's
// event gives: once, on channel 2 handing the source bank 1 first. The event comes just after
// the frame's own arm, in the blanking before the frame; the stream goes on after it.
TEST_F(EarlyCaptureDualBank, TheInterfacesEventGivesTheSecondBankItsArmOnce) {
    CGoLog log(*isp);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    size_t seen = log.Goes().size();
    std::optional<size_t> raised;
    int polls = 0;
    std::function<void()> poll = [&] {
        const size_t now = log.Goes().size();
        if (now > seen && capture->SecondBankArmed()) {
            raised = now;
            isp->RaiseStatus(SensorInterfaces::StatusOffset(kChannel), kInterfaceEvent);
        } else if (++polls < 4000) {
            seen = now;
            clock.After(sim::Microseconds(20), poll);
        }
    };
    clock.After(sim::Microseconds(20), poll);
    Frames(2);
    ASSERT_TRUE(raised.has_value()) << "no frame was armed with a second bank owed";
    const std::vector<uint32_t> goes = log.Goes();
    ASSERT_GT(goes.size(), *raised);
    EXPECT_EQ(goes[*raised] & kGoBank, kGoBank) << "the second arm hands bank 1 first";
    EXPECT_EQ(goes[*raised - 1] & kGoBank, 0u) << "the frame's own arm is in bank 0";
    // The next go is the next frame's own: bank 0 again.
    if (goes.size() > *raised + 1) {
        EXPECT_EQ(goes[*raised + 1] & kGoBank, 0u);
    }
    EXPECT_EQ(std::count_if(goes.begin() + static_cast<std::ptrdiff_t>(*raised), goes.end(),
                            [](uint32_t go) { return (go & kGoBank) != 0; }),
              1);
    const size_t frames = sink->frames.size();
    Frames(3);
    EXPECT_GT(sink->frames.size(), frames) << "the stream goes on";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
}

// Each arm says whether its frame owes a second arm. A frame through both banks whose interface
// event never came leaves nothing owed to the one-bank frames after it, nor past a stop: an
// event then arms nothing.
TEST_F(EarlyCaptureDualBank, AnArmOwedByAnEarlierFrameIsNotGivenToALaterOne) {
    CGoLog log(*isp);
    auto* dual = static_cast<CDualBankSensor*>(sensor);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_TRUE(capture->SecondBankArmed()) << "no event came: the arm is still owed";
    // Exposure control keeps no second exposure from here on; the frames' records follow it.
    const auto secondExposureKept = [&](bool kept) {
        dual->keepsSecondExposure = kept;
        FullResultSend([&](sAEMetaDataExt& r) {
            r.updateFlags = kAEUpdateAnalogGain;
            r.analogGain = 256;
            r.sifrEnabled = kept ? 1 : 0;
        });
    };
    secondExposureKept(false);
    Frames(4);
    EXPECT_FALSE(capture->SecondBankArmed()) << "a frame through one bank owes no second arm";
    // Mid-frame, as an interface would raise it late.
    size_t before = 0, after = 0;
    clock.After(model->FramePeriod() / 2, [&] {
        before = log.Goes().size();
        isp->RaiseStatus(SensorInterfaces::StatusOffset(kChannel), kInterfaceEvent);
        clock.After(sim::Microseconds(300), [&] { after = log.Goes().size(); });
    });
    Frames(1);
    EXPECT_EQ(after, before) << "no go follows the event";
    secondExposureKept(true);
    Frames(4);
    ASSERT_TRUE(capture->SecondBankArmed());
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    EXPECT_FALSE(capture->SecondBankArmed()) << "the stop took the arm back";
    ExpectAllBuffersBack();
}

// The interface's event has the configuration driver re-arm the channel's interface, once for
// each event, and not fully on the front channel.
TEST_F(EarlyCaptureStream, TheInterfacesEventReArmsTheInterface) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    const size_t before = isp->interfaceRearms().size();
    isp->RaiseStatus(SensorInterfaces::StatusOffset(kChannel), kInterfaceEvent);
    Frames(1);
    const auto& rearms = isp->interfaceRearms();
    ASSERT_EQ(rearms.size(), before + 1);
    EXPECT_EQ(rearms.back().interface, static_cast<unsigned>(kChannel));
    EXPECT_FALSE(rearms.back().full);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
}

// A frame through one bank owes no second arm: the interface's event arms nothing.
TEST_F(EarlyCaptureStream, TheInterfacesEventArmsNothingForAFrameThroughOneBank) {
    CGoLog log(*isp);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_FALSE(capture->SecondBankArmed());
    const size_t seen = log.Goes().size();
    std::optional<size_t> raised;
    size_t after = 0;
    int polls = 0;
    std::function<void()> poll = [&] {
        const size_t now = log.Goes().size();
        if (now > seen) {
            raised = now;
            isp->RaiseStatus(SensorInterfaces::StatusOffset(kChannel), kInterfaceEvent);
            clock.After(sim::Microseconds(300), [&] { after = log.Goes().size(); });
        } else if (++polls < 4000) {
            clock.After(sim::Microseconds(20), poll);
        }
    };
    clock.After(sim::Microseconds(20), poll);
    Frames(2);
    ASSERT_TRUE(raised.has_value());
    EXPECT_EQ(after, *raised) << "no go follows the event";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
}

// A live frame written through both banks completes its first bank's part before its end. That
// completion does not end the frame even with its source done: the frame waits for the second
// bank's, after its end, and reaches the host with what the interface wrote.
TEST_F(EarlyCaptureDualBank, AFrameThroughBothBanksIsNotDoneOnItsFirstBank) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    // The second exposure is bank 1's, behind the first exposure's lines.
    ASSERT_FALSE(sink->frames.empty());
    const uint16_t lines = sink->frames.back().regionLines;
    ASSERT_NE(lines, 0u);
    sink->probeAt = size_t{lines} * kStride;
    // Bank 0's part is written; the source says it is done before bank 1's is.
    const auto [poked, owedAfter] = CompletionBeforeTheFramesEnd(front->frames(kChannel).size());
    ASSERT_TRUE(poked.has_value());
    EXPECT_NE(owedAfter.value_or(0), 0u) << "the frame is still owed its second bank";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    const auto found = std::find_if(sink->frames.begin(), sink->frames.end(),
                                    [&](const CSink::sFrame& f) { return f.timestamp == *poked; });
    ASSERT_NE(found, sink->frames.end()) << "the frame reached the host";
    const SensorInterfaces::Frame* written = InterfaceFrame(*poked);
    ASSERT_NE(written, nullptr);
    ASSERT_TRUE(written->written);
    for (size_t b = 0; b < found->head.size(); b++)
        ASSERT_EQ(found->head[b], SensorInterfaces::PatternByte(kChannel, written->number, b)) << b;
    // The interface's stream goes on in bank 1 where bank 0's lines stopped.
    ASSERT_EQ(found->probe.size(), 64u);
    for (size_t b = 0; b < found->probe.size(); b++)
        ASSERT_EQ(found->probe[b], SensorInterfaces::PatternByte(kChannel, written->number,
                                                                 size_t{lines} * kStride + b))
            << b;
    ExpectAllBuffersBack();
}

// Whether a frame carries its second exposure is its own record's word: a skip ratio the sensor
// has been given for a later frame does not take it from the frame being armed, which is written
// through both banks and reaches the host with its mark.
TEST_F(EarlyCaptureDualBank, AFrameKeepsItsSecondExposureByItsRecordNotTheSensorsLaterRatio) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_FALSE(sink->frames.empty());
    ASSERT_GT(sink->frames.back().ae.sifrEnabled, 0u);
    ASSERT_TRUE(sink->frames.back().secondExposure);
    const uint32_t recoveries = capture->MipiRecoveries();
    // The ratio in force now keeps none; the frames' records still keep one.
    static_cast<CDualBankSensor*>(sensor)->keepsSecondExposure = false;
    sink->frames.clear();
    Frames(4);
    ASSERT_GE(sink->frames.size(), 3u);
    for (const CSink::sFrame& frame : sink->frames) {
        ASSERT_GT(frame.ae.sifrEnabled, 0u) << frame.number;
        EXPECT_TRUE(frame.secondExposure) << frame.number;
    }
    EXPECT_TRUE(capture->SecondBankArmed());
    EXPECT_EQ(capture->MipiRecoveries(), recoveries);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
}

// The second bank's DMA may finish after the next frame has been armed and has started on the
// interface: it completes the frame it belongs to, each frame once, and is not taken for the
// armed frame's first bank.
TEST_F(EarlyCaptureDualBank, ASecondBankDoneAfterTheNextFrameStartsCompletesItsFrame) {
    // The blanking is a tenth of the period: the done bit comes after the next frame's start.
    front->DmaDoneDelay(kChannel, model->FramePeriod() * 3 / 20);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(8);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    // The frames the raw DMA completed, by the frame count the sensor's event log gives them.
    // The ring holds the latest events only: an index past them wraps onto the same entries.
    const CSensorEventLog& log = sensor->EventLogGet();
    const uint32_t held = std::min(log.CountGet(), CSensorEventLog::kRingSize);
    std::map<uint32_t, int> completed;
    for (uint32_t i = log.CountGet() - held; i < log.CountGet(); i++)
        if (log.At(i).type == kSensorEventDmaDone)
            completed[log.At(i).detail]++;
    for (const auto& [count, times] : completed)
        EXPECT_EQ(times, 1) << "frame count " << count << " completed once";
    ASSERT_GE(sink->frames.size(), 6u);
    // The last frame's may come after the stop has taken the arm back.
    EXPECT_GE(completed.size(), sink->frames.size() - 1) << "frames completed";
    EXPECT_EQ(capture->MipiRecoveries(), 0u);
    ExpectAllBuffersBack();
}

// A frame through both banks whose second bank's done never comes is handed on without its
// completion once the frame after it has ended: the done that follows is that frame's own, on
// one bank or on both, and each later frame's end finds its frame complete.
TEST_F(EarlyCaptureDualBank, AFrameWhoseSecondBankDoneNeverComesLeavesTheNextFrameItsOwn) {
    struct Case {
        const char* name;
        bool nextKeepsSecondExposure;
    };
    for (const Case c :
         {Case{"a one-bank frame after it", false}, Case{"a two-bank frame", true}}) {
        SCOPED_TRACE(c.name);
        CGoLog log(*isp);
        auto* dual = static_cast<CDualBankSensor*>(sensor);
        dual->keepsSecondExposure = true;
        // Just after each frame's end, before the task arms the next frame: what the ended frame
        // still owes, by the interface's frame number.
        std::mutex mutex;
        std::map<uint64_t, uint32_t> owed;
        front->onFrameEnd = [&](unsigned n, uint32_t, bool) {
            if (n != kChannel)
                return;
            const uint64_t number = front->frames(kChannel).back().number;
            const size_t goes = log.Goes().size();
            clock.After(sim::Microseconds(2), [&, number, goes] {
                if (log.Goes().size() != goes)
                    return;
                std::lock_guard<std::mutex> lock(mutex);
                owed[number] = capture->ExpectedCompletions();
            });
        };
        const uint32_t lostBefore = capture->LostDmaDones();
        const uint64_t withheldBefore = front->withheldDmaDones(kChannel);
        const size_t sentBefore = sink->frames.size();
        ASSERT_EQ(StartStreaming(), 0);
        Frames(3);
        std::optional<uint64_t> withheld;
        clock.After(model->FramePeriod() / 2, [&] {
            withheld = front->frames(kChannel).back().number;
            front->WithholdDmaDone(kChannel);
            dual->keepsSecondExposure = c.nextKeepsSecondExposure;
        });
        Frames(4);
        front->onFrameEnd = nullptr;
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
        ASSERT_TRUE(withheld.has_value());
        ASSERT_EQ(front->withheldDmaDones(kChannel), withheldBefore + 1);
        EXPECT_EQ(capture->LostDmaDones(), lostBefore + 1);
        {
            std::lock_guard<std::mutex> lock(mutex);
            ASSERT_TRUE(owed.count(*withheld + 1)) << "the frame after it was sampled";
            EXPECT_NE(owed[*withheld], 0u) << "the frame whose done was withheld";
            for (const auto& [number, set] : owed)
                if (number > *withheld)
                    EXPECT_EQ(set, 0u) << "frame " << number << " is done at its end";
        }
        EXPECT_GE(sink->frames.size() - sentBefore, 6u);
        EXPECT_EQ(capture->MipiRecoveries(), 0u);
        ExpectAllBuffersBack();
    }
}

// A frame's raw DMA done may come after the next frame has been armed, before or after that
// frame's start: it is the frame's own, through one bank or two. The frame after it waits for its
// own done and does not complete on the earlier one: each frame is reported done after its own
// DMA done, and never between its end and that done.
TEST_F(EarlyCaptureDualBank, ADoneAfterTheNextArmIsItsFramesAndTheNextFrameWaitsForItsOwn) {
    struct CDoneTimes final : CHostNotifications {
        explicit CDoneTimes(const sim::Clock& clock) : clock(clock) {}
        int ErrorNotification(unsigned int, unsigned int, unsigned int) override { return 0; }
        void TracePost2Host(unsigned long, int, unsigned int event, unsigned int, unsigned int,
                            unsigned int) override {
            if (event != FWMARK_EVENT_DMADONE)
                return;
            std::lock_guard<std::mutex> lock(mutex);
            times.push_back(clock.now());
        }
        size_t Between(sim::Time from, sim::Time to) {
            std::lock_guard<std::mutex> lock(mutex);
            return static_cast<size_t>(std::count_if(
                times.begin(), times.end(), [&](sim::Time t) { return t >= from && t < to; }));
        }
        const sim::Clock& clock;
        std::mutex mutex;
        std::vector<sim::Time> times;
    };
    struct Case {
        const char* name;
        bool twoBanks;
        uint64_t delayTwentieths;  // of the frame period, after the frame's end
    };
    // The blanking is a tenth of the period; the next frame is armed early in it.
    for (const Case c : {Case{"one bank, the done in the blanking after the arm", false, 1},
                         Case{"one bank, the done after the next frame starts", false, 3},
                         Case{"two banks, the done after the next frame starts", true, 3}}) {
        SCOPED_TRACE(c.name);
        static_cast<CDualBankSensor*>(sensor)->keepsSecondExposure = c.twoBanks;
        const sim::Time delay = model->FramePeriod() * c.delayTwentieths / 20;
        front->DmaDoneDelay(kChannel, delay);
        CGoLog goes(*isp);
        CDoneTimes dones(clock);
        // Each written frame's end, and what it still owed just after, before the next arm.
        std::mutex mutex;
        std::vector<sim::Time> ends;
        std::map<sim::Time, uint32_t> owed;
        front->onFrameEnd = [&](unsigned n, uint32_t, bool) {
            if (n != kChannel || !front->frames(kChannel).back().written)
                return;
            const sim::Time end = clock.now();
            const size_t before = goes.Goes().size();
            {
                std::lock_guard<std::mutex> lock(mutex);
                ends.push_back(end);
            }
            clock.After(sim::Microseconds(2), [&, end, before] {
                if (goes.Goes().size() != before)
                    return;
                std::lock_guard<std::mutex> lock(mutex);
                owed[end] = capture->ExpectedCompletions();
            });
        };
        ASSERT_EQ(StartStreaming(), 0);
        Frames(7);
        front->onFrameEnd = nullptr;
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
        front->DmaDoneDelay(kChannel, 0);
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_GE(ends.size(), 6u);
        // The last frame's done may come after the stop has taken the arm back.
        for (size_t i = 0; i + 1 < ends.size(); i++) {
            SCOPED_TRACE(testing::Message() << "frame " << i);
            const sim::Time done = ends[i] + delay;
            ASSERT_LT(done, ends[i + 1]);
            if (const auto at = owed.find(ends[i]); at != owed.end())
                EXPECT_NE(at->second & 0x1u, 0u) << "not done before its raw DMA";
            EXPECT_EQ(dones.Between(ends[i], done), 0u) << "reported done before its DMA";
            EXPECT_EQ(dones.Between(done, ends[i + 1]), 1u) << "reported done after its DMA";
        }
        EXPECT_GE(owed.size(), 3u) << "frames sampled before the next arm";
        EXPECT_EQ(capture->LostDmaDones(), 0u);
        EXPECT_EQ(capture->MipiRecoveries(), 0u);
        ExpectAllBuffersBack();
    }
}

// The family's filter that hears each configuration of its capture path as it is made, before a
// frame reprograms it.
class CConfigProbe final : public CImageCaptureAlder {
public:
    CConfigProbe() : CImageCaptureAlder("IC02", nullptr, 50, kChannel, false) {}
    void CaptureDataConfig(const sCImageSensorConfig& config) override {
        CImageCaptureAlder::CaptureDataConfig(config);
        if (configured)
            configured();
    }
    std::function<void()> configured;
};

class EarlyCaptureDualBankConfig : public EarlyCaptureDualBank {
protected:
    void SetUp() override {
        makeCapture = [] { return new CConfigProbe; };
        EarlyCaptureDualBank::SetUp();
    }
};

// A start through both banks gives the front end one bank's half of the configuration's lines,
// in its source size and its crop's last line, as it gives the output DMA.
TEST_F(EarlyCaptureDualBankConfig, AStartThroughBothBanksGivesTheFrontEndHalfTheLines) {
    constexpr uint32_t kPipe = 0x10000 + 0x4000 * kChannel;  // the channel's front-end pipe
    constexpr uint32_t kSourceSize = kPipe + 0x04;
    constexpr uint32_t kCropEnd = kPipe + 0x0C;
    constexpr uint32_t kDmaSize = 0x90874 + 0x20;  // interface 2's output DMA
    const auto height = [](uint32_t word) { return word >> 16 & 0x3FFF; };
    const sCImageSensorConfig* config = sensor->ConfigGet(kConfig);
    ASSERT_NE(config, nullptr);
    struct Words {
        uint32_t source, cropEnd, dma;
    };
    std::vector<Words> seen[2];
    static_cast<CConfigProbe&>(*capture).configured = [&] {
        for (unsigned b : {0u, 1u})
            seen[b].push_back({isp->bank(b).Get(kSourceSize), isp->bank(b).Get(kCropEnd),
                               isp->bank(b).Get(kDmaSize)});
    };
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    static_cast<CConfigProbe&>(*capture).configured = nullptr;
    for (unsigned b : {0u, 1u}) {
        SCOPED_TRACE(b);
        ASSERT_EQ(seen[b].size(), 1u) << "configured once, at the start";
        EXPECT_EQ(height(seen[b][0].source), config->height / 2u);
        EXPECT_EQ(height(seen[b][0].cropEnd), config->height / 2u) << "the whole bank";
        EXPECT_EQ(height(seen[b][0].dma), config->height / 2u);
    }
    ExpectAllBuffersBack();
}

// A frame of a stream set up for both banks that keeps no second exposure is written through one
// bank: its only DMA completion, before its end, completes it, with no recovery.
class EarlyCaptureOneBankOfTwo : public EarlyCaptureStream {
protected:
    void SetUp() override {
        makeSensor = [](CSMBusController* bus) -> CImageSensor* {
            delete CImageSensorIMX403::IsAttached(bus, "CH2Probe", nullptr, nullptr, 0, 0);
            return new CSkippingDualBankSensor(bus);
        };
        EarlyCaptureStream::SetUp();
    }
};

TEST_F(EarlyCaptureOneBankOfTwo, AFrameWithoutItsSecondExposureIsDoneOnItsOnlyBank) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_FALSE(capture->SecondBankArmed());
    const uint32_t recoveries = capture->MipiRecoveries();
    const auto [poked, owedAfter] = CompletionBeforeTheFramesEnd(front->frames(kChannel).size());
    ASSERT_TRUE(poked.has_value());
    EXPECT_EQ(owedAfter, 0u) << "the frame is done on its one bank";
    EXPECT_EQ(capture->MipiRecoveries(), recoveries) << "no frame-done timeout";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    EXPECT_NE(std::find_if(sink->frames.begin(), sink->frames.end(),
                           [&](const CSink::sFrame& f) { return f.timestamp == *poked; }),
              sink->frames.end())
        << "the frame reached the host";
    ExpectAllBuffersBack();
}

// An LPDP receiver that counts the checks of its equalisation bypass.
class CCheckedReceiver final : public CLPDP {
public:
    CCheckedReceiver() : CLPDP("CH2Lpdp", nullptr, RegisterBlock(0)) {}
    int Reset() override { return 0; }
    int LinkTraining(int) override { return 0; }
    int PowerOnOff(bool, int) override { return 0; }
    void ResolSet(uint32_t, uint32_t) override {}
    void LinkRateSet(uint64_t) override {}
    uint32_t ErrorCheck(int) override { return 0; }
    void InterruptEnable(eCLPDPIntSrc) override {}
    void InterruptDisable(eCLPDPIntSrc) override {}
    void PHYAdaptiveEqualization(const sLPDPEqualization&) override {}
    const LPDPCoefficients& GetAdaptiveEqualizationCoefficients() const override {
        return m_coefficients;
    }
    void PHYCheckEqualizationBypass(int channel) override {
        checks.push_back(channel);
        if (framesSoFar)
            checkedAfter.push_back(framesSoFar());
    }
    void SidebandDataConfigure(size_t, eImageSensorSideBandDataType, uint16_t, bool,
                               const sSidebandTraffic&) override {}
    void SidebandDataConfigure(size_t, bool, eImageSensorSideBandDataType,
                               std::span<const sStreamIDSel>, const sSidebandTraffic&) override {}
    int SidebandDMAConfig(size_t, eImageSensorSideBandDataType, size_t, void*) override {
        return 0;
    }
    void SidebandDMAEnable(size_t, bool, eImageSensorSideBandDataType) override {}
    void SidebandDataGo(size_t) override {}
    std::vector<int> checks;
    // How many frames had started at each check.
    std::function<size_t()> framesSoFar;
    std::vector<size_t> checkedAfter;

private:
    LPDPCoefficients m_coefficients{};
};

// The host's trace records, by event.
class CTraceRecords final : public CHostNotifications {
public:
    int ErrorNotification(unsigned int, unsigned int, unsigned int) override { return 0; }
    void TracePost2Host(unsigned long, int, unsigned int event, unsigned int, unsigned int,
                        unsigned int) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }
    size_t Count(unsigned int event) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<size_t>(std::count(events.begin(), events.end(), event));
    }
    std::mutex mutex;
    std::vector<unsigned int> events;
};

// The family reads the side band's units as its own: an output unit's bit 0x1 counts an overflow,
// an input unit's events other than bit 0x80 are reported, each in one line with both of the
// unit's statuses, except the first after the interface's re-arm. A stream's first frame checks
// the receiver's equalisation bypass, and each raw DMA completion is marked in the host's trace.
TEST_F(EarlyCaptureStream, TheSideBandUnitsEventsAreReadAsTheFamilysHardwareGivesThem) {
    constexpr uint32_t kOutStatus1 = 0x654 + 8 * 1;
    constexpr uint32_t kInStatus3 = 0x62C + 8 * 3;
    sVirtualChannel wiring[kChannel + 1]{};
    for (sVirtualChannel& channel : wiring)
        channel.multiC = -1;
    wiring[kChannel].connectivity.sidebandA = 1;
    wiring[kChannel].connectivity.sidebandB = -1;
    wiring[kChannel].connectivity.sidebandIn = 3;
    CSystemConfigurator::vcList = wiring;
    CSystemConfigurator::totVCs = kChannel + 1;
    struct Unwire {
        ~Unwire() {
            CSystemConfigurator::vcList = nullptr;
            CSystemConfigurator::totVCs = 0;
        }
    } unwire;
    CCheckedReceiver receiver;
    receiver.framesSoFar = [this] { return front->frames(kChannel).size(); };
    ASSERT_EQ(capture->AttachDevice(kDeviceLPDPDriver, &receiver), 0);
    CTraceRecords trace;
    capture->DbgLevelSet(kDbgLevelWarning);

    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    EXPECT_EQ(receiver.checks, std::vector<int>{static_cast<int>(kChannel)}) << "once";
    EXPECT_EQ(receiver.checkedAfter, std::vector<size_t>{1}) << "on the first frame";
    EXPECT_GE(trace.Count(FWMARK_EVENT_DMADONE), 2u);

    const uint32_t overflows = capture->SideBandOverflows();
    isp->RaiseStatus(kOutStatus1, 0x1);
    Wait(1);
    EXPECT_EQ(capture->SideBandOverflows(), overflows + 1);
    EXPECT_EQ(isp->bank(0).Get(kOutStatus1), 0u) << "acknowledged";

    struct Event {
        const char* what;
        bool rearm;  // the interface's event comes first
        uint32_t status;
        uint32_t in, out;
        const char* line;  // null: nothing reported
    };
    const Event events[] = {
        {"an input unit's bit 0x2", false, kInStatus3, 0x2, 0, "Sideband3 error 2 0 {"},
        {"an input unit's bit 0x80", false, kInStatus3, 0x80, 0, nullptr},
        {"an output unit's error", false, kOutStatus1, 0, 0x4, "Sideband1 error 0 4 {"},
        {"an output unit's error after a re-arm", true, kOutStatus1, 0, 0x4, nullptr},
        {"the next one", false, kOutStatus1, 0, 0x8, "Sideband1 error 0 8 {"},
    };
    for (const Event& e : events) {
        SCOPED_TRACE(e.what);
        kfx::testing::LoggedLines logged;
        if (e.rearm) {
            isp->RaiseStatus(SensorInterfaces::StatusOffset(kChannel), kInterfaceEvent);
            Wait(1);
        }
        isp->RaiseStatus(e.status, e.in | e.out);
        Wait(1);
        EXPECT_EQ(isp->bank(0).Get(e.status), 0u) << "acknowledged";
        if (e.line)
            EXPECT_NE(logged.Text().find(e.line), std::string::npos) << logged.Text();
        else
            EXPECT_EQ(logged.Text().find("Sideband"), std::string::npos) << logged.Text();
    }
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
}

// A packet on an output unit other than the third reads its input unit's status before its own,
// as every unit of this family does, and keeps the status it read with the packet's words.
TEST_F(EarlyCaptureStream, APacketOnAnyOutputUnitReadsItsInputUnitsStatusBeforeItsOwn) {
    constexpr uint32_t kPacket = 0x2;
    sVirtualChannel wiring[kChannel + 1]{};
    for (sVirtualChannel& channel : wiring)
        channel.multiC = -1;
    wiring[kChannel].connectivity.sidebandA = 1;
    wiring[kChannel].connectivity.sidebandB = 3;
    wiring[kChannel].connectivity.sidebandIn = -1;
    CSystemConfigurator::vcList = wiring;
    CSystemConfigurator::totVCs = kChannel + 1;
    struct Unwire {
        ~Unwire() {
            CSystemConfigurator::vcList = nullptr;
            CSystemConfigurator::totVCs = 0;
        }
    } unwire;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    for (const uint32_t unit : {1u, 3u}) {
        SCOPED_TRACE(unit);
        const uint32_t out = 0x654 + 8 * unit;
        const uint32_t in = 0x62C + 8 * unit;
        isp->bank(0).Set(0x1C16C + 0xA4 * unit, 0x12);
        isp->bank(0).Set(0x1C170 + 0xA4 * unit, 0x40 + unit);
        isp->RecordStatusReads(true);
        isp->RaiseStatus(out, kPacket);
        Wait(1);
        isp->RecordStatusReads(false);
        std::vector<sim::camera::Isp::StatusRead> reads;
        for (const auto& read : isp->statusReads())
            if (read.offset == in || read.offset == out)
                reads.push_back(read);
        // The interrupt's own read of the unit's status finds the packet; the handler then reads
        // the input unit's status and the unit's own again.
        const auto first = std::ranges::find_if(
            reads, [&](const auto& r) { return r.offset == out && (r.value & kPacket); });
        ASSERT_NE(first, reads.end());
        ASSERT_GE(reads.end() - first, 3);
        EXPECT_EQ(first[1].offset, in);
        EXPECT_EQ(first[2].offset, out);
        EXPECT_EQ(first[2].value & kPacket, kPacket) << "read before it is acknowledged";
        EXPECT_EQ(isp->bank(0).Get(out), 0u) << "acknowledged";
        EXPECT_EQ(capture->SdpWord(), uint64_t{0x12} << 32 | (0x40 + unit));
        EXPECT_EQ(capture->SdpStatus(), kPacket);
    }
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
}

// The interface's line-count event is stamped with the time code it came at.
TEST_F(EarlyCaptureStream, TheInterfacesLineCountEventKeepsItsTimeCode) {
    constexpr uint32_t kLineCount = 0x10;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    for (int event = 0; event < 2; event++) {
        SCOPED_TRACE(event);
        Wait(3);
        const uint64_t before = isp->timeCode();
        isp->RaiseStatus(SensorInterfaces::StatusOffset(kChannel), kLineCount);
        Wait(1);
        EXPECT_GE(capture->LineEventTime(), before);
        EXPECT_LE(capture->LineEventTime(), isp->timeCode());
    }
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
}

// A raw buffer laid out with lines wider than the frame's is written at its own stride, which is
// what its readers take: the second line starts one stride in.
TEST_F(EarlyCaptureStream, ARawBufferIsWrittenAtTheLineStrideItWasLaidOutWith) {
    constexpr size_t kWide = kStride + 128;
    const size_t size[] = {kWide * kHeight};
    const size_t align[] = {64};
    const size_t strides[] = {kWide};
    const size_t length = CBufferPoolStatic::PoolSizeGet(kRawBuffers, 1, size, align);
    auto* wide = new CBufferPoolStatic("ICRawWide", nullptr, TestMemory(length), length,
                                       kRawBuffers, 1, size, align, strides);
    ASSERT_EQ(capture->BindBufferPool(kChannel, 0, kICPoolRaw, wide), 0);
    delete rawPool;
    rawPool = buffers->raw = wide;
    sink->probeAt = kWide;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    size_t checked = 0;
    for (const auto& frame : sink->frames) {
        const SensorInterfaces::Frame* written = InterfaceFrame(frame.timestamp);
        if (!written || !written->written || frame.probe.empty())
            continue;
        SCOPED_TRACE(frame.number);
        for (size_t b = 0; b < frame.probe.size(); b++)
            ASSERT_EQ(frame.probe[b],
                      SensorInterfaces::PatternByte(kChannel, written->number, kStride + b))
                << b;
        checked++;
    }
    EXPECT_GE(checked, 2u);
    ExpectAllBuffersBack();
}

// The family's filter reprocessing from source 33, a source of the front end's own.
class CReprocessingAlder final : public CImageCaptureAlder {
public:
    CReprocessingAlder() : CImageCaptureAlder("IC02", nullptr, 50, kChannel, false) {
        m_rawInputSource = kSource;
    }
    static constexpr uint32_t kSource = 33;
};

class EarlyCaptureReprocess : public EarlyCaptureStream {
protected:
    void SetUp() override {
        makeCapture = [] { return new CReprocessingAlder; };
        EarlyCaptureStream::SetUp();
    }
    uint32_t Go() const { return isp->bank(0).Get(kGo + 4 * CReprocessingAlder::kSource); }
    static constexpr uint32_t kGo = 0x2D4;  // + 4 x source: the source's routing and go
    static constexpr unsigned kFirstDestinationBit = 4;
};

// The host's request to start its frame's input takes the idle machine into reprocessing: the
// source goes, the frame is given its 30 ticks, and the source goes once more in the channel's
// bank routed nowhere. A second frame is taken the same way; a stop ends the reprocessing.
TEST_F(EarlyCaptureReprocess, TheHostsInputRequestStartsTheSourceAndItsEndClosesIt) {
    constexpr uint32_t kPipeDestination = 540;
    constexpr uint32_t kBankBit = 1u << 1;
    ASSERT_EQ(capture->CaptureStart(kChannel), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_IDLE, 2));
    for (int frame = 0; frame < 2; frame++) {
        SCOPED_TRACE(frame);
        config->DataDestinationConfig(CReprocessingAlder::kSource, kPipeDestination, 1);
        isp->bank(0).Set(kGo + 4 * CReprocessingAlder::kSource, 0);
        sICCmdNone none{};
        const uint64_t before = kfx::os::Ticks();
        ASSERT_EQ(PostFrame(*capture, 44, none), 0);
        EXPECT_GE(kfx::os::Ticks() - before, 30u) << "the frame's time";
        EXPECT_EQ(capture->CaptureState(), IC_STATE_REPROCESS);
        EXPECT_NE(Go(), 0u) << "the source went";
        EXPECT_EQ(Go() & kBankBit, kBankBit) << "channel 2's bank";
        EXPECT_EQ(Go() >> kFirstDestinationBit, 0u) << "the done source is routed nowhere";
        Wait(5);  // its closing go runs out before the host's next frame
    }
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    EXPECT_TRUE(StateWithin(IC_STATE_STOPPED, 2));
}

// A sensor whose configurations carry a second exposure.
class CSecondExposureSensor final : public CImageSensorIMX403 {
public:
    explicit CSecondExposureSensor(CSMBusController* bus)
        : CImageSensorIMX403("CH2Second", nullptr, bus, nullptr) {}
    bool IsSifrOnGet(int) const override { return true; }
};

class EarlyCaptureSecondExposure : public EarlyCaptureStream {
protected:
    void SetUp() override {
        makeSensor = [](CSMBusController* bus) -> CImageSensor* {
            delete CImageSensorIMX403::IsAttached(bus, "CH2Probe", nullptr, nullptr, 0, 0);
            return new CSecondExposureSensor(bus);
        };
        EarlyCaptureStream::SetUp();
        const size_t size[] = {size_t{kStride} * kHeight / 16};
        const size_t align[] = {64};
        const size_t length = CBufferPoolStatic::PoolSizeGet(kMetaBuffers, 1, size, align);
        thumbnails =
            std::make_unique<CBufferPoolStatic>("ICThumbnail", nullptr, TestMemory(length), length,
                                                kMetaBuffers, 1, size, align, nullptr);
        const size_t tableSize[] = {sizeof(sLensShadingMeta)};
        const size_t none[] = {0};
        tables =
            std::make_unique<CBufferPoolStatic>("Lsc", nullptr, 2, 1, tableSize, none, nullptr);
        shadingIn = std::make_unique<CPipe>("LscIn", nullptr, 4);
    }
    void TearDown() override {
        shadingIn.reset();
        tables.reset();
        thumbnails.reset();
        EarlyCaptureStream::TearDown();
    }
    // The thumbnail pool and the shading table's input, for frames to go on HR.
    void HrInputsBind() {
        ASSERT_EQ(capture->BindBufferPool(kChannel, 0, kICPoolThumbnail, thumbnails.get()), 0);
        ASSERT_EQ(capture->BindInput(kChannel, 0, 4, shadingIn.get()), 0);
    }
    void HrInputsUnbind() {
        ASSERT_EQ(capture->BindInput(kChannel, 0, 4, nullptr), 0);
        ASSERT_EQ(capture->BindBufferPool(kChannel, 0, kICPoolThumbnail, nullptr), 0);
    }
    // Gives the filter a shading table whose HR flag is set.
    void HrTableHold() {
        CBuffer* table = tables->Get(kfx::os::kNoWait);
        ASSERT_NE(table, nullptr);
        auto* bytes = static_cast<uint8_t*>(table->PlaneAddress(0));
        std::memset(bytes, 0, sizeof(sLensShadingMeta));
        bytes[CImageCaptureCore::kLscHrFlagByte] = 1;
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 1;
        message.body.list.buffers[0] = table;
        ASSERT_EQ(shadingIn->Post(&message, kfx::os::kWaitForever), 0);
        table->Release();  // the pipe holds its own reference
    }
    std::unique_ptr<CBufferPoolStatic> thumbnails, tables;
    std::unique_ptr<CPipe> shadingIn;
};

// The algorithm control keeps a frame's HR only when its list to processing carries the second
// host block beside the thumbnail: a frame on HR goes with both, a block of its own each frame,
// and every block comes back.
TEST_F(EarlyCaptureSecondExposure,
       AFrameOnHrGoesToProcessingWithASecondHostBlockBesideItsThumbnail) {
    constexpr size_t kBlocks = 4;
    const size_t sizes[] = {32768}, none[] = {0};
    CBufferPoolStatic second("ICHostMeta2", nullptr, kBlocks, 1, sizes, none, nullptr);
    ASSERT_EQ(capture->BindBufferPool(kChannel, 0, kICPoolSecondHostMeta, &second), 0);
    HrInputsBind();
    ASSERT_EQ(StartStreaming(), 0);
    HrTableHold();
    Frames(2);
    sink->frames.clear();
    Frames(6);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ASSERT_GE(sink->frames.size(), 5u);
    for (const CSink::sFrame& frame : sink->frames) {
        SCOPED_TRACE(frame.number);
        EXPECT_TRUE(frame.hrOn);
        EXPECT_TRUE(frame.thumbnail);
        EXPECT_TRUE(frame.secondHostBlock);
    }
    ExpectAllBuffersBack();
    EXPECT_EQ(second.BufferInPoolGet(), kBlocks);
    EXPECT_EQ(thumbnails->BufferInPoolGet(), kMetaBuffers);
    HrInputsUnbind();
    EXPECT_EQ(capture->BindBufferPool(kChannel, 0, kICPoolSecondHostMeta, nullptr), 0);
}

// A frame on HR stalls while the stop waits for its end: the frame-done watch ends the stop and the
// thumbnail goes back with the raw buffers while the frame is still under way. Its end, once the
// stall is taken back, writes no thumbnail into the buffer its pool has taken back.
TEST_F(EarlyCaptureSecondExposure, AFrameUnderWayWhenTheTimeOutEndsTheStopWritesNoThumbnail) {
    HrInputsBind();
    ASSERT_EQ(StartStreaming(), 0);
    HrTableHold();
    Frames(3);
    front->HoldFrameEnd(kChannel, true);
    for (int i = 0; i < 2 * 33 && !front->frameEndHeld(kChannel); i++)
        Wait(1);
    ASSERT_TRUE(front->frameEndHeld(kChannel));
    ASSERT_NE(capture->CaptureStop(kChannel, 2), 0) << "waits for the stalled frame's end";
    bool back = false;
    for (int i = 0; i < 10 * 33 && !back; i++) {
        Wait(1);
        back = rawPool->BufferInPoolGet() == kRawBuffers &&
               thumbnails->BufferInPoolGet() == kMetaBuffers;
    }
    ASSERT_TRUE(back) << "the frame-done watch ends the stop";
    EXPECT_NE(capture->CaptureState(), IC_STATE_STOPPED) << "the stop polls the busy source";
    const size_t written = front->thumbnails().size();
    ASSERT_GT(written, 0u) << "the frames before the stall went on HR";
    front->HoldFrameEnd(kChannel, false);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 2));
    EXPECT_TRUE(front->frames(kChannel).back().captured);
    EXPECT_EQ(front->thumbnails().size(), written)
        << "a thumbnail written at " << std::hex << front->thumbnails().back().address;
    ExpectAllBuffersBack();
    EXPECT_EQ(thumbnails->BufferInPoolGet(), kMetaBuffers);
    HrInputsUnbind();
}

// With a shading table whose HR flag is set, every frame with its second exposure goes out with HR
// on and an HR thumbnail. The thumbnail's done, alone or with the raw DMA's, may come after the
// next frame has been armed and has started: it completes the frame it belongs to, the next frame
// still owes its own at its end, each frame completes once and every buffer comes back.
TEST_F(EarlyCaptureSecondExposure, ALateThumbnailDoneIsItsFramesAndTheNextFrameWaitsForItsOwn) {
    HrInputsBind();
    struct Case {
        const char* name;
        bool rawLate;
    };
    for (const Case c : {Case{"the thumbnail late", false}, Case{"both dones late", true}}) {
        SCOPED_TRACE(c.name);
        // The blanking is a tenth of the period: the dones come after the next frame's start.
        const sim::Time late = model->FramePeriod() * 3 / 20;
        front->ThumbnailWriteBack(kChannel, late, false);
        front->DmaDoneDelay(kChannel, c.rawLate ? late : 0);
        const uint32_t lost = capture->LostDmaDones();
        ASSERT_EQ(StartStreaming(), 0);
        HrTableHold();
        Frames(2);
        sink->frames.clear();
        // What each frame still owes just after its end, before the next frame is armed.
        std::mutex mutex;
        std::vector<uint32_t> owed;
        front->onFrameEnd = [&](unsigned n, uint32_t, bool) {
            if (n != kChannel || !front->frames(kChannel).back().written)
                return;
            clock.After(sim::Microseconds(2), [&] {
                if (front->armed(kChannel))
                    return;
                std::lock_guard<std::mutex> lock(mutex);
                owed.push_back(capture->ExpectedCompletions());
            });
        };
        Frames(8);
        front->onFrameEnd = nullptr;
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
        front->ThumbnailWriteBack(kChannel, 0, false);
        front->DmaDoneDelay(kChannel, 0);
        ASSERT_GE(sink->frames.size(), 5u);
        for (const CSink::sFrame& frame : sink->frames) {
            SCOPED_TRACE(frame.number);
            EXPECT_TRUE(frame.secondExposure);
            EXPECT_TRUE(frame.hrOn);
        }
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_GE(owed.size(), 5u);
        for (size_t i = 0; i < owed.size(); i++)
            EXPECT_NE(owed[i] & 0x200u, 0u) << "frame " << i << " is not done before its thumbnail";
        EXPECT_EQ(capture->LostDmaDones(), lost);
        EXPECT_EQ(capture->DroppedFrames(), 0u);
        ExpectAllBuffersBack();
        EXPECT_EQ(thumbnails->BufferInPoolGet(), kMetaBuffers);
    }
    HrInputsUnbind();
}

// The white-balance section reports the held shading table's modulation mode beside its
// brightness.
TEST_F(EarlyCaptureStream, TheHostBlockCarriesTheShadingTablesModulationMode) {
    const size_t tableSize[] = {sizeof(sLensShadingMeta)};
    const size_t none[] = {0};
    CBufferPoolStatic tables("Lsc", nullptr, 2, 1, tableSize, none, nullptr);
    CPipe shadingIn("LscIn", nullptr, 4);
    ASSERT_EQ(capture->BindInput(kChannel, 0, 4, &shadingIn), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    CBuffer* table = tables.Get(kfx::os::kNoWait);
    ASSERT_NE(table, nullptr);
    std::memset(table->PlaneAddress(0), 0, sizeof(sLensShadingMeta));
    sLSCState state{};
    state.modulationEnabled = 1;
    state.modulationMode = 2;
    state.brightness = 0x345;
    std::memcpy(static_cast<uint8_t*>(table->PlaneAddress(0)) + offsetof(sLensShadingMeta, state),
                &state, sizeof state);
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
    message.body.list.count = 1;
    message.body.list.buffers[0] = table;
    ASSERT_EQ(shadingIn.Post(&message, kfx::os::kWaitForever), 0);
    table->Release();  // the pipe holds its own reference
    sink->frames.clear();
    Frames(3);
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ASSERT_FALSE(sink->frames.empty());
    EXPECT_EQ(sink->frames.back().shadingBrightness, 0x345u);
    EXPECT_EQ(sink->frames.back().shadingMode, 2u);
    ASSERT_EQ(capture->BindInput(kChannel, 0, 4, nullptr), 0);
    ExpectAllBuffersBack();
}

// A sensor whose split phase-detection read-out and second-exposure skip ratio are noted as the
// capture sets them.
class CSplitReadoutSensor final : public CImageSensorIMX403 {
public:
    explicit CSplitReadoutSensor(CSMBusController* bus)
        : CImageSensorIMX403("CH2Split", nullptr, bus, nullptr) {}
    bool SplitPDOnGet() const override { return splitOn; }
    int SplitPDEnable(bool on) override {
        splitOn = on;
        return 0;
    }
    void SplitPDLineTimeUpdate(bool on) override {
        lineTimeSwitches.push_back(on);
        splitOn = on;
    }
    const sSplitPDConfig* GetSplitPDConfig() const override {
        return config.supported ? &config : nullptr;
    }
    void SifrSkipRatioSet(uint32_t ratio) override {
        skipRatios.push_back(ratio);
        Note('S');
    }
    using CImageSensorIMX403::AnalogGainUpdate;
    int AnalogGainUpdate(uint16_t gain, uint16_t second) override {
        analogGains.push_back(gain);
        Note('A');
        return CImageSensorIMX403::AnalogGainUpdate(gain, second);
    }
    // The skip ratios (S), analogue gains (A) and recorded blocks read (R), in order.
    void Note(char what) {
        std::lock_guard<std::mutex> hold(lock);
        events += what;
    }
    std::string Events() {
        std::lock_guard<std::mutex> hold(lock);
        return events;
    }
    std::mutex lock;
    std::string events;
    bool splitOn = false;
    sSplitPDConfig config{};
    std::vector<bool> lineTimeSwitches;
    std::vector<uint32_t> skipRatios;
    std::vector<uint16_t> analogGains;
};

class EarlyCaptureExposureUnits : public EarlyCaptureStream {
protected:
    void SetUp() override {
        makeSensor = [this](CSMBusController* bus) -> CImageSensor* {
            delete CImageSensorIMX403::IsAttached(bus, "CH2Probe", nullptr, nullptr, 0, 0);
            return split = new CSplitReadoutSensor(bus);
        };
        EarlyCaptureStream::SetUp();
    }
    // A result with a new time and frame length that reads split phase-detection lines or not.
    void SplitResultSend(uint32_t ticks, bool splitPD) {
        FullResultSend([&](sAEMetaDataExt& r) {
            r.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFrameLength;
            r.vFrameSize = sensor->TotalVGet() + 8;
            r.exposure = ticks;
            r.analogGain = 320;
            r.splitPDActive = splitPD ? 1 : 0;
        });
    }
    CSplitReadoutSensor* split = nullptr;
};

// The exposure switches the sensor's split phase-detection line time only while the host's split
// read-out neither runs nor is asked for: then the read-out's own switch holds the sensor's mode.
TEST_F(EarlyCaptureExposureUnits, TheHostsSplitReadoutLocksTheExposuresSplitSwitch) {
    struct {
        const char* what;
        bool hostAsks;
        std::vector<bool> switches;
    } const cases[] = {
        {"no read-out of the host's", false, {true}},
        {"the host's read-out asked for", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        split->lineTimeSwitches.clear();
        split->splitOn = false;
        capture->SplitPDRequest(c.hostAsks);
        ASSERT_EQ(StartStreaming(), 0);
        Frames(3);
        SplitResultSend(sensor->SensorShutterValueQuery(60000), true);
        Frames(4);
        EXPECT_EQ(split->lineTimeSwitches, c.switches);
        capture->SplitPDRequest(false);
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
        ExpectAllBuffersBack();
    }
}

// Bit 1 of the debug word prints each frame's split phase-detection section as the host block is
// filled and the record's split read-out as the frame ends, bit 4 the time the fill took; each line
// only with its own bit. The record takes the sensor's read-out configuration whatever the debug
// word, and only while the sensor reads the split lines out.
TEST_F(EarlyCaptureExposureUnits, TheHostBlocksTraceLinesFollowTheirDebugBits) {
    constexpr uint32_t kPresence = 0x502;
    constexpr uint32_t kSplitPD = 59;  // 64 bytes: the host's blocks hold it
    Write(kPresence, kSplitPD);
    ASSERT_TRUE(capture->HostSections().Enabled(kSplitPD));
    split->config = {};
    split->config.supported = split->config.configured = true;
    split->config.x0 = 8;
    split->config.y0 = 16;
    split->config.x1 = 108;
    split->config.y1 = 66;
    split->config.scale = 2;
    split->config.scaleShift = 1;
    split->config.size = 4096;
    split->config.width = 101;
    split->config.height = 51;
    split->config.paddedLineBytes = 256;
    const std::regex host(
        "IC02 SplitPD Host Meta\\[[0-9]+\\]: ON ROI \\{8, 16, 101, 51\\}, RAW12 "
        "stride 256, \\{4096 1\\}\n");
    const std::regex hostOff("IC02 SplitPD Host Meta\\[[0-9]+\\]: OFF ROI .*, RAW11 ");
    const std::regex record(
        "IC02 spd meta data\\[[0-9]+\\]: ON \\{8, 16, 101, 51\\} ofst \\{[0-9]+, [0-9]+\\} "
        "delt [0-9]+\n");
    const std::regex time("UpdateHostMetaData: [0-9]+\\.[0-9]{8}\n");
    // The host's section is the frame's own read-out, as its record holds it, not the sensor's
    // query: a sensor that has the read-out configured but reads no split lines gives none, and
    // a stream's first block, filled before any frame ended, none yet. A read-out that stops
    // mid-stream leaves the frames after it invalid, though each record starts as the last.
    struct {
        uint32_t debug;
        bool readout;
        bool host, hostOff, record, time;
        bool stops = false;
    } const cases[] = {{1u << 1, true, true, true, true, false},
                       {1u << 4, true, false, false, false, true},
                       {0, true, false, false, false, false},
                       {1u << 1, false, false, true, false, false},
                       {0, true, false, false, false, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.debug << (c.readout ? " read out" : " not read out")
                                        << (c.stops ? ", then stopped" : ""));
        Write(0x5A2, c.debug);
        split->splitOn = c.readout;
        sink->frames.clear();
        kfx::testing::LoggedLines printed(kfx::testing::LoggedLines::kPrints);
        ASSERT_EQ(StartStreaming(), 0);
        Frames(3);
        if (c.stops) {
            split->splitOn = false;
            Frames(3);
        }
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        const bool on = c.readout && !c.stops;
        const std::string text = printed.Text();
        EXPECT_EQ(std::regex_search(text, host), c.host) << text;
        EXPECT_EQ(std::regex_search(text, hostOff), c.hostOff) << text;
        EXPECT_EQ(std::regex_search(text, record), c.record) << text;
        EXPECT_EQ(std::regex_search(text, time), c.time) << text;
        ASSERT_FALSE(sink->frames.empty());
        const sSplitPDMetaData& got = sink->frames.back().splitPD;
        EXPECT_EQ(got.valid, on ? 1 : 0);
        const sCIspMetaDataSharedSplitPD& reported = sink->frames.back().hostSplit;
        EXPECT_EQ(reported.valid, on ? 1 : 0);
        EXPECT_EQ(reported.mode, on ? 2u : 1u);
        if (on) {
            EXPECT_EQ(reported.region.x, 8);
            EXPECT_EQ(reported.region.width, 101);
            EXPECT_EQ(reported.region.height, 51);
            EXPECT_EQ(reported.offset[0], got.offset[0]) << "where the sensor's read-out began";
            EXPECT_EQ(reported.offset[1], got.offset[1]);
            EXPECT_EQ(reported.stride, 256u);
        }
        if (on) {
            EXPECT_EQ(got.mode, 2u);
            EXPECT_EQ(got.region.x, 8);
            EXPECT_EQ(got.region.y, 16);
            EXPECT_EQ(got.region.width, 101);
            EXPECT_EQ(got.region.height, 51);
            EXPECT_EQ(got.size, 4096u);
            EXPECT_EQ(got.width, 101u);
            EXPECT_EQ(got.height, 51u);
            EXPECT_EQ(got.stride, 256u);
            EXPECT_EQ(got.step, 2u);
            const uint64_t startUs = sink->frames.back().timestamp / 6;
            EXPECT_GE(got.timeUs, startUs) << "the frame's end, in microseconds";
            EXPECT_LT(got.timeUs, startUs + 100000);
        }
    }
    split->splitOn = false;
    Write(0x5A2, 0);
    Write(kPresence, kSplitPD);  // off again
    ExpectAllBuffersBack();
}

// A gain update sets the sensor's skip ratio of the second exposure on a live frame, but not on a
// replayed one, which reads out no second exposure: there the ratio is the one the replay sets
// from each recorded block as it reads it, once a frame, and a manual gain given during the
// replay reaches the sensor's gain alone.
TEST_F(EarlyCaptureExposureUnits, AReplayedFramesGainUpdateLeavesTheSensorsSkipRatio) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    const size_t liveFrom = split->Events().size();
    ASSERT_EQ(capture->ManualAnalogGainSet(kChannel, 384, true), 0);
    Frames(4);
    EXPECT_NE(split->Events().find("SA", liveFrom), std::string::npos) << "live";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));

    constexpr size_t kFrames = 10;
    front->SetLink(kChannel, [] { return false; });  // no sensor frames: the replay alone
    kfx::testing::SharedMemoryHost shared([this](uint32_t n) { return TestMemory(n); });
    CRecordedFiles files;
    files.onRead = [&](const char* name) {
        if (std::string(name).ends_with(".meta"))
            split->Note('R');
    };
    CHostMetaSections layout;
    layout.Init({});
    layout.Enable(static_cast<size_t>(eCISPMetaDataField::AE), true);
    for (size_t f = 0; f < kFrames; f++) {
        const std::string name = "rec-" + std::to_string(f);
        files.files[name + ".meta"] = RecordedBlock(layout, kHeight, 3000, 0x100);
        files.files[name + ".raw"] = RecordedImage(size_t{kStride} * kHeight, f);
    }
    Write(0x542, 30);
    ASSERT_EQ(capture->Replay(kChannel, "rec", kFrames, false,
                              static_cast<eReplayInputOption>(replay::kNamesFormed), "", nullptr,
                              nullptr),
              0);
    ASSERT_EQ(StartStreaming(), 0);
    capture->PostStreamingStart(kChannel);
    sink->frames.clear();
    Wait(70);
    const size_t from = split->Events().size();
    ASSERT_EQ(capture->ManualAnalogGainSet(kChannel, 448, true), 0);
    Wait(150);
    ASSERT_GT(sink->frames.size(), 2u);
    ASSERT_LT(sink->frames.size(), kFrames) << "still replaying";
    const std::string replayed = split->Events().substr(from);
    EXPECT_NE(replayed.find('A'), std::string::npos)
        << "the gain reached the replay's trigger: " << replayed;
    EXPECT_EQ(replayed.find("SS"), std::string::npos) << "one ratio a block: " << replayed;
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    front->SetLink(kChannel, nullptr);
    ExpectAllBuffersBack();
}

// Exposure commands 93 and 18 given after the start but before the first frame are kept as the
// start's values, as before the start, and are not lost: the first frame applies them, and the
// next stream starts with them.
TEST_F(EarlyCaptureStream, AnExposureGivenBeforeTheFirstFrameIsAppliedThereAndStartsTheNextStream) {
    constexpr uint32_t kExposureUs = 4000;
    const auto us = [&](uint32_t ticks) {
        return static_cast<uint32_t>(uint64_t{ticks} * 1000000 / profile->pixelClockHz);
    };
    struct {
        const char* what;
        std::function<int()> send;
        uint16_t analogGain;  // 0: not set by the command
    } const cases[] = {
        {"93",
         [&] {
             return capture->ManualExposureGainSet(kChannel, kExposureUs, 512, 256, 256, 0, 0,
                                                   true);
         },
         512},
        {"18", [&] { return capture->ManualExposureTimeSet(kChannel, kExposureUs, true); }, 0},
    };
    bool linkUp = false;  // the first frame waits for the command
    front->SetLink(kChannel, [&linkUp] { return linkUp; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        linkUp = false;
        ASSERT_EQ(StartStreaming(), 0);
        ASSERT_EQ(c.send(), 0);
        linkUp = true;
        Frames(6);
        ASSERT_FALSE(sink->frames.empty());
        const sAEMetaData& ae = sink->frames.back().ae;
        EXPECT_NEAR(ae.exposureUs, kExposureUs, 40) << "applied in this stream";
        if (c.analogGain)
            EXPECT_EQ(ae.analogGain, c.analogGain);
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
        // The next start takes it, with no result after it.
        ASSERT_EQ(StartStreaming(), 0);
        Frames(3);
        ASSERT_FALSE(model->frames().empty());
        EXPECT_NEAR(us(model->frames().back().coarseLines * sensor->TotalHGet()), kExposureUs, 40)
            << "the start's exposure";
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
        ExpectAllBuffersBack();
    }
    front->SetLink(kChannel, nullptr);
}

// A manual exposure's second exposure is read 7800 us behind the first while the channel runs at
// 59 frames a second or more (this mode runs at 240), not the 16 ms of a slower rate.
TEST_F(EarlyCaptureSecondExposure, AManualExposuresSecondIsReadCloserBehindAtAFastRate) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_FALSE(sink->frames.empty());
    ASSERT_GE(sink->frames.back().rate >> 8, 59);
    ASSERT_EQ(capture->ManualExposureGainSet(kChannel, 1000, 256, 256, 256, 0, 0, true), 0);
    Frames(4);
    ASSERT_FALSE(sink->frames.empty());
    const sAEMetaData& ae = sink->frames.back().ae;
    ASSERT_NE(ae.sifrExposure, 0u);
    const double lineUs = 1e6 * sensor->TotalHGet() / profile->pixelClockHz;
    EXPECT_NEAR(ae.sifrReadoutOffset, 7800 / lineUs, 16) << "lines of " << lineUs << " us";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// A sensor whose configurations carry a second exposure, written through one register bank or,
// when set, both.
class CWindowedSecondExposureSensor final : public CImageSensorIMX403 {
public:
    explicit CWindowedSecondExposureSensor(CSMBusController* bus)
        : CImageSensorIMX403("CH2Windowed", nullptr, bus, nullptr) {}
    bool IsSifrOnGet(int config) const override { return config != plainConfig; }
    bool SifrDualBankGet(int) const override { return dualBank; }
    // The picture is the first exposure's half of the configuration's lines, as on every sensor
    // that reads a second exposure; a mode may start it `pictureTop` lines down that half.
    void ImageDataRegionGet(int config, sBTRect* region) const override {
        const sCImageSensorConfig& row = *ConfigGet(config);
        if (config == plainConfig) {
            *region = {0, 0, row.width, row.height};
            return;
        }
        const uint32_t top = pictureTop;
        *region = {0, static_cast<int32_t>(top), row.width, row.height / 2u - top};
    }
    uint32_t SifrSkipRatioGet() const override { return skipRatio; }
    std::atomic<bool> dualBank{false};
    std::atomic<uint32_t> pictureTop{0};
    std::atomic<int> plainConfig{-1};
    std::atomic<uint32_t> skipRatio{0};  // as the exposure's updates leave it
};

class EarlyCaptureSecondExposureWindows : public EarlyCaptureStream {
protected:
    void SetUp() override {
        makeSensor = [this](CSMBusController* bus) -> CImageSensor* {
            delete CImageSensorIMX403::IsAttached(bus, "CH2Probe", nullptr, nullptr, 0, 0);
            return windowed = new CWindowedSecondExposureSensor(bus);
        };
        EarlyCaptureStream::SetUp();
    }
    CWindowedSecondExposureSensor* windowed = nullptr;
};

// A configuration that reads a second exposure writes each frame at its read-out window too: the
// window's width, and its lines of both exposures one behind the other, or through both banks one
// exposure a bank, each frame's bytes at the buffer's stride; the whole picture comes back with
// the whole window. A window is one exposure's: one reaching past the picture's lines (half the
// configuration's) is refused and the frames keep the window they had, through one bank or two.
TEST_F(EarlyCaptureSecondExposureWindows, ItsFramesAreWrittenAtTheirReadOutWindow) {
    constexpr uint32_t kOutputDma = 0x90874;  // interface 2's
    constexpr uint32_t kDmaSize = kOutputDma + 0x20;
    constexpr uint32_t kDmaStride = kOutputDma + 0x18;
    constexpr uint16_t kPicture = kHeight / 2;  // the first exposure's lines
    const sBTRect full{0, 0, kWidth, kPicture};
    const sBTRect zoomed{528, 148, 1056, 298};
    const sBTRect tall{0, 0, kWidth - 8, kHeight};
    const sBTRect lower{0, 1, kWidth, kPicture};  // one line past the picture
    const sBTRect* windows[] = {&zoomed, &full};
    const size_t plane = size_t{kStride} * kHeight;
    sink->probeAt = size_t{kPicture} * kStride;  // where bank 1 writes the whole picture's frames
    for (const bool dualBank : {false, true}) {
        SCOPED_TRACE(dualBank ? "both banks" : "one bank");
        windowed->dualBank = dualBank;
        sink->frames.clear();
        ASSERT_EQ(StartStreaming(), 0);
        Frames(4);
        const sBTRect* applied = &full;
        for (const sBTRect* window : {&zoomed, &full, &tall, &zoomed, &lower, &full}) {
            SCOPED_TRACE(window->height);
            const bool refused = window == &tall || window == &lower;
            sZoomParam zoom{};
            zoom.sensorRegionValid = true;
            zoom.sensorRegion = *window;
            ASSERT_EQ(capture->ZoomUpdate(kChannel, &zoom), refused ? -1 : 0);
            if (!refused)
                applied = window;
            Frames(4);
            if (dualBank) {
                for (unsigned b : {0u, 1u}) {
                    ASSERT_TRUE(isp->bank(b).Get(kOutputDma) & 1) << b;
                    EXPECT_EQ(isp->bank(b).Get(kDmaSize) & 0x3FFF3FFF,
                              applied->width | uint32_t{applied->height} << 16)
                        << b;
                    EXPECT_EQ(isp->bank(b).Get(kDmaStride) & 0xFFC0, kStride) << b;
                }
                continue;
            }
            const unsigned bank = isp->bank(0).Get(kOutputDma) & 1 ? 0 : 1;
            ASSERT_TRUE(isp->bank(bank).Get(kOutputDma) & 1) << "the bank the frames go through";
            EXPECT_EQ(isp->bank(bank).Get(kDmaSize) & 0x3FFF3FFF,
                      applied->width | uint32_t{2u * applied->height} << 16);
            EXPECT_EQ(isp->bank(bank).Get(kDmaStride) & 0xFFC0, kStride);
        }
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        ExpectAllBuffersBack();
        for (const SensorInterfaces::Frame& raw : front->frames(kChannel))
            EXPECT_LE(raw.bytes, plane) << raw.number;
        size_t seen[std::size(windows)] = {};
        for (const CSink::sFrame& frame : sink->frames) {
            SCOPED_TRACE(frame.number);
            const SensorInterfaces::Frame* raw = InterfaceFrame(frame.timestamp);
            ASSERT_NE(raw, nullptr);
            const auto found =
                std::find_if(std::begin(windows), std::end(windows), [&](const sBTRect* w) {
                    return frame.captureSize.width == w->width && frame.regionLines == w->height;
                });
            ASSERT_NE(found, std::end(windows));
            ASSERT_TRUE(raw->written);
            seen[found - std::begin(windows)]++;
            const uint32_t n = (*found)->height, line = (*found)->width * 2u;
            const uint32_t bytes =
                dualBank ? 2 * (kStride * (n - 1) + line) : kStride * (2 * n - 1) + line;
            EXPECT_EQ(raw->bytes, bytes);
            for (size_t b = 0; b < 64; b++)
                ASSERT_EQ(frame.head[b], SensorInterfaces::PatternByte(kChannel, raw->number, b))
                    << b;
            if (!dualBank || n != kPicture)
                continue;
            // Bank 1 holds the second exposure's first lines, behind bank 0's picture lines.
            ASSERT_EQ(frame.probe.size(), 64u);
            for (size_t b = 0; b < 64; b++)
                ASSERT_EQ(frame.probe[b], SensorInterfaces::PatternByte(kChannel, raw->number,
                                                                        uint64_t{n} * line + b))
                    << b;
        }
        EXPECT_GE(seen[0], 4u);
        EXPECT_GE(seen[1], 4u);
        ASSERT_FALSE(sink->frames.empty());
        EXPECT_EQ(sink->frames.back().regionLines, kPicture) << "the whole picture came back";
    }
}

// A skip ratio that comes for a configuration without a second exposure is warned of on the next
// frame, with the window unchanged, and once for each change.
TEST_F(EarlyCaptureSecondExposureWindows, ASkipRatioTheConfigurationCannotReadIsWarnedOfAtOnce) {
    windowed->plainConfig = kConfig;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    const std::string line = "Sensor config " + std::to_string(kConfig) + " but currSifrSkipRatio ";
    const auto warned = [&](const std::string& text, uint32_t ratio) {
        size_t count = 0;
        const std::string needle = line + std::to_string(ratio) + "\n";
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            count++;
        return count;
    };
    kfx::testing::LoggedLines errors;
    for (const uint32_t ratio : {2u, 3u}) {
        SCOPED_TRACE(ratio);
        windowed->skipRatio = ratio;
        Frames(2);
        EXPECT_EQ(warned(errors.Text(), ratio), 1u) << errors.Text();
        Frames(3);
        EXPECT_EQ(warned(errors.Text(), ratio), 1u) << "once for the change";
    }
    windowed->skipRatio = 0;
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// Through both banks, a mode whose picture starts lower writes a window from the frame's top to
// the picture's end whole in each bank: one exposure's lines reach that far.
TEST_F(EarlyCaptureSecondExposureWindows, EachBankWritesAWindowDownToWhereALowerPictureEnds) {
    constexpr uint32_t kOutputDma = 0x90874;  // interface 2's
    constexpr uint32_t kDmaSize = kOutputDma + 0x20;
    constexpr uint16_t kHalf = kHeight / 2;
    windowed->dualBank = true;
    windowed->pictureTop = 8;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    sZoomParam zoom{};
    zoom.sensorRegionValid = true;
    zoom.sensorRegion = {0, 0, kWidth, kHalf};
    ASSERT_EQ(capture->ZoomUpdate(kChannel, &zoom), 0);
    Frames(4);
    for (unsigned b : {0u, 1u}) {
        ASSERT_TRUE(isp->bank(b).Get(kOutputDma) & 1) << b;
        EXPECT_EQ(isp->bank(b).Get(kDmaSize) & 0x3FFF3FFF, kWidth | uint32_t{kHalf} << 16) << b;
    }
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    ASSERT_FALSE(sink->frames.empty());
    EXPECT_EQ(sink->frames.back().regionLines, kHalf);
}

// A frame of a second-exposure configuration that the host sends back is taken at a window
// within one exposure's lines, as the host's zoom is, down to where the picture ends: a mode whose
// picture starts lower takes a window from the frame's top to the picture's end and refuses one
// that reaches a line further. A window the block brings past that keeps the window in force.
class EarlyCaptureSecondExposureRelayout : public EarlyCaptureSecondExposureWindows {
protected:
    void SetUp() override {
        makeCapture = [this] { return relaying = new CRelayingAlder; };
        EarlyCaptureSecondExposureWindows::SetUp();
    }
    CRelayingAlder* relaying = nullptr;
};

TEST_F(EarlyCaptureSecondExposureRelayout, ASentBackFrameAndTheZoomReachNoFurtherThanThePicture) {
    const sCImageSensorConfig* config = sensor->ConfigGet(kConfig);
    ASSERT_NE(config, nullptr);
    const uint16_t w = config->width, half = config->height / 2;
    struct sCase {
        const char* what;
        uint32_t pictureTop;
        sCIspRect16 window;
        bool taken;
    };
    const sCase cases[] = {
        {"one exposure's picture", 0, {0, 0, w, half}, true},
        {"both exposures' lines", 0, {0, 0, w, uint16_t(2 * half)}, false},
        {"a line past the picture", 0, {0, 1, w, half}, false},
        {"to the lower picture's end", 8, {0, 0, w, half}, true},
        {"the lower picture", 8, {0, 8, w, uint16_t(half - 8)}, true},
        {"a line past the lower picture", 8, {0, 9, w, uint16_t(half - 8)}, false},
    };
    const CHostMetaSections live = capture->HostSections();
    const size_t input = static_cast<size_t>(eCISPMetaDataField::Input);
    ASSERT_TRUE(live.Enabled(input));
    std::vector<uint8_t> block(live.TotalSize());
    sCIspMetaDataShared header{};
    header.version = kHostMetaDataVersion;
    header.sectionCount = kHostSectionCount;
    for (size_t i = 0; i < kHostSectionCount; i++)
        header.sectionOffset[i] = live.Enabled(i) ? live.Offset(i) : 0;
    std::memcpy(block.data(), &header, sizeof header);
    const auto sendBack = [&](const sCIspRect16& region) {
        sCIspMetaDataSharedInput frame{};
        frame.configIndex = kConfig;
        frame.sensorRegion = region;
        std::memcpy(block.data() + live.Offset(input), &frame, sizeof frame);
        relaying->RawImageProcessSizeSetup(*config, block);
    };
    const sBTRect before{4, 12, 64, 32};
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.what);
        windowed->pictureTop = c.pictureTop;
        sendBack({4, 12, 64, 32});
        ASSERT_EQ(capture->Windows().appliedSensorRegion, before);
        const sBTRect window{c.window.x, c.window.y, c.window.width, c.window.height};
        sZoomParam zoom{};
        zoom.sensorRegionValid = true;
        zoom.sensorRegion = window;
        EXPECT_EQ(capture->ZoomUpdate(kChannel, &zoom), c.taken ? 0 : -1) << "the host's zoom";
        sendBack(c.window);
        EXPECT_EQ(capture->Windows().appliedSensorRegion, c.taken ? window : before)
            << "the frame sent back";
    }
}

// A frame the host sends back is counted at its own configuration's size, whichever one the
// filter is in: a block of a configuration that reads no second exposure, sent back while the
// filter's reads one, has its configuration's frame and lines, not the filter's picture and not
// twice its lines; a block of the filter's own configuration keeps one exposure's picture, with
// both exposures' lines in its raw.
TEST_F(EarlyCaptureSecondExposureRelayout, AFrameSentBackIsCountedAtItsOwnConfigurationsSize) {
    constexpr int kPlain = 2;
    windowed->plainConfig = kPlain;
    const sCImageSensorConfig* filters = sensor->ConfigGet(kConfig);
    const sCImageSensorConfig* plain = sensor->ConfigGet(kPlain);
    ASSERT_NE(filters, nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(plain->height, filters->height);
    struct sCase {
        const char* what;
        int config;
        uint16_t width, lines, rawLines;
    };
    const sCase cases[] = {
        {"the filter's own configuration", kConfig, filters->width, uint16_t(filters->height / 2),
         filters->height},
        {"one without a second exposure", kPlain, plain->width, plain->height, plain->height},
    };
    const CHostMetaSections live = capture->HostSections();
    const size_t input = static_cast<size_t>(eCISPMetaDataField::Input);
    ASSERT_TRUE(live.Enabled(input));
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.what);
        CBuffer *raw = nullptr, *record = nullptr, *host = nullptr;
        ASSERT_NO_FATAL_FAILURE(
            SentBackBlockTake(rawPool, metaPool, hostPool, live, raw, record, host));
        auto* bytes = static_cast<uint8_t*>(host->PlaneAddress(0));
        sCIspMetaDataSharedInput frame{};
        frame.configIndex = static_cast<uint16_t>(c.config);
        frame.sensorRegion = {0, 0, c.width, c.lines};
        frame.captureSize = {c.width, c.lines};
        std::memcpy(bytes + live.Offset(input), &frame, sizeof frame);
        host->PayloadSet(live.TotalSize());
        relaying->RawImageProcess(raw, record, host, nullptr);
        const auto* meta = static_cast<const sMetaData*>(record->PlaneAddress(0));
        EXPECT_EQ(meta->sensorRegion, (sBTRect{0, 0, c.width, c.lines}));
        EXPECT_EQ(meta->rawWidth, c.width);
        EXPECT_EQ(meta->rawHeight, c.lines);
        EXPECT_EQ(meta->activeHeight, c.lines);
        EXPECT_EQ(relaying->OutputSize(), (sCIspSize16{c.width, c.rawLines}));
        for (CBuffer* buffer : {raw, record, host})
            buffer->Release();
    }
}

namespace {

// A sensor with tables of three charge-pump frequencies and four agile-frequency arrays, whose
// own check answers 0x40 and notes whether its rail was on for it, and whose correction read
// fails.
class CCheckingSensor final : public CImageSensorIMX403 {
public:
    explicit CCheckingSensor(CSMBusController* bus)
        : CImageSensorIMX403("CH2Checking", nullptr, bus, nullptr) {
        m_chargePumpCount = 3;
        m_agileCount = 4;
    }
    int ValidateConfig() override {
        const CPowerSupply* power = CPowerSupply::instance;
        railOnForCheck.push_back(power && power->IsPowerOn(kChannel, POWER_RAIL_SENSOR));
        return 0x40;
    }
    int FPDCGet(sCIspCmdChSensorFPDCGet*) override { return 1; }
    std::vector<bool> railOnForCheck;
};

// The filter with the capture path's counters made to read as the host asks of them.
class CCounterProbe final : public CImageCaptureAlder {
public:
    CCounterProbe() : CImageCaptureAlder("IC02", nullptr, 50, kChannel, false) {}
    void CountersSet(uint32_t sif, uint32_t lpdp, uint32_t missedArms) {
        m_sifErrorCount = sif;
        m_lpdpErrorCount = lpdp;
        m_missedArmCount = missedArms;
    }
    uint32_t BusErrors() const { return m_i2c ? m_i2c->ErrorCountGet() : 0; }
    // The projector's counters are the control's own, made for a projector attached after the
    // set-up as its discovery would; the probe writes them as its faults would.
    CProjectorControl* Projection() {
        ProjectorCreate();
        return const_cast<CProjectorControl*>(ProjectorControl());
    }
};

class CLossyMotionLink final : public CMotionLink {
public:
    uint32_t MotionPacketErrors() const override { return 3; }
    int ProjectorStateSend(uint8_t, uint8_t, uint32_t) override { return 0; }
    int ProjectorLinkCommand(uint32_t) override { return 0; }
    int TambourStateGet(uint64_t*, uint8_t*) override { return 1; }
};

}  // namespace

class EarlyCaptureImmediate : public EarlyCaptureMemory {
protected:
    void SetUp() override {
        makeCapture = [this] {
            probe = new CCounterProbe;
            return probe;
        };
        EarlyCaptureMemory::SetUp();
        makeSensor = nullptr;
    }
    CCounterProbe* probe = nullptr;
};

class EarlyCaptureChecking : public EarlyCaptureStream {
protected:
    void SetUp() override {
        makeSensor = [this](CSMBusController* bus) -> CImageSensor* {
            delete CImageSensorIMX403::IsAttached(bus, "CH2Probe", nullptr, nullptr, 0, 0);
            checking = new CCheckingSensor(bus);
            return checking;
        };
        EarlyCaptureStream::SetUp();
    }
    CCheckingSensor* checking = nullptr;
};

// Every error source answers its own counter: the module bus's, the capture path's four in the
// order of the stop's error-counter line, the projector's faults and its throttle word without
// its top bit, which marks it as not yet in a frame's record; a source beyond them answers 0.
TEST_F(EarlyCaptureImmediate, EachErrorSourceAnswersItsOwnCounter) {
    ASSERT_EQ(capture->AttachDevice(kDeviceI2CController,
                                    reinterpret_cast<CDeviceDriver*>(rig->bus.get())),
              0);
    sICCmdBusAccess absent{};
    absent.device = 0x77;
    absent.addressLength = 1;
    absent.dataLength = 1;
    ASSERT_EQ(PostFrame(*capture, 31, absent), 0);
    ASSERT_EQ(absent.failed, 1u) << "no device answers there";
    ASSERT_GT(probe->BusErrors(), 0u);
    probe->CountersSet(2, 4, 5);
    CLossyMotionLink link;
    capture->MotionLinkSet(&link);
    CProjectorControl* projection = probe->Projection();
    ASSERT_NE(projection, nullptr) << "the projector's control, made with its driver";
    projection->projectorErrorCount = 6;
    projection->throttleWord = 0x80000007u;

    const struct {
        uint32_t source;
        uint32_t count;
    } cases[] = {{1, probe->BusErrors()}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {9, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        uint32_t count = 0xDEAD;
        sICCmdErrorCountGet r{c.source, {}, &count};
        ASSERT_EQ(PostFrame(*capture, 69, r), 0);
        EXPECT_EQ(count, c.count);
    }
    capture->MotionLinkSet(nullptr);
    capture->AttachDevice(kDeviceI2CController, nullptr);
}

// The sensor checks itself with its rail on, which is left as it was: switched off again for a
// module that was off, untouched for one that was on. The counts of the sensor's charge-pump
// frequencies and agile-frequency arrays are its own.
TEST_F(EarlyCaptureChecking, TheSensorsCheckHasItsRailOnAndTheFrequencyCountsAreTheSensors) {
    const CImageCaptureAlder* const none = nullptr;
    CFlashSupply supply(none);
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        ASSERT_TRUE(on ? supply.TurnOnPower(kChannel, POWER_RAIL_SENSOR)
                       : supply.TurnOffPower(kChannel, POWER_RAIL_SENSOR));
        checking->railOnForCheck.clear();
        sICCmdValidateConfig check{};
        ASSERT_EQ(PostFrame(*capture, 189, check), 0);
        EXPECT_EQ(check.result, 0x40u);
        EXPECT_EQ(checking->railOnForCheck, std::vector<bool>{true});
        EXPECT_EQ(supply.IsPowerOn(kChannel, POWER_RAIL_SENSOR), on);
    }

    const struct {
        int32_t id;
        uint32_t count;
    } totals[] = {{55, 3}, {58, 4}};
    for (const auto& t : totals) {
        SCOPED_TRACE(t.id);
        uint32_t count = 0xDEAD;
        sICCmdFrequencyQuery<uint32_t> r{&count};
        ASSERT_EQ(PostFrame(*capture, t.id, r), 0);
        EXPECT_EQ(count, t.count);
    }
}

// This family's ISO query answers the ISO value of the configuration's mode entry (the current
// family answers the entry's ISO base).
TEST_F(EarlyCaptureStream, TheISOQueryAnswersTheISOValueOfTheConfigurationsMode) {
    for (uint32_t row = 0; row < 13; row++)
        ASSERT_EQ(capture->ISOChareterizationSet(kChannel, static_cast<uint8_t>(row), 100 + row,
                                                 1000 + row),
                  0);
    int full = -1;
    for (size_t i = 0; i < sensor->ConfigCountGet() && full < 0; i++)
        if (!sensor->ConfigGet(static_cast<int>(i))->IsBinned())
            full = static_cast<int>(i);
    ASSERT_GE(full, 0);
    uint32_t iso = 0;
    ASSERT_EQ(capture->ISOBaseGet(kChannel, static_cast<uint32_t>(full), &iso), 0);
    EXPECT_EQ(iso, 100u) << "a configuration without binning reads row 0";
}

// Without a focus actuator the focus status queries owe nothing: they answer 0 and leave the
// reply as it came.
TEST_F(EarlyCaptureStream, WithoutAFocusActuatorTheFocusStatusQueriesAnswerNothingOwed) {
    for (const int32_t id : {111, 112, 114}) {
        SCOPED_TRACE(id);
        sICCmdFocusStatus reply;
        std::memset(&reply, 0xA5, sizeof reply);
        EXPECT_EQ(PostFrame(*capture, id, reply), 0);
        EXPECT_EQ(reply.focusState, 0xA5A5A5A5u);
        EXPECT_EQ(reply.oisY, static_cast<int32_t>(0xA5A5A5A5));
    }
}

// The front-end scaler's size goes into the capture's scaler crop at once and into the pending
// front-end window without a change mark, so a kind-0 processing window that follows waits
// there and does not replace it in the frames.
TEST_F(EarlyCaptureStream, TheScalerSizeIsTheCapturesAndAKindZeroWindowAfterItOnlyWaits) {
    namespace cz = capture_zoom;
    ASSERT_EQ(capture->ConfigurationSet(kChannel, kConfig, true), 0);
    const uint8_t marks = capture->Windows().changes;
    sICCmdFSCLSizeSet scaler{.crop = {4, 8, 640, 480}, .width = 320, .height = 240};
    ASSERT_EQ(PostFrame(*capture, 98, scaler), 0);
    const sBTRect later{8, 16, 320, 240};
    const sRectSize laterSize{160, 120};
    sICCmdProcWindowSizeSet window{0, {}, &later, &laterSize};
    ASSERT_EQ(PostFrame(*capture, 99, window), 0);
    const cz::sWindowChain& chain = capture->Windows();
    EXPECT_EQ(chain.appliedFrontEndCrop, scaler.crop);
    EXPECT_EQ(chain.frontEndCropSize, (sCIspSize16{320, 240}));
    EXPECT_EQ(chain.crop[cz::kCropFrontEnd], later) << "pending";
    EXPECT_EQ(chain.changes, marks) << "no change mark";
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    EXPECT_EQ(capture->Windows().appliedFrontEndCrop, scaler.crop) << "the frames keep it";
    ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
    ASSERT_TRUE(StateWithin(IC_STATE_STOPPED, 4));
    ExpectAllBuffersBack();
}

// A processing window lands where its kind puts it, without a change mark: kind 0 in the
// front-end scaler's window and size, the current family's kinds in theirs, and a kind beyond them
// nowhere, answered 0.
TEST_F(EarlyCaptureStream, EachProcessingWindowKindLandsInItsOwnWindow) {
    namespace cz = capture_zoom;
    const sBTRect rect{8, 16, 320, 240};
    const sRectSize size{160, 120};
    const struct {
        uint32_t kind;
        size_t crop;  // kCrops: none
        size_t size;  // kSizes: none
    } cases[] = {
        {0, cz::kCropFrontEnd, cz::kSizeFrontEnd},
        {2, cz::kCropOutput0 + 1, cz::kSizeOutput0 + 1},
        {4, cz::kCropExtraOutput, cz::kSizeExtraOutput},
        {6, cz::kCropVision0 + 1, cz::kSizes},
        {7, cz::kCrops, cz::kSizes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_EQ(capture->ConfigurationSet(kChannel, kConfig, true), 0) << "the windows afresh";
        const cz::sWindowChain before = capture->Windows();
        sICCmdProcWindowSizeSet r{c.kind, {}, &rect, &size};
        ASSERT_EQ(PostFrame(*capture, 99, r), 0);
        const cz::sWindowChain& after = capture->Windows();
        for (size_t i = 0; i < cz::kCrops; i++)
            EXPECT_EQ(after.crop[i], i == c.crop ? rect : before.crop[i]) << "crop " << i;
        const sBTSize given{size.width, size.height};
        for (size_t i = 0; i < cz::kSizes; i++)
            EXPECT_EQ(after.size[i], i == c.size ? given : before.size[i]) << "size " << i;
        EXPECT_EQ(after.changes, before.changes) << "no change mark";
    }
}

// A sensor whose correction read fails answers an empty correction, which is the answer, and is
// not logged as missing; without a projector driver the test-mode switch answers 1 in the page
// change's words.
TEST_F(EarlyCaptureChecking,
       AFailedCorrectionReadIsClearedAndAMissingProjectorIsWordedAsThePageChange) {
    sCIspCmdChSensorFPDCGet answer;
    std::memset(&answer, 0xA5, sizeof answer);
    sICCmdSensorFPDCGet read{.fpdc = &answer};
    {
        kfx::testing::LoggedLines printed(kfx::testing::LoggedLines::kPrints);
        EXPECT_EQ(PostFrame(*capture, 78, read), 0);
        EXPECT_EQ(printed.Text().find("There is no sensor"), std::string::npos);
    }
    EXPECT_EQ(answer.header[2], 0xA5A5A5A5u) << "the header is the caller's";
    EXPECT_EQ(answer.revision, 0u);
    EXPECT_EQ(answer.valid, 0u);
    const auto* coeffs = reinterpret_cast<const uint8_t*>(&answer.coeffs);
    EXPECT_TRUE(std::all_of(coeffs, coeffs + sizeof answer.coeffs, [](uint8_t b) { return !b; }));

    kfx::testing::LoggedLines printed(kfx::testing::LoggedLines::kPrints);
    sICCmdProjectorFlag test{.on = 1};
    ASSERT_EQ(PostFrame(*capture, 152, test), 0);
    EXPECT_EQ(test.result, 1u);
    EXPECT_NE(printed.Text().find("IC02: CIC_CMD_PROJECTOR_CHANGE_OTP_PAGE - There is no device"),
              std::string::npos);
}
