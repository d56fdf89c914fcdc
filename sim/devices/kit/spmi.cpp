/*
 * Turns register accesses into SPMI commands carried out on in-memory slaves or attached models.
 * Writes to a queue's request port gather a command and its data words in pending; when the last
 * expected word arrives, Execute runs the command at once and puts the response, plus read data,
 * in the same queue's response FIFO. Only the completion event of a batch takes simulated time.
 * Events gather in pendingBits_, and Update derives the interrupt from them and enable_, so code
 * that changes either must call it.
 */
#include "sim/devices/kit/spmi.h"

namespace sim::kit {
namespace {
constexpr uint32_t kRequestEmpty = 1u << 8;
constexpr uint32_t kResponseEmpty = 1u << 24;
// Bit 15 ends a batch in a command word but means acknowledged in a response. Execute copies only
// bits 0-11 of the command into the response, so the one never shows up as the other.
constexpr uint32_t kLast = 1u << 15;
constexpr uint32_t kAcknowledge = 1u << 15;
constexpr Time kBatchTime = Microseconds(20);

enum Which : uint64_t { kStatus, kRequest, kResponse, kReset };

bool IsExtendedWrite(uint32_t code) {
    return code <= 0x0F || (code >= 0x30 && code <= 0x37);
}
bool IsExtendedRead(uint32_t code) {
    return (code >= 0x20 && code <= 0x2F) || (code >= 0x38 && code <= 0x3F);
}
// Codes 0x30-0x3F hold the length less one in three bits, for 1 to 8 bytes; the others use four
// bits, for up to 16, the size of Execute's buffer. Code 0x33 means 4 bytes.
uint32_t ByteCount(uint32_t code) {
    return (code >= 0x30 && code <= 0x3F ? code & 7 : code & 0xF) + 1;
}
}  // namespace

SpmiController::SpmiController(std::string name, Clock& clock)
    : Device(std::move(name)), clock_(clock) {}

// Splits an offset into queue and register kind: 0x504 gives queue 1 and kRequest, 0x00C gives
// queue 1 and kReset. Queue 6 sits apart at 0xc00, with its reset at 0x020. On false the outputs
// are left unset.
bool SpmiController::QueueRegister(uint64_t offset, uint32_t* q, uint64_t* which) const {
    if (offset >= 0xc00 && offset <= 0xc08) {
        *q = 6;
        *which = (offset - 0xc00) / 4;
        return true;
    }
    if (offset >= 0x400 && offset < 0xa00 && (offset & 0xFF) <= 8 && offset % 4 == 0) {
        *q = static_cast<uint32_t>((offset - 0x400) / 0x100);
        *which = (offset & 0xFF) / 4;
        return true;
    }
    if ((offset >= 0x008 && offset < 0x020 && offset % 4 == 0) || offset == 0x020) {
        *q = offset == 0x020 ? 6 : static_cast<uint32_t>((offset - 0x008) / 4);
        *which = kReset;
        return true;
    }
    return false;
}

bool SpmiController::IsDataPort(uint64_t offset) const {
    uint32_t q;
    uint64_t which;
    return QueueRegister(offset, &q, &which) && (which == kRequest || which == kResponse);
}

void SpmiController::RaiseEvent(uint32_t bank, uint32_t line) {
    pendingBits_.at(bank).at(line / 32) |= 1u << (line % 32);
    Update();
}

void SpmiController::Update() {
    bool any = false;
    for (size_t b = 0; b < enable_.size(); ++b)
        for (size_t k = 0; k < 10; ++k)
            any = any || (enable_[b][k] & pendingBits_[b][k]);
    interrupt_.Set(any);
}

uint32_t SpmiController::Read(uint64_t offset) {
    uint32_t q;
    uint64_t which;
    if (QueueRegister(offset, &q, &which)) {
        Queue& queue = queues_[q];
        switch (which) {
        case kStatus:
            return (queue.pending.empty() ? kRequestEmpty : 0) |
                   (queue.responses.empty() ? kResponseEmpty : 0);
        case kResponse: {
            if (queue.responses.empty())
                Refuse(offset, "response FIFO empty");
            const uint32_t word = queue.responses.front();
            queue.responses.pop_front();
            return word;
        }
        case kReset:
            return 0;  // A reset is done at once.
        default:
            Refuse(offset, "write only");
        }
    }
    if (offset >= 0x050 && offset < 0x090)
        return configuration_[(offset - 0x050) / 4];
    // Below 0x400 these subtractions wrap, so the conditions below test the offset first. 0x578
    // gives bank 1 and in 0x78, which is pending word 6.
    const uint64_t bank = (offset - 0x400) / 0x100, in = (offset - 0x400) % 0x100;
    if (offset >= 0x400 && bank < 6 && in >= 0x20 && in < 0x48)
        return enable_[bank][(in - 0x20) / 4];
    if (offset >= 0x400 && bank < 6 && in >= 0x60 && in < 0x88)
        return pendingBits_[bank][(in - 0x60) / 4];
    if (offset == 0xc40)
        return pendingBits_[6][0];
    Refuse(offset);
}

void SpmiController::Write(uint64_t offset, uint32_t value) {
    uint32_t q;
    uint64_t which;
    if (QueueRegister(offset, &q, &which)) {
        Queue& queue = queues_[q];
        if (which == kReset) {
            // Any value resets: a half-gathered command and unread responses are dropped, while
            // pending events stay.
            queue = {};
            return;
        }
        if (which != kRequest)
            Refuse(offset, "read only");
        queue.pending.push_back(value);
        const uint32_t command = queue.pending.front();
        const uint32_t code = command & 0xFF;
        // The front word's code tells how many data words to wait for, rounded up to whole words:
        // code 0x05 writes 6 bytes and wants 1 + 2 = 3 words. Other commands, reads included, run
        // on their first word.
        const size_t wanted = IsExtendedWrite(code) ? 1 + (ByteCount(code) + 3) / 4 : 1;
        if (queue.pending.size() == wanted) {
            const std::vector<uint32_t> words = std::move(queue.pending);
            queue.pending.clear();
            Execute(q, words);
        }
        return;
    }
    if (offset >= 0x050 && offset < 0x090) {
        configuration_[(offset - 0x050) / 4] = value;
        return;
    }
    const uint64_t bank = (offset - 0x400) / 0x100, in = (offset - 0x400) % 0x100;
    if (offset >= 0x400 && bank < 6 && in >= 0x20 && in < 0x48) {
        enable_[bank][(in - 0x20) / 4] = value;
    } else if (offset >= 0x400 && bank < 6 && in >= 0x60 && in < 0x88) {
        pendingBits_[bank][(in - 0x60) / 4] &= ~value;
    } else if (offset == 0xc40) {
        pendingBits_[6][0] &= ~value;
    } else {
        Refuse(offset);
    }
    Update();
}

void SpmiController::Execute(uint32_t q, const std::vector<uint32_t>& words) {
    const uint32_t command = words[0];
    commands_.push_back(command);
    const uint32_t code = command & 0xFF;
    const uint32_t id = (command >> 8) & 0xF;
    const auto found = slaves_.find(id);
    Slave* s = found == slaves_.end() ? nullptr : &found->second;
    std::deque<uint32_t>& out = queues_[q].responses;
    uint32_t response = command & 0xFFF;

    const auto model = models_.find(id);
    // An attached model takes precedence over the slave's registers, but just for extended reads
    // and writes; other codes still go to slaves_.
    if (model != models_.end() && (IsExtendedWrite(code) || IsExtendedRead(code))) {
        const uint32_t n = ByteCount(code);
        const auto address = static_cast<uint16_t>(command >> 16);
        uint8_t bytes[16] = {};
        const bool write = IsExtendedWrite(code);
        for (uint32_t i = 0; write && i < n; ++i)
            bytes[i] = static_cast<uint8_t>(words[1 + i / 4] >> (8 * (i % 4)));
        const bool ok = model->second(address, bytes, n, write) == 0;
        if (write) {
            out.push_back(response | (ok ? kAcknowledge : 0));
        } else {
            // One acknowledge bit per byte from bit 16 up: 3 bytes give 0x70000. After an error
            // the data words still follow, so the reader pops the same number either way.
            out.push_back(response | (ok ? ((1u << n) - 1) << 16 : 0));
            for (uint32_t i = 0; i < n; i += 4) {
                uint32_t word = 0;
                for (uint32_t k = 0; k < 4 && i + k < n; ++k)
                    word |= uint32_t{bytes[i + k]} << (8 * k);
                out.push_back(word);
            }
        }
    } else if (IsExtendedWrite(code)) {
        const uint32_t n = ByteCount(code);
        uint16_t address = static_cast<uint16_t>(command >> 16);
        for (uint32_t i = 0; i < n && s; ++i)
            s->registers[address++] = static_cast<uint8_t>(words[1 + i / 4] >> (8 * (i % 4)));
        if (s && s->acknowledges)
            response |= kAcknowledge;
        out.push_back(response);
    } else if (IsExtendedRead(code) || code == 0x60) {
        const bool extended = IsExtendedRead(code);
        uint32_t n = extended ? ByteCount(code) : 1;
        // Shortening applies only if at least one byte remains. The length field is rewritten to
        // match: code 0x23 with shortBy 1 returns 3 bytes, and the response's low byte reads 0x22.
        if (extended && s && s->shortBy && s->shortBy < n) {
            n -= s->shortBy;
            response = (response & ~(code >= 0x38 ? 0x7u : 0xFu)) | (n - 1);
        }
        uint16_t address = static_cast<uint16_t>(extended ? command >> 16 : (command >> 16) & 0xFF);
        std::vector<uint8_t> bytes;
        for (uint32_t i = 0; i < n; ++i) {
            // An absent slave reads as zeros without acknowledge bits. The 16-bit address wraps
            // from 0xFFFF to 0, so it stays inside registers.
            bytes.push_back(s ? s->registers[address++] : 0);
            if (s && !(s->unacknowledged & (1u << i)))
                response |= 1u << (16 + i);
        }
        out.push_back(response);
        for (uint32_t i = 0; i < n; i += 4) {
            uint32_t word = 0;
            for (uint32_t k = 0; k < 4 && i + k < n; ++k)
                word |= uint32_t{bytes[i + k]} << (8 * k);
            out.push_back(word);
        }
    } else if (code == 0x40 || code >= 0x80 || code == 0x13) {
        if (s) {
            if (code == 0x40)
                s->registers[(command >> 16) & 0xFF] = static_cast<uint8_t>(command >> 24);
            else if (code >= 0x80)
                s->registers[0] = code & 0x7F;
            else
                ++s->wakeups;
        }
        if (s && s->acknowledges)
            response |= kAcknowledge;
        out.push_back(response);
    } else {
        Refuse(0x404 + 0x100 * uint64_t{q}, "unknown command");
    }

    if (command & kLast) {
        ++batches_;
        // The completion event: kind-1 event 192, bit 0 of the queue's seventh pending word.
        clock_.After(kBatchTime, [this, q] {
            // Queue 6 has a single pending word in the register map, at 0xc40, so its completion
            // goes in word 0.
            if (q == 6)
                pendingBits_[6][0] |= 1;
            else
                pendingBits_[q][6] |= 1;
            Update();
        });
    }
}

}  // namespace sim::kit
