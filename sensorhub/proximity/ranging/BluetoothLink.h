#pragma once

// What the ranging supervisor takes from the Bluetooth controller: clock samples that pair with
// the chip's to feed the converter "RB", advertisement reports walked for the elements that jobs
// range on, and the advertiser whitelist and blacklist that decide whom a job may range with.

#include <cstdint>

#include "sensorhub/abi/status.h"

// One element of an advertisement's manufacturer data, as a job is offered it.
struct RangingAdvertisementElement {
    uint16_t offsetUs;  // Bluetooth timestamp of the advertisement.
    uint32_t nativeClock;
    uint8_t address[6];   // The advertiser's.
    uint8_t element[27];  // From the element's type byte on; zero past its end.
    uint8_t report[2];    // Report data: byte 1 of a received one is the advertising channel.
};

constexpr uint32_t kAdvertisingDataBytes = 31;

// Walks 31 bytes of advertising data: each structure {length L (0 ends), L bytes}; one of type
// 0xFF whose company identifier is `company` is opened, and its elements {type, length, bytes}
// are passed to `visit` with their bytes (type first), never past the structure.
void RangingWalkAdvertising(const uint8_t* data, uint16_t company,
                            void (*visit)(void* context, const uint8_t* element, uint32_t length),
                            void* context);

class VGLMistralAddressLists {
public:
    static constexpr uint32_t kWhitelist = 24;
    static constexpr uint32_t kBlacklist = 25;
    static constexpr uint32_t kStrikes = 7;
    static constexpr uint64_t kStrikeWindowUs = 2000000;
    static constexpr uint32_t kPropertyMax = 159;

    // Property 210: {u8 identifier, u64 count, count addresses of 6 bytes}.
    SNXStatus setWhitelist(const uint8_t* packet, uint32_t size, bool* changed);
    bool isWhitelisted(uint64_t address) const;
    bool isBlacklisted(uint64_t address, uint64_t now);
    bool addBlacklistStrike(uint64_t address, uint64_t now);
    bool removeFromBlacklist(uint64_t address);
    uint32_t whitelisted() const { return whitelistCount_; }

private:
    struct Strike {
        uint64_t address;
        uint64_t first;
        uint16_t strikes;
    };
    int find(uint64_t address) const;
    void clearBlacklist();

    uint64_t whitelist_[kWhitelist + 1] = {};
    uint64_t whitelistCount_ = 0;
    Strike blacklist_[kBlacklist] = {};
    uint64_t inUse_ = 0;
    uint32_t blacklistCount_ = 0;
};

// Pairs a chip clock reading with a Bluetooth one that arrived within 200 ms of it.
class RangingClockPairing {
public:
    static constexpr uint64_t kWindowUs = 200000;
    // Each stores its reading; the answer is true with the pair when both are there.
    bool chipReading(uint64_t value, uint64_t now, uint64_t* chip, uint64_t* bluetooth);
    bool bluetoothReading(uint64_t value, uint64_t now, uint64_t* chip, uint64_t* bluetooth);

private:
    struct Reading {
        uint64_t value, arrival;
        bool valid;
    };
    bool pair(uint64_t* chip, uint64_t* bluetooth);
    Reading chip_{}, bluetooth_{};
};
