#include "camera/statistics/StatLinearisation.h"

#include <array>

#include "camera/drivers/FE/CFEStatsDrv.h"

namespace festat {

namespace {

constexpr std::array<uint32_t, kSlinEntries> DefaultCurve() {
    // The dark end as measured; from there a straight line to 65296 at entry 255, then full scale.
    constexpr uint32_t kDark[] = {0, 256, 512, 768, 1012, 1265, 1521, 1777, 2024};
    constexpr uint32_t kLast = 8, kTop = 65296;
    std::array<uint32_t, kSlinEntries> curve{};
    for (uint32_t i = 0; i < kSlinEntries; i++) {
        if (i <= kLast) {
            curve[i] = kDark[i];
        } else if (i < kSlinEntries - 1) {
            curve[i] = kDark[kLast] + (kTop - kDark[kLast]) * (i - kLast) / (255 - kLast);
        } else {
            curve[i] = 65535;
        }
    }
    return curve;
}

constexpr std::array<uint32_t, kSlinEntries> kCurve = DefaultCurve();

void Load(CFEStatsDrv* stats, const uint32_t* table) {
    stats->SLinMemAccess(kSlinChannel, const_cast<uint32_t*>(table), 0, kSlinEntries, true);
    stats->SlinEnable(true);
}

}  // namespace

const uint32_t* DefaultSlinTable() {
    return kCurve.data();
}

bool SlinProgram(CFEStatsDrv* stats, const sSlinRequest& request) {
    const bool own = request.linearise && !request.bypass && request.table != nullptr;
    if (!request.ownChannel && !request.crossCamera) {
        if (own) {
            Load(stats, request.table);
        } else {
            stats->SlinEnable(false);
        }
        return false;
    }
    // The frame's own curve stays in force; the built-in one replaces it only when asked for.
    if (request.defaultAsked) {
        Load(stats, kCurve.data());
    } else if (request.ownChannel && own) {
        Load(stats, request.table);
    } else {
        stats->SlinEnable(false);
    }
    return true;
}

}  // namespace festat
