// The host's property writes and reads to the ambient-light service, the calibration record among
// them, while the sensor measures. A step is a byte that picks the property (its top bit: a read),
// a length byte and that many bytes of value. Whatever they hold, the service must answer each
// with a status and go on measuring, without stopping or touching memory it was not given.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sensorhub/abi/packet.h"
#include "sim/fuzz/booted_process.h"
#include "tests/vigil_fuzz/vigil_rig.h"

using namespace vigil_fuzz;

namespace {

constexpr uint32_t kLight = 0x2b;
constexpr uint32_t kProperties[] = {0,   7,   10,  11,  13,  15,  17,  30,  46,  48,
                                    69,  215, 217, 218, 219, 220, 221, 222, 223, 224,
                                    225, 228, 229, 230, 231, 1,   12,  226, 232, 0xFFFFFFFF};

uint32_t LightId(const sim::host::sensorhub::VigilHost& host) {
    for (const auto& r : host.ReportsOf(kLight, kCodeAnnouncement)) {
        SNXAnnouncement a;
        std::memcpy(&a, r.payload.data(), sizeof a);
        if (std::string(a.name) == "als")
            return a.id;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::fuzz::FromBootedState<BroughtUpRig>(
        {data, size}, [](Rig& rig, std::span<const uint8_t> input) {
            const uint8_t* const data = input.data();
            const size_t size = input.size();
            const uint32_t id = LightId(*rig.host);
            if (!id) {
                std::fprintf(stderr, "no light service\n");
                std::abort();
            }
            size_t at = 0;
            for (int steps = 0; steps < 24 && size - at >= 2; steps++) {
                const uint8_t head = data[at];
                const uint32_t property = kProperties[(head & 0x7F) % std::size(kProperties)];
                const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
                at += 2;
                // A property write is message 4: the id, then the value.
                std::vector<uint8_t> request(4);
                std::memcpy(request.data(), &property, 4);
                request.insert(request.end(), data + at, data + at + length);
                at += length;
                try {
                    if (head & 0x80)
                        rig.host->GetProperty(kLight, id, property);
                    else
                        rig.host->Command(kLight, id, 4, request);
                } catch (const sim::Failure&) {
                    // The endpoint's ring is full: the host holds the message back.
                }
                rig.Run(sim::Milliseconds(20));
            }
            rig.Run(sim::Milliseconds(300));
        });
    return 0;
}
