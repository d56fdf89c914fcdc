#include "sim/fuzz/booted_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/core/memory.h"
#include "sim/core/spin_watch.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define SIM_FUZZ_LSAN 1
#endif
#endif

// The coverage counters that the instrumented build keeps, one section for the whole program.
// Without instrumentation (the corpus replay) there are none.
extern "C" {
extern uint8_t __start___sancov_cntrs[] __attribute__((weak));
extern uint8_t __stop___sancov_cntrs[] __attribute__((weak));
}

// What the booted state's process runs between inputs counts no edges of its own: every child
// starts from the counters it leaves, which hold none once the process has started, so that a
// child's counters are its input's alone.
#define SIM_FUZZ_UNCOUNTED __attribute__((no_sanitize("coverage")))

namespace sim::fuzz {

void KeepBegin() {
#ifdef SIM_FUZZ_LSAN
    __lsan_disable();
#endif
}

void KeepEnd() {
#ifdef SIM_FUZZ_LSAN
    __lsan_enable();
#endif
}

namespace {

struct Counters {
    uint8_t* start = __start___sancov_cntrs;
    size_t size = start && +__stop___sancov_cntrs > start
                      ? static_cast<size_t>(__stop___sancov_cntrs - start)
                      : 0;
    // Shared with every child: where it leaves its counters before it exits.
    uint8_t* shared = nullptr;

    Counters() {
        if (!size)
            return;
        void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) {
            std::perror("fuzz: shared counters");
            std::abort();
        }
        shared = static_cast<uint8_t*>(map);
    }
};

// An input as the fuzzer's process sends it, its bytes after it.
struct Request {
    Runner run;
    uint64_t size;
};

// How the input's child ended, as the booted state's process answers.
struct Answer {
    enum Kind : int32_t { kPassed, kSignalled, kExited } kind;
    int32_t value;
};

void* (*makeBooted)() = nullptr;

struct Server {
    pid_t pid = 0;
    int requests = -1;
    int replies = -1;
};

Counters* counters = nullptr;
Server server;

SIM_FUZZ_UNCOUNTED bool ReadAll(int fd, void* to, size_t bytes) {
    auto* at = static_cast<uint8_t*>(to);
    while (bytes) {
        const ssize_t got = read(fd, at, bytes);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        at += got;
        bytes -= static_cast<size_t>(got);
    }
    return true;
}

SIM_FUZZ_UNCOUNTED bool WriteAll(int fd, const void* from, size_t bytes) {
    const auto* at = static_cast<const uint8_t*>(from);
    while (bytes) {
        const ssize_t put = write(fd, at, bytes);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        at += put;
        bytes -= static_cast<size_t>(put);
    }
    return true;
}

// Children that said they passed and are still ending: a child's exit unmaps the whole booted
// state, and nothing need wait for it.
constexpr size_t kMostEnding = 64;
pid_t ending[kMostEnding];
size_t endingCount = 0;

SIM_FUZZ_UNCOUNTED void ReapEnded(bool all) {
    size_t kept = 0;
    for (size_t i = 0; i < endingCount; i++) {
        int status = 0;
        pid_t got;
        while ((got = waitpid(ending[i], &status, all ? 0 : WNOHANG)) < 0 && errno == EINTR) {
        }
        if (got == 0)
            ending[kept++] = ending[i];
    }
    endingCount = kept;
}

// The child of one input: the booted state, the input, and its counters left where the fuzzer's
// process takes them.
[[noreturn]] SIM_FUZZ_UNCOUNTED void RunChild(pid_t server, int passed, Runner run,
                                              std::span<const uint8_t> input, void* booted) {
    sim::SpinWatch::ForgetWatchInChild();
    // A child whose server went (the fuzzer's time-out, say) goes too.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != server)
        _exit(1);
    // The firmware's RAM lies in files that the blocks share with other processes; the input's
    // writes to it must not reach the booted state that the next input starts from.
    sim::Ram::KeepWritesPrivate();
    run(booted, input);
    if (counters->size)
        std::memcpy(counters->shared, counters->start, counters->size);
    std::fflush(nullptr);
    const char done = 1;
    if (write(passed, &done, 1) != 1)
        _exit(1);
    _exit(0);
}

// The booted state's process: a child for each input that the fuzzer's process sends, and how it
// ended sent back. It ends with the fuzzer's process.
[[noreturn]] SIM_FUZZ_UNCOUNTED void Serve(void* booted, int requests, int replies) {
    // Never null, as the fuzzer's own buffer is not, an empty input's included.
    size_t room = 1;
    auto* bytes = static_cast<uint8_t*>(std::malloc(room));
    const pid_t self = getpid();
    for (;;) {
        Request request;
        if (!ReadAll(requests, &request, sizeof request))
            _exit(0);
        if (request.size > room) {
            bytes = static_cast<uint8_t*>(std::realloc(bytes, request.size));
            room = request.size;
        }
        if (!ReadAll(requests, bytes, request.size))
            _exit(0);
        ReapEnded(endingCount == kMostEnding);
        std::fflush(nullptr);
        // The child writes one byte here once its input has passed and its counters are back; an
        // end of file without it is a child that ended before.
        int passed[2];
        if (pipe2(passed, O_CLOEXEC) != 0) {
            std::perror("fuzz: pipe");
            std::abort();
        }
        // Forked without the fork handlers: the address checker's own lock and unlock every
        // bucket of its stack store on both sides of a fork, a write to a thousand pages that
        // each side then copies. They guard the checker's tables against another thread in the
        // middle of a change, and this process has no other thread.
        const pid_t child = _Fork();
        if (child < 0) {
            std::perror("fuzz: fork");
            std::abort();
        }
        if (child == 0) {
            close(passed[0]);
            close(requests);
            close(replies);
            RunChild(self, passed[1], request.run, {bytes, request.size}, booted);
        }
        close(passed[1]);
        char done = 0;
        ssize_t got;
        while ((got = read(passed[0], &done, 1)) < 0 && errno == EINTR) {
        }
        close(passed[0]);
        Answer answer{Answer::kPassed, 0};
        if (got == 1) {
            ending[endingCount++] = child;
        } else {
            int status = 0;
            while (waitpid(child, &status, 0) < 0) {
                if (errno != EINTR) {
                    std::perror("fuzz: waitpid");
                    std::abort();
                }
            }
            answer = WIFSIGNALED(status) ? Answer{Answer::kSignalled, WTERMSIG(status)}
                                         : Answer{Answer::kExited, WEXITSTATUS(status)};
        }
        if (!WriteAll(replies, &answer, sizeof answer))
            _exit(0);
    }
}

void StartServer() {
    if (!makeBooted) {
        std::fprintf(stderr, "fuzz: no booted state registered\n");
        std::abort();
    }
    static Counters made;
    counters = &made;
    void* const booted = Keep(makeBooted);
    int requests[2];
    int replies[2];
    if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(replies, O_CLOEXEC) != 0) {
        std::perror("fuzz: pipe");
        std::abort();
    }
    std::fflush(nullptr);
    const pid_t parent = getpid();
    // Without the fork handlers, as each input's fork: the spin watch's thread only sleeps and
    // reads counters, so nothing of this process is ever half changed.
    const pid_t pid = _Fork();
    if (pid < 0) {
        std::perror("fuzz: fork");
        std::abort();
    }
    if (pid == 0) {
        close(requests[1]);
        close(replies[0]);
        sim::SpinWatch::ForgetWatchInChild();
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        if (counters->size)
            std::memset(counters->start, 0, counters->size);
        Serve(booted, requests[0], replies[1]);
    }
    close(requests[0]);
    close(replies[1]);
    server = {pid, requests[1], replies[0]};
}

}  // namespace

void RegisterBootedState(void* (*make)()) {
    if (makeBooted && makeBooted != make) {
        std::fprintf(stderr, "fuzz: a program has one booted state\n");
        std::abort();
    }
    makeBooted = make;
}

void RunInBootedChild(Runner run, std::span<const uint8_t> input) {
    if (!server.pid)
        StartServer();
    const Request request{run, input.size()};
    Answer answer;
    if (!WriteAll(server.requests, &request, sizeof request) ||
        !WriteAll(server.requests, input.data(), input.size()) ||
        !ReadAll(server.replies, &answer, sizeof answer)) {
        std::fprintf(stderr, "fuzz: the booted state's process ended\n");
        std::abort();
    }
    switch (answer.kind) {
    case Answer::kPassed:
        // The child's counts come on top of what this process counted for the input before it
        // sent it, as one process running both would have counted.
        for (size_t i = 0; i < counters->size; i++)
            counters->start[i] = static_cast<uint8_t>(counters->start[i] + counters->shared[i]);
        return;
    case Answer::kSignalled:
        std::fprintf(stderr, "fuzz: the input's process died of signal %d\n", answer.value);
        std::abort();
    case Answer::kExited:
        if (answer.value == 0)
            return;
        std::fprintf(stderr, "fuzz: the input's process exited with %d\n", answer.value);
        std::abort();
    }
}

}  // namespace sim::fuzz

// The fuzzer's start-up hook: the booted state's process is made here, before the fuzzer makes
// its corpus, so that it forks without them. A target with a hook of its own makes it at its
// first input instead.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int*, char***) {
    if (sim::fuzz::makeBooted && !sim::fuzz::server.pid)
        sim::fuzz::StartServer();
    return 0;
}
