#include "kfx/channels/CDMediaBusManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kfx/core/CISRManager.h"
#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/SharedMemoryHost.h"

namespace {

constexpr int kRingInterrupt = 20;
constexpr size_t kRingBytes = 192 + 4096;

// An interrupt controller that the test raises by hand.
class CTestISR : public CISRManager {
public:
    CTestISR() : CISRManager("ISR", nullptr, 4) {}
    void Raise(int source) {
        kfx::os::InterruptEnter();
        Dispatch(source);
        kfx::os::InterruptExit();
    }
};

class MediaBusTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        isr = new CTestISR();
        in = _kfxCalloc(1, kRingBytes);
        out = _kfxCalloc(1, kRingBytes);
        bus = new CDMediaBusManager("DMBusManager", nullptr, 50, 8, true, true);
        ASSERT_EQ(bus->Start(), 0);
        ASSERT_EQ(bus->IpcEndpointSet(0, reinterpret_cast<uintptr_t>(in), kRingBytes,
                                      reinterpret_cast<uintptr_t>(out), kRingBytes, 0, 0,
                                      kRingInterrupt, 0, 0),
                  0);
        // The peer's ends of the two rings.
        peerWriter = new CIOPRingBuffer("peerOut", nullptr, in, kRingBytes, false, -1, 0, 0, 0,
                                        false, nullptr);
        peerReader = new CIOPRingBuffer("peerIn", nullptr, out, kRingBytes, true, -1, 0, 0, 0,
                                        false, nullptr);
    }
    void TearDown() override {
        delete peerWriter;
        delete peerReader;
        delete bus;
        delete isr;
        _kfxFree(in);
        _kfxFree(out);
        FrameworkTest::TearDown();
    }
    // The peer sends a message and raises the ring's interrupt.
    void FromPeer(const void* message, size_t length) {
        ASSERT_EQ(peerWriter->WriteMessage(message, length, 0, 0), 0);
        isr->Raise(kRingInterrupt);
        RunOthers();
    }
    // What the manager wrote to the peer, or an empty string.
    std::string ToPeer() {
        uint8_t buffer[1024];
        size_t length = sizeof(buffer);
        if (peerReader->ReadMessage(buffer, length, false, nullptr, nullptr, nullptr) != 0)
            return {};
        return std::string(reinterpret_cast<char*>(buffer), length);
    }
    CTestISR* isr = nullptr;
    void* in = nullptr;
    void* out = nullptr;
    CDMediaBusManager* bus = nullptr;
    CIOPRingBuffer* peerWriter = nullptr;
    CIOPRingBuffer* peerReader = nullptr;
};

TEST_F(MediaBusTest, AnswersAPing) {
    sCDMediaBusPing ping{};
    ping.header.type = kMediaBusPing;
    ping.header.length = sizeof(ping);
    ping.header.commandIndex = 3;
    std::strcpy(ping.text, "hello DMBus\n");
    FromPeer(&ping, sizeof(ping));
    const std::string answer = ToPeer();
    ASSERT_EQ(answer.size(), 76u);
    sCDMediaBusPing back;
    std::memcpy(&back, answer.data(), sizeof(back));
    EXPECT_EQ(back.header.answer, 1);
    EXPECT_EQ(back.header.commandIndex, 3);
    EXPECT_STREQ(back.text, "hello DMBus ACK\n");

    ping.header.commandIndex = kMediaBusNoAnswer;
    FromPeer(&ping, sizeof(ping));
    EXPECT_EQ(ToPeer(), "");
}

TEST_F(MediaBusTest, PingsTheRunningEndpointAndTakesBackTheIndexWithTheAnswer) {
    ASSERT_EQ(bus->PropertyWrite(1, 1), 0);
    const std::string sent = ToPeer();
    ASSERT_EQ(sent.size(), 76u);
    sCDMediaBusPing ping;
    std::memcpy(&ping, sent.data(), sizeof(ping));
    EXPECT_EQ(ping.header.magic, kMediaBusMagic);
    EXPECT_STREQ(ping.text, "hello DMBus\n");
    ping.header.answer = 1;
    FromPeer(&ping, sizeof(ping));
    EXPECT_EQ(ToPeer(), "");  // an answer is not answered
}

TEST_F(MediaBusTest, BufferMessagesReachTheirSapAndBadCountsAreRefused) {
    struct sSeen {
        int calls = 0;
        unsigned count = 0;
        unsigned length = 99;
        const void* payload = reinterpret_cast<void*>(1);
    } seen;
    ASSERT_EQ(bus->RegSAP(
                  0, 5,
                  [](sCDMediaBusManagerRecvBufMsg* record, unsigned, void* payload, unsigned length,
                     void* argument) {
                      auto* s = static_cast<sSeen*>(argument);
                      s->calls++;
                      s->count = record->count;
                      s->length = length;
                      s->payload = payload;
                      return 0;
                  },
                  &seen),
              0);
    sCDMediaBusManagerEndPointSendBufMsgCmd message{};
    message.header.type = kMediaBusBuffers;
    message.header.length = sizeof(message);
    message.header.commandIndex = kMediaBusNoAnswer;
    message.sapId = 5;
    FromPeer(&message, sizeof(message));
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.length, 0u);
    EXPECT_EQ(seen.payload, nullptr);

    message.count = 9;  // more buffers than a message holds
    FromPeer(&message, sizeof(message));
    message.count = 0;
    message.header.length = 5000;  // a length that is not what arrived
    FromPeer(&message, sizeof(message));
    EXPECT_EQ(seen.calls, 1);

    EXPECT_EQ(bus->UnRegSAP(0, 5), 0);
    EXPECT_EQ(bus->UnRegSAP(0, 5), -1);
}

// A receiver that answers from its callback, which runs on the manager's own task: the answer goes
// out at once rather than waiting for that task.
TEST_F(MediaBusTest, AReceiverAnswersFromItsCallback) {
    struct sAnswered {
        CDMediaBusManager* bus;
        std::string heard;
        int rc = 99;
    } answered{bus};
    ASSERT_EQ(bus->RegSAP(
                  0, 5,
                  [](sCDMediaBusManagerRecvBufMsg*, unsigned, void* payload, unsigned length,
                     void* argument) {
                      auto* a = static_cast<sAnswered*>(argument);
                      a->heard.assign(static_cast<const char*>(payload), length);
                      a->rc = a->bus->SendBufMsg(0, 5, "pong", 4, 0, nullptr, nullptr, nullptr);
                      return 0;
                  },
                  &answered),
              0);
    struct {
        sCDMediaBusManagerEndPointSendBufMsgCmd message{};
        char payload[4] = {'p', 'i', 'n', 'g'};
    } request;
    request.message.header.type = kMediaBusBuffers;
    request.message.header.length = sizeof(request);
    request.message.header.commandIndex = kMediaBusNoAnswer;
    request.message.sapId = 5;
    FromPeer(&request, sizeof(request));
    EXPECT_EQ(answered.heard, "ping");
    EXPECT_EQ(answered.rc, 0);
    const std::string sent = ToPeer();
    ASSERT_EQ(sent.size(), sizeof(request));
    EXPECT_EQ(sent.substr(sizeof(request.message)), "pong");
}

sCDMediaBusManagerEndPointRemapCmd AsRemap(const std::string& sent) {
    sCDMediaBusManagerEndPointRemapCmd remap{};
    EXPECT_EQ(sent.size(), sizeof(remap));
    std::memcpy(&remap, sent.data(), std::min(sent.size(), sizeof(remap)));
    return remap;
}

// Shared memory for the peer: each block comes from the host, the peer is asked to map it by the
// host's handle, and giving it back asks the peer to unmap it and hands it back to the host. A
// block costs one of the endpoint's command indices until the peer answers.
TEST_F(MediaBusTest, SharedBlocksAreTakenFromTheHostAndAnnouncedToThePeer) {
    unsigned handle = 0, index = 99;
    void* address = nullptr;
    EXPECT_EQ(bus->IpcSharedMemoryMalloc(0, 1000, handle, index, address), -1)
        << "no shared memory";
    // The host gives blocks of the heap while `refuse` is not set.
    bool refuse = false;
    std::vector<void*> blocks;
    kfx::testing::SharedMemoryHost host([&](uint32_t length) {
        void* block = refuse ? nullptr : _kfxMalloc(length);
        if (block)
            blocks.push_back(block);
        return block;
    });
    ASSERT_EQ(bus->IpcSharedMemoryMalloc(0, 1000, handle, index, address), 0);
    ASSERT_EQ(host.given.size(), 1u);
    EXPECT_EQ(address, host.given[0]);
    EXPECT_EQ(handle, 0x5100u);
    EXPECT_EQ(index, 0u);
    const sCDMediaBusManagerEndPointRemapCmd remap = AsRemap(ToPeer());
    EXPECT_EQ(remap.header.type, static_cast<uint32_t>(kMediaBusRemap));
    EXPECT_EQ(remap.header.magic, kMediaBusMagic);
    EXPECT_EQ(remap.handle, 0x5100u);
    EXPECT_EQ(remap.size, 1000u);
    EXPECT_NE(remap.header.commandIndex, kMediaBusNoAnswer);

    // An endpoint that is not running, and a host that has no memory, give nothing, and the
    // peer hears of nothing.
    void* none = nullptr;
    EXPECT_EQ(bus->IpcSharedMemoryMalloc(1, 64, handle, index, none), -1);
    refuse = true;
    EXPECT_EQ(bus->IpcSharedMemoryMalloc(0, 64, handle, index, none), -1);
    refuse = false;
    EXPECT_EQ(ToPeer(), "");

    // Unanswered, the endpoint's eight command indices run out (the refused request held none).
    std::vector<std::pair<void*, unsigned>> taken{{address, 0}};
    std::vector<sCDMediaBusManagerEndPointRemapCmd> unanswered{remap};
    for (int i = 0; i < 7; i++) {
        ASSERT_EQ(bus->IpcSharedMemoryMalloc(0, 64, handle, index, address), 0) << i;
        EXPECT_EQ(index, static_cast<unsigned>(i + 1));
        taken.emplace_back(address, index);
        unanswered.push_back(AsRemap(ToPeer()));
    }
    EXPECT_EQ(bus->IpcSharedMemoryMalloc(0, 64, handle, index, address), -1);
    EXPECT_EQ(host.given.size(), 8u) << "no block is taken without an index";
    for (sCDMediaBusManagerEndPointRemapCmd& answer : unanswered) {
        answer.header.answer = 1;
        FromPeer(&answer, sizeof(answer));
    }

    // Given back: the peer is asked to unmap the handle and the host gets the block; a block
    // given back twice, or under another index, is refused.
    ASSERT_EQ(bus->IpcSharedMemoryFree(0, taken[0].first, taken[0].second), 0);
    const sCDMediaBusManagerEndPointRemapCmd unmap = AsRemap(ToPeer());
    EXPECT_EQ(unmap.header.type, static_cast<uint32_t>(kMediaBusUnmap));
    EXPECT_EQ(unmap.handle, 0x5100u);
    EXPECT_EQ(unmap.size, 1000u);
    ASSERT_EQ(host.freed.size(), 1u);
    EXPECT_EQ(host.freed[0], taken[0].first);
    EXPECT_EQ(bus->IpcSharedMemoryFree(0, taken[0].first, taken[0].second), -1);
    EXPECT_EQ(bus->IpcSharedMemoryFree(0, taken[1].first, taken[2].second), -1);
    EXPECT_EQ(ToPeer(), "");
    EXPECT_EQ(host.freed.size(), 1u);
    for (size_t k = 1; k < taken.size(); k++)
        ASSERT_EQ(bus->IpcSharedMemoryFree(0, taken[k].first, taken[k].second), 0) << k;
    for (void* block : blocks)
        _kfxFree(block);
}

// The peer unmaps a block while a receiver still holds a buffer of it: the mapping goes back to
// the host once, at the unmap, and neither the receiver's answer nor the endpoint's unset gives it
// back again.
TEST_F(MediaBusTest, AMappingThePeerUnmapsWhileABufferIsHeldIsGivenBackOnce) {
    std::vector<void*> blocks;
    kfx::testing::SharedMemoryHost host([&](uint32_t) {
        blocks.push_back(_kfxMalloc(64));
        return blocks.back();
    });
    sCDMediaBusManagerRecvBufMsg held{};
    ASSERT_EQ(
        bus->RegSAP(
            0, 5,
            [](sCDMediaBusManagerRecvBufMsg* record, unsigned, void*, unsigned, void* argument) {
                *static_cast<sCDMediaBusManagerRecvBufMsg*>(argument) = *record;
                return 0;
            },
            &held),
        0);
    constexpr uint32_t kHandle = 0x77;
    sCDMediaBusManagerEndPointRemapCmd remap{};
    remap.header.type = kMediaBusRemap;
    remap.header.length = sizeof(remap);
    remap.header.commandIndex = kMediaBusNoAnswer;
    remap.handle = kHandle;
    FromPeer(&remap, sizeof(remap));
    ASSERT_EQ(host.given.size(), 1u);
    void* const block = host.given[0];

    sCDMediaBusManagerEndPointSendBufMsgCmd message{};
    message.header.type = kMediaBusBuffers;
    message.header.length = sizeof(message);
    message.header.commandIndex = kMediaBusNoAnswer;
    message.sapId = 5;
    message.count = 1;
    message.handles[0] = kHandle;
    FromPeer(&message, sizeof(message));
    // The record is packed: its fields are read by value.
    const uint32_t count = held.count;
    const uint64_t address = held.addresses[0];
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(address, reinterpret_cast<uint64_t>(block));

    remap.header.type = kMediaBusUnmap;
    FromPeer(&remap, sizeof(remap));
    ASSERT_EQ(host.freed, std::vector<void*>{block}) << "the peer's unmap gives the mapping back";

    // The receiver answers with the buffer, then the endpoint closes.
    void* buffers[] = {reinterpret_cast<void*>(address)};
    const uint64_t sizes[] = {held.sizes[0]};
    const uint32_t references[] = {held.references[0]};
    const uint32_t payload = 0;
    bus->SendBufMsg(0, 5, &payload, sizeof(payload), 1, buffers, sizes, references);
    RunOthers();
    ASSERT_EQ(bus->IpcEndpointUnset(0), 0);
    EXPECT_EQ(host.freed, std::vector<void*>{block});
    for (void* b : blocks)
        _kfxFree(b);
}

TEST_F(MediaBusTest, EndpointsAreSetOnceAndUnset) {
    EXPECT_EQ(bus->IpcEndpointSet(0, 1, 1, 1, 1, 0, 0, 0, 0, 0), -1);  // already running
    EXPECT_EQ(bus->IpcEndpointSet(4, 1, 1, 1, 1, 0, 0, 0, 0, 0), -1);  // no such endpoint
    EXPECT_EQ(bus->EndpointState(0), ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_RUNNING);
    EXPECT_EQ(bus->IpcEndpointUnset(0), 0);
    EXPECT_EQ(bus->EndpointState(0), ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_IDLE);
    EXPECT_EQ(bus->SendBufMsg(0, 1, nullptr, 0, 0, nullptr, nullptr, nullptr), -1);
    // Rings off the word alignment are refused and leave the endpoint idle.
    const auto at = [](void* ring, uintptr_t skew) {
        return reinterpret_cast<uintptr_t>(ring) + skew;
    };
    for (const auto& [readSkew, writeSkew] : {std::pair<uintptr_t, uintptr_t>{1, 0}, {0, 2}}) {
        EXPECT_EQ(bus->IpcEndpointSet(0, at(in, readSkew), kRingBytes - 64, at(out, writeSkew),
                                      kRingBytes - 64, 0, 0, kRingInterrupt, 0, 0),
                  -1);
        EXPECT_EQ(bus->EndpointState(0), ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_IDLE);
    }
    // So is a peer's doorbell off the word alignment of a register.
    EXPECT_EQ(bus->IpcEndpointSet(0, at(in, 0), kRingBytes, at(out, 0), kRingBytes, 0x02BF'0001, 1,
                                  kRingInterrupt, 0, 0),
              -1);
    EXPECT_EQ(bus->EndpointState(0), ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_IDLE);
    EXPECT_EQ(bus->IpcEndpointSet(0, at(in, 0), kRingBytes, at(out, 0), kRingBytes, 0, 0,
                                  kRingInterrupt, 0, 0),
              0);
}

// The peer's doorbell is reached through the fabric's window at 0xF0000000, whatever the host
// puts in the upper word of the address that it names.
TEST_F(MediaBusTest, ThePeersDoorbellIsRungInsideTheFabricWindow) {
    struct sDoorbells : kfx::testing::RegisterSpace {
        std::vector<std::pair<uint64_t, uint32_t>> writes;
        uint32_t Read(uint64_t) override { return 0; }
        void Write(uint64_t address, uint32_t value) override {
            writes.emplace_back(address, value);
        }
    } doorbells;
    SetRegisters(&doorbells);
    for (const uint64_t named : {uint64_t{0x02BF'0000}, uint64_t{0x2'02BF'0000}}) {
        SCOPED_TRACE(named);
        ASSERT_EQ(bus->IpcEndpointUnset(0), 0);
        ASSERT_EQ(bus->IpcEndpointSet(0, reinterpret_cast<uintptr_t>(in), kRingBytes,
                                      reinterpret_cast<uintptr_t>(out), kRingBytes, named, 2,
                                      kRingInterrupt, 0, 0),
                  0);
        doorbells.writes.clear();
        ASSERT_EQ(bus->PropertyWrite(1, 1), 0);  // a ping to the peer
        ASSERT_EQ(ToPeer().size(), 76u);
        ASSERT_FALSE(doorbells.writes.empty());
        for (const auto& [address, value] : doorbells.writes) {
            EXPECT_EQ(address, 0xF2BF'0000u);
            EXPECT_EQ(value, 2u);
        }
    }
    SetRegisters(nullptr);
}

// Once the owner has named the peer's doorbell registers, an endpoint whose doorbell lies elsewhere
// in the window is refused before any ring is made, and one inside them is set and rung there.
TEST_F(MediaBusTest, ADoorbellOutsideThePeersRegistersIsRefused) {
    struct sDoorbells : kfx::testing::RegisterSpace {
        std::vector<uint64_t> writes;
        uint32_t Read(uint64_t) override { return 0; }
        void Write(uint64_t address, uint32_t) override { writes.push_back(address); }
    } doorbells;
    SetRegisters(&doorbells);
    bus->PeerDoorbellsSet(0x06B4'0900, 16);
    ASSERT_EQ(bus->IpcEndpointUnset(0), 0);
    const auto set = [&](uint64_t doorbell) {
        return bus->IpcEndpointSet(0, reinterpret_cast<uintptr_t>(in), kRingBytes,
                                   reinterpret_cast<uintptr_t>(out), kRingBytes, doorbell, 1,
                                   kRingInterrupt, 0, 0);
    };
    // Far below, the word before, the word after, and far past with an upper word named.
    for (const uint64_t named : {uint64_t{0x09000000}, uint64_t{0x06B4'08FC}, uint64_t{0x06B4'0910},
                                 uint64_t{0x1'06B4'0A00}}) {
        SCOPED_TRACE(named);
        EXPECT_EQ(set(named), -1);
        EXPECT_EQ(bus->EndpointState(0), ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_IDLE);
        EXPECT_EQ(bus->PropertyWrite(1, 1), 0);  // nothing runs, so nothing is rung
    }
    EXPECT_TRUE(doorbells.writes.empty());
    // The last raise word is inside, whatever the upper word names.
    ASSERT_EQ(set(0x2'06B4'090C), 0);
    ASSERT_EQ(bus->PropertyWrite(1, 1), 0);
    ASSERT_EQ(ToPeer().size(), 76u);
    ASSERT_FALSE(doorbells.writes.empty());
    for (const uint64_t address : doorbells.writes)
        EXPECT_EQ(address, 0xF6B4'090Cu);
    SetRegisters(nullptr);
}

}  // namespace
