/*
 * Programs the front-end DMAs by changing named bit fields inside registers and writing the words
 * back, so that neighbouring bits survive. One set of methods serves both directions: the write
 * and read constructors pass a table of offsets, and the shared code addresses registers through
 * it. Config sets format and size, DMAConfig sets start, address and stride, and Enable switches
 * the block on. The host description and the printed information are read back from the registers
 * of an enabled DMA. Compression and region registers are handled by the write class alone.
 */
#include "camera/drivers/FE/Fennel/CDMADrvFennel.h"

#include <cstring>

#include "kfx/core/log.h"

namespace {

constexpr Register32 kControl{0x00};
constexpr Field kEnable{0, 1};
constexpr Register32 kBlocks{0x04};
constexpr Field kBlockCount{0, 11};
constexpr Register32 kCompand{0x0C};
constexpr Field kCompandOn{18, 1};
constexpr Field kExpandOn{19, 1};

// Format word.
constexpr Field kFormat{8, 8};
constexpr Field kUnpacked{16, 1};
constexpr Field kExpansion{18, 1};
constexpr Field kExpansionRaw10{19, 1};

// Addresses and strides are held in units of 64 bytes: the field starts at bit 6 and takes the
// value shifted right by 6.
constexpr Field kAddress{6, 26};
constexpr Field kStride{6, 10};
constexpr Field kStartX{0, 13};
constexpr Field kStartY{16, 13};
constexpr Field kSizeWidth{0, 14};
constexpr Field kSizeHeight{16, 14};
constexpr Field kScaleB{0, 16};
constexpr Field kScaleA{16, 4};
constexpr Field kScaleFlag{20, 1};

// Write DMAs only.
constexpr Register32 kRegionStart{0x2C};
constexpr Register32 kRegionSize{0x30};
constexpr Register32 kCompression{0x34};
constexpr Register32 kCompressionWord{0x38};
constexpr Field kCompressionValue{2, 28};
constexpr Register32 kHeaderEnd{0x3C};
constexpr Register32 kBodyEnd{0x40};
constexpr Register32 kHeaderEnd2{0x44};
constexpr Register32 kCompressionClear{0x54};
constexpr Register32 kTileOffset{0x58};
constexpr Field kTileOffsetValue{0, 28};
// Clears the low seven bits, which rounds an address down to a multiple of 128.
constexpr uint32_t kLine128 = ~0x7Fu;

// The values follow the order of sLayout: format, address, stride, offset, size, scale. The
// drivers keep a reference to these tables, so they need static storage; a temporary would leave
// m_layout dangling.
constexpr CDMADrvFennel::sLayout kWriteLayout{0x10, 0x14, 0x18, 0x1C, 0x20, 0x24};
constexpr CDMADrvFennel::sLayout kReadLayout{0x0C, 0x10, 0x14, 0x18, 0x1C, 0x20};

// The registers take 32-bit addresses, so the upper half of a 64-bit pointer is dropped. A buffer
// has to be reachable through its low 32 bits.
uint32_t Low32(const void* address) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

}  // namespace

// Builds the whole format word from the register's present value and writes it once, so the
// hardware does not see a half-changed format.
void CDMADrvFennel::ConfigFormat(eDMAPixelFormat format, eFEPixelPackType pack,
                                 eDMACompandExpandType compand) {
    const Register32 r{m_layout.format};
    uint64_t word = m_registers.Read(r);
    word = kFormat.Replace(word, static_cast<uint32_t>(format));
    // The lowest bit of the pack type decides; the rest of the value is ignored.
    word = kUnpacked.Replace(word, static_cast<uint32_t>(pack) & 1);
    switch (static_cast<uint32_t>(compand)) {
    case 0:
        // Bit 19 is left as it was, since expansion is switched off by bit 18 alone: a word with
        // both bits set keeps bit 19.
        word = kExpansion.Replace(word, 0);
        break;
    case 1:
        word = kExpansion.Replace(word, 1);
        // Bit 19 is written both ways, so a 1 left by an earlier Raw10 setup does not carry over
        // to another format.
        word = kExpansionRaw10.Replace(word, format == eDMAPixelFormat::Raw10 ? 1 : 0);
        break;
    case 2:
        word = kExpansion.Replace(word, 1);
        word = kExpansionRaw10.Replace(word, 0);
        break;
    // An unlisted value changes neither expansion bit, while format and packing are still written.
    default:
        break;
    }
    m_registers.Write(r, static_cast<uint32_t>(word));
}

void CDMADrvFennel::Config(uint16_t width, uint16_t height, eDMAPixelFormat format,
                           eFEPixelPackType pack, eDMACompandExpandType compand) {
    ConfigFormat(format, pack, compand);
    const Register32 r{m_layout.size};
    uint64_t word = m_registers.Read(r);
    // Both size fields are 14 bits wide, so 16383 is the largest width or height that fits. 4000
    // by 3000 gives 0x0BB80FA0, height in the upper half.
    word = kSizeWidth.Replace(word, width);
    word = kSizeHeight.Replace(word, height);
    m_registers.Write(r, static_cast<uint32_t>(word));
}

void CDMADrvFennel::Enable(bool enable) {
    m_registers.Modify(kControl, kEnable, enable ? 1 : 0);
}

bool CDMADrvFennel::IsEnabled() const {
    return m_registers.Read(kControl, kEnable) != 0;
}

void CDMADrvFennel::DMAConfig(void* address, uint16_t stride, uint16_t x, uint16_t y) {
    const Register32 r{m_layout.offset};
    uint64_t word = m_registers.Read(r);
    // The start fields have 13 bits, one fewer than the size fields, so 8191 is the largest
    // coordinate that fits.
    word = kStartX.Replace(word, x);
    word = kStartY.Replace(word, y);
    m_registers.Write(r, static_cast<uint32_t>(word));
    DMAConfigBaseStride(address, stride);
}

void CDMADrvFennel::DMAConfigBaseStride(void* address, uint16_t stride) {
    // The low six bits of the address are lost and those of the register stay. Address 0x40123477
    // is stored as 0x40123440, joined with whatever the register held in bits 0 to 5.
    m_registers.Modify(Register32{m_layout.address}, kAddress, Low32(address) >> 6);
    // Ten bits from bit 6 cover the rest of a 16-bit stride, which is rounded down to a multiple
    // of 64: 0x1234 becomes 0x1200.
    m_registers.Modify(Register32{m_layout.stride}, kStride, stride >> 6);
}

void CDMADrvFennel::PixelScaleOffsetConfig(uint16_t a, uint16_t b, bool flag) {
    const Register32 r{m_layout.scale};
    uint64_t word = m_registers.Read(r);
    word = kScaleB.Replace(word, b);
    // This field has four bits, so a must be at most 15 although its type is wider; b has a full
    // 16 bits.
    word = kScaleA.Replace(word, a);
    word = kScaleFlag.Replace(word, flag ? 1 : 0);
    m_registers.Write(r, static_cast<uint32_t>(word));
}

void CDMADrvFennel::CompandSet(bool compand, bool expand) {
    uint64_t word = m_registers.Read(kCompand);
    word = kCompandOn.Replace(word, compand ? 1 : 0);
    word = kExpandOn.Replace(word, expand ? 1 : 0);
    m_registers.Write(kCompand, static_cast<uint32_t>(word));
}

void CDMADrvFennel::DMAConfigInfoGet(unsigned long channel, sCIspMetaDataShared* shared) {
    CHostDMASections* sections = CHostDMASections::Provider();
    // Tested before a section is requested, because a request may use one up: a disabled DMA must
    // not take a place from an enabled one.
    if (!IsEnabled() || sections == nullptr) {
        return;
    }
    sCIspDMAConfigSection* section = sections->DMAConfigOneSectionGet(channel, shared);
    if (section == nullptr) {
        return;
    }
    // The description comes from the registers, not from remembered arguments, so it also reflects
    // changes made by other setters.
    const uint32_t format = m_registers.Read(Register32{m_layout.format});
    const uint32_t size = m_registers.Read(Register32{m_layout.size});
    const auto pixelFormat = static_cast<eDMAPixelFormat>(kFormat.Get(format));
    section->valid = 1;
    section->unpacked = static_cast<uint8_t>(kUnpacked.Get(format));
    section->pixelFormat = static_cast<uint8_t>(pixelFormat);
    section->bitsPerPixel = static_cast<uint8_t>(GetBitsPerPixel(pixelFormat));
    section->width = static_cast<uint16_t>(kSizeWidth.Get(size));
    section->height = static_cast<uint16_t>(kSizeHeight.Get(size));
    std::memcpy(section->name, Name(), sizeof section->name);
}

void CDMADrvFennel::Info() const {
    // The base class's information is printed even for a disabled DMA; the line with size and
    // format is not.
    CDeviceDriver::Info();
    if (!IsEnabled()) {
        return;
    }
    const uint32_t format = m_registers.Read(Register32{m_layout.format});
    const uint32_t size = m_registers.Read(Register32{m_layout.size});
    const auto pixelFormat = static_cast<eDMAPixelFormat>(kFormat.Get(format));
    const uint32_t width = static_cast<uint32_t>(kSizeWidth.Get(size));
    const uint32_t height = static_cast<uint32_t>(kSizeHeight.Get(size));
    // Bits per pixel are rounded up to whole bytes: 10 bits give (10 + 7) / 8 = 2, so 4000 by 3000
    // prints 24000000. A format with 0 bits per pixel prints a size of 0.
    InfoOut()(" %s: Width: (%04d), Height: (%04d), Size: (%d), Format: %s %s, Nblks (%d). \n",
              Name(), width, height, width * height * ((GetBitsPerPixel(pixelFormat) + 7) / 8),
              GetDMAPixelFormatString(pixelFormat), kUnpacked.Get(format) ? "UNPACKED" : "PACKED",
              m_registers.Read(kBlocks, kBlockCount));
}

// ---- Write DMA ----------------------------------------------------------------------------------

CDMADrvFennelDst::CDMADrvFennelDst(const char* name, CObject* parent, RegisterBlock bank0,
                                   RegisterBlock bank1, bool compression)
    : CDMADrvFennel(name, parent, bank0, bank1, kWriteLayout), m_compression(compression) {}

// Switches the DMA itself along with its compression, so a caller that turns compression off has
// to call Enable to keep the DMA running.
void CDMADrvFennelDst::CmpEnable(bool enable) {
    if (!m_compression) {
        return;
    }
    // kEnable is reused here because the compression register also has its switch in bit 0. It is
    // set before the DMA is enabled.
    m_registers.Modify(kCompression, kEnable, enable ? 1 : 0);
    Enable(enable);
}

void CDMADrvFennelDst::CmpEnableGet(uint8_t* out) {
    // The caller still gets a defined value, 0, when the block has no compression registers.
    if (!m_compression) {
        *out = 0;
        return;
    }
    *out = static_cast<uint8_t>(m_registers.Read(kCompression, kEnable));
}

void CDMADrvFennelDst::DMACmpConfig(void* address, uint32_t length, uint32_t size, uint32_t value) {
    if (!m_compression) {
        return;
    }
    const uint32_t header = Low32(address) + length;
    // Added to the unrounded header end, since rounding comes last. With address 0x40000000,
    // length 0x1FF and size 0x100, the ends 0x400001FF and 0x400002FF are stored as 0x40000180 and
    // 0x40000280.
    const uint32_t body = header + size;
    auto line = [this](Register32 r, uint32_t end) {
        // The low seven bits belong to the register and are kept; the end address supplies the
        // others.
        m_registers.Write(r, (m_registers.Read(r) & ~kLine128) | (end & kLine128));
    };
    line(kHeaderEnd, header);
    line(kHeaderEnd2, header);
    line(kBodyEnd, body);
    // Zeroes the low 28 bits and keeps the top four.
    m_registers.Clear(kCompressionClear, 0x0FFFFFFF);
    // Shifting down by 2 and storing from bit 2 puts the value back in place without its low two
    // bits: 0x43 is stored as 0x40.
    m_registers.Modify(kCompressionWord, kCompressionValue, value >> 2);
}

void CDMADrvFennelDst::RegionSet(uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
    uint64_t start = m_registers.Read(kRegionStart);
    start = kStartX.Replace(start, x);
    start = kStartY.Replace(start, y);
    m_registers.Write(kRegionStart, static_cast<uint32_t>(start));
    uint64_t size = m_registers.Read(kRegionSize);
    size = kSizeWidth.Replace(size, width);
    size = kSizeHeight.Replace(size, height);
    m_registers.Write(kRegionSize, static_cast<uint32_t>(size));
}

// Results are written without a test, so the four pointers must be valid.
void CDMADrvFennelDst::RegionGet(uint32_t* x, uint32_t* y, uint32_t* width, uint32_t* height) {
    const uint32_t start = m_registers.Read(kRegionStart);
    const uint32_t size = m_registers.Read(kRegionSize);
    *x = static_cast<uint32_t>(kStartX.Get(start));
    *y = static_cast<uint32_t>(kStartY.Get(start));
    *width = static_cast<uint32_t>(kSizeWidth.Get(size));
    *height = static_cast<uint32_t>(kSizeHeight.Get(size));
}

uint32_t CDMADrvFennelDst::DMACmpTileOffsetGet() {
    // Without this test the read would land on a register of the block that follows.
    if (!m_compression) {
        return 0;
    }
    return m_registers.Read(kTileOffset, kTileOffsetValue);
}

// ---- Read DMA -----------------------------------------------------------------------------------

CDMADrvFennelSrc::CDMADrvFennelSrc(const char* name, CObject* parent, RegisterBlock bank0,
                                   RegisterBlock bank1)
    : CDMADrvFennel(name, parent, bank0, bank1, kReadLayout) {}

// Writes the same register as the size part of Config, so whichever is called last decides.
void CDMADrvFennelSrc::SrcSizeSet(uint16_t width, uint16_t height) {
    const Register32 r{m_layout.size};
    uint64_t word = m_registers.Read(r);
    word = kSizeWidth.Replace(word, width);
    word = kSizeHeight.Replace(word, height);
    m_registers.Write(r, static_cast<uint32_t>(word));
}

// Replaces the start set by DMAConfig and leaves address and stride alone.
void CDMADrvFennelSrc::OffsetSet(uint16_t x, uint16_t y) {
    const Register32 r{m_layout.offset};
    uint64_t word = m_registers.Read(r);
    word = kStartX.Replace(word, x);
    word = kStartY.Replace(word, y);
    m_registers.Write(r, static_cast<uint32_t>(word));
}
