/*
 * Simulates a pair whose vertical error answers the loop's own correction. Each frame builds its
 * matches from the shift held in the fitting state, fits them and records the outcome, so the
 * state has to live across all frames.
 */
#include "tests/lumen/depth_geometry/program/rear_fit_frames.h"

#include <cmath>

#include "camera/depth/filter/rear_fitting.h"

namespace {

// The engine's match word: block column and row, then the dx and dy codes (1/32 pixel, dy in
// two's complement around 8192, half a pixel off).
sCIspGMSPoint Point(uint32_t column, uint32_t row, uint32_t dx, uint32_t dy) {
    return {uint64_t{column} | uint64_t{row} << 16 | uint64_t{dx} << 28 | uint64_t{dy} << 42};
}

// An error of 4 gives 4.5 * 32 = 144; an error of -1 gives -16, stored as 8176.
uint32_t DyCode(double dy) {
    const double v = (dy + 0.5) * 32;
    return static_cast<uint32_t>(std::lround(v < 0 ? v + 8192 : v));
}

constexpr uint32_t kDxNeutral = 32 * 56 + 16;
// The engine's RG region: the fit's limits in the upper halves.
constexpr uint32_t kRegion0 = 632u << 16;
constexpr uint32_t kRegion1 = 448u << 16;
constexpr uint16_t kHeldCropWidth = 640;
constexpr uint32_t kColumns = 60;
constexpr uint32_t kRows = 50;
static_assert(kColumns * kRows == kRearFitPoints);

}  // namespace

void RearFitPairBuild(double ppyShift, sCIspGMSPoint* points) {
    const uint32_t dy = DyCode(kRearFitVerticalError - ppyShift);
    // Columns run from 8 to 598 and rows from 5 to 446, inside the region's 632 and 448.
    for (uint32_t j = 0; j < kRows; ++j)
        for (uint32_t i = 0; i < kColumns; ++i)
            points[j * kColumns + i] = Point(8 + 10 * i, 5 + 9 * j, kDxNeutral, dy);
}

void RearFitRun(CPDEPlatform& memory, sCIspGMSPoint* points, sRearFitResults& results) {
    depth::sGmsLoopBuffers set;
    results.loopReady = depth::GMSLoopInit(set, memory);
    // The frames then keep what the caller put in them.
    if (!results.loopReady)
        return;
    depth::sRearFitting state;
    for (sRearFitFrame& frame : results.frame) {
        // With shifts of 0, 2.4 and 3.36 the error left is 4, 1.6 and 0.64 rows.
        RearFitPairBuild(state.rearPpyShift, points);
        const depth::sRearLineFitInput in{points, kRearFitPoints, state.rearCalibId, 0,
                                          0,      kHeldCropWidth, kRegion0,          kRegion1};
        // Made anew for each frame, so a frame that sends no notice does not repeat the previous
        // one's values.
        sPDE_GMSOutputConfig notice{};
        frame.noticed = depth::SDoFGMSLoopFitLine(state, in, false, set, notice);
        frame.calibId = notice.calibId;
        frame.ppxShift = notice.ppxShift;
        frame.ppyShift = notice.ppyShift;
        frame.inverseEflScale = notice.inverseEflScale;
        // Read from the state, not the notice, so it also holds for frames without one.
        frame.gmsScale = state.gmsScale;
    }
    depth::GMSLoopDeInit(set, memory);
}
