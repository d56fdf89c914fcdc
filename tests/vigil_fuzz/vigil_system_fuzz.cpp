// The host's messages to the kit's system endpoints on a running Vigil: management, crash log,
// system log, trace, I/O reporting and the structured log. Nine bytes make one message: the
// first picks the endpoint, eight are its payload. Whatever they hold, the firmware must answer
// or ignore them without stopping or touching memory it was not given. The management messages
// that stop the firmware on purpose (the invalid types, a refused version, a remote power state
// that repeats the last) are left out, so that any stop is a finding. The host's buffers lie in
// its own memory, as the host's mapping of the firmware enforces: the buffer that a message on
// another endpoint names is folded into it.
//
// A host that stops a system endpoint, or takes the firmware out of the running state, and then
// asks for an answer on it holds every system endpoint's work until it starts it again; while it
// does, it keeps within each endpoint's queue, as a real host must (system_stops.h).

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kit/abi/management.h"
#include "kit/endpoints/management.h"
#include "kit/endpoints/power.h"
#include "sim/fuzz/booted_process.h"
#include "tests/vigil_fuzz/system_stops.h"
#include "tests/vigil_fuzz/vigil_rig.h"

using namespace vigil_fuzz;

namespace {

using M = PLX_mgmt_message;

// Whether the firmware stops on purpose for this management message.
bool Fatal(uint64_t payload, uint32_t& remote) {
    switch (M::type.get(payload)) {
    case M::kHelloReply:
    case M::kPingReply:
    case 9:
    case 12:
    case 13:
    case 14:
        return true;
    case M::kRemotePower: {
        const uint32_t state =
            plx_power_state_from_host(static_cast<uint32_t>(M::value.get(payload)));
        if (state == remote)
            return true;
        remote = state;
        return false;
    }
    default:
        return false;
    }
}

// A buffer message's buffer moved into the host's memory, its size kept within it.
uint64_t FoldBuffer(uint64_t payload) {
    using B = PLX_ep_buffer_message;
    if (B::type_of(payload) != B::kTypeBuffer || B::address_of(payload) == 0)
        return payload;
    constexpr uint64_t kQuarter = board::kHostMemorySize / 4;
    uint64_t folded = payload & ~B::address.mask();
    if (B::size_of(payload) > kQuarter)
        folded = (folded & ~B::count.mask() & ~B::unit.mask()) | B::unit.put(B::kSmallUnitCode) |
                 B::count.put(B::count.get(payload) % (kQuarter / B::kSmallUnit));
    const uint64_t address =
        board::kHostMemoryBase + 2 * kQuarter + B::address_of(payload) % kQuarter;
    return folded | B::address.put(address);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::fuzz::FromBootedState<Rig>({data, size}, [](Rig& rig, std::span<const uint8_t> input) {
        const uint8_t* const data = input.data();
        const size_t size = input.size();
        const size_t count = std::min<size_t>(size / 9, 48);
        // The remote state last sent: the host said that it runs once the firmware did, before
        // the input's first message.
        uint32_t remote = PLX_POWER_RUNNING;
        Stops stops;
        // The kit's management record closes only when the kit closes endpoints 1 and up on
        // leaving the running state.
        bool closed = false;
        for (size_t i = 0; i < count; i++) {
            const uint8_t* m = data + i * 9;
            uint64_t payload;
            std::memcpy(&payload, m + 1, 8);
            const uint32_t endpoint = kSystemEndpoints[m[0] % kSystemEndpoints.size()];
            if (endpoint == 0 && Fatal(payload, remote))
                continue;
            if (endpoint != 0)
                payload = FoldBuffer(payload);
            if (!stops.Admit(endpoint, payload))
                continue;
            rig.host->kit().Send(endpoint, payload);
            rig.Run(sim::Microseconds(200));
            const plx_management* record = management_endpoint;
            const bool closedNow = record && record->state == plx_mgmt_state::closed;
            if (closedNow && !closed)
                stops.Closed(record->power_state);
            closed = closedNow;
        }
        rig.Run(sim::Milliseconds(5));
    });
    return 0;
}
