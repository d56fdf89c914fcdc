// The pixel engine as the processor runs it: the self-test image runs both engines on fixed
// frames, and every output, byte for byte, is the one this process computes for the same frames.
// Natively the same program runs on the build machine's core.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "sim/host/shared_memory.h"
#include "tests/lumen/lumen_fixture.h"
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
        size_t at = std::string::npos;
        EXPECT_TRUE(RunUntil(
            [&] {
                at = host->TerminalText().find(kPdafKernelAnnouncement);
                return at != std::string::npos &&
                       host->TerminalText().find('\n', at) != std::string::npos;
            },
            sim::Milliseconds(4000)))
            << host->TerminalText();
        if (at == std::string::npos)
            return nullptr;
        const std::string text = host->TerminalText();
        const uint64_t address =
            std::strtoull(text.c_str() + at + sizeof(kPdafKernelAnnouncement) - 1, nullptr, 16);
        sim::host::SharedMemory memory(bus());
        auto r = std::make_unique<sPdafKernelResults>();
        *r = memory.Read<sPdafKernelResults>(address);
        return r;
    }
};

// Both engines give the same tiles on either core, and the same as here; the frames are not
// empty: textured tiles with valid flow and correlation estimates.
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
            PdafKernelFrameRun(n, *ctx, planes);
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
            EXPECT_EQ(std::memcmp(got.flow, ctx->output.flow, sizeof got.flow), 0);
            EXPECT_EQ(std::memcmp(&got.flare, &ctx->output.flare, sizeof got.flare), 0);
            EXPECT_EQ(std::memcmp(got.gainStats, ctx->output.gainStats, sizeof got.gainStats), 0);
        }
        // The scalar and the vector engine agree on frames clear of their differences.
        for (int n = 0; n < kPdafKernelFrames; n++)
            for (int t = 0; t < kMaxTiles; t++)
                EXPECT_EQ(std::memcmp(&r->output[0][n].tiles[t].flow,
                                      &r->output[1][n].tiles[t].flow, sizeof(Estimate)),
                          0)
                    << "frame " << n << " tile " << t;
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

SCENARIO_ON_BOTH_CORES(PdafKernel);

}  // namespace
