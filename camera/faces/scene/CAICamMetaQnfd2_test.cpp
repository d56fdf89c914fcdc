// The AI camera's per-frame writer: a metadata buffer from the channel's pool with or without its
// replay area, the block and the message's extra record from the result, the pyramid levels'
// descriptions in the replay area, and the faces, objects and salient region reported to the
// region-of-interest service, checked against the clipping worked in double precision.

#include "camera/faces/scene/CAICamMetaQnfd2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/common/util/proc_windows.h"
#include "camera/faces/scene/ac_frame_input.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/LoggedLines.h"

namespace {

// The width sets the scale for this window: 1920 / 608 = 3.158 against 1080 / 448 = 2.411. The
// scaled input is then about 1414 rows high, so boxes can run off the bottom of the window but not
// off its right side.
constexpr uint32_t kW = 1920, kH = 1080;
// Not zero, so the fallback frame number 0 cannot be mistaken for the one read from the metadata.
constexpr uint32_t kFrame = 41;

// Window 8's output is 1920 x 1080; the raw image is the output at twice its size.
class Windows final : public IProcWindows {
public:
    int ProcWindowSet(size_t, uint32_t, const sProcWindowRect&, const sProcWindowSize&,
                      const sProcWindowSetArgs&) override {
        return 0;
    }
    // Answers for one window and one frame only, so a writer that asks with the wrong window or
    // frame number gets no size and the tests fail.
    const sProcWindowSizeEntry* ProcWindowOutputSizeGet(size_t, size_t n,
                                                        uint32_t id) const override {
        return n == kAcMetaWindow && id == kFrame ? &size : nullptr;
    }
    const sBTRect* ProcWindowAbsoluteCropGet(size_t, size_t, uint32_t) const override {
        return nullptr;
    }
    // The doubling here and the division by 2 * kW in NormalizeRawRect cancel out: x = 315 becomes
    // 630, and 630 / 3840 = 315 / 1920. The raw rectangle can therefore be checked against the
    // same window fraction.
    int MapAbsoluteRect(size_t, uint32_t, uint32_t, const sBTRect& in, sBTRect* out, uint32_t,
                        bool) const override {
        *out = {in.x * 2, in.y * 2, in.width * 2, in.height * 2};
        return 0;
    }
    int NormalizeRawRect(size_t, const sBTRect& raw, sFloatRect* out, uint32_t) const override {
        *out = {float(raw.x) / (2 * kW), float(raw.y) / (2 * kH), float(raw.width) / (2 * kW),
                float(raw.height) / (2 * kH)};
        return 0;
    }
    void ISPInputCropSet(size_t, const sBTRect&) override {}
    // A member, because ProcWindowOutputSizeGet hands out its address.
    sProcWindowSizeEntry size{kW, kH};
};

// Gives each test a window service, a region service, a pool of output buffers and one internal
// buffer that holds the frame's metadata.
class AICamMeta : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        IProcWindows::instance = &windows;
        roi = new CROIService("ROI", nullptr, 35, 5);
        // Every output buffer has room for the block and the whole replay area, so the same pool
        // serves both kinds of acquisition.
        const size_t sizes[1] = {kAcMetaBlockBytes + kAcDebugAreaBytes}, align[1] = {64},
                     strides[1] = {0}, metaSizes[1] = {sizeof(sMetaData)};
        // Two buffers, which the replay test counts on when it empties the pool.
        pool = new CBufferPoolStatic("meta", nullptr, 2, 1, sizes, align, strides);
        internals = new CBufferPoolStatic("int", nullptr, 1, 1, metaSizes, align, strides);
        internal = internals->Get(0);
        auto* m = static_cast<sMetaData*>(internal->PlaneAddress(0));
        std::memset(m, 0, sizeof *m);
        m->frameNumber = kFrame;
        // Each byte differs, so swapped or shifted halves of the timestamp show up; the low word
        // is 0x05060708.
        m->timestamp = 0x0102030405060708ull;
    }
    void TearDown() override {
        // The buffer goes back before its pool is deleted, and the service pointer is cleared
        // before the `windows` member it points to goes away.
        internal->Release();
        delete internals;
        delete pool;
        delete roi;
        IProcWindows::instance = nullptr;
        FrameworkTest::TearDown();
    }
    Windows windows;
    CROIService* roi = nullptr;
    CBufferPoolStatic* pool = nullptr;
    CBufferPoolStatic* internals = nullptr;
    CBuffer* internal = nullptr;
};

// The category stays 0, which marks a face. The score follows from the id, 801 for id 1, so a
// mix-up between entries is noticed.
AcFace Face(uint32_t id, float x, float y, float w, float h, uint8_t square = 1) {
    AcFace f{};
    f.id = id;
    f.x = x, f.y = y, f.w = w, f.h = h;
    f.score = 800 + static_cast<int32_t>(id);
    f.square = square;
    return f;
}

TEST_F(AICamMeta, TheBlockAndTheExtraRecordComeFromTheResultAndWindowEight) {
    CAICamMetaQnfd2 writer;
    // Before Initialize the frame number is ~0u, not 0, so an unset writer can be told from one on
    // frame 0.
    EXPECT_EQ(writer.FrameNumber(), ~0u);
    EXPECT_EQ(writer.DebugLevel(), 20u);
    writer.Initialize(internal, nullptr, 30);
    EXPECT_EQ(writer.FrameNumber(), kFrame);
    auto result = std::make_unique<AcResult>();
    result->faceCount = 2;
    result->faces[0] = Face(1, 100, 50, 60, 60);
    result->faces[1] = Face(2, 10, 10, 20, 20);
    result->faces[1].category = 3;  // not a face: neither written nor counted
    sCIspFDProcMsgExtraInfo extra{};
    {
        kfx::testing::LoggedLines logged;
        // Initialize alone is not enough: the block exists only after AcquireQnfdMeta.
        EXPECT_EQ(writer.WriteResult(*result, &extra, 0), -1) << "no buffer yet";
        EXPECT_NE(logged.Text().find("invalid fdMeta buffer, skip reporting"), std::string::npos);
    }
    ASSERT_EQ(writer.AcquireQnfdMeta(pool, false), 0);
    auto* block = static_cast<AcMetaBlock*>(writer.OutputBuffer()->PlaneAddress(0));
    // The pool's buffers have room for a replay area, so the zero offset comes from the `replay`
    // argument and not from the size.
    EXPECT_EQ(block->debugOffset, 0u) << "no replay area";
    ASSERT_EQ(writer.WriteResult(*result, &extra, 0), 0);
    EXPECT_EQ(block->version, kAcMetaVersion);
    EXPECT_EQ(block->frameNumber, kFrame);
    EXPECT_EQ(block->timeLow, 0x05060708u);
    EXPECT_EQ(block->outWidth, kW);
    EXPECT_FLOAT_EQ(block->scale, 3.1578948f);
    // 100, 50 and 60 times 3.1578948 are 315.79, 157.89 and 189.47, all truncated. The block keeps
    // the full width of 60, while ReportROI takes one pixel off first and would give 186.
    EXPECT_EQ(block->faces[0].box.x, 315);
    EXPECT_EQ(block->faces[0].box.y, 157);
    EXPECT_EQ(block->faces[0].box.w, 189u);
    EXPECT_EQ(block->faces[0].boxNorm.x, 164) << "315 x 2 of 3840, in thousandths";
    EXPECT_EQ(extra.frameNumber, kFrame);
    EXPECT_EQ(extra.outWidth, kW);
    EXPECT_EQ(extra.outHeight, kH);
    // Two faces went in; the one with category 3 is left out of the count as well.
    EXPECT_EQ(extra.faceCount, 1u);
    // The writer does not release its buffer, so each test has to.
    writer.OutputBuffer()->Release();
}

TEST_F(AICamMeta, AReplayBufferCarriesTheAreaHeaderAndThePyramidLevels) {
    CAICamMetaQnfd2 writer;
    writer.Initialize(internal, nullptr, 20);
    // No planes are supplied, so this test covers the header and the level descriptions and not
    // the plane copies.
    const AcFrameInput none{};
    AcInputPyramidInfo pyramid{};
    EXPECT_EQ(writer.WriteReplayData(none, pyramid), -1) << "no buffer";
    ASSERT_EQ(writer.AcquireQnfdMeta(pool, false), 0);
    // A buffer is held now, yet the call still fails, because only an acquisition with `replay`
    // set opens the area.
    EXPECT_EQ(writer.WriteReplayData(none, pyramid), -1) << "no replay area";
    writer.OutputBuffer()->Release();

    ASSERT_EQ(writer.AcquireQnfdMeta(pool, true), 0);
    auto* bytes = static_cast<uint8_t*>(writer.OutputBuffer()->PlaneAddress(0));
    EXPECT_EQ(reinterpret_cast<AcMetaBlock*>(bytes)->debugOffset, kAcMetaBlockBytes);
    uint8_t* area = bytes + kAcMetaBlockBytes;
    AcDebugHeader header;
    std::memcpy(&header, area, sizeof header);
    // Acquiring lays out the header but leaves it unmarked; WriteReplayData sets the mark to 1,
    // checked further down.
    EXPECT_EQ(header.written, 0u);
    EXPECT_EQ(header.totalSize, CAICamMetaQnfd2::QnfdDebugDataSize());
    EXPECT_EQ(header.totalSize, kAcDebugAreaBytes);
    EXPECT_EQ(header.sections[1].offset, 1966400u);
    EXPECT_EQ(header.sections[5].size, 0u);

    pyramid.levels = 3;
    // Heights 541 and 271 are odd, so the chroma rows must round up to 271 and 136; 136 is even
    // and gives 68.
    const uint32_t widths[3] = {960, 480, 240}, heights[3] = {541, 271, 136};
    for (int l = 0; l < 3; l++) {
        pyramid.width[l] = widths[l];
        pyramid.height[l] = heights[l];
        // Strides are 64 more than the widths, so a description that stored one in place of the
        // other would fail.
        pyramid.stride[l] = {widths[l] + 64, widths[l] + 64};
    }
    ASSERT_EQ(writer.WriteReplayData(none, pyramid), 0);
    std::memcpy(&header, area, sizeof header);
    EXPECT_EQ(header.written, 1u);
    for (int l = 0; l < 3; l++) {
        SCOPED_TRACE(l);
        AcReplayLevel d;
        // Found through the header's own section offset, the way a reader of the area would find
        // it.
        std::memcpy(&d, area + header.sections[l].offset + kAcReplayLevels[l].description,
                    sizeof d);
        EXPECT_EQ(d.width, widths[l]);
        EXPECT_EQ(d.height, heights[l]);
        EXPECT_EQ(d.yStride, widths[l] + 64);
        EXPECT_EQ(d.chromaRows, (heights[l] + 1) / 2);
        EXPECT_EQ(d.cStride, widths[l] + 64);
    }
    // This buffer has to go back first, or the pool could not give out two below.
    writer.OutputBuffer()->Release();
    // Both buffers back: an empty pool gives none.
    CBuffer* a = pool->Get(0);
    // A second buffer that is not null shows that both earlier acquisitions were returned.
    CBuffer* b = pool->Get(0);
    ASSERT_NE(b, nullptr);
    // With both buffers held the writer must report failure and not wait for one.
    EXPECT_EQ(writer.AcquireQnfdMeta(pool, false), -1);
    a->Release();
    b->Release();
}

// The reported position of a box, worked from the clipping rule in double precision.
struct Expected {
    bool reported;
    // Whole numbers held as doubles, since Oracle truncates after scaling just as the integer
    // casts do.
    double X, Y, Wd, Ht;
};
// Repeats the clipping independently, with the input size written out as 608 x 448. For a box at
// 300, 300 of 500 x 500 the size is first cut to 308 x 148, which scales to 972 x 467 at 947, 947;
// the height is then cut to 1080 - 947 = 133.
Expected Oracle(double x, double y, double w, double h) {
    const double s = std::max(kW / 608.0, kH / 448.0);
    const double cx = std::min(std::max(x, 0.0), 608.0), cy = std::min(std::max(y, 0.0), 448.0);
    const double cw = std::max(std::min(w - 1, 608 - cx), 0.0);
    const double ch = std::max(std::min(h - 1, 448 - cy), 0.0);
    Expected e{true, std::trunc(s * cx), std::trunc(s * cy), std::trunc(s * cw),
               std::trunc(s * ch)};
    // A start exactly on the window's edge counts as outside: 608 scales to 1920, which is not
    // below kW.
    if (e.X >= kW || e.Y >= kH)
        return {false, 0, 0, 0, 0};
    e.Wd = e.X + e.Wd > kW ? kW - e.X : e.Wd;
    e.Ht = e.Y + e.Ht > kH ? kH - e.Y : e.Ht;
    return e;
}

// Sends a mixed result through ReportROI, then checks the writer's own nodes against Oracle and
// reads them back from the service.
TEST_F(AICamMeta, FacesObjectsAndTheSalientRegionReachTheRegionService) {
    struct Box {
        float x, y, w, h;
        uint8_t square;
        uint32_t category;
    };
    // The four reported boxes have window areas of 186 x 186 = 34596, 249 x 281 = 69969, 25 x 123
    // = 3075 and 972 x 133 = 129276. The last is the largest but not square, so the second must
    // become the main face.
    const Box faces[] = {
        {100, 50, 60, 60, 1, 0},     // inside
        {-20, -5, 80, 90, 1, 0},     // clamped at the origin: the largest square face
        {600, 200, 40, 40, 1, 0},    // cut at the input's right edge
        {610, 100, 30, 30, 1, 0},    // clamps to 608, which scales to the window's edge
        {300, 300, 500, 500, 0, 0},  // the largest, but not square
        {20, 20, 10, 10, 1, 7},      // a typed face: not reported
    };
    auto result = std::make_unique<AcResult>();
    result->faceCount = sizeof faces / sizeof faces[0];
    for (uint32_t i = 0; i < result->faceCount; i++) {
        const Box& b = faces[i];
        result->faces[i] = Face(i + 1, b.x, b.y, b.w, b.h, b.square);
        result->faces[i].category = b.category;
    }
    result->objectCount = 3;
    result->objects[0] = {21, 2, 10, 10, 50, 40, 700, 0};
    // Larger than both real objects, so counting it by mistake would change the selection as well
    // as the count.
    result->objects[1] = {22, 6, 10, 10, 300, 300, 700, 0};  // category 6: not an object
    result->objects[2] = {23, 5, 200, 100, 100, 80, 650, 0};
    result->salientCount = 1;
    result->salient = {30, 6, 50, 60, 200, 100, 900, 0};
    result->mapWidth = 80;
    result->mapHeight = 56;
    result->mapStride = 80;
    result->mapValid = 1;
    // One marked byte, at row 15 and column 34 of the 80-byte rows, shows whether the map was
    // copied to the right place.
    result->saliencyMap[1234] = 99;

    CAICamMetaQnfd2 writer;
    writer.Initialize(internal, nullptr, 20);
    // No output buffer is acquired, since reporting regions does not need one. Channel 2 is used
    // so that a channel left at 0 would fail.
    ASSERT_EQ(writer.ReportROI(*result, 2), 0);
    const _sROIInfoNode& node = writer.Roi();
    EXPECT_EQ(node.camera, 2u);
    EXPECT_EQ(node.cameraIndex, 2u);
    EXPECT_EQ(node.frameNumber, kFrame);
    EXPECT_EQ(node.timestamp, 0x0102030405060708ull);
    // Runs over the reported slots while `i` runs over the input. They part after the fourth box
    // is dropped: the fifth, with id 5, lands in slot 3.
    uint32_t k = 0;
    for (uint32_t i = 0; i < result->faceCount; i++) {
        SCOPED_TRACE(i);
        const Box& b = faces[i];
        const Expected e = Oracle(b.x, b.y, b.w, b.h);
        if (!e.reported || b.category != 0)
            continue;
        ASSERT_LT(k, node.faceCount);
        const _sROIItem& item = node.faces[k++];
        EXPECT_EQ(item.Id, i + 1);
        EXPECT_NEAR(item.secondRect.x, e.X / kW, 1e-6);
        EXPECT_NEAR(item.secondRect.y, e.Y / kH, 1e-6);
        EXPECT_NEAR(item.secondRect.width, e.Wd / kW, 1e-6);
        EXPECT_NEAR(item.secondRect.height, e.Ht / kH, 1e-6);
        EXPECT_NEAR(item.rect.x, e.X * 2 / (2 * kW), 1e-6) << "mapped to raw, normalised";
        EXPECT_FLOAT_EQ(item.confid, static_cast<float>(801 + i));
        EXPECT_EQ(item.frontal, b.square);
    }
    EXPECT_EQ(node.faceCount, k);
    EXPECT_EQ(k, 4u) << "the typed face and the one at the window's edge are left out";
    // A position in the reported list. The second box is both input 1 and slot 1, as nothing
    // before it is dropped.
    EXPECT_EQ(node.mainFace, 1);
    ASSERT_EQ(node.objectCount, 2u);
    EXPECT_EQ(node.objects[0].id, 21u);
    EXPECT_EQ(node.objects[1].id, 23u);
    EXPECT_EQ(node.objects[1].category, 5u);
    // Window areas are 154 x 123 = 18942 for id 21 and 312 x 249 = 77688 for id 23, which sits in
    // slot 1 because id 22 was skipped.
    EXPECT_EQ(node.selectedObject, 1u) << "the larger of the two";
    const Expected o = Oracle(200, 100, 100, 80);
    EXPECT_NEAR(node.objects[1].displayRect.width, o.Wd / kW, 1e-6);

    _sROIInfoNode kept{};
    // Reading from the service shows that the node was really handed over and not just kept in the
    // writer.
    ASSERT_EQ(roi->GetByIndex(CAICamMetaQnfd2::kFaceRegionKind, 0, &kept, 2, true), 0);
    EXPECT_EQ(kept.faceCount, 4u);
    auto saliency = std::make_unique<sROISaliencyNode>();
    // Saliency is stored by channel, so it is read back under the channel that was reported.
    ASSERT_EQ(roi->SaliencyGetNode(2, saliency.get()), 0);
    EXPECT_EQ(saliency->count, 1u);
    // Works out to 157, 189 with a size of 628 x 312 in window pixels, well inside the window, so
    // only scaling and truncation matter here.
    const Expected sal = Oracle(50, 60, 200, 100);
    EXPECT_NEAR(saliency->rects[1].x, sal.X / kW, 1e-6);
    EXPECT_NEAR(saliency->rects[1].height, sal.Ht / kH, 1e-6);
    EXPECT_EQ(saliency->mapWidth, 80u);
    EXPECT_EQ(saliency->mapRow, 80u);
    EXPECT_EQ(saliency->mapPresent, 1u);
    EXPECT_EQ(saliency->map[1234], 99u);
}

}  // namespace
