#pragma once

// The energy hub: energy from every measuring part, booked into numbered channels that the host
// reads without asking (totals in a 4096-byte page), into host rings of per-sample records, into
// "Energy Counters" channels and power histograms. The host also switches channels on and off,
// which starts and stops their producers.

#include <cstdint>
#include <span>

#include "power/abi/window.h"
#include "power/perf/perf_manager.h"
#include "power/port.h"
#include "power/report/histogram.h"

namespace warden {

constexpr uint32_t kHubNodes = 20;
extern const char* const kHubNodeNames[kHubNodes];

enum HubNode : uint32_t {
    kNodeBat = 0,
    kNodePsu,
    kNodeBuck,
    kNodeLdo,
    kNodeSoc,
    kNodeDram,
    kNodeEcpu,
    kNodePcpu,
    kNodeEcore,
    kNodePcore,
    kNodeEcpm,
    kNodePcpm,
    kNodeGpu,
    kNodeNxr,
    kNodeIsp,
    kNodeQve,
    kNodeVdec,
    kNodeMsr,
    kNodeDcs,
    kNodeGpuSram,
};

// What a producer tells the hub about its node.
struct HubNodeRecord {
    uint32_t sub_channels = 1;  // Bit n: sub-channel n exists.
    bool switchable = false;    // Kind 2: the callback starts and stops the producer.
    uint32_t period_us = 0;
    bool software = true;  // The hub keeps the total.
    bool starts_masked = false;
    void (*switch_callback)(void* argument, bool on, uint32_t node, uint32_t sub_channel) = nullptr;
    // Counter nodes: the register's physical address and its description; the reading.
    uint64_t counter_register = 0;
    uint32_t counter_divisor = 0, counter_parameter = 0;
    uint8_t counter_bytes[4] = {};
    uint64_t (*read_callback)(void* argument, uint32_t sub_channel) = nullptr;
    void* argument = nullptr;
};

// Where host rings are mapped; the firmware gives the kit's transient mappings.
class HubMapper {
public:
    virtual ~HubMapper() = default;
    virtual void* Map(uint64_t physical, uint64_t bytes, void** handle) = 0;
    virtual void Unmap(void* handle) = 0;
};

class EnergyHub : public EnergySink {
public:
    static constexpr uint32_t kRingsPerChannel = 4;
    static constexpr uint64_t kPowerReportMw = 30000;

    EnergyHub(Port& port, HubMapper& mapper, HistogramTable* histograms, ChannelRegistry* registry);

    // During initialisation, by the producers.
    void SetNode(uint32_t node, const HubNodeRecord& record);
    // Builds the channels and the page; `doorbell_line` 0 for none.
    bool Build(abi::sHubWindow* window, uint64_t set_register, uint32_t doorbell_line,
               bool debug_reports, std::span<const HubHistogram> histograms = {});

    void Record(uint32_t node, uint32_t sub_channel, uint64_t time, uint64_t energy_nj,
                uint32_t power_mw, uint32_t second, uint32_t third, uint32_t fourth) override {
        ehub_record_energy(node, sub_channel, ++sequence_, time, energy_nj, power_mw, second, third,
                           fourth);
    }
    void ehub_record_energy(uint32_t node, uint32_t sub_channel, uint64_t sequence, uint64_t time,
                            uint64_t energy_nj, uint32_t power_mw, uint32_t second, uint32_t third,
                            uint32_t fourth);
    uint64_t ehub_switch_channels(bool on, uint64_t mask);

    // The "EHUB" provider: key 0.
    uint32_t PropertyGet(uint32_t key) const;
    uint32_t PropertySet(uint32_t key, uint32_t value);
    // The doorbell's work: applies the page's mask.
    void DoorbellWork();

    // Message type 1 from the host; returns the reply.
    uint64_t HostMessage(uint64_t message);

    uint32_t channel_count() const { return channel_count_; }
    int32_t Channel(uint32_t node, uint32_t sub_channel) const;
    uint64_t total(uint32_t channel) const;
    uint32_t references(uint32_t channel) const { return channels_[channel].references; }
    uint64_t property_mask() const { return property_mask_; }
    bool ready() const { return ready_; }
    uint32_t rings(uint32_t channel) const;

private:
    struct Ring {
        uint64_t page = 0;
        uint32_t capacity = 0;
        uint32_t position = 0;
        abi::sHubRingRecord* records = nullptr;
        void* mapping = nullptr;
    };
    struct ChannelState {
        uint8_t node = 0, sub_channel = 0, references = 0;
        Ring rings[kRingsPerChannel];
        Histogram* power = nullptr;
        // Attached, and booked by no producer: the samples carry only power.
        Histogram* voltage_temperature = nullptr;
        EnergyHub* hub = nullptr;  // For the channel readers.
    };

    uint64_t ApplyMask(uint64_t mask, uint64_t& stored);
    bool Switchable(uint32_t channel) const { return nodes_[channels_[channel].node].switchable; }
    uint64_t Attach(uint32_t channel, uint64_t page, uint32_t capacity);
    bool Detach(uint32_t channel, uint64_t page, uint32_t* position);
    static uint64_t ReadCounterChannel(void* argument);

    Port& port_;
    HubMapper& mapper_;
    HistogramTable* histograms_;
    ChannelRegistry* registry_;
    HubNodeRecord nodes_[kHubNodes] = {};
    bool present_[kHubNodes] = {};
    uint8_t first_channel_[kHubNodes] = {};
    ChannelState channels_[abi::kHubMaxChannels];
    uint32_t channel_count_ = 0;
    abi::sHubWindow* window_ = nullptr;
    uint64_t property_mask_ = 0;
    bool ready_ = false;
    bool debug_reports_ = false;
    uint64_t sequence_ = 0;
    char ids_[abi::kHubMaxChannels][9] = {};
};

}  // namespace warden
