#pragma once

// The processor's counter (CNTPCT_EL0) and physical timer (CNTP_TVAL, CNTP_CTL and CNTP_CVAL_EL0)
// of one core, behind its system registers, so that the firmware's timer behaves alike on every
// kind of core. The counter follows the core's own time; the output rises at the first nanosecond
// at which the counter reaches the compare value, while the timer is enabled and not masked.

#include <cstdint>

#include "sim/core/clock.h"
#include "sim/core/line.h"

namespace sim {

class Core;

class GenericTimer {
public:
    // System register encodings, op0:op1:CRn:CRm:op2.
    static constexpr uint32_t kCounter = 3 << 14 | 3 << 11 | 14 << 7 | 0 << 3 | 1;
    static constexpr uint32_t kValue = 3 << 14 | 3 << 11 | 14 << 7 | 2 << 3 | 0;
    static constexpr uint32_t kControl = 3 << 14 | 3 << 11 | 14 << 7 | 2 << 3 | 1;
    static constexpr uint32_t kCompare = 3 << 14 | 3 << 11 | 14 << 7 | 2 << 3 | 2;
    static constexpr uint64_t kEnable = 1, kMask = 2, kStatus = 4;

    explicit GenericTimer(Core& core);
    ~GenericTimer();
    GenericTimer(const GenericTimer&) = delete;
    GenericTimer& operator=(const GenericTimer&) = delete;

    static bool Handles(uint32_t encoding) {
        return encoding == kCounter || encoding == kValue || encoding == kControl ||
               encoding == kCompare;
    }
    // At the core's time. Writing the counter is refused as on the processor (it is read-only).
    uint64_t Read(uint32_t encoding) const;
    void Write(uint32_t encoding, uint64_t value);
    // Disabled, compare 0, as out of reset.
    void Reset();

    // The timer's interrupt output; the chip wires it to an input of the core's interrupt
    // controller.
    Line& output() { return output_; }

private:
    void Update();

    Core& core_;
    uint64_t control_ = 0;
    uint64_t compare_ = 0;
    Clock::EventId event_ = 0;
    Line output_;
};

}  // namespace sim
