// The chip's SPMI master, as one of its masters sees it (the ISP's is master 0), and the interface
// of its slaves.
#pragma once

#include <array>
#include <deque>
#include <initializer_list>
#include <vector>

#include "sim/core/clock.h"
#include "sim/core/device.h"
#include "sim/core/line.h"

namespace sim::camera {

class SpmiSlave {
public:
    virtual ~SpmiSlave() = default;

    virtual bool Responds() const = 0;
    virtual uint8_t ReadRegister(uint16_t address) = 0;
    virtual void WriteRegister(uint16_t address, uint8_t value) = 0;
    // A burst stays on a FIFO port instead of moving on to the next register.
    virtual bool IsFifoPort(uint16_t /*address*/) const { return false; }
};

class SpmiController : public Device {
public:
    static constexpr uint64_t kSize = 0x1000;

    struct Request {
        uint32_t header;
        std::vector<uint8_t> data;
    };

    // The master's queue block and vector words lie 0x100 bytes apart for each master number.
    SpmiController(std::string name, Clock& clock, unsigned master = 0);

    void Attach(unsigned id, SpmiSlave& slave) { slaves_.at(id) = &slave; }
    // A slave's interrupt message, numbered 0 to 255.
    void RaiseExternal(unsigned number);

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;
    bool IsDataPort(uint64_t offset) const override;

    Line& interrupt() { return interrupt_; }
    std::vector<Request>& requests() { return log_; }

    // Fault: requests wait in the queue until the stall ends.
    void Stall(bool stalled);
    // Fault: once `accepted` more requests are in, the queue reports itself full for `length`, as
    // when the other masters keep it busy.
    void FullAfter(unsigned accepted, Time length);
    // Fault: the slave does not acknowledge the next `count` writes of `value` to its register
    // `address`; nothing is written, and the bus reports the missing acknowledge.
    void Unacknowledged(unsigned slave, uint16_t address, uint8_t value, unsigned count);
    // Fault: the bus reports these fault-queue words, as they stand.
    void ReportFault(std::initializer_list<uint32_t> words);
    // The block's plain registers (enable, routing, reset, configuration), as written.
    const RegisterFile& settings() const { return settings_; }

private:
    static constexpr size_t kVectorWords = 9;

    uint32_t QueueStatus() const;
    void Enqueue(uint32_t word);
    void Schedule();
    void Finish();
    void Execute(const Request& request, SpmiSlave& slave);
    // Whether the request meets an unacknowledged write, which it then uses up.
    bool Refused(const Request& request);
    void Raise(unsigned vector);
    void Update();
    uint32_t Pop(std::deque<uint32_t>& queue, uint64_t offset);
    // The offset in master 0's queue block of an access to this master's.
    uint64_t QueueOffset(uint64_t offset) const;

    uint64_t master_;
    Timer wire_;
    Line interrupt_;
    std::array<SpmiSlave*, 16> slaves_{};
    RegisterFile settings_{"settings"};
    std::array<uint32_t, kVectorWords> enabled_{};
    std::array<uint32_t, kVectorWords> pending_{};
    std::deque<Request> queue_;
    size_t missingBytes_ = 0;  // Of the newest request.
    std::deque<uint32_t> responses_;
    std::deque<uint32_t> faults_;
    std::vector<Request> log_;
    bool stalled_ = false;
    bool fullArmed_ = false;
    unsigned fullAfter_ = 0;
    Time fullLength_ = 0;
    Time fullUntil_ = 0;
    struct Refusal {
        unsigned slave = 0;
        uint16_t address = 0;
        uint8_t value = 0;
        unsigned count = 0;
    } refusal_;
};

}  // namespace sim::camera
