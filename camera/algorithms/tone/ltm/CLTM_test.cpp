#include "camera/algorithms/tone/ltm/CLTM.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "camera/algorithms/tone/ltm/CLTMDrvLTM52.h"
#include "kfx/testing/FrameworkTest.h"
#include "tests/camera/filters/filter_testing.h"

namespace {

using algorithms::testing::BufferListMessage;
using algorithms::testing::BufferWith;
using algorithms::testing::CMessageSink;
using algorithms::testing::PoolMake;

class LtmFilterTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        filter = new CLTMFennel("LTM", nullptr, 60);
        in = new CPipe("AlgoOutLTM", nullptr, 4);
        pool = PoolMake("ltmPool", 3, sizeof(sLTMMetaDataBuffer));
        inputs = PoolMake("inputs", 6, sizeof(sMetaData));
        ASSERT_EQ(filter->BindInput(1, in), 0);
        ASSERT_EQ(filter->BindBufferPool(0, pool), 0);
        ASSERT_EQ(filter->ParamsReset(4032, 3024), 0);
        thumb.assign(32 * 24 * 5, 20000);
        stat.thumbnailArea = 2048 << 16 | 1536;
        stat.thumbnailCellWidth = stat.thumbnailCellHeight = 64;
        stat.thumbnailStride = 5;
        stat.thumbnailBins = 64;
        stat.thumbnailAddress = reinterpret_cast<uintptr_t>(thumb.data());
        stat.thumbnailBytes = static_cast<uint32_t>(thumb.size() * 2);
        meta->ae.analogGain = meta->ae.sensorDigitalGain = meta->ae.digitalGain = 256;
        meta->ae.digitalGainRest = 256;
    }
    void Connect(int depth, int sinkPriority) {
        out = new CPipe("ltmOut", nullptr, depth);
        sink = new CMessageSink("history", 1, sinkPriority);
        ASSERT_EQ(filter->BindOutput(0, out), 0);
        ASSERT_EQ(sink->BindInput(0, out), 0);
        ASSERT_EQ(sink->Start(), 0);
        ASSERT_EQ(filter->Start(), 0);
    }
    void TearDown() override {
        delete filter;
        delete sink;
        delete in;
        delete out;
        delete pool;
        delete inputs;
        FrameworkTest::TearDown();
    }
    void Frame(uint8_t deliveryMode = 0) {
        CBuffer* s = BufferWith(inputs, stat);
        CBuffer* m = BufferWith(inputs, *meta);
        uint8_t extra[40] = {};
        extra[37] = deliveryMode;
        const kfxMsg message = BufferListMessage({s, m}, extra, sizeof(extra));
        ASSERT_EQ(in->Post(&message, kfx::os::kWaitForever), 0);
        s->Release();
        m->Release();
        meta->frameNumber++;
    }
    const CLTMDrvLTM52& Driver() const { return *static_cast<CLTMDrvLTM52*>(filter->Driver()); }

    CLTMFennel* filter = nullptr;
    CMessageSink* sink = nullptr;
    CPipe* in = nullptr;
    CPipe* out = nullptr;
    CBufferPoolStatic* pool = nullptr;
    CBufferPoolStatic* inputs = nullptr;
    std::vector<uint16_t> thumb;
    sCLRProcHITHStat stat{};
    std::unique_ptr<sMetaData> meta = std::make_unique<sMetaData>();
};

TEST_F(LtmFilterTest, EachFrameGetsItsBufferUnlessSuspended) {
    Connect(4, 40);
    Frame();
    RunOthers();
    ASSERT_EQ(sink->received.size(), 1u);
    const auto& b = sink->received[0].As<sLTMMetaDataBuffer>(0);
    EXPECT_EQ(b.frameNumber, 0u);
    EXPECT_EQ(b.columns, 8);
    EXPECT_EQ(b.rows, 6);
    EXPECT_EQ(b.historyWord, 0u);
    // Suspended: the driver still runs every frame, and nothing goes out.
    ASSERT_EQ(filter->UpdateSuspend(true), 0);
    thumb.assign(thumb.size(), 50000);
    Frame();
    RunOthers();
    EXPECT_EQ(sink->received.size(), 1u);
    EXPECT_NEAR(Driver().CurrentInput().cellPeakLuma[0], 50000 / 65535.0f, 1e-5);
    EXPECT_EQ(pool->BufferInPoolGet(), 3u);
}

TEST_F(LtmFilterTest, FullOutputInDeliveryModeTwoGivesUpItsOldestBuffer) {
    // The consumer runs only when the test waits: two frames meet a pipe of one.
    Connect(1, 70);
    Frame(2);
    Frame(2);
    RunOthers();
    ASSERT_EQ(sink->received.size(), 1u);
    EXPECT_EQ(sink->received[0].As<sLTMMetaDataBuffer>(0).frameNumber, 1u);
    EXPECT_EQ(pool->BufferInPoolGet(), 3u);
}

TEST_F(LtmFilterTest, CommandsAreAnsweredAndTheVariantKeepsADriver) {
    Connect(4, 40);
    EXPECT_EQ(kfx::Call(*filter, kfx::Command<sAlgoCmd>{5}, sAlgoCmd{1}), kfx::kCmdUnknown);
    EXPECT_EQ(kfx::Call(*filter, kfx::Command<sAlgoCmd>{23}, sAlgoCmd{1}), kfx::kCmdUnknown);
    uint32_t value = 0;
    EXPECT_EQ(filter->PropertyRead(kLtmVariant, &value), 0);
    EXPECT_EQ(value, 1u);
    // No driver fills the variant slots: the filter keeps the one it has.
    CLTMDrv* driver = filter->Driver();
    EXPECT_EQ(filter->PropertyWrite(kLtmVariant, 0, kfx::os::kWaitForever), 0);
    EXPECT_EQ(filter->Driver(), driver);
    EXPECT_EQ(filter->PropertyRead(kLtmVariant, &value), 0);
    EXPECT_EQ(value, 0u);
    // The strength: set without waiting, clamped by the driver.
    EXPECT_EQ(filter->FilterStrengthSet(300, true), 0);
    uint32_t strength = 0;
    EXPECT_EQ(filter->FilterStrengthGet(&strength), 0);
    EXPECT_EQ(strength, 256u);
    EXPECT_EQ(filter->PropertyWrite(kLtmIirStrength, 300, kfx::os::kWaitForever), 0);
    EXPECT_EQ(filter->FilterStrengthGet(&strength), 0);
    EXPECT_EQ(strength, 300u);
    // Property 512 saves the strength in force and restores it.
    EXPECT_EQ(filter->PropertyWrite(kLtmIirBypass, 1, kfx::os::kWaitForever), 0);
    EXPECT_EQ(filter->PropertyWrite(kLtmIirBypass, 0, kfx::os::kWaitForever), 0);
    EXPECT_EQ(filter->FilterStrengthGet(&strength), 0);
    EXPECT_EQ(strength, 300u);
    // An N-shot outside suspension changes nothing.
    EXPECT_EQ(filter->ltmNShotUpdate(3), 0);
    EXPECT_EQ(filter->Driver()->NShotCount(), 0u);
    EXPECT_EQ(filter->ltmUpdateSuspend(), 0);
    EXPECT_EQ(filter->ltmNShotUpdate(3), 0);
    EXPECT_EQ(filter->Driver()->NShotCount(), 3u);
    EXPECT_EQ(filter->EnableRGBToneCurve(true), 0);
    EXPECT_TRUE(filter->RgbToneCurveEnabled());
}

}  // namespace
