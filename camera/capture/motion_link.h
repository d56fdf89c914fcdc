// What a capture filter asks of the always-on coprocessor's link, the motion capture, which is
// built above the capture filters and bound to each channel's by the flow.
#pragma once

#include <cstdint>

class CMotionLink {
public:
    // The motion packets that the link dropped or found out of order since the capture started.
    virtual uint32_t MotionPacketErrors() const = 0;
    // Tells the coprocessor the projector's state (high << 8 | low) and a value; only queued.
    virtual int ProjectorStateSend(uint8_t low, uint8_t high, uint32_t value) = 0;

protected:
    ~CMotionLink() = default;
};
