// A system log in a ring of the firmware's own: lines printed before the host listens stay in the
// ring and reach the host once the ring is offered, later lines follow.

#include <gtest/gtest.h>

#include <vector>

#include "kit/devices/log.h"
#include "kit/kernel/thread.h"
#include "tests/kit/rig.h"

namespace {

TEST(SharedSystemLog, LinesBeforeAndAfterTheOfferReachTheHostInOrder) {
    const auto body = [] {
        plx_log_init();
        PLX_LOG(3, "early %d", 1);
        kit_testing::Rig& rig = kit_testing::CurrentRig();
        rig.host->SetRemotePower(32);
        while (rig.host->FromFirmware(0).back() != 0x00B0000000000020)
            PLX_scheduler_pause(200);
        PLX_LOG(2, "late %s", "two");
        PLX_scheduler_pause(2000);
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        const auto& lines = rig.host->systemLog();
        ASSERT_EQ(lines.size(), 2u) << rig.core->Report();
        EXPECT_EQ(lines[0].text, "early 1");
        EXPECT_EQ(lines[0].flags & 7, 3u);
        EXPECT_EQ(lines[1].text, "late two");
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

}  // namespace
