// Performance counters: the host's counter list, programmed at power-up, and the records of
// counter values that go to the host's counter ring around commands and from the sampler.

#include <algorithm>
#include <cstring>

#include "gpu/raster.h"
#include "gpu/registers.h"

namespace raster {

using namespace abi;

namespace {
struct sCounterListEntry {
    uint64_t word0;  // Bits 0-5 kind; 6-23 value/mask register >> 4; 24-43 select register.
    uint64_t word1;  // Register read: bits 0-19 offset, 60-61 mode. Programming: value, mask.
    uint32_t type;   // Value type, or the select value.
    uint32_t prepare;
    uint8_t reserved;
    uint8_t selects;
    uint8_t slot;
    uint8_t reserved2[5];
};
static_assert(sizeof(sCounterListEntry) == 32 && offsetof(sCounterListEntry, selects) == 0x19);
}  // namespace

static uint64_t ReadCounter(RegisterBlock gpu) {
    uint32_t high = gpu.Read(gpu::kCounterHigh);
    for (;;) {
        const uint32_t low = gpu.Read(gpu::kCounterLow);
        const uint32_t again = gpu.Read(gpu::kCounterHigh);
        if (again == high)
            return uint64_t{high} << 32 | low;
        high = again;
    }
}

// The counter hardware: select and filter registers, the control register, no periodic sampling,
// a fresh cycle base, and the programming entries of a counter list: the control region's, or
// the status region's set-up list of the counter sources. `perCore` sets the control register for
// per-core capture. Returns the number of programming entries. The caller holds the scheduler
// lock.
uint32_t Raster::SetUpCounterHardware(const HostRegion& region, uint32_t list, uint32_t count,
                                      bool perCore) {
    for (uint32_t t = 0; t < 3; t++) {
        gpu_.Write(gpu::kCounterSelect[t], 256u);
        gpu_.Write(gpu::kCounterFilter[t], 0x3FFF0000u);
    }
    uint64_t control = gpu_.Read(gpu::kCounterControl) | 0x18;
    if (perCore)
        control = (control | 1) & ~4ull;
    gpu_.Write(gpu::kCounterControl, control);
    gpu_.Write(gpu::kSamplePeriod, 0);
    lastRecordTime_ = 0;
    lastCounter_ = ReadCounter(gpu_);
    uint32_t programmed = 0;
    for (uint32_t i = 0; i < count; i++) {
        const auto e = Snapshot<sCounterListEntry>(region.At(list + 32 * i, 32));
        if ((e.word0 & 0x3F) < 2)
            continue;
        programmed++;
        if (e.prepare != 0)
            gpu_.Write(Register32{e.prepare}, 256u);
        const uint64_t select = (e.word0 >> 24) & 0xFFFFF;
        for (uint32_t k = 0; k < (e.selects ? e.selects : 1) && k < 4; k++)
            gpu_.Write(Register32{select + 8ull * k}, k == 0 ? e.type : 4u);
        const uint64_t target = ((e.word0 >> 6) & 0x3FFFF) << 4 & 0xFFFFC;
        const uint32_t value = static_cast<uint32_t>(e.word1),
                       mask = static_cast<uint32_t>(e.word1 >> 32);
        gpu_.Write(Register32{target}, (gpu_.Read(Register32{target}) & ~mask) | value);
    }
    return programmed;
}

uint32_t Raster::SetUpCounterHardware() {
    return SetUpCounterHardware(control_, control::kCounterList, CounterListLength(),
                                (control_.Get(control::kCounterOptions) & 1) != 0);
}

// The host's length of the control region's counter list, bounded by its room.
uint32_t Raster::CounterListLength() {
    return std::min(control_.Get(control::kCounterListLength), control::kCounterListCapacity);
}

void Raster::ProgramCounters() {
    Locked lock(port_, Lock::kScheduler);
    const uint32_t programmed = SetUpCounterHardware();
    const uint32_t count = CounterListLength();
    const uint64_t staging = control_.Get(control::kCounterStaging);
    const uint32_t stagingSize = control_.Get(control::kCounterStagingSize);
    if (uint8_t* area = staging ? port_.Host(staging, stagingSize) : nullptr)
        std::memset(area, 0, stagingSize);
    const bool keepAll = (control_.Get(control::kCounterOptions) & 4) != 0;
    control_.Set(control::kCounterValueEntries, keepAll ? count : count - programmed);
    previous_.fill(0);
    reported_.fill(0);
    if (TraceEnabled(64))
        Trace(1543, 0, count, programmed);
}

// The record's words from the counter list: the header, the time, the cycles and identifier, and
// the values at their slots: the value entries first, then the register reads, then the
// programming entries that name a register to sample. Returns the number of words; 0 when no value
// is non-zero, or when the counter list overflows its values (below). `command` is the command
// being recorded, 0 for none.
uint32_t Raster::BuildCounterRecord(uint32_t kind, uint32_t phaseBits, uint64_t e, uint64_t f,
                                    uint64_t command, uint64_t (&record)[kRecordWords],
                                    uint64_t& counter) {
    const uint32_t count = CounterListLength();
    const auto entryAt = [&](uint32_t i) {
        return Snapshot<sCounterListEntry>(control_.At(control::kCounterList + 32 * i, 32));
    };
    // Unless every entry is kept as a value, the value entries come first in the list, as many as
    // programming left (control 0x2054). The last of them is a value entry (kind 0) or a register
    // read (kind 1); a programming kind there means the values run past their entries into the
    // programming ones, and the record would report register settings as counts: the GPU is told
    // of the overflow and nothing is written.
    const bool keepAll = (control_.Get(control::kCounterOptions) & 4) != 0;
    const uint32_t values = control_.Get(control::kCounterValueEntries);
    if (!keepAll && values != 0 && values <= count && (entryAt(values - 1).word0 & 0x3E) != 0) {
        gpu_.Write(gpu::kCounterOverflow, 1u);
        return 0;
    }
    counter = ReadCounter(gpu_);
    uint64_t slots[kMaxValues] = {};
    uint32_t m = 0;
    bool any = false;
    const auto put = [&](uint32_t slot, uint64_t v) {
        slots[slot] = v;
        any = any || v != 0;
        m = std::max(m, slot + 1);
    };
    for (uint32_t pass = 0; pass < 3; pass++)
        for (uint32_t i = 0; i < count; i++) {
            const auto entry = entryAt(i);
            const uint32_t entryKind = entry.word0 & 0x3F;
            const uint32_t slot = entry.slot % kMaxValues;
            if (pass == 0 && entryKind == 0) {
                put(slot, ValueOf(entry.type, slot, kind, phaseBits, command));
            } else if (pass == 1 && entryKind == 1) {
                put(slot, ReadCounterEntry(entry.word1, slot));
            } else if (pass == 2 && entryKind >= 2 && (entry.word0 >> 44) != 0) {
                if (entry.prepare != 0)
                    gpu_.Write(Register32{entry.prepare}, 257u);
                const uint32_t width = entry.selects == 0 || entry.selects >= 4 ? 4 : entry.selects;
                const uint64_t v = gpu_.Read(Register64{entry.word0 >> 44});
                put(slot, width == 4 ? v : v & ((uint64_t{1} << (16 * width)) - 1));
            }
        }
    if (!any)
        return 0;
    record[0] = 0xFEEDull << 48 | (f & 0xFFFFFFFF) << 16 | uint64_t{m & 0xFF} << 6 |
                uint64_t{phaseBits & 3} << 14 | (kind & 0xF);
    record[1] = Now();
    record[2] = ((counter - lastCounter_) & 0xFFFFFFFF) | (e << 32);
    record[3] = 0;
    for (uint32_t i = 0; i < m; i++)
        record[4 + i] = slots[i];
    return m + 4;
}

// A value entry's value by its type: 0 and 1 from the 3D command whose end is recorded (its two
// counters' sum shifted left by 15, its count), 2 to 4 a data master's usage increase, 5 to 8
// sums over the four counter banks.
uint64_t Raster::ValueOf(uint32_t type, uint32_t slot, uint32_t kind, uint32_t phaseBits,
                         uint64_t command) {
    switch (type) {
    case 0:
    case 1: {
        constexpr uint32_t kEnd = 2;
        if (kind != kEnd || phaseBits != kType3d || command == 0)
            return 0;
        const uint8_t* c = port_.Host(command, kCommandLayouts[kKind3d].size);
        if (c == nullptr)
            return 0;
        if (type == 1)
            return Snapshot<uint32_t>(c + render::kCount);
        return (Snapshot<uint64_t>(c + render::kCounters) +
                Snapshot<uint64_t>(c + render::kCounters + 8))
               << 15;
    }
    case 2:
    case 3:
    case 4: {
        // A data master's usage counters summed over its slots, as their increase.
        const uint64_t now = UsageSum(type - 2);
        const uint64_t v = now - previous_[slot];
        previous_[slot] = now;
        return v;
    }
    case 5:
        return BankSum(gpu::kBankCountersFirst, gpu::kBankCountersLast);
    case 6:
        return BankSum(gpu::kBankCycles, gpu::kBankCycles);
    case 7:
        return BankSum(gpu::kBankActive, gpu::kBankActive);
    case 8:
        return BankSum(gpu::kBankTriple, gpu::kBankTriple + 8);
    default:
        return 0;
    }
}

// The sum of the 32-bit registers [first, last] in each of the four counter banks.
uint64_t Raster::BankSum(uint64_t first, uint64_t last) {
    uint64_t sum = 0;
    for (uint64_t b = 0; b < gpu::kCounterBanks; b++)
        for (uint64_t r = first; r <= last; r += 4)
            sum += gpu_.Read(Register32{r + b * gpu::kCounterBankStride});
    return sum;
}

// The sum of a data master's per-slot usage counters (TA two slots, 3D and compute three), read
// through the thread's indexed access pair without moving the shares' baselines.
uint64_t Raster::UsageSum(uint32_t master) {
    uint64_t sum = 0;
    for (uint32_t s = 0; s < (master == 0 ? 2u : 3u); s++)
        sum += ReadUsageRaw(master, s);
    return sum;
}

// A register-read entry's value: mode 0 the register's increase since the last read, 1 the
// register itself once its select register has 257, 2 the increase of the sum of `count` registers
// `stride` words apart, 3 the increase read with the select register holding the entry's select
// value (restored afterwards). Bits 62-63 ask for the slot's last value again.
uint64_t Raster::ReadCounterEntry(uint64_t word, uint32_t slot) {
    if ((word >> 62) != 0)
        return reported_[slot];
    const uint64_t offset = word & 0xFFFFF;
    const Register64 select{(word >> 24) & 0xFFFFF};
    uint64_t now = 0;
    bool difference = true;
    switch ((word >> 60) & 3) {
    case 0:
        now = gpu_.Read(Register64{offset});
        break;
    case 1:
        gpu_.Write(Register32{select.offset}, 257u);
        now = gpu_.Read(Register64{offset});
        difference = false;
        break;
    case 2: {
        const uint32_t count = (word >> 24) & 0xFF ? (word >> 24) & 0xFF : 256;
        const uint64_t stride = ((word >> 32) & 0xFF) * 4;
        for (uint32_t k = 0; k < count && offset + k * stride < 0x100000; k++) {
            now += gpu_.Read(Register64{offset + k * stride});
            if (stride == 0)
                break;
        }
        break;
    }
    default: {
        const uint64_t saved = gpu_.Read(select);
        gpu_.Write(select, (word >> 44) & 0xF);
        now = gpu_.Read(Register64{offset});
        gpu_.Write(select, saved);
        break;
    }
    }
    const uint64_t v = difference ? now - previous_[slot] : now;
    previous_[slot] = now;
    reported_[slot] = v;
    return v;
}

inline uint32_t Raster::CopyToCounterRing(uint64_t ring, uint32_t size, uint32_t at,
                                          const uint64_t* record, uint32_t words) {
    for (uint32_t w = 0; w < words; w++) {
        if (at + 8 > size)
            at = 0;
        if (uint8_t* p = port_.Host(ring + at, 8))
            Publish<uint64_t>(p, record[w]);
        at += 8;
    }
    status_.Set(status::kCounterWriteOffset, at % size);
    return at;
}

void Raster::WriteCounterRecord(uint32_t kind, uint32_t phaseBits, uint64_t e, uint64_t f,
                                uint64_t command) {
    const uint64_t ring = control_.Get(control::kCounterRing);
    const uint32_t size = control_.Get(control::kCounterRingSize);
    if (ring == 0 || size == 0 || control_.Get(control::kCountersEnabled) == 0)
        return;
    Locked lock(port_, Lock::kScheduler);
    // Periodic records keep the host's minimum interval between them.
    const uint32_t interval = control_.Get(control::kCounterInterval);
    if (kind == 0 && interval != 0 && lastRecordTime_ != 0 && Now() - lastRecordTime_ < interval)
        return;
    uint64_t record[kRecordWords] = {};
    uint64_t counter = 0;
    const uint32_t words = BuildCounterRecord(kind, phaseBits, e, f, command, record, counter);
    if (words == 0)
        return;
    const uint32_t bytes = words * 8;
    const uint32_t write = status_.Get(status::kCounterWriteOffset);
    const uint32_t read = status_.Get(status::kCounterReadOffset);
    const uint32_t mode = control_.Get(control::kCounterRingMode);
    const uint32_t free = mode == 4 ? (read + size - write - 8) % size : size;
    if (bytes > size || (mode == 3 && write + bytes > size) || (mode == 4 && free < bytes)) {
        Trace(1544, 0, e, f);
        return;
    }
    const uint32_t at = CopyToCounterRing(ring, size, write, record, words);
    lastRecordTime_ = Now();
    lastCounter_ = counter;
    Trace(1544, 0, e, f, phaseBits | kind << 8 | (words - 4) << 16, at);
    Doorbell();
}

// The same record into a source buffer: written whole at the buffer's end pointer (descriptor
// +0x20), starting over at the buffer's start when it does not fit before its end.
void Raster::WriteSourceRecord(uint32_t buffer, uint32_t phaseBits, uint32_t kind, uint64_t e,
                               uint64_t f) {
    uint8_t* descriptor = SourceBuffer(buffer);
    if (descriptor == nullptr)
        return;
    Locked lock(port_, Lock::kScheduler);
    const auto d = Snapshot<sSourceBuffer>(descriptor);
    uint64_t record[kRecordWords] = {};
    uint64_t counter = 0;
    const uint32_t words = BuildCounterRecord(kind, phaseBits, e, f, 0, record, counter);
    const uint32_t bytes = words * 8;
    if (words == 0 || d.address == 0 || bytes > d.size) {
        if (words != 0)
            Trace(1544, 0, e, f);
        return;
    }
    uint64_t at = d.end;
    if (at < d.address || at + bytes > d.address + d.size)
        at = d.address;
    uint8_t* p = port_.Host(at, bytes);
    if (p == nullptr)
        return;
    for (uint32_t w = 0; w < words; w++)
        Publish<uint64_t>(p + 8 * w, record[w]);
    port_.Clean(p, bytes);
    Publish<uint64_t>(descriptor + offsetof(sSourceBuffer, end), at + bytes);
    lastRecordTime_ = Now();
    lastCounter_ = counter;
    Trace(1544, 0, e, f, phaseBits | kind << 8 | (words - 4) << 16, at - d.address);
    Doorbell();
}

// The command's identifiers go to its type's counter filter, so that counts can be told apart.
void Raster::AttributeCounters(uint32_t type, uint64_t e, uint64_t f) {
    const uint32_t value = static_cast<uint32_t>(e << 16 | (f & 0xFFFF));
    switch (type) {
    case 0:
        gpu_.Write(gpu::kCounterFilter[0], value);
        gpu_.Write(gpu::kCounterFilter[1], value);
        break;
    case 1:
    case 2:
        gpu_.Write(gpu::kCounterFilter[1], value);
        break;
    case 3:
        gpu_.Write(gpu::kCounterFilter[2], value);
        break;
    default:
        Log("Invalid command type (%u)", type);
        break;
    }
}

// Ends power sampling before the GPU powers down.
void Raster::StopCounters() {
    if (gpu_.Read(gpu::kSamplingEnable) == 0)
        return;
    const RegisterBlock t = windows_[window::kTrellis];
    if (control_.Get(control::kCounterFlags) & 4) {
        t.Write(Register32{0x18128}, 0u);
        gpu_.Write(gpu::kSamplingStop, 0x40F01u);
        uint32_t n = power_.Get(power::kCurrentPstate);
        const uint32_t limit =
            std::min<uint32_t>(std::max<uint32_t>(1000, 65 * (n ? n : 125)), 0xFFFF);
        const uint64_t start = port_.Ticks();
        while ((gpu_.Read(gpu::kSamplingStop) & 1) != 0) {
            if (port_.Ticks() - start > uint64_t{limit} * 24) {
                Log("ERROR: PSMPL poll timeout.");
                break;
            }
        }
        t.Write(Register32{0x18100}, 0u);
    }
    for (uint64_t r = 0x10B00; r <= 0x10B38; r += 8)
        gpu_.Write(Register64{r}, 0);
    Poll(gpu_, gpu::kSamplingBusy.offset, 0, 0xFF00FF001FFFFFull, 1000, "StopCounters", false,
         true);
    Poll(gpu_, gpu::kSamplingStatus.offset, 0, 0x7F, 1000, "StopCounters", false, true);
    gpu_.Write(gpu::kSamplingEnable, 0);
    control_.Set(control::kSamplingPointer, gpu_.Read(gpu::kSamplingPointer));
}

// The power manager's performance sampling stops with the work: its hardware is stopped and its
// two pointers go back to the host, which sets it up anew.
void Raster::StopPerformanceSampling() {
    if (control_.Get(control::kSamplingConfigured) == 0)
        return;
    if (control_.Get(control::kCounterRingMode) == 1)
        gpu_.Write(gpu::kCounterControl, gpu_.Read(gpu::kCounterControl) & ~1ull);
    gpu_.Write(gpu::kSamplePeriod, 0);
    StopCounters();
    control_.Set(control::kSamplingStart, gpu_.Read(gpu::kSamplingStartPointer));
    control_.Set(control::kSamplingPointer, gpu_.Read(gpu::kSamplingPointer));
    control_.Set(control::kSamplingConfigured, uint8_t{0});
}

// The power manager's performance sampling, as the host set it up: the select words, the buffer
// and its pointers, the sampling program and the sampling period.
void Raster::SamplingSetup() {
    constexpr uint64_t kAddressBits = 0xFFFFFFFFF0ull;  // Bits 4-39.
    Locked lock(port_, Lock::kScheduler);
    gpu_.Write(gpu::kSamplingSelect, uint64_t{control_.Get(control::kSamplingSelectHigh)} << 8 |
                                         control_.Get(control::kSamplingSelectLow));
    const uint64_t start = control_.Get(control::kSamplingBuffer) & kAddressBits;
    const uint32_t size = control_.Get(control::kSamplingBufferSize);
    gpu_.Write(gpu::kSamplingBase, start);
    gpu_.Write(gpu::kSamplingLimit, (start + size - 16) & kAddressBits);
    gpu_.Write(gpu::kSamplingStartPointer, control_.Get(control::kSamplingStart) & kAddressBits);
    const uint64_t pointer = control_.Get(control::kSamplingPointer) & kAddressBits;
    gpu_.Write(gpu::kSamplingReadPointer, pointer);
    gpu_.Write(gpu::kSamplingPointer, pointer);
    for (uint32_t k = 0; k < 2; k++)
        gpu_.Write(gpu::kSamplingLimitPointer[k],
                   (control_.Get(control::kSamplingLimits[k]) & kAddressBits) | 1ull << 63);
    gpu_.Write(gpu::kSamplingMarker, 0xFEEDCBA987654321ull);
    uint32_t words = control_.Get(control::kSamplingProgramLength);
    if (words > control::kSamplingProgramCapacity)
        words = control::kSamplingProgramCapacity;
    for (uint32_t i = 0; i < words; i++)
        gpu_.Write(Register32{gpu::kSamplingProgramRegisters + 4ull * i},
                   control_.Get(control::kSamplingProgram.At(i)));
    if (control_.Get(control::kCounterRingMode) == 1)
        gpu_.Write(gpu::kCounterControl, (gpu_.Read(gpu::kCounterControl) | 1) & ~4ull);
    if (words != 0) {
        const uint32_t flags = control_.Get(control::kCounterFlags);
        const uint32_t period = control_.Get(control::kCounterInterval);
        uint64_t v = gpu_.Read(gpu::kSamplePeriod);
        constexpr uint64_t kTriggerBits = 0x3DFFE00000000ull;
        v = (flags & 2) ? v | kTriggerBits : v & ~kTriggerBits;
        if ((flags & 8) && period != 0)
            v = (v & ~0x1FFFFFFFFull) | 1ull << 32 | period;
        else if ((flags & 1) && period != 0)
            v = (v & ~0x1FFFFFFFFull) | 1ull << 32 | (uint64_t{period} * 1000 / 24 & 0xFFFFFFFF);
        gpu_.Write(gpu::kSamplePeriod, v);
    }
    control_.Set(control::kSamplingConfigured, uint8_t{1});
}

// One capture of every shader core's counters, as one record in the counter ring.
void Raster::PerCoreCapture() {
    const uint64_t ring = control_.Get(control::kCounterRing);
    const uint32_t size = control_.Get(control::kCounterRingSize);
    if (ring == 0 || size == 0)
        return;
    gpu_.Write(gpu::kCounterControl, (gpu_.Read(gpu::kCounterControl) | 1) & ~4ull);
    {
        Locked lock(port_, Lock::kScheduler);
        const uint64_t now = Now();
        const uint64_t counter = ReadCounter(gpu_);
        const uint32_t pipes = std::min<uint32_t>(Config32(config::kPipeCount), 64);
        uint64_t record[3 + 8 * 64];
        uint32_t words = 3;
        for (uint32_t i = 0; i < pipes; i++) {
            gpu_.Write(gpu::kCoreSelect, i);
            const uint64_t present = gpu_.Read(gpu::kCoreData);
            if (present == 0)
                continue;
            record[words++] = present;
            for (uint32_t k = 0; k < 7; k++)
                record[words++] = gpu_.Read(Register64{gpu::kCoreCounters + 8ull * k});
        }
        if (words > 3 && uint64_t{words} * 8 <= size) {
            record[0] = 0xFEEDFFFFFFFFC003ull | uint64_t{(words * 8) & 0xFF} << 6;
            record[1] = ((counter - lastCounter_) & 0xFFFFFFFF) | uint64_t{captureSequence_++}
                                                                      << 32;
            record[2] = now;
            CopyToCounterRing(ring, size, status_.Get(status::kCounterWriteOffset), record, words);
            Doorbell();
        }
        lastCounter_ = counter;
    }
    gpu_.Write(gpu::kCounterControl, gpu_.Read(gpu::kCounterControl) & ~1ull);
}

void Raster::SamplerSample() {
    // With the counter sources active, the records go into source 0's first buffer.
    if (status_.Get(status::kSamplingActive) != 0) {
        CounterSource s;
        if (Source(0, s) && s.activeFlag != 0)
            WriteSourceRecord(s.firstBuffer, 3, 0, ~0ull, ~0ull);
        return;
    }
    if (control_.Get(control::kCounterRingMode) == 1)
        PerCoreCapture();
    else
        WriteCounterRecord(0, 3, ~0ull, ~0ull);
}

void Raster::SamplerPause() {
    port_.Take(Lock::kScheduler);
    control_.Set(control::kCountersEnabled, uint8_t{0});
    samplerRunning_ = false;
    // The stop request alone, save a quiesce or a resume that a recovery raised meanwhile: the
    // recovery waits for the sampler's answer to it, and would wait for ever.
    std::atomic<uint32_t>& word = words_[Index(Thread::kSampler)];
    uint32_t was = word.load();
    while (!word.compare_exchange_weak(
        was, ev::kSamplerStop | (was & (ev::kSamplerQuiesce | ev::kSamplerResume)))) {
    }
    port_.Wake(Thread::kSampler);
    if (!port_.Try(Semaphore::kSamplerStopped))
        port_.Wait(Semaphore::kSamplerStopped);
}

// The context registers that stopped TA and compute work needs again when it resumes, kept in the
// command's context record (word 0 set once saved).
namespace {
constexpr Register64 kTaSaved[2] = {{0x16908}, {0x168D8}}, kTaRestore[2] = {{0x16900}, {0x168D0}};
constexpr uint32_t kTaContext[2] = {0x108, 0x110};
constexpr Register64 kComputeSaved[2] = {{0x14C38}, {0x14C30}};
constexpr uint32_t kComputeContext[2] = {0x2C, 0x34};
constexpr uint32_t kContextRecordSize = 0x118;
constexpr uint64_t kTimestampWords = 0x7FFFFF;  // The host's timestamp area, in u64.
}  // namespace

void Raster::SaveContext(uint32_t type, uint32_t slot) {
    const bool traced = TraceEnabled(1);
    if (type == kType3d && traced)
        Trace(22, 0, slot, 0);
    const uint64_t address = slots_[type].context[slot];
    uint8_t* record = address ? port_.Host(address, kContextRecordSize) : nullptr;
    if (record == nullptr)
        return;
    if (type == kType3d) {
        Publish<uint32_t>(record, 1);  // The hardware kept the 3D context: only its flag.
        return;
    }
    SelectSlot(type, slot);
    const bool ta = type == kTypeTa;
    if (traced) {
        Trace(ta ? 23 : 18, 0, slot, 0);
        if (ta)
            Trace(20, 0, slot, 0);
    }
    for (uint32_t k = 0; k < 2; k++)
        Publish<uint64_t>(record + (ta ? kTaContext[k] : kComputeContext[k]),
                          gpu_.Read(ta ? kTaSaved[k] : kComputeSaved[k]));
    Publish<uint32_t>(record, 1);
}

bool Raster::RestoreContext(uint32_t type, uint32_t slot, uint64_t address, uint64_t state) {
    const uint8_t* record = address ? port_.Host(address, kContextRecordSize) : nullptr;
    if (record == nullptr || Snapshot<uint32_t>(record) == 0)
        return false;
    const bool traced = TraceEnabled(1);
    if (type == kTypeTa) {
        if (traced)
            Trace(20, 0, slot, 1);
        gpu_.Write(kTaRestore[0], Snapshot<uint64_t>(record + kTaContext[0]));
        gpu_.Write(kTaRestore[1], Snapshot<uint64_t>(record + kTaContext[1]));
        gpu_.Write(Register64{0x10038}, gpu_.Read(Register64{0x10038}) | 0x10);
    } else {
        // The command's state block gives the context's base and its size.
        if (const uint8_t* s = state ? port_.Host(state, 48) : nullptr) {
            gpu_.Write(Register64{0x16C20}, Snapshot<uint64_t>(s + 0x18) & ~0x7Full);
            gpu_.Write(Register64{0x16C38}, Snapshot<uint64_t>(s + 0x10));
        }
        gpu_.Write(Register64{0x16C30}, 1);
        gpu_.Write(kComputeSaved[0], Snapshot<uint64_t>(record + kComputeContext[0]));
        gpu_.Write(kComputeSaved[1], Snapshot<uint64_t>(record + kComputeContext[1]));
        gpu_.Write(Register64{0x14C20}, Snapshot<uint64_t>(record + 0x24) & ~3ull);
        gpu_.Write(gpu::kControl[kTypeCompute],
                   gpu_.Read(gpu::kControl[kTypeCompute]) & ~(3ull << 12));
        if (traced)
            Trace(18, 0, slot, 1);
    }
    return true;
}

// A command's start and end times: into the host's running minimum and maximum, and in host
// nanoseconds to where the host's pair of pointers asks, each pointer only inside the host's
// timestamp area. The start pointer is used once.
void Raster::GVFHALCommandBufferTimestampEnd(uint32_t master, uint32_t id, uint32_t second,
                                             uint64_t minMax, uint64_t hostPair) {
    if (master > 2)
        return;
    constexpr uint64_t kMask = (1ull << 54) - 1;
    const uint64_t start = (gpu_.Read(gpu::kTimestampStart[master]) & kMask) + timebaseOffset_;
    const uint64_t end = (gpu_.Read(gpu::kTimestampEnd[master]) & kMask) + timebaseOffset_;
    static constexpr uint32_t kCodes[3] = {0x2B, 0x2A, 0x2C};
    if (TraceEnabled(1))
        Trace(kCodes[master], 0, id, second, start, end);
    if (uint8_t* p = minMax ? port_.Host(minMax, 16) : nullptr) {
        uint64_t pair[2];
        std::memcpy(pair, p, sizeof(pair));
        if (pair[0] == 0 || start < pair[0])
            pair[0] = start;
        if (end > pair[1])
            pair[1] = end;
        Publish(p, pair);
    }
    uint8_t* pointers = hostPair ? port_.Host(hostPair, 16) : nullptr;
    if (pointers == nullptr)
        return;
    const uint64_t area = Config64(config::kTimestampArea);
    auto put = [&](uint64_t at, uint64_t ticks) {
        if (area == 0 || at < area || at + 8 > area + kTimestampWords * 8)
            return;
        if (uint8_t* p = port_.Host(at, 8))
            Publish<uint64_t>(p, HostNanoseconds(ticks));
    };
    put(Snapshot<uint64_t>(pointers), start);
    put(Snapshot<uint64_t>(pointers + 8), end);
    Publish<uint64_t>(pointers, 0);
}

}  // namespace raster
