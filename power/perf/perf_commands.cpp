// The host's performance commands and the control modes.

#include <algorithm>

#include "power/abi/messages.h"
#include "power/perf/perf_manager.h"

namespace warden {

using namespace abi;

namespace {
constexpr uint32_t kTraceCommand = 0x86020000;
constexpr uint32_t kTraceCommandEnd = 0x86020001;
}  // namespace

// Hands the command's own word back with the reply code, which the callers choose as the command's
// code plus one.
void PerfManager::Reply(uint64_t command, uint32_t code) {
    port_.Send(CommandMessage(code, kCommandWord.get(command)));
}

// Decodes one host command and runs it between two trace records. Floor, range, activity, table
// and cluster commands are dropped without a reply while the mode is off; bias, mode and channel
// commands are served in every mode.
void PerfManager::pm_command_work(uint64_t command) {
    const uint32_t code = uint32_t(kCommandCode.get(command));
    const uint32_t a = uint32_t(kCommandA.get(command));
    const uint32_t b = uint32_t(kCommandB.get(command));
    port_.Trace(kTraceCommand, code, a);
    const bool active_mode = mode_ != kModeOff;
    switch (code) {
    case kCommandRegisterBias:
        value_bias_ = b & 0xFF;
        state_bias_ = (a & 0xFF);
        Reply(command, code + 1);
        break;
    case kCommandSetMode:
        // A mode above 3 changes nothing but still gets its reply.
        if (a < 4) {
            SetMode(a);
            // The mode decides which slots count in pm_apply_levels, so every domain is arbitrated
            // again: four domains give the mask 0xF.
            if (a != kModeDynamic)
                pm_apply_levels((1u << domain_count_) - 1);
        }
        Reply(command, code + 1);
        break;
    case kCommandDomainFloor:
        if (active_mode)
            CommandDomainFloor(command);
        break;
    case kCommandDomainRange:
        if (active_mode)
            CommandDomainRange(command);
        break;
    case kCommandDeviceActivity:
    case kCommandDeviceActivitySilent:
        if (active_mode)
            CommandDeviceActivity(command, code == kCommandDeviceActivity);
        break;
    case kCommandRtBandwidthChannel:
        CommandRequestChannel(command, kRequestRtBandwidth);
        Reply(command, code + 1);
        break;
    case kCommandClockRequestChannel:
        CommandRequestChannel(command, kRequestClock);
        Reply(command, code + 1);
        break;
    case kCommandDeviceLevelTable:
        if (active_mode)
            CommandDeviceLevelTable(command);
        break;
    case kCommandClusterLimit:
        if (active_mode) {
            // The two CPU clusters' counter devices, by kind.
            const DeviceKind kind = a == 0 ? kKindEfficiencyCluster : kKindPerformanceCluster;
            for (uint32_t k = 0; k < device_count_; ++k) {
                const DeviceConfig& config = board_.devices[k];
                // Values of `a` above 1 match no device. Only the first matching device with a
                // counter is configured.
                if (config.kind == kind && a <= 1 &&
                    config.counter_device < counters_.devices.size() &&
                    counters_.devices[config.counter_device]) {
                    counters_.devices[config.counter_device]->Configure(0, b);
                    break;
                }
            }
        }
        break;
    default:
        // Odd codes and codes above 16 are only traced.
        break;
    }
    port_.Trace(kTraceCommandEnd, code);
}

// Stores the host's floor in its slot and answers once the domain has reached it, either here or
// later from SendDeferredReplies. A level the domain does not have counts as 0, which is reached
// at once.
void PerfManager::CommandDomainFloor(uint64_t command) {
    const uint32_t d = uint32_t(kCommandDomain.get(command));
    if (d >= domain_count_)
        return;  // Neither the tables nor a reply exist for it.
    DomainState& domain = domains_[d];
    const uint32_t count = board_.domains[d].level_count;
    uint32_t level = uint32_t(kCommandA.get(command));
    if (level >= count)
        level = 0;
    Slot& slot = domain.slots[domain.floor_slot];
    if (slot.level != level) {
        slot.level = uint8_t(level);
        pm_apply_levels(1u << d);
    }
    // Both vectors must be high enough. A reported level alone could be left over from an earlier
    // request and about to drop, and a requested level alone has not taken effect yet.
    const bool reached = LevelOf(reported_, d) >= level && LevelOf(requested_, d) >= level;
    // An earlier floor still waiting for its answer is answered by the same test: it goes first,
    // so that the host has one answer for each of its floors.
    if (domain.pending_floor && reached) {
        port_.Send(CommandMessage(kCommandDomainFloor + 1, kCommandDomain.put(d)));
        domain.pending_floor = false;
    }
    // In these modes pm_apply_levels ignores the floor slot, so the floor might never be reached;
    // the host is answered without waiting.
    if (reached || mode_ == kModeHostOnly || mode_ == kModeRequests)
        Reply(command, kCommandDomainFloor + 1);
    else
        domain.pending_floor = true;
}

void PerfManager::CommandDomainRange(uint64_t command) {
    const uint32_t d = uint32_t(kCommandDomain.get(command));
    if (d >= domain_count_)
        return;
    DomainState& domain = domains_[d];
    const uint32_t count = board_.domains[d].level_count;
    uint32_t minimum = uint32_t(kCommandA.get(command));
    uint32_t headroom = uint32_t(kCommandB.get(command));
    if (minimum >= count)
        minimum = 0;
    if (headroom >= count)
        headroom = 0;
    // Headroom counts levels down from the top: three levels with a headroom of 1 give an upper
    // bound of 1. Both inputs were brought below `count` above, which keeps the subtraction from
    // wrapping.
    const uint8_t upper = uint8_t(count - 1 - headroom);
    if (info_) {
        // The info block shows the accepted values, after invalid ones became 0, and is updated
        // even if the slot stays the same.
        info_->minimum[d] = minimum;
        info_->headroom[d] = headroom;
        port_.Clean(&info_->minimum[d], 4);
        port_.Clean(&info_->headroom[d], 4);
    }
    Slot& slot = domain.slots[domain.range_slot];
    if (slot.level != minimum || slot.upper != upper) {
        slot.level = uint8_t(minimum);
        slot.upper = upper;
        pm_apply_levels(1u << d);
    }
    if (LevelOf(reported_, d) >= minimum && LevelOf(requested_, d) >= minimum) {
        // As for a floor: an earlier range still waiting is answered first.
        if (domain.pending_range)
            port_.Send(CommandMessage(kCommandDomainRange + 1, kCommandDomain.put(d)));
        domain.pending_range = false;
        Reply(command, kCommandDomainRange + 1);
    } else {
        domain.pending_range = true;
    }
}

void PerfManager::CommandDeviceActivity(uint64_t command, bool reply) {
    const int32_t device = FindDevice(uint16_t(kCommandA.get(command)));
    const bool active = kCommandB.get(command) != 0;
    // A host message can idle a GPU device but not activate it. Unknown ids change nothing, and
    // the reply is sent in either case.
    if (device >= 0 && !(active && board_.devices[device].kind == kKindGpu))
        DeviceActivityChange(uint32_t(device), active ? 1 : 0);
    if (reply)
        Reply(command, kCommandDeviceActivity + 1);
}

void PerfManager::CommandDeviceLevelTable(uint64_t command) {
    const uint32_t k = uint32_t(kCommandDevice.get(command));
    const uint32_t d = uint32_t(kCommandDomain.get(command));
    if (k >= device_count_ || d >= domain_count_)
        return;
    uint32_t level = uint32_t(kCommandA.get(command));
    if (level >= board_.domains[d].level_count)
        level = 0;
    // State 0 is left out, so an idle device keeps the board's own entry. All active states get
    // the same level.
    for (uint32_t s = 1; s < kDeviceStates; ++s)
        devices_[k].table[d][s] = uint8_t(level);
    if (UpdateDeviceSlot(k, d))
        pm_apply_levels(1u << d);
}

// Repeats the commands' test after pm_state_change_work has updated the reported levels. It uses
// the level now in the slot, so a newer floor or range decides when a waiting one is answered. The
// reply names only the domain, since the original command is not kept.
void PerfManager::SendDeferredReplies() {
    for (uint32_t d = 0; d < domain_count_; ++d) {
        DomainState& domain = domains_[d];
        const uint32_t reported = LevelOf(reported_, d), requested = LevelOf(requested_, d);
        if (domain.pending_floor) {
            const uint32_t level = domain.slots[domain.floor_slot].level;
            if (reported >= level && requested >= level) {
                port_.Send(CommandMessage(kCommandDomainFloor + 1, kCommandDomain.put(d)));
                domain.pending_floor = false;
            }
        }
        if (domain.pending_range) {
            const uint32_t level = domain.slots[domain.range_slot].level;
            if (reported >= level && requested >= level) {
                port_.Send(CommandMessage(kCommandDomainRange + 1, kCommandDomain.put(d)));
                domain.pending_range = false;
            }
        }
    }
}

// Compares what the old and new modes need and switches only the difference. From off to dynamic
// both requests and sampling start; from dynamic to host-only neither is touched. Stopping runs
// under the old mode, starting under the new one.
void PerfManager::SetMode(uint32_t mode) {
    if (mode > kModeRequests || mode == mode_)
        return;
    const uint32_t from = mode_;
    const bool sampled_before = from == kModeDynamic || from == kModeHostOnly;
    const bool sampled_after = mode == kModeDynamic || mode == kModeHostOnly;
    const bool requests_before = from != kModeOff, requests_after = mode != kModeOff;
    if (requests_before && !requests_after)
        RequestsOn(false);
    if (sampled_before && !sampled_after)
        SamplingOn(false);
    mode_ = mode;  // Sampling-on reads the mode to decide which devices start.
    if (!requests_before && requests_after)
        RequestsOn(true);
    if (!sampled_before && sampled_after)
        SamplingOn(true);
    mode_ = mode;
}

void PerfManager::RequestsOn(bool on) {
    // Interrupts stay masked so that no request line fires while only some of the channels are
    // switched.
    const bool masked = port_.MaskInterrupts();
    for (uint32_t c = 0; c < channel_count_; ++c) {
        const Channel& channel = channels_[c];
        // The value register is cleared before its line is enabled, so a value from before the
        // stop is not taken for a new request.
        if (on)
            pm_block_.Write(ValueRegister(channel.line), 0);
        port_.EnableLine(channel.line, on);
    }
    port_.RestoreInterrupts(masked);
    // With the lines off nobody would withdraw the old requests, so the stored bandwidths and the
    // real-time slots are zeroed here and the affected domains arbitrated again.
    if (!on) {
        uint32_t changed = 0;
        for (uint32_t k = 0; k < device_count_; ++k) {
            for (RtSlot& slot : devices_[k].rt) {
                slot.read = 0;
                slot.write = 0;
            }
        }
        // Init gives a real-time slot only to domains below rt_domain_count, hence the bound.
        for (uint32_t d = 0; d < board_.rt_domain_count && d < domain_count_; ++d) {
            Slot& slot = domains_[d].slots[domains_[d].rt_slot];
            if (slot.level) {
                slot.level = 0;
                changed |= 1u << d;
            }
        }
        rt_pending_ = 0;
        if (changed)
            pm_apply_levels(changed);
    }
}

void PerfManager::SamplingOn(bool on) {
    for (uint32_t k = 0; k < device_count_; ++k) {
        const DeviceConfig& config = board_.devices[k];
        if (config.activity_line)
            port_.EnableLine(config.activity_line, on);
        if (devices_[k].clock.valid)
            port_.EnableLine(devices_[k].clock.line, on);
    }
    if (on) {
        for (uint32_t k = 0; k < device_count_; ++k) {
            // Devices may have become active while their lines were off, so their state is read
            // from the register.
            if (board_.devices[k].activity_line && !(board_.devices[k].flags & kFlagGroupMember)) {
                const uint32_t state = ReadStateRegister(k);
                if (state)
                    DeviceActivityChange(k, state);
            }
        }
        pm_apply_levels((1u << domain_count_) - 1);
        return;
    }
    for (uint32_t k = 0; k < device_count_; ++k) {
        hooks_.CancelDither(k);
        DeviceActivityChange(k, 0);
        DeviceState& dev = devices_[k];
        for (uint32_t d = 0; d < kMaxDomains; ++d) {
            dev.threshold_level[d] = 0;
            for (auto& state : dev.bandwidth_state[d])
                state = {};
            for (auto& state : dev.stall_state[d])
                state = {};
        }
        // DeviceActivityChange computed the slots with the old threshold levels, or returned early
        // for an idle device, so they are refreshed after the clearing. Nothing is arbitrated for
        // this refresh here; after a mode command pm_command_work does it.
        UpdateDeviceSlots(k);
    }
}

}  // namespace warden
