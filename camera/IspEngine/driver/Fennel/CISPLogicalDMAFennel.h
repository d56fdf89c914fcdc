#pragma once

// A logical DMA of this generation, and the manager that holds one for every DMA id of a register
// slot. A DMA's block lies where the register map puts it; its kind follows from the block's
// direction and size. Converting a DMA appends its block's words to a register action: as one
// batch of register writes, or of PIO packets, with its companion blocks (compression, the frame
// or linear form of a component DMA, the patch DMA) after it.

#include <cstdint>

#include "camera/IspEngine/driver/CISPLogicalDMA.h"
#include "camera/abi/isp_register_map.h"

class CISPRegActionFennel;
class CIspHWRegConfig;
class CBundle;
class CFile;

// A hardware DMA's id, 0 to 308; its kind; the memory-cache stream it belongs to (-1 none).
using _eISPHWFennelDMAId = uint32_t;
using _eDMAType = eIspDmaKind;
using eCIspMCacheStreamID = int32_t;

struct _sCmpnDmaParameterCmpn {
    uint8_t contextSelect;                            // bit 0
    uint8_t mode;                                     // 3 bits
    uint32_t cmpnLength;                              // 26 bits
    uint32_t cmpnValue;                               // 13 bits
    uint32_t context0, context1, context2, context3;  // 26 bits each
};
struct _sCmpnDmaParameterComp {
    uint8_t level;
    uint8_t enableBit;
};
struct _sCmpnDmaParameterFrmCmpn {
    uint32_t words[6];  // the four frame-form words and the second pair
};

class CISPLogicalDMAFennel : public CISPLogicalDMA {
public:
    static constexpr uint32_t kPatchDma = 238;
    static constexpr uint32_t kPatchTable = 140;

    CISPLogicalDMAFennel(const char* name, CObject* parent, uint32_t dmaId, uint8_t compEnable);
    ~CISPLogicalDMAFennel() override;

    virtual void Enable(bool on);
    virtual void HostMetaDataDMAConfigInfoSet() {}
    void GetDmaInfo(uint32_t& addressRegister, uint32_t& isRead) const;
    virtual void SetupPatchDma(bool on, uint64_t x, uint64_t y, uint64_t length, void* table,
                               uint64_t tableBytes);

    void setCompEn(uint8_t on) { compEnable = on; }
    void DMACompTileModeConfig(uint8_t mode);
    void DMACompHdrModeConfig(uint8_t mode, uint8_t shift, uint8_t flagA, uint8_t flagB);
    void DMACompBfrConfig(uint64_t headerStride, uint64_t headerSize, uint64_t body,
                          uint64_t bodyLength, uint64_t extra);
    void DMASetStreamId(eCIspMCacheStreamID id) { streamId = id; }
    void DMACmpnConfig(const _sCmpnDmaParameterCmpn* cmpn, const _sCmpnDmaParameterComp* comp);
    void DMAFrmCmpnConfig(const _sCmpnDmaParameterFrmCmpn* frame);

    // Appends the block's words to `action`.
    void Convert2HWAction(CISPRegActionFennel* action);
    // An enabled DMA's buffer as the file "dma_<id>" of directory `dir`.
    virtual void Dump(CBundle* bundle, uint32_t dir);
    // The block's words, as the conversion builds them, one line each.
    virtual void Dump2(CFile* file, bool bank1);

    // Cached from the default register image at every conversion.
    uint32_t defaultControl = 0;
    uint32_t defaultWord1 = 0;
    uint32_t defaultWord2 = 0;

    uint32_t dmaId;
    _eDMAType kind;
    uint32_t lengthShift;
    uint8_t compEnable = 0;
    uint8_t compLayoutSet = 0;
    uint8_t tileMode = 0;
    uint8_t hdrMode = 0;
    uint8_t hdrShift = 0;
    uint8_t compFlagA = 0;
    uint8_t compFlagB = 0;
    uint64_t hdrStride = 0;
    uint64_t hdrSize = 0;
    uint64_t bodyAddress = 0;
    uint64_t bodyLength = 0;
    uint64_t compExtra = 0;
    uint8_t patchCapable = 0;
    uint8_t patchEnable = 0;
    uint32_t patchX = 0;
    uint32_t patchY = 0;
    uint32_t patchLength = 0;
    void* patchTable = nullptr;
    uint64_t patchTableBytes = 0;
    // The shadow words of a component DMA: frame form (4, and a second pair), or linear form
    // (three control words, five context words, compression words A and B).
    uint32_t* frameWords = nullptr;
    uint32_t* secondPair = nullptr;
    uint32_t* cmpnControl = nullptr;
    uint32_t* cmpnContext = nullptr;
    uint32_t* compWordA = nullptr;
    uint32_t* compWordB = nullptr;
    uint8_t capability = 0;
    uint8_t contextChanged = 0;
    eCIspMCacheStreamID streamId = -1;

    // The tile size of a compression tile mode; modes above 2 stop the program.
    static void TileSize(uint8_t mode, uint32_t& width, uint32_t& height);
    // The words of the block as Convert2HWAction writes them, in register order; their count.
    uint32_t BlockWords(uint32_t* out) const;

private:
    struct sCompression {
        uint64_t headerStride, headerSize, body, bodyLength, extra, headerEnd;
        uint32_t control;
    };
    void Append(CISPRegActionFennel* action, uint32_t offset, const uint32_t* words,
                uint32_t count) const;
    sCompression Compression(uint32_t defaultControlWord) const;
    void AppendCompression(CISPRegActionFennel* action, const CIspHWRegConfig* defaults) const;
    void AppendFrameForm(CISPRegActionFennel* action, uint32_t at, uint32_t control) const;
    void AppendLinearForm(CISPRegActionFennel* action, uint32_t control);
    void AppendPatch(CISPRegActionFennel* action) const;

    bool m_frameForm = false;
    uint32_t m_defaultWord6 = 0;   // the linear blocks' last word
    uint32_t m_defaultWord10 = 0;  // frame writers
    uint32_t m_defaultWord12 = 0;  // wide writers
};

class CISPLogicalDMAManagerFennel : public CObject {
public:
    static constexpr uint32_t kPairCapacity = 19776;

    CISPLogicalDMAManagerFennel(const char* name, CObject* parent);
    ~CISPLogicalDMAManagerFennel() override;

    // The DMA of `id`, made on first use; every call sets its compression to `compEnable`.
    CISPLogicalDMAFennel* GetDma(_eISPHWFennelDMAId id, uint8_t compEnable);
    CISPLogicalDMAFennel* Existing(uint32_t id) const;
    void DisableAllDMABySection(uint32_t section);
    void DisableAllDMABySource(uint32_t source);
    void DisableAllDMAByDestination(uint32_t destination);
    // Clears `enable` of every DMA made so far.
    void DisableAll();
    void Convert2HWActionForSection(uint32_t section);
    uint64_t GetWholeDMASizeBySection(uint32_t section) const;
    void DumpDMABySection(uint32_t section, CBundle* bundle, uint32_t dir);
    void DumpAction(CBundle* bundle, uint32_t dir);
    CISPRegActionFennel* Action() const { return m_action; }

    // The DMA ids of a section; their number.
    static uint32_t SectionDmas(uint32_t section, uint16_t* ids);
    // The sections of a data source and of a destination; their number.
    static uint32_t SourceSections(uint32_t source, uint8_t* sections);
    static uint32_t DestinationSections(uint32_t destination, uint8_t* sections);

private:
    CISPLogicalDMAFennel* m_dmas[kIspDmaIdCount] = {};
    void* pPatchDmaSettingSharedMemory = nullptr;
    uint32_t m_patchMemoryBytes = 0;
    CISPRegActionFennel* m_action = nullptr;
};
