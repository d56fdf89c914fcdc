// START on board 172: the rear wide camera's capture filter finds the IMX403 on bridged bus 4,
// the channel is set up around it, and STOP gives back all that START took.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "camera/backend/FrameHistory/CFrameHistory.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/capture/CICBase.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/generation/CDSControllerFennel.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/flow/graph/CImageFlowFennel.h"
#include "camera/records/sMetaData.h"
#include "camera/sensors/IMX403/CImageSensorIMX403.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CFilter.h"
#include "tests/lumen/camera/CameraBench.h"

namespace {

using camera_bench::CameraBench;

// Where the algorithm control will take the frame history's frames: what it received, in order.
class CPreviewSink : public CFilter {
public:
    CPreviewSink() : CFilter("PreviewSink", nullptr, 55, 1, 0, 0) {}
    struct sFrame {
        uint32_t number;
        bool valid;
        uint32_t exposure;  // the exposure and analogue gain that the frame's metadata carries
        uint16_t analogGain;
    };
    std::vector<sFrame> frames;

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) override {
        if (count >= 2 && buffers[0] && buffers[1]) {
            const auto* meta = static_cast<const sMetaData*>(buffers[1]->PlaneAddress(0));
            frames.push_back(
                {meta->frameNumber, meta->frameValid != 0, meta->ae.exposure, meta->ae.analogGain});
        }
        for (size_t i = 0; i < count; i++)
            if (buffers[i])
                buffers[i]->Release();
    }
};

// The host's START and STOP words: mode 1 with the channel mask above it.
constexpr uint32_t StartWord(uint32_t mask) {
    return mask << 4 | 1;
}

class CameraStart : public CameraBench {
protected:
    void SetUp() override {
        CameraBench::SetUp();
        machines = new CFSM("FSMMan", nullptr);
        msc = new CDSControllerFennel("MSC", nullptr, 30, 6);
        CIspController::sConfig config;
        config.platformId = kPlatform;
        config.answer = &Answer;
        config.answerContext = this;
        controller = new CIspController(*machines, msc, config);
        ASSERT_TRUE(controller->valid());
    }
    void TearDown() override {
        delete controller;
        delete msc;
        delete machines;
        CameraBench::TearDown();
    }

    static void Answer(void* context, uCIspCmd* frame, uint32_t) {
        static_cast<CameraStart*>(context)->answers.push_back(frame->hdr.status);
    }
    // One global command with its word at offset 8; its one answer's status.
    eCIspCmdStatus Global(uint16_t id, uint32_t word) {
        alignas(8) uint8_t frame[16]{};
        std::memcpy(frame + 4, &id, 2);
        std::memcpy(frame + 8, &word, 4);
        answers.clear();
        controller->Process(reinterpret_cast<uCIspCmd*>(frame), 12, sizeof frame);
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? eCIspCmdStatus::Failed : answers.front();
    }

    // One channel command with a word at offset 12; its one answer's status.
    eCIspCmdStatus Channel(uint16_t id, uint16_t channel, uint32_t word = 0, uint32_t length = 16) {
        alignas(8) uint8_t frame[16]{};
        std::memcpy(frame + 4, &id, 2);
        std::memcpy(frame + 8, &channel, 2);
        std::memcpy(frame + 12, &word, 4);
        answers.clear();
        controller->Process(reinterpret_cast<uCIspCmd*>(frame), length, sizeof frame);
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? eCIspCmdStatus::Failed : answers.front();
    }
    // Waits `frames` periods of the sensor's stream.
    // Lets the sensor give `frames` more frames, however long the exposure makes them: without
    // the host's frame-rate limits a frame may take up to twice its configuration's period.
    void Frames(int frames) {
        const size_t until = sensor().frames().size() + static_cast<size_t>(frames);
        const int period =
            std::max(1, static_cast<int>((sensor().FramePeriod() + sim::Milliseconds(1) - 1) /
                                         sim::Milliseconds(1)));
        for (int slept = 0; sensor().frames().size() < until && slept < 2 * frames + 10; slept++)
            Sleep(period);
    }
    // The interface's frames that its DMA wrote into memory.
    size_t WrittenFrames() {
        size_t written = 0;
        for (const auto& frame : frontEnd().frames(0))
            written += frame.written;
        return written;
    }

    CFSM* machines = nullptr;
    CDSControllerFennel* msc = nullptr;
    CIspController* controller = nullptr;
    std::vector<eCIspCmdStatus> answers;
};

TEST_F(CameraStart, StartFindsTheWideSensorAndSetsItsChannelUp) {
    const CImageFlowFennel& flow = *msc->ImageFlow();
    ASSERT_NE(flow.ICGet(0), nullptr);
    ASSERT_NE(flow.ICGet(0)->ImageSensorGet(), nullptr) << "found while the flow was built";
    EXPECT_EQ(flow.ICGet(0)->ImageSensorGet()->IDGet(), CImageSensorIMX403::kChipId);
    EXPECT_EQ(flow.ICGet(1)->ImageSensorGet(), nullptr) << "nothing on the tele's bus";

    ASSERT_EQ(Global(CISP_CMD_START, StartWord(0b11)), eCIspCmdStatus::Done);
    EXPECT_EQ(controller->ChannelState(0), CIspController::kChSetUp);
    EXPECT_EQ(controller->ChannelState(1), CIspController::kChIdle) << "no sensor, not set up";
    EXPECT_EQ(controller->startedMask(), 0b01u);
    EXPECT_EQ(msc->ChannelInfo(0)->flowReady, 1);
    EXPECT_EQ(msc->ChannelInfo(0)->sensorId, CImageSensorIMX403::kChipId);
    EXPECT_NE(flow.PipeGet(0, FILTER_IC, 0), nullptr) << "the capture filter's rows";
    EXPECT_TRUE(sensor().Powered()) << "the module the probe found stays on";

    ASSERT_EQ(Global(CISP_CMD_STOP, StartWord(0b11)), eCIspCmdStatus::Done);
    EXPECT_EQ(controller->ChannelState(0), CIspController::kChIdle);
    EXPECT_EQ(msc->ChannelInfo(0)->flowReady, 0);
    EXPECT_EQ(flow.PipeGet(0, FILTER_IC, 0), nullptr);
    EXPECT_EQ(SharedBlocks(), 0u) << "every block back with the host";
}

// The module-bus property takes the sensor off its bus onto the dummy one (0xFFFF) and, with a
// bus number, gives it its own bus back.
TEST_F(CameraStart, TheModuleBusPropertyMovesTheSensorOffItsBusAndBack) {
    CICBase* capture = msc->ImageFlow()->ICGet(0);
    ASSERT_NE(capture, nullptr);
    CImageSensor* found = capture->ImageSensorGet();
    ASSERT_NE(found, nullptr);
    CPeripheralBus* own = found->BusGet();
    ASSERT_NE(own, nullptr);
    CSMBusController* dummy = CSystemConfigurator::instance->DummyInstanceGet();
    ASSERT_NE(own, dummy);
    ASSERT_EQ(capture->PropertyWrite(0, 0x599, 0xFFFF), 0);
    EXPECT_EQ(found->BusGet(), dummy);
    uint32_t value = 0;
    ASSERT_EQ(capture->PropertyRead(0, 0x599, &value), 0);
    EXPECT_EQ(value, 0xFFFFu);
    ASSERT_EQ(capture->PropertyWrite(0, 0x599, 4), 0);
    EXPECT_EQ(found->BusGet(), own);
}

// The 2112 x 1188 binned configuration at 240 frames a second.
constexpr uint32_t kConfig = 4;

TEST_F(CameraStart, TheSelectedConfigurationStreamsIntoTheFlowsRawBuffersUntilTheStop) {
    EXPECT_EQ(Channel(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 0, kConfig), eCIspCmdStatus::Failed)
        << "not set up before START";
    ASSERT_EQ(Global(CISP_CMD_START, StartWord(1)), eCIspCmdStatus::Done);
    const size_t blocks = SharedBlocks();
    ASSERT_EQ(Channel(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 0, kConfig), eCIspCmdStatus::Done);
    EXPECT_EQ(msc->ChannelInfo(0)->rawWidth, 2112);
    EXPECT_EQ(msc->ChannelInfo(0)->rawHeight, 1188);
    EXPECT_EQ(Channel(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 0, 99), eCIspCmdStatus::Failed)
        << "no such configuration";
    EXPECT_EQ(Channel(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 0, kConfig, 12), eCIspCmdStatus::Failed)
        << "a frame without the configuration word";
    ASSERT_EQ(Channel(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 0, kConfig), eCIspCmdStatus::Done);

    ASSERT_EQ(Channel(CISP_CMD_CH_START, 0), eCIspCmdStatus::Done);
    EXPECT_EQ(controller->ChannelState(0), CIspController::kChStreaming);
    EXPECT_TRUE(sensor().Streaming());
    // Ten local raw buffers at 240 frames a second, each a 2112 x 1188 frame of 16-bit pixels,
    // and one block of statistics buffers.
    EXPECT_EQ(SharedBlocks(), blocks + 11);
    Frames(20);
    EXPECT_GE(WrittenFrames(), 15u) << "the interface's DMA wrote the frames";

    ASSERT_EQ(Channel(CISP_CMD_CH_STOP, 0), eCIspCmdStatus::Done);
    EXPECT_FALSE(sensor().Streaming());
    EXPECT_EQ(SharedBlocks(), blocks) << "the raw buffers went back with the stop";
    const size_t written = WrittenFrames();
    Frames(4);
    EXPECT_EQ(WrittenFrames(), written) << "nothing is written after the stop";

    // A restart streams again.
    ASSERT_EQ(Channel(CISP_CMD_CH_START, 0), eCIspCmdStatus::Done);
    Frames(6);
    EXPECT_GT(WrittenFrames(), written + 3);
    ASSERT_EQ(Global(CISP_CMD_STOP, StartWord(1)), eCIspCmdStatus::Done);
    EXPECT_FALSE(sensor().Streaming());
    EXPECT_EQ(SharedBlocks(), 0u);
}

TEST_F(CameraStart, AStartThatTheHostHasNoMemoryForFailsAndLeavesNothingTaken) {
    ASSERT_EQ(Global(CISP_CMD_START, StartWord(1)), eCIspCmdStatus::Done);
    ASSERT_EQ(Channel(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 0, kConfig), eCIspCmdStatus::Done);
    const size_t blocks = SharedBlocks();
    // The fourth of the ten raw buffers cannot be had.
    HostAllocator().FailRequests(1, 3);
    EXPECT_EQ(Channel(CISP_CMD_CH_START, 0), eCIspCmdStatus::Failed);
    EXPECT_EQ(controller->ChannelState(0), CIspController::kChReady);
    EXPECT_FALSE(sensor().Streaming());
    EXPECT_EQ(SharedBlocks(), blocks) << "the three it got went back";
    // With memory again the channel streams.
    ASSERT_EQ(Channel(CISP_CMD_CH_START, 0), eCIspCmdStatus::Done);
    Frames(8);
    EXPECT_GT(WrittenFrames(), 4u);
    ASSERT_EQ(Global(CISP_CMD_STOP, StartWord(1)), eCIspCmdStatus::Done);
    EXPECT_EQ(SharedBlocks(), 0u);
}

TEST_F(CameraStart, AThousandFramesPassTheFrameHistoryInOrderNoneLost) {
    ASSERT_EQ(Global(CISP_CMD_START, StartWord(1)), eCIspCmdStatus::Done);
    ASSERT_EQ(Channel(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 0, kConfig), eCIspCmdStatus::Done);
    CPipe* preview = msc->ImageFlow()->PipeGet(0, FILTER_FRAMEHISTORY, CFrameHistory::kOutPreview);
    ASSERT_NE(preview, nullptr);
    auto* sink = new CPreviewSink;
    ASSERT_EQ(sink->Spawn(4096, 0, nullptr), 0);
    ASSERT_EQ(sink->BindInput(0, preview), 0);
    ASSERT_EQ(sink->Start(), 0);

    ASSERT_EQ(Channel(CISP_CMD_CH_START, 0), eCIspCmdStatus::Done);
    Frames(1000);
    ASSERT_EQ(Channel(CISP_CMD_CH_STOP, 0), eCIspCmdStatus::Done);
    sink->Stop();
    sink->BindInput(0, nullptr);
    ASSERT_EQ(Global(CISP_CMD_STOP, StartWord(1)), eCIspCmdStatus::Done);

    const auto& frames = sink->frames;
    ASSERT_GE(frames.size(), 995u);
    for (size_t i = 0; i < frames.size(); i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(frames[i].number, i) << "in order, none lost";
        EXPECT_TRUE(frames[i].valid);
    }
    EXPECT_GE(WrittenFrames(), frames.size());
    delete sink;
    EXPECT_EQ(SharedBlocks(), 0u);
}

// With exposure on, every frame's metadata says what the sensor latched for that frame, frame
// after frame while the loop moves it: the integration (whole lines and the sensor's fine
// integration) and the analogue gain, whose code the sensor turns into 256 / (256 - code).
TEST_F(CameraStart, EachFramesMetadataCarriesTheExposureThatTheSensorLatchedForIt) {
    ASSERT_EQ(Global(CISP_CMD_START, StartWord(1)), eCIspCmdStatus::Done);
    ASSERT_EQ(Channel(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 0, kConfig), eCIspCmdStatus::Done);
    ASSERT_EQ(Channel(CISP_CMD_CH_AE_START, 0), eCIspCmdStatus::Done);
    CPipe* preview = msc->ImageFlow()->PipeGet(0, FILTER_FRAMEHISTORY, CFrameHistory::kOutPreview);
    ASSERT_NE(preview, nullptr);
    auto* sink = new CPreviewSink;
    ASSERT_EQ(sink->Spawn(4096, 0, nullptr), 0);
    ASSERT_EQ(sink->BindInput(0, preview), 0);
    ASSERT_EQ(sink->Start(), 0);
    const size_t before = sensor().frames().size();
    ASSERT_EQ(Channel(CISP_CMD_CH_START, 0), eCIspCmdStatus::Done);
    Frames(160);
    ASSERT_EQ(Channel(CISP_CMD_CH_STOP, 0), eCIspCmdStatus::Done);
    sink->Stop();
    sink->BindInput(0, nullptr);
    ASSERT_EQ(Global(CISP_CMD_STOP, StartWord(1)), eCIspCmdStatus::Done);

    const std::vector<sim::camera::ImageSensor::Frame> latched(
        sensor().frames().begin() + static_cast<std::ptrdiff_t>(before), sensor().frames().end());
    ASSERT_FALSE(latched.empty());
    const uint32_t line = latched.front().lineLength;
    const uint32_t fine = sensor().profile().fineIntegration;
    const auto matches = [&](const CPreviewSink::sFrame& meta,
                             const sim::camera::ImageSensor::Frame& s) {
        // The sensor counts whole lines after its own fine integration, in steps of two.
        const uint32_t lines = meta.exposure > fine ? (meta.exposure - fine) / line : 0;
        return lines + 2 >= s.coarseLines && lines <= s.coarseLines + 2 &&
               meta.analogGain == 65536 / (256 - s.analogGainCode);
    };
    const auto& frames = sink->frames;
    ASSERT_GE(frames.size(), 30u);
    size_t changes = 0;
    for (size_t i = 1; i < frames.size(); i++)
        changes += frames[i].exposure != frames[i - 1].exposure;
    EXPECT_GE(changes, 3u) << "the loop moved the exposure";
    // From the first frame that the loop exposed on, the metadata's frames are the sensor's, one
    // for one.
    size_t first = 0;
    while (first < frames.size() && frames[first].exposure == 0)
        first++;
    bool found = false;
    for (size_t offset = 0; offset + frames.size() <= latched.size() && !found; offset++) {
        found = true;
        for (size_t i = first; i < frames.size() && found; i++)
            found = matches(frames[i], latched[offset + i]);
    }
    EXPECT_TRUE(found);
    delete sink;
}

TEST_F(CameraStart, FiftyStartsStreamsAndStopsLeaveHeapKernelObjectsAndSharedMemoryLevel) {
    const auto cycle = [&] {
        ASSERT_EQ(Global(CISP_CMD_START, StartWord(1)), eCIspCmdStatus::Done);
        ASSERT_EQ(controller->ChannelState(0), CIspController::kChSetUp);
        ASSERT_GT(SharedBlocks(), 0u);
        ASSERT_EQ(Channel(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 0, kConfig), eCIspCmdStatus::Done);
        ASSERT_EQ(Channel(CISP_CMD_CH_START, 0), eCIspCmdStatus::Done);
        const size_t written = WrittenFrames();
        Frames(4);
        ASSERT_GT(WrittenFrames(), written + 2) << "it streams";
        ASSERT_EQ(Channel(CISP_CMD_CH_STOP, 0), eCIspCmdStatus::Done);
        ASSERT_EQ(Global(CISP_CMD_STOP, StartWord(1)), eCIspCmdStatus::Done);
        ASSERT_EQ(controller->ChannelState(0), CIspController::kChIdle);
        ASSERT_FALSE(sensor().Streaming());
    };
    cycle();
    const auto level = Levels();
    for (int n = 2; n <= 50; n++) {
        cycle();
        ASSERT_EQ(Levels(), level) << "cycle " << n;
        ASSERT_EQ(SharedBlocks(), 0u) << "cycle " << n;
    }
}

}  // namespace
