// The tracker's cost on the emulated core, in instructions (one instruction is one nanosecond of
// virtual time): faces.instructions_per_tracker_update, one tracking frame of a full table (ten
// faces: association, crop planning, score maps, positions and lost tests), averaged over the
// frames between two detector runs.
//
// Prints "name value" lines.

#include <cstdio>

#include "sim/host/lumen/self_test_figures.h"
#include "tests/lumen/faces/tracker/program/tracker_results.h"

int main() {
    return sim::host::SelfTestFigures(
        "tracker_timing", kTrackerTimingAnnouncement, sim::Seconds(10),
        [](sim::host::SharedMemory& memory, uint64_t address) {
            const auto r = memory.Read<sTrackerTimingResults>(address);
            if (r.marker != kTrackerTimingMarker || r.updated != r.frames ||
                r.tracked != kTrackerTimingFaces) {
                std::fprintf(stderr, "tracker bench: %u of %u frames, %u faces followed\n",
                             r.updated, r.frames, r.tracked);
                return 1;
            }
            std::printf("faces.instructions_per_tracker_update %llu\n",
                        static_cast<unsigned long long>(r.updateNs / r.frames));
            return 0;
        });
}
