// The pixel engine's cost on the emulated core, in instructions (one instruction is one
// nanosecond of virtual time): pdaf.kernel_run_instructions, one run over one update's tiles,
// the mean over the self-test's frames of the scalar engine and of the vector engine's portable
// form; pdaf.frame_instructions, one phase-detection frame of a shift map (set-up, engine, scene
// and controller), the mean over the self-test's focus frames.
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
#include "tests/lumen/pdaf/program/pdaf_kernel_results.h"

int main() {
    const std::string image = std::string(LUMEN_IMAGES) + "/pdaf_kernel.bin";
    if (std::FILE* f = std::fopen(image.c_str(), "rb"))
        std::fclose(f);
    else {
        std::printf("(no pdaf_kernel image yet: %s)\n", image.c_str());
        return 0;
    }
    sim::Chip chip;
    auto& bus = chip.AddBus("lumen");
    auto& core = static_cast<sim::emulated::EmulatedCore&>(
        chip.AddCore(std::make_unique<sim::emulated::EmulatedCore>("lumen", chip.clock(), bus)));
    sim::host::CameraBoard board(chip, core);
    core.Boot({"pdaf_kernel", image, nullptr});
    size_t at = std::string::npos;
    const sim::RunResult result = chip.RunUntil(sim::Seconds(4), [&] {
        at = board.host().TerminalText().find(kPdafKernelAnnouncement);
        return at != std::string::npos &&
               board.host().TerminalText().find('\n', at) != std::string::npos;
    });
    if (!result) {
        std::fprintf(stderr, "pdaf kernel bench: the self-test did not finish\n%s",
                     core.Report().c_str());
        return 1;
    }
    const std::string text = board.host().TerminalText();
    const uint64_t address =
        std::strtoull(text.c_str() + at + sizeof(kPdafKernelAnnouncement) - 1, nullptr, 16);
    sim::host::SharedMemory memory(bus);
    auto r = std::make_unique<sPdafKernelResults>();
    *r = memory.Read<sPdafKernelResults>(address);
    if (r->marker != kPdafKernelMarker || r->frames == 0)
        return 1;
    std::printf("pdaf.kernel_run_instructions %.0f\n",
                static_cast<double>(r->runNs[0] + r->runNs[1]) / (2.0 * r->frames));
    std::printf("pdaf.frame_instructions %.0f\n",
                static_cast<double>(r->focusNs) / kPdafFocusFrames);
    return 0;
}
