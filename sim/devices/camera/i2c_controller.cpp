/*
 * Models a register-driven I2C master in which words pushed into the command FIFO are cut into
 * transfers at their stop bits. Schedule moves one transfer in flight and starts the timer; when
 * it fires, Finish runs the words on the bus, raises the events and calls Schedule for the next.
 * An error sets halted_, and then nothing starts until a control write carries the run bit with
 * all the clear bits. The interrupt line follows the stored events that the mask lets through.
 */
#include "sim/devices/camera/i2c_controller.h"

#include "sim/core/failure.h"

namespace sim::camera {
namespace {

// The registers, spelled here and not taken from the driver.
constexpr uint64_t kCommandFifo = 0x00;
constexpr uint64_t kReceiveFifo = 0x04;
constexpr uint64_t kFifoLevel = 0x08;
constexpr uint64_t kTransferStatus = 0x0C;
constexpr uint64_t kLineSample = 0x10;
constexpr uint64_t kStatus = 0x14;
constexpr uint64_t kInterruptMask = 0x18;
constexpr uint64_t kControl = 0x1C;
constexpr uint64_t kTimingRegisters[] = {0x2C, 0x30, 0x34, 0x38, 0x3C};
constexpr uint64_t kPhaseTiming = 0x30;

constexpr uint32_t kStart = 0x100;
constexpr uint32_t kStop = 0x200;
constexpr uint32_t kRead = 0x400;
constexpr uint32_t kRun = 0x800;
constexpr uint32_t kClear = 0x700;  // With kRun: empty both FIFOs and end a jam.
constexpr uint32_t kEmpty = 0x100;
constexpr uint32_t kSampleLines = 0x80000000;
// What Acknowledge can clear. The line levels and the receive-FIFO bit are absent because Status
// works them out on each read.
constexpr uint32_t kEvents = I2cController::kMTF | I2cController::kNACK | I2cController::kMTO |
                             I2cController::kBusJam | I2cController::kTransferEnd;
constexpr unsigned kBitsPerByte = 9;  // With its acknowledge.

bool IsTiming(uint64_t offset) {
    for (uint64_t timing : kTimingRegisters) {
        if (offset == timing) {
            return true;
        }
    }
    return false;
}

}  // namespace

I2cController::I2cController(std::string name, Clock& clock, I2cBus& bus)
    : Device(std::move(name)),
      bus_(bus),
      wire_(clock, [this] { Finish(); }),
      interrupt_(this->name() + ".irq") {
    // A change during a running timer does not alter its length, since Schedule returns at once;
    // Finish looks at the line again.
    bus_.stuck().Watch([this](bool) { Schedule(); });
}

bool I2cController::IsDataPort(uint64_t offset) const {
    return offset == kCommandFifo || offset == kReceiveFifo;
}

uint32_t I2cController::Read(uint64_t offset) {
    switch (offset) {
    case kReceiveFifo: {
        // The empty marker lies above the byte range, so it cannot be mistaken for a received
        // zero.
        if (received_.empty()) {
            return kEmpty;
        }
        const uint8_t byte = received_.front();
        received_.pop_front();
        return byte;
    }
    case kFifoLevel: {
        const size_t queued = std::min<size_t>(fifo_.size(), 0xFF);
        // The low byte also counts words already in flight: 3 queued and 2 in flight read as
        // 0x0305.
        const size_t toSend = std::min<size_t>(fifo_.size() + inFlight_.size(), 0xFF);
        return static_cast<uint32_t>(queued << 8 | toSend);
    }
    case kTransferStatus:
        return wire_.running() || !inFlight_.empty() ? 1u << 28 : 0;
    case kStatus:
        return Status();
    case kInterruptMask:
        return mask_;
    case kControl:
        return control_;
    default:
        if (IsTiming(offset)) {
            return timing_.Get(offset);
        }
        Refuse(offset);
    }
}

void I2cController::Write(uint64_t offset, uint32_t value) {
    switch (offset) {
    case kCommandFifo:
        Push(value);
        return;
    case kLineSample:
        // Accepted without effect, because Status takes the line levels afresh.
        if (value != kSampleLines) {
            Refuse(offset, "only the line sample may be written");
        }
        return;
    case kStatus:
        Acknowledge(value);
        return;
    case kInterruptMask:
        mask_ = value;
        Update();
        return;
    case kControl:
        Control(value);
        return;
    default:
        if (IsTiming(offset)) {
            timing_.Set(offset, value);
            return;
        }
        Refuse(offset);
    }
}

void I2cController::Break() {
    // Kept apart from events_ so that an acknowledge cannot clear them. Control also consults
    // them, so clearing the FIFOs leaves the controller halted.
    permanentEvents_ = kMTO | kBusJam;
    halted_ = true;
}

uint32_t I2cController::speedHz() const {
    const uint32_t word = timing_.Get(kPhaseTiming);
    // Each 4-bit phase field counts one less than its length, hence the 3. Fields of 2, 2 and 2
    // give 9 phases; with a divider of 6 that is 24 MHz / (6 * 9 + 6) = 400 kHz. The divisor is at
    // least 1 * 3 + 6 = 9, so it cannot be zero.
    const uint32_t phases = (word >> 20 & 0xF) + (word >> 24 & 0xF) + (word >> 28 & 0xF) + 3;
    const uint32_t divider = std::max<uint32_t>(control_ & 0xFF, 1);
    return kReferenceHz / (divider * phases + 6);
}

void I2cController::Push(uint32_t word) {
    if (!(control_ & kRun)) {
        Refuse(kCommandFifo, "command pushed while the controller is stopped");
    }
    if (word & ~0x7FFu) {
        Refuse(kCommandFifo, "command word with unknown bits");
    }
    // The depth covers waiting words; those in flight have already left and freed their room.
    if (fifo_.size() >= kFifoDepth) {
        Refuse(kCommandFifo, "command FIFO overflows");
    }
    commands_.push_back(word);
    fifo_.push_back(word);
    Schedule();
}

void I2cController::Control(uint32_t value) {
    control_ = value & 0xFFF;
    // All the clear bits must come together with the run bit; a subset clears nothing. Stopping
    // the timer abandons the transfer in flight without raising an event, and events already
    // raised stay until acknowledged.
    if ((value & (kRun | kClear)) == (kRun | kClear)) {
        fifo_.clear();
        received_.clear();
        inFlight_.clear();
        wire_.Stop();
        halted_ = permanentEvents_ != 0;
    }
    Schedule();
}

void I2cController::Acknowledge(uint32_t bits) {
    events_ &= ~(bits & kEvents);
    // The status bit can show one transfer end, so further ones are counted. After three
    // unacknowledged ends transferEnds_ is 2: the first two acknowledges set the bit again and the
    // third leaves it clear.
    if ((bits & kTransferEnd) && transferEnds_ > 0) {
        transferEnds_--;
        events_ |= kTransferEnd;
    }
    Update();
}

uint32_t I2cController::LineLevels() const {
    return bus_.stuck().high() ? kDataHigh : kDataHigh | kClockHigh;
}

uint32_t I2cController::Status() const {
    return events_ | permanentEvents_ | LineLevels() | (received_.empty() ? 0 : kMRNE);
}

size_t I2cController::NextTransferLength() const {
    for (size_t i = 0; i < fifo_.size(); i++) {
        // The length includes the stop word itself. Zero means that no stop is queued yet, so an
        // unfinished transfer waits in the FIFO until its last word is pushed.
        if (fifo_[i] & kStop) {
            return i + 1;
        }
    }
    return 0;
}

void I2cController::Schedule() {
    if (!(control_ & kRun) || halted_ || wire_.running()) {
        return;
    }
    if (inFlight_.empty()) {
        const size_t length = NextTransferLength();
        if (length == 0) {
            return;
        }
        inFlight_.assign(fifo_.begin(), fifo_.begin() + static_cast<ptrdiff_t>(length));
        fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<ptrdiff_t>(length));
    }
    // If the clock is released before the limit, the timer still runs its full course and Finish
    // then executes the transfer normally.
    if (bus_.stuck().high()) {
        // The clock is held low: the controller waits, then reports a time-out and a jam.
        wire_.Start(kStretchLimit);
        return;
    }
    uint64_t bits = 0;
    for (uint32_t word : inFlight_) {
        // A read word stands for as many bytes as its low byte says, any other word for one.
        // Writing an address and a register, then an address and a two-byte read, takes 9 + 9 + 9
        // + 18 = 45 bits, about 112 us at 400 kHz.
        bits += (word & kRead) ? kBitsPerByte * (word & 0xFF) : kBitsPerByte;
    }
    wire_.Start(std::max<Time>(1, bits * Seconds(1) / speedHz()));
}

void I2cController::Finish() {
    std::vector<uint32_t> words;
    // Emptying inFlight_ first lets the Schedule call at the end load the next transfer.
    words.swap(inFlight_);
    if (bus_.stuck().high()) {
        halted_ = true;
        Raise(kMTO | kBusJam | kTransferEnd);
        return;
    }
    if (!Execute(words)) {
        // Set before Raise, so the controller is already halted when the interrupt line changes.
        // Transfers still queued stay in the FIFO until it is cleared.
        halted_ = true;
        Raise(kNACK | kTransferEnd);
        return;
    }
    // The bus work is done and the next transfer still starts; just the event is missing. A
    // transfer that fails returns earlier and leaves the request pending.
    if (loseInterrupt_) {
        loseInterrupt_ = false;
    } else {
        Raise(kTransferEnd);
    }
    Schedule();
}

bool I2cController::Execute(const std::vector<uint32_t>& words) {
    bool addressed = false;
    bool reading = false;
    uint8_t address = 0;
    std::vector<uint8_t> bytes;
    // Data bytes are gathered and sent as one bus write when a stop or another start arrives.
    // Dropping addressed keeps the same phase from being sent twice; with no write pending it
    // reports success.
    auto flushWrite = [&]() -> bool {
        if (addressed && !reading) {
            addressed = false;
            return bus_.Write(address, bytes);
        }
        return true;
    };
    for (uint32_t word : words) {
        if (word & kStart) {
            if (!flushWrite()) {
                return false;
            }
            // The low bit of the address byte is the direction: 0xA1 is a read from address 0x50.
            address = static_cast<uint8_t>((word & 0xFF) >> 1);
            reading = word & 1;
            addressed = true;
            bytes.clear();
            if (word & kStop) {
                Fail(name() + ": an address word that also stops");
            }
        } else if (word & kRead) {
            if (!addressed || !reading) {
                Fail(name() + ": a read without a read address before it");
            }
            std::vector<uint8_t> data(word & 0xFF);
            if (!bus_.Read(address, data)) {
                return false;
            }
            // Shortens what reaches the receive FIFO; the bus log keeps the full read. A read that
            // is not acknowledged does not use up the request.
            if (truncateRead_) {
                data.resize(std::min<size_t>(data.size(), *truncateRead_));
                truncateRead_.reset();
            }
            received_.insert(received_.end(), data.begin(), data.end());
            // The read has used up its address, so another read word needs a start of its own.
            addressed = false;
        } else {
            if (!addressed || reading) {
                Fail(name() + ": a data byte without a write address before it");
            }
            bytes.push_back(static_cast<uint8_t>(word & 0xFF));
            if (word & kStop) {
                if (!flushWrite()) {
                    return false;
                }
            }
        }
    }
    return true;
}

void I2cController::Raise(uint32_t events) {
    if ((events & kTransferEnd) && (events_ & kTransferEnd)) {
        transferEnds_++;
    }
    events_ |= events;
    Update();
}

void I2cController::Update() {
    // A level, not a pulse: it stays high while an unmasked event is set, and a mask write can
    // change it too.
    interrupt_.Set((events_ & mask_) != 0);
}

}  // namespace sim::camera
