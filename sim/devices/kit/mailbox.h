#pragma once

// The mailbox of a coprocessor's wrapper: two FIFOs of 16-byte entries, host to firmware (the
// inbox) and firmware to host (the outbox). An entry is a message word and an information word
// whose bits 0-31 name the endpoint and whose bits 53-55 count, up to 7, the entries behind it.
// The firmware pushes an entry by writing its information word and pops one by reading it; the
// host's side is a C++ interface here. Interrupt status bits, each gated by the mask register
// (1 = masked): 0 inbox empty, 4 inbox not empty, 8 outbox empty, 12 outbox not empty.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "sim/core/device.h"
#include "sim/core/line.h"

namespace sim::kit {

class Mailbox : public Device {
public:
    static constexpr uint64_t kSize = 0x4000;
    static constexpr size_t kDefaultDepth = 8;

    struct Entry {
        uint64_t message;
        uint32_t endpoint;
    };

    explicit Mailbox(std::string name, size_t depth = kDefaultDepth);

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;
    uint64_t Read64(uint64_t offset) override;
    void Write64(uint64_t offset, uint64_t value) override;
    bool IsDataPort(uint64_t offset) const override;

    // The firmware's lines: to the wrapper's interrupt controller.
    Line& inboxWaiting() { return lines_[0]; }   // Status bit 4.
    Line& inboxDrained() { return lines_[1]; }   // Status bit 0.
    Line& outboxWaiting() { return lines_[2]; }  // Status bit 12.
    Line& outboxDrained() { return lines_[3]; }  // Status bit 8.
    Line& inboxOverflow() { return errors_[0]; }
    Line& inboxUnderflow() { return errors_[1]; }
    Line& outboxOverflow() { return errors_[2]; }
    Line& outboxUnderflow() { return errors_[3]; }

    // The host's side. It enables both FIFOs and lets the firmware see waiting messages.
    void HostStart();
    // False when the inbox is full; the entry is not taken.
    bool HostSend(uint64_t message, uint32_t endpoint);
    std::optional<Entry> HostReceive();
    // Called after each entry that the firmware pushes.
    void OnFirmwareSent(std::function<void()> callback) { onSent_ = std::move(callback); }

    size_t depth() const { return depth_; }
    size_t inboxCount() const { return fifos_[0].entries.size(); }
    size_t outboxCount() const { return fifos_[1].entries.size(); }
    uint32_t mask() const { return mask_; }

private:
    struct Fifo {
        std::deque<Entry> entries;
        bool enabled = false;
        bool overflow = false;
        bool underflow = false;
        uint64_t pendingMessage = 0;  // The message word of an entry being pushed.
    };

    uint32_t Control(const Fifo& fifo) const;
    void Push(Fifo& fifo, Entry entry);
    std::optional<Entry> Pop(Fifo& fifo);
    uint64_t Information(const Fifo& fifo) const;
    void Update();

    size_t depth_;
    Fifo fifos_[2];  // Inbox, outbox.
    uint32_t mask_ = ~0u;
    Line lines_[4];
    Line errors_[4];
    std::function<void()> onSent_;
};

}  // namespace sim::kit
