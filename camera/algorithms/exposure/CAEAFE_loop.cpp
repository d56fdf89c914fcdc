// The per-frame step: meter, decide stability, move the EIT towards the target at a controlled
// speed, switch the sensor configuration when asked to, split the EIT and commit the update.

#include <cmath>
#include <cstring>

#include "camera/algorithms/exposure/CAEAFE.h"
#include "camera/algorithms/exposure/scene_motion.h"
#include "camera/common/math/fixed_point.h"
#include "kfx/core/log.h"
#include "platform/arithmetic.h"

using platform::DivideOrZero;

namespace {

uint64_t Min(uint64_t a, uint64_t b) {
    return a < b ? a : b;
}

uint64_t Max(uint64_t a, uint64_t b) {
    return a > b ? a : b;
}

// Weight of a tile in the context-switch estimate, by its scaled luma (Q8 weights).
constexpr uint16_t kCSCurveV[] = {0,   318, 359, 386, 416, 448, 493,
                                  622, 659, 688, 713, 741, 773, 802};
// Entries pair by index with kCSCurveV, so both tables need the same length, and the V knots must
// keep rising for the search and the division by span to work.
constexpr uint16_t kCSCurveW[] = {256,  257,  261,  268,  285,  324,  433,
                                  1020, 1148, 1210, 1244, 1263, 1273, 1278};

// Interpolates linearly between knots. For v = 635 the knots are 622 and 659, t = 13 * 256 / 37 =
// 89, and the weight is 1020 + (128 * 89 >> 8) = 1064.
uint32_t ContextSwitchWeight(uint32_t v) {
    v &= 0xFFFF;
    if (v == 0)
        return 256;
    if (v >= 802)
        return 1278;
    // Starting at 1 keeps i - 1 valid, and the early return at 802, the last knot, guarantees that
    // the loop stops inside the table.
    size_t i = 1;
    while (kCSCurveV[i] < v)
        i++;
    const uint32_t span = kCSCurveV[i] - kCSCurveV[i - 1];
    const uint32_t t = (v - kCSCurveV[i - 1]) * 256 / span;
    return kCSCurveW[i - 1] + ((kCSCurveW[i] - kCSCurveW[i - 1]) * t >> 8);
}

// Both tests must pass: less than four lines apart and within 0.1 % of the larger value. With a
// line length of 0 even equal values are not close.
bool Close(uint64_t a, uint64_t b, uint64_t lineLength) {
    const uint64_t d = a > b ? a - b : b - a;
    return d < 4 * lineLength && d * 1000 <= (a > b ? a : b);
}

// True above 0.1 % of the larger gain. Below 1000 a single step is enough, so 256 and 257 already
// differ.
bool GainsDiffer(uint32_t a, uint32_t b) {
    const uint64_t d = a > b ? a - b : b - a;
    return d * 1000 > (a > b ? a : b);
}

}  // namespace

// State 0 means absent, 2 dual-bank write and 1 present without it. The turn-off EIT is recomputed
// only on a state change or a pending request, and keeps its old value while absent.
void CAEAFE::UpdateSifrState(const sMetaData* frame) {
    const uint32_t previous = sifrState;
    if (!frame->sifrPresent) {
        sifrState = 0;
        sifrTurnoffRequest = false;
        return;
    }
    sifrState = frame->dualBankWrite ? 2 : 1;
    if (sifrState != previous || sifrTurnoffRequest) {
        ComputeSifrTurnoffEIT(frame);
        sifrTurnoffRequest = false;
    }
}

// The result is in pixel clocks at unity gain, like the other EIT values here; the AGC factors are
// Q8, hence the division by 256.
void CAEAFE::ComputeSifrTurnoffEIT(const sMetaData* frame) {
    const uint64_t l = virtFrmWidth;
    switch (Type4Mode()) {
    case 0: {
        const uint64_t o = fixedSifrReadoutOffset;
        // The comparison guards the unsigned subtraction: an offset beyond the frame height gives
        // no room instead of a huge wrapped number.
        const uint64_t room = maxVirtFrmHeight > o ? (maxVirtFrmHeight - o) * l : 0;
        if (DivideOrZero(maxExposureLongFrame, l) + o > maxVirtFrmHeight)
            sifrTurnoffEIT = Max(maxEITOfOneFrame, room) * maxAGC / 256;
        else
            sifrTurnoffEIT = room * maxHighAGC / 256;
        break;
    }
    case 2: {
        // This initial value also serves unexpected channels, which log an error but still get a
        // turn-off EIT.
        double seconds = 1.0666667;
        switch (frame->channel) {
        case 0:
        case 2:
            seconds = 1.0666667;
            break;
        case 1:
            seconds = 0.93333334;
            break;
        case 4:
            seconds = 0.33333334;
            break;
        default:
            KFX_ERROR("%s: Unexpected channel number (%d) for UB preview!", Name(), frame->channel);
            break;
        }
        sifrTurnoffEIT = fixed::Truncate<uint64_t>(pixelClock * seconds);
        break;
    }
    default:
        sifrTurnoffEIT = DetermineSifrTurnoffEIT(eCAETableType::Preview, 0.25f);
        break;
    }
}

// Turns the full Q8 correction into the part to apply now, by blending between 1 and the full
// ratio with weight a. Ratio 512 at speed 40, unshaped, with three long frames gives a = 0.234,
// step 1.234 and a return value of 316.
uint32_t CAEAFE::CalculateNextTargetGain(uint32_t ratio, uint8_t speed, bool shaped) const {
    double norm = 1.0;
    if (gainConvNormalization && linesOf30fps != 0)
        norm = static_cast<double>(current.vFrameSize) / linesOf30fps;
    const double r = ratio / 256.0;
    // Folds darkening onto brightening so both directions share one curve; the result is inverted
    // again at the end. Ratio 128 therefore acts as a distance of 2.
    const double d = r >= 1 ? r : (r == 0 ? 0 : 1 / r);
    double k = 0.5;
    // Shaping halves the speed within 20 % of the target, then raises it with the square of the
    // distance up to 4 times, which is reached at d of about 2.93.
    if (d > 1.2) {
        const double shapedK = (d - 1.2) * (d - 1.2) + 1;
        k = shapedK < 4.0 ? shapedK : 4.0;
    }
    const double s = shaped ? norm * k * speed : speed;
    double a = convergeFramesLong * 0.5 * s / 256;
    a = a < 1.0 ? a : 1.0;
    double step = d * a + (1 - a);
    // Beyond 3 times, an excess above 1 is reduced to its square root, so a step of 12 becomes 6.
    if (step > 3) {
        const double over = step - 3;
        step = 3 + (over < std::sqrt(over) ? over : std::sqrt(over));
    }
    const double result = r >= 1 ? step : (step == 0 ? 0 : 1 / step);
    auto g = fixed::Truncate<uint32_t>(result * 256);
    // Truncation to Q8 could leave the gain at or near 256 and stall just short of the target. The
    // result is pushed two further but not past the requested ratio: 257 with ratio 260 becomes
    // 259.
    if (g >= 255 && g <= 257) {
        if (result > 1.0)
            g = g + 2 < ratio ? g + 2 : ratio;
        else if (result < 1.0)
            g = g - 2 > ratio ? g - 2 : ratio;
    }
    return g;
}

// ratio is both input and output: it moves towards the target for this exposure time, and the
// returned EIT is divided by it. The caller's EIT is therefore darkened by exactly the ratio it
// gets back.
uint64_t CAEAFE::EVMinuAdjustment(uint64_t eit, uint32_t& ratio, bool immediate) {
    if (!evMinusEnabled) {
        evMinusTransition = false;
        ratio = 0x100;
        return eit;
    }
    uint64_t t = DivideOrZero(eit * 1'000'000, uint64_t{pixelClock});
    t = Min(t, evMinusMaxUs);
    int64_t target;
    const auto maxRatio = static_cast<int64_t>(evMinusMaxRatio);
    if (t <= evMinusMinUs) {
        target = maxRatio;
    } else if (t >= evMinusMaxUs) {
        target = 0x100;
    } else {
        // Linear blend between the two time limits. Halfway, with a maximum ratio of 512, w is 128
        // and the target is 512 - 256 * 128 / 256 = 384.
        const int64_t w = DivideOrZero(static_cast<int64_t>(t - evMinusMinUs) * 256,
                                       int64_t{evMinusMaxUs} - evMinusMinUs);
        target = maxRatio + (0x100 - maxRatio) * w / 256;
    }
    // One call moves the ratio by at most 1/32 of its range, and by no less than 3 when farther
    // away, so a small range still converges. A maximum of 512 gives steps of 8.
    int64_t limit = (maxRatio - 0x100) / 32;
    limit = limit > 3 ? limit : 3;
    const int64_t old = ratio;
    const int64_t difference = target - old;
    // Widening the limit to the whole difference makes the move complete in this call and leaves
    // evMinusTransition false.
    if (immediate)
        limit = difference < 0 ? -difference : difference;
    int64_t moved = old;
    if (difference > limit)
        moved = old + limit;
    else if (difference < -limit)
        moved = old - limit;
    else
        moved = target;
    ratio = static_cast<uint32_t>(moved);
    // Stays true while the target is out of reach, which keeps Process from skipping the next
    // frame as stable. The last call in a frame decides the value.
    evMinusTransition = limit < (difference < 0 ? -difference : difference);
    return DivideOrZero(eit * 256, uint64_t{ratio});
}

// Predicts the brightness config 1 would give by scaling the measured luma with r (Q8). When
// config 1 is already current, the binning and AGC quotients are 1 for nonzero fields, leaving
// just the ratio of maximum EIT to eit.
uint32_t CAEAFE::EstimateBrightnessForCS(uint64_t eit) const {
    const sEITParams& c1 = boundaries[1];
    const sEITParams& in = boundaries[currentConfig];
    const uint64_t r = DivideOrZero(maximumEIT * 256, eit) *
                       DivideOrZero(uint64_t{in.binningGain}, uint64_t{c1.binningGain}) *
                       DivideOrZero(uint64_t{c1.maxHighAGC}, uint64_t{in.maxHighAGC});
    if (meteringMode == 2 && floatingWindowEnabled)
        return static_cast<uint32_t>(uint64_t{rawBrightness} * r / 256);
    const uint32_t rows = numTilesY < 16 ? numTilesY : 16;
    const uint32_t cols = numTilesX < 16 ? numTilesX : 16;
    uint64_t sum = 0;
    for (uint32_t row = 0; row < rows; row++) {
        for (uint32_t col = 0; col < cols; col++) {
            const uint64_t v =
                (uint64_t{tileLuma[row][col]} * r / 256) * centerWeightFDAE[row][col] / 64;
            // v enters twice, as weight and as value, so bright tiles count more than in
            // proportion: v = 100 adds 100, while v = 802 adds 4003.
            sum += ContextSwitchWeight(static_cast<uint32_t>(v)) * v / 256;
        }
    }
    return static_cast<uint32_t>(sum / 256);
}

void CAEAFE::RestoreConvergeSpeeds() {
    gainConvSpeed[0] = savedGainConvSpeed[0];
    gainConvSpeed[1] = savedGainConvSpeed[1];
}

// State 2 means a switch is still settling. The transition flag drops on the fourth call at the
// latest, but the state reaches endState, and the normal speeds return, only once exposure is
// stable or the gain is at its cap.
void CAEAFE::ContextTransitionBookkeeping(uint32_t endState) {
    if (contextSwitchState == 2) {
        if (++contextSwitchSteps >= 4)
            contextTransition = false;
        if (isStable || gainAtCap) {
            contextTransition = false;
            contextSwitchState = endState;
            RestoreConvergeSpeeds();
        }
    }
}

// Decides whether to leave config 1 for config 0. Mode 2 forces it; otherwise either the EIT or
// the brightness estimate must clear a limit that grows with s, the sensitivity ratio of the
// configs.
void CAEAFE::ProcessContextConfig1(uint64_t& eit, uint32_t s) {
    const uint32_t estimate = EstimateBrightnessForCS(currentEIT);
    ContextTransitionBookkeeping(1);
    bool doSwitch = contextSwitchMode == 2;
    if (!doSwitch) {
        if (contextSwitchThreshold == 0xFFFFFFFF) {
            doSwitch = eit < DivideOrZero(maximumEIT, uint64_t{s} + 1);
        } else {
            const uint64_t t = contextSwitchThreshold;
            // The limit lies above the one ProcessContextConfig0 uses to enter config 1, so the
            // two do not flip back and forth. With t = 100 and s = 4, leaving needs more than 550
            // and entering at most 400.
            if (estimate > t + t / 2 + t * s) {
                RestoreConvergeSpeeds();
                // Large tile changes postpone the switch, unless a flicker change or a flash
                // capture explains them.
                doSwitch = !(tileChangeMax > 30 && !flickerChanged && !flashCapture);
            } else {
                // While the scene stays too dark to leave, the speed and targets set on entry to
                // config 1 are applied again each time.
                gainConvSpeed[0] = gainConvSpeed[1] = 40;
                inputTargetBrightness = 100;
                if (fdState != nullptr)
                    fdState->params.sceneTargetDefault = fdState->params.faceTarget = 100;
            }
        }
    }
    if (doSwitch) {
        const uint32_t c0 = boundaries[0].binningGain;
        const uint32_t c1 = boundaries[1].binningGain;
        UpdateEITBoundaries(0);
        RestoreConvergeSpeeds();
        inputTargetBrightness = savedInputTargetBrightness;
        if (fdState != nullptr) {
            fdState->params.sceneTargetDefault = static_cast<int16_t>(savedSceneTargetDefault);
            fdState->params.faceTarget = static_cast<int16_t>(savedFaceTarget);
        }
        // The switch starts from currentEIT and drops the step already computed in eit. A binning
        // ratio of 4 makes the EIT four times larger, so brightness carries over.
        eit = currentEIT * DivideOrZero(c0, c1);
        contextSwitchDecision = 0;
        // An EIT above the maximum raises gainScale, which lifts the ceiling in Process so that
        // the carried-over value is not clipped at once. An EIT of 1.5 times the maximum asks for
        // 384, limited to gainScaleBase * s.
        gainScale = eit > maximumEIT
                        ? static_cast<uint32_t>(
                              Min(DivideOrZero(eit * 256, maximumEIT), uint64_t{gainScaleBase} * s))
                        : gainScaleBase;
    } else {
        gainScale = gainScaleBase;
    }
}

// Counterpart of ProcessContextConfig1. An unforced switch needs all of these together: EIT at its
// maximum, gain at the cap, a dark estimate and little tile change.
void CAEAFE::ProcessContextConfig0(uint64_t& eit, uint32_t s) {
    const uint32_t estimate = EstimateBrightnessForCS(maximumEIT);
    ContextTransitionBookkeeping(0);
    bool doSwitch = contextSwitchMode == 3;
    if (!doSwitch && eit >= maximumEIT && gainAtCap &&
        estimate <= uint64_t{contextSwitchThreshold} * s && tileChangeMax < 31)
        doSwitch = true;
    if (doSwitch) {
        const uint32_t ratio = DivideOrZero(boundaries[0].binningGain, boundaries[1].binningGain);
        UpdateEITBoundaries(1);
        gainConvSpeed[0] = gainConvSpeed[1] = 40;
        inputTargetBrightness = 100;
        if (fdState != nullptr)
            fdState->params.sceneTargetDefault = fdState->params.faceTarget = 100;
        eit = DivideOrZero(currentEIT, uint64_t{ratio});
        contextSwitchDecision = 1;
        gainScale = gainScaleBase;
    } else {
        // Without a switch, gainScale decays towards its base by 96/255 of the gap per call, which
        // removes the raised ceiling gradually: with base 256, 512 becomes 415.
        gainScale = (gainScaleBase * 96 + gainScale * 159) / 255;
    }
}

// Returns the EIT to use after any change of binning or configuration, rescaled to match. It also
// changes member state, so Process calls it at most once per frame and before computing the
// ceiling from gainScale.
uint64_t CAEAFE::AdjustTargetEIT(uint64_t eit, bool suppress) {
    contextSwitchDecision = -1;
    if (contextSwitchMode == 0) {
        const uint32_t c = configBinningGain;
        if (c != 0x40 && c != 0x80 && c != 0x100)
            return eit;
        // m is 4, 2 or 1 for the accepted gains, and the EIT is rescaled by it. Going back needs
        // less than maximumEIT / (m + 1): with m = 4 the EIT lands at a quarter of the maximum and
        // returns only below a fifth.
        const uint64_t m = 256 / c;
        if (eit >= maximumEIT && binningGain != c) {
            binningGain = static_cast<uint16_t>(c);
            return eit / m;
        }
        if (eit < maximumEIT / (m + 1) && binningGain != 0x100) {
            binningGain = 0x100;
            return eit * m;
        }
        return eit;
    }
    if (holdExposure || suppress)
        return eit;
    const sEITParams& c0 = boundaries[0];
    const sEITParams& c1 = boundaries[1];
    const uint32_t s =
        DivideOrZero(c0.binningGain, c1.binningGain) * DivideOrZero(c1.maxHighAGC, c0.maxHighAGC);
    if (currentConfig == 1)
        ProcessContextConfig1(eit, s);
    else if (currentConfig == 0)
        ProcessContextConfig0(eit, s);
    else
        return eit;
    // Only automatic mode starts the settling phase; the forced modes 2 and 3 switch without it.
    // forceUpdate makes Process issue the update even if the frame looks stable.
    if (contextSwitchDecision >= 0 && contextSwitchMode == 1) {
        gainAtCap = false;
        contextSwitchSteps = 0;
        contextTransition = true;
        contextSwitchState = 2;
        forceUpdate = true;
    }
    return eit;
}

// Compares the new split with the previous one and asks for a full update only if something
// differs noticeably or an update is forced. Channel 3 leaves both the flags and lastApplied
// alone.
void CAEAFE::ApplyTableSplitFlags(EITUpdateParams* u, const EITUpdateParams& previous,
                                  const sMetaData* frame) {
    if (frame->channel == 3)
        return;
    const bool frameLengthMatters = frame->channel <= 1 || frame->channel == 4;
    const bool frameLengthChanged = frameLengthMatters && previous.vFrameSize != u->vFrameSize;
    const bool sifrU = u->sifrEnabled != 0;
    const bool sifrP = previous.sifrEnabled != 0;
    const bool same = !frameLengthChanged && Close(u->exposure, previous.exposure, virtFrmWidth) &&
                      sifrU == sifrP &&
                      (!sifrU || Close(u->sifrExposure, previous.sifrExposure, virtFrmWidth)) &&
                      !forceUpdate;
    u->updateFlags = same ? 0x5C : kAEUpdateAll;
    lastApplied = *u;
}

// Order matters: configuration and flicker limits come first, then metering, the step, the clamp,
// the split and the commit, each using state set earlier. A null frame returns before any state
// changes.
void CAEAFE::Process(uint32_t frameFlicker, const sMetaData* frame,
                     std::span<const uint16_t> thumbnails, uint32_t stride, bool hold,
                     bool suppressContextSwitch) {
    if (frame == nullptr)
        return;
    EITUpdateParams u = {};

    // The zoom narrows the centre weights.
    if (!(frame->crop == lastCrop)) {
        if (stats != nullptr) {
            const uint32_t shiftX = stats->shiftX;
            const uint32_t shiftY = stats->shiftY;
            const uint64_t cropH =
                ((frame->crop.heightPerMille & 0xFFFF) * uint64_t{frame->activeHeight} / 1000) *
                (stats->scaleY >> shiftY) / 65536;
            const uint64_t cropW =
                ((frame->crop.widthPerMille & 0xFFFF) * uint64_t{frame->activeWidth} / 1000) *
                (stats->scaleX >> shiftX) / 65536;
            AdjustTileWeightingMatrix(stats->tileRegionHeight, stats->tileRegionWidth,
                                      static_cast<uint16_t>(Min(cropH, 0xFFFF)),
                                      static_cast<uint16_t>(Min(cropW, 0xFFFF)));
        }
        lastCrop = frame->crop;
    }

    const bool oneFrame = oneFrameAEEnable && !flashCapture;
    // Fewer convergence frames mean larger steps per frame and a shorter window for updates in
    // flight, since both are derived from these two counts.
    if (frame->channel == 2 && frame->sifrPresent && frame->ae.sifrEnabled > 0 &&
        (frame->captureMode & 0x0E) == 0) {
        convergeFramesLong = 2;
        convergeFramesShort = 1;
    } else {
        convergeFramesLong = 3;
        convergeFramesShort = 2;
    }
    meta = frame;
    holdExposure = hold;
    flickerChanged = false;
    bracketRatio =
        frame->statsValid && frame->statsValid2 && (frame->channel == 1 || frame->channel == 2)
            ? 1.5f
            : configuredBracketRatio;

    // Remembered so that a frame which brings a new configuration takes no step: its statistics
    // belong to the configuration just adopted, and the EIT stays at currentEIT.
    const uint32_t configBefore = currentConfig;
    const uint32_t frameConfig = frame->ae.requestedContextConfig;
    if (frameConfig < kAEContextCount && frameConfig != currentConfig)
        UpdateEITBoundaries(frameConfig);
    UpdateSifrState(frame);

    // Flicker: the period must cover at least four lines.
    uint64_t f = forcedFlickerHz != 0 ? uint64_t{forcedFlickerHz} << 16 : frameFlicker;
    // The cap is one eighth of the line rate in 16.16 Hz, rounded to nearest. At 80000 lines per
    // second it is 10000 Hz, or four lines per half cycle.
    const uint64_t fmax = DivideOrZero((uint64_t{pixelClock} << 15) + 2 * uint64_t{virtFrmWidth},
                                       4 * uint64_t{virtFrmWidth});
    f = Min(f, fmax);
    if (f != flickerFreq) {
        flickerFreq = static_cast<uint32_t>(f);
        LogLowFlicker(flickerFreq);
        flickerPeriod = FlickerPeriodOf(flickerFreq);
        InitExposureModeRanges(&exposureModeRanges);
        flickerChanged = true;
    }
    binningGain = frame->ae.binningGain != 0 ? frame->ae.binningGain : 0x100;

    // Meter.
    EstimateCurrentBrightness();
    const uint32_t t = CalculateTargetBrightness(inputTargetBrightness, inputTargetBrightness);
    targetSceneBrightness = t;
    entryEIT = eitBeforeFrame = currentEIT;
    uint32_t b = curSceneBrightnessEstimate;
    // In this mode the estimate may not exceed twice the tile average: 300 against an average of
    // 100 counts as 200.
    if (meteringMode == 2 && b > 2 * tileWeightedBrightness)
        b = 2 * tileWeightedBrightness;

    // Stability.
    uint32_t band =
        isStable ? (stableRangeGoIn > stableRangeGoOut / 2 ? stableRangeGoIn : stableRangeGoOut / 2)
                 : stableRangeGoIn;
    if (fdState != nullptr && fdState->debugParams[0] >= 1 && frame->channel == 2)
        band = isStable ? 32 : 20;
    // All three values are relative to the target in Q8. Target 100 and band 10 give limits of 230
    // and 281, so a brightness of 91 (232) is still in band.
    const uint64_t scaled = DivideOrZero(uint64_t{b} * 256, uint64_t{t});
    const uint64_t upper = DivideOrZero((uint64_t{t} + band) * 256, uint64_t{t});
    const uint64_t lower = DivideOrZero((t > band ? uint64_t{t - band} : 0) * 256, uint64_t{t});
    const bool inBand = scaled <= upper && scaled >= lower;
    const bool stableCandidate = inBand && !firstFrameAfterReset;

    // When an earlier update is still pending, steps build on the EIT it was sent with rather than
    // on currentEIT, so the same correction is not applied twice.
    const bool pending = PendingAhead(frame);
    const uint64_t reference = pending ? lastSent.update.eit : currentEIT;

    // The step towards the target.
    uint64_t ef = currentEIT;
    uint64_t el = currentEIT;
    uint64_t es = currentEIT;
    const uint16_t frameCounter = frame->ae.updateNumber;
    if (frameConfig >= kAEContextCount || configBefore == frameConfig) {
        if (!(stableCandidate && sequenceStartCounter == frameCounter)) {
            // The floor of 5 bounds the correction on black frames: target 100 with brightness 0
            // gives 5120, a factor of 20.
            uint32_t ratio =
                static_cast<uint32_t>(DivideOrZero(uint64_t{t} * 256, uint64_t{b > 5 ? b : 5}));
            ratio = ratio > 1 ? ratio : 1;
            if (!firstFrameAfterReset && !gainConvOverride)
                ratio = CalculateNextTargetGain(ratio,
                                                ratio < 0x100 ? gainConvSpeed[0] : gainConvSpeed[1],
                                                contextSwitchState != 2);
            const uint64_t e = AdjustTargetEIT(currentEIT * ratio / 256, suppressContextSwitch);
            const double r = currentEIT == 0 ? 1.0 : static_cast<double>(e) / currentEIT;
            // The root spreads the change evenly over the frames: a ratio of 1.331 becomes 1.1 per
            // frame over three frames.
            double sl = std::pow(r, 1.0 / convergeFramesLong);
            double ss = std::pow(r, 1.0 / convergeFramesShort);
            // A step below 1 % is raised to 1 %, or to the full ratio if that is nearer, so the
            // tail of the convergence does not drag on.
            const auto minimumStep = [r](double s) {
                if (s >= 1.0 && s <= 1.01)
                    return r < 1.01 ? r : 1.01;
                if (s >= 0.99 && s < 1.0)
                    return r > 0.99 ? r : 0.99;
                return s;
            };
            sl = minimumStep(sl);
            ss = minimumStep(ss);
            const double q = reference == 0 ? 1.0 : static_cast<double>(e) / reference;
            // The pending update already overshoots the new target, so the paced candidates wait
            // at the reference instead of reversing. Current 100, pending 130 and target 120 give
            // r = 1.2 but q = 0.92.
            if ((q < 0.997 && r > 1.003) || (q > 1.003 && r < 0.997)) {
                el = es = reference;
                ef = frameCounter != 0 ? e : reference;
            } else {
                ef = e;
                // Takes the paced step only if it falls short of the target; otherwise it lands on
                // e exactly.
                const auto stepOf = [&](double s) {
                    if ((s > 1.003 && s < q) || (s < 0.997 && s > q))
                        return fixed::Truncate<uint64_t>(s * static_cast<double>(reference));
                    return e;
                };
                el = stepOf(sl);
                es = stepOf(ss);
            }
        }
    }

    // Limits.
    const uint64_t ceiling = maximumEIT * gainScale / 256 * digitalGainCap / 256;
    // Later clamps win: the ceiling beats the minimum, and the mode 1 window beats both. Its
    // bounds are in 1/256 stops around the reference, so 256 doubles it and -256 halves it.
    const auto limit = [&](uint64_t x) {
        x = Max(x, minimumEIT);
        x = Min(x, ceiling);
        if (aeMode == 1) {
            const double ref = static_cast<double>(aeModeReferenceEIT);
            const auto high = fixed::Truncate<uint64_t>(ref * std::exp2(aeModeUpper / 256.0));
            const auto low = fixed::Truncate<uint64_t>(ref * std::exp2(aeModeLower / 256.0));
            x = Min(x, high);
            x = Max(x, low);
        }
        return x;
    };
    ef = limit(ef);
    el = limit(el);
    es = limit(es);

    const EITUpdateParams previous = pending ? lastSent.update : current;
    u.eitAux = eitBeforeFrame;

    // hold overrides everything, even a forced update. Otherwise a stable frame is skipped only if
    // no flicker change, forced update or EV-minus transition is open.
    const bool skip =
        hold || (!flickerChanged && !forceUpdate && !evMinusTransition && stableCandidate);
    if (!skip) {
        // EV-minus: short exposures are taken darker and tone mapping makes up for them.
        uint32_t ratioF = evMinusRatio;
        uint32_t ratioL = evMinusRatio;
        uint32_t ratioS = evMinusRatio;
        const bool immediate = frame->frameNumber >= 1 && frame->frameNumber <= 14;
        ef = EVMinuAdjustment(ef, ratioF, immediate);
        el = EVMinuAdjustment(el, ratioL, immediate);
        es = EVMinuAdjustment(es, ratioS, immediate);
        const bool rangeSplit = rangeSplitEnabled && Type4Mode() == 0;
        const auto split = [&](uint64_t eit) {
            EITUpdateParams v = {};
            v.eitAux = eitBeforeFrame;
            if (rangeSplit)
                SetParamsToMeetTargetEIT(eit, &v, 0);
            else
                SetParamsToMeetTargetEIT(eit, eCAETableType::Preview, &v, false, false, 0, 0, 0.0f,
                                         -1);
            return v;
        };
        u = split(ef);
        uint32_t chosenRatio = ratioF;
        // The full step is tried first. If it changes the gain it is replaced by es, and if the
        // result still changes the exposure, by el, so the pace follows the slowest control
        // touched.
        if (oneFrame && !firstFrameAfterReset) {
            const bool sifrDiffers = (u.sifrEnabled != 0) != (previous.sifrEnabled != 0);
            const bool gainChanged =
                GainsDiffer(u.analogGain, previous.analogGain) || sifrDiffers ||
                (u.sifrEnabled != 0 && GainsDiffer(u.sifrAnalogGain, previous.sifrAnalogGain));
            if (convergeFramesShort >= 2 && gainChanged) {
                u = split(es);
                chosenRatio = ratioS;
            }
            const bool exposureChanged =
                !Close(u.exposure, previous.exposure, virtFrmWidth) || sifrDiffers ||
                (u.sifrEnabled != 0 && !Close(u.sifrExposure, previous.sifrExposure, virtFrmWidth));
            if (convergeFramesLong > convergeFramesShort && exposureChanged) {
                u = split(el);
                chosenRatio = ratioL;
            }
        }
        if (!rangeSplit)
            ApplyTableSplitFlags(&u, previous, frame);
        splitPDToggleControl(&u, &previous);

        // Commit the update unless too many are still in flight.
        const uint32_t ahead =
            (u.updateFlags & kAEUpdateExposure) != 0 ? convergeFramesLong : convergeFramesShort;
        // With frame counter 10 and three frames allowed ahead, sequence counter 12 commits and 13
        // waits. Widening to 32 bits keeps the sum from wrapping.
        const bool committed = oneFrame ? uint32_t{frameCounter} + ahead > sequenceStartCounter
                                        : sequenceStartCounter <= frameCounter;
        if (committed) {
            current = u;
            if (u.updateFlags != 0) {
                // The EIT is rebuilt from the split values, so whatever the split could not reach
                // or rounded away shows up in the next frame's starting point. An ispGain of 0
                // counts as 1x.
                currentEIT = ((((uint64_t{u.exposure} * u.analogGain / 256) * u.digitalGain / 256) *
                               (u.ispGain != 0 ? u.ispGain : 0x100) / 256) *
                              evMinusRatio) /
                             256;
                evMinusRatio = chosenRatio;
            } else {
                currentEIT = reference;
            }
            current.eit = currentEIT;
        } else {
            // The parameters of the last commit stay in place; only the flags are cleared, so
            // nothing is sent, and the EIT falls back to the reference.
            current.updateFlags = 0;
            currentEIT = reference;
        }
        firstUpdate = false;
        // Cleared only now because the skip test and ApplyTableSplitFlags both read it; the check
        // further down may set it again for the next frame.
        forceUpdate = false;
        firstFrameAfterReset = false;
        isStable = stableCandidate && !flickerChanged;
        if (!isStable) {
            // A stall means the image is still off target although the EIT has not moved in the
            // needed direction from the one this frame was taken with.
            darkStall = currentEIT <= frame->ae.eit && b < t;
            brightStall = currentEIT >= frame->ae.eit && b > t;
            if (darkStall)
                brightStall = false;
        } else {
            darkStall = brightStall = false;
        }
    } else {
        // forceUpdate and firstFrameAfterReset are not cleared on this path, so a request made
        // during a hold takes effect on the first frame after it.
        current.updateFlags = 0;
        isStable = true;
        brightStall = darkStall = false;
    }

    // Watch for updates that never come.
    if (current.updateFlags != 0) {
        if (current.sifrTurningOff != 0 || current.sifrForcedAux != 0)
            forceUpdate = true;
        noUpdateCount = 0;
    } else if (frame->statsValid && !hold && sequenceStartCounter > frameCounter) {
        // Counts consecutive frames with statistics whose counter lags behind the sequence. From
        // the hundredth on, every such frame logs until an update or another kind of frame resets
        // the count.
        if (++noUpdateCount >= 100)
            CLogger::Log("%s: No AE Update! curCounter %d, counter in meta %d\n", Name(),
                         sequenceStartCounter, frameCounter);
    } else {
        noUpdateCount = 0;
    }
    computeMotion(thumbnails, stride);
}

void CAEAFE::computeMotion(std::span<const uint16_t> thumbnails, uint32_t stride) {
    if (fdState == nullptr)
        return;
    float dx = 0;
    float dy = 0;
    bool valid = false;
    computeMotionParameters(thumbnails, stride, fdState, &dx, &dy, &valid);
    if (valid) {
        motionDx = fixed::Truncate<int16_t>(dx * 256 + 0.5);
        motionDy = fixed::Truncate<int16_t>(dy * 256 + 0.5);
    }
}
