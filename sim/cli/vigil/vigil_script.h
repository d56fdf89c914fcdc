#pragma once

// The work of `socsim vigil`, on a chip that the caller owns: alone in socsim-vigil, or beside
// the other firmwares in `socsim all`.

#include <filesystem>
#include <functional>
#include <ostream>

#include "sim/cli/job.h"
#include "sim/core/chip.h"

namespace sim::vigil_job {

struct Options {
    bool native = false;
    bool trace = false;    // Register accesses and host messages, as they happen.
    bool gdb = false;      // The emulated core starts stopped and waits for gdb-multiarch.
    bool log = false;      // Print the firmware's system log once the job ends.
    bool motion = false;   // The motion processing's job: fused attitude and gyroscope bias.
    bool profile = false;  // The emulated core's instruction profile, printed at the end.
    std::filesystem::path images;
    std::filesystem::path audio;  // Set: the microphones' stream is also checked and written here.
    void (*nativeEntry)() = nullptr;  // The firmware's entry on the build machine's core.
    // Called before the job's board goes: beside other jobs, it waits until they have all ended.
    std::function<void()> linger;
    // Beside the camera's job: the camera link "torvex" that feeds its motion capture.
    cli::CameraLinkPath* cameraLink = nullptr;
};

// Boots Vigil on `chip`, runs its job and prints the account to `out`; 0 when every check held.
int RunVigil(const Options& options, std::ostream& out, Chip& chip);

}  // namespace sim::vigil_job
