/*
 * Decodes one of two back-end scalers from a register bank into plain sizes, steps and flags,
 * using a table for the offsets and bit positions that differ between them.
 */
#include "sim/devices/camera/isp/backend_scaler.h"

namespace sim::camera {

namespace {

struct ScalerWords {
    uint32_t config, src, out, cropX, cropY, stepX, stepY;
    unsigned twoPlaneBit, tapsShift;
};
constexpr ScalerWords kScalers[2] = {
    {0x64000, 0x64004, 0x64008, 0x644EC, 0x644F4, 0x644F0, 0x644F8, 1, 5},
    {0x70000, 0x70004, 0x70008, 0x7000C, 0x70014, 0x70010, 0x70018, 1, 6},
};

}  // namespace

BackEndScaler DecodeBackEndScaler(const IspBank& bank, unsigned scaler) {
    // The index is not checked: it must be 0 or 1.
    const ScalerWords& w = kScalers[scaler];
    const uint32_t config = bank.Get(w.config);
    const uint32_t src = bank.Get(w.src), out = bank.Get(w.out);
    // Bit 0 of the configuration set means off. Steps have 16 fraction bits, so 0x18000 is 1.5
    // input pixels per output pixel. The taps field holds one less than the count: 3 means 4 taps.
    return {.enabled = (config & 1) == 0,
            .twoPlane = ((config >> w.twoPlaneBit) & 1) != 0,
            .srcWidth = src & 0x1FFF,
            .srcHeight = (src >> 16) & 0x1FFF,
            .outWidth = out & 0x1FFF,
            .outHeight = (out >> 16) & 0x1FFF,
            .stepX = (bank.Get(w.stepX) & 0xFFFFFF) / 65536.0,
            .stepY = (bank.Get(w.stepY) & 0xFFFFFF) / 65536.0,
            .cropX = (bank.Get(w.cropX) >> 16) & 0x3FFF,
            .cropY = (bank.Get(w.cropY) >> 16) & 0x3FFF,
            .verticalTaps = ((config >> w.tapsShift) & 7) + 1};
}

}  // namespace sim::camera
