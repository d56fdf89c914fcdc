/*
 * Simulates one I2C bridge whose low- and high-priority command FIFOs share a single wire. Bytes
 * written to a command port gather until they make a whole command; Schedule then moves it to
 * inFlight_ and starts a timer for its time on the wire. When that ends, Finish carries the
 * transfer out on the bus, keeps what was read, sends the messages and schedules the next command.
 * A transfer that is not acknowledged blocks its FIFO until FIFO control skips or clears it.
 */
#include "sim/devices/camera/merlin_bridge.h"

namespace sim::camera {
namespace {

// Register offsets within a bridge's page, spelled here and not taken from the driver.
constexpr uint8_t kControl = 0x00;
constexpr uint8_t kConfig2 = 0x0B;
constexpr uint8_t kLowWriteOccupancy = 0x11;
constexpr uint8_t kHighWriteOccupancy = 0x12;
constexpr uint8_t kLowReadOccupancy = 0x13;
constexpr uint8_t kHighReadOccupancy = 0x14;
constexpr uint8_t kNackInfo0 = 0x15;
constexpr uint8_t kNackInfo1 = 0x16;
constexpr uint8_t kFifoControl = 0x17;
constexpr uint8_t kBusy = 0x19;
constexpr uint8_t kLastInterruptId = 0x1A;  // LP, then HP.
constexpr uint8_t kLastCommand = 0x1C;
constexpr uint8_t kDone = 0x1D;  // LP, then HP.
constexpr uint8_t kError0 = 0x1F;
constexpr uint8_t kLowCommandPort = 0xE0;
constexpr uint8_t kLowReadPort = 0xE2;

constexpr uint8_t kRun = 1;
constexpr uint8_t kNotify = 0x01;
// How often a bridge held by a stuck clock looks at the bus again.
constexpr sim::Time kStuckPoll = sim::Microseconds(100);

struct Timing {
    uint32_t hz;
    std::array<uint8_t, 5> config;
};
// The five bytes are compared as a set with the registers from kConfig2 on, and the middle entry
// is what Reset loads.
constexpr std::array<Timing, 3> kTimings{{
    {100'000, {0x5A, 0x5A, 0x3A, 0x3B, 0xBA}},
    {400'000, {0x15, 0x19, 0x16, 0x3D, 0x66}},
    {1'000'000, {0x08, 0x0A, 0x05, 0x37, 0x44}},
}};

bool IsRead(uint8_t address) {
    return (address & 1) != 0;
}

}  // namespace

MerlinBridge::MerlinBridge(Clock& clock, I2cBus& bus, unsigned index, unsigned idBits,
                           RaiseInterrupt raise)
    : bus_(bus),
      index_(index),
      idBits_(idBits),
      raise_(std::move(raise)),
      wire_(clock, [this] { Finish(); }),
      messageTimer_(clock, [this] {
          const unsigned number = messages_.front().second;
          messages_.pop_front();
          if (!messages_.empty()) {
              messageTimer_.StartAt(messages_.front().first);
          }
          // Raised last, because the handler may lead back into Send, which must find the queue
          // advanced and the timer armed for the next message.
          raise_(number);
      }) {
    Reset();
}

void MerlinBridge::Reset() {
    wire_.Stop();
    messageTimer_.Stop();
    messages_.clear();
    inFlight_.clear();
    for (Lane& lane : lanes_) {
        lane.commands.clear();
        lane.received.clear();
        lane.failed = false;
    }
    registers_.fill(0);
    for (size_t i = 0; i < 5; i++) {
        registers_[kConfig2 + i] = kTimings[1].config[i];
    }
    nackEvent_ = false;
}

// Returns 0 when the registers match no entry in full, for instance halfway through a change of
// speed; Schedule then falls back on 100 kHz.
uint32_t MerlinBridge::speedHz() const {
    for (const Timing& timing : kTimings) {
        bool same = true;
        for (size_t i = 0; i < 5; i++) {
            same = same && registers_[kConfig2 + i] == timing.config[i];
        }
        if (same) {
            return timing.hz;
        }
    }
    return 0;
}

// Gives the length of the first command, or 0 while it is incomplete. A command is a header, a
// count, an address and, for a write, count bytes of data: a write of 2 takes 5 bytes, a read
// takes 3 whatever its count.
size_t MerlinBridge::CommandLength(const Lane& lane) {
    if (lane.commands.size() < 3) {
        return 0;
    }
    const size_t length = IsRead(lane.commands[2]) ? 3 : 3 + size_t{lane.commands[1]};
    return lane.commands.size() >= length ? length : 0;
}

uint8_t MerlinBridge::Read(uint8_t offset) {
    const auto clamp = [](size_t n) { return static_cast<uint8_t>(n > 0xFF ? 0xFF : n); };
    // The command on the wire still counts as held until it is done.
    const auto held = [this](Priority priority) {
        return lanes_[priority].commands.size() + (current_ == priority ? inFlight_.size() : 0);
    };
    switch (offset) {
    case kLowWriteOccupancy:
        return clamp(held(kLow));
    case kHighWriteOccupancy:
        return clamp(held(kHigh));
    case kLowReadOccupancy:
        return clamp(lanes_[kLow].received.size());
    case kHighReadOccupancy:
        return clamp(lanes_[kHigh].received.size());
    case kBusy:
        return wire_.running() ? 1 : 0;
    case kLowReadPort:
    case kLowReadPort + 1: {
        Lane& lane = lanes_[offset - kLowReadPort];
        // Each read of the port takes a byte out of the FIFO; an empty one gives 0.
        if (lane.received.empty()) {
            return 0;
        }
        const uint8_t byte = lane.received.front();
        lane.received.pop_front();
        return byte;
    }
    default:
        return offset < registers_.size() ? registers_[offset] : 0;
    }
}

void MerlinBridge::Write(uint8_t offset, uint8_t value, bool unlocked) {
    if (offset == kLowCommandPort || offset == kLowCommandPort + 1) {
        const auto priority = static_cast<Priority>(offset - kLowCommandPort);
        Lane& lane = lanes_[priority];
        // Logged ahead of the depth check, so the log also holds bytes lost to overflow.
        lane.log.push_back(value);
        if (lane.commands.size() >= (priority == kLow ? kLowDepth : kHighDepth)) {
            // An overflow loses the byte, and says so.
            registers_[kError0] |= 1;
            raise_(26 + index_);
            return;
        }
        lane.commands.push_back(value);
        // Called for each byte, but does nothing until the byte completes a command.
        Schedule();
        return;
    }
    // Recorded before the checks, so writes that are then ignored show up too.
    registerWrites_.emplace_back(offset, value);
    if (offset >= registers_.size() || (IsProtected(offset) && !unlocked)) {
        return;
    }
    switch (offset) {
    // These values are worked out on reading, so a write to them has no effect.
    case kLowWriteOccupancy:
    case kHighWriteOccupancy:
    case kLowReadOccupancy:
    case kHighReadOccupancy:
    case kBusy:
        return;
    case kFifoControl:
        FifoControl(value);
        return;
    default:
        registers_[offset] = value;
        // Commands may have been queued before the bridge was set running, and this starts them.
        if (offset == kControl) {
            Schedule();
        }
        return;
    }
}

// After a failure this frees the FIFO, and also removes the partner read if dropPartner is set.
// Without a failure it removes the first waiting command, or all bytes if they do not yet make a
// whole one.
void MerlinBridge::Skip(Lane& lane) {
    const bool failed = lane.failed;
    lane.failed = false;
    if (failed && !lane.dropPartner) {
        return;  // The command that failed is already gone.
    }
    lane.dropPartner = false;
    const size_t length = CommandLength(lane);
    lane.commands.erase(
        lane.commands.begin(),
        lane.commands.begin() + static_cast<long>(length != 0 ? length : lane.commands.size()));
}

void MerlinBridge::FifoControl(uint8_t value) {
    switch (value) {
    case 0xFD:
        // Stopping the wire keeps the command in flight from ever reaching the bus.
        wire_.Stop();
        inFlight_.clear();
        for (Lane& lane : lanes_) {
            lane.commands.clear();
            lane.received.clear();
            lane.failed = false;
            lane.dropPartner = false;
        }
        break;
    case 0x1D:
    case 0x4D: {
        // Skips the command that was not acknowledged, or else empties the FIFO.
        Lane& lane = lanes_[value == 0x1D ? kLow : kHigh];
        if (lane.failed) {
            Skip(lane);
        } else {
            lane.commands.clear();
            lane.dropPartner = false;
        }
        break;
    }
    case 0x15:
    case 0x45:
        Skip(lanes_[value == 0x15 ? kLow : kHigh]);
        break;
    case 0x0D:
    case 0x2D:
        lanes_[kLow].received.clear();
        break;
    case 0x8D:
    case 0xAD:
        lanes_[kHigh].received.clear();
        break;
    default:
        break;
    }
    // The FIFO may have just been unblocked, and its next command would otherwise wait for another
    // write.
    Schedule();
}

void MerlinBridge::Schedule() {
    if (wire_.running() || registers_[kControl] != kRun) {
        return;
    }
    // The high FIFO is looked at first each time, so low commands wait while it has a complete
    // one. A failed or incomplete FIFO is passed over and does not hold up the other.
    for (Priority priority : {kHigh, kLow}) {
        const Lane& lane = lanes_[priority];
        const size_t length = CommandLength(lane);
        if (lane.failed || length == 0) {
            continue;
        }
        current_ = priority;
        // The command leaves its FIFO before it runs, which is why occupancy adds inFlight_ and
        // why Skip finds a failed command already gone.
        inFlight_.assign(lane.commands.begin(), lane.commands.begin() + static_cast<long>(length));
        lanes_[priority].commands.erase(
            lanes_[priority].commands.begin(),
            lanes_[priority].commands.begin() + static_cast<long>(length));
        // Address and bytes, nine clocks each, with a start and a stop.
        const size_t bytes = 1 + inFlight_[1];
        const uint32_t hz = speedHz() != 0 ? speedHz() : 100'000;
        // A transfer of 2 bytes has 3 with its address, so 3 * 9 + 2 = 29 clocks, or 72.5
        // microseconds at 400 kHz.
        wire_.Start(Nanoseconds(static_cast<int64_t>((bytes * 9 + 2) * 1'000'000'000ull / hz)));
        return;
    }
}

void MerlinBridge::Send(unsigned number) {
    if (messageLatency_ == 0) {
        raise_(number);
        return;
    }
    messages_.emplace_back(messageTimer_.clock().now() + messageLatency_, number);
    // A running timer is already set for an earlier message, and its callback arms the next one.
    if (!messageTimer_.running()) {
        messageTimer_.StartAt(messages_.front().first);
    }
}

void MerlinBridge::Finish() {
    if (inFlight_.empty()) {
        Schedule();
        return;
    }
    // The command stays in inFlight_ and the timer runs again, so the bridge goes on reading as
    // busy.
    if (bus_.stuck().high()) {
        wire_.Start(kStuckPoll);
        return;
    }
    Lane& lane = lanes_[current_];
    std::vector<uint8_t> command;
    // Empties inFlight_, so the command no longer counts as held.
    command.swap(inFlight_);
    const uint8_t header = command[0];
    const uint8_t count = command[1];
    const uint8_t address = command[2];
    const uint8_t id = IdOf(header);
    const uint8_t hp = current_ == kHigh ? 0x80 : 0;
    bool acknowledged = false;
    if (IsRead(address)) {
        std::vector<uint8_t> data(count);
        // Bit 0 of the address byte is the direction, and the bus takes the seven bits above it:
        // 0xEB is a read from 0x75.
        acknowledged = bus_.Read(static_cast<uint8_t>(address >> 1), data);
        if (acknowledged) {
            lane.received.insert(lane.received.end(), data.begin(), data.end());
        }
    } else {
        const std::vector<uint8_t> data(command.begin() + 3, command.end());
        acknowledged = bus_.Write(static_cast<uint8_t>(address >> 1), data);
    }
    registers_[kLastCommand] = static_cast<uint8_t>(id | hp);
    if (!acknowledged) {
        // The FIFO stops until the firmware skips the command; a register address takes its read
        // along.
        lane.failed = true;
        // The partner is a read from the same device that is already waiting whole behind a write
        // without notification, such as 0xEB after 0xEA. The length test comes first so that
        // commands[2] exists.
        lane.dropPartner = !IsRead(address) && (header & kNotify) == 0 &&
                           CommandLength(lane) == 3 && lane.commands[2] == (address | 1);
        // Filled in before Send, since with no latency the handler runs at once and may read these
        // registers.
        registers_[kNackInfo0] = 0x80;
        registers_[kNackInfo1] = static_cast<uint8_t>(id | hp);
        nackEvent_ = true;
        Send(kNackMessage);
        return;
    }
    if (header & kNotify) {
        registers_[kLastInterruptId + current_] = id;
        // Bridge 1 reports 23 for a high command and 31 for a low one.
        Send(current_ == kHigh ? 22 + index_ : 30 + index_);
    }
    // Done is set only once nothing is left in this FIFO, not even part of a command.
    if (lane.commands.empty()) {
        registers_[kDone + current_] = 1;
    }
    Schedule();
}

}  // namespace sim::camera
