#pragma once

// The container in which a job's register writes are collected before the engine server applies
// them to a hardware bank: a list of single register writes, and a PIO packet stream. The
// generation's class adds the component-DMA actions, whose context-select bits alternate from
// job to job, and the configuration actions that receive a stream identifier.
//
// The logical DMA conversion fills an action; the engine server applies and empties it. One task
// at a time uses an action.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CObject.h"

class CIspHWRegConfig;
class CBundle;

class CISPRegAction : public CObject {
public:
    struct sWrite {
        uint32_t offset;
        uint32_t value;
    };

    // `capacity` register writes; the packet buffer `packets` of `bytes` stays the creator's.
    // With `pioMode` the logical DMAs add their words as packets, else as register writes.
    CISPRegAction(const char* name, CObject* owner, uint32_t capacity, uint32_t value,
                  void* packets, uint32_t bytes, bool pioMode);
    ~CISPRegAction() override;

    // False, adding nothing, when the list has no room for all `count` writes.
    bool AddWrites(const sWrite* writes, uint32_t count);
    // Packets writing `count` words to consecutive registers from `offset` of bank 0. False,
    // adding nothing, when the packet buffer has no room for them or classic packets cannot
    // reach the registers.
    bool AddContentsUisngPio(uint32_t offset, const uint32_t* words, uint32_t count);
    // Writes nothing in this generation.
    void AddPioPacketForATable(const uint32_t*, uint32_t, uint32_t, uint32_t) {}
    void Clear();
    // The write list as the file "Action" of folder `folder`.
    void DumpAction(CBundle* bundle, uint32_t folder) const;

    bool PioMode() const { return m_pioMode; }
    uint32_t WriteCount() const { return m_used; }
    uint32_t WriteCapacity() const { return m_capacity; }
    const sWrite* Writes() const { return m_writes; }
    const uint32_t* Packets() const { return m_packets; }
    uint32_t PacketWords() const { return m_packetWords; }
    uint32_t SecondCount() const { return m_secondCount; }
    uint32_t Value() const { return m_value; }

private:
    uint32_t m_capacity;
    sWrite* m_writes = nullptr;
    uint32_t m_used = 0;
    uint32_t m_value;
    uint32_t* m_packets;
    uint32_t m_packetCapacity;  // words
    uint32_t m_packetWords = 0;
    uint32_t m_secondCount = 0;
    bool m_pioMode;
};

// A row of the engine server's pair table: the context-select register of a component DMA and
// the context set that its next job takes.
struct sRegActionPair {
    uint32_t offset;
    uint32_t toggle;
};

class CISPRegActionFennel : public CISPRegAction {
public:
    static constexpr uint32_t kActions = 40;
    static constexpr uint32_t kNoIndex = 0xFFFFFFFF;

    struct sCmpnAction {
        uint32_t offset;
        uint32_t value;
    };
    struct sConfigAction {
        uint32_t offset;
        uint32_t value;
        int32_t kind;
    };

    CISPRegActionFennel(const char* name, CObject* owner, uint32_t capacity, uint32_t value,
                        void* packets, uint32_t bytes, bool pioMode);

    bool QueueCmpnAction(uint32_t offset, uint32_t value);
    bool QueueConfigAction(uint32_t offset, uint32_t value, int32_t kind);

    // Writes each queued component-DMA action into `bank` with the context set of its pair, and
    // alternates the pair's set; then every pair follows its group leader. The indices of the
    // component DMAs written go to `indices`, their number to `count`.
    void TakeCmpnAction(CIspHWRegConfig* bank, sRegActionPair* pairs, uint32_t* indices,
                        uint32_t& count);
    // Writes the queued configuration actions with their stream identifiers into `bank`. The
    // rotating identifier used, or -1 when no action took one.
    int TakeCmpnConfigAction(CIspHWRegConfig* bank);
    // The component-DMA index whose context-select register is `offset`, or kNoIndex.
    static uint32_t GetCmpnDmaIdx(uint32_t offset);

    // Forgets everything queued: the writes, the packets and both kinds of action.
    void Discard();

    uint32_t CmpnActionCount() const { return m_cmpnCount; }
    uint32_t ConfigActionCount() const { return m_configCount; }
    const sCmpnAction& CmpnAction(uint32_t i) const { return m_cmpn[i]; }
    const sConfigAction& ConfigAction(uint32_t i) const { return m_config[i]; }

private:
    sCmpnAction m_cmpn[kActions] = {};
    sConfigAction m_config[kActions] = {};
    uint32_t m_cmpnCount = 0;
    uint32_t m_configCount = 0;
    uint32_t m_pairCount = kActions;
};
