#pragma once

// Two blocks of the power manager's coprocessor: its interrupt controller (plain line numbers with
// a target register each, and inter-processor events), and the FIFO channel controller with its
// byte-stream channels to other units of the chip.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "sim/core/device.h"
#include "sim/core/line.h"

namespace sim::kit {

// Reading the event register names the first pending source that is enabled and targeted, and
// masks a line so reported until the firmware enables it again; an event is acknowledged.
class InterruptControllerV2 : public Device {
public:
    static constexpr uint64_t kSize = 0x5000;

    InterruptControllerV2(std::string name, Line& output, unsigned lines);

    Line& line(unsigned n) { return lines_.at(n); }
    // An event from another processor: number 1, or any other.
    void RaiseEvent(bool first);
    bool enabledFor(unsigned n) const { return !masked_[n] && targets_[n]; }

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;

private:
    uint32_t NextEvent() const;
    void Update();

    Line& output_;
    std::vector<Line> lines_;
    std::vector<bool> masked_;
    std::vector<uint32_t> targets_;
    std::vector<bool> raised_;
    uint32_t control_ = 0;
    uint32_t events_ = 0;  // Bit 0: event 1; bit 31: the other.
    uint32_t eventMask_ = ~0u;
};

class FifoController : public Device {
public:
    static constexpr uint64_t kSize = 0x20000;
    static constexpr uint64_t kChannelSize = 0x10000;
    static constexpr uint32_t kCapacity = 64;

    FifoController(std::string name, uint32_t groups, uint32_t channels);

    Line& interrupt() { return interrupt_; }
    // The other unit's side of channel `c`.
    std::vector<uint8_t> TakeSent(uint32_t c);
    void Send(uint32_t c, const std::vector<uint8_t>& bytes);

    // The controller's registers, and (through Channel) those of each channel.
    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;

    class Channel : public Device {
    public:
        Channel(FifoController& controller, uint32_t index);
        uint32_t sent() const { return static_cast<uint32_t>(transmit_.size()); }
        uint32_t Read(uint64_t offset) override;
        void Write(uint64_t offset, uint32_t value) override;
        bool IsDataPort(uint64_t offset) const override {
            return offset >= 0x4004 && offset <= 0x4028;
        }

    private:
        friend class FifoController;
        FifoController& controller_;
        uint32_t transmitLevel_ = 0, receiveLevel_ = 0, notify_ = 0, enable_ = 0;
        std::deque<uint8_t> transmit_, receive_;
    };
    Channel& channel(uint32_t c) { return *channels_.at(c); }

private:
    void Update();

    uint32_t groups_;
    std::vector<std::unique_ptr<Channel>> channels_;
    uint32_t options_ = 0;
    std::vector<std::array<uint32_t, 4>> windows_;  // Event mask, status, notify mask, status.
    Line interrupt_{"fifo"};
};

}  // namespace sim::kit
