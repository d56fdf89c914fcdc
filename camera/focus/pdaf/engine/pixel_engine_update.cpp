/*
 * Fills and clears the saliency mini-map record, trimming a map that is too large for its fixed
 * cell array.
 */
#include "camera/focus/pdaf/engine/pixel_engine_update.h"

#include <cstring>

namespace PDAF {

void MiniMap::set(uint64_t source, uint64_t seq, const Vector2& size, uint64_t rowBytes,
                  const Rect& area, uint8_t lowValue, uint8_t highValue, const uint8_t* from) {
    sourceId = source;
    sequence = seq;
    width = size.x;
    height = size.y;
    stride = rowBytes;
    rect = area;
    low = lowValue;
    high = highValue;
    const int64_t rows = height < 0 ? 0 : height;
    uint64_t bytes = stride * static_cast<uint64_t>(rows);
    if (bytes > sizeof(cells)) {
        const int32_t kept = static_cast<int32_t>(sizeof(cells) / stride);
        // Scales by the old height and rounds to nearest, so this must come before height is
        // overwritten: 100 rows of 100 bytes keep 61, and a rectangle 3000 high becomes (3000 * 61
        // + 50) / 100 = 1830.
        if (height != 0)
            rect.height = static_cast<int32_t>(
                (static_cast<int64_t>(rect.height) * kept + height / 2) / height);
        height = kept;
        bytes = stride * static_cast<uint64_t>(kept);
    }
    // A null source keeps the header but zeroes every cell; otherwise the tail is zeroed, so no
    // earlier map's cells remain.
    if (from && bytes)
        std::memcpy(cells, from, bytes);
    else
        bytes = 0;
    std::memset(cells + bytes, 0, sizeof(cells) - bytes);
}

void MiniMap::clear(bool withCells) {
    std::memset(this, 0, offsetof(MiniMap, cells));
    if (withCells)
        std::memset(cells, 0, sizeof(cells));
}

}  // namespace PDAF
