#pragma once

// The host's unified bracketing requests (CISP_CMD_CH_UNIFIED_BRACKETING_PARAMS_SET and its
// two-camera and multi-camera forms): each bracket says how its camera finds the bracket's
// exposure from the metered one, and what kind of frame the capture makes of it. All three
// frames open alike: the channel word, the count, the focus request, then the brackets, and the
// frame-history capture block (the capture command's own frame, 46 bytes) behind them.

#include <cstddef>
#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/geometry.h"
#include "camera/abi/layout.h"

inline constexpr size_t kCIspUnifiedBrackets = 12;

// The frame-history capture block that a bracketing request carries: the capture command's own
// frame, whose fields the capture reads whole. Byte 40, the index byte of its sixth frame pair, is
// what the bracketing requests read as the block's enable.
struct [[gnu::packed]] sCIspFrameHistoryCaptureBlock {
    uint8_t fields[40];
    uint8_t enable;
    uint8_t rest[5];
};
static_assert(sizeof(sCIspFrameHistoryCaptureBlock) == 46);
ASSERT_OFFSET(sCIspFrameHistoryCaptureBlock, enable, 40);

// One bracket of one camera. The host lays the requests out unaligned, so the records are packed.
struct [[gnu::packed]] sCIspUnifiedBracket {
    int16_t evRatio;         // Q8 EV: the bracket's bias from the metered exposure
    int16_t secondaryRatio;  // Q8 EV: what the host asks of the short exposure (logged only)
    uint8_t exposureType;    // 0: the bracket table; 1: the gain table; 3: the target rule
    uint8_t secondaryType;   // non-zero: the short exposure follows the bracket's bias
    uint8_t captureType;     // the capture's property of the bracket's frame
    uint8_t pattern;         // the infrared slave's projector pattern (slave entries only)
};
static_assert(sizeof(sCIspUnifiedBracket) == 8);
ASSERT_OFFSET(sCIspUnifiedBracket, secondaryRatio, 2);
ASSERT_OFFSET(sCIspUnifiedBracket, exposureType, 4);
ASSERT_OFFSET(sCIspUnifiedBracket, secondaryType, 5);
ASSERT_OFFSET(sCIspUnifiedBracket, captureType, 6);
ASSERT_OFFSET(sCIspUnifiedBracket, pattern, 7);

// What every form opens with.
struct [[gnu::packed]] sCIspUnifiedBracketingHead {
    sCIspControllerCmdHdr hdr;
    int32_t channelWord;  // negative: every camera of the group; bits 16-30 their mask
    uint16_t count;       // brackets; more than twelve are cut to twelve
    uint16_t focusWindow;
    uint32_t focusTimeOutMs;  // below 1: the lens stays where it is
    sCIspRectNormalized focusRect;
};
static_assert(sizeof(sCIspUnifiedBracketingHead) == 28);
ASSERT_OFFSET(sCIspUnifiedBracketingHead, channelWord, 8);
ASSERT_OFFSET(sCIspUnifiedBracketingHead, count, 12);
ASSERT_OFFSET(sCIspUnifiedBracketingHead, focusWindow, 14);
ASSERT_OFFSET(sCIspUnifiedBracketingHead, focusTimeOutMs, 16);
ASSERT_OFFSET(sCIspUnifiedBracketingHead, focusRect, 20);

// CISP_CMD_CH_UNIFIED_BRACKETING_PARAMS_SET: one camera.
struct [[gnu::packed]] sCIspCmdChUnifiedBracketing {
    sCIspUnifiedBracketingHead head;
    sCIspUnifiedBracket brackets[kCIspUnifiedBrackets];
    sCIspFrameHistoryCaptureBlock capture;
    uint8_t reserved170[2];
};
static_assert(sizeof(sCIspCmdChUnifiedBracketing) == 172);
ASSERT_OFFSET(sCIspCmdChUnifiedBracketing, brackets, 28);
ASSERT_OFFSET(sCIspCmdChUnifiedBracketing, capture, 124);

// CISP_CMD_CH_DUAL_UNIFIED_BRACKETING_PARAMS_SET: the master's brackets, then those of the other
// camera of its group.
struct [[gnu::packed]] sCIspCmdChDualUnifiedBracketing {
    sCIspUnifiedBracketingHead head;
    sCIspUnifiedBracket master[kCIspUnifiedBrackets];
    sCIspUnifiedBracket slave[kCIspUnifiedBrackets];
    sCIspFrameHistoryCaptureBlock capture;
    uint8_t reserved266[2];
};
static_assert(sizeof(sCIspCmdChDualUnifiedBracketing) == 268);
ASSERT_OFFSET(sCIspCmdChDualUnifiedBracketing, slave, 124);
ASSERT_OFFSET(sCIspCmdChDualUnifiedBracketing, capture, 220);

// One bracket of one camera of a multi-camera request.
struct [[gnu::packed]] sCIspMultiUnifiedBracket {
    int16_t pattern;     // the projector pattern of the infrared camera's bracket
    int16_t evRatio;     // Q8 EV
    uint8_t targetType;  // 0: the bracket table; 2: the exposure and gain below; else the camera's
    uint8_t secondaryType;  // non-zero: the short exposure follows the bracket's bias
    uint8_t secondaryOption;
    uint8_t focusWait;  // the lens moves for this bracket: its frame waits for it
    float gain;         // linear
    float exposureUs;
    uint32_t snapToFlicker;  // the exposure is rounded to whole flicker periods
    uint32_t reflow;         // handed to the bracket with the white balance's reflow word
    uint32_t whiteBalance;
};
static_assert(sizeof(sCIspMultiUnifiedBracket) == 28);
ASSERT_OFFSET(sCIspMultiUnifiedBracket, evRatio, 2);
ASSERT_OFFSET(sCIspMultiUnifiedBracket, targetType, 4);
ASSERT_OFFSET(sCIspMultiUnifiedBracket, secondaryOption, 6);
ASSERT_OFFSET(sCIspMultiUnifiedBracket, focusWait, 7);
ASSERT_OFFSET(sCIspMultiUnifiedBracket, gain, 8);
ASSERT_OFFSET(sCIspMultiUnifiedBracket, exposureUs, 12);
ASSERT_OFFSET(sCIspMultiUnifiedBracket, snapToFlicker, 16);
ASSERT_OFFSET(sCIspMultiUnifiedBracket, reflow, 20);
ASSERT_OFFSET(sCIspMultiUnifiedBracket, whiteBalance, 24);

struct [[gnu::packed]] sCIspMultiUnifiedCamera {
    uint32_t cameraType;  // 0, 1, 4: the camera of that channel; 3: the infrared camera
    sCIspMultiUnifiedBracket brackets[kCIspUnifiedBrackets];
    uint8_t captureType[kCIspUnifiedBrackets];
};
static_assert(sizeof(sCIspMultiUnifiedCamera) == 352);
ASSERT_OFFSET(sCIspMultiUnifiedCamera, brackets, 4);
ASSERT_OFFSET(sCIspMultiUnifiedCamera, captureType, 340);

inline constexpr size_t kCIspMultiUnifiedCameras = 3;

// CISP_CMD_CH_MULTI_UNIFIED_BRACKETING_PARAMS_SET: up to three cameras, each with its brackets.
struct [[gnu::packed]] sCIspCmdChMultiUnifiedBracketing {
    sCIspUnifiedBracketingHead head;
    uint16_t cameraCount;  // 1 to 3
    uint16_t reserved30;
    sCIspMultiUnifiedCamera cameras[kCIspMultiUnifiedCameras];
    sCIspFrameHistoryCaptureBlock capture;
    uint8_t reserved1134[2];
};
static_assert(sizeof(sCIspCmdChMultiUnifiedBracketing) == 1136);
ASSERT_OFFSET(sCIspCmdChMultiUnifiedBracketing, cameraCount, 28);
ASSERT_OFFSET(sCIspCmdChMultiUnifiedBracketing, cameras, 32);
ASSERT_OFFSET(sCIspCmdChMultiUnifiedBracketing, capture, 1088);
