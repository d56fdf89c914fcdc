#pragma once

// A firmware built for the build machine keeps its state in the process's own globals, as its
// image does in RAM, so one process holds one firmware's life. A fuzz target of such a firmware
// boots it once, in the fuzzer's process, and then tries each input in a child forked from that
// booted state: each input meets the same freshly booted firmware, at the cost of a fork rather
// than a boot. The fuzzer's process never runs the booted firmware on, so nothing of one input
// reaches the next, and a finding replays from its one file: the replay boots the same way and
// runs that input in the same kind of child.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace sim::fuzz {

// Runs `input` in a child forked from this process and waits until the input has passed (the
// child's own exit, the unmapping of its memory, goes on without this process) or the child has
// ended. The child's coverage comes back to this process for the fuzzer to see. A child that dies
// of a signal, or exits with anything but 0, makes this process abort, so that the fuzzer keeps
// the input as a crash; the child's own report is on stderr before that.
void InForkedChild(const std::function<void()>& input);

// The fault that `SIM_FUZZ_PLANTED_FAULT=1` plants in every target for the check that the fuzzer
// still finds what one input reaches and that its file replays it: an input that begins with the
// letter "F" aborts the child, after the booted state has been set up. Without the switch it is
// never reached.
bool PlantedFaultOn();
void PlantedFault(std::span<const uint8_t> input);

// Makes what lives until the process ends, unseen by the leak check at its exit: the booted
// firmware's own memory points at it, and the check does not look there.
void KeepBegin();
void KeepEnd();
template <class Make>
auto Keep(Make&& make) {
    KeepBegin();
    auto made = make();
    KeepEnd();
    return made;
}

// Runs `run` on the state that `Booted`'s constructor leaves (a booted firmware and its host,
// say) for one input, in a child forked from that state. The first call constructs it here; it
// lives until the process ends and only the children run it further.
template <class Booted, class Run>
void FromBootedState(std::span<const uint8_t> input, Run&& run) {
    static Booted* const booted = Keep([] { return new Booted(); });
    static const bool planted = PlantedFaultOn();
    InForkedChild([&] {
        if (planted)
            PlantedFault(input);
        run(*booted);
    });
}

}  // namespace sim::fuzz
