#include "sensorhub/proximity/ranging/TimeConverter.h"

#include <cmath>

#include "sensorhub/proximity/ranging/RangingLog.h"

namespace {
constexpr const char* kUnit = "VGLMistralTimeConverter";
}

uint64_t BluetoothTimeUs(uint32_t nativeClock, uint16_t offsetUs) {
    return static_cast<uint64_t>(std::llround(312.5 * (nativeClock & 0x0FFFFFFF) + offsetUs));
}

bool RangingInterpolate(uint64_t t1, uint64_t t2, uint64_t s1, uint64_t s2, uint64_t target,
                        uint64_t limit, uint64_t* out) {
    if (target < t1 && t1 - target > limit)
        return false;
    if (target > t2 && target - t2 > limit)
        return false;
    if (t2 <= t1 || s2 <= s1)
        return false;
    const double slope = static_cast<double>(s2 - s1) / static_cast<double>(t2 - t1);
    const int64_t offset = std::llround(
        slope * static_cast<double>(static_cast<int64_t>(target) - static_cast<int64_t>(t1)));
    if (offset < 0 && static_cast<uint64_t>(-offset) > s1)
        return false;
    *out = s1 + offset;
    return true;
}

void VGLMistralTimeConverter::addTimeSyncEvent(uint64_t a, uint64_t b) {
    errorLogged_ = false;
    if (count_ > 0) {
        const Sample& m = samples_[latest_];
        const bool backwards = a < m.a || b < m.b;
        const bool tooFar = !backwards && (a - m.a > limits_.maxGapA || b - m.b > limits_.maxGapB);
        if (backwards || tooFar) {
            const char* step = backwards ? "addTimeSyncEvent1" : "addTimeSyncEvent2";
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) %s: %s t_a %llu mrt_a %llu", step, name_,
                        static_cast<unsigned long long>(a), static_cast<unsigned long long>(m.a));
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) %s: %s t_b %llu mrt_b %llu", step, name_,
                        static_cast<unsigned long long>(b), static_cast<unsigned long long>(m.b));
            count_ = 0;
            latest_ = 1;
        }
    }
    latest_ = (latest_ + 1) % 2;
    samples_[latest_] = {a, b};
    if (count_ < 2)
        ++count_;
}

bool VGLMistralTimeConverter::convert(bool forward, uint64_t target, uint64_t* out) {
    if (count_ < 2) {
        if (!errorLogged_)
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) %s: %s numTimeSyncEvents_ (%d) < 2",
                        forward ? "a_to_b_time" : "b_to_a_time", name_, count_);
        errorLogged_ = true;
        return false;
    }
    const Sample& older = samples_[(latest_ + 1) % 2];
    const Sample& newer = samples_[latest_];
    const bool ok = forward ? RangingInterpolate(older.a, newer.a, older.b, newer.b, target,
                                                 limits_.extrapolateA, out)
                            : RangingInterpolate(older.b, newer.b, older.a, newer.a, target,
                                                 limits_.extrapolateB, out);
    if (!ok && !errorLogged_) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) %s t_target (%llu) outside the samples", name_,
                    static_cast<unsigned long long>(target));
        errorLogged_ = true;
    }
    return ok;
}

bool VGLMistralTimeConverter::a_to_b_time(uint64_t a, uint64_t* b) {
    return convert(true, a, b);
}

bool VGLMistralTimeConverter::b_to_a_time(uint64_t b, uint64_t* a) {
    return convert(false, b, a);
}
