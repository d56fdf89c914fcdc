#pragma once

// The host's driver for Vigil: the kit's system endpoints (through KitHost), the set-up of every
// shared-memory endpoint, its rings read and written in the host's own code of the ring format,
// commands with their responses, the reports the services send, and the host's sleep and wake.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sensorhub/abi/packet.h"
#include "sim/core/clock.h"
#include "sim/host/kit/kit_host.h"
#include "sim/host/sensorhub/ring.h"
#include "sim/host/shared_memory.h"

namespace sim::host::sensorhub {

// One sub-packet as the host received it.
struct Report {
    uint32_t endpoint;
    std::string ring;  // "A" or "C".
    uint32_t client;
    SNXSubPacketHeader header;
    std::vector<uint8_t> payload;
    Time received;
    // Bytes of the record behind its last sub-packet: the audio history's length leaves out its
    // 20-byte stream block, which follows there.
    std::vector<uint8_t> tail;
};

struct Response {
    SNXSubPacketHeader header;
    uint32_t status;
    std::vector<uint8_t> reply;
};

class VigilHost {
public:
    struct Endpoint {
        uint32_t number = 0;
        bool greeted = false;
        uint64_t buffer = 0;
        uint64_t size = 0;
        std::optional<HostRing> a, b, c;
        bool ready = false;
        std::vector<uint64_t> messages;  // From the firmware, in order.
        uint32_t doorbells = 0;
        // How many reports the host had read, from every endpoint, when this endpoint's last
        // awake acknowledgement came: the host reads the rings at that moment.
        size_t reportsAtAwake = 0;
    };

    VigilHost(Clock& clock, sim::kit::Mailbox& mailbox, SharedMemory& memory, Arena& arena);

    kit::KitHost& kit() { return kit_; }
    Endpoint& endpoint(uint32_t number) { return endpoints_[number]; }
    bool ready(uint32_t number) const {
        auto e = endpoints_.find(number);
        return e != endpoints_.end() && e->second.ready;
    }
    // The endpoints that the firmware has set up.
    std::vector<uint32_t> readyEndpoints() const;

    // A command (type 1) to `client` of an endpoint; returns its tag.
    uint16_t Command(uint32_t number, uint32_t client, uint16_t code,
                     const std::vector<uint8_t>& arguments);
    std::optional<Response> ResponseTo(uint32_t number, uint16_t tag) const;
    // How many responses came with that tag: one for each command.
    size_t ResponsesTo(uint32_t number, uint16_t tag) const;
    uint16_t SetProperty(uint32_t number, uint32_t client, uint32_t id,
                         const std::vector<uint8_t>& value);
    uint16_t GetProperty(uint32_t number, uint32_t client, uint32_t id);
    // Sends raw bytes as one ring-B record, for malformed packets.
    void SendRecord(uint32_t number, uint32_t client, const std::vector<uint8_t>& bytes);

    // The host going to sleep (0xa4) and waking (0xa3) on one endpoint or on all set-up ones.
    void Sleep(uint32_t number);
    void Wake(uint32_t number);

    const std::vector<Report>& reports() const { return reports_; }
    std::vector<Report> ReportsOf(uint32_t number, uint16_t code) const;
    void OnReport(std::function<void(const Report&)> watcher) {
        watchers_.push_back(std::move(watcher));
    }
    // Mailbox messages of the application endpoints, in order, with their endpoint.
    const std::vector<std::pair<uint32_t, uint64_t>>& transcript() const { return transcript_; }
    // Whether the host reads ring A when the firmware rings; off while it "sleeps".
    void setReading(uint32_t number, bool reading) { reading_[number] = reading; }
    // Reads rings A and C of an endpoint now.
    void Drain(uint32_t number);
    uint64_t refusedRecords() const { return refused_; }
    // A hostile host: when `number` asks for its shared buffer, it is handed `address` (a 48-bit
    // message value) instead of a buffer of the host's.
    void HandOverBufferAt(uint32_t number, uint64_t address) { handOver_[number] = address; }

private:
    void Message(uint32_t number, uint64_t payload);
    void Parse(uint32_t number, const std::string& ring, uint32_t client,
               const std::vector<uint8_t>& packet);
    void Later(std::function<void()> action);

    Clock& clock_;
    SharedMemory& memory_;
    Arena& arena_;
    kit::KitHost kit_;
    std::map<uint32_t, Endpoint> endpoints_;
    std::map<uint32_t, bool> reading_;
    std::map<uint32_t, uint64_t> handOver_;
    std::vector<Report> reports_;
    std::vector<std::pair<uint32_t, uint64_t>> transcript_;
    std::map<std::pair<uint32_t, uint16_t>, Response> responses_;
    std::map<std::pair<uint32_t, uint16_t>, size_t> responseCounts_;
    std::vector<std::function<void(const Report&)>> watchers_;
    uint16_t tags_ = 1;
    uint16_t sequence_ = 0;
    uint64_t refused_ = 0;
    bool hostRunning_ = false;
};

}  // namespace sim::host::sensorhub
