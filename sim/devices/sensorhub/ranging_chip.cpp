/*
 * Plays the chip's side of an SPI link: words clocked in after Select gather in frame_, read data
 * goes out during the frame, and what was written takes effect only at Deselect. Boot commands and
 * the segments that follow them move status_ forward until the third segment sets kAppOk; only
 * then are command packets accepted and packets sent. Outgoing packets wait in outbox_, whose
 * front entry is clocked out by idle frames and dropped at the end of a frame that read from it.
 * Delays run through clock_, so a callback may find that Reset has changed the state since it was
 * set.
 */
#include "sim/devices/sensorhub/ranging_chip.h"

#include <cstring>

namespace sim::sensorhub {

namespace {

// Opcodes sit in the top byte of a frame's first word and the register number in bits 8-15: a read
// of register 14 starts with 0x40000E00.
enum : uint8_t { kOpIdle = 0, kOpRead = 0x40, kOpWrite = 0xC0, kOpPacket = 0x80 };
enum : uint8_t { kRegStatus = 0, kRegBoot = 1, kRegBlock = 6, kRegCalibration = 14 };
constexpr uint16_t kMagic = 0xABCD;
constexpr Time kPulseWidth = Microseconds(10);
constexpr Time kStageTime = Milliseconds(2);
constexpr Time kAnswerTime = Microseconds(200);

// CRC-16/ARC, bit by bit.
uint16_t Arc(const uint8_t* p, size_t n) {
    // Starts at zero with no final inversion; the single byte 0x01 gives 0xC0C1.
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// Low byte first: the bytes CD AB give 0xABCD.
uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

RangingChip::RangingChip(Clock& clock, Gpio& gpio, uint32_t interruptPin)
    : clock_(clock), gpio_(gpio), pin_(interruptPin) {
    registers_[2] = 0x0102A0C5;
    registers_[3] = 0x00070003;
    registers_[4] = 0x4D495354;
    registers_[5] = 0x00000017;
    // The block is a byte ramp, so its word 1 reads as 0xB7B6B5B4.
    for (uint32_t i = 0; i < sizeof block_; ++i)
        block_[i] = static_cast<uint8_t>(0xB0 + i);
}

void RangingChip::PowerOn() {
    if (noBoot)
        return;
    status_ = 0;
    Raise();
    // Only the stage bits change here; other status bits set during the delay survive.
    clock_.After(kStageTime, [this] {
        status_ = (status_ & ~kStage) | 1;
        Raise();
    });
}

void RangingChip::Reset() {
    // This value has kAppOk clear, so running() turns false and answers still waiting on the clock
    // are dropped in SendPacket.
    status_ = 5;
    downloading_ = -1;
    outbox_.clear();
    sendingEntry_ = false;
    Raise();
}

void RangingChip::Raise() {
    // A rise asked for during a pulse is put off, not merged, so the receiver can count one edge
    // per request. The retry comes 15 µs later, after the 10 µs pulse has ended.
    if (lineBusy_) {
        clock_.After(kPulseWidth + Microseconds(5), [this] { Raise(); });
        return;
    }
    lineBusy_ = true;
    gpio_.SetInput(pin_, true);
    clock_.After(kPulseWidth, [this] {
        gpio_.SetInput(pin_, false);
        lineBusy_ = false;
    });
}

// One rise per queued packet, while the receive channel takes them.
void RangingChip::Pulse() {
    if (!outbox_.empty() && !sendingEntry_)
        clock_.After(Microseconds(20), [this] {
            // Checked again because a Reset within the 20 µs may have emptied the queue.
            if (!outbox_.empty())
                Raise();
        });
}

void RangingChip::Select() {
    frame_.clear();
}

uint32_t RangingChip::Transfer(uint32_t word) {
    frame_.push_back(word);
    if (frame_.size() == 1)
        return 0;  // Out with the header: the entry's first word.
    const uint8_t op = static_cast<uint8_t>(frame_[0] >> 24);
    const uint8_t reg = static_cast<uint8_t>(frame_[0] >> 8);
    const uint32_t index = static_cast<uint32_t>(frame_.size() - 2);
    if (op == kOpRead)
        return RegisterWord(reg, index);
    if (op == kOpIdle && running() && !outbox_.empty()) {
        sendingEntry_ = true;
        uint32_t out = 0;
        const std::vector<uint8_t>& entry = outbox_.front();
        // The entry's bytes 0-3 belong to the header word, so index 0 reads bytes 4-7 and index 31
        // the last four of 132. Words past the end read as zero.
        const size_t at = 4 + 4 * size_t{index};
        if (at < entry.size())
            std::memcpy(&out, &entry[at], std::min<size_t>(4, entry.size() - at));
        return out;
    }
    return 0;
}

uint32_t RangingChip::RegisterWord(uint8_t reg, uint32_t index) const {
    uint32_t value = 0;
    // Only the block and the calibration span several words; any other register answers at index 0
    // and gives zero after it.
    if (reg == kRegBlock && index < 8)
        std::memcpy(&value, block_ + 4 * index, 4);
    else if (reg == kRegCalibration && index < 2)
        std::memcpy(&value, calibration_ + 4 * index, 4);
    else if (index == 0)
        value = reg == kRegStatus ? status_ : registers_[reg % 32];
    return value;
}

void RangingChip::Deselect() {
    if (frame_.empty())
        return;
    std::vector<uint8_t> bytes(4 * frame_.size());
    std::memcpy(bytes.data(), frame_.data(), bytes.size());
    const uint8_t op = bytes[3], reg = bytes[1];
    const bool header = bytes[0] == 0 && bytes[2] == 0;
    // Segment data can hold any bytes, so during a download only this exact two-word frame counts
    // as a status read, and the header check must come after the download branch.
    const bool statusRead = frame_.size() == 2 && frame_[0] == (uint32_t{kOpRead} << 24);
    if (downloading_ >= 0 && !statusRead) {
        SegmentData(bytes);
        return;
    }
    if (!header) {
        Fault("frame without a header");
        return;
    }
    switch (op) {
    case kOpRead:
        return;
    case kOpWrite: {
        if (frame_.size() < 2) {
            Fault("register write without data");
            return;
        }
        if (reg == kRegCalibration) {
            std::memcpy(calibration_, bytes.data() + 4, std::min<size_t>(8, bytes.size() - 4));
        } else if (reg == kRegBoot) {
            Boot(frame_[1]);
        } else {
            registers_[reg % 32] = frame_[1];
        }
        return;
    }
    case kOpPacket:
        if (!running()) {
            Fault("command packet before the firmware runs");
            return;
        }
        Command(std::vector<uint8_t>(bytes.begin() + 4, bytes.end()));
        return;
    case kOpIdle:
        // Set only once a second word was clocked, so an idle frame of one word leaves the entry
        // queued. Reading any part beyond that uses up the whole entry.
        if (sendingEntry_) {
            sendingEntry_ = false;
            outbox_.pop_front();
            Pulse();
        }
        return;
    default:
        Fault("opcode " + std::to_string(op));
    }
}

void RangingChip::Boot(uint32_t command) {
    bootCommands_.push_back(command);
    const uint8_t code = static_cast<uint8_t>(command);
    // The length is in words: command 0x00001002 opens the first segment for 16 words, 64 bytes.
    const uint64_t words = command >> 8;
    switch (code) {
    case 1:  // A fresh nonce.
        status_ |= 1u << 6;
        Raise();
        return;
    case 2:
    case 3:
    case 5:
        if (!words) {
            Fault("download of an empty segment");
            return;
        }
        downloading_ = code == 2 ? 0 : code == 3 ? 1 : 2;
        expected_ = 4 * words;
        // Opening a segment again also discards those after it, since the resize cuts the list to
        // this index.
        segments_.resize(downloading_ + 1);
        segments_[downloading_].clear();
        status_ |= code == 5 ? kApDrd : kDrd;
        Raise();
        return;
    case 4:
        if (!(status_ & kPok)) {
            Fault("boot command 4 before the second segment");
            return;
        }
        status_ = static_cast<uint16_t>((status_ & ~kStage) | 2 | kApCrd);
        Raise();
        return;
    default:
        Fault("boot command " + std::to_string(code));
    }
}

void RangingChip::SegmentData(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t>& segment = segments_[downloading_];
    // An oversized frame is refused whole; the download stays open with its count unchanged.
    if (bytes.size() > expected_) {
        Fault("segment longer than announced");
        return;
    }
    segment.insert(segment.end(), bytes.begin(), bytes.end());
    expected_ -= bytes.size();
    if (expected_)
        return;
    const int done = downloading_;
    // Closed before the status is raised, so the next frame is parsed as a header again.
    downloading_ = -1;
    if (done == 0)
        status_ = static_cast<uint16_t>((status_ & ~kDrd) | kMrx);
    else if (done == 1)
        status_ = static_cast<uint16_t>((status_ & ~kDrd) | kPok | kCrd);
    else
        status_ = static_cast<uint16_t>((status_ & ~kApDrd) | kAppOk);
    Raise();
}

void RangingChip::Command(const std::vector<uint8_t>& frame) {
    if (frame.size() < 16 || U16(&frame[0]) != kMagic || frame[3] != 1) {
        Fault("command packet without magic or kind 1");
        return;
    }
    const uint32_t total = frame[4];
    // A frame is whole words, so it may be longer than the packet: 18 bytes arrive as 20, and the
    // padding is cut off below.
    if (total < 16 || total > kMaxCommandPacket || total > frame.size()) {
        Fault("command packet length " + std::to_string(total));
        return;
    }
    std::vector<uint8_t> packet(frame.begin(), frame.begin() + total);
    const uint16_t crc = U16(&packet[7]);
    // The CRC is taken with its own field zeroed, then put back so that commandPackets() keeps the
    // bytes as received.
    packet[7] = packet[8] = 0;
    if (Arc(packet.data(), packet.size()) != crc) {
        Fault("command packet CRC");
        return;
    }
    std::memcpy(&packet[7], &crc, 2);
    const uint16_t sequence = U16(&packet[5]);
    // Commands lost on the bus leave gaps; a sequence that does not advance is Vigil's fault.
    const uint16_t step = static_cast<uint16_t>(sequence - lastCommandSequence_);
    // The 16-bit difference survives wrap-around: from 0xFFFF to 1 is a step of 2, while from 5 to
    // 4 is 0xFFFF and a fault. The first command has nothing to compare with. A faulted command is
    // still recorded and answered.
    if (!commands_.empty() && (step == 0 || step > 0x8000))
        Fault("command sequence " + std::to_string(sequence) + " does not advance");
    lastCommandSequence_ = sequence;
    commands_.push_back(packet);
    if (!answerCommands)
        return;
    const uint8_t type = packet[2];
    // The answer, with responseStatus, is fixed on arrival; the packet and its sequence number are
    // made only when the delay ends.
    std::vector<uint8_t> answer = Answer(std::vector<uint8_t>(packet.begin() + 16, packet.end()));
    clock_.After(kAnswerTime,
                 [this, type, answer, sequence] { SendPacket(type, 2, answer, sequence); });
}

// A chip command {message header, session, ...}: the response carries message type 2, the same
// group and id, the status and the session. A fragment before the last (header bit 16, segment
// bits 17-18 not 2) is acknowledged by the transport and joined to the next.
std::vector<uint8_t> RangingChip::Answer(const std::vector<uint8_t>& payload) {
    if (payload.size() < 4)
        return payload;
    uint32_t header;
    std::memcpy(&header, payload.data(), 4);
    const uint32_t segment = header >> 17 & 3;
    if ((header & (1u << 16)) && segment != 2) {
        if (segment == 0) {
            if (payload.size() >= 6)
                fragmentSession_ = U16(&payload[4]);
            // A first fragment replaces whatever was being assembled and keeps its header; later
            // ones are appended without theirs.
            assembling_ = payload;
        } else {
            assembling_.insert(assembling_.end(), payload.begin() + 4, payload.end());
        }
        std::vector<uint8_t> r(10, 0);
        const uint32_t ack = 4u << 10 | 2u << 14 | 1;
        std::memcpy(r.data(), &ack, 4);
        std::memcpy(&r[6], &header, 4);
        return r;
    }
    uint16_t session = 0;
    if (header & (1u << 16)) {
        assembling_.insert(assembling_.end(), payload.begin() + 4, payload.end());
        // Only the first fragment carries the session, so the last one takes it from there.
        session = fragmentSession_;
        chipCommands_.push_back(assembling_);
    } else {
        if (payload.size() >= 6)
            session = U16(&payload[4]);
        chipCommands_.push_back(payload);
    }
    std::vector<uint8_t> r(8, 0);
    // Keeps the low 14 bits and drops the fragment bits: header 0x4801 is answered with 0x8801.
    const uint32_t response = (header & 0x3FFF) | 2u << 14;
    std::memcpy(r.data(), &response, 4);
    std::memcpy(&r[4], &responseStatus, 2);
    std::memcpy(&r[6], &session, 2);
    return r;
}

void RangingChip::SendPacket(uint8_t type, uint8_t kind, const std::vector<uint8_t>& payload,
                             uint16_t acknowledged) {
    if (!running())
        return;
    // Dropped before sequence_ is used, so a lost event leaves no gap in the numbering.
    if (kind == 3 && loseEvents) {
        --loseEvents;
        return;
    }
    // Payload beyond 112 bytes is cut off, which keeps the total within 128 and its length in one
    // byte.
    std::vector<uint8_t> p(16 + std::min<size_t>(payload.size(), kMaxPacket - 16), 0);
    p[0] = static_cast<uint8_t>(kMagic);
    p[1] = static_cast<uint8_t>(kMagic >> 8);
    p[2] = type;
    p[3] = kind;
    p[4] = static_cast<uint8_t>(p.size());
    std::memcpy(&p[5], &sequence_, 2);
    ++sequence_;
    p[9] = kind == 2;
    std::memcpy(&p[10], &acknowledged, 2);
    std::memcpy(&p[16], payload.data(), p.size() - 16);
    uint16_t crc = Arc(p.data(), p.size());
    if (corruptCrcs) {
        --corruptCrcs;
        crc ^= 1;
    }
    std::memcpy(&p[7], &crc, 2);
    std::vector<uint8_t> entry(4, 0);
    entry.insert(entry.end(), p.begin(), p.end());
    // Entries have one fixed size; the longest packet, 128 bytes behind the 4-byte header, fills
    // it exactly.
    entry.resize(kEntryBytes, 0);
    outbox_.push_back(std::move(entry));
    // Only a packet that finds the queue empty raises the line itself; the others get their rise
    // from Pulse when the entry ahead is gone.
    if (outbox_.size() == 1 && !sendingEntry_)
        Raise();
}

void RangingChip::SendEvent(uint16_t id, const std::vector<uint8_t>& body) {
    const uint32_t header = 3u << 14 | id;
    std::vector<uint8_t> p(4);
    std::memcpy(p.data(), &header, 4);
    p.insert(p.end(), body.begin(), body.end());
    SendPacket(0, 3, p);
}

void RangingChip::SyncLevel(bool high) {
    if (!high || !running())
        return;
    const Time now = clock_.now();
    // The latch is kept even if loseEvents swallows the report, so latches() can show what the
    // receiver missed. One millisecond adds 38400 ticks.
    latches_.push_back({now, ChipTicksAt(now)});
    std::vector<uint8_t> report(16, 0);
    const uint64_t ticks = ChipTicksAt(now);
    std::memcpy(&report[8], &ticks, 8);
    SendPacket(3, 3, report);
}

}  // namespace sim::sensorhub
