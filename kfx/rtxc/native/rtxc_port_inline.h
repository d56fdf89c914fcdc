#pragma once

// The context switch and the interrupt mask on the build machine: calls into the fibres and the
// simulated core (native/port.cpp).

namespace rtxc::port {

void ContextSwitch(sContext* from, sContext* to);
uint64_t IrqSave();
void IrqRestore(uint64_t state);

}  // namespace rtxc::port
