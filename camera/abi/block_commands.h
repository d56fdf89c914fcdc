#pragma once

// The host's commands to the processing blocks behind the algorithm control: knobs by use case,
// the adaptive lens shading, the chroma noise filter's capture switch, the lux adaptation's input
// and the raw noise filter's gain adaptation. The host lays their fields out unaligned, so the
// records are packed.

#include <cstdint>

#include "camera/abi/commands.h"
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

// CISP_CMD_CH_ALS_MODE_SET, CISP_CMD_CH_ALS_TEST_PATTERN_SET and CISP_CMD_CH_CNR_CAPTURE_ENABLE:
// one byte.
struct [[gnu::packed]] sCIspCmdChByte {
    sCIspControllerCmdHdrCh hdr;
    uint8_t value;
};
static_assert(sizeof(sCIspCmdChByte) == 13);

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
