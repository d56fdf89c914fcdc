#pragma once

// A kit image's core as its board wires it: the core's generic timer drives the interrupt
// controller's timer source 0, and the image reads the coprocessor's identity in MIDR_EL1.

#include <memory>

#include "sim/core/core.h"
#include "sim/devices/kit/generic_timer.h"
#include "sim/devices/kit/interrupt_controller.h"

namespace sim::host::kit {

// Wires `core`'s timer to `controller`. The emulated core has both of its own; the native core
// is told the emulated core's identity and given a model of the timer, which the caller keeps
// (null on the emulated core).
std::unique_ptr<sim::kit::GenericTimer> WireCoreTimer(Core& core,
                                                      sim::kit::InterruptController& controller);

}  // namespace sim::host::kit
