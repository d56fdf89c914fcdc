// The media bus's figures, on two emulated cores of one chip:
//   mediabus.neuron_instructions_per_call: the instructions that Neuron's image runs for one
//     procedure call that the camera-side peer makes over the media bus, from the peer's buffer
//     message to the reply's answer;
//   mediabus.peer_instructions_per_call: the same on the peer's core, through the framework's
//     media-bus manager;
//   mediabus.program_call_round_trip: the time, in instructions, from one of the peer's procedure
//     calls to its reply, on the peer's counter; the peer asks again only once the reply came.
// Each figure is the difference between a run of the peer with kCalls more calls and one with a
// single call, over kCalls, so that booting and setting up cost nothing.

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <span>

#include "neural/image/neuron.h"
#include "sim/core/chip.h"
#include "sim/core/emulated/emulated_core.h"
#include "sim/host/neural/malformed.h"
#include "sim/host/neural/neuron_board.h"
#include "sim/host/neural/neuron_client.h"
#include "sim/host/patch_bay.h"
#include "tests/mediabus/peer/peer_map.h"
#include "tests/mediabus/rig/peer_core.h"

namespace {

namespace fs = std::filesystem;
namespace builder = sim::host::neural;
using mediabus_tests::PeerCore;

constexpr uint32_t kCalls = 32;

struct Counts {
    uint64_t neuron;
    uint64_t peer;
    uint64_t callsNs;  // the peer's calls, by its counter
};

// Runs Neuron and the peer through `calls` calls of the package's program; the instructions of
// each core until the peer is done, or nothing when a step fails.
std::optional<Counts> Run(const fs::path& images, uint32_t calls) {
    sim::Chip chip;
    sim::Bus& bus = chip.AddBus("neuron");
    auto& core = static_cast<sim::emulated::EmulatedCore&>(
        chip.AddCore(std::make_unique<sim::emulated::EmulatedCore>("neuron", chip.clock(), bus)));
    builder::NeuronBoard board(chip, bus, core, false, mediabus_tests::kPeerMemory);
    PeerCore peer(chip, board);
    builder::NeuronClient client(board,
                                 [&chip](const std::function<bool()>& done, sim::Time within) {
                                     return static_cast<bool>(chip.RunFor(within, done));
                                 });
    // Neuron rings the peer only at the doorbell registers its board names.
    core.Boot({.name = "neuron",
               .image = images / "neuron.bin",
               .loadAddress = neuron_image::kRamBase,
               .patch = [](std::span<uint8_t> bytes) {
                   sim::host::PatchBay bay(bytes);
                   bay.Set(neuron_image::kPeerDoorbellsTag, uint64_t{mediabus_peer::kPeerDoorbell});
                   bay.Set(neuron_image::kPeerDoorbellsSizeTag,
                           uint32_t{sim::neural::PeerDoorbell::kSize});
               }});
    if (!client.Booted()) {
        std::cerr << "mediabus: Neuron did not boot\n" << board.Terminal();
        return std::nullopt;
    }
    const builder::PackagedProgram program = builder::PackageBase();
    const std::vector<uint8_t> package = builder::BuildPackage({program});
    const uint64_t at = board.Allocate(package.size(), 256);
    board.Write(at, package);
    auto load = builder::NeuronClient::Header<sCZneCmdQFPP>(CZNE_CMD_LOAD_QFPP);
    load.package =
        builder::Buffer(0, 0, static_cast<uint32_t>(at), static_cast<uint32_t>(package.size()));
    if (client.Status(load) != kCZneStatusDone ||
        client.Status(peer.NeuronEnd(CZNE_CMD_IPC_ENDPOINT_SET2)) != kCZneStatusDone) {
        std::cerr << "mediabus: Neuron refused the package or the endpoint\n" << board.Terminal();
        return std::nullopt;
    }
    peer.Boot(images / "mediabus_peer.bin", program.builtinId, calls);
    if (!chip.RunFor(sim::Seconds(3), [&peer] { return peer.Done(); }) ||
        peer.Terminal().find("PEER: calls done: " + std::to_string(calls) + " of") ==
            std::string::npos) {
        std::cerr << "mediabus: the peer's calls did not all complete\n" << peer.Terminal();
        return std::nullopt;
    }
    const std::string text = peer.Terminal();
    const size_t took = text.find("PEER: calls took ");
    if (took == std::string::npos) {
        std::cerr << "mediabus: the peer did not time its calls\n" << text;
        return std::nullopt;
    }
    return Counts{
        core.instructions(), peer.core.instructions(),
        std::strtoull(text.c_str() + took + std::strlen("PEER: calls took "), nullptr, 10)};
}

}  // namespace

int main() {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    // build/<preset>/bench/mediabus_bench: the build folder is two levels up.
    const fs::path images = self.parent_path().parent_path().parent_path() / "images";
    if (!fs::exists(images / "neuron.bin") || !fs::exists(images / "mediabus_peer.bin")) {
        std::cout << "mediabus: no images to measure (make aarch64 builds them)\n";
        return 0;
    }
    const auto one = Run(images, 1);
    const auto many = one ? Run(images, 1 + kCalls) : std::nullopt;
    if (!many)
        return 1;
    std::cout << "mediabus.neuron_instructions_per_call "
              << static_cast<double>(many->neuron - one->neuron) / kCalls << "\n";
    std::cout << "mediabus.peer_instructions_per_call "
              << static_cast<double>(many->peer - one->peer) / kCalls << "\n";
    std::cout << "mediabus.program_call_round_trip "
              << static_cast<double>(many->callsNs - one->callsNs) / kCalls << "\n";
    return 0;
}
