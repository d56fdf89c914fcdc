#include "sim/core/spin_watch.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

extern "C" [[gnu::weak]] void __sanitizer_print_stack_trace();

namespace sim {
namespace {

std::atomic<uint64_t> steps{0};
std::atomic<bool> inside{false};
std::atomic<const char*> coreName{""};
std::atomic<int64_t> limitMilliseconds{SpinWatch::kDefaultLimit.count()};
pthread_t firmwareThread;

// Runs on the spinning firmware's own stack, so that the trace shows where it spins.
void Report(int) {
    const char* name = coreName.load();
    char text[160];
    const int n = std::snprintf(text, sizeof text,
                                "%s: the firmware spins: %lld ms of real time without touching a "
                                "device, the counter or waiting\n",
                                name, static_cast<long long>(limitMilliseconds.load()));
    [[maybe_unused]] auto written = write(STDERR_FILENO, text, static_cast<size_t>(n));
    if (__sanitizer_print_stack_trace != nullptr) {
        __sanitizer_print_stack_trace();
    }
    _exit(70);
}

// Set by the watching thread once it runs its own code, past the runtime's set-up of a new thread.
std::atomic<bool> watchRuns{false};

void Watch() {
    watchRuns.store(true);
    uint64_t seen = steps.load();
    auto since = std::chrono::steady_clock::now();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const uint64_t now = steps.load();
        if (!inside.load() || now != seen) {
            seen = now;
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since >=
                   std::chrono::milliseconds(limitMilliseconds.load())) {
            pthread_kill(firmwareThread, SIGUSR2);
            return;
        }
    }
}

// Whether this process has its watching thread. A child forked from a process that had one has
// none (fork copies only the calling thread), so the child's first Enter starts its own.
std::atomic<bool> watching{false};

}  // namespace

void SpinWatch::ForgetWatchInChild() {
    watching.store(false);
}

void SpinWatch::Enter(const char* core) {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action{};
        action.sa_handler = &Report;
        sigaction(SIGUSR2, &action, nullptr);
        pthread_atfork(nullptr, nullptr, [] { ForgetWatchInChild(); });
    });
    if (!watching.exchange(true)) {
        // A thread that is still being set up may hold the runtime's locks; a fork without the fork
        // handlers at that moment (a fuzz target forks each input right after its boot) would give
        // the child those locks held for good. So Enter returns only once the thread runs.
        watchRuns.store(false);
        std::thread(&Watch).detach();
        while (!watchRuns.load())
            std::this_thread::yield();
    }
    firmwareThread = pthread_self();
    coreName.store(core);
    steps.fetch_add(1, std::memory_order_relaxed);
    inside.store(true);
}

void SpinWatch::SetLimit(std::chrono::milliseconds limit) {
    limitMilliseconds = limit.count();
}

void SpinWatch::Progress() {
    steps.fetch_add(1, std::memory_order_relaxed);
}

void SpinWatch::Leave() {
    inside.store(false);
    steps.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace sim
