#pragma once

// The packet exchanged with the ultra-wideband chip: a 16-byte header (magic, type, kind, total
// length, sequence, CRC-16/ARC over the whole packet with its own field zero) and the payload.
// Commands go out with at most 48 payload bytes; the chip sends at most 128 bytes in all.

#include <cstddef>
#include <cstdint>

struct [[gnu::packed]] MistralPacketHeader {
    uint16_t magic;
    uint8_t type;  // 0-5: route, statistics bucket, monitor bit and local client.
    uint8_t kind;  // 1 command, 2 response, 3 event.
    uint8_t total;
    uint16_t sequence;
    uint16_t crc;
    uint8_t response;  // 1 in responses.
    uint16_t acknowledged;
    uint32_t reserved;
};
static_assert(sizeof(MistralPacketHeader) == 16 && offsetof(MistralPacketHeader, crc) == 7 &&
              offsetof(MistralPacketHeader, acknowledged) == 10);

constexpr uint16_t kMistralMagic = 0xABCD;
constexpr uint8_t kMistralKindCommand = 1;
constexpr uint8_t kMistralKindResponse = 2;
constexpr uint8_t kMistralKindEvent = 3;
constexpr uint8_t kMistralPacketTypes = 6;
constexpr uint32_t kMistralMaxCommandPayload = 48;
constexpr uint32_t kMistralMaxReceived = 128;
// Each trigger of the receive channel clocks in 33 words: a 4-byte frame header, then the packet.
constexpr uint32_t kMistralReceiveEntry = 132;

// Opcodes of the 4-byte frame header on the register and packet channels.
constexpr uint8_t kMistralOpRead = 0x40;
constexpr uint8_t kMistralOpWrite = 0xC0;
constexpr uint8_t kMistralOpPacket = 0x80;

// CRC-16/ARC: reflected polynomial 0xA001, seed 0 (or the running value), no final inversion.
uint16_t crc16_update(const uint8_t* bytes, uint32_t length, uint16_t crc);

// Builds a command packet into `out` (room for 16 + 48 bytes); its total length.
uint32_t MistralBuildCommand(uint8_t type, uint16_t sequence, const uint8_t* payload,
                             uint32_t length, uint8_t* out);

// The receive-path errors, in the order the checks run.
enum MistralLinkError : uint8_t {
    kMistralLinkOk = 0,
    kMistralLinkSequenceGap = 1,
    kMistralLinkBadMagic = 2,
    kMistralLinkTooLarge = 3,
    kMistralLinkTransport = 4,  // The response flag does not match the kind.
    kMistralLinkCrc = 5,
    kMistralLinkUnacknowledged = 6,
    kMistralLinkBadKind = 7,
    kMistralLinkBadType = 8,
    kMistralLinkOther = 9,
    kMistralLinkTooShort = 10,
};
constexpr uint32_t kMistralLinkErrorKinds = 11;

// Checks one received packet (at most 128 bytes of it are in `packet`); the error kind or 0.
MistralLinkError MistralValidate(const uint8_t* packet);

// The link-error record to the host (code 232): the sub-packet header, {kind, 0x80, u64
// argument} and the received packet area (128 bytes); its header declares exactly the bytes that
// follow it. Writes it into `out` (24 + 138 bytes) and answers its size.
constexpr uint32_t kMistralLinkErrorRecord = 24 + 10 + kMistralMaxReceived;
uint32_t MistralBuildLinkError(MistralLinkError kind, uint64_t argument, const uint8_t* packet,
                               uint64_t timestamp, uint8_t* out);
