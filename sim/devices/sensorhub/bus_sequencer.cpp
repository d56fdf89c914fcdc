/*
 * Runs each channel's program of bus words on the attached SPI chips or I2C controller and puts
 * the answers in a ring in memory. A single-run request, the interval timer and a GPIO edge all
 * lead to Run, provided that the channel's run bit is still set when the moment comes. RunFrom
 * then fetches the program, drives the bus, hands the results to Store and counts towards the next
 * event. A run finishes inside one call, so registers are never seen halfway through it. Software
 * has to set the program, the ring and the global enable before a run can deliver anything.
 */
#include "sim/devices/sensorhub/bus_sequencer.h"

#include <cstring>

#include "sim/core/failure.h"

namespace sim::sensorhub {

namespace {

constexpr uint32_t kEnable = 1u << 0, kIdle = 1u << 4, kResetRequest = 1u << 8;
constexpr uint32_t kRun = 1u << 0, kChannelIdle = 1u << 1, kTriggered = 1u << 2,
                   kSinglePending = 1u << 4, kSourceB = 1u << 6, kOverflow = 1u << 10,
                   kFull = 1u << 11;
constexpr uint32_t kTimestamps = 1u << 0, kRisingTrigger = 1u << 3, kTriggerEnable = 1u << 31;
constexpr uint32_t kPeriodOn = 1u << 31;
constexpr uint32_t kRestartRing = 1u << 20;
// Delay before a single or an edge-triggered run. Both test the channel's control bits again when
// it ends, so software can still withdraw the run; interval runs start without it.
constexpr Time kRunLatency = Microseconds(2);

}  // namespace

BusSequencer::BusSequencer(std::string name, Clock& clock, Bus& memory, Kind kind)
    : Device(std::move(name)), clock_(clock), memory_(memory), kind_(kind) {
    for (uint32_t c = 0; c < kChannels; ++c) {
        // The interval goes on while its on bit is set, even if the run bit is clear: that tick is
        // skipped and the next one is scheduled all the same.
        channels_[c].periodic = std::make_unique<Timer>(clock_, [this, c] {
            Channel& ch = channels_[c];
            if ((ch.period & kPeriodOn) && (ch.control & kRun))
                Run(c);
            SchedulePeriod(c);
        });
        channels_[c].single = std::make_unique<Timer>(clock_, [this, c] {
            Channel& ch = channels_[c];
            // Clearing the pending bit before the delay ends cancels the run. Otherwise the bit is
            // cleared here, which tells software that its request was taken.
            if ((ch.control & kSinglePending) && (ch.control & kRun)) {
                ch.control &= ~kSinglePending;
                Run(c);
            }
        });
    }
}

void BusSequencer::SchedulePeriod(uint32_t c) {
    Channel& ch = channels_[c];
    if (!(ch.period & kPeriodOn))
        return;
    // The field holds ticks - 1 of the 24 MHz reference and the timer wants nanoseconds: 239999
    // gives 240000 ticks, and 240000 * 1000 / 24 is 10000000 ns, or 10 ms. The division rounds
    // down.
    const uint64_t ticks = (ch.period & 0x3FFFFFFF) + 1;
    ch.periodic->Start(ticks * 1000 / kTicksPerMicrosecond);
}

uint32_t BusSequencer::WordsWaiting(const Channel& ch) const {
    if (!ch.ringWords)
        return 0;
    // The read pointer names the last word consumed, so an empty ring has the write pointer one
    // word ahead of it, hence the - 1. In a ring of 8 words at R with read at R + 28, write at R
    // gives (-7 - 1) % 8 = 0, empty; write at R + 12 gives (-4 - 1) % 8 = -5, which becomes 3
    // words waiting.
    const int64_t words = (static_cast<int64_t>(ch.write - ch.read) / 4 - 1) % ch.ringWords;
    const uint32_t wrapped = static_cast<uint32_t>(words < 0 ? words + ch.ringWords : words);
    // A full ring has the same pointers as an empty one; the full bit alone tells them apart.
    return wrapped ? wrapped : (ch.control & kFull) ? ch.ringWords : 0;
}

void BusSequencer::Store(Channel& ch, const std::vector<uint32_t>& results, uint64_t stamp) {
    std::vector<uint32_t> words;
    if (ch.configuration & kTimestamps) {
        // The timestamp goes in front of the data, high word first and cut to 29 bits.
        words.push_back(static_cast<uint32_t>(stamp >> 32) & 0x1FFFFFFF);
        words.push_back(static_cast<uint32_t>(stamp));
    }
    words.insert(words.end(), results.begin(), results.end());
    if (!ch.ringWords || !ch.ring)
        return;
    const uint32_t free = ch.ringWords - WordsWaiting(ch);
    // An entry is stored whole or not at all, so a reader that steps by entry size stays aligned
    // after an overflow.
    if (words.size() > free) {
        ch.control |= kOverflow;
        ++ch.overflows;
        return;
    }
    const uint64_t end = ch.ring + 4ull * ch.ringWords;
    // Wrapping is checked after each word, as an entry may straddle the end of the ring.
    for (uint32_t w : words) {
        std::memcpy(memory_.Bytes(ch.write, 4).data(), &w, 4);
        ch.write += 4;
        if (ch.write >= end)
            ch.write = ch.ring;
    }
    // Words were just added, so a count of zero can only mean that the write pointer has caught up
    // with the read pointer.
    if (WordsWaiting(ch) == 0 && !words.empty())
        ch.control |= kFull;
}

void BusSequencer::Run(uint32_t c) {
    Channel& ch = channels_[c];
    // A channel that is its own trigger runs again as many times as its second configuration
    // says, each run from the program block behind the last: a download of frames from memory.
    const bool selfTriggered =
        (ch.configuration & kTriggerEnable) && ((ch.configuration >> 24) & 0xF) == c;
    const uint32_t repeats = selfTriggered ? (ch.configuration2 >> 16) & 0xFF : 0;
    // With a program of 16 words and a repeat count of 3, the runs start at byte offsets 0, 64,
    // 128 and 192 from the program address.
    const uint64_t block = 4ull * (ch.programLength & 0xFFFFF);
    for (uint32_t r = 0; r <= repeats; ++r)
        RunFrom(c, ch.program + r * block);
}

void BusSequencer::RunFrom(uint32_t c, uint64_t address) {
    Channel& ch = channels_[c];
    if (!(control_ & kEnable) || !ch.program || !ch.programLength)
        return;
    current_ = (1u << 31) | c;
    const uint32_t count = ch.programLength & 0xFFFFF;
    std::vector<uint32_t> program(count);
    std::memcpy(program.data(), memory_.Bytes(address, 4ull * count).data(), 4ull * count);
    const uint64_t stamp = ticks();
    // The time is recorded before the bus is driven, so a failed run updates it too.
    ch.lastRun = stamp;
    std::vector<uint32_t> results;
    bool failed = false;
    // Each program block uses up one commanded failure, so a self-triggered channel can use
    // several in one go.
    if (failRuns_) {
        --failRuns_;
        failed = true;
    }
    if (kind_ == Kind::kSpi) {
        SpiTarget* target = nullptr;
        // If several selected chips are attached, the one with the highest chip select answers, as
        // the map is walked in ascending order.
        for (const auto& [cs, t] : spi_)
            if (ch.select & (1u << cs))
                target = t;
        if (target) {
            target->Select();
            for (uint32_t w : program)
                results.push_back(target->Transfer(w));
            target->Deselect();
        } else {
            // With no chip selected, every word reads back as 0xFF and the run still counts as a
            // success.
            results.assign(count, 0xFF);
        }
    } else if (failed) {
        // The bus's controller reports it, as it reports a missing acknowledge.
        if (i2c_)
            i2c_->MissAcknowledge();
        return;
    } else {
        std::vector<uint8_t> bytes;
        if (!i2c_ || !i2c_->Run(program, bytes))
            return;  // The controller reports the missing acknowledge.
        // Each byte takes a ring word of its own: a read of 6 bytes with timestamps on fills 8
        // words.
        for (uint8_t b : bytes)
            results.push_back(b);
    }
    // An SPI run told to fail has still clocked its words through the chip; only the results, the
    // run count and the event are withheld.
    if (failed)
        return;
    ++ch.runs;
    Store(ch, results, stamp);
    const uint32_t perEvent = (ch.control >> 16) & 0xFF;
    // A runs-per-event field of 0 acts as 1. The count starts over at the threshold even when
    // event B is off, so switching it on later does not raise an event for earlier runs.
    if (++ch.sinceEvent >= (perEvent ? perEvent : 1)) {
        ch.sinceEvent = 0;
        if (ch.control & kSourceB)
            eventBStatus_ |= 1u << (2 * c);
    }
    UpdateLines();
}

void BusSequencer::Trigger(uint32_t c, bool rising) {
    Channel& ch = channels_.at(c);
    if (!(ch.control & kRun) || !(ch.control & kTriggered))
        return;
    const bool wantRising = ch.configuration & kRisingTrigger;
    if (rising != wantRising)
        return;
    clock_.After(kRunLatency, [this, c] {
        if ((channels_[c].control & kRun) && (channels_[c].control & kTriggered))
            Run(c);
    });
}

void BusSequencer::UpdateLines() {
    // The lines follow the status as levels, so one stays up until software has cleared the bits
    // of every channel.
    eventB_.Set(eventBStatus_ != 0);
    eventA_.Set(eventAStatus_ != 0);
}

uint32_t BusSequencer::Read(uint64_t offset) {
    if (offset < 0x100) {
        switch (offset) {
        case 0x000:
            // Idle is derived rather than stored: it is simply the absence of enable, since no run
            // is ever in progress during a read.
            return control_ | ((control_ & kEnable) ? 0 : kIdle);
        case 0x004:
            return chipSelects_;
        case 0x008:
            return configuration_;
        case 0x00c:
            return static_cast<uint32_t>(errorInformation_);
        case 0x010:
            return static_cast<uint32_t>(errorInformation_ >> 32);
        case 0x014:
            return eventBStatus_;
        case 0x018:
            return eventAStatus_;
        case 0x020:
            return current_;
        default:
            Refuse(offset);
        }
    }
    const uint64_t relative = offset - 0x100;
    const uint32_t c = static_cast<uint32_t>(relative / 0x80);
    // The code below relies on Refuse not returning; otherwise the channel index would run past
    // the array.
    if (c >= kChannels)
        Refuse(offset);
    Channel& ch = channels_[c];
    switch (relative % 0x80) {
    case 0x00:
        return ch.control | kChannelIdle;
    case 0x04:
        return ch.select;
    case 0x08:
        return ch.timing;
    case 0x0c:
        return ch.configuration;
    case 0x10:
        return ch.configuration2;
    case 0x1c:
        return ch.period;
    case 0x30:
        return ch.programLength;
    case 0x3c:
        return ch.elements;
    case 0x50:
        return ch.ringWords;
    case 0x54:
        return ch.extra;
    default: {
        // The 64-bit registers, a half at a time.
        const uint32_t at = static_cast<uint32_t>(relative % 0x80);
        for (uint32_t base : {0x14u, 0x20u, 0x28u, 0x34u, 0x40u, 0x48u})
            if (at == base || at == base + 4) {
                // The access is mapped back to the register's base: 0x4c within a block reads the
                // register at 0x48 and returns its upper half.
                const uint64_t v = Read64(offset - (at - base));
                return static_cast<uint32_t>(at == base ? v : v >> 32);
            }
        Refuse(offset);
    }
    }
}

void BusSequencer::Write(uint64_t offset, uint32_t value) {
    if (offset < 0x100) {
        switch (offset) {
        case 0x000:
            control_ = value;
            // A reset request wins over an enable in the same write: 0x101 leaves 0x100, which
            // reads back as 0x110 with idle added.
            if (value & kResetRequest)
                control_ &= ~kEnable;
            return;
        case 0x004:
            chipSelects_ = value;
            return;
        case 0x008:
            configuration_ = value;
            return;
        case 0x014:
            eventBStatus_ &= ~value;
            UpdateLines();
            return;
        case 0x018:
            eventAStatus_ &= ~value;
            UpdateLines();
            return;
        default:
            Refuse(offset);
        }
    }
    const uint64_t relative = offset - 0x100;
    const uint32_t c = static_cast<uint32_t>(relative / 0x80);
    if (c >= kChannels)
        Refuse(offset);
    Channel& ch = channels_[c];
    switch (relative % 0x80) {
    case 0x00: {
        // Taken before the register is overwritten, so that only a newly set pending bit starts
        // the timer and rewriting the bit does not postpone the run.
        const bool wasPending = ch.control & kSinglePending;
        const uint32_t kept = ch.control & kFull;
        // Software cannot change idle or full here: full belongs to the ring's bookkeeping and
        // survives the write. Overflow is cleared by writing it as 0.
        ch.control = (value & ~(kChannelIdle | kFull)) | kept;
        if (!(value & kOverflow))
            ch.control &= ~kOverflow;
        if ((ch.control & kSinglePending) && !wasPending)
            ch.single->Start(kRunLatency);
        return;
    }
    case 0x04:
        ch.select = value;
        return;
    case 0x08:
        ch.timing = value;
        return;
    case 0x0c:
        ch.configuration = value;
        return;
    case 0x10:
        ch.configuration2 = value;
        return;
    case 0x1c:
        ch.period = value;
        if (value & kPeriodOn)
            SchedulePeriod(c);
        else
            ch.periodic->Stop();
        return;
    case 0x30:
        ch.programLength = value;
        return;
    case 0x3c:
        ch.elements = value & ~kRestartRing;
        // The restart bit is a command and is not stored. The read pointer is left alone, so
        // software has to place it on the ring's last word for the restarted ring to count as
        // empty.
        if (value & kRestartRing) {
            ch.write = ch.ring;
            ch.control &= ~kFull;
            ch.sinceEvent = 0;
        }
        return;
    case 0x50:
        ch.ringWords = value;
        return;
    case 0x54:
        ch.extra = value;
        return;
    default: {
        // The 64-bit registers, low half first: the value takes effect with its high half.
        const uint32_t at = static_cast<uint32_t>(relative % 0x80);
        // The last-run time at 0x14 and the write pointer at 0x40 are absent from this list, so
        // writes to them are refused.
        for (uint32_t base : {0x20u, 0x28u, 0x34u, 0x48u}) {
            if (at == base) {
                ch.lowHalf = value;
                return;
            }
            if (at == base + 4) {
                // One lowHalf serves all of a channel's 64-bit registers, so a low half must be
                // followed by its own high half before another register's low half is written.
                Write64(offset - 4, uint64_t{value} << 32 | ch.lowHalf);
                return;
            }
        }
        Refuse(offset);
    }
    }
}

uint64_t BusSequencer::Read64(uint64_t offset) {
    if (offset == 0x00c)
        return errorInformation_;
    const uint64_t relative = offset - 0x100;
    const uint32_t c = static_cast<uint32_t>(relative / 0x80);
    // Below 0x100 the subtraction has wrapped around, so the offset itself is tested as well as
    // the channel number.
    if (offset < 0x100 || c >= kChannels)
        Refuse(offset);
    Channel& ch = channels_[c];
    switch (relative % 0x80) {
    case 0x14:
        return ch.lastRun;
    case 0x20:
        return ch.descriptor;
    case 0x28:
        return ch.program;
    case 0x34:
        return ch.ring;
    case 0x40:
        return ch.write;
    case 0x48:
        return ch.read;
    default:
        Refuse(offset);
    }
}

void BusSequencer::Write64(uint64_t offset, uint64_t value) {
    const uint64_t relative = offset - 0x100;
    const uint32_t c = static_cast<uint32_t>(relative / 0x80);
    if (offset < 0x100 || c >= kChannels)
        Refuse(offset);
    Channel& ch = channels_[c];
    switch (relative % 0x80) {
    case 0x20:
        ch.descriptor = value;
        return;
    case 0x28:
        ch.program = value;
        return;
    case 0x34:
        ch.ring = value;
        // Setting the ring address also moves the write pointer to its start.
        ch.write = value;
        return;
    case 0x48:
        // A write of the read pointer consumes: a ring that holds exactly one entry comes back
        // to the same pointer, empty.
        ch.control &= ~kFull;
        ch.read = value;
        return;
    default:
        Refuse(offset);
    }
}

}  // namespace sim::sensorhub
