#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kfx/channels/CChannelManager.h"
#include "kfx/channels/channel_table.h"
#include "kfx/channels/iop.h"
#include "kfx/core/CController.h"
#include "kfx/core/CISRManager.h"
#include "kfx/os/primitives.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

using kfx::os::kWaitForever;

uint32_t lockState = 0;

void* Calloc(size_t count, size_t size) {
    return _kfxCalloc(count, size);
}

class ChannelTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        IOProcessorInit(&Calloc, &_kfxFree, &ChannelInterruptLock, &ChannelInterruptUnlock,
                        &lockState, nullptr, nullptr);
    }
    // A ring of the framework heap, whose addresses are 32 bits wide like shared memory's.
    kfxIOPMessageEntry* Ring(size_t entries) {
        rings.push_back(
            static_cast<kfxIOPMessageEntry*>(_kfxCalloc(entries, sizeof(kfxIOPMessageEntry))));
        return rings.back();
    }
    void TearDown() override {
        for (auto* ring : rings)
            _kfxFree(ring);
        FrameworkTest::TearDown();
    }
    std::vector<kfxIOPMessageEntry*> rings;
};

TEST_F(ChannelTest, TwoWayChannelHandsEntriesBackAndForthAroundTheRing) {
    kfxIOPMessageEntry* ring = Ring(8);
    sChannel* host = IOProcessorChannelCreate(kIOPInitiator, ring, 8, nullptr, nullptr);
    sChannel* firmware = IOProcessorChannelCreate(kIOPResponder, ring, 8, nullptr, nullptr);
    void* address = nullptr;
    uint32_t length = 0, flags = 0;
    EXPECT_EQ(IOProcessorChannelReceive(firmware, &address, &length, &flags), -1);
    for (uint32_t i = 0; i < 8; i++)
        ASSERT_EQ(
            IOProcessorChannelSend(host, reinterpret_cast<void*>(uintptr_t{0x1000 + 4 * i}), i, 0),
            0);
    EXPECT_EQ(IOProcessorChannelSend(host, nullptr, 0, 0), -1);  // every entry is with the peer
    // The firmware answers each in the entry it came in; after entry 7 comes entry 0.
    for (uint32_t round = 0; round < 3; round++)
        for (uint32_t i = 0; i < 8; i++) {
            ASSERT_EQ(IOProcessorChannelReceive(firmware, &address, &length, &flags), 0);
            EXPECT_EQ(length, i);
            ASSERT_EQ(IOProcessorChannelSend(firmware, address, length, 7), 0);
            ASSERT_EQ(IOProcessorChannelReceive(host, &address, &length, &flags), 0);
            EXPECT_EQ(flags, 7u);
            ASSERT_EQ(IOProcessorChannelSend(host, address, i, 0), 0);
        }
    // Address 0 and length 0 make a valid entry.
    sChannel* requests = IOProcessorChannelCreate(kIOPInitiator, Ring(8), 8, nullptr, nullptr);
    sChannel* answers = IOProcessorChannelCreate(kIOPResponder, rings.back(), 8, nullptr, nullptr);
    ASSERT_EQ(IOProcessorChannelSend(requests, nullptr, 0, 0x4C4F47), 0);
    ASSERT_EQ(IOProcessorChannelReceive(answers, &address, &length, &flags), 0);
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(flags, 0x4C4F47u);
    for (sChannel* c : {host, firmware, requests, answers})
        IOProcessorChannelDelete(c);
}

TEST_F(ChannelTest, OneWayChannelWrapsAndWaitsForEmptiedEntries) {
    kfxIOPMessageEntry* ring = Ring(4);
    sChannel* sender = IOProcessorChannelCreate(kIOPOneWaySender, ring, 4, nullptr, nullptr);
    sChannel* receiver = IOProcessorChannelCreate(kIOPResponder, ring, 4, nullptr, nullptr);
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(IOProcessorChannelUnidirectionalSend(sender, nullptr, 1, 0), 0);
    EXPECT_FALSE(IOProcessorChannelUnidirectionalReady(sender));
    EXPECT_EQ(IOProcessorChannelUnidirectionalSend(sender, nullptr, 1, 0), -1);
    void* address;
    uint32_t length, flags;
    ASSERT_EQ(IOProcessorChannelUnidirectionalReceive(receiver, &address, &length, &flags), 0);
    EXPECT_EQ(IOProcessorChannelUnidirectionalSend(sender, nullptr, 2, 0), 0);  // entry 0 again
    EXPECT_EQ(ring[0].length, 2u);
    // A one-way sender never receives and a receiver never sends one way.
    EXPECT_EQ(IOProcessorChannelUnidirectionalReceive(sender, &address, &length, &flags), -1);
    EXPECT_EQ(IOProcessorChannelUnidirectionalSend(receiver, nullptr, 0, 0), -1);
    IOProcessorChannelDelete(sender);
    IOProcessorChannelDelete(receiver);
}

TEST_F(ChannelTest, TableLayoutAndTypes) {
    void* memory = _kfxMalloc(kChannelTableReserve + 64);
    auto* unaligned = static_cast<uint8_t*>(memory) + 8;
    kfxIOPChannelDescriptor* table = ChannelTableCreate(unaligned);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(table) % 64, 0u);
    EXPECT_LE(reinterpret_cast<uint8_t*>(table) + kChannelTableBytes,
              unaligned + kChannelTableReserve);
    EXPECT_STREQ(table[6].name, "IO_T2H");
    EXPECT_EQ(table[6].ring, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(table) + 0xAD00));
    EXPECT_EQ(TypeAdjust(true, kChannelOneWay), kChannelHostToTarget);
    EXPECT_EQ(TypeAdjust(false, kChannelOneWay), kChannelOneWay);
    EXPECT_EQ(TypeAdjust(true, static_cast<CChannelManagerType>(5)), 5u);
    _kfxFree(memory);
}

// Answers command 1 with a reply as long as the host's flag word asks; refuses command 2.
// The general-purpose timer's limits, 100 ns to 1 s, with no hardware behind it.
class CTestTimer : public CTimerManager {
public:
    CTestTimer() : CTimerManager("GPTimer0", nullptr, 100, 1'000'000'000, 106, false) {}

protected:
    void HWReset() override {}
    void HWStart() override {}
    void HWStop() override {}
    void HWClearIRQ() override {}
    uint32_t CountInISRGet() override { return 0; }
    uint32_t CountGet() override { return 0; }
    uint64_t CountsToMs(uint64_t) override { return 0; }
};

// Gathers sends as the target's manager does and counts the doorbells its coalescing rings.
class CGatheringManager : public CChannelManager {
public:
    CGatheringManager() : CChannelManager("gather", nullptr, 1) { DoorBellSet(&Ring, this); }
    void Send() { m_pendingDoorbells++; }
    int rings = 0;

protected:
    void SignalManage() override {}
    void DoorBellCoalesce() override {
        if (m_pendingDoorbells != 0) {
            m_pendingDoorbells = 0;
            Ring(this);
        }
    }

private:
    static void Ring(void* manager) { static_cast<CGatheringManager*>(manager)->rings++; }
};

TEST_F(ChannelTest, ACadenceRunsOnlyAtAPeriodTheTimerTakesAndEndingOneRingsWhatItGathered) {
    struct sRow {
        uint32_t microseconds;
        bool runs;
    };
    // 4,294,968 µs would wrap to 1,704 ns in 32 bits, which the timer takes; 0x90909090 µs would
    // wrap to about 3 s, which it refuses.
    const sRow rows[] = {{200, true},        {1'000'000, true},   {1'000'001, false},
                         {4'294'968, false}, {0x90909090, false}, {0, false}};
    CTestTimer timer;
    CChannelManager::cadenceTimer = &timer;
    for (const sRow& row : rows) {
        SCOPED_TRACE(row.microseconds);
        CGatheringManager manager;
        manager.DoorBellCadenceSet(100);
        ASSERT_TRUE(timer.Started());
        manager.Send();
        manager.Send();
        manager.DoorBellCadenceSet(row.microseconds);
        EXPECT_EQ(timer.Started(), row.runs);
        if (row.runs) {
            EXPECT_EQ(manager.DoorBellCadence(), row.microseconds);
            EXPECT_EQ(timer.Period(), uint64_t{row.microseconds} * 1000);
            EXPECT_EQ(manager.rings, 0);  // the sends wait for the next tick
            manager.DoorBellCadenceSet(0);
        } else {
            // No timer runs: every send rings at once, and the two gathered ones ring now.
            EXPECT_EQ(manager.DoorBellCadence(), 0u);
            EXPECT_EQ(manager.rings, 1);
        }
        EXPECT_FALSE(timer.Started());
    }
    CChannelManager::cadenceTimer = nullptr;
}

class CEcho : public CController {
public:
    CEcho(CChannelManager* manager)
        : CController("echo", nullptr, 40, false, manager, 0, nullptr, 0) {}

protected:
    int CmdProcessor(void* buffer, uint32_t, uint32_t* word) override {
        const uint32_t command = *static_cast<uint32_t*>(buffer);
        static_cast<uint32_t*>(buffer)[1] = 0xA5A5;
        if (command == 2)
            return -1;
        if (command == 3)
            *word = 0;
        return 0;
    }
};

class ControllerTest : public ChannelTest {
protected:
    void SetUp() override {
        ChannelTest::SetUp();
        kfxIOPMessageEntry* ring = Ring(8);
        const CFakeChannel::chDescriptor firmwareSide{"IO", kChannelHostToTarget, ring, 8};
        const CFakeChannel::chDescriptor hostSide{"IO", kChannelTargetToHost, ring, 8};
        firmware = new CFakeChannel("firmware", nullptr, 30, &firmwareSide, 1);
        host = new CFakeChannel("host", nullptr, 30, &hostSide, 1);
        host->Activate(&CFakeChannel::DoorBellRing, firmware);
        firmware->Activate(&CFakeChannel::DoorBellRing, host);
        hostChannel = host->RegisterByIndex(
            0, [](void* s) { kfx::os::SemaphoreSignal(reinterpret_cast<long>(s)); },
            reinterpret_cast<void*>(answered.Id()));
        ASSERT_NE(hostChannel, nullptr);
    }
    void TearDown() override {
        delete firmware;
        delete host;
        ChannelTest::TearDown();
    }
    // Sends a 16-byte command with the given flag word and returns the answer's length, or -1.
    int Ask(uint32_t command, uint32_t word) {
        static_cast<uint32_t*>(buffer)[0] = command;
        static_cast<uint32_t*>(buffer)[1] = 0;
        EXPECT_EQ(IOProcessorChannelSend(hostChannel, buffer, 16, word), 0);
        RunOthers();
        void* address;
        uint32_t length, flags;
        if (IOProcessorChannelReceive(hostChannel, &address, &length, &flags) != 0)
            return -1;
        EXPECT_EQ(address, buffer);
        return static_cast<int>(length);
    }
    CFakeChannel* firmware = nullptr;
    CFakeChannel* host = nullptr;
    sChannel* hostChannel = nullptr;
    CSemaphore answered;
    void* buffer = nullptr;
};

TEST_F(ControllerTest, AnswersInTheCommandsOwnBufferNeverLongerThanIt) {
    buffer = _kfxMalloc(16);
    auto* echo = new CEcho(firmware);
    ASSERT_EQ(echo->Spawn(2048, 0, nullptr), 0);
    EXPECT_EQ(Ask(1, 8), 8);
    EXPECT_EQ(static_cast<uint32_t*>(buffer)[1], 0xA5A5u);
    EXPECT_EQ(Ask(1, 0x10000), 16);  // the host's word is capped at the entry's length
    EXPECT_EQ(Ask(3, 8), -1);        // a reply length of 0 sends nothing
    // A refused command is not answered either; its entry stays taken by the firmware side.
    EXPECT_EQ(Ask(2, 8), -1);
    EXPECT_EQ(echo->ProcessedCommands(), 4u);
    delete echo;
    _kfxFree(buffer);
}

TEST_F(ControllerTest, RegisteringCallsTheReceiverForAnEntryAlreadyWaiting) {
    buffer = _kfxMalloc(16);
    EXPECT_EQ(IOProcessorChannelSend(hostChannel, buffer, 16, 0), 0);
    int calls = 0;
    sChannel* channel =
        firmware->RegisterByIndex(0, [](void* c) { ++*static_cast<int*>(c); }, &calls);
    EXPECT_NE(channel, nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(firmware->RegisterByIndex(0, [](void*) {}, nullptr), nullptr);  // taken
    EXPECT_EQ(firmware->Size(1), 0u);
    firmware->Unregister(channel);
    _kfxFree(buffer);
}

}  // namespace
