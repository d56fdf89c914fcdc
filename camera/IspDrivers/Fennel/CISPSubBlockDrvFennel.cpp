/*
 * Turns the settings of three sub-blocks into words of a register group reached through an
 * IspRegisterWriter. Two kinds of store are used: Put replaces a field and keeps its neighbours,
 * while Write with a Whole value sets the rest of the word to 0. The drivers keep no copy of the
 * settings, so getters read the group itself, and a setter that writes a whole word undoes an
 * earlier field setter on that word.
 */
#include "camera/IspDrivers/Fennel/CISPSubBlockDrvFennel.h"

#include <cmath>

#include "kfx/core/log.h"

namespace {

// Gain/offset/clip group. Per-channel words lie 4 bytes apart from the channel 0 word.
constexpr sIspField kGocBypass{0x00, {0, 1}};
constexpr uint32_t kGocFirstCorner = 0x0C;
constexpr uint32_t kGocSecondCorner = 0x10;
// The per-channel groups are packed back to back: channel 3's gain is at 0x14 + 12 = 0x20, the
// word just before the first offsets.
constexpr uint32_t kGocGain = 0x14;
constexpr uint32_t kGocFirstOffset = 0x24;
constexpr uint32_t kGocSecondOffset = 0x34;
constexpr uint32_t kGocLowClip = 0x44;
constexpr uint32_t kGocHighClip = 0x54;
constexpr uint32_t kGocLowCount = 0x64;
constexpr uint32_t kGocHighCount = 0x74;
constexpr Field kGainValue{0, 16};
// A field is given as first bit and width, so this is bits 20-22, in the same word as the gain.
constexpr Field kGainShift{20, 3};
constexpr Field kOffset{0, 17};
constexpr Field kLowClip{0, 17};
constexpr Field kHighClip{0, 16};
constexpr Field kClipCount{0, 22};

// Lens-shading group.
constexpr sIspField kLscBypass{0x00, {0, 1}};
constexpr uint32_t kLscFirstCorner = 0x0C;
constexpr uint32_t kLscSecondCorner = 0x10;
constexpr uint32_t kLscFirstPixel = 0x14;
constexpr uint32_t kLscGridInterval = 0x18;  // horizontal; vertical at +4
constexpr uint32_t kLscGridSpacing = 0x20;
constexpr uint32_t kLscGridOffset = 0x24;  // horizontal; vertical at +4
constexpr Field kFirstPixel{0, 2};
constexpr Field kSpacingH{0, 2};
constexpr Field kSpacingV{16, 2};
constexpr Field kGridOffset{0, 29};

// Hue-map group.
constexpr uint32_t kHueSize = 0x00;
constexpr uint32_t kHueControl = 0x2C;
constexpr uint32_t kHueMc = 0x30;
constexpr uint32_t kHueSelect = 0x34;
constexpr uint32_t kHueParam = 0x38;       // two words
constexpr uint32_t kHueReciprocal = 0x40;  // three words
constexpr uint32_t kHueWeight = 0x58;      // three words
constexpr uint32_t kHueGain = 0x64;
constexpr Field kHueEnable{0, 1};
constexpr Field kHueMode{3, 2};
constexpr Field kLow16{0, 16};
// Bits that Config clears before it writes the mode: 1-6, 9-13 and 16.
constexpr uint32_t kHueConfigClear = 0x7E | 0x3E00 | 0x10000;
// Both bits and the mode field lie inside the cleared mask. Bit 0 does not, so Config keeps what
// Enable last wrote.
constexpr uint32_t kHueConfigSet = (1u << 1) | (1u << 13);
constexpr uint32_t kHueMcOn = 0xF;
// With the clear mask below, this forces bits 16-19 and bits 24-27 to 0x7 each.
constexpr uint32_t kHueMcFixedSet = (7u << 16) | (7u << 24);
constexpr uint32_t kHueMcFixedClear = (1u << 19) | (1u << 27);

// The motion-compensation constants, whatever MCConfig's argument.
constexpr sIspFieldValue kHueMcConstants[] = {
    {0x70, {0, 16}, 0x0490}, {0x74, {0, 15}, 0x0021}, {0x74, {16, 15}, 0x0CCD},
    {0x78, {0, 16}, 0x50CF}, {0x78, {24, 5}, 4},      {0x7C, {0, 16}, 0x8000},
    {0x80, {0, 8}, 0x40},    {0x84, {0, 16}, 0x4001}, {0x84, {24, 5}, 0},
    {0x88, {0, 11}, 0x482},  {0x8C, {0, 16}, 0x39B5},
};

// A channel past the last would land in the next group of registers, hence the assertion. Channel
// 1 of the first offsets is 0x24 + 4 = 0x28.
uint32_t ChannelWord(uint32_t first, eColorChannel channel) {
    KFX_ASSERT(channel < kColorChannelCount);
    return first + 4 * channel;
}

void PutCorners(const IspRegisterWriter& regs, uint32_t first, uint32_t second, uint16_t x0,
                uint16_t y0, uint16_t x1, uint16_t y1) {
    // Bits 13-15 and 29-31 keep their values: x 0x1FFF and y 0x1234 over 0xA5A5A5A5 give
    // 0xB234BFFF.
    regs.Put(first, {{kIspRegionX, x0}, {kIspRegionY, y0}});
    regs.Put(second, {{kIspRegionX, x1}, {kIspRegionY, y1}});
}

// Reads the second corner from the word right after the first, so it suits only groups that place
// the two together, as both here do. Corners (10, 20) and (110, 220) come back as origin (10, 20)
// and size 100 x 200.
void GetCorners(const IspRegisterWriter& regs, uint32_t first, sBTRect* region) {
    uint32_t x, y, width, height;
    IspRegionFromCorners(regs.Read(first), regs.Read(first + 4), x, y, width, height);
    region->x = static_cast<int32_t>(x);
    region->y = static_cast<int32_t>(y);
    region->width = width;
    region->height = height;
}

// Cuts the value to the field and shifts it into place with all other bits 0, ready for a store
// that does not read the old word.
uint32_t Whole(Field f, uint32_t value) {
    return static_cast<uint32_t>(f.Put(value));
}

}  // namespace

// ---- gain/offset/clip ----

CISPGOCDrvFennel::CISPGOCDrvFennel(const char* name, CObject* parent, void* group)
    : CISPGOCDrvFennel(name, parent, IspRegisterWriter::Memory(group)) {}

// The void* constructor delegates here with a Memory writer. The group must stay valid as long as
// the driver is used, since calls read and write it directly.
CISPGOCDrvFennel::CISPGOCDrvFennel(const char* name, CObject* parent, IspRegisterWriter group)
    : CISPGOCDrv(name, parent), m_regs(group) {}

void CISPGOCDrvFennel::Enable(bool enable) {
    // The register bit means bypass, so the flag is inverted.
    m_regs.Put(kGocBypass, enable ? 0 : 1);
}

void CISPGOCDrvFennel::RegionSet(uint16_t firstX, uint16_t firstY, uint16_t secondX,
                                 uint16_t secondY) {
    PutCorners(m_regs, kGocFirstCorner, kGocSecondCorner, firstX, firstY, secondX, secondY);
}

void CISPGOCDrvFennel::RegionGet(sBTRect* region) {
    GetCorners(m_regs, kGocFirstCorner, region);
}

void CISPGOCDrvFennel::GainSet(eColorChannel channel, uint16_t gain) {
    // Call this before GainShiftSet for the same channel. Gain 0x100 and then shift 2 leave
    // 0x00200100; in the other order the shift is lost.
    m_regs.Write(ChannelWord(kGocGain, channel), Whole(kGainValue, gain));
}

void CISPGOCDrvFennel::GainShiftSet(eColorChannel channel, uint16_t shift) {
    m_regs.Put({ChannelWord(kGocGain, channel), kGainShift}, shift);
}

// The array needs room for kColorChannelCount entries. The shifts are left out of the result.
void CISPGOCDrvFennel::GainGet(uint16_t* gains) {
    for (uint32_t c = 0; c < kColorChannelCount; c++) {
        gains[c] = static_cast<uint16_t>(m_regs.Get({kGocGain + 4 * c, kGainValue}));
    }
}

void CISPGOCDrvFennel::OffsetsSet(eColorChannel channel, uint32_t first, uint32_t second) {
    m_regs.Write(ChannelWord(kGocFirstOffset, channel), Whole(kOffset, first));
    m_regs.Write(ChannelWord(kGocSecondOffset, channel), Whole(kOffset, second));
}

void CISPGOCDrvFennel::ClipsSet(eColorChannel channel, uint32_t low, uint32_t high) {
    m_regs.Write(ChannelWord(kGocLowClip, channel), Whole(kLowClip, low));
    m_regs.Write(ChannelWord(kGocHighClip, channel), Whole(kHighClip, high));
}

void CISPGOCDrvFennel::ClipsGet(eColorChannel channel, uint32_t& low, uint32_t& high) {
    const uint32_t raw = m_regs.Get({ChannelWord(kGocLowClip, channel), kLowClip});
    // Bit 16 is the sign: 0x10000 becomes 0xFFFF0000, which is -65536, while 0xFFFF stays 65535.
    low = (raw & 0x10000) ? (raw | 0xFFFE0000u) : raw;
    high = m_regs.Get({ChannelWord(kGocHighClip, channel), kHighClip});
}

uint32_t CISPGOCDrvFennel::GetLowCount(eColorChannel channel) {
    return m_regs.Get({ChannelWord(kGocLowCount, channel), kClipCount});
}

uint32_t CISPGOCDrvFennel::GetHighCount(eColorChannel channel) {
    return m_regs.Get({ChannelWord(kGocHighCount, channel), kClipCount});
}

// ---- lens shading ----

CISPLSCDrvFennel::CISPLSCDrvFennel(const char* name, CObject* parent, void* group)
    : CISPLSCDrvFennel(name, parent, IspRegisterWriter::Memory(group)) {}

CISPLSCDrvFennel::CISPLSCDrvFennel(const char* name, CObject* parent, IspRegisterWriter group)
    : CISPLSCDrv(name, parent), m_regs(group) {}

void CISPLSCDrvFennel::Enable(bool enable) {
    m_regs.Put(kLscBypass, enable ? 0 : 1);
}

void CISPLSCDrvFennel::ConfigFirstPix(eFEFirstPixelType first) {
    m_regs.Write(kLscFirstPixel, Whole(kFirstPixel, static_cast<uint32_t>(first)));
}

void CISPLSCDrvFennel::RegionSet(uint16_t firstX, uint16_t firstY, uint16_t secondX,
                                 uint16_t secondY) {
    // Unlike the gain group's corners, these are whole words, so the bits outside the positions
    // become 0. An x of 0x2001 is cut to 1.
    m_regs.Write(kLscFirstCorner, Whole(kIspRegionX, firstX) | Whole(kIspRegionY, firstY));
    m_regs.Write(kLscSecondCorner, Whole(kIspRegionX, secondX) | Whole(kIspRegionY, secondY));
}

void CISPLSCDrvFennel::RegionGet(sBTRect* region) {
    GetCorners(m_regs, kLscFirstCorner, region);
}

void CISPLSCDrvFennel::GridIntervalSet(uint32_t horizontal, uint32_t vertical) {
    m_regs.Write(kLscGridInterval, horizontal);
    m_regs.Write(kLscGridInterval + 4, vertical);
}

void CISPLSCDrvFennel::GridOffsetSet(uint32_t horizontal, uint32_t vertical) {
    m_regs.Write(kLscGridOffset, Whole(kGridOffset, horizontal));
    m_regs.Write(kLscGridOffset + 4, Whole(kGridOffset, vertical));
}

void CISPLSCDrvFennel::GridSpacingSet(uint16_t horizontal, uint16_t vertical) {
    // Two bits are kept of each value: 7 and 6 are stored as 3 and 2, giving 0x00020003.
    m_regs.Write(kLscGridSpacing, Whole(kSpacingH, horizontal) | Whole(kSpacingV, vertical));
}

// ---- hue map ----

CISPHueMapDrvFennel::CISPHueMapDrvFennel(const char* name, CObject* parent, void* group)
    : CISPHueMapDrv(name, parent), m_regs(IspRegisterWriter::Memory(group)) {}

uint16_t CISPHueMapDrvFennel::RoundTo16(double x) {
    constexpr double kEnd = 9223372036854775808.0;  // 2^63
    const double r = std::round(x);
    // The range is checked before the cast because converting NaN or an out-of-range double to an
    // integer is undefined.
    if (std::isnan(r) || r <= -kEnd) {
        return 0;
    }
    if (r >= kEnd) {
        return 0xFFFF;
    }
    // In-range values wrap instead of saturating: 0x12345 gives 0x2345, and -2.5 rounds to -3 and
    // gives 0xFFFD.
    return static_cast<uint16_t>(static_cast<uint64_t>(static_cast<int64_t>(r)));
}

void CISPHueMapDrvFennel::Enable(bool enable) {
    m_regs.Put({kHueControl, kHueEnable}, enable ? 1 : 0);
}

void CISPHueMapDrvFennel::SetSrcSize(uint32_t width, uint32_t height) {
    m_regs.Put(kHueSize, {{kIspRegionX, width}, {kIspRegionY, height}});
}

void CISPHueMapDrvFennel::Config(float gain, float* weights, int first, int second, int mode) {
    // The new control word is built in a local and stored once, so the register never holds a
    // half-changed setting.
    uint32_t control = m_regs.Read(kHueControl) & ~kHueConfigClear;
    control = static_cast<uint32_t>(kHueMode.Replace(control, static_cast<uint32_t>(mode)));
    m_regs.Write(kHueControl, control | kHueConfigSet);
    m_regs.SetBits(kHueSelect, 0x7, true);
    m_regs.Put({kHueParam, kLow16}, static_cast<uint32_t>(first));
    m_regs.Put({kHueParam + 4, kLow16}, static_cast<uint32_t>(second));
    for (uint32_t i = 0; i < 3; i++) {
        // Reciprocals and the gain are scaled by 1024, weights by 16384: 0.5 is stored as 2048
        // here and 8192 below. A weight of 1/64 already gives 65536, which wraps to 0, as does a
        // weight of 4 in the next loop.
        m_regs.Put({kHueReciprocal + 4 * i, kLow16}, RoundTo16(1024.0 / weights[i]));
    }
    for (uint32_t i = 0; i < 3; i++) {
        m_regs.Put({kHueWeight + 4 * i, kLow16}, RoundTo16(16384.0 * weights[i]));
    }
    m_regs.Put({kHueGain, kLow16}, RoundTo16(1024.0 * gain));
}

void CISPHueMapDrvFennel::MCConfig(bool on) {
    uint32_t mc = m_regs.Read(kHueMc);
    // Only bits 0-3 follow the argument; the other changes are the same for on and off.
    mc = on ? (mc | kHueMcOn) : (mc & ~kHueMcOn);
    m_regs.Write(kHueMc, (mc | kHueMcFixedSet) & ~kHueMcFixedClear);
    m_regs.Put(kHueMcConstants);
}
