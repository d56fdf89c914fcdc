// The tracker's cost on the emulated core, in instructions (one instruction is one nanosecond of
// virtual time): faces.instructions_per_tracker_update, one tracking frame of a full table (ten
// faces: association, crop planning, score maps, positions and lost tests), averaged over the
// frames between two detector runs.
//
// Prints "name value" lines.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "sim/core/chip.h"
#include "sim/core/emulated/emulated_core.h"
#include "sim/host/lumen/camera_board.h"
#include "sim/host/lumen/lumen_host.h"
#include "sim/host/shared_memory.h"
#include "tests/lumen/faces/tracker/program/tracker_results.h"

int main() {
    const std::string image = std::string(LUMEN_IMAGES) + "/tracker_timing.bin";
    if (std::FILE* f = std::fopen(image.c_str(), "rb"))
        std::fclose(f);
    else {
        std::printf("(no tracker_timing image yet: %s)\n", image.c_str());
        return 0;
    }
    sim::Chip chip;
    auto& bus = chip.AddBus("lumen");
    auto& core = static_cast<sim::emulated::EmulatedCore&>(
        chip.AddCore(std::make_unique<sim::emulated::EmulatedCore>("lumen", chip.clock(), bus)));
    sim::host::CameraBoard board(chip, core);
    core.Boot({"tracker_timing", image, nullptr});
    size_t at = std::string::npos;
    const sim::RunResult result = chip.RunUntil(sim::Seconds(10), [&] {
        at = board.host().TerminalText().find(kTrackerTimingAnnouncement);
        return at != std::string::npos &&
               board.host().TerminalText().find('\n', at) != std::string::npos;
    });
    if (!result) {
        std::fprintf(stderr, "tracker bench: the program did not finish\n%s%s",
                     board.host().TerminalText().c_str(), core.Report().c_str());
        return 1;
    }
    const std::string text = board.host().TerminalText();
    const uint64_t address =
        std::strtoull(text.c_str() + at + sizeof(kTrackerTimingAnnouncement) - 1, nullptr, 16);
    sim::host::SharedMemory memory(bus);
    const sTrackerTimingResults r = memory.Read<sTrackerTimingResults>(address);
    if (r.marker != kTrackerTimingMarker || r.updated != r.frames ||
        r.tracked != kTrackerTimingFaces) {
        std::fprintf(stderr, "tracker bench: %u of %u frames, %u faces followed\n%s", r.updated,
                     r.frames, r.tracked, text.c_str());
        return 1;
    }
    std::printf("faces.instructions_per_tracker_update %llu\n",
                static_cast<unsigned long long>(r.updateNs / r.frames));
    return 0;
}
