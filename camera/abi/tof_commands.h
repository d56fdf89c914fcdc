#pragma once

// The host's time-of-flight frame, sequence and mode commands. Their records (the bank parameters,
// a frame's 2048-byte configuration, an offset frame's 153-byte global settings, the sequence
// description) are the capture's own, carried here as bytes in place. The host lays its fields
// out unaligned, so the records are packed.

#include <cstddef>
#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/layout.h"

struct [[gnu::packed]] sCIspCmdChTofPreloadFrameSet {
    sCIspControllerCmdHdrCh hdr;
    uint8_t params[6];
    uint8_t config[2048];
};
static_assert(sizeof(sCIspCmdChTofPreloadFrameSet) == 12 + 0x806);
ASSERT_OFFSET(sCIspCmdChTofPreloadFrameSet, config, 12 + 6);

struct [[gnu::packed]] sCIspCmdChTofFrameSet {
    sCIspControllerCmdHdrCh hdr;
    uint8_t params[6];
    uint8_t config[2048];
    uint8_t reserved[2];
    uint32_t frameId;
};
static_assert(sizeof(sCIspCmdChTofFrameSet) == 12 + 0x80c);
ASSERT_OFFSET(sCIspCmdChTofFrameSet, frameId, 12 + 0x808);

struct [[gnu::packed]] sCIspCmdChTofOffsetFrameSet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t flags;
    uint8_t params[6];
    uint8_t shift[2];
    uint8_t pair[2];
    uint8_t global[153];
    uint8_t reserved;
    uint32_t frameId;
};
static_assert(sizeof(sCIspCmdChTofOffsetFrameSet) == 12 + 0xac);
ASSERT_OFFSET(sCIspCmdChTofOffsetFrameSet, shift, 12 + 0xa);
ASSERT_OFFSET(sCIspCmdChTofOffsetFrameSet, global, 12 + 0xe);
ASSERT_OFFSET(sCIspCmdChTofOffsetFrameSet, frameId, 12 + 0xa8);

struct [[gnu::packed]] sCIspCmdChTofFrameSequenceSet {
    sCIspControllerCmdHdrCh hdr;
    uint8_t sequences[98];
};
static_assert(sizeof(sCIspCmdChTofFrameSequenceSet) == 12 + 98);

struct [[gnu::packed]] sCIspCmdChTofComplianceModeSet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t mode;
    uint8_t oneShot;  // non-zero: the run plays once
};
static_assert(sizeof(sCIspCmdChTofComplianceModeSet) == 12 + 5);

struct [[gnu::packed]] sCIspCmdChTofBuiltinSequenceSet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t values[5];
};
static_assert(sizeof(sCIspCmdChTofBuiltinSequenceSet) == 12 + 20);
