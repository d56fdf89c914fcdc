// The ultra-wideband chip seen from the host: "mistral" boots the chip with the host's three
// firmware segments over the SPI sequencer, then carries its packets; the ranging supervisor
// pairs the chip's clock with Vigil's through the sync line. A chip that does not boot, an event
// that is lost and a packet with a bad CRC each end as the protocol says, and the other services
// go on.

#include <algorithm>

#include "sensorhub/framework/snx.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

constexpr uint32_t kChip = 0x30;        // "mistral".
constexpr uint32_t kSupervisor = 0x33;  // "mistral-supervisor".

struct [[gnu::packed]] Segment {
    uint64_t address;
    uint32_t frameSize;
    uint32_t frameCount;
    uint32_t bootParameter;  // The chip takes it as the segment's length in words.
    uint32_t reserved;
};
static_assert(sizeof(Segment) == 24);

class Ranging : public Vigil {
protected:
    // Values of code-224 notifications from the chip service, in order.
    std::vector<uint32_t> Stages() const {
        std::vector<uint32_t> out;
        for (const Report& r : host->ReportsOf(kChip, 224))
            if (r.payload.size() >= 4) {
                uint32_t v;
                std::memcpy(&v, r.payload.data(), 4);
                out.push_back(v);
            }
        return out;
    }
    testing::AssertionResult ReachesStage(uint32_t value, sim::Time within) {
        return RunUntil(
            [&] {
                const auto s = Stages();
                return std::find(s.begin(), s.end(), value) != s.end();
            },
            within);
    }
    // Three segments in host memory: the first longer than one download chunk of 255 frames.
    std::vector<uint8_t> Descriptor() {
        const uint32_t sizes[3][2] = {{64, 300}, {128, 3}, {32, 1}};
        std::vector<uint8_t> out;
        for (int s = 0; s < 3; ++s) {
            const uint32_t bytes = sizes[s][0] * sizes[s][1];
            const uint64_t address = arena->Allocate(bytes, 4096);
            images[s].resize(bytes);
            for (uint32_t i = 0; i < bytes; ++i)
                images[s][i] = static_cast<uint8_t>(s * 71 + i * 13 + (i >> 8));
            std::memcpy(shared->Bytes(address, bytes).data(), images[s].data(), bytes);
            const Segment e{address, sizes[s][0], sizes[s][1], bytes / 4, 0};
            const auto b = Bytes(e);
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    }
    // Power on, stage 1, the firmware, stage 3: the chip runs.
    void BootChip() {
        vigilBoard->ranging.PowerOn();
        ASSERT_TRUE(ReachesStage(1, Milliseconds(50))) << LogText();
        const auto r = Ask(kChip, 0, 33, Descriptor());
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r->status, kSNXSuccess);
        ASSERT_TRUE(ReachesStage(3, Milliseconds(200))) << LogText();
    }
    std::vector<uint8_t> images[3];
};

TEST_P(Ranging, ChipBootsWithTheHostsSegmentsAndAnswersItsCommands) {
    Start();
    ASSERT_TRUE(BootUp());
    // Before the chip reports stage 1 the firmware is refused.
    const auto early = Ask(kChip, 0, 33, std::vector<uint8_t>(72, 0));
    ASSERT_TRUE(early.has_value());
    EXPECT_EQ(early->status, kSNXErrorUnsupported);
    BootChip();
    EXPECT_EQ(Stages(), (std::vector<uint32_t>{1, 2, 3}));
    const auto& chip = vigilBoard->ranging;
    ASSERT_EQ(chip.segments().size(), 3u);
    for (int s = 0; s < 3; ++s)
        EXPECT_EQ(chip.segments()[s], images[s]) << "segment " << s;
    const auto state = Get(kChip, 0, 220);
    ASSERT_TRUE(state.has_value());
    ASSERT_EQ(state->status, kSNXSuccess);
    ASSERT_GE(state->reply.size(), 3u);
    EXPECT_EQ(state->reply[2], 12);

    // A chip command of type 2 goes out as one packet; its response comes back to the host as
    // code 229 with {type, length} before the payload.
    const std::vector<uint8_t> command = {2, 0, 0, 6, 0x21, 0x00, 0x00, 0x00, 0x34, 0x12};
    const auto sent = Ask(kChip, 0, 35, command);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->status, kSNXSuccess);
    ASSERT_TRUE(RunUntil([&] { return !host->ReportsOf(kChip, 229).empty(); }, Milliseconds(50)));
    const Report response = host->ReportsOf(kChip, 229).front();
    ASSERT_EQ(response.payload.size(), 2u + 8u);
    EXPECT_EQ(response.payload[0], 2);
    EXPECT_EQ(response.payload[1], 8);
    EXPECT_EQ(response.payload[8] | response.payload[9] << 8, 0x1234) << "the session echoed";
    ASSERT_EQ(chip.chipCommands().size(), 1u);
    EXPECT_EQ(chip.chipCommands()[0], std::vector<uint8_t>(command.begin() + 4, command.end()));
    EXPECT_TRUE(chip.faults().empty()) << chip.faults().front();
}

// The supervisor's point-to-point session: two time syncs pair the clocks, the host's request and
// trigger become the chip's range enable with its start in chip time, a measurement is stamped
// in Vigil time, and the session's end is reported.
TEST_P(Ranging, SupervisorSessionIsTimedAndStampedFromTheSyncedClock) {
    Start();
    ASSERT_TRUE(BootUp());
    BootChip();
    auto& chip = vigilBoard->ranging;
    const auto route = Set(kSupervisor, 0, 209, {1});
    ASSERT_TRUE(route.has_value());
    ASSERT_EQ(route->status, kSNXSuccess);
    const auto sync = Ask(kSupervisor, 0, 42, {});
    ASSERT_TRUE(sync.has_value());
    ASSERT_EQ(sync->status, kSNXSuccess);
    ASSERT_TRUE(RunUntil([&] { return chip.latches().size() >= 2; }, Milliseconds(2200)));
    ASSERT_TRUE(RunFor(Milliseconds(5)));

    std::vector<uint8_t> request(296, 0);
    request[0] = 7;   // The ticket.
    request[2] = 17;  // The session type.
    request[6] = 100;
    const uint32_t templateHeader = 1u << 14 | 0x10;
    std::memcpy(&request[212], &templateHeader, 4);
    for (int i = 218; i < 260; ++i)
        request[i] = static_cast<uint8_t>(i);
    const auto created = Ask(kSupervisor, 0, 33, request);
    ASSERT_TRUE(created.has_value());
    ASSERT_EQ(created->status, kSNXSuccess);
    std::vector<uint8_t> trigger(29, 0);
    trigger[0] = 7;
    const uint64_t startUs = 100000;
    std::memcpy(&trigger[2], &startUs, 8);
    const uint32_t uncertainty = 500;
    std::memcpy(&trigger[10], &uncertainty, 4);
    trigger[14] = 1;
    const uint64_t sentAt = clock().now();
    const auto triggered = Ask(kSupervisor, 0, 34, trigger);
    const uint64_t answeredAt = clock().now();
    ASSERT_TRUE(triggered.has_value());
    ASSERT_EQ(triggered->status, kSNXSuccess);
    ASSERT_TRUE(RunUntil(
        [&] { return !chip.chipCommands().empty() && chip.chipCommands().back().size() == 48; },
        Milliseconds(20)));
    const std::vector<uint8_t> enable = chip.chipCommands().back();
    uint64_t start;
    std::memcpy(&start, &enable[26], 8);
    const double offset = startUs * 38.4, slack = 38.4 * 5;
    EXPECT_GE(static_cast<double>(start), chip.ChipTicksAt(sentAt) + offset - slack);
    EXPECT_LE(static_cast<double>(start), chip.ChipTicksAt(answeredAt) + offset + slack);

    // The supervisor's notifications to the host: {code, ticket, ...}.
    auto notifications = [&](uint32_t code) {
        std::vector<Report> out;
        for (const Report& r : host->ReportsOf(kSupervisor, 196))
            if (r.payload.size() >= 8 &&
                static_cast<uint32_t>(r.payload[0] | r.payload[1] << 8) == code)
                out.push_back(r);
        return out;
    };
    auto statuses = [&] {
        std::vector<std::pair<uint8_t, uint8_t>> out;
        for (const Report& r : notifications(226))
            if (r.payload[4] == 7)
                out.push_back({r.payload[6], r.payload[7]});
        return out;
    };
    ASSERT_TRUE(RunUntil([&] { return statuses().size() >= 2; }, Milliseconds(20)));
    EXPECT_EQ(statuses(), (std::vector<std::pair<uint8_t, uint8_t>>{{1, 0}, {3, 2}}));

    const uint64_t measuredUs = clock().now() / 1000 + 80000;
    ASSERT_TRUE(RunFor(Milliseconds(150)));
    std::vector<uint8_t> result(100, 0);
    std::memcpy(&result[2], &enable[4], 2);  // The session.
    result[4] = 17;
    const uint64_t chipTime = chip.ChipTicksAt(measuredUs * 1000);
    std::memcpy(&result[5], &chipTime, 8);
    chip.SendEvent(0x201, result);
    ASSERT_TRUE(RunUntil([&] { return !notifications(224).empty(); }, Milliseconds(20)));
    const Report range = notifications(224).back();
    EXPECT_EQ(range.payload[5] | range.payload[6] << 8, 7);
    EXPECT_NEAR(static_cast<double>(range.header.timestamp), static_cast<double>(measuredUs), 5.0);

    std::vector<uint8_t> complete(8, 0);
    std::memcpy(&complete[2], &enable[4], 2);
    complete[4] = 17;
    chip.SendEvent(0x203, complete);
    ASSERT_TRUE(RunUntil([&] { return statuses().size() >= 3; }, Milliseconds(20)));
    EXPECT_EQ(statuses().back(), (std::pair<uint8_t, uint8_t>{4, 3}));
    EXPECT_TRUE(chip.faults().empty()) << chip.faults().front();
}

// Each setting the host writes is logged with its new value.
TEST_P(Ranging, SupervisorSettingsAreLoggedWhenSet) {
    Start();
    ASSERT_TRUE(BootUp());
    const struct {
        uint32_t id;
        std::vector<uint8_t> value;
        const char* line;
    } settings[] = {
        {212, {1}, "Set AllowU7Sleep: 0x1"},
        {213, {1}, "Set CalDataPushed: 0x1"},
        {215, {0x34, 0x12}, "Set LogVerbose: 0x1234"},
        {216, {1, 0, 0, 0}, "Set MistralCoexAllowed: 0x1"},
    };
    for (const auto& s : settings) {
        const auto r = Set(kSupervisor, 0, s.id, s.value);
        ASSERT_TRUE(r.has_value()) << s.id;
        EXPECT_EQ(r->status, kSNXSuccess) << s.id;
        EXPECT_NE(LogText().find(s.line), std::string::npos) << s.line << "\n" << LogText();
    }
}

// A segment the host places outside its own memory is not read: the descriptor is refused and
// the chip waits for a good one.
TEST_P(Ranging, SegmentOutsideHostMemoryIsRefused) {
    Start();
    ASSERT_TRUE(BootUp());
    vigilBoard->ranging.PowerOn();
    ASSERT_TRUE(ReachesStage(1, Milliseconds(50)));
    std::vector<uint8_t> descriptor = Descriptor();
    const uint64_t vigilRam = board::kRamBase;
    std::memcpy(descriptor.data() + 24, &vigilRam, 8);
    const auto r = Ask(kChip, 0, 33, descriptor);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, kSNXErrorBadArgument);
    EXPECT_TRUE(vigilBoard->ranging.bootCommands().empty());
    const auto good = Ask(kChip, 0, 33, Descriptor());
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(good->status, kSNXSuccess);
    EXPECT_TRUE(ReachesStage(3, Milliseconds(200)));
}

// Each sync pulse's rising edge is paired with the chip's clock latched on it (code 228). A time
// report the chip loses gives no pair; the next pulse gives one again.
TEST_P(Ranging, SyncPulsePairsVigilTimeWithTheChipsClockAndOutlivesALostReport) {
    Start();
    ASSERT_TRUE(BootUp());
    BootChip();
    auto& chip = vigilBoard->ranging;
    chip.loseEvents = 1;
    const auto first = Ask(kChip, 0, 37, {});
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->status, kSNXSuccess);
    ASSERT_TRUE(RunFor(Milliseconds(30)));
    ASSERT_EQ(chip.latches().size(), 1u);
    EXPECT_TRUE(host->ReportsOf(kChip, 228).empty()) << "the report was lost";
    const auto second = Ask(kChip, 0, 37, {});
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->status, kSNXSuccess);
    ASSERT_TRUE(RunUntil([&] { return !host->ReportsOf(kChip, 228).empty(); }, Milliseconds(40)));
    const Report pair = host->ReportsOf(kChip, 228).front();
    ASSERT_EQ(pair.payload.size(), 16u);
    uint64_t vigilTime, chipTicks;
    std::memcpy(&vigilTime, pair.payload.data(), 8);
    std::memcpy(&chipTicks, pair.payload.data() + 8, 8);
    ASSERT_EQ(chip.latches().size(), 2u);
    const auto& truth = chip.latches()[1];
    EXPECT_EQ(chipTicks, truth.chipTicks);
    const double edgeUs = static_cast<double>(truth.when) / 1000.0;
    EXPECT_NEAR(static_cast<double>(vigilTime), edgeUs, 5.0);
}

// A response with a bad CRC is reported to the host as a link error (kind 5) and dropped; its
// command ends by its time-out, and the next command is answered. The other services go on.
TEST_P(Ranging, BadCrcIsReportedAndTheCommandEndsByItsTimeOut) {
    Start();
    ASSERT_TRUE(BootUp());
    BootChip();
    auto& chip = vigilBoard->ranging;
    chip.corruptCrcs = 1;
    const std::vector<uint8_t> command = {2, 20, 0, 6, 0x21, 0x00, 0x00, 0x00, 0x01, 0x00};
    const auto sent = Ask(kChip, 0, 35, command);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->status, kSNXSuccess);
    ASSERT_TRUE(RunUntil([&] { return !host->ReportsOf(kChip, 232).empty(); }, Milliseconds(20)));
    const Report error = host->ReportsOf(kChip, 232).front();
    ASSERT_GE(error.payload.size(), 10u);
    EXPECT_EQ(error.payload[0], 5);
    EXPECT_EQ(error.header.length, error.payload.size()) << "the record declares what it sends";
    EXPECT_TRUE(host->ReportsOf(kChip, 229).empty());
    ASSERT_TRUE(RunFor(Milliseconds(25)));  // The 20 ms time-out drops the command.
    const auto again = Ask(kChip, 0, 35, command);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->status, kSNXSuccess);
    ASSERT_TRUE(RunUntil([&] { return !host->ReportsOf(kChip, 229).empty(); }, Milliseconds(20)));
    EXPECT_EQ(chip.commandPackets().size(), 2u);
    const auto pressure = Get(kPressure, 0, 48);
    ASSERT_TRUE(pressure.has_value());
    EXPECT_EQ(pressure->status, kSNXSuccess);
    EXPECT_TRUE(chip.faults().empty()) << chip.faults().front();
}

// A chip that resets itself while its firmware runs: the receive channel clocks in no packet, the
// status then reads 5, and the service goes back to waiting for the firmware (code 224 value 1)
// with the host-wake line armed again; the host's descriptor boots the chip a second time.
TEST_P(Ranging, ChipResetIsRecoveredAndTheChipBootsAgain) {
    Start();
    ASSERT_TRUE(BootUp());
    BootChip();
    auto& chip = vigilBoard->ranging;
    // The receive channel is armed once the service has entered its running state.
    ASSERT_TRUE(RunFor(Milliseconds(1)));
    chip.Reset();
    ASSERT_TRUE(RunUntil([&] { return Stages().size() >= 4; }, Milliseconds(20)));
    EXPECT_EQ(Stages().back(), 1u);
    EXPECT_FALSE(host->ReportsOf(kChip, 232).empty()) << "the empty entry is a link error";
    const auto state = Get(kChip, 0, 220);
    ASSERT_TRUE(state.has_value());
    ASSERT_EQ(state->reply.size(), 3u);
    EXPECT_EQ(state->reply[2], 2);
    const auto again = Ask(kChip, 0, 33, Descriptor());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->status, kSNXSuccess);
    ASSERT_TRUE(RunUntil([&] { return Stages().size() >= 6; }, Milliseconds(200)));
    EXPECT_EQ(Stages().back(), 3u);
    EXPECT_EQ(chip.segments()[2], images[2]);
    EXPECT_TRUE(chip.faults().empty()) << chip.faults().front();
}

// A chip that never boots: no stage is reported, its commands and registers answer "not ready",
// and the other services go on.
TEST_P(Ranging, ChipThatDoesNotBootAnswersNotReady) {
    Start();
    ASSERT_TRUE(BootUp());
    vigilBoard->ranging.noBoot = true;
    vigilBoard->ranging.PowerOn();
    ASSERT_TRUE(RunFor(Milliseconds(30)));
    EXPECT_TRUE(Stages().empty());
    const auto command = Ask(kChip, 0, 35, {2, 0, 0, 0});
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->status, kSNXErrorNotReady);
    const auto version = Get(kChip, 0, 208);
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(version->status, kSNXErrorNotReady);
    const auto pressure = Get(kPressure, 0, 48);
    ASSERT_TRUE(pressure.has_value());
    EXPECT_EQ(pressure->status, kSNXSuccess);
}

}  // namespace
SCENARIO_ON_BOTH_CORES(Ranging);

}  // namespace vigil_tests
