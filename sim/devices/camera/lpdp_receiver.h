// The low-power DisplayPort receiver: five links over twelve lanes in two PHY groups.
#pragma once

#include <optional>
#include <span>

#include "sim/core/device.h"

namespace sim::camera {

class LpdpReceiver : public RegisterFile {
public:
    static constexpr uint64_t kSize = 0x15'0000;

    LpdpReceiver() : RegisterFile("lpdp") {}

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;

    // The back end that takes what a sensor sends on `lanes` (physical numbers, in logical order),
    // if a link is set up for exactly those lanes and they are powered and running.
    std::optional<unsigned> BackEndOf(std::span<const unsigned> lanes) const;
    bool groupPowered(unsigned group) const;
    uint32_t laneRegister(unsigned lane, uint64_t offset) const;

    // Faults.
    void HoldGroupInReset(bool held) { groupHeld_ = held; }
    void WithholdLaneAcknowledge(bool withheld) { acknowledgeWithheld_ = withheld; }
    void AddSymbolErrors(unsigned lane, unsigned count);

private:
    bool LaneRunning(unsigned lane) const;
    bool LinkTakes(unsigned link, std::span<const unsigned> lanes) const;

    bool groupHeld_ = false;
    bool acknowledgeWithheld_ = false;
};

}  // namespace sim::camera
