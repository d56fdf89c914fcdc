#include "camera/records/statistics_areas.h"

namespace {

using Header = _FE_3A_Stats_Fennel;

template <typename T>
const T* At(const Header& stats, size_t offset) {
    return reinterpret_cast<const T*>(reinterpret_cast<const std::byte*>(&stats) + offset);
}

std::span<const uint16_t> MovableArea(const Header& stats, uint64_t address, size_t offset,
                                      size_t size) {
    const auto* first =
        address != 0 ? reinterpret_cast<const uint16_t*>(address) : At<uint16_t>(stats, offset);
    return {first, size / sizeof(uint16_t)};
}

size_t TileCount(const Header& stats) {
    return size_t{stats.tileColumns} * stats.tileRows;
}

size_t DenseAFTileCount(const Header& stats) {
    return size_t{stats.denseAFColumns} * stats.denseAFRows;
}

bool HasBit(uint16_t mask, size_t bit) {
    return (mask >> bit & 1) != 0;
}

}  // namespace

sStatMiscLayout StatMiscLayoutGet(const Header& stats) {
    size_t next = stats.miscOffset;
    const auto place = [&next](bool present, size_t size) {
        const size_t offset = next;
        next += present ? size : 0;
        return offset;
    };
    return {
        .rowSums = place(stats.rowSumsEnabled != 0, stats.rowSumsSize),
        .columnSums = place(stats.columnSumsEnabled != 0, stats.columnSumsSize),
        .colorHistogram = place(stats.colorHistogramEnabled != 0, sizeof(sStatColorHistogram)),
        .histogram = place(stats.histogramEnabled != 0, sizeof(sStatHistogram)),
        .histogram0B = place(stats.histogram0BEnabled != 0, sizeof(sStatHistogram)),
        .histogram1 = place(stats.histogram1Enabled != 0, sizeof(sStatRawHistogram)),
        .compactWindows = place(true, sizeof(sStatWindowSlots)),
        .windowSlots = next,
    };
}

size_t StatCompactWindowsSizeGet(const Header& stats) {
    using AFElem = _AF_Stat_Elem_Fennel;
    size_t size = 0;
    for (size_t i = 0; i < kStatAEAWBWindowCount; i++) {
        if (stats.aeWindowEnabled[i] != 0 || stats.awbWindowEnabled[i] != 0) {
            size += HasBit(stats.aeAwbExtendedMask, i) ? sizeof(_AEAWB_Stat_Elem)
                                                       : sizeof(_TILE_Stat_Elem);
        }
    }
    for (size_t i = 0; i < kStatAFWindowCount; i++) {
        if (stats.afWindowEnabled[i] != 0) {
            size += offsetof(AFElem, channelSum);
            size += HasBit(stats.afSumMask, i) ? sizeof(AFElem::channelSum) : 0;
            size += HasBit(stats.afSquareSumMask, i) ? sizeof(AFElem::channelSqSum) : 0;
            size += HasBit(stats.countMask, i) ? sizeof(AFElem::countWord) : 0;
        }
    }
    return size;
}

bool StatAreasFit(const Header& stats, size_t size) {
    if (size < sizeof(Header) || stats.thumbnailAddress != 0 || stats.localHistogramAddress != 0) {
        return false;
    }
    const auto fits = [size](size_t offset, size_t length) {
        return length == 0 ||
               (offset % sizeof(uint32_t) == 0 && offset <= size && length <= size - offset);
    };
    const sStatMiscLayout misc = StatMiscLayoutGet(stats);
    return fits(stats.tileOffset, TileCount(stats) * sizeof(_TILE_Stat_Elem)) &&
           fits(misc.rowSums, misc.windowSlots - misc.rowSums) &&
           fits(misc.windowSlots, sizeof(sStatWindowSlots)) &&
           fits(stats.thumbnailOffset, stats.thumbnailSize) &&
           fits(stats.localHistogramOffset, stats.localHistogramSize) &&
           fits(stats.denseAFOffset, DenseAFTileCount(stats) * sizeof(_AF_Tile_Stat_Elem_Fennel));
}

std::span<const _TILE_Stat_Elem> StatTilesGet(const Header& stats) {
    return {At<_TILE_Stat_Elem>(stats, stats.tileOffset), TileCount(stats)};
}

std::span<const uint32_t> StatRowSumsGet(const Header& stats) {
    if (stats.rowSumsEnabled == 0) {
        return {};
    }
    return {At<uint32_t>(stats, stats.miscOffset), stats.rowSumsSize / sizeof(uint32_t)};
}

const sStatColorHistogram* StatColorHistogramGet(const Header& stats) {
    return stats.colorHistogramEnabled != 0
               ? At<sStatColorHistogram>(stats, StatMiscLayoutGet(stats).colorHistogram)
               : nullptr;
}

const sStatHistogram* StatHistogramGet(const Header& stats) {
    return stats.histogramEnabled != 0
               ? At<sStatHistogram>(stats, StatMiscLayoutGet(stats).histogram)
               : nullptr;
}

const sStatRawHistogram* StatRawHistogramGet(const Header& stats) {
    return stats.histogram1Enabled != 0
               ? At<sStatRawHistogram>(stats, StatMiscLayoutGet(stats).histogram1)
               : nullptr;
}

std::span<const uint16_t> StatThumbnailsGet(const Header& stats) {
    return MovableArea(stats, stats.thumbnailAddress, stats.thumbnailOffset, stats.thumbnailSize);
}

std::span<const uint16_t> StatLocalHistogramsGet(const Header& stats) {
    return MovableArea(stats, stats.localHistogramAddress, stats.localHistogramOffset,
                       stats.localHistogramSize);
}

std::span<const _AF_Tile_Stat_Elem_Fennel> StatDenseAFTilesGet(const Header& stats) {
    return {At<_AF_Tile_Stat_Elem_Fennel>(stats, stats.denseAFOffset), DenseAFTileCount(stats)};
}

const sStatWindowSlots& StatWindowSlotsGet(const Header& stats) {
    return *At<sStatWindowSlots>(stats, StatMiscLayoutGet(stats).windowSlots);
}

sStatWindowSlots& StatWindowSlotsGet(Header& stats) {
    auto* bytes = reinterpret_cast<std::byte*>(&stats);
    return *reinterpret_cast<sStatWindowSlots*>(bytes + StatMiscLayoutGet(stats).windowSlots);
}
