/*
 * Carries out I2C command words against the attached targets. Software queues words in a register
 * and Finish plays them when the timer ends, while a sequencer passes a whole program to Run,
 * which plays it at once. Both go through Execute and share the addressed target and the
 * direction, so a start word has to come before any data. A missing acknowledge on either path
 * releases the target and shows up in the status, from which Update derives the interrupt.
 */
#include "sim/devices/sensorhub/i2c.h"

namespace sim::sensorhub {

namespace {

constexpr uint32_t kStart = 1u << 8, kStop = 1u << 9, kRead = 1u << 10;
constexpr uint32_t kComplete = 1u << 27, kNoAcknowledge = 1u << 21, kStopDone = 1u << 20,
                   kQueueEmpty = 1u << 16;

}  // namespace

I2cController::I2cController(std::string name, Clock& clock)
    : Device(std::move(name)), done_(clock, [this] { Finish(); }) {}

bool I2cController::Execute(uint32_t word, std::vector<uint8_t>& read) {
    if (word & kStart) {
        // A start without a stop before it is a repeated start: the previous target is released
        // first.
        if (current_)
            current_->Stop();
        // The low byte is the address shifted left by one, with the direction in bit 0: 0x166
        // starts a write to 0x33 and 0x167 a read from it.
        const uint8_t address = static_cast<uint8_t>((word & 0xFF) >> 1);
        reading_ = word & 1;
        const auto found = targets_.find(address);
        current_ = found == targets_.end() ? nullptr : found->second;
        // A target that refuses is forgotten at once, so it gets no Stop.
        if (!current_ || !current_->Start(reading_)) {
            current_ = nullptr;
            return false;
        }
        ++transactions_;
    } else if (word & kRead) {
        // The low byte is the number of bytes to read. Reading fails unless the transfer was
        // started as a read.
        if (!current_ || !reading_)
            return false;
        for (uint32_t i = 0; i < (word & 0xFF); ++i)
            read.push_back(current_->ReadByte());
    } else {
        if (!current_ || reading_ || !current_->WriteByte(static_cast<uint8_t>(word)))
            return false;
    }
    // Stop can be combined with the other kinds of word and acts last: 0x602 reads two bytes and
    // then ends the transfer.
    if (word & kStop) {
        if (current_)
            current_->Stop();
        current_ = nullptr;
    }
    return true;
}

bool I2cController::Run(const std::vector<uint32_t>& words, std::vector<uint8_t>& read) {
    for (uint32_t word : words)
        if (!Execute(word, read)) {
            MissAcknowledge();
            return false;
        }
    return true;
}

void I2cController::MissAcknowledge() {
    if (current_)
        current_->Stop();
    current_ = nullptr;
    status_ |= kNoAcknowledge | kComplete;
    Update();
}

void I2cController::Finish() {
    std::vector<uint8_t> read;
    bool stopped = false;
    // One round ends at the first stop, leaving later words for another round. If the words run
    // out without a stop, the target stays addressed for the words still to come.
    while (!pending_.empty()) {
        const uint32_t word = pending_.front();
        pending_.pop_front();
        if (!Execute(word, read)) {
            pending_.clear();
            if (current_)
                current_->Stop();
            current_ = nullptr;
            status_ |= kNoAcknowledge | kComplete;
            break;
        }
        if (word & kStop) {
            stopped = true;
            status_ |= kStopDone | kComplete;
            break;
        }
    }
    // Bytes read before a missing acknowledge are delivered too.
    for (uint8_t b : read)
        receive_.push_back(b);
    if (pending_.empty())
        status_ |= kQueueEmpty;
    if (!pending_.empty() && stopped)
        done_.Start(kByteTime * pending_.size());
    Update();
}

void I2cController::Update() {
    // Losing interrupts only holds the line down; the status still reads as set, so polling works.
    interrupt_.Set(!loseInterrupts_ && (status_ & enables_) != 0);
}

uint32_t I2cController::Read(uint64_t offset) {
    switch (offset) {
    case 0x04: {
        // Reading takes the byte out. An empty queue gives 0, which looks like data, so software
        // checks the count at 0x08 first.
        if (receive_.empty())
            return 0;
        const uint8_t b = receive_.front();
        receive_.pop_front();
        return b;
    }
    case 0x08:
        return static_cast<uint32_t>(receive_.size() & 0xFF) << 8;
    case 0x0c:
        return static_cast<uint32_t>(pending_.size() & 0xFF);
    case 0x10:
        return configuration_;
    case 0x14:
        return status_;
    case 0x18:
        return enables_;
    case 0x1c:
        return control_;
    case 0x2c:
    case 0x30:
    case 0x34:
    case 0x38:
    case 0x3c:
        return timing_[(offset - 0x2c) / 4];
    default:
        Refuse(offset);
    }
}

void I2cController::Write(uint64_t offset, uint32_t value) {
    switch (offset) {
    case 0x00:
        pending_.push_back(value);
        status_ &= ~kQueueEmpty;
        // The delay covers the whole queue: the fifth waiting word sets it to five byte times.
        done_.Start(kByteTime * pending_.size());
        return;
    case 0x10:
        configuration_ = value;
        return;
    case 0x14:
        status_ &= ~value;
        Update();
        return;
    case 0x18:
        enables_ = value;
        Update();
        return;
    case 0x1c:
        // Either of the two bits empties both queues. They are commands and are not stored, so
        // they read back as 0.
        control_ = value & ~0x600u;
        if (value & 0x600) {
            pending_.clear();
            receive_.clear();
        }
        return;
    case 0x2c:
    case 0x30:
    case 0x34:
    case 0x38:
    case 0x3c:
        timing_[(offset - 0x2c) / 4] = value;
        return;
    default:
        Refuse(offset);
    }
}

}  // namespace sim::sensorhub
