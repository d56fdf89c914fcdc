// The voice trigger from the host's side, on its own endpoint.

#include <cstring>

#include "sensorhub/abi/audio.h"
#include "sensorhub/audio/voicetrigger/data/SyntheticTriggerModel.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

constexpr uint32_t kVoiceTrigger = 0x2c;  // its endpoint
constexpr uint32_t kVoiceTriggerId = 0x10000014;

// Copies at most four bytes into a zeroed value, so a short reply is never read past its end: on a
// little-endian machine a one-byte reply of 0x0d gives 13, and an empty one gives 0.
uint32_t U32Of(const std::vector<uint8_t>& reply) {
    uint32_t v = 0;
    std::memcpy(&v, reply.data(), std::min<size_t>(4, reply.size()));
    return v;
}

TEST_P(Vigil, VoiceTriggerAnswersItsHost) {
    Start();
    ASSERT_TRUE(BootUp());
    const auto hello = Ask(kVoiceTrigger, kVoiceTriggerId, 33, {});
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->status, 0u);
    // The reply is read as a C string: the comparison ends at its first NUL and ignores any bytes
    // after that.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(hello->reply.data())),
              "TovraVGLVoiceTriggerController v11.5 built: Jan 15 202600:07:08");

    const auto feed = Get(kVoiceTrigger, kVoiceTriggerId, 0);
    const auto buffer = Get(kVoiceTrigger, kVoiceTriggerId, 2);
    const auto priority = Get(kVoiceTrigger, kVoiceTriggerId, 11);
    ASSERT_TRUE(feed && buffer && priority);
    EXPECT_EQ(U32Of(feed->reply), 0x76656c76u);  // 'velv'
    EXPECT_EQ(U32Of(buffer->reply), 40960u);
    EXPECT_EQ(U32Of(priority->reply), 13u);
    // Here a refusal is the expected result: the request must be answered, with this nonzero
    // status.
    const auto write = Set(kVoiceTrigger, kVoiceTriggerId, 7, U32(1));
    ASSERT_TRUE(write);
    EXPECT_EQ(write->status, 0xe00002cfu);

    // Ready once the audio service took its callback, but not configured yet.
    const auto start = Ask(kVoiceTrigger, kVoiceTriggerId, 35, {});
    ASSERT_TRUE(start);
    EXPECT_EQ(start->status, 0xe00002d8u);
    // Read after the refused start, to show that the refusal left the state as it was.
    const auto state = Get(kVoiceTrigger, kVoiceTriggerId, 1);
    ASSERT_TRUE(state);
    EXPECT_EQ(U32Of(state->reply), 0x72656479u);  // 'redy'
}

// The microphones hear the synthetic phrase, silence, the phrase again within the hold-off, and
// silence: the host hears one trigger.
TEST_P(Vigil, VoiceTriggerFiresOnceOnThePhraseHeardByTheMicrophones) {
    // The fixed slots fit three tones: silence in 0, the phrase in 1 to 3, the gap in 4, the
    // phrase again in 5 to 7. With a fourth tone the second loop would write past the array.
    static sim::world::SoundSegment phrase[8];
    const double tone = kSyntheticToneSeconds;
    phrase[0] = {0, 0, 1.0};
    for (uint32_t i = 0; i < kSyntheticTones; i++)
        phrase[1 + i] = {SyntheticToneFrequency(i), 2000, tone};
    phrase[4] = {0, 0, 0.5};
    for (uint32_t i = 0; i < kSyntheticTones; i++)
        phrase[5 + i] = {SyntheticToneFrequency(i), 2000, tone};
    Config config;
    config.board.sound = sim::world::Sound::Sequence(phrase, 8);
    Start(config);
    ASSERT_TRUE(BootUp());

    const auto image = SyntheticTriggerImage();
    // The model image has to go in with 34 before 35 starts the trigger; without it the start gets
    // 0xe00002d8, as in the test above.
    const auto configure = Ask(kVoiceTrigger, kVoiceTriggerId, 34, image, Milliseconds(500));
    ASSERT_TRUE(configure);
    ASSERT_EQ(configure->status, 0u) << LogText();
    ASSERT_EQ(Ask(kVoiceTrigger, kVoiceTriggerId, 35, {})->status, 0u);

    // The listening chain runs the microphone path and with it the voice trigger's feed.
    uint32_t audio = 0;
    // Probes 33 ids and keeps the first that answers property 100 with status 0. An `audio` still
    // 0 afterwards means that none did.
    for (uint32_t id = 0x10000000; id < 0x10000021 && !audio; ++id)
        if (auto r = Get(0x28, id, 100); r && r->status == 0)
            audio = id;
    ASSERT_NE(audio, 0u);
    ClientPowerRequest lai{};
    lai.target = platform::FourCC("lai ");
    lai.state = platform::FourCC("runn");
    const auto run = Ask(0x28, audio, kAudioClientPowerRequest, Bytes(lai), Milliseconds(500));
    ASSERT_TRUE(run && run->status == 0) << LogText();
    // The run must last past the second phrase, or a single trigger would say nothing about the
    // hold-off.
    RunFor(Seconds(4));

    const auto triggers = host->ReportsOf(kVoiceTrigger, 197);
    ASSERT_EQ(triggers.size(), 1u) << LogText();
    EXPECT_EQ(triggers[0].header.length, 156u);
    const auto packets = Get(kVoiceTrigger, kVoiceTriggerId, 9);
    ASSERT_TRUE(packets);
    // Shows that the feed kept delivering packets.
    EXPECT_GT(U32Of(packets->reply), 20u);
    EXPECT_EQ(U32Of(Get(kVoiceTrigger, kVoiceTriggerId, 18)->reply), 0u);  // nothing dropped
}

}  // namespace
}  // namespace vigil_tests
