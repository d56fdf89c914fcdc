#pragma once

// One native core on a chip of its own, for the tests of a driver or a service that needs a core
// under it (a kit lock, masked interrupts, the system timer, a register block) and nothing else.

#include <functional>

#include "sim/core/bus.h"
#include "sim/core/clock.h"

namespace sim {

// Runs `body` as firmware on the bare core until it returns or `limit` of virtual time passes;
// `map` puts the devices the body reaches on the core's bus first. True when the body returned.
bool RunOnBareCore(std::function<void()> body, Time limit,
                   const std::function<void(Bus&)>& map = nullptr);

}  // namespace sim
