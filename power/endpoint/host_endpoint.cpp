/*
 * Routes the host's messages by type and sends a reply only when the chosen handler returns a
 * non-zero word. Control messages are dealt with here, and the other known types go to the client
 * once a window is mapped. Initialisation has to come first, because it maps the window, runs the
 * client's set-up, publishes the property table and then answers. Publishing also records which
 * provider and key stand behind each entry, and later property sets are resolved through that
 * record.
 */
#include "power/endpoint/host_endpoint.h"

#include <cstring>

namespace warden {

using namespace abi;

// Providers past kMaxProviders are dropped without a message. One added after the table is
// published shows up only at the next PublishProperties.
void HostEndpoint::pm_register_provider(const PropertyProvider& provider) {
    if (provider_count_ < kMaxProviders)
        providers_[provider_count_++] = provider;
}

uint64_t HostEndpoint::ReadyMessage(uint32_t sources, bool sampler, bool monitor0, bool monitor1,
                                    uint8_t report) {
    return Message(kTypeControl, kControlReady,
                   kReadyTelemetrySources.put(sources) | kReadySampler.put(sampler) |
                       kReadyMonitorSource0.put(monitor0) | kReadyMonitorSource1.put(monitor1) |
                       kReadyReportByte.put(report));
}

void HostEndpoint::PublishProperties() {
    auto* table = reinterpret_cast<sPropertyTable*>(window_ + kPropertyTableOffset);
    // Drops cached copies before filling the table, since the Clean at the end covers all of it,
    // including entries this pass does not write.
    port_.Invalidate(table, kPropertyTableSize);
    uint32_t entries = 0;
    for (uint32_t j = 0; j < provider_count_; ++j) {
        const PropertyProvider& provider = providers_[j];
        sPropertyProviderHeader& header = table->providers[j];
        std::memset(&header, 0, sizeof header);
        // The cleared last byte is never copied over, so a long name is cut short but stays
        // terminated.
        std::strncpy(header.name, provider.name, sizeof header.name - 1);
        header.type = provider.type;
        header.first = entries;
        for (uint32_t key : provider.keys) {
            // This leaves only the current provider's keys. Later providers still get a header,
            // with first at the limit and a count of 0.
            if (entries >= kMaxPropertyEntries)
                break;
            const uint32_t value = provider.get(provider.context, key);
            // A key without a value uses up no entry, so an entry's index can differ from the
            // key's position in the provider's list.
            if (value == kNoValue)
                continue;
            published_[entries] = {uint8_t(j), key};
            sPropertyEntry& entry = table->entries[entries++];
            std::memset(&entry, 0, sizeof entry);
            entry.key = key;
            entry.value = value;
            provider.name_of(provider.context, key, entry.name, sizeof entry.name);
            entry.name[sizeof entry.name - 1] = 0;
        }
        header.count = entries - header.first;
    }
    published_count_ = entries;
    port_.Clean(table, kPropertyTableSize);
}

// The provider's set has the last word: the value it returns, which need not be the one asked for,
// goes into the entry and back to the caller. With kNoValue the entry keeps its key and value.
uint32_t HostEndpoint::SetProperty(uint32_t index, uint32_t value) {
    // The key comes from what was published, never from the entry in the window, which the
    // host can write.
    if (!window_ || index >= published_count_)
        return kNoValue;
    const Published& published = published_[index];
    const PropertyProvider& provider = providers_[published.provider];
    auto* table = reinterpret_cast<sPropertyTable*>(window_ + kPropertyTableOffset);
    sPropertyEntry& entry = table->entries[index];
    port_.Invalidate(&entry, sizeof entry);
    const uint32_t result = provider.set(provider.context, published.key, value);
    if (result != kNoValue) {
        entry.key = published.key;
        entry.value = result;
    }
    port_.Clean(&entry, sizeof entry);
    return result;
}

// Bits 56 to 62 pick the table entry, and that entry is the whole result: with 0x23B000000 in
// entry 5, 0x8500000000000010 gives 0x23B000000.
uint64_t HostEndpoint::TranslateAddress(uint64_t address, bool translation_on) const {
    if (!(address >> 63))
        return address;
    // Without a table to consult only the top byte is cleared, so 0x8500000000000010 becomes 0x10.
    if (!translation_on || !window_)
        return address & 0x00FFFFFFFFFFFFFF;
    const auto* table = reinterpret_cast<const uint64_t*>(window_ + kTranslationTableOffset);
    const uint32_t entry = uint32_t(address >> 56) & 0x7F;
    port_.Invalidate(&table[entry], sizeof(uint64_t));
    return table[entry];
}

uint64_t HostEndpoint::Control(uint64_t message) {
    switch (kSubType.get(message)) {
    case kControlInit: {
        const uint64_t physical = kInitWindowAddress.get(message);
        if (window_) {
            // Set up once; a repeated message only gets the answer again.
            if (physical != window_physical_)
                port_.Logf(2, "warden", "initialisation repeated with another window 0x%llx\n",
                           (unsigned long long)physical);
            return Message(kTypeControl, kControlInitReply, kInitReplyHubPage.put(hub_page_));
        }
        // Both refusals return before window_ is set, so a later message can still initialise.
        if (physical % kWindowAlignment) {
            port_.Logf(1, "warden", "shared window 0x%llx is not page aligned\n",
                       (unsigned long long)physical);
            return 0;
        }
        uint8_t* window = client_.MapWindow(physical);
        if (!window) {
            port_.Logf(1, "warden", "shared window 0x%llx cannot be mapped\n",
                       (unsigned long long)physical);
            return 0;
        }
        // Set before PublishProperties, which writes through window_. From here on a further
        // initialisation message counts as a repeat.
        window_ = window;
        window_physical_ = physical;
        hub_page_ = client_.SetUp(window);
        PublishProperties();
        // Sent directly rather than returned, so that the answer goes out before Ready runs.
        port_.Send(Message(kTypeControl, kControlInitReply, kInitReplyHubPage.put(hub_page_)));
        client_.Ready();
        return 0;
    }
    case kControlPropertySet: {
        const uint32_t index = uint32_t(kPropertyIndex.get(message));
        // Before initialisation or for an unknown index this is kNoValue, and the host still gets
        // a reply carrying it.
        const uint32_t result = SetProperty(index, uint32_t(kPropertyValue.get(message)));
        return Message(kTypeControl, kControlPropertyReply,
                       kPropertyIndex.put(index) | kPropertyValue.put(result));
    }
    case kControlPing:
        return Message(kTypeControl, kControlPingReply, 0);
    default:
        return 0;
    }
}

void HostEndpoint::Handle(uint64_t message) {
    uint64_t reply = 0;
    switch (kType.get(message)) {
    case kTypeControl:
        reply = Control(message);
        break;
    case kTypeEnergyHub:
        // Without a window an energy hub message is echoed unchanged, while the three types below
        // get no reply.
        reply = window_ ? client_.EnergyHubMessage(message) : message;
        break;
    case kTypeTelemetry:
        reply = window_ ? client_.TelemetryMessage(message) : 0;
        break;
    case kTypeSampler:
        reply = window_ ? client_.SamplerMessage(message) : 0;
        break;
    case kTypeExternal:
        reply = window_ ? client_.ExternalMessage(message) : 0;
        break;
    default:
        port_.Logf(2, "warden", "message type %u is not the host's to send\n",
                   unsigned(kType.get(message)));
        break;
    }
    if (reply)
        port_.Send(reply);
}

}  // namespace warden
