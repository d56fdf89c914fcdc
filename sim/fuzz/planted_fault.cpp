// Built with the fuzzer's coverage counters in every sanitized build, so that the fuzzer sees the
// fault's branch as it sees the firmware's in the fuzz build.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/fuzz/booted_process.h"

namespace sim::fuzz {

bool PlantedFaultOn() {
    const char* on = std::getenv("SIM_FUZZ_PLANTED_FAULT");
    return on != nullptr && std::strcmp(on, "1") == 0;
}

void PlantedFault(std::span<const uint8_t> input) {
    if (!input.empty() && input[0] == 'F') {
        std::fprintf(stderr, "fuzz: the planted fault\n");
        std::abort();
    }
}

}  // namespace sim::fuzz
