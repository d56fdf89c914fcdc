#pragma once

// Records that cross the camera links and the board-management link.

#include <cstddef>
#include <cstdint>

// The host's set-up of one link's rings and doorbell (camera property 211, BMU property 209).
struct [[gnu::packed]] LinkRingSetup {
    uint32_t link;
    uint32_t reserved0;
    uint64_t doorbellAddress;  // Physical; 0: no doorbell.
    uint32_t doorbellValue;
    uint32_t reserved1;
    uint64_t outgoingRing;  // From Vigil to the peer.
    uint32_t outgoingSize;
    uint8_t reserved2[16];
    uint32_t interrupt;  // Vigil's interrupt number for this link, low 10 bits.
    uint64_t incomingRing;
    uint32_t incomingSize;
    uint32_t reserved3;
};
static_assert(sizeof(LinkRingSetup) == 72 && offsetof(LinkRingSetup, outgoingRing) == 24 &&
              offsetof(LinkRingSetup, interrupt) == 52 &&
              offsetof(LinkRingSetup, incomingRing) == 56);

// Radar state to the camera (code 234) and the reply of the Kestrel commands 32 to 35.
struct [[gnu::packed]] RadarStateRecord {
    uint64_t time;
    uint16_t value;
    uint8_t zero0[4];
    uint8_t kind;
    uint8_t state;
    uint8_t zero1[8];
};
static_assert(sizeof(RadarStateRecord) == 24);

// The projector state that the camera sends (code 196 on the Kestrel link).
struct [[gnu::packed]] ProjectorState {
    uint64_t time;
    uint16_t two;
    uint16_t state;
    uint32_t value;
};
static_assert(sizeof(ProjectorState) == 16);

// The camera link's ping record (command 27).
struct [[gnu::packed]] PingRecord {
    uint64_t sent;
    uint64_t cameraTime;
    uint64_t received;
    uint8_t valid;
    uint8_t length;
    uint8_t data[63];
};
static_assert(sizeof(PingRecord) == 89);

// The link statistics (property 83).
struct [[gnu::packed]] LinkStatistics {
    uint32_t count;
    uint32_t minimumLatency;
    uint32_t maximumLatency;
};
static_assert(sizeof(LinkStatistics) == 12);

// A key request to the board management unit (code 32) and its answer.
struct [[gnu::packed]] BmuKeyPacket {
    uint8_t operation;  // 16 read, 17 write.
    uint8_t zero0;
    uint8_t length;
    uint8_t zero1;
    uint32_t key;
};
static_assert(sizeof(BmuKeyPacket) == 8);
constexpr uint8_t kBmuRead = 16;
constexpr uint8_t kBmuWrite = 17;

// torvexcontrol's command 8, the radar windows' camera switch: {u32 one of these, u32 1}.
constexpr uint32_t kRadarWindowsHeld = 48;      // The camera subscribed to the radar's state.
constexpr uint32_t kRadarWindowsReleased = 49;  // It unsubscribed.

// An I2C register request of the "i2c" service (commands 32 and 33).
struct [[gnu::packed]] I2CServiceRequest {
    uint32_t options;
    uint8_t bus;
    uint8_t address;  // 7-bit.
    uint16_t reg;
    uint8_t length;
};
static_assert(sizeof(I2CServiceRequest) == 9);
