/*
 * Checks the queueing rules of CAFilterBase through a small filter that records the values it is
 * given. The fixture binds a pipe to the filter's only input and starts its task; commands go in
 * through kfx::Call and triggers through the pipe. The order of `seen` then shows which commands
 * ran at once and which waited.
 */
#include "camera/algorithms/filter/CAFilterBase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kfx/os/primitives.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

// Starts with `immediate`, as the base requires; `value` identifies the command in `seen`.
struct sRecordCmd {
    uint8_t immediate;
    uint32_t value;
};
constexpr kfx::Command<sRecordCmd> kRecord{6};
constexpr kfx::Command<sAlgoPropertyCmd, sAlgoPropertyCmd> kRead{4};

// Records what its commands carried, in the order they ran.
class CRecorder : public CAFilterBase {
public:
    CRecorder() : CAFilterBase("recorder", nullptr, 60, 1, 0, 0) { Spawn(2048, 0, nullptr); }

    std::vector<uint32_t> seen;

    int Record(const sRecordCmd& p) {
        seen.push_back(p.value);
        return 0;
    }
    int Read(const sAlgoPropertyCmd& p, sAlgoPropertyCmd* reply) {
        *reply = p;
        // Property 7 plays the known one; for others the echoed request stands, so the value comes
        // back as sent.
        if (p.property == 7)
            reply->value = 77;
        return 0;
    }

protected:
    bool CmdFind(unsigned long id, uint32_t* bytes) const override {
        return CmdFindIn(kCommands, id, bytes);
    }
    unsigned long CmdRun(unsigned long id, unsigned long bytes, unsigned long capacity,
                         void* params) override {
        return kCommands.Dispatch(*this, id, bytes, capacity, params);
    }

private:
    static constexpr kfx::CommandTable<CRecorder, 2> kCommands{{
        kfx::Handle<&CRecorder::Record>(kRecord),
        kfx::Handle<&CRecorder::Read>(kRead),
    }};
};

// Only the first eight body bytes are filled. `size` is just what the header claims, which lets a
// test send a trigger word with the wrong length.
kfxMsg DataMessage(int64_t first, uint32_t size) {
    kfxMsg m{};
    m.header = KfxHeaderWord(kKfxMsgData, 0, size);
    std::memcpy(m.body.data, &first, sizeof(first));
    return m;
}

class AlgorithmFilterBaseTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        filter = new CRecorder();
        pipe = new CPipe("in", nullptr, 4);
        ASSERT_EQ(filter->BindInput(0, pipe), 0);
        ASSERT_EQ(filter->Start(), 0);
    }
    void TearDown() override {
        // The filter goes first, while the pipe bound to its input still exists.
        delete filter;
        delete pipe;
        FrameworkTest::TearDown();
    }
    void Send(const kfxMsg& m) {
        ASSERT_EQ(pipe->Post(&m, kfx::os::kWaitForever), 0);
        // Lets the filter's task take the message, so that the checks after Send see its effect.
        RunOthers();
    }
    void Trigger() { Send(DataMessage(kCmdTrigger, 16)); }

    CRecorder* filter = nullptr;
    CPipe* pipe = nullptr;
};

TEST_F(AlgorithmFilterBaseTest, QueuedCommandsWaitForTheTriggerAndRunInOrder) {
    EXPECT_EQ(kfx::Call(*filter, kRecord, sRecordCmd{1, 10}), 0);
    EXPECT_EQ(kfx::Call(*filter, kRecord, sRecordCmd{0, 20}), 0);
    EXPECT_EQ(kfx::Call(*filter, kRecord, sRecordCmd{0, 30}), 0);
    // All three calls returned 0, yet only the immediate one has run.
    EXPECT_EQ(filter->seen, std::vector<uint32_t>{10});

    Send(DataMessage(kCmdTrigger, 24));  // a trigger has 16 bytes
    Send(DataMessage(-5, 16));           // and its first word is the trigger's
    EXPECT_EQ(filter->seen, std::vector<uint32_t>{10});

    Trigger();
    EXPECT_EQ(filter->seen, (std::vector<uint32_t>{10, 20, 30}));
    // A second trigger finds the queue empty: each command runs once.
    Trigger();
    EXPECT_EQ(filter->seen.size(), 3u);
}

TEST_F(AlgorithmFilterBaseTest, EveryCommandIsAnsweredWhenRefusedOrWhenTheQueueIsFull) {
    for (uint32_t i = 0; i < CAFilterBase::kQueuedCommands; i++)
        EXPECT_EQ(kfx::Call(*filter, kRecord, sRecordCmd{0, i}), 0);
    // The seventeenth cannot wait for the frame: its sender hears so.
    EXPECT_EQ(kfx::Call(*filter, kRecord, sRecordCmd{0, 99}), kCmdQueueFull);
    // Ids the filter lacks, and frames too short for the parameters, are refused.
    EXPECT_EQ(kfx::Call(*filter, kfx::Command<sAlgoCmd>{23}, sAlgoCmd{1}), kfx::kCmdUnknown);
    // Id 6 exists, but sAlgoCmd is shorter than sRecordCmd, so the size check refuses it before
    // `value` could be read.
    EXPECT_EQ(kfx::Call(*filter, kfx::Command<sAlgoCmd>{6}, sAlgoCmd{1}), kfx::kCmdBadSize);
    Trigger();
    ASSERT_EQ(filter->seen.size(), CAFilterBase::kQueuedCommands);
    // Values 0 to 15 filled the slots, so the last to run is 15; the refused 99 left no trace.
    EXPECT_EQ(filter->seen.back(), CAFilterBase::kQueuedCommands - 1);
    // The slots are free again.
    EXPECT_EQ(kfx::Call(*filter, kRecord, sRecordCmd{0, 100}), 0);
    Trigger();
    EXPECT_EQ(filter->seen.back(), 100u);
}

TEST_F(AlgorithmFilterBaseTest, PropertyReadCopiesTheValueOnlyWhenTheCommandRan) {
    uint32_t value = 5;
    EXPECT_EQ(filter->PropertyRead(7, &value), 0);
    EXPECT_EQ(value, 77u);
    // Set back to 5 so that a leftover 77 cannot pass for an unchanged value.
    value = 5;
    EXPECT_EQ(filter->PropertyRead(8, &value), 0);  // unknown to the handler: unchanged
    EXPECT_EQ(value, 5u);
    // No handler for the write: refused, and answered.
    EXPECT_EQ(filter->PropertyWrite(1, 2, kfx::os::kWaitForever), kfx::kCmdUnknown);
}

}  // namespace
