#pragma once

// How deep each thread of a kit firmware has reached into its stack, from the watermarks of its
// threads: in a snapshot of its crash log, or in its statistics report ("Used stack" and "Total
// stack", a slot for each thread), which the host asks for while the firmware runs on.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/clock.h"
#include "sim/core/emulated/image.h"
#include "sim/host/kit/crashlog.h"
#include "sim/host/kit/kit_host.h"

namespace sim::host::kit {

struct StackUse {
    std::string name;
    uint64_t used = 0;        // Bytes, the deepest the thread has reached.
    uint64_t size = 0;        // Bytes.
    bool interrupts = false;  // The interrupt stack, not a thread's.

    // The margin every thread keeps on the processor.
    bool WithinThreeQuarters() const { return used * 4 <= size * 3; }
};

// The name of the report's last stack slot, the interrupt stack.
inline constexpr const char* kInterruptStack = "the interrupt handlers";

// The threads of a crash log, each with the watermark of its stack.
std::vector<StackUse> StackUses(const CrashLog& log);
// The slots of the report's two stack channels that name a stack.
std::vector<StackUse> StackUses(const std::vector<ReportChannel>& report);

// Asks `kit` for a snapshot of its crash log and a refresh of its report, and waits for them with
// `runUntil`: the crash log's threads and the report's interrupt stack, or where the firmware has
// no crash-log endpoint the report's slots; nothing when neither came in time.
using RunUntil = std::function<bool(const std::function<bool()>& done, Time within)>;
std::optional<std::vector<StackUse>> ReadStackUses(KitHost& kit, const RunUntil& runUntil);

// The stacks of the kit firmware loaded from `image`, read in its RAM behind `bus` as the core
// left it, with no buffer or message of the firmware's: each thread of the scheduler's table with
// its stack, and the interrupt stack the image lays out, each measured by the kit's watermark from
// its lowest word up. Nothing when the image names no scheduler or interrupt stack, or a record
// lies outside the image's RAM.
std::optional<std::vector<StackUse>> StackUsesInMemory(const emulated::Image& image, Bus& bus);

// "the stack of NAME: USED of SIZE bytes (P %)", for a job's account.
std::string Describe(const StackUse& use);

}  // namespace sim::host::kit
