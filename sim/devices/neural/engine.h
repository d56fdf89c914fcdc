#pragma once

// The neural accelerator's engine as its firmware drives it. The task manager has eight task
// queues of two slots each: a push (the write of the push-queue register) hands it a list of task
// descriptors (TDs) in memory, which it walks from TD to TD through each header's next pointer
// and next size, fetching the next TD through the base-address register (BAR) that the header's
// selector names. One TD runs at a time, from the queue of highest priority that has work.
//
// What a TD does is a model of our own: when its tile-source and tile-destination DMAs are both
// enabled, it reads `length` bytes from the source and writes each byte plus (task id + 1) to the
// destination, each address being a BAR of the list's slot plus the register's base. Every set
// debug-event bit of a TD's header becomes an entry of the debug FIFO; the last TD of a list
// reports "fetched" (kind 1) and "finished" (kind 5) in the event FIFO when its header asks for
// them. The two FIFOs drive interrupt lines while they hold entries.
//
// The task manager's registers live in an always-on part. Every other register of the block
// forgets its contents when the engine's power goes, and touching one while it is off fails the
// run; so does pushing work while it is off.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/clock.h"
#include "sim/core/device.h"
#include "sim/core/line.h"

namespace sim::neural {

inline constexpr uint64_t kEngineBase = 0x2'6BC0'0000;
inline constexpr uint64_t kEngineSize = 0x20000;

class Engine : public Device {
public:
    static constexpr unsigned kQueues = 8;
    static constexpr unsigned kSlots = 2;
    static constexpr unsigned kBars = 8;
    static constexpr size_t kEventFifo = 64;
    static constexpr size_t kDebugFifo = 4095;
    // The time a TD takes, and a byte of its DMA.
    static constexpr Time kTdTime = Microseconds(5);
    static constexpr Time kPerKilobyte = Microseconds(1);

    struct Event {
        uint32_t info;  // task id, NID << 16, kind << 24, previous queue << 28
        uint64_t timeStamp;
    };
    // A TD as it ran, for tests.
    struct Ran {
        unsigned queue;
        uint32_t nid;
        uint32_t taskId;
        uint64_t address;
        uint32_t bytes;  // transformed by its DMA
    };

    // `memory` is the view through which the engine reads TDs and moves data; `timeCode` gives
    // the debug events their time stamps (ticks of the subsystem's time code).
    Engine(Clock& clock, Bus& memory, Line& power, std::function<uint64_t()> timeCode);

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;
    bool IsDataPort(uint64_t offset) const override;

    Line& eventLine() { return eventLine_; }
    Line& debugLine() { return debugLine_; }

    // Failures on command: a stalled engine takes pushes but runs nothing.
    void SetStalled(bool stalled);
    // The neural-accelerator reset of the control block.
    void ResetWritten(uint32_t value);

    const std::vector<Ran>& ran() const { return ran_; }
    uint32_t QueuePriority(unsigned queue) const { return queues_[queue].priority; }
    uint32_t PendingTds(unsigned queue) const { return queues_[queue].pending; }
    uint32_t pushes() const { return pushes_; }
    uint32_t aborts() const { return aborts_; }
    uint32_t lastAbortWord() const { return lastAbortWord_; }
    uint32_t resets() const { return resets_; }
    bool idle() const;
    // The last values written to the push registers.
    uint32_t pushAddress() const { return pushAddress_; }
    uint32_t pushSize() const { return pushSize_; }
    uint32_t pushQueue() const { return pushQueueWord_; }
    // Storage of the powered part, for tests of what survives a power cycle.
    uint32_t Stored(uint64_t offset) const;
    void Store(uint64_t offset, uint32_t value);
    bool powered() const { return power_.high(); }

private:
    struct List {
        uint64_t first;
        uint32_t firstBytes;
        uint32_t count;
        uint32_t nid;
        std::array<uint32_t, kBars> bars;
        uint32_t done = 0;  // TDs run
        uint64_t next = 0;  // where the next TD lies
        uint32_t nextBytes = 0;
    };
    struct Queue {
        uint32_t priority = 0;
        uint32_t control = 0;
        uint32_t pending = 0;
        struct Slot {
            std::array<uint32_t, kBars> bars{};
            uint32_t nid = 0;
            uint32_t wordA = 0;
            uint32_t wordB = 0;
        };
        std::array<Slot, kSlots> slots{};
        std::deque<List> lists;
    };

    uint32_t ReadTaskManager(uint64_t offset);
    void WriteTaskManager(uint64_t offset, uint32_t value);
    bool QueueRegister(uint64_t offset, unsigned* queue, uint64_t* field) const;
    void Push(uint32_t word);
    void Schedule();
    void RunNext();
    void Abort(unsigned queue);
    void PushEvent(uint32_t info);
    void PushDebug(uint32_t info);
    void UpdateLines();
    void CheckPowered(uint64_t offset) const;

    Bus& memory_;
    Line& power_;
    std::function<uint64_t()> timeCode_;
    Line eventLine_{"neural accelerator events"};
    Line debugLine_{"neural accelerator debug events"};
    std::array<Queue, kQueues> queues_{};
    std::deque<uint32_t> events_;
    std::deque<Event> debug_;
    Event lastDebug_{};
    uint32_t pushAddress_ = 0;
    uint32_t pushSize_ = 0;
    uint32_t pushQueueWord_ = 0;
    uint32_t control_ = 1u << 13;  // task queues enabled
    uint32_t dsid_ = 0;
    uint32_t reset64_ = 0;
    uint32_t reset6C_ = 0;
    uint32_t interruptStatus_ = 0;
    uint32_t abort_ = 0;
    uint32_t lastCommitted_ = 0;
    bool stalled_ = false;
    bool running_ = false;
    std::optional<unsigned> current_;  // the queue whose TD runs
    unsigned lastQueue_ = 0;
    // What the end of the running TD reports.
    struct sFinish {
        uint32_t taskId;
        bool debug;  // a finish entry in the debug FIFO
        bool event;  // a finished event: the list's last TD
        bool last;
    };
    sFinish pendingFinish_{};
    bool stalledInFlight_ = false;
    Timer step_;
    Timer abortDone_;
    std::map<uint64_t, uint32_t> stored_;
    std::vector<Ran> ran_;
    uint32_t pushes_ = 0;
    uint32_t aborts_ = 0;
    uint32_t lastAbortWord_ = 0;
    uint32_t resets_ = 0;
};

}  // namespace sim::neural
