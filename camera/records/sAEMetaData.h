#pragma once

// The exposure result. Gains are Q8, an exposure counts pixel-clock ticks and a frame length lines.
// The exposure index time (EIT) is the product of the exposure and all gains. SIFR is the sensor's
// second, shorter exposure of the same frame.

#include <cstddef>
#include <cstdint>

#include "camera/abi/layout.h"
#include "camera/records/illumination.h"

inline constexpr size_t kAEMaxBrackets = 12;
inline constexpr size_t kAEMaxBracketChannels = 3;
inline constexpr size_t kAEMaxSlaves = 2;
inline constexpr size_t kAEMaxFlickerRecords = 2;
inline constexpr size_t kAEGridSize = 16;
inline constexpr size_t kAEMaxTiles = 512;

// `updateFlags`: which values are new and must reach the sensor.
inline constexpr uint16_t kAEUpdateFlashExposure = 0x0001;
inline constexpr uint16_t kAEUpdateExposure = 0x0002;
inline constexpr uint16_t kAEUpdateAnalogGain = 0x0004;
inline constexpr uint16_t kAEUpdateDigitalGain = 0x0008;
inline constexpr uint16_t kAEUpdateFrameLength = 0x0010;
inline constexpr uint16_t kAEUpdateSensorDigitalGain = 0x0020;
inline constexpr uint16_t kAEUpdateBinningGain = 0x0040;
inline constexpr uint16_t kAEUpdateForceGains = 0x0080;
inline constexpr uint16_t kAEUpdateFocusPosition = 0x0100;
inline constexpr uint16_t kAEUpdateProjectorMode = 0x0200;
inline constexpr uint16_t kAEUpdateStrobe = 0x0400;
inline constexpr uint16_t kAEUpdateBracketFrame = 0x1000;  // Not queued alone at bracket index 0.
inline constexpr uint16_t kAEUpdateDropBracket = 0x2000;
inline constexpr uint16_t kAEUpdateMetadataOnly = 0x4000;
inline constexpr uint16_t kAEUpdateIntermediateGain = 0x8000;

// A complete new exposure.
inline constexpr uint16_t kAEUpdateAll = kAEUpdateExposure | kAEUpdateAnalogGain |
                                         kAEUpdateDigitalGain | kAEUpdateFrameLength |
                                         kAEUpdateBinningGain;
static_assert(kAEUpdateAll == 0x5E);

inline constexpr uint32_t kAENoContextConfig = 0xFFFFFFFF;
inline constexpr uint32_t kAEFastFocusContextConfig = 2;

// The value of a tag that the host has not set yet.
inline constexpr uint32_t kTagNotSet = 0xDEADBEEF;

// How the capture filter applies a result.
enum class eAESequenceType : uint32_t {
    Regular = 0,  // `digitalGain` moves into the sensor.
    InfraredPatternStart = 1,
    InfraredPatternExposure = 2,
    KeepExposure = 3,
    IlluminatedFrame = 4,
    // A follower's frame length during a capture its leader brackets: a running infrared cycle
    // keeps its own.
    FollowerFrameLength = 5,
    InfraredPatternCancel = 6,
    Sequence = 0x100,
    RegularSensorGain = 0x101,  // As Regular.
    Manual = 0x102,             // The gains stay where they are.
};

// The host's bracketing modes. Those up to 9 differ in how a bracket is split into time and gain,
// and go by their numbers.
enum class eAEBracketingMode : uint8_t {
    Illuminated = 12,
    InfraredProbe = 13,
    Unified = 15,
    UnifiedSecond = 16,
    MultiChannelUnified = 17,
    Hidden = 101,  // The frames are not marked as brackets.
    None = 0xFF,
};

constexpr bool IsUnifiedBracketing(eAEBracketingMode mode) {
    return mode >= eAEBracketingMode::Unified && mode <= eAEBracketingMode::MultiChannelUnified;
}

// One exposure setting.
struct EITUpdateParams {
    uint16_t updateFlags;
    uint32_t vFrameSize;  // The top byte (`frameFlag`) marks the slot for a focus move.
    uint32_t exposure;
    uint16_t analogGain;
    uint16_t digitalGain;
    uint8_t reserved16[8];
    uint64_t eit;
    uint64_t eitAux;  // Stored and restored with `eit` around a flash.
    eAEBracketingMode bracketMode;
    uint8_t evCode;  // Low byte of the bracket's Q8 EV offset.
    uint8_t bracketIndex;
    uint8_t isFirstBracket;
    uint8_t isLastBracket;
    int32_t targetRatio;         // Requested EIT / achieved EIT, Q8.
    uint32_t secondTargetRatio;  // The same for the second exposure of a bracket.
    int16_t evDelta;             // log2(achieved EIT / requested EIT), Q8.
    int16_t focusPosition;       // Relative to the frame's lens position.
    uint8_t focusMove;           // The lens moves before this bracket.
    uint32_t sifrExposure;       // 0 when SIFR is off.
    float sifrBlend;             // Share of the SIFR exposure in the picture, 0 to 1.
    uint16_t sifrAnalogGain;
    uint16_t sifrDigitalGain;
    uint32_t sifrReadoutOffset;  // Lines
    uint8_t sifrOption;
    uint32_t sifrEnabled;  // The sensor's SIFR skip ratio.
    uint8_t sifrTurningOff;
    uint8_t sifrForcedAux;
    uint8_t splitPDRequest;
    uint8_t splitPDActive;  // Split phase-detection read-out, with its own line length.
    uint8_t focusWait;
    uint32_t ispGain;      // The gain above the sensor's ceiling, applied after it.
    float gainCapFactor;   // Caps the analog gain when above 0. Also `bracketWords[0]`.
    uint32_t gainCapWord;  // Also `bracketWords[1]`.
    uint32_t slotAux;
};
static_assert(sizeof(EITUpdateParams) == 112);
ASSERT_OFFSET(EITUpdateParams, vFrameSize, 4);
ASSERT_OFFSET(EITUpdateParams, exposure, 8);
ASSERT_OFFSET(EITUpdateParams, analogGain, 12);
ASSERT_OFFSET(EITUpdateParams, digitalGain, 14);
ASSERT_OFFSET(EITUpdateParams, eit, 24);
ASSERT_OFFSET(EITUpdateParams, eitAux, 32);
ASSERT_OFFSET(EITUpdateParams, bracketMode, 40);
ASSERT_OFFSET(EITUpdateParams, evCode, 41);
ASSERT_OFFSET(EITUpdateParams, bracketIndex, 42);
ASSERT_OFFSET(EITUpdateParams, isFirstBracket, 43);
ASSERT_OFFSET(EITUpdateParams, isLastBracket, 44);
ASSERT_OFFSET(EITUpdateParams, targetRatio, 48);
ASSERT_OFFSET(EITUpdateParams, secondTargetRatio, 52);
ASSERT_OFFSET(EITUpdateParams, evDelta, 56);
ASSERT_OFFSET(EITUpdateParams, focusPosition, 58);
ASSERT_OFFSET(EITUpdateParams, focusMove, 60);
ASSERT_OFFSET(EITUpdateParams, sifrExposure, 64);
ASSERT_OFFSET(EITUpdateParams, sifrBlend, 68);
ASSERT_OFFSET(EITUpdateParams, sifrAnalogGain, 72);
ASSERT_OFFSET(EITUpdateParams, sifrDigitalGain, 74);
ASSERT_OFFSET(EITUpdateParams, sifrReadoutOffset, 76);
ASSERT_OFFSET(EITUpdateParams, sifrOption, 80);
ASSERT_OFFSET(EITUpdateParams, sifrEnabled, 84);
ASSERT_OFFSET(EITUpdateParams, sifrTurningOff, 88);
ASSERT_OFFSET(EITUpdateParams, sifrForcedAux, 89);
ASSERT_OFFSET(EITUpdateParams, splitPDRequest, 90);
ASSERT_OFFSET(EITUpdateParams, splitPDActive, 91);
ASSERT_OFFSET(EITUpdateParams, focusWait, 92);
ASSERT_OFFSET(EITUpdateParams, ispGain, 96);
ASSERT_OFFSET(EITUpdateParams, gainCapFactor, 100);
ASSERT_OFFSET(EITUpdateParams, gainCapWord, 104);
ASSERT_OFFSET(EITUpdateParams, slotAux, 108);

// What the flash sequence needs from the preflash. Valid with kAEUpdateFlashExposure.
struct sAEFlashExposure {
    uint32_t frameValues[2];  // Handed on to the first lit frame.
    uint32_t sceneBrightness;
    uint32_t mainFlashTarget;
    uint32_t flashRatio;       // Main-flash power scale, Q8; 0 for none.
    uint8_t flashTimingValid;  // The pulse is timed by the exposure.

    // Together also `flashTiming`.
    uint32_t flashOnTimeUs;
    uint32_t exposureUs;
    uint32_t leadUs;
    uint32_t marginUs;
};
static_assert(sizeof(sAEFlashExposure) == 40);
ASSERT_OFFSET(sAEFlashExposure, sceneBrightness, 124 - 116);
ASSERT_OFFSET(sAEFlashExposure, mainFlashTarget, 128 - 116);
ASSERT_OFFSET(sAEFlashExposure, flashRatio, 132 - 116);
ASSERT_OFFSET(sAEFlashExposure, flashTimingValid, 136 - 116);
ASSERT_OFFSET(sAEFlashExposure, flashOnTimeUs, 140 - 116);
ASSERT_OFFSET(sAEFlashExposure, exposureUs, 144 - 116);
ASSERT_OFFSET(sAEFlashExposure, marginUs, 152 - 116);

// The exposure of one frame. The exposure filter sends it as the head of an sAEMetaDataExt; the
// capture filter keeps a copy in each frame's sMetaData that tells what the sensor really used.
// Fields marked "Applied" are filled in that copy only.
struct sAEMetaData {
    uint16_t updateFlags;   // 0: no new exposure.
    uint16_t pendingFlags;  // Applied: requested but not yet in force.
    // Comes back with the frame that the update took effect on. Also `aeCount`.
    uint16_t updateNumber;
    uint32_t exposure;
    // Applied. Also `aeIntTime`, `aeIntegrationTime`, `aeExposureTime`, `exposureTime`,
    // `lensWinBefore`.
    uint32_t exposureUs;
    uint32_t sensorClock;        // Applied: ticks a second.
    uint16_t analogGain;         // Also `aeGain1`, `aeGain`, `gain0`.
    uint16_t sensorDigitalGain;  // Also `aeGain2`, `aeGainB`, `gain1`.
    uint16_t digitalGain;        // In the ISP. Also `aeGain3`, `aeGainC`, `gain2`.
    // Applied: the part of `digitalGain` that the statistics path could not apply, so that its
    // readers must. 256 otherwise. Also `aeGain3Rest`.
    uint16_t digitalGainRest;
    // Total gain of the frame between the old and the new exposure.
    uint16_t intermediateGain;
    uint64_t intermediateEit;
    uint32_t vFrameSize;
    uint32_t minVFrameSize;            // Applied.
    uint32_t minBracketingVFrameSize;  // Applied.

    // The scene.
    uint32_t flickerFrequency;  // Mains frequency, 16.16 Hz.
    int32_t brightness;         // Mean tile luma, 0 to 1023.
    float lux;
    // `lux` rounded, or the estimate under the main flash. Also `aeExtraValue`.
    uint16_t luxEstimate;
    uint16_t luxSecond;  // At the 25th percentile.
    uint16_t luxThird;   // At the 75th percentile.
    uint16_t flashOffLux;
    uint16_t flashOffLuxSecond;
    uint16_t flashOffLuxThird;

    uint16_t binningGain;
    uint16_t maxAnalogGain;  // Also `aeGainCap`, `gainFloor`.
    // Not 0: exposure has finished its step of the flash sequence.
    uint8_t flashStatus;
    uint32_t requestedContextConfig;  // Applied: the sensor context in force.
    // Applied, in a bracket: the exposure that the bracket's ratios refer to.
    uint32_t bracketRefExposureUs;
    uint16_t bracketRefGain;  // Q8
    uint8_t reserved94[2];

    // Bracketing.
    eAEBracketingMode bracketingMode;  // Also `captureMode`.
    uint8_t evCode;
    // The result carries brackets. Applied: the frame is one. Also `bcFrame`, `bracketMarker1`,
    // `sifrFrame`, `aeUpdated`.
    uint8_t bracketingActive;
    uint8_t bracketIndex;  // Also `sifrWindowsSaved`.
    // The exposure in force is to be saved. With the next byte also `bracketAux`.
    uint8_t isFirstBracket;
    // The saved exposure is to be restored. Also `sifrRestoreNext`, `bracketRelease`.
    uint8_t isLastBracket;
    // Applied: a frame that leads up to a bracket. Also `bracketAuxFlag`, `pbFrame`,
    // `bracketMarker2`, `holdStatsFrame`, `statsOffFrame`, `forceSlotRun`.
    uint8_t preBracket;
    uint32_t targetRatio;
    uint32_t secondTargetRatio;
    uint16_t focusPosition;  // 0 to 255.
    uint8_t focusMoveCopy;   // The extra frame queued while the lens moves.
    uint8_t focusMove;

    sAEFlashExposure flash;

    // Metering.
    uint8_t isStable;
    uint8_t gainLimited;
    uint8_t stageFlag;
    // The bracketing request's flag: a digital-flash capture.
    uint8_t bracketParamFlag;
    uint32_t sceneBrightnessCopy;  // Metered brightness. Also `aeWord1`, `refNum`.
    uint32_t targetBrightness;     // Also `aeWord2`, `refDen`.
    uint16_t numTilesX;
    uint16_t numTilesY;
    uint32_t tileBrightness[kAEGridSize][kAEGridSize];
    uint32_t maxTileChange;
    uint64_t eit;  // Also `ctfExpo`.
    uint16_t hdrRatio;
    // Underexposure that tone mapping makes up for. Also `aeGain4`, `aeUnity`, `ccmGainScale`.
    uint16_t evMinusRatio;
    uint16_t exposureBias;
    uint32_t minTileBrightness;
    uint32_t maxTileBrightness;
    uint32_t biasAux;    // The host's tag of its last bias command.
    uint32_t manualAux;  // The host's tag of its last manual exposure.
    int16_t evDelta;
    uint32_t faceExposureSummary[12];
    uint16_t meteringMode;

    // Flicker as the photometer reports it.
    uint32_t flickerStatus;
    uint16_t flickerCount;
    uint32_t flickerValue[kAEMaxFlickerRecords];
    uint16_t flickerAttrA[kAEMaxFlickerRecords];
    uint16_t flickerAttrB[kAEMaxFlickerRecords];
    // Capture, in a stream's first record: the ISO base of the configuration's sensor mode, from
    // the host's characterisation of that mode (row 0's where the mode has none).
    uint32_t isoBase;

    uint32_t luxCalcParams[2];
    uint16_t pseudoYWeights[3];  // R, G, B in Q12.
    uint16_t referenceEitRatio;

    // Applied: the frame's illumination.
    eStrobeType strobeType;
    uint32_t strobeValue;
    uint32_t projectorCurrent;  // 0xFF for a strobe.
    uint32_t secondStrobeValue;

    int32_t sequenceAux;    // The infrared flow's type, -1 for none. Also `pdInfoMode`.
    int32_t exposureState;  // 6: boosted by face or flash metering (`exposureScale`).
    // A strobe-controlled (slow-sync) flash. Also `stillKind6Block`.
    uint8_t flashMode;
    float flashFrameScale;
    float brightnessValue;  // The scene's brightness value, log2 of lux over 2.5.
    float exposureScale;    // Boost from face or flash metering. Also `shadowBoost`.
    float flashWordB;       // Also `shadowLinTerm`.
    float flashWordC;       // Also `shadowLevel`.
    // Rows of `numTilesX`. Under a flash, its reach. Also `aeLumaGrid`.
    uint16_t tileWeights[kAEMaxTiles];
    uint32_t flashBrightness;
    uint8_t illuminatedBracket;    // Applied.
    eStrobeType secondStrobeType;  // Applied.
    uint32_t aeModeCopy;
    eAESequenceType sequenceType;

    // The second exposure.
    uint8_t sifrCapable;
    float sifrBlend;
    uint32_t sifrReadoutOffset;
    uint32_t sifrExposure;
    uint32_t sifrExposureUs;  // Applied. Also `aeIntegrationTime2`.
    uint16_t sifrAnalogGain;
    uint16_t sifrSensorDigitalGain;
    uint16_t sifrDigitalGain;
    // The frames that a bracket wants: 0 main, 1 SIFR, 2 both. Also `sifrAuxFlag`, and the
    // bracketing mode's dual-exposure marker (`dualExposureMarker`).
    uint8_t sifrOption;
    uint32_t sifrEnabled;  // The sensor's SIFR skip ratio.
    uint8_t sifrTurningOff;

    uint8_t evMinusSettled;
    uint8_t splitPDActive;
    uint8_t focusWait;
    uint32_t ispGain;  // 0 counts as 256. Also `aeGainScale`.
    float gainCapFactor;
    uint32_t gainCapWord;
    uint32_t faceExposureWords[2];
};
static_assert(sizeof(sAEMetaData) == 2480);
ASSERT_OFFSET(sAEMetaData, pendingFlags, 2);
ASSERT_OFFSET(sAEMetaData, updateNumber, 4);
ASSERT_OFFSET(sAEMetaData, exposure, 8);
ASSERT_OFFSET(sAEMetaData, exposureUs, 12);
ASSERT_OFFSET(sAEMetaData, sensorClock, 16);
ASSERT_OFFSET(sAEMetaData, analogGain, 20);
ASSERT_OFFSET(sAEMetaData, sensorDigitalGain, 22);
ASSERT_OFFSET(sAEMetaData, digitalGain, 24);
ASSERT_OFFSET(sAEMetaData, digitalGainRest, 26);
ASSERT_OFFSET(sAEMetaData, intermediateGain, 28);
ASSERT_OFFSET(sAEMetaData, intermediateEit, 32);
ASSERT_OFFSET(sAEMetaData, vFrameSize, 40);
ASSERT_OFFSET(sAEMetaData, minVFrameSize, 44);
ASSERT_OFFSET(sAEMetaData, minBracketingVFrameSize, 48);
ASSERT_OFFSET(sAEMetaData, flickerFrequency, 52);
ASSERT_OFFSET(sAEMetaData, brightness, 56);
ASSERT_OFFSET(sAEMetaData, lux, 60);
ASSERT_OFFSET(sAEMetaData, luxEstimate, 64);
ASSERT_OFFSET(sAEMetaData, luxSecond, 66);
ASSERT_OFFSET(sAEMetaData, luxThird, 68);
ASSERT_OFFSET(sAEMetaData, flashOffLux, 70);
ASSERT_OFFSET(sAEMetaData, binningGain, 76);
ASSERT_OFFSET(sAEMetaData, maxAnalogGain, 78);
ASSERT_OFFSET(sAEMetaData, flashStatus, 80);
ASSERT_OFFSET(sAEMetaData, requestedContextConfig, 84);
ASSERT_OFFSET(sAEMetaData, bracketRefExposureUs, 88);
ASSERT_OFFSET(sAEMetaData, bracketRefGain, 92);
ASSERT_OFFSET(sAEMetaData, bracketingMode, 96);
ASSERT_OFFSET(sAEMetaData, evCode, 97);
ASSERT_OFFSET(sAEMetaData, bracketingActive, 98);
ASSERT_OFFSET(sAEMetaData, bracketIndex, 99);
ASSERT_OFFSET(sAEMetaData, isFirstBracket, 100);
ASSERT_OFFSET(sAEMetaData, isLastBracket, 101);
ASSERT_OFFSET(sAEMetaData, preBracket, 102);
ASSERT_OFFSET(sAEMetaData, targetRatio, 104);
ASSERT_OFFSET(sAEMetaData, secondTargetRatio, 108);
ASSERT_OFFSET(sAEMetaData, focusPosition, 112);
ASSERT_OFFSET(sAEMetaData, focusMoveCopy, 114);
ASSERT_OFFSET(sAEMetaData, focusMove, 115);
ASSERT_OFFSET(sAEMetaData, flash, 116);
ASSERT_OFFSET(sAEMetaData, isStable, 156);
ASSERT_OFFSET(sAEMetaData, gainLimited, 157);
ASSERT_OFFSET(sAEMetaData, stageFlag, 158);
ASSERT_OFFSET(sAEMetaData, bracketParamFlag, 159);
ASSERT_OFFSET(sAEMetaData, sceneBrightnessCopy, 160);
ASSERT_OFFSET(sAEMetaData, targetBrightness, 164);
ASSERT_OFFSET(sAEMetaData, numTilesX, 168);
ASSERT_OFFSET(sAEMetaData, tileBrightness, 172);
ASSERT_OFFSET(sAEMetaData, maxTileChange, 1196);
ASSERT_OFFSET(sAEMetaData, eit, 1200);
ASSERT_OFFSET(sAEMetaData, hdrRatio, 1208);
ASSERT_OFFSET(sAEMetaData, evMinusRatio, 1210);
ASSERT_OFFSET(sAEMetaData, exposureBias, 1212);
ASSERT_OFFSET(sAEMetaData, minTileBrightness, 1216);
ASSERT_OFFSET(sAEMetaData, biasAux, 1224);
ASSERT_OFFSET(sAEMetaData, manualAux, 1228);
ASSERT_OFFSET(sAEMetaData, evDelta, 1232);
ASSERT_OFFSET(sAEMetaData, faceExposureSummary, 1236);
ASSERT_OFFSET(sAEMetaData, meteringMode, 1284);
ASSERT_OFFSET(sAEMetaData, flickerStatus, 1288);
ASSERT_OFFSET(sAEMetaData, isoBase, 1312);
ASSERT_OFFSET(sAEMetaData, luxCalcParams, 1316);
ASSERT_OFFSET(sAEMetaData, pseudoYWeights, 1324);
ASSERT_OFFSET(sAEMetaData, referenceEitRatio, 1330);
ASSERT_OFFSET(sAEMetaData, strobeType, 1332);
ASSERT_OFFSET(sAEMetaData, strobeValue, 1336);
ASSERT_OFFSET(sAEMetaData, projectorCurrent, 1340);
ASSERT_OFFSET(sAEMetaData, secondStrobeValue, 1344);
ASSERT_OFFSET(sAEMetaData, sequenceAux, 1348);
ASSERT_OFFSET(sAEMetaData, exposureState, 1352);
ASSERT_OFFSET(sAEMetaData, flashMode, 1356);
ASSERT_OFFSET(sAEMetaData, flashFrameScale, 1360);
ASSERT_OFFSET(sAEMetaData, brightnessValue, 1364);
ASSERT_OFFSET(sAEMetaData, exposureScale, 1368);
ASSERT_OFFSET(sAEMetaData, flashWordB, 1372);
ASSERT_OFFSET(sAEMetaData, flashWordC, 1376);
ASSERT_OFFSET(sAEMetaData, tileWeights, 1380);
ASSERT_OFFSET(sAEMetaData, flashBrightness, 2404);
ASSERT_OFFSET(sAEMetaData, illuminatedBracket, 2408);
ASSERT_OFFSET(sAEMetaData, secondStrobeType, 2412);
ASSERT_OFFSET(sAEMetaData, aeModeCopy, 2416);
ASSERT_OFFSET(sAEMetaData, sequenceType, 2420);
ASSERT_OFFSET(sAEMetaData, sifrCapable, 2424);
ASSERT_OFFSET(sAEMetaData, sifrBlend, 2428);
ASSERT_OFFSET(sAEMetaData, sifrReadoutOffset, 2432);
ASSERT_OFFSET(sAEMetaData, sifrExposure, 2436);
ASSERT_OFFSET(sAEMetaData, sifrExposureUs, 2440);
ASSERT_OFFSET(sAEMetaData, sifrAnalogGain, 2444);
ASSERT_OFFSET(sAEMetaData, sifrSensorDigitalGain, 2446);
ASSERT_OFFSET(sAEMetaData, sifrDigitalGain, 2448);
ASSERT_OFFSET(sAEMetaData, sifrOption, 2450);
ASSERT_OFFSET(sAEMetaData, sifrEnabled, 2452);
ASSERT_OFFSET(sAEMetaData, sifrTurningOff, 2456);
ASSERT_OFFSET(sAEMetaData, evMinusSettled, 2457);
ASSERT_OFFSET(sAEMetaData, splitPDActive, 2458);
ASSERT_OFFSET(sAEMetaData, focusWait, 2459);
ASSERT_OFFSET(sAEMetaData, ispGain, 2460);
ASSERT_OFFSET(sAEMetaData, gainCapFactor, 2464);
ASSERT_OFFSET(sAEMetaData, gainCapWord, 2468);
ASSERT_OFFSET(sAEMetaData, faceExposureWords, 2472);

// The exposure that matches a slave camera to its master.
struct sAESlaveExposure {
    uint64_t channel;
    uint32_t vFrameSize;
    uint32_t exposure;
    uint16_t analogGain;
    uint16_t digitalGain;
    uint32_t ispGain;
    uint32_t sifrExposure;
    uint16_t sifrAnalogGain;
    uint16_t sifrDigitalGain;
    float sifrBlend;
    uint32_t sifrReadoutOffset;
    uint32_t sifrEnabled;
    uint8_t sifrTurningOff;
    uint64_t eit;
};
static_assert(sizeof(sAESlaveExposure) == 56);
ASSERT_OFFSET(sAESlaveExposure, vFrameSize, 8);
ASSERT_OFFSET(sAESlaveExposure, exposure, 12);
ASSERT_OFFSET(sAESlaveExposure, analogGain, 16);
ASSERT_OFFSET(sAESlaveExposure, digitalGain, 18);
ASSERT_OFFSET(sAESlaveExposure, ispGain, 20);
ASSERT_OFFSET(sAESlaveExposure, sifrExposure, 24);
ASSERT_OFFSET(sAESlaveExposure, sifrAnalogGain, 28);
ASSERT_OFFSET(sAESlaveExposure, sifrDigitalGain, 30);
ASSERT_OFFSET(sAESlaveExposure, sifrBlend, 32);
ASSERT_OFFSET(sAESlaveExposure, sifrReadoutOffset, 36);
ASSERT_OFFSET(sAESlaveExposure, sifrEnabled, 40);
ASSERT_OFFSET(sAESlaveExposure, sifrTurningOff, 44);
ASSERT_OFFSET(sAESlaveExposure, eit, 48);

struct sAEChannelBrackets {
    uint32_t channel;
    EITUpdateParams brackets[kAEMaxBrackets];
};
static_assert(sizeof(sAEChannelBrackets) == 1352);
ASSERT_OFFSET(sAEChannelBrackets, brackets, 8);

struct sAEMultiChannelBrackets {
    uint32_t channelCount;
    sAEChannelBrackets channels[kAEMaxBracketChannels];
};
static_assert(sizeof(sAEMultiChannelBrackets) == 4064);
ASSERT_OFFSET(sAEMultiChannelBrackets, channels, 8);

struct sAESingleChannelBrackets {
    EITUpdateParams brackets[kAEMaxBrackets];
    EITUpdateParams bracketsSecondary[kAEMaxBrackets];  // The second exposure of each.
};
static_assert(sizeof(sAESingleChannelBrackets) == 2688);

union uAEBracketTable {
    sAEMultiChannelBrackets multi;  // With eAEBracketingMode::MultiChannelUnified.
    sAESingleChannelBrackets single;
};

// Illumination as strobe words (kAEUpdateStrobe): of the frame, then of each bracket.
struct sAEStrobeWords {
    eStrobeType strobeType;  // Also `projectorMode`.
    uint32_t strobeValue;    // This and the next two are also `projectorWords`.
    eStrobeType secondStrobeType;
    uint32_t secondStrobeValue;
    uint32_t irSlaveExposure;
    eStrobeType projectorPattern[kAEMaxBrackets];  // Each bracket's `strobeType`.
    uint32_t projectorAux[kAEMaxBrackets];         // Its `strobeValue`.
    eStrobeType projectorAux2[kAEMaxBrackets];     // Its `secondStrobeType`.
    uint32_t projectorRepeat[kAEMaxBrackets];      // Its `secondStrobeValue`.
};
static_assert(sizeof(sAEStrobeWords) == 212);
ASSERT_OFFSET(sAEStrobeWords, strobeValue, 8012 - 8008);
ASSERT_OFFSET(sAEStrobeWords, secondStrobeType, 8016 - 8008);
ASSERT_OFFSET(sAEStrobeWords, secondStrobeValue, 8020 - 8008);
ASSERT_OFFSET(sAEStrobeWords, irSlaveExposure, 8024 - 8008);
ASSERT_OFFSET(sAEStrobeWords, projectorPattern, 8028 - 8008);
ASSERT_OFFSET(sAEStrobeWords, projectorAux, 8076 - 8008);
ASSERT_OFFSET(sAEStrobeWords, projectorAux2, 8124 - 8008);
ASSERT_OFFSET(sAEStrobeWords, projectorRepeat, 8172 - 8008);

// Illumination as whole projector modes (kAEUpdateProjectorMode).
struct sAEProjectorModes {
    ProjectorMode frame;
    ProjectorMode brackets[kAEMaxBrackets];
};
static_assert(sizeof(sAEProjectorModes) == 936);
ASSERT_OFFSET(sAEProjectorModes, brackets, 8080 - 8008);

union uAEIllumination {
    sAEProjectorModes projector;
    sAEStrobeWords strobe;
};

// What a result carries beyond the one frame. Counts must not exceed the arrays they count.
struct sAEResultLists {
    uint32_t slaveCount;
    uint8_t bracketCount;
    uint8_t bracketCursor;
    uAEBracketTable table;
    sAESlaveExposure slaves[kAEMaxSlaves];
    sAESlaveExposure slaveBrackets[kAEMaxSlaves][kAEMaxBrackets];
    uAEIllumination illumination;
};
static_assert(sizeof(sAEResultLists) == 6464);
ASSERT_OFFSET(sAEResultLists, bracketCount, 2484 - 2480);
ASSERT_OFFSET(sAEResultLists, bracketCursor, 2485 - 2480);
ASSERT_OFFSET(sAEResultLists, table, 2488 - 2480);
ASSERT_OFFSET(sAEResultLists, slaves, 6552 - 2480);
ASSERT_OFFSET(sAEResultLists, slaveBrackets, 6664 - 2480);
ASSERT_OFFSET(sAEResultLists, illumination, 8008 - 2480);

// The payload of every buffer on "AE2IC", from colour and infrared cameras alike.
struct sAEMetaDataExt : sAEMetaData, sAEResultLists {};
static_assert(sizeof(sAEMetaDataExt) == 8944);

using sAEMetaDataIR = sAEMetaDataExt;
