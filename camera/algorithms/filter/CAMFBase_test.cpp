#include "camera/algorithms/filter/CAMFBase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "kfx/os/primitives.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

struct sValue {
    uint32_t value;
};
constexpr AMFCommand<sValue> kRecord{6};
constexpr AMFCommand<sNoFields, sValue> kLast{7};

// Three channels, of which channel 1 is not served; records (channel, value) in the order its
// commands ran.
class CRecorder : public CAMFBase {
public:
    CRecorder() : CAMFBase("recorder", nullptr, 60, 3, 3, 1, 1, 1, 1, 1) {
        Spawn(2048, 0, nullptr);
    }

    std::vector<std::pair<uint64_t, uint32_t>> seen;

    bool ChannelInMF(uint64_t channel) const override { return (channel & 0x7fffffff) != 1; }

    int Record(const sAMFCmd<sValue>& c) {
        seen.emplace_back(c.args.channel, c.p.value);
        return 0;
    }
    int Last(const sAMFCmd<sNoFields>&, sAMFCmd<sValue>* reply) {
        if (seen.empty())
            return kAlgoCmdRefused;
        reply->p.value = seen.back().second;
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
        kfx::Handle<&CRecorder::Last>(kLast),
    }};
};

class MultiChannelFilterBaseTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        filter = new CRecorder();
        pipe = new CPipe("in", nullptr, 4);
        ASSERT_EQ(filter->BindInput(2, 0, 0, pipe), 0);
        ASSERT_EQ(filter->Start(), 0);
        ASSERT_EQ(filter->ChannelStart(2), 0);
    }
    void TearDown() override {
        delete filter;
        delete pipe;
        FrameworkTest::TearDown();
    }
    void Trigger() {
        kfxMsg m{};
        m.header = KfxHeaderWord(kKfxMsgData, 0, 16);
        const int64_t first = kCmdTrigger;
        std::memcpy(m.body.data, &first, sizeof(first));
        ASSERT_EQ(pipe->Post(&m, kfx::os::kWaitForever), 0);
        RunOthers();
    }

    CRecorder* filter = nullptr;
    CPipe* pipe = nullptr;
};

TEST_F(MultiChannelFilterBaseTest, QueuedSetsTakeEffectAtTheTriggerInPostingOrder) {
    EXPECT_EQ(filter->Post(0, kRecord, sValue{1}, false), 0);
    EXPECT_EQ(filter->Post(0, kRecord, sValue{2}, false), 0);
    EXPECT_EQ(filter->Post(2, kRecord, sValue{3}, true), 0);
    ASSERT_EQ(filter->seen.size(), 1u);
    Trigger();
    using Seen = std::vector<std::pair<uint64_t, uint32_t>>;
    EXPECT_EQ(filter->seen, (Seen{{2, 3}, {0, 1}, {0, 2}}));
    // The last one posted wins.
    sValue last{};
    EXPECT_EQ(filter->Ask(0, kLast, sNoFields{}, &last), 0);
    EXPECT_EQ(last.value, 2u);
}

TEST_F(MultiChannelFilterBaseTest, ChannelIndexIsMaskedAndClampedBeforeItIsChecked) {
    EXPECT_EQ(filter->Post(0x80000000ull, kRecord, sValue{1}, true), 0);  // bit 31: channel 0
    EXPECT_EQ(filter->Post(7, kRecord, sValue{2}, true), 0);              // beyond: the last
    EXPECT_EQ(filter->Post(0x80000002ull, kRecord, sValue{3}, true), 0);
    using Seen = std::vector<std::pair<uint64_t, uint32_t>>;
    EXPECT_EQ(filter->seen, (Seen{{0, 1}, {2, 2}, {2, 3}}));
}

TEST_F(MultiChannelFilterBaseTest, EveryCommandIsAnsweredAlsoWhenRefusedOrTheQueueIsFull) {
    // A channel the filter does not serve: refused, whether immediate or not.
    EXPECT_EQ(filter->Post(1, kRecord, sValue{9}, true), kAlgoCmdWrongChannel);
    EXPECT_EQ(filter->Post(1, kRecord, sValue{9}, false), kAlgoCmdWrongChannel);
    // An id without a handler, and the base's own commands this filter leaves out.
    EXPECT_EQ(filter->Post(0, AMFCommand<sValue>{40}, sValue{9}, true), kfx::kCmdUnknown);
    EXPECT_EQ(filter->ProcessFreqSet(0, 2, true), kfx::kCmdUnknown);
    EXPECT_EQ(filter->Reset(0, false), kfx::kCmdUnknown);
    uint32_t value = 5;
    EXPECT_EQ(filter->PropertyRead(0, 1, &value), kfx::kCmdUnknown);
    EXPECT_EQ(value, 5u);
    // A Get that its handler refuses leaves the caller's reply alone.
    sValue last{44};
    EXPECT_EQ(filter->Ask(0, kLast, sNoFields{}, &last), kAlgoCmdRefused);
    EXPECT_EQ(last.value, 44u);

    for (uint32_t i = 0; i < CAMFBase::kQueuedCommands; i++)
        EXPECT_EQ(filter->Post(0, kRecord, sValue{i}, false), 0);
    // The seventeenth cannot wait for the frame, and its sender hears so; the first 16 run.
    EXPECT_EQ(filter->Post(0, kRecord, sValue{99}, false), kCmdQueueFull);
    // An immediate command still runs while the queue is full.
    EXPECT_EQ(filter->Post(2, kRecord, sValue{50}, true), 0);
    Trigger();
    ASSERT_EQ(filter->seen.size(), CAMFBase::kQueuedCommands + 1);
    EXPECT_EQ(filter->seen.back().second, CAMFBase::kQueuedCommands - 1);
    EXPECT_EQ(filter->Post(0, kRecord, sValue{100}, false), 0);
    Trigger();
    EXPECT_EQ(filter->seen.back().second, 100u);
}

}  // namespace
