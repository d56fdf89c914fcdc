/*
 * Models many focus chips with one class, steered by a profile per chip. A register width of zero
 * means the chip takes bare command words and answers reads with fixed status bytes; any other
 * width gives it a byte-addressed register store with a moving pointer. Write and Read first ask
 * Refuse whether to fail the transfer, and Read lays the profile's identity bytes over the store.
 */
#include "sim/devices/camera/actuator/focus_actuator.h"

namespace sim::camera {

const FocusChipProfile kAd5816Profile{"AD5816", 0x0E, 1, {{{0x00, {0x24}, 1}, {0x01, {0x06}, 1}}},
                                      2,        {}};
const FocusChipProfile kAd5816OldProfile{
    "AD5816 rev 5", 0x0E, 1, {{{0x00, {0x24}, 1}, {0x01, {0x05}, 1}}}, 2, {}};
// With width 0 the last field holds the status bytes that a read returns; there are no identity
// entries.
const FocusChipProfile kAd5820Profile{"AD5820", 0x0C, 0, {}, 0, {0x00, 0x00}};
const FocusChipProfile kAd5823Profile{"AD5823", 0x0C, 1, {{{0x02, {0x00}, 1}}}, 1, {}};
const FocusChipProfile kDw9712Profile{"DW9712", 0x0C, 0, {}, 0, {0x00, 0x00}};
const FocusChipProfile kDw9717aProfile{"DW9717A", 0x0C, 0, {}, 0, {0x00, 0x00}};
const FocusChipProfile kDw9718Profile{"DW9718", 0x0C, 1, {}, 0, {}};
const FocusChipProfile kRohm64241Profile{"ROHM64241", 0x0C, 0, {}, 0, {0x00, 0x00}};
const FocusChipProfile kRohm64290Profile{"ROHM64290", 0x0C, 0, {}, 0, {0x00, 0x00}};
const FocusChipProfile kRohm64293Profile{"ROHM64293", 0x0C, 0, {}, 0, {0x00, 0x0C}};
const FocusChipProfile kRohm64742Profile{"ROHM64742", 0x0C, 0, {}, 0, {0x00, 0x00}};
// Each identity entry gives a register, its bytes and their length. The number after the list must
// match it, since IdentityAt looks at that many entries.
const FocusChipProfile kRohm64305Profile{
    "ROHM64305", 0x0C, 2, {{{0x00, {0x00, 0x09}, 2}, {0x01, {0x00, 0xC1}, 2}}}, 2, {}};
const FocusChipProfile kRohm64305K5Profile{
    "ROHM64305 kind 5", 0x0C, 2, {{{0x00, {0x00, 0x05}, 2}, {0x01, {0x00, 0xC1}, 2}}}, 2, {}};
const FocusChipProfile kRohm64305OldProfile{
    "ROHM64305 0xB0", 0x0C, 2, {{{0x00, {0x00, 0x09}, 2}, {0x01, {0x00, 0xB0}, 2}}}, 2, {}};
const FocusChipProfile kRohm64303Profile{"ROHM64303", 0x0C, 2, {{{0x00, {0x00, 0x03}, 2}}}, 1, {}};
const FocusChipProfile kAd5840Profile{
    "AD5840", 0x0E, 2, {{{0x00, {0x00, 0x01}, 2}, {0x01, {0x00, 0x02}, 2}}}, 2, {}};
const FocusChipProfile kAd5840OldProfile{
    "AD5840 revision 1", 0x0E, 2, {{{0x00, {0x00, 0x01}, 2}, {0x01, {0x00, 0x01}, 2}}}, 2, {}};
const FocusChipProfile kAd5841Profile{
    "AD5841", 0x0E, 2, {{{0x00, {0x00, 0x02}, 2}, {0x01, {0x00, 0x01}, 2}}}, 2, {}};
const FocusChipProfile kAd5842Profile{
    "AD5842", 0x1C, 2, {{{0x00, {0x00, 0x02}, 2}, {0x01, {0x00, 0x02}, 2}}}, 2, {}};
// One-byte registers with a two-byte identity: it covers registers 0 and 1.
const FocusChipProfile kStamfiProfile{"STAMFI", 0x70, 1, {{{0x00, {0x08, 0x00}, 2}}}, 1, {}};
const FocusChipProfile kSx8750Profile{"SX8750", 0x0C, 2, {{{0x00, {0x01, 0x40}, 2}}}, 1, {}};

// The extra byte lets Register(0xFF) read its second byte at width 1 without wrapping to register
// 0. Width 0 counts as 1 here.
FocusActuator::FocusActuator(const FocusChipProfile& profile)
    : profile_(profile), bytes_(256 * (profile.registerWidth ? profile.registerWidth : 1) + 1) {}

// Changes the counters, so it must run once per transfer. The lasting refusal leaves them alone,
// and nackCount_ is used up before nackAfter_ counts. A nackAfter_ of 3 lets two transfers pass,
// refuses the third and then stays off.
bool FocusActuator::Refuse() {
    if (nack_) {
        return true;
    }
    if (nackCount_ > 0) {
        nackCount_--;
        return true;
    }
    if (nackAfter_ > 0 && --nackAfter_ == 0) {
        return true;
    }
    return false;
}

const FocusChipProfile::Identity* FocusActuator::IdentityAt(size_t byteAddress) const {
    const size_t width = profile_.registerWidth;
    for (size_t i = 0; i < profile_.identityCount; i++) {
        const auto& id = profile_.identity[i];
        // Compares byte addresses, not register numbers: at width 2, register 1 with two bytes
        // covers addresses 2 and 3.
        const size_t first = size_t{id.reg} * width;
        if (byteAddress >= first && byteAddress < first + id.length) {
            return &id;
        }
    }
    return nullptr;
}

bool FocusActuator::Write(std::span<const uint8_t> bytes) {
    if (Refuse()) {
        return false;
    }
    if (profile_.registerWidth == 0) {
        if (bytes.empty()) {
            return true;  // the start of a read
        }
        // Joins the bytes high first, so 12 34 gives 0x1234; past four bytes only the last four
        // remain.
        uint32_t word = 0;
        for (const uint8_t b : bytes) {
            word = word << 8 | b;
        }
        lastWord_ = word;
        writes_.emplace_back(bytes.begin(), bytes.end());
        return true;
    }
    if (bytes.empty()) {
        return true;
    }
    pointer_ = size_t{bytes[0]} * profile_.registerWidth;
    // A lone register byte only positions the pointer for a read, so it is not recorded as a
    // write.
    if (bytes.size() > 1) {
        writes_.emplace_back(bytes.begin(), bytes.end());
    }
    for (size_t i = 1; i < bytes.size(); i++) {
        // Bytes are stored even at identity addresses, where Read still returns the profile's
        // bytes.
        bytes_[pointer_ % bytes_.size()] = bytes[i];
        pointer_++;
    }
    return true;
}

bool FocusActuator::Read(std::span<uint8_t> bytes) {
    if (Refuse()) {
        return false;
    }
    if (profile_.registerWidth == 0) {
        for (size_t i = 0; i < bytes.size(); i++) {
            // Each read starts again at the first status byte, and zeros follow the last.
            bytes[i] = i < profile_.status.size() ? profile_.status[i] : 0;
        }
        return true;
    }
    for (uint8_t& byte : bytes) {
        const size_t at = pointer_ % bytes_.size();
        if (const auto* id = IdentityAt(at)) {
            byte = id->bytes[at - size_t{id->reg} * profile_.registerWidth];
        } else {
            byte = bytes_[at];
        }
        pointer_++;
    }
    return true;
}

// Looks at the stored bytes without moving the pointer or applying identities. At width 1 it joins
// two neighbouring registers: after the write 03 01 2C, Register(3) is 0x012C. At width 0 it
// ignores `reg` and gives the last word.
uint32_t FocusActuator::Register(uint8_t reg) const {
    if (profile_.registerWidth == 0) {
        return lastWord_;
    }
    const size_t width = profile_.registerWidth == 1 ? 2 : profile_.registerWidth;
    const size_t first = size_t{reg} * profile_.registerWidth;
    uint32_t value = 0;
    for (size_t i = 0; i < width; i++) {
        value = value << 8 | bytes_[(first + i) % bytes_.size()];
    }
    return value;
}

}  // namespace sim::camera
