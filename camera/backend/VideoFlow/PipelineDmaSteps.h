#pragma once

// The preparation of the jobs that do not start from the raw image: a YUV picture scaled again
// (YUV to YUV), a YUV picture replayed through the back end, the single copy through two DMAs,
// and the bit-exact path from the sensor interface to the back-end scaler. They follow the
// common step pattern of the other steps (the slot's enable-word cache, then the DMAs, then the
// destinations), on the job that `sJob` describes.

#include <cstddef>
#include <cstdint>

#include "camera/backend/VideoFlow/FennelDmaSteps.h"

namespace fennel_dma {

// One output stream of the back-end scaler's group: its rectangle and format, and the scaler
// that writes it (0 the main scaler, DMAs 183/184; any other the second, 189/190).
struct sScalerStream {
    sRect rect;
    uint8_t scaler;
};

struct sYuvJob {
    static constexpr size_t kMaxStreams = 3;
    sScalerStream streams[kMaxStreams];
    uint32_t streamCount;
    // The channel's own data source: a YUV-to-YUV job declares the main scaler's destination
    // there, whatever source the job itself runs on.
    uint32_t channelSource;
};

// The bes word's bits of the YUV inputs: the chroma plane of a YUV-to-YUV input, and of a replay.
inline constexpr uint32_t kBesYuvChromaBit = 1u << 1;
inline constexpr uint32_t kBesReplayChromaBit = 1u << 3;

// YUV to YUV: the picture of the frame's first buffer read by DMA 166 (chroma 171), each stream
// written uncompressed, then the vision outputs (`out`: pools and taken buffers). The number of
// outputs it left off because their buffer cannot hold them is in `job.outputRefused`.
void PrepareDmaYuv2Yuv(sJob& job, const sYuvJob& yuv, sAlgoOutputs& out);

// The replay's read of the picture it replays (DMA 176, chroma 177), from `replay`; the scaler,
// pyramid and vision steps that follow are the raw job's own.
void PrepareDmaYuvReplayInput(sJob& job, const CBuffer* replay);

// The bit-exact job's side outputs, from the frame's algorithm data.
struct sBitExactJob {
    const CBuffer* bayerPix;
    const CBuffer* bayerPix2;
    const CBuffer* clrPix;
};
inline constexpr uint32_t kBayerPixBit = 1u << 1;
inline constexpr uint32_t kBayerPix2Bit = 1u << 2;
inline constexpr uint32_t kClrPixBit = 1u << 1;
// The job reads its source's picture through the source's own input DMA (25 for data source 6),
// the one that the source's register section holds: DMA 24, which an offset of 18 from the source
// would give, is the compression block of DMA 23 and moves no data.
void PrepareDmaSif2BesBitPerfect(sJob& job, const sBitExactJob& side);

// The single copy: DMA 166 reads the image's first plane, DMA 183 writes the main output's.
void PrepareDmaCopy(sJob& job);

}  // namespace fennel_dma
