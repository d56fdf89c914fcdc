#include "camera/controller/generation/generation_geometry.h"

namespace {

constexpr uint32_t kOne = 1024;

}  // namespace

uint16_t SwitchoverZoomFactor(uint32_t platformId, uint32_t camera, const uint16_t (&fovDelta)[2]) {
    switch (platformId) {
    case 80:
    case 81:
    case 82:
    case 83:
    case 90:
    case 95:
    case 175:
        return camera == 0 ? fovDelta[1] : kOne;
    case 172:
    case 173:
        // Three cameras: the middle one switches at the second ratio, the last at both.
        if (camera == 0)
            return fovDelta[1];
        if (camera == 1)
            return static_cast<uint16_t>((uint32_t{fovDelta[1]} * fovDelta[0]) >> 10);
        return kOne;
    default:
        return camera == 1 ? fovDelta[0] : kOne;
    }
}

uint16_t CurrentZoomFactor(uint32_t frontEnd, uint32_t backEnd) {
    return static_cast<uint16_t>((uint64_t{frontEnd} * backEnd + 512) >> 10);
}

uint32_t ScaleRatio(uint32_t from, uint32_t to) {
    return to == 0 ? 0 : static_cast<uint32_t>(uint64_t{from} * kOne / to);
}
