// Arbitration of level requests, device activity and the reported-level bookkeeping.

#include <algorithm>
#include <cstring>

#include "power/perf/perf_manager.h"

namespace warden {

namespace {
constexpr uint32_t kTraceLevels = 0x86000000;
constexpr uint32_t kTraceLevelsSecond = 0x86010000;
// The trace id is shifted and added to the event, not ORed with it, so id 2 with event 0x100000
// gives 0x86180000 and id 4 gives 0x86200000.
constexpr uint32_t DeviceTrace(uint32_t trace_id, uint32_t event) {
    return 0x86000000u | (event + (trace_id << 18));
}
}  // namespace

PerfManager::PerfManager(const PerfBoard& board, Port& port, PerfHooks& hooks,
                         PerfStateDevice& device, RegisterBlock pm_block,
                         uint64_t pm_block_physical, Counters counters, HistogramTable& histograms,
                         EnergySink* energy, ChannelRegistry* channels)
    : board_(board),
      port_(port),
      hooks_(hooks),
      device_(device),
      pm_block_(pm_block),
      pm_block_physical_(pm_block_physical),
      counters_(counters),
      histograms_(histograms),
      energy_(energy),
      registry_(channels) {
    // A board with more entries than the fixed arrays hold is cut to the first ones, so the loops
    // below can index by these counts.
    domain_count_ = uint32_t(std::min<size_t>(board.domains.size(), kMaxDomains));
    device_count_ = uint32_t(std::min<size_t>(board.devices.size(), kMaxDevices));
}

int32_t PerfManager::FindDevice(uint16_t id) const {
    for (uint32_t k = 0; k < device_count_; ++k) {
        if (board_.devices[k].id == id)
            return int32_t(k);
    }
    return -1;
}

int32_t PerfManager::FindDomain(const char* name) const {
    for (uint32_t d = 0; d < domain_count_; ++d) {
        if (std::strcmp(board_.domains[d].name, name) == 0)
            return int32_t(d);
    }
    return -1;
}

// Looks the letter up and adds it when it is new, so slots with the same letter share one index.
// That index is the owner's bit in the masks that pm_apply_levels records, and the position of its
// letter in the driver state names. A zero letter counts as 'O'.
uint32_t PerfManager::Owner(DomainState& domain, char letter) {
    if (!letter)
        letter = 'O';
    for (uint32_t i = 0; i < domain.owner_count; ++i) {
        if (domain.owners[i] == letter)
            return i;
    }
    if (domain.owner_count == kMaxOwners)
        return 0;  // A seventh owner gets no index of its own.
    domain.owners[domain.owner_count] = letter;
    return domain.owner_count++;
}

// Builds each domain's slot list first, then the histograms named from its owners, then reads the
// current levels, and fills the info block last. A null `info` skips only that last part.
void PerfManager::Init(abi::sPerfInfoBlock* info) {
    info_ = info;
    soc_ = FindDomain("SOC");
    dcs_ = FindDomain("DCS");
    sampling_mask_ = board_.sampling_mask & ((1ull << device_count_) - 1);
    counter_mask_ = board_.counter_mask;
    governor_record_ = board_.governor.record;
    std::copy(std::begin(board_.rt_thresholds), std::end(board_.rt_thresholds), rt_thresholds_);

    for (uint32_t d = 0; d < domain_count_; ++d) {
        const DomainConfig& config = board_.domains[d];
        DomainState& domain = domains_[d];
        uint8_t n = 0;
        // Slot 0 holds the board's fixed level, and pm_apply_levels relies on that position: it
        // charges slot 0's owner when a dependency or the top level changes the result.
        domain.slots[n++] = {config.fixed_level, 0, uint8_t(Owner(domain, config.fixed_owner)),
                             kSlotNormal};
        domain.floor_slot = n;
        domain.slots[n++] = {0, 0, uint8_t(Owner(domain, config.floor_owner)), kSlotNormal};
        domain.range_slot = n;
        // An upper bound of 2 restricts nothing at first, since 2 is the highest level that
        // arbitration picks. CommandDomainRange lowers it later.
        domain.slots[n++] = {0, 2, uint8_t(Owner(domain, config.range_owner)), kSlotRange};
        if (int32_t(d) == dcs_) {
            domain.governor_slot = n;
            domain.slots[n++] = {0, 0, uint8_t(Owner(domain, config.governor_owner)), kSlotNormal};
        }
        if (d < board_.rt_domain_count) {
            domain.rt_slot = n;
            domain.slots[n++] = {0, 0, uint8_t(Owner(domain, config.rt_owner)), kSlotUnclamped};
        }
        domain.first_device_slot = n;
        for (uint32_t k = 0; k < device_count_ && n < kMaxSlots; ++k) {
            const DeviceConfig& dev = board_.devices[k];
            const bool clock_here = dev.clock_levels[0] && dev.clock_domain == d;
            // A device that can ask for nothing in this domain takes no slot, and UpdateDeviceSlot
            // then skips the pair.
            if (!(dev.has_table & (1u << d)) && !clock_here && !dev.has_controllers)
                continue;
            devices_[k].slot[d] = n;
            domain.slots[n++] = {0, 0, uint8_t(Owner(domain, dev.owner)), kSlotNormal};
        }
        domain.slot_count = n;

        // "Perf Drivers": one state per set of owners, named by their letters.
        HistogramObject drivers = board_.drivers[d];
        domain.drivers = drivers.descriptor
                             ? pm_histogram_create(histograms_, drivers, "Perf Drivers")
                             : nullptr;
        if (domain.drivers) {
            const uint32_t states = std::min<uint32_t>(domain.drivers->shape().buckets, 64);
            // State k is read as a set of owner bits: with owners O, A and B, state 5 (binary 101)
            // is named "O_B". pm_apply_levels later records the same mask as the state.
            for (uint32_t k = 0; k < states; ++k) {
                char* text = domain.driver_names[k];
                for (uint32_t i = 0; i < domain.owner_count && i < 7; ++i)
                    text[i] = (k >> i) & 1 ? domain.owners[i] : '_';
                histograms_.NameState(*domain.drivers, k, text);
            }
        }
        if (board_.residency[d].descriptor)
            domain.residency =
                pm_histogram_create(histograms_, board_.residency[d], "State Residency");
    }
    for (uint32_t k = 0; k < device_count_; ++k) {
        const DeviceConfig& config = board_.devices[k];
        DeviceState& dev = devices_[k];
        std::memcpy(dev.table, config.constraint, sizeof dev.table);
        for (const ControllerInit& init : config.controllers) {
            if (init.domain < kMaxDomains && init.controller < 3)
                (init.stall ? dev.stall : dev.bandwidth)[init.domain][init.controller] =
                    init.record;
        }
        static const char* const kGroups[4] = {"Bandwidth", "Bandwidth", "Bandwidth",
                                               "Device Power"};
        for (uint32_t h = 0; h < 4; ++h) {
            if (config.histograms && config.histograms->objects[h].descriptor)
                dev.histograms[h] =
                    pm_histogram_create(histograms_, config.histograms->objects[h], kGroups[h]);
        }
    }
    for (uint32_t h = 0; h < 2; ++h) {
        if (board_.dcs_bandwidth[h].descriptor)
            dcs_histograms_[h] =
                pm_histogram_create(histograms_, board_.dcs_bandwidth[h], "Bandwidth");
    }
    if (board_.sampling_delay.descriptor)
        sampling_delay_ = pm_histogram_create(histograms_, board_.sampling_delay, "Sampling Delay");
    if (board_.rt_delay.descriptor)
        rt_delay_ = pm_histogram_create(histograms_, board_.rt_delay, "BW Req. Delay");
    ResetDcs();

    // The reported vector has to be read before InitEnergyBlocks, because CloseEnergyPeriods takes
    // the SOC level from it. Requested starts out equal to reported, so no change appears to be
    // outstanding.
    reported_ = device_.ReadReported();
    requested_ = reported_;
    InitEnergyBlocks();
    for (uint32_t d = 0; d < domain_count_; ++d)
        pm_histogram_residency(port_, domains_[d].residency, LevelOf(reported_, d));

    if (info_) {
        // The block is shared memory: cached lines are dropped before it is filled, and the Clean
        // at the end writes the result back for the other side.
        port_.Invalidate(info_, sizeof *info_);
        std::memset(info_, 0, sizeof *info_);
        for (uint32_t d = 0; d < domain_count_ && d < abi::kInfoDomains; ++d) {
            const DomainConfig& config = board_.domains[d];
            std::strncpy(info_->domains[d].name, config.name, sizeof info_->domains[d].name);
            for (uint32_t s = 0; s < abi::kInfoLevels; ++s) {
                if (config.level_names[s])
                    std::strncpy(info_->domains[d].levels[s].name, config.level_names[s], 8);
                info_->domains[d].levels[s].value = device_.LevelValue(d, s);
            }
        }
        for (uint32_t k = 0; k < device_count_ && k < abi::kInfoDevices; ++k) {
            const DeviceConfig& config = board_.devices[k];
            std::strncpy(info_->devices[k].name, config.name, sizeof info_->devices[k].name);
            uint32_t levels = 0;
            for (uint32_t s = 0; s < kMaxLevels; ++s) {
                info_->devices[k].clock_levels[s] = config.clock_levels[s];
                // Counts the non-zero clock levels, so entries 100, 200, 0 give a level count of
                // 2.
                levels += config.clock_levels[s] != 0;
            }
            info_->devices[k].level_count = levels;
        }
        port_.Clean(info_, sizeof *info_);
    }
}

// The level that `device` needs in `domain` now.
uint32_t PerfManager::Requirement(uint32_t device, uint32_t domain) const {
    const DeviceConfig& config = board_.devices[device];
    const DeviceState& dev = devices_[device];
    // The result is the highest of three needs: the table entry for the device's state, the level
    // its threshold controllers settled on, and its clock request. Table 1, threshold 2 and clock
    // 0 give 2. States past the table's end use its last column.
    uint32_t level = 0;
    if (config.has_table & (1u << domain))
        level = dev.table[domain][std::min<uint32_t>(dev.state, kDeviceStates - 1)];
    level = std::max<uint32_t>(level, dev.threshold_level[domain]);
    if (config.clock_levels[0] && config.clock_domain == domain)
        level = std::max<uint32_t>(level, dev.clock.level);
    return level;
}

// Only refreshes the slot and tells whether it changed. The caller must pass the domain to
// pm_apply_levels for the new level to take effect.
bool PerfManager::UpdateDeviceSlot(uint32_t device, uint32_t domain) {
    const uint8_t index = devices_[device].slot[domain];
    if (index == kNoSlot)
        return false;
    Slot& slot = domains_[domain].slots[index];
    const uint8_t level = uint8_t(Requirement(device, domain));
    if (slot.level == level)
        return false;
    slot.level = level;
    return true;
}

// Returns the changed domains as a mask in the form pm_apply_levels takes: changes in domains 0
// and 2 give 5.
uint32_t PerfManager::UpdateDeviceSlots(uint32_t device) {
    uint32_t changed = 0;
    for (uint32_t d = 0; d < domain_count_; ++d) {
        if (UpdateDeviceSlot(device, d))
            changed |= 1u << d;
    }
    return changed;
}

// Arbitrates the domains in `mask` anew from their slots, while the others keep their last
// arbitrated level. The dependencies are then worked out over all domains on a copy, so that a
// raise by a dependency never feeds back into the arbitrated levels and disappears as soon as its
// cause does.
void PerfManager::pm_apply_levels(uint32_t mask) {
    // In these two modes only the range slot and the unclamped slots count. Floors and device
    // needs stay stored in their slots and count again after a change of mode.
    const bool host_slots_only = mode_ == kModeHostOnly || mode_ == kModeRequests;
    uint32_t owner_masks[kMaxDomains][16] = {};
    for (uint32_t d = 0; d < domain_count_; ++d) {
        if (!(mask & (1u << d)))
            continue;
        DomainState& domain = domains_[d];
        const uint32_t upper = domain.slots[domain.range_slot].upper;
        for (uint32_t j = 0; j < domain.slot_count; ++j) {
            const Slot& slot = domain.slots[j];
            if (host_slots_only && j != domain.range_slot && slot.kind != kSlotUnclamped)
                continue;
            uint32_t level = slot.level;
            if (slot.kind != kSlotUnclamped)
                level = std::min(level, upper);
            // Owners are collected per level after clamping. With an upper bound of 1, a device
            // slot at 2 is filed under 1, while an unclamped slot at 2 stays under 2 and wins.
            owner_masks[d][level & 0xF] |= 1u << slot.owner;
        }
        const uint32_t level = owner_masks[d][2] ? 2 : owner_masks[d][1] ? 1 : 0;
        arbitrated_ = WithLevel(arbitrated_, d, level);
    }

    // Dependencies, over the whole vector, in one pass.
    uint64_t vector = arbitrated_;
    // A level beyond the domain's top asks for the most the domain has.
    for (uint32_t d = 0; d < domain_count_; ++d) {
        const uint32_t count = board_.domains[d].level_count;
        if (count && LevelOf(vector, d) >= count)
            vector = WithLevel(vector, d, count - 1);
    }
    // Domains are visited in ascending order, so a raise carries on to the dependent of a later
    // domain, but not to that of an earlier one.
    for (uint32_t d = 0; d < domain_count_; ++d) {
        const DomainConfig& config = board_.domains[d];
        const uint32_t e = config.dependent;
        if (e >= domain_count_)
            continue;
        const uint32_t level = LevelOf(vector, d);
        const uint32_t minimum = level < kMaxLevels ? config.dependent_minimum[level] : 0;
        if (LevelOf(vector, e) < minimum)
            vector = WithLevel(vector, e, minimum);
    }

    for (uint32_t d = 0; d < domain_count_; ++d) {
        if (!(mask & (1u << d)))
            continue;
        DomainState& domain = domains_[d];
        const uint32_t before = LevelOf(arbitrated_, d), after = LevelOf(vector, d);
        // Requested keeps the arbitrated level, before the top limit and the dependencies. The
        // host's replies and pm_state_change_work compare with this value.
        requested_ = WithLevel(requested_, d, before);
        uint32_t owners = owner_masks[d][after];
        // When the final level differs from the arbitrated one, no slot alone explains it, so slot
        // 0's owner is added. A domain arbitrated to 0 and raised to 1 by a dependency is recorded
        // under that owner. Level 0 is recorded with no owner.
        if (before != after)
            owners |= 1u << domain.slots[0].owner;
        if (after == 0)
            owners = 0;
        if (owners != domain.recorded_mask) {
            domain.recorded_mask = owners;
            pm_histogram_residency(port_, domain.drivers, owners);
        }
    }

    // Comparing the arbitrated vectors is enough, because the final vector follows from them and
    // the board's constants alone. An unchanged result causes no write to the device.
    if (arbitrated_ != programmed_) {
        programmed_ = arbitrated_;
        device_.SetTarget(vector);
        LevelTrace();
    }
}

void PerfManager::LevelTrace() {
    // Packs two neighbouring domains into one byte, the first in the low half: levels 2 and 1 give
    // 0x12.
    auto pair = [&](uint64_t vector, uint32_t first) {
        return uint64_t(LevelOf(vector, first)) | uint64_t(LevelOf(vector, first + 1)) << 4;
    };
    port_.Trace(kTraceLevels, pair(reported_, 0), pair(requested_, 0));
    port_.Trace(kTraceLevelsSecond, pair(reported_, 2), pair(requested_, 2));
}

// Moves a device to a new state, where 0 is idle and anything else active, with the bookkeeping
// that goes with it, and ends in at most one arbitration of its own. A change of the group device
// recurses and arbitrates separately.
void PerfManager::DeviceActivityChange(uint32_t device, uint32_t state) {
    if (device >= device_count_)
        return;
    DeviceState& dev = devices_[device];
    const DeviceConfig& config = board_.devices[device];
    // Repeated states must stop here, otherwise the group count and the counter's power calls
    // would no longer pair up.
    if (state == dev.state)
        return;
    const bool was_active = dev.state != 0, active = state != 0;
    const uint64_t now = port_.Now();

    // A group device is active while more members than its threshold are active. With a threshold
    // of 1, the second active member turns it on, and falling back to one turns it off. Moves
    // between two non-zero states do not count.
    if ((config.flags & kFlagGroupMember) && config.group < device_count_ && was_active != active) {
        DeviceState& group = devices_[config.group];
        const uint32_t threshold = board_.devices[config.group].group_threshold;
        if (active) {
            ++group.group_count;
            if (group.group_count > threshold && !group.state)
                DeviceActivityChange(config.group, 1);
        } else if (group.group_count) {
            --group.group_count;
            if (group.group_count <= threshold && group.state)
                DeviceActivityChange(config.group, 0);
        }
    }

    uint32_t changed = 0;
    CounterDevice* counter = config.counter_device < counters_.devices.size()
                                 ? counters_.devices[config.counter_device]
                                 : nullptr;
    // Kept to compare at the end, so that a governor level altered along the way joins the same
    // arbitration as the device's slots.
    const uint8_t governor_before = dcs_ >= 0 && domains_[dcs_].governor_slot != kNoSlot
                                        ? domains_[dcs_].slots[domains_[dcs_].governor_slot].level
                                        : 0;
    if (!was_active && active) {
        dev.active_since = now;
        if (counter)
            counter->PowerUp();
        if (!(sampling_mask_ & (1u << device)) && (mode_ == kModeDynamic || mode_ == kModeHostOnly))
            StartSampling(device);
        active_mask_ |= 1u << device;
    } else if (was_active && !active) {
        dev.idle_since = now;
        if (dev.sampling)
            StopSampling(device);
        if (counter)
            counter->PowerDown(0);
        active_mask_ &= ~(1u << device);
    }
    // The new state must be stored before UpdateDeviceSlots runs, since Requirement picks the
    // table column by it.
    dev.state = state;
    // The real-time group device's requests count for more while it is active: they are
    // evaluated again once it is.
    if (!was_active && active && device == board_.governor.rt_group_device) {
        for (uint32_t c = 0; c < channel_count_; ++c) {
            if (channels_[c].device == device && channels_[c].kind == abi::kRequestRtBandwidth)
                pm_rt_bw_work(c);
        }
    }
    port_.Trace(DeviceTrace(config.trace_id, 0x100000), state, now);
    port_.Trace(DeviceTrace(config.trace_id, 0x110000), active_mask_);
    changed |= UpdateDeviceSlots(device);
    if (dcs_ >= 0 && domains_[dcs_].governor_slot != kNoSlot &&
        domains_[dcs_].slots[domains_[dcs_].governor_slot].level != governor_before)
        changed |= 1u << dcs_;
    if (changed)
        pm_apply_levels(changed);
}

// Takes over the levels that the device now reports. Work that belongs to the old levels is done
// inside the loop, while reported_ still holds them; replies and delay bookkeeping follow once it
// is updated.
void PerfManager::pm_state_change_work() {
    const uint64_t reported = device_.ReadReported();
    const uint64_t now = port_.Now();
    for (uint32_t d = 0; d < domain_count_; ++d) {
        const uint32_t before = LevelOf(reported_, d), after = LevelOf(reported, d);
        if (before == after)
            continue;
        pm_histogram_residency(port_, domains_[d].residency, after, now);
        if (int32_t(d) == soc_) {
            // The blocks' energy depends on the SOC level: close their period at the old one.
            CloseEnergyPeriods(now);
        }
        if (int32_t(d) == dcs_) {
            // The memory controller's accounting follows its level: close the period.
            SampleDcs(now);
        }
        // The requested level has been reached, so the controllers for this domain start over.
        // Samples taken at the old level must not count towards the next change.
        if (after == LevelOf(requested_, d)) {
            if (int32_t(d) == dcs_)
                governor_state_ = {};
            for (uint32_t k = 0; k < device_count_; ++k) {
                for (auto& state : devices_[k].bandwidth_state[d])
                    state = {};
                for (auto& state : devices_[k].stall_state[d])
                    state = {};
            }
        }
    }
    // Moving this above the loop would charge the closing energy period to the new level; moving
    // it below SendDeferredReplies would leave waiting commands unanswered.
    reported_ = reported;
    SendDeferredReplies();
    if (rt_pending_ && RtSatisfied())
        BookRtDelays();
    LevelTrace();
}

// The mode is saved and control switched off before the device loses power. Calls must alternate
// with Wake: a second Sleep in a row would save kModeOff as the mode to restore.
void PerfManager::Sleep() {
    saved_mode_ = mode_;
    SetMode(kModeOff);
    device_.PowerDown();
    for (CounterDevice* counter : counters_.devices) {
        if (counter)
            counter->PowerDown(0x10000);
    }
}

void PerfManager::Wake() {
    device_.PowerUp();
    for (CounterDevice* counter : counters_.devices) {
        if (counter)
            counter->PowerUp();
    }
    // Levels may differ after power-up, so they are read again before SetMode, which can start
    // arbitration and tracing with them. If the saved mode was off, SetMode returns without doing
    // anything.
    reported_ = device_.ReadReported();
    SetMode(saved_mode_);
}

}  // namespace warden
