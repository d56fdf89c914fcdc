#pragma once

// The coprocessor's mailbox: two FIFOs of 16-byte entries, host to firmware (the inbox) and
// firmware to host (the outbox), with their interrupt lines.
//
// The firmware moves an entry with two 64-bit accesses: the message word, then the information
// word, whose access moves the entry (writing it pushes, reading it pops). The information word
// carries the endpoint in bits 0-31; a popped entry has bits 53-55 set while others wait behind
// it. Interrupt bits, in the mask registers (a set bit masks): inbox drained 0x1, inbox waiting
// 0x10, outbox drained 0x100, outbox waiting 0x1000.

#include <cstdint>
#include <deque>
#include <functional>

#include "sim/core/device.h"
#include "sim/core/line.h"

namespace sim::kit {

struct MailboxEntry {
    uint64_t message = 0;
    uint64_t information = 0;  // Bits 0-31: the endpoint.

    uint32_t endpoint() const { return static_cast<uint32_t>(information); }
};

class Mailbox : public Device {
public:
    static constexpr uint64_t kSize = 0x1000;

    explicit Mailbox(std::string name, size_t depth = 8);

    // What the firmware's side raises: messages waiting in the inbox, room again in the outbox,
    // and the two FIFO errors of each direction.
    Line& inboxWaiting() { return inboxWaiting_; }
    Line& outboxDrained() { return outboxDrained_; }
    Line& inboxOverflow() { return inboxOverflow_; }
    Line& inboxUnderflow() { return inboxUnderflow_; }
    Line& outboxOverflow() { return outboxOverflow_; }
    Line& outboxUnderflow() { return outboxUnderflow_; }

    // For a mailbox shared with the host, whose kit enables nothing and unmasks only the drained
    // interrupt it waits on: the host's own set-up, the FIFOs enabled and the waiting interrupt
    // unmasked.
    void HostConfigure();

    // The host's side. False when the inbox is full or not enabled.
    bool HostSend(uint64_t message, uint32_t endpoint);
    bool HostReceive(MailboxEntry* entry);
    size_t outboxCount() const { return outbox_.size(); }
    size_t inboxCount() const { return inbox_.size(); }
    size_t depth() const { return depth_; }
    // Called whenever the firmware pushes an entry.
    void OnOutbox(std::function<void()> notify) { onOutbox_ = std::move(notify); }

    // Failures on command: the host stops draining, and the inbox line never rises.
    void setHostStalled(bool stalled) { stalled_ = stalled; }
    bool hostStalled() const { return stalled_; }
    void setLoseInterrupts(bool lose) {
        loseInterrupts_ = lose;
        Update();
    }

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;
    uint64_t Read64(uint64_t offset) override;
    void Write64(uint64_t offset, uint64_t value) override;
    bool IsDataPort(uint64_t offset) const override;

private:
    struct Fifo {
        uint32_t control = 0;  // Bit 0 enable, 18 overflow, 19 underflow; 16-17 read as status.
    };
    uint32_t Status(const Fifo& fifo, const std::deque<MailboxEntry>& entries) const;
    void Update();

    size_t depth_;
    std::deque<MailboxEntry> inbox_;
    std::deque<MailboxEntry> outbox_;
    Fifo inboxFifo_;
    Fifo outboxFifo_;
    uint32_t mask_ = ~0u;
    uint64_t pendingMessage_ = 0;
    bool havePendingMessage_ = false;
    bool haveReadMessage_ = false;
    bool stalled_ = false;
    bool loseInterrupts_ = false;
    std::function<void()> onOutbox_;
    Line inboxWaiting_{"mailbox inbox waiting"};
    Line outboxDrained_{"mailbox outbox drained"};
    Line inboxOverflow_{"mailbox inbox overflow"}, inboxUnderflow_{"mailbox inbox underflow"};
    Line outboxOverflow_{"mailbox outbox overflow"}, outboxUnderflow_{"mailbox outbox underflow"};
};

}  // namespace sim::kit
