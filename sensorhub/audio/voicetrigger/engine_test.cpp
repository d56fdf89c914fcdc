// The engine over whole configuration images: the synthetic tone phrase fires once, noise never
// does, nor a repeat within the hold-off; and every part of the image the host wrote is checked
// at Initialize.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "sensorhub/audio/voicetrigger/Detector.h"
#include "sensorhub/audio/voicetrigger/VoiceTriggerEngine.h"
#include "sensorhub/audio/voicetrigger/data/SyntheticTriggerModel.h"

namespace {

// Shared by the tests and not cleared between them; a test has to initialise its engine with its
// own image.
alignas(16) uint8_t gBuffer[kVoiceTriggerConfigBufferSize];

class Engine : public ::testing::Test {
protected:
    void SetUp() override { engine.SetConfigurationBuffer(gBuffer, sizeof gBuffer); }
    TovraVGLVoiceTriggerEngine engine;
};

// One recording that grows at its end with each call. The seed is fixed, so a run can be repeated.
struct Audio {
    std::mt19937 random{11};
    std::vector<int16_t> samples;

    void Noise(double seconds, double sigma = 600) {
        std::normal_distribution<double> gauss(0, sigma);
        for (size_t i = 0; i < static_cast<size_t>(seconds * 16000); i++)
            samples.push_back(static_cast<int16_t>(std::clamp(gauss(random), -32768.0, 32767.0)));
    }
    // No clamp is needed here: the tone peaks at 8000, and the noise would have to exceed 80 times
    // its deviation of 300 to leave the int16_t range.
    void Phrase() {
        std::normal_distribution<double> gauss(0, 300);
        for (uint32_t t = 0; t < kSyntheticTones; t++) {
            const double f = SyntheticToneFrequency(t);
            for (size_t i = 0; i < static_cast<size_t>(kSyntheticToneSeconds * 16000); i++)
                samples.push_back(static_cast<int16_t>(8000 * std::sin(2 * M_PI * f * i / 16000) +
                                                       gauss(random)));
        }
    }
};

struct Trigger {
    size_t block;
    uint64_t timeStamp;
    uint64_t sampleTime;
    uint64_t length;
};

// Runs the audio in packets of 1792 samples (one audio packet), as the service does.
std::vector<Trigger> RunPackets(TovraVGLVoiceTriggerEngine& engine,
                                const std::vector<int16_t>& audio) {
    std::vector<Trigger> triggers;
    constexpr size_t kBlock = 1792;
    for (size_t at = 0, block = 0; at < audio.size(); at += kBlock, block++) {
        const size_t n = std::min(kBlock, audio.size() - at);
        // Process is given the time and sample count at the block's end and moves both back when
        // it triggers. The first block goes in with 1000000 + 112000 = 1112000 µs and 1792
        // samples.
        uint64_t timeStamp = 1000000 + at * 1000000 / 16000 + n * 1000000 / 16000;
        uint64_t sampleTime = at + n;
        uint64_t length = 0;
        // Not a value of VoiceTriggerEvent, so a Process that leaves the event unwritten fails the
        // check below.
        int32_t event = -7;
        uint32_t score = 0;
        EXPECT_EQ(engine.Process(audio.data() + at, static_cast<int64_t>(n), &timeStamp,
                                 &sampleTime, &length, &event, &score),
                  kSNXSuccess);
        if (event == kTriggerFinal)
            triggers.push_back({block, timeStamp, sampleTime, length});
        else
            EXPECT_EQ(event, kTriggerNone);
    }
    return triggers;
}

TEST_F(Engine, ThePlantedPhraseFiresOnceAndNoiseNever) {
    const auto image = SyntheticTriggerImage();
    ASSERT_EQ(engine.Initialize(image.data(), static_cast<uint32_t>(image.size())), kSNXSuccess);

    Audio noise;
    noise.Noise(8);
    EXPECT_TRUE(RunPackets(engine, noise.samples).empty());

    // Clears what eight seconds of noise left in the detector, so that the second recording starts
    // afresh.
    ASSERT_EQ(engine.Reset(), kSNXSuccess);
    Audio a;
    a.Noise(1);
    const size_t phraseStart = a.samples.size();
    const size_t phraseEnd = phraseStart + static_cast<size_t>(0.9 * 16000);
    a.Phrase();
    a.Noise(0.5);
    a.Phrase();  // inside the two-second hold-off: nothing
    // A crossing within the hold-off starts it over, as the Decision test shows, so the quiet has
    // to outlast two seconds counted from the second phrase, not from the first trigger.
    a.Noise(2.5);
    const size_t quietEnd = a.samples.size();
    a.Phrase();  // the hold-off has run out
    a.Noise(1);
    const auto triggers = RunPackets(engine, a.samples);
    ASSERT_EQ(triggers.size(), 2u);
    // The third phrase starts at sample 92800, in block 51. The first trigger must come before
    // that block and the second no earlier.
    EXPECT_LT(triggers[0].block, quietEnd / 1792);
    EXPECT_GE(triggers[1].block, quietEnd / 1792);

    // The trigger's times are moved back by its length: L samples and L × 62.5 µs.
    const Trigger& t = triggers[0];
    // The last block may be short, so its end is limited to the end of the audio.
    const uint64_t blockEnd = std::min((t.block + 1) * 1792, a.samples.size());
    EXPECT_EQ(t.sampleTime, blockEnd - t.length);
    EXPECT_EQ(t.timeStamp, 1000000 + blockEnd * 1000000 / 16000 - t.length * 1000000 / 16000);
    // It fires within the phrase, on a path that starts where the phrase starts.
    EXPECT_GT(blockEnd, phraseStart);
    // A trigger is reported for the whole packet in which it falls, so the packet's end may lie up
    // to 1792 samples past the phrase.
    EXPECT_LE(blockEnd, phraseEnd + 1792);
    // Half a packet, 896 samples or 56 ms, is the tolerance for the start of the path.
    EXPECT_NEAR(static_cast<double>(blockEnd - t.length), phraseStart, 1792 / 2);

    const void* event = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(engine.GetEvent(kTriggerFinal, t.timeStamp, t.sampleTime, t.length, &event, &size),
              kSNXSuccess);
    ASSERT_EQ(size, 156u);
    VoiceTriggerEventRecord record;
    std::memcpy(&record, event, sizeof record);
    EXPECT_EQ(record.stateSize, 20u);
    EXPECT_EQ(record.triggerLength, t.length);
    EXPECT_EQ(engine.GetEvent(kTriggerEarly, 0, 0, 0, &event, &size), kSNXErrorBadArgument);
}

// The steps share one engine, so what Process and Reset return depends on the Initialize just
// before them. A wrong version leaves the engine idle but without errors, while an image too short
// for a header makes both calls fail.
TEST_F(Engine, HeaderFaults) {
    const auto good = SyntheticTriggerImage();
    uint32_t score = 0;
    int32_t event = 0;
    uint64_t ts = 0, st = 0, len = 0;
    const int16_t samples[160] = {};

    // Version 1: refused, and until the next image the detector does nothing without failing.
    auto v1 = good;
    v1[8] = 1;
    EXPECT_EQ(engine.Initialize(v1.data(), static_cast<uint32_t>(v1.size())), kSNXErrorNoResources);
    EXPECT_EQ(engine.Process(samples, 160, &ts, &st, &len, &event, &score), kSNXSuccess);
    EXPECT_EQ(event, kTriggerNone);
    EXPECT_EQ(engine.Reset(), kSNXSuccess);

    // Shorter than a header: refused, with no detector to run.
    EXPECT_EQ(engine.Initialize(good.data(), 47), kSNXErrorNoResources);
    EXPECT_EQ(engine.Process(samples, 160, &ts, &st, &len, &event, &score), kSNXErrorInternal);
    EXPECT_EQ(engine.Reset(), kSNXErrorInternal);

    // A null image and a size of 0 are bad arguments; an image larger than the buffer is a lack of
    // room.
    EXPECT_EQ(engine.Initialize(nullptr, 48), kSNXErrorBadArgument);
    EXPECT_EQ(engine.Initialize(good.data(), 0), kSNXErrorBadArgument);
    EXPECT_EQ(engine.Initialize(good.data(), kVoiceTriggerConfigBufferSize + 1),
              kSNXErrorNoResources);

    // Section F may end at the image's end, not one byte past it.
    EXPECT_EQ(engine.Initialize(good.data(), static_cast<uint32_t>(good.size())), kSNXSuccess);
    EXPECT_EQ(engine.Initialize(good.data(), static_cast<uint32_t>(good.size() - 1)),
              kSNXErrorNoResources);

    EXPECT_EQ(engine.Initialize(good.data(), static_cast<uint32_t>(good.size())), kSNXSuccess);
    uint8_t state[20];
    // One byte short of the 20-byte detector state. The size goes in as the room available and
    // comes back as the bytes used.
    uint32_t size = 19;
    EXPECT_EQ(engine.GetState(state, &size), kSNXErrorBadArgument);
    size = 20;
    EXPECT_EQ(engine.GetState(state, &size), kSNXSuccess);
    EXPECT_EQ(size, 20u);
}

// Offsets and indices from the host that would lead the detector outside the image.
TEST_F(Engine, RefusesImagesThatPointOutsideThemselves) {
    const auto good = SyntheticTriggerImage();
    TriggerImageHeader h;
    std::memcpy(&h, good.data(), sizeof h);
    DetectorParameters a;
    std::memcpy(&a, good.data() + h.detectorOffset, sizeof a);

    struct Case {
        const char* name;
        std::vector<uint8_t> image;
    };
    std::vector<Case> cases;
    // Each case edits its own copy of the good image, so faults do not add up from one case to the
    // next.
    auto with = [&](const char* name, auto edit) {
        auto image = good;
        edit(image);
        cases.push_back({name, image});
    };
    // The type of `value` sets how many bytes are overwritten, so a literal has to be as wide as
    // its field: 2u writes four bytes.
    auto putAt = [](std::vector<uint8_t>& image, size_t at, auto value) {
        std::memcpy(image.data() + at, &value, sizeof value);
    };
    // The image has two models, 0 and 1, so 2 is the first index past them.
    with("keyword model index past the models", [&](auto& i) {
        putAt(i, h.detectorOffset + offsetof(DetectorParameters, keywordModel), 2u);
    });
    with("filler model index past the models", [&](auto& i) {
        putAt(i, h.detectorOffset + offsetof(DetectorParameters, fillerModel), 9);
    });
    // The keyword has three states, so 4 lies past them whether they are counted from 0 or from 1.
    with("checkpoint past the keyword's states", [&](auto& i) {
        putAt(i, h.detectorOffset + offsetof(DetectorParameters, checkpointState), 4u);
    });
    // The keyword's first state follows the model count and its state count.
    with("state output index past the network", [&](auto& i) { putAt(i, h.modelsOffset + 8, 4u); });
    with("state count past section E", [&](auto& i) { putAt(i, h.modelsOffset + 4, 1000u); });
    // The models begin exactly where the network ends, so eight more bytes make the two overlap.
    with("network size past the models",
         [&](auto& i) { putAt(i, offsetof(TriggerImageHeader, networkSize), h.networkSize + 8); });
    // The layer record comes 64 bytes into the network, after its header and the padded name.
    with("layer blob offset past the network", [&](auto& i) {
        putAt(i, h.networkOffset + 64 + offsetof(LayerRecord, blobOffset), 0x10000u);
    });
    // A size this close to 2^32 would wrap round if it were added to an offset in 32 bits:
    // 0xFFFFFFF0 + 0x40 gives 0x30, which looks small enough.
    with("layer blob size past the network", [&](auto& i) {
        putAt(i, h.networkOffset + 64 + offsetof(LayerRecord, blobSize), 0xFFFFFFF0u);
    });
    with("network input unlike the features",
         [&](auto& i) { putAt(i, h.networkOffset + offsetof(NetworkHeader, inputSize), 13u); });
    // The synthetic image's detector takes 9728 bytes, far more than 1024.
    with("arena too small for the detector",
         [&](auto& i) { putAt(i, offsetof(TriggerImageHeader, arenaSize), 1024u); });
    with("front end flag that must be 0",
         [&](auto& i) { i[h.frontEndOffset + offsetof(FrontEndParameters, mustBeZero)] = 1; });
    // Four fields change together: front end, normaliser and an empty network all start where the
    // models begin, so the offsets still do not run backwards.
    with("section B past the image", [&](auto& i) {
        putAt(i, offsetof(TriggerImageHeader, frontEndOffset), h.networkOffset + h.networkSize);
        putAt(i, offsetof(TriggerImageHeader, normaliserOffset), h.networkOffset + h.networkSize);
        putAt(i, offsetof(TriggerImageHeader, networkOffset), h.networkOffset + h.networkSize);
        putAt(i, offsetof(TriggerImageHeader, networkSize), 0u);
    });

    for (const auto& c : cases) {
        EXPECT_EQ(engine.Initialize(c.image.data(), static_cast<uint32_t>(c.image.size())),
                  kSNXErrorNoResources)
            << c.name;
        // A refused image must leave no detector behind, not even one that is partly set up.
        EXPECT_FALSE(engine.HasDetector()) << c.name;
    }
    // The refusals must not stick: the same engine still takes the good image.
    EXPECT_EQ(engine.Initialize(good.data(), static_cast<uint32_t>(good.size())), kSNXSuccess);
}

// The calls pass a threshold of 4, a hold-off of 100 frames and 10 frames a call. The checkpoint
// threshold of 1e6f is out of reach, so the primary score alone decides.
TEST(Decision, HoldOffSwallowsASecondCrossingAndRearms) {
    Decision d;
    bool clear = false;
    float best = 5, checkpoint = -1e6f;
    // First crossing: a trigger, and the hold-off is armed for 100 frames.
    EXPECT_TRUE(Decide(d, best, checkpoint, clear, 4, 1e6f, 100, 10));
    EXPECT_TRUE(clear);
    EXPECT_EQ(best, -1e6f);
    // 50 frames later it crosses again: no trigger, and the hold-off starts over.
    best = -1e6f;
    // Five calls of 10 frames use up half the hold-off.
    for (int i = 0; i < 5; i++)
        EXPECT_FALSE(Decide(d, best, checkpoint, clear, 4, 1e6f, 100, 10));
    best = 6;
    EXPECT_FALSE(Decide(d, best, checkpoint, clear, 4, 1e6f, 100, 10));
    EXPECT_EQ(d.primaryHold, 100);
    best = -1e6f;
    // Ten calls of 10 frames run the renewed 100 down, after which the same score triggers again.
    for (int i = 0; i < 10; i++)
        EXPECT_FALSE(Decide(d, best, checkpoint, clear, 4, 1e6f, 100, 10));
    best = 6;
    EXPECT_TRUE(Decide(d, best, checkpoint, clear, 4, 1e6f, 100, 10));
}

// The best average stays far below its threshold of 4, while the checkpoint's 3 exceeds 2. The
// second call follows at once, inside the 50-frame hold-off, and gives nothing.
TEST(Decision, CheckpointAloneTriggersOutsideItsHoldOff) {
    Decision d;
    bool clear = false;
    float best = -1e6f, checkpoint = 3;
    EXPECT_TRUE(Decide(d, best, checkpoint, clear, 4, 2, 50, 10));
    checkpoint = 3;
    EXPECT_FALSE(Decide(d, best, checkpoint, clear, 4, 2, 50, 10));
}

}  // namespace
