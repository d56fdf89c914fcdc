#pragma once

// The host's channel commands that the command controller serves itself and that carry a
// payload: the sensor's identity, the capture's metadata switches and fields, the channel's
// buffers, a set file to replay, the raw reprocessing's still flow and the visual-inertial
// output's suspension. An answer is written into the record it came in. The host lays their
// fields out unaligned, so the records are packed.

#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/layout.h"

// CISP_CMD_CH_HW_INFO_GET's answer: the first two words of the sensor's information.
struct [[gnu::packed]] sCIspCmdChHwInfoGet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t present;
    uint32_t sensorId;
};
static_assert(sizeof(sCIspCmdChHwInfoGet) == 20);
ASSERT_OFFSET(sCIspCmdChHwInfoGet, present, 12);
ASSERT_OFFSET(sCIspCmdChHwInfoGet, sensorId, 16);

// CISP_CMD_CH_META_DATA_DEBUG_INFO_ENABLE: selector 0 is the capture's storage metadata.
struct [[gnu::packed]] sCIspCmdChMetaDataDebugInfoEnable {
    sCIspControllerCmdHdrCh hdr;
    uint16_t enable;
    uint16_t selector;
};
static_assert(sizeof(sCIspCmdChMetaDataDebugInfoEnable) == 16);
ASSERT_OFFSET(sCIspCmdChMetaDataDebugInfoEnable, enable, 12);
ASSERT_OFFSET(sCIspCmdChMetaDataDebugInfoEnable, selector, 14);

// CISP_CMD_CH_LOCAL_RAW_BUFFER_ENABLE.
struct [[gnu::packed]] sCIspCmdChLocalRawBufferEnable {
    sCIspControllerCmdHdrCh hdr;
    uint16_t enable;
};
static_assert(sizeof(sCIspCmdChLocalRawBufferEnable) == 14);
ASSERT_OFFSET(sCIspCmdChLocalRawBufferEnable, enable, 12);

// CISP_CMD_CH_SET_FILE_LOAD: a set file in the host's shared memory.
struct [[gnu::packed]] sCIspCmdChSetFileLoad {
    sCIspControllerCmdHdrCh hdr;
    uint32_t address;
    uint32_t size;
};
static_assert(sizeof(sCIspCmdChSetFileLoad) == 20);
ASSERT_OFFSET(sCIspCmdChSetFileLoad, address, 12);
ASSERT_OFFSET(sCIspCmdChSetFileLoad, size, 16);

// CISP_CMD_CH_SET_META_DATA_REQUIRED.
struct [[gnu::packed]] sCIspCmdChSetMetaDataRequired {
    sCIspControllerCmdHdrCh hdr;
    uint32_t useCase;
    uint16_t fields;
    uint16_t enable;
};
static_assert(sizeof(sCIspCmdChSetMetaDataRequired) == 20);
ASSERT_OFFSET(sCIspCmdChSetMetaDataRequired, useCase, 12);
ASSERT_OFFSET(sCIspCmdChSetMetaDataRequired, fields, 16);
ASSERT_OFFSET(sCIspCmdChSetMetaDataRequired, enable, 18);

// CISP_CMD_CH_META_DATA_ENABLE: answered with the metadata's size in whole 64-byte lines.
struct [[gnu::packed]] sCIspCmdChMetaDataEnable {
    sCIspControllerCmdHdrCh hdr;
    uint16_t field;
    uint16_t enable;
    uint32_t size;
};
static_assert(sizeof(sCIspCmdChMetaDataEnable) == 20);
ASSERT_OFFSET(sCIspCmdChMetaDataEnable, field, 12);
ASSERT_OFFSET(sCIspCmdChMetaDataEnable, enable, 14);
ASSERT_OFFSET(sCIspCmdChMetaDataEnable, size, 16);
