// The depth engine's geometry and fitting as the processor runs them; natively the same program
// runs on the build machine's core.
//
// The rear pairs' line fit: the self-test image fits a tele/wide pair whose vertical error of 4
// rows shrinks by each correction it sends. The loop takes six tenths of the error left at each
// correction, so after three the error is inside the fit's dead band and no frame changes the
// correction again; the corrections are those the build machine's process computes, through the
// same line fit and singular-value decomposition.
//
// The prediction block: the near and far planes' homographies the image builds for a
// distortion-free rig map its pixels where rays traced here through the world land, within
// 0.05 pixels, for stereo and for structured light through the reference plane.

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "camera/depth/engine/gms_loop_testing.h"
#include "sim/host/shared_memory.h"
#include "tests/lumen/depth/prediction_oracle.h"
#include "tests/lumen/depth_geometry/program/depth_geometry_program.h"
#include "tests/lumen/depth_geometry/program/depth_geometry_results.h"
#include "tests/lumen/lumen_fixture.h"

namespace {

class DepthGeometry : public lumen_tests::Lumen {
protected:
    DepthGeometry() : Lumen("depth_geometry", &depth_geometry_native_entry) {}

    std::unique_ptr<sDepthGeometryResults> Run() {
        Start();
        return AnnouncedResults<sDepthGeometryResults>(kDepthGeometryAnnouncement,
                                                       sim::Milliseconds(4000));
    }
};

TEST_P(DepthGeometry, AVerticalErrorIsCorrectedInThreeStepsThenHeldInsideTheDeadBand) {
    const auto r = Run();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->marker, kDepthGeometryMarker);
    const sRearFitResults& rear = r->rear;
    ASSERT_TRUE(rear.loopReady);
    const double shifts[] = {2.4, 3.36, 3.744};
    for (int n = 0; n < kRearFitFrames; n++) {
        SCOPED_TRACE(testing::Message() << "frame " << n);
        const sRearFitFrame& f = rear.frame[n];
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
        EXPECT_EQ(rear.frame[n].noticed, here.frame[n].noticed) << "frame " << n;
        EXPECT_NEAR(rear.frame[n].ppyShift, here.frame[n].ppyShift, 1e-9) << "frame " << n;
    }
}

TEST_P(DepthGeometry, ThePredictionHomographiesFollowRaysThroughTheWorld) {
    using namespace prediction_rig;
    const auto r = Run();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->marker, kDepthGeometryMarker);
    const Rig rig;
    const PCEDepthConfig config = Config();
    const V3 reference{rig.plane[0][0], rig.plane[0][1], rig.plane[0][2]};
    for (int stereo = 0; stereo < 2; stereo++) {
        SCOPED_TRACE(stereo ? "stereo" : "structured light");
        const sPredictionWords& w = r->prediction[stereo];
        if (stereo) {
            EXPECT_EQ(w.offsetX, -212);  // 4 * floor((-200 - 10) / 4)
            EXPECT_EQ(w.offsetY, 3);
        } else {
            EXPECT_EQ(w.offsetX, config.predOffsetX);
            EXPECT_EQ(w.offsetY, config.predOffsetY);
        }
        const Matrix3x3 near = ReadHomography(w.nearWords);
        const Matrix3x3 far = ReadHomography(w.farWords);
        for (const auto& p : kPixels)
            for (const auto& [h, depth] :
                 {std::pair{near, config.depthNear}, {far, config.depthFar}}) {
                // Stereo: into the projector's view at the plane's depth. Structured light: into
                // the second camera at that depth, then that pixel of the third camera through
                // the reference plane into the projector.
                double ox, oy, x, y;
                if (stereo) {
                    Trace(rig.ir.cam, rig.projector.cam, kFrontal, depth, p[0], p[1], ox, oy);
                } else {
                    double sx, sy;
                    Trace(rig.ir.cam, rig.second.cam, kFrontal, depth, p[0], p[1], sx, sy);
                    Trace(rig.third.cam, rig.projector.cam, reference, rig.planeDistance, sx, sy,
                          ox, oy);
                }
                Apply(h, p[0], p[1], x, y);
                EXPECT_NEAR(x, ox - w.offsetX, 0.05) << p[0] << "," << p[1] << " at " << depth;
                EXPECT_NEAR(y, oy - w.offsetY, 0.05) << p[0] << "," << p[1] << " at " << depth;
            }
    }
}

SCENARIO_ON_BOTH_CORES(DepthGeometry);

}  // namespace
