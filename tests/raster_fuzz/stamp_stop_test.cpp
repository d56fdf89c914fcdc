// The host fuzz target ends an input on Raster's stop on out-of-step stamps only when the host
// made them so: the stop of a queue that the host left as it built it, or of a queue that the input
// wrote over without putting it out of step, remains a finding.

#include "tests/raster_fuzz/stamp_stop.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

namespace {

using namespace raster::abi;
using sim::gpu::GpuHost;

struct Host {
    std::vector<uint8_t> memory = std::vector<uint8_t>(1 << 20);
    GpuHost host{memory, 0x8000'0000};
    std::array<GpuHost::Queue*, 2> queues{};

    Host() {
        queues = {&host.AddQueue(kType3d, 1), &host.AddQueue(kTypeCompute, 0)};
        for (auto* q : queues)
            for (int i = 0; i < 3; i++)
                host.PushWork(*q, host.ComputeStream(1));
    }

    // The message the firmware leaves for the stop after queue `q`'s command of stamp `retired`.
    std::string Message(const GpuHost::Queue& q, uint32_t retired, uint32_t parked) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "Noncontig stamp value retire: stampAddress 0x%" PRIx64
                      " input Stamp Value 0x%x ROB Stamp Value 0x%x current current value at "
                      "addr is 0x%x",
                      host.Firmware(q.stamp), retired, parked, retired);
        return text;
    }

    uint64_t CommandAt(const GpuHost::Queue& q, uint32_t entry, size_t field) {
        return q.commands + uint64_t{sizeof(sChannelCommand)} * entry + field;
    }
};

TEST(RasterHostFuzz, TakesOnlyTheStopOfAQueueTheHostPutOutOfStep) {
    struct Case {
        const char* what;
        std::array<bool, 2> rewritten;
        std::function<void(Host&)> write;
        size_t named;  // The queue whose stamp the message names.
        bool accepted;
    };
    const Case cases[] = {
        {"nothing written over", {false, false}, [](Host&) {}, 0, false},
        {"written over, still in step",
         {true, false},
         [](Host& h) {
             h.host.Put<uint32_t>(h.queues[0]->record + offsetof(sQueueRecord, priority), 1);
         },
         0,
         false},
        {"the ring's size",
         {true, false},
         [](Host& h) {
             h.host.Put<uint32_t>(h.queues[0]->ring + offsetof(sQueueRing, size), 0xEC9A9A9A);
         },
         0,
         true},
        {"the ring's size, not written over by the input",
         {false, false},
         [](Host& h) {
             h.host.Put<uint32_t>(h.queues[0]->ring + offsetof(sQueueRing, size), 0xEC9A9A9A);
         },
         0,
         false},
        {"a producer past the host's",
         {true, false},
         [](Host& h) {
             h.host.Put<uint32_t>(h.queues[0]->record + offsetof(sQueueRecord, producer), 9);
         },
         0,
         true},
        {"a command's stamp value",
         {true, false},
         [](Host& h) {
             h.host.Put<uint32_t>(
                 h.CommandAt(*h.queues[0], 2, offsetof(sChannelCommand, stampValue)), 0x999);
         },
         0,
         true},
        {"a command's stamp address, named by the stop",
         {true, false},
         [](Host& h) {
             h.host.Put<uint64_t>(
                 h.CommandAt(*h.queues[0], 1, offsetof(sChannelCommand, stampAddress)),
                 h.host.Firmware(h.queues[1]->stamp));
         },
         1,
         true},
        {"out of step, the stop on another queue",
         {true, false},
         [](Host& h) { h.host.Put<uint32_t>(h.queues[0]->ring + offsetof(sQueueRing, size), 1); },
         1,
         false},
    };
    for (const Case& c : cases) {
        Host h;
        c.write(h);
        const std::string message = h.Message(*h.queues[c.named], 0x200, 0x999);
        EXPECT_EQ(raster_fuzz::HostPutStampsOutOfStep(h.host, h.queues, c.rewritten, message),
                  c.accepted)
            << c.what;
    }
}

TEST(RasterHostFuzz, TakesNoOtherStop) {
    Host h;
    h.host.Put<uint32_t>(h.queues[0]->ring + offsetof(sQueueRing, size), 1);
    const std::array<bool, 2> rewritten{true, true};
    for (const std::string& message :
         {std::string("Noncontig stamp value retire: stampAddress (nil)"),
          std::string("slot table corrupt"), std::string()})
        EXPECT_FALSE(raster_fuzz::HostPutStampsOutOfStep(h.host, h.queues, rewritten, message))
            << message;
    EXPECT_TRUE(raster_fuzz::HostPutStampsOutOfStep(h.host, h.queues, rewritten,
                                                    h.Message(*h.queues[0], 0x200, 0x300)));
}

}  // namespace
