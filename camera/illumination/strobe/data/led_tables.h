#pragma once

#include <array>

#include "camera/illumination/strobe/CStrobeLedFlash.h"

// The LED flash chips' built-in colour and luminance tables.
namespace led_tables {

constexpr size_t kColorRows = 61;  // 2500 K to 5500 K in steps of 50 K

extern const std::array<sLEDColorRow, kColorRows> kLM3566Color;
extern const std::array<sLEDLumaRow, 41> kLM3566Luma;
extern const std::array<sLEDColorRow, kColorRows> kLM3567Color;
extern const std::array<sLEDLumaRow, 40> kLM3567Luma;

}  // namespace led_tables
