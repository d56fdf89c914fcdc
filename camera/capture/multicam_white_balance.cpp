#include "camera/capture/multicam_white_balance.h"

#include <algorithm>

#include "platform/arithmetic.h"

using platform::DivideOrZero;
using platform::SaturateCast;

namespace {

// The host sees 16-bit gains; the white-balance filter sends them in 32 bits.
sBTRGGB16 Gains16(const uint32_t (&rgb)[3]) {
    const auto g = [](uint32_t v) { return static_cast<uint16_t>(v); };
    return {g(rgb[0]), g(rgb[1]), g(rgb[1]), g(rgb[2])};
}

}  // namespace

bool SlaveAWBGainApply(sMetaData& meta, const sSlaveCameraAWBParam& param) {
    if (meta.ae.bracketingActive != 0)
        return false;
    sAWBMetaData& awb = meta.awb;
    awb.gains = Gains16(param.gains);
    awb.finalGains = Gains16(param.finalGains);
    awb.presetWhitePoint = param.whitePoint;
    awb.rawWp[0] = static_cast<uint32_t>(SaturateCast<int32_t>(param.whitePoint.x * 4096.0f));
    awb.rawWp[1] = static_cast<uint32_t>(SaturateCast<int32_t>(param.whitePoint.y * 4096.0f));
    const sBTRGGB16& f = awb.finalGains;
    const uint64_t largest = std::max({f.r, f.gr, f.b});
    const uint64_t smallest = std::min({f.r, f.gr, f.b});
    // A spread beyond 16 bits reads as the largest, never as a small wrapped one.
    awb.normFactor = SaturateCast<uint16_t>(DivideOrZero<uint64_t>(largest * 4096, smallest));
    return true;
}
