// socsim warden: the power manager's handshake, a rising and falling load, and the levels,
// bandwidth, power and energy that Warden reports, each checked against the load's truth; then
// the camera's requests and a few faults.
//
// Warden's image runs on the emulated core, or with --native the firmware on the build machine's
// core. A kit firmware owns the process it runs in, so the job runs socsim-warden, built beside
// socsim (sim/cli/warden), and passes on its account and its verdict.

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

int RunWarden(JobContext& context) {
    std::ostream& out = context.out();
    const std::filesystem::path helper =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "socsim-warden";
    if (!std::filesystem::exists(helper)) {
        out << "warden: " << helper.string() << " is missing; it is built with socsim\n";
        return 1;
    }
    // The arguments go to the program as they are, through no shell.
    std::vector<std::string> arguments = {helper.string()};
    if (context.options().native)
        arguments.push_back("--native");
    if (context.options().trace)
        arguments.push_back("--trace");
    arguments.push_back(context.options().images.string());
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int output[2];
    if (pipe(output) != 0) {
        out << "warden: cannot make a pipe\n";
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
        out << "warden: cannot run " << helper.string() << "\n";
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

SOCSIM_JOB(warden, "runs the power manager under a rising and falling load", RunWarden);

}  // namespace sim::cli
