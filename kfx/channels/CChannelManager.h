#pragma once

// A channel manager carries the host channels of one manager number. It owns their entry-layer
// channels, runs one task that wakes when the peer rings its doorbell, and then calls the
// receiver that each user registered for a channel whose next entry has arrived.

#include <cstddef>
#include <cstdint>

#include "kfx/abi/channels.h"
#include "kfx/channels/iop.h"
#include "kfx/core/CObject.h"
#include "kfx/os/kernel.h"

class CTimerManager;

class CChannelManager : public CObject {
public:
    using Receiver = void (*)(void* argument);
    static constexpr size_t kNameLength = 32;
    static constexpr size_t kStackBytes = 384;

    CChannelManager(const char* name, CObject* parent, size_t count);
    ~CChannelManager() override;
    void Info() const override;

    // The doorbell of the channels created after it.
    void DoorBellSet(IOPDoorbell doorbell, void* argument);
    // Fills slot `index` and creates its channel; none when the index is out of range or the
    // channel could not be made.
    sChannel* Init(size_t index, const char* name, CChannelManagerType type,
                   kfxIOPMessageEntry* ring, size_t count);
    // Starts the task; `interrupt` is the peer's doorbell source, -1 for none. 0 or -1.
    int Spawn(int priority, int interrupt);
    void Start();
    void Stop();
    // Entries of the slot's ring, 0 for an index out of range.
    size_t Size(size_t index) const;
    // The channel, or none when the index is out of range, the slot has no channel or already a
    // receiver. An entry already waiting reaches the receiver before this returns.
    sChannel* RegisterByIndex(size_t index, Receiver receiver, void* argument);
    void Unregister(sChannel* channel);
    // µs between doorbells that gather sends; 0 rings on every send.
    void DoorBellCadenceSet(uint32_t microseconds);
    uint32_t DoorBellCadence() const { return m_cadence; }
    const char* ChannelName(size_t index) const;
    sChannel* Channel(size_t index) const;
    size_t ChannelCount() const { return m_count; }

    // The interrupt routine of the peer's doorbell.
    static int Signal(void* manager);
    static void TimerISRCallBack(uint64_t, void* manager);
    // The general-purpose timer that cadences run on; the environment installs it.
    static constinit CTimerManager* cadenceTimer;

protected:
    virtual void SignalManage() = 0;
    virtual void DoorBellCoalesce() {}

    uint32_t m_pendingDoorbells = 0;
    IOPDoorbell m_doorbell = nullptr;
    void* m_doorbellArgument = nullptr;
    int m_interrupt = -1;

private:
    struct sSlot {
        char name[kNameLength];
        size_t entries;
        uint32_t type;
        bool registered;
        sChannel* channel;
        Receiver receiver;
        void* argument;
    };

    static void TaskEntry();
    void Run();

    sSlot* m_slots = nullptr;
    kfx::os::TaskId m_task = 0;
    kfx::os::SemaphoreId m_dieRequest = 0;
    kfx::os::SemaphoreId m_go = 0;
    size_t m_count;
    kfx::os::SemaphoreId m_signal = 0;
    int m_priority = 0;
    kfx::os::SemaphoreId m_timerSemaphore = 0;
    CTimerManager* m_cadenceTimer = nullptr;
    uint32_t m_cadence = 0;
    uint32_t m_isrHandle = 0;
    bool m_signalTaken = false;
};

// A manager that plays one side of channels in the same firmware, its peer the other: a send on
// one side rings the other side's task. Tests and the host-simulation start-up use pairs of them.
class CFakeChannel : public CChannelManager {
public:
    struct chDescriptor {
        const char* name;
        uint32_t type;
        kfxIOPMessageEntry* ring;
        int32_t entries;
    };

    CFakeChannel(const char* name, CObject* parent, int priority, const chDescriptor* channels,
                 size_t count);
    ~CFakeChannel() override;
    // Creates the channels, which formats the rings this side starts, and the task.
    void Activate(IOPDoorbell doorbell, void* peer);
    static void DoorBellRing(void* peer);

protected:
    void SignalManage() override {}

private:
    chDescriptor* m_list = nullptr;
    size_t m_listCount;
    int m_fakePriority;
};
