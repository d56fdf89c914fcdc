// The host's commands and properties to the motion services: "qva" and the three device-motion
// services. A step is a byte that picks the service (low two bits) and the message (the next
// bits: a command of message 32, a property write, a property read; the top bit adds 256 to the
// length), a length byte and that many bytes of request. Whatever they hold, the services must
// answer with a status or act, the motion modules must take what the motion service passes on, and
// nothing may stop.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/fuzz/booted_process.h"
#include "tests/vigil_fuzz/vigil_rig.h"

using namespace vigil_fuzz;

namespace {

struct Service {
    uint32_t endpoint;
    uint32_t client;
};
// "qva", "devmotion6", "devmotion", "devmotion10": endpoint and service id.
constexpr Service kServices[] = {
    {0x26, 0x10000016}, {0x31, 0x10000015}, {0x27, 0x10000019}, {0x32, 0x1000001A}};
constexpr uint16_t kMessages[] = {32, 4, 10};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::fuzz::FromBootedState<BroughtUpRig>(
        {data, size}, [](Rig& rig, std::span<const uint8_t> input) {
            const uint8_t* const data = input.data();
            const size_t size = input.size();
            size_t at = 0;
            for (int steps = 0; steps < 32 && size - at >= 2; steps++) {
                const uint8_t pick = data[at];
                const Service& s = kServices[pick % 4];
                const uint16_t message = kMessages[((pick & 0x7F) >> 2) % 3];
                const size_t length =
                    std::min<size_t>(data[at + 1] + (pick & 0x80 ? 256 : 0), size - at - 2);
                at += 2;
                const std::vector<uint8_t> request(data + at, data + at + length);
                at += length;
                try {
                    rig.host->Command(s.endpoint, s.client, message, request);
                } catch (const sim::Failure&) {
                    // The endpoint's ring is full: the host holds the command back.
                }
                rig.Run(sim::Milliseconds(2));
            }
            // Long enough for the modules to act on what they were given: the gyroscope's bias,
            // the attitude and the reports.
            rig.Run(sim::Milliseconds(300));
        });
    return 0;
}
