// The face and photometer assists, the skin-only gains, the digital-flash pass, the host's flash
// tuning and the colour matching of slave cameras.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "camera/algorithms/whitebalance/CAWBAFE.h"
#include "tests/camera/closed_loop/closed_loop.h"

namespace {

using algorithms::testing::WhiteBalanceLoop;

// A 1600 x 1600 tile region: tile t covers [100 t, 100 t + 100) in both directions.
constexpr sAWBFaceTileGeometry kGrid = {0, 0, 1600, 1600, 0, 0, 65536, 65536};

// The other fields stay zero, so the tile probabilities and frame counters start from nothing.
fdAWBMetaData OneFace(uint32_t x, uint32_t y, uint32_t size) {
    fdAWBMetaData r = {};
    r.faceCount = 1;
    r.selectedFace = 0;
    r.faces[0] = {x, y, size, size};
    return r;
}

// The same record goes through each call, since the tile probabilities build up in it from frame
// to frame.
TEST(FaceAssist, ACoveredTileBecomesSkinOnTheSixthFrameAndFadesWhenTheFaceLeaves) {
    CAWBAFEFDAssistFennel assist;
    // Its inner 80 % covers tiles 2 to 5 in both directions exactly.
    fdAWBMetaData r = OneFace(150, 150, 500);
    // A face of a quarter of the biggest one's area adds nothing.
    r.faceCount = 2;
    // The inner 80 % of this face spans 1025 to 1225 and covers tile 11 (1100 to 1200) completely.
    // That tile would therefore rise if the small face were counted.
    r.faces[1] = {1000, 1000, 250, 250};
    // From 40 the probability climbs by 32 a frame. The fifth value, 168, is still below the skin
    // limit of 192, and the sixth, 200, passes it.
    const uint8_t expected[] = {40, 72, 104, 136, 168, 200};
    for (uint8_t p : expected) {
        assist.UpdateFDTileProbTable(r, kGrid);
        EXPECT_EQ(r.tileFaceProbability[3 * 16 + 3], p);
        // Tile 6 starts at 600, exactly where the inner part of the face ends, so it catches a
        // range that is one tile too long.
        EXPECT_EQ(r.tileFaceProbability[6 * 16 + 6], 0);
        EXPECT_EQ(r.tileFaceProbability[11 * 16 + 11], 0);
        // The 16 points are the four by four tiles 2 to 5, which all cross the limit in the same
        // frame.
        EXPECT_EQ(r.skinPointCount, p > 192 ? 16 : 0);
    }
    EXPECT_EQ(r.faceFrameCount, 6u);
    r.faceCount = 0;
    assist.UpdateFDTileProbTable(r, kGrid);
    // Without a face the value drops by only 8, from 200 to 192. The limit must be exceeded, so
    // 192 itself is no longer skin, while the frame count restarts at once.
    EXPECT_EQ(r.tileFaceProbability[3 * 16 + 3], 192);
    EXPECT_EQ(r.faceFrameCount, 0u);
    EXPECT_EQ(r.skinPointCount, 0);
}

// Relative to the statistics the face runs from 100 - 800 = -700 to -200. In unsigned arithmetic
// such a start would wrap to a huge number, so the whole table is checked and not just the tiles
// near the edge.
TEST(FaceAssist, AFaceLeftOfOrAboveTheStatisticsAddsNothing) {
    CAWBAFEFDAssistFennel assist;
    sAWBFaceTileGeometry g = kGrid;
    g.offsetX = 800;  // The statistics start 800 samples to the right of the face.
    fdAWBMetaData r = OneFace(100, 100, 500);
    assist.UpdateFDTileProbTable(r, g);
    for (uint8_t p : r.tileFaceProbability)
        EXPECT_EQ(p, 0);
}

TEST(FaceAssist, SkinMapsToTheWhiteOfTheNearbyTableEntries) {
    CAWBAFEFDAssistFennel assist;
    fdAWBMetaData r = {};
    // Two skin points at a table entry's skin colour: the white point is that entry's region.
    r.skinPointCount = 2;
    const sAWBSkinToWhiteEntry& e = _skin2whiteLUTDefault.entries[40];
    // Two points are the fewest that work here, as a single one leaves the histogram alone.
    // Dividing by 256 turns the entry's fixed-point value into histogram bins.
    r.skinPoints[0] = r.skinPoints[1] = {e.skinX / 256.0f, e.skinY / 256.0f};
    uint32_t hist[1024] = {};
    hist[15 * 32 + 15] = 1000;
    assist.ModifyColorHistogramFD_fdProbApproach(r, _skin2whiteLUTDefault.entries, hist, 0);
    EXPECT_EQ(assist.Status(), 0u);
    // The tolerance of 0.6 bin leaves room for neighbouring entries that pull on the result.
    EXPECT_NEAR(r.frameWhite.x, e.whiteX / 256.0f, 0.6f);
    EXPECT_NEAR(r.frameWhite.y, e.whiteY / 256.0f, 0.6f);
    EXPECT_EQ(r.holdCounter, 0u);

    // Far from every entry the weighted mapping finds nothing and the probability-weighted one
    // decides.
    fdAWBMetaData far = r;
    // The copy carries over the state of the first call, so only the position of the skin points
    // differs between the two runs.
    far.skinPoints[0] = far.skinPoints[1] = {2, 2};
    assist.ModifyColorHistogramFD_fdProbApproach(far, _skin2whiteLUTDefault.entries, hist, 0);
    EXPECT_EQ(assist.Status(), 2u);
    EXPECT_GT(far.frameWhite.x, 0);
}

TEST(FaceAssist, TemplateResamplesTheTableAroundTheWhitePoint) {
    struct Case {
        float x, y;
        bool whole;
    };
    // The expected mass is summed from the table itself, so this comparison stays right when the
    // table is retuned. The two single values checked further down are fixed numbers and would
    // have to be updated.
    uint32_t tableMass = 0;
    for (const auto& row : _fdWhiteChistDist)
        tableMass = std::accumulate(std::begin(row), std::end(row), tableMass);
    // 15.5 is the centre of bin 15, so the table's samples fall on bin centres and the whole table
    // fits. At 0.5 or 31.5 the centre sits in an outermost column or row, and part of the table
    // lies outside the 32 by 32 bins.
    for (const Case c :
         {Case{15.5f, 15.5f, true}, Case{0.5f, 15.5f, false}, Case{15.5f, 31.5f, false}}) {
        SCOPED_TRACE(c.x);
        fdAWBMetaData r = {};
        CAWBAFEFDAssistFennel assist;
        // A table of one repeated entry puts the white point where the case wants it.
        sAWBSkinToWhiteTable table;
        // The chosen positions survive the conversion exactly: 15.5 becomes 3968, which is 15.5
        // again after division by 256.
        const auto q8 = [](float v) { return static_cast<uint16_t>(std::lround(256 * v)); };
        // With identical entries, a weighted mean gives the same white point whatever the weights
        // are.
        for (auto& e : table.entries)
            e = {q8(c.x), q8(c.y), q8(20), q8(20)};
        r.skinPointCount = 2;
        r.skinPoints[0] = r.skinPoints[1] = {20, 20};
        uint32_t hist[1024] = {};
        assist.ModifyColorHistogramFD_fdProbApproach(r, table.entries, hist, 0);
        // The mass checks mean nothing if the white point is elsewhere, so a miss ends the test
        // here.
        ASSERT_NEAR(assist.WhitePoint().x, c.x, 1e-3);
        const uint32_t* h = assist.Template();
        const uint32_t mass = std::accumulate(h, h + 1024, 0u);
        if (c.whole) {
            // Exact equality is possible only because the samples coincide with the bins, with
            // nothing cut off or lost to rounding.
            EXPECT_EQ(mass, tableMass);
            EXPECT_EQ(h[15 * 32 + 15], 3482u);  // The table's centre.
            EXPECT_EQ(h[7 * 32 + 15], 16u);     // Row -8, column 0.
        } else {
            EXPECT_GT(mass, 0u);
            EXPECT_LT(mass, tableMass);
        }
    }
}

TEST(FaceAssist, OneSkinPointLeavesTheHistogramAloneAndTheBlendMovesAThirtySecondAFrame) {
    CAWBAFEFDAssistFennel assist;
    fdAWBMetaData r = {};
    r.skinPointCount = 1;
    uint32_t hist[1024] = {};
    hist[500] = 7;
    assist.ModifyColorHistogramFD_fdProbApproach(r, _skin2whiteLUTDefault.entries, hist, 0);
    EXPECT_EQ(r.holdCounter, 1u);
    EXPECT_EQ(hist[500], 7u);
    // Together with bin 500 still holding 7, a total of 7 shows that the other 1023 bins are still
    // empty.
    EXPECT_EQ(std::accumulate(hist, hist + 1024, 0u), 7u);

    const sAWBSkinToWhiteEntry& e = _skin2whiteLUTDefault.entries[60];
    r.skinPointCount = 8;
    // The eight points lie within 7 * 0.05 = 0.35 bin of each other, a tight cluster around one
    // table entry.
    for (size_t i = 0; i < 8; i++)
        r.skinPoints[i] = {e.skinX / 256.0f + 0.05f * i, e.skinY / 256.0f};
    // No face selected: the blend stays.
    r.faceFrameCount = 0;
    // A flat, filled histogram takes emptiness out of the picture, so the missing face frame is
    // what must hold the blend at 0.
    std::fill(hist, hist + 1024, 50u);
    assist.ModifyColorHistogramFD_fdProbApproach(r, _skin2whiteLUTDefault.entries, hist, 0);
    EXPECT_EQ(r.blend, 0.0f);
    r.faceFrameCount = 1;
    float last = 0;
    for (int frame = 0; frame < 10; frame++) {
        // Each round starts from a fresh histogram. Otherwise the mass added in earlier rounds
        // would satisfy the comparison with 50 * 1024 = 51200 by itself.
        uint32_t h[1024];
        std::fill(h, h + 1024, 50u);
        r.skinPointCount = 8;
        assist.ModifyColorHistogramFD_fdProbApproach(r, _skin2whiteLUTDefault.entries, h, 0);
        // The limit holds in both directions. Ten rounds can thus bring the blend to 10 / 32 =
        // 0.3125 at most.
        EXPECT_LE(std::fabs(r.blend - last), 1.0f / 32 + 1e-6f);
        if (r.blend > 0)
            EXPECT_GT(std::accumulate(h, h + 1024, 0ull), 50ull * 1024);
        last = r.blend;
    }
    // A blend stuck at 0 would pass the step limit and skip the mass check, so the loop needs this
    // final condition.
    EXPECT_GT(last, 0.0f);
}

TEST(PhotometerAssist, TablesInterpolateAndHoldTheirEnds) {
    // Only two points count, so the zeros that fill the remaining x and y are not read.
    sPhotometerTuningTable t = {2, {}, {10, 20}, {1, 3}};
    // 15 lies halfway between 10 and 20, which gives 0.5 * 3 + 0.5 * 1 = 2.
    EXPECT_FLOAT_EQ(CAWBAFEPhotometerAssist::calculateWeightFromTuningTable(t, 15), 2);
    EXPECT_FLOAT_EQ(CAWBAFEPhotometerAssist::calculateWeightFromTuningTable(t, 0), 1);
    EXPECT_FLOAT_EQ(CAWBAFEPhotometerAssist::calculateWeightFromTuningTable(t, 99), 3);
}

TEST(PhotometerAssist, OffLeavesTheRingAloneAndOnFindsDaylightInASteadyBrightLight) {
    sPhotometerAWBMetadata r = {};
    // A value other than zero shows that the disabled assist clears the result instead of merely
    // leaving it.
    r.probabilityA = 0.7f;
    // Platform 1 is not in the constructor's list, so the kind is 0.
    CAWBAFEPhotometerAssist off(1);
    off.updatePhotometerDetectionOutput(r);
    EXPECT_EQ(r.probabilityA, 0);
    EXPECT_EQ(r.slot, 0);
    EXPECT_EQ(r.sampleCount, 0);

    CAWBAFEPhotometerAssist on(194);
    ASSERT_EQ(on.Kind(), 2u);
    // Bright (lux root 40), little flicker (b 12), half the light steady (a 0.5), d 60.
    for (int frame = 0; frame < 8; frame++) {
        // The slot is read before the call because the call advances it; the check below needs the
        // old one, also for the wrap from 7 to 0.
        const size_t i = r.slot;
        r.luxRoot[i] = 40;
        r.a[i] = 0.5f;
        r.b[i] = 12;
        r.d[i] = 60;
        r.valid = 1;
        on.updatePhotometerDetectionOutput(r);
        EXPECT_EQ(r.valid, 0);
        EXPECT_EQ(r.slot, (i + 1) % 8);
        // The first sample alone says daylight; then the light's level (T2 at 40: 0.84)
        // weighs in, half of it each frame.
        if (frame == 0)
            EXPECT_FLOAT_EQ(r.probabilityA, 1.0f);
    }
    // If the seven later frames each give 0.84, the initial excess of 0.16 halves seven times to
    // 0.00125, which is inside the tolerance.
    EXPECT_NEAR(r.probabilityA, 0.84f, 0.002f);
    EXPECT_EQ(r.sampleCount, 8);
    EXPECT_FLOAT_EQ(r.aStats.mean, 0.5f);
    EXPECT_FLOAT_EQ(r.aStats.spread, 0);
    EXPECT_EQ(r.changeWeight, 0);  // Nothing changed between the last two samples.

    // The filter's coefficient never exceeds the cap.
    uint32_t running[1024] = {}, current[1024] = {};
    uint8_t mask[1024];
    std::memset(mask, 1, sizeof(mask));
    // The centroids are 20.5 and 2.5, so the new histogram lies 18 columns to the left and the
    // shiftLeft table applies. The equal lux values passed below give a ratio of 1.
    running[10 * 32 + 20] = 100;
    current[10 * 32 + 2] = 100;
    r.probabilityB = 1;
    float k = 0;
    on.calcTemproalFilterForChromaHist(r, running, current, mask, 32, 32, 1000, 1000, 15, &k);
    // The coefficient is a product, and a factor of 0 would make the cap check pass without
    // proving anything.
    EXPECT_GT(k, 0);
    EXPECT_LE(k, on.Params().coefficientCap);
}

class EngineAssists : public ::testing::Test {
protected:
    // The loop is held by pointer so that it is built after the heap is initialised. A plain
    // member would be constructed before SetUp runs. Each test gets its own fixture and so its own
    // engine.
    void SetUp() override {
        algorithms::testing::FrameworkHeapInit();
        owned = std::make_unique<WhiteBalanceLoop>(eAWBScheme::Auto);
    }
    void Settle() { loop().Run(30); }
    WhiteBalanceLoop& loop() { return *owned; }
    std::unique_ptr<WhiteBalanceLoop> owned;
};

TEST_F(EngineAssists, SkinGainsFollowAFaceAndSlideBackWhenItIsLost) {
    loop().engine->SetFDAWBEnable(true);
    loop().engine->SetSpatialCCMEnable(true);
    loop().Step();
    // A face over the middle of the picture, in statistics samples.
    const auto& stats = *reinterpret_cast<const _FE_3A_Stats_Fennel*>(
        &loop().exposure.sensor.Statistics(loop().exposure.scene, loop().exposure.frame,
                                           loop().exposure.colour, loop().exposure.meta));
    const uint32_t w = stats.tileRegionWidth;
    const uint32_t h = stats.tileRegionHeight;
    sCIspFDProcDescr d = {};
    d.count = 1;
    d.largest = 0;
    sCIspFDProcFaceDescr face = {};
    // The rectangle is left, top, width and height. For a region 1600 wide it covers 400 to 1200,
    // the middle half, and the same holds vertically.
    face.rect[0] = w / 4;
    face.rect[1] = h / 4;
    face.rect[2] = w / 2;
    face.rect[3] = h / 2;
    float last = 0;
    bool rising = false;
    // Ten steps of 0.1 are enough for the blend; the remaining frames leave time for the tiles to
    // become skin first.
    for (int frame = 0; frame < 40; frame++) {
        loop().engine->SetFaceData(&d, &face);
        loop().Step();
        const float b = loop().engine->SkinBlend();
        if (b > last) {
            // The last step is cut to what is left, so the blend ends on 1 without overshooting.
            EXPECT_NEAR(b - last, std::min(0.1f, 1 - last), 1e-5f);
            rising = true;
        }
        last = b;
    }
    EXPECT_TRUE(rising);
    EXPECT_FLOAT_EQ(last, 1.0f);
    EXPECT_EQ(loop().engine->FaceRecord().holdCounter, 0u);

    d.count = 0;
    bool falling = false;
    for (int frame = 0; frame < 30; frame++) {
        // With a count of 0 there is no descriptor to pass, hence the null pointer.
        loop().engine->SetFaceData(&d, nullptr);
        loop().Step();
        const float b = loop().engine->SkinBlend();
        if (b < last) {
            EXPECT_NEAR(last - b, std::min(0.1f, last), 1e-5f);
            falling = true;
        }
        last = b;
    }
    EXPECT_TRUE(falling);
    // Exact equality is justified because the last step down is limited to the remaining value.
    EXPECT_EQ(last, 0.0f);
    // At a blend of 0 the skin gains must be the normal gains bit for bit, with no rounding left
    // over from the mixing.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(loop().engine->SkinGains()[i], loop().engine->Gains()[i]);
}

TEST_F(EngineAssists, ADigitalFlashFrameOnAnEmptyHistogramTakesAWarmWhiteAtThePolygonsTop) {
    uint32_t empty[1024] = {};
    sAWBInternalParams p = {};
    p.validBefore = 1;
    loop().engine->ComputeDigitalFlashAWB(empty, &p);
    // Both expected values come from the engine's own conversion and the default polygon table, so
    // they follow a change of tuning. The polygon stores its points times 256.
    EXPECT_FLOAT_EQ(p.outX, loop().engine->GetColorRatioXFromCCT(3500));
    EXPECT_FLOAT_EQ(p.outY, _projPosDefault[kAWBLuxNodes - 1][4].y / 256.0f);
}

TEST_F(EngineAssists, ADigitalFlashFrameReportsItsOwnResult) {
    Settle();
    // The last frame again, lit by the display.
    sMetaData& meta = loop().exposure.meta;
    // This is a reference into the loop's own frame, so the flag persists until it is cleared
    // again below.
    meta.digitalFlash = true;
    CAWBAFEFennel& e = *loop().engine;
    sAWBMetaData r = {};
    sCIspMetaDataSharedAWB h = {};
    e.Process(&meta);
    e.GetMetaData(&r, &h);
    EXPECT_EQ(r.oneFrameValid, 1);
    EXPECT_EQ(h.oneFrameValid, 1);
    const sAWBWhitePoint wp = e.DigitalFlashWhitePoint();
    EXPECT_GT(wp.x, 0);
    // The reported temperature has to be derived from the same white point that is exposed, so it
    // is compared exactly and without tolerance.
    EXPECT_EQ(r.oneFrameCct, e.GetCCTFromColorRatio(wp.x));
    EXPECT_EQ(h.digitalFlashWp[0], std::lround(256 * wp.x));
    // Above 10 lux the pass keeps its pre-flash point, so the flash floats stay clear.
    EXPECT_EQ(e.DigitalFlashPoints()[6], 0);
    meta.digitalFlash = false;
    e.Process(&meta);
    e.GetMetaData(&r, &h);
    // Both result blocks are reused and still hold 1 from the flash frame. The zero shows that a
    // normal frame overwrites the flag.
    EXPECT_EQ(r.oneFrameValid, 0);
}

TEST_F(EngineAssists, TheFlickerResultFillsThePhotometerRing) {
    const int32_t freq[2] = {100 << 16, 120 << 16};
    struct Case {
        eAWBFlickerDetectionStatus status;
        float expected;
    };
    for (const Case c : {Case{eAWBFlickerDetectionStatus::Steady, 1.0f},
                         Case{eAWBFlickerDetectionStatus::Flicker, -0.5f},
                         Case{eAWBFlickerDetectionStatus::Uncertain, 0.0f}}) {
        // The raw values exercise the scaling: 3 << 15 is 98304, and 98304 / 65536 = 1.5; 70000 is
        // capped at 65536; 512 / 256 = 2.
        loop().engine->SetFlickerDetectionResult(c.status, freq, 3 << 15, 70000, 512, 9);
        const sPhotometerAWBMetadata& r = loop().engine->PhotometerRecord();
        EXPECT_EQ(r.valid, 1);
        // No frame is evaluated between the cases, so the slot stays put and each result replaces
        // the one before it.
        EXPECT_EQ(r.status[r.slot], c.expected);
        EXPECT_EQ(r.b[r.slot], 65536);
        EXPECT_EQ(r.a[r.slot], 1.5f);
        EXPECT_EQ(r.c[r.slot], 2.0f);
    }
    // The frequencies reach the host block only with a processed frame, still in 16.16 fixed
    // point.
    loop().Step();
    EXPECT_EQ(loop().host.flickerFrequency[1], 120 << 16);
}

TEST_F(EngineAssists, TheHostsFlashTuningTakesItsWordsInOrder) {
    sCIspCmdTovraChAWBFlashProjectionConfigSetEntry e = {};
    // Each word gets a different value, so a swapped or shifted one shows up. The first matrix
    // takes 1 to 9 and the second 10 to 18.
    for (int i = 0; i < 18; i++)
        e.matrices[i] = (i + 1) << 16;
    // The constant terms come separately from the other five coefficients. Polynomial 2 takes
    // leading[2] = 200 and rest[10] to rest[14] = 201 to 205, which gives the pattern 100 * j + i
    // checked below.
    for (int j = 0; j < 6; j++) {
        e.leading[j] = (100 * j) << 16;
        for (int i = 0; i < 5; i++)
            e.rest[5 * j + i] = (100 * j + i + 1) << 16;
    }
    e.curves[2] = {5, {8192, 16384, 4096, 0, 0, 0}, {-16384, 0, 16384, 0, 0, 0}};
    e.moveCcm = 7;
    loop().engine->SetFlashProjectionConfig(&e);
    const sDualLEDsWhitePointProjectionConfig& c = loop().engine->LedProjectionConfig();
    EXPECT_EQ(c.rgbToXyz[0], 1);
    EXPECT_EQ(c.xyzToRgb[8], 18);
    // This list follows the order in which the polynomials arrive, so its order is part of what is
    // checked.
    const sMixRatioPolynomial* polynomials[] = {&c.whitePointX, &c.whitePointY, &c.axisA,
                                                &c.axisB,       &c.cosine,      &c.sine};
    for (int j = 0; j < 6; j++)
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(polynomials[j]->c[i], 100 * j + i) << j << " " << i;
    // Curve values have 14 fraction bits: 8192 / 16384 = 0.5 and 4096 / 16384 = 0.25. The first
    // array supplies the first coordinate of each point and the second array the other.
    EXPECT_FLOAT_EQ(c.exponent.point[0][0], 0.5f);
    EXPECT_FLOAT_EQ(c.exponent.point[2][0], 0.25f);
    EXPECT_FLOAT_EQ(c.exponent.point[0][1], -1.0f);
    // The host sent 7, so the word is reduced to a flag of 0 or 1.
    EXPECT_EQ(c.moveCcm, 1);
    EXPECT_EQ(c.limitByFlashState, 0);
}

TEST_F(EngineAssists, ATwoLedFlashProjectsTheFlashWhitePoint) {
    Settle();
    // The gains are copied, since the engine's own array is changed by the projection.
    const uint32_t before[3] = {loop().engine->Gains()[0], loop().engine->Gains()[1],
                                loop().engine->Gains()[2]};
    sPerModuleLEDCalibData calib = {};
    loop().engine->ProjectFlashWP(1.0f, 0.5f, eFlashLEDType::DualLED, calib);
    EXPECT_TRUE(loop().engine->Stable());
    // Only red and blue are checked, against the lower gain limit of 2048 and the largest 16-bit
    // value.
    for (uint32_t g :
         {loop().engine->FlashWhitePointGains()[0], loop().engine->FlashWhitePointGains()[2]}) {
        EXPECT_GE(g, 2048u);
        EXPECT_LE(g, 65535u);
    }
    // The projected flash point has to take effect at once, without another frame being processed.
    EXPECT_NE(std::memcmp(before, loop().engine->Gains(), sizeof(before)), 0);
    EXPECT_EQ(std::memcmp(loop().engine->Ccm(), loop().engine->FlashCcm(), 9 * sizeof(int32_t)), 0);
}

// Cameras 1 and 4 carry the wide camera's flash calibration: the engine tells them by the camera
// number that capture enters in every frame's record.
TEST_F(EngineAssists, TheCameraRoleIsTheFramesCameraNumber) {
    Settle();
    // A copy keeps the loop's own frame unchanged while the camera number varies.
    sMetaData meta = loop().exposure.meta;
    // Ending on 0 shows that the role also returns from a special camera to the ordinary one.
    for (uint8_t channel : {1, 4, 0}) {
        meta.channel = channel;
        loop().engine->Process(&meta);
        EXPECT_EQ(loop().engine->CameraRole(), channel);
    }
}

// The slave has the master's colours: an identity model hands it the master's gains.
TEST_F(EngineAssists, ASlaveWithTheMastersColoursGetsTheMastersGains) {
    Settle();
    // The slave gets the master's colour matrix, offsets, histogram scale and tables, so a
    // remaining difference in the gains can come only from the matching itself.
    SensorConfigAWBParams cfg = {};
    std::memcpy(cfg.block.colorConfig.csc, &loop().exposure.colour.csc,
                sizeof(cfg.block.colorConfig.csc));
    cfg.block.colorConfig.offset[0] = loop().exposure.colour.csc.offsetX;
    cfg.block.colorConfig.offset[1] = loop().exposure.colour.csc.offsetY;
    cfg.block.colorConfig.scale[0] = loop().exposure.colour.histogram.scaleX;
    cfg.block.colorConfig.scale[1] = loop().exposure.colour.histogram.scaleY;
    std::memcpy(cfg.block.xToCct, _x2CCTLutDefault, sizeof(cfg.block.xToCct));
    std::memcpy(cfg.block.ccm2D, _ccm2DCoefficientDefault, sizeof(cfg.block.ccm2D));
    cfg.idealCalibration[0] = 13107;  // Below the window: the whole pair counts as uncalibrated.
    cfg.idealCalibration[1] = 16384;
    cfg.idealCalibration[2] = 16384;
    cfg.idealCalibration[3] = 16384;
    cfg.fileVersion[0] = 0x12345;  // Matches no entry: the first entry is used.

    sCIspCmdTovraChAWBSlaveCameraColorMatchingModelSetEntry model = {};
    // 65536 is 1.0 in 16.16 fixed point, also in the camera entries, where 32768 is one half.
    model.red[1] = 65536;
    model.blue[2] = 65536;
    model.count = 2;
    model.cameras[0] = {1, 65536, 65536};
    model.cameras[1] = {2, 32768, 32768};
    loop().engine->SetSlaveCameraColorMatchingModel(&model);

    sCIspMetaDataSharedAWB host = {};
    sSlaveCameraAWBParam out[4] = {};
    for (uint8_t i = 0; i < 4; i++)
        loop().engine->ProcessMatchSlaveAWB(i, &cfg, &out[i], &host);
    // The low 13107 is replaced by 16384 (0x4000), the nominal value its partner already has.
    EXPECT_EQ(cfg.calibrationGain.low[0], 0x4000);
    EXPECT_EQ(cfg.calibrationGain.low[1], 0x4000);
    EXPECT_EQ(cfg.calibrationGain.high[0], 0x4000);
    // One unit of tolerance covers the rounding of the fixed-point gains.
    for (int c = 0; c < 3; c++)
        EXPECT_NEAR(out[0].gains[c], loop().engine->Gains()[c], 1) << c;
    EXPECT_EQ(out[0].valid, 1);
    // The slave's white point is the master's, so is its colour temperature.
    EXPECT_NEAR(out[0].whitePoint.x, loop().engine->WhitePoint().x, 0.05f);
    EXPECT_NEAR(static_cast<double>(out[0].cct), loop().engine->Cct(), 30);
    // The host block holds three slaves; the fourth is left out.
    EXPECT_EQ(host.slaveCount, 3);
    EXPECT_EQ(host.slaveIndex[2], 2);
    EXPECT_EQ(host.slaves[1].cct, out[1].cct);

    // The second camera's entry scales red and blue by one half.
    cfg.fileVersion[0] = 0x100002;
    sSlaveCameraAWBParam half = {};
    // The host block is optional: with a null pointer the result goes to the output parameter
    // alone.
    loop().engine->ProcessMatchSlaveAWB(0, &cfg, &half, nullptr);
    // Halving stops at the lower gain limit: a red gain of 6000 gives 3000, while 3000 gives 2048
    // and not 1500.
    EXPECT_NEAR(half.gains[0], std::max(2048.0, loop().engine->Gains()[0] / 2.0), 1);
}

TEST_F(EngineAssists, TheListModelHoldsFourCameras) {
    // The array really has five entries, so the first call is refused for its count alone; four is
    // the largest count accepted.
    sCIspCmdTovraChAWBSlaveCameraListColorMatchingModelSetEntry list[5] = {};
    EXPECT_FALSE(loop().engine->SetSlaveCameraListColorMatchingModel(5, list));
    EXPECT_TRUE(loop().engine->SetSlaveCameraListColorMatchingModel(4, list));
}

}  // namespace

namespace {

TEST_F(EngineAssists, WithoutNeutralContentInDimOrEmptyFramesNoPointIsUnlocked) {
    // The loop runs first so that a previous white point exists that could be kept.
    Settle();
    CAWBAFEFennel& e = *loop().engine;
    // Below 61 lux neither edge region is looked at; the previous white point stays.
    EXPECT_EQ(e.calculateWPNoEnoughStats(50, 10, 512), 0);
    // The point for sparse statistics still reads 0, so the call has not set one.
    EXPECT_EQ(e.LowStatsWhitePoint().x, 0.0f);
}

}  // namespace

namespace {

// The skin-to-white table is taken whole: a list shorter than the table is refused and changes
// nothing, so no entry is read past the list's end.
TEST_F(EngineAssists, TheSkinToWhiteTableIsTakenWholeOrNotAtAll) {
    CAWBAFEFennel& e = *loop().engine;
    // Taken by value, so the comparison below is with the old contents and not with the live
    // table.
    const sAWBSkinToWhiteTable before = e.SkinToWhiteLut();
    std::vector<sCIspCmdTovraChAWBSkinToWhiteLUTEntry> list(kAWBSkinToWhiteEntries,
                                                            {4000, 4300, 5100, 5600});
    // One entry short is the closest a list can come to being complete and still be refused.
    EXPECT_FALSE(e.SetSkinToWhiteLut(kAWBSkinToWhiteEntries - 1, list.data()));
    EXPECT_EQ(std::memcmp(&e.SkinToWhiteLut(), &before, sizeof(before)), 0);
    // The count is right this time, so the null pointer alone must cause the refusal.
    EXPECT_FALSE(e.SetSkinToWhiteLut(kAWBSkinToWhiteEntries, nullptr));
    // A different last entry proves that the copy reaches the end of the list. Its fourth number
    // arrives as skinY, which also confirms the order of the fields.
    list.back() = {1, 2, 3, 4};
    ASSERT_TRUE(e.SetSkinToWhiteLut(kAWBSkinToWhiteEntries, list.data()));
    EXPECT_EQ(e.SkinToWhiteLut().entries[0].whiteX, 4000);
    EXPECT_EQ(e.SkinToWhiteLut().entries[kAWBSkinToWhiteEntries - 1].skinY, 4);
}

}  // namespace
