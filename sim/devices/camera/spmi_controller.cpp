/*
 * Words written to the request queue are gathered into requests by Enqueue, and a timer then
 * carries the requests one at a time, in order. When it expires, Finish either runs the request
 * against its slave and queues response words, or queues a fault word. Both outcomes latch a
 * vector bit through Raise, and the interrupt line follows the pending bits that are enabled.
 * Reads drain the two queues, while offsets that mean nothing here go to a plain register file.
 */
#include "sim/devices/camera/spmi_controller.h"

#include "sim/core/failure.h"

namespace sim::camera {
namespace {

// Master 0's queue block, and the fault queue.
constexpr uint64_t kQueueStatus = 0x400;
constexpr uint64_t kRequestQueue = 0x404;
constexpr uint64_t kResponseQueue = 0x408;
constexpr uint64_t kEnable = 0x420;
constexpr uint64_t kStatus = 0x460;
constexpr uint64_t kMasterBlocksEnd = 0x800;
constexpr uint64_t kFaultStatus = 0xD00;
constexpr uint64_t kFaultQueue = 0xD04;

constexpr size_t kQueueDepth = 16;
constexpr unsigned kResponseVector = 192;
constexpr unsigned kFaultVector = 196;
constexpr Time kRequestTime = Microseconds(2);

// The command of a request, and how many data bytes it moves.
struct Shape {
    uint8_t command;  // Normalised: 0x00, 0x20, 0x30, 0x38, 0x40, 0x60, 0x80 or 0x10-0x16.
    size_t bytes;
    uint16_t address;
    bool write;
};

// The low bits of the command byte hold a count less one for the burst commands, so the byte is
// matched by range. Header 0x00400203 has command byte 0x03: a write of 4 bytes from register
// 0x40.
Shape Decode(uint32_t header) {
    const uint8_t c = header & 0xFF;
    if (c < 0x10) {
        return {0x00, (header & 0xF) + 1u, static_cast<uint16_t>(header >> 16 & 0xFF), true};
    }
    if (c >= 0x20 && c < 0x30) {
        return {0x20, (header & 0xF) + 1u, static_cast<uint16_t>(header >> 16 & 0xFF), false};
    }
    if (c >= 0x30 && c < 0x38) {
        return {0x30, (header & 0x7) + 1u, static_cast<uint16_t>(header >> 16), true};
    }
    if (c >= 0x38 && c < 0x40) {
        return {0x38, (header & 0x7) + 1u, static_cast<uint16_t>(header >> 16), false};
    }
    if (c >= 0x40 && c < 0x60) {
        return {0x40, 1, static_cast<uint16_t>(header >> 16 & 0x1F), true};
    }
    if (c >= 0x60 && c < 0x80) {
        return {0x60, 1, static_cast<uint16_t>(header >> 16 & 0x1F), false};
    }
    // This form has no address field: it writes register 0, with a seven-bit value from header
    // bits 24-30.
    if (c >= 0x80) {
        return {0x80, 1, 0, true};
    }
    return {c, 0, 0, false};
}

}  // namespace

SpmiController::SpmiController(std::string name, Clock& clock, unsigned master)
    : Device(std::move(name)), master_(master), wire_(clock, [this] { Finish(); }) {}

uint64_t SpmiController::QueueOffset(uint64_t offset) const {
    // For master 1 the block is 0x500-0x5FF and an access to 0x504 becomes 0x404, so the callers
    // compare against master 0's offsets alone.
    const uint64_t block = kQueueStatus + 0x100 * master_;
    if (offset >= block && offset < block + 0x100) {
        return offset - 0x100 * master_;
    }
    if (offset >= kQueueStatus && offset < kMasterBlocksEnd) {
        Refuse(offset, "another master's queue block");
    }
    return offset;
}

uint32_t SpmiController::QueueStatus() const {
    // The count field is seven bits wide, so a longer queue reads as 127 instead of spilling into
    // the empty flag at bit 24.
    uint32_t status = static_cast<uint32_t>(std::min<size_t>(responses_.size(), 0x7F)) << 16;
    if (responses_.empty()) {
        status |= 1u << 24;
    }
    // Full is not reported while a write still lacks data: its header already holds a place in the
    // queue, and the driver must be able to deliver the rest.
    if ((queue_.size() >= kQueueDepth || wire_.clock().now() < fullUntil_) && missingBytes_ == 0) {
        status |= 1u << 9;
    }
    return status;
}

uint32_t SpmiController::Read(uint64_t access) {
    const uint64_t offset = QueueOffset(access);
    if (offset == kQueueStatus) {
        return QueueStatus();
    }
    if (offset == kResponseQueue) {
        return Pop(responses_, offset);
    }
    if (offset == kFaultStatus) {
        return static_cast<uint32_t>(std::min<size_t>(faults_.size(), 7)) << 16 |
               (faults_.empty() ? 1u << 24 : 0);
    }
    if (offset == kFaultQueue) {
        return Pop(faults_, offset);
    }
    if (offset >= kEnable && offset < kEnable + 4 * kVectorWords) {
        return enabled_[(offset - kEnable) / 4];
    }
    if (offset >= kStatus && offset < kStatus + 4 * kVectorWords) {
        return pending_[(offset - kStatus) / 4];
    }
    // The untranslated offset is used here and in Write, so settings() shows each register where
    // the driver accessed it.
    return settings_.Read(access);
}

void SpmiController::Write(uint64_t access, uint32_t value) {
    const uint64_t offset = QueueOffset(access);
    if (offset == kRequestQueue) {
        Enqueue(value);
    } else if (offset >= kEnable && offset < kEnable + 4 * kVectorWords) {
        enabled_[(offset - kEnable) / 4] = value;
        // A vector that was already pending raises the line as soon as it is enabled.
        Update();
    } else if (offset >= kStatus && offset < kStatus + 4 * kVectorWords) {
        // Each new response raises its vector once; acknowledging it leaves the queue as it is.
        pending_[(offset - kStatus) / 4] &= ~value;
        Update();
    } else if (offset == kResponseQueue || offset == kFaultQueue || offset == kQueueStatus ||
               offset == kFaultStatus) {
        Refuse(offset, "read-only queue");
    } else {
        settings_.Write(access, value);
    }
}

bool SpmiController::IsDataPort(uint64_t access) const {
    const uint64_t offset = QueueOffset(access);
    return offset == kRequestQueue || offset == kResponseQueue || offset == kFaultQueue;
}

uint32_t SpmiController::Pop(std::deque<uint32_t>& queue, uint64_t offset) {
    if (queue.empty()) {
        Refuse(offset, "read of an empty queue");
    }
    const uint32_t word = queue.front();
    queue.pop_front();
    return word;
}

void SpmiController::Enqueue(uint32_t word) {
    // With bytes outstanding the word is data, not a header. Bytes are taken lowest first and
    // surplus ones dropped: a 6-byte write takes two words and ignores the top half of the second.
    if (missingBytes_ > 0) {
        Request& last = queue_.back();
        for (unsigned i = 0; i < 4 && missingBytes_ > 0; i++, missingBytes_--) {
            last.data.push_back(static_cast<uint8_t>(word >> (8 * i)));
        }
        Schedule();
        return;
    }
    // The depth counts requests, not words. The simulated full period shows in the status but does
    // not reject a header here.
    if (queue_.size() >= kQueueDepth) {
        Fail(name() + ": request written to a full queue");
    }
    queue_.push_back({word, {}});
    if (fullArmed_ && fullAfter_ > 0 && --fullAfter_ == 0) {
        fullArmed_ = false;
        fullUntil_ = wire_.clock().now() + fullLength_;
    }
    const Shape shape = Decode(word);
    // The other write commands carry their value in the header, so no data words follow them.
    missingBytes_ =
        shape.write && (shape.command == 0x00 || shape.command == 0x30) ? shape.bytes : 0;
    Schedule();
}

void SpmiController::Schedule() {
    // A lone request that still lacks data must not start, since Finish would pop it and the next
    // data word would have no request to join. An incomplete request behind others does not hold
    // those up.
    if (!stalled_ && !wire_.running() && !queue_.empty() &&
        !(queue_.size() == 1 && missingBytes_ > 0)) {
        wire_.Start(kRequestTime);
    }
}

void SpmiController::FullAfter(unsigned accepted, Time length) {
    fullLength_ = length;
    fullAfter_ = accepted;
    fullArmed_ = accepted > 0;
    // Zero starts the full period now; otherwise it starts when the last of the counted headers
    // arrives.
    if (accepted == 0) {
        fullUntil_ = wire_.clock().now() + length;
    }
}

void SpmiController::Unacknowledged(unsigned slave, uint16_t address, uint8_t value,
                                    unsigned count) {
    refusal_ = {slave, address, value, count};
}

bool SpmiController::Refused(const Request& request) {
    const Shape shape = Decode(request.header);
    if (refusal_.count == 0 || !shape.write || (request.header >> 8 & 0xF) != refusal_.slave ||
        shape.address != refusal_.address) {
        return false;
    }
    // Only the first byte of a burst is compared, together with its start address.
    const uint8_t value = shape.command == 0x00 || shape.command == 0x30
                              ? (request.data.empty() ? 0 : request.data.front())
                              : static_cast<uint8_t>(request.header >> 24);
    if (value != refusal_.value) {
        return false;
    }
    refusal_.count--;
    return true;
}

// A request already on the wire still finishes; the stall holds back the next start.
void SpmiController::Stall(bool stalled) {
    stalled_ = stalled;
    Schedule();
}

void SpmiController::Finish() {
    Request request = std::move(queue_.front());
    queue_.pop_front();
    // Logged before the outcome is known, so unacknowledged requests appear in the log too.
    log_.push_back(request);
    const unsigned id = request.header >> 8 & 0xF;
    SpmiSlave* slave = slaves_[id];
    // Refused comes last because a match uses up one of its counted refusals; an absent or silent
    // slave leaves the count alone.
    if (slave == nullptr || !slave->Responds() || Refused(request)) {
        // Nobody acknowledged: a fault of type 1 (error 1: no acknowledge), and no response.
        faults_.push_back(1u << 30 | 1u << 24 | (request.header & 0x00FF0FFF));
        Raise(kFaultVector);
    } else {
        Execute(request, *slave);
        Raise(kResponseVector);
    }
    Schedule();
}

void SpmiController::Execute(const Request& request, SpmiSlave& slave) {
    const Shape shape = Decode(request.header);
    const uint32_t header = request.header;
    std::vector<uint8_t> data;
    uint16_t address = shape.address;
    for (size_t i = 0; i < shape.bytes; i++) {
        if (shape.write) {
            uint8_t value = 0;
            if (shape.command == 0x00 || shape.command == 0x30) {
                value = request.data.at(i);
            } else if (shape.command == 0x80) {
                value = header >> 24 & 0x7F;
            } else {
                value = static_cast<uint8_t>(header >> 24);
            }
            slave.WriteRegister(address, value);
        } else {
            data.push_back(slave.ReadRegister(address));
        }
        // The port test uses the current address, so a burst that steps onto a FIFO port stays
        // there for its remaining bytes.
        if (!slave.IsFifoPort(address)) {
            address++;
        }
    }
    // The response repeats the command, its count or register address in the low bits, and the
    // slave; read data follows, four bytes to a word, the first in bits 0-7.
    uint32_t response = header & 0xFF00;
    response &= 0x0F00;
    switch (shape.command) {
    case 0x00:
    case 0x20:
    case 0x30:
    case 0x38:
        response |= header & 0xFF;
        break;
    case 0x40:
    case 0x60:
        response |= shape.command | shape.address;
        break;
    case 0x80:
        response |= 0x80 | (header >> 24 & 0x7F);
        break;
    default:
        response |= header & 0xFF;
        break;
    }
    responses_.push_back(response);
    // A 6-byte read gives three response words: the header, four bytes, then two bytes with the
    // upper half zero.
    for (size_t i = 0; i < data.size(); i += 4) {
        uint32_t word = 0;
        for (size_t j = 0; j < 4 && i + j < data.size(); j++) {
            word |= uint32_t{data[i + j]} << (8 * j);
        }
        responses_.push_back(word);
    }
}

void SpmiController::ReportFault(std::initializer_list<uint32_t> words) {
    faults_.insert(faults_.end(), words);
    Raise(kFaultVector);
}

void SpmiController::RaiseExternal(unsigned number) {
    // Vectors 192-223 are skipped because the controller's own response and fault vectors lie
    // there. Message 200 becomes vector 232, and 255 becomes 287, the last bit of the nine words.
    Raise(number < 192 ? number : number + 32);
}

void SpmiController::Raise(unsigned vector) {
    // The bit latches even when its vector is disabled.
    pending_.at(vector / 32) |= 1u << (vector % 32);
    Update();
}

void SpmiController::Update() {
    bool any = false;
    for (size_t i = 0; i < kVectorWords; i++) {
        any = any || (pending_[i] & enabled_[i]) != 0;
    }
    interrupt_.Set(any);
}

}  // namespace sim::camera
