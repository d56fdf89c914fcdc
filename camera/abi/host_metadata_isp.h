#pragma once

// The host metadata sections that report how the ISP processed the frame. Algorithm control writes
// them, and reads them back when the host hands the frame in again for reprocessing.

#include <cstddef>
#include <cstdint>

#include "camera/abi/geometry.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/pixel_formats.h"

#pragma pack(push, 4)

struct sCIspHistMetaData {
    uint32_t header;  // kHeader, or a low byte of 0 when there is no histogram.
    uint32_t red[256];
    uint32_t green[256];
    uint32_t blue[256];
    uint32_t sum[256];

    static constexpr uint32_t kHeader = 0x01000101;
};
static_assert(sizeof(sCIspHistMetaData) == 4100);
ASSERT_OFFSET(sCIspHistMetaData, red, 4);
ASSERT_OFFSET(sCIspHistMetaData, green, 1028);
ASSERT_OFFSET(sCIspHistMetaData, blue, 2052);
ASSERT_OFFSET(sCIspHistMetaData, sum, 3076);

struct sCIspMetaDataSharedOutput {
    uint16_t formatCode;  // 0 for 4:2:0, else 1.
    uint16_t validCode;   // 4 when the back end's values are valid.
    sCIspSize16 size;     // Of the output that carries the frame.
    sCIspHistMetaData histogram;
    uint32_t luxLevel;
    uint32_t luxScale;
    uint16_t tnrAverageDone;
    uint16_t luxKnobs[5];
    uint16_t extraLines;
    sCIspRect16 crop;
    uint8_t chromaSampleOffset[2];
    sCIspRect validRect[3];  // Outputs 0 and 1, then the still output.
    uint8_t inMultiPass;
    uint8_t tileOutEn;
    uint8_t reserved4190[2];
    sCIspRect ltmRegion[3];  // What outputs 0 and 1 and the VIO output show of it.
    // Both planes of outputs 0 and 1 and of the colour block.
    uint32_t compressedSize[3][2];
    uint32_t rawCompressedSize;  // From the capture filter.
    float hdrScore;              // -1 when not computed, as is the next.
    float hdrShadowScore;
    float maxGDCStrength;

    static constexpr auto kField = eCISPMetaDataField::Output;
};
static_assert(sizeof(sCIspMetaDataSharedOutput) == 4280);
ASSERT_OFFSET(sCIspMetaDataSharedOutput, validCode, 2);
ASSERT_OFFSET(sCIspMetaDataSharedOutput, size, 4);
ASSERT_OFFSET(sCIspMetaDataSharedOutput, histogram, 8);
ASSERT_OFFSET(sCIspMetaDataSharedOutput, luxLevel, 4108);
ASSERT_OFFSET(sCIspMetaDataSharedOutput, luxScale, 4112);
ASSERT_OFFSET(sCIspMetaDataSharedOutput, tnrAverageDone, 4116);
ASSERT_OFFSET(sCIspMetaDataSharedOutput, luxKnobs, 4118);
ASSERT_OFFSET(sCIspMetaDataSharedOutput, extraLines, 4128);
ASSERT_OFFSET(sCIspMetaDataSharedOutput, crop, 4130);
ASSERT_OFFSET(sCIspMetaDataSharedOutput, chromaSampleOffset, 4138);
ASSERT_OFFSET(sCIspMetaDataSharedOutput, validRect, 4140);
ASSERT_OFFSET(sCIspMetaDataSharedOutput, inMultiPass, 4188);
ASSERT_OFFSET(sCIspMetaDataSharedOutput, tileOutEn, 4189);
ASSERT_OFFSET(sCIspMetaDataSharedOutput, ltmRegion, 4192);
ASSERT_OFFSET(sCIspMetaDataSharedOutput, compressedSize, 4240);
ASSERT_OFFSET(sCIspMetaDataSharedOutput, rawCompressedSize, 4264);
ASSERT_OFFSET(sCIspMetaDataSharedOutput, hdrScore, 4268);
ASSERT_OFFSET(sCIspMetaDataSharedOutput, hdrShadowScore, 4272);
ASSERT_OFFSET(sCIspMetaDataSharedOutput, maxGDCStrength, 4276);

struct sCIspMetaDataSharedToneCurve {
    uint16_t changed;
    int16_t blackLevel;
    int16_t black;
    int16_t scale;
    int16_t slope0;  // At black.
    int16_t slope1;  // At white.
    uint32_t suspended;
    int16_t whiteWeight;
    int16_t linearityWhite;
    int16_t maxAdjustment;
    int16_t linearityBlack;

    static constexpr auto kField = eCISPMetaDataField::ToneCurve;
};
static_assert(sizeof(sCIspMetaDataSharedToneCurve) == 24);
ASSERT_OFFSET(sCIspMetaDataSharedToneCurve, blackLevel, 2);
ASSERT_OFFSET(sCIspMetaDataSharedToneCurve, black, 4);
ASSERT_OFFSET(sCIspMetaDataSharedToneCurve, scale, 6);
ASSERT_OFFSET(sCIspMetaDataSharedToneCurve, slope0, 8);
ASSERT_OFFSET(sCIspMetaDataSharedToneCurve, slope1, 10);
ASSERT_OFFSET(sCIspMetaDataSharedToneCurve, suspended, 12);
ASSERT_OFFSET(sCIspMetaDataSharedToneCurve, whiteWeight, 16);
ASSERT_OFFSET(sCIspMetaDataSharedToneCurve, linearityWhite, 18);
ASSERT_OFFSET(sCIspMetaDataSharedToneCurve, maxAdjustment, 20);
ASSERT_OFFSET(sCIspMetaDataSharedToneCurve, linearityBlack, 22);

struct sCIspMetaDataSharedLTMRegion {
    uint16_t startX;
    uint16_t endX;
    uint16_t startY;
    uint16_t endY;
    sCIspSize16 blockSize;
    int32_t phaseX;
    int32_t phaseY;
    uint16_t curveWord;
    uint8_t reserved22[2];

    static constexpr auto kField = eCISPMetaDataField::LTMRegion;
};
static_assert(sizeof(sCIspMetaDataSharedLTMRegion) == 24);
ASSERT_OFFSET(sCIspMetaDataSharedLTMRegion, endX, 2);
ASSERT_OFFSET(sCIspMetaDataSharedLTMRegion, startY, 4);
ASSERT_OFFSET(sCIspMetaDataSharedLTMRegion, endY, 6);
ASSERT_OFFSET(sCIspMetaDataSharedLTMRegion, blockSize, 8);
ASSERT_OFFSET(sCIspMetaDataSharedLTMRegion, phaseX, 12);
ASSERT_OFFSET(sCIspMetaDataSharedLTMRegion, phaseY, 16);
ASSERT_OFFSET(sCIspMetaDataSharedLTMRegion, curveWord, 20);

// The multi-band noise reduction of one use case.
struct sCIspMBNRConfig {
    uint32_t mode;
    uint8_t enable;
    uint8_t values[5][2];
    uint8_t reserved15[1];
};
static_assert(sizeof(sCIspMBNRConfig) == 16);
ASSERT_OFFSET(sCIspMBNRConfig, enable, 4);
ASSERT_OFFSET(sCIspMBNRConfig, values, 5);

// Black level and the settings of the raw blocks. RNF is the raw noise filter, PDP the phase-pixel
// unit and DPC the defect correction.
struct sCIspMetaDataSharedRawProc {
    uint8_t reserved0[61];
    uint8_t ctfOn;
    uint8_t rnfOn;
    uint8_t dpcOn;
    uint8_t reserved64[2];
    uint8_t rnfKnob;
    uint8_t reserved67[2];
    // This and the next two are set by the host for a frame with `rawProcessed`.
    uint8_t ctfOff;
    uint8_t rnfOff;
    uint8_t dpcOff;
    uint8_t rnfConfigA;
    uint8_t reserved73[2];
    uint8_t rnfConfigB;
    uint16_t rnfCombinedGain;
    uint16_t rnfIspGain;
    uint16_t blcOffsetAdjust;
    uint8_t reserved82[2];
    uint32_t rnfWord;
    sBTRGB16 gains;  // White balance, Q12.
    int16_t ccm[9];  // In force: the host's, the frame's white balance's or the one held.
    // What the raw path applied of the exposure's gains: the share of the ISP's digital gain that
    // the statistics path left (8.8), and the sensor's binning gain (8.8).
    uint16_t aeDigitalGainRest;
    uint16_t aeBinningGain;
    sBTRGB16 finalGains;  // In force: the host's, the frame's, or those held.
    sBTRGB16 normGains;   // The frame's own, as its record carries them.
    uint8_t hrOn;
    uint8_t reserved129[1];
    uint8_t bracketTuningOn;
    uint8_t rnfKnobWord;
    uint8_t reserved132[2];
    sBTRGB16 rnfGains;
    uint32_t rnfEvMinusRatio;
    uint32_t rnfSecondWord;
    uint32_t rnfHdrRatio;
    uint16_t rnfAnalogGain;
    uint16_t rnfSensorDigitalGain;
    uint32_t cct;
    uint8_t fpcOn;
    uint8_t pdpOff;  // Set by the host.
    uint8_t dynamicBlackLevel;
    uint8_t pdpOn;
    uint32_t ctfMotionScale;  // The temporal filter's motion scale, 16.16; 0 without a table.
    uint16_t zeroBias;
    uint8_t reserved170[6];

    // From the capture filter, as is `sifrReading`. A reading has the four Bayer channels and an
    // overall value.
    int32_t blackReading[5];
    int32_t auxiliaryReading[5];
    uint16_t blcNormGain;
    uint16_t blcConstant;  // 2112
    uint8_t reserved220[20];

    uint8_t sensorBlackLevelOnly;
    uint8_t reserved241[2];
    uint8_t passKind;  // Which of `mbnr` was used.
    sCIspMBNRConfig mbnr[3];

    // What the phase-pixel unit was given.
    int16_t pdpAngles[3];
    int16_t pdpLensPosition;
    float pdpLensOffset[2];
    uint16_t pdpFocusDistance;
    int16_t pdpModelIndex;

    int32_t blackAveraged[4];
    int32_t sifrReading[5];
    int32_t blackAveragedSifr[4];
    int32_t blackCurrent[4];
    int32_t blackCurrentSifr[4];

    static constexpr auto kField = eCISPMetaDataField::RawProc;
};
static_assert(sizeof(sCIspMetaDataSharedRawProc) == 396);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, ctfOn, 61);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, rnfOn, 62);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, dpcOn, 63);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, rnfKnob, 66);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, ctfOff, 69);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, rnfOff, 70);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, dpcOff, 71);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, rnfConfigA, 72);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, rnfConfigB, 75);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, rnfCombinedGain, 76);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, rnfIspGain, 78);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, blcOffsetAdjust, 80);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, rnfWord, 84);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, gains, 88);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, ccm, 94);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, aeDigitalGainRest, 112);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, aeBinningGain, 114);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, finalGains, 116);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, normGains, 122);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, hrOn, 128);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, bracketTuningOn, 130);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, rnfKnobWord, 131);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, rnfGains, 134);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, rnfEvMinusRatio, 140);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, rnfSecondWord, 144);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, rnfHdrRatio, 148);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, rnfAnalogGain, 152);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, rnfSensorDigitalGain, 154);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, cct, 156);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, fpcOn, 160);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, pdpOff, 161);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, dynamicBlackLevel, 162);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, pdpOn, 163);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, ctfMotionScale, 164);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, zeroBias, 168);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, blackReading, 176);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, auxiliaryReading, 196);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, blcNormGain, 216);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, blcConstant, 218);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, sensorBlackLevelOnly, 240);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, passKind, 243);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, mbnr, 244);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, pdpAngles, 292);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, pdpLensPosition, 298);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, pdpLensOffset, 300);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, pdpFocusDistance, 308);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, pdpModelIndex, 310);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, blackAveraged, 312);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, sifrReading, 328);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, blackAveragedSifr, 348);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, blackCurrent, 364);
ASSERT_OFFSET(sCIspMetaDataSharedRawProc, blackCurrentSifr, 380);

struct sCIspMetaDataSharedColor {
    uint32_t demosaicWord;
    uint16_t totalGain;
    int16_t colorRangeCoeff[9];
    int32_t colorRangeOutOffset[3];
    uint16_t toneCurve[257];
    uint16_t digitalGain;
    uint8_t ltcOn;
    uint8_t ctfLocked;  // The host locked the temporal filter's sub-block.
    uint8_t clutOn;
    uint8_t sqrtToneCurve;
    uint32_t ltmFrameBits;
    uint32_t toneCurveFrameBits;
    uint32_t ltcAge;  // Frames since the local curves were computed.
    uint8_t colorSpace;
    uint8_t reserved569[7];
    uint32_t ctfParam[16];  // 16.16
    uint8_t ltcCcm;
    uint8_t ltmHistogramValid;
    uint16_t ltmHistogram[65];

    static constexpr auto kField = eCISPMetaDataField::Color;
};
static_assert(sizeof(sCIspMetaDataSharedColor) == 772);
ASSERT_OFFSET(sCIspMetaDataSharedColor, totalGain, 4);
ASSERT_OFFSET(sCIspMetaDataSharedColor, colorRangeCoeff, 6);
ASSERT_OFFSET(sCIspMetaDataSharedColor, colorRangeOutOffset, 24);
ASSERT_OFFSET(sCIspMetaDataSharedColor, toneCurve, 36);
ASSERT_OFFSET(sCIspMetaDataSharedColor, digitalGain, 550);
ASSERT_OFFSET(sCIspMetaDataSharedColor, ltcOn, 552);
ASSERT_OFFSET(sCIspMetaDataSharedColor, ctfLocked, 553);
ASSERT_OFFSET(sCIspMetaDataSharedColor, clutOn, 554);
ASSERT_OFFSET(sCIspMetaDataSharedColor, sqrtToneCurve, 555);
ASSERT_OFFSET(sCIspMetaDataSharedColor, ltmFrameBits, 556);
ASSERT_OFFSET(sCIspMetaDataSharedColor, toneCurveFrameBits, 560);
ASSERT_OFFSET(sCIspMetaDataSharedColor, ltcAge, 564);
ASSERT_OFFSET(sCIspMetaDataSharedColor, colorSpace, 568);
ASSERT_OFFSET(sCIspMetaDataSharedColor, ctfParam, 576);
ASSERT_OFFSET(sCIspMetaDataSharedColor, ltcCcm, 640);
ASSERT_OFFSET(sCIspMetaDataSharedColor, ltmHistogramValid, 641);
ASSERT_OFFSET(sCIspMetaDataSharedColor, ltmHistogram, 642);

struct sCIspMetaDataSharedNoiseFilter {
    uint8_t reserved0[2];
    uint8_t sharpeningKnob;
    uint8_t reserved3[1];
    uint8_t cnfOn;
    uint8_t cnfKnob;
    uint8_t reserved6[154];
    uint16_t hdrRatio;
    uint8_t nfKnob;
    uint8_t reserved163[1];
    // The exposure's gains the filters were last computed with, 8.8.
    uint16_t analogGain;
    uint16_t sensorDigitalGain;
    uint16_t digitalGain;  // The ISP's.
    uint8_t reserved170[2];
    uint32_t nfWord;
    uint32_t sceneBrightness;
    uint32_t targetBrightness;
    uint8_t lceStrength;
    uint8_t reserved185[3];

    static constexpr auto kField = eCISPMetaDataField::NoiseFilter;
};
static_assert(sizeof(sCIspMetaDataSharedNoiseFilter) == 188);
ASSERT_OFFSET(sCIspMetaDataSharedNoiseFilter, sharpeningKnob, 2);
ASSERT_OFFSET(sCIspMetaDataSharedNoiseFilter, cnfOn, 4);
ASSERT_OFFSET(sCIspMetaDataSharedNoiseFilter, cnfKnob, 5);
ASSERT_OFFSET(sCIspMetaDataSharedNoiseFilter, hdrRatio, 160);
ASSERT_OFFSET(sCIspMetaDataSharedNoiseFilter, nfKnob, 162);
ASSERT_OFFSET(sCIspMetaDataSharedNoiseFilter, analogGain, 164);
ASSERT_OFFSET(sCIspMetaDataSharedNoiseFilter, sensorDigitalGain, 166);
ASSERT_OFFSET(sCIspMetaDataSharedNoiseFilter, digitalGain, 168);
ASSERT_OFFSET(sCIspMetaDataSharedNoiseFilter, nfWord, 172);
ASSERT_OFFSET(sCIspMetaDataSharedNoiseFilter, sceneBrightness, 176);
ASSERT_OFFSET(sCIspMetaDataSharedNoiseFilter, targetBrightness, 180);
ASSERT_OFFSET(sCIspMetaDataSharedNoiseFilter, lceStrength, 184);

// The local tone curves. The host fills this in to have a reprocessed frame mapped its way.
struct sCIspMetaDataSharedLTM {
    uint16_t valid;
    uint16_t blockColumns;
    uint16_t blockRows;
    uint8_t table[35328];
    // The table keeps its row stride, and the fields below describe it.
    uint16_t strided;
    int16_t blockPoints;
    uint16_t rows;
    uint16_t rowStride;
    int16_t pointsPerBlock;  // 65, or 92 with a colour matrix.
    uint16_t margins[4];
    uint16_t globalCurve[257];
    uint16_t curvePoints;  // 65
    uint16_t ccmPoints;    // 27 or 0
    uint8_t reserved35870[2];
    uint32_t sequence;
    int16_t gain;  // Q8
    uint16_t outputBlockWidth;
    uint16_t outputBlockHeight;
    uint8_t reserved35882[2];
    uint64_t exposure;
    uint16_t flashGain;       // The frame's, Q8; a replayed frame takes it back.
    int16_t ratio;            // Q8
    uint8_t outScaleInCurve;  // The curves already hold the output scale.
    uint8_t reserved35897[3];

    static constexpr auto kField = eCISPMetaDataField::LTM;
};
static_assert(sizeof(sCIspMetaDataSharedLTM) == 35900);
ASSERT_OFFSET(sCIspMetaDataSharedLTM, blockColumns, 2);
ASSERT_OFFSET(sCIspMetaDataSharedLTM, blockRows, 4);
ASSERT_OFFSET(sCIspMetaDataSharedLTM, table, 6);
ASSERT_OFFSET(sCIspMetaDataSharedLTM, strided, 35334);
ASSERT_OFFSET(sCIspMetaDataSharedLTM, blockPoints, 35336);
ASSERT_OFFSET(sCIspMetaDataSharedLTM, rows, 35338);
ASSERT_OFFSET(sCIspMetaDataSharedLTM, rowStride, 35340);
ASSERT_OFFSET(sCIspMetaDataSharedLTM, pointsPerBlock, 35342);
ASSERT_OFFSET(sCIspMetaDataSharedLTM, margins, 35344);
ASSERT_OFFSET(sCIspMetaDataSharedLTM, globalCurve, 35352);
ASSERT_OFFSET(sCIspMetaDataSharedLTM, curvePoints, 35866);
ASSERT_OFFSET(sCIspMetaDataSharedLTM, ccmPoints, 35868);
ASSERT_OFFSET(sCIspMetaDataSharedLTM, sequence, 35872);
ASSERT_OFFSET(sCIspMetaDataSharedLTM, gain, 35876);
ASSERT_OFFSET(sCIspMetaDataSharedLTM, outputBlockWidth, 35878);
ASSERT_OFFSET(sCIspMetaDataSharedLTM, outputBlockHeight, 35880);
ASSERT_OFFSET(sCIspMetaDataSharedLTM, exposure, 35884);
ASSERT_OFFSET(sCIspMetaDataSharedLTM, flashGain, 35892);
ASSERT_OFFSET(sCIspMetaDataSharedLTM, ratio, 35894);
ASSERT_OFFSET(sCIspMetaDataSharedLTM, outScaleInCurve, 35896);

struct sCIspMetaDataSharedLocalHistogram {
    uint16_t valid;
    uint16_t bins;
    uint16_t blockWidth;
    uint16_t blockHeight;
    uint16_t columns;
    uint16_t rows;
    uint16_t counts[48 * 64];

    static constexpr auto kField = eCISPMetaDataField::LocalHistogram;
};
static_assert(sizeof(sCIspMetaDataSharedLocalHistogram) == 6156);
ASSERT_OFFSET(sCIspMetaDataSharedLocalHistogram, counts, 12);

struct sCIspMetaDataSharedLTMThumbnail {
    sCIspSize16 size;
    uint16_t componentEnabled[6];
    uint16_t subsampling[2];
    uint16_t data[32 * 24 * 6];

    static constexpr auto kField = eCISPMetaDataField::LTMThumbnail;
};
static_assert(sizeof(sCIspMetaDataSharedLTMThumbnail) == 9236);

struct sCIspMetaDataSharedBHistogram {
    uint32_t header;  // kHeader, or 0 when there is no histogram.
    uint16_t startX;
    uint16_t startY;
    uint16_t endX;
    uint16_t endY;
    uint32_t bins[256];

    static constexpr auto kField = eCISPMetaDataField::BHistogram;
    static constexpr uint32_t kHeader = 0x01000001;
};
static_assert(sizeof(sCIspMetaDataSharedBHistogram) == 1036);
ASSERT_OFFSET(sCIspMetaDataSharedBHistogram, startX, 4);
ASSERT_OFFSET(sCIspMetaDataSharedBHistogram, bins, 12);

struct sCIspKeypoint {
    uint16_t x;
    uint16_t y;
    int32_t magnitude;
};
static_assert(sizeof(sCIspKeypoint) == 8);

// Algorithm control writes the grid, and the keypoint filter the keys.
struct sCIspMetaDataSharedKeypoints {
    uint32_t version;  // 1
    uint8_t enabled;
    uint8_t reserved5[3];
    sCIspRect regionOnSensor;
    uint8_t cleared[65];
    uint8_t reserved89[15];
    uint8_t detectionRan;  // The key-point detection ran for the frame.
    // The key-point output's subsample factor against the pipe-0 image: it is 2^-n of it.
    uint8_t subsample;
    uint16_t blockThresholds[25];
    uint8_t reserved156[2];
    uint16_t marginX;  // 4, as is `marginY`.
    uint16_t marginY;
    uint16_t blockWidth;
    uint16_t blockHeight;
    uint16_t width;
    uint16_t height;
    uint16_t gridOffsetX;
    uint16_t gridOffsetY;
    uint16_t gridCellWidth;
    uint16_t gridCellHeight;
    uint16_t gridColumns;
    uint16_t gridRows;
    uint16_t keysPerBlock[25];
    uint8_t reserved232[4];
    uint32_t clippedCount;
    uint32_t keyCount;
    sCIspKeypoint keys[4096];

    static constexpr auto kField = eCISPMetaDataField::Keypoints;
};
static_assert(sizeof(sCIspMetaDataSharedKeypoints) == 33012);
ASSERT_OFFSET(sCIspMetaDataSharedKeypoints, enabled, 4);
ASSERT_OFFSET(sCIspMetaDataSharedKeypoints, regionOnSensor, 8);
ASSERT_OFFSET(sCIspMetaDataSharedKeypoints, cleared, 24);
ASSERT_OFFSET(sCIspMetaDataSharedKeypoints, detectionRan, 104);
ASSERT_OFFSET(sCIspMetaDataSharedKeypoints, subsample, 105);
ASSERT_OFFSET(sCIspMetaDataSharedKeypoints, blockThresholds, 106);
ASSERT_OFFSET(sCIspMetaDataSharedKeypoints, marginX, 158);
ASSERT_OFFSET(sCIspMetaDataSharedKeypoints, marginY, 160);
ASSERT_OFFSET(sCIspMetaDataSharedKeypoints, blockWidth, 162);
ASSERT_OFFSET(sCIspMetaDataSharedKeypoints, blockHeight, 164);
ASSERT_OFFSET(sCIspMetaDataSharedKeypoints, width, 166);
ASSERT_OFFSET(sCIspMetaDataSharedKeypoints, height, 168);
ASSERT_OFFSET(sCIspMetaDataSharedKeypoints, gridOffsetX, 170);
ASSERT_OFFSET(sCIspMetaDataSharedKeypoints, gridOffsetY, 172);
ASSERT_OFFSET(sCIspMetaDataSharedKeypoints, gridCellWidth, 174);
ASSERT_OFFSET(sCIspMetaDataSharedKeypoints, gridCellHeight, 176);
ASSERT_OFFSET(sCIspMetaDataSharedKeypoints, gridColumns, 178);
ASSERT_OFFSET(sCIspMetaDataSharedKeypoints, gridRows, 180);
ASSERT_OFFSET(sCIspMetaDataSharedKeypoints, keysPerBlock, 182);
ASSERT_OFFSET(sCIspMetaDataSharedKeypoints, clippedCount, 236);
ASSERT_OFFSET(sCIspMetaDataSharedKeypoints, keyCount, 240);
ASSERT_OFFSET(sCIspMetaDataSharedKeypoints, keys, 244);

// The depth engine's input. The lens values are those of the frame's sDistortionMetaData, in
// millionths unless noted; algorithm control writes them.
struct sCIspMetaDataSharedPDE {
    uint16_t version;  // 0x1007
    uint16_t flags;    // Bit 0: the two rectangles are valid.
    sCIspRect16 crop;
    sCIspRect16 alignedWindow;
    int32_t focalLength;  // Thousandths.
    int32_t ratio;        // Sensor width over image width.
    int32_t opticalCentre[2];
    int32_t distortionCentre[2];
    int32_t pixelSizeMm;
    int32_t uncorrectedCentre[2];
    int32_t correctionScale;
    uint16_t lensWord;
    uint8_t reserved62[2];
    int32_t postureOffset[2];
    int32_t gravity[3];
    uint8_t reserved84[12];

    static constexpr auto kField = eCISPMetaDataField::PDE;
};
static_assert(sizeof(sCIspMetaDataSharedPDE) == 96);
ASSERT_OFFSET(sCIspMetaDataSharedPDE, flags, 2);
ASSERT_OFFSET(sCIspMetaDataSharedPDE, crop, 4);
ASSERT_OFFSET(sCIspMetaDataSharedPDE, alignedWindow, 12);
ASSERT_OFFSET(sCIspMetaDataSharedPDE, focalLength, 20);
ASSERT_OFFSET(sCIspMetaDataSharedPDE, ratio, 24);
ASSERT_OFFSET(sCIspMetaDataSharedPDE, opticalCentre, 28);
ASSERT_OFFSET(sCIspMetaDataSharedPDE, distortionCentre, 36);
ASSERT_OFFSET(sCIspMetaDataSharedPDE, pixelSizeMm, 44);
ASSERT_OFFSET(sCIspMetaDataSharedPDE, uncorrectedCentre, 48);
ASSERT_OFFSET(sCIspMetaDataSharedPDE, correctionScale, 56);
ASSERT_OFFSET(sCIspMetaDataSharedPDE, lensWord, 60);
ASSERT_OFFSET(sCIspMetaDataSharedPDE, postureOffset, 64);
ASSERT_OFFSET(sCIspMetaDataSharedPDE, gravity, 72);

// The depth engine's values of the frame. A replayed frame keeps the fields named replayed*
// (the host fitting's outcome and result); the rest are the depth engine's own.
struct sCIspMetaDataSharedDepth {
    uint32_t marker;  // kMarker once the depth filter filled the block
    // The selected reference's index + 1000 x the reference selection mode.
    uint16_t reference;
    uint8_t reserved6[2];
    uint32_t referenceType;  // the data type the reference was loaded with
    // The register preset + 1000 x the depth-configuration tag, written when the job starts.
    uint16_t preset;
    uint16_t width;  // the depth output's size
    uint16_t height;
    uint8_t reserved18[2];
    float sensorScale;
    uint32_t nearestBinCount;  // pixels in the nearest depth bin
    uint32_t replayedWord;     // the fitting's outcome (low half) and its result's value at 40
    uint8_t replayedBytes[12];
    uint8_t reserved44[12];
    uint32_t replayedWords[4];
    uint16_t replayedHalf;
    uint16_t fittingCode;
    uint16_t safe;           // 1 clear, 0 an object too close to the projector
    uint16_t probingRan;     // probing-pattern detection ran
    uint16_t probingPassed;  // its result is 1 or less
    uint16_t probingResult;
    uint16_t faceValid;
    uint8_t reserved86[2];
    int32_t faceX;
    int32_t faceY;
    uint32_t faceWidth;
    uint32_t faceHeight;
    uint32_t faceScore;  // kColourFaceScore for a face of the colour camera
    double focal3;       // calibration model 3: focal length, principal point in pixels
    double centre3[2];
    double focal2;  // calibration model 2
    double centre2[2];
    double rotation2[9];
    double position2[3];
    double rotation3[9];
    double position3[3];
    double disparity[2];  // the normalised-dx-to-disparity offset and slope
    // Front pairs: 1, the pixels in the nearest depth bin, and the fitting's fields laid out as
    // from `replayedWord` to `fittingCode`.
    uint32_t frontStereo;
    uint32_t frontNearestBinCount;
    uint8_t frontFitting[46];
    // Rear pairs: the offset of the matched view against the reference, in pixels. Front pairs:
    // the driver's prediction offset x, then its y, view scale and disparity line.
    int16_t referenceOffset;
    int16_t predOffsetY;
    uint8_t reserved422[2];
    double viewScale;
    double s2dIntercept;
    double s2dSlope;
    uint8_t written;  // Set by the depth writer for a frame it wrote; cleared at each frame start.
    uint8_t reserved449[3];

    static constexpr uint32_t kMarker = 0x11007;
    static constexpr uint32_t kColourFaceScore = 1000000000;
    static constexpr auto kField = eCISPMetaDataField::Depth;
};
static_assert(sizeof(sCIspMetaDataSharedDepth) == 452);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, reference, 4);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, referenceType, 8);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, preset, 12);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, width, 14);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, height, 16);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, sensorScale, 20);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, nearestBinCount, 24);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, replayedWord, 28);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, replayedBytes, 32);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, replayedWords, 56);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, replayedHalf, 72);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, fittingCode, 74);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, safe, 76);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, probingRan, 78);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, probingPassed, 80);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, probingResult, 82);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, faceValid, 84);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, faceX, 88);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, faceScore, 104);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, focal3, 108);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, centre3, 116);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, focal2, 132);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, centre2, 140);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, rotation2, 156);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, position2, 228);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, rotation3, 252);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, position3, 324);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, disparity, 348);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, frontStereo, 364);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, frontNearestBinCount, 368);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, frontFitting, 372);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, referenceOffset, 418);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, predOffsetY, 420);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, viewScale, 424);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, s2dSlope, 440);
ASSERT_OFFSET(sCIspMetaDataSharedDepth, written, 448);

struct sCIspMetaDataSharedDPM {
    uint16_t word;
    uint16_t sizeWord;
    uint8_t reserved4[1437696];
    uint8_t table[512];
    uint8_t reserved1438212[15000];

    static constexpr auto kField = eCISPMetaDataField::DPM;
};
static_assert(sizeof(sCIspMetaDataSharedDPM) == 1453212);
ASSERT_OFFSET(sCIspMetaDataSharedDPM, sizeWord, 2);
ASSERT_OFFSET(sCIspMetaDataSharedDPM, table, 1437700);

// What a slave camera's own sections say of the same moment, under the same names.
struct sCIspSlaveMetaData {
    uint16_t valid;
    uint16_t rangeGain;
    uint32_t lensWord1;
    uint32_t focusWord;
    uint32_t isoBase;
    uint32_t noiseModel[3];  // Without the first word.
    uint32_t oisStatus;
    sCIspSize16 captureSize;
    uint32_t isoSecond;
    sCIspSize16 outputSize;
    uint16_t analogGain;
    uint16_t digitalGain;
    uint16_t sensorDigitalGain;
    uint8_t fullyProcessed;
    uint8_t flashFrameCount;
    uint32_t exposureUs;
    int16_t evDelta;
    uint16_t exposureBias;
    uint32_t sceneBrightness;
    uint32_t gainLimited;
    uint32_t lux;
    uint32_t focusStatus;
    uint32_t isStable;  // The master's.
    uint16_t focusPosition;
    uint8_t reserved82[2];
    uint32_t focusMode;
    int32_t roiType;
    sCIspRectNormalized regions[3];
    uint32_t lensWords2And3[2];
    int32_t meanOisPosition[2];
    uint32_t oisMode;
    // A vision camera's record, added by the frame history: the projector's pattern code.
    uint16_t patternCode;
    uint16_t posHist[16];
    uint8_t reserved170[2];
    uint32_t apsWord;
    uint32_t logicalPosition;
    uint32_t prevFocusMode;

    // Whole sections. Byte 2 of the first three and the first word of the last are 0 for an absent
    // one.
    uint8_t oisStats[100];
    uint8_t apsStats[44];
    uint8_t motionStats[32];
    uint8_t sifr[40];

    uint8_t lensFlag;
    uint8_t captureFrameType;
    uint16_t channel;
    uint32_t totalDigitalGain;
};
static_assert(sizeof(sCIspSlaveMetaData) == 408);
ASSERT_OFFSET(sCIspSlaveMetaData, rangeGain, 2);
ASSERT_OFFSET(sCIspSlaveMetaData, lensWord1, 4);
ASSERT_OFFSET(sCIspSlaveMetaData, focusWord, 8);
ASSERT_OFFSET(sCIspSlaveMetaData, isoBase, 12);
ASSERT_OFFSET(sCIspSlaveMetaData, noiseModel, 16);
ASSERT_OFFSET(sCIspSlaveMetaData, oisStatus, 28);
ASSERT_OFFSET(sCIspSlaveMetaData, captureSize, 32);
ASSERT_OFFSET(sCIspSlaveMetaData, isoSecond, 36);
ASSERT_OFFSET(sCIspSlaveMetaData, outputSize, 40);
ASSERT_OFFSET(sCIspSlaveMetaData, analogGain, 44);
ASSERT_OFFSET(sCIspSlaveMetaData, digitalGain, 46);
ASSERT_OFFSET(sCIspSlaveMetaData, sensorDigitalGain, 48);
ASSERT_OFFSET(sCIspSlaveMetaData, fullyProcessed, 50);
ASSERT_OFFSET(sCIspSlaveMetaData, flashFrameCount, 51);
ASSERT_OFFSET(sCIspSlaveMetaData, exposureUs, 52);
ASSERT_OFFSET(sCIspSlaveMetaData, evDelta, 56);
ASSERT_OFFSET(sCIspSlaveMetaData, exposureBias, 58);
ASSERT_OFFSET(sCIspSlaveMetaData, sceneBrightness, 60);
ASSERT_OFFSET(sCIspSlaveMetaData, gainLimited, 64);
ASSERT_OFFSET(sCIspSlaveMetaData, lux, 68);
ASSERT_OFFSET(sCIspSlaveMetaData, focusStatus, 72);
ASSERT_OFFSET(sCIspSlaveMetaData, isStable, 76);
ASSERT_OFFSET(sCIspSlaveMetaData, focusPosition, 80);
ASSERT_OFFSET(sCIspSlaveMetaData, focusMode, 84);
ASSERT_OFFSET(sCIspSlaveMetaData, roiType, 88);
ASSERT_OFFSET(sCIspSlaveMetaData, regions, 92);
ASSERT_OFFSET(sCIspSlaveMetaData, lensWords2And3, 116);
ASSERT_OFFSET(sCIspSlaveMetaData, meanOisPosition, 124);
ASSERT_OFFSET(sCIspSlaveMetaData, oisMode, 132);
ASSERT_OFFSET(sCIspSlaveMetaData, patternCode, 136);
ASSERT_OFFSET(sCIspSlaveMetaData, posHist, 138);
ASSERT_OFFSET(sCIspSlaveMetaData, apsWord, 172);
ASSERT_OFFSET(sCIspSlaveMetaData, logicalPosition, 176);
ASSERT_OFFSET(sCIspSlaveMetaData, prevFocusMode, 180);
ASSERT_OFFSET(sCIspSlaveMetaData, oisStats, 184);
ASSERT_OFFSET(sCIspSlaveMetaData, apsStats, 284);
ASSERT_OFFSET(sCIspSlaveMetaData, motionStats, 328);
ASSERT_OFFSET(sCIspSlaveMetaData, sifr, 360);
ASSERT_OFFSET(sCIspSlaveMetaData, lensFlag, 400);
ASSERT_OFFSET(sCIspSlaveMetaData, captureFrameType, 401);
ASSERT_OFFSET(sCIspSlaveMetaData, channel, 402);
ASSERT_OFFSET(sCIspSlaveMetaData, totalDigitalGain, 404);

// Only in the block of a group's master.
struct sCIspMetaDataSharedSlaves {
    sCIspSlaveMetaData slaves[3];
    uint32_t count;

    static constexpr auto kField = eCISPMetaDataField::Slaves;
};
static_assert(sizeof(sCIspMetaDataSharedSlaves) == 1228);
ASSERT_OFFSET(sCIspMetaDataSharedSlaves, count, 1224);

struct sCIspPhasePixelRegion {
    uint32_t paired;       // 1 for pattern types 2 and 4.
    uint32_t patternKind;  // The kind plus 1, or 0.
    uint16_t x;
    uint16_t y;
    uint16_t extra[2];
    uint32_t width;
    uint32_t height;
};
static_assert(sizeof(sCIspPhasePixelRegion) == 24);
ASSERT_OFFSET(sCIspPhasePixelRegion, patternKind, 4);
ASSERT_OFFSET(sCIspPhasePixelRegion, x, 8);
ASSERT_OFFSET(sCIspPhasePixelRegion, extra, 12);
ASSERT_OFFSET(sCIspPhasePixelRegion, width, 16);

struct sCIspMetaDataSharedPhasePixelDescriptor {
    uint32_t valid;
    uint32_t regionCount;
    sCIspPhasePixelRegion regions[8];
    uint32_t reference;

    static constexpr auto kField = eCISPMetaDataField::PhasePixels;
};
static_assert(sizeof(sCIspMetaDataSharedPhasePixelDescriptor) == 204);
ASSERT_OFFSET(sCIspMetaDataSharedPhasePixelDescriptor, regionCount, 4);
ASSERT_OFFSET(sCIspMetaDataSharedPhasePixelDescriptor, regions, 8);
ASSERT_OFFSET(sCIspMetaDataSharedPhasePixelDescriptor, reference, 200);

// The alignment of the two exposures; the points come from the NCC filter.
struct sCIspMetaDataSharedVHDR {
    float warpMatrix[9];
    uint32_t pointCount;
    uint32_t points[2048];

    static constexpr auto kField = eCISPMetaDataField::VHDR;
};
static_assert(sizeof(sCIspMetaDataSharedVHDR) == 8232);
ASSERT_OFFSET(sCIspMetaDataSharedVHDR, pointCount, 36);
ASSERT_OFFSET(sCIspMetaDataSharedVHDR, points, 40);

#pragma pack(pop)
