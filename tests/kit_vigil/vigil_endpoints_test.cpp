// Vigil's system endpoints from the host's side: the system log, I/O reporting and their buffers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "kit/devices/log.h"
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
        const auto& lines = rig.host->systemLog();
        ASSERT_EQ(lines.size(), 2u) << rig.core->Report();
        EXPECT_EQ(lines[0].text, "early 1");
        EXPECT_EQ(lines[0].flags & 7, 3u);
        EXPECT_NE(lines[0].location.find("_test.cpp:"), std::string::npos) << lines[0].location;
        EXPECT_EQ(lines[1].text, "late two");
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
        simple = PLX_statreport_add_channel({.id = 0x434F554E54, .name = "counter",
                                             .group = "Test", .kind = PLX_STATREPORT_SIMPLE,
                                             .value = counter_value, .argument = &counter});
        states = PLX_statreport_add_channel({.id = 0x5354415445, .name = "states",
                                             .group = "Test", .entry_count = 3,
                                             .kind = PLX_STATREPORT_STATES, .value = state_value,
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
