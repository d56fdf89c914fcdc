#pragma once

// The host's exposure-bracketing commands beside the requests themselves: the focus deltas of
// the depth-of-field brackets, the wait for focus and the body detection's switch. The host lays
// their fields out unaligned, so the records are packed.

#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/layout.h"

// CISP_CMD_CH_AE_BRACKETING_FOCUS_DELTA_SET: a count, then twelve deltas of the master camera
// and twelve of the slave.
struct [[gnu::packed]] sCIspCmdChAeBracketingFocusDelta {
    static constexpr size_t kDeltas = 12;
    sCIspControllerCmdHdrCh hdr;
    uint16_t count;
    int16_t master[kDeltas];
    int16_t slave[kDeltas];
    uint8_t reserved62[2];
};
static_assert(sizeof(sCIspCmdChAeBracketingFocusDelta) == 64);
ASSERT_OFFSET(sCIspCmdChAeBracketingFocusDelta, count, 12);
ASSERT_OFFSET(sCIspCmdChAeBracketingFocusDelta, master, 14);
ASSERT_OFFSET(sCIspCmdChAeBracketingFocusDelta, slave, 38);

// CISP_CMD_CH_AE_BRACKETING_WAIT_FOR_FOCUS_PARAMS_SET: the time the focus may take.
struct [[gnu::packed]] sCIspCmdChAeBracketingWaitForFocus {
    sCIspControllerCmdHdrCh hdr;
    uint32_t reserved12;
    uint32_t time;
};
static_assert(sizeof(sCIspCmdChAeBracketingWaitForFocus) == 20);
ASSERT_OFFSET(sCIspCmdChAeBracketingWaitForFocus, time, 16);
