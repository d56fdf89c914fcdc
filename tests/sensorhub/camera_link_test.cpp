// The camera links against a camera peer built on the camera framework's ring buffer: the host
// gives each link its rings, the camera's bus transfers reach the I2C bus, pings measure the
// link, and bad set-ups and packets are refused while the link goes on.

#include <cstring>
#include <map>
#include <string>

#include "sensorhub/abi/camera_link.h"
#include "sensorhub/abi/status.h"
#include "sim/host/sensorhub/camera_peer.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

using sim::host::sensorhub::CameraPeer;

constexpr uint32_t kTorvexControl = 1;  // Its client id on "misc".
constexpr uint32_t kIspControl = 1;     // The link's index.

class CameraLink : public Vigil {
protected:
    // The link's peer on Vigil's line for it, polled whenever Vigil rings the camera's doorbell.
    CameraPeer& Peer(uint32_t link) {
        const uint32_t line = board::kLineCameraLinks[link];
        peers[link] =
            std::make_unique<CameraPeer>(clock(), *shared, *arena, vigilBoard->line(line), line);
        return *peers[link];
    }
    void PollOnDoorbell() {
        vigilBoard->cameraDoorbells.OnRing([this](uint64_t offset, uint32_t) {
            const uint32_t link = static_cast<uint32_t>(offset / 0x10);
            clock().After(Microseconds(2), [this, link] {
                if (peers[link])
                    peers[link]->Poll();
            });
        });
    }
    std::optional<sim::host::sensorhub::Response> LinkUp(uint32_t link, CameraPeer& peer) {
        setups[link] = peer.Setup(link, board::kCameraDoorbellPage + 0x10 * link, 1);
        const auto r = Set(kMisc, kTorvexControl, 211, Bytes(setups[link]));
        if (!r || r->status)
            return r;
        std::vector<uint8_t> on = U32(link);
        const auto one = U32(1);
        on.insert(on.end(), one.begin(), one.end());
        return Set(kMisc, kTorvexControl, 208, on);
    }
    std::unique_ptr<CameraPeer> peers[3];
    LinkRingSetup setups[3] = {};
};

// The camera reads the identity of the board's open I2C device through ispcontrol; the host pings
// the link and reads back what the camera echoed.
TEST_P(CameraLink, CarriesBusTransfersAndPings) {
    Start();
    ASSERT_TRUE(BootUp());
    CameraPeer& peer = Peer(kIspControl);
    PollOnDoorbell();
    const auto up = LinkUp(kIspControl, peer);
    ASSERT_TRUE(up.has_value());
    ASSERT_EQ(up->status, 0u) << LogText();

    const I2CServiceRequest read{0, 0, 0x33, 0, 2};
    uint16_t tag = 0;
    ASSERT_TRUE(peer.Command(32, Bytes(read), &tag));
    ASSERT_TRUE(RunUntil([&] { return peer.ResponseTo(32, tag).has_value(); }, Milliseconds(50)))
        << LogText();
    const auto answer = *peer.ResponseTo(32, tag);
    ASSERT_EQ(answer.payload.size(), 6u);
    uint32_t status = 1;
    std::memcpy(&status, answer.payload.data(), 4);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(answer.payload[4], 0x0E);
    EXPECT_EQ(answer.payload[5], 0x74);
    // The controller reports its traffic and the time its power was off and on.
    host->kit().RequestReportRefresh();
    const uint32_t refreshes = host->kit().reportRefreshes();
    ASSERT_TRUE(
        RunUntil([&] { return host->kit().reportRefreshes() > refreshes; }, Milliseconds(20)));
    std::map<std::string, sim::host::kit::ReportChannel> traffic, power;
    for (const auto& channel : host->kit().ReadReport()) {
        if (channel.group == "I2C traffic")
            traffic[channel.name] = channel;
        if (channel.group == "I2C Power")
            power[channel.name] = channel;
    }
    ASSERT_EQ(traffic.size(), 10u);
    EXPECT_GE(traffic["transCnt"].values.at(0), 1u);
    EXPECT_EQ(traffic["transCnt"].values.at(0), traffic["success"].values.at(0));
    EXPECT_GE(traffic["bytesCnt"].values.at(0), 2u);
    EXPECT_EQ(traffic["eNoDev"].values.at(0), 0u);
    ASSERT_TRUE(power.contains("power"));
    EXPECT_EQ(power["power"].stateNames, (std::vector<std::string>{"OFF", "ON"}));

    // Before any ping answered, the record is not there.
    const auto none = Ask(kMisc, kTorvexControl, 27, {kIspControl});
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->status, kSNXErrorNotReady);
    EXPECT_TRUE(none->reply.empty());

    peer.setTimeOffset(5000000);
    const auto ping = Ask(kMisc, kTorvexControl, 0, {kIspControl, 'h', 'i'});
    ASSERT_TRUE(ping.has_value());
    EXPECT_EQ(ping->status, 0u);
    ASSERT_TRUE(RunUntil([&] { return peer.pingsAnswered() == 1; }, Milliseconds(20)));
    ASSERT_TRUE(RunFor(Milliseconds(5)));
    const auto record = Ask(kMisc, kTorvexControl, 27, {kIspControl});
    ASSERT_TRUE(record.has_value());
    ASSERT_EQ(record->status, 0u);
    ASSERT_EQ(record->reply.size(), sizeof(PingRecord));
    PingRecord p;
    std::memcpy(&p, record->reply.data(), sizeof p);
    EXPECT_EQ(p.valid, 1);
    EXPECT_GT(p.cameraTime, 5000000u);
    EXPECT_LE(p.sent, p.received);
    ASSERT_EQ(p.length, 2);
    EXPECT_EQ(p.data[0], 'h');
    EXPECT_EQ(p.data[1], 'i');
    // A record is read once.
    const auto again = Ask(kMisc, kTorvexControl, 27, {kIspControl});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->status, kSNXErrorNotReady);
}

// Set-ups that cannot be right are refused and change nothing; a link without rings cannot be
// switched on; malformed packets and oversized data from the camera are refused and the link goes
// on.
TEST_P(CameraLink, RefusesBadSetUpsAndPackets) {
    Start();
    ASSERT_TRUE(BootUp());
    CameraPeer& peer = Peer(kIspControl);
    PollOnDoorbell();
    struct Case {
        const char* what;
        std::vector<uint8_t> value;
        uint32_t status;
    };
    LinkRingSetup elsewhere = peer.Setup(kIspControl, 0x2'2B44'D000, 1);
    LinkRingSetup empty = elsewhere;
    empty.doorbellAddress = 0;
    empty.outgoingSize = empty.incomingSize = 0;
    std::vector<uint8_t> shortValue = Bytes(elsewhere);
    shortValue.resize(40);
    const Case cases[] = {
        {"doorbell in another page", Bytes(elsewhere), kSNXErrorBadArgument},
        {"a value that is not 72 bytes", shortValue, kSNXErrorBadArgument},
        {"no rings at all", Bytes(empty), 0},
    };
    for (const Case& c : cases) {
        const auto r = Set(kMisc, kTorvexControl, 211, c.value);
        ASSERT_TRUE(r.has_value()) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what;
    }
    std::vector<uint8_t> on = U32(kIspControl);
    const auto one = U32(1);
    on.insert(on.end(), one.begin(), one.end());
    const auto unconfigured = Set(kMisc, kTorvexControl, 208, on);
    ASSERT_TRUE(unconfigured.has_value());
    EXPECT_EQ(unconfigured->status, kSNXErrorNotReady);

    const auto up = LinkUp(kIspControl, peer);
    ASSERT_TRUE(up.has_value());
    ASSERT_EQ(up->status, 0u);
    const auto twice = Set(kMisc, kTorvexControl, 211, Bytes(setups[kIspControl]));
    ASSERT_TRUE(twice.has_value());
    EXPECT_EQ(twice->status, kSNXErrorNotReady);

    // A packet of another version, then one whose sub-packet claims more than it holds.
    std::vector<uint8_t> version(sizeof(SNXPacketHeader) + sizeof(SNXSubPacketHeader) + 4, 0);
    version[0] = 3;
    ASSERT_TRUE(peer.Raw(version));
    std::vector<uint8_t> overlong(sizeof(SNXPacketHeader) + sizeof(SNXSubPacketHeader) + 4, 0);
    overlong[0] = kSNXPacketVersion;
    SNXSubPacketHeader h{};
    h.length = 4000;
    h.version = kSNXPacketVersion;
    h.type = kSubPacketCommand << 4;
    h.code = 32;
    std::memcpy(overlong.data() + sizeof(SNXPacketHeader), &h, sizeof h);
    ASSERT_TRUE(peer.Raw(overlong));
    // Data larger than a notification frame holds.
    ASSERT_TRUE(peer.Data(kCodeDataNotification, kSubPacketData, std::vector<uint8_t>(300, 7)));
    // A response whose code is one of the framework's messages (here the one that sends pieces
    // to an endpoint): 8 bytes after its status, taken as a count of 8 pieces, and behind them
    // bytes shaped as pieces that point nowhere.
    std::vector<uint8_t> framework(sizeof(SNXPacketHeader) + sizeof h + 4);
    framework[0] = kSNXPacketVersion;
    for (int i = 0; i < 8; ++i)
        for (const uint64_t word : {uint64_t{0x10}, uint64_t{8}})
            for (int b = 0; b < 8; ++b)
                framework.push_back(static_cast<uint8_t>(word >> (8 * b)));
    h.length = 4 + 8;
    h.type = kSubPacketResponse << 4;
    h.code = 266;
    std::memcpy(framework.data() + sizeof(SNXPacketHeader), &h, sizeof h);
    ASSERT_TRUE(peer.Raw(framework));
    ASSERT_TRUE(RunFor(Milliseconds(5)));
    // All were refused without an answer, and the link serves the next command.
    EXPECT_TRUE(peer.ReceivedWith(32 | kSNXResponseBit).empty());
    const I2CServiceRequest read{0, 0, 0x33, 0, 2};
    uint16_t tag = 0;
    ASSERT_TRUE(peer.Command(32, Bytes(read), &tag));
    ASSERT_TRUE(RunUntil([&] { return peer.ResponseTo(32, tag).has_value(); }, Milliseconds(50)));
    EXPECT_EQ(peer.ResponseTo(32, tag)->payload.size(), 6u);
}

// The projector module's monitor at 0x33 on the open bus: the camera starts a conversion and reads
// its result through ispcontrol; a monitor that stops answering gives the camera an error, never a
// reading.
TEST_P(CameraLink, CarriesTheMonitorsTemperatureAndItsFailure) {
    Start();
    ASSERT_TRUE(BootUp());
    CameraPeer& peer = Peer(kIspControl);
    PollOnDoorbell();
    const auto up = LinkUp(kIspControl, peer);
    ASSERT_TRUE(up.has_value());
    ASSERT_EQ(up->status, 0u) << LogText();
    vigilBoard->monitor.chip.SetDegrees(71.3);
    const auto ask = [&](uint16_t code, std::vector<uint8_t> request) {
        uint16_t tag = 0;
        EXPECT_TRUE(peer.Command(code, request, &tag));
        EXPECT_TRUE(
            RunUntil([&] { return peer.ResponseTo(code, tag).has_value(); }, Milliseconds(50)))
            << LogText();
        return peer.ResponseTo(code, tag).value_or(sim::host::sensorhub::PeerPacket{});
    };
    const auto statusOf = [](const auto& answer) {
        uint32_t status = 1;
        if (answer.payload.size() >= 4)
            std::memcpy(&status, answer.payload.data(), 4);
        return status;
    };
    std::vector<uint8_t> start = Bytes(I2CServiceRequest{0, 0, 0x33, 0x32, 1});
    start.push_back(0x80);
    EXPECT_EQ(statusOf(ask(33, start)), 0u);
    EXPECT_EQ(vigilBoard->monitor.chip.conversions(), 1u);
    ASSERT_TRUE(RunFor(Milliseconds(6)));
    const auto result = ask(32, Bytes(I2CServiceRequest{0, 0, 0x33, 0x32, 1}));
    ASSERT_EQ(statusOf(result), 0u);
    ASSERT_EQ(result.payload.size(), 5u);
    // (71.3 - 30) / 2.58 steps above the calibration offset of 20, converter idle.
    EXPECT_EQ(result.payload[4], 20 + 16);

    vigilBoard->monitor.chip.SetNack(true);
    const auto failed = ask(32, Bytes(I2CServiceRequest{0, 0, 0x33, 0x32, 1}));
    EXPECT_NE(statusOf(failed), 0u);
    EXPECT_EQ(failed.payload.size(), 4u);
}

// The radar windows' camera switch takes the two values that ispkestrel sends and refuses the
// rest.
TEST_P(CameraLink, RadarWindowSwitchTakesOnlyItsTwoValues) {
    Start();
    ASSERT_TRUE(BootUp());
    const auto value = [](uint32_t what, uint32_t on) {
        std::vector<uint8_t> v = U32(what);
        const auto second = U32(on);
        v.insert(v.end(), second.begin(), second.end());
        return v;
    };
    std::vector<uint8_t> shortValue = U32(kRadarWindowsHeld);
    std::vector<uint8_t> longValue = value(kRadarWindowsHeld, 1);
    longValue.push_back(0);
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        uint32_t status;
    };
    const Case cases[] = {
        {"held", value(kRadarWindowsHeld, 1), 0},
        {"released", value(kRadarWindowsReleased, 1), 0},
        {"another switch", value(50, 1), kSNXErrorBadArgument},
        {"four bytes", shortValue, kSNXErrorBadArgument},
        {"nine bytes", longValue, kSNXErrorBadArgument},
        {"nothing", {}, kSNXErrorBadArgument},
    };
    for (const Case& c : cases) {
        const auto r = Ask(kMisc, kTorvexControl, 8, c.data);
        ASSERT_TRUE(r.has_value()) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what;
        EXPECT_TRUE(r->reply.empty()) << c.what;
    }
}

}  // namespace
SCENARIO_ON_BOTH_CORES(CameraLink);
}  // namespace vigil_tests
