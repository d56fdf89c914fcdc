/*
 * Plays the camera's end of the media bus towards Neuron, over one ring for each direction in the
 * board's shared memory. Share makes a buffer and registers its handle, Remap announces it, and
 * Request names buffers in a program call; both messages leave through Send, which writes the ring
 * and raises Neuron's interrupt. Nothing is received until Poll is called: it drains the other
 * ring, counts remap answers, stores replies for ReplyTo and answers the messages that ask for it.
 */
#include "sim/host/neural/camera_peer.h"

#include <cstring>
#include <stdexcept>

#include "kfx/channels/CIOPRingBuffer.h"

namespace sim::host::neural {
namespace {

constexpr uint32_t kHeaderBytes = sizeof(sIOPRingHeader);
constexpr uint64_t kRaiseWord3 = 0x90C;  // the interrupt controller's raise word of lines 96-127

// An item takes whole 64-byte units, head included: with the 16-byte head, a payload of 48 bytes
// takes 64 and one of 49 takes 128.
uint32_t ItemBytes(uint32_t payload) {
    return (sizeof(sIOPRingItem) + payload + 63) / 64 * 64;
}

}  // namespace

CameraPeer::CameraPeer(NeuronBoard& board) : board_(board) {
    toNeuron_ = board_.Allocate(kRingBytes, 256);
    fromNeuron_ = board_.Allocate(kRingBytes, 256);
}

// The ring names are from Neuron's side: it reads the ring that this peer writes, and writes the
// one that Poll reads.
sCZneCmdIpcEndpoint CameraPeer::Endpoint(uint16_t id) const {
    sCZneCmdIpcEndpoint e{};
    e.header.id = id;
    e.endpoint = 0;
    e.readRing = toNeuron_;
    e.readRingLength = kRingBytes;
    e.writeRing = fromNeuron_;
    e.writeRingLength = kRingBytes;
    e.doorbellRegister = 0;
    e.doorbellBit = 0;
    return e;
}

// Memory is cleared and registered in whole 0x4000 units, but the buffer keeps the size asked for:
// 0x5000 registers 0x8000. Remap rounds again to name the registered length, while Request passes
// the size as asked.
CameraPeer::Buffer CameraPeer::Share(uint32_t size) {
    const uint32_t rounded = (size + 0x3FFF) / 0x4000 * 0x4000;
    Buffer b{nextHandle_++, board_.Allocate(rounded, 0x4000), size};
    board_.Write(b.address, std::vector<uint8_t>(rounded, 0));
    board_.channels.AddRemappable(b.handle, b.address, rounded);
    return b;
}

// Returns once the message is sent; the outcome shows in remapAnswers and remapFailures after a
// later Poll.
void CameraPeer::Remap(const Buffer& buffer) {
    sCDMediaBusManagerEndPointRemapCmd m{};
    m.header.type = kMediaBusRemap;
    m.header.length = sizeof(m);
    m.header.counter = ++counter_;
    m.header.magic = kMediaBusMagic;
    m.header.commandIndex = nextIndex_++;
    m.handle = buffer.handle;
    m.size = (buffer.size + 0x3FFF) / 0x4000 * 0x4000;
    Send(&m, sizeof(m));
}

void CameraPeer::Request(uint16_t cmd, uint32_t userId, uint32_t builtinId, uint8_t procedureId,
                         const std::vector<Buffer>& buffers) {
    // The message's arrays have a fixed number of places, so too many buffers are refused before
    // the counter moves or anything is sent.
    if (buffers.size() > kMediaBusMaxBuffers)
        throw std::invalid_argument("a buffer message holds at most 8 buffers");
    sCNxrSubPacket sub{};
    sub.cmd = cmd;
    sub.userId = userId;
    sub.size = kSubPacketSent;
    sub.builtinProgramId = builtinId;
    sub.procedureId = procedureId;
    // The message has room for kSubPacketCallReply bytes after its head; what the sub-packet does
    // not cover stays zero.
    std::vector<uint8_t> message(sizeof(sCDMediaBusManagerEndPointSendBufMsgCmd) +
                                 kSubPacketCallReply);
    sCDMediaBusManagerEndPointSendBufMsgCmd m{};
    m.header.type = kMediaBusBuffers;
    m.header.length = static_cast<uint32_t>(message.size());
    m.header.counter = ++counter_;
    m.header.magic = kMediaBusMagic;
    // No bus answer is asked for: the result arrives as a buffer message of its own, which ReplyTo
    // finds by userId.
    m.header.commandIndex = kMediaBusNoAnswer;
    m.sapId = 0;
    m.count = static_cast<uint32_t>(buffers.size());
    for (size_t i = 0; i < buffers.size(); i++) {
        m.handles[i] = buffers[i].handle;
        m.offsets[i] = 0;
        m.sizes[i] = buffers[i].size;
    }
    std::memcpy(message.data(), &m, sizeof(m));
    std::memcpy(message.data() + sizeof(m), &sub, sizeof(sub));
    Send(message.data(), static_cast<uint32_t>(message.size()));
}

// The message is in the ring before the interrupt is raised, so Neuron finds it when it looks. A
// full ring throws and raises nothing.
void CameraPeer::Send(const void* message, uint32_t length) {
    if (!WriteRing(toNeuron_, message, length))
        throw std::runtime_error("the ring to Neuron is full");
    // The camera raises Neuron's ring interrupt; Neuron clears it when it takes the messages.
    board_.wrapper.controller().Write(kRaiseWord3, 1u << (kRingInterrupt - 96));
}

void CameraPeer::Poll() {
    while (auto bytes = ReadRing(fromNeuron_)) {
        if (bytes->size() < sizeof(sCDMediaBusHeader))
            continue;
        sCDMediaBusHeader header;
        std::memcpy(&header, bytes->data(), sizeof(header));
        // Answers end here and are not answered in turn, or the two sides would keep answering
        // each other.
        if (header.answer) {
            if (header.type == kMediaBusRemap) {
                remapAnswers++;
                remapFailures += header.status != 0;
            }
            continue;
        }
        if (header.type == kMediaBusBuffers &&
            bytes->size() >= sizeof(sCDMediaBusManagerEndPointSendBufMsgCmd)) {
            sCDMediaBusManagerEndPointSendBufMsgCmd m;
            std::memcpy(&m, bytes->data(), sizeof(m));
            Reply reply{};
            const size_t payload = bytes->size() - sizeof(m);
            // The length is the whole payload, even where the copy below takes less; a short
            // payload leaves the rest of subPacket zero.
            reply.length = payload;
            std::memcpy(&reply.subPacket, bytes->data() + sizeof(m),
                        std::min(payload, sizeof(reply.subPacket)));
            // The count comes from the other side, so the arrays' size bounds it too.
            for (uint32_t i = 0; i < m.count && i < kMediaBusMaxBuffers; i++) {
                const uint32_t handle = m.handles[i];
                const uint64_t offset = m.offsets[i];
                reply.handles.push_back(handle);
                reply.offsets.push_back(offset);
            }
            replies.push_back(reply);
        }
        // What asked for an answer gets one, so that Neuron's command index comes back.
        if (header.commandIndex != kMediaBusNoAnswer) {
            // The answer is the message itself, cut to 256 bytes, with its command index kept and
            // the answer mark and length set anew.
            std::vector<uint8_t> answer(bytes->begin(),
                                        bytes->begin() + std::min<size_t>(bytes->size(), 256));
            auto* h = reinterpret_cast<sCDMediaBusHeader*>(answer.data());
            h->answer = 1;
            h->length = static_cast<uint32_t>(answer.size());
            Send(answer.data(), static_cast<uint32_t>(answer.size()));
        }
    }
}

// The earliest match wins, so a userId used twice finds its first reply for as long as that one
// stays in replies.
std::optional<CameraPeer::Reply> CameraPeer::ReplyTo(uint32_t userId) const {
    for (const Reply& r : replies)
        if (r.subPacket.userId == userId)
            return r;
    return std::nullopt;
}

// The rings keep the firmware's layout: a header with the data size and both offsets, and items
// of a 16-byte head and the payload, each on a 64-byte boundary.
bool CameraPeer::WriteRing(uint64_t ring, const void* data, uint32_t length) {
    auto header = board_.shared.Read<sIOPRingHeader>(ring);
    const uint32_t d = header.size;
    const uint32_t rd = header.readOffset, wr = header.writeOffset;
    // A ring whose header holds no usable size takes nothing, and Send then throws.
    if (d == 0 || d > kRingBytes - kHeaderBytes)
        return false;
    const uint32_t size = ItemBytes(length);
    uint32_t at, next;
    // Equal offsets mean an empty ring, so a write must never bring writeOffset up to readOffset;
    // the comparisons with rd refuse an exact fit for that reason.
    if (rd > wr) {
        if (wr + size >= rd)
            return false;
        at = wr;
        next = wr + size;
    } else if (wr + size < d) {
        at = wr;
        next = wr + size;
    } else if (wr + size == d) {
        if (rd == 0)
            return false;
        at = wr;
        next = 0;
    } else {
        if (size >= rd)
            return false;
        // The item does not fit before the end and goes to the start. The head left here tells the
        // reader so: with d 1024, wr 960 and 100 bytes, the item needs 128, so a head goes to 960,
        // the item to 0, and next is 128.
        if (wr + sizeof(sIOPRingItem) <= d)
            board_.shared.Write(ring + kHeaderBytes + wr, sIOPRingItem{0, length, 0, 0});
        at = 0;
        next = size;
    }
    board_.shared.Write(ring + kHeaderBytes + at, sIOPRingItem{0, length, 0, 0});
    board_.Write(ring + kHeaderBytes + at + sizeof(sIOPRingItem),
                 std::span(static_cast<const uint8_t*>(data), length));
    // The offset moves last, so the reader never sees an item that is not yet written. Only this
    // field is stored, which leaves the reader's own offset alone.
    board_.shared.Write<uint32_t>(ring + offsetof(sIOPRingHeader, writeOffset), next);
    return true;
}

std::optional<std::vector<uint8_t>> CameraPeer::ReadRing(uint64_t ring) {
    const auto header = board_.shared.Read<sIOPRingHeader>(ring);
    const uint32_t d = header.size;
    const uint32_t rd = header.readOffset, wr = header.writeOffset;
    if (d == 0 || rd == wr || rd >= d || wr >= d)
        return std::nullopt;
    uint32_t at = rd;
    if (rd > wr) {
        // Mirrors the wrap in WriteRing: when no head fits before the end, or the head there tells
        // of an item too long for the space, the item lies at the start.
        if (rd + sizeof(sIOPRingItem) > d) {
            at = 0;
        } else {
            const auto item = board_.shared.Read<sIOPRingItem>(ring + kHeaderBytes + rd);
            if (rd + ItemBytes(item.length) > d)
                at = 0;
        }
    }
    const auto item = board_.shared.Read<sIOPRingItem>(ring + kHeaderBytes + at);
    // An item must end by the write offset, or by the ring's end when the written part wraps. One
    // that does not is left in place and readOffset stays.
    const uint32_t limit = at < wr ? wr : d;
    if (at + ItemBytes(item.length) > limit)
        return std::nullopt;
    auto bytes = board_.Read(ring + kHeaderBytes + at + sizeof(sIOPRingItem), item.length);
    const uint32_t next = at + ItemBytes(item.length);
    // Moving the offset frees the space, so it follows the copy. An item that ends exactly at d
    // wraps to 0, as in WriteRing.
    board_.shared.Write<uint32_t>(ring + offsetof(sIOPRingHeader, readOffset),
                                  next == d ? 0 : next);
    return bytes;
}

}  // namespace sim::host::neural
