#pragma once

// A step of the host's process lists (the vision jobs' process list, the odometry's action list
// and the key-point self-test's action file): the operation it runs, then the descriptors of the
// buffers the operation reads and writes. The host writes them; every offset is checked against
// the list before it is read.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "camera/abi/layout.h"

// The head of a configuration or process list from the host: the number of entries, then the
// byte offset of each from the list's start.
struct sCIspCmdChGeneralProcessListHeader {
    uint32_t count;
    uint32_t offsets[1];
};
static_assert(sizeof(sCIspCmdChGeneralProcessListHeader) == 8);

// One buffer of a step.
struct sCIspProcessBufferDescriptor {
    uint32_t io;      // bits 0-30 the I/O buffer; bit 31 as its reader says
    uint32_t offset;  // bytes into the I/O buffer
    uint16_t stride;  // bytes a line
    uint16_t height;  // lines
    uint16_t width;   // elements
    uint16_t format;
    uint8_t reserved16[68];
};
static_assert(sizeof(sCIspProcessBufferDescriptor) == 84);
ASSERT_OFFSET(sCIspProcessBufferDescriptor, offset, 4);
ASSERT_OFFSET(sCIspProcessBufferDescriptor, stride, 8);
ASSERT_OFFSET(sCIspProcessBufferDescriptor, height, 10);
ASSERT_OFFSET(sCIspProcessBufferDescriptor, width, 12);
ASSERT_OFFSET(sCIspProcessBufferDescriptor, format, 14);

// The head of a step; its descriptors follow it.
struct sCIspProcessStepHead {
    uint32_t unread;
    uint32_t operation;  // bit 31 set: a local operation; bits 0-30 its index
    uint8_t reserved8[136];
    uint32_t descriptorCount;  // at most 7
    uint8_t reserved148[4];
};
static_assert(sizeof(sCIspProcessStepHead) == 152);
ASSERT_OFFSET(sCIspProcessStepHead, operation, 4);
ASSERT_OFFSET(sCIspProcessStepHead, descriptorCount, 144);

// The head of a configuration-list entry: which operation the entry defines. The operation's
// configuration follows it, as the operation's engine lays it out.
struct sCIspProcessOperationHead {
    uint32_t globalIndex;  // 0xFFFFFFFF: a local operation only
    uint32_t type;         // 9: a key-point operation; the readers skip other types
    uint8_t reserved8[8];
};
static_assert(sizeof(sCIspProcessOperationHead) == 16);
ASSERT_OFFSET(sCIspProcessOperationHead, type, 4);

// A key-point operation's entry: its configuration is 256 bytes, of which the 25 key thresholds
// may be replaced by the channel's own.
struct sCIspProcessKeyPointEntry {
    sCIspProcessOperationHead head;
    uint8_t config[76];
    uint16_t keyThresholds[25];
    uint8_t configRest[130];
};
static_assert(sizeof(sCIspProcessKeyPointEntry) == 16 + 256);
ASSERT_OFFSET(sCIspProcessKeyPointEntry, config, 16);
ASSERT_OFFSET(sCIspProcessKeyPointEntry, keyThresholds, 92);

// A step of the odometry's action list: its head and descriptors, then the key-output line
// count, which lies where a seventh descriptor would begin.
struct sCIspVioActionEntry {
    sCIspProcessStepHead head;
    sCIspProcessBufferDescriptor buffers[6];
    uint32_t keyLines;
};
static_assert(sizeof(sCIspVioActionEntry) == 660);
ASSERT_OFFSET(sCIspVioActionEntry, buffers, 152);
ASSERT_OFFSET(sCIspVioActionEntry, keyLines, 656);

// The named fields of the descriptor at `at`, which the caller has checked lie inside its list
// (the rest is not read).
inline sCIspProcessBufferDescriptor ProcessBufferDescriptorAt(const uint8_t* at) {
    sCIspProcessBufferDescriptor d{};
    std::memcpy(&d, at, offsetof(sCIspProcessBufferDescriptor, reserved16));
    return d;
}
