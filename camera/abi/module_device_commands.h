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

// CISP_CMD_CH_CAMERA_APS_RECAL_SET: the size of the position loop's recalibration data, which
// follow the record.
struct [[gnu::packed]] sCIspCmdChApsRecalSet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t size;
};
static_assert(sizeof(sCIspCmdChApsRecalSet) == 16);
ASSERT_OFFSET(sCIspCmdChApsRecalSet, size, 12);

// CISP_CMD_CH_FOCUS_POSITION_SET: the lens position and how fast to reach it.
struct [[gnu::packed]] sCIspCmdChFocusPositionSet {
    sCIspControllerCmdHdrCh hdr;
    uint8_t mode;  // the capture filter's speed
    uint8_t reserved[3];
    uint32_t position;
};
static_assert(sizeof(sCIspCmdChFocusPositionSet) == 20);
ASSERT_OFFSET(sCIspCmdChFocusPositionSet, mode, 12);
ASSERT_OFFSET(sCIspCmdChFocusPositionSet, position, 16);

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

// CISP_CMD_CH_FACE_DETECTION_CONFIG_GET: the detector's state (0 idle, 1 enabled, 2 started),
// a second word reported as it is kept, the host's configuration word and the bytes of one
// face-detection buffer, whole cache lines.
struct [[gnu::packed]] sCIspCmdChFaceDetectionConfigGet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t state;
    uint32_t word2;
    uint32_t config;
    uint32_t bufferBytes;
};
static_assert(sizeof(sCIspCmdChFaceDetectionConfigGet) == 28);
ASSERT_OFFSET(sCIspCmdChFaceDetectionConfigGet, state, 0x0C);
ASSERT_OFFSET(sCIspCmdChFaceDetectionConfigGet, word2, 0x10);
ASSERT_OFFSET(sCIspCmdChFaceDetectionConfigGet, config, 0x14);
ASSERT_OFFSET(sCIspCmdChFaceDetectionConfigGet, bufferBytes, 0x18);

// CISP_CMD_CH_FACE_DETECTION_CONFIG_SET: the number of faces to find (answered as clamped), which
// is the channel's configuration word, and the switches of the face analysis: any of
// `analysis` on turns it on, `keep1B19` and `keep1B18` of 0 set those properties.
struct [[gnu::packed]] sCIspCmdChFaceDetectionConfigSet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t faces;
    uint8_t analysis[3];
    uint8_t keep1B19;
    uint8_t keep1B18;
};
static_assert(sizeof(sCIspCmdChFaceDetectionConfigSet) == 21);
ASSERT_OFFSET(sCIspCmdChFaceDetectionConfigSet, faces, 12);
ASSERT_OFFSET(sCIspCmdChFaceDetectionConfigSet, analysis, 16);
ASSERT_OFFSET(sCIspCmdChFaceDetectionConfigSet, keep1B19, 19);
ASSERT_OFFSET(sCIspCmdChFaceDetectionConfigSet, keep1B18, 20);

// CISP_CMD_CH_FACE_DETECTION_ENABLE: bit 0 the scene analysis's neural detector, bit 1 the face
// network; neither bit means both.
struct [[gnu::packed]] sCIspCmdChFaceDetectionEnable {
    sCIspControllerCmdHdrCh hdr;
    uint8_t mask;
};
static_assert(sizeof(sCIspCmdChFaceDetectionEnable) == 13);
ASSERT_OFFSET(sCIspCmdChFaceDetectionEnable, mask, 12);

// CISP_CMD_CH_FACE_DETECTION_IMAGE_ORIENTATION_SET.
struct [[gnu::packed]] sCIspCmdChFaceDetectionImageOrientationSet {
    sCIspControllerCmdHdrCh hdr;
    int32_t orientation;
};
static_assert(sizeof(sCIspCmdChFaceDetectionImageOrientationSet) == 16);
ASSERT_OFFSET(sCIspCmdChFaceDetectionImageOrientationSet, orientation, 12);

// CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_SET and _GET: the part of the picture the detector
// searches, in thousandths of the sensor's active area.
struct [[gnu::packed]] sCIspCmdChFaceDetectionWindow {
    sCIspControllerCmdHdrCh hdr;
    uint16_t x, y, width, height;
};
static_assert(sizeof(sCIspCmdChFaceDetectionWindow) == 20);
ASSERT_OFFSET(sCIspCmdChFaceDetectionWindow, x, 12);
ASSERT_OFFSET(sCIspCmdChFaceDetectionWindow, y, 14);
ASSERT_OFFSET(sCIspCmdChFaceDetectionWindow, width, 16);
ASSERT_OFFSET(sCIspCmdChFaceDetectionWindow, height, 18);

// ---- The flash LEDs and the torch --------------------------------------------------------------
// CISP_CMD_CH_LED_TORCH_ON takes a sCIspCmdChWord level, CISP_CMD_CH_LED_TORCH_MANUAL_SET a
// sCIspCmdChHalf, CISP_CMD_CH_LED_SELECT_ON a sCIspCmdChWord of four output levels, and
// CISP_CMD_CH_LED_NTC_STATUS_GET answers in a sCIspCmdChByte.

// CISP_CMD_CH_LED_TORCH_ON_INDICATOR.
struct [[gnu::packed]] sCIspCmdChLedIndicator {
    sCIspControllerCmdHdrCh hdr;
    uint8_t led;
    uint8_t mode;
    uint8_t brightness;
};
static_assert(sizeof(sCIspCmdChLedIndicator) == 15);
ASSERT_OFFSET(sCIspCmdChLedIndicator, brightness, 14);

// CISP_CMD_CH_LED_TORCH_COLOR_MODE_SET (mode 0 to 3), CISP_CMD_CH_LED_TORCH_CURRENTS_GET (the
// cool and the warm LED's mA, answered) and the four limits (which, value in 8.8).
struct [[gnu::packed]] sCIspCmdChLedPair {
    sCIspControllerCmdHdrCh hdr;
    uint16_t first;
    uint16_t second;
};
static_assert(sizeof(sCIspCmdChLedPair) == 16);
ASSERT_OFFSET(sCIspCmdChLedPair, second, 14);

// CISP_CMD_CH_LED_TOTAL_STROBE_OVERRIDE_SET: the pre-flash and the main-flash override, each LED
// in a half (1/256 mA and 1/256 A).
struct [[gnu::packed]] sCIspCmdChLedOverride {
    sCIspControllerCmdHdrCh hdr;
    uint32_t preFlash;
    uint32_t mainFlash;
};
static_assert(sizeof(sCIspCmdChLedOverride) == 20);
ASSERT_OFFSET(sCIspCmdChLedOverride, mainFlash, 16);

// CISP_CMD_CH_LED_COLOR_CONFIG_PARAMS_SET: `count` colour rows of 14 bytes follow the record.
struct [[gnu::packed]] sCIspCmdChLedColorConfig {
    static constexpr size_t kRowBytes = 14;
    sCIspControllerCmdHdrCh hdr;
    uint16_t minCCT;
    uint16_t maxCCT;
    uint16_t count;
};
static_assert(sizeof(sCIspCmdChLedColorConfig) == 18);
ASSERT_OFFSET(sCIspCmdChLedColorConfig, count, 16);

// CISP_CMD_CH_LED_LUMA_CONFIG_PARAMS_SET: `count` luminance rows of 6 bytes follow the record.
struct [[gnu::packed]] sCIspCmdChLedLumaConfig {
    static constexpr size_t kRowBytes = 6;
    sCIspControllerCmdHdrCh hdr;
    uint16_t scale2;
    uint16_t count;
};
static_assert(sizeof(sCIspCmdChLedLumaConfig) == 16);
ASSERT_OFFSET(sCIspCmdChLedLumaConfig, count, 14);

// CISP_CMD_CH_STATUS_LED_DEBUG_SET.
struct [[gnu::packed]] sCIspCmdChStatusLedDebug {
    sCIspControllerCmdHdrCh hdr;
    uint8_t on;
    uint8_t reserved13;
    uint16_t first;
    uint16_t second;
};
static_assert(sizeof(sCIspCmdChStatusLedDebug) == 18);
ASSERT_OFFSET(sCIspCmdChStatusLedDebug, first, 14);

// CISP_CMD_CH_LED_SET_EXT_STROBE_PARAMS and _GET: the external flash's 12-byte record.
struct [[gnu::packed]] sCIspCmdChExtStrobeParams {
    sCIspControllerCmdHdrCh hdr;
    uint8_t params[12];
};
static_assert(sizeof(sCIspCmdChExtStrobeParams) == 24);
ASSERT_OFFSET(sCIspCmdChExtStrobeParams, params, 12);
