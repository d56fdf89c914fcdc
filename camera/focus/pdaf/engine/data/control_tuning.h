// SYNTHETIC DATA. The focus controller's control blocks and the ROI manager's object records are
// per-sensor tuning that is not available here; these stand-ins are chosen so that phase
// detection converges, not measured:
// - control: the focus filter goes straight to the target (approach weight 1 at every distance,
//   move factor 0: no smoothing off target), at most 32 lens codes a frame at 30 fps and above
//   (24 at 15 fps), and a step of at least 1 code, so that a lens one code off still moves.
// - objects: faces count from 192 x 192 pixels, with the default ROI added in video; humans,
//   pets and saliency are disabled; no size check.
// Replace them with the sensors' tuning.
#pragma once

#include <cstdint>

#include "camera/records/CPDAFResult.h"

namespace PDAF::data {

inline constexpr CurvePoint kApproachCurve[8] = {{0, 1},  {4, 1},  {8, 1},   {16, 1},
                                                 {32, 1}, {64, 1}, {128, 1}, {255, 1}};
inline constexpr CurvePoint kMoveCurve[8] = {{0, 0},  {10, 0}, {15, 0}, {20, 0},
                                             {30, 0}, {60, 0}, {90, 0}, {120, 0}};
inline constexpr CurvePoint kStepCurve[8] = {{0, 24},  {15, 24}, {20, 28},  {30, 32},
                                             {60, 32}, {90, 32}, {120, 32}, {240, 32}};
inline constexpr int16_t kMinStep = 1;
inline constexpr uint16_t kFocusFilterParam = 0;

inline constexpr int32_t kFaceMinArea = 192 * 192;
inline constexpr int32_t kDisabledArea = INT32_MAX;

}  // namespace PDAF::data
