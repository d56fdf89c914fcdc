#pragma once

// The algorithm-control filter's pins. Each channel has two input ports of 14 inputs and one
// output port of 18 outputs; an input's pin counts channels within a port, then ports.

#include <cstddef>
#include <cstdint>

namespace algocontrol {

inline constexpr size_t kInputPorts = 2;
inline constexpr size_t kInputsPerPort = 14;
inline constexpr size_t kOutputsPerChannel = 18;
inline constexpr size_t kPoolsPerChannel = 5;

enum eCAlgoControlInputPin : uint32_t {
    CALGOCONTROL_INPUT_LTM = 0,             // port 1
    CALGOCONTROL_INPUT_AWB = 1,             // port 1: an sAWBMetaData record
    CALGOCONTROL_INPUT_HOLD_A = 2,          // port 1: kept until the next one
    CALGOCONTROL_INPUT_TONECURVE = 3,       // port 1
    CALGOCONTROL_INPUT_STAT = 4,            // port 0: a processed preview request
    CALGOCONTROL_INPUT_STAT_STILL = 5,      // port 0: a processed still request
    CALGOCONTROL_INPUT_FRAME = 6,           // port 1: a captured frame
    CALGOCONTROL_INPUT_FD = 7,              // port 1
    CALGOCONTROL_INPUT_FD_CONFIG = 8,       // port 1: 544 bytes
    CALGOCONTROL_INPUT_HOLD_B = 9,          // port 1: kept until the next one
    CALGOCONTROL_INPUT_FOD = 11,            // port 1: data messages
    CALGOCONTROL_INPUT_KEY = 12,            // port 1
    CALGOCONTROL_INPUT_FRAME_RELEASE = 13,  // port 1: lets a waiting frame go on
};

// The port that carries each input; inputs 10 and beyond 13 carry nothing.
constexpr size_t InputPortOf(uint32_t input) {
    return input == CALGOCONTROL_INPUT_STAT || input == CALGOCONTROL_INPUT_STAT_STILL ? 0 : 1;
}

enum eCAlgoControlOutputPin : uint32_t {
    CALGOCONTROL_OUTPUT_LTM = 0,
    CALGOCONTROL_OUTPUT_FLOW = 1,
    CALGOCONTROL_OUTPUT_DPC_STAT = 2,
    CALGOCONTROL_OUTPUT_FPCAFE = 3,
    CALGOCONTROL_OUTPUT_RGBHIST = 4,
    CALGOCONTROL_OUTPUT_FLOW_STILL = 5,
    CALGOCONTROL_OUTPUT_AE = 6,
    CALGOCONTROL_OUTPUT_AF_STAT0 = 7,
    // 8 is not bound.
    CALGOCONTROL_OUTPUT_AWB = 9,
    CALGOCONTROL_OUTPUT_LSC = 10,
    CALGOCONTROL_OUTPUT_TME = 11,
    CALGOCONTROL_OUTPUT_PDE = 12,
    CALGOCONTROL_OUTPUT_DPM = 13,
    CALGOCONTROL_OUTPUT_FD_SINK = 14,
    CALGOCONTROL_OUTPUT_FOD = 15,
    CALGOCONTROL_OUTPUT_VISION_RESIZE = 16,
    CALGOCONTROL_OUTPUT_KEY = 17,
};

constexpr size_t InputPin(size_t channelCount, size_t channel, size_t port, size_t input) {
    return input + kInputsPerPort * (channel + port * channelCount);
}

// A pin beyond the filter's, or a filter without channels, maps to 0.
constexpr size_t PinChannel(size_t channelCount, size_t pin) {
    const size_t perPort = kInputsPerPort * channelCount;
    return perPort == 0 ? 0 : (pin % perPort) / kInputsPerPort;
}

constexpr size_t PinPort(size_t channelCount, size_t pin) {
    const size_t perPort = kInputsPerPort * channelCount;
    return perPort == 0 ? 0 : pin / perPort;
}

constexpr size_t OutputPin(size_t channel, size_t output) {
    return output + kOutputsPerChannel * channel;
}

}  // namespace algocontrol
