#include "camera/algorithms/tone/ltm/CLTMDrvLTM52.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "camera/common/util/attitude_rotation.h"
#include "camera/common/util/proc_windows.h"
#include "tests/camera/filters/filter_testing.h"

namespace {

// Statistics of a uniform picture: every thumbnail sample and histogram alike.
struct Stats {
    std::vector<uint16_t> thumb;
    std::vector<uint16_t> local = std::vector<uint16_t>(48 * 64, 0);
    std::vector<uint32_t> global = std::vector<uint32_t>(4 * 256, 0);
    sCLRProcHITHStat stat{};

    explicit Stats(uint16_t level, uint32_t width = 2048, uint32_t height = 1536) {
        thumb.assign(32 * 24 * 5, level);
        for (size_t t = 0; t < 48; t++)
            local[t * 64 + level / 1024] = 256;
        for (size_t h = 0; h < 4; h++)
            global[h * 256 + level / 256] = 16384;
        stat.thumbnailArea = width << 16 | height;
        stat.thumbnailCellWidth = stat.thumbnailCellHeight = 64;
        stat.thumbnailStride = 5;
        stat.thumbnailBins = 64;
        stat.localTileWidth = stat.localTileHeight = 256;
        stat.localShift = 7;
        stat.globalArea = 128 << 16 | 256;
        Point();
    }
    void Point() {
        stat.thumbnailAddress = reinterpret_cast<uintptr_t>(thumb.data());
        stat.thumbnailBytes = static_cast<uint32_t>(thumb.size() * 2);
        stat.localAddress = reinterpret_cast<uintptr_t>(local.data());
        stat.localBytes = static_cast<uint32_t>(local.size() * 2);
        stat.globalAddress = reinterpret_cast<uintptr_t>(global.data());
    }
};

class LtmDriverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { algorithms::testing::FrameworkHeapInit(); }
    void SetUp() override {
        ASSERT_TRUE(drv->Allocated());
        drv->ResetParams(4032, 3024);
        meta->ae.exposureUs = 10000;
        meta->ae.analogGain = meta->ae.sensorDigitalGain = meta->ae.digitalGain = 256;
        meta->ae.digitalGainRest = 256;
        meta->ae.lux = 300;
        meta->ltm.temporalFilter = 1;
    }
    std::unique_ptr<CLTMDrvLTM52> drv = std::make_unique<CLTMDrvLTM52>("LTMDev", nullptr);
    std::unique_ptr<sMetaData> meta = std::make_unique<sMetaData>();
    std::unique_ptr<sLTMMetaDataBuffer> buffer = std::make_unique<sLTMMetaDataBuffer>();
    std::unique_ptr<sLtmComputeInput> input = std::make_unique<sLtmComputeInput>();
};

TEST(LtmInterpolate, SampledAndUniformFormsHoldTheirEnds) {
    const float x[4] = {0.1f, 0.2f, 0.4f, 0.8f};
    const float y[4] = {1, 2, 4, 8};
    const float q[5] = {0.0f, 0.15f, 0.3f, 0.6f, 0.9f};
    float out[5];
    CLTMDrvLTM52::interpolate(x, y, 4, q, out, 5, false, 1.0f);
    const float expected[5] = {1, 1.5f, 3, 6, 8};
    for (int k = 0; k < 5; k++)
        EXPECT_FLOAT_EQ(out[k], expected[k]);
    // Uniform: points at x0 + i step; a query at x0 gives y[0].
    const float ux[2] = {0.2f, 0.4f};
    const float uq[4] = {0.1f, 0.2f, 0.5f, 1.0f};
    CLTMDrvLTM52::interpolate(ux, y, 4, uq, out, 4, true, 2.0f);  // points at 0.1, 0.2, 0.3, 0.4
    EXPECT_FLOAT_EQ(out[0], 1);
    EXPECT_FLOAT_EQ(out[1], 2);
    EXPECT_FLOAT_EQ(out[2], 8);
    EXPECT_FLOAT_EQ(out[3], 8);
}

TEST_F(LtmDriverTest, ExposureRatioMultipliesTheGainsAndClampsTheZoom) {
    meta->ae.digitalGain = 512;
    meta->ae.ispGain = 384;
    meta->slinGain = 512;
    EXPECT_FLOAT_EQ(CLTMDrvLTM52::computeExposureRatio(meta.get()), 2 * 1.5f * 2);
    meta->ae.exposureState = 6;
    meta->ae.exposureScale = 1.25f;
    EXPECT_FLOAT_EQ(CLTMDrvLTM52::computeExposureRatio(meta.get()), 2 * 1.5f * 2 * 1.25f);
    *meta = {};
    meta->ae.analogGain = meta->ae.sensorDigitalGain = meta->ae.digitalGain = 256;
    meta->ae.digitalGainRest = 256;
    meta->crop.widthPerMille = 62;  // a 4.12 gain of 65535
    EXPECT_FLOAT_EQ(CLTMDrvLTM52::computeExposureRatio(meta.get()), 15.99899959564209f);
    meta->crop.widthPerMille = 63;
    EXPECT_FLOAT_EQ(CLTMDrvLTM52::computeExposureRatio(meta.get()), (4096000 / 63) / 4096.0f);
}

TEST_F(LtmDriverTest, HistogramsNormaliseAndATileOverOneLeavesItsTopBinEmpty) {
    Stats s(30000);
    s.local[0] = 300;  // the first tile has more than its samples below the top bin
    drv->computeLocalHistograms(s.stat, *input);
    drv->computeGlobalHistogram(s.stat, *input);
    EXPECT_FLOAT_EQ(input->localHist[0][0], 300 / 256.0f);
    EXPECT_EQ(input->localHist[0][63], 0);
    float sum = 0;
    for (float v : input->localHist[1])
        sum += v;
    EXPECT_FLOAT_EQ(sum, 1);
    EXPECT_FLOAT_EQ(input->globalHist[2][30000 / 256], 1);
}

TEST_F(LtmDriverTest, ThumbnailNarrowerThanACellGivesNoSamples) {
    Stats s(30000, 60, 1536);
    CLTMDrvLTM52::computeLumaFromThumbnail(s.stat, false, 1, 1, *input);
    CLTMDrvLTM52::computeThumbnailHistogram(s.stat, false, 1, 1, *input);
    for (float v : input->lumaHist)
        EXPECT_EQ(v, 0);
    for (float v : input->cellPeak)
        EXPECT_EQ(v, 0);
    // A full one: every cell's peak is the sample, every sample in one bin.
    Stats full(30000);
    CLTMDrvLTM52::computeLumaFromThumbnail(full.stat, false, 1, 1, *input);
    CLTMDrvLTM52::computeThumbnailHistogram(full.stat, false, 1, 2, *input);
    EXPECT_FLOAT_EQ(input->cellPeak[20], 30000 / 65535.0f);
    EXPECT_FLOAT_EQ(input->lumaHist[30000 * 64 / 65536], 1);
    // Twice the luma: the ratio histogram puts them higher up, none clipped.
    EXPECT_GT(input->ratioLumaHist[60000 * 64 / 65536], 0);
    EXPECT_FLOAT_EQ(input->unclippedFraction, 1);
}

TEST_F(LtmDriverTest, GamutScoreCountsOnlySamplesOutsideTheSmallerGamut) {
    Stats s(0);
    // A red that the smaller gamut holds: only green' and blue' fall below zero.
    for (size_t n = 0; n < 32 * 24; n++) {
        s.thumb[n * 5 + 1] = 50000;
        s.thumb[n * 5 + 2] = 0;
        s.thumb[n * 5 + 3] = 0;
    }
    EXPECT_EQ(CLTMDrvLTM52::gamutBoundaryRatio(s.stat, false), 0);
    for (size_t n = 0; n < 32 * 24; n++) {
        s.thumb[n * 5 + 1] = 65535;  // saturated red: red' beyond the range
        s.thumb[n * 5 + 2] = 0;
        s.thumb[n * 5 + 3] = 0;
    }
    const uint16_t score = CLTMDrvLTM52::gamutBoundaryRatio(s.stat, false);
    EXPECT_GT(score, 0);
    EXPECT_LE(score, 10);
}

TEST_F(LtmDriverTest, FaceWeightsFallWithDistanceAndCoverWhatTheFaceCovers) {
    sLtmFaceBlock faces{};
    drv->computeSpatialCCMWeightMap(faces, *input);
    for (float w : input->ccmWeight)
        EXPECT_EQ(w, 0);
    const auto& g = drv->Geometry();
    // Inside cell (2, 3), clear of its top-left corner.
    faces.summary.count = 1;
    faces.rects[0][0] = g.originX + 3 * g.blockWidth + g.blockWidth / 4;
    faces.rects[0][1] = g.originY + 2 * g.blockHeight + g.blockHeight / 4;
    faces.rects[0][2] = g.blockWidth / 2;
    faces.rects[0][3] = g.blockHeight / 2;
    drv->computeSpatialCCMWeightMap(faces, *input);
    // The distance term alone: greatest at the face's cell, falling away from it.
    const float own = input->ccmWeight[2 * 8 + 3];
    EXPECT_FLOAT_EQ(own, 1);
    EXPECT_LT(input->ccmWeight[2 * 8 + 5], input->ccmWeight[2 * 8 + 4]);
    EXPECT_LT(input->ccmWeight[5 * 8 + 7], input->ccmWeight[3 * 8 + 4]);
}

TEST_F(LtmDriverTest, FirstFrameIsUnfilteredAndLaterOnesFollowTheStrength) {
    Stats bright(40000);
    Stats dark(10000);
    drv->Process(&bright.stat, meta.get(), buffer.get());
    EXPECT_FLOAT_EQ(drv->FilteredInput().cellPeak[5], drv->CurrentInput().cellPeak[5]);
    drv->Process(&dark.stat, meta.get(), buffer.get());
    // 128 of 256 of the old state.
    EXPECT_NEAR(drv->FilteredInput().cellPeak[5], (40000 + 10000) / 2 / 65535.0f, 1e-5);
    // A boosted exposure leaves the filtered input as it was.
    const float held = drv->FilteredInput().cellPeak[5];
    meta->ae.exposureState = 6;
    drv->Process(&bright.stat, meta.get(), buffer.get());
    EXPECT_EQ(drv->FilteredInput().cellPeak[5], held);
}

// Each frame looks up the device's attitude at its own time stamp.
TEST_F(LtmDriverTest, TheAttitudeIsTakenAtTheFramesTimeStamp) {
    static uint64_t asked = 0;
    CLTMDrvLTM52::attitudeSource = [](uint64_t timeCode, _sQuaternion* out) {
        asked = timeCode;
        *out = {0.5, 0.5, 0.5, 0.5};
        return 0;
    };
    Stats s(30000);
    meta->timestamp = 123456789;
    drv->Process(&s.stat, meta.get(), buffer.get());
    CLTMDrvLTM52::attitudeSource = nullptr;
    EXPECT_EQ(asked, 123456789u);
    EXPECT_EQ(drv->CurrentAttitude().w, 0.5);
}

TEST_F(LtmDriverTest, SuspensionHoldsTheResultForItsShots) {
    Stats s(30000);
    drv->Process(&s.stat, meta.get(), buffer.get());
    drv->PropertyWrite(kLtmUpdateSuspend, 0);
    drv->Process(&s.stat, meta.get(), buffer.get());  // captures the held result
    EXPECT_EQ(buffer->suspended, 1);
    drv->PropertyWrite(kLtmNShot, 3);
    for (int i = 0; i < 3; i++) {
        drv->Process(&s.stat, meta.get(), buffer.get());
        EXPECT_EQ(buffer->valid, 1) << i;
    }
    EXPECT_EQ(drv->NShotCount(), 0u);
    drv->Process(&s.stat, meta.get(), buffer.get());
    EXPECT_EQ(buffer->valid, 0);  // still sent, its curves no longer new
    EXPECT_EQ(drv->HeldOutput().validFlags & kLtmResultFlags, 0);
    drv->PropertyWrite(kLtmUpdateResume, 0);
    drv->Process(&s.stat, meta.get(), buffer.get());
    EXPECT_EQ(buffer->valid, 1);
    EXPECT_EQ(buffer->suspended, 0);
}

TEST_F(LtmDriverTest, SingleFrameGoesOutUnfiltered) {
    Stats s(30000);
    drv->Process(&s.stat, meta.get(), buffer.get());
    meta->captureRequestPending = true;
    Stats dark(8000);
    drv->Process(&dark.stat, meta.get(), buffer.get());
    EXPECT_EQ(buffer->meanLocalCurve[40],
              static_cast<uint16_t>(drv->CurrentOutput().meanLocalCurve[40] * 65535));
}

// Places domain 4 on domain 0 as it is.
struct Identity : ILtmWindowMap {
    bool Map(uint8_t, uint32_t, int, int, const sBTRect& in, sBTRect* out) const override {
        *out = in;
        return true;
    }
};

TEST_F(LtmDriverTest, GridMotionMapsNodesAndWeighsThoseThatLeaveTheGrid) {
    meta->distortion.focalLength = 3000;
    meta->distortion.opticalCentre = {2016, 1512};
    const float still[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float h[9];
    ASSERT_EQ(CLTMDrvLTM52::computeHomography(still, *meta, h), 0);
    for (int i = 0; i < 9; i++)
        EXPECT_NEAR(h[i], i % 4 == 0 ? 1 : 0, 1e-6);
    meta->distortion.focalLength = 0;
    EXPECT_EQ(CLTMDrvLTM52::computeHomography(still, *meta, h), -1);

    // A shift of a hundredth of a block: the last column lies that far beyond the old grid.
    const auto& g = drv->Geometry();
    const float shift[9] = {1, 0, 0.01f * g.blockWidth, 0, 1, 0, 0, 0, 1};
    ltmGridpoint points[48];
    float weights[48];
    drv->mapCurrentLTMGridToPreviousLTMGrid(shift, *meta, Identity{}, points, weights);
    EXPECT_NEAR(points[2 * 8 + 7].column, 7.01f, 2e-3);  // whole pixels
    EXPECT_NEAR(points[2 * 8 + 7].row, 2, 1e-3);
    for (float w : weights)
        EXPECT_EQ(w, 0);
    const float far[9] = {1, 0, 0.5f * g.blockWidth, 0, 1, 0, 0, 0, 1};
    drv->mapCurrentLTMGridToPreviousLTMGrid(far, *meta, Identity{}, points, weights);
    EXPECT_NEAR(weights[2 * 8 + 7], 0.48f, 1e-3);
    EXPECT_EQ(weights[0 * 8 + 7], 1);  // top and bottom rows: all or nothing
}

// With the grid remap switched on, the motion samples at hand and the remap permitted, the
// previous curves are still filtered in time as long as no grid has been mapped from the motion:
// the frames come out as those of a driver without the remap.
TEST_F(LtmDriverTest, GridRemapWithoutAMappedGridKeepsTheTemporalFilter) {
    CLTMDrvLTM52::attitudeSource = [](uint64_t, _sQuaternion* out) {
        *out = {1, 0, 0, 0};
        return 0;
    };
    auto plain = std::make_unique<CLTMDrvLTM52>("LTMPlain", nullptr);
    plain->ResetParams(4032, 3024);
    drv->PropertyWrite(kLtmGridRemap, 1);
    meta->ltm.remapPermitted = 1;
    Stats bright(40000);
    Stats dark(10000);
    for (Stats* s : {&bright, &dark, &dark}) {
        drv->Process(&s->stat, meta.get(), buffer.get());
        plain->Process(&s->stat, meta.get(), buffer.get());
    }
    CLTMDrvLTM52::attitudeSource = nullptr;
    for (const size_t cell : {0u, 20u, 47u})
        for (const size_t point : {16u, 32u, 48u})
            EXPECT_FLOAT_EQ(drv->FilteredOutput().localCurve[cell][point],
                            plain->FilteredOutput().localCurve[cell][point])
                << cell << "," << point;
    EXPECT_FLOAT_EQ(drv->FilteredOutput().meanLocalCurve[32],
                    plain->FilteredOutput().meanLocalCurve[32]);
}

namespace {

// The stabilisation geometry's side: no rotation between any two attitudes, with the attitudes
// it was asked about.
class CStillRotation final : public CAttitudeRotation {
public:
    void RelativeRotation(const _sQuaternion& previous, const _sQuaternion& current,
                          float rotation[9]) const override {
        asked.push_back({previous.w, current.w});
        for (int i = 0; i < 9; i++)
            rotation[i] = i % 4 == 0 ? 1.0f : 0.0f;
    }
    mutable std::vector<std::pair<double, double>> asked;
};

// Processing windows in which every domain is the raw frame's.
class CRawWindows final : public IProcWindows {
public:
    CRawWindows() { instance = this; }
    ~CRawWindows() { instance = nullptr; }
    int ProcWindowSet(size_t, uint32_t, const sProcWindowRect&, const sProcWindowSize&,
                      const sProcWindowSetArgs&) override {
        return -1;
    }
    const sProcWindowSizeEntry* ProcWindowOutputSizeGet(size_t, size_t, uint32_t) const override {
        return nullptr;
    }
    const sBTRect* ProcWindowAbsoluteCropGet(size_t, size_t, uint32_t) const override {
        return nullptr;
    }
    int MapAbsoluteRect(size_t, uint32_t, uint32_t, const sBTRect& in, sBTRect* out, uint32_t,
                        bool) const override {
        *out = in;
        return 0;
    }
    int NormalizeRawRect(size_t, const sBTRect&, sFloatRect*, uint32_t) const override {
        return -1;
    }
    void ISPInputCropSet(size_t, const sBTRect&) override {}
};

}  // namespace

// With the stabilisation geometry and the processing windows at hand, a still camera maps every
// node onto itself: the previous frame's curves are carried over to the new frame rather than
// blended in time, and each frame's rotation is taken from the previous frame's attitude to its
// own. Without the remap permitted the curves are filtered in time as before.
TEST_F(LtmDriverTest, AMappedGridCarriesThePreviousCurvesOverInsteadOfFilteringThem) {
    static double w = 1;
    CLTMDrvLTM52::attitudeSource = [](uint64_t, _sQuaternion* out) {
        *out = {w, 0, 0, 0};
        return 0;
    };
    CStillRotation geometry;
    CRawWindows windows;
    meta->distortion.focalLength = 3000;
    meta->distortion.opticalCentre = {2016, 1512};
    for (const bool permitted : {true, false}) {
        SCOPED_TRACE(permitted);
        auto remapping = std::make_unique<CLTMDrvLTM52>("LTMRemap", nullptr);
        remapping->ResetParams(4032, 3024);
        remapping->PropertyWrite(kLtmGridRemap, 1);
        auto plain = std::make_unique<CLTMDrvLTM52>("LTMPlain", nullptr);
        plain->ResetParams(4032, 3024);
        meta->ltm.remapPermitted = permitted ? 1 : 0;
        geometry.asked.clear();
        Stats bright(40000);
        Stats dark(10000);
        w = 0.5;
        remapping->Process(&bright.stat, meta.get(), buffer.get());
        plain->Process(&bright.stat, meta.get(), buffer.get());
        const float first = remapping->FilteredOutput().localCurve[20][32];
        w = 0.25;
        remapping->Process(&dark.stat, meta.get(), buffer.get());
        plain->Process(&dark.stat, meta.get(), buffer.get());
        ASSERT_EQ(geometry.asked.size(), 2u);
        EXPECT_EQ(geometry.asked[1], (std::pair<double, double>{0.5, 0.25}));
        const float blended = plain->FilteredOutput().localCurve[20][32];
        const float remapped = remapping->FilteredOutput().localCurve[20][32];
        ASSERT_NE(blended, first) << "the frames differ enough to tell the filters apart";
        if (permitted)
            EXPECT_NEAR(remapped, first, std::fabs(blended - first) / 10)
                << "an inner cell keeps the curve found where its node lay";
        else
            EXPECT_FLOAT_EQ(remapped, blended);
    }
    CLTMDrvLTM52::attitudeSource = nullptr;
}

// The spatial filter takes each cell's curve from where its grid point lies among the previous
// cells (bilinear, the grid's edges clamped) and blends in the current curve by the point's
// weight; the global curves follow the mean weight.
TEST_F(LtmDriverTest, SpatialFilterSamplesThePreviousGridAtTheMappedPoints) {
    auto state = std::make_unique<sLtmComputeOutput>();
    auto current = std::make_unique<sLtmComputeOutput>();
    ltmGridpoint points[kLtmCells];
    float weights[kLtmCells] = {};
    for (size_t cell = 0; cell < kLtmCells; cell++) {
        for (float& v : state->localCurve[cell])
            v = static_cast<float>(cell);
        for (float& v : current->localCurve[cell])
            v = 100;
        // Half a cell to the right of its own place: beyond the last column, the last column.
        points[cell] = {static_cast<float>(cell / 8), static_cast<float>(cell % 8) + 0.5f};
    }
    weights[7] = 1;  // the top right cell left the previous grid: the current curve
    for (size_t j = 0; j < kLtmGlobalPoints; j++) {
        state->globalCurve[j] = 0;
        current->globalCurve[j] = 48;
    }
    state->exposureStamp = current->exposureStamp = 5000;
    current->ltmRatio = 0.75f;
    drv->applySpatialFilter(*state, *current, points, weights);

    const struct {
        size_t cell;
        float value;
    } cells[] = {{0, 0.5f}, {5, 5.5f}, {7, 100}, {12, 12.5f}, {15, 15}, {46, 46.5f}, {47, 47}};
    for (const auto& c : cells)
        for (const size_t point : {0u, 64u})
            EXPECT_FLOAT_EQ(state->localCurve[c.cell][point], c.value) << c.cell;
    // The 48 cells 0..47 (1128), a half for the 42 cells left of the last column, 100 for 7.
    EXPECT_NEAR(state->meanLocalCurve[10], (1128 + 21 - 7 + 100) / 48.0f, 1e-3);
    EXPECT_NEAR(state->globalCurve[100], 1.0f, 1e-5);  // 48 x the mean weight 1 / 48
    EXPECT_EQ(state->exposureStamp, 5000u);
    EXPECT_EQ(state->ltmRatio, 0.75f);
}

}  // namespace
