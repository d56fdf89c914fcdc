#pragma once

// The host buffer messages of the BUF_H2T and BUF_T2H channels.

#include <cstddef>
#include <cstdint>

inline constexpr size_t kHostBufferMaxPlanes = 4;
inline constexpr size_t kHostBufferMaxDescriptors = 8;
inline constexpr size_t kHostBufferMaxExtra = 52;

// One host buffer.
struct kfxInterProcBuffDescr {
    uint32_t planes[kHostBufferMaxPlanes];   // device addresses
    uint32_t payload[kHostBufferMaxPlanes];  // bits 0-27 bytes; bit 30: cache cleaned just before
    uint32_t planeCount;                     // 0 marks an empty descriptor
    uint32_t poolId;
    uint32_t tagLow;
    uint32_t tagHigh;

    uint64_t Tag() const { return uint64_t{tagHigh} << 32 | tagLow; }
    void TagSet(uint64_t tag) {
        tagLow = static_cast<uint32_t>(tag);
        tagHigh = static_cast<uint32_t>(tag >> 32);
    }
};
static_assert(sizeof(kfxInterProcBuffDescr) == 48);
static_assert(offsetof(kfxInterProcBuffDescr, payload) == 16);
static_assert(offsetof(kfxInterProcBuffDescr, planeCount) == 32);
static_assert(offsetof(kfxInterProcBuffDescr, poolId) == 36);
static_assert(offsetof(kfxInterProcBuffDescr, tagLow) == 40);

inline constexpr uint32_t kPayloadBytesMask = 0x0FFFFFFF;
inline constexpr uint32_t kPayloadCacheCleaned = 1u << 30;

enum eHostBufferMsgKind : uint32_t {
    kHostBuffersHandedBack = 1,
    kHostBuffersExchange = 2,
    kHostBuffersAsync = 3,
};

struct kfxInterProcMsgBuff {
    uint32_t kind;   // eHostBufferMsgKind
    uint32_t count;  // descriptors in use, at most 8
    kfxInterProcBuffDescr descriptors[kHostBufferMaxDescriptors];
    uint32_t extraLength;
    uint8_t extra[kHostBufferMaxExtra];
};
static_assert(sizeof(kfxInterProcMsgBuff) == 448);
static_assert(offsetof(kfxInterProcMsgBuff, descriptors) == 8);
static_assert(offsetof(kfxInterProcMsgBuff, extraLength) == 392);
static_assert(offsetof(kfxInterProcMsgBuff, extra) == 396);

// Flag words of the host buffer channels' entries.
inline constexpr uint32_t kHostBufferFlagMessage = 0x10000000;   // H2T: data is a message
inline constexpr uint32_t kHostBufferPoolIdMask = 0x0FFFFFFF;    // H2T single buffer: pool id
inline constexpr uint32_t kHostBufferFlagAnswer = 0x80000000;    // T2H answer to a host entry
inline constexpr uint32_t kHostBufferFlagHandBack = 0x30000000;  // T2H kind-1 message
inline constexpr uint32_t kHostBufferFlagExchange = 0x10000000;  // T2H kind-2 (| pin) or kind 3
