// The Lumen image on board 172: START finds the wide camera, a selected configuration streams
// into the flow's raw buffers until the stop, and cycles of it leave the host's memory level.

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "camera/abi/commands.h"
#include "kfx/abi/handshake.h"
#include "sim/host/lumen/lumen_frames.h"
#include "sim/host/lumen/task_stacks.h"
#include "tests/lumen/board172.h"

namespace lumen_tests {
namespace {

// The 2112 x 1188 binned configuration at 240 frames a second.
constexpr uint32_t kConfig = 4;

class CameraStream : public Board172 {
protected:
    void SetUp() override {
        StartBoard();
        ASSERT_TRUE(BootUp());
        Connect();
    }
    void TearDown() override {
        if (HasFailure())
            std::fprintf(stderr, "%s\n", host->TerminalText().c_str());
    }
    void Frames(int frames) {
        RunUntil([] { return false; }, sensor().FramePeriod() * frames);
    }
    // The text of the debug agent's report `command` (20: the framework heap, 22: the kernel's
    // object pools), empty when it did not answer.
    std::string DebugReport(uint16_t command) {
        return sim::host::LumenDebugReport(*host, command,
                                           [this](const auto& done, auto within) {
                                               return static_cast<bool>(RunUntil(done, within));
                                           })
            .value_or("");
    }
    // Whether `count` more frames are written within `frames` frames' time, of frames that the
    // exposure may lengthen to twice the configuration's own.
    bool FramesWritten(size_t count, int frames) {
        const size_t written = camera->WrittenFrames();
        return RunUntil([&] { return camera->WrittenFrames() >= written + count; },
                        2 * sensor().FramePeriod() * frames);
    }
};

TEST_P(CameraStream, StartFindsTheWideSensorAndTheChannelStreamsUntilTheStop) {
    ASSERT_EQ(Ask(CISP_CMD_CONFIG_GET, 28), 0);
    constexpr uint32_t kControllerBlockTag = 0x43434D44;  // "CCMD"
    EXPECT_EQ(host->allocator().CountTagged(kControllerBlockTag), 1u) << "the controller's block";
    // The controller's profiler has timed the marks from the controller's making on.
    ASSERT_EQ(Ask(CISP_CMD_TIMEPROFILE_SHOW, 8), 0);
    EXPECT_NE(host->TerminalText().find(": PROFILE_START @"), std::string::npos);
    const size_t before = host->outstandingAllocations();
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b11)}}), 0);
    EXPECT_TRUE(sensor().Powered()) << "the module the probe found stays on";
    // Channel 4 (the super-wide camera) has no sensor on this board and was not set up.
    EXPECT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 4, {{12, kConfig}}), 1);
    EXPECT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, 99}}), 1);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    const size_t selected = host->outstandingAllocations();

    for (int cycle = 0; cycle < 2; cycle++) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
        EXPECT_TRUE(sensor().Powered());
        EXPECT_TRUE(sensor().Streaming()) << "the configuration came back with the rails";
        // The receiver's link on the camera's lanes feeds the camera's back end while it streams.
        constexpr unsigned kWideLanes[] = {2, 4, 3};
        EXPECT_EQ(lpdp.BackEndOf(kWideLanes), 0u);
        // It runs at the sensor's first link rate (37550 x 200 kbit/s), not the board's 7.9
        // Gbit/s: the link's rate code counts 270 Mbit/s.
        constexpr uint64_t kLinkRateCode = 0x10400;  // link 0's, from the receiver's base
        EXPECT_EQ(lpdp.Read(kLinkRateCode), 37550u * 200000ull / 270000000u);
        EXPECT_TRUE(FramesWritten(8, 12)) << "the interface's DMA wrote the frames";
        ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
        EXPECT_FALSE(sensor().Streaming());
        EXPECT_FALSE(sensor().Powered()) << "the sensor's rails are off between streams";
        EXPECT_FALSE(lpdp.groupPowered(0)) << "and so is the receiver's PHY";
        EXPECT_EQ(host->outstandingAllocations(), selected) << "the raw buffers went back";
        const size_t stopped = camera->WrittenFrames();
        Frames(4);
        EXPECT_EQ(camera->WrittenFrames(), stopped) << "nothing is written after the stop";
        // A configuration selected while the module is off is programmed at the next start.
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    }
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b11)}}), 0);
    EXPECT_EQ(host->outstandingAllocations(), before) << "every block back with the host";
}

// A sensor switched off between streams is programmed once at the next start, by the capture's
// start, and streams at the configuration's register values.
TEST_P(CameraStream, ASensorPoweredOffBetweenStreamsIsProgrammedOnceAtTheNextStart) {
    constexpr uint16_t kFlashPeriod = 0x0347;  // written once by each programming
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b11)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    for (int cycle = 0; cycle < 2; cycle++) {
        SCOPED_TRACE(cycle);
        sensor().ClearLog();
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
        ASSERT_TRUE(sensor().Streaming());
        size_t programmed = 0;
        for (const auto& write : sensor().log())
            programmed += write.address == kFlashPeriod;
        EXPECT_EQ(programmed, 1u);
        Frames(4);
        ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
        ASSERT_FALSE(sensor().Powered());
    }
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b11)}}), 0);
}

// A camera whose frames stop coming while it streams: the host is told once the back channel is
// open, with the channel, and the channel still stops.
TEST_P(CameraStream, AFrameDoneTimeOutReachesTheHostAsANotificationOfTheChannel) {
    ASSERT_EQ(Ask(CISP_CMD_RPC_ENABLE, 12, std::nullopt, {{8, 1}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    Frames(6);
    const auto& notifications = host->backChannel()->notifications();
    EXPECT_TRUE(notifications.empty());
    camera->CutLink();
    Frames(12);
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0].id, CISP_CMD_CH_FRAMEDONE_TIMEOUT);
    EXPECT_EQ(notifications[0].words[0], 0u);
    EXPECT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    EXPECT_EQ(notifications.size(), 1u);
}

// A sensor-interface error reaches the host as an error notification of the channel once the
// host asked for them (capture property 0x5A0); before that it is only counted.
TEST_P(CameraStream, ASensorInterfaceErrorReachesTheHostWhenItAskedForThem) {
    ASSERT_EQ(Ask(CISP_CMD_RPC_ENABLE, 12, std::nullopt, {{8, 1}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    Frames(2);
    const auto& notifications = host->backChannel()->notifications();
    camera->frontEnd().RaiseError(0, sim::camera::SensorInterfaces::kErrors);
    Frames(2);
    EXPECT_TRUE(notifications.empty());
    ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, 0x5A0}, {16, 1}}), 0);
    camera->frontEnd().RaiseError(0, sim::camera::SensorInterfaces::kErrors);
    Frames(2);
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0].id, CISP_CMD_CH_ERROR_NOTIFICATION);
    EXPECT_EQ(notifications[0].words[0], 0u);
    EXPECT_NE(notifications[0].words[1], 0u) << "the interface's error bits";
    EXPECT_EQ(notifications[0].words[2], 0u) << "channel 0";
    EXPECT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
}

// Bit 1 of the trace flags (capture property 0x500) prints a line for each frame sent to
// processing, with the frame's number; without it no such line is printed.
TEST_P(CameraStream, TheFrameTraceFlagPrintsALineForEachFrameSentToProcessing) {
    const auto traced = [&] {
        const std::string& text = host->TerminalText();
        size_t lines = 0;
        for (size_t at = text.find(" spd Frame["); at != std::string::npos;
             at = text.find(" spd Frame[", at + 1))
            lines++;
        return lines;
    };
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    Frames(3);
    EXPECT_EQ(traced(), 0u);
    ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, 0x500}, {16, 0b10}}), 0);
    EXPECT_TRUE(RunUntil([&] { return traced() >= 4; }, sensor().FramePeriod() * 8));
    ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, 0x500}, {16, 0}}), 0);
    Frames(1);
    const size_t after = traced();
    Frames(4);
    EXPECT_EQ(traced(), after) << "the flag cleared, the lines stop";
    EXPECT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
}

// Property 0x50C asks for the debug halt at each frame start: the debug block is unlocked, its two
// cross triggers set and the processor's halt requested, in that order; with the byte clear nothing
// reaches the block. No debugger is attached, so the stream runs on.
TEST_P(CameraStream, TheDebugHaltPropertyTriggersTheDebugBlockAtEachFrameStart) {
    using Block = sim::lumen::DebugBlock;
    const std::vector<Block::sWrite> halt = {{false, Block::kLockAccess, Block::kUnlockKey},
                                             {false, Block::kTrigger0, 1},
                                             {false, Block::kTrigger1, 1},
                                             {true, Block::kHaltRequest, 15}};
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    EXPECT_TRUE(FramesWritten(3, 6));
    EXPECT_TRUE(debugBlock.writes().empty());
    ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, 0x50C}, {16, 1}}), 0);
    EXPECT_TRUE(FramesWritten(3, 6));
    ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, 0x50C}, {16, 0}}), 0);
    Frames(2);  // a frame start under way when the byte was cleared completes its halt
    const std::vector<Block::sWrite> writes = debugBlock.writes();
    ASSERT_GE(writes.size(), 3 * halt.size()) << "one halt for each frame start";
    ASSERT_EQ(writes.size() % halt.size(), 0u);
    for (size_t at = 0; at < writes.size(); at += halt.size())
        EXPECT_EQ(std::vector<Block::sWrite>(writes.begin() + at, writes.begin() + at + 4), halt)
            << at;
    EXPECT_TRUE(FramesWritten(3, 6)) << "the stream runs on";
    EXPECT_EQ(debugBlock.writes().size(), writes.size()) << "cleared, nothing more";
    EXPECT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
}

// The host's power-state property goes back to it as a power-control request, even before the
// back channel is enabled; the property then reads the state the host accepted.
TEST_P(CameraStream, ThePowerStatePropertyBecomesAPowerControlRequest) {
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, 0x1601}, {16, 3}}), 0);
    EXPECT_EQ(host->backChannel()->powerRequests(), (std::vector<uint32_t>{1}));
    const auto read = AskFor(CISP_CMD_CH_PROPERTY_READ, 20, 0, {{12, 0x1601}});
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.Word(16), 1u);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
}

// SUSPEND, while a channel streams or between streams: the answer comes before the processor
// sleeps, a streaming channel is stopped and every buffer is back with the host; on waking the
// controller restores the hardware, and the host's commands stream again. A native core cannot
// resume: there the suspend is shown up to the sleep.
TEST_P(CameraStream, SuspendAndResumeWhileStreamingAndBetweenStreams) {
    constexpr unsigned kProgress = 6;
    ASSERT_EQ(Ask(CISP_CMD_CONFIG_GET, 28), 0);
    const size_t before = host->outstandingAllocations();
    auto stream = [&](bool powerOn) {
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        if (powerOn)
            ASSERT_EQ(Ask(CISP_CMD_CH_SENSOR_POWER_ON, 12, 0), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
        EXPECT_TRUE(FramesWritten(8, 12));
    };
    auto stop = [&] {
        ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
        ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        EXPECT_EQ(host->outstandingAllocations(), before);
    };
    bool powered = true;
    for (const bool whileStreaming : {true, false}) {
        SCOPED_TRACE(whileStreaming ? "while streaming" : "between streams");
        stream(!powered);
        if (!whileStreaming)
            stop();
        const size_t from = host->TerminalText().size();
        ASSERT_EQ(Ask(CISP_CMD_SUSPEND, 8), 0) << "answered before the processor sleeps";
        // A stream's stop first parks the focus lens and sends its actuator to standby, which
        // waits its standby delays (twice 33 ms on the wide module).
        ASSERT_TRUE(RunUntil([&] { return doorbells.Shared(kSharedChannel) == kHandshakeWord; },
                             sim::Milliseconds(200)));
        EXPECT_EQ(doorbells.Shared(kProgress), 0x5A040500u);
        EXPECT_FALSE(sensor().Streaming());
        EXPECT_EQ(host->outstandingAllocations(), before) << "every block back with the host";
        EXPECT_NE(host->TerminalText().find("CISP_CMD_SUSPEND_Done", from), std::string::npos);
        if (kind() == sim::CoreKind::kNative)
            GTEST_SKIP() << "resuming restores the processor's saved registers";
        doorbells.SetShared(kSharedChannel, 0);
        doorbells.SetShared(kSharedHandshake, kHandshakeWord);
        core().Reset();
        ASSERT_TRUE(RunUntil(
            [&] {
                return host->TerminalText().find("CISP_CMD_RESUME_Done", from) != std::string::npos;
            },
            sim::Milliseconds(100)));
        EXPECT_EQ(doorbells.Shared(kProgress), 0x5A060800u);
        // The front wrapper's cameras are resumed through the wrapper: the infrared sensor,
        // which boots, is booted again.
        EXPECT_NE(host->TerminalText().find("FrontIR sensor task scheduled", from),
                  std::string::npos);
        // The sensors lost their supply with the rails: the host powers the module again.
        powered = false;
    }
    stream(true);
    stop();
}

// The host tells Lumen where Warden takes its requests, and Lumen reaches those registers through
// the chip's window at 0xF0000000: its clock request, the low clock of 300 MHz, comes at once,
// the value first and then the doorbell's bit.
TEST_P(CameraStream, LumenSendsItsClockRequestWhereTheHostSaysWardenTakesIt) {
    sim::RegisterFile warden("warden requests");
    constexpr uint32_t kRequests = 0x0B00'0000;
    bus().Map(0xF000'0000 | kRequests, 0x1000, warden);
    constexpr uint32_t kClock = kRequests + 0x20, kBandwidth = kRequests + 0x24;
    constexpr uint32_t kDoorbell = kRequests + 0x100;
    // A register off a word boundary, or beyond the window, is refused before anything is sent.
    const std::vector<std::pair<uint32_t, uint32_t>> outside[] = {
        {{8, kClock + 2}, {16, kDoorbell}, {24, 3}, {28, kBandwidth}, {36, kDoorbell}, {44, 4}},
        {{8, kClock}, {16, kDoorbell}, {24, 3}, {28, kBandwidth}, {36, kDoorbell}, {40, 1}},
        // Below the shared memory's place in the window, which the image does not map.
        {{8, 0}, {16, kDoorbell}, {24, 3}, {28, kBandwidth}, {36, kDoorbell}, {44, 4}},
        {{8, kClock}, {16, 0x00F0'0000}, {24, 3}, {28, kBandwidth}, {36, kDoorbell}, {44, 4}},
        // In the window's top megabyte, which it leaves out.
        {{8, kClock}, {16, kDoorbell}, {24, 3}, {28, 0x0FF0'0000}, {36, kDoorbell}, {44, 4}},
    };
    for (const auto& words : outside)
        EXPECT_EQ(Ask(CISP_CMD_WARDEN_CTRL_SET, 48, std::nullopt, words), 1);
    EXPECT_TRUE(warden.registers().empty());
    ASSERT_EQ(
        Ask(CISP_CMD_WARDEN_CTRL_SET, 48, std::nullopt,
            {{8, kClock}, {16, kDoorbell}, {24, 3}, {28, kBandwidth}, {36, kDoorbell}, {44, 4}}),
        0);
    EXPECT_EQ(warden.registers(), (std::map<uint64_t, uint32_t>{{kClock - kRequests, 300},
                                                                {kDoorbell - kRequests, 1u << 3}}));
    EXPECT_EQ(Ask(CISP_CMD_WARDEN_CTRL_SET, 47, std::nullopt, {}), 1)
        << "a frame too short for both descriptors";
}

// A stream asks Warden for the clock that the started channels need together, for the 2112 x
// 1188 configuration at 240 frames a second. The sensor's tuning processes it side by side, so
// the back end carries a quarter of its 602 million pixels a second and the front end's 300
// million lead: with the headroom they need level 1, which goes out undithered (above 60 frames
// a second) as its 427 MHz. Not side by side, as the host may choose, the back end's whole load
// is beyond the 320 MHz that a dithered clock serves, so the top level goes out as its 533 MHz.
TEST_P(CameraStream, AStreamAsksWardenForTheClockItsPixelRateNeeds) {
    sim::RegisterFile warden("warden requests");
    constexpr uint32_t kRequests = 0x0B00'0000;
    bus().Map(0xF000'0000 | kRequests, 0x1000, warden);
    constexpr uint32_t kClock = kRequests + 0x20, kBandwidth = kRequests + 0x24;
    constexpr uint32_t kDoorbell = kRequests + 0x100;
    ASSERT_EQ(
        Ask(CISP_CMD_WARDEN_CTRL_SET, 48, std::nullopt,
            {{8, kClock}, {16, kDoorbell}, {24, 3}, {28, kBandwidth}, {36, kDoorbell}, {44, 4}}),
        0);
    const auto clock = [&] { return warden.Get(kClock - kRequests); };
    ASSERT_EQ(clock(), 300u);
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    EXPECT_EQ(clock(), 427u);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_SBS_ENABLE, 16, 0, {{12, 0}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    EXPECT_EQ(clock(), 533u);
    EXPECT_EQ(Ask(CISP_CMD_CH_MS_SELECT_MASTER, 16, 0, {{12, 0}}), 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_MS_SELECT_MASTER, 16, 0, {{12, 6}}), 1) << "no channel 6";
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12), 0);
}

// A streaming channel's real-time DMA traffic goes to Warden at each frame's start and end, read
// in the low half and write in the high: channel 0's entries of the table its streaming mode
// loads. The stream's start declares them all; the reference configuration's statistics go
// through memory, so the statistics engine's DMAs (the read of 1 MB/s among them) are off: writes
// of 3609 MB/s. Each frame's end gives them back, and the next frame claims only what it uses:
// its front-end path (2981 MB/s), not the AFE processing output (595 MB/s), which this
// configuration does not route, nor the second front-end write (33 MB/s), which nothing claims.
// The request goes out only when it changes.
TEST_P(CameraStream, AStreamAsksWardenForItsRealTimeBandwidth) {
    constexpr uint32_t kRequests = 0x0B00'0000;
    constexpr uint32_t kClock = kRequests + 0x20, kBandwidth = kRequests + 0x24;
    constexpr uint32_t kClockDoorbell = kRequests + 0x100, kBandwidthDoorbell = kRequests + 0x104;
    struct CWarden final : sim::RegisterFile {
        using RegisterFile::RegisterFile;
        void Write(uint64_t offset, uint32_t value) override {
            RegisterFile::Write(offset, value);
            if (offset == kBandwidth - kRequests)
                bandwidths.push_back(value);
        }
        std::vector<uint32_t> bandwidths;
    } warden("warden requests");
    bus().Map(0xF000'0000 | kRequests, 0x1000, warden);
    ASSERT_EQ(Ask(CISP_CMD_WARDEN_CTRL_SET, 48, std::nullopt,
                  {{8, kClock},
                   {16, kClockDoorbell},
                   {24, 3},
                   {28, kBandwidth},
                   {36, kBandwidthDoorbell},
                   {44, 4}}),
              0);
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    EXPECT_TRUE(warden.bandwidths.empty()) << "nothing streams yet";
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    Frames(4);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12), 0);
    std::string heard;
    for (const uint32_t b : warden.bandwidths)
        heard += std::to_string(b >> 16) + "/" + std::to_string(b & 0xFFFF) + " ";
    ASSERT_GE(warden.bandwidths.size(), 4u) << heard;
    EXPECT_EQ(warden.bandwidths[0], 0u | 3609u << 16) << heard;
    EXPECT_EQ(warden.bandwidths[1], 0u) << "the first frame's end: " << heard;
    EXPECT_EQ(warden.bandwidths[2], 0u | 2981u << 16) << "the second frame's start: " << heard;
    EXPECT_EQ(warden.bandwidths[3], 0u) << heard;
    EXPECT_EQ(warden.Get(kBandwidthDoorbell - kRequests), 1u << 4);
}

// The session status names each camera that streams under the synchronising wrapper, with the
// frames it has sent; a camera that stopped is not named.
TEST_P(CameraStream, TheSessionStatusNamesTheStreamingCameras) {
    constexpr uint32_t kStatusLength = 12 + 7 * 28;  // room for seven cameras
    const auto status = [&] { return AskFor(CISP_CMD_MULTICAM_SESSION_STATUS, kStatusLength); };
    EXPECT_EQ(status().Word(8) & 0xFFFF, 0u) << "nothing streams before START";
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    Frames(4);
    const auto streaming = status();
    EXPECT_EQ(streaming.status, 0);
    EXPECT_EQ(streaming.length, kStatusLength);
    EXPECT_EQ(streaming.id, CISP_CMD_MULTICAM_SESSION_STATUS);
    ASSERT_EQ(streaming.Word(8) & 0xFFFF, 1u);
    EXPECT_EQ(streaming.Word(12), 0u) << "channel 0";
    EXPECT_GE(static_cast<int32_t>(streaming.Word(24)), 2) << "its frames so far";
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    EXPECT_EQ(status().Word(8) & 0xFFFF, 0u);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12), 0);
}

// The host's multi-camera zoom reaches a streaming camera through the synchronising wrapper,
// which captures it; factors below 1x come back as 1x, and a frame whose entries run past its end
// or name a channel beyond the cameras is refused whole.
TEST_P(CameraStream, AMultiCameraZoomReachesTheStreamingCameraThroughItsWrapper) {
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    Frames(2);
    // +8 the count, +10 the entries: channel, back-end, auxiliary and YCC factors.
    const auto zoom = AskFor(CISP_CMD_MULTICAM_ZOOM, 20, std::nullopt,
                             {{8, 1}, {12, 2048 | 512u << 16}, {16, 1536}});
    ASSERT_EQ(zoom.status, 0);
    EXPECT_EQ(zoom.Word(12), 2048u | 1024u << 16) << "the auxiliary factor taken as 1x";
    EXPECT_EQ(zoom.Word(16) & 0xFFFF, 1536u);
    EXPECT_NE(host->TerminalText().find("CH = 0  Set multi-cam zoom factor [BES 2.00 AUX 1.00 "
                                        "YCC 1.50]"),
              std::string::npos);
    Frames(3);
    EXPECT_EQ(Ask(CISP_CMD_MULTICAM_ZOOM, 20, std::nullopt, {{8, 2}, {12, 1024}}), 1)
        << "a second entry past the frame";
    EXPECT_EQ(Ask(CISP_CMD_MULTICAM_ZOOM, 20, std::nullopt, {{8, 1 | 9u << 16}, {12, 1024}}), 1)
        << "channel 9";
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12), 0);
}

// The board's bring-up runs in "MAIN", whose stack sits just above the debug agent's: a frame too
// large for it overwrote the agent's saved registers, and the agent's next command crashed.
TEST_P(CameraStream, EveryTaskKeptWithinItsStackThroughTheBoardsBringUp) {
    ASSERT_EQ(Ask(CISP_CMD_CONFIG_GET, 28), 0);  // "MAIN" has made the command controller
    const std::string list = DebugReport(3);
    ASSERT_FALSE(list.empty()) << "the debug agent gave no task list";
    // Rows: " !! [007] | 0x4e1c40 |  64 | 0x00000004 | 0x4e7200 0x001800 0x000ca0 | MAIN": the
    // stack follows the fourth bar.
    std::istringstream rows(list);
    int tasks = 0;
    for (std::string row; std::getline(rows, row);) {
        unsigned size = 0, used = 0;
        size_t bar = 0;
        for (int i = 0; i < 4 && bar != std::string::npos; i++)
            bar = row.find(" | ", bar + (i ? 1 : 0));
        if (row.find('[') == std::string::npos || bar == std::string::npos ||
            std::sscanf(row.c_str() + bar, " | %*x %x %x", &size, &used) != 2)
            continue;
        tasks++;
        EXPECT_LT(used, size) << row;
    }
    EXPECT_GE(tasks, 7) << list;
}

// Fifty cycles of START, a stream, its stop and STOP's tear-down: from the end of the first, the
// framework heap holds as many bytes in as many blocks, every pool of kernel objects has as many
// free, and the host has every shared block back.
TEST_P(CameraStream, FiftyCyclesLeaveTheHeapKernelObjectsAndSharedMemoryLevel) {
    ASSERT_EQ(Ask(CISP_CMD_CONFIG_GET, 28), 0);
    const size_t shared = host->outstandingAllocations();
    // Each cycle streams 1920 x 1080 frames into the host's buffers, which the first cycle gives
    // and every later one gives again once the stop has handed them back.
    constexpr uint32_t kWidth = 1920;
    constexpr uint32_t kHeight = 1080;
    sim::host::LumenFrames frames(*host, 0);
    // The heap's allocated bytes and blocks, and each pool's free objects.
    const auto levels = [&] {
        std::vector<std::string> lines;
        for (const uint16_t report : {20, 22}) {
            std::istringstream text(DebugReport(report));
            for (std::string line; std::getline(text, line);)
                if (line.find("allocated memory:") != std::string::npos ||
                    line.find("allocated blocks:") != std::string::npos ||
                    line.find("Available = ") != std::string::npos)
                    lines.push_back(line);
        }
        return lines;
    };
    std::vector<std::string> level;
    for (int cycle = 1; cycle <= 50; cycle++) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
        ASSERT_EQ(
            Ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, 0, sim::host::Nv12OutputWords(kWidth, kHeight)),
            0);
        if (cycle == 1)
            frames.GiveStreamBuffers(kWidth, kHeight, 64 * 1024, 4);
        else
            frames.GiveBackHeld();
        frames.SetRecycling(true);
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
        const uint64_t before = frames.received();
        ASSERT_TRUE(RunUntil(
            [&] {
                frames.Service();
                return frames.received() >= before + 4;
            },
            sensor().FramePeriod() * 40))
            << "frames reach the host";
        frames.SetRecycling(false);
        ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
        ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        ASSERT_FALSE(sensor().Powered());
        ASSERT_EQ(frames.HeldByFirmware(), 0u) << "every buffer of the host's back";
        ASSERT_EQ(host->outstandingAllocations(), shared) << "every shared block back";
        if (cycle == 1) {
            level = levels();
            ASSERT_GE(level.size(), 4u) << "the heap's and the kernel's reports";
        } else {
            ASSERT_EQ(levels(), level);
        }
    }
    EXPECT_EQ(frames.strays(), 0u);
}

SCENARIO_ON_BOTH_CORES(CameraStream);
// With the DMA check asked for at boot, every job of a stream starts: the frames the front end
// writes and the buffers the back end reads lie in wired memory, cached or not.
class CameraStreamChecked : public CameraStream {
protected:
    void SetUp() override {
        constexpr size_t kCheckArgument = 16;
        constexpr uint32_t kDmaCheck = 0x20;
        StartBoard(sim::camera::kImx403Profile, {{kCheckArgument, {kDmaCheck}}});
        ASSERT_TRUE(BootUp());
        Connect();
    }
};

TEST_P(CameraStreamChecked, EveryJobOfTheStreamPassesTheDmaCheck) {
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b11)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    EXPECT_TRUE(FramesWritten(8, 12));
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b11)}}), 0);
    const std::string terminal = host->TerminalText();
    EXPECT_EQ(terminal.find("a DMA lies outside wired memory"), std::string::npos);
    EXPECT_EQ(terminal.find("dropped frame"), std::string::npos);
}

SCENARIO_ON_BOTH_CORES(CameraStreamChecked);

}  // namespace
}  // namespace lumen_tests
