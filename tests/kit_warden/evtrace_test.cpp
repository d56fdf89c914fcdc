// Warden's kernel trace from the host's side: the ring's shape, events in order, and what a ring
// that nobody empties keeps.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "kit/endpoints/evtrace.h"
#include "kit/kernel/thread.h"
#include "tests/kit/rig.h"

namespace {

constexpr PLX_evtrace_code kLost = 0x00FF0001;

void start_trace(uint32_t records) {
    static PLX_evtrace_config config;
    config = {.record_count = records, .notify_threshold = records / 2, .lost_events_code = kLost};
    ASSERT_EQ(PLX_dev_control(PLX_dev_evtrace, PLX_DEV_INIT, &config), PLX_OK);
    kit_testing::Rig& rig = kit_testing::CurrentRig();
    rig.host->StartTrace();
    while (!rig.host->traceRing())
        PLX_scheduler_pause(100);
    PLX_scheduler_pause(200);  // The host's start has arrived.
}

// Events past the notify threshold are announced; the host reads them in order and gives the
// records back.
TEST(KernelTrace, EventsReachTheHostInOrder) {
    const auto body = [] {
        start_trace(16);
        for (uint32_t i = 0; i < 20; ++i) {
            PLX_evtrace_trace(0x01020000 | i, i, 100 + i);
            PLX_scheduler_pause(50);
        }
        PLX_scheduler_pause(1000);
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        const auto& records = rig.host->traceRecords();
        ASSERT_GE(records.size(), 16u);
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].code, 0x01020000u | i) << i;
            EXPECT_EQ(records[i].arguments[1], 100 + i) << i;
            EXPECT_NE(records[i].timestamp, 0u);
            if (i)
                EXPECT_GE(records[i].timestamp, records[i - 1].timestamp);
        }
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

// With nobody taking records, the last free one takes the lost-events code, and what comes after
// is dropped.
TEST(KernelTrace, AFullRingMarksItsLoss) {
    const auto body = [] {
        kit_testing::CurrentRig().host->setTraceStalled(true);
        start_trace(8);
        for (uint32_t i = 0; i < 12; ++i)
            PLX_evtrace_trace(0x01020000 | i);
        PLX_scheduler_pause(1000);
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        std::vector<PLX_evtrace_code> codes;
        for (uint32_t i = 0; i < 8; ++i)
            codes.push_back(
                rig.shared->Read<PLX_evtrace_record>(rig.host->traceRing() + 32 * uint64_t{i})
                    .code);
        // Seven records fit (one always stays free); the seventh became the loss marker.
        const std::vector<PLX_evtrace_code> expected = {
            0x01020000, 0x01020001, 0x01020002, 0x01020003, 0x01020004, 0x01020005, kLost, 0};
        EXPECT_EQ(codes, expected);
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

}  // namespace
