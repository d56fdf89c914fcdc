#pragma once

// Lumen's two processor timers, reached by mrs and msr: the physical one (the kernel's tick) and
// the virtual one (the general-purpose timer). Each output goes to the interrupt controller.

#include "sim/core/clock.h"
#include "sim/core/core.h"
#include "sim/core/line.h"

namespace sim::lumen {

class GenericTimers : public SystemRegisterModel {
public:
    explicit GenericTimers(Core& core);

    bool Claims(uint32_t encoding) const override;
    uint64_t ReadSystemRegister(uint32_t encoding) override;
    void WriteSystemRegister(uint32_t encoding, uint64_t value) override;

    Line& output(unsigned timer) { return timers_[timer].output; }
    uint64_t firings(unsigned timer) const { return timers_[timer].firings; }

private:
    struct sTimer {
        sTimer(Clock& clock, GenericTimers& owner, unsigned index);
        uint64_t control = 0;
        uint64_t compare = 0;
        uint64_t firings = 0;
        Line output;
        Timer expiry;
    };
    uint64_t Now() const;
    void Update(unsigned timer);
    // Which timer and register an encoding names; false when neither.
    static bool Decode(uint32_t encoding, unsigned* timer, unsigned* reg);

    Core& core_;
    sTimer timers_[2];
};

}  // namespace sim::lumen
