#pragma once

// Selects channels out of interleaved frames: each input frame of up to 16 bytes gives the bytes
// of the selected channels, in order. Frames are handled 16 bytes at a time through a gather map
// (output byte k of a group comes from input byte gather[k]); the inverse uses the scatter map.

#include <cstdint>

#include "sensorhub/abi/status.h"

class TovraVGLAudioDataPacker {
public:
    static constexpr uint32_t kGroup = 16;
    static constexpr uint8_t kNone = 16;

    TovraVGLAudioDataPacker(uint32_t channelMask) { ReInit(8, 2, channelMask, 2); }
    virtual ~TovraVGLAudioDataPacker() = default;

    // 0xe00002c2 when the input frame is smaller than the output frame or either exceeds 16
    // bytes; the sizes stay stored.
    virtual SNXStatus ReInit(uint32_t inFrameBytes, uint32_t outFrameBytes, uint32_t channelMask,
                             uint32_t bytesPerChannel);
    // On return *inBytes and *outBytes hold the bytes consumed and produced.
    virtual void pack(const void* in, uint32_t* inBytes, void* out, uint32_t* outBytes) const;
    virtual void unpack(void* out, uint32_t* outBytes, const void* in, uint32_t* inBytes) const;

    uint32_t inFrameBytes() const { return in_; }
    uint32_t outFrameBytes() const { return out_; }

private:
    void apply(const uint8_t* map, uint32_t fromFrame, uint32_t toFrame, const uint8_t* from,
               uint32_t* fromBytes, uint8_t* to, uint32_t* toBytes) const;

    uint32_t in_ = 0;
    uint32_t out_ = 0;
    uint8_t gather_[kGroup] = {};
    uint8_t scatter_[kGroup] = {};
};
