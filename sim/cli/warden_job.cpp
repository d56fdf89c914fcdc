// socsim warden: the power manager's handshake, a rising and falling load, and the levels,
// bandwidth, power and energy that Warden reports, each checked against the load's truth; then
// the camera's requests and a few faults.
//
// Warden's image runs on the emulated core, or with --native the firmware on the build machine's
// core. A kit firmware owns the process it runs in, so the job runs socsim-warden, built beside
// socsim (sim/cli/warden), and passes on its account and its verdict.

#include <string>
#include <vector>

#include "sim/cli/job.h"

namespace sim::cli {
namespace {

int RunWarden(JobContext& context) {
    std::vector<std::string> arguments;
    if (context.options().native)
        arguments.push_back("--native");
    if (context.options().gdb)
        arguments.push_back("--gdb");
    if (context.options().trace)
        arguments.push_back("--trace");
    if (context.options().log)
        arguments.push_back("--log");
    if (context.options().profile)
        arguments.push_back("--profile");
    arguments.push_back(context.options().images.string());
    return RunProgramBeside(context, "socsim-warden", arguments);
}

}  // namespace

SOCSIM_JOB(warden, "runs the power manager under a rising and falling load", RunWarden);

}  // namespace sim::cli
