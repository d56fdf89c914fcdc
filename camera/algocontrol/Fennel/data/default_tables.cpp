/*
 * Builds the default hardware tables from a few fixed rows and simple formulas. The makers are
 * constexpr functions, and each exported array is filled from one of them during compilation, so
 * no code runs at start-up and the tables can be read at any time. Integer arithmetic, or doubles
 * rounded once per entry, gives the values. The joins between fixed rows and formulas matter most
 * when something here changes, and two static_asserts pin some of the rows.
 */
#include "camera/algocontrol/Fennel/data/default_tables.h"

namespace algocontrol::fennel {

namespace {

constexpr uint32_t Round(double v) {
    // The cast drops the fraction, so adding a half rounds to nearest only for values that are not
    // negative, as all values passed here are.
    return static_cast<uint32_t>(v + 0.5);
}

// Known rows at both ends; between them 1 - (1 - t)^5, which starts at about the known slope and
// flattens towards white.
constexpr std::array<uint32_t, kCurveEntries> MakeOutputCurve() {
    std::array<uint32_t, kCurveEntries> c{};
    constexpr uint32_t head[] = {0, 1152, 2304, 3456, 4608, 5767};
    constexpr uint32_t tail[] = {65281, 65408, 65535};
    for (size_t i = 0; i < 6; i++)
        c[i] = head[i];
    for (size_t i = 6; i < 254; i++) {
        // The divisor is the distance from row 5 to row 254. At i = 254 s would be 0 and the
        // formula would give 65281, the first tail row, so the curve joins without a step.
        const double s = 1.0 - static_cast<double>(i - 5) / 249.0;
        c[i] = 5767 + Round((65281.0 - 5767.0) * (1.0 - s * s * s * s * s));
    }
    for (size_t i = 0; i < 3; i++)
        c[254 + i] = tail[i];
    return c;
}

// Known rows at both ends; between them a t + (1 - a) t^2, with a chosen for the known slope of
// 57 an entry at black.
constexpr std::array<uint32_t, kCurveEntries> MakeToneCurve() {
    std::array<uint32_t, kCurveEntries> c{};
    constexpr uint32_t head[] = {0, 57, 114, 171, 228};
    constexpr uint32_t tail[] = {64504, 65018, 65536};
    for (size_t i = 0; i < 5; i++)
        c[i] = head[i];
    constexpr double a = 57.0 * 250.0 / (64504.0 - 228.0);
    for (size_t i = 5; i < 254; i++) {
        const double t = static_cast<double>(i - 4) / 250.0;
        // The first computed row, i = 5, has t = 1/250 and comes to 228 + 58 = 286, carrying on
        // the step of 57 from the head.
        c[i] = 228 + Round((64504.0 - 228.0) * (a * t + (1.0 - a) * t * t));
    }
    for (size_t i = 0; i < 3; i++)
        c[254 + i] = tail[i];
    return c;
}

constexpr uint16_t NodeValue(size_t node) {
    // 8192 a node, one short of it from the middle up, and full scale from the ninth node.
    if (node < 4)
        return static_cast<uint16_t>(8192 * node);
    // Nodes 0 to 3 have returned already, so the minus one cannot wrap at node 0. Node 4 gives
    // 32767, and node 9 gives 73727, which is cut to 65535.
    const uint32_t v = static_cast<uint32_t>(8192 * node - 1);
    return static_cast<uint16_t>(v > 65535 ? 65535 : v);
}

constexpr std::array<std::array<uint16_t, kLatticeEntries>, 3> MakeLattice() {
    std::array<std::array<uint16_t, kLatticeEntries>, 3> l{};
    for (size_t r = 0; r < kLatticeNodes; r++)
        for (size_t g = 0; g < kLatticeNodes; g++)
            for (size_t b = 0; b < kLatticeNodes; b++) {
                const size_t i = (r * kLatticeNodes + g) * kLatticeNodes + b;
                l[0][i] = NodeValue(r);
                l[1][i] = NodeValue(g);
                l[2][i] = NodeValue(b);
            }
    return l;
}

// Linear interpolation between the two middle taps of each phase.
constexpr std::array<int16_t, kScalerCoefficients> MakeScaler() {
    std::array<int16_t, kScalerCoefficients> c{};
    constexpr size_t kTaps = 6;
    constexpr size_t kPhases = kScalerCoefficients / kTaps;
    for (size_t p = 0; p < kPhases; p++) {
        const int16_t second =
            static_cast<int16_t>(Round(256.0 * static_cast<double>(p) / kPhases));
        // Taken as the remainder and not rounded by itself, so each phase sums to exactly 256.
        // Phase 1 has 6.4, rounded to 6, against 250; phase 20 has 128 and 128.
        c[p * kTaps + 2] = static_cast<int16_t>(256 - second);
        c[p * kTaps + 3] = second;
    }
    return c;
}

// 65536 / (2 + 1.5 k), not below 2048.
constexpr std::array<uint32_t, kReciprocalEntries> MakeReciprocals() {
    std::array<uint32_t, kReciprocalEntries> r{};
    for (size_t k = 0; k < kReciprocalEntries; k++) {
        const uint32_t v = Round(65536.0 / (2.0 + 1.5 * static_cast<double>(k)));
        // The floor is reached at k = 20, where 65536 / 32 is exactly 2048, and holds for the
        // later entries.
        r[k] = v < 2048 ? 2048 : v;
    }
    return r;
}

// Floor of the square root, found one binary digit at a time from the highest power of four in 64
// bits. n shrinks to the remainder while r gathers the root: for 10, bit 4 leaves n = 6 and r = 4,
// then bit 1 leaves n = 1 and r = 3.
constexpr uint64_t ISqrt(uint64_t n) {
    uint64_t r = 0;
    for (uint64_t bit = uint64_t{1} << 62; bit; bit >>= 2) {
        if (n >= r + bit) {
            n -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
    }
    return r;
}

// round(sqrt(N)) is (floor(sqrt(4 N)) + 1) / 2.
constexpr std::array<uint16_t, kCurveEntries> MakeSqrtCurve() {
    std::array<uint16_t, kCurveEntries> c{};
    for (uint64_t i = 0; i < kCurveEntries; i++)
        c[i] = static_cast<uint16_t>((ISqrt(4 * 65535ull * 65535ull * i / 256) + 1) / 2);
    return c;
}

// Linear between the known rows.
constexpr std::array<uint32_t, kCurveEntries> MakeSlinNearIdentity() {
    constexpr uint32_t kAt[][2] = {{0, 0},       {1, 256},     {2, 512},    {3, 768},   {4, 1012},
                                   {5, 1265},    {8, 2024},    {16, 4067},  {32, 8166}, {64, 16364},
                                   {128, 32760}, {192, 49156}, {256, 65535}};
    std::array<uint32_t, kCurveEntries> t{};
    for (size_t k = 0; k + 1 < sizeof(kAt) / sizeof(kAt[0]); k++) {
        const uint32_t i0 = kAt[k][0], i1 = kAt[k + 1][0];
        // Both ends are included, so an inner known row is written twice with the same value. The
        // differences are unsigned, so both columns of kAt must rise. Entry 6 is 1265 + 759 x 1 /
        // 3 = 1518.
        for (uint32_t i = i0; i <= i1; i++)
            t[i] = kAt[k][1] + (kAt[k + 1][1] - kAt[k][1]) * (i - i0) / (i1 - i0);
    }
    return t;
}

}  // namespace

// constinit makes the build fail if a maker can no longer be evaluated at compile time. The extern
// declarations in the header give these const arrays external linkage.
constinit const std::array<uint16_t, kCurveEntries> kSqrtToneCurve = MakeSqrtCurve();
constinit const std::array<uint32_t, kCurveEntries> kSlinNearIdentity = MakeSlinNearIdentity();
constinit const std::array<uint32_t, kCurveEntries> kDefaultOutputCurve = MakeOutputCurve();
constinit const std::array<uint32_t, kCurveEntries> kDefaultToneCurve = MakeToneCurve();
constinit const std::array<std::array<uint16_t, kLatticeEntries>, 3> kDefaultColourLattice =
    MakeLattice();
constinit const std::array<int16_t, kScalerCoefficients> kDefaultScalerCoefficients = MakeScaler();
constinit const std::array<uint32_t, kReciprocalEntries> kDefaultReciprocals = MakeReciprocals();

uint16_t LatticeNodeValue(size_t node) {
    return NodeValue(node);
}

static_assert(MakeOutputCurve()[5] == 5767 && MakeToneCurve()[4] == 228);
static_assert(MakeReciprocals()[3] == 10082 && MakeReciprocals()[34] == 2048);

}  // namespace algocontrol::fennel
