#pragma once

// The work of `socsim warden`, on a chip that the caller owns: alone in socsim-warden, or beside
// the other firmwares in `socsim all`, where the camera's requests come from Lumen itself.

#include <filesystem>
#include <functional>
#include <ostream>

#include "sim/cli/job.h"
#include "sim/core/chip.h"

namespace sim::warden_job {

struct Options {
    bool native = false;
    bool gdb = false;  // The emulated core starts stopped and waits for gdb-multiarch.
    bool trace = false;
    bool log = false;
    bool profile = false;  // The emulated core's instruction profile, printed at the end.
    std::filesystem::path images;
    void (*nativeEntry)() = nullptr;  // The firmware's entry on the build machine's core.
    // Beside Lumen: where the camera's requests reach Warden.
    cli::WardenRequestPath* wardenPath = nullptr;
    // Called before the job's board goes: beside other jobs, it waits until they have all ended.
    std::function<void()> linger;
};

// Boots Warden on `chip`, runs its job and prints the account to `out`; 0 when every check held.
int RunWarden(const Options& options, std::ostream& out, Chip& chip);

}  // namespace sim::warden_job
