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

}  // namespace raw_layout
