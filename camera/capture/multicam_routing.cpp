/*
 * Works out where things go for several cameras: which slot a channel has, who handles a command,
 * which pair of bases a channel uses, and where a session entry lands. Input that fits nowhere
 * gives -1, Invalid or an empty optional, so callers have to check before using a slot.
 */
#include "camera/capture/multicam_routing.h"

#include <cstring>

int MapToRCAMId(uint64_t channel) {
    switch (channel) {
    case CIMAGEFLOW_RCAM_WIDE:
        return 0;
    case CIMAGEFLOW_RCAM_TELE:
        return 1;
    case CIMAGEFLOW_RCAM_SWIDE:
        return 2;
    case CIMAGEFLOW_RCAM_DEPTH:
        return 3;
    default:
        return -1;
    }
}

// The fixed ids are settled before the payload is read as a channel. Otherwise the word must name
// a known channel: id -77 with the tele channel gives Own, slot 1.
sMultiCamRoute MultiCamCommandRoute(int64_t id, uint64_t firstPayloadWord) {
    if (id == 97)
        return {eMultiCamRoute::Zoom, 0};
    if (id >= 157 && id <= 159)
        return {eMultiCamRoute::Camera, 0};
    const int slot = MapToRCAMId(firstPayloadWord);
    if (slot < 0)
        return {eMultiCamRoute::Invalid, 0};
    const bool own = id >= -79 && id <= -75;
    return {own ? eMultiCamRoute::Own : eMultiCamRoute::Camera, static_cast<size_t>(slot)};
}

std::optional<sSifBases> MultiCamSifBases(uint64_t absoluteChannel, int32_t sifIndex) {
    if (sifIndex < 0 || sifIndex > 4)
        return std::nullopt;
    // Index 2 adds 0x110 to the first base, and its partner lies 0x100000 higher; the channel
    // decides only their order.
    const uint64_t a = 0x22B80C000 + 0x88 * static_cast<uint64_t>(sifIndex);
    const uint64_t b = a + 0x100000;
    if (absoluteChannel == 0 || absoluteChannel == 3)
        return sSifBases{a, b};
    return sSifBases{b, a};
}

std::optional<sMultiCamInput> MultiCamInputSplit(size_t wrapperInput) {
    const size_t slot = wrapperInput / kMultiCamInputsPerSlot;
    if (slot >= kMultiCamSlots)
        return std::nullopt;
    // Inputs are numbered slot after slot, so the quotient is the slot and the remainder the input
    // within it.
    return sMultiCamInput{slot, wrapperInput % kMultiCamInputsPerSlot};
}

int MultiCamSessionAppend(std::span<uint8_t> record, const sMultiCamSessionEntry& entry) {
    sCIspMultiCamSessionHead head;
    if (record.size() < sizeof head)
        return -1;
    std::memcpy(&head, record.data(), sizeof head);
    const size_t at = sizeof head + sizeof(sCIspMultiCamSessionEntry) * size_t{head.count};
    // Both limits are checked before anything is written, so a failed append leaves the record
    // unchanged.
    if (head.count >= kMultiCamSessionEntries ||
        record.size() < at + sizeof(sCIspMultiCamSessionEntry))
        return -1;
    const sCIspMultiCamSessionEntry out{
        entry.channel,          entry.syncMode,    entry.clockMasterSlot,
        entry.hwSyncMasterSlot, entry.configIndex, entry.masterFrameAtFirst,
        entry.frameCount,       entry.rateRatio,   0};
    std::memcpy(record.data() + at, &out, sizeof out);
    // Raised only after the entry is in place; the next append works out its position from it.
    ++head.count;
    std::memcpy(record.data() + offsetof(sCIspMultiCamSessionHead, count), &head.count,
                sizeof head.count);
    return 0;
}
