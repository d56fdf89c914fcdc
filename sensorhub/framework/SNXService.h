#pragma once

// The base class of every service: a default for every framework message, with a chain of
// extensions that get a chance at what the service itself does not answer, and its clients.

#include <cstdint>

#include "sensorhub/framework/snx.h"

class PingPongBuffer;

// An extension answers 0xe00002c7 for what it does not handle, so that the next one is asked.
class SNXServiceExtension {
public:
    virtual SNXStatus init(RunLoop* loop);
    virtual SNXStatus processCommand(uint32_t message, const void* data, uint32_t size, void* reply,
                                     uint32_t* replySize);
    virtual SNXStatus getProperty(uint32_t id, void* out, uint32_t* size, void* client);
    virtual SNXStatus setProperty(uint32_t id, const void* value, uint32_t size, void* client);
    virtual SNXStatus getPropertyByName(const char* name, void* out, uint32_t* size, void* client);
    virtual SNXStatus setPropertyByName(const char* name, const void* value, uint32_t size,
                                        void* client);

    SNXServiceExtension* next = nullptr;

protected:
    ~SNXServiceExtension() = default;
};

// A framework client of a service (message 25): kind 0 has a ping-pong buffer in host memory.
struct SNXServiceClient {
    SNXServiceClient* next;
    uint64_t id;
    uint32_t kind;
    PingPongBuffer* buffer;
    SNXServiceRecord* record;
};

// The request of message 25.
struct [[gnu::packed]] SNXClientAddRequest {
    uint64_t id;
    uint32_t kind;
    uint64_t buffer;
    uint32_t bufferSize;
    uint32_t reportSize;
};
static_assert(sizeof(SNXClientAddRequest) == 28);

class SNXService {
public:
    constexpr SNXService() = default;

    virtual SNXStatus init(RunLoop* loop);
    virtual SNXStatus probe(RunLoop* loop, uint32_t* priority);
    virtual SNXStatus start(RunLoop* loop);
    virtual SNXStatus clientAdded(SNXServiceClient* client);
    virtual SNXStatus clientRemoved(SNXServiceClient* client);
    virtual void systemReady(RunLoop* loop);
    virtual void announce(RunLoop* loop);
    virtual SNXStatus getProperty(uint32_t id, void* out, uint32_t* size, void* client);
    virtual SNXStatus setProperty(uint32_t id, const void* value, uint32_t size, void* client);
    virtual SNXStatus getPropertyByName(const char* name, void* out, uint32_t* size, void* client);
    virtual SNXStatus setPropertyByName(const char* name, const void* value, uint32_t size,
                                        void* client);
    virtual SNXStatus getReportDescriptor(void* out, uint32_t capacity, uint32_t* size);
    virtual SNXStatus getReport(const void* data, uint32_t size, void* out, uint32_t* outSize,
                                SNXMessageContext* context);
    virtual SNXStatus setReport(const void* data, uint32_t size, void* out, uint32_t* outSize,
                                SNXMessageContext* context);
    virtual SNXStatus handleGetReport(const void* data, uint32_t size, void* out, uint32_t* outSize,
                                      SNXMessageContext* context);
    virtual SNXStatus handleSetReport(const void* data, uint32_t size, void* out, uint32_t* outSize,
                                      SNXMessageContext* context);
    virtual SNXStatus handleData(uint32_t tag, const void* data, uint32_t size, void* client,
                                 SNXReplyDescriptor* reply);
    virtual void handleEvent(uint32_t event, SNXArg a, SNXArg b, SNXArg c, SNXArg d);
    virtual SNXStatus processCommand(uint32_t message, const void* data, uint32_t size, void* reply,
                                     uint32_t* replySize);
    virtual void endpointNotificationCallback(SharedMemoryEndpoint* endpoint, uint32_t event,
                                              SNXArg a, SNXArg b);
    virtual void powerStateChanged(SharedMemoryEndpoint* endpoint, uint32_t state);
    virtual void propertyChanged(SNXArg a, SNXArg b, SNXArg c, SNXArg d);
    virtual bool matches(uint32_t usagePage, uint32_t usage);
    // Whether the service's data notifications go to its endpoint: the links send explicitly.
    virtual bool forwardsToEndpoint() const { return true; }
    // A data (274) or response (275) sub-packet from the peer of an endpoint: header and payload.
    virtual SNXStatus peerPacket(uint32_t message, const void* packet, uint32_t size,
                                 uint32_t flags, SharedMemoryEndpoint* from,
                                 SNXMessageContext* context);
    virtual SNXStatus handleMessage279(uint32_t value);
    virtual void dispatchMessage(SNXArg a, SNXArg b, SNXArg c, SNXArg d, SNXMessageContext* context,
                                 SNXArg e);

    // Every record's handler: forwards to the object's dispatcher.
    static void recordHandler(SNXService* object, SNXArg a, SNXArg b, SNXArg c, SNXArg d,
                              SNXMessageContext* context, SNXArg e);

    void appendExtension(SNXServiceExtension* extension);
    SNXServiceClient* findClient(uint64_t id) const;
    const char* name() const;

    SNXServiceRecord* record = nullptr;
    SharedMemoryEndpoint* endpoint = nullptr;
    SNXServiceExtension* extensions = nullptr;
    SNXServiceClient* clients = nullptr;

protected:
    ~SNXService() = default;

private:
    SNXStatus addClient(const void* data, uint32_t size);
    SNXStatus removeClient(const void* data, uint32_t size);
};

// A record of the table, as the image lists it.
constexpr SNXServiceRecord SNX_record(const char* name, SNXService* object, uint32_t flags = 0,
                                      uint32_t type = 0) {
    return {
        name, flags, &SNXService::recordHandler, object, kSNXDefaultPriority, 0, kSNXUnassignedId,
        type};
}
