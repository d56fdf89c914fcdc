// The correlation step of the pixel engine: one pair of gathered phase lines (left and right, 12-
// bit samples, 0xFFFF where a position is invalid) is upsampled by the axis's half pitch and
// cross-correlated over a range of shifts, segment by segment, into one row of correlation
// records. The vector engine always takes the shifts -8 to 7; its portable form here gives the
// same sums.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/focus/pdaf/engine/pixel_engine_stats.h"

namespace PDAF::PixelEngine {

inline constexpr uint16_t kInvalidSample = 0xFFFF;
inline constexpr int kCorrShifts = 17;
inline constexpr int kVectorShiftMin = -8;
inline constexpr int kVectorShifts = 16;

// The sums of one segment of a line at each shift, and what the results stage makes of them.
struct CorrTile {
    struct Sums {
        float sumL;
        float sumLL;
        float sumR;
        float sumLR;
        float sumRR;
    };
    Sums sums[kCorrShifts];  // by shift - lowest shift
    uint32_t count;          // positions correlated, a multiple of 8
    float confidence;
    float shift;
    uint32_t contrast;
    uint8_t valid;
    uint8_t reserved[3];
};
static_assert(sizeof(CorrTile) == 360);

// What the correlation of one axis reads of its plan.
struct CorrLinePlan {
    uint32_t halfPitch;   // upsampling factor: 1, 2 or 4; any other leaves the lines cleared
    uint32_t lineLength;  // gathered samples a line
    uint32_t margin;      // first upsampled position of segment 0
    uint32_t tileSpan;    // upsampled positions a segment
    uint32_t usable;      // end of the last segment
    uint32_t steps;       // segments (records) a line
};

// Upsamples `in` (lineLength samples) into `out`, which holds (lineLength - 1) x halfPitch + 1
// samples and is cleared by the caller. A sample between two inputs of which one is invalid is
// invalid.
void UpsampleLine(const uint16_t* in, uint32_t lineLength, uint32_t halfPitch, uint16_t* out);

// Upsamples both lines into `upLeft` and `upRight` (`upLength` samples each, cleared by the
// caller) and adds each segment's sums at the shifts shiftMin to shiftMax (the vector engine:
// -8 to 7) to records[0 .. steps - 1]. Positions outside the upsampled buffers contribute nothing.
void CorrelateLines(Engine engine, const CorrLinePlan& plan, int32_t shiftMin, int32_t shiftMax,
                    const uint16_t* left, const uint16_t* right, uint16_t* upLeft,
                    uint16_t* upRight, size_t upLength, CorrTile* records);

}  // namespace PDAF::PixelEngine
