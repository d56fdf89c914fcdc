// Network layers on small hand-made sections, and the checks that keep a forward pass inside
// the section the host wrote.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sensorhub/audio/voicetrigger/Network.h"

namespace {

// Builds tiny network sections in memory and checks that layers compute the expected outputs, that
// Build turns down inconsistent sections, and that frame history is primed and cleared. Section
// serialises LayerSpecs into header, name, records and blobs; Built owns those bytes and the
// arena, and its ok tells whether Build succeeded. Forward is run only after ok has been asserted.
struct LayerSpec {
    uint32_t type;
    uint32_t out;
    std::vector<uint8_t> blob;
};

template <typename T>
void Append(std::vector<uint8_t>& v, const T& value) {
    const auto* b = reinterpret_cast<const uint8_t*>(&value);
    v.insert(v.end(), b, b + sizeof value);
}
template <typename T>
std::vector<uint8_t> Blob(std::initializer_list<T> values) {
    std::vector<uint8_t> v;
    for (const T& x : values)
        Append(v, x);
    return v;
}

// Section D with the layers' blobs laid end to end.
std::vector<uint8_t> Section(uint32_t in, uint32_t frames, const std::vector<LayerSpec>& layers) {
    NetworkHeader h{};
    std::memcpy(h.magic, kNetworkMagic, 16);
    h.inputSize = in;
    h.outputSize = layers.back().out;
    h.layerCount = static_cast<uint32_t>(layers.size());
    h.contextFrames = frames;
    h.nameLength = 3;
    std::vector<uint8_t> d;
    Append(d, h);
    // Three letters and a terminator take four bytes, which puts the first layer record at byte
    // 56, where the refusal test patches it.
    d.insert(d.end(), {'n', 'e', 't', 0});
    // Offsets count from the first blob, not from the section's start. Each is rounded up to four,
    // so a 5-byte blob puts the next one at 8.
    uint32_t offset = 0;
    for (const auto& l : layers) {
        Append(d, LayerRecord{l.type, l.out, offset, static_cast<uint32_t>(l.blob.size())});
        offset += static_cast<uint32_t>((l.blob.size() + 3) & ~size_t{3});
    }
    for (const auto& l : layers) {
        d.insert(d.end(), l.blob.begin(), l.blob.end());
        // This padding has to agree with the rounding of the offsets above, which it does while
        // the blobs start on a multiple of four.
        d.resize((d.size() + 3) & ~size_t{3});
    }
    return d;
}

// The network reads its weights in place, so the section lives as long as it.
struct Built {
    alignas(16) uint8_t memory[16384];
    std::vector<uint8_t> section;
    TriggerArena arena;
    Network net;
    bool ok;
    explicit Built(std::vector<uint8_t> d) : section(std::move(d)) {
        arena.Open(memory);
        // Build gets the member, since d has been moved from and the network goes on reading these
        // bytes.
        ok = net.Build(section, arena);
    }
};

std::vector<uint8_t> Affine8Blob(uint32_t in, uint32_t out) {
    // Rows are padded to a multiple of 16 weights, so 20 inputs take 32 bytes. The padding holds 1
    // as well, so counting it as input would give 32 * 255 instead of 20 * 255.
    const uint32_t padded = (in + 15) & ~15u;
    std::vector<uint8_t> b(size_t{out} * padded, 1);
    for (uint32_t o = 0; o < out; o++)
        Append(b, int32_t{0});
    Append(b, 255.0f);
    return b;
}

TEST(Network, LayersMapTheirInputs) {
    struct Case {
        const char* name;
        uint32_t in;
        std::vector<LayerSpec> layers;
        std::vector<float> x;
        std::vector<float> want;
    };
    // Gather reads (first, count) pairs up to (0, 0): two from 0 and one from 5 give 10, 11, 15.
    // In the affine case the weights come first and then the bias: 1 + 2 + 0.5 = 3.5.
    const std::vector<Case> cases = {
        {"affine", 2, {{10, 1, Blob<float>({1, 2, 0.5f})}}, {1, 1}, {3.5f}},
        {"8-bit affine at full scale",
         20,
         {{12, 1, Affine8Blob(20, 1)}},
         std::vector<float>(20, 1.0f),
         {20 * 255.0f}},
        {"gather",
         6,
         {{18, 3, Blob<uint32_t>({0, 2, 5, 1, 0, 0})}},
         {10, 11, 12, 13, 14, 15},
         {10, 11, 15}},
        {"shift and scale, then clamp",
         2,
         {{3, 2, Blob<float>({1, 0.5f, -1, 2})}, {11, 2, {}}},
         {1, 3},
         {1, 1}},
        {"shared affine",
         4,
         {{17, 2, Blob<float>({1, 1, 0, 0})}, {21, 2, {}}},
         {1, 2, 3, 4},
         {3, 7}},
        {"log-softmax of equal scores",
         1,
         {{2, 2, Blob<float>({0, 0, 0, 0})}},
         {5},
         {-0.6931472f, -0.6931472f}},
    };
    // The shared affine's blob ends in its slice count.
    auto patched = cases;
    auto& shared = patched[4].layers[0].blob;
    // Replaces the last float with an integer 2. Both slices use weights 1, 1 and bias 0, so the
    // outputs are 1 + 2 = 3 and 3 + 4 = 7.
    shared.resize(shared.size() - 4);
    Append(shared, uint32_t{2});
    for (const auto& c : patched) {
        Built b(Section(c.in, 1, c.layers));
        ASSERT_TRUE(b.ok) << c.name;
        std::vector<float> y(c.want.size());
        b.net.Forward(c.x.data(), y.data());
        for (size_t i = 0; i < y.size(); i++)
            EXPECT_NEAR(y[i], c.want[i], 1e-4) << c.name << " [" << i << "]";
    }
}

TEST(Network, RefusesWhatWouldReadOutsideTheSection) {
    struct Case {
        const char* name;
        std::vector<uint8_t> section;
    };
    auto truncatedWeights = Section(2, 1, {{10, 1, Blob<float>({1, 2, 0.5f})}});
    // Claim a larger output: the blob no longer holds W and the bias.
    LayerRecord r;
    std::memcpy(&r, truncatedWeights.data() + 56, sizeof r);
    // Four outputs from two inputs need 8 weights and 4 biases, 48 bytes, while the blob holds 12.
    r.outputSize = 4;
    std::memcpy(truncatedWeights.data() + 56, &r, sizeof r);
    auto blobPastEnd = Section(2, 1, {{10, 1, Blob<float>({1, 2, 0.5f})}});
    // r still holds the first record, so the output goes back to 1 to leave only the offset wrong.
    r.outputSize = 1;
    r.blobOffset = 0x1000;
    std::memcpy(blobPastEnd.data() + 56, &r, sizeof r);
    auto badMagic = Section(2, 1, {{21, 2, {}}});
    badMagic[3] = 'X';
    const std::vector<Case> cases = {
        {"weights shorter than the layer", truncatedWeights},
        {"blob past the section", blobPastEnd},
        {"unknown layer type", Section(2, 1, {{5, 2, {}}})},
        {"gather source past the input", Section(2, 1, {{18, 1, Blob<uint32_t>({2, 1, 0, 0})}})},
        {"gather without its end", Section(2, 1, {{18, 1, Blob<uint32_t>({0, 1})}})},
        {"shared affine with no slices", Section(2, 1, {{17, 1, Blob<uint32_t>({0})}})},
        {"copy wider than its input", Section(2, 1, {{21, 3, {}}})},
        {"bad magic", badMagic},
        {"layer count past the section",
         [] {
             auto s = Section(2, 1, {{21, 2, {}}});
             // The header now claims 200 layers with a single record behind it.
             s[36] = 200;
             return s;
         }()},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(Built(c.section).ok) << c.name;
}

TEST(Splicer, CentredWindowStartsAfterItsLookAhead) {
    alignas(16) static uint8_t memory[4096];
    TriggerArena arena;
    arena.Open(memory);
    Splicer s;
    ASSERT_TRUE(s.Configure(5, 0, 1, Splicer::Mode::Centred, 0, 0, arena));
    std::vector<float> out(5);
    int pushes = 0;
    for (float v = 1; v <= 4; v++) {
        s.Push(&v);
        pushes++;
        // The window is centred on the first frame: two primed copies, frame 1 itself, then 2 and
        // 3 as look-ahead.
        if (s.Available() == s.LookAhead() + 1)
            break;
    }
    // Two copies of the first frame prime the history, so three pushes fill the window.
    EXPECT_EQ(pushes, 3);
    s.Read(out.data());
    EXPECT_EQ(out, (std::vector<float>{1, 1, 1, 2, 3}));
}

TEST(Splicer, TemporalContextTakesEveryStrideFrame) {
    // Two frames of one element, stride 1: the current frame and the one two back.
    Built b(Section(1, 1, {{14, 2, Blob<uint32_t>({0, 1})}}));
    ASSERT_TRUE(b.ok);
    std::vector<float> y(2);
    for (float v = 1; v <= 4; v++)
        b.net.Forward(&v, y.data());
    EXPECT_EQ(y, (std::vector<float>{2, 4}));
    // Without the reset the frame two back would be 3; after it, the next frame fills the whole
    // history.
    b.net.Reset();
    const float v = 9;
    b.net.Forward(&v, y.data());
    EXPECT_EQ(y, (std::vector<float>{9, 9}));
}

}  // namespace
