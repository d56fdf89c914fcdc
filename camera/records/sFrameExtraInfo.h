#pragma once

// What travels beside a frame's buffers from filter to filter.

#include <cstddef>
#include <cstdint>

#include "camera/abi/layout.h"

// The places in a frame's buffer list. Any but the first two may be empty.
enum eFrameBuffer : size_t {
    kFrameBufferImage = 0,
    kFrameBufferMetaData = 1,            // sMetaData
    kFrameBufferHostMetaData = 2,        // sCIspMetaDataShared
    kFrameBufferSecondHostMetaData = 3,  // To the statistics filter: the HR settings instead.
    kFrameBufferLensShading = 4,
    kFrameBufferRawReference = 5,
    kFrameBufferStatsSide0 = 6,
    kFrameBufferStatsSide1 = 7,   // With HR on, the thumbnail instead.
    kFrameBufferSecondImage = 8,  // The SIFR or the split phase-detection image.
    kFrameBufferHeldLensShading = 9,
    kFrameBufferCount = 10,
};

enum class eImageCaptureType : uint8_t { Preview = 0, Still = 2, Regenerated = 3 };

// `sFrameExtraInfo::flags`
inline constexpr uint8_t kFrameFlagRetain = 1 << 0;       // The flow withholds the input buffer.
inline constexpr uint8_t kFrameFlagReplacedLTM = 1 << 1;  // Also `repLTMBuf`, `useEntryLtm`.
inline constexpr uint8_t kFrameFlagHueMap = 1 << 2;
inline constexpr uint8_t kFrameFlagHalfResOut = 1 << 3;  // The flow checks its reserve.
// To the preview flow: defer this step's jobs. To the still flow: HR is on. From the frame history:
// no hue map.
inline constexpr uint8_t kFrameFlagDefer = 1 << 4;

// The data block of a frame's message, from capture to the flows.
struct sFrameExtraInfo {
    uint32_t frameNumber;
    uint16_t srcWidth;
    uint16_t srcHeight;
    uint32_t altFrame;  // The register bank, 0 or 1. Also `parity`.

    // Semaphores of the sender, 0 for none: the receiver signals the first when it has taken the
    // frame and the second when it could not.
    uint64_t doneSignal;
    uint64_t doneSignal2;

    uint8_t passIndex;
    uint8_t stepIndex;
    uint8_t stillTag;            // The frame history's capture mode.
    uint8_t syncCount;           // Frames that the synchronised output collects with this one.
    uint8_t outMask;             // The channels that take part in a still.
    eImageCaptureType flowType;  // Also `outputMode`.
    uint8_t flags;
};
static_assert(sizeof(sFrameExtraInfo) == 40);
ASSERT_OFFSET(sFrameExtraInfo, srcWidth, 4);
ASSERT_OFFSET(sFrameExtraInfo, srcHeight, 6);
ASSERT_OFFSET(sFrameExtraInfo, altFrame, 8);
ASSERT_OFFSET(sFrameExtraInfo, doneSignal, 16);
ASSERT_OFFSET(sFrameExtraInfo, doneSignal2, 24);
ASSERT_OFFSET(sFrameExtraInfo, passIndex, 32);
ASSERT_OFFSET(sFrameExtraInfo, stepIndex, 33);
ASSERT_OFFSET(sFrameExtraInfo, stillTag, 34);
ASSERT_OFFSET(sFrameExtraInfo, syncCount, 35);
ASSERT_OFFSET(sFrameExtraInfo, outMask, 36);
ASSERT_OFFSET(sFrameExtraInfo, flowType, 37);
ASSERT_OFFSET(sFrameExtraInfo, flags, 38);

// Ties together the frames that synchronised cameras took at one time.
struct sFrameSyncWord {
    uint32_t syncTag : 24;
    uint32_t groupSize : 4;
    uint32_t reserved : 3;
    uint32_t valid : 1;
};
static_assert(sizeof(sFrameSyncWord) == 4);

// A still may go through the ISP several times.
struct sMultiPassProcessing {
    uint32_t passCount : 4;
    uint32_t passIndex : 4;
    uint32_t passKind : 4;  // 1: the first pass of a mode-1 output, without noise filter or HR.
    uint32_t mode : 4;      // 0 none, 1 multi-pass, 2 alternate, 3 SIFR or bracket, 4 with option.
    uint32_t rawOnlyFirstPass : 1;
    uint32_t secondOutput : 1;  // The same frame again, with new host metadata.
    uint32_t nightMode : 1;
    uint32_t reserved : 13;
};
static_assert(sizeof(sMultiPassProcessing) == 4);

// One pass may take several ISP jobs.
struct sMultiStepProcessing {
    uint16_t stepCount : 4;
    uint16_t stepIndex : 4;
    uint16_t mode : 4;
    uint16_t stepKind : 4;  // 1: a step of a still.
};
static_assert(sizeof(sMultiStepProcessing) == 2);
