#pragma once

// The gains a frame's tuning update prepares for the block set-ups, from the frame's exposure
// gains and black levels and the channel's FSCL geometry.

#include <cstdint>

namespace algocontrol {

struct sFrameGainInputs {
    uint16_t analogGain;         // 8.8
    uint16_t sensorDigitalGain;  // 8.8
    uint16_t digitalGain;        // 8.8, the ISP's
    uint32_t gainScale;          // 8.8; 0 counts as 1
    bool hrOn;                   // highlight recovery runs on the frame
    uint16_t hrRatio;            // the exposures' ratio, 4.12
    int32_t frameBlack;          // the frame's measured black offset, 16-bit scale
    uint32_t channelBlack;       // the channel's black level, 16-bit scale
    bool fscl;                   // the FSCL resizes the frame
    uint32_t fsclIn[2];          // its input width and height
    uint32_t fsclOut[2];         // its output width and height
};

struct sFrameGains {
    uint32_t totalGain;   // 8.8: all three exposure gains and the gain scale
    uint32_t ispGain;     // 8.8: the gain scale and the ISP's gain
    uint32_t hrGainNorm;  // the highlight headroom (1.0 = 1 << 20) over the black-level range gain
    float fsclScale;      // the square root of the FSCL's output-to-input area, 1 without it
};

sFrameGains FrameGains(const sFrameGainInputs& in);

}  // namespace algocontrol
