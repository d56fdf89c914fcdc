/*
 * Picks one pending source at a time and holds the output line high while there is one. Watches on
 * the input lines and register writes change the state, and Update then asks NextEvent whether
 * anything is left to report. Reading the event register masks the reported line or timer group,
 * so the next read moves on to another source. Line levels are not latched: a line that falls
 * before it is read is no longer pending unless software raised it too.
 */
#include "sim/devices/kit/interrupt_controller.h"

namespace sim::kit {
namespace {
constexpr uint64_t kReset = 0x808;
constexpr uint64_t kEvent = 0x81C;
constexpr uint64_t kRaise = 0x900;
constexpr uint64_t kClear = 0x980;
constexpr uint64_t kMaskSet = 0xA00;
constexpr uint64_t kMaskClear = 0xA80;
constexpr uint64_t kSetup = 0xC00;
constexpr uint64_t kFastCause = 0xC0C;
constexpr uint64_t kTimerMaskSet = 0xC10;
constexpr uint64_t kTimerMaskClear = 0xC18;
constexpr uint32_t kTimerMaskBit = 2;
constexpr uint32_t kLineKind = 1u << 16;
constexpr uint32_t kWrapperKind = 4u << 16;
constexpr uint32_t kTimerKind = 7u << 16;

bool InWords(uint64_t offset, uint64_t base) {
    return offset >= base && offset < base + 16;
}
}  // namespace

InterruptController::InterruptController(std::string name, Line& output)
    : Device(std::move(name)), output_(output) {
    static_assert(std::tuple_size_v<decltype(lines_)> == 32 * std::tuple_size_v<decltype(levels_)>);
    // Each watch captures this and its own n, so the controller must stay at one address while its
    // lines can call it.
    for (unsigned n = 0; n < lines_.size(); ++n)
        lines_[n].Watch([this, n](bool high) {
            if (high)
                levels_[n / 32] |= 1u << (n % 32);
            else
                levels_[n / 32] &= ~(1u << (n % 32));
            Update();
        });
    // Wrapper and timer levels have no cached copy: NextEvent asks these lines directly, and the
    // watch only has to recompute the output.
    for (Line& l : wrapper_)
        l.Watch([this](bool) { Update(); });
    for (Line& l : timers_)
        l.Watch([this](bool) { Update(); });
}

uint32_t InterruptController::NextEvent() const {
    for (unsigned n = 0; n < timers_.size(); ++n)
        if (timers_[n].high() && !timerMasked(n))
            return kTimerKind | n;
    // The lowest line that is high or raised and not masked, a word of lines at a time.
    for (unsigned word = 0; word < levels_.size(); ++word) {
        const uint32_t pending = (levels_[word] | raised_[word]) & ~masks_[word];
        if (pending != 0)
            return kLineKind | (word * 32 + static_cast<unsigned>(__builtin_ctz(pending)));
    }
    for (unsigned n = 0; n < wrapper_.size(); ++n)
        if (wrapper_[n].high())
            return kWrapperKind | n;
    return 0;
}

void InterruptController::Update() {
    output_.Set(NextEvent() != 0);
}

uint32_t InterruptController::Read(uint64_t offset) {
    if (offset == kEvent) {
        const uint32_t event = NextEvent();
        // The kind bits are multiples of 32, so event % 32 is still the line's bit. A timer masks
        // its whole group of eight: source 11 also silences 8 to 15. A wrapper event masks nothing
        // and is reported again until its line falls.
        if ((event & 0x70000) == kLineKind)
            masks_[(event & 0x3FF) / 32] |= 1u << (event % 32);
        else if ((event & 0x70000) == kTimerKind)
            timerMasks_[(event & 0xF) / 8] = true;
        Update();
        return event;
    }
    if (offset == kReset)
        return reset_;
    if (InWords(offset, kMaskSet) || InWords(offset, kMaskClear))
        return masks_[(offset & 0xF) / 4];
    if (offset == kSetup || offset == kSetup + 4)
        return setup_[(offset - kSetup) / 4];
    if (offset == kFastCause)
        return 0;
    Refuse(offset, "not readable");
}

void InterruptController::Write(uint64_t offset, uint32_t value) {
    if (InWords(offset, kMaskSet)) {
        masks_[(offset & 0xF) / 4] |= value;
    } else if (InWords(offset, kMaskClear)) {
        masks_[(offset & 0xF) / 4] &= ~value;
    } else if (InWords(offset, kRaise)) {
        // A raised bit outlives the read that reports it. The handler has to clear it through
        // kClear before unmasking, or the same line is reported again.
        raised_[(offset & 0xF) / 4] |= value;
    } else if (InWords(offset, kClear)) {
        raised_[(offset & 0xF) / 4] &= ~value;
    } else if (offset == kTimerMaskSet || offset == kTimerMaskSet + 4) {
        // The offset chooses the timer group; the value must be exactly this bit.
        if (value != kTimerMaskBit)
            Refuse(offset, "timer mask takes 2");
        timerMasks_[(offset - kTimerMaskSet) / 4] = true;
    } else if (offset == kTimerMaskClear || offset == kTimerMaskClear + 4) {
        if (value != kTimerMaskBit)
            Refuse(offset, "timer mask takes 2");
        timerMasks_[(offset - kTimerMaskClear) / 4] = false;
    } else if (offset == kReset) {
        reset_ = value;
    } else if (offset == kSetup || offset == kSetup + 4) {
        setup_[(offset - kSetup) / 4] = value;
    } else {
        Refuse(offset, "not writable");
    }
    Update();
}

}  // namespace sim::kit
