#include "camera/capture/CICCmdQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kfx/testing/FrameworkTest.h"

namespace {

struct Owner {
    std::vector<std::pair<int32_t, uint32_t>> ran;  // id and the u32 at 16
    int defers = 0;
    int status = 0;

    int Record(int32_t id, std::span<const uint8_t> args) {
        uint32_t value = 0;
        if (args.size() >= 20)
            std::memcpy(&value, args.data() + 16, 4);
        ran.emplace_back(id, value);
        return status;
    }
    void DeferRequest(size_t) { defers++; }
    void QueuedEntryRunning(size_t) {}
    int DbgLevelGet() const { return level; }
    bool QueuedCommandWaits(int32_t id) const { return wait && id != atOnce; }
    bool QueuedCommandDeferred(int32_t) const { return false; }
    bool QueuedCommandStaysHeld(int32_t id) const { return id == staysHeld; }
    int level = kDbgLevelError;
    bool wait = false;
    int32_t staysHeld = -1;
    int32_t atOnce = -1;  // an id that never waits
};

using Queue = CICCmdQueue<Owner>;
constexpr Queue::sHandlerRow kRows[] = {
    {kICCmdConfigurationSet, &Owner::Record},    {kICCmdManualExposureTimeSet, &Owner::Record},
    {kICCmdManualFrameRateSet, &Owner::Record},  {kICCmdStreamingModeSet, &Owner::Record, true},
    {kICCmdInitExposureTimeSet, &Owner::Record},
};

struct Block {
    sICCmdArgs head{};
    uint32_t value = 0;
    uint32_t more = 0;
};

int Send(Queue& queue, int32_t id, uint32_t value, bool now, size_t size = 24) {
    Block block;
    block.head.channel = 0;
    block.head.executeNow = now ? 1 : 0;
    block.value = value;
    return queue.Process(id, &block, size);
}

TEST(CaptureCommandQueue, ExecuteNowRunsAtOnceAndAnswersTheHandlersStatus) {
    Owner owner;
    Queue queue(owner, kRows);
    owner.status = 7;
    EXPECT_EQ(Send(queue, kICCmdConfigurationSet, 3, true), 7);
    ASSERT_EQ(owner.ran.size(), 1u);
    EXPECT_EQ(owner.ran[0], std::make_pair(int32_t{kICCmdConfigurationSet}, 3u));
    EXPECT_EQ(queue.FreeEntries(), Queue::kEntries);

    EXPECT_EQ(Send(queue, kICCmdStreamingModeSet, 1, true), 7);
    EXPECT_EQ(owner.defers, 1);
}

TEST(CaptureCommandQueue, HeldCommandsWaitForTheTriggerAndRunInOrder) {
    Owner owner;
    Queue queue(owner, kRows);
    for (uint32_t i = 0; i < Queue::kQueueDepth; i++)
        ASSERT_EQ(Send(queue, kICCmdManualExposureTimeSet, 100 + i, false), 0);
    // A ninth held command is refused, not dropped as a success.
    EXPECT_EQ(Send(queue, kICCmdManualExposureTimeSet, 999, false), -1);
    EXPECT_TRUE(owner.ran.empty());
    EXPECT_EQ(queue.Held(), Queue::kQueueDepth);

    // A command that runs now does not release the held ones.
    EXPECT_EQ(Send(queue, kICCmdConfigurationSet, 1, true), 0);
    ASSERT_EQ(owner.ran.size(), 1u);

    EXPECT_EQ(queue.Process(kICCmdTrigger, nullptr, 0), 0);
    ASSERT_EQ(owner.ran.size(), 1u + Queue::kQueueDepth);
    for (uint32_t i = 0; i < Queue::kQueueDepth; i++)
        EXPECT_EQ(owner.ran[1 + i].second, 100 + i);
    EXPECT_EQ(queue.Held(), 0u);
    EXPECT_EQ(queue.FreeEntries(), Queue::kEntries);
}

// While the owner has commands wait, those to run now wait in order (a held command's trigger
// too) and run when the owner says; a trigger moves only what the run queue has room for and
// keeps the rest held. A waiting command's sender is answered at once, as a held one's is.
// A held command the owner cannot take at a trigger stays held for the next one; the others run.
TEST(CaptureCommandQueue, ACommandTheOwnerKeepsHeldOutlastsTheTrigger) {
    Owner owner;
    Queue queue(owner, kRows);
    owner.staysHeld = kICCmdConfigurationSet;
    ASSERT_EQ(Send(queue, kICCmdManualExposureTimeSet, 1, false), 0);
    ASSERT_EQ(Send(queue, kICCmdConfigurationSet, 2, false), 0);
    ASSERT_EQ(Send(queue, kICCmdManualExposureTimeSet, 3, false), 0);
    EXPECT_EQ(queue.Process(kICCmdTrigger, nullptr, 0), 0);
    ASSERT_EQ(owner.ran.size(), 2u);
    EXPECT_EQ(owner.ran[0].second, 1u);
    EXPECT_EQ(owner.ran[1].second, 3u);
    EXPECT_EQ(queue.Held(), 1u);
    owner.staysHeld = -1;
    EXPECT_EQ(queue.Process(kICCmdTrigger, nullptr, 0), 0);
    ASSERT_EQ(owner.ran.size(), 3u);
    EXPECT_EQ(owner.ran[2], std::make_pair(int32_t{kICCmdConfigurationSet}, 2u));
    EXPECT_EQ(queue.FreeEntries(), Queue::kEntries);
}

TEST(CaptureCommandQueue, WaitingCommandsRunInOrderWhenTheOwnerRunsThem) {
    Owner owner;
    Queue queue(owner, kRows);
    owner.wait = true;
    owner.status = 5;
    for (uint32_t i = 0; i < Queue::kQueueDepth; i++)
        ASSERT_EQ(Send(queue, kICCmdManualExposureTimeSet, 100 + i, false), 0);
    ASSERT_EQ(Send(queue, kICCmdInitExposureTimeSet, 1, true), 0) << "waits, answered at once";
    ASSERT_EQ(Send(queue, kICCmdConfigurationSet, 2, true), 0) << "waits, answered at once";
    EXPECT_TRUE(owner.ran.empty());
    EXPECT_EQ(queue.Waiting(), 2u);
    // Room for six of the eight held commands.
    EXPECT_EQ(queue.Process(kICCmdTrigger, nullptr, 0), -1);
    EXPECT_EQ(queue.Waiting(), Queue::kQueueDepth);
    EXPECT_EQ(queue.Held(), 2u);
    EXPECT_TRUE(owner.ran.empty());

    EXPECT_EQ(queue.RunWaiting(), Queue::kQueueDepth);
    ASSERT_EQ(owner.ran.size(), Queue::kQueueDepth);
    EXPECT_EQ(owner.ran[0], std::make_pair(int32_t{kICCmdInitExposureTimeSet}, 1u));
    EXPECT_EQ(owner.ran[1], std::make_pair(int32_t{kICCmdConfigurationSet}, 2u));
    for (uint32_t i = 2; i < Queue::kQueueDepth; i++)
        EXPECT_EQ(owner.ran[i].second, 100 + i - 2);

    owner.wait = false;
    EXPECT_EQ(queue.Process(kICCmdTrigger, nullptr, 0), 0);
    ASSERT_EQ(owner.ran.size(), Queue::kQueueDepth + 2);
    EXPECT_EQ(owner.ran.back().second, 107u) << "the two kept held ran last, in order";
    EXPECT_EQ(queue.FreeEntries(), Queue::kEntries);
}

// What comes while commands wait leaves them waiting: a held command stays held, and one the
// owner runs at once runs alone.
TEST(CaptureCommandQueue, WaitingCommandsKeepWaitingWhenOthersArrive) {
    Owner owner;
    Queue queue(owner, kRows);
    owner.wait = true;
    owner.status = 5;
    owner.atOnce = kICCmdManualFrameRateSet;
    ASSERT_EQ(Send(queue, kICCmdInitExposureTimeSet, 1, true), 0);
    EXPECT_EQ(Send(queue, kICCmdManualExposureTimeSet, 2, false), 0);
    EXPECT_TRUE(owner.ran.empty());
    EXPECT_EQ(queue.Waiting(), 1u);
    EXPECT_EQ(queue.Held(), 1u);

    EXPECT_EQ(Send(queue, kICCmdManualFrameRateSet, 3, true), 5) << "its own handler's status";
    ASSERT_EQ(owner.ran.size(), 1u);
    EXPECT_EQ(owner.ran[0], std::make_pair(int32_t{kICCmdManualFrameRateSet}, 3u));
    EXPECT_EQ(queue.Waiting(), 1u);

    EXPECT_EQ(queue.RunWaiting(), 1u);
    ASSERT_EQ(owner.ran.size(), 2u);
    EXPECT_EQ(owner.ran[1], std::make_pair(int32_t{kICCmdInitExposureTimeSet}, 1u));
    owner.wait = false;
    EXPECT_EQ(queue.Process(kICCmdTrigger, nullptr, 0), 0);
    ASSERT_EQ(owner.ran.size(), 3u);
    EXPECT_EQ(owner.ran[2].second, 2u);
    EXPECT_EQ(queue.FreeEntries(), Queue::kEntries);
}

// With the run queue full of waiting commands, one more that would wait is refused, a deferred
// one too without its sender held, and nothing of them runs later; one the owner runs at once
// still runs, alone. Every sender has its one answer, and the waiting ones all run.
TEST(CaptureCommandQueue, AFullRunQueueRefusesWhatWouldWaitAndRunsWhatNeedNot) {
    Owner owner;
    Queue queue(owner, kRows);
    owner.wait = true;
    owner.status = 5;
    owner.atOnce = kICCmdManualFrameRateSet;
    for (uint32_t i = 0; i < Queue::kQueueDepth; i++)
        ASSERT_EQ(Send(queue, kICCmdInitExposureTimeSet, 100 + i, true), 0);
    EXPECT_EQ(Send(queue, kICCmdInitExposureTimeSet, 999, true), -1);
    EXPECT_EQ(Send(queue, kICCmdStreamingModeSet, 998, true), -1);
    EXPECT_EQ(owner.defers, 0) << "a refused sender is not also held";
    EXPECT_EQ(Send(queue, kICCmdManualFrameRateSet, 3, true), 5) << "its own handler's status";
    ASSERT_EQ(owner.ran.size(), 1u);
    EXPECT_EQ(owner.ran[0].second, 3u);
    EXPECT_EQ(queue.Waiting(), Queue::kQueueDepth);
    EXPECT_EQ(queue.FreeEntries(), Queue::kEntries - Queue::kQueueDepth);

    EXPECT_EQ(queue.RunWaiting(), Queue::kQueueDepth);
    ASSERT_EQ(owner.ran.size(), 1u + Queue::kQueueDepth);
    for (uint32_t i = 0; i < Queue::kQueueDepth; i++)
        EXPECT_EQ(owner.ran[1 + i].second, 100 + i);
    EXPECT_EQ(queue.FreeEntries(), Queue::kEntries);
}

TEST(CaptureCommandQueue, RefusesWhatItCannotServe) {
    Owner owner;
    Queue queue(owner, kRows);
    struct Case {
        int32_t id;
        size_t size;
    };
    const Case cases[] = {
        {102, 24},                       // queued by nobody, no handler
        {kICCmdCaptureConfig, 40},       // no handler in this owner's table
        {kICCmdManualFrameRateSet, 20},  // its frame carries 24 bytes
        {kICCmdConfigurationSet, 8},     // no room for the channel
        {kICCmdConfigurationSet, 161},   // beyond an entry
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> block(c.size + 8, 0);
        block[8] = 1;
        EXPECT_EQ(queue.Process(c.id, block.data(), c.size), -1) << c.id << " " << c.size;
    }
    EXPECT_TRUE(owner.ran.empty());
    EXPECT_EQ(queue.FreeEntries(), Queue::kEntries);

    // Flushed commands never run, and their entries come back.
    Send(queue, kICCmdManualExposureTimeSet, 5, false);
    queue.Flush();
    queue.Process(kICCmdTrigger, nullptr, 0);
    EXPECT_TRUE(owner.ran.empty());
    EXPECT_EQ(queue.FreeEntries(), Queue::kEntries);
}

// An unknown id is logged with the camera that sent it.
using CaptureCommandQueueLog = kfx::testing::FrameworkTest;
TEST_F(CaptureCommandQueueLog, AnUnknownIdNamesItsChannel) {
    Owner owner;
    Queue queue(owner, kRows);
    Block block;
    block.head.channel = 3;
    testing::internal::CaptureStdout();
    EXPECT_EQ(queue.Process(102, &block, sizeof block), -1);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Unknown command - ch 3 id 102"), std::string::npos) << log;
    // Below the error level the refusal is silent.
    owner.level = kDbgLevelError - 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(queue.Process(102, &block, sizeof block), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(CaptureCommandTable, FrameSizesOfThePosters) {
    struct Case {
        int32_t id;
        uint8_t size;
        eICExecuteNow executeNow;
    };
    const Case cases[] = {
        {kICCmdReset, 20, eICExecuteNow::kArg},
        {kICCmdCaptureConfig, 44, eICExecuteNow::kArg},
        {kICCmdCaptureStop, 20, eICExecuteNow::kNow},
        {kICCmdManualFrameRateSet, 28, eICExecuteNow::kArg},
        {kICCmdDoFlash, 52, eICExecuteNow::kNow},
        {157, 8, eICExecuteNow::kUnused},
        {215, 100, eICExecuteNow::kNow},
    };
    for (const auto& c : cases) {
        const sICCmdRow* row = ICCmdRowFind(c.id);
        ASSERT_NE(row, nullptr) << c.id;
        EXPECT_EQ(row->frameSize, c.size) << c.id;
        EXPECT_EQ(row->executeNow, c.executeNow) << c.id;
    }
    EXPECT_EQ(ICCmdRowFind(0), nullptr);
    EXPECT_EQ(ICCmdRowFind(102), nullptr);
    EXPECT_FALSE(ICCmdHasChannel(158));
}

}  // namespace
