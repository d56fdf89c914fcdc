// The host's requests to the radar proximity service while it scans: get and set report (messages
// 6 and 7), its subscription command (32) and property reads. A step is a byte that picks the
// message, a length byte and that many bytes of request. Whatever they hold, the service must
// answer each with a status and go on scanning, without stopping or touching memory it was not
// given.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/fuzz/booted_process.h"
#include "tests/vigil_fuzz/vigil_rig.h"

using namespace vigil_fuzz;

namespace {

constexpr uint32_t kProx = 0x2a;
constexpr uint16_t kMessages[] = {6, 7, 32, 10, 1, 17, 33};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::fuzz::FromBootedState<BroughtUpRig>(
        {data, size}, [](Rig& rig, std::span<const uint8_t> input) {
            const uint8_t* const data = input.data();
            const size_t size = input.size();
            size_t at = 0;
            for (int steps = 0; steps < 24 && size - at >= 2; steps++) {
                const uint16_t message = kMessages[data[at] % std::size(kMessages)];
                const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
                at += 2;
                const std::vector<uint8_t> request(data + at, data + at + length);
                at += length;
                try {
                    // The radar is the endpoint's only client: any id reaches it.
                    rig.host->Command(kProx, 0, message, request);
                } catch (const sim::Failure&) {
                    // The endpoint's ring is full: the host holds the message back.
                }
                rig.Run(sim::Milliseconds(20));
            }
            rig.Run(sim::Milliseconds(200));
        });
    return 0;
}
