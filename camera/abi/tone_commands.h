#pragma once

// The host's channel commands of the tone mapping, the tone curve and its adaptation, the
// exposure's context switching, the sensor's noise models and the highlight recovery. A get
// answers in the record it came in. The host lays their fields out unaligned, so the records are
// packed.

#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/layout.h"

// CISP_CMD_TOVRA_CH_SENSOR_NOISE_MODEL_SET/GET: the model of a configuration mode; the host's
// third and fourth words are the model's fourth and third.
struct [[gnu::packed]] sCIspCmdTovraChNoiseModel {
    sCIspControllerCmdHdrCh hdr;
    uint32_t index;
    uint32_t model[4];
};
static_assert(sizeof(sCIspCmdTovraChNoiseModel) == 32);
ASSERT_OFFSET(sCIspCmdTovraChNoiseModel, index, 12);
ASSERT_OFFSET(sCIspCmdTovraChNoiseModel, model, 16);

// CISP_CMD_TOVRA_CH_TONE_CURVE_PARAM_SET/GET.
struct [[gnu::packed]] sCIspCmdTovraChToneCurveParam {
    sCIspControllerCmdHdrCh hdr;
    int16_t blackLevel;
    int16_t whiteWeight;
    int16_t linearityWhite;
    int16_t maxAdjustment;
    int16_t linearityBlack;
};
static_assert(sizeof(sCIspCmdTovraChToneCurveParam) == 22);
ASSERT_OFFSET(sCIspCmdTovraChToneCurveParam, blackLevel, 12);
ASSERT_OFFSET(sCIspCmdTovraChToneCurveParam, whiteWeight, 14);
ASSERT_OFFSET(sCIspCmdTovraChToneCurveParam, linearityWhite, 16);
ASSERT_OFFSET(sCIspCmdTovraChToneCurveParam, maxAdjustment, 18);
ASSERT_OFFSET(sCIspCmdTovraChToneCurveParam, linearityBlack, 20);

// CISP_CMD_CH_HR_PARAMS_SET: the highlight recovery's parameters follow the header.
struct [[gnu::packed]] sCIspCmdChHrParams {
    sCIspControllerCmdHdrCh hdr;
};
static_assert(sizeof(sCIspCmdChHrParams) == 12);
