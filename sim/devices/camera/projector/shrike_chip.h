// The projector's laser driver chip at 0x55: a register file with a write log. It fires only while
// its standby switch is released and no fault is latched; a latched fault puts it back in standby
// and raises its fault line until the latches are reset.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/core/line.h"
#include "sim/devices/camera/i2c_bus.h"

namespace sim::camera {

class ShrikeChip final : public I2cDevice {
public:
    static constexpr uint8_t kAddress = 0x55;

    struct Logged {
        uint8_t reg;
        uint8_t value;
        bool operator==(const Logged&) const = default;
    };

    // `id` and `version` answer at 0x00..0x02; `revision` is the OTP byte at 0xEF.
    explicit ShrikeChip(uint16_t id = 0x01B6, uint8_t version = 0x20, uint8_t revision = 2);

    bool Write(std::span<const uint8_t> bytes) override;
    bool Read(std::span<uint8_t> bytes) override;
    void PowerChanged(bool on) override;

    // What the chip does.
    bool powered() const { return powered_; }
    bool Released() const { return regs_[0x2E] == 0x69; }
    // Released, not latched, and some selected output drives a current.
    bool Firing() const;
    // The current that output 0..2 drives when the chip fires, from its code and selection.
    uint32_t OutputCurrentUa(unsigned output) const;
    uint8_t Register(uint8_t reg) const { return regs_[reg]; }
    uint8_t OutputSelect() const { return regs_[0x49]; }
    uint8_t CurrentCode(unsigned output) const;
    bool Latched() const;
    Line& fault() { return fault_; }

    // The world: one frame's pulses (the counter steps by 4 a pulse), a fault latched into group
    // 0..4, the converters' raw words.
    void Pulse(unsigned pulses = 1);
    void LatchFault(unsigned group, uint8_t bits);
    void SetDieAdc(std::span<const uint8_t, 4> word);
    void SetNtcAdc(std::span<const uint8_t, 4> word);
    void SetOtp(std::span<const uint8_t> image);  // from 0xB0, kept over power cycles
    // The module's NTC as the chip's converter sees it.
    void SetNtcDegrees(double degrees);
    static uint16_t NtcCode(double degrees);

    // Faults: no acknowledge at all, or for the next `n` transfers. A stuck NTC converter keeps
    // reading `word` whatever the module's temperature does, until it is freed and reads that
    // temperature again.
    void SetNack(bool on) { nack_ = on; }
    void StickNtcAdc(std::span<const uint8_t, 4> word);
    void FreeNtcAdc();
    void NackNext(unsigned n) { nackCount_ = n; }

    const std::vector<Logged>& log() const { return log_; }
    void ClearLog() { log_.clear(); }

private:
    static bool Mapped(uint8_t reg);
    void Store(uint8_t reg, uint8_t value);
    uint8_t Load(uint8_t reg) const;
    bool Refuse();
    void PowerOnValues();

    uint16_t id_;
    uint8_t version_;
    uint8_t revision_;
    uint8_t regs_[256] = {};
    uint8_t outputSelectC_ = 0;
    uint8_t otp_[0x50] = {};
    double ntcDegrees_ = 25.0;  // as written; the register reads 0x80
    bool ntcStuck_ = false;
    uint8_t pointer_ = 0;
    bool powered_ = false;
    bool nack_ = false;
    unsigned nackCount_ = 0;
    Line fault_;
    std::vector<Logged> log_;
};

}  // namespace sim::camera
