// The control laws' cost on the emulated core, in instructions (one instruction is one nanosecond
// of virtual time): lens.focus_law_step_instructions and lens.ois_law_step_instructions, one tick
// of the focus law (the MTM law through its model driver) and of both stabiliser axes (the
// table-driven controllers of the first module type), the plant's own share taken out.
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
#include "tests/lumen/lens/program/laws_results.h"

int main() {
    const std::string image = std::string(LUMEN_IMAGES) + "/lens_laws.bin";
    if (std::FILE* f = std::fopen(image.c_str(), "rb"))
        std::fclose(f);
    else {
        std::printf("(no lens_laws image yet: %s)\n", image.c_str());
        return 0;
    }
    sim::Chip chip;
    auto& bus = chip.AddBus("lumen");
    auto& core = static_cast<sim::emulated::EmulatedCore&>(
        chip.AddCore(std::make_unique<sim::emulated::EmulatedCore>("lumen", chip.clock(), bus)));
    sim::host::CameraBoard board(chip, core);
    core.Boot({"lens_laws", image, nullptr});
    size_t at = std::string::npos;
    const sim::RunResult result = chip.RunUntil(sim::Seconds(2), [&] {
        at = board.host().TerminalText().find(kLensLawsAnnouncement);
        return at != std::string::npos &&
               board.host().TerminalText().find('\n', at) != std::string::npos;
    });
    if (!result) {
        std::fprintf(stderr, "lens laws bench: the self-test did not finish\n%s",
                     core.Report().c_str());
        return 1;
    }
    const std::string text = board.host().TerminalText();
    const uint64_t address =
        std::strtoull(text.c_str() + at + sizeof(kLensLawsAnnouncement) - 1, nullptr, 16);
    sim::host::SharedMemory memory(bus);
    const auto r = memory.Read<sLensLawsResults>(address);
    if (r.marker != kLensLawsMarker)
        return 1;
    // The plant-only loop runs three modes; the focus loop one and the stabiliser loop two.
    const double plantPerMode = static_cast<double>(r.plantOnlyNs) / r.ticks / 3;
    std::printf("lens.focus_law_step_instructions %.0f\n",
                static_cast<double>(r.focusLoopNs) / r.ticks - plantPerMode);
    std::printf("lens.ois_law_step_instructions %.0f\n",
                static_cast<double>(r.oisLoopNs) / r.ticks - 2 * plantPerMode);
    return 0;
}
