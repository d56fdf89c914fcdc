#pragma once

// The white-balance result. Gains and matrices are Q12, calibration gains Q14. A final gain is the
// gain times its calibration gain; a normalised gain is the final gain over `normFactor`.

#include <cstdint>

#include "camera/abi/channels.h"
#include "camera/abi/layout.h"
#include "camera/abi/pixel_formats.h"

inline constexpr uint16_t kAWBUnityGain = 4096;
inline constexpr uint16_t kAWBUnityCalGain = 0x4000;

// `updated` after the engine has run.
inline constexpr uint16_t kAWBUpdated = 5;

struct sAWBCalGains {
    uint16_t r;
    uint16_t b;
};
static_assert(sizeof(sAWBCalGains) == 4);

// A white point handed from a master camera to a slave, in chroma-histogram bins.
struct sAWBPresetWhitePoint {
    float x;
    float y;
    float daylightProbability;
};
static_assert(sizeof(sAWBPresetWhitePoint) == 12);

// The master's result carried over to another camera.
struct sSlaveCameraAWBParam {
    sAWBCalGains calGains;
    uint32_t cct;       // Kelvin
    uint32_t gains[3];  // R, G, B
    uint32_t finalGains[3];
    int32_t ccm[9];
    uint8_t valid;
    uint64_t channel;
    sAWBPresetWhitePoint whitePoint;
};
static_assert(sizeof(sSlaveCameraAWBParam) == 96);
ASSERT_OFFSET(sSlaveCameraAWBParam, cct, 4);
ASSERT_OFFSET(sSlaveCameraAWBParam, gains, 8);
ASSERT_OFFSET(sSlaveCameraAWBParam, finalGains, 20);
ASSERT_OFFSET(sSlaveCameraAWBParam, ccm, 32);
ASSERT_OFFSET(sSlaveCameraAWBParam, valid, 68);
ASSERT_OFFSET(sSlaveCameraAWBParam, channel, 72);
ASSERT_OFFSET(sSlaveCameraAWBParam, whitePoint, 80);

// The white-balance filter sends this to capture ("AWB2IC") and algorithm control ("AWB2Algo");
// capture copies it into the following frames' sMetaData.
struct sAWBMetaData {
    uint8_t done;  // Cleared in a frame's copy when the flash sequence has acted on it.
    uint8_t suspended;
    uint16_t updated;  // 0 when the engine did not run.
    uint16_t updateNumber;
    sBTRGGB16 gains;  // Also `wbGainRGGB`.
    // What the picture is multiplied by. Also `awbGain`, `wbGainNow`.
    sBTRGGB16 finalGains;
    sBTRGGB16 normGains;

    // In a frame's copy: `gains`, `finalGains` and `presetWhitePoint` came from another camera.
    uint8_t matchedGainsValid;
    // In a frame's copy: a master's entry gives the frame its normalised gains rather than its
    // second gains.
    uint8_t normGainsUsed;
    uint8_t reserved32[4];

    uint16_t normFactor;  // Largest final gain over the smallest.
    uint16_t gainUnity;
    uint32_t manualGainTag;
    uint32_t manualCctTag;
    sSlaveCameraAWBParam slaves[kCameraChannelCount];
    sAWBPresetWhitePoint presetWhitePoint;
    // 0 to 2. Also `colorRangeSrc`, `colorRangeMode`, `ltcMetaWord`.
    uint32_t colorSpace;

    // For the spatial colour correction.
    uint8_t altGainsValid;
    sBTRGGB16 skinFinalGains;
    uint8_t flashAssist;
    uint32_t flashValue;  // Strength of the correction, Q8.
    sBTRGGB16 flashFinalGains;

    uint8_t hostFilled;  // The frame's host section has been written already.
    int16_t ccm[9];      // Row by row, in `colorSpace`. Also `awbCcm`, `ltmYWeights`.
    uint32_t cct;        // Kelvin. Also `wbWord`.
    uint16_t cctDisplay;
    // Readers of the statistics apply these; never 0 in a frame. Also `wbGainA`, `wbGainB`.
    sAWBCalGains calGains;
    uint16_t stable;
    uint8_t lowStats;
    uint16_t firstStart;
    sBTRGB16 gainsRgb;  // Also `statWbGain`.

    // Diagnostics, repeated in the host section.
    uint32_t lux;
    uint32_t luxLow;
    uint32_t luxHigh;
    uint8_t reserved720[4];
    uint32_t flashLux;
    uint32_t flashStates[2];
    uint32_t rawHistMeans[4];  // Q8 bin index.
    uint16_t validBefore;
    uint16_t factors[2];
    uint16_t faceHold;
    uint32_t faceConfidence;  // Q8
    uint32_t faceRect[4];
    sBTRGB16 greyGains;
    sBTRGB16 displayRgb;
    uint32_t frameBits;
    uint32_t rawWp[2];  // The unfiltered white point, Q12.

    // The frame that the result was computed from.
    uint8_t engineFlag;
    uint32_t engineFrameNumber;
    uint8_t filterFlag;  // Also `reflowMatchOff`.
    uint32_t frameNumber;
    uint16_t calBias[4];  // Red and blue at 2500 K, then at 5000 K.
    uint32_t frameId;     // The frame's sync tag. Also `masterFrameNumber`.
    uint8_t frameIdFlag;

    // The result for one digital-flash frame.
    uint8_t oneFrameValid;
    sBTRGGB16 oneFrameGains;
    sBTRGGB16 oneFrameFinalGains;
    sBTRGGB16 oneFrameNormGains;
    uint16_t oneFrameNormFactor;
    uint16_t oneFrameUnity;
    uint32_t oneFrameCct;
    sAWBCalGains oneFrameCalGains;
    int16_t oneFrameCcm[9];

    // Computed for a session's statistics master: other cameras take their entry of `slaves`.
    uint8_t forMaster;
    // The frame's `awbReflowEn` and `awbReflowPending`, echoed by the filter.
    uint8_t reflowRequest[2];
    uint8_t reprocessed;  // The frame was reprocessed from host data.
    uint8_t reserved894[18];
};
static_assert(sizeof(sAWBMetaData) == 912);
ASSERT_OFFSET(sAWBMetaData, updated, 2);
ASSERT_OFFSET(sAWBMetaData, updateNumber, 4);
ASSERT_OFFSET(sAWBMetaData, gains, 6);
ASSERT_OFFSET(sAWBMetaData, finalGains, 14);
ASSERT_OFFSET(sAWBMetaData, normGains, 22);
ASSERT_OFFSET(sAWBMetaData, normGainsUsed, 31);
ASSERT_OFFSET(sAWBMetaData, normFactor, 36);
ASSERT_OFFSET(sAWBMetaData, gainUnity, 38);
ASSERT_OFFSET(sAWBMetaData, manualGainTag, 40);
ASSERT_OFFSET(sAWBMetaData, manualCctTag, 44);
ASSERT_OFFSET(sAWBMetaData, slaves, 48);
ASSERT_OFFSET(sAWBMetaData, presetWhitePoint, 624);
ASSERT_OFFSET(sAWBMetaData, hostFilled, 664);
ASSERT_OFFSET(sAWBMetaData, cct, 684);
ASSERT_OFFSET(sAWBMetaData, cctDisplay, 688);
ASSERT_OFFSET(sAWBMetaData, calGains, 690);
ASSERT_OFFSET(sAWBMetaData, stable, 694);
ASSERT_OFFSET(sAWBMetaData, lowStats, 696);
ASSERT_OFFSET(sAWBMetaData, firstStart, 698);
ASSERT_OFFSET(sAWBMetaData, gainsRgb, 700);
ASSERT_OFFSET(sAWBMetaData, lux, 708);
ASSERT_OFFSET(sAWBMetaData, flashLux, 724);
ASSERT_OFFSET(sAWBMetaData, flashStates, 728);
ASSERT_OFFSET(sAWBMetaData, rawHistMeans, 736);
ASSERT_OFFSET(sAWBMetaData, validBefore, 752);
ASSERT_OFFSET(sAWBMetaData, factors, 754);
ASSERT_OFFSET(sAWBMetaData, faceHold, 758);
ASSERT_OFFSET(sAWBMetaData, faceConfidence, 760);
ASSERT_OFFSET(sAWBMetaData, faceRect, 764);
ASSERT_OFFSET(sAWBMetaData, greyGains, 780);
ASSERT_OFFSET(sAWBMetaData, displayRgb, 786);
ASSERT_OFFSET(sAWBMetaData, frameBits, 792);
ASSERT_OFFSET(sAWBMetaData, rawWp, 796);
ASSERT_OFFSET(sAWBMetaData, calBias, 820);
