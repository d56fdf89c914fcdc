// What a host knows of the system endpoints it has stopped, and the queue limit it keeps while
// the firmware's answers wait for one of them.
//
// A system endpoint is stopped by the host's endpoint control, and endpoints 1 and up are stopped
// by the kit when the firmware leaves the running state (the crash log started again if the state
// keeps the host's buffers), which the host learns by watching the kit close them; an endpoint
// control start, or an endpoint acknowledgement that the work takes in, starts it again. A message
// whose answer goes out on a stopped endpoint holds the one work thread of every system endpoint
// until the host starts that endpoint: from then on no system endpoint's queue drains, and a
// message past what a queue holds stops the firmware ("MBI queue overflow:<endpoint>"), as the kit
// means it to. Only in that stretch does the host keep within each queue; at any other time the
// queues must drain, and a message past one is a finding.
//
// What the host's driver sends counts too. Each endpoint acknowledgement that asks for the next
// announcement gets one, and the driver acknowledges every announcement: the announcements held
// behind the stopped endpoint go out together once the work goes on, and their acknowledgements
// reach the management queue together, before the work runs again. So while an answer waits, the
// acknowledgements that ask for an announcement, the one the work holds included, keep within the
// management queue as well.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

#include "kit/abi/mailbox.h"
#include "kit/abi/management.h"
#include "kit/config.h"
#include "kit/devices/mbi.h"
#include "kit/endpoints/management.h"
#include "kit/endpoints/power.h"

namespace vigil_fuzz {

// Whether a management message goes to the endpoint work, not handled at once on arrival.
inline bool ForTheWork(uint64_t payload) {
    using M = PLX_mgmt_message;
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

struct Stops {
    using M = PLX_mgmt_message;
    static constexpr uint32_t kSystem = 9;
    // Endpoints stopped, and those of them that an answer waits for.
    std::bitset<kSystem> stopped, awaited;
    // Messages sent on each endpoint since an answer began to wait.
    std::array<uint32_t, kSystem> queued{};
    // Of those on management, and the one the work holds, the announcements asked for: each
    // brings the driver's acknowledgement back to management once the work goes on.
    uint32_t announcements = 0;

    // The endpoint's receive queue, from the firmware's endpoint table; 0 when it has no row.
    static uint32_t QueueOf(uint32_t number) {
        for (const PLX_endpoint_config& row : PLX_config.endpoints)
            if (row.number == number)
                return row.queue_length;
        return 0;
    }

    void Start(uint32_t number) {
        stopped.reset(number);
        awaited.reset(number);
    }

    // Whether `payload`, sent on `endpoint`, asks the work for the next announcement.
    static bool AsksForAnnouncement(uint32_t endpoint, uint64_t payload) {
        return endpoint == 0 && M::type.get(payload) == M::kEndpointMap &&
               M::map_last.get(payload) == 0;
    }

    // Whether the firmware answers `payload`, sent on `endpoint`, on that endpoint. On the
    // others than management any message may be answered.
    static bool Answered(uint32_t endpoint, uint64_t payload) {
        if (endpoint != 0)
            return true;
        switch (M::type.get(payload)) {
        case M::kPing:
            return true;
        case M::kEndpointMap:
            return AsksForAnnouncement(endpoint, payload);
        default:
            return false;
        }
    }

    // Management messages that change which endpoints are stopped. An acknowledgement reaches
    // the work, which opens its endpoints before it answers, unless an earlier answer holds it.
    void Management(uint64_t payload, bool held) {
        const auto value = static_cast<uint32_t>(M::value.get(payload));
        switch (M::type.get(payload)) {
        case M::kEndpointControl: {
            const auto id = static_cast<uint32_t>(M::endpoint.get(payload));
            const uint32_t number = plx_mbi_number_of(id);
            if (plx_mbi_route_of(id) != 0 || number >= kSystem || QueueOf(number) == 0)
                return;
            if (value == M::kEndpointStop)
                stopped.set(number);
            else if (value == M::kEndpointStart)
                Start(number);
            return;
        }
        case M::kEndpointMap: {
            if (held)
                return;
            uint32_t bits = value;
            uint32_t number = 32 * static_cast<uint32_t>(M::map_word.get(payload));
            if (number == 0) {
                bits >>= 1;
                number = 1;
            }
            for (; bits != 0 && number < kSystem; bits >>= 1, number++)
                if (bits & 1)
                    Start(number);
            return;
        }
        default:
            return;
        }
    }

    // The kit closed endpoints 1 and up on leaving the running state for `state`, as the harness
    // saw it do; a state that keeps the host's buffers keeps the crash log open. A request to
    // leave the running state marks nothing: the firmware may not act on it (a nap under way, a
    // later request that replaces it before the power thread runs).
    void Closed(uint32_t state) {
        for (uint32_t number = 1; number < kSystem; number++)
            if (QueueOf(number) != 0)
                stopped.set(number);
        if (!plx_power_state_drops_buffers(state))
            stopped.reset(PLX_ENDPOINT_CRASHLOG);
    }

    // False when the message, or the acknowledgement that its answer brings back, would go past
    // what its queue holds while an answer waits for a stopped endpoint.
    bool Admit(uint32_t endpoint, uint64_t payload) {
        if (endpoint >= kSystem)
            return true;
        const bool waiting = awaited.any();
        const bool announces = AsksForAnnouncement(endpoint, payload);
        if (waiting && (endpoint != 0 || ForTheWork(payload))) {
            const uint32_t depth = QueueOf(endpoint);
            if (depth != 0 && (queued[endpoint] == depth || (announces && announcements == depth)))
                return false;
            ++queued[endpoint];
            announcements += announces;
        }
        if (endpoint == 0)
            Management(payload, waiting);
        if (stopped[endpoint] && Answered(endpoint, payload)) {
            awaited.set(endpoint);
            if (!waiting) {
                queued = {};
                announcements = announces;
            }
        }
        return true;
    }
};

}  // namespace vigil_fuzz
