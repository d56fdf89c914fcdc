// The exposure engine's records: exposure-gain tables, the sensor configurations it is given and
// the reports it answers with. Exposures count pixel-clock ticks, gains are Q8, an EIT is an
// exposure times all its gains.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "camera/abi/layout.h"
#include "camera/records/face_records.h"
#include "camera/records/roi.h"
#include "camera/records/sAEMetaData.h"

inline constexpr size_t kAETableTypeCount = 15;
inline constexpr size_t kAETableMaxEntries = 16;
inline constexpr size_t kAEContextCount = 5;
inline constexpr size_t kAEMaxTileRows = 16;
inline constexpr size_t kAEMaxTileColumns = 32;

// Which capture an exposure-gain table is for; the callers of the table split decide.
enum class eCAETableType : uint32_t {
    Still = 0,
    StillLowLight = 1,
    Video = 2,
    VideoLowLight = 3,
    Preview = 4,
    Bracket = 5,
    UnifiedWide = 6,
    UnifiedTele = 7,
    UnifiedFront = 8,
    UnifiedUltraWide = 9,
    TargetWide = 10,
    TargetTele = 11,
    TargetFront = 12,
    TargetUltraWide = 13,
    Custom = 14,
};

// One step of an exposure programme as the host gives it: lengthen the exposure up to
// `exposureNs`, then raise the gain up to `gain`.
struct sCAEExpGainEntry {
    uint64_t exposureNs;
    uint32_t gain;  // Q8
    uint32_t reserved;
};
static_assert(sizeof(sCAEExpGainEntry) == 16);

// The same step as the engine keeps it, with the exposure in ticks of the clock it was loaded at.
struct sExposureGainLUTEntry {
    uint64_t exposureNs;
    uint32_t gain;
    uint32_t reserved;
    uint64_t exposureTicks;
};
static_assert(sizeof(sExposureGainLUTEntry) == 24);

// 0: built in; 1: the caller's entries; 2 (any other value) and 3: for the preview type only, a
// built-in preview table with its short-exposure pair.
struct sExposureGainTable {
    uint8_t mode;
    uint16_t count;
    sExposureGainLUTEntry entries[kAETableMaxEntries];
};

// The EIT thresholds of the range-based split, in the order of its regions.
struct EITModeRanges {
    uint64_t maxShutterEIT;
    uint64_t shortExposureEIT;
    uint64_t capInIntegrationEIT;
    uint64_t capMinEIT;
    uint64_t maxFlickerEIT;
    uint64_t maxAGCEIT;
    uint64_t maxFrameEIT;
    uint64_t maxTotalEIT;
};

enum class eContextSwitchMode : uint32_t {
    Off = 0,
    Automatic = 1,
    ForceFirst = 2,
    ForceSecond = 3
};

// One sensor configuration as the host describes it (command 36).
struct sEITParams {
    uint32_t reserved0;
    uint32_t virtFrmWidth;  // Ticks a line. Also the command's u16 line length.
    uint32_t virtFrmHeight;
    uint32_t maxVirtFrmHeight;
    uint32_t minimumEIT;
    uint8_t reserved20[8];
    uint32_t maxAGC;
    uint32_t maxHighAGC;
    uint32_t pixelClock;
    uint32_t binningGain;  // 0x40, 0x80 or 0x100
    uint32_t timingT;      // Its low half times the SIFR read-out.
    uint8_t timingByte48;
    uint8_t hostTimingByte;
    uint8_t reserved50[2];
    int32_t readoutAlign;
    int16_t marginLines;
    uint8_t reserved58[2];
    int32_t hostTimingWord;
    int32_t extraExposureTicks;
    uint8_t sifrS;           // The configuration reads a SIFR exposure out.
    uint8_t splitPDCapable;  // Also the alternative-timing flag.
    uint8_t reserved70[2];
    uint32_t splitPDLineLength;  // Ticks a line of the split read-out; the command's u16.
};
static_assert(sizeof(sEITParams) == 76);
ASSERT_OFFSET(sEITParams, virtFrmWidth, 4);
ASSERT_OFFSET(sEITParams, virtFrmHeight, 8);
ASSERT_OFFSET(sEITParams, maxVirtFrmHeight, 12);
ASSERT_OFFSET(sEITParams, minimumEIT, 16);
ASSERT_OFFSET(sEITParams, maxAGC, 28);
ASSERT_OFFSET(sEITParams, maxHighAGC, 32);
ASSERT_OFFSET(sEITParams, pixelClock, 36);
ASSERT_OFFSET(sEITParams, binningGain, 40);
ASSERT_OFFSET(sEITParams, timingT, 44);
ASSERT_OFFSET(sEITParams, hostTimingByte, 49);
ASSERT_OFFSET(sEITParams, readoutAlign, 52);
ASSERT_OFFSET(sEITParams, marginLines, 56);
ASSERT_OFFSET(sEITParams, hostTimingWord, 60);
ASSERT_OFFSET(sEITParams, extraExposureTicks, 64);
ASSERT_OFFSET(sEITParams, sifrS, 68);
ASSERT_OFFSET(sEITParams, splitPDCapable, 69);
ASSERT_OFFSET(sEITParams, splitPDLineLength, 72);

// The answer to the host's control-parameter query.
struct sAEControlParam {
    uint32_t brightnessConvSpeed;
    uint32_t stableRangeGoOut;
    uint32_t outlierClipCnt;
    uint32_t maxEITOfOneFrameMs;
    uint32_t virtFrmWidth;
    uint32_t virtFrmHeight;
    uint32_t maxVirtFrmHeight;
    uint32_t maxAGC;
    uint32_t maxHighAGC;
    uint32_t flickerFreq;
    uint32_t meteringMode;
    uint32_t luxCalibration;
    uint32_t luxExponent;
};
static_assert(sizeof(sAEControlParam) == 52);

// A camera's timing as the exposure filter keeps it, to match cameras of one session.
struct SensorConfigParams {
    uint32_t isChannel0;
    float nominalRatio;  // Sensitivity; the gain between two cameras is slave / master.
    float currentRatio;
    uint32_t timingT;
    uint16_t lineLength;
    uint32_t frameLines;
    uint8_t sifrS;
    uint8_t altTiming;
    uint16_t altLineLength;
    uint32_t pixelClock;  // 0: no configuration.
    uint8_t frameAlign;   // Frame lengths are multiples of this power of two.
    uint8_t hostTimingByte;
    uint32_t readoutAlign;
    uint16_t marginLines;
    uint32_t hostTimingWord;
    uint32_t extraExposureTicks;
    float lineTimeUs;
    float frameTimeUs;
    float fourLineTimeUs;
    float altLineTimeUs;
    float altFrameTimeUs;
    float altFourLineTimeUs;
    uint32_t sifrOffsetLines;
    // For the manual exposure: the frame rates (Q8 frames a second) and lengths the sensor allows.
    uint32_t minFrameRate;
    uint32_t maxFrameRate;
    uint32_t minFrameLength;
};

// The host's manual exposure (command 79). Words in the order of the command frame.
struct CAEManualExposureGainSet {
    uint32_t integrationTimeUs;
    uint16_t analogGain;
    uint16_t digitalGain;
    uint16_t sensorDigitalGain;
    uint32_t frameRate;  // Q8 frames a second; 0 keeps the rate.
    uint32_t tag;
};

enum class eAEManualMode : uint32_t { Auto = 0, FixedIntegration = 1 };

enum class eAEPhotometerDataStatus : uint32_t {
    None = 0,
    FlickerDetected = 1,
    NoFlicker = 2,
    Unknown = 3,
};

enum class HDRexposureAdjustmentMode : uint32_t { EVMinus = 0, Ratio = 1 };

enum class MeteringMode : uint32_t { TileWeights = 0, SceneDynamic = 1, Windows = 2, Faces = 3 };

struct sLuxCalcParams {
    uint32_t calibration;
    uint32_t exponent;
};

struct sCAESceneDynamicMeteringParams {
    uint32_t centreWeight;
    uint32_t brightWeight;
    uint32_t normalWeight;
    uint32_t darkWeightBase;
    uint32_t centreDarkStep;
    uint32_t innerCentreOffset;
    uint32_t brightDivisor;
    uint32_t darkDivisor;
    uint32_t reserved[2];
};
static_assert(sizeof(sCAESceneDynamicMeteringParams) == 40);

// The face-metering tuning, Q10 where a weight.
struct sCAEFDExposureParameters {
    int16_t sceneTargetDefault;
    int16_t lowKeyStrength;
    int16_t highKeyStrength;
    int16_t keyScaleMin;
    int16_t keyScaleMax;
    int16_t darkTrim;
    int16_t brightTrim;
    int16_t faceTarget;
    int16_t maxFaceWeight;
    int16_t lowPercentile;
    int16_t centrePercentile;
    int16_t highPercentile;
};
static_assert(sizeof(sCAEFDExposureParameters) == 24);

// What face metering keeps from frame to frame; the motion estimate keeps its tiles here too.
struct sCAEFDExposureState {
    uint16_t faceCoverageMap[16][16];
    uint32_t sceneTiles[16][16];
    uint32_t histogramCopy[256];
    uint16_t frameID;
    uint16_t status;
    uint16_t faceSceneWeight;
    uint16_t prevSceneAverage;
    float prevSceneAverageF;
    uint16_t prevFaceAverage;
    uint16_t prevAeAverage;
    float prevAeAverageF;
    uint16_t presentCount;
    uint16_t absentCount;
    uint64_t prevEIT;
    uint16_t motionPrevTiles[24][32];
    uint32_t motionLastFrame;

    sCAEFDExposureParameters params;
    uint32_t debugParams[12];  // fdAEDebugParam; word 0 the face average.
    uint32_t summary[12];      // Copied into the results unchanged.
    uint32_t detailWords[55];  // Reported to the host.
    uint16_t resultWords[4];
    float exposureScale;
    bool firstFrame;

    // The face list of the last face-detection result; during a flash sequence the largest count
    // seen is kept.
    sCIspFDProcDescr faceList;
    uint16_t faceListSize[2];  // Width and height of the detector's coordinates.
    uint32_t faceListRects[10][4];
    uint16_t faceTarget;   // From the illuminance.
    uint16_t faceCeiling;  // The brightest a face may be metered at.
    float sceneClassConfidence;
    uint32_t sceneClassWord;
    // The frame's detections from the region service, mapped into the metering grid.
    _sROIInfoNode node;
};

// A snapshot of the engine's exposure, taken before and during a flash capture and when updates
// are suspended.
struct sFlashAEParams {
    uint32_t luxEstimate;  // From the mean brightness, rounded.
    uint32_t luxSecond;    // From the 25th-percentile brightness.
    uint32_t luxThird;     // From the 75th-percentile brightness.
    uint32_t meteredBrightness;
    uint8_t reserved16[4];
    uint32_t minFrameLength;
    uint32_t maxFrameLength;
    uint8_t reserved28[4];
    // The setting; the u16 behind `digitalGain` holds the EV-minus ratio (SettingEvMinus).
    EITUpdateParams setting;
    uint16_t binningGain;
    uint8_t reserved146[2];
    uint32_t contextConfig;
    uint32_t inputTarget;
    uint32_t meteringResult[7];
    uint32_t faceExposureWord;
    uint8_t limitsChanged;  // The frame-length limits were changed for a flash.
    uint8_t reserved189[3];
    float lux;
};
static_assert(sizeof(sFlashAEParams) == 200);
ASSERT_OFFSET(sFlashAEParams, setting, 32);
ASSERT_OFFSET(sFlashAEParams, binningGain, 144);
ASSERT_OFFSET(sFlashAEParams, lux, 192);

// The host's main-flash parameters (commands 34 and 43).
struct sAEMainFlashParams {
    // Frames of the two preflash phases: settled at the earliest after the first of each pair,
    // at the latest after the second. Kept by the exposure filter.
    uint8_t preflashFrames[4];
    uint32_t mainFlashTarget;
    uint32_t minExposureLines;  // The main-flash exposure is not shortened below these lines.
    uint32_t flashFrameLength;  // Lines that the flash sequence needs; 0 leaves the limits.
    uint32_t minFlashRatio;     // Q8
    uint32_t maxFlashExposure;  // Ticks; 0 for no limit.
    uint32_t maxFlashAnalogGain;
    uint32_t maxFlashDigitalGain;
};
static_assert(sizeof(sAEMainFlashParams) == 32);

// The host's manual flash exposure (command 42).
struct sAEFlashManualExposure {
    uint32_t enable;
    uint8_t reserved4[4];
    uint32_t integrationTimeUs;
    uint16_t analogGain;
    uint16_t digitalGain;
};
static_assert(sizeof(sAEFlashManualExposure) == 16);

// The host's bracketing request (legacy modes 0 to 9). A bracket's EV offset is Q8 stops.
struct sAEBracketingParams {
    uint32_t mode;             // eAEBracketingMode
    uint8_t flag;              // Handed to the result's `bracketParamFlag`.
    uint8_t explicitExposure;  // The request gives exposure times and gains, not EV steps.
    uint8_t hasPatterns;       // The projector patterns and pattern words are given.
    uint8_t reserved7[1];
    uint32_t maxExposureMs;  // Limits of the capture: 0 for none.
    uint32_t maxGain;        // Q8
    uint8_t count;           // Brackets of the whole request.
    uint8_t reserved17[3];
    // With `explicitExposure` these two hold 12 u32 exposure times in µs (ExplicitExposureUs).
    int16_t ev[kAEMaxBrackets];
    int16_t ev2[kAEMaxBrackets];
    uint16_t gain[kAEMaxBrackets];
    uint32_t exposure2Us[kAEMaxBrackets];
    uint16_t gain2[kAEMaxBrackets];
    uint32_t irExtraTime[kAEMaxBrackets];  // µs
    int16_t focusPosition[kAEMaxBrackets];
    int16_t focusPosition2[kAEMaxBrackets];
    uint32_t projectorPattern[kAEMaxBrackets];
    uint8_t reserved308[4];
    uint32_t patternSelectA;
    uint32_t patternSelectB;
    uint16_t patternWord[kAEMaxBrackets];
    uint8_t reserved344[12];
    // Projector-manual brackets (mode 14): the projector's drive of each bracket's frame.
    ProjectorMode projectorMode[kAEMaxBrackets];
};
ASSERT_OFFSET(sAEBracketingParams, maxExposureMs, 8);
ASSERT_OFFSET(sAEBracketingParams, count, 16);
ASSERT_OFFSET(sAEBracketingParams, ev, 20);
ASSERT_OFFSET(sAEBracketingParams, gain, 68);
ASSERT_OFFSET(sAEBracketingParams, focusPosition, 212);
ASSERT_OFFSET(sAEBracketingParams, projectorPattern, 260);
ASSERT_OFFSET(sAEBracketingParams, projectorMode, 356);
static_assert(sizeof(sAEBracketingParams) == 1220);

inline uint32_t ExplicitExposureUs(const sAEBracketingParams& p, size_t i) {
    uint32_t us = 0;
    if (i < kAEMaxBrackets)
        std::memcpy(&us, reinterpret_cast<const uint8_t*>(p.ev) + 4 * i, sizeof(us));
    return us;
}

// The host's unified bracketing request (modes 15 and 16): per bracket, how each of the two cameras
// finds its target and its EV bias.
struct sAEUnifiedBracketingParams {
    uint32_t mode;
    uint8_t flag;
    uint8_t infraredSlave;  // The second camera is the fixed infrared slot.
    uint8_t count;
    uint8_t targetType[kAEMaxBrackets];  // 0: table type 4; 3: the target rule; else EV steps.
    uint8_t sifrOption[kAEMaxBrackets];
    uint8_t biasEnabled[kAEMaxBrackets];
    uint8_t reserved43[kAEMaxBrackets];
    int16_t bias[kAEMaxBrackets];  // Q8 EV
    uint8_t targetType2[kAEMaxBrackets];
    uint8_t sifrOption2[kAEMaxBrackets];
    uint8_t biasEnabled2[kAEMaxBrackets];
    int16_t bias2[kAEMaxBrackets];
    uint32_t projectorPattern[kAEMaxBrackets];
    uint8_t reserved188[36];
};
static_assert(sizeof(sAEUnifiedBracketingParams) == 224);
ASSERT_OFFSET(sAEUnifiedBracketingParams, targetType, 7);
ASSERT_OFFSET(sAEUnifiedBracketingParams, projectorPattern, 140);

// One bracket of one channel of a multi-channel request.
struct sCIspCmdChChannelBracketingItem {
    int16_t projectorPattern;
    int16_t bias;        // Q8 EV
    uint8_t targetType;  // 0: table type 4; 2: explicit exposure; else the camera kind's table.
    uint8_t biasEnabled;
    uint8_t sifrOption;
    uint8_t focusWait;  // The lens moves: the frame waits for it.
    float gain;
    float exposureUs;
    uint32_t snapToFlicker;
    uint32_t bracketWords[2];
};
static_assert(sizeof(sCIspCmdChChannelBracketingItem) == 28);

inline constexpr uint32_t kAEFixedInfraredKind = 3;

struct sCIspCmdChChannelBracketingParams {
    uint32_t cameraType;  // 0, 1, 4: camera kinds; 3: the fixed infrared slot.
    sCIspCmdChChannelBracketingItem items[kAEMaxBrackets];
};
static_assert(sizeof(sCIspCmdChChannelBracketingParams) == 340);

// The host's multi-channel unified bracketing request (mode 17).
struct sAEMultiChUnifiedBracketingParams {
    uint32_t mode;
    uint16_t channelCount;
    uint16_t frameCount;
    sCIspCmdChChannelBracketingParams channels[kAEMaxBracketChannels];
    uint8_t reserved1028[4];
};
static_assert(sizeof(sAEMultiChUnifiedBracketingParams) == 1032);

// What the last slow-sync flash plan was made from. Illuminances in lux, -1 where not applicable.
struct sAESlowSyncDiagnostics {
    float faceAmbientLux;
    float facePreflashLux;
    float centreFlashLux;
    float weightedFlashLux;
    float centreAmbientLux;
    float weightedAmbientLux;
    float faceBlend;
    float limitedCentreFlashLux;
    float limitedCentreAmbientLux;
    float limitedWeightedFlashLux;
    float limitedWeightedAmbientLux;
    float balanceAmbient;   // A
    float balanceFlash;     // F
    float flashLedGain[2];  // x 1000; the second holds the reason code of a rejected plan.
    float fillWeight;       // w
    float planWeight;       // w'
    float weakFlashMaxAmbientLux;
    float minAmbientLux;
    int32_t weakFlashTiles;
    float preflashEit;
    float flashOffEit;
    float preflashEitAux;
    float flashOffEitAux;
    float ambientChange;
    float preflashChange;
    int32_t scaledTargetAmbient;  // Ta
    int32_t scaledTargetMain;     // Tm
    float predictedFaceBrightness;
    float predictedWeightedBrightness;
    float predictedCentreBrightness;
};
