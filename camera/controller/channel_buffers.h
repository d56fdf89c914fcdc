#pragma once

// The geometry of a channel's host-fed buffers: the host's pool geometry record applied to a
// pool, what one buffer of an output type holds, and the statistics block's pixel outputs.

#include <cstddef>
#include <cstdint>

#include "camera/abi/buffer_pools.h"

class CBufferPoolDynamic;

// Gives the pool the host's geometry. The metadata, sensor raw and split phase-detection pools
// take one plane (size and stride of plane 0, 64-byte aligned) whatever else the record says;
// the others take the record's planes, at most four, plain or compressed. A compression type
// that is neither is reported, written back as plain and read as plain. 0, or -1 for a record
// without a plane.
int BufferPoolConfig(CBufferPoolDynamic& pool, sCIspCmdChBufferPoolInfoSet& record);

// CISP_CMD_TOVRA_BUFFER_INFO_SET_GET, in place: the divisors, bytes per element and size of one
// buffer of the type, for a channel whose active output is `sensorWidth` x `sensorHeight`.
struct sCIspCmdOutputBufferInfoGet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t type;
    uint16_t horizontalDivisor;
    uint16_t verticalDivisor;
    uint16_t bytesPerElement;
    uint16_t width;
    uint16_t height;
    uint8_t reserved26[2];
    uint32_t alignment;
};
static_assert(sizeof(sCIspCmdOutputBufferInfoGet) == 32);
ASSERT_OFFSET(sCIspCmdOutputBufferInfoGet, type, 0x0C);
ASSERT_OFFSET(sCIspCmdOutputBufferInfoGet, horizontalDivisor, 0x10);
ASSERT_OFFSET(sCIspCmdOutputBufferInfoGet, width, 0x16);
ASSERT_OFFSET(sCIspCmdOutputBufferInfoGet, alignment, 0x1C);
void OutputBufferInfoGet(uint32_t sensorWidth, uint32_t sensorHeight,
                         sCIspCmdOutputBufferInfoGet& info);

// What a channel's local streaming buffers are counted from.
struct sLocalStreamingInputs {
    bool sifr = false;            // the configuration's first SIFR flag
    uint32_t rawCombineMode = 0;  // 1: two exposures combined into one raw frame
    uint32_t localBufferExtra = 0;
    uint16_t maxFrameRate = 0;   // of the configuration, Q8
    uint32_t streamDivider = 1;  // frames of the stream per frame kept
};
// The channel's local raw buffers: 6 (4 or 5 with SIFR), the host's extra ones, 4 more from 120
// frames a second. Synchronised, as many thumbnails again (a divided stream's share of them).
// Returns buffers and thumbnails together; the thumbnails go to `thumbnails` where given.
size_t LocalStreamingBufferCountGet(const sLocalStreamingInputs& in, bool synchronised,
                                    size_t* thumbnails);
// This generation's count: synchronised, the thumbnails are those of the channel's sync group
// (`groupMask`, 0 for none) besides the channel's own, with the group's raw buffers.
size_t LocalStreamingBufferCountGet(const sLocalStreamingInputs& in, bool synchronised,
                                    uint32_t groupMask, uint32_t localRawGroup,
                                    uint32_t localRawCount, size_t* thumbnails);

// The line of a local raw buffer `width` pixels wide in the raw format `rawFormat` (0 to 3:
// 8, 10, 12 or 14 bits): raw that the sensor interface packs (pack type 0) takes 20, 24 or 28
// bytes for each 16 pixels of 10, 12 or 14 bits; otherwise a packed buffer takes the line
// rounded up to 128 pixels at the format's bits, 128-byte aligned, and an unpacked one a byte a
// pixel at 8 bits and two above, 64-byte aligned. The stride is the line rounded up to the
// alignment.
struct sRawLine {
    size_t lineBytes;
    size_t stride;
};
sRawLine LocalRawLine(uint32_t width, uint32_t rawFormat, bool packed, uint32_t rawPackType);

// The statistics block's pixel outputs (`eCIspStatsPixelOutputSrc`, 1 to 9) are its sources 0
// to 8 (-1 for any other); each gives a picture smaller than the sensor's active area by its
// horizontal and vertical ratio, of `bytes` a pixel.
struct sStatPixelOutputInfo {
    uint32_t widthRatio;
    uint32_t heightRatio;
    uint32_t bytes;
    uint32_t width;
    uint32_t height;
};
int32_t StatPixelOutputSrcConvert(uint32_t source);
// The ratios of the source (a source it does not know keeps those in `info`) and the picture it
// gives for an active area of `sensorWidth` x `sensorHeight`; a zero ratio gives 0.
void StatPixelOutputWidthRatioGet(uint32_t sensorWidth, uint32_t sensorHeight, uint32_t source,
                                  sStatPixelOutputInfo* info);
// Sizes `pool` for the source's pictures of the source channel's active area: one plane of
// stride x height bytes, the stride the line rounded up to 64; an unknown source sizes it 0 x 0.
void StatPixelOutputBufferConfigure(CBufferPoolDynamic& pool, uint32_t sensorWidth,
                                    uint32_t sensorHeight, uint32_t source);

// The raw input pools of a configuration, from the line stride that the host gave the sensor raw
// pool: the sensor raw pool holds the whole raw frame at that stride; the two raw processing
// pools hold the scaler's lines, at that stride on chip 5 (whose first pool holds the whole raw
// frame) and at two bytes a scaler pixel, 64-byte aligned, on the others.
struct sRawInputPools {
    size_t sensorRawSize, sensorRawStride;
    size_t rawProcSize[2], rawProcStride[2];  // kinds 5 and 18
};
sRawInputPools RawInputPoolsOf(size_t sensorRawStride, uint32_t rawHeight, uint32_t scalerWidth,
                               uint32_t scalerHeight, uint32_t chip);
