/*
 * Plays the host towards the firmware's endpoints: it answers their set-up messages, then
 * exchanges packets with them through shared-memory rings. Mailbox messages arrive in Message,
 * which records the rings an endpoint announces and schedules the answers on the clock. A doorbell
 * leads to Drain, which empties rings C and A into Parse, and Parse files responses by endpoint
 * and tag and other sub-packets as reports. Commands go the other way through ring B, and their
 * tag is the key to the response, which comes only as the clock runs on.
 */
#include "sim/host/sensorhub/vigil_host.h"

#include <cstring>

#include "kit/abi/management.h"
#include "sensorhub/abi/endpoint.h"
#include "sim/core/failure.h"

namespace sim::host::sensorhub {

namespace {

constexpr Time kLatency = Microseconds(20);

}  // namespace

// The handler captures this, so the object must stay at its address while messages can arrive.
VigilHost::VigilHost(Clock& clock, sim::kit::Mailbox& mailbox, SharedMemory& memory, Arena& arena)
    : clock_(clock), memory_(memory), arena_(arena), kit_(clock, mailbox, memory, arena) {
    kit_.OnMessage([this](const kit::MailboxMessage& m) {
        if (m.endpoint >= 0x20)
            Message(m.endpoint, m.payload);
        // Once the firmware runs, the host says that it runs too; the system log then opens.
        if (m.endpoint == 0 &&
            PLX_mgmt_message::type.get(m.payload) == PLX_mgmt_message::kLocalPowerAck &&
            PLX_mgmt_message::value.get(m.payload) == PLX_HOST_POWER_RUNNING && !hostRunning_) {
            // Set here and not in the delayed action, so that a second acknowledgement within the
            // delay does not send the power state twice.
            hostRunning_ = true;
            Later([this] { kit_.SetRemotePower(PLX_HOST_POWER_RUNNING); });
        }
    });
}

// Runs the action from the clock 20 µs later, outside the handler that asked for it. Actions
// capture this, so the host must outlive those still pending.
void VigilHost::Later(std::function<void()> action) {
    clock_.After(kLatency, std::move(action));
}

std::vector<uint32_t> VigilHost::readyEndpoints() const {
    std::vector<uint32_t> out;
    for (const auto& [n, e] : endpoints_)
        if (e.ready)
            out.push_back(n);
    return out;
}

void VigilHost::Message(uint32_t number, uint64_t payload) {
    Endpoint& e = endpoints_[number];
    e.number = number;
    e.messages.push_back(payload);
    transcript_.push_back({number, payload});
    const uint8_t type = EndpointMessageType(payload);
    const uint64_t value = EndpointMessageValue(payload);
    // Offset and size come in units of 64 bytes, relative to the endpoint's buffer: 0x10 in the
    // upper half and 0x20 in bits 16 to 31 give a 2048-byte ring at offset 1024. The buffer must
    // therefore be known before a ring is announced.
    auto ring = [&](uint64_t v) {
        const uint64_t offset = (v >> 32) * 64;
        const uint64_t size = ((v >> 16) & 0xFFFF) * 64;
        return HostRing(memory_, e.buffer + offset, static_cast<uint32_t>(size));
    };
    switch (type) {
    case kEndpointHello:
        e.greeted = true;
        Later([this, number] { kit_.Send(number, EndpointMessage(kEndpointHostHello, 0)); });
        return;
    case kEndpointBufferSize:
        e.size = (value >> 16) * 64;
        // An address entered for this endpoint in handOver_ is sent in place of an arena
        // allocation, and e.buffer is left as it was.
        if (auto hostile = handOver_.find(number); hostile != handOver_.end()) {
            Later([this, number, address = hostile->second] {
                kit_.Send(number, EndpointMessage(kEndpointHostBuffer, address));
            });
            return;
        }
        e.buffer = arena_.Allocate(e.size, 0x1000);
        // Zeroed before the address goes out: a ring with capacity 0 reads as empty until it is
        // formatted.
        memory_.Fill(e.buffer, e.size, 0);
        Later([this, number, address = e.buffer] {
            kit_.Send(number, EndpointMessage(kEndpointHostBuffer, address));
        });
        return;
    case kEndpointRingC:
        e.c = ring(value);
        return;
    case kEndpointRingB:
        e.b = ring(value);
        return;
    // Ring A alone makes the endpoint ready; SendRecord checks for ring B separately.
    case kEndpointRingA:
        e.a = ring(value);
        e.ready = true;
        return;
    case kEndpointStartRequest:
        Later([this, number] { kit_.Send(number, EndpointMessage(kEndpointHostStart, 0)); });
        return;
    case kEndpointAwakeAck:
        // Drained first, so that reportsAtAwake also counts what was waiting in the rings; reports
        // from that index on came later.
        Drain(number);
        e.reportsAtAwake = reports_.size();
        return;
    case kEndpointDoorbell:
        ++e.doorbells;
        // An endpoint with no entry in reading_ counts as being read. While reading is off the
        // doorbell is only counted, and the records stay in their rings.
        if (reading_.count(number) && !reading_[number])
            return;
        Later([this, number] { Drain(number); });
        return;
    default:
        return;
    }
}

// Ring C is emptied before ring A. Read consumes a record before Parse sees it, so a refused
// packet is not met again.
void VigilHost::Drain(uint32_t number) {
    Endpoint& e = endpoints_[number];
    for (auto* ring : {&e.c, &e.a}) {
        if (!*ring)
            continue;
        while (auto record = (*ring)->Read())
            Parse(number, ring == &e.a ? "A" : "C", record->word1, record->payload);
    }
}

void VigilHost::Parse(uint32_t number, const std::string& ring, uint32_t client,
                      const std::vector<uint8_t>& packet) {
    // The size check also keeps the unsigned subtraction in the loop below from wrapping.
    if (packet.size() < sizeof(SNXPacketHeader) || packet[0] != kSNXPacketVersion) {
        ++refused_;
        return;
    }
    size_t at = sizeof(SNXPacketHeader);
    while (packet.size() - at >= sizeof(SNXSubPacketHeader)) {
        SNXSubPacketHeader h;
        std::memcpy(&h, packet.data() + at, sizeof h);
        // A length beyond the packet's end drops the rest of the packet and counts one refusal;
        // sub-packets already parsed stay recorded.
        if (h.length > packet.size() - at - sizeof h) {
            ++refused_;
            return;
        }
        const uint8_t* payload = packet.data() + at + sizeof h;
        if (h.kind() == kSubPacketResponse) {
            Response r{h, 0, {}};
            if (h.length >= 4) {
                std::memcpy(&r.status, payload, 4);
                r.reply.assign(payload + 4, payload + h.length);
            }
            // A repeated tag replaces the stored response, while the count keeps growing and so
            // shows duplicates.
            responses_[{number, h.tag}] = r;
            ++responseCounts_[{number, h.tag}];
        } else {
            Report report{number, ring, client, h, {payload, payload + h.length}, clock_.now()};
            reports_.push_back(report);
            for (auto& w : watchers_)
                w(reports_.back());
        }
        at += sizeof h + h.length;
    }
    // Leftover bytes too short for a sub-packet header are kept as the tail of the last report,
    // provided that it has this endpoint and the current time. Watchers have run by then and did
    // not see the tail.
    if (at < packet.size() && !reports_.empty() && reports_.back().received == clock_.now() &&
        reports_.back().endpoint == number)
        reports_.back().tail.assign(packet.begin() + static_cast<std::ptrdiff_t>(at), packet.end());
}

// Returns copies in order of arrival, which stay valid as more reports come in.
std::vector<Report> VigilHost::ReportsOf(uint32_t number, uint16_t code) const {
    std::vector<Report> out;
    for (const Report& r : reports_)
        if (r.endpoint == number && r.header.code == code)
            out.push_back(r);
    return out;
}

// The record is in the ring before the doorbell goes out. The client travels as word1, the same
// word that Drain reads back as the client.
void VigilHost::SendRecord(uint32_t number, uint32_t client, const std::vector<uint8_t>& bytes) {
    Endpoint& e = endpoints_[number];
    if (!e.ready || !e.b)
        Fail("vigil host: endpoint " + std::to_string(number) + " is not set up");
    if (!e.b->Write(bytes, client, 0))
        Fail("vigil host: ring B of endpoint " + std::to_string(number) + " is full");
    kit_.Send(number, EndpointMessage(kEndpointDoorbell, 0));
}

uint16_t VigilHost::Command(uint32_t number, uint32_t client, uint16_t code,
                            const std::vector<uint8_t>& arguments) {
    const uint16_t tag = tags_++;
    SNXPacketHeader p{};
    p.version = kSNXPacketVersion;
    p.sequence = sequence_++;
    p.timestamp = clock_.now() / 1000;
    SNXSubPacketHeader h{};
    // The length includes four zero bytes that precede the arguments: 8 bytes of arguments give
    // 12.
    h.length = static_cast<uint32_t>(4 + arguments.size());
    h.version = kSNXPacketVersion;
    h.type = kSubPacketCommand << 4;
    h.code = code;
    h.tag = tag;
    h.timestamp = clock_.now() / 1000;
    h.replySize = kSNXCommandReplySize;
    std::vector<uint8_t> bytes(sizeof p + sizeof h + 4 + arguments.size());
    std::memcpy(bytes.data(), &p, sizeof p);
    std::memcpy(bytes.data() + sizeof p, &h, sizeof h);
    if (!arguments.empty())
        std::memcpy(bytes.data() + sizeof p + sizeof h + 4, arguments.data(), arguments.size());
    SendRecord(number, client, bytes);
    return tag;
}

size_t VigilHost::ResponsesTo(uint32_t number, uint16_t tag) const {
    const auto found = responseCounts_.find({number, tag});
    return found == responseCounts_.end() ? 0 : found->second;
}

std::optional<Response> VigilHost::ResponseTo(uint32_t number, uint16_t tag) const {
    auto found = responses_.find({number, tag});
    if (found == responses_.end())
        return std::nullopt;
    return found->second;
}

// Sends command 4 with the id ahead of the value, so a 4-byte value makes 8 bytes of arguments.
uint16_t VigilHost::SetProperty(uint32_t number, uint32_t client, uint32_t id,
                                const std::vector<uint8_t>& value) {
    std::vector<uint8_t> arguments(4 + value.size());
    std::memcpy(arguments.data(), &id, 4);
    std::memcpy(arguments.data() + 4, value.data(), value.size());
    return Command(number, client, 4, arguments);
}

// The value is not returned here: the result is the tag to pass to ResponseTo.
uint16_t VigilHost::GetProperty(uint32_t number, uint32_t client, uint32_t id) {
    std::vector<uint8_t> arguments(4);
    std::memcpy(arguments.data(), &id, 4);
    return Command(number, client, 10, arguments);
}

void VigilHost::Sleep(uint32_t number) {
    setReading(number, false);
    kit_.Send(number, EndpointMessage(kEndpointHostAsleep, 0));
}

// The delayed drain fetches records whose doorbells were only counted during the sleep; it does
// not wait for the endpoint's acknowledgement, which drains as well.
void VigilHost::Wake(uint32_t number) {
    setReading(number, true);
    kit_.Send(number, EndpointMessage(kEndpointHostAwake, 0));
    Later([this, number] { Drain(number); });
}

}  // namespace sim::host::sensorhub
