#pragma once

// A firmware built for the build machine keeps its state in the process's own globals, as its
// image does in RAM, so one process holds one firmware's life. A fuzz target of such a firmware
// boots it once and tries each input in a process forked from that booted state: each input meets
// the same freshly booted firmware, at the cost of a fork rather than a boot. Nothing of one input
// reaches the next, and a finding replays from its one file: the replay boots the same way and
// runs that input in the same kind of process.
//
// The booted state waits in a process of its own, forked from the fuzzer's before the fuzzer has
// made its corpus and its tables, when the fuzzer starts: it forks a child for each input that the
// fuzzer sends it. A fork copies the page tables of everything the forking process has mapped, and
// the fuzzer's own memory is a third of it and grows as the corpus does; and a process that forks
// finds each of its pages write-protected afterwards, so the fuzzer, which writes its tables after
// every input, would fault on them again each time.

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace sim::fuzz {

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

// What the process of the booted state runs for one input, in a child of its own.
using Runner = void (*)(void* booted, std::span<const uint8_t> input);

// Makes the booted state of the program's one target; its process is started from it when the
// fuzzer starts (or at the first input, where nothing calls the fuzzer's start-up hook).
void RegisterBootedState(void* (*make)());

// Runs `run` on the booted state for `input` in a child forked from the booted state's process,
// and waits until the input has passed (the child's own exit goes on without waiting) or the child
// has ended. The child's coverage comes back to this process for the fuzzer to see. A child that
// dies of a signal, or exits with anything but 0, makes this process abort, so that the fuzzer
// keeps the input as a crash; the child's own report is on stderr before that.
void RunInBootedChild(Runner run, std::span<const uint8_t> input);

template <class Booted>
struct BootedStateOf {
    static void* Make() { return new Booted(); }
    static inline const bool registered = (RegisterBootedState(&Make), true);
};

// Runs `run(booted, input)` for one input on the state that `Booted`'s constructor leaves (a
// booted firmware and its host, say), in a child forked from that state. `run` captures nothing:
// it runs in another process, which has only the input's bytes.
template <class Booted, class Run>
void FromBootedState(std::span<const uint8_t> input, Run) {
    static_assert(std::is_empty_v<Run> && std::is_default_constructible_v<Run>,
                  "the run of an input captures nothing");
    static_cast<void>(BootedStateOf<Booted>::registered);
    RunInBootedChild(
        [](void* booted, std::span<const uint8_t> bytes) {
            if (PlantedFaultOn())
                PlantedFault(bytes);
            Run{}(*static_cast<Booted*>(booted), bytes);
        },
        input);
}

}  // namespace sim::fuzz
