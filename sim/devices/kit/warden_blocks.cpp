/*
 * Models an interrupt controller whose events are fetched by reading a register, and a set of byte
 * FIFO channels with grouped interrupt status. In the first, input lines, software raises and
 * special events meet in NextEvent, which decides both the output level and the value that the
 * event register returns. In the second, channel accesses and the outside's Send and TakeSent
 * change the FIFOs, and FifoController::Update turns their fill levels into status bits and the
 * interrupt. Both recompute their output after a change of state, so new code that alters state
 * must call the matching Update.
 */
#include "sim/devices/kit/warden_blocks.h"

#include <memory>

namespace sim::kit {
namespace {
constexpr uint64_t kLineCount = 0x0004;
constexpr uint64_t kControl = 0x0010;
constexpr uint64_t kEvent = 0x2004;
constexpr uint64_t kRaiseEvent = 0x2008;
constexpr uint64_t kAcknowledge = 0x200C;
constexpr uint64_t kEventMaskSet = 0x2024;
constexpr uint64_t kEventMaskClear = 0x2028;
constexpr uint64_t kTargets = 0x3000;
constexpr uint64_t kSoftwareRaise = 0x4000;
constexpr uint64_t kSoftwareClear = 0x4080;
constexpr uint64_t kMaskSet = 0x4100;
constexpr uint64_t kMaskClear = 0x4180;
constexpr uint32_t kOtherEvent = 1u << 31;

// The bank has one 32-bit word per 32 lines, rounded up: 40 lines take two words, 8 bytes.
bool InBank(uint64_t offset, uint64_t base, size_t lines) {
    return offset >= base && offset < base + 4 * ((lines + 31) / 32);
}
}  // namespace

InterruptControllerV2::InterruptControllerV2(std::string name, Line& output, unsigned lines)
    : Device(std::move(name)),
      output_(output),
      lines_(lines),
      masked_(lines, true),
      targets_(lines, 0),
      raised_(lines, false) {
    for (Line& l : lines_)
        l.Watch([this](bool) { Update(); });
}

void InterruptControllerV2::RaiseEvent(bool first) {
    events_ |= first ? 1 : kOtherEvent;
    Update();
}

uint32_t InterruptControllerV2::NextEvent() const {
    const uint32_t events = events_ & ~eventMask_;
    if (events & 1)
        return 4u << 16 | 1;
    if (events & kOtherEvent)
        return 4u << 16 | 2;
    for (unsigned n = 0; n < lines_.size(); ++n)
        if ((lines_[n].high() || raised_[n]) && !masked_[n] && targets_[n])
            return 1u << 16 | n;
    return 0;
}

void InterruptControllerV2::Update() {
    output_.Set(NextEvent() != 0);
}

uint32_t InterruptControllerV2::Read(uint64_t offset) {
    if (offset == kLineCount)
        return static_cast<uint32_t>(lines_.size());
    if (offset == kControl)
        return control_;
    if (offset == kEvent) {
        const uint32_t event = NextEvent();
        // Fetching a line's event masks the line, so that it isn't reported again until the
        // firmware unmasks it through kMaskClear. Special events stay pending until written to
        // kAcknowledge.
        if ((event >> 16) == 1)
            masked_[event & 0x3FF] = true;
        Update();
        return event;
    }
    if (offset >= kTargets && offset < kTargets + 4 * lines_.size())
        return targets_[(offset - kTargets) / 4];
    Refuse(offset, "not readable");
}

void InterruptControllerV2::Write(uint64_t offset, uint32_t value) {
    auto each = [&](uint64_t base, auto action) {
        for (unsigned bit = 0; bit < 32; ++bit)
            if (value & (1u << bit)) {
                const uint64_t n = (offset - base) / 4 * 32 + bit;
                if (n >= lines_.size())
                    Refuse(offset, "no such line");
                action(static_cast<unsigned>(n));
            }
    };
    if (offset == kControl) {
        control_ = value;
    } else if (offset == kRaiseEvent) {
        events_ |= value;
    } else if (offset == kAcknowledge) {
        events_ &= ~value;
    } else if (offset == kEventMaskSet) {
        eventMask_ |= value;
    } else if (offset == kEventMaskClear) {
        eventMask_ &= ~value;
    } else if (offset >= kTargets && offset < kTargets + 4 * lines_.size()) {
        targets_[(offset - kTargets) / 4] = value;
    } else if (InBank(offset, kSoftwareRaise, lines_.size())) {
        each(kSoftwareRaise, [&](unsigned n) { raised_[n] = true; });
    } else if (InBank(offset, kSoftwareClear, lines_.size())) {
        each(kSoftwareClear, [&](unsigned n) { raised_[n] = false; });
    } else if (InBank(offset, kMaskSet, lines_.size())) {
        each(kMaskSet, [&](unsigned n) { masked_[n] = true; });
    } else if (InBank(offset, kMaskClear, lines_.size())) {
        each(kMaskClear, [&](unsigned n) { masked_[n] = false; });
    } else {
        Refuse(offset, "not writable");
    }
    Update();
}

// The FIFO channels.

namespace {
constexpr uint64_t kCounts = 0x0004;
constexpr uint64_t kOptions = 0x0010;
constexpr uint64_t kWindow = 0x8000;
constexpr uint64_t kWindowStride = 0x4000;
}  // namespace

FifoController::FifoController(std::string name, uint32_t groups, uint32_t channels)
    : Device(std::move(name)), groups_(groups), windows_(groups) {
    // Channels are allocated one by one, so their addresses stay the same as the vector grows.
    for (uint32_t c = 0; c < channels; ++c)
        channels_.push_back(std::make_unique<Channel>(*this, c));
}

std::vector<uint8_t> FifoController::TakeSent(uint32_t c) {
    Channel& ch = channel(c);
    std::vector<uint8_t> bytes(ch.transmit_.begin(), ch.transmit_.end());
    ch.transmit_.clear();
    // Emptying the FIFO frees space, which can bring the transmit status up.
    Update();
    return bytes;
}

void FifoController::Send(uint32_t c, const std::vector<uint8_t>& bytes) {
    Channel& ch = channel(c);
    ch.receive_.insert(ch.receive_.end(), bytes.begin(), bytes.end());
    Update();
}

// Each channel has four bits in a group's words, receive at bit 0 and transmit at bit 1: channel 2
// uses 0x100 and 0x200. w[0] enables and w[1] holds the status, which this function sets but never
// clears. A receive level of 0 turns the receive status off, while a transmit level of 0 is met at
// any fill.
void FifoController::Update() {
    bool any = false;
    for (uint32_t g = 0; g < groups_; ++g) {
        auto& w = windows_[g];
        for (uint32_t c = 0; c < channels_.size(); ++c) {
            const Channel& ch = *channels_[c];
            if (kCapacity - ch.transmit_.size() >= ch.transmitLevel_ && (w[0] & (2u << (4 * c))))
                w[1] |= 2u << (4 * c);
            if (ch.receive_.size() >= ch.receiveLevel_ && ch.receiveLevel_ &&
                (w[0] & (1u << (4 * c))))
                w[1] |= 1u << (4 * c);
        }
        any = any || (w[1] & w[0]) || (w[3] & w[2]);
    }
    interrupt_.Set(any);
}

uint32_t FifoController::Read(uint64_t offset) {
    if (offset == kCounts)
        return static_cast<uint32_t>(channels_.size()) << 4 | groups_;
    if (offset == kOptions)
        return options_;
    if (offset >= kWindow) {
        // Groups are 0x4000 apart: 0xC004 gives group 1, r 4, its first status word.
        const uint64_t g = (offset - kWindow) / kWindowStride,
                       r = (offset - kWindow) % kWindowStride;
        if (g < groups_ && r < 16 && r % 4 == 0)
            return windows_[g][r / 4];
    }
    Refuse(offset);
}

void FifoController::Write(uint64_t offset, uint32_t value) {
    if (offset == kOptions) {
        options_ = value;
        return;
    }
    if (offset >= kWindow) {
        const uint64_t g = (offset - kWindow) / kWindowStride,
                       r = (offset - kWindow) % kWindowStride;
        if (g < groups_ && r < 16 && r % 4 == 0) {
            if (r == 4 || r == 12)
                windows_[g][r / 4] &= ~value;  // Status words: written back to clear.
            else
                windows_[g][r / 4] = value;
            // Update sets a cleared status bit again if its condition still holds, so the firmware
            // must drain or fill the FIFO, or disable the bit, before clearing it.
            Update();
            return;
        }
    }
    Refuse(offset);
}

FifoController::Channel::Channel(FifoController& controller, uint32_t index)
    : Device(controller.name() + " channel " + std::to_string(index)), controller_(controller) {}

uint32_t FifoController::Channel::Read(uint64_t offset) {
    switch (offset) {
    case 0x0000:
        return transmitLevel_;
    case 0x0004:
        return receiveLevel_;
    case 0x000C:
        return notify_;
    case 0x0010:
    case 0x8010:
        return enable_;
    case 0x4014:
        return kCapacity - static_cast<uint32_t>(transmit_.size());
    case 0x402C:
        return static_cast<uint32_t>(receive_.size());
    case 0x4018:
    case 0x401C:
    case 0x4020:
    case 0x4028: {
        // The port chosen sets how many bytes are popped, 1 to 3 from 0x4018 up and 4 at 0x4028.
        // The oldest byte goes lowest: 0x11 then 0x22 read at 0x401C give 0x2211.
        const size_t n = offset == 0x4028 ? 4 : (offset - 0x4018) / 4 + 1;
        if (receive_.size() < n)
            Refuse(offset, "receive FIFO has fewer bytes");
        uint32_t word = 0;
        for (size_t i = 0; i < n; ++i) {
            word |= uint32_t{receive_.front()} << (8 * i);
            receive_.pop_front();
        }
        controller_.Update();
        return word;
    }
    default:
        Refuse(offset);
    }
}

void FifoController::Channel::Write(uint64_t offset, uint32_t value) {
    switch (offset) {
    case 0x0000:
        transmitLevel_ = value;
        break;
    case 0x0004:
        receiveLevel_ = value;
        break;
    case 0x000C:
        notify_ = value;
        break;
    case 0x0010:
    case 0x8010:
        enable_ = value;
        break;
    case 0x4004:
    case 0x4008:
    case 0x400C:
    case 0x4010: {
        // The port sets the byte count here too: 0x400C queues 3 bytes, lowest first. Room is
        // checked for all of them beforehand, so a refused write queues none.
        const size_t n = (offset - 0x4004) / 4 + 1;
        if (transmit_.size() + n > kCapacity)
            Refuse(offset, "transmit FIFO overrun");
        for (size_t i = 0; i < n; ++i)
            transmit_.push_back(static_cast<uint8_t>(value >> (8 * i)));
        break;
    }
    default:
        Refuse(offset);
    }
    // Needed for the levels as well as the data, since a new level can meet its condition at once.
    controller_.Update();
}

}  // namespace sim::kit
