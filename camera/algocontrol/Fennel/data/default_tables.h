#pragma once

// The hardware tables a channel's register image starts with. Synthetic: each holds the rows we
// know and is otherwise a smooth curve of the right shape, so that measured tables replace them
// without a change of code. No logic reads their values.

#include <array>
#include <cstddef>
#include <cstdint>

namespace algocontrol::fennel {

inline constexpr size_t kCurveEntries = 257;
inline constexpr size_t kLatticeNodes = 17;
inline constexpr size_t kLatticeEntries = kLatticeNodes * kLatticeNodes * kLatticeNodes;
inline constexpr size_t kScalerCoefficients = 240;
inline constexpr size_t kReciprocalEntries = 35;

// The vision pipe's raw resize: its target size and the pre-processing's luma weights (of 256).
// Synthetic: the tuning gives none.
inline constexpr uint32_t kRawResizeTarget[2] = {640, 480};
inline constexpr uint8_t kRawResizeLuma[3] = {77, 150, 29};

// Hardware table ids.
inline constexpr uint32_t kTableOutputCurve = 75;
inline constexpr uint32_t kTableToneCurve = 83;
inline constexpr uint32_t kTableColourLattice = 114;
inline constexpr uint32_t kTableScalerCoeffA = 48;
inline constexpr uint32_t kTableScalerCoeffB = 63;
inline constexpr uint32_t kTableReciprocal = 132;

// 0 to 65535, steep at the dark end.
extern const std::array<uint32_t, kCurveEntries> kDefaultOutputCurve;
// 0 to 65536, shallow at the dark end.
extern const std::array<uint32_t, kCurveEntries> kDefaultToneCurve;
// Component c (0 to 2) of the identity lattice: node i of its own axis.
uint16_t LatticeNodeValue(size_t node);
// Entry of component c at lattice index (r, g, b) = ((r x 17) + g) x 17 + b: component 0 follows
// r, 1 follows g, 2 follows b.
extern const std::array<std::array<uint16_t, kLatticeEntries>, 3> kDefaultColourLattice;
// One set for both scalers: 40 phases of six taps, each phase summing to 256.
extern const std::array<int16_t, kScalerCoefficients> kDefaultScalerCoefficients;
extern const std::array<uint32_t, kReciprocalEntries> kDefaultReciprocals;
// The square-root tone curve: 65535 sqrt(i / 256), rounded.
extern const std::array<uint16_t, kCurveEntries> kSqrtToneCurve;
// The raw linearisation for packed raw formats: close to 256 i, a little below it at the dark
// end, 65535 at the top.
extern const std::array<uint32_t, kCurveEntries> kSlinNearIdentity;

}  // namespace algocontrol::fennel
