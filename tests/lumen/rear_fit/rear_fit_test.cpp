// The rear pairs' fitting loop as the processor runs it: the self-test image fits a tele/wide
// pair whose vertical error of 4 rows shrinks by each correction it sends. The loop's gain of 0.6
// gives the shifts 2.4, 3.36 and 3.744, after which the error (0.256) is inside the fit's dead
// band of 0.3 and no frame changes the correction; the same corrections as the build machine's
// process computes, through the same line fit and singular-value decomposition. Natively the same
// program runs on the build machine's core.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "camera/depth/engine/gms_loop_testing.h"
#include "sim/host/shared_memory.h"
#include "tests/lumen/lumen_fixture.h"
#include "tests/lumen/rear_fit/program/rear_fit_frames.h"
#include "tests/lumen/rear_fit/program/rear_fit_program.h"

namespace {

class RearFit : public lumen_tests::Lumen {
protected:
    RearFit() : Lumen("rear_fit", &rear_fit_native_entry) {}

    std::unique_ptr<sRearFitResults> Run() {
        Start();
        size_t at = std::string::npos;
        EXPECT_TRUE(RunUntil(
            [&] {
                at = host->TerminalText().find(kRearFitAnnouncement);
                return at != std::string::npos &&
                       host->TerminalText().find('\n', at) != std::string::npos;
            },
            sim::Milliseconds(4000)))
            << host->TerminalText();
        if (at == std::string::npos)
            return nullptr;
        const std::string text = host->TerminalText();
        const uint64_t address =
            std::strtoull(text.c_str() + at + sizeof(kRearFitAnnouncement) - 1, nullptr, 16);
        sim::host::SharedMemory memory(bus());
        auto r = std::make_unique<sRearFitResults>();
        *r = memory.Read<sRearFitResults>(address);
        return r;
    }
};

TEST_P(RearFit, AVerticalErrorIsCorrectedInThreeStepsThenHeldInsideTheDeadBand) {
    const auto r = Run();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->marker, kRearFitMarker);
    ASSERT_TRUE(r->loopReady);
    const double shifts[] = {2.4, 3.36, 3.744};
    for (int n = 0; n < kRearFitFrames; n++) {
        SCOPED_TRACE(testing::Message() << "frame " << n);
        const sRearFitFrame& f = r->frame[n];
        EXPECT_EQ(f.gmsScale, 1.0);
        if (n >= 3) {
            EXPECT_FALSE(f.noticed);
            continue;
        }
        ASSERT_TRUE(f.noticed);
        EXPECT_NEAR(f.ppyShift, shifts[n], 0.03);
        EXPECT_EQ(f.ppxShift, 0.0);
        EXPECT_EQ(f.inverseEflScale, 1.0);
        EXPECT_EQ(f.calibId, uint32_t(n + 1));
    }

    // The build machine's process, through the same code: the target's floating point and its
    // linear-algebra library give the same corrections.
    depth::testing::HeapMemory memory;
    std::vector<sCIspGMSPoint> points(kRearFitPoints);
    sRearFitResults here{};
    RearFitRun(memory, points.data(), here);
    ASSERT_TRUE(here.loopReady);
    EXPECT_EQ(memory.live, 0);
    for (int n = 0; n < kRearFitFrames; n++) {
        EXPECT_EQ(r->frame[n].noticed, here.frame[n].noticed) << "frame " << n;
        EXPECT_NEAR(r->frame[n].ppyShift, here.frame[n].ppyShift, 1e-9) << "frame " << n;
    }
}

SCENARIO_ON_BOTH_CORES(RearFit);

}  // namespace
