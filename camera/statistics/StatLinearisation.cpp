#include "camera/statistics/StatLinearisation.h"

#include <array>

#include "camera/drivers/FE/CFEStatsDrv.h"
#include "camera/statistics/data/default_linearisation.h"

namespace festat {

namespace {
static_assert(data::kDefaultSlinPoints == kSlinEntries);
constexpr std::array<uint32_t, kSlinEntries> kCurve = data::DefaultSlinCurve();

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
