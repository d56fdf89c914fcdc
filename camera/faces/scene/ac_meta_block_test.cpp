/*
 * Checks the metadata block and the replay header against values worked out by hand or by a second
 * calculation. Face builds recognisable input, Write runs AcMetaPrepare and then AcMetaWrite on a
 * fresh block, and the tests read the block back. Windows stands in for the window service with a
 * simple known mapping, so normalised rectangles can be predicted. The last test calls
 * AcMetaPrepare directly, since Write passes no replay area.
 */
#include "camera/faces/scene/ac_meta_block.h"

#include "camera/common/util/proc_windows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Windows whose raw image is the output window at twice its size, offset by (10, 20).
class Windows final : public IProcWindows {
public:
    // Raw image size that NormalizeRawRect divides by; a test that passes this object must set
    // both first, as they start at 0.
    uint32_t rawW = 0, rawH = 0;
    int mapped = 0;
    int ProcWindowSet(size_t, uint32_t, const sProcWindowRect&, const sProcWindowSize&,
                      const sProcWindowSetArgs&) override {
        return 0;
    }
    const sProcWindowSizeEntry* ProcWindowOutputSizeGet(size_t, size_t, uint32_t) const override {
        return nullptr;
    }
    const sBTRect* ProcWindowAbsoluteCropGet(size_t, size_t, uint32_t) const override {
        return nullptr;
    }
    // Also checks the direction of the mapping, output to raw. An output box at (315, 157) of 189
    // x 189 lands at (640, 334) with size 378 x 378.
    int MapAbsoluteRect(size_t, uint32_t from, uint32_t to, const sBTRect& in, sBTRect* out,
                        uint32_t, bool) const override {
        EXPECT_EQ(from, kAcDomainOutput);
        EXPECT_EQ(to, kAcDomainRaw);
        *out = {in.x * 2 + 10, in.y * 2 + 20, in.width * 2, in.height * 2};
        return 0;
    }
    int NormalizeRawRect(size_t, const sBTRect& raw, sFloatRect* out, uint32_t) const override {
        *out = {float(raw.x) / float(rawW), float(raw.y) / float(rawH),
                float(raw.width) / float(rawW), float(raw.height) / float(rawH)};
        return 0;
    }
    void ISPInputCropSet(size_t, const sBTRect&) override {}
};

// Values are picked so that a mix-up shows: smile does not fit in 16 bits, the blinks have
// opposite signs and an odd sum, and updated is 11 times the id, so a faceLast entry tells which
// face wrote it.
AcFace Face(uint32_t id, uint32_t category, float x, float y, float w, float h) {
    AcFace f{};
    f.id = id;
    f.category = category;
    f.x = x, f.y = y, f.w = w, f.h = h;
    f.score = 900;
    f.yaw = -12, f.roll = 7, f.smile = 0x12345, f.leftBlink = -1, f.rightBlink = 40;
    // The eye boxes follow the face's corner, so a rectangle taken from the wrong face shows in
    // them too.
    f.eyeBox1 = {x + 10, y + 12, 8, 6};
    f.eyeBox2 = {x + 30, y + 12, 8, 6};
    f.valid = 1;
    f.updated = id * 11;
    return f;
}

struct Written {
    std::unique_ptr<AcMetaBlock> block = std::make_unique<AcMetaBlock>();
    uint32_t count = 0;
};

// The block is new for each call, so nothing carries over between two writes in one test. The null
// replay area leaves debugOffset at 0, and without windows the normalised rectangles stay 0.
Written Write(const AcResult& r, uint32_t w, uint32_t h, const IProcWindows* windows = nullptr) {
    Written out;
    AcMetaPrepare(out.block.get(), nullptr, AcDebugSectionsBuild());
    // The two halves of the time code differ, so swapping timeLow and timeHigh would be noticed.
    AcMetaFrame frame{1, 77, 0x1122334455667788ull, w, h};
    out.count = AcMetaWrite(r, frame, windows, out.block.get());
    return out;
}

// The record's position and size in output pixels, worked in double precision from the Part's
// formulas: s = max(W / 608, H / 448), positions clamped at zero, both truncated.
void ExpectScaled(const AcMetaRect& got, double W, double H, double x, double y, double w,
                  double h) {
    // Sizes are not clamped here as positions are, so callers must pass w and h of at least 0.
    const double s = std::max(W / 608.0, H / 448.0);
    EXPECT_EQ(got.x, int32_t(std::trunc(s * std::max(x, 0.0))));
    EXPECT_EQ(got.y, int32_t(std::trunc(s * std::max(y, 0.0))));
    EXPECT_EQ(got.w, uint32_t(std::trunc(s * w)));
    EXPECT_EQ(got.h, uint32_t(std::trunc(s * h)));
}

TEST(AcMetaBlock, AFullHdWindowScalesDetectorPixelsAndFillsTheHeader) {
    auto r = std::make_unique<AcResult>();
    r->numModels = 2;
    std::memcpy(r->commitHash, "abc", 3);
    std::memcpy(r->modelName[1], "trk", 3);
    r->faceCount = 1;
    r->faces[0] = Face(4, 0, 100, 50, 60, 60);
    // Just the second attribute flag is set, which must raise anyFlag[2] and leave the other two
    // at 0.
    r->faces[0].attrFlags[1] = 1;
    r->faces[0].square = 1;
    Windows win;
    // Twice the 1920 x 1080 window plus the offset on both sides: 3840 + 20 and 2160 + 40.
    win.rawW = 3860, win.rawH = 2200;
    const Written out = Write(*r, 1920, 1080, &win);
    const AcMetaBlock& b = *out.block;

    EXPECT_EQ(b.version, 0x20080000u);
    EXPECT_EQ(b.frameNumber, 77u);
    EXPECT_EQ(b.timeLow, 0x55667788u);
    EXPECT_EQ(b.timeHigh, 0x11223344u);
    EXPECT_EQ(b.outWidth, 1920u);
    EXPECT_EQ(b.outHeight, 1080u);
    EXPECT_EQ(b.constant, 3300u);
    EXPECT_EQ(b.minusOne, -1);
    EXPECT_EQ(b.debugOffset, 0u);
    EXPECT_FLOAT_EQ(b.scale, 3.1578948f);
    EXPECT_EQ(out.count, 1u);
    EXPECT_EQ(b.faceCount, 1u);
    EXPECT_EQ(b.anyFlag[0], 0u);
    EXPECT_EQ(b.anyFlag[1], 0u);
    EXPECT_EQ(b.anyFlag[2], 1u);

    const AcMetaFace& f = b.faces[0];
    // The scale is 1920 / 608, about 3.158, so 100 becomes 315.79, 50 becomes 157.89 and 60
    // becomes 189.47, each cut to a whole number.
    EXPECT_EQ(f.box.x, 315);
    EXPECT_EQ(f.box.y, 157);
    EXPECT_EQ(f.box.w, 189u);
    EXPECT_EQ(f.box.h, 189u);
    ExpectScaled(f.eyeBox1, 1920, 1080, 110, 62, 8, 6);
    ExpectScaled(f.eyeBox2, 1920, 1080, 130, 62, 8, 6);
    // Raw (640, 334, 378, 378) of 3860 x 2200, in thousandths.
    EXPECT_EQ(f.boxNorm.x, uint16_t(1000.0 * 640 / 3860));
    EXPECT_EQ(f.boxNorm.y, uint16_t(1000.0 * 334 / 2200));
    EXPECT_EQ(f.boxNorm.w, uint16_t(1000.0 * 378 / 3860));
    EXPECT_EQ(f.square, 1u);
    // The record keeps the low 16 bits of 0x12345.
    EXPECT_EQ(f.smile, 0x2345u);
    EXPECT_EQ(f.blink, 19);  // (-1 + 40) / 2 toward zero
    EXPECT_EQ(f.leftBlink, -1);
    EXPECT_EQ(f.rightBlink, 40);
    EXPECT_EQ(f.roll, 7);
    EXPECT_EQ(f.yaw, -12);
    EXPECT_EQ(f.score, 900u);
    EXPECT_EQ(f.id, 4u);
    EXPECT_EQ(b.faceLast[0], 44u);
    EXPECT_EQ(std::memcmp(b.models, r.get(), kAcMetaModelBytes), 0);

    // Detector-input copy.
    EXPECT_EQ(b.facesInput[0].box.x, 100);
    EXPECT_EQ(b.facesInput[0].box.w, 60u);
    EXPECT_EQ(b.facesInput[0].id, 4u);
}

TEST(AcMetaBlock, FacesWithATypeAreLeftOutButTheInputCopyKeepsTheirPositions) {
    auto r = std::make_unique<AcResult>();
    r->faceCount = 3;
    // Category 7 keeps this face out of the packed records, while its negative x tests the clamp
    // in the input copy.
    r->faces[0] = Face(1, 7, -5.5f, 20, 30, 31);
    r->faces[1] = Face(2, 0, 200.7f, 100.2f, 40.9f, 41.5f);
    r->faces[2] = Face(3, 0, 300, 200, 50, 52);
    // Set on the last face, which is kept, so the flag must be gathered beyond the first record.
    r->faces[2].attrValid = 1;
    const Written out = Write(*r, 1280, 720);
    const AcMetaBlock& b = *out.block;

    ASSERT_EQ(b.faceCount, 2u);
    EXPECT_EQ(b.faces[0].id, 2u);
    EXPECT_EQ(b.faces[1].id, 3u);
    ExpectScaled(b.faces[0].box, 1280, 720, 200.7, 100.2, 40.9, 41.5);
    ExpectScaled(b.faces[1].box, 1280, 720, 300, 200, 50, 52);
    // With two faces packed at the front, the third record is still as AcMetaPrepare zeroed it.
    EXPECT_EQ(b.faces[2].id, 0u);
    EXPECT_EQ(b.anyFlag[0], 1u);
    EXPECT_EQ(b.faceLast[0], 0u);  // the typed face's slot stays empty
    EXPECT_EQ(b.faceLast[1], 22u);
    EXPECT_EQ(b.faceLast[2], 33u);

    // Records 0, 1 of the copy hold faces 1, 2's other fields but faces 0, 1's rectangles;
    // record 2 is otherwise empty and holds face 2's.
    const AcMetaFace* c = b.facesInput;
    EXPECT_EQ(c[0].box.x, 0);  // -5.5 clamped
    EXPECT_EQ(c[0].box.y, 20);
    EXPECT_EQ(c[0].box.w, 30u);
    EXPECT_EQ(c[0].id, 2u);
    EXPECT_EQ(c[1].box.x, 200);
    EXPECT_EQ(c[1].box.h, 41u);
    EXPECT_EQ(c[1].id, 3u);
    EXPECT_EQ(c[2].box.x, 300);
    EXPECT_EQ(c[2].eyeBox2.x, 330);
    EXPECT_EQ(c[2].id, 0u);
    // Nothing normalised without a window service.
    EXPECT_EQ(b.faces[0].boxNorm.w, 0u);
}

TEST(AcMetaBlock, ObjectsOfTheFiveClassesTheSalientRegionAndTheMap) {
    auto r = std::make_unique<AcResult>();
    // Both ends of the accepted range 1 to 5, one value from inside it, and the neighbours 0 and 6
    // just outside. Entry 3 shows that category 6 is refused in the object list although the
    // salient region needs it.
    const uint32_t categories[] = {0, 1, 5, 6, 7, 3};
    r->objectCount = 6;
    for (uint32_t i = 0; i < 6; ++i)
        r->objects[i] = {10 + i, categories[i], 10.0f * i, 5, 20, 30, 100 + i, i};
    r->salientCount = 1;
    r->salient = {1, 6, 1, 2, 300, 200, 640, 0};
    r->mapWidth = 56, r->mapHeight = 42, r->mapStride = 80, r->mapValid = 1;
    for (uint32_t i = 0; i < kAcSaliencyMapBytes; ++i)
        r->saliencyMap[i] = uint8_t(i * 7);
    // At 608 x 448 the scale is 1 to within rounding, so boxes keep their detector coordinates and
    // can be compared directly.
    const Written out = Write(*r, 608, 448);
    const AcMetaBlock& b = *out.block;

    ASSERT_EQ(b.objectCount, 3u);
    // Places in the result of categories 1, 5 and 3; the records must keep that order.
    const uint32_t kept[] = {1, 2, 5};
    for (uint32_t k = 0; k < 3; ++k) {
        const AcMetaObject& o = b.objects[k];
        const uint32_t i = kept[k];
        EXPECT_EQ(o.id, 10 + i);
        EXPECT_EQ(o.category, categories[i]);
        EXPECT_EQ(o.box.x, int32_t(10 * i));
        EXPECT_EQ(o.box.h, 30u);
        EXPECT_EQ(o.score, 100 + i);
        EXPECT_EQ(o.last, i);
    }
    EXPECT_EQ(b.salientValid, 1u);
    EXPECT_EQ(b.salient.category, 6u);
    EXPECT_EQ(b.salient.box.w, 300u);
    EXPECT_EQ(b.salient.score, 640u);
    EXPECT_EQ(b.mapSize, 56u | (42u << 16));
    EXPECT_EQ(b.mapStride, 80u);
    EXPECT_EQ(b.mapValid, 1u);
    EXPECT_EQ(std::memcmp(b.map, r->saliencyMap, kAcMetaMapBytes), 0);

    // A region that is not salient and an invalid map leave their fields empty.
    r->salient.category = 2;
    r->mapValid = 0;
    const Written again = Write(*r, 608, 448);
    EXPECT_EQ(again.block->salientValid, 0u);
    EXPECT_EQ(again.block->salient.box.w, 0u);
    EXPECT_EQ(again.block->mapValid, 0u);
    // Byte 1 of the source map is 7, so a 0 here shows that nothing was copied. Byte 0 would prove
    // nothing, being 0 in the source as well.
    EXPECT_EQ(again.block->map[1], 0u);
}

TEST(AcMetaBlock, TheReplayAreaHeaderListsFiveSectionsAt64ByteSteps) {
    const AcDebugSectionTable t = AcDebugSectionsBuild();
    EXPECT_EQ(t.total, kAcDebugAreaBytes);
    // Each offset is the previous one plus that section's size rounded up to 64. The last section
    // starts at 2637824 and takes 368768 bytes, which gives the total of 3006592.
    const uint32_t offsets[] = {256, 1966400, 2457984, 2588608, 2637824};
    for (uint32_t k = 0; k < 5; ++k) {
        EXPECT_EQ(t.section[k].present, 1u);
        EXPECT_EQ(t.section[k].offset, offsets[k]);
    }
    // Rows after the fifth are never filled and stay zero.
    EXPECT_EQ(t.section[5].present, 0u);
    EXPECT_EQ(t.section[23].offset, 0u);

    // The 0xA5 fill makes every byte that AcMetaPrepare leaves alone recognisable.
    std::vector<uint8_t> mem(kAcMetaBlockBytes + kAcDebugAreaBytes, 0xA5);
    auto* block = reinterpret_cast<AcMetaBlock*>(mem.data());
    uint8_t* debug = mem.data() + kAcMetaBlockBytes;
    AcMetaPrepare(block, debug, t);
    EXPECT_EQ(block->debugOffset, 12672u);
    // Preparing overwrites the fill with zeros but sets no version; that comes with AcMetaWrite.
    EXPECT_EQ(block->version, 0u);
    AcDebugHeader h;
    std::memcpy(&h, debug, sizeof(h));
    EXPECT_EQ(h.written, 0u);
    EXPECT_EQ(h.totalSize, 3006592u);
    EXPECT_EQ(h.sections[4].size, 368708u);
    EXPECT_EQ(h.sections[4].offset, 2637824u);
    EXPECT_EQ(h.sections[5].size, 0u);
    for (uint32_t k = 0; k < kAcSnapshots; ++k)
        EXPECT_EQ(debug[2588608 + k], 0u);
    // Sections are left as they were.
    EXPECT_EQ(debug[2588608 + kAcSnapshots], 0xA5);
    // The first byte of section 0, right after the room kept for the header, so the header must
    // not reach this far.
    EXPECT_EQ(debug[256], 0xA5);
}

}  // namespace
