#pragma once

#include <cstdint>

#include "camera/records/illumination.h"

// SYNTHETIC. The projector's drive that each face-authentication flow hands the infrared engine
// while its projector session runs; the module's real modes are not known here. They take the
// projector driver's own default entries: the dot pattern (output 2, 222 mA for 1000 us) for
// the flows that capture biometric and secret frames, the low flood (output 1, 394 mA for
// 2940 us) for attention. The driver's protection and its current limits apply to them as to
// any mode.
namespace zid_projector_modes {

inline constexpr ProjectorMode Pattern() {
    ProjectorMode mode{};
    mode.flags = ProjectorMode::kPulseWidthValid;
    mode.pulseWidth = 1000;
    mode.group[2] = {222, 0, 1000};
    return mode;
}

inline constexpr ProjectorMode LowFlood() {
    ProjectorMode mode{};
    mode.flags = ProjectorMode::kPulseWidthValid;
    mode.pulseWidth = 2940;
    mode.group[0] = {394, 0, 2940};
    return mode;
}

// By flow: authentication, enrollment, attention, authentication with coaching.
inline constexpr ProjectorMode kByFlow[4] = {Pattern(), Pattern(), LowFlood(), Pattern()};

}  // namespace zid_projector_modes
