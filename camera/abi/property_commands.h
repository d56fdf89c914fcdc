#pragma once

// The host's property commands. The host lays their fields out unaligned, so the record is
// packed.

#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/layout.h"

// CISP_CMD_CH_PROPERTY_WRITE and CISP_CMD_CH_PROPERTY_READ (which answers the value).
struct [[gnu::packed]] sCIspCmdChProperty {
    sCIspControllerCmdHdrCh hdr;
    uint32_t id;
    uint32_t value;
};
static_assert(sizeof(sCIspCmdChProperty) == 20);
ASSERT_OFFSET(sCIspCmdChProperty, id, 12);
ASSERT_OFFSET(sCIspCmdChProperty, value, 16);
