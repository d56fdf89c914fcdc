/*
 * A stopped core comes back as a result and a model's refusal as a thrown `Failure`; both end in
 * `Abort`, which flushes no stdio and runs no destructors, so the reports go to stderr first.
 */
#include "sim/fuzz/chip_run.h"

#include <cstdio>
#include <cstdlib>

#include "sim/core/failure.h"

namespace sim::fuzz {

void Abort(const Chip& chip, const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    for (const auto& c : chip.cores())
        std::fprintf(stderr, "%s\n", c->Report().c_str());
    std::abort();
}

bool RunUntil(Chip& chip, const std::function<bool()>& done, Time within) {
    try {
        const RunResult result = chip.RunFor(within, done);
        if (result.kind == RunResult::kStopped)
            Abort(chip, result.message);
        return result.kind == RunResult::kDone;
    } catch (const Failure& failure) {
        // The models refused what the firmware did with them.
        Abort(chip, failure.what());
    }
}

}  // namespace sim::fuzz
