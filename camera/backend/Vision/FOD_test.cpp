// Finger-occlusion detection: the resampler, the difference score, its probability and the
// pairing of two cameras' frames.

#include "camera/backend/Vision/FOD.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camera/abi/statistics.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "kfx/os/kernel.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

using kfx::os::kWaitForever;

// The scores are divided by 16000 first: 4000 becomes 0.25 on the lower line, about 0.062. A score
// of 0 would give -0.4836 and one of 1,000,000 far more than 1, so those two exercise the clamp.
TEST(FodMath, ProbabilityFollowsItsTwoLinesAndStaysInRange) {
    EXPECT_NEAR(FOD::Probability(9600), 0.82622f, 1e-5f);  // x = 0.6: the upper line
    EXPECT_EQ(FOD::Probability(0), 0.0f);
    EXPECT_EQ(FOD::Probability(1'000'000), 1.0f);
    EXPECT_NEAR(FOD::Probability(4000), 2.183f * 0.25f - 0.4836f, 1e-5f);
}

TEST(FodMath, ResizeAveragesAreasAndRefusesWhatItCannotDo) {
    std::vector<float> plane(32 * 16);
    // The left half holds 100 and the right half 300. Cells are 8 pixels wide, so none straddles
    // the border at 16 and each average is exact.
    for (size_t i = 0; i < plane.size(); ++i)
        plane[i] = static_cast<float>(i % 32 < 16 ? 100 : 300);
    float cells[16] = {};
    FOD::sCorners whole{{0, 1, 0, 1}, {0, 0, 1, 1}};
    ASSERT_TRUE(FOD::Resize2(plane.data(), 32, 16, 4, 4, cells, whole));  // steps of 8 and 4
    EXPECT_NEAR(cells[0], 100, 1e-3);
    EXPECT_NEAR(cells[3], 300, 1e-3);
    float none[16] = {};
    // The bottom-left corner sits 0.1 to the right of the top-left one, so the region is no
    // rectangle.
    FOD::sCorners skewed{{0, 1, 0.1f, 1}, {0, 0, 1, 1}};
    EXPECT_FALSE(FOD::Resize2(plane.data(), 32, 16, 4, 4, none, skewed));
    // 0.05 of 32 pixels over 4 columns is a step of 0.4 pixels, below the least step of 1.
    FOD::sCorners tiny{{0, 0.05f, 0, 0.05f}, {0, 0, 1, 1}};
    EXPECT_FALSE(FOD::Resize2(plane.data(), 32, 16, 4, 4, none, tiny)) << "no up-sampling";
    // Corners beyond the frame are accepted, and the caller's structure shows the clamped values
    // afterwards.
    FOD::sCorners outside{{-1, 2, -1, 2}, {0, 0, 1, 1}};
    float clamped[16] = {};
    EXPECT_TRUE(FOD::Resize2(plane.data(), 32, 16, 4, 4, clamped, outside));
    EXPECT_EQ(outside.x[0], 0.0f);
    EXPECT_EQ(outside.x[1], 1.0f);
}

// Equal grids stay equal through every stage: a cell takes the row above only when that is
// strictly closer, and its own distance is already 0.
TEST(FodMath, SameGridsScoreNothingAndACoveredCornerScores) {
    float a[4][16], b[4][16];
    for (size_t c = 0; c < 4; ++c)
        for (size_t k = 0; k < 16; ++k)
            a[c][k] = b[c][k] = 30000.0f + 100.0f * static_cast<float>(k);
    const float* pa[4] = {a[0], a[1], a[2], a[3]};
    const float* pb[4] = {b[0], b[1], b[2], b[3]};
    EXPECT_EQ(FOD::OcclusionDetection(pa, pb, 4, 4), 0u);
    // The fourth component stays as it was, so both grids keep the same scale factors. The two
    // cells then differ by about 48900 before the means are removed, and the score comes to
    // roughly 10700, well over the bound.
    for (size_t c = 0; c < 3; ++c)
        b[c][0] = b[c][1] = 1000.0f;  // a dark finger over two cells
    EXPECT_GT(FOD::OcclusionDetection(pa, pb, 4, 4), 1000u);
    const float* missing[4] = {a[0], nullptr, a[2], a[3]};
    EXPECT_EQ(FOD::OcclusionDetection(missing, pb, 4, 4), 0u);
}

// Collects what the filter posts, in order of arrival, for the tests to inspect.
class CResultSink : public CFilter {
public:
    CResultSink() : CFilter("FodSink", nullptr, 55, 1, 0, 0) {}
    std::vector<FOD::sResult> results;

protected:
    void DataProcessor(size_t, size_t size, void* data) override {
        // A message needs 9 bytes, up to and including `valid`. The fields are copied one by one
        // from their offsets, so the payload needs neither the padding nor any alignment.
        if (size < 9)
            return;
        FOD::sResult r{};
        std::memcpy(&r.level, data, 4);
        std::memcpy(&r.probability, static_cast<uint8_t*>(data) + 4, 4);
        r.valid = static_cast<uint8_t*>(data)[8];
        results.push_back(r);
    }
};

// Runs a real two-channel filter between pipes: Send() feeds one input per camera, and both
// outputs share one pipe that ends in the sink. The sink is started before the filter, so it is
// there for the first result.
class FodTest : public kfx::testing::FrameworkTest {
protected:
    // 16 x 16 points of four 16-bit components, 2048 bytes, placed right behind the statistics
    // header.
    static constexpr size_t kThumbBytes = 16 * 16 * 4 * 2;
    void SetUp() override {
        FrameworkTest::SetUp();
        const size_t statsSize[] = {sizeof(_FE_3A_Stats_Fennel) + kThumbBytes};
        const size_t metaSize[] = {sizeof(sMetaData)};
        const size_t align[] = {64};
        stats = new CBufferPoolStatic("fodStats", nullptr, 2, 1, statsSize, align, nullptr);
        metas = new CBufferPoolStatic("fodMeta", nullptr, 2, 1, metaSize, align, nullptr);
        fod = new FOD("FOD", nullptr, 60, 2);
        sink = new CResultSink();
        for (size_t c = 0; c < 2; ++c) {
            in[c] = new CPipe("ToFod", nullptr, 4);
            ASSERT_EQ(fod->BindInput(c, 0, 0, in[c]), 0);
        }
        out = new CPipe("FodOut", nullptr, 8);
        ASSERT_TRUE(fod->Valid());
        ASSERT_EQ(sink->Spawn(2048, 0, nullptr), 0);
        ASSERT_EQ(sink->Setup(), 0);
        ASSERT_EQ(sink->BindInput(0, out), 0);
        ASSERT_EQ(sink->Start(), 0);
        ASSERT_EQ(fod->BindOutput(0, 0, 0, out), 0);
        ASSERT_EQ(fod->BindOutput(1, 0, 0, out), 0);
        ASSERT_EQ(fod->Start(), 0);
        ASSERT_EQ(fod->ChannelStart(0), 0);
        ASSERT_EQ(fod->ChannelStart(1), 0);
        // A round ratio makes the cases easy to read: with unit gains, 1000 against 2000
        // microseconds matches exactly.
        fod->SetSyncExposureRatio(2.0f);
    }
    void TearDown() override {
        // The filters go before the pipes they are bound to and the pools their buffers come from.
        delete fod;
        delete sink;
        for (CPipe* p : in)
            delete p;
        delete out;
        delete metas;
        delete stats;
        FrameworkTest::TearDown();
    }
    // A frame of `camera` with thumbnails of brightness `value`, darker in the top-left quarter
    // when `covered`.
    void Send(uint8_t camera, uint32_t tag, uint32_t exposureUs, uint16_t value, bool covered) {
        CBuffer* s = stats->Get(kWaitForever);
        CBuffer* m = metas->Get(kWaitForever);
        // Zeroing first leaves all fields not set below at 0, among them the shifts and the
        // thumbnail address, so the thumbnails are found by their offset.
        std::memset(s->PlaneAddress(0), 0, s->PlaneSize(0));
        std::memset(m->PlaneAddress(0), 0, m->PlaneSize(0));
        auto& h = *static_cast<_FE_3A_Stats_Fennel*>(s->PlaneAddress(0));
        h.thumbnailRegionSize = {16, 16};
        h.thumbnailFactorX = h.thumbnailFactorY = 1;
        h.thumbnailCount = 4;
        h.thumbnailOffset = sizeof(_FE_3A_Stats_Fennel);
        h.thumbnailSize = kThumbBytes;
        auto* t = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(s->PlaneAddress(0)) +
                                              h.thumbnailOffset);
        for (size_t p = 0; p < 256; ++p)
            for (size_t c = 0; c < 4; ++c)
                t[p * 4 + c] = covered && p % 16 < 8 && p / 16 < 8 && c < 3 ? 500 : value;
        auto& meta = *static_cast<sMetaData*>(m->PlaneAddress(0));
        meta.channel = camera;
        meta.syncWord.syncTag = tag;
        meta.syncWord.groupSize = 2;
        meta.fovScale = 1.0f;
        meta.ae.analogGain = meta.ae.sensorDigitalGain = meta.ae.digitalGain = 1;
        meta.ae.exposureUs = exposureUs;
        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        msg.body.list.count = 2;
        msg.body.list.buffers[0] = s;
        msg.body.list.buffers[1] = m;
        ASSERT_EQ(in[camera]->Post(&msg, kWaitForever), 0);
        // The test gives up its own references after the post; the filter releases the ones it is
        // handed.
        s->Release();
        m->Release();
        // Callers look at the sink right after this returns, so the filter and the sink need a
        // moment to run.
        Sleep(1);
    }

    CBufferPoolStatic* stats = nullptr;
    CBufferPoolStatic* metas = nullptr;
    FOD* fod = nullptr;
    CResultSink* sink = nullptr;
    CPipe* in[2] = {};
    CPipe* out = nullptr;
};

// Covers a disabled filter, a matching pair and a pair whose exposures do not match, and checks at
// the end that no buffer was kept.
TEST_F(FodTest, PairsGiveAProbabilityWhenTheirExposuresAgree) {
    Send(0, 1, 1000, 30000, false);
    EXPECT_EQ(sink->results.size(), 1u) << "disabled: an invalid result";
    EXPECT_EQ(sink->results[0].valid, 0u);
    ASSERT_EQ(fod->Enable(true), 0);
    bool enabled = false;
    ASSERT_EQ(fod->EnableGet(&enabled), 0);
    EXPECT_TRUE(enabled);
    Send(0, 2, 1000, 30000, false);
    Send(1, 2, 2000, 30000, true);  // twice the exposure, as expected; covered
    ASSERT_EQ(sink->results.size(), 2u);
    EXPECT_EQ(sink->results[1].valid, 1u);
    EXPECT_GT(sink->results[1].probability, 0.5f);
    // Exposures 3 % off the expected ratio give no probability.
    Send(0, 3, 1000, 30000, false);
    // 2060 / 1000 is 2.06, which is 3 % above 2.0; the tolerance is exclusive, so the comparison
    // is skipped but the result stays valid.
    Send(1, 3, 2060, 30000, true);
    ASSERT_EQ(sink->results.size(), 3u);
    EXPECT_EQ(sink->results[2].valid, 1u);
    EXPECT_EQ(sink->results[2].probability, 0.0f);
    // Both pools are full again, which shows that each path, including the disabled one, released
    // its buffers.
    EXPECT_EQ(stats->BufferInPoolGet(), 2u);
    EXPECT_EQ(metas->BufferInPoolGet(), 2u);
}

// Tag 5 opens a pair and tag 6 of the same camera closes it with a zero result, remembering 6 as
// the last tag to ignore.
TEST_F(FodTest, TwoFramesOfOneCameraResetThePair) {
    ASSERT_EQ(fod->Enable(true), 0);
    Send(0, 5, 1000, 30000, false);
    Send(0, 6, 1000, 30000, false);
    ASSERT_EQ(sink->results.size(), 1u);
    EXPECT_EQ(sink->results[0].valid, 1u);
    EXPECT_EQ(sink->results[0].level, 0u);
    // Frames up to that sequence number are ignored.
    Send(1, 6, 2000, 30000, true);
    Send(0, 6, 1000, 30000, false);
    EXPECT_EQ(sink->results.size(), 1u);
    // Tag 7 lies past the reset, so the two cameras pair up again.
    Send(0, 7, 1000, 30000, false);
    Send(1, 7, 2000, 30000, false);
    ASSERT_EQ(sink->results.size(), 2u);
    EXPECT_LT(sink->results[1].probability, 0.1f) << "the same scene";
}

// The thumbnails' region goes back through the decimation, and through the statistics input's
// scale when the front end scaled it, to the raw frame, to which it is normalised.
TEST_F(FodTest, TheThumbnailRegionIsNormalisedToTheRawFrame) {
    // A shift of 1 halves coordinates, so 50 goes back to 100 and 250 to 500. With the scale of
    // 32768 / 65536 on top the factor is 0.25, giving 200 and 1000.
    _FE_3A_Stats_Fennel stats{};
    stats.thumbnailX = 50;
    stats.thumbnailY = 25;
    stats.thumbnailRegionSize = {250, 250};
    stats.shiftX = stats.shiftY = 1;
    stats.scaleX = stats.scaleY = 32768;
    sMetaData meta{};
    FOD::sFloatRect r{0, 0, 1, 1};
    EXPECT_FALSE(FOD::ThumbnailRegion(stats, meta, &r)) << "no processing windows";
    // The refused call left the caller's rectangle as it was.
    EXPECT_EQ(r.width, 1.0f);

    CProcWindowService windows("win", nullptr, 1, 4);
    sProcWindowRect rects{};
    sProcWindowSize sizes{};
    // Every window is the same 1000 x 1000 area, so mapping between domains changes nothing and
    // only the division by 1000 shows: 100 becomes 0.1.
    for (sBTRect& c : rects.crop)
        c = {0, 0, 1000, 1000};
    for (sProcWindowSizeEntry& e : sizes.size)
        e = {1000, 1000};
    ASSERT_EQ(windows.ProcWindowSet(0, 0, rects, sizes, {}), 0);
    ASSERT_TRUE(FOD::ThumbnailRegion(stats, meta, &r));
    EXPECT_FLOAT_EQ(r.x, 0.1f);
    EXPECT_FLOAT_EQ(r.y, 0.05f);
    EXPECT_FLOAT_EQ(r.width, 0.5f);
    // A scaled input at half scale: twice as far again.
    meta.frontEndCrop = true;
    ASSERT_TRUE(FOD::ThumbnailRegion(stats, meta, &r));
    EXPECT_FLOAT_EQ(r.x, 0.2f);
    EXPECT_FLOAT_EQ(r.width, 1.0f);
}

}  // namespace
