#pragma once

// The warper microcontroller's job consumer, written once: it takes a job's words from an input
// port, keeps the correction header, the radial table and the current rows of edge points, and
// for each row request emits one row of source positions (x then y, in 1/16 pixel) to an output
// port. The ports are template parameters with `uint32_t Read()` and `void Write(int32_t)`, so
// that the same code drives the microcontroller's port registers and a test's arrays.

#include <stdint.h>

#include "camera/IspDrivers/Fennel/warp/WarpArithmetic.h"

namespace warp {

// Job type bits.
inline constexpr uint16_t kJobWeights = 1u << 0;     // three words per point
inline constexpr uint16_t kJobCorrection = 1u << 1;  // a correction header; apply it
inline constexpr uint16_t kJobTable = 1u << 2;       // a radial table follows
inline constexpr uint16_t kJobOffsets = 1u << 3;     // one offset word per output point

inline constexpr uint32_t kMaxEdges = 74;

struct sJobContext {
    uint16_t type;
    uint8_t tilesAcross;
    uint8_t tileRows;
    uint8_t tilesPerCell;
    uint8_t rowsPerCell;
    uint8_t startColumn;
    uint8_t startRow;
    sCorrection header;
    int16_t table[kRadialEntries];
    uint32_t columnStep;
    uint32_t rowStep;
    uint16_t rowsDone;
    uint16_t rowInCell;
    uint32_t edgeCount;
    sEdge edges[kMaxEdges + 1];  // and a cleared one past the last
};

namespace detail {

template <class In>
void ReadRow(sJobContext& job, In& in) {
    const bool weights = (job.type & kJobWeights) != 0;
    for (uint32_t e = 0; e < job.edgeCount; e++) {
        sEdgePoint& p = job.edges[e].bottom;
        p.x = static_cast<int32_t>(in.Read());
        p.y = static_cast<int32_t>(in.Read());
        p.w = weights ? static_cast<int32_t>(in.Read()) : 0;
    }
}

inline void BottomToTop(sJobContext& job) {
    for (uint32_t e = 0; e < job.edgeCount; e++) {
        job.edges[e].top = job.edges[e].bottom;
    }
}

}  // namespace detail

// A job-start event: the job's head, header, table and first two rows of edge points.
template <class In>
void JobStart(sJobContext& job, In& in) {
    const uint32_t head0 = in.Read();
    const uint32_t head1 = in.Read();
    job.type = static_cast<uint16_t>(head0);
    job.tilesAcross = static_cast<uint8_t>(head0 >> 16);
    job.tileRows = static_cast<uint8_t>(head0 >> 24);
    job.tilesPerCell = static_cast<uint8_t>(head1);
    job.rowsPerCell = static_cast<uint8_t>(head1 >> 8);
    job.startColumn = static_cast<uint8_t>(head1 >> 16);
    job.startRow = static_cast<uint8_t>(head1 >> 24);
    if (job.type & kJobCorrection) {
        job.header.centreX = static_cast<int32_t>(in.Read());
        job.header.centreY = static_cast<int32_t>(in.Read());
        const uint32_t bytes = in.Read();
        job.header.scaleX = static_cast<uint8_t>(bytes);
        job.header.scaleY = static_cast<uint8_t>(bytes >> 8);
        job.header.radiusShift = static_cast<uint8_t>(bytes >> 16);
        job.header.valueShift = static_cast<uint8_t>(bytes >> 24);
    }
    if (job.type & kJobTable) {
        for (uint32_t i = 0; i < kRadialEntries; i += 2) {
            const uint32_t word = in.Read();
            job.table[i] = static_cast<int16_t>(word & 0xFFFF);
            job.table[i + 1] = static_cast<int16_t>(word >> 16);
        }
    }
    job.rowInCell = job.startRow;
    job.rowsDone = 0;
    job.columnStep = CellStep(job.tilesPerCell);
    job.rowStep = CellStep(job.rowsPerCell);
    const uint32_t edges =
        job.tilesPerCell ? (job.startColumn + job.tilesAcross) / job.tilesPerCell + 1 : 0;
    // The context has room for so many edges; a longer row is cut rather than run past it.
    job.edgeCount = edges < kMaxEdges ? edges : kMaxEdges;
    detail::ReadRow(job, in);
    detail::BottomToTop(job);
    detail::ReadRow(job, in);
    job.edges[job.edgeCount] = {};
}

// A row request: one row of (tiles across + 1) points.
template <class In, class Out>
void RowRequest(sJobContext& job, In& in, Out& out) {
    const int32_t v = CellFraction(job.rowInCell, job.rowStep);
    const bool weights = (job.type & kJobWeights) != 0;
    const uint32_t points = job.tilesAcross + 1u;
    uint32_t c = job.startColumn;
    uint32_t e = 0;
    for (uint32_t n = 0; n < points; n++) {
        const int32_t u = CellFraction(c, job.columnStep);
        int32_t x, y;
        InterpolatePoint(job.edges[e], job.edges[e + 1], u, v, weights, x, y);
        if (job.type & kJobCorrection) {
            RadialCorrect(job.header, job.table, x, y);
        }
        if (job.type & kJobOffsets) {
            const uint32_t o = in.Read();
            x += static_cast<int16_t>(o & 0xFFFF);
            y += static_cast<int32_t>(o) >> 16;
        }
        out.Write(x);
        out.Write(y);
        // The last point of a row lies on the right edge of its cell, at u = 1.
        if (c + 1 == job.tilesPerCell && points - (n + 1) >= 2 && e + 2 < job.edgeCount + 1) {
            e++;
            c = 0;
        } else {
            c++;
        }
    }
    job.rowInCell++;
    job.rowsDone++;
    if (job.rowInCell == job.rowsPerCell && job.rowsDone < job.tileRows) {
        job.rowInCell = 0;
        detail::BottomToTop(job);
        detail::ReadRow(job, in);
    }
}

}  // namespace warp
