#include "power/hub/energy_hub.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "kit/abi/statreport.h"
#include "platform/arithmetic.h"
#include "power/abi/messages.h"

namespace warden {

const char* const kHubNodeNames[kHubNodes] = {
    "BAT",  "PSU",  "BUCK", "LDO", "SOC", "DRAM", "ECPU", "PCPU", "ECORE", "PCORE",
    "ECPM", "PCPM", "GPU",  "NXR", "ISP", "QVE",  "VDEC", "MSR",  "DCS",   "GPU SRAM",
};

namespace {
constexpr uint32_t kUnitMillijoules = 3;
constexpr uint64_t kPage = 4096;
}  // namespace

EnergyHub::EnergyHub(Port& port, HubMapper& mapper, HistogramTable* histograms,
                     ChannelRegistry* registry)
    : port_(port), mapper_(mapper), histograms_(histograms), registry_(registry) {}

void EnergyHub::SetNode(uint32_t node, const HubNodeRecord& record) {
    if (node >= kHubNodes || ready_)
        return;
    nodes_[node] = record;
    present_[node] = record.sub_channels != 0;
}

int32_t EnergyHub::Channel(uint32_t node, uint32_t sub) const {
    if (node >= kHubNodes || !present_[node] || sub >= 32 ||
        !(nodes_[node].sub_channels >> sub & 1))
        return -1;
    const uint32_t below = nodes_[node].sub_channels & ((1u << sub) - 1);
    return int32_t(first_channel_[node] + std::popcount(below));
}

uint64_t EnergyHub::total(uint32_t c) const {
    return c < channel_count_ && window_ ? window_->totals[c] : 0;
}

uint32_t EnergyHub::rings(uint32_t c) const {
    uint32_t n = 0;
    for (const Ring& ring : channels_[c].rings)
        n += ring.records != nullptr;
    return n;
}

uint64_t EnergyHub::ReadCounterChannel(void* argument) {
    auto* channel = static_cast<ChannelState*>(argument);
    EnergyHub& hub = *channel->hub;
    const uint32_t c = uint32_t(channel - hub.channels_);
    const HubNodeRecord& node = hub.nodes_[channel->node];
    if (node.software || !node.read_callback)
        return hub.window_->totals[c] / 1000000;
    return node.read_callback(node.argument, channel->sub_channel) / 1000000;
}

bool EnergyHub::Build(abi::sHubWindow* window, uint64_t set_register, uint32_t doorbell_line,
                      bool debug_reports, std::span<const HubHistogram> histograms) {
    window_ = window;
    debug_reports_ = debug_reports;
    std::memset(window, 0, sizeof *window);
    channel_count_ = 0;
    for (uint32_t node = 0; node < kHubNodes; ++node) {
        first_channel_[node] = uint8_t(channel_count_);
        if (!present_[node])
            continue;
        const HubNodeRecord& record = nodes_[node];
        const bool several = std::popcount(record.sub_channels) > 1;
        for (uint32_t sub = 0; sub < 32 && channel_count_ < abi::kHubMaxChannels; ++sub) {
            if (!(record.sub_channels >> sub & 1))
                continue;
            const uint32_t c = channel_count_++;
            ChannelState& channel = channels_[c];
            channel.node = uint8_t(node);
            channel.sub_channel = uint8_t(sub);
            channel.hub = this;
            if (several)
                std::snprintf(window->names[c], 16, "%s%u", kHubNodeNames[node], sub);
            else
                std::snprintf(window->names[c], 16, "%s", kHubNodeNames[node]);
            window->periods[c] = record.period_us;
            if (!record.software) {
                window->totals[c] = record.counter_register;
                window->divisors[c] = record.counter_divisor;
                window->parameters[c] = record.counter_parameter;
                for (uint32_t b = 0; b < 4; ++b)
                    window->widths[b][c] = record.counter_bytes[b];
            }
            if (record.starts_masked && record.software)
                property_mask_ |= uint64_t{1} << c;
            if (registry_) {
                std::snprintf(ids_[c], sizeof ids_[c], "ECNTER%02u", c);
                registry_->AddCounter(PLX_statreport_pack(ids_[c]), "Energy Counters",
                                      window->names[c], kUnitMillijoules, ReadCounterChannel,
                                      &channel);
            }
            for (const HubHistogram& h : histograms) {
                if (!histograms_ || h.node != node || h.sub_channel != sub)
                    continue;
                if (h.kind == HubHistogram::kPower)
                    channel.power = pm_histogram_create(*histograms_, h.object, "Power ");
                else
                    channel.voltage_temperature =
                        pm_histogram_create(*histograms_, h.object, "V/T");
            }
        }
    }
    window->host_mask = property_mask_;
    if (doorbell_line) {
        window->doorbell_register = set_register;
        window->doorbell_bit = abi::InterruptSetBit(doorbell_line);
    }
    port_.Clean(window, sizeof *window);
    ready_ = true;
    return true;
}

void EnergyHub::ehub_record_energy(uint32_t node, uint32_t sub, uint64_t sequence, uint64_t time,
                                   uint64_t energy, uint32_t power, uint32_t second, uint32_t third,
                                   uint32_t fourth) {
    if (!ready_)
        return;
    const int32_t c = Channel(node, sub);
    if (c < 0)
        return;
    if (debug_reports_ && power > kPowerReportMw)
        port_.Logf(2, "ehub",
                   "[3/11] Node %u power was %u mW. %llu total ticks, %llu delta nJ, %llu total nJ",
                   node, power, (unsigned long long)time, (unsigned long long)energy,
                   (unsigned long long)window_->totals[c]);
    window_->totals[c] += energy;
    port_.Clean(&window_->totals[c], sizeof(uint64_t));
    {
        InterruptsMasked masked(port_);
        for (Ring& ring : channels_[c].rings) {
            if (!ring.records)
                continue;
            ring.records[ring.position] = {sequence, time, power, {second, third, fourth}};
            port_.Clean(&ring.records[ring.position], sizeof(abi::sHubRingRecord));
            ring.position = (ring.position + 1) % ring.capacity;
        }
    }
    window_->times[c] = time;
    port_.Clean(&window_->times[c], sizeof(uint64_t));
    pm_histogram_add(port_, channels_[c].power, power);
}

uint64_t EnergyHub::ehub_switch_channels(bool on, uint64_t mask) {
    uint64_t switched = 0;
    for (uint32_t c = 0; c < channel_count_; ++c) {
        if (!(mask >> c & 1) || !Switchable(c))
            continue;
        switched |= uint64_t{1} << c;
        ChannelState& channel = channels_[c];
        const HubNodeRecord& node = nodes_[channel.node];
        if (on) {
            if (channel.references++ == 0 && node.switch_callback)
                node.switch_callback(node.argument, true, channel.node, channel.sub_channel);
        } else if (channel.references) {
            if (channel.references == 1 && node.switch_callback)
                node.switch_callback(node.argument, false, channel.node, channel.sub_channel);
            --channel.references;
        }
    }
    return switched;
}

uint64_t EnergyHub::ApplyMask(uint64_t wanted, uint64_t& stored) {
    uint64_t switchable = 0;
    for (uint32_t c = 0; c < channel_count_; ++c)
        switchable |= uint64_t(Switchable(c)) << c;
    wanted &= switchable;
    const uint64_t newly_off = wanted & ~stored, newly_on = stored & ~wanted & switchable;
    ehub_switch_channels(false, newly_off);
    ehub_switch_channels(true, newly_on);
    stored = (stored & ~switchable) | wanted;
    return stored;
}

uint32_t EnergyHub::PropertyGet(uint32_t key) const {
    return key == 0 ? uint32_t(property_mask_) : abi::kNoValue;
}

uint32_t EnergyHub::PropertySet(uint32_t key, uint32_t value) {
    if (key != 0)
        return abi::kNoValue;
    // The property holds channels 0 to 31; the others keep what they have.
    const uint64_t high = property_mask_ & ~uint64_t{0xFFFFFFFF};
    return uint32_t(ApplyMask(high | value, property_mask_));
}

void EnergyHub::DoorbellWork() {
    if (!ready_)
        return;
    port_.Invalidate(&window_->host_mask, sizeof window_->host_mask);
    uint64_t stored = property_mask_;
    window_->host_mask = ApplyMask(window_->host_mask, stored);
    property_mask_ = stored;
    port_.Clean(&window_->host_mask, sizeof window_->host_mask);
}

uint64_t EnergyHub::Attach(uint32_t c, uint64_t page, uint32_t capacity) {
    // A ring without room would be written past its mapping: it is refused.
    if (c >= channel_count_ || capacity == 0)
        return 0;
    const uint64_t bytes =
        platform::AlignUp<uint64_t>(uint64_t{capacity} * sizeof(abi::sHubRingRecord), kPage);
    if (bytes > abi::kHubRingMaxBytes)
        return 0;
    InterruptsMasked masked(port_);
    for (Ring& ring : channels_[c].rings) {
        if (ring.records)
            continue;
        void* handle = nullptr;
        void* memory = mapper_.Map(page * kPage, bytes, &handle);
        if (!memory)
            return 0;
        ring = {page, capacity, 0, static_cast<abi::sHubRingRecord*>(memory), handle};
        return 1;
    }
    return 0;
}

bool EnergyHub::Detach(uint32_t c, uint64_t page, uint32_t* position) {
    if (c >= channel_count_)
        return false;
    InterruptsMasked masked(port_);
    for (Ring& ring : channels_[c].rings) {
        if (ring.records && ring.page == page) {
            *position = ring.position ? ring.position : ring.capacity;
            mapper_.Unmap(ring.mapping);
            ring = {};
            return true;
        }
    }
    return false;
}

uint64_t EnergyHub::HostMessage(uint64_t message) {
    using namespace abi;
    const uint64_t sub = kSubType.get(message);
    const uint64_t payload = kPayload.get(message);
    auto reply = [&](uint64_t reply_sub, uint64_t body) {
        return Message(kTypeEnergyHub, reply_sub, body);
    };
    switch (sub) {
    case kHubSwitchOn:
        ehub_switch_channels(true, kHubChannelMask.get(message));
        return reply(kHubSwitchOnReply, payload);
    case kHubSwitchOff:
        ehub_switch_channels(false, kHubChannelMask.get(message));
        return reply(kHubSwitchOffReply, payload);
    case kHubRingAttach: {
        const uint32_t c = uint32_t(kHubRingChannel.get(message));
        if (Attach(c, kHubRingPage.get(message), uint32_t(kHubRingCapacity.get(message))))
            ehub_switch_channels(true, uint64_t{1} << c);
        return reply(kHubRingAttachReply, payload);
    }
    case kHubRingDetach: {
        const uint32_t c = uint32_t(kHubRingChannel.get(message));
        uint32_t position = 0;
        uint64_t body = payload;
        if (Detach(c, kHubRingPage.get(message), &position)) {
            ehub_switch_channels(false, uint64_t{1} << c);
            body |= uint16_t(position - 1);
        }
        return reply(kHubRingDetachReply, body);
    }
    default:
        return message;
    }
}

}  // namespace warden
