#pragma once

// The host's commands to the crops, the front-end scaler and the back-end outputs. The host
// lays their fields out unaligned, so the records are packed.

#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/geometry.h"
#include "camera/abi/layout.h"

// A rectangle in pixels: CISP_CMD_CH_CROP_SET and _SCL1_SET, CISP_CMD_CH_SCALER_CROP_SET and
// _SCL1_SET, CISP_CMD_CH_FES_CROP_SET, CISP_CMD_CH_YCC_DMAOUT_CROP_SET,
// CISP_CMD_CH_YCC_CAPTURE_DMAOUT_CROP_SET and CISP_CMD_CH_PDE_CROP_SET; and
// CISP_CMD_CH_FES_CROP_SIZE_GET, which answers the front end's window and output size.
struct [[gnu::packed]] sCIspCmdChRect {
    sCIspControllerCmdHdrCh hdr;
    sCIspRect rect;
};
static_assert(sizeof(sCIspCmdChRect) == 28);
ASSERT_OFFSET(sCIspCmdChRect, rect, 12);

struct [[gnu::packed]] sCIspCmdChFesCropSizeGet {
    sCIspControllerCmdHdrCh hdr;
    sCIspRect crop;
    uint32_t outputWidth;
    uint32_t outputHeight;
};
static_assert(sizeof(sCIspCmdChFesCropSizeGet) == 36);
ASSERT_OFFSET(sCIspCmdChFesCropSizeGet, crop, 12);
ASSERT_OFFSET(sCIspCmdChFesCropSizeGet, outputWidth, 28);
ASSERT_OFFSET(sCIspCmdChFesCropSizeGet, outputHeight, 32);

// CISP_CMD_CH_CROP_GET and _SCL1_GET: the crop asked of the output and the picture it lies in.
struct [[gnu::packed]] sCIspCmdChCropGet {
    sCIspControllerCmdHdrCh hdr;
    sCIspRect crop;
    sCIspRect input;
};
static_assert(sizeof(sCIspCmdChCropGet) == 44);
ASSERT_OFFSET(sCIspCmdChCropGet, crop, 12);
ASSERT_OFFSET(sCIspCmdChCropGet, input, 28);

// A window in thousandths of the picture: CISP_CMD_CH_CAMERA_CONTROL_ROI_SET and
// CISP_CMD_TOVRA_CH_ROW_COL_SUM_WINDOW_PARAM_SET.
struct [[gnu::packed]] sCIspCmdChNormalizedRect {
    sCIspControllerCmdHdrCh hdr;
    sCIspRectNormalized window;
};
static_assert(sizeof(sCIspCmdChNormalizedRect) == 20);
ASSERT_OFFSET(sCIspCmdChNormalizedRect, window, 12);

// CISP_CMD_CH_FES_OUTPUT_SIZE_SET.
struct [[gnu::packed]] sCIspCmdChSize {
    sCIspControllerCmdHdrCh hdr;
    uint32_t width;
    uint32_t height;
};
static_assert(sizeof(sCIspCmdChSize) == 20);
ASSERT_OFFSET(sCIspCmdChSize, width, 12);
ASSERT_OFFSET(sCIspCmdChSize, height, 16);

// CISP_CMD_CH_YCC_CAPTURE_DMAOUT_CONFIG_SET: the still's YCC buffer.
struct [[gnu::packed]] sCIspCmdChYccCaptureDmaOutConfig {
    sCIspControllerCmdHdrCh hdr;
    uint32_t stride;  // bytes
    uint32_t range;
    uint32_t height;
};
static_assert(sizeof(sCIspCmdChYccCaptureDmaOutConfig) == 24);
ASSERT_OFFSET(sCIspCmdChYccCaptureDmaOutConfig, stride, 12);
ASSERT_OFFSET(sCIspCmdChYccCaptureDmaOutConfig, range, 16);
ASSERT_OFFSET(sCIspCmdChYccCaptureDmaOutConfig, height, 20);

// CISP_CMD_CH_YCC_DMAOUT_CONFIG_SET: the stream's YCC buffers and their format. Newer hosts add
// the compression (`sCIspYccCompression`).
struct [[gnu::packed]] sCIspCmdChYccDmaOutConfig {
    sCIspControllerCmdHdrCh hdr;
    uint32_t stride;  // bytes
    uint32_t range;
    uint32_t height;
    uint32_t format;
};
static_assert(sizeof(sCIspCmdChYccDmaOutConfig) == 28);
ASSERT_OFFSET(sCIspCmdChYccDmaOutConfig, range, 16);
ASSERT_OFFSET(sCIspCmdChYccDmaOutConfig, height, 20);
ASSERT_OFFSET(sCIspCmdChYccDmaOutConfig, format, 24);

struct [[gnu::packed]] sCIspYccCompression {
    uint8_t compressed;
    uint8_t reserved[3];
};
static_assert(sizeof(sCIspYccCompression) == 4);

// CISP_CMD_CH_SCALER_CHROMA_SAMPLE_OFFSET_SET.
struct [[gnu::packed]] sCIspCmdChChromaSampleOffset {
    sCIspControllerCmdHdrCh hdr;
    uint8_t first;
    uint8_t second;
    uint16_t reserved14;
    uint32_t output;
};
static_assert(sizeof(sCIspCmdChChromaSampleOffset) == 20);
ASSERT_OFFSET(sCIspCmdChChromaSampleOffset, second, 13);
ASSERT_OFFSET(sCIspCmdChChromaSampleOffset, output, 16);

// CISP_CMD_CH_OUTPUT_ENABLE: output 0 or 1 of the back-end scalers, or 2, the YCC output.
struct [[gnu::packed]] sCIspCmdChOutputEnable {
    sCIspControllerCmdHdrCh hdr;
    uint32_t output;
    uint8_t enable;
};
static_assert(sizeof(sCIspCmdChOutputEnable) == 17);
ASSERT_OFFSET(sCIspCmdChOutputEnable, enable, 16);

// CISP_CMD_CH_BES_OUTPUT_VALID_RECT_GET: the back end's input and output geometry; the answer is
// the part of the output that the geometric correction fills.
struct [[gnu::packed]] sCIspCmdChBesOutputValidRectGet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t rawWidth;
    uint32_t rawHeight;
    uint16_t gdcWord[2];
    sBTRect mapped;  // the back end's input rectangle
    sBTRect rect;    // its x and y the margins on each side, its size the output's
    uint32_t outWidth;
    uint32_t outHeight;
    uint32_t configWord;
    sCIspRect valid;
};
static_assert(sizeof(sCIspCmdChBesOutputValidRectGet) == 84);
ASSERT_OFFSET(sCIspCmdChBesOutputValidRectGet, rawHeight, 16);
ASSERT_OFFSET(sCIspCmdChBesOutputValidRectGet, gdcWord, 20);
ASSERT_OFFSET(sCIspCmdChBesOutputValidRectGet, mapped, 24);
ASSERT_OFFSET(sCIspCmdChBesOutputValidRectGet, rect, 40);
ASSERT_OFFSET(sCIspCmdChBesOutputValidRectGet, outWidth, 56);
ASSERT_OFFSET(sCIspCmdChBesOutputValidRectGet, outHeight, 60);
ASSERT_OFFSET(sCIspCmdChBesOutputValidRectGet, configWord, 64);
ASSERT_OFFSET(sCIspCmdChBesOutputValidRectGet, valid, 68);
