// Neuron's figures:
//   neuron.text_bytes: the code of the image, against its room of 0x7C000 (neuron.text_room_bytes
//     is what is left);
//   neuron.instructions_per_call: instructions that the image runs on the emulated core from a
//     call's command to its end, with one program loaded;
//   neuron.instructions_per_call_most_programs: the same with the most programs that the
//     firmware allows loaded, which the call's look-up must not make dearer.

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "neural/image/neuron.h"
#include "sim/core/chip.h"
#include "sim/core/emulated/emulated_core.h"
#include "sim/host/neural/neuron_board.h"
#include "sim/host/neural/neuron_client.h"
#include "tests/bench/image_figures.h"

namespace {

namespace fs = std::filesystem;
namespace builder = sim::host::neural;

constexpr long long kTextRoom = 0x7C000;
constexpr uint32_t kMostPrograms = 240;
constexpr int kCalls = 16;

// Three TDs of 64 bytes on 16 bytes each.
builder::ProgramSpec Program() {
    builder::ProgramSpec spec;
    spec.operations[0].tds = {{.length = 16, .sourceOffset = 0, .destinationOffset = 0},
                              {.length = 16, .sourceOffset = 16, .destinationOffset = 16},
                              {.length = 16, .sourceOffset = 32, .destinationOffset = 32}};
    return spec;
}

class Bench {
public:
    explicit Bench(const fs::path& image)
        : bus(chip.AddBus("neuron")),
          core(static_cast<sim::emulated::EmulatedCore&>(chip.AddCore(
              std::make_unique<sim::emulated::EmulatedCore>("neuron", chip.clock(), bus)))),
          board(chip, bus, core, false),
          client(board, [this](const std::function<bool()>& done, sim::Time within) {
              return static_cast<bool>(chip.RunFor(within, done));
          }) {
        core.Boot({.name = "neuron", .image = image, .loadAddress = neuron_image::kRamBase});
    }

    // The mean instructions of kCalls calls of `program`, each run alone; -1 on failure.
    double PerCall(uint32_t program, uint32_t process) {
        const builder::NeuronClient::Buffers buffers = client.MakeBuffers();
        uint64_t total = 0;
        for (int i = 0; i <= kCalls; ++i) {
            const uint64_t uuid = 0xC0000000u + next_++;
            const uint64_t before = core.instructions();
            if (client.Call(program, process, 0, 2, uuid, buffers) != kCZneStatusDone ||
                !client.Ended(uuid))
                return -1;
            // The first call warms what the firmware sets up on first use.
            if (i)
                total += core.instructions() - before;
        }
        return static_cast<double>(total) / kCalls;
    }

    sim::Chip chip;
    sim::Bus& bus;
    sim::emulated::EmulatedCore& core;
    builder::NeuronBoard board;
    builder::NeuronClient client;

private:
    uint32_t next_ = 0;
};

}  // namespace

int main() {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    // build/<preset>/bench/neuron_bench: the build folder is two levels up.
    const fs::path images = self.parent_path().parent_path().parent_path() / "images";
    const long long text = bench::TextBytes(images / "neuron.elf");
    if (text < 0) {
        std::cout << "neuron: no image to measure (make aarch64 builds it)\n";
        return 0;
    }
    std::cout << "neuron.text_bytes " << text << "\n";
    std::cout << "neuron.text_room_bytes " << kTextRoom - text << "\n";
    if (text > kTextRoom) {
        std::cerr << "neuron: the image's code outgrew its room\n";
        return 1;
    }

    Bench bench(images / "neuron.bin");
    if (!bench.client.Booted()) {
        std::cerr << "neuron: the image did not boot\n" << bench.board.Terminal();
        return 1;
    }
    const builder::ProgramSpec spec = Program();
    const auto first = bench.client.Load(spec);
    if (first.status != kCZneStatusDone) {
        std::cerr << "neuron: the program was refused\n";
        return 1;
    }
    const uint32_t process = bench.client.CreateProcess(first.programId);
    const double one = bench.PerCall(first.programId, process);
    for (uint32_t loaded = 1; loaded < kMostPrograms; ++loaded)
        if (bench.client.Load(spec).status != kCZneStatusDone) {
            std::cerr << "neuron: program " << loaded << " was refused\n";
            return 1;
        }
    const double most = bench.PerCall(first.programId, process);
    if (one < 0 || most < 0) {
        std::cerr << "neuron: a call did not end\n";
        return 1;
    }
    std::cout << "neuron.instructions_per_call " << one << "\n";
    std::cout << "neuron.instructions_per_call_most_programs " << most << "\n";
    return 0;
}
