#pragma once

// The simpler blocks of the always-on coprocessor: the power manager's domains, the host-power
// requests (AP DRAM and force-wake), and windows of plain registers (tunables, pads).

#include <cstdint>
#include <functional>
#include <map>

#include "sim/core/clock.h"
#include "sim/core/device.h"
#include "sim/core/line.h"

namespace sim::sensorhub {

// Domains of three registers, 16 bytes apart by domain number: configuration, control (bits 0-3
// the requested level, bits 4-7 the level reached, bits 16-19 the second state), second control.
class PowerManager : public RegisterFile {
public:
    static constexpr uint64_t kSize = 0x1000;
    using RegisterFile::RegisterFile;

    uint32_t level(uint32_t domain) const { return (Get(16ull * domain + 4) >> 4) & 0xF; }
    void Write(uint64_t offset, uint32_t value) override;
};

// A block behind a domain of the power manager: an access while the domain is not fully on fails
// the run.
class PoweredBlock : public Device {
public:
    PoweredBlock(Device& block, const PowerManager& power, uint32_t domain)
        : Device(block.name()), block_(block), power_(power), domain_(domain) {}

    uint32_t Read(uint64_t offset) override {
        Check(offset);
        return block_.Read(offset);
    }
    void Write(uint64_t offset, uint32_t value) override {
        Check(offset);
        block_.Write(offset, value);
    }
    bool IsDataPort(uint64_t offset) const override { return block_.IsDataPort(offset); }

private:
    static constexpr uint32_t kOn = 0xF;
    void Check(uint64_t offset) const {
        if (power_.level(domain_) != kOn)
            Refuse(offset, "its power domain is off");
    }

    Device& block_;
    const PowerManager& power_;
    uint32_t domain_;
};

// The coprocessor's watchdog: 0x00 control, bit 0 running. Nothing feeds it, so it counts no
// time-out; it only keeps whether it was started.
class Watchdog : public Device {
public:
    using Device::Device;
    bool running() const { return control_ & 1; }

    uint32_t Read(uint64_t offset) override {
        if (offset != 0)
            Refuse(offset);
        return control_;
    }
    void Write(uint64_t offset, uint32_t value) override {
        if (offset != 0)
            Refuse(offset);
        if (value & ~1u)
            Refuse(offset, "reserved control bits");
        control_ = value;
    }

private:
    uint32_t control_ = 0;
};

// A page of doorbell registers of another processor: each write rings it, with the offset and
// the value.
class DoorbellPage : public RegisterFile {
public:
    using Ringer = std::function<void(uint64_t offset, uint32_t value)>;
    using RegisterFile::RegisterFile;
    void Write(uint64_t offset, uint32_t value) override {
        RegisterFile::Write(offset, value);
        ++rings_;
        for (const Ringer& r : ringers_)
            r(offset, value);
    }
    void OnRing(Ringer ringer) { ringers_.push_back(std::move(ringer)); }
    uint64_t rings() const { return rings_; }

private:
    std::vector<Ringer> ringers_;
    uint64_t rings_ = 0;
};

// AP DRAM: 0x00 request, 0x04 status (bit 0 available), 0x08 vote, 0x0c force-wake, 0x10
// interrupt status (write 1 to clear; bit 0 DRAM became available), 0x14 interrupt enable.
class HostPower : public Device {
public:
    static constexpr uint64_t kSize = 0x1000;

    HostPower(std::string name, Clock& clock, Time grantLatency = Microseconds(300));
    Line& interrupt() { return interrupt_; }
    bool dramRequested() const { return request_; }
    bool dramAvailable() const { return available_; }
    bool forcedAwake() const { return force_; }
    uint32_t vote() const { return vote_; }
    uint64_t grants() const { return grants_; }
    uint64_t forceWakes() const { return forceWakes_; }
    // Whether the host keeps its DRAM up whatever Vigil asks.
    void setHostAwake(bool awake);

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;

private:
    void Update();

    Time latency_;
    Timer grant_;
    bool request_ = false;
    bool available_ = false;
    bool hostAwake_ = false;
    bool force_ = false;
    uint32_t vote_ = 0;
    uint32_t status_ = 0;
    uint32_t enable_ = 0;
    uint64_t grants_ = 0;
    uint64_t forceWakes_ = 0;
    Line interrupt_{"host power"};
};

}  // namespace sim::sensorhub
