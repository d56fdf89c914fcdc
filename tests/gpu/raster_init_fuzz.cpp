// The host's initialisation data, as bytes from the fuzzer: the first eight bytes are the word of
// host-mapped allocations, the rest the entries of the register program that every power-up runs,
// ended as the host ends it. Whatever they hold, the firmware must start or refuse to, without
// touching memory or registers it was not given.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gpu/abi/init_data.h"
#include "sim/core/failure.h"
#include "sim/host/gpu/rig.h"

using namespace raster::abi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8)
        return 0;
    sim::gpu::Rig rig;
    rig.Build();
    auto& host = rig.host;
    const uint64_t at = host.Bus(host.InitDataMessage() & kAddressMask);
    auto init = host.Get<sInitData>(at);
    std::memcpy(&init.hostMappedAllocations, data, 8);
    const size_t entries = std::min<size_t>((size - 8) / sizeof(sRegisterProgramEntry), 16);
    const uint64_t program = host.Allocate(sizeof(sRegisterProgramEntry) * (entries + 1));
    for (size_t i = 0; i < entries; i++) {
        sRegisterProgramEntry e;
        std::memcpy(&e, data + 8 + i * sizeof e, sizeof e);
        host.Put(program + i * sizeof e, e);
    }
    host.Put(program + entries * sizeof(sRegisterProgramEntry), sRegisterProgramEntry{});
    init.registerProgram = host.Firmware(program);
    host.Put(at, init);
    try {
        if (rig.Boot())
            rig.RunFor(sim::Milliseconds(1));
    } catch (const sim::Failure&) {
        // The program wrote a register that the GPU does not have: the model refuses it.
    }
    return 0;
}
