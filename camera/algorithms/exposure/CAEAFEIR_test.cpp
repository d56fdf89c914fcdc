// The infrared exposure engine: its law closed through the simulated scene, the face metering by
// area, and the projector's limits.

#include "camera/algorithms/exposure/CAEAFEIR.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "tests/camera/closed_loop/closed_loop.h"

namespace {

using algorithms::testing::ExposureLoop;

class IRExposure : public ::testing::Test {
protected:
    void SetUp() override {
        algorithms::testing::FrameworkHeapInit();
        loop = std::make_unique<ExposureLoop>();
        delete loop->engine;
        ir = new CAEAFEIR("AEIR", nullptr);
        ir->Initialize();
        loop->engine = ir;
    }
    // Frames until the metered brightness stays within `band` of the target, -1 when it does not
    // within `frames`; `overshoots` counts the error changing sign beyond the band.
    int Settle(double lux, int frames, int band, int* overshoots) {
        loop->scene.lux = lux;
        int settled = -1, sign = 0;
        *overshoots = 0;
        for (int i = 0; i < frames; i++) {
            loop->Step();
            const int error =
                static_cast<int>(ir->State().usedBrightness) - static_cast<int>(ir->State().target);
            const int s = error > band ? 1 : (error < -band ? -1 : 0);
            if (s != 0 && sign != 0 && s != sign)
                ++*overshoots;
            if (s != 0) {
                sign = s;
                settled = -1;
            } else if (settled < 0) {
                settled = i + 1;
            }
        }
        return settled;
    }

    std::unique_ptr<ExposureLoop> loop;
    CAEAFEIR* ir = nullptr;
};

TEST_F(IRExposure, TheLawBringsTheSceneToItsTargetAfterEightfoldSteps) {
    int overshoots = 0;
    ASSERT_GT(Settle(400, 30, 8, &overshoots), 0);
    for (const double lux : {3200.0, 400.0, 3200.0, 400.0}) {
        const int frames = Settle(lux, 30, 8, &overshoots);
        EXPECT_GT(frames, 0) << lux;
        EXPECT_LE(frames, 8) << lux;
        // The law steps in proportion to the metered brightness of the frame it saw. After a step
        // down the dark frame meters at a few units, truncated, so the step can come out one
        // band too large once; it never swings back and forth.
        EXPECT_LE(overshoots, 1) << lux;
        EXPECT_EQ(ir->State().target, 48u);
        // Without a projector frame the law keeps the projector off.
        EXPECT_EQ(ir->State().projectorPower, 0);
        // No face: the whole scene is metered.
        EXPECT_EQ(ir->State().faceBrightness, 0xFFFFFFFFu);
        EXPECT_EQ(ir->State().usedBrightness, ir->State().globalBrightness);
    }
    // Too dark for the longest exposure at the highest gain: the projector lights the next frames,
    // exposed as long as it allows at unity gain.
    Settle(50, 10, 8, &overshoots);
    EXPECT_EQ(ir->State().projectorPower, 255);
    EXPECT_EQ(ir->State().analogGain, 256);
    EXPECT_EQ(ir->State().exposureUs, ir->State().maxExposure);
}

TEST_F(IRExposure, AFaceIsMeteredByTheAreaItCovers) {
    uint32_t tiles[kAEMaxTileRows][kAEMaxTileColumns] = {};
    for (auto& row : tiles)
        for (uint32_t c = 0; c < 16; c++)
            row[c] = c < 8 ? 100 : 20;
    const sIRTileGeometry g = {100, 0, 1600, 1600};  // Tiles of 100 x 100 from x = 100.
    struct Case {
        uint32_t rect[4];
        uint32_t expected;
    };
    for (const Case c : {Case{{100, 0, 800, 800}, 100},  // Eight whole tiles across, all bright.
                         Case{{700, 0, 400, 100}, 60},   // Half bright, half dark.
                         Case{{800, 50, 200, 100}, 60},  // Halves of two rows, weighed alike.
                         Case{{0, 0, 50, 50}, 0}}) {     // Left of the grid: nothing overlaps.
        EXPECT_EQ(CAEAFEIR::calculateFaceAverage(tiles, c.rect, g), c.expected) << c.rect[0];
    }
}

TEST_F(IRExposure, TheHostLearnsWhetherAFaceIsNear) {
    sCIspMetaDataSharedAE host = {};
    sCIspFDProcDescr d = {};
    ir->SetFaceData(&d, nullptr, &host);
    EXPECT_EQ(host.projectorWord, 2u);
    d.count = 1;
    sCIspFDProcFaceDescr face = {};
    face.rect[2] = face.rect[3] = 300;
    ir->SetFaceSize(400);
    ir->SetFaceData(&d, &face, &host);
    EXPECT_EQ(host.projectorWord, 2u);
    ir->SetFaceSize(401);
    ir->SetFaceData(&d, &face, &host);
    EXPECT_EQ(host.projectorWord, 4u);
}

TEST_F(IRExposure, AProjectorFrameKeepsItsSlackAndItsLimit) {
    loop->Run(3);
    sMetaData meta = loop->meta;
    meta.ae.strobeType = eStrobeType::ProjectorFlood;
    meta.projectorExposureLimitUs = 3000;
    ir->SetOperationMode(3);
    ir->SetStats(&meta, nullptr, nullptr, nullptr, 0);
    EITUpdateParams u = {};
    ir->SetParamsToMeetTargetEIT(0, &u, 0);
    EXPECT_EQ(ir->State().projectorPower, 255);
    EXPECT_LE(ir->ExposureToExpTimeUS(u.exposure), 3000u);
    // The frame leaves at least 16.5 ms between the end of one exposure and the next.
    const sim::world::SensorTiming timing;
    const double frameUs = 1e6 * u.vFrameSize * timing.lineLength / timing.pixelClock;
    EXPECT_GE(frameUs - ir->ExposureToExpTimeUS(u.exposure) + ir->State().initialExposure,
              16500.0 - 1e6 * timing.lineLength / timing.pixelClock);
    EXPECT_EQ(u.updateFlags & 0x400, 0x400);

    // The probe exposure of a repeat sequence and the flood pattern's limit.
    sAEProjectorRepeatSequenceParams p = {};
    p.count = 3;
    p.patterns[0] = 3;
    p.patterns[1] = 6;
    p.patterns[2] = 0;
    auto result = std::make_unique<sAEMetaDataIR>();
    ir->SetProjectorRepeatSequence(p, result.get(), nullptr, &meta);
    EXPECT_EQ(result->bracketCount, 3);
    EXPECT_EQ(static_cast<uint32_t>(result->sequenceType), 1u);
    EXPECT_EQ(ir->ExposureToExpTimeUS(result->table.single.brackets[1].exposure),
              kIRProbeExposureUs);
    EXPECT_LE(ir->ExposureToExpTimeUS(result->table.single.brackets[0].exposure), 9000u);
    EXPECT_EQ(result->illumination.strobe.projectorPattern[1], static_cast<eStrobeType>(6));
    p.count = 0;
    ir->SetProjectorRepeatSequence(p, result.get(), nullptr, &meta);
    EXPECT_EQ(static_cast<uint32_t>(result->sequenceType), 6u);
}

TEST_F(IRExposure, PropertiesAndTheFlowsParameters) {
    uint32_t v = 7;
    ir->PropertyWrite(0x10D, 1);
    ir->PropertyRead(0x10D, &v);
    EXPECT_EQ(v, 1u);
    // The minimum exposure override holds the law's exposure up in a bright scene.
    ir->PropertyWrite(0x112, 5000);
    int overshoots = 0;
    Settle(50000, 20, 4, &overshoots);
    EXPECT_GE(ir->State().exposureUs, 5000u);

    ir->SetMiscAEParams({1, {0x1234, 0}});
    ir->SetMiscAEParams({0, {5, 6}});
    ir->SetMiscAEParams({9, {1, 1}});  // Unknown types change nothing.
    sCIspMetaDataSharedAE host = {};
    auto result = std::make_unique<sAEMetaDataExt>();
    ir->GetMetaData(&loop->meta, result.get(), &host, nullptr, nullptr);
    EXPECT_EQ(host.infraredWord, 0x1234u);
    EXPECT_EQ(host.sequenceAux, 5);
    EXPECT_EQ(host.secondInfraredWord, 6u);
    EXPECT_EQ(host.faceExposureDetail[13], 0xFFFFFFFFu);  // No face.
}

// A projector mode handed to the engine goes out whole in the results, marked as a projector-mode
// update, until it is taken back.
TEST_F(IRExposure, AProjectorBlockGoesOutWholeWithItsUpdateFlag) {
    loop->Run(3);
    ProjectorMode block = {};
    block.flags = 3;
    block.pulseWidth = 2940 | ProjectorMode::kPulseWidthValid;
    block.group[2] = {800, 10, 2940};
    ir->SetProjectorBlock(&block);
    auto result = std::make_unique<sAEMetaDataExt>();
    ir->GetMetaData(&loop->meta, result.get(), nullptr, nullptr, nullptr);
    EXPECT_NE(result->updateFlags & kAEUpdateProjectorMode, 0);
    EXPECT_EQ(std::memcmp(&result->illumination.projector.frame, &block, sizeof(block)), 0);
    ir->SetProjectorBlock(nullptr);
    result = std::make_unique<sAEMetaDataExt>();
    ir->GetMetaData(&loop->meta, result.get(), nullptr, nullptr, nullptr);
    EXPECT_EQ(result->updateFlags & kAEUpdateProjectorMode, 0);
    EXPECT_EQ(result->illumination.projector.frame.group[2].current, 0u);
}

TEST_F(IRExposure, AManualRequestForTheProjectorLimitTakesTheFramesLimit) {
    loop->Run(3);
    sMetaData meta = loop->meta;
    meta.projectorExposureLimitUs = 4321;
    CAEManualExposureGainSet request = {};
    request.integrationTimeUs = 0xCA1B;
    request.analogGain = 256;
    auto result = std::make_unique<sAEMetaDataExt>();
    ir->GetMetaDataExpManual(&meta, result.get(), &request, nullptr, nullptr, nullptr);
    EXPECT_EQ(request.integrationTimeUs, 4321u);
}

TEST_F(IRExposure, TheModeSixAsksForAProbeFrameBeforeTheDepthFrame) {
    loop->Run(3);
    ir->SetOperationMode(6);
    EITUpdateParams u = {};
    ir->SetParamsToMeetTargetEIT(0, &u, 0);
    ASSERT_TRUE(ir->TwoFrameRequestPending());
    auto result = std::make_unique<sAEMetaDataExt>();
    ir->GetMetaData(&loop->meta, result.get(), nullptr, nullptr, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(result->sequenceType), 0x100u);
    EXPECT_EQ(result->bracketCount, 2);
    EXPECT_EQ(ir->ExposureToExpTimeUS(result->table.single.brackets[0].exposure),
              kIRProbeExposureUs);
    EXPECT_FALSE(ir->TwoFrameRequestPending());
}

class IRBrackets : public IRExposure {
protected:
    void SetUp() override {
        IRExposure::SetUp();
        loop->Run(5);
        meta = loop->meta;
        meta.projectorExposureLimitUs = 3000;
        result = std::make_unique<sAEMetaDataExt>();
    }
    uint32_t Us(uint32_t ticks) const { return ir->ExposureToExpTimeUS(ticks); }
    eStrobeType Pattern(int k) const { return result->illumination.strobe.projectorPattern[k]; }
    bool Run(uint32_t mode, uint8_t count) {
        p.mode = mode;
        p.count = count;
        return ir->GetMetaDataBracketing(ir->CurrentEIT(), 0, count, p, result.get(), nullptr,
                                         nullptr, &meta);
    }
    sMetaData meta = {};
    sAEBracketingParams p = {};
    std::unique_ptr<sAEMetaDataExt> result;
};

TEST_F(IRBrackets, PatternChoicesFollowTheSelectorsTheLockAndTheProjectorAuto) {
    struct Case {
        uint32_t a, b;
        bool lock, automatic;
        uint32_t faceSize;
        uint32_t expected[4];
    };
    for (const Case c :
         {Case{4, 4, false, false, 0, {5, 4, 4, 4}}, Case{3, 1, false, false, 0, {6, 7, 7, 6}},
          Case{4, 4, false, true, 0, {5, 5, 5, 5}}, Case{9, 1, false, false, 401, {5, 4, 4, 4}},
          Case{9, 1, false, false, 400, {5, 5, 5, 5}}, Case{4, 4, true, false, 0, {6, 6, 6, 6}}}) {
        p.patternSelectA = c.a;
        p.patternSelectB = c.b;
        ir->SetMiscAEParams({2, {c.lock ? 1u : 0u, 0}});
        ir->PropertyWrite(0x10D, c.automatic);
        uint32_t got[4];
        ir->PatternChoices(p, c.faceSize, got);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(got[i], c.expected[i]) << c.a << " " << c.b << " " << i;
    }
}

TEST_F(IRBrackets, ProbeAndSecretProbeFrames) {
    p.patternSelectA = 2;  // P1 5, P3 5
    p.patternSelectB = 1;
    ASSERT_TRUE(Run(13, 1));
    EXPECT_EQ(result->bracketCount, 1);
    EXPECT_EQ(Us(result->table.single.brackets[0].exposure), kIRProbeExposureUs);
    EXPECT_EQ(Pattern(0), static_cast<eStrobeType>(5));
    EXPECT_EQ(result->table.single.brackets[0].updateFlags, 0x45E);

    // The secret probe: the depth frame, then the probe; the counter counts every request.
    p.patternWord[0] = 0x77;
    ASSERT_TRUE(Run(12, 2));
    EXPECT_EQ(result->bracketCount, 2);
    EXPECT_EQ(result->table.single.brackets[0].exposure, meta.ae.exposure);
    EXPECT_EQ(Us(result->table.single.brackets[1].exposure), kIRProbeExposureUs);
    EXPECT_EQ(result->illumination.strobe.projectorAux[1], 0x77u);
    EXPECT_EQ(result->illumination.strobe.projectorRepeat[1], 0u);
    EXPECT_EQ(ir->ProbeCounter(), 1u);
    ASSERT_TRUE(Run(12, 3));  // A wrong count: no frames, and the counter still advances.
    EXPECT_EQ(result->bracketCount, 0);
    EXPECT_EQ(ir->ProbeCounter(), 2u);
}

TEST_F(IRBrackets, BiometricPairsAlternateTheirPatterns) {
    p.patternSelectA = 3;  // P2 7, P3 7
    p.patternSelectB = 2;  // P4 5
    p.patternSelectA = 4;  // P2 4, P3 4
    p.patternWord[4] = 1;  // The third pair uses P4.
    ASSERT_TRUE(Run(11, 6));
    ASSERT_EQ(result->bracketCount, 6);
    const eStrobeType expected[3] = {static_cast<eStrobeType>(4), static_cast<eStrobeType>(4),
                                     static_cast<eStrobeType>(5)};
    for (int pair = 0; pair < 3; pair++) {
        // Without an order word the depth frame comes first and names the pair's pattern.
        EXPECT_EQ(result->illumination.strobe.projectorAux2[2 * pair], expected[pair]) << pair;
        EXPECT_EQ(Pattern(2 * pair + 1), expected[pair]) << pair;
        EXPECT_EQ(Us(result->table.single.brackets[2 * pair + 1].exposure), kIRProbeExposureUs);
    }
    // Mode 100 puts a probe frame with P1 before the pairs.
    ASSERT_TRUE(Run(100, 2));
    EXPECT_EQ(result->bracketCount, 3);
    EXPECT_EQ(result->table.single.brackets[0].bracketMode, eAEBracketingMode::InfraredProbe);
    EXPECT_EQ(Pattern(0), static_cast<eStrobeType>(5));
}

TEST_F(IRBrackets, ExplicitProjectorFramesKeepTheProjectorsLimit) {
    const uint32_t us[2] = {8000, 0};
    std::memcpy(p.ev, us, sizeof(us));
    p.projectorPattern[0] = 3;
    p.projectorPattern[1] = 6;
    p.irExtraTime[0] = 20000;
    ASSERT_TRUE(Run(10, 2));
    EXPECT_LE(Us(result->table.single.brackets[0].exposure), 3000u);
    EXPECT_EQ(Us(result->table.single.brackets[1].exposure), kIRProbeExposureUs);
    EXPECT_GE(result->table.single.brackets[0].vFrameSize, meta.ae.minVFrameSize);
    ir->AdjustBracketingVsizeForFocus(0, 2, p, result.get(), &meta);
    EXPECT_EQ(result->table.single.brackets[0].focusMove, 0);
    EXPECT_EQ(result->bracketCursor, 0);
}

// Projector-manual brackets: each slot takes the request's exposure and gain, and is a
// projector-mode frame whose drive is that bracket's mode, whatever the result held before.
TEST_F(IRBrackets, ProjectorManualBracketsCarryEachBracketsProjectorMode) {
    std::memset(&result->illumination, 0xA5, sizeof(result->illumination));
    const uint32_t us[3] = {1500, 2500, 0};
    std::memcpy(p.ev, us, sizeof(us));
    p.explicitExposure = 1;
    p.gain[0] = 0x180;
    p.gain[1] = 0x200;
    for (uint32_t i = 0; i < 3; i++) {
        p.projectorMode[i].flags = 1u << 30;
        p.projectorMode[i].pulseWidth = 10 + i;
        p.projectorMode[i].group[2] = {700 + i, 5 + i, 2000 + i};
    }
    ASSERT_TRUE(Run(14, 3));
    ASSERT_EQ(result->bracketCount, 3);
    const sAEProjectorModes& modes = result->illumination.projector;
    for (uint32_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const EITUpdateParams& slot = result->table.single.brackets[i];
        EXPECT_NE(slot.updateFlags & kAEUpdateProjectorMode, 0);
        EXPECT_EQ(std::memcmp(&modes.brackets[i], &p.projectorMode[i], sizeof(ProjectorMode)), 0);
        EXPECT_GE(slot.exposure, ir->MinimumEIT());
    }
    EXPECT_NEAR(Us(result->table.single.brackets[1].exposure), 2500u, 1u);
    EXPECT_EQ(result->table.single.brackets[0].analogGain, 0x180);
    EXPECT_EQ(result->table.single.brackets[2].analogGain, 256);  // No gain given.
    EXPECT_EQ(modes.brackets[3].group[2].current, 0u) << "no drive beyond the request";
}

}  // namespace
