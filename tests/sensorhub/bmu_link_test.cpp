// The board management unit's link against a peer on the camera framework's ring buffer: a BMU
// line driven before the unit is ready waits for it, answers complete only the request they
// answer, the actuator's amplifier comes up on the lines it asks for, and the unit's key events
// are acknowledged.

#include "sensorhub/abi/audio.h"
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
    // Answers the requests that the link carries (the actuator amplifier's supply lines, asked
    // from boot on) as the unit would, from request `answered` on, until none follows.
    void AnswerRequests(size_t answered = 0) {
        while (RunUntil([&] { return Requests().size() > answered; }, Milliseconds(20))) {
            ASSERT_TRUE(peer->Reply(32, Requests()[answered].header.tag, {0, 0, 0, 0, 0, 0, 0, 0}));
            ++answered;
        }
    }
    std::unique_ptr<CameraPeer> peer;
};

TEST_P(BmuLink, RequestsWaitForTheUnitAndAnswersMatchTheirRequest) {
    Start();
    ASSERT_TRUE(BootUp());
    ASSERT_NO_FATAL_FAILURE(Up());
    // The actuator amplifier sequences its supply lines (pin 6, then pin 5) from boot on.
    ASSERT_TRUE(RunFor(Milliseconds(20)));
    EXPECT_TRUE(Requests().empty());
    ASSERT_TRUE(peer->Data(kCodeBmuLinkReady, kSubPacketData, {}));
    ASSERT_TRUE(RunUntil([&] { return Requests().size() == 1; }, Milliseconds(20)));
    // A write of the pin-6 key "gP06": operation 17, length 4, the key, the value word.
    const PeerPacket first = Requests()[0];
    ASSERT_EQ(first.payload.size(), 12u);
    EXPECT_EQ(first.payload[0], 17);
    EXPECT_EQ(first.payload[2], 4);
    uint32_t key = 0, value = 0;
    std::memcpy(&key, first.payload.data() + 4, 4);
    std::memcpy(&value, first.payload.data() + 8, 4);
    EXPECT_EQ(key, platform::FourCC("gP06"));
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
    // The amplifier's next line, or the first again when it retried while the unit was away.
    EXPECT_TRUE(secondKey == platform::FourCC("gP05") || secondKey == platform::FourCC("gP06"));
    // Once the amplifier is done, a line that the host drives goes out as the next request.
    ASSERT_NO_FATAL_FAILURE(AnswerRequests(1));
    const size_t before = Requests().size();
    DriveLine(1, 1);
    ASSERT_TRUE(RunUntil([&] { return Requests().size() == before + 1; }, Milliseconds(20)));
    uint32_t hostKey = 0, hostValue = 0;
    std::memcpy(&hostKey, Requests().back().payload.data() + 4, 4);
    std::memcpy(&hostValue, Requests().back().payload.data() + 8, 4);
    EXPECT_EQ(hostKey, platform::FourCC("gP05"));
    EXPECT_EQ(hostValue, 0x3000001u);
}

// The actuator's amplifier comes up once the unit has answered its supply lines: its brown-out
// registers hold the board's configuration, and a clip that the host uploads reaches its memory.
TEST_P(BmuLink, TheActuatorAmplifierComesUpOnItsAnsweredSupplyLines) {
    Start();
    ASSERT_TRUE(BootUp());
    ASSERT_NO_FATAL_FAILURE(Up());
    ASSERT_TRUE(peer->Data(kCodeBmuLinkReady, kSubPacketData, {}));
    ASSERT_NO_FATAL_FAILURE(AnswerRequests());
    ASSERT_TRUE(RunUntil([&] { return vigilBoard->actuatorAmp.Register(0x4014) == 0x0F701A74u; },
                         Milliseconds(1500)));
    EXPECT_EQ(vigilBoard->actuatorAmp.Register(0x4010), 0x070809u);
    EXPECT_EQ(vigilBoard->actuatorAmp.strayWrites(), 0u);

    // A clip that the host uploads to the PCM asset manager lands in the amplifier's memory:
    // the upload record {checksum, 0, size}, then the clip {'PCMd', version 2, slot 0, 16000 Hz,
    // 16 bits, no silences, 64 bytes} and its samples.
    constexpr uint32_t kAudio = 0x28;
    uint32_t audio = 0;
    for (uint32_t id = 0x10000000; id < 0x10000021 && !audio; ++id)
        if (auto r = Get(kAudio, id, 100); r && r->status == 0)
            audio = id;
    ASSERT_NE(audio, 0u);
    std::vector<uint8_t> clip = U32(platform::FourCC("PCMd"));
    for (uint16_t half : {uint16_t{2}, uint16_t{0}, uint16_t{16000}})
        clip.insert(clip.end(), {static_cast<uint8_t>(half), static_cast<uint8_t>(half >> 8)});
    clip.insert(clip.end(), {16, 0, 0, 0, 0, 0, 64, 0});
    clip.resize(clip.size() + 64, 0x11);
    uint8_t checksum = 0;
    for (uint8_t c : clip)
        checksum ^= c;
    std::vector<uint8_t> upload = U32(checksum);
    upload.resize(8, 0);
    for (int i = 0; i < 8; ++i)
        upload.push_back(static_cast<uint8_t>(static_cast<uint64_t>(clip.size()) >> (8 * i)));
    upload.insert(upload.end(), clip.begin(), clip.end());
    SubPacket h{};
    h.type = kAudioCommandDeviceSetProperty;
    const SetDevicePropertyInputSubPacket set{platform::FourCC("pcmM"), 201,
                                              static_cast<uint32_t>(upload.size())};
    h.totalLength = static_cast<uint32_t>(sizeof h + sizeof set + upload.size());
    std::vector<uint8_t> in = Bytes(h);
    const std::vector<uint8_t> head = Bytes(set);
    in.insert(in.end(), head.begin(), head.end());
    in.insert(in.end(), upload.begin(), upload.end());
    const auto r = Ask(kAudio, audio, kAudioHostCommand, in);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->status, 0u) << LogText();
    ASSERT_TRUE(RunUntil([&] { return vigilBoard->actuatorAmp.Register(0xE08310) == 0x11111111u; },
                         Milliseconds(500)))
        << LogText();
    EXPECT_EQ(vigilBoard->actuatorAmp.Register(0x6808), 0xE08310u);
    // The stepwise load runs to its end: property 203 reads 7 once the playback is enabled.
    std::vector<uint8_t> query = U32(platform::FourCC("arc "));
    const std::vector<uint8_t> property = U32(203);
    query.insert(query.end(), property.begin(), property.end());
    query.resize(12);
    SubPacket g{};
    g.type = kAudioCommandDeviceGetProperty;
    g.totalLength = static_cast<uint32_t>(sizeof g + query.size());
    std::vector<uint8_t> get = Bytes(g);
    get.insert(get.end(), query.begin(), query.end());
    uint32_t state = 0;
    for (int tries = 0; tries < 10 && state != 7; ++tries) {
        const auto p = Ask(kAudio, audio, kAudioHostCommand, get);
        ASSERT_TRUE(p && p->status == 0 && p->reply.size() >= 8);
        std::memcpy(&state, p->reply.data() + 4, 4);
        if (state != 7)
            ASSERT_TRUE(RunFor(Milliseconds(50)));
    }
    EXPECT_EQ(state, 7u) << LogText();
    EXPECT_EQ(vigilBoard->actuatorAmp.Register(0x2030) & 1, 1u);
}

// A unit that never reports its link ready fails what waited for it after a minute, and the
// firmware runs on: the amplifier asks again, and its line goes out once the unit is up.
TEST_P(BmuLink, ALinkThatNeverComesUpFailsItsRequestsAndTheFirmwareRunsOn) {
    Start();
    ASSERT_TRUE(BootUp());
    ASSERT_TRUE(RunFor(Seconds(61))) << LogText();
    EXPECT_NE(LogText().find("BMU-VGL Link failed to be ready in time"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(Up());
    ASSERT_TRUE(peer->Data(kCodeBmuLinkReady, kSubPacketData, {}));
    ASSERT_TRUE(RunUntil([&] { return Requests().size() == 1; }, Milliseconds(20)));
    uint32_t key = 0;
    std::memcpy(&key, Requests()[0].payload.data() + 4, 4);
    EXPECT_EQ(key, platform::FourCC("gP06"));
    ASSERT_NO_FATAL_FAILURE(AnswerRequests());
    ASSERT_TRUE(RunUntil([&] { return vigilBoard->actuatorAmp.Register(0x4014) == 0x0F701A74u; },
                         Milliseconds(1500)));
}

TEST_P(BmuLink, KeyEventsAreAcknowledged) {
    Start();
    ASSERT_TRUE(BootUp());
    ASSERT_NO_FATAL_FAILURE(Up());
    ASSERT_TRUE(peer->Data(kCodeBmuLinkReady, kSubPacketData, {}));
    ASSERT_NO_FATAL_FAILURE(AnswerRequests());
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
