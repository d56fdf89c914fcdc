// The mailbox interface and the management protocol, seen from the host: the handshake, ping,
// the outbox filling up, power requests and a queue that overflows.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kit/devices/mbi.h"
#include "kit/endpoints/power.h"
#include "kit/kernel/thread.h"
#include "tests/kit/rig.h"

namespace {

using Payloads = std::vector<uint64_t>;

void pause_us(int64_t microseconds) {
    PLX_scheduler_pause(microseconds);
}

// Entering the running state, the firmware says hello, announces its endpoints one bitmap word at
// a time (0, 1 and 0x20, 0x21), asks for the crash-log buffer and acknowledges the running state.
TEST(Management, HandshakeOnEnteringRunning) {
    KIT_SYSTEM_SCENARIO([] { pause_us(1000); },
                        [](kit_testing::Rig& rig, const sim::RunResult&) {
                            ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
                            EXPECT_EQ(rig.host->FromFirmware(0),
                                      (Payloads{0x00100000000B000B, 0x0080000000000003,
                                                0x0088000100000003, 0x0070000000000020}));
                            EXPECT_EQ(rig.host->FromFirmware(1), (Payloads{0x0010200000000000}));
                            EXPECT_TRUE(rig.host->handshakeDone());
                        });
}

// A ping is answered with its low 32 bits, even when the host sets bits above them.
TEST(Management, PingIsAnsweredWithItsValue) {
    KIT_SYSTEM_SCENARIO(
        [] {},
        [](kit_testing::Rig& rig, const sim::RunResult&) {
            rig.host->Ping(0x12345678);
            rig.host->Send(0, 0x0030000123456789);
            rig.RunUntil([&] { return rig.host->FromFirmware(0).size() >= 6; });
            const Payloads replies = rig.host->FromFirmware(0);
            ASSERT_GE(replies.size(), 6u) << rig.core->Report();
            EXPECT_EQ(replies[4], 0x0040000012345678u);
            EXPECT_EQ(replies[5], 0x0040000023456789u);
        });
}

}  // namespace
