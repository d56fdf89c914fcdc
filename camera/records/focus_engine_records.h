// The records that the contrast focus engine and the focus filter hand each other: the
// multi-window selection's configuration and diagnostics, and the engine's state names.
#pragma once

#include <cstdint>

#include "camera/abi/statistics.h"

inline constexpr uint32_t kFocusFilterCount = 10;  // The filter bank: filters 0 to 9.
inline constexpr uint32_t kFocusScanIndices = 256;
inline constexpr uint32_t kFocusGravityEntries = 65;

// How the tensor selection turns its confident windows into one position. Any other value acts as
// kBestWindow.
enum eAFTensorBestPosSelectMode : uint32_t {
    kAFTensorBestWindow = 0,
    kAFTensorPercentile = 1,
    kAFTensorMedian = 2,
};

// The kind of a peak-tracking run; the engine only stores and reports it.
enum eAFPeakTrackingType : uint32_t {};

enum ePeakTrackingAFState : uint32_t {
    kPeakTrackingIdle = 0,
    kPeakTrackingStart = 1,
    kPeakTrackingProbeReversed = 2,
    kPeakTrackingProbeAgain = 3,
    kPeakTrackingProbing = 4,
    kPeakTrackingStop = 5,
    kPeakTrackingSlopeFound = 6,
    kPeakTrackingEndMet = 7,
    kPeakTrackingClimbing = 8,
    kPeakTrackingToFinal = 9,
    kPeakTrackingArrived = 10,
    kPeakTrackingRecord = 11,
};

// The configuration of the multi-window lens-position selection. The first five fields are the
// matrix mode's, the rest the tensor modes'.
struct MatrixFocusParameters {
    // Matrix mode: the weighted percentile of the sorted window peaks; tensor modes: of the window
    // peak list; early-out tests: the share of the total window weight that must be past its peak.
    uint16_t percentile;
    uint16_t earlyOutDropCount;  // Falling steps after a window's maximum that mark it past.
    uint16_t earlyOutDropRatio;  // Falling: score x 64 < maximum x this (56: below 87.5 %).
    uint16_t minContrast;
    uint16_t defaultPosition;  // When no selection is possible and no override is set.
    float qualityFloor;
    bool altFloorEnable;
    float altQualityFloor;
    eAFTensorBestPosSelectMode bestPosSelectMode;
    uint16_t sceneLevel;  // From the filter; the alternative floor applies at 3 or less.
    bool restrictFilters;
    uint16_t restartThreshold;  // Lux that a scan restart with direction finding needs.
    uint32_t searchPositionCount;
    uint8_t searchPositions[kFocusScanIndices];
    float searchPositionGradient[kFocusScanIndices];
    uint16_t qualityPercentile;
    bool fastProbeFlag;   // Peak tracking probes with its minimum step below 238 frames/s.
    bool mediumStepFlag;  // The scan after direction finding starts with the medium step.
    uint8_t frameMetaFlag;
};

// The diagnostics of the last selection, read by the host.
struct MatrixFocusDebug {
    uint32_t windowPosition[kStatAFWindowCount];  // The window's predicted lens position.
    uint8_t windowWeight[kStatAFWindowCount];
    uint8_t windowIndex[kStatAFWindowCount];
    uint16_t scanPositions[20];
    uint64_t windowScores[320];  // Window after window, at most 20 indices each.
    uint16_t selectedPosition;
    uint16_t windowCount;  // Also `nWin`.
    uint16_t positionCount;
    uint32_t selectedWindow;
    uint8_t windowUsable[kStatAFWindowCount];
    uint32_t selectionKind;  // 0 multi-window tensor, 1 single-window scan, 2 peak tracking.
    double curveQuality[kFocusFilterCount][kStatAFWindowCount];
    uint32_t bestCurve[kStatAFWindowCount];
    uint8_t earlyOutPass[kFocusFilterCount];
    uint8_t earlyOutDrops[kFocusFilterCount];
    uint64_t earlyOutThreshold[kFocusFilterCount];
    double blurMQuality[4][kStatAFWindowCount];
    uint8_t blurMEarlyOutPass[2];
    uint8_t blurMEarlyOutDrops[2];
    double blurMEarlyOutThreshold[2];
};
