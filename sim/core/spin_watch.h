#pragma once

// A native firmware that spins on memory never gives control back, and nothing in virtual time can
// stop it. While a native core runs, this watch looks at real time, only to catch that: when the
// firmware has gone the limit (30 s) without a single call into the platform, the process prints
// where it spins and exits non-zero. A passing run never depends on it.

#include <chrono>

namespace sim {

class SpinWatch {
public:
    static constexpr std::chrono::milliseconds kDefaultLimit{30'000};
    static void SetLimit(std::chrono::milliseconds limit);

    // Between Enter and Leave the calling thread runs firmware; Progress marks each call into the
    // platform.
    static void Enter(const char* core);
    static void Progress();
    static void Leave();

    // For a child made without the fork handlers (`_Fork`): it has no watching thread, since a
    // fork copies only the calling thread, and starts its own at its first Enter.
    static void ForgetWatchInChild();
};

}  // namespace sim
