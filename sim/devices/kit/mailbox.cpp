/*
 * Passes entries through two bounded queues: HostSend fills the inbox that Read64 drains, and
 * Write64 fills the outbox that HostReceive drains. The firmware's two-word accesses are kept in
 * order by haveReadMessage_ and havePendingMessage_, and an entry moves only on the second word.
 * Changes to the queues, the mask or the control bits are followed by Update, which derives the
 * six lines from current state, so they are levels and not pulses. Overflow and underflow stay in
 * the FIFO's control bits until the firmware rewrites them.
 */
#include "sim/devices/kit/mailbox.h"

namespace sim::kit {
namespace {
constexpr uint64_t kMaskSet = 0x100;
constexpr uint64_t kMaskClear = 0x104;
constexpr uint64_t kInboxControl = 0x108;
constexpr uint64_t kOutboxControl = 0x10C;
constexpr uint64_t kInboxReceive = 0x810;
constexpr uint64_t kOutboxSend = 0x820;

constexpr uint32_t kEnable = 1;
constexpr uint32_t kFull = 1u << 16;
constexpr uint32_t kEmpty = 1u << 17;
constexpr uint32_t kOverflow = 1u << 18;
constexpr uint32_t kUnderflow = 1u << 19;

constexpr uint32_t kInboxDrainedBit = 0x1;
constexpr uint32_t kInboxWaitingBit = 0x10;
constexpr uint32_t kOutboxDrainedBit = 0x100;
constexpr uint32_t kOutboxWaitingBit = 0x1000;
constexpr uint32_t kKnownBits =
    kInboxDrainedBit | kInboxWaitingBit | kOutboxDrainedBit | kOutboxWaitingBit;

constexpr uint64_t kMoreWaitingShift = 53;
constexpr uint64_t kMoreWaitingMask = uint64_t{7} << kMoreWaitingShift;
}  // namespace

Mailbox::Mailbox(std::string name, size_t depth) : Device(std::move(name)), depth_(depth) {}

uint32_t Mailbox::Status(const Fifo& fifo, const std::deque<MailboxEntry>& entries) const {
    // Full and empty are worked out from the queue at each read and never stored. An enabled,
    // empty FIFO reads 0x20001, and one at its depth reads 0x10001.
    uint32_t status = fifo.control & (kEnable | kOverflow | kUnderflow);
    if (entries.size() >= depth_)
        status |= kFull;
    if (entries.empty())
        status |= kEmpty;
    return status;
}

void Mailbox::Update() {
    const bool inboxEnabled = inboxFifo_.control & kEnable;
    inboxWaiting_.Set(!loseInterrupts_ && inboxEnabled && !inbox_.empty() &&
                      !(mask_ & kInboxWaitingBit));
    // This line is high whenever there is room, even with an empty outbox, so firmware with
    // nothing to send has to keep it masked.
    outboxDrained_.Set(!loseInterrupts_ && outbox_.size() < depth_ && !(mask_ & kOutboxDrainedBit));
    // The error lines follow their flags alone: neither the mask nor loseInterrupts_ holds them
    // back.
    inboxOverflow_.Set(inboxFifo_.control & kOverflow);
    inboxUnderflow_.Set(inboxFifo_.control & kUnderflow);
    outboxOverflow_.Set(outboxFifo_.control & kOverflow);
    outboxUnderflow_.Set(outboxFifo_.control & kUnderflow);
}

void Mailbox::HostConfigure() {
    inboxFifo_.control |= kEnable;
    outboxFifo_.control |= kEnable;
    mask_ &= ~kInboxWaitingBit;
    Update();
}

bool Mailbox::HostSend(uint64_t message, uint32_t endpoint) {
    // A refused send sets no overflow flag; the return value is the host's only sign. An accepted
    // one leaves bits 32-63 of the information word 0.
    if (!(inboxFifo_.control & kEnable) || inbox_.size() >= depth_)
        return false;
    inbox_.push_back({message, endpoint});
    Update();
    return true;
}

bool Mailbox::HostReceive(MailboxEntry* entry) {
    // While the host is stalled the entries stay queued, so continued firmware sends fill the
    // outbox and then overflow it. On false, *entry is left as it was.
    if (stalled_ || outbox_.empty())
        return false;
    *entry = outbox_.front();
    outbox_.pop_front();
    Update();
    return true;
}

uint32_t Mailbox::Read(uint64_t offset) {
    switch (offset) {
    case kMaskSet:
    case kMaskClear:
        return mask_;
    case kInboxControl:
        return Status(inboxFifo_, inbox_);
    case kOutboxControl:
        return Status(outboxFifo_, outbox_);
    default:
        Refuse(offset, "not readable as 32 bits");
    }
}

void Mailbox::Write(uint64_t offset, uint32_t value) {
    switch (offset) {
    case kMaskSet:
        if (value & ~kKnownBits)
            Refuse(offset, "unknown interrupt bit");
        mask_ |= value;
        break;
    case kMaskClear:
        // Only the four known bits can be cleared, so with all of them unmasked the register still
        // reads 0xFFFFEEEE.
        if (value & ~kKnownBits)
            Refuse(offset, "unknown interrupt bit");
        mask_ &= ~value;
        break;
    case kInboxControl:
        // The written bits replace the stored ones: writing 1 keeps the FIFO enabled and drops
        // both error flags, while writing back a status that shows a flag keeps it set.
        inboxFifo_.control = value & (kEnable | kOverflow | kUnderflow);
        break;
    case kOutboxControl:
        outboxFifo_.control = value & (kEnable | kOverflow | kUnderflow);
        break;
    default:
        Refuse(offset, "not writable as 32 bits");
    }
    Update();
}

uint64_t Mailbox::Read64(uint64_t offset) {
    if (offset == kInboxReceive) {
        if (inbox_.empty()) {
            // The 0 returned looks like a message, so the underflow flag is what tells the two
            // apart. haveReadMessage_ stays false, and a following read of the information word is
            // refused.
            inboxFifo_.control |= kUnderflow;
            Update();
            return 0;
        }
        haveReadMessage_ = true;
        // The entry stays at the front, so reading the message word again gives the same value.
        return inbox_.front().message;
    }
    if (offset == kInboxReceive + 8) {
        if (!haveReadMessage_ || inbox_.empty())
            Refuse(offset, "information word read before the message word");
        haveReadMessage_ = false;
        MailboxEntry entry = inbox_.front();
        inbox_.pop_front();
        entry.information &= ~kMoreWaitingMask;
        // Counted after the pop and capped to fit three bits: with 2 entries left the field is 2,
        // with 12 it is 7.
        const uint64_t more = std::min<uint64_t>(inbox_.size(), 7);
        entry.information |= more << kMoreWaitingShift;
        Update();
        return entry.information;
    }
    Refuse(offset, "not readable as 64 bits");
}

void Mailbox::Write64(uint64_t offset, uint64_t value) {
    if (offset == kOutboxSend) {
        pendingMessage_ = value;
        havePendingMessage_ = true;
        return;
    }
    if (offset == kOutboxSend + 8) {
        if (!havePendingMessage_)
            Refuse(offset, "information word written before the message word");
        havePendingMessage_ = false;
        // The pair is dropped whole and the pending flag is already down, so a retry must write
        // both words again.
        if (outbox_.size() >= depth_) {
            outboxFifo_.control |= kOverflow;
            Update();
            return;
        }
        outbox_.push_back({pendingMessage_, value});
        Update();
        // The callback runs after the push and the line update, and nothing here touches the
        // outbox afterwards, so it may call HostReceive directly.
        if (onOutbox_)
            onOutbox_();
        return;
    }
    Refuse(offset, "not writable as 64 bits");
}

bool Mailbox::IsDataPort(uint64_t offset) const {
    // The two 16-byte windows adjoin, so one range from 0x810 to 0x82F covers both.
    return offset >= kInboxReceive && offset < kOutboxSend + 16;
}

}  // namespace sim::kit
