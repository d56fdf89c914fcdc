// The ranging supervisor over the real chip service and a model of the chip: a point-to-point
// session from the host's request to its completion, with its measurement stamped in Vigil's
// time, and the host input that is refused.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "sensorhub/framework/SNXService.h"
#include "sensorhub/proximity/ranging/RangingStatus.h"
#include "sensorhub/proximity/ranging/Supervisor.h"
#include "sensorhub/proximity/ranging/test_clock.h"
#include "sensorhub/proximity/ranging/test_mistral_chip.h"

namespace {

using test_mistral::ChipModel;

struct Notification {
    uint32_t code;
    uint64_t timestamp;
    std::vector<uint8_t> data;  // After the code.
};

// The host's view of the supervisor's code-196 packets.
struct Host {
    uint8_t context = 0xEE;
    std::vector<Notification> got;
    static void callback(SNXArg self, SNXServiceRecord*, const void* header, uint32_t,
                         const void* data, uint32_t length, uint32_t) {
        auto* host = reinterpret_cast<Host*>(self);
        const auto* h = static_cast<const SNXSubPacketHeader*>(header);
        const auto* d = static_cast<const uint8_t*>(data) + sizeof(SNXSubPacketHeader);
        EXPECT_EQ(length, sizeof(SNXSubPacketHeader) + 143);
        host->got.push_back({SNX_read<uint32_t>(d), h->timestamp, {d + 4, d + 143}});
    }
    std::vector<std::pair<uint8_t, uint8_t>> statuses(uint16_t ticket) const {
        std::vector<std::pair<uint8_t, uint8_t>> s;
        for (const Notification& n : got)
            if (n.code == 226 && SNX_read<uint16_t>(n.data.data()) == ticket)
                s.push_back({n.data[2], n.data[3]});
        return s;
    }
    std::vector<uint32_t> records() const {
        std::vector<uint32_t> r;
        for (const Notification& n : got)
            if (n.code == 225)
                r.push_back(SNX_read<uint32_t>(n.data.data()));
        return r;
    }
};

class Ranging : public ::testing::Test {
protected:
    TestClock clock;
    ChipModel chip;
    MistralService mistral{&chip};
    VGLMistralSupervisor supervisor;
    SNXServiceRecord table[2] = {SNX_record("mistral", &mistral, kSNXRecordPrivate),
                                 SNX_record("mistral-supervisor", &supervisor)};
    Host host;
    uint64_t now = 1000000;

    void SetUp() override {
        clock.setMicroseconds(now);
        SNX_set_service_table(table);
        SNX_build_public_table();
        mistral.record = &table[0];
        mistral.addStatisticsChannel = nullptr;
        supervisor.record = &table[1];
        ASSERT_EQ(mistral.init(nullptr), kSNXSuccess);
        mistral.start(nullptr);
        ASSERT_EQ(supervisor.init(nullptr), kSNXSuccess);
        ASSERT_EQ(SNX_service_register_data_callback(&table[1], Host::callback,
                                                     reinterpret_cast<SNXArg>(&host),
                                                     reinterpret_cast<SNXArg>(&host.context)),
                  kSNXSuccess);
    }
    void TearDown() override {
        for (SNXServiceRecord& r : table)
            SNX_service_release_callbacks(&r);
        mistral.record = supervisor.record = nullptr;
        SNX_set_service_table({});
        SNX_build_public_table();
    }
    void ready() {
        supervisor.systemReady(nullptr);
        // The chip runs its firmware.
        mistral.processCommand(36, nullptr, 0, nullptr, nullptr);
        chip.firmware = true;
        chip.clockOffset = 777777;
    }
    void advance(uint64_t us) {
        now += us;
        clock.setMicroseconds(now);
    }
    // Everything that was signalled runs, and the chip's packets are taken in.
    void settle() {
        for (int i = 0; i < 10; ++i) {
            supervisor.runPending();
            mistral.runPending();
            mistral.receivePackets();
        }
    }
    // A failure reply: the host record's fields.
    struct Reply {
        uint32_t code = 0;
        uint64_t first = 0, second = 0;
    };
    SNXStatus command(uint32_t code, const std::vector<uint8_t>& payload, Reply* out = nullptr) {
        uint8_t reply[64] = {};
        uint32_t size = sizeof reply;
        const SNXStatus s = supervisor.processCommand(
            code, payload.data(), static_cast<uint32_t>(payload.size()), reply, &size);
        if (out && size == sizeof(RangingHostRecord)) {
            out->code = SNX_read<uint32_t>(reply);
            out->first = SNX_read<uint64_t>(reply, 4);
            out->second = SNX_read<uint64_t>(reply, 12);
        }
        return s;
    }
    // A time sync: the handle's tick asks the chip service for a pulse; the pulse ends 15 ms
    // later, the chip reports the edge, and the pair reaches the supervisor's converter.
    void timeSync() {
        supervisor.handle().onTimeSyncTimer();
        advance(15000);
        mistral.timesync().pulseExpired();
        settle();
    }
    static std::vector<uint8_t> Request(uint16_t ticket, uint8_t type) {
        std::vector<uint8_t> r(296, 0);
        std::memcpy(r.data(), &ticket, 2);
        const uint32_t session = 17;
        std::memcpy(&r[2], &session, 4);
        r[6] = type;
        // The host's range-enable template: header word (command, group 0, id 0x10), then bytes.
        const uint32_t header = 1u << 14 | 0x10;
        std::memcpy(&r[212], &header, 4);
        for (int i = 218; i < 260; ++i)
            r[i] = static_cast<uint8_t>(i);
        return r;
    }
    static std::vector<uint8_t> Trigger(uint16_t ticket, uint64_t startUs, uint8_t timebase = 1) {
        std::vector<uint8_t> t(29, 0);
        std::memcpy(t.data(), &ticket, 2);
        std::memcpy(&t[2], &startUs, 8);
        const uint32_t uncertainty = 500;
        std::memcpy(&t[10], &uncertainty, 4);
        t[14] = timebase;
        const uint64_t base = 0x1122334455667788;
        std::memcpy(&t[16], &base, 8);
        return t;
    }
};

TEST_F(Ranging, PointToPointSessionRunsAndIsStampedInVigilTime) {
    ready();
    ASSERT_EQ(supervisor.setProperty(209, std::vector<uint8_t>{1}.data(), 1, nullptr), kSNXSuccess);
    EXPECT_EQ(mistral.routes[0], 2) << "chip messages come to Vigil";
    ASSERT_EQ(command(42, {}), kSNXSuccess);
    timeSync();
    advance(1000000);
    timeSync();
    ASSERT_EQ(supervisor.rh().samples(), 2);
    uint64_t chipNow = 0;
    ASSERT_TRUE(supervisor.convertTime(3, 1, now, &chipNow));
    EXPECT_NEAR(static_cast<double>(chipNow), static_cast<double>(chip.chipTimeAt(now)), 38.4);

    ASSERT_EQ(command(33, Request(7, 100)), kSNXSuccess);
    const uint64_t triggerAt = now;
    ASSERT_EQ(command(34, Trigger(7, 100000)), kSNXSuccess)
        << ::testing::PrintToString(host.records());
    settle();
    // The range enable: the template's bytes 16-63 with the start at 26 and the uncertainty at 34.
    ASSERT_FALSE(chip.chipCommands.empty());
    const std::vector<uint8_t>& enable = chip.chipCommands.back();
    ASSERT_EQ(enable.size(), 48u);
    const uint64_t start = SNX_read<uint64_t>(enable.data(), 26);
    const double expected = static_cast<double>(chip.chipTimeAt(triggerAt)) + 100000 * 38.4;
    EXPECT_NEAR(static_cast<double>(start), expected, 38.4 * 5);
    EXPECT_EQ(SNX_read<uint32_t>(enable.data(), 34), 500u);
    EXPECT_EQ(enable[8], 220) << "the request's bytes, from 212 on";
    EXPECT_EQ(SNX_read<uint64_t>(enable.data(), 40), 0x1122334455667788u) << "the base address";
    EXPECT_EQ(host.statuses(7), (std::vector<std::pair<uint8_t, uint8_t>>{{1, 0}, {3, 2}}));

    // A measurement at a known Vigil time arrives later; its record carries that time.
    const uint64_t measured = now + 80000;
    advance(150000);
    std::vector<uint8_t> result(100, 0);
    const uint16_t session = SNX_read<uint16_t>(enable.data(), 4);
    std::memcpy(&result[2], &session, 2);
    result[4] = 17;
    const uint64_t chipTime = chip.chipTimeAt(measured);
    std::memcpy(&result[5], &chipTime, 8);
    chip.event(0x201, result);
    settle();
    const Notification* range = nullptr;
    for (const Notification& n : host.got)
        if (n.code == 224)
            range = &n;
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(SNX_read<uint16_t>(range->data.data(), 1), 7);
    EXPECT_LE(std::llabs(static_cast<long long>(range->timestamp - measured)), 5);

    // Completion with reason 17: (4, 3), and the task is gone.
    std::vector<uint8_t> complete(8, 0);
    std::memcpy(&complete[2], &session, 2);
    complete[4] = 17;
    chip.event(0x203, complete);
    settle();
    EXPECT_EQ(host.statuses(7).back(), (std::pair<uint8_t, uint8_t>{4, 3}));
    EXPECT_EQ(supervisor.scheduler().count(), 0u);
    EXPECT_TRUE(host.records().empty());
}

// A multi-session job: the principal's good result naming a chained command's peer starts a
// child session timed from the result; the job survives a reset.
TEST_F(Ranging, MultiSessionStartsItsChainedSession) {
    ready();
    ASSERT_EQ(supervisor.setProperty(209, std::vector<uint8_t>{1}.data(), 1, nullptr), kSNXSuccess);
    ASSERT_EQ(command(42, {}), kSNXSuccess);
    timeSync();
    advance(1000000);
    timeSync();
    std::vector<uint8_t> request = Request(11, 103);
    request[25] = 1;
    uint8_t* chained = &request[26];
    chained[0] = 1;
    const uint64_t peer = 0xC0FFEE, offset = 38400;
    std::memcpy(chained + 1, &peer, 8);
    std::memcpy(chained + 9, &offset, 8);
    const uint32_t header = 1u << 14 | 0x10;
    std::memcpy(chained + 21 + 16, &header, 4);  // The child's range enable.
    // Command 1 names the same peer but is not defined (N = 1).
    std::memcpy(&request[26 + 85], chained, 85);
    ASSERT_EQ(command(33, request), kSNXSuccess);
    ASSERT_EQ(command(34, Trigger(11, 50000)), kSNXSuccess);
    settle();
    ASSERT_EQ(chip.chipCommands.size(), 1u);
    const uint16_t principal = SNX_read<uint16_t>(chip.chipCommands[0].data(), 4);
    auto result = [&](uint16_t session, uint16_t status, uint64_t when) {
        std::vector<uint8_t> r(100, 0);
        std::memcpy(&r[0], &status, 2);
        std::memcpy(&r[2], &session, 2);
        r[4] = 17;
        std::memcpy(&r[5], &when, 8);
        std::memcpy(&r[55], &peer, 8);  // Record offset 86: message byte 59.
        chip.event(0x201, r);
        settle();
    };
    const uint64_t measured = chip.chipTimeAt(now);
    result(principal, 0, measured);
    ASSERT_EQ(chip.chipCommands.size(), 2u) << "one child for the one defined command";
    const std::vector<uint8_t>& child = chip.chipCommands[1];
    EXPECT_EQ(SNX_read<uint64_t>(child.data(), 26), measured + offset);
    EXPECT_NE(SNX_read<uint16_t>(child.data(), 4), principal) << "the child's own session";
    result(principal, 0, measured + 100);
    EXPECT_EQ(chip.chipCommands.size(), 2u) << "the child runs: nothing more";
    const size_t before = host.got.size();
    result(principal, 14, measured + 200);
    for (size_t i = before; i < host.got.size(); ++i)
        EXPECT_NE(host.got[i].code, 224u) << "a missed cycle is not forwarded";
    ASSERT_EQ(command(39, {}), kSNXSuccess);
    EXPECT_NE(supervisor.multiSessionJob(), nullptr);
    EXPECT_TRUE(host.records().empty()) << ::testing::PrintToString(host.records());
}

// Point-to-share responder: a whitelisted initiator's advertisement gets a task timed from it;
// the initiator's data reaches the host bounded to the notification; a sync timeout is a strike.
TEST_F(Ranging, PointToShareResponderRangesWithWhitelistedInitiators) {
    ready();
    supervisor.setProperty(209, std::vector<uint8_t>{1}.data(), 1, nullptr);
    const std::vector<uint8_t> spmiOff = {0, 0};
    supervisor.setProperty(208, spmiOff.data(), 2, nullptr);
    // Two Bluetooth clock pairs for "RB": chip = 38.4 × (bt + 1000).
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t native = 3200 + i * 3200;  // 1 s apart.
        ASSERT_EQ(command(47, {1, 0, 0, 0, 0, uint8_t(native), uint8_t(native >> 8), 0, 0}),
                  kSNXSuccess);
        std::vector<uint8_t> reading(12, 0);
        const uint64_t chipValue = (uint64_t{native} * 3125 / 10 + 1000) * 384 / 10;
        std::memcpy(&reading[4], &chipValue, 8);
        chip.event(0x20A, reading);
        settle();
        advance(1000000);
    }
    std::vector<uint8_t> request = Request(21, 101);
    const uint32_t session = 20;
    std::memcpy(&request[2], &session, 4);
    request[7] = 1;
    ASSERT_EQ(command(33, request), kSNXSuccess);
    ASSERT_NE(supervisor.responderJob(), nullptr);
    std::vector<uint8_t> whitelist(15, 0);
    whitelist[1] = 1;
    whitelist[9] = 0x42;
    ASSERT_EQ(supervisor.setProperty(210, whitelist.data(), whitelist.size(), nullptr),
              kSNXSuccess);
    auto advertisement = [&](uint8_t addressByte) {
        std::vector<uint8_t> m(48, 0);
        m[0] = 4;
        const uint32_t native = 4800;
        std::memcpy(&m[5], &native, 4);
        m[9] = addressByte;
        const uint8_t data[] = {9, 0xFF, 0xFF, 0xFF, 15, 3, 0, 0x35, 1};
        std::memcpy(&m[15], data, sizeof data);
        m[47] = 37;  // Channel.
        return m;
    };
    ASSERT_EQ(command(47, advertisement(0x42)), kSNXSuccess);
    settle();
    EXPECT_EQ(supervisor.responderJob()->tasks(), 1u);
    ASSERT_EQ(chip.chipCommands.size(), 1u);
    const uint64_t expectedStart = (4800ull * 3125 / 10 + 1000) * 384 / 10 + 710400;
    EXPECT_NEAR(static_cast<double>(SNX_read<uint64_t>(chip.chipCommands[0].data(), 26)),
                static_cast<double>(expectedStart), 40);
    EXPECT_EQ(host.statuses(21), (std::vector<std::pair<uint8_t, uint8_t>>{{1, 2}}));
    command(47, advertisement(0x42));  // The same initiator: nothing more.
    command(47, advertisement(0x43));  // Not whitelisted.
    settle();
    EXPECT_EQ(supervisor.responderJob()->tasks(), 1u);
    // A data event of 128 bytes is forwarded with at most 112 of them and the 16 reserved.
    const uint16_t id = SNX_read<uint16_t>(chip.chipCommands[0].data(), 4);
    std::vector<uint8_t> emulated(133, 0x5A);
    emulated[0] = 1;
    const uint32_t header = 3u << 14 | 0x207;
    std::memcpy(&emulated[1], &header, 4);
    emulated[5] = emulated[6] = 0;  // Status 0.
    std::memcpy(&emulated[7], &id, 2);
    ASSERT_EQ(command(46, emulated), kSNXSuccess);
    const Notification* data = nullptr;
    for (const Notification& n : host.got)
        if (n.code == 231)
            data = &n;
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(SNX_read<uint64_t>(data->data.data(), 3), 112u);
    EXPECT_EQ(data->data[11 + 16], 0x07) << "the header word's first byte";
    EXPECT_EQ(data->data[11 + 127], 0x5A);
    // Completion by sync timeout: a strike for the initiator, and the job reports (4, 4).
    std::vector<uint8_t> complete(8, 0);
    std::memcpy(&complete[2], &id, 2);
    complete[4] = 13;
    chip.event(0x203, complete);
    settle();
    EXPECT_EQ(host.statuses(21).back(), (std::pair<uint8_t, uint8_t>{4, 4}));
    EXPECT_EQ(supervisor.responderJob()->tasks(), 0u);
    Reply r;
    EXPECT_EQ(command(34, Trigger(21, 0), &r), kSNXErrorNoService)
        << "the host does not trigger it";
    EXPECT_EQ(r.code, 12u);
}

// Point-to-share initiator: this device's advertisement starts the session 12 ms on; while it
// runs, one UAP per advertisement until the chip says its session data is ready.
TEST_F(Ranging, PointToShareInitiatorStartsOnItsOwnAdvertisement) {
    ready();
    supervisor.setProperty(209, std::vector<uint8_t>{1}.data(), 1, nullptr);
    const std::vector<uint8_t> spmiOff = {0, 0};
    supervisor.setProperty(208, spmiOff.data(), 2, nullptr);
    command(42, {});
    timeSync();
    advance(1000000);
    timeSync();
    std::vector<uint8_t> request = Request(31, 101);
    const uint32_t session = 20;
    std::memcpy(&request[2], &session, 4);
    ASSERT_EQ(command(33, request), kSNXSuccess);
    std::vector<uint8_t> sent(47, 0);
    sent[0] = 2;
    const uint8_t data[] = {9, 0xFF, 0xFF, 0xFF, 15, 3, 0, 0x35, 1};
    std::memcpy(&sent[15], data, sizeof data);
    const uint64_t at = now;
    ASSERT_EQ(command(47, sent), kSNXSuccess);
    settle();
    ASSERT_EQ(chip.chipCommands.size(), 1u);
    EXPECT_NEAR(static_cast<double>(SNX_read<uint64_t>(chip.chipCommands[0].data(), 26)),
                static_cast<double>(chip.chipTimeAt(at) + 460800), 40);
    EXPECT_EQ(host.statuses(31), (std::vector<std::pair<uint8_t, uint8_t>>{{1, 2}}));
    std::vector<uint8_t> received = sent;
    received[0] = 4;
    received.push_back(37);
    command(47, received);  // Heard, not sent: not for the initiator.
    settle();
    EXPECT_EQ(chip.chipCommands.size(), 1u);
}

// Generalized ranging as initiator: armed by the host, started by this device's advertisement
// with an 84-byte range enable in two fragments, then results and session data.
TEST_F(Ranging, GeneralizedRangingStartsOnItsAdvertisement) {
    ready();
    supervisor.setProperty(209, std::vector<uint8_t>{1}.data(), 1, nullptr);
    const std::vector<uint8_t> spmiOff = {0, 0};
    supervisor.setProperty(208, spmiOff.data(), 2, nullptr);
    for (uint32_t i = 0; i < 2; ++i) {  // "RB": chip = 38.4 × (bt + 1000).
        const uint32_t native = 3200 + i * 3200;
        command(47, {1, 0, 0, 0, 0, uint8_t(native), uint8_t(native >> 8), 0, 0});
        std::vector<uint8_t> reading(12, 0);
        const uint64_t chipValue = (uint64_t{native} * 3125 / 10 + 1000) * 384 / 10;
        std::memcpy(&reading[4], &chipValue, 8);
        chip.event(0x20A, reading);
        settle();
        advance(1000000);
    }
    std::vector<uint8_t> request = Request(41, 0);
    const uint32_t session = 22;
    std::memcpy(&request[2], &session, 4);
    request[8] = 1;    // Advertisements trigger it,
    request[9] = 2;    // those with an element of type 2.
    request[218] = 0;  // Initiator.
    ASSERT_EQ(command(33, request), kSNXSuccess);
    ASSERT_EQ(supervisor.grJobCount(), 1u);
    ASSERT_EQ(command(34, Trigger(41, 0)), kSNXSuccess);
    std::vector<uint8_t> sent(47, 0);
    sent[0] = 2;
    const uint32_t native = 9600;
    std::memcpy(&sent[5], &native, 4);
    sent[9] = 0x77;  // Own address.
    const uint8_t data[] = {6, 0xFF, 0xFF, 0xFF, 2, 1, 9};
    std::memcpy(&sent[15], data, sizeof data);
    ASSERT_EQ(command(47, sent), kSNXSuccess);
    settle();
    ASSERT_EQ(chip.chipCommands.size(), 1u);
    const std::vector<uint8_t>& enable = chip.chipCommands[0];
    ASSERT_EQ(enable.size(), 84u) << "48 and 40 bytes, joined";
    const uint64_t expected = (9600ull * 3125 / 10 + 1000) * 384 / 10 + 768000;
    EXPECT_NEAR(static_cast<double>(SNX_read<uint64_t>(enable.data(), 56)),
                static_cast<double>(expected), 40);
    EXPECT_EQ(enable[84 - 16], 0x77) << "the source address: template byte 84";
    EXPECT_EQ(host.statuses(41), (std::vector<std::pair<uint8_t, uint8_t>>{{1, 2}}));
    EXPECT_TRUE(host.records().empty()) << ::testing::PrintToString(host.records());
    const uint16_t id = SNX_read<uint16_t>(enable.data(), 4);
    // Two good results: one (3, 1).
    for (int i = 0; i < 2; ++i) {
        std::vector<uint8_t> r(100, 0);
        std::memcpy(&r[2], &id, 2);
        r[4] = 22;
        chip.event(0x201, r);
        settle();
    }
    EXPECT_EQ(host.statuses(41).back(), (std::pair<uint8_t, uint8_t>{3, 1}));
    EXPECT_EQ(host.statuses(41).size(), 2u);
    std::vector<uint8_t> update(19, 0);
    update[0] = 41;
    update[2] = 16;
    EXPECT_EQ(command(43, update), kSNXSuccess);
    update[2] = 17;
    EXPECT_EQ(command(43, update), kRangingErrorPayloadTooLarge);
    std::vector<uint8_t> complete(8, 0);
    std::memcpy(&complete[2], &id, 2);
    complete[4] = 17;
    chip.event(0x203, complete);
    settle();
    EXPECT_EQ(host.statuses(41).back(), (std::pair<uint8_t, uint8_t>{4, 3}));
}

// A chip that never boots: the chip service refuses the supervisor's command (not ready), and the
// host hears it as record 20 with that status; nothing waits for a response that cannot come.
TEST_F(Ranging, ChipThatDoesNotBootIsReported) {
    supervisor.systemReady(nullptr);
    ASSERT_EQ(command(37, {}), kSNXSuccess);
    settle();
    ASSERT_FALSE(host.got.empty());
    const Notification& n = host.got.back();
    ASSERT_EQ(n.code, 225u);
    EXPECT_EQ(SNX_read<uint32_t>(n.data.data()), 20u);
    EXPECT_EQ(SNX_read<uint64_t>(n.data.data(), 4), 40u);
    EXPECT_EQ(SNX_read<uint64_t>(n.data.data(), 12), kSNXErrorNotReady);
    EXPECT_FALSE(supervisor.handle().waitingForResponse());
    EXPECT_EQ(supervisor.handle().queued(), 0u);
}

TEST_F(Ranging, StartIsRefusedWithoutTimeSync) {
    ready();
    ASSERT_EQ(command(33, Request(3, 100)), kSNXSuccess);
    Reply r;
    EXPECT_EQ(command(34, Trigger(3, 1000), &r), kSNXErrorGeneral);
    EXPECT_EQ(r.code, 9u);
    EXPECT_EQ(r.first, 3u);
    EXPECT_EQ(host.records(), std::vector<uint32_t>{RangingRecordCode(9, 13)});
    EXPECT_TRUE(host.statuses(3).empty()) << "no (1, 0) for a session that cannot start";
    EXPECT_TRUE(chip.chipCommands.empty());
}

TEST_F(Ranging, HostInputIsCheckedAtTheDoor) {
    EXPECT_EQ(command(39, {}), kSNXErrorNoService) << "before the chip service is found";
    ready();
    const struct {
        uint32_t code;
        uint32_t size;
        SNXStatus status;
        uint32_t expected;  // The record's second value: the size expected.
    } kSizes[] = {
        {33, 295, kSNXErrorBadArgument, 296}, {34, 30, kSNXErrorBadArgument, 29},
        {35, 3, kSNXErrorBadArgument, 2},     {36, 1, kSNXErrorBadArgument, 2},
        {43, 20, kSNXErrorBadArgument, 19},   {43, 1, kSNXErrorBadArgument, 19},
    };
    for (const auto& c : kSizes) {
        Reply r;
        EXPECT_EQ(command(c.code, std::vector<uint8_t>(c.size, 0), &r), c.status) << c.code;
        EXPECT_EQ(r.code, 21u) << c.code;
        EXPECT_EQ(r.first, c.size) << c.code;
        EXPECT_EQ(r.second, c.expected) << c.code;
    }
    EXPECT_EQ(command(46, std::vector<uint8_t>(132, 0)), kSNXErrorBadArgument);
    EXPECT_EQ(command(32, {1, 2}), kSNXErrorBadArgument) << "shorter than a chip header";
    Reply r;
    EXPECT_EQ(command(34, Trigger(9, 0), &r), kSNXErrorNoService);
    EXPECT_EQ(r.code, 12u);
    EXPECT_EQ(command(36, {9, 0}, &r), kSNXErrorGeneral);
    EXPECT_EQ(r.code, 11u);
    // A trigger on the chip's clock only.
    ASSERT_EQ(command(33, Request(5, 100)), kSNXSuccess);
    EXPECT_EQ(command(34, Trigger(5, 0, 0), &r), kSNXErrorGeneral);
    EXPECT_EQ(r.code, 9u);
    // A fourth point-to-point job: no memory, and its task is given back.
    ASSERT_EQ(command(33, Request(6, 100)), kSNXSuccess);
    ASSERT_EQ(command(33, Request(8, 100)), kSNXSuccess);
    EXPECT_EQ(command(33, Request(10, 100), &r), kSNXErrorNoMemory);
    EXPECT_EQ(r.code, 8u);
    EXPECT_EQ(supervisor.scheduler().count(), 3u);
    // Properties: exact widths.
    EXPECT_EQ(supervisor.setProperty(208, std::vector<uint8_t>(3).data(), 3, nullptr),
              kSNXErrorBadArgument);
    uint8_t mac[8];
    uint32_t size = 7;
    EXPECT_EQ(supervisor.getProperty(211, mac, &size, nullptr), kSNXErrorBadArgument);
}

// A chip message whose length is below the image's 112 bytes leaves the rest of the image zero:
// no byte past the message reaches a job or the host.
TEST_F(Ranging, MessageImageHoldsOnlyTheMessage) {
    ready();
    uint8_t message[200];
    std::memset(message, 0xAB, sizeof message);
    const uint32_t header = 3u << 14 | 0x209;
    std::memcpy(message, &header, 4);
    supervisor.handleMistralMessage(2, message, 10);
    ASSERT_FALSE(host.got.empty());
    const Notification& n = host.got.back();
    ASSERT_EQ(n.code, 230u);
    EXPECT_EQ(n.data[16 + 9], 0xAB);
    EXPECT_EQ(n.data[16 + 10], 0) << "byte 10 is past the message";
    supervisor.handleMistralMessage(2, message, 200);  // Longer: the image ends at byte 111.
    EXPECT_EQ(host.got.back().data[127], 0xAB);
    EXPECT_EQ(host.got.back().data[128], 0) << "the notification's bytes after the image";
}

// Bluetooth messages: from the host (command 47) while routing is off; message 267 only from the
// link that attached; a clock sample and the chip's reading 150 ms later make a pair for "RB".
TEST_F(Ranging, BluetoothMessagesAreCheckedAndFeedTheConverter) {
    ready();
    const std::vector<uint8_t> off = {0, 0};
    ASSERT_EQ(supervisor.setProperty(208, off.data(), 2, nullptr), kSNXSuccess);
    ASSERT_EQ(supervisor.setProperty(209, std::vector<uint8_t>{1}.data(), 1, nullptr), kSNXSuccess);
    EXPECT_EQ(command(47, {1, 0}), kSNXErrorBadArgument) << "two bytes: too small";
    EXPECT_EQ(command(47, {9, 0, 0, 1, 2, 3, 4, 5, 6}), kSNXErrorBadArgument) << "unknown id";
    EXPECT_EQ(command(47, {2, 0, 0, 1, 2, 3}), kSNXErrorBadArgument) << "shorter than a report";
    const uint8_t fromSomeone[] = {1, 0, 0, 1, 0, 2, 0, 0, 0};
    EXPECT_EQ(SNX_service_send_message(&table[1], kMsgSpmiData,
                                       reinterpret_cast<SNXArg>(fromSomeone), sizeof fromSomeone),
              kRangingErrorBadType);
    for (uint32_t i = 0; i < 2; ++i) {
        // Clock sample: offset 100 µs, native clock 1000 + i × 3200 (312.5 µs units).
        std::vector<uint8_t> sample = {1, 0, 0, 100, 0};
        const uint32_t native = 1000 + i * 3200;
        sample.insert(sample.end(), {uint8_t(native), uint8_t(native >> 8), 0, 0});
        ASSERT_EQ(command(47, sample), kSNXSuccess);
        advance(150000);
        std::vector<uint8_t> reading(12, 0);
        const uint64_t chipValue = 5000000 + i * 38400000;
        std::memcpy(&reading[4], &chipValue, 8);
        chip.event(0x20A, reading);
        settle();
        advance(1000000);
    }
    uint64_t bt = 0;
    ASSERT_TRUE(supervisor.rb().a_to_b_time(5000000 + 38400000 / 2, &bt));
    EXPECT_EQ(bt, 312500u + 100 + 500000);
}

TEST_F(Ranging, ResetWithNothingQueuedReportsDrainedAtOnce) {
    ready();
    ASSERT_EQ(command(33, Request(4, 100)), kSNXSuccess);
    ASSERT_EQ(command(39, {}), kSNXSuccess);
    EXPECT_EQ(supervisor.p2pJobCount(), 0u);
    ASSERT_FALSE(host.got.empty());
    EXPECT_EQ(host.got.back().code, 236u);
    EXPECT_EQ(supervisor.cmdQueueClearAllowed(), 1);
    EXPECT_EQ(host.statuses(4).back(), (std::pair<uint8_t, uint8_t>{5, 6}));
}

}  // namespace
