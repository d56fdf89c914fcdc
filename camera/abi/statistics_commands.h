#pragma once

// The host's front-end statistics commands: the statistics buffers, the colour-space conversion
// and the colour histogram. The host lays their fields out unaligned, so the records are packed.

#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/layout.h"

// CISP_CMD_TOVRA_CH_FESTAT_CONFIG_GET: answers the statistics buffers of the channel.
struct [[gnu::packed]] sCIspCmdTovraChFeStatConfigGet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t poolId;  // the channel's statistics buffer pool
    uint32_t bufferSize;
    uint32_t alignment;
};
static_assert(sizeof(sCIspCmdTovraChFeStatConfigGet) == 24);
ASSERT_OFFSET(sCIspCmdTovraChFeStatConfigGet, poolId, 12);
ASSERT_OFFSET(sCIspCmdTovraChFeStatConfigGet, bufferSize, 16);
ASSERT_OFFSET(sCIspCmdTovraChFeStatConfigGet, alignment, 20);

// CISP_CMD_TOVRA_CH_CSC_CONFIG_SET and CISP_CMD_TOVRA_CH_CSC_CONFIG_GET: the 27 words of the
// statistics block's colour-space conversion, in the order the statistics block keeps them.
struct [[gnu::packed]] sCIspCmdTovraChCscConfig {
    sCIspControllerCmdHdrCh hdr;
    int16_t ccm[9];
    int16_t csc[9];
    int16_t offsets[3];
    uint16_t extra[6];
};
static_assert(sizeof(sCIspCmdTovraChCscConfig) == 66);
ASSERT_OFFSET(sCIspCmdTovraChCscConfig, ccm, 12);
ASSERT_OFFSET(sCIspCmdTovraChCscConfig, csc, 30);
ASSERT_OFFSET(sCIspCmdTovraChCscConfig, offsets, 48);
ASSERT_OFFSET(sCIspCmdTovraChCscConfig, extra, 54);

// CISP_CMD_TOVRA_CH_COLOR_HIST_CONFIG_SET and CISP_CMD_TOVRA_CH_COLOR_HIST_CONFIG_GET.
struct [[gnu::packed]] sCIspCmdTovraChColorHistConfig {
    sCIspControllerCmdHdrCh hdr;
    uint32_t panA;  // 17 bits
    uint32_t panB;  // 17 bits
    uint16_t zoomA;
    uint16_t zoomB;
    uint16_t lumaThresholds[15];
    uint8_t nibbles[16];  // 4 bits each
};
static_assert(sizeof(sCIspCmdTovraChColorHistConfig) == 70);
ASSERT_OFFSET(sCIspCmdTovraChColorHistConfig, panA, 12);
ASSERT_OFFSET(sCIspCmdTovraChColorHistConfig, panB, 16);
ASSERT_OFFSET(sCIspCmdTovraChColorHistConfig, zoomA, 20);
ASSERT_OFFSET(sCIspCmdTovraChColorHistConfig, zoomB, 22);
ASSERT_OFFSET(sCIspCmdTovraChColorHistConfig, lumaThresholds, 24);
ASSERT_OFFSET(sCIspCmdTovraChColorHistConfig, nibbles, 54);
