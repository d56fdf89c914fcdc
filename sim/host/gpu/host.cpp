/*
 * Plays the host driver's part towards the GPU firmware, in one block of host RAM that both sides
 * read and write. `Build` lays out the shared blocks and rings and must run before work is
 * submitted or events are served. Work then goes from a stream and a record through a queue's
 * commands to a submission ring, and `Service` takes back events, log and statistics and answers
 * through the device-control ring. In a ring header the consumer index is at byte 0 and the
 * producer index at byte 16; equal indices mean an empty ring. The host itself uses bus addresses,
 * and pointers stored for the firmware go through `Firmware`.
 */
#include "sim/host/gpu/host.h"

#include "sim/core/failure.h"
#include "sim/devices/gpu/gpu.h"

namespace sim::gpu {

using namespace raster::abi;

namespace {
constexpr uint32_t kTimestampWords = 0x7FFFFF;

template <typename T>
void Append(std::vector<uint32_t>& words, const T& value) {
    // Streams are built as 32-bit words, so a struct with a partial last word would lose its tail
    // in the division below.
    static_assert(sizeof(T) % 4 == 0);
    const auto* w = reinterpret_cast<const uint32_t*>(&value);
    words.insert(words.end(), w, w + sizeof(T) / 4);
}
// The event mask sits above the six bits of the command type: `Wait(0x10)` sets 0x400 beside the
// type.
constexpr uint32_t Wait(uint32_t event) {
    return GVFSKUCommandTypeWaitEvent | event << 6;
}
}  // namespace

// Allocation starts `from` bytes into the RAM, so `Allocate` never hands out what lies below that.
GpuHost::GpuHost(std::span<uint8_t> memory, uint64_t base, BusMap map, uint64_t from,
                 FirmwareView view)
    : memory_(memory), base_(base), view_(view), next_(base + from), map_(map) {}

// The whole range must lie in host RAM, not just its start; a range that ends exactly at the end
// of the RAM passes.
uint8_t* GpuHost::Bytes(uint64_t bus, uint64_t size) const {
    if (bus < base_ || bus + size > base_ + memory_.size())
        Fail("host: address outside host RAM");
    return memory_.data() + (bus - base_);
}

// Hands out RAM by moving `next_` forward, and nothing is given back: each stream and record costs
// RAM for good. `align` must be a power of two for the mask to work; with 16, 0x1005 becomes
// 0x1010. The zero fill matters, since callers set only the fields that differ from 0.
uint64_t GpuHost::Allocate(uint64_t size, uint64_t align) {
    next_ = (next_ + align - 1) & ~(align - 1);
    const uint64_t at = next_;
    next_ += size;
    if (next_ > base_ + memory_.size())
        Fail("host: out of host RAM");
    std::memset(Bytes(at, size), 0, size);
    return at;
}

// Returns the header and passes the entries back through `entries`. Both indices are zeroed by
// `Allocate`, so the ring starts empty.
uint64_t GpuHost::Ring(uint32_t entrySize, uint64_t* entries) {
    const uint64_t header = Allocate(sizeof(sRingHeader));
    *entries = Allocate(uint64_t{entrySize} * kRingEntries);
    return header;
}

void GpuHost::Build() {
    initData_ = Allocate(sizeof(sInitData));
    control_ = Allocate(control::kSize, 4096);
    status_ = Allocate(status::kSize, 4096);
    config_ = Allocate(config::kSize, 4096);
    power_ = Allocate(power::kSize, 4096);
    recovery_ = Allocate(sizeof(sRecoveryBlock));
    requests_ = Allocate(sizeof(sHostRequestBlock));
    for (uint64_t& b : classBlocks_)
        b = Allocate(classblock::kSize);

    sInitData init{};
    init.controlRegion = Firmware(control_);
    init.statusRegion = Firmware(status_);
    init.hostRequestBlock = Firmware(requests_);
    init.hostMappedAllocations = 1;
    // There is room for two entries but only the first is filled; the second keeps its zeroes.
    const uint64_t program = Allocate(sizeof(sRegisterProgramEntry) * 2);
    sRegisterProgramEntry first{
        .value = 0x1, .offset = 0x10010, .shift = 0, .type = 1, .reserved = 0};
    Put(program, first);
    init.registerProgram = Firmware(program);
    Put(initData_, init);

    // Rings.
    for (uint32_t p = 0; p < 4; p++)
        for (uint32_t t = 0; t < 3; t++) {
            // One submission ring for each pair of priority and work type, so a queue's priority
            // must be below 4 and its type below 3. The control region takes the header's address
            // and, 8 bytes on, that of the entries.
            submission_[p][t] = Ring(sizeof(sSubmissionEntry), &submissionEntries_[p][t]);
            Set64(control_ + control::SubmissionRing(p, t), Firmware(submission_[p][t]));
            Set64(control_ + control::SubmissionRing(p, t) + 8, Firmware(submissionEntries_[p][t]));
        }
    dcRing_ = Ring(sizeof(sDeviceControlEntry), &dcEntries_);
    Set64(control_ + control::kDeviceControlRing, Firmware(dcRing_));
    Set64(control_ + control::kDeviceControlRing + 8, Firmware(dcEntries_));
    eventRing_ = Ring(sizeof(sFirmwareEvent), &eventEntries_);
    Set64(control_ + control::kEventRing, Firmware(eventRing_));
    Set64(control_ + control::kEventRing + 8, Firmware(eventEntries_));
    // The log's producers share three arrays: one header each, then 256 entries and 256 texts
    // each. Entry i of producer p is at p * 256 + i, which `DrainLog` relies on.
    logHeaders_ = Allocate(sizeof(sRingHeader) * kLogProducers);
    logEntries_ = Allocate(uint64_t{sizeof(sLogEntry)} * 256 * kLogProducers);
    logText_ = Allocate(uint64_t{sizeof(sLogText)} * 256 * kLogProducers);
    Set64(control_ + control::kLogHeaders.offset, Firmware(logHeaders_));
    Set64(control_ + control::kLogEntries.offset, Firmware(logEntries_));
    Set64(control_ + control::kLogText.offset, Firmware(logText_));
    uint64_t traceEntries;
    const uint64_t trace = Ring(sizeof(sTraceEntry), &traceEntries);
    Set64(control_ + control::kTraceHeader.offset, Firmware(trace));
    Set64(control_ + control::kTraceEntries.offset, Firmware(traceEntries));
    statHeader_ = Ring(sizeof(sStatisticsRecord), &statEntries_);
    Set64(control_ + control::kStatisticsHeader.offset, Firmware(statHeader_));
    Set64(control_ + control::kStatisticsEntries.offset, Firmware(statEntries_));
    for (uint32_t t = 0; t < 3; t++)
        Set64(control_ + control::kClassBlock[t].offset, Firmware(classBlocks_[t]));
    Set64(control_ + control::kPowerStatus.offset, Firmware(power_));
    Set64(control_ + control::kRecoveryBlock.offset, Firmware(recovery_));
    Set64(control_ + control::kConfiguration.offset, Firmware(config_));
    Set64(control_ + control::kEventRecords.offset,
          Firmware(Allocate(kEventRecords * sizeof(sEventRecord))));
    const uint64_t watch = Allocate(kWatchSlots * sizeof(sWatchSlot));
    // Zeroed memory would name owner 0, so every slot's owner is set to all ones.
    for (uint32_t w = 0; w < kWatchSlots; w++)
        Set32(watch + sizeof(sWatchSlot) * w + offsetof(sWatchSlot, owner), 0xFFFFFFFF);
    Set64(control_ + control::kWatchSlots.offset, Firmware(watch));
    Set64(control_ + control::kWatchUsage.offset, Firmware(Allocate(0x40)));
    Set64(control_ + control::kIdleTimeRecord.offset, Firmware(Allocate(idletime::kSize)));
    Set64(control_ + control::kParameterBufferTable.offset, Firmware(Allocate(128 * 16)));
    uint64_t flushEntries;
    const uint64_t flush = Ring(sizeof(sFlushEntry), &flushEntries);
    Set64(requests_ + offsetof(sHostRequestBlock, flushRingHeader), Firmware(flush));
    Set64(requests_ + offsetof(sHostRequestBlock, flushRingEntries), Firmware(flushEntries));
    Set64(requests_ + offsetof(sHostRequestBlock, recoveryToken), 0x1234);

    // Configuration.
    Set64(config_ + config::kGpuRegisters.offset, map_.gpu | view_.registers);
    // A window record is 24 bytes: a 1, the address, and a last word that stays 0. Windows not set
    // below remain all zero.
    auto window = [&](uint32_t n, uint64_t address) {
        Set64(config_ + config::kRegisterWindows + 24 * n, 1);
        Set64(config_ + config::kRegisterWindows + 24 * n + 8, address | view_.registers);
    };
    window(0, map_.trellis);
    window(2, map_.mtr);
    window(8, map_.preInactive);
    window(9, map_.sensors);
    window(10, map_.sleepStatus);
    window(12, map_.qic);
    Set32(config_ + config::kPowerManagement[0].offset, 1);
    Set32(config_ + config::kPowerManagement[1].offset, 1);
    Set32(config_ + config::kHangDetection.offset, 1);
    Set32(config_ + config::kMainScanPeriod.offset, 1);
    Set32(config_ + config::kProgressPeriod.offset, 24 * 1000);  // 1 ms.
    Set32(config_ + config::kBusyUpdatePeriod.offset, 10);
    Set32(config_ + config::kPipeCount.offset, 4);
    Set32(config_ + config::kPstateCount.offset, 4);
    static constexpr uint32_t kFrequency[5] = {0, 300, 500, 700, 900};
    static constexpr uint32_t kThreshold[5] = {0, 25, 50, 75, 100};
    // Fills the tables for states 0 to 4. State 2, for example, gets frequency 500, threshold 50,
    // 800 in both voltage tables and a factor of 1.2.
    for (uint32_t k = 0; k < 5; k++) {
        Set32(config_ + config::kFrequencies.offset + 4 * k, kFrequency[k]);
        Set32(config_ + config::kStateRecords + 32 * k + offsetof(sStateRecord, threshold),
              kThreshold[k]);
        Set32(config_ + config::kVoltage.offset + 4 * k, 600 + 100 * k);
        Set32(config_ + config::kVoltage2.offset + 4 * k, 700 + 50 * k);
        Put<float>(config_ + config::kStateRecords + 32 * k + offsetof(sStateRecord, factor),
                   1.0f + 0.1f * k);
        Put<float>(config_ + config::kStateRecords + 32 * k + offsetof(sStateRecord, factor2),
                   1.5f);
    }
    const uint64_t timestamps = Allocate(64 * 1024);
    Set64(config_ + config::kTimestampArea.offset, Firmware(timestamps));
    (void)kTimestampWords;

    // Host settings and the power-status block.
    Set32(status_ + status::kLowestPstate.offset, 0xFFFFFFFF);  // No change seen yet.
    Set32(status_ + status::kIdlePowerDown.offset, 1);
    Set32(status_ + status::kIdleThreshold.offset, 3);
    Set32(status_ + status::kHaltOnQuiesce.offset, 1);
    Set32(status_ + status::kResetScheduler.offset, 1);
    Set32(power_ + power::kPeriodMs.offset, 10);
    sUtilisationController u{};
    u.target = 70;
    u.filterLength = 1;
    u.a = 0.5f;
    u.b = 0.5f;
    u.ki = 0.5f;
    u.kp = 2.0f;
    u.clampMin = 0;
    u.clampMax = 400;
    u.scale =
        4.0f;  // Output in quarters of a level: full load reaches the top state in a few periods.
    u.levelMin = 100;
    u.levelMax = 400;
    Put(power_ + power::kUtilisation, u);
    // The limits span the same 100 to 400 as the levels of the utilisation controller above.
    sControllerRecord thermal{};
    thermal.sensorMaskLow = 1;
    thermal.releaseLevel = 8000;
    thermal.target = 8500;
    thermal.c = 0.5f;
    thermal.g = 0.5f;
    thermal.ki = 0.05f;
    thermal.kp = 0.5f;
    thermal.outMin = 0;
    thermal.outMax = 100;
    thermal.limitMin = 100;
    thermal.limitMax = 400;
    Put(power_ + power::kThermalController, thermal);
    Put<uint8_t>(power_ + power::kSensorsEnabled.offset, 1);
    // States 1 to 4 land at 0x194 to 0x1A0; the slot of state 0, at 0x190, stays 0.
    for (uint32_t i = 1; i <= 4; i++)
        Put<float>(power_ + 0x190 + 4 * i, 100.0f * static_cast<float>(i));  // mW in state i.
    // The counter ring.
    counterRing_ = Allocate(64 * 1024);
}

// Callers keep the returned reference while they add more queues, as
// `SubmitFrameThatRunsOutOfMemory` does, so `queues_` must be a container that leaves its elements
// in place when it grows at the end.
GpuHost::Queue& GpuHost::AddQueue(uint32_t type, uint32_t priority, uint32_t entries) {
    Queue& q = queues_.emplace_back();
    q.type = type;
    q.priority = priority;
    q.entries = entries;
    // The channel is the queue's position in `queues_`, cut to a byte: the first queue gets 0 and
    // the 257th gets 0 again.
    q.channel = static_cast<uint32_t>(queues_.size() - 1) & 0xFF;
    q.record = Allocate(sizeof(sQueueRecord));
    q.ring = Allocate(sizeof(sQueueRing));
    q.commands = Allocate(uint64_t{sizeof(sChannelCommand)} * entries);
    q.stamp = Allocate(16, 16);
    q.status = Allocate(32);
    sQueueRecord r{};
    r.ring = Firmware(q.ring);
    r.priority = priority;
    r.slotSelector = -1;
    // Each priority has its own 16 bits of the mask: priority 1 gives 0xFFFF0000.
    r.priorityMask = uint64_t{0xFFFF} << (16 * (priority & 3));
    r.resource.group = kNoResource;
    r.resource.slot = kNoResource;
    r.resource.weight = 4;
    r.statusBlock = Firmware(q.status);
    Put(q.record, r);
    sQueueRing ring{};
    ring.commands = Firmware(q.commands);
    ring.size = entries;
    Put(q.ring, ring);
    return q;
}

// Adds a work command that carries the queue's next stamp value, and returns its index for a later
// `PushDependency`. The firmware is not told until `Submit`. After the call `q.stampValue` is the
// value to wait for if this work is to be waited on.
uint32_t GpuHost::PushWork(Queue& q, uint64_t stream, uint64_t record, uint32_t slotMask) {
    q.stampValue += kStampStep;
    sChannelCommand c{};
    c.type = q.type;
    c.stampAddress = Firmware(q.stamp);
    c.stampValue = q.stampValue;
    c.dagIndex = q.dag;
    c.record = record ? Firmware(record) : 0;
    c.stream = Firmware(stream);
    c.slotMask = slotMask;
    // `producer` counts on without wrapping and only the slot wraps: with 8 entries, command 10
    // goes to slot 2. A slot is written again after `entries` pushes, so the queue must be sized
    // for the commands that are pending at one time.
    Put(q.commands + uint64_t{sizeof(sChannelCommand)} * (q.producer % q.entries), c);
    q.producer++;
    const uint32_t dag = q.dag;
    // Only work moves the index on, from 127 back to 0. A wait pushed before it therefore carries
    // the same index as the work that follows.
    q.dag = (q.dag + 1) % 128;
    return dag;
}

// Makes what follows in `q` wait for `value` in the stamp of `waited`. The command's record is the
// address of that stamp, not a work record, and `q.stampValue` does not change, since a wait has
// no stamp of its own.
void GpuHost::PushBarrier(Queue& q, const Queue& waited, uint32_t value) {
    sChannelCommand c{};
    c.type = kCmdStampWait;
    c.flags = kCmdBarrier;
    c.dagIndex = q.dag;
    c.record = Firmware(waited.stamp);
    c.wait.target = value;
    Put(q.commands + uint64_t{sizeof(sChannelCommand)} * (q.producer % q.entries), c);
    q.producer++;
}

// Unlike a barrier, this wait has no barrier flag and names the exact work it waits for: `dag` is
// what `PushWork` returned for it on `waited`, and `value` is the stamp value which that work
// carries.
void GpuHost::PushDependency(Queue& q, const Queue& waited, uint32_t dag, uint32_t value) {
    sChannelCommand c{};
    c.type = kCmdStampWait;
    c.dagIndex = q.dag;
    c.record = Firmware(waited.stamp);
    c.wait.target = value;
    c.wait.waitedRow = static_cast<uint16_t>(ChannelOf(waited));
    c.wait.waitedIndex = static_cast<uint16_t>(dag);
    Put(q.commands + uint64_t{sizeof(sChannelCommand)} * (q.producer % q.entries), c);
    q.producer++;
}

void GpuHost::Submit(Queue& q) {
    const uint64_t header = submission_[q.priority][q.type];
    // Only the index's low byte counts, whatever the word holds.
    const uint32_t producer = Get<uint32_t>(header + 16) & 0xFF;
    // Two counters meet here: `e.producer` is the queue's running count of commands, while the
    // local `producer` is the slot in the submission ring. One submission thus covers all commands
    // pushed since the last one.
    sSubmissionEntry e{};
    e.type = q.type;
    e.queue = Firmware(q.record);
    e.producer = q.producer;
    e.channel = ChannelOf(q);
    e.changed = 1;
    Put(submissionEntries_[q.priority][q.type] + uint64_t{sizeof(e)} * producer, e);
    // The index moves only after the entry is written, and the kick comes last, so the firmware
    // never finds an index that covers an unwritten entry.
    Set32(header + 16, RingNext(producer));
    if (send)
        send(KickMessage(q.type));
}

uint64_t GpuHost::Stream(const std::vector<uint32_t>& words) {
    const uint64_t at = Allocate(words.size() * 4, 16);
    std::memcpy(Bytes(at, words.size() * 4), words.data(), words.size() * 4);
    return at;
}

uint64_t GpuHost::ComputeStream(uint32_t workId, uint32_t context, bool counted,
                                const std::vector<uint32_t>& beforeEnd) {
    // Start, wait for the compute event, end; a stopped command goes on at the resume sequence:
    // start again with its stored context and wait once more.
    const uint64_t state = Allocate(48);
    const uint64_t contextRecord = Allocate(0x118);
    std::vector<uint32_t> w;
    // A counter record is five words, with bit 31 of the first set at the beginning and clear at
    // the end. Nothing is added when `counted` is false.
    auto kick = [&](bool begin) {
        if (counted)
            w.insert(w.end(), {GVFSKUCommandTypeSamplerKick | (begin ? 1u << 31 : 0u), workId,
                               context, 0, 0});
    };
    kick(true);
    sSkuComputeStart start{};
    start.header = GVFSKUCommandTypeComputeStart;
    start.stateBlock = Firmware(state);
    // The context takes the low six bits and the work id those above: id 0x21 with context 1 gives
    // 0x841.
    start.workId = workId << 6 | (context & 0x3F);
    start.workIdLow = workId & 0x3F;
    start.contextRecord = Firmware(contextRecord);
    Append(w, start);
    // Byte offset of the wait command, kept as the target of the branch at the end of the stream.
    const uint32_t waitAt = static_cast<uint32_t>(w.size() * 4);
    w.push_back(Wait(0x20000));
    w.insert(w.end(), beforeEnd.begin(), beforeEnd.end());
    kick(false);
    std::vector<uint32_t> end(kSkuComputeEndSize / 4, 0);
    end[0] = GVFSKUCommandTypeComputeEnd;
    end[kSkuComputeEndResume / 4] = kSkuComputeEndSize;  // Just past the end command.
    w.insert(w.end(), end.begin(), end.end());
    // The same start command is used again, so the resumed work finds the state block and context
    // record of the first start.
    start.resume = 1;
    Append(w, start);
    // The distance is in bytes from the branch itself, hence negative. With a start of S bytes and
    // an end of E bytes and nothing added, the wait is at S and the branch at 2S + E + 4, which
    // gives -(S + E + 4). The shift keeps the low 24 bits, sign included: -100 becomes 0xFFFF9C00
    // before the type is added.
    const int32_t back = static_cast<int32_t>(waitAt) - static_cast<int32_t>(w.size() * 4);
    w.push_back(GVFSKUCommandTypeBranch | static_cast<uint32_t>(back) << 8);
    return Stream(w);
}

// Builds a plain compute stream and patches the watch into it in place. The offsets below count a
// start, a wait of 4 bytes and an end, so they hold only while the stream has no counter records
// and no extra words before its end. A change to the layout in `ComputeStream` must be followed
// here.
uint64_t GpuHost::WatchedComputeStream(uint32_t workId, const Watch& watch) {
    const uint64_t stream = ComputeStream(workId);
    // At least one slot is allocated, so that an empty list of ranges still has an address of its
    // own to go with its count of 0.
    const uint64_t requests = Allocate(16 * std::max<size_t>(1, watch.ranges.size()));
    for (size_t i = 0; i < watch.ranges.size(); i++)
        Put(requests + 16 * i, watch.ranges[i]);
    // The first start command and the end command get the watch; the resume start too.
    for (uint64_t start : {stream, stream + kSkuComputeStartSize + 4 + kSkuComputeEndSize}) {
        Put<uint64_t>(start + kSkuStartRanges, Firmware(requests));
        Put<uint32_t>(start + kSkuStartRangeCount, static_cast<uint32_t>(watch.ranges.size()));
        Put<uint32_t>(start + kSkuStartOwner, watch.owner);
    }
    const uint64_t end = stream + kSkuComputeStartSize + 4;
    // A negative event means none, and the end command then keeps its zeroed event fields. Event
    // 10 sets bit 2 of byte 1.
    if (watch.event >= 0) {
        Put<uint8_t>(end + kSkuEndEvents + watch.event / 8,
                     static_cast<uint8_t>(1u << (watch.event % 8)));
        Put<uint32_t>(end + kSkuEndEventsValid, 1);
    }
    return stream;
}

// `taRecord` must come from `TaRecord`: the buffer's id is read back through the pointer stored in
// it, which is a firmware address and has to be turned into a bus address first.
uint64_t GpuHost::TaStream(uint32_t workId, uint64_t taRecord, uint32_t context,
                           uint64_t progress) {
    std::vector<uint32_t> w;
    sSkuTaStart start{};
    start.header = GVFSKUCommandTypeTAStart;
    start.workId = workId << 6 | (context & 0x3F);
    start.workIdLow = workId & 0x3F;
    start.command = Firmware(taRecord);
    // 0 means no progress block and must stay 0, since `Firmware` would be asked to translate an
    // address that is none.
    start.progress = progress != 0 ? Firmware(progress) : 0;
    start.parameterBufferId =
        Get<sParameterBuffer>(Bus(Get<uint64_t>(taRecord + ta::kParameterBuffer))).id;
    Append(w, start);
    w.push_back(Wait(0x10));
    std::vector<uint32_t> end(kSkuTaEndSize / 4, 0);
    end[0] = GVFSKUCommandTypeTAEnd;
    // The offset is relative to the end command. Going back over the 4 bytes of the wait and over
    // the start command lands on the start, so stopped work runs from its start command again.
    end[kSkuTaEndResume / 4] = static_cast<uint32_t>(-static_cast<int32_t>(kSkuTaStartSize + 4));
    w.insert(w.end(), end.begin(), end.end());
    return Stream(w);
}

// `countedRecord` is the bus address of the render's record, or 0 for a stream without counter
// records.
uint64_t GpuHost::RenderStream(uint32_t workId, uint64_t countedRecord) {
    std::vector<uint32_t> w;
    // Counter records around the render, naming its record.
    auto kick = [&](bool begin) {
        if (countedRecord != 0) {
            const uint64_t at = Firmware(countedRecord);
            w.insert(w.end(), {GVFSKUCommandTypeSamplerKick | (begin ? 1u << 31 : 0u), workId, 1,
                               static_cast<uint32_t>(at), static_cast<uint32_t>(at >> 32)});
        }
    };
    kick(true);
    sSku3dStart start{};
    start.header = GVFSKUCommandType3DStart;
    start.workId = workId << 6 | 1;
    start.workIdLow = workId & 0x3F;
    start.parameterBufferId = kNoBuffer;
    Append(w, start);
    w.push_back(Wait(0x800));
    kick(false);
    // The resume offset leads back over the wait and the start command. With counting, the closing
    // counter record lies between as well, and its five words are the extra 20 bytes. The target
    // is the start command itself, so the opening counter record is not repeated.
    std::vector<uint32_t> end(kSku3dEndSize / 4, 0);
    end[0] = GVFSKUCommandType3DEnd;
    // A stopped render goes on at its start again.
    end[kSku3dEndResume / 4] = static_cast<uint32_t>(
        -static_cast<int32_t>(kSku3dStartSize + 4 + (countedRecord != 0 ? 20 : 0)));
    w.insert(w.end(), end.begin(), end.end());
    return Stream(w);
}

// Remembers which queue the render belongs to, so that `Service` can resume that queue when the
// second-pass event names `id`. Ids must differ between renders in flight: a repeated id replaces
// the queue stored for it.
uint64_t GpuHost::RenderRecord(Queue& q, uint64_t id, bool twoPasses) {
    const uint64_t record = Allocate(kCommandLayouts[kKind3d].size);
    Put<uint32_t>(record, kKind3d);
    Put<uint32_t>(record + render::kSecondPass, twoPasses ? 1 : 0);
    Put<uint32_t>(record + render::kPassCount, twoPasses ? 1 : 0);
    Put<uint64_t>(record + 2200, id);
    renders_[id] = q.record;
    return record;
}

uint64_t GpuHost::TaRecord(uint32_t bufferId, uint32_t pages, bool allowGrow) {
    const uint64_t record = Allocate(kCommandLayouts[kKindTa].size);
    Put<uint32_t>(record, kKindTa);
    Put<uint32_t>(record + 4, 1);  // Its address-space context, as its stream's work id says.
    Put<uint32_t>(record + ta::kAllowGrow, allowGrow ? 1 : 0);
    Put<uint32_t>(record + ta::kRenderParameter, bufferId + 1);
    // Records with the same buffer id share one parameter buffer, made at the first use. `pages`
    // counts only then; later calls with another number leave the buffer as it is.
    if (!buffers_.count(bufferId)) {
        const uint64_t d = Allocate(sizeof(sParameterBuffer));
        const uint64_t table = Allocate(4 * 4096);
        const uint64_t ring = Allocate(sizeof(sFreePageRing));
        // The ring's 128 positions of four 4-byte entries take 2048 of these 4096 bytes.
        const uint64_t entries = Allocate(4 * 1024);
        const uint64_t write = Allocate(8);
        sParameterBuffer pb{};
        pb.id = bufferId;
        pb.loadedId = kNoBuffer;
        pb.pageTable = Firmware(table);
        pb.pages = pages;
        pb.ringSize = 128;
        pb.freeRing = Firmware(ring);
        pb.pageSize = 32768;
        Put(d, pb);
        Put(ring, sFreePageRing{Firmware(entries), Firmware(write)});
        buffers_[bufferId] = d;
        freeRings_[bufferId] = ring;
    }
    Put<uint64_t>(record + ta::kParameterBuffer, Firmware(buffers_[bufferId]));
    return record;
}

// Puts pages into the free ring of a buffer that `TaRecord` has made; `at` throws for an unknown
// id. A position holds four pages, and positions wrap at 128: adding 2 at position 127 fills 127
// and 0 and leaves the index at 1. Position 2 gets the page numbers 0x1020 to 0x1023.
void GpuHost::AddPages(uint32_t id, uint32_t positions) {
    const auto ring = Get<sFreePageRing>(freeRings_.at(id));
    const uint64_t write = Bus(ring.writeBlock) + 4;
    uint32_t position = Get<uint32_t>(write);
    for (uint32_t k = 0; k < positions; k++, position = (position + 1) % 128)
        for (uint32_t i = 0; i < 4; i++)
            Put<uint32_t>(Bus(ring.entries) + 4 * (position * 4 + i), 0x1000 + position * 16 + i);
    // Stored once, after all entries, so that the index never covers a page that is not there yet.
    Put<uint32_t>(write, position);
}

// Sets up two counter sources with a buffer each in one area of 8192 bytes. Source 1 writes to the
// first half; source 0 has the second half if `periodic` is set and is otherwise all zero.
void GpuHost::EnableSources(bool periodic) {
    const uint64_t sources = Allocate(2 * sizeof(sCounterSource));
    const uint64_t buffers = Allocate(2 * sizeof(sSourceBuffer));
    const uint64_t area = Allocate(8192);
    sCounterSource s{};  // Source 0, the periodic one, has no registers of its own.
    if (periodic) {      // Its records go to buffer 0, the second half of the area.
        s.bufferCount = 1;
        s.activeFlag = 1;
        s.flags = 1;
        sSourceBuffer b{};
        b.size = 4096;
        b.address = Firmware(area + 4096);
        Put(buffers, b);
    }
    Put(sources, s);
    // `s` still holds the values of source 0. Each field set for that one is set again here, so
    // nothing of the periodic source carries over; a new field above needs the same care.
    s.bufferCount = 1;
    s.firstBuffer = 1;
    s.deactivate = 0x1F100;
    s.select = 0x1F108;
    s.active = 0x1F110;
    s.secondStatus = 0x1F118;
    s.configurationBase = 0x1F200;
    s.configuration = 0x1F120;
    // The five addresses run from 0x1F128 to 0x1F148, right up to the first control register at
    // 0x1F150.
    for (uint32_t k = 0; k < 5; k++)
        s.address[k] = 0x1F128 + 8 * k;
    s.control[0] = 0x1F150;
    s.control[1] = 0x1F158;
    s.trigger = 0x1F160;
    s.status = 0x1F1A0;
    s.addressMask = 0xFFFFFFFFF0ull;
    s.activeFlag = 1;
    s.flags = 2;
    s.wordCount = 2;
    s.words[0] = 0x11;
    s.words[1] = 0x22;
    Put(sources + sizeof(sCounterSource), s);
    sSourceBuffer b{};
    b.size = 4096;
    b.address = Firmware(area);
    Put(buffers + sizeof(sSourceBuffer), b);
    Set64(status_ + status::kSources.offset, Firmware(sources));
    Set32(status_ + status::kSourceCount.offset, 2);
    Set64(status_ + status::kSourceBuffers.offset, Firmware(buffers));
    Set64(status_ + status::kSampleBuffer.offset, Firmware(area));
    Set32(status_ + status::kSampleBufferSize.offset, 8192);
    // Sent last, because the status block must already point at the sources and their buffers when
    // the firmware acts on it.
    Control(kDcSamplerStartCheck);
}

// Needs the ring that `Build` allocates. The ring and the settings are sent first, then the list
// is written to the status block, and only then do the last two commands make use of it.
void GpuHost::EnableCounters(uint64_t reg) {
    std::vector<uint8_t> ring(40, 0);
    const uint64_t address = Firmware(counterRing_);
    // Must equal the size allocated in `Build` and the one at which `DrainCounters` wraps.
    const uint32_t size = 64 * 1024;
    std::memcpy(&ring[0], &address, 8);
    std::memcpy(&ring[8], &size, 4);
    Control(kDcCounterRing, ring);
    std::vector<uint8_t> settings(40, 0);
    settings[4] = 2;  // Overwrite mode: records wrap.
    settings[6] = 4;  // Counting without the power manager's sampling.
    Control(kDcSamplingSettings, settings);
    // One register-read entry: the counter in value slot 0.
    uint8_t entry[32] = {};
    const uint64_t word0 = 1;  // Kind 1: a register read.
    const uint64_t word1 = reg;
    std::memcpy(entry, &word0, 8);
    std::memcpy(entry + 8, &word1, 8);
    std::memcpy(Bytes(status_ + status::kCounterSetupList, 32), entry, 32);
    Set32(status_ + status::kCounterSetupLength.offset, 1);
    Control(kDcCounterList);
    Control(kDcCountersProgram);
}

// Arguments longer than the entry's field are cut off, and shorter ones leave the rest 0. As in
// `Submit`, the entry is written before the index moves, and the kick follows.
void GpuHost::Control(uint32_t type, const std::vector<uint8_t>& arguments) {
    const uint32_t producer = Get<uint32_t>(dcRing_ + 16) & 0xFF;
    sDeviceControlEntry e{};
    e.type = type;
    if (!arguments.empty())
        std::memcpy(e.arguments, arguments.data(),
                    std::min<size_t>(arguments.size(), sizeof(e.arguments)));
    Put(dcEntries_ + uint64_t{sizeof(e)} * producer, e);
    Set32(dcRing_ + 16, RingNext(producer));
    if (send)
        send(KickMessage(0));
}

void GpuHost::Service() {
    uint32_t consumer = Get<uint32_t>(eventRing_);
    // Read once: events that arrive while these are handled wait for the next call.
    const uint32_t producer = Get<uint32_t>(eventRing_ + 16);
    while (consumer != producer) {
        const auto e =
            Get<sFirmwareEvent>(eventEntries_ + uint64_t{sizeof(sFirmwareEvent)} * consumer);
        consumer = RingNext(consumer);
        // The slot is given back as soon as the event is copied, before it is answered, so the
        // firmware has room to post what the answer brings about.
        Set32(eventRing_, consumer);
        events.push_back(e);
        // With `kNoReply` the event is only recorded in `events`, and the firmware is left waiting
        // for its answer.
        if (e.type == kEventOutOfMemory && growPolicy != Grow::kNoReply) {
            sGrowReply reply{};
            reply.type = kDcGrowReply;
            reply.grow = growPolicy == Grow::kGrant ? 1 : 0;
            reply.context = 0;
            reply.request = e.outOfMemory.request;
            reply.taSlot = e.outOfMemory.taSlot;
            reply.token = e.outOfMemory.token;
            // The pages go into the free ring before the reply that grants them is sent.
            if (reply.grow)
                AddPages(e.outOfMemory.bufferId, 2);
            // `Control` writes the type into the entry itself, so the reply's first four bytes are
            // left out here.
            std::vector<uint8_t> bytes(sizeof(reply) - 4);
            std::memcpy(bytes.data(), reinterpret_cast<uint8_t*>(&reply) + 4, bytes.size());
            Control(kDcGrowReply, bytes);
        } else if (e.type == kEventSecondPass) {
            const uint64_t swapped = e.secondPass.command;
            // The event holds the id with its 32-bit halves exchanged: 0x0000000500000000 stands
            // for id 5. An id that `RenderRecord` has not stored gets no answer.
            const uint64_t id = swapped << 32 | swapped >> 32;
            if (auto found = renders_.find(id); found != renders_.end()) {
                std::vector<uint8_t> bytes(20, 0);
                const uint32_t kind = 1;
                const uint64_t queue = Firmware(found->second);
                std::memcpy(&bytes[0], &kind, 4);
                std::memcpy(&bytes[8], &queue, 8);
                Control(kDcResumeQueue, bytes);
            }
        } else if (e.type == kEventRecovery) {
            // Reset the GPU, end the recovery state and let the firmware go on.
            if (resetGpu)
                resetGpu();
            // The acknowledgement comes last: it lets the firmware go on, which must find the GPU
            // reset and the recovery state cleared.
            Set32(recovery_, kRecoveryNone);
            Set32(requests_ + offsetof(sHostRequestBlock, hostAcknowledge), 1);
        }
    }
    // A recovery that the host asked for posts no event: the firmware says that it waits for the
    // host, which resets the GPU and acknowledges the hand-over in the same way.
    if (Get<uint32_t>(requests_ + offsetof(sHostRequestBlock, firmwareWaiting)) == 1 &&
        Get<uint32_t>(requests_ + offsetof(sHostRequestBlock, hostRequestedCopy)) == 1 &&
        Get<uint32_t>(requests_ + offsetof(sHostRequestBlock, hostAcknowledge)) == 0) {
        // The acknowledge word had to be 0 to get here and becomes 1 below, so the GPU is not
        // reset again on each call while the firmware has yet to take the acknowledgement. It also
        // skips this step if an event above was acknowledged just now.
        if (resetGpu)
            resetGpu();
        Set32(recovery_, kRecoveryNone);
        Set32(requests_ + offsetof(sHostRequestBlock, hostAcknowledge), 1);
    }
    DrainLog();
    DrainStatistics();
}

void GpuHost::DrainLog() {
    for (uint32_t p = 0; p < kLogProducers; p++) {
        // Takes one producer after the other, so `log` is in order within a producer but not by
        // time across them.
        const uint64_t header = logHeaders_ + sizeof(sRingHeader) * p;
        uint32_t read = Get<uint32_t>(header);
        const uint32_t write = Get<uint32_t>(header + 16);
        while (read != write) {
            const auto entry =
                Get<sLogEntry>(logEntries_ + uint64_t{sizeof(sLogEntry)} * (p * 256 + read));
            const auto text = Get<sLogText>(logText_ + uint64_t{sizeof(sLogText)} *
                                                           (p * 256 + (entry.sequence & 0xFF)));
            // The text's slot comes from the low byte of the entry's sequence number, not from the
            // entry's own slot: sequence 0x105 uses text 5 of that producer. The length is bounded
            // because a text that fills its field has no terminator.
            log.emplace_back(text.text, strnlen(text.text, sizeof(text.text)));
            read = RingNext(read);
        }
        Set32(header, read);
    }
}

void GpuHost::DrainStatistics() {
    uint32_t consumer = Get<uint32_t>(statHeader_);
    const uint32_t producer = Get<uint32_t>(statHeader_ + 16);
    while (consumer != producer) {
        statistics.push_back(
            Get<sStatisticsRecord>(statEntries_ + uint64_t{sizeof(sStatisticsRecord)} * consumer));
        consumer = RingNext(consumer);
    }
    // All slots are given back at once, after their records have been copied out.
    Set32(statHeader_, consumer);
}

// This ring counts in bytes and not in entries: a value takes 8, and offset 65528 is followed by
// 0. The loop ends only when the offsets are equal, so the write offset must be a multiple of 8
// below 64 KiB.
void GpuHost::DrainCounters() {
    const uint32_t write = Get<uint32_t>(status_ + status::kCounterWriteOffset.offset);
    while (counterRead_ != write) {
        counterWords.push_back(Get<uint64_t>(counterRing_ + counterRead_));
        counterRead_ = (counterRead_ + 8) % (64 * 1024);
    }
    Set32(status_ + status::kCounterReadOffset.offset, counterRead_);
}

// Submits a frame whose tiling work runs short after 50 of its 200 microseconds. The answer to
// that depends on `growPolicy` and is given only when the caller runs `Service`. The buffer has id
// 1, 16 pages and leave to grow.
TiledFrame SubmitFrameThatRunsOutOfMemory(GpuHost& host, Gpu& gpu) {
    auto& ta = host.AddQueue(kTypeTa, 0);
    auto& render = host.AddQueue(kType3d, 0);
    // Queued before anything is submitted, so that the tiling work meets this behaviour when it
    // starts.
    gpu.Queue(kTa, {.duration = Microseconds(200), .outOfMemoryAfter = Microseconds(50)});
    const uint64_t record = host.TaRecord(1, 16, true);
    host.PushWork(ta, host.TaStream(0x21, record), record);
    // Must follow the `PushWork` on `ta`, which raises `stampValue`; earlier, the barrier would
    // wait for the stamp of the work before and let the render start too soon.
    host.PushBarrier(render, ta, ta.stampValue);
    host.PushWork(render, host.RenderStream(0x22));
    host.Submit(ta);
    host.Submit(render);
    return {ta, render};
}

}  // namespace sim::gpu
