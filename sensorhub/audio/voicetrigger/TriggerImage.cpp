#include "sensorhub/audio/voicetrigger/TriggerImage.h"

#include <cstring>

namespace {

template <typename T>
bool ReadSection(std::span<const uint8_t> buffer, uint32_t offset, T* out) {
    if (offset > buffer.size() || buffer.size() - offset < sizeof(T))
        return false;
    std::memcpy(out, buffer.data() + offset, sizeof(T));
    return true;
}

// Sections are ordered A <= B <= C <= D, D + size <= E, E + size <= F, F + size <= the buffer;
// the sums are taken in 64 bits so that no size wraps past an offset.
bool SectionsInOrder(const TriggerImageHeader& h, size_t size) {
    const uint64_t endD = uint64_t{h.networkOffset} + h.networkSize;
    const uint64_t endE = uint64_t{h.modelsOffset} + h.modelsSize;
    const uint64_t endF = uint64_t{h.arenaOffset} + h.arenaSize;
    return h.detectorOffset <= h.frontEndOffset && h.frontEndOffset <= h.normaliserOffset &&
           h.normaliserOffset <= h.networkOffset && endD <= h.modelsOffset &&
           endE <= h.arenaOffset && endF <= size;
}

}  // namespace

TriggerImageError ParseTriggerImage(std::span<uint8_t> buffer, TriggerImage* image) {
    TriggerImageHeader header;
    if (!ReadSection(buffer, 0, &header))
        return TriggerImageError::TooShort;
    if (std::memcmp(header.magic, kTriggerImageMagic, sizeof header.magic) != 0 ||
        header.version != kTriggerImageVersion || !SectionsInOrder(header, buffer.size()))
        return TriggerImageError::BadHeader;

    // A, B and C carry no sizes: each must at least hold its record inside the buffer.
    if (!ReadSection(buffer, header.detectorOffset, &image->detector) ||
        !ReadSection(buffer, header.frontEndOffset, &image->frontEnd))
        return TriggerImageError::BadSection;
    image->hasNormaliser = image->detector.normaliserOn != 0 &&
                           ReadSection(buffer, header.normaliserOffset, &image->normaliser);
    if (image->detector.normaliserOn != 0 && !image->hasNormaliser)
        return TriggerImageError::BadSection;

    // The network's weights are read in place as floats and words.
    if (header.networkOffset % 4 != 0)
        return TriggerImageError::BadSection;
    image->network = buffer.subspan(header.networkOffset, header.networkSize);
    image->models = buffer.subspan(header.modelsOffset, header.modelsSize);
    image->arena = buffer.subspan(header.arenaOffset, header.arenaSize);
    return TriggerImageError::None;
}
