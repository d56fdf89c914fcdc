/*
 * Checks the service that stores regions of interest and saliency maps and draws them into preview
 * frames. Records enter per kind and camera, are found again by index or time, and the newest is
 * drawn if the clock says it is recent. Drawing is judged by reading single luma and chroma
 * samples from frames whose background is known, at positions worked out by hand. A controllable
 * clock supplies the time, and a recording file host shows which pictures would be dumped.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "camera/common/util/CDebugUtility.h"
#include "camera/common/util/isp_clock.h"
#include "camera/flow/services/CROIService.h"
#include "kfx/core/CBuffer.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

// The time code runs at 6 MHz, so one second is 6,000,000 ticks.
constexpr uint64_t kSecond = 6000 * 1000;  // ISP time code

// A clock that moves only when a test changes now, so a record's age is exact. It starts at ten
// seconds, which leaves room for records stamped earlier than now.
struct Clock : CIspTimeCodeSource {
    void TimeCodeGet(uint32_t* low, uint32_t* high) const override {
        *low = static_cast<uint32_t>(now);
        *high = static_cast<uint32_t>(now >> 32);
    }
    uint64_t now = 10 * kSecond;
};

// A planar frame: luma, then half-height interleaved chroma, both of the frame's pitch.
struct Frame {
    // The buffer refers to the memory of the two vectors, which is how a test sees what was drawn
    // through it; the vectors must therefore keep their size while the buffer lives. For 64 by 32
    // the planes take 2048 and 1024 bytes.
    Frame(size_t w, size_t h) : width(w), height(h), luma(w * h, 0x10), chroma(w * h / 2, 0x80) {
        void* planes[2] = {luma.data(), chroma.data()};
        const uint32_t sizes[2] = {static_cast<uint32_t>(w * h), static_cast<uint32_t>(w * h / 2)};
        const uint32_t strides[2] = {static_cast<uint32_t>(w), static_cast<uint32_t>(w)};
        buffer = new CBuffer(nullptr, false);
        buffer->Assign(0, 2, planes, sizes, strides);
    }
    ~Frame() { delete buffer; }
    uint8_t Y(size_t x, size_t y) const { return luma[y * width + x]; }
    // Counts luma samples that differ from the background 0x10. Ink of luma 0x10, or a change in
    // chroma alone, would not be seen.
    size_t Inked() const {
        size_t n = 0;
        for (uint8_t v : luma)
            n += v != 0x10;
        return n;
    }
    size_t width, height;
    std::vector<uint8_t> luma, chroma;
    CBuffer* buffer;
};

class ROI : public kfx::testing::FrameworkTest {
protected:
    Clock clock;
    CROIService* service = nullptr;
    void SetUp() override {
        FrameworkTest::SetUp();
        // A ring of 35 records with 5 held back: the tests below find 35 - 5 - 1 = 29 of them
        // readable.
        service = new CROIService("ROI", nullptr, 35, 5);
    }
    void TearDown() override {
        delete service;
        FrameworkTest::TearDown();
    }
    static _sROIInfoNode Record(uint64_t time, uint32_t camera = 0) {
        _sROIInfoNode r{};
        r.timestamp = time;
        r.camera = camera;
        r.cameraIndex = camera;
        return r;
    }
};

TEST_F(ROI, RingsKeepTheNewestRecordsInTimeOrder) {
    // Record i has time i * 100 and lands at index i - 1, so the newest is index 34 with time
    // 3500. An equal time is refused, which keeps times strictly rising for the search by time.
    for (uint64_t i = 1; i <= 35; i++)
        ASSERT_EQ(service->AddROI(1, Record(i * 100, 2)), 0);
    EXPECT_EQ(service->AddROI(1, Record(3500, 2)), -1) << "not newer";
    auto* out = new _sROIInfoNode;
    EXPECT_EQ(service->GetByIndex(1, 34, out, 2, true), 0);
    EXPECT_EQ(out->timestamp, 3500u);
    // Index 34 - 29 + 1 = 6 is the last one back that can be read; index 5 is refused although the
    // ring has not yet wrapped.
    EXPECT_EQ(service->GetByIndex(1, 6, out, 2, false), 0) << "the oldest of 29 readable";
    EXPECT_EQ(service->GetByIndex(1, 5, out, 2, false), -1);
    EXPECT_EQ(service->GetByIndex(1, 34, out, 3, false), -1) << "another camera's ring";
    uint64_t before = 0, after = 0;
    bool extrapolate = false;
    // Time 1250 falls between 1200 at index 11 and 1300 at index 12.
    EXPECT_EQ(service->GetIndexByTs(1, 1250, &before, &after, &extrapolate, 2), 0);
    EXPECT_EQ(before, 11u);
    EXPECT_EQ(after, 12u);
    service->ResetROIByChannel(2);
    EXPECT_EQ(service->GetByIndex(1, 34, out, 2, false), -1);
    EXPECT_EQ(service->AddROI(3, Record(1)), -1) << "no such kind";
    delete out;
}

TEST_F(ROI, RectanglesAreOutlinedOnEvenCoordinates) {
    Frame f(64, 32);
    const sROIFrame frame{f.luma.data(), f.chroma.data(), 64, 64, 32};
    CROIService::DrawRect(frame, {0.25f, 0.25f, 0.5f, 0.5f}, 0, 0, 2);
    // x0 16, xr 48, y0 8, yb 24: edges two pixels thick in the palette's luma 240.
    EXPECT_EQ(f.Y(16, 8), 240);
    EXPECT_EQ(f.Y(47, 9), 240);
    EXPECT_EQ(f.Y(48, 8), 240) << "right edge";
    EXPECT_EQ(f.Y(49, 20), 240);
    EXPECT_EQ(f.Y(30, 24), 240);
    EXPECT_EQ(f.Y(30, 16), 0x10) << "inside";
    // Chroma has half the rows, so luma row 8 is chroma row 4; U and V alternate, so even column
    // 16 holds a U.
    EXPECT_EQ(f.chroma[4 * 64 + 16], 0) << "U of colour 2";
    EXPECT_EQ(f.Y(16, 26), 0x10);
    const size_t inked = f.Inked();
    // In turn: the right edge at 1.5, a start at the right border, no width, and a bottom edge at
    // 1.05.
    for (const sROIRect bad : {sROIRect{0.5f, 0.5f, 1.0f, 0.1f}, sROIRect{1.0f, 0.1f, 0.1f, 0.1f},
                               sROIRect{0.1f, 0.1f, 0.0f, 0.1f}, sROIRect{0.1f, 0.95f, 0.1f, 0.1f}})
        CROIService::DrawRect(frame, bad, 0, 0, 2);
    EXPECT_EQ(f.Inked(), inked) << "out-of-range rectangles draw nothing";
}

TEST_F(ROI, TheNewestRecordIsDrawnWithItsLabelsWhileRecent) {
    service->SettingsSet(0x1, 0);
    Frame f(256, 128);
    _sROIInfoNode* r = new _sROIInfoNode(Record(clock.now - kSecond / 2));
    r->faceCount = 2;
    r->faces[0] = {};
    r->faces[0].Id = 12;
    r->faces[0].rect = {0.25f, 0.5f, 0.25f, 0.25f};
    r->faces[0].labelRect = {0.25f, 0.5f, 0.25f, 0.25f};
    r->faces[0].faceCol = 1;
    // The second entry copies the first and differs only in its confidence and box, so its absence
    // from the picture is due to the confidence. Its box would start at column 0.75 * 256 = 192
    // and row 12.
    r->faces[1] = r->faces[0];
    r->faces[1].confid = -250;  // hidden
    r->faces[1].rect = {0.75f, 0.1f, 0.1f, 0.1f};
    ASSERT_EQ(service->AddROI(0, *r), 0);

    // The two calls differ only in the last argument: with 1 the frame stays untouched, with 0 the
    // record is drawn.
    service->DrawLatestRect(0, f.buffer, 256, 128, 0, 0, 0, 0, 1) /* wrong key */;
    EXPECT_EQ(f.Inked(), 0u);
    service->DrawLatestRect(0, f.buffer, 256, 128, 0, 0, 0, 0, 0);
    // The label "F 12" stands on the row above the box (x0 64, y0 64): F's top row is ink over
    // its five columns at row 64 - 7.
    for (size_t x = 64; x < 69; x++)
        EXPECT_EQ(f.Y(x, 57), 240) << x;
    EXPECT_EQ(f.Y(64, 64), 240) << "the box";
    EXPECT_EQ(f.Y(192, 12), 0x10) << "the hidden entry";
    const size_t drawn = f.Inked();

    Frame stale(256, 128);
    // The record was half a second old; it is now one and a half. A fresh frame is used so that
    // ink from the earlier call cannot be mistaken for new ink.
    clock.now += kSecond;
    service->DrawLatestRect(0, stale.buffer, 256, 128, 0, 0, 0, 0, 0);
    EXPECT_EQ(stale.Inked(), 0u) << "over a second old";
    EXPECT_GT(drawn, 100u);
    EXPECT_EQ(CROIService::LabelScale(1080), 5u);
    EXPECT_EQ(CROIService::LabelScale(359), 1u);
    delete r;
}

TEST_F(ROI, SaliencyMapSitsInItsCornerInFalseColour) {
    service->SaliencySettingsSet(0x1001 | 3 << 4, 0, 0, 2);  // margin 16, cell 6, bottom-right
    size_t x = 0, y = 0;
    // A map of 32 by 18 cells is 192 by 108 pixels. From the bottom-right corner less the margin
    // that gives x = 1920 - 16 - 192 = 1712 and y = 1080 - 16 - 108 = 956.
    service->SaliencyPlace(1920, 1080, 6 * 32, 6 * 18, &x, &y);
    EXPECT_EQ(x, 1712u);
    EXPECT_EQ(y, 956u);
    const auto zero = CROIService::SaliencyColour(0);
    // The expected values use the BT.601 integer weights with rounding. Value 0 is blue 128,
    // giving luma 13 + 16 = 29; value 255 is red 132, giving luma 34 + 16 = 50 and V 58 + 128 =
    // 186.
    EXPECT_EQ(zero.y, ((25 * 128 + 128) >> 8) + 16);
    const auto top = CROIService::SaliencyColour(255);
    EXPECT_EQ(top.y, ((66 * 132 + 128) >> 8) + 16);
    EXPECT_EQ(top.v, ((112 * 132 + 128) >> 8) + 128);

    Frame f(128, 64);
    auto* node = new sROISaliencyNode{};
    node->timestamp = clock.now;
    node->mapWidth = 2;
    node->mapHeight = 1;
    node->mapRow = 2;
    node->mapPresent = 1;
    node->map[0] = 0;
    node->map[1] = 255;
    ASSERT_EQ(service->SaliencySetNode(1, *node), 0);
    service->SaliencyDisplay(1, f.buffer, 128, 64, 0, 0, 0);
    // Two cells of 6 at column 128 - 16 - 12 = 100, row 64 - 16 - 6 = 42.
    EXPECT_EQ(f.Y(100, 42), zero.y);
    // Column 106 is the first of the second cell and row 47 the last of both, so this sample
    // checks the cell size as well as the colour.
    EXPECT_EQ(f.Y(106, 47), top.y);
    EXPECT_EQ(f.Y(99, 42), 0x10);
    delete node;
}

}  // namespace

namespace {

// The host's file service as the back channel gives it: it keeps what it is asked to write.
struct HostFiles final : CHostFiles {
    bool IsBackChannelOpen() const override { return true; }
    int FileRead(const char*, uint32_t, void*, uint32_t, uint32_t) override { return -1; }
    // Keeps the name and size but not the bytes. The name is taken by its given length rather than
    // up to a terminator.
    int FileWrite(const char* name, uint32_t length, const void*, uint32_t size, bool) override {
        written.push_back({std::string(name, length), size});
        return 0;
    }
    int FileSizeGet(const char*, uint32_t, uint32_t*) override { return -1; }
    std::vector<std::pair<std::string, uint32_t>> written;
};

// A debugger's count of preview pictures to dump: each one drawn goes to the host's files under
// its channel and job number, luma only, until the count runs out.
TEST_F(ROI, PreviewPicturesAreDumpedWhileTheCountLasts) {
    HostFiles files;
    Frame frame(64, 32);
    service->DumpDrawBuffer(frame.buffer, 1, 7);
    EXPECT_TRUE(files.written.empty()) << "no dump asked for";
    service->dumpDrawBufferY = 2;
    // Three jobs meet a count of two: jobs 7 and 8 are written and bring the count to zero, job 9
    // is not. The 2048 in each name is the luma size, 64 * 32.
    for (uint32_t job = 7; job < 10; job++)
        service->DumpDrawBuffer(frame.buffer, 1, job);
    ASSERT_EQ(files.written.size(), 2u);
    EXPECT_EQ(files.written[0],
              (std::pair<std::string, uint32_t>{"qnfd/preview1-7-2048.raw", 2048}));
    EXPECT_EQ(files.written[1].first, "qnfd/preview1-8-2048.raw");
    EXPECT_EQ(service->dumpDrawBufferY, 0);
}

}  // namespace
