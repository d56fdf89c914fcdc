// The records of local tone mapping. The grid is 8 columns by 6 rows of blocks, cell = row x 8 +
// column; a local curve has 65 points at i / 64 and a global curve 257 at i / 256. Arithmetic is
// single-precision float, converted to u16 only when the output buffer is assembled.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/abi/layout.h"
#include "camera/records/face_records.h"

inline constexpr size_t kLtmColumns = 8;
inline constexpr size_t kLtmRows = 6;
inline constexpr size_t kLtmCells = kLtmColumns * kLtmRows;
inline constexpr size_t kLtmLocalPoints = 65;
inline constexpr size_t kLtmGlobalPoints = 257;
inline constexpr size_t kLtmLocalBins = 64;
inline constexpr size_t kLtmGlobalBins = 256;
inline constexpr size_t kLtmGlobalHistograms = 4;
inline constexpr size_t kLtmCcmValues = 27;  // Three 3 x 3 matrices.
inline constexpr size_t kLtmThumbColumns = 32;
inline constexpr size_t kLtmThumbRows = 24;
inline constexpr size_t kLtmMaxFaces = 10;
inline constexpr size_t kLtmCompGainPoints = 81;

// The statistics that the ISP's colour-processing block writes for a frame.
struct sCLRProcHITHStat {
    uint32_t thumbnailArea;  // Width << 16 | height, in pixels.
    uint8_t reserved4[12];
    uint16_t thumbnailCellWidth;
    uint16_t thumbnailCellHeight;
    uint32_t thumbnailStride;  // u16 words from one sample to the next.
    uint8_t reserved24[6];
    uint16_t thumbnailBins;  // Of the thumbnail histograms, at most 64.
    uint16_t localTileWidth;
    uint16_t localTileHeight;
    uint8_t reserved36[8];
    uint8_t localShift;  // Subsampling of the local histograms.
    uint8_t reserved45[3];
    uint32_t globalArea;  // The product of its halves is the pixel count.
    uint8_t reserved52[4];
    uint64_t thumbnailAddress;  // Samples: luma, three colours, luma0.
    uint8_t reserved64[4];
    uint32_t thumbnailBytes;
    uint64_t localAddress;  // 48 tiles of 64 u16 bins.
    uint8_t reserved80[4];
    uint32_t localBytes;
    uint64_t globalAddress;  // Four histograms of 256 u32 bins.
};
static_assert(sizeof(sCLRProcHITHStat) == 96);
ASSERT_OFFSET(sCLRProcHITHStat, thumbnailCellWidth, 16);
ASSERT_OFFSET(sCLRProcHITHStat, thumbnailStride, 20);
ASSERT_OFFSET(sCLRProcHITHStat, thumbnailBins, 30);
ASSERT_OFFSET(sCLRProcHITHStat, localTileWidth, 32);
ASSERT_OFFSET(sCLRProcHITHStat, localShift, 44);
ASSERT_OFFSET(sCLRProcHITHStat, globalArea, 48);
ASSERT_OFFSET(sCLRProcHITHStat, thumbnailAddress, 56);
ASSERT_OFFSET(sCLRProcHITHStat, thumbnailBytes, 68);
ASSERT_OFFSET(sCLRProcHITHStat, localAddress, 72);
ASSERT_OFFSET(sCLRProcHITHStat, localBytes, 84);
ASSERT_OFFSET(sCLRProcHITHStat, globalAddress, 88);
inline constexpr size_t kLtmSampleWords = 5;  // Of a thumbnail sample.
inline constexpr size_t kLtmLocalHistogramBytes = kLtmCells * kLtmLocalBins * sizeof(uint16_t);

// What one computation is given.
struct sLtmComputeInput {
    float localHist[kLtmCells][kLtmLocalBins];  // Each sums to 1.
    float globalHist[kLtmGlobalHistograms][kLtmGlobalBins];
    float cellPeak[kLtmCells];           // The largest colour in the cell's window, at most 1.
    float cellPeakLuma[kLtmCells];       // The luma of that sample, 0 to 1.
    float lumaHist[kLtmLocalBins];       // Of the thumbnail's luma, over its samples.
    float ratioLumaHist[kLtmLocalBins];  // Of the luma times the HDR ratio.
    float binLuma0[kLtmLocalBins];
    float sceneLux;
    float darkBinRatio;
    float unclippedFraction;
    float hdrRatio;
    float ltmGain;
    float aeBoost;
    float exposureIndexHalf;
    float noiseGainLevel;
    float histWeight;
    float wpRatioR;
    float wpRatioB;
    uint16_t gamutBoundaryRatio;  // 0 to 10
    float ccm[9];
    float ccmWeight[kLtmCells];
    float ccmStrength;
    uint64_t exposureStamp;
    float exposureIndex;
};

// How one computation runs.
struct sLtmComputeMeta {
    uint8_t neutral;  // Produce neutral curves.
    uint8_t spatialCcm;
    uint8_t noiseFloorOut;
    uint8_t hlg;
    uint8_t modeOne;  // Sensor mode 1.
    uint8_t flatAuxCurve;
    int32_t smoothPasses;
    float smoothWeight;
};

// `validFlags` of a result.
inline constexpr uint8_t kLtmAuxCurveValid = 1 << 0;
inline constexpr uint8_t kLtmSpatialCcmValid = 1 << 1;
inline constexpr uint8_t kLtmLocalCurvesValid = 1 << 2;
inline constexpr uint8_t kLtmGlobalCurveValid = 1 << 3;
inline constexpr uint8_t kLtmRgbCurveValid = 1 << 4;
inline constexpr uint8_t kLtmResultFlags = 0x1F;

// The result of one computation.
struct sLtmComputeOutput {
    float localCurve[kLtmCells][kLtmLocalPoints];
    float meanLocalCurve[kLtmLocalPoints];
    float globalCurve[kLtmGlobalPoints];
    float rgbToneCurve[kLtmGlobalPoints];  // Encoded for output.
    float spatialCcm[kLtmCells][kLtmCcmValues];
    float auxCurve[kLtmGlobalPoints];
    float noiseFloor;
    uint64_t exposureStamp;
    float ltmRatio;
    float globalCurveGain;
    uint8_t validFlags;
};

// The 8 x 6 grid of blocks for an image size.
struct sLtmBlockGeometry {
    uint32_t blockWidth;
    uint32_t blockHeight;
    uint32_t phaseX;  // -(0.5 + originX / blockWidth), two's-complement 16.16.
    uint32_t phaseY;
    uint16_t originX;
    uint16_t originY;
    uint16_t endX;
    uint16_t endY;
    uint16_t gridWidth;
    uint16_t gridHeight;
    uint16_t columns;
    uint16_t rows;
    uint16_t originX2;
    uint16_t originY2;
    uint16_t endX2;
    uint16_t endY2;
    uint16_t gridWidth2;
    uint16_t gridHeight2;
    uint16_t thumbColumns;
    uint16_t thumbRows;
    uint32_t thumbCellWidth;
    uint32_t thumbCellHeight;
    uint16_t marginX;
    uint16_t marginY;
    uint16_t paddedEndX;
    uint16_t paddedEndY;
    uint16_t paddedWidth;
    uint16_t paddedHeight;
    uint16_t wideBlockWidth;
    uint16_t wideBlockHeight;
    uint16_t blockWidth2;
    uint16_t blockHeight2;
    uint8_t areaShift;
};

// The frame facts that travel with a result.
struct sLtmDriverMetaData {
    uint32_t frameNumber;
    // Bit 0 digital zoom, bit 1 spatial colour correction, bits 2 to 4 the channel, bit 5 sensor
    // mode 1 on a frame that is not a single one, bit 6 sensor mode 2.
    uint8_t flags;
    float zoomGain;
    float digitalGain2;
    float brightness;
    float statGain;      // The gain of the frame's thumbnails.
    uint8_t frameFlags;  // ToneFrameFlags
};
inline constexpr uint8_t kLtmDrvZoom = 1 << 0;
inline constexpr uint8_t kLtmDrvSpatialCcm = 1 << 1;
inline constexpr uint8_t kLtmDrvModeOne = 1 << 5;
inline constexpr uint8_t kLtmDrvModeTwo = 1 << 6;

// The driver's copy of the face data: the summary, each face's rectangle, and the summary's size.
struct sLtmFaceBlock {
    sCIspFDProcDescr summary;
    uint32_t rects[kLtmMaxFaces][4];
    uint16_t width;
    uint16_t height;
};
static_assert(sizeof(sLtmFaceBlock) == 216);

// A grid node of this frame placed in the previous frame's grid.
struct ltmGridpoint {
    float row;
    float column;
};

// One frame's local tone mapping: the payload of a buffer of "ltmPool" on "ltmOut".
struct sLTMMetaDataBuffer {
    // 6 rows of 8 cells, `rowStride` bytes a row: each cell its local curve (65 u16), then with
    // the colour matrices 27 more.
    uint8_t cells[94208];
    uint16_t globalCurve[kLtmGlobalPoints];  // Also `gtc`.
    uint8_t reserved94722[6];
    uint16_t meanLocalCurve[kLtmLocalPoints];
    uint8_t reserved94858[6];
    uint16_t rgbToneCurve[kLtmGlobalPoints];  // Also `rgbGtc`.
    uint16_t noiseFloor;
    // The output gain that the curves leave to the output stages: the global curve was divided
    // by it. 1 = none.
    float outScale;
    uint64_t cellsAddress;  // Where the colour block reads the curves. Also `ltcTable`.
    uint64_t reserved95392;
    uint64_t reserved95400;
    uint64_t meanLocalCurveAddress;
    uint64_t globalCurveAddress;
    uint64_t rgbToneCurveAddress;
    uint32_t rowStride;
    uint32_t mode;  // 3: the global curve also drives the noise block's colour offsets.
    uint8_t valid;  // Any of the curves is new.
    uint8_t reserved95441[9];
    uint16_t curveScale;  // 1024. Also `param16`.
    // The LTM's compensation gain over luma, 81 points, 4096 = 1.
    uint16_t compGain[kLtmCompGainPoints];
    uint8_t reserved95614[2];
    uint16_t auxCurve[kLtmGlobalPoints];  // 32768 = 1.0
    uint8_t auxCurveValid;
    uint8_t reserved96131[1];
    int16_t digitalGain2;
    uint16_t columns;  // Blocks a row. Also `blockPoints`.
    uint16_t rows;
    uint8_t reserved96138[2];
    uint16_t frameInfo;  // ToneFrameInfoWord
    uint16_t reserved96142;
    uint8_t reserved96144[2];
    uint16_t gamutBoundaryRatio;
    uint16_t iirStrength;
    uint8_t reserved96150[2];
    float brightness;
    // The gain the frame's thumbnails were taken with (the frame's `ltmGain`). Also `gain`.
    float statGain;
    uint64_t exposureStamp;  // The exposure product the curves were made for. Also `expo`.
    float ltmRatio;          // Also `ratio`.
    float globalCurveGain;
    float zoomGain;
    uint8_t localCurvesPresent;  // 1
    uint8_t reserved96181[1];
    int16_t sceneLux;
    uint8_t channel;
    uint8_t hlg;
    uint8_t outScaleInCurve;  // The curves already hold `outScale`.
    uint8_t reserved96187[1];
    float maxSecondPoint;  // The largest value at 1/64 of the local curves.
    uint8_t zoomActive;
    uint8_t globalCurvePresent;  // 1
    uint8_t spatialCcm;          // The blocks carry colour matrices. Also `ccmCurve`.
    uint8_t modeOne;
    uint8_t rgbCurvePresent;  // 1
    uint8_t suspended;
    uint8_t reserved96198[2];
    uint32_t historyWord;  // The filter's.
    uint32_t frameNumber;  // Also `seq`.
};
static_assert(sizeof(sLTMMetaDataBuffer) == 96208);
ASSERT_OFFSET(sLTMMetaDataBuffer, globalCurve, 94208);
ASSERT_OFFSET(sLTMMetaDataBuffer, meanLocalCurve, 94728);
ASSERT_OFFSET(sLTMMetaDataBuffer, rgbToneCurve, 94864);
ASSERT_OFFSET(sLTMMetaDataBuffer, noiseFloor, 95378);
ASSERT_OFFSET(sLTMMetaDataBuffer, outScale, 95380);
ASSERT_OFFSET(sLTMMetaDataBuffer, cellsAddress, 95384);
ASSERT_OFFSET(sLTMMetaDataBuffer, meanLocalCurveAddress, 95408);
ASSERT_OFFSET(sLTMMetaDataBuffer, globalCurveAddress, 95416);
ASSERT_OFFSET(sLTMMetaDataBuffer, rgbToneCurveAddress, 95424);
ASSERT_OFFSET(sLTMMetaDataBuffer, rowStride, 95432);
ASSERT_OFFSET(sLTMMetaDataBuffer, valid, 95440);
ASSERT_OFFSET(sLTMMetaDataBuffer, curveScale, 95450);
ASSERT_OFFSET(sLTMMetaDataBuffer, compGain, 95452);
ASSERT_OFFSET(sLTMMetaDataBuffer, auxCurve, 95616);
ASSERT_OFFSET(sLTMMetaDataBuffer, auxCurveValid, 96130);
ASSERT_OFFSET(sLTMMetaDataBuffer, digitalGain2, 96132);
ASSERT_OFFSET(sLTMMetaDataBuffer, columns, 96134);
ASSERT_OFFSET(sLTMMetaDataBuffer, frameInfo, 96140);
ASSERT_OFFSET(sLTMMetaDataBuffer, gamutBoundaryRatio, 96146);
ASSERT_OFFSET(sLTMMetaDataBuffer, iirStrength, 96148);
ASSERT_OFFSET(sLTMMetaDataBuffer, brightness, 96152);
ASSERT_OFFSET(sLTMMetaDataBuffer, statGain, 96156);
ASSERT_OFFSET(sLTMMetaDataBuffer, exposureStamp, 96160);
ASSERT_OFFSET(sLTMMetaDataBuffer, ltmRatio, 96168);
ASSERT_OFFSET(sLTMMetaDataBuffer, zoomGain, 96176);
ASSERT_OFFSET(sLTMMetaDataBuffer, localCurvesPresent, 96180);
ASSERT_OFFSET(sLTMMetaDataBuffer, sceneLux, 96182);
ASSERT_OFFSET(sLTMMetaDataBuffer, channel, 96184);
ASSERT_OFFSET(sLTMMetaDataBuffer, hlg, 96185);
ASSERT_OFFSET(sLTMMetaDataBuffer, maxSecondPoint, 96188);
ASSERT_OFFSET(sLTMMetaDataBuffer, zoomActive, 96192);
ASSERT_OFFSET(sLTMMetaDataBuffer, suspended, 96197);
ASSERT_OFFSET(sLTMMetaDataBuffer, historyWord, 96200);
ASSERT_OFFSET(sLTMMetaDataBuffer, frameNumber, 96204);
