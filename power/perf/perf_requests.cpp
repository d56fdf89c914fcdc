// Request channels of other coprocessors: real-time bandwidth and clock requests.

#include <algorithm>
#include <cctype>
#include <cstring>

#include "power/abi/messages.h"
#include "power/perf/perf_manager.h"

namespace warden {

using namespace abi;

namespace {
// Lets other coprocessors ask for performance through one value register and one interrupt line
// per request channel. CommandRequestChannel binds a line to a device and must succeed before the
// rest does anything for it. For bandwidth, OnRequestInterrupt notes the time and pm_rt_bw_work
// reads the register, sums the requests of all devices and sets the domains' real-time slots. For
// clocks, pm_clock_req_work turns a frequency into a level, and pm_clock_req_timer_work swaps
// between two neighbouring levels when the frequency lies between them.
constexpr uint32_t kDefaultValueBase = 0xB8000;
constexpr uint32_t kMinimumLine = 32;
constexpr uint32_t kLineMask = 0x3FF;
constexpr uint32_t kTraceRtWork = 0x86030000;
constexpr uint32_t kTraceRtWorkEnd = 0x86030001;
constexpr uint32_t kTraceRtSums = 0x860F0000;
constexpr uint32_t kTraceClockWork = 0x86020008;
constexpr uint32_t kTraceClockWorkEnd = 0x86020009;
constexpr uint32_t kTraceDitherWork = 0x8602000A;
constexpr uint32_t kTraceDitherWorkEnd = 0x8602000B;
constexpr uint32_t kMinimumPhaseUs = 199;  // A phase this short or shorter is not dithered.
constexpr uint32_t RtTrace(uint32_t trace_id) {
    // The shifted id is added, not ORed, because 0x130000 already has bit 20 set: id 4 gives
    // 0x100000 + 0x130000 = 0x230000, so the code is 0x86230000.
    return 0x86000000u | ((trace_id << 18) + 0x130000);
}
}  // namespace

Register32 PerfManager::ValueRegister(uint32_t line) const {
    const uint32_t base =
        board_.value_register_base ? board_.value_register_base : kDefaultValueBase;
    return {uint64_t{base} + (uint64_t{line} + value_bias_) * 4 - 128};
}

void PerfManager::PublishRequest(const Channel& channel) {
    // Describes the newest channel, so the caller must have counted it already. A count of 0 would
    // wrap to a huge index, which the next test turns away.
    const uint32_t r = channel_count_ - 1;
    if (!info_ || r >= kInfoRequests)
        return;  // The channel works; the block has room for eight.
    sPerfInfoRequest& record = info_->requests[r];
    std::memset(&record, 0, sizeof record);
    const char* name = board_.devices[channel.device].name;
    for (size_t i = 0; name[i] && i < sizeof record.name - 1; ++i)
        record.name[i] = char(std::toupper(uint8_t(name[i])));
    record.kind = channel.kind;
    record.value_register = pm_block_physical_ + ValueRegister(channel.line).offset;
    record.set_register = InterruptSetRegister(channel.line);
    record.set_bit = InterruptSetBit(channel.line);
    port_.Clean(&record, sizeof record);
}

// A request that cannot be met returns without an answer and leaves the device's slots as they
// were. A device holds at most two real-time slots and one clock request.
void PerfManager::CommandRequestChannel(uint64_t command, RequestKind kind) {
    const int32_t k = FindDevice(uint16_t(kCommandA.get(command)));
    // The line is the host's word: one below 32, also after the mask, or one that already
    // serves something would take that line's interrupt from its owner.
    const uint32_t line = uint32_t(kCommandB.get(command)) & kLineMask;
    if (k < 0 || line < kMinimumLine || channel_count_ >= kMaxChannels)
        return;
    DeviceState& dev = devices_[k];
    const DeviceConfig& config = board_.devices[k];
    // The first free real-time slot, or 2 when both are taken. It has no meaning for a clock
    // request, whose channel stores slot 0.
    const uint32_t s = !dev.rt[0].valid ? 0 : !dev.rt[1].valid ? 1 : 2;
    if (kind == kRequestRtBandwidth ? !(config.flags & kFlagRealTime) || s == 2 : dev.clock.valid)
        return;
    const Channel channel{uint8_t(k), uint8_t(kind), uint8_t(kind == kRequestRtBandwidth ? s : 0),
                          line};
    // The channel is stored and counted before its line is installed, because OnRequestInterrupt
    // looks it up by index and ignores an index not yet counted. A failed install takes the count
    // back.
    channels_[channel_count_++] = channel;
    if (!hooks_.InstallRequestLine(line, channel_count_ - 1)) {
        --channel_count_;
        return;
    }
    if (kind == kRequestRtBandwidth) {
        RtSlot& slot = dev.rt[s];
        slot.line = line;
        slot.valid = true;
        static const char* const kNames[2] = {"RT BW Req.", "RT BW Req."};
        for (uint32_t h = 0; h < 2 && config.request_histograms; ++h) {
            const HistogramObject& object = config.request_histograms->real_time[s][h];
            if (object.descriptor)
                slot.histograms[h] = pm_histogram_create(histograms_, object, kNames[h]);
        }
    } else {
        dev.clock.line = line;
        dev.clock.valid = true;
        if (config.request_histograms && config.request_histograms->clock.descriptor)
            dev.clock.histogram =
                pm_histogram_create(histograms_, config.request_histograms->clock, "Clock Req.");
    }
    // Clears an old value before the line is enabled, so the first work does not take it for a
    // request. Enabling comes last, when slot, register and published record are ready.
    pm_block_.Write(ValueRegister(line), 0);
    PublishRequest(channel);
    const bool enable = kind == kRequestRtBandwidth
                            ? mode_ != kModeOff
                            : mode_ == kModeDynamic || mode_ == kModeHostOnly;
    port_.EnableLine(line, enable);
}

void PerfManager::OnRequestInterrupt(uint32_t c) {
    if (c >= channel_count_)
        return;
    const Channel& channel = channels_[c];
    DeviceState& dev = devices_[channel.device];
    if (channel.kind != kRequestRtBandwidth)
        return;
    RtSlot& slot = dev.rt[channel.slot];
    // BookRtDelays reads this time and clears the pending bit with interrupts masked. The trace
    // below still shows the previous request, as the register is read later, in pm_rt_bw_work.
    slot.interrupt_time = port_.Now();
    rt_pending_ |= 1u << channel.device;
    port_.Trace(RtTrace(board_.devices[channel.device].trace_id), slot.read + slot.write, 1);
}

bool PerfManager::RtSatisfied() const {
    for (uint32_t d = 0; d < board_.rt_domain_count && d < domain_count_; ++d) {
        const uint32_t want = domains_[d].slots[domains_[d].rt_slot].level;
        // Both levels count: a domain may report enough while its latest request already asks for
        // less.
        if (LevelOf(reported_, d) < want || LevelOf(requested_, d) < want)
            return false;
    }
    return true;
}

void PerfManager::BookRtDelays() {
    const uint64_t now = port_.Now();
    for (uint32_t k = 0; k < device_count_; ++k) {
        if (!(rt_pending_ & (1u << k)))
            continue;
        uint64_t since = 0;
        {
            // Clearing the bit and reading the times must be one step. An interrupt between them
            // would have its time booked now and its bit left set, so it would be booked again.
            InterruptsMasked masked(port_);
            rt_pending_ &= ~(1u << k);
            for (const RtSlot& slot : devices_[k].rt)
                since = std::max(since, slot.valid ? slot.interrupt_time : 0);
        }
        pm_histogram_add(port_, rt_delay_, (now - since) / kTicksPerMicrosecond);
        const DeviceState& dev = devices_[k];
        port_.Trace(RtTrace(board_.devices[k].trace_id),
                    dev.rt[0].read + dev.rt[0].write + dev.rt[1].read + dev.rt[1].write);
    }
}

void PerfManager::pm_rt_bw_work(uint32_t c) {
    if (mode_ == kModeOff || c >= channel_count_ || channels_[c].kind != kRequestRtBandwidth)
        return;
    port_.Trace(kTraceRtWork, c);
    const Channel& channel = channels_[c];
    RtSlot& slot = devices_[channel.device].rt[channel.slot];
    const uint32_t value = pm_block_.Read(ValueRegister(channel.line));
    // The low half is the read bandwidth and the high half the write bandwidth: 0x00C80064 means
    // read 100 and write 200.
    slot.read = uint16_t(value);
    slot.write = uint16_t(value >> 16);

    // The sums may exceed 16 bits; the thresholds compare the full sums.
    uint64_t r = 0, w = 0;
    for (uint32_t k = 0; k < device_count_; ++k) {
        for (const RtSlot& s : devices_[k].rt) {
            if (s.valid) {
                r += s.read;
                w += s.write;
            }
        }
    }
    uint32_t changed = 0;
    for (uint32_t d = 0; d < board_.rt_domain_count && d < domain_count_; ++d) {
        const RtThresholds& t = rt_thresholds_[d];
        uint8_t level = 0;
        // Level 2 is tried first, so the highest level reached wins. With read thresholds 1000 and
        // 3000, a sum of 3500 gives 2, 1500 gives 1 and 500 gives 0. A threshold of 0 is switched
        // off.
        for (uint32_t l = 2; l >= 1 && !level; --l) {
            auto hit = [](uint64_t value, uint32_t threshold) {
                return threshold && value >= threshold;
            };
            if (hit(r, t.read[l - 1]) || hit(w, t.write[l - 1]) || hit(r + w, t.combined[l - 1]))
                level = uint8_t(l);
        }
        const uint32_t group = board_.governor.rt_group_device;
        // While the group device is active, a read sum above its constraint forces level 2 in the
        // memory domain, whatever the thresholds gave. A constraint of 0 turns this off.
        if (int32_t(d) == dcs_ && group < device_count_ && devices_[group].state &&
            board_.governor.rt_group_constraint && board_.governor.rt_group_constraint < r)
            level = 2;
        Slot& s = domains_[d].slots[domains_[d].rt_slot];
        if (s.level != level) {
            s.level = level;
            changed |= 1u << d;
        }
    }
    if (changed) {
        pm_apply_levels(changed);
        // If the levels are not reached yet, the pending bits stay set and the delay keeps growing
        // until it is booked.
        if (RtSatisfied())
            BookRtDelays();
    }
    pm_histogram_add(port_, slot.histograms[0], slot.read);
    pm_histogram_add(port_, slot.histograms[1], slot.write);
    port_.Trace(kTraceRtSums, r, w);
    port_.Trace(RtTrace(board_.devices[channel.device].trace_id), slot.read + slot.write, 0);
    port_.Trace(kTraceRtWorkEnd, c);
}

void PerfManager::ApplyClockLevel(uint32_t k) {
    const DeviceConfig& config = board_.devices[k];
    // The range test must come first, as it keeps a device without a valid clock domain out of
    // UpdateDeviceSlot. Both callers set clock.level beforehand.
    if (config.clock_domain < domain_count_ && UpdateDeviceSlot(k, config.clock_domain))
        pm_apply_levels(1u << config.clock_domain);
}

void PerfManager::pm_clock_req_work(uint32_t c) {
    if ((mode_ != kModeDynamic && mode_ != kModeHostOnly) || c >= channel_count_)
        return;
    const uint32_t k = channels_[c].device;
    const DeviceConfig& config = board_.devices[k];
    ClockState& clock = devices_[k].clock;
    if (!config.clock_levels[0] || !clock.valid)
        return;
    port_.Trace(kTraceClockWork, k);
    const uint32_t value = pm_block_.Read(ValueRegister(clock.line));
    const uint32_t f = value & 0xFFFF, period = value >> 16;
    // Ends the previous split before a new one is chosen. With phase 0, pm_clock_req_timer_work
    // returns at once.
    hooks_.CancelDither(k);
    clock.phase = 0;
    clock.level = 0;

    uint32_t levels = 0;
    // The table ends at its first 0 or at kMaxLevels. The search below needs the levels in rising
    // order.
    while (levels < kMaxLevels && config.clock_levels[levels])
        ++levels;
    const uint16_t* c_ = config.clock_levels;
    uint32_t chosen = c_[0];
    if (f > c_[0]) {
        uint32_t i = 1;
        while (i < levels && f > c_[i])
            ++i;
        if (i == levels) {
            // Above every level: the highest one, which dithering cannot exceed.
            clock.level = uint8_t(levels - 1);
            chosen = c_[levels - 1];
        } else if (period == 0) {
            clock.level = uint8_t(i);
            chosen = c_[i];
        } else {
            const uint32_t span = c_[i] - c_[i - 1];
            // The share of the period to spend at the upper level. With levels 200 and 400, f 350
            // and period 1000, g is 1000 * 150 / 200 = 750: 750 us at 400 and 250 us at 200
            // average 350.
            const uint32_t g = span ? uint32_t(uint64_t{period} * (f - c_[i - 1]) / span) : 0;
            // A phase too short to be worth a switch is folded into the other one. In the same
            // example f 210 gives g 50 and stays at 200, while f 390 gives g 950, leaving 50, and
            // stays at 400.
            if (g <= kMinimumPhaseUs) {
                clock.level = uint8_t(i - 1);
                chosen = c_[i - 1];
            } else if (period - g <= kMinimumPhaseUs) {
                clock.level = uint8_t(i);
                chosen = c_[i];
            } else {
                clock.level = uint8_t(i);
                clock.on_time = uint16_t(g);
                // Phase 2 is the stretch at the upper level and phase 1 the one at the lower; the
                // timer work swaps them.
                clock.phase = 2;
                chosen = f;
                hooks_.ArmDither(k, g);
            }
        }
    }
    clock.frequency = uint16_t(chosen);
    clock.period = uint16_t(period);
    ApplyClockLevel(k);
    port_.Trace(0x86000000u | (0x100000 + (uint32_t{config.trace_id} << 18)), devices_[k].state,
                chosen);
    pm_histogram_add(port_, clock.histogram, chosen);
    port_.Trace(kTraceClockWorkEnd, k);
}

void PerfManager::pm_clock_req_timer_work(uint32_t k) {
    if ((mode_ != kModeDynamic && mode_ != kModeHostOnly) || k >= device_count_)
        return;
    ClockState& clock = devices_[k].clock;
    if (!clock.phase)
        return;
    port_.Trace(kTraceDitherWork, k);
    if (clock.phase == 2) {
        clock.phase = 1;
        clock.level = clock.level ? clock.level - 1 : 0;
        // This cannot go below 0, because a split is started just when more than kMinimumPhaseUs
        // of the period is left after on_time.
        hooks_.ArmDither(k, clock.period - clock.on_time);
    } else {
        clock.phase = 2;
        clock.level = uint8_t(clock.level + 1);
        hooks_.ArmDither(k, clock.on_time);
    }
    ApplyClockLevel(k);
    port_.Trace(kTraceDitherWorkEnd, k);
}

}  // namespace warden
