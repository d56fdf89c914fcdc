#pragma once

// What the back-end flow is told of a statistics set: where in the statistics buffer of each job
// the set's DMAs write (the areas that the set's header lays out), and which of those DMAs the
// frame uses.

#include <cstddef>
#include <cstdint>

#include "camera/abi/statistics.h"
#include "camera/algocontrol/Fennel/flow_tables.h"
#include "camera/backend/VideoFlow/FennelDmaSteps.h"

namespace algocontrol::fennel {

// The statistics DMA flags of a set, in the flow's order (`StatDmaId` gives their DMAs).
enum eStatDmaFlag : uint8_t {
    kStatDmaPixels = 0,      // The pixel output, into a buffer of its own.
    kStatDmaMisc = 1,        // Row and column sums, histograms and the compact window results.
    kStatDmaTiles = 2,       // The metering tiles.
    kStatDmaThumbnails = 3,  // The thumbnails.
    kStatDmaLocalHist = 4,   // The local histograms.
    kStatDmaFpn = 5,         // The fixed-pattern-noise statistics.
    kStatDmaDenseAF = 6,     // The dense focus tiles (channels 0 and 1).
};
static_assert(kStatDmaDenseAF + 1 == kStatDmaFlags);

// The statistics record of a set: `pixels` gives the pixel output (buffer, stride, address,
// length, size and origin; all 0 without one), and the set's header the six areas the other
// DMAs write, each an offset from the start of the buffer and a length in bytes.
fennel_dma::sFlowBaseStatsBufferInfo StatsBufferInfoOf(
    const _FE_3A_Stats_Fennel& header, const fennel_dma::sFlowBaseStatsBufferInfo& pixels);

// The DMAs a set uses for a frame: an area is written when the header gives it bytes and the
// statistics it holds are on; the pixel output when it has a buffer; the dense focus tiles only
// when the frame keeps the dense grid.
void StatDmaFlagsOf(const _FE_3A_Stats_Fennel& header, bool pixelOutput, bool denseGrid,
                    uint8_t (&flags)[kStatDmaFlags]);

}  // namespace algocontrol::fennel
