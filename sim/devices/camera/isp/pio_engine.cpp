/*
 * Models a queued transfer engine: software loads address and window registers, then a command
 * word queues a copy or a packet stream, and one timer works through the queue in order. A command
 * takes effect only when its timer expires; it then leaves the queue, may advance the completion
 * count and raise the interrupt, and lets the next one start. Packets reach registers through
 * window bases, which must be set before the stream runs, while memory is accessed directly in
 * RAM.
 */
#include "sim/devices/camera/isp/pio_engine.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "sim/core/failure.h"

namespace sim::camera {
namespace {

enum : uint32_t {
    kInterruptStatus = 0x04,
    kInterruptEnable = 0x08,
    kStatus = 0x0C,
    kWindow0 = 0x24,
    kReserved0 = 0x34,
    kDestinationLow = 0x44,
    kDestinationHigh = 0x48,
    kSourceLow = 0x4C,
    kSourceHigh = 0x50,
    kCommand = 0x54,
};
enum : uint32_t { kUpdate = 0, kReadback = 2, kCopy = 4 };
constexpr uint32_t kDone = 1;  // interrupt cause: a notifying command finished

std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

PioEngine::PioEngine(std::string name, Clock& clock, Bus& bus, Line& interrupt)
    : Device(std::move(name)),
      bus_(bus),
      interrupt_(interrupt),
      timer_(clock, [this] { Finish(); }) {}

// 0 means no command is accepted, 1 that there is room behind pending work, 2 that the queue is
// empty. The running command stays at the front until it finishes, so it counts towards the depth.
uint32_t PioEngine::State() const {
    if (refuse_ || queue_.size() >= kQueueDepth) {
        return 0;
    }
    return queue_.empty() ? 2 : 1;
}

uint32_t PioEngine::Read(uint64_t offset) {
    switch (offset) {
    case kInterruptStatus:
        return interruptStatus_;
    case kInterruptEnable:
        return interruptEnable_;
    case kStatus:
        // The completion count sits in bits 16-21: a count of five with an idle, accepting engine
        // reads 0x50002.
        return State() | (completions_ % 64) << 16;
    case kDestinationLow:
    case kDestinationHigh:
        return destination_[(offset - kDestinationLow) / 4];
    case kSourceLow:
    case kSourceHigh:
        return source_[(offset - kSourceLow) / 4];
    case kCommand:
        return command_ & ~1u;
    default:
        if (offset >= kWindow0 && offset < kReserved0 && offset % 4 == 0) {
            return windows_[(offset - kWindow0) / 4];
        }
        if (offset >= kReserved0 && offset < kDestinationLow && offset % 4 == 0) {
            return reserved_[(offset - kReserved0) / 4];
        }
        Refuse(offset);
    }
}

void PioEngine::Write(uint64_t offset, uint32_t value) {
    switch (offset) {
    case kInterruptStatus:
        // A one clears its cause and a zero leaves it pending. The line depends on status and
        // enable together, so a change to either recomputes it.
        interruptStatus_ &= ~value;
        UpdateLine();
        return;
    case kInterruptEnable:
        interruptEnable_ = value & 0x3F;
        UpdateLine();
        return;
    case kDestinationLow:
    case kDestinationHigh:
        destination_[(offset - kDestinationLow) / 4] = value;
        return;
    case kSourceLow:
    case kSourceHigh:
        source_[(offset - kSourceLow) / 4] = value;
        return;
    case kCommand: {
        command_ = value;
        if (!(value & 1)) {
            return;
        }
        if (State() == 0) {
            Refuse(offset, "command given while the engine accepts none");
        }
        // For example, 0x1019 has the go bit set and decodes as kind 4 (copy), notify on, length
        // 0x10. The addresses are captured here, so software can reload those registers for the
        // next command while this one waits.
        const Command command{(value >> 1) & 7, ((value >> 4) & 1) != 0, (value >> 8) & 0x3FFFFF,
                              uint64_t{source_[1]} << 32 | source_[0],
                              uint64_t{destination_[1]} << 32 | destination_[0]};
        if (command.kind != kUpdate && command.kind != kReadback && command.kind != kCopy) {
            Refuse(offset, "command of unknown kind " + std::to_string(command.kind));
        }
        queue_.push_back(command);
        // With more than one entry, an earlier command is running or stalled, and Finish or Stall
        // gets to this one in turn.
        if (queue_.size() == 1) {
            StartNext();
        }
        return;
    }
    default:
        if (offset >= kWindow0 && offset < kReserved0 && offset % 4 == 0) {
            windows_[(offset - kWindow0) / 4] = value;
            return;
        }
        if (offset >= kReserved0 && offset < kDestinationLow && offset % 4 == 0) {
            reserved_[(offset - kReserved0) / 4] = value;
            return;
        }
        Refuse(offset);
    }
}

// A stall does not stop a timer already running: that command still finishes and the next one
// waits. Releasing the stall checks the timer so that a command in progress is not started twice.
void PioEngine::Stall(bool on) {
    stall_ = on;
    if (!on && !queue_.empty() && !timer_.running()) {
        StartNext();
    }
}

void PioEngine::StartNext() {
    if (queue_.empty() || stall_) {
        return;
    }
    const Command& command = queue_.front();
    // A copy's length is in bytes and a stream's in words, so a 64-byte copy and a 16-word stream
    // take equally long.
    const uint64_t words = command.kind == kCopy ? command.length / 4 : command.length;
    timer_.Start(kStartTime + kWordTime * words);
}

void PioEngine::Finish() {
    // Taken by value, because notify is still needed after pop_front has destroyed the queued
    // element.
    const Command command = queue_.front();
    Execute(command);
    queue_.pop_front();
    done_++;
    if (command.notify) {
        completions_ = (completions_ + 1) % 64;
        // When interrupts are lost the completion count still advances, so polling the status
        // register shows the completion.
        if (!loseInterrupts_) {
            interruptStatus_ |= kDone;
        }
        UpdateLine();
    }
    StartNext();
}

void PioEngine::UpdateLine() {
    interrupt_.Set((interruptStatus_ & interruptEnable_) != 0);
}

uint32_t* PioEngine::Memory(uint64_t address, uint64_t bytes) {
    uint8_t* found = bus_.Find(address, bytes);
    if (found == nullptr || address % 4 != 0) {
        Fail(name() + ": " + std::to_string(bytes) + " bytes of memory at " + Hex(address) +
             " lie outside RAM");
    }
    return reinterpret_cast<uint32_t*>(found);
}

// Bases are held in 16-byte units: base 0x1000 with offset 0x20 gives 0x10020. Zero means unset,
// so no window can start at address 0.
uint64_t PioEngine::WindowAddress(unsigned window, uint64_t offset) const {
    if (windows_[window] == 0) {
        Fail(name() + ": window " + std::to_string(window) + " used before its base was set");
    }
    return (uint64_t{windows_[window]} << 4) + offset;
}

void PioEngine::Execute(const Command& command) {
    if (command.kind == kCopy) {
        uint32_t* from = Memory(command.source, command.length);
        uint32_t* to = Memory(command.destination, command.length);
        // The two ranges may overlap, which memcpy would not allow.
        std::memmove(to, from, command.length);
        return;
    }
    RunPackets(command);
}

void PioEngine::RunPackets(const Command& command) {
    const uint32_t* stream = Memory(command.source, uint64_t{command.length} * 4);
    uint32_t at = 0;
    while (at < command.length) {
        const uint32_t header = stream[at];
        // Low bits 111 mark a four-word generic packet; any other value is a classic packet, a
        // header followed by its data words.
        if ((header & 7) == 7) {
            if (at + 4 > command.length) {
                Fail(name() + ": generic packet cut short at word " + std::to_string(at));
            }
            Generic(stream + at, command.kind == kUpdate);
            at += 4;
            continue;
        }
        if (command.kind != kUpdate) {
            Fail(name() + ": classic packet in a read-back stream");
        }
        // Header 0x40080011 gives 3 data words, window 1, offset 0x10 and advance on, so the words
        // land at offsets 0x10, 0x14 and 0x18 and the packet takes 4 stream words.
        const uint32_t count = ((header >> 18) & 0xFFF) + 1;
        const unsigned window = header >> 31 ? 2 : (header >> 30) & 1;
        const bool advance = header & 1;
        if (at + 1 + count > command.length) {
            Fail(name() + ": packet of " + std::to_string(count) + " words runs past the stream");
        }
        uint64_t address = WindowAddress(window, header & 0x3FFFC);
        for (uint32_t i = 0; i < count; i++) {
            bus_.Write(address, stream[at + 1 + i], 4);
            wordsWritten_++;
            if (advance) {
                address += 4;
            }
        }
        at += 1 + count;
    }
}

void PioEngine::Generic(const uint32_t* w, bool update) {
    const bool advanceA = (w[0] >> 14) & 1;
    const bool advanceB = (w[0] >> 15) & 1;
    const bool registerA = (w[0] >> 16) & 1;
    const bool registerB = (w[0] >> 17) & 1;
    const uint32_t windowA = (w[0] >> 18) & 7;
    const uint32_t windowB = (w[0] >> 21) & 7;
    // Both addresses are 36 bits wide and share w[1]: with 0x40 in the top byte of w[0], w[1] =
    // 0x80000012 and w[2] = 0x300, a is 0x1240 and b is 0x3008.
    const uint64_t a = (w[0] >> 24) | (uint64_t{w[1] & 0x0FFFFFFF} << 8);
    const uint64_t b = (w[1] >> 28) | (uint64_t{w[2]} << 4);
    const uint32_t bytes = w[3];
    if (bytes % 4 != 0) {
        Fail(name() + ": generic packet of " + std::to_string(bytes) + " bytes");
    }
    struct Side {
        bool isRegister;
        uint32_t window;
        uint64_t address;
        bool advance;
    };
    auto resolve = [&](bool isRegister, uint32_t window, uint64_t address, bool advance) {
        if (!isRegister) {
            if (window != 4) {
                Fail(name() + ": memory side of a generic packet without the memory window");
            }
            return Side{false, 0, address, advance};
        }
        const unsigned index = window == 0 ? 0 : window == 1 ? 1 : window == 2 ? 2 : 3;
        if (index == 3) {
            Fail(name() + ": register side of a generic packet in window code " +
                 std::to_string(window));
        }
        return Side{true, index, WindowAddress(index, address), advance};
    };
    Side from = resolve(registerA, windowA, a, advanceA);
    Side to = resolve(registerB, windowB, b, advanceB);
    // Side A is the source of an update; a read-back uses the same packet layout with the data
    // flowing from B to A.
    if (!update) {
        std::swap(from, to);
    }
    const uint32_t words = bytes / 4;
    // A side that does not advance uses the same word throughout, so only 4 bytes of it have to
    // lie in RAM.
    uint32_t* fromMemory =
        from.isRegister ? nullptr : Memory(from.address, from.advance ? bytes : 4);
    uint32_t* toMemory = to.isRegister ? nullptr : Memory(to.address, to.advance ? bytes : 4);
    for (uint32_t i = 0; i < words; i++) {
        const uint64_t fromAt = from.address + (from.advance ? 4 * i : 0);
        const uint64_t toAt = to.address + (to.advance ? 4 * i : 0);
        const uint32_t value = from.isRegister ? static_cast<uint32_t>(bus_.Read(fromAt, 4))
                                               : fromMemory[from.advance ? i : 0];
        if (to.isRegister) {
            bus_.Write(toAt, value, 4);
            wordsWritten_++;
        } else {
            toMemory[to.advance ? i : 0] = value;
        }
    }
}

}  // namespace sim::camera
