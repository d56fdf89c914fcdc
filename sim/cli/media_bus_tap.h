#pragma once

// What crosses the media bus between the camera and Neuron, read from the rings as each side
// rings the other, without taking anything: every program request of the camera's client (its
// type, program and tag) and every answer of Neuron's program server (its type and status), with
// the time and both cores' instructions when it crossed. The rings keep the framework's layout.

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "sim/core/clock.h"
#include "sim/host/shared_memory.h"

namespace sim::cli {

class MediaBusTap {
public:
    struct Message {
        uint16_t cmd;  // the sub-packet's type
        uint32_t program;
        uint32_t userId;
        uint32_t status;  // of an answer
        uint8_t procedure;
        Time time;
        uint64_t cameraInstructions, neuronInstructions;
        // The buffers that the message carries: each a shared block's handle, an offset into it
        // and a size.
        struct Buffer {
            uint32_t handle;
            uint64_t offset, size;
        };
        std::vector<Buffer> buffers;
    };
    using Instructions = std::function<uint64_t()>;

    // `toNeuron` and `fromNeuron` are the two rings in `view`; both must be laid out already.
    MediaBusTap(host::SharedMemory& view, uint64_t toNeuron, uint64_t fromNeuron,
                const Clock& clock, Instructions camera, Instructions neuron);

    // Reads what was written into either ring since the last look.
    void Look();
    // Called with each request (true) or answer as the tap reads it, while the rings and the
    // buffers are as the writer left them.
    void OnMessage(std::function<void(bool request, const Message&)> seen) {
        seen_ = std::move(seen);
    }

    const std::vector<Message>& requests() const { return requests_; }
    const std::vector<Message>& answers() const { return answers_; }
    // Of the requests and answers from `first` on, those of type `cmd`.
    size_t Requests(uint16_t cmd, size_t first = 0) const;
    size_t Answers(uint16_t cmd, size_t first = 0, bool done = true) const;
    // For each call answered from `first` on: the time and instructions from the request to
    // its answer.
    struct RoundTrip {
        Time time;
        uint64_t cameraInstructions, neuronInstructions;
    };
    std::vector<RoundTrip> CallRoundTrips(size_t firstAnswer = 0) const;

private:
    struct Ring {
        uint64_t address;
        uint32_t cursor = 0;
    };
    void Look(Ring& ring, std::vector<Message>& into);

    host::SharedMemory& view_;
    Ring toNeuron_, fromNeuron_;
    const Clock& clock_;
    Instructions camera_, neuron_;
    std::vector<Message> requests_, answers_;
    std::function<void(bool, const Message&)> seen_;
};

}  // namespace sim::cli
