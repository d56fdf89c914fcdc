#include "sim/devices/neural/engine.h"

#include <cstring>
#include <string>

#include "sim/core/failure.h"

namespace sim::neural {
namespace {

// The task manager's window; everything below it is the engine's powered part.
constexpr uint64_t kTaskManagerFirst = 0x1D000;
constexpr uint64_t kPushAddress = 0x1D000;
constexpr uint64_t kPushSize = 0x1D004;
constexpr uint64_t kPushQueue = 0x1D008;
constexpr uint64_t kControl = 0x1D00C;
constexpr uint64_t kEventCount = 0x1D014;
constexpr uint64_t kEventFifoRegister = 0x1D018;
constexpr uint64_t kDebugCount = 0x1D024;
constexpr uint64_t kDebugFifoRegister = 0x1D028;
constexpr uint64_t kDebugTimeLow = 0x1D02C;
constexpr uint64_t kDebugTimeHigh = 0x1D030;
constexpr uint64_t kLastCommitted = 0x1D03C;
constexpr uint64_t kDsid = 0x1D050;
constexpr uint64_t kStatus = 0x1D054;
constexpr uint64_t kReset64 = 0x1D064;
constexpr uint64_t kInterruptStatus = 0x1D068;
constexpr uint64_t kReset6C = 0x1D06C;
constexpr uint64_t kAbort = 0x1D0F0;
constexpr uint64_t kQueuesFirst = 0x1E000;
constexpr uint64_t kQueueStride = 0xC0;

// Fields of a queue's registers, from its base.
constexpr uint64_t kQueueControl = 0x00;
constexpr uint64_t kQueueStatus = 0x0C;
constexpr uint64_t kQueuePriority = 0x10;
constexpr uint64_t kSlot0Bars = 0x20;
constexpr uint64_t kSlot0Nid = 0x40;
constexpr uint64_t kSlot0A = 0x44;
constexpr uint64_t kSlot0B = 0x48;
constexpr uint64_t kSlot1Bars = 0x4C;
constexpr uint64_t kSlot1Nid = 0x6C;
constexpr uint64_t kSlot1A = 0x70;
constexpr uint64_t kSlot1B = 0x74;

constexpr uint32_t kTqEnable = 1u << 13;
constexpr uint32_t kAbortBusy = 1u << 4;
constexpr uint32_t kSlotValid = 1;

// The TD header, as the task manager reads it.
constexpr uint32_t kExtendedHeader = 1u << 24;  // word 4
constexpr uint32_t kLogCommit = 1u << 1;
constexpr uint32_t kLogFinish = 1u << 5;
constexpr uint32_t kKindFetched = 1;
constexpr uint32_t kKindFinished = 5;
constexpr uint32_t kKindBaseAddressError = 13;
constexpr uint32_t kDebugFinish = 5;

// The registers of the DMAs that the model runs, by byte address in the engine's register space.
constexpr uint32_t kTileSourceEnable = 0xC800;
constexpr uint32_t kTileSourceBase = 0xC804;
constexpr uint32_t kTileSourceLength = 0xC808;
constexpr uint32_t kTileDestinationEnable = 0x10800;
constexpr uint32_t kTileDestinationBase = 0x10804;

uint32_t Word(const uint8_t* bytes, size_t index) {
    uint32_t w;
    std::memcpy(&w, bytes + 4 * index, 4);
    return w;
}

}  // namespace

Engine::Engine(Clock& clock, Bus& memory, Line& power, std::function<uint64_t()> timeCode)
    : Device("neural accelerator"),
      memory_(memory),
      power_(power),
      timeCode_(std::move(timeCode)),
      step_(clock, [this] { RunNext(); }),
      abortDone_(clock, [this] {
          abort_ &= ~kAbortBusy;
          Schedule();
      }) {
    power_.Watch([this](bool high) {
        if (high)
            return;
        if (running_ || !idle())
            Fail("the neural accelerator lost power with work in it");
        stored_.clear();
    });
}

bool Engine::IsDataPort(uint64_t offset) const {
    return offset == kEventFifoRegister || offset == kDebugFifoRegister;
}

void Engine::CheckPowered(uint64_t offset) const {
    if (!power_.high())
        Refuse(offset, "the neural accelerator is powered off");
}

uint32_t Engine::Stored(uint64_t offset) const {
    const auto found = stored_.find(offset);
    return found == stored_.end() ? 0 : found->second;
}

void Engine::Store(uint64_t offset, uint32_t value) {
    stored_[offset] = value;
}

bool Engine::idle() const {
    if (running_)
        return false;
    for (const Queue& q : queues_)
        if (!q.lists.empty())
            return false;
    return true;
}

uint32_t Engine::Read(uint64_t offset) {
    if (offset % 4)
        Refuse(offset, "unaligned access");
    if (offset >= kTaskManagerFirst)
        return ReadTaskManager(offset);
    CheckPowered(offset);
    return Stored(offset);
}

void Engine::Write(uint64_t offset, uint32_t value) {
    if (offset % 4)
        Refuse(offset, "unaligned access");
    if (offset >= kTaskManagerFirst)
        return WriteTaskManager(offset, value);
    CheckPowered(offset);
    stored_[offset] = value;
}

bool Engine::QueueRegister(uint64_t offset, unsigned* queue, uint64_t* field) const {
    if (offset < kQueuesFirst || offset >= kQueuesFirst + kQueues * kQueueStride)
        return false;
    *queue = static_cast<unsigned>((offset - kQueuesFirst) / kQueueStride);
    *field = (offset - kQueuesFirst) % kQueueStride;
    return true;
}

uint32_t Engine::ReadTaskManager(uint64_t offset) {
    unsigned q;
    uint64_t field;
    if (QueueRegister(offset, &q, &field)) {
        const Queue& queue = queues_[q];
        if (field == kQueueControl)
            return queue.control;
        if (field == kQueueStatus)
            return queue.pending & 0xFFFF;
        if (field == kQueuePriority)
            return queue.priority;
        if (field >= kSlot0Bars && field < kSlot0Nid)
            return queue.slots[0].bars[(field - kSlot0Bars) / 4];
        if (field == kSlot0Nid)
            return queue.slots[0].nid;
        if (field == kSlot0A)
            return queue.slots[0].wordA;
        if (field == kSlot0B)
            return queue.slots[0].wordB;
        if (field >= kSlot1Bars && field < kSlot1Nid)
            return queue.slots[1].bars[(field - kSlot1Bars) / 4];
        if (field == kSlot1Nid)
            return queue.slots[1].nid;
        if (field == kSlot1A)
            return queue.slots[1].wordA;
        if (field == kSlot1B)
            return queue.slots[1].wordB;
        Refuse(offset);
    }
    switch (offset) {
    case kPushAddress:
        return pushAddress_;
    case kPushSize:
        return pushSize_;
    case kPushQueue:
        return pushQueueWord_;
    case kControl:
        return control_;
    case kEventCount:
        return static_cast<uint32_t>(events_.size());
    case kEventFifoRegister: {
        if (events_.empty())
            Refuse(offset, "the event FIFO is empty");
        const uint32_t info = events_.front();
        events_.pop_front();
        UpdateLines();
        return info;
    }
    case kDebugCount:
        return static_cast<uint32_t>(debug_.size());
    case kDebugFifoRegister: {
        if (debug_.empty())
            Refuse(offset, "the debug FIFO is empty");
        lastDebug_ = debug_.front();
        debug_.pop_front();
        UpdateLines();
        return lastDebug_.info;
    }
    case kDebugTimeLow:
        return static_cast<uint32_t>(lastDebug_.timeStamp);
    case kDebugTimeHigh:
        return static_cast<uint32_t>(lastDebug_.timeStamp >> 32);
    case kLastCommitted:
        return lastCommitted_;
    case kDsid:
        return dsid_;
    case kStatus:
        // With the queues disabled the task manager is idle once the TD it runs has ended,
        // whatever lists wait behind it.
        if (!(control_ & kTqEnable))
            return running_ ? 0 : 1;
        return idle() ? 1 : 0;
    case kReset64:
        return reset64_;
    case kInterruptStatus:
        return interruptStatus_;
    case kReset6C:
        return reset6C_;
    case kAbort:
        return abort_;
    default:
        Refuse(offset);
    }
}

void Engine::WriteTaskManager(uint64_t offset, uint32_t value) {
    unsigned q;
    uint64_t field;
    if (QueueRegister(offset, &q, &field)) {
        Queue& queue = queues_[q];
        if (field == kQueueControl)
            queue.control = value;
        else if (field == kQueuePriority)
            queue.priority = value & 0x3F;
        else if (field >= kSlot0Bars && field < kSlot0Nid)
            queue.slots[0].bars[(field - kSlot0Bars) / 4] = value;
        else if (field == kSlot0Nid)
            queue.slots[0].nid = value;
        else if (field == kSlot0A)
            queue.slots[0].wordA = value;
        else if (field == kSlot0B)
            queue.slots[0].wordB = value;
        else if (field >= kSlot1Bars && field < kSlot1Nid)
            queue.slots[1].bars[(field - kSlot1Bars) / 4] = value;
        else if (field == kSlot1Nid)
            queue.slots[1].nid = value;
        else if (field == kSlot1A)
            queue.slots[1].wordA = value;
        else if (field == kSlot1B)
            queue.slots[1].wordB = value;
        else
            Refuse(offset, "read-only or no such register");
        return;
    }
    switch (offset) {
    case kPushAddress:
        pushAddress_ = value;
        return;
    case kPushSize:
        pushSize_ = value;
        return;
    case kPushQueue:
        pushQueueWord_ = value;
        Push(value);
        return;
    case kControl:
        control_ = value;
        Schedule();
        return;
    case kDsid:
        dsid_ = value;
        return;
    case kReset64:
        reset64_ = value;
        return;
    case kReset6C:
        reset6C_ = value;
        return;
    case kInterruptStatus:
        // Acknowledges; the lines follow what the FIFOs hold.
        interruptStatus_ &= ~value;
        return;
    case kAbort:
        if ((value & kAbortBusy) == 0)
            return;
        abort_ = value;
        lastAbortWord_ = value;
        aborts_++;
        Abort(value & 7);
        abortDone_.Start(Microseconds(1));
        return;
    default:
        Refuse(offset, "read-only or no such register");
    }
}

void Engine::Push(uint32_t word) {
    if (!power_.high())
        Refuse(kPushQueue, "work pushed to a neural accelerator without power");
    const unsigned q = (word >> 8) & 7;
    List list{};
    list.first = pushAddress_;
    list.firstBytes = ((pushSize_ >> 16 & 0xFF) + 1) * 4;
    list.count = pushSize_ & 0xFFFF;
    const uint8_t* first = memory_.Find(list.first, list.firstBytes);
    if (!first)
        Refuse(kPushAddress, "the first TD does not lie in memory");
    list.nid = Word(first, 0) >> 16 & 0xFF;
    // The BARs of the slot that holds the list's network id.
    bool found = false;
    for (const auto& slot : queues_[q].slots)
        if ((slot.nid & kSlotValid) && (slot.nid >> 8 & 0xFF) == list.nid) {
            list.bars = slot.bars;
            found = true;
        }
    if (!found)
        Refuse(kPushQueue,
               "no slot of queue " + std::to_string(q) + " holds NID " + std::to_string(list.nid));
    list.next = list.first;
    list.nextBytes = list.firstBytes;
    pushes_++;
    if (list.count == 0)
        return;
    queues_[q].pending += list.count;
    queues_[q].lists.push_back(list);
    Schedule();
}

void Engine::Schedule() {
    if (running_ || stalled_ || !(control_ & kTqEnable) || (abort_ & kAbortBusy))
        return;
    std::optional<unsigned> best;
    for (unsigned q = 0; q < kQueues; q++)
        if (!queues_[q].lists.empty() && (!best || queues_[q].priority > queues_[*best].priority))
            best = q;
    if (!best)
        return;
    current_ = best;
    running_ = true;
    List& list = queues_[*best].lists.front();
    const uint8_t* td = memory_.Find(list.next, list.nextBytes);
    if (!td || list.nextBytes < 28) {
        PushEvent(kKindBaseAddressError << 24 | list.nid << 16 | list.done);
        queues_[*best].pending -= list.count - list.done;
        queues_[*best].lists.pop_front();
        running_ = false;
        current_.reset();
        Schedule();
        return;
    }
    const uint32_t w0 = Word(td, 0);
    const uint32_t taskId = w0 & 0xFFFF;
    const bool last = list.done + 1 == list.count;
    lastCommitted_ = list.nid << 16 | taskId;
    const uint32_t log = Word(td, 2) & 0xFFFF;
    const uint32_t debugBits = Word(td, 3) & 0xFFFF;
    for (uint32_t kind = 0; kind < 16; kind++)
        if ((debugBits >> kind & 1) && kind != kDebugFinish)
            PushDebug(kind << 24 | list.nid << 16 | taskId | (lastQueue_ & 0xF) << 28);
    lastQueue_ = *best;
    if (last && (log & kLogCommit))
        PushEvent(kKindFetched << 24 | list.nid << 16 | taskId);

    // The register groups, for the DMAs.
    const uint32_t headerBytes = (Word(td, 4) & kExtendedHeader) ? 32 : 28;
    std::map<uint32_t, uint32_t> registers;
    for (uint32_t used = headerBytes; used + 4 <= list.nextBytes;) {
        const uint32_t command = Word(td, used / 4);
        const uint32_t count = (command >> 26) + 1;
        const uint32_t address = command & 0x3FFFFFF;
        for (uint32_t i = 0; i < count && used + 4 + 4 * (i + 1) <= list.nextBytes; i++)
            registers[address + 4 * i] = Word(td, used / 4 + 1 + i);
        used += 4 * (count + 1);
    }
    const uint32_t selectors = Word(td, 6);
    auto resolve = [&](uint32_t selector, uint32_t base) -> uint64_t {
        return selector >= 8 ? uint64_t{list.bars[selector - 8]} + base : base;
    };
    uint32_t bytes = 0;
    if ((registers[kTileSourceEnable] & 1) && (registers[kTileDestinationEnable] & 1)) {
        bytes = registers[kTileSourceLength];
        const uint64_t from = resolve(selectors >> 4 & 0xF, registers[kTileSourceBase]);
        const uint64_t to = resolve(selectors >> 8 & 0xF, registers[kTileDestinationBase]);
        uint8_t* source = memory_.Find(from, bytes);
        uint8_t* destination = memory_.Find(to, bytes);
        if (!source || !destination) {
            PushEvent(kKindBaseAddressError << 24 | list.nid << 16 | taskId);
            bytes = 0;
        } else {
            std::vector<uint8_t> in(source, source + bytes);
            for (uint32_t i = 0; i < bytes; i++)
                destination[i] = static_cast<uint8_t>(in[i] + taskId + 1);
        }
    }
    ran_.push_back({*best, list.nid, taskId, list.next, bytes});
    if (!last) {
        list.next = resolve(selectors >> 12 & 0xF, Word(td, 5));
        list.nextBytes = ((Word(td, 1) >> 16 & 0xFF) + 1) * 4;
    }
    const bool finishDebug = debugBits >> kDebugFinish & 1;
    const bool finishEvent = last && (log & kLogFinish);
    pendingFinish_ = {taskId, finishDebug, finishEvent, last};
    step_.Start(kTdTime + Time{bytes} * kPerKilobyte / 1024);
}

void Engine::RunNext() {
    if (!current_)
        return;
    const unsigned q = *current_;
    Queue& queue = queues_[q];
    List& list = queue.lists.front();
    const auto finish = pendingFinish_;
    if (finish.debug)
        PushDebug(kDebugFinish << 24 | list.nid << 16 | finish.taskId);
    list.done++;
    queue.pending--;
    const uint32_t nid = list.nid;
    if (finish.last)
        queue.lists.pop_front();
    if (finish.event)
        PushEvent(kKindFinished << 24 | nid << 16 | finish.taskId);
    running_ = false;
    current_.reset();
    Schedule();
}

void Engine::Abort(unsigned q) {
    Queue& queue = queues_[q];
    if (current_ && *current_ == q) {
        step_.Stop();
        running_ = false;
        current_.reset();
    }
    queue.lists.clear();
    queue.pending = 0;
}

void Engine::SetStalled(bool stalled) {
    stalled_ = stalled;
    if (stalled) {
        if (running_) {
            // The TD in flight never ends while stalled.
            step_.Stop();
            stalledInFlight_ = true;
        }
        return;
    }
    if (stalledInFlight_) {
        stalledInFlight_ = false;
        step_.Start(kTdTime);
        return;
    }
    Schedule();
}

void Engine::ResetWritten(uint32_t value) {
    if (value & 4)
        resets_++;
}

void Engine::PushEvent(uint32_t info) {
    if (events_.size() < kEventFifo)
        events_.push_back(info);
    interruptStatus_ |= 1u << 1;
    UpdateLines();
}

void Engine::PushDebug(uint32_t info) {
    if (debug_.size() < kDebugFifo)
        debug_.push_back({info, timeCode_ ? timeCode_() : 0});
    interruptStatus_ |= 1u << 2;
    UpdateLines();
}

void Engine::UpdateLines() {
    eventLine_.Set(!events_.empty());
    debugLine_.Set(!debug_.empty());
}

}  // namespace sim::neural
