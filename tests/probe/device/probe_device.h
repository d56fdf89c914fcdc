#pragma once

// The device that tells the probe firmware what to do and takes its results, with a one-shot
// timer that raises its interrupt. Its offsets are spelled here, apart from the firmware's.

#include <cstdint>

#include "sim/core/clock.h"
#include "sim/core/device.h"
#include "sim/core/line.h"

namespace probe {

constexpr uint64_t kDeviceBase = 0x7E00'0000;
constexpr uint64_t kDeviceSize = 0x1000;

enum Command : uint32_t {
    kCheck = 1,
    kIdle,
    kSend,
    kReceive,
    kHalt,
    kSpin,
    kUnmapped,
    kGenericTimer,
    kCopyFill
};
constexpr uint32_t kPassed = 1;

class ProbeDevice : public sim::Device {
public:
    ProbeDevice(sim::Clock& clock, uint32_t command, uint32_t sharedAddress = 0)
        : Device("probe"), command_(command), shared_(sharedAddress), timer_(clock, [this] {
              interrupt_.Raise();
              ++interruptsRaised_;
          }) {}

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;
    uint64_t Read64(uint64_t offset) override;
    void Write64(uint64_t offset, uint64_t value) override;

    sim::Line& interrupt() { return interrupt_; }
    uint32_t result() const { return result_; }
    uint64_t value0() const { return value0_; }
    uint64_t value1() const { return value1_; }
    uint64_t value2() const { return value2_; }
    uint32_t interruptsRaised() const { return interruptsRaised_; }

private:
    uint32_t command_;
    uint32_t shared_;
    sim::Line interrupt_{"probe.irq"};
    sim::Timer timer_;
    uint32_t result_ = 0;
    uint64_t value0_ = 0;
    uint64_t value1_ = 0;
    uint64_t value2_ = 0;
    uint32_t interruptsRaised_ = 0;
};

}  // namespace probe
