#pragma once

// The mailbox messages of Vigil's shared-memory endpoints: the message type in bits 48-55, a value
// in bits 0-47. Firmware to host 0x8x, host to firmware 0xax.

#include <cstdint>

enum : uint8_t {
    kEndpointHello = 0x80,       // value 8
    kEndpointBufferSize = 0x89,  // (size / 64) << 16 | 0xCAFE
    kEndpointRingC = 0x8c,       // (offset / 64) << 32 | (size / 64) << 16 | 0xCAFE
    kEndpointRingB = 0x8a,
    kEndpointRingA = 0x8b,
    kEndpointStartRequest = 0x88,
    kEndpointDoorbell = 0x85,  // Both ways: records wait in ring A (to the host), ring B (from it).
    kEndpointAwakeAck = 0x86,
    kEndpointAsleepAck = 0x87,
    kEndpointStoppedAck = 0xc3,

    kEndpointHostHello = 0xa0,
    kEndpointHostBuffer = 0xa1,  // value: the buffer's host physical address.
    kEndpointHostDrain = 0xa2,
    kEndpointHostAwake = 0xa3,
    kEndpointHostAsleep = 0xa4,
    kEndpointHostStart = 0xa5,
    kEndpointHostStop = 0xc2,
};

constexpr uint64_t kEndpointMagic = 0xCAFE;

constexpr uint64_t EndpointMessage(uint8_t type, uint64_t value) {
    return uint64_t{type} << 48 | (value & ((uint64_t{1} << 48) - 1));
}
constexpr uint8_t EndpointMessageType(uint64_t message) {
    return static_cast<uint8_t>(message >> 48);
}
constexpr uint64_t EndpointMessageValue(uint64_t message) {
    return message & ((uint64_t{1} << 48) - 1);
}
constexpr uint64_t RingLayoutValue(uint64_t offset, uint64_t size) {
    return (offset / 64) << 32 | (size / 64) << 16 | kEndpointMagic;
}

// Record flags of a ring-A record.
enum : uint32_t {
    kRecordFromHistory = 1,  // Moved from the history store into ring C.
    kRecordResponse = 4,
};
