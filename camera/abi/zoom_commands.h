#pragma once

// The host's zoom commands. The host lays their fields out unaligned, so the records are packed.

#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/layout.h"

// CISP_CMD_CH_ZOOM_FACTOR_SET (which answers the factor taken) and
// CISP_CMD_CH_MS_SWITCHOVER_ZOOM_FACTOR_GET, whose channel word names the session's camera. A
// factor is 1/1024: 0x400 is 1x.
struct [[gnu::packed]] sCIspCmdChZoomFactor {
    sCIspControllerCmdHdrCh hdr;
    uint16_t factor;
};
static_assert(sizeof(sCIspCmdChZoomFactor) == 14);
ASSERT_OFFSET(sCIspCmdChZoomFactor, factor, 12);

// CISP_CMD_CH_MAX_ZOOM_FACTOR_GET and CISP_CMD_CH_MAX_SYNC_ZOOM_FACTOR_GET (the largest factor,
// then 1x), CISP_CMD_CH_CURRENT_ZOOM_FACTOR_GET (the current factor twice).
struct [[gnu::packed]] sCIspCmdChZoomFactors {
    sCIspControllerCmdHdrCh hdr;
    uint16_t first;
    uint16_t second;
};
static_assert(sizeof(sCIspCmdChZoomFactors) == 16);
ASSERT_OFFSET(sCIspCmdChZoomFactors, first, 12);
ASSERT_OFFSET(sCIspCmdChZoomFactors, second, 14);
