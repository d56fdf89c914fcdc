// The host's commands on Lumen's IO channel: the configuration, admission before and after
// START, and one answer for every frame, however short or wrongly addressed.

#include <array>
#include <memory>
#include <vector>

#include "camera/abi/back_channel.h"
#include "camera/abi/commands.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/generation/CDSControllerFennel.h"
#include "camera/faces/client/CNxrClient.h"
#include "camera/flow/services/CPowerControlService.h"
#include "kfx/memory/CMMU.h"
#include "sim/host/lumen/lumen_commands.h"
#include "tests/lumen/frame_stream.h"
#include "tests/lumen/lumen_fixture.h"

namespace lumen_tests {
namespace {

class Commands : public Lumen {
protected:
    void SetUp() override {
        Start();
        ASSERT_TRUE(BootUp());
        client = std::make_unique<sim::host::LumenCommands>(*host);
        // The controller builds the ISP engine before it takes its first command.
        ASSERT_NE(client->Send(CISP_CMD_CONFIG_GET, 28), 0u);
        ASSERT_TRUE(
            RunUntil([&] { return !client->TakeAnswers().empty(); }, sim::Milliseconds(500)));
    }
    // Sends one frame and waits for its answers; there must be exactly one.
    sim::host::LumenCommands::Answer Ask(uint16_t id, uint32_t length,
                                         std::optional<uint16_t> channel = std::nullopt,
                                         std::vector<std::pair<uint32_t, uint32_t>> words = {}) {
        auto [address, got] =
            client->SendAndWait(id, length, channel, words, AnswerWait(sim::Milliseconds(50)));
        EXPECT_NE(address, 0u) << "id " << id;
        // Nothing further comes for the same frame.
        RunUntil([] { return false; }, sim::Milliseconds(2));
        for (auto& a : client->TakeAnswers())
            got.push_back(std::move(a));
        EXPECT_EQ(got.size(), 1u) << "id " << id;
        return got.empty() ? sim::host::LumenCommands::Answer{} : got.front();
    }
    std::unique_ptr<sim::host::LumenCommands> client;
};

TEST_P(Commands, ConfigurationAndAdmissionAroundStart) {
    const auto config = Ask(CISP_CMD_CONFIG_GET, 28);
    EXPECT_EQ(config.status, 0);
    EXPECT_EQ(config.length, 28u);
    // The frequency turns the ISP's time code, in which the frames' metadata stamps its times,
    // into the chip's time.
    const uint32_t frequency = config.Word(8);
    ASSERT_NE(frequency, 0u);
    const uint64_t code = isp->timeCode();
    const sim::Time at = clock().now();
    RunUntil([] { return false; }, sim::Milliseconds(20));
    EXPECT_NEAR(static_cast<double>(isp->timeCode() - code) / frequency,
                static_cast<double>(clock().now() - at) / 1e9, 1e-5);
    EXPECT_EQ(config.Word(12), 6u);
    EXPECT_EQ(config.Word(16), 8u);
    EXPECT_EQ(config.Word(24), 1u);
    // A frame too small for the answer is refused; one too small for a status comes back as it
    // was sent.
    EXPECT_EQ(Ask(CISP_CMD_CONFIG_GET, 8).status, 1);
    EXPECT_EQ(Ask(CISP_CMD_CONFIG_GET, 6).length, 6u);

    EXPECT_EQ(Ask(CISP_CMD_CH_AE_START, 16, 0).status, 2);
    EXPECT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0).status, 1);

    EXPECT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, 1 << 4 | 1}}).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_RESET, 8).status, 2);
    EXPECT_EQ(Ask(0x7FFF, 16, 0).status, 1);
    EXPECT_EQ(Ask(0x00FE, 8).status, 1);
    EXPECT_EQ(Ask(CISP_CMD_STOP, 12).status, 0);
}

TEST_P(Commands, EveryTableCommandAnswersOnceWhenShortOrMisaddressed) {
    // Idle, then started: each channel command of the table, as long as it must be, is answered
    // once whatever the state makes of it; a short frame and a channel past the last are refused
    // before any handler sees them.
    for (const bool started : {false, true}) {
        SCOPED_TRACE(started ? "started" : "idle");
        if (started)
            ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, 1 << 4 | 1}}).status, 0);
        for (uint32_t id = 0; id <= 0xFFFF; id++) {
            const sHostCommand* row = CIspController::Find(static_cast<uint16_t>(id));
            if (!row)
                continue;
            SCOPED_TRACE(row->name);
            if (row->channel)
                Ask(row->id, row->leastLength, 0);
            if (row->leastLength > 8)
                EXPECT_EQ(Ask(row->id, row->leastLength - 1, 0).status, 1);
            if (row->channel)
                EXPECT_EQ(Ask(row->id, row->leastLength, 6).status, 1);
        }
        // The generation's own rows, whose least lengths its table checks.
        for (size_t r = 0; r < CDSControllerFennel::ChannelCommandCount(); r++) {
            uint16_t id, least;
            CDSControllerFennel::ChannelCommandAt(r, &id, &least);
            if (CIspController::Find(id))
                continue;
            SCOPED_TRACE(id);
            Ask(id, least, 0);
            EXPECT_EQ(Ask(id, least - 1, 0).status, 1);
            EXPECT_EQ(Ask(id, least, 6).status, 1);
        }
    }
    EXPECT_EQ(Ask(CISP_CMD_STOP, 12).status, 0);
}

TEST_P(Commands, StartAndStopRepeatWithTheCameraSetUpAndTornDown) {
    // Once the controller answers, what lives as long as the image has been allocated.
    ASSERT_EQ(Ask(CISP_CMD_CONFIG_GET, 28).status, 0);
    const size_t before = host->outstandingAllocations();
    for (int cycle = 0; cycle < 3; cycle++) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, 1 << 4 | 1}}).status, 0);
        EXPECT_GT(host->outstandingAllocations(), before) << "the image flow's shared blocks";
        // No sensor was found: channel 0 was never set up, so it neither starts nor stops.
        EXPECT_EQ(Ask(CISP_CMD_CH_START, 12, 0).status, 2);
        ASSERT_EQ(Ask(CISP_CMD_STOP, 12).status, 0);
        EXPECT_EQ(host->outstandingAllocations(), before) << "every block back with the host";
    }
}

TEST_P(Commands, ThePoolReportNamesTheChannelsPoolsAtAnyTime) {
    constexpr uint32_t kFrame = 0x10 + 30 * 16;
    const auto report = Ask(CISP_CMD_CH_BUFFER_POOL_CONFIG_GET, kFrame, 1, {{0x0C, 30}});
    ASSERT_EQ(report.status, 0);
    const uint32_t records = report.Word(0x0C);
    ASSERT_GT(records, 0u);
    EXPECT_GE(report.length, 0x10 + 16 * records);
    EXPECT_EQ(report.Word(0x10) >> 16, sim::host::LumenCommands::PoolId(1, 0));
    EXPECT_EQ(Ask(CISP_CMD_CH_BUFFER_RETURN, 12, 1).status, 0);
}

TEST_P(Commands, EveryCommandIsTracedToTheHostInBatchesOnceTheBackChannelIsOpen) {
    sim::host::LumenBackChannel& back = *host->backChannel();
    auto batchesWithin = [&](sim::Time wait) {
        const size_t before = back.traceBatches().size();
        RunUntil([] { return false; }, wait);
        return back.traceBatches().size() - before;
    };
    // The command class on, but the back channel closed: nothing is traced.
    EXPECT_EQ(Ask(CISP_CMD_TRACE_ENABLE, 12, std::nullopt, {{8, 1u << 9}}).status, 0);
    Ask(CISP_CMD_CONFIG_GET, 28);
    EXPECT_EQ(batchesWithin(sim::Milliseconds(30)), 0u);

    ASSERT_EQ(Ask(CISP_CMD_RPC_ENABLE, 12, std::nullopt, {{8, 1}}).status, 0);
    Ask(CISP_CMD_CONFIG_GET, 28);
    // A record waits for the flush period after the last one (10 ms), then goes alone, in a
    // batch frame of 3088 bytes (the host takes no other length).
    EXPECT_EQ(batchesWithin(sim::Milliseconds(5)), 0u);
    ASSERT_EQ(batchesWithin(sim::Milliseconds(20)), 1u) << host->TerminalText();
    ASSERT_EQ(back.traceRecords().size(), 1u);
    const sCIspTraceRecord first = back.traceRecords().back();
    EXPECT_EQ(first.hdr.id, CISP_CMD_CH_WAYMARK_NOTIFICATION);
    EXPECT_EQ(first.kindClass, 0x0809);
    EXPECT_EQ(first.event, CISP_CMD_CONFIG_GET);

    // Commands closer together than the period fill a buffer of 64; the 65th record goes to the
    // other buffer and the full one is sent at once, the 65th after the period.
    for (int i = 0; i < 65; i++)
        Ask(i == 64 ? CISP_CMD_RESET : CISP_CMD_CONFIG_GET, 28);
    ASSERT_GE(back.traceBatches().size(), 2u);
    EXPECT_EQ(back.traceBatches()[1], 64u);
    RunUntil([] { return false; }, sim::Milliseconds(20));
    ASSERT_EQ(back.traceBatches().size(), 3u);
    EXPECT_EQ(back.traceBatches()[2], 1u);
    ASSERT_EQ(back.traceRecords().size(), 66u);
    EXPECT_EQ(back.traceRecords().back().event, CISP_CMD_RESET);
    for (size_t i = 1; i < 65; i++)
        EXPECT_LE(back.traceRecords()[i - 1].systemTimeUs, back.traceRecords()[i].systemTimeUs);

    // The host closes the command class again: its own command is the last traced.
    Ask(CISP_CMD_TRACE_ENABLE, 12, std::nullopt, {{8, 0}});
    EXPECT_EQ(batchesWithin(sim::Milliseconds(30)), 1u);
    EXPECT_EQ(back.traceRecords().back().event, CISP_CMD_TRACE_ENABLE);
    Ask(CISP_CMD_CONFIG_GET, 28);
    EXPECT_EQ(batchesWithin(sim::Milliseconds(30)), 0u);
}

TEST_P(Commands, GlobalCommandsKeepTheirStateAndAnswerAsLongAsTheyMust) {
    // Printing: each answer carries the setting it replaced.
    EXPECT_EQ(Ask(CISP_CMD_PRINT_ENABLE, 12, std::nullopt, {{8, 0}}).Word(8), 0u);
    EXPECT_EQ(Ask(CISP_CMD_PRINT_ENABLE, 12, std::nullopt, {{8, 5}}).Word(8), 0u);
    EXPECT_EQ(Ask(CISP_CMD_PRINT_ENABLE, 12, std::nullopt, {{8, 0}}).Word(8), 1u);
    const auto ext = Ask(CISP_CMD_CONFIG_GET_EXT, 1056);
    EXPECT_EQ(ext.status, 0);
    EXPECT_EQ(ext.length, 1056u);
    EXPECT_EQ(ext.Word(12), 6u);
    // This board has no SPMI bus 3: the request fails in its result word, the frame does not.
    const auto spmi = Ask(CISP_CMD_SPMI_READ, 28, std::nullopt,
                          {{8, 3 | 9 << 16}, {12, 1 << 16 | 0x1DC0}, {20, 1}});
    EXPECT_EQ(spmi.status, 0);
    EXPECT_EQ(spmi.Word(24), 1u);
    EXPECT_EQ(spmi.Word(16), 0u);
    // The DSID-clear register bases come only in a frame of their own length; another is answered
    // and changes nothing.
    const CSystemConfigurator* board = CSystemConfigurator::instance;
    const auto dsIdBases = [&](std::array<uint32_t, 4> b) {
        return Ask(CISP_CMD_SET_DSID_CLR_REG_BASE, 40, std::nullopt,
                   {{8, b[0]}, {12, b[1]}, {16, b[2]}, {20, b[3]}})
            .status;
    };
    EXPECT_EQ(Ask(CISP_CMD_SET_DSID_CLR_REG_BASE, 36, std::nullopt, {{8, 0xA000'0000}}).status, 0);
    if (kind() == sim::CoreKind::kNative)
        EXPECT_EQ(board->DsIdClrRegBases(), (std::array<uint32_t, 4>{}));
    const std::array<uint32_t, 4> held{0xA000'0000, 0, 0xB000'0000, 0xEFFF'FC00};
    EXPECT_EQ(dsIdBases(held), 0);
    if (kind() == sim::CoreKind::kNative)
        EXPECT_EQ(board->DsIdClrRegBases(), held);
    // Every base is a whole register block in the device space, or 0; a set with any other base
    // is refused whole and the bases stay.
    const struct {
        uint32_t base;
        const char* what;
    } refused[] = {
        {0xA000'0002, "unaligned"},
        {0x4010, "in the image's code"},
        {static_cast<uint32_t>(ramBase()) + kLumenRamSize - 0x100, "at the end of the RAM"},
        {static_cast<uint32_t>(kSharedBase) + 0x1000, "in the host's shared memory"},
        {0xEFFF'FC08, "running past the device space"},
        {0xFFFF'FFFC, "wrapping"},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(dsIdBases({0xA000'0000, r.base, 0, 0}), 1) << r.what;
        if (kind() == sim::CoreKind::kNative)
            EXPECT_EQ(board->DsIdClrRegBases(), held) << r.what;
    }
    EXPECT_EQ(dsIdBases({}), 0) << "all bases out of use";
    if (kind() == sim::CoreKind::kNative)
        EXPECT_EQ(board->DsIdClrRegBases(), (std::array<uint32_t, 4>{}));
    // An IPC endpoint's rings are wired while it is set, and only rings in shared memory are.
    const uint32_t rings = static_cast<uint32_t>(host->Allocate(0x2000, 0x1000));
    const std::vector<std::pair<uint32_t, uint32_t>> endpoint = {
        {12, rings}, {16, 0x1000}, {20, rings + 0x1000}, {24, 0x1000}};
    const auto wired = [&](uint32_t address) {
        return CMMU::instance->IfWired(reinterpret_cast<const void*>(uintptr_t{address}), 0x1000,
                                       nullptr, nullptr) > 0;
    };
    EXPECT_EQ(Ask(CISP_CMD_IPC_ENDPOINT_SET, 36, std::nullopt, endpoint).status, 0);
    if (kind() == sim::CoreKind::kNative)
        EXPECT_TRUE(wired(rings) && wired(rings + 0x1000));
    EXPECT_EQ(Ask(CISP_CMD_IPC_ENDPOINT_UNSET, 36, std::nullopt, endpoint).status, 0);
    if (kind() == sim::CoreKind::kNative)
        EXPECT_FALSE(wired(rings) || wired(rings + 0x1000));
    // The set's frame names no endpoint: whatever word stands at +8, the set sets up endpoint
    // 0, which the client's requests go on. An unset unwires the rings the set wired, whatever
    // rings it names; an unset of another endpoint, or of one not set, unwires nothing.
    const uint32_t other = static_cast<uint32_t>(host->Allocate(0x2000, 0x1000));
    const std::vector<std::pair<uint32_t, uint32_t>> naming = {
        {12, other}, {16, 0x1000}, {20, other + 0x1000}, {24, 0x1000}};
    EXPECT_EQ(Ask(CISP_CMD_IPC_ENDPOINT_UNSET, 36, std::nullopt, naming).status, 0)
        << "endpoint 0 not set";
    std::vector<std::pair<uint32_t, uint32_t>> wordOne = naming;
    wordOne.push_back({8, 1});
    EXPECT_EQ(Ask(CISP_CMD_IPC_ENDPOINT_SET, 36, std::nullopt, wordOne).status, 0);
    if (kind() == sim::CoreKind::kNative) {
        EXPECT_TRUE(CNxrClient::Ready()) << "endpoint 0 is set up, whatever the word at +8";
        EXPECT_EQ(CNxrClient::inited[1], 0u);
        EXPECT_TRUE(wired(other) && wired(other + 0x1000));
    }
    EXPECT_EQ(Ask(CISP_CMD_IPC_ENDPOINT_SET, 36, std::nullopt, endpoint).status, 0)
        << "set again: it keeps its rings";
    std::vector<std::pair<uint32_t, uint32_t>> unsetOne = naming;
    unsetOne.push_back({8, 1});
    EXPECT_EQ(Ask(CISP_CMD_IPC_ENDPOINT_UNSET, 36, std::nullopt, unsetOne).status, 0);
    if (kind() == sim::CoreKind::kNative) {
        EXPECT_FALSE(wired(rings) || wired(rings + 0x1000)) << "the second set's rings";
        EXPECT_TRUE(CNxrClient::Ready() && wired(other) && wired(other + 0x1000))
            << "an unset of endpoint 1, which no set sets up";
    }
    EXPECT_EQ(Ask(CISP_CMD_IPC_ENDPOINT_UNSET, 36, std::nullopt, endpoint).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_IPC_ENDPOINT_UNSET, 36, std::nullopt, naming).status, 0)
        << "unset again: nothing is left to unwire";
    if (kind() == sim::CoreKind::kNative) {
        EXPECT_FALSE(CNxrClient::Ready());
        EXPECT_FALSE(wired(other) || wired(other + 0x1000)) << "the set's rings";
    }
    EXPECT_EQ(Ask(CISP_CMD_IPC_ENDPOINT_SET, 36, std::nullopt,
                  {{12, rings}, {16, 0x1000}, {20, 0x1000}, {24, 0x1000}})
                  .status,
              1)
        << "a write ring outside shared memory";
    if (kind() == sim::CoreKind::kNative)
        EXPECT_FALSE(wired(rings)) << "neither ring is wired";
    // The image's window reaches past the memory the host announced; a ring there is the host's
    // no more than one outside the window.
    const uint32_t pastShared = static_cast<uint32_t>(kSharedBase + kSharedSize);
    EXPECT_EQ(Ask(CISP_CMD_IPC_ENDPOINT_SET, 36, std::nullopt,
                  {{12, rings}, {16, 0x1000}, {20, pastShared - 0x800}, {24, 0x1000}})
                  .status,
              1)
        << "a write ring running past the host's shared memory";
    EXPECT_EQ(Ask(CISP_CMD_IPC_ENDPOINT_SET, 36, std::nullopt,
                  {{12, pastShared + 0x10'0000}, {16, 0x1000}, {20, rings}, {24, 0x1000}})
                  .status,
              1)
        << "a read ring beyond the host's shared memory";
    // The power service writes each domain's register at the PMU base: a base whose registers do
    // not all lie in the ISP's register block is refused, and no base is taken.
    const struct {
        uint64_t base;
        const char* what;
    } pmuRefused[] = {
        {0x3B9A'CA00'0000'18C6, "unaligned and unmapped"},
        {0x0500'44C1'CA00'0030, "unmapped"},
        {0x2'2A00'0002, "unaligned"},
        {kSharedBase + 0x1000, "in the host's shared memory"},
        {0x2'2BFF'FFC0, "running past the register block"},
        {0xFFFF'FFFF'FFFF'FFF8, "wrapping"},
    };
    for (const auto& p : pmuRefused) {
        EXPECT_EQ(
            Ask(CISP_CMD_SET_ISP_PMU_BASE, 16, std::nullopt,
                {{8, static_cast<uint32_t>(p.base)}, {12, static_cast<uint32_t>(p.base >> 32)}})
                .status,
            1)
            << p.what;
        if (kind() == sim::CoreKind::kNative && CPowerControlService::instance)
            EXPECT_FALSE(CPowerControlService::instance->IsPMUValid()) << p.what;
    }
    // Without the motion rings the rate request fails.
    EXPECT_EQ(Ask(CISP_CMD_CH_MC_DATARATE_GET, 12).status, 1);
    // The back channel's check: answered first, then one request with a buffer of 1024 bytes.
    ASSERT_EQ(Ask(CISP_CMD_SET_ISP_RPC_CHECK_CMD, 12, std::nullopt, {{8, 0x77}}).status, 0);
    const auto& requests = host->backChannel()->requests;
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].id, 0x77u);
    EXPECT_EQ(requests[0].buffers, 1u);
    EXPECT_EQ(requests[0].firstSize, 1024u);
    // Id 1 asks for no check.
    Ask(CISP_CMD_SET_ISP_RPC_CHECK_CMD, 12, std::nullopt, {{8, 1}});
    EXPECT_EQ(requests.size(), 1u);
}

SCENARIO_ON_BOTH_CORES(Commands);

// Board 172's wide camera streaming to the host on channel 0: every channel command of the
// tables is answered once in this state too, a short frame and a channel past the last refused
// before any handler. The host gives back at once what a command hands back, and a command that
// ends the stream (a stop, a standby, a configuration reset) is followed by a stop and a start,
// so that each one meets a streaming channel.
class CommandsWhileStreaming : public FrameStream {
protected:
    // The streaming channel, its configuration and its sensor.
    virtual uint16_t StreamChannel() const { return 0; }
    virtual uint32_t StreamConfig() const { return kConfig; }
    virtual sim::camera::ImageSensor& StreamSensor() { return sensor(); }

    void SetUp() override {
        StartFrames();
        ch = StreamChannel();
        if (ch != 0)
            ownFrames = std::make_unique<sim::host::LumenFrames>(*host, ch);
        stream = ownFrames ? ownFrames.get() : frames.get();
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(1u << ch)}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, ch, {{12, StreamConfig()}}), 0);
        // The streaming mode that the selection chose, which the host states again at a restart.
        const auto mode = AskFor(CISP_CMD_CH_PROPERTY_READ, 20, ch, {{12, 1}});
        ASSERT_EQ(mode.status, 0);
        streamingMode = mode.Word(16);
        ASSERT_EQ(Output(), 0);
        stream->GiveStreamBuffers(kWidth, kHeight, kMetaBytes, 6);
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, ch), 0);
        ASSERT_TRUE(Streams(2, StreamSensor().FramePeriod() * 20));
    }
    void Serve() override {
        frames->Service();
        if (ownFrames)
            ownFrames->Service();
    }
    uint16_t Output() {
        return Ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, ch,
                   sim::host::Nv12OutputWords(kWidth, kHeight));
    }
    bool Streams(size_t wanted, sim::Time within) {
        const uint64_t before = stream->received();
        return RunUntil(
            [&] {
                Serve();
                return stream->received() >= before + wanted;
            },
            within);
    }
    // What a host does to stream again: a stop, its sensor powered, its streaming mode, its
    // configuration and outputs stated again, and a start; where the channel does not stream so,
    // a tear-down and a set-up before them. After either the channel must stream.
    void Restart() {
        Ask(CISP_CMD_CH_STOP, 12, ch);
        if (!StreamSensor().Powered())
            EXPECT_EQ(Ask(CISP_CMD_CH_SENSOR_POWER_ON, 12, ch), 0);
        if (StartStream())
            return;
        stream->SetRecycling(false);
        Ask(CISP_CMD_CH_STOP, 12, ch);
        EXPECT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(1u << ch)}}), 0);
        stream->SetRecycling(true);
        EXPECT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(1u << ch)}}), 0);
        EXPECT_TRUE(StartStream()) << "the channel does not stream again";
    }
    bool StartStream() {
        EXPECT_EQ(Ask(CISP_CMD_CH_DSC_STREAMING_MODE_SET, 16, ch, {{12, streamingMode}}), 0);
        EXPECT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, ch, {{12, StreamConfig()}}), 0);
        EXPECT_EQ(Output(), 0);
        stream->GiveBackHeld();
        EXPECT_EQ(Ask(CISP_CMD_CH_START, 12, ch), 0);
        return Streams(2, sim::Seconds(1));
    }
    // One frame and its one answer: nothing further comes for it.
    uint16_t AskOnce(uint16_t id, uint32_t length, uint16_t channel) {
        const uint16_t status = Ask(id, length, channel);
        RunUntil(
            [&] {
                Serve();
                return false;
            },
            sim::Milliseconds(2));
        EXPECT_TRUE(client->TakeAnswers().empty()) << "a second answer to " << id;
        return status;
    }
    void Check(uint16_t id, uint16_t least, const char* name) {
        SCOPED_TRACE(name ? name : "");
        SCOPED_TRACE(id);
        if (least > 8)
            EXPECT_EQ(AskOnce(id, least - 1, ch), 1);
        EXPECT_EQ(AskOnce(id, least, 6), 1);
        EXPECT_NE(AskOnce(id, least, ch), 0xFFFF);
        stream->GiveBackHeld();
        if (!StreamSensor().Streaming()) {
            restarts++;
            Restart();
        }
    }
    void EveryTableCommand() {
        size_t commands = 0;
        for (uint32_t id = 0; id <= 0xFFFF; id++)
            if (const sHostCommand* row = CIspController::Find(static_cast<uint16_t>(id));
                row && row->channel) {
                Check(row->id, row->leastLength, row->name);
                commands++;
            }
        for (size_t r = 0; r < CDSControllerFennel::ChannelCommandCount(); r++) {
            uint16_t id, least;
            CDSControllerFennel::ChannelCommandAt(r, &id, &least);
            if (!CIspController::Find(id)) {
                Check(id, least, nullptr);
                commands++;
            }
        }
        EXPECT_LT(restarts, commands / 10) << "most commands met the stream and left it streaming";
        EXPECT_TRUE(StreamSensor().Streaming());
        stream->SetRecycling(false);
        ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, ch), 0);
        EXPECT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(1u << ch)}}), 0);
        EXPECT_EQ(stream->HeldByFirmware(), 0u);
    }
    uint16_t ch = 0;
    uint32_t streamingMode = 0;
    size_t restarts = 0;
    std::unique_ptr<sim::host::LumenFrames> ownFrames;
    sim::host::LumenFrames* stream = nullptr;
};

TEST_P(CommandsWhileStreaming, EveryTableCommandAnswersOnceWhileTheChannelStreams) {
    EveryTableCommand();
}

// The host packs the sensor interface's pixels and then tears the channel down: the set-up gives
// the interface its reset format back, unpacked, and the channel's own raw buffers must be laid
// out for that, else every frame is too large for them and none reaches the host.
TEST_P(CommandsWhileStreaming, AfterASetUpTheRawBuffersFitTheInterfacesResetFormat) {
    constexpr uint32_t kPackedRaw10 = 0x00000001;  // format 1, pack type 0, no compression
    ASSERT_EQ(Ask(CISP_CMD_CH_SIF_PIXEL_FORMAT_SET, 16, ch, {{12, kPackedRaw10}}), 0);
    stream->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, ch), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(1u << ch)}}), 0);
    stream->SetRecycling(true);
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(1u << ch)}}), 0);
    EXPECT_TRUE(StartStream());
}

// The host turns the YCC capture output on, then tears the channel down: the set-up makes its
// pool afresh, without a layout, so the output stays off until the host configures it again;
// kept on, every frame would wait for a buffer that pool cannot give.
TEST_P(CommandsWhileStreaming, AfterASetUpTheYccCaptureOutputIsOffUntilConfiguredAgain) {
    ASSERT_EQ(Ask(CISP_CMD_CH_YCC_CAPTURE_DMAOUT_CONFIG_SET, 24, ch,
                  {{12, kWidth * 2}, {16, 0}, {20, kHeight}}),
              0);
    stream->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, ch), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(1u << ch)}}), 0);
    stream->SetRecycling(true);
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(1u << ch)}}), 0);
    EXPECT_TRUE(StartStream());
}

SCENARIO_ON_BOTH_CORES(CommandsWhileStreaming);

// The same on channel 2, board 172's front colour camera under the front cameras' wrapper.
class CommandsWhileTheFrontStreams : public CommandsWhileStreaming {
protected:
    uint16_t StreamChannel() const override { return 2; }
    // The IMX514's binned 2016 x 1136 configuration.
    uint32_t StreamConfig() const override { return 3; }
    sim::camera::ImageSensor& StreamSensor() override { return camera->front(); }
};

TEST_P(CommandsWhileTheFrontStreams, EveryTableCommandAnswersOnceWhileChannelTwoStreams) {
    EveryTableCommand();
}

// A configuration select while the channel streams is refused, and the stream keeps what it had:
// its statistics still come, so a colour histogram that waits for the next frame is answered.
TEST_P(CommandsWhileTheFrontStreams, AConfigurationRefusedWhileStreamingLeavesTheStreamAsItWas) {
    constexpr uint32_t kHistogramLength = 12 + 16384;
    EXPECT_NE(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, ch, {{12, 0}}), 0);
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_COLOR_HIST_CAPTURE, kHistogramLength, ch), 0);
    EXPECT_TRUE(Streams(2, StreamSensor().FramePeriod() * 20));
}

// A back-end crop change pauses the streaming capture and gives it its mode back; the mode can
// come back while the capture chooses its next frame, and must still be taken there: the
// statistics come again, so a colour histogram that waits for the next frame is answered.
TEST_P(CommandsWhileTheFrontStreams, ACropChangeWhileStreamingPausesTheCaptureAndResumesIt) {
    constexpr uint32_t kHistogramLength = 12 + 16384;
    EXPECT_EQ(Ask(CISP_CMD_CH_ZOOM_FACTOR_SET, 14, ch), 0);
    EXPECT_NE(Ask(CISP_CMD_CH_CROP_SCL1_SET, 28, ch), 0xFFFF);
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_COLOR_HIST_CAPTURE, kHistogramLength, ch), 0);
}

SCENARIO_ON_BOTH_CORES(CommandsWhileTheFrontStreams);

// The same on channel 3, board 172's front infrared camera, whose frames also feed the vision
// statistics block's second input.
class CommandsWhileTheInfraredStreams : public CommandsWhileStreaming {
protected:
    uint16_t StreamChannel() const override { return 3; }
    uint32_t StreamConfig() const override { return 0; }
    sim::camera::ImageSensor& StreamSensor() override { return camera->infrared(); }
};

TEST_P(CommandsWhileTheInfraredStreams, EveryTableCommandAnswersOnceWhileChannelThreeStreams) {
    EveryTableCommand();
}

SCENARIO_ON_BOTH_CORES(CommandsWhileTheInfraredStreams);

}  // namespace
}  // namespace lumen_tests
