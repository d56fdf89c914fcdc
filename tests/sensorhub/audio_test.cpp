// The audio service from the host: the graph it announces, the microphone path's two chains,
// and the microphones' frames reaching the host whole and in order.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sensorhub/abi/audio.h"
#include "sensorhub/abi/status.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

constexpr uint32_t kAudio = 0x28;
using platform::FourCC;

class Audio : public Vigil {
protected:
    // The service's id: the one the host got announced on the audio endpoint.
    uint32_t AudioId() {
        for (uint32_t id = 0x10000000; id < 0x10000021; ++id)
            if (auto r = Get(kAudio, id, 100); r && r->status == 0)
                return id;
        return 0;
    }
    std::optional<sim::host::sensorhub::Response> Sub(uint32_t id, uint32_t type,
                                                      std::vector<uint8_t> payload) {
        SubPacket h{};
        h.type = type;
        h.totalLength = static_cast<uint32_t>(sizeof h + payload.size());
        std::vector<uint8_t> in = Bytes(h);
        in.insert(in.end(), payload.begin(), payload.end());
        return Ask(kAudio, id, kAudioHostCommand, in);
    }
    std::optional<sim::host::sensorhub::Response> Power(uint32_t id, const char* chain,
                                                        const char* state) {
        ClientPowerRequest r{};
        r.target = FourCC(chain);
        r.state = FourCC(state);
        return Ask(kAudio, id, kAudioClientPowerRequest, Bytes(r), Milliseconds(500));
    }
    uint32_t Word(const std::vector<uint8_t>& bytes, size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    }
};

TEST_P(Audio, AnnouncesItsGraphAndRefusesMalformedCommands) {
    Start();
    ASSERT_TRUE(BootUp());
    const uint32_t id = AudioId();
    ASSERT_NE(id, 0u) << LogText();
    EXPECT_EQ(Word(Get(kAudio, id, 100)->reply, 0), FourCC("cntl"));
    // The whole platform graph: 32 nodes and 9 client managers.
    const uint32_t nodes = Word(Get(kAudio, id, 101)->reply, 0);
    ASSERT_EQ(nodes, 32u) << LogText();
    EXPECT_EQ(Word(Get(kAudio, id, 102)->reply, 0), 9u);
    const auto managers = Get(kAudio, id, 108);
    ASSERT_TRUE(managers && managers->status == 0 && managers->reply.size() >= 40);
    EXPECT_EQ(Word(managers->reply, 0), 9u);
    const char* order[] = {"acmm", "apac", "aph ", "aphc", "aphd", "ahdc", "prkC", "lpai", "lai "};
    for (size_t i = 0; i < std::size(order); ++i)
        EXPECT_EQ(Word(managers->reply, 4 + 4 * i), FourCC(order[i])) << order[i];
    auto first = Sub(id, kAudioCommandGetDeviceId, U32(0));
    ASSERT_TRUE(first && first->status == 0);
    EXPECT_EQ(Word(first->reply, 0), FourCC("edtC"));
    auto last = Sub(id, kAudioCommandGetDeviceId, U32(nodes - 1));
    EXPECT_EQ(Word(last->reply, 0), FourCC("lai "));
    EXPECT_EQ(Word(Sub(id, kAudioCommandGetDeviceId, U32(nodes))->reply, 0), 0xFFFFFFFFu);
    // A total length past what arrived, and a request shorter than its record, are refused.
    SubPacket lying{};
    lying.type = kAudioCommandGetDeviceId;
    lying.totalLength = 4096;
    std::vector<uint8_t> in = Bytes(lying);
    in.resize(in.size() + 4);
    EXPECT_EQ(Ask(kAudio, id, kAudioHostCommand, in)->status, kSNXErrorBadArgument);
    ClientPowerRequest r{};
    std::vector<uint8_t> shortRequest = Bytes(r);
    shortRequest.resize(47);
    EXPECT_EQ(Ask(kAudio, id, kAudioClientPowerRequest, shortRequest)->status,
              kSNXErrorBadArgument);
}

TEST_P(Audio, MicrophoneRampReachesTheHostGaplessOnceItsClientRuns) {
    Start();
    ASSERT_TRUE(BootUp());
    // The bottom speaker's amplifier comes up on the audio run loop after boot; the path is
    // asked for once it is done.
    RunFor(Milliseconds(800));
    const uint32_t id = AudioId();
    ASSERT_NE(id, 0u);
    // The listening chain runs the path, but the mailbox waits for its own client.
    auto lai = Power(id, "lai ", "runn");
    ASSERT_TRUE(lai) << LogText();
    ASSERT_EQ(lai->status, 0u) << LogText();
    RunFor(Milliseconds(200));
    EXPECT_TRUE(host->ReportsOf(kAudio, kAudioRecordLive).empty());
    EXPECT_GT(vigilBoard->microphones.framesRead(), 1000u);
    auto lpai = Power(id, "lpai", "runn");
    ASSERT_TRUE(lpai);
    ASSERT_EQ(lpai->status, 0u) << LogText();
    RunFor(Milliseconds(300));
    const auto history = host->ReportsOf(kAudio, kAudioRecordHistory);
    ASSERT_EQ(history.size(), 1u) << LogText();
    const auto live = host->ReportsOf(kAudio, kAudioRecordLive);
    ASSERT_GE(live.size(), 5u);
    // The history (channel 0 of every frame, oldest first) goes out first and ends with the
    // frame just before the first live one.
    const auto& all = host->reports();
    const auto at = [&](uint16_t code) {
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].endpoint == kAudio && all[i].header.code == code)
                return i;
        return all.size();
    };
    EXPECT_LT(at(kAudioRecordHistory), at(kAudioRecordLive));
    // Its length counts the audio header and the samples, not the stream block between them.
    std::vector<uint8_t> h = history[0].payload;
    h.insert(h.end(), history[0].tail.begin(), history[0].tail.end());
    ASSERT_EQ(history[0].header.length + 20, h.size());
    ASSERT_GT(h.size(), 56u + 2);
    const size_t kept = (h.size() - 56) / 2;
    auto sample = [](const std::vector<uint8_t>& bytes, size_t i) {
        int16_t s;
        std::memcpy(&s, bytes.data() + 56 + 2 * i, 2);
        return static_cast<uint16_t>(s);
    };
    for (size_t i = 1; i < kept; ++i)
        ASSERT_EQ(static_cast<uint16_t>(sample(h, i) - sample(h, i - 1)), 4u) << i;
    EXPECT_EQ(static_cast<uint16_t>(sample(live[0].payload, 0) - sample(h, kept - 1)), 4u);
    // Every live record carries whole frames of the ramp, each record continuing the last.
    int64_t expected = -1;
    for (const auto& report : live) {
        ASSERT_GT(report.payload.size(), 56u);
        const size_t samples = (report.payload.size() - 56) / 2;
        for (size_t i = 0; i < samples; ++i) {
            int16_t s;
            std::memcpy(&s, report.payload.data() + 56 + 2 * i, 2);
            if (expected < 0)
                expected = static_cast<uint16_t>(s);
            ASSERT_EQ(static_cast<uint16_t>(s), static_cast<uint16_t>(expected)) << i;
            ++expected;
        }
    }
    EXPECT_EQ(vigilBoard->microphones.overrunFrames(), 0u);
    // Bring-up, the DSP's power and clock and the amplifiers' start all succeeded: no failure
    // line carries a success status.
    const std::string log = LogText();
    EXPECT_EQ(log.find(", stat 0\n"), std::string::npos) << log;
}

TEST_P(Audio, LevelMeterReadsTheToneWithinTwoPercent) {
    Config config;
    config.board.sound = sim::world::Sound::Tone(1000, 16384);
    Start(config);
    ASSERT_TRUE(BootUp());
    const uint32_t id = AudioId();
    ASSERT_NE(id, 0u);
    ASSERT_EQ(Power(id, "lai ", "runn")->status, 0u) << LogText();
    RunFor(Seconds(1));
    std::vector<uint8_t> q = U32(FourCC("rms "));
    const auto property = U32(206);
    q.insert(q.end(), property.begin(), property.end());
    q.resize(12);
    auto r = Sub(id, kAudioCommandDeviceGetProperty, q);
    ASSERT_TRUE(r && r->status == 0);
    ASSERT_EQ(Word(r->reply, 0), 16u);
    // The mean square of the scaled tone: (16384 x 10^1.25 / 32768)^2 / 2, computed apart.
    const double oracle = std::pow(16384 * std::pow(10.0, 1.25) / 32768, 2) / 2;
    for (int c = 0; c < 4; ++c) {
        float level;
        std::memcpy(&level, r->reply.data() + 4 + 4 * c, 4);
        EXPECT_NEAR(level, oracle, oracle * 0.02) << c;
    }
}

TEST_P(Audio, SilentMicrophonesAndAStuckClockLeaveThePathWaitingNotBroken) {
    Config config;
    config.prepare = [](sim::sensorhub::VigilBoard& b) {
        b.microphones.setSilent(true);
        b.audioClocks.setStuckBusy(true);
    };
    Start(config);
    ASSERT_TRUE(BootUp());
    const uint32_t id = AudioId();
    ASSERT_NE(id, 0u);
    // The clock's change never shows as done: logged, and the path still comes up.
    EXPECT_NE(LogText().find("timeout waiting for value"), std::string::npos) << LogText();
    ASSERT_EQ(Power(id, "lai ", "runn")->status, 0u) << LogText();
    ASSERT_EQ(Power(id, "lpai", "runn")->status, 0u) << LogText();
    RunFor(Milliseconds(200));
    EXPECT_TRUE(host->ReportsOf(kAudio, kAudioRecordLive).empty());
    // Once the microphones speak, their frames come, after the bottom speaker's amplifier, which
    // comes up on the same run loop from boot on, is done.
    vigilBoard->microphones.setSilent(false);
    RunFor(Milliseconds(1500));
    EXPECT_FALSE(host->ReportsOf(kAudio, kAudioRecordLive).empty());
}

TEST_P(Audio, ZombieModeSetsTheNodesAsideAndKeepsAnswering) {
    Patch([](sim::host::PatchBay& bay) { bay.Set(FourCC("adbg"), uint32_t{0x80000000}); });
    Start();
    ASSERT_TRUE(BootUp());
    EXPECT_NE(LogText().find("vgl-audio ZOMBIE MODE"), std::string::npos) << LogText();
    const uint32_t id = AudioId();
    ASSERT_NE(id, 0u);
    std::vector<uint8_t> q = U32(FourCC("mca0"));
    const auto state = U32(100);
    q.insert(q.end(), state.begin(), state.end());
    q.resize(12);
    auto r = Sub(id, kAudioCommandDeviceGetProperty, q);
    ASSERT_TRUE(r && r->status == 0);
    EXPECT_EQ(Word(r->reply, 4), FourCC("zomb"));
    std::vector<uint8_t> set = U32(FourCC("mca0"));
    for (uint32_t w : {111u, 4u, 1u}) {
        const auto b = U32(w);
        set.insert(set.end(), b.begin(), b.end());
    }
    EXPECT_EQ(Sub(id, kAudioCommandDeviceSetProperty, set)->status, kSNXErrorOffline);
}

SCENARIO_ON_BOTH_CORES(Audio);

}  // namespace
}  // namespace vigil_tests
