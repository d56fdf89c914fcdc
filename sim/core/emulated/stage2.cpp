#include "sim/core/emulated/stage2.h"

#include <fmt/format.h>

#include "sim/core/failure.h"

namespace sim::emulated {
namespace {

constexpr uint64_t kValid = 1;
constexpr uint64_t kTable = 3;  // A table, at levels 1 and 2.
constexpr uint64_t kPage = 3;   // A page, at level 3.
constexpr uint64_t kBlock = 1;  // A block, at levels 1 and 2.
// Normal write-back memory, read-write, inner shareable, accessed.
constexpr uint64_t kMemory = 0xFull << 2 | 3ull << 6 | 3ull << 8 | 1ull << 10;
constexpr uint64_t kAddressMask = ((uint64_t{1} << 48) - 1) & ~(kStage2Page - 1);

constexpr uint64_t kLevelShift[4] = {39, 30, 21, 12};

}  // namespace

Stage2Tables BuildStage2(const std::vector<Stage2Window>& windows, uint64_t tablesAddress,
                         size_t maxTables) {
    Stage2Tables result;
    // Entries are referred to while tables are added: the tables must not move.
    result.tables.reserve(maxTables);
    result.tables.emplace_back();
    result.tables[0].fill(0);

    // Descends from table 0 to the table at `level` for `address`, making tables on the way.
    const auto tableFor = [&](uint64_t address, int level) -> std::array<uint64_t, 512>& {
        size_t table = 0;
        for (int l = 1; l < level; ++l) {
            uint64_t& entry = result.tables[table][(address >> kLevelShift[l]) & 511];
            if ((entry & kValid) == 0) {
                if (result.tables.size() >= maxTables) {
                    Fail(fmt::format(
                        "the emulated core's memory map needs more than {} stage 2 tables",
                        maxTables));
                }
                result.tables.emplace_back();
                result.tables.back().fill(0);
                entry = (tablesAddress + (result.tables.size() - 1) * kStage2Page) | kTable;
            } else if ((entry & 3) == kBlock) {
                Fail(fmt::format("RAM windows overlap at {:#x}", address));
            }
            table = ((entry & kAddressMask) - tablesAddress) / kStage2Page;
        }
        return result.tables[table];
    };

    for (const Stage2Window& w : windows) {
        if (w.firmwareAddress % kStage2Page || w.qemuAddress % kStage2Page ||
            w.size % kStage2Page) {
            Fail(fmt::format("RAM at {:#x} (+{:#x}) is not in whole 4 KB pages", w.firmwareAddress,
                             w.size));
        }
        if (w.firmwareAddress + w.size > (uint64_t{1} << kStage2AddressBits) ||
            w.firmwareAddress + w.size < w.firmwareAddress) {
            Fail(fmt::format(
                "RAM at {:#x} (+{:#x}) lies beyond the emulated core's {}-bit addresses",
                w.firmwareAddress, w.size, kStage2AddressBits));
        }
        uint64_t done = 0;
        while (done < w.size) {
            const uint64_t in = w.firmwareAddress + done;
            const uint64_t out = w.qemuAddress + done;
            const uint64_t left = w.size - done;
            // The largest block that both addresses are aligned to and that fits.
            int level = 3;
            for (int l = 1; l < 3; ++l) {
                const uint64_t span = uint64_t{1} << kLevelShift[l];
                if (in % span == 0 && out % span == 0 && left >= span) {
                    level = l;
                    break;
                }
            }
            uint64_t& entry = tableFor(in, level)[(in >> kLevelShift[level]) & 511];
            if (entry & kValid)
                Fail(fmt::format("RAM windows overlap at {:#x}", in));
            entry = out | kMemory | (level == 3 ? kPage : kBlock);
            done += uint64_t{1} << kLevelShift[level];
        }
    }

    // T0SZ 25 (39 bits), SL0 1 (start at level 1), write-back walks, inner shareable, 4 KB
    // granule, 40-bit output addresses.
    result.vtcr = (64 - kStage2AddressBits) | 1u << 6 | 1u << 8 | 1u << 10 | 3u << 12 | 0u << 14 |
                  2u << 16 | 1u << 31;
    return result;
}

}  // namespace sim::emulated
