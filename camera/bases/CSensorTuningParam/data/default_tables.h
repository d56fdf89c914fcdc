#pragma once

// The generic tuning. Most of it is synthetic: of the right shape and harmless, but tuned on no
// real sensor.

#include <algorithm>

#include "camera/bases/CSensorTuningParam/tuning_records.h"

extern const sSensorTuningTables kDefaultTuningTables;

// A scene of 100 lux meters 48 of 255 at 1/30 s and unity gain.
inline constexpr sLuxCalcParams kDefaultLuxCalc{.calibration = 438, .exponent = 4};

inline constexpr sTuningCurvePoint kDefaultLowLightWpBlending{3, {10, 20, 30}, {256, 256, 256}};
inline constexpr sTuningCurvePoint kDefaultCcmStrength{4, {5, 10, 30, 100}, {313, 341, 392, 455}};
inline constexpr sAWBTuningParams kDefaultAwb{
    .ccmDesatThreshold = {0, 128, 1023},
    .lowLightWpBlending = &kDefaultLowLightWpBlending,
    .ccmStrength = &kDefaultCcmStrength,
};

inline constexpr sHRDConfig kDefaultHrd{
    false, false, {4096, 96, -96, -96, 95, 4098, 16, 4096, 96, -96, -96, 95, 4098, 16}};
inline constexpr sHRDConfig kDefaultHrdBinned = [] {
    sHRDConfig config = kDefaultHrd;
    config.defaultKernels = true;
    return config;
}();

inline constexpr sCLRProcNFConfig kDefaultNFConfig{false, {716, 716, 614, 512}, true, 716, 1024, 0,
                                                   false};
inline constexpr sCLRProcNFConfig kOverriddenNFConfig{
    false, {1536, 512, 512, 512}, true, 1024, 1024, 0, true};
inline constexpr uint16_t kDefaultNFCurve[kNFCurveLength] = {
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 1792, 1536, 1280, 1024, 768, 512, 256};
inline constexpr sCLRProcNFConfigGen10 kNFConfigsGen10[2] = {
    {{717, 717, 614, 614, 512, 512, 717}}, {{1536, 512, 512, 512, 512, 512, 1024}}};

constexpr sFocusPeakTrackingSpeedTable UniformPeakTrackingSpeeds(uint32_t probeStep,
                                                                 uint32_t trackStep) {
    sFocusPeakTrackingSpeedTable table{};
    std::ranges::fill(table.entries, sFocusPeakTrackingSpeedTable::Entry{probeStep, trackStep});
    return table;
}

// Focus statistics for a lens whose depth of focus is `dofStep` micrometres.
constexpr sAfStatsConfig SyntheticAfStatsConfig(int16_t dofStep) {
    constexpr uint32_t kNoClip = 65436;
    constexpr uint32_t kHighGain = 8 * 256;
    constexpr uint32_t kAnyGain = 0xFFFF;
    sAfStatsConfig config{
        .sumModes = 0x0F000000,  // both sums and both pixel counts
        .thresholdModes = 0x5D,
        .filterEnables = 0x000FF0F0,  // every filter
        .bandPassConfig = 0x01010101,
        .bayerToY = {3483, 11718, 1183},  // BT.709
        .horizontalClip = kNoClip,
        .cameraYClip = kNoClip,
        .bayerYClip = kNoClip,
        .tensorParamDefault = 1,
        .infinityPosDefault = 40,
        .horizontalGainHigh = kAnyGain,
        .horizontalCoefficients = {-719, -1847, 766, 3596},
    };

    // 512 * sqrt(i), to the nearest 32.
    uint32_t root = 0;
    for (uint32_t i = 0; i < std::size(config.lut); i++) {
        while ((2 * root + 1) * (2 * root + 1) <= 4 * 256 * i) {
            root++;
        }
        config.lut[i] = 32 * root;
    }

    // Each band looks at coarser detail than the one before, and so allows longer steps. Only the
    // first two are ever chosen: the second where noise would swamp the finest detail.
    for (size_t band = 0; band < sAfStatsConfig::kBandCount; band++) {
        const uint32_t low = band == 0 ? 0 : band == 1 ? kHighGain + 1 : kAnyGain + 1;
        const uint32_t high = band == 0 ? kHighGain : kAnyGain;
        sAfBandPassBand filter{
            .gainLow = low,
            .gainHigh = high,
            .verticalTaps = {1, 2, 1},
            .dofStep = static_cast<int16_t>(dofStep + dofStep * band / 2),
            .modelSlope = 1,
            .stepScale = 1,
        };
        filter.horizontalTaps[band] = 8192;
        config.bandPassA[band] = filter;
        config.bandPassB[band] = filter;
        config.horizontalIir[band] = {low, high, {4096, 0, -4096, 0, -4096, 2048}};
        config.verticalIir[band] = config.horizontalIir[band];
    }
    return config;
}
