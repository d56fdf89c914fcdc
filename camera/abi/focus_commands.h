#pragma once

// The host's focus commands that the camera's focus filters keep as the host laid them out.

#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/layout.h"

// The focus-now request (44 bytes from the command frame's start).
struct sCIspCmdTovraChAFFocusNow {
    sCIspControllerCmdHdrCh hdr;
    uint8_t usePdaf;  // Non-zero: phase detection first.
    uint8_t lockWhenDone;
    uint8_t reserved14[2];
    uint32_t timeLimit;   // Milliseconds.
    int32_t subjectMode;  // 2 and above: the face-detection focus statistics on.
    uint32_t cbafMode;    // 1 single-shot, 2 peak tracking.
    uint8_t reserved28[4];
    uint32_t captureIntent;  // 0 photo, 1 and 2 video.
    uint8_t lensMotionSpeedHint;
    uint8_t reserved37[3];
    uint32_t requestId;
};
static_assert(sizeof(sCIspCmdTovraChAFFocusNow) == 44);
ASSERT_OFFSET(sCIspCmdTovraChAFFocusNow, usePdaf, 12);
ASSERT_OFFSET(sCIspCmdTovraChAFFocusNow, lockWhenDone, 13);
ASSERT_OFFSET(sCIspCmdTovraChAFFocusNow, timeLimit, 16);
ASSERT_OFFSET(sCIspCmdTovraChAFFocusNow, subjectMode, 20);
ASSERT_OFFSET(sCIspCmdTovraChAFFocusNow, cbafMode, 24);
ASSERT_OFFSET(sCIspCmdTovraChAFFocusNow, captureIntent, 32);
ASSERT_OFFSET(sCIspCmdTovraChAFFocusNow, lensMotionSpeedHint, 36);
ASSERT_OFFSET(sCIspCmdTovraChAFFocusNow, requestId, 40);
