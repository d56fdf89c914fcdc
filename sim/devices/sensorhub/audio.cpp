/*
 * Models audio registers and a receive FIFO whose contents are worked out on access instead of by
 * timed events. Each access to the receive channel first calls Advance, which turns elapsed clock
 * time into frames, so the level and data are current before the register is served. Bit 0 of the
 * serial block's SerDes register gates those frames.
 */
#include "sim/devices/sensorhub/audio.h"

#include <cstring>

namespace sim::sensorhub {

namespace {
constexpr uint32_t kBusy = 1u << 30;
// The receive half's registers: format, watermark, place, threshold, run, callback, -, level.
constexpr uint64_t kRun = 0x10;
constexpr uint64_t kLevel = 0x1c;
constexpr uint32_t kFifoBytes = 1 << 16;
}  // namespace

void SerialAudioBlock::Write(uint64_t offset, uint32_t value) {
    // Bits 1 and 3 never stick: writing 0xB to 0x200 stores 0x1, which receiving() reports as on.
    constexpr uint32_t kResetBits = 0xA;
    const bool serdes = offset >= 0x200 && offset < 0x600 && offset % 0x100 == 0;
    RegisterFile::Write(offset, serdes ? value & ~kResetBits : value);
}

uint32_t AudioClockGenerator::Read(uint64_t offset) {
    return RegisterFile::Read(offset) | (stuck_ ? kBusy : 0);
}

void ShimReceiveChannel::Advance() {
    // The frames come with the SerDes: the run bit only empties the channel when it restarts.
    const bool on = mca_.receiving() && !silent_;
    if (!on) {
        since_ = clock_.now();
        frames_ = 0;
        return;
    }
    // Counting from since_ rather than from the last call keeps rounding from adding up: at 16000
    // frames a second, 1.99 ms gives 31 frames and 2 ms gives 32.
    const uint64_t due = (clock_.now() - since_) * rate_ / Seconds(1);
    const uint32_t frameBytes = 2 * channels_;
    for (; frames_ < due; ++frames_, ++frame_) {
        if (Level() + frameBytes > capacity_) {
            // A lost frame still advances both counters, so the recording has a gap instead of a
            // delay.
            ++overrun_;
            continue;
        }
        for (uint32_t c = 0; c < channels_; ++c) {
            const int16_t s = sound_.Sample(c, frame_, rate_, channels_);
            std::memcpy(&fifo_[(produced_ + 2 * c) % kFifoBytes], &s, 2);
        }
        produced_ += frameBytes;
    }
}

uint32_t ShimReceiveChannel::Read(uint64_t offset) {
    Advance();
    if (offset >= kData && offset < kData + 0x1000) {
        if (Level() < 4)
            Refuse(offset, "read of an empty receive channel");
        uint32_t v;
        std::memcpy(&v, &fifo_[read_ % kFifoBytes], 4);
        read_ += 4;
        return v;
    }
    if (offset < kRegisters || offset >= kRegisters + 0x20 || offset % 4)
        Refuse(offset);
    if (offset == kRegisters + kLevel)
        return Level();
    return regs_[(offset - kRegisters) / 4];
}

void ShimReceiveChannel::Write(uint64_t offset, uint32_t value) {
    Advance();
    if (offset < kRegisters || offset >= kRegisters + 0x20 || offset % 4 ||
        offset == kRegisters + kLevel)
        Refuse(offset);
    regs_[(offset - kRegisters) / 4] = value;
    if (offset == kRegisters + kRun) {
        const bool run = value & 1;
        // Setting the bit again while running leaves unread data alone.
        if (run && !running_) {
            // A channel that starts anew starts empty.
            produced_ = read_ = 0;
        }
        running_ = run;
        Advance();
    }
}

uint32_t AudioDspGlobals::Read(uint64_t offset) {
    switch (offset) {
    case kVersionOffset:
        return kVersion;
    case kCoresOffset:
        return kCores;
    default:
        Refuse(offset);
    }
}

}  // namespace sim::sensorhub
