// The touch wake service between the controller's model and the host: a tap becomes the 0x90
// reports with the reflected y and a region statistic, the radar's presence and the motion state
// set the controller's mode and level, and the host's bad properties are refused.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sensorhub/abi/radar.h"
#include "sensorhub/proximity/touch/TouchWake.h"
#include "sensorhub/proximity/touch/VGLTouchService.h"
#include "tests/sensorhub/touch_fixture.h"

namespace {

using namespace touch_test;

// Stands in for the host path and records each call in order, copying the report bytes because the
// pointer is only good for the call.
struct Host final : TouchWakeHost {
    struct Report {
        uint32_t tag;
        std::vector<uint8_t> bytes;
        bool operator==(const Report&) const = default;
    };
    void notify(uint32_t tag, const void* data, uint32_t size) override {
        const auto* b = static_cast<const uint8_t*>(data);
        reports.push_back({tag, std::vector<uint8_t>(b, b + size)});
    }
    void wakeHint() override { ++hints; }
    void statistic(uint32_t key, uint32_t value) override { statistics.push_back({key, value}); }
    SNXStatus addChannel(const PLX_statreport_descriptor& d) override {
        channels.push_back(d);
        return channelStatus;
    }
    std::vector<PLX_statreport_descriptor> channels;
    // Returned for each channel; a test sets it to an error to make the service's start fail.
    SNXStatus channelStatus = kSNXSuccess;
    std::vector<Report> reports;
    std::vector<std::pair<uint32_t, uint32_t>> statistics;
    int hints = 0;
};

// Puts the real link, both sources and the service between the controller's model and a recording
// host. The declaration order matters: the service is given pointers to the link, the source array
// and the host, so these are built before it and destroyed after it.
class Service : public ::testing::Test {
protected:
    void Start(const sim::world::TouchScene* scene = nullptr) {
        wiring = std::make_unique<Wiring>(clock, board, port, scene);
        ASSERT_EQ(link.device().setParameter(ManagedDevice::kNoPowerHold, 1), kSNXSuccess);
        ASSERT_EQ(service.init(nullptr), kSNXSuccess);
    }
    void RunFor(sim::Time t) { clock.AdvanceTo(clock.now() + t); }
    SNXStatus Set(uint32_t id, std::vector<uint8_t> value) {
        return service.setProperty(id, value.data(), static_cast<uint32_t>(value.size()), nullptr);
    }
    // Builds the 16-byte value of property 209: the kind in the first eight bytes, its value in
    // the last eight, both in the machine's byte order.
    static std::vector<uint8_t> Command(uint64_t kind, uint64_t value) {
        std::vector<uint8_t> out(16);
        std::memcpy(out.data(), &kind, 8);
        std::memcpy(out.data() + 8, &value, 8);
        return out;
    }
    // Builds a whole 0xa0 record, zero except for its id and state, because shorter records are
    // ignored.
    static std::vector<uint8_t> Detection(uint8_t state) {
        RadarStateReport r{};
        r.header.id = 0xa0;
        r.state = state;
        std::vector<uint8_t> out(sizeof r);
        std::memcpy(out.data(), &r, sizeof r);
        return out;
    }

    Clock clock;
    Board board{clock};
    Port port{clock};
    TouchSerialLink link{ServiceConfig(), &port, &board};
    VGLTouchProxSource prox;
    VGLTouchMotionSource motion;
    VGLTouchDataSource* sources[2] = {&prox, &motion};
    Host host;
    VGLTouchService service{&link, sources, 2, &host};
    std::unique_ptr<Wiring> wiring;
};

TEST_F(Service, ReportsATapWithTheReflectedY) {
    sim::world::TouchScene scene;
    scene.AddTap(sim::Milliseconds(5), 0x1234, 1000);
    Start(&scene);
    RunFor(sim::Milliseconds(30));

    // The controller's report is acknowledged with 0x02 on the wire.
    EXPECT_EQ(wiring->peer.reportsAcknowledged(), 1u);
    ASSERT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(port.writes[0].bytes, std::vector<uint8_t>{0x02});
    // y' = (-1000 - 32768) mod 65536 = 31768 = 0x7c18.
    const std::vector<Host::Report> expected = {
        {0x180002, {0x90, 1, 0x34, 0x12, 0x18, 0x7c}},
        {0x180002, {0x90, 0, 0x34, 0x12, 0x18, 0x7c}},
    };
    EXPECT_EQ(host.reports, expected);
    EXPECT_EQ(host.hints, 1);
    // x = 4660 and y' = 31768: region 8.
    EXPECT_EQ(host.statistics, (std::vector<std::pair<uint32_t, uint32_t>>{{56, 8u << 16}}));
    // The counters reach the statistics endpoint through the "Received Message" channel.
    ASSERT_EQ(host.channels.size(), 2u);
    // The channel for sent messages is registered first, so the received one has index 1.
    const PLX_statreport_descriptor& received = host.channels[1];
    EXPECT_STREQ(received.name, "Received Message");
    EXPECT_EQ(received.id, 0x303156474c544348u);
    EXPECT_EQ(received.entry_count, 10u);
    EXPECT_EQ(received.value(received.argument, VGLTouchService::kReceivedPosition, nullptr), 1u);
    // A tap counts as a position, not as a wake request, even though it also gave the host a wake
    // hint.
    EXPECT_EQ(received.value(received.argument, 0, nullptr), 0u);
}

// Calls init directly, since Start asserts success. The service answers with its own general error
// and does not pass on the host's status.
TEST_F(Service, FailsToStartWithoutItsStatisticsChannels) {
    host.channelStatus = 0x80000001;
    EXPECT_EQ(service.init(nullptr), kSNXErrorGeneral);
}

// Neighbouring cases straddle a bound by one: (9361, 4368) is region 0 and (9362, 4369) region 5,
// while at y' = 28399 x = 23405 gives 9 and 23406 gives 11. At x = 23405 the region also depends
// on y', turning from 9 to 10 by 30583.
TEST(TouchRegions, BoundsAreInclusiveBelowAndExclusiveAbove) {
    struct Case {
        uint16_t x, yReflected;
        int region;
    };
    const Case cases[] = {
        {0, touch::ReflectY(32768), 0},
        {9361, 4368, 0},
        {9362, 4369, 5},
        {23406, 28399, 11},
        {23405, 28399, 9},
        {23405, 30583, 10},
        {4680, 28398, 3},
        {4681, 4369, 4},
        {28087, 4369, 7},
        {65535, 65535, 11},
        {65535, 0, 2},
        {28086, 28398, 6},
    };
    for (const Case& c : cases)
        EXPECT_EQ(touch::TapRegion(c.x, c.yReflected), c.region) << c.x << ", " << c.yReflected;
    // The reflection is its own inverse, as 0 and 32768 swap places. The subtraction wraps modulo
    // 65536: -65535 - 32768 becomes 32769.
    EXPECT_EQ(touch::ReflectY(0), 32768);
    EXPECT_EQ(touch::ReflectY(32768), 0);
    EXPECT_EQ(touch::ReflectY(65535), 32769);
}

// Lengths must match exactly: 16 bytes for property 209, one for 212 and four for 214. The cases
// run on one service, so a side effect of any of them would still show in the checks after the
// loop.
TEST_F(Service, RefusesBadHostInputWithTheProtocolsError) {
    Start();
    struct Case {
        uint32_t id;
        std::vector<uint8_t> value;
        SNXStatus status;
    };
    const Case cases[] = {
        {209, std::vector<uint8_t>(8), kSNXErrorBadArgument},
        {209, std::vector<uint8_t>(17), kSNXErrorBadArgument},
        {209, Command(9, 1), kSNXErrorUnsupported},  // No source takes kind 9.
        {212, {}, kSNXErrorBadArgument},
        {212, {1, 0}, kSNXErrorBadArgument},
        {214, {1, 2, 3}, kSNXErrorBadArgument},
        {214, {1, 2, 3, 4}, kSNXSuccess},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Set(c.id, c.value), c.status) << c.id << " with " << c.value.size();
    EXPECT_TRUE(port.writes.empty());
    EXPECT_EQ(link.outgoing(), 0x40) << "refused input changes nothing";
    EXPECT_TRUE(host.reports.empty());
    // Property 211 needs no value; setting it is enough to send the silent report.
    EXPECT_EQ(Set(211, {}), kSNXSuccess);
    EXPECT_EQ(host.reports, (std::vector<Host::Report>{{0x180002, {0x93, 1}}}));

    // One byte less than the descriptor's 174: the call fails as a whole instead of returning a
    // truncated descriptor.
    uint8_t small[173];
    uint32_t size = 0;
    EXPECT_EQ(service.getReportDescriptor(small, sizeof small, &size), kSNXErrorOverrun);
    uint8_t descriptor[200];
    ASSERT_EQ(service.getReportDescriptor(descriptor, sizeof descriptor, &size), kSNXSuccess);
    ASSERT_EQ(size, 174u);
    EXPECT_EQ(std::memcmp(descriptor, touch::kReportDescriptor, size), 0);
    EXPECT_EQ(descriptor[173], 0xC0);

    uint8_t byte = 0xff;
    // The size passed in is the room in the caller's buffer, so zero is refused even though the
    // pointer is valid.
    size = 0;
    EXPECT_EQ(service.getProperty(212, &byte, &size, nullptr), kSNXErrorBadArgument);
}

// Follows the outgoing header as each source changes its own bits: the radar sets the mode, the
// motion state the level, and neither disturbs the other's.
TEST_F(Service, RadarPresenceAndMotionSetModeAndLevel) {
    Start();
    // The first state is published even though it equals the initial 0, because the source had not
    // been set yet. The temporary vector lives until the call returns, so its data may be passed
    // this way.
    prox.received(Detection(0x20).data(), sizeof(RadarStateReport));
    EXPECT_EQ(link.outgoing(), 0x45);  // Mode 0.
    prox.received(Detection(0x21).data(), sizeof(RadarStateReport));
    EXPECT_EQ(link.outgoing(), 0x46);  // Mode 1.
    // 0x23 differs from 0x21 in bit 1 only; the source looks at bit 0, so presence stays 1 and
    // nothing is published.
    prox.received(Detection(0x23).data(), sizeof(RadarStateReport));
    EXPECT_EQ(service.sent(VGLTouchService::kSentMode), 2u) << "an unchanged state is not sent";
    // A short record and another report are ignored.
    prox.received(Detection(0x20).data(), 16);
    auto other = Detection(0x20);
    other[0] = 0xa1;
    prox.received(other.data(), static_cast<uint32_t>(other.size()));
    EXPECT_EQ(link.outgoing(), 0x46);

    const uint8_t moving[3] = {5, 9, 2};
    EXPECT_EQ(service.handleData(0, moving, 3, nullptr, nullptr), kSNXSuccess);
    EXPECT_EQ(link.outgoing(), 0x6e);  // Level 1: 0x46 | 0x28, already odd.
    // Only the first byte differs from the moving sample: 5 gave level 1, 0 gives level 2.
    const uint8_t still[3] = {0, 9, 2};
    EXPECT_EQ(service.handleData(0, still, 3, nullptr, nullptr), kSNXSuccess);
    EXPECT_EQ(link.outgoing(), 0x76);  // Level 2.
    const std::vector<Host::Report> levels = {{0, {0xd0, 1}}, {0, {0xd0, 2}}};
    EXPECT_EQ(host.reports, levels);
    EXPECT_EQ(service.sent(VGLTouchService::kSentLevel), 2u);
    // Two bytes are not a motion sample, and with no source accepting them the service answers
    // unsupported.
    EXPECT_EQ(service.handleData(0, moving, 2, nullptr, nullptr), kSNXErrorUnsupported);

    // With wake enabled the changed message goes to the controller, which acknowledges it.
    ASSERT_EQ(Set(212, {1}), kSNXSuccess);
    RunFor(sim::Milliseconds(20));
    // Kind 1 overrides the radar's presence with 0, which selects mode 0 and keeps level 2: 0x74
    // has four bits set, so bit 0 makes it 0x75. The pause before it lets 0x76 be acknowledged
    // first, so the controller sees both messages.
    ASSERT_EQ(Set(209, Command(1, 0)), kSNXSuccess);
    RunFor(sim::Milliseconds(20));
    EXPECT_EQ(wiring->peer.commands(), (std::vector<uint8_t>{0x76, 0x75}));
    EXPECT_EQ(wiring->peer.violations(), 0u);
}

}  // namespace
