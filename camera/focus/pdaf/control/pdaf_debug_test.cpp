// The debug record's packings against values worked out from its layout: tile words, output
// words, type codes, the history ring and a save without an ROI manager.

#include "camera/focus/pdaf/control/pdaf_debug.h"

#include <gtest/gtest.h>

#include <memory>

#include "camera/focus/pdaf/control/pdaf_control_fixture.h"

namespace PDAF::Debug {
namespace {

// Each case is packed by TileWord() and taken apart again with shifts and masks, so a field
// spilling into its neighbour fails too. In the second case 300 * 8 = 2400 exceeds the largest
// signed 12-bit value and is held at 2047. In the third, 0.06 * 8 = 0.48 rounds to 0 and 900 * 256
// / 1000 = 230.4 is stored as 230.
TEST(PdafDebug, TileWordsPackDefocusConfidenceAndScore) {
    struct {
        float defocus;
        uint32_t confidence, score;
        unsigned index;
        uint32_t defocusBits, confBits, scoreBits;
    } cases[] = {
        {-1.25f, 64, 16, 0, 0xFF6, 2, 2},           // -10 in 12 bits; (64 + 31) >> 5; (16 + 7) >> 3
        {300, 1u << 20, 5000, 0, 2047, 2047, 511},  // all saturate (the score would be 625)
        {0.06f, 0, 900, 1, 0, 0, 230},              // correlation peak in 1/256
    };
    for (const auto& c : cases) {
        PixelEngine::Estimate e{};
        e.defocus = c.defocus;
        e.confidence = c.confidence;
        e.score = c.score;
        const uint32_t w = TileWord(e, c.index);
        EXPECT_EQ(w & 0xFFF, c.defocusBits) << c.defocus;
        EXPECT_EQ(w >> 12 & 0x7FF, c.confBits) << c.defocus;
        EXPECT_EQ(w >> 23, c.scoreBits) << c.defocus;
    }
}

// Targets are stored in sixteenths: -0.03 * 16 = -0.48 rounds to 0, 2000.4 * 16 = 32006.4 to
// 32006, and 2048 * 16 = 32768 is one too many for int16_t, so it stays at 32767.
TEST(PdafDebug, OutputWordsRoundAndSaturate) {
    struct {
        float target;
        int16_t encoded;
    } cases[] = {{-0.03f, 0}, {2000.4f, 32006}, {2048, 32767}, {-2.5f, -40}};
    for (const auto& c : cases) {
        // The qualifier matters: inside this namespace a plain Output is the packed record, not
        // the controller's output.
        PDAF::Output o{};
        o.targetPosition = c.target;
        o.status = kStatusTracking;
        o.roiType = NOTSET;
        o.frameInfo.lux = 2000;
        Output d{};
        d.save(o);
        EXPECT_EQ(d.targetPosition, c.encoded) << c.target;
        // Status code 4 sits in the low bits and lux starts at bit 5, where 2000 is held at 1023.
        EXPECT_EQ(d.statusWord, 4 | 1023 << 5);
        EXPECT_EQ(d.flags >> 8 & 0xF, 15);  // NOTSET
    }
    EXPECT_EQ(RoiTypeCode(SALIENCY), 5);
    EXPECT_EQ(StatusCode(kStatusLocked), 3);
    EXPECT_EQ(MethodCode(1), 3);
    // A method without a code packs as 0.
    EXPECT_EQ(MethodCode(7), 0);
}

TEST(PdafDebug, HistoryRingRestartsWithTheRecordAndKeeps288) {
    testing::HandSensor s;
    auto scene = std::make_unique<Scene>();
    auto m = std::make_unique<Metadata>();
    // Version 0 marks a record not yet kept, so the first save starts the ring at slot 0.
    std::memset(m.get(), 0, sizeof *m);
    PDAF::Output out{};
    out.status = kStatusNoData;
    FrameInfo frame{};
    for (int save = 1; save <= 289; save++) {
        out.frameInfo.frameNumber = save;
        Metadata::Save(s.sensor, frame, *scene, nullptr, nullptr, &out, 7, *m);
        if (save == 1) {
            EXPECT_EQ(m->historyIndex, 0);
            EXPECT_EQ(m->historyCount, 1);
        }
    }
    // The index names the newest entry: save 289 lands in slot (289 - 1) % 288 = 0, over the
    // oldest one, while the count stays at 288.
    EXPECT_EQ(m->historyIndex, 0);
    EXPECT_EQ(m->historyCount, 288);
    EXPECT_EQ(m->history[0].output.frameNumber, 289);
    EXPECT_EQ(m->version, 541);
    // The braces make an aligned copy: EXPECT_EQ takes references, and two-byte packing can leave
    // a 32-bit field misaligned.
    EXPECT_EQ(uint32_t{m->testTag}, 7u);
    // Without an ROI manager: intent 1, no objects, no mini-map.
    EXPECT_EQ(m->flow.frame.intent, 1);
    EXPECT_EQ(m->flow.frame.objects[0].flags, 0);
    EXPECT_EQ(m->miniMapSize[0], 0);
    // A record the channel emptied starts the ring over.
    m->version = 0;
    Metadata::Save(s.sensor, frame, *scene, nullptr, nullptr, &out, 7, *m);
    EXPECT_EQ(m->historyIndex, 0);
    EXPECT_EQ(m->historyCount, 1);
}

TEST(PdafDebug, RegionsAndObjectsCarryTheirCodes) {
    testing::HandSensor s;
    auto scene = std::make_unique<Scene>();
    scene->setRegion(0, s.sensor, {0, 0, 4000, 3000}, {4, 4, 633, 633}, TAP, false);
    scene->regions[0].tiles[1].result.corr = testing::Valid(2, 3200, 500);
    ROIManager rois;
    const ROIManager::Roi face{HUMAN_FACE, {10, 20, 300, 400}, 0.5f, 1};
    rois.setObjects(1, &face);
    auto m = std::make_unique<Metadata>();
    std::memset(m.get(), 0, sizeof *m);
    Metadata::Save(s.sensor, FrameInfo{}, *scene, &rois, nullptr, nullptr, 0, *m);
    const Region& r = m->corr.regions[0];
    EXPECT_EQ(r.typeWord, 1 | 1 << 8);  // active, TAP
    // Four tiles of 160 pixels along each axis, each count in six bits and each size in ten.
    EXPECT_EQ(uint32_t{r.gridWord}, 4u | 160u << 6 | 4u << 16 | 160u << 22);
    // The corr record packs the corr estimate: 2 * 8 = 16, (3200 + 31) >> 5 = 100 and 500 * 256 /
    // 1000 = 128.
    EXPECT_EQ(uint32_t{r.tiles[1].word}, 16u | 100u << 12 | 128u << 23);
    EXPECT_EQ(r.tiles[1].flags, PixelEngine::kValid);
    EXPECT_EQ(m->corr.regions[1].typeWord, 15 << 8);  // inactive, NOTSET
    const Object& o = m->corr.frame.objects[0];
    // Width and height differ and the record orders its fields x, width, y, height, so a mix-up
    // with Rect's order shows here.
    EXPECT_EQ(o.width, 300);
    EXPECT_EQ(o.height, 400);
    // Weights are in 1/128, so 0.5 becomes 64.
    EXPECT_EQ(o.weight, 64);
    EXPECT_EQ(o.flags, 2 | 0x10);
    EXPECT_EQ(m->corr.frame.intent, PHOTO);
}

}  // namespace
}  // namespace PDAF::Debug
