#pragma once

// How the camera-side peer of Neuron is wired on the two-core chip: what the host tells it at
// boot, and the doorbells between the two coprocessors in each one's view. One source for the
// peer's image and for the chip that runs it.

#include <cstdint>

namespace mediabus_peer {

// The peer's boot arguments: endpoint 0's rings as the host set them up, in the peer's view, the
// built-in program that it asks for and how many times it calls the program's procedure.
enum eBootArg : uint32_t {
    kBootReadRing,  // the ring that Neuron writes
    kBootReadLength,
    kBootWriteRing,  // the ring that Neuron reads
    kBootWriteLength,
    kBootProgram,
    kBootCalls,
    kBootArgCount,
};

// Neuron's ring interrupt: line 104 of its interrupt controller, raised through the raise word
// of lines 96 to 127. The media bus sets the top four bits of the address: the fabric's window
// onto the other coprocessor, where the peer sees that word.
inline constexpr uint32_t kNeuronDoorbell = 0x06B4'090C;
inline constexpr uint32_t kNeuronDoorbellValue = 1u << (104 - 96);
inline constexpr uint64_t kNeuronRaiseWindow = 0xF6B4'0000;

// The peer's ring interrupt, rung by Neuron at its face of the doorbell (through the fabric's
// window as well, at the address that the media bus makes of the host's) and acknowledged by the
// peer at its own.
inline constexpr unsigned kPeerRingInterrupt = 72;
inline constexpr uint32_t kPeerDoorbell = 0x02BF'0000;
inline constexpr uint64_t kPeerDoorbellInNeuron = 0xF2BF'0000;
inline constexpr uint32_t kPeerDoorbellBit = 1;
inline constexpr uint64_t kPeerDoorbellInPeer = 0x2'2BF0'0000;

// The peer's buffers: the program's block (the description and then the context), one input
// and one output.
inline constexpr uint32_t kBlockBytes = 41232 + 136;
inline constexpr uint32_t kDataBytes = 4096;
// Byte i of the input.
constexpr uint8_t InputByte(uint32_t i) {
    return static_cast<uint8_t>(7 * i + 1);
}
// The `userId` of each request, in the order the peer sends them.
inline constexpr uint32_t kDescriptionUser = 0x51;
inline constexpr uint32_t kLoadUser = 0x52;
inline constexpr uint32_t kCallUser = 0x53;
inline constexpr uint32_t kUnloadUser = 0x54;

}  // namespace mediabus_peer
