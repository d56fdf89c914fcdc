/*
 * Builds a complete configuration image in a growing byte vector: header, detector parameters,
 * front end, normaliser, network, models and arena, in that order. Sections are added at the
 * vector's current end and their offsets kept in a local header, which is written over the front
 * once all are known. One channel table sets both the tone frequencies and the network weights, so
 * the tones a test plays are the ones the network scores.
 */
#include "sensorhub/audio/voicetrigger/data/SyntheticTriggerModel.h"

#include <cmath>
#include <cstring>

#include "sensorhub/audio/voicetrigger/FrontEnd.h"
#include "sensorhub/audio/voicetrigger/TriggerImage.h"

namespace {

constexpr uint32_t kRate = 16000;
constexpr uint32_t kChannels = 26;
constexpr float kHighEdge = 7999;
// Values have to stay within 3 … 24, because the network also weighs the channels two below and
// two above.
constexpr uint32_t kToneChannel[kSyntheticTones] = {6, 12, 18};  // 1-based mel channels
constexpr uint32_t kOutputs = 1 + kSyntheticTones;               // filler, then one per tone
constexpr float kFillerLogit = 5;
// At 100 frames a second, a tone of 0.3 s lasts 30 frames.
constexpr float kToneDuration = static_cast<float>(kSyntheticToneSeconds * 100);  // frames

// Writes the bytes of `value` at `at`, growing the image with zeros if they reach past its end;
// with `at` equal to the size it appends. It uses memcpy because `at` need not be aligned for T.
template <typename T>
void Put(std::vector<uint8_t>& image, size_t at, const T& value) {
    if (image.size() < at + sizeof value)
        image.resize(at + sizeof value);
    std::memcpy(image.data() + at, &value, sizeof value);
}

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
size_t Align4(size_t at) {
    return (at + 3) & ~size_t{3};
}

}  // namespace

// The 26 centres divide the mel range into 27 equal gaps; the return line turns mel back into Hz.
// Tone 0, channel 6, lies 6/27 of the way up, at about 525 Hz. `i` must be below kSyntheticTones.
double SyntheticToneFrequency(uint32_t i) {
    const double spacing = MelOf(kHighEdge) / (kChannels + 1);
    return 700.0 * (std::pow(10.0, kToneChannel[i] * spacing / 2595.0) - 1.0);
}

std::vector<uint8_t> SyntheticTriggerImage() {
    std::vector<uint8_t> image(sizeof(TriggerImageHeader));
    TriggerImageHeader header{};
    std::memcpy(header.magic, kTriggerImageMagic, sizeof header.magic);
    header.version = kTriggerImageVersion;

    DetectorParameters a{};
    a.sampleRate = kRate;
    a.keywordModel = 0;
    a.fillerModel = 1;
    a.fillerSeconds = 1;
    a.endMargin = 0;
    a.frameSkip = 0;
    a.checkpointState = 0;
    // The phrase reaches an average of about 3 per frame by its end, noise stays below -7.
    a.primaryThreshold = 2.0f;
    a.checkpointThreshold = 0;
    a.holdOffSeconds = kSyntheticHoldOffSeconds;
    header.detectorOffset = static_cast<uint32_t>(image.size());
    Put(image, image.size(), a);

    FrontEndParameters b{};
    b.frameShift = 100000;
    b.windowLength = 250000;
    b.preEmphasis = 0.97f;
    b.subtractMean = 1;
    b.hamming = 1;
    b.logFilterbank = 1;
    b.channels = kChannels;
    b.lowEdge = -1;
    b.highEdge = kHighEdge;
    b.frequencyScale = 1;
    b.cepstra = 12;
    b.lifter = 22;
    b.withC0 = 1;
    b.floorB = 1;
    b.deltaWindow = 2;
    b.accelerationWindow = 2;
    header.frontEndOffset = static_cast<uint32_t>(image.size());
    Put(image, image.size(), b);
    header.normaliserOffset = static_cast<uint32_t>(image.size());
    Put(image, image.size(), NormaliserParameters{});

    // One log-softmax layer: a tone's score is its channel's log energy against the channels
    // two away on either side, which cancels the filters' growing widths under broadband noise.
    const size_t d = Align4(image.size());
    const char name[] = "synthetic tones";
    NetworkHeader net{};
    std::memcpy(net.magic, kNetworkMagic, sizeof net.magic);
    net.inputSize = kChannels;
    net.outputSize = kOutputs;
    net.layerCount = 1;
    net.contextFrames = 1;
    net.nameLength = sizeof name - 1;
    Put(image, d, net);
    // The name's 15 characters are padded to 16, which keeps the layer table aligned to 4.
    image.resize(d + sizeof net + Align4(net.nameLength));
    std::memcpy(image.data() + d + sizeof net, name, net.nameLength);
    const size_t table = image.size();
    // The blob holds 4 × 26 weights and 4 biases, 108 floats or 432 bytes.
    Put(image, table, LayerRecord{2, kOutputs, 0, (kOutputs * kChannels + kOutputs) * 4});
    const size_t blob = image.size();
    float w[kOutputs][kChannels] = {};
    for (uint32_t t = 0; t < kSyntheticTones; t++) {
        const uint32_t c = kToneChannel[t] - 1;
        w[t + 1][c] = 2.0f;
        w[t + 1][c - 2] = -1.0f;
        w[t + 1][c + 2] = -1.0f;
    }
    for (uint32_t o = 0; o < kOutputs; o++)
        for (uint32_t i = 0; i < kChannels; i++)
            Put(image, blob + (o * kChannels + i) * 4, w[o][i]);
    // The filler's weights are all zero, so its score before the softmax is its bias of 5 whatever
    // the sound; a tone has to score more than that to beat it.
    for (uint32_t o = 0; o < kOutputs; o++)
        Put(image, blob + (kOutputs * kChannels + o) * 4, o == 0 ? kFillerLogit : 0.0f);
    header.networkOffset = static_cast<uint32_t>(d);
    header.networkSize = static_cast<uint32_t>(image.size() - d);

    header.modelsOffset = static_cast<uint32_t>(image.size());
    const size_t e = image.size();
    // The order here gives the models their indices: the keyword is 0 and the filler 1, as
    // keywordModel and fillerModel say above. Each model starts with its number of states.
    Put(image, e, uint32_t{2});
    Put(image, image.size(), kSyntheticTones);
    // Output 0 belongs to the filler, so tone t uses output t + 1.
    for (uint32_t t = 0; t < kSyntheticTones; t++)
        Put(image, image.size(), ModelState{t + 1, kToneDuration});
    Put(image, image.size(), uint32_t{1});
    Put(image, image.size(), ModelState{0, 100.0f});
    header.modelsSize = static_cast<uint32_t>(image.size() - e);

    header.arenaOffset = static_cast<uint32_t>(Align4(image.size()));
    header.arenaSize = 10240;  // the detector takes 9728 bytes of it
    image.resize(header.arenaOffset + header.arenaSize);
    // Written last, over the space reserved at the start, because the offsets were not known until
    // the sections were in place.
    Put(image, 0, header);
    return image;
}
