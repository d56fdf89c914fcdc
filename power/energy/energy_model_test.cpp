#include "power/energy/energy_model.h"

#include <gtest/gtest.h>

#include "sim/devices/power/bench.h"
#include "sim/devices/power/register_block.h"

namespace warden {
namespace {

constexpr uint64_t kCounters = 0x23B240000;
constexpr uint64_t kStates = 0x23B250000;

struct EnergyBench {
    sim::power::Bench bench;
    uint64_t busy = 0;  // Ticks counted by counter A.
    sim::power::CounterBank counters{"energy", 8, [this](uint32_t i) { return i == 2 ? busy : 0; }};
    sim::power::PowerManagerBlock states{"states", 0x100};
    const uint32_t volts[3] = {850, 850, 850};
    EnergyBench() {
        bench.bus.Map(kCounters, 64, counters);
        bench.bus.Map(kStates, 0x100, states);
    }
};

TEST(EnergyEntry, CountsTimeAndBusyTimeOnlyWhileItPasses) {
    EnergyBench b;
    const EnergyEntryConfig config{"blk", 0, 1, 0, 8000, 1000000, {1000, 1000, 1000}};
    EnergyEntry entry;
    entry.Init(config, b.volts);
    entry.Close(0, 1000, RegisterBlock(kCounters), RegisterBlock(kStates));
    entry.Close(0, 1000, RegisterBlock(kCounters), RegisterBlock(kStates));
    EXPECT_EQ(entry.Energy(), 0u) << "read twice without time passing";
    b.busy = 5000;  // More than the 2400 ticks that pass.
    entry.Close(1, 3400, RegisterBlock(kCounters), RegisterBlock(kStates));
    EXPECT_EQ(entry.time(1), 2400u);
    EXPECT_EQ(entry.busy_a(1), 2400u) << "a counter cannot count more than the time";
    EXPECT_EQ(entry.busy_b(1), 2400u);
    // All of it busy: no dynamic part; the static part is 100 us x s at 850 mV, over 8.
    EXPECT_EQ(entry.Energy(), 100u * 8000 / 8);
}

TEST(EnergyEntry, StateRegisterSaysWhichTimesCount) {
    EnergyBench b;
    const EnergyEntryConfig config{"blk", 0x10, 0, 0, 0, 1000000, {2000, 2000, 2000}};
    EnergyEntry entry;
    entry.Init(config, b.volts);
    entry.Close(0, 0, RegisterBlock(kCounters), RegisterBlock(kStates));
    for (uint32_t state : {4u, 15u, 1u}) {
        b.states.Set(0x10, state);
        entry.Close(0, entry.time(0) + 240, RegisterBlock(kCounters), RegisterBlock(kStates));
    }
    EXPECT_EQ(entry.busy_a(0), 480u);  // States 4 and 1.
    EXPECT_EQ(entry.busy_b(0), 480u);  // States 4 and 15.
}

TEST(DramPowerTable, ConvertsEachRow) {
    DramPowerTable table{};
    table.SetWord(1, 16, 10);
    table.SetWord(1, 44, 2);
    table.SetWord(1, 8, 1000);
    table.SetWord(1, 28, 20);
    table.Convert();
    EXPECT_EQ(table.Word(1, 16), 160u);
    EXPECT_EQ(table.Word(1, 44), 32u);
    EXPECT_EQ(table.Word(1, 8), (1000u * 16 - 160) / 4167);
    EXPECT_EQ(table.Word(1, 28), uint32_t(((uint64_t(20 * 16 - 160) << 20) / 32 >> 3) / 125));
    const DramDeltas deltas{{1 << 20, 0, 0, 0, 0, 0, 0, 0}, 0, 0};
    EXPECT_EQ(DramEnergy(table, 1, deltas, 1), uint64_t{table.Word(1, 28)});
}

}  // namespace
}  // namespace warden
