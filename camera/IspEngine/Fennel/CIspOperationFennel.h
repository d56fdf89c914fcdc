#pragma once

// An engine operation: a small, synchronous use of an ISP block outside the frame pipeline. Each
// operation is a register image without storage of its own: it writes its registers as generic
// PIO packets from memory that its owner provides, programs its DMAs, starts its data source
// through an engine client of its own and waits for the completion interrupt.

#include <cstddef>
#include <cstdint>

#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"

class CISPLogicalDMAFennel;
class CISPLogicalDMAManagerFennel;
class CIspEngineClientFennel;

class CIspOperationFennel : public CIspHWRegConfigFennel {
public:
    static constexpr uint32_t kMaxSections = kIspSectionCount;
    static constexpr uint32_t kPacketWords = 4;

    // A caller's buffer as an operation programs it.
    struct _sBufferInfo {
        uint32_t stride;  // bytes per line
        uint64_t address;
        uint32_t format;  // the caller's pixel-format code
        uint32_t width;
        uint32_t height;
        uint8_t valid;
    };

    // What one run of an operation holds: its client, register slot and request, the interrupt
    // registrations and the semaphore that the completion raises.
    struct CIspOperationRuntimeResourceFennel;
    // Each operation's run-time resource.
    using RunTimeResource = CIspOperationRuntimeResourceFennel;
    struct CIspOperationRuntimeResourceFennel {
        // Takes the client, a register slot, a request, the interrupt registrations and the done
        // semaphore. A field whose pool was empty stays empty. The completion callback raises
        // the done semaphore when any of `completion`'s bits is in a job's status.
        // An operation may name a callback of its own for its sources' interrupts.
        using Callback = int (*)(void* resource, uint32_t status, uint32_t source,
                                 uint32_t requestIndex, uint32_t tag);
        void Acquire(uint32_t completion, Callback callback = &Completion);
        void Release();
        // The callback of Acquire, as the client calls it.
        static int Completion(void* resource, uint32_t status, uint32_t source,
                              uint32_t requestIndex, uint32_t tag);

        CIspEngineClientFennel* client = nullptr;
        CISPLogicalDMAManagerFennel* dmaManager = nullptr;
        CIspHWRegConfigFennel* regImage = nullptr;
        uint32_t feHandle = 0;
        uint32_t beHandle = 0;
        long doneSemaphore = 0;
        uint32_t slotIndex = 0xFFFFFFFF;
        uint32_t requestIndex = 0xFFFFFFFF;
        uint64_t doneTime = 0;
        uint32_t completionMask = 0;
        uint32_t lastStatus = 0;
    };

    // `memory` (shared, reachable by the PIO engine) holds the register values in its first
    // `valueBytes`, then the packets and the read-back area; it stays the owner's.
    CIspOperationFennel(const char* name, CObject* parent, uint32_t source, const uint8_t* sections,
                        uint32_t sectionCount, void* memory, uint32_t bytes, uint32_t valueBytes);
    ~CIspOperationFennel() override;

    // The kind of operation, as the engine agents' configuration lists name it.
    virtual uint32_t Type() const = 0;
    // Bytes of PIO memory that the owner must provide: values, then packets and read-back.
    virtual uint32_t sharedMemorySize() const = 0;

    uint32_t DataSource() const { return m_source; }
    uint32_t SectionCount() const { return m_sectionCount; }
    uint32_t SectionAt(uint32_t i) const { return m_sections[i]; }
    uint32_t PacketCount() const { return packetCount; }
    uint32_t* Packets() const { return m_packets; }
    uint32_t LastBank() const { return lastBank; }
    uint32_t BankCount(uint32_t bank) const { return m_bankCount[bank]; }
    uint8_t opFlags = 0;

    // Writes the packets into bank 0, 1 or 2 through the first PIO engine and waits.
    int WriteRegisterFromPIO(uint32_t bank) override;

    // An operation is no image: these do nothing.
    uint64_t GetTableBaseAddress(uint32_t) override { return 0; }
    int CopySectionFrom(CIspHWRegConfig*, uint32_t, bool, bool, bool) override { return 0; }
    int CopyTableFrom(CIspHWRegConfig*, uint32_t, bool, bool) override { return 0; }
    void AccessTable(uint32_t, uint32_t*, uint32_t, uint32_t, uint32_t, bool) override {}
    void AccessTable(uint32_t, uint16_t*, uint32_t, uint32_t, uint32_t, bool) override {}
    void AccessTable(uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t, bool) override {}
    void WriteRegValue(uint32_t, uint32_t) override {}
    void ReadRegValue(uint32_t, uint32_t& value) override { value = 0; }
    void UpdatePartVer(uint32_t) override {}
    void LoadRegisterSettings(const uint32_t*, uint32_t) override {}
    void ResetSection(uint32_t) override {}
    void ResetTableCfg(uint32_t) override {}
    void DumpSectionRegister(uint32_t) override {}
    void DumpTableRegister(uint32_t) override {}
    bool CmpTableFrom(CIspHWRegConfig*, uint32_t) override { return false; }
    bool CmpSegmentFrom(CIspHWRegConfig*, uint32_t) override { return false; }
    bool CmpSectionFrom(CIspHWRegConfig*, uint32_t, bool) override { return false; }
    void ReadAllResultFromHW(uint32_t, void*) override {}

    // Programs the operation's DMAs from the buffer infos (its `configDMA`); -1 when a buffer
    // cannot be programmed.
    int PrepareDMANew(CISPLogicalDMAManagerFennel* manager, const _sBufferInfo* infos,
                      uint32_t count, bool) {
        return configDMA(manager, infos, count);
    }

protected:
    virtual int configDMA(CISPLogicalDMAManagerFennel* manager, const _sBufferInfo* infos,
                          uint32_t count) = 0;
    // A job of the operation through the resource's client: disables the DMAs of the source and
    // the sections, programs them (PrepareDMANew), starts and waits up to `ticks` (negative
    // without limit). 0 when done, 1 when the wait ran out, -1 when it could not start.
    int Run(CIspOperationRuntimeResourceFennel& resource, const _sBufferInfo* infos, uint32_t count,
            void* extra, uint32_t queueIndex, int ticks);
    void DisableDmas(CISPLogicalDMAManagerFennel* manager);
    // The common rule of the NCC and key-point DMAs: formats {20, 16, 21, 17, 4, 3, 2, 1} by the
    // buffer's code, those above 4 refused; the address rounded down to 64 bytes with the rest
    // in whole pixels. With `linear` the buffer becomes one line. False when it cannot be done.
    static bool ProgramCommon(CISPLogicalDMAFennel* dma, const _sBufferInfo& info, bool linear);

    // Starts a packet writing `words` consecutive registers from `offset` (fixed with `port`),
    // their values following in the packet memory; returns where the values go, or null when the
    // memory is full.
    uint32_t* AddPacket(uint32_t offset, uint32_t words, bool port = false);
    void ClearPackets();
    void SetSource(uint32_t source, const uint8_t* sections, uint32_t count);

    uint8_t* m_memory;
    uint32_t m_memoryBytes;
    uint32_t* m_values;        // the register values that the packets carry
    uint32_t m_valueCapacity;  // words
    uint32_t m_valueWords = 0;
    uint32_t* m_packets;        // after the values
    uint32_t m_packetCapacity;  // packets
    uint32_t packetCount = 0;

private:
    uint32_t m_source;
    uint8_t m_sections[kMaxSections] = {};
    uint32_t m_sectionCount = 0;
    uint32_t lastBank = 0;
    uint32_t m_bankCount[3] = {};
};
