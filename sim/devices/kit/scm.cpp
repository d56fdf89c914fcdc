/*
 * Runs bus programs for a set of channels and stores what they read as samples in rings in memory.
 * A register write passes through Decode to ChannelWritten, which may run the channel at once or
 * let Schedule start its timer, whose expiry calls Run and then Schedule again. Run fetches the
 * program, hands it to engine_, appends one sample to the ring and sets the channel's event bits,
 * which Update turns into the two event lines. The reader makes room by advancing the read pointer
 * and clears events by writing ones to the status registers.
 */
#include "sim/devices/kit/scm.h"

#include <cstring>

namespace sim::kit {
namespace {
// Global registers.
constexpr uint64_t kGlobalControl = 0x000;
constexpr uint64_t kErrorInformation = 0x00c;
constexpr uint64_t kEventBStatus = 0x014;
constexpr uint64_t kEventAStatus = 0x018;
constexpr uint64_t kCurrentChannel = 0x020;
constexpr uint32_t kEnable = 1u << 0;
constexpr uint32_t kIdle = 1u << 4;
constexpr uint32_t kResetRequest = 1u << 8;
constexpr uint32_t kHalted = (1u << 24) | (1u << 28);

// Channel registers.
constexpr uint64_t kChannelBase = 0x100;
constexpr uint64_t kChannelStride = 0x80;
constexpr uint64_t kChannelSize = 0x58;
constexpr uint64_t kControl = 0x00;
constexpr uint64_t kConfiguration = 0x0c;
constexpr uint64_t kLastRun = 0x14;
constexpr uint64_t kPeriod = 0x1c;
constexpr uint64_t kProgram = 0x28;
constexpr uint64_t kProgramLength = 0x30;
constexpr uint64_t kRing = 0x34;
constexpr uint64_t kElements = 0x3c;
constexpr uint64_t kWritePointer = 0x40;
constexpr uint64_t kReadPointer = 0x48;
constexpr uint64_t kRingSize = 0x50;

constexpr uint32_t kRun = 1u << 0;
constexpr uint32_t kChannelIdle = 1u << 1;
constexpr uint32_t kTriggered = 1u << 2;
constexpr uint32_t kSinglePending = 1u << 4;
constexpr uint32_t kSourceB = 1u << 6;
constexpr uint32_t kSourceA = 1u << 8;
constexpr uint32_t kOverflow = 1u << 10;
constexpr uint32_t kFull = 1u << 11;
constexpr uint32_t kTimestamped = 1u << 0;
constexpr uint32_t kPeriodEnable = 1u << 31;
constexpr uint32_t kPeriodMask = (1u << 30) - 1;
constexpr uint32_t kRestartReceive = 1u << 20;
constexpr uint32_t kElementsMask = 0xFFFF;
constexpr uint32_t kLengthMask = 0xFFFFF;

}  // namespace

Scm::Scm(std::string name, Clock& clock, Bus& memory, std::function<uint64_t()> counter,
         BusEngine engine, unsigned channels)
    : Device(std::move(name)),
      memory_(memory),
      counter_(std::move(counter)),
      engine_(std::move(engine)),
      channelCount_(channels) {
    global_[kGlobalControl / 4] = kIdle;
    for (unsigned c = 0; c < kChannels; ++c) {
        channels_[c].registers[kControl / 4] = kChannelIdle;
        // Schedule follows Run so that the registers are looked at anew before each further
        // interval; a channel switched off meanwhile stops here.
        channels_[c].period = std::make_unique<Timer>(clock, [this, c] {
            Run(c);
            Schedule(c);
        });
    }
}

bool Scm::Decode(uint64_t offset, unsigned* channel, uint64_t* inner) const {
    if (offset < kChannelBase)
        return false;
    // Channels sit 0x80 apart but use only the first 0x58 bytes; the gap is refused. Offset 0x1C0
    // is channel 1, inner offset 0x40, its write pointer.
    const uint64_t c = (offset - kChannelBase) / kChannelStride;
    *inner = (offset - kChannelBase) % kChannelStride;
    if (c >= channelCount_ || *inner >= kChannelSize)
        Refuse(offset, "no such channel register");
    *channel = static_cast<unsigned>(c);
    return true;
}

uint64_t Scm::Reg64(unsigned c, uint64_t offset) {
    return uint64_t{Reg(c, offset + 4)} << 32 | Reg(c, offset);
}

void Scm::SetReg64(unsigned c, uint64_t offset, uint64_t value) {
    Reg(c, offset) = static_cast<uint32_t>(value);
    Reg(c, offset + 4) = static_cast<uint32_t>(value >> 32);
}

uint32_t Scm::Read(uint64_t offset) {
    if (offset % 4)
        Refuse(offset, "unaligned");
    unsigned c;
    uint64_t inner;
    if (Decode(offset, &c, &inner))
        return Reg(c, inner);
    if (offset >= 0x30)
        Refuse(offset, "no such register");
    // The event status words live in members of their own, so they must be caught before the
    // general read of global_.
    if (offset == kEventAStatus)
        return eventAStatus_;
    if (offset == kEventBStatus)
        return eventBStatus_;
    return global_[offset / 4];
}

void Scm::Write(uint64_t offset, uint32_t value) {
    if (offset % 4)
        Refuse(offset, "unaligned");
    unsigned c;
    uint64_t inner;
    if (Decode(offset, &c, &inner)) {
        // These belong to the sequencer. A driver can move the write pointer only by restarting
        // the ring with kRestartReceive.
        if (inner == kWritePointer || inner == kWritePointer + 4 || inner == kLastRun ||
            inner == kLastRun + 4)
            Refuse(offset, "read-only");
        // The old value lets ChannelWritten tell a newly set request bit from one that was already
        // there.
        const uint32_t old = Reg(c, inner);
        Reg(c, inner) = value;
        ChannelWritten(c, inner, old);
        return;
    }
    if (offset >= 0x30 || offset == kErrorInformation || offset == kErrorInformation + 4 ||
        offset == kCurrentChannel)
        Refuse(offset, "not writable");
    if (offset == kEventAStatus) {
        eventAStatus_ &= ~value;
    } else if (offset == kEventBStatus) {
        eventBStatus_ &= ~value;
    } else if (offset == kGlobalControl) {
        // A reset request is taken at once: the channels stop and the engine goes idle.
        global_[0] = (value & ~kIdle) | kIdle;
        if (value & kResetRequest)
            for (unsigned ch = 0; ch < channelCount_; ++ch)
                channels_[ch].period->Stop();
    } else {
        global_[offset / 4] = value;
    }
    Update();
}

void Scm::ChannelWritten(unsigned c, uint64_t inner, uint32_t old) {
    // Restarting puts the write pointer at the ring's base, so the driver must write the base
    // first. For an empty ring the read pointer then belongs on the last word of the ring, since
    // it names the last word consumed. The request bit clears itself.
    if (inner == kElements && (Reg(c, kElements) & kRestartReceive)) {
        SetReg64(c, kWritePointer, Reg64(c, kRing));
        Reg(c, kControl) &= ~(kFull | kOverflow);
        Reg(c, kElements) &= ~kRestartReceive;
        return;
    }
    if (inner == kControl) {
        Reg(c, kControl) |= kChannelIdle;  // Runs take no time here: a channel is always idle.
        const uint32_t now = Reg(c, kControl);
        // With kTriggered set, any write carrying kSinglePending runs the channel once; without
        // it, only a write that newly sets the bit does. The bit is dropped below after the run,
        // so the next request counts as new.
        if ((now & kRun) && (now & kSinglePending) &&
            ((now & kTriggered) || !(old & kSinglePending)))
            Run(c);
        if ((now & kSinglePending) && (now & kRun))
            Reg(c, kControl) &= ~kSinglePending;
        Schedule(c);
        return;
    }
    if (inner == kPeriod)
        Schedule(c);
    if ((inner == kReadPointer || inner == kReadPointer + 4) && (Reg(c, kControl) & kFull)) {
        // The driver consumed: the ring is no longer full.
        int64_t held =
            (static_cast<int64_t>(Reg64(c, kWritePointer) - Reg64(c, kReadPointer)) / 4 - 1) %
            Reg(c, kRingSize);
        // Only zero matters here, so a negative remainder needs no correction. Zero means the read
        // pointer still stands where it was when the ring filled, and the ring stays full.
        if (held != 0)
            Reg(c, kControl) &= ~kFull;
    }
}

void Scm::Schedule(unsigned c) {
    const uint32_t control = Reg(c, kControl);
    const uint32_t period = Reg(c, kPeriod);
    // Setting the global enable starts no timer by itself: this test runs on a channel's control
    // or period write, so the global enable has to come first. A period of 0 counts as off.
    // 0x80000064 means every 100 microseconds.
    const bool periodic = (control & kRun) && !(control & kTriggered) && (period & kPeriodEnable) &&
                          (period & kPeriodMask) && (global_[0] & kEnable) &&
                          !(global_[0] & kHalted);
    if (!periodic) {
        channels_[c].period->Stop();
        return;
    }
    // A running timer is left alone, so rewriting the registers does not restart the interval
    // under way.
    if (!channels_[c].period->running())
        channels_[c].period->Start(Microseconds(period & kPeriodMask));
}

void Scm::Run(unsigned c) {
    // A stalled sequencer leaves no trace of the run: no count, no time, no sample and no event.
    // The timer callback still reschedules.
    if (stalled_)
        return;
    Channel& ch = channels_[c];
    ++ch.runs;
    // The counter is read once, so the last-run register and the sample's timestamp agree.
    const uint64_t ticks = counter_();
    SetReg64(c, kLastRun, ticks);
    global_[kCurrentChannel / 4] = (1u << 31) | c;

    const uint32_t length = Reg(c, kProgramLength) & kLengthMask;
    std::vector<uint32_t> program(length);
    // An empty program reads no memory, but the engine is still called with it.
    if (length)
        std::memcpy(program.data(), memory_.Bytes(Reg64(c, kProgram), 4 * uint64_t{length}).data(),
                    4 * uint64_t{length});
    std::vector<uint32_t> elements;
    if (!engine_(program, &elements)) {
        global_[kCurrentChannel / 4] = 0;
        return;  // The bus has told its controller; the sequencer stores nothing.
    }
    global_[kCurrentChannel / 4] = 0;

    const uint32_t perSample = Reg(c, kElements) & kElementsMask;
    const bool stamped = Reg(c, kConfiguration) & kTimestamped;
    std::vector<uint32_t> sample;
    if (stamped) {
        // The timestamp goes in as two words, high word first and cut to its low 29 bits.
        sample.push_back(static_cast<uint32_t>(ticks >> 32) & 0x1FFFFFFF);
        sample.push_back(static_cast<uint32_t>(ticks));
    }
    // Every sample of a channel has the same length whatever the program returned: with perSample
    // 4, three values gain a 0 and five lose the last. A timestamp adds two words to that.
    elements.resize(perSample);
    sample.insert(sample.end(), elements.begin(), elements.end());

    const uint32_t size = Reg(c, kRingSize);
    const uint64_t base = Reg64(c, kRing);
    // Without a ring the program has still run on the bus, but nothing is stored and no event is
    // raised.
    if (!size || !base)
        return;
    const uint64_t write = Reg64(c, kWritePointer);
    const uint64_t read = Reg64(c, kReadPointer);
    // Words held: the write pointer is the next word, the read pointer the last word consumed.
    int64_t held = (static_cast<int64_t>(write - read) / 4 - 1) % size;
    // The remainder takes the sign of the dividend. In a ring of 8 with the write pointer at word
    // 2 and the read pointer at word 7, (2 - 7 - 1) % 8 is -6, and adding 8 gives the 2 words
    // held, 0 and 1.
    if (held < 0)
        held += size;
    // An empty and a full ring give the same pointer distance; kFull is what tells them apart.
    if (held == 0 && (Reg(c, kControl) & kFull))
        held = size;
    // A sample is stored whole or not at all: with 6 of 8 words held, a sample of 3 is dropped,
    // the pointers stay and no event is raised.
    if (uint64_t(held) + sample.size() > size) {
        Reg(c, kControl) |= kOverflow;
        return;
    }
    // The write pointer must already lie inside the ring, as a restart leaves it; the first index
    // is not reduced by the ring size.
    uint64_t at = (write - base) / 4;
    for (uint32_t word : sample) {
        // Copied word by word because a sample may run past the ring's end and continue at its
        // base.
        std::memcpy(memory_.Bytes(base + 4 * at, 4).data(), &word, 4);
        at = (at + 1) % size;
    }
    // Moved only after all words are in memory, so the pointer never covers words not yet stored.
    SetReg64(c, kWritePointer, base + 4 * at);
    if (uint64_t(held) + sample.size() == size)
        Reg(c, kControl) |= kFull;

    // Each channel owns every second bit, so channel 3 sets 0x40. Only a stored sample gets this
    // far.
    if (Reg(c, kControl) & kSourceA)
        eventAStatus_ |= 1u << (2 * c);
    if (Reg(c, kControl) & kSourceB)
        eventBStatus_ |= 1u << (2 * c);
    Update();
}

void Scm::Update() {
    eventA_.Set(eventAStatus_ != 0);
    eventB_.Set(eventBStatus_ != 0);
}

}  // namespace sim::kit
