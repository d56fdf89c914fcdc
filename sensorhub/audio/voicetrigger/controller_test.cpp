// The voice-trigger controller from the host's and the audio service's side: its states and
// commands, the synthetic phrase delivered as feed-node packets, and deliveries that outrun the
// voice-trigger thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "sensorhub/audio/voicetrigger/VoiceTriggerController.h"
#include "sensorhub/audio/voicetrigger/data/SyntheticTriggerModel.h"
#include "sim/core/bare_core.h"

namespace {

// Runs `body` as firmware on a bare native core: the controller takes a kit lock.
void RunOnCore(std::function<void()> body) {
    sim::RunOnBareCore(std::move(body), sim::Seconds(10));
}

// A queue that the test drains by hand, in place of the voice-trigger thread.
class ManualQueue final : public VoiceTriggerQueue {
public:
    std::vector<VoiceTriggerMessage> messages;
    Callback callback = nullptr;
    void* argument = nullptr;
    void setCallback(Callback c, void* a) override {
        callback = c;
        argument = a;
    }
    uint32_t stackSize() const override { return 6144; }
    uint32_t priority() const override { return 13; }
    uint32_t count() const override { return static_cast<uint32_t>(messages.size()); }
    SNXStatus tryAdd(const VoiceTriggerMessage& m) override {
        // Eight, like kCapacity of the service's queue, so that a ninth message is refused here
        // too.
        if (messages.size() == 8)
            return kSNXErrorNoResources;
        messages.push_back(m);
        return kSNXSuccess;
    }
    // Runs the callback on the caller's thread, in order of arrival. The callback must not add
    // messages: a push_back would invalidate the iterators of this loop.
    void drain() {
        for (const auto& m : messages)
            callback(argument, m);
        messages.clear();
    }
};

// One call of Send. The event bytes are copied, so they can be examined after the call whatever
// becomes of the controller's record.
struct Sent {
    uint32_t code;
    uint32_t count;
    std::vector<uint8_t> event;
};

// Shared by the tests of this file and not cleared between them, so a test that needs an image has
// to configure its own.
alignas(16) uint8_t gConfig[kVoiceTriggerConfigBufferSize];

// gtest makes a new fixture for each test, and with it a new engine, queue and controller. The
// setup is in Begin() and not in SetUp() because it has to run inside RunOnCore.
class Controller : public ::testing::Test {
protected:
    // Keeps the service's order: the lock first, then resetToInit, start and init. The run loop is
    // null, which is what the emulated trigger in the state test fails on.
    void Begin() {
        PLX_lock_init(&lock);
        engine.SetConfigurationBuffer(gConfig, sizeof gConfig);
        controller.resetToInit();
        EXPECT_EQ(controller.start(&Send, this), kSNXSuccess);
        controller.init(nullptr);
    }
    static SNXStatus Send(void* self, uint32_t code, const void* event, uint64_t size,
                          uint32_t count) {
        const auto* b = static_cast<const uint8_t*>(event);
        static_cast<Controller*>(self)->sent.push_back({code, count, {b, b + size}});
        return kSNXSuccess;
    }
    SNXStatus Command(uint32_t id, const void* in = nullptr, uint32_t size = 0) {
        uint32_t outSize = 0;
        return controller.processCommand(id, in, size, nullptr, &outSize);
    }
    // A failed ASSERT leaves this helper but not the test that called it; the test is marked as
    // failed and runs on.
    void Configure() {
        const auto image = SyntheticTriggerImage();
        ASSERT_EQ(Command(kVTCommandConfigure, image.data(), static_cast<uint32_t>(image.size())),
                  kSNXSuccess);
    }
    // One feed-node packet: a 36-byte header, then the samples.
    static std::vector<uint8_t> Packet(const int16_t* samples, uint32_t count,
                                       uint32_t type = kVTPacketSamples) {
        // totalLength counts the header as well: 1792 samples make 36 + 3584 = 3620 bytes, the
        // figure the drop test multiplies by two.
        std::vector<uint8_t> p(36 + count * 2);
        VoiceTriggerPacketHeader h{};
        h.type = type;
        h.totalLength = static_cast<uint32_t>(p.size());
        std::memcpy(p.data(), &h, sizeof h);
        std::memcpy(p.data() + 36, samples, count * 2);
        return p;
    }
    // Drains after every packet, so at most one message waits and no length of audio leads to a
    // drop. The last packet may be short. Time stamps are in µs at 62.5 a sample: the second
    // packet gets 1000 + 1792 × 1000 / 16 = 113000.
    void Deliver(const std::vector<int16_t>& audio) {
        for (size_t at = 0; at < audio.size(); at += 1792) {
            const auto n = static_cast<uint32_t>(std::min<size_t>(1792, audio.size() - at));
            const auto p = Packet(audio.data() + at, n);
            EXPECT_EQ(controller.audioInput(p.data(), p.size(), 1000 + at * 1000 / 16, at),
                      kSNXSuccess);
            queue.drain();
        }
    }

    // Lock, engine and queue are declared ahead of the controller because it is constructed with
    // all three.
    PLX_lock lock;
    TovraVGLVoiceTriggerEngine engine;
    ManualQueue queue;
    TovraVGLVoiceTriggerController controller{engine, queue, lock};
    std::vector<Sent> sent;
};

// The generator is taken by reference, so that successive calls carry on one sequence instead of
// repeating the same noise. The clamp comes before the cast because converting a double outside
// the int16_t range is undefined.
std::vector<int16_t> Noise(double seconds, std::mt19937& random) {
    std::normal_distribution<double> gauss(0, 600);
    std::vector<int16_t> x(static_cast<size_t>(seconds * 16000));
    for (auto& v : x)
        v = static_cast<int16_t>(std::clamp(gauss(random), -32768.0, 32767.0));
    return x;
}

// Three tones of 0.3 × 16000 = 4800 samples, 14400 in all, each starting at phase zero.
std::vector<int16_t> Phrase() {
    std::vector<int16_t> x;
    for (uint32_t t = 0; t < kSyntheticTones; t++)
        for (size_t i = 0; i < static_cast<size_t>(kSyntheticToneSeconds * 16000); i++)
            x.push_back(static_cast<int16_t>(
                8000 * std::sin(2 * M_PI * SyntheticToneFrequency(t) * i / 16000)));
    return x;
}

// One controller is led through its states in order, so each expectation rests on the commands
// before it.
TEST_F(Controller, StatesFollowTheHostsCommands) {
    RunOnCore([&] {
        Begin();
        EXPECT_EQ(controller.property(kPropertyState), kVTStateReady);
        EXPECT_EQ(Command(kVTCommandStart), kSNXErrorNotReady);
        std::vector<uint8_t> tooLarge(kVoiceTriggerConfigBufferSize + 1);
        EXPECT_EQ(
            Command(kVTCommandConfigure, tooLarge.data(), static_cast<uint32_t>(tooLarge.size())),
            kSNXErrorNoResources);
        Configure();
        EXPECT_EQ(controller.property(kPropertyState), kVTStateConfigured);
        EXPECT_EQ(Command(kVTCommandStart), kSNXSuccess);
        // Starting twice is no error. A configure while running is one, and it must leave the
        // state as it was.
        EXPECT_EQ(Command(kVTCommandStart), kSNXSuccess);
        EXPECT_EQ(controller.property(kPropertyState), kVTStateRunning);
        EXPECT_EQ(Command(kVTCommandConfigure), kSNXErrorBusy);
        EXPECT_EQ(controller.property(kPropertyState), kVTStateRunning);
        // Reset goes back to configured, not to ready: the image outlives it.
        EXPECT_EQ(Command(kVTCommandReset), kSNXSuccess);
        EXPECT_EQ(controller.property(kPropertyState), kVTStateConfigured);
        // Size 0 re-reads the image the engine holds.
        EXPECT_EQ(Command(kVTCommandConfigure), kSNXSuccess);
        // Without a run loop the emulated trigger cannot be armed.
        const uint8_t after3[] = {0, 3};
        EXPECT_EQ(Command(kVTCommandTest, after3, 2), kSNXErrorInternal);
        // Differs from `after3` in the first byte alone, so it is that byte which turns the answer
        // from an internal error into a bad argument.
        const uint8_t unknown[] = {1, 3};
        EXPECT_EQ(Command(kVTCommandTest, unknown, 2), kSNXErrorBadArgument);
        EXPECT_EQ(Command(99), kSNXErrorUnsupported);

        uint32_t value = 0, size = 4;
        EXPECT_EQ(controller.getProperty(kPropertyConfigBufferSize, &value, &size), kSNXSuccess);
        EXPECT_EQ(value, kVoiceTriggerConfigBufferSize);
        EXPECT_EQ(controller.getProperty(21, &value, &size), kSNXErrorUnsupported);
        // One byte less than the value needs: the property is refused, not cut short.
        size = 3;
        EXPECT_EQ(controller.getProperty(0, &value, &size), kSNXErrorNoResources);
        EXPECT_EQ(controller.setProperty(7, &value, 4), kVTErrorNotWritable);
        EXPECT_EQ(controller.setProperty(8, &value, 4), kSNXErrorBadArgument);

        char hello[80] = {};
        // Goes in as the room available and comes back as the length of the text with its
        // terminating zero, hence the + 1 below.
        uint32_t helloSize = sizeof hello;
        EXPECT_EQ(controller.processCommand(kVTCommandHello, nullptr, 0, hello, &helloSize),
                  kSNXSuccess);
        EXPECT_EQ(helloSize, std::strlen(kVoiceTriggerVersion) + 1);
        EXPECT_STREQ(hello, kVoiceTriggerVersion);
    });
}

// One second of noise, the phrase, half a second of noise, the phrase again and another second of
// noise: 16000 + 14400 + 8000 + 14400 + 16000 = 68800 samples.
TEST_F(Controller, ThePhraseSendsOneTriggerEvent) {
    RunOnCore([&] {
        Begin();
        Configure();
        ASSERT_EQ(Command(kVTCommandStart), kSNXSuccess);
        std::mt19937 random(5);
        auto audio = Noise(1, random);
        const auto phrase = Phrase();
        audio.insert(audio.end(), phrase.begin(), phrase.end());
        const auto tail = Noise(0.5, random);
        audio.insert(audio.end(), tail.begin(), tail.end());
        audio.insert(audio.end(), phrase.begin(), phrase.end());  // within the hold-off
        const auto end = Noise(1, random);
        audio.insert(audio.end(), end.begin(), end.end());
        Deliver(audio);

        // An ASSERT, because the lines below read sent[0], which an empty vector does not have.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].code, kVTEventTrigger);
        EXPECT_EQ(sent[0].count, 1u);
        EXPECT_EQ(sent[0].event.size(), 156u);
        EXPECT_EQ(controller.property(kPropertyTriggers), 1u);
        // Rounds up for the short last packet: 68800 samples fill 38 packets and leave 704
        // samples, so 39 are counted.
        EXPECT_EQ(controller.property(kPropertyPackets), (audio.size() + 1791) / 1792);
        EXPECT_EQ(controller.property(kPropertyPayloadBytes), audio.size() * 2);
        // With the queue drained, the expected figure is one 36-byte header for each packet: 39 ×
        // 36 = 1404.
        EXPECT_EQ(controller.property(kPropertyPendingBytes),
                  controller.property(kPropertyPackets) * 36u);
        EXPECT_EQ(controller.property(kPropertyDropped), 0u);
    });
}

// Six deliveries with no drain between them. ManualQueue would take eight, so the limit of four
// that shows here is not the queue's.
TEST_F(Controller, DeliveriesBeyondTheFeedNodesRingAreDroppedAndCounted) {
    RunOnCore([&] {
        Begin();
        Configure();
        ASSERT_EQ(Command(kVTCommandStart), kSNXSuccess);
        std::mt19937 random(9);
        const auto audio = Noise(1792 * 6 / 16000.0, random);
        // The feed node's ring: four packets whose storage comes round again.
        std::vector<uint8_t> ring[4];
        std::vector<SNXStatus> statuses;
        for (int i = 0; i < 6; i++) {
            // Packets 4 and 5 replace the contents of slots 0 and 1 while the first deliveries
            // from those slots are still waiting to be read.
            ring[i % 4] = Packet(audio.data() + i * 1792, 1792);
            statuses.push_back(controller.audioInput(ring[i % 4].data(), ring[i % 4].size(), 0, 0));
        }
        EXPECT_EQ(statuses,
                  (std::vector<SNXStatus>{0, 0, 0, 0, kSNXErrorNoResources, kSNXErrorNoResources}));
        EXPECT_EQ(controller.property(kPropertyDropped), 2u);
        // Dropped bytes include the header, 3620 a packet, while the payload count below has the
        // 3584 sample bytes alone.
        EXPECT_EQ(controller.property(kPropertyDroppedBytes), 2u * 3620);
        // The feed node rewrites its storage; what the thread reads is what was delivered.
        for (auto& p : ring)
            std::fill(p.begin(), p.end(), 0xEE);
        // If the callback read the ring itself, it would find a total length of 0xEEEEEEEE, far
        // past the delivery, and would count no packets instead of four.
        queue.drain();
        EXPECT_EQ(controller.property(kPropertyPackets), 4u);
        EXPECT_EQ(controller.property(kPropertyPayloadBytes), 4u * 3584);
        // With the copies free again, deliveries are taken.
        EXPECT_EQ(controller.audioInput(ring[0].data(), 36 + 20, 0, 0), kSNXSuccess);
    });
}

// Packets are turned away at two points. audioInput refuses by the delivered size, while a bad
// header is noticed when the message is run; that is why `empty` and `overlong` are accepted and
// yet never counted.
TEST_F(Controller, PacketsWithoutSamplesOrPastTheirDeliveryAreNotRun) {
    RunOnCore([&] {
        Begin();
        Configure();
        ASSERT_EQ(Command(kVTCommandStart), kSNXSuccess);
        const int16_t samples[4] = {};
        auto empty = Packet(samples, 0);
        auto overlong = Packet(samples, 4);
        VoiceTriggerPacketHeader h;
        std::memcpy(&h, overlong.data(), sizeof h);
        h.totalLength = 3000;  // more than the 44 bytes delivered
        std::memcpy(overlong.data(), &h, sizeof h);
        EXPECT_EQ(controller.audioInput(empty.data(), empty.size(), 0, 0), kSNXSuccess);
        EXPECT_EQ(controller.audioInput(overlong.data(), overlong.size(), 0, 0), kSNXSuccess);
        // 20 bytes cannot hold the 36-byte header. The 4000 bytes further down fail at the other
        // end, being more than a full packet of 3620.
        EXPECT_EQ(controller.audioInput(overlong.data(), 20, 0, 0), kSNXErrorBadArgument);
        std::vector<uint8_t> huge(4000);
        EXPECT_EQ(controller.audioInput(huge.data(), huge.size(), 0, 0), kSNXErrorBadArgument);
        queue.drain();
        EXPECT_EQ(controller.property(kPropertyPackets), 0u);
    });
}

}  // namespace
