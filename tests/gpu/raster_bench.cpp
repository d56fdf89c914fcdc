// The GPU firmware's figures, from its image:
//   raster.text_bytes: the image's code (its boot code and text), against the 0x48000 bytes before
//     the data segment (raster.text_room_bytes is what it leaves); raster.below_data_bytes:
//     everything the host loads below the data segment (boot page, text, read-only data, patch
//     bay), which must fit those 0x48000 bytes;
//   raster.instructions_per_command.depth_1 and .depth_64: instructions that the image runs on the
//     emulated core per compute command, one command in flight at a time or 64, from the kick to
//     the stamp; the instructions of an equally long run without commands (the periodic checks
//     and control periods) are taken off.

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "gpu/image/raster_image.h"
#include "sim/core/chip.h"
#include "sim/core/emulated/emulated_core.h"
#include "sim/host/gpu/raster_board.h"
#include "tests/bench/image_figures.h"

namespace {

using namespace raster::abi;
namespace fs = std::filesystem;

constexpr long long kRoom = 0x48000;
constexpr uint32_t kCommands = 128;
constexpr sim::Time kRunLength = sim::Milliseconds(60);

// The image booted on an emulated core with its board, ready for work.
class Bench {
public:
    explicit Bench(const fs::path& image)
        : bus(chip.AddBus("raster")),
          core(static_cast<sim::emulated::EmulatedCore&>(chip.AddCore(
              std::make_unique<sim::emulated::EmulatedCore>("raster", chip.clock(), bus)))),
          board(chip, bus, core, false) {
        core.Boot({.name = "raster",
                   .image = image,
                   .loadAddress = raster_image::kRamBase,
                   .patch = [](std::span<uint8_t> bytes) {
                       sim::host::PatchBay bay(bytes);
                       sim::gpu::RasterBoard::PatchLoaderValues(bay);
                   }});
        ready =
            static_cast<bool>(chip.RunFor(sim::Milliseconds(200), [&] { return board.Ready(); }));
        start = chip.clock().now();
    }

    // Runs `commands` compute commands with `depth` of them in flight at a time, then lets the
    // run reach its fixed length; the instructions of the whole run, -1 on failure.
    long long Run(uint32_t depth, uint32_t commands) {
        const uint64_t before = core.instructions();
        auto& q = board.host.AddQueue(kTypeCompute, 0, 128);
        for (uint32_t done = 0; done < commands;) {
            const uint32_t batch = std::min(depth, commands - done);
            for (uint32_t i = 0; i < batch; i++)
                board.host.PushWork(q, board.host.ComputeStream(1 + done + i));
            board.host.Submit(q);
            done += batch;
            const uint32_t want = q.stampValue;
            const sim::RunResult r =
                chip.RunFor(sim::Milliseconds(20), [&] { return board.host.Stamp(q) == want; });
            if (!r) {
                std::cerr << "raster: command " << done << ": " << r.message << "\n";
                return -1;
            }
        }
        if (chip.clock().now() - start > kRunLength)
            return -1;  // The run must not outlast the one it is compared with.
        const sim::RunResult rest = chip.RunFor(kRunLength - (chip.clock().now() - start));
        if (rest.kind != sim::RunResult::kDeadline)
            return -1;
        return static_cast<long long>(core.instructions() - before);
    }

    sim::Chip chip;
    sim::Bus& bus;
    sim::emulated::EmulatedCore& core;
    sim::gpu::RasterBoard board;
    bool ready = false;
    sim::Time start = 0;
};

}  // namespace

int main() {
    // build/<preset>/bench/raster_bench: the build folder is two levels up.
    const fs::path images = bench::ImagesFolder();
    const fs::path elf = images / "raster.elf";
    if (!fs::exists(elf)) {
        std::cout << "raster: no image to measure (make aarch64 builds it)\n";
        return 0;
    }
    const long long text = bench::TextBytes(elf);
    const long long start = bench::Symbol(elf, "_plx_image_start"),
                    end = bench::Symbol(elf, "__init_array_end");
    std::cout << "raster.text_bytes " << text << "\n";
    std::cout << "raster.text_room_bytes " << kRoom - text << "\n";
    if (start >= 0 && end >= start)
        std::cout << "raster.below_data_bytes " << end - start << "\n";
    if (text > kRoom || end - start > kRoom) {
        std::cerr << "raster: the image outgrew its room of " << kRoom << " bytes\n";
        return 1;
    }
    long long idle = -1;
    {
        Bench bench(images / "raster.bin");
        idle = bench.ready ? bench.Run(1, 0) : -1;
    }
    if (idle < 0) {
        std::cerr << "raster: the image did not boot\n";
        return 1;
    }
    for (uint32_t depth : {1u, 64u}) {
        Bench bench(images / "raster.bin");
        const long long busy = bench.ready ? bench.Run(depth, kCommands) : -1;
        if (busy < 0) {
            std::cerr << "raster: the commands at depth " << depth << " did not retire in time\n";
            return 1;
        }
        std::cout << "raster.instructions_per_command.depth_" << depth << " "
                  << (busy - idle) / kCommands << "\n";
    }
    return 0;
}
