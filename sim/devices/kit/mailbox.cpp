#include "sim/devices/kit/mailbox.h"

namespace sim::kit {
namespace {
constexpr uint64_t kMaskSet = 0x100;
constexpr uint64_t kMaskClear = 0x104;
constexpr uint64_t kInboxControl = 0x108;
constexpr uint64_t kOutboxControl = 0x10C;
constexpr uint64_t kInboxSend = 0x800;  // The host's.
constexpr uint64_t kInboxReceive = 0x810;
constexpr uint64_t kOutboxSend = 0x820;
constexpr uint64_t kOutboxReceive = 0x830;  // The host's.

constexpr uint32_t kEnable = 1u << 0;
constexpr uint32_t kFull = 1u << 16;
constexpr uint32_t kEmpty = 1u << 17;
constexpr uint32_t kOverflow = 1u << 18;
constexpr uint32_t kUnderflow = 1u << 19;
constexpr unsigned kMoreWaitingShift = 53;
constexpr uint64_t kMoreWaitingMax = 7;

constexpr uint32_t kInboxEmptyBit = 1u << 0;
constexpr uint32_t kInboxWaitingBit = 1u << 4;
constexpr uint32_t kOutboxEmptyBit = 1u << 8;
constexpr uint32_t kOutboxWaitingBit = 1u << 12;
}  // namespace

Mailbox::Mailbox(std::string name, size_t depth) : Device(std::move(name)), depth_(depth) {}

uint32_t Mailbox::Control(const Fifo& fifo) const {
    return (fifo.enabled ? kEnable : 0) | (fifo.entries.size() >= depth_ ? kFull : 0) |
           (fifo.entries.empty() ? kEmpty : 0) | (fifo.overflow ? kOverflow : 0) |
           (fifo.underflow ? kUnderflow : 0);
}

uint64_t Mailbox::Information(const Fifo& fifo) const {
    const uint64_t behind = fifo.entries.size() - 1;
    return fifo.entries.front().endpoint |
           (behind < kMoreWaitingMax ? behind : kMoreWaitingMax) << kMoreWaitingShift;
}

void Mailbox::Push(Fifo& fifo, Entry entry) {
    if (!fifo.enabled || fifo.entries.size() >= depth_)
        fifo.overflow = true;
    else
        fifo.entries.push_back(entry);
    Update();
}

std::optional<Mailbox::Entry> Mailbox::Pop(Fifo& fifo) {
    if (!fifo.enabled || fifo.entries.empty()) {
        fifo.underflow = true;
        Update();
        return std::nullopt;
    }
    const Entry entry = fifo.entries.front();
    fifo.entries.pop_front();
    Update();
    return entry;
}

void Mailbox::Update() {
    const uint32_t status = (fifos_[0].entries.empty() ? kInboxEmptyBit : kInboxWaitingBit) |
                            (fifos_[1].entries.empty() ? kOutboxEmptyBit : kOutboxWaitingBit);
    const uint32_t raised = status & ~mask_;
    lines_[0].Set(raised & kInboxWaitingBit);
    lines_[1].Set(raised & kInboxEmptyBit);
    lines_[2].Set(raised & kOutboxWaitingBit);
    lines_[3].Set(raised & kOutboxEmptyBit);
    errors_[0].Set(fifos_[0].overflow);
    errors_[1].Set(fifos_[0].underflow);
    errors_[2].Set(fifos_[1].overflow);
    errors_[3].Set(fifos_[1].underflow);
}

uint32_t Mailbox::Read(uint64_t offset) {
    switch (offset) {
    case kMaskSet:
    case kMaskClear: return mask_;
    case kInboxControl: return Control(fifos_[0]);
    case kOutboxControl: return Control(fifos_[1]);
    default: Refuse(offset, "not a 32-bit register");
    }
}

void Mailbox::Write(uint64_t offset, uint32_t value) {
    switch (offset) {
    case kMaskSet: mask_ |= value; break;
    case kMaskClear: mask_ &= ~value; break;
    case kInboxControl:
    case kOutboxControl: {
        Fifo& fifo = fifos_[offset == kOutboxControl];
        fifo.enabled = value & kEnable;
        if (value & kOverflow)
            fifo.overflow = false;
        if (value & kUnderflow)
            fifo.underflow = false;
        break;
    }
    default: Refuse(offset, "not a 32-bit register");
    }
    Update();
}

uint64_t Mailbox::Read64(uint64_t offset) {
    Fifo& inbox = fifos_[0];
    if (offset == kInboxReceive)
        return inbox.enabled && !inbox.entries.empty() ? inbox.entries.front().message : 0;
    if (offset == kInboxReceive + 8) {
        if (!inbox.enabled || inbox.entries.empty()) {
            Pop(inbox);  // Counts the underflow.
            return 0;
        }
        const uint64_t information = Information(inbox);
        Pop(inbox);
        return information;
    }
    if (offset == kOutboxReceive || offset == kOutboxReceive + 8)
        Refuse(offset, "the host's receive port");
    Refuse(offset, "not a 64-bit register");
}

void Mailbox::Write64(uint64_t offset, uint64_t value) {
    Fifo& outbox = fifos_[1];
    if (offset == kOutboxSend) {
        outbox.pendingMessage = value;
        return;
    }
    if (offset == kOutboxSend + 8) {
        const size_t before = outbox.entries.size();
        Push(outbox, {outbox.pendingMessage, static_cast<uint32_t>(value)});
        if (outbox.entries.size() != before && onSent_)
            onSent_();
        return;
    }
    if (offset == kInboxSend || offset == kInboxSend + 8)
        Refuse(offset, "the host's send port");
    Refuse(offset, "not a 64-bit register");
}

bool Mailbox::IsDataPort(uint64_t offset) const {
    return (offset >= kInboxReceive && offset < kInboxReceive + 16) ||
           (offset >= kOutboxSend && offset < kOutboxSend + 16);
}

void Mailbox::HostStart() {
    fifos_[0].enabled = true;
    fifos_[1].enabled = true;
    mask_ &= ~kInboxWaitingBit;
    Update();
}

bool Mailbox::HostSend(uint64_t message, uint32_t endpoint) {
    Fifo& inbox = fifos_[0];
    if (!inbox.enabled || inbox.entries.size() >= depth_)
        return false;
    Push(inbox, {message, endpoint});
    return true;
}

std::optional<Mailbox::Entry> Mailbox::HostReceive() {
    Fifo& outbox = fifos_[1];
    if (outbox.entries.empty())
        return std::nullopt;
    const Entry entry = outbox.entries.front();
    outbox.entries.pop_front();
    Update();
    return entry;
}

}  // namespace sim::kit
