#pragma once

// The blocks around Neuron's processor as its platform layer drives them: the coprocessor wrapper
// (the kit's interrupt controller and a few wrapper registers), the control block (chip word,
// accelerator reset, control registers, the eight registers shared with the host and the
// doorbells both ways), the time code, the timer-frequency register and the level-2 cache's error
// registers. Offsets are spelt here, apart from the firmware's.

#include <array>
#include <cstdint>
#include <functional>
#include <map>

#include "sim/core/clock.h"
#include "sim/core/device.h"
#include "sim/core/line.h"
#include "sim/devices/kit/interrupt_controller.h"
#include "sim/devices/kit/mailbox.h"

namespace sim::neural {

inline constexpr uint64_t kWrapperBase = 0x2'6B40'0000;
inline constexpr uint64_t kWrapperSize = 0x5C000;
inline constexpr uint64_t kControlBase = 0x2'6B84'0000;
inline constexpr uint64_t kControlSize = 0x10000;
inline constexpr uint64_t kTimeCodeBase = 0x2'6B17'0000;
inline constexpr uint64_t kTimeCodeSize = 0x1000;
inline constexpr uint64_t kTimerFrequencyBase = 0x2'6B16'0000;
inline constexpr uint64_t kTimerFrequencySize = 0x1000;
inline constexpr uint64_t kL2CacheBase = 0x2'6B14'0000;
inline constexpr uint64_t kL2CacheSize = 0x1000;

// The kit's interrupt lines of the accelerator and of the host's doorbells.
inline constexpr unsigned kEngineEventLine = 4;
inline constexpr unsigned kEngineDebugLine = 6;
inline constexpr unsigned kDoorbellLine = 17;

// The wrapper: the kit's interrupt controller from offset 0x800 to 0xFFF, the mailbox to the host
// at 0x4000 and its second block at 0x8000, and plain registers at the few offsets that the
// tuning writes. The tuning also sets bits of the mailbox's mask register beyond the ones the
// kit uses; the register keeps them.
class Wrapper : public Device {
public:
    static constexpr uint64_t kMailboxOffset = 0x4000;
    static constexpr uint64_t kSecondBlockOffset = 0x8000;

    explicit Wrapper(Line& coreInterrupt);

    kit::InterruptController& controller() { return controller_; }
    kit::Mailbox& mailbox() { return mailbox_; }
    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;
    uint64_t Read64(uint64_t offset) override;
    void Write64(uint64_t offset, uint64_t value) override;
    bool IsDataPort(uint64_t offset) const override;
    // The tuning registers as written, for tests.
    uint32_t Register(uint64_t offset) const;

private:
    bool Plain(uint64_t offset) const;
    static bool InMailbox(uint64_t offset) {
        return offset >= kMailboxOffset && offset < kMailboxOffset + kit::Mailbox::kSize;
    }
    static bool InSecondBlock(uint64_t offset) {
        return offset >= kSecondBlockOffset && offset < kSecondBlockOffset + 0x1000;
    }

    kit::InterruptController controller_;
    kit::Mailbox mailbox_{"neural mailbox", 8};
    std::map<uint64_t, uint32_t> plain_;
    std::map<uint64_t, uint32_t> secondBlock_;
    uint32_t maskExtra_ = 0;
};

// The chip word, the accelerator's reset, its control registers, the shared registers and the
// doorbells. The host's doorbells to the firmware are pending bits that drive the doorbell line;
// the firmware clears them by writing ones. The firmware rings the host by writing a bit.
class ControlBlock : public Device {
public:
    static constexpr unsigned kShared = 8;

    ControlBlock(uint32_t chipWord, Line& doorbellLine);

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;

    // The host's side.
    void RingFirmware(unsigned bit);
    uint32_t Shared(unsigned index) const { return shared_[index]; }
    void SetShared(unsigned index, uint32_t value) { shared_[index] = value; }
    uint32_t pending() const { return pending_; }
    std::function<void(unsigned bit)> onFirmwareDoorbell;
    std::function<void(unsigned index, uint32_t value)> onSharedWrite;
    // Each write of the accelerator's reset register.
    std::function<void(uint32_t value)> onEngineReset;

    uint32_t chipWord() const { return chipWord_; }
    void setChipWord(uint32_t word) { chipWord_ = word; }
    uint32_t ControlRegister(uint64_t offset) const;

private:
    uint32_t chipWord_;
    Line& doorbellLine_;
    uint32_t pending_ = 0;
    std::array<uint32_t, kShared> shared_{};
    std::map<uint64_t, uint32_t> control_;
};

// The 64-bit time code in two words, counting at `megahertz` ticks per microsecond of virtual
// time, and the register that gives that rate.
class TimeCode : public Device {
public:
    TimeCode(Clock& clock, uint32_t megahertz)
        : Device("neural time code"), clock_(clock), megahertz_(megahertz) {}
    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t) override { Refuse(offset, "read-only"); }
    uint64_t Now() const;

private:
    Clock& clock_;
    uint32_t megahertz_;
};

class TimerFrequency : public Device {
public:
    explicit TimerFrequency(uint32_t megahertz)
        : Device("neural timer frequency"), megahertz_(megahertz) {}
    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t) override { Refuse(offset, "read-only"); }

private:
    uint32_t megahertz_;
};

// The level-2 cache's error status, address and information, 64 bits each; no error unless a
// test sets one.
class L2CacheErrors : public Device {
public:
    L2CacheErrors() : Device("neural level-2 cache") {}
    uint32_t Read(uint64_t offset) override { Refuse(offset, "64-bit registers"); }
    void Write(uint64_t offset, uint32_t) override { Refuse(offset, "64-bit registers"); }
    uint64_t Read64(uint64_t offset) override;
    std::array<uint64_t, 3> errors{};
};

}  // namespace sim::neural
