#pragma once

// The DMA check of this generation. Before a data source starts, it decodes every DMA that the
// bank enables for the source's sections (reads only) and for its destinations' sections (reads
// and writes), and asks the memory map whether each range the DMA will touch is wired. It is off
// unless bit 5 of boot argument 16 is set. One check runs at a time.

#include <cstdint>

#include "camera/IspEngine/IspEngineTypes.h"
#include "camera/drivers/FE/CIspEngineSanityCheck.h"
#include "kfx/os/primitives.h"
#include "platform/registers.h"

struct _DMASanityCheckResult {
    uint32_t failed;  // set at the end of a failing check in every record whose status is -1
    int32_t status;   // 1 good, -1 a range is not wired, 0 not checked
    uint32_t enabled;
    int32_t companionStatus;
    int32_t rangeStatus;
    uint32_t dmaId;
    uint32_t width, height, stride, format, packBit, offsetX, offsetY;
    uint32_t cropX0, cropY0, cropX1, cropY1;
    uint64_t address;
    uint32_t length;
    uint64_t hdrAddress;
    uint32_t hdrLength;
    uint32_t linearLength;
    uint64_t mainBase, companionBase;
    uint32_t mainSize, companionSize;
    uint32_t linear;  // 1 until a frame block has been decoded
    uint32_t compressionCode;
    uint32_t componentCode;
};

class CIspEngineSanityCheckFennel : public CIspEngineSanityCheck {
public:
    static constexpr uint32_t kRecords = 32;
    static constexpr uint32_t kBootArgument = 16;
    static constexpr uint32_t kEnableBit = 0x20;

    CIspEngineSanityCheckFennel(const char* name, CObject* parent);
    ~CIspEngineSanityCheckFennel() override;

    int DMASanityCheck(uint32_t source, uint32_t bank, uint32_t secondBank,
                       uint32_t destinationMask, uint64_t registerBase) override;
    // Checks one DMA: its status, 0 when it was not checked (a write block when only reads are
    // asked for, a companion block, a disabled DMA).
    int CheckDMAAddrAndLengthById(uint32_t id, bool writesToo, uint32_t bank, uint64_t registerBase,
                                  _DMASanityCheckResult& result);
    const _DMASanityCheckResult& Result(uint32_t i) const { return m_results[i]; }
    uint32_t ResultCount() const { return m_used; }

    static inline constinit CIspEngineSanityCheckFennel* instance = nullptr;

protected:
    // The boot argument that turns the check on; -1 when there is none.
    virtual int BootArgument(uint32_t index, uint32_t& value);
    // Whether [address, address + length) lies in a wired mapping of the memory map: 1 when it
    // does, with the mapping's base and size.
    virtual int RangeWired(uint64_t address, uint32_t length, uint64_t& base, uint32_t& size);

private:
    // Lines x stride of a frame DMA, halved for the chroma of two-plane formats.
    static uint32_t CalculateLengthFromRegInfo(uint32_t id, const _DMASanityCheckResult& r);
    // A compressed frame's header and body ranges from its compression block.
    static void CheckCompRegById(uint32_t id, const RegisterBlock& regs, _DMASanityCheckResult& r);
    // A linear component DMA's length from its control words while its mode is set.
    static void CheckCmpnRegById(uint32_t id, const RegisterBlock& regs, _DMASanityCheckResult& r);
    // Asks the memory map about the record's ranges: its status.
    int Ask(_DMASanityCheckResult& r);
    void CheckSections(const uint8_t* sections, uint32_t count, bool writesToo, uint32_t bank,
                       uint64_t registerBase, int& overall);

    CMutex m_lock;
    _DMASanityCheckResult m_results[kRecords] = {};
    uint32_t m_used = 0;
};
