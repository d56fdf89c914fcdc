/*
 * Keeps the pending bits and the ring count behind the sender's and receiver's faces, and passes
 * the camera's raise writes on to the interrupt controller.
 */
#include "sim/devices/neural/peer_doorbell.h"

namespace sim::neural {
namespace {

constexpr uint64_t kRing = 0x0;     // the sender's face: set bits
constexpr uint64_t kPending = 0x0;  // the receiver's face: read the bits, write ones to clear
constexpr uint64_t kRaiseFirst = 0x900;
constexpr uint64_t kRaiseEnd = 0x910;

}  // namespace

void PeerDoorbell::Sender::Write(uint64_t offset, uint32_t value) {
    if (offset != kRing)
        Refuse(offset);
    // Ringing a bit that is still pending merges with it, though rings_ counts both writes.
    owner_.pending_ |= value;
    owner_.rings_++;
    owner_.Update();
}

uint32_t PeerDoorbell::Receiver::Read(uint64_t offset) {
    if (offset != kPending)
        Refuse(offset);
    return owner_.pending_;
}

void PeerDoorbell::Receiver::Write(uint64_t offset, uint32_t value) {
    if (offset != kPending)
        Refuse(offset);
    // With 0x5 pending, writing 0x1 leaves 0x4, so the output stays high.
    owner_.pending_ &= ~value;
    owner_.Update();
}

void InterruptRaisePort::Write(uint64_t offset, uint32_t value) {
    if (offset < kRaiseFirst || offset >= kRaiseEnd || offset % 4 != 0)
        Refuse(offset, "only the raise words are open to the peer");
    rings_++;
    controller_.Write(offset, value);
}

}  // namespace sim::neural
