#include "camera/capture/raw_layout.h"

namespace raw_layout {

std::optional<sPlaneView> SecondExposureView(uint64_t bufferBytes, uint32_t lines, uint32_t stride,
                                             bool compressed) {
    const uint64_t size = compressed ? bufferBytes : uint64_t{lines} * stride;
    const uint64_t offset = compressed ? 0 : size;
    if (size == 0 || offset + size > bufferBytes)
        return std::nullopt;
    return sPlaneView{offset, size};
}

bool SifrFrameDisabled(const sSifrFrameInputs& in) {
    if (!in.secondExposure || !in.halfBuffers || in.bothInOneBuffer)
        return false;
    return in.skipRatio > 0 || !in.sensorSkipsFrames;
}

bool WindowInsideFrame(const sBTRect& w, uint32_t frameWidth, uint32_t frameHeight) {
    return w.x >= 0 && w.y >= 0 && int64_t{w.x} + w.width <= frameWidth &&
           int64_t{w.y} + w.height <= frameHeight;
}

bool RegionInsideFrame(const sCIspRect16& region, uint32_t frameWidth, uint32_t frameHeight) {
    return region.width != 0 && region.height != 0 &&
           WindowInsideFrame({region.x, region.y, region.width, region.height}, frameWidth,
                             frameHeight);
}

}  // namespace raw_layout
