#pragma once

// What the requests to the preview flow and to the still flow share: the frame's records in its
// queue entry, and the request a flow is given with the frame's algorithm data.

#include <cstdint>

#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"

struct sMetaData;

namespace algocontrol::fennel {

// The colour block's output selector; the frame's output is the colour block's own alone.
inline constexpr uint32_t kColourSelector = 2;
inline constexpr uint32_t kColourOnlyMode = 2;
// A stream in use (bits 0 and 1 hold 2), and one written compressed.
inline constexpr uint8_t kUsedStreamFlags = 2;
inline constexpr uint8_t kCompressedStream = 1u << 6;
// The step mode of a frame corrected in two strips.
inline constexpr uint32_t kStripStepMode = 5;
// The hue-map step reads the binned input from its own source, in its own format.
inline constexpr uint32_t kHueMapSelector = 35;
inline constexpr uint8_t kHueMapFormat = 4;
inline constexpr uint8_t kHueMapPackType = 1;
// The full and VHDR steps read the frame from the raw source; the pyramid step reads back-end
// output 1's picture.
inline constexpr uint32_t kRawStepSelector = 5;
inline constexpr uint32_t kPyramidStepSelector = 31;
// Output streams 3 (the second raw scaler's output) and 4 (the raw scaler's second output), and
// the raw format of stream 4.
inline constexpr uint32_t kRawStream3 = 3;
inline constexpr uint32_t kRawStream4 = 4;
inline constexpr uint8_t kStream4Format = 3;
inline constexpr uint8_t kStream4PackType = 1;
// The DMA use flags whose change reconfigures the optional destinations, and those of streams 3
// and 4.
inline constexpr size_t kDmaOptional[] = {12, 13, 19};
inline constexpr size_t kDmaStream3 = 21;
inline constexpr size_t kDmaStream4 = 20;

// The frame's metadata in its queue entry; null without one.
const sMetaData* MetaOfEntry(CMsgQueue::sEntry* entry);
// The line stride of the frame's raw image: its own, as a buffer the host lent carries it, or
// else that of the pool it came from; 0 when unknown.
uint16_t RawStrideOfEntry(CMsgQueue::sEntry* entry);
// The frame runs in the second raw scaler's mode.
bool SecondRawScalerMode(const sMetaData* m);
// The request the frame was programmed into, with its algorithm data, for a flow's start and
// each frame's update. A still names its pass, and hands on the correction's output buffer only
// while the tile correction runs.
sFlowBaseStartInfo RequestOf(const sAlgoControlChDescr& d, const sFennelChannel& fc,
                             CMsgQueue::sEntry* entry, bool still = false);

}  // namespace algocontrol::fennel
