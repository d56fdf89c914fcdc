#include "camera/controller/CIspController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "camera/abi/platform_commands.h"
#include "camera/backend/DepthHist/CDepthHistProc.h"
#include "camera/backend/FrameHistory/CFrameHistoryCedar.h"
#include "camera/bases/CImageSensor/CImageSensorDummy.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/capture/CICBase.h"
#include "camera/controller/defaults_3a.h"
#include "camera/controller/face_detection_commands.h"
#include "camera/controller/property_commands.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "camera/flow/resource/CIspRTResourceManager.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/flow/services/CTuningParamService.h"
#include "camera/focus/filter/CAFTovra.h"
#include "camera/focus/filter/CBlurM.h"
#include "camera/focus/pdaf/engine/sensor_descr.h"
#include "camera/focus/pdaf/engine/sensor_unit.h"
#include "camera/focus/pdaf/filter/CPDAF.h"
#include "kfx/core/CTimeProfiler.h"
#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/LoggedLines.h"

namespace {

// The channels' side: every sensor present, each step succeeding unless told otherwise.
struct sFakeChannels : IIspChannels {
    uint32_t present = 0x3F;
    int startResult = 0;
    int setups = 0, starts = 0, stops = 0, teardowns = 0;
    bool SensorPresent(size_t ch) override { return (present >> ch) & 1; }
    int Setup(uint32_t) override { return order.push_back({'S', 0}), setups++, 0; }
    int Start() override { return starts++, 0; }
    int Stop() override { return stops++, 0; }
    int TearDown(uint32_t) override { return teardowns++, 0; }
    int Reset() override { return 0; }
    // What happened, in order: 'h' and the channel for a hardware set-up, 'S' for the camera's.
    std::vector<std::pair<char, size_t>> order;
    int ChannelHardwareSetup(size_t ch) override { return order.push_back({'h', ch}), 0; }
    // What the generation was last told of channel 0's raw buffers: 1 its own, 0 the host's.
    int localRaw = -1;
    void LocalRawBufferSet(size_t ch, bool on) override {
        if (ch == 0)
            localRaw = on;
    }
    // A channel's set-up answers `setupResult`; the tear-downs of channels are counted.
    int setupResult = 0, channelTearDowns = 0;
    int ChannelSetup(size_t) override { return setupResult; }
    int ChannelTearDown(size_t) override { return channelTearDowns++, 0; }
    int ChannelReset(size_t) override { return 0; }
    int ChannelStart(size_t) override { return startResult; }
    int ChannelStop(size_t, bool) override { return 0; }
    // Serves every id below 0x7000; when `answer` is set, answers that many bytes whatever the
    // frame's length, after reading the last of them.
    uint32_t answer = 0;
    uint8_t lastRead = 0;
    int ChannelCommand(uCIspCmd* frame, uint32_t, uint32_t* replyLength) override {
        served++;
        servedOn.push_back(frame->hdrCh.channel);
        if (answer) {
            auto* bytes = reinterpret_cast<uint8_t*>(frame);
            lastRead = bytes[answer - 1];
            std::memset(bytes + 12, 0x5A, answer - 12);
            *replyLength = answer;
        }
        return frame->hdr.id < 0x7000 ? 0 : -1;
    }
    // The ids that the generation serves in place of the controller's handlers.
    std::vector<uint16_t> own;
    bool ServesChannelCommand(uint16_t id) const override {
        return std::find(own.begin(), own.end(), id) != own.end();
    }
    // Exposure control goes on and off as asked.
    int AEEnable(size_t, bool) override {
        served++;
        return 0;
    }
    // White balance goes on and off as asked, though no channel has a white-balance filter.
    int awbSwitches = 0;
    int AWBEnable(size_t, bool) override { return awbSwitches++, 0; }
    bool configSelected = false;
    // The video flow's output to the visual-inertial block of each channel, as last bound.
    std::vector<std::pair<size_t, bool>> vioBinds;
    int VioOutputBind(size_t ch, bool bind) override { return vioBinds.push_back({ch, bind}), 0; }
    // Channel 0's blur metric, when the test made one.
    CBlurM* blur = nullptr;
    CBlurM* ChannelBlurMetric(size_t ch) override { return ch == 0 ? blur : nullptr; }
    // Channel 5's depth histogram, when the test made one.
    CDepthHistProc* histogram = nullptr;
    CDepthHistProc* ChannelDepthHistogram(size_t ch) override {
        return ch == 5 ? histogram : nullptr;
    }
    // Channel 0's focus filter, when the test made one.
    CAFBase* focus = nullptr;
    CAFBase* ChannelFocus(size_t ch) override { return ch == 0 ? focus : nullptr; }
    CPDAF* pdaf = nullptr;
    CPDAF* ChannelPDAF(size_t ch) override { return ch == 0 ? pdaf : nullptr; }
    bool ChannelConfigSelected(size_t) override { return configSelected; }
    // Where the controller keeps each channel's property record, as the generation was told.
    const sChannelProperties* properties[6]{};
    void PropertiesKept(size_t ch, const sChannelProperties* kept) override {
        properties[ch] = kept;
    }
    int served = 0;
    std::vector<uint16_t> servedOn;  // the channel of each frame served
    // The selected configurations' highest frame rates (Q8).
    uint16_t maxFrameRate[6]{};
    uint16_t ChannelMaxFrameRate(size_t ch) override { return maxFrameRate[ch]; }
    // The host's preview rate and opened channels as the generation was told them.
    int previewRate = -1;
    void SetPreviewFrameRate(uint16_t rate) override { previewRate = rate; }
    uint32_t activeMask = 0;
    void ActiveChannelsSet(uint32_t, uint32_t mask) override { activeMask = mask; }
    // The session's synchronised groups as the generation was last told them.
    std::vector<uint8_t> sessionGroups;
    void MultiCamSessionSet(bool, uint32_t, uint32_t, const uint8_t* groupOf) override {
        sessionGroups =
            groupOf ? std::vector<uint8_t>(groupOf, groupOf + 6) : std::vector<uint8_t>{};
    }
    std::vector<size_t> sessionLeft;  // the channels whose filters left the session
    // The channel's pyramid as the generation was told it: on, chroma, levels.
    uint8_t pyramid[3]{};
    void AuxPyramidSet(size_t, bool on, bool chroma, uint8_t levels) override {
        pyramid[0] = on;
        pyramid[1] = chroma;
        pyramid[2] = levels;
    }
    void MultiCamSessionLeave(size_t ch) override { sessionLeft.push_back(ch); }
    int syncMode = -1;  // the host's synchronised mode as the generation was last told it
    void SyncModeSet(bool on) override { syncMode = on; }
    // The outputs as the generation was given them, and the crops it applied.
    sOutputConfig sized[4]{}, configured[4]{};
    std::vector<std::pair<eBackEndOutput, sOutputRect>> crops;
    int BufferOutputConfigure(size_t, eBackEndOutput o, const sOutputConfig& config) override {
        sized[o] = config;
        return 0;
    }
    int OutputConfigSet(size_t, eBackEndOutput o, const sOutputConfig& config) override {
        configured[o] = config;
        return 0;
    }
    int OutputCropSet(size_t, eBackEndOutput o, const sOutputRect& crop) override {
        crops.push_back({o, crop});
        return 0;
    }
    int frontEndAdjustments = 0;
    int FrontEndAdjust(size_t) override { return frontEndAdjustments++, 0; }
    sProcWindowSetArgs windowArgs{};
    sProcWindowSetArgs ChannelWindowArgs(size_t) override { return windowArgs; }
    // What the second scaler reads, and the generation's debug level.
    uint32_t scalerInput[2]{};
    int debugLevel = 0;
    bool ScalerInputSize(size_t, eBackEndOutput, uint32_t* width, uint32_t* height) override {
        *width = scalerInput[0];
        *height = scalerInput[1];
        return scalerInput[0] != 0;
    }
    int ChannelsDebugLevel() override { return debugLevel; }
    int dmaReports = 0;
    void DMAInfo() override { dmaReports++; }
    // The frame history that every channel shares; none unless a test makes one.
    CFrameHistory* history = nullptr;
    CFrameHistory* ChannelFrameHistory(size_t) override { return history; }
    // The channels' capture filters; none unless a test gives one.
    CICBase* capture[6]{};
    CICBase* ChannelCapture(size_t ch) override { return capture[ch]; }
    // The flow's face detection: each call in order ('E'nable, 'D'isable, 'S'tart, s'T'op and
    // 'Q' for the neural detector's configuration) with its mask or switch; an enable answers
    // `fdEnableResult`.
    std::vector<std::pair<char, uint32_t>> fd;
    int fdEnableResult = 0;
    int FlowFDEnable(size_t, uint32_t mask) override {
        return fd.push_back({'E', mask}), fdEnableResult;
    }
    int FlowFDDisable(size_t, uint32_t mask) override { return fd.push_back({'D', mask}), 0; }
    int FlowFDStart(size_t, uint32_t mask) override { return fd.push_back({'S', mask}), 0; }
    int FlowFDStop(size_t, uint32_t mask) override { return fd.push_back({'T', mask}), 0; }
    int FlowConfigQnfd(uint32_t on, size_t) override { return fd.push_back({'Q', on}), 0; }
    size_t FlowFDBufferOutputSize() override { return 12670; }
    int ChannelSensorKind(size_t, uint32_t* kind) override { return *kind = 0, 0; }
};

// The ISP's chip-ID register of one generation; every other register reads 0.
struct sChipRegisters : kfx::testing::RegisterSpace {
    explicit sChipRegisters(uint32_t chip) : word((chip - 1) << 16) {}
    uint32_t Read(uint64_t address) override { return address == 0x22B800000 ? word : 0; }
    void Write(uint64_t, uint32_t) override {}
    uint32_t word;
};

constexpr uint32_t kStartChannel0 = 1 << 4 | 1;  // mode 1, mask 1

struct sAnswer {
    uint16_t id;
    eCIspCmdStatus status;
    uint32_t length;
};

class ControllerTest : public kfx::testing::FrameworkTest {
protected:
    static void Answer(void* context, uCIspCmd* frame, uint32_t length) {
        static_cast<std::vector<sAnswer>*>(context)->push_back(
            {frame->hdr.id, frame->hdr.status, length});
    }

    // Sends one frame of `length` bytes (at least the header) and returns its answers.
    std::vector<sAnswer> Send(CIspController& c, uint16_t id, uint32_t length, uint16_t channel = 0,
                              uint32_t word8 = 0, uint32_t word12 = 0) {
        std::memset(frame, 0, sizeof frame);
        std::memcpy(frame + 4, &id, 2);
        std::memcpy(frame + 8, &channel, 2);
        if (id < 0x100)
            std::memcpy(frame + 8, &word8, 4);
        std::memcpy(frame + 12, &word12, 4);
        answers.clear();
        c.Process(reinterpret_cast<uCIspCmd*>(frame), length, sizeof frame);
        return answers;
    }
    // Sends a channel frame with its words at their offsets.
    std::vector<sAnswer> SendWords(CIspController& c, uint16_t id, uint32_t length,
                                   std::initializer_list<std::pair<size_t, uint32_t>> words) {
        std::memset(frame, 0, sizeof frame);
        std::memcpy(frame + 4, &id, 2);
        for (const auto& [at, value] : words)
            std::memcpy(frame + at, &value, 4);
        answers.clear();
        c.Process(reinterpret_cast<uCIspCmd*>(frame), length, sizeof frame);
        return answers;
    }
    // Starts channels 0 and 1 in one multi-camera session of one group.
    void StartPairInSession(CIspController& c) {
        ASSERT_EQ(Send(c, CISP_CMD_START, 12, 0, 0b11 << 4 | 1)[0].status, eCIspCmdStatus::Done);
        ASSERT_EQ(SendWords(c, CISP_CMD_MULTICAM_SESSION_CREATE, 64,
                            {{8, 2 | 0b11u << 16}, {36, 1}, {40, 2 | 0b11u << 16}, {44, 1}})[0]
                      .status,
                  eCIspCmdStatus::Done);
    }
    uint32_t At(size_t offset) const {
        uint32_t v;
        std::memcpy(&v, frame + offset, 4);
        return v;
    }

    // As long as the longest frame of the table.
    alignas(8) uint8_t frame[8192]{};
    std::vector<sAnswer> answers;
    sFakeChannels channels;
    CIspController::sConfig Config() {
        return {.channelCount = 6,
                .timestampFrequency = 6'000'000,
                .platformId = 0,
                .answer = &Answer,
                .answerContext = &answers};
    }
};

TEST_F(ControllerTest, ConfigAndAdmissionBeforeAndAfterStart) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    ASSERT_TRUE(c.valid());
    EXPECT_EQ(c.MainState(), CIspController::kMainReady);

    auto a = Send(c, CISP_CMD_CONFIG_GET, 8);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].length, 28u);
    EXPECT_EQ(a[0].status, eCIspCmdStatus::Done);
    EXPECT_EQ(At(8), 6'000'000u);
    EXPECT_EQ(At(12), 6u);
    EXPECT_EQ(At(16), 8u);
    EXPECT_EQ(At(24), 1u);

    // Before START: a streaming command is not accepted now, a set-up command fails, in the
    // channel's machine, which carries the controller's name and the channel's number.
    EXPECT_EQ(Send(c, CISP_CMD_CH_AE_START, 12)[0].status, eCIspCmdStatus::NotAcceptedNow);
    {
        kfx::testing::LoggedLines logged;
        EXPECT_EQ(Send(c, CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 5)[0].status,
                  eCIspCmdStatus::Failed);
        EXPECT_NE(logged.Text().find("ISPFSMCh05: ACTION FAILED"), std::string::npos)
            << logged.Text();
    }
    // A RESET takes every channel out of its synchronised group and ends synchronised running,
    // for the generation too; an open session no longer keeps the algorithms across stops.
    c.SyncRecord(2).skipRatio = 3;
    c.SyncGroups().on = true;
    channels.syncMode = 1;
    c.Session().multiCamSessionEnabled = true;
    EXPECT_EQ(Send(c, CISP_CMD_RESET, 8)[0].status, eCIspCmdStatus::Done);
    EXPECT_EQ(c.SyncRecord(2).skipRatio, 0u);
    EXPECT_FALSE(c.SyncGroups().on);
    EXPECT_EQ(channels.syncMode, 0);
    EXPECT_FALSE(c.Session().multiCamSessionEnabled);

    EXPECT_EQ(Send(c, CISP_CMD_START, 12, 0, kStartChannel0)[0].status, eCIspCmdStatus::Done);
    EXPECT_EQ(c.MainState(), CIspController::kMainStarted);
    EXPECT_EQ(c.ChannelState(0), CIspController::kChSetUp);
    EXPECT_EQ(Send(c, CISP_CMD_RESET, 8)[0].status, eCIspCmdStatus::NotAcceptedNow);
    EXPECT_EQ(Send(c, 0x7FFF, 12)[0].status, eCIspCmdStatus::Failed);
    EXPECT_EQ(Send(c, 0x00FE, 8)[0].status, eCIspCmdStatus::Failed);

    EXPECT_EQ(Send(c, CISP_CMD_CH_START, 12)[0].status, eCIspCmdStatus::Done);
    EXPECT_EQ(c.ChannelState(0), CIspController::kChStreaming);
    EXPECT_EQ(Send(c, CISP_CMD_CH_STOP, 12)[0].status, eCIspCmdStatus::Done);
    EXPECT_EQ(Send(c, CISP_CMD_STOP, 12, 0, 0)[0].status, eCIspCmdStatus::Done);
    EXPECT_EQ(c.ChannelState(0), CIspController::kChIdle);
    EXPECT_EQ(channels.teardowns, 1);
}

TEST_F(ControllerTest, AChannelSetUpAgainStartsFromItsFirstValues) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(Send(c, CISP_CMD_START, 12, 0, kStartChannel0)[0].status, eCIspCmdStatus::Done);
        const sChannelColorCal& cal = c.ColorCal(0);
        EXPECT_EQ(cal.ideal[0], 0x4000);
        EXPECT_EQ(cal.ideal[3], 0x4000);
        EXPECT_FALSE(cal.idealSet);
        EXPECT_FALSE(cal.absOverrideSet);
        EXPECT_TRUE(c.BuffersRecord(0).localRawBuffer);
        EXPECT_EQ(channels.localRaw, 1);
        // The host's choice of raw buffers reaches the generation.
        ASSERT_EQ(SendWords(c, CISP_CMD_CH_LOCAL_RAW_BUFFER_ENABLE, 14, {{12, 0}})[0].status,
                  eCIspCmdStatus::Done);
        EXPECT_EQ(channels.localRaw, 0);
        EXPECT_FALSE(c.BuffersRecord(0).localRawBuffer);
        EXPECT_EQ(c.SyncRecord(0).skipRatio, 0u);
        EXPECT_EQ(c.FaceDetectionRecord(0).fdInputWidth, 448u);
        // What the host sets lasts until the channel is torn down.
        c.ColorCal(0).ideal[0] = 0x3000;
        c.ColorCal(0).idealSet = true;
        c.SyncRecord(0).skipRatio = 2;
        ASSERT_EQ(Send(c, CISP_CMD_STOP, 12, 0, 0)[0].status, eCIspCmdStatus::Done);
    }
}

TEST_F(ControllerTest, StartRunsTheNamedChannelsHardwareSetUpBeforeTheCamerasOnce) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    channels.present = 0b001;  // channel 2 has no sensor
    EXPECT_EQ(Send(c, CISP_CMD_START, 12, 0, 0b101 << 4 | 1)[0].status, eCIspCmdStatus::Done);
    using Step = std::pair<char, size_t>;
    EXPECT_EQ(channels.order, (std::vector<Step>{{'h', 0}, {'h', 2}, {'S', 0}}));
    // A second START sets up no hardware of a started channel, but again that of the one whose
    // sensor did not answer; the camera is set up once.
    channels.order.clear();
    EXPECT_EQ(Send(c, CISP_CMD_START, 12, 0, 0b101 << 4 | 1)[0].status, eCIspCmdStatus::Done);
    EXPECT_EQ(channels.order, (std::vector<Step>{{'h', 2}}));
    EXPECT_EQ(Send(c, CISP_CMD_STOP, 12, 0, 0)[0].status, eCIspCmdStatus::Done);
}

TEST_F(ControllerTest, EveryTableIdAnsweredOnceWithShortFrameAndBadChannel) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    Send(c, CISP_CMD_START, 12, 0, kStartChannel0);
    for (uint16_t id = 0; id < 0xFFFF; id++) {
        const sHostCommand* row = CIspController::Find(id);
        if (!row)
            continue;
        SCOPED_TRACE(row->name);
        ASSERT_LE(row->leastLength, sizeof frame);
        if (row->leastLength > 8) {
            auto a = Send(c, id, row->leastLength - 1);
            ASSERT_EQ(a.size(), 1u);
            EXPECT_EQ(a[0].status, eCIspCmdStatus::Failed);
        }
        if (row->channel) {
            auto a = SendWords(c, id, row->leastLength, {{8, 6}});
            ASSERT_EQ(a.size(), 1u);
            EXPECT_EQ(a[0].status, eCIspCmdStatus::Failed);
        }
    }
    // A frame too short for a channel header on an id outside the table.
    EXPECT_EQ(Send(c, CISP_CMD_CH_AE_START, 10)[0].status, eCIspCmdStatus::Failed);
}

// The time-of-flight compliance query is answered by the channel's depth histogram with its
// record; a channel without one refuses it.
TEST_F(ControllerTest, TheProjectorComplianceComesFromTheChannelsDepthHistogram) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    ASSERT_EQ(Send(c, CISP_CMD_START, 12, 0, 1 << 9 | 1)[0].status, eCIspCmdStatus::Done);
    const auto ask = [&](uint16_t ch) {
        std::memset(frame, 0, sizeof frame);
        std::memset(frame + 12, 0xEE, sizeof(sCIspTofProjectorCompliance));
        return Send(c, CISP_CMD_CH_TOF_PROJECTOR_COMPLIANCE_GET, 12, ch);
    };
    auto none = ask(5);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].status, eCIspCmdStatus::Failed);

    CDepthHistProc histogram("DepthHist5", nullptr, 60);
    ASSERT_TRUE(histogram.Valid());
    ASSERT_EQ(histogram.Start(), 0);
    channels.histogram = &histogram;
    auto answer = ask(5);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].status, eCIspCmdStatus::Done);
    EXPECT_EQ(answer[0].length, sizeof(sCIspCmdChTofProjectorComplianceGet));
    // Without a sensor the record says so and the rest of it is cleared.
    EXPECT_EQ(frame[offsetof(sCIspCmdChTofProjectorComplianceGet, compliance)], 4u);
    EXPECT_EQ(At(12 + offsetof(sCIspTofProjectorCompliance, sensorParam1)), 0u);
    EXPECT_EQ(frame[sizeof(sCIspCmdChTofProjectorComplianceGet) - 1], 0u);
    channels.histogram = nullptr;
}

TEST_F(ControllerTest, AnAnswerLongerThanTheHostsFrameNeverReachesPastIt) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    ASSERT_EQ(Send(c, CISP_CMD_START, 12, 0, kStartChannel0)[0].status, eCIspCmdStatus::Done);
    constexpr uint16_t kId = 0x6F00;
    ASSERT_EQ(CIspController::Find(kId), nullptr);
    channels.answer = 40;
    struct {
        uint32_t length;
        eCIspCmdStatus status;
        uint32_t reply;
    } cases[] = {
        {16, eCIspCmdStatus::Failed, 0},
        {39, eCIspCmdStatus::Failed, 0},
        {40, eCIspCmdStatus::Done, 40},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.length);
        alignas(8) uint8_t host[64];
        std::memset(host, 0xA5, sizeof host);
        std::memset(host, 0, 12);
        std::memcpy(host + 4, &kId, 2);
        answers.clear();
        c.Process(reinterpret_cast<uCIspCmd*>(host), k.length, k.length);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].status, k.status);
        EXPECT_EQ(answers[0].length, k.reply);
        // Past the frame the handler read nothing of the host's and wrote nothing there.
        EXPECT_EQ(channels.lastRead, k.length >= 40 ? 0xA5 : 0);
        EXPECT_TRUE(
            std::all_of(host + k.length, host + sizeof host, [](uint8_t b) { return b == 0xA5; }));
        // Within it the handler's bytes come back.
        EXPECT_EQ(host[12], 0x5A);
    }
}

TEST_F(ControllerTest, AnIdTheGenerationServesItselfIsAnsweredByTheGenerationAlone) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    ASSERT_EQ(Send(c, CISP_CMD_START, 12, 0, kStartChannel0)[0].status, eCIspCmdStatus::Done);
    // The controller's own handler needs a white-balance filter, which the fake has not.
    EXPECT_EQ(Send(c, CISP_CMD_CH_HR_UPDATE_SUSPEND, 12)[0].status, eCIspCmdStatus::Failed);
    channels.own = {CISP_CMD_CH_HR_UPDATE_SUSPEND};
    const int before = channels.served;
    const auto a = Send(c, CISP_CMD_CH_HR_UPDATE_SUSPEND, 12);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].status, eCIspCmdStatus::Done);
    EXPECT_EQ(channels.served, before + 1);
}

// A channel without a white-balance filter takes the white-balance commands as done and leaves
// the white balance alone, whatever their payload says (a list's count that its frame cannot
// hold included); only the other cameras' list of models is refused there.
TEST_F(ControllerTest, WhiteBalanceCommandsOnAChannelWithoutWhiteBalanceDoNothing) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    ASSERT_EQ(Send(c, CISP_CMD_START, 12, 0, kStartChannel0)[0].status, eCIspCmdStatus::Done);
    constexpr uint32_t kOverlongCount = 1000;
    struct {
        uint16_t id;
        uint32_t length;
        eCIspCmdStatus status;
        uint32_t word12 = 0;
    } const cases[] = {
        {CISP_CMD_CH_AWB_START, 12, eCIspCmdStatus::Done},
        {CISP_CMD_CH_AWB_STOP, 12, eCIspCmdStatus::Done},
        {CISP_CMD_CH_AWB_UPDATE_SUSPEND, 12, eCIspCmdStatus::Done},
        {CISP_CMD_TOVRA_CH_AWB_SCHEME_SET, 13, eCIspCmdStatus::Done},
        {CISP_CMD_TOVRA_CH_AWB_HISTOGRAM_WEIGHT_SET, 16, eCIspCmdStatus::Done, 200},
        {CISP_CMD_TOVRA_CH_AWB_PROJECTION_POINT_SET, 16, eCIspCmdStatus::Done, kOverlongCount},
        {CISP_CMD_TOVRA_CH_AWB_HISTOGRAM_X_TO_CCT_LUT_SET, 16, eCIspCmdStatus::Done,
         kOverlongCount},
        {CISP_CMD_TOVRA_CH_AWB_POST_TINT_PARAM_SET, 16, eCIspCmdStatus::Done, kOverlongCount},
        {CISP_CMD_TOVRA_CH_AWB_SKIN_TO_WHITE_LUT_SET, 16, eCIspCmdStatus::Done, kOverlongCount},
        {CISP_CMD_TOVRA_CH_AWB_DAYLIGHT_PROJECTION_POINT_SET, 16, eCIspCmdStatus::Done,
         kOverlongCount},
        {CISP_CMD_TOVRA_CH_AWB_SNOWSCENE_PROJECTION_POINT_SET, 16, eCIspCmdStatus::Done,
         kOverlongCount},
        {CISP_CMD_TOVRA_CH_AWB_SLAVE_CAMERA_LIST_COLOR_MATCHING_MODEL_SET, 16,
         eCIspCmdStatus::Failed},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.id);
        const auto a = Send(c, k.id, k.length, 0, 0, k.word12);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].status, k.status);
    }
    EXPECT_EQ(channels.awbSwitches, 0);
    // The warning that the command was not for the channel is logged from the warning level on.
    for (const int level : {19, 20}) {
        SCOPED_TRACE(level);
        channels.debugLevel = level;
        kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
        EXPECT_EQ(Send(c, CISP_CMD_CH_AWB_STOP, 12)[0].status, eCIspCmdStatus::Done);
        EXPECT_EQ(
            logged.Text().find("WRN: Cmd 769 is not valid for channel 0\n") != std::string::npos,
            level == 20)
            << logged.Text();
    }
}

// On a channel without auto-focus a command that needs it does nothing and answers 0, and the
// warning level hears of it; the one-shot scan is no such command.
TEST_F(ControllerTest, AFocusCommandForAChannelWithoutAutoFocusIsNotRun) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    ASSERT_EQ(Send(c, CISP_CMD_START, 12, 0, kStartChannel0)[0].status, eCIspCmdStatus::Done);
    ASSERT_EQ(c.Focus(0), nullptr);
    struct Case {
        uint16_t id;
        uint32_t length;
        bool warned;
    };
    for (const int level : {19, 20})
        for (const Case k : {Case{CISP_CMD_CH_AF_UPDATE_SUSPEND, 12, true},
                             Case{CISP_CMD_TOVRA_CH_AF_PHASE_PIXELS_CONTROL, 16, true},
                             Case{CISP_CMD_CH_AF_ONE_SHOT, 12, false}}) {
            SCOPED_TRACE(testing::Message() << "level " << level << " id " << std::hex << k.id);
            channels.debugLevel = level;
            kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
            EXPECT_EQ(Send(c, k.id, k.length)[0].status, eCIspCmdStatus::Done);
            const std::string line =
                "WRN: Cmd " + std::to_string(k.id) + " is not valid for channel 0\n";
            EXPECT_EQ(logged.Text().find(line) != std::string::npos, k.warned && level == 20)
                << logged.Text();
        }
    channels.debugLevel = 0;
    EXPECT_EQ(Send(c, CISP_CMD_STOP, 12, 0, 0)[0].status, eCIspCmdStatus::Done);
}

// A quad-pixel sensor switches its own contexts: an enable only records the mode. A disable or a
// set still goes to the exposure, which this channel lacks, so they fail.
TEST_F(ControllerTest, OnlyAContextSwitchEnableLeavesAQuadPixelSensorAlone) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    ASSERT_EQ(Send(c, CISP_CMD_START, 12, 0, kStartChannel0)[0].status, eCIspCmdStatus::Done);
    channels.configSelected = true;
    c.ToneRecord(0).quadPixelMode = 1;
    EXPECT_EQ(Send(c, CISP_CMD_TOVRA_CH_CONTEXTSWITCH_ENABLE, 14, 0, 0, 2)[0].status,
              eCIspCmdStatus::Done);
    EXPECT_EQ(c.ToneRecord(0).contextSwitchMode, 3u);
    EXPECT_EQ(Send(c, CISP_CMD_TOVRA_CH_CONTEXTSWITCH_SET, 14, 0, 0, 1)[0].status,
              eCIspCmdStatus::Failed);
    EXPECT_EQ(c.ToneRecord(0).contextSwitchMode, 2u);
    EXPECT_EQ(Send(c, CISP_CMD_TOVRA_CH_CONTEXTSWITCH_DISABLE, 12)[0].status,
              eCIspCmdStatus::Failed);
    EXPECT_EQ(c.ToneRecord(0).contextSwitchMode, 0u);
}

// A suspended visual-inertial block loses the video flow's output and gets it back on resume,
// even where no algorithm control takes the suspension (which fails the command).
// Page 0x67 is the channel's blur metric's: writes and reads reach it and read back, a refused
// value keeps the old one, and a channel without one answers without a value. Ids that nothing
// owns yet leave the strobe drivers' frame count alone; only 0x0C sets it.
TEST_F(ControllerTest, BlurMetricPropertiesReachTheChannelsFilter) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    CBlurM blur("BlurM00", nullptr, 123, 0);
    ASSERT_TRUE(blur.Valid());
    channels.blur = &blur;
    struct Case {
        uint32_t id, value, expected;
    };
    for (const Case k : {Case{CBlurM::ISP_PROPERTY_BLURM_RPC_MODE, 1, 1},
                         Case{CBlurM::ISP_PROPERTY_BLURM_RPC_MODE, 3, 1},
                         Case{CBlurM::ISP_PROPERTY_BLURM_WRITE, 2, 2},
                         Case{CBlurM::ISP_PROPERTY_BLURM_LOG, 0x101, 0x101}}) {
        SCOPED_TRACE(k.id);
        EXPECT_EQ(property_commands::PropertyWrite(c, 0, k.id, k.value), 0);
        uint32_t read = 0xFFFF;
        EXPECT_EQ(property_commands::PropertyRead(c, 0, k.id, &read), 0);
        EXPECT_EQ(read, k.expected);
    }
    uint32_t read = 0xFFFF;
    EXPECT_EQ(property_commands::PropertyWrite(c, 1, CBlurM::ISP_PROPERTY_BLURM_WRITE, 5), 0);
    EXPECT_EQ(property_commands::PropertyRead(c, 1, CBlurM::ISP_PROPERTY_BLURM_WRITE, &read), 0);
    EXPECT_EQ(read, 0xFFFFu) << "channel 1 has no blur metric";
    channels.blur = nullptr;

    CStrobeDriver::strobe_hi_period_frames = 2;
    for (const uint32_t id : {0x05u, 0x717u, 0x732u})
        EXPECT_EQ(property_commands::PropertyWrite(c, 0, id, 9), 0) << id;
    // The channel's high-rate focus flag reads back as a switch, and sets nothing else.
    for (const auto [value, expected] : {std::pair{9u, 1u}, std::pair{0u, 0u}}) {
        uint32_t highRate = 0xFFFF;
        EXPECT_EQ(property_commands::PropertyWrite(c, 0, 0x700, value), 0);
        EXPECT_EQ(property_commands::PropertyRead(c, 0, 0x700, &highRate), 0);
        EXPECT_EQ(highRate, expected);
        EXPECT_EQ(c.PropertyRecord(1).highRateFocus, false) << "the channel's own";
        ASSERT_EQ(channels.properties[0], &c.PropertyRecord(0)) << "the record a selection reads";
    }
    EXPECT_EQ(CStrobeDriver::strobe_hi_period_frames, 2u);
    EXPECT_EQ(property_commands::PropertyWrite(c, 0, 0x0C, 4), 0);
    EXPECT_EQ(CStrobeDriver::strobe_hi_period_frames, 4u);
}

// A channel's focus defaults give its engine the sensor tuning's peak-tracking speed table and
// the channel its default focus window, switched on.
TEST_F(ControllerTest, TheFocusDefaultsGiveTheEngineTheTuningsSpeedTable) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    CAFTovra focus("AFDualPrime", nullptr, 40, 0, 6);
    ASSERT_EQ(focus.Start(), 0);
    channels.focus = &focus;
    CTuningParamService service("Tuning", nullptr);
    CSensorTuningParam tuning("SensorTuning", nullptr);
    ASSERT_EQ(service.TuningParamRegister(0, &tuning), 0);
    ASSERT_NE(tuning.PeakTrackingSpeedTable(), nullptr);
    EXPECT_FALSE(c.FocusRecord(0).defaultWindowEnable);
    EXPECT_EQ(DefaultSetupAF(c, 0), 0);
    EXPECT_EQ(focus.Engine(0)->speedTable, tuning.PeakTrackingSpeedTable());
    const sChannelFocus& window = c.FocusRecord(0);
    EXPECT_TRUE(window.defaultWindowEnable);
    std::array<uint16_t, 4> placed{};
    std::copy(std::begin(window.defaultWindow), std::end(window.defaultWindow), placed.begin());
    EXPECT_EQ(placed, (std::array<uint16_t, 4>{50, 50, 900, 900}));
    service.TuningParamUnregister(0);
    channels.focus = nullptr;
    EXPECT_EQ(focus.Stop(), 0);
}

// The host's focus hint starts what the channel's hint strategy names: peak tracking with the
// stored direction and parameter, a one-shot scan (which ends continuous focus), or nothing; the
// request is marked as the channel's own, not the group's. While the focus-now hint owns the lens
// the command answers without acting. Focus tracking sets the filter's two switches.
TEST_F(ControllerTest, TheFocusHintStartsWhatTheChannelsStrategyNames) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    CAFTovra focus("AFDualPrime", nullptr, 40, 0, 6);
    ASSERT_EQ(focus.Start(), 0);
    channels.focus = &focus;
    Send(c, CISP_CMD_START, 12, 0, kStartChannel0);
    constexpr uint32_t kGroupFocus = 0x72B, kOwned = 0x741;
    CAFTovra::sCAFCameraFocusState& s = *focus.State(0);
    sChannelFocus& record = c.FocusRecord(0);
    auto hint = [&] { return Send(c, CISP_CMD_TOVRA_CH_AF_FOCUS_HINT, 12)[0].status; };

    struct Case {
        sChannelFocus::eHintStrategy strategy;
        bool owned;
        uint32_t direction;  // what peak tracking was started with; 9 when it was not
        uint8_t cafAfter;
    };
    for (const Case k : {Case{sChannelFocus::kHintNone, false, 9, 1},
                         Case{sChannelFocus::kHintPeakTracking, true, 9, 1},
                         Case{sChannelFocus::kHintPeakTracking, false, 2, 0},
                         Case{sChannelFocus::kHintOneShot, false, 9, 0}}) {
        SCOPED_TRACE(testing::Message() << int{k.strategy} << " owned " << k.owned);
        ASSERT_EQ(focus.ContinuousFocusEnable(0, true, 0), 0);
        ASSERT_EQ(property_commands::PropertyWrite(c, 0, kOwned, k.owned), 0);
        ASSERT_EQ(property_commands::PropertyWrite(c, 0, kGroupFocus, 1), 0);
        s.trackDirection = 9;
        record.hintStrategy = k.strategy;
        record.hintTracking[0] = 2;
        record.hintTracking[1] = 5;
        EXPECT_EQ(hint(), eCIspCmdStatus::Done);
        EXPECT_EQ(s.trackDirection, k.direction);
        if (k.direction == 2)
            EXPECT_EQ(s.trackParam, 5u);
        EXPECT_EQ(s.cafEnabled, k.cafAfter);
        uint32_t group = 0xFFFF;
        EXPECT_EQ(property_commands::PropertyRead(c, 0, kGroupFocus, &group), 0);
        EXPECT_EQ(group, k.owned ? 1u : 0u) << "a channel's own request";
    }
    ASSERT_EQ(property_commands::PropertyWrite(c, 0, kOwned, 0), 0);

    for (const uint32_t on : {1u, 0u}) {
        ASSERT_EQ(
            SendWords(c, CISP_CMD_TOVRA_CH_AF_FOCUS_TRACKING_ENABLE, 13, {{12, on}})[0].status,
            eCIspCmdStatus::Done);
        for (const uint32_t id : {0x718u, 0x719u}) {
            uint32_t read = 0xFFFF;
            EXPECT_EQ(property_commands::PropertyRead(c, 0, id, &read), 0);
            EXPECT_EQ(read, on) << id;
        }
    }
    EXPECT_EQ(SendWords(c, CISP_CMD_TOVRA_CH_AF_FOCUS_TRACKING_ENABLE, 12, {})[0].status,
              eCIspCmdStatus::Failed)
        << "a frame without the switch";
    Send(c, CISP_CMD_STOP, 12, 0, 0);
    channels.focus = nullptr;
    EXPECT_EQ(focus.Stop(), 0);
}

// A capture that keeps what it was last told of the exposure's hand-back after a high-rate scan.
struct HandBackCapture : CICBase {
    HandBackCapture() : CICBase("IC", nullptr, 40, 0, 6, 11) {}
    int Run() override { return 0; }
    int Cmd(sCIOObjectCmd* frame, int) override {
        constexpr int32_t kHighRateScanHandsBackExposure = 83;
        if (frame->id == kHighRateScanHandsBackExposure)
            handBack = frame->params[kICCmdFieldsOffset];
        frame->status = 0;
        return 0;
    }
    int handBack = -1;
};

// A one-shot scan, asked for by the host or by the hint's strategy, gives the exposure back at
// its end when the exposure control is off or suspended, and leaves it to the control otherwise.
TEST_F(ControllerTest, AOneShotScanHandsTheExposureBackUnlessItsControlRuns) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    CAFTovra focus("AFDualPrime", nullptr, 40, 0, 6);
    ASSERT_EQ(focus.Start(), 0);
    channels.focus = &focus;
    Send(c, CISP_CMD_START, 12, 0, kStartChannel0);
    HandBackCapture capture;
    channels.capture[0] = &capture;
    c.FocusRecord(0).hintStrategy = sChannelFocus::kHintOneShot;
    struct Case {
        bool enabled, suspended;
        int handBack;
    };
    for (const uint16_t id : {CISP_CMD_CH_AF_ONE_SHOT, CISP_CMD_TOVRA_CH_AF_FOCUS_HINT})
        for (const Case k : {Case{true, false, 0}, Case{false, false, 1}, Case{true, true, 1}}) {
            SCOPED_TRACE(testing::Message() << std::hex << id << " enabled " << k.enabled
                                            << " suspended " << k.suspended);
            c.ExposureRecord(0).aeEnabled = k.enabled;
            c.ExposureSuspendedSet(0, k.suspended);
            capture.handBack = -1;
            EXPECT_EQ(Send(c, id, 12)[0].status, eCIspCmdStatus::Done);
            EXPECT_EQ(capture.handBack, k.handBack);
        }
    c.ExposureSuspendedSet(0, false);
    channels.capture[0] = nullptr;
    Send(c, CISP_CMD_STOP, 12, 0, 0);
    channels.focus = nullptr;
    EXPECT_EQ(focus.Stop(), 0);
}

// With phase detection configured on the channel the host's focus hint goes to the focus filter,
// which asks for a refocus whatever the channel's hint strategy names; without it the strategy
// runs. Phase detection hears the hint either way.
TEST_F(ControllerTest, WithPhaseDetectionTheFocusHintAsksTheFilterForARefocus) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    CAFTovra focus("AFDualPrime", nullptr, 40, 0, 6);
    ASSERT_EQ(focus.Start(), 0);
    CPDAF pdaf("PDAF", nullptr, 122, 6);
    ASSERT_EQ(pdaf.Start(), 0);
    channels.focus = &focus;
    channels.pdaf = &pdaf;
    Send(c, CISP_CMD_START, 12, 0, kStartChannel0);
    CAFTovra::sCAFCameraFocusState& s = *focus.State(0);
    sChannelFocus& record = c.FocusRecord(0);
    record.hintStrategy = sChannelFocus::kHintPeakTracking;
    record.hintTracking[0] = 2;
    record.hintTracking[1] = 5;
    static const PDAF::SensorUnit unit{};
    PDAF::Sensor sensor{};
    sensor.descr = PDAF::SensorDescr::Get(static_cast<PDAF::SensorID>(0));
    sensor.unit = &unit;
    sensor.windowWidth = 4096;
    sensor.windowHeight = 3072;
    sensor.binningX = sensor.binningY = 1;
    uint64_t heard = 0;
    for (const bool configured : {false, true}) {
        SCOPED_TRACE(testing::Message() << "phase detection " << configured);
        if (configured)
            ASSERT_EQ(pdaf.configure(0, sensor), 0);
        ASSERT_EQ(pdaf.isEnabled(0), configured);
        s.refocusRequest = 0;
        s.trackDirection = 9;
        EXPECT_EQ(Send(c, CISP_CMD_TOVRA_CH_AF_FOCUS_HINT, 12)[0].status, eCIspCmdStatus::Done);
        ASSERT_EQ(focus.PropertyWrite(0, CAFBase::kPropInfo, 0, -1), 0);  // the hint has run
        EXPECT_EQ(s.refocusRequest, configured ? 1 : 0);
        EXPECT_EQ(s.trackDirection, configured ? 9u : 2u) << "the strategy's peak tracking";
        uint32_t logging = 0;
        ASSERT_EQ(pdaf.PropertyRead(0, CPDAF::kPropLogging, &logging), 0);  // it has heard it
        EXPECT_EQ(pdaf.hintCount(0), ++heard);
    }
    Send(c, CISP_CMD_STOP, 12, 0, 0);
    channels.focus = nullptr;
    channels.pdaf = nullptr;
    EXPECT_EQ(pdaf.Stop(), 0);
    EXPECT_EQ(focus.Stop(), 0);
}

// The focus filter's ids reach the channel's filter and read back; an id it does not keep is
// refused, and a channel without a filter answers without a value. The host's new-statistics
// switch reaches the filter too and reads back.
TEST_F(ControllerTest, FocusPropertiesAndTheNewStatisticsSwitchReachTheChannelsFilter) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    CAFTovra focus("AFDualPrime", nullptr, 40, 0, 6);
    ASSERT_EQ(focus.Start(), 0);
    channels.focus = &focus;
    constexpr uint32_t kBlurStats = 0x748, kReportBusy = 0x733, kContinuousMode = 0x701,
                       kGroupFocus = 0x72B, kSlavePosition = 0x729;
    struct Row {
        uint32_t id, value, read;
    };
    // The continuous-focus mode 2 reads back as continuous focus on; the slave camera's
    // position is read only.
    for (const Row r : {Row{kBlurStats, 1, 1}, Row{kReportBusy, 0, 0}, Row{kContinuousMode, 2, 1},
                        Row{kGroupFocus, 1, 1}, Row{kSlavePosition, 7, 0}}) {
        SCOPED_TRACE(r.id);
        EXPECT_EQ(property_commands::PropertyWrite(c, 0, r.id, r.value), 0);
        uint32_t read = 0xFFFF;
        EXPECT_EQ(property_commands::PropertyRead(c, 0, r.id, &read), 0);
        EXPECT_EQ(read, r.read);
    }
    // 0x07 sets the controller's flag and goes on to the filter.
    EXPECT_EQ(property_commands::PropertyWrite(c, 0, 0x07, 1), 0);
    EXPECT_TRUE(c.ControllerFlag(0x07));
    uint32_t read = 0xFFFF;
    EXPECT_EQ(property_commands::PropertyRead(c, 1, kBlurStats, &read), 0);
    EXPECT_EQ(read, 0xFFFFu) << "channel 1 has no focus filter";

    Send(c, CISP_CMD_START, 12, 0, kStartChannel0);
    ASSERT_EQ(SendWords(c, CISP_CMD_CH_AF_NEWCBAFSTATS_SET, 16, {{12, 1}})[0].status,
              eCIspCmdStatus::Done);
    const auto answer = Send(c, CISP_CMD_CH_AF_NEWCBAFSTATS_GET, 16);
    ASSERT_EQ(answer[0].status, eCIspCmdStatus::Done);
    EXPECT_EQ(frame[12], 1) << "answered in the frame";
    EXPECT_EQ(SendWords(c, CISP_CMD_CH_AF_NEWCBAFSTATS_SET, 12, {})[0].status,
              eCIspCmdStatus::Failed)
        << "a frame without the switch";
    Send(c, CISP_CMD_STOP, 12, 0, 0);
    channels.focus = nullptr;
    EXPECT_EQ(focus.Stop(), 0);
}

TEST_F(ControllerTest, VioSuspendUnbindsAndResumeBindsTheVideoFlowsOutput) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    ASSERT_EQ(Send(c, CISP_CMD_START, 12, 0, kStartChannel0)[0].status, eCIspCmdStatus::Done);
    EXPECT_EQ(Send(c, CISP_CMD_CH_VIO_SET_SUSPEND_RESUME, 16, 0, 0, 1)[0].status,
              eCIspCmdStatus::Failed);
    Send(c, CISP_CMD_CH_VIO_SET_SUSPEND_RESUME, 16, 0, 0, 0);
    const std::vector<std::pair<size_t, bool>> expected = {{0, false}, {0, true}};
    EXPECT_EQ(channels.vioBinds, expected);
}

TEST_F(ControllerTest, FailedChannelStartIsReportedAndLeavesChannelStopped) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    Send(c, CISP_CMD_START, 12, 0, kStartChannel0);
    channels.startResult = -1;
    EXPECT_EQ(Send(c, CISP_CMD_CH_START, 12)[0].status, eCIspCmdStatus::Failed);
    EXPECT_EQ(c.ChannelState(0), CIspController::kChSetUp);
    channels.startResult = 0;
    EXPECT_EQ(Send(c, CISP_CMD_CH_START, 12)[0].status, eCIspCmdStatus::Done);
    EXPECT_EQ(c.ChannelState(0), CIspController::kChStreaming);
    Send(c, CISP_CMD_STOP, 12, 0, 0);
    EXPECT_EQ(c.ChannelState(0), CIspController::kChIdle);
}

// A channel whose set-up failed (its statistics filter could not give its layout) is left idle
// by START, which answers for the camera: the channel's commands fail as not ready, nothing of
// the set-up's later steps ran, and STOP has nothing of it to tear down. The next START sets it up.
TEST_F(ControllerTest, AChannelWhoseSetUpFailsStaysIdleUntilTheNextStart) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    channels.setupResult = -2;
    EXPECT_EQ(Send(c, CISP_CMD_START, 12, 0, kStartChannel0)[0].status, eCIspCmdStatus::Done);
    EXPECT_EQ(c.ChannelState(0), CIspController::kChIdle);
    EXPECT_EQ(c.startedMask(), 0u);
    EXPECT_EQ(channels.localRaw, -1) << "the raw-buffer choice comes after a set-up";
    {
        kfx::testing::LoggedLines logged;
        EXPECT_EQ(Send(c, CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16)[0].status, eCIspCmdStatus::Failed);
        EXPECT_NE(logged.Text().find("CH = 0 NOT READY"), std::string::npos) << logged.Text();
    }
    EXPECT_EQ(Send(c, CISP_CMD_CH_START, 12)[0].status, eCIspCmdStatus::NotAcceptedNow);
    EXPECT_EQ(channels.served, 0);

    channels.setupResult = 0;
    EXPECT_EQ(Send(c, CISP_CMD_START, 12, 0, kStartChannel0)[0].status, eCIspCmdStatus::Done);
    EXPECT_EQ(c.ChannelState(0), CIspController::kChSetUp);
    EXPECT_EQ(c.startedMask(), 1u);
    EXPECT_EQ(channels.setups, 1) << "the camera is set up once";
    EXPECT_EQ(Send(c, CISP_CMD_STOP, 12, 0, 0)[0].status, eCIspCmdStatus::Done);
    EXPECT_EQ(channels.channelTearDowns, 1);
    EXPECT_EQ(c.ChannelState(0), CIspController::kChIdle);
}

TEST_F(ControllerTest, AdmissionFollowsMainAndChannelStates) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    using S = eCIspCmdStatus;
    struct sStep {
        uint16_t id;
        uint32_t word12;
        S status;
        bool served;
    };
    auto run = [&](std::initializer_list<sStep> steps) {
        for (const sStep& k : steps) {
            SCOPED_TRACE(k.id);
            const int before = channels.served;
            const sHostCommand* row = CIspController::Find(k.id);
            const uint32_t length = std::max<uint32_t>(16, row ? row->leastLength : 0);
            const auto a = Send(c, k.id, length, 0, 0, k.word12);
            ASSERT_EQ(a.size(), 1u);
            EXPECT_EQ(a[0].status, k.status);
            EXPECT_EQ(channels.served - before, k.served ? 1 : 0);
        }
    };
    // A bus access past the channels goes to its own handler at once, even before START, and
    // never to the generation: there is no bus 16.
    const auto bus = Send(c, CISP_CMD_CH_I2C_READ, 32, 0x10);
    ASSERT_EQ(bus.size(), 1u);
    EXPECT_EQ(bus[0].status, S::Failed);
    EXPECT_EQ(channels.served, 0);
    // Before START: the any-time set runs on an idle channel, everything else waits.
    run({{CISP_CMD_CH_INFO_GET, 0, S::Done, true},
         {CISP_CMD_CH_AE_START, 0, S::NotAcceptedNow, false},
         {CISP_CMD_CH_CROP_SET, 0, S::Failed, false}});
    Send(c, CISP_CMD_START, 12, 0, kStartChannel0);
    run({{CISP_CMD_CH_FOCUS_POSITION_SET, 0, S::NotAcceptedNow, false},
         {CISP_CMD_CH_AE_START, 0, S::Done, true},
         // Table commands with handlers of their own never reach the generation: without a
         // white-balance filter its commands do nothing, without a capture a sensor's fail.
         {CISP_CMD_CH_AWB_CCT_MANUAL, 0, S::Done, false},
         {CISP_CMD_CH_SENSOR_TEMPERATURE_GET, 0, S::Failed, false},
         {CISP_CMD_CH_STANDBY, 1, S::NotAcceptedNow, false},  // a ready channel has no standby
         {CISP_CMD_CH_START, 0, S::Done, false},
         {CISP_CMD_CH_START, 0, S::Done, false},  // already streaming: nothing to do
         // Streaming, a focus command is admitted, and refused: there is no focus filter.
         {CISP_CMD_CH_FOCUS_POSITION_SET, 0, S::Failed, false},
         {CISP_CMD_CH_SENSOR_NVM_GET, 0, S::NotAcceptedNow, false},
         {0x7FFF, 0, S::Failed, true},
         {CISP_CMD_CH_STANDBY, 1, S::Done, false},
         {CISP_CMD_CH_STOP, 0, S::Done, false}});
    EXPECT_EQ(c.ChannelState(0), CIspController::kChReady);
    Send(c, CISP_CMD_STOP, 12, 0, 0);
}

TEST_F(ControllerTest, OutputConfigurationsAreKeptSizedAndAnswered) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    Send(c, CISP_CMD_START, 12, 0, kStartChannel0);
    using S = eCIspCmdStatus;
    // 1920 x 1080, range 1, format 0, strides 1920 and 1920, 8 padding rows, buffer 1088 lines.
    const std::initializer_list<std::pair<size_t, uint32_t>> main = {
        {12, 1920}, {16, 1080}, {20, 1}, {24, 0}, {28, 1920}, {32, 1920}, {40, 8}, {44, 1088}};
    // A 52-byte frame has no buffer width: the width is taken.
    ASSERT_EQ(SendWords(c, CISP_CMD_CH_OUTPUT_CONFIG_SET, 52, main)[0].status, S::Done);
    EXPECT_EQ(channels.sized[kOutputMain].bufferWidth, 1920u);
    EXPECT_EQ(channels.configured[kOutputMain].paddingRows, 8u);
    // The second scaler has no padding rows, and its range is the main output's too.
    ASSERT_EQ(SendWords(c, CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, 56,
                        {{12, 640}, {16, 480}, {20, 2}, {24, 1}, {28, 640}, {40, 8}, {52, 704}})[0]
                  .status,
              S::Done);
    EXPECT_EQ(channels.configured[kOutputScl1].paddingRows, 0u);
    EXPECT_EQ(channels.configured[kOutputScl1].bufferWidth, 704u);

    struct {
        uint16_t id;
        uint32_t length, replyLength;
        uint32_t width, format, range, stride1, bufferWidth;
    } const gets[] = {
        // The answer gives the format before the range; the buffer width only into 56 bytes.
        {CISP_CMD_CH_OUTPUT_CONFIG_GET, 56, 56, 1920, 0, 2, 1920, 1920},
        {CISP_CMD_CH_OUTPUT_CONFIG_GET, 52, 48, 1920, 0, 2, 1920, 0},
        // One plane: no second stride.
        {CISP_CMD_CH_OUTPUT_CONFIG_SCL1_GET, 56, 56, 640, 1, 2, 0, 704},
    };
    for (const auto& k : gets) {
        SCOPED_TRACE(k.length);
        const auto a = SendWords(c, k.id, k.length, {{52, 0xDEAD}});
        ASSERT_EQ(a[0].status, S::Done);
        EXPECT_EQ(a[0].length, k.replyLength);
        EXPECT_EQ(At(12), k.width);
        EXPECT_EQ(At(20), k.format);
        EXPECT_EQ(At(24), k.range);
        EXPECT_EQ(At(32), k.stride1);
        EXPECT_EQ(At(52), k.bufferWidth ? k.bufferWidth : 0xDEADu);
    }
    // Sizes beyond the back end's 16-bit fields are refused and leave the output as it was.
    EXPECT_EQ(
        SendWords(c, CISP_CMD_CH_OUTPUT_CONFIG_SET, 52, {{12, 0x10000}, {16, 1080}})[0].status,
        S::Failed);
    EXPECT_EQ(c.Outputs(0).output[kOutputMain].width, 1920u);
    Send(c, CISP_CMD_STOP, 12, 0, 0);
}

// On chip 10, at the warning level, a second scaler's output that is more than half of what the
// scaler reads, either way, is warned of: its pyramid takes two steps.
TEST_F(ControllerTest, ASecondScalerOutputAboveHalfItsInputWarnsOfATwoStepPyramid) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    Send(c, CISP_CMD_START, 12, 0, kStartChannel0);
    channels.scalerInput[0] = 1920;
    channels.scalerInput[1] = 1080;
    const struct {
        uint16_t id;
        uint32_t chip;
        int level;
        uint32_t width, height;
        const char* warning;  // null: none
    } cases[] = {
        {CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, 10, 20, 1280, 720, "AuxScl x=1.50 y=1.50"},
        {CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, 10, 20, 960, 720, "AuxScl x=2.00 y=1.50"},
        {CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, 10, 20, 960, 540, nullptr},
        {CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, 10, 19, 1280, 720, nullptr},
        {CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, 9, 20, 1280, 720, nullptr},
        {CISP_CMD_CH_OUTPUT_CONFIG_SET, 10, 20, 1280, 720, nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.chip << " " << k.level << " " << k.width);
        sChipRegisters chip(k.chip);
        SetRegisters(&chip);
        channels.debugLevel = k.level;
        ::testing::internal::CaptureStdout();
        const auto a = SendWords(c, k.id, 56, {{12, k.width}, {16, k.height}, {28, k.width}});
        const std::string log = ::testing::internal::GetCapturedStdout();
        SetRegisters(nullptr);
        ASSERT_EQ(a[0].status, eCIspCmdStatus::Done);
        const bool warned = log.find("PYR gen will take 2 steps") != std::string::npos;
        EXPECT_EQ(warned, k.warning != nullptr) << log;
        if (k.warning)
            EXPECT_NE(log.find(std::string(k.warning) + ", PYR gen will take 2 steps"),
                      std::string::npos)
                << log;
    }
    Send(c, CISP_CMD_STOP, 12, 0, 0);
}

// The capture output's windows reach the processing-window service with the channel's
// side-by-side and binning flags, which every window the service files for the channel replaces:
// without them a capture crop would undo a side-by-side channel's mapping.
// The generation takes the host's pyramid for the channel's next start.
TEST_F(ControllerTest, ThePyramidReachesTheChannelsStart) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    Send(c, CISP_CMD_START, 12, 0, kStartChannel0);
    SendWords(c, CISP_CMD_CH_AUXSCL_PYR_CONFIG_SET, 15, {{12, 0x030101}});
    EXPECT_EQ(channels.pyramid[0], 1);
    EXPECT_EQ(channels.pyramid[1], 1);
    EXPECT_EQ(channels.pyramid[2], 3);
    Send(c, CISP_CMD_STOP, 12, 0, 0);
}

TEST_F(ControllerTest, CaptureWindowsKeepTheChannelsSideBySideAndBinningFlags) {
    CProcWindowService windows("ProcWindows", nullptr, 6, 4);
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    Send(c, CISP_CMD_START, 12, 0, kStartChannel0);
    channels.windowArgs.bypass = true;
    channels.windowArgs.binning = true;
    ASSERT_EQ(SendWords(c, CISP_CMD_CH_CAPTURE_OUTPUT_CROP_SET, 28,
                        {{12, 16}, {16, 8}, {20, 1280}, {24, 720}})[0]
                  .status,
              eCIspCmdStatus::Done);
    const sProcWindowRectDatabase* db = windows.Select(0, 0);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->crop[5], (sBTRect{16, 8, 1280, 720}));
    EXPECT_EQ(db->bypass, 1);
    EXPECT_EQ(db->binning, 1);
    channels.windowArgs.bypass = false;
    ASSERT_EQ(SendWords(c, CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET, 56,
                        {{12, 4000}, {16, 3000}, {24, 1}, {28, 4032}, {52, 4032}})[0]
                  .status,
              eCIspCmdStatus::Done);
    EXPECT_EQ(db->size[4].width, 4000u);
    EXPECT_EQ(db->bypass, 0);
    EXPECT_EQ(db->binning, 1);
    Send(c, CISP_CMD_STOP, 12, 0, 0);
}

TEST_F(ControllerTest, CaptureCropIsAppliedOnlyWhenItChanges) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    Send(c, CISP_CMD_START, 12, 0, kStartChannel0);
    const std::initializer_list<std::pair<size_t, uint32_t>> crop = {
        {12, 16}, {16, 8}, {20, 1280}, {24, 720}};
    for (int i = 0; i < 2; i++)
        ASSERT_EQ(SendWords(c, CISP_CMD_CH_CAPTURE_OUTPUT_CROP_SET, 28, crop)[0].status,
                  eCIspCmdStatus::Done);
    ASSERT_EQ(channels.crops.size(), 1u);
    EXPECT_EQ(channels.frontEndAdjustments, 2) << "the front end adjusts to every crop";
    EXPECT_EQ(channels.crops[0].first, kOutputCapture);
    EXPECT_EQ(channels.crops[0].second, (sOutputRect{16, 8, 1280, 720}));
    const auto a = Send(c, CISP_CMD_CH_CAPTURE_OUTPUT_CROP_GET, 12);
    EXPECT_EQ(a[0].length, 28u);
    EXPECT_EQ(At(20), 1280u);
    EXPECT_EQ(At(24), 720u);
    // The capture output is sized with its own record, not the main output's.
    ASSERT_EQ(SendWords(c, CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET, 56,
                        {{12, 4000}, {16, 3000}, {24, 1}, {28, 4032}, {52, 4032}})[0]
                  .status,
              eCIspCmdStatus::Done);
    EXPECT_EQ(channels.sized[kOutputCapture].width, 4000u);
    EXPECT_EQ(channels.sized[kOutputMain].width, 0u);
    // A preview stream past the last is kept as the first; without a capture it is refused.
    EXPECT_EQ(Send(c, CISP_CMD_CH_PREVIEW_STREAM_SET, 16, 0, 0, 7)[0].status,
              eCIspCmdStatus::Failed);
    EXPECT_EQ(c.Outputs(0).previewStream, 1u);
    Send(c, CISP_CMD_STOP, 12, 0, 0);
}

TEST_F(ControllerTest, ColourCalibrationIsKeptForTheChannel) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    Send(c, CISP_CMD_START, 12, 0, kStartChannel0);
    // Reciprocals of the gains in 2^28, in 16 bits: a gain of 0 gives 0, 0x1000 gives 0x10000.
    struct {
        uint32_t gains;
        uint16_t first, second;
    } const gains[] = {
        {0x4000'0000, 0, 0x4000}, {0x2000'1000, 0, 0x8000}, {0x0001'0800, 0x0000, 0}};
    for (const auto& k : gains) {
        SCOPED_TRACE(k.gains);
        ASSERT_EQ(SendWords(c, CISP_CMD_CH_COLOR_CAL_DATA_SET, 16, {{12, k.gains}})[0].status,
                  eCIspCmdStatus::Done);
        EXPECT_EQ(c.ColorCal(0).gainRecip[0], k.first);
        EXPECT_EQ(c.ColorCal(0).gainRecip[1], k.second);
    }
    EXPECT_EQ(c.ColorCal(0).gainRecip[1], 0u) << "0x10000000 / 1, cut to 16 bits";
    ASSERT_EQ(SendWords(c, CISP_CMD_CH_COLOR_CAL_IDEAL_SET, 20, {{12, 0x3C004400}, {16, 0x4000}})[0]
                  .status,
              eCIspCmdStatus::Done);
    const auto ideal = Send(c, CISP_CMD_CH_COLOR_CAL_IDEAL_GET, 12);
    EXPECT_EQ(ideal[0].length, 21u);
    EXPECT_EQ(At(12), 0x3C004400u);
    EXPECT_EQ(At(16), 0x4000u);
    EXPECT_EQ(frame[20], 1) << "the ideal values are set";
    // Without a module calibration and before an override, the calibrations read as zeros.
    const auto data =
        SendWords(c, CISP_CMD_CH_COLOR_CAL_DATA_GET, 12, {{12, 0xFFFFFFFF}, {16, 0xFFFFFFFF}});
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].length, 20u);
    EXPECT_EQ(At(12), 0u);
    EXPECT_EQ(At(16), 0u);
    const auto absent =
        SendWords(c, CISP_CMD_CH_COLOR_CAL_ABS_GET, 12, {{12, 0xFFFFFFFF}, {20, 0xFFFFFFFF}});
    ASSERT_EQ(absent.size(), 1u);
    EXPECT_EQ(absent[0].length, 21u);
    EXPECT_EQ(At(12), 0u);
    EXPECT_EQ(frame[20], 0);
    // The override's flag follows its enable byte.
    SendWords(c, CISP_CMD_CH_COLOR_CAL_ABS_OVERRIDE, 21, {{12, 0x3C004400}, {20, 0}});
    EXPECT_FALSE(c.ColorCal(0).absOverrideSet);
    SendWords(c, CISP_CMD_CH_COLOR_CAL_ABS_OVERRIDE, 21, {{12, 0x3C004400}, {20, 1}});
    EXPECT_TRUE(c.ColorCal(0).absOverrideSet);
    EXPECT_EQ(c.ColorCal(0).absOverride[1], 0x3C00u);
    // The override is what the host reads back, flagged.
    SendWords(c, CISP_CMD_CH_COLOR_CAL_ABS_GET, 12, {{12, 0}, {20, 0}});
    EXPECT_EQ(At(12), 0x3C004400u);
    EXPECT_EQ(frame[20], 1);
    // The full-resolution shading table's description is kept as +16, +18, +12, +14.
    SendWords(c, CISP_CMD_CH_COLOR_FULL_RES_LSC_TABLE_SET, 20,
              {{12, 0x00020001}, {16, 0x00040003}});
    EXPECT_EQ(c.ColorCal(0).fullResLscTable[0], 3u);
    EXPECT_EQ(c.ColorCal(0).fullResLscTable[3], 2u);
    Send(c, CISP_CMD_STOP, 12, 0, 0);
}

TEST_F(ControllerTest, PoweringOffAStartedCameraStopsAndTearsItDown) {
    CFSM fsm("fsm", nullptr);
    {
        CIspController c(fsm, &channels, Config());
        Send(c, CISP_CMD_START, 12, 0, kStartChannel0);
        Send(c, CISP_CMD_CH_START, 12);
        ASSERT_EQ(c.ChannelState(0), CIspController::kChStreaming);
    }
    EXPECT_EQ(channels.stops, 1);
    EXPECT_EQ(channels.teardowns, 1);
    EXPECT_EQ(fsm.TotGet(), 0u);
}

TEST_F(ControllerTest, ACameraWithoutSensorsIsSetUpOnceAndTornDownByStop) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    channels.present = 0;
    for (int cycle = 1; cycle <= 2; cycle++) {
        EXPECT_EQ(Send(c, CISP_CMD_START, 12, 0, kStartChannel0)[0].status, eCIspCmdStatus::Done);
        EXPECT_EQ(Send(c, CISP_CMD_START, 12, 0, kStartChannel0)[0].status, eCIspCmdStatus::Done);
        EXPECT_EQ(c.startedMask(), 0u);
        EXPECT_EQ(channels.setups, cycle) << "set up once however often START comes";
        EXPECT_EQ(channels.starts, cycle);
        EXPECT_EQ(Send(c, CISP_CMD_STOP, 12, 0, 0)[0].status, eCIspCmdStatus::Done);
        EXPECT_EQ(channels.stops, cycle);
        EXPECT_EQ(channels.teardowns, cycle) << "what START set up, STOP tears down";
    }
}

TEST_F(ControllerTest, StartWithoutModeTakesThePlatformsChannels) {
    CFSM fsm("fsm", nullptr);
    CIspController::sConfig config = Config();
    config.platformId = 174;
    CIspController c(fsm, &channels, config);
    channels.present = 0x3F & ~4u;  // channel 2 has no sensor
    EXPECT_EQ(Send(c, CISP_CMD_START, 12, 0, 0)[0].status, eCIspCmdStatus::Done);
    EXPECT_EQ(c.startedMask(), 1u);
    EXPECT_EQ(c.ChannelState(2), CIspController::kChIdle);
    Send(c, CISP_CMD_STOP, 12, 0, 0);
    EXPECT_EQ(c.startedMask(), 0u);
    EXPECT_EQ(channels.teardowns, 1);
}

}  // namespace

namespace {

// Lookup is a binary search: a row out of order, or twice, would never be found.
TEST(CommandTable, IdsAscendOnceAndEachRowIsFoundByItsId) {
    uint32_t previous = 0;
    size_t rows = 0;
    for (uint32_t id = 0; id <= 0xFFFF; id++) {
        const sHostCommand* row = CIspController::Find(static_cast<uint16_t>(id));
        if (!row)
            continue;
        EXPECT_EQ(row->id, id);
        EXPECT_GE(row->leastLength, row->channel ? 12u : 8u) << row->name;
        EXPECT_TRUE(rows == 0 || id > previous);
        previous = id;
        rows++;
    }
    EXPECT_EQ(rows, CIspController::CommandCount()) << "every row is found by its own id";
}

TEST_F(ControllerTest, ASynchronisedSessionSendsGroupCommandsToTheWholeGroupMasterFirst) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    ASSERT_EQ(Send(c, CISP_CMD_START, 12, 0, 0b111111 << 4 | 1)[0].status, eCIspCmdStatus::Done);
    constexpr uint32_t kMulti = sCIspControllerCmdHdrCh::kMultiChannel << 16;
    struct {
        bool sync;
        uint16_t id;
        uint32_t channelWord;  // channel, and the multi-channel word above it
        std::vector<uint16_t> reached;
    } const cases[] = {
        // Outside a session the frame's channel alone, whatever the frame asks.
        {false, CISP_CMD_CH_CNR_START, 0 | kMulti, {0}},
        // A group command, with no mask of its own nor of the session: the default pair.
        {true, CISP_CMD_CH_CNR_START, 0 | kMulti, {0, 1}},
        // The frame's own mask, the master first.
        {true, CISP_CMD_CH_CNR_START, 0 | kMulti | 0b10100u << 16, {0, 2, 4}},
        // A command that is not for the group reaches the master alone.
        {true, CISP_CMD_CH_AE_STROBE_PARAM_GET, 0 | kMulti, {0}},
        // A master outside the wide side takes its partner for a group command.
        {true, CISP_CMD_CH_CNR_START, 2 | kMulti, {2, 3}},
        // Not a multi-channel frame: its own channel.
        {true, CISP_CMD_CH_CNR_START, 1, {1}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.id);
        c.SyncGroups().on = k.sync;
        channels.servedOn.clear();
        const auto a = SendWords(c, k.id, 16, {{8, k.channelWord}});
        ASSERT_EQ(a.size(), 1u) << "one answer however many channels";
        EXPECT_EQ(a[0].status, eCIspCmdStatus::Done);
        EXPECT_EQ(channels.servedOn, k.reached);
    }
    // A group command that no channel of the group can serve reaches none and is still answered
    // once, as refused.
    c.SyncGroups().on = true;
    channels.servedOn.clear();
    const auto none = SendWords(c, CISP_CMD_CH_AWB_UPDATE_SUSPEND, 12, {{8, kMulti}});
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].status, eCIspCmdStatus::Failed);
    EXPECT_TRUE(channels.servedOn.empty());
    c.SyncGroups().on = false;
    EXPECT_EQ(Send(c, CISP_CMD_STOP, 12, 0, 0)[0].status, eCIspCmdStatus::Done);
}

// Global ids of the table's first block: those the host waits for no answer to get none, the
// boot and ping go to the generation as channel commands, the DMA report is the generation's.
TEST_F(ControllerTest, GlobalIdsAnswerAsTheHostExpects) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    ASSERT_EQ(Send(c, CISP_CMD_START, 12, 0, kStartChannel0)[0].status, eCIspCmdStatus::Done);
    EXPECT_TRUE(Send(c, CISP_CMD_POWER_DOWN, 8).empty());
    EXPECT_TRUE(c.Unanswered());
    EXPECT_TRUE(c.TakePowerDownRequest());
    EXPECT_FALSE(c.TakePowerDownRequest()) << "once per request";
    EXPECT_TRUE(Send(c, CISP_CMD_CH_MC_VGL_ISP_INFO_SET, 8).empty());
    EXPECT_FALSE(c.TakePowerDownRequest());
    auto a = Send(c, CISP_CMD_DMAINFO_SHOW, 8);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].status, eCIspCmdStatus::Done);
    EXPECT_FALSE(c.Unanswered());
    EXPECT_EQ(channels.dmaReports, 1);
    for (const uint16_t id : {CISP_CMD_BOOT, CISP_CMD_PING}) {
        SCOPED_TRACE(id);
        const int before = channels.served;
        a = Send(c, id, 12);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].status, eCIspCmdStatus::Done);
        EXPECT_EQ(channels.served, before + 1);
        EXPECT_EQ(SendWords(c, id, 12, {{8, 6}})[0].status, eCIspCmdStatus::Failed)
            << "no channel 6";
        EXPECT_EQ(channels.served, before + 1);
    }
    EXPECT_EQ(Send(c, CISP_CMD_STOP, 12, 0, 0)[0].status, eCIspCmdStatus::Done);
}

// With printing on, START and STOP print their mode and channels, and each channel command the
// channel's machine runs prints its channel and name.
TEST_F(ControllerTest, PrintingShowsTheStartsModeAndEachChannelCommand) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    ::testing::internal::CaptureStdout();
    Send(c, CISP_CMD_START, 12, 0, kStartChannel0);
    Send(c, CISP_CMD_CH_AE_START, 12);
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find("mode 1"), std::string::npos) << "nothing while printing is off";
    EXPECT_EQ(log.find("CMD = 0x200"), std::string::npos);
    ASSERT_EQ(Send(c, CISP_CMD_PRINT_ENABLE, 12, 0, 1)[0].status, eCIspCmdStatus::Done);
    ::testing::internal::CaptureStdout();
    Send(c, CISP_CMD_START, 12, 0, kStartChannel0);
    Send(c, CISP_CMD_CH_AE_START, 12);
    Send(c, CISP_CMD_CH_START, 12);
    Send(c, CISP_CMD_CH_RESET, 12);
    Send(c, CISP_CMD_STOP, 12, 0, 0);
    log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("CMD = 0000 [CISP_CMD_START], mode 1 (0x1)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] CH = 0 CMD = 0x200 [CISP_CMD_CH_AE_START]\n"), std::string::npos);
    EXPECT_NE(log.find("] CH = 0x0 CMD = 0x100 [CISP_CMD_CH_START]\n"), std::string::npos);
    EXPECT_NE(log.find("[ISP] CH = 0x0 CMD = 0x102 [CISP_CMD_CH_RESET]\n"), std::string::npos);
    EXPECT_NE(log.find("[ISP] CMD = 0x01 [CISP_CMD_STOP], mode 0 (0xfff)\n"), std::string::npos);
}

// The camera's start is profiled: each channel's hardware start is marked, and a START of the
// platform's channels or of the last channel alone marks the end, reports the profile and closes
// it.
TEST_F(ControllerTest, StartMarksEachHardwareStartAndTheLastStartReportsTheProfile) {
    CTimeProfiler profiler(
        "TimeProfiler", nullptr, 64, [] { return uint64_t{0}; }, [] { return 1u; },
        [](uint32_t counts) { return counts; });
    const auto count = [&](const char* name) {
        int n = 0;
        for (int i = profiler.Oldest(); i != profiler.Next(); i = (i + 1) % 64)
            n += std::string(profiler.Event(i).name) == name;
        return n;
    };
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    profiler.ProfilingBegin();
    Send(c, CISP_CMD_START, 12, 0, 3 << 4 | 1);
    EXPECT_EQ(count("IMAGEFLOW_HW_STARTED"), 2);
    EXPECT_EQ(count("CISP_CMD_START_Done"), 0) << "channels 0 and 1 are not the whole start";
    Send(c, CISP_CMD_CH_START, 12);
    EXPECT_EQ(count("CISP_CMD_CH_START"), 2) << "the frame's name and the channel's start mark";
    ::testing::internal::CaptureStdout();
    Send(c, CISP_CMD_START, 12, 0, 1 << 9 | 1);  // the last of six channels alone
    const std::string report = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(count("IMAGEFLOW_HW_STARTED"), 3);
    EXPECT_EQ(count("CISP_CMD_START_Done"), 1);
    EXPECT_NE(report.find("EVT#"), std::string::npos) << report;
    const int recorded = profiler.Next();
    profiler.Profiling("after");
    EXPECT_EQ(profiler.Next(), recorded) << "the profile ends with the start";
}

// A supply that records the modules whose rails it switches off.
class CSupplyStandIn final : public CPowerSupply {
public:
    CSupplyStandIn() : CPowerSupply("SupplyStandIn", nullptr, 0) {
        Run();
        WaitTaskReady();
    }
    std::vector<uint32_t> off;

protected:
    void CmdInit(bool) override {}
    bool CmdTurnOnDevicePower(uint32_t) override { return true; }
    bool CmdTurnOffDevicePower(uint32_t word) override {
        off.push_back(static_cast<uint32_t>(PowerWordModule(word)));
        return true;
    }
    uint32_t ConvertPowerRailBitfields(size_t, ePowerRail kind) const override { return kind; }
};

TEST_F(ControllerTest, PowerOnTurnsOffTheRailsOfTheChannelsTheBoardDoesNotKeepPowered) {
    struct sCase {
        size_t channels;
        uint32_t keep;
        std::vector<uint32_t> off;
    };
    const sCase cases[] = {
        {6, 1u << 3, {0, 1, 2, 4, 5}},
        {2, 0, {0, 1}},  // no module beyond the controller's channels
    };
    for (const sCase& k : cases) {
        SCOPED_TRACE(k.channels);
        CSupplyStandIn supply;
        CFSM fsm("fsm", nullptr);
        CIspController::sConfig config = Config();
        config.channelCount = k.channels;
        config.keepPoweredChannels = k.keep;
        CIspController c(fsm, &channels, config);
        EXPECT_EQ(supply.off, k.off);
    }
}

// The command log keeps the last 16 frames and lists them newest first; a channel command shows
// the channel word it came with, also one that names a bus beyond the channels.
TEST_F(ControllerTest, TheCommandLogListsTheLastSixteenFramesNewestFirst) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    {
        kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
        c.Info();
        EXPECT_NE(logged.Text().find("    No commands issued so far.\n"), std::string::npos);
    }
    for (int i = 0; i < 16; i++)
        Send(c, CISP_CMD_CONFIG_GET, 28);
    Send(c, CISP_CMD_CH_I2C_READ, 24, 0x10);
    kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
    c.Info();
    const std::string& text = logged.Text();
    const size_t newest = text.find("    [00000016] -> [CH 16] 0x00010b [CISP_CMD_CH_I2C_READ]\n");
    const size_t oldest = text.find("    [00000001] ->        0x000003 [CISP_CMD_CONFIG_GET]\n");
    ASSERT_NE(newest, std::string::npos) << text;
    ASSERT_NE(oldest, std::string::npos) << text;
    EXPECT_LT(newest, oldest);
    EXPECT_EQ(text.find("[00000000]"), std::string::npos) << "the 17th frame back is gone";
    EXPECT_EQ(text.find("No commands"), std::string::npos);
}

TEST_F(ControllerTest, CommandNamesComeFromTheNameTableOrAreUnknown) {
    EXPECT_STREQ(CIspController::CmdStringGet(0x0107), "CISP_CMD_CH_CAMERA_CONFIG_SELECT");
    EXPECT_STREQ(CIspController::CmdStringGet(0x0E0A), "UNKNOWN ID");
}

// Within a session, a configuration select gives the slave beside the master a tenth of the
// master's highest rate, rounded up, unless the host fixed the slave's ratio; the third camera
// runs every frame behind a master without a sensor. Outside a session nothing changes.
TEST_F(ControllerTest, AConfigurationSelectSetsTheSlavesSkipRatioWithinASession) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    ASSERT_EQ(Send(c, CISP_CMD_START, 12, 0, 0b1111 << 4 | 1)[0].status, eCIspCmdStatus::Done);
    const auto select = [&](uint16_t ch) {
        return SendWords(c, CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, {{8, ch}, {12, 0}})[0].status;
    };
    channels.maxFrameRate[0] = 7680;  // 30 frames a second
    channels.maxFrameRate[2] = 7680;
    ASSERT_EQ(select(0), eCIspCmdStatus::Done);
    EXPECT_EQ(c.SyncRecord(1).skipRatio, 0u) << "no session";

    ASSERT_EQ(SendWords(c, CISP_CMD_MULTICAM_SESSION_CREATE, 64,
                        {{8, 2 | 0b11u << 16}, {36, 1}, {40, 2 | 0b11u << 16}, {44, 1}})[0]
                  .status,
              eCIspCmdStatus::Done);
    EXPECT_EQ(channels.activeMask, 0b11u) << "the opened channels reach the decimation";
    EXPECT_EQ(channels.sessionGroups, (std::vector<uint8_t>{0, 0, 0xFF, 0xFF, 0xFF, 0xFF}))
        << "the channels of no group are in none";
    const struct {
        uint16_t masterRate;
        uint32_t ratio;
    } rates[] = {{7680, 3}, {6272, 3}, {2560, 1}, {2561, 2}, {0, 0}};
    for (const auto& r : rates) {
        channels.maxFrameRate[0] = r.masterRate;
        EXPECT_EQ(select(0), eCIspCmdStatus::Done) << r.masterRate;
        EXPECT_EQ(c.SyncRecord(1).skipRatio, r.ratio) << r.masterRate;
    }
    // Channel 2 is its own master; without a sensor behind it, channel 3 runs every frame.
    ASSERT_EQ(select(2), eCIspCmdStatus::Done);
    EXPECT_EQ(c.SyncRecord(3).skipRatio, 1u);
    // A ratio the host fixed stays.
    c.SyncRecord(1).skipDisabled = false;
    c.SyncRecord(1).skipRatio = 5;
    channels.maxFrameRate[0] = 7680;
    ASSERT_EQ(select(0), eCIspCmdStatus::Done);
    EXPECT_EQ(c.SyncRecord(1).skipRatio, 5u);
}

// No preview rate is set until the host sets one; the host's rate reaches the channels'
// decimation.
TEST_F(ControllerTest, ThePreviewRateIsUnsetUntilTheHostSetsIt) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    EXPECT_EQ(c.Globals().previewFrameRate, 0xFFFF);
    ASSERT_EQ(Send(c, CISP_CMD_PREVIEW_FRAME_RATE_SET, 16, 0, 15 << 8)[0].status,
              eCIspCmdStatus::Done);
    EXPECT_EQ(c.Globals().previewFrameRate, 15 << 8);
    EXPECT_EQ(channels.previewRate, 15 << 8);
}

TEST_F(ControllerTest, ASessionOpensWithItsGroupsAndClosesBackToNoGroup) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    // Two channels, 0 and 1, in one synchronised group.
    auto create = [&](uint16_t groups) {
        return SendWords(c, CISP_CMD_MULTICAM_SESSION_CREATE, 64,
                         {{8, 2 | 0b11u << 16}, {36, groups}, {40, 2 | 0b11u << 16}, {44, 1}});
    };
    // A session of more groups than the record holds is refused and changes nothing.
    ASSERT_EQ(create(4)[0].status, eCIspCmdStatus::Failed);
    EXPECT_FALSE(c.Session().multiCamSessionEnabled);
    ASSERT_EQ(create(1)[0].status, eCIspCmdStatus::Done);
    const sMultiCamSession& s = c.Session();
    EXPECT_TRUE(s.multiCamSessionEnabled);
    EXPECT_EQ(c.SyncGroups().groupMask[0], 0b11u);
    EXPECT_TRUE(s.channel[0].member && s.channel[1].member && !s.channel[2].member);
    EXPECT_EQ(s.activeChMask, 0b11u);
    EXPECT_EQ(GetNumberOfChannelsInSync(1, c.SyncGroups(), 0), 2u);
    ASSERT_EQ(Send(c, CISP_CMD_MULTICAM_SESSION_DESTROY, 8)[0].status, eCIspCmdStatus::Done);
    EXPECT_FALSE(s.multiCamSessionEnabled);
    EXPECT_EQ(c.SyncGroups().groupMask[0], 0u);
    EXPECT_FALSE(s.channel[0].member);
    EXPECT_EQ(s.channel[0].slot, -1);
}

constexpr sCImageSensorConfig Lanes(uint32_t laneCode) {
    sCImageSensorConfig c{};
    c.laneCode = laneCode;
    return c;
}
constexpr std::array<sCImageSensorConfig, CImageSensorWithoutHardware::kConfigCount>
    kLinkSensorConfigs = {Lanes(3), Lanes(1), Lanes(1)};

// A sensor whose first configuration has four lanes and the others two, on a link of two
// frequencies, the first 1.5 GHz (MIPI) or 2.5 GHz (LPDP).
class CLinkSensor final : public CImageSensorWithoutHardware {
public:
    explicit CLinkSensor(eSensorInterfaceType link)
        : CImageSensorWithoutHardware("LinkSensor", nullptr, kLinkSensorConfigs, true),
          m_link(link) {
        m_mipiFreqCount = 2;
    }
    eSensorInterfaceType InterfaceType() const override { return m_link; }
    uint64_t MipiFreqGet(uint16_t index) const override {
        return index ? 2'000'000'000 : 1'500'000'000;
    }
    uint64_t LpdpFreqGet(uint16_t index) const override {
        return index ? 3'000'000'000 : 2'500'000'000;
    }
    void Select(int16_t config) { m_configIndex = config; }
    int StreamingStart() override { return 0; }
    int StreamingStop() override { return 0; }

private:
    eSensorInterfaceType m_link;
};

struct SensorCapture : CICBase {
    explicit SensorCapture(CImageSensor* s) : CICBase("IC", nullptr, 40, 0, 6, 11), sensor(s) {}
    int Run() override { return 0; }
    CImageSensor* ImageSensorGet() override { return sensor; }
    CImageSensor* sensor;
};

// A face identification in any of its four modes makes the channel stream for analysis, so its
// frames go to face detection; a mode past the four leaves the channel as it is.
TEST_F(ControllerTest, AFaceIdentificationMakesTheChannelStreamForAnalysis) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    ASSERT_EQ(Send(c, CISP_CMD_START, 12, 0, kStartChannel0)[0].status, eCIspCmdStatus::Done);
    for (uint32_t mode : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(mode);
        SensorCapture capture(nullptr);
        channels.capture[0] = &capture;
        SendWords(c, CISP_CMD_CH_ZID_START, 28, {{12, 4}});
        EXPECT_EQ(capture.VisionMode(), 0);
        SendWords(c, CISP_CMD_CH_ZID_START, 28, {{12, mode}});
        EXPECT_EQ(capture.VisionMode(), 1);
        channels.capture[0] = nullptr;
    }
    EXPECT_EQ(Send(c, CISP_CMD_STOP, 12, 0, 0)[0].status, eCIspCmdStatus::Done);
}

// A session divides its resources by each channel's link rate: the link's first frequency
// times the lanes of the sensor's first configuration, whatever the host selected since (a
// session is opened before the configurations are selected).
TEST_F(ControllerTest, ASessionsDataRatesAreTheLinksFirstFrequencyOverItsFirstConfigsLanes) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    struct {
        const char* what;
        eSensorInterfaceType link;
        int16_t config;
        uint16_t frequency;
        int64_t rate;
    } cases[] = {
        {"no configuration selected yet", kSensorInterfaceMipi, CImageSensor::kNoConfig, 0,
         6'000'000'000},
        {"a two-lane configuration selected", kSensorInterfaceMipi, 2, 0, 6'000'000'000},
        {"the host chose the second frequency", kSensorInterfaceMipi, 0, 1, 6'000'000'000},
        {"an LPDP link", kSensorInterfaceLpdp, 1, 0, 10'000'000'000},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        CLinkSensor sensor(k.link);
        sensor.Select(k.config);
        ASSERT_EQ(sensor.MipiFreqConfigSet(k.frequency), 0);
        SensorCapture capture(&sensor);
        channels.capture[1] = &capture;
        int64_t rates[6] = {-1, -1, -1, -1, -1, -1};
        ASSERT_EQ(c.MaxDataRateGet(0b110, 2, rates), 0);
        EXPECT_EQ(rates[1], k.rate);
        EXPECT_EQ(rates[2], 0) << "a channel without a sensor has no rate";
        EXPECT_EQ(rates[0], -1) << "a channel outside the mask is left alone";
        channels.capture[1] = nullptr;
    }
}

// The session's end hands the resource manager what the host's frame holds of the session
// fields, however short the frame: the least frame is the header alone, and what lies past it in
// the host's memory is none of the command's.
TEST_F(ControllerTest, ASessionsEndReadsNothingPastTheHostsFrame) {
    struct sKeepingManager : CIspRTResourceManager {
        sKeepingManager() : CIspRTResourceManager("RM", nullptr) {}
        int DestroySession(const sCIspCmdMultiCamSessionCreate* cmd) override {
            given = cmd ? std::optional(*cmd) : std::nullopt;
            return 0;
        }
        std::optional<sCIspCmdMultiCamSessionCreate> given;
    } manager;
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    const sHostCommand* row = CIspController::Find(CISP_CMD_MULTICAM_SESSION_DESTROY);
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->leastLength, 8u);
    // The host's frame in place, as the controller serves it when it has no room for a copy:
    // eight bytes of it, then memory of the host's that the command does not cover.
    alignas(8) uint8_t host[sizeof(sCIspCmdMultiCamSessionCreate)];
    std::memset(host, 0xA5, sizeof host);
    std::memset(host, 0, 8);
    const uint16_t id = CISP_CMD_MULTICAM_SESSION_DESTROY;
    std::memcpy(host + 4, &id, 2);
    uint32_t reply = 0;
    EXPECT_EQ(row->handler(c, reinterpret_cast<uCIspCmd*>(host), 8, &reply), 0);
    ASSERT_TRUE(manager.given.has_value());
    EXPECT_EQ(manager.given->numCh, 0u);
    EXPECT_EQ(manager.given->chMask, 0u);
    EXPECT_EQ(manager.given->numGrps, 0u);
    // A frame that holds the fields hands them on as they stand.
    const uint16_t mask = 0b11;
    std::memcpy(host + 10, &mask, 2);
    EXPECT_EQ(row->handler(c, reinterpret_cast<uCIspCmd*>(host), sizeof host, &reply), 0);
    EXPECT_EQ(manager.given->chMask, mask);
    EXPECT_EQ(manager.given->numGrps, 0xA5A5u);
}

// A synchronised mode makes the channel's group the frame history's group, whose frames then
// leave together; the rear pair's mode makes the pair the group, and mode 0 ends it. The
// generation is told whether a synchronised mode runs.
TEST_F(ControllerTest, ASyncModeGroupsTheChannelsInTheFrameHistory) {
    CFSM fsm("fsm", nullptr);
    CFrameHistoryCedar history("FrameHistory", nullptr, 54, 4, 16);
    ASSERT_TRUE(history.Valid());
    ASSERT_EQ(history.Start(), 0);
    channels.history = &history;
    CIspController c(fsm, &channels, Config());
    ASSERT_EQ(Send(c, CISP_CMD_START, 12, 0, 0b1111 << 4 | 1)[0].status, eCIspCmdStatus::Done);
    const auto sync = [&](uint16_t ch, uint32_t mode) {
        SendWords(c, CISP_CMD_CH_MS_SYNC_SET, 16, {{8, ch}, {12, mode}});
    };
    constexpr uint8_t kNone = CFrameHistoryCedar::kNone;
    const struct {
        uint16_t channel;
        uint32_t mode;
        uint8_t groups[4];  // channels 0 to 3
    } steps[] = {
        {0, 1, {0, 0, kNone, kNone}},  // the default group of channels 0 and 1
        {0, 3, {0, 0, kNone, kNone}},  // off, but the channel stays in the group
        {2, 2, {kNone, kNone, 0, 0}},  // the rear pair
        {2, 0, {kNone, kNone, kNone, kNone}},
    };
    for (const auto& k : steps) {
        sync(k.channel, k.mode);
        for (size_t ch = 0; ch < 4; ch++)
            EXPECT_EQ(int{history.GroupOf(ch)}, int{k.groups[ch]})
                << "mode " << k.mode << " ch " << ch;
        EXPECT_EQ(channels.syncMode, k.mode == 1 || k.mode == 2) << "mode " << k.mode;
    }
    ASSERT_EQ(Send(c, CISP_CMD_STOP, 12, 0, 0)[0].status, eCIspCmdStatus::Done);
}

// While synchronised, a skip ratio of 0 and a new master both work the slave's ratio out again
// from its master's highest frame rate.
TEST_F(ControllerTest, TheSlavesSkipRatioFollowsItsMasterWhenTheHostLeavesItOpen) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    ASSERT_NO_FATAL_FAILURE(StartPairInSession(c));
    SendWords(c, CISP_CMD_CH_MS_SYNC_SET, 16, {{8, 0}, {12, 1}});
    ASSERT_TRUE(c.SyncGroups().on);
    channels.maxFrameRate[0] = 7680;  // 30 frames a second: every third frame
    SendWords(c, CISP_CMD_CH_FRAME_SKIPPING_RATIO, 16, {{8, 0}, {12, 0}});
    EXPECT_TRUE(c.SyncRecord(0).skipDisabled);
    EXPECT_EQ(c.SyncRecord(1).skipRatio, 3u);
    channels.maxFrameRate[0] = 2560;  // 10 frames a second: every frame
    SendWords(c, CISP_CMD_CH_MS_SELECT_MASTER, 16, {{8, 0}, {12, 0}});
    EXPECT_EQ(c.SyncRecord(1).skipRatio, 1u);
    ASSERT_EQ(Send(c, CISP_CMD_STOP, 12, 0, 0)[0].status, eCIspCmdStatus::Done);
}

// A synchronised slave's bracketing mode is kept for its master too, which takes the group's
// captures; out of synchronisation only the channel keeps it, and an unknown mode is refused.
TEST_F(ControllerTest, ASynchronisedSlavesBracketingModeIsKeptForItsMaster) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    ASSERT_NO_FATAL_FAILURE(StartPairInSession(c));
    const auto bracket = [&](uint32_t pending, uint32_t mode) {
        return SendWords(c, CISP_CMD_CH_AE_BRACKETING_MODE_SET, 20,
                         {{8, 1}, {12, pending}, {16, mode}})[0]
            .status;
    };
    ASSERT_EQ(bracket(5, 2), eCIspCmdStatus::Done);
    EXPECT_EQ(c.ExposureRecord(1).pendingBracketingMode, 5u);
    EXPECT_EQ(c.ExposureRecord(0).pendingBracketingMode, kNoBracketingPending);
    SendWords(c, CISP_CMD_CH_MS_SYNC_SET, 16, {{8, 0}, {12, 1}});
    ASSERT_TRUE(c.SyncGroups().on);
    // Channels 0 and 1 make one group, whose master is channel 0.
    sVirtualChannel vcs[2]{{0, 0, {}}, {1, 0, {}}};
    sMultiChannel group{.master = 0, .master3A = 0, .count = 2, .members = {0, 1, -1}};
    CSystemConfigurator::vcList = vcs;
    CSystemConfigurator::totVCs = 2;
    CSystemConfigurator::multiChannelList = &group;
    CSystemConfigurator::totMultiChannels = 1;
    ASSERT_EQ(bracket(6, 9), eCIspCmdStatus::Done);
    EXPECT_EQ(c.ExposureRecord(1).pendingBracketingMode, 6u);
    EXPECT_EQ(c.ExposureRecord(0).pendingBracketingMode, 6u);
    EXPECT_EQ(c.ExposureRecord(1).bracketingMode, 9u);
    EXPECT_EQ(bracket(7, 3), eCIspCmdStatus::Failed);
    EXPECT_EQ(c.ExposureRecord(1).bracketingMode, 9u);
    CSystemConfigurator::vcList = nullptr;
    CSystemConfigurator::totVCs = 0;
    CSystemConfigurator::multiChannelList = nullptr;
    CSystemConfigurator::totMultiChannels = 0;
    ASSERT_EQ(Send(c, CISP_CMD_STOP, 12, 0, 0)[0].status, eCIspCmdStatus::Done);
}

// The host's bracketing tuning: its count at +12, its entries of 52 bytes from +16 (each read
// from its own place), its pool type at +1108; more than 21 entries are refused unread.
TEST_F(ControllerTest, BracketingTuningEntriesFollowTheirCount) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    ASSERT_EQ(Send(c, CISP_CMD_START, 12, 0, kStartChannel0)[0].status, eCIspCmdStatus::Done);
    constexpr uint32_t kLength = 1112;
    ::testing::internal::CaptureStdout();
    // Entry 0: tuning word 17, RNF strength 9 (byte 7); entry 1: tone type 2 (byte 5).
    SendWords(c, CISP_CMD_CH_BRACKETING_TUNING_SET, kLength,
              {{12, 2}, {16, 17}, {20, 9u << 24}, {72, 2u << 8}, {1108, 3}});
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("PreBracketing buffer pool type 3 bracketCount 2\n"), std::string::npos);
    EXPECT_NE(log.find("tuning sh 17 rnf 9 lce 0 hr 0 t 0 "), std::string::npos) << log;
    EXPECT_NE(log.find("tuning sh 0 rnf 0 lce 0 hr 0 t 2 "), std::string::npos) << log;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(SendWords(c, CISP_CMD_CH_BRACKETING_TUNING_SET, kLength, {{12, 22}})[0].status,
              eCIspCmdStatus::Failed);
    log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find("tuning sh"), std::string::npos);
    ASSERT_EQ(Send(c, CISP_CMD_STOP, 12, 0, 0)[0].status, eCIspCmdStatus::Done);
}

// A master/slave request that names a channel the controller lacks is refused before the slaves
// it names first take their ratios.
TEST_F(ControllerTest, AMasterSlaveRequestWithAnUnknownSlaveChangesNoSlave) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    ASSERT_EQ(Send(c, CISP_CMD_START, 12, 0, 0b11 << 4 | 1)[0].status, eCIspCmdStatus::Done);
    constexpr uint32_t kGroup = 0x8000u << 16;
    const auto reply = SendWords(c, CISP_CMD_CH_MULTICAM_MASTER_SLAVE_PARAMS_SET, 88,
                                 {{8, kGroup}, {12, 0}, {20, 2}, {24, 1}, {32, 4}, {40, 40}});
    EXPECT_NE(reply[0].status, eCIspCmdStatus::Done);
    EXPECT_EQ(c.SyncRecord(1).skipRatio, 0u);
    ASSERT_EQ(Send(c, CISP_CMD_STOP, 12, 0, 0)[0].status, eCIspCmdStatus::Done);
}

TEST_F(ControllerTest, StoppedAndTornDownChannelsLeaveTheActiveChannels) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    const sMultiCamSession& s = c.Session();
    // A session of channels 0 and 1 in one group, both streaming.
    SendWords(c, CISP_CMD_MULTICAM_SESSION_CREATE, 64,
              {{8, 2 | 0b11u << 16}, {36, 1}, {40, 2 | 0b11u << 16}, {44, 1}});
    ASSERT_EQ(s.activeChMask, 0b11u);
    Send(c, CISP_CMD_START, 12, 0, 0b11 << 4 | 1);
    Send(c, CISP_CMD_CH_START, 12, 0);
    Send(c, CISP_CMD_CH_START, 12, 1);
    // The open session keeps a stopped channel active.
    ASSERT_EQ(Send(c, CISP_CMD_CH_STOP, 12, 1)[0].status, eCIspCmdStatus::Done);
    EXPECT_EQ(s.activeChMask, 0b11u);
    // Torn down, channel 1 no longer counts; channel 0 still does.
    Send(c, CISP_CMD_STOP, 12, 0, 0b10 << 4 | 1);
    ASSERT_EQ(c.ChannelState(1), CIspController::kChIdle);
    EXPECT_EQ(s.activeChCnt, 1u);
    EXPECT_EQ(s.activeChMask, 0b01u);
    EXPECT_EQ(channels.activeMask, 0b01u);
    EXPECT_FALSE(s.channel[1].member) << "no member once torn down";
    EXPECT_TRUE(s.channel[0].member);
    EXPECT_TRUE(channels.sessionLeft.empty());
    Send(c, CISP_CMD_STOP, 12, 0, 0b01 << 4 | 1);
    EXPECT_EQ(s.activeChMask, 0u);

    // Without a session the stop removes the channel, and the last one to stop leaves the groups.
    CIspController d(fsm, &channels, Config());
    Send(d, CISP_CMD_START, 12, 0, 0b110 << 4 | 1);
    Send(d, CISP_CMD_CH_START, 12, 1);
    Send(d, CISP_CMD_CH_START, 12, 2);
    sMultiCamSession& t = d.Session();
    t.activeChCnt = 2;
    t.activeChMask = 0b110;
    d.SyncGroups().groupMask[0] = 0b110;
    Send(d, CISP_CMD_CH_STOP, 12, 1);
    EXPECT_EQ(t.activeChMask, 0b100u);
    EXPECT_EQ(d.SyncGroups().groupMask[0], 0b110u);
    // A channel outside the mask takes nothing from the count.
    Send(d, CISP_CMD_CH_STOP, 12, 1);
    EXPECT_EQ(t.activeChCnt, 1u);
    Send(d, CISP_CMD_CH_STOP, 12, 2);
    EXPECT_EQ(t.activeChCnt, 0u);
    EXPECT_EQ(channels.activeMask, 0u);
    EXPECT_EQ(d.SyncGroups().groupMask[0], 0u);
    EXPECT_EQ(channels.sessionLeft, std::vector<size_t>{2});
    Send(d, CISP_CMD_STOP, 12, 0, 0);
}

}  // namespace

TEST_F(ControllerTest, FaceDetectionIsEnabledStartedStoppedAndDisabledInTurn) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    ASSERT_EQ(Send(c, CISP_CMD_START, 12, 0, kStartChannel0)[0].status, eCIspCmdStatus::Done);
    using Call = std::vector<std::pair<char, uint32_t>>;
    const struct {
        uint16_t id;
        uint32_t word12;
        eCIspCmdStatus status;
        uint32_t state;  // afterwards
        Call flow;       // what the flow was asked
    } steps[] = {
        // Nothing to start or stop before an enable.
        {CISP_CMD_CH_FACE_DETECTION_START, 0, eCIspCmdStatus::Done, kFDIdle, {}},
        {CISP_CMD_CH_FACE_DETECTION_STOP, 0, eCIspCmdStatus::Done, kFDIdle, {}},
        // Neither bit asks for both detectors; the neural one takes the algorithm control's
        // detector's place first.
        {CISP_CMD_CH_FACE_DETECTION_ENABLE,
         0,
         eCIspCmdStatus::Done,
         kFDEnabled,
         {{'Q', 1}, {'E', 3}}},
        // A second enable changes the host's mask but not what the flow enabled, which the
        // disable turns off.
        {CISP_CMD_CH_FACE_DETECTION_ENABLE, 2, eCIspCmdStatus::Done, kFDEnabled, {}},
        {CISP_CMD_CH_FACE_DETECTION_START, 0, eCIspCmdStatus::Done, kFDStarted, {{'S', 3}}},
        // A started detector is not disabled.
        {CISP_CMD_CH_FACE_DETECTION_DISABLE, 0, eCIspCmdStatus::Failed, kFDStarted, {{'Q', 0}}},
        {CISP_CMD_CH_FACE_DETECTION_STOP, 0, eCIspCmdStatus::Done, kFDEnabled, {{'T', 3}}},
        {CISP_CMD_CH_FACE_DETECTION_STOP, 0, eCIspCmdStatus::Done, kFDEnabled, {}},
        {CISP_CMD_CH_FACE_DETECTION_DISABLE,
         0,
         eCIspCmdStatus::Done,
         kFDIdle,
         {{'Q', 0}, {'D', 3}}},
        // The face network alone: no neural toggle.
        {CISP_CMD_CH_FACE_DETECTION_ENABLE, 2, eCIspCmdStatus::Done, kFDEnabled, {{'E', 2}}},
        {CISP_CMD_CH_FACE_DETECTION_OFFLINE_STOP, 0, eCIspCmdStatus::Done, kFDIdle, {{'D', 2}}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << std::hex << step.id << " " << step.word12);
        channels.fd.clear();
        const uint32_t length = step.id == CISP_CMD_CH_FACE_DETECTION_ENABLE ? 13 : 12;
        EXPECT_EQ(SendWords(c, step.id, length, {{12, step.word12}})[0].status, step.status);
        EXPECT_EQ(c.FaceDetectionRecord(0).fdState, step.state);
        EXPECT_EQ(channels.fd, step.flow);
    }
    // The offline start enables with the last mask and starts.
    channels.fd.clear();
    EXPECT_EQ(SendWords(c, CISP_CMD_CH_FACE_DETECTION_OFFLINE_START, 12, {})[0].status,
              eCIspCmdStatus::Done);
    EXPECT_EQ(c.FaceDetectionRecord(0).fdState, kFDStarted);
    EXPECT_EQ(channels.fd, (Call{{'E', 2}, {'S', 2}}));
    // A flow that cannot enable leaves the detector idle.
    ASSERT_EQ(SendWords(c, CISP_CMD_CH_FACE_DETECTION_OFFLINE_STOP, 12, {})[0].status,
              eCIspCmdStatus::Done);
    channels.fdEnableResult = -1;
    EXPECT_EQ(SendWords(c, CISP_CMD_CH_FACE_DETECTION_ENABLE, 13, {{12, 2}})[0].status,
              eCIspCmdStatus::Done);
    EXPECT_EQ(c.FaceDetectionRecord(0).fdState, kFDIdle);
    channels.fdEnableResult = 0;

    // A channel reset stops and disables a started detector; the camera's stop tears the channel
    // down with its detector stopped.
    ASSERT_EQ(SendWords(c, CISP_CMD_CH_FACE_DETECTION_OFFLINE_START, 12, {})[0].status,
              eCIspCmdStatus::Done);
    channels.fd.clear();
    EXPECT_EQ(Send(c, CISP_CMD_CH_RESET, 12)[0].status, eCIspCmdStatus::Done);
    EXPECT_EQ(channels.fd, (Call{{'T', 2}, {'D', 2}}));
    EXPECT_EQ(c.FaceDetectionRecord(0).fdState, kFDIdle);
    ASSERT_EQ(SendWords(c, CISP_CMD_CH_FACE_DETECTION_OFFLINE_START, 12, {})[0].status,
              eCIspCmdStatus::Done);
    channels.fd.clear();
    EXPECT_EQ(Send(c, CISP_CMD_STOP, 12, 0, 0)[0].status, eCIspCmdStatus::Done);
    EXPECT_EQ(channels.fd, (Call{{'T', 2}}));
}

TEST_F(ControllerTest, FaceDetectionConfigurationIsClampedKeptAndAnswered) {
    CFSM fsm("fsm", nullptr);
    CIspController c(fsm, &channels, Config());
    ASSERT_EQ(Send(c, CISP_CMD_START, 12, 0, kStartChannel0)[0].status, eCIspCmdStatus::Done);
    for (const auto& [asked, kept] : {std::pair{0u, 1u}, {5u, 5u}, {99u, 16u}}) {
        SCOPED_TRACE(asked);
        ASSERT_EQ(SendWords(c, CISP_CMD_CH_FACE_DETECTION_CONFIG_SET,
                            sizeof(sCIspCmdChFaceDetectionConfigSet), {{12, asked}})[0]
                      .status,
                  eCIspCmdStatus::Done);
        EXPECT_EQ(At(12), kept) << "the count answered as kept";
        const auto a = SendWords(c, CISP_CMD_CH_FACE_DETECTION_CONFIG_GET, 12, {});
        ASSERT_EQ(a[0].status, eCIspCmdStatus::Done);
        EXPECT_EQ(a[0].length, sizeof(sCIspCmdChFaceDetectionConfigGet));
        EXPECT_EQ(At(0x0C), kFDIdle);
        EXPECT_EQ(At(0x14), kept);
        EXPECT_EQ(At(0x18), 12672u) << "the flow's 12670 bytes in whole cache lines";
    }
    EXPECT_EQ(Send(c, CISP_CMD_STOP, 12, 0, 0)[0].status, eCIspCmdStatus::Done);
}
