// Endpoint adapters: packets in, messages to services, responses out.

#include "sensorhub/framework/endpoints/EndpointAdapter.h"

#include <cstddef>
#include <cstring>

#include "kit/devices/platform.h"
#include "sensorhub/framework/Binlog.h"
#include "sensorhub/framework/ProfileService.h"
#include "sensorhub/framework/SNXService.h"
#include "sensorhub/framework/endpoints/SharedMemoryEndpoint.h"

namespace {

constexpr uint32_t kMinimumPacket = sizeof(SNXPacketHeader) + sizeof(SNXSubPacketHeader);

// A sub-packet header with the u32 status after it: the head of every response.
struct [[gnu::packed]] ResponseHead {
    SNXSubPacketHeader header;
    uint32_t status;
};
static_assert(sizeof(ResponseHead) == 28);

}  // namespace

void EndpointAdapter::addClient(SNXServiceRecord* record, uint32_t id) {
    if (count_ >= capacity_)
        SNX_panic_with_location("EndpointAdapter", 33, count_);
    for (uint32_t i = 0; i < count_; ++i)
        if (clients_[i].record == record || clients_[i].id == id)
            PLX_abort("bad endpoint connection");
    Client& c = clients_[count_++];
    c.id = id;
    c.record = record;
    c.command = {};
}

void EndpointAdapter::started() {
    for (uint32_t i = 0; i < count_; ++i)
        SNX_service_send_message(clients_[i].record, kMsgEndpointStarted,
                                 reinterpret_cast<SNXArg>(endpoint_));
}

void EndpointAdapter::powerChanged(uint32_t value) {
    for (uint32_t i = 0; i < count_; ++i)
        SNX_service_send_message(clients_[i].record, kMsgEndpointPower,
                                 reinterpret_cast<SNXArg>(endpoint_), value);
}

EndpointAdapter::Client* EndpointAdapter::findClient(uint32_t id) {
    for (uint32_t i = 0; i < count_; ++i)
        if (clients_[i].id == id)
            return &clients_[i];
    // An adapter with one client serves whatever id the peer's record carries.
    return capacity_ == 1 && count_ == 1 ? &clients_[0] : nullptr;
}

// A packet that the peer got wrong is logged and dropped; the link and the other services go on.
void EndpointAdapter::refuse(uint32_t line, uint32_t value) {
    ++refused_;
    SNX_tollgate("EndpointAdapter", line, value);
}

SNXStatus EndpointAdapter::receive(uint32_t clientId, const uint8_t* packet, uint32_t length,
                                   uint32_t recordFlags) {
    Client* client = findClient(clientId);
    if (!client) {
        refuse(99, clientId);
        // The sender waits for the answers of its commands: each is told that no service is
        // there.
        if (length >= kMinimumPacket && packet[0] == kSNXPacketVersion) {
            for (uint32_t at = sizeof(SNXPacketHeader);
                 length - at >= sizeof(SNXSubPacketHeader);) {
                SNXSubPacketHeader header;
                std::memcpy(&header, packet + at, sizeof header);
                if (header.length > length - at - sizeof header)
                    break;
                if (header.kind() == kSubPacketCommand || header.kind() == kSubPacketBufferCommand)
                    respond(clientId, header.code, header.tag, kSNXErrorNoService, nullptr, 0);
                at += sizeof header + header.length;
            }
        }
        return kSNXErrorAbsent;
    }
    if (length < kMinimumPacket) {
        refuse(103, length);
        return kSNXErrorBadArgument;
    }
    if (packet[0] != kSNXPacketVersion) {
        refuse(__LINE__, packet[0]);
        uint8_t packed[8];
        VGL_binlog_log(5, PLX_BINLOG_FORMAT("Cannot handle version=%d"),
                       binlog_pack_u32(packed, packet[0]));
        return kSNXErrorBadArgument;
    }
    SNXStatus result = kSNXSuccess;
    uint32_t at = sizeof(SNXPacketHeader);
    while (length - at >= sizeof(SNXSubPacketHeader)) {
        SNXSubPacketHeader header;
        std::memcpy(&header, packet + at, sizeof header);
        const uint8_t* payload = packet + at + sizeof header;
        if (header.length > length - at - sizeof header) {
            refuse(__LINE__, header.length);
            break;
        }
        switch (header.kind()) {
        case kSubPacketData:
        case kSubPacketAcknowledged:
            result = SNX_service_send_message(
                client->record, kMsgHostData, reinterpret_cast<SNXArg>(packet + at),
                sizeof header + header.length, 0, recordFlags, reinterpret_cast<SNXArg>(endpoint_));
            break;
        case kSubPacketResponse:
            result = SNX_service_send_message(
                client->record, kMsgHostResponse, reinterpret_cast<SNXArg>(packet + at),
                sizeof header + header.length, 0, recordFlags, reinterpret_cast<SNXArg>(endpoint_));
            break;
        case kSubPacketCommand:
            command(*client, header, payload);
            break;
        case kSubPacketBufferCommand:
            bufferCommand(*client, header, payload);
            break;
        default:
            break;
        }
        at += sizeof header + header.length;
    }
    return result;
}

void EndpointAdapter::respondAt(Client& client, const SNXSubPacketHeader& header,
                                SNXStatus status) {
    respond(client.id, header.code, header.tag, status, nullptr, 0);
}

// Messages from 256 on are the framework's own: their arguments are the firmware's objects, never
// bytes from a peer, so a peer's command with such a code is not delivered.
void EndpointAdapter::refuseFrameworkMessage(Client& client, const SNXSubPacketHeader& header) {
    refuse(__LINE__, header.code);
    respondAt(client, header, kSNXErrorUnsupported);
}

void EndpointAdapter::command(Client& client, const SNXSubPacketHeader& header,
                              const uint8_t* payload) {
    // A command carries at least its status word; one shorter, or one that arrives while the
    // client's previous command is in progress, is answered with an error at once.
    if (header.length < 4) {
        refuse(__LINE__, header.length);
        return respondAt(client, header, kSNXErrorBadArgument);
    }
    if (client.command.busy) {
        refuse(__LINE__, header.code);
        return respondAt(client, header, kSNXErrorBusy);
    }
    if (header.code >= kMsgEndpointAttach)
        return refuseFrameworkMessage(client, header);
    SNXServiceRecord* record = client.record;
    if (!record || !record->handler)
        return respondAt(client, header, kSNXErrorNoService);
    Command& c = client.command;
    c = {};
    c.completion = sendResponse;
    c.argument = this;
    c.message = header.code;
    c.adapter = this;
    c.client = &client;
    c.code = header.code;
    c.tag = header.tag;
    c.busy = true;
    record->handler(record->object, reinterpret_cast<SNXArg>(payload + 4), header.length - 4, 0, 0,
                    &c, reinterpret_cast<SNXArg>(endpoint_));
}

void EndpointAdapter::bufferCommand(Client& client, const SNXSubPacketHeader& header,
                                    const uint8_t* payload) {
    if (header.length < sizeof(SNXBufferCommand)) {
        refuse(__LINE__, header.length);
        return respondAt(client, header, kSNXErrorBadArgument);
    }
    if (client.command.busy) {
        refuse(__LINE__, header.code);
        return respondAt(client, header, kSNXErrorBusy);
    }
    if (header.code >= kMsgEndpointAttach)
        return refuseFrameworkMessage(client, header);
    SNXServiceRecord* record = client.record;
    if (!record || !record->handler)
        return respondAt(client, header, kSNXErrorNoService);
    const auto request = SNX_read<SNXBufferCommand>(payload);
    Command& c = client.command;
    c = {};
    auto map = [&](uint64_t host, uint32_t size, PLX_transient** handle, uint8_t** address) {
        if (!size)
            return true;
        void* pointer = nullptr;
        const uint64_t base = host & ~uint64_t{0xFFF};
        const uint64_t span = ((host + size + 0xFFF) & ~uint64_t{0xFFF}) - base;
        if (PLX_transient_map_remote(base, span, &pointer, handle, PLX_TRANSIENT_ON_DEMAND) ||
            PLX_transient_prepare(*handle)) {
            if (*handle)
                PLX_transient_release(*handle);
            *handle = nullptr;
            return false;
        }
        *address = static_cast<uint8_t*>(pointer) + (host - base);
        return true;
    };
    uint8_t* input = nullptr;
    if (!map(request.input, request.inputSize, &c.input, &input) ||
        !map(request.output, request.outputSize, &c.output, &c.outputAddress)) {
        if (c.input)
            PLX_transient_release(c.input);
        c = {};
        refuse(196, 0);
        return respondAt(client, header, kSNXErrorNoResources);
    }
    c.completion = completeBufferCommand;
    c.argument = this;
    c.message = header.code;
    c.adapter = this;
    c.client = &client;
    c.code = header.code;
    c.tag = header.tag;
    c.busy = true;
    c.buffered = true;
    c.outputHost = request.output;
    c.outputSize = request.outputSize;
    record->handler(record->object, reinterpret_cast<SNXArg>(input), request.inputSize,
                    reinterpret_cast<SNXArg>(c.outputAddress),
                    reinterpret_cast<SNXArg>(&c.outputSize), &c,
                    reinterpret_cast<SNXArg>(endpoint_));
}

bool EndpointAdapter::respond(uint32_t clientId, uint16_t code, uint16_t tag, SNXStatus status,
                              const SNXIovec* pieces, uint32_t count) {
    SNXPacketHeader packet;
    SNX_packet_header_init(&packet, static_cast<uint16_t>(packets_++), 0);
    ResponseHead head;
    const uint32_t bytes = SNX_iovec_total_length(pieces, count);
    SNX_subpacket_header_init(&head.header, code | kSNXResponseBit, 4 + bytes, kSubPacketResponse,
                              tag);
    head.status = status;
    SNXIovec list[2 + 16];
    list[0] = {&packet, sizeof packet};
    list[1] = {&head, sizeof head};
    const uint32_t n = count > 16 ? 16 : count;
    for (uint32_t i = 0; i < n; ++i)
        list[2 + i] = pieces[i];
    if (endpoint_->send(clientId, list, 2 + n, kSendResponse, 0))
        return true;
    uint8_t packed[40];
    VGL_binlog_log(5, PLX_BINLOG_FORMAT("%s: queue is full (%d:%s:%d,%#x)"),
                   binlog_pack_str_u32_str_u32_u32(packed, "_sendResponse", endpoint_->kind(),
                                                   endpoint_->name(), clientId, 0));
    return false;
}

SNXStatus EndpointAdapter::sendResponse(void* argument, SNXMessageContext* context,
                                        SNXStatus status, const SNXIovec* pieces, uint32_t count) {
    auto* self = static_cast<EndpointAdapter*>(argument);
    auto* c = static_cast<Command*>(context);
    c->busy = false;
    self->respond(c->client->id, c->code, c->tag, status, status == kSNXSuccess ? pieces : nullptr,
                  status == kSNXSuccess ? count : 0);
    return kSNXSuccess;
}

SNXStatus EndpointAdapter::completeBufferCommand(void* argument, SNXMessageContext* context,
                                                 SNXStatus status, const SNXIovec*, uint32_t) {
    auto* self = static_cast<EndpointAdapter*>(argument);
    auto* c = static_cast<Command*>(context);
    SNXBufferReply reply{};
    reply.output = status == kSNXSuccess && c->output ? c->outputHost : 0;
    reply.produced = c->outputSize;
    if (c->input) {
        PLX_transient_complete(c->input, false);
        PLX_transient_release(c->input);
    }
    if (c->output) {
        PLX_transient_complete(c->output, true);
        PLX_transient_release(c->output);
    }
    c->input = c->output = nullptr;
    c->busy = false;
    const SNXIovec piece{&reply, sizeof reply};
    self->respond(c->client->id, c->code, c->tag, status, &piece, 1);
    return kSNXSuccess;
}

uint32_t EndpointAdapter::send(SNXServiceRecord* record, uint32_t value, uint32_t flags,
                               const SNXIovec* pieces, uint32_t count) {
    SNXPacketHeader packet;
    SNX_packet_header_init(&packet, static_cast<uint16_t>(packets_++), SNX_get_current_timestamp());
    SNXIovec list[1 + 16];
    list[0] = {&packet, sizeof packet};
    const uint32_t n = count > 16 ? 16 : count;
    for (uint32_t i = 0; i < n; ++i)
        list[1 + i] = pieces[i];
    uint8_t first[kSNXNotifyFrameSize];
    if ((flags & kSendWake) && !endpoint_->hostAwake() && n &&
        pieces[0].length >= sizeof(SNXSubPacketHeader) && pieces[0].length <= sizeof first) {
        WakeProfiler_record(value, endpoint_);
        // The first sub-packet says that it woke the host.
        std::memcpy(first, pieces[0].base, pieces[0].length);
        uint16_t subFlags;
        std::memcpy(&subFlags, first + offsetof(SNXSubPacketHeader, flags), 2);
        subFlags |= kSNXWakesHost;
        std::memcpy(first + offsetof(SNXSubPacketHeader, flags), &subFlags, 2);
        list[1] = {first, pieces[0].length};
    }
    uint32_t client = 0;
    if (count_ == 1) {
        client = clients_[0].id;
    } else {
        for (uint32_t i = 0; i < count_; ++i)
            if (clients_[i].record == record)
                client = clients_[i].id;
    }
    return endpoint_->send(client, list, 1 + n, flags, value);
}

void RawEndpointAdapter::addClient(SNXServiceRecord* record, uint32_t id) {
    one_.record = record;
    one_.id = id;
    count_ = 1;
}

SNXStatus RawEndpointAdapter::receive(uint32_t, const uint8_t* packet, uint32_t length, uint32_t) {
    if (!one_.record)
        return kSNXErrorAbsent;
    return SNX_service_send_message(one_.record, kMsgSpmiData, reinterpret_cast<SNXArg>(packet),
                                    length);
}

uint32_t RawEndpointAdapter::send(SNXServiceRecord*, uint32_t value, uint32_t flags,
                                  const SNXIovec* pieces, uint32_t count) {
    return endpoint_->send(one_.record ? one_.record->id : 0, pieces, count, flags, value);
}

// The framework's entries.

void SNX_endpoint_forward_data(SNXArg endpoint, SNXServiceRecord* record, const void* header,
                               uint32_t headerLength, const void* data, uint32_t length,
                               uint32_t flags) {
    auto* e = reinterpret_cast<SharedMemoryEndpoint*>(endpoint);
    SNXSubPacketHeader h;
    std::memcpy(&h, header, sizeof h);
    if (h.code == kCodeLocalAccelSample || h.code == kCodeRateControl ||
        h.code == kCodeRadioMotionContext)
        return;
    if (data == header) {
        const SNXIovec piece{data, length};
        e->adapter()->send(record, flags >> 16, flags, &piece, 1);
    } else {
        const SNXIovec pieces[] = {{header, headerLength}, {data, length}};
        e->adapter()->send(record, flags >> 16, flags, pieces, 2);
    }
}

SNXStatus SNX_endpoint_send(SharedMemoryEndpoint* endpoint, SNXServiceRecord* record,
                            const SNXIovec* pieces, uint32_t count) {
    if (!endpoint || !endpoint->adapter())
        return kSNXErrorGeneral;
    return endpoint->adapter()->send(record, 0, 0, pieces, count) ? kSNXSuccess : kSNXErrorGeneral;
}
