/*
 * Boots a program image on a newly built chip, waits until its terminal text announces where its
 * results lie, and passes that address with the chip's memory to the caller's function, whose
 * value it returns. An image that cannot be opened counts as 0, so a missing build is no failure;
 * a program that misses the limit gives 1.
 */
#include "sim/host/lumen/self_test_figures.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "sim/core/chip.h"
#include "sim/core/emulated/emulated_core.h"
#include "sim/host/lumen/camera_board.h"
#include "sim/host/lumen/lumen_host.h"

namespace sim::host {

int SelfTestFigures(const char* image, std::string_view announcement, Time limit,
                    const std::function<int(SharedMemory& memory, uint64_t results)>& figures) {
    const std::string path = std::string(LUMEN_IMAGES) + "/" + image + ".bin";
    if (std::FILE* f = std::fopen(path.c_str(), "rb"))
        std::fclose(f);
    else {
        std::printf("(no %s image yet: %s)\n", image, path.c_str());
        return 0;
    }
    Chip chip;
    auto& bus = chip.AddBus("lumen");
    auto& core = static_cast<emulated::EmulatedCore&>(
        chip.AddCore(std::make_unique<emulated::EmulatedCore>("lumen", chip.clock(), bus)));
    CameraBoard board(chip, core);
    core.Boot({image, path, nullptr});
    size_t at = std::string::npos;
    // Waits for the end of the line too, or an address still being printed could be cut short.
    const RunResult result = chip.RunUntil(limit, [&] {
        at = board.host().TerminalText().find(announcement);
        return at != std::string::npos &&
               board.host().TerminalText().find('\n', at) != std::string::npos;
    });
    const std::string text = board.host().TerminalText();
    if (!result) {
        std::fprintf(stderr, "%s bench: the program did not finish\n%s%s", image, text.c_str(),
                     core.Report().c_str());
        return 1;
    }
    // Reads the hexadecimal number that follows the announcement.
    const uint64_t address = std::strtoull(text.c_str() + at + announcement.size(), nullptr, 16);
    SharedMemory memory(bus);
    return figures(memory, address);
}

}  // namespace sim::host
