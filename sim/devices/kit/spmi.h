#pragma once

// An SPMI controller with its slaves: commands into a request queue's FIFO, responses and read
// data out of its response FIFO, and the completion of each batch as an event of the aggregator
// in the same block (pending and enable words per queue).

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "sim/core/clock.h"
#include "sim/core/device.h"
#include "sim/core/line.h"

namespace sim::kit {

class SpmiController : public Device {
public:
    static constexpr uint64_t kSize = 0x1000;

    struct Slave {
        std::array<uint8_t, 0x10000> registers{};
        bool acknowledges = true;     // Writes and wakeups.
        uint32_t unacknowledged = 0;  // Bits of read bytes reported without their acknowledge.
        uint32_t shortBy = 0;         // Extended reads return this many bytes fewer.
        uint32_t wakeups = 0;
    };

    SpmiController(std::string name, Clock& clock);

    Slave& slave(uint32_t id) { return slaves_[id]; }
    // A slave that a model of its own serves, by its extended reads and writes: the model
    // returns 0, or an error status, which leaves the command's bytes unacknowledged.
    using Access =
        std::function<uint32_t(uint16_t address, uint8_t* bytes, size_t length, bool write)>;
    void Attach(uint32_t id, Access access) { models_[id] = std::move(access); }
    Line& interrupt() { return interrupt_; }
    // A slave's event: line `line` of queue `bank`'s aggregator words goes pending.
    void RaiseEvent(uint32_t bank, uint32_t line);
    // The command words taken, in order.
    const std::vector<uint32_t>& commands() const { return commands_; }
    uint32_t batches() const { return batches_; }

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;
    bool IsDataPort(uint64_t offset) const override;

private:
    struct Queue {
        std::vector<uint32_t> pending;  // A command waiting for its data words.
        std::deque<uint32_t> responses;
    };
    bool QueueRegister(uint64_t offset, uint32_t* q, uint64_t* which) const;
    void Execute(uint32_t q, const std::vector<uint32_t>& words);
    void Update();

    Clock& clock_;
    std::map<uint32_t, Slave> slaves_;
    std::map<uint32_t, Access> models_;
    std::array<Queue, 7> queues_;
    std::array<std::array<uint32_t, 10>, 7> enable_{};
    std::array<std::array<uint32_t, 10>, 7> pendingBits_{};
    std::array<uint32_t, 16> configuration_{};
    std::vector<uint32_t> commands_;
    uint32_t batches_ = 0;
    Line interrupt_{"spmi"};
};

}  // namespace sim::kit
