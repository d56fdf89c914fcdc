// Whether Raster's stop on a channel whose stamps retire out of step is one the host made: the
// host fuzz target takes that stop as the end of an input only when the input wrote over that
// queue and the host's memory still shows the queue's commands, or the positions the firmware
// reads them at, other than the host wrote them. A stop on a queue left as the host built it is
// the firmware's own and a finding.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "gpu/abi/commands.h"
#include "sim/host/gpu/host.h"

namespace raster_fuzz {

// What the retirement's message names: the stamp address written last, its value, and the value
// of the command that waited to retire after it.
struct StampStop {
    uint64_t address = 0;
    uint32_t retired = 0, parked = 0;
};

inline std::optional<StampStop> ParseStampStop(const std::string& message) {
    StampStop stop;
    if (std::sscanf(message.c_str(),
                    "Noncontig stamp value retire: stampAddress 0x%" SCNx64
                    " input Stamp Value 0x%" SCNx32 " ROB Stamp Value 0x%" SCNx32,
                    &stop.address, &stop.retired, &stop.parked) != 3)
        return std::nullopt;
    return stop;
}

// The queue's record, ring-position block and the commands the host wrote last, as they now
// stand, against what the host wrote: its ring, array and size, producer positions no later than
// the host's own, and each command with the queue's stamp address and its value in the steps of
// one per command. The harness only pushes work, so the host's commands are exactly these.
inline bool AsTheHostWroteIt(const sim::gpu::GpuHost& host, const sim::gpu::GpuHost::Queue& q) {
    using namespace raster::abi;
    const auto record = host.Get<sQueueRecord>(q.record);
    const auto ring = host.Get<sQueueRing>(q.ring);
    if (record.ring != host.Firmware(q.ring) || ring.commands != host.Firmware(q.commands) ||
        ring.size != q.entries || record.producer > q.producer || ring.producer > q.producer ||
        ring.read > q.producer)
        return false;
    const uint32_t written = q.producer < q.entries ? q.producer : q.entries;
    for (uint32_t back = 1; back <= written; back++) {
        const uint32_t position = q.producer - back;
        const auto c = host.Get<sChannelCommand>(q.commands + uint64_t{sizeof(sChannelCommand)} *
                                                                  (position % q.entries));
        if (c.type != q.type || c.stampAddress != host.Firmware(q.stamp) ||
            c.stampValue != q.stampValue - (back - 1) * kStampStep || c.dagIndex != position % 128)
            return false;
    }
    return true;
}

// The stop named by `message` is the host's doing: a queue the input wrote over (`rewritten`,
// one flag per queue) is out of step, and the stamp address named is that queue's, or one its
// commands now carry.
inline bool HostPutStampsOutOfStep(const sim::gpu::GpuHost& host,
                                   std::span<sim::gpu::GpuHost::Queue* const> queues,
                                   std::span<const bool> rewritten, const std::string& message) {
    using namespace raster::abi;
    const auto stop = ParseStampStop(message);
    if (!stop)
        return false;
    for (size_t i = 0; i < queues.size(); i++) {
        const auto& q = *queues[i];
        if (!rewritten[i] || AsTheHostWroteIt(host, q))
            continue;
        if (stop->address == host.Firmware(q.stamp))
            return true;
        for (uint32_t k = 0; k < q.entries; k++)
            if (host.Get<sChannelCommand>(q.commands + uint64_t{sizeof(sChannelCommand)} * k)
                    .stampAddress == stop->address)
                return true;
    }
    return false;
}

}  // namespace raster_fuzz
