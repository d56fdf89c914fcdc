// Counter sources: GPU blocks that sample counters into host buffers of their own, set up at
// power-up, started around commands and stopped before power-down and by the host.

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "gpu/raster.h"
#include "gpu/registers.h"

namespace raster {

using namespace abi;

namespace {
// The addresses do not rise with the phase, so the lookup cannot be replaced by a base and a
// stride.
constexpr Register64 kCommandRegister[3] = {{0x108B8}, {0x108B0}, {0x108C0}};  // By phase.
constexpr Register64 kRdeWords[2] = {{0x1FA10}, {0x1FA18}};
constexpr uint64_t kRdeWindow = 0x10B08;
// Written to six 64-bit registers in a row, 0x10B08 to 0x10B30; the next one, 0x10B38, is
// kRdePeriodic.
constexpr uint64_t kRdeWindowValues[6] = {40, 20, 2688, 1344, 0x142000, 0x142000};
constexpr Register64 kRdePeriodic{0x10B38};
}  // namespace

// The count comes from the shared status region, so kMaxSources bounds the index as well. Callers
// must handle null, and read through Snapshot because the pointer leads into host memory.
inline const uint8_t* Raster::SourceRecord(uint32_t index) {
    if (index >= status_.Get(status::kSourceCount) || index >= kMaxSources)
        return nullptr;
    return port_.Host(status_.Get(status::kSources) + uint64_t{sizeof(sCounterSource)} * index,
                      sizeof(sCounterSource));
}

// Takes one copy of the fields so that a caller works with values that do not change under it. On
// failure it returns false and leaves out untouched.
bool Raster::Source(uint32_t index, CounterSource& out) {
    const uint8_t* p = SourceRecord(index);
    if (p == nullptr)
        return false;
    auto u32 = [p](size_t offset) { return Snapshot<uint32_t>(p + offset); };
    auto u64 = [p](size_t offset) { return Snapshot<uint64_t>(p + offset); };
    // The cap of 64 has to match the one in SourceSpan, or set-up and stop would disagree with the
    // loops about which buffers belong to a source.
    out.bufferCount = std::min<uint32_t>(u32(offsetof(sCounterSource, bufferCount)), 64);
    out.firstBuffer = u32(offsetof(sCounterSource, firstBuffer));
    out.deactivate = u32(offsetof(sCounterSource, deactivate));
    out.select = u32(offsetof(sCounterSource, select));
    out.active = u32(offsetof(sCounterSource, active));
    out.secondStatus = u32(offsetof(sCounterSource, secondStatus));
    out.configurationBase = u32(offsetof(sCounterSource, configurationBase));
    out.configuration = u32(offsetof(sCounterSource, configuration));
    for (uint32_t k = 0; k < 5; k++)
        out.address[k] = u32(offsetof(sCounterSource, address) + 4 * k);
    for (uint32_t k = 0; k < 2; k++)
        out.control[k] = u32(offsetof(sCounterSource, control) + 4 * k);
    out.trigger = u32(offsetof(sCounterSource, trigger));
    out.status = u32(offsetof(sCounterSource, status));
    out.secondBusy = u64(offsetof(sCounterSource, secondBusy));
    out.addressMask = u64(offsetof(sCounterSource, addressMask));
    out.controlBits = u64(offsetof(sCounterSource, controlBits));
    out.busy = u64(offsetof(sCounterSource, busy));
    out.selectRestore = u64(offsetof(sCounterSource, selectRestore));
    out.selectShift = u32(offsetof(sCounterSource, selectShift));
    out.activeFlag = u32(offsetof(sCounterSource, activeFlag));
    out.flags = u32(offsetof(sCounterSource, flags));
    out.period = u32(offsetof(sCounterSource, period));
    // At most 256 words, so that the count less one fits the byte fields that RDESetupTrigger
    // packs.
    out.wordCount = std::min<uint32_t>(u32(offsetof(sCounterSource, wordCount)), 256);
    out.extraFlags = u32(offsetof(sCounterSource, extraFlags));
    // The configuration words are not copied; SamplerSetup reads them later through this pointer.
    out.record = p;
    return true;
}

// A source's buffers and whether it samples, without a copy of its whole record: the loops over
// the sources run on thread stacks that hold one record at most, for the call they make.
bool Raster::SourceSpan(uint32_t index, SourceFields& out) {
    const uint8_t* p = SourceRecord(index);
    if (p == nullptr)
        return false;
    out.firstBuffer = Snapshot<uint32_t>(p + offsetof(sCounterSource, firstBuffer));
    out.bufferCount =
        std::min<uint32_t>(Snapshot<uint32_t>(p + offsetof(sCounterSource, bufferCount)), 64);
    out.activeFlag = Snapshot<uint32_t>(p + offsetof(sCounterSource, activeFlag));
    return true;
}

// The index runs over one array shared by the sources, so it is firstBuffer plus the position
// within a source. It is not checked here, and the result may be null.
uint8_t* Raster::SourceBuffer(uint32_t buffer) {
    return port_.Host(
        status_.Get(status::kSourceBuffers) + uint64_t{sizeof(sSourceBuffer)} * buffer,
        sizeof(sSourceBuffer));
}

// The counter hardware set up as for the counter list, from the status region's set-up list and
// always for per-core capture, then the marker that tells the GPU the sources are in use.
uint32_t Raster::gvfHALPerfCtrSourceSetup() {
    // The lock is released on return, so StartSources does not hold it while it sets up the
    // separate buffers.
    Locked lock(port_, Lock::kScheduler);
    const uint32_t count =
        std::min(status_.Get(status::kCounterSetupLength), status::kCounterSetupCapacity);
    SetUpCounterHardware(status_, status::kCounterSetupList, count, true);
    gpu_.Write(gpu::kSamplingMarker, 0xFEEDCBA987654321ull);
    return 1;
}

uint32_t Raster::gvfHALPerfCtrSourceSamplerSetup(uint32_t source, uint32_t buffer) {
    CounterSource s;
    // Source 0 has no set-up here. The return value is 1 on this path too, so it does not tell a
    // caller whether anything was programmed.
    if (source == 0 || !Source(source, s))
        return 1;
    const uint8_t* p = SourceBuffer(buffer);
    if (p == nullptr)
        return 1;
    const auto b = Snapshot<sSourceBuffer>(p);
    const uint64_t mask = s.addressMask;
    // Selects which buffer the address and control registers below refer to. Buffer 7 of a source
    // whose first is 5 writes 2 << selectShift. The & 63 keeps the shift defined for a 64-bit
    // value.
    if (s.select != 0)
        gpu_.Write(Register64{s.select}, uint64_t{buffer - s.firstBuffer} << (s.selectShift & 63));
    gpu_.Write(Register64{s.configuration},
               uint64_t{b.configurationHigh} << 8 | b.configurationLow);
    gpu_.Write(Register64{s.address[0]}, b.address & mask);
    // The limit is the last 16 bytes of the buffer: address 0x1000 with size 0x100 gives 0x10F0. A
    // size of 0 would put it before the start, which is why StartSources skips such buffers.
    gpu_.Write(Register64{s.address[1]}, ((b.address & mask) + b.size - 16) & mask);
    // The end and start values are those StopSource read back into the buffer's record, so
    // sampling carries on from the saved pointers after a power-down.
    gpu_.Write(Register64{s.address[2]}, b.end & mask);
    gpu_.Write(Register64{s.address[3]}, b.end & mask);
    gpu_.Write(Register64{s.address[4]}, b.start & mask);
    gpu_.Write(Register64{s.control[1]}, s.controlBits | (b.control[0] & mask));
    gpu_.Write(Register64{s.control[0]}, s.controlBits | (b.control[1] & mask));
    // What follows belongs to the source and not to one buffer, so it is done once, with the first
    // buffer, after the select register is back at its resting value.
    if (buffer == s.firstBuffer) {
        if (s.select != 0)
            gpu_.Write(Register64{s.select}, s.selectRestore);
        for (uint32_t k = 0; k < s.wordCount; k++)
            gpu_.Write(Register32{s.configurationBase + 4ull * k},
                       Snapshot<uint32_t>(s.record + offsetof(sCounterSource, words) + 4 * k));
        if (s.wordCount != 0 && ((s.flags & 9) != 0 || s.extraFlags != 0)) {
            // Clears bits 0 to 32, the period and its enable position, which are both written
            // again below; the higher bits are kept.
            uint64_t period = gpu_.Read(gpu::kSamplePeriod) & ~0x1FFFFFFFFull;
            if (s.flags & 2)
                period |= 0x3DFFE00000000ull;
            // With flag 8 the period is used as given, otherwise it is scaled by 1000/24, so 48
            // becomes 2000. The product is formed in 64 bits, and the mask below keeps the result
            // out of bit 32.
            const uint64_t ticks = (s.flags & 8) ? s.period : uint64_t{s.period} * 1000 / 24;
            gpu_.Write(gpu::kSamplePeriod, period | 1ull << 32 | (ticks & 0xFFFFFFFF));
        }
    }
    return 1;
}

void Raster::gvfHALPerfCtrSourceSamplerRDESetupTrigger(const CounterSource& s) {
    for (uint32_t k = 0; k < 8; k++) {
        // The barrier orders the first seven trigger writes before the eighth.
        if (k == 7)
            platform::DataBarrier();
        gpu_.Write(Register64{s.trigger + 8ull * k}, 0);
    }
    // The word counts and window values are written only after this wait for the busy bits.
    Poll(gpu_, s.status, 0, s.busy, 1000, "RDESetupTrigger", false, true);
    // The field holds the count less one, repeated in four places: 5 words give
    // 0x0400040004000400. No words are written as 0, the same as one word, which avoids a wrap
    // below zero.
    const uint64_t count = s.wordCount ? s.wordCount - 1 : 0;
    const uint64_t words = count << 8 | count << 24 | count << 40 | count << 56;
    gpu_.Write(kRdeWords[0], words);
    gpu_.Write(kRdeWords[1], words);
    if (s.flags & 2)
        for (uint32_t k = 0; k < 6; k++)
            gpu_.Write(Register64{kRdeWindow + 8ull * k}, kRdeWindowValues[k]);
    if (s.flags & 9)
        gpu_.Write(kRdePeriodic, 2);
}

void Raster::gvfHALPerfCtrSourceSamplerKickStart(uint32_t source, uint32_t buffer,
                                                 uint32_t phaseIndex, uint64_t e, uint64_t f) {
    CounterSource s;
    if (!Source(source, s))
        return;
    // Source 0 is driven by the sampler thread, not by a command register. With neither flag 1 nor
    // flag 8 set, the thread is not woken.
    if (source == 0) {
        if (s.flags & 2)
            gvfHALPerfCtrSourceSamplerRDESetupTrigger(s);
        if (s.flags & 9) {
            // Set before the event is raised, so the flag is already true when the sampler thread
            // handles it.
            sampling_ = true;
            Trace(1557, 0, buffer);
            Raise(Thread::kSampler, ev::kSample);
        }
        return;
    }
    if (buffer != s.firstBuffer)
        return;
    if (s.select != 0)
        gpu_.Write(Register64{s.select}, s.selectRestore);
    // The low half of e goes in the upper 32 bits and the low half of f in the lower; the mask
    // keeps a larger f from spilling into e.
    gpu_.Write(kCommandRegister[phaseIndex % 3], e << 32 | (f & 0xFFFFFFFF));
    // The trigger set-up runs on the first kick only. StopSource clears the bit, so the first kick
    // after a stop, recovery or power-off runs it again.
    if (!(activeSources_ >> source & 1)) {
        gvfHALPerfCtrSourceSamplerRDESetupTrigger(s);
        activeSources_ |= 1u << source;
    }
}

// Stop, recovery and power-off share one shape: deactivate the source and keep its pointers.
void Raster::StopSource(uint32_t source, uint32_t buffer, bool stop) {
    CounterSource s;
    if (!Source(source, s))
        return;
    // The stop flag matters for source 0 alone: recovery and power-off leave sampling_ as it is
    // and only clean the sample buffer.
    if (source == 0) {
        if (stop) {
            sampling_ = false;
            Raise(Thread::kSampler, ev::kSamplerStop);
        }
        if (uint8_t* area = port_.Host(status_.Get(status::kSampleBuffer),
                                       status_.Get(status::kSampleBufferSize)))
            port_.Clean(area, status_.Get(status::kSampleBufferSize));
        return;
    }
    if (s.select != 0)
        gpu_.Write(Register64{s.select}, s.selectRestore);
    // The active register belongs to the source, while this method runs once per buffer. The first
    // call shuts the source down and clears it, so the calls for further buffers that read 0 go
    // straight to their pointers.
    if (s.active != 0 && gpu_.Read(Register64{s.active}) != 0) {
        gpu_.Write(Register64{s.deactivate}, 0);
        for (uint32_t k = 0; k < 8; k++)
            gpu_.Write(Register64{s.trigger + 8ull * k}, 0);
        // Both status registers are waited on before the active register is cleared and the
        // pointers are read, so the pointers are taken after the source has drained.
        Poll(gpu_, s.status, 0, s.busy, 1000, "SourceStop", false, true);
        Poll(gpu_, s.secondStatus, 0, s.secondBusy, 1000, "SourceStop", false, true);
        gpu_.Write(Register64{s.active}, 0);
    }
    activeSources_ &= ~(1u << source);
    // Without this select, the address registers read below would not be those of this buffer.
    if (s.select != 0)
        gpu_.Write(Register64{s.select}, uint64_t{buffer - s.firstBuffer} << (s.selectShift & 63));
    if (uint8_t* p = SourceBuffer(buffer)) {
        // The whole record is copied first because Publish writes all of it back; only start and
        // end change. The register indices 4 and 3 must match those SamplerSetup loads.
        auto b = Snapshot<sSourceBuffer>(p);
        b.start = gpu_.Read(Register64{s.address[4]});
        b.end = gpu_.Read(Register64{s.address[3]});
        Publish(p, b);
    }
}

// The only one of the three wrappers that passes true, so the only one that also halts the sampler
// thread's work for source 0.
uint32_t Raster::gvfHALPerfCtrSourceSamplerStop(uint32_t source, uint32_t buffer) {
    StopSource(source, buffer, true);
    return 1;
}
uint32_t Raster::gvfHALPerfCtrSourceSamplerRecovery(uint32_t source, uint32_t buffer) {
    StopSource(source, buffer, false);
    return 1;
}
uint32_t Raster::gvfHALPerfCtrSourceSamplerPowerOff(uint32_t source, uint32_t buffer) {
    StopSource(source, buffer, false);
    return 1;
}

// Every buffer of every source, in order.
template <typename F>
void Raster::EachSourceBuffer(F&& f) {
    // The count is read once, and a source whose record cannot be read is skipped. With
    // firstBuffer 4 and bufferCount 3, f receives buffers 4, 5 and 6, numbers that SourceBuffer
    // takes directly.
    const uint32_t count = std::min<uint32_t>(status_.Get(status::kSourceCount), kMaxSources);
    for (uint32_t i = 0; i < count; i++) {
        SourceFields s;
        if (!SourceSpan(i, s))
            continue;
        for (uint32_t b = 0; b < s.bufferCount; b++)
            f(i, s.firstBuffer + b);
    }
}

void Raster::StartSources() {
    if (status_.Get(status::kSamplingActive) == 0)
        return;
    if (uint8_t* area =
            port_.Host(status_.Get(status::kSampleBuffer), status_.Get(status::kSampleBufferSize)))
        std::memset(area, 0, status_.Get(status::kSampleBufferSize));
    // The common counter hardware is set up before the separate buffers, and the sample buffer has
    // been zeroed by then.
    gvfHALPerfCtrSourceSetup();
    EachSourceBuffer([&](uint32_t source, uint32_t buffer) {
        if (const uint8_t* p = SourceBuffer(buffer)) {
            const auto b = Snapshot<sSourceBuffer>(p);
            // The host may leave buffers without memory; they are not programmed.
            if (b.address != 0 && b.size != 0)
                gvfHALPerfCtrSourceSamplerSetup(source, buffer);
        }
    });
    Trace(1555, 0);
}

// Leaves kSamplingActive set, unlike RecoverSources and SourcesStop, so the next StartSources
// programs the sources again from the pointers saved here.
void Raster::PowerOffSources() {
    if (status_.Get(status::kSamplingActive) == 0)
        return;
    Trace(1551, 0);
    EachSourceBuffer([&](uint32_t source, uint32_t buffer) {
        gvfHALPerfCtrSourceSamplerPowerOff(source, buffer);
    });
}

void Raster::KickSources(uint32_t phaseIndex, uint64_t e, uint64_t f) {
    if (status_.Get(status::kSamplingActive) == 0)
        return;
    const uint32_t count = std::min<uint32_t>(status_.Get(status::kSourceCount), kMaxSources);
    for (uint32_t i = 0; i < count; i++) {
        SourceFields s;
        // Only the first buffer is passed, since KickStart ignores the others for sources above 0.
        // Sources whose activeFlag is 0 were set up but are not kicked.
        if (SourceSpan(i, s) && s.activeFlag != 0)
            gvfHALPerfCtrSourceSamplerKickStart(i, s.firstBuffer, phaseIndex, e, f);
    }
}

// The sampler's part of a quiesce: every source's buffers stop as for a recovery.
void Raster::RecoverSources() {
    EachSourceBuffer([&](uint32_t source, uint32_t buffer) {
        gvfHALPerfCtrSourceSamplerRecovery(source, buffer);
    });
    // Cleared after the stops. From here StartSources, KickSources and PowerOffSources return at
    // once until SourcesStartCheck sets it again.
    status_.Set(status::kSamplingActive, 0u);
    if (uint8_t* area =
            port_.Host(status_.Get(status::kSampleBuffer), status_.Get(status::kSampleBufferSize)))
        port_.Clean(area, status_.Get(status::kSampleBufferSize));
}

// Device control 11: sampling is active when any source is.
void Raster::SourcesStartCheck() {
    // Only the flag is decided here; the hardware is left to StartSources and KickSources, which
    // test it.
    Locked lock(port_, Lock::kScheduler);
    bool any = false;
    const uint32_t count = std::min<uint32_t>(status_.Get(status::kSourceCount), kMaxSources);
    for (uint32_t i = 0; i < count; i++) {
        SourceFields s;
        // Once one active source is found, the short circuit ends the reading of further records.
        any = any || (SourceSpan(i, s) && s.activeFlag != 0);
    }
    status_.Set(status::kSamplingActive, any ? 1u : 0u);
    Trace(1548, 0, any);
}

// Device control 12: stop every source that samples.
void Raster::SourcesStop() {
    EachSourceBuffer([&](uint32_t source, uint32_t buffer) {
        // The callback receives only numbers, so activeFlag is read again for each buffer. Sources
        // that do not sample are left alone, whereas RecoverSources stops them as well.
        SourceFields s;
        if (SourceSpan(source, s) && s.activeFlag != 0)
            gvfHALPerfCtrSourceSamplerStop(source, buffer);
    });
    status_.Set(status::kSamplingActive, 0u);
    // CleanInvalidate also drops the cached copy, so later reads here fetch the buffer from
    // memory; RecoverSources only cleans it.
    if (uint8_t* area =
            port_.Host(status_.Get(status::kSampleBuffer), status_.Get(status::kSampleBufferSize)))
        port_.CleanInvalidate(area, status_.Get(status::kSampleBufferSize));
    Trace(1549, 0);
}

}  // namespace raster
