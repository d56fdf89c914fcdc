#include "camera/capture/multicam_routing.h"

#include <cstring>

namespace {

void Put(std::span<uint8_t> out, size_t at, const void* value, size_t size) {
    std::memcpy(out.data() + at, value, size);
}

}  // namespace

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
    return sMultiCamInput{slot, wrapperInput % kMultiCamInputsPerSlot};
}

int MultiCamSessionAppend(std::span<uint8_t> record, const sMultiCamSessionEntry& entry) {
    if (record.size() < 12)
        return -1;
    uint16_t count = 0;
    std::memcpy(&count, record.data() + 8, sizeof count);
    const size_t at = 12 + 28 * size_t{count};
    if (count >= kMultiCamSessionEntries || record.size() < at + 28)
        return -1;
    const int64_t frames = entry.frameCount;
    const uint32_t ratio = entry.rateRatio;
    const uint32_t zero = 0;
    Put(record, at + 0, &entry.channel, 4);
    Put(record, at + 4, &entry.syncMode, 1);
    Put(record, at + 5, &entry.clockMasterSlot, 1);
    Put(record, at + 6, &entry.hwSyncMasterSlot, 1);
    Put(record, at + 7, &entry.configIndex, 1);
    Put(record, at + 8, &entry.masterFrameAtFirst, 4);
    Put(record, at + 12, &frames, 8);
    Put(record, at + 20, &ratio, 4);
    Put(record, at + 24, &zero, 4);
    ++count;
    Put(record, 8, &count, sizeof count);
    return 0;
}
