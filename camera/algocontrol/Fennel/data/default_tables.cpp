#include "camera/algocontrol/Fennel/data/default_tables.h"

namespace algocontrol::fennel {

namespace {

constexpr uint32_t Round(double v) {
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
        r[k] = v < 2048 ? 2048 : v;
    }
    return r;
}

}  // namespace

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
