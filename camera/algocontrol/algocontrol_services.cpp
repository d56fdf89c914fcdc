#include "camera/algocontrol/algocontrol_services.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace algocontrol {

namespace {

struct sRangeMatrix {
    int16_t coeff[9];
    int32_t yOffset;
};

constexpr sRangeMatrix kLimited601 = {{1052, 2065, 401, -607, -1192, 1799, 1799, -1506, -293},
                                      4096};
constexpr sRangeMatrix kLimited709 = {{748, 2516, 254, -412, -1387, 1799, 1799, -1634, -165}, 4096};
constexpr sRangeMatrix kFull601 = {{1225, 2404, 467, -691, -1357, 2048, 2048, -1715, -333}, 0};

// Lines of the top level's cache, with and without the first block.
constexpr uint32_t kLinesWithEn0[kMsMbnrLevels] = {0, 17, 47, 107, 227};
constexpr uint32_t kLinesWithoutEn0[kMsMbnrLevels] = {0, 8, 22, 50, 106};
// A level runs when the frame is wider and higher than this.
constexpr uint32_t kLevelMinimum[kMsMbnrLevels] = {127, 253, 505, 1009, 2017};

uint32_t Key(const void* address) {
    uint32_t packed;
    std::memcpy(&packed, address, sizeof(packed));
    const uint32_t column = packed & 0x1FFF;
    const uint32_t row = packed >> 13 & 0x1FFF;
    return row * 65536 + column;
}

}  // namespace

void MapColorRange(uint32_t mode, sCLRProcColorRangeSetting* setting) {
    if (!setting)
        return;
    const sRangeMatrix& m = mode == kColorRangeLimited601   ? kLimited601
                            : mode == kColorRangeLimited709 ? kLimited709
                                                            : kFull601;
    std::memcpy(setting->coeff, m.coeff, sizeof(setting->coeff));
    for (size_t i = 0; i < 3; i++) {
        setting->inOffset[i] = 0;
        setting->clipMin[i] = 0;
        setting->clipMax[i] = 0xFFFF;
    }
    setting->outOffset[0] = m.yOffset;
    setting->outOffset[1] = setting->outOffset[2] = 0x8000;
}

int32_t CompareAddr2(const void* a, const void* b) {
    return static_cast<int32_t>(Key(a) - Key(b));
}

void ComputeMsMbnrMCacheConfig(uint32_t widthM1, uint32_t heightM1, bool en0, bool en1, bool en2,
                               sMsMbnrMCacheConfigInfo* info, uint32_t levels) {
    if (!info)
        return;
    const uint32_t w = widthM1 + 1;
    const uint32_t h = heightM1 + 1;
    std::memset(info, 0, sizeof(*info));
    uint32_t top = 0;
    for (uint32_t k = 0; k < kMsMbnrLevels; k++) {
        info->levelEn[k] = w > kLevelMinimum[k] && h > kLevelMinimum[k] && levels > k;
        if (k > 0 && info->levelEn[k])
            top = k;
    }
    info->topLevel = static_cast<uint8_t>(top);

    uint32_t half[kMsMbnrLevels];
    uint32_t height[kMsMbnrLevels];
    uint32_t even[kMsMbnrLevels];
    half[0] = w >> 1;
    height[0] = h - 1;
    height[1] = h >> 1;
    even[0] = w & ~1u;
    for (uint32_t k = 1; k < kMsMbnrLevels; k++) {
        half[k] = (half[k - 1] + 1) >> 1;
        if (k >= 2)
            height[k] = (height[k - 1] + 1) >> 1;
        even[k] = (half[k - 1] + 1) & ~1u;
    }

    uint32_t lines = en0 ? kLinesWithEn0[top] : kLinesWithoutEn0[top];
    if (en1)
        lines += 2;
    if (en2)
        lines += 2;
    lines &= 0xFF;
    uint32_t x[4];
    x[0] = info->levelEn[1] ? lines : 0;
    x[1] = info->levelEn[2] ? (x[0] + 1) >> 1 : 0;
    x[2] = info->levelEn[3] ? ((x[1] + 1) >> 1) & 0xFF : 0;
    x[3] = info->levelEn[4] ? (x[2] + 1) >> 1 : 0;

    info->lines2 = static_cast<uint16_t>(2 * lines);
    for (size_t k = 0; k < 4; k++)
        info->levelLines[k] = static_cast<uint16_t>(x[k]);
    // The u16 at byte 6 + 2L: the doubled line count for L = 0, else that level's count.
    const uint32_t topWord = top == 0 ? info->lines2 : info->levelLines[top - 1];
    info->topLines = static_cast<uint16_t>((topWord + 1) >> 1);
    info->stride0 = 2 * (w - 1);
    for (size_t k = 0; k < 4; k++)
        info->levelStride[k] = 4 * even[k + 1];
    info->topStride = 8 * half[top];
    for (size_t k = 0; k < kMsMbnrLevels; k++) {
        info->height[k] = static_cast<uint16_t>(height[k]);
        info->evenWidth[k] = static_cast<uint16_t>(even[k]);
    }
    info->topHalfHeight = static_cast<uint16_t>((height[top] + 1) >> 1);
}

void ComputerFrameCmpnMCacheConfig(uint32_t value, sFrameCompanionMCacheConfigInfo& info,
                                   uint32_t group, uint32_t shift) {
    if (group == kCompanionGroupShift) {
        info.word[0] = static_cast<uint16_t>(7u << (shift & 31));
    } else if (group == kCompanionGroupLines) {
        info.word[0] = static_cast<uint16_t>((value + 3) >> 2);
        info.word[1] = static_cast<uint16_t>(((value >> 1) + 3) >> 2);
    }
}

void GetHITHStatSize(sHITHLayout* layout, uint32_t* size0, uint32_t* size1, uint32_t* size2) {
    constexpr uint32_t kSize0 = 9216;
    constexpr uint32_t kSize1 = 6144;
    constexpr uint32_t kSize2 = 4096;
    constexpr uint32_t kHeaderBytes = 128;
    if (size0)
        *size0 = kSize0;
    if (size1)
        *size1 = kSize1;
    if (size2)
        *size2 = kSize2;
    if (layout) {
        const uint32_t second = (kSize0 + 191) & ~63u;
        const uint32_t third = (second + kSize1 + 63) & ~63u;
        layout->word[0] = kHeaderBytes;
        layout->word[1] = second;
        layout->word[2] = third;
        layout->word[3] = kSize0;
        layout->word[4] = kSize1;
    }
}

sBTRect FindCommonRect(const sBTRect& a, const sBTRect& b) {
    const int64_t x0 = std::max<int64_t>(a.x, b.x);
    const int64_t y0 = std::max<int64_t>(a.y, b.y);
    const int64_t x1 = std::min<int64_t>(int64_t{a.x} + a.width, int64_t{b.x} + b.width);
    const int64_t y1 = std::min<int64_t>(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
    return {static_cast<int32_t>(x0), static_cast<int32_t>(y0),
            static_cast<uint32_t>(std::max<int64_t>(x1 - x0, 0)),
            static_cast<uint32_t>(std::max<int64_t>(y1 - y0, 0))};
}

uint32_t GetKeySubsampleFactor(const sBTRect& rect, uint16_t targetWidth, uint16_t targetHeight) {
    if (targetWidth == 0 || targetHeight == 0 ||
        (rect.width <= targetWidth && rect.height <= targetHeight))
        return 0;
    // The square of the distance from the size halved k times to the target.
    const auto distance = [&](uint32_t k) {
        const auto diff = [](uint32_t size, uint16_t target) {
            const uint16_t d = static_cast<uint16_t>(size - target);
            const int16_t s = static_cast<int16_t>(d);
            return uint64_t{static_cast<uint16_t>(s < 0 ? -s : s)};
        };
        const uint64_t dx = diff(rect.width >> k, targetWidth);
        const uint64_t dy = diff(rect.height >> k, targetHeight);
        return dx * dx + dy * dy;
    };
    for (uint32_t k = 0; k < 3; k++) {
        const uint32_t next = k + 1;
        if ((rect.width >> next) == 0 || (rect.height >> next) == 0 ||
            distance(k) <= distance(next))
            return k;
    }
    return 3;
}

}  // namespace algocontrol
