/*
 * Follows two shared-memory rings from the outside, keeping a private cursor for each and writing
 * nothing back. A look walks each ring from its cursor to the writer's offset, picks out the
 * buffer messages that carry a sub-packet, and appends them to the requests or the answers,
 * stamped with the clock and instruction counts of that look. The counting methods and the round
 * trips then work on those two growing lists. Nothing is removed from them, so an index taken
 * earlier stays a valid starting point. Looks must come often enough that a writer does not lap
 * the cursor.
 */
#include "sim/cli/media_bus_tap.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "kfx/abi/nxr_programs.h"
#include "kfx/channels/CDMediaBusManager.h"
#include "kfx/channels/CIOPRingBuffer.h"

namespace sim::cli {
namespace {

constexpr uint32_t kHeaderBytes = sizeof(sIOPRingHeader);

// Items take whole multiples of 64 bytes, header included: 64 bytes stay 64, 65 become 128.
uint32_t ItemBytes(uint32_t payload) {
    return (sizeof(sIOPRingItem) + payload + 63) / 64 * 64;
}

}  // namespace

MediaBusTap::MediaBusTap(host::SharedMemory& view, uint64_t toNeuron, uint64_t fromNeuron,
                         const Clock& clock, Instructions camera, Instructions neuron)
    : view_(view),
      toNeuron_{toNeuron},
      fromNeuron_{fromNeuron},
      clock_(clock),
      camera_(std::move(camera)),
      neuron_(std::move(neuron)) {
    // Starting at the writers' present offsets leaves out whatever was written before the tap
    // existed.
    toNeuron_.cursor = view_.Read<sIOPRingHeader>(toNeuron).writeOffset;
    fromNeuron_.cursor = view_.Read<sIOPRingHeader>(fromNeuron).writeOffset;
}

void MediaBusTap::Look() {
    // Requests go first, so a call and its answer found in the same look reach the callback in
    // that order.
    Look(toNeuron_, requests_);
    Look(fromNeuron_, answers_);
}

// The items from the last look's end to the writer's offset, as the reader would take them: an
// item that would not fit before the data area's end lies at its start.
void MediaBusTap::Look(Ring& ring, std::vector<Message>& into) {
    const auto header = view_.Read<sIOPRingHeader>(ring.address);
    const uint32_t d = header.size, wr = header.writeOffset;
    if (d == 0 || wr >= d)
        return;
    // The guard bounds one look to 1024 items; the cursor keeps its place, so the rest follow at
    // the next look.
    for (int guard = 0; ring.cursor != wr && guard < 1024; guard++) {
        uint32_t at = ring.cursor >= d ? 0 : ring.cursor;
        // Past the writer's offset means that the writer has wrapped. With d = 1024 and at = 960,
        // an item of 128 bytes would end at 1088, so it is read at 0. The header's own fit is
        // tested first, as the length is read from it.
        if (at > wr) {
            if (at + sizeof(sIOPRingItem) > d)
                at = 0;
            else if (at + ItemBytes(
                              view_.Read<sIOPRingItem>(ring.address + kHeaderBytes + at).length) >
                     d)
                at = 0;
        }
        const auto item = view_.Read<sIOPRingItem>(ring.address + kHeaderBytes + at);
        const uint32_t limit = at < wr ? wr : d;
        if (at + ItemBytes(item.length) > limit)
            return;  // Not whole yet: looked at again on the next ring.
        const uint64_t payload = ring.address + kHeaderBytes + at + sizeof(sIOPRingItem);
        const uint32_t next = at + ItemBytes(item.length);
        // An end exactly at d becomes 0, because the writer's offset is below d and the cursor
        // could not meet it otherwise. Moving on before the filters below keeps skipped items from
        // being read again.
        ring.cursor = next == d ? 0 : next;
        if (item.length < sizeof(sCDMediaBusManagerEndPointSendBufMsgCmd))
            continue;
        const auto m = view_.Read<sCDMediaBusManagerEndPointSendBufMsgCmd>(payload);
        if (m.header.type != kMediaBusBuffers || m.header.answer)
            continue;
        // Bytes of the sub-packet that were not sent read as zero, as at either end.
        sCNxrSubPacket sub{};
        // The subtraction cannot wrap, thanks to the length check above.
        const auto bytes = view_.Bytes(payload + sizeof(m),
                                       std::min<uint64_t>(item.length - sizeof(m), sizeof(sub)));
        std::memcpy(&sub, bytes.data(), bytes.size());
        Message message{sub.cmd,
                        sub.builtinProgramId,
                        sub.userId,
                        sub.status,
                        sub.procedureId,
                        clock_.now(),
                        camera_ ? camera_() : 0,
                        neuron_ ? neuron_() : 0,
                        {}};
        // The count comes from the ring, so the array's size bounds it too.
        for (uint32_t b = 0; b < m.count && b < std::size(m.handles); b++)
            message.buffers.push_back({m.handles[b], m.offsets[b], m.sizes[b]});
        into.push_back(std::move(message));
        if (seen_)
            seen_(&into == &requests_, into.back());
    }
}

// `first` may equal the list's size, which counts nothing, but must not exceed it.
size_t MediaBusTap::Requests(uint16_t cmd, size_t first) const {
    return static_cast<size_t>(std::count_if(requests_.begin() + static_cast<std::ptrdiff_t>(first),
                                             requests_.end(),
                                             [cmd](const Message& m) { return m.cmd == cmd; }));
}

// With `done` false this counts the answers of that type with any status other than
// kSubPacketDone.
size_t MediaBusTap::Answers(uint16_t cmd, size_t first, bool done) const {
    return static_cast<size_t>(std::count_if(
        answers_.begin() + static_cast<std::ptrdiff_t>(first), answers_.end(),
        [&](const Message& m) { return m.cmd == cmd && (m.status == kSubPacketDone) == done; }));
}

// Answers that did not succeed, or whose call was not seen, give no entry, so the result can be
// shorter than the list of answers.
std::vector<MediaBusTap::RoundTrip> MediaBusTap::CallRoundTrips(size_t firstAnswer) const {
    std::vector<RoundTrip> trips;
    for (size_t i = firstAnswer; i < answers_.size(); i++) {
        const Message& a = answers_[i];
        if (a.cmd != CNXR_SUB_PACKET_REPLY_PROCEDURE_DONE || a.status != kSubPacketDone)
            continue;
        // The newest call of that tag before its answer.
        for (auto r = requests_.rbegin(); r != requests_.rend(); ++r)
            if (r->cmd == CNXR_SUB_PACKET_CMD_PROCEDURE_CALL && r->userId == a.userId &&
                r->time <= a.time) {
                trips.push_back({a.time - r->time, a.cameraInstructions - r->cameraInstructions,
                                 a.neuronInstructions - r->neuronInstructions});
                break;
            }
    }
    return trips;
}

}  // namespace sim::cli
