// The chip service against a model of the chip on its wire: the boot with its three downloads,
// commands out one at a time with their responses, the receive path's checks, and the properties.

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "sensorhub/proximity/ranging/MistralService.h"
#include "sensorhub/proximity/ranging/RangingStatus.h"
#include "sensorhub/proximity/ranging/test_clock.h"
#include "sensorhub/proximity/ranging/test_mistral_chip.h"

namespace {

using test_mistral::Arc;
using test_mistral::ChipModel;

struct Delivery {
    uint16_t code;
    std::vector<uint8_t> data;
};

// A local client of the service, subscribed to one packet type.
struct Client {
    MistralSubscription subscription{0, 0};
    std::vector<Delivery> got;
    static void callback(SNXArg self, SNXServiceRecord*, const void* header, uint32_t,
                         const void* data, uint32_t length, uint32_t) {
        auto* c = reinterpret_cast<Client*>(self);
        const auto* h = static_cast<const SNXSubPacketHeader*>(header);
        const auto* d = static_cast<const uint8_t*>(data);
        c->got.push_back({h->code, std::vector<uint8_t>(d, d + length)});
    }
    std::vector<uint32_t> states() const {
        std::vector<uint32_t> s;
        for (const Delivery& d : got)
            if (d.code == 224 && d.data.size() == 4)
                s.push_back(d.data[0]);
        return s;
    }
};

std::vector<PLX_statreport_descriptor> registered;

class Mistral : public ::testing::Test {
protected:
    TestClock clock;
    ChipModel chip;
    MistralService service{&chip};
    SNXServiceRecord record = SNX_record("mistral", &service);
    Client client;

    void SetUp() override {
        service.record = &record;
        service.addStatisticsChannel = [](const PLX_statreport_descriptor& d) -> PLX_status {
            registered.push_back(d);
            return PLX_OK;
        };
        registered.clear();
        ASSERT_EQ(service.init(nullptr), kSNXSuccess);
        client.subscription.argument = reinterpret_cast<SNXArg>(&client);
        ASSERT_EQ(SNX_service_register_data_callback(
                      &record, Client::callback, reinterpret_cast<SNXArg>(&client),
                      reinterpret_cast<SNXArg>(&client.subscription)),
                  kSNXSuccess);
        service.start(nullptr);
    }
    void TearDown() override {
        SNX_service_release_callbacks(&record);
        service.record = nullptr;
    }
    // The chip raises its host-wake line: the service reads the status on its loop.
    void wake() {
        ASSERT_TRUE(chip.hostWakeEnabled);
        service.handleHostWake();
        service.runPending();
    }
    void run() {
        for (int i = 0; i < 20; ++i) {
            if (chip.pendingWake && chip.hostWakeEnabled) {
                chip.pendingWake = false;
                service.handleHostWake();
            }
            service.runPending();
        }
    }
    uint8_t images[3][96];
    void boot() {
        wake();  // st 0.
        chip.status = 1;
        wake();  // st 1: waiting for the firmware.
        MistralSegment d[3];
        for (int s = 0; s < 3; ++s) {
            for (int i = 0; i < 96; ++i)
                images[s][i] = static_cast<uint8_t>(s * 50 + i * 7);
            d[s] = {reinterpret_cast<uintptr_t>(images[s]), 32, uint32_t(s + 1), uint32_t(0x10 + s),
                    0};
        }
        ASSERT_EQ(service.processCommand(33, d, sizeof d, nullptr, nullptr), kSNXSuccess);
        run();
        wake();  // drd after boot command 2.
        run();
        wake();  // mrx, then state 5 passes to 6 on its own.
        run();
        wake();  // drd after boot command 3.
        run();
        wake();  // pok, crd.
        run();
        wake();  // ap drd.
        run();
        wake();  // appok.
        run();
    }
    std::vector<uint8_t> command35(uint8_t type, uint16_t timeout, std::vector<uint8_t> payload) {
        std::vector<uint8_t> c = {type, uint8_t(timeout), uint8_t(timeout >> 8),
                                  uint8_t(payload.size())};
        c.insert(c.end(), payload.begin(), payload.end());
        return c;
    }
};

TEST(MistralPacket, CrcIsArc) {
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc16_update(check, 9, 0), 0xBB3D);
}

// The link-error record declares the bytes that follow its header, and takes the received
// packet area only: 10 + 128 bytes, no more.
TEST(MistralPacket, LinkErrorRecordDeclaresWhatItSends) {
    uint8_t area[kMistralMaxReceived];
    for (uint32_t i = 0; i < sizeof area; ++i)
        area[i] = static_cast<uint8_t>(i);
    uint8_t out[kMistralLinkErrorRecord + 8];
    std::memset(out, 0xEE, sizeof out);
    const uint32_t n = MistralBuildLinkError(kMistralLinkSequenceGap, 77, area, 5, out);
    ASSERT_EQ(n, 24u + 10 + 128);
    EXPECT_EQ(SNX_read<uint32_t>(out), n - 24) << "declared length";
    EXPECT_EQ(SNX_read<uint16_t>(out, 6), 232);
    EXPECT_EQ(out[24], 1);
    EXPECT_EQ(out[25], 0x80);
    EXPECT_EQ(SNX_read<uint64_t>(out, 26), 77u);
    EXPECT_EQ(std::memcmp(out + 34, area, sizeof area), 0);
    EXPECT_EQ(out[n], 0xEE);
}

TEST_F(Mistral, BootsThroughThreeDownloadsAndServesCommands) {
    EXPECT_EQ(service.processCommand(33, images, 72, nullptr, nullptr), kSNXErrorUnsupported)
        << "the descriptor is refused before the chip reports st 1";
    boot();
    EXPECT_EQ(service.state(), 12u);
    EXPECT_EQ(client.states(), (std::vector<uint32_t>{1, 2, 3}));
    ASSERT_EQ(chip.segments.size(), 3u);
    for (int s = 0; s < 3; ++s)
        EXPECT_EQ(chip.segments[s], std::vector<uint8_t>(images[s], images[s] + 32 * (s + 1)));
    EXPECT_EQ(chip.bootCommands, (std::vector<uint32_t>{0x1002, 0x1103, 4, 0x1205}));
    EXPECT_TRUE(chip.receiving);
    EXPECT_FALSE(chip.hostWakeEnabled);

    // A command goes out with route 2, and its response comes back to the local client of its
    // type (type 2 alone would go to the host).
    client.subscription.type = 2;
    const std::vector<uint8_t> c = {2, 2, 20, 0, 3, 1, 2, 3};
    ASSERT_EQ(service.processCommand(40, c.data(), c.size(), nullptr, nullptr), kSNXSuccess);
    service.runPending();
    ASSERT_EQ(chip.commands.size(), 1u);
    EXPECT_TRUE(service.responseOutstanding());
    service.receivePackets();
    EXPECT_FALSE(service.responseOutstanding());
    ASSERT_FALSE(client.got.empty());
    EXPECT_EQ(client.got.back().code, 229);
    EXPECT_EQ(client.got.back().data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(service.statistics().responses[2], 1u);
}

TEST_F(Mistral, RefusesBadCommands) {
    const auto early = command35(0, 0, {});
    EXPECT_EQ(service.processCommand(35, early.data(), early.size(), nullptr, nullptr),
              kSNXErrorNotReady);
    service.processCommand(36, nullptr, 0, nullptr, nullptr);
    const struct {
        uint32_t message;
        std::vector<uint8_t> bytes;
        SNXStatus status;
    } kCases[] = {
        {35, {0, 0, 0}, kRangingErrorTooShort},
        {35, {6, 0, 0, 0}, kRangingErrorBadType},
        {35, {5, 0, 0, 49}, kSNXErrorTooLarge},
        {35, {5, 0, 0, 3, 1, 2}, kRangingErrorTooShort},  // Says 3, carries 2.
        {40, {1, 3, 0, 0, 0}, kSNXErrorUnsupported},      // Route 3.
        {40, {1, 2, 0, 0}, kRangingErrorTooShort},
        {40, {1, 2, 0, 0, 4, 1}, kRangingErrorTooShort},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(
            service.processCommand(c.message, c.bytes.data(), c.bytes.size(), nullptr, nullptr),
            c.status)
            << c.message << " " << c.bytes.size();
    EXPECT_EQ(service.queuedCommands(), 0u);
    // Length 48 is the largest; three records fill the queue, the fourth is refused.
    chip.answer = false;
    const auto big = command35(5, 0, std::vector<uint8_t>(48, 0xA5));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(service.processCommand(35, big.data(), big.size(), nullptr, nullptr),
                  kSNXSuccess);
    EXPECT_EQ(service.processCommand(35, big.data(), big.size(), nullptr, nullptr),
              kSNXErrorTooLarge);
    // Bad property writes.
    const uint8_t route[2] = {6, 1};
    EXPECT_EQ(service.setProperty(222, route, 2, nullptr), kSNXErrorBadArgument);
    EXPECT_EQ(service.setProperty(999, route, 2, nullptr), kSNXErrorNoService);
}

// A lost response: the command is dropped at its time-out and the next one goes out.
TEST_F(Mistral, ResponseTimeOutDropsOnlyTheHeadCommand) {
    service.processCommand(36, nullptr, 0, nullptr, nullptr);
    chip.answer = false;
    const auto c = command35(0, 20, {7});
    service.processCommand(35, c.data(), c.size(), nullptr, nullptr);
    service.processCommand(35, c.data(), c.size(), nullptr, nullptr);
    service.runPending();
    EXPECT_EQ(chip.commands.size(), 1u);
    service.responseTimeout();
    service.runPending();
    EXPECT_EQ(service.statistics().responseTimeouts, 1u);
    EXPECT_EQ(chip.commands.size(), 2u);
    EXPECT_EQ(service.queuedCommands(), 1u);
}

// A response that does not acknowledge the command in flight leaves it in flight.
TEST_F(Mistral, MismatchedResponseIsCountedAndDropped) {
    service.processCommand(36, nullptr, 0, nullptr, nullptr);
    chip.answer = false;
    const auto c = command35(0, 0, {7});
    service.processCommand(35, c.data(), c.size(), nullptr, nullptr);
    service.runPending();
    uint16_t sent;
    std::memcpy(&sent, &chip.commands[0][5], 2);
    chip.send(0, 2, {1}, static_cast<uint16_t>(sent + 5));
    service.receivePackets();
    EXPECT_EQ(service.statistics().sequenceMismatches, 1u);
    EXPECT_TRUE(service.responseOutstanding());
    chip.send(0, 2, {1}, sent);
    service.receivePackets();
    EXPECT_FALSE(service.responseOutstanding());
}

TEST_F(Mistral, ReceiveChecksEachPacketAndGoesOn) {
    service.processCommand(36, nullptr, 0, nullptr, nullptr);
    // Type 4 to local clients (type 3 goes to the time sync, the first client of that type).
    const uint8_t route[2] = {4, 2};
    ASSERT_EQ(service.setProperty(222, route, 2, nullptr), kSNXSuccess);
    client.subscription.type = 4;
    chip.corruptNextCrc = true;
    chip.send(4, 3, {9});
    chip.send(4, 3, std::vector<uint8_t>(112, 4));  // Total 128: the largest.
    // Total 129, before any CRC check.
    std::vector<uint8_t> large(4 + 16, 0);
    large[4] = 0xCD, large[5] = 0xAB, large[8] = 129;
    chip.ring.push_back(large);
    service.receivePackets();
    EXPECT_EQ(service.statistics().errors[kMistralLinkCrc], 1u);
    EXPECT_EQ(service.statistics().errors[kMistralLinkTooLarge], 1u);
    std::vector<size_t> events;
    for (const Delivery& d : client.got)
        if (d.code == 230)
            events.push_back(d.data.size());
    EXPECT_EQ(events, std::vector<size_t>{112});
    // A type-1 event with route 0 is staged in the log, not delivered.
    client.subscription.type = 1;
    chip.send(1, 3, {1, 2, 3, 4});
    service.receivePackets();
    EXPECT_EQ(service.log().used(), 4u);
    EXPECT_EQ(service.statistics().logStaged, 4u);
}

// A chip reset seen on the host-wake line in the middle of running brings the service back to
// waiting for its firmware, with the queue emptied.
TEST_F(Mistral, ResetIsRecoveredAndReported) {
    boot();
    chip.answer = false;
    const auto c = command35(0, 0, {1});
    service.processCommand(35, c.data(), c.size(), nullptr, nullptr);
    service.runPending();
    client.got.clear();
    chip.status = 0x85;  // Low 7 bits 5: the chip reset, and it is up again (st 1).
    service.handleHostWake();
    EXPECT_EQ(service.state(), 2u);
    EXPECT_EQ(client.states(), std::vector<uint32_t>{1});
    // A bad magic while running, and the status then shows a reset: recovered once drained.
    service.processCommand(36, nullptr, 0, nullptr, nullptr);
    chip.ring.push_back(std::vector<uint8_t>(20, 0));
    chip.status = 0x05;
    service.receivePackets();
    EXPECT_EQ(service.state(), 2u);
    EXPECT_EQ(service.statistics().errors[kMistralLinkBadMagic], 0u) << "cleared by the recovery";
    EXPECT_EQ(service.queuedCommands(), 0u);
    EXPECT_FALSE(service.responseOutstanding());
    EXPECT_TRUE(chip.hostWakeEnabled);
}

// Command 37 drives the sync line low for 15 ms; the chip's next time report after the rising
// edge is paired with the edge's time and sent as code 228 (header, then the pair: 40 bytes).
TEST_F(Mistral, TimeSyncPairsTheRisingEdgeWithTheChipsReport) {
    service.processCommand(36, nullptr, 0, nullptr, nullptr);
    ASSERT_EQ(service.processCommand(37, nullptr, 0, nullptr, nullptr), kSNXSuccess);
    EXPECT_EQ(service.processCommand(37, nullptr, 0, nullptr, nullptr), kSNXErrorBusy);
    std::vector<uint8_t> report(16, 0);
    const uint64_t chipTime = 0x123456789A;
    std::memcpy(&report[8], &chipTime, 8);
    chip.send(3, 3, report);
    service.receivePackets();  // Still low: not paired.
    auto pairs = [&] {
        std::vector<Delivery> p;
        for (const Delivery& d : client.got)
            if (d.code == 228)
                p.push_back(d);
        return p;
    };
    EXPECT_TRUE(pairs().empty());
    EXPECT_EQ(chip.syncLevel, 0);
    clock.setMicroseconds(5000000);
    service.timesync().pulseExpired();
    EXPECT_EQ(chip.syncLevel, 1);
    chip.send(3, 3, report);
    service.receivePackets();
    ASSERT_EQ(pairs().size(), 1u);
    const std::vector<uint8_t> d = pairs()[0].data;
    ASSERT_EQ(d.size(), 40u);
    EXPECT_EQ(SNX_read<uint64_t>(d.data(), 24), 5000000u);
    EXPECT_EQ(SNX_read<uint64_t>(d.data(), 32), chipTime);
    uint8_t out[16];
    uint32_t size = sizeof out;
    ASSERT_EQ(service.getProperty(213, out, &size, nullptr), kSNXSuccess);
    EXPECT_EQ(SNX_read<uint64_t>(out, 8), chipTime);
}

TEST(MistralLog, AppendKeepsBelowTheCapacityAndFlushCountsWithoutARing) {
    TestClock clock;
    MistralLogDRAMBuffer log;
    std::vector<uint8_t> bytes(4095, 1);
    EXPECT_FALSE(log.append(bytes.data(), 4096)) << "the fill must stay below 4096";
    EXPECT_TRUE(log.append(bytes.data(), 4095));
    EXPECT_FALSE(log.append(bytes.data(), 1));
    EXPECT_EQ(log.used(), 4095u);
    EXPECT_EQ(log.bind(0, ~0ull), kSNXErrorBadArgument);
    EXPECT_EQ(log.bind(0, 0), kSNXSuccess) << "releasing an unbound ring changes nothing";
}

TEST_F(Mistral, FlushWithoutARingEmptiesTheStagingBuffer) {
    service.processCommand(36, nullptr, 0, nullptr, nullptr);
    chip.send(1, 3, std::vector<uint8_t>(100, 7));
    service.receivePackets();
    const uint8_t off = 0;
    ASSERT_EQ(service.setProperty(223, &off, 1, nullptr), kSNXSuccess);
    EXPECT_EQ(service.log().used(), 0u);
    EXPECT_EQ(service.statistics().logFlushed, 100u);
    EXPECT_EQ(service.log().data()[0], 0xCC);
}

// Start registers the fourteen link-statistics channels, whose getters read the live counters.
TEST_F(Mistral, StatisticsChannelsReadTheCounters) {
    ASSERT_EQ(registered.size(), 14u);
    EXPECT_STREQ(registered[3].name, "RX_CRC_Err");
    EXPECT_STREQ(registered[3].group, "MistralService");
    EXPECT_EQ(registered[5].entry_count, 6u) << "Pkts_Tx per packet type";
    EXPECT_EQ(registered[10].unit, 0x00090082u) << "bytes";
    EXPECT_EQ(registered[1].id - registered[0].id, uint64_t{1} << 32);
    service.processCommand(36, nullptr, 0, nullptr, nullptr);
    chip.corruptNextCrc = true;
    chip.send(4, 3, {1});
    service.receivePackets();
    uint64_t unused;
    EXPECT_EQ(registered[3].value(registered[3].argument, 0, &unused), 1u);
}

TEST_F(Mistral, ChipRegistersNeedTheChipUp) {
    uint8_t out[32];
    uint32_t size = sizeof out;
    EXPECT_EQ(service.getProperty(208, out, &size, nullptr), kSNXErrorNotReady);
    chip.status = 1;
    chip.regs[3] = 0x12345678;
    size = sizeof out;
    EXPECT_EQ(service.getProperty(209, out, &size, nullptr), kSNXSuccess);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(SNX_read<uint16_t>(out), 0x1234);
    size = sizeof out;
    ASSERT_EQ(service.getProperty(220, out, &size, nullptr), kSNXSuccess);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(out[2], 1);
    chip.failTransfers = true;
    size = sizeof out;
    EXPECT_EQ(service.getProperty(208, out, &size, nullptr), kSNXErrorGeneral);
}

}  // namespace
