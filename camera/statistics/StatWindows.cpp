/*
 * Fills the fixed window slots of a statistics buffer from one of two sources: the packed records
 * that DMA left in the same buffer, or the driver's result registers. Both paths first check that
 * the slots fit and then follow the enables in the buffer's header. Slots of windows that are not
 * copied keep their old contents.
 */
#include "camera/statistics/StatWindows.h"

#include <cstring>

#include "camera/drivers/FE/CFEStatsDrv.h"
#include "camera/records/statistics_areas.h"

namespace festat {

namespace {

bool Bit(uint16_t mask, size_t i) {
    return (mask >> i & 1) != 0;
}

bool SlotsFit(const _FE_3A_Stats_Fennel& buffer, size_t bufferBytes) {
    // The comparison of slots with bufferBytes must come before the subtraction, which is unsigned
    // and would wrap.
    const size_t slots = StatMiscLayoutGet(buffer).windowSlots;
    return bufferBytes >= sizeof(buffer) && slots <= bufferBytes &&
           sizeof(sStatWindowSlots) <= bufferBytes - slots;
}

bool ReaderHas(const _FE_3A_Stats_Fennel& h, eWindowReader reader, size_t w) {
    // AF would fall through to the white-balance enables, so DriverWindowsToSlots handles it
    // before calling this.
    return reader == eWindowReader::AE ? h.aeWindowEnabled[w] != 0 : h.awbWindowEnabled[w] != 0;
}

}  // namespace

bool CompactWindowsToSlots(_FE_3A_Stats_Fennel* buffer, size_t bufferBytes, eWindowReader reader) {
    if (!SlotsFit(*buffer, bufferBytes)) {
        return false;
    }
    const sStatMiscLayout misc = StatMiscLayoutGet(*buffer);
    const auto* compact = reinterpret_cast<const uint8_t*>(buffer) + misc.compactWindows;
    sStatWindowSlots& slots = StatWindowSlotsGet(*buffer);

    // Both processors walk the union of the two masks: that is what the DMA packed.
    for (size_t w = 0; w < kStatAEAWBWindowCount; w++) {
        if (buffer->aeWindowEnabled[w] == 0 && buffer->awbWindowEnabled[w] == 0) {
            continue;
        }
        const size_t bytes =
            Bit(buffer->aeAwbExtendedMask, w) ? sizeof(_AEAWB_Stat_Elem) : sizeof(_TILE_Stat_Elem);
        if (reader != eWindowReader::AF) {
            std::memcpy(&slots.aeAwb[w], compact, bytes);
        }
        // The focus reader copies nothing here but must still step over these records. Windows of
        // 96, 64 and 96 bytes put the first focus record 256 bytes in.
        compact += bytes;
    }
    if (reader != eWindowReader::AF) {
        return true;
    }
    using AF = _AF_Stat_Elem_Fennel;
    for (size_t a = 0; a < kStatAFWindowCount; a++) {
        if (buffer->afWindowEnabled[a] == 0) {
            continue;
        }
        auto* slot = reinterpret_cast<uint8_t*>(&slots.af[a]);
        // The source advances only by what was packed, while the place in the slot is fixed. An
        // extension that is off leaves a gap in the slot, not in the source.
        const auto part = [&](size_t at, size_t bytes) {
            std::memcpy(slot + at, compact, bytes);
            compact += bytes;
        };
        part(0, offsetof(AF, channelSum));
        if (Bit(buffer->afSumMask, a)) {
            part(offsetof(AF, channelSum), sizeof(AF::channelSum));
        }
        if (Bit(buffer->afSquareSumMask, a)) {
            part(offsetof(AF, channelSqSum), sizeof(AF::channelSqSum));
        }
        if (Bit(buffer->countMask, a)) {
            part(offsetof(AF, countWord), sizeof(AF::countWord));
        }
    }
    return true;
}

bool DriverWindowsToSlots(CFEStatsDrv* stats, _FE_3A_Stats_Fennel* buffer, size_t bufferBytes,
                          eWindowReader reader) {
    if (stats == nullptr || !SlotsFit(*buffer, bufferBytes)) {
        return false;
    }
    sStatWindowSlots& slots = StatWindowSlotsGet(*buffer);
    if (reader == eWindowReader::AF) {
        for (uint16_t a = 0; a < kStatAFWindowCount; a++) {
            if (buffer->afWindowEnabled[a] != 0) {
                stats->AFStatsGet(&slots.af[a], a);
            }
        }
        return true;
    }
    // Unlike the compact path, this fills only the windows enabled for this reader, not the union.
    for (uint16_t w = 0; w < kStatAEAWBWindowCount; w++) {
        if (ReaderHas(*buffer, reader, w)) {
            stats->AWBAEStatsGet(&slots.aeAwb[w], w);
        }
    }
    return true;
}

}  // namespace festat
