// The host fuzz target ends an input on Raster's stop on out-of-step stamps only when the host's
// memory shows how the host made them so: a stop that the queues as the host wrote them cannot
// explain remains a finding, whatever else the input wrote over.

#include "tests/raster_fuzz/stamp_stop.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

namespace {

using namespace raster::abi;
using sim::gpu::GpuHost;

// Two queues with known commands in simulated host memory, which a case then pokes, and the stop
// message that the check is asked about. The host keeps its own stamp values and producers in its
// queue objects, so a poke into memory changes what the firmware would read but not what the check
// compares it with.
struct Host {
    std::vector<uint8_t> memory = std::vector<uint8_t>(1 << 20);
    // Built over memory, so it has to be declared after it.
    GpuHost host{memory, 0x8000'0000};
    std::array<GpuHost::Queue*, 2> queues{};

    // Five commands on each queue, stamps 0x100 to 0x500.
    Host() {
        // The types differ on purpose: a command has to carry its own queue's type and stamp
        // address to count as written by the host, so one of queue 1's read through queue 0 does
        // not.
        queues = {&host.AddQueue(kType3d, 1), &host.AddQueue(kTypeCompute, 0)};
        for (auto* q : queues)
            for (int i = 0; i < 5; i++)
                host.PushWork(*q, host.ComputeStream(1));
    }

    // The message the firmware leaves for the stop after queue `q`'s command of stamp `retired`.
    std::string Message(const GpuHost::Queue& q, uint32_t retired, uint32_t parked) {
        // Only the text up to the third number is parsed; what follows is there to match the
        // firmware's wording.
        char text[200];
        std::snprintf(text, sizeof text,
                      "Noncontig stamp value retire: stampAddress 0x%" PRIx64
                      " input Stamp Value 0x%x ROB Stamp Value 0x%x current current value at "
                      "addr is 0x%x",
                      host.Firmware(q.stamp), retired, parked, retired);
        return text;
    }

    // The entry is not wrapped. With five commands, entry n is also position n and carries stamp
    // (n + 1) * 0x100, so entry 3 holds 0x400.
    uint64_t CommandAt(const GpuHost::Queue& q, uint32_t entry, size_t field) {
        return q.commands + uint64_t{sizeof(sChannelCommand)} * entry + field;
    }
};

TEST(RasterHostFuzz, TakesOnlyTheStopOfAQueueTheHostPutOutOfStep) {
    struct Case {
        const char* what;
        // Which queues the check may blame. It is set apart from the write, so a case can poke a
        // queue without flagging it and expect a refusal.
        std::array<bool, 2> rewritten;
        std::function<void(Host&)> write;
        size_t named;  // The queue whose stamp the message names.
        uint32_t retired, parked;
        bool accepted;
    };
    // Takes a function for the address, not the address itself, because each case pokes a Host
    // that does not exist yet when the table is built. The unary plus turns a lambda without
    // captures into that plain pointer.
    const auto put32 = [](uint64_t (*at)(Host&), uint32_t value) {
        return [at, value](Host& h) { h.host.Put<uint32_t>(at(h), value); };
    };
    // With a size of 2, position 2 reads entry 0 and finds stamp 0x100 instead of 0x300, which
    // explains a stop between 0x200 and 0x400.
    const auto size0 = +[](Host& h) { return h.queues[0]->ring + offsetof(sQueueRing, size); };
    // Queue 0's command 1 carries queue 1's stamp address.
    const auto moveAddress = [](Host& h) {
        // The command keeps its value 0x200, so it explains a stop on queue 1's stamp that names
        // 0x200 as retired, but not one that names 0x100.
        h.host.Put<uint64_t>(h.CommandAt(*h.queues[0], 1, offsetof(sChannelCommand, stampAddress)),
                             h.host.Firmware(h.queues[1]->stamp));
    };
    // In the firmware's own faults below, it retires the command of stamp 0x400 right after that
    // of 0x200, with the host's commands as written.
    const Case cases[] = {
        {"nothing written over", {false, false}, [](Host&) {}, 0, 0x200, 0x400, false},
        {"written over, still in step",
         {true, false},
         put32(
             +[](Host& h) { return h.queues[0]->record + offsetof(sQueueRecord, priority); }, 1),
         0,
         0x200,
         0x400,
         false},
        // A size past the five commands written reads the same entries; one of 2 reads others.
        {"the ring's size, the same entries read",
         {true, false},
         put32(size0, 0xEC9A9A9A),
         0,
         0x200,
         0x400,
         false},
        {"the ring's size, the stop on a later queue",
         {true, false},
         put32(size0, 0xEC9A9A9A),
         1,
         0x200,
         0x400,
         false},
        {"the ring's size, other entries read",
         {true, false},
         put32(size0, 2),
         0,
         0x200,
         0x400,
         true},
        {"the ring's size, not written over by the input",
         {false, false},
         put32(size0, 0xEC9A9A9A),
         0,
         0x200,
         0x400,
         false},
        {"out of step, the stop on another queue",
         {true, false},
         put32(size0, 1),
         1,
         0x200,
         0x400,
         false},
        {"a command's stamp value, named by the stop",
         {true, false},
         put32(
             +[](Host& h) {
                 // 0x999 is no whole number of steps from 0x500, so it has no position. The search
                 // then runs from position 2, that of 0x300, and finds the changed command at
                 // position 3.
                 return h.CommandAt(*h.queues[0], 3, offsetof(sChannelCommand, stampValue));
             },
             0x999),
         0,
         0x300,
         0x999,
         true},
        {"a command between the two named",
         {true, false},
         put32(
             +[](Host& h) {
                 // The stop spans positions 1 to 3. Position 2 keeps its stamp, yet a change to
                 // any field compared there is enough.
                 return h.CommandAt(*h.queues[0], 2, offsetof(sChannelCommand, dagIndex));
             },
             9),
         0,
         0x200,
         0x400,
         true},
        {"a value named that the host never gave, and no command carries",
         {true, false},
         [](Host&) {},
         0,
         0x200,
         0x999,
         false},
        {"a command's stamp value, already retired",
         {true, false},
         put32(
             +[](Host& h) {
                 // Position 0 lies before the span of 1 to 3, which still reads as written.
                 return h.CommandAt(*h.queues[0], 0, offsetof(sChannelCommand, stampValue));
             },
             0x999),
         0,
         0x200,
         0x400,
         false},
        {"the producer the firmware writes to the ring",
         {true, false},
         put32(
             +[](Host& h) { return h.queues[0]->ring + offsetof(sQueueRing, producer); }, 50),
         0,
         0x200,
         0x400,
         false},
        {"the record's producer past the host's, its commands as written",
         {true, false},
         put32(
             +[](Host& h) { return h.queues[0]->record + offsetof(sQueueRecord, producer); }, 9),
         0,
         0x200,
         0x400,
         false},
        {"a command moved to another queue's stamp, named by the stop",
         {true, false},
         moveAddress,
         1,
         0x200,
         0x300,
         true},
        {"a command moved to another queue's stamp, the stop on that queue's own",
         {true, false},
         moveAddress,
         1,
         0x100,
         0x300,
         false},
        {"the ring pointed at another queue's ring",
         {true, false},
         [](Host& h) {
             // Position 1 of queue 0 now resolves to queue 1's command of stamp 0x200, which
             // carries the very address and value the stop names.
             h.host.Put<uint64_t>(h.queues[0]->record + offsetof(sQueueRecord, ring),
                                  h.host.Firmware(h.queues[1]->ring));
         },
         1,
         0x200,
         0x400,
         true},
        {"the ring pointed at another queue's commands",
         {true, false},
         [](Host& h) {
             // The same command is reached one level lower: queue 0's own ring and size still
             // apply, and only the array behind them changes.
             h.host.Put<uint64_t>(h.queues[0]->ring + offsetof(sQueueRing, commands),
                                  h.host.Firmware(h.queues[1]->commands));
         },
         1,
         0x200,
         0x400,
         true},
    };
    for (const Case& c : cases) {
        // A new Host for each case, since a poke would otherwise carry over into the next.
        Host h;
        c.write(h);
        const std::string message = h.Message(*h.queues[c.named], c.retired, c.parked);
        EXPECT_EQ(raster_fuzz::HostPutStampsOutOfStep(h.host, h.queues, c.rewritten, message),
                  c.accepted)
            << c.what;
    }
}

TEST(RasterHostFuzz, TakesNoOtherStop) {
    Host h;
    // Puts queue 0 truly out of step, so the messages below can be refused only for their text.
    h.host.Put<uint32_t>(h.queues[0]->ring + offsetof(sQueueRing, size), 1);
    const std::array<bool, 2> rewritten{true, true};
    for (const std::string& message :
         {std::string("Noncontig stamp value retire: stampAddress (nil)"),
          std::string("slot table corrupt"), std::string()})
        EXPECT_FALSE(raster_fuzz::HostPutStampsOutOfStep(h.host, h.queues, rewritten, message))
            << message;
    // The same memory with a well-formed message is accepted: position 1 reads entry 0, whose
    // stamp is 0x100 and not 0x200.
    EXPECT_TRUE(raster_fuzz::HostPutStampsOutOfStep(h.host, h.queues, rewritten,
                                                    h.Message(*h.queues[0], 0x200, 0x300)));
}

}  // namespace
