#pragma once

// The coprocessor core's own control block: 64-bit registers that keep what is written and read
// 0 before, as far as its firmware uses them.

#include <cstdint>
#include <map>

#include "sim/core/device.h"

namespace sim::kit {

class CoreRegisters : public Device {
public:
    static constexpr uint64_t kSize = 0x400000;

    explicit CoreRegisters(std::string name) : Device(std::move(name)) {}

    uint64_t Get(uint64_t offset) const {
        auto found = registers_.find(offset);
        return found == registers_.end() ? 0 : found->second;
    }

    uint32_t Read(uint64_t offset) override { Refuse(offset, "64-bit registers only"); }
    void Write(uint64_t offset, uint32_t) override { Refuse(offset, "64-bit registers only"); }
    uint64_t Read64(uint64_t offset) override { return Get(Checked(offset)); }
    void Write64(uint64_t offset, uint64_t value) override { registers_[Checked(offset)] = value; }

private:
    uint64_t Checked(uint64_t offset) const {
        if (offset % 8 != 0)
            Refuse(offset, "unaligned access");
        return offset;
    }

    std::map<uint64_t, uint64_t> registers_;
};

}  // namespace sim::kit
