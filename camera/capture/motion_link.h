// What a capture filter asks of the always-on coprocessor's link, the motion capture, which is
// built above the capture filters and bound to each channel's by the flow.
#pragma once

#include <cstdint>

class ProjectorMonitorLink;

class CMotionLink {
public:
    // The motion packets that the link dropped or found out of order since the capture started.
    virtual uint32_t MotionPacketErrors() const = 0;
    // Tells the coprocessor the projector's state (high << 8 | low) and a value; only queued.
    virtual int ProjectorStateSend(uint8_t low, uint8_t high, uint32_t value) = 0;
    // Starts (0) or stops (1) the coprocessor's radar reports for the projector.
    virtual int ProjectorLinkCommand(uint32_t command) = 0;
    // The radar's latest state: 0 with its time (us) and state byte; non-zero when none.
    virtual int TambourStateGet(uint64_t* timestamp, uint8_t* state) = 0;
    // The coprocessor's I2C requests, through which the projector module's monitor is reached;
    // null while the link to the coprocessor is not set up.
    virtual ProjectorMonitorLink* ProjectorMonitor() { return nullptr; }

protected:
    ~CMotionLink() = default;
};
