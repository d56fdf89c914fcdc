/*
 * Turns each half's geometry record into two row cursors and steps them through the FPC and AFE
 * planes. Setup works out start offsets, strides and edge skip counts; AdvanceA and AdvanceB then
 * only add to that state, so a walk must be set up before it is stepped. The two cursors move
 * independently, and no step is checked against rows.
 */
#include "camera/focus/pdaf/engine/pixel_engine_walk.h"

#include <cstring>

namespace PDAF::PixelEngine {
namespace {

constexpr size_t kRecordBytesFpcLayouts = 6;
constexpr size_t kRecordBytesAfeLayouts = 8;

// The rows that sub-channel A leads with at the top edge, by pattern (1, 3, 4).
uint32_t EdgeRows(uint32_t pattern) {
    return pattern == 1 ? 2 : (pattern == 3 ? 3 : 1);
}

PlaneCursor Absent() {
    return {0, -1, -1, 0, false, 0, 0};
}

void SetupHalf(uint32_t pattern, const Geometry::AFE& g, bool fpc, PlaneWalk& w) {
    std::memset(&w, 0, sizeof w);
    w.a = Absent();
    w.b = Absent();
    w.pattern = pattern;
    // An empty part or a pattern above 4 leaves both cursors absent and rows at 0.
    if (g.right <= g.left || g.bottom <= g.top || pattern > 4)
        return;
    const uint32_t width = g.right - g.left;
    w.rows = g.bottom - g.top;
    w.fpcStride[0] = g.fpcStride0 / 2;
    w.fpcStride[1] = g.fpcStride1 / 2;
    const bool twoSubChannels = pattern == 1 || pattern == 3 || pattern == 4;
    w.a = {width, pattern >= 3 ? 1 : 0, g.channelA, 0, false, 0, 0};
    if (twoSubChannels)
        w.b = {width, pattern >= 3 ? 0 : 1, g.channelB, 0, false, 0, 0};

    if (fpc) {
        w.a.hasFpc = true;
        w.a.fpcOffset = g.fpcOffset;
        if (pattern == 1) {
            w.b.hasFpc = true;
            w.b.fpcOffset = size_t{g.fpcOffset} + g.fpcStride0;
        } else if (pattern == 3) {
            // A starts on row 1 and B on row 0 here, so A takes the second FPC row.
            w.b.hasFpc = true;
            w.b.fpcOffset = g.fpcOffset;
            w.a.fpcOffset = size_t{g.fpcOffset} + g.fpcStride0;
        }
    }

    const size_t record = (fpc ? kRecordBytesFpcLayouts : kRecordBytesAfeLayouts) *
                          (pattern == 2 || pattern == 4 ? 2 : 1);
    w.afeRowBytes = size_t{g.planeWidth} * record;
    const size_t column = size_t{g.left} * record;
    const auto at = [&](size_t row) { return row * w.afeRowBytes + column; };
    if (pattern == 0) {
        w.a.afeOffset = at(2 * size_t{g.top});
        return;
    }
    if (pattern == 2) {
        w.a.afeOffset = at(g.top);
        return;
    }
    // A and B share out the 2 * height AFE rows, each row going to one of them. With f = 2 and
    // height = 50, A visits 0, 1, 2, 4 and so on to 96, and B visits 3, 5 and so on to 97, then 98
    // and 99. Start row and skip match what a walk from the plane's top would have reached: top =
    // 1 puts A on row 1 with one skip left, and its next rows are 2 and 4.
    const int64_t f = EdgeRows(pattern);
    const int64_t top = g.top, height = g.planeRows;
    const int64_t i = height - 1 - top;
    const int64_t rowA = top < f ? top : 2 * top - f;
    const int64_t rowB = 2 * height - 1 - (i < f ? i : 2 * i - f);
    w.a.afeOffset = at(static_cast<size_t>(rowA < 0 ? 0 : rowA));
    w.b.afeOffset = at(static_cast<size_t>(rowB < 0 ? 0 : rowB));
    w.a.skip = top < f ? static_cast<uint32_t>(f - top) : 0;
    const int64_t skipB = height - 1 - f - top;
    w.b.skip = skipB > 0 ? static_cast<uint32_t>(skipB) : 0;
}

void StepFpc(PlaneCursor& c, const PlaneWalk& w, bool both) {
    if (!c.hasFpc)
        return;
    // A single step takes the stride of the row being left, so callers must step the FPC position
    // before they change rowCounter.
    const size_t words = both ? size_t{w.fpcStride[0]} + w.fpcStride[1]
                              : w.fpcStride[static_cast<uint32_t>(c.rowCounter) & 1u];
    c.fpcOffset += 2 * words;
}

}  // namespace

bool SetupPlanes(uint32_t pattern, const Geometry::AFE geometry[2], PlaneWalk walks[2]) {
    const bool defined = pattern != 4;
    for (int h = 0; h < 2; h++) {
        SetupHalf(pattern, geometry[h], true, walks[h]);
        // For pattern 4 rows may stay set, so the zero widths are what show that nothing is
        // visited. Patterns above 4 also end up empty, yet return true.
        if (!defined) {
            walks[h].a = Absent();
            walks[h].b = Absent();
        }
    }
    return defined;
}

void SetupPlanesAFE(uint32_t pattern, const Geometry::AFE geometry[2], PlaneWalk walks[2]) {
    for (int h = 0; h < 2; h++)
        SetupHalf(pattern, geometry[h], false, walks[h]);
}

void AdvanceA(PlaneWalk& w) {
    PlaneCursor& a = w.a;
    switch (w.pattern) {
    case 0:
    case 2:
        StepFpc(a, w, false);
        a.afeOffset += w.afeRowBytes;
        a.rowCounter += 1;
        if (w.pattern == 0)
            a.channel ^= 1;
        return;
    case 1:
    case 3:
    case 4:
        StepFpc(a, w, true);
        if (a.skip != 0) {
            a.skip--;
            a.afeOffset += w.afeRowBytes;
        } else {
            a.afeOffset += 2 * w.afeRowBytes;
        }
        a.rowCounter += 2;
        return;
    default:
        return;
    }
}

void AdvanceB(PlaneWalk& w) {
    PlaneCursor& b = w.b;
    if (w.pattern != 1 && w.pattern != 3 && w.pattern != 4)
        return;
    StepFpc(b, w, true);
    // B's rates run opposite to A's: two rows while skip lasts, then single rows at the plane's
    // bottom edge.
    if (b.skip != 0) {
        b.skip--;
        b.afeOffset += 2 * w.afeRowBytes;
    } else {
        b.afeOffset += w.afeRowBytes;
    }
    b.rowCounter += 2;
    if (w.pattern != 4)
        b.channel ^= 1;
}

}  // namespace PDAF::PixelEngine
