/*
 * Models power requests: PowerManager reaches a requested level within the write itself, while
 * HostPower grants DRAM after a timer's latency, latches that in its status and drives the
 * interrupt line from status and enables.
 */
#include "sim/devices/sensorhub/platform_blocks.h"

namespace sim::sensorhub {

void PowerManager::Write(uint64_t offset, uint32_t value) {
    // Copies the requested level into the reached bits, so writing 0xF stores 0xFF and level()
    // gives 15 at once.
    if (offset % 16 == 4)
        value = (value & ~0xF0u) | (value & 0xF) << 4;
    RegisterFile::Write(offset, value);
}

HostPower::HostPower(std::string name, Clock& clock, Time grantLatency)
    : Device(std::move(name)), latency_(grantLatency), grant_(clock, [this] {
          if (request_ && !available_) {
              available_ = true;
              ++grants_;
              status_ |= 1;
              Update();
          }
      }) {}

void HostPower::setHostAwake(bool awake) {
    hostAwake_ = awake;
}

void HostPower::Update() {
    // Status is kept while masked, so enabling its bit later raises the line at once.
    interrupt_.Set((status_ & enable_) != 0);
}

uint32_t HostPower::Read(uint64_t offset) {
    switch (offset) {
    case 0x00:
        return request_;
    case 0x04:
        return available_;
    case 0x08:
        return vote_;
    case 0x0c:
        return force_;
    case 0x10:
        return status_;
    case 0x14:
        return enable_;
    default:
        Refuse(offset);
    }
}

void HostPower::Write(uint64_t offset, uint32_t value) {
    switch (offset) {
    case 0x00:
        request_ = value & 1;
        if (request_ && !available_)
            grant_.Start(latency_);
        if (!request_) {
            // Withdrawing the request cancels a pending grant, but a status bit already latched
            // stays until cleared through 0x10.
            grant_.Stop();
            available_ = false;
        }
        return;
    case 0x08:
        vote_ = value;
        return;
    case 0x0c:
        // Counts only the change from 0 to 1, not repeated writes of 1.
        if ((value & 1) && !force_)
            ++forceWakes_;
        force_ = value & 1;
        return;
    case 0x10:
        status_ &= ~value;
        Update();
        return;
    case 0x14:
        enable_ = value;
        Update();
        return;
    default:
        Refuse(offset);
    }
}

}  // namespace sim::sensorhub
