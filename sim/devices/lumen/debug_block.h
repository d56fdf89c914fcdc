#pragma once

// Lumen's debug block, as the capture filter's debug halt drives it: the two cross-trigger
// registers, the lock-access register that guards them and its status, and the processor's
// implementation-defined halt-request register (S3_5_C15_C2_1), which the core reaches with msr
// and the block carries to the debugger. The model keeps every write in the order it came, so that
// a test sees the sequence; no debugger is attached, so the core runs on after the request, as on
// a board without one.

#include <cstdint>
#include <vector>

#include "sim/core/core.h"
#include "sim/core/device.h"

namespace sim::lumen {

inline constexpr uint64_t kDebugBlockBase = 0x2'1002'0000;
inline constexpr uint64_t kDebugBlockSize = 0x1000;

class DebugBlock : public Device, public SystemRegisterModel {
public:
    static constexpr uint64_t kTrigger0 = 0x000;
    static constexpr uint64_t kTrigger1 = 0x020;
    static constexpr uint64_t kLockAccess = 0xFB0;
    static constexpr uint64_t kLockStatus = 0xFB4;  // bit 0 a lock exists, bit 1 locked
    static constexpr uint32_t kUnlockKey = 0xC5ACCE55;
    // S3_5_C15_C2_1: op0 3, op1 5, CRn 15, CRm 2, op2 1.
    static constexpr uint32_t kHaltRequest = 3u << 14 | 5u << 11 | 15u << 7 | 2u << 3 | 1u;

    struct sWrite {
        bool systemRegister;  // the halt request; otherwise a register of the block
        uint64_t where;       // the offset, or the register's encoding
        uint64_t value;
        bool operator==(const sWrite&) const = default;
    };

    DebugBlock() : Device("lumen debug block") {}

    // Lets `core`'s msr and mrs of the halt-request register reach the block.
    void AttachTo(Core& core) { core.AttachSystemRegisters(*this); }

    // Locked at reset: a trigger register written before the key is refused.
    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;

    bool Claims(uint32_t encoding) const override { return encoding == kHaltRequest; }
    uint64_t ReadSystemRegister(uint32_t) override { return haltRequest_; }
    void WriteSystemRegister(uint32_t encoding, uint64_t value) override;

    const std::vector<sWrite>& writes() const { return writes_; }
    bool locked() const { return locked_; }

private:
    bool locked_ = true;
    uint32_t triggers_[2] = {};
    uint64_t haltRequest_ = 0;
    std::vector<sWrite> writes_;
};

}  // namespace sim::lumen
