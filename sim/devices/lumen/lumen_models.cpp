/*
 * Gathers level inputs, software raises and masks into one interrupt output, and routes the
 * doorbell block's offsets to whatever holds them. In the controller, a change to a source or a
 * mask ends in Update, which works out the output afresh, and the firmware then learns the cause
 * from the event register. The doorbell block turns its flags and status words into levels on
 * controller lines, and tells the host of firmware writes through callbacks. The clock, control
 * and performance registers only hold values. An offset that a block does not know is refused with
 * an exception.
 */
#include "sim/devices/lumen/lumen_models.h"

namespace sim::lumen {
namespace {

// Controller registers.
constexpr uint64_t kStart = 0x0040;
constexpr uint64_t kWake = 0x0048;
constexpr uint64_t kInit0 = 0x0808;
constexpr uint64_t kInit1 = 0x080C;
constexpr uint64_t kEvent = 0x081C;
constexpr uint64_t kSoftwareRaise = 0x0900;  // to 0x090C
constexpr uint64_t kSoftwareClear = 0x0980;  // to 0x098C
constexpr uint64_t kMaskSet = 0x0A00;        // to 0x0A0C
constexpr uint64_t kMaskClear = 0x0A80;      // to 0x0A8C
constexpr uint64_t kTimerConfig = 0x0C00;
constexpr uint64_t kTimerMask = 0x0C10;
constexpr uint64_t kTimerUnmask = 0x0C18;
constexpr uint64_t kIpiMaskSet = 0x4100;
constexpr uint64_t kIpiMaskClear = 0x4104;
// The IPI mask bits of interrupts 0 to 3.
constexpr uint32_t kIpiBits[4] = {0x10, 0x1, 0x1000, 0x100};
constexpr uint32_t kTypeExternal = 1u << 16;
constexpr uint32_t kTypeIpi = 4u << 16;
constexpr uint32_t kTypeTimer = 7u << 16;

// Doorbell block registers.
constexpr uint64_t kStatus0 = 0x0014;  // + 0x20 k
constexpr uint64_t kShared0 = 0x0100;  // + 4 n
constexpr uint64_t kFlags = 0x0A00;
constexpr uint64_t kClear = 0x0A04;
constexpr uint64_t kRing = 0x0A08;
constexpr unsigned kDoorbellLine0 = 4;
constexpr unsigned kStatusLine0 = 8;
// The ISP's timers lie below the status words that hold no timer.
constexpr uint64_t kTimersEnd = camera::IspTimers::kCount * 0x20;

}  // namespace

// ---- InterruptController ------------------------------------------------------------------------

InterruptController::InterruptController() : Device("lumen interrupt controller") {
    // The member's own initializer leaves the words 0, which would mean unmasked; the lines have
    // to start masked until the firmware opens them.
    masks_.fill(0xFFFFFFFF);
}

void InterruptController::SetLine(unsigned line, bool high) {
    if (line >= kLines)
        Refuse(line, "no such line");
    const uint32_t bit = 1u << (line % 32);
    levels_[line / 32] = high ? levels_[line / 32] | bit : levels_[line / 32] & ~bit;
    Update();
}

void InterruptController::Raise(unsigned word, uint32_t bits) {
    if (word >= raised_.size())
        Refuse(kSoftwareRaise + 4 * word, "no such word");
    // Kept apart from the levels, so that a line going low does not cancel a raise.
    raised_[word] |= bits;
    Update();
}

void InterruptController::SetTimer(unsigned timer, bool high) {
    timerLevel_[timer] = high;
    Update();
}

void InterruptController::SetIpi(unsigned ipi, bool high) {
    ipiLevel_ = high ? ipiLevel_ | 1u << ipi : ipiLevel_ & ~(1u << ipi);
    Update();
}

// The order of the loops is the priority: timers, inter-processor interrupts, then lines, lowest
// number first. Masking the source keeps the next read from returning it again; if it is still
// pending when unmasked, it is handed out once more.
uint32_t InterruptController::NextEvent() {
    for (unsigned t = 0; t < 2; t++)
        if (timerLevel_[t] && !timerMasked_[t]) {
            timerMasked_[t] = true;
            // The physical timer reads as 0x70001, the virtual one as 0x70009.
            return kTypeTimer | (t == 0 ? 1u : 9u);
        }
    for (unsigned i = 0; i < 4; i++)
        if ((ipiLevel_ >> i & 1) && !(ipiMasked_ >> i & 1)) {
            ipiMasked_ |= 1u << i;
            return kTypeIpi | i;
        }
    for (unsigned word = 0; word < 4; word++) {
        const uint32_t pending = (levels_[word] | raised_[word]) & ~masks_[word];
        if (pending) {
            const unsigned bit = static_cast<unsigned>(__builtin_ctz(pending));
            masks_[word] |= 1u << bit;
            return kTypeExternal | (word * 32 + bit);
        }
    }
    return 0;
}

// Has to test the same conditions as NextEvent, but without masking. A source counted here alone
// would hold the output high with no event to read; one counted there alone would never be
// announced.
void InterruptController::Update() {
    bool any = false;
    for (unsigned t = 0; t < 2; t++)
        any = any || (timerLevel_[t] && !timerMasked_[t]);
    any = any || (ipiLevel_ & ~ipiMasked_ & 0xF) != 0;
    for (unsigned word = 0; word < 4; word++)
        any = any || ((levels_[word] | raised_[word]) & ~masks_[word]) != 0;
    output_.Set(any);
}

uint32_t InterruptController::Read(uint64_t offset) {
    if (offset == kEvent) {
        // This read changes state: NextEvent masks what it returns, so the output must be worked
        // out again and falls if nothing else is pending.
        const uint32_t event = NextEvent();
        Update();
        return event;
    }
    // Masks read back at the set offsets only; reading a clear offset is refused.
    if (offset >= kMaskSet && offset < kMaskSet + 16 && offset % 4 == 0)
        return masks_[(offset - kMaskSet) / 4];
    switch (offset) {
    case kStart:
        return started_ ? 1 : 0;
    case kWake:
        return 0;
    case kInit0:
        return init0_;
    case kInit1:
        return init1_;
    case kTimerConfig:
    case kTimerConfig + 4:
        return timerConfig_[(offset - kTimerConfig) / 4];
    default:
        Refuse(offset);
    }
}

void InterruptController::Write(uint64_t offset, uint32_t value) {
    if (offset >= kMaskSet && offset < kMaskSet + 16 && offset % 4 == 0) {
        masks_[(offset - kMaskSet) / 4] |= value;
    } else if (offset >= kMaskClear && offset < kMaskClear + 16 && offset % 4 == 0) {
        masks_[(offset - kMaskClear) / 4] &= ~value;
    } else if (offset >= kSoftwareRaise && offset < kSoftwareRaise + 16 && offset % 4 == 0) {
        raised_[(offset - kSoftwareRaise) / 4] |= value;
    } else if (offset >= kSoftwareClear && offset < kSoftwareClear + 16 && offset % 4 == 0) {
        raised_[(offset - kSoftwareClear) / 4] &= ~value;
    } else {
        switch (offset) {
        case kStart:
            started_ = value & 1;
            break;
        case kInit0:
            init0_ = value;
            break;
        case kInit1:
            init1_ = value;
            break;
        case kTimerConfig:
        case kTimerConfig + 4:
            timerConfig_[(offset - kTimerConfig) / 4] = value;
            break;
        case kTimerMask:
        case kTimerMask + 4:
            if (value != 2)
                Refuse(offset, "a timer is masked with 2");
            // The offset selects the timer, 0x0C10 the physical and 0x0C14 the virtual; the value
            // must be 2 for both.
            timerMasked_[(offset - kTimerMask) / 4] = true;
            break;
        case kTimerUnmask:
        case kTimerUnmask + 4:
            if (value != 2)
                Refuse(offset, "a timer is unmasked with 2");
            timerMasked_[(offset - kTimerUnmask) / 4] = false;
            break;
        case kIpiMaskSet:
        case kIpiMaskClear:
            // The register's bits do not follow the interrupt numbers: 0x11 names interrupts 0 and
            // 1, and 0x1000 names 2. Bits outside the table are ignored.
            for (unsigned i = 0; i < 4; i++)
                if (value & kIpiBits[i])
                    ipiMasked_ =
                        offset == kIpiMaskSet ? ipiMasked_ | 1u << i : ipiMasked_ & ~(1u << i);
            break;
        default:
            Refuse(offset);
        }
    }
    // Unmasking a source that is already pending raises the output here.
    Update();
}

// ---- DoorbellBlock ------------------------------------------------------------------------------

DoorbellBlock::DoorbellBlock(InterruptController& controller)
    : Device("lumen doorbells"), controller_(controller) {}

void DoorbellBlock::CarryIsp(camera::IspTimers& timers, camera::IspClockGates& clockGates,
                             Device& control) {
    // The block only borrows these three, so they must outlive its use of them. Once timers_ is
    // set, TimerWord claims the timers' words, and the Update below leaves their lines alone.
    timers_ = &timers;
    clockGates_ = &clockGates;
    control_ = &control;
    for (unsigned n = 0; n < camera::IspTimers::kCount; n++) {
        status_[n] = 0;
        // The callback captures this, so the block must not move while the timers can call it.
        timers.interrupt(n).Watch(
            [this, n](bool high) { controller_.SetLine(kStatusLine0 + n, high); });
    }
    Update();
}

void DoorbellBlock::RingFirmware(unsigned doorbell) {
    if (doorbell >= kDoorbells)
        Refuse(kFlags, "no such doorbell");
    // The flag holds its line high until the firmware clears it; a second ring before then merges
    // with the first.
    flags_ |= 1u << doorbell;
    Update();
}

void DoorbellBlock::SetStatus(unsigned k, uint32_t value) {
    if (k >= status_.size() || TimerWord(k))
        Refuse(kStatus0 + 0x20 * k, "not the host's status word");
    status_[k] = value;
    Update();
}

// Sets every line it owns from the stored state, so lines fall here as well as rise. Timer words
// are skipped because their entries stay 0, and driving those would pull down a line that a timer
// holds high.
void DoorbellBlock::Update() {
    for (unsigned n = 0; n < kDoorbells; n++)
        controller_.SetLine(kDoorbellLine0 + n, (flags_ >> n) & 1);
    // A host word of 0 or 1 keeps its line low; 2 or more raises it.
    for (unsigned k = 0; k < status_.size(); k++)
        if (!TimerWord(k))
            controller_.SetLine(kStatusLine0 + k, status_[k] >= 2);
}

uint32_t DoorbellBlock::Read(uint64_t offset) {
    // Must come before the ranges below, since offset 0x14 is both timer 0's status and status
    // word 0, and the timer holds the live value. Timer offsets start at 0 and pass unchanged; the
    // other two are rebased.
    if (timers_ != nullptr) {
        if (offset < kTimersEnd)
            return timers_->Read(offset);
        if (offset >= kClockGatesOffset &&
            offset < kClockGatesOffset + camera::IspClockGates::kSize)
            return clockGates_->Read(offset - kClockGatesOffset);
        if (offset >= kControlOffset && offset < kControlOffset + kControlSize)
            return control_->Read(offset - kControlOffset);
    }
    if (offset >= kShared0 && offset < kShared0 + 4 * kShared && offset % 4 == 0)
        return shared_[(offset - kShared0) / 4];
    // Accepts 0x14, 0x34 and so on up to 0xB4; 0x94 is word 4.
    if (offset >= kStatus0 && offset < kStatus0 + 0x20 * status_.size() &&
        (offset - kStatus0) % 0x20 == 0)
        return status_[(offset - kStatus0) / 0x20];
    if (offset == kFlags)
        return flags_;
    Refuse(offset);
}

void DoorbellBlock::Write(uint64_t offset, uint32_t value) {
    if (timers_ != nullptr) {
        if (offset < kTimersEnd)
            return timers_->Write(offset, value);
        if (offset >= kClockGatesOffset &&
            offset < kClockGatesOffset + camera::IspClockGates::kSize)
            return clockGates_->Write(offset - kClockGatesOffset, value);
        if (offset >= kControlOffset && offset < kControlOffset + kControlSize)
            return control_->Write(offset - kControlOffset, value);
    }
    if (offset >= kShared0 && offset < kShared0 + 4 * kShared && offset % 4 == 0) {
        const auto index = static_cast<unsigned>((offset - kShared0) / 4);
        // Stored before the callback, so a host that calls Shared from inside it sees the new
        // value. No line depends on these registers, hence no Update.
        shared_[index] = value;
        if (onSharedWrite)
            onSharedWrite(index, value);
        return;
    }
    if (offset == kClear) {
        if (value & ~0xFu)
            Refuse(offset, "no such doorbell");
        // Ones clear and zeros keep, so writing 0 is accepted and changes nothing; Update then
        // drops the lines.
        flags_ &= ~value;
        Update();
        return;
    }
    if (offset == kRing) {
        // Checked before anything is counted, so a bad value rings no doorbell at all.
        if (value == 0 || (value & ~0xFu))
            Refuse(offset, "no such doorbell");
        // A ring leaves no flag to clear: the value 5 counts and reports doorbells 0 and 2, in
        // that order.
        for (unsigned n = 0; n < kDoorbells; n++)
            if (value >> n & 1) {
                rings_[n]++;
                if (onFirmwareDoorbell)
                    onFirmwareDoorbell(n);
            }
        return;
    }
    // Flags and host status words end up here, as the firmware can only read them.
    Refuse(offset);
}

// ---- The small registers ------------------------------------------------------------------------

uint32_t ClockRegister::Read(uint64_t offset) {
    if (offset != 0x20)
        Refuse(offset);
    return megahertz_;
}

uint64_t ControlRegister::Read64(uint64_t offset) {
    if (offset != 0x8)
        Refuse(offset);
    return value_;
}

void ControlRegister::Write64(uint64_t offset, uint64_t value) {
    if (offset != 0x8)
        Refuse(offset);
    value_ = value;
}

uint32_t PerformanceMonitor::Read(uint64_t offset) {
    if (offset == 0x50)
        return selectLow_;
    if (offset == 0x60)
        return selectHigh_;
    // Constant, since the counters change only when written and so never overflow.
    if (offset == 0xD0)
        return 0;
    // The ten counters lie 8 bytes apart: 0x118 is counter 3, and 0x104 is refused.
    if (offset >= 0x100 && offset < 0x150 && offset % 8 == 0)
        return counters_[(offset - 0x100) / 8];
    Refuse(offset);
}

void PerformanceMonitor::Write(uint64_t offset, uint32_t value) {
    if (offset == 0x50)
        selectLow_ = value;
    else if (offset == 0x60)
        selectHigh_ = value;
    else if (offset >= 0x100 && offset < 0x150 && offset % 8 == 0)
        counters_[(offset - 0x100) / 8] = value;
    else
        Refuse(offset);
}

// Enable and control answer only to 64-bit accesses, the selections and counters only to 32-bit
// ones.
uint64_t PerformanceMonitor::Read64(uint64_t offset) {
    if (offset == 0x08)
        return enable_;
    if (offset == 0x18)
        return control_;
    Refuse(offset);
}

void PerformanceMonitor::Write64(uint64_t offset, uint64_t value) {
    if (offset == 0x08)
        enable_ = value;
    else if (offset == 0x18)
        control_ = value;
    else
        Refuse(offset);
}

}  // namespace sim::lumen
