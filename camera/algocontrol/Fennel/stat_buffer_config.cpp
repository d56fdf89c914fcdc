/*
 * Turns a statistics header into what the back-end flow needs: a record of where the DMAs write
 * and a flag for each DMA. Both functions only read the header and share no state, so either can
 * run first. The record carries offsets and sizes even for statistics that are off; only the flags
 * tell whether an area is used.
 */
#include "camera/algocontrol/Fennel/stat_buffer_config.h"

namespace algocontrol::fennel {

namespace {

// The flow's regions, in the order its statistics DMAs name them.
enum eRegion : size_t {
    kRegionMisc = 0,
    kRegionTiles = 1,
    kRegionThumbnails = 2,
    kRegionLocalHist = 3,
    kRegionFpn = 4,
    kRegionDenseAF = 5,
};
// A region added to the flow's record without an index here stops the build.
static_assert(kRegionDenseAF + 1 == fennel_dma::sFlowBaseStatsBufferInfo::kRegions);

}  // namespace

fennel_dma::sFlowBaseStatsBufferInfo StatsBufferInfoOf(
    const _FE_3A_Stats_Fennel& h, const fennel_dma::sFlowBaseStatsBufferInfo& pixels) {
    fennel_dma::sFlowBaseStatsBufferInfo info = pixels;
    // The misc DMA writes the optional sections and, behind them, the compact window results.
    info.regions[kRegionMisc] = {h.miscOffset, h.miscDmaSize};
    info.regions[kRegionTiles] = {h.tileOffset, h.tileSize};
    info.regions[kRegionThumbnails] = {h.thumbnailOffset, h.thumbnailSize};
    info.regions[kRegionLocalHist] = {h.localHistogramOffset, h.localHistogramSize};
    info.regions[kRegionFpn] = {h.fpnsOffset, static_cast<uint32_t>(h.fpnsSize)};
    info.regions[kRegionDenseAF] = {h.denseAFOffset, h.denseAFSize};
    return info;
}

void StatDmaFlagsOf(const _FE_3A_Stats_Fennel& h, bool pixelOutput, bool denseGrid,
                    uint8_t (&flags)[kStatDmaFlags]) {
    // All seven flags are assigned, so the caller need not clear the array between frames.
    flags[kStatDmaPixels] = pixelOutput;
    flags[kStatDmaMisc] = h.miscDmaSize != 0;
    flags[kStatDmaTiles] = h.tileSize != 0;
    flags[kStatDmaThumbnails] = h.thumbnailCount > 0 && h.thumbnailSize != 0;
    flags[kStatDmaLocalHist] = h.localHistogramEnabled != 0 && h.localHistogramSize != 0;
    flags[kStatDmaFpn] = h.fpnsEnabled != 0 && h.fpnsSize > 0;
    flags[kStatDmaDenseAF] = denseGrid && h.denseAFColumns != 0 && h.denseAFSize != 0;
}

}  // namespace algocontrol::fennel
