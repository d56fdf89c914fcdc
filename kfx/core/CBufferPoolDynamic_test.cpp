#include "kfx/core/CBufferPoolDynamic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kfx/channels/CChannelManager.h"
#include "kfx/channels/channel_table.h"
#include "kfx/core/CFilter.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/os/primitives.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

using kfx::os::kNoWait;
using kfx::os::kWaitForever;

constexpr size_t kPoolId = 2;
constexpr uint32_t kPlaneBytes = 256;

uint32_t lockState = 0;
void* Calloc(size_t count, size_t size) {
    return _kfxCalloc(count, size);
}
void Wake(void* semaphore) {
    kfx::os::SemaphoreSignal(reinterpret_cast<long>(semaphore));
}

// Passes every buffer on after marking it; the last stage releases.
class CMark : public CFilter {
public:
    CMark(const char* name, bool last)
        : CFilter(name, nullptr, 50, 1, last ? 0 : 1, 0), m_last(last) {}

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) override {
        for (size_t i = 0; i < count; i++) {
            static_cast<uint8_t*>(buffers[i]->PlaneAddress(0))[0]++;
            buffers[i]->PayloadSet(16);
            if (!m_last) {
                kfxMsg message{};
                message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
                message.body.list.count = 1;
                message.body.list.buffers[0] = buffers[i];
                Deliver(0, &message, kWaitForever);
            }
            buffers[i]->Release();
        }
    }

private:
    bool m_last;
};

// The firmware's BUF_H2T and BUF_T2H with the host's side of each, in one process.
class HostFedTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        IOProcessorInit(&Calloc, &_kfxFree, &ChannelInterruptLock, &ChannelInterruptUnlock,
                        &lockState, nullptr, nullptr);
        h2tRing = static_cast<kfxIOPMessageEntry*>(_kfxCalloc(64, sizeof(kfxIOPMessageEntry)));
        t2hRing = static_cast<kfxIOPMessageEntry*>(_kfxCalloc(64, sizeof(kfxIOPMessageEntry)));
        const CFakeChannel::chDescriptor fwH2T{"BUF_H2T", kChannelHostToTarget, h2tRing, 64};
        const CFakeChannel::chDescriptor hostH2T{"BUF_H2T", kChannelTargetToHost, h2tRing, 64};
        const CFakeChannel::chDescriptor fwT2H{"BUF_T2H", kChannelTargetToHost, t2hRing, 64};
        const CFakeChannel::chDescriptor hostT2H{"BUF_T2H", kChannelHostToTarget, t2hRing, 64};
        firmwareIn = new CFakeChannel("fwIn", nullptr, 30, &fwH2T, 1);
        hostIn = new CFakeChannel("hostIn", nullptr, 30, &hostH2T, 1);
        firmwareOut = new CFakeChannel("fwOut", nullptr, 30, &fwT2H, 1);
        hostOut = new CFakeChannel("hostOut", nullptr, 30, &hostT2H, 1);
        hostIn->Activate(&CFakeChannel::DoorBellRing, firmwareIn);
        firmwareIn->Activate(&CFakeChannel::DoorBellRing, hostIn);
        firmwareOut->Activate(&CFakeChannel::DoorBellRing, hostOut);
        hostOut->Activate(&CFakeChannel::DoorBellRing, firmwareOut);
        toFirmware = hostIn->RegisterByIndex(0, &Wake, reinterpret_cast<void*>(answered.Id()));
        fromFirmware = hostOut->RegisterByIndex(0, &Wake, reinterpret_cast<void*>(delivered.Id()));
        manager = new CBufferPoolDynamicManagerSynch("BufMan", nullptr, 40, firmwareIn, 0,
                                                     firmwareOut, 0, 8, false);
        ASSERT_TRUE(manager->Start());
        const size_t size[] = {kPlaneBytes};
        const size_t align[] = {64};
        pool = new CBufferPoolDynamic("frames", nullptr, manager, false, kPoolId, 4, 1, size, align,
                                      nullptr, true, true, false, false);
        memory = static_cast<uint8_t*>(_kfxMalloc(8 * kPlaneBytes));
    }
    void TearDown() override {
        delete pool;
        delete manager;
        delete firmwareIn;
        delete hostIn;
        delete firmwareOut;
        delete hostOut;
        _kfxFree(h2tRing);
        _kfxFree(t2hRing);
        _kfxFree(memory);
        FrameworkTest::TearDown();
    }

    // The host gives buffer i to the pool and takes back the answer entry.
    void Give(uint32_t i, uint32_t poolId = kPoolId) {
        ASSERT_EQ(IOProcessorChannelSend(toFirmware, memory + i * kPlaneBytes, 1000 + i, poolId),
                  0);
        void* address;
        uint32_t length, flags;
        while (IOProcessorChannelReceive(toFirmware, &address, &length, &flags) != 0)
            answered.Wait();
        EXPECT_EQ(flags, kHostBufferFlagAnswer);
    }
    // The host takes one message from the firmware, copies it and hands it back.
    kfxInterProcMsgBuff Take(uint32_t* flags) {
        void* address = nullptr;
        uint32_t length = 0;
        while (IOProcessorChannelReceive(fromFirmware, &address, &length, flags) != 0)
            EXPECT_EQ(delivered.Wait(1000), 0);
        kfxInterProcMsgBuff message{};
        if (address)
            std::memcpy(&message, address, sizeof(message));
        EXPECT_EQ(IOProcessorChannelSend(fromFirmware, address, 0, 0), 0);
        return message;
    }
    bool NothingDelivered() {
        RunOthers();
        return !IOProcessorChannelMessageAvailable(fromFirmware);
    }

    kfxIOPMessageEntry* h2tRing = nullptr;
    kfxIOPMessageEntry* t2hRing = nullptr;
    CFakeChannel *firmwareIn, *hostIn, *firmwareOut, *hostOut;
    sChannel* toFirmware = nullptr;
    sChannel* fromFirmware = nullptr;
    CSemaphore answered;
    CSemaphore delivered;
    CBufferPoolDynamicManagerSynch* manager = nullptr;
    CBufferPoolDynamic* pool = nullptr;
    uint8_t* memory = nullptr;
};

TEST_F(HostFedTest, HostBuffersGoThroughFiltersAndBackAHundredThousandTimes) {
    auto* first = new CMark("first", false);
    auto* last = new CMark("last", true);
    auto* pipe = new CPipe("in", nullptr, 4);
    auto* middle = new CPipe("middle", nullptr, 4);
    ASSERT_EQ(first->Spawn(2048, 0, nullptr), 0);
    ASSERT_EQ(last->Spawn(2048, 0, nullptr), 0);
    first->BindInput(0, pipe);
    first->BindOutput(0, middle);
    last->BindInput(0, middle);
    first->Start();
    last->Start();

    constexpr uint32_t kRounds = 100000;
    for (uint32_t round = 0; round < kRounds; round++) {
        const uint32_t slot = round % 4;
        memory[slot * kPlaneBytes] = 0;
        Give(slot);
        CBuffer* buffer = pool->Get(kWaitForever);
        ASSERT_EQ(buffer->Tag(), 1000u + slot);
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 1;
        message.body.list.buffers[0] = buffer;
        ASSERT_EQ(pipe->Post(&message, kWaitForever), 0);
        buffer->Release();
        uint32_t flags = 0;
        const kfxInterProcMsgBuff back = Take(&flags);
        ASSERT_EQ(flags, kHostBufferFlagHandBack);
        ASSERT_EQ(back.kind, kHostBuffersHandedBack);
        ASSERT_EQ(back.descriptors[0].Tag(), 1000u + slot);
        ASSERT_EQ(back.descriptors[0].poolId, kPoolId);
        ASSERT_EQ(memory[slot * kPlaneBytes], 2);
    }
    EXPECT_EQ(manager->InFlight(kPoolId), 0);
    EXPECT_EQ(manager->MessagesFree(), manager->MessageCount());
    delete first;
    delete last;
    delete pipe;
    delete middle;
}

TEST_F(HostFedTest, RecycleModeOneKeepsEmptyBuffersHere) {
    ASSERT_EQ(manager->Recycle(kPoolId, kRecycleEmpty), 0);
    Give(0);
    CBuffer* empty = pool->Get(kNoWait);
    empty->Release();  // nothing written: back into the pool, not to the host
    EXPECT_TRUE(NothingDelivered());
    EXPECT_EQ(pool->BufferInPoolGet(), 1u);
    CBuffer* full = pool->Get(kNoWait);
    full->PayloadSet(10);
    full->Release();
    uint32_t flags = 0;
    EXPECT_EQ(Take(&flags).kind, kHostBuffersHandedBack);
    EXPECT_EQ(manager->InFlight(kPoolId), 0);
}

TEST_F(HostFedTest, ExchangeReachesTheHostOnlyAfterItsLastBuffer) {
    for (uint32_t i = 0; i < 3; i++)
        Give(i);
    CBuffer* buffers[3];
    for (auto& b : buffers) {
        b = pool->Get(kNoWait);
        b->PayloadSet(8);
    }
    const uint32_t extra = 0xC0FFEE;
    manager->GiveAccessToHost(5, 3, buffers, sizeof(extra), &extra);
    EXPECT_EQ(manager->PendingExchanges(), 1u);
    buffers[0]->Release();
    buffers[1]->Release();
    EXPECT_TRUE(NothingDelivered());
    buffers[2]->Release();
    uint32_t flags = 0;
    const kfxInterProcMsgBuff message = Take(&flags);
    EXPECT_EQ(flags, kHostBufferFlagExchange | 5);
    EXPECT_EQ(message.kind, kHostBuffersExchange);
    EXPECT_EQ(message.count, 3u);
    EXPECT_EQ(message.descriptors[2].payload[0] & kPayloadBytesMask, 8u);
    EXPECT_EQ(message.extraLength, 4u);
    EXPECT_EQ(manager->PendingExchanges(), 0u);
    EXPECT_EQ(manager->InFlight(kPoolId), 0);
}

TEST_F(HostFedTest, BuffersBeyondThePoolsCapacityGoStraightBackToTheHost) {
    // The pool holds four; the host gives six. Each entry is answered without waiting for a
    // buffer of the pool to come free, and the two extra ones are handed back untouched.
    for (uint32_t i = 0; i < 6; i++) {
        ASSERT_EQ(IOProcessorChannelSend(toFirmware, memory + i * kPlaneBytes, 1000 + i, kPoolId),
                  0);
        void* address;
        uint32_t length, flags;
        while (IOProcessorChannelReceive(toFirmware, &address, &length, &flags) != 0)
            ASSERT_EQ(answered.Wait(1000), 0) << "buffer " << i << " never answered";
    }
    for (uint32_t tag : {1004u, 1005u}) {
        uint32_t flags = 0;
        const kfxInterProcMsgBuff back = Take(&flags);
        EXPECT_EQ(flags, kHostBufferFlagHandBack);
        EXPECT_EQ(back.kind, kHostBuffersHandedBack);
        EXPECT_EQ(back.descriptors[0].Tag(), tag);
        EXPECT_EQ(back.descriptors[0].planes[0], static_cast<uint32_t>(reinterpret_cast<uintptr_t>(
                                                     memory + (tag - 1000) * kPlaneBytes)));
    }
    EXPECT_EQ(pool->BufferInPoolGet(), 4u);
    EXPECT_EQ(manager->InFlight(kPoolId), 4);
    // The four kept still work: one released reaches the host, and its slot takes a new buffer.
    CBuffer* first = pool->Get(kNoWait);
    ASSERT_NE(first, nullptr);
    first->PayloadSet(4);
    first->Release();
    uint32_t flags = 0;
    EXPECT_EQ(Take(&flags).descriptors[0].Tag(), 1000u);
    Give(6);
    EXPECT_EQ(pool->BufferInPoolGet(), 4u);
    EXPECT_TRUE(NothingDelivered());
}

TEST_F(HostFedTest, BuffersForAPoolThatIsNotThereAreAnsweredAndHandedBack) {
    Give(0, 7);  // no pool 7
    Give(1, 0x0FFFFFFF);
    EXPECT_EQ(pool->BufferInPoolGet(), 0u);
    for (uint32_t i = 0; i < 2; i++) {
        uint32_t back = 0;
        const kfxInterProcMsgBuff message = Take(&back);
        EXPECT_EQ(back, kHostBufferFlagHandBack);
        EXPECT_EQ(message.kind, kHostBuffersHandedBack);
        EXPECT_EQ(message.descriptors[0].Tag(), 1000u + i);
        EXPECT_EQ(message.descriptors[0].planeCount, 1u);
    }
    EXPECT_EQ(manager->InFlight(7), 0);
    // A host message with more descriptors than it can hold counts as eight.
    kfxInterProcMsgBuff* message =
        static_cast<kfxInterProcMsgBuff*>(_kfxCalloc(1, sizeof(kfxInterProcMsgBuff)));
    message->count = 1000;
    for (uint32_t i = 0; i < 2; i++) {
        message->descriptors[i].planeCount = 1;
        message->descriptors[i].planes[0] =
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(memory + (2 + i) * kPlaneBytes));
        message->descriptors[i].poolId = kPoolId;
        message->descriptors[i].TagSet(77 + i);
    }
    ASSERT_EQ(IOProcessorChannelSend(toFirmware, message, sizeof(*message), kHostBufferFlagMessage),
              0);
    void* address;
    uint32_t length, flags;
    while (IOProcessorChannelReceive(toFirmware, &address, &length, &flags) != 0)
        answered.Wait();
    EXPECT_EQ(address, message);
    EXPECT_EQ(pool->BufferInPoolGet(), 2u);
    EXPECT_EQ(manager->InFlight(kPoolId), 2);
    // The pool gives them back to the host when it goes.
    _kfxFree(message);
    delete pool;
    pool = nullptr;
    for (int i = 0; i < 2; i++) {
        uint32_t back = 0;
        EXPECT_EQ(Take(&back).kind, kHostBuffersHandedBack);
    }
}

// A pool made without its buffer layout takes no buffer until it is configured: one given before
// goes back at once with the address that names it, and the host can give it again afterwards.
TEST_F(HostFedTest, BuffersForAPoolWithoutItsLayoutYetAreHandedBackAsTheyCame) {
    constexpr size_t kLater = 3;
    auto* later = new CBufferPoolDynamic("later", nullptr, manager, false, kLater, 4, true, true,
                                         false, false);
    Give(0, kLater);
    ASSERT_FALSE(NothingDelivered()) << "the buffer is kept without its plane";
    uint32_t flags = 0;
    const kfxInterProcMsgBuff back = Take(&flags);
    EXPECT_EQ(flags, kHostBufferFlagHandBack);
    EXPECT_EQ(back.kind, kHostBuffersHandedBack);
    EXPECT_EQ(back.descriptors[0].Tag(), 1000u);
    EXPECT_EQ(back.descriptors[0].planeCount, 1u);
    EXPECT_EQ(back.descriptors[0].planes[0],
              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(memory)));
    EXPECT_EQ(later->BufferInPoolGet(), 0u);
    EXPECT_EQ(manager->InFlight(kLater), 0);

    const size_t size[] = {kPlaneBytes};
    const size_t align[] = {64};
    later->Configure(1, size, align, nullptr);
    Give(0, kLater);
    EXPECT_TRUE(NothingDelivered());
    CBuffer* kept = later->Get(kNoWait);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->PlaneAddress(0), memory);
    kept->PayloadSet(1);
    kept->Release();
    EXPECT_EQ(Take(&flags).descriptors[0].planes[0],
              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(memory)));
    delete later;
}

// A host that stops taking the buffer messages fills their channel. A buffer that the manager's
// task must hand back then waits in that task, for room in the channel or, when a filter's release
// already holds the last free message, for a message. Once the host takes and gives back what
// waited, every buffer that waited goes back and the host's next entries are answered.
TEST_F(HostFedTest, TheTaskServesTheHostAgainOnceItTakesTheMessagesThatWaited) {
    constexpr uint32_t kRing = 64;
    const auto send = [&](uint32_t tag) {
        return IOProcessorChannelSend(toFirmware, memory + kPlaneBytes, tag, 7);  // no pool 7
    };
    const auto answers = [&] {
        uint32_t n = 0;
        void* address;
        uint32_t length, flags;
        RunOthers();
        while (IOProcessorChannelReceive(toFirmware, &address, &length, &flags) == 0)
            n++;
        return n;
    };
    struct sCase {
        const char* name;
        bool releaseFirst;  // a filter's task releases a buffer of the pool before the hand-back
    };
    const sCase cases[] = {{"waiting for room", false}, {"waiting for a message", true}};
    uint32_t tag = 2000;
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The host takes nothing from the firmware: the hand-backs fill the channel.
        for (uint32_t i = 0; i < kRing; i++) {
            ASSERT_EQ(send(tag + i), 0);
            ASSERT_EQ(answers(), 1u);
        }
        std::vector<uint64_t> expected;
        if (c.releaseFirst) {
            Give(0);
            CBuffer* filled = pool->Get(kNoWait);
            ASSERT_NE(filled, nullptr);
            filled->PayloadSet(1);
            ASSERT_NE(CTaskPool::instance->Spawn(
                          "releaser", 50, 2048,
                          [] {
                              static_cast<CBuffer*>(CTaskPool::Argument())->Release();
                              CTaskPool::instance->Terminate(0);
                          },
                          filled, false),
                      0u);
            Sleep(2);
            expected.push_back(1000);
        }
        const uint32_t waiting = tag + kRing;
        expected.push_back(waiting);
        ASSERT_EQ(send(waiting), 0);
        Sleep(2);
        EXPECT_EQ(answers(), 0u) << "the entry waits while its buffer cannot go back";

        // The host takes what waited and gives each message back.
        for (uint32_t i = 0; i < kRing; i++) {
            uint32_t flags = 0;
            EXPECT_EQ(Take(&flags).descriptors[0].Tag(), tag + i);
        }
        Sleep(4);
        EXPECT_EQ(answers(), 1u) << "the entry that waited is answered";
        std::vector<uint64_t> back;
        while (back.size() < expected.size() && !NothingDelivered()) {
            uint32_t flags = 0;
            back.push_back(Take(&flags).descriptors[0].Tag());
        }
        std::sort(back.begin(), back.end());
        EXPECT_EQ(back, expected) << "every buffer that waited goes back";
        // The next entry is served as any other.
        ASSERT_EQ(send(waiting + 1), 0);
        Sleep(2);
        EXPECT_EQ(answers(), 1u);
        ASSERT_FALSE(NothingDelivered());
        uint32_t flags = 0;
        EXPECT_EQ(Take(&flags).descriptors[0].Tag(), waiting + 1);
        EXPECT_EQ(manager->MessagesFree(), manager->MessageCount());
        tag += 1000;
    }
}

}  // namespace

// The host may hand buffers over before the manager exists: its task finds them in the channel as
// it starts and serves them through the manager's overrides, which it may call only once the
// object is built whole. A manager stopped with entries waiting leaves them in the channel.
TEST_F(HostFedTest, BuffersGivenBeforeTheManagerStartsAreServedOnceItRuns) {
    delete pool;
    pool = nullptr;
    delete manager;
    for (uint32_t i = 0; i < 3; i++)
        ASSERT_EQ(IOProcessorChannelSend(toFirmware, memory + i * kPlaneBytes, 1000 + i, 7), 0);
    manager = new CBufferPoolDynamicManagerSynch("BufMan", nullptr, 40, firmwareIn, 0, firmwareOut,
                                                 0, 8, false);
    RunOthers();
    EXPECT_EQ(manager->BufferMessagesReceived(), 0u);  // nothing runs before the start
    ASSERT_TRUE(manager->Start());
    for (uint32_t answers = 0; answers < 3;) {
        void* address;
        uint32_t length, flags;
        if (IOProcessorChannelReceive(toFirmware, &address, &length, &flags) == 0) {
            EXPECT_EQ(flags, kHostBufferFlagAnswer);
            answers++;
        } else {
            ASSERT_EQ(answered.Wait(1000), 0);
        }
    }
    EXPECT_EQ(manager->BufferMessagesReceived(), 3u);
    for (uint32_t i = 0; i < 3; i++) {
        uint32_t back = 0;
        EXPECT_EQ(Take(&back).descriptors[0].Tag(), 1000u + i);  // pool 7 is not there
    }
    manager->Stop();
    EXPECT_FALSE(manager->Valid());
    ASSERT_EQ(IOProcessorChannelSend(toFirmware, memory, 1000, 7), 0);
    RunOthers();
    EXPECT_EQ(manager->BufferMessagesReceived(), 3u);
}
