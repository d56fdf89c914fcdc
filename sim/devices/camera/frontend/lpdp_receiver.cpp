#include "sim/devices/camera/lpdp_receiver.h"

namespace sim::camera {
namespace {

constexpr unsigned kLanes = 12;
constexpr unsigned kLinks = 5;
constexpr uint64_t kRouting = 0x140000;
constexpr uint64_t kLaneControl = 0x144000;
constexpr uint64_t kGroupPower[2] = {0x144028, 0x1440BC};
constexpr uint32_t kPowerOn = 1u << 0, kRunning = 1u << 8, kResetDone = 1u << 21;
constexpr uint32_t kLaneOn = 1u << 0, kLaneHold = 1u << 22, kAcknowledge = 1u << 24;
// A lane's clock recovery, channel equalisation and symbol lock in a link's lane status word.
constexpr uint32_t kLaneTrained = 0x7;

uint64_t PartA(unsigned link) {
    return 0x10000 + 0x30000ull * link;
}
uint64_t PartB(unsigned link) {
    return 0x20000 + 0x30000ull * link;
}
uint64_t LaneStatusWord(unsigned link) {
    return PartA(link) + 0x808;
}

struct sLaneWords {
    uint64_t control, status;
};

sLaneWords LaneWords(unsigned n) {
    if (n <= 4) {
        return {kLaneControl + 4 * n, kLaneControl + 0x30 + 4 * n};
    }
    if (n == 5) {
        return {kLaneControl + 0x60, kLaneControl + 0x68};
    }
    if (n <= 7) {
        return {kLaneControl + 0x48 + 12 * n, kLaneControl + 0x50 + 12 * n};
    }
    return {kLaneControl + 0xC0 + 4 * (n - 8), kLaneControl + 0xE0 + 4 * (n - 8)};
}

uint64_t LanePhy(unsigned n) {
    return n < 6 ? 0x149000 + 0x800 * n : 0x14D000 + 0x800 * (n - 6);
}

unsigned GroupOf(unsigned lane) {
    return lane < 6 ? 0 : 1;
}

}  // namespace

uint32_t LpdpReceiver::Read(uint64_t offset) {
    offset = Checked(offset);
    for (unsigned g = 0; g < 2; g++) {
        if (offset == kGroupPower[g]) {
            const uint32_t word = Get(offset) & ~kResetDone;
            return (word & kPowerOn) && !groupHeld_ ? word | kResetDone : word;
        }
    }
    for (unsigned link = 0; link < kLinks; link++) {
        if (offset == LaneStatusWord(link)) {
            statusReads_[link]++;
            return LaneStatus(link);
        }
    }
    for (unsigned n = 0; n < kLanes; n++) {
        if (offset == LaneWords(n).status) {
            const bool on = (Get(LaneWords(n).control) & kLaneOn) &&
                            (Get(kGroupPower[GroupOf(n)]) & kPowerOn) && !groupHeld_;
            const uint32_t word = Get(offset) & ~kAcknowledge;
            return on && !acknowledgeWithheld_ ? word | kAcknowledge : word;
        }
    }
    return Get(offset);
}

void LpdpReceiver::Write(uint64_t offset, uint32_t value) {
    offset = Checked(offset);
    for (unsigned n = 0; n < kLanes; n++) {
        if (offset == LanePhy(n) + 0x040) {
            // The error counter: 2 clears it, 7 latches it into +0x044.
            if (value == 2) {
                errors_[n] = 0;
            } else if (value == 7) {
                Set(LanePhy(n) + 0x044, errors_[n] & 0xFFFF);
            }
        }
    }
    Set(offset, value);
}

void LpdpReceiver::AddSymbolErrors(unsigned lane, unsigned count) {
    errors_.at(lane) += count;
}

void LpdpReceiver::KeepLaneUntrained(unsigned lane, bool untrained) {
    untrained_.at(lane) = untrained;
}

unsigned LpdpReceiver::OwnerOf(unsigned lane) const {
    return (Get(kRouting + (lane < 8 ? 0x2C : 0x30)) >> (4 * (lane % 8))) & 7;
}

uint32_t LpdpReceiver::LaneStatus(unsigned link) const {
    // The link's lane map names its lanes in logical order; its disable word (part B +0x024) the
    // places it does not use.
    const uint32_t map = Get(kRouting + 4 * link);
    const uint32_t disabled = Get(PartB(link) + 0x024);
    uint32_t status = 0;
    for (unsigned place = 0; place < 2; place++) {
        const unsigned n = (map >> (8 * place)) & 0xF;
        if ((disabled >> place & 1) == 0 && n < kLanes && LaneRunning(n) && OwnerOf(n) == link &&
            !untrained_[n]) {
            status |= kLaneTrained << (4 * place);
        }
    }
    return status;
}

bool LpdpReceiver::groupPowered(unsigned group) const {
    const uint32_t word = Get(kGroupPower[group]);
    return (word & kPowerOn) && (word & kRunning) && !groupHeld_;
}

uint32_t LpdpReceiver::laneRegister(unsigned lane, uint64_t offset) const {
    return Get(LanePhy(lane) + offset);
}

bool LpdpReceiver::LaneRunning(unsigned lane) const {
    const uint32_t control = Get(LaneWords(lane).control);
    return groupPowered(GroupOf(lane)) && (control & kLaneOn) && !(control & kLaneHold);
}

bool LpdpReceiver::LinkTakes(unsigned link, std::span<const unsigned> lanes) const {
    const uint32_t map = Get(kRouting + 4 * link);
    for (size_t i = 0; i < lanes.size(); i++) {
        const unsigned n = lanes[i];
        if (n >= kLanes || !LaneRunning(n)) {
            return false;
        }
        if (i < 4 && ((map >> (8 * i)) & 0xF) != n) {
            return false;
        }
        if (OwnerOf(n) != link) {
            return false;
        }
    }
    return !lanes.empty();
}

std::optional<unsigned> LpdpReceiver::BackEndOf(std::span<const unsigned> lanes) const {
    for (unsigned link = 0; link < kLinks; link++) {
        if (!LinkTakes(link, lanes)) {
            continue;
        }
        const uint32_t select = Get(kRouting + 0x20);
        const uint32_t enabled = Get(PartB(link) + 0x180);
        for (unsigned b = 0; b < kLinks; b++) {
            if (((select >> (4 * b)) & 7) == link && (enabled >> b & 1)) {
                return b;
            }
        }
    }
    return std::nullopt;
}

}  // namespace sim::camera
