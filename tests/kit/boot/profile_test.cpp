// The emulated core's instruction profile over a phase of the kit's boot image: 10,000 semaphore
// round trips between two threads. Its count agrees with the core's own clock, every instruction
// lands in a function, and the functions are the ones that the round trip runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "sim/core/emulated/emulated_core.h"
#include "sim/core/emulated/instruction_profile.h"
#include "tests/kit/boot/device/board.h"

namespace kit_boot {
namespace {

using sim::emulated::InstructionProfile;

const InstructionProfile::Line* Find(const std::vector<InstructionProfile::Line>& lines,
                                     const std::string& prefix) {
    auto found = std::find_if(lines.begin(), lines.end(), [&](const InstructionProfile::Line& l) {
        return l.function.starts_with(prefix);
    });
    return found == lines.end() ? nullptr : &*found;
}

TEST(InstructionProfile, CountsTheRoundTripsOfTheBootImageByFunction) {
    if (!InstructionProfile::Available() || !std::filesystem::exists(ImagePath(14)))
        GTEST_SKIP() << "needs the counting plugin (tools preset) and the aarch64 images";
    InstructionProfile profile;
    sim::Chip chip;
    sim::Bus& bus = chip.AddBus("kit");
    sim::Core& core = chip.AddCore(std::make_unique<sim::emulated::EmulatedCore>(
        "kit", chip.clock(), bus, sim::emulated::EmulatedCoreOptions{.profile = &profile}));
    Board board(chip, bus, core, nullptr);
    board.Boot(14, kLoadedElsewhere);
    ASSERT_TRUE(chip.RunFor(sim::Milliseconds(50), [&] { return board.port.Count(kRunning); }));
    board.port.Give(kBenchSemaphore);
    ASSERT_TRUE(chip.RunFor(sim::Seconds(1), [&] { return board.port.Count(kBenchStart); }));
    const InstructionProfile::Counts start = profile.Snapshot();
    ASSERT_TRUE(chip.RunFor(sim::Seconds(1), [&] { return board.port.Count(kBenchEnd); }));
    const InstructionProfile::Counts end = profile.Snapshot();

    // One firmware instruction is one nanosecond of the core's time: the phase between the two
    // reports. The clock runs about 3 % ahead of the instructions counted one by one (10 in a
    // round trip of 299; docs/performance.md), so the bound is 5 %: a count that doubled or lost
    // a kind of instruction is far outside it.
    const sim::Time phase = board.port.reports().back().time - [&] {
        for (const PortReport& r : board.port.reports())
            if (r.code == kBenchStart)
                return r.time;
        return sim::Time{0};
    }();
    const uint64_t counted = end.total - start.total;
    EXPECT_NEAR(static_cast<double>(counted), static_cast<double>(phase), phase * 0.05);

    const std::vector<InstructionProfile::Line> lines = profile.Functions(start, end);
    const uint64_t attributed = std::accumulate(
        lines.begin(), lines.end(), uint64_t{0},
        [](uint64_t sum, const InstructionProfile::Line& l) { return sum + l.self; });
    EXPECT_EQ(attributed, counted);
    EXPECT_EQ(Find(lines, "(no function symbol)"), nullptr);

    // Each round trip signals once and waits once, and switches twice through the assembly
    // routine, which a label of its own names.
    for (const char* name :
         {"PLX_semaphore_signal", "PLX_semaphore_wait", "_plx_arch_switch_from_thread"}) {
        const InstructionProfile::Line* line = Find(lines, name);
        ASSERT_NE(line, nullptr) << name;
        EXPECT_GE(line->self, kBenchRoundTrips) << name;
    }
    // The signal's calls include the switch into the waiter and back.
    const InstructionProfile::Line* signal = Find(lines, "PLX_semaphore_signal");
    EXPECT_GT(signal->withCallees,
              signal->self + Find(lines, "_plx_arch_switch_from_thread")->self);
}

}  // namespace
}  // namespace kit_boot
