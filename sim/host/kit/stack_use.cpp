#include "sim/host/kit/stack_use.h"

#include <algorithm>
#include <cstdio>

namespace sim::host::kit {

std::vector<StackUse> StackUses(const std::vector<ReportChannel>& report) {
    const ReportChannel* used = nullptr;
    const ReportChannel* total = nullptr;
    for (const ReportChannel& c : report) {
        if (c.group == "Used stack")
            used = &c;
        if (c.group == "Total stack")
            total = &c;
    }
    std::vector<StackUse> uses;
    if (!used || !total)
        return uses;
    const size_t slots = std::min(used->values.size(), total->values.size());
    for (size_t slot = 0; slot < slots; slot++) {
        const std::string name = slot < used->stateNames.size() ? used->stateNames[slot] : "";
        // The last slot is the interrupt stack.
        const bool interrupts = slot == slots - 1;
        if (total->values[slot] != 0 && (!name.empty() || interrupts))
            uses.push_back({interrupts ? kInterruptStack : name, used->values[slot],
                            total->values[slot], interrupts});
    }
    return uses;
}

std::vector<StackUse> StackUses(const CrashLog& log) {
    std::vector<StackUse> uses;
    for (const CrashThread& t : log.threads)
        if (t.stackSize != 0)
            uses.push_back({t.name, t.stackUsed, t.stackSize});
    return uses;
}

std::optional<std::vector<StackUse>> ReadStackUses(KitHost& kit, const RunUntil& runUntil) {
    std::optional<std::vector<StackUse>> uses;
    const uint32_t logs = kit.crashLogsReceived();
    kit.RequestCrashLog(PLX_CRASH_HOST_SNAPSHOT);
    if (runUntil([&] { return kit.crashLogsReceived() > logs && kit.crashLog().has_value(); },
                 Milliseconds(50)))
        uses = StackUses(*kit.crashLog());
    // The statistics report: the threads of a firmware without the crash-log endpoint, and the
    // interrupt stack, which a crash log does not hold.
    const uint32_t refreshes = kit.reportRefreshes();
    kit.RequestReportRefresh();
    if (!runUntil([&] { return kit.reportRefreshes() > refreshes; }, Milliseconds(200)))
        return uses;
    const std::vector<StackUse> reported = StackUses(kit.ReadReport());
    if (!uses)
        return reported;
    for (const StackUse& use : reported)
        if (use.interrupts)
            uses->push_back(use);
    return uses;
}

std::string Describe(const StackUse& use) {
    char line[160];
    std::snprintf(
        line, sizeof line, "the stack of %s: %llu of %llu bytes (%.0f %%)", use.name.c_str(),
        static_cast<unsigned long long>(use.used), static_cast<unsigned long long>(use.size),
        use.size ? 100.0 * static_cast<double>(use.used) / static_cast<double>(use.size) : 0.0);
    return line;
}

}  // namespace sim::host::kit
