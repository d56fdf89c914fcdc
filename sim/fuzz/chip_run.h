#pragma once

// How a fuzz target's rig runs its chip: what the firmware does wrong while it runs is a finding,
// which must end the process so that the fuzzer keeps the input.

#include <functional>
#include <string>

#include "sim/core/chip.h"

namespace sim::fuzz {

// Prints `message` and every core's report, and aborts.
[[noreturn]] void Abort(const Chip& chip, const std::string& message);

// Runs `chip` until `done` holds (true) or `within` passes (false). A core that stops meanwhile,
// or a model that refuses what the firmware did with it, aborts as `Abort` does.
bool RunUntil(Chip& chip, const std::function<bool()>& done, Time within);

}  // namespace sim::fuzz
