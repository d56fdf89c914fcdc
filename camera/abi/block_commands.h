#pragma once

// The host's commands to the processing blocks behind the algorithm control: knobs by use case,
// the adaptive lens shading, the chroma noise filter's capture switch, the lux adaptation's input
// and the raw noise filter's gain adaptation. The host lays their fields out unaligned, so the
// records are packed.

#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/geometry.h"
#include "camera/abi/layout.h"

// CISP_CMD_CH_SHARPNESS_SET/GET and CISP_CMD_CH_LCE_KNOB_SET/GET: a knob of a use case; the get
// answers the knob in place.
struct [[gnu::packed]] sCIspCmdChKnob {
    sCIspControllerCmdHdrCh hdr;
    uint32_t useCase;
    uint8_t knob;
};
static_assert(sizeof(sCIspCmdChKnob) == 17);
ASSERT_OFFSET(sCIspCmdChKnob, useCase, 12);
ASSERT_OFFSET(sCIspCmdChKnob, knob, 16);

// CISP_CMD_CH_ALS_ENABLE: the adaptive shading's method.
struct [[gnu::packed]] sCIspCmdChAlsEnable {
    sCIspControllerCmdHdrCh hdr;
    uint32_t method;
};
static_assert(sizeof(sCIspCmdChAlsEnable) == 16);

// CISP_CMD_CH_ALS_POLYNOMIAL_SET: a reference's colour-temperature polynomial; `count`
// coefficients of 8 bytes follow the record.
struct [[gnu::packed]] sCIspCmdChAlsPolynomialSet {
    sCIspControllerCmdHdrCh hdr;
    uint8_t reference;
    uint8_t reserved13[3];
    uint8_t count;
    uint8_t reserved17[3];
    uint32_t cct;
};
static_assert(sizeof(sCIspCmdChAlsPolynomialSet) == 24);
ASSERT_OFFSET(sCIspCmdChAlsPolynomialSet, count, 16);
ASSERT_OFFSET(sCIspCmdChAlsPolynomialSet, cct, 20);

// CISP_CMD_CH_BE_LA_INPUTMODE_SET (`value` 1 takes the scaled input) and
// CISP_CMD_CH_GAIN_ADAPTATION_ENABLE (`block`, then the switch in `value`).
struct [[gnu::packed]] sCIspCmdChBlockValue {
    sCIspControllerCmdHdrCh hdr;
    uint16_t block;
    uint16_t value;
};
static_assert(sizeof(sCIspCmdChBlockValue) == 16);
ASSERT_OFFSET(sCIspCmdChBlockValue, value, 14);

// CISP_CMD_CH_GAIN_ADAPTATION_TABLE_SET/GET: the raw noise filter's knob by gain; the get
// answers the count and the table in place.
struct [[gnu::packed]] sCIspCmdChGainAdaptationTable {
    sCIspControllerCmdHdrCh hdr;
    uint16_t block;
    uint16_t count;
    uint16_t gains[8];
    uint8_t knobs[8];
};
static_assert(sizeof(sCIspCmdChGainAdaptationTable) == 40);
ASSERT_OFFSET(sCIspCmdChGainAdaptationTable, count, 14);
ASSERT_OFFSET(sCIspCmdChGainAdaptationTable, gains, 16);
ASSERT_OFFSET(sCIspCmdChGainAdaptationTable, knobs, 32);

// CISP_CMD_CH_TILE_GDC_ENABLE: the enable, two flags and, in a 20-byte frame, the preview
// permission. Older hosts stop after the enable.
struct [[gnu::packed]] sCIspCmdChTileGdcEnable {
    sCIspControllerCmdHdrCh hdr;
    uint8_t enable;
    uint8_t first;
    uint8_t second;
    uint8_t permit;
    uint8_t reserved16[4];
};
static_assert(sizeof(sCIspCmdChTileGdcEnable) == 20);
ASSERT_OFFSET(sCIspCmdChTileGdcEnable, first, 13);
ASSERT_OFFSET(sCIspCmdChTileGdcEnable, second, 14);
ASSERT_OFFSET(sCIspCmdChTileGdcEnable, permit, 15);

// CISP_CMD_CH_GDC_STRENGTH_SET: the tile distortion correction's strengths.
struct [[gnu::packed]] sCIspCmdChGdcStrengthSet {
    sCIspControllerCmdHdrCh hdr;
    float preview;
    float still;
};
static_assert(sizeof(sCIspCmdChGdcStrengthSet) == 20);
ASSERT_OFFSET(sCIspCmdChGdcStrengthSet, preview, 12);
ASSERT_OFFSET(sCIspCmdChGdcStrengthSet, still, 16);

// CISP_CMD_TOVRA_CH_SNF_RADIAL_GAIN_SET: the radius scale and the raw noise filter's radial
// gains.
struct [[gnu::packed]] sCIspCmdTovraChRadialGainSet {
    sCIspControllerCmdHdrCh hdr;
    uint16_t scale;
    uint16_t gains[257];
};
static_assert(sizeof(sCIspCmdTovraChRadialGainSet) == 528);
ASSERT_OFFSET(sCIspCmdTovraChRadialGainSet, scale, 12);
ASSERT_OFFSET(sCIspCmdTovraChRadialGainSet, gains, 14);

// CISP_CMD_CH_BE_LASETTING_SET/GET: a lux-adaptation table and its bias; the get answers them
// in place.
struct [[gnu::packed]] sCIspCmdChLaSetting {
    sCIspControllerCmdHdrCh hdr;
    uint16_t table;
    uint8_t numPoints;
    uint8_t reserved15;
    uint16_t lightLevel[8];
    uint8_t knobLevel[8];
    uint16_t biasType;
    uint16_t biasValue;
};
static_assert(sizeof(sCIspCmdChLaSetting) == 44);
ASSERT_OFFSET(sCIspCmdChLaSetting, numPoints, 14);
ASSERT_OFFSET(sCIspCmdChLaSetting, lightLevel, 16);
ASSERT_OFFSET(sCIspCmdChLaSetting, knobLevel, 32);
ASSERT_OFFSET(sCIspCmdChLaSetting, biasType, 40);
ASSERT_OFFSET(sCIspCmdChLaSetting, biasValue, 42);

// The geometry that the distortion queries are asked about, word by word as the host's frame
// carries it from 12 for CISP_CMD_CH_MAX_GDC_STRENGTH_GET.
struct [[gnu::packed]] sCIspGdcStrengthGeometry {
    uint32_t rawWidth;
    uint32_t rawHeight;
    uint16_t gdcWord[2];  // the binning shifts, as in the valid-rectangle query
    sBTRect mapped;
    sBTRect rect;
    uint32_t outWidth;
    uint32_t outHeight;
};
static_assert(sizeof(sCIspGdcStrengthGeometry) == 52);
ASSERT_OFFSET(sCIspGdcStrengthGeometry, gdcWord, 8);
ASSERT_OFFSET(sCIspGdcStrengthGeometry, mapped, 12);
ASSERT_OFFSET(sCIspGdcStrengthGeometry, rect, 28);
ASSERT_OFFSET(sCIspGdcStrengthGeometry, outWidth, 44);
ASSERT_OFFSET(sCIspGdcStrengthGeometry, outHeight, 48);

// CISP_CMD_CH_MAX_GDC_STRENGTH_GET: the strongest correction the geometry allows, answered at 80.
struct [[gnu::packed]] sCIspCmdChMaxGdcStrengthGet {
    sCIspControllerCmdHdrCh hdr;
    sCIspGdcStrengthGeometry geometry;
    uint8_t reserved64[16];
    float strength;
};
static_assert(sizeof(sCIspCmdChMaxGdcStrengthGet) == 84);
ASSERT_OFFSET(sCIspCmdChMaxGdcStrengthGet, geometry, 12);
ASSERT_OFFSET(sCIspCmdChMaxGdcStrengthGet, strength, 80);

// CISP_CMD_TOVRA_CH_DPC_CTRLVALUE_OVERRIDE and _MAX_DYN_COUNT_OVERRIDE: a value and whether it
// applies.
struct [[gnu::packed]] sCIspCmdTovraChDpcValueOverride {
    sCIspControllerCmdHdrCh hdr;
    uint32_t value;
    uint8_t apply;
};
static_assert(sizeof(sCIspCmdTovraChDpcValueOverride) == 17);
ASSERT_OFFSET(sCIspCmdTovraChDpcValueOverride, apply, 16);

// CISP_CMD_TOVRA_CH_DPC_DYN_/DESP_THRESHOLD0/1_OVERRIDE: four thresholds, then the byte that
// says which apply.
struct [[gnu::packed]] sCIspCmdTovraChDpcThresholdOverride {
    sCIspControllerCmdHdrCh hdr;
    uint16_t values[4];
    uint8_t apply;
};
static_assert(sizeof(sCIspCmdTovraChDpcThresholdOverride) == 21);
ASSERT_OFFSET(sCIspCmdTovraChDpcThresholdOverride, apply, 20);

// CISP_CMD_TOVRA_CH_DPC_MAX_CORNER/EDGE/CENTER_OVERRIDE: four counts, then which apply.
struct [[gnu::packed]] sCIspCmdTovraChDpcMaxOverride {
    sCIspControllerCmdHdrCh hdr;
    uint8_t values[4];
    uint8_t apply;
};
static_assert(sizeof(sCIspCmdTovraChDpcMaxOverride) == 17);
ASSERT_OFFSET(sCIspCmdTovraChDpcMaxOverride, apply, 16);

// CISP_CMD_CH_ISP_MANUAL_CONTROL_ENABLE: a block's control type and its mode.
struct [[gnu::packed]] sCIspCmdChManualControlEnable {
    sCIspControllerCmdHdrCh hdr;
    uint32_t type;
    uint32_t mode;
};
static_assert(sizeof(sCIspCmdChManualControlEnable) == 20);
ASSERT_OFFSET(sCIspCmdChManualControlEnable, mode, 16);

// CISP_CMD_CH_ISP_MANUAL_CONTROL_CONFIG: a control type, then its values from 16 (at least one
// byte: the capture's manual bit).
struct [[gnu::packed]] sCIspCmdChManualControlConfig {
    sCIspControllerCmdHdrCh hdr;
    uint32_t type;
    uint8_t first;
};
static_assert(sizeof(sCIspCmdChManualControlConfig) == 17);
ASSERT_OFFSET(sCIspCmdChManualControlConfig, first, 16);

// The values of the local tone mapping's manual control: a flag and a count of six-byte
// entries, which follow.
struct [[gnu::packed]] sCIspCmdChManualLtmConfig {
    sCIspControllerCmdHdrCh hdr;
    uint32_t type;
    uint8_t enable;
    uint8_t reserved17;
    uint16_t count;
};
static_assert(sizeof(sCIspCmdChManualLtmConfig) == 20);
ASSERT_OFFSET(sCIspCmdChManualLtmConfig, enable, 16);
ASSERT_OFFSET(sCIspCmdChManualLtmConfig, count, 18);
inline constexpr size_t kCIspManualLtmEntryBytes = 6;

// CISP_CMD_CH_VIS_CONTROL: the stabilisation statistics and their second output.
struct [[gnu::packed]] sCIspCmdChVisControl {
    sCIspControllerCmdHdrCh hdr;
    uint32_t statistics;
    uint32_t second;
};
static_assert(sizeof(sCIspCmdChVisControl) == 20);
ASSERT_OFFSET(sCIspCmdChVisControl, second, 16);
