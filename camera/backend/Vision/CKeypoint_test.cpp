// The key-point loop: thresholds and shifts for the next frame from what the detector found.

#include "camera/backend/Vision/CKeypoint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camera/flow/services/CProcWindowService.h"
#include "camera/records/roi.h"
#include "camera/records/sFrameExtraInfo.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "kfx/os/kernel.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

using kfx::os::kWaitForever;
using Detection = CKeypointFennel::sDetection;
using State = CKeypointFennel::sKeyState;

// Gives all 25 blocks the same key count and threshold, so checking one block is enough. The
// parameters v and u become the response shift and the key-out shift; keyCount and the window stay
// zero.
Detection Uniform(uint16_t keys, uint16_t threshold, uint8_t v, uint8_t u, uint32_t clip,
                  uint32_t maxMag) {
    Detection d{};
    d.clipCount = clip;
    d.responseShift = v;
    d.keyOutShift = u;
    d.maxMagnitude = maxMag;
    for (size_t b = 0; b < CKeypointFennel::kBlocks; ++b) {
        d.keysPerBlock[b] = keys;
        d.thresholds[b] = threshold;
    }
    return d;
}

// One state adapts the thresholds and the response shift, the other the key-out shift alone, so
// each row shows the effect of one switch while the other is off.
TEST(KeypointLoop, ThresholdsAndShiftsFollowWhatTheDetectorFound) {
    State adaptive{};
    adaptive.adaptiveThresholds = 1;
    State keyOut{};
    keyOut.adaptiveKeyOutShift = 1;
    struct sCase {
        const char* what;
        State state;
        Detection d;
        uint16_t threshold;
        uint8_t r, k;
    };
    // Uniform's arguments are keys per block, threshold, response shift, key-out shift, clip count
    // and largest magnitude; the three numbers after it are the expected threshold, response shift
    // and key-out shift. The rows sit on both sides of the limits: clipping at shift 14 raises it
    // to 15 and doubles 1000 to 2000, while at 15 nothing moves. The key-out rows use 150, 300 and
    // 500 against the default magnitude limits of 200 and 450.
    const sCase cases[] = {
        {"clipped at the top shift", adaptive, Uniform(300, 1000, 15, 3, 5, 300), 1000, 15, 3},
        {"clipped below it doubles", adaptive, Uniform(300, 1000, 14, 3, 5, 300), 2000, 15, 3},
        {"few keys lower to 0", adaptive, Uniform(150, 80, 5, 3, 0, 300), 0, 5, 3},
        {"many keys stop at 65535", adaptive, Uniform(600, 65500, 5, 3, 0, 300), 65535, 5, 3},
        {"quiet frame halves", adaptive, Uniform(300, 1000, 5, 3, 0, 50), 500, 4, 3},
        {"not adaptive", State{}, Uniform(300, 1000, 5, 3, 5, 300), 400, 5, 3},
        {"weak keys lower k", keyOut, Uniform(300, 1000, 5, 3, 0, 150), 400, 5, 2},
        {"strong keys at 7 stay", keyOut, Uniform(300, 1000, 5, 7, 0, 500), 400, 5, 7},
        {"middling keys keep k", keyOut, Uniform(300, 1000, 5, 3, 0, 300), 400, 5, 3},
    };
    for (const sCase& c : cases) {
        const CKeypointFennel::sParams p = CKeypointFennel::Compute(c.state, c.d);
        EXPECT_EQ(p.thresholds[7], c.threshold) << c.what;
        EXPECT_EQ(p.responseShift, c.r) << c.what;
        EXPECT_EQ(p.keyOutShift, c.k) << c.what;
    }
    // A fixed threshold wins over adaptation: the same clipped detection gave 2000 in the table
    // above, and here 777 must come out.
    State fixed{};
    fixed.adaptiveThresholds = 1;
    fixed.useFixedThreshold = 1;
    fixed.fixedThreshold = 777;
    EXPECT_EQ(CKeypointFennel::Compute(fixed, Uniform(300, 1000, 14, 3, 5, 300)).thresholds[0],
              777u);
}

// Stands in for the consumer of the parameter buffers and keeps a copy of each payload for the
// tests to examine.
class CParamSink : public CFilter {
public:
    CParamSink() : CFilter("KeySink", nullptr, 55, 1, 0, 0) {}
    std::vector<std::vector<uint8_t>> params;

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) override {
        for (size_t i = 0; i < count; ++i)
            if (buffers[i]) {
                const auto* b = static_cast<const uint8_t*>(buffers[i]->PlaneAddress(0));
                // The bytes are copied before the release, because the pool may hand the block out
                // again afterwards.
                params.emplace_back(b, b + buffers[i]->Payload(0));
                buffers[i]->Release();
            }
    }
};

// Runs the real filter between two pipes, with the sink at the far end. Both pools are small and
// of known size, so a test can tell from the pool counts whether each buffer came back.
class KeypointTest : public kfx::testing::FrameworkTest {
protected:
    static constexpr size_t kDetectorBytes = 4096;
    // Large enough for the section at 1024 with its full key list: 1024 + 244 + 8 x 4096 = 34036
    // bytes.
    static constexpr size_t kHostBytes = 40000;
    static constexpr uint32_t kSection = 1024;

    void SetUp() override {
        FrameworkTest::SetUp();
        // One parameter buffer carries 108 bytes, which fits a 128-byte block.
        const size_t paramSize[] = {128};
        const size_t frameSize[] = {kHostBytes};
        const size_t align[] = {64};
        params = new CBufferPoolStatic("keyParams", nullptr, 2, 1, paramSize, align, nullptr);
        frames = new CBufferPoolStatic("keyFrames", nullptr, 4, 1, frameSize, align, nullptr);
        key = new CKeypointFennel("Key", nullptr, 57, 96, 1);
        sink = new CParamSink();
        in = new CPipe("ToKey", nullptr, 4);
        out = new CPipe("KeyOut", nullptr, 4);
        ASSERT_TRUE(key->Valid());
        // The sink is bound and running before the key-point filter starts, so the output pipe has
        // a reader from the first parameter buffer on.
        ASSERT_EQ(sink->Spawn(2048, 0, nullptr), 0);
        ASSERT_EQ(sink->Setup(), 0);
        ASSERT_EQ(sink->BindInput(0, out), 0);
        ASSERT_EQ(sink->Start(), 0);
        ASSERT_EQ(key->BindInput(0, 0, 0, in), 0);
        ASSERT_EQ(key->BindOutput(0, 0, 0, out), 0);
        ASSERT_EQ(key->BindBufferPool(0, 0, 0, params), 0);
        ASSERT_EQ(key->Start(), 0);
        ASSERT_EQ(key->ChannelStart(0), 0);
    }
    void TearDown() override {
        // The filters go before the pipes and pools they are bound to, since they may still use
        // them until they are deleted.
        delete key;
        delete sink;
        delete in;
        delete out;
        delete frames;
        delete params;
        FrameworkTest::TearDown();
    }
    // A detector output of `n` keys, magnitude 10 x i, the odd ones negative.
    void Send(uint32_t sequence, uint32_t n, CBuffer* host) {
        CBuffer* meta = frames->Get(kWaitForever);
        CBuffer* detector = frames->Get(kWaitForever);
        auto* b = static_cast<uint8_t*>(detector->PlaneAddress(0));
        std::memset(b, 0, kDetectorBytes);
        // Layout written here: key count at 8, 25 block counts from 12, 25 thresholds from 62, the
        // response and key-out shifts at 120 and 121, the sequence number at 124 and the key list
        // from 132.
        std::memcpy(b + 8, &n, 4);
        for (size_t k = 0; k < 25; ++k) {
            const uint16_t keys = 300, threshold = 1000;
            std::memcpy(b + 12 + 2 * k, &keys, 2);
            std::memcpy(b + 62 + 2 * k, &threshold, 2);
        }
        b[120] = 6;
        b[121] = 3;
        std::memcpy(b + 124, &sequence, 4);
        // The limit of 900 keeps the list inside the cleared bytes, ending at 132 + 4 x 900 =
        // 3732, even when the count word claims more keys.
        for (uint32_t i = 0; i < n && i < 900; ++i) {
            // A key packs x in bits 0-10, y in bits 11-21, the sign in bit 22 and the magnitude in
            // bits 23-31, hence the modulo 512. For i = 1 that is x 2, y 2, negative, magnitude
            // 10.
            const uint32_t w = (i + 1) | (2 * i) << 11 | (i % 2) << 22 | (10 * i % 512) << 23;
            std::memcpy(b + 132 + 4 * i, &w, 4);
        }
        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        // Slot 0 stays null from the initialisation. The host slot may be null too, as in the test
        // of the key limit.
        msg.body.list.count = 4;
        msg.body.list.buffers[1] = meta;
        msg.body.list.buffers[2] = host;
        msg.body.list.buffers[3] = detector;
        ASSERT_EQ(in->Post(&msg, kWaitForever), 0);
        // Only the references taken here are dropped; the host buffer stays with the caller, which
        // may send it again.
        meta->Release();
        detector->Release();
        // Gives the filter tasks time to run before the caller looks at the results.
        Sleep(1);
    }

    CBufferPoolStatic* params = nullptr;
    CBufferPoolStatic* frames = nullptr;
    CKeypointFennel* key = nullptr;
    CParamSink* sink = nullptr;
    CPipe* in = nullptr;
    CPipe* out = nullptr;
};

TEST_F(KeypointTest, ParametersGoDownstreamAndKeysIntoTheHostSection) {
    CBuffer* host = frames->Get(kWaitForever);
    auto* h = static_cast<uint8_t*>(host->PlaneAddress(0));
    // The fill makes untouched bytes visible: a zero read later must have been written by the
    // filter.
    std::memset(h, 0xEE, kHostBytes);
    // The word at 128 tells the filter where in the host buffer its section starts.
    std::memcpy(h + 128, &kSection, 4);
    ASSERT_EQ(key->PropertyWrite(0, CKeypointFennel::kPropResetThresh, 1), 0);
    ASSERT_EQ(key->PropertyWrite(0, CKeypointFennel::kPropDumpOnce, 1), 0);
    Send(0, 3, host);
    EXPECT_EQ(key->State(0)->dumpOnce, 0u) << "dumped once";
    ASSERT_EQ(sink->params.size(), 1u);
    // The 108 bytes hold a count, the 25 new thresholds from 4, the 25 old ones from 54, the new
    // shifts at 104 and 105 and those in force at 106 and 107.
    const std::vector<uint8_t>& p = sink->params[0];
    ASSERT_EQ(p.size(), 108u);
    uint32_t count = 0;
    std::memcpy(&count, p.data(), 4);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(p[104], 9u) << "reset response shift";
    EXPECT_EQ(p[105], 5u);
    EXPECT_EQ(p[106], 6u) << "the shifts in force";
    EXPECT_EQ(p[107], 3u);
    uint16_t threshold = 0, old = 0;
    std::memcpy(&threshold, p.data() + 4, 2);
    std::memcpy(&old, p.data() + 54, 2);
    EXPECT_EQ(threshold, 400u);
    EXPECT_EQ(old, 1000u);
    // Key 1: x 2, y 2, negative, magnitude 10; records past the last key are cleared.
    const uint8_t* s = h + kSection;
    uint32_t keys = 0;
    std::memcpy(&keys, s + 240, 4);
    EXPECT_EQ(keys, 3u);
    uint16_t x = 0, y = 0;
    int32_t magnitude = 0;
    std::memcpy(&x, s + 244 + 8, 2);
    std::memcpy(&y, s + 244 + 10, 2);
    std::memcpy(&magnitude, s + 244 + 12, 4);
    EXPECT_EQ(x, 2u);
    EXPECT_EQ(y, 2u);
    EXPECT_EQ(magnitude, -10);
    // These are the first byte after the three keys and the last byte of the 4096-record list;
    // neither may keep the 0xEE fill.
    EXPECT_EQ(s[244 + 8 * 3], 0u);
    EXPECT_EQ(s[244 + 8 * 4095 + 7], 0u);
    // A detector output of an older sequence number gives no parameters.
    Send(0, 3, host);
    EXPECT_EQ(sink->params.size(), 1u);
    host->Release();
    // Full pools show that the rejected second frame gave back its buffers as well.
    EXPECT_EQ(params->BufferInPoolGet(), 2u);
    EXPECT_EQ(frames->BufferInPoolGet(), 4u);
}

// The count word says 4097, one above the limit. The frame must leave no trace, neither parameters
// nor a step of frameCount, yet still return its buffers.
TEST_F(KeypointTest, KeyCountsBeyondTheLimitAreNotUsed) {
    Send(0, CKeypointFennel::kMaxKeys + 1, nullptr);
    EXPECT_TRUE(sink->params.empty());
    EXPECT_EQ(key->State(0)->frameCount, 0u);
    EXPECT_EQ(params->BufferInPoolGet(), 2u);
    EXPECT_EQ(frames->BufferInPoolGet(), 4u);
}

// The display shows the 32 strongest of 40 keys, strongest first, each a square of the key's
// size mapped onto the preview output and normalised to its size; with the display off the node
// carries only its count.
TEST_F(KeypointTest, TheStrongestKeysBecomeTheDisplayNode) {
    // Crops and output sizes are all 1000 x 1000, so a key keeps its pixel position and only the
    // division by 1000 remains.
    CProcWindowService windows("win", nullptr, 1, 4);
    sProcWindowRect rects{};
    sProcWindowSize sizes{};
    for (sBTRect& c : rects.crop)
        c = {0, 0, 1000, 1000};
    for (sProcWindowSizeEntry& e : sizes.size)
        e = {1000, 1000};
    ASSERT_EQ(windows.ProcWindowSet(0, 0, rects, sizes, {}), 0);
    // Forty keys, the strongest in the middle of the list.
    constexpr uint32_t kKeys = 40;
    std::vector<uint8_t> list(4 * kKeys);
    for (uint32_t i = 0; i < kKeys; ++i) {
        // The others reach 390 at most, so key 20 must move from the middle to the front; 500
        // still fits the 9-bit magnitude.
        const uint32_t magnitude = i == 20 ? 500 : 10 * i;
        const uint32_t w = (100 + i) | (200 + i) << 11 | magnitude << 23;
        std::memcpy(list.data() + 4 * i, &w, 4);
    }
    sMetaData meta{};
    meta.frameNumber = 7;
    meta.timestamp = 1234;
    CKeypointFennel::sDetection d{};
    d.keyCount = kKeys;
    State state{};
    sROIDisplayNode node{};
    key->KeyNode(state, meta, nullptr, d, list.data(), 0, node);
    EXPECT_EQ(node.count, 32u);
    EXPECT_EQ(node.frameNumber, 7u);
    EXPECT_EQ(node.rects[0].rect.width, 0.0f) << "display off: no entries";

    state.roiDisplay = 1;
    key->KeyNode(state, meta, nullptr, d, list.data(), 0, node);
    EXPECT_EQ(node.count, 32u);
    EXPECT_EQ(node.timestamp, 1234u);
    // Key 20 (x 120, y 220) first: a 16-pixel square around it on the 1000 x 1000 output.
    EXPECT_FLOAT_EQ(node.rects[0].rect.x, 0.112f);
    EXPECT_FLOAT_EQ(node.rects[0].rect.y, 0.212f);
    EXPECT_FLOAT_EQ(node.rects[0].rect.width, 0.016f);
    EXPECT_EQ(node.rects[0].colour, CKeypointFennel::kKeyDisplayType);
    // Then key 39, the strongest of the others, and magnitudes falling from there.
    EXPECT_FLOAT_EQ(node.rects[1].rect.x, (139 - 8) / 1000.0f);
    // KeyNode sorts the caller's list in place, so the order is read from the list itself; equal
    // magnitudes are allowed.
    for (uint32_t i = 1; i < 32; ++i) {
        uint32_t a = 0, b = 0;
        std::memcpy(&a, list.data() + 4 * (i - 1), 4);
        std::memcpy(&b, list.data() + 4 * i, 4);
        EXPECT_GE(a >> 23, b >> 23) << i;
    }
    // A key-size shift of 2 shows squares of 4 pixels.
    key->KeyNode(state, meta, nullptr, d, list.data(), 2, node);
    // The side is 16 >> 2 = 4, so key 20 starts at 120 - 2 = 118.
    EXPECT_FLOAT_EQ(node.rects[0].rect.x, 0.118f);
    EXPECT_FLOAT_EQ(node.rects[0].rect.width, 0.004f);
}

}  // namespace
