#pragma once

// The IMX353's configurations, readout windows and link tables. Its siblings (the IMX356 and
// IMX356A) keep some of the IMX353's operations, and those read these tables on purpose: the
// frame-rate limits and the bracketing frame lengths are the IMX353's whatever the sibling's own
// tables allow.

#include <array>
#include <cstdint>

#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/sensors/data/imx343_family.h"
#include "camera/sensors/data/imx403_settings.h"

namespace imx353 {

inline constexpr size_t kConfigCount = 10;

inline constexpr sCImageSensorConfig Config(uint32_t id, uint16_t width, uint16_t height,
                                            uint8_t bin, uint16_t maxRate, uint16_t minRate,
                                            uint16_t lineLength, uint32_t frameLength,
                                            uint32_t pixelClock, uint32_t list, uint16_t x,
                                            uint16_t y) {
    return {id,
            width,
            height,
            bin,
            bin,
            256,
            maxRate,
            minRate,
            lineLength,
            frameLength,
            pixelClock,
            list,
            16,
            5,
            2,
            x,
            y,
            0x0100041E,
            static_cast<eFEPixelFormat>(1)};
}

inline constexpr uint32_t kClockA = 801'600'000;  // pixel-clock choice 1, and the first silicon
inline constexpr uint32_t kClockB = 792'000'000;  // pixel-clock choice 0

enum eTable : uint8_t { kTableA, kTableB, kTableC };

// By table (A: second silicon, choice 1; B: second silicon, choice 0; C: first silicon).
inline constexpr std::array<std::array<sCImageSensorConfig, kConfigCount>, 3> kConfigs = {{
    {{
        Config(0x353, 4224, 3024, 0, 0x3C02, 0x0300, 4128, 3236, kClockA, 0, 0, 0),
        Config(0x353, 4032, 3024, 0, 0x3C02, 0x0300, 4128, 3236, kClockA, 1, 96, 0),
        Config(0x353, 4224, 2376, 0, 0x3C02, 0x0300, 4128, 3236, kClockA, 2, 0, 324),
        Config(0x353, 2112, 1188, 1, 0xEFE1, 0x0600, 2216, 1508, kClockA, 3, 0, 322),
        Config(0x353, 4224, 2376, 0, 0x780F, 0x0500, 2592, 2576, kClockA, 4, 0, 324),
        Config(0x353, 4224, 2376, 0, 0x7805, 0x0500, 2496, 2676, kClockA, 5, 0, 324),
        Config(0x353, 4032, 3024, 0, 0x1E02, 0x0300, 4128, 6472, kClockA, 6, 96, 0),
        Config(0x353, 4224, 2376, 0, 0x3C0F, 0x0500, 2496, 5352, kClockA, 7, 0, 324),
        Config(0x353, 2112, 1512, 1, 0x3C02, 0x0600, 2216, 6028, kClockA, 8, 0, 0),
        Config(0x353, 4224, 6048, 0, 0x1DFD, 0x0300, 4128, 6396, kClockA, 9, 0, 0),
    }},
    {{
        Config(0x353, 4224, 3024, 0, 0x3BFD, 0x0300, 4128, 3198, kClockB, 0, 0, 0),
        Config(0x353, 4032, 3024, 0, 0x3BFD, 0x0300, 4128, 3198, kClockB, 1, 96, 0),
        Config(0x353, 4224, 2376, 0, 0x3BFD, 0x0300, 4128, 3198, kClockB, 2, 0, 324),
        Config(0x353, 2112, 1188, 1, 0xF030, 0x0600, 2216, 1488, kClockB, 3, 0, 322),
        Config(0x353, 4224, 2376, 0, 0x781C, 0x0500, 2592, 2544, kClockB, 4, 0, 324),
        Config(0x353, 4224, 2376, 0, 0x7805, 0x0500, 2496, 2644, kClockB, 5, 0, 324),
        Config(0x353, 4032, 6048, 0, 0x1DFD, 0x0300, 4128, 6396, kClockB, 6, 96, 0),
        Config(0x353, 4224, 4752, 0, 0x3C02, 0x0500, 2496, 5288, kClockB, 7, 0, 324),
        Config(0x353, 2112, 1512, 1, 0x3C02, 0x0600, 2216, 5956, kClockB, 8, 0, 0),
        Config(0x353, 4224, 6048, 0, 0x1DFD, 0x0300, 4128, 6396, kClockB, 9, 0, 0),
    }},
    {{
        Config(0x353, 4224, 3024, 0, 0x3BF0, 0x0300, 4192, 3184, kClockA, 0, 0, 0),
        Config(0x353, 4032, 3024, 0, 0x3BF0, 0x0300, 4192, 3184, kClockA, 1, 96, 0),
        Config(0x353, 4224, 2376, 0, 0x3BF0, 0x0300, 4192, 3184, kClockA, 2, 0, 324),
        Config(0x353, 2112, 1188, 1, 0xEFC2, 0x0600, 2216, 1504, kClockA, 3, 0, 322),
        Config(0x353, 4224, 2376, 0, 0x77E1, 0x0500, 2592, 2576, kClockA, 4, 0, 324),
        Config(0x353, 4224, 2376, 0, 0x77E1, 0x0500, 2496, 2676, kClockA, 5, 0, 324),
        Config(0x353, 4032, 3024, 0, 0x1DF8, 0x0300, 4128, 6472, kClockA, 6, 96, 0),
        Config(0x353, 4224, 2376, 0, 0x3BF0, 0x0500, 2496, 5352, kClockA, 7, 0, 324),
        Config(0x353, 2112, 1512, 1, 0x3BF0, 0x0600, 2216, 6028, kClockA, 3, 0, 0),
        Config(0x353, 4224, 6048, 0, 0x1DFD, 0x0300, 4128, 6396, kClockA, 9, 0, 0),
    }},
}};

// Where each configuration reads the array, and the digital crop within that; shared by the
// three tables.
inline constexpr std::array<imx403::sReadoutPosition, kConfigCount> kReadoutPosition = {{
    {0, 4223, 0, 3023, 0, 0},
    {96, 4127, 0, 3023, 0, 0},
    {0, 4223, 324, 2699, 0, 0},
    {0, 4223, 320, 2703, 0, 2},
    {0, 4223, 320, 2703, 0, 4},
    {0, 4223, 320, 2703, 0, 4},
    {96, 4127, 0, 3023, 0, 0},
    {0, 4223, 320, 2703, 0, 4},
    {0, 4223, 0, 3023, 0, 0},
    {0, 4223, 0, 3023, 0, 0},
}};

// Link-rate words (w x 200 kHz), by agile index: 6.216, 6.100, 6.004 and 5.990 GHz.
inline constexpr std::array<uint16_t, 4> _IMX353_ALPDP_Freq = {31080, 30500, 30020, 29950};

// Written pair by pair before link training.
inline constexpr std::array<sSensorRegister, 5> kLinkInit = {
    {{0x051D, 0x00}, {0x052C, 0x01}, {0x0524, 0x01}, {0x0500, 0x01}, {0x0510, 0x01}}};

// The row of the family that the IMX353 and its siblings share; the siblings' rows differ in
// their chip id and configurations.
inline constexpr imx343_family::sModel kModel = {
    .chipId = 0x0353,
    .memorySize = 4096,
    .configs = kConfigs[kTableA],
    .integrationMargin = 14,
    .integrationMarginBinned = 24,
    .coarseMask = 0x3FFFE,
    .coarseMaskBinned = 0x3FFFC,
    .coarseMax = 0x3FFFE,
    .coarseMinLines = 4,
    .frameLengthStep = 2,
    .frameLengthMask = 0x7FFFE,
    .roundedLengthMask = ~0u,
    .linkRates = {_IMX353_ALPDP_Freq, _IMX353_ALPDP_Freq},
    .linkTraining = kLinkInit,
    .training = {.laneSwap = false, .auxReadyWait = false, .fullReport = false},
    .linkStandby = true,
    .sync = {0x4125, 1, 0, 0, 0x4126, 14, 15},
    .defects = {.groups = 0, .lastGroups = 36, .columnOffset = 8, .rowOffset = 12},
    .firstSiliconStream = 0,
    .clockAfterSupplies = false,
    .colorFilterAt = 0,
    .adoptsBoardLevel = true,
    .maxFrameTimeUs = 0,
    .hostValueD = 256,
    .thumbnailH = 8,
    .thumbnailV = 8,
    .busAddress = 0x20,
};

}  // namespace imx353
