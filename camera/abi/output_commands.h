#pragma once

// The host's channel commands of the outputs: the configuration of the main, second-scaler and
// still-capture outputs, the capture crop, the preview stream and the auxiliary scaler's pyramid.
// The host lays their fields out unaligned, so the records are packed.

#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/layout.h"

// CISP_CMD_CH_OUTPUT_CONFIG_SET, CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET and
// CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET. `bufferWidth` is in the frame only when it is 56 bytes
// long; a shorter one takes the width.
struct [[gnu::packed]] sCIspCmdChOutputConfigSet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t width;
    uint32_t height;
    uint32_t range;
    uint32_t format;
    uint32_t stride[3];
    uint32_t paddingRows;
    uint32_t bufferHeight;
    uint8_t compression;
    uint8_t reserved49[3];
    uint32_t bufferWidth;
};
static_assert(sizeof(sCIspCmdChOutputConfigSet) == 56);
ASSERT_OFFSET(sCIspCmdChOutputConfigSet, width, 12);
ASSERT_OFFSET(sCIspCmdChOutputConfigSet, height, 16);
ASSERT_OFFSET(sCIspCmdChOutputConfigSet, range, 20);
ASSERT_OFFSET(sCIspCmdChOutputConfigSet, format, 24);
ASSERT_OFFSET(sCIspCmdChOutputConfigSet, stride, 28);
ASSERT_OFFSET(sCIspCmdChOutputConfigSet, paddingRows, 40);
ASSERT_OFFSET(sCIspCmdChOutputConfigSet, bufferHeight, 44);
ASSERT_OFFSET(sCIspCmdChOutputConfigSet, compression, 48);
ASSERT_OFFSET(sCIspCmdChOutputConfigSet, bufferWidth, 52);

// CISP_CMD_CH_OUTPUT_CONFIG_GET and CISP_CMD_CH_OUTPUT_CONFIG_SCL1_GET's answer: the format before
// the range. The last two words are answered only to a frame of 56 bytes.
struct [[gnu::packed]] sCIspCmdChOutputConfigGet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t width;
    uint32_t height;
    uint32_t format;
    uint32_t range;
    uint32_t stride[3];
    uint32_t paddingRows;
    uint32_t bufferHeight;
    uint32_t reserved48;
    uint32_t bufferWidth;
};
static_assert(sizeof(sCIspCmdChOutputConfigGet) == 56);
ASSERT_OFFSET(sCIspCmdChOutputConfigGet, width, 12);
ASSERT_OFFSET(sCIspCmdChOutputConfigGet, height, 16);
ASSERT_OFFSET(sCIspCmdChOutputConfigGet, format, 20);
ASSERT_OFFSET(sCIspCmdChOutputConfigGet, range, 24);
ASSERT_OFFSET(sCIspCmdChOutputConfigGet, stride, 28);
ASSERT_OFFSET(sCIspCmdChOutputConfigGet, paddingRows, 40);
ASSERT_OFFSET(sCIspCmdChOutputConfigGet, bufferHeight, 44);
ASSERT_OFFSET(sCIspCmdChOutputConfigGet, reserved48, 48);
ASSERT_OFFSET(sCIspCmdChOutputConfigGet, bufferWidth, 52);

// CISP_CMD_CH_CAPTURE_OUTPUT_CROP_SET/GET.
struct [[gnu::packed]] sCIspCmdChCaptureCrop {
    sCIspControllerCmdHdrCh hdr;
    uint32_t x;
    uint32_t y;
    uint32_t width;
    uint32_t height;
};
static_assert(sizeof(sCIspCmdChCaptureCrop) == 28);
ASSERT_OFFSET(sCIspCmdChCaptureCrop, x, 12);
ASSERT_OFFSET(sCIspCmdChCaptureCrop, y, 16);
ASSERT_OFFSET(sCIspCmdChCaptureCrop, width, 20);
ASSERT_OFFSET(sCIspCmdChCaptureCrop, height, 24);

// CISP_CMD_CH_PREVIEW_STREAM_SET.
struct [[gnu::packed]] sCIspCmdChPreviewStream {
    sCIspControllerCmdHdrCh hdr;
    uint32_t stream;
};
static_assert(sizeof(sCIspCmdChPreviewStream) == 16);
ASSERT_OFFSET(sCIspCmdChPreviewStream, stream, 12);

// CISP_CMD_CH_AUXSCL_PYR_CONFIG_SET: the pyramid's two switches and its level.
struct [[gnu::packed]] sCIspCmdChAuxSclPyrConfig {
    sCIspControllerCmdHdrCh hdr;
    uint8_t pyramid[3];
};
static_assert(sizeof(sCIspCmdChAuxSclPyrConfig) == 15);
ASSERT_OFFSET(sCIspCmdChAuxSclPyrConfig, pyramid, 12);
