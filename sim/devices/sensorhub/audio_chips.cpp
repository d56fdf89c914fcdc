/*
 * Decodes I2C bytes into 32-bit register accesses for two audio chips. Start resets the byte
 * counters, four address bytes build address_, and further bytes are gathered into words to store,
 * or split from words fetched for reading. A read START keeps address_, so a driver selects a
 * register with a write transfer and then reads from it. The register maps double as the list of
 * known addresses, so inserting a key makes an address known.
 */
#include "sim/devices/sensorhub/audio_chips.h"

namespace sim::sensorhub {

namespace {

// The registers that exist in this model, beyond the PAC memories.
constexpr uint32_t kRegisters[] = {
    0x0,    0x4,    0x10,   0x60,   0xC00,  0xC08,   0x2000,   0x2004, 0x2008, 0x202C,
    0x2030, 0x2034, 0x2404, 0x2824, 0x3000, 0x3004,  0x3800,   0x3804, 0x3820, 0x3824,
    0x3874, 0x38A4, 0x38CC, 0x38EC, 0x38F0, 0x4000,  0x4010,   0x4014, 0x4404, 0x5000,
    0x5400, 0x5800, 0x5C00, 0x5C4C, 0x6800, 0x7000,  0x7020,   0x7024, 0x7028, 0x702C,
    0x7030, 0x7034, 0x7200, 0x7208, 0x720C, 0x7210,  0x7214,   0x7218, 0x7230, 0x7250,
    0x7258, 0x7400, 0x7C00, 0x7C18, 0x7C30, 0x19004, 0xE00404, 0x6804, 0x6808, 0x680C,
};
constexpr uint32_t kPacData = 0xE00600;
constexpr uint32_t kPacDataBytes = 0x100;
constexpr uint32_t kPacControl1 = 0xC00;
constexpr uint32_t kPacEnable = 1u << 0;
constexpr uint32_t kCalibrationDone = 1u << 27;
constexpr uint32_t kCalibrationFailed = 1u << 28;

}  // namespace

Cs35l27::Cs35l27(uint32_t revision, uint32_t otpRevision) {
    for (uint32_t r : kRegisters)
        registers_[r] = 0;
    registers_[kDeviceId] = kDeviceIdValue;
    registers_[kRevisionId] = revision;
    registers_[kSoftwareId] = otpRevision;
}

// The PAC ranges are tested by bounds because their words enter the map only when first touched;
// the last program word is at 0xE08FFC.
bool Cs35l27::Known(uint32_t address) const {
    if (address % 4 != 0)
        return false;
    if (address >= kPacProgram && address < kPacProgram + kPacProgramBytes)
        return true;
    if (address >= kPacData && address < kPacData + kPacDataBytes)
        return true;
    return registers_.count(address) != 0;
}

bool Cs35l27::Start(bool read) {
    // A refused START uses up one refusal and changes nothing else, not even transfers_.
    if (refuse_ > 0) {
        refuse_--;
        return false;
    }
    transfers_++;
    reading_ = read;
    if (!read) {
        addressBytes_ = 0;
        address_ = 0;
    }
    // Dropping a partial word here means that a write ending after six bytes stores nothing from
    // its last two.
    shift_ = 0;
    word_ = 0;
    return true;
}

bool Cs35l27::WriteByte(uint8_t byte) {
    if (addressBytes_ < 4) {
        address_ = (address_ << 8) | byte;
        addressBytes_++;
        return true;
    }
    word_ = (word_ << 8) | byte;
    // With the address at 0x7000, eight data bytes store words at 0x7000 and 0x7004.
    if (++shift_ == 4) {
        WriteWord(address_, word_);
        address_ += 4;
        shift_ = 0;
        word_ = 0;
    }
    return true;
}

uint8_t Cs35l27::ReadByte() {
    // The word is latched at its first byte, so all four bytes agree and ReadWord's drop count
    // falls once per word, not once per byte.
    if (shift_ == 0)
        word_ = ReadWord(address_);
    const uint8_t byte = static_cast<uint8_t>(word_ >> (24 - 8 * shift_));
    if (++shift_ == 4) {
        shift_ = 0;
        address_ += 4;
    }
    return byte;
}

void Cs35l27::Stop() {}

uint32_t Cs35l27::ReadWord(uint32_t address) {
    if (!Known(address))
        return 0;
    uint32_t value = registers_[address];
    // The stored value is replaced on a read, so Register() does not show these flags; by default
    // an enabled PAC reads 0x08000000.
    if (address == kPacInterrupt6) {
        // The current monitor's calibration runs while the PAC is enabled.
        const bool ran = (registers_[kPacControl1] & kPacEnable) != 0;
        value = (ran && calibrationComplete_ ? kCalibrationDone : 0) |
                (ran && calibrationFailed_ ? kCalibrationFailed : 0);
    }
    // The loss affects only the returned copy; the register keeps its value.
    if (address == dropAddress_ && dropTimes_ > 0) {
        dropTimes_--;
        value &= ~dropBits_;
    }
    return value;
}

void Cs35l27::WriteWord(uint32_t address, uint32_t value) {
    // Refused words still advance the address in WriteByte, so the words after them land at their
    // own addresses.
    if (!Known(address) || address == kDeviceId || address == kRevisionId) {
        stray_++;
        return;
    }
    registers_[address] = value;
    writes_.push_back({address, value});
}

uint32_t Cs35l27::Register(uint32_t address) const {
    auto it = registers_.find(address);
    return it == registers_.end() ? 0 : it->second;
}

std::vector<uint32_t> Cs35l27::WritesTo(uint32_t address) const {
    std::vector<uint32_t> out;
    for (const auto& [a, v] : writes_)
        if (a == address)
            out.push_back(v);
    return out;
}

namespace {
constexpr uint32_t kCodecRegisters[] = {0x0, 0x10000, 0x20000, 0x40014};
constexpr uint32_t kCodecBusBases[] = {0x60000, 0x4B0000, 0x4C0000, 0x4D0000};
constexpr uint32_t kCodecInterrupt = 0x40014;
constexpr uint32_t kRcoNotReady = 1u << 3;
}  // namespace

Cs42l77::Cs42l77() {
    for (uint32_t r : kCodecRegisters)
        registers_[r] = 0;
    for (uint32_t b = 0; b < 4; b++) {
        registers_[0x20004 + 8 * b] = 0;
        registers_[0x20008 + 8 * b] = 0;
        for (uint32_t offset : {0x0u, 0x4u, 0x8u, 0x18u})
            registers_[kCodecBusBases[b] + offset] = 0;
    }
    registers_[0] = kDeviceIdValue;
}

bool Cs42l77::Start(bool read) {
    if (!read) {
        addressBytes_ = 0;
        address_ = 0;
    }
    shift_ = 0;
    word_ = 0;
    return true;
}

bool Cs42l77::WriteByte(uint8_t byte) {
    if (addressBytes_ < 4) {
        address_ = (address_ << 8) | byte;
        addressBytes_++;
        return true;
    }
    word_ = (word_ << 8) | byte;
    if (++shift_ == 4) {
        // Register 0 and the interrupt register cannot be written over the bus; such a write
        // counts in both stray_ and writes_.
        if (!Known(address_) || address_ == 0 || address_ == kCodecInterrupt)
            stray_++;
        else
            registers_[address_] = word_;
        writes_++;
        address_ += 4;
        shift_ = 0;
        word_ = 0;
    }
    return true;
}

uint8_t Cs42l77::ReadByte() {
    if (shift_ == 0) {
        word_ = Known(address_) ? registers_[address_] : 0;
        // Computed from stuck_ and not from the map, so setOscillatorStuck shows at the next word
        // fetched.
        if (address_ == kCodecInterrupt)
            word_ = stuck_ ? kRcoNotReady : 0;
    }
    const uint8_t byte = static_cast<uint8_t>(word_ >> (24 - 8 * shift_));
    if (++shift_ == 4) {
        shift_ = 0;
        address_ += 4;
    }
    return byte;
}

uint32_t Cs42l77::Register(uint32_t address) const {
    auto it = registers_.find(address);
    return it == registers_.end() ? 0 : it->second;
}

}  // namespace sim::sensorhub
