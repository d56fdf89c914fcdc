#include "sim/core/emulated/qemu.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sim/core/failure.h"

namespace sim::emulated {
namespace {

// The descriptors as QEMU sees them; the monitor opens the first two by these numbers.
constexpr int kChildRequests = 3;
constexpr int kChildReplies = 4;
constexpr int kChildRam = 5;

std::string Errno(const char* what) {
    return fmt::format("{}: {}", what, std::strerror(errno));
}

// Everything the child does between fork and exec: async-signal-safe calls only.
[[noreturn]] void StartChild(pid_t parent, const char* path, char* const* argv, int requests,
                             int replies, int ram, int errors) {
    // Its own process group, so that a ^C reaches only the simulator, which then takes QEMU down.
    setpgid(0, 0);
    // Dies when the thread that started it ends, which is the simulator's thread that owns the
    // core; a parent already gone before this line is checked for just after it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(127);
    const int sources[] = {requests, replies, ram};
    int high[3];
    for (int i = 0; i < 3; ++i) {
        high[i] = fcntl(sources[i], F_DUPFD, 64);
        if (high[i] < 0)
            _exit(126);
    }
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(errors, 2) < 0)
        _exit(126);
    if (dup2(high[0], kChildRequests) < 0 || dup2(high[1], kChildReplies) < 0 ||
        dup2(high[2], kChildRam) < 0) {
        _exit(126);
    }
    close_range(kChildRam + 1, ~0u, 0);
    execv(path, argv);
    _exit(127);
}

std::string DescribeStatus(int status) {
    if (WIFSIGNALED(status))
        return fmt::format("killed by signal {}", WTERMSIG(status));
    if (WIFEXITED(status))
        return fmt::format("exited with status {}", WEXITSTATUS(status));
    return "stopped";
}

}  // namespace

std::filesystem::path QemuProcess::Executable() {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::filesystem::path candidate =
            std::filesystem::path(rest.substr(0, colon)) / "qemu-system-aarch64";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    return {};
}

QemuProcess::QemuProcess(const QemuOptions& options) : options_(options) {
    const std::filesystem::path qemu = Executable();
    if (qemu.empty()) {
        Fail(
            "qemu-system-aarch64 is not installed (tools/install-deps.sh installs "
            "qemu-system-arm)");
    }
    // A monitor whose simulator is gone must not take the simulator with it.
    signal(SIGPIPE, SIG_IGN);

    arguments_ = {
        qemu.string(),
        "-M",
        "virt,virtualization=on,memory-backend=ram",
        "-object",
        fmt::format("memory-backend-file,id=ram,size={},mem-path=/proc/self/fd/{},share=on",
                    options.ramSize, kChildRam),
        "-cpu",
        "neoverse-n1",
        "-icount",
        "shift=0,sleep=off",
        "-nodefaults",
        "-display",
        "none",
        "-semihosting",
        "-device",
        fmt::format("loader,addr={:#x},cpu-num=0", options.monitorAddress)};
    if (options.waitForDebugger) {
        arguments_.insert(arguments_.end(), {"-S", "-gdb", "tcp:localhost:1234"});
    }
    for (const std::string& plugin : options.plugins)
        arguments_.insert(arguments_.end(), {"-plugin", plugin});
    if (options.replyReadAddress != 0 && options.spin.count() > 0) {
        arguments_.insert(arguments_.end(),
                          {"-plugin", fmt::format("{},at={:#x},fd={},spin_us={}",
                                                  SIM_REPLY_WAIT_PLUGIN, options.replyReadAddress,
                                                  kChildReplies, options.spin.count())});
    }
    std::vector<char*> argv;
    for (auto& a : arguments_)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int requests[2], replies[2];
    if (pipe2(requests, O_CLOEXEC) != 0)
        Fail(Errno("pipe"));
    if (pipe2(replies, O_CLOEXEC) != 0) {
        close(requests[0]);
        close(requests[1]);
        Fail(Errno("pipe"));
    }
    errors_ = memfd_create("qemu-errors", MFD_CLOEXEC);
    const pid_t parent = getpid();
    pid_ = errors_ < 0 ? -1 : fork();
    if (pid_ == 0) {
        StartChild(parent, argv[0], argv.data(), requests[1], replies[0], options.ramFd, errors_);
    }
    close(requests[1]);
    close(replies[0]);
    requests_ = requests[0];
    replies_ = replies[1];
    // Our end only: QEMU opens the pipe anew, with a description of its own.
    fcntl(requests_, F_SETFL, fcntl(requests_, F_GETFL) | O_NONBLOCK);
    if (pid_ < 0) {
        const std::string why = Errno("cannot start qemu-system-aarch64");
        Kill();
        Fail(why);
    }
}

QemuProcess::~QemuProcess() {
    Kill();
}

void QemuProcess::Kill() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    for (int* fd : {&requests_, &replies_, &errors_}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

std::string QemuProcess::ErrorOutput() const {
    std::string text;
    if (errors_ < 0)
        return text;
    char buffer[4096];
    ssize_t n;
    off_t at = 0;
    while (text.size() < 16384 && (n = pread(errors_, buffer, sizeof buffer, at)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
        at += n;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

void QemuProcess::Died(const std::string& what) {
    std::string message = "QEMU " + what;
    if (pid_ > 0) {
        // It closed its end or failed to take a reply: it is on its way out. Give it two seconds
        // of real time to finish, for its exit status.
        int status = 0;
        pid_t done = 0;
        for (int tries = 0; tries < 200 && done == 0; ++tries) {
            done = waitpid(pid_, &status, WNOHANG);
            if (done < 0 && errno == EINTR)
                done = 0;
            if (done == 0)
                usleep(10'000);
        }
        if (done == pid_) {
            message += " (" + DescribeStatus(status) + ")";
            pid_ = -1;
        }
    }
    const std::string said = ErrorOutput();
    if (!said.empty())
        message += ": " + said;
    Kill();
    Fail(message);
}

void QemuProcess::Receive(std::span<uint8_t> bytes) {
    if (requests_ < 0)
        Fail("QEMU is not running");
    size_t got = 0;
    auto waited = std::chrono::seconds(0);
    // Polls first, giving the processor away between reads so that QEMU, or another core's, can
    // run on it; then sleeps.
    const auto spinUntil = std::chrono::steady_clock::now() + options_.spin;
    bool spinning = options_.spin.count() > 0;
    while (got < bytes.size()) {
        if (!spinning) {
            pollfd p{requests_, POLLIN, 0};
            const int ready = poll(&p, 1, 1000);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                Died(Errno("poll"));
            }
            if (ready == 0) {
                if (options_.waitForDebugger)
                    continue;  // A person at gdb takes their time.
                if (++waited >= options_.patience) {
                    Died(fmt::format("stopped answering for {} s", options_.patience.count()));
                }
                continue;
            }
        }
        const ssize_t n = read(requests_, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (spinning) {
                    sched_yield();
                    spinning = std::chrono::steady_clock::now() < spinUntil;
                }
                continue;
            }
            Died(Errno("read"));
        }
        if (n == 0)
            Died("died");
        got += static_cast<size_t>(n);
    }
}

void QemuProcess::Send(std::span<const uint8_t> bytes) {
    if (replies_ < 0)
        Fail("QEMU is not running");
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = write(replies_, bytes.data() + sent, bytes.size() - sent);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Died("died");
        }
        sent += static_cast<size_t>(n);
    }
}

}  // namespace sim::emulated
