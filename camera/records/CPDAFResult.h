// The phase-detection result of one channel and frame, as the phase-detection filter posts it to
// the focus filter ("ICPDAFToCAF") in a 30,280-byte buffer of the pool "PDAFMetadata". The writer
// leaves the fields it does not fill as the buffer held them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/abi/layout.h"

namespace PDAF {

enum Status : uint32_t {
    kStatusNotAvailable = 0,
    kStatusNoData = 1,
    kStatusTracking = 2,
    kStatusPending = 3,
    kStatusLocked = 4,
};

struct CurvePoint {
    float x;
    float y;
};

// The piecewise-linear y of `points` at x: the segment is the first whose right end lies beyond x
// (the last one when none does), flat beyond both ends; a segment of no width gives its left y.
inline float EstimateCurve(const CurvePoint* points, uint64_t count, float x) {
    if (count == 0)
        return 0.0f;
    if (count == 1)
        return points[0].y;
    uint64_t right = 1;
    while (right < count - 1 && !(points[right].x > x))
        right++;
    const CurvePoint& a = points[right - 1];
    const CurvePoint& b = points[right];
    const float width = b.x - a.x;
    if (width == 0.0f)
        return a.y;
    float t = (x - a.x) / width;
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    // The contrast engine and phase detection evaluate their curves alike to the last bit, in
    // this form.
    return t * b.y + (1.0f - t) * a.y;
}

}  // namespace PDAF

inline constexpr size_t kPDAFApproachPoints = 8;

struct CPDAFResult {
    uint64_t channel;
    PDAF::Status status;
    uint32_t frameNumber;
    float moveFactor;   // The contrast engine's `confidence`: -1 for no target.
    uint16_t focusPos;  // Its `directPos`: reported as it is with statuses 0, 1 and 4.
    uint16_t focusPosGoal;
    float targetPosition;  // Its `target`: the lens position plus the measured defocus.
    uint16_t minStep;      // Its `nearLimit`, lens codes.
    uint16_t maxStep;      // Its `maxMove`, lens codes.
    uint16_t focusFilterParam;
    uint8_t reserved34[2];
    PDAF::CurvePoint approachCurve[kPDAFApproachPoints];  // Its blend curve.
    uint16_t validPercent;
    uint16_t auxPercent;
    uint8_t focusStable;  // Its `flag`.
    uint8_t forcedTrigger;
    uint8_t searchPos[32];
    int16_t searchPosCount;
    uint8_t muteFocusHint;
    uint8_t marginalTracking;
    uint8_t reserved142[2];
    uint8_t roiType;
    uint8_t reserved145[3];
    int32_t roiIndex;        // Always -1.
    int32_t roiRects[3][4];  // Thousandths of the readout window: x, y, width, height.
    uint8_t debug[25912];    // Starts with its u16 count; 0 when the channel keeps none.
    uint8_t focusMap[4144];  // Its first byte is 0 when the map holds no data.
    int32_t afeWindow[4];
    uint16_t verticalMode;
};
static_assert(sizeof(CPDAFResult) == 30280);
ASSERT_OFFSET(CPDAFResult, status, 8);
ASSERT_OFFSET(CPDAFResult, moveFactor, 16);
ASSERT_OFFSET(CPDAFResult, focusPos, 20);
ASSERT_OFFSET(CPDAFResult, targetPosition, 24);
ASSERT_OFFSET(CPDAFResult, minStep, 28);
ASSERT_OFFSET(CPDAFResult, maxStep, 30);
ASSERT_OFFSET(CPDAFResult, focusFilterParam, 32);
ASSERT_OFFSET(CPDAFResult, approachCurve, 36);
ASSERT_OFFSET(CPDAFResult, validPercent, 100);
ASSERT_OFFSET(CPDAFResult, focusStable, 104);
ASSERT_OFFSET(CPDAFResult, searchPos, 106);
ASSERT_OFFSET(CPDAFResult, searchPosCount, 138);
ASSERT_OFFSET(CPDAFResult, muteFocusHint, 140);
ASSERT_OFFSET(CPDAFResult, roiType, 144);
ASSERT_OFFSET(CPDAFResult, roiIndex, 148);
ASSERT_OFFSET(CPDAFResult, roiRects, 152);
ASSERT_OFFSET(CPDAFResult, debug, 200);
ASSERT_OFFSET(CPDAFResult, focusMap, 26112);
ASSERT_OFFSET(CPDAFResult, afeWindow, 30256);
ASSERT_OFFSET(CPDAFResult, verticalMode, 30272);
