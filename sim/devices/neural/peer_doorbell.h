#pragma once

// The doorbells between Neuron and the camera coprocessor on the media bus. Each side's ring
// writer rings the other when it has written, and the reader acknowledges in its interrupt
// handler.
//
// Towards the camera: a block of pending bits that drives one of the camera's interrupt lines.
// Neuron sets bits at its face, the camera clears them at its own; each face answers its one
// register only, so that a side that writes the other's fails the run.
//
// Towards Neuron: the camera writes the raise words of Neuron's interrupt controller, which the
// fabric shows it in a window of its own; Neuron clears the line in its controller as for any
// raised line.

#include <cstdint>

#include "sim/core/device.h"
#include "sim/core/line.h"
#include "sim/devices/kit/interrupt_controller.h"

namespace sim::neural {

class PeerDoorbell {
public:
    static constexpr uint64_t kSize = 0x1000;

    explicit PeerDoorbell(const std::string& name)
        : sender_(*this, name), receiver_(*this, name), output_(name) {}

    // The ringing side: a write of ones sets those bits.
    Device& sender() { return sender_; }
    // The rung side: a write of ones clears those bits; a read gives the pending bits.
    Device& receiver() { return receiver_; }
    // High while any bit is pending.
    Line& output() { return output_; }
    uint32_t pending() const { return pending_; }
    uint64_t rings() const { return rings_; }

private:
    class Sender : public Device {
    public:
        Sender(PeerDoorbell& owner, const std::string& name)
            : Device(name + " (sender)"), owner_(owner) {}
        uint32_t Read(uint64_t offset) override { Refuse(offset, "write-only"); }
        void Write(uint64_t offset, uint32_t value) override;

    private:
        PeerDoorbell& owner_;
    };
    class Receiver : public Device {
    public:
        Receiver(PeerDoorbell& owner, const std::string& name)
            : Device(name + " (receiver)"), owner_(owner) {}
        uint32_t Read(uint64_t offset) override;
        void Write(uint64_t offset, uint32_t value) override;

    private:
        PeerDoorbell& owner_;
    };

    void Update() { output_.Set(pending_ != 0); }

    Sender sender_;
    Receiver receiver_;
    Line output_;
    uint32_t pending_ = 0;
    uint64_t rings_ = 0;
};

// The window onto Neuron's interrupt controller that the fabric gives the camera: its four raise
// words, at the controller's own offsets, and nothing else.
class InterruptRaisePort : public Device {
public:
    static constexpr uint64_t kSize = 0x1000;

    explicit InterruptRaisePort(kit::InterruptController& controller)
        : Device("neural interrupt raise port"), controller_(controller) {}
    uint32_t Read(uint64_t offset) override { Refuse(offset, "write-only"); }
    void Write(uint64_t offset, uint32_t value) override;
    uint64_t rings() const { return rings_; }

private:
    kit::InterruptController& controller_;
    uint64_t rings_ = 0;
};

}  // namespace sim::neural
