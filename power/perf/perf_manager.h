#pragma once

// The performance controllers: host commands and control modes, arbitration of every party's
// level requests into one level for each clock domain, device activity, sampling with threshold
// controllers and the memory-controller governor, and the request channels of other
// coprocessors. Its owner calls it from the work queues "pm_work" and "pm_rt_work" and holds
// the arbitration lock around every call that re-arbitrates.

#include <cstdint>
#include <span>

#include "platform/registers.h"
#include "power/abi/window.h"
#include "power/board.h"
#include "power/counters/counter_device.h"
#include "power/energy/dram_accounting.h"
#include "power/energy/energy_model.h"
#include "power/perf/debounce.h"
#include "power/perf/level_vector.h"
#include "power/perf/perf_state_device.h"
#include "power/port.h"
#include "power/report/histogram.h"

namespace warden {

// Where booked energy goes (the energy hub).
class EnergySink {
public:
    virtual ~EnergySink() = default;
    virtual void Record(uint32_t node, uint32_t sub_channel, uint64_t time, uint64_t energy_nj,
                        uint32_t power_mw, uint32_t second, uint32_t third, uint32_t fourth) = 0;
};

// What the controllers start and stop around themselves.
class PerfHooks {
public:
    virtual ~PerfHooks() = default;
    // Attaches the request line's handler (which calls OnRequestInterrupt) and configures it.
    virtual bool InstallRequestLine(uint32_t line, uint32_t channel) = 0;
    virtual void ArmSampling(uint32_t period_us) = 0;
    virtual void CancelSampling() = 0;
    virtual void ArmDither(uint32_t device, uint32_t microseconds) = 0;
    virtual void CancelDither(uint32_t device) = 0;
    // The performance lock, which the reporting service's readers take.
    virtual void LockPerformance(bool take) {}
};

enum ControlMode : uint8_t { kModeOff = 0, kModeDynamic = 1, kModeHostOnly = 2, kModeRequests = 3 };

enum SlotKind : uint8_t { kSlotNormal = 0, kSlotRange = 1, kSlotUnclamped = 2 };

struct Slot {
    uint8_t level = 0;
    uint8_t upper = 0;  // Range slot only.
    uint8_t owner = 0;
    SlotKind kind = kSlotNormal;
};

// One result of sampling a device.
struct DeviceSample {
    uint32_t read_bw = 0, write_bw = 0, memory_bw = 0;  // MiB/s
    uint8_t memory_share = 0;
    uint32_t power = 0;  // mW
    uint32_t average_frequency = 0, stall_frequency = 0, stall_rate = 0;
    uint8_t stall_ratio = 0, miss_ratio = 0;
    uint32_t fill_rate = 0, permille[2] = {};
};

// The memory controller's sample.
struct DcsSample {
    uint16_t read_bw = 0;
    uint32_t write_bw = 0;
    uint8_t busy = 0;
    uint16_t power = 0;
    uint16_t cas_ras = 0;
    uint8_t further[2] = {};
    uint16_t dram_power = 0;
};

// MiB/s from a byte count over `ticks` of the 24 MHz time base.
constexpr uint64_t BandwidthMiBps(uint64_t bytes, uint64_t ticks) {
    return ticks ? (((bytes << 5) / ticks) * 46875) >> 16 : 0;
}

class PerfManager {
public:
    struct Counters {
        CounterDevice* fabric = nullptr;  // Bandwidth and DRAM counters.
        CounterDevice* thermal = nullptr;
        std::span<CounterDevice* const> devices;  // By the board's counter_device index.
        bool fabric_alternate = false;
        bool split_dram_counters = true;
        DramAccounting* dram = nullptr;  // With the DRAM counters and the host's power table.
    };

    PerfManager(const PerfBoard& board, Port& port, PerfHooks& hooks, PerfStateDevice& device,
                RegisterBlock pm_block, uint64_t pm_block_physical, Counters counters,
                HistogramTable& histograms, EnergySink* energy,
                ChannelRegistry* channels = nullptr);

    // Initialisation: slots, owners, histograms; the information block when given.
    void Init(abi::sPerfInfoBlock* info);
    // The masks of the boot configuration, after Init; one left all ones keeps the board's.
    void UseBootMasks(uint32_t sampling, uint32_t counter);
    // Before Init: whether the flagged energy blocks publish each entry too.
    void UseEnergyDetail(bool on) { energy_detail_ = on; }

    // One command (bits 0-51 of a type-2 message). pm_command_work calls it for each.
    void pm_command_work(uint64_t command);

    // Re-arbitrates the domains in `mask` and programs the device.
    void pm_apply_levels(uint32_t mask);
    // After each completed transition of the performance-state device.
    void pm_state_change_work();
    // Each sampling period.
    void pm_dcs_governor_work();
    // A device's activity interrupt.
    void ActivityWork(uint32_t device);
    // Request channels: the interrupt (interrupt context), then the work.
    void OnRequestInterrupt(uint32_t channel);
    void pm_rt_bw_work(uint32_t channel);
    void pm_clock_req_work(uint32_t channel);
    void pm_clock_req_timer_work(uint32_t device);

    // Power transitions.
    void Sleep();
    void Wake();

    void DeviceActivityChange(uint32_t device, uint32_t state);
    void SetMode(uint32_t mode);

    // The "PM" provider.
    static bool KeyName(const PerfBoard& board, std::span<const abi::sPerfInfoDomain> names,
                        uint32_t key, char* out, size_t size);
    uint32_t PropertyName(uint32_t key, char* out, size_t size) const;
    uint32_t PropertyGet(uint32_t key) const;
    uint32_t PropertySet(uint32_t key, uint32_t value);

private:
    // A get with `value` null, a set otherwise.
    uint32_t PropertyAccess(uint32_t key, const uint32_t* value);

public:
    // What tests and the firmware's diagnostics look at.
    uint32_t mode() const { return mode_; }
    uint64_t programmed() const { return programmed_; }
    uint64_t requested() const { return requested_; }
    uint64_t reported() const { return reported_; }
    uint32_t active_mask() const { return active_mask_; }
    uint32_t sampling_devices() const { return sampling_active_; }
    const Slot& slot(uint32_t domain, uint32_t index) const {
        return domains_[domain].slots[index];
    }
    uint32_t slot_count(uint32_t domain) const { return domains_[domain].slot_count; }
    uint32_t rt_slot(uint32_t domain) const { return domains_[domain].rt_slot; }
    uint32_t device_slot(uint32_t device, uint32_t domain) const {
        return devices_[device].slot[domain];
    }
    uint32_t owner_mask(uint32_t domain) const { return domains_[domain].recorded_mask; }
    const DeviceSample& last_sample(uint32_t device) const { return devices_[device].sample; }
    const DcsSample& dcs_sample() const { return dcs_sample_; }
    uint32_t device_level(uint32_t device, uint32_t domain) const {
        return devices_[device].threshold_level[domain];
    }
    uint32_t clock_frequency(uint32_t device) const { return devices_[device].clock.frequency; }
    uint32_t clock_phase(uint32_t device) const { return devices_[device].clock.phase; }
    uint32_t clock_level(uint32_t device) const { return devices_[device].clock.level; }
    uint32_t request_channel_count() const { return channel_count_; }
    uint32_t request_kind(uint32_t channel) const {
        return channel < channel_count_ ? channels_[channel].kind : 0;
    }
    uint32_t domain_count() const { return domain_count_; }
    uint32_t device_count() const { return device_count_; }
    int32_t FindDevice(uint16_t id) const;
    int32_t FindDomain(const char* name) const;

private:
    static constexpr uint32_t kMaxChannels = 2 * kMaxDevices;
    static constexpr uint8_t kNoSlot = 0xFF;

    struct DomainState {
        Slot slots[kMaxSlots];
        uint8_t slot_count = 0;
        uint8_t floor_slot = 1, range_slot = 2, governor_slot = kNoSlot, rt_slot = kNoSlot;
        uint8_t first_device_slot = 0;
        char owners[kMaxOwners] = {};
        uint8_t owner_count = 0;
        uint32_t recorded_mask = 0;
        bool pending_floor = false, pending_range = false;
        Histogram* residency = nullptr;
        Histogram* drivers = nullptr;
        char driver_names[64][8] = {};
    };

    struct RtSlot {
        uint32_t line = 0;
        bool valid = false;
        uint16_t read = 0, write = 0;
        uint64_t interrupt_time = 0;
        Histogram* histograms[2] = {};
    };

    struct ClockState {
        uint32_t line = 0;
        bool valid = false;
        uint16_t frequency = 0, period = 0, on_time = 0;
        uint8_t phase = 0;  // 0 none, 1 low, 2 high.
        uint8_t level = 0;
        Histogram* histogram = nullptr;
    };

    struct DeviceState {
        uint32_t state = 0;
        uint64_t active_since = 0, idle_since = 0;
        uint8_t slot[kMaxDomains] = {kNoSlot, kNoSlot, kNoSlot, kNoSlot};
        uint8_t threshold_level[kMaxDomains] = {};
        uint8_t group_count = 0;
        uint8_t table[kMaxDomains][kDeviceStates] = {};
        ThresholdRecord bandwidth[kMaxDomains][3] = {};
        ThresholdRecord stall[kMaxDomains][3] = {};
        ControllerState bandwidth_state[kMaxDomains][3] = {};
        ControllerState stall_state[kMaxDomains][3] = {};
        bool sampling = false;
        bool primed = false;
        uint64_t last_sample = 0;
        uint64_t previous[6] = {};  // Read 0-1, write 0-1, memory, power.
        DeviceSample sample;
        uint64_t cluster[6] = {};
        bool cluster_primed = false;
        Histogram* histograms[4] = {};
        RtSlot rt[2];
        ClockState clock;
    };

    struct Channel {
        uint8_t device;
        uint8_t kind;  // abi::RequestKind
        uint8_t slot;  // Real-time slot 0 or 1.
        uint32_t line;
    };

    // Arbitration.
    uint32_t Owner(DomainState& domain, char letter);
    uint32_t Requirement(uint32_t device, uint32_t domain) const;
    bool UpdateDeviceSlot(uint32_t device, uint32_t domain);
    uint32_t UpdateDeviceSlots(uint32_t device);
    void LevelTrace();
    void SendDeferredReplies();
    void Reply(uint64_t command, uint32_t code);

    // Commands.
    void CommandDomainFloor(uint64_t command);
    void CommandDomainRange(uint64_t command);
    void CommandDeviceActivity(uint64_t command, bool reply);
    void CommandDeviceLevelTable(uint64_t command);
    void CommandRequestChannel(uint64_t command, abi::RequestKind kind);
    void RequestsOn(bool on);
    void SamplingOn(bool on);

    // Activity and sampling.
    uint32_t ReadStateRegister(uint32_t device);
    void StartSampling(uint32_t device);
    void StopSampling(uint32_t device);
    void SampleDevice(uint32_t device, uint64_t now);
    void SampleDcs(uint64_t now);
    void ResetDcs();
    uint32_t StepDeviceControllers(uint32_t device);
    uint64_t ReadCounter(CounterDevice* device, uint64_t position);

    // Requests.
    Register32 ValueRegister(uint32_t line) const;
    void BookRtDelays();
    bool RtSatisfied() const;
    void ApplyClockLevel(uint32_t device);
    void PublishRequest(const Channel& channel);

    const PerfBoard& board_;
    Port& port_;
    PerfHooks& hooks_;
    PerfStateDevice& device_;
    RegisterBlock pm_block_;
    uint64_t pm_block_physical_;
    Counters counters_;
    HistogramTable& histograms_;
    EnergySink* energy_;
    ChannelRegistry* registry_;
    abi::sPerfInfoBlock* info_ = nullptr;

    uint32_t domain_count_ = 0, device_count_ = 0;
    int32_t soc_ = -1, dcs_ = -1;
    DomainState domains_[kMaxDomains];
    DeviceState devices_[kMaxDevices];
    Channel channels_[kMaxChannels];
    uint32_t channel_count_ = 0;

    uint32_t mode_ = kModeOff;
    uint32_t saved_mode_ = kModeOff;
    uint32_t value_bias_ = 0, state_bias_ = 0;
    uint64_t arbitrated_ = 0;             // Step 2's vector, before the dependencies.
    uint64_t programmed_ = ~uint64_t{0};  // Step 2's vector at the last programming.
    uint64_t requested_ = 0, reported_ = 0;
    uint32_t active_mask_ = 0;
    bool energy_detail_ = false;
    uint32_t sampling_mask_ = 0,
             counter_mask_ = 0;     // Set bit: never sampled / no optional counters.
    uint32_t sampling_active_ = 0;  // Devices now sampled.
    uint32_t rt_pending_ = 0;

    // The memory controller.
    ControllerState governor_state_;
    ThresholdRecord governor_record_;
    DcsSample dcs_sample_;
    bool dcs_primed_ = false;
    uint64_t dcs_last_ = 0;
    uint64_t dcs_previous_[10] = {};
    uint64_t last_governor_run_ = 0;
    Histogram* dcs_histograms_[2] = {};
    Histogram* sampling_delay_ = nullptr;
    Histogram* rt_delay_ = nullptr;
    RtThresholds rt_thresholds_[kMaxDomains] = {};
    uint64_t dram_energy_total_[kMaxLevels] = {};

    // Energy blocks: their entries and their channels.
    static constexpr uint32_t kMaxBlocks = 8, kMaxEntries = 32;
    struct BlockChannel {
        PerfManager* self;
        uint8_t block;
        uint8_t entry;  // 0xFF: the whole block.
        char id[9];
    };
    void InitEnergyBlocks();
    void CloseEnergyPeriods(uint64_t now);
    uint64_t BlockEnergy(uint32_t block) const;

public:
    uint64_t block_energy(uint32_t block) const { return BlockEnergy(block); }

private:
    static uint64_t ReadBlockChannel(void* channel);
    EnergyEntry entries_[kMaxBlocks][kMaxEntries];
    EnergyEntry dcs_record_;  // The memory controller's, by DRAM frequency state.
    BlockChannel block_channels_[kMaxBlocks * (kMaxEntries + 1)] = {};
    uint32_t block_channel_count_ = 0;
};

}  // namespace warden
