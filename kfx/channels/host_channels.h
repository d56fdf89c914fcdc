#pragma once

// The target side of the host channels, on either kernel: the boot handshake that learns where
// the channel table goes, the channel managers of the seven channels, and the lookups by channel
// name.

#include <cstddef>
#include <cstdint>

#include "kfx/abi/channels.h"
#include "kfx/channels/CChannelManager.h"

// A channel manager whose doorbells are the inter-processor doorbell bit of its number.
class CRealChannel : public CChannelManager {
public:
    struct chDescriptor {
        const char* name;
        uint32_t type;
        kfxIOPMessageEntry* ring;
        int32_t entries;
    };

    CRealChannel(const char* name, CObject* parent, int priority, bool hostSide, int managerNumber,
                 const chDescriptor* channels, size_t count);
    ~CRealChannel() override;

    // Rings the host at once, without the doorbell lock (for the core dump).
    static void DoorBellRing(void* manager);
    // The doorbell of every send: rings now, or gathers sends while a cadence runs.
    static void DoorBellRingThrottled(void* manager);
    uint32_t DoorBellBit() const { return m_bit; }

    // The interrupt source of the host's doorbell 0 on the firmware's side; doorbell n is this
    // source plus n. The platform sets it before the managers are made.
    static constinit int firmwareDoorbellSource;

protected:
    void DoorBellCoalesce() override;
    void SignalManage() override;

private:
    kfx::os::ResourceId m_lock = 0;
    uint32_t m_bit;
};

// What the handshake learns from the host's boot block.
struct sBootOutcome {
    void* sharedMemoryBase;
    size_t sharedMemorySize;
    void* extraHeapBase;
    size_t extraHeapSize;
    uint32_t platformId;
    void* logBuffer;
    uint32_t logBufferSize;
    uint32_t logSlotSize;
    uint32_t physicalBase;
};

// Runs the boot handshake, builds the table where the host says and the managers. bootArgs has
// room for *bootArgCount words; the count of words copied comes back in it.
void RealChannelCreateTarget(CObject* parent, int priority, size_t extraHeapMinimum,
                             sBootOutcome* outcome, uint32_t* bootArgs, size_t* bootArgCount,
                             bool secondFlag);
void RealChannelCreate(CObject* parent, size_t count, kfxIOPChannelDescriptor* table, bool hostSide,
                       int priority);
int RealChannelGet(const char* name, CChannelManager** manager, size_t* index);
CChannelManager* RealChannelManagerTargetGet(const char* name);
int RealChannelIndexTargetGet(const char* name);
// The manager that carries a channel's doorbell bit (for the core dump's doorbell).
CRealChannel* RealChannelOf(const char* name);
// Forgets the managers and the lookup map (they are deleted with their parent).
void RealChannelForget();
