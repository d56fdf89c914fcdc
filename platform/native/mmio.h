#pragma once

// On the build machine a register access is a call into whatever bus the simulator installed.
// The firmware never sees this header; sim/core does.

#include <cstdint>

namespace platform::native {

struct MmioBus {
    virtual ~MmioBus() = default;
    virtual uint64_t Read(uint64_t address, unsigned bytes) = 0;
    virtual void Write(uint64_t address, uint64_t value, unsigned bytes) = 0;
};

// The bus that register accesses of the calling firmware go to. Null fails every access.
void SetMmioBus(MmioBus* bus);
MmioBus* CurrentMmioBus();

}  // namespace platform::native
