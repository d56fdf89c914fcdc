// The copper of each board, pin by pin. The firmware's own tables are not consulted, so that a slip
// in either shows.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace sim::camera {

// The wire on one pin. ISP pins 0-3 are its clock outputs, and 4-19 its pads.
struct Net {
    enum Chip { kIsp, kMerlin1, kMerlin2 };

    Chip chip;
    unsigned pin;

    bool operator==(const Net&) const = default;
};

// A chip's bus, and what must be high for it to answer.
struct DeviceWiring {
    unsigned bus;
    std::vector<Net> needs;
};

struct CameraWiring {
    DeviceWiring sensor;
    std::vector<unsigned> lpdpLanes;  // None for a camera on MIPI receiver 0.
};

struct BoardWiring {
    std::map<unsigned, CameraWiring> cameras;  // By channel.
    std::vector<std::vector<Net>> merlins;     // Each chip's clock and reset.
    std::optional<DeviceWiring> jackal;
    std::optional<DeviceWiring> dac;
};

const BoardWiring& WiringOf(uint32_t platform, bool twoChips);

}  // namespace sim::camera
