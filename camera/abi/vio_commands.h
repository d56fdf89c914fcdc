#pragma once

// The host's visual-inertial-output commands (CISP_CMD_CH_VIO_...). The host lays their fields out
// unaligned, so the records are packed.

#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/layout.h"

// CISP_CMD_CH_VIO_SET_CONFIG: a configuration list of `size` bytes follows the record.
struct [[gnu::packed]] sCIspCmdChVioConfigSet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t type;  // eCIspVioConfigType
    uint32_t size;
};
static_assert(sizeof(sCIspCmdChVioConfigSet) == 20);
ASSERT_OFFSET(sCIspCmdChVioConfigSet, type, 12);
ASSERT_OFFSET(sCIspCmdChVioConfigSet, size, 16);

// CISP_CMD_CH_VIO_SET_BLOB_SIZE.
struct [[gnu::packed]] sCIspCmdChVioBlobSizeSet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t size;
};
static_assert(sizeof(sCIspCmdChVioBlobSizeSet) == 16);
ASSERT_OFFSET(sCIspCmdChVioBlobSizeSet, size, 12);

// CISP_CMD_CH_VIO_SET_META_RESERVE.
struct [[gnu::packed]] sCIspCmdChVioMetaReserveSet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t reserve;
    uint32_t dumpSize;
};
static_assert(sizeof(sCIspCmdChVioMetaReserveSet) == 20);
ASSERT_OFFSET(sCIspCmdChVioMetaReserveSet, reserve, 12);
ASSERT_OFFSET(sCIspCmdChVioMetaReserveSet, dumpSize, 16);

// CISP_CMD_CH_VIO_GET_OUTPUT_SIZE: answers the output's size.
struct [[gnu::packed]] sCIspCmdChVioOutputSizeGet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t size;
};
static_assert(sizeof(sCIspCmdChVioOutputSizeGet) == 16);
ASSERT_OFFSET(sCIspCmdChVioOutputSizeGet, size, 12);

// CISP_CMD_CH_VIO_SET_ENABLE.
struct [[gnu::packed]] sCIspCmdChVioEnableSet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t enable;
};
static_assert(sizeof(sCIspCmdChVioEnableSet) == 16);
ASSERT_OFFSET(sCIspCmdChVioEnableSet, enable, 12);

// CISP_CMD_CH_VIO_INPUT_CONFIG_GET: the host's format, then the input as answered.
struct [[gnu::packed]] sCIspCmdChVioInputConfigGet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t format;  // only logged
    uint32_t width;
    uint32_t stride;  // bytes
    uint32_t height;
};
static_assert(sizeof(sCIspCmdChVioInputConfigGet) == 28);
ASSERT_OFFSET(sCIspCmdChVioInputConfigGet, format, 12);
ASSERT_OFFSET(sCIspCmdChVioInputConfigGet, width, 16);
ASSERT_OFFSET(sCIspCmdChVioInputConfigGet, stride, 20);
ASSERT_OFFSET(sCIspCmdChVioInputConfigGet, height, 24);

// CISP_CMD_CH_VIO_DOWN_SCALE_FACTOR_SET: a factor that is refused is answered as the one taken.
struct [[gnu::packed]] sCIspCmdChVioDownScaleFactorSet {
    sCIspControllerCmdHdrCh hdr;
    uint16_t factor;  // Q10: 1024 is 1
    uint8_t faceDetection;
};
static_assert(sizeof(sCIspCmdChVioDownScaleFactorSet) == 15);
ASSERT_OFFSET(sCIspCmdChVioDownScaleFactorSet, factor, 12);
ASSERT_OFFSET(sCIspCmdChVioDownScaleFactorSet, faceDetection, 14);
