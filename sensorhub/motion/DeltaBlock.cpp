/*
 * Packs bits into a fixed block through a 16-bit accumulator whose leading marker bit shows when a
 * byte is full.
 */
#include "sensorhub/motion/DeltaBlock.h"

namespace {

constexpr int64_t kTimeEscape = -8;

}  // namespace

void QVDeltaBlock::writeBit(uint32_t bit) {
    accumulator_ = static_cast<uint16_t>(accumulator_ * 2 + (bit & 1));
    if (!(accumulator_ & 0x100))
        return;
    // A full block keeps its last byte: callers close it well before (the send thresholds).
    if (count_ < kCapacity)
        data_[count_++] = static_cast<uint8_t>(accumulator_);
    accumulator_ = 1;
}

void QVDeltaBlock::writeBits(uint32_t count, uint64_t value) {
    for (uint32_t i = 0; i < count; ++i)
        writeBit(static_cast<uint32_t>(value >> i));
}

void QVDeltaBlock::writeTime(uint64_t time) {
    const uint64_t step = time - lastTime_;
    // After times 1000 and 2000, a time of 3001 has a step of 1001 and costs 4 bits for the change
    // of +1.
    const int64_t change = static_cast<int64_t>(step - lastStep_);
    lastTime_ = time;
    lastStep_ = step;
    if (change >= -7 && change <= 7) {
        writeBits(4, static_cast<uint64_t>(change));
    } else {
        writeBits(4, static_cast<uint64_t>(kTimeEscape));
        writeBits(64, time);
    }
}

uint16_t QVDeltaBlock::close() {
    // Seven zeros finish a started byte but cannot fill an empty one, so no padding byte is added.
    writeBits(7, 0);
    const uint16_t count = count_;
    accumulator_ = 1;
    count_ = 0;
    lastTime_ = 0;
    lastStep_ = 0;
    return count;
}
