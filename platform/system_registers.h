#pragma once

// System registers named by their encoding, S<op0>_<op1>_C<n>_C<m>_<op2>, so that identity
// registers and the implementation-defined ones (op0 3, CRn 11 or 15) read alike:
//
//     constexpr SystemRegister kAuxControl{3, 0, 15, 1, 2};
//     WriteSystemRegister<kAuxControl>(ReadSystemRegister<kAuxControl>() | 0x400000000);
//
// On the processor each access is one mrs or msr. The emulated core cannot execute the
// implementation-defined ones at EL1, so their accessors list their own addresses in the
// section .plx_sysreg_sites, which is not loaded, and the loader turns them into monitor calls.

#include <cstdint>

namespace platform {

struct SystemRegister {
    unsigned op0, op1, crn, crm, op2;

    // op0:op1:CRn:CRm:op2, the 16 bits that name the register.
    constexpr uint32_t encoding() const {
        return (op0 & 3) << 14 | (op1 & 7) << 11 | (crn & 15) << 7 | (crm & 15) << 3 | (op2 & 7);
    }
    // Bits 5-20 of mrs and msr.
    constexpr uint32_t instructionBits() const {
        return (op0 & 1) << 19 | (op1 & 7) << 16 | (crn & 15) << 12 | (crm & 15) << 8 |
               (op2 & 7) << 5;
    }
    constexpr bool implementationDefined() const { return op0 == 3 && (crn == 11 || crn == 15); }
};

constexpr SystemRegister kMainId{3, 0, 0, 0, 0};            // MIDR_EL1
constexpr SystemRegister kMultiprocessorId{3, 0, 0, 0, 5};  // MPIDR_EL1

template <SystemRegister R>
uint64_t ReadSystemRegister();
template <SystemRegister R>
void WriteSystemRegister(uint64_t value);

}  // namespace platform

// The target's definitions, from platform/native or platform/aarch64.
#include <platform_inline.h>
