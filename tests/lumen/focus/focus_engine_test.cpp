// The contrast focus engine driven frame by frame through a lens and a Gaussian focus curve: the
// single-shot scan, peak tracking and the manual position end where the subject is sharpest.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <tuple>

#include "camera/common/util/isp_clock.h"
#include "camera/focus/engine/CAFAFE.h"
#include "kfx/os/heap.h"
#include "kfx/testing/FrameworkTest.h"
#include "tests/lumen/focus/focus_rig.h"

namespace {

using focus_rig::Lens;
using focus_rig::Scene;

class FocusEngine : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        engine = new CAFAFE("CH0AF", nullptr);
        ASSERT_NE(engine, nullptr);
    }
    void TearDown() override {
        delete engine;
        FrameworkTest::TearDown();
    }

    // Runs a single-shot scan to its end; the lens position it settles on, and how often the
    // search was reported done.
    struct sScanRun {
        uint16_t position;
        int doneCount;
        int frames;
    };
    sScanRun Scan(Lens& lens, int frames = 40, bool blurM = false) {
        engine->SingleAF(false, false, false, false);
        sScanRun run{0, 0, 0};
        for (int i = 0; i < frames; i++) {
            run.doneCount += lens.ScanFrame(blurM);
            if (run.doneCount == 1 && run.frames == 0)
                run.frames = i + 1;
        }
        run.position = lens.position;
        return run;
    }

    CAFAFE* engine = nullptr;
};

struct sScanCase {
    double subject;
    uint16_t withoutPrediction;  // The sharpest of 0, 32, .., 224, 255.
};

class FocusScan : public FocusEngine, public ::testing::WithParamInterface<sScanCase> {};

TEST_P(FocusScan, EndsAtTheSharpestPositionOnceAndIdles) {
    const sScanCase c = GetParam();
    for (bool predict : {false, true}) {
        Scene scene;
        scene.subject = c.subject;
        Lens lens{*engine, scene};
        engine->PeakPredictionEnable(predict);
        const sScanRun run = Scan(lens);
        EXPECT_EQ(run.doneCount, 1) << "prediction " << predict;
        // One frame to reach the first position, nine measured, one to record the end.
        EXPECT_EQ(run.frames, 11);
        if (predict)
            EXPECT_NEAR(run.position, c.subject, 3) << "subject " << c.subject;
        else
            EXPECT_EQ(run.position, c.withoutPrediction) << "subject " << c.subject;
        EXPECT_EQ(lens.host->focusedPos, run.position);
        EXPECT_FALSE(engine->IsOneShotFocusInProcess());
        EXPECT_EQ(lens.result.oneShotStateOut, kOneShotIdle);
    }
}

INSTANTIATE_TEST_SUITE_P(Subjects, FocusScan,
                         ::testing::Values(sScanCase{140, 128}, sScanCase{50, 64},
                                           sScanCase{100, 96}, sScanCase{205, 192}));

TEST_F(FocusEngine, EarlyOutEndsTheScanPastThePeak) {
    Scene scene;
    scene.subject = 64;
    Lens lens{*engine, scene};
    const uint8_t earlyOut[4] = {1, 0, 2, 48};  // Two falling steps below 75 % of the peak.
    engine->SetEarlyOutParam(earlyOut);
    const sScanRun run = Scan(lens);
    EXPECT_EQ(run.position, 64);
    EXPECT_EQ(run.doneCount, 1);
    EXPECT_LT(run.frames, 11);
    EXPECT_EQ(engine->posHist[engine->posHistCount - 1], 128);  // 96 and 128 fell.
}

TEST_F(FocusEngine, ScanHistoryReachesTheHost) {
    Scene scene(3);
    scene.subject = 140;
    Lens lens{*engine, scene};
    Scan(lens);
    EXPECT_EQ(lens.host->posHistCount, 9u);
    EXPECT_EQ(lens.host->posHist[4], 128);
    for (uint32_t w = 0; w < 3; w++)
        EXPECT_EQ(uint64_t{lens.host->windowScoreHist[w][4]},
                  focus_rig::GaussianScore(128, 140, 30));
    EXPECT_EQ(uint64_t{lens.host->windowScoreHist[3][4]}, 0u);  // The window is off.
    EXPECT_EQ(uint64_t{lens.host->windowScoreHist[0][9]}, 0u);  // Past the search.
    // A shorter scan after a longer one shows none of the longer one's positions.
    const uint8_t thirteen[13] = {13, 31, 48, 66, 86, 107, 128, 149, 171, 192, 213, 234, 255};
    ASSERT_TRUE(engine->SetSearchPosition(thirteen, 13));
    Scan(lens);
    ASSERT_EQ(lens.host->posHistCount, 13u);
    const uint8_t nine[9] = {0, 32, 64, 96, 128, 160, 192, 224, 255};
    ASSERT_TRUE(engine->SetSearchPosition(nine, 9));
    Scan(lens);
    EXPECT_EQ(lens.host->posHistCount, 9u);
    EXPECT_EQ(lens.host->posHist[8], 255);
    for (uint32_t i = 9; i < 16; i++)
        EXPECT_EQ(lens.host->posHist[i], 0) << i;
    uint32_t count = 0;
    uint16_t positions[256];
    auto histories = std::make_unique<sCIspAFScoreHistory[]>(kStatAFWindowCount);
    engine->ScanHistoryGet(&count, positions, histories.get());
    EXPECT_EQ(count, 9u);
    EXPECT_EQ(histories[2].valid, 1);
    EXPECT_EQ(histories[3].valid, 0);
    EXPECT_EQ(histories[2].score[8], focus_rig::GaussianScore(255, 140, 30));
}

// The window score of the base engine: (((s0 + s1) >> 16) x 4096 / a) / b, the object window and
// the windows that ROI mode leaves out taking no part in the weighted score.
TEST_F(FocusEngine, WeightsObjectAndRoiWindowsShapeTheScore) {
    Scene scene(4);
    Lens lens{*engine, scene};
    const uint8_t weights[16] = {1, 3, 0, 0};
    engine->SetWindowWeight(weights);
    sStatWindowSlots& slots = StatWindowSlotsGet(scene.Stats());
    scene.Frame(0, 0);
    for (uint32_t k = 0; k < 4; k++) {
        slots.af[k].filterSumB[2] = int64_t{100 * (k + 1)} << 16;
        slots.af[k].filterSumB[3] = 0;
    }
    scene.Stats().floatingWindowIndex = 3;
    engine->SetStats(&scene.Stats(), nullptr);
    engine->ComputeWeightedAFScore(lens.host.get(), nullptr, false, nullptr, false, false);
    EXPECT_EQ(engine->weightedScore, (100u * 1 + 200u * 3) / 4);
    EXPECT_EQ(engine->numScoreWindows, 3u);
    EXPECT_EQ(engine->objectScore, 400u);
    EXPECT_EQ(engine->objectScoreAvg, 400u);
    EXPECT_EQ(engine->weightedScoreHist[0], engine->weightedScore);
    EXPECT_EQ(lens.host->afScoresValid, 1);
    EXPECT_EQ(uint64_t{lens.host->afWindowScoreHost[3]}, 0u);
    EXPECT_EQ(uint64_t{lens.host->afWindowScoreHost[2]}, 300u);

    // A face window index from the statistics that names no window leaves none in ROI mode.
    scene.Stats().fdRectSize = {.height = 10, .width = 10};
    for (uint16_t index : {uint16_t{1}, uint16_t{0xFFFF}}) {
        scene.Stats().fdWindowIndex = index;
        engine->SetStats(&scene.Stats(), nullptr);
        engine->ComputeWeightedAFScore(nullptr, nullptr, false, nullptr, false, false);
        EXPECT_EQ(engine->numScoreWindows, index == 1 ? 1u : 0u);
        EXPECT_EQ(engine->weightedScore, index == 1 ? 200u : 0u);
    }
}

// The store and save family files a tile set's or blur object's values at one index, element
// index x 64 + tile x 4 + set: a set's tiles never reach another set's slots, and a set that is
// off, or has no tiles, files nothing.
TEST_F(FocusEngine, TileAndBlurHistoriesFileEachSetAtItsIndex) {
    ASSERT_TRUE(engine->AllocateAFHistoryBuffers(1));
    Scene scene;
    _FE_3A_Stats_Fennel& stats = scene.Stats();
    stats.denseAF.roiEnabled[1] = 1;
    stats.denseAF.cellCount[1] = 2;
    stats.denseAF.roiEnabled[2] = 1;  // On, but with no tiles.
    stats.denseAF.cellCount[3] = 5;   // Tiles, but off.
    engine->SetStats(&stats, nullptr);
    auto frame = [&](uint64_t base) {
        for (uint32_t f = 0; f < kFocusFilterCount; f++)
            for (uint32_t slot = 0; slot < kFocusTileSlots; slot++)
                engine->tileScore[f][slot] = base + f * 100 + slot;
    };
    auto slot = [](uint32_t index, uint32_t tile, uint32_t set) {
        return index * kFocusTileSlots + tile * 4 + set;
    };
    frame(1000);
    for (uint32_t set = 0; set < 4; set++)
        engine->StoreAFScoreHistoryPerObjAtSinglePos(set, 5);
    for (uint32_t f : {0u, 9u})
        for (uint32_t tile = 0; tile < 16; tile++)
            for (uint32_t set = 0; set < 4; set++) {
                const uint64_t want = set == 1 && tile < 2 ? 1000 + f * 100 + 16 + tile : 0;
                EXPECT_EQ(engine->tileScoreHistory[f][slot(5, tile, set)], want)
                    << "filter " << f << " tile " << tile << " set " << set;
            }
    // A probe's values, saved over the scan's entry at the same index.
    frame(2000);
    engine->StoreJitterAFScoreHistoryPerObjAtSinglePos(1, 5);
    EXPECT_EQ(engine->jitterTileHistory[3][slot(5, 1, 1)], 2000u + 300 + 17);
    engine->SaveJitterAFScoreHistoryPerObjAtSinglePos(1, 5);
    EXPECT_EQ(engine->tileScoreHistory[3][slot(5, 1, 1)], 2000u + 300 + 17);
    // Saving at index 4 moves index 5 down by one.
    engine->SaveAFScoreHistoryPerObjAtSinglePos(1, 4);
    EXPECT_EQ(engine->tileScoreHistory[3][slot(4, 1, 1)], 2000u + 300 + 17);
    EXPECT_EQ(engine->tileScoreHistory[3][slot(4, 0, 1)], 2000u + 300 + 16);
    engine->SaveAFScoreHistoryPerObjAtSinglePos(1, kFocusScanIndices - 1);  // Nothing above it.

    // Blur object 2 of the level in use: 2 x 3 tiles; object 0 is off.
    auto blur = std::make_unique<sBlurMOutput>();
    blur->useLevel = 1;
    blur->levels[1].enabled[2] = 1;
    blur->levels[1].tileCountX[2] = 3;
    blur->levels[1].tileCountY[2] = 2;
    blur->levels[1].tileCountX[0] = 4;
    blur->levels[1].tileCountY[0] = 4;
    engine->SetBlurMStats(blur.get());
    for (uint32_t v = 0; v < 4; v++) {
        for (uint32_t s = 0; s < kFocusTileSlots; s++)
            engine->blurTileScore[v][s] = v * 1000.0 + s;
        for (uint32_t o = 0; o < 4; o++)
            engine->blurObjectValue[o][v] = 0.5 + o * 10 + v;
    }
    engine->StoreBlurMScoreHistoryPerObjAtSinglePos(0, 7);
    engine->StoreBlurMScoreHistoryPerObjAtSinglePos(2, 7);
    EXPECT_EQ(engine->blurTileHistory[3][slot(7, 5, 2)], 3000.0 + 32 + 5);
    EXPECT_EQ(engine->blurTileHistory[3][slot(7, 6, 2)], 0.0) << "past the object's tiles";
    EXPECT_EQ(engine->blurTileHistory[3][slot(7, 0, 0)], 0.0) << "an object that is off";
    EXPECT_EQ(engine->blurObjectHistory[1][7 * 4 + 2], 21.5);
    EXPECT_EQ(engine->blurObjectHistory[1][7 * 4 + 0], 0.0);
    engine->SaveBlurMScoreHistoryPerObjAtSinglePos(2, 6);
    EXPECT_EQ(engine->blurTileHistory[3][slot(6, 5, 2)], 3000.0 + 32 + 5);
    EXPECT_EQ(engine->blurObjectHistory[1][6 * 4 + 2], 21.5);
    engine->blurTileScore[0][32] = -1.0;
    engine->blurObjectValue[2][0] = -2.0;
    engine->StoreJitterBlurMScoreHistoryPerObjAtSinglePos(2, 6);
    engine->SaveJitterBlurMScoreHistoryPerObjAtSinglePos(2, 6);
    EXPECT_EQ(engine->blurTileHistory[0][slot(6, 0, 2)], -1.0);
    EXPECT_EQ(engine->blurObjectHistory[0][6 * 4 + 2], -2.0);
    EXPECT_EQ(engine->blurTileHistory[3][slot(6, 5, 2)], 3000.0 + 32 + 5);
}

TEST_F(FocusEngine, PeakTrackingFollowsASubjectThatMoved) {
    struct {
        double from, to;
    } moves[] = {{100, 140}, {150, 110}, {60, 100}};
    for (const auto& m : moves) {
        Scene scene;
        scene.subject = m.to;
        Lens lens{*engine, scene};
        lens.position = static_cast<uint16_t>(m.from);
        engine->PeakTrackingAFStart(eAFPeakTrackingType{0}, false);
        int done = 0;
        for (int i = 0; i < 80 && !done; i++)
            done += lens.TrackFrame(static_cast<uint16_t>(m.from));
        ASSERT_EQ(done, 1) << m.from << " to " << m.to;
        EXPECT_NEAR(lens.position, m.to, 6) << m.from << " to " << m.to;
        // The frame after records the score there and idles.
        lens.TrackFrame(0);
        EXPECT_EQ(engine->focusedPos, lens.position);
        EXPECT_FALSE(engine->IsPeakTrackingFocusInProcess());
    }
}

// Reversals count for one run: a second run on a flat scene probes as long as the first did.
TEST_F(FocusEngine, EachTrackingRunCountsItsOwnTurns) {
    Scene scene;
    scene.flat = true;
    Lens lens{*engine, scene};
    int frames[2] = {};
    for (int run = 0; run < 2; run++) {
        engine->PeakTrackingAFStart(eAFPeakTrackingType{0}, false);
        for (int i = 0; i < 200 && engine->IsPeakTrackingFocusInProcess(); i++) {
            lens.TrackFrame(240);
            frames[run]++;
        }
    }
    EXPECT_GT(frames[0], 10);
    EXPECT_EQ(frames[1], frames[0]);
}

TEST_F(FocusEngine, ManualPositionIsReportedAfterTwoFrames) {
    Scene scene;
    Lens lens{*engine, scene};
    for (uint16_t asked : {uint16_t{77}, uint16_t{300}}) {
        const uint16_t expected = asked > 255 ? 255 : asked;
        engine->ManualPositionSet(0x1234, asked, false);
        int done = 0;
        for (int i = 0; i < 2; i++) {
            lens.Measure();
            engine->ProcessManualPosition(false);
            engine->GetManualPositionMetaData(&lens.result, lens.host.get());
            lens.position = lens.result.lensPos;
            done += lens.result.searchDone;
        }
        EXPECT_EQ(done, 1);
        EXPECT_EQ(lens.host->focusedPos, expected);
        EXPECT_EQ(lens.result.lensPos, expected);
        EXPECT_EQ(lens.result.manualTagOut, 0x1234u);
        EXPECT_FALSE(engine->IsManualPositionInProcess());
    }
}

// A scan stopped part-way no longer steers the lens: the next position is whoever asks next.
TEST_F(FocusEngine, AbortedScanLeavesTheLensToTheFollowPosition) {
    Scene scene;
    Lens lens{*engine, scene};
    engine->SingleAF(false, false, false, false);
    for (int i = 0; i < 4; i++)
        lens.ScanFrame();
    EXPECT_TRUE(engine->AbortFocus());
    engine->FollowPositionSet(200, false);
    for (int i = 0; i < 2; i++) {
        lens.Measure();
        engine->ProcessFollowPosition(false);
        engine->GetMetaData(&lens.result, lens.host.get(), false, false);
    }
    EXPECT_EQ(lens.result.lensPos, 200);
    EXPECT_EQ(lens.result.focusModeOut, 5u);
    EXPECT_FALSE(engine->IsFollowPositionInProcess());
}

TEST_F(FocusEngine, HostCountsBeyondTheTablesAreRefused) {
    uint8_t positions[300] = {};
    EXPECT_FALSE(engine->SetSearchPosition(positions, 300));
    EXPECT_EQ(engine->numScanPositions, 9);
    float weights[17] = {};
    EXPECT_FALSE(engine->SetOneShotJitterWinWeights(weights, weights, 17));
    EXPECT_EQ(engine->jitterWeightA[0], 1.0f);
}

// A table of 256 positions is scanned to its last and the scan ends there.
TEST_F(FocusEngine, FullTableScanEnds) {
    uint8_t positions[256];
    for (int i = 0; i < 256; i++)
        positions[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(engine->SetSearchPosition(positions, 256));
    Scene scene;
    scene.subject = 90;
    Lens lens{*engine, scene};
    const sScanRun run = Scan(lens, 300);
    EXPECT_EQ(run.doneCount, 1);
    EXPECT_EQ(run.frames, 258);
    EXPECT_EQ(run.position, 90);
}

TEST_F(FocusEngine, HistoriesThatDoNotFitLeaveTheHeapAsItWas) {
    const size_t before = _kfxHeapAllocated();
    // Leave the heap less room than the histories need.
    void* ballast = _kfxMalloc(_kfxHeapfree() - (1u << 20));
    ASSERT_NE(ballast, nullptr);
    const size_t withBallast = _kfxHeapAllocated();
    EXPECT_FALSE(engine->AllocateAFHistoryBuffers(1));
    EXPECT_EQ(engine->historySize, 0u);
    EXPECT_EQ(_kfxHeapAllocated(), withBallast);
    _kfxFree(ballast);
    EXPECT_EQ(_kfxHeapAllocated(), before);
    ASSERT_TRUE(engine->AllocateAFHistoryBuffers(1));
    EXPECT_EQ(engine->historySize, 1u);
    EXPECT_GE(_kfxHeapAllocated() - before, size_t{2'800'000});
}

// Time for the blur-metric waits: 1 ms of ISP time a frame tick, 1 tick a microsecond.
class Clock : public CIspTimeCodeSource, public CIspClockControl {
public:
    void TimeCodeGet(uint32_t* low, uint32_t* high) const override {
        *low = static_cast<uint32_t>(now);
        *high = static_cast<uint32_t>(now >> 32);
    }
    int IspSensorInputClockInit(uint32_t, uint32_t, bool) override { return 0; }
    int IspSensorInputClockOff(uint32_t) override { return 0; }
    uint32_t SensorInputClockGet(uint64_t) override { return 0; }
    uint32_t IspTimestampFrequency() override { return 1'000'000; }
    void IspClockOff() override {}
    uint32_t ClockToMicroSecondConvert(uint32_t ticks) override { return ticks; }
    uint64_t now = 1;
};

// Each wait for a blur-metric result that has fallen behind the scan is timed from its own start:
// two waits of 0.6 s in one scan are both waited out.
TEST_F(FocusEngine, EachBlurWaitHasItsOwnTimeOut) {
    Clock clock;
    ASSERT_TRUE(engine->AllocateAFHistoryBuffers(1));
    Scene scene;
    Lens lens{*engine, scene};
    auto blur = std::make_unique<sBlurMOutput>();
    engine->SetBlurMStats(blur.get());
    engine->SingleAF(false, false, false, false);
    // The blur metric answers at once, except for 18 frames (0.59 s) at the third and sixth
    // positions.
    int framesAt[256] = {};
    int done = 0;
    for (int i = 0; i < 80 && !done; i++) {
        clock.now += 33'000;
        const bool slow = lens.position == 64 || lens.position == 160;
        blur->lensPosition = slow && ++framesAt[lens.position] <= 18 ? 300 : lens.position;
        done += lens.ScanFrame(true);
    }
    EXPECT_EQ(done, 1);
    EXPECT_EQ(engine->blurWaitTimedOut, 0);
    EXPECT_EQ(engine->blurEndWaitTimedOut, 0);
    EXPECT_EQ(engine->blurMLensPos[5], 160);
}

// A blur result that never catches up ends the scan after its time-out, marked unreliable.
TEST_F(FocusEngine, BlurResultThatNeverComesEndsTheScan) {
    Clock clock;
    ASSERT_TRUE(engine->AllocateAFHistoryBuffers(1));
    Scene scene;
    Lens lens{*engine, scene};
    auto blur = std::make_unique<sBlurMOutput>();
    blur->lensPosition = 300;
    engine->SetBlurMStats(blur.get());
    engine->SingleAF(false, false, false, false);
    int done = 0;
    for (int i = 0; i < 400 && !done; i++) {
        clock.now += 33'000;
        done += lens.ScanFrame(true);
    }
    EXPECT_EQ(done, 1);
    EXPECT_EQ(engine->blurWaitTimedOut, 1);
}

// The last position's blur result lags behind: the scan has ended, and the lens waits for that
// result where the position was measured, not a step past the end of the scan.
TEST_F(FocusEngine, TheLastPositionWaitsForItsBlurResultWhereItWasMeasured) {
    Clock clock;
    ASSERT_TRUE(engine->AllocateAFHistoryBuffers(1));
    Scene scene;
    Lens lens{*engine, scene};
    auto blur = std::make_unique<sBlurMOutput>();
    engine->SetBlurMStats(blur.get());
    engine->SingleAF(false, false, false, false);
    int done = 0, waiting = 0;
    for (int i = 0; i < 40 && !done; i++) {
        clock.now += 33'000;
        // At the top end the result is still the previous position's.
        blur->lensPosition = lens.position == 255 ? 224 : lens.position;
        done += lens.ScanFrame(true);
        if (engine->oneShotState == kOneShotBlurWait) {
            waiting++;
            EXPECT_EQ(lens.position, 255);
        }
    }
    EXPECT_EQ(done, 1);
    EXPECT_GT(waiting, 0) << "the scan waited for the last result";
    EXPECT_EQ(engine->blurEndWaitTimedOut, 0);
}

// The phase-detection move: a blend toward the target by the approach curve, taken whole within
// the near limit, at least the near limit otherwise, and no more than the largest move.
TEST_F(FocusEngine, PhaseDetectionMovesByItsLimits) {
    struct {
        float target;
        uint16_t nearLimit, maxMove;
        float weight;
        PDAF::Status status;
        uint16_t lensAfter, focusedAfter;
    } cases[] = {
        {108, 10, 0, 0.1f, PDAF::kStatusTracking, 108, 0},  // 8 away: within the near limit.
        {140, 10, 0, 0.1f, PDAF::kStatusTracking, 110,
         0},  // 40 away at weight 0.1: 4, raised to 10.
        {140, 0, 5, 0.5f, PDAF::kStatusTracking, 105, 0},  // 20, held to 5.
        // Locked: the blend toward the reported 104 is recorded, and the lens stays.
        {140, 0, 0, 0.1f, PDAF::kStatusLocked, 100, 100},
    };
    for (const auto& c : cases) {
        auto result = std::make_unique<CPDAFResult>();
        result->status = c.status;
        result->moveFactor = 0;  // Unsmoothed.
        result->targetPosition = c.target;
        result->focusPos = 104;
        result->minStep = c.nearLimit;
        result->maxStep = c.maxMove;
        result->approachCurve[0] = {0, c.weight};
        for (uint32_t i = 1; i < kPDAFApproachPoints; i++)
            result->approachCurve[i] = {255, c.weight};
        engine->focusedPos = 0;
        engine->SetInitialPosition(100);
        engine->UpdatePDAF(*result);
        engine->ProcessPDAF(result.get(), 0, 0);
        EXPECT_EQ(engine->bestScanPos, c.lensAfter) << c.target << " " << c.nearLimit;
        EXPECT_EQ(engine->focusedPos, c.focusedAfter);
    }
}

// The debug block shows the search with the gravity of each scan index, padded past the search,
// and is left alone without the optional histories.
TEST_F(FocusEngine, DebugBlockShowsTheSearch) {
    CAFAFE::gravitySource = [](_sVector3d* g) {
        *g = {0, 0, 1};
        return 0;
    };
    Scene scene;
    scene.subject = 140;
    Lens lens{*engine, scene};
    auto cbaf = std::make_unique<sCIspMetaDataSharedCBAFDebug>();
    cbaf->posHistCount = 0xABCD;
    Scan(lens);
    engine->GetNewStatsScanHistoryMetaData(lens.host.get(), cbaf.get(), nullptr, nullptr, true,
                                           false, false, false, false);
    EXPECT_EQ(cbaf->posHistCount, 0xABCDu);

    ASSERT_TRUE(engine->AllocateAFHistoryBuffers(1));
    Scan(lens);
    engine->GetNewStatsScanHistoryMetaData(lens.host.get(), cbaf.get(), nullptr, nullptr, true,
                                           false, false, true, false);
    CAFAFE::gravitySource = nullptr;
    EXPECT_EQ(cbaf->posHistCount, 9u);
    EXPECT_EQ(cbaf->posHist[8], 255);
    EXPECT_EQ(cbaf->posHist[9], 0);
    EXPECT_EQ(cbaf->gravityZ[8], 1.0f);
    EXPECT_EQ(cbaf->gravityZ[9], 0.0f);
    EXPECT_EQ(cbaf->newStats, 1);
    EXPECT_EQ(cbaf->minContrast, 20);

    // A scan that found its direction first: the probes, the vote and the filter-2 and -3
    // scores behind it, and the statistics' band and region words, at the block's offsets.
    Scene probed(4);
    probed.subject = 180;
    probed.Meta().af.stepSizeA = 8;
    probed.Meta().af.stepSizeB = 16;
    probed.Meta().af.stepSizeC = 32;
    probed.Meta().frameRateQ8 = 30 * 256;
    probed.Meta().ae.luxEstimate = 100;
    _FE_3A_Stats_Fennel& header = probed.Stats();
    header.afBandReset = 1;
    header.afBandPassIndex = 3;
    header.afBandPassIndexPrevious = 2;
    header.afIirIndex = 5;
    header.afIirIndexPrevious = 4;
    const uint32_t mapped[4] = {1, 0, 1, 7};
    std::memcpy(header.afRoiMapped, mapped, sizeof(mapped));
    Lens probe{*engine, probed};
    probe.filterBank = true;
    probe.position = 100;
    engine->SetInitialPosition(100);
    engine->PeakPredictionEnable(true);
    engine->SingleAF(false, false, false, false);
    int done = 0;
    for (int i = 0; i < 60 && !done; i++)
        done += probe.ScanFrame(false, true, true);
    ASSERT_EQ(done, 1);
    *cbaf = {};
    engine->GetNewStatsScanHistoryMetaData(probe.host.get(), cbaf.get(), nullptr, nullptr, true,
                                           false, false, true, false);
    const uint8_t* block = reinterpret_cast<const uint8_t*>(cbaf.get());
    auto word = [&](size_t offset) {
        uint32_t v;
        std::memcpy(&v, block + offset, sizeof(v));
        return v;
    };
    auto score = [&](size_t offset) {
        uint64_t v;
        std::memcpy(&v, block + offset, sizeof(v));
        return v;
    };
    // The probes rose: the scan went on from them, so they are its first three positions.
    const uint16_t probes[3] = {cbaf->posHist[0], cbaf->posHist[1], cbaf->posHist[2]};
    EXPECT_EQ(probes[0], 100);
    EXPECT_GT(probes[1], probes[0]);
    EXPECT_EQ(word(0x7640), 1u);                         // Decided.
    EXPECT_EQ(word(0x7640 + 3 * 4), 1u);                 // Extended from the probes,
    EXPECT_EQ(word(0x7640 + 4 * 4), 1u);                 // reusing their points.
    EXPECT_EQ(word(0x7640 + 1 * 4) | word(0x7648), 0u);  // Neither end.
    EXPECT_EQ(cbaf->jitterLensPos, probes[2]);
    EXPECT_EQ(cbaf->jitterStep, probes[1] - probes[0]);
    EXPECT_EQ(cbaf->jitterDir, 1);
    for (uint32_t p = 0; p < 3; p++)
        EXPECT_EQ(cbaf->jitterPositions[p], probes[p]);
    float sums[8];
    std::memcpy(sums, block + 0x78EC, sizeof(sums));
    EXPECT_EQ(sums[0], 0.0f);  // Nothing fell,
    EXPECT_GT(sums[1], 0.0f);  // the windows rose.
    double slopeA0;
    std::memcpy(&slopeA0, block + 0x766C, sizeof(slopeA0));
    EXPECT_GT(slopeA0, 0.0);
    EXPECT_GT(score(0x7930 + 3 * 8), 0u);  // The highest step score.
    for (uint32_t k = 0; k < 5; k++)
        for (uint32_t p = 0; p < 3; p++) {
            const uint64_t expected =
                k < 4 ? focus_rig::GaussianScore(probes[p], probed.subject, probed.sigma) : 0;
            EXPECT_EQ(score(0x7A00 + k * 24 + p * 8), expected) << k << " " << p;
            EXPECT_EQ(score(0x7B80 + k * 24 + p * 8), expected) << k << " " << p;
        }
    const uint8_t bands[6] = {1, 0, 3, 2, 5, 4};
    EXPECT_EQ(std::memcmp(block + 0x6440, bands, sizeof(bands)), 0);
    EXPECT_EQ(std::memcmp(block + 0x1F9E8, mapped, sizeof(mapped)), 0);
}

// The adaptive scan from the bottom: long steps on the flanks, shorter ones near the peak, up to
// the top end of the range.
TEST_F(FocusEngine, AdaptiveScanStepsBySlope) {
    ASSERT_TRUE(engine->AllocateAFHistoryBuffers(1));
    Scene scene;
    scene.subject = 140;
    scene.Meta().af.stepSizeA = 8;
    scene.Meta().af.stepSizeB = 16;
    scene.Meta().af.stepSizeC = 32;
    scene.Meta().frameRateQ8 = 30 * 256;
    Lens lens{*engine, scene};
    lens.filterBank = true;
    engine->PeakPredictionEnable(true);
    engine->SingleAF(false, false, false, false);
    int done = 0, frames = 0;
    for (; frames < 60 && !done; frames++)
        done += lens.ScanFrame(false, true);
    ASSERT_EQ(done, 1);
    EXPECT_NEAR(lens.position, 140, 3);
    const uint32_t n = engine->posHistCount;
    EXPECT_EQ(engine->posHist[0], 0);
    EXPECT_EQ(engine->posHist[n - 1], 255);
    int smallest = 255, largest = 0;
    for (uint32_t i = 1; i < n; i++) {
        const int step = engine->posHist[i] - engine->posHist[i - 1];
        EXPECT_GT(step, 0);
        smallest = std::min(smallest, step);
        largest = std::max(largest, step);
    }
    EXPECT_LE(smallest, 16);
    EXPECT_GE(largest, 25);
    EXPECT_LT(n, 20u);
}

// Direction finding from the lens's position: three probes upward decide whether the scan goes
// on from them or turns back, and the scan ends at the subject either way.
TEST_F(FocusEngine, DirectionFindingTurnsTowardTheSubject) {
    ASSERT_TRUE(engine->AllocateAFHistoryBuffers(1));
    struct {
        double subject;
        bool reused;  // The probes rose: the scan went on from them.
    } cases[] = {{180, true}, {40, false}};
    for (const auto& c : cases) {
        Scene scene(4);
        scene.subject = c.subject;
        scene.Meta().af.stepSizeA = 8;
        scene.Meta().af.stepSizeB = 16;
        scene.Meta().af.stepSizeC = 32;
        scene.Meta().frameRateQ8 = 30 * 256;
        scene.Meta().ae.luxEstimate = 100;
        Lens lens{*engine, scene};
        lens.filterBank = true;
        lens.position = 100;
        engine->SetInitialPosition(100);
        engine->PeakPredictionEnable(true);
        engine->SingleAF(false, false, false, false);
        int done = 0;
        for (int i = 0; i < 60 && !done; i++)
            done += lens.ScanFrame(false, true, true);
        ASSERT_EQ(done, 1) << c.subject;
        EXPECT_EQ(engine->reuseJitterPoints, c.reused) << c.subject;
        EXPECT_EQ(engine->scanDir, c.subject > 100 ? 1 : -1);
        EXPECT_NEAR(lens.position, c.subject, 4) << c.subject;
    }
}

// The blur step over the followed object's values, against the same arithmetic reckoned here
// in double precision: the line through the blur difference and where it crosses zero, and the
// step it pulls toward that crossing or widens when the values say nothing.
TEST_F(FocusEngine, BlurStepFollowsTheBlurCurve) {
    ASSERT_TRUE(engine->AllocateAFHistoryBuffers(1));
    struct sBlurCurve {
        const char* name;
        double q[5][4];      // First, second, third and fourth value at positions 0, 20, .., 80.
        int16_t stepBefore;  // The step in force before the fifth sample.
        int16_t step;        // After it.
    } cases[] = {
        // Sharpness rising, the difference falling toward zero ahead (the line through the last
        // three crosses at 104.4): the rising step grows by the increment to 36, then meets the
        // distance to the crossing, 24, halfway.
        {"toward the crossing",
         {{0.20, 0.20, 0.30, 0.70},
          {0.30, 0.31, 0.30, 0.65},
          {0.42, 0.43, 0.30, 0.55},
          {0.56, 0.58, 0.30, 0.45},
          {0.72, 0.74, 0.30, 0.40}},
         32,
         30},
        // A blurred picture (fourth value at 0.75 or more) says nothing: the widest step.
        {"too blurred",
         {{0.2, 0.2, 0.3, 0.80},
          {0.3, 0.3, 0.3, 0.80},
          {0.4, 0.4, 0.3, 0.80},
          {0.5, 0.5, 0.3, 0.80},
          {0.6, 0.6, 0.3, 0.80}},
         40,
         40},
        // No sharpness at all: the widest step as well.
        {"no sharpness",
         {{0, 0, 0.3, 0.5}, {0, 0, 0.3, 0.5}, {0, 0, 0.3, 0.5}, {0, 0, 0.3, 0.5}, {0, 0, 0.3, 0.5}},
         40,
         40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->SingleAF(false, false, false, false);
        engine->minStep = 16;
        engine->resetStep = 32;
        engine->maxStep = 40;
        engine->stepIncrement = 4;
        engine->blurStep = 16;
        engine->scanDir = 1;
        engine->blurMObjectId = 0;
        engine->declineSteps = engine->stepReduced = 0;
        for (int i = 0; i < 5; i++) {
            engine->scanPos[i] = static_cast<uint16_t>(20 * i);
            for (int v = 0; v < 4; v++)
                engine->blurObjectHistory[v][i * 4] = c.q[i][v];
            if (i == 4)
                EXPECT_EQ(engine->blurStep, c.stepBefore);
            engine->GetStepSizeFromBlurMSharpnessCurve(static_cast<int16_t>(i));
        }
        EXPECT_EQ(engine->blurStep, c.step);
        // The line through the last three differences, and its crossing.
        const double p[3] = {40, 60, 80};
        double d[3];
        for (int k = 0; k < 3; k++)
            d[k] = c.q[k + 2][3] - c.q[k + 2][2];
        const double slope = ((d[1] - d[0]) / 20 + (d[2] - d[1]) / 20) / 2;
        const double intercept =
            (d[0] - slope * p[0] + d[1] - slope * p[1] + d[2] - slope * p[2]) / 3;
        EXPECT_DOUBLE_EQ(engine->blurLineSlope, slope);
        EXPECT_DOUBLE_EQ(engine->blurLineIntercept, intercept);
        if (slope != 0)
            EXPECT_DOUBLE_EQ(engine->blurZeroCrossPos, std::clamp(-intercept / slope, 0.0, 255.0));
        // The debug block carries the same state.
        auto debug = std::make_unique<sCIspMetaDataSharedBlurAFDebug>();
        auto host = std::make_unique<sCIspMetaDataSharedAF>();
        engine->GetNewStatsScanHistoryMetaData(host.get(), nullptr, debug.get(), nullptr, true,
                                               false, false, false, true);
        EXPECT_EQ(debug->blurStep, c.step);
        EXPECT_DOUBLE_EQ(debug->blurStepState[6], engine->blurZeroCrossPos);
        EXPECT_DOUBLE_EQ(debug->blurStepState[0], c.q[4][3]);
        EXPECT_DOUBLE_EQ(debug->blurStepState[1], c.q[3][3]);
        EXPECT_DOUBLE_EQ(debug->blurFirstValue[0], c.q[4][0]);
        EXPECT_DOUBLE_EQ(debug->blurSamples[2][2], d[2]);
        EXPECT_DOUBLE_EQ(debug->diffSlope, engine->blurSlopeD);
    }
}

// A single-shot scan with the blur metric: the probes' blur values and tiles, with the windows,
// decide the direction, and the scan ends at the sharpest position of the blur curve.
TEST_F(FocusEngine, BlurScanFindsTheSharpestPosition) {
    ASSERT_TRUE(engine->AllocateAFHistoryBuffers(1));
    struct {
        double subject;   // Where the windows' scores peak.
        double blurPeak;  // Where the blur tiles are sharpest.
        bool reused;      // Windows and tiles rose along the probes: the scan went on from them.
        int16_t scanDir;
    } cases[] = {
        {180, 180, true, 1},
        {40, 40, false, -1},
        // The tiles fall where the windows rise: the lens's place decides (the last probe stands
        // at 132, above the middle), from the top down.
        {180, 20, false, -1},
    };
    for (const auto& c : cases) {
        const double subject = c.subject;
        SCOPED_TRACE(subject);
        Scene scene(4);
        scene.subject = subject;
        scene.Meta().af.stepSizeA = 8;
        scene.Meta().af.stepSizeB = 16;
        scene.Meta().af.stepSizeC = 32;
        scene.Meta().frameRateQ8 = 30 * 256;
        Lens lens{*engine, scene};
        lens.filterBank = true;
        lens.position = 100;
        auto blur = std::make_unique<sBlurMOutput>();
        blur->levels[0].enabled[0] = 1;
        blur->levels[0].tileCountX[0] = 2;
        blur->levels[0].tileCountY[0] = 2;
        engine->SetBlurMStats(blur.get());
        engine->SetInitialPosition(100);
        engine->PeakPredictionEnable(true);
        engine->SingleAF(false, false, false, false);
        int done = 0;
        for (int i = 0; i < 80 && !done; i++) {
            // The blur metric sees the frame's lens: sharpness peaks at the subject, the blur
            // difference falls through zero there.
            auto sharpness = [&](double peak) {
                const double z = (lens.position - peak) / 30.0;
                return std::exp(-0.5 * z * z);
            };
            const double g = sharpness(subject), tiles = sharpness(c.blurPeak);
            blur->lensPosition = lens.position;
            for (uint32_t v = 0; v < 4; v++) {
                engine->blurObjectValue[0][v] = v < 2    ? 0.1 + 0.8 * g
                                                : v == 2 ? 0.3
                                                         : 0.7 - 0.6 * g;
                for (uint32_t t = 0; t < 4; t++)
                    engine->blurTileScore[v][t] = v < 2    ? 0.1 + 0.8 * tiles
                                                  : v == 2 ? 0.3
                                                           : 0.7 - 0.6 * tiles;
            }
            done += lens.ScanFrame(true, true, true);
        }
        ASSERT_EQ(done, 1);
        EXPECT_EQ(engine->reuseJitterPoints, c.reused);
        EXPECT_EQ(engine->scanDir, c.scanDir);
        EXPECT_NEAR(lens.position, subject, 4);
        // The probe vote used the whole-frame object's fixed weights.
        EXPECT_EQ(engine->jitterWeightA[2], 16.0f);
        EXPECT_EQ(engine->jitterWeightB[15], 1.0f);
        // The debug block shows the tiles' own vote: their slopes after the windows' and their
        // sums after the windows' four.
        auto cbaf = std::make_unique<sCIspMetaDataSharedCBAFDebug>();
        engine->GetNewStatsScanHistoryMetaData(lens.host.get(), cbaf.get(), nullptr, nullptr, true,
                                               false, false, false, true);
        const bool tilesRose = c.blurPeak > 100;  // The probes went up from 100.
        EXPECT_EQ(cbaf->directionSlopes[2][0] > 0, tilesRose);
        EXPECT_EQ(cbaf->directionSums[4] > 0, !tilesRose);  // Falling,
        EXPECT_EQ(cbaf->directionSums[5] > 0, tilesRose);   // rising.
    }
}

// The adaptive climb, on the filter bank's curves and on the blur metric's: the probes find the
// rising side, the step follows the curve's shape and the run ends at the moved subject.
// A tracking run starts with the speed entry it was asked for; an adaptive run with the
// adaptive entry, 10, whatever it was asked for.
TEST_F(FocusEngine, AdaptiveTrackingStartsWithTheAdaptiveSpeedEntry) {
    ASSERT_TRUE(engine->AllocateAFHistoryBuffers(1));
    sFocusPeakTrackingSpeedTable table{};
    for (auto& e : table.entries)
        e = {5, 12};
    table.entries[10] = {9, 20};
    engine->SetPeakTrackingSpeedTable(&table);
    Scene scene(4);
    scene.Meta().frameRateQ8 = 30 * 256;
    for (const auto [adaptive, probe, track] :
         {std::tuple{false, 5u, 12u}, std::tuple{true, 9u, 20u}}) {
        SCOPED_TRACE(adaptive);
        engine->PeakTrackingAFStart(eAFPeakTrackingType{0}, false);
        engine->ProcessPeakTrackingAF(false, 0, true, adaptive, false, false, &scene.Meta(), 100, 0,
                                      3, false, false);
        EXPECT_EQ(engine->ptStepBase, probe);
        EXPECT_EQ(engine->ptStepTrack, track);
    }
}

TEST_F(FocusEngine, AdaptiveTrackingClimbsToTheMovedSubject) {
    ASSERT_TRUE(engine->AllocateAFHistoryBuffers(1));
    struct {
        bool blurM;
        double from, to;
    } cases[] = {{false, 100, 140}, {false, 150, 110}, {true, 100, 140}, {true, 150, 110}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.blurM ? "blur " : "bank ") << c.from << " to " << c.to);
        Scene scene(4);
        scene.subject = c.to;
        scene.Meta().af.stepSizeA = 8;
        scene.Meta().af.stepSizeB = 16;
        scene.Meta().af.stepSizeC = 32;
        scene.Meta().frameRateQ8 = 30 * 256;
        Lens lens{*engine, scene};
        lens.filterBank = true;
        lens.position = static_cast<uint16_t>(c.from);
        auto blur = std::make_unique<sBlurMOutput>();
        blur->levels[0].enabled[0] = 1;
        blur->levels[0].tileCountX[0] = 2;
        blur->levels[0].tileCountY[0] = 2;
        engine->SetBlurMStats(blur.get());
        engine->PeakTrackingAFStart(eAFPeakTrackingType{0}, false);
        int done = 0, frames = 0;
        for (; frames < 80 && !done; frames++) {
            const double z = (lens.position - c.to) / 30.0;
            const double g = std::exp(-0.5 * z * z);
            blur->lensPosition = lens.position;
            for (uint32_t v = 0; v < 4; v++) {
                const double value = v < 2 ? 0.1 + 0.8 * g : v == 2 ? 0.3 : 0.7 - 0.6 * g;
                engine->blurObjectValue[0][v] = value;
                for (uint32_t t = 0; t < 4; t++)
                    engine->blurTileScore[v][t] = value;
            }
            lens.Measure();
            engine->ProcessPeakTrackingAF(false, 0, true, true, false, c.blurM, &scene.Meta(),
                                          static_cast<uint16_t>(c.from), 0, 10, false, false);
            engine->GetPeakTrackingMetaData(&lens.result, lens.host.get());
            lens.position = lens.result.lensPos;
            done += lens.result.searchDone;
        }
        ASSERT_EQ(done, 1);
        EXPECT_NEAR(lens.position, c.to, 6);
        EXPECT_GT(engine->climbSamples, 1u);
        EXPECT_EQ(engine->ptTurns, 0);
    }
}

}  // namespace
