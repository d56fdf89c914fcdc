#pragma once

// One of the ISP's two PIO DMA engines. Each reads a stream of packets from memory and writes the
// registers it names, reads registers back into memory, or copies memory, one command at a time
// in the order given, and counts the commands that asked to be told of their end.
//
// Registers (offsets from the engine's base): 0x04 interrupt status (write 1 to clear), 0x08
// interrupt enable, 0x0C status (bits 0-5: 2 idle, 1 busy with room, 0 full; bits 16-21 the
// count of finished notifying commands, modulo 64), 0x24-0x30 the bases of windows 0 to 3 (a
// physical address shifted right by 4), 0x34-0x40 reserved, 0x44/0x48 destination, 0x4C/0x50
// source, 0x54 command (bit 0 go; bits 1-3 kind: 0 update, 2 read-back, 4 memory copy; bit 4
// notify; bits 8-29 the stream's words, or the copy's bytes).
//
// Packets: a classic packet is one header (bit 0 advance; bits 2-17 the register offset; bits
// 18-29 count - 1; bit 30 window 1; bit 31 window 2) and its data words. A generic packet is four
// words, kind 7 in bits 0-2: A and B, each a register (of window 0, 1 or 2) or memory, advancing
// or fixed, and a length in bytes. An update moves A to B, a read-back B to A.

#include <cstdint>
#include <deque>

#include "sim/core/bus.h"
#include "sim/core/clock.h"
#include "sim/core/device.h"
#include "sim/core/line.h"

namespace sim::camera {

class PioEngine : public Device {
public:
    static constexpr uint64_t kSize = 0x100;
    // How long a command takes: a start, then each word moved.
    static constexpr Time kStartTime = Nanoseconds(500);
    static constexpr Time kWordTime = Nanoseconds(2);
    static constexpr unsigned kQueueDepth = 4;

    // `bus` is where the engine finds memory and the registers it writes.
    PioEngine(std::string name, Clock& clock, Bus& bus, Line& interrupt);

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;

    // Ways to fail: accept no command; accept commands and never finish them; finish them
    // without raising the interrupt.
    void RefuseCommands(bool on) { refuse_ = on; }
    void Stall(bool on);
    void LoseInterrupts(bool on) { loseInterrupts_ = on; }

    uint64_t commandsDone() const { return done_; }
    uint64_t wordsWritten() const { return wordsWritten_; }
    bool idle() const { return queue_.empty(); }

private:
    struct Command {
        uint32_t kind;
        bool notify;
        uint32_t length;
        uint64_t source;
        uint64_t destination;
    };

    uint32_t State() const;
    void StartNext();
    void Finish();
    void Execute(const Command& command);
    void RunPackets(const Command& command);
    void Generic(const uint32_t* words, bool update);
    uint32_t* Memory(uint64_t address, uint64_t bytes);
    uint64_t WindowAddress(unsigned window, uint64_t offset) const;
    void UpdateLine();

    Bus& bus_;
    Line& interrupt_;
    Timer timer_;
    uint32_t interruptStatus_ = 0;
    uint32_t interruptEnable_ = 0;
    uint32_t completions_ = 0;
    uint32_t windows_[4] = {};
    uint32_t reserved_[4] = {};
    uint32_t destination_[2] = {};
    uint32_t source_[2] = {};
    uint32_t command_ = 0;
    std::deque<Command> queue_;
    bool refuse_ = false;
    bool stall_ = false;
    bool loseInterrupts_ = false;
    uint64_t done_ = 0;
    uint64_t wordsWritten_ = 0;
};

}  // namespace sim::camera
