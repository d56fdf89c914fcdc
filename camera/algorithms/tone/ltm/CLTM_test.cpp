/*
 * Drives a CLTMFennel filter end to end: a test posts messages into an input pipe, lets the other
 * threads run, then checks what a sink collected and what the driver holds. The fixture binds the
 * usual input and the buffer pool; Connect adds the output pipe and starts sink and filter, so it
 * has to come before the frames. Frame posts the fixture's current statistics and metadata, which
 * tests edit from one frame to the next. Pool counts near the end of several tests show that no
 * buffer stayed behind. Two small fakes answer for the face source and the processing windows.
 */
#include "camera/algorithms/tone/ltm/CLTM.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "camera/algorithms/tone/ltm/CLTMDrvLTM52.h"
#include "camera/common/util/face_region_source.h"
#include "camera/common/util/proc_windows.h"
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
        // Input 1 takes the current statistics. Input 0 stays unbound except in the test of the
        // older ones.
        ASSERT_EQ(filter->BindInput(1, in), 0);
        ASSERT_EQ(filter->BindBufferPool(0, pool), 0);
        ASSERT_EQ(filter->ParamsReset(4032, 3024), 0);
        // 32 x 24 samples of five words, the counts that 2048 / 64 and 1536 / 64 give below. The
        // buffer and the geometry in `stat` have to change together.
        thumb.assign(32 * 24 * 5, 20000);
        stat.thumbnailArea = 2048 << 16 | 1536;
        stat.thumbnailCellWidth = stat.thumbnailCellHeight = 64;
        stat.thumbnailStride = 5;
        stat.thumbnailBins = 64;
        // The record carries the raw address of `thumb`, so the vector must outlive the frames and
        // must not reallocate between them.
        stat.thumbnailAddress = reinterpret_cast<uintptr_t>(thumb.data());
        stat.thumbnailBytes = static_cast<uint32_t>(thumb.size() * 2);
        meta->ae.analogGain = meta->ae.sensorDigitalGain = meta->ae.digitalGain = 256;
        meta->ae.digitalGainRest = 256;
    }
    // Both ends of the output pipe are bound before either side starts. A failing ASSERT leaves
    // only this helper, not the test that called it.
    void Connect(int depth, int sinkPriority) {
        out = new CPipe("ltmOut", nullptr, depth);
        sink = new CMessageSink("history", 1, sinkPriority);
        ASSERT_EQ(filter->BindOutput(0, out), 0);
        ASSERT_EQ(sink->BindInput(0, out), 0);
        ASSERT_EQ(sink->Start(), 0);
        ASSERT_EQ(filter->Start(), 0);
    }
    void TearDown() override {
        // The filter goes first because the pipes and the pool are bound to it. Pointers that a
        // test never set are null, and deleting null does nothing.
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
        // The delivery mode travels as byte 37 of the message's extra bytes; the others stay 0.
        extra[37] = deliveryMode;
        const kfxMsg message = BufferListMessage({s, m}, extra, sizeof(extra));
        ASSERT_EQ(in->Post(&message, kfx::os::kWaitForever), 0);
        // The test gives up its own references here; from now on only the posted message accounts
        // for the two buffers.
        s->Release();
        m->Release();
        // Counted up after the post, so the first frame carries 0 and the second 1.
        meta->frameNumber++;
    }
    // The cast is unchecked: it holds only while the filter's driver really is a CLTMDrvLTM52.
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
    // Assigning the same length keeps the vector's storage, so the address in `stat` stays valid.
    // The new level, 50000 / 65535 or about 0.763, can reach the driver only if it ran while
    // suspended.
    thumb.assign(thumb.size(), 50000);
    Frame();
    RunOthers();
    EXPECT_EQ(sink->received.size(), 1u);
    EXPECT_NEAR(Driver().CurrentInput().cellPeakLuma[0], 50000 / 65535.0f, 1e-5);
    // All three buffers are back: neither the delivered frame nor the suspended one holds any.
    EXPECT_EQ(pool->BufferInPoolGet(), 3u);
}

// The newest faces of the frame's channel reach the driver in the tone mapping's stage of the
// frame's processing windows; without a record the driver keeps what it has.
struct sFaceSource final : CFaceRegionSource {
    _sROIInfoNode node{};
    // Negative means that there is no record; the test sets 0 to hand out `node`.
    int answer = -1;
    // 99 is a channel that no frame here carries, so a later 2 proves that the filter asked.
    size_t asked = 99;
    int NewestRegions(uint32_t kind, size_t camera, _sROIInfoNode* out) override {
        asked = camera;
        // In every other case `out` is left as the caller passed it.
        if (answer == 0 && kind == static_cast<uint32_t>(_eROIIndex::Faces))
            *out = node;
        return answer;
    }
};
// Stage 0 is the raw picture, stage 1 half of it; stage 4 starts 100 x 50 pixels into stage 0.
struct sWindows final : IProcWindows {
    sProcWindowSizeEntry sizes[2] = {{4032, 3024}, {2016, 1512}};
    int ProcWindowSet(size_t, uint32_t, const sProcWindowRect&, const sProcWindowSize&,
                      const sProcWindowSetArgs&) override {
        return 0;
    }
    const sProcWindowSizeEntry* ProcWindowOutputSizeGet(size_t, size_t n, uint32_t) const override {
        return n < 2 ? &sizes[n] : nullptr;
    }
    const sBTRect* ProcWindowAbsoluteCropGet(size_t, size_t, uint32_t) const override {
        return nullptr;
    }
    int MapAbsoluteRect(size_t, uint32_t from, uint32_t to, const sBTRect& in, sBTRect* out,
                        uint32_t, bool) const override {
        // Only the mapping from stage 0 to stage 4 succeeds, so a filter that asked for another
        // pair of stages would get no rectangle.
        if (from != 0 || to != 4)
            return -1;
        *out = {in.x - 100, in.y - 50, in.width, in.height};
        return 0;
    }
    int NormalizeRawRect(size_t, const sBTRect&, sFloatRect*, uint32_t) const override {
        return -1;
    }
    void ISPInputCropSet(size_t, const sBTRect&) override {}
};

TEST_F(LtmFilterTest, EachFrameGivesTheDriverTheNewestFacesInItsStage) {
    sFaceSource faces;
    sWindows windows;
    IProcWindows::instance = &windows;
    // Clears the global instance even when an ASSERT leaves the test early. Declared after
    // `windows`, it is destroyed first, so the instance never points to a dead object.
    const std::unique_ptr<void, void (*)(void*)> installed(
        &windows, [](void*) { IProcWindows::instance = nullptr; });
    Connect(4, 40);
    meta->channel = 2;
    Frame();
    RunOthers();
    EXPECT_EQ(faces.asked, 2u);
    EXPECT_EQ(Driver().FaceBlock().summary.count, 0u) << "no record";
    faces.node.frameNumber = 41;
    faces.node.faceCount = 2;
    faces.node.faces[0].rect = {0.5f, 0.5f, 0.1f, 0.1f};  // not valid
    faces.node.faces[1].rect = {0.25f, 0.5f, 0.25f, 0.25f};
    // Only this entry has `engd` set. The first one is dropped, and this one moves to index 0 of
    // the driver's block, which is why `largest` is 0.
    faces.node.faces[1].engd = 1;
    faces.answer = 0;
    Frame();
    RunOthers();
    const sLtmFaceBlock& block = Driver().FaceBlock();
    ASSERT_EQ(block.summary.count, 1u);
    EXPECT_EQ(block.summary.sequence, 41u);
    EXPECT_EQ(block.summary.largest, 0);
    // The block's size is that of stage 1, while the rectangles are scaled by stage 0 and then
    // moved to stage 4.
    EXPECT_EQ(block.width, 2016);
    EXPECT_EQ(block.height, 1512);
    // Left is 0.25 x 4032 = 1008, less the 100 pixels of the stage's origin: 908. Top is 0.5 x
    // 3024 = 1512, less 50: 1462. Width and height, 1008 and 756, are not shifted.
    EXPECT_EQ(block.rects[0][0], 1008u - 100);
    EXPECT_EQ(block.rects[0][1], 1512u - 50);
    EXPECT_EQ(block.rects[0][2], 1008u);
    EXPECT_EQ(block.rects[0][3], 756u);
    faces.answer = -1;
    Frame();
    RunOthers();
    EXPECT_EQ(Driver().FaceBlock().summary.count, 1u);
}

TEST_F(LtmFilterTest, FullOutputInDeliveryModeTwoGivesUpItsOldestBuffer) {
    // The consumer runs only when the test waits: two frames meet a pipe of one.
    Connect(1, 70);
    // Frame 0 fills the only place in the pipe. Frame 1 finds it full and pushes frame 0 out, so
    // the sink sees number 1 alone.
    Frame(2);
    Frame(2);
    RunOthers();
    ASSERT_EQ(sink->received.size(), 1u);
    EXPECT_EQ(sink->received[0].As<sLTMMetaDataBuffer>(0).frameNumber, 1u);
    // The buffer that was given up has returned to the pool as well.
    EXPECT_EQ(pool->BufferInPoolGet(), 3u);
}

// A frame of the older statistics on input 0: the block's 64-bin tile histograms are folded to
// 32 bins in place and the frame's history word goes out in the filter's record, though no driver
// of this system computes curves from that layout. A block too short for its layout sends nothing.
TEST_F(LtmFilterTest, OlderStatisticsFoldTheirTilesAndCarryTheHistoryWord) {
    constexpr size_t kFrameRecordBytes = 147872;  // up to the counter at 147868
    CBufferPoolStatic* older = PoolMake("older", 4, kFrameRecordBytes);
    CPipe* olderIn = new CPipe("AlgoOutLTMOlder", nullptr, 4);
    // Bound before Connect, which starts the filter.
    ASSERT_EQ(filter->BindInput(0, olderIn), 0);
    Connect(4, 40);
    // The type of `value` decides how many bytes are written, hence the explicit uint32_t and
    // uint16_t at the calls.
    const auto put = [](CBuffer* b, size_t at, auto value) {
        std::memcpy(static_cast<uint8_t*>(b->PlaneAddress(0)) + at, &value, sizeof value);
    };
    // Uses up the caller's reference to `block`, so each call needs a fresh buffer.
    const auto frame = [&](CBuffer* block) {
        CBuffer* side = BufferWith(older, uint32_t{0});
        CBuffer* record = BufferWith(older, uint32_t{0});
        put(record, 147868, uint32_t{0xCAFE1234});
        const kfxMsg message = BufferListMessage({block, side, nullptr, record});
        ASSERT_EQ(olderIn->Post(&message, kfx::os::kWaitForever), 0);
        block->Release();
        side->Release();
        record->Release();
        RunOthers();
    };

    // Region A at +512, region B at +1024: two tiles of 100 x 100 across, one down, 64 bins each.
    CBuffer* block = BufferWith(older, uint32_t{0});
    put(block, 16304, uint32_t{512});
    put(block, 16308, uint32_t{16});
    put(block, 16320, uint32_t{1024});
    // Two tiles x 64 bins x 2 bytes = 256 bytes.
    put(block, 16324, uint32_t{2 * 64 * 2});
    put(block, 232, uint32_t{200u << 16 | 100});
    put(block, 238, uint16_t{64});
    put(block, 240, uint16_t{100});
    put(block, 242, uint16_t{100});
    auto* bins = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(block->PlaneAddress(0)) + 1024);
    for (uint16_t k = 0; k < 128; k++)
        bins[k] = static_cast<uint16_t>(k + 1);
    // The checks below read `bins` after the block's release. That works because the pool still
    // owns the memory and no later frame has reused it yet.
    frame(block);
    ASSERT_EQ(sink->received.size(), 1u);
    EXPECT_EQ(sink->received[0].As<sLTMMetaDataBuffer>(0).historyWord, 0xCAFE1234u);
    // Bin k of tile t: old bins 2k and 2k + 1 of that tile (values 64t + 2k + 1 and + 2).
    EXPECT_EQ(bins[0], 1 + 2);
    EXPECT_EQ(bins[31], 63 + 64);
    // The folded tiles are packed: the second starts at bin 32 instead of 64, with 65 + 66 = 131.
    EXPECT_EQ(bins[32], 65 + 66);
    EXPECT_EQ(bins[63], 127 + 128);
    EXPECT_EQ(bins[64], 65) << "the second tile's old bins beyond the folded ones stay";

    CBufferPoolStatic* small = PoolMake("small", 1, 16327);  // one byte short of the layout
    // The short block must be dropped without leaking: no second message arrives, and all three
    // pools are full again.
    frame(BufferWith(small, uint32_t{0}));
    EXPECT_EQ(sink->received.size(), 1u);
    EXPECT_EQ(pool->BufferInPoolGet(), 3u);
    EXPECT_EQ(older->BufferInPoolGet(), 4u);
    EXPECT_EQ(small->BufferInPoolGet(), 1u);
    // The filter has to go before the pipe and pools that this test made. The null pointer keeps
    // TearDown from deleting it twice.
    delete filter;
    filter = nullptr;
    delete olderIn;
    delete older;
    delete small;
}

TEST_F(LtmFilterTest, CommandsAreAnsweredAndTheVariantKeepsADriver) {
    Connect(4, 40);
    // 5 and 23 lie just outside the filter's own commands, which run from 6 to 22.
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
    // The same call that left the count at 0 above takes effect now that updates are suspended.
    EXPECT_EQ(filter->ltmNShotUpdate(3), 0);
    EXPECT_EQ(filter->Driver()->NShotCount(), 3u);
    EXPECT_EQ(filter->EnableRGBToneCurve(true), 0);
    EXPECT_TRUE(filter->RgbToneCurveEnabled());
}

}  // namespace
