/*
 * Checks BuildStage2 from both sides: the tables it returns are walked by a small software
 * translator and compared with expected addresses, and window lists it must refuse are matched
 * against the text of the Failure they raise. Both tests pass kTables as the table address, and
 * the walker subtracts it again to turn a table pointer into an index.
 */
#include "sim/core/emulated/stage2.h"

#include <gtest/gtest.h>

#include <optional>

#include "sim/core/failure.h"

namespace sim::emulated {
namespace {

constexpr uint64_t kTables = 0x4100'4000;  // Where QEMU would find them.

// Walks the tables as the processor does; nullopt where it would fault.
std::optional<uint64_t> Translate(const Stage2Tables& t, uint64_t address) {
    size_t table = 0;
    for (int level = 1; level <= 3; ++level) {
        // Gives 30, 21 and 12 for levels 1, 2 and 3, as each level resolves nine address bits.
        const unsigned shift = 12 + 9 * (3 - level);
        const uint64_t entry = t.tables[table][(address >> shift) & 511];
        if ((entry & 1) == 0)
            return std::nullopt;
        const uint64_t out = entry & 0x0000'FFFF'FFFF'F000;
        // With bit 1 clear, an entry at level 1 or 2 is a block and ends the walk; at level 3 that
        // encoding is invalid and faults.
        if (level == 3 || (entry & 2) == 0) {
            if (level == 3 && (entry & 2) == 0)
                return std::nullopt;
            // The bits below `shift` pass through: 0x103F'FFFC is in the 2 MB block at
            // 0x4060'0000, offset 0x1F'FFFC, which gives 0x407F'FFFC.
            return out + (address & ((uint64_t{1} << shift) - 1));
        }
        // Table n lies n pages after kTables, so a pointer to 0x4100'6000 means table 2.
        table = (out - kTables) / 4096;
        if (table >= t.tables.size())
            return std::nullopt;
    }
    return std::nullopt;
}

TEST(Stage2, PutsEachWindowWhereTheFirmwareExpectsItAndNothingElse) {
    // Address 0, a 2 MB-aligned window that takes blocks, a page-aligned one that needs pages.
    const Stage2Tables t = BuildStage2({{0x0, 0x4020'0000, 0x20'0000},
                                        {0x1000'0000, 0x4040'0000, 0x40'0000},
                                        {0x2000'3000, 0x4080'5000, 0x2000}},
                                       kTables, 12);
    // The addresses probe the edges of the windows, inside and just outside, where a wrong size or
    // block level would show.
    const struct {
        uint64_t address;
        std::optional<uint64_t> expected;
    } cases[] = {
        {0x0, 0x4020'0000},          {0x1F'FFF8, 0x403F'FFF8},    {0x20'0000, std::nullopt},
        {0x1000'0000, 0x4040'0000},  {0x103F'FFFC, 0x407F'FFFC},  {0x1040'0000, std::nullopt},
        {0x2000'2FFC, std::nullopt}, {0x2000'3004, 0x4080'5004},  {0x2000'4FFC, 0x4080'6FFC},
        {0x2000'5000, std::nullopt}, {0x7E00'0000, std::nullopt},  // A device: it faults to the
                                                                   // monitor.
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Translate(t, c.address), c.expected) << std::hex << c.address;
    }
    EXPECT_EQ(t.vtcr & 0x3F, 25u);  // 39-bit addresses
}

TEST(Stage2, RefusesWindowsItCannotMap) {
    // The last case needs four tables: the two pages lie in different gigabytes, so the first uses
    // tables 0 to 2 and the second asks for another level 2 table.
    const struct {
        const char* what;
        std::vector<Stage2Window> windows;
        size_t maxTables;
        const char* message;
    } cases[] = {
        {"unaligned", {{0x1000'0800, 0x4000'0000, 0x1000}}, 12, "whole 4 KB pages"},
        {"overlapping",
         {{0x1000'0000, 0x4000'0000, 0x2000}, {0x1000'1000, 0x4100'0000, 0x1000}},
         12,
         "overlap"},
        {"a block over pages",
         {{0x1000'1000, 0x4000'1000, 0x1000}, {0x1000'0000, 0x4020'0000, 0x20'0000}},
         12,
         "overlap"},
        {"beyond 39 bits", {{0x80'0000'0000, 0x4000'0000, 0x1000}}, 12, "39-bit"},
        {"too many tables",
         {{0x1000, 0x4000'1000, 0x1000}, {0x4000'1000, 0x4000'2000, 0x1000}},
         3,
         "more than 3"},
    };
    for (const auto& c : cases) {
        try {
            BuildStage2(c.windows, kTables, c.maxTables);
            // Reached only when nothing was thrown; it records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const Failure& failure) {
            EXPECT_NE(std::string(failure.what()).find(c.message), std::string::npos)
                << c.what << ": " << failure.what();
        }
    }
}

}  // namespace
}  // namespace sim::emulated
