#include "kfx/core/CFilter.h"

#include <gtest/gtest.h>

#include <vector>

#include "kfx/core/CBuffer.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/os/primitives.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

using kfx::os::kNoWait;
using kfx::os::kWaitForever;

kfxMsg BufferMessage(CBuffer* buffer) {
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
    message.body.list.count = 1;
    message.body.list.buffers[0] = buffer;
    return message;
}

// Adds one to the first byte of every buffer and passes it on.
class CStage : public CFilter {
public:
    CStage(const char* name) : CFilter(name, nullptr, 50, 1, 1, 0) {}

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) override {
        for (size_t i = 0; i < count; i++) {
            static_cast<uint8_t*>(buffers[i]->PlaneAddress(0))[0]++;
            kfxMsg message = BufferMessage(buffers[i]);
            Deliver(0, &message, kWaitForever);
            buffers[i]->Release();  // the pipe holds its own reference
        }
    }
};

// Checks and releases; signals once a round is done.
class CCollector : public CFilter {
public:
    CCollector() : CFilter("sink", nullptr, 55, 1, 0, 0) {}
    CSemaphore done;
    size_t seen = 0;
    size_t wrong = 0;
    int stopsSeen = 0;
    bool deferStop = false;

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) override {
        for (size_t i = 0; i < count; i++) {
            auto* first = static_cast<uint8_t*>(buffers[i]->PlaneAddress(0));
            wrong += *first != 2;
            buffers[i]->Release();
            seen++;
        }
        done.Signal();
    }
    void Stopped() override {
        stopsSeen++;
        if (deferStop)
            CmdDeferringRequest();
    }
};

class FilterTest : public kfx::testing::FrameworkTest {};

TEST_F(FilterTest, BuffersGoThroughAPipelineAndBackAHundredThousandTimes) {
    const size_t size[] = {256};
    const size_t align[] = {0};
    auto* pool = new CBufferPoolStatic("frames", nullptr, 4, 1, size, align, nullptr);
    auto* first = new CStage("first");
    auto* second = new CStage("second");
    auto* sink = new CCollector();
    auto* in = new CPipe("in", nullptr, 4);
    auto* middle = new CPipe("middle", nullptr, 4);
    auto* out = new CPipe("out", nullptr, 4);
    for (CIOObject* o : std::initializer_list<CIOObject*>{first, second, sink})
        ASSERT_EQ(o->Spawn(2048, 0, nullptr), 0);
    ASSERT_EQ(first->BindInput(0, in), 0);
    ASSERT_EQ(first->BindOutput(0, middle), 0);
    ASSERT_EQ(second->BindInput(0, middle), 0);
    ASSERT_EQ(second->BindOutput(0, out), 0);
    ASSERT_EQ(sink->BindInput(0, out), 0);
    EXPECT_EQ(first->BindInput(1, in), -1);  // beyond the capacity: refused, still answered
    for (CIOObject* o : std::initializer_list<CIOObject*>{first, second, sink})
        ASSERT_EQ(o->Start(), 0);

    constexpr size_t kRounds = 100000;
    for (size_t round = 0; round < kRounds; round++) {
        CBuffer* buffer = pool->Get(kWaitForever);
        ASSERT_NE(buffer, nullptr);
        static_cast<uint8_t*>(buffer->PlaneAddress(0))[0] = 0;
        kfxMsg message = BufferMessage(buffer);
        ASSERT_EQ(in->Post(&message, kWaitForever), 0);
        buffer->Release();
        if (round % 4 == 3)
            sink->done.Wait();
    }
    ASSERT_TRUE(pool->WaitUntilFull(sink->done.Id(), 1000));
    EXPECT_EQ(sink->seen, kRounds);
    EXPECT_EQ(sink->wrong, 0u);
    EXPECT_EQ(pool->Exchanged(), kRounds);
    delete first;
    delete second;
    delete sink;
    delete in;
    delete middle;
    delete out;
    delete pool;
}

TEST_F(FilterTest, StoppedObjectDrainsItsInputsAndStartStopAreIdempotent) {
    const size_t size[] = {64};
    const size_t align[] = {0};
    auto* pool = new CBufferPoolStatic("p", nullptr, 2, 1, size, align, nullptr);
    auto* sink = new CCollector();
    auto* pipe = new CPipe("pipe", nullptr, 2);
    ASSERT_EQ(sink->Spawn(2048, 0, nullptr), 0);
    ASSERT_EQ(sink->BindInput(0, pipe), 0);
    EXPECT_EQ(sink->Stop(), 0);  // already stopped: nothing runs
    EXPECT_EQ(sink->stopsSeen, 0);

    CBuffer* buffer = pool->Get(kNoWait);
    kfxMsg message = BufferMessage(buffer);
    ASSERT_EQ(pipe->Post(&message, kNoWait), 0);
    buffer->Release();
    RunOthers();
    EXPECT_EQ(sink->seen, 0u);
    EXPECT_EQ(sink->Counters().droppedBuffers, 1u);
    EXPECT_EQ(pool->BufferInPoolGet(), 2u);

    EXPECT_EQ(sink->Start(), 0);
    EXPECT_EQ(sink->Start(), 0);
    EXPECT_EQ(sink->Stop(), 0);
    EXPECT_EQ(sink->stopsSeen, 1);
    delete sink;
    delete pipe;
    delete pool;
}

TEST_F(FilterTest, ReplacingAnInputDrainsTheOldPipe) {
    const size_t size[] = {64};
    const size_t align[] = {0};
    auto* pool = new CBufferPoolStatic("p", nullptr, 2, 1, size, align, nullptr);
    auto* sink = new CCollector();
    auto* oldPipe = new CPipe("old", nullptr, 2);
    auto* newPipe = new CPipe("new", nullptr, 2);
    ASSERT_EQ(sink->Spawn(2048, 0, nullptr), 0);
    ASSERT_EQ(sink->BindInput(0, oldPipe), 0);
    // A message that the sink has not been woken for is still in the old pipe when it is replaced.
    CBuffer* buffer = pool->Get(kNoWait);
    kfxMsg message = BufferMessage(buffer);
    oldPipe->AttachSemaphore(0);
    ASSERT_EQ(oldPipe->Post(&message, kNoWait), 0);
    buffer->Release();
    EXPECT_EQ(pool->BufferInPoolGet(), 1u);
    ASSERT_EQ(sink->BindInput(0, newPipe), 0);
    EXPECT_EQ(pool->BufferInPoolGet(), 2u);
    EXPECT_EQ(oldPipe->Downstream(), nullptr);
    EXPECT_EQ(newPipe->Downstream(), sink);
    delete sink;
    delete oldPipe;
    delete newPipe;
    delete pool;
}

TEST_F(FilterTest, MultiFilterMapsIndicesAndStartsChannelsOneByOne) {
    class CMulti : public CMultiFilter {
    public:
        CMulti() : CMultiFilter("multi", nullptr, 50, 2, 1, 3, 1, 2, 1, 1) {}
        std::vector<size_t> started;

    protected:
        void ChannelStarted(size_t channel) override { started.push_back(channel); }
    };
    auto* multi = new CMulti();
    EXPECT_EQ(multi->InputIndex(1, 2, 1), 11u);
    EXPECT_EQ(multi->InputChannel(11), 1u);
    EXPECT_EQ(multi->InputPort(11), 2u);
    EXPECT_EQ(multi->InputCount(), 12u);
    ASSERT_EQ(multi->Spawn(2048, 0, nullptr), 0);
    ASSERT_EQ(multi->Start(), 0);
    EXPECT_FALSE(multi->InputEnabled(0));
    EXPECT_EQ(multi->ChannelStart(1), 0);
    EXPECT_EQ(multi->started, std::vector<size_t>{1});
    EXPECT_FALSE(multi->InputEnabled(5));
    EXPECT_TRUE(multi->InputEnabled(6));
    EXPECT_TRUE(multi->IsChannelStarted(1));
    EXPECT_EQ(multi->ChannelStart(2), -1);  // no such channel
    EXPECT_EQ(multi->ChannelStop(1, kWaitForever), 0);
    EXPECT_FALSE(multi->InputEnabled(6));
    delete multi;
}

TEST_F(FilterTest, DeferredCommandKeepsItsSenderWaiting) {
    class CDeferring : public CIOObject {
    public:
        CDeferring() : CIOObject("deferring", nullptr, 50, 0, 0, 0) {}
        bool held = false;

    protected:
        unsigned long CmdProcessor(unsigned long id, unsigned long, unsigned long capacity,
                                   void*) override {
            if (id == 1 && capacity != 0) {
                CmdDeferringRequest();
                held = true;
            }
            return 0;
        }
        long SignalProcessor(long) override {
            CmdAcknowledge();
            return 0;
        }
    };
    // A signal semaphore becomes the object's, which gives it and its signal back at its end.
    ASSERT_TRUE(CSignalPool::instance->Acquire());
    const long poke = CSemaphorePool::instance->ObjectAcquire();
    auto* object = new CDeferring();
    const long signals[] = {poke};
    ASSERT_EQ(object->Spawn(2048, 1, signals), 0);
    ASSERT_EQ(object->Start(), 0);
    struct sPoker {
        long poke;
    } poker{poke};
    CTaskPool::instance->Spawn(
        "poker", 70, 1024,
        [] {
            kfx::os::SemaphoreSignal(static_cast<sPoker*>(CTaskPool::Argument())->poke);
            CTaskPool::instance->Terminate(0);
        },
        &poker, false);
    sCIOObjectCmd frame{};
    frame.header = object->NextHeader(0);
    frame.id = 1;
    const uint64_t before = Now();
    EXPECT_EQ(object->Cmd(&frame, kWaitForever), 0);  // returns only once the poker signalled
    EXPECT_TRUE(object->held);
    EXPECT_EQ(Now(), before);
    delete object;
}

TEST_F(FilterTest, HeldCommandsAreAnsweredLaterWhileOthersAreServed) {
    // Command 1 is held; command 2 answers every held one, the last held first.
    class CHolding : public CIOObject {
    public:
        CHolding() : CIOObject("holding", nullptr, 50, 0, 0, 0) {}
        std::vector<sHeldCmd> held;

    protected:
        unsigned long CmdProcessor(unsigned long id, unsigned long, unsigned long, void*) override {
            if (id == 1) {
                if (sHeldCmd h = CmdHold())
                    held.push_back(h);
                return 5;  // not what the sender sees
            }
            int status = 10;
            while (!held.empty()) {
                CmdRelease(held.back(), status++);
                held.pop_back();
            }
            return 0;
        }
    };
    auto* object = new CHolding();
    ASSERT_EQ(object->Spawn(2048, 0, nullptr), 0);
    ASSERT_EQ(object->Start(), 0);
    struct sSender {
        CHolding* object;
        int status = -99;
        bool done = false;
    } senders[2] = {{object}, {object}};
    for (auto& s : senders)
        CTaskPool::instance->Spawn(
            "sender", 60, 2048,
            [] {
                auto* s = static_cast<sSender*>(CTaskPool::Argument());
                sCIOObjectCmd frame{};
                frame.header = s->object->NextHeader(0);
                frame.id = 1;
                if (s->object->Cmd(&frame, kWaitForever) == 0)
                    s->status = frame.status;
                s->done = true;
                CTaskPool::instance->Terminate(0);
            },
            &s, false);
    RunOthers();
    EXPECT_EQ(object->held.size(), 2u);
    EXPECT_FALSE(senders[0].done || senders[1].done);

    // An asynchronous command cannot be held: it has no sender waiting.
    sCIOObjectCmd post{};
    post.header = object->NextHeader(0);
    post.id = 1;
    ASSERT_EQ(object->Cmd(&post, 0), 0);
    sCIOObjectCmd answer{};
    answer.header = object->NextHeader(0);
    answer.id = 2;
    ASSERT_EQ(object->Cmd(&answer, kWaitForever), 0);
    RunOthers();
    ASSERT_TRUE(senders[0].done && senders[1].done);
    EXPECT_EQ(senders[1].status, 10);
    EXPECT_EQ(senders[0].status, 11);
    EXPECT_TRUE(object->held.empty());
    delete object;
}

TEST_F(FilterTest, CommandSequenceNumbersWrapInTheHeader) {
    auto* object = new CIOObject("seq", nullptr, 50, 0, 0, 0);
    uint32_t header = 0;
    for (int i = 0; i < 65536; i++)
        header = object->NextHeader(8);
    EXPECT_EQ(KfxHeaderSequence(header), 0u);
    EXPECT_EQ(KfxHeaderSize(header), 12u);
    EXPECT_EQ(KfxHeaderKind(header), kKfxMsgCommand);
    delete object;  // never spawned: nothing is posted
}

// A post is stamped with its kind and size as given and the sender's running message count,
// one more for each post, whatever sequence the sender wrote.
TEST_F(FilterTest, APostCarriesTheSendersRunningMessageCount) {
    class CSender : public CFilter {
    public:
        CSender() : CFilter("sender", nullptr, 50, 0, 1, 0) {}
        using CIOObject::Deliver;
    };
    auto* sender = new CSender;
    auto* out = new CPipe("out", nullptr, 4);
    out->AttachFilter(out);  // any consumer: the pipe queues only for one
    ASSERT_EQ(sender->Spawn(2048, 0, nullptr), 0);
    ASSERT_EQ(sender->BindOutput(0, out), 0);
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize + kKfxMsgMaxExtra);
    ASSERT_EQ(sender->Deliver(0, &message, kNoWait), 0);
    ASSERT_EQ(sender->Deliver(0, &message, kNoWait), 0);
    uint32_t sequence[2] = {};
    for (uint32_t& s : sequence) {
        kfxMsg taken{};
        ASSERT_EQ(out->Pend(&taken, kNoWait), 0);
        EXPECT_EQ(taken.header & 0xFF0000FFu, 0x20000A0u);
        s = KfxHeaderSequence(taken.header);
    }
    EXPECT_NE(sequence[0], 0u);
    EXPECT_EQ(sequence[1], sequence[0] + 1);
    delete sender;
    delete out;
}

}  // namespace
