// The frame input of the AI camera's stages: the live pyramid's planes and sizes, and a replayed
// block's recorded planes, with every offset, size and stride the host wrote checked against the
// bytes it gave.

#include "camera/faces/scene/ac_frame_input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "camera/common/util/proc_windows.h"
#include "camera/faces/scene/CAICamMetaQnfd2.h"
#include "camera/faces/scene/ac_meta_block.h"
#include "kfx/core/CBuffer.h"
#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/LoggedLines.h"

namespace {

class AcFrameInputTest : public kfx::testing::FrameworkTest {};

TEST_F(AcFrameInputTest, TheLivePyramidGivesPlanesLevelSizesAndTheCoveredInput) {
    // The chroma pool has an extra first plane of 64 bytes with stride 0. Level 2 must therefore
    // report 512, the fourth chroma size; reading without the shift by one would give 1024.
    const size_t ySizes[3] = {4096, 2048, 1024}, cSizes[4] = {64, 2048, 1024, 512},
                 align[4] = {64, 64, 64, 64}, yStrides[3] = {64, 32, 16},
                 cStrides[4] = {0, 64, 32, 16};
    auto* ys = new CBufferPoolStatic("y", nullptr, 1, 3, ySizes, align, yStrides);
    auto* cs = new CBufferPoolStatic("c", nullptr, 1, 4, cSizes, align, cStrides);
    CBuffer* list[4] = {nullptr, nullptr, ys->Get(0), cs->Get(0)};
    struct Case {
        uint32_t w, h, netW, netH, level2W, level2H;
    };
    // The covered size keeps the frame's shape inside 608 x 448. A 4032 x 3024 frame is limited by
    // height, 4032 * 448 / 3024 = 597; a 1920 x 1080 one by width, 1080 * 608 / 1920 = 342.
    for (const Case& c :
         {Case{4032, 3024, 597, 448, 504, 378}, Case{1920, 1080, 608, 342, 240, 135}}) {
        SCOPED_TRACE(c.w);
        AcFrameInput in;
        // Level sizes come from the frame size passed in, not from the buffers, so pools of a few
        // kilobytes serve for both frames.
        ASSERT_EQ(AcFrameInputInitialize(in, list, 4, c.w, c.h), 0);
        EXPECT_EQ(in.netWidth, c.netW);
        EXPECT_EQ(in.netHeight, c.netH);
        EXPECT_EQ(in.pyramid.levels, 3u);
        EXPECT_EQ(in.pyramid.width[0], (c.w + 1) / 2);
        EXPECT_EQ(in.pyramid.width[2], c.level2W);
        EXPECT_EQ(in.pyramid.height[2], c.level2H);
        EXPECT_EQ(in.pixelFormat, 8) << "no internal metadata";
        EXPECT_EQ(in.yPlane[1], reinterpret_cast<uint64_t>(list[2]->PlaneAddress(1)));
        EXPECT_EQ(in.cPlane[0], reinterpret_cast<uint64_t>(list[3]->PlaneAddress(1)));
        EXPECT_EQ(in.cSize[2], 512u);
        EXPECT_EQ(in.pyramid.stride[1].yStride, 32u);
        EXPECT_EQ(in.pyramid.stride[1].cStride, 32u);
    }
    AcFrameInput in;
    // Luma is present and chroma is null, so the refusal is due to the missing chroma buffer
    // alone.
    CBuffer* missing[4] = {nullptr, nullptr, list[2], nullptr};
    EXPECT_EQ(AcFrameInputInitialize(in, missing, 4, 1920, 1080), -1);
    // The buffers go back before the pools that own them are deleted.
    list[2]->Release();
    list[3]->Release();
    delete ys;
    delete cs;
}

// A replayed block as the writer records it: level L of W_L x H_L with strides W_L + 64.
struct Replay {
    // The block and its replay area lie back to back in one vector. The accessors below return
    // references into it, so it must not be resized while one is in use.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kAcMetaBlockBytes + kAcDebugAreaBytes);
    AcDebugSectionTable table = AcDebugSectionsBuild();
    Replay() {
        auto* block = reinterpret_cast<AcMetaBlock*>(bytes.data());
        AcMetaPrepare(block, Area(), table);
        block->version = kAcMetaVersion;
        // These are the three levels of a 1920 x 1080 frame. The strides are 64 larger than the
        // widths, so code that confuses the two gives wrong plane sizes, and the odd height of 135
        // makes 68 chroma rows.
        const uint32_t w[3] = {960, 480, 240}, h[3] = {540, 270, 135};
        for (uint32_t l = 0; l < 3; l++)
            Level(l) = {w[l], h[l], w[l] + 64, 0, w[l], (h[l] + 1) / 2, w[l] + 64, 0};
        Area()[table.section[0].offset] = 0x5A;  // the first recorded luma byte
    }
    uint8_t* Area() { return bytes.data() + kAcMetaBlockBytes; }
    AcReplayLevel& Level(uint32_t l) {
        // The place comes from the test's own table, not from the header in the bytes, so a case
        // that spoils a header section does not move the description.
        return *reinterpret_cast<AcReplayLevel*>(Area() + table.section[l].offset +
                                                 kAcReplayLevels[l].description);
    }
    AcDebugHeader& Header() { return *reinterpret_cast<AcDebugHeader*>(Area()); }
    AcMetaBlock& Block() { return *reinterpret_cast<AcMetaBlock*>(bytes.data()); }
};

TEST_F(AcFrameInputTest, AReplayedBlockGivesTheRecordedPlanes) {
    Replay r;
    AcFrameInput in;
    ASSERT_EQ(AcReplayLoadInput(in, r.bytes.data(), r.bytes.size()), 0);
    EXPECT_EQ(in.fullWidth, 1920u);
    EXPECT_EQ(in.fullHeight, 1080u);
    EXPECT_EQ(in.netWidth, 608u);
    EXPECT_EQ(in.netHeight, 342u);
    // The marker byte is read through the returned address, which proves that the plane points
    // into the replay bytes themselves.
    EXPECT_EQ(*reinterpret_cast<const uint8_t*>(in.yPlane[0]), 0x5A);
    // Chroma starts at a fixed place in its section, not right after the recorded rows: level 1
    // has 270 * 544 = 146880 luma bytes, but its chroma lies 0x50000 = 327680 bytes in.
    EXPECT_EQ(in.cPlane[1] - in.yPlane[1], 0x50000u);
    EXPECT_EQ(in.pyramid.stride[2].yStride, 304u);
    EXPECT_EQ(in.ySize[1], 270u * 544u);
    EXPECT_EQ(in.cSize[0], 270u * 1024u);
}

// Whatever the host got wrong, nothing outside its bytes is pointed at and the live planes stay.
TEST_F(AcFrameInputTest, AReplayedBlockWhoseOffsetsOrStridesLieOutsideIsRefused) {
    struct Case {
        const char* what;
        // Each case damages one thing in an otherwise good block, so the check that refuses it is
        // known. The shortened file leaves the bytes alone and only passes a smaller length.
        std::function<void(Replay&)> spoil;
        size_t cut = 0;  // bytes the host's file falls short by
    };
    // The cases on level 2 matter most for the order of work: levels 0 and 1 have been accepted by
    // then, and still none of their values may reach the caller's input. For the strides and rows,
    // 100 is below a width of 960, 4000 rows of 1024 bytes overrun the luma room, and 10 chroma
    // rows are fewer than the 135 that 270 luma rows need.
    const Case cases[] = {
        {"no replay area", [](Replay& r) { r.Block().debugOffset = 0; }},
        {"the area past the file", [](Replay& r) { r.Block().debugOffset = 0xFFFFFF00u; }},
        {"a section past the file", [](Replay& r) { r.Header().sections[2].offset = 0x7FFFFFF0u; }},
        {"a section too small for its description",
         [](Replay& r) { r.Header().sections[1].size = 1000; }},
        {"a luma stride below the width", [](Replay& r) { r.Level(0).yStride = 100; }},
        {"a luma plane past its room", [](Replay& r) { r.Level(0).height = 4000; }},
        {"a chroma plane past its room", [](Replay& r) { r.Level(2).cStride = 4000; }},
        {"too few chroma rows", [](Replay& r) { r.Level(1).chromaRows = 10; }},
        {"a zero width", [](Replay& r) { r.Level(1).width = 0; }},
        {"a file that ends inside level 2", [](Replay&) {}, kAcDebugAreaBytes - 2500000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Replay r;
        c.spoil(r);
        AcFrameInput in;
        // The two markers differ from what the replay would give, an address inside the bytes and
        // a width of 1920, so any partial update shows.
        in.yPlane[0] = 0x1000;
        in.fullWidth = 640;
        EXPECT_EQ(AcReplayLoadInput(in, r.bytes.data(), r.bytes.size() - c.cut), -1);
        EXPECT_EQ(in.yPlane[0], 0x1000u) << "the live planes stay";
        EXPECT_EQ(in.fullWidth, 640u);
    }
}

TEST(AcFrameControls, GravityGivesTheOrientationAgainstTheMounting) {
    struct Case {
        float gx, gy;
        uint32_t mounting, orientation;
    };
    // Changing the sign of gx or the mounting swaps 0 and 2, and changing both gives the first
    // answer again. The pairs with gy dominant use both mountings, and the last case is the tie
    // that goes to gy.
    for (const Case& c :
         {Case{9.8f, 1, 1, 0}, Case{9.8f, 1, 0, 2}, Case{-9.8f, 1, 0, 0}, Case{-9.8f, 1, 1, 2},
          Case{1, 9.8f, 0, 3}, Case{1, -9.8f, 1, 1}, Case{5, 5, 0, 3}}) {
        SCOPED_TRACE(c.gx);
        EXPECT_EQ(AcOrientationOf(c.gx, c.gy, c.mounting), c.orientation) << c.gy;
    }
}

TEST(AcFrameControls, TheNodesTakeTheCoveredInputOrTheBitExactSize) {
    AcFrameInput in;
    in.netWidth = 608;
    in.netHeight = 342;
    in.pyramid.levels = 3;
    in.pyramid.width[1] = 480;
    AcFrameControls c;
    // With no motion service the mounting is not looked up, so the board number has no effect on
    // the result.
    AcSetFrameInfo(in, false, 1, 0, 172, c);
    EXPECT_EQ(c.det.originalWidth, 608u);
    EXPECT_EQ(c.det.originalHeight, 342u);
    EXPECT_EQ(c.det.orientation, 0u) << "no motion service";
    EXPECT_EQ(c.trk.pyramid.width[1], 480u);
    EXPECT_EQ(c.trk.restart, 1);
    EXPECT_EQ(c.attr.originalHeight, 342u);
    // The same record is filled a second time, now with the fixed size in place of the 608 x 342
    // still held by the input.
    AcSetFrameInfo(in, true, 0, 0, 172, c);
    EXPECT_EQ(c.det.originalWidth, 597u);
    EXPECT_EQ(c.attr.originalHeight, 448u);
}

class Crops final : public IProcWindows {
public:
    int ProcWindowSet(size_t, uint32_t, const sProcWindowRect&, const sProcWindowSize&,
                      const sProcWindowSetArgs&) override {
        return 0;
    }
    const sProcWindowSizeEntry* ProcWindowOutputSizeGet(size_t, size_t n, uint32_t) const override {
        return n < 4 ? &sizes[n] : nullptr;
    }
    const sBTRect* ProcWindowAbsoluteCropGet(size_t, size_t k, uint32_t) const override {
        return k < 5 ? &crops[k] : nullptr;
    }
    int MapAbsoluteRect(size_t, uint32_t, uint32_t, const sBTRect&, sBTRect*, uint32_t,
                        bool) const override {
        return -1;
    }
    int NormalizeRawRect(size_t, const sBTRect&, sFloatRect*, uint32_t) const override {
        return -1;
    }
    void ISPInputCropSet(size_t, const sBTRect&) override {}
    // Size 1 and crops 1 and 2 are left zero, as AcWindowInfo does not ask for them. A wrong index
    // for either Preview window would then print zeros or another window's numbers and miss the
    // expected line.
    sProcWindowSizeEntry sizes[4] = {{4032, 3024}, {0, 0}, {1920, 1080}, {640, 480}};
    sBTRect crops[5] = {{0, 0, 4032, 3024}, {}, {}, {16, 12, 4000, 2250}, {8, 6, 1904, 1071}};
};

TEST(AcFrameControls, TheWindowsArePrintedAtLevelFifty) {
    Crops crops;
    IProcWindows::instance = &crops;
    kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
    // Level 49 is the last one that prints nothing, and 50 the first that prints, so the pair
    // fixes the threshold.
    AcWindowInfo(1, 9, 49);
    EXPECT_EQ(logged.Text().find("WindowCrop"), std::string::npos);
    AcWindowInfo(1, 9, 50);
    // The spaces are part of the check: names are right-aligned to 20 characters, so the 16
    // letters of PreviewSecondary get four in front, and numbers are padded to four places.
    for (const char* line : {"WindowCrop Info ch 1 fr 9",
                             "    PreviewSecondary Rect (   8    6 1904 1071) Size ( 640  480)",
                             "             Preview Rect (  16   12 4000 2250) Size (1920 1080)",
                             "                 Raw Rect (   0    0 4032 3024) Size (4032 3024)"})
        EXPECT_NE(logged.Text().find(line), std::string::npos) << line << "\n" << logged.Text();
    // The global pointer refers to a local object, so it must be cleared before the test ends, or
    // later code would use a destroyed one. The checks above are all EXPECT, which do not return
    // early, so this line is reached even when one fails.
    IProcWindows::instance = nullptr;
}

}  // namespace
