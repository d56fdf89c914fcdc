// Whether Raster's stop on a channel whose stamps retire out of step is one the host made. The
// firmware reads each command again from the host's memory as it retires it, and the stop names
// the stamp address and value of the command that retired last and the value of the one after it.
// The host fuzz target takes that stop as the end of an input only when a queue the input wrote
// over shows, in the host's memory as it stands at the stop, how it came about. Its commands are
// resolved as the firmware resolves them (the record's ring, the ring's array, the position modulo
// the ring's size), so a ring moved or resized to read the same commands changes nothing. The
// stop is the host's doing when, on the queue's own stamp, a command read at or between the two
// values' positions is not as the host wrote it; or a command read that is not as the host wrote
// it carries the stamp and value named, or the queue's own stamp and the value after it. A stop
// that none of these explains is the firmware's own and a finding, whatever else the input wrote.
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

// The position of the host's command on the queue that carries stamp value `value`, among those
// its array still holds.
inline std::optional<uint32_t> PositionOfValue(const sim::gpu::GpuHost::Queue& q, uint32_t value) {
    const uint32_t held = q.producer < q.entries ? q.producer : q.entries;
    const uint32_t behind = (q.stampValue - value) / raster::abi::kStampStep;
    if ((q.stampValue - value) % raster::abi::kStampStep != 0 || behind >= held)
        return std::nullopt;
    return q.producer - 1 - behind;
}

// The stamp value the host gave the command at `position` of its queue. The harness only pushes
// work, one stamp step per command.
inline uint32_t HostStampValue(const sim::gpu::GpuHost::Queue& q, uint32_t position) {
    return q.stampValue - (q.producer - 1 - position) * raster::abi::kStampStep;
}

// The command the firmware reads for `position` of the queue, found as it finds it: the record's
// ring, that ring's command array and the position modulo its size (a size of 0 does not wrap).
// Nothing if any of these lies outside the host's memory, where the firmware reads no command.
inline std::optional<raster::abi::sChannelCommand> CommandTheFirmwareReads(
    const sim::gpu::GpuHost& host, const sim::gpu::GpuHost::Queue& q, uint32_t position) {
    using namespace raster::abi;
    const uint64_t ringAt = host.Bus(host.Get<sQueueRecord>(q.record).ring);
    if (!host.Holds(ringAt, sizeof(sQueueRing)))
        return std::nullopt;
    const auto ring = host.Get<sQueueRing>(ringAt);
    const uint32_t index = ring.size ? position % ring.size : position;
    const uint64_t at = host.Bus(ring.commands) + uint64_t{sizeof(sChannelCommand)} * index;
    if (!host.Holds(at, sizeof(sChannelCommand)))
        return std::nullopt;
    return host.Get<sChannelCommand>(at);
}

// Whether the firmware reads, for `position`, the command the host wrote there, in the fields the
// host writes and the firmware only reads.
inline bool ReadAsTheHostWroteIt(const sim::gpu::GpuHost& host, const sim::gpu::GpuHost::Queue& q,
                                 uint32_t position) {
    const auto c = CommandTheFirmwareReads(host, q, position);
    return c && c->type == q.type && c->flags == 0 && c->stampAddress == host.Firmware(q.stamp) &&
           c->stampValue == HostStampValue(q, position) && c->dagIndex == position % 128 &&
           c->slotMask == 0;
}

// Whether queue `q`, which the input wrote over, explains the stop. The firmware read both
// commands the stop names from the host's memory just before it stopped, and nothing wrote there
// since, so the command that explains it is still where the firmware found it. Only the positions
// the host submitted and its array still holds are in play: the firmware retires no other.
inline bool QueueExplainsTheStop(const sim::gpu::GpuHost& host, const sim::gpu::GpuHost::Queue& q,
                                 const StampStop& stop) {
    const uint32_t held = q.producer < q.entries ? q.producer : q.entries;
    const bool ownStamp = stop.address == host.Firmware(q.stamp);
    const auto retired = ownStamp ? PositionOfValue(q, stop.retired) : std::nullopt;
    const auto parked = ownStamp ? PositionOfValue(q, stop.parked) : std::nullopt;
    // The queue's own stamp, both values the host's: a command read at or between the two
    // positions that is not as the host wrote it.
    if (retired && parked) {
        const uint32_t from = *retired < *parked ? *retired : *parked;
        const uint32_t to = *retired < *parked ? *parked : *retired;
        for (uint32_t position = from; position <= to; position++)
            if (!ReadAsTheHostWroteIt(host, q, position))
                return true;
        return false;
    }
    // Otherwise a command read that is not as the host wrote it and carries the stamp and value
    // named (whichever queue's stamp it names), or, on the queue's own stamp, the value after it;
    // at or after the retired command's position when that is the host's.
    const uint32_t from = retired ? *retired : q.producer - held;
    for (uint32_t position = from; position < q.producer; position++) {
        const auto c = CommandTheFirmwareReads(host, q, position);
        if (!c || ReadAsTheHostWroteIt(host, q, position))
            continue;
        if ((c->stampAddress == stop.address && c->stampValue == stop.retired) ||
            (ownStamp && c->stampValue == stop.parked))
            return true;
    }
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
        if (QueueExplainsTheStop(host, q, *stop))
            return true;
    }
    return false;
}

}  // namespace raster_fuzz
