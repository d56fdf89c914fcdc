// The low-power DisplayPort receiver: five links over twelve lanes in two PHY groups.
//
// A PHY group's power-control word reads its reset status (bit 21) once bit 0 is set; a lane's
// status word reads its acknowledge (bit 24) while the lane is on (control bit 0) in a group that
// is powered. Each lane counts symbol errors: writing 2 to its PHY word +0x040 clears the count,
// 7 latches it into +0x044.
//
// Faults: a group held in reset (bit 21 never sets), lanes that never acknowledge, symbol errors.
#pragma once

#include <array>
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
    std::array<unsigned, 12> errors_{};
};

}  // namespace sim::camera
