// The engine object: construction, defaults, the sensor configurations and the host's setters.

#include "camera/algorithms/exposure/CAEAFE.h"

#include <cstring>

#include "camera/algorithms/exposure/data/ae_tables.h"
#include "camera/algorithms/exposure/face_services.h"
#include "kfx/core/log.h"
#include "platform/arithmetic.h"

using platform::DivideOrZero;

// Static, so all engines share these tables, and each Initialize writes the built-in values over
// them.
uint16_t CAEAFE::centerWeightFDAE[16][16];
uint16_t CAEAFE::spatialFDAEWeights[16][16];

namespace {

constexpr uint32_t kDefaultLineLength = 2348;
constexpr uint32_t kDefaultFrameLines = 1632;
constexpr uint32_t kDefaultPixelClock = 46'700'000;
// Flicker frequencies are 16.16 fixed point, so this is 60 Hz.
constexpr uint32_t kDefaultFlicker = 60 << 16;
constexpr uint32_t kDefaultEIT = 300'000;

constexpr uint16_t kLuxCurveLux[8] = {20, 80, 160, 320, 2600, 2600, 2600, 2600};
constexpr uint16_t kLuxCurveFactor[8] = {161, 222, 256, 296, 442, 442, 442, 442};
constexpr uint16_t kFaceMeteringDefaults[6] = {15, 30, 60, 92, 140, 184};
constexpr sCAEFDExposureParameters kFDExposureDefaults = {184, 614, 716, 512, 2048, 20,
                                                          51,  225, 768, 10,  665,  972};
constexpr sCAESceneDynamicMeteringParams kSceneMeteringDefaults = {96, 48, 64, 96,    12,
                                                                   8,  2,  2,  {0, 0}};

}  // namespace

// The constructor copies the comparison with 161 into platformNot161, so this must be set before
// an engine is created; a later change does not reach that flag.
uint32_t CAEAFE::platformIdentifier = 0;

// Sets what Initialize relies on or leaves alone: the tile counts bound its weight loop, and
// fdState must exist before it saves the face targets. Initialize does not touch the lux
// calibration, the lux exponent or the slow-sync flag, so calling it again keeps their current
// values.
CAEAFE::CAEAFE(const char* name, CObject* parent) : CObject(name, parent) {
    oneFrameAEEnable = true;
    debugFlags = 1;
    numTilesX = numTilesY = 16;
    tileCount = 256;
    std::memcpy(faceMeteringParams, kFaceMeteringDefaults, sizeof(faceMeteringParams));
    luxCalibration = 472;
    luxExponent = 5;
    slowSyncFlashEnabled = false;
    // The allocation may fail; the engine then runs without face state, which is why the methods
    // here test fdState for null before using it.
    fdState = static_cast<sCAEFDExposureState*>(_kfxCalloc(1, sizeof(sCAEFDExposureState)));
    if (fdState != nullptr)
        fdState->params = kFDExposureDefaults;
    platformNot161 = platformIdentifier != 161;
    CAEAFE::Initialize();
}

CAEAFE::~CAEAFE() {
    _kfxFree(fdState);
}

void CAEAFE::CopyBuiltInWeights() {
    for (size_t r = 0; r < 16; r++) {
        for (size_t c = 0; c < 16; c++) {
            // The stored table is one 8 x 8 quadrant, mirrored in both directions: row 15 takes
            // row 0 and row 8 takes row 7.
            const size_t ring = r < 8 ? r : 15 - r;
            const size_t column = c < 8 ? c : 15 - c;
            centerWeightFDAE[r][c] = kAECentreWeightQuadrant[ring][column];
            spatialFDAEWeights[r][c] = kAEFaceObjectWeight;
        }
    }
}

// Puts the engine back to its built-in defaults. Order matters: the exposure limits need the frame
// size and minimumEIT, the flicker period needs the pixel clock, and Reset runs last to mark the
// first frame. The stored boundaries are not cleared here, but currentConfig goes back to 0.
void CAEAFE::Initialize() {
    slowSyncHistoryReset = true;
    CopyBuiltInWeights();
    for (size_t r = 0; r < numTilesY && r < 16; r++) {
        for (size_t c = 0; c < numTilesX && c < 16; c++)
            tileWeights[r][c] = centerWeightFDAE[r][c];
    }
    tileWeightsFromHost = false;

    virtFrmWidth = kDefaultLineLength;
    virtFrmHeight = maxVirtFrmHeight = kDefaultFrameLines;
    configFrameHeight = configMaxFrameHeight = kDefaultFrameLines;
    exposureMarginLines = minVerticalBlanking = 0;
    fixedSifrReadoutOffset = 0;
    pixelClock = kDefaultPixelClock;
    pixelClockMHz = pixelClock / 1'000'000;
    minimumEIT = 157;
    // Exposure limits are counted in pixel clock ticks: 157 + 1632 * 2348 = 3,832,093, about 82 ms
    // at 46.7 MHz. One factor is widened first so that the product is formed in 64 bits.
    maxEITOfOneFrame = minimumEIT + uint64_t{virtFrmHeight} * virtFrmWidth;
    maxExposureLongFrame = minimumEIT + uint64_t{maxVirtFrmHeight} * virtFrmWidth;
    longFrameTicks = maxVirtFrmHeight * virtFrmWidth;
    maxIntegrationCapInForce = false;
    maxAGC = 0x780;
    maxHighAGC = 0x1000;
    analogGainCeiling = 0;
    sensorMaxAnalogGain = 0xF000;
    digitalGainCap = 0x100;
    minAG = 0x100;
    maxGainCapInIntegration = 0;
    minEITwGainCapInMicroSec = 0;
    minEITwGainCapTicks = 0;
    shortExposureGain = 0x100;
    shortExposureLimitUs = 0;
    shortExposureLimitTicks = shortExposureLimitFlicker = 0;
    flickerFreq = kDefaultFlicker;
    forcedFlickerHz = 0;
    exposureMode = 1;
    inputTargetBrightness = savedInputTargetBrightness = 200;
    currentEIT = entryEIT = eitBeforeFrame = kDefaultEIT;
    current = {};
    current.exposure = kDefaultEIT;
    // Gains carry eight fraction bits, so 0x100 is a gain of one.
    current.analogGain = current.digitalGain = 0x100;
    current.vFrameSize = kDefaultFrameLines;
    current.sifrExposure = kDefaultEIT;
    current.sifrAnalogGain = current.sifrDigitalGain = 0x100;
    current.sifrReadoutOffset = kDefaultFrameLines / 2;
    current.ispGain = 0x100;
    current.sifrBlend = 1.0f;
    lastSent = {};
    stableRangeGoIn = stableRangeGoOut = 8;
    isStable = brightStall = darkStall = false;
    gainConvSpeed[0] = gainConvSpeed[1] = 255;
    savedGainConvSpeed[0] = savedGainConvSpeed[1] = 255;
    brightnessConvSpeed = 255;
    outlierClipCnt = 0;
    exposureBias = internalBias = biasRatio = biasBase = 0x100;
    exposureBiasTag = kTagNotSet;
    evMinusEnabled = false;
    evMinusMaxRatio = 0x16A;
    evMinusMinUs = 2083;
    evMinusMaxUs = 7692;
    evMinusRatio = 0x100;
    evMinusTransition = false;
    luxTargetEnabled = false;
    luxCurveCount = 8;
    std::memcpy(luxCurveLux, kLuxCurveLux, sizeof(luxCurveLux));
    std::memcpy(luxCurveFactor, kLuxCurveFactor, sizeof(luxCurveFactor));
    meteringMode = 0;
    aeMode = 0;
    aeModeUpper = 0x100;
    aeModeLower = -0x100;
    contextSwitchMode = 0;
    pseudoYWeights[0] = 1024;
    pseudoYWeights[1] = 2560;
    pseudoYWeights[2] = 512;
    oneFrameAEEnable = true;
    debugFlags = 1;

    // The stored tables: each type's built-in one.
    for (size_t type = 0; type < kAETableTypeCount; type++)
        ExposureGainTableSet(0, static_cast<eCAETableType>(type), 0, nullptr, 0);

    currentConfig = 0;
    contextSwitchDecision = -1;
    contextSwitchState = 0;
    contextSwitchSteps = 0;
    contextTransition = false;
    gainAtCap = false;
    flickerPeriod = FlickerPeriodOf(flickerFreq);
    // Runs once the limits and the flicker period are set, the same order as in Configure and
    // UpdateEITBoundaries.
    InitExposureModeRanges(&exposureModeRanges);
    sceneParams = kSceneMeteringDefaults;
    std::memset(sceneResults, 0, sizeof(sceneResults));
    savedInputTargetBrightness = inputTargetBrightness;
    // The face parameters are not reset here, so targets given through SetFDMeteringParams before
    // this call are the ones saved.
    if (fdState != nullptr) {
        savedSceneTargetDefault = static_cast<uint16_t>(fdState->params.sceneTargetDefault);
        savedFaceTarget = static_cast<uint16_t>(fdState->params.faceTarget);
    }
    contextSwitchThreshold = 50;
    gainScaleBase = gainScale = 0x100;
    evMinusRatio = 0x100;
    flashOffSnapshot = {};
    preflashSnapshot = {};
    flashOffFaceCount = runningFaceCount = 0;
    preflashWords[0] = preflashWords[3] = 0;
    ambientStored = flashOffStored = false;
    firstFrameAfterReset = true;
    Reset();
}

// Starts a new run without dropping the configuration: frame size, gain limits and current
// exposure stay, while the last sent values are marked invalid and the first-frame flags are set.
// The integration cap flag is cleared, but the limits keep their values until they are next
// computed.
void CAEAFE::Reset() {
    lastSent.valid = false;
    firstUpdate = false;
    firstFrameAfterReset = true;
    if (fdState != nullptr)
        fdState->firstFrame = true;
    fdResetPending = true;
    firstFrameSifrState = -1;
    maxIntegrationCapInForce = false;
    noUpdateCount = 0;
    aeMode = 0;
    property103 = 0xFFFFFFFF;
}

// Returns the ticks of half a mains cycle, since lamps flicker twice per cycle. The frequency has
// 16 fraction bits, so multiplying by 2^15 rather than 2^16 halves the period; half the divisor is
// added to round. For 60 Hz at 46.7 MHz that is 46,700,000 / 120 = 389,167. A frequency of 0 gives
// 0 instead of a division by zero.
uint64_t CAEAFE::FlickerPeriodOf(uint32_t freq) const {
    if (freq == 0)
        return 0;
    return (uint64_t{pixelClock} * (1u << 15) + freq / 2) / freq;
}

// Only logs: Configure and UpdateEITBoundaries go on to use a low frequency all the same.
void CAEAFE::LogLowFlicker(uint32_t freq) const {
    if (freq < (40u << 16))
        KFX_ERROR("%s: flickerFreq %f < 40", Name(), static_cast<double>(freq) / 65536.0);
}

// Raises a request and leaves sifrState itself unchanged; with the state at 0 there is nothing to
// turn off.
void CAEAFE::RequestSifrTurnoff() {
    if (sifrState != 0)
        sifrTurnoffRequest = true;
}

// Recomputes what follows from the frame size and the clock, so both must be set before the call.
void CAEAFE::Configure() {
    uint64_t a = minimumEIT + uint64_t{virtFrmHeight * virtFrmWidth};
    uint64_t b = minimumEIT + uint64_t{maxVirtFrmHeight * virtFrmWidth};
    // The current limits already contain the cap of SetMaxIntegrationTime, so taking the smaller
    // value keeps it when the frame grows: a cap of 2,335,000 ticks survives a frame of 3,832,093.
    // While the flag is set, this method can lower the limits but not raise them.
    if (maxIntegrationCapInForce) {
        a = a < maxEITOfOneFrame ? a : maxEITOfOneFrame;
        b = b < maxExposureLongFrame ? b : maxExposureLongFrame;
    }
    maxEITOfOneFrame = a;
    maxExposureLongFrame = b;
    LogLowFlicker(flickerFreq);
    flickerPeriod = FlickerPeriodOf(flickerFreq);
    InitExposureModeRanges(&exposureModeRanges);
    forceUpdate = true;
    longFrameTicks = maxVirtFrmHeight * virtFrmWidth;
}

// The first argument is not used: the line length stays virtFrmWidth. A clock of 0 keeps the
// current one; any other is set first, because Configure derives the flicker period from it.
void CAEAFE::SetVirtualFrameSize(uint32_t, uint32_t height, uint32_t maxHeight, uint32_t clock) {
    if (clock != 0)
        PixelClockSet(clock);
    configFrameHeight = height;
    configMaxFrameHeight = maxHeight;
    const sEITParams& config = boundaries[currentConfig];
    const bool split = config.splitPDCapable != 0;
    if (split) {
        // Expresses the same frame time in lines of the split length: 1632 lines of 2348 ticks
        // become 816 if that length is 4696. Both pairs of heights are kept, and
        // current.splitPDActive picks the one in force.
        splitFrameHeight = DivideOrZero(uint32_t{height * virtFrmWidth}, config.splitPDLineLength);
        splitMaxFrameHeight =
            DivideOrZero(uint32_t{maxHeight * virtFrmWidth}, config.splitPDLineLength);
    }
    if (split && current.splitPDActive != 0) {
        virtFrmHeight = splitFrameHeight;
        maxVirtFrmHeight = splitMaxFrameHeight;
    } else {
        virtFrmHeight = height;
        maxVirtFrmHeight = maxHeight;
    }
    RequestSifrTurnoff();
    Configure();
}

// Only stores a copy; its frame size, clock and gains take effect when UpdateEITBoundaries selects
// the configuration. Storing also clears the integration cap flag, whichever configuration is
// written.
bool CAEAFE::SetEITBoundaries(uint32_t config, const sEITParams* params) {
    if (config >= kAEContextCount || params == nullptr)
        return false;
    boundaries[config] = *params;
    maxIntegrationCapInForce = false;
    return true;
}

// Points into the engine's own array, so a later SetEITBoundaries for this index changes what the
// caller sees. An index out of range gives null.
const sEITParams* CAEAFE::GetEITBoundaries(uint32_t config) const {
    return config < kAEContextCount ? &boundaries[config] : nullptr;
}

// Makes a stored configuration the current one: frame, clock and gain values are loaded first,
// then the limits, flicker period and mode ranges are derived from them. An index out of range
// returns false with nothing changed.
bool CAEAFE::UpdateEITBoundaries(uint32_t config) {
    if (config >= kAEContextCount)
        return false;
    const sEITParams& c = boundaries[config];
    configFrameHeight = c.virtFrmHeight;
    configMaxFrameHeight = c.maxVirtFrmHeight;
    virtFrmWidth = c.virtFrmWidth;
    virtFrmHeight = c.virtFrmHeight;
    maxVirtFrmHeight = c.maxVirtFrmHeight;
    minimumEIT = c.minimumEIT;
    maxAGC = c.maxAGC;
    PixelClockSet(c.pixelClock);
    binningGain = configBinningGain = static_cast<uint16_t>(c.binningGain);
    if (c.splitPDCapable != 0) {
        splitFrameHeight =
            DivideOrZero(uint32_t{c.virtFrmHeight * c.virtFrmWidth}, c.splitPDLineLength);
        splitMaxFrameHeight =
            DivideOrZero(uint32_t{c.maxVirtFrmHeight * c.virtFrmWidth}, c.splitPDLineLength);
    }
    // Configurations 2 and 3 keep the product of long frame height and high gain of the
    // configuration being left: 0x1000 at 3000 lines becomes 0x2000 at 1500. currentConfig must
    // still hold the old index here, so it is assigned further down.
    if (config == 2 || config == 3) {
        const sEITParams& previous = boundaries[currentConfig];
        maxHighAGC = DivideOrZero(uint32_t{previous.maxVirtFrmHeight * previous.maxHighAGC},
                                  c.maxVirtFrmHeight);
    } else {
        maxHighAGC = c.maxHighAGC;
    }
    // The plain frame heights were loaded above, so split mode is switched off in both the current
    // and the last sent values to match them.
    current.splitPDActive = 0;
    lastSent.update.splitPDActive = 0;
    RequestSifrTurnoff();
    longFrameTicks = maxVirtFrmHeight * virtFrmWidth;
    maxEITOfOneFrame = minimumEIT + uint64_t{virtFrmWidth} * virtFrmHeight;
    maxExposureLongFrame = minimumEIT + uint64_t{virtFrmWidth} * maxVirtFrmHeight;
    LogLowFlicker(flickerFreq);
    flickerPeriod = FlickerPeriodOf(flickerFreq);
    InitExposureModeRanges(&exposureModeRanges);
    currentConfig = config;
    forceUpdate = true;
    // Lines that cover 1/30 s, with one added for the remainder cut off: 46,700,000 / (30 * 2348)
    // is 662, so the result is 663.
    linesOf30fps = DivideOrZero(pixelClock, 30 * virtFrmWidth) + 1;
    return true;
}

void CAEAFE::SetTileWeights(uint32_t cols, uint32_t rows, const uint8_t* weights) {
    if (weights == nullptr)
        return;
    rows = rows < kAEMaxTileRows ? rows : kAEMaxTileRows;
    // Keeps the host's row length before cols is clamped, so that each row is still read from its
    // own start when columns past the limit are dropped. Weights outside the given size keep their
    // old values.
    const uint32_t stride = cols;
    cols = cols < kAEMaxTileColumns ? cols : kAEMaxTileColumns;
    for (uint32_t r = 0; r < rows; r++) {
        for (uint32_t c = 0; c < cols; c++)
            tileWeights[r][c] = weights[r * stride + c];
    }
    tileWeightsFromHost = true;
}

// Sets both bands to one value; SetStabilityToStable changes only the go-in band, so the two can
// differ afterwards.
void CAEAFE::SetStabilityToUnstable(const uint32_t* band) {
    stableRangeGoOut = stableRangeGoIn = *band;
}

void CAEAFE::SetStabilityToStable(const uint32_t* band) {
    stableRangeGoIn = *band;
}

// Splits a total gain into an analogue part up to the sensor's maximum and a digital rest. A cap
// of 0x1E000 over a maximum of 0xF000 gives 0xF000 and 0x200, a factor of two; a cap within the
// maximum leaves the digital part at one.
void CAEAFE::SetGainCap(const uint32_t* cap) {
    if (*cap > sensorMaxAnalogGain) {
        maxHighAGC = sensorMaxAnalogGain;
        digitalGainCap = static_cast<uint32_t>(
            DivideOrZero(uint64_t{*cap} * 256, uint64_t{sensorMaxAnalogGain}));
    } else {
        maxHighAGC = *cap;
        digitalGainCap = 0x100;
    }
    // This can lower maxAGC but not raise it, so a later, higher cap does not bring the former
    // value back.
    maxAGC = maxAGC < maxHighAGC ? maxAGC : maxHighAGC;
    InitExposureModeRanges(&exposureModeRanges);
    RequestSifrTurnoff();
}

// Multiplies the two parts of SetGainCap back together. The fraction cut there is lost: a cap of
// 0xF001 over a maximum of 0xF000 reads back as 0xF000.
void CAEAFE::GetGainCap(uint32_t* cap) const {
    *cap = static_cast<uint32_t>(uint64_t{digitalGainCap} * maxHighAGC / 256);
}

void CAEAFE::SetGainCapMin(uint64_t channel, const uint32_t* value) {
    // The floor of 0x100 is applied last, so the minimum is a gain of one or more even if maxAGC
    // is lower.
    uint32_t v = *value < maxAGC ? *value : maxAGC;
    minAG = v > 0x100 ? v : 0x100;
    InitExposureModeRanges(&exposureModeRanges);
    ExposureGainTableSet(channel, eCAETableType::Preview, 0, nullptr, 0);
}

void CAEAFE::SetMaxGainCapInIntegration(const uint32_t* value) {
    // 0 removes the cap. Other values are raised to a gain of one and to the present minAG; a
    // later SetGainCapMin does not adjust the value stored here.
    if (*value == 0) {
        maxGainCapInIntegration = 0;
    } else {
        uint32_t v = *value > 0x100 ? *value : 0x100;
        maxGainCapInIntegration = v > minAG ? v : minAG;
    }
    InitExposureModeRanges(&exposureModeRanges);
}

void CAEAFE::SetMinEITwGainCapInMicroSec(const uint32_t* us) {
    minEITwGainCapInMicroSec = *us;
    InitExposureModeRanges(&exposureModeRanges);
}

void CAEAFE::SetMaxFrameRateGainLimit(const uint32_t* value) {
    maxAGC = *value;
    InitExposureModeRanges(&exposureModeRanges);
}

// Records the host's bias separately, so exposureBias keeps it when SetExposureBiasInternal is
// called alone with another value.
void CAEAFE::SetExposureBias(uint16_t bias, uint32_t tag, bool smooth) {
    exposureBias = bias;
    SetExposureBiasInternal(bias, tag, smooth);
}

void CAEAFE::SetExposureBiasInternal(uint16_t bias, uint32_t tag, bool smooth) {
    internalBias = bias;
    // A smooth change keeps the base and stores the ratio to it: base 0x100 and bias 0x180 give
    // 0x180, one and a half. An abrupt change makes the bias the new base with a ratio of one. The
    // divisor is at least 1, so a base of 0 does not divide by zero.
    if (smooth) {
        biasRatio = uint32_t{bias} * 256 / (biasBase > 1 ? biasBase : 1);
    } else {
        biasRatio = 0x100;
        biasBase = bias;
    }
    exposureBiasTag = tag;
    forceUpdate = true;
}

// Caps the exposure at a time in microseconds. At 46.7 MHz, 50,000 us are 2,335,000 ticks, below
// the 3,832,093 of a default frame, so the cap wins. The long-frame limit scales that result by
// the ratio of the two heights and is held to the same cap.
void CAEAFE::SetMaxIntegrationTime(const uint32_t* us) {
    maxIntegrationUs = *us;
    const uint64_t t = uint64_t{pixelClock} * *us / 1'000'000;
    const uint64_t frame = minimumEIT + uint64_t{virtFrmHeight} * virtFrmWidth;
    maxEITOfOneFrame = frame < t ? frame : t;
    const uint64_t longFrame =
        DivideOrZero(maxEITOfOneFrame * maxVirtFrmHeight, uint64_t{virtFrmHeight});
    maxExposureLongFrame = longFrame < t ? longFrame : t;
    InitExposureModeRanges(&exposureModeRanges);
    forceUpdate = true;
    // Tells Configure to keep the lowered limits when the frame size or the clock changes.
    maxIntegrationCapInForce = true;
    RequestSifrTurnoff();
}

// Reads back the long-frame limit, capped or not, rounded to the nearest microsecond: 2,335,000
// ticks at 46.7 MHz give 50,000.
void CAEAFE::GetMaxIntegrationTime(uint32_t* us) const {
    *us = static_cast<uint32_t>(
        DivideOrZero(maxExposureLongFrame * 1'000'000 + pixelClock / 2, uint64_t{pixelClock}));
}

// Both gains go to one, so the exposure time carries the whole EIT. The value is not compared with
// the limits here.
void CAEAFE::SetInitialEIT(uint32_t eit) {
    current.exposure = eit;
    currentEIT = entryEIT = eit;
    current.analogGain = current.digitalGain = 0x100;
    current.vFrameSize = virtFrmHeight;
}

void CAEAFE::SetTargetBrightness(uint32_t target) {
    inputTargetBrightness = savedInputTargetBrightness = target;
}

void CAEAFE::SetSensorBlanking(uint32_t marginLines, uint32_t blanking) {
    exposureMarginLines = marginLines;
    minVerticalBlanking = blanking;
}

void CAEAFE::SetAGCs(uint32_t agc, uint32_t highAgc) {
    maxAGC = agc;
    maxHighAGC = highAgc;
}

void CAEAFE::SetFlickerDetectionData(uint32_t freq, uint32_t clock) {
    flickerFreq = freq;
    PixelClockSet(clock);
}

void CAEAFE::EVMinusMinMaxSet(uint16_t min, uint16_t max) {
    evMinusMinUs = min;
    evMinusMaxUs = max;
}

void CAEAFE::EVMinusMinMaxGet(uint16_t& min, uint16_t& max) const {
    min = evMinusMinUs;
    max = evMinusMaxUs;
}

void CAEAFE::ConfigureContextSwitch(eContextSwitchMode mode) {
    contextSwitchMode = static_cast<uint32_t>(mode);
    forceUpdate = true;
}

void CAEAFE::SetBinningGainLuxThreshold(uint32_t a, uint32_t b) {
    binningLuxThreshold[0] = a;
    binningLuxThreshold[1] = b;
}

void CAEAFE::SetPreFrame(const uint32_t*) {
    InfoOut()("%s: TO BE IMPLEMENTED!\n", "SetPreFrame");
}

void CAEAFE::GetPreFrame(uint32_t*) {
    InfoOut()("%s: TO BE IMPLEMENTED!\n", "GetPreFrame");
}

// Assigns the whole struct, so nothing the caller stored in it survives. The exposure limit is cut
// to whole milliseconds: 3,832,093 ticks at 46.7 MHz give 82.
void CAEAFE::GetControlParam(sAEControlParam* param) const {
    *param = {
        .brightnessConvSpeed = brightnessConvSpeed,
        .stableRangeGoOut = stableRangeGoOut,
        .outlierClipCnt = outlierClipCnt,
        .maxEITOfOneFrameMs =
            static_cast<uint32_t>(DivideOrZero(maxEITOfOneFrame * 1000, uint64_t{pixelClock})),
        .virtFrmWidth = virtFrmWidth,
        .virtFrmHeight = virtFrmHeight,
        .maxVirtFrmHeight = maxVirtFrmHeight,
        .maxAGC = maxAGC,
        .maxHighAGC = maxHighAGC,
        .flickerFreq = flickerFreq,
        .meteringMode = meteringMode,
        .luxCalibration = luxCalibration,
        .luxExponent = luxExponent,
    };
}

void CAEAFE::GetStability(bool& stable, bool& bright, bool& dark) const {
    stable = isStable;
    bright = brightStall;
    dark = darkStall;
}

// Only a new ratio forces an update; the EV-minus value is just stored, and other modes change
// nothing.
void CAEAFE::SetExposureRatio(HDRexposureAdjustmentMode mode, uint16_t value) {
    if (mode == HDRexposureAdjustmentMode::Ratio) {
        hdrRatio = value;
        forceUpdate = true;
    } else if (mode == HDRexposureAdjustmentMode::EVMinus) {
        evMinusMaxRatio = value;
    }
}

void CAEAFE::SetSceneDynamicMeteringParams(const sCAESceneDynamicMeteringParams* params) {
    sceneParams = *params;
}

void CAEAFE::StopSceneDynamicMetering() {
    meteringMode = 0;
    std::memset(sceneResults, 0, sizeof(sceneResults));
}

bool CAEAFE::StoreFlickerMetaData(eAEPhotometerDataStatus status, uint16_t count,
                                  const uint32_t* freqs, const uint16_t* a, const uint16_t* b) {
    // Checked before anything is written, so an oversized report leaves the earlier records whole.
    // Entries past a smaller new count keep old values, and flickerCount tells how many are valid.
    if (count > kAEMaxFlickerRecords)
        return false;
    photometerStatus = status;
    flickerCount = count;
    for (uint16_t i = 0; i < count; i++) {
        flickerValues[i] = freqs[i];
        flickerAttrA[i] = a[i];
        flickerAttrB[i] = b[i];
    }
    return true;
}

void CAEAFE::SetLuxCalcParams(const sLuxCalcParams& params) {
    luxCalcParams = params;
}

bool CAEAFE::SetMeteringMode(MeteringMode mode) {
    if (mode > MeteringMode::Faces)
        return false;
    meteringMode = static_cast<uint32_t>(mode);
    // Drops the results of the former mode so that the new one does not start from them; a mode
    // out of range has already returned with nothing changed.
    std::memset(sceneResults, 0, sizeof(sceneResults));
    return true;
}

void CAEAFE::SetPseudoYWeight(uint16_t r, uint16_t g, uint16_t b) {
    pseudoYWeights[0] = r;
    pseudoYWeights[1] = g;
    pseudoYWeights[2] = b;
}

// Turns microseconds into ticks: 10,000 us at 46.7 MHz are 467,000. With recompute the EIT takes
// in the gains and the EV-minus ratio: with analogue gain 0x200 and the other two at 0x100 it is
// 467,000 * 256 * 512 >> 16 = 934,000. The shifts remove the eight fraction bits that each of the
// three factors carries.
void CAEAFE::SetIntegrationTime(uint32_t us, bool recompute) {
    manualITime = static_cast<uint32_t>(uint64_t{pixelClock} * us / 1'000'000);
    integrationOverride = true;
    if (recompute) {
        currentEIT = (uint64_t{manualITime} * evMinusRatio *
                      ((uint64_t{manualDigitalGain} * manualAnalogGain) >> 8)) >>
                     16;
    }
}

// Uses the manualITime stored by SetIntegrationTime, so that call must come first. The gain is
// limited to maxHighAGC and goes into currentEIT alone.
void CAEAFE::SetGain(uint16_t gain) {
    const uint32_t g = gain < maxHighAGC ? gain : maxHighAGC;
    currentEIT =
        (uint64_t{evMinusRatio} * manualITime * ((uint64_t{g} * manualDigitalGain) >> 8)) >> 16;
}

// Modes other than these two leave exposureMode as it was.
void CAEAFE::SetManualMode(eAEManualMode mode) {
    if (mode == eAEManualMode::Auto)
        exposureMode = 1;
    else if (mode == eAEManualMode::FixedIntegration)
        exposureMode = 6;
}

void CAEAFE::SetPreSceneBrightness(uint32_t brightness) {
    curSceneBrightnessEstimate = brightness;
}

void CAEAFE::SetPanoLimits(int16_t lower, int16_t upper) {
    aeModeLower = lower;
    aeModeUpper = upper;
}

void CAEAFE::SetOperationMode(uint32_t mode) {
    aeMode = mode;
    forceUpdate = true;
    // Keeps the EIT at the moment of the change as the reference of the new mode; property 0x102
    // does the same.
    aeModeReferenceEIT = currentEIT;
}

void CAEAFE::SetFDMeteringParams(const sCAEFDExposureParameters* params) {
    if (fdState != nullptr)
        fdState->params = *params;
}

// Without face state the output is left untouched, so the caller has to give it a value
// beforehand.
void CAEAFE::GetFDMeteringParams(sCAEFDExposureParameters* params) const {
    if (fdState != nullptr)
        *params = fdState->params;
}

void CAEAFE::SetConvergenceSpeed(uint8_t l2s, uint8_t s2l) {
    gainConvSpeed[0] = savedGainConvSpeed[0] = l2s;
    gainConvSpeed[1] = savedGainConvSpeed[1] = s2l;
}

void CAEAFE::GetConvergenceSpeed(uint8_t* l2s, uint8_t* s2l) const {
    *l2s = gainConvSpeed[0];
    *s2l = gainConvSpeed[1];
}

// Applies one setting by its id. The short exposure settings rebuild the mode ranges before they
// force an update; several others are only stored and force nothing.
void CAEAFE::PropertyWrite(uint32_t id, uint32_t value) {
    switch (id) {
    case 0x100:
        shortExposureGain = value;
        InitExposureModeRanges(&exposureModeRanges);
        forceUpdate = true;
        break;
    case 0x101: {
        shortExposureLimitUs = value;
        shortExposureLimitTicks = uint64_t{pixelClock} * value / 1'000'000;
        // Cuts the limit to whole flicker periods, with a tolerance of a fiftieth of a period. At
        // a period of 389,167 ticks, 8,200 us are 382,940 ticks; the tolerance adds 7,783 and
        // makes it one period, while 8,000 us still fall short and give none.
        const uint64_t n =
            DivideOrZero(shortExposureLimitTicks + flickerPeriod / 50, flickerPeriod);
        shortExposureLimitFlicker = n * flickerPeriod;
        // A limit shorter than one period ends as 1 tick, so the stored value is not 0 after a
        // write.
        if (shortExposureLimitFlicker == 0)
            shortExposureLimitFlicker = 1;
        InitExposureModeRanges(&exposureModeRanges);
        forceUpdate = true;
        break;
    }
    case 0x102:
        aeMode = value;
        aeModeReferenceEIT = currentEIT;
        forceUpdate = true;
        break;
    case 0x103:
        property103 = value;
        break;
    case 0x104:
        // Compared before the assignment below, so writing the same state again does not force an
        // update.
        if (evMinusEnabled != (value != 0))
            forceUpdate = true;
        evMinusEnabled = value != 0;
        break;
    case 0x105:
        // A ratio below 0x100, which is one, is raised to it.
        evMinusMaxRatio = value > 0x100 ? value : 0x100;
        forceUpdate = true;
        break;
    case 0x106:
        preflashLuxThreshold = value;
        break;
    case 0x10c:
        slowSyncFlashEnabled = value != 0;
        break;
    case 0x110:
        inputTargetBrightness = savedInputTargetBrightness = value;
        break;
    case 0x113:
        hdrRatio = static_cast<uint16_t>(value);
        break;
    case 0x114:
        forcedLux = value;
        break;
    case 0x115:
        // The table belongs to a channel, so nothing happens until meta is there, nor on channel
        // 3. Values other than 2 and 3 select 0.
        if (meta != nullptr && meta->channel != 3) {
            ExposureGainTableSet(meta->channel, eCAETableType::Preview, 0, nullptr,
                                 value == 2 || value == 3 ? static_cast<uint8_t>(value) : 0);
            RequestSifrTurnoff();
        }
        break;
    case 0x116:
        rangeSplitEnabled = value != 0;
        break;
    case 0x117:
        CLogger::Log("Change AE debug flags: 0x%x\n", value);
        debugFlags = value;
        // Bit 3 shows the tracked faces and bodies on the region service's display 4.
        if (IAEFaceServices::instance != nullptr)
            IAEFaceServices::instance->DisplayEnable(4, (value & 8) != 0);
        break;
    case 0x118:
        // Values above 2 are dropped and the former mode stays.
        if (value <= 2) {
            sifrControlMode = value;
            forceUpdate = true;
        }
        break;
    case 0x119:
        forcedFlickerHz = value;
        break;
    default:
        break;  // 0x10b, 0x10f and the ids without a meaning are accepted and ignored.
    }
}

// Covers fewer ids than PropertyWrite: for the rest, such as 0x110 or 0x118, the output is left
// untouched, so the caller has to preset it to notice.
void CAEAFE::PropertyRead(uint32_t id, uint32_t* value) {
    switch (id) {
    case 0x100:
        *value = shortExposureGain;
        break;
    case 0x101:
        *value = shortExposureLimitUs;
        break;
    case 0x102:
        *value = aeMode;
        break;
    case 0x103:
        *value = property103;
        break;
    case 0x104:
        *value = evMinusEnabled ? 1 : 0;
        break;
    case 0x105:
        *value = evMinusMaxRatio;
        break;
    case 0x106:
        *value = preflashLuxThreshold;
        break;
    case 0x117:
        *value = debugFlags;
        break;
    default:
        break;
    }
}
