/*
 * Plays the host's end of the kit's mailbox. An outbox event schedules a Drain, which records each
 * message, shows it to the watchers and passes it to the method for its endpoint; that method
 * updates the state and answers after the configured latency. Send keeps what the mailbox will not
 * take in `outgoing_`, and RetryLater delivers it in order. Buffers the firmware asks for come
 * from the arena and are read through `memory_`. Delayed actions capture `this`, so the object
 * must live until they have run.
 */
#include "sim/host/kit/kit_host.h"

#include <cstring>

#include "kit/abi/mailbox.h"
#include "kit/abi/management.h"
#include "kit/abi/statreport.h"
#include "kit/abi/syslog.h"

namespace sim::host::kit {
namespace {

using B = PLX_ep_buffer_message;
using M = PLX_mgmt_message;

constexpr uint64_t kPage = 0x1000;

uint64_t MgmtType(uint64_t payload) {
    return M::type.get(payload);
}

// Characters are packed from the highest byte down and end at the first zero byte:
// 0x4142000000000000 gives "AB".
std::string Unpack(uint64_t word) {
    std::string text;
    for (int i = 7; i >= 0; --i) {
        const char c = static_cast<char>(word >> (8 * i));
        if (!c)
            break;
        text += c;
    }
    return text;
}

std::string Field16(const char (&field)[16]) {
    return std::string(field, strnlen(field, sizeof field));
}

}  // namespace

KitHost::KitHost(Clock& clock, sim::kit::Mailbox& mailbox, SharedMemory& memory, Arena& arena,
                 Options options)
    : clock_(clock), mailbox_(mailbox), memory_(memory), arena_(arena), options_(options) {
    if (options_.sharedMailbox)
        mailbox_.HostConfigure();
    mailbox_.OnOutbox([this] {
        // One pending drain serves any number of outbox events, because Drain empties the mailbox.
        // The flag is cleared before draining, so a message that arrives meanwhile can schedule
        // another.
        if (drainScheduled_)
            return;
        drainScheduled_ = true;
        Later([this] {
            drainScheduled_ = false;
            Drain();
        });
    });
}

void KitHost::Later(std::function<void()> action) {
    clock_.After(options_.latency, std::move(action));
}

bool KitHost::Send(uint32_t endpoint, uint64_t payload) {
    // Behind what waits already, or when the firmware has not opened its inbox or it is full: kept
    // for later, in order.
    if (!outgoing_.empty() || !mailbox_.HostSend(payload, endpoint)) {
        outgoing_.push_back({endpoint, payload});
        RetryLater();
        return false;
    }
    // The transcript holds what the mailbox accepted, at the time it did. Queued messages are
    // entered by RetryLater when they go out, so a false return means delayed, not lost.
    transcript_.push_back({false, endpoint, payload, clock_.now()});
    return true;
}

void KitHost::RetryLater() {
    if (retryScheduled_)
        return;
    retryScheduled_ = true;
    Later([this] {
        // Must be cleared before the call at the end, which would otherwise return at once and
        // leave the rest of the queue waiting.
        retryScheduled_ = false;
        size_t sent = 0;
        for (; sent < outgoing_.size(); ++sent) {
            const auto [endpoint, payload] = outgoing_[sent];
            // Stops at the first refusal so that no message overtakes another. With three waiting
            // and the second refused, `sent` is 1, the first is erased and the other two wait for
            // the next try.
            if (!mailbox_.HostSend(payload, endpoint))
                break;
            transcript_.push_back({false, endpoint, payload, clock_.now()});
        }
        outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<long>(sent));
        if (!outgoing_.empty())
            RetryLater();
    });
}

void KitHost::SetStalled(bool stalled) {
    mailbox_.setHostStalled(stalled);
    // Messages that piled up during the stall are fetched without waiting for a new outbox event.
    if (!stalled)
        Later([this] { Drain(); });
}

void KitHost::setTraceStalled(bool stalled) {
    traceStalled_ = stalled;
    // One withheld announcement is enough: it is the latest, and its write index also covers the
    // records announced before it.
    if (!stalled && traceWithheld_) {
        const uint64_t announcement = *traceWithheld_;
        traceWithheld_.reset();
        Later([this, announcement] { Trace(announcement); });
    }
}

std::vector<uint64_t> KitHost::FromFirmware(uint32_t endpoint) const {
    std::vector<uint64_t> payloads;
    for (const MailboxMessage& m : transcript_)
        if (m.fromFirmware && m.endpoint == endpoint)
            payloads.push_back(m.payload);
    return payloads;
}

// Page alignment matters because some messages carry an address as a page number, which would lose
// the low 12 bits. The memory is cleared before the firmware learns of it.
uint64_t KitHost::Allocate(uint64_t size) {
    const uint64_t address = arena_.Allocate(size, kPage);
    memory_.Fill(address, size, 0);
    return address;
}

void KitHost::Drain() {
    sim::kit::MailboxEntry entry;
    while (mailbox_.HostReceive(&entry)) {
        const MailboxMessage message{true, entry.endpoint(), entry.message, clock_.now()};
        // Recorded and shown to the watchers before Handle, so they see a message before the
        // host's state changes because of it.
        transcript_.push_back(message);
        for (auto& watcher : watchers_)
            watcher(message);
        Handle(message);
    }
}

void KitHost::Handle(const MailboxMessage& message) {
    switch (message.endpoint) {
    case 0:
        return Management(message.payload);
    case 1:
        return CrashLogEndpoint(message.payload);
    case 2:
        return SystemLog(message.payload);
    case 3:
        return Trace(message.payload);
    case 4:
        return Report(message.payload);
    case 8:
        return StructuredLog(message.payload);
    // Messages of other endpoints have already reached the transcript and the watchers; they get
    // no answer here.
    default:
        return;
    }
}

void KitHost::Management(uint64_t payload) {
    switch (MgmtType(payload)) {
    case M::kHello: {
        // A new hello starts the handshake over, so `handshakeDone_` can fall back to false while
        // `handshakes_` keeps counting. The reply gives the same version as lowest and highest and
        // thus offers just that one.
        handshakeDone_ = false;
        ++handshakes_;
        const uint64_t reply = M::type.put(M::kHelloReply) |
                               M::lowest_version.put(options_.protocolVersion) |
                               M::highest_version.put(options_.protocolVersion) |
                               M::host_value.put(options_.hostValue);
        Later([this, reply] { Send(0, reply); });
        return;
    }
    case M::kEndpointMap: {
        // Open everything the firmware announces.
        const uint64_t ack =
            M::type.put(M::kEndpointMap) |
            (payload & (M::value.mask() | M::map_word.mask() | M::map_last.mask()));
        // Done when the last map word arrives; its acknowledgement follows one latency later.
        if (M::map_last.get(payload))
            handshakeDone_ = true;
        Later([this, ack] { Send(0, ack); });
        return;
    }
    case M::kLocalPowerAck:
        lastLocalAck_ = static_cast<uint32_t>(M::value.get(payload));
        return;
    default:
        return;
    }
}

void KitHost::CrashLogEndpoint(uint64_t payload) {
    const uint64_t address = B::address_of(payload);
    const uint64_t size = B::size_of(payload);
    // Address zero asks the host for a buffer of the given size. Any other address names a written
    // log.
    if (address == 0) {
        if (!options_.answerBufferRequests)
            return;
        crashBufferSize_ = size;
        crashBuffer_ = Allocate(size);
        Later([this] { Send(1, plx_ep_buffer_message(crashBuffer_, crashBufferSize_)); });
        return;
    }
    // The firmware names its log: as much as it used, within the buffer it has.
    ++crashLogs_;
    const std::span<uint8_t> bytes = memory_.Bytes(address, size);
    crashLogBytes_.assign(bytes.begin(), bytes.end());
    // Empty if the bytes do not decode, even if an earlier log did. The raw copy stays in
    // `crashLogBytes_` either way.
    crashLog_ = DecodeCrashLog(crashLogBytes_);
}

void KitHost::SystemLog(uint64_t payload) {
    const uint64_t type = PLX_syslog_message::type.get(payload);
    // The shape has to come before the records: without a record count they are dropped, and the
    // message size is part of the stride.
    if (type == PLX_syslog_message::kTypeShape) {
        logRecords_ = static_cast<uint32_t>(PLX_syslog_message::record_count.get(payload));
        logMessageSize_ = static_cast<uint32_t>(PLX_syslog_message::message_size.get(payload));
        return;
    }
    if (type == B::kTypeBuffer) {
        // With an address the firmware brings its own ring; without one it asks the host for it.
        if (B::address_of(payload)) {
            logRing_ = B::address_of(payload);
            return;
        }
        const uint64_t size = B::size_of(payload);
        logRing_ = Allocate(size);
        Later([this, size] { Send(2, plx_ep_buffer_message(logRing_, size)); });
        return;
    }
    if (type != PLX_syslog_message::kTypeRecord || !logRing_ || !logRecords_)
        return;
    const uint32_t index = static_cast<uint32_t>(PLX_syslog_message::index.get(payload));
    if (index >= logRecords_)
        return;
    const uint64_t stride = sizeof(PLX_syslog_record) + logMessageSize_;
    // Each slot is a record header with its message text directly behind it, and slot n starts n
    // strides into the ring. The index check above keeps this inside the ring.
    const uint64_t at = logRing_ + index * stride;
    const auto record = memory_.Read<PLX_syslog_record>(at);
    const std::span<uint8_t> text = memory_.Bytes(at + sizeof record, logMessageSize_);
    systemLog_.push_back(
        {record.flags,
         std::string(record.location, strnlen(record.location, sizeof record.location)),
         std::string(reinterpret_cast<const char*>(text.data()),
                     strnlen(reinterpret_cast<const char*>(text.data()), text.size()))});
    // Marks the slot free in its first word. This must follow the copy of location and text, since
    // the firmware may then reuse the slot.
    memory_.Write<uint32_t>(at, PLX_syslog_record::kFree);
    Later([this, index] {
        Send(2, PLX_syslog_message::type.put(PLX_syslog_message::kTypeRecord) | index);
    });
}

void KitHost::Report(uint64_t payload) {
    switch (B::type_of(payload)) {
    case B::kTypeBuffer: {
        if (B::address_of(payload)) {
            reportBuffer_ = B::address_of(payload);
            reportSize_ = B::size_of(payload);
            return;
        }
        if (!options_.answerBufferRequests)
            return;
        reportSize_ = B::size_of(payload);
        reportBuffer_ = Allocate(reportSize_);
        Later([this] { Send(4, plx_ep_buffer_message(reportBuffer_, reportSize_)); });
        return;
    }
    case PLX_STATREPORT_REFRESH:
        ++reportRefreshes_;
        return;
    case PLX_STATREPORT_CHANNELS_CHANGED:
        if (options_.acknowledgeChannelChanges)
            Later([this] { Send(4, B::type.put(PLX_STATREPORT_CHANNELS_CHANGED)); });
        return;
    default:
        return;
    }
}

// Walks the channel records in the shared buffer as they are at the time of the call. The result
// is empty while there is no buffer or its header lacks the tag.
std::vector<ReportChannel> KitHost::ReadReport() const {
    std::vector<ReportChannel> channels;
    if (!reportBuffer_)
        return channels;
    const auto header = memory_.Read<PLX_statreport_header>(reportBuffer_);
    if (header.tag != PLX_STATREPORT_TAG)
        return channels;
    uint64_t at = reportBuffer_ + sizeof header;
    for (uint32_t i = 0; i < header.channel_count; ++i) {
        const auto record = memory_.Read<PLX_statreport_channel>(at);
        const size_t length = PLX_statreport_record_length(record.kind, record.entry_count);
        // A length of zero would keep the walk on the same record, and one that passes the
        // buffer's end would read values outside it. Either ends the walk with the channels found
        // so far.
        if (!length || at + length > reportBuffer_ + reportSize_)
            break;
        ReportChannel c{record.id, record.kind, Field16(record.name), Field16(record.group),
                        {},        {}};
        const uint64_t values = at + sizeof record;
        if (record.kind == PLX_STATREPORT_SIMPLE) {
            // A simple channel has one value and no name, so `stateNames` stays empty; the other
            // kinds fill both lists in step.
            c.values.push_back(memory_.Read<uint64_t>(values));
        } else if (record.kind == PLX_STATREPORT_STATES) {
            for (uint32_t e = 0; e < record.entry_count; ++e) {
                const auto s =
                    memory_.Read<PLX_statreport_state>(values + e * sizeof(PLX_statreport_state));
                c.values.push_back(s.value);
                c.stateNames.push_back(Unpack(s.name));
            }
        } else {
            for (uint32_t e = 0; e < record.entry_count; ++e) {
                const auto s = memory_.Read<PLX_statreport_named_value>(
                    values + e * sizeof(PLX_statreport_named_value));
                c.values.push_back(s.value);
                c.stateNames.push_back(Unpack(s.name));
            }
        }
        channels.push_back(std::move(c));
        at += length;
    }
    return channels;
}

void KitHost::Trace(uint64_t payload) {
    using T = PLX_evtrace_message;
    const uint64_t value = T::value.get(payload);
    auto send = [this](uint64_t type, uint64_t v) {
        Later([this, type, v] { Send(3, T::type.put(type) | T::value.put(v)); });
    };
    switch (T::type.get(payload)) {
    case T::kRecordCount: {
        // The firmware has no buffers of its own: the host gives a ring and an enable bitmap.
        traceCount_ = static_cast<uint32_t>(value);
        traceRing_ = Allocate(uint64_t{traceCount_} * sizeof(PLX_evtrace_record));
        const uint64_t bitmap = Allocate(PLX_EVTRACE_BITMAP_SIZE);
        // Replaces the zeros from Allocate, so every bit of the bitmap is set.
        memory_.Fill(bitmap, PLX_EVTRACE_BITMAP_SIZE, 0xFF);
        // Ring and bitmap are announced ahead of the start, so that both are known when tracing
        // begins.
        send(T::kSetRing, traceRing_);
        send(T::kSetBitmap, bitmap);
        send(T::kStart, 0);
        return;
    }
    case T::kSharedRing:
        // The message carries a page number: 0x80000 stands for address 0x80000000.
        traceRing_ = T::ring_page.get(value) << 12;
        traceCount_ = static_cast<uint32_t>(T::ring_count.get(value));
        return;
    case T::kLostEvents:
        traceLost_ = static_cast<uint32_t>(value);
        return;
    case T::kDataReady: {
        if (traceStalled_) {
            traceWithheld_ = payload;
            return;
        }
        // The count is the divisor below, so it must not be zero.
        if (!traceRing_ || !traceCount_)
            return;
        const uint32_t write = static_cast<uint32_t>(T::index.get(value)) % traceCount_;
        // Reads from the host's own index up to the write index, wrapping at the ring's end. With
        // 8 records, `traceRead_` at 6 and an index of 10, `write` is 2 and records 6, 7, 0 and 1
        // are taken. Equal indexes mean nothing new.
        for (; traceRead_ != write; traceRead_ = (traceRead_ + 1) % traceCount_)
            trace_.push_back(memory_.Read<PLX_evtrace_record>(
                traceRing_ + uint64_t{traceRead_} * sizeof(PLX_evtrace_record)));
        // Reports the new read position before asking for further notifications.
        send(T::kConsumed, traceRead_);
        send(T::kEnableNotifications, 0);
        return;
    }
    default:
        return;
    }
}

void KitHost::StructuredLog(uint64_t payload) {
    // From the top, the payload holds a 4-bit channel, a 4-bit type, a 20-bit size and a 36-bit
    // value. 0x2101800000000000 is channel 2, type 1, size 0x1800, value 0.
    const uint32_t channel = static_cast<uint32_t>(payload >> 60);
    const uint64_t type = (payload >> 56) & 15;
    const uint64_t size = (payload >> 36) & 0xFFFFF;
    const uint64_t value = payload & ((uint64_t{1} << 36) - 1);
    if (type == 1) {
        // For type 1 the value is the page number of a buffer the firmware has; zero asks the host
        // for one.
        if (value) {
            logBuffers_[channel] = {value << 12, size};
            return;
        }
        // Rounded up to whole pages, so 0x1800 takes 0x2000, while the reply and `logBuffers_`
        // keep the size as asked.
        const uint64_t address = Allocate((size + kPage - 1) & ~(kPage - 1));
        logBuffers_[channel] = {address, size};
        Later([this, channel, size, address] {
            Send(8, uint64_t{channel} << 60 | uint64_t{1} << 56 | size << 36 | address >> 12);
        });
        return;
    }
    if (type != 2)
        return;
    const auto found = logBuffers_.find(channel);
    if (found == logBuffers_.end())
        return;
    // For type 2 the value is a byte offset into the channel's buffer, not a page number. The
    // bytes are copied out before the answer gives the slot back.
    const std::span<uint8_t> bytes = memory_.Bytes(found->second.first + value, size);
    slots_.emplace_back(bytes.begin(), bytes.end());
    // Taken: the slot at that offset is free again.
    Later([this, channel, value] { Send(8, uint64_t{channel} << 60 | uint64_t{2} << 56 | value); });
}

}  // namespace sim::host::kit
