/*
 * Keeps the table of jobs, gives a running job its chip, cores, waits and closing account, and
 * runs a helper program as a child process. A job adds its cores, maps their buses, boots them and
 * then waits in RunUntil, which turns a failed run into a Fail with the cores' reports. Whether
 * `own_` is set tells a job alone on its chip from one that shares it, and decides which cores it
 * may report on. Profiles gathered along the way are printed by Finish.
 */
#include "sim/cli/job.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <vector>

#include "sim/core/emulated/emulated_core.h"
#include "sim/core/failure.h"

extern char** environ;

namespace sim::cli {
namespace {

// Built on first use, because registrations run while other files' statics are initialised, in no
// fixed order between files.
std::vector<Job>& Jobs() {
    static std::vector<Job> jobs;
    return jobs;
}

}  // namespace

// The result is there so that a static's initialiser can make the call. A later registration may
// move the list's elements, so pointers from FindJob hold only until then.
bool RegisterJob(const Job& job) {
    Jobs().push_back(job);
    return true;
}

// The first job registered under a name wins; an unknown name gives null.
const Job* FindJob(std::string_view firmware) {
    for (const Job& job : Jobs()) {
        if (job.firmware == firmware) {
            return &job;
        }
    }
    return nullptr;
}

JobContext::JobContext(Options options, std::ostream& out, std::ostream& err)
    : options_(std::move(options)),
      out_(out),
      err_(err),
      own_(std::make_unique<Chip>()),
      chip_(own_.get()) {
    if (options_.trace) {
        chip_->trace().SendTo(&out_);
    }
}

// `own_` stays null here, which is how the other methods know that the chip is shared.
JobContext::JobContext(Options options, std::ostream& out, std::ostream& err, Chip& shared)
    : options_(std::move(options)), out_(out), err_(err), chip_(&shared) {}

std::filesystem::path JobContext::ImageOf(std::string_view firmware) const {
    return options_.images / (std::string(firmware) + ".bin");
}

Core& JobContext::AddCore(std::string_view firmware) {
    const std::string name(firmware);
    Bus& bus = chip_->AddBus(name);
    emulated::EmulatedCoreOptions options;
    options.waitForDebugger = options_.gdb;
    if (options_.gdb)
        err_ << "socsim: " << name << " waits for gdb-multiarch on localhost:1234\n" << std::flush;
    std::unique_ptr<emulated::InstructionProfile> profile;
    if (options_.profile) {
        if (!emulated::InstructionProfile::Available())
            Fail(
                "--profile: the emulator's counting plugin is not built (the tools preset builds "
                "it)");
        profile = std::make_unique<emulated::InstructionProfile>();
        options.profile = profile.get();
    }
    Core& core = chip_->AddCore(
        std::make_unique<emulated::EmulatedCore>(name, chip_->clock(), bus, options));
    cores_.push_back(&core);
    // Moving the pointer leaves the profile itself where it is, so the address already given to
    // the core stays good.
    if (profile)
        profiled_.push_back({&core, std::move(profile), {}});
    return core;
}

void JobContext::Boot(Core& core) {
    const auto image = ImageOf(core.name());
    if (!std::filesystem::exists(image)) {
        Fail(image.string() + " is missing; `make build` builds the images");
    }
    core.Boot({.name = core.name(), .image = image});
    if (core.stopped()) {
        Fail(core.stopReason());
    }
}

void JobContext::RunUntil(const std::function<bool()>& done, Time within, std::string_view what) {
    // Progress goes to a terminal only, so that the account stays the same from run to run.
    const bool showProgress = own_ && isatty(STDERR_FILENO) == 1 && within >= Seconds(1);
    if (showProgress) {
        // `start` is taken now, so the display counts from this wait and not from the chip's
        // beginning: 1.5e9 past it shows as 1.5.
        chip_->OnProgress(Milliseconds(100), [this, within, start = chip_->clock().now(),
                                              what = std::string(what)](Time now) {
            char text[96];
            std::snprintf(text, sizeof text, "%.1f of %.1f virtual seconds", (now - start) / 1e9,
                          within / 1e9);
            err_ << "\r" << what << ": " << text << std::flush;
        });
    }
    const RunResult result = chip_->RunFor(within, done);
    if (showProgress) {
        err_ << "\r\033[K" << std::flush;
        chip_->OnProgress(0, {});
    }
    if (!result) {
        std::string message = std::string(what) + ": " + result.message;
        // On a shared chip the message keeps to this job's cores; the others belong to its
        // neighbours.
        for (const auto& core : chip_->cores()) {
            if (own_ || std::find(cores_.begin(), cores_.end(), core.get()) != cores_.end())
                message += "\n" + core->Report();
        }
        Fail(message);
    }
}

// The first mark fills `first` and each later one overwrites `last`, so 31 marks span 30 phases,
// and Finish divides by 30.
void JobContext::MarkPhase(std::string_view phase) {
    for (Profiled& p : profiled_) {
        auto found = std::find_if(p.phases.begin(), p.phases.end(),
                                  [&](const Profiled::Phase& f) { return f.name == phase; });
        if (found == p.phases.end())
            found = p.phases.insert(p.phases.end(), {.name = std::string(phase)});
        (found->ends == 0 ? found->first : found->last) = p.profile->Snapshot();
        ++found->ends;
    }
}

void JobContext::Finish() {
    constexpr size_t kTop = 20;
    for (Profiled& p : profiled_) {
        out_ << "\n"
             << p.profile->Report({}, p.profile->Snapshot(), kTop,
                                  "--- profile of " + p.core->name() + ", the whole job");
        for (const Profiled::Phase& phase : p.phases) {
            // A single mark encloses no interval, and `last` was not yet filled.
            if (phase.ends < 2)
                continue;
            out_ << "\n"
                 << p.profile->Report(phase.first, phase.last, kTop,
                                      "--- profile of " + p.core->name() + ", one " + phase.name +
                                          " (mean of " + std::to_string(phase.ends - 1) + ")",
                                      phase.ends - 1);
        }
    }
    if (!options_.log) {
        return;
    }
    for (const auto& core : chip_->cores()) {
        if (own_ || std::find(cores_.begin(), cores_.end(), core.get()) != cores_.end())
            out_ << "--- log of " << core->name() << " ---\n" << core->log();
    }
}

int RunProgramBeside(JobContext& context, std::string_view program,
                     const std::vector<std::string>& arguments) {
    std::ostream& out = context.out();
    const std::filesystem::path helper =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / program;
    if (!std::filesystem::exists(helper)) {
        out << program << ": " << helper.string() << " is missing; it is built with socsim\n";
        return 1;
    }
    // `argv` points into these strings, so `words` must not change once the pointers are taken.
    std::vector<std::string> words = {helper.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    int output[2];
    if (pipe(output) != 0) {
        out << program << ": cannot make a pipe\n";
        return 1;
    }
    // The program dies with socsim, whatever ends socsim, and so does the QEMU it started.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, its death would send no signal; a changed
        // parent shows that case.
        if (getppid() != parent)
            _exit(127);
        if (dup2(output[1], STDOUT_FILENO) < 0 || dup2(output[1], STDERR_FILENO) < 0)
            _exit(126);
        close(output[0]);
        close(output[1]);
        execve(argv[0], argv.data(), environ);
        // Reached only when execve fails. _exit leaves the output buffers copied from the parent
        // unflushed, which would otherwise print twice.
        _exit(127);
    }
    // While the parent held this end open, read would never report the end of the output.
    close(output[1]);
    if (pid < 0) {
        close(output[0]);
        out << program << ": cannot run " << helper.string() << "\n";
        return 1;
    }
    char buffer[4096];
    for (;;) {
        // Zero means that every write end is closed; an interrupted read is tried again.
        const ssize_t n = read(output[0], buffer, sizeof buffer);
        if (n > 0)
            out.write(buffer, n).flush();
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(output[0]);
    int status = 0;
    // Waits only after draining the pipe, since a child blocked on a full pipe would never exit.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        out << program << ": killed by signal " << WTERMSIG(status) << "\n";
        return 1;
    }
    // An exit status of 3 comes back as 3, so the child's own 126 and 127 reach the caller too.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace sim::cli
