#pragma once

// The host's focus commands that the camera's focus filters keep as the host laid them out.

#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/focus_history.h"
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

// The matrix mode's last selection, as the host reads it.
struct [[gnu::packed]] sCIspCmdTovraChAFMatrixModeDebugGet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t windowPosition[16];  // each window's best lens position
    uint8_t windowWeight[16];
    uint8_t windowIndex[16];
    uint16_t scanPositions[20];
    uint64_t windowScores[320];  // 16 windows x 20 positions
    uint16_t selectedPosition;
    uint16_t windowCount;
    uint16_t positionCount;
};
static_assert(sizeof(sCIspCmdTovraChAFMatrixModeDebugGet) == 2714);
ASSERT_OFFSET(sCIspCmdTovraChAFMatrixModeDebugGet, windowPosition, 12);
ASSERT_OFFSET(sCIspCmdTovraChAFMatrixModeDebugGet, windowWeight, 76);
ASSERT_OFFSET(sCIspCmdTovraChAFMatrixModeDebugGet, windowIndex, 92);
ASSERT_OFFSET(sCIspCmdTovraChAFMatrixModeDebugGet, scanPositions, 108);
ASSERT_OFFSET(sCIspCmdTovraChAFMatrixModeDebugGet, windowScores, 148);
ASSERT_OFFSET(sCIspCmdTovraChAFMatrixModeDebugGet, selectedPosition, 2708);
ASSERT_OFFSET(sCIspCmdTovraChAFMatrixModeDebugGet, windowCount, 2710);
ASSERT_OFFSET(sCIspCmdTovraChAFMatrixModeDebugGet, positionCount, 2712);

// The last search: its count, its lens positions in frame order and each window's scores.
struct [[gnu::packed]] sCIspCmdTovraChAFScanHistoryGet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t count;
    uint16_t positions[256];
    sCIspAFScoreHistory histories[16];
};
static_assert(sizeof(sCIspCmdTovraChAFScanHistoryGet) == 528 + 16 * 2052);
ASSERT_OFFSET(sCIspCmdTovraChAFScanHistoryGet, count, 12);
ASSERT_OFFSET(sCIspCmdTovraChAFScanHistoryGet, positions, 16);
ASSERT_OFFSET(sCIspCmdTovraChAFScanHistoryGet, histories, 528);
