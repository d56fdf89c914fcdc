// The DSP FIFO halves and the wrapper-misc block over host memory, and a DSP thread that runs
// while the graph is at or above 'pwrd'.

#include <gtest/gtest.h>

#include <vector>

#include "sensorhub/audio/drivers/QuollThreads.h"
#include "sensorhub/framework/RunLoop.h"

namespace {

using namespace quoll_wmisc;

TEST(QuollFIFO, WatermarkAndEnableSitInTheirHalf) {
    static uint32_t wmisc[0x400 / 4];
    struct Case {
        uint8_t half;
        uint32_t watermark;
        uint32_t field;
    };
    for (const Case& c : {Case{0, 1, 0}, Case{0, 64, 63}, Case{0, 65, 0}, Case{1, 8, 7}}) {
        std::fill(std::begin(wmisc), std::end(wmisc), 0);
        TovraVGLAudioQuollFIFOComponent fifo(wmisc, c.half, 2);
        TovraVGLAudioQuollFIFOComponent::FIFOConfig config;
        config.watermark = c.watermark;
        ASSERT_EQ(fifo.configure(&config), kSNXSuccess);
        ASSERT_EQ(fifo.enable(true), kSNXSuccess);
        const uint32_t shift = c.half ? 16 : 0;
        EXPECT_EQ((wmisc[(kFifoControl + 8) / 4] >> shift) & 63, c.field) << c.watermark;
        EXPECT_NE(wmisc[(kFifoControl + 8) / 4] & (1u << (shift + 6)), 0u);
        // Disabling clears the half's watermark too.
        ASSERT_EQ(fifo.enable(false), kSNXSuccess);
        EXPECT_EQ(wmisc[(kFifoControl + 8) / 4], 0u);
    }
    TovraVGLAudioQuollFIFOComponent beyond(wmisc, 0, 14);
    TovraVGLAudioQuollFIFOComponent::FIFOConfig config;
    config.watermark = 1;
    EXPECT_EQ(beyond.configure(&config), kSNXErrorUnsupported);
    EXPECT_EQ(beyond.enable(true), kSNXErrorUnsupported);
    EXPECT_EQ(beyond.clearInterruptStatus(kQuollFifoKinds), kSNXErrorUnsupported);
}

TEST(QuollFIFO, InterruptKindsMapToEachHalfsBits) {
    static uint32_t wmisc[0x400 / 4];
    TovraVGLAudioQuollFIFOComponent half1(wmisc, 1, 0);
    wmisc[kFifoInterruptStatus / 4] = 1u << 3;  // half 1's kind 2
    EXPECT_EQ(half1.getInterruptStatus(), kQuollFifoKind2);
    struct Seen {
        uint32_t kinds = 0;
    } seen;
    const QuollFIFOCallback cb{[](void* c, uint32_t k) { static_cast<Seen*>(c)->kinds = k; }, &seen,
                               kQuollFifoKinds};
    ASSERT_EQ(half1.registerIntCallBack(true, &cb), kSNXSuccess);
    half1.handleInterrupt();
    EXPECT_EQ(seen.kinds, kQuollFifoKind2);
    // Write 1 to clear: the three bits of half 1.
    EXPECT_EQ(wmisc[kFifoInterruptStatus / 4], (1u << 3) | (1u << 4) | (1u << 5));
    const QuollFIFOCallback noContext{cb.callBackFunc, nullptr, 0};
    EXPECT_EQ(half1.registerIntCallBack(true, &noContext), kSNXErrorBadArgument);
}

TEST(QuollWMisc, ConfiguresTheMuxesAndFrameGenerator) {
    static uint32_t wmisc[0x400 / 4];
    TovraVGLAudioQuollWMiscComponent block(wmisc, 1, 0x3F, 0, 0);
    ASSERT_EQ(block.reset(), kSNXSuccess);
    EXPECT_EQ(wmisc[(kFrameGenMux + 4 * 68) / 4], 32u);
    ASSERT_EQ(block.configure(&kS6240QuollWMiscConfig), kSNXSuccess);
    EXPECT_EQ(wmisc[(kFrameGenMux + 4 * 12) / 4], 18u);
    EXPECT_EQ(wmisc[(kFrameGenMux + 4 * 6) / 4], 32u);  // not among the writes
    ASSERT_EQ(block.enable(true), kSNXSuccess);
    EXPECT_EQ(wmisc[kFrameGenSettingAB / 4], 0x1003Fu);
    ASSERT_EQ(block.enable(false), kSNXSuccess);
    EXPECT_EQ(wmisc[kFrameGenSettingAB / 4], 0u);
    const uint8_t stray[] = {200};
    auto bad = kS6240QuollWMiscConfig;
    bad.FrameGenMuxNum = stray;
    bad.numFrameGenMuxWrites = 1;
    EXPECT_EQ(block.configure(&bad), kSNXErrorBadArgument);
}

class HostWindow final : public DspRegion {
public:
    std::vector<uint8_t> memory = std::vector<uint8_t>(16 << 20);
    HostWindow() : DspRegion(0, 16 << 20, 0x24B000000) { mMapped = memory.data(); }
    uint32_t word(uint64_t at) const {
        uint32_t v;
        std::memcpy(&v, memory.data() + at, 4);
        return v;
    }
};

class Thread final : public QuollThreadDevice {
public:
    using QuollThreadDevice::QuollThreadDevice;
    SNXStatus step(uint32_t type) {
        bool pending = false;
        return _performStateChange(type, &pending);
    }
};

TEST(QuollThread, RunsFromPoweredUp) {
    HostWindow window;
    TovraVGLAudioFixedPropertyTable<40> table;
    Thread thread(platform::FourCC("hptc"), table, window, 92);
    const uint32_t run = 0xF01000 + 8 * 92;
    for (uint32_t type : {kUpToPreWarm0, kUpToPreWarm1})
        ASSERT_EQ(thread.step(type), kSNXSuccess);
    EXPECT_EQ(window.word(run), 0u);
    ASSERT_EQ(thread.step(kUpToPowered), kSNXSuccess);
    EXPECT_EQ(window.word(run), 1u);
    ASSERT_EQ(thread.step(kUpToRunning), kSNXSuccess);
    ASSERT_EQ(thread.step(kDownToPowered), kSNXSuccess);
    EXPECT_TRUE(thread.running());
    ASSERT_EQ(thread.step(kDownToPreWarm1), kSNXSuccess);
    EXPECT_EQ(window.word(run), 0u);
    EXPECT_FALSE(thread.running());
}

}  // namespace
