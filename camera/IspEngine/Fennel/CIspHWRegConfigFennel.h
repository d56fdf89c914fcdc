#pragma once

// The register store of this generation: images of the ISP's register space, laid out by the
// register map (camera/abi/isp_register_map.h).
//
// Three ideas carry it:
// - The register space is 58 sections, each a list of segments (runs of registers), one or two
//   parts (the units whose content is versioned), up to 16 tables (memories behind a control and
//   a data port) and its pipe-select words.
// - Every section, part and table of every image carries a stamp of the one version counter. A
//   copy between images, or from an image to hardware, is skipped where the stamps are equal, and
//   any write takes a new stamp.
// - Table contents live in reference-counted buffers of per-table pools. Copying a table between
//   software images shares the buffer; the first write to a shared buffer copies it.
//
// Copies to and from a hardware bank go through the first PIO DMA engine as generic packets, one
// per write range or table component, and wait for each; they therefore run in task context.
// Each image is used by one task at a time; the store takes no lock on images.

#include <cstddef>
#include <cstdint>

#include "camera/IspEngine/CIspHWRegConfig.h"
#include "camera/abi/isp_register_map.h"
#include "kfx/os/primitives.h"
#include "platform/registers.h"

class CBuffer;
class CBufferPoolStatic;
class CPIODMA;
class CIspUUId;

// The face-detection block's register images. This generation builds none: Init, Destroy and
// ReadResultFromHW do nothing, and the bank pointers stay empty.
class CIspFDRegConfig {
public:
    static inline constinit CIspFDRegConfig* pHWBank[2] = {};
};
class CIspFDRegConfigFennel : public CIspFDRegConfig {
public:
    static void Init() {}
    static void Destroy() {}
    void ReadResultFromHW(uint32_t, uint32_t) {}
};

class CIspHWRegConfigFennel : public CIspHWRegConfig {
public:
    static constexpr uint32_t kEmptyLow = 0xFFFFFFFF;
    // Each component of a table buffer starts with 16 reserved bytes.
    static constexpr uint32_t kComponentHeader = 16;
    // How long a copy waits for the PIO engine before it gives the copy up.
    static constexpr int kTransferTicks = 100;

    struct sRange {
        uint64_t address;  // in this image: a pointer's value, or a bus address for a bank
        uint32_t length;
    };
    struct sTableRecord {
        uint32_t table;
        uint32_t* data;   // component 0's first entry
        CBuffer* buffer;  // one reference held
        uint32_t index;
        uint32_t autoIncrement;
        uint32_t select;  // 0 all components, k component k - 1
        uint32_t version;
    };
    struct sSectionRecord {
        uint32_t section;
        uint32_t version;
        uint32_t dirtyLow;  // byte offsets; empty while low > high
        uint32_t dirtyHigh;
        uint32_t rawCount;
        sRange raw[kIspMaxSectionRanges];
        uint32_t writeCount;
        sRange write[kIspMaxSectionRanges];
    };
    struct sPartRecord {
        uint32_t part;
        uint32_t version;
    };

    CIspHWRegConfigFennel(const char* name, CObject* owner, uint32_t bank, uint32_t hardwareFlag);
    CIspHWRegConfigFennel(const char* name, CObject* owner, uint32_t bank, uint32_t hardwareFlag,
                          bool noStorage);
    ~CIspHWRegConfigFennel() override;

    // Builds the store: the PIO engines, the version counter, `tableBuffers` buffers for each
    // table and `images` register images in one shared block, the two bank images and the
    // default image. 0, or -1 when the shared block could not be had.
    static int Init(uint32_t tableBuffers, uint32_t images);
    static void Destroy();
    static bool IsInitialised() { return staticInit; }

    // PIO completions, in interrupt context: they signal the image's semaphores.
    static void PIOCompleteNotify(void* image);
    static void PIOCompleteNotify2(void* image);

    // Component DMAs of a hardware bank.
    static void cmpnDmaCntxtReset(uint32_t index, uint32_t bank);
    static void cmpnDmaDsidReset(uint32_t index, uint32_t bank, uint32_t streamId);

    void SyncTableValueToRegSpace(uint32_t table) override;
    void SyncWholeSectionTableValueToRegSpace(uint32_t section) override;
    uint64_t GetTableBaseAddress(uint32_t table) override;
    uint32_t GetSectionIdFromOffset(uint32_t offset) override;
    int CopySectionFrom(CIspHWRegConfig* source, uint32_t section, bool unused,
                        bool withResultTables, bool force) override;
    int CopyTableFrom(CIspHWRegConfig* source, uint32_t table, bool force, bool unused) override;
    void AccessTable(uint32_t table, uint32_t* buffer, uint32_t count, uint32_t unused,
                     uint32_t component, bool write) override;
    void AccessTable(uint32_t table, uint16_t* buffer, uint32_t count, uint32_t unused,
                     uint32_t component, bool write) override;
    void AccessTable(uint32_t table, uint8_t* buffer, uint32_t count, uint32_t unused,
                     uint32_t component, bool write) override;
    void WriteRegValue(uint32_t offset, uint32_t value) override;
    void ReadRegValue(uint32_t offset, uint32_t& value) override;
    bool IsMemConfigReg(uint32_t offset) override;
    void UpdatePartVer(uint32_t section) override;
    void LoadRegisterSettings(const uint32_t* pairs, uint32_t bytes) override;
    void ResetSection(uint32_t section) override;
    void ResetTableCfg(uint32_t table) override;
    void WritePipeSelToHW(uint32_t section, uint32_t bank) override;
    void DumpSectionRegister(uint32_t section) override;
    void DumpTableRegister(uint32_t table) override;
    bool CmpTableFrom(CIspHWRegConfig* source, uint32_t table) override;
    bool CmpSegmentFrom(CIspHWRegConfig* source, uint32_t segment) override;
    bool CmpSectionFrom(CIspHWRegConfig* source, uint32_t section, bool withSkipped) override;
    void CheckTableInfo() override;
    // The image's first 0x10000 bytes and every table into `bundle` (the store's own when null).
    void DumpConfig(CBundle* bundle) override;
    int WriteRegisterFromPIOPackets(const void* packets, uint32_t words, uint32_t,
                                    uint32_t) override;
    void PowerOffSection(uint32_t section) override;
    void PowerOnSection(uint32_t section) override;
    // Classic packets that write a table or a section from this image; the bytes written.
    virtual uint32_t GenTablePIOCfg(uint32_t table, uint32_t& packets, void* out, uint32_t room);
    virtual uint32_t GenSectionPIOCfg(uint32_t section, uint32_t& packets, void* out,
                                      uint32_t room);

    // An image without storage (an engine operation) writes itself into hardware bank `bank`:
    // 0, or -1 when the PIO engine did not take or finish it. Images with storage have no such
    // form and answer -1.
    virtual int WriteRegisterFromPIO(uint32_t bank) { return -1; }

    // A section's result registers and result tables from a bank. 0, or -1 on a failed read-back.
    int ReadResultFromHW(uint32_t section, uint32_t bank);
    // The critical-path registers, which no section copy writes, from `source`.
    void HWCriticalPathCopy(CIspHWRegConfigFennel* source, uint32_t section);

    // The block drivers' way into a software image: the word at `offset`, and the image-wide
    // dirty window (section record 0's) that every write widens.
    uint32_t* Words() const { return m_words; }
    void WidenDirtyWindow(uint32_t offset) {
        sSectionRecord& window = m_sections[0];
        if (window.dirtyLow > offset) {
            window.dirtyLow = offset;
        }
        if (window.dirtyHigh < offset) {
            window.dirtyHigh = offset;
        }
    }

    bool NoStorage() const { return m_noStorage; }
    const sSectionRecord& Section(uint32_t section) const;
    const sTableRecord& Table(uint32_t table) const;
    const sPartRecord& Part(uint32_t part) const;
    uint32_t PipeSelectShadow(uint32_t index) const { return m_pipeSelect[index]; }
    // Entry `entry` of component `component` of a table of a software image.
    uint32_t TableEntry(uint32_t table, uint32_t component, uint32_t entry) const;

    static constinit CPIODMA* pPioDma;
    static constinit CPIODMA* pPioDma2;
    static constinit CIspUUId* pUUId;
    static constinit CBufferPoolStatic** ppTablePool;
    static constinit void** ppMemroyTablePool;
    static constinit size_t* pMemoryTableSize;
    static constinit CBufferPoolStatic* pRegPool;
    static constinit void* pMemroyRegPool;
    static constinit size_t memoryRegSize;
    static constinit size_t shareMemorySize;
    static constinit void* pSharedMemory;
    static constinit CBundle* pDumpBundle;
    // The register store's own tunable triples, used when the board gives none.
    static constexpr const sIspTunable* mTunableTableDefault = kIspTunableDefault;
    static constexpr uint32_t mTunableTableDefaultSize = sizeof(kIspTunableDefault);
    static constinit bool staticInit;

    // Bytes that a table's buffer holds from its data pointer: every component's entries and
    // the reserved bytes between them. Sized from the entries, which two tables state more of
    // than their byte counts hold.
    static uint32_t TableSpan(uint32_t table);

protected:
    // Operations are images without storage of their own.
    CIspHWRegConfigFennel(const char* name, CObject* owner, bool noStorage);
    // Signalled by PIOCompleteNotify.
    CSemaphore& UpdateDone() { return m_updateDone; }

private:
    void CommonInit(uint32_t bank, uint32_t hardwareFlag, bool noStorage);
    uint32_t Stamp();
    uint32_t Get(uint32_t offset) const;
    void Put(uint32_t offset, uint32_t value);
    uint32_t* Component(const sTableRecord& record, uint32_t k) const;
    // Makes the table's buffer this image's alone; copies the contents when `keep`.
    void MakePrivate(sTableRecord& record, bool keep);
    template <typename T>
    void AccessTableOf(uint32_t table, T* buffer, uint32_t count, uint32_t component, bool write);
    int TransferTable(CIspHWRegConfigFennel& software, CIspHWRegConfigFennel& bank, uint32_t table,
                      bool toHardware);
    int Transfer(uint32_t header[4], bool update);
    void ShareTable(const CIspHWRegConfigFennel& source, uint32_t table);
    uint32_t PortWord(const sTableRecord& record, bool data) const;
    void WritePort(sTableRecord& record, uint32_t value);
    uint32_t ReadPort(sTableRecord& record);
    int PartOf(uint32_t offset) const;

    bool m_noStorage = false;
    uint8_t* m_image = nullptr;  // software: the register space; hardware: unused
    uint32_t* m_words = nullptr;
    RegisterBlock m_registers;  // hardware: the bank
    uint32_t m_size = kIspRegisterSpaceBytes;
    sSectionRecord* m_sections = nullptr;
    sTableRecord* m_tables = nullptr;
    sPartRecord* m_parts = nullptr;
    uint32_t m_sectionCount = kIspSectionCount;
    uint32_t m_partCount = kIspPartCount;
    uint32_t m_tableCount = kIspTableCount;
    CSemaphore m_updateDone;
    CSemaphore m_readbackDone;
    bool m_signalsTaken = false;
    CBuffer* m_imageBuffer = nullptr;
    uint32_t m_pipeSelect[kIspPipeSelectCount] = {};
    uint32_t* m_packet = nullptr;    // 16 words, 64-byte aligned, where the engine reads them
    uint32_t* m_readback = nullptr;  // 16 words
};
