#pragma once

// The tile of the geometric correction on the engine's DMAs. The colour block writes its picture
// as a compressed tile into a buffer of the tile pool (DMA 154 luma, 159 chroma), and a job of its
// own on the tile source reads the tile back into back-end scaler 0 (DMA 166 luma, 171 chroma),
// whose warp corrects it. A frame corrected in two strips reads one tile twice, a window for each
// strip. With the tile's hand-off deferred the tile job waits for the colour job to finish;
// otherwise the two are linked line by line through their frame-compander parameters.

#include <cstdint>

#include "camera/backend/VideoFlow/FennelDmaSteps.h"
#include "kfx/core/CBuffer.h"

namespace fennel_dma {

// A pool plane's compression description, as the pools keep it (their 72-byte record): the tile
// mode, the header modes, and where the compressed data and its header lie in the plane. The flow
// programs only compression type 1.
using sTileCompression = sCompressBufferConfig;

inline constexpr size_t kTilePool = 27;
inline constexpr uint32_t kTileSource = 33;
inline constexpr uint16_t kTileLumaDma = 154, kTileChromaDma = 159;
inline constexpr uint16_t kTileReadDma = 166, kTileReadChromaDma = 171;
// Scaler 0's main stream, which a strip writes its part of.
inline constexpr uint16_t kStripLumaDma = 183, kStripChromaDma = 184;
// The memory-cache stream of the tiles and their reads.
inline constexpr int32_t kTileStream = 1;
// The stream flag that asks for a compressed (tiled) colour output.
inline constexpr uint8_t kStreamCompressed = 1u << 6;

// What the tile steps take besides the common job.
struct sTileJob {
    CBuffer* tile;           // the tile buffer; null leaves the DMAs off
    sRect stream;            // the colour block's output stream
    uint16_t width, height;  // the colour block's picture
    sRect read;              // the window the tile job reads
    int16_t span[2];         // the frame-compander span of luma and chroma
    bool tileGdcDefer;       // the tile job waits for the colour job: no line link
    uint8_t flowIndex;       // low bit of the flow's index
    int debugLevel;          // the flow's: at 10 or more a missing description is logged
};

// The colour block's compressed output into the tile (luma, and chroma for formats 20 and 21).
void PrepareDmaClrTile(sJob& job, const sTileJob& tile);
// The tile job's read of its window of the tile, compressed, linked to the writer unless
// deferred.
void PrepareDmaTileRead(sJob& job, const sTileJob& tile);

}  // namespace fennel_dma
