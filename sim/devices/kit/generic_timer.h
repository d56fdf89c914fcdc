#pragma once

// The core's generic timer: the counter at the core's counter frequency and the physical timer's
// one compare (CNTP_CTL, CNTP_TVAL, CNTP_CVAL), reached by mrs and msr. Its output is the per-core
// timer source of the interrupt controller.

#include "sim/core/clock.h"
#include "sim/core/core.h"
#include "sim/core/line.h"

namespace sim::kit {

class GenericTimer : public SystemRegisterModel {
public:
    // The encodings of op0:op1:CRn:CRm:op2.
    static constexpr uint32_t kFrequency = 3u << 14 | 3u << 11 | 14u << 7 | 0u << 3 | 0;
    static constexpr uint32_t kCounter = 3u << 14 | 3u << 11 | 14u << 7 | 0u << 3 | 1;
    static constexpr uint32_t kValue = 3u << 14 | 3u << 11 | 14u << 7 | 2u << 3 | 0;
    static constexpr uint32_t kControl = 3u << 14 | 3u << 11 | 14u << 7 | 2u << 3 | 1;
    static constexpr uint32_t kCompare = 3u << 14 | 3u << 11 | 14u << 7 | 2u << 3 | 2;

    explicit GenericTimer(Core& core);
    Line& output() { return output_; }

    bool Claims(uint32_t encoding) const override;
    uint64_t ReadSystemRegister(uint32_t encoding) override;
    void WriteSystemRegister(uint32_t encoding, uint64_t value) override;

    // How often the compare has fired, for tests.
    uint64_t firings() const { return firings_; }

private:
    uint64_t Now() const;
    void Update();

    Core& core_;
    Timer expiry_;
    Line output_{"generic timer"};
    uint64_t control_ = 0;
    uint64_t compare_ = 0;
    uint64_t firings_ = 0;
};

}  // namespace sim::kit
