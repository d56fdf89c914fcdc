/*
 * Programs two banked register blocks of the statistics path: gain, offset and clip per colour
 * channel, and lens shading with its table DMA. CFEBankedBlock holds the current base address, and
 * the setters here write through it, so the selected bank decides where a setting lands. Lens
 * shading settings are kept in registers alone; LSCDMASizeConfig reads them back to work out which
 * part of the grid table to fetch. It therefore has to run after region, interval, offset and
 * spacing are set in the same bank.
 */
#include "camera/drivers/FE/Fennel/CGOCLSCDrvFennel.h"

#include "camera/drivers/FE/Fennel/CDMADrvFennel.h"
#include "kfx/core/log.h"

namespace {

constexpr Register32 kBypass{0x00};
// Set means bypassed, so both Enable methods write the inverse of their argument.
constexpr Field kBypassBit{0, 1};
constexpr Register32 kRegionStart{0x0C};
constexpr Register32 kRegionEnd{0x10};
// Region corners, multiples of 4.
constexpr Field kCornerX{2, 11};
// The fields start at bits 2 and 18 and hold a coordinate divided by 4, so the register shows the
// coordinate itself with its low two bits clear. Eleven bits reach 2047 * 4 = 8188.
constexpr Field kCornerY{18, 11};
// The bits above the two corner fields, 13 to 15 and 29 to 31, which the gain block's RegionSet
// carries over unchanged.
constexpr uint32_t kGocRegionKept = 0xE000E000;

// Start of the per-channel arrays. Each has four words, one per channel, which is why the channel
// is asserted below 4: a larger index would run into the next array.
constexpr uint32_t kGain = 0x14;
constexpr uint32_t kOffset1 = 0x24;
constexpr uint32_t kOffset2 = 0x34;
constexpr uint32_t kClipLow = 0x44;
constexpr uint32_t kClipHigh = 0x54;
constexpr uint32_t kCountLow = 0x64;
constexpr uint32_t kCountHigh = 0x74;
constexpr Field kBits17{0, 17};
constexpr Field kBits16{0, 16};
constexpr Field kBits22{0, 22};

// Offsets from here on belong to the lens shading block, so 0x14 does not clash with the gain
// array.
constexpr Register32 kFirstPixel{0x14};
constexpr Field kFirstPixelType{0, 2};
constexpr Register32 kStepH{0x18};
constexpr Register32 kStepV{0x1C};
constexpr Register32 kSpacing{0x20};
constexpr Field kSpacingH{0, 2};
constexpr Field kSpacingV{16, 2};
constexpr Register32 kOffsetH{0x24};
constexpr Register32 kOffsetV{0x28};
constexpr Field kBits29{0, 29};

// Rounds both coordinates down to multiples of 4: (101, 203) is stored as (100, 200), or
// 0x00C80064.
uint32_t Corner(uint16_t x, uint16_t y) {
    return static_cast<uint32_t>(kCornerX.Put(x >> 2) | kCornerY.Put(y >> 2));
}

void RegionOf(RegisterBlock base, sBTRect* rect) {
    const uint32_t start = base.Read(kRegionStart);
    const uint32_t end = base.Read(kRegionEnd);
    const auto x0 = static_cast<uint32_t>(kCornerX.Get(start) << 2);
    const auto y0 = static_cast<uint32_t>(kCornerY.Get(start) << 2);
    rect->x = static_cast<int32_t>(x0);
    rect->y = static_cast<int32_t>(y0);
    // The end corner is exclusive, so size is end minus start. The subtraction is unsigned and
    // wraps if the end lies before the start.
    rect->width = static_cast<uint32_t>(kCornerX.Get(end) << 2) - x0;
    rect->height = static_cast<uint32_t>(kCornerY.Get(end) << 2) - y0;
}

uint32_t Reciprocal(uint32_t interval) {
    // Computed in 64 bits because neither 2^32 nor interval + 1 need fit in 32. An interval of 0
    // gives 2^32, which the cast turns into 0.
    return static_cast<uint32_t>((uint64_t{1} << 32) / (uint64_t{interval} + 1));
}

// The first node and the node count of one direction of the grid table.
void Window(uint64_t step, uint64_t spacing, uint64_t offset, uint64_t start, uint64_t end,
            uint16_t* count, uint16_t* origin) {
    // Positions carry 32 fraction bits: `step` is 2^32 divided by the cell size, so the upper half
    // of step * pixel is the cell index.
    const uint64_t base = (offset << 17) + 0x10000;
    // Each unit of spacing moves the odd nodes by half a cell.
    const uint64_t shift = spacing << 31;
    const uint64_t p = base + step * start;
    // If the shift exceeds the position, the subtraction wraps and this becomes 0xFFFF, so the
    // even candidate wins the minimum below.
    const uint16_t oddFirst = static_cast<uint16_t>(((p - shift) >> 32) | 1);
    const uint16_t evenFirst = static_cast<uint16_t>(((p >> 33) << 1) & 0xFFFE);
    // `end` is exclusive, so the last pixel covered is end - 1.
    const uint64_t q = base + step * (end - 1);
    const uint16_t oddLast = static_cast<uint16_t>(((q - shift) >> 32) | 1);
    const uint16_t evenLast = static_cast<uint16_t>(((q >> 33) << 1) & 0xFFFE);
    const uint16_t first = evenFirst < oddFirst ? evenFirst : oddFirst;
    // With step 0x4000000, no spacing or offset, and pixels 0 to 640, the first node is 0 and the
    // last is 9. The count is 9 - 0 + 3 = 12: one because both ends count, and two more to reach
    // node 11, the next odd one.
    const uint16_t last = evenLast > oddLast ? evenLast : oddLast;
    *origin = first;
    *count = static_cast<uint16_t>(last - first + 3);
}

}  // namespace

CFEBankedBlock::CFEBankedBlock(const char* name, CObject* parent, RegisterBlock bank0)
    : CObject(name, parent), m_base(bank0) {}

CFEBankedBlock::CFEBankedBlock(const char* name, CObject* parent, RegisterBlock bank0,
                               RegisterBlock bank1)
    : CObject(name, parent), m_base(bank0), m_banks{bank0, bank1} {}

void CFEBankedBlock::Info() const {
    CObject::Info();
    if (!m_base.valid()) {
        return;
    }
    InfoOut()("  Base addr: %p (bank0 %p, bank1 %p)\n", reinterpret_cast<void*>(m_base.base()),
              reinterpret_cast<void*>(m_banks[0].base()),
              reinterpret_cast<void*>(m_banks[1].base()));
    InfoOut()("  Register bank in use: %d\n", m_bank);
}

// Redirects later register accesses and copies nothing, so settings made in one bank do not appear
// in the other.
void CFEBankedBlock::RegisterBankSelect(eRegisterBankSelection bank) {
    KFX_ASSERT(bank <= kRegisterBank1);
    m_bank = bank;
    m_base = m_banks[bank];
}

// ---- Gain, offset and clip ----------------------------------------------------------------------

void CGOCDrvFennel::Enable(bool enable) {
    m_base.Modify(kBypass, kBypassBit, enable ? 0 : 1);
}

void CGOCDrvFennel::RegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    m_base.Write(kRegionStart, (m_base.Read(kRegionStart) & kGocRegionKept) | Corner(x0, y0));
    m_base.Write(kRegionEnd, (m_base.Read(kRegionEnd) & kGocRegionKept) | Corner(x1, y1));
}

void CGOCDrvFennel::RegionGet(sBTRect* rect) {
    RegionOf(m_base, rect);
}

void CGOCDrvFennel::GainSet(eColorChannel channel, uint16_t gain) {
    KFX_ASSERT(channel < 4);
    // Writes the whole word, so the bits above the 16-bit gain become 0; the offsets and clips
    // below change just their own fields.
    m_base.Write(Register32{kGain + 4 * channel}, gain);
}

void CGOCDrvFennel::OffsetsSet(eColorChannel channel, uint32_t first, uint32_t second) {
    KFX_ASSERT(channel < 4);
    m_base.Modify(Register32{kOffset1 + 4 * channel}, kBits17, first);
    m_base.Modify(Register32{kOffset2 + 4 * channel}, kBits17, second);
}

void CGOCDrvFennel::ClipsSet(eColorChannel channel, uint32_t low, uint32_t high) {
    KFX_ASSERT(channel < 4);
    // The low clip has 17 bits and the high clip 16; higher bits of either argument do not reach
    // the register.
    m_base.Modify(Register32{kClipLow + 4 * channel}, kBits17, low);
    m_base.Modify(Register32{kClipHigh + 4 * channel}, kBits16, high);
}

uint32_t CGOCDrvFennel::GetLowCount(eColorChannel channel) {
    KFX_ASSERT(channel < 4);
    return m_base.Read(Register32{kCountLow + 4 * channel}, kBits22);
}

uint32_t CGOCDrvFennel::GetHighCount(eColorChannel channel) {
    KFX_ASSERT(channel < 4);
    return m_base.Read(Register32{kCountHigh + 4 * channel}, kBits22);
}

// ---- Lens shading -------------------------------------------------------------------------------

CLSCDrvFennel::CLSCDrvFennel(const char* name, CObject* parent, RegisterBlock bank0,
                             RegisterBlock bank1, RegisterBlock dma0, RegisterBlock dma1)
    : CLSCDrv(name, parent, bank0, bank1) {
    // The DMA block has its own two bases, so it needs its own bank selection. This object owns it
    // and deletes it in the destructor.
    m_dma = new CDMADrvFennelSrc("LSCDMA", this, dma0, dma1);
}

CLSCDrvFennel::~CLSCDrvFennel() {
    delete m_dma;
}

void CLSCDrvFennel::DMAInfo() const {
    m_dma->Info();
}

void CLSCDrvFennel::Enable(bool enable) {
    m_base.Modify(kBypass, kBypassBit, enable ? 0 : 1);
    // Switching off also stops the table fetch. Switching on does not restart it; that takes a
    // call to LSCTableSet with a table.
    if (!enable) {
        m_dma->Enable(false);
    }
}

void CLSCDrvFennel::ConfigFirstPix(eFEFirstPixelType type) {
    m_base.Modify(kFirstPixel, kFirstPixelType, static_cast<uint32_t>(type));
}

void CLSCDrvFennel::RegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    // Unlike the gain block, the whole word is replaced here and no upper bits are kept.
    m_base.Write(kRegionStart, Corner(x0, y0));
    m_base.Write(kRegionEnd, Corner(x1, y1));
}

void CLSCDrvFennel::RegionGet(sBTRect* rect) {
    RegionOf(m_base, rect);
}

void CLSCDrvFennel::GridIntervalSet(uint16_t h, uint16_t v, uint32_t) {
    m_base.Write(kStepH, Reciprocal(h));
    m_base.Write(kStepV, Reciprocal(v));
}

void CLSCDrvFennel::GridOffsetSet(uint32_t h, uint32_t v) {
    m_base.Modify(kOffsetH, kBits29, h);
    m_base.Modify(kOffsetV, kBits29, v);
}

void CLSCDrvFennel::GridSpacingSet(uint16_t h, uint16_t v) {
    // Both spacings change in one write, so the block never holds a new horizontal value beside an
    // old vertical one.
    uint64_t word = m_base.Read(kSpacing);
    word = kSpacingH.Replace(word, h);
    word = kSpacingV.Replace(word, v);
    m_base.Write(kSpacing, static_cast<uint32_t>(word));
}

void CLSCDrvFennel::LSCTableSet(void* table, uint32_t stride) {
    // The address and the low 16 bits of the stride are set before the DMA is enabled. A null
    // table switches the DMA off.
    m_dma->DMAConfigBaseStride(table, static_cast<uint16_t>(stride & 0xFFFF));
    m_dma->Enable(table != nullptr);
}

void CLSCDrvFennel::ConfigPixelFormat(eDMAPixelFormat format, eFEPixelPackType pack) {
    m_dma->ConfigFormat(format, pack, eDMACompandExpandType::None);
}

void CLSCDrvFennel::RegisterBankSelect(eRegisterBankSelection bank) {
    CLSCDrv::RegisterBankSelect(bank);
    // The DMA has to follow, or LSCDMASizeConfig would read the grid from one bank and write the
    // fetch size to the other.
    m_dma->RegisterBankSelect(bank);
}

void CLSCDrvFennel::LSCDMASizeConfig() {
    const uint32_t start = m_base.Read(kRegionStart);
    const uint32_t end = m_base.Read(kRegionEnd);
    const uint32_t spacing = m_base.Read(kSpacing);
    uint16_t width = 0, height = 0, x = 0, y = 0;
    GetLSCDMASetting(
        m_base.Read(kStepH), m_base.Read(kStepV), static_cast<uint32_t>(kSpacingH.Get(spacing)),
        static_cast<uint32_t>(kSpacingV.Get(spacing)), m_base.Read(kOffsetH, kBits29),
        m_base.Read(kOffsetV, kBits29), static_cast<uint32_t>(kCornerX.Get(start) << 2),
        static_cast<uint32_t>(kCornerY.Get(start) << 2),
        static_cast<uint32_t>(kCornerX.Get(end) << 2),
        static_cast<uint32_t>(kCornerY.Get(end) << 2), &width, &height, &x, &y);
    // The result is a snapshot: changing the region or grid afterwards leaves the old size and
    // offset in the DMA until this runs again.
    m_dma->SrcSizeSet(width, height);
    m_dma->OffsetSet(x, y);
}

void GetLSCDMASetting(uint32_t stepH, uint32_t stepV, uint32_t spacingH, uint32_t spacingV,
                      uint32_t offsetH, uint32_t offsetV, uint32_t x0, uint32_t y0, uint32_t x1,
                      uint32_t y1, uint16_t* width, uint16_t* height, uint16_t* x, uint16_t* y) {
    // The two directions are independent, so one calculation serves both. Each yields a node count
    // for the size and a first node for the offset into the table.
    Window(stepH, spacingH, offsetH, x0, x1, width, x);
    Window(stepV, spacingV, offsetV, y0, y1, height, y);
}
