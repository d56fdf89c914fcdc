#pragma once

// The ultra-wideband radio chip on an SPI chip select. Each selection is one frame: a word
// {0, register, 0, opcode} (opcode 0x40 read, 0xC0 write, 0x80 a command packet, 0 the receive
// channel's idle frame) and its data. Register 0 is the status (bits 0-1 the stage, 2 crd, 3 drd,
// 4 mrx, 5 pok, 6 nonce ready, 7 ap crd, 8 ap drd, 9 appok; 5 in the low 7 bits after a reset),
// register 1 takes boot commands (low byte the command, above it the segment's length in words),
// registers 2-5 and 16 are words, 6 a 32-byte block, 14 an 8-byte block.
//
// It powers up when told: stage 0, then stage 1, each raised on its interrupt line. Boot commands
// 2, 3 and 5 open the three downloads: while one is open every frame but a status read is segment
// data, until the segment's length has arrived. With the third segment in, the firmware runs: it
// checks every command packet (magic 0xABCD, kind 1, length, CRC-16/ARC, sequence), answers it,
// and queues its packets behind a 4-byte header, one rise of the interrupt line for each, for the
// receive channel to clock in (33 words). Its 38.4 MHz clock is latched on each rise of the sync
// line and reported in a time packet. It can be told not to boot, to lose events and to corrupt
// CRCs, and it can reset itself.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sim/core/clock.h"
#include "sim/devices/sensorhub/bus_sequencer.h"
#include "sim/devices/sensorhub/gpio.h"

namespace sim::sensorhub {

class RangingChip : public SpiTarget {
public:
    static constexpr uint32_t kEntryBytes = 132;
    static constexpr uint32_t kMaxCommandPacket = 64;
    static constexpr uint32_t kMaxPacket = 128;

    RangingChip(Clock& clock, Gpio& gpio, uint32_t interruptPin);

    void PowerOn();
    // The chip resets itself: its firmware is gone, its status reads 5.
    void Reset();
    // The sync line, as the firmware drives it.
    void SyncLevel(bool high);

    // A packet from the chip: kind 2 (response) or 3 (event).
    void SendPacket(uint8_t type, uint8_t kind, const std::vector<uint8_t>& payload,
                    uint16_t acknowledged = 0);
    // An event of the running firmware: the message header {id, type 3} and a body.
    void SendEvent(uint16_t id, const std::vector<uint8_t>& body);

    void Select() override;
    uint32_t Transfer(uint32_t word) override;
    void Deselect() override;

    // Truth.
    uint16_t status() const { return status_; }
    bool running() const { return status_ & kAppOk; }
    const std::vector<uint32_t>& bootCommands() const { return bootCommands_; }
    const std::vector<std::vector<uint8_t>>& segments() const { return segments_; }
    const std::vector<std::vector<uint8_t>>& commandPackets() const { return commands_; }
    // Chip commands whole (their fragments joined), as the firmware answered them.
    const std::vector<std::vector<uint8_t>>& chipCommands() const { return chipCommands_; }
    struct Latch {
        Time when;
        uint64_t chipTicks;
    };
    const std::vector<Latch>& latches() const { return latches_; }
    // Protocol faults seen in what Vigil sent; a correct driver leaves this empty.
    const std::vector<std::string>& faults() const { return faults_; }
    uint64_t ChipTicksAt(Time t) const { return clockOffset + t * 384 / 10000; }

    // Settings and failures on command.
    uint64_t clockOffset = 0x1000;
    uint16_t responseStatus = 0;
    bool noBoot = false;
    uint32_t loseEvents = 0;   // The next events are not sent.
    uint32_t corruptCrcs = 0;  // The next packets carry a wrong CRC.
    bool answerCommands = true;

private:
    static constexpr uint16_t kStage = 0x3, kCrd = 1u << 2, kDrd = 1u << 3, kMrx = 1u << 4,
                              kPok = 1u << 5, kApCrd = 1u << 7, kApDrd = 1u << 8, kAppOk = 1u << 9;

    void Raise();
    void Pulse();
    void Boot(uint32_t command);
    void SegmentData(const std::vector<uint8_t>& bytes);
    void Command(const std::vector<uint8_t>& packet);
    std::vector<uint8_t> Answer(const std::vector<uint8_t>& payload);
    uint32_t RegisterWord(uint8_t reg, uint32_t index) const;
    void Fault(std::string what) { faults_.push_back(std::move(what)); }

    Clock& clock_;
    Gpio& gpio_;
    uint32_t pin_;
    uint16_t status_ = 0;
    uint32_t registers_[32] = {};
    uint8_t block_[32] = {};
    uint8_t calibration_[8] = {};
    std::vector<uint32_t> frame_;
    bool sendingEntry_ = false;
    bool lineBusy_ = false;
    // The open download: its segment's index and the bytes still expected.
    int downloading_ = -1;
    uint64_t expected_ = 0;
    uint16_t lastCommandSequence_ = 0;
    uint16_t sequence_ = 0;
    std::deque<std::vector<uint8_t>> outbox_;
    std::vector<uint32_t> bootCommands_;
    std::vector<std::vector<uint8_t>> segments_;
    std::vector<std::vector<uint8_t>> commands_;
    std::vector<std::vector<uint8_t>> chipCommands_;
    std::vector<uint8_t> assembling_;
    uint16_t fragmentSession_ = 0;
    std::vector<Latch> latches_;
    std::vector<std::string> faults_;
};

}  // namespace sim::sensorhub
