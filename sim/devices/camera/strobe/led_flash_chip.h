// The LED flash driver chips: the LM3566 (two outputs, at 0x63 or 0x67) and the LM3567 (four
// outputs, at 0x65). Each is a register file that keeps a log of every register written, reads
// its enable or status register as 0x80 after its own power-on reset, latches fault flags that
// clear when read, and can be told to stop acknowledging.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/devices/camera/i2c_bus.h"

namespace sim::camera {

class LedFlashChip : public I2cRegisterDevice {
public:
    struct RegisterWrite {
        uint8_t reg;
        uint8_t value;
        bool operator==(const RegisterWrite&) const = default;
    };

    bool Write(std::span<const uint8_t> bytes) override;
    bool Read(std::span<uint8_t> bytes) override;
    void PowerChanged(bool on) override;

    // Fault: no acknowledge, to reads and writes alike, until cleared.
    void SetNoAcknowledge(bool on) { noAcknowledge_ = on; }
    // Fault: latches flag bits in one of the flag registers (0 the first).
    void RaiseFlags(unsigned index, uint8_t bits);

    // Every register write since power-on or the last ClearLog, in order.
    const std::vector<RegisterWrite>& log() const { return log_; }
    void ClearLog() { log_.clear(); }
    // The last value written to `reg` since the log was cleared; -1 for none.
    int LastWritten(uint8_t reg) const;

protected:
    LedFlashChip(uint8_t enableRegister, uint8_t revisionRegister, uint8_t revision,
                 uint8_t flagRegister, unsigned flagCount);

    uint8_t ReadRegister(uint16_t address) override;
    void WriteRegister(uint16_t address, uint8_t value) override;

    const uint8_t enableRegister_;

private:
    const uint8_t revisionRegister_;
    const uint8_t revision_;
    const uint8_t flagRegister_;
    const unsigned flagCount_;
    bool noAcknowledge_ = false;
    std::vector<RegisterWrite> log_;
};

class Lm3566 : public LedFlashChip {
public:
    static constexpr uint8_t kAddress = 0x63;
    static constexpr uint8_t kSecondAddress = 0x67;

    explicit Lm3566(uint8_t revision = 3) : LedFlashChip(0x01, 0x0C, revision, 0x0A, 2) {}

    // Output n (1 or 2) burns as a torch, or is armed for the main flash.
    bool TorchLit(unsigned output) const;
    bool FlashArmed(unsigned output) const;
    // The code of an output's torch or main-flash current.
    uint8_t TorchCode(unsigned output) const { return (*this)[0x04 + output] & 0x7F; }
    uint8_t FlashCode(unsigned output) const { return (*this)[0x02 + output] & 0x7F; }
};

class Lm3567 : public LedFlashChip {
public:
    static constexpr uint8_t kAddress = 0x65;

    explicit Lm3567(uint8_t revision = 0x40) : LedFlashChip(0x00, 0x1B, revision, 0x14, 3) {}

    // The cool group (outputs 1 and 2) or the warm group (3 and 4) burns as a torch.
    bool CoolLit() const;
    bool WarmLit() const;
};

}  // namespace sim::camera
