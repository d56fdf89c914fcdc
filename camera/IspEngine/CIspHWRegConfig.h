#pragma once

// An image of the ISP's register space: one of the two live hardware register banks, or a
// software copy in shared memory. Block drivers write a job's fields into a software image; the
// engine copies it section by section into a hardware bank and reads the job's results back.
// This base names the operations; the current generation's class implements them.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CObject.h"

class CBundle;

class CIspHWRegConfig : public CObject {
public:
    CIspHWRegConfig(const char* name, CObject* owner, uint32_t bank, uint32_t hardwareFlag)
        : CObject(name, owner), m_hardware(hardwareFlag), m_bank(bank) {}

    // Software image: the table's control word and first entry into the port registers.
    virtual void SyncTableValueToRegSpace(uint32_t table) = 0;
    virtual void SyncWholeSectionTableValueToRegSpace(uint32_t section) = 0;
    // Software image: the table's first entry; hardware bank: the bus address of its ports.
    virtual uint64_t GetTableBaseAddress(uint32_t table) = 0;
    // The section of the first segment holding `offset`, or 0xFFFFFFFF.
    virtual uint32_t GetSectionIdFromOffset(uint32_t offset) = 0;
    // 0, or -1 when a transfer to or from the hardware failed.
    virtual int CopySectionFrom(CIspHWRegConfig* source, uint32_t section, bool unused,
                                bool withResultTables, bool force) = 0;
    virtual int CopyTableFrom(CIspHWRegConfig* source, uint32_t table, bool force, bool unused) = 0;
    // A whole table, `count` elements of component `component` (0: all of them; k: the k-th).
    virtual void AccessTable(uint32_t table, uint32_t* buffer, uint32_t count, uint32_t unused,
                             uint32_t component, bool write) = 0;
    virtual void AccessTable(uint32_t table, uint16_t* buffer, uint32_t count, uint32_t unused,
                             uint32_t component, bool write) = 0;
    virtual void AccessTable(uint32_t table, uint8_t* buffer, uint32_t count, uint32_t unused,
                             uint32_t component, bool write) = 0;
    virtual void WriteRegValue(uint32_t offset, uint32_t value) = 0;
    virtual void ReadRegValue(uint32_t offset, uint32_t& value) = 0;
    // Whether `offset` is the control port of a table.
    virtual bool IsMemConfigReg(uint32_t offset) = 0;
    // Writes the register, reads it back; false (with a line) when the two differ.
    virtual bool WriteAndVerify(uint32_t offset, uint32_t value);
    virtual void UpdatePartVer(uint32_t section) = 0;
    virtual void LoadRegisterSettings(const uint32_t* pairs, uint32_t bytes) = 0;
    virtual void ResetSection(uint32_t section) = 0;
    virtual void ResetTableCfg(uint32_t table) = 0;
    // The section's pipe-select words from this image to hardware bank `bank`.
    virtual void WritePipeSelToHW(uint32_t section, uint32_t bank) = 0;
    virtual void Reserved() {}
    virtual void DumpSectionRegister(uint32_t section) = 0;
    virtual void DumpTableRegister(uint32_t table) = 0;
    virtual bool CmpTableFrom(CIspHWRegConfig* source, uint32_t table) = 0;
    virtual bool CmpSegmentFrom(CIspHWRegConfig* source, uint32_t segment) = 0;
    virtual bool CmpSectionFrom(CIspHWRegConfig* source, uint32_t section, bool withSkipped) = 0;
    virtual void DumpConfig(CBundle*) {}
    virtual void CheckTableInfo() {}
    // Hardware bank: hands a packet stream to the PIO engine and waits. 0, or -1 when the
    // engine did not take it or did not finish it.
    virtual int WriteRegisterFromPIOPackets(const void* packets, uint32_t words, uint32_t,
                                            uint32_t) {
        return 0;
    }
    // An engine operation reads its results back here when its job completes.
    virtual void ReadAllResultFromHW(uint32_t bank, void* data) {}
    // The hardware lost the section's content (new stamps); the section has power again.
    virtual void PowerOffSection(uint32_t section) = 0;
    virtual void PowerOnSection(uint32_t section) = 0;

    bool IsHardware() const { return m_hardware != 0; }
    uint32_t Bank() const { return m_bank; }

    // The images of hardware banks 0 and 1, and the default image.
    static constinit CIspHWRegConfig* pHWBank[2];
    static constinit CIspHWRegConfig* pDefaultHWRegValue;

protected:
    uint32_t m_hardware;
    uint32_t m_bank;
};
