// The pixel engine's cost on the emulated core, in instructions (one instruction is one
// nanosecond of virtual time): pdaf.kernel_run_instructions, one run over one update's tiles,
// the mean over the self-test's frames of the scalar engine and of the vector engine's portable
// form; pdaf.frame_instructions, one phase-detection frame of a shift map (set-up, engine, scene
// and controller), the mean over the self-test's focus frames.
//
// Prints "name value" lines.

#include <cstdio>
#include <memory>

#include "sim/host/lumen/self_test_figures.h"
#include "tests/lumen/pdaf/program/pdaf_kernel_results.h"

int main() {
    return sim::host::SelfTestFigures(
        "pdaf_kernel", kPdafKernelAnnouncement, sim::Seconds(4),
        [](sim::host::SharedMemory& memory, uint64_t address) {
            auto r = std::make_unique<sPdafKernelResults>();
            *r = memory.Read<sPdafKernelResults>(address);
            if (r->marker != kPdafKernelMarker || r->frames == 0)
                return 1;
            std::printf("pdaf.kernel_run_instructions %.0f\n",
                        static_cast<double>(r->runNs[0] + r->runNs[1]) / (2.0 * r->frames));
            std::printf("pdaf.frame_instructions %.0f\n",
                        static_cast<double>(r->focusNs) / kPdafFocusFrames);
            return 0;
        });
}
