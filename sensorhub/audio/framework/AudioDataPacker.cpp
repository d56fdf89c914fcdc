/*
 * Turns a channel mask into two byte maps and uses them to copy the chosen channels out of
 * interleaved frames or to spread them back. ReInit builds both maps for as many whole input
 * frames as fit in 16 bytes. pack and unpack then run the same copy routine with opposite maps and
 * frame sizes, so they depend on the last successful ReInit.
 */
#include "sensorhub/audio/framework/AudioDataPacker.h"

#include <cstring>

SNXStatus TovraVGLAudioDataPacker::ReInit(uint32_t inFrameBytes, uint32_t outFrameBytes,
                                          uint32_t channelMask, uint32_t bytesPerChannel) {
    in_ = inFrameBytes;
    out_ = outFrameBytes;
    if (inFrameBytes < outFrameBytes || inFrameBytes > kGroup || outFrameBytes > kGroup ||
        inFrameBytes == 0 || bytesPerChannel == 0)
        return kSNXErrorBadArgument;
    // Mark the selected channels' bytes, counted from the frame's end.
    const uint32_t channels = inFrameBytes / bytesPerChannel;
    // With 8-byte frames, 2-byte channels and mask 0x2, channel 1 marks bits 4 and 5. The loop
    // below tests bit 7 - k % 8, so k = 2, 3, 10 and 11 match: gather_ starts 2, 3, 10, 11 and
    // scatter_ maps those positions back to 0 to 3.
    uint32_t mark = 0;
    for (uint32_t c = 0; c < channels; ++c)
        if (channelMask >> c & 1)
            for (uint32_t b = 0; b < bytesPerChannel; ++b)
                mark |= 1u << ((channels - 1 - c) * bytesPerChannel + b);
    // Positions left at kNone have no source byte, and apply writes 0 there.
    std::memset(gather_, kNone, sizeof gather_);
    std::memset(scatter_, kNone, sizeof scatter_);
    const uint32_t frames = kGroup / inFrameBytes;
    const uint32_t limit = outFrameBytes * frames;
    uint32_t p = 0;
    for (uint32_t k = 0; k < frames * inFrameBytes && p < limit; ++k)
        if (mark >> (inFrameBytes - 1 - k % inFrameBytes) & 1) {
            gather_[p] = static_cast<uint8_t>(k);
            scatter_[k] = static_cast<uint8_t>(p);
            ++p;
        }
    return kSNXSuccess;
}

void TovraVGLAudioDataPacker::apply(const uint8_t* map, uint32_t fromFrame, uint32_t toFrame,
                                    const uint8_t* from, uint32_t* fromBytes, uint8_t* to,
                                    uint32_t* toBytes) const {
    // Equal frame sizes bypass the map, and the count is not rounded to whole frames. memmove
    // permits overlapping buffers.
    if (fromFrame == toFrame) {
        const uint32_t n = *fromBytes < *toBytes ? *fromBytes : *toBytes;
        std::memmove(to, from, n);
        *fromBytes = *toBytes = n;
        return;
    }
    if (fromFrame == 0 || toFrame == 0) {
        *fromBytes = *toBytes = 0;
        return;
    }
    const uint32_t a = *fromBytes / fromFrame;
    const uint32_t b = *toBytes / toFrame;
    const uint32_t frames = a < b ? a : b;
    const uint32_t perGroup = kGroup / (fromFrame > toFrame ? fromFrame : toFrame);
    // Whole groups first, keeping the last frames out so that no 16-byte store passes the end.
    const int64_t spare = static_cast<int64_t>(frames) - kGroup / toFrame;
    // Going from 8 to 2 bytes with 20 frames, spare is 20 - 8 = 12 and perGroup is 2: 12 frames go
    // by groups and 8 singly. Short input makes spare negative, hence the signed type.
    const uint32_t vector = spare > 0 ? static_cast<uint32_t>(spare) / perGroup * perGroup : 0;
    const uint8_t* src = from;
    uint8_t* dst = to;
    for (uint32_t f = 0; f < vector; f += perGroup) {
        uint8_t group[kGroup];
        for (uint32_t k = 0; k < kGroup; ++k)
            group[k] = map[k] < kGroup ? src[map[k]] : 0;
        // In that example the store covers 16 bytes while dst advances by 4; later stores
        // overwrite the surplus zeros.
        std::memcpy(dst, group, kGroup);
        src += fromFrame * perGroup;
        dst += toFrame * perGroup;
    }
    for (uint32_t f = vector; f < frames; ++f) {
        for (uint32_t k = 0; k < toFrame; ++k)
            dst[k] = map[k] < kGroup ? src[map[k]] : 0;
        src += fromFrame;
        dst += toFrame;
    }
    *fromBytes = frames * fromFrame;
    *toBytes = frames * toFrame;
}

void TovraVGLAudioDataPacker::pack(const void* in, uint32_t* inBytes, void* out,
                                   uint32_t* outBytes) const {
    apply(gather_, in_, out_, static_cast<const uint8_t*>(in), inBytes, static_cast<uint8_t*>(out),
          outBytes);
}

void TovraVGLAudioDataPacker::unpack(void* out, uint32_t* outBytes, const void* in,
                                     uint32_t* inBytes) const {
    apply(scatter_, out_, in_, static_cast<const uint8_t*>(in), inBytes, static_cast<uint8_t*>(out),
          outBytes);
}
