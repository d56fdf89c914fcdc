// The host's messages on `gfx_ints`, and the firmware's log, trace and event rings.

#include <cstdio>
#include <cstring>

#include "gpu/abi/messages.h"
#include "gpu/raster.h"

namespace raster {

using namespace abi;

// Runs from the mailbox handler and from the loops that drain the queue. Known messages only raise
// event bits here; the work itself is left to the thread loops.
void Raster::HostMessage(uint64_t payload) {
    const uint32_t type = (payload >> kTypeShift) & 0x3F;
    switch (type) {
    case kIntsKick:
        // The low two bits choose the kick: 0, 1 and 2 raise bits 1, 2 and 4. The value 3 is
        // ignored, not treated as an error.
        if ((payload & 3) != 3)
            Raise(Thread::kBackground, 1u << (payload & 3));
        return;
    case kIntsFlush:
        Raise(Thread::kBackground, ev::kFlush);
        return;
    case kIntsRecover: {
        const uint64_t token = requests_.Get<uint64_t>(offsetof(sHostRequestBlock, recoveryToken));
        // The request counts only if it carries the token from the request block, compared under
        // kAddressMask; a mismatch is dropped silently.
        if ((payload & kAddressMask) != (token & kAddressMask))
            return;
        // Set before the raise, so that the recovery thread finds the request when it wakes.
        recovery_.Set<uint32_t>(offsetof(sRecoveryBlock, hostRequest), 1);
        Raise(Thread::kRecovery, ev::kRecoverHang);
        return;
    }
    default:
        port_.Abort("Unknown msg type!");
    }
}

// Takes no lock: each producer has its own header, counters, 256 entries and 256 texts. Producer 2
// at write index 5 uses entry 2 * 256 + 5 = 517.
void Raster::Log(const char* format, ...) {
    if (!control_.valid())
        return;
    const uint32_t p = static_cast<uint32_t>(port_.Current());
    const uint64_t headers = control_.Get(control::kLogHeaders);
    const uint64_t entries = control_.Get(control::kLogEntries);
    const uint64_t texts = control_.Get(control::kLogText);
    HostRegion header = Region(headers + p * sizeof(sRingHeader), sizeof(sRingHeader));
    const auto sequenceField = control::kLogSequence.At(p);
    const auto messageField = control::kLogMessages.At(p);
    if (!header.valid())
        return;
    const uint32_t write = header.Get<uint32_t>(offsetof(sRingHeader, producer)) & 0xFF;
    const uint32_t read = header.Get<uint32_t>(offsetof(sRingHeader, consumer)) & 0xFF;
    const uint32_t message = control_.Get(messageField);
    if (RingNext(write) == read) {
        control_.Set(messageField, message + 1);  // Lost; the gap in the numbers tells the host.
        return;
    }
    // The counter runs on while its low 8 bits choose the text slot: 300 gives slot 44. The entry
    // carries the same masked number, which ties it to its text.
    const uint32_t sequence = control_.Get(sequenceField) & 0xFF;
    uint8_t* entry = port_.Host(entries + (p * 256 + write) * sizeof(sLogEntry), sizeof(sLogEntry));
    uint8_t* slot = port_.Host(texts + (p * 256 + sequence) * sizeof(sLogText), sizeof(sLogText));
    if (entry == nullptr || slot == nullptr)
        return;
    sLogEntry e{};
    e.kind = 2;
    e.sequence = sequence;
    Publish(entry, e);
    control_.Set(sequenceField, control_.Get(sequenceField) + 1);
    sLogText t{};
    t.kind = 3;
    t.message = message;
    t.timestamp = Now();
    va_list args;
    va_start(args, format);
    // A text too long for the slot is cut short and still ends in a null.
    std::vsnprintf(t.text, sizeof(t.text), format, args);
    va_end(args);
    Publish(slot, t);
    control_.Set(messageField, message + 1);
    // Entry and text must be visible before the producer index that announces them, and that index
    // before the doorbell.
    platform::DataBarrier();
    header.Set<uint32_t>(offsetof(sRingHeader, producer), RingNext(write));
    platform::DataBarrier();
    Doorbell();
}

namespace {
// The trace class that enables each firmware event code, by the code's range: slot, context and
// timestamp events below 256, queue and recovery events, power, work types, channels, the
// sampler and the arbitration status.
constexpr uint32_t TraceClassOf(uint32_t code) {
    // Code 512 gives class 4, 1500 gives 32, and 1792 and up give 128. A caller that wants another
    // class passes it to TraceAs directly.
    if (code < 256)
        return 1;
    if (code < 512)
        return 2;
    if (code < 1024)
        return 4;
    if (code < 1280)
        return 16;
    if (code < 1536)
        return 32;
    if (code < 1792)
        return 64;
    return 128;
}
}  // namespace

void Raster::Trace(uint32_t code, uint32_t second, uint64_t a1, uint64_t a2, uint64_t a3,
                   uint64_t a4) {
    TraceAs(TraceClassOf(code), code, second, a1, a2, a3, a4);
}

void Raster::TraceAs(uint32_t classBit, uint32_t code, uint32_t second, uint64_t a1, uint64_t a2,
                     uint64_t a3, uint64_t a4) {
    if (!control_.valid() || (settings_.traceClasses & classBit) == 0)
        return;
    HostRegion header = Region(control_.Get(control::kTraceHeader), sizeof(sRingHeader));
    const uint64_t entries = control_.Get(control::kTraceEntries);
    if (!header.valid() || entries == 0)
        return;
    // With interrupts masked the lock is tried once and the event dropped when it is held; a
    // thread takes it, and drops the event when it cannot.
    const bool masked = port_.Masked();
    if (!(masked ? port_.TryTake(Lock::kEventRing) : port_.Take(Lock::kEventRing)))
        return;
    // Frees the lock on every return below, including those that drop the event.
    struct Release {
        Port& port;
        ~Release() { port.Release(Lock::kEventRing); }
    } release{port_};
    // After a loss there must be room for the event and for the overflow record that follows it.
    const uint32_t need = traceDropped_ ? 2 : 1;
    uint32_t write = header.Get<uint32_t>(offsetof(sRingHeader, producer)) & 0xFF;
    // Reads the host's index afresh on each call, so the wait below sees the ring drain.
    auto freeSpace = [&] { return RingFree(header.Get<uint32_t>(0) & 0xFF, write); };
    if (freeSpace() < need) {
        if (masked)
            return;  // No waiting with interrupts masked.
        Doorbell();
        // Only the first loss pays for the wait; until room returns, later events are just
        // counted.
        if (traceDropped_) {
            traceDropped_++;
            return;
        }
        const uint64_t start = port_.Ticks();
        while (freeSpace() < need) {
            if (port_.Ticks() - start > 264000) {
                traceDropped_ = 1;
                // The time is taken when the wait gives up, so the span reported later does not
                // include the wait.
                traceDropStart_ = port_.Ticks();
                return;
            }
        }
    }
    auto put = [&](uint32_t c, uint32_t s, uint64_t b1, uint64_t b2, uint64_t b3, uint64_t b4) {
        sTraceEntry e{};
        e.kind = 5;
        e.timestamp = Now();
        e.arguments[0] = b1;
        e.arguments[1] = b2;
        e.arguments[2] = b3;
        e.arguments[3] = b4;
        // The producer sits in the top byte: code 512 from producer 2 becomes 0x02000200.
        e.code = c | static_cast<uint32_t>(port_.Current()) << 24;
        e.second = s;
        if (uint8_t* p = port_.Host(entries + write * sizeof(sTraceEntry), sizeof(sTraceEntry)))
            Publish(p, e);
        platform::DataBarrier();
        write = RingNext(write);
        header.Set<uint32_t>(offsetof(sRingHeader, producer), write);
    };
    put(code, second, a1, a2, a3, a4);
    if (traceDropped_) {
        // Reports how many events were lost and for how many ticks, then the count starts again
        // from 0.
        put(kTraceOverflow, 0, traceDropped_, port_.Ticks() - traceDropStart_, 0, 0);
        traceDropped_ = 0;
    }
    const uint32_t read = header.Get<uint32_t>(0) & 0xFF;
    // Codes 512 and 513 with a first argument of 0 skip the test for ample room, so they can ring
    // the doorbell early.
    const bool power = (code == 512 || code == 513) && a1 == 0;
    if (!power && ((read - write) & 0xFF) >= 64) {
        // No masked index equals 256, so the next time room runs short the doorbell is sure to
        // ring. With read 10, write 200 leaves 66 and stays quiet; write 210 leaves 56 and rings.
        traceDoorbell_ = 256;
    } else if (traceDoorbell_ != read) {
        // Remembers the read index it rang for, so the host is not rung again until it has moved
        // on.
        traceDoorbell_ = read;
        Doorbell();
    }
}

void Raster::PostEvent(const sFirmwareEvent& event) {
    HostRegion header = Region(control_.Get<uint64_t>(control::kEventRing), sizeof(sRingHeader));
    const uint64_t entries = control_.Get<uint64_t>(control::kEventRing + 8);
    if (!header.valid() || entries == 0)
        return;
    // The same lock as in TraceAs, so traces wait or are dropped while an event is being posted.
    Locked lock(port_, Lock::kEventRing);
    const uint32_t write = header.Get<uint32_t>(offsetof(sRingHeader, producer)) & 0xFF;
    // The host drains the ring; an event is never dropped, so wait for room.
    while (RingNext(write) == (header.Get<uint32_t>(0) & 0xFF)) {
        Doorbell();
        port_.Ticks();
        // Once recovering_ is set, any producer but recovery leaves the wait, and its event is not
        // posted.
        if (recovering_ && port_.Current() != Producer::kRecovery)
            return;
    }
    if (uint8_t* p = port_.Host(entries + write * sizeof(sFirmwareEvent), sizeof(sFirmwareEvent)))
        Publish(p, event);
    platform::DataBarrier();
    header.Set<uint32_t>(offsetof(sRingHeader, producer), RingNext(write));
    platform::DataBarrier();
    Doorbell();
}

}  // namespace raster
