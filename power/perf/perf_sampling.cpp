// Activity sampling: device counters, the memory controller, threshold controllers and the
// memory-controller governor.

#include <algorithm>

#include "power/perf/perf_manager.h"

namespace warden {

namespace {
// Measures traffic and load and turns them into performance levels. StartSampling arms the timer
// with the first device and StopSampling cancels it with the last; sampling_active_ has one bit
// per sampled device. Between them, pm_dcs_governor_work samples the memory controller, steps its
// governor, then samples and steps the devices, and applies all changed domains together. The
// counters are cumulative, so the first reading after a start is a baseline and yields no sample.
// ActivityWork is a separate path that passes on a device's state register.
constexpr uint32_t kDefaultStateBase = 0xB8000;
constexpr uint32_t kDefaultKind4Offset = 0x70200;
constexpr uint32_t kTraceGovernor = 0x86020002;
constexpr uint32_t kTraceGovernorEnd = 0x86020003;
constexpr uint32_t kTraceDcsFirst = 0x860C0000;
constexpr uint32_t kTraceDcsSecond = 0x860D0000;
constexpr uint32_t kTraceGovernorStep = 0x860E0000;
constexpr uint32_t kNodeDram = 5;
constexpr uint32_t kNodeDcs = 18;
constexpr uint64_t kThermalNoReading = 16320;

// Positions of the fabric device's DRAM counters: read bytes, write bytes, combined bytes,
// then CAS and RAS counts and four cycle counters, the first two of them the memory controller's
// busy and active cycles.
constexpr uint64_t kDramRead = 0x20001, kDramWrite = 0x20002, kDramCombined = 0x20003;
constexpr uint64_t kDramCas = 0x20004;
// Cluster counter codes from here: cycles, stalls, accesses, misses, fills, second stalls.
constexpr uint64_t kClusterCycles = 0x20001;

constexpr uint32_t DeviceTrace(uint32_t trace_id, uint32_t event) {
    return 0x86000000u | (event + (trace_id << 18));
}
// An empty whole gives 0 and the cap keeps the result within the uint8_t fields it is stored in:
// Percent(30, 20) is 100.
uint32_t Percent(uint64_t part, uint64_t whole) {
    return uint32_t(std::min<uint64_t>(100, whole ? part * 100 / whole : 0));
}
}  // namespace

// A missing device and a failed read both give 0, so callers cannot tell them from a counter that
// stands at 0.
uint64_t PerfManager::ReadCounter(CounterDevice* device, uint64_t position) {
    uint64_t value = 0;
    if (device && device->Read(position, &value) != PLX_OK)
        value = 0;
    return value;
}

uint32_t PerfManager::ReadStateRegister(uint32_t k) {
    const DeviceConfig& config = board_.devices[k];
    const uint64_t base =
        board_.state_register_base ? board_.state_register_base : kDefaultStateBase;
    if (config.kind == kKindEfficiencyCluster || config.kind == kKindPerformanceCluster)
        return pm_block_.Read(Register32{base + (config.kind + state_bias_) * 4 - 8});
    if (config.kind == kKindGpu) {
        // An index of 0 means there is no register of its own; the state is then bits 8 to 11 of
        // another register, so 0x520 reads as state 5.
        if (board_.kind4_index)
            return pm_block_.Read(Register32{base + board_.kind4_index * 4});
        const uint64_t offset = board_.kind4_offset ? board_.kind4_offset : kDefaultKind4Offset;
        return (pm_block_.Read(Register32{offset}) >> 8) & 0xF;
    }
    return devices_[k].state;
}

void PerfManager::ActivityWork(uint32_t k) {
    if (k >= device_count_ || (mode_ != kModeDynamic && mode_ != kModeHostOnly))
        return;
    const DeviceKind kind = board_.devices[k].kind;
    // Keeps out the kinds for which ReadStateRegister would just hand back the state already
    // stored.
    if (kind != kKindEfficiencyCluster && kind != kKindPerformanceCluster && kind != kKindGpu)
        return;
    DeviceActivityChange(k, ReadStateRegister(k));
}

void PerfManager::ResetDcs() {
    dcs_sample_ = {};
    // Until a real sample exists, the memory counts as fully busy. Clearing dcs_primed_ makes the
    // next SampleDcs store a baseline and leave these values alone.
    dcs_sample_.busy = 100;
    dcs_sample_.further[0] = 100;
    dcs_primed_ = false;
}

void PerfManager::StartSampling(uint32_t k) {
    DeviceState& dev = devices_[k];
    // Debounce countdowns left from an earlier run would otherwise go on with readings from
    // another time.
    for (uint32_t d = 0; d < kMaxDomains; ++d) {
        for (auto& state : dev.bandwidth_state[d])
            state = {};
        for (auto& state : dev.stall_state[d])
            state = {};
    }
    dev.primed = false;
    // Must be tested before this device's bit is set below, as it finds the first sampled device.
    // That one takes the power hold, arms the timer and gives the memory controller its baseline.
    if (!sampling_active_) {
        port_.PowerHold(true);
        ResetDcs();
        hooks_.ArmSampling(board_.governor.sampling_period_us);
        last_governor_run_ = port_.Now();
        SampleDcs(port_.Now());
    }
    dev.sampling = true;
    sampling_active_ |= 1u << k;
    SampleDevice(k, port_.Now());
}

// The device must be one that is being sampled, since the last one to stop releases the shared
// power hold. Threshold levels fall to 0 here, but the device's slots follow just when the caller
// updates them, as PropertyAccess does.
void PerfManager::StopSampling(uint32_t k) {
    DeviceState& dev = devices_[k];
    dev.sampling = false;
    dev.primed = false;
    dev.sample = {};
    for (uint32_t d = 0; d < kMaxDomains; ++d) {
        dev.threshold_level[d] = 0;
        for (auto& state : dev.bandwidth_state[d])
            state = {};
        for (auto& state : dev.stall_state[d])
            state = {};
    }
    sampling_active_ &= ~(1u << k);
    // While other devices are still sampled, the timer, the governor and the power hold stay as
    // they are.
    if (sampling_active_)
        return;
    hooks_.CancelSampling();
    ResetDcs();
    port_.Trace(kTraceDcsFirst, dcs_sample_.read_bw, dcs_sample_.write_bw, dcs_sample_.busy,
                dcs_sample_.power);
    governor_state_ = {};
    if (dcs_ >= 0 && domains_[dcs_].governor_slot != kNoSlot) {
        domains_[dcs_].slots[domains_[dcs_].governor_slot].level = 0;
        // The caller re-arbitrates when this lowered the slot.
    }
    port_.Trace(kTraceGovernorStep, 0, 0, 0, 0);
    port_.PowerHold(false);
}

// Samples the memory controller since its previous sample, all in its current level.
void PerfManager::SampleDcs(uint64_t now) {
    const uint32_t level =
        dcs_ >= 0 ? std::min<uint32_t>(LevelOf(reported_, dcs_), kMaxLevels - 1) : 0;
    // The memory controller's energy record, closed at the state it ran in: its busy time A.
    const uint64_t busy_before = dcs_record_.busy_a(level);
    dcs_record_.Close(level, now, pm_block_.Offset(board_.energy_counters), pm_block_);
    const uint64_t busy = dcs_record_.busy_a(level) - busy_before;
    CounterDevice* fabric = counters_.fabric;
    // Read and write bytes, CAS, RAS, busy and active cycles, two more cycle counts.
    uint64_t values[8];
    // Without split counters the combined bytes stand in the read place and write stays 0, so the
    // governor's sum of read and write is right in both cases.
    values[0] = ReadCounter(fabric, counters_.split_dram_counters ? kDramRead : kDramCombined);
    values[1] = counters_.split_dram_counters ? ReadCounter(fabric, kDramWrite) : 0;
    for (uint32_t i = 0; i < 6; ++i)
        values[2 + i] = ReadCounter(fabric, kDramCas + i);
    // Differences need an earlier reading, so the first call just stores one. The energy record
    // above has been closed by then even so.
    if (!dcs_primed_) {
        std::copy(std::begin(values), std::end(values), dcs_previous_);
        dcs_last_ = now;
        dcs_primed_ = true;
        return;
    }
    uint64_t d[8];
    // Unsigned subtraction gives the right difference even if a counter has wrapped.
    for (uint32_t i = 0; i < 8; ++i)
        d[i] = values[i] - dcs_previous_[i];
    std::copy(std::begin(values), std::end(values), dcs_previous_);
    const uint64_t elapsed = now - dcs_last_;
    dcs_last_ = now;
    // Named as the formulas name them.
    const uint64_t delta[6] = {d[0], d[1], d[4], d[5], d[2], d[3]};

    const GovernorConfig& g = board_.governor;
    const uint64_t t = elapsed / kTicksPerMicrosecond;
    const uint64_t t1 = delta[2] / kTicksPerMicrosecond, t2 = delta[3] / kTicksPerMicrosecond;
    // L(i) = k x V(i)^2 / 850^2, halved as the memory gets cold.
    uint64_t l = uint64_t{g.busy_coefficient} * g.voltage_mv[level] * g.voltage_mv[level] / 722500;
    const uint64_t reading = ReadCounter(counters_.thermal, 0x10000);
    if (counters_.thermal && reading != kThermalNoReading && reading <= 5439) {
        l /= 2;
        // One more halving for each 1280 begun below 4160. A reading of 4000 shifts by 1, leaving
        // a quarter of the full value; 2000 shifts by 2, leaving an eighth. With no sensor or no
        // reading, the full value stays.
        if (reading < 4160)
            l >>= (4160 - reading + 1279) / 1280;
    }
    // d(i) x bytes / 2^20, taken in two parts so that neither a small sample rounds to 0 nor a
    // long one overflows.
    const uint64_t bytes = delta[0] + delta[1], di = g.traffic_coefficient[level];
    // With di 3 and 1.5 MiB, the whole part gives 3 and the rest 1, so the result is 4.
    const uint64_t traffic = di * (bytes >> 20) + ((di * (bytes & 0xFFFFF)) >> 20);
    // Active time at the voltage-scaled cost, idle time at the level's own cost, plus traffic. The
    // idle time is held at 0 when the busy cycles exceed the elapsed time, as the unsigned
    // difference would wrap.
    const uint64_t energy =
        t2 * l + uint64_t{g.idle_coefficient[level]} * (t > t1 ? t - t1 : 0) + traffic;
    // Dividing by the longer of busy and elapsed time keeps the rates from being overstated when
    // the busy counter covers more than the interval.
    const uint64_t m = std::max(t1 * kTicksPerMicrosecond, elapsed);
    dcs_sample_.read_bw = uint16_t(std::min<uint64_t>(BandwidthMiBps(delta[0], m), 0xFFFF));
    dcs_sample_.write_bw = uint32_t(BandwidthMiBps(delta[1], m));
    dcs_sample_.busy = uint8_t(Percent(t1, t));
    dcs_sample_.power =
        uint16_t(std::min<uint64_t>(m ? energy * kTicksPerMicrosecond / m : 0, 0xFFFF));
    // The ratio is in hundredths: 300 CAS to 200 RAS gives 150. Without RAS commands it is 0.
    dcs_sample_.cas_ras =
        uint16_t(std::min<uint64_t>(delta[5] ? delta[4] * 100 / delta[5] : 0, 0xFFFF));
    uint64_t dram_energy = 0;
    if (counters_.dram && (d[2] || d[3])) {
        // A level without a divisor uses 1, which avoids a division by zero.
        const uint64_t divisor = g.dram_divisors[level] ? g.dram_divisors[level] : 1;
        const DramDeltas deltas{
            {d[0], d[1], d[2], d[3], d[4] / divisor, d[5], d[6] / divisor, d[7]}, elapsed, busy};
        dram_energy = counters_.dram->Add(level, deltas);
    }
    dcs_sample_.dram_power =
        uint16_t(std::min<uint64_t>(m ? dram_energy * kTicksPerMicrosecond / m : 0, 0xFFFF));
    dcs_sample_.further[0] = uint8_t(Percent(t2, t));
    dcs_sample_.further[1] = uint8_t(100 - dcs_sample_.busy);
    pm_histogram_add(port_, dcs_histograms_[0], dcs_sample_.read_bw);
    pm_histogram_add(port_, dcs_histograms_[1], dcs_sample_.write_bw);
    // Long intervals are left out of the energy records: the test fails from 28800 ticks on, where
    // m / 128 reaches 225.
    if (energy_ && m / 128 <= 224) {
        energy_->Record(kNodeDcs, 0, now, energy, dcs_sample_.power, dcs_sample_.busy, 0, 0);
        energy_->Record(kNodeDram, 0, now, dram_energy, dcs_sample_.dram_power, 0, 0, 0);
    }
    port_.Trace(kTraceDcsFirst, dcs_sample_.read_bw, dcs_sample_.write_bw, dcs_sample_.busy,
                dcs_sample_.power);
    port_.Trace(kTraceDcsSecond, dcs_sample_.cas_ras, dcs_sample_.further[0],
                dcs_sample_.further[1], dcs_sample_.dram_power);
}

void PerfManager::SampleDevice(uint32_t k, uint64_t now) {
    const DeviceConfig& config = board_.devices[k];
    DeviceState& dev = devices_[k];
    CounterDevice* fabric = counters_.fabric;
    CounterDevice* own = config.counter_device < counters_.devices.size()
                             ? counters_.devices[config.counter_device]
                             : nullptr;
    auto selector = [&](uint8_t s) -> uint64_t {
        // Selector 0 marks an unused place and adds nothing to the sums.
        if (!s)
            return 0;
        return ReadCounter(fabric, s);
    };
    uint64_t values[6] = {selector(config.read_selectors[0]),
                          selector(config.read_selectors[1]),
                          selector(config.write_selectors[0]),
                          selector(config.write_selectors[1]),
                          0,
                          0};
    if (config.memory_selector) {
        uint64_t position = config.memory_selector;
        // Positions up to 10 move to the alternate range, so 3 becomes 0x10003; higher ones are
        // used as they are.
        if (counters_.fabric_alternate && position <= 10)
            position |= 0x10000;
        values[4] = ReadCounter(fabric, position);
    }
    if (config.power_counter && own)
        values[5] = ReadCounter(own, config.power_counter);
    const uint64_t elapsed = now - dev.last_sample;
    // Updated on the baseline run too, so the next interval starts where the baseline was read.
    dev.last_sample = now;
    if (!dev.primed) {
        std::copy(std::begin(values), std::end(values), dev.previous);
        dev.primed = true;
        return;
    }
    uint64_t delta[6];
    for (uint32_t i = 0; i < 6; ++i)
        delta[i] = values[i] - dev.previous[i];
    std::copy(std::begin(values), std::end(values), dev.previous);

    DeviceSample& s = dev.sample;
    const uint64_t read = delta[0] + delta[1], write = delta[2] + delta[3];
    s.read_bw = uint32_t(BandwidthMiBps(read, elapsed));
    s.write_bw = uint32_t(BandwidthMiBps(write, elapsed));
    s.memory_bw = uint32_t(BandwidthMiBps(delta[4], elapsed));
    // The percentage of the device's own traffic that shows up at its memory counter; with no
    // traffic it is 0.
    s.memory_share = uint8_t(Percent(delta[4], read + write));
    s.power = config.power_counter
                  ? uint32_t(elapsed ? delta[5] * kTicksPerMicrosecond / elapsed : 0)
                  : 0;

    if (config.kind >= kKindCpuComplex && config.kind <= kKindPerformanceCluster && own) {
        // Cycles, stalls, accesses, misses, fills and a second stall count, all cumulative.
        uint64_t c[6];
        for (uint32_t i = 0; i < 6; ++i) {
            // A set counter_mask_ bit leaves the fills and the second stall count unread, while
            // the first four counters are still read.
            const bool optional = i >= 4 && (counter_mask_ & (1u << k));
            const uint64_t value = optional ? 0 : ReadCounter(own, kClusterCycles + i);
            c[i] = dev.cluster_primed ? value - dev.cluster[i] : 0;
            dev.cluster[i] = value;
        }
        dev.cluster_primed = true;
        s.average_frequency = uint32_t(elapsed ? c[0] * 24 / elapsed : 0);
        s.stall_frequency = uint32_t(elapsed ? c[1] * 24 / elapsed : 0);
        s.stall_ratio = uint8_t(Percent(c[1], c[0]));
        s.miss_ratio = uint8_t(Percent(c[3], c[2]));
        // The same quantity as stall_frequency at 100 times the scale, so small values survive the
        // integer division: 100 stalls in 24000 ticks give 10 here and 0 there.
        s.permille[0] = uint32_t(elapsed ? c[1] * 2400 / elapsed : 0);
        s.permille[1] = uint32_t(elapsed ? c[5] * 2400 / elapsed : 0);
        s.stall_rate = s.permille[0];
        // Estimates the fills that go on to memory by scaling with percentages. 10000 fills at a
        // miss ratio of 50 leave 5000, and a memory share of 40 leaves 2000; for an efficiency
        // cluster, a stall ratio of 25 then leaves 500.
        uint64_t fill = c[4] * s.miss_ratio / 100;
        for (uint32_t j = 0; j < device_count_; ++j) {
            if (board_.devices[j].kind == kKindCpuComplex)
                fill = fill * std::max<uint32_t>(devices_[j].sample.memory_share, 1) / 100;
        }
        if (config.kind == kKindEfficiencyCluster)
            fill = fill * s.stall_ratio / 100;
        s.fill_rate = uint32_t(fill);
    }
    uint64_t energy = delta[5];
    if (config.energy_block != 0xFF && !config.power_counter) {
        // Without a meter the device's energy is its block's, closed at the SOC level.
        CloseEnergyPeriods(now);
        const uint64_t total = BlockEnergy(config.energy_block);
        energy = total - dev.previous[5];
        dev.previous[5] = total;
        s.power = uint32_t(elapsed ? energy * kTicksPerMicrosecond / elapsed : 0);
    }
    if (energy_ && config.hub_node != kNoNode &&
        (config.power_counter || config.energy_block != 0xFF))
        energy_->Record(config.hub_node, 0, now, energy, s.power, 0, 0, 0);

    pm_histogram_add(port_, dev.histograms[0], s.read_bw);
    pm_histogram_add(port_, dev.histograms[1], s.write_bw);
    pm_histogram_add(port_, dev.histograms[2], s.memory_bw);
    pm_histogram_add(port_, dev.histograms[3], s.power);
    port_.Trace(DeviceTrace(config.trace_id, 0x120000), s.read_bw, s.write_bw, s.memory_bw,
                s.power);
}

// Compares the latest sample with the thresholds for the SOC and memory domains and returns a mask
// of the domains whose slot changed. It applies nothing itself, so the caller can arbitrate once
// for all devices.
uint32_t PerfManager::StepDeviceControllers(uint32_t k) {
    const DeviceConfig& config = board_.devices[k];
    DeviceState& dev = devices_[k];
    if (!config.has_controllers)
        return 0;
    uint32_t changed = 0;
    const int32_t targets[2] = {soc_, dcs_};
    for (int32_t d : targets) {
        // A domain that is absent or still on its way to a requested level is passed over, since
        // the step must start from a settled level.
        if (d < 0 || LevelOf(reported_, d) != LevelOf(requested_, d))
            continue;
        const uint32_t count = board_.domains[d].level_count;
        const uint32_t from = LevelOf(reported_, d);
        const DeviceSample& s = dev.sample;
        uint32_t values[3];
        if (d == soc_) {
            // In the SOC domain the three controllers watch the sum, reads and writes. In the
            // memory domain all three see one value: the memory counter's, or the device's total
            // when it has no such counter.
            values[0] = s.read_bw + s.write_bw;
            values[1] = s.read_bw;
            values[2] = s.write_bw;
        } else {
            const uint32_t memory = config.memory_selector ? s.memory_bw : s.read_bw + s.write_bw;
            values[0] = values[1] = values[2] = memory;
        }
        bool due = false;
        uint32_t result = 0;
        for (uint32_t c = 0; c < 3; ++c) {
            // Each controller starts from the reported level, not from what the one before it
            // chose.
            uint32_t level = from;
            if (pm_debounce_step(dev.bandwidth_state[d][c], dev.bandwidth[d][c], count, level,
                                 values[c])) {
                due = true;
                result = level;  // The last due controller counts.
            }
        }
        if (config.kind == kKindEfficiencyCluster || config.kind == kKindPerformanceCluster) {
            uint32_t level = from;
            const uint32_t value = d == soc_ ? s.permille[0] : s.fill_rate;
            if (pm_debounce_step(dev.stall_state[d][0], dev.stall[d][0], count, level, value)) {
                // The stall controller can raise the bandwidth result but not lower it: 1 from
                // bandwidth and 3 from stalls give 3, while 3 and 1 also give 3. If no bandwidth
                // controller was due, its level stands alone.
                result = due ? std::max(result, level) : level;
                due = true;
            }
        }
        // With no controller due, the threshold level of an earlier run stays in force.
        if (!due)
            continue;
        dev.threshold_level[d] = uint8_t(result);
        if (UpdateDeviceSlot(k, uint32_t(d)))
            changed |= 1u << d;
    }
    return changed;
}

void PerfManager::pm_dcs_governor_work() {
    if ((mode_ != kModeDynamic && mode_ != kModeHostOnly) || !sampling_active_)
        return;
    port_.Trace(kTraceGovernor);
    // One time stamp serves the memory controller and all devices, so that their samples end at
    // the same moment.
    const uint64_t now = port_.Now();
    SampleDcs(now);

    uint32_t changed = 0;
    // The sample above is taken even while a level change is under way; just the decision waits
    // until the reported level matches the request.
    if (dcs_ >= 0 && LevelOf(reported_, dcs_) == LevelOf(requested_, dcs_)) {
        DomainState& domain = domains_[dcs_];
        uint32_t level = LevelOf(reported_, dcs_);
        const bool due =
            pm_debounce_step(governor_state_, governor_record_, board_.domains[dcs_].level_count,
                             level, dcs_sample_.read_bw + dcs_sample_.write_bw);
        Slot& slot = domain.slots[domain.governor_slot];
        // A due step that ends at the level the slot already holds needs no new arbitration.
        if (due && slot.level != level) {
            slot.level = uint8_t(level);
            changed |= 1u << dcs_;
        }
        port_.Trace(kTraceGovernorStep, level, governor_state_.direction, governor_state_.countdown,
                    now);
    }
    for (uint32_t k = 0; k < device_count_; ++k) {
        if (!devices_[k].sampling)
            continue;
        // Sampling must come before the step, which judges the values just stored in dev.sample.
        SampleDevice(k, now);
        changed |= StepDeviceControllers(k);
    }
    if (changed)
        pm_apply_levels(changed);
    // Books the time between two runs, which shows how far the timer strays from its period. For
    // the first run it counts from StartSampling.
    pm_histogram_add(port_, sampling_delay_, (now - last_governor_run_) / kTicksPerMicrosecond);
    last_governor_run_ = now;
    port_.Trace(kTraceGovernorEnd);
}

}  // namespace warden
