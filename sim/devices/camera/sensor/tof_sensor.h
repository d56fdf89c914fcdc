// The time-of-flight depth sensor: the shared sensor model with the chip's own map on top. Four
// transmitter banks behind a command register with a CRC-16 check, the bank engine's busy, error
// and context-counter registers, the link's state and error bytes, a temperature code latched on
// request, and frames that cycle through the bank sequence.
//
// A frame lasts as long as its laser pulses: the bank's total pulse count over the modulation
// table's pulse repetition intervals (or over its sub-frames), at the pulse clock that the VT PLL
// multiplier sets (1.2 GHz at the nominal 800). With the free-running trigger on, each frame
// starts as the one before ends; with it off, or for a bank that fires no pulse, frames follow the
// sensor's frame timing. A stream started with it off waits for its first frame's trigger, at
// most one frame time.
//
// With the free-running trigger off, a trigger between bursts starts the next burst at once: one
// turn of the bank context, as many frames as its count, back to back in the context's bank
// order, after which the sensor waits again. While a burst runs, the context counter gives how
// many of its exposures (a frame's sub-frames, or the frame itself) are still to start after the
// one under way, so it reads 1 as the last frame of a burst of sub-framed frames starts and 0 as
// the last frame starts without sub-frames; between bursts it reads 0. A context that counts no
// frame gives no burst: a trigger starts one frame and sets the counter.
//
// Each frame is sent beside the image as a side-band packet of stream `kFrameStream`: its start
// when the frame starts, its packet `kReadOut` later. The packet begins with the frame's header:
// the frame number that its bank holds (the bank's first two bytes) as a u16 at +4, the
// temperature code as a u8 at +8 and the sensor's frame counter as a u16 at +0xC, little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "sim/devices/camera/sensor/image_sensor.h"

namespace sim::camera {

extern const ImageSensorProfile kImx590Profile;

class TofSensor final : public ImageSensor {
public:
    static constexpr size_t kBankBytes = 1636;
    static constexpr uint16_t kBankWindow = 0x0300;
    // The frame timing that the initialisation lists set: not the maker's registers, which the
    // lists of this model leave to the firmware's synthetic data.
    static constexpr uint16_t kRegLineLength = 0x00F0;   // 16 bits
    static constexpr uint16_t kRegFrameLength = 0x00F2;  // 16 bits
    static constexpr uint16_t kRegClockDivider = 0x00F4;

    struct TofFrame {
        Time start;
        Time period;
        uint32_t count;
        uint8_t bank;
        uint8_t temperatureCode;
        uint16_t frameNumber;  // the number its bank holds
        bool triggered;        // started by a manual trigger, not by the sensor's own timing
    };
    // The stream id of the frames' side-band packets, and how long after a frame's start its
    // packet has been read out.
    static constexpr uint8_t kFrameStream = 8;
    static constexpr Time kReadOut = Milliseconds(4);
    static constexpr size_t kHeaderBytes = 16;

    TofSensor(Clock& clock, std::vector<Line*> supplies, Line* inputClock,
              const ImageSensorProfile& profile = kImx590Profile);
    ~TofSensor() override;

    // The bytes committed to each bank.
    const std::array<uint8_t, kBankBytes>& Bank(size_t bank) const { return banks_[bank]; }
    const std::vector<TofFrame>& tofFrames() const { return tofFrames_; }
    bool TofStreaming() const { return nextFrame_.has_value(); }
    // The sensor's own frame timing, and how long a frame of `bank` lasts by its pulses (0 when
    // the bank fires none).
    Time TofFramePeriod() const;
    Time TofPulseTime(size_t bank) const;
    bool TofFreeRunning() const;
    // Commands the bank engine ran, by opcode, since power-up.
    const std::vector<uint32_t>& Commands() const { return commands_; }
    // The engine stays busy for this many reads of its busy register after a command; forever
    // with a negative count.
    void BusyReadsSet(int reads) { busyReads_ = reads; }
    // The next commit sees one window byte flipped, as a transfer error would leave it.
    void CorruptNextCommit() { corruptNext_ = true; }

    static uint16_t Crc16(const uint8_t* data, size_t length);

    // Where the frames' side-band data goes: a frame's start, and its packet.
    std::function<void(uint8_t stream)> onFrameStart;
    std::function<void(uint8_t stream, std::span<const uint8_t> packet)> onPacket;

private:
    bool ChipWrite(uint16_t address, uint8_t value) override;
    std::optional<uint8_t> ChipRead(uint16_t address) override;
    void ChipPowerUp() override;

    void Command(uint32_t word);
    void FramesStart();
    void FramesStop();
    void FrameAfter(Time period);
    void Frame(bool triggered = false);
    void Emit(const TofFrame& frame);
    bool Trained() const;
    bool BurstUnderWay();
    uint8_t BurstExposuresLeft();
    Time SubFrameTime(size_t bank, size_t subFrame) const;

    std::array<std::array<uint8_t, kBankBytes>, 4> banks_{};
    uint8_t windowBank_ = 0;
    std::vector<uint32_t> commands_;
    std::vector<TofFrame> tofFrames_;
    std::optional<Clock::EventId> nextFrame_;
    std::deque<Clock::EventId> readOuts_;
    uint32_t frameCount_ = 0;
    size_t streamFrom_ = 0;  // the frames recorded before the stream under way started
    uint8_t sequenceAt_ = 0;
    // The burst the last trigger started: the index of its first frame and how many it plays.
    struct Burst {
        size_t first;
        uint32_t length;
    };
    std::optional<Burst> burst_;
    int busyReads_ = 0;
    int busyLeft_ = 0;
    uint8_t latchedTemperature_ = 0;
    bool linkUp_ = false;
    uint8_t manualTraining_ = 0;  // the last pattern of a receiver-side training
    bool corruptNext_ = false;
};

}  // namespace sim::camera
