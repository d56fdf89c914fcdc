// What the kit's thread switches cost on the emulated core, in firmware instructions (one
// instruction is one nanosecond of its virtual time). A round trip: a thread signals a semaphore
// (or sends a 16-byte message), a waiting thread of higher priority runs and blocks again, and the
// first goes on; the mean of 10,000, alone and with 60 more threads blocked elsewhere. The
// interrupt figure runs from the report before a software-raised interrupt to the report of the
// thread that its handler wakes, and includes raising it.
//
// Prints "name value" lines. With --profile it prints instead where the instructions of one
// semaphore and one queue round trip go, by function.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/core/emulated/emulated_core.h"
#include "tests/kit/boot/device/board.h"

namespace kit_boot {
namespace {

constexpr uint32_t kBystanders = 60;

[[noreturn]] void Fail(const sim::Core& core, const std::string& what) {
    std::fprintf(stderr, "kit bench: %s\n%s", what.c_str(), core.Report().c_str());
    std::exit(1);
}

// Boots the 16 KB image, runs `command` and returns the reports it made. With `profile`, prints
// where the instructions from the benchmark's start to its end went, per round trip.
struct ProfileRequest {
    sim::emulated::InstructionProfile* profile = nullptr;
    const char* title = nullptr;
    uint32_t startCode = kBenchStart;  // The report from which the phase runs, to the end.
    uint32_t repeats = kBenchRoundTrips;
};

std::vector<PortReport> Run(uint32_t command, uint32_t parameter, ProfileRequest request = {}) {
    sim::emulated::InstructionProfile* profile = request.profile;
    sim::Chip chip;
    sim::Bus& bus = chip.AddBus("kit");
    sim::Core& core = chip.AddCore(std::make_unique<sim::emulated::EmulatedCore>(
        "kit", chip.clock(), bus, sim::emulated::EmulatedCoreOptions{.profile = profile}));
    Board board(chip, bus, core, nullptr);
    board.Boot(14, kLoadedElsewhere);
    if (!chip.RunFor(sim::Milliseconds(50), [&] { return board.port.Count(kRunning) == 1; }))
        Fail(core, "the image did not come up");
    board.port.Give(command, parameter);
    sim::emulated::InstructionProfile::Counts start;
    if (profile) {
        if (!chip.RunFor(sim::Seconds(1), [&] { return board.port.Count(request.startCode) >= 1; }))
            Fail(core, "the benchmark did not start");
        start = profile->Snapshot();
    }
    if (!chip.RunFor(sim::Seconds(1), [&] { return board.port.Count(kBenchEnd) == 1; }))
        Fail(core, "the benchmark did not end");
    if (profile) {
        std::printf("%s",
                    profile->Report(start, profile->Snapshot(), 20, request.title, request.repeats)
                        .c_str());
    }
    return board.port.reports();
}

uint64_t TimeOf(const std::vector<PortReport>& reports, uint32_t code) {
    for (const PortReport& report : reports)
        if (report.code == code)
            return report.time;
    return 0;
}

uint64_t RoundTrip(uint32_t command, uint32_t bystanders) {
    const std::vector<PortReport> reports = Run(command, bystanders);
    return (TimeOf(reports, kBenchEnd) - TimeOf(reports, kBenchStart)) / kBenchRoundTrips;
}

uint64_t InterruptToThread() {
    const std::vector<PortReport> reports = Run(kBenchInterrupt, 0);
    uint64_t total = 0;
    uint64_t count = 0;
    sim::Time raised = 0;
    for (const PortReport& report : reports) {
        if (report.code == kInterruptRaised) {
            raised = report.time;
        } else if (report.code == kInterruptThreadRuns && raised) {
            total += report.time - raised;
            ++count;
            raised = 0;
        }
    }
    return count ? total / count : 0;
}

}  // namespace
}  // namespace kit_boot

int main(int argc, char** argv) {
    using namespace kit_boot;
    if (!std::filesystem::exists(ImagePath(14))) {
        std::fprintf(stderr, "kit bench: %s is not built\n", ImagePath(14).c_str());
        return 1;
    }
    if (argc == 2 && std::string(argv[1]) == "--profile") {
        if (!sim::emulated::InstructionProfile::Available()) {
            std::fprintf(stderr, "kit bench: the counting plugin is not built\n");
            return 1;
        }
        sim::emulated::InstructionProfile semaphore;
        Run(kBenchSemaphore, 0, {&semaphore, "one semaphore round trip (mean of 10,000)"});
        std::printf("\n");
        sim::emulated::InstructionProfile queue;
        Run(kBenchQueue, 0, {&queue, "one queue round trip (mean of 10,000)"});
        std::printf("\n");
        sim::emulated::InstructionProfile interrupt;
        Run(kBenchInterrupt, 0,
            {&interrupt, "one software interrupt to its thread and back (mean of 1,000)",
             kInterruptRaised, kBenchInterrupts});
        return 0;
    }
    std::printf("kit.semaphore_round_trip %llu\n",
                static_cast<unsigned long long>(RoundTrip(kBenchSemaphore, 0)));
    std::printf("kit.semaphore_round_trip_60_blocked %llu\n",
                static_cast<unsigned long long>(RoundTrip(kBenchSemaphore, kBystanders)));
    std::printf("kit.queue_round_trip %llu\n",
                static_cast<unsigned long long>(RoundTrip(kBenchQueue, 0)));
    std::printf("kit.queue_round_trip_60_blocked %llu\n",
                static_cast<unsigned long long>(RoundTrip(kBenchQueue, kBystanders)));
    std::printf("kit.interrupt_to_thread %llu\n",
                static_cast<unsigned long long>(InterruptToThread()));
    return 0;
}
