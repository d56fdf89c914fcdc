// The always-on coprocessor's motion ring as the host sets it up: samples in the older 104-byte
// form arrive and are counted, those with a bad CRC or cut short are dropped and counted, and the
// host's motion-data rate travels to the coprocessor as a property request that its reply answers.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/abi/commands.h"
#include "camera/lens/motion/vgl_messages.h"
#include "kfx/abi/channels.h"
#include "kfx/abi/handshake.h"
#include "kfx/memory/CMMU.h"
#include "tests/lumen/board172.h"
#include "tests/lumen/motion/motion_peer.h"

namespace lumen_tests {
namespace {

constexpr unsigned kDoorbellLine = 103;
// The motion capture's loop-back test mode: each message read is written back to the coprocessor.
constexpr uint32_t kLoopBackProperty = 2307;

std::vector<uint8_t> Nimbus(uint8_t sequence, float x) {
    sVglNimbusPacket p{};
    p.code = kVglMotionSample;
    p.sequence = sequence;
    p.sample.length = sizeof(sVglMotionSample);
    const float attitude[4] = {x, 0, 0, 1};
    std::memcpy(reinterpret_cast<uint8_t*>(&p) + offsetof(sVglNimbusPacket, sample) +
                    offsetof(sVglMotionSample, attitude),
                attitude, sizeof attitude);
    p.crc = VglCrc16({reinterpret_cast<const uint8_t*>(&p), offsetof(sVglNimbusPacket, crc)});
    std::vector<uint8_t> m(sizeof p);
    std::memcpy(m.data(), &p, sizeof p);
    return m;
}

class MotionRings : public Board172Started {
protected:
    void Ring() {
        controller.SetLine(kDoorbellLine, true);
        RunFor(sim::Microseconds(200));
        controller.SetLine(kDoorbellLine, false);
    }
    // The host's endpoint command for endpoint 0 with the peer's rings, or the camera's writer
    // at `writer`.
    uint16_t EndpointSet(const MotionPeer& p, std::optional<uint32_t> writer = std::nullopt) {
        return EndpointSet(0, static_cast<uint32_t>(p.toCamera()), MotionPeer::kRingBytes,
                           writer.value_or(static_cast<uint32_t>(p.fromCamera())),
                           MotionPeer::kRingBytes);
    }
    uint16_t EndpointSet(uint32_t endpoint, uint32_t reader, uint32_t readerSize, uint32_t writer,
                         uint32_t writerSize) {
        return Ask(CISP_CMD_CH_MC_VGL_ISP_ENDPOINT_INFO_SET, 44, std::nullopt,
                   {{8, endpoint},
                    {20, reader},
                    {24, readerSize},
                    {28, writer},
                    {32, writerSize},
                    {36, 0},
                    {40, 0}})
            .status;
    }
    std::unique_ptr<MotionPeer> Peer(uint32_t version) {
        const uint64_t out = host->Allocate(MotionPeer::kRingBytes, 0x1000);
        const uint64_t in = host->Allocate(MotionPeer::kRingBytes, 0x1000);
        return std::make_unique<MotionPeer>(bus(), out, in, version);
    }
    // Answers the camera's property requests while a command waits, as the coprocessor would.
    void Serve() override {
        if (!peer)
            return;
        bool answered = false;
        for (auto& m : peer->Received()) {
            sVglAdapterHeader h;
            std::memcpy(&h, m.data(), sizeof h);
            requests.push_back(m);
            if (h.code != kVglPropertySet)
                continue;
            sVglStatusReply r{};
            r.header = VglHeader(kVglReply, kVglPropertySetReply, h.sequence, 4, false);
            std::vector<uint8_t> reply(sizeof r);
            std::memcpy(reply.data(), &r, sizeof r);
            peer->Send(reply);
            answered = true;
        }
        if (answered)
            Ring();
    }
    std::string Report() {
        const size_t from = host->TerminalText().size();
        EXPECT_EQ(Ask(CISP_CMD_FW_RUN_MODE, 12, std::nullopt, {{8, 1}}).status, 0);
        RunFor(sim::Milliseconds(5));
        return host->TerminalText().substr(from);
    }

    std::unique_ptr<MotionPeer> peer;
    std::vector<std::vector<uint8_t>> requests;
};

TEST_P(MotionRings, SamplesArriveAndBadPacketsAreDroppedAndCounted) {
    auto p = Peer(kVglNimbusRingVersion);
    ASSERT_EQ(EndpointSet(*p), 0);
    for (uint8_t s = 0; s < 4; s++) {
        ASSERT_TRUE(p->Send(Nimbus(s, 0.01f * s)));
        Ring();
        RunFor(sim::Milliseconds(5));
    }
    std::vector<uint8_t> bad = Nimbus(4, 0.5f);
    bad[30] ^= 0x40;
    std::vector<uint8_t> cut = Nimbus(4, 0.5f);
    cut.resize(40);
    const uint16_t crc = VglCrc16({cut.data(), 38});
    cut[38] = static_cast<uint8_t>(crc);
    cut[39] = static_cast<uint8_t>(crc >> 8);
    ASSERT_TRUE(p->Send(bad));
    ASSERT_TRUE(p->Send(cut));
    Ring();
    RunFor(sim::Milliseconds(5));
    const std::string report = Report();
    EXPECT_NE(report.find("receivedFrames is 6"), std::string::npos) << report;
    EXPECT_NE(report.find("frameSkipped is 0"), std::string::npos) << report;
    EXPECT_NE(report.find("packetErrStat is 2"), std::string::npos) << report;
}

TEST_P(MotionRings, TheHostsRateGoesOutAsAPropertyRequest) {
    peer = Peer(7);
    ASSERT_EQ(EndpointSet(*peer), 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_MC_DATARATE_SET, 12, std::nullopt, {{8, 200}}).status, 0);
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].size(), 52u);
    sVglPropertyMsg m;
    std::memcpy(&m, requests[0].data(), sizeof m);
    EXPECT_EQ(m.header.version, 2);
    EXPECT_EQ(m.header.code, kVglPropertySet);
    EXPECT_EQ(m.header.kind >> 4, kVglRequest);
    EXPECT_EQ(m.property, kVglMotionRateProperty);
    EXPECT_EQ(m.value, 200u);
}

// A host that gives the camera's writer over the ring it reads would have it read its own
// writes: with loop-back on, each message read is written back and read again, for ever, and the
// firmware answers nothing more. The set-up is refused; the host's proper rings then serve.
TEST_P(MotionRings, AWriterOverItsOwnReaderIsRefusedAndTheFirmwareGoesOn) {
    auto p = Peer(kVglNimbusRingVersion);
    const auto toCamera = static_cast<uint32_t>(p->toCamera());
    ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, kLoopBackProperty}, {16, 1}}).status, 0);
    EXPECT_NE(EndpointSet(*p, toCamera), 0);
    ASSERT_TRUE(p->Send(Nimbus(0, 0.1f)));
    Ring();
    RunFor(sim::Milliseconds(5));
    ASSERT_EQ(EndpointSet(*p), 0);
    ASSERT_TRUE(p->Send(Nimbus(1, 0.1f)));
    Ring();
    RunFor(sim::Milliseconds(5));
    EXPECT_EQ(p->Received().size(), 1u);
    EXPECT_NE(Report().find("receivedFrames is 1"), std::string::npos);
}

// An endpoint the camera only reads has no write ring: the host gives its address or its length
// as 0. The camera reads it, and what it would ask of the coprocessor on it fails at once. The
// reader is still checked as before.
TEST_P(MotionRings, AnEndpointWithoutAWriteRingIsReadAndAsksNothing) {
    peer = Peer(kVglNimbusRingVersion);
    const auto reader = static_cast<uint32_t>(peer->toCamera());
    const auto writer = static_cast<uint32_t>(peer->fromCamera());
    const uint32_t size = MotionPeer::kRingBytes;
    ASSERT_EQ(EndpointSet(0, reader, size, 0, 0), 0);
    for (uint8_t s = 0; s < 2; s++) {
        ASSERT_TRUE(peer->Send(Nimbus(s, 0.01f * s)));
        Ring();
        RunFor(sim::Milliseconds(5));
    }
    EXPECT_NE(Report().find("receivedFrames is 2"), std::string::npos);
    EXPECT_NE(Ask(CISP_CMD_CH_MC_DATARATE_SET, 12, std::nullopt, {{8, 200}}).status, 0);
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(peer->Received().empty());

    auto other = Peer(kVglNimbusRingVersion);
    const auto free = static_cast<uint32_t>(other->toCamera());
    const struct {
        const char* what;
        uint32_t endpoint, reader, writer, writerSize;
        bool taken;
    } kCases[] = {
        {"a reader outside the host's memory", 1, 0x10, 0, 0, false},
        {"a reader off the word", 1, free + 2, 0, 0, false},
        {"a reader over endpoint 0's", 1, reader + 0x100, 0, 0, false},
        {"a write ring without its length", 1, free, writer, 0, true},
        {"a write ring without its address", 2, static_cast<uint32_t>(other->fromCamera()), 0, size,
         true},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(EndpointSet(c.endpoint, c.reader, size, c.writer, c.writerSize) == 0, c.taken)
            << c.what;
}

// A suspend takes the motion rings down: the rings that the endpoints' sets wired are unwired
// with them, a reader without its writer too, and after the resume the host's set of the same
// rings serves again.
TEST_P(MotionRings, ASuspendUnwiresTheRingsTheEndpointsSetsWired) {
    peer = Peer(kVglNimbusRingVersion);
    auto projector = Peer(kVglNimbusRingVersion);
    const uint32_t size = MotionPeer::kRingBytes;
    const auto reader = static_cast<uint32_t>(peer->toCamera());
    const auto writer = static_cast<uint32_t>(peer->fromCamera());
    const auto projectorReader = static_cast<uint32_t>(projector->toCamera());
    const auto wired = [&](uint32_t address) {
        return CMMU::instance->IfWired(reinterpret_cast<const void*>(uintptr_t{address}), size,
                                       nullptr, nullptr) > 0;
    };
    ASSERT_EQ(EndpointSet(*peer), 0);
    ASSERT_EQ(EndpointSet(2, projectorReader, size, 0, 0), 0);
    EXPECT_NE(EndpointSet(0, reader, size, writer, size), 0) << "endpoint 0 has its rings";
    if (kind() == sim::CoreKind::kNative)
        EXPECT_TRUE(wired(reader) && wired(writer) && wired(projectorReader))
            << "a refused second set leaves the rings in use wired";

    const size_t from = host->TerminalText().size();
    ASSERT_EQ(Ask(CISP_CMD_SUSPEND, 8).status, 0);
    ASSERT_TRUE(RunUntil([&] { return doorbells.Shared(kSharedChannel) == kHandshakeWord; },
                         sim::Milliseconds(200)));
    ASSERT_NE(host->TerminalText().find("CISP_CMD_SUSPEND_Done", from), std::string::npos);
    if (kind() == sim::CoreKind::kNative) {
        EXPECT_FALSE(wired(reader) || wired(writer) || wired(projectorReader));
        client.reset();  // the processor sleeps and cannot resume here: no STOP follows
        return;
    }
    doorbells.SetShared(kSharedChannel, 0);
    doorbells.SetShared(kSharedHandshake, kHandshakeWord);
    core().Reset();
    ASSERT_TRUE(RunUntil(
        [&] {
            return host->TerminalText().find("CISP_CMD_RESUME_Done", from) != std::string::npos;
        },
        sim::Milliseconds(100)));
    ASSERT_EQ(EndpointSet(*peer), 0);
    ASSERT_TRUE(peer->Send(Nimbus(0, 0.1f)));
    Ring();
    RunFor(sim::Milliseconds(5));
    EXPECT_NE(Report().find("receivedFrames is 1"), std::string::npos);
}

SCENARIO_ON_BOTH_CORES(MotionRings);

}  // namespace
}  // namespace lumen_tests
