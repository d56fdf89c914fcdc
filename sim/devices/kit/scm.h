#pragma once

// The SCM bus sequencer: a DMA engine that, for each channel, fetches its transmit program from
// RAM, runs it on the bus behind it and stores what comes back in the channel's receive ring,
// each sample optionally stamped with the counter's time, periodically or on a single run.
//
// The period register counts microseconds. A program runs on an I2C bus as SMBus command words
// (one element per byte read), or on SPI as words shifted out (one element per word back).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/clock.h"
#include "sim/core/device.h"
#include "sim/core/line.h"

namespace sim::kit {

class Scm : public Device {
public:
    static constexpr uint64_t kSize = 0x1000;
    static constexpr unsigned kChannels = 16;

    // Runs a program on the bus; false when the bus reports an error.
    using BusEngine =
        std::function<bool(std::span<const uint32_t> program, std::vector<uint32_t>* out)>;

    Scm(std::string name, Clock& clock, Bus& memory, std::function<uint64_t()> counter,
        BusEngine engine, unsigned channels);

    Line& eventA() { return eventA_; }
    Line& eventB() { return eventB_; }
    Line& error() { return error_; }

    // Failures on command: the channels stop running, or the next run fails on the bus.
    void setStalled(bool stalled) { stalled_ = stalled; }
    uint64_t runs(unsigned channel) const { return channels_[channel].runs; }

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;

private:
    struct Channel {
        std::array<uint32_t, 0x58 / 4> registers{};
        std::unique_ptr<Timer> period;
        uint64_t runs = 0;
    };

    uint32_t& Reg(unsigned channel, uint64_t offset) {
        return channels_[channel].registers[offset / 4];
    }
    uint64_t Reg64(unsigned channel, uint64_t offset);
    void SetReg64(unsigned channel, uint64_t offset, uint64_t value);
    bool Decode(uint64_t offset, unsigned* channel, uint64_t* inner) const;
    void ChannelWritten(unsigned channel, uint64_t offset, uint32_t old);
    void Schedule(unsigned channel);
    void Run(unsigned channel);
    void Update();

    Bus& memory_;
    std::function<uint64_t()> counter_;
    BusEngine engine_;
    unsigned channelCount_;
    std::array<uint32_t, 0x30 / 4> global_{};
    std::array<Channel, kChannels> channels_;
    uint32_t eventAStatus_ = 0;
    uint32_t eventBStatus_ = 0;
    bool stalled_ = false;
    Line eventA_{"scm event A"}, eventB_{"scm event B"}, error_{"scm error"};
};

}  // namespace sim::kit
