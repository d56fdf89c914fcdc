#pragma once

// Three clocks meet in ranging: the chip's (38.4 ticks per µs), Vigil's system timer (µs) and
// the Bluetooth controller's (µs). A converter maps one clock onto another by linear
// interpolation between its two latest synchronisation samples, and refuses to extrapolate far.

#include <cstdint>

enum RangingClock : uint32_t {
    kClockChip = 1,
    kClockBluetooth = 2,
    kClockVigil = 3,
};

constexpr double kChipTicksPerUs = 38.4;

// A Bluetooth timestamp: a 28-bit native clock in 312.5 µs units plus a µs offset.
uint64_t BluetoothTimeUs(uint32_t nativeClock, uint16_t offsetUs);

// s1 + (s2 - s1) / (t2 - t1) × (target - t1), refused more than `limit` outside [t1, t2].
enum class RangingInterpolation { kOk, kBelow, kAbove, kNotIncreasing, kNegative };
RangingInterpolation RangingInterpolate(uint64_t t1, uint64_t t2, uint64_t s1, uint64_t s2,
                                        uint64_t target, uint64_t limit, uint64_t* out,
                                        int64_t* offset);

class VGLMistralTimeConverter {
public:
    struct Limits {
        uint64_t extrapolateA, extrapolateB;  // How far outside the samples a time may lie.
        uint64_t maxGapA, maxGapB;            // The largest step between two samples.
    };
    VGLMistralTimeConverter(const char* name, Limits limits) : name_(name), limits_(limits) {}

    void addTimeSyncEvent(uint64_t a, uint64_t b);
    bool a_to_b_time(uint64_t a, uint64_t* b);
    bool b_to_a_time(uint64_t b, uint64_t* a);
    int32_t samples() const { return count_; }

private:
    struct Sample {
        uint64_t a, b;
    };
    bool convert(bool forward, uint64_t target, uint64_t* out);

    const char* name_;
    Limits limits_;
    Sample samples_[2] = {};
    int32_t count_ = 0;
    int32_t latest_ = 1;
    bool errorLogged_ = false;
};
