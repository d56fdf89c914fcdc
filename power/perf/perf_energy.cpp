// Energy blocks: residency-based energy of blocks without a meter, by the SOC domain's level.

#include <cstdio>

#include "kit/abi/statreport.h"
#include "power/perf/perf_manager.h"

namespace warden {

namespace {
constexpr uint32_t kUnitMillijoules = 3;
}

void PerfManager::InitEnergyBlocks() {
    // The DCS record does not depend on the SOC domain, so it is set up before the early return.
    if (board_.governor.energy_record)
        dcs_record_.Init(*board_.governor.energy_record, board_.governor.voltage_mv);
    if (soc_ < 0)
        return;
    uint32_t volts[kMaxLevels];
    for (uint32_t j = 0; j < kMaxLevels; ++j)
        volts[j] = device_.LevelValue(uint32_t(soc_), j);
    for (uint32_t b = 0; b < board_.energy_blocks.size() && b < kMaxBlocks; ++b) {
        const EnergyBlockConfig& block = board_.energy_blocks[b];
        for (uint32_t e = 0; e < block.entries.size() && e < kMaxEntries; ++e)
            entries_[b][e].Init(block.entries[e], volts);
        if (!registry_)
            continue;
        auto add = [&](uint8_t entry, const char* name) {
            // The registry is given this element's address as the callback argument, so the
            // element must stay in place while the channel is registered.
            BlockChannel& channel = block_channels_[block_channel_count_++];
            channel.self = this;
            channel.block = uint8_t(b);
            channel.entry = entry;
            // Entry 0xFF stands for the whole block. Block 2 gives the id "BLOCK2", and its entry
            // 1 gives "DEVNRG21".
            if (entry == 0xFF)
                std::snprintf(channel.id, sizeof channel.id, "BLOCK%c", char('0' + b));
            else
                std::snprintf(channel.id, sizeof channel.id, "DEVNRG%c%c", char('0' + b),
                              char('0' + entry));
            registry_->AddCounter(PLX_statreport_pack(channel.id), "Energy Counters", name,
                                  kUnitMillijoules, ReadBlockChannel, &channel);
        };
        add(0xFF, block.name);
        if (energy_detail_ && block.publish_entries) {
            for (uint32_t e = 0; e < block.entries.size() && e < kMaxEntries; ++e)
                add(uint8_t(e), block.entries[e].name);
        }
    }
    CloseEnergyPeriods(port_.Now());
}

// Charges the time up to `now` to the SOC level in reported_. On a change from 1 to 2 it must
// therefore run while reported_ still says 1.
void PerfManager::CloseEnergyPeriods(uint64_t now) {
    if (soc_ < 0)
        return;
    const uint32_t level = LevelOf(reported_, uint32_t(soc_));
    const RegisterBlock counters = pm_block_.Offset(board_.energy_counters);
    for (uint32_t b = 0; b < board_.energy_blocks.size() && b < kMaxBlocks; ++b) {
        for (uint32_t e = 0; e < board_.energy_blocks[b].entries.size() && e < kMaxEntries; ++e)
            entries_[b][e].Close(level, now, counters, pm_block_);
    }
}

// An index without a block yields 0.
uint64_t PerfManager::BlockEnergy(uint32_t b) const {
    uint64_t total = 0;
    if (b < board_.energy_blocks.size() && b < kMaxBlocks) {
        for (uint32_t e = 0; e < board_.energy_blocks[b].entries.size() && e < kMaxEntries; ++e)
            total += entries_[b][e].Energy();
    }
    return total;
}

uint64_t PerfManager::ReadBlockChannel(void* argument) {
    auto* channel = static_cast<BlockChannel*>(argument);
    PerfManager& self = *channel->self;
    // The lock is held until the energy has been read, so that closing the periods and summing
    // them see one consistent state. Interrupts are masked only for the clock read.
    self.hooks_.LockPerformance(true);
    uint64_t now;
    {
        InterruptsMasked masked(self.port_);
        now = self.port_.Now();
    }
    // The running period is closed first, so the reading includes energy up to this moment.
    self.CloseEnergyPeriods(now);
    const uint64_t energy = channel->entry == 0xFF
                                ? self.BlockEnergy(channel->block)
                                : self.entries_[channel->block][channel->entry].Energy();
    self.hooks_.LockPerformance(false);
    // Scales to the millijoules announced at registration, rounding down: 2,500,000 reads as 2.
    return energy / 1000000;
}

}  // namespace warden
