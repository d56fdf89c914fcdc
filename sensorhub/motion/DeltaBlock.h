#pragma once

// A 1000-byte block of bit-packed samples: values go in least significant bit first, each byte
// filling from its most significant bit down; times are coded as the change of the step between
// samples, 4 bits while it stays within ±7 µs.

#include <cstdint>

class QVDeltaBlock {
public:
    static constexpr uint16_t kCapacity = 1000;

    // The `count` low bits of `value`, least significant first.
    void writeBits(uint32_t count, uint64_t value);
    // A sample's time (µs).
    void writeTime(uint64_t time);
    // Completes the pending byte with zeros and empties the block; returns its byte count and
    // leaves the bytes in `data()` until the next write.
    uint16_t close();

    const uint8_t* data() const { return data_; }
    uint16_t size() const { return count_; }
    uint64_t lastTime() const { return lastTime_; }

private:
    void writeBit(uint32_t bit);

    uint8_t data_[kCapacity];
    uint16_t accumulator_ = 1;  // pending bits below a leading marker bit
    uint16_t count_ = 0;
    uint64_t lastTime_ = 0;
    uint64_t lastStep_ = 0;
};
