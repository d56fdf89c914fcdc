#pragma once

// Scene scores taken from a frame's four colour histograms (three colour channels and luma,
// 256 bins each), and the motion table of an averaging run of the temporal filter.

#include <cstddef>
#include <cstdint>

namespace algocontrol {

inline constexpr size_t kSceneHistBins = 256;
using SceneHistograms = const uint32_t (*)[kSceneHistBins];

// The HDR score model of a camera: a constant, then terms each a power of one histogram
// fraction. Kinds 1-3: the fraction of H0, H1, H2 in the term's bin; 5-7: the same over the
// fraction in bin 255; others count 0. Six terms, as many as a camera's parameters hold.
inline constexpr size_t kHdrTerms = 6;
struct sHdrScoreModel {
    float hdrBias;
    int16_t hdrTermCount;
    int16_t hdrTermKind[kHdrTerms];
    uint16_t hdrTermBin[kHdrTerms];
    float hdrTermWeight[kHdrTerms];
    float hdrExponent;
};

// The HDR score of H0-H2 on channel `ch`, 0 to 1; -1 for a channel without a model.
float CalculateHDRScore(uint64_t ch, const sHdrScoreModel& model, SceneHistograms h);

// Whether H3 shows a shadowed scene: 1 or 0; -1 for a channel without a model. `platform` picks
// the tables of platform 174.
float CalculateHDRShadowScore(uint64_t ch, uint32_t platform, SceneHistograms h,
                              float shadowLinTerm, float shadowBoost, float shadowLevel);

// Fills `count` entries with n / (n + 1) in 16-bit fixed point after n averaged frames; returns
// the end of the table.
uint16_t* MakeAverageMotiontable(uint16_t* table, uint32_t count, uint32_t frames);

}  // namespace algocontrol
