// A time-of-flight frame's done, as the capture filter hands it to the sequencer: the sensor's
// header in step with the frame the sequencer programmed, and room for the sequencer's block.
#pragma once

#include <array>
#include <cstdint>

#include "camera/capture/tof_sequence.h"

namespace tof_frames {

using Metadata = std::array<uint8_t, tof_meta::kHeaderBytes + tof_meta::kBlockBytes>;

inline Metadata Header(uint16_t number, uint8_t temperature, uint16_t counter) {
    Metadata m{};
    m[tof_meta::kFrameNumber] = static_cast<uint8_t>(number);
    m[tof_meta::kFrameNumber + 1] = static_cast<uint8_t>(number >> 8);
    m[tof_meta::kTemperature] = temperature;
    m[tof_meta::kFrameCounter] = static_cast<uint8_t>(counter);
    m[tof_meta::kFrameCounter + 1] = static_cast<uint8_t>(counter >> 8);
    return m;
}

inline int FrameDone(CTofSequencer& seq, uint8_t temperature, uint16_t counter = 0) {
    const uint16_t number =
        seq.lastFrame != nullptr ? static_cast<uint16_t>(seq.lastFrame->frameId) : 0;
    Metadata m = Header(number, temperature, counter);
    return seq.TofFrameSeqOnFrameDone(m, tof_meta::kHeaderBytes);
}

}  // namespace tof_frames
