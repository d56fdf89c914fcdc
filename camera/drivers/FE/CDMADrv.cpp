/*
 * Maps a pixel format number to a name and a bit count through one table built at compile time.
 * Both public lookups share FormatInfo, so they agree on which values are unknown.
 */
#include "camera/drivers/FE/CDMADrv.h"

#include <array>

#include "kfx/core/log.h"

namespace {

struct sFormatInfo {
    const char* name;
    uint8_t bits;
};

constexpr sFormatInfo kUnknown{"UNKNOWN", 0};

constexpr auto kFormats = [] {
    std::array<sFormatInfo, CDMADrv::kPixelFormats> t{};
    // Without the fill, numbers between the groups, such as 5 to 7, would keep a null name.
    t.fill(kUnknown);
    t[0] = {"RAW8", 8};
    t[1] = {"RAW10", 10};
    t[2] = {"RAW12", 12};
    t[3] = {"RAW14", 14};
    t[4] = {"RAW16", 16};
    t[8] = {"ARGB565", 16};
    t[9] = {"ARGB8888", 32};
    t[10] = {"ARGB16", 64};
    t[16] = {"YCC4228_1Plane", 16};
    t[17] = {"YCC42210_1Plane", 32};
    t[18] = {"YCC4228_2Plane", 16};
    t[19] = {"YCC42210_2Plane", 32};
    t[20] = {"YCC4208_2Plane", 12};
    // 4:2:0 has 1.5 samples per pixel: 1.5 x 8 = 12 bits above, 1.5 x 16 = 24 here, where a 10-bit
    // sample counts as 16 bits.
    t[21] = {"YCC42010_2Plane", 24};
    t[32] = {"Stats_RGB", 32};
    t[33] = {"Stats_sRGBlinear", 32};
    t[34] = {"Stats_sRGB", 32};
    t[35] = {"Stats_YCC", 32};
    t[36] = {"Stats_camYCC", 32};
    t[37] = {"Stats_AFBayerYF0", 8};
    t[38] = {"Stats_AFBayerYF1", 8};
    t[39] = {"Stats_AFCamYF0", 8};
    t[40] = {"Stats_AFCamYF1", 8};
    return t;
}();

const sFormatInfo& FormatInfo(eDMAPixelFormat format) {
    const auto value = static_cast<int32_t>(format);
    if (value < 0) {
        // Negative values have to leave before the cast to size_t below would turn them into huge
        // indexes.
        return kUnknown;
    }
    KFX_ASSERT(value < static_cast<int32_t>(CDMADrv::kPixelFormats));
    return kFormats[static_cast<size_t>(value)];
}

}  // namespace

const char* CDMADrv::GetDMAPixelFormatString(eDMAPixelFormat format) {
    return FormatInfo(format).name;
}

uint32_t CDMADrv::GetBitsPerPixel(eDMAPixelFormat format) {
    return FormatInfo(format).bits;
}
