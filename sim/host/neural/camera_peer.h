#pragma once

// The camera firmware's side of the media bus to Neuron, as the camera's client of Neuron's
// built-in programs speaks it: the two rings in shared memory (one each way), the camera's shared
// buffers announced by handle, buffer messages to the program server's service access point, and
// the server's replies. The peer raises Neuron's ring interrupt after each write and looks at its
// own ring when asked.

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "kfx/abi/nxr_programs.h"
#include "kfx/channels/CDMediaBusManager.h"
#include "neural/abi/commands.h"
#include "sim/host/neural/neuron_board.h"

namespace sim::host::neural {

class CameraPeer {
public:
    static constexpr uint32_t kRingBytes = 192 + 0x4000;
    static constexpr uint32_t kRingInterrupt = 104;

    explicit CameraPeer(NeuronBoard& board);

    // The IPC_ENDPOINT_SET2 and UNSET2 records of the peer's rings.
    sCZneCmdIpcEndpoint Endpoint(uint16_t id) const;

    // A shared buffer of the camera's: memory of the host, known to it by handle.
    struct Buffer {
        uint32_t handle;
        uint64_t address;
        uint32_t size;
    };
    Buffer Share(uint32_t size);
    // Announces a buffer to Neuron; the answer arrives later (Pending() drops to 0).
    void Remap(const Buffer& buffer);

    // A request to the program server: the sub-packet and the buffers (buffer 0 is the block).
    void Request(uint16_t cmd, uint32_t userId, uint32_t builtinId, uint8_t procedureId,
                 const std::vector<Buffer>& buffers);

    // Takes what Neuron wrote; answers what wants an answer.
    void Poll();
    struct Reply {
        sCNxrSubPacket subPacket;  // bytes past those that came read as zero
        size_t length = 0;         // the sub-packet bytes that came
        std::vector<uint64_t> offsets;
        std::vector<uint32_t> handles;
    };
    std::deque<Reply> replies;
    std::optional<Reply> ReplyTo(uint32_t userId) const;
    uint32_t remapAnswers = 0;
    uint32_t remapFailures = 0;

private:
    bool WriteRing(uint64_t ring, const void* data, uint32_t length);
    std::optional<std::vector<uint8_t>> ReadRing(uint64_t ring);
    void Send(const void* message, uint32_t length);

    NeuronBoard& board_;
    uint64_t toNeuron_;    // Neuron reads it
    uint64_t fromNeuron_;  // Neuron writes it
    uint32_t nextHandle_ = 0x100;
    uint32_t counter_ = 0;
    uint16_t nextIndex_ = 0;
};

}  // namespace sim::host::neural
