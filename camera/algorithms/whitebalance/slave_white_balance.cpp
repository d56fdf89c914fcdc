#include "camera/algorithms/whitebalance/slave_white_balance.h"

#include <algorithm>
#include <iterator>

void SlaveWhiteBalanceApply(sAWBMetaData& awb, const sSlaveCameraAWBParam& entry, bool normalised) {
    const auto u16 = [](uint64_t v) { return static_cast<uint16_t>(v > 0xFFFF ? 0xFFFF : v); };
    const uint32_t(&g)[3] = entry.gains;
    awb.calGains = entry.calGains;
    awb.cct = entry.cct;
    awb.gains = {u16(g[0]), u16(g[1]), u16(g[1]), u16(g[2])};
    for (size_t i = 0; i < std::size(awb.ccm); ++i)
        awb.ccm[i] = static_cast<int16_t>(entry.ccm[i]);
    // The spread is taken over the gains as sent, before they are narrowed to 16 bits.
    const uint32_t hi = std::max({g[0], g[1], g[2]});
    const uint32_t lo = std::min({g[0], g[1], g[2]});
    const uint64_t spread = lo ? uint64_t{hi} * kAWBUnityGain / lo : 0;
    const auto norm = [&](uint32_t x) -> uint16_t {
        return spread ? u16(uint64_t{x} * kAWBUnityGain / spread) : 0;
    };
    awb.normFactor = u16(spread);
    awb.normGains = {norm(g[0]), norm(g[1]), norm(g[1]), norm(g[2])};
    awb.finalGains = normalised ? awb.normGains : awb.gains;
    awb.matchedGainsValid = 1;
}
