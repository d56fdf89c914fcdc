#include "camera/backend/VideoFlow/TileDmaSteps.h"

#include <cstring>

#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "kfx/core/log.h"

namespace fennel_dma {

namespace {

constexpr uint32_t kCompressType = 1;

// Plane p's description in the tile's pool; zero when the pool has none or one of another type.
sTileCompression DescriptionOf(const CBuffer& tile, size_t plane, int debugLevel) {
    sTileCompression r{};
    const CBufferPool* pool = tile.Pool();
    const sCompressBufferConfig* all = pool ? pool->Compression() : nullptr;
    if (!all || plane >= kBufferMaxPlanes) {
        KFX_LINE_IF(debugLevel, kDbgLevelWarning,
                    "WRN: ", "compressConfig didn't be initialized\n");
        return r;
    }
    std::memcpy(&r, &all[plane], sizeof r);
    if (r.compressType != kCompressType) {
        KFX_LINE_IF(debugLevel, kDbgLevelError, "ERR: ", "Wrong BufferPool compress type\n");
        return sTileCompression{};
    }
    return r;
}

uint16_t RoundUp(uint32_t value, uint32_t multiple) {
    return static_cast<uint16_t>((value + multiple - 1) / multiple * multiple);
}

// A compressed plane of the tile: its data and header where the description puts them, the
// whole of both as its length, on the tiles' memory-cache stream.
void Compressed(CISPLogicalDMAFennel* dma, const CBuffer& tile, size_t plane, int debugLevel) {
    const sTileCompression r = DescriptionOf(tile, plane, debugLevel);
    const auto address = reinterpret_cast<uintptr_t>(tile.PlaneAddress(plane));
    dma->baseAddress = address + r.dataOffset;
    dma->DMACompTileModeConfig(static_cast<uint8_t>(r.tileMode));
    dma->DMACompHdrModeConfig(static_cast<uint8_t>(r.headerMode), 0,
                              static_cast<uint8_t>(r.headerMode2), 0);
    dma->DMACompBfrConfig(r.pitch, r.dataSize, address + r.headerOffset, r.headerSize, 0);
    dma->length = static_cast<uint32_t>(r.dataSize + r.headerSize);
    dma->DMASetStreamId(kTileStream);
}

// The frame-compander link between the tile's writer and its reader: both enables and the third
// unless the hand-off is deferred, the flow's bit, the span.
void Link(CISPLogicalDMAFennel* dma, const sTileJob& tile, int16_t span) {
    _sCmpnDmaParameterFrmCmpn cmpn{};
    const uint32_t on = tile.tileGdcDefer ? 0 : (kCmpnEnablePair | 1u << 17);
    cmpn.words[0] = on | uint32_t{tile.flowIndex & 1u} << 2 |
                    (static_cast<uint32_t>(span) & kCmpnSpanMask) << kCmpnSpanShift;
    dma->DMAFrmCmpnConfig(&cmpn);
}

void Window(CISPLogicalDMAFennel* dma, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    dma->cropX0 = static_cast<uint16_t>(x);
    dma->cropY0 = static_cast<uint16_t>(y);
    dma->cropX1 = static_cast<uint16_t>(x + width);
    dma->cropY1 = static_cast<uint16_t>(y + height);
}

}  // namespace

void PrepareDmaClrTile(sJob& job, const sTileJob& tile) {
    const sRect& s = tile.stream;
    CISPLogicalDMAFennel* luma = job.manager->GetDma(kTileLumaDma, 1);
    CISPLogicalDMAFennel* chroma = job.manager->GetDma(kTileChromaDma, 1);
    const bool twoPlanes = HalfHeightChroma(s.format);
    if (!tile.tile || !tile.tile->PlaneAddress(0) ||
        (twoPlanes && (tile.tile->PlaneCount() < 2 || !tile.tile->PlaneAddress(1)))) {
        luma->Enable(false);
        chroma->Enable(false);
        return;
    }
    // Luma: the block's whole picture, cut to the stream's rectangle, widened to whole tiles of
    // compression (32 pixels, 4 lines).
    luma->width = tile.width;
    luma->height = tile.height;
    luma->format = s.format;
    luma->packType = s.packType;
    luma->offsetX = 0;
    luma->offsetY = 0;
    Window(luma, s.x, s.y, RoundUp(s.width, 32), RoundUp(s.height, 4));
    Compressed(luma, *tile.tile, 0, tile.debugLevel);
    Link(luma, tile, tile.span[0]);
    luma->ctrlMode = 0;
    luma->Enable(true);
    if (!twoPlanes) {
        chroma->Enable(false);
        return;
    }
    // Chroma of half the lines: the same size, the window halved.
    chroma->width = tile.width;
    chroma->height = tile.height;
    chroma->format = s.format;
    chroma->packType = s.packType;
    chroma->offsetX = 0;
    chroma->offsetY = 0;
    Window(chroma, s.x / 2u, s.y / 2u, RoundUp(s.width / 2u, 16), RoundUp(s.height / 2u, 4));
    Compressed(chroma, *tile.tile, 1, tile.debugLevel);
    Link(chroma, tile, tile.span[1]);
    chroma->ctrlMode = 0;
    chroma->Enable(true);
}

void PrepareDmaTileRead(sJob& job, const sTileJob& tile) {
    const sRect& r = tile.read;
    const sRect& s = tile.stream;
    CISPLogicalDMAFennel* luma = job.manager->GetDma(kTileReadDma, 1);
    CISPLogicalDMAFennel* chroma = job.manager->GetDma(kTileReadChromaDma, 1);
    const bool twoPlanes = HalfHeightChroma(s.format);
    if (!tile.tile || !tile.tile->PlaneAddress(0) ||
        (twoPlanes && (tile.tile->PlaneCount() < 2 || !tile.tile->PlaneAddress(1)))) {
        luma->Enable(false);
        chroma->Enable(false);
        return;
    }
    const auto read = [&](CISPLogicalDMAFennel* dma, size_t plane, uint32_t x, uint32_t y,
                          int16_t span) {
        dma->width = RoundUp(r.width, 32);
        dma->height = RoundUp(r.height, 4);
        dma->format = s.format;
        dma->packType = s.packType;
        dma->offsetX = static_cast<uint16_t>(x);
        dma->offsetY = static_cast<uint16_t>(y);
        Compressed(dma, *tile.tile, plane, tile.debugLevel);
        Link(dma, tile, span);
        dma->ctrlMode = 1;  // the read's control override
        dma->Enable(true);
    };
    read(luma, 0, r.x, r.y, tile.span[0]);
    if (twoPlanes)
        read(chroma, 1, r.x / 2u, r.y / 2u, tile.span[1]);
    else
        chroma->Enable(false);
}

}  // namespace fennel_dma
