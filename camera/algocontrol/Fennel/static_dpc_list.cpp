#include "camera/algocontrol/Fennel/static_dpc_list.h"

#include <algorithm>

namespace algocontrol::fennel {

namespace {

constexpr uint32_t kColumnMask = 0x1FFF;
constexpr uint32_t kRowShift = 13;
constexpr uint32_t kRowMask = 0x7FF;
constexpr uint32_t kKeyMask = 0xFFFFFF;

// Sorts by row, then column.
constexpr uint32_t SortKey(uint32_t row, uint32_t column) {
    return row << 16 | column;
}

}  // namespace

size_t StaticDefectListBuild(std::span<const uint32_t> table, const sBTRect& window, bool whole,
                             std::span<uint32_t> out) {
    if (whole) {
        const size_t n = std::min(table.size(), out.size());
        std::copy_n(table.begin(), n, out.begin());
        return n;
    }
    // The kept entries as sort keys first; one place is left for the marker.
    const size_t room = out.empty() ? 0 : out.size() - 1;
    size_t kept = 0;
    uint32_t rowBase = 0;
    for (uint32_t entry : table) {
        if ((entry & kKeyMask) == kStaticDefectMarker) {
            rowBase = kStaticDefectRowStep;
            continue;
        }
        const int64_t column = int64_t{entry & kColumnMask} - window.x;
        const int64_t row = int64_t{(entry >> kRowShift) & kRowMask} + rowBase - window.y;
        if (column < 0 || column >= int64_t{window.width} || row < 0 ||
            row >= int64_t{window.height})
            continue;
        if (kept == room)
            break;
        out[kept++] = SortKey(static_cast<uint32_t>(row), static_cast<uint32_t>(column));
    }
    std::sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(kept),
              [](uint32_t a, uint32_t b) { return a < b; });
    // Back to entries, with the marker before the first row that does not fit.
    size_t n = 0;
    bool marked = false;
    uint32_t* const at = out.data();
    for (size_t i = 0; i < kept; i++) {
        const uint32_t key = at[i];
        const uint32_t row = key >> 16, column = key & 0xFFFF;
        if (!marked && row >= kStaticDefectRowStep) {
            // The marker takes this place; the rest move one on, into the room kept for it.
            std::copy_backward(at + i, at + kept, at + kept + 1);
            at[n++] = kStaticDefectMarker;
            marked = true;
            kept++;
            i++;
        }
        const uint32_t stored = row >= kStaticDefectRowStep ? row - kStaticDefectRowStep : row;
        at[n++] = (column & kColumnMask) | (stored & kRowMask) << kRowShift;
    }
    return n;
}

}  // namespace algocontrol::fennel
