#pragma once

// platform/system_registers.h on the processor: one mrs or msr, on x0 so that the instruction word
// is fixed. Implementation-defined ones also record their address in .plx_sysreg_sites.

namespace platform {

template <SystemRegister R>
inline uint64_t ReadSystemRegister() {
    register uint64_t value asm("x0");
    if constexpr (R.implementationDefined()) {
        asm volatile(
            "1: .inst %c1\n"
            ".pushsection .plx_sysreg_sites, \"\", @progbits\n"
            ".quad 1b\n"
            ".popsection"
            : "=r"(value)
            : "i"(0xD5300000u | R.instructionBits())
            : "memory");
    } else {
        asm volatile(".inst %c1" : "=r"(value) : "i"(0xD5300000u | R.instructionBits()) : "memory");
    }
    return value;
}

template <SystemRegister R>
inline void WriteSystemRegister(uint64_t value) {
    register uint64_t x0 asm("x0") = value;
    if constexpr (R.implementationDefined()) {
        asm volatile(
            "1: .inst %c1\n"
            ".pushsection .plx_sysreg_sites, \"\", @progbits\n"
            ".quad 1b\n"
            ".popsection"
            :
            : "r"(x0), "i"(0xD5100000u | R.instructionBits())
            : "memory");
    } else {
        asm volatile(".inst %c1" : : "r"(x0), "i"(0xD5100000u | R.instructionBits()) : "memory");
    }
}

}  // namespace platform
