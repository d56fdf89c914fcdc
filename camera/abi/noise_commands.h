#pragma once

// The host's tone-mapping update, video HDR and temporal-filter commands that carry a payload.
// The host lays their fields out unaligned, so the records are packed.

#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/layout.h"

// CISP_CMD_CH_LTM_N_SHOT_UPDATE.
struct [[gnu::packed]] sCIspCmdChLtmNShotUpdate {
    sCIspControllerCmdHdrCh hdr;
    uint16_t shots;
};
static_assert(sizeof(sCIspCmdChLtmNShotUpdate) == 14);
ASSERT_OFFSET(sCIspCmdChLtmNShotUpdate, shots, 12);

// CISP_CMD_CH_VHDR_ENABLE.
struct [[gnu::packed]] sCIspCmdChVhdrEnable {
    sCIspControllerCmdHdrCh hdr;
    uint8_t enable;
};
static_assert(sizeof(sCIspCmdChVhdrEnable) == 13);

// CISP_CMD_TOVRA_CH_CTF_PARAM_SET: the temporal filter's four parameter groups.
struct [[gnu::packed]] sCIspCmdTovraChCtfParamSet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t first[5];
    uint32_t second[5];
    uint32_t third[3];
    uint32_t fourth[3];
};
static_assert(sizeof(sCIspCmdTovraChCtfParamSet) == 76);
ASSERT_OFFSET(sCIspCmdTovraChCtfParamSet, first, 12);
ASSERT_OFFSET(sCIspCmdTovraChCtfParamSet, second, 32);
ASSERT_OFFSET(sCIspCmdTovraChCtfParamSet, third, 52);
ASSERT_OFFSET(sCIspCmdTovraChCtfParamSet, fourth, 64);
