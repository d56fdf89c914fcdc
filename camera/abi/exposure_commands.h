/*
 * Fixes the byte layout of the auto-exposure frames that the host and firmware exchange in shared
 * memory; there is no logic here, only records and compile-time checks. Each frame record opens
 * with the 12-byte channel header, so parameters start at offset 12, and the table entry is the
 * one record without a header. Two records are only the head of a longer frame, whose length
 * depends on counts in the head, and the strobe record can arrive without its last word. The
 * assertions stop the build when a size or a checked offset moves, since the host would then read
 * and write the wrong bytes.
 */
#pragma once

// The host's channel commands of the auto-exposure: its limits, targets and speeds, the manual
// exposure, the strobe, the integration tables, the metering and the face identification's start.
// A get answers in the record it came in. The host lays their fields out unaligned, so the records
// are packed.

#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/layout.h"

// CISP_CMD_CH_AE_BIAS_EXPOSURE_SET/GET: the get answers the bias alone.
struct [[gnu::packed]] sCIspCmdChAeBias {
    sCIspControllerCmdHdrCh hdr;
    uint16_t bias;
    // Fills bytes 14 and 15 so that the value stays at offset 16. Packing adds no padding, so such
    // gaps have to be spelled out; the number in a reserved field's name is its offset.
    uint16_t reserved14;
    // A get does not fill this word, so it is not to be read as part of the answer.
    uint32_t value;
};
static_assert(sizeof(sCIspCmdChAeBias) == 20);
ASSERT_OFFSET(sCIspCmdChAeBias, bias, 12);
ASSERT_OFFSET(sCIspCmdChAeBias, value, 16);

// CISP_CMD_CH_AE_EVMINUS_MINMAX_SET/GET.
struct [[gnu::packed]] sCIspCmdChAeEvMinus {
    sCIspControllerCmdHdrCh hdr;
    uint16_t min;
    uint16_t max;
};
static_assert(sizeof(sCIspCmdChAeEvMinus) == 16);
ASSERT_OFFSET(sCIspCmdChAeEvMinus, min, 12);
ASSERT_OFFSET(sCIspCmdChAeEvMinus, max, 14);

// CISP_CMD_CH_AE_PANO_LIMIT_SET.
struct [[gnu::packed]] sCIspCmdChAePanoLimit {
    sCIspControllerCmdHdrCh hdr;
    int16_t up;
    int16_t down;
};
static_assert(sizeof(sCIspCmdChAePanoLimit) == 16);
ASSERT_OFFSET(sCIspCmdChAePanoLimit, up, 12);
ASSERT_OFFSET(sCIspCmdChAePanoLimit, down, 14);

// CISP_CMD_CH_AE_STABLE_GET's answer.
struct [[gnu::packed]] sCIspCmdChAeStable {
    sCIspControllerCmdHdrCh hdr;
    uint8_t stable;
    uint8_t under;
    uint8_t over;
};
// The odd size depends on packing: the header is 4-byte aligned, so an unpacked record would be
// rounded up to 16 bytes and no longer match a 15-byte frame.
static_assert(sizeof(sCIspCmdChAeStable) == 15);
ASSERT_OFFSET(sCIspCmdChAeStable, stable, 12);
ASSERT_OFFSET(sCIspCmdChAeStable, under, 13);
ASSERT_OFFSET(sCIspCmdChAeStable, over, 14);

// CISP_CMD_CH_AE_2WAYSPEED_SET/GET: towards dark, then towards bright.
struct [[gnu::packed]] sCIspCmdChAeTwoWaySpeed {
    sCIspControllerCmdHdrCh hdr;
    uint8_t toDark;
    uint8_t toBright;
};
static_assert(sizeof(sCIspCmdChAeTwoWaySpeed) == 14);
ASSERT_OFFSET(sCIspCmdChAeTwoWaySpeed, toDark, 12);
ASSERT_OFFSET(sCIspCmdChAeTwoWaySpeed, toBright, 13);

// CISP_CMD_CH_AE_PARAM_GET's answer.
struct [[gnu::packed]] sCIspCmdChAeParam {
    sCIspControllerCmdHdrCh hdr;
    uint32_t brightnessConvSpeed;
    uint32_t stableRangeGoOut;
    uint32_t outlierClipCnt;
    uint32_t maxEITOfOneFrameMs;
    uint32_t maxAGC;
    uint32_t flickerFreq;
};
static_assert(sizeof(sCIspCmdChAeParam) == 36);
ASSERT_OFFSET(sCIspCmdChAeParam, brightnessConvSpeed, 12);
// With the size, these two offsets fix where the six words lie but not the order of the four in
// the middle. Swapping two of those would still build and would change what the host reads.
ASSERT_OFFSET(sCIspCmdChAeParam, flickerFreq, 32);

// CISP_CMD_CH_AE_LUX_CALC_PARAMS_SET.
struct [[gnu::packed]] sCIspCmdChAeLuxCalcParams {
    sCIspControllerCmdHdrCh hdr;
    uint32_t calibration;
    uint32_t exponent;
};
static_assert(sizeof(sCIspCmdChAeLuxCalcParams) == 20);
ASSERT_OFFSET(sCIspCmdChAeLuxCalcParams, calibration, 12);
ASSERT_OFFSET(sCIspCmdChAeLuxCalcParams, exponent, 16);

// CISP_CMD_TOVRA_CH_AE_DYNAMIC_SCENE_METERING_CONFIG_SET.
struct [[gnu::packed]] sCIspCmdTovraChAeDynamicSceneMetering {
    sCIspControllerCmdHdrCh hdr;
    uint32_t centreWeight;
    uint32_t brightWeight;
    uint32_t normalWeight;
    uint32_t darkWeightBase;
    uint32_t centreDarkStep;
    uint32_t innerCentreOffset;
    uint32_t brightDivisor;
    uint32_t darkDivisor;
    // Bytes 44 to 51. They count towards the 52-byte frame, so dropping them would change the size
    // even though no parameter would move.
    uint32_t reserved[2];
};
static_assert(sizeof(sCIspCmdTovraChAeDynamicSceneMetering) == 52);
ASSERT_OFFSET(sCIspCmdTovraChAeDynamicSceneMetering, centreWeight, 12);
ASSERT_OFFSET(sCIspCmdTovraChAeDynamicSceneMetering, darkDivisor, 40);

// CISP_CMD_TOVRA_CH_AE_FD_SCENE_METERING_CONFIG_SET/GET: the face-metering tuning, Q10 where a
// weight.
struct [[gnu::packed]] sCIspCmdTovraChAeFaceMetering {
    sCIspControllerCmdHdrCh hdr;
    // The fields are signed half-words. In Q10 a weight of 1.0 is 1024 and 0.5 is 512, and the
    // largest that fits, 32767, is just under 32.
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
static_assert(sizeof(sCIspCmdTovraChAeFaceMetering) == 36);
ASSERT_OFFSET(sCIspCmdTovraChAeFaceMetering, sceneTargetDefault, 12);
ASSERT_OFFSET(sCIspCmdTovraChAeFaceMetering, highPercentile, 34);

// CISP_CMD_TOVRA_CH_AE_WINDOW_WEIGHT_SET.
struct [[gnu::packed]] sCIspCmdTovraChAeWindowWeight {
    sCIspControllerCmdHdrCh hdr;
    uint8_t weights[4];
};
static_assert(sizeof(sCIspCmdTovraChAeWindowWeight) == 16);
ASSERT_OFFSET(sCIspCmdTovraChAeWindowWeight, weights, 12);

// CISP_CMD_TOVRA_CH_AE_BINNING_GAIN_LUX_THRESHOLD_SET.
struct [[gnu::packed]] sCIspCmdTovraChAeBinningThreshold {
    sCIspControllerCmdHdrCh hdr;
    uint32_t first;
    uint32_t second;
};
static_assert(sizeof(sCIspCmdTovraChAeBinningThreshold) == 20);
ASSERT_OFFSET(sCIspCmdTovraChAeBinningThreshold, second, 16);

// CISP_CMD_TOVRA_CH_AE_PSEUDO_Y_WEIGHT_SET.
struct [[gnu::packed]] sCIspCmdTovraChAePseudoYWeight {
    sCIspControllerCmdHdrCh hdr;
    uint16_t r;
    uint16_t g;
    uint16_t b;
};
static_assert(sizeof(sCIspCmdTovraChAePseudoYWeight) == 18);
ASSERT_OFFSET(sCIspCmdTovraChAePseudoYWeight, r, 12);
ASSERT_OFFSET(sCIspCmdTovraChAePseudoYWeight, b, 16);

// CISP_CMD_TOVRA_CH_AE_FLICKER_FREQ_SET: the photometer's measurement, at most two samples of a
// frequency (16.16 Hz) and two counts each, then the white balance's detection data.
struct [[gnu::packed]] sCIspCmdTovraChAeFlickerFreq {
    sCIspControllerCmdHdrCh hdr;
    uint8_t photometer;
    uint8_t detection;
    // The arrays below have room for two entries however large this half-word is, so it needs a
    // bound of 2 before it limits a loop over them.
    uint16_t count;
    // Parallel with the two count arrays: index i in all three describes the same sample. In
    // 16.16, 120 Hz is 120 x 65536 = 7864320.
    uint32_t frequencies[2];
    uint16_t sampleCounts[2];
    uint16_t secondCounts[2];
    int32_t detectionData[2];
    int32_t detectionValue;
};
static_assert(sizeof(sCIspCmdTovraChAeFlickerFreq) == 44);
ASSERT_OFFSET(sCIspCmdTovraChAeFlickerFreq, photometer, 12);
ASSERT_OFFSET(sCIspCmdTovraChAeFlickerFreq, detection, 13);
ASSERT_OFFSET(sCIspCmdTovraChAeFlickerFreq, count, 14);
ASSERT_OFFSET(sCIspCmdTovraChAeFlickerFreq, frequencies, 16);
ASSERT_OFFSET(sCIspCmdTovraChAeFlickerFreq, sampleCounts, 24);
ASSERT_OFFSET(sCIspCmdTovraChAeFlickerFreq, secondCounts, 28);
ASSERT_OFFSET(sCIspCmdTovraChAeFlickerFreq, detectionData, 32);
ASSERT_OFFSET(sCIspCmdTovraChAeFlickerFreq, detectionValue, 40);

// CISP_CMD_TOVRA_CH_TILE_WEIGHT_SET: columns x rows bytes of weights follow the record.
struct [[gnu::packed]] sCIspCmdTovraChTileWeight {
    sCIspControllerCmdHdrCh hdr;
    uint32_t reserved12;
    // The weights start at offset 24, right after the record, so 16 columns by 12 rows make a
    // frame of 24 + 192 = 216 bytes. Both factors are full words and their product can wrap in 32
    // bits: 65536 by 65536 gives 0. A length check has to bound them first or multiply in 64 bits.
    uint32_t columns;
    uint32_t rows;
};
static_assert(sizeof(sCIspCmdTovraChTileWeight) == 24);
ASSERT_OFFSET(sCIspCmdTovraChTileWeight, columns, 16);
ASSERT_OFFSET(sCIspCmdTovraChTileWeight, rows, 20);

// CISP_CMD_CH_ZID_START: the identification's mode, rate (Q8), retries and session.
struct [[gnu::packed]] sCIspCmdChZidStart {
    sCIspControllerCmdHdrCh hdr;
    uint8_t mode;
    uint8_t reserved13[3];
    // In Q8 a rate of 30 is 30 x 256 = 7680.
    uint32_t rate;
    uint32_t retry;
    uint32_t session;
};
static_assert(sizeof(sCIspCmdChZidStart) == 28);
ASSERT_OFFSET(sCIspCmdChZidStart, mode, 12);
ASSERT_OFFSET(sCIspCmdChZidStart, rate, 16);
ASSERT_OFFSET(sCIspCmdChZidStart, retry, 20);
ASSERT_OFFSET(sCIspCmdChZidStart, session, 24);

// CISP_CMD_CH_AE_INTEGRATION_GAIN_SET: the manual exposure (µs), its gains, tag and frame rate
// (Q8; 0 keeps the rate).
struct [[gnu::packed]] sCIspCmdChAeIntegrationGain {
    sCIspControllerCmdHdrCh hdr;
    // Microseconds here, but the integration table's entries hold nanoseconds: 10 ms is 10000 in
    // this field and 10000000 in an entry.
    uint32_t exposure;
    uint16_t analogGain;
    uint16_t ispGain;
    uint16_t digitalGain;
    uint16_t reserved22;
    uint32_t tag;
    // 30 frames per second is 7680. As 0 means no change, it cannot be used to ask for a rate of
    // zero.
    uint32_t frameRate;
};
static_assert(sizeof(sCIspCmdChAeIntegrationGain) == 32);
ASSERT_OFFSET(sCIspCmdChAeIntegrationGain, exposure, 12);
ASSERT_OFFSET(sCIspCmdChAeIntegrationGain, analogGain, 16);
ASSERT_OFFSET(sCIspCmdChAeIntegrationGain, ispGain, 18);
ASSERT_OFFSET(sCIspCmdChAeIntegrationGain, digitalGain, 20);
ASSERT_OFFSET(sCIspCmdChAeIntegrationGain, tag, 24);
ASSERT_OFFSET(sCIspCmdChAeIntegrationGain, frameRate, 28);

// CISP_CMD_CH_AE_BRACKETING_MODE_SET: the pending capture's mode, then the lens bracketing mode.
struct [[gnu::packed]] sCIspCmdChAeBracketingMode {
    sCIspControllerCmdHdrCh hdr;
    uint16_t pending;
    uint16_t reserved14;
    uint32_t mode;
};
static_assert(sizeof(sCIspCmdChAeBracketingMode) == 20);
ASSERT_OFFSET(sCIspCmdChAeBracketingMode, pending, 12);
ASSERT_OFFSET(sCIspCmdChAeBracketingMode, mode, 16);

// CISP_CMD_CH_AE_INTEGRATION_TABLE_SET/GET: a table's type, its count and format; `count`
// entries follow the record.
struct [[gnu::packed]] sCIspCmdChAeIntegrationTable {
    sCIspControllerCmdHdrCh hdr;
    uint32_t type;
    // Entries are 12 bytes each and start at offset 20, so 100 of them make a frame of 20 + 1200 =
    // 1220 bytes. Even 65535 entries come to 786440 bytes, so the length cannot wrap in 32 bits.
    uint16_t count;
    uint8_t format;
    uint8_t reserved19;
};
static_assert(sizeof(sCIspCmdChAeIntegrationTable) == 20);
ASSERT_OFFSET(sCIspCmdChAeIntegrationTable, type, 12);
ASSERT_OFFSET(sCIspCmdChAeIntegrationTable, count, 16);
ASSERT_OFFSET(sCIspCmdChAeIntegrationTable, format, 18);

// One row of the integration table, at offset 20 + 12 x i of the frame. Packing keeps the stride
// at 12 bytes where 8-byte alignment would make it 16. Rows therefore fall at offsets such as 20
// and 44, which are not multiples of 8, so the exposure is to be read through this type and not
// through a plain 64-bit pointer.
struct [[gnu::packed]] sCIspCmdChAeIntegrationTableEntry {
    // 32 bits of nanoseconds would run out after about 4.29 seconds, hence the wider field.
    uint64_t exposureNs;
    uint32_t gain;
};
static_assert(sizeof(sCIspCmdChAeIntegrationTableEntry) == 12);
ASSERT_OFFSET(sCIspCmdChAeIntegrationTableEntry, gain, 8);

// CISP_CMD_CH_AE_STROBE_PARAM_SET. `flashValue` is in the frame only when it is 48 bytes long.
struct [[gnu::packed]] sCIspCmdChAeStrobeParam {
    sCIspControllerCmdHdrCh hdr;
    uint16_t flashRequest;
    // Milliseconds, while the integration time below is in microseconds: 5 ms is 5 here and 5000
    // there.
    uint16_t delayMs;
    uint32_t manualEnable;
    uint32_t integrationTimeUs;
    uint16_t analogGain;
    uint16_t digitalGain;
    int16_t current;
    uint16_t reserved30;
    uint32_t bracketing;
    uint32_t maxLoad;
    uint32_t preflashOn;
    // The shorter frame ends at offset 44, where this word begins, so the frame's length has to be
    // checked before it is read. It must stay last, or the fields after it would move between the
    // two lengths.
    uint32_t flashValue;
};
// This is the length of the longer frame, not the least a host may send; requiring it of each
// frame would refuse the 44-byte form.
static_assert(sizeof(sCIspCmdChAeStrobeParam) == 48);
ASSERT_OFFSET(sCIspCmdChAeStrobeParam, flashRequest, 12);
ASSERT_OFFSET(sCIspCmdChAeStrobeParam, delayMs, 14);
ASSERT_OFFSET(sCIspCmdChAeStrobeParam, manualEnable, 16);
ASSERT_OFFSET(sCIspCmdChAeStrobeParam, integrationTimeUs, 20);
ASSERT_OFFSET(sCIspCmdChAeStrobeParam, analogGain, 24);
ASSERT_OFFSET(sCIspCmdChAeStrobeParam, digitalGain, 26);
ASSERT_OFFSET(sCIspCmdChAeStrobeParam, current, 28);
ASSERT_OFFSET(sCIspCmdChAeStrobeParam, bracketing, 32);
ASSERT_OFFSET(sCIspCmdChAeStrobeParam, maxLoad, 36);
ASSERT_OFFSET(sCIspCmdChAeStrobeParam, preflashOn, 40);
ASSERT_OFFSET(sCIspCmdChAeStrobeParam, flashValue, 44);
