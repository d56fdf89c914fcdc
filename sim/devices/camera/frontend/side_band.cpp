/*
 * Follows a side-band packet from a receiver back end to memory, reading the routing and DMA
 * registers of ISP bank 0 afresh on each call. FrameStart and Receive both ask Route for the
 * output and return without effect when there is none, so an unrouted packet uses up no pending
 * fault. Receive copies the bytes, records the packet, sets the header registers and raises the
 * status last.
 */
#include "sim/devices/camera/frontend/side_band.h"

#include <algorithm>

namespace sim::camera {
namespace {

constexpr uint32_t kInputBlock = 0x1C19C;
constexpr uint32_t kOutputBlock = 0x1C140;
constexpr uint32_t kPortStride = 0xA4;
constexpr uint32_t kInputControl = 0x48C;
constexpr uint32_t kOutputDma[SideBandPorts::kPorts] = {0x90744, 0x90824, 0x90904, 0x909E4,
                                                        0x90A5C};
constexpr uint32_t kOutputStatus = 0x654;  // + 8 d
constexpr unsigned kSelectors = 8;
constexpr uint32_t kEnable = 1u << 0;
constexpr uint32_t kGo = 1u << 0;
// The header the output keeps of its last packet.
constexpr uint32_t kHeaderFirst = 0x2C;
constexpr uint32_t kHeaderSecond = 0x30;
constexpr uint32_t kDmaAddress = 0x10;
constexpr uint32_t kDmaSize = 0x14;

}  // namespace

std::optional<unsigned> SideBandPorts::Route(unsigned port, uint8_t streamId) const {
    if (port >= kPorts)
        return std::nullopt;
    const IspBank& bank = isp_.bank(0);
    const uint32_t block = kInputBlock + kPortStride * port;
    const uint32_t control = bank.Get(kInputControl + 4 * port);
    if (!(bank.Get(block) & kEnable) || !(control & kGo))
        return std::nullopt;
    // A selector that matches the stream but whose destination is not routed does not end the
    // search. For stream 9 to output 2 the selector needs 1 | 2 << 3 | 9 << 6 = 0x251, and the
    // control word needs bit 6.
    for (unsigned i = 0; i < kSelectors; i++) {
        const uint32_t selector = bank.Get(block + 4 + 4 * i);
        const unsigned destination = (selector >> 3) & 7;
        if ((selector & 1) && ((selector >> 6) & 0xFF) == streamId && destination < kPorts &&
            (control >> (4 + destination) & 1))
            return destination;
    }
    return std::nullopt;
}

uint64_t SideBandPorts::DmaAddress(unsigned output) const {
    return isp_.bank(0).Get(kOutputDma[output] + kDmaAddress) & ~0x3Fu;
}

void SideBandPorts::FrameStart(unsigned backEnd, uint8_t streamId) {
    if (const auto output = Route(backEnd, streamId))
        isp_.RaiseStatus(kOutputStatus + 8 * *output, kFrameStart);
}

void SideBandPorts::Receive(unsigned backEnd, uint8_t streamId, std::span<const uint8_t> bytes) {
    const auto output = Route(backEnd, streamId);
    if (!output)
        return;
    IspBank& bank = isp_.bank(0);
    const uint32_t dma = kOutputDma[*output];
    Packet packet{*output, streamId, static_cast<uint32_t>(bytes.size()), 0, 0};
    if (bank.Get(dma) & kEnable) {
        // A size word of 2 leaves 16 bytes of room, so a 40-byte packet is cut to its first 16
        // bytes.
        const uint64_t room = uint64_t{bank.Get(dma + kDmaSize) & 0x3FFFFFF} * 8;
        packet.written = static_cast<uint32_t>(std::min<uint64_t>(room, bytes.size()));
        if (packet.written != 0) {
            packet.address = DmaAddress(*output);
            std::span<uint8_t> to = bus_.Bytes(packet.address, packet.written);
            std::copy_n(bytes.begin(), packet.written, to.begin());
        }
    }
    // Recorded ahead of the loss check: a lost packet still shows in packets(), and its bytes are
    // already in memory.
    packets_.push_back(packet);
    if (lose_ != 0) {
        lose_--;
        return;
    }
    const uint32_t block = kOutputBlock + kPortStride * *output;
    bank.Set(block + kHeaderFirst, streamId);
    // Rounds up from the packet's full length, not from what the DMA wrote: 40 bytes give 3.
    bank.Set(block + kHeaderSecond, static_cast<uint32_t>((bytes.size() + 15) / 16));
    const uint32_t raised = failBits_ != 0 ? failBits_ : kPacket;
    // Cleared only here, so a lost packet leaves the error for the next one that gets through.
    failBits_ = 0;
    isp_.RaiseStatus(kOutputStatus + 8 * *output, raised);
}

}  // namespace sim::camera
