#pragma once

// One Vigil on the build machine's core, booted until every endpoint is set up with the host, as
// the scenarios start it: its RAM and the host memory in place, the board sampling a still
// trajectory, the host's drivers. A fuzz target boots one once and runs each input on it in a
// child forked from that state.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "kit/devices/platform.h"
#include "platform/arithmetic.h"
#include "sensorhub/abi/board_map.h"
#include "sensorhub/image/vigil.h"
#include "sim/core/chip.h"
#include "sim/core/failure.h"
#include "sim/core/native_core.h"
#include "sim/devices/sensorhub/board.h"
#include "sim/host/patch_bay.h"
#include "sim/host/sensorhub/vigil_host.h"
#include "sim/host/shared_memory.h"
#include "sim/world/trajectory.h"

namespace vigil_fuzz {

namespace board = vgl::board;

// The kit's system endpoints and Vigil's own, 0x20 to 0x33.
inline constexpr std::array<uint32_t, 6> kSystemEndpoints{0, 1, 2, 3, 4, 8};
inline constexpr uint32_t kFirstEndpoint = 0x20;
inline constexpr uint32_t kEndpoints = 20;

struct Rig {
    sim::Chip chip;
    sim::Bus& bus = chip.AddBus("vigil");
    sim::Core& core = chip.AddCore(std::make_unique<sim::NativeCore>("vigil", chip.clock(), bus));
    sim::world::Trajectory trajectory;
    std::unique_ptr<sim::sensorhub::VigilBoard> board;
    std::unique_ptr<sim::host::SharedMemory> shared;
    std::unique_ptr<sim::host::Arena> arena;
    std::unique_ptr<sim::host::sensorhub::VigilHost> host;
    bool poweredDown = false;

    Rig() {
        bus.MapRam(board::kRamBase, chip.AddRam("vigil", board::kRamSize, board::kRamBase));
        bus.MapRam(board::kHostMemoryBase,
                   chip.AddRam("host", board::kHostMemorySize, board::kHostMemoryBase));
        board = std::make_unique<sim::sensorhub::VigilBoard>(chip.clock(), bus, core, trajectory,
                                                             sim::sensorhub::VigilBoard::Options{});
        shared = std::make_unique<sim::host::SharedMemory>(bus);
        arena = std::make_unique<sim::host::Arena>("host", board::kHostMemoryBase,
                                                   board::kHostMemorySize);
        host = std::make_unique<sim::host::sensorhub::VigilHost>(chip.clock(), board->mailbox,
                                                                 *shared, *arena);
        sim::host::PatchBay bay(sim::host::NativePatchBay());
        bay.Set(platform::FourCC("nCal"), uint8_t{1});
        std::array<uint8_t, 48> seed{};
        for (size_t i = 0; i < seed.size(); ++i)
            seed[i] = static_cast<uint8_t>(0x5A ^ (i * 37));
        bay.Set(platform::FourCC("rSED"), seed);
        core.Boot({.name = "vigil", .entry = &vigil_native_entry, .loadAddress = board::kRamBase});
        const sim::RunResult up = chip.RunFor(
            sim::Seconds(3), [this] { return host->readyEndpoints().size() == kEndpoints; });
        if (!up)
            Fail(up);
    }

    // Lets `duration` pass; a core that stops meanwhile is a finding, unless the host powered the
    // firmware off (then nothing runs any more).
    void Run(sim::Time duration) {
        if (poweredDown)
            return;
        try {
            const sim::RunResult result = chip.RunFor(duration);
            if (result.kind == sim::RunResult::kStopped &&
                result.message.ends_with(": reason " + std::to_string(PLX_HALT_POWERED_DOWN))) {
                poweredDown = true;
                return;
            }
            if (result.kind != sim::RunResult::kDeadline)
                Fail(result);
        } catch (const sim::Failure& failure) {
            // The models refused what the firmware did with them.
            std::fprintf(stderr, "%s\n", failure.what());
            std::abort();
        }
    }

    [[noreturn]] void Fail(const sim::RunResult& result) {
        std::fprintf(stderr, "%s\n", result.message.c_str());
        for (const auto& c : chip.cores())
            std::fprintf(stderr, "%s\n", c->Report().c_str());
        for (const auto& line : host->kit().systemLog())
            std::fprintf(stderr, "log: %s\n", line.text.c_str());
        std::abort();
    }
};

// The same Vigil once it has also brought its devices up: with its endpoints set up, the audio
// service goes on loading the amplifier's firmware and calibrating it over I2C for about 450 ms,
// at ten times the cost of a quiet Vigil's milliseconds. A target whose inputs are about a service
// other than audio starts from here, so that no input pays for that bring-up again; the targets of
// the system endpoints and of the packets start from `Rig`, their inputs meeting the bring-up.
struct BroughtUpRig : Rig {
    static constexpr sim::Time kBringUp = sim::Milliseconds(500);

    BroughtUpRig() { Run(kBringUp); }
};

}  // namespace vigil_fuzz
