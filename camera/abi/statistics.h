#pragma once

// The front-end statistics buffer of one frame: a header that the firmware writes, followed by the
// areas that the statistics block fills by DMA. The host sees it in the statistics section of the
// host metadata. camera/records/statistics_areas.h finds the areas.

#include <cstddef>
#include <cstdint>

#include "camera/abi/geometry.h"
#include "camera/abi/layout.h"

inline constexpr size_t kStatAEAWBWindowCount = 8;
inline constexpr size_t kStatAFWindowCount = 16;
inline constexpr size_t kStatPixelFilterCount = 4;
inline constexpr size_t kStatThumbnailCount = 6;
inline constexpr size_t kStatHistogramBins = 256;
inline constexpr size_t kStatChromaBins = 32;

// Focus regions on the dense tile grid: "DEFAULT", "FD", "TTF" and one other.
inline constexpr size_t kStatAFRoiCount = 4;
inline constexpr size_t kStatDenseAFMaxColumns = 64;
inline constexpr size_t kStatDenseAFMaxRows = 128;

inline constexpr uint32_t kStatTileAreaOffset = 16512;
inline constexpr uint16_t kStatNoWindow = 0xFFFF;

// The areas follow sections of any multiple of four bytes.
#pragma pack(push, 4)

// Sums over the samples of one tile. A sample is one 2 x 2 Bayer quad of the decimated input,
// linear and on a scale of 0 to 255: black level removed, lens shading corrected and the ISP
// digital gain applied, but neither white balance nor the colour matrix. Each of the four columns
// counts the samples that pass the pixel filter selected for it; by default column 0 takes all of
// them, and column 1 those neither too dark nor too bright for white balance. A mean is a sum over
// `count`.
struct _TILE_Stat_Elem {
    uint32_t red[kStatPixelFilterCount];
    uint32_t green[kStatPixelFilterCount];
    uint32_t blue[kStatPixelFilterCount];
    uint32_t count[kStatPixelFilterCount];
};
static_assert(sizeof(_TILE_Stat_Elem) == 64);
ASSERT_OFFSET(_TILE_Stat_Elem, green, 16);
ASSERT_OFFSET(_TILE_Stat_Elem, blue, 32);
ASSERT_OFFSET(_TILE_Stat_Elem, count, 48);

// Sums over one exposure and white-balance window, as for a tile.
struct _AEAWB_Stat_Elem {
    uint32_t red[kStatPixelFilterCount];
    uint32_t green[kStatPixelFilterCount];
    uint32_t blue[kStatPixelFilterCount];
    uint32_t count[kStatPixelFilterCount];

    // Only for a window whose bit is set in `aeAwbExtendedMask`: samples left out of each column.
    uint32_t tooDarkCount[kStatPixelFilterCount];
    uint32_t tooBrightCount[kStatPixelFilterCount];
};
static_assert(sizeof(_AEAWB_Stat_Elem) == 96);
ASSERT_OFFSET(_AEAWB_Stat_Elem, green, 16);
ASSERT_OFFSET(_AEAWB_Stat_Elem, blue, 32);
ASSERT_OFFSET(_AEAWB_Stat_Elem, count, 48);
ASSERT_OFFSET(_AEAWB_Stat_Elem, tooDarkCount, 64);
ASSERT_OFFSET(_AEAWB_Stat_Elem, tooBrightCount, 80);

// Results of one focus window. Channels 0 to 3 are the Bayer channels and channel 4 their
// combination. A filter sum adds the magnitudes of a filter's output, so it peaks in focus.
struct _AF_Stat_Elem_Fennel {
    int64_t filterSumA[4];  // One band-pass filter on each Bayer channel.
    // Six filters on the combined channel. Classic scoring uses 2 and 3.
    int64_t filterSumB[6];
    int64_t filterSumExtra[2];
    uint64_t auxWord[4];       // Peak filter outputs, in the low 32 bits.
    uint64_t channelSum[6];    // First extension: sums of the pixel values.
    uint64_t channelSqSum[6];  // Second extension: sums of their squares.
    uint32_t countWord[6];     // Third extension: pixels counted.
};
static_assert(sizeof(_AF_Stat_Elem_Fennel) == 248);
ASSERT_OFFSET(_AF_Stat_Elem_Fennel, filterSumB, 32);
ASSERT_OFFSET(_AF_Stat_Elem_Fennel, filterSumExtra, 80);
ASSERT_OFFSET(_AF_Stat_Elem_Fennel, auxWord, 96);
ASSERT_OFFSET(_AF_Stat_Elem_Fennel, channelSum, 128);
ASSERT_OFFSET(_AF_Stat_Elem_Fennel, channelSqSum, 176);
ASSERT_OFFSET(_AF_Stat_Elem_Fennel, countWord, 224);

// The same results with 32-bit sums.
struct _AF_Stat_Elem_8Bit_Fennel {
    uint32_t filterSumA[4];
    uint32_t filterSumB[6];
    uint32_t filterSumExtra[2];
    uint32_t auxWord[4];
    uint32_t channelSum[6];
    uint32_t channelSqSum[6];
    uint32_t countWord[6];
};
static_assert(sizeof(_AF_Stat_Elem_8Bit_Fennel) == 136);
ASSERT_OFFSET(_AF_Stat_Elem_8Bit_Fennel, filterSumB, 16);
ASSERT_OFFSET(_AF_Stat_Elem_8Bit_Fennel, filterSumExtra, 40);
ASSERT_OFFSET(_AF_Stat_Elem_8Bit_Fennel, auxWord, 48);
ASSERT_OFFSET(_AF_Stat_Elem_8Bit_Fennel, channelSum, 64);
ASSERT_OFFSET(_AF_Stat_Elem_8Bit_Fennel, channelSqSum, 88);
ASSERT_OFFSET(_AF_Stat_Elem_8Bit_Fennel, countWord, 112);

// One tile of the dense focus grid. The grid is an integral image: each value is summed over this
// tile and all tiles above and to the left, so four corners give the sum over any rectangle.
struct _AF_Tile_Stat_Elem_Fennel {
    int64_t filterSumA[4];
    int64_t filterSumB[6];
    int64_t channelSum[4];
    int64_t channelSqSum[4];
};
static_assert(sizeof(_AF_Tile_Stat_Elem_Fennel) == 144);
ASSERT_OFFSET(_AF_Tile_Stat_Elem_Fennel, filterSumB, 32);
ASSERT_OFFSET(_AF_Tile_Stat_Elem_Fennel, channelSum, 80);
ASSERT_OFFSET(_AF_Tile_Stat_Elem_Fennel, channelSqSum, 112);

// Sample counts by chroma. White balance takes the first 32 columns
// of `chroma`, whose row is the y and whose column the x chroma coordinate.
struct sStatColorHistogram {
    uint8_t reserved0[4160];
    uint32_t chroma[kStatChromaBins][64];
    uint8_t reserved12352[4032];
};
static_assert(sizeof(sStatColorHistogram) == 16384);
ASSERT_OFFSET(sStatColorHistogram, chroma, 4160);

// Histograms 0 and 0B: sample counts by level.
struct sStatHistogram {
    // Component 0 is luma, unless the block is set up for R, G, B.
    uint32_t bins[3][kStatHistogramBins];
};
static_assert(sizeof(sStatHistogram) == 3072);

// Histogram 1: pixel counts by level for each Bayer channel. This generation never delivers it.
struct sStatRawHistogram {
    uint32_t bins[4][kStatHistogramBins];
};
static_assert(sizeof(sStatRawHistogram) == 4096);

// The windows' results at fixed places. The slot of a window that was not read holds stale data.
struct sStatWindowSlots {
    _AEAWB_Stat_Elem aeAwb[kStatAEAWBWindowCount];
    _AF_Stat_Elem_Fennel af[kStatAFWindowCount];
};
static_assert(sizeof(sStatWindowSlots) == 4736);
ASSERT_OFFSET(sStatWindowSlots, af, 768);

// The size of a window or region. As one word: width << 16 | height, and 0 when it is off.
struct sStatExtent {
    uint16_t height;
    uint16_t width;

    constexpr bool IsEmpty() const { return height == 0 && width == 0; }
    constexpr uint32_t Word() const { return uint32_t{width} << 16 | height; }
    constexpr bool operator==(const sStatExtent&) const = default;
};
static_assert(sizeof(sStatExtent) == 4);

// A column and a row value for every cell of every focus region.
struct sStatAFCellTable {
    uint32_t x[kStatAFRoiCount][kStatDenseAFMaxColumns];
    uint32_t y[kStatAFRoiCount][kStatDenseAFMaxRows];
};
static_assert(sizeof(sStatAFCellTable) == 3072);
ASSERT_OFFSET(sStatAFCellTable, y, 1024);

// The dense focus grid and the focus regions mapped onto it, each divided into cells (sub-ROIs).
// Columns and rows of tiles count from 1.
struct sStatDenseAFGrid {
    uint32_t outputSelect;
    uint32_t roiEnabled[kStatAFRoiCount];
    sBTRegion region;  // Statistics-input pixels.
    uint32_t tileWidth;
    uint32_t tileHeight;
    uint32_t columns;
    uint32_t rows;
    uint32_t cellColumns[kStatAFRoiCount];
    uint32_t cellRows[kStatAFRoiCount];
    uint32_t firstColumn[kStatAFRoiCount];
    uint32_t firstRow[kStatAFRoiCount];
    uint32_t lastColumn[kStatAFRoiCount];
    uint32_t lastRow[kStatAFRoiCount];
    uint32_t coveredColumns[kStatAFRoiCount];
    uint32_t coveredRows[kStatAFRoiCount];
    uint32_t coveredColumnsCopy[kStatAFRoiCount];
    uint32_t coveredRowsCopy[kStatAFRoiCount];
    uint32_t cellCount[kStatAFRoiCount];
    sStatAFCellTable topLeft;
    sStatAFCellTable topRight;
    sStatAFCellTable bottomLeft;
    sStatAFCellTable bottomRight;
    sStatAFCellTable cellSize;  // Width and height in pixels.
};
static_assert(sizeof(sStatDenseAFGrid) == 15588);
ASSERT_OFFSET(sStatDenseAFGrid, roiEnabled, 540 - 536);
ASSERT_OFFSET(sStatDenseAFGrid, region, 556 - 536);
ASSERT_OFFSET(sStatDenseAFGrid, tileWidth, 572 - 536);
ASSERT_OFFSET(sStatDenseAFGrid, columns, 580 - 536);
ASSERT_OFFSET(sStatDenseAFGrid, cellColumns, 588 - 536);
ASSERT_OFFSET(sStatDenseAFGrid, cellRows, 604 - 536);
ASSERT_OFFSET(sStatDenseAFGrid, firstColumn, 620 - 536);
ASSERT_OFFSET(sStatDenseAFGrid, firstRow, 636 - 536);
ASSERT_OFFSET(sStatDenseAFGrid, lastColumn, 652 - 536);
ASSERT_OFFSET(sStatDenseAFGrid, lastRow, 668 - 536);
ASSERT_OFFSET(sStatDenseAFGrid, coveredColumns, 684 - 536);
ASSERT_OFFSET(sStatDenseAFGrid, coveredRows, 700 - 536);
ASSERT_OFFSET(sStatDenseAFGrid, coveredColumnsCopy, 716 - 536);
ASSERT_OFFSET(sStatDenseAFGrid, coveredRowsCopy, 732 - 536);
ASSERT_OFFSET(sStatDenseAFGrid, cellCount, 748 - 536);
ASSERT_OFFSET(sStatDenseAFGrid, topLeft, 764 - 536);
ASSERT_OFFSET(sStatDenseAFGrid, topRight, 3836 - 536);
ASSERT_OFFSET(sStatDenseAFGrid, bottomLeft, 6908 - 536);
ASSERT_OFFSET(sStatDenseAFGrid, bottomRight, 9980 - 536);
ASSERT_OFFSET(sStatDenseAFGrid, cellSize, 13052 - 536);

// The header. Offsets count from its first byte; sizes are in bytes. Coordinates are in pixels of
// the decimated input: a sensor coordinate v is there (scale >> shift) * v >> 16.
struct _FE_3A_Stats_Fennel {
    uint32_t totalSize;  // Header and all areas; a multiple of 64.

    // Exposure and white balance share the same eight hardware windows.
    sStatExtent aeWindowSize[kStatAEAWBWindowCount];
    sStatExtent awbWindowSize[kStatAEAWBWindowCount];
    sStatExtent afWindowSize[kStatAFWindowCount];
    uint8_t aeWindowEnabled[kStatAEAWBWindowCount];
    uint8_t awbWindowEnabled[kStatAEAWBWindowCount];
    uint8_t afWindowEnabled[kStatAFWindowCount];
    uint8_t anyAEWindowEnabled;  // Also `floatingWindowEnabled`.
    uint8_t anyAFWindowEnabled;
    uint8_t anyAWBWindowEnabled;
    uint8_t reserved167[1];

    // The optional sections of the misc area.
    int16_t rowSumsEnabled;
    uint16_t rowSumsSize;  // The region's height: one u32 luma sum for every four rows.
    int16_t colorHistogramEnabled;
    int16_t histogramEnabled;
    uint8_t reserved176[4];
    int16_t histogram1Enabled;

    uint8_t shiftX;  // Decimation. Also `afShiftX`.
    uint8_t shiftY;  // Also `afShiftY`.
    uint8_t reserved184[4];

    // The metering tiles.
    uint16_t tileRegionWidth;   // Of all tiles together. Also `tileW`.
    uint16_t tileRegionHeight;  // Also `tileH`.
    uint16_t tileColumns;       // Also `numTilesX`.
    uint16_t tileRows;          // Also `numTilesY`.
    uint16_t tileRegionX;
    uint16_t tileRegionY;
    uint16_t decimatedWidth;
    uint16_t decimatedHeight;

    // Thumbnails: (width / factor x) by (height / factor y) points, each holding one u16 mean for
    // every enabled thumbnail. By default these are red, green, blue and luma, white-balanced,
    // 65535 at full scale.
    sStatExtent thumbnailRegionSize;
    uint16_t thumbnailX;
    uint16_t thumbnailY;
    uint8_t thumbnailEnabled[kStatThumbnailCount];
    uint8_t reserved218[6];
    uint16_t thumbnailFactorX;
    uint16_t thumbnailFactorY;
    int32_t thumbnailCount;  // The stride from point to point, in u16.

    // Local histograms: u16 bins for each block, block after block.
    sStatExtent localHistogramRegionSize;
    int16_t localHistogramEnabled;
    uint16_t localHistogramBins;
    uint16_t localHistogramBlockWidth;
    uint16_t localHistogramBlockHeight;

    // Fixed-pattern noise.
    sStatExtent fpnsRegionSize;
    int16_t fpnsEnabled;

    // The focus windows that follow a face and a floating region; kStatNoWindow without one.
    uint16_t fdWindowIndex;        // Also `roiWindowIndex`.
    sStatExtent fdRectSize;        // Also `roiWindowMode`.
    uint16_t floatingWindowIndex;  // Also `objectWindowIndex`.
    uint8_t reserved258[2];
    sStatExtent floatingWindowSize;  // Also `objectWindowEnabled`.

    // Bit i: window i delivers the extension.
    uint16_t aeAwbExtendedMask;
    uint16_t afSumMask;
    uint16_t afSquareSumMask;
    uint16_t countMask;

    uint16_t fdRectX;
    uint16_t fdRectY;
    uint16_t fdWindowX;
    uint16_t fdWindowY;
    sStatExtent fdWindowSize;  // Empty while `fdRectSize` is.
    uint8_t reserved284[236];

    // Focus tiles.
    sCIspRect16 afTileRegion;
    uint16_t denseAFColumns;  // 0: no dense grid.
    uint16_t denseAFRows;
    uint8_t reserved532[4];
    sStatDenseAFGrid denseAF;

    uint32_t scaleX;  // Statistics-input scale, 16.16. Also `afScaleX`.
    uint32_t scaleY;  // Also `afScaleY`.
    uint32_t afWindowX[kStatAFWindowCount];
    uint32_t afWindowY[kStatAFWindowCount];
    uint8_t reserved16260[12];

    // Where the areas lie. An address that is not 0 overrides the offset beside it.
    uint32_t miscOffset;
    int32_t miscSize;  // The optional sections plus 5120.
    uint8_t reserved16280[8];
    uint32_t tileOffset;
    uint32_t tileSize;
    uint64_t thumbnailAddress;
    uint32_t thumbnailOffset;
    uint32_t thumbnailSize;
    uint64_t localHistogramAddress;
    uint32_t localHistogramOffset;
    uint32_t localHistogramSize;
    uint8_t reserved16328[8];
    uint32_t fpnsOffset;  // The end of the local histograms.
    int32_t fpnsSize;
    uint8_t reserved16344[8];
    uint32_t denseAFOffset;
    uint32_t denseAFSize;
    uint32_t miscDmaSize;  // The optional sections plus the compact window results.

    // The focus filters' frequency bands.
    uint8_t afBandReset;
    uint8_t reserved16365[1];
    uint8_t afBandPassIndex;  // Also `afStatsConfigIndex`.
    uint8_t afBandPassIndexPrevious;
    uint8_t afIirIndex;
    uint8_t afIirIndexPrevious;

    int16_t columnSumsEnabled;
    // The region's width: one u32 luma sum for every four columns.
    uint16_t columnSumsSize;
    uint8_t reserved16374[2];
    int16_t histogram0BEnabled;
    uint8_t reserved16378[8];
    uint8_t afBandPassIndexPlus1;
    uint8_t afBandPassIndexPlus2;
    sBTRegion afRoiRegion[3];               // Statistics-input pixels.
    uint32_t afRoiMapped[kStatAFRoiCount];  // The region fits the dense grid.
    uint8_t reserved16452[4];
};
static_assert(sizeof(_FE_3A_Stats_Fennel) == 16456);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, aeWindowSize, 4);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, awbWindowSize, 36);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, afWindowSize, 68);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, aeWindowEnabled, 132);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, awbWindowEnabled, 140);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, afWindowEnabled, 148);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, anyAEWindowEnabled, 164);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, anyAFWindowEnabled, 165);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, anyAWBWindowEnabled, 166);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, rowSumsEnabled, 168);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, rowSumsSize, 170);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, colorHistogramEnabled, 172);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, histogramEnabled, 174);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, histogram1Enabled, 180);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, shiftX, 182);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, shiftY, 183);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, tileRegionWidth, 188);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, tileRegionHeight, 190);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, tileColumns, 192);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, tileRows, 194);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, tileRegionX, 196);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, decimatedWidth, 200);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, thumbnailRegionSize, 204);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, thumbnailX, 208);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, thumbnailEnabled, 212);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, thumbnailFactorX, 224);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, thumbnailCount, 228);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, localHistogramRegionSize, 232);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, localHistogramEnabled, 236);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, localHistogramBins, 238);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, localHistogramBlockWidth, 240);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, fpnsRegionSize, 244);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, fpnsEnabled, 248);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, fdWindowIndex, 250);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, fdRectSize, 252);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, floatingWindowIndex, 256);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, floatingWindowSize, 260);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, aeAwbExtendedMask, 264);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, afSumMask, 266);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, afSquareSumMask, 268);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, countMask, 270);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, fdRectX, 272);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, fdWindowX, 276);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, fdWindowSize, 280);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, afTileRegion, 520);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, denseAFColumns, 528);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, denseAFRows, 530);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, denseAF, 536);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, scaleX, 16124);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, scaleY, 16128);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, afWindowX, 16132);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, afWindowY, 16196);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, miscOffset, 16272);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, miscSize, 16276);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, tileOffset, 16288);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, tileSize, 16292);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, thumbnailAddress, 16296);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, thumbnailOffset, 16304);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, thumbnailSize, 16308);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, localHistogramAddress, 16312);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, localHistogramOffset, 16320);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, localHistogramSize, 16324);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, fpnsOffset, 16336);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, fpnsSize, 16340);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, denseAFOffset, 16352);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, denseAFSize, 16356);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, miscDmaSize, 16360);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, afBandReset, 16364);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, afBandPassIndex, 16366);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, afBandPassIndexPrevious, 16367);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, afIirIndex, 16368);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, afIirIndexPrevious, 16369);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, columnSumsEnabled, 16370);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, columnSumsSize, 16372);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, histogram0BEnabled, 16376);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, afBandPassIndexPlus1, 16386);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, afBandPassIndexPlus2, 16387);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, afRoiRegion, 16388);
ASSERT_OFFSET(_FE_3A_Stats_Fennel, afRoiMapped, 16436);

// The colour-space conversion of the statistics block: its luma weights, and the rotation and
// offsets that place a colour in the chroma histogram (Q12 where a rotation).
struct sFEStatCSCConfig {
    uint8_t reserved0[6];
    int16_t lumaWeight[3];  // R, G, B
    uint8_t reserved12[12];
    int16_t cosine;
    uint8_t reserved26[4];
    int16_t sine;
    uint8_t reserved32[6];
    int16_t offsetX;
    int16_t offsetY;
    uint8_t reserved42[18];
};
static_assert(sizeof(sFEStatCSCConfig) == 60);
ASSERT_OFFSET(sFEStatCSCConfig, lumaWeight, 6);
ASSERT_OFFSET(sFEStatCSCConfig, cosine, 24);
ASSERT_OFFSET(sFEStatCSCConfig, sine, 30);
ASSERT_OFFSET(sFEStatCSCConfig, offsetX, 38);
ASSERT_OFFSET(sFEStatCSCConfig, offsetY, 40);

// The chroma histogram's scale: a chroma coordinate c lands in bin scale / 65536 * c.
struct sFEStatColorHistConfig {
    uint16_t precision;  // Up to 256 the coordinates are taken as they are, else times 256.
    uint8_t reserved2[46];
    uint32_t scaleX;
    uint8_t reserved52[4];
    uint32_t scaleY;
};
static_assert(sizeof(sFEStatColorHistConfig) == 60);
ASSERT_OFFSET(sFEStatColorHistConfig, scaleX, 48);
ASSERT_OFFSET(sFEStatColorHistConfig, scaleY, 56);

#pragma pack(pop)
