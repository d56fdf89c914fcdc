/*
 * Runs SMBus command words against the attached slaves and reports the outcome through registers
 * and an interrupt. Step carries out a single word for two callers: Execute, which runs a whole
 * program at once with transfer state of its own, and Write, which keeps transfer_ and wire_ from
 * word to word until a STOP or a missing acknowledge. On the register path the bytes wait in
 * receive_, and the done_ timer later calls Finish to set the status, the count and the interrupt.
 * Both callers share current_ and reading_, so the bus has one addressed slave at a time.
 */
#include "sim/devices/kit/i2c.h"

namespace sim::kit {
namespace {
constexpr uint64_t kCommand = 0x00;
constexpr uint64_t kReceive = 0x04;
constexpr uint64_t kCounts = 0x08;
constexpr uint64_t kCounts2 = 0x0c;
constexpr uint64_t kArm = 0x10;
constexpr uint64_t kStatus = 0x14;
constexpr uint64_t kEnables = 0x18;
constexpr uint64_t kControl = 0x1c;
constexpr uint64_t kTimingFirst = 0x2c;
constexpr uint64_t kTimingLast = 0x3c;

constexpr uint32_t kByte = 0xFF;
constexpr uint32_t kStart = 0x100;
constexpr uint32_t kStop = 0x200;
constexpr uint32_t kReadBytes = 0x400;
constexpr uint32_t kFlush = (1u << 9) | (1u << 10);

constexpr uint32_t kNak = 1u << 21;
constexpr uint32_t kByteReceived = 1u << 19;
constexpr uint32_t kDone = 1u << 27;

// Bitwise CRC, high bit first, polynomial 0x07, starting from 0. The single byte 0x01 shifts up to
// 0x80 in seven rounds, and the eighth folds in the polynomial to give 0x07.
uint8_t Crc8(const std::vector<uint8_t>& bytes) {
    uint8_t crc = 0;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}
}  // namespace

void RegisterSlave::Write(uint8_t byte) {
    // Writing 0x10, 5, 6 after a write start stores 5 at 0x10 and 6 at 0x11 and leaves the pointer
    // at 0x12. A read start keeps the pointer, which is how a master picks the register to read.
    // The 8-bit pointer wraps from 255 to 0, within the array.
    if (first_) {
        pointer_ = byte;
        first_ = false;
        return;
    }
    registers_[pointer_++] = byte;
}

uint8_t RegisterSlave::Read() {
    if (onRead_)
        onRead_(pointer_);
    return registers_[pointer_++];
}

SmbusMaster::SmbusMaster(std::string name, Clock& clock)
    : Device(std::move(name)), done_(clock, [this] { Finish(true); }) {}

void SmbusMaster::Step(uint32_t word, Transfer& t, std::vector<uint8_t>* read,
                       std::vector<uint8_t>* wire) {
    const uint8_t byte = word & kByte;
    if (word & kStart) {
        // A start while a slave is still addressed is a repeated start: the old slave is told to
        // stop before the lookup replaces it.
        if (current_)
            current_->Stop();
        // The low bit is the direction and the rest the address: 0x91 reads from address 0x48.
        const auto found = slaves_.find(byte >> 1);
        current_ = found == slaves_.end() ? nullptr : found->second;
        reading_ = byte & 1;
        wire->push_back(byte);
        if (!current_) {
            t.nak = true;
            return;
        }
        current_->Start(reading_);
    } else if (word & kReadBytes) {
        if (!current_ || !reading_) {
            t.nak = true;
            return;
        }
        for (uint32_t i = 0; i < byte; ++i) {
            // With packet checking on, the last byte of a read that ends in STOP is the check code
            // and not the slave's: a read of 3 takes two bytes from the slave, then computes the
            // code over everything on the wire so far, address bytes included. The code counts as
            // received.
            const bool last_of_packet = pec_ && (word & kStop) && i + 1 == byte;
            uint8_t value;
            if (last_of_packet) {
                value = Crc8(*wire);
                if (corruptPec_) {
                    // XOR with a non-zero value guarantees a wrong code, and clearing the flag
                    // limits the failure to one packet.
                    value ^= 0x5A;
                    corruptPec_ = false;
                }
            } else {
                value = current_->Read();
            }
            wire->push_back(value);
            read->push_back(value);
            ++t.received;
        }
    } else if (!t.nak) {
        if (!current_ || reading_) {
            t.nak = true;
            return;
        }
        wire->push_back(byte);
        current_->Write(byte);
    }
    if ((word & kStop) && current_) {
        current_->Stop();
        current_ = nullptr;
    }
}

bool SmbusMaster::Execute(std::span<const uint32_t> program, std::vector<uint32_t>* read) {
    Transfer t;
    std::vector<uint8_t> bytes, wire;
    for (uint32_t word : program) {
        Step(word, t, &bytes, &wire);
        if (t.nak)
            break;
    }
    // Releases the slave when the program had no STOP or broke off at a missing acknowledge, so no
    // later transaction inherits it.
    if (current_) {
        current_->Stop();
        current_ = nullptr;
    }
    // Bytes read before a failure are handed over too, appended to what the caller's vector
    // already holds.
    for (uint8_t b : bytes)
        read->push_back(b);
    return !t.nak;
}

void SmbusMaster::Finish(bool complete) {
    status_ |= kDone;
    if (transfer_.nak)
        status_ |= kNak;
    // The count goes in bits 8-15 and keeps its low eight bits: 3 bytes read give 0x300.
    counts_ = (transfer_.received & 0xFF) << 8;
    Update();
}

void SmbusMaster::Update() {
    interrupt_.Set(!loseInterrupts_ && (status_ & enables_) != 0);
}

uint32_t SmbusMaster::Read(uint64_t offset) {
    switch (offset) {
    case kReceive: {
        if (receive_.empty())
            Refuse(offset, "receive FIFO empty");
        const uint8_t byte = receive_.front();
        receive_.pop_front();
        return byte;
    }
    case kCounts:
        return counts_;
    case kCounts2:
        return 0;
    case kArm:
        return 0x80000000;
    case kStatus:
        return status_;
    case kEnables:
        return enables_;
    case kControl:
        return control_;
    default:
        if (offset >= kTimingFirst && offset <= kTimingLast && offset % 4 == 0)
            return timing_[(offset - kTimingFirst) / 4];
        Refuse(offset, "not readable");
    }
}

void SmbusMaster::Write(uint64_t offset, uint32_t value) {
    switch (offset) {
    case kCommand: {
        // An empty FIFO marks the first word of a transaction, the point where the check code's
        // bytes and the acknowledge state start afresh. Words run at once in Step; the FIFO keeps
        // them to find this boundary and to time the end.
        if (fifo_.empty()) {
            transfer_ = {};
            wire_.clear();
        }
        fifo_.push_back(value);
        std::vector<uint8_t> read;
        Step(value, transfer_, &read, &wire_);
        for (uint8_t b : read)
            receive_.push_back(b);
        // A read without STOP hands its bytes over at once (the block count); a STOP ends the
        // transaction after the bytes' time on the wire; a missing acknowledge ends it too.
        if ((value & kReadBytes) && !(value & kStop)) {
            status_ |= kByteReceived;
            counts_ = (transfer_.received & 0xFF) << 8;
            Update();
        }
        if ((value & kStop) || transfer_.nak) {
            // Four queued words take five byte times, 50 microseconds at the default of 10. The
            // size must be taken before the FIFO is cleared.
            done_.Start(byteTime_ * (fifo_.size() + 1));
            fifo_.clear();
        }
        return;
    }
    case kArm:
        return;
    case kStatus:
        status_ &= ~value;
        Update();
        return;
    case kEnables:
        enables_ = value;
        Update();
        return;
    case kControl:
        // The flush bits act once and are not stored, so they read back as 0. An emptied command
        // FIFO also makes the next word begin a new transaction.
        if (value & kFlush) {
            receive_.clear();
            fifo_.clear();
        }
        control_ = value & ~kFlush;
        return;
    default:
        if (offset >= kTimingFirst && offset <= kTimingLast && offset % 4 == 0) {
            timing_[(offset - kTimingFirst) / 4] = value;
            return;
        }
        Refuse(offset, "not writable");
    }
}

}  // namespace sim::kit
