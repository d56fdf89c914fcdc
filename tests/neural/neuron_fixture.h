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

    // ---- Programs and calls ------------------------------------------------------------------
    struct sLoaded {
        uint32_t programId = ECZneCmdId_Invalid;
        uint16_t status = 0xFFFF;
    };
    sLoaded LoadRecord(const sCZneCmdProgramLoad& record) {
        sCZneCmdProgramLoad r = record;
        r.hostWord = 0x1000;
        r.id = CZNE_CMD_LOAD_PROGRAM;
        const auto answer = Ask(r);
        if (!answer)
            return {};
        const auto a = builder::NeuronBoard::As<sCZneCmdProgramLoad>(*answer);
        return {a.programId, a.status};
    }
    sLoaded Load(const builder::ProgramSpec& spec) {
        return LoadRecord(board->Place(builder::Build(spec)));
    }
    uint16_t Unload(uint32_t programId) {
        auto r = Header<sCZneCmdUnloadProgram>(CZNE_CMD_UNLOAD_PROGRAM);
        r.programId = programId;
        const auto answer = Ask(r);
        return answer ? builder::NeuronBoard::Status(*answer) : 0xFFFF;
    }
    uint32_t CreateProcess(uint32_t programId) {
        auto r = Header<sCZneCmdCreateProcess>(CZNE_CMD_CREATE_PROCESS);
        r.programId = programId;
        const auto answer = Ask(r);
        return answer ? builder::NeuronBoard::As<sCZneCmdCreateProcess>(*answer).processId
                      : ECZneCmdId_Invalid;
    }
    uint16_t Terminate(uint32_t programId, uint32_t processId,
                       sim::Time within = Milliseconds(50)) {
        auto r = Header<sCZneCmdTerminateProcess>(CZNE_CMD_TERMINATE_PROCESS);
        r.programId = programId;
        r.processId = processId;
        const auto answer = Ask(r, within);
        return answer ? builder::NeuronBoard::Status(*answer) : 0xFFFF;
    }
    uint32_t StatsSize(uint32_t programId) {
        auto r = Header<sCZneCmdStatsBufferSizeV0>(CZNE_CMD_STATS_BUFFER_SIZE_GET);
        r.programId = programId;
        const auto answer = Ask(r);
        return answer ? builder::NeuronBoard::As<sCZneCmdStatsBufferSizeV0>(*answer).size : 0;
    }

    // A call's own input and output buffers: the input holds a known pattern.
    struct sBuffers {
        uint64_t input, output;
        std::vector<uint8_t> in;
    };
    sBuffers Buffers(uint32_t size = 4096, uint8_t seed = 0) {
        sBuffers b{board->Allocate(size), board->Allocate(size), std::vector<uint8_t>(size)};
        for (uint32_t i = 0; i < size; i++)
            b.in[i] = static_cast<uint8_t>(i * 3 + seed);
        board->Write(b.input, b.in);
        board->Write(b.output, std::vector<uint8_t>(size, 0));
        return b;
    }
    // Sends a procedure call; its status word.
    uint16_t Call(uint32_t programId, uint32_t processId, uint32_t procedure, uint32_t priority,
                  uint64_t uuid, const sBuffers& b, uint32_t size = 4096,
                  sCZneBufferDescriptor stats = {}) {
        sCZneCmdProcedureCall call =
            builder::Call(programId, processId, procedure, priority, uuid,
                          {builder::Buffer(0, 0, static_cast<uint32_t>(b.input), size),
                           builder::Buffer(1, 1, static_cast<uint32_t>(b.output), size)},
                          stats);
        call.hostWord = 0x2000;
        const auto answer = Ask(call);
        return answer ? builder::NeuronBoard::Status(*answer) : 0xFFFF;
    }
    testing::AssertionResult Ended(uint64_t uuid, sim::Time within = Milliseconds(50)) {
        return RunUntil(
            [&] {
                const auto events = board->EventsOf(uuid);
                return !events.empty() && events.back() != kProgramEventStarted;
            },
            within);
    }

    std::unique_ptr<builder::NeuronBoard> board;
};

}  // namespace neuron_tests
