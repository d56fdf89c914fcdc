#pragma once

// The two microcontroller programs beside the back-end scaler, as the driver loads them into their
// program memories: flat images from address 0, padded with zero words to their stated sizes.
// They are built from m3/ for the microcontrollers' Cortex-M3 cores with every build.

#include <stdint.h>

inline constexpr uint32_t kWarperProgramWords = 735;
inline constexpr uint32_t kSensorProgramWords = 446;

extern const uint32_t kWarperProgram[kWarperProgramWords];
extern const uint32_t kSensorProgram[kSensorProgramWords];
