#pragma once

// The host's image-processing channel commands that the command controller serves itself: the
// colour calibration it keeps for the channel, the switches of the lens-shading and tone-curve
// filters, and the algorithm control's noise reduction and bracketing tuning. The adaptive
// shading's enable and polynomials are the records of camera/abi/block_commands.h. A get answers
// in the record it came in. The host lays their fields out unaligned, so the records are packed.

#include <cstdint>

#include "camera/abi/bracketing_tuning.h"
#include "camera/abi/commands.h"
#include "camera/abi/layout.h"

// CISP_CMD_CH_COLOR_CAL_DATA_SET: the two gains whose reciprocals the channel keeps.
struct [[gnu::packed]] sCIspCmdChColorCalDataSet {
    sCIspControllerCmdHdrCh hdr;
    uint16_t gains[2];
};
static_assert(sizeof(sCIspCmdChColorCalDataSet) == 16);
ASSERT_OFFSET(sCIspCmdChColorCalDataSet, gains, 12);

// CISP_CMD_CH_COLOR_CAL_DATA_GET (the values alone), CISP_CMD_CH_COLOR_CAL_IDEAL_SET/GET,
// CISP_CMD_CH_COLOR_CAL_ABS_GET and CISP_CMD_CH_COLOR_CAL_ABS_OVERRIDE: four values and whether
// they are in force.
struct [[gnu::packed]] sCIspCmdChColorCal {
    sCIspControllerCmdHdrCh hdr;
    uint16_t values[4];
    uint8_t present;
};
static_assert(sizeof(sCIspCmdChColorCal) == 21);
ASSERT_OFFSET(sCIspCmdChColorCal, values, 12);
ASSERT_OFFSET(sCIspCmdChColorCal, present, 20);

// CISP_CMD_CH_COLOR_FULL_RES_LSC_TABLE_SET: the full-resolution table's description.
struct [[gnu::packed]] sCIspCmdChFullResLscTable {
    sCIspControllerCmdHdrCh hdr;
    uint16_t description[4];
};
static_assert(sizeof(sCIspCmdChFullResLscTable) == 20);
ASSERT_OFFSET(sCIspCmdChFullResLscTable, description, 12);

// CISP_CMD_CH_ALS_CCT_MANUAL (the switch, then the temperature) and CISP_CMD_CH_ALS_CCT_LIMIT_SET
// (the lowest, then the highest).
struct [[gnu::packed]] sCIspCmdChAlsCctPair {
    sCIspControllerCmdHdrCh hdr;
    uint32_t first;
    uint32_t second;
};
static_assert(sizeof(sCIspCmdChAlsCctPair) == 20);
ASSERT_OFFSET(sCIspCmdChAlsCctPair, first, 12);
ASSERT_OFFSET(sCIspCmdChAlsCctPair, second, 16);

// CISP_CMD_CH_MBNR_ENABLE.
struct [[gnu::packed]] sCIspCmdChMbnrEnable {
    sCIspControllerCmdHdrCh hdr;
    uint32_t useCase;
    uint32_t mode;
    uint8_t chroma;
};
static_assert(sizeof(sCIspCmdChMbnrEnable) == 21);
ASSERT_OFFSET(sCIspCmdChMbnrEnable, useCase, 12);
ASSERT_OFFSET(sCIspCmdChMbnrEnable, mode, 16);
ASSERT_OFFSET(sCIspCmdChMbnrEnable, chroma, 20);

// CISP_CMD_CH_MBNR_CONFIG: a use case's strengths by level (luma, chroma), and the levels that
// take theirs.
struct [[gnu::packed]] sCIspCmdChMbnrConfig {
    sCIspControllerCmdHdrCh hdr;
    uint32_t useCase;
    uint8_t strength[kBracketTuningMbnrLevels][2];
    uint8_t enable[kBracketTuningMbnrLevels];
};
static_assert(sizeof(sCIspCmdChMbnrConfig) == 31);
ASSERT_OFFSET(sCIspCmdChMbnrConfig, useCase, 12);
ASSERT_OFFSET(sCIspCmdChMbnrConfig, strength, 16);
ASSERT_OFFSET(sCIspCmdChMbnrConfig, enable, 26);

// CISP_CMD_CH_MBNR_CONFIG_GET's answer: the configuration of each of the three use cases, in the
// algorithm control's form of 16 bytes.
struct [[gnu::packed]] sCIspCmdChMbnrConfigGet {
    sCIspControllerCmdHdrCh hdr;
    uint8_t useCases[3][16];
};
static_assert(sizeof(sCIspCmdChMbnrConfigGet) == 60);
ASSERT_OFFSET(sCIspCmdChMbnrConfigGet, useCases, 12);

// CISP_CMD_CH_RNF_STRENGTH_SET/GET: a use case's raw noise filter strength.
struct [[gnu::packed]] sCIspCmdChRnfStrength {
    sCIspControllerCmdHdrCh hdr;
    uint32_t useCase;
    uint8_t strength;
};
static_assert(sizeof(sCIspCmdChRnfStrength) == 17);
ASSERT_OFFSET(sCIspCmdChRnfStrength, useCase, 12);
ASSERT_OFFSET(sCIspCmdChRnfStrength, strength, 16);

// CISP_CMD_CH_BRACKETING_TUNING_SET: the count of records in use, the records, and the
// pre-bracketing pool's type.
struct [[gnu::packed]] sCIspCmdChBracketingTuningSet {
    sCIspControllerCmdHdrCh hdr;
    uint8_t count;
    uint8_t reserved13[3];
    sCIspBracketingTuningRecord records[kBracketTuningRecords];
    uint32_t poolType;
};
static_assert(sizeof(sCIspCmdChBracketingTuningSet) == 1112);
ASSERT_OFFSET(sCIspCmdChBracketingTuningSet, count, 12);
ASSERT_OFFSET(sCIspCmdChBracketingTuningSet, records, 16);
ASSERT_OFFSET(sCIspCmdChBracketingTuningSet, poolType, 1108);
