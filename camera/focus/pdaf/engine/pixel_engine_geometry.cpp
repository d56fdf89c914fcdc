/*
 * Works out where the samples of an update rectangle lie in each of the two plane sets. The
 * rectangle is split between the sets, each part's channels are read from the focus layout, and
 * its edges are converted from pixels to focus-grid units relative to its plane. Layouts with FPC
 * planes also get a byte offset and two alternating row strides. A part without area leaves its
 * output entry all zero.
 */
#include "camera/focus/pdaf/engine/pixel_engine_geometry.h"

#include <algorithm>
#include <cstring>

namespace PDAF {
namespace {

// Negative sizes count as empty too, which SplitParts relies on when it subtracts edges that may
// have crossed.
bool HasArea(const Rect& r) {
    return r.width > 0 && r.height > 0;
}

// The intersection, or (max x, max y, 0, 0) when it is empty.
Rect Intersect(const Rect& a, const Rect& b) {
    const int32_t x = std::max(a.x, b.x), y = std::max(a.y, b.y);
    const int32_t right = std::min(a.x + a.width, b.x + b.width);
    const int32_t bottom = std::min(a.y + a.height, b.y + b.height);
    if (right <= x || bottom <= y)
        return {x, y, 0, 0};
    return {x, y, right - x, bottom - y};
}

uint32_t Units(int32_t pixels, int32_t pitch) {
    // The division is unsigned and rounds down, so pixels must not be negative. A zero pitch gives
    // 0 units.
    return pitch == 0 ? 0 : static_cast<uint32_t>(pixels) / static_cast<uint32_t>(pitch);
}

// Splits the update between the two plane sets.
void SplitParts(const SensorDescr& d, const Rect& r, const Rect* afe, Rect parts[2]) {
    parts[0] = parts[1] = {};
    if (!HasArea(afe[1])) {
        parts[0] = Intersect(r, afe[0]);
        return;
    }
    if (!HasArea(afe[0])) {
        parts[1] = Intersect(r, afe[1]);
        return;
    }
    // Side by side: the first set takes the part left of the midpoint between them, moved down
    // onto the focus grid.
    const int32_t origin = d.focusGrid.originX, pitch = d.focusGrid.pitchX;
    // Sets spanning 0 to 100 and starting at 120 have their midpoint at 110; with grid origin 4
    // and pitch 16 the split moves down to 4 + 6 * 16 = 100.
    int32_t s = (afe[1].x + afe[0].x + afe[0].width) / 2;
    s = origin + ((s - origin) / pitch) * pitch;
    const int32_t x = std::max(r.x, afe[0].x), y = std::max(r.y, afe[0].y);
    const int32_t right = std::min(s, r.x + r.width);
    const int32_t bottom = std::min(afe[0].y + afe[0].height, r.y + r.height);
    Rect p0 = {x, y, right - x, bottom - y};
    if (!HasArea(p0))
        p0 = {};
    parts[0] = p0;
    const bool whole = p0.x == r.x && p0.y == r.y && p0.width == r.width && p0.height == r.height &&
                       afe[0].y <= r.y;
    if (whole)
        return;
    // The second part starts where the first ends and keeps the update's full height, even if the
    // first was cut vertically. When nothing is left to the right its width is 0, and the caller
    // skips it.
    if (HasArea(p0))
        parts[1] = {p0.x + p0.width, r.y, r.x + r.width - (p0.x + p0.width), r.height};
    else
        parts[1] = Intersect(r, afe[1]);
}

// The order matters to both users: PlaceInFpc needs regions with the same y next to each other to
// add up a row, and the channel search takes the first match.
FocusLayout CropSorted(const FocusLayout& in, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    FocusLayout out;
    FocusLayout::Crop(in, x0, y0, x1, y1, out);
    FocusLayout::Sort(out);
    return out;
}

// The FPC position of a part. A row of the FPC plane is a run of layout regions on one y, two
// words a phase pixel; a plane has at most two row lengths, and its rows alternate between them.
void PlaceInFpc(const SensorDescr& d, const Rect& part, const Rect& f,
                PixelEngine::Geometry::AFE& g) {
    const FocusLayout rows = CropSorted(d.focusLayout, f.x, f.y, f.x + f.width, f.y + f.height);
    uint32_t lengths[2] = {};
    uint32_t n = 0;
    for (int32_t r = 0; r < rows.count;) {
        const int32_t y = rows.regions[r].grid.originY;
        uint32_t length = 0;
        for (; r < rows.count && rows.regions[r].grid.originY == y; r++)
            length += 2u * static_cast<uint32_t>(rows.regions[r].grid.countX);
        // A third distinct length does not occur in the tables; it is not kept.
        if ((n == 0 || lengths[n - 1] != length) && n < 2)
            lengths[n++] = length;
    }
    const int32_t top = part.y - f.y;
    int32_t columns = 0, above = 0, unused = 0;
    // The first crop counts the rows above the part, the second the phase pixels to its left
    // within its own rows. Both use coordinates relative to the FPC rectangle.
    FocusLayout::GetCombinedCount(CropSorted(rows, 0, 0, f.width, top), unused, above);
    FocusLayout::GetCombinedCount(CropSorted(rows, 0, top, part.x - f.x, top + part.height),
                                  columns, unused);
    const uint32_t a = static_cast<uint32_t>(above), b = static_cast<uint32_t>(columns);
    uint32_t offset = 0;
    if (n != 0) {
        // Whole pairs of rows come first, then the odd row: lengths 20 and 12 with 5 rows above
        // give 32 * 2 + 20 = 84 words. With a single length, lengths[1] is 0 and the product is
        // simply rows times length.
        offset = (lengths[0] + lengths[1]) * (a / n);
        if (n == 2 && a % n == 1)
            offset += lengths[0];
    }
    // Two words a phase pixel and two bytes a word: 84 words and 3 pixels to the left make 2 * (84
    // + 6) = 180 bytes.
    g.fpcOffset = 2 * (offset + 2 * b);
    // Stride 0 belongs to the row the part starts on, so an odd number of rows above swaps the two
    // lengths.
    const uint32_t first = n == 0 ? 0 : lengths[n == 2 ? a % 2 : 0];
    const uint32_t second = n == 2 ? lengths[(a + 1) % 2] : first;
    g.fpcStride0 = 2 * first;
    g.fpcStride1 = 2 * second;
}

}  // namespace

void GetPixelEngineInputGeometryForCrop(const SensorDescr& descr, uint32_t layout, uint32_t mode,
                                        const Rect& rect, const Rect* afe, const Rect* fpc,
                                        PixelEngine::Geometry::AFE* out) {
    std::memset(out, 0, 2 * sizeof *out);
    Rect parts[2];
    SplitParts(descr, rect, afe, parts);
    const int32_t pitchX = descr.focusGrid.pitchX, pitchY = descr.focusGrid.pitchY;
    for (int i = 0; i < 2; i++) {
        const Rect& p = parts[i];
        if (!HasArea(p))
            continue;
        PixelEngine::Geometry::AFE& g = out[i];
        const FocusLayout types =
            CropSorted(descr.focusLayout, p.x, p.y, p.x + p.width, p.y + p.height);
        // -1 stands for a sub-channel the part does not contain, and lets the tests below keep the
        // first type found.
        g.channelA = g.channelB = -1;
        for (int32_t r = 0; r < types.count; r++) {
            const int32_t t = types.regions[r].type;
            if ((t == kH0 || t == kH1) && g.channelA < 0)
                g.channelA = t;
            if ((t == kV0 || t == kV1) && g.channelB < 0)
                g.channelB = t;
        }
        const Rect& a = afe[i];
        g.planeWidth = Units(a.width, pitchX);
        g.planeRows = Units(a.height, pitchY);
        g.left = Units(p.x - a.x, pitchX);
        g.top = Units(p.y - a.y, pitchY);
        // The far edges are converted from the summed pixels, not from the width alone: offset 24
        // and width 24 at pitch 16 give left 1 and right 3, where adding a converted width would
        // give 2.
        g.right = Units(p.x - a.x + p.width, pitchX);
        g.bottom = Units(p.y - a.y + p.height, pitchY);
        g.mode = mode;
        // The fpc rectangles are read for these two layouts only; otherwise the FPC offset and
        // strides stay 0.
        if (layout == PixelEngine::kLayoutFpcAfe || layout == PixelEngine::kLayoutFpcAfeDual)
            PlaceInFpc(descr, p, fpc[i], g);
    }
}

}  // namespace PDAF
