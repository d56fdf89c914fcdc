/*
 * Plays the camera's end of a link made of two rings in shared memory. Setup allocates them and
 * must come first; the names follow Vigil's side, so the peer reads the outgoing ring and writes
 * the incoming one. Poll drains the outgoing ring, keeps each sub-packet in `received_` for later
 * lookup and answers pings on the spot. All that the peer sends goes through Write, which puts the
 * packet in the ring and then pulses the interrupt. Pings, commands, data and replies share one
 * packet sequence.
 */
#include "sim/host/sensorhub/camera_peer.h"

#include <cstring>

#include "kfx/channels/CIOPRingBuffer.h"
#include "kfx/os/heap.h"

namespace sim::host::sensorhub {

namespace {

constexpr Time kPulse = Microseconds(1);
// The largest item, in bytes, that Poll offers room for.
constexpr uint32_t kItemLimit = 1024;

// The camera framework's objects live on its heap: one region for every peer of the process.
void EnsureHeap() {
    // Further peers must not initialise the heap again, since the rings of earlier ones may still
    // live on it. The region is static so that it outlasts each peer.
    static bool ready = false;
    if (ready)
        return;
    static std::vector<uint8_t> region(1 << 20);
    _kfxHeapInit(region.data(), region.size());
    ready = true;
}

}  // namespace

CameraPeer::CameraPeer(Clock& clock, SharedMemory& memory, Arena& arena, Line& interrupt,
                       uint32_t number)
    : clock_(clock), memory_(memory), arena_(arena), interrupt_(interrupt), number_(number) {
    EnsureHeap();
}

CameraPeer::~CameraPeer() {
    delete reader_;
    delete writer_;
}

LinkRingSetup CameraPeer::Setup(uint32_t link, uint64_t doorbellAddress, uint32_t doorbellValue,
                                uint32_t outgoingBytes, uint32_t incomingBytes) {
    // A size of 0 leaves that direction out: its address stays 0 and no ring object is made, so
    // Write returns false or Poll finds nothing. Clearing the outgoing ring matters, because
    // Reader takes a zero first word to mean that the ring is not formatted yet.
    outgoingBytes_ = outgoingBytes;
    incomingBytes_ = incomingBytes;
    outgoing_ = outgoingBytes ? arena_.Allocate(outgoingBytes, 0x1000) : 0;
    incoming_ = incomingBytes ? arena_.Allocate(incomingBytes, 0x1000) : 0;
    if (outgoingBytes)
        memory_.Fill(outgoing_, outgoingBytes, 0);
    if (incomingBytes) {
        memory_.Fill(incoming_, incomingBytes, 0);
        // The camera formats the ring that it writes.
        writer_ = new CIOPRingBuffer("sensorHubOut", nullptr,
                                     memory_.Bytes(incoming_, incomingBytes).data(), incomingBytes,
                                     false, -1, 0, 0, 0, true, nullptr);
        writer_->DbgLevelSet(0);
    }
    LinkRingSetup setup{};
    setup.link = link;
    setup.doorbellAddress = doorbellAddress;
    setup.doorbellValue = doorbellValue;
    setup.outgoingRing = outgoing_;
    setup.outgoingSize = outgoingBytes;
    setup.interrupt = number_;
    setup.incomingRing = incoming_;
    setup.incomingSize = incomingBytes;
    return setup;
}

void CameraPeer::Reader() {
    // Tried again at each Poll until the ring is formatted, so polling before the link is up does
    // no harm.
    if (reader_ || !outgoingBytes_)
        return;
    // Vigil formats the ring that it writes, when the link comes up.
    if (memory_.Read<uint32_t>(outgoing_) == 0)
        return;
    reader_ =
        new CIOPRingBuffer("sensorHubIn", nullptr, memory_.Bytes(outgoing_, outgoingBytes_).data(),
                           outgoingBytes_, true, -1, 0, 0, 0, false, nullptr);
    reader_->DbgLevelSet(0);
}

void CameraPeer::Poll() {
    Reader();
    if (!reader_)
        return;
    std::vector<uint8_t> item(kItemLimit);
    for (;;) {
        // Set anew for each message, because the call takes the room available and leaves the
        // message's length in it.
        size_t length = item.size();
        uint64_t wordA = 0, wordB = 0;
        if (reader_->ReadMessage(item.data(), length, false, &wordA, &wordB, nullptr) != 0)
            break;
        // Also keeps `length - at` below from wrapping, as both are unsigned.
        if (length < sizeof(SNXPacketHeader))
            continue;
        size_t at = sizeof(SNXPacketHeader);
        while (length - at >= sizeof(SNXSubPacketHeader)) {
            SNXSubPacketHeader h;
            std::memcpy(&h, item.data() + at, sizeof h);
            // A sub-packet that claims more bytes than are left ends this packet; those before it
            // are kept. The loop condition guarantees room for the header, so the subtraction
            // cannot go below zero.
            if (h.length > length - at - sizeof h)
                break;
            const uint8_t* p = item.data() + at + sizeof h;
            // The time is that of the poll, not of the write into the ring.
            received_.push_back({h, {p, p + h.length}, clock_.now()});
            // The camera answers a ping with its time and the bytes it was given.
            if (h.kind() == kSubPacketCommand && h.code == 0) {
                std::vector<uint8_t> echo(p, p + h.length);
                SNXPacketHeader packet{};
                packet.version = kSNXPacketVersion;
                packet.sequence = sequence_++;
                SNXSubPacketHeader r{};
                // Counts the four status bytes ahead of the echo: a ping with 12 bytes is answered
                // with a length of 16.
                r.length = static_cast<uint32_t>(4 + echo.size());
                r.version = kSNXPacketVersion;
                r.type = kSubPacketResponse << 4;
                r.code = kSNXResponseBit;
                r.tag = h.tag;
                // The clock divided by 1000, shifted by the peer's own offset: a clock of 5000000
                // with an offset of 200 gives 5200.
                r.timestamp = clock_.now() / 1000 + offset_;
                std::vector<uint8_t> bytes(sizeof packet + sizeof r + 4);
                std::memcpy(bytes.data(), &packet, sizeof packet);
                std::memcpy(bytes.data() + sizeof packet, &r, sizeof r);
                // Status 0, then the echo after Vigil's own status word.
                bytes.insert(bytes.end(), echo.begin(), echo.end());
                // An answer that the ring refuses is not counted.
                if (Write(bytes))
                    ++pings_;
            }
            at += sizeof h + h.length;
        }
    }
}

bool CameraPeer::Write(const std::vector<uint8_t>& bytes) {
    if (!writer_)
        return false;
    // A refused message raises no interrupt and returns false. The interrupt follows the write, so
    // that the message is already in the ring when the other side looks.
    if (writer_->WriteMessage(bytes.data(), bytes.size(), 0, 0x204C4756) != 0)
        return false;
    interrupt_.Raise();
    // The line falls through an event on the clock, so time must move on for the pulse to end, and
    // the peer must still exist then.
    clock_.After(kPulse, [this] { interrupt_.Lower(); });
    return true;
}

bool CameraPeer::Raw(const std::vector<uint8_t>& bytes) {
    // Sends the bytes as they are, without adding headers or using up a sequence number, so a test
    // can send malformed packets.
    return Write(bytes);
}

bool CameraPeer::Command(uint16_t code, const std::vector<uint8_t>& arguments, uint16_t* tag) {
    SNXPacketHeader packet{};
    packet.version = kSNXPacketVersion;
    packet.sequence = sequence_++;
    SNXSubPacketHeader h{};
    // Four zero bytes precede the arguments and count towards the length: 8 bytes of arguments
    // give 12.
    h.length = static_cast<uint32_t>(4 + arguments.size());
    h.version = kSNXPacketVersion;
    h.type = kSubPacketCommand << 4;
    h.code = code;
    h.tag = tags_++;
    h.timestamp = clock_.now() / 1000 + offset_;
    h.replySize = kSNXCommandReplySize;
    // The caller gets the tag even if the write then fails; it is what ResponseTo needs to find
    // the answer.
    if (tag)
        *tag = h.tag;
    std::vector<uint8_t> bytes(sizeof packet + sizeof h + 4);
    std::memcpy(bytes.data(), &packet, sizeof packet);
    std::memcpy(bytes.data() + sizeof packet, &h, sizeof h);
    bytes.insert(bytes.end(), arguments.begin(), arguments.end());
    return Write(bytes);
}

bool CameraPeer::Data(uint16_t code, uint8_t type, const std::vector<uint8_t>& payload) {
    SNXPacketHeader packet{};
    packet.version = kSNXPacketVersion;
    packet.sequence = sequence_++;
    SNXSubPacketHeader h{};
    h.length = static_cast<uint32_t>(payload.size());
    h.version = kSNXPacketVersion;
    // The kind sits in the upper four bits, so type 3 becomes 0x30 and bits above the low four of
    // `type` are lost. Unlike a command, the payload follows the header directly.
    h.type = static_cast<uint8_t>(type << 4);
    h.code = code;
    h.tag = tags_++;
    h.timestamp = clock_.now() / 1000 + offset_;
    std::vector<uint8_t> bytes(sizeof packet + sizeof h);
    std::memcpy(bytes.data(), &packet, sizeof packet);
    std::memcpy(bytes.data() + sizeof packet, &h, sizeof h);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return Write(bytes);
}

bool CameraPeer::Reply(uint16_t code, uint16_t tag, const std::vector<uint8_t>& payload) {
    SNXPacketHeader packet{};
    packet.version = kSNXPacketVersion;
    packet.sequence = sequence_++;
    SNXSubPacketHeader h{};
    h.length = static_cast<uint32_t>(payload.size());
    h.version = kSNXPacketVersion;
    h.type = kSubPacketResponse << 4;
    // The request's code with the response bit set, and the request's own tag rather than a new
    // one, let the other side match the reply. No status word is added, so the payload must bring
    // its own if one is expected.
    h.code = static_cast<uint16_t>(code | kSNXResponseBit);
    h.tag = tag;
    h.timestamp = clock_.now() / 1000 + offset_;
    std::vector<uint8_t> bytes(sizeof packet + sizeof h);
    std::memcpy(bytes.data(), &packet, sizeof packet);
    std::memcpy(bytes.data() + sizeof packet, &h, sizeof h);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return Write(bytes);
}

std::vector<PeerPacket> CameraPeer::ReceivedWith(uint16_t code) const {
    std::vector<PeerPacket> out;
    // Compares the whole code, so a response, whose code carries the response bit, is not found
    // under its request's code. The copies keep the order of arrival.
    for (const PeerPacket& p : received_)
        if (p.header.code == code)
            out.push_back(p);
    return out;
}

std::optional<PeerPacket> CameraPeer::ResponseTo(uint16_t code, uint16_t tag) const {
    // Finds what Poll has already taken from the ring, and the earliest if several match; without
    // a match the result is empty.
    for (const PeerPacket& p : received_)
        if (p.header.kind() == kSubPacketResponse && p.header.code == (code | kSNXResponseBit) &&
            p.header.tag == tag)
            return p;
    return std::nullopt;
}

}  // namespace sim::host::sensorhub
