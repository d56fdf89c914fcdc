#pragma once

// platform/system_registers.h on the build machine: the simulated core keeps the registers.

namespace platform {
namespace native {
uint64_t ReadSystemRegister(uint32_t encoding);
void WriteSystemRegister(uint32_t encoding, uint64_t value);
}  // namespace native

template <SystemRegister R>
uint64_t ReadSystemRegister() {
    return native::ReadSystemRegister(R.encoding());
}
template <SystemRegister R>
void WriteSystemRegister(uint64_t value) {
    native::WriteSystemRegister(R.encoding(), value);
}

}  // namespace platform
