#pragma once

// The host's channel commands of the white balance: manual temperatures and gains, the engine's
// scheme, matrices, thresholds and tables, and the other camera's colour models. A get answers in
// the record it came in. The host lays their fields out unaligned, so the records are packed.

#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/layout.h"

// CISP_CMD_CH_AWB_CCT_MANUAL.
struct [[gnu::packed]] sCIspCmdChAwbCctManual {
    sCIspControllerCmdHdrCh hdr;
    uint32_t cct;
    uint32_t tag;
};
static_assert(sizeof(sCIspCmdChAwbCctManual) == 20);
ASSERT_OFFSET(sCIspCmdChAwbCctManual, cct, 12);
ASSERT_OFFSET(sCIspCmdChAwbCctManual, tag, 16);

// CISP_CMD_CH_AWB_2ND_GAIN_MANUAL.
struct [[gnu::packed]] sCIspCmdChAwbSecondGainManual {
    sCIspControllerCmdHdrCh hdr;
    uint32_t enable;
    uint32_t r;
    uint32_t g;
    uint32_t b;
};
static_assert(sizeof(sCIspCmdChAwbSecondGainManual) == 28);
ASSERT_OFFSET(sCIspCmdChAwbSecondGainManual, enable, 12);
ASSERT_OFFSET(sCIspCmdChAwbSecondGainManual, b, 24);

// CISP_CMD_CH_AWB_2ND_GAIN_GET and CISP_CMD_TOVRA_CH_AWB_PRE_CCM_GAIN_GET: the gains answered.
struct [[gnu::packed]] sCIspCmdChAwbGains {
    sCIspControllerCmdHdrCh hdr;
    uint32_t r;
    uint32_t g;
    uint32_t b;
};
static_assert(sizeof(sCIspCmdChAwbGains) == 24);
ASSERT_OFFSET(sCIspCmdChAwbGains, r, 12);
ASSERT_OFFSET(sCIspCmdChAwbGains, g, 16);
ASSERT_OFFSET(sCIspCmdChAwbGains, b, 20);

// CISP_CMD_CH_AWB_MANUAL_WB_GAIN_SET: Q12 gains, the low 16 bits counting, and a tag.
struct [[gnu::packed]] sCIspCmdChAwbManualWbGain {
    sCIspControllerCmdHdrCh hdr;
    uint32_t r;
    uint32_t g;
    uint32_t b;
    uint32_t tag;
};
static_assert(sizeof(sCIspCmdChAwbManualWbGain) == 28);
ASSERT_OFFSET(sCIspCmdChAwbManualWbGain, r, 12);
ASSERT_OFFSET(sCIspCmdChAwbManualWbGain, tag, 24);

// CISP_CMD_CH_AWB_MANUAL_CCT_RANGE_GET's answer.
struct [[gnu::packed]] sCIspCmdChAwbCctRange {
    sCIspControllerCmdHdrCh hdr;
    uint32_t low;
    uint32_t high;
};
static_assert(sizeof(sCIspCmdChAwbCctRange) == 20);
ASSERT_OFFSET(sCIspCmdChAwbCctRange, low, 12);
ASSERT_OFFSET(sCIspCmdChAwbCctRange, high, 16);

// CISP_CMD_CH_AWB_MANUAL_COLORCAL_GAIN_SET: Q14 gains, the low 16 bits counting.
struct [[gnu::packed]] sCIspCmdChAwbColorCalGain {
    sCIspControllerCmdHdrCh hdr;
    uint32_t r;
    uint32_t b;
};
static_assert(sizeof(sCIspCmdChAwbColorCalGain) == 20);
ASSERT_OFFSET(sCIspCmdChAwbColorCalGain, r, 12);
ASSERT_OFFSET(sCIspCmdChAwbColorCalGain, b, 16);

// CISP_CMD_CH_AWB_FLASH_GAIN_SET.
struct [[gnu::packed]] sCIspCmdChAwbFlashGain {
    sCIspControllerCmdHdrCh hdr;
    uint16_t r;
    uint16_t g;
    uint16_t b;
};
static_assert(sizeof(sCIspCmdChAwbFlashGain) == 18);
ASSERT_OFFSET(sCIspCmdChAwbFlashGain, r, 12);
ASSERT_OFFSET(sCIspCmdChAwbFlashGain, b, 16);

// A table of the white balance: its count, then its entries after the record. The bracketing's
// values, the engine's projection points, temperature table, tint parameters and skin table, and
// the other cameras' colour-matching models.
struct [[gnu::packed]] sCIspCmdChAwbList {
    sCIspControllerCmdHdrCh hdr;
    uint32_t count;
};
static_assert(sizeof(sCIspCmdChAwbList) == 16);
ASSERT_OFFSET(sCIspCmdChAwbList, count, 12);

// CISP_CMD_TOVRA_CH_AWB_HISTOGRAM_WEIGHT_SET: a count of one byte, its entries after the record.
struct [[gnu::packed]] sCIspCmdTovraChAwbHistogramWeight {
    sCIspControllerCmdHdrCh hdr;
    uint8_t count;
    uint8_t reserved13[3];
};
static_assert(sizeof(sCIspCmdTovraChAwbHistogramWeight) == 16);
ASSERT_OFFSET(sCIspCmdTovraChAwbHistogramWeight, count, 12);

// CISP_CMD_TOVRA_CH_AWB_TILE_STATS_Y_THRESHOLD_SET and
// CISP_CMD_TOVRA_CH_AWB_RATIO_SPACE_2ND_GAIN_THRESHOLD_SET: a low and a high threshold.
struct [[gnu::packed]] sCIspCmdTovraChAwbThresholds {
    sCIspControllerCmdHdrCh hdr;
    uint16_t low;
    uint16_t high;
};
static_assert(sizeof(sCIspCmdTovraChAwbThresholds) == 16);
ASSERT_OFFSET(sCIspCmdTovraChAwbThresholds, low, 12);
ASSERT_OFFSET(sCIspCmdTovraChAwbThresholds, high, 14);

// CISP_CMD_TOVRA_CH_AWB_MIX_LIGHTING_X_LOC_SET and
// CISP_CMD_TOVRA_CH_AWB_HISTOGRAM_TRIM_FILTER_H_SET: three half-words, in the engine's order.
struct [[gnu::packed]] sCIspCmdTovraChAwbTriple {
    sCIspControllerCmdHdrCh hdr;
    uint16_t first;
    uint16_t second;
    uint16_t third;
};
static_assert(sizeof(sCIspCmdTovraChAwbTriple) == 18);
ASSERT_OFFSET(sCIspCmdTovraChAwbTriple, first, 12);
ASSERT_OFFSET(sCIspCmdTovraChAwbTriple, third, 16);

// CISP_CMD_TOVRA_CH_AWB_CCM_GET's answer.
struct [[gnu::packed]] sCIspCmdTovraChAwbCcm {
    sCIspControllerCmdHdrCh hdr;
    int32_t ccm[9];
};
static_assert(sizeof(sCIspCmdTovraChAwbCcm) == 48);
ASSERT_OFFSET(sCIspCmdTovraChAwbCcm, ccm, 12);

// CISP_CMD_TOVRA_CH_AWB_2D_CCM_SET: six matrices of nine.
struct [[gnu::packed]] sCIspCmdTovraChAwbCcm2D {
    sCIspControllerCmdHdrCh hdr;
    int16_t m[6][9];
};
static_assert(sizeof(sCIspCmdTovraChAwbCcm2D) == 120);
ASSERT_OFFSET(sCIspCmdTovraChAwbCcm2D, m, 12);

// CISP_CMD_TOVRA_CH_AWB_CALIBRATION_MATRIX_GET's answer: the two raw-RGB-to-XYZ matrices (Q12,
// row-major) and their temperatures.
struct [[gnu::packed]] sCIspCmdTovraChAwbCalibrationMatrix {
    sCIspControllerCmdHdrCh hdr;
    uint32_t cct1;
    uint32_t cct2;
    int32_t m1[9];
    int32_t m2[9];
};
static_assert(sizeof(sCIspCmdTovraChAwbCalibrationMatrix) == 92);
ASSERT_OFFSET(sCIspCmdTovraChAwbCalibrationMatrix, cct1, 12);
ASSERT_OFFSET(sCIspCmdTovraChAwbCalibrationMatrix, cct2, 16);
ASSERT_OFFSET(sCIspCmdTovraChAwbCalibrationMatrix, m1, 20);
ASSERT_OFFSET(sCIspCmdTovraChAwbCalibrationMatrix, m2, 56);

// The engine's commands of one record of its own, right after the header: the mixed lighting's
// matrix, the histogram trim's filter and scale profile, the flash's projection and the other
// camera's colour-matching model and colour configuration. The entry's own header pins its
// layout.
template <class Entry>
struct [[gnu::packed]] sCIspCmdTovraChAwbEntry {
    sCIspControllerCmdHdrCh hdr;
    Entry entry;
};
