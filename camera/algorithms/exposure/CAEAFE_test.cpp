// The exposure engine's arithmetic against the values its description states.

#include "camera/algorithms/exposure/CAEAFE.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "camera/algorithms/exposure/CFlickerDetection.h"
#include "tests/camera/closed_loop/closed_loop.h"

namespace {

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        algorithms::testing::FrameworkHeapInit();
        engine = new CAEAFE("AE", nullptr);
    }
    void TearDown() override { delete engine; }
    CAEAFE* engine = nullptr;
};

TEST_F(EngineTest, DefaultsDeriveTheFlickerPeriodAndLimits) {
    EXPECT_EQ(engine->FlickerPeriod(), 389'167u);  // 60 Hz mains at 46.7 MHz
    EXPECT_EQ(engine->MaximumEIT(), 3'832'093ull * 0x1000 / 256);
    EXPECT_EQ(engine->CurrentEIT(), 300'000u);
}

TEST_F(EngineTest, RangeSplitPlacesEachEITInItsRegion) {
    EITUpdateParams u = {};
    // Below one flicker period: whole lines, the gain making up the rest.
    engine->SetParamsToMeetTargetEITPrimary(300'000, &u);
    EXPECT_EQ(engine->ExposureMode(), 0u);
    EXPECT_EQ(u.exposure, 127u * 2348);
    EXPECT_EQ(u.analogGain, 0x101);
    // Just above the shutter limit: one whole period.
    engine->SetParamsToMeetTargetEITPrimary(engine->ModeRanges().maxShutterEIT + 10000, &u);
    EXPECT_EQ(engine->ExposureMode(), 1u);
    EXPECT_EQ(u.exposure, engine->FlickerPeriod());
    EXPECT_GT(u.analogGain, 0x100);
    // Beyond the total: the longest flicker-safe exposure, the analogue cap and digital gain.
    engine->SetParamsToMeetTargetEITPrimary(engine->MaximumEIT() * 2, &u);
    EXPECT_EQ(engine->ExposureMode(), 5u);
    EXPECT_EQ(u.analogGain, 0x1000);
    EXPECT_GT(u.digitalGain, 0x100);
    EXPECT_EQ(u.exposure % engine->FlickerPeriod(), 0u);
}

TEST_F(EngineTest, TableLookupPutsTheKneesOnTheFlickerGrid) {
    sCAEExpGainEntry none[1] = {};
    engine->ExposureGainTableSet(0, eCAETableType::Still, 0, none, 0);
    const sExposureGainTable& t = engine->Table(eCAETableType::Still);
    ASSERT_EQ(t.count, 9);
    EXPECT_EQ(t.entries[0].exposureTicks, 389'167u);
    EXPECT_EQ(t.entries[1].exposureTicks, 778'333u);
    uint32_t exposure = 0;
    uint16_t gain = 0;
    // At or below one period the table is not used.
    engine->LookUpExposureParamsFromTable(200'000, t.entries, t.count, &exposure, &gain, 0, 0, 0);
    EXPECT_EQ(exposure, 200'000u / 2348 * 2348);
    // Two periods' worth at gain 2.0: one period, the gain doing the rest within the first knee.
    engine->LookUpExposureParamsFromTable(389'167 * 2, t.entries, t.count, &exposure, &gain, 0, 0,
                                          0);
    EXPECT_EQ(exposure, 389'167u);
    EXPECT_EQ(gain, 512);
}

// A table loaded before the sensor's clock is known counts in that clock once it is: its
// exposures stay the same length of time, whichever way the clock arrives.
TEST_F(EngineTest, TablesFollowANewPixelClock) {
    sCAEExpGainEntry none[1] = {};
    engine->ExposureGainTableSet(0, eCAETableType::Preview, 0, none, 0);
    const sExposureGainTable& t = engine->Table(eCAETableType::Preview);
    ASSERT_EQ(t.count, 2);
    ASSERT_EQ(t.entries[1].exposureNs, 66'666'666u);
    EXPECT_EQ(t.entries[1].exposureTicks, 3'113'333u);  // at 46.7 MHz
    engine->SetVirtualFrameSize(2476, 13730, 13730, 1'020'000'000);
    EXPECT_EQ(t.entries[0].exposureTicks, 34'000'000u);
    EXPECT_EQ(t.entries[1].exposureTicks, 67'999'999u);
    sEITParams boundaries{};
    boundaries.virtFrmWidth = 2476;
    boundaries.virtFrmHeight = boundaries.maxVirtFrmHeight = 1716;
    boundaries.pixelClock = 46'700'000;
    ASSERT_TRUE(engine->SetEITBoundaries(0, &boundaries));
    ASSERT_TRUE(engine->UpdateEITBoundaries(0));
    EXPECT_EQ(t.entries[1].exposureTicks, 3'113'333u);
}

TEST_F(EngineTest, GainStepsFollowTheShapedSpeed) {
    // A ratio of 2.0 at full speed is taken whole; 1.1 about three quarters; 257 gets its minimum
    // step, capped by the ratio.
    EXPECT_EQ(engine->CalculateNextTargetGain(512, 255, true), 512u);
    EXPECT_NEAR(engine->CalculateNextTargetGain(282, 255, true), 275, 1);
    EXPECT_EQ(engine->CalculateNextTargetGain(257, 255, true), 257u);
}

TEST_F(EngineTest, SettersKeepTheirLimits) {
    uint32_t v = 12;
    engine->SetStabilityToUnstable(&v);
    uint32_t in = 0;
    engine->GetStabilityToStable(&in);
    EXPECT_EQ(in, 12u);

    uint32_t cap = 2 * 0xF000;
    engine->SetGainCap(&cap);
    uint32_t back = 0;
    engine->GetGainCap(&back);
    EXPECT_EQ(back, cap);

    uint32_t low = 0x80;
    engine->SetGainCapMin(0, &low);
    engine->GetGainCapMin(&back);
    EXPECT_EQ(back, 0x100u);

    uint32_t us = 10'000;
    engine->SetMaxIntegrationTime(&us);
    engine->GetMaxIntegrationTime(&back);
    EXPECT_EQ(back, 10'000u);

    uint32_t untouched = 77;
    engine->PropertyWrite(0x118, 3);
    engine->PropertyRead(0x110, &untouched);
    EXPECT_EQ(untouched, 77u);

    const uint32_t freqs[3] = {};
    const uint16_t a[3] = {};
    EXPECT_FALSE(
        engine->StoreFlickerMetaData(eAEPhotometerDataStatus::FlickerDetected, 3, freqs, a, a));
    EXPECT_FALSE(engine->SetEITBoundaries(5, nullptr));
    EXPECT_FALSE(engine->UpdateEITBoundaries(5));
}

TEST_F(EngineTest, AppliedRecordWithSmallGainsCountsAsUnity) {
    sAEMetaData applied = {};
    applied.exposure = 100'000;
    applied.analogGain = 100;
    applied.sensorDigitalGain = applied.digitalGain = applied.ispGain = 0x100;
    applied.evMinusRatio = 0x100;
    engine->SetCurrentEITUpdateParam(&applied);
    EXPECT_EQ(engine->CurrentUpdate().analogGain, 0x100);
    EXPECT_EQ(engine->CurrentEIT(), 100'000u);
}

TEST_F(EngineTest, FlickerDetectorSwitchesAfterNineBandFrames) {
    CFlickerDetection detector("AntiFlicker00", nullptr, eCAEAntiFlickeringMode::Mains60Hz, 7);
    detector.Config(46'700'000, 2348);
    sAEMetaData applied = {};
    applied.exposureUs = 8333;  // One period of 120 Hz: that flicker cannot show.
    // Rows banded at 100 Hz, moving from frame to frame.
    uint32_t hz = 60;
    int switched = -1;
    for (int frame = 0; frame < 12 && switched < 0; frame++) {
        uint32_t rows[32];
        for (int r = 0; r < 32; r++)
            rows[r] = static_cast<uint32_t>(
                100000 + 20000 * std::sin(2 * 3.14159265 * (r * 48.0 / 196.6 + frame * 0.2)));
        hz = detector.Process(rows, 32, 1536, &applied, 0);
        if (hz == 50)
            switched = frame;
    }
    EXPECT_EQ(hz, 50u);
    EXPECT_EQ(switched, 9);  // The first frame primes; nine band frames follow.
}

}  // namespace

namespace {

// Grey tiles of levels 1 to 256 in a shuffled 16 x 16 grid have luma 4 x level. Sorted, the 25th
// percentile is the 64th value, the 75th the 192nd, and the mean leaves out the 16 brightest.
TEST_F(EngineTest, AverageBrightnessRanksTheTilesWhateverTheirPlace) {
    _TILE_Stat_Elem tiles[256] = {};
    for (uint32_t i = 0; i < 256; i++) {
        const uint32_t level = (i * 37) % 256 + 1;
        _TILE_Stat_Elem& t = tiles[i];
        t.count[0] = 64;
        t.red[0] = t.green[0] = t.blue[0] = level * 64;
    }
    engine->EstimateCurrentBrightness(tiles);
    float mean = 0, p25 = 0, p75 = 0;
    engine->CalculateAverageBrightness(mean, p25, p75);
    EXPECT_FLOAT_EQ(p25, 4 * 64);
    EXPECT_FLOAT_EQ(p75, 4 * 192);
    EXPECT_FLOAT_EQ(mean, 4 * 120.5f);
}

// Scene-dynamic metering on a grid of luma 100 with a bright top zone (3) and a dark bottom zone
// (7), with the default tuning: the centre's mean 100 sets the band 50..150; the bright zone is
// weighed 48 and flagged, the dark one 96 - 20 / 2 and takes 12 from the centre's 96.
TEST_F(EngineTest, SceneMeteringWeighsTheZonesAroundTheCentre) {
    // A tile of sums 64 x level over 64 pixels has luma 4 x level.
    const auto level = [](uint32_t r, uint32_t c) -> uint32_t {
        const bool middle = c >= 6 && c <= 9;
        if (middle && r <= 3)
            return 60;  // zone 3: 240
        if (middle && r >= 12)
            return 5;  // zone 7: 20
        return 25;
    };
    _TILE_Stat_Elem tiles[256] = {};
    for (uint32_t r = 0; r < 16; r++) {
        for (uint32_t c = 0; c < 16; c++) {
            _TILE_Stat_Elem& t = tiles[r * 16 + c];
            t.count[0] = 64;
            t.red[0] = t.green[0] = t.blue[0] = level(r, c) * 64;
        }
    }
    engine->StartSceneDynamicMetering();
    engine->EstimateCurrentBrightness(tiles);
    auto* host = new sCIspMetaDataSharedAE{};
    auto* meta = new sMetaData{};
    meta->statsValid = true;
    engine->GetHostMetaData(meta, host);
    // Reference, scene brightness (60040 / 602), overall mean (26560 / 256), bright weight, mask.
    const uint32_t results[5] = {100, 99, 103, 48, 1u << 2};
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(host->sceneMeteringResults[i], results[i]) << i;
    const struct {
        uint32_t row, column, weight;
    } weights[] = {
        {0, 0, 0},    // no zone
        {0, 6, 48},   // zone 3, bright
        {14, 9, 86},  // zone 7, dark
        {7, 0, 64},   // zone 1, in the band
        {7, 7, 84},   // zone 10: the centre less one dark step
        {4, 6, 76},   // zone 9: the centre less the inner offset
    };
    for (const auto& w : weights)
        EXPECT_EQ(host->sceneMeteringWeights[w.row * 16 + w.column], w.weight)
            << w.row << "," << w.column;
    delete meta;
    delete host;
}

// A manual exposure on a sensor that can take a short second read-out: the short exposure fits
// between the end of the exposure margin and the read-out offset, and without a rate of its own
// the frame takes the sensor's slowest.
TEST_F(EngineTest, ManualShortReadOutFitsBeforeTheOffsetAndKeepsAFrameLength) {
    SensorConfigParams k = {};
    k.pixelClock = 46'700'000;
    k.lineLength = 2348;
    k.marginLines = 8;
    k.sifrOffsetLines = 320;
    k.minFrameRate = 30 * 256;
    k.maxFrameRate = 60 * 256;
    k.minFrameLength = 600;
    auto* meta = new sMetaData{};
    meta->ae.sifrCapable = 1;
    meta->ae.requestedContextConfig = 0xFF;
    auto* result = new sAEMetaDataExt{};
    CAEManualExposureGainSet m = {};
    m.integrationTimeUs = 30'000;
    m.analogGain = m.digitalGain = m.sensorDigitalGain = 0x100;
    m.frameRate = 0;
    engine->GetMetaDataExpManual(meta, result, &m, nullptr, nullptr, &k);
    const EITUpdateParams& u = engine->CurrentUpdate();
    const uint64_t exposure = (30'000ull * 46'700'000 + 500'000) / 1'000'000;
    EXPECT_EQ(u.exposure, exposure);
    EXPECT_EQ(u.sifrEnabled, 1);
    EXPECT_EQ(u.sifrExposure, std::min<uint64_t>((320 - 8) * 2348, exposure / 4));
    EXPECT_EQ(u.vFrameSize, 46'700'000ull * 256 / (30 * 256) / 2348);
    delete result;
    delete meta;
}

// A frame without valid statistics reports as its target the word the host block already holds
// in the face-exposure summary's place, not the lock word after it.
TEST_F(EngineTest, WithoutStatisticsTheTargetComesFromTheBlocksSummaryWord) {
    auto* meta = new sMetaData{};
    auto* host = new sCIspMetaDataSharedAE{};
    host->faceExposureSummary[9] = 1234;  // Byte 0x678 of the block.
    host->locked = 1;
    meta->statsValid = false;
    engine->GetHostMetaData(meta, host);
    EXPECT_EQ(host->targetBrightness, 1234u);
    meta->statsValid = true;
    engine->GetHostMetaData(meta, host);
    EXPECT_EQ(host->targetBrightness, engine->TargetSceneBrightness());
    delete host;
    delete meta;
}

// The order holds for values further apart than a signed difference can hold.
TEST(BrightnessOrder, FarApartValuesKeepTheirOrder) {
    EXPECT_LT(compareBrightnessValues(1, 0x90000000u), 0);
    EXPECT_GT(compareBrightnessValues(0x90000000u, 1), 0);
    EXPECT_EQ(compareBrightnessValues(7, 7), 0);
}

}  // namespace
