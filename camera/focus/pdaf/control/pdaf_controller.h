// The decision stage of phase-detection focus, one per channel. After the channel has updated its
// scene for a frame it calls `run` with the frame and the scene's two results and gets the output
// that goes to the focus filter: whether the measurement is usable (TRACKING), must be ignored
// (NO_DATA) or, when focusing locks once done, whether the lock is pending or done; the lens target
// and step limits; when to fall back to a contrast scan (with hysteresis between the enter and
// abort thresholds); and, while phase detection is unusable, when a consistent change of the
// correction defocus justifies a contrast sweep and where it should look.
#pragma once

#include <cstdint>

#include "camera/focus/pdaf/control/pdaf_roi_manager.h"
#include "camera/focus/pdaf/control/pdaf_scene.h"
#include "camera/focus/pdaf/engine/sensor_descr.h"
#include "camera/records/CPDAFResult.h"
#include "camera/records/pdaf_frame_info.h"

namespace PDAF {

// A frame's current method above PDAF means a contrast sweep is running.
enum class FocusMethod : uint32_t { NONE = 0, PDAF = 1, CBAF_ONESHOT = 2, CBAF_PEAKTRACKING = 3 };
enum FocusingMode : uint32_t { CONTINUOUS = 0, LOCK_WHEN_DONE = 1 };
enum FlashState : uint8_t { kFlashOff = 0, kFlashTorch = 1, kFlashPreflash = 2, kFlashStrobe = 3 };

struct FocusingBehavior {
    struct Continuous {
        uint32_t minOnTargetDurationToBeStable;  // ms
        uint32_t reserved[2];
    };
    struct LockWhenDone {
        uint32_t timeLimit;                      // ms
        uint32_t minScanCoverage;                // percent of a full scan of 128 tiles
        uint32_t minOnTargetDurationToBeStable;  // ms
    };
    uint32_t focusingMode;
    uint32_t focusMethods[2];  // in order of preference
    uint8_t lensMotionSpeedHint;
    union {
        Continuous continuousMode;
        LockWhenDone lockWhenDoneMode;
    };
    void print() const;
};

struct Output {
    int32_t status;  // Status
    FrameInfo frameInfo;
    float moveFactor;
    int32_t focusPos;
    int32_t focusPosGoal;
    float targetPosition;  // lens position plus the main defocus
    int32_t minStep;
    int32_t maxStep;
    uint16_t focusFilterParam;
    CurvePoint approachCurve[8];
    uint32_t validPercent;
    uint32_t auxPercent;
    uint8_t focusStable;
    uint8_t forcedTrigger;
    uint8_t available;
    // The measurement missed the confidence or tile thresholds this frame. The correction path
    // rebuilds its no-data output with `available` 1, so a camera that follows another's data
    // reads this instead.
    uint8_t dataMissing;
    uint8_t searchPos[32];
    int16_t searchPosCount;
    uint8_t muteFocusHint;
    uint8_t marginalTracking;
    // Filled by the channel after `run`.
    uint32_t workload;
    uint8_t splitPdFrame;
    uint8_t flowMeasured;
    uint8_t correlated;
    uint8_t shiftMapMeasured;
    uint8_t meanLoad;
    // The channel overwrites these from the scene's in-focus record.
    uint8_t roiType;
    int32_t roiIndex;
    Rect roiRects[3];
};

const char* StatusName(int32_t status);

class Controller {
public:
    struct Params {
        int32_t intent;
        int32_t minLux;
        int32_t confidenceEnter;
        int32_t confidenceAbort;
        int32_t validTilesEnter;
        int32_t validTilesAbort;
        uint8_t dutyCycleScans;
    };
    static constexpr int kHistory = 15;

    Controller();
    virtual ~Controller() = default;

    void reset();
    void setFocusingBehavior(uint64_t timeMs, const FocusingBehavior& behavior);
    Output run(const FocusTuning& tuning, bool lockRequest, Intent intent, const FrameInfo& frame,
               const SceneDefocus& main, const SceneDefocus& corr, int32_t tilesMeasured,
               uint64_t timeMs);

    uint8_t debugFlags;  // bit 6 state lines, bit 7 correction lines
    FocusingBehavior behavior;
    uint64_t inFocusStartTime;
    int32_t inFocusPosition;
    uint8_t fallbackInProgress;
    uint64_t dutyCycleProgress;
    uint64_t dutyCycleLimit;
    uint64_t lockRequestTime;
    uint8_t lockYieldToFallback;
    uint8_t lockDidYieldToFallback;
    uint8_t lockCompleted;
    int32_t lockScanGoal;
    int32_t lockScanRemaining;
    uint8_t forced;  // set by the filter's multi-camera logic
    float averageConfidence;
    float averageValidTiles;
    float history[kHistory];
    uint32_t corrCounter;
    uint32_t triggerCount;
    float stable[6];
    uint32_t stableIndex;
    int32_t minConf;
    int32_t minValid;
    int32_t lastTotalConf;
    int32_t lastTotalValid;
    int32_t max;
    int32_t min;
    int32_t range;
    int32_t max_stable;
    int32_t min_stable;

    // The two steps of `run`.
    struct Begin {
        float moveFactor;
        float targetPosition;
        int32_t minStep;
        int32_t maxStep;
    };
    Begin begin(const Params& params, const FocusTuning::Control& control, bool lockRequest,
                const FrameInfo& frame, const SceneDefocus& main, int32_t tilesMeasured,
                uint64_t timeMs, Intent intent);
    void update(const Params& params, const FrameInfo& frame, const SceneDefocus& main,
                uint64_t timeMs, Output& out);

private:
    void correctionPath(Intent intent, const FrameInfo& frame, const SceneDefocus& corr,
                        const Begin& b, Output& out);
    void bypassPath(Intent intent, const SceneDefocus& corr);
    void clearCorrection();  // the episode and the envelope
    void restartEpisode();
};

// The row of the controller's thresholds for an intent and a frame's lux.
const Controller::Params& ControllerParams(Intent intent, uint16_t lux);

}  // namespace PDAF
