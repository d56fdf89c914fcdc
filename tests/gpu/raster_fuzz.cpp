// The host's device-control entries and command streams, as bytes from the fuzzer: whatever they
// hold, the firmware must not touch memory it was not given, and may stop only with a message.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sim/core/failure.h"
#include "sim/host/gpu/rig.h"

using namespace raster::abi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::gpu::Rig rig;
    rig.Build();
    if (!rig.Boot())
        return 0;
    auto& host = rig.host;
    // The first bytes: device-control entries of 48 bytes, at most eight.
    const size_t entries = std::min<size_t>(size / 2 / sizeof(sDeviceControlEntry), 8);
    for (size_t i = 0; i < entries; i++) {
        const uint8_t* e = data + i * sizeof(sDeviceControlEntry);
        uint32_t type;
        std::memcpy(&type, e, 4);
        host.Control(type % 32, std::vector<uint8_t>(e + 4, e + sizeof(sDeviceControlEntry)));
    }
    // The rest: one command stream, run on a compute slot.
    const size_t used = entries * sizeof(sDeviceControlEntry);
    std::vector<uint32_t> words((size - used) / 4 + 1, 0);
    std::memcpy(words.data(), data + used, size - used);
    auto& q = host.AddQueue(kTypeCompute, 0);
    host.PushWork(q, host.Stream(words));
    host.Submit(q);
    try {
        rig.RunFor(sim::Milliseconds(2));
    } catch (const sim::Failure&) {
        // The stream wrote a register that the GPU does not have: the model refuses it.
    }
    return 0;
}
