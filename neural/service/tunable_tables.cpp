// The tunable tables of the three tunable sets and the mapping common to them. The values of the
// engine's own settings, of the estimator and of its mapping that are not stream ids or fixed
// controls are the tuning of our reference part; they keep the order, counts and bases of the
// hardware's tables.

#include <array>

#include "neural/service/TunableManager.h"

namespace {

constexpr uint64_t kWrapper = 0x2'6B40'0000;
constexpr uint64_t kControl = 0x2'6B84'0000;
constexpr uint64_t kEngine = 0x2'6BC0'0000;
constexpr uint64_t kDpe = 0x2'6B8E'C000;
constexpr uint64_t kQox = 0x2'6B8F'4000;

enum eSet { kSetA, kSetB, kSetC };

// Set A also sets bit 0 of the register at 0x40; the other sets leave that bit out of the mask, so
// it stays as found.
constexpr std::array<sTunableEntry, 4> Wrapper(eSet set) {
    return {{set == kSetA ? sTunableEntry{0x40, 0xFF01, 0x401} : sTunableEntry{0x40, 0xFF00, 0x400},
             {0x400, 0x400, 0x400},
             {0x80C, 0x60000001, 0x60000001},
             {0x4100, 0x11111001, 0x11111001}}};
}

constexpr std::array<sTunableEntry, 13> Control() {
    std::array<sTunableEntry, 13> t{};
    // A zero value with a nonzero mask clears the masked bits; the loop below does this to bit 31
    // of eight registers, 0x30 to 0x4C.
    t[0] = {0xC, 0x1, 0x0};
    t[1] = {0x10, 0xFF, 0x10};
    t[2] = {0x14, 0xFF, 0x10};
    t[3] = {0x18, 0xFF, 0x80};
    t[4] = {0x1C, 0xFF, 0x80};
    for (uint32_t k = 0; k < 8; k++)
        t[5 + k] = {0x30 + 4 * k, 0x80000000, 0x0};
    return t;
}

// The engine: its own settings first, then the stream-id registers.
constexpr std::array<sTunableEntry, 51> Engine(eSet set) {
    // The size must match the pushes below: 33 + 2 + 8 + 8 = 51. One push too many fails to
    // compile, while a missing one leaves an all-zero entry that rewrites the register at offset 0
    // unchanged.
    std::array<sTunableEntry, 51> t{};
    size_t n = 0;
    for (uint32_t k = 0; k < 33; k++)
        t[n++] = {0x3000 + 4 * k, 0xFFFF, (k * 0x11 + 3) & 0xFFFF};
    // Set C uses one id throughout, whereas A and B use two. The ids fill the low byte, the part
    // SetDSID replaces later; the bits set above it survive that.
    const uint32_t stream = set == kSetC ? 0x0E : 0x01;
    const uint32_t other = set == kSetC ? 0x0E : 0x02;
    t[n++] = {0xD008, 0x21FF, 0x2100 | stream};
    t[n++] = {0x11008, 0x1FF, 0x100 | stream};
    for (uint32_t k = 0; k < 8; k++)
        t[n++] = {0x1400C + 0x80 * k, 0x1FF, 0x100 | other};
    for (uint32_t k = 0; k < 8; k++)
        t[n++] = {0x19010 + 4 * k, 0x1FF, 0x100 | other};
    return t;
}

// The estimator: 216 settings outside its counters and their enables.
constexpr std::array<sTunableEntry, 216> Estimator() {
    // Offsets 0x0 to 0x2F0 and 0x600 to 0x668 go around the counter blocks, whose enables and
    // counters lie between 0x2F4 and 0x5B3. The count is 1 + 188 + 27 = 216.
    std::array<sTunableEntry, 216> t{};
    t[0] = {0x0, 0x1FFFFFF, 0x2D06};
    // The product wraps at 0x400: k = 28 gives 1036, stored as 12. The wider mask starts at k =
    // 177, offset 0x2C4.
    for (uint32_t k = 1; k <= 188; k++)
        t[k] = {4 * k, k <= 176 ? 0x3FFu : 0xFFFFu, (k * 37) & 0x3FF};
    for (uint32_t k = 0; k < 27; k++)
        t[189 + k] = {0x600 + 4 * k, 0xFFFF, 0x100 + k};
    return t;
}

constexpr std::array<sTunableEntry, 9> Qox() {
    constexpr uint32_t values[] = {0x8, 0x10, 0x24, 0x40, 0x5B, 0x7D, 0xA7, 0xBF};
    std::array<sTunableEntry, 9> t{};
    // The mask omits bit 0, which TurnOnDPE sets in this same register.
    t[0] = {0x0, 0x1E, 0xC};
    for (uint32_t k = 0; k < 8; k++)
        t[1 + k] = {0x4 + 4 * k, 0xFF, values[k]};
    return t;
}

// Full masks make the old contents irrelevant. Offsets 0x4BC to 0x540 start right after the last
// est_perf_nz counter and end before the ppt_perf enable at 0x590; k = 1 gives 0x293E0E.
constexpr std::array<sTunableEntry, 34> Mapping() {
    std::array<sTunableEntry, 34> t{};
    t[0] = {0x4BC, 0xFFFFFFFF, 0x292DFE};
    for (uint32_t k = 1; k < 34; k++)
        t[k] = {0x4BC + 4 * k, 0xFFFFFFFF, 0x292DFE + 0x1010 * k};
    return t;
}

constexpr auto kWrapperA = Wrapper(kSetA);
constexpr auto kWrapperB = Wrapper(kSetB);
constexpr auto kControlAll = Control();
constexpr auto kEngineA = Engine(kSetA);
constexpr auto kEngineB = Engine(kSetB);
constexpr auto kEngineC = Engine(kSetC);
constexpr auto kEstimator = Estimator();
constexpr auto kQoxAll = Qox();
constexpr auto kMapping = Mapping();

// Keeps a pointer into the array instead of a copy, so the array must outlive the table, as the
// namespace constants above do.
template <size_t N>
constexpr sTunableTable Table(const char* name, uint64_t base,
                              const std::array<sTunableEntry, N>& t) {
    return {name, base, t.data(), static_cast<uint32_t>(N)};
}

// Positions matter to FennelTunableManager: index 0 is the table Reset rewrites, and the others
// are captured for reload. All sets must keep this order.
constexpr sTunableTable kSetATables[5] = {
    Table("QSCWRAP", kWrapper, kWrapperA),
    Table("zneCtrl", kControl, kControlAll),
    Table("NXR", kEngine, kEngineA),
    Table("nxrDpePpt", kDpe, kEstimator),
    Table("nxrDpePpt_soc_dpe_qox", kQox, kQoxAll),
};
constexpr sTunableTable kSetBTables[5] = {
    Table("QSCWRAP", kWrapper, kWrapperB),
    Table("zneCtrl", kControl, kControlAll),
    Table("NXR", kEngine, kEngineB),
    Table("nxrDpePpt", kDpe, kEstimator),
    Table("nxrDpePpt_soc_dpe_qox", kQox, kQoxAll),
};
constexpr sTunableTable kSetCTables[5] = {
    Table("QSCWRAP", kWrapper, kWrapperB),
    Table("zneCtrl", kControl, kControlAll),
    Table("NXR", kEngine, kEngineC),
    Table("nxrDpePpt", kDpe, kEstimator),
    Table("nxrDpePpt_soc_dpe_qox", kQox, kQoxAll),
};
constexpr sTunableTable kMappingTable = Table("nxrDpePpt_mapping", kDpe, kMapping);

}  // namespace

// Types 0 and 1 share set A. On false the caller's array is left untouched. Engine version 7, for
// instance, maps to type 4 and so to set C.
bool TunableTablesOf(uint32_t type, const sTunableTable* tables[6]) {
    const sTunableTable* set = nullptr;
    switch (type) {
    case 0:
    case 1:
        set = kSetATables;
        break;
    case 3:
        set = kSetBTables;
        break;
    case 4:
        set = kSetCTables;
        break;
    default:
        return false;
    }
    for (int i = 0; i < 5; i++)
        tables[i] = &set[i];
    tables[5] = &kMappingTable;
    return true;
}
