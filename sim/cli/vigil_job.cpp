// socsim vigil: the sensor hub boots to ready, the host subscribes to the accelerometer, the
// gyroscope, the compass and the pressure sensor while the device turns and rises, and every
// sample is printed beside the trajectory's truth and checked within the sensor's resolution and
// noise.
//
// Vigil's image runs on the emulated core, or with --native the firmware on the build machine's
// core. A kit firmware owns the process it runs in, so the job runs socsim-vigil, built beside
// socsim, and passes on its account and its verdict.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "sim/cli/job.h"

extern char** environ;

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
    // The arguments go to the program as they are, through no shell.
    std::vector<std::string> arguments = {helper.string()};
    if (context.options().native)
        arguments.push_back("--native");
    if (context.options().log)
        arguments.push_back("--log");
    arguments.push_back(context.options().images.string());
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int output[2];
    if (pipe(output) != 0) {
        out << "vigil: cannot make a pipe\n";
        return 1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    if (spawned != 0) {
        close(output[0]);
        out << "vigil: cannot run " << helper.string() << "\n";
        return 1;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(output[0], buffer, sizeof buffer);
        if (n > 0)
            out.write(buffer, n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(output[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

SOCSIM_JOB(vigil, "boots the sensor hub and checks its samples against the trajectory", RunVigil);

}  // namespace sim::cli
