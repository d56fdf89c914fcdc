// The control laws' cost on the emulated core, in instructions (one instruction is one nanosecond
// of virtual time): lens.focus_law_step_instructions and lens.ois_law_step_instructions, one tick
// of the focus law (the MTM law through its model driver) and of both stabiliser axes (the
// table-driven controllers of the first module type), the plant's own share taken out.
//
// Prints "name value" lines.

#include <cstdio>

#include "sim/host/lumen/self_test_figures.h"
#include "tests/lumen/lens/program/laws_results.h"

int main() {
    return sim::host::SelfTestFigures(
        "lens_laws", kLensLawsAnnouncement, sim::Seconds(2),
        [](sim::host::SharedMemory& memory, uint64_t address) {
            const auto r = memory.Read<sLensLawsResults>(address);
            if (r.marker != kLensLawsMarker)
                return 1;
            // The plant-only loop runs three modes; the focus loop one and the stabiliser loop
            // two.
            const double plantPerMode = static_cast<double>(r.plantOnlyNs) / r.ticks / 3;
            std::printf("lens.focus_law_step_instructions %.0f\n",
                        static_cast<double>(r.focusLoopNs) / r.ticks - plantPerMode);
            std::printf("lens.ois_law_step_instructions %.0f\n",
                        static_cast<double>(r.oisLoopNs) / r.ticks - 2 * plantPerMode);
            return 0;
        });
}
