// The mailbox interface and the management protocol, seen from the host: the handshake, ping,
// the outbox filling up, power requests and a queue that overflows.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kit/devices/mbi.h"
#include "kit/endpoints/power.h"
#include "kit/kernel/exception.h"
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
    const auto body = [] { pause_us(1000); };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        EXPECT_EQ(rig.host->FromFirmware(0), (Payloads{0x00100000000B000B, 0x0080000000000003,
                                                       0x0088000100000003, 0x0070000000000020}));
        EXPECT_EQ(rig.host->FromFirmware(1), (Payloads{0x0010200000000000}));
        EXPECT_TRUE(rig.host->handshakeDone());
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

// The same over a mailbox that the host enables, as the kit's start-up leaves route 0's.
TEST(Management, HandshakeOverASharedMailbox) {
    const auto body = [] { pause_us(1000); };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        EXPECT_EQ(rig.host->FromFirmware(0), (Payloads{0x00100000000B000B, 0x0080000000000003,
                                                       0x0088000100000003, 0x0070000000000020}));
    };
    KIT_SYSTEM_SCENARIO(body, check, 8, true);
}

// A ping is answered with its low 32 bits, even when the host sets bits above them.
TEST(Management, PingIsAnsweredWithItsValue) {
    const auto body = [] {};
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        rig.host->Ping(0x12345678);
        rig.host->Send(0, 0x0030000123456789);
        rig.RunUntil([&] { return rig.host->FromFirmware(0).size() >= 6; });
        const Payloads replies = rig.host->FromFirmware(0);
        ASSERT_GE(replies.size(), 6u) << rig.core->Report();
        EXPECT_EQ(replies[4], 0x0040000012345678u);
        EXPECT_EQ(replies[5], 0x0040000023456789u);
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

}  // namespace

namespace {

constexpr uint32_t kMessages = 0x20;  // Raster's message endpoint: queue of 64, nobody receives.

// With the host not draining, the outbox takes as many records as it holds; the next send fails
// at once without a wait, and a waiting send goes through once the host drains, behind the others.
void full_outbox(bool shared) {
    static std::vector<PLX_status> results;
    results.clear();
    const auto body = [] {
        kit_testing::Rig& rig = kit_testing::CurrentRig();
        while (rig.mailbox->outboxCount())
            PLX_scheduler_pause(100);  // The host takes what the handshake left.
        rig.host->SetStalled(true);
        for (uint64_t i = 0; i < rig.mailbox->depth(); ++i)
            results.push_back(PLX_mbi_send(kMessages, i, PLX_NO_WAIT));
        results.push_back(PLX_mbi_send(kMessages, 99, PLX_NO_WAIT));
        rig.chip.clock().After(sim::Microseconds(500), [&rig] { rig.host->SetStalled(false); });
        results.push_back(PLX_mbi_send(kMessages, 100, PLX_WAIT_FOREVER));
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        rig.RunUntil([&] { return rig.host->FromFirmware(kMessages).size() == 9; });
        const std::vector<PLX_status> expected = {0, 0, 0, 0, 0, 0, 0, 0, PLX_FULL, 0};
        EXPECT_EQ(results, expected);
        EXPECT_EQ(rig.host->FromFirmware(kMessages), (Payloads{0, 1, 2, 3, 4, 5, 6, 7, 100}));
    };
    if (shared)
        KIT_SYSTEM_SCENARIO(body, check, 8, true);
    else
        KIT_SYSTEM_SCENARIO(body, check);
}

TEST(Mailbox, FullOutboxRefusesOrWaitsInOrder) {
    full_outbox(false);
}

// The drained interrupt is the kit's own in a block shared with the host too.
TEST(Mailbox, FullOutboxOfASharedMailbox) {
    full_outbox(true);
}

// Nobody takes what the host sends to an endpoint: when its queue is full the firmware stops, and
// the crash log names the endpoint and holds the mailbox's state.
TEST(Mailbox, FloodingAnUnservedEndpointStopsWithItsName) {
    const auto body = [] {
        kit_testing::Rig& rig = kit_testing::CurrentRig();
        for (uint64_t i = 0; i < 100; ++i)
            rig.host->Send(kMessages, i);
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        rig.RunUntil([&] { return rig.host->crashLogsReceived() > 0; });
        EXPECT_EQ(rig.core->state(), sim::CoreState::kHalted);
        rig.host->Poll();  // The firmware's last word, sent as it stopped.
        ASSERT_TRUE(rig.host->crashLog()) << rig.core->Report();
        const auto& log = *rig.host->crashLog();
        EXPECT_EQ(log.kind(), PLX_CRASH_ABORT);
        EXPECT_EQ(log.message, "MBI queue overflow:gpu-message");
        EXPECT_TRUE(log.trailerMatches);
        EXPECT_NE(log.Find(PLX_SECTION_MAILBOX), nullptr);
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

// The host asks for a log and carries on: the firmware writes one and goes on answering pings.
TEST(CrashLog, HostRequestLeavesALogAndTheFirmwareRunning) {
    const auto body = [] {};
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        rig.host->RequestCrashLog(PLX_CRASH_HOST_SNAPSHOT);
        rig.RunUntil([&] { return rig.host->crashLogsReceived() > 0; });
        ASSERT_TRUE(rig.host->crashLog()) << rig.core->Report();
        const auto& log = *rig.host->crashLog();
        EXPECT_EQ(log.header.version, PLX_CRASHLOG_VERSION);
        EXPECT_EQ(log.kind(), PLX_CRASH_HOST_SNAPSHOT);
        EXPECT_TRUE(log.trailerMatches);
        EXPECT_EQ(log.message, "Message Log");
        EXPECT_NE(log.version.find("Client: kit-system-test"), std::string::npos);
        rig.host->Ping(7);
        rig.RunUntil([&] { return rig.host->FromFirmware(0).size() == 5; });
        EXPECT_EQ(rig.host->FromFirmware(0).back(), 0x0040000000000007u);
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

// Messages on the crash-log endpoint that answer no buffer request are dropped: more of them than
// its queue holds leave the firmware running, and its crash log still reaches the host's buffer.
TEST(CrashLog, UnaskedMessagesAreDroppedAndTheFirmwareRuns) {
    const auto body = [] {};
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        for (uint64_t i = 0; i < 12; ++i) {
            rig.host->Send(1, 0x0019191919191919 + i);
            rig.RunUntil([] { return false; }, sim::Microseconds(200));
        }
        rig.host->Ping(7);
        rig.RunUntil([&] { return rig.host->FromFirmware(0).size() == 5; });
        ASSERT_EQ(rig.host->FromFirmware(0).size(), 5u) << rig.core->Report();
        EXPECT_EQ(rig.host->FromFirmware(0).back(), 0x0040000000000007u);
        rig.host->RequestCrashLog(PLX_CRASH_HOST_SNAPSHOT);
        rig.RunUntil([&] { return rig.host->crashLogsReceived() > 0; });
        ASSERT_TRUE(rig.host->crashLog()) << rig.core->Report();
        EXPECT_EQ(rig.host->crashLog()->kind(), PLX_CRASH_HOST_SNAPSHOT);
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

// The host puts the firmware to sleep (low power, retained): the firmware acknowledges that state
// and powers down; restarted with its memory kept, it greets the host anew and reports that it
// runs.
TEST(Power, SleepIsAcknowledgedAndWakingGreetsAgain) {
    const auto body = [] {};
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        EXPECT_EQ(rig.coreControl->Get(0x40) & 1, 0u);
        rig.host->SetLocalPower(0x201);
        rig.RunUntil([&] { return rig.host->lastLocalPowerAck() == 0x201u; });
        rig.RunUntil([&] { return rig.core->stopped(); });
        ASSERT_EQ(rig.core->state(), sim::CoreState::kHalted) << rig.core->Report();
        rig.core->Reset();
        rig.host->Send(0, 0x0010000000000000);
        rig.RunUntil(
            [&] { return rig.host->handshakes() == 2 && rig.host->lastLocalPowerAck() == 0x20u; });
        const Payloads management = rig.host->FromFirmware(0);
        const Payloads expected_tail = {0x0070000000000201, 0x00100000000B000B, 0x0080000000000003,
                                        0x0088000100000003, 0x0070000000000020};
        ASSERT_GE(management.size(), expected_tail.size()) << rig.core->Report();
        EXPECT_EQ(Payloads(management.end() - expected_tail.size(), management.end()),
                  expected_tail);
        EXPECT_EQ(rig.coreControl->Get(0x40) & 1, 1u);  // The core is enabled again on resume.
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

}  // namespace

namespace {

[[gnu::noinline]] void faulting_function() {
    asm volatile("" ::: "memory");
}

// A data abort that no handler takes: the host receives a crash log that it reads as the faulting
// registers, the backtrace and every thread with its state.
TEST(CrashLog, DataAbortIsDecodedIntoRegistersThreadsAndBacktrace) {
    const auto body = [] {
        static PLX_register_frame frame{};
        frame.pc = reinterpret_cast<uintptr_t>(&faulting_function);
        frame.x[0] = 0x1111;
        frame.x[PLX_FRAME_POINTER_REGISTER] = PLX_FRAME_CHAIN_END;
        frame.psr = 0x5;  // EL1 on its own stack pointer.
        frame.fault_address = 0xDEAD0000;
        frame.syndrome = 0x96000005;  // A data abort, a translation fault at level 1.
        _plx_arch_exception(&frame, 0x25);
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        EXPECT_EQ(rig.core->state(), sim::CoreState::kHalted);
        rig.host->Poll();
        ASSERT_TRUE(rig.host->crashLog()) << rig.core->Report();
        const auto& log = *rig.host->crashLog();
        EXPECT_EQ(log.kind(), PLX_CRASH_DATA_ABORT);
        ASSERT_TRUE(log.frame);
        EXPECT_EQ(log.frame->x[0], 0x1111u);
        EXPECT_EQ(log.frame->fault_address, 0xDEAD0000u);
        ASSERT_FALSE(log.callStack.empty());
        EXPECT_EQ(log.callStack.front(), reinterpret_cast<uintptr_t>(&faulting_function));
        std::vector<std::string> names;
        for (const auto& thread : log.threads)
            names.push_back(thread.name);
        EXPECT_NE(std::find(names.begin(), names.end(), "main"), names.end());
        EXPECT_NE(std::find(names.begin(), names.end(), "power"), names.end());
        EXPECT_NE(std::find(names.begin(), names.end(), "plx_ep_work"), names.end());
        const std::string text = sim::host::kit::FormatCrashLog(log);
        EXPECT_NE(text.find("Crash log: data abort"), std::string::npos) << text;
        EXPECT_NE(text.find("fault address 0x00000000dead0000"), std::string::npos) << text;
        EXPECT_NE(text.find("\"plx_ep_work\""), std::string::npos) << text;
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

}  // namespace
