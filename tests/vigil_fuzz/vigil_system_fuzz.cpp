// The host's messages to the kit's system endpoints on a running Vigil: management, crash log,
// system log, trace, I/O reporting and the structured log. Nine bytes make one message: the
// first picks the endpoint, eight are its payload. Whatever they hold, the firmware must answer
// or ignore them without stopping or touching memory it was not given. The management messages
// that stop the firmware on purpose (the invalid types, a refused version, a remote power state
// that repeats the last) are left out, so that any stop is a finding. The host's buffers lie in
// its own memory, as the host's mapping of the firmware enforces: the buffer that a message on
// another endpoint names is folded into it.
//
// A host that stops one of the system endpoints gets no answer on it until it starts it again,
// and the firmware's answer waits for it (to an endpoint acknowledgement or a ping on endpoint 0,
// to a report refresh on endpoint 4, ...). The answers of every system endpoint come from one
// work thread, so meanwhile no system endpoint's queue drains, and a message past what a queue
// holds stops the firmware ("MBI queue overflow:<endpoint>"), as the kit means it to. A real
// host knows which endpoints it stopped and keeps within the queues, so while the input has one
// stopped, it sends on each endpoint at most as many messages as its queue holds (on endpoint 0,
// those that go to the work; on the others, all of them).

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kit/abi/mailbox.h"
#include "kit/abi/management.h"
#include "kit/config.h"
#include "kit/devices/mbi.h"
#include "kit/endpoints/management.h"
#include "kit/endpoints/power.h"
#include "sim/fuzz/booted_process.h"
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

// Whether a management message goes to the endpoint work, not handled at once on arrival.
bool ForTheWork(uint64_t payload) {
    switch (M::type.get(payload)) {
    case M::kNone:
    case M::kEndpointControl:
    case M::kSetLocalPower:
    case M::kLocalPowerAck:
    case M::kPowerHold:
    case M::kRemotePower:
    case M::kIgnored:
        return false;
    default:
        return true;
    }
}

// The host's view of the system endpoints: those it stopped, and how many messages it has queued
// on each since one of them was.
struct Stops {
    static constexpr uint32_t kSystem = 9;
    std::bitset<kSystem> stopped;
    std::array<uint32_t, kSystem> queued{};

    // The endpoint's receive queue, from the firmware's endpoint table; 0 when it has no row.
    static uint32_t QueueOf(uint32_t number) {
        for (const PLX_endpoint_config& row : PLX_config.endpoints)
            if (row.number == number)
                return row.queue_length;
        return 0;
    }

    // False when the message would go past what its queue holds while an endpoint is stopped.
    bool Admit(uint32_t endpoint, uint64_t payload) {
        if (endpoint == 0 && M::type.get(payload) == M::kEndpointControl) {
            const auto id = static_cast<uint32_t>(M::endpoint.get(payload));
            const uint32_t number = plx_mbi_number_of(id);
            if (plx_mbi_route_of(id) != 0 || number >= kSystem)
                return true;
            const auto operation = M::value.get(payload);
            if (operation == M::kEndpointStop) {
                if (stopped.none())
                    queued = {};
                stopped.set(number);
            } else if (operation == M::kEndpointStart) {
                stopped.reset(number);
            }
            return true;
        }
        if (stopped.none() || (endpoint == 0 && !ForTheWork(payload)))
            return true;
        const uint32_t depth = QueueOf(endpoint);
        if (depth == 0)
            return true;
        if (queued[endpoint] == depth)
            return false;
        ++queued[endpoint];
        return true;
    }
};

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
        }
        rig.Run(sim::Milliseconds(5));
    });
    return 0;
}
