// What Warden's image costs on the emulated core:
//   warden.instructions_to_initialisation: instructions from reset through the kit's start-up
//     to the answer of the host's initialisation message;
//   warden.instructions_per_second: instructions that the image runs for each second of virtual
//     time while the ISP's traffic climbs to 8000 MiB/s, holds and falls over 400 ms, with the
//     sampling, the threshold controllers, the battery's telemetry and the energy hub at work,
//     and the reporting channels refreshed at the end.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>

#include "power/abi/messages.h"
#include "power/image/warden.h"
#include "sim/core/chip.h"
#include "sim/core/emulated/emulated_core.h"
#include "sim/host/power/warden_board.h"
#include "sim/host/power/warden_load.h"

namespace {

namespace fs = std::filesystem;
using namespace warden::abi;

}  // namespace

int main() {
    // build/<preset>/bench/warden_load_bench: the build folder is two levels up.
    const fs::path images =
        fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path() / "images";
    if (!fs::exists(images / "warden.bin")) {
        std::cout << "warden: no image to measure (make aarch64 builds it)\n";
        return 0;
    }
    sim::Chip chip;
    sim::Bus& bus = chip.AddBus("warden");
    auto& core = static_cast<sim::emulated::EmulatedCore&>(
        chip.AddCore(std::make_unique<sim::emulated::EmulatedCore>("warden", chip.clock(), bus)));
    sim::power::WardenImageBoard board(chip, bus, core, false);
    core.Boot(
        {.name = "warden", .image = images / "warden.bin", .loadAddress = warden_image::kRamBase});
    if (!chip.RunFor(sim::Milliseconds(200),
                     [&] { return board.Find(0, kTypeControl, kControlInitReply).has_value(); })) {
        std::cerr << "warden: the initialisation was not answered\n" << board.LogText();
        return 1;
    }
    std::printf("warden.instructions_to_initialisation %llu\n",
                static_cast<unsigned long long>(core.instructions()));
    const uint64_t before = core.instructions();
    const sim::Time start = chip.clock().now();
    const sim::power::LoadAccount account = sim::power::PlayRisingAndFallingLoad(
        board, [&](sim::Time d) { return chip.RunFor(d).kind != sim::RunResult::kStopped; },
        [&](const std::function<bool()>& done, sim::Time within) {
            return static_cast<bool>(chip.RunFor(within, done));
        },
        8000, sim::Milliseconds(400));
    if (account.stopped) {
        std::cerr << "warden: the load did not run to its end\n" << board.LogText();
        return 1;
    }
    const double seconds = double(chip.clock().now() - start) / 1e9;
    std::printf("warden.instructions_per_second %.0f\n",
                double(core.instructions() - before) / seconds);
    return 0;
}
