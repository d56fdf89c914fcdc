#pragma once

// The host's multi-camera commands that a channel serves on its own and that carry a payload:
// its multi-camera flag, the capture's master/slave properties and the synchronised groups. The
// host lays their fields out unaligned, so the records are packed.

#include <cstddef>
#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/layout.h"

// CISP_CMD_CH_MULTI_CAM_ENABLE.
struct [[gnu::packed]] sCIspCmdChMultiCamEnable {
    sCIspControllerCmdHdrCh hdr;
    uint8_t enable;
};
static_assert(sizeof(sCIspCmdChMultiCamEnable) == 13);
ASSERT_OFFSET(sCIspCmdChMultiCamEnable, enable, 12);

// A slave of CISP_CMD_CH_MULTICAM_MASTER_SLAVE_PARAMS_SET, as the capture takes it.
struct [[gnu::packed]] sCIspCmdChMasterSlaveEntry {
    uint8_t channel;
    uint8_t reserved1[3];
    uint32_t noTemporalFilter;
    uint32_t skipRatio;
    uint32_t reserved12;
};
static_assert(sizeof(sCIspCmdChMasterSlaveEntry) == 16);
ASSERT_OFFSET(sCIspCmdChMasterSlaveEntry, noTemporalFilter, 4);
ASSERT_OFFSET(sCIspCmdChMasterSlaveEntry, skipRatio, 8);

// CISP_CMD_CH_MULTICAM_MASTER_SLAVE_PARAMS_SET: the masters, the statistics master's mode and up
// to four slaves.
struct [[gnu::packed]] sCIspCmdChMasterSlaveParamsSet {
    static constexpr size_t kMaxSlaves = 4;
    sCIspControllerCmdHdrCh hdr;
    uint8_t previewMaster;
    uint8_t statsMaster;
    uint16_t reserved14;
    uint32_t statsMode;
    uint8_t slaves;
    uint8_t reserved21[3];
    sCIspCmdChMasterSlaveEntry slave[kMaxSlaves];
};
static_assert(sizeof(sCIspCmdChMasterSlaveParamsSet) == 88);
ASSERT_OFFSET(sCIspCmdChMasterSlaveParamsSet, previewMaster, 12);
ASSERT_OFFSET(sCIspCmdChMasterSlaveParamsSet, statsMaster, 13);
ASSERT_OFFSET(sCIspCmdChMasterSlaveParamsSet, statsMode, 16);
ASSERT_OFFSET(sCIspCmdChMasterSlaveParamsSet, slaves, 20);
ASSERT_OFFSET(sCIspCmdChMasterSlaveParamsSet, slave, 24);
