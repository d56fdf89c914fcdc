#pragma once

// The pools that the host feeds with buffers. Each channel has one of each kind.

#include <cstddef>
#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/layout.h"

// Kinds 4, 10, 11 and 27 have no pool.
enum class eCIspPoolKind : uint16_t {
    Meta = 0,
    Preview = 1,
    FaceDetection = 2,
    SensorRaw = 3,
    RawProc = 5,
    YCCProcDMA = 6,
    CaptureOutput = 7,
    FullResMeta = 8,
    PreviewScl1 = 9,
    PDEShifts0 = 12,
    PDEShifts1 = 13,
    PDEShifts2 = 14,
    PDEShifts3 = 15,
    PDEShifts4 = 16,
    PDEShifts5 = 17,
    RawProcSecond = 18,
    CaptureOutputYCC = 19,
    RenderedRaw = 20,
    VisionResizeRaw = 21,
    CapturePDCRaw = 22,
    CaptureFPCData = 23,
    VIORaw = 24,
    AiCamSeg = 25,
    SplitPD = 26,
    DepthMeta = 28,
};

inline constexpr size_t kPoolKindCount = 29;
inline constexpr uint32_t kPoolIdsPerChannel = 31;
// The pool id under which buffers that the host lends with a command (a raw frame to process
// again with its metadata and output) go back to it, with the host's own tag, once the firmware
// has released them.
inline constexpr uint32_t kHostLinkPoolId = kPoolKindCount;
inline constexpr size_t kPoolMaxPlanes = 4;

// The number by which the host names a pool.
constexpr uint32_t PoolIdOf(size_t channel, eCIspPoolKind kind) {
    return static_cast<uint32_t>(channel) * kPoolIdsPerChannel + static_cast<uint32_t>(kind);
}

constexpr size_t PoolChannelOf(uint32_t poolId) {
    return poolId / kPoolIdsPerChannel;
}

constexpr eCIspPoolKind PoolKindOf(uint32_t poolId) {
    return static_cast<eCIspPoolKind>(poolId % kPoolIdsPerChannel);
}

struct sCIspBufferPoolInfo {
    // The kind, except for kinds 12 to 21, which have codes of their own.
    uint16_t type;
    uint16_t poolId;
    uint16_t bufferAlignment;
    uint16_t lineAlignment;  // 64 for pictures, 1 for other data.
    uint32_t size;           // 0: the host derives it from the output configuration.
    uint32_t flags;          // Always 0x100000.
};
static_assert(sizeof(sCIspBufferPoolInfo) == 16);
ASSERT_OFFSET(sCIspBufferPoolInfo, poolId, 2);
ASSERT_OFFSET(sCIspBufferPoolInfo, bufferAlignment, 4);
ASSERT_OFFSET(sCIspBufferPoolInfo, lineAlignment, 6);
ASSERT_OFFSET(sCIspBufferPoolInfo, size, 8);
ASSERT_OFFSET(sCIspBufferPoolInfo, flags, 12);

// CISP_CMD_CH_BUFFER_POOL_CONFIG_GET
struct sCIspCmdChBufferPoolInfoGet {
    sCIspControllerCmdHdrCh hdr;
    // How many records the host can take; in the answer, how many it got.
    uint32_t count;
    sCIspBufferPoolInfo pools[30];
};
static_assert(sizeof(sCIspCmdChBufferPoolInfoGet) == 496);
ASSERT_OFFSET(sCIspCmdChBufferPoolInfoGet, count, 0x0C);
ASSERT_OFFSET(sCIspCmdChBufferPoolInfoGet, pools, 0x10);

struct sCIspPlainPlane {
    uint32_t size;
    uint32_t stride;
    uint8_t reserved8[24];
};
static_assert(sizeof(sCIspPlainPlane) == 32);
ASSERT_OFFSET(sCIspPlainPlane, stride, 4);

// Its size is the sum of `dataSize`, `headerSize` and `paddingSize`.
struct sCIspCompressedPlane {
    uint16_t blockWidth;
    uint16_t blockHeight;
    uint32_t dataSize;
    uint32_t stride;
    uint32_t headerSize;
    uint32_t headerStride;
    uint32_t paddingSize;
    uint32_t options;
    uint8_t reserved28[4];
};
static_assert(sizeof(sCIspCompressedPlane) == 32);
ASSERT_OFFSET(sCIspCompressedPlane, dataSize, 4);

union uCIspPlane {
    sCIspPlainPlane plain;
    sCIspCompressedPlane compressed;
};

enum eCIspCompressType : uint32_t { CISP_COMPRESS_TYPE_NONCOMP = 0, CISP_COMPRESS_TYPE_COMP = 1 };

// CISP_CMD_CH_BUFFER_POOL_CONFIG_SET
struct sCIspCmdChBufferPoolInfoSet {
    sCIspControllerCmdHdrCh hdr;
    eCIspPoolKind kind;
    uCIspPlane planes[kPoolMaxPlanes];
    uint32_t alignment;
    uint16_t planeCount;
    eCIspCompressType compressionType;
};
static_assert(sizeof(sCIspCmdChBufferPoolInfoSet) == 156);
ASSERT_OFFSET(sCIspCmdChBufferPoolInfoSet, kind, 0x0C);
ASSERT_OFFSET(sCIspCmdChBufferPoolInfoSet, planes, 0x10);
ASSERT_OFFSET(sCIspCmdChBufferPoolInfoSet, alignment, 0x90);
ASSERT_OFFSET(sCIspCmdChBufferPoolInfoSet, planeCount, 0x94);
ASSERT_OFFSET(sCIspCmdChBufferPoolInfoSet, compressionType, 0x98);
