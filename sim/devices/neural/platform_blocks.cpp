/*
 * Decodes register accesses by comparing the offset with one range after another; the first match
 * handles the access and an offset that none matches ends in Refuse. The wrapper forwards to the
 * interrupt controller and the mailbox, and keeps plain words in maps. The control block holds its
 * own registers and tells the rest of the simulation of resets, shared writes and firmware
 * doorbells through optional callbacks. The time code is computed from the clock at each read, so
 * it holds no count.
 */
#include "sim/devices/neural/platform_blocks.h"

namespace sim::neural {
namespace {

// Wrapper.
constexpr uint64_t kControllerFirst = 0x800;
constexpr uint64_t kControllerEnd = 0x1000;
constexpr uint64_t kWrapperPlain[] = {0x40, 0x400, 0x80C};
constexpr uint64_t kMailboxMaskSet = 0x100;
constexpr uint32_t kMailboxKnownBits = 0x1111;

// Control block.
constexpr uint64_t kChipWord = 0x0;
constexpr uint64_t kEngineReset = 0x4;
constexpr uint64_t kSharedFirst = 0x50;
constexpr uint64_t kDoorbellClear = 0x8000;
constexpr uint64_t kDoorbellRing = 0xC000;

// Takes in 0xC, 0x10 to 0x1C and 0x30 to 0x4C; the gap from 0x20 to 0x2C stays refused, and the
// shared registers begin right after, at 0x50.
bool ControlRegisterAt(uint64_t offset) {
    return offset == 0xC || (offset >= 0x10 && offset <= 0x1C) ||
           (offset >= 0x30 && offset <= 0x4C);
}

// Time code and timer frequency.
constexpr uint64_t kTimeLow = 0x0;
constexpr uint64_t kTimeHigh = 0x4;
constexpr uint64_t kFrequency = 0x20;

}  // namespace

// ---- Wrapper ------------------------------------------------------------------------------------

Wrapper::Wrapper(Line& coreInterrupt)
    : Device("neural wrapper"), controller_("neural interrupt controller", coreInterrupt) {
    // Each watcher copies a mailbox line's level onto a controller line. The lambdas hold `this`,
    // so the wrapper must stay at its address while the mailbox can call them.
    mailbox_.inboxWaiting().Watch([this](bool high) { controller_.wrapperLine(0).Set(high); });
    mailbox_.outboxDrained().Watch([this](bool high) { controller_.wrapperLine(3).Set(high); });
    mailbox_.inboxOverflow().Watch([this](bool high) { controller_.line(101).Set(high); });
    mailbox_.inboxUnderflow().Watch([this](bool high) { controller_.line(102).Set(high); });
    mailbox_.outboxOverflow().Watch([this](bool high) { controller_.line(103).Set(high); });
}

bool Wrapper::Plain(uint64_t offset) const {
    for (uint64_t o : kWrapperPlain)
        if (o == offset)
            return true;
    return false;
}

uint32_t Wrapper::Read(uint64_t offset) {
    // Must come before the controller's range: 0x80C lies inside it but is kept as a plain
    // register.
    if (Plain(offset))
        return Register(offset);
    if (offset >= kControllerFirst && offset < kControllerEnd)
        return controller_.Read(offset);
    if (offset == kMailboxOffset + kMailboxMaskSet)
        return mailbox_.Read(kMailboxMaskSet) | maskExtra_;
    if (InMailbox(offset))
        return mailbox_.Read(offset - kMailboxOffset);
    if (InSecondBlock(offset)) {
        // A lookup with find adds no entry, so a word never written reads as zero and leaves the
        // map as it was.
        const auto found = secondBlock_.find(offset);
        return found == secondBlock_.end() ? 0 : found->second;
    }
    Refuse(offset);
}

void Wrapper::Write(uint64_t offset, uint32_t value) {
    if (Plain(offset)) {
        plain_[offset] = value;
        return;
    }
    if (offset >= kControllerFirst && offset < kControllerEnd)
        return controller_.Write(offset, value);
    if (offset == kMailboxOffset + kMailboxMaskSet) {
        // The bits split: 0x10011 keeps 0x10000 here and sends 0x11 to the mailbox. Extra bits
        // accumulate over writes, and Read merges them back in, while plain_ holds just the last
        // raw value for Register.
        maskExtra_ |= value & ~kMailboxKnownBits;
        plain_[offset] = value;
        if (value & kMailboxKnownBits)
            mailbox_.Write(kMailboxMaskSet, value & kMailboxKnownBits);
        return;
    }
    if (InMailbox(offset))
        return mailbox_.Write(offset - kMailboxOffset, value);
    if (InSecondBlock(offset)) {
        secondBlock_[offset] = value;
        return;
    }
    Refuse(offset);
}

uint64_t Wrapper::Read64(uint64_t offset) {
    if (InMailbox(offset))
        return mailbox_.Read64(offset - kMailboxOffset);
    return Device::Read64(offset);
}

void Wrapper::Write64(uint64_t offset, uint64_t value) {
    if (InMailbox(offset))
        return mailbox_.Write64(offset - kMailboxOffset, value);
    Device::Write64(offset, value);
}

bool Wrapper::IsDataPort(uint64_t offset) const {
    // The range test goes first because the subtraction would wrap round for offsets below 0x4000.
    return InMailbox(offset) && mailbox_.IsDataPort(offset - kMailboxOffset);
}

uint32_t Wrapper::Register(uint64_t offset) const {
    const auto found = plain_.find(offset);
    return found == plain_.end() ? 0 : found->second;
}

// ---- Control block -----------------------------------------------------------------------------

ControlBlock::ControlBlock(uint32_t chipWord, Line& doorbellLine)
    : Device("neural control block"), chipWord_(chipWord), doorbellLine_(doorbellLine) {}

uint32_t ControlBlock::ControlRegister(uint64_t offset) const {
    const auto found = control_.find(offset);
    return found == control_.end() ? 0 : found->second;
}

uint32_t ControlBlock::Read(uint64_t offset) {
    if (offset == kChipWord)
        return chipWord_;
    if (offset == kEngineReset)
        return 0;
    if (ControlRegisterAt(offset))
        return ControlRegister(offset);
    if (offset >= kSharedFirst && offset < kSharedFirst + 4 * kShared && offset % 4 == 0)
        return shared_[(offset - kSharedFirst) / 4];
    if (offset == kDoorbellClear)
        return pending_;
    Refuse(offset);
}

void ControlBlock::Write(uint64_t offset, uint32_t value) {
    if (offset == kEngineReset) {
        // With no callback set, the write is accepted and dropped; the register itself stores
        // nothing and reads as zero.
        if (onEngineReset)
            onEngineReset(value);
        return;
    }
    if (ControlRegisterAt(offset)) {
        control_[offset] = value;
        return;
    }
    if (offset >= kSharedFirst && offset < kSharedFirst + 4 * kShared && offset % 4 == 0) {
        // Offset 0x58 gives index 2; the range ends before 0x70, which keeps the index below
        // kShared.
        const auto index = static_cast<unsigned>((offset - kSharedFirst) / 4);
        // Stored before the callback runs, so a handler that calls Shared(index) sees the new
        // value. The host's SetShared does not trigger the callback.
        shared_[index] = value;
        if (onSharedWrite)
            onSharedWrite(index, value);
        return;
    }
    if (offset == kDoorbellClear) {
        pending_ &= ~value;
        // The line drops once the last bit is cleared: 0x5 pending and 0x4 written leaves 0x1 and
        // a high line.
        doorbellLine_.Set(pending_ != 0);
        return;
    }
    if (offset == kDoorbellRing) {
        // One call per set bit, lowest first: 0x5 rings bit 0, then bit 2. Nothing is latched on
        // this side.
        for (unsigned bit = 0; bit < 32; bit++)
            if ((value >> bit & 1) && onFirmwareDoorbell)
                onFirmwareDoorbell(bit);
        return;
    }
    Refuse(offset);
}

void ControlBlock::RingFirmware(unsigned bit) {
    // The remainder keeps the shift within the word's width, so bit 33 rings bit 1.
    pending_ |= 1u << (bit % 32);
    doorbellLine_.Set(true);
}

// ---- Time ---------------------------------------------------------------------------------------

uint64_t TimeCode::Now() const {
    // Multiplying before dividing keeps the fraction: at 24 megahertz a clock value of 500 gives
    // 12 ticks, where dividing first would give 0.
    return clock_.now() * megahertz_ / 1000;
}

uint32_t TimeCode::Read(uint64_t offset) {
    if (offset == kTimeLow)
        return static_cast<uint32_t>(Now());
    if (offset == kTimeHigh)
        return static_cast<uint32_t>(Now() >> 32);
    Refuse(offset);
}

uint32_t TimerFrequency::Read(uint64_t offset) {
    if (offset == kFrequency)
        return megahertz_;
    Refuse(offset);
}

uint64_t L2CacheErrors::Read64(uint64_t offset) {
    if (offset >= 8 && offset <= 0x18 && offset % 8 == 0)
        return errors[(offset - 8) / 8];
    Refuse(offset);
}

}  // namespace sim::neural
