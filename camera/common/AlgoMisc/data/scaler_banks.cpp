// Synthetic filter banks: windowed sincs and cubics whose pass band shrinks with the set's ratio,
// with the few known kernels of the real banks put in place.
#include "camera/common/AlgoMisc/scaler_banks.h"

#include <algorithm>
#include <span>

#include "camera/common/math/constant_math.h"

namespace {

using namespace constant_math;

using Kernel = std::array<int16_t, kScalerTaps>;
constexpr int kCentrePhase = kFSCLPhases / 2;
// Phase 8 is centred exactly on this tap, and phase 0 half a tap before it.
constexpr int kCentreTap = kScalerTaps / 2;
using HalfBank = std::array<Kernel, kCentrePhase + 1>;  // phases 0 to 8

// Samples the response at each tap's distance from the phase's centre, 3.5 + phase / 16, and
// scales the weights to sum to kScalerUnity. Rounding can leave the sum a few units off, so the
// remainder goes to the middle, where it changes the kernel least in proportion. Responses
// therefore need no scale of their own.
template <typename Response>
constexpr HalfBank Sample(Response response) {
    HalfBank bank{};
    for (int phase = 0; phase <= kCentrePhase; phase++) {
        double weights[kScalerTaps]{};
        double total = 0;
        for (int tap = 0; tap < kScalerTaps; tap++) {
            weights[tap] = response(Abs(tap - 3.5 - phase / double{kFSCLPhases}));
            total += weights[tap];
        }
        Kernel& kernel = bank[phase];
        int missing = kScalerUnity;
        for (int tap = 0; tap < kScalerTaps; tap++) {
            kernel[tap] = static_cast<int16_t>(Round(weights[tap] / total * kScalerUnity));
            missing -= kernel[tap];
        }
        // The half-sample kernel has two middle taps and must stay symmetric.
        if (phase == 0) {
            // Taps 0 to 7 mirror each other and tap 8 is 0, so the remainder is even: 2 becomes 1
            // for tap 3 and, below, 1 for tap 4.
            missing /= 2;
            kernel[kCentreTap - 1] += missing;
        }
        kernel[kCentreTap] += missing;
    }
    return bank;
}

constexpr HalfBank WindowedSinc(double ratio) {
    return Sample([cutoff = 0.94 / ratio](double x) {
        // The squared sine is 1 at the centre and falls to 0 at a distance of 4.5 taps, the
        // farthest that Sample asks for. At distance 0 the sinc would be 0 / 0, so its limit, the
        // cutoff, is used.
        const double window = SinPi(0.5 + x / kScalerTaps);
        return window * window * (x == 0 ? cutoff : SinPi(cutoff * x) / (std::numbers::pi * x));
    });
}

// From an interpolating cubic at ratio 1 to the B-spline at ratio 2 and above.
constexpr HalfBank Cubic(double ratio) {
    // The usual factor of 1/6 is left out because Sample normalises. The response ends at distance
    // 2, so at most four taps are not 0.
    return Sample([b = std::min(ratio - 1, 1.0)](double x) {
        const double c = (1 - b) / 2;
        if (x < 1)
            return ((12 - 9 * b - 6 * c) * x + (12 * b + 6 * c - 18)) * x * x + 6 - 2 * b;
        return x < 2 ? (2 - x) * (2 - x) * (b * (2 - x) - 6 * c * (x - 1)) : 0.0;
    });
}

constexpr HalfBank Identity() {
    HalfBank bank{};
    for (Kernel& kernel : bank)
        kernel[kCentreTap] = kScalerUnity;
    return bank;
}

constexpr HalfBank EnlargingSinc() {
    HalfBank bank = WindowedSinc(1);
    // These kernels bypass the correction in Sample, so they must sum to 8192 and be symmetric as
    // written; FSCLPack and BESPack rely on the symmetry.
    bank[0] = {-81, 374, -1233, 5036, 5036, -1233, 374, -81, 0};
    bank[kCentrePhase] = {-25, 115, -268, 427, 7694, 427, -268, 115, -25};
    return bank;
}

constexpr HalfBank InterpolatingCubic() {
    HalfBank bank = Cubic(1);
    bank[1] = {0, 0, -415, 3906, 5299, -598, 0, 0, 0};
    return bank;
}

constexpr double LargestRatio(std::span<const uint32_t> limits, int set) {
    // The last set has no upper limit, so its index falls beyond the list and 4.0 stands in. FSCL
    // set 8, for example, gets 120029 / 65536, about 1.83.
    const auto band = static_cast<size_t>(set - kScalerFirstReducingSet);
    return band < limits.size() ? limits[band] / double{kScalerRatioOne} : 4.0;
}

constexpr HalfBank FSCLKernels(int set) {
    if (set < kScalerFirstReducingSet)
        return set == 0 ? Identity() : EnlargingSinc();
    return WindowedSinc(LargestRatio(kFSCLRatioLimits, set));
}

constexpr HalfBank BESKernels(int set) {
    constexpr int kOwn = -1;
    constexpr int kSharedWithFSCL[kBESSets] = {1,    kOwn, 2, 3,  4,  5,    6,
                                               kOwn, kOwn, 9, 10, 12, kOwn, 14};
    if (kSharedWithFSCL[set] != kOwn)
        return FSCLKernels(kSharedWithFSCL[set]);
    if (set == 1)
        return InterpolatingCubic();
    // Sets of its own are cut for the middle of their band, not for its upper end.
    return WindowedSinc(
        (LargestRatio(kBESRatioLimits, set - 1) + LargestRatio(kBESRatioLimits, set)) / 2);
}

constexpr HalfBank BES4TapKernels(int set) {
    // Cubic stops changing at ratio 2, so sets with a larger limit share the same B-spline.
    return set < kScalerFirstReducingSet ? InterpolatingCubic()
                                         : Cubic(LargestRatio(kBESRatioLimits, set));
}

constexpr FSCLBank FSCLPack(const HalfBank& kernels) {
    FSCLBank bank{};
    for (int tap = 0; tap < kScalerTaps; tap++) {
        for (int phase = 0; phase < kFSCLPhases; phase++) {
            // Phases above 8 are read backwards from their partners: phase 13, tap 2 comes from
            // phase 3, tap 6.
            bank[tap * kFSCLPhases + phase] =
                phase <= kCentrePhase ? kernels[phase][tap]
                                      : kernels[kFSCLPhases - phase][kScalerTaps - 1 - tap];
        }
    }
    return bank;
}

constexpr BESBank BESPack(const HalfBank& kernels) {
    BESBank bank{};
    for (int tap = 0; tap < kScalerTaps; tap++) {
        for (int column = 0; column < kBESColumns; column++) {
            // Column 0 loses nothing by holding two halves, since the symmetry of phases 0 and 8
            // gives back the other taps.
            const int phase = column == 0 && tap >= kCentreTap ? kCentrePhase : column;
            bank[tap * kBESColumns + column] = kernels[phase][tap];
        }
    }
    return bank;
}

template <int Sets, typename Bank>
constexpr std::array<Bank, Sets> Table(HalfBank (*kernels)(int), Bank (*pack)(const HalfBank&)) {
    std::array<Bank, Sets> table{};
    for (int set = 0; set < Sets; set++)
        table[set] = pack(kernels(set));
    return table;
}

}  // namespace

// constinit requires the tables to be computed at compile time, so static initialisers elsewhere
// can read them in whatever order they run.
constinit const std::array<FSCLBank, kFSCLSets> mGentleFlatCoeffTable =
    Table<kFSCLSets>(FSCLKernels, FSCLPack);
constinit const std::array<BESBank, kBESSets> mBESCoeffTable = Table<kBESSets>(BESKernels, BESPack);
constinit const std::array<BESBank, kBESSets> mBESCoeffTable4Taps =
    Table<kBESSets>(BES4TapKernels, BESPack);
