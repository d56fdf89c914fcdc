// The low-power DisplayPort receiver: five links over twelve lanes in two PHY groups.
//
// A PHY group's power-control word reads its reset status (bit 21) once bit 0 is set; a lane's
// status word reads its acknowledge (bit 24) while the lane is on (control bit 0) in a group that
// is powered. Each lane counts symbol errors: writing 2 to its PHY word +0x040 clears the count,
// 7 latches it into +0x044. A link's LANE0_1_STATUS word (its part A +0x808) shows the training
// state of the link's first two lanes, as a transmitter that trains the link from its side reads
// it: clock recovery, channel equalisation and symbol lock (bits 0-2 for the first lane, 4-6 for
// the second), set for a lane that the link is set up to take and that is running.
//
// Faults: a group held in reset (bit 21 never sets), lanes that never acknowledge, symbol errors,
// a lane that never trains (its status bits stay clear).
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
    void KeepLaneUntrained(unsigned lane, bool untrained);

    // Reads of a link's LANE0_1_STATUS word so far.
    unsigned laneStatusReads(unsigned link) const { return statusReads_.at(link); }

private:
    bool LaneRunning(unsigned lane) const;
    bool LinkTakes(unsigned link, std::span<const unsigned> lanes) const;
    unsigned OwnerOf(unsigned lane) const;
    uint32_t LaneStatus(unsigned link) const;

    bool groupHeld_ = false;
    bool acknowledgeWithheld_ = false;
    std::array<unsigned, 12> errors_{};
    std::array<bool, 12> untrained_{};
    std::array<unsigned, 5> statusReads_{};
};

}  // namespace sim::camera
