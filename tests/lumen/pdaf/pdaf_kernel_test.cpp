// The pixel engine as the processor runs it: the self-test image runs both engines on fixed
// frames, and every output, byte for byte, is the one this process computes for the same frames;
// it runs the decoders and kernels on cases worked by hand, held here to their tolerances.
// Natively the same program runs on the build machine's core.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/focus/pdaf/engine/sensor_descr.h"
#include "sim/host/shared_memory.h"
#include "tests/lumen/lumen_fixture.h"
#include "tests/lumen/pdaf/program/pdaf_kernel_cases.h"
#include "tests/lumen/pdaf/program/pdaf_kernel_frames.h"
#include "tests/lumen/pdaf/program/pdaf_kernel_program.h"
#include "tests/lumen/pdaf/program/pdaf_kernel_results.h"

namespace {

using namespace PDAF::PixelEngine;

class PdafKernel : public lumen_tests::Lumen {
protected:
    PdafKernel() : Lumen("pdaf_kernel", &pdaf_kernel_native_entry) {}

    std::unique_ptr<sPdafKernelResults> Run() {
        Start();
        return AnnouncedResults<sPdafKernelResults>(kPdafKernelAnnouncement,
                                                    sim::Milliseconds(4000));
    }
};

// Both engines give the same tiles on either core, and the same as here, on frames of every
// pattern, the FPC and the AFE layouts and a row across the half boundary; the frames are not
// empty: every frame's tiles have flow estimates, frame 0 a valid correlation estimate.
TEST_P(PdafKernel, EnginesGiveTheTilesOfTheBuildMachine) {
    const auto r = Run();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->marker, kPdafKernelMarker);
    ASSERT_EQ(r->frames, uint32_t{kPdafKernelFrames});
    auto ctx = std::make_unique<Context>();
    auto plane0 = std::make_unique<uint8_t[]>(kPdafKernelPlaneBytes);
    auto plane1 = std::make_unique<uint8_t[]>(kPdafKernelPlaneBytes);
    for (int e = 0; e < 2; e++) {
        for (int n = 0; n < kPdafKernelFrames; n++) {
            Plane planes[2];
            PdafKernelFrameBuild(n, e == 0 ? SCALAR : NEON64, *ctx, plane0.get(), plane1.get(),
                                 planes);
            PdafKernelFrameRun(*ctx, planes);
            const Output& got = r->output[e][n];
            for (int t = 0; t < kMaxTiles; t++) {
                // The correlation estimate's padding carries nothing.
                Estimate a = got.tiles[t].corr, b = ctx->output.tiles[t].corr;
                std::memset(a.reserved, 0, sizeof a.reserved);
                std::memset(b.reserved, 0, sizeof b.reserved);
                EXPECT_EQ(
                    std::memcmp(&got.tiles[t].flow, &ctx->output.tiles[t].flow, sizeof(Estimate)),
                    0)
                    << "engine " << e << " frame " << n << " tile " << t;
                EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0)
                    << "engine " << e << " frame " << n << " tile " << t;
            }
            EXPECT_EQ(std::memcmp(got.flow, ctx->output.flow, sizeof got.flow), 0)
                << "engine " << e << " frame " << n;
            EXPECT_EQ(std::memcmp(&got.flare, &ctx->output.flare, sizeof got.flare), 0)
                << "engine " << e << " frame " << n;
            EXPECT_EQ(std::memcmp(got.gainStats, ctx->output.gainStats, sizeof got.gainStats), 0)
                << "engine " << e << " frame " << n;
        }
        // The scalar and the vector engine agree on frames clear of their differences.
        for (int n = 0; n < kPdafKernelFrames; n++)
            for (int t = 0; t < kMaxTiles; t++)
                EXPECT_EQ(std::memcmp(&r->output[0][n].tiles[t].flow,
                                      &r->output[1][n].tiles[t].flow, sizeof(Estimate)),
                          0)
                    << "frame " << n << " tile " << t;
    }
    for (int n = 0; n < kPdafKernelFrames; n++) {
        int estimated = 0;
        for (int t = 0; t < kMaxTiles; t++)
            estimated += r->output[0][n].tiles[t].flow.score != 0;
        EXPECT_GT(estimated, 0) << "frame " << n;
    }
    EXPECT_EQ(r->output[0][0].tiles[0].corr.flags, kCorrValidFlags);
    EXPECT_NEAR(r->output[0][0].tiles[0].corr.defocus, 12.5 * (-2 * 6 - 0.428), 6.25);
    int textured = 0;
    for (int t = 0; t < 8; t++)
        textured += r->output[0][1].flow[0][t].textured;
    EXPECT_GT(textured, 0);
}

// Phase-detection frames of a shift map (set-up, engine, scene, controller) as the channel runs
// them: from the lens at 60 the controller tracks a subject sharp at 140 and, with the lens moved
// a third of the way each frame, its target stays on the subject.
TEST_P(PdafKernel, PhaseDetectionFramesTrackTheSubjectOfTheShiftMap) {
    const auto r = Run();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->marker, kPdafKernelMarker);
    int tracking = 0;
    for (int n = 0; n < kPdafFocusFrames; n++) {
        if (r->focus[n].status != PDAF::kStatusTracking)
            continue;
        tracking++;
        EXPECT_NEAR(r->focus[n].targetPosition, 140, 4) << "frame " << n;
    }
    EXPECT_GE(tracking, kPdafFocusFrames - 2);
    EXPECT_EQ(r->focus[kPdafFocusFrames - 1].status, PDAF::kStatusTracking);
}

// A uniform shift map of sample s, through the update set-up and the engine: both tiles get the
// defocus 3.7 (3.8 when binned) x 2.5 x (-scale x (s - offset) / 32768 - 0.15), valid, from the
// 32 samples of their neighbourhood.
TEST_P(PdafKernel, ShiftMapTilesGiveTheDefocusOfTheirSample) {
    const auto r = Run();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->marker, kPdafKernelMarker);
    for (int k = 0; k < kPdafShiftMapCases; k++) {
        const sPdafShiftMapCase& c = kPdafShiftMaps[k];
        SCOPED_TRACE(testing::Message() << "sample " << c.sample << " offset " << c.offset
                                        << " scale " << c.scale << " binning " << c.binning);
        EXPECT_TRUE(r->cases.shiftMapSetUp[k]);
        const double expected =
            (c.binning == 2 ? 3.8 : 3.7) * 2.5 *
            (-static_cast<double>(c.scale) * (c.sample - c.offset) / 32768 - 0.15);
        for (const Estimate& e : r->cases.shiftMap[k]) {
            EXPECT_NEAR(e.defocus, expected, 0.01);
            EXPECT_EQ(e.flags, 0xA0);
            EXPECT_EQ(e.score, 32u);
            EXPECT_EQ(e.confidence, 0x3FFFu);
        }
        EXPECT_EQ(r->cases.shiftMapLens[k], 300u);
    }
}

// Lines lagging k upsampled samples, with nothing else in the records: each engine's correlation
// estimate is 12.5 x (-2k - 0.428) within a quarter of a lag, valid, from the 136 positions of
// the tile's segment.
TEST_P(PdafKernel, CorrelationOfLaggingLinesGivesTheLagsDefocus) {
    const auto r = Run();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->marker, kPdafKernelMarker);
    for (int e = 0; e < 2; e++)
        for (int k = 0; k < kPdafLagCount; k++) {
            SCOPED_TRACE(testing::Message() << "engine " << e << " lag " << kPdafLags[k]);
            const Estimate& corr = r->cases.lag[e][k];
            EXPECT_NEAR(corr.defocus, 12.5 * (-2 * kPdafLags[k] - 0.428), 6.25);
            EXPECT_EQ(corr.flags, kCorrValidFlags);
            EXPECT_EQ(r->cases.lagPositions[e][k], 136u);
        }
}

// A family-A gain block of 0xFF is full scale at every node of the horizontal types and leaves
// the vertical ones zero; the AFE's shift gain of 2.5 is the byte 94 (offset 0.3: -5), and of
// 3.1 with factor 2 the byte 116 (offset 0.55: 7 and -9).
TEST_P(PdafKernel, FamilyABlockOfOnesAndTheShiftCoefficients) {
    const auto r = Run();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->marker, kPdafKernelMarker);
    const PDAF::SensorUnit& unit = r->cases.ones;
    ASSERT_TRUE(r->cases.onesDecoded);
    int full = 0, zero = 0;
    for (int t = 0; t < PDAF::kPixelTypes; t++)
        for (const auto& row : unit.gain[t])
            for (int16_t v : row) {
                full += t < PDAF::kV0 && v == 8191;
                zero += t >= PDAF::kV0 && v == 0;
            }
    EXPECT_EQ(full, 2 * PDAF::kLattice * PDAF::kLattice);
    EXPECT_EQ(zero, 2 * PDAF::kLattice * PDAF::kLattice);
    const struct {
        int8_t c1, c2;
        uint8_t gain;
    } expected[2] = {{-5, -5, 94}, {7, -9, 116}};
    for (int i = 0; i < 2; i++)
        for (int k = 0; k < 8; k++) {
            SCOPED_TRACE(testing::Message() << "kind " << i << " coefficient " << k);
            const bool second = k == 2 || k == 3 || k == 6 || k == 7;
            const uint32_t offset = r->cases.afe[i].words[PDAF::ISP::AFE::kShiftOffset[k]];
            EXPECT_EQ(static_cast<int8_t>(offset), second ? expected[i].c2 : expected[i].c1);
            EXPECT_EQ(offset >> 8, 0xFFFFFFu);
            EXPECT_EQ(static_cast<uint8_t>(r->cases.afe[i].words[PDAF::ISP::AFE::kShiftGain[k]]),
                      expected[i].gain);
        }
}

// Calibration blocks of each family, between guard bytes: the family's own sizes decode, to the
// unit this process decodes from the same bytes; missing, short, long and one-byte blocks are
// refused and leave the unit cleared. Neither the result nor the unit changes when the guards
// change from 0x00 to 0xFF (no byte outside a block is read), and no guard byte is written.
TEST_P(PdafKernel, CalibrationBlocksOfTheWrongSizeAreRefusedWithNoByteOutsideThemRead) {
    const auto r = Run();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->marker, kPdafKernelMarker);
    for (int f = 0; f < kPdafFamilies; f++) {
        for (int n = 0; n < kPdafBlockCases; n++) {
            const sPdafBlockSizes sizes = PdafBlockCase(f, n);
            SCOPED_TRACE(testing::Message()
                         << PdafFamily(f).id << ": " << sizes.gain << ", " << sizes.xtalk);
            const sPdafBlockResult& b = r->cases.blocks[f][n];
            EXPECT_EQ(b.decoded, n == 0);
            if (n != 0)
                EXPECT_TRUE(b.unitCleared);
            EXPECT_TRUE(b.guardsKept);
            EXPECT_TRUE(b.sameUnderGuards);
        }
        const sPdafBlockSizes own = PdafBlockCase(f, 0);
        std::vector<uint8_t> gain(own.gain), xtalk(own.xtalk);
        for (uint32_t i = 0; i < own.gain; i++)
            gain[i] = PdafBlockByte(f, false, i);
        for (uint32_t i = 0; i < own.xtalk; i++)
            xtalk[i] = PdafBlockByte(f, true, i);
        auto unit = std::make_unique<PDAF::SensorUnit>();
        ASSERT_TRUE(PDAF::SensorUnit::Decode(PdafFamily(f), gain.data(), own.gain, xtalk.data(),
                                             own.xtalk, *unit));
        EXPECT_EQ(std::memcmp(unit.get(), &r->cases.decoded[f], sizeof *unit), 0)
            << PdafFamily(f).id;
        EXPECT_FALSE(r->cases.blocks[f][0].unitCleared) << PdafFamily(f).id;
    }
}

SCENARIO_ON_BOTH_CORES(PdafKernel);

}  // namespace
