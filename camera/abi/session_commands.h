#pragma once

// The host's channel-session commands: side-by-side and multi-bit processing, the slave camera's,
// the capture's and the camera's processing configuration, general-processing sessions and the
// configuration's validation. The host lays their fields out unaligned, so the records are
// packed.

#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/layout.h"

// CISP_CMD_CH_SBS_ENABLE: the side-by-side mode that the next configuration select takes.
struct [[gnu::packed]] sCIspCmdChSbsEnable {
    sCIspControllerCmdHdrCh hdr;
    uint8_t mode;
};
static_assert(sizeof(sCIspCmdChSbsEnable) == 13);

// CISP_CMD_CH_MULTI_BIT_ENABLE_SET.
struct [[gnu::packed]] sCIspCmdChMultiBitEnableSet {
    sCIspControllerCmdHdrCh hdr;
    uint8_t enable;
};
static_assert(sizeof(sCIspCmdChMultiBitEnableSet) == 13);

// CISP_CMD_CH_SLAVE_CAMERA_PROCESSING_CONFIG and CISP_CMD_CH_CAMERA_PROCESSING_CONFIG.
struct [[gnu::packed]] sCIspCmdChProcessingConfig {
    sCIspControllerCmdHdrCh hdr;
    uint32_t mode;
};
static_assert(sizeof(sCIspCmdChProcessingConfig) == 16);
ASSERT_OFFSET(sCIspCmdChProcessingConfig, mode, 12);

// CISP_CMD_CH_CAPTURE_CONFIG.
struct [[gnu::packed]] sCIspCmdChCaptureConfig {
    sCIspControllerCmdHdrCh hdr;
    uint32_t mode;
    uint8_t pdcRawEnable;
    uint8_t fpcDataEnable;
};
static_assert(sizeof(sCIspCmdChCaptureConfig) == 18);
ASSERT_OFFSET(sCIspCmdChCaptureConfig, mode, 12);
ASSERT_OFFSET(sCIspCmdChCaptureConfig, pdcRawEnable, 16);
ASSERT_OFFSET(sCIspCmdChCaptureConfig, fpcDataEnable, 17);

// CISP_CMD_CH_GENERAL_PROCESS_START: answers the session opened.
struct [[gnu::packed]] sCIspCmdChGeneralProcessStart {
    sCIspControllerCmdHdrCh hdr;
    uint16_t type;
    uint16_t session;
};
static_assert(sizeof(sCIspCmdChGeneralProcessStart) == 16);
ASSERT_OFFSET(sCIspCmdChGeneralProcessStart, type, 12);
ASSERT_OFFSET(sCIspCmdChGeneralProcessStart, session, 14);

// CISP_CMD_CH_GENERAL_PROCESS_STOP.
struct [[gnu::packed]] sCIspCmdChGeneralProcessStop {
    sCIspControllerCmdHdrCh hdr;
    uint16_t session;
};
static_assert(sizeof(sCIspCmdChGeneralProcessStop) == 14);
ASSERT_OFFSET(sCIspCmdChGeneralProcessStop, session, 12);

// CISP_CMD_CH_VALIDATE_CONFIG: answers whether the configuration is valid and the devices'
// faults.
struct [[gnu::packed]] sCIspCmdChValidateConfig {
    sCIspControllerCmdHdrCh hdr;
    uint32_t valid;
    uint32_t faults;  // the projector's, the sensor's and the power supply's, or-ed
};
static_assert(sizeof(sCIspCmdChValidateConfig) == 20);
ASSERT_OFFSET(sCIspCmdChValidateConfig, valid, 12);
ASSERT_OFFSET(sCIspCmdChValidateConfig, faults, 16);
