// socsim vigil: the sensor hub boots to ready, the host subscribes to the accelerometer, the
// gyroscope, the compass and the pressure sensor while the device turns and rises, and every
// sample is printed beside the trajectory's truth and checked within the sensor's resolution and
// noise.
//
// Vigil runs on the build machine's core; a kit firmware owns the process it runs in, so the job
// runs socsim-vigil, built beside socsim, and passes on its account and its verdict.

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

#include "sim/cli/job.h"

namespace sim::cli {
namespace {

int RunVigil(JobContext& context) {
    std::ostream& out = context.out();
    const std::filesystem::path helper =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "socsim-vigil";
    if (!std::filesystem::exists(helper)) {
        out << "vigil: " << helper.string() << " is missing; it is built with socsim\n";
        return 1;
    }
    FILE* pipe = popen(("'" + helper.string() + "' 2>&1").c_str(), "r");
    if (!pipe) {
        out << "vigil: cannot run " << helper.string() << "\n";
        return 1;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.write(buffer, static_cast<std::streamsize>(n));
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

SOCSIM_JOB(vigil, "boots the sensor hub and checks its samples against the trajectory", RunVigil);

}  // namespace sim::cli
