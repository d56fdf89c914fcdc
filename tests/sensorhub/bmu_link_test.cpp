// The board management unit's link against a peer on the camera framework's ring buffer: a BMU
// line driven before the unit is ready waits for it, answers complete only the request they
// answer, and the unit's key events are acknowledged.

#include "sensorhub/abi/camera_link.h"
#include "sensorhub/abi/status.h"
#include "sim/host/sensorhub/camera_peer.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

using sim::host::sensorhub::CameraPeer;
using sim::host::sensorhub::PeerPacket;

constexpr uint32_t kBmuControl = 4;  // Its client id on "misc".

class BmuLink : public Vigil {
protected:
    void Up() {
        peer = std::make_unique<CameraPeer>(clock(), *shared, *arena,
                                            vigilBoard->line(board::kLineBmu), board::kLineBmu);
        vigilBoard->bmuDoorbells.OnRing([this](uint64_t, uint32_t) {
            clock().After(Microseconds(2), [this] { peer->Poll(); });
        });
        const LinkRingSetup setup = peer->Setup(0, board::kBmuDoorbellPage + 0x20, 1);
        const auto rings = Set(kMisc, kBmuControl, 209, Bytes(setup));
        ASSERT_TRUE(rings.has_value());
        ASSERT_EQ(rings->status, 0u);
        const auto on = Set(kMisc, kBmuControl, 208, {1});
        ASSERT_TRUE(on.has_value());
        ASSERT_EQ(on->status, 0u);
    }
    void DriveLine(uint16_t target, uint32_t level) {
        std::vector<uint8_t> value = U32(level);
        value.push_back(static_cast<uint8_t>(target));
        value.insert(value.end(), {0, 0, 0});
        const auto r = Set(kMisc, kBmuControl, 210, value);
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r->status, 0u);
    }
    std::vector<PeerPacket> Requests() const { return peer->ReceivedWith(32); }
    std::unique_ptr<CameraPeer> peer;
};

TEST_P(BmuLink, RequestsWaitForTheUnitAndAnswersMatchTheirRequest) {
    Start();
    ASSERT_TRUE(BootUp());
    ASSERT_NO_FATAL_FAILURE(Up());
    DriveLine(1, 1);
    DriveLine(0, 0);
    ASSERT_TRUE(RunFor(Milliseconds(20)));
    EXPECT_TRUE(Requests().empty());
    ASSERT_TRUE(peer->Data(kCodeBmuLinkReady, kSubPacketData, {}));
    ASSERT_TRUE(RunUntil([&] { return Requests().size() == 1; }, Milliseconds(20)));
    // A write of the pin-5 key "gP05": operation 17, length 4, the key, the value word.
    const PeerPacket first = Requests()[0];
    ASSERT_EQ(first.payload.size(), 12u);
    EXPECT_EQ(first.payload[0], 17);
    EXPECT_EQ(first.payload[2], 4);
    uint32_t key = 0, value = 0;
    std::memcpy(&key, first.payload.data() + 4, 4);
    std::memcpy(&value, first.payload.data() + 8, 4);
    EXPECT_EQ(key, platform::FourCC("gP05"));
    EXPECT_EQ(value, 0x3000001u);
    // An answer with another tag completes nothing; the right one sends the next request.
    ASSERT_TRUE(
        peer->Reply(32, static_cast<uint16_t>(first.header.tag + 7), {0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(RunFor(Milliseconds(20)));
    EXPECT_EQ(Requests().size(), 1u);
    ASSERT_TRUE(peer->Reply(32, first.header.tag, {0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(RunUntil([&] { return Requests().size() == 2; }, Milliseconds(20)));
    uint32_t secondKey = 0;
    std::memcpy(&secondKey, Requests()[1].payload.data() + 4, 4);
    EXPECT_EQ(secondKey, platform::FourCC("gP06"));
}

TEST_P(BmuLink, KeyEventsAreAcknowledged) {
    Start();
    ASSERT_TRUE(BootUp());
    ASSERT_NO_FATAL_FAILURE(Up());
    ASSERT_TRUE(peer->Data(kCodeBmuLinkReady, kSubPacketData, {}));
    ASSERT_TRUE(peer->Data(kCodeBmuKeyEvent, kSubPacketData, {1, 0, 0}));
    ASSERT_TRUE(RunUntil([&] { return !peer->ReceivedWith(33).empty(); }, Milliseconds(20)));
    EXPECT_EQ(vigilBoard->powerManager.level(49), 15u);
    // State 3 without the flag switches domain 49 off; it is acknowledged all the same.
    ASSERT_TRUE(peer->Data(kCodeBmuKeyEvent, kSubPacketData, {3, 0, 0}));
    ASSERT_TRUE(RunUntil([&] { return peer->ReceivedWith(33).size() == 2; }, Milliseconds(20)));
    EXPECT_EQ(vigilBoard->powerManager.level(49), 0u);
    const PeerPacket ack = peer->ReceivedWith(33)[0];
    ASSERT_EQ(ack.payload.size(), 8u);
    EXPECT_EQ(ack.payload[0], 17);
    uint32_t key = 0;
    std::memcpy(&key, ack.payload.data() + 4, 4);
    EXPECT_EQ(key, 0x6F6B676Fu);
    // A key request names a function to call: from the unit, or relayed from the host by the
    // application's command 39, it is refused, and nothing is called when it would have timed out.
    std::vector<uint8_t> request(40, 0);
    request[0] = 0x10;
    uint16_t tag = 0;
    ASSERT_TRUE(peer->Command(32, request, &tag));
    ASSERT_TRUE(RunUntil([&] { return peer->ResponseTo(32, tag).has_value(); }, Milliseconds(20)));
    uint32_t status = 0;
    std::memcpy(&status, peer->ResponseTo(32, tag)->payload.data(), 4);
    EXPECT_EQ(status, kSNXErrorNotPermitted);
    std::vector<uint8_t> relay = U32(0x1000000D);  // "bmu", row 13
    for (const uint32_t word : {2u, 32u}) {
        const std::vector<uint8_t> bytes = U32(word);
        relay.insert(relay.end(), bytes.begin(), bytes.end());
    }
    relay.insert(relay.end(), request.begin(), request.end());
    const auto relayed = Ask(kMisc, 0, 39, relay);
    ASSERT_TRUE(relayed.has_value());
    EXPECT_EQ(relayed->status, kSNXErrorNotPermitted);
    ASSERT_TRUE(RunFor(Milliseconds(600)));
    // A set-up is given once.
    const auto again = Set(kMisc, kBmuControl, 209, std::vector<uint8_t>(sizeof(LinkRingSetup), 0));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->status, kSNXErrorGeneral);
}

}  // namespace
SCENARIO_ON_BOTH_CORES(BmuLink);
}  // namespace vigil_tests
