#pragma once

// The one packet format of every host endpoint, camera link and board-management link: a 16-byte
// packet header, then sub-packets of a 24-byte header and a payload. Little-endian, packed.

#include <cstddef>
#include <cstdint>

struct [[gnu::packed]] SNXPacketHeader {
    uint8_t version;  // 2
    uint16_t sequence;
    uint8_t zero[5];
    uint64_t timestamp;  // µs when built; 0 in responses.
};
static_assert(sizeof(SNXPacketHeader) == 16 && offsetof(SNXPacketHeader, timestamp) == 8);

struct [[gnu::packed]] SNXSubPacketHeader {
    uint32_t length;  // Payload bytes after this header.
    uint8_t version;  // 2
    uint8_t type;     // Sub-packet type in bits 4-7.
    uint16_t code;
    uint16_t tag;
    uint64_t timestamp;
    uint16_t flags;      // Bit 15: this packet wakes the host.
    uint32_t replySize;  // 228 in a command, else 0.

    uint8_t kind() const { return type >> 4; }
};
static_assert(sizeof(SNXSubPacketHeader) == 24 && offsetof(SNXSubPacketHeader, code) == 6 &&
              offsetof(SNXSubPacketHeader, timestamp) == 10 &&
              offsetof(SNXSubPacketHeader, replySize) == 20);

constexpr uint8_t kSNXPacketVersion = 2;
constexpr uint32_t kSNXCommandReplySize = 228;
constexpr uint16_t kSNXWakesHost = 0x8000;
constexpr uint16_t kSNXResponseBit = 0x80;

// Sub-packet types.
enum : uint8_t {
    kSubPacketData = 0,
    kSubPacketCommand = 1,
    kSubPacketResponse = 2,
    kSubPacketBufferCommand = 3,
    kSubPacketAcknowledged = 4,  // Data that asks for an acknowledgement.
    kSubPacketAcknowledgement = 5,
};

// Data codes.
enum : uint16_t {
    kCodePing = 0,
    kCodeBmuKeyRequest = 32,
    kCodeBmuKeyAck = 33,
    kCodeAnnouncement = 192,
    kCodeGyroSample = 193,
    kCodeAccelSample = 194,
    kCodeCompassSample = 195,
    kCodeDataNotification = 196,
    kCodeMotionSample = 200,
    kCodeScheduledWake = 208,
    kCodeLocalAccelSample = 211,
    kCodeAggregateReport = 212,
    kCodeRateControl = 213,  // From the camera; locally the pressure service's raw companion.
    kCodeConnectorReport = 229,
    kCodeProjectorState = 231,
    kCodeBmuChargePath = 232,
    kCodeBmuLinkReady = 233,
    kCodeRadarState = 234,
    kCodeBmuKeyEvent = 236,
    kCodeProfileQueue = 243,
    kCodeRadioMotionContext = 244,
};

// The payload of a buffer command (type 3).
struct [[gnu::packed]] SNXBufferCommand {
    uint32_t status;
    uint64_t output;
    uint64_t input;
    uint32_t outputSize;
    uint32_t inputSize;
};
static_assert(sizeof(SNXBufferCommand) == 28);

// The reply of a buffer command.
struct [[gnu::packed]] SNXBufferReply {
    uint64_t output;
    uint64_t reserved0;
    uint32_t produced;
    uint32_t reserved1;
};
static_assert(sizeof(SNXBufferReply) == 24);

// The announcement of a service (code 192).
struct [[gnu::packed]] SNXAnnouncement {
    char name[32];
    uint32_t id;
    uint32_t flags;
    uint32_t zero;
};
static_assert(sizeof(SNXAnnouncement) == 44);
