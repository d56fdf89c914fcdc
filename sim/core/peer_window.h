#pragma once

// A window in one core's view onto registers of another's: an access at `offset` in the window
// is the access at `base + offset` on the other bus, as the chip's fabric passes it on. Each write
// is also told to `seen`, so that the owner can follow what crossed.

#include <cstdint>
#include <functional>
#include <string>

#include "sim/core/bus.h"
#include "sim/core/device.h"

namespace sim {

class PeerWindow : public Device {
public:
    using Seen = std::function<void(uint64_t address, uint32_t value)>;

    PeerWindow(std::string name, Bus& peer, uint64_t base, Seen seen = {})
        : Device(std::move(name)), peer_(peer), base_(base), seen_(std::move(seen)) {}

    uint32_t Read(uint64_t offset) override {
        return static_cast<uint32_t>(peer_.Read(base_ + offset, 4));
    }
    void Write(uint64_t offset, uint32_t value) override {
        peer_.Write(base_ + offset, value, 4);
        if (seen_)
            seen_(base_ + offset, value);
    }

    uint64_t base() const { return base_; }

private:
    Bus& peer_;
    uint64_t base_;
    Seen seen_;
};

}  // namespace sim
