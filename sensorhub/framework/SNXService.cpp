// The service base class: defaults of every slot and the dispatcher of framework messages.

#include "sensorhub/framework/SNXService.h"

#include <algorithm>
#include <cstring>

#include "kit/kernel/heap.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/endpoints/EndpointAdapter.h"
#include "sensorhub/framework/endpoints/PingPongBuffer.h"
#include "sensorhub/framework/endpoints/SharedMemoryEndpoint.h"

namespace {

constexpr uint32_t kNameLimit = 64;

void* object_allocate(size_t size) {
    void* memory = PLX_calloc(1, size);
    if (!memory)
        PLX_abort("CXXnew:%zu", size);
    return memory;
}

// A name of at most 63 characters, from `length` bytes that count a terminating NUL.
void copy_name(char (&name)[kNameLimit], const void* text, uint64_t length) {
    const uint64_t n = std::min<uint64_t>(length, kNameLimit);
    const uint64_t kept = n ? n - 1 : 0;
    std::memcpy(name, text, kept);
    name[kept] = 0;
}

}  // namespace

SNXStatus SNXServiceExtension::init(RunLoop*) {
    return kSNXSuccess;
}
SNXStatus SNXServiceExtension::processCommand(uint32_t, const void*, uint32_t, void*, uint32_t*) {
    return kSNXErrorUnsupported;
}
SNXStatus SNXServiceExtension::getProperty(uint32_t, void*, uint32_t*, void*) {
    return kSNXErrorUnsupported;
}
SNXStatus SNXServiceExtension::setProperty(uint32_t, const void*, uint32_t, void*) {
    return kSNXErrorUnsupported;
}
SNXStatus SNXServiceExtension::getPropertyByName(const char*, void*, uint32_t*, void*) {
    return kSNXErrorUnsupported;
}
SNXStatus SNXServiceExtension::setPropertyByName(const char*, const void*, uint32_t, void*) {
    return kSNXErrorUnsupported;
}

void SNXService::appendExtension(SNXServiceExtension* extension) {
    SNXServiceExtension** link = &extensions;
    while (*link)
        link = &(*link)->next;
    extension->next = nullptr;
    *link = extension;
}

SNXServiceClient* SNXService::findClient(uint64_t id) const {
    for (SNXServiceClient* c = clients; c; c = c->next)
        if (c->id == id)
            return c;
    return nullptr;
}

const char* SNXService::name() const {
    return record && record->name ? record->name : "";
}

SNXStatus SNXService::init(RunLoop* loop) {
    for (SNXServiceExtension* x = extensions; x; x = x->next)
        if (const SNXStatus status = x->init(loop))
            return status;
    return kSNXSuccess;
}

SNXStatus SNXService::probe(RunLoop*, uint32_t*) {
    return kSNXSuccess;
}
SNXStatus SNXService::start(RunLoop*) {
    return kSNXSuccess;
}
SNXStatus SNXService::clientAdded(SNXServiceClient*) {
    return kSNXErrorUnsupported;
}
SNXStatus SNXService::clientRemoved(SNXServiceClient*) {
    return kSNXErrorUnsupported;
}
void SNXService::systemReady(RunLoop*) {}

void SNXService::announce(RunLoop*) {
    if (!endpoint || endpoint->number() != 0)
        return;
    SNXSubPacketHeader header;
    SNX_subpacket_header_init(&header, kCodeAnnouncement, sizeof(SNXAnnouncement));
    SNXAnnouncement payload{};
    std::strncpy(payload.name, name(), sizeof payload.name - 1);
    payload.id = record ? record->id : 0;
    payload.flags = record ? record->flags : 0;
    const SNXIovec pieces[] = {{&header, sizeof header}, {&payload, sizeof payload}};
    endpoint->adapter()->send(record, 16, 0, pieces, 2);
}

SNXStatus SNXService::getProperty(uint32_t id, void* out, uint32_t* size, void* client) {
    if (id == 48 && out && size && *size >= 4) {
        SNX_write<uint32_t>(out, record ? record->type : 0);
        *size = 4;
        if (!extensions)
            return kSNXSuccess;
    }
    SNXStatus result = id == 48 && !extensions ? kSNXSuccess : kSNXErrorUnsupported;
    for (SNXServiceExtension* x = extensions; x; x = x->next) {
        result = x->getProperty(id, out, size, client);
        if (result != kSNXErrorUnsupported)
            return result;
    }
    return result;
}

SNXStatus SNXService::setProperty(uint32_t id, const void* value, uint32_t size, void* client) {
    for (SNXServiceExtension* x = extensions; x; x = x->next)
        if (const SNXStatus s = x->setProperty(id, value, size, client); s != kSNXErrorUnsupported)
            return s;
    return kSNXErrorUnsupported;
}

SNXStatus SNXService::getPropertyByName(const char* n, void* out, uint32_t* size, void* client) {
    for (SNXServiceExtension* x = extensions; x; x = x->next)
        if (const SNXStatus s = x->getPropertyByName(n, out, size, client);
            s != kSNXErrorUnsupported)
            return s;
    return kSNXErrorUnsupported;
}

SNXStatus SNXService::setPropertyByName(const char* n, const void* value, uint32_t size,
                                        void* client) {
    for (SNXServiceExtension* x = extensions; x; x = x->next)
        if (const SNXStatus s = x->setPropertyByName(n, value, size, client);
            s != kSNXErrorUnsupported)
            return s;
    return kSNXErrorUnsupported;
}

SNXStatus SNXService::getReportDescriptor(void*, uint32_t, uint32_t*) {
    return kSNXErrorUnsupported;
}
SNXStatus SNXService::getReport(const void*, uint32_t, void*, uint32_t*, SNXMessageContext*) {
    return kSNXErrorUnsupported;
}
SNXStatus SNXService::setReport(const void*, uint32_t, void*, uint32_t*, SNXMessageContext*) {
    return kSNXErrorUnsupported;
}

SNXStatus SNXService::handleGetReport(const void* data, uint32_t size, void* out, uint32_t* outSize,
                                      SNXMessageContext* context) {
    uint8_t local[kSNXReplyBufferSize];
    void* buffer = out && outSize ? out : local;
    uint32_t capacity = out && outSize ? *outSize : sizeof local;
    const SNXStatus status = getReport(data, size, buffer, &capacity, context);
    const SNXStatus result = SNX_message_complete_buffer(context, status, buffer, capacity);
    if (outSize)
        *outSize = capacity;
    return result;
}

SNXStatus SNXService::handleSetReport(const void* data, uint32_t size, void* out, uint32_t* outSize,
                                      SNXMessageContext* context) {
    uint8_t local[kSNXReplyBufferSize];
    void* buffer = out && outSize ? out : local;
    uint32_t capacity = out && outSize ? *outSize : sizeof local;
    const SNXStatus status = setReport(data, size, buffer, &capacity, context);
    const SNXStatus result = SNX_message_complete_buffer(context, status, buffer, capacity);
    if (outSize)
        *outSize = capacity;
    return result;
}

SNXStatus SNXService::handleData(uint32_t, const void*, uint32_t, void*, SNXReplyDescriptor*) {
    return kSNXErrorUnsupported;
}

void SNXService::handleEvent(uint32_t event, SNXArg a, SNXArg b, SNXArg c, SNXArg d) {
    if (event == kEventPropertyChanged)
        propertyChanged(a, b, c, d);
}

SNXStatus SNXService::processCommand(uint32_t message, const void* data, uint32_t size, void* reply,
                                     uint32_t* replySize) {
    for (SNXServiceExtension* x = extensions; x; x = x->next)
        if (const SNXStatus s = x->processCommand(message, data, size, reply, replySize);
            s != kSNXErrorUnsupported)
            return s;
    return kSNXErrorUnsupported;
}

void SNXService::endpointNotificationCallback(SharedMemoryEndpoint* target, uint32_t event,
                                              SNXArg a, SNXArg) {
    switch (event) {
    case 0:
        if (endpoint)
            SNX_panic_with_location("SNXService", __LINE__, reinterpret_cast<uintptr_t>(target));
        endpoint = target;
        // Forwarded from the attachment on: what a service reports before its endpoint has
        // started waits in the endpoint's history instead of being lost.
        if (forwardsToEndpoint())
            SNX_service_register_data_callback(record, SNX_endpoint_forward_data,
                                               reinterpret_cast<SNXArg>(target),
                                               reinterpret_cast<SNXArg>(target));
        return;
    case 1:
        return;
    case 2:
        if (a == 0 || a == 1)
            powerStateChanged(target, static_cast<uint32_t>(a));
        return;
    default:
        return;
    }
}

void SNXService::powerStateChanged(SharedMemoryEndpoint*, uint32_t) {}
void SNXService::propertyChanged(SNXArg, SNXArg, SNXArg, SNXArg) {}
SNXStatus SNXService::peerPacket(uint32_t, const void*, uint32_t, uint32_t, SharedMemoryEndpoint*,
                                 SNXMessageContext*) {
    return kSNXErrorUnsupported;
}

bool SNXService::matches(uint32_t, uint32_t) {
    return false;
}
SNXStatus SNXService::handleMessage279(uint32_t) {
    return kSNXSuccess;
}

void SNXService::recordHandler(SNXService* object, SNXArg a, SNXArg b, SNXArg c, SNXArg d,
                               SNXMessageContext* context, SNXArg e) {
    if (object)
        object->dispatchMessage(a, b, c, d, context, e);
    else
        SNX_message_complete(context, kSNXSuccess, nullptr, 0);
}

SNXStatus SNXService::addClient(const void* data, uint32_t size) {
    // The request is 28 bytes; a shorter one is refused rather than read past its end.
    if (!data || size < sizeof(SNXClientAddRequest))
        return SNX_tollgate("SNXService", __LINE__, kSNXErrorBadArgument);
    const auto request = SNX_read<SNXClientAddRequest>(data);
    // The host names the shared buffer; one too small for its two halves is refused, not mapped.
    if (request.kind == 0 &&
        request.bufferSize <
            PingPongBuffer::kHeader + 2 * PingPongBuffer::halfSize(request.reportSize))
        return SNX_tollgate("SNXService", __LINE__, kSNXErrorBadArgument);
    auto* client = static_cast<SNXServiceClient*>(object_allocate(sizeof(SNXServiceClient)));
    *client = {nullptr, request.id, request.kind, nullptr, record};
    if (request.kind == 0) {
        client->buffer =
            PingPongBuffer::create(request.buffer, request.bufferSize, request.reportSize);
        if (!client->buffer) {
            PLX_free(client);
            return SNX_tollgate("SNXService", __LINE__, kSNXErrorBadArgument);
        }
    }
    const SNXStatus status = clientAdded(client);
    if (status != kSNXSuccess) {
        SNX_tollgate("SNXService", __LINE__, status);
        if (client->buffer)
            PingPongBuffer::destroy(client->buffer);
        PLX_free(client);
        return status;
    }
    SNXServiceClient** link = &clients;
    while (*link)
        link = &(*link)->next;
    *link = client;
    return kSNXSuccess;
}

SNXStatus SNXService::removeClient(const void* data, uint32_t size) {
    if (!data || size < 8)
        return SNX_tollgate("SNXService", __LINE__, kSNXErrorBadArgument);
    const uint64_t id = SNX_read<uint64_t>(data);
    for (SNXServiceClient** link = &clients; *link; link = &(*link)->next) {
        SNXServiceClient* client = *link;
        if (client->id != id)
            continue;
        clientRemoved(client);
        *link = client->next;
        if (client->buffer)
            PingPongBuffer::destroy(client->buffer);
        PLX_free(client);
        return kSNXSuccess;
    }
    SNX_tollgate("SNXService", __LINE__, kSNXErrorAbsent);
    return kSNXSuccess;
}

void SNXService::dispatchMessage(SNXArg a, SNXArg b, SNXArg c, SNXArg d, SNXMessageContext* context,
                                 SNXArg e) {
    const uint32_t message = context->message;
    auto complete = [&](SNXStatus status) { SNX_message_complete(context, status, nullptr, 0); };
    const void* data = reinterpret_cast<const void*>(a);
    const uint32_t size = static_cast<uint32_t>(b);
    void* client = reinterpret_cast<void*>(e);
    switch (message) {
    case kMsgInit:
        record = reinterpret_cast<SNXServiceRecord*>(b);
        return complete(init(reinterpret_cast<RunLoop*>(a)));
    case kMsgProbe:
        return complete(probe(reinterpret_cast<RunLoop*>(a), reinterpret_cast<uint32_t*>(b)));
    case kMsgStart:
        return complete(start(reinterpret_cast<RunLoop*>(a)));
    case kMsgSystemReady:
        systemReady(reinterpret_cast<RunLoop*>(a));
        return complete(kSNXSuccess);
    case kMsgEvent:
        handleEvent(static_cast<uint32_t>(a), b, c, d, e);
        return complete(kSNXSuccess);
    case kMsgAnnounce:
        announce(reinterpret_cast<RunLoop*>(a));
        return complete(kSNXSuccess);
    case kMsgWriteData:
    case kMsgTransactData:
        return complete(handleData(static_cast<uint32_t>(a), reinterpret_cast<const void*>(b),
                                   static_cast<uint32_t>(c), client,
                                   reinterpret_cast<SNXReplyDescriptor*>(d)));
    case kMsgGetReport:
        handleGetReport(data, size, reinterpret_cast<void*>(c), reinterpret_cast<uint32_t*>(d),
                        context);
        return;
    case kMsgSetReport:
        handleSetReport(data, size, reinterpret_cast<void*>(c), reinterpret_cast<uint32_t*>(d),
                        context);
        return;
    case kMsgClientAdd:
        return complete(addClient(data, size));
    case kMsgClientRemove:
        return complete(removeClient(data, size));
    case kMsgReinitialise:
        return complete(handleMessage279(static_cast<uint32_t>(a)));
    case kMsgEndpointAttach:
        endpointNotificationCallback(reinterpret_cast<SharedMemoryEndpoint*>(a), 0, b, c);
        return complete(kSNXSuccess);
    case kMsgEndpointStarted:
        endpointNotificationCallback(reinterpret_cast<SharedMemoryEndpoint*>(a), 1, 0, 0);
        return complete(kSNXSuccess);
    case kMsgEndpointPower:
        endpointNotificationCallback(reinterpret_cast<SharedMemoryEndpoint*>(a), 2, b, c);
        return complete(kSNXSuccess);
    case kMsgHostData:
    case kMsgHostResponse:
        // A sub-packet that a peer sent: its flags travel in the fourth word, not a reply size.
        return complete(peerPacket(message, data, size, static_cast<uint32_t>(d),
                                   reinterpret_cast<SharedMemoryEndpoint*>(e), context));
    case kMsgSendToEndpoint:
        if (endpoint)
            endpoint->adapter()->send(record, 16, 0, reinterpret_cast<const SNXIovec*>(a),
                                      static_cast<uint32_t>(b));
        return complete(kSNXSuccess);
    default:
        break;
    }

    // The rest answer through a reply buffer: the caller's, or one on this stack.
    context->request = data;
    context->requestSize = size;
    uint8_t local[kSNXReplyBufferSize];
    uint32_t* replySize = reinterpret_cast<uint32_t*>(d);
    void* reply = c && replySize ? reinterpret_cast<void*>(c) : local;
    uint32_t length = c && replySize ? *replySize : sizeof local;
    SNXStatus status;
    switch (message) {
    case kMsgSetProperty:
        if (size < 5 || !data)
            return complete(kSNXErrorBadArgument);
        return complete(setProperty(SNX_read<uint32_t>(data), static_cast<const uint8_t*>(data) + 4,
                                    size - 4, client));
    case kMsgGetProperty:
        if (size != 4 || !data)
            return complete(kSNXErrorBadArgument);
        status = getProperty(SNX_read<uint32_t>(data), reply, &length, client);
        break;
    case kMsgSetPropertyByName: {
        // {u64 client, u32 name length L, name, value}: L must lie within the request.
        if (!data || size < 12)
            return complete(kSNXErrorBadArgument);
        const uint64_t clientId = SNX_read<uint64_t>(data);
        const uint32_t nameLength = SNX_read<uint32_t>(data, 8);
        if (nameLength > size - 12)
            return complete(SNX_tollgate("SNXService", __LINE__, kSNXErrorBadArgument));
        char text[kNameLimit];
        copy_name(text, static_cast<const uint8_t*>(data) + 12, nameLength);
        void* who = clientId ? static_cast<void*>(findClient(clientId)) : client;
        return complete(setPropertyByName(text, static_cast<const uint8_t*>(data) + 12 + nameLength,
                                          size - nameLength - 12, who));
    }
    case kMsgGetPropertyByName: {
        if (!data || size < 8)
            return complete(kSNXErrorBadArgument);
        const uint64_t clientId = SNX_read<uint64_t>(data);
        char text[kNameLimit];
        copy_name(text, static_cast<const uint8_t*>(data) + 8, size - 8);
        void* who = clientId ? static_cast<void*>(findClient(clientId)) : client;
        status = getPropertyByName(text, reply, &length, who);
        break;
    }
    case kMsgReportDescriptor:
        status = getReportDescriptor(reply, length, &length);
        break;
    default:
        status = processCommand(message, data, size, reply, &length);
        break;
    }
    if (status == kSNXSuccess) {
        if (replySize)
            *replySize = length;
        SNX_message_complete_buffer(context, status, reply, length);
    } else {
        SNX_message_complete(context, status, nullptr, 0);
    }
}
