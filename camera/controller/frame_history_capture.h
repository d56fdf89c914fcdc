#pragma once

// The host's request for frames of the frame history as stills: the frame of the capture command
// itself, and the same block inside a bracketing request. The block starts with the eight header
// bytes of a command frame.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "camera/abi/layout.h"
#include "camera/abi/unified_bracketing.h"
#include "camera/backend/FrameHistory/CFrameHistory.h"

struct sCIspCmdChFrameHistoryCapture {
    static constexpr size_t kFrames = 8;
    uint8_t header[8];
    uint32_t channelWord;  // bits 16-30: the request's tag; bit 31: the named channel serves it
    uint16_t retain;       // non-zero: the frames stay in the history
    uint16_t count;        // frames asked for
    uint16_t frameSetType;
    uint8_t reserved18[2];
    uint32_t timeStamp[2];  // 64 bits on a 4-byte boundary, low word first
    uint16_t requestType;
    struct {
        uint8_t index;
        uint8_t type;
    } frames[kFrames];
    // The bytes that the host sends: the record's alignment pads it beyond them.
    static constexpr size_t kBytes = 46;

    uint64_t TimeStamp() const { return uint64_t{timeStamp[1]} << 32 | timeStamp[0]; }
    uint32_t Tag() const { return (channelWord >> 16) & 0x7FFFu; }
};
static_assert(sizeof(sCIspCmdChFrameHistoryCapture) == 48);
ASSERT_OFFSET(sCIspCmdChFrameHistoryCapture, channelWord, 8);
ASSERT_OFFSET(sCIspCmdChFrameHistoryCapture, retain, 12);
ASSERT_OFFSET(sCIspCmdChFrameHistoryCapture, count, 14);
ASSERT_OFFSET(sCIspCmdChFrameHistoryCapture, frameSetType, 16);
ASSERT_OFFSET(sCIspCmdChFrameHistoryCapture, timeStamp, 20);
ASSERT_OFFSET(sCIspCmdChFrameHistoryCapture, requestType, 28);
ASSERT_OFFSET(sCIspCmdChFrameHistoryCapture, frames, 30);
static_assert(offsetof(sCIspCmdChFrameHistoryCapture, frames) + 16 ==
              sCIspCmdChFrameHistoryCapture::kBytes);

// The block of a capture command's frame, which holds its kBytes (the record's padding beyond
// them is not the host's).
inline sCIspCmdChFrameHistoryCapture FrameHistoryCaptureOf(const void* frame) {
    sCIspCmdChFrameHistoryCapture block{};
    std::memcpy(&block, frame, sCIspCmdChFrameHistoryCapture::kBytes);
    return block;
}

// The block that a bracketing request carries.
inline sCIspCmdChFrameHistoryCapture FrameHistoryCaptureOf(const sCIspFrameHistoryCaptureBlock& b) {
    static_assert(sizeof b == sCIspCmdChFrameHistoryCapture::kBytes);
    sCIspCmdChFrameHistoryCapture block{};
    std::memcpy(&block, &b, sizeof b);
    return block;
}

// The frame history's request for the block's first `count` frames (at most kFrames); the mode
// and the bracket tag are the caller's.
inline sFrameHistorySnapShot SnapShotOf(const sCIspCmdChFrameHistoryCapture& block, size_t count) {
    sFrameHistorySnapShot shot{};
    shot.retain = block.retain;
    shot.num = static_cast<uint16_t>(count);
    shot.fstype = block.frameSetType;
    shot.ts = block.TimeStamp();
    shot.rqtype = block.requestType;
    for (size_t i = 0; i < count && i < sCIspCmdChFrameHistoryCapture::kFrames; i++) {
        shot.frameIdx[i] = block.frames[i].index;
        shot.frameType[i] = block.frames[i].type;
    }
    return shot;
}
