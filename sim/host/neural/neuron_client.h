#pragma once

// The host's client of Neuron's commands on a NeuronBoard: each command is sent and its answer
// waited for in virtual time; programs are placed in host memory and loaded, processes made,
// procedures called with buffers of the host's, and the calls' ends read from the back channel.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "sim/core/clock.h"
#include "sim/host/neural/neuron_board.h"

namespace sim::host::neural {

class NeuronClient {
public:
    // Runs the chip until `done` holds or `within` passes; false on a time-out or a stopped core.
    using Run = std::function<bool(const std::function<bool()>& done, Time within)>;

    NeuronClient(NeuronBoard& board, Run run) : board_(board), run_(std::move(run)) {}

    bool Booted(Time within = Seconds(2));

    // A record sent as its own bytes; a container would send its pointers, so it must be given
    // to AskBytes as a span.
    template <typename T>
        requires std::is_trivially_copyable_v<T>
    std::optional<std::vector<uint8_t>> Ask(const T& record, Time within = Milliseconds(500)) {
        return AskBytes(std::span(reinterpret_cast<const uint8_t*>(&record), sizeof(record)),
                        within);
    }
    std::optional<std::vector<uint8_t>> AskBytes(std::span<const uint8_t> frame,
                                                 Time within = Milliseconds(500));
    // The status of a command's answer; 0xFFFF without one.
    template <typename T>
        requires std::is_trivially_copyable_v<T>
    uint16_t Status(const T& record, Time within = Milliseconds(500)) {
        const auto answer = Ask(record, within);
        return answer ? NeuronBoard::Status(*answer) : uint16_t{0xFFFF};
    }
    template <typename T>
    static T Header(uint16_t id) {
        T record{};
        reinterpret_cast<sCZneCmdHeader*>(&record)->id = id;
        reinterpret_cast<sCZneCmdHeader*>(&record)->hostWord = 0xC0DE0000u | id;
        return record;
    }

    struct Loaded {
        uint32_t programId = ECZneCmdId_Invalid;
        uint16_t status = 0xFFFF;
    };
    Loaded LoadRecord(const sCZneCmdProgramLoad& record);
    Loaded Load(const ProgramSpec& spec);
    uint16_t Unload(uint32_t programId);
    uint32_t CreateProcess(uint32_t programId);
    uint16_t Terminate(uint32_t programId, uint32_t processId, Time within = Milliseconds(500));
    uint32_t StatsSize(uint32_t programId);
    uint16_t Property(uint32_t property, uint32_t value);
    uint16_t PmuBase(uint64_t base);

    // A call's own input and output buffers: the input holds a known pattern.
    struct Buffers {
        uint64_t input, output;
        std::vector<uint8_t> in;
    };
    Buffers MakeBuffers(uint32_t size = 4096, uint8_t seed = 0);
    // Sends a procedure call on the program's buffers 0 and 1; its status word.
    uint16_t Call(uint32_t programId, uint32_t processId, uint32_t procedure, uint32_t priority,
                  uint64_t uuid, const Buffers& b, uint32_t size = 4096,
                  sCZneBufferDescriptor stats = {});
    // The call's last event is its end (anything but "started").
    bool Ended(uint64_t uuid, Time within = Milliseconds(500));
    bool RunUntil(const std::function<bool()>& done, Time within) { return run_(done, within); }

private:
    NeuronBoard& board_;
    Run run_;
};

}  // namespace sim::host::neural
