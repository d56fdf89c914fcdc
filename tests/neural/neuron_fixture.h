/*
 * Boots Neuron on a simulated chip and wraps the host's commands in short calls for the tests.
 * Start builds the board and boots the core, BootUp then runs the chip until the firmware is
 * ready, and the command helpers go through one client made on first use. That client's waits run
 * the simulation. Start comes first, since the other helpers need the board.
 */
#pragma once

// One Neuron on the chip, booted to the point where its controller answers the host.

#include <memory>

#include "neural/image/neuron.h"
#include "sim/host/neural/neuron_board.h"
#include "sim/host/neural/neuron_client.h"
#include "sim/scenario/scenario.h"

namespace neuron_tests {

using sim::Microseconds;
using sim::Milliseconds;
using sim::Seconds;
namespace builder = sim::host::neural;

class Neuron : public sim::ScenarioTest {
protected:
    Neuron()
        : ScenarioTest({.name = "neuron",
                        .entry = &neuron_native_entry,
                        .loadAddress = neuron_image::kRamBase}) {}

    void Start() {
        board = std::make_unique<builder::NeuronBoard>(chip(), bus(), core(),
                                                       kind() == sim::CoreKind::kNative);
        Boot();
    }

    testing::AssertionResult BootUp() {
        return RunUntil([this] { return board->Released() && Ready(); }, Seconds(2));
    }
    // Not virtual: NeuronEngine has a Ready of its own that calls BootUp, and BootUp still reaches
    // this one, so the two don't recurse.
    bool Ready() const { return board->Terminal().find("Initial Heap") != std::string::npos; }

    // The host's client, its waits running this chip.
    builder::NeuronClient& Client() {
        if (!client)
            client = std::make_unique<builder::NeuronClient>(
                *board, [this](const std::function<bool()>& done, sim::Time within) {
                    // The conversion drops RunUntil's failure message, so Ended writes its own.
                    return static_cast<bool>(RunUntil(done, within));
                });
        return *client;
    }
    template <typename T>
    std::optional<std::vector<uint8_t>> Ask(const T& record, sim::Time within = Milliseconds(50)) {
        return Client().Ask(record, within);
    }
    template <typename T>
    static T Header(uint16_t id) {
        return builder::NeuronClient::Header<T>(id);
    }
    using sLoaded = builder::NeuronClient::Loaded;
    using sBuffers = builder::NeuronClient::Buffers;
    sLoaded LoadRecord(const sCZneCmdProgramLoad& record) { return Client().LoadRecord(record); }
    sLoaded Load(const builder::ProgramSpec& spec) { return Client().Load(spec); }
    uint16_t Unload(uint32_t programId) { return Client().Unload(programId); }
    uint32_t CreateProcess(uint32_t programId) { return Client().CreateProcess(programId); }
    uint16_t Terminate(uint32_t programId, uint32_t processId,
                       sim::Time within = Milliseconds(50)) {
        return Client().Terminate(programId, processId, within);
    }
    uint32_t StatsSize(uint32_t programId) { return Client().StatsSize(programId); }
    sBuffers Buffers(uint32_t size = 4096, uint8_t seed = 0) {
        return Client().MakeBuffers(size, seed);
    }
    // The status tells only how the command was answered, not how the call went: a `size` of 100
    // gets kCZneStatusDone and then an aborted event. The default `size` matches that of Buffers.
    uint16_t Call(uint32_t programId, uint32_t processId, uint32_t procedure, uint32_t priority,
                  uint64_t uuid, const sBuffers& b, uint32_t size = 4096,
                  sCZneBufferDescriptor stats = {}) {
        return Client().Call(programId, processId, procedure, priority, uuid, b, size, stats);
    }
    // An aborted call has ended too, so tests check its last event as well. The failure prints the
    // uuid in decimal: 0x51 shows as 81.
    testing::AssertionResult Ended(uint64_t uuid, sim::Time within = Milliseconds(50)) {
        if (Client().Ended(uuid, within))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "call " << uuid << " did not end";
    }

    std::unique_ptr<builder::NeuronClient> client;
    std::unique_ptr<builder::NeuronBoard> board;
};

}  // namespace neuron_tests
