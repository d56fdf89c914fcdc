// socsim vigil: the sensor hub boots to ready, the host subscribes to the accelerometer, the
// gyroscope, the compass and the pressure sensor while the device turns and rises, and every
// sample is printed beside the trajectory's truth and checked within the sensor's resolution and
// noise.
//
// Vigil's image runs on the emulated core, or with --native the firmware on the build machine's
// core. A kit firmware owns the process it runs in, so the job runs socsim-vigil, built beside
// socsim, and passes on its account and its verdict.

#include <string>
#include <vector>

#include "sim/cli/job.h"

namespace sim::cli {
namespace {

int RunVigil(JobContext& context) {
    std::vector<std::string> arguments;
    if (context.options().native)
        arguments.push_back("--native");
    if (context.options().trace)
        arguments.push_back("--trace");
    if (context.options().gdb)
        arguments.push_back("--gdb");
    if (context.options().log)
        arguments.push_back("--log");
    if (context.options().profile)
        arguments.push_back("--profile");
    if (context.options().motion)
        arguments.push_back("--motion");
    if (!context.options().audio.empty()) {
        arguments.push_back("--audio");
        arguments.push_back(context.options().audio.string());
    }
    arguments.push_back(context.options().images.string());
    return RunProgramBeside(context, "socsim-vigil", arguments);
}

}  // namespace

SOCSIM_JOB(vigil, "boots the sensor hub and checks its samples against the trajectory", RunVigil);

}  // namespace sim::cli
