#include "sim/host/kit/stack_use.h"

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
    for (size_t slot = 0; slot < used->values.size() && slot < total->values.size(); slot++) {
        const std::string name = slot < used->stateNames.size() ? used->stateNames[slot] : "";
        if (total->values[slot] != 0 && !name.empty())
            uses.push_back({name, used->values[slot], total->values[slot]});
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
    const uint32_t logs = kit.crashLogsReceived();
    kit.RequestCrashLog(PLX_CRASH_HOST_SNAPSHOT);
    if (runUntil([&] { return kit.crashLogsReceived() > logs && kit.crashLog().has_value(); },
                 Milliseconds(50)))
        return StackUses(*kit.crashLog());
    // A firmware without the crash-log endpoint: its statistics report.
    const uint32_t refreshes = kit.reportRefreshes();
    kit.RequestReportRefresh();
    if (!runUntil([&] { return kit.reportRefreshes() > refreshes; }, Milliseconds(200)))
        return std::nullopt;
    return StackUses(kit.ReadReport());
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
