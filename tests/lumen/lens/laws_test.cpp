// The control laws as the processor runs them: the self-test image closes the focus and the
// stabiliser loops on plants of the lens, and the host holds the responses to their bounds.
// Natively the same program runs on the build machine's core.

#include <cmath>

#include "tests/lumen/lens/program/laws_program.h"
#include "tests/lumen/lens/program/laws_results.h"
#include "tests/lumen/lumen_fixture.h"

namespace {

class LensLaws : public lumen_tests::Lumen {
protected:
    LensLaws() : Lumen("lens_laws", &lens_laws_native_entry) {}

    sLensLawsResults Run() {
        Start();
        const auto r =
            AnnouncedResults<sLensLawsResults>(kLensLawsAnnouncement, sim::Milliseconds(2000));
        // An empty record when the image never said: the cases' first check, its marker, fails.
        return r ? *r : sLensLawsResults{};
    }
};

// The first tick from which the position stays within `band` of `target`; -1: never.
int Settle(const float* position, uint32_t ticks, double target, double band) {
    int settled = -1;
    for (uint32_t k = 0; k < ticks; k++) {
        if (std::fabs(position[k] - target) > band)
            settled = -1;
        else if (settled < 0)
            settled = static_cast<int>(k);
    }
    return settled;
}

// A 50 um focus step on the MTM law's module settles within 1 um in 30 ticks with less than 2 um
// of overshoot; a stabiliser step on the first module type settles within 1 %.
TEST_P(LensLaws, LoopsSettleTheirSteps) {
    const sLensLawsResults r = Run();
    ASSERT_EQ(r.marker, kLensLawsMarker);
    ASSERT_EQ(r.ticks, kLensLawsTicks);
    const int focus = Settle(r.focusPosition, r.ticks, 50 * 256, 256);
    EXPECT_GE(focus, 0);
    EXPECT_LE(focus, 30);
    float peak = 0;
    for (float p : r.focusPosition)
        peak = std::fmax(peak, p);
    EXPECT_LT(peak - 50 * 256, 2 * 256);
    const int ois = Settle(r.oisPosition, r.ticks, 6400, 64);
    EXPECT_GE(ois, 0);
    EXPECT_LE(ois, 100);
}

SCENARIO_ON_BOTH_CORES(LensLaws);

}  // namespace
