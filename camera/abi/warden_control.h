// Where the host tells Lumen to leave its requests for Warden.
#pragma once

#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/layout.h"

// A request is a value written to `scratch`, and then `bit` written to the doorbell at `Int`.
struct [[gnu::packed]] sCIspWardenControlDescriptor {
    uint64_t scratch;
    uint64_t Int;
    uint32_t bit;
};
static_assert(sizeof(sCIspWardenControlDescriptor) == 20);

// CISP_CMD_WARDEN_CTRL_SET: where the clock requests go, and the bandwidth requests behind them.
struct [[gnu::packed]] sCIspCmdWardenControlSet {
    sCIspControllerCmdHdr hdr;
    sCIspWardenControlDescriptor clock;
    sCIspWardenControlDescriptor bandwidth;
};
static_assert(sizeof(sCIspCmdWardenControlSet) == 48);
ASSERT_OFFSET(sCIspCmdWardenControlSet, clock, 8);
ASSERT_OFFSET(sCIspCmdWardenControlSet, bandwidth, 28);
