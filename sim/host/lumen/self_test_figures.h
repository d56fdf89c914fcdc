#pragma once

// The frame of a benchmark that times a self-test image of Lumen's: the image booted on an
// emulated core beside a camera board, run until it prints its announcement and the address of
// its results behind it, and the results read from there.

#include <cstdint>
#include <functional>
#include <string_view>

#include "sim/core/clock.h"
#include "sim/host/shared_memory.h"

namespace sim::host {

// Boots build/images/<image>.bin and runs it for at most `limit` of virtual time, until its
// terminal holds `announcement` and the end of that line; then `figures` gets the chip's memory
// and the announced address, prints the figures and returns the exit status. Without the image
// it says so and returns 0 (a benchmark may run before every image is built); when the
// announcement does not come, it prints the terminal and the core's report and returns 1.
int SelfTestFigures(const char* image, std::string_view announcement, Time limit,
                    const std::function<int(SharedMemory& memory, uint64_t results)>& figures);

}  // namespace sim::host
