/*
 * Computes the trial counts and the random numbers of the sample search at compile time. A trial
 * table is indexed by the share of outliers in 1024ths; two come from a formula and the third from
 * interpolation between fixed points. The random table is drawn from a generator written out here,
 * so its values are the same in every build.
 */
#include "camera/common/geometry/ransac_tables.h"

#include <algorithm>

#include "camera/common/math/constant_math.h"
#include "camera/common/math/interpolation.h"

namespace {

using namespace constant_math;

constexpr TrialTable TrialsForSampleOf(int points) {
    constexpr double kMissProbability = 0.01;
    TrialTable table{};
    // Entry 0 stays 0: without outliers clean would be 1, and the logarithm of 0 would be needed.
    for (int i = 1; i < kTrialTableSize; i++) {
        double clean = 1;
        for (int point = 0; point < points; point++)
            clean *= 1 - i / double{kTrialTableSize};
        // The cap applies in 64 bits before narrowing. For three points, entry 1023 has clean =
        // 2^-30 and would need about 4.9e9 trials.
        table[i] = static_cast<uint16_t>(
            std::min<int64_t>(kRansacMaxTrials, Ceil(Log(kMissProbability) / Log(1 - clean))));
    }
    return table;
}

// Synthetic between its known points.
constexpr TrialTable HomographyTrials() {
    constexpr int kShares[] = {0, 1, 64, 128, 256, 384, 512, 640, 648, kTrialTableSize};
    constexpr int kTrials[] = {0, 4, 13, 21, 49, 112, 286, 923, kRansacMaxTrials, kRansacMaxTrials};
    TrialTable table{};
    for (int i = 0, upper = 1; i < kTrialTableSize; i++) {
        // One step per entry is enough, as the shares rise by at least 1. Entry 300 lies between
        // 256 and 384.
        upper += kShares[upper] < i;
        table[i] = static_cast<uint16_t>(SegmentInterpolate(kShares[upper - 1], kTrials[upper - 1],
                                                            kShares[upper], kTrials[upper], i));
    }
    return table;
}

// MT19937 with its default seed; the standard library's cannot run at compile time.
class MersenneTwister {
public:
    constexpr MersenneTwister() {
        m_state[0] = 5489;
        for (uint32_t i = 1; i < kSize; i++)
            m_state[i] = 1812433253 * (m_state[i - 1] ^ m_state[i - 1] >> 30) + i;
    }

    // 53 bits in [0, 1).
    constexpr double Real() {
        // Takes 27 bits from one word and 26 from the next. The separate statement fixes which
        // word is drawn first.
        const double high = Word() >> 5;
        return (high * 0x1p26 + (Word() >> 6)) * 0x1p-53;
    }

private:
    static constexpr uint32_t kSize = 624;

    constexpr uint32_t Word() {
        const uint32_t next = (m_position + 1) % kSize;
        // The top bit of this word joined with the low 31 bits of the next, which must be read
        // before the state is overwritten.
        const uint32_t joined = (m_state[m_position] & 0x80000000) | (m_state[next] & 0x7FFFFFFF);
        uint32_t word =
            m_state[(m_position + 397) % kSize] ^ joined >> 1 ^ (joined & 1 ? 0x9908B0DF : 0);
        m_state[m_position] = word;
        m_position = next;

        word ^= word >> 11;
        word ^= word << 7 & 0x9D2C5680;
        word ^= word << 15 & 0xEFC60000;
        return word ^ word >> 18;
    }

    uint32_t m_state[kSize]{};
    uint32_t m_position = 0;
};

// From the generator's eleventh value on, to six decimal places.
constexpr std::array<float, kRansacRandomCount> RandomTable() {
    MersenneTwister generator;
    // Each value skipped uses up two words.
    for (int i = 0; i < 10; i++)
        generator.Real();
    std::array<float, kRansacRandomCount> table{};
    for (float& value : table)
        value = static_cast<float>(static_cast<double>(Round(generator.Real() * 1e6)) / 1e6);
    return table;
}

}  // namespace

// Indexed by GeomTransformModel, so the order must follow the enum.
constinit const std::array<TrialTable, 3> kRansacTrials = {
    TrialsForSampleOf(2), TrialsForSampleOf(3), HomographyTrials()};
constinit const std::array<float, kRansacRandomCount> kRansacRandom = RandomTable();
