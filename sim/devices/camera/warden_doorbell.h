// The registers through which Lumen asks Warden for clock speed and memory bandwidth.
#pragma once

#include <vector>

#include "sim/core/device.h"

namespace sim::camera {

class WardenDoorbell : public RegisterFile {
public:
    static constexpr uint64_t kSize = 0x0C;
    static constexpr uint64_t kClockValue = 0x0;
    static constexpr uint64_t kBandwidthValue = 0x4;
    static constexpr uint64_t kDoorbell = 0x8;
    static constexpr unsigned kClockBit = 3;
    static constexpr unsigned kBandwidthBit = 5;

    WardenDoorbell() : RegisterFile("warden-doorbell") {}

    void Write(uint64_t offset, uint32_t value) override {
        if (offset != kDoorbell)
            Set(offset, value);
        else if (value == 1u << kClockBit)
            clockRequests.push_back(Get(kClockValue));
        else if (value == 1u << kBandwidthBit)
            bandwidthRequests.push_back(Get(kBandwidthValue));
        else
            Refuse(offset, "no such doorbell");
    }

    // What each value register held when its doorbell rang.
    std::vector<uint32_t> clockRequests;
    std::vector<uint32_t> bandwidthRequests;
};

}  // namespace sim::camera
