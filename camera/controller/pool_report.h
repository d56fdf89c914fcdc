#pragma once

// The report of a channel's buffer pools to the host: one 16-byte record per pool the channel
// has, with its type, id, alignments and the size of one buffer. Pool id = channel x 31 + kind.

#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/abi/buffer_pools.h"

inline constexpr uint32_t kPoolKindsPerChannel = 31;
// The report's frame (`sCIspCmdChBufferPoolInfoGet`): the count, then the records.
inline constexpr size_t kPoolReportCountOffset = offsetof(sCIspCmdChBufferPoolInfoGet, count);
inline constexpr size_t kPoolReportRecordsOffset = offsetof(sCIspCmdChBufferPoolInfoGet, pools);
inline constexpr size_t kPoolReportRecordSize = sizeof(sCIspBufferPoolInfo);
inline constexpr size_t kPoolReportMaxRecords =
    sizeof(sCIspCmdChBufferPoolInfoGet::pools) / sizeof(sCIspBufferPoolInfo);

struct sPoolReportInputs {
    size_t channel = 0;
    uint32_t metadataSize = 0;
    uint32_t faceDetectionSize = 0;
    uint32_t rawWidth = 0, rawHeight = 0;
    uint32_t rawProcessWidth = 0, rawProcessHeight = 0;
    uint32_t fixedPatternSize = 0;
    uint32_t splitPdSize = 0;
    uint16_t splitPdLineAlign = 1;
    uint32_t depthMetadataSize = 0;
};

// Fills the records of a report frame in place: as many as the host's count at 0x0C allows and
// the frame holds, never more; writes the number written at 0x0C and returns it. Also
// `BufferPoolInfoGet`.
uint32_t PoolReport(const sPoolReportInputs& in, std::span<uint8_t> frame);
