#include "camera/faces/scene/ac_crop_resize.h"

#include <algorithm>
#include <cmath>

#include "kfx/core/log.h"

int acCropResizeGenerateConfig(uint32_t W, uint32_t H, const AcInputPyramidInfo& pyramid,
                               uint32_t outW, uint32_t outH, float x, float y, float w, float h,
                               bool detailed, AcCropResizeCfg* cfg) {
    cfg->enable = 0;
    if (!(x >= 0.0f) || !(y >= 0.0f) || x > W || y > H || W == 0 || H == 0)
        return 0;
    if (pyramid.tenBit > 1) {
        KFX_ERROR_ALWAYS("Unexpected srcPyrInfo.format!\n");
        return 0;
    }
    // Strides exist for the first three levels only.
    const uint32_t levels = std::min(pyramid.levels, kAcPyramidStrideLevels);
    if (levels == 0)
        return 0;
    uint32_t level = levels;
    float s = 0.0f, z = 0.0f;
    for (uint32_t l = 0; l < levels; ++l) {
        s = std::min(static_cast<float>(pyramid.width[l]) / W,
                     static_cast<float>(pyramid.height[l]) / H);
        z = std::min(outW / std::max(s * w, 1.0f), outH / std::max(s * h, 1.0f));
        if (z > 4.0f)
            return 0;
        if (z >= 0.5f) {
            level = l;
            break;
        }
    }
    if (level == levels)
        return 0;
    const uint32_t lw = pyramid.width[level], lh = pyramid.height[level];
    const float lx = s * x, ly = s * y;
    if (lw == 0 || lh == 0 || lx > lw - 1 || ly > lh - 1)
        return 0;
    const uint32_t x8 = static_cast<uint32_t>(std::lround(lx * 8.0f));
    const uint32_t y8 = static_cast<uint32_t>(std::lround(ly * 8.0f));
    const uint32_t step = static_cast<uint32_t>(std::min(65535L, std::lround(16384.0f / z)));
    cfg->level = static_cast<uint8_t>(level);
    cfg->outWidth = static_cast<uint16_t>(outW);
    cfg->outHeight = static_cast<uint16_t>(outH);
    cfg->scaler[kAcScalerX] = static_cast<uint16_t>(x8);
    cfg->scaler[kAcScalerXHalf] = static_cast<uint16_t>(x8 / 2);
    cfg->scaler[kAcScalerY] = static_cast<uint16_t>(y8);
    cfg->scaler[kAcScalerYHalf] = static_cast<uint16_t>(y8 / 2);
    cfg->scaler[kAcScalerHStep] = cfg->scaler[kAcScalerVStep] = static_cast<uint16_t>(step);
    cfg->scaler[kAcScalerHPhase] = cfg->scaler[kAcScalerVPhase] = static_cast<uint16_t>(step / 2);
    if (!detailed) {
        cfg->srcWidth = lw;
        cfg->srcHeight = lh;
        cfg->yOffset = cfg->cOffset = 0;
        return 1;
    }
    // The window starts on a 64-byte column and an even row; the scaler starts inside it.
    const uint32_t L = (x8 / 8) & ~63u;
    const uint32_t M = (y8 / 8) & ~1u;
    const AcPyramidStrides& st = pyramid.stride[level];
    cfg->yOffset = L + st.yStride * M;
    cfg->cOffset = L + st.cStride * (y8 / 16);
    if (pyramid.tenBit) {
        cfg->yOffset += L;
        cfg->cOffset += L;
    }
    const uint32_t fx = x8 & 0x1FFu, fy = y8 & 0xFu;
    cfg->scaler[kAcScalerX] = static_cast<uint16_t>(fx);
    cfg->scaler[kAcScalerXHalf] = static_cast<uint16_t>(fx / 2);
    cfg->scaler[kAcScalerY] = static_cast<uint16_t>(fy);
    cfg->scaler[kAcScalerYHalf] = static_cast<uint16_t>(fy / 2);
    cfg->srcWidth = std::min<uint32_t>(lw - L, static_cast<uint32_t>(s * w + 63.0f));
    cfg->srcHeight = std::min<uint32_t>(lh - M, static_cast<uint32_t>(s * h + 1.0f));
    cfg->enable = 1;
    return 1;
}
