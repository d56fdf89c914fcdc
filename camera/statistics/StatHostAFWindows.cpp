#include "camera/statistics/StatHostAFWindows.h"

namespace festat {

void HostAFWindowsStore(const sHostAFWindows& windows, bool held, sHostAFWindows& remembered,
                        sCIspMetaDataSharedAF& af) {
    for (uint32_t i = 0; i < kStatAFWindowCount; i++) {
        af.windows[i] = windows[i];
        if (held)
            remembered[i] = windows[i];
        af.searchWindows[i] = remembered[i];
    }
}

void HostAFWindowsFromHeader(const _FE_3A_Stats_Fennel& hdr, uint32_t scaleX, uint32_t scaleY,
                             uint8_t shiftX, uint8_t shiftY, sHostAFWindows& out) {
    const auto input = [](uint64_t value, uint32_t scale, uint8_t shift) {
        const uint32_t s = scale >> shift;
        return s ? static_cast<uint32_t>((value << 16) / s) : 0u;
    };
    for (uint32_t i = 0; i < kStatAFWindowCount; i++) {
        const sStatExtent extent = hdr.afWindowSize[i];
        out[i] = {input(hdr.afWindowX[i], scaleX, shiftX), input(hdr.afWindowY[i], scaleY, shiftY),
                  input(extent.width, scaleX, shiftX), input(extent.height, scaleY, shiftY)};
    }
}

}  // namespace festat
