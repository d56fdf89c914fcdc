#include "sim/fuzz/booted_process.h"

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

void InForkedChild(const std::function<void()>& input) {
    static Counters counters;
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fuzz: fork");
        std::abort();
    }
    if (child == 0) {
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
        _exit(0);
    }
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
    if (counters.size)
        std::memcpy(counters.start, counters.shared, counters.size);
}

}  // namespace sim::fuzz
