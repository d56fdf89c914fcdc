#include "sim/host/kit/stack_use.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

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

namespace {

// What the kit fills a stack with before anything runs on it.
constexpr char kWatermark[8] = {'P', 'L', 'X', 'S', 'T', 'A', 'C', 'K'};

// The kit's records as its image lays them out, 64-bit and naturally aligned: the scheduler's
// state up to its table of threads (a thread's record by its id, null where none), and a
// thread's record up to its stack.
struct SchedulerRecord {
    uint64_t current, readyBitmap;
    uint64_t ready[64][2];
    uint32_t readyCount;
    uint64_t lockWaiters[2], wordWaiters[2];
    bool reschedulePending, rearmQuantum, sectionRegistered;
    uint32_t quantumUs;
    uint64_t quantumTimer[6];
    uint64_t armQuantum, cancelQuantum, threadExitHook;
    uint64_t threads;
    uint32_t threadSlots;
};
struct ThreadRecord {
    uint64_t next, link;
    uint32_t id;
    uint64_t waitObject, name;
    uint8_t effectivePriority, basePriority, state, timeSlicing;
    bool waitAborted, usesFloatingPoint, ownsStack;
    uint64_t stackBase, stackSize;
};

// The image's RAM, addressed as the image runs: it is linked where it runs and lies, the heap
// behind it, where the host loaded it.
class ImageMemory {
public:
    ImageMemory(const emulated::Image& image, Bus& bus) : image_(image), bus_(bus) {}

    const uint8_t* At(uint64_t address, uint64_t size) const {
        if (address < image_.linkAddress())
            return nullptr;
        return bus_.Find(address - image_.linkAddress() + image_.loadAddress(), size);
    }
    template <typename T>
    std::optional<T> Read(uint64_t address) const {
        const uint8_t* p = At(address, sizeof(T));
        if (!p)
            return std::nullopt;
        T value;
        std::memcpy(&value, p, sizeof(T));
        return value;
    }
    std::string Text(uint64_t address) const {
        std::string text;
        for (const uint8_t* p; text.size() < 64 && (p = At(address + text.size(), 1)) && *p;)
            text.push_back(static_cast<char>(*p));
        return text;
    }
    // The deepest that [base, base + size) has been used, scanning the watermark up from its base.
    std::optional<uint64_t> Used(uint64_t base, uint64_t size) const {
        const uint8_t* bytes = At(base, size);
        if (!bytes)
            return std::nullopt;
        uint64_t offset = 0;
        while (offset + sizeof(kWatermark) <= size &&
               std::memcmp(bytes + offset, kWatermark, sizeof(kWatermark)) == 0)
            offset += sizeof(kWatermark);
        return size - offset;
    }

private:
    const emulated::Image& image_;
    Bus& bus_;
};

}  // namespace

std::optional<std::vector<StackUse>> StackUsesInMemory(const emulated::Image& image, Bus& bus) {
    const auto scheduler = image.SymbolAddress("plx_scheduler");
    const auto irqBase = image.SymbolAddress("_plx_irq_stack_base");
    const auto irqTop = image.SymbolAddress("_plx_irq_stack_top");
    if (!scheduler || !irqBase || !irqTop || *irqTop <= *irqBase)
        return std::nullopt;
    const ImageMemory memory(image, bus);
    const auto table = memory.Read<uint64_t>(*scheduler + offsetof(SchedulerRecord, threads));
    const auto slots = memory.Read<uint32_t>(*scheduler + offsetof(SchedulerRecord, threadSlots));
    if (!table || !slots)
        return std::nullopt;
    std::vector<StackUse> uses;
    for (uint32_t id = 0; id < *slots; id++) {
        const auto thread = memory.Read<uint64_t>(*table + 8ull * id);
        if (!thread)
            return std::nullopt;
        if (*thread == 0)
            continue;
        const auto name = memory.Read<uint64_t>(*thread + offsetof(ThreadRecord, name));
        const auto base = memory.Read<uint64_t>(*thread + offsetof(ThreadRecord, stackBase));
        const auto size = memory.Read<uint64_t>(*thread + offsetof(ThreadRecord, stackSize));
        if (!name || !base || !size)
            return std::nullopt;
        if (*size == 0)
            continue;
        const auto used = memory.Used(*base, *size);
        if (!used)
            return std::nullopt;
        uses.push_back({*name ? memory.Text(*name) : "", *used, *size});
    }
    const auto used = memory.Used(*irqBase, *irqTop - *irqBase);
    if (!used)
        return std::nullopt;
    uses.push_back({kInterruptStack, *used, *irqTop - *irqBase, true});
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
