/*
 * Checks how buffer pools lay out memory and count references, and how a pipe, a record pool and a
 * message queue hand entries on. Each test builds its own pools on the heap, takes buffers out,
 * and checks that they came back before it deletes the pool. Calls pass kNoWait where they could
 * block, so an empty pool or a full pipe shows at once as a null pointer or -1.
 */
#include "kfx/core/CBuffer.h"

#include <gtest/gtest.h>

#include <set>

#include "kfx/core/CPipe.h"
#include "kfx/os/primitives.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

using kfx::os::kNoWait;

class BufferTest : public kfx::testing::FrameworkTest {};

TEST_F(BufferTest, StaticPoolLaysBuffersOutPlaneByPlane) {
    // With 64-byte lines: 3 x roundup(100, 64) + 64 + 64 - 2.
    const size_t size[] = {100};
    // An alignment below the line size does not tighten the spacing: 100 bytes still take two
    // 64-byte lines, so the sum is 384 + 64 + 62 = 510.
    const size_t align[] = {16};
    EXPECT_EQ(CBufferPoolStatic::PoolSizeGet(3, 1, size, align), 510u);

    auto* pool = new CBufferPoolStatic("one", nullptr, 3, 1, size, align, nullptr);
    ASSERT_TRUE(pool->Valid());
    // The set sorts the addresses, so the spacing checks do not depend on the order in which Get
    // hands the buffers out.
    std::set<uintptr_t> starts;
    CBuffer* taken[3];
    for (auto& b : taken) {
        b = pool->Get(kNoWait);
        ASSERT_NE(b, nullptr);
        starts.insert(reinterpret_cast<uintptr_t>(b->PlaneAddress(0)));
    }
    // All three buffers are out, so a fourth Get has nothing to give.
    EXPECT_EQ(pool->Get(kNoWait), nullptr);
    EXPECT_EQ(*std::next(starts.begin()) - *starts.begin(), 128u);
    EXPECT_EQ(*starts.rbegin() - *std::next(starts.begin()), 128u);
    for (auto* b : taken)
        b->Release();
    EXPECT_EQ(pool->BufferInPoolGet(), 3u);
    delete pool;

    // Two planes: every buffer's first plane comes before any buffer's second.
    const size_t sizes2[] = {256, 64};
    const size_t align2[] = {64, 64};
    auto* two = new CBufferPoolStatic("two", nullptr, 2, 2, sizes2, align2, nullptr);
    CBuffer* a = two->Get(kNoWait);
    CBuffer* b = two->Get(kNoWait);
    // Taking the higher first plane and the lower second plane makes the check hold whichever
    // buffer Get returned first.
    const uintptr_t lastFirst = std::max(reinterpret_cast<uintptr_t>(a->PlaneAddress(0)),
                                         reinterpret_cast<uintptr_t>(b->PlaneAddress(0)));
    const uintptr_t firstSecond = std::min(reinterpret_cast<uintptr_t>(a->PlaneAddress(1)),
                                           reinterpret_cast<uintptr_t>(b->PlaneAddress(1)));
    // The first plane is 256 bytes long, so its end, not just its start, must lie at or before the
    // nearest second plane.
    EXPECT_LE(lastFirst + 256, firstSecond);
    a->Release();
    b->Release();
    delete two;
}

TEST_F(BufferTest, LastReleaseReturnsOnceAndTheHookRunsEveryTime) {
    const size_t size[] = {64};
    const size_t align[] = {0};
    auto* pool = new CBufferPoolStatic("p", nullptr, 1, 1, size, align, nullptr);
    CBuffer* buffer = pool->Get(kNoWait);
    int hooks = 0;
    buffer->ReleaseHookSet(&hooks, [](void* c, CBuffer*) { ++*static_cast<int*>(c); });
    // Get gave one reference and this adds another, so the first Release below leaves the buffer
    // out of the pool.
    buffer->Retain();
    buffer->Release();
    EXPECT_EQ(pool->BufferInPoolGet(), 0u);
    buffer->Release();
    EXPECT_EQ(buffer->GetRetain(), CBuffer::kInPool);
    buffer->Release();  // in the pool: only the hook runs
    buffer->Retain();   // no effect on a buffer in the pool
    EXPECT_EQ(buffer->GetRetain(), CBuffer::kInPool);
    // Three Release calls were made, two with the buffer out and one with it in the pool, and the
    // hook counted them all.
    EXPECT_EQ(hooks, 3);
    // The extra Release neither put the buffer in twice nor raised the exchange count.
    EXPECT_EQ(pool->BufferInPoolGet(), 1u);
    EXPECT_EQ(pool->Exchanged(), 1u);

    CSemaphore full;
    EXPECT_TRUE(pool->WaitUntilFull(full.Id(), 0));
    CBuffer* out = pool->Get(kNoWait);
    EXPECT_FALSE(pool->WaitUntilFull(full.Id(), 0));
    // Nobody else is there to release the buffer, so the wait of 3 runs out and reports that the
    // pool is not full.
    EXPECT_FALSE(pool->WaitUntilFull(full.Id(), 3));
    out->Release();
    EXPECT_TRUE(pool->WaitUntilFull(full.Id(), 3));
    delete pool;
}

TEST_F(BufferTest, ProxyKeepsItsSourceOutOfThePool) {
    const size_t size[] = {1024};
    const size_t align[] = {0};
    auto* source = new CBufferPoolStatic("src", nullptr, 1, 1, size, align, nullptr);
    auto* proxies = new CBufferPoolProxy("proxy", nullptr, 2, 1, size, align, nullptr);
    CBuffer* frame = source->Get(kNoWait);
    // The window covers bytes 256 to 767 of a 1024-byte plane, so it lies whole inside its source.
    const size_t offset[] = {256};
    const uint32_t length[] = {512};
    CBufferProxy* window = proxies->BufferLink(7, frame, 1, offset, length, nullptr, length);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->PlaneAddress(0), static_cast<uint8_t*>(frame->PlaneAddress(0)) + 256);
    EXPECT_EQ(window->Tag(), 7u);
    frame->Release();  // the producer is done; the proxy still holds it
    EXPECT_EQ(source->BufferInPoolGet(), 0u);
    // Releasing the proxy gives up its hold on the source too: the frame goes home and the proxy
    // becomes spare again.
    window->Release();
    EXPECT_EQ(source->BufferInPoolGet(), 1u);
    EXPECT_EQ(proxies->SpareCount(), 2u);
    delete proxies;
    delete source;
}

TEST_F(BufferTest, DiscretePoolTakesMemoryBufferByBuffer) {
    const size_t sizes[] = {100, 0, 50};
    const size_t align[] = {128, 0, 64};
    // Plane by plane: 100 rounds up to 128 and 50 to 64, each with its alignment and 62 bytes
    // added, while the empty plane adds nothing. That is 318 + 190 = 508.
    EXPECT_EQ(CBufferPoolDiscrete::BufferSizeGet(3, sizes, align),
              (128 + 128 + 62) + (64 + 64 + 62));
    auto* pool = new CBufferPoolDiscrete("d", nullptr, 2, 3, sizes, align, nullptr);
    // This pool starts with no memory of its own, so Get fails until Add has supplied some.
    EXPECT_EQ(pool->Get(kNoWait), nullptr);
    alignas(128) static uint8_t memory[1024];
    // The start is deliberately 8 bytes off. The first plane moves up to offset 128 and takes 128
    // bytes, so the third lands at 256, already a multiple of 64. The empty plane between them has
    // a null address.
    pool->Add(memory + 8, 42);
    CBuffer* b = pool->Get(kNoWait);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->PlaneAddress(0), memory + 128);
    EXPECT_EQ(b->PlaneAddress(1), nullptr);
    EXPECT_EQ(b->PlaneAddress(2), memory + 256);
    EXPECT_EQ(b->Tag(), 42u);
    b->Release();
    delete pool;
}

TEST_F(BufferTest, PipeReservesOnlyWhatItQueues) {
    const size_t size[] = {64};
    const size_t align[] = {0};
    auto* pool = new CBufferPoolStatic("p", nullptr, 2, 1, size, align, nullptr);
    auto* pipe = new CPipe("pipe", nullptr, 1);
    auto* consumer = new CObject("consumer", nullptr);
    CBuffer* a = pool->Get(kNoWait);
    CBuffer* b = pool->Get(kNoWait);

    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
    message.body.list.count = 3;
    message.body.list.buffers[0] = a;
    // The gap in the middle shows that null entries are skipped: the list counts three but the
    // pipe reserves two references.
    message.body.list.buffers[1] = nullptr;
    message.body.list.buffers[2] = b;

    // Without a consumer the message goes nowhere and the buffers stay the sender's.
    EXPECT_EQ(pipe->Post(&message, kNoWait), 0);
    EXPECT_EQ(a->GetRetain(), 1);

    pipe->AttachFilter(consumer);
    // The pipe now takes a reference of its own on each buffer, beside the one from Get.
    EXPECT_EQ(pipe->Post(&message, kNoWait), 0);
    EXPECT_EQ(a->GetRetain(), 2);
    EXPECT_EQ(b->GetRetain(), 2);
    EXPECT_EQ(pipe->ReferencesInUse(), 2u);
    // Full: nothing changes.
    EXPECT_EQ(pipe->Post(&message, kNoWait), -1);
    EXPECT_EQ(a->GetRetain(), 2);
    EXPECT_EQ(pipe->ReferencesInUse(), 2u);

    kfxMsg unknown{};
    unknown.header = KfxHeaderWord(3, 0, 0);
    EXPECT_EQ(pipe->Post(&unknown, kNoWait), -1);

    kfxMsg taken{};
    // Pend passes the pipe's references on to the receiver without releasing them, which is why
    // each buffer needs two releases afterwards.
    ASSERT_EQ(pipe->Pend(&taken, kNoWait), 0);
    EXPECT_EQ(pipe->InUse(), 0u);
    EXPECT_EQ(pipe->Pend(&taken, kNoWait), -1);
    // The references that came out of the pipe and the sender's own.
    for (CBuffer* buffer : {a, b}) {
        buffer->Release();
        buffer->Release();
    }
    EXPECT_EQ(pool->BufferInPoolGet(), 2u);
    delete consumer;
    delete pipe;
    delete pool;
}

TEST_F(BufferTest, RecordPoolAlignsAndMessageQueueKeepsKinds) {
    auto* records = new CPool(4, 100, 64);
    void* first = records->Get();
    void* second = records->Get();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 64, 0u);
    // Records of 100 bytes aligned to 64 stand 128 bytes apart, so the second is aligned as well.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(second) - reinterpret_cast<uintptr_t>(first), 128u);
    records->Return(first);
    records->Return(second);
    delete records;

    auto* pool = new CPool(3, 256, 8);
    int context = 0;
    CMsgQueue& queue = *new CMsgQueue(pool, &context, 3);
    CBuffer* none[1] = {nullptr};
    // The first entry is a buffer reference and the second a command, so the two kinds share one
    // queue in order of arrival.
    ASSERT_EQ(queue.Put(5, 1, none, 0, nullptr), 0);
    const int data = 9;
    ASSERT_EQ(queue.Put(11, sizeof(data), &data,
                        [](void* c, uint64_t id, uint64_t, const void* d) {
                            *static_cast<int*>(c) +=
                                static_cast<int>(id) * *static_cast<const int*>(d);
                        }),
              0);
    EXPECT_EQ(queue.GetCmd(), nullptr);  // the oldest is a buffer reference: nothing moves
    EXPECT_EQ(queue.Count(), 2u);
    CMsgQueue::sEntry* reference = queue.GetBuffRef();
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(reference->index, 5u);
    // With the reference taken off, the command is the oldest entry and ProcessCmd can reach it.
    queue.Recycle(reference);
    queue.ProcessCmd();
    // The callback adds id times data to the context: 11 x 9 = 99.
    EXPECT_EQ(context, 99);
    // Both entries must be back in the record pool before the queue and the pool are deleted.
    EXPECT_EQ(pool->Outstanding(), 0);
    delete &queue;
    delete pool;
}

}  // namespace
