#include "camera/statistics/StatLayout.h"

#include "camera/abi/geometry.h"
#include "camera/drivers/FE/CFEStatsDrv.h"
#include "camera/records/statistics_areas.h"
#include "platform/arithmetic.h"

namespace festat {

namespace {

using platform::AlignUp;
using platform::DivideOrZero;

constexpr uint32_t Up64(uint64_t v) {
    return static_cast<uint32_t>(AlignUp(v, uint64_t{64}));
}

}  // namespace

uint32_t MiscSectionsSize(const _FE_3A_Stats_Fennel& hdr) {
    uint32_t size = 0;
    size += hdr.rowSumsEnabled ? hdr.rowSumsSize : 0u;
    size += hdr.columnSumsEnabled ? hdr.columnSumsSize : 0u;
    size += hdr.colorHistogramEnabled ? uint32_t{sizeof(sStatColorHistogram)} : 0u;
    size += hdr.histogramEnabled ? uint32_t{sizeof(sStatHistogram)} : 0u;
    size += hdr.histogram0BEnabled ? uint32_t{sizeof(sStatHistogram)} : 0u;
    size += hdr.histogram1Enabled ? uint32_t{sizeof(sStatRawHistogram)} : 0u;
    return size;
}

uint32_t UpdateMiscStatDMASize(_FE_3A_Stats_Fennel* hdr) {
    const uint32_t sections = MiscSectionsSize(*hdr);
    hdr->miscSize = static_cast<int32_t>(sections + kMiscReserve);
    hdr->miscDmaSize = sections + static_cast<uint32_t>(StatCompactWindowsSizeGet(*hdr));
    return hdr->miscDmaSize;
}

uint32_t StatHdrLayoutCompute(_FE_3A_Stats_Fennel* hdr) {
    hdr->tileOffset = kStatTileAreaOffset;
    hdr->tileSize = uint32_t{hdr->tileColumns} * hdr->tileRows * sizeof(_TILE_Stat_Elem);
    hdr->miscOffset = Up64(uint64_t{hdr->tileOffset} + hdr->tileSize);
    UpdateMiscStatDMASize(hdr);

    // The window slots follow the reserve; the thumbnails follow the slots.
    const uint64_t miscEnd = uint64_t{hdr->miscOffset} + static_cast<uint32_t>(hdr->miscSize);
    hdr->thumbnailAddress = 0;
    hdr->thumbnailOffset = Up64(miscEnd + sizeof(sStatWindowSlots));
    const sStatExtent t = hdr->thumbnailRegionSize;
    const uint64_t points = uint64_t{DivideOrZero<uint32_t>(t.width, hdr->thumbnailFactorX)} *
                            DivideOrZero<uint32_t>(t.height, hdr->thumbnailFactorY);
    const uint32_t count = hdr->thumbnailCount > 0 ? static_cast<uint32_t>(hdr->thumbnailCount) : 0;
    hdr->thumbnailSize = static_cast<uint32_t>(count * points * sizeof(uint16_t));

    hdr->localHistogramAddress = 0;
    hdr->localHistogramOffset = hdr->thumbnailOffset + Up64(hdr->thumbnailSize);
    hdr->localHistogramSize = 0;
    if (hdr->localHistogramEnabled) {
        const sStatExtent l = hdr->localHistogramRegionSize;
        const uint64_t blocks =
            uint64_t{DivideOrZero<uint32_t>(l.width, hdr->localHistogramBlockWidth)} *
            DivideOrZero<uint32_t>(l.height, hdr->localHistogramBlockHeight);
        hdr->localHistogramSize = Up64(blocks * hdr->localHistogramBins * sizeof(uint16_t));
    }
    hdr->fpnsOffset = hdr->localHistogramOffset + hdr->localHistogramSize;
    hdr->fpnsSize = 0;
    hdr->totalSize = Up64(hdr->fpnsOffset);
    return hdr->totalSize;
}

uint32_t StatHdrBufferFill(CFEStatsDrv* stats, _FE_3A_Stats_Fennel* hdr) {
    if (stats == nullptr) {
        return 0;
    }
    stats->StatsHdrGet(hdr);
    const uint32_t total = StatHdrLayoutCompute(hdr);
    sBTRect tiles{};
    stats->RegionGet(kFEStatTiles, &tiles);
    hdr->tileRegionX = static_cast<uint16_t>(tiles.x);
    hdr->tileRegionY = static_cast<uint16_t>(tiles.y);
    return total;
}

}  // namespace festat
