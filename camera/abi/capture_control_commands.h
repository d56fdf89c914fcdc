#pragma once

// The host's capture-control commands that carry a payload: the sensor's ISO characterisation and
// error counts, the still's preparation, the replay and its switches, the camera's controls, the
// device storage, the shading polynomial and the frame history. The host lays their fields out
// unaligned, so the records are packed.

#include <cstddef>
#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/layout.h"

// CISP_CMD_CH_ISO_PARAMS_SET and CISP_CMD_CH_ISO_PARAMS_GET (which answers the entry).
struct [[gnu::packed]] sCIspCmdChIsoParams {
    sCIspControllerCmdHdrCh hdr;
    uint32_t index;
    uint32_t entry[2];
};
static_assert(sizeof(sCIspCmdChIsoParams) == 24);
ASSERT_OFFSET(sCIspCmdChIsoParams, index, 12);
ASSERT_OFFSET(sCIspCmdChIsoParams, entry, 16);

// CISP_CMD_CH_CAMERA_ERR_COUNT_GET.
struct [[gnu::packed]] sCIspCmdChCameraErrCountGet {
    sCIspControllerCmdHdrCh hdr;
    uint16_t source;
    uint8_t reserved14[2];
    uint32_t count;  // answered
};
static_assert(sizeof(sCIspCmdChCameraErrCountGet) == 20);
ASSERT_OFFSET(sCIspCmdChCameraErrCountGet, source, 12);
ASSERT_OFFSET(sCIspCmdChCameraErrCountGet, count, 16);

// A switch of one byte: CISP_CMD_CH_YUV_REPLAY_ENABLE, CISP_CMD_CH_QUADRA_FULL_RES_CAPTURE_CONFIG,
// CISP_CMD_CH_OIS_EXTENDED_STROKE_SET and CISP_CMD_CH_OUT_OF_BOUND_DEPTH_ENABLE.
struct [[gnu::packed]] sCIspCmdChCaptureSwitch {
    sCIspControllerCmdHdrCh hdr;
    uint8_t enable;
};
static_assert(sizeof(sCIspCmdChCaptureSwitch) == 13);
ASSERT_OFFSET(sCIspCmdChCaptureSwitch, enable, 12);

// CISP_CMD_CH_CAMERA_ALIGNMENT_CAL_SET: the calibration's size, then its bytes.
struct [[gnu::packed]] sCIspCmdChCameraAlignmentCalSet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t size;
};
static_assert(sizeof(sCIspCmdChCameraAlignmentCalSet) == 16);
ASSERT_OFFSET(sCIspCmdChCameraAlignmentCalSet, size, 12);

// CISP_CMD_CH_CAMERA_CONTROL.
struct [[gnu::packed]] sCIspCmdChCameraControl {
    sCIspControllerCmdHdrCh hdr;
    uint32_t control;
    uint32_t value;
};
static_assert(sizeof(sCIspCmdChCameraControl) == 20);
ASSERT_OFFSET(sCIspCmdChCameraControl, control, 12);
ASSERT_OFFSET(sCIspCmdChCameraControl, value, 16);

// CISP_CMD_CH_DEVICE_NVM_GET: the device and the bytes asked for; the answer is the bytes read,
// then the bytes.
struct [[gnu::packed]] sCIspCmdChDeviceNvmGet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t device;
    uint32_t size;
    uint32_t read;  // answered
};
static_assert(sizeof(sCIspCmdChDeviceNvmGet) == 24);
ASSERT_OFFSET(sCIspCmdChDeviceNvmGet, device, 12);
ASSERT_OFFSET(sCIspCmdChDeviceNvmGet, size, 16);
ASSERT_OFFSET(sCIspCmdChDeviceNvmGet, read, 20);

// CISP_CMD_CH_LSC_POLYNOMIAL_COEFF_GET: the host sends the index; the answer is the seven
// coefficients, scaled by 2^56.
struct [[gnu::packed]] sCIspCmdChLscPolynomialCoeffGet {
    sCIspControllerCmdHdrCh hdr;
    uint16_t index;
    uint8_t reserved14[2];
    uint64_t coefficients[7];  // answered

    // The bytes that the host sends: up to the index.
    static constexpr uint16_t kRequest = 14;
};
static_assert(sizeof(sCIspCmdChLscPolynomialCoeffGet) == 72);
ASSERT_OFFSET(sCIspCmdChLscPolynomialCoeffGet, index, 12);
ASSERT_OFFSET(sCIspCmdChLscPolynomialCoeffGet, coefficients, 16);
static_assert(offsetof(sCIspCmdChLscPolynomialCoeffGet, reserved14) ==
              sCIspCmdChLscPolynomialCoeffGet::kRequest);

// CISP_CMD_CH_FRAMEHISTORY_DEPTH_SET.
struct [[gnu::packed]] sCIspCmdChFrameHistoryDepthSet {
    sCIspControllerCmdHdrCh hdr;
    uint16_t depth;
    uint16_t second;
};
static_assert(sizeof(sCIspCmdChFrameHistoryDepthSet) == 16);
ASSERT_OFFSET(sCIspCmdChFrameHistoryDepthSet, depth, 12);
ASSERT_OFFSET(sCIspCmdChFrameHistoryDepthSet, second, 14);

// CISP_CMD_CH_FRAMEHISTORY_PTS_RANGE_GET: the answer.
struct [[gnu::packed]] sCIspCmdChFrameHistoryPtsRangeGet {
    sCIspControllerCmdHdrCh hdr;
    uint64_t oldest;
    uint64_t newest;
};
static_assert(sizeof(sCIspCmdChFrameHistoryPtsRangeGet) == 28);
ASSERT_OFFSET(sCIspCmdChFrameHistoryPtsRangeGet, oldest, 12);
ASSERT_OFFSET(sCIspCmdChFrameHistoryPtsRangeGet, newest, 20);

// A host buffer of a request: its size, stride, payload and bus address.
struct [[gnu::packed]] sCIspHostBufferStrided {
    uint32_t size;
    uint32_t stride;
    uint32_t payload;
    uint64_t address;
};
static_assert(sizeof(sCIspHostBufferStrided) == 20);
ASSERT_OFFSET(sCIspHostBufferStrided, payload, 8);
ASSERT_OFFSET(sCIspHostBufferStrided, address, 12);

// A host buffer of a request without a stride.
struct [[gnu::packed]] sCIspHostBuffer {
    uint32_t size;
    uint32_t payload;
    uint64_t address;
};
static_assert(sizeof(sCIspHostBuffer) == 16);
ASSERT_OFFSET(sCIspHostBuffer, payload, 4);
ASSERT_OFFSET(sCIspHostBuffer, address, 8);

// CISP_CMD_CH_REPLAY: a name of up to 255 characters, the frame count, loop-back and the input
// option at least.
struct [[gnu::packed]] sCIspCmdChReplay {
    static constexpr size_t kNameBytes = 256;
    sCIspControllerCmdHdrCh hdr;
    char name[kNameBytes];
    uint32_t count;
    uint32_t loopBack;
    uint32_t option;
};
static_assert(sizeof(sCIspCmdChReplay) == 280);
ASSERT_OFFSET(sCIspCmdChReplay, name, 12);
ASSERT_OFFSET(sCIspCmdChReplay, count, 268);
ASSERT_OFFSET(sCIspCmdChReplay, loopBack, 272);
ASSERT_OFFSET(sCIspCmdChReplay, option, 276);

// What may follow a replay's record: the second name, then the host's raw and metadata buffers.
struct [[gnu::packed]] sCIspCmdChReplayTail {
    char secondName[sCIspCmdChReplay::kNameBytes];
    sCIspHostBufferStrided raw;
    sCIspHostBuffer meta;
};
static_assert(sizeof(sCIspCmdChReplayTail) == 292);
ASSERT_OFFSET(sCIspCmdChReplayTail, raw, 256);
ASSERT_OFFSET(sCIspCmdChReplayTail, meta, 276);
