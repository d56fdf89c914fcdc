// The vision resize filter against the ISP model: a frame is programmed, waits for the block's
// DMA-done interrupt and goes on with the frame's buffers.

#include "camera/backend/VisionResize/CVisionResize.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/records/sFrameExtraInfo.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CPipe.h"
#include "kfx/os/kernel.h"
#include "sim/core/device.h"
#include "tests/isp/IspBench.h"

namespace {

using isp::testing::IspBench;
using kfx::os::kWaitForever;

// The status register and bit of the block's DMA-done source.
constexpr uint32_t kDoneStatus = 0x78;
// Bit 2, the same value as the filter's own kDoneBit (1 << 2), raised here by hand in place of a
// real DMA.
constexpr uint32_t kDoneBit = 4;
// The block's two banks, somewhere no other model lies.
constexpr uint64_t kBank0 = 0x3'0000'0000;
// Each bank is mapped with 0x20000 bytes, so the first ends at 0x3'0002'0000 and the step of
// 0x10'0000 to the next leaves the windows apart. The infrared banks continue with the same step.
constexpr uint64_t kBank1 = 0x3'0010'0000;

// Stands at the end of an output pipe and writes down what each message carried. It then gives the
// buffers back, which is what lets the tests tell from the pools' fill levels whether the filter
// kept a reference.
class COutSink : public CFilter {
public:
    COutSink() : CFilter("VisSink", nullptr, 55, 1, 0, 0) {}
    std::vector<uint32_t> frames;
    std::vector<size_t> counts;
    std::vector<bool> lastListed;
    std::vector<uint16_t> sizes;  // the width and height words of each message
    // What the frame's record says of the companion's image: whether it went out too.
    std::vector<uint8_t> companionMarks;

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override {
        uint32_t frame = 0;
        // A message with less than four bytes of extra data is recorded as frame 0 rather than
        // skipped, so the vectors keep one entry per message.
        if (extra && extraBytes >= 4)
            std::memcpy(&frame, extra, 4);
        frames.push_back(frame);
        counts.push_back(count);
        // The count includes empty slots, so a message may announce four buffers and still have
        // null in the last one. This vector tells the two cases apart.
        lastListed.push_back(count > 0 && buffers[count - 1] != nullptr);
        uint16_t wh[2] = {};
        // The two 16-bit words right after the frame number; they stay zero when the extra data is
        // shorter than eight bytes.
        if (extra && extraBytes >= 8)
            std::memcpy(wh, static_cast<const uint8_t*>(extra) + 4, 4);
        // Adds two entries per message, so message n has its width at index 2n and its height at
        // 2n + 1, unlike the other vectors.
        sizes.insert(sizes.end(), wh, wh + 2);
        // The output image comes first in the list and the frame's metadata buffer second. The
        // size is checked before the cast because nothing else here proves that the second buffer
        // holds metadata.
        if (count > 1 && buffers[1] && buffers[1]->PlaneSize(0) >= sizeof(sMetaData)) {
            const auto* m = static_cast<const sMetaData*>(buffers[1]->PlaneAddress(0));
            companionMarks.push_back(m->visionResizeSecondary);
        }
        // Slots may be null, as with the last one of a VHDR message. The metadata is read above
        // this loop, since a released buffer may be handed out again.
        for (size_t i = 0; i < count; ++i)
            if (buffers[i])
                buffers[i]->Release();
    }
};

// Runs one started filter between an input pipe and a recording sink, with register models for its
// banks. Send posts a frame and Done raises one DMA-done interrupt. Both then wait a moment, so
// that a test can check the state and the sink right after the call.
class VisionResizeTest : public IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        // The filter needs a state machine manager. When one exists already, `machines` stays null
        // and the delete in TearDown does nothing, so an instance of someone else survives the
        // test.
        if (!CFSM::instance)
            machines = new CFSM("FSMMan", nullptr);
        config = CConfigDrv::Instance(nullptr);
        // The models go onto the bus before the filter exists, so no register access of the
        // filter, from its construction on, can miss them.
        bus.Map(kBank0, 0x20000, banks[0]);
        bus.Map(kBank1, 0x20000, banks[1]);
        const size_t metaSize[] = {sizeof(sMetaData)};
        // The filter's default output of 216 by 256 at one byte per pixel, 55296 bytes.
        const size_t outSize[] = {216 * 256};
        const size_t align[] = {64};
        const size_t outBytes = CBufferPoolStatic::PoolSizeGet(2, 1, outSize, align);
        // Eight metadata buffers are enough for two frames of three buffers at once. A fill level
        // of eight later proves that every one of them came back.
        metas = new CBufferPoolStatic("visMeta", nullptr, 8, 1, metaSize, align, nullptr);
        outs = new CBufferPoolStatic("visOut", nullptr, TestMemory(outBytes), outBytes, 2, 1,
                                     outSize, align, nullptr);
        bus.Map(kIrBank0, 0x20000, irBanks[0]);
        bus.Map(kIrBank1, 0x20000, irBanks[1]);
        // SecondInput is virtual and is asked here rather than in a constructor, so the answer is
        // that of the derived fixture.
        vision = new CVisionResizeFennel("VisionRes0", nullptr, 50, 4, 0, SecondInput(),
                                         RegisterBlock(kBank0), RegisterBlock(kBank1),
                                         RegisterBlock(kIrBank0), RegisterBlock(kIrBank1));
        sink = new COutSink();
        in = new CPipe("ToVision", nullptr, 8);
        out = new CPipe("VisionOut", nullptr, 8);
        ASSERT_TRUE(vision->Valid());
        // The sink is running before the filter starts, so the first image already finds its
        // consumer.
        ASSERT_EQ(sink->Spawn(2048, 0, nullptr), 0);
        ASSERT_EQ(sink->Setup(), 0);
        ASSERT_EQ(sink->BindInput(0, out), 0);
        ASSERT_EQ(sink->Start(), 0);
        ASSERT_EQ(vision->BindInput(0, in), 0);
        ASSERT_EQ(vision->BindOutput(CVisionResizeFennel::kOutMain, out), 0);
        // Pipes and pool are bound before Start. The tests never rebind them, and derived fixtures
        // add their own outputs while the filter is running but before any frame is sent.
        ASSERT_EQ(vision->BindBufferPool(CVisionResizeFennel::kPoolMain, outs), 0);
        ASSERT_EQ(vision->Start(), 0);
    }
    // The filter goes first because it is bound to the pipes and pools deleted after it. Derived
    // fixtures delete it even earlier, for their own pipes, and set the pointer to null so that
    // the delete here has no effect.
    void TearDown() override {
        delete vision;
        delete sink;
        delete in;
        delete out;
        delete outs;
        delete metas;
        delete config;
        delete machines;
        IspBench::TearDown();
    }
    // `edit` fills in the frame's metadata further.
    template <typename Edit = void (*)(sMetaData&)>
    void Send(
        uint32_t frame, bool split = false, size_t count = 3, Edit edit = [](sMetaData&) {},
        uint32_t parity = 0) {
        std::vector<CBuffer*> list;
        for (size_t i = 0; i < count; ++i) {
            CBuffer* b = metas->Get(kWaitForever);
            // Buffers come back from the pool with their old contents. Without the clearing, a
            // flag such as vhdrResizeEnable or the companion mark of an earlier frame would leak
            // into this one.
            std::memset(b->PlaneAddress(0), 0, b->PlaneSize(0));
            list.push_back(b);
        }
        // The first buffer carries the metadata, so `count` must be at least 1. The others only
        // travel along and are counted at the far end.
        auto& meta = *static_cast<sMetaData*>(list[0]->PlaneAddress(0));
        meta.frameNumber = frame;
        meta.rawWidth = 1920;
        meta.rawHeight = 1080;
        meta.dualBankWrite = split;
        // Runs after the defaults above, so a test can override them as well as fill in more.
        edit(meta);
        sFrameExtraInfo info{};
        info.altFrame = parity;
        kfxMsg msg{};
        // The body size covers the buffer list and the extra record behind it. The receiver learns
        // from it how many extra bytes there are.
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0,
                                   static_cast<uint32_t>(kKfxMsgBufferListSize + sizeof info));
        msg.body.list.count = static_cast<uint32_t>(count);
        for (size_t i = 0; i < count; ++i)
            msg.body.list.buffers[i] = list[i];
        std::memcpy(msg.body.list.extra, &info, sizeof info);
        ASSERT_EQ(in->Post(&msg, kWaitForever), 0);
        // Gives up the test's own references. From here on only the pipeline keeps the buffers, so
        // the pool fills up again exactly when the last stage has let go.
        for (CBuffer* b : list)
            b->Release();
        Wait(1);
    }
    // Stands for one completion of the block. A frame in split mode needs two calls, any other
    // frame one.
    void Done() {
        isp->RaiseStatus(kDoneStatus, kDoneBit);
        Wait(1);
    }
    // Whether the filter has the second block, for an infrared companion input.
    virtual bool SecondInput() const { return false; }
    static constexpr uint64_t kIrBank0 = 0x3'0020'0000;
    static constexpr uint64_t kIrBank1 = 0x3'0030'0000;
    sim::RegisterFile irBanks[2] = {sim::RegisterFile("visionIr0"), sim::RegisterFile("visionIr1")};

    sim::RegisterFile banks[2] = {sim::RegisterFile("vision0"), sim::RegisterFile("vision1")};
    CFSM* machines = nullptr;
    CConfigDrv* config = nullptr;
    CBufferPoolStatic* metas = nullptr;
    CBufferPoolStatic* outs = nullptr;
    CVisionResizeFennel* vision = nullptr;
    COutSink* sink = nullptr;
    CPipe* in = nullptr;
    CPipe* out = nullptr;
};

TEST_F(VisionResizeTest, AFrameWaitsForItsDmaAndGoesOnWithItsBuffers) {
    Send(7);
    EXPECT_EQ(vision->State(), CVisionResizeFennel::kProcessing);
    EXPECT_TRUE(sink->frames.empty());
    Done();
    ASSERT_EQ(sink->frames.size(), 1u);
    EXPECT_EQ(sink->frames[0], 7u);
    // The output image followed by the three buffers that were sent.
    EXPECT_EQ(sink->counts[0], 4u);
    EXPECT_EQ(vision->State(), CVisionResizeFennel::kReady);
    // Both pools are full again: the image and the frame's buffers were neither leaked nor kept
    // for the next frame.
    EXPECT_EQ(outs->BufferInPoolGet(), 2u);
    EXPECT_EQ(metas->BufferInPoolGet(), 8u);
}

// Split mode writes through both banks, and each reports for itself. After the first signal the
// frame must stay inside, as half of its image may still be missing.
TEST_F(VisionResizeTest, ASplitFrameCompletesOnTheSecondSignal) {
    Send(1, true);
    Done();
    EXPECT_TRUE(sink->frames.empty());
    Done();
    EXPECT_EQ(sink->frames.size(), 1u);
}

TEST_F(VisionResizeTest, StopWaitsForTheFrameInTheBlockAndDropsWhatArrives) {
    Send(1);
    // The first frame still occupies the block, so this one can't be programmed and is what the
    // stop has to throw away.
    Send(2);  // queued
    // The stop is answered only once the block is done.
    bool doneRaised = false;
    // Stop blocks this task until the block is done, so the interrupt has to be scheduled
    // beforehand. The callback also notes the state at that moment, which can't be seen from
    // outside once Stop has returned.
    clock.After(sim::Microseconds(500), [&] {
        doneRaised = vision->State() == CVisionResizeFennel::kStopping;
        isp->RaiseStatus(kDoneStatus, kDoneBit);
    });
    ASSERT_EQ(vision->Stop(), 0);
    EXPECT_TRUE(doneRaised) << "the stop waited in Stopping for the block";
    EXPECT_EQ(vision->State(), CVisionResizeFennel::kIdle);
    // Only the first frame comes out. It was already in the block and is finished, while the
    // queued one ends without an image.
    EXPECT_EQ(sink->frames.size(), 1u);
    // The two frames had taken six of the eight buffers. A full pool shows that the dropped
    // frame's three were released too.
    EXPECT_EQ(metas->BufferInPoolGet(), 8u);
}

// A filter with the second block: the infrared companion's image goes out on the second output
// with the main one; without a buffer for it the frame still waits for the main image's DMA.
class VisionResizeIrTest : public VisionResizeTest {
protected:
    bool SecondInput() const override { return true; }
    void SetUp() override {
        VisionResizeTest::SetUp();
        const size_t size[] = {320 * 240};
        const size_t align[] = {64};
        const size_t bytes = CBufferPoolStatic::PoolSizeGet(2, 1, size, align);
        // Two buffers of 320 by 240, the companion size that the test puts into the metadata. That
        // image is not scaled, so the buffer must hold the whole input.
        irOuts = new CBufferPoolStatic("irOut", nullptr, TestMemory(bytes), bytes, 2, 1, size,
                                       align, nullptr);
        irPipe = new CPipe("IrOut", nullptr, 8);
        irSink = new COutSink();
        ASSERT_EQ(irSink->Spawn(2048, 0, nullptr), 0);
        ASSERT_EQ(irSink->Setup(), 0);
        ASSERT_EQ(irSink->BindInput(0, irPipe), 0);
        ASSERT_EQ(irSink->Start(), 0);
        ASSERT_EQ(vision->BindOutput(CVisionResizeFennel::kOutSecond, irPipe), 0);
        ASSERT_EQ(vision->BindBufferPool(CVisionResizeFennel::kPoolSecond, irOuts), 0);
        // The companion output is off by default even when the filter has the second block.
        // Binding the pipe and the pool alone would give no image.
        ASSERT_EQ(vision->PropertyWrite(0, CVisionResize::kPropIrOutput, 1), 0);
    }
    void TearDown() override {
        // Must come before the pipe and pool below, which the filter is bound to. The null keeps
        // the base fixture from deleting it twice.
        delete vision;
        vision = nullptr;
        delete irSink;
        delete irPipe;
        delete irOuts;
        VisionResizeTest::TearDown();
    }
    CBufferPoolStatic* irOuts = nullptr;
    CPipe* irPipe = nullptr;
    COutSink* irSink = nullptr;
};

TEST_F(VisionResizeIrTest, TheCompanionImageGoesOutWithTheMainOneAndNeverAlone) {
    const auto companion = [](sMetaData& m) {
        m.secondInWidth = 320;
        m.secondInHeight = 240;
    };
    Send(4, false, 3, companion);
    EXPECT_TRUE(sink->frames.empty());
    EXPECT_EQ(vision->State(), CVisionResizeFennel::kProcessing);
    Done();
    ASSERT_EQ(sink->frames.size(), 1u);
    ASSERT_EQ(irSink->frames.size(), 1u);
    EXPECT_EQ(irSink->frames[0], 4u);
    // One buffer fewer than the four of the main message for the same frame.
    EXPECT_EQ(irSink->counts[0], 3u);
    EXPECT_EQ(irOuts->BufferInPoolGet(), 2u);

    // No companion buffer: the main image is still written before it goes out.
    std::vector<CBuffer*> taken;
    // With a timeout of 0, Get returns null at once when the pool is empty, which ends the loop.
    // The buffers are held so that the next frame finds none.
    while (CBuffer* b = irOuts->Get(0))
        taken.push_back(b);
    Send(5, false, 3, companion);
    EXPECT_EQ(vision->State(), CVisionResizeFennel::kProcessing);
    EXPECT_EQ(sink->frames.size(), 1u) << "not before its DMA is done";
    Done();
    ASSERT_EQ(sink->frames.size(), 2u);
    EXPECT_EQ(irSink->frames.size(), 1u);
    // The held buffers go back before the fixture deletes their pool.
    for (CBuffer* b : taken)
        b->Release();
    EXPECT_EQ(metas->BufferInPoolGet(), 8u);
    // The frame history sends the companion's image on by this mark.
    EXPECT_EQ(sink->companionMarks, (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(irSink->companionMarks, (std::vector<uint8_t>{1}));
}

// A noise model that answers 160 per level index.
class CStepNoise final : public CVisionNoiseSource {
public:
    // Gives 0, 160, 320 and so on up to 5120 at index 32. A linear ramp makes a shifted or swapped
    // table entry show up in the checks.
    void VisionNoiseStd(const sMetaData&, uint32_t* out) override {
        for (size_t i = 0; i < kLevels; ++i)
            out[i] = static_cast<uint32_t>(160 * i);
    }
};

class VisionResizeVhdrTest : public VisionResizeTest {
protected:
    void SetUp() override {
        VisionResizeTest::SetUp();
        const size_t size[] = {480 * 270};
        const size_t align[] = {64};
        const size_t bytes = CBufferPoolStatic::PoolSizeGet(2, 1, size, align);
        vhdrOuts = new CBufferPoolStatic("vhdrOut", nullptr, TestMemory(bytes), bytes, 2, 1, size,
                                         align, nullptr);
        vhdrPipe = new CPipe("VhdrOut", nullptr, 8);
        // The filter is not told about it directly. It only has to exist before the first VHDR
        // frame, because that frame sets up the noise tables.
        noise = new CStepNoise();
        vhdrSink = new COutSink();
        ASSERT_EQ(vhdrSink->Spawn(2048, 0, nullptr), 0);
        ASSERT_EQ(vhdrSink->Setup(), 0);
        ASSERT_EQ(vhdrSink->BindInput(0, vhdrPipe), 0);
        ASSERT_EQ(vhdrSink->Start(), 0);
        ASSERT_EQ(vision->BindOutput(CVisionResizeFennel::kOutVhdr, vhdrPipe), 0);
        ASSERT_EQ(vision->BindBufferPool(CVisionResizeFennel::kPoolVhdr, vhdrOuts), 0);
    }
    void TearDown() override {
        delete vision;
        vision = nullptr;
        delete vhdrSink;
        delete noise;
        delete vhdrPipe;
        delete vhdrOuts;
        VisionResizeTest::TearDown();
    }
    // The last tone-curve entry that the bank's port took.
    uint32_t ToneTop(size_t bank) { return banks[bank].Read(0x244); }

    CStepNoise* noise = nullptr;
    COutSink* vhdrSink = nullptr;
    CPipe* vhdrPipe = nullptr;
    CBufferPoolStatic* vhdrOuts = nullptr;
};

TEST_F(VisionResizeVhdrTest, ASplitFrameGivesTwoQuarterImagesOnTheirOwnOutput) {
    const auto vhdrFrame = [](sMetaData& m) {
        m.vhdrResizeEnable = true;
        m.ae.exposureUs = 1000;
        m.ae.analogGain = 256;
        // The ratio becomes (1000 * 256) / (4000 * 256) = 0.25. The curve rises like a square
        // root, so a quarter of the signal halves the top value from 4094 to 2047.
        m.ae.sifrExposureUs = 4000;  // the second exposure is four times longer
        m.ae.sensorDigitalGain = 256;
        m.binW = 1;
    };
    // Split mode is needed because each bank produces one of the two images. Parity 1 makes bank 1
    // the one with the unscaled curve.
    Send(3, true, 3, vhdrFrame, /*parity=*/1);
    EXPECT_EQ(vision->State(), CVisionResizeFennel::kProcessing);
    // The bank of the frame's parity takes the plain curve, the other the one scaled by the
    // exposure ratio: both end at the top of the plain one's range only when not scaled.
    EXPECT_EQ(ToneTop(1), 4094u);
    EXPECT_EQ(ToneTop(0), 2047u);
    const auto& p = vision->VhdrParams();
    // A quarter of the 1920 by 1080 raw frame in each direction, hence the pool's buffer size of
    // 480 * 270.
    EXPECT_EQ(p.rvcWidth, 480u);
    EXPECT_EQ(p.rvcHeight, 270u);
    EXPECT_EQ(p.rvcScaleH, 127u);
    EXPECT_EQ(p.rvcScaleV, 63u);
    EXPECT_EQ(p.vnfStdLut[32], 320u);  // 160 * 32 / 16
    EXPECT_EQ(p.vnfDotLut[0], 8u);
    EXPECT_EQ(p.vnfDotLut[2], 9u);
    EXPECT_EQ(p.vnfDotLut[32], 16u);
    Done();
    EXPECT_TRUE(vhdrSink->frames.empty()) << "a split frame waits for both banks";
    Done();
    ASSERT_EQ(vhdrSink->frames.size(), 1u);
    EXPECT_EQ(vhdrSink->frames[0], 3u);
    EXPECT_EQ(vhdrSink->counts[0], 4u);
    EXPECT_FALSE(vhdrSink->lastListed[0]) << "a second buffer without sections stays behind";
    EXPECT_EQ(vhdrSink->sizes[0], 480u);
    EXPECT_EQ(vhdrSink->sizes[1], 270u);
    // A VHDR frame replaces the ordinary program, so the main output gets nothing for it.
    EXPECT_TRUE(sink->frames.empty());
    // Includes the second image's buffer, which was not listed in the message and so had to be
    // released by the filter itself.
    EXPECT_EQ(vhdrOuts->BufferInPoolGet(), 2u);
    EXPECT_EQ(metas->BufferInPoolGet(), 8u);
}

// Three reasons for a drop are tried in turn. Each must give all buffers back and leave the
// machine in Ready without an interrupt, since a block that was never programmed would not raise
// one.
TEST_F(VisionResizeVhdrTest, AFrameThatCannotBeProgrammedIsDroppedAndTheNextRuns) {
    const auto vhdrFrame = [](sMetaData& m) { m.vhdrResizeEnable = true; };
    // Not in split mode.
    Send(1, false, 3, vhdrFrame);
    EXPECT_EQ(vision->State(), CVisionResizeFennel::kReady);
    EXPECT_EQ(vhdrOuts->BufferInPoolGet(), 2u);
    EXPECT_EQ(metas->BufferInPoolGet(), 8u);
    // No VHDR buffers left.
    CBuffer* held[2] = {vhdrOuts->Get(kWaitForever), vhdrOuts->Get(kWaitForever)};
    Send(2, true, 3, vhdrFrame);
    EXPECT_EQ(vision->State(), CVisionResizeFennel::kReady);
    for (CBuffer* b : held)
        b->Release();
    EXPECT_EQ(metas->BufferInPoolGet(), 8u);
    // A frame whose first buffer cannot hold metadata.
    const size_t small[] = {16};
    const size_t align[] = {64};
    // A plane of 16 bytes is smaller than sMetaData, so the filter has to notice the size before
    // it reads a field. The pool lives on the stack and needs its buffer back before the test
    // ends.
    CBufferPoolStatic smalls("small", nullptr, 1, 1, small, align, nullptr);
    kfxMsg msg{};
    sFrameExtraInfo info{};
    msg.header = KfxHeaderWord(kKfxMsgBuffers, 0,
                               static_cast<uint32_t>(kKfxMsgBufferListSize + sizeof info));
    msg.body.list.count = 1;
    msg.body.list.buffers[0] = smalls.Get(kWaitForever);
    std::memcpy(msg.body.list.extra, &info, sizeof info);
    ASSERT_EQ(in->Post(&msg, kWaitForever), 0);
    msg.body.list.buffers[0]->Release();
    Wait(1);
    // The drop path released the message's reference although it could not read any metadata from
    // the frame.
    EXPECT_EQ(smalls.BufferInPoolGet(), 1u);
    // Ordinary frames go on as before.
    Send(4);
    Done();
    ASSERT_EQ(sink->frames.size(), 1u);
    EXPECT_EQ(sink->frames[0], 4u);
    EXPECT_TRUE(vhdrSink->frames.empty());
}

// Both functions are static and work on their arguments alone, so no filter or bench is needed.
TEST(VisionResizeVhdrParams, ToneCurvesAndExposureRatio) {
    struct sCase {
        uint16_t black;
        double ratio;
        size_t k;
        uint32_t entry;
    };
    // With ratio 4, entry 16 already reaches the end of the range (16 * 4 = 64) and clips at 4095.
    // With a pedestal of 4096, entries 2 and 4 give 0 rather than a negative value, while the last
    // entry still reaches 4094.
    const sCase cases[] = {
        {0, 1.0, 0, 0},        {0, 1.0, 16, 2047},   // a quarter of the range: half the curve
        {0, 1.0, 64, 4094},    {0, 0.25, 64, 2047},  // scaled down
        {0, 4.0, 16, 4095},                          // scaled up, clipped at white
        {4096, 1.0, 4, 0},     {4096, 1.0, 2, 0},    // at and below the pedestal
        {4096, 1.0, 64, 4094},
    };
    for (const sCase& c : cases) {
        uint32_t lut[CVisionResizeFennel::sVhdrVisPipeParam::kToneLevels];
        CVisionResizeFennel::VhdrToneCurve(c.black, c.ratio, lut);
        EXPECT_EQ(lut[c.k], c.entry) << "black " << c.black << " ratio " << c.ratio << " k " << c.k;
    }
    sMetaData meta{};
    // Exposure time and gain both count: (2000 * 512) / (1000 * 256) = 4.
    meta.ae.exposureUs = 2000;
    meta.ae.analogGain = 512;
    meta.ae.sifrExposureUs = 1000;
    meta.ae.sensorDigitalGain = 256;
    EXPECT_FLOAT_EQ(CVisionResizeFennel::VhdrExposureRatio(meta), 4.0f);
    meta.ae.sifrExposureUs = 0;  // no second exposure: the curves stay alike
    EXPECT_FLOAT_EQ(CVisionResizeFennel::VhdrExposureRatio(meta), 1.0f);
}

TEST_F(VisionResizeTest, FormatsAboveSixAreIgnored) {
    ASSERT_EQ(vision->OutputFormatSet(5), 0);
    // The call still returns 0, so a caller can't tell from the result that the format was not
    // taken. The earlier 5 stays in force.
    ASSERT_EQ(vision->OutputFormatSet(7), 0);
    EXPECT_EQ(vision->OutputFormat(), 5u);
}

}  // namespace

namespace {

TEST(VisionResizeDecimation, CodesFollowTheCropOverTheOutput) {
    struct sCase {
        sBTRect crop;
        uint32_t inWidth;
        bool minimum;
        uint32_t hcode, vcode, hsub, vsub;
    };
    // The ratios are whole numbers of crop over output: 1920 / 216 gives 8 and 1080 / 256 gives 4.
    // In the row with 17000 lines the vertical ratio is 66, which takes code 4, and the horizontal
    // direction is forced to code 1 with sub-sampling 1, where the plain minimum has 0.
    const sCase cases[] = {
        {{0, 0, 216, 256}, 1920, true, 1, 1, 0, 0},      // at least a factor 2
        {{0, 0, 216, 256}, 1920, false, 0, 0, 0, 0},     // none
        {{0, 0, 1920, 1080}, 1920, false, 2, 2, 1, 1},   // ratios 8 and 4
        {{0, 0, 216, 1080}, 1920, true, 1, 1, 0, 0},     // vertical alone, too narrow: dropped
        {{0, 0, 216, 17000}, 1920, false, 1, 4, 1, 3},   // vertical alone: horizontal too
        {{0, 0, 4000, 1080}, 4200, false, 2, 2, 1, 1},   // a wide input halves the ratio
        {{0, 0, 30000, 256}, 30000, false, 4, 0, 3, 0},  // 69 after halving
    };
    for (const sCase& c : cases) {
        // The output stays at the default 216 by 256, so the crop, the input width and the minimum
        // flag alone decide the codes.
        const auto d = CVisionResizeFennel::Decimation(c.crop, 216, 256, c.inWidth, c.minimum);
        EXPECT_EQ(d.hcode, c.hcode) << c.crop.width << "x" << c.crop.height;
        EXPECT_EQ(d.vcode, c.vcode) << c.crop.width << "x" << c.crop.height;
        EXPECT_EQ(d.hsub, c.hsub) << c.crop.width << "x" << c.crop.height;
        EXPECT_EQ(d.vsub, c.vsub) << c.crop.width << "x" << c.crop.height;
    }
}

}  // namespace
