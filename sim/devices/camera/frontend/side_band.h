#pragma once

// The ISP's side-band data path: five input ports that pick streams out of what a link receiver's
// back ends pass on beside the image, and five outputs that write what they are given to memory.
//
// Input port n takes the side-band packets of receiver back end n. It passes a packet on while it
// is enabled (word 0 bit 0 of its block, 0x1C19C + 0xA4 n in the first register bank) and its go
// bit is set (bit 0 of its control word 0x48C + 4 n), through the first of its stream selectors
// (words 1 to 8 of the block) that is selected (bit 0) for the packet's stream id (bits 6-13),
// to the selector's destination (bits 3-5) when the control word routes it (bit 4 + destination).
//
// Output d (block 0x1C140 + 0xA4 d) then raises its interrupt source 9 + 2 d (status 0x654 + 8 d):
// bit 0 when a frame starts on the stream, bit 1 when a packet has arrived. A packet is written,
// as far as the output's DMA takes it (its block's word 0x00 bit 0 on, 0x10 the address in bits
// 6-31, 0x14 the size in units of 8 bytes), and its header reads back from the output's words
// 0x2C and 0x30: the packet's stream id, and its length in units of 16 bytes. A DMA that reaches
// outside RAM fails the run.
//
// Faults: a lost packet (the output raises nothing for it), an output error (status bits 2-4).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/core/bus.h"
#include "sim/devices/camera/isp/isp.h"

namespace sim::camera {

class SideBandPorts {
public:
    static constexpr unsigned kPorts = 5;
    static constexpr uint32_t kFrameStart = 1u << 0;
    static constexpr uint32_t kPacket = 1u << 1;
    static constexpr uint32_t kErrors = 0x1C;

    struct Packet {
        unsigned output;
        uint8_t streamId;
        uint32_t bytes;    // of the packet
        uint64_t address;  // where the DMA wrote it; 0 when it wrote nothing
        uint32_t written;  // bytes written
    };

    SideBandPorts(Bus& bus, Isp& isp) : bus_(bus), isp_(isp) {}

    // A frame begins on stream `streamId` of back end `backEnd`.
    void FrameStart(unsigned backEnd, uint8_t streamId);
    // A packet of stream `streamId` arrives from back end `backEnd`.
    void Receive(unsigned backEnd, uint8_t streamId, std::span<const uint8_t> bytes);

    // The output that input port `port` routes stream `streamId` to, if it is set up to pass it.
    std::optional<unsigned> Route(unsigned port, uint8_t streamId) const;
    const std::vector<Packet>& packets() const { return packets_; }
    // The memory address output d's DMA is programmed with.
    uint64_t DmaAddress(unsigned output) const;

    // Faults: the next `count` packets raise nothing; the next packet raises `bits` of the
    // output's errors instead of its arrival.
    void LosePackets(unsigned count) { lose_ = count; }
    void FailNextPacket(uint32_t bits) { failBits_ = bits & kErrors; }

private:
    Bus& bus_;
    Isp& isp_;
    std::vector<Packet> packets_;
    unsigned lose_ = 0;
    uint32_t failBits_ = 0;
};

}  // namespace sim::camera
