#pragma once

// Between one endpoint and the services attached to it: parses each received packet and turns
// every sub-packet into a service message or a command call with a completion; wraps what services
// send into packets; sends the response of each command.

#include <cstdint>

#include "kit/devices/transient.h"
#include "sensorhub/framework/snx.h"

class SharedMemoryEndpoint;

// Send flags, as the endpoint reads them.
enum : uint32_t {
    kSendHistory = 1u << 0,  // May go to the host's history ring.
    kSendWake = 1u << 1,
    kSendResponse = 1u << 3,  // The host is notified at once.
    kSendBypassHistory = 1u << 4,
};

class EndpointAdapter {
public:
    struct Client;
    // The command in progress for one client.
    struct Command : SNXMessageContext {
        EndpointAdapter* adapter = nullptr;
        Client* client = nullptr;
        uint16_t code = 0;
        uint16_t tag = 0;
        bool busy = false;
        bool buffered = false;
        PLX_transient* input = nullptr;
        PLX_transient* output = nullptr;
        uint64_t outputHost = 0;
        uint32_t outputSize = 0;
        uint8_t* outputAddress = nullptr;
    };
    struct Client {
        uint32_t id = 0;
        SNXServiceRecord* record = nullptr;
        Command command;
    };

    EndpointAdapter(SharedMemoryEndpoint* endpoint, Client* clients, uint8_t capacity)
        : endpoint_(endpoint), clients_(clients), capacity_(capacity) {}

    virtual void addClient(SNXServiceRecord* record, uint32_t id);
    virtual void started();
    virtual SNXStatus receive(uint32_t clientId, const uint8_t* packet, uint32_t length,
                              uint32_t recordFlags);
    // 1 accepted, 0 refused.
    virtual uint32_t send(SNXServiceRecord* record, uint32_t value, uint32_t flags,
                          const SNXIovec* pieces, uint32_t count);
    virtual void powerChanged(uint32_t value);
    virtual void hook() {}

    SharedMemoryEndpoint* endpoint() const { return endpoint_; }
    uint8_t clientCount() const { return count_; }
    const Client& client(uint32_t index) const { return clients_[index]; }
    uint32_t refusedPackets() const { return refused_; }

protected:
    ~EndpointAdapter() = default;
    Client* findClient(uint32_t id);
    void refuse(uint32_t line, uint32_t value);

    SharedMemoryEndpoint* endpoint_;
    Client* clients_;
    uint8_t capacity_;
    uint8_t count_ = 0;
    uint32_t packets_ = 0;
    uint32_t refused_ = 0;

private:
    void command(Client& client, const SNXSubPacketHeader& header, const uint8_t* payload);
    void bufferCommand(Client& client, const SNXSubPacketHeader& header, const uint8_t* payload);
    void respondAt(Client& client, const SNXSubPacketHeader& header, SNXStatus status);
    void refuseFrameworkMessage(Client& client, const SNXSubPacketHeader& header);
    static SNXStatus sendResponse(void* adapter, SNXMessageContext* context, SNXStatus status,
                                  const SNXIovec* pieces, uint32_t count);
    static SNXStatus completeBufferCommand(void* adapter, SNXMessageContext* context,
                                           SNXStatus status, const SNXIovec* pieces,
                                           uint32_t count);
    bool respond(uint32_t clientId, uint16_t code, uint16_t tag, SNXStatus status,
                 const SNXIovec* pieces, uint32_t count);
};

// A packet endpoint's adapter with its own client table.
template <uint8_t Capacity>
class PacketEndpointAdapter final : public EndpointAdapter {
public:
    explicit PacketEndpointAdapter(SharedMemoryEndpoint* e)
        : EndpointAdapter(e, table_, Capacity) {}

private:
    Client table_[Capacity];
};

// The SPMI endpoints: one service and no packet format.
class RawEndpointAdapter final : public EndpointAdapter {
public:
    explicit RawEndpointAdapter(SharedMemoryEndpoint* e) : EndpointAdapter(e, &one_, 1) {}
    void setService(SNXServiceRecord* record) { one_.record = record; }
    SNXStatus receive(uint32_t clientId, const uint8_t* packet, uint32_t length,
                      uint32_t recordFlags) override;
    uint32_t send(SNXServiceRecord* record, uint32_t value, uint32_t flags, const SNXIovec* pieces,
                  uint32_t count) override;
    void addClient(SNXServiceRecord* record, uint32_t id) override;

private:
    Client one_;
};
