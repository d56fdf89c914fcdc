#pragma once

// The always-on coprocessor as the camera's motion capture sees it, for one endpoint: it formats
// and writes the ring that the camera reads, formats and reads the ring that the camera writes,
// from the host's side of the shared memory; the test rings the camera's doorbell.

#include <cstdint>
#include <vector>

#include "kfx/channels/CIOPRingBuffer.h"
#include "sim/core/bus.h"
#include "tests/lumen/host_ring.h"

namespace lumen_tests {

class MotionPeer {
public:
    static constexpr uint32_t kRingBytes = 0x2000;

    // `toCamera` and `fromCamera` are host memory of kRingBytes each; `version` the format of
    // the ring the camera reads (6: the older motion packets, whose items carry their length in
    // their first word).
    MotionPeer(sim::Bus& bus, uint64_t toCamera, uint64_t fromCamera, uint32_t version)
        : toCamera_(bus, toCamera, kRingBytes),
          fromCamera_(bus, fromCamera, kRingBytes),
          version_(version) {
        toCamera_.Format(version);
        fromCamera_.Format(CIOPRingBuffer::kVersionWord >> 16);
    }

    // One message as one item; false when it would not fit before the end of the data area.
    bool Send(const std::vector<uint8_t>& m) {
        return toCamera_.Write(m, version_ == 6 ? static_cast<uint32_t>(m.size()) : 0);
    }
    // Every message the camera wrote since the last call.
    std::vector<std::vector<uint8_t>> Received() { return fromCamera_.Read(); }
    uint64_t toCamera() const { return toCamera_.address(); }
    uint64_t fromCamera() const { return fromCamera_.address(); }

private:
    HostRing toCamera_, fromCamera_;
    uint32_t version_;
};

}  // namespace lumen_tests
