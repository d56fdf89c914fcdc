/*
 * Turns one frame's measured defocus into a lens target, a focus status and, where phase data are
 * too weak, a request for a contrast sweep. Controller::run is the per-frame entry: begin works
 * out the target and advances the timers and scan counters, then update judges confidence and
 * applies the lock or continuous rules. When update ends with no data, correctionPath watches the
 * correction defocus for a lasting shift and may list sweep positions; otherwise bypassPath resets
 * that watch. The steps share member state from frame to frame, so begin must come before update,
 * and frames must arrive in time order. setFocusingBehavior starts a new lock or returns to
 * continuous focusing between frames.
 */
#include "camera/focus/pdaf/control/pdaf_controller.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "camera/focus/pdaf/control/pdaf_rect.h"
#include "kfx/core/CLogger.h"

namespace PDAF {
namespace {

// The rows come in pairs, one pair for each intent, and ControllerParams finds them by position.
// The first row of a pair applies from its light level upwards, and the second takes whatever is
// darker. Adding or reordering rows means changing the row numbers there.
constexpr Controller::Params kParams[] = {
    {VIDEO, 35, 5000, 20000, 4, 6, 0},
    {VIDEO, -1, 5000, 20000, 4, 6, 0},
    {PHOTO, 35, 10000, 20000, 4, 8, 0},
    {PHOTO, -1, 10000, 20000, 4, 8, 0},
};

// Placeholder regions for an output that carries no measured ones; run and correctionPath copy
// them beside a region index of -1.
constexpr Rect kDefaultRoiRects[3] = {{1024, 768, 2048, 1536}, {}, {}};

// The controller's tables know two intents; anything else is treated as a photo.
Intent Known(Intent intent) {
    // The result also indexes the tuning's control table in run, so an unknown value must not get
    // through.
    return intent == VIDEO ? VIDEO : PHOTO;
}

float NoiseLevel(const FrameInfo& f) {
    return f.noiseCoef[2] * f.sensorGain * f.ispGain;
}
float FramesPerSecond(const FrameInfo& f) {
    // The whole part of a rate held in 1/256 frames: 7672, which is 29.97 frames per second, gives
    // 29.
    return static_cast<float>(f.frameRate >> 8);
}
bool HasShiftMap(const FrameInfo& f) {
    return f.shiftMap.columns >= 1 && f.shiftMap.rows >= 1;
}
bool IsTap(uint8_t type) {
    return RoiClass(type) == kClassTap;
}

const char* YesNo(bool b) {
    return b ? "YES" : "NO";
}

const char* FlashName(uint8_t s) {
    switch (s) {
    case kFlashOff:
        return "OFF";
    case kFlashTorch:
        return "TORCH";
    case kFlashPreflash:
        return "PREFLASH";
    case kFlashStrobe:
        return "STROBE";
    default:
        return "UNKNOWN";
    }
}

const char* MethodName(int32_t m) {
    switch (m) {
    case 0:
        return "NONE";
    case 1:
        return "PDAF";
    case 2:
        return "CBAF_ONESHOT";
    case 3:
        return "CBAF_PEAKTRACKING";
    default:
        return "UNKNOWN";
    }
}

// A measurement must exceed a threshold to pass; one equal to it counts as low. The enter pair
// decides when to give up on phase data, and the abort pair, which is higher, decides when a
// running sweep may hand back to it.
struct Thresholds {
    float confidenceEnter;
    float confidenceAbort;
    int64_t tilesEnter;
    int64_t tilesAbort;
};

// Tap and object regions are smaller than ordinary ones: their thresholds follow their size.
Thresholds ThresholdsFor(const Controller::Params& p, const SceneDefocus& main) {
    // Ordinary regions take the fixed limits from the parameter row.
    const unsigned cls = RoiClass(main.roiType);
    if (cls != kClassTap && cls != kClassObject)
        return {static_cast<float>(p.confidenceEnter), static_cast<float>(p.confidenceAbort),
                p.validTilesEnter, p.validTilesAbort};
    // The tile limit is a quarter of a tap region's tiles or a third of an object's, at most 10. A
    // tap region of 24 tiles gets 6 to enter and 12 to abort, with the confidences halved: 10000
    // becomes 5000. One of 4 tiles gets 1 and 2, with the confidences quartered. With no tiles
    // both limits are 0, and zero valid tiles still count as too few.
    const uint32_t total = static_cast<uint32_t>(main.total);
    const uint32_t n = cls == kClassTap ? total / 4 : total / 3;
    const int64_t m = std::min<uint32_t>(n, 10);
    const float scale = m > 1 ? 0.5f : 0.25f;
    return {p.confidenceEnter * scale, p.confidenceAbort * scale, m, 2 * m};
}

constexpr char kDashes[] = "----------------------------------------------";

// The state lines' on-target times and duty cycle, at stage 1 (as update found them) or 2 (as it
// leaves them).
void PrintTiming(unsigned ch, int stage, uint64_t duration, uint64_t start, uint64_t timeMs,
                 bool duty, uint64_t progress, uint64_t limit) {
    CLogger::Print("PDAF:CH%u [%d] %-24s = %15llu\n", ch, stage, "inFocusDuration",
                   static_cast<unsigned long long>(duration));
    CLogger::Print("PDAF:CH%u [%d] %-24s = %15llu\n", ch, stage, "inFocusStartTime",
                   static_cast<unsigned long long>(start));
    CLogger::Print("PDAF:CH%u [%d] %-24s = %15llu\n", ch, stage, "time",
                   static_cast<unsigned long long>(timeMs));
    CLogger::Print("PDAF:CH%u [%d] %-24s = %15s (%03zu/%03zu)\n", ch, stage, "dutyCycle",
                   YesNo(duty), static_cast<size_t>(progress), static_cast<size_t>(limit));
}

}  // namespace

const char* StatusName(int32_t status) {
    switch (status) {
    case kStatusNotAvailable:
        return "N/A";
    case kStatusNoData:
        return "NO_DATA";
    case kStatusTracking:
        return "TRACKING";
    case kStatusPending:
        return "PENDING";
    case kStatusLocked:
        return "LOCKED";
    default:
        return "UNKNOWN";
    }
}

// The reference points into the static table, so it stays valid. For a photo, light level 35
// selects the brighter row and 34 the darker one.
const Controller::Params& ControllerParams(Intent intent, uint16_t lux) {
    const int row = Known(intent) == VIDEO ? 0 : 2;
    return kParams[row].minLux <= lux ? kParams[row] : kParams[row + 1];
}

void FocusingBehavior::print() const {
    if (focusingMode == CONTINUOUS)
        CLogger::Print("focusingMode            = CONTINUOUS\n");
    else if (focusingMode == LOCK_WHEN_DONE)
        CLogger::Print("focusingMode            = LOCK_WHEN_DONE\n");
    CLogger::Print("focusMethods =\n");
    static const char* const kFormats[] = {"  [%zu] = NONE\n", "  [%zu] = PDAF\n",
                                           "  [%zu] = CBAF_ONESHOT\n",
                                           "  [%zu] = CBAF_PEAKTRACKING\n"};
    // Methods above 3 print nothing, which keeps the index inside the four formats.
    for (size_t i = 0; i < 2; i++)
        if (focusMethods[i] <= 3)
            CLogger::Print(kFormats[focusMethods[i]], i);
    CLogger::Print("lensMotionSpeedHint     = %u\n", static_cast<unsigned>(lensMotionSpeedHint));
    if (focusingMode == LOCK_WHEN_DONE) {
        CLogger::Print("lockWhenDoneMode =\n");
        CLogger::Print("timeLimit                     = %u\n", lockWhenDoneMode.timeLimit);
        CLogger::Print("minScanCoverage               = %u\n", lockWhenDoneMode.minScanCoverage);
        CLogger::Print("minOnTargetDurationToBeStable = %u\n",
                       lockWhenDoneMode.minOnTargetDurationToBeStable);
    } else if (focusingMode == CONTINUOUS) {
        CLogger::Print("continuousMode =\n");
        CLogger::Print("minOnTargetDurationToBeStable = %u\n",
                       continuousMode.minOnTargetDurationToBeStable);
    }
}

// Members absent from this list, such as the correction history and its thresholds, get their
// first values from reset in the body.
Controller::Controller()
    : debugFlags(0),
      behavior{},
      inFocusStartTime(0),
      inFocusPosition(0),
      fallbackInProgress(0),
      dutyCycleProgress(0),
      dutyCycleLimit(0),
      lockRequestTime(0),
      lockYieldToFallback(0),
      lockDidYieldToFallback(0),
      lockCompleted(0),
      lockScanGoal(0),
      lockScanRemaining(0) {
    reset();
}

// Makes the correction path collect a new baseline before it can trigger again. The reported max,
// min and range stay as they are; clearCorrection zeroes those as well.
void Controller::restartEpisode() {
    std::fill(std::begin(history), std::end(history), 0.0f);
    std::fill(std::begin(stable), std::end(stable), 0.0f);
    corrCounter = triggerCount = stableIndex = 0;
}

void Controller::clearCorrection() {
    restartEpisode();
    max = min = range = max_stable = min_stable = 0;
}

// Restarts the measurements but leaves the focusing behaviour, the lock's progress and the duty
// cycle alone. An average of -1 means that there is none yet, so the next frame's value is taken
// whole.
void Controller::reset() {
    inFocusStartTime = 0;
    forced = 0;
    clearCorrection();
    lastTotalConf = lastTotalValid = 0;
    minConf = 1500;
    minValid = 4;
    averageConfidence = averageValidTiles = -1;
}

// Each call starts afresh: the lock's latches are dropped and the on-target time begins again,
// even if the same behaviour is set twice.
void Controller::setFocusingBehavior(uint64_t timeMs, const FocusingBehavior& b) {
    if (debugFlags & 0x40)
        b.print();
    behavior = b;
    if (b.focusingMode == LOCK_WHEN_DONE) {
        lockRequestTime = timeMs;
        const uint32_t c = b.lockWhenDoneMode.minScanCoverage;
        // Coverage is a percentage of 128 tiles, so 50 becomes 64 tiles. Below 13 percent the goal
        // is held at 16 tiles, because 12 percent would give only 15.
        lockScanGoal = lockScanRemaining = c < 13 ? 16 : static_cast<int32_t>(c * 128 / 100);
    } else if (b.focusingMode == CONTINUOUS) {
        lockRequestTime = 0;
        lockScanGoal = lockScanRemaining = 0;
    }
    lockYieldToFallback = lockDidYieldToFallback = lockCompleted = 0;
    inFocusStartTime = 0;
}

// Prepares the frame for update: computes the target and step limits, and updates the members that
// update reads, namely the on-target start time, the sweep flag, the duty-cycle count and the
// tiles a lock still has to scan.
Controller::Begin Controller::begin(const Params& params, const FocusTuning::Control& control,
                                    bool lockRequest, const FrameInfo& frame,
                                    const SceneDefocus& main, int32_t tilesMeasured,
                                    uint64_t timeMs, Intent intent) {
    Begin b{};
    const float x = FramesPerSecond(frame);
    const float noise = NoiseLevel(frame);
    const float lens = frame.lensPosition;
    const float target = main.defocus + lens;
    b.targetPosition = target;
    b.minStep = control.minStep;
    // The curve may fall below the minimum step, so the maximum is raised to it and the two never
    // cross.
    b.maxStep = std::max(SaturateS32(EstimateCurve(control.stepCurve, 8, x)), b.minStep);
    b.moveFactor = EstimateCurve(control.moveCurve, 8, control.useNoiseLevel ? noise : x);
    float tol = 1;
    // With a shift map the curve's factor may be replaced. Photos take one of two fixed values by
    // noise. Video changes only above noise 10, where it takes a fifth of the frame rate and
    // accepts a wider error, 1.8 lens codes instead of 1.
    if (HasShiftMap(frame)) {
        if (intent == VIDEO) {
            if (noise > 10) {
                b.moveFactor = x / 5;
                tol = 1.8f;
            }
        } else {
            b.moveFactor = noise > 10 ? 2.8f : 2.3f;
        }
    }
    // A lens resting at an end stop is on target when the target lies at or beyond that end, since
    // it can go no further: at 255 a target of 300 counts as reached. In between, the distance
    // decides: at 100 a defocus of 0.8 is within the tolerance of 1.
    const bool onTarget = (target <= 0 && frame.lensPosition == 0) ||
                          (target >= 255 && frame.lensPosition == 255) ||
                          (target > 0 && target < 255 && std::fabs(lens - target) <= tol);
    if (onTarget) {
        // This replaces whichever factor was chosen above; at 30 frames per second it is 10.
        b.moveFactor = x / 3;
        inFocusPosition = frame.lensPosition;
        // Zero means off target, so the time is stored only on the first frame of a run on target,
        // and one frame off target restarts the count.
        if (inFocusStartTime == 0)
            inFocusStartTime = timeMs;
    } else {
        inFocusStartTime = 0;
    }
    // Methods 2 and 3 are the contrast sweeps. While one runs, the duty-cycle count is held at its
    // start, so the wait it measures begins when the sweep ends.
    fallbackInProgress = frame.focusMethod > 1;
    if (fallbackInProgress) {
        dutyCycleProgress = 0;
        dutyCycleLimit = uint64_t{params.dutyCycleScans} * 128;
    }
    dutyCycleProgress += static_cast<uint64_t>(std::max(tilesMeasured, 0));
    if (behavior.focusingMode == LOCK_WHEN_DONE) {
        if (lockRequest)
            lockRequestTime = timeMs;
        // If the coverage asked for has grown, goal and remainder grow by the same amount, so
        // tiles already measured still count: a goal of 64 with 20 left, raised to 128, leaves 84.
        // A smaller coverage does not shorten the scan.
        const int32_t c =
            static_cast<int32_t>(behavior.lockWhenDoneMode.minScanCoverage * 128 / 100);
        if (c > lockScanGoal) {
            lockScanRemaining += c - lockScanGoal;
            lockScanGoal = c;
        }
        lockScanRemaining = std::max(0, lockScanRemaining - tilesMeasured);
    }
    return b;
}

// Decides the status and lens hold from the state begin left behind. The caller presets the status
// to tracking and the positions to the frame's own; this method changes them only where a rule
// below says so.
void Controller::update(const Params& params, const FrameInfo& frame, const SceneDefocus& main,
                        uint64_t timeMs, Output& out) {
    const unsigned ch = frame.channel;
    const Thresholds th = ThresholdsFor(params, main);
    const float conf = static_cast<float>(main.totalConf);
    // The two limits give hysteresis. With 10000 and 20000, a confidence of 15000 keeps phase
    // tracking going, but during a sweep it is still too low to take over again. Tiles follow the
    // same scheme.
    const bool confidenceLow =
        conf <= th.confidenceEnter || (conf <= th.confidenceAbort && fallbackInProgress);
    const bool tilesLow = main.totalValid <= th.tilesEnter ||
                          (main.totalValid <= th.tilesAbort && fallbackInProgress);
    out.available = !(confidenceLow || tilesLow);
    out.dataMissing = !out.available;
    // Keeps the divisor at 1 or more when the region has no tiles. For 30 valid tiles of 40 the
    // result is 75.
    const int64_t total = main.total < 2 ? 1 : main.total;
    out.validPercent = static_cast<uint32_t>(int64_t{main.totalValid} * 100 / total);
    // A forced fallback reports no data however good the measurement is, while the available flag
    // still tells how good it was.
    const bool useFallback = confidenceLow || tilesLow || forced;
    if (useFallback)
        out.status = kStatusNoData;
    // Taken before the lock rules below may zero the start time, so this frame is judged by the
    // time that begin left.
    const uint64_t inFocusDuration = inFocusStartTime != 0 ? timeMs - inFocusStartTime : 0;
    // A limit of zero switches the duty cycle off.
    const bool dutyCycleHit = dutyCycleLimit != 0 && dutyCycleProgress <= dutyCycleLimit;
    const bool trace = debugFlags & 0x40;

    if (trace) {
        CLogger::Print("PDAF:CH%u %s\n", ch, kDashes);
        CLogger::Print("PDAF:CH%u [0] %-24s = %15d (enter:%06d, abort:%06d)\n", ch, "confidence",
                       main.totalConf, static_cast<int>(th.confidenceEnter),
                       static_cast<int>(th.confidenceAbort));
        CLogger::Print("PDAF:CH%u [0] %-24s = %15d (enter:%06d, abort:%06d)\n", ch, "validTiles",
                       main.totalValid, static_cast<int>(th.tilesEnter),
                       static_cast<int>(th.tilesAbort));
        CLogger::Print("PDAF:CH%u [0] %-24s = %15.3f\n", ch, "sensorGain",
                       double(frame.sensorGain));
        CLogger::Print("PDAF:CH%u [0] %-24s = %15s\n", ch, "isTapToFocus",
                       YesNo(IsTap(main.roiType)));
        CLogger::Print("PDAF:CH%u [0] %-24s = %15s\n", ch, "isObjectFocus",
                       YesNo(RoiClass(main.roiType) == kClassObject));
        CLogger::Print("PDAF:CH%u [0] %-24s = %15s\n", ch, "fallbackInProgress",
                       YesNo(fallbackInProgress));
        CLogger::Print("PDAF:CH%u [0] %-24s = %15s\n", ch, "useFallback", YesNo(useFallback));
        CLogger::Print("PDAF:CH%u [0] %-24s   %15s\n", ch, "         confidence =>",
                       YesNo(confidenceLow));
        CLogger::Print("PDAF:CH%u [0] %-24s   %15s\n", ch, "              tiles =>",
                       YesNo(tilesLow));
        CLogger::Print("PDAF:CH%u [0] %-24s   %15s\n", ch, "             forced =>", YesNo(forced));
        CLogger::Print("PDAF:CH%u [0] %-24s = %15s\n", ch, "flashState",
                       FlashName(frame.flashState));
        CLogger::Print("PDAF:CH%u [0] %-24s = %15s\n", ch, "flashFocusCanStart",
                       YesNo(frame.flashFocusCanStart));
        CLogger::Print("PDAF:CH%u [0] %-24s = %15s\n", ch, "status", StatusName(out.status));
        CLogger::Print("PDAF:CH%u [0] %-24s = %15s\n", ch, "method", MethodName(frame.focusMethod));
        CLogger::Print("PDAF:CH%u %s\n", ch, kDashes);
        PrintTiming(ch, 1, inFocusDuration, inFocusStartTime, timeMs, dutyCycleHit,
                    dutyCycleProgress, dutyCycleLimit);
        CLogger::Print("PDAF:CH%u [1] %-24s = %15s\n", ch, "forcedTrigger",
                       YesNo(out.forcedTrigger));
        CLogger::Print("PDAF:CH%u [1] %-24s = %15s\n", ch, "focusStable", YesNo(out.focusStable));
        CLogger::Print("PDAF:CH%u [1] %-24s = %15d\n", ch, "focusPos", out.focusPos);
        CLogger::Print("PDAF:CH%u [1] %-24s = %15d\n", ch, "focusPosGoal", out.focusPosGoal);
        CLogger::Print("PDAF:CH%u [1] %-24s = %15s\n", ch, "status", StatusName(out.status));
    }

    const auto holdLens = [&] { out.focusPos = out.focusPosGoal = frame.lensPosition; };
    // Completes the output for the status reached so far. While tracking, the lens positions and
    // stability already in the output stand.
    const auto byStatus = [&](bool lockMode) {
        switch (out.status) {
        case kStatusNotAvailable:
        case kStatusNoData:
            holdLens();
            out.focusStable = 0;
            out.forcedTrigger = lockMode ? !lockDidYieldToFallback : 0;
            break;
        case kStatusTracking:
            out.forcedTrigger = 0;
            break;
        case kStatusPending:
            out.focusStable = out.forcedTrigger = 0;
            break;
        case kStatusLocked:
            holdLens();
            out.focusStable = 1;
            out.forcedTrigger = 0;
            break;
        default:
            break;
        }
    };

    if (behavior.focusingMode == LOCK_WHEN_DONE) {
        const FocusingBehavior::LockWhenDone& lw = behavior.lockWhenDoneMode;
        out.focusStable = inFocusDuration >= lw.minOnTargetDurationToBeStable;
        // Latches once a sweep has started after the lock yielded to it. From then on the lock
        // stops asking for a sweep, so one lock does not start a second.
        lockDidYieldToFallback |= lockYieldToFallback && fallbackInProgress;
        bool pending = false, completeNow = false;
        // Counted from the latest lock request, since begin moves the request time forward
        // whenever a new one arrives.
        const bool timedOut = timeMs - lockRequestTime > lw.timeLimit;
        if (!forced) {
            // A lock waits until enough tiles are scanned, and also through a preflash in which
            // focusing cannot start yet and there are no data. When the fallback is forced, both
            // waiting and completion are skipped, so the lock yields at once unless it has already
            // completed.
            pending = lockScanRemaining != 0 ||
                      (frame.flashFocusCanStart == 0 && frame.flashState == kFlashPreflash &&
                       out.status == kStatusNoData);
            completeNow = timedOut || (out.focusStable && !lockYieldToFallback);
        }
        if (trace) {
            CLogger::Print("PDAF:CH%u [1] %-24s = %15d\n", ch, "lockTimeLimit",
                           static_cast<int>(lw.timeLimit));
            CLogger::Print("PDAF:CH%u [1] %-24s = %15llu\n", ch, "lockRequestTime",
                           static_cast<unsigned long long>(lockRequestTime));
            CLogger::Print("PDAF:CH%u [1] %-24s = %15d (goal:%06d)\n", ch, "lockScanRemaining",
                           lockScanRemaining, lockScanGoal);
            CLogger::Print("PDAF:CH%u [1] %-24s = %15s\n", ch, "lockYieldToFallback",
                           YesNo(lockYieldToFallback));
            CLogger::Print("PDAF:CH%u [1] %-24s = %15s\n", ch, "lockDidYieldToFallback",
                           YesNo(lockDidYieldToFallback));
            CLogger::Print("PDAF:CH%u [1] %-24s = %15s\n", ch, "lockCompleted",
                           YesNo(lockCompleted));
            CLogger::Print("PDAF:CH%u %s\n", ch, kDashes);
            CLogger::Print("PDAF:CH%u [2] %-24s = %15s\n", ch, "focusingMode", "LOCK_WHEN_DONE");
        }
        // Completion is latched before the yield is decided. In the other order, a lock that times
        // out on weak data would still ask for a sweep on that same frame.
        lockCompleted |= completeNow;
        lockYieldToFallback |= useFallback && !lockCompleted && !pending;
        // Time on target counts only once the scan is covered, so a lens that was already in place
        // does not complete the lock on earlier frames.
        if (lockScanRemaining != 0)
            inFocusStartTime = 0;
        // The order of these branches is the priority. A lock that completes during the wait is
        // latched but reported only after the wait ends, and a lock that has yielded keeps
        // reporting no data even if it times out later.
        if (pending) {
            out.status = kStatusPending;
            out.focusStable = out.forcedTrigger = 0;
        } else if (lockYieldToFallback) {
            out.status = kStatusNoData;
            out.focusStable = 0;
            out.forcedTrigger = !lockDidYieldToFallback;
            holdLens();
        } else if (lockCompleted) {
            out.status = kStatusLocked;
            out.focusStable = 1;
            out.forcedTrigger = 0;
            holdLens();
        } else {
            byStatus(true);
        }
        if (trace) {
            CLogger::Print("PDAF:CH%u [2] %-24s = %15s\n", ch, "lockYieldToFallback",
                           YesNo(lockYieldToFallback));
            CLogger::Print("PDAF:CH%u [2] %-24s = %15s\n", ch, "lockCompleted",
                           YesNo(lockCompleted));
            CLogger::Print("PDAF:CH%u [2] %-24s = %15s\n", ch, "lockTimeout", YesNo(timedOut));
        }
    } else {
        out.focusStable = inFocusDuration >= behavior.continuousMode.minOnTargetDurationToBeStable;
        // Clears what an earlier lock left, so that none of it carries over into continuous
        // focusing.
        lockYieldToFallback = lockDidYieldToFallback = lockCompleted = 0;
        lockRequestTime = 0;
        lockScanGoal = lockScanRemaining = 0;
        byStatus(false);
        if (trace) {
            CLogger::Print("PDAF:CH%u %s\n", ch, kDashes);
            CLogger::Print("PDAF:CH%u [2] %-24s = %15s\n", ch, "focusingMode", "CONTINUOUS");
        }
    }

    bool dutyCycleTaken = false;
    if (behavior.focusingMode != LOCK_WHEN_DONE) {
        // After a sweep the lens rests until more tiles than the limit have been measured. With a
        // limit of 256 and 100 tiles a frame, the last sweep frame makes 100 and the next 200,
        // both held; the third makes 300, which ends the wait and clears both counters. This runs
        // after the status rules because it overrides them.
        if (dutyCycleHit) {
            dutyCycleTaken = true;
            inFocusStartTime = 0;
            out.status = kStatusNoData;
            out.focusStable = 0;
            holdLens();
        } else {
            dutyCycleProgress = dutyCycleLimit = 0;
        }
    }
    // The lens stays where it is while the strobe fires, whatever the status chosen above.
    if (frame.flashState == kFlashStrobe)
        holdLens();
    if (fallbackInProgress)
        inFocusPosition = frame.lensPosition;

    // A running average in which the new frame weighs one sixteenth: 16000 followed by 8000 gives
    // 15500. A negative average is replaced outright.
    averageConfidence = averageConfidence < 0
                            ? static_cast<float>(main.totalConf)
                            : (averageConfidence * 15 + static_cast<float>(main.totalConf)) / 16;
    averageValidTiles = averageValidTiles < 0
                            ? static_cast<float>(main.totalValid)
                            : (averageValidTiles * 15 + static_cast<float>(main.totalValid)) / 16;
    // Tracking is marginal when confidence and tiles are both near the abort limits and have not
    // just dropped. With limits of 20000 and 8, that means at most 22000 and 10, with the averages
    // no more than 7333 and 3 above the present values. A sudden fall therefore does not count as
    // marginal.
    const int64_t cA = static_cast<int64_t>(double(th.confidenceAbort) * 1.1);
    const int64_t tA = static_cast<int64_t>(double(th.tilesAbort) * 1.25);
    out.marginalTracking =
        out.status == kStatusTracking && main.totalConf <= cA && main.totalValid <= tA &&
        static_cast<int64_t>(averageConfidence - static_cast<float>(main.totalConf)) <= cA / 3 &&
        static_cast<int64_t>(averageValidTiles - static_cast<float>(main.totalValid)) <= tA / 3;

    if (trace) {
        const uint64_t sinceStart = inFocusStartTime != 0 ? timeMs - inFocusStartTime : 0;
        CLogger::Print("PDAF:CH%u [2] %-24s = %15s\n", ch, "bypass",
                       YesNo(behavior.focusMethods[0] != static_cast<uint32_t>(FocusMethod::PDAF)));
        PrintTiming(ch, 2, sinceStart, inFocusStartTime, timeMs, dutyCycleTaken, dutyCycleProgress,
                    dutyCycleLimit);
        CLogger::Print("PDAF:CH%u [2] %-24s = %15s\n", ch, "forcedTrigger",
                       YesNo(out.forcedTrigger));
        CLogger::Print("PDAF:CH%u [2] %-24s = %15s\n", ch, "available", YesNo(out.available));
        CLogger::Print("PDAF:CH%u [2] %-24s = %15s\n", ch, "focusStable", YesNo(out.focusStable));
        CLogger::Print("PDAF:CH%u [2] %-24s = %15d\n", ch, "focusPos", out.focusPos);
        CLogger::Print("PDAF:CH%u [2] %-24s = %15s\n", ch, "status", StatusName(out.status));
        CLogger::Print("PDAF:CH%u %s\n", ch, kDashes);
    }
}

// Handles one frame and returns its whole output. The state it leaves is the starting point for
// the next frame, so each frame should be passed once.
Output Controller::run(const FocusTuning& tuning, bool lockRequest, Intent intent,
                       const FrameInfo& frame, const SceneDefocus& main, const SceneDefocus& corr,
                       int32_t tilesMeasured, uint64_t timeMs) {
    // Must come first, because the intent indexes the tuning table below.
    intent = Known(intent);
    const Params& params = ControllerParams(intent, frame.lux);
    const FocusTuning::Control& control = tuning.control[IsTap(main.roiType) ? 1 : 0][intent];
    const Begin b = begin(params, control, lockRequest, frame, main, tilesMeasured, timeMs, intent);

    Output out{};
    out.status = kStatusTracking;
    out.frameInfo = frame;
    out.moveFactor = b.moveFactor;
    out.targetPosition = b.targetPosition;
    out.minStep = b.minStep;
    out.maxStep = b.maxStep;
    out.focusPos = frame.lensPosition;
    out.focusPosGoal = frame.lensPositionGoal;
    out.focusFilterParam = control.focusFilterParam;
    std::memcpy(out.approachCurve, control.approachCurve, sizeof(out.approachCurve));
    out.validPercent = out.auxPercent = 100;
    out.available = 1;
    out.roiType = NOTSET;
    out.roiIndex = -1;
    std::memcpy(out.roiRects, kDefaultRoiRects, sizeof(out.roiRects));

    update(params, frame, main, timeMs, out);

    // Tap regions and preflash frames never enter the correction path, even without data.
    if (out.status == kStatusNoData && !IsTap(main.roiType) && frame.flashState != kFlashPreflash) {
        correctionPath(intent, frame, corr, b, out);
        return out;
    }
    if (debugFlags & 0x80)
        CLogger::Print(
            "PDAF:CH%u:Corr [0] bypassed  (flow != NO_DATA) = %s isTapToFocus = %s "
            "isPreFlash = %s\n",
            static_cast<unsigned>(frame.channel), out.status != kStatusNoData ? "Y" : "N",
            main.roiType == TAP ? "Y" : "N", frame.flashState == kFlashPreflash ? "Y" : "N");
    bypassPath(intent, corr);
    return out;
}

// Runs on frames that do not need the correction path. It drops the collected baseline, so the
// next loss of data starts a new one, and it sets the lower of the two confidence levels.
void Controller::bypassPath(Intent intent, const SceneDefocus& corr) {
    clearCorrection();
    lastTotalConf = corr.totalConf;
    lastTotalValid = corr.totalValid;
    minConf = intent == VIDEO ? 2250 : 1500;
    minValid = intent == VIDEO ? 6 : 4;
}

namespace {

// The lens positions of a requested sweep: from the end the lens is near, or from the lens
// towards where the correction defocus went.
void FillSearch(int p, bool upwards, Output& out) {
    int n = 0;
    const auto put = [&](int v) {
        // The longest list below has 14 entries, so this bound is only a guard for the array and
        // the count.
        if (n < 32)
            out.searchPos[n++] = static_cast<uint8_t>(v);
    };
    // Near an end the sweep covers the full range from that end: 255, 235 and so on to 15, then 0.
    if (p >= 236) {
        for (int v = 255; v >= 15; v -= 20)
            put(v);
        put(0);
    } else if (p < 20) {
        for (int v = 0; v <= 240; v += 20)
            put(v);
        put(255);
    } else if (upwards) {
        // From 100 this gives 100, 120 up to 240, then 255: nine positions. Stopping at 254 keeps
        // 255 from being listed twice, as it would be from 235. The downward loop stops at 1 for
        // the same reason with 0.
        for (int v = p; v <= 254; v += 20)
            put(v);
        put(255);
    } else {
        for (int v = p; v >= 1; v -= 20)
            put(v);
        put(0);
    }
    out.searchPosCount = static_cast<int16_t>(n);
}

void PrintSearch(unsigned ch, Intent intent, const Output& out) {
    const int n = out.searchPosCount;
    CLogger::Print("PDAF:CH%u:Corr [2] triggering contrast AF, intent = %d pos[%d] = [\n", ch,
                   static_cast<int>(intent), n);
    const uint8_t* v = out.searchPos;
    int i = 0;
    // Full rows of five come first, and the bracket closes here only when nothing is left over.
    // Nine positions print one row here and the last four in the switch.
    for (; i + 5 <= n; i += 5)
        CLogger::Print("PDAF:CH%u:Corr [2]  %3d, %3d, %3d, %3d, %3d%s\n", ch, v[i], v[i + 1],
                       v[i + 2], v[i + 3], v[i + 4], i + 5 == n ? " ]" : "");
    switch (n - i) {
    case 1:
        CLogger::Print("PDAF:CH%u:Corr [2]  %3d ]\n", ch, v[i]);
        break;
    case 2:
        CLogger::Print("PDAF:CH%u:Corr [2]  %3d, %3d ]\n", ch, v[i], v[i + 1]);
        break;
    case 3:
        CLogger::Print("PDAF:CH%u:Corr [2]  %3d, %3d, %3d ]\n", ch, v[i], v[i + 1], v[i + 2]);
        break;
    case 4:
        CLogger::Print("PDAF:CH%u:Corr [2]  %3d, %3d, %3d, %3d ]\n", ch, v[i], v[i + 1], v[i + 2],
                       v[i + 3]);
        break;
    default:
        break;
    }
}

}  // namespace

// Looks for a scene change while phase data are missing. Five frames form a baseline of the
// correction defocus; later frames are compared with it, and a shift that is confident, steady and
// repeated fills the sweep list. The closing test then decides whether the evidence is worth
// keeping.
void Controller::correctionPath(Intent intent, const FrameInfo& frame, const SceneDefocus& corr,
                                const Begin& b, Output& out) {
    const unsigned ch = frame.channel;
    const bool trace = debugFlags & 0x80;
    // The output is rebuilt from zero, and of what update wrote only this flag is kept. The step
    // limits and the approach curve therefore stay zero on this path.
    const uint8_t dataMissing = out.dataMissing;
    out = {};
    out.dataMissing = dataMissing;
    out.status = kStatusNoData;
    out.frameInfo = frame;
    out.focusPos = out.focusPosGoal = frame.lensPosition;
    out.targetPosition = frame.lensPosition;
    out.moveFactor = b.moveFactor;
    out.focusFilterParam = 0xFFFF;
    out.validPercent = out.auxPercent = 100;
    out.available = 1;
    out.roiType = NOTSET;
    out.roiIndex = -1;
    std::memcpy(out.roiRects, kDefaultRoiRects, sizeof(out.roiRects));
    max = min = range = max_stable = min_stable = 0;
    if (trace) {
        CLogger::Print("PDAF:CH%u:Corr [0] running  defocus = %f focusPos = %d focusMethod = %d\n",
                       ch, double(corr.defocus), static_cast<int>(frame.lensPosition),
                       static_cast<int>(frame.focusMethod));
        CLogger::Print(
            "PDAF:CH%u:Corr [0] running  totalConf = %d totalValid = %d total = %d minConf = %d "
            "minValid = %d corrhisto = %d\n",
            ch, corr.totalConf, corr.totalValid, corr.total, minConf, minValid,
            static_cast<int>(corr.corrHisto));
    }

    fallbackInProgress = frame.focusMethod > 1;
    if (fallbackInProgress) {
        if (trace)
            CLogger::Print("PDAF:CH%u:Corr [1] contrast sweep in progress\n", ch);
        // A sweep moves the lens, which makes the old baseline useless. The last totals are not
        // refreshed here, so the confidence test at the end uses those from before the sweep.
        restartEpisode();
    } else {
        lastTotalConf = corr.totalConf;
        lastTotalValid = corr.totalValid;
        if (corrCounter < 5) {
            triggerCount = 0;
            std::fill(std::begin(stable), std::end(stable), 0.0f);
            stableIndex = 0;
            // Fills entries 0 to 4, after which the baseline stays fixed until the episode
            // restarts.
            history[corrCounter] = corr.defocus;
        } else {
            float hi = -255, lo = 255, hiStable = -255, loStable = 255;
            // The first baseline sample is left out of the limits.
            for (int i = 1; i < 5; i++) {
                hi = std::max(hi, history[i]);
                lo = std::min(lo, history[i]);
            }
            // The spread of the last four samples is taken before the current one is stored;
            // otherwise the current sample would be compared with itself and would pass as steady
            // every time.
            for (int i = 0; i < 4; i++) {
                hiStable = std::max(hiStable, stable[i]);
                loStable = std::min(loStable, stable[i]);
            }
            stable[stableIndex] = corr.defocus;
            stableIndex = (stableIndex + 1) % 4;
            const int p = frame.lensPosition;
            // The shift needed grows with the lens position, and in video also in the dark: four
            // times below light level 6, then falling to the plain value at 10. At lens 120 and
            // level 7 the factor is 2.8, so 18 becomes 50.
            int r = p > 150 ? 20 : p > 100 ? 18 : p > 65 ? 16 : p > 45 ? 14 : 12;
            if (intent == VIDEO) {
                const int lux = frame.lux;
                const double f = lux < 6 ? 4.0 : lux <= 9 ? 7.0 - 3.0 * lux / 5 : 1.0;
                r = static_cast<int>(r * f);
            }
            max = SaturateS32(hi);
            min = SaturateS32(lo);
            range = r;
            max_stable = SaturateS32(hiStable);
            min_stable = SaturateS32(loStable);
            const float d = corr.defocus;
            // With a baseline of 2 to 6 and a range of 18, the defocus must exceed 24 or fall
            // below -16.
            const bool outside = d > hi + r || d < lo - r;
            // The sample must also lie less than 15 beyond the recent spread on either side. One
            // frame that fails any condition sets the count back to zero, so only consecutive
            // frames add up.
            if (outside && corr.totalConf >= minConf && corr.totalValid >= minValid &&
                d < hiStable + 15 && d > loStable - 15 && corr.corrHisto)
                triggerCount++;
            else
                triggerCount = 0;
            if (trace) {
                CLogger::Print(
                    "PDAF:CH%u:Corr [1] defocus = %f max = %f min = %f range = %d triggerCount = "
                    "%d counter = %d\n",
                    ch, double(d), double(hi), double(lo), r, static_cast<int>(triggerCount),
                    static_cast<int>(corrCounter));
                CLogger::Print(
                    "PDAF:CH%u:Corr [1] totalConf = %d totalValid = %d total = %d minConf = %d "
                    "minValid = %d\n",
                    ch, corr.totalConf, corr.totalValid, corr.total, minConf, minValid);
                CLogger::Print(
                    "PDAF:CH%u:Corr [1] max_stable = %f min_stable = %f stableCount = %d\n", ch,
                    double(hiStable), double(loStable), static_cast<int>(stableIndex));
            }
            // The counter is tested before it is incremented, so the twelfth frame of an episode
            // is the earliest that can trigger, even if five matching frames came sooner.
            if (triggerCount >= 5 && corrCounter >= 11) {
                FillSearch(frame.lensPosition, d > hi + r, out);
                out.forcedTrigger = 1;
                if (trace)
                    PrintSearch(ch, intent, out);
            }
        }
        corrCounter++;
        out.focusStable = 0;
        out.status = kStatusNoData;
        out.focusPosGoal = frame.lensPosition;
    }

    // The thresholds have hysteresis. A photo needs 1500 and 4 tiles to stay confident, but once
    // it falls short it needs 2500 and 6 to recover; video uses 2250 and 6, then 3750 and 9.
    // Falling short also discards the baseline. A sweep requested on this frame is not lost here,
    // because its trigger already required the same totals to pass.
    if (lastTotalConf < minConf || lastTotalValid < minValid) {
        restartEpisode();
        minConf = intent == VIDEO ? 3750 : 2500;
        minValid = intent == VIDEO ? 9 : 6;
        out.muteFocusHint = 0;
        out.searchPosCount = 0;
        std::memset(out.searchPos, 0, sizeof(out.searchPos));
        if (trace)
            CLogger::Print(
                "PDAF:CH%u:Corr [3] not confident, muteFocusHint = false, searchPosCount = 0\n",
                ch);
    } else {
        minConf = intent == VIDEO ? 2250 : 1500;
        minValid = intent == VIDEO ? 6 : 4;
        out.muteFocusHint = 1;
        if (trace)
            CLogger::Print(
                "PDAF:CH%u:Corr [3] enough confident, muteFocusHint = true, searchPosCount = %d\n",
                ch, static_cast<int>(out.searchPosCount));
    }
}

}  // namespace PDAF
