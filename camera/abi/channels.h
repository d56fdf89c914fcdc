#pragma once

#include <cstddef>

// Camera channels: 0, 1 and 4 are rear colour cameras, 2 is the front colour camera, 3 the front
// infrared camera and 5 the time-of-flight sensor.
inline constexpr size_t kCameraChannelCount = 6;

inline constexpr size_t kChannelRearWide = 0;
inline constexpr size_t kChannelRearTele = 1;
inline constexpr size_t kChannelFront = 2;
inline constexpr size_t kChannelFrontInfrared = 3;
inline constexpr size_t kChannelRearSuperWide = 4;
inline constexpr size_t kChannelTimeOfFlight = 5;

// Outputs of the back-end scaler: main, secondary and auxiliary (stills).
inline constexpr size_t kBackEndOutputCount = 3;

// R, Gr, Gb and B of the Bayer mosaic.
inline constexpr size_t kBayerChannelCount = 4;
