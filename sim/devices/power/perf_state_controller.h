#pragma once

// The clock-domain controller of the power-management coprocessor. Each domain has a 0x4000-byte
// block: a control register at 0x20 (bits 0-3 the level code to apply, bit 31 busy while the
// change is under way, bits 16-19 the level the domain runs at) and, for a domain with a
// completion line, an acknowledge pair at 0x40 (request, write 1 to clear) and 0x44 (bit 0 done,
// write 1 to acknowledge). The line is high from the end of a change until the request is cleared
// or the done bit acknowledged. The level voltages are registers at 0x10000 + 4 x (3 x domain +
// level).

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/core/clock.h"
#include "sim/core/device.h"
#include "sim/core/line.h"

namespace sim::power {

class PerfStateController : public Device {
public:
    static constexpr uint64_t kBlock = 0x4000;
    static constexpr uint64_t kControl = 0x20;
    static constexpr uint64_t kRequest = 0x40;
    static constexpr uint64_t kDone = 0x44;
    static constexpr uint64_t kVoltages = 0x10000;
    static constexpr uint32_t kBusy = 1u << 31;

    struct Domain {
        std::vector<uint8_t> codes;  // The code of each level.
        std::vector<uint8_t> voltage_codes;
        Line* line = nullptr;     // Null: no completion line, the driver polls.
        bool acknowledge = true;  // Whether the line has the acknowledge pair.
        Time change_time = Microseconds(20);
    };
    // One finished change.
    struct Change {
        Time at;
        uint32_t domain;
        uint32_t from, to;
    };

    PerfStateController(Clock& clock, std::vector<Domain> domains);

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;

    uint32_t level(uint32_t domain) const { return state_[domain].level; }
    bool busy(uint32_t domain) const { return state_[domain].busy; }
    const std::vector<Change>& history() const { return history_; }
    // Called at every finished change, in time order.
    void OnChange(std::function<void(const Change&)> watcher) { watcher_ = std::move(watcher); }

    // Faults: a domain that never finishes, and a completion that raises no line.
    void Stall(uint32_t domain, bool stalled) { state_[domain].stalled = stalled; }
    void LoseInterrupts(bool lost) { lose_interrupts_ = lost; }

private:
    struct State {
        uint32_t level = 0;
        uint32_t code = 0;
        bool busy = false;
        bool request = false;
        bool done = false;
        bool stalled = false;
        Clock::EventId event = 0;
    };
    void Finish(uint32_t domain, uint32_t level);
    uint32_t DomainOf(uint64_t offset) const;

    Clock& clock_;
    std::vector<Domain> domains_;
    std::vector<State> state_;
    std::vector<Change> history_;
    std::function<void(const Change&)> watcher_;
    bool lose_interrupts_ = false;
};

}  // namespace sim::power
