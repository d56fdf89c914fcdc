// Vigil's system endpoints from the host's side: the system log, I/O reporting and their buffers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "kit/abi/crashlog.h"
#include "kit/devices/log.h"
#include "kit/devices/platform.h"
#include "kit/endpoints/statreport.h"
#include "kit/kernel/thread.h"
#include "tests/kit/rig.h"

namespace {

using Payloads = std::vector<uint64_t>;

// The host announces that it runs; the firmware then publishes its system log.
void host_runs() {
    kit_testing::Rig& rig = kit_testing::CurrentRig();
    rig.host->SetRemotePower(32);
    while (rig.host->FromFirmware(0).back() != 0x00B0000000000020)
        PLX_scheduler_pause(200);
}

// Lines printed before the host listens wait in the firmware and reach the host, in order, once
// it does; later lines go straight to the host's ring.
TEST(SystemLog, LinesReachTheHostInOrder) {
    const auto body = [] {
        plx_log_init();
        PLX_LOG(3, "early %d", 1);
        host_runs();
        PLX_LOG(2, "late %s", "two");
        PLX_LOG(6, "dropped");
        PLX_scheduler_pause(2000);
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        // Endpoints 0, 1, 2, 4 and 8 in word 0, 0x20 in word 1, the last; then the running state.
        const Payloads management = rig.host->FromFirmware(0);
        ASSERT_GE(management.size(), 4u);
        EXPECT_EQ(management[1], 0x0080000000000117u);
        EXPECT_EQ(management[2], 0x0088000100000001u);
        const auto& lines = rig.host->systemLog();
        ASSERT_EQ(lines.size(), 2u) << rig.core->Report();
        EXPECT_EQ(lines[0].text, "early 1");
        EXPECT_EQ(lines[0].flags & 7, 3u);
        EXPECT_NE(lines[0].location.find("_test.cpp:"), std::string::npos) << lines[0].location;
        EXPECT_EQ(lines[1].text, "late two");
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

size_t count_named(const std::vector<sim::host::kit::ReportChannel>& channels, const char* name) {
    return std::count_if(channels.begin(), channels.end(),
                         [&](const auto& c) { return c.name == name; });
}

// The platform's reporting channels are in the report once whenever the firmware runs: after each
// cold low-power state (a new report buffer), however often the host's processor stepped down to
// quiesced and back meanwhile; and the crash log has one section of the power statistics.
TEST(Reporting, PlatformChannelsStayOnceAcrossPowerCycles) {
    const auto body = [] { plx_platform_start_statistics(); };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        const auto cold_cycle = [&] {
            rig.host->SetLocalPower(1);  // Low power, nothing retained.
            rig.RunUntil([&] { return rig.core->stopped(); });
            rig.host->Poll();
            ASSERT_EQ(rig.host->lastLocalPowerAck(), 1u) << rig.core->Report();
            rig.core->Reset();
            rig.host->Send(0, 0x0010000000000000);
            rig.RunUntil([&] { return rig.host->lastLocalPowerAck() == 0x20u; });
            rig.RunUntil([&] { return count_named(rig.host->ReadReport(), "CPU count") > 0; });
        };
        const auto remote = [&](uint32_t host_value) {
            rig.host->SetRemotePower(host_value);
            rig.RunUntil([&] {
                return rig.host->FromFirmware(0).back() == (0x00B0000000000000u | host_value);
            });
        };
        cold_cycle();
        EXPECT_EQ(count_named(rig.host->ReadReport(), "CPU count"), 1u) << rig.core->Report();
        remote(32);
        remote(16);
        remote(32);
        EXPECT_EQ(count_named(rig.host->ReadReport(), "CPU count"), 1u);
        cold_cycle();
        EXPECT_EQ(count_named(rig.host->ReadReport(), "CPU count"), 1u);
        EXPECT_EQ(count_named(rig.host->ReadReport(), "Thread time"), 1u);

        rig.host->RequestCrashLog(PLX_CRASH_HOST_SNAPSHOT);
        rig.RunUntil([&] { return rig.host->crashLogsReceived() > 0; });
        ASSERT_TRUE(rig.host->crashLog()) << rig.core->Report();
        const auto& sections = rig.host->crashLog()->sections;
        EXPECT_EQ(std::count_if(sections.begin(), sections.end(),
                                [](const auto& s) { return s.tag == PLX_SECTION_POWER; }),
                  1);
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

uint64_t counter_value(void* argument, uint32_t, uint64_t*) {
    return ++*static_cast<uint64_t*>(argument);
}
uint64_t state_value(void*, uint32_t index, uint64_t* second) {
    *second = 100 + index;
    return 10 * index;
}

// A channel added once the buffer exists waits for the host's acknowledgement; a refresh request
// recomputes every value and is answered with the refresh-done word.
TEST(Reporting, RefreshRecomputesValuesAndAnswers) {
    static uint64_t counter = 0;
    static PLX_status simple = 1, states = 1, too_early = 1;
    const auto body = [] {
        too_early = PLX_statreport_set_state_name(0x1, 0, "x");
        static const char* const names[] = {"IDLE", "BUSY", "VERYLONGNAME"};
        simple = PLX_statreport_add_channel({.id = 0x434F554E54,
                                             .name = "counter",
                                             .group = "Test",
                                             .kind = PLX_STATREPORT_SIMPLE,
                                             .value = counter_value,
                                             .argument = &counter});
        states = PLX_statreport_add_channel({.id = 0x5354415445,
                                             .name = "states",
                                             .group = "Test",
                                             .entry_count = 3,
                                             .kind = PLX_STATREPORT_STATES,
                                             .value = state_value,
                                             .state_names = names});
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        EXPECT_EQ(simple, PLX_OK);
        EXPECT_EQ(states, PLX_OK);
        EXPECT_EQ(too_early, PLX_NOT_FOUND);
        rig.host->RequestReportRefresh();
        rig.RunUntil([&] { return rig.host->reportRefreshes() == 1; });
        EXPECT_EQ(rig.host->FromFirmware(4).back(), 0x40000000000000u);
        const auto channels = rig.host->ReadReport();
        ASSERT_EQ(channels.size(), 2u);
        EXPECT_EQ(channels[0].name, "counter");
        EXPECT_EQ(channels[0].values, (std::vector<uint64_t>{2}));  // Added, then refreshed.
        EXPECT_EQ(channels[1].values, (std::vector<uint64_t>{0, 10, 20}));
        EXPECT_EQ(channels[1].stateNames, (std::vector<std::string>{"IDLE", "BUSY", "VERYLONG"}));
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

}  // namespace

#include <cstring>

#include "kit/abi/mailbox.h"
#include "kit/devices/binlog.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/workqueue.h"

namespace {

// A descriptor of one u32 and one string, as a caller lays it out.
std::vector<uint8_t> descriptor(uint32_t value, const char* text) {
    std::vector<uint8_t> d = {0, 2, PLX_BINLOG_SCALAR << 4, 4};
    d.resize(d.size() + 4);
    std::memcpy(d.data() + 4, &value, 4);
    d.push_back(PLX_BINLOG_STRING << 4);
    d.push_back(0);
    d.resize(d.size() + 8);
    std::memcpy(d.data() + 10, &text, 8);
    return d;
}

struct Record {
    uint32_t level;
    uint32_t format;
    std::vector<uint8_t> arguments;
};

// Entries of a slot: u8 tag a, u8 tag b, u32 count, then the records.
std::vector<Record> records_of(const std::vector<uint8_t>& slot, uint8_t* tag_a, uint8_t* tag_b) {
    std::vector<Record> records;
    size_t at = 0;
    while (at + PLX_BINLOG_ENTRY_HEADER <= slot.size()) {
        *tag_a = slot[at];
        *tag_b = slot[at + 1];
        uint32_t count;
        std::memcpy(&count, slot.data() + at + 2, 4);
        at += PLX_BINLOG_ENTRY_HEADER;
        if (!count)
            break;
        for (uint32_t i = 0; i < count && at + PLX_BINLOG_HEADER <= slot.size(); ++i) {
            uint64_t header = 0;
            std::memcpy(&header, slot.data() + at, PLX_BINLOG_HEADER);
            const uint32_t payload = plx_binlog_header::payload(header);
            Record r{plx_binlog_header::level(header), 0, {}};
            std::memcpy(&r.format, slot.data() + at + PLX_BINLOG_HEADER, 4);
            r.arguments.assign(slot.begin() + at + PLX_BINLOG_HEADER + 4,
                               slot.begin() + at + PLX_BINLOG_HEADER + payload);
            records.push_back(std::move(r));
            at += PLX_BINLOG_HEADER + payload;
        }
    }
    return records;
}

plx_dev_log_mbi log_endpoint;
PLX_coalescing_buffer buffer;
PLX_workqueue drain_queue;
plx_dev_binlog_drain drain;
PLX_binlog_channel channel;

// Records logged on a channel pass the drain into a coalescing buffer whose memory the host gave,
// and reach the host slot by slot; those below the channel's level never leave the caller.
TEST(StructuredLog, RecordsReachTheHostThroughTheCoalescingBuffer) {
    static const char* format = nullptr;
    const auto body = [] {
        log_endpoint.methods = &plx_dev_log_mbi_methods;
        log_endpoint.endpoint = PLX_ENDPOINT_BINLOG;
        log_endpoint.capacity = 1;
        ASSERT_EQ(PLX_dev_control(&log_endpoint, PLX_DEV_INIT), PLX_OK);
        buffer.size = 0x4000;
        ASSERT_EQ(PLX_dev_control(&log_endpoint, PLX_LOG_MBI_REGISTER, &buffer), PLX_OK);
        while (!buffer.base)
            PLX_scheduler_pause(100);
        buffer.mode = PLX_COALESCING_EACH_WRITE;  // Every batch is a slot for the host.
        ASSERT_EQ(PLX_workqueue_init(&drain_queue, "binlog_wl", nullptr, 2048, 13), PLX_OK);
        drain.methods = &plx_dev_binlog_drain_methods;
        drain.buffer = &buffer;
        drain.queue = &drain_queue;
        drain.capacity = 1;
        ASSERT_EQ(PLX_dev_control(&drain, PLX_DEV_INIT), PLX_OK);
        auto* block = static_cast<uint8_t*>(PLX_malloc(2048));
        plx_binlog_channel_set_ring(&channel, {block, 2048});
        channel.tag_a = 2;
        channel.tag_b = 1;
        channel.minimum_level = 2;
        channel.threshold = 64;
        ASSERT_EQ(PLX_dev_control(&drain, PLX_BINLOG_ADD_CHANNEL, &channel), PLX_OK);

        format = PLX_BINLOG_FORMAT("reading %u from %s");
        for (uint32_t i = 0; i < 3; ++i) {
            auto d = descriptor(40 + i, "gyro");
            PLX_binlog_log(&channel, 3, format, d.data());
        }
        auto low = descriptor(1, "dropped");
        PLX_binlog_log(&channel, 1, format, low.data());
        PLX_scheduler_pause(5000);
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        std::vector<Record> all;
        uint8_t a = 0, b = 0;
        for (const auto& slot : rig.host->structuredLogSlots())
            for (Record& r : records_of(slot, &a, &b))
                all.push_back(std::move(r));
        ASSERT_EQ(all.size(), 3u) << rig.host->structuredLogSlots().size();
        EXPECT_EQ(a, 2);
        EXPECT_EQ(b, 1);
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(all[i].level, 3u);
            // Flags, two items: the u32, then the string by offset and length, then its text.
            const std::vector<uint8_t> expected = {
                0, 2, 0x00, 4, uint8_t(40 + i), 0, 0, 0, 0x20, 4, 0, 0, 4, 0, 'g', 'y', 'r', 'o'};
            EXPECT_EQ(all[i].arguments, expected) << i;
        }
        EXPECT_EQ(all[0].format, all[1].format);
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

}  // namespace

namespace {

// A fatal log line never returns: it leaves a crash log of the abort kind with the line's text.
TEST(SystemLog, AFatalLineLeavesACrashLog) {
    const auto body = [] {
        plx_log_init();
        PLX_LOG(0, "bus %d gone", 3);
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        rig.RunUntil([&] { return rig.core->stopped(); });
        rig.host->Poll();
        ASSERT_TRUE(rig.host->crashLog()) << rig.core->Report();
        EXPECT_EQ(rig.host->crashLog()->kind(), PLX_CRASH_ABORT);
        EXPECT_EQ(rig.host->crashLog()->message, "bus 3 gone");
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

PLX_binlog_channel small_channel;
std::vector<uint64_t> positions;

// Payloads of up to 511 bytes are taken; a ring never fills to its last byte.
TEST(StructuredLog, PayloadLimitAndAFullRing) {
    const auto body = [] {
        auto* block = static_cast<uint8_t*>(PLX_malloc(6 + 64));
        plx_binlog_channel_set_ring(&small_channel, {block, 6 + 64});
        small_channel.minimum_level = 2;
        small_channel.threshold = ~uint64_t{0};  // Never drained here.
        // A 20-byte payload: the format identifier and a 16-byte data item (flags, count, kind,
        // size, 12 bytes) makes a record of 27 bytes.
        static const uint8_t twelve[12] = {};
        auto record = [] {
            std::vector<uint8_t> d = {0, 2, PLX_BINLOG_COUNT << 4, 4, 12, 0,
                                      0, 0, PLX_BINLOG_DATA << 4,  0};
            const void* p = twelve;
            d.resize(d.size() + 8);
            std::memcpy(d.data() + 10, &p, 8);
            PLX_binlog_log(&small_channel, 3, PLX_BINLOG_FORMAT("blob"), d.data());
            positions.push_back(small_channel.write);
        };
        record();  // 27 of 64.
        record();  // 54.
        record();  // Would wrap onto the read position: refused.
        // A payload of 512 bytes is dropped, one of 511 is taken (by a ring large enough).
        auto* big = static_cast<uint8_t*>(PLX_malloc(6 + 1024));
        plx_binlog_channel_set_ring(&small_channel, {big, 6 + 1024});
        static uint8_t bytes[255] = {};
        auto blob = [](uint32_t extra) {
            // Format identifier (4), flags and count (2), a data item of 2 + 255 bytes and one of
            // 2 + extra: a payload of 265 + extra bytes.
            std::vector<uint8_t> d = {0, 4};
            for (uint32_t length : {255u, extra}) {
                d.insert(d.end(), {PLX_BINLOG_COUNT << 4, 4});
                d.insert(d.end(), {uint8_t(length), 0, 0, 0});
                d.insert(d.end(), {PLX_BINLOG_DATA << 4, 0});
                const void* p = bytes;
                d.resize(d.size() + 8);
                std::memcpy(d.data() + d.size() - 8, &p, 8);
            }
            PLX_binlog_log(&small_channel, 3, PLX_BINLOG_FORMAT("big"), d.data());
            positions.push_back(small_channel.write);
        };
        blob(247);  // 512: dropped.
        blob(246);  // 511: taken.
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        EXPECT_EQ(positions, (std::vector<uint64_t>{27, 54, 54, 0, 518}));
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

}  // namespace
