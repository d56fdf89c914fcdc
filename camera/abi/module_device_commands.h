#pragma once

// The host's commands of the camera module's devices beside its sensor that the channel serves
// itself and that carry a payload: the stabiliser's bias compensation, the focus actuator's DAC
// clamp and the closed-loop focus's manual offset, kept as the capture's properties, and the face
// detector's input and image orientation. The host lays their fields out unaligned, so the
// records are packed.

#include <cstddef>
#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/layout.h"

// CISP_CMD_CH_OIS_ABWC_PARAM_SET and _GET: the six words of the bias compensation.
struct [[gnu::packed]] sCIspCmdChStabiliserBias {
    static constexpr size_t kWords = 6;
    sCIspControllerCmdHdrCh hdr;
    uint32_t word[kWords];
};
static_assert(sizeof(sCIspCmdChStabiliserBias) == 36);
ASSERT_OFFSET(sCIspCmdChStabiliserBias, word, 12);

// CISP_CMD_CH_DAC_CLAMP_ENABLE_SET.
struct [[gnu::packed]] sCIspCmdChDacClampEnableSet {
    sCIspControllerCmdHdrCh hdr;
    uint8_t enable;
};
static_assert(sizeof(sCIspCmdChDacClampEnableSet) == 13);
ASSERT_OFFSET(sCIspCmdChDacClampEnableSet, enable, 12);

// CISP_CMD_CH_APS_OFFSET_MANUAL_SET.
struct [[gnu::packed]] sCIspCmdChApsOffsetManualSet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t offset;
};
static_assert(sizeof(sCIspCmdChApsOffsetManualSet) == 16);
ASSERT_OFFSET(sCIspCmdChApsOffsetManualSet, offset, 12);

// CISP_CMD_CH_FACE_DETECTION_INPUT_SET: the detector's two input words, kept for the channel.
struct [[gnu::packed]] sCIspCmdChFaceDetectionInputSet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t input[2];
};
static_assert(sizeof(sCIspCmdChFaceDetectionInputSet) == 20);
ASSERT_OFFSET(sCIspCmdChFaceDetectionInputSet, input, 12);

// CISP_CMD_CH_FACE_DETECTION_IMAGE_ORIENTATION_SET.
struct [[gnu::packed]] sCIspCmdChFaceDetectionImageOrientationSet {
    sCIspControllerCmdHdrCh hdr;
    int32_t orientation;
};
static_assert(sizeof(sCIspCmdChFaceDetectionImageOrientationSet) == 16);
ASSERT_OFFSET(sCIspCmdChFaceDetectionImageOrientationSet, orientation, 12);
