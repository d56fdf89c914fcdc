#pragma once

// Mailbox messages between the host's GPU driver and the firmware. Payloads are 56 bits; the
// message type sits in bits 48-55 on `gfx_msgs` and in bits 48-53 on `gfx_ints`.

#include <cstdint>

namespace raster::abi {

constexpr uint32_t kEndpointMessages = 0x20;  // "gfx_msgs"
constexpr uint32_t kEndpointInts = 0x21;      // "gfx_ints"

constexpr uint64_t kTypeShift = 48;
constexpr uint64_t kAddressMask = (uint64_t{1} << 44) - 1;
// Host addresses arrive as their low 44 bits; the firmware sees them with bits 44-63 set.
constexpr uint64_t kHostAddressHigh = ~kAddressMask;

// gfx_msgs, host to firmware: the initialisation data. Bit 54 is ignored.
constexpr uint32_t kMsgInitData = 0x81;
constexpr uint32_t kMsgInitDataIgnoredBits = 0x40;
// gfx_msgs, firmware to host: new entries in one of the firmware's rings.
constexpr uint64_t kDoorbell = uint64_t{0x42} << kTypeShift;

// gfx_ints, host to firmware (bits 48-53).
enum IntsType : uint32_t {
    kIntsKick = 3,     // Bits 0-1: queue type 0, 1 or 2.
    kIntsFlush = 4,    // Serve the secure cache-flush ring.
    kIntsRecover = 5,  // Bits 0-43: the recovery token.
};

constexpr uint64_t InitDataMessage(uint64_t address) {
    return uint64_t{kMsgInitData} << kTypeShift | (address & kAddressMask);
}
constexpr uint64_t KickMessage(uint32_t type) {
    return uint64_t{kIntsKick} << kTypeShift | (type & 3);
}
constexpr uint64_t FlushMessage() {
    return uint64_t{kIntsFlush} << kTypeShift;
}
constexpr uint64_t RecoverMessage(uint64_t token) {
    return uint64_t{kIntsRecover} << kTypeShift | (token & kAddressMask);
}

}  // namespace raster::abi
