/*
 * Drives the firmware from the host's side: requests go out as 64-bit messages through the system,
 * answers are picked out of its received list by type and subtype or command code, and tables are
 * exchanged by copying bytes to and from the shared window. Handshake has to succeed first,
 * because it sets the window address and the hub page that the other methods read from. Command
 * moves the messages it was not looking for into pending_, and WaitFor searches there as well as
 * in the received list.
 */
#include "sim/host/power/warden_client.h"

#include <bit>
#include <cstring>

namespace sim::power {

using namespace warden::abi;

bool WardenClient::Handshake(Time within) {
    readiness_ = system_.Boot();
    // The window must exist and hold the power table before the next message, which hands its
    // address to the firmware.
    window_ = system_.HostAllocate(kWindowSize, kWindowAlignment);
    WriteDramPowerTable();
    system_.HostSend(Message(kTypeControl, kControlInit, window_));
    std::optional<uint64_t> reply;
    const bool answered = system_.RunUntil(
        [&] {
            for (uint64_t m : system_.received()) {
                if (kType.get(m) == kTypeControl && kSubType.get(m) == kControlInitReply)
                    reply = m;
            }
            return reply.has_value();
        },
        within);
    // On a timeout hub_page_ keeps its old value, so the hub readers must not be used.
    if (!answered)
        return false;
    hub_page_ = kInitReplyHubPage.get(*reply);
    // Takes the start-up messages off the list, so that later searches do not meet them.
    system_.TakeReceived();
    return true;
}

// The host's DRAM power table: three rows of coefficients, one per frequency state, by the byte
// offset of each word in its row. The values are the host's own; these are of the right size.
void WardenClient::WriteDramPowerTable() {
    // Rows are 40 bytes apart and their word offsets start at 8, hence the + 8 and - 8: state 1,
    // offset 12 lands at byte 8 + 40 + 12 - 8 = 52. Offset 20 is left unwritten.
    uint8_t* table = system_.Host(window_ + kDramPowerTableOffset);
    constexpr uint32_t kRow[][2] = {{8, 5000}, {12, 10}, {16, 2}, {24, 20}, {28, 300},
                                    {32, 300}, {36, 10}, {40, 5}, {44, 8}};
    for (uint32_t state = 0; state < 3; ++state) {
        for (const auto& [offset, value] : kRow) {
            // Scales by 1, 1.5 and 2 in integer arithmetic: 5000 gives 5000, 7500 and 10000, while
            // 5 gives 5, 7 and 10.
            const uint32_t scaled = value * (state + 2) / 2;
            std::memcpy(table + 8 + 40 * state + offset - 8, &scaled, 4);
        }
    }
}

std::vector<WardenClient::Property> WardenClient::Properties() const {
    sPropertyTable table;
    std::memcpy(&table, system_.Host(window_ + kPropertyTableOffset), sizeof table);
    std::vector<Property> out;
    for (const auto& provider : table.providers) {
        if (!provider.name[0])
            continue;
        // The index counts through the whole table, not within the provider, and is what
        // SetProperty expects: first 4 and count 3 give 4, 5 and 6.
        for (uint32_t i = provider.first;
             i < provider.first + provider.count && i < kMaxPropertyEntries; ++i) {
            const sPropertyEntry& e = table.entries[i];
            // strnlen bounds the copy, since a name that fills its field has no terminator.
            out.push_back({std::string(provider.name, strnlen(provider.name, sizeof provider.name)),
                           i, e.key, e.value, std::string(e.name, strnlen(e.name, sizeof e.name))});
        }
    }
    return out;
}

std::optional<uint32_t> WardenClient::SetProperty(uint32_t index, uint32_t value) {
    system_.HostSend(Message(kTypeControl, kControlPropertySet,
                             kPropertyIndex.put(index) | kPropertyValue.put(value)));
    // There is no wait here: only a reply already received when HostSend returns is found.
    for (uint64_t m : system_.TakeReceived()) {
        if (kType.get(m) == kTypeControl && kSubType.get(m) == kControlPropertyReply &&
            kPropertyIndex.get(m) == index)
            return uint32_t(kPropertyValue.get(m));
    }
    return std::nullopt;
}

std::optional<uint64_t> WardenClient::Command(uint32_t code, uint64_t fields, Time within) {
    system_.HostSend(CommandMessage(code, fields));
    // A reply carries the command's code with bit 0 set, so command 0x10 is answered by 0x11.
    const uint64_t want = code | 1;
    std::optional<uint64_t> reply;
    system_.RunUntil(
        [&] {
            auto& got = system_.received();
            for (uint64_t m : got) {
                if (kType.get(m) == kTypePerformance && kCommandCode.get(m) == want)
                    reply = m;
            }
            return reply.has_value();
        },
        within);
    // Without a reply the received list stays as it is, where WaitFor can still find a late
    // answer.
    if (reply) {
        auto rest = system_.TakeReceived();
        for (uint64_t m : rest)
            if (m != *reply)
                pending_.push_back(m);
    }
    return reply;
}

// Compares all 64 bits, so the caller must build the expected message with its payload. A match is
// not removed, and a later wait for the same value succeeds on it again.
bool WardenClient::WaitFor(uint64_t message, Time within) {
    auto seen = [&] {
        for (uint64_t m : pending_)
            if (m == message)
                return true;
        for (uint64_t m : system_.received())
            if (m == message)
                return true;
        return false;
    };
    return system_.RunUntil(seen, within);
}

sPerfInfoBlock WardenClient::InfoBlock() const {
    sPerfInfoBlock block;
    std::memcpy(&block, system_.Host(window_ + kPerfInfoOffset), sizeof block);
    return block;
}

std::optional<RequestDescriptor> WardenClient::RequestChannel(const char* device,
                                                              uint32_t kind) const {
    // Copies the block anew on each call, so the answer reflects what is published at that moment.
    return FindRequestChannel(InfoBlock(), device, kind);
}

std::optional<uint64_t> WardenClient::Telemetry(uint32_t source, uint64_t mask, uint32_t minimum,
                                                uint32_t maximum) {
    // The message has no room for the periods, so they go into the window before it is sent, in
    // one 4-byte slot per source: source 2 uses byte 8 of each array.
    std::memcpy(system_.Host(window_ + kTelemetryMinPeriodOffset + 4 * source), &minimum, 4);
    std::memcpy(system_.Host(window_ + kTelemetryMaxPeriodOffset + 4 * source), &maximum, 4);
    system_.HostSend(kType.put(kTypeTelemetry) | kTelemetrySource.put(source) |
                     kTelemetryStart.put(1) | kTelemetryMask.put(mask));
    for (uint64_t m : system_.TakeReceived())
        if (kType.get(m) == kTypeTelemetry)
            return m;
    return std::nullopt;
}

std::optional<WardenClient::Histogram> WardenClient::ReadHistogram(std::string_view group,
                                                                   std::string_view name) const {
    const ReportChannels::Channel* channel = system_.channels().Find(group, name);
    if (!channel || !channel->histogram)
        return std::nullopt;
    Histogram out;
    const uint32_t n = channel->histogram->shape().buckets;
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t second = 0;
        out.counts.push_back(channel->histogram->Read(system_, i, &second));
        out.transitions.push_back(second);
        // A bucket without a named state gets an empty name, which keeps the three vectors aligned
        // by bucket index.
        auto found = channel->states.find(i);
        out.names.push_back(found == channel->states.end() ? std::string() : found->second);
    }
    return out;
}

std::optional<uint64_t> WardenClient::ReadCounter(std::string_view group,
                                                  std::string_view name) const {
    const ReportChannels::Channel* channel = system_.channels().Find(group, name);
    // A channel that has no read function, like an unknown name, gives nothing rather than zero.
    if (!channel || !channel->read)
        return std::nullopt;
    return channel->read(channel->argument);
}

uint64_t WardenClient::HubTotal(uint32_t channel) const {
    sHubWindow page;
    // hub_page_ is a page number, so page 3 starts at 12288. The channel must be a valid index
    // into the totals.
    std::memcpy(&page, system_.Host(hub_page_ * 4096), sizeof page);
    return page.totals[channel];
}

std::string WardenClient::HubName(uint32_t channel) const {
    sHubWindow page;
    std::memcpy(&page, system_.Host(hub_page_ * 4096), sizeof page);
    return std::string(page.names[channel], strnlen(page.names[channel], 16));
}

}  // namespace sim::power
