#pragma once

// socsim warden on the emulated core: Warden's image booted on the reference board's blocks.

#include "sim/cli/job.h"

namespace sim::cli {

int RunWardenImage(JobContext& context);

}  // namespace sim::cli
