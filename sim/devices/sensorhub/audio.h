#pragma once

// The always-on audio blocks: the clock generator (a clock's busy bit 30 reads clear once a
// change took effect), the serial-audio blocks (their receive SerDes enable starts the
// microphones' frames), the sample FIFOs, the DMA shim with its receive channel, which fills
// with the microphones' frames from sim/world while its SerDes is on (a restart of its run bit
// empties it), and the
// audio power manager.

#include <cstdint>
#include <memory>

#include "sim/core/clock.h"
#include "sim/core/device.h"
#include "sim/devices/kit/domain_block.h"
#include "sim/world/sound.h"

namespace sim::sensorhub {

class AudioClockGenerator : public RegisterFile {
public:
    using RegisterFile::RegisterFile;
    // Failure on command: every clock stays busy.
    void setStuckBusy(bool stuck) { stuck_ = stuck; }
    uint32_t Read(uint64_t offset) override;

private:
    bool stuck_ = false;
};

// An MCA block: plain registers; its receive SerDes of port A is at 0x200.
class SerialAudioBlock : public RegisterFile {
public:
    using RegisterFile::RegisterFile;
    bool receiving() const { return Get(0x200) & 1; }
    // A SerDes reset (bit 1 of a SerDes block's first register) is done at once.
    void Write(uint64_t offset, uint32_t value) override;
};

// The audio DSP's wrapper globals: word 0 the hardware version, word 2 the number of cores. The
// DSP itself runs no code; its memory window is plain RAM beside this block.
class AudioDspGlobals : public Device {
public:
    static constexpr uint32_t kVersion = 0x00010000;
    static constexpr uint32_t kCores = 2;

    using Device::Device;
    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override { Refuse(offset, "read-only"); }

private:
    static constexpr uint64_t kVersionOffset = 0x0;
    static constexpr uint64_t kCoresOffset = 0x8;
};

class ShimReceiveChannel : public Device {
public:
    ShimReceiveChannel(Clock& clock, const SerialAudioBlock& mca, const world::Sound& sound,
                       uint32_t rate, uint32_t channels, uint32_t capacity)
        : Device("shim receive channel"),
          clock_(clock),
          mca_(mca),
          sound_(sound),
          rate_(rate),
          channels_(channels),
          capacity_(capacity) {}

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;
    bool IsDataPort(uint64_t offset) const override { return offset >= kData; }

    // Frames lost because the channel was full, and frames handed out.
    uint64_t overrunFrames() const { return overrun_; }
    uint64_t framesRead() const { return read_ / (2 * channels_); }
    // Failure on command: the channel stays empty.
    void setSilent(bool silent) { silent_ = silent; }

private:
    static constexpr uint64_t kRegisters = 0x800;
    static constexpr uint64_t kData = 0x2000;
    void Advance();
    uint32_t Level() const { return static_cast<uint32_t>(produced_ - read_); }

    Clock& clock_;
    const SerialAudioBlock& mca_;
    const world::Sound& sound_;
    uint32_t rate_, channels_, capacity_;
    uint32_t regs_[8] = {};
    bool running_ = false;
    bool silent_ = false;
    Time since_ = 0;       // When the frames began.
    uint64_t frames_ = 0;  // Frames the microphones made since then.
    uint64_t frame_ = 0;   // Index of the next frame into the channel.
    uint64_t produced_ = 0, read_ = 0, overrun_ = 0;
    uint8_t fifo_[1 << 16] = {};
};

}  // namespace sim::sensorhub
