#pragma once

// Lumen's own blocks, as its framework drives them: the interrupt controller with its event
// register, the doorbell block with the eight registers shared with the host, the clock register,
// the coprocessor control register and the performance monitor. Offsets are spelt here, apart
// from the firmware's.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/core/device.h"
#include "sim/core/line.h"
#include "sim/devices/camera/isp_pins.h"
#include "sim/devices/camera/isp_timers.h"

namespace sim::lumen {

inline constexpr uint64_t kInterruptControllerBase = 0x2'2B40'0000;
inline constexpr uint64_t kInterruptControllerSize = 0x5000;
inline constexpr uint64_t kDoorbellBase = 0x2'2BAE'4000;
inline constexpr uint64_t kDoorbellSize = 0x1000;
// The ISP's front-end bandwidth and latency overrides (0x22BAE5400, 0x22BAE5500), beyond the
// doorbell block.
inline constexpr uint64_t kIspOverridesBase = 0x2'2BAE'5400;
inline constexpr uint64_t kIspOverridesSize = 0x200;
inline constexpr uint64_t kClockBase = 0x2'2B16'0000;
inline constexpr uint64_t kClockSize = 0x40;
inline constexpr uint64_t kControlBase = 0x2'2B14'0000;
inline constexpr uint64_t kControlSize = 0x10;
inline constexpr uint64_t kPerformanceBase = 0x2'1003'0000;
inline constexpr uint64_t kPerformanceSize = 0x200;

// The controller: 128 lines of level inputs, four inter-processor interrupts, two processor
// timers. A read of the event register hands out the next pending, unmasked event and masks its
// source, which the firmware unmasks once it has served it.
class InterruptController : public Device {
public:
    static constexpr unsigned kLines = 128;

    InterruptController();

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;

    // Level inputs.
    void SetLine(unsigned line, bool high);
    // A peer's doorbell: sets line `word` x 32 + n pending for each bit n, as the software-raise
    // words (0x900 to 0x90C) do, until the firmware clears it through the software-clear words
    // (0x980 to 0x98C).
    void Raise(unsigned word, uint32_t bits);
    bool Raised(unsigned line) const { return (raised_[line / 32] >> (line % 32)) & 1; }
    void SetTimer(unsigned timer, bool high);  // 0 physical, 1 virtual
    void SetIpi(unsigned ipi, bool high);
    Line& output() { return output_; }

    bool LineMasked(unsigned line) const { return (masks_[line / 32] >> (line % 32)) & 1; }
    bool TimerMasked(unsigned timer) const { return timerMasked_[timer]; }
    uint32_t TimerConfig(unsigned timer) const { return timerConfig_[timer]; }
    bool started() const { return started_; }

private:
    void Update();
    uint32_t NextEvent();

    std::array<uint32_t, 4> masks_{};
    std::array<uint32_t, 4> levels_{};
    std::array<uint32_t, 4> raised_{};
    std::array<bool, 2> timerMasked_{true, true};
    std::array<bool, 2> timerLevel_{};
    std::array<uint32_t, 2> timerConfig_{};
    uint32_t ipiMasked_ = 0xFF;  // bits 0 to 3
    uint32_t ipiLevel_ = 0;
    uint32_t init0_ = 1;
    uint32_t init1_ = 0;
    bool started_ = false;
    Line output_{"lumen interrupt"};
};

// The doorbell block: host doorbell flags and the firmware's doorbell to the host, the status
// words, and the eight registers shared with the host. On a camera board the same block holds the
// ISP's four timers, its clock gates and its control registers: timer n's interrupt status is
// status word n, and its interrupt is the controller's line of that word. Words 4 and 5 hold no
// timer and stay the host's.
class DoorbellBlock : public Device {
public:
    static constexpr unsigned kDoorbells = 4;
    static constexpr unsigned kShared = 8;
    static constexpr uint64_t kClockGatesOffset = 0x200;
    static constexpr uint64_t kControlOffset = 0x300;
    static constexpr uint64_t kControlSize = 0x100;

    explicit DoorbellBlock(InterruptController& controller);

    // Puts the ISP's timers, clock gates and control into the block. `clockGates` answers from
    // 0x200, `control` from 0x300 for 0x100 bytes.
    void CarryIsp(camera::IspTimers& timers, camera::IspClockGates& clockGates, Device& control);

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;

    // The host's side.
    void RingFirmware(unsigned doorbell);
    uint32_t Shared(unsigned index) const { return shared_[index]; }
    void SetShared(unsigned index, uint32_t value) { shared_[index] = value; }
    void SetStatus(unsigned k, uint32_t value);
    uint32_t flags() const { return flags_; }

    // Called when the firmware rings doorbell n towards the host, and when it writes a shared
    // register (index, value).
    std::function<void(unsigned)> onFirmwareDoorbell;
    std::function<void(unsigned, uint32_t)> onSharedWrite;

    uint64_t rings(unsigned doorbell) const { return rings_[doorbell]; }

private:
    void Update();
    bool TimerWord(unsigned k) const { return timers_ != nullptr && k < camera::IspTimers::kCount; }

    InterruptController& controller_;
    camera::IspTimers* timers_ = nullptr;
    camera::IspClockGates* clockGates_ = nullptr;
    Device* control_ = nullptr;
    uint32_t flags_ = 0;
    std::array<uint32_t, 6> status_{};
    std::array<uint32_t, kShared> shared_{};
    std::array<uint64_t, kDoorbells> rings_{};
};

// The clock register: the timers' clock in MHz.
class ClockRegister : public Device {
public:
    explicit ClockRegister(uint32_t megahertz) : Device("lumen clock"), megahertz_(megahertz) {}
    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t) override { Refuse(offset, "read-only"); }

private:
    uint32_t megahertz_;
};

// The coprocessor control register, 64 bits; bit 9 is cleared by the firmware when it stops.
class ControlRegister : public Device {
public:
    ControlRegister() : Device("lumen control") {}
    uint32_t Read(uint64_t offset) override { Refuse(offset, "64-bit register"); }
    void Write(uint64_t offset, uint32_t) override { Refuse(offset, "64-bit register"); }
    uint64_t Read64(uint64_t offset) override;
    void Write64(uint64_t offset, uint64_t value) override;
    uint64_t value() const { return value_; }

private:
    uint64_t value_ = 1u << 9;
};

// The performance monitor: enable, control, event selections, overflow and ten counters that
// count nothing in this model (no instructions are counted natively).
class PerformanceMonitor : public Device {
public:
    PerformanceMonitor() : Device("lumen performance monitor") {}
    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;
    uint64_t Read64(uint64_t offset) override;
    void Write64(uint64_t offset, uint64_t value) override;

private:
    uint64_t enable_ = 0;
    uint64_t control_ = 0;
    uint32_t selectLow_ = 0;
    uint32_t selectHigh_ = 0;
    std::array<uint32_t, 10> counters_{};
};

}  // namespace sim::lumen
