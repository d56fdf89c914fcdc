/*
 * Walks advertising data for one company's manufacturer elements, keeps an address whitelist and a
 * blacklist built from strikes, and pairs clock readings that arrived close together. The three
 * parts share no state: each works on its arguments or its own members. Accepting a whitelist, or
 * purging it, also empties the blacklist, so strikes never outlive the list they were collected
 * under. Nothing here takes a lock, so calls on one object must not overlap.
 */
#include "sensorhub/proximity/ranging/BluetoothLink.h"

#include <cstring>

#include "sensorhub/proximity/ranging/RangingLog.h"

namespace {
constexpr const char* kUnit = "VGLMistralSupervisor";

// The 6 bytes land in a zeroed integer, so equal addresses compare equal as whole 64-bit values.
uint64_t address_of(const uint8_t* bytes) {
    uint64_t a = 0;
    std::memcpy(&a, bytes, 6);
    return a;
}
}  // namespace

void RangingWalkAdvertising(const uint8_t* data, uint16_t company,
                            void (*visit)(void*, const uint8_t*, uint32_t), void* context) {
    uint32_t at = 0;
    while (at < kAdvertisingDataBytes) {
        const uint32_t length = data[at];
        if (!length)
            return;
        // A structure that claims more than the data holds ends the walk.
        if (length > kAdvertisingDataBytes - at - 1)
            return;
        const uint8_t* structure = data + at + 1;
        // Moving on before the structure is examined lets the continue below skip it without
        // looping on it again.
        at += 1 + length;
        // Three bytes are the least that hold the type and the company identifier. The identifier
        // is little-endian: bytes 0x34 0x12 match company 0x1234.
        if (length < 3 || structure[0] != 0xFF || (structure[1] | structure[2] << 8) != company)
            continue;
        uint32_t e = 3;
        while (e + 2 <= length) {
            // size leaves out the type and length bytes. With length 10, an element at e = 3 may
            // have a size of up to 5; a larger one ends this structure, but the walk goes on to
            // the next.
            const uint32_t size = structure[e + 1];
            if (size > length - e - 2)
                break;
            visit(context, structure + e, 2 + size);
            e += 2 + size;
        }
    }
}

SNXStatus VGLMistralAddressLists::setWhitelist(const uint8_t* packet, uint32_t size,
                                               bool* changed) {
    *changed = false;
    // Nine bytes are the identifier and the count, the least that can be read below.
    if (!packet || size > kPropertyMax || size < 9)
        return kSNXErrorBadArgument;
    uint64_t count;
    std::memcpy(&count, packet + 1, 8);
    // This comes before the identifier is checked, so a zero count purges whatever packet[0]
    // holds.
    if (count == 0) {
        RANGING_LOG(kUnit, "", "[%s] (%llu) Purging whitelist.");
        whitelistCount_ = 0;
        clearBlacklist();
        *changed = true;
        return kSNXSuccess;
    }
    if (packet[0] == 1) {
        RANGING_LOG(kUnit, "ERR",
                    "[%s] (%llu) Only adv addr based whitelist is currently supported.");
        return kSNXErrorBadArgument;
    }
    if (packet[0] != 0) {
        RANGING_LOG(kUnit, "ERR",
                    "[%s] (%llu) Unrecognized whitelistPropertyPacket Identifier: %hhu", packet[0]);
        return kSNXErrorBadArgument;
    }
    // Bounding count first keeps count * 6 in the size check below from overflowing.
    if (count > kWhitelist) {
        RANGING_LOG(kUnit, "ERR",
                    "[%s] (%llu) whitelistPacket->count (%lu) >= MAX_ADV_ADDR_WL_SIZE (%d)",
                    static_cast<unsigned long>(count), kWhitelist + 1);
        return kSNXErrorBadArgument;
    }
    // The addresses must be in the packet: no count reads past what the host sent.
    if (9 + count * 6 > size)
        return kSNXErrorBadArgument;
    for (uint64_t i = 0; i < count; ++i)
        whitelist_[i] = address_of(packet + 9 + 6 * i);
    whitelistCount_ = count;
    clearBlacklist();
    *changed = true;
    return kSNXSuccess;
}

bool VGLMistralAddressLists::isWhitelisted(uint64_t address) const {
    for (uint64_t i = 0; i < whitelistCount_; ++i)
        if (whitelist_[i] == address)
            return true;
    return false;
}

int VGLMistralAddressLists::find(uint64_t address) const {
    for (uint32_t i = 0; i < kBlacklist; ++i)
        if ((inUse_ >> i & 1) && blacklist_[i].address == address)
            return static_cast<int>(i);
    return -1;
}

void VGLMistralAddressLists::clearBlacklist() {
    inUse_ = 0;
    blacklistCount_ = 0;
}

bool VGLMistralAddressLists::isBlacklisted(uint64_t address, uint64_t now) {
    const int i = find(address);
    if (i < 0)
        return false;
    // The window runs from the first strike and later strikes do not extend it. The entry is
    // dropped here, on a query, rather than by a timer.
    if (now - blacklist_[i].first > kStrikeWindowUs) {
        RANGING_LOG(kUnit, "", "[%s] (%llu) -- Released from blacklist: 0x%llx",
                    static_cast<unsigned long long>(address));
        removeFromBlacklist(address);
        return false;
    }
    return blacklist_[i].strikes >= kStrikes;
}

bool VGLMistralAddressLists::addBlacklistStrike(uint64_t address, uint64_t now) {
    int i = find(address);
    if (i < 0) {
        if (blacklistCount_ == kBlacklist)
            return false;
        // Fewer than kBlacklist slots are used, so a clear bit exists among them; the lowest one
        // is taken. An inUse_ of binary 1011 gives slot 2.
        i = __builtin_ctzll(~inUse_);
        inUse_ |= uint64_t{1} << i;
        ++blacklistCount_;
        blacklist_[i] = {address, now, 0};
    }
    Strike& s = blacklist_[i];
    // The count stops at kStrikes, so it cannot wrap and the message is logged once per entry.
    if (s.strikes < kStrikes && ++s.strikes == kStrikes)
        RANGING_LOG(kUnit, "", "[%s] (%llu) ++ Blacklisted: 0x%llx",
                    static_cast<unsigned long long>(address));
    return true;
}

bool VGLMistralAddressLists::removeFromBlacklist(uint64_t address) {
    const int i = find(address);
    if (i < 0)
        return false;
    inUse_ &= ~(uint64_t{1} << i);
    --blacklistCount_;
    return true;
}

bool RangingClockPairing::pair(uint64_t* chip, uint64_t* bluetooth) {
    if (!chip_.valid || !bluetooth_.valid)
        return false;
    const uint64_t a = chip_.arrival, b = bluetooth_.arrival;
    // The smaller arrival is subtracted from the larger because both are unsigned. Arrivals of
    // 100000 and 350000 differ by 250000, so the older reading is dropped and the newer one waits
    // for a fresh partner.
    if ((a > b ? a - b : b - a) > kWindowUs) {
        (a < b ? chip_ : bluetooth_).valid = false;
        return false;
    }
    *chip = chip_.value;
    *bluetooth = bluetooth_.value;
    // Both readings are used up, so none takes part in two pairs.
    chip_.valid = bluetooth_.valid = false;
    return true;
}

bool RangingClockPairing::chipReading(uint64_t value, uint64_t now, uint64_t* chip,
                                      uint64_t* bluetooth) {
    chip_ = {value, now, true};
    return pair(chip, bluetooth);
}

bool RangingClockPairing::bluetoothReading(uint64_t value, uint64_t now, uint64_t* chip,
                                           uint64_t* bluetooth) {
    bluetooth_ = {value, now, true};
    return pair(chip, bluetooth);
}
