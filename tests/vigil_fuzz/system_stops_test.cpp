// The system endpoints' fuzz target holds messages back only while an answer waits for an
// endpoint the host stopped, or that the firmware closed on leaving the running state: at any
// other time the queues must drain, and the messages go.

#include "tests/vigil_fuzz/system_stops.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using M = PLX_mgmt_message;
using Message = std::pair<uint32_t, uint64_t>;  // The endpoint, the payload.

Message Control(uint32_t number, uint64_t operation) {
    return {0,
            M::type.put(M::kEndpointControl) | M::endpoint.put(number) | M::value.put(operation)};
}
Message Management(uint64_t type, uint64_t value = 0) {
    return {0, M::type.put(type) | M::value.put(value)};
}
const Message kPing = Management(M::kPing);
const Message kWake = Management(M::kHello);
// An acknowledgement of no endpoint that asks for the next announcement.
const Message kAnnouncementAsked = Management(M::kEndpointMap);
const Message kRefresh{4, 0x4000'0000'0000'0000};
const Message kCrashLog{PLX_ENDPOINT_CRASHLOG, 0};
// Not a message: the kit closes its endpoints on leaving the running state for this state.
constexpr uint32_t kKitCloses = ~0u;
Message KitCloses(uint32_t state) {
    return {kKitCloses, state};
}

TEST(VigilSystemFuzz, HoldsMessagesBackOnlyWhileAnAnswerWaitsForAStoppedEndpoint) {
    struct Case {
        const char* what;
        std::vector<Message> before;
        uint32_t sent;  // Of twelve messages `then` after them, those sent.
        Message then = kWake;
    };
    const Case cases[] = {
        {"nothing stopped", {}, 12},
        {"the structured log stopped, nothing asked of it", {Control(8, M::kEndpointStop)}, 12},
        {"management stopped, a ping", {Control(0, M::kEndpointStop), kPing}, 8},
        {"management stopped, a ping, management started",
         {Control(0, M::kEndpointStop), kPing, Control(0, M::kEndpointStart)},
         12},
        {"reporting stopped, a refresh", {Control(4, M::kEndpointStop), kRefresh}, 8},
        {"out of running, a refresh",
         {Management(M::kSetLocalPower, PLX_HOST_POWER_QUIESCED), KitCloses(PLX_POWER_QUIESCED),
          kRefresh},
         8},
        {"a request to leave running that the firmware does not act on, a refresh",
         {Management(M::kSetLocalPower, PLX_HOST_POWER_QUIESCED), kRefresh},
         12},
        {"out of running, reporting acknowledged, a refresh",
         {KitCloses(PLX_POWER_QUIESCED),
          {0, M::type.put(M::kEndpointMap) | M::value.put(1u << 4) | M::map_last.put(1)},
          kRefresh},
         12},
        {"out of running, a crash-log request", {KitCloses(PLX_POWER_QUIESCED), kCrashLog}, 8},
        {"out of running, buffers kept, a crash-log request",
         {KitCloses(PLX_POWER_STANDBY_RETAINED), kCrashLog},
         12},
        // The announcements asked for come back as the driver's acknowledgements, all at once.
        {"management stopped, a ping, announcements asked for",
         {Control(0, M::kEndpointStop), kPing},
         8,
         kAnnouncementAsked},
        {"management stopped, an announcement asked for, more asked for",
         {Control(0, M::kEndpointStop), kAnnouncementAsked},
         7,
         kAnnouncementAsked},
        {"management stopped, an announcement asked for, wake requests",
         {Control(0, M::kEndpointStop), kAnnouncementAsked},
         8},
        {"reporting stopped, a refresh, announcements asked for",
         {Control(4, M::kEndpointStop), kRefresh},
         8,
         kAnnouncementAsked},
    };
    for (const Case& c : cases) {
        vigil_fuzz::Stops stops;
        for (const auto& [endpoint, payload] : c.before) {
            if (endpoint == kKitCloses)
                stops.Closed(static_cast<uint32_t>(payload));
            else
                EXPECT_TRUE(stops.Admit(endpoint, payload)) << c.what;
        }
        uint32_t sent = 0;
        for (int i = 0; i < 12; i++)
            sent += stops.Admit(c.then.first, c.then.second);
        EXPECT_EQ(sent, c.sent) << c.what;
    }
}

}  // namespace
