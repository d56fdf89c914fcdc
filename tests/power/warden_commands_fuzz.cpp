// The host's messages to Warden after the handshake, as bytes from the fuzzer: eight bytes make one
// message on Warden's endpoint. Whatever they hold, Warden must answer or ignore them without
// touching memory it was not given, and go on answering the host's pings.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "power/abi/messages.h"
#include "sim/core/failure.h"
#include "sim/host/power/warden_client.h"
#include "sim/host/power/warden_system.h"

using namespace warden::abi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::power::WardenSystem system;
    sim::power::WardenClient host{system};
    if (!host.Handshake())
        std::abort();
    const size_t count = std::min<size_t>(size / 8, 64);
    try {
        for (size_t i = 0; i < count; i++) {
            uint64_t message;
            std::memcpy(&message, data + i * 8, 8);
            system.HostSend(message);
            system.RunFor(sim::Microseconds(50));
        }
    } catch (const sim::Failure& failure) {
        // The models refused what the firmware did with them.
        std::fprintf(stderr, "%s\n", failure.what());
        std::abort();
    }
    return 0;
}
