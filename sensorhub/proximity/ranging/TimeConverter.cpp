/*
 * Maps a timestamp from one clock to another along the straight line through the last two pairs of
 * simultaneous readings. Samples are fed in first; both conversion directions then go through one
 * shared routine that picks source and target clock and leaves the arithmetic to a stateless
 * interpolation function. A sample that runs backwards or jumps too far restarts the pair, so
 * conversions fail until a second good one arrives. Failures are logged once per sample, through a
 * flag both directions share.
 */
#include "sensorhub/proximity/ranging/TimeConverter.h"

#include <cmath>

#include "sensorhub/proximity/ranging/RangingLog.h"

namespace {
constexpr const char* kUnit = "VGLMistralTimeConverter";
}

// The mask drops the top four bits, so 0x10000001 counts as 1. Halves round away from zero: clock
// 3 with offset 100 is 937.5 + 100 = 1037.5, giving 1038.
uint64_t BluetoothTimeUs(uint32_t nativeClock, uint16_t offsetUs) {
    return static_cast<uint64_t>(std::llround(312.5 * (nativeClock & 0x0FFFFFFF) + offsetUs));
}

// Writes `out` only on kOk, and `offset` only once the range and order checks pass. With t
// 1000..2000, s 5000..7000 and target 2500, the slope is 2 and the offset 3000, so the result is
// 8000, provided limit is at least 500.
RangingInterpolation RangingInterpolate(uint64_t t1, uint64_t t2, uint64_t s1, uint64_t s2,
                                        uint64_t target, uint64_t limit, uint64_t* out,
                                        int64_t* offset) {
    // Comparing before subtracting keeps the unsigned difference from wrapping. A target exactly
    // `limit` away is still accepted.
    if (target < t1 && t1 - target > limit)
        return RangingInterpolation::kBelow;
    if (target > t2 && target - t2 > limit)
        return RangingInterpolation::kAbove;
    if (t2 <= t1 || s2 <= s1)
        return RangingInterpolation::kNotIncreasing;
    const double slope = static_cast<double>(s2 - s1) / static_cast<double>(t2 - t1);
    *offset = std::llround(
        slope * static_cast<double>(static_cast<int64_t>(target) - static_cast<int64_t>(t1)));
    // A target before t1 gives a negative offset; one larger than s1 would wrap the unsigned sum
    // to a huge time.
    if (*offset < 0 && static_cast<uint64_t>(-*offset) > s1)
        return RangingInterpolation::kNegative;
    *out = s1 + *offset;
    return RangingInterpolation::kOk;
}

void VGLMistralTimeConverter::addTimeSyncEvent(uint64_t a, uint64_t b) {
    errorLogged_ = false;
    if (count_ > 0) {
        const Sample& m = samples_[latest_];
        const bool backwards = a < m.a || b < m.b;
        // The gaps are unsigned, so they mean something only once the sample is known not to run
        // backwards.
        const bool tooFar = !backwards && (a - m.a > limits_.maxGapA || b - m.b > limits_.maxGapB);
        if (backwards || tooFar) {
            RANGING_LOG(kUnit, "ERR",
                        backwards ? "[%s] (%llu) addTimeSyncEvent1: %s t_a %llu mrt_a %llu"
                                  : "[%s] (%llu) addTimeSyncEvent2: %s t_a %llu mrt_a %llu",
                        name_, static_cast<unsigned long long>(a),
                        static_cast<unsigned long long>(m.a));
            RANGING_LOG(kUnit, "ERR",
                        backwards ? "[%s] (%llu) addTimeSyncEvent1: %s t_b %llu mrt_b %llu"
                                  : "[%s] (%llu) addTimeSyncEvent2: %s t_b %llu mrt_b %llu",
                        name_, static_cast<unsigned long long>(b),
                        static_cast<unsigned long long>(m.b));
            // Only the history is dropped: the offending sample is stored below, in slot 0, as the
            // first of a new pair.
            count_ = 0;
            latest_ = 1;
        }
    }
    // Flips to the slot holding the older sample, which the new one overwrites.
    latest_ = (latest_ + 1) % 2;
    samples_[latest_] = {a, b};
    if (count_ < 2)
        ++count_;
}

bool VGLMistralTimeConverter::convert(bool forward, uint64_t target, uint64_t* out) {
    if (count_ < 2) {
        if (!errorLogged_)
            RANGING_LOG(kUnit, "ERR",
                        forward ? "[%s] (%llu) a_to_b_time: %s numTimeSyncEvents_ (%d) < 2"
                                : "[%s] (%llu) b_to_a_time: %s numTimeSyncEvents_ (%d) < 2",
                        name_, count_);
        errorLogged_ = true;
        return false;
    }
    const Sample& older = samples_[(latest_ + 1) % 2];
    const Sample& newer = samples_[latest_];
    const uint64_t t1 = forward ? older.a : older.b, t2 = forward ? newer.a : newer.b;
    const uint64_t s1 = forward ? older.b : older.a, s2 = forward ? newer.b : newer.a;
    // The limit is in units of the clock being converted from, like t1, t2 and target.
    const uint64_t limit = forward ? limits_.extrapolateA : limits_.extrapolateB;
    int64_t offset = 0;
    const RangingInterpolation r = RangingInterpolate(t1, t2, s1, s2, target, limit, out, &offset);
    if (r == RangingInterpolation::kOk)
        return true;
    if (errorLogged_)
        return false;
    errorLogged_ = true;
    using ull = unsigned long long;
    switch (r) {
    case RangingInterpolation::kBelow:
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) %s t_target (%llu) < t1 (%llu)...e_lim (%llu)",
                    name_, ull(target), ull(t1), ull(limit));
        break;
    case RangingInterpolation::kAbove:
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) %s t_target (%llu) > t2 (%llu)...e_lim (%llu)",
                    name_, ull(target), ull(t2), ull(limit));
        break;
    case RangingInterpolation::kNotIncreasing:
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) %s t2 (%llu) <= t1 (%llu) || ...", name_, ull(t2),
                    ull(t1));
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) ... %s s2 (%llu) <= s1 (%llu)", name_, ull(s2),
                    ull(s1));
        break;
    default:
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) %s s_offset %lld s1 %llu, negative s_target", name_,
                    static_cast<long long>(offset), ull(s1));
        break;
    }
    return false;
}

bool VGLMistralTimeConverter::a_to_b_time(uint64_t a, uint64_t* b) {
    return convert(true, a, b);
}

bool VGLMistralTimeConverter::b_to_a_time(uint64_t b, uint64_t* a) {
    return convert(false, b, a);
}
