#pragma once

// One Neuron on the chip, booted to the point where its controller answers the host.

#include <memory>

#include "neural/image/neuron.h"
#include "sim/host/neural/neuron_board.h"
#include "sim/scenario/scenario.h"

namespace neuron_tests {

using sim::Microseconds;
using sim::Milliseconds;
using sim::Seconds;
namespace builder = sim::host::neural;

class Neuron : public sim::ScenarioTest {
protected:
    Neuron() : ScenarioTest({.name = "neuron", .entry = &neuron_native_entry}) {}

    void Start() {
        board = std::make_unique<builder::NeuronBoard>(chip(), bus(), core(),
                                                       kind() == sim::CoreKind::kNative);
        Boot();
    }

    testing::AssertionResult BootUp() {
        return RunUntil([this] { return board->Released() && Ready(); }, Seconds(2));
    }
    bool Ready() const {
        return board->Terminal().find("CTRL READY") != std::string::npos ||
               board->Terminal().find("Initial Heap") != std::string::npos;
    }

    // A command and its answer, within `within`.
    template <typename T>
    std::optional<std::vector<uint8_t>> Ask(const T& record, sim::Time within = Milliseconds(50)) {
        return AskBytes(std::span(reinterpret_cast<const uint8_t*>(&record), sizeof(record)),
                        within);
    }
    std::optional<std::vector<uint8_t>> AskBytes(std::span<const uint8_t> frame,
                                                 sim::Time within = Milliseconds(50)) {
        const uint32_t address = board->Command(frame);
        if (!address || !RunUntil([&] { return board->Answer(address).has_value(); }, within))
            return std::nullopt;
        return board->Answer(address);
    }
    template <typename T>
    static T Header(uint16_t id) {
        T record{};
        reinterpret_cast<sCZneCmdHeader*>(&record)->id = id;
        reinterpret_cast<sCZneCmdHeader*>(&record)->hostWord = 0xC0DE0000u | id;
        return record;
    }

    std::unique_ptr<builder::NeuronBoard> board;
};

}  // namespace neuron_tests
