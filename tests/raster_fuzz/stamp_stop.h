// Whether Raster's stop on a channel whose stamps retire out of step is one the host made. The
// firmware reads each command again from the host's memory as it retires it, and the stop names
// the stamp address and value of the command that retired last and the value of the one after it.
// The host fuzz target takes that stop as the end of an input only when a queue the input wrote
// over shows, in the host's memory as it stands at the stop, how it came about: the queue's ring
// now lies elsewhere, or is of another size, than the host wrote, and holds the command named; or
// a command carrying the stamp and value named is not as the host wrote it; or the stamp named is
// the queue's own, and the value after it is one the host never gave and a command written over
// carries, or a command at or between the two values' positions is not as the host wrote it. A
// stop that none of these explains is the firmware's own and a finding, whatever else the input
// wrote.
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

// Whether the queue's ring still lies where the host put it: its record's ring, the ring's
// command array and its size.
inline bool RingAsTheHostLaidIt(const sim::gpu::GpuHost& host, const sim::gpu::GpuHost::Queue& q) {
    using namespace raster::abi;
    const auto record = host.Get<sQueueRecord>(q.record);
    const auto ring = host.Get<sQueueRing>(q.ring);
    return record.ring == host.Firmware(q.ring) && ring.commands == host.Firmware(q.commands) &&
           ring.size == q.entries;
}

// The position the host last wrote at entry `index` of the queue's array, if it wrote there.
inline std::optional<uint32_t> LastPositionAt(const sim::gpu::GpuHost::Queue& q, uint32_t index) {
    if (index >= q.producer)
        return std::nullopt;
    return q.producer - 1 - (q.producer - 1 - index) % q.entries;
}

// The stamp value the host gave the command at `position` of its queue. The harness only pushes
// work, one stamp step per command.
inline uint32_t HostStampValue(const sim::gpu::GpuHost::Queue& q, uint32_t position) {
    return q.stampValue - (q.producer - 1 - position) * raster::abi::kStampStep;
}

inline raster::abi::sChannelCommand EntryAt(const sim::gpu::GpuHost& host,
                                            const sim::gpu::GpuHost::Queue& q, uint32_t index) {
    return host.Get<raster::abi::sChannelCommand>(
        q.commands + uint64_t{sizeof(raster::abi::sChannelCommand)} * index);
}

// Entry `index` of the queue's array holds what the host last wrote there, in the fields the
// host writes and the firmware only reads, or nothing if the host never wrote there.
inline bool EntryAsTheHostWroteIt(const sim::gpu::GpuHost& host, const sim::gpu::GpuHost::Queue& q,
                                  uint32_t index) {
    const auto c = EntryAt(host, q, index);
    const auto position = LastPositionAt(q, index);
    if (!position)
        return c.type == 0 && c.flags == 0 && c.stampAddress == 0 && c.stampValue == 0 &&
               c.dagIndex == 0 && c.slotMask == 0;
    return c.type == q.type && c.flags == 0 && c.stampAddress == host.Firmware(q.stamp) &&
           c.stampValue == HostStampValue(q, *position) && c.dagIndex == *position % 128 &&
           c.slotMask == 0;
}

// The position of the host's command on the queue that carries stamp value `value`, among those
// its array still holds.
inline std::optional<uint32_t> PositionOfValue(const sim::gpu::GpuHost::Queue& q, uint32_t value) {
    const uint32_t held = q.producer < q.entries ? q.producer : q.entries;
    const uint32_t behind = (q.stampValue - value) / raster::abi::kStampStep;
    if ((q.stampValue - value) % raster::abi::kStampStep != 0 || behind >= held)
        return std::nullopt;
    return q.producer - 1 - behind;
}

// At most this many entries of a ring that the input moved or resized are searched for the
// command the stop names: far more than the positions any input reaches.
constexpr uint32_t kSearchedEntries = 4096;

// A ring the input moved or resized: the firmware reads the queue's commands where the ring's
// block now says. The stop is the host's doing if it names the queue's own stamp, or the stamp
// and value of a command found there.
inline bool FoundWhereTheRingNowLies(const sim::gpu::GpuHost& host,
                                     const sim::gpu::GpuHost::Queue& q, const StampStop& stop) {
    using namespace raster::abi;
    if (stop.address == host.Firmware(q.stamp))
        return true;
    const uint64_t ringAt = host.Bus(host.Get<sQueueRecord>(q.record).ring);
    if (!host.Holds(ringAt, sizeof(sQueueRing)))
        return false;
    const auto ring = host.Get<sQueueRing>(ringAt);
    const uint32_t entries =
        ring.size != 0 && ring.size < kSearchedEntries ? ring.size : kSearchedEntries;
    for (uint32_t k = 0; k < entries; k++) {
        const uint64_t at = host.Bus(ring.commands) + uint64_t{sizeof(sChannelCommand)} * k;
        if (!host.Holds(at, sizeof(sChannelCommand)))
            break;
        const auto c = host.Get<sChannelCommand>(at);
        if (c.stampAddress == stop.address && c.stampValue == stop.retired)
            return true;
    }
    return false;
}

// Whether queue `q`, which the input wrote over and whose ring lies as the host laid it,
// explains the stop. The firmware read both commands the stop names from the host's memory just
// before it stopped, and nothing wrote there since, so the command that explains it is there.
inline bool QueueExplainsTheStop(const sim::gpu::GpuHost& host, const sim::gpu::GpuHost::Queue& q,
                                 const StampStop& stop) {
    // A command written over that carries the stamp and value named: the stop may come from it
    // whichever queue's stamp it names.
    for (uint32_t k = 0; k < q.entries; k++) {
        const auto c = EntryAt(host, q, k);
        if (c.stampAddress == stop.address && c.stampValue == stop.retired &&
            !EntryAsTheHostWroteIt(host, q, k))
            return true;
    }
    if (stop.address != host.Firmware(q.stamp))
        return false;
    // The queue's own stamp: the command after it carries a value none of the host's, written
    // over; or a command at or between the two positions is not as the host wrote it.
    for (uint32_t k = 0; k < q.entries; k++)
        if (EntryAt(host, q, k).stampValue == stop.parked && !EntryAsTheHostWroteIt(host, q, k))
            return true;
    const auto retired = PositionOfValue(q, stop.retired);
    const auto parked = PositionOfValue(q, stop.parked);
    if (!retired || !parked)
        return false;
    const uint32_t from = *retired < *parked ? *retired : *parked;
    const uint32_t to = *retired < *parked ? *parked : *retired;
    for (uint32_t position = from; position <= to; position++)
        if (!EntryAsTheHostWroteIt(host, q, position % q.entries))
            return true;
    return false;
}

// The stop named by `message` is the host's doing: a queue the input wrote over (`rewritten`,
// one flag per queue) explains it.
inline bool HostPutStampsOutOfStep(const sim::gpu::GpuHost& host,
                                   std::span<sim::gpu::GpuHost::Queue* const> queues,
                                   std::span<const bool> rewritten, const std::string& message) {
    const auto stop = ParseStampStop(message);
    if (!stop)
        return false;
    for (size_t i = 0; i < queues.size(); i++) {
        if (!rewritten[i])
            continue;
        const auto& q = *queues[i];
        if (RingAsTheHostLaidIt(host, q) ? QueueExplainsTheStop(host, q, *stop)
                                         : FoundWhereTheRingNowLies(host, q, *stop))
            return true;
    }
    return false;
}

}  // namespace raster_fuzz
