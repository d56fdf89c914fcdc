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
#include <vector>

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

namespace sim::fuzz {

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

}  // namespace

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

// Children that said they passed and are still ending: a child's exit unmaps the whole booted
// state, about a quarter of an input's time, and this process need not wait for it to go on.
std::vector<pid_t> ending;

void ReapEnded() {
    std::erase_if(ending, [](pid_t child) {
        int status = 0;
        const pid_t got = waitpid(child, &status, WNOHANG);
        return got == child || (got < 0 && errno != EINTR);
    });
}

// Waits for a child that did not say it passed, and aborts unless it exited with 0.
void WaitForUnfinished(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            std::perror("fuzz: waitpid");
            std::abort();
        }
    }
    if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "fuzz: the input's process died of signal %d\n", WTERMSIG(status));
        std::abort();
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "fuzz: the input's process exited with %d\n", WEXITSTATUS(status));
        std::abort();
    }
}

}  // namespace

void InForkedChild(const std::function<void()>& input) {
    static Counters counters;
    ReapEnded();
    std::fflush(nullptr);
    // The child writes one byte here once its input has passed and its counters are back; an end
    // of file without it is a child that ended before.
    int passed[2];
    if (pipe2(passed, O_CLOEXEC) != 0) {
        std::perror("fuzz: pipe");
        std::abort();
    }
    const pid_t parent = getpid();
    // Forked without the fork handlers: the address checker's own lock and unlock every bucket
    // of its stack store on both sides of a fork, a write to a thousand pages that each side then
    // copies, a sixth of an input's page faults. They guard the checker's tables against another
    // thread in the middle of a change; this process's other threads (the fuzzer's memory watch,
    // the spin watch) only sleep and read counters, so nothing is ever half changed here. The one
    // handler of our own, the spin watch's, is called below.
    const pid_t child = _Fork();
    if (child < 0) {
        std::perror("fuzz: fork");
        std::abort();
    }
    if (child == 0) {
        close(passed[0]);
        sim::SpinWatch::ForgetWatchInChild();
        // A child whose parent went (the fuzzer's time-out, say) goes too.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        // The firmware's RAM lies in files that the blocks share with other processes; the
        // input's writes to it must not reach the booted state that the next input starts from.
        sim::Ram::KeepWritesPrivate();
        input();
        if (counters.size)
            std::memcpy(counters.shared, counters.start, counters.size);
        std::fflush(nullptr);
        const char done = 1;
        if (write(passed[1], &done, 1) != 1)
            _exit(1);
        _exit(0);
    }
    close(passed[1]);
    char done = 0;
    ssize_t got;
    while ((got = read(passed[0], &done, 1)) < 0 && errno == EINTR) {
    }
    close(passed[0]);
    if (got == 1) {
        ending.push_back(child);
    } else {
        WaitForUnfinished(child);
        return;
    }
    if (counters.size)
        std::memcpy(counters.start, counters.shared, counters.size);
}

}  // namespace sim::fuzz
