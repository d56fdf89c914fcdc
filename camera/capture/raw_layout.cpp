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

bool RegionInsideFrame(const sCIspRect16& region, uint32_t frameWidth, uint32_t frameHeight) {
    return region.width != 0 && region.height != 0 &&
           uint32_t{region.x} + region.width <= frameWidth &&
           uint32_t{region.y} + region.height <= frameHeight;
}

}  // namespace raw_layout
