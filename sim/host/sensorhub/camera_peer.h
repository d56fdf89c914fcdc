#pragma once

// The peer's end of one interrupt link (a camera link, or the board management unit's), as far
// as the link carries it: two rings in host
// memory, read and written with the camera framework's own ring buffer, the packets of the link
// in both directions, the answer to Vigil's pings, and the interrupt that tells Vigil that the
// camera wrote. The host gives the rings to Vigil with the link's ring set-up.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sensorhub/abi/camera_link.h"
#include "sensorhub/abi/packet.h"
#include "sim/core/clock.h"
#include "sim/core/line.h"
#include "sim/host/shared_memory.h"

class CIOPRingBuffer;

namespace sim::host::sensorhub {

struct PeerPacket {
    SNXSubPacketHeader header;
    std::vector<uint8_t> payload;
    Time received;
};

class CameraPeer {
public:
    static constexpr uint32_t kRingBytes = 0x2000;

    // `interrupt` is Vigil's line for this link; `number` its interrupt number, which the ring
    // set-up names.
    CameraPeer(Clock& clock, SharedMemory& memory, Arena& arena, Line& interrupt, uint32_t number);
    ~CameraPeer();

    // The value of the link's property 211: the rings, the doorbell and the interrupt.
    LinkRingSetup Setup(uint32_t link, uint64_t doorbellAddress, uint32_t doorbellValue,
                        uint32_t outgoingBytes = kRingBytes, uint32_t incomingBytes = kRingBytes);

    // Reads every packet that Vigil wrote; answers pings. Call it when the doorbell rings.
    void Poll();
    // A command (type 1) or a data sub-packet to Vigil; false when the ring is full.
    bool Command(uint16_t code, const std::vector<uint8_t>& arguments, uint16_t* tag = nullptr);
    bool Data(uint16_t code, uint8_t type, const std::vector<uint8_t>& payload);
    // An answer (type 2) to Vigil's command `code` with `tag`; the payload starts with its
    // result.
    bool Reply(uint16_t code, uint16_t tag, const std::vector<uint8_t>& payload);
    // Raw bytes as one ring item, for malformed packets.
    bool Raw(const std::vector<uint8_t>& bytes);

    const std::vector<PeerPacket>& received() const { return received_; }
    std::vector<PeerPacket> ReceivedWith(uint16_t code) const;
    std::optional<PeerPacket> ResponseTo(uint16_t code, uint16_t tag) const;
    uint32_t pingsAnswered() const { return pings_; }
    // The camera's clock, in µs, as it stamps its responses.
    void setTimeOffset(uint64_t offset) { offset_ = offset; }

private:
    bool Write(const std::vector<uint8_t>& bytes);
    void Reader();

    Clock& clock_;
    SharedMemory& memory_;
    Arena& arena_;
    Line& interrupt_;
    uint32_t number_;
    uint64_t outgoing_ = 0;  // Vigil to the camera.
    uint64_t incoming_ = 0;
    uint32_t outgoingBytes_ = 0;
    uint32_t incomingBytes_ = 0;
    CIOPRingBuffer* reader_ = nullptr;
    CIOPRingBuffer* writer_ = nullptr;
    std::vector<PeerPacket> received_;
    uint16_t sequence_ = 0;
    uint16_t tags_ = 1;
    uint32_t pings_ = 0;
    uint64_t offset_ = 0;
};

}  // namespace sim::host::sensorhub
