#pragma once

// One Neuron on the build machine's core with its board and the host's drivers, booted until its
// controller answers, as the scenarios start it. A fuzz target boots one once and runs each
// input on it in a child forked from that state.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "neural/image/neuron.h"
#include "sim/core/chip.h"
#include "sim/core/native_core.h"
#include "sim/fuzz/chip_run.h"
#include "sim/host/neural/neuron_board.h"

namespace neuron_fuzz {

struct Rig {
    sim::Chip chip;
    sim::Bus& bus = chip.AddBus("neuron");
    sim::Core& core = chip.AddCore(std::make_unique<sim::NativeCore>("neuron", chip.clock(), bus));
    sim::host::neural::NeuronBoard board{chip, bus, core, true};

    Rig() {
        core.Boot({.name = "neuron",
                   .entry = &neuron_native_entry,
                   .loadAddress = neuron_image::kRamBase});
        if (!Until(
                [&] {
                    return board.Released() &&
                           board.Terminal().find("Initial Heap") != std::string::npos;
                },
                sim::Seconds(2)))
            Fail("neuron did not boot");
    }

    // Runs until `done` holds or `within` passes; a core that stops meanwhile is a finding.
    bool Until(const std::function<bool()>& done, sim::Time within) {
        return sim::fuzz::RunUntil(chip, done, within);
    }

    // A command frame and its answer, within a few milliseconds.
    std::optional<std::vector<uint8_t>> Ask(std::span<const uint8_t> frame,
                                            sim::Time within = sim::Milliseconds(5)) {
        const uint32_t address = board.Command(frame);
        if (!address) {
            Until([] { return false; }, sim::Milliseconds(1));
            return std::nullopt;
        }
        if (!Until([&] { return board.Answer(address).has_value(); }, within))
            return std::nullopt;
        return board.Answer(address);
    }
    // A record sent as its own bytes; a container would send its pointers, so it must be given
    // as a span.
    template <typename T>
        requires std::is_trivially_copyable_v<T>
    std::optional<std::vector<uint8_t>> Ask(const T& record,
                                            sim::Time within = sim::Milliseconds(5)) {
        return Ask(std::span(reinterpret_cast<const uint8_t*>(&record), sizeof record), within);
    }

    [[noreturn]] void Fail(const std::string& message) { sim::fuzz::Abort(chip, message); }
};

}  // namespace neuron_fuzz
