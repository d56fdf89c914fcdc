#pragma once

// The back-end scaler's output streams on the engine's DMAs. A stream's flags name the scaler that
// writes it: field 0 the first scaler, on the job's own DMA manager, any other the second, on the
// manager of the job that feeds it (manager B). Each scaler has a plain and a compressed pair of
// DMAs. A stream with the window flag is written at x and y 0 and cut to its rectangle; its size
// is then the one that the frame's metadata gives its scaler, when the frame carries metadata.

#include <cstddef>
#include <cstdint>

#include "camera/backend/VideoFlow/FennelDmaSteps.h"

namespace fennel_dma {

// The destinations of the first scaler's and the second's streams.
inline constexpr uint16_t kBesDestination = 572;
inline constexpr uint16_t kBesAuxDestination = 573;

// The luma and chroma DMAs of a stream, by its scaler field and its compressed flag.
struct sBesStreamDmas {
    uint16_t luma, chroma;
    bool secondScaler;  // on manager B
};
inline constexpr sBesStreamDmas BesStreamDmas(uint8_t scaler, bool compressed) {
    if (scaler == 0)
        return compressed ? sBesStreamDmas{179, 181, false} : sBesStreamDmas{183, 184, false};
    return compressed ? sBesStreamDmas{185, 187, true} : sBesStreamDmas{189, 190, true};
}

// The scaler field whose streams a job leaves off. A replay reads the picture it replays from the
// main output's buffer, or the second's without one, so the scaler that writes that buffer stays
// off; in every other job field 2, which only replays use.
inline constexpr uint8_t BesSkipValue(bool replay, uint32_t streamCount, bool hasMainOut) {
    if (replay && streamCount != 0)
        return hasMainOut ? 0 : 1;
    return 2;
}

// One stream of the scaler's group.
struct sBesStream {
    sRect rect;      // `compressed`: written in its buffer's compressed layout
    uint8_t scaler;  // bits 4-5 of the stream's flags
    bool window;     // bit 7
    CBuffer* buffer;
};

struct sBesJob {
    static constexpr size_t kMaxStreams = 3;
    sBesStream streams[kMaxStreams];
    uint32_t streamCount;
    uint8_t skip;
    CISPLogicalDMAManagerFennel* managerB;
    // The sizes of the frame's metadata by scaler field, for the streams with the window flag.
    bool hasMetaSizes;
    sLevelSize metaSizes[3];
    // A strip of a frame written in two: its part of each stream, the width it reads beyond its
    // rectangle, and where it lies in the output.
    bool strip;
    sRect stripRect;
    uint16_t stripExtraWidth;
    uint16_t stripOutX, stripOutY;
};

// Programs each stream's DMAs on its manager, or switches them off when it has no buffer or its
// scaler is the skipped one. A DMA that an earlier stream of the job wrote is not switched off
// again by a later one. Returns the number of DMAs enabled; a stream whose buffer cannot hold it
// is left off and sets `job.outputRefused`.
size_t PrepareDmaBesStreams(sJob& job, const sBesJob& bes);

}  // namespace fennel_dma
