#pragma once

// The host's commands to the vision outputs, the AI camera, highlight recovery, attention,
// depth and keypoints. The host lays their fields out unaligned, so the records are packed.

#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/geometry.h"
#include "camera/abi/layout.h"

// CISP_CMD_CH_AICAM_GET_OUTPUT_SIZE: the AI camera's result and working memory, in bytes.
struct [[gnu::packed]] sCIspCmdChAiCamOutputSize {
    sCIspControllerCmdHdrCh hdr;
    uint32_t outputBytes;
    uint32_t workBytes;
};
static_assert(sizeof(sCIspCmdChAiCamOutputSize) == 20);
ASSERT_OFFSET(sCIspCmdChAiCamOutputSize, outputBytes, 12);
ASSERT_OFFSET(sCIspCmdChAiCamOutputSize, workBytes, 16);

// CISP_CMD_CH_HR_ENABLE: highlight recovery of a use case.
struct [[gnu::packed]] sCIspCmdChHrEnable {
    sCIspControllerCmdHdrCh hdr;
    uint32_t useCase;
    uint32_t enable;
};
static_assert(sizeof(sCIspCmdChHrEnable) == 20);
ASSERT_OFFSET(sCIspCmdChHrEnable, useCase, 12);
ASSERT_OFFSET(sCIspCmdChHrEnable, enable, 16);

// CISP_CMD_CH_VISION_RES_ENABLE.
struct [[gnu::packed]] sCIspCmdChVisionResEnable {
    sCIspControllerCmdHdrCh hdr;
    uint8_t enable;
    uint8_t reserved13[3];
    uint32_t output;
};
static_assert(sizeof(sCIspCmdChVisionResEnable) == 20);
ASSERT_OFFSET(sCIspCmdChVisionResEnable, output, 16);

// CISP_CMD_CH_VISION_RES_CROP_SET.
struct [[gnu::packed]] sCIspCmdChVisionResCropSet {
    sCIspControllerCmdHdrCh hdr;
    sCIspRect rect;
    uint32_t output;
};
static_assert(sizeof(sCIspCmdChVisionResCropSet) == 32);
ASSERT_OFFSET(sCIspCmdChVisionResCropSet, rect, 12);
ASSERT_OFFSET(sCIspCmdChVisionResCropSet, output, 28);

// CISP_CMD_CH_VISION_RES_SIZE_SET; CISP_CMD_CH_PDE_OUTPUT_SIZE_SET is its first 16 bytes.
struct [[gnu::packed]] sCIspCmdChVisionResSizeSet {
    sCIspControllerCmdHdrCh hdr;
    uint16_t width;
    uint16_t height;
    uint32_t output;
};
static_assert(sizeof(sCIspCmdChVisionResSizeSet) == 20);
ASSERT_OFFSET(sCIspCmdChVisionResSizeSet, height, 14);
ASSERT_OFFSET(sCIspCmdChVisionResSizeSet, output, 16);

struct [[gnu::packed]] sCIspCmdChPdeOutputSizeSet {
    sCIspControllerCmdHdrCh hdr;
    uint16_t width;
    uint16_t height;
};
static_assert(sizeof(sCIspCmdChPdeOutputSizeSet) == 16);
ASSERT_OFFSET(sCIspCmdChPdeOutputSizeSet, height, 14);

// CISP_CMD_CH_ATTN_ONLINE_CUSTOM: an enable is followed by the host's custom block.
struct [[gnu::packed]] sCIspCmdChAttentionOnlineCustom {
    sCIspControllerCmdHdrCh hdr;
    uint32_t enable;
    uint32_t length;
};
static_assert(sizeof(sCIspCmdChAttentionOnlineCustom) == 20);
ASSERT_OFFSET(sCIspCmdChAttentionOnlineCustom, length, 16);

struct [[gnu::packed]] sCIspAttentionCustom {
    uint64_t version;
    float attentionThresholdScale;
    float irDistanceScale;
    float irDistanceOffset;
    uint8_t reserved20[108];
};
static_assert(sizeof(sCIspAttentionCustom) == 128);
ASSERT_OFFSET(sCIspAttentionCustom, attentionThresholdScale, 8);
ASSERT_OFFSET(sCIspAttentionCustom, irDistanceOffset, 16);

// CISP_CMD_CH_PDE_OUTPUT_ENABLE: the depth outputs of the preview and the still.
struct [[gnu::packed]] sCIspCmdChPdeOutputEnable {
    sCIspControllerCmdHdrCh hdr;
    uint8_t preview;
    uint8_t still;
};
static_assert(sizeof(sCIspCmdChPdeOutputEnable) == 14);
ASSERT_OFFSET(sCIspCmdChPdeOutputEnable, still, 13);

// CISP_CMD_CH_PDE_OUTPUT_CONFIG: the depth engine's output configuration, which this
// generation does not take apart.
struct [[gnu::packed]] sCIspCmdChPdeOutputConfig {
    sCIspControllerCmdHdrCh hdr;
    uint32_t config[3];
};
static_assert(sizeof(sCIspCmdChPdeOutputConfig) == 24);

// CISP_CMD_CH_VIS_ALG_PARAMETER: the stabilisation algorithm's parameters, refused here.
struct [[gnu::packed]] sCIspCmdChVisAlgParameter {
    sCIspControllerCmdHdrCh hdr;
    uint32_t parameters[4];
};
static_assert(sizeof(sCIspCmdChVisAlgParameter) == 28);

// CISP_CMD_CH_KEYPOINT_CONFIG_SET and _GET (which answers the four values in place).
struct [[gnu::packed]] sCIspCmdChKeyPointConfig {
    sCIspControllerCmdHdrCh hdr;
    uint16_t values[4];
};
static_assert(sizeof(sCIspCmdChKeyPointConfig) == 20);
ASSERT_OFFSET(sCIspCmdChKeyPointConfig, values, 12);
