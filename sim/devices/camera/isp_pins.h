// The ISP's own pins: four gated clock outputs and sixteen pads.
#pragma once

#include <array>

#include "sim/core/device.h"
#include "sim/core/line.h"

namespace sim::camera {

// Turns register writes into levels on output lines: a clock gate keeps its state in its line
// alone, while a pad also stores the written word in its register file.
class IspClockGates : public Device {
public:
    static constexpr unsigned kCount = 4;
    static constexpr uint64_t kStride = 0x20;
    static constexpr uint64_t kSize = kCount * kStride;

    IspClockGates() : Device("isp-clock-gates") {}

    // Bit 0 stops the clock.
    uint32_t Read(uint64_t offset) override { return !At(offset).high(); }
    // The line is high while the clock runs, so the bit is inverted here and again in Read. Other
    // bits are dropped: writing 3 reads back as 1.
    void Write(uint64_t offset, uint32_t value) override { At(offset).Set(!(value & 1)); }

    Line& running(unsigned clock) { return running_.at(clock); }

private:
    Line& At(uint64_t offset) {
        // Each gate answers only at the start of its stride: 0x40 selects clock 2, 0x44 is
        // refused.
        if (offset % kStride != 0)
            Refuse(offset);
        return running_[offset / kStride];
    }

    std::array<Line, kCount> running_;
};

class IspPads : public RegisterFile {
public:
    static constexpr unsigned kCount = 16;
    static constexpr uint64_t kSize = kCount * 4;

    IspPads() : RegisterFile("isp-pads") {}

    void Write(uint64_t offset, uint32_t value) override {
        Set(offset, value);
        // Both bits of the mask must be set: 0xC1 drives the pad high, 0x40 or 0x01 alone leaves
        // it low.
        outputs_[offset / 4].Set((value & kDrivenHigh) == kDrivenHigh);
    }

    Line& output(unsigned pad) { return outputs_.at(pad); }

private:
    static constexpr uint32_t kDrivenHigh = 0x41;

    std::array<Line, kCount> outputs_;
};

}  // namespace sim::camera
