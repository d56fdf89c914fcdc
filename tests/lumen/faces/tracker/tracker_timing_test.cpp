// The tracker as the processor runs it: the timing program fills the table with ten faces on a
// detector frame and follows them through score maps whose peak is centred, so each face must stay
// where it was found (a centred peak's parabolas put the offset on the middle sample). Natively the
// same program runs on the build machine's core.

#include <memory>

#include "tests/lumen/faces/tracker/program/tracker_program.h"
#include "tests/lumen/faces/tracker/program/tracker_results.h"
#include "tests/lumen/lumen_fixture.h"

namespace {

class TrackerTiming : public lumen_tests::Lumen {
protected:
    TrackerTiming() : Lumen("tracker_timing", &tracker_timing_native_entry) {}
};

TEST_P(TrackerTiming, AFullTableIsFollowedInPlace) {
    Start();
    const auto r = AnnouncedResults<sTrackerTimingResults>(kTrackerTimingAnnouncement,
                                                           sim::Milliseconds(5000));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->marker, kTrackerTimingMarker);
    EXPECT_EQ(r->updated, kTrackerTimingFrames) << host->TerminalText();
    ASSERT_EQ(r->tracked, kTrackerTimingFaces);
    // Tracks keep their ids from 1; the result lists them by age and order, so match by id.
    for (uint32_t i = 0; i < kTrackerTimingFaces; ++i) {
        const AcFace& f = r->last[i];
        ASSERT_GE(f.id, 1u);
        ASSERT_LE(f.id, kTrackerTimingFaces);
        const AcFace want = TrackerTimingFace(f.id - 1);
        EXPECT_FLOAT_EQ(f.x, want.x) << f.id;
        EXPECT_FLOAT_EQ(f.y, want.y) << f.id;
        EXPECT_FLOAT_EQ(f.w, want.w) << f.id;
    }
}

SCENARIO_ON_BOTH_CORES(TrackerTiming);

}  // namespace
