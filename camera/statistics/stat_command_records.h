#pragma once

// The fields of each command that the statistics interface posts to the statistics filter's
// task, one record a command. The record is the command's whole payload: byte 0 is the apply
// flag of every command, the fields follow at their natural alignment. Pointers travel as the
// callers' addresses; a field that the filter answers in comes back in the poster's reply.
//
// `FEStatCmdRecord<Id>` is the record of command `Id`.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "camera/abi/geometry.h"
#include "camera/abi/layout.h"
#include "camera/statistics/FEStatRecords.h"
#include "kfx/core/CIOObject.h"
#include "kfx/os/kernel.h"

static_assert(sizeof(void*) == 8, "a payload carries each pointer in eight bytes");

// A command with nothing but its apply flag (45, 72); the start of every other record.
struct sFEStatCmdNone {
    uint8_t apply;
};

struct sFEStatCmdReset {  // 0
    uint8_t apply;
    uint8_t softwareOnly;  // the block's registers are left as they are
    uint8_t reserved2[4];
};
static_assert(sizeof(sFEStatCmdReset) == 6);
ASSERT_OFFSET(sFEStatCmdReset, softwareOnly, 1);

// One word: the input mode (1, 49) or the register-bank mode (57).
struct sFEStatCmdMode {
    uint8_t apply;
    uint8_t reserved1[3];
    uint32_t mode;
};
static_assert(sizeof(sFEStatCmdMode) == 8);
ASSERT_OFFSET(sFEStatCmdMode, mode, 4);

struct sFEStatCmdPixelThreshold {  // 5, 10
    uint8_t apply;
    uint8_t reserved1[3];
    uint32_t low;
    uint32_t high;
};
static_assert(sizeof(sFEStatCmdPixelThreshold) == 12);
ASSERT_OFFSET(sFEStatCmdPixelThreshold, low, 4);
ASSERT_OFFSET(sFEStatCmdPixelThreshold, high, 8);

// A window by its index: set (2, 6, 11, 54) or answered (3, 7, 12).
struct sFEStatCmdWindow {
    uint8_t apply;
    uint8_t reserved1[3];
    int32_t index;
    sBTRect rect;
};
static_assert(sizeof(sFEStatCmdWindow) == 24);
ASSERT_OFFSET(sFEStatCmdWindow, index, 4);
ASSERT_OFFSET(sFEStatCmdWindow, rect, 8);

struct sFEStatCmdWindowEnable {  // 4, 8, 13
    uint8_t apply;
    uint8_t reserved1[3];
    int32_t index;
    uint8_t enable;
    uint8_t reserved9[3];
};
static_assert(sizeof(sFEStatCmdWindowEnable) == 12);
ASSERT_OFFSET(sFEStatCmdWindowEnable, index, 4);
ASSERT_OFFSET(sFEStatCmdWindowEnable, enable, 8);

struct sFEStatCmdAFWindowsSet {  // 9
    uint8_t apply;
    uint8_t reserved1[7];
    const sCFEStatAFWindowsSet* windows;  // the filter's own copy once the command is taken
};
static_assert(sizeof(sFEStatCmdAFWindowsSet) == 16);
ASSERT_OFFSET(sFEStatCmdAFWindowsSet, windows, 8);

struct sFEStatCmdDPRConfig {  // 14
    uint8_t apply;
    uint8_t reserved1[3];
    uint32_t channel;
    uint32_t threshold;
    uint32_t value;
};
static_assert(sizeof(sFEStatCmdDPRConfig) == 16);
ASSERT_OFFSET(sFEStatCmdDPRConfig, channel, 4);
ASSERT_OFFSET(sFEStatCmdDPRConfig, threshold, 8);
ASSERT_OFFSET(sFEStatCmdDPRConfig, value, 12);

struct sFEStatCmdComponentEnable {  // 15
    uint8_t apply;
    uint8_t reserved1[3];
    uint32_t component;  // eCFEStatComponent
    uint8_t enable;
    uint8_t reserved9[3];
};
static_assert(sizeof(sFEStatCmdComponentEnable) == 12);
ASSERT_OFFSET(sFEStatCmdComponentEnable, component, 4);
ASSERT_OFFSET(sFEStatCmdComponentEnable, enable, 8);

// A component's region: set (16) or answered (17).
struct sFEStatCmdComponentRegion {
    uint8_t apply;
    uint8_t reserved1[3];
    uint32_t component;  // eCFEStatComponent
    sBTRect rect;
};
static_assert(sizeof(sFEStatCmdComponentRegion) == 24);
ASSERT_OFFSET(sFEStatCmdComponentRegion, component, 4);
ASSERT_OFFSET(sFEStatCmdComponentRegion, rect, 8);

struct sFEStatCmdAWBAEPixelFilterSel {  // 18
    uint8_t apply;
    uint8_t reserved1[3];
    uint32_t window;
    sCFEStatPixelFilterSelect select;
};
static_assert(sizeof(sFEStatCmdAWBAEPixelFilterSel) == 12);
ASSERT_OFFSET(sFEStatCmdAWBAEPixelFilterSel, window, 4);
ASSERT_OFFSET(sFEStatCmdAWBAEPixelFilterSel, select, 8);

struct sFEStatCmdTilePixelFilterSel {  // 19
    uint8_t apply;
    sCFEStatPixelFilterSelect select;
};
static_assert(sizeof(sFEStatCmdTilePixelFilterSel) == 5);
ASSERT_OFFSET(sFEStatCmdTilePixelFilterSel, select, 1);

// Two values along x and y: the tile interval (20), the thumbnail cell (47), the face focus
// window and its scale (41).
struct sFEStatCmdPair {
    uint8_t apply;
    uint8_t reserved1;
    uint16_t first;
    uint16_t second;
};
static_assert(sizeof(sFEStatCmdPair) == 6);
ASSERT_OFFSET(sFEStatCmdPair, first, 2);
ASSERT_OFFSET(sFEStatCmdPair, second, 4);

// The statistics buffer of the stream, answered (21).
struct [[gnu::packed]] sFEStatCmdConfigGet {
    uint8_t apply;
    uint8_t reserved1[7];
    uint64_t bufferSize;
    uint64_t alignment;
    uint32_t leastSize;
};
static_assert(sizeof(sFEStatCmdConfigGet) == 28);
ASSERT_OFFSET(sFEStatCmdConfigGet, bufferSize, 8);
ASSERT_OFFSET(sFEStatCmdConfigGet, alignment, 16);
ASSERT_OFFSET(sFEStatCmdConfigGet, leastSize, 24);

struct sFEStatCmdLSCConfig {  // 22
    uint8_t apply;
    uint8_t reserved1[7];
    sCLSCConfig config;
};
static_assert(sizeof(sFEStatCmdLSCConfig) == 48);
ASSERT_OFFSET(sFEStatCmdLSCConfig, config, 8);

struct sFEStatCmdPixelFilterConfig {  // 23
    uint8_t apply;
    uint8_t reserved1[3];
    sCFEStatPixelFilterConfig config;
};
static_assert(sizeof(sFEStatCmdPixelFilterConfig) == 48);
ASSERT_OFFSET(sFEStatCmdPixelFilterConfig, config, 4);

struct sFEStatCmdBLCConfig {  // 24
    uint8_t apply;
    uint8_t reserved1[3];
    uint32_t channel;  // eColorChannel
    uint16_t gain;
    uint8_t reserved10[2];
    uint32_t black1;
    uint32_t black2;
    uint32_t clipLow;
    uint32_t clipHigh;
    uint32_t white;
    uint16_t bits;
    uint8_t reserved34[2];
};
static_assert(sizeof(sFEStatCmdBLCConfig) == 36);
ASSERT_OFFSET(sFEStatCmdBLCConfig, channel, 4);
ASSERT_OFFSET(sFEStatCmdBLCConfig, gain, 8);
ASSERT_OFFSET(sFEStatCmdBLCConfig, black1, 12);
ASSERT_OFFSET(sFEStatCmdBLCConfig, black2, 16);
ASSERT_OFFSET(sFEStatCmdBLCConfig, clipLow, 20);
ASSERT_OFFSET(sFEStatCmdBLCConfig, clipHigh, 24);
ASSERT_OFFSET(sFEStatCmdBLCConfig, white, 28);
ASSERT_OFFSET(sFEStatCmdBLCConfig, bits, 32);

struct sFEStatCmdInverseBlackLevel {  // 25, 26
    uint8_t apply;
    uint8_t reserved1[3];
    uint32_t channel;  // eColorChannel
    uint16_t gain;
    uint8_t reserved10[2];
    uint32_t offset1;
    uint32_t offset2;
    uint32_t clipLow;
    uint32_t clipHigh;
};
static_assert(sizeof(sFEStatCmdInverseBlackLevel) == 28);
ASSERT_OFFSET(sFEStatCmdInverseBlackLevel, channel, 4);
ASSERT_OFFSET(sFEStatCmdInverseBlackLevel, gain, 8);
ASSERT_OFFSET(sFEStatCmdInverseBlackLevel, offset1, 12);
ASSERT_OFFSET(sFEStatCmdInverseBlackLevel, offset2, 16);
ASSERT_OFFSET(sFEStatCmdInverseBlackLevel, clipLow, 20);
ASSERT_OFFSET(sFEStatCmdInverseBlackLevel, clipHigh, 24);

// The colour conversion: set (27) or answered (28).
struct sFEStatCmdCSC {
    uint8_t apply;
    uint8_t reserved1;
    sCFEStatCSCConfig config;
};
static_assert(sizeof(sFEStatCmdCSC) == 62);
ASSERT_OFFSET(sFEStatCmdCSC, config, 2);

// The second colour conversion: set (29) or answered (30).
struct sFEStatCmdCSC2 {
    uint8_t apply;
    uint8_t reserved1;
    sCFEStatCSC2Config config;
};
static_assert(sizeof(sFEStatCmdCSC2) == 44);
ASSERT_OFFSET(sFEStatCmdCSC2, config, 2);

// The colour histogram: set (31) or answered (32).
struct sFEStatCmdColorHist {
    uint8_t apply;
    uint8_t reserved1[3];
    sCFEStatColorHistConfig config;
};
static_assert(sizeof(sFEStatCmdColorHist) == 64);
ASSERT_OFFSET(sFEStatCmdColorHist, config, 4);

struct sFEStatCmdCSCGamma {  // 33
    uint8_t apply;
    uint8_t reserved1[7];
    const uint16_t* table;  // the filter's own copy once the command is taken
    uint16_t count;
    uint8_t reserved18[6];
};
static_assert(sizeof(sFEStatCmdCSCGamma) == 24);
ASSERT_OFFSET(sFEStatCmdCSCGamma, table, 8);
ASSERT_OFFSET(sFEStatCmdCSCGamma, count, 16);

// A histogram's scales and offsets (34, 36).
template <class Config>
struct sFEStatCmdHistConfig {
    uint8_t apply;
    uint8_t reserved1[3];
    Config config;
};
static_assert(sizeof(sFEStatCmdHistConfig<sCFEStatHist0Config>) == 28);
static_assert(sizeof(sFEStatCmdHistConfig<sCFEStatHist1Config>) == 28);
ASSERT_OFFSET(sFEStatCmdHistConfig<sCFEStatHist0Config>, config, 4);

// Into the caller's record (35, 37), or the caller's colour-histogram buffer (40).
template <class Out>
struct sFEStatCmdInto {
    uint8_t apply;
    uint8_t reserved1[7];
    Out* out;
};
static_assert(sizeof(sFEStatCmdInto<sCFEStatHist0Config>) == 16);
ASSERT_OFFSET(sFEStatCmdInto<uint32_t>, out, 8);

struct sFEStatCmdPixelOutput {  // 38
    uint8_t apply;
    uint8_t reserved1[3];
    uint32_t src;   // eFEStatsPixelOutputSrc
    uint32_t dest;  // eFEStatsPixelOutputDest
};
static_assert(sizeof(sFEStatCmdPixelOutput) == 12);
ASSERT_OFFSET(sFEStatCmdPixelOutput, src, 4);
ASSERT_OFFSET(sFEStatCmdPixelOutput, dest, 8);

// The statistics input's size and Bayer order (39); 0, GreenRed, for a caller that gives none.
struct sFEStatCmdInputSize {
    uint8_t apply;
    uint8_t reserved1[3];
    uint32_t width;
    uint32_t height;
    uint32_t firstPixel;  // eFEFirstPixelType
};
static_assert(sizeof(sFEStatCmdInputSize) == 16);
ASSERT_OFFSET(sFEStatCmdInputSize, width, 4);
ASSERT_OFFSET(sFEStatCmdInputSize, height, 8);
ASSERT_OFFSET(sFEStatCmdInputSize, firstPixel, 12);

// Two values and a window: the crop-scale window (42) and the tiles with their interval (79).
struct sFEStatCmdPairRect {
    uint8_t apply;
    uint8_t reserved1;
    uint16_t first;
    uint16_t second;
    uint8_t reserved6[2];
    sBTRect rect;
};
static_assert(sizeof(sFEStatCmdPairRect) == 24);
ASSERT_OFFSET(sFEStatCmdPairRect, first, 2);
ASSERT_OFFSET(sFEStatCmdPairRect, second, 4);
ASSERT_OFFSET(sFEStatCmdPairRect, rect, 8);

// A focus filter's nine coefficients: set (43) or answered (44).
struct sFEStatCmdAF2DFilterCoef {
    uint8_t apply;
    uint8_t reserved1[3];
    uint32_t space;  // eFEAF2DFitlerColorSpace
    uint16_t filter;
    int16_t coef[9];
};
static_assert(sizeof(sFEStatCmdAF2DFilterCoef) == 28);
ASSERT_OFFSET(sFEStatCmdAF2DFilterCoef, space, 4);
ASSERT_OFFSET(sFEStatCmdAF2DFilterCoef, filter, 8);
ASSERT_OFFSET(sFEStatCmdAF2DFilterCoef, coef, 10);

struct sFEStatCmdThumbnailConfig {  // 46
    uint8_t apply;
    uint8_t reserved1[3];
    sCFEStatThumbnailConfig config;
};
static_assert(sizeof(sFEStatCmdThumbnailConfig) == 16);
ASSERT_OFFSET(sFEStatCmdThumbnailConfig, config, 4);

struct sFEStatCmdLocalHistConfig {  // 48
    uint8_t apply;
    uint8_t reserved1[3];
    sCFEStatLocalhistConfig config;
};
static_assert(sizeof(sFEStatCmdLocalHistConfig) == 12);
ASSERT_OFFSET(sFEStatCmdLocalHistConfig, config, 4);

struct sFEStatCmdAFHorzFiltCoef {  // 50
    uint8_t apply;
    uint8_t reserved1;
    int16_t coef[4][4];  // four filters of four
};
static_assert(sizeof(sFEStatCmdAFHorzFiltCoef) == 34);
ASSERT_OFFSET(sFEStatCmdAFHorzFiltCoef, coef, 2);

// Bytes handed on as they are: the focus filters' enables (51, four), the focus output
// functions (70, four; 71, six).
template <size_t N>
struct sFEStatCmdBytes {
    uint8_t apply;
    uint8_t value[N];
};
static_assert(sizeof(sFEStatCmdBytes<4>) == 5);
static_assert(sizeof(sFEStatCmdBytes<6>) == 7);
ASSERT_OFFSET(sFEStatCmdBytes<4>, value, 1);

struct sFEStatCmdAFHorzFiltSumMode {  // 52
    uint8_t apply;
    uint8_t reserved1;
    uint16_t mode;
    uint8_t flag[4];
};
static_assert(sizeof(sFEStatCmdAFHorzFiltSumMode) == 8);
ASSERT_OFFSET(sFEStatCmdAFHorzFiltSumMode, mode, 2);
ASSERT_OFFSET(sFEStatCmdAFHorzFiltSumMode, flag, 4);

struct sFEStatCmdAFHorzFiltThd {  // 53
    uint8_t apply;
    uint8_t reserved1;
    uint16_t threshold[4];
};
static_assert(sizeof(sFEStatCmdAFHorzFiltThd) == 10);
ASSERT_OFFSET(sFEStatCmdAFHorzFiltThd, threshold, 2);

struct sFEStatCmdFPNSConfig {  // 55
    uint8_t apply;
    uint8_t reserved1[3];
    sCFEStatFPNSConfig config;
};
static_assert(sizeof(sFEStatCmdFPNSConfig) == 64);
ASSERT_OFFSET(sFEStatCmdFPNSConfig, config, 4);

struct sFEStatCmdFPNSSize {  // 56
    uint8_t apply;
    uint8_t reserved1[3];
    sBTRect rect;
    sCFEStatFPNSSize size;
};
static_assert(sizeof(sFEStatCmdFPNSSize) == 32);
ASSERT_OFFSET(sFEStatCmdFPNSSize, rect, 4);
ASSERT_OFFSET(sFEStatCmdFPNSSize, size, 20);

// One flag (58, 63, 64, 66, 67, 68, 75).
struct sFEStatCmdFlag {
    uint8_t apply;
    uint8_t on;
};
static_assert(sizeof(sFEStatCmdFlag) == 2);
ASSERT_OFFSET(sFEStatCmdFlag, on, 1);

struct sFEStatCmdSlinMem {  // 59
    uint8_t apply;
    uint8_t reserved1[7];
    const uint32_t* table;  // the caller's; the filter copies it when the command is taken
    uint16_t count;         // entries of the table
    uint16_t start;         // the first entry of the memory they go to
    uint8_t reserved20[4];
};
static_assert(sizeof(sFEStatCmdSlinMem) == 24);
ASSERT_OFFSET(sFEStatCmdSlinMem, table, 8);
ASSERT_OFFSET(sFEStatCmdSlinMem, count, 16);
ASSERT_OFFSET(sFEStatCmdSlinMem, start, 18);

struct sFEStatCmdAFFloatingWindow {  // 60
    uint8_t apply;
    uint8_t reserved1;
    uint16_t mask;  // the lowest window of the mask floats
};
static_assert(sizeof(sFEStatCmdAFFloatingWindow) == 4);
ASSERT_OFFSET(sFEStatCmdAFFloatingWindow, mask, 2);

struct sFEStatCmdOutputStats {  // 61
    uint8_t apply;
    uint8_t config[kCFEStatsOutConfigBytes];
};
static_assert(sizeof(sFEStatCmdOutputStats) == 10);
ASSERT_OFFSET(sFEStatCmdOutputStats, config, 1);

struct sFEStatCmdDecimation {  // 62
    uint8_t apply;
    uint8_t x;
    uint8_t y;
};
static_assert(sizeof(sFEStatCmdDecimation) == 3);
ASSERT_OFFSET(sFEStatCmdDecimation, x, 1);
ASSERT_OFFSET(sFEStatCmdDecimation, y, 2);

// The focus sums of the windows of a mask (65, 69).
struct sFEStatCmdAFSumMode {
    uint8_t apply;
    uint8_t reserved1;
    uint16_t windowMask;
    uint8_t a;
    uint8_t b;
};
static_assert(sizeof(sFEStatCmdAFSumMode) == 6);
ASSERT_OFFSET(sFEStatCmdAFSumMode, windowMask, 2);
ASSERT_OFFSET(sFEStatCmdAFSumMode, a, 4);
ASSERT_OFFSET(sFEStatCmdAFSumMode, b, 5);

struct sFEStatCmdPDPInfo {  // 73
    uint8_t apply;
    uint8_t reserved1[7];
    uint8_t sensor[40];  // the phase-detection sensor record
};
static_assert(sizeof(sFEStatCmdPDPInfo) == 48);
ASSERT_OFFSET(sFEStatCmdPDPInfo, sensor, 8);

// A window in four 16-bit values, as the zoom carries them.
struct sFEStatCmdRect16 {
    uint16_t x, y, width, height;
};
static_assert(sizeof(sFEStatCmdRect16) == 8);

struct sFEStatCmdZoomUpdate {  // 74
    uint8_t apply;
    uint8_t reserved1;
    uint16_t cropA;
    uint16_t cropB;
    uint16_t tileX;  // the tiles' interval
    uint16_t tileY;
    sFEStatCmdRect16 crop;
    sFEStatCmdRect16 tiles;
    sFEStatCmdRect16 denseAF;
    sFEStatCmdRect16 histogram;
    sFEStatCmdRect16 thumbnail;
    uint16_t thumbX;  // the thumbnails' cell
    uint16_t thumbY;
};
static_assert(sizeof(sFEStatCmdZoomUpdate) == 54);
ASSERT_OFFSET(sFEStatCmdZoomUpdate, cropA, 2);
ASSERT_OFFSET(sFEStatCmdZoomUpdate, cropB, 4);
ASSERT_OFFSET(sFEStatCmdZoomUpdate, tileX, 6);
ASSERT_OFFSET(sFEStatCmdZoomUpdate, tileY, 8);
ASSERT_OFFSET(sFEStatCmdZoomUpdate, crop, 10);
ASSERT_OFFSET(sFEStatCmdZoomUpdate, tiles, 18);
ASSERT_OFFSET(sFEStatCmdZoomUpdate, denseAF, 26);
ASSERT_OFFSET(sFEStatCmdZoomUpdate, histogram, 34);
ASSERT_OFFSET(sFEStatCmdZoomUpdate, thumbnail, 42);
ASSERT_OFFSET(sFEStatCmdZoomUpdate, thumbX, 50);
ASSERT_OFFSET(sFEStatCmdZoomUpdate, thumbY, 52);

// The face focus window's source: set (76) or answered (77).
struct sFEStatCmdAF4FDSource {
    uint8_t apply;
    uint8_t external;
    uint8_t reserved2[6];
    uint64_t source;
};
static_assert(sizeof(sFEStatCmdAF4FDSource) == 16);
ASSERT_OFFSET(sFEStatCmdAF4FDSource, external, 1);
ASSERT_OFFSET(sFEStatCmdAF4FDSource, source, 8);

struct sFEStatCmdPreScale {  // 78
    uint8_t apply;
    uint8_t reserved1[3];
    uint32_t scaleX;  // 16.16
    uint32_t scaleY;
    uint16_t maxWidth;  // 0: no limit
    uint16_t maxHeight;
};
static_assert(sizeof(sFEStatCmdPreScale) == 16);
ASSERT_OFFSET(sFEStatCmdPreScale, scaleX, 4);
ASSERT_OFFSET(sFEStatCmdPreScale, scaleY, 8);
ASSERT_OFFSET(sFEStatCmdPreScale, maxWidth, 12);
ASSERT_OFFSET(sFEStatCmdPreScale, maxHeight, 14);

struct sFEStatCmdAFTileSetup {  // 80
    uint8_t apply;
    uint8_t reserved1[3];
    sBTRect rect;
};
static_assert(sizeof(sFEStatCmdAFTileSetup) == 20);
ASSERT_OFFSET(sFEStatCmdAFTileSetup, rect, 4);

// ---- Ids to records -----------------------------------------------------------------------------

template <int32_t Id>
struct sFEStatCmdRecordOf;

#define FESTAT_CMD_RECORD(id, record) \
    template <>                       \
    struct sFEStatCmdRecordOf<id> {   \
        using type = record;          \
    }
FESTAT_CMD_RECORD(0, sFEStatCmdReset);
FESTAT_CMD_RECORD(1, sFEStatCmdMode);
FESTAT_CMD_RECORD(2, sFEStatCmdWindow);
FESTAT_CMD_RECORD(3, sFEStatCmdWindow);
FESTAT_CMD_RECORD(4, sFEStatCmdWindowEnable);
FESTAT_CMD_RECORD(5, sFEStatCmdPixelThreshold);
FESTAT_CMD_RECORD(6, sFEStatCmdWindow);
FESTAT_CMD_RECORD(7, sFEStatCmdWindow);
FESTAT_CMD_RECORD(8, sFEStatCmdWindowEnable);
FESTAT_CMD_RECORD(9, sFEStatCmdAFWindowsSet);
FESTAT_CMD_RECORD(10, sFEStatCmdPixelThreshold);
FESTAT_CMD_RECORD(11, sFEStatCmdWindow);
FESTAT_CMD_RECORD(12, sFEStatCmdWindow);
FESTAT_CMD_RECORD(13, sFEStatCmdWindowEnable);
FESTAT_CMD_RECORD(14, sFEStatCmdDPRConfig);
FESTAT_CMD_RECORD(15, sFEStatCmdComponentEnable);
FESTAT_CMD_RECORD(16, sFEStatCmdComponentRegion);
FESTAT_CMD_RECORD(17, sFEStatCmdComponentRegion);
FESTAT_CMD_RECORD(18, sFEStatCmdAWBAEPixelFilterSel);
FESTAT_CMD_RECORD(19, sFEStatCmdTilePixelFilterSel);
FESTAT_CMD_RECORD(20, sFEStatCmdPair);
FESTAT_CMD_RECORD(21, sFEStatCmdConfigGet);
FESTAT_CMD_RECORD(22, sFEStatCmdLSCConfig);
FESTAT_CMD_RECORD(23, sFEStatCmdPixelFilterConfig);
FESTAT_CMD_RECORD(24, sFEStatCmdBLCConfig);
FESTAT_CMD_RECORD(25, sFEStatCmdInverseBlackLevel);
FESTAT_CMD_RECORD(26, sFEStatCmdInverseBlackLevel);
FESTAT_CMD_RECORD(27, sFEStatCmdCSC);
FESTAT_CMD_RECORD(28, sFEStatCmdCSC);
FESTAT_CMD_RECORD(29, sFEStatCmdCSC2);
FESTAT_CMD_RECORD(30, sFEStatCmdCSC2);
FESTAT_CMD_RECORD(31, sFEStatCmdColorHist);
FESTAT_CMD_RECORD(32, sFEStatCmdColorHist);
FESTAT_CMD_RECORD(33, sFEStatCmdCSCGamma);
FESTAT_CMD_RECORD(34, sFEStatCmdHistConfig<sCFEStatHist0Config>);
FESTAT_CMD_RECORD(35, sFEStatCmdInto<sCFEStatHist0Config>);
FESTAT_CMD_RECORD(36, sFEStatCmdHistConfig<sCFEStatHist1Config>);
FESTAT_CMD_RECORD(37, sFEStatCmdInto<sCFEStatHist1Config>);
FESTAT_CMD_RECORD(38, sFEStatCmdPixelOutput);
FESTAT_CMD_RECORD(39, sFEStatCmdInputSize);
FESTAT_CMD_RECORD(40, sFEStatCmdInto<uint32_t>);
FESTAT_CMD_RECORD(41, sFEStatCmdPair);
FESTAT_CMD_RECORD(42, sFEStatCmdPairRect);
FESTAT_CMD_RECORD(43, sFEStatCmdAF2DFilterCoef);
FESTAT_CMD_RECORD(44, sFEStatCmdAF2DFilterCoef);
FESTAT_CMD_RECORD(45, sFEStatCmdNone);
FESTAT_CMD_RECORD(46, sFEStatCmdThumbnailConfig);
FESTAT_CMD_RECORD(47, sFEStatCmdPair);
FESTAT_CMD_RECORD(48, sFEStatCmdLocalHistConfig);
FESTAT_CMD_RECORD(49, sFEStatCmdMode);
FESTAT_CMD_RECORD(50, sFEStatCmdAFHorzFiltCoef);
FESTAT_CMD_RECORD(51, sFEStatCmdBytes<4>);
FESTAT_CMD_RECORD(52, sFEStatCmdAFHorzFiltSumMode);
FESTAT_CMD_RECORD(53, sFEStatCmdAFHorzFiltThd);
FESTAT_CMD_RECORD(54, sFEStatCmdWindow);
FESTAT_CMD_RECORD(55, sFEStatCmdFPNSConfig);
FESTAT_CMD_RECORD(56, sFEStatCmdFPNSSize);
FESTAT_CMD_RECORD(57, sFEStatCmdMode);
FESTAT_CMD_RECORD(58, sFEStatCmdFlag);
FESTAT_CMD_RECORD(59, sFEStatCmdSlinMem);
FESTAT_CMD_RECORD(60, sFEStatCmdAFFloatingWindow);
FESTAT_CMD_RECORD(61, sFEStatCmdOutputStats);
FESTAT_CMD_RECORD(62, sFEStatCmdDecimation);
FESTAT_CMD_RECORD(63, sFEStatCmdFlag);
FESTAT_CMD_RECORD(64, sFEStatCmdFlag);
FESTAT_CMD_RECORD(65, sFEStatCmdAFSumMode);
FESTAT_CMD_RECORD(66, sFEStatCmdFlag);
FESTAT_CMD_RECORD(67, sFEStatCmdFlag);
FESTAT_CMD_RECORD(68, sFEStatCmdFlag);
FESTAT_CMD_RECORD(69, sFEStatCmdAFSumMode);
FESTAT_CMD_RECORD(70, sFEStatCmdBytes<4>);
FESTAT_CMD_RECORD(71, sFEStatCmdBytes<6>);
FESTAT_CMD_RECORD(72, sFEStatCmdNone);
FESTAT_CMD_RECORD(73, sFEStatCmdPDPInfo);
FESTAT_CMD_RECORD(74, sFEStatCmdZoomUpdate);
FESTAT_CMD_RECORD(75, sFEStatCmdFlag);
FESTAT_CMD_RECORD(76, sFEStatCmdAF4FDSource);
FESTAT_CMD_RECORD(77, sFEStatCmdAF4FDSource);
FESTAT_CMD_RECORD(78, sFEStatCmdPreScale);
FESTAT_CMD_RECORD(79, sFEStatCmdPairRect);
FESTAT_CMD_RECORD(80, sFEStatCmdAFTileSetup);
#undef FESTAT_CMD_RECORD

template <int32_t Id>
using FEStatCmdRecord = typename sFEStatCmdRecordOf<Id>::type;

// Every record starts with the apply flag and fits a command frame.
template <class Record>
constexpr bool FEStatCmdRecordSound() {
    return std::is_trivially_copyable_v<Record> && std::is_standard_layout_v<Record> &&
           offsetof(Record, apply) == 0 && sizeof(Record) <= kCmdParamBytes;
}

// The record of a payload of `kCmdParamBytes`; what lies past the posted length reads as zeros.
template <class Record>
Record FEStatCmdRecordIn(const uint8_t* payload) {
    static_assert(FEStatCmdRecordSound<Record>());
    Record record;
    std::memcpy(&record, payload, sizeof(record));
    return record;
}

// The record written back into a payload: the answer of a command answered at once.
template <class Record>
void FEStatCmdRecordOut(uint8_t* payload, const Record& record) {
    static_assert(FEStatCmdRecordSound<Record>());
    std::memcpy(payload, &record, sizeof(record));
}

// The same bytes in a record of the statistics driver's, which carries them further, or back:
// as many as both hold, the rest of `to` left as it is.
template <class To, class From>
void FEStatRecordCopy(To& to, const From& from) {
    static_assert(std::is_trivially_copyable_v<To> && std::is_trivially_copyable_v<From>);
    std::memcpy(&to, &from, sizeof(To) < sizeof(From) ? sizeof(To) : sizeof(From));
}

// Posts command `Id` with its record to the statistics filter `target` and waits; `reply`, where
// given, receives the record as the handler left it. The command's status, or the post's error.
template <int32_t Id>
int FEStatCmdPost(CIOObject& target, const FEStatCmdRecord<Id>& record,
                  FEStatCmdRecord<Id>* reply = nullptr) {
    using Record = FEStatCmdRecord<Id>;
    static_assert(FEStatCmdRecordSound<Record>());
    sCIOObjectCmd frame{};
    frame.header = target.NextHeader(sizeof(Record));
    frame.id = Id;
    std::memcpy(frame.params, &record, sizeof(Record));
    const int rc = target.Cmd(&frame, kfx::os::kWaitForever);
    if (reply)
        std::memcpy(reply, frame.params, sizeof(Record));
    return rc != 0 ? rc : frame.status;
}
