#pragma once

// The IMX343's configurations and register settings. The configuration, link-rate and
// late-stage tables are the sensor's; the common and per-configuration lists are stand-ins of the
// right shape (counts, order, and every register whose value the configuration tables fix), built
// from those tables. The maker's lists replace them without a change of code.

#include <array>
#include <cstdint>

#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/sensors/data/imx343_family.h"
#include "camera/sensors/data/register_lists.h"

namespace imx343 {

inline constexpr size_t kConfigCount = 9;

struct sRow {
    uint16_t width, height;
    uint8_t bin;
    uint16_t maxRate[3];  // tables A, B, C
    uint16_t minRate;
    uint16_t lineLength[2];   // A and B, then C
    uint32_t frameLength[3];  // A, B, C
    uint16_t x, y;
};

inline constexpr std::array<sRow, kConfigCount> kRows = {{
    {4224, 3024, 0, {15362, 15357, 15344}, 768, {4128, 4192}, {3236, 3198, 3184}, 0, 0},
    {4032, 3024, 0, {15362, 15357, 15344}, 768, {4128, 4192}, {3236, 3198, 3184}, 96, 0},
    {4224, 2376, 0, {15362, 15357, 15344}, 768, {4128, 4192}, {3236, 3198, 3184}, 0, 324},
    {2112, 1188, 1, {61409, 61488, 61378}, 1536, {2216, 2216}, {1508, 1488, 1504}, 0, 322},
    {4224, 2376, 0, {30735, 30748, 30689}, 1280, {2592, 2592}, {2576, 2544, 2576}, 0, 324},
    {4224, 2376, 0, {30725, 30725, 30689}, 1280, {2496, 2496}, {2676, 2644, 2676}, 0, 324},
    {4032, 3024, 0, {7682, 7677, 7672}, 768, {4128, 4128}, {6472, 6396, 6472}, 96, 0},
    {4224, 2376, 0, {15375, 15362, 15344}, 1280, {2496, 2496}, {5352, 5288, 5352}, 0, 324},
    {2112, 1512, 1, {15362, 15362, 15344}, 1536, {2216, 2216}, {6028, 5956, 5956}, 0, 0},
}};

// Table A: second silicon at pixel-clock choice 1; B: second silicon otherwise; C: first silicon.
enum eTable : size_t { kTableA = 0, kTableB = 1, kTableC = 2 };
inline constexpr uint32_t kPixelClocks[3] = {801'600'000, 792'000'000, 801'600'000};

inline constexpr std::array<sCImageSensorConfig, kConfigCount> Configs(eTable t) {
    std::array<sCImageSensorConfig, kConfigCount> configs{};
    for (size_t i = 0; i < kConfigCount; i++) {
        const sRow& r = kRows[i];
        configs[i] = {0x0343,
                      r.width,
                      r.height,
                      r.bin,
                      r.bin,
                      256,
                      r.maxRate[t],
                      r.minRate,
                      r.lineLength[t == kTableC ? 1 : 0],
                      r.frameLength[t],
                      kPixelClocks[t],
                      static_cast<uint32_t>(i),
                      16,
                      5,
                      2,
                      r.x,
                      r.y,
                      0x0100041E,
                      static_cast<eFEPixelFormat>(1)};
    }
    return configs;
}
inline constexpr std::array<std::array<sCImageSensorConfig, kConfigCount>, 3> kConfigs = {
    Configs(kTableA), Configs(kTableB), Configs(kTableC)};

// Where each configuration reads the array, and the digital crop within that.
using sReadoutPosition = imx343_family::sReadoutPosition;
inline constexpr std::array<sReadoutPosition, kConfigCount> kReadoutPositions = {{
    {0, 4223, 0, 3023, 0, 0},
    {96, 4127, 0, 3023, 0, 0},
    {0, 4223, 324, 2699, 0, 0},
    {0, 4223, 320, 2703, 0, 2},
    {0, 4223, 320, 2703, 0, 4},
    {0, 4223, 320, 2703, 0, 4},
    {96, 4127, 0, 3023, 0, 0},
    {0, 4223, 320, 2703, 0, 4},
    {0, 4223, 0, 3023, 0, 0},
}};

// Link-rate words: w is w x 200 kHz on the link.
inline constexpr std::array<uint16_t, 4> IMX343_ALPDP_Freq = {31080, 30500, 30020, 29950};

// ---- Register lists ------------------------------------------------------------------------

inline constexpr std::array<sSensorRegister, 4> kAccessSequence = {
    {{0x30EB, 0x05}, {0x30EB, 0x0C}, {0x300A, 0xFF}, {0x300B, 0xFF}}};
inline constexpr uint16_t kFillerBase = 0x3E00;

// The pixel clock's multiplier (0x0306 and 0x0307), in steps of 2.4 MHz.
inline constexpr uint32_t kClockStepHz = 2'400'000;
inline constexpr uint16_t kRegClockMultiplier = 0x0306;

template <size_t count>
inline constexpr std::array<sSensorRegister, count> ConfigList(eTable t, size_t index) {
    const sCImageSensorConfig& c = kConfigs[t][index];
    const uint32_t rows = c.IsBinned() ? 2u * c.height : c.height;
    auto list = sensor_lists::Mode<count>(
        c, c.readoutOffsetY, static_cast<uint16_t>(c.readoutOffsetY + rows - 1),
        kFillerBase + 0x400, static_cast<uint8_t>(t * 64 + index * 7));
    // In place of the first two stand-in settings after the mode's registers.
    const uint32_t multiplier = c.pixelClock / kClockStepHz;
    list[20] = {kRegClockMultiplier, static_cast<uint8_t>(multiplier >> 8)};
    list[21] = {kRegClockMultiplier + 1, static_cast<uint8_t>(multiplier)};
    return list;
}
static_assert(kPixelClocks[kTableA] % kClockStepHz == 0 &&
              kPixelClocks[kTableB] % kClockStepHz == 0);

// One set of the nine lists of a table.
template <eTable t, size_t count, size_t count6>
struct sLists {
    static constexpr auto k0 = ConfigList<count>(t, 0);
    static constexpr auto k1 = ConfigList<count>(t, 1);
    static constexpr auto k2 = ConfigList<count>(t, 2);
    static constexpr auto k3 = ConfigList<count>(t, 3);
    static constexpr auto k4 = ConfigList<count>(t, 4);
    static constexpr auto k5 = ConfigList<count>(t, 5);
    static constexpr auto k6 = ConfigList<count6>(t, 6);
    static constexpr auto k7 = ConfigList<count>(t, 7);
    static constexpr auto k8 = ConfigList<count>(t, 8);
};

inline constexpr auto kCommonES1 = sensor_lists::Filled<556>(kAccessSequence, kFillerBase, 0x10);
inline constexpr auto kCommonES2 = sensor_lists::Filled<403>(kAccessSequence, kFillerBase, 0x30);

using sES1 = sLists<kTableC, 98, 98>;
using sQZ = sLists<kTableA, 274, 274>;
using sQZ198 = sLists<kTableB, 274, 274>;
using sXQ = sLists<kTableA, 274, 275>;
using sXQ198 = sLists<kTableB, 274, 275>;

// By init-settings index; row 9 is the common list. The first silicon sends list 3 for index 8
// too. The stand-in lists of the module families are alike; their makers' lists are not.
using Table = std::array<SensorRegisterList, 10>;
inline constexpr Table sSensorRegCfgQZPtrs = {sES1::k0, sES1::k1, sES1::k2, sES1::k3, sES1::k4,
                                              sES1::k5, sES1::k6, sES1::k7, sES1::k3, kCommonES1};
inline constexpr Table sSensorRegCfgXQPtrs = sSensorRegCfgQZPtrs;
inline constexpr Table sSensorRegCfgQZ_ES2_Ptrs = {sQZ::k0, sQZ::k1, sQZ::k2, sQZ::k3, sQZ::k4,
                                                   sQZ::k5, sQZ::k6, sQZ::k7, sQZ::k8, kCommonES2};
inline constexpr Table sSensorRegCfgQZ_ES2_198_Ptrs = {
    sQZ198::k0, sQZ198::k1, sQZ198::k2, sQZ198::k3, sQZ198::k4,
    sQZ198::k5, sQZ198::k6, sQZ198::k7, sQZ198::k8, kCommonES2};
inline constexpr Table sSensorRegCfgXQE_Ptrs = {sXQ::k0, sXQ::k1, sXQ::k2, sXQ::k3, sXQ::k4,
                                                sXQ::k5, sXQ::k6, sXQ::k7, sXQ::k8, kCommonES2};
inline constexpr Table sSensorRegCfgXQE_198_Ptrs = {sXQ198::k0, sXQ198::k1, sXQ198::k2, sXQ198::k3,
                                                    sXQ198::k4, sXQ198::k5, sXQ198::k6, sXQ198::k7,
                                                    sXQ198::k8, kCommonES2};
inline constexpr Table sSensorRegCfgXQF_Ptrs = sSensorRegCfgXQE_Ptrs;
inline constexpr Table sSensorRegCfgXQF_198_Ptrs = sSensorRegCfgXQE_198_Ptrs;

// Sent after the configuration's list by modules of a late build stage.
inline constexpr std::array<sSensorRegister, 16> kLateQZ = {{
    {0x4905, 0x3D},
    {0x448A, 0x0E},
    {0x48CB, 0x1D},
    {0x448E, 0x0B},
    {0x4915, 0x3C},
    {0x44A2, 0x0C},
    {0x48DB, 0x1F},
    {0x44A6, 0x0D},
    {0x4925, 0x47},
    {0x492D, 0x47},
    {0x44BA, 0x0B},
    {0x44C6, 0x09},
    {0x48EB, 0x1B},
    {0x44BE, 0x08},
    {0x44CA, 0x08},
    {0xD945, 0x40},
}};
inline constexpr std::array<sSensorRegister, 15> kLateXQE = {{
    {0x4905, 0x3B},
    {0x448A, 0x0D},
    {0x48CB, 0x1C},
    {0x448E, 0x0F},
    {0x4915, 0x39},
    {0x44A2, 0x0C},
    {0x48DB, 0x1E},
    {0x44A6, 0x10},
    {0x4925, 0x46},
    {0x492D, 0x46},
    {0x44BA, 0x0B},
    {0x44C6, 0x0B},
    {0x48EB, 0x1D},
    {0x44BE, 0x13},
    {0x44CA, 0x13},
}};
inline constexpr std::array<sSensorRegister, 15> kLateXQF = {{
    {0x4905, 0x3C},
    {0x448A, 0x0F},
    {0x48CB, 0x1D},
    {0x448E, 0x0A},
    {0x4915, 0x3A},
    {0x44A2, 0x0E},
    {0x48DB, 0x1E},
    {0x44A6, 0x0D},
    {0x4925, 0x4A},
    {0x492D, 0x4A},
    {0x44BA, 0x0E},
    {0x44C6, 0x0E},
    {0x48EB, 0x1D},
    {0x44BE, 0x0F},
    {0x44CA, 0x0F},
}};

// Setting versions.
inline constexpr uint32_t QZ_VERSION = 0x000909;
inline constexpr uint32_t XQ_VERSION = 0x000909;
inline constexpr uint32_t QZ_ES2_VERSION = 0x020700;
inline constexpr uint32_t XQE_VERSION = 0x020700;
inline constexpr uint32_t XQF_VERSION = 0x020700;
inline constexpr uint32_t QZ_ES2_198_VERSION = 0x020702;
inline constexpr uint32_t XQE_198_VERSION = 0x020702;
inline constexpr uint32_t XQF_198_VERSION = 0x020702;
inline constexpr uint32_t QZ_ES2_VERSION_P3 = 0x030400;
inline constexpr uint32_t XQE_VERSION_P3 = 0x030200;
inline constexpr uint32_t XQF_VERSION_P3 = 0x030200;
inline constexpr uint32_t QZ_ES2_198_VERSION_P3 = 0x030402;
inline constexpr uint32_t XQE_198_VERSION_P3 = 0x030202;
inline constexpr uint32_t XQF_198_VERSION_P3 = 0x030202;

// Written pair by pair before link training.
inline constexpr std::array<sSensorRegister, 5> kLinkTraining = {
    {{0x051D, 0x00}, {0x052C, 0x11}, {0x0524, 0x01}, {0x0500, 0x01}, {0x0510, 0x01}}};

// The IMX343 as a member of its family: its configurations come from three tables, by silicon and
// pixel-clock choice.
inline constexpr imx343_family::sModel kModel = {
    .chipId = 0x0343,
    .memorySize = 4096,
    .configs = {},
    .integrationMargin = 14,
    .integrationMarginBinned = 24,
    .coarseMask = 0x3FFFE,
    .coarseMaskBinned = 0x3FFFC,
    .coarseMax = 0x3FFFE,
    .coarseMinLines = 4,
    .frameLengthStep = 2,
    .frameLengthMask = 0x7FFFE,
    .roundedLengthMask = ~0u,
    .linkRates = {IMX343_ALPDP_Freq, IMX343_ALPDP_Freq},
    .linkTraining = kLinkTraining,
    .training = {.laneSwap = false, .auxReadyWait = false, .fullReport = false},
    .linkStandby = true,
    .sync = {0x4125, 1, 0, 0, 0x4126, 14, 15},
    .defects = {.groups = 0, .lastGroups = 0, .columnOffset = 8, .rowOffset = 12},
    .firstSiliconStream = 0x71C3,
    .powerUp = imx343_family::kPowerUpClockWithSupplies,
    .powerDown = imx343_family::kPowerDown,
    .colorFilterAt = 0,
    .adoptsBoardLevel = true,
    .maxFrameTimeUs = 0,
    .hostValueD = 312,
    .thumbnailH = 16,
    .thumbnailV = 12,
    .readouts = kReadoutPositions,
    .tables = {kConfigs[kTableA], kConfigs[kTableB], kConfigs[kTableC]},
};

}  // namespace imx343
