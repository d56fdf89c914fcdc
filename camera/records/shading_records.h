// The records of lens-shading correction: the crop of a stream, a lens-shading profile with the
// register configuration of the ISP's lens-shading block, the state that the filter carries from
// frame to frame, and the per-frame record that the filter sends. Gains are Q13 (8192 = 1.0).
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/abi/layout.h"
#include "camera/abi/lens_shading.h"

// The largest grid: points per colour plane, and the bytes of the block's gain table.
inline constexpr size_t kLSMaxGridPoints = 4608;
inline constexpr size_t kLSMaxGridColumns = 72;
inline constexpr size_t kLSMaxGridRows = 64;
inline constexpr size_t kLSTableBytes = 36864;
inline constexpr uint32_t kLSUnityGain = 8192;

// The crop of the current stream against the calibrated full image.
struct sLSParamsCropped {
    uint32_t windowWidth;  // Full-resolution pixels.
    uint32_t windowHeight;
    uint32_t windowX;
    uint32_t windowY;
    uint16_t horizontalShift;  // Binning, as a power of two.
    uint16_t verticalShift;
    uint16_t referenceWidth;
    uint16_t referenceHeight;
    uint8_t reserved24[8];
    uint32_t outputWidth;
    uint32_t outputHeight;
    uint32_t fesX;  // The front-end window.
    uint32_t fesY;
    uint32_t fesWidth;
    uint32_t fesHeight;
    uint8_t reserved56[2];
    uint16_t resampledWidth;
    uint16_t resampledHeight;
    uint8_t halfScale;
    uint8_t halfResTable;
};
static_assert(sizeof(sLSParamsCropped) == 64);
ASSERT_OFFSET(sLSParamsCropped, horizontalShift, 16);
ASSERT_OFFSET(sLSParamsCropped, referenceWidth, 20);
ASSERT_OFFSET(sLSParamsCropped, outputWidth, 32);
ASSERT_OFFSET(sLSParamsCropped, fesX, 40);
ASSERT_OFFSET(sLSParamsCropped, resampledWidth, 58);
ASSERT_OFFSET(sLSParamsCropped, halfScale, 62);
ASSERT_OFFSET(sLSParamsCropped, halfResTable, 63);

#pragma pack(push, 4)
// The ISP lens-shading block's configuration, in register format.
struct uLensShadingConfiguration {
    uint8_t enable;
    uint8_t reserved1[3];
    uint16_t cellWidthMinus1;  // Binned pixels.
    uint16_t cellHeightMinus1;
    uint16_t startX;  // Binned pixels.
    uint16_t startY;
    uint32_t reserved12;
    uint32_t reciprocalArea;  // 2^32 / (cell width x cell height).
    uint16_t fullGridWidth;
    uint16_t fullGridHeight;
    uint64_t tableAddress;
    uint32_t tablePitch;  // Bytes of one table row.
};
#pragma pack(pop)
static_assert(sizeof(uLensShadingConfiguration) == 36);
ASSERT_OFFSET(uLensShadingConfiguration, cellWidthMinus1, 4);
ASSERT_OFFSET(uLensShadingConfiguration, startX, 8);
ASSERT_OFFSET(uLensShadingConfiguration, reciprocalArea, 16);
ASSERT_OFFSET(uLensShadingConfiguration, fullGridWidth, 20);
ASSERT_OFFSET(uLensShadingConfiguration, tableAddress, 24);
ASSERT_OFFSET(uLensShadingConfiguration, tablePitch, 32);

// The planes of a profile. Red is plane 2 and blue plane 3.
enum eLSPlane : size_t {
    kLSPlaneGreenR = 0,
    kLSPlaneGreenB = 1,
    kLSPlaneRed = 2,
    kLSPlaneBlue = 3
};
inline constexpr size_t kLSPlaneCount = 4;

// A profile: the gains of the stream's part of the grid, with their placement.
struct sLensShadingProfile {
    uint16_t plane[kLSPlaneCount][kLSMaxGridPoints];  // Rows of `tableWidth`.
    // Divided by the largest gain. In a frame's adjusted profile it is also the table's HR flag,
    // which capture reads from the table it holds (byte 147608 of `sLensShadingMeta`).
    uint8_t normalised;
    uint8_t reserved36865[1];
    uint16_t gridStartX;
    uint16_t gridStartY;
    uint16_t cellWidth;  // Full resolution.
    uint16_t cellHeight;
    uint16_t tableWidth;
    uint16_t tableHeight;
    uint16_t usedColumns;
    uint16_t usedRows;
    int16_t startX;  // Binned pixels.
    int16_t startY;
    uint16_t cellWidthBinnedMinus1;
    uint16_t cellHeightBinnedMinus1;
    uint8_t reserved36890[6];
    uint16_t* planes[kLSPlaneCount];  // The plane arrays, set on every copy.
    uint32_t windowWidth;
    uint32_t windowHeight;
    uint32_t windowX;  // Scaled.
    uint32_t windowY;
    uint16_t horizontalShift;
    uint16_t verticalShift;
    // Minima of the ratios between the colours over the used grid, Q29: red over green, red over
    // blue, green over red, green over blue, blue over red, blue over green.
    uint32_t ratioMin[6];
    uint32_t divisor;  // 8192 when not normalised.
    uLensShadingConfiguration config;
    uint8_t reserved37012[4];
};
static_assert(sizeof(sLensShadingProfile) == 37016);
ASSERT_OFFSET(sLensShadingProfile, normalised, 36864);
ASSERT_OFFSET(sLensShadingProfile, gridStartX, 36866);
ASSERT_OFFSET(sLensShadingProfile, tableWidth, 36874);
ASSERT_OFFSET(sLensShadingProfile, startX, 36882);
ASSERT_OFFSET(sLensShadingProfile, cellWidthBinnedMinus1, 36886);
ASSERT_OFFSET(sLensShadingProfile, planes, 36896);
ASSERT_OFFSET(sLensShadingProfile, windowWidth, 36928);
ASSERT_OFFSET(sLensShadingProfile, horizontalShift, 36944);
ASSERT_OFFSET(sLensShadingProfile, ratioMin, 36948);
ASSERT_OFFSET(sLensShadingProfile, divisor, 36972);
ASSERT_OFFSET(sLensShadingProfile, config, 36976);
// What the kept copies of a profile hold: everything before the register configuration.
inline constexpr size_t kLSProfileKeptBytes = offsetof(sLensShadingProfile, config);

inline constexpr size_t kAls2HistoryLength = 16;

// The ALS2 engine's choices, newest first, with their ages in frames.
struct sALS2state {
    int16_t history[kAls2HistoryLength];
    uint16_t ages[kAls2HistoryLength];
    uint32_t method;
};
static_assert(sizeof(sALS2state) == 68);

enum class eCIspALSMethod : uint32_t { ColourTemperature = 1, Thumbnail = 2 };

// How the adjusted profile is normalised.
enum class eLSNormSelect : uint32_t { Mode = 0, Largest = 1, Smallest = 2, Peak = 3 };
enum class eLSCNormalizationType : uint32_t {
    None = 0,
    Peak = 1,
    Smallest = 2,
    Largest = 3,
};

// What the lens-shading filter carries from frame to frame, and copies into every record.
struct sLSCState {
    uint32_t alsEnabled;
    uint32_t cct;  // Kelvin
    uint32_t modulationEnabled;
    uint32_t modulationMode;
    uint32_t brightness;  // Smoothed.
    uint32_t weight;      // Modulation weight, Q8.
    uint32_t luxWeight;   // Smoothed, Q8.
    uint32_t modulationSuspended;
    int16_t als2History[kAls2HistoryLength];
    uint16_t als2Ages[kAls2HistoryLength];
    uint32_t alsMethod;
    uint8_t bSplitting;
    uint32_t normSelect;  // eLSNormSelect
};
static_assert(sizeof(sLSCState) == 108);
ASSERT_OFFSET(sLSCState, als2History, 32);
ASSERT_OFFSET(sLSCState, alsMethod, 96);
ASSERT_OFFSET(sLSCState, bSplitting, 100);
ASSERT_OFFSET(sLSCState, normSelect, 104);

// One frame's lens shading, the payload of a buffer on "LSCOut".
struct sLensShadingMeta {
    uint8_t baseTable[kLSTableBytes];  // Register format.
    uint8_t adjustedTable[kLSTableBytes];
    sLensShadingProfile baseProfile;
    sLensShadingProfile adjustedProfile;
    sLSCState state;
    uint32_t settingCounter;
    uint8_t cropChanged;
    uint32_t feWindow[4];  // x, y, width, height
    // The thumbnail's mean red and blue ratios (Q12) for the ALS2 engine, as the pool buffer held
    // them before the record was written.
    uint32_t als2Values[2];
    uint16_t normTable[kLSMaxGridPoints];
    eLSCNormalizationType normType;
};
static_assert(sizeof(sLensShadingMeta) == 157120);
ASSERT_OFFSET(sLensShadingMeta, baseProfile, 73728);
ASSERT_OFFSET(sLensShadingMeta, adjustedProfile, 110744);
ASSERT_OFFSET(sLensShadingMeta, state, 147760);
ASSERT_OFFSET(sLensShadingMeta, settingCounter, 147868);
ASSERT_OFFSET(sLensShadingMeta, cropChanged, 147872);
ASSERT_OFFSET(sLensShadingMeta, feWindow, 147876);
ASSERT_OFFSET(sLensShadingMeta, als2Values, 147892);
ASSERT_OFFSET(sLensShadingMeta, normTable, 147900);
ASSERT_OFFSET(sLensShadingMeta, normType, 157116);
static_assert(offsetof(sLensShadingMeta, adjustedProfile) +
                  offsetof(sLensShadingProfile, normalised) ==
              147608);

// The frame facts that the profile step needs, from the frame's sMetaData or from a host block.
struct sLsConfigMeta {
    uint16_t gainA;  // Q8; the total gain is A B C / 2^24.
    uint16_t gainB;
    uint16_t gainC;
    uint16_t lux;
    uint32_t brightness;
    int16_t cctValid;  // 1: the colour temperature of the frame may be followed.
    uint16_t cct;      // Kelvin, as the white balance had it.
    uint8_t flashFrame;
    uint32_t feWindow[4];  // x, y, width, height
};
