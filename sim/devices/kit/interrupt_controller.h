#pragma once

// The interrupt controller of a coprocessor's wrapper. It takes 128 numbered lines, 12 wrapper
// lines and 16 per-core timer sources, and drives the core's interrupt input while any source is
// pending and not masked. Reading the event register names the next such source and masks it;
// the firmware unmasks it when its handler is done. Wrapper lines have no mask here: the blocks
// behind them mask themselves.

#include <array>
#include <cstdint>

#include "sim/core/device.h"
#include "sim/core/line.h"

namespace sim::kit {

class InterruptController : public Device {
public:
    static constexpr uint64_t kSize = 0x1000;

    InterruptController(std::string name, Line& output);

    Line& line(unsigned number) { return lines_.at(number); }
    Line& wrapperLine(unsigned number) { return wrapper_.at(number); }
    Line& timerSource(unsigned number) { return timers_.at(number); }

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;

    bool lineMasked(unsigned number) const { return masks_[number / 32] >> (number % 32) & 1; }
    bool timerMasked(unsigned number) const { return timerMasks_[number / 8]; }

private:
    // The next source to report, as the firmware's specifier (kind in bits 16-18), or 0.
    uint32_t NextEvent() const;
    void Update();

    Line& output_;
    std::array<Line, 128> lines_;
    std::array<Line, 12> wrapper_;
    std::array<Line, 16> timers_;
    std::array<uint32_t, 4> masks_{~0u, ~0u, ~0u, ~0u};
    std::array<uint32_t, 4> raised_{};
    // Each line's level, kept by its watch: the firmware reads the next event at every interrupt,
    // and the lines change at almost every transfer.
    std::array<uint32_t, 4> levels_{};
    std::array<bool, 2> timerMasks_{true, true};
    uint32_t reset_ = 0;
    uint32_t setup_[2] = {};
};

}  // namespace sim::kit
