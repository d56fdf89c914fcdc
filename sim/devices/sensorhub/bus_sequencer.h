#pragma once

// A bus sequencer: for each of its channels a program of 32-bit words that it runs on its SPI or
// I2C bus when software kicks the channel, from the channel's interval timer, or on an edge of a
// GPIO line, writing what the bus returns behind a timestamp of its 24 MHz reference into a ring
// in memory, and raising an event once enough runs have arrived.
//
// Global registers: 0x000 control (bit 0 enable, bit 4 idle, bit 8 reset request), 0x004 chip
// selects, 0x008 configuration, 0x00c error information (64-bit), 0x014 and 0x018 the event B and
// event A status (two bits per channel, write 1 to clear), 0x020 current channel. Each channel's
// block is at 0x100 + 0x80 × channel: 0x00 control (bit 0 run, bit 1 idle, bit 2 triggered, bit 4
// single run pending, bit 6 event B on, bit 8 event A on, bit 10 overflow, bit 11 full, bits
// 16-23 runs per event), 0x04 select, 0x08 timing, 0x0c configuration (bit 0 timestamps, bit 3 the
// trigger's rising edge), 0x10 second configuration, 0x14 time of the last run (64-bit), 0x1c
// period (bit 31 on, bits 0-29 ticks - 1), 0x20 SPI descriptor, 0x28 program address (64-bit),
// 0x30 program words, 0x34 ring address (64-bit), 0x3c words per run (bit 20 restart the ring),
// 0x40 write pointer and 0x48 read pointer (64-bit), 0x50 ring words, 0x54 an extra word. A
// channel whose trigger source (configuration bits 24-27, enabled by bit 31) is itself repeats
// each run (second configuration bits 16-23) times, each from the next program block.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/clock.h"
#include "sim/core/device.h"
#include "sim/core/line.h"
#include "sim/devices/sensorhub/i2c.h"

namespace sim::sensorhub {

// A chip on an SPI bus: one word in, one word out, while its chip select is held.
class SpiTarget {
public:
    virtual ~SpiTarget() = default;
    virtual void Select() {}
    virtual uint32_t Transfer(uint32_t word) = 0;
    virtual void Deselect() {}
};

class BusSequencer : public Device {
public:
    static constexpr uint64_t kSize = 0x1000;
    static constexpr uint32_t kChannels = 8;
    static constexpr uint64_t kTicksPerMicrosecond = 24;

    enum class Kind { kSpi, kI2c };

    // `memory` is the bus through which it reaches programs and rings.
    BusSequencer(std::string name, Clock& clock, Bus& memory, Kind kind);

    void AttachSpi(uint32_t chipSelect, SpiTarget& target) { spi_[chipSelect] = &target; }
    void AttachI2c(I2cController& controller) { i2c_ = &controller; }
    Line& eventA() { return eventA_; }
    Line& eventB() { return eventB_; }
    Line& error() { return error_; }

    // A GPIO edge on the trigger input of a channel.
    void Trigger(uint32_t channel, bool rising);

    uint64_t runs(uint32_t channel) const { return channels_.at(channel).runs; }
    uint64_t overflows(uint32_t channel) const { return channels_.at(channel).overflows; }
    uint64_t ticks() const { return clock_.now() * kTicksPerMicrosecond / 1000; }
    // Failures on command: the next runs fail on the bus.
    void setFailRuns(uint32_t count) { failRuns_ = count; }

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;
    uint64_t Read64(uint64_t offset) override;
    void Write64(uint64_t offset, uint64_t value) override;

private:
    struct Channel {
        uint32_t control = 0;
        uint32_t select = 0;
        uint32_t timing = 0;
        uint32_t configuration = 0;
        uint32_t configuration2 = 0;
        uint64_t lastRun = 0;
        uint32_t period = 0;
        uint64_t descriptor = 0;
        uint64_t program = 0;
        uint32_t programLength = 0;
        uint64_t ring = 0;
        uint32_t elements = 0;
        uint64_t write = 0;
        uint64_t read = 0;
        uint32_t lowHalf = 0;
        uint32_t ringWords = 0;
        uint32_t extra = 0;
        uint32_t sinceEvent = 0;
        uint64_t runs = 0;
        uint64_t overflows = 0;
        std::unique_ptr<Timer> periodic;
        std::unique_ptr<Timer> single;
    };

    void Run(uint32_t c);
    void RunFrom(uint32_t c, uint64_t programAddress);
    void Store(Channel& ch, const std::vector<uint32_t>& results, uint64_t stamp);
    uint32_t WordsWaiting(const Channel& ch) const;
    void SchedulePeriod(uint32_t c);
    void UpdateLines();

    Clock& clock_;
    Bus& memory_;
    Kind kind_;
    uint32_t control_ = 0;
    uint32_t chipSelects_ = 0;
    uint32_t configuration_ = 0;
    uint64_t errorInformation_ = 0;
    uint32_t eventBStatus_ = 0;
    uint32_t eventAStatus_ = 0;
    uint32_t current_ = 0;
    std::array<Channel, kChannels> channels_;
    std::map<uint32_t, SpiTarget*> spi_;
    I2cController* i2c_ = nullptr;
    uint32_t failRuns_ = 0;
    Line eventA_, eventB_, error_;
};

}  // namespace sim::sensorhub
