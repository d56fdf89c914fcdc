/*
 * Exercises the shared camera services one by one: motion, decimation, noise, processing windows,
 * host metadata and scene classification, and the container that owns them. Most tests build a
 * service of their own, store a few records or settings, and compare lookups with values worked
 * out by hand. Services publish themselves through static instance or provider pointers, which the
 * first test follows from construction to deletion. The edges matter as much as the results: empty
 * stores, records too old to read, repeated reads and indexes out of range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>

#include "camera/flow/services/CHostMetaDataService.h"
#include "camera/flow/services/CMotionService.h"
#include "camera/flow/services/CNoiseModel.h"
#include "camera/flow/services/CPowerControlService.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/flow/services/CServices.h"
#include "camera/flow/services/CTuningParamService.h"
#include "camera/records/sMetaData.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

class Services : public kfx::testing::FrameworkTest {};

// Builds a decoded sample whose gravity has only an x part, so one number shows which samples a
// lookup used; the attitude is the identity quaternion.
sMotionDataMeta Sample(uint64_t ts, float gx) {
    sMotionDataMeta s{};
    s.timestamp = ts;
    s.kind = sMotionDataMeta::kKindDecoded;
    s.gravity = {gx, 0, 0};
    s.attitude = {1, 0, 0, 0};
    return s;
}

TEST_F(Services, ContainerPublishesEachServiceAndClearsItAgain) {
    auto* services = new CServices("CamServices", nullptr);
    EXPECT_EQ(CMotionService::instance, services->Motion());
    // The container forms each service's name from its own name followed by a suffix.
    EXPECT_STREQ(services->Motion()->Name(), "CamServicesmotion");
    EXPECT_EQ(CNoiseModel::instance, services->NoiseModel());
    EXPECT_EQ(CProcWindowService::instance, services->ProcWindow());
    EXPECT_EQ(CHostDMASections::Provider(), services->HostMetaData());
    EXPECT_STREQ(services->Power()->Name(), "CamServicesProcPower");
    EXPECT_EQ(CClassifierService::instance, services->Classifier());
    delete services;
    // Deleting the container must clear the static pointers, or later users would reach freed
    // services.
    EXPECT_EQ(CHostDMASections::Provider(), nullptr);
    EXPECT_EQ(CPowerControlService::instance, nullptr);
    EXPECT_EQ(CMotionService::instance, nullptr);
    EXPECT_EQ(CPipelineDecimationService::instance, nullptr);
}

TEST_F(Services, MotionLookupsByTimeFollowTheReadableDepth) {
    CMotionService motion("motion", nullptr, 1024, 20);
    uint64_t b, a;
    bool ex = false;
    EXPECT_EQ(motion.GetIndexByTs(0, &b, &a, &ex), -1) << "empty";
    uint64_t latest;
    EXPECT_FALSE(motion.GetLatestIndex(&latest));

    sMotionDataMeta s = Sample(1000, 1.0f);
    motion.AddMotionData(&s);
    // With a single sample there is nothing to interpolate between, so only its exact time is
    // found.
    EXPECT_EQ(motion.GetIndexByTs(1000, &b, &a, &ex), 0);
    EXPECT_EQ(b, 0u);
    EXPECT_EQ(motion.GetIndexByTs(1001, &b, &a, &ex), -1) << "one sample, other time";

    for (uint64_t n = 1; n < 1100; n++) {
        s = Sample(1000 + 10 * n, static_cast<float>(n));
        motion.AddMotionData(&s);
    }
    // After 1100 samples the newest index is 1099. Of the 1024 slots 20 are held back, which
    // leaves 1024 - 20 - 1 = 1003 readable, from index 97 to 1099.
    EXPECT_EQ(motion.GetRawMotionDataByIndex(96), nullptr);
    ASSERT_NE(motion.GetRawMotionDataByIndex(97), nullptr);
    EXPECT_EQ(motion.GetIndexByTs(1000 + 10 * 96, &b, &a, &ex), -1) << "older than readable";

    _sVector3d g{};
    // Time 6005 lies midway between samples 500 and 501, whose x values are 500 and 501, hence
    // 500.5.
    ASSERT_EQ(motion.GetGravityByTs(1000 + 10 * 500 + 5, &g, false), 0);
    EXPECT_FLOAT_EQ(g.x, 500.5f);
    EXPECT_EQ(motion.GetGravityByTs(1000 + 10 * 1100, &g, false), -1);
    // The flag works both ways: set on entry it allows a time past the newest sample, and on
    // return it tells that this happened. Without it, time 12000 fails because the newest sample
    // is at 11990.
    ex = true;
    EXPECT_EQ(motion.GetIndexByTs(1000 + 10 * 1100, &b, &a, &ex), 0);
    EXPECT_TRUE(ex);
    EXPECT_EQ(b, 1099u);

    sTambourState t{};
    t.timestamp = 5;
    EXPECT_EQ(motion.AddTambourState(&t), 0);
    EXPECT_EQ(motion.AddTambourState(&t), -1) << "same time";
    sTambourState out{};
    EXPECT_EQ(motion.GetLatestTambourState(&out, 0), 0);
    EXPECT_EQ(motion.GetLatestTambourState(&out, 1), -1);
}

TEST_F(Services, CameraOrientationComesFromTheBoardTable) {
    // Channel 1 gives 0 for board 172 and 1 for board 26, so neither the channel nor the board
    // settles the orientation alone.
    EXPECT_EQ(CServices::GetCameraOrientationByChannelId(1, 172), 0u);
    EXPECT_EQ(CServices::GetCameraOrientationByChannelId(1, 26), 1u);
    EXPECT_EQ(CServices::GetCameraOrientationByChannelId(3, 172), 1u);
}

TEST_F(Services, DecimationRunsSlotsOnTheirPatternScaledByTheStep) {
    CPipelineDecimationService d("dec", nullptr, 8, 26);
    int unused = 0, table = -1;
    float rate = 0;
    EXPECT_EQ(d.IsSlotReadyToRun(4, 0, 7, &rate, unused, 1.0f), 1) << "unconfigured runs";
    EXPECT_EQ(rate, -1.0f);

    // Bit 0 of the pattern stands for the first frame of each period of three, so frames 0, 3 and
    // 6 run.
    ASSERT_EQ(d.AddOrModifyOneConfig(4, 0, 0b001, 3, unused, table), 0);
    std::string runs;
    for (uint32_t n = 0; n < 7; n++)
        runs += d.IsSlotReadyToRun(4, 0, n, &rate, unused, 1.0f) ? '1' : '0';
    EXPECT_EQ(runs, "1001001");
    // Frame 6 was already asked for in the loop; asking again must not move the pattern on.
    EXPECT_EQ(d.IsSlotReadyToRun(4, 0, 6, &rate, unused, 1.0f), 1) << "same frame, same answer";

    table = -1;
    d.AddOrModifyOneConfig(5, 0, 0b0101, 4, unused, table);
    runs.clear();
    for (uint32_t n = 0; n < 8; n++)
        runs += d.IsSlotReadyToRun(5, 0, n, &rate, unused, 0.5f) ? '1' : '0';
    // At step 0.5 each pattern position spans two frames. Bit 0 covers frames 0 and 1, bit 2
    // covers frames 4 and 5, and the slot runs on the second frame of each pair.
    EXPECT_EQ(runs, "01000100");
    EXPECT_FLOAT_EQ(rate, 2.0f);

    table = -1;
    d.AddOrModifyOneConfig(6, 0, 0, 4, unused, table);
    EXPECT_EQ(d.IsSlotReadyToRun(6, 0, 0, &rate, unused, 1.0f), 0) << "no bit never runs";
    EXPECT_EQ(d.ChooseCurConfigTable(0, 8, nullptr), -1);
    // The service was built with 26, so 26 is the first number out of range.
    EXPECT_EQ(d.AddOrModifyOneConfig(26, 0, 1, 1, unused, table), -1);
}

TEST_F(Services, NoiseTableAtUnitGainFollowsTheModel) {
    CNoiseModel noise("noise", nullptr, 6);
    // The model values are fixed point with 65536 as one. The last, 131072, is 2.0 and enters the
    // variance squared, which gives the 4 in the formula below.
    const sSensorNoiseModel model{0, 65536, 65536, 131072};
    ASSERT_EQ(noise.SensorNoiseModelSet(0, 0x237, model, 0, false), 0);
    uint32_t out[kNoiseLevels];
    sNoiseStdRequest rq;
    ASSERT_EQ(noise.GetStdTable(0, rq, out), 0);
    for (size_t i = 0; i < kNoiseLevels; i++) {
        // The standard deviation is scaled by 4194304, or 2 to the 22nd; at level 0 it is 2 *
        // 4194304 = 8388608. The tolerance is relative because the values grow with the level.
        const double want = 4194304.0 * std::sqrt(4.0 + kNoiseStandardLevels[i]);
        EXPECT_NEAR(out[i], want, want * 1e-5) << "level " << kNoiseStandardLevels[i];
    }
    // The gain tables interpolate: 768 lies halfway between gains 2 and 4.
    sNoiseStdRequest t;
    t.useTables = true;
    // Gain 256 is one, so 768 is three, midway between the tables for two (512) and four (1024).
    t.analogGain = 768;
    uint32_t mid[kNoiseLevels];
    ASSERT_EQ(noise.GetStdTable(0, t, mid), 0);
    const auto* cam = noise.SensorNoiseModelGet(0);
    for (size_t i = 0; i < kNoiseLevels; i++)
        EXPECT_EQ(mid[i], (cam->mode0[1][i] + cam->mode0[2][i]) / 2);

    // Custom levels read off the standard results.
    const uint16_t levels[] = {1023, 1000, 9};
    sNoiseStdRequest c;
    c.levels = levels;
    c.levelCount = 3;
    uint32_t custom[3];
    ASSERT_EQ(noise.GetStdTable(0, c, custom), 0);
    EXPECT_EQ(custom[0], out[32]);
    // Level 1000 lies between standard levels 896 and 1023, which are 127 apart: the upper entry
    // weighs 104, the lower 23. The product needs 64 bits, since about 134 million times 104
    // exceeds 32.
    EXPECT_EQ(custom[1],
              (uint64_t{out[32]} * (1000 - 896) + uint64_t{out[31]} * (1023 - 1000)) / 127);
    // Level 9 is midway between standard entries 4 and 5.
    EXPECT_EQ(custom[2], (uint64_t{out[5]} + out[4]) / 2);
}

TEST_F(Services, NoiseModelAnswersTheVisionFilterForTheFramesSensorAndGains) {
    CNoiseModel noise("noise", nullptr, 6);
    // Constructing the model is enough to make it the provider the vision filter asks.
    ASSERT_EQ(CVisionNoiseSource::Provider(), &noise);
    const sSensorNoiseModel model{0, 65536, 65536, 131072};
    ASSERT_EQ(noise.SensorNoiseModelSet(0, 0x237, model, 0, false), 0);
    uint32_t standard[kNoiseLevels];
    ASSERT_EQ(noise.GetStdTable(0, sNoiseStdRequest{}, standard), 0);
    sMetaData meta{};
    // The frame names its sensor by this id, the same one the model was stored under. With all
    // gains at 256, which is one, the answer must equal the unit gain table.
    meta.tuningId = 0x237;
    meta.ae.analogGain = 256;
    meta.ae.sensorDigitalGain = 256;
    meta.rangeGain = 256;
    uint32_t vision[kNoiseLevels];
    CVisionNoiseSource::Provider()->VisionNoiseStd(meta, vision);
    // Levels 0, 32, ..., 256 are standard levels 0, 12, 16, 18, 20, 21, 22, 23 and 24.
    const size_t at[] = {0, 12, 16, 18, 20, 21, 22, 23, 24};
    for (size_t i = 0; i < std::size(at); i++)
        EXPECT_EQ(vision[i], standard[at[i]]) << "level " << 32 * i;
    EXPECT_GT(vision[32], vision[16]);
}

TEST_F(Services, NoiseCacheServesRepeatsButNotAReplacedModel) {
    CNoiseModel noise("noise", nullptr, 6);
    noise.SensorNoiseModelSet(0, 0x237, {0, 65536, 65536, 131072}, 0, false);
    uint32_t first[kNoiseLevels], second[kNoiseLevels];
    sNoiseStdRequest rq;
    noise.GetStdTable(0, rq, first);
    // Same camera, sensor and request as before, so only the new model can change the answer. Its
    // last value is 4.0 instead of 2.0, which doubles the entry at level 0.
    noise.SensorNoiseModelSet(0, 0x237, {0, 65536, 65536, 4 * 65536}, 0, false);
    noise.GetStdTable(0, rq, second);
    EXPECT_GT(second[0], first[0]) << "the new model's table, not the cached old one";
    // An unknown sensor falls back to camera 0.
    uint32_t byId[kNoiseLevels];
    EXPECT_EQ(noise.GetStdTableByID(0x999, rq, byId), 0);
    EXPECT_EQ(byId[0], second[0]);
}

// Window 0 is the only one that starts away from the origin, so an offset of 100 and 50 in a
// result can come only from it.
sProcWindowRect Rects() {
    sProcWindowRect r{};
    r.crop[0] = {100, 50, 4000, 3000};
    r.crop[1] = {0, 0, 4000, 3000};
    r.crop[2] = {0, 0, 2000, 3000};
    r.crop[3] = {0, 0, 1000, 1500};
    return r;
}
sProcWindowSize Sizes() {
    sProcWindowSize s{};
    s.size[0] = {4224, 3176};
    s.size[1] = {1000, 1500};
    s.size[2] = {500, 750};
    return s;
}

TEST_F(Services, WindowsMapBetweenDomains) {
    CProcWindowService win("win", nullptr, 6, 32);
    CProcWindowService::sSetArgs args;
    ASSERT_EQ(win.ProcWindowSet(0, 0, Rects(), Sizes(), args), 0);
    sBTRect out{};
    // Going to domain 0 adds the origin of window 0: 10 + 100 = 110 and 20 + 50 = 70. The opposite
    // way gives 10 - 100 = -90, which is clamped to 0.
    win.MapAbsoluteRect(0, 1, 0, {10, 20, 30, 40}, &out, 0, false);
    EXPECT_EQ(out.x, 110);
    EXPECT_EQ(out.y, 70);
    win.MapAbsoluteRect(0, 0, 1, {10, 20, 30, 40}, &out, 0, false);
    EXPECT_EQ(out.x, 0) << "clamped";
    EXPECT_EQ(out.y, 0);
    // An unknown domain yields an empty rectangle, so callers can recognise it by its zero width.
    win.MapAbsoluteRect(0, 0, 15, {10, 20, 30, 40}, &out, 0, false);
    EXPECT_EQ(out.width, 0u);

    sProcWindowRect binned = Rects();
    binned.crop[0] = {0, 0, 4000, 3000};
    args.binning = true;
    win.ProcWindowSet(1, 0, binned, Sizes(), args);
    // Binning halves the coordinates: x 100 becomes 50 and width 50 becomes 25. Window 0 was moved
    // to the origin so that no offset mixes in.
    win.MapAbsoluteRect(1, 0, 3, {100, 0, 50, 10}, &out, 0, false);
    EXPECT_EQ(out.x, 50);
    EXPECT_EQ(out.width, 25u);

    // With the scaler on, a rectangle of the crop-3 output goes back to the same place.
    win.FsclEnableSet(2, true, true);
    args.binning = false;
    win.ProcWindowSet(2, 0, binned, Sizes(), args);
    sBTRect raw{};
    // The scale on this path is four: 50 becomes 200 and width 100 becomes 400, and mapping back
    // restores both.
    win.MapAbsoluteRect(2, 6, 0, {50, 50, 100, 100}, &raw, 0, false);
    EXPECT_EQ(raw.x, 200);
    EXPECT_EQ(raw.width, 400u);
    win.MapAbsoluteRect(2, 0, 6, raw, &out, 0, false);
    EXPECT_EQ(out.x, 50);
    EXPECT_EQ(out.width, 100u);

    sCIspRectNormalized n{};
    // Normalised coordinates run from 0 to 1000 and are scaled about the centre 500: (250 - 500) /
    // 0.5 + 500 = 0, and the width is 500 / 0.5 = 1000.
    CProcWindowService::MapRawNormalizedRect(0.5f, {250, 250, 500, 500}, &n);
    EXPECT_EQ(n.x, 0);
    EXPECT_EQ(n.width, 1000);
}

TEST_F(Services, WindowHistorySelectsByIdWithFallbacks) {
    CProcWindowService win("win", nullptr, 6, 32);
    CProcWindowService::sSetArgs args;
    args.history = true;
    // Forty ids go into 32 places, so 100 to 107 are overwritten and 108 to 139 remain. For a
    // missing id the limit is 139 - 32 = 107: 200 lies above it and gets the newest, 50 below it
    // and gets the oldest.
    for (uint32_t id = 100; id < 140; id++) {
        sProcWindowRect r = Rects();
        r.crop[0].x = static_cast<int32_t>(id);
        win.ProcWindowSet(0, id, r, Sizes(), args);
    }
    EXPECT_EQ(win.ProcWindowAbsoluteCropGet(0, 0, 120)->x, 120);
    EXPECT_EQ(win.Select(0, 200)->id, 139u) << "not stored, newer than newest - 32";
    EXPECT_EQ(win.Select(0, 50)->id, 108u) << "not stored and old: the oldest";
    args.history = false;
    sProcWindowRect r = Rects();
    win.ProcWindowSet(0, 0, r, Sizes(), args);
    EXPECT_TRUE(win.InHistoryMode(0)) << "live stores are ignored in history mode";
    // A channel stays in history mode until it is flushed; only then can it return to live
    // windows.
    win.FlushData(0);
    EXPECT_FALSE(win.InHistoryMode(0));
}

}  // namespace

namespace {

TEST_F(Services, DMASectionsAreHandedOutUntilTheTableIsFull) {
    CHostMetaDataService service("HostMetaData", nullptr);
    // Room for the shared header and one full section: a 4 byte count and 16 records of 40 bytes
    // make 644.
    alignas(8) uint8_t block[sizeof(sCIspMetaDataShared) + 644] = {};
    auto* shared = reinterpret_cast<sCIspMetaDataShared*>(block);
    // The header is still all zero, so its section offset is 0, which means there is no section.
    EXPECT_EQ(service.DMAConfigOneSectionGet(0, shared), nullptr) << "no DMA section";
    EXPECT_EQ(service.DMAConfigOneSectionGet(0, nullptr), nullptr);
    uint32_t offset = sizeof(sCIspMetaDataShared);
    // The section offset is kept at byte 112 of the header; here it points just behind the header.
    std::memcpy(block + 112, &offset, 4);
    for (uint32_t i = 0; i < 16; i++) {
        auto* record = service.DMAConfigOneSectionGet(1, shared);
        ASSERT_EQ(reinterpret_cast<uint8_t*>(record), block + offset + 4 + 40 * i) << i;
    }
    EXPECT_EQ(service.DMAConfigOneSectionGet(1, shared), nullptr) << "the seventeenth";
    uint32_t count;
    // The count is kept in the shared block itself, and the refused seventeenth request leaves it
    // at 16.
    std::memcpy(&count, block + offset, 4);
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(service.DMAConfigOneSectionGet(6, shared), nullptr) << "no such channel";
}

TEST_F(Services, ClassifierConfidencesReachExposureOnceAsNewAndWhiteBalanceWhenNew) {
    CClassifierService service("Classifier", nullptr);
    struct sCase {
        float all;
        float lowest, highest;
    };
    for (const sCase& c :
         {sCase{0.3f, 0.3f, 0.3f}, sCase{1.5f, 1.0f, 1.5f}, sCase{-0.5f, -0.5f, 0.0f}}) {
        sCIspCmdSceneClassifierSet set{};
        for (float& v : set.confidence)
            v = c.all;
        // Entry 16 is far above the rest, so it would show up as the highest if it took part.
        set.confidence[16] = 9.0f;  // not ranked
        ASSERT_EQ(service.CClassifiersSet(2, set), 0);
        float lowest = 0, highest = 0, confidence = 0;
        uint8_t isNew = 0;
        ASSERT_EQ(service.GetSceneClassConfidenceforAE(2, &lowest, &highest, &confidence, &isNew),
                  1);
        EXPECT_EQ(isNew, 1);
        EXPECT_FLOAT_EQ(lowest, c.lowest);
        EXPECT_FLOAT_EQ(highest, c.highest);
        EXPECT_FLOAT_EQ(confidence, c.all);
        ASSERT_EQ(service.GetSceneClassConfidenceforAE(2, &lowest, &highest, &confidence, &isNew),
                  1);
        // Reading clears the new flag for exposure, yet the values are still delivered.
        EXPECT_EQ(isNew, 0) << "the second read";
        EXPECT_FLOAT_EQ(highest, c.highest);
    }
    // The start values cannot be results, so a later check can tell an untouched output from a
    // written one.
    float lowest = -7, highest = -7, a = -7, b = -7;
    uint8_t isNew = 9;
    EXPECT_EQ(service.GetSceneClassConfidenceforAWB(2, &lowest, &highest, &a, &b, &isNew), 1);
    // White balance has a new flag of its own; the exposure reads above did not use it up.
    EXPECT_EQ(isNew, 1);
    EXPECT_FLOAT_EQ(a, -0.5f);
    lowest = -7;
    EXPECT_EQ(service.GetSceneClassConfidenceforAWB(2, &lowest, &highest, &a, &b, &isNew), 1);
    EXPECT_EQ(isNew, 0);
    EXPECT_EQ(lowest, -7) << "only the flag is written";
    service.EnableForAE(false);
    EXPECT_EQ(service.GetSceneClassConfidenceforAE(2, &lowest, &highest, &a, &isNew), 0);
    sCIspCmdSceneClassifierSet set{};
    EXPECT_EQ(service.CClassifiersSet(6, set), -1);
}

}  // namespace
