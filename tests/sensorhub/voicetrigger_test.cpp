// The voice trigger from the host's side, on its own endpoint.

#include <cstring>

#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

constexpr uint32_t kVoiceTrigger = 0x2c;  // its endpoint
constexpr uint32_t kVoiceTriggerId = 0x10000014;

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
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(hello->reply.data())),
              "TovraVGLVoiceTriggerController v11.5 built: Jan 15 202600:07:08");

    const auto feed = Get(kVoiceTrigger, kVoiceTriggerId, 0);
    const auto buffer = Get(kVoiceTrigger, kVoiceTriggerId, 2);
    const auto priority = Get(kVoiceTrigger, kVoiceTriggerId, 11);
    ASSERT_TRUE(feed && buffer && priority);
    EXPECT_EQ(U32Of(feed->reply), 0x76656c76u);  // 'velv'
    EXPECT_EQ(U32Of(buffer->reply), 40960u);
    EXPECT_EQ(U32Of(priority->reply), 13u);
    const auto write = Set(kVoiceTrigger, kVoiceTriggerId, 7, U32(1));
    ASSERT_TRUE(write);
    EXPECT_EQ(write->status, 0xe00002cfu);

    // Without the audio service the controller never becomes ready: commands find it offline.
    const auto start = Ask(kVoiceTrigger, kVoiceTriggerId, 35, {});
    ASSERT_TRUE(start);
    EXPECT_EQ(start->status, 0xe00002d7u);
}

}  // namespace
}  // namespace vigil_tests
