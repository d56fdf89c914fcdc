// The focus actuator chips of the camera modules, one model for all of them: what tells a chip
// apart is a row of kFocusChips. A chip either takes a register address before its data (with
// registers one or two bytes wide) or takes bare words; its identity registers read the same
// whatever was written. Every write that carries data is logged; the chip can be told to
// withhold its acknowledge, for good or for a number of phases.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "sim/devices/camera/i2c_bus.h"

namespace sim::camera {

struct FocusChipProfile {
    std::string_view name;
    uint8_t address;
    // 0: bare words, no register address. Otherwise the width of a register in bytes.
    uint8_t registerWidth;
    // Registers that read these bytes whatever is written to them (up to two).
    struct Identity {
        uint8_t reg;
        std::array<uint8_t, 2> bytes;
        uint8_t length;
    };
    std::array<Identity, 2> identity;
    uint8_t identityCount;
    // What a word chip answers to a read.
    std::array<uint8_t, 2> status;
};

// The chips of the focus drivers, by name.
extern const FocusChipProfile kAd5816Profile;
extern const FocusChipProfile kAd5816OldProfile;  // revision 5, with its start-up fix
extern const FocusChipProfile kAd5820Profile;
extern const FocusChipProfile kAd5823Profile;
extern const FocusChipProfile kDw9712Profile;
extern const FocusChipProfile kDw9717aProfile;
extern const FocusChipProfile kDw9718Profile;
extern const FocusChipProfile kRohm64241Profile;
extern const FocusChipProfile kRohm64290Profile;
extern const FocusChipProfile kRohm64293Profile;  // answers 0x0C in its second byte
extern const FocusChipProfile kRohm64742Profile;
// The control ports of the position-sensing chips (16-bit registers); their sensors answer at
// the next address (RohmSensorPort).
extern const FocusChipProfile kRohm64305Profile;     // kind 9, silicon 0xC1
extern const FocusChipProfile kRohm64305K5Profile;   // kind 5, silicon 0xC1
extern const FocusChipProfile kRohm64305OldProfile;  // kind 9, silicon 0xB0: deprecated
extern const FocusChipProfile kRohm64303Profile;     // silicon 0x0003
// The register ports of the hall-sensed stabiliser chips (16-bit registers at 0x0E); their hall
// frames and drives go through the next address (OisHallPort).
extern const FocusChipProfile kAd5840Profile;     // identity 1, revision 2
extern const FocusChipProfile kAd5840OldProfile;  // revision 1: deprecated
extern const FocusChipProfile kAd5841Profile;     // identity 2, revision 1
// The AD5842's registers at 0x1C, its frame at 0x1D.
extern const FocusChipProfile kAd5842Profile;  // identity 2, revision 2
extern const FocusChipProfile kSx8750Profile;
extern const FocusChipProfile kStamfiProfile;

class FocusActuator final : public I2cDevice {
public:
    explicit FocusActuator(const FocusChipProfile& profile);

    bool Write(std::span<const uint8_t> bytes) override;
    bool Read(std::span<uint8_t> bytes) override;

    const FocusChipProfile& profile() const { return profile_; }

    // Faults: every phase unacknowledged while set; or the next `phases`.
    void SetNack(bool nack) { nack_ = nack; }
    void NackNext(unsigned phases) { nackCount_ = phases; }
    // Acknowledges `phases` more, then refuses one.
    void NackAfter(unsigned phases) { nackAfter_ = phases + 1; }

    // The data writes, each as it came on the wire (register address included).
    const std::vector<std::vector<uint8_t>>& writes() const { return writes_; }
    void ClearWrites() { writes_.clear(); }
    // A register's value, most significant byte first over its width (two bytes for a width of
    // one: the register and the next); the last bare word for a word chip.
    uint32_t Register(uint8_t reg) const;
    uint32_t LastWord() const { return lastWord_; }

private:
    bool Refuse();
    const FocusChipProfile::Identity* IdentityAt(size_t byteAddress) const;

    const FocusChipProfile& profile_;
    std::vector<uint8_t> bytes_;
    size_t pointer_ = 0;  // byte address
    uint32_t lastWord_ = 0;
    std::vector<std::vector<uint8_t>> writes_;
    bool nack_ = false;
    unsigned nackCount_ = 0;
    unsigned nackAfter_ = 0;  // 1: refuse this phase
};

}  // namespace sim::camera
