/*
 * Turns register words of a bank into plain structs, one decoder for each block, by masking,
 * shifting and scaling. The decoders keep no state and only read the bank, so they may be called
 * in any order. Enable, scaling and bypass flags come back beside the other fields, which are
 * filled in whatever the flags say.
 */
#include "sim/devices/camera/isp/raw_colour_blocks.h"

namespace sim::camera {

namespace {

constexpr uint32_t kRawScalerBase[2] = {0x3C000, 0x40000};
constexpr uint32_t kCropSource = 0xA4C;
constexpr uint32_t kCropX = 0xA50, kCropWidth = 0xA54, kCropY = 0xA58, kCropHeight = 0xA5C;
constexpr uint32_t kCropEnable = 0xA60;

constexpr uint32_t kFsclControl = 0x4C154;
constexpr uint32_t kFsclOutSize = 0x4CA60;
constexpr uint32_t kFsclStart = 0x4CA64;  // x, then y
constexpr uint32_t kFsclRatio = 0x4CA6C;  // x, then y; 16.16

struct StageWords {
    uint32_t control, offsetA, coefficients, offsetB, clipMin, clipMax;
};
constexpr StageWords kCcm{0x682A4, 0x682B0, 0x682BC, 0x682E0, 0x682EC, 0x682F8};
constexpr StageWords kCsc{0x684E0, 0x684EC, 0x684F8, 0x6851C, 0x68528, 0x68534};

// Sign-extends a 17-bit field, ignoring higher bits: 0x0FFFF gives 65535, 0x10000 gives -65536 and
// 0x1FFFF gives -1.
int32_t Signed17(uint32_t v) {
    v &= 0x1FFFF;
    return (v & 0x10000) ? static_cast<int32_t>(v) - 0x20000 : static_cast<int32_t>(v);
}

}  // namespace

// `scaler` must be 0 or 1, as it indexes kRawScalerBase directly.
RawScalerCrop DecodeRawScalerCrop(const IspBank& bank, unsigned scaler) {
    const uint32_t b = kRawScalerBase[scaler];
    const uint32_t source = bank.Get(b + kCropSource);
    return {.enabled = (bank.Get(b + kCropEnable) & 1) != 0,
            .srcWidth = source & 0x3FFF,
            .srcHeight = (source >> 16) & 0x1FFF,
            .x = bank.Get(b + kCropX) & 0x1FFF,
            .y = bank.Get(b + kCropY) & 0x1FFF,
            .width = bank.Get(b + kCropWidth) & 0x1FFF,
            .height = bank.Get(b + kCropHeight) & 0x1FFF};
}

ResamplerScaling DecodeResamplerScaling(const IspBank& bank) {
    const uint32_t out = bank.Get(kFsclOutSize);
    // Bits 1-2 must equal exactly 1: a control word of 2 counts as scaling, 6 does not.
    return {.scaling = ((bank.Get(kFsclControl) >> 1) & 3) == 1,
            .outWidth = out & 0x1FFF,
            .outHeight = (out >> 16) & 0x1FFF,
            .ratioX = bank.Get(kFsclRatio) / 65536.0,
            .ratioY = bank.Get(kFsclRatio + 4) / 65536.0,
            .startX = (bank.Get(kFsclStart) >> 16) & 0x3FFF,
            .startY = (bank.Get(kFsclStart + 4) >> 16) & 0x3FFF};
}

MatrixStage DecodeColourMatrix(const IspBank& bank, bool csc) {
    const StageWords& w = csc ? kCsc : kCcm;
    MatrixStage s{};
    s.bypassed = (bank.Get(w.control) & 1) != 0;
    for (unsigned i = 0; i < 9; i++) {
        // The int16_t cast keeps the sign: 0xF000 becomes -4096 / 4096 = -1.0, where the bare mask
        // would give 15.0.
        s.matrix[i] = static_cast<int16_t>(bank.Get(w.coefficients + 4 * i) & 0xFFFF) / 4096.0;
    }
    for (unsigned c = 0; c < 3; c++) {
        s.offsetA[c] = Signed17(bank.Get(w.offsetA + 4 * c));
        s.offsetB[c] = Signed17(bank.Get(w.offsetB + 4 * c));
        s.clipMin[c] = Signed17(bank.Get(w.clipMin + 4 * c));
        // Unlike the low clip, this is unsigned, so 0xFFFF stays 65535.
        s.clipMax[c] = bank.Get(w.clipMax + 4 * c) & 0xFFFF;
    }
    return s;
}

}  // namespace sim::camera
