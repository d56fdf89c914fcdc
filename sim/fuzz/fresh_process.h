#pragma once

// A firmware built for the build machine keeps its state in the process's own globals, as its
// image does in RAM, so one process runs one firmware's life. A fuzz target of such a firmware
// tries each input in a copy of the process forked before anything of the firmware ran, and boots
// it there: each input meets a freshly started firmware, as each scenario does, and a finding
// replays from its one file. (A copy forked from a firmware already running is no fresh start: its
// fibres and the real-time watch of the core do not come across whole.)

#include <functional>

namespace sim::fuzz {

// Runs `input` in a child forked from this process and waits for it. The child's coverage comes
// back to this process for the fuzzer to see. A child that dies of a signal, or exits with
// anything but 0, makes this process abort, so that the fuzzer keeps the input as a crash; the
// child's own report is on stderr before that.
void InFreshProcess(const std::function<void()>& input);

}  // namespace sim::fuzz
