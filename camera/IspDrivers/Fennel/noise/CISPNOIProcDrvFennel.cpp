/*
 * Programs the noise block through a register image: colour transforms, gamma tables, the temporal
 * filter (CTF) and the noise filters (NF and CNF). Construction loads the default register list
 * and then lays the noise-filter defaults over it. Component numbers select a transform or gamma
 * instance, and a number that has none is ignored. NF and CNF share one control word, so their
 * methods change only their own bits there, while most other registers are written whole. Table
 * methods move data either way according to their write flag.
 */
#include "camera/IspDrivers/Fennel/noise/CISPNOIProcDrvFennel.h"

#include "camera/IspDrivers/Fennel/data/NOIProcDefaults.h"

namespace {

constexpr uint32_t kSectionProbe = 0x940FC;  // the block's first DMA register
constexpr uint32_t kSrcSize = 0x50004;
constexpr uint32_t kCtfFormatA[2] = {0x50024, 0x50034};
constexpr uint32_t kCtfFormatB[2] = {0x5002C, 0x5003C};
constexpr uint32_t kCtfControl = 0x50164;
constexpr uint32_t kCtfRegionStart = 0x50170;
constexpr uint32_t kCtfRegionEnd = 0x50174;
constexpr uint32_t kCtfTotalDiff = 0x50188;  // three words
constexpr uint32_t kCtfChromaIn = 0x50194;   // three words
constexpr uint32_t kCtfChromaOut = 0x501A0;  // five words
constexpr uint32_t kMotionControl = 0x50254;
constexpr uint32_t kNfControl = 0x50460;
constexpr uint32_t kNfLumaSelect = 0x50474;
constexpr uint32_t kNfKernel = 0x504E8;
constexpr uint32_t kNfValue = 0x50550;
constexpr uint32_t kCnfMode = 0x50554;
constexpr uint32_t kCnfShapeA = 0x50558;
constexpr uint32_t kCnfCoefficients = 0x5055C;  // five words
constexpr uint32_t kCnfLevel[2] = {0x50570, 0x50574};
constexpr uint32_t kCnfLow[2] = {0x5057C, 0x50580};
constexpr uint32_t kCnfHigh[2] = {0x50584, 0x50588};
constexpr uint32_t kCnfSelect = 0x5059C;
constexpr uint32_t kCnfHorizontal = 0x505A0;
constexpr uint32_t kCnfShapeC = 0x505A4;
constexpr uint32_t kCnfShapeB = 0x505A8;
constexpr uint32_t kCnfWeight[2] = {0x505AC, 0x505B0};
constexpr uint32_t kCnfScale = 0x505B4;
constexpr uint32_t kVertFiltSelect = 0x505C0;
constexpr uint32_t kCnfTail = 0x505C4;  // three words
constexpr uint32_t kNfLow = 0x505D8;    // three words, then three high words
constexpr uint32_t kNfHigh = 0x505E4;

// A field is given as its first bit and its width, so {16, 16} is the upper half of a word.
constexpr Field kBypass{0, 1};
constexpr Field kSelect3{0, 3};
constexpr Field kField17{0, 17};

// Noise-filter control bits.
constexpr Field kNfOption2{2, 1};
constexpr Field kNfOption8{8, 1};
constexpr Field kNfOption16{16, 1};
constexpr Field kNfOption17{17, 1};
constexpr Field kNfOption18{18, 1};
constexpr Field kCnfEnable[3] = {{5, 1}, {6, 1}, {7, 1}};
constexpr Field kCnfOption[2] = {{14, 1}, {15, 1}};
// Covers the same bits 5-7 as the three kCnfEnable fields and must change together with them.
constexpr uint32_t kCnfEnableMask = 0xE0;

// Temporal-filter control bits that CTFConfig owns, and the ones it sets.
constexpr uint32_t kCtfConfigClear =
    (1u << 1) | (1u << 2) | (0x7Fu << 11) | (1u << 24) | (1u << 25) | (1u << 30);
constexpr Field kCtfA3{1, 1};
constexpr Field kCtfA2{2, 1};
constexpr Field kCtfA9{12, 1};
constexpr Field kCtfA7{14, 1};
constexpr Field kCtfA6{15, 1};
constexpr Field kCtfA8{24, 1};
constexpr Field kCtfOn25{25, 1};
constexpr Field kMotionLo{0, 4};
constexpr Field kMotionHi{16, 16};

// Colour transform words, from the transform's base.
constexpr uint32_t kPreOffsets = 0x0C;
// The groups follow one another without gaps: nine coefficient words from 0x18 end at 0x3C, where
// the post offsets start, and the remaining groups have three words each.
constexpr uint32_t kCoefficients = 0x18;
constexpr uint32_t kPostOffsets = 0x3C;
constexpr uint32_t kClipMin = 0x48;
constexpr uint32_t kClipMax = 0x54;
constexpr uint32_t kCountMin = 0x60;
constexpr uint32_t kCountMax = 0x6C;

// Tables.
constexpr uint32_t kGammaTable1 = 83;
constexpr uint32_t kGammaTable6 = 98;
constexpr uint32_t kMotionTable = 85;
constexpr uint32_t kLumaNoiseTable = 92;
constexpr uint32_t kCbNoiseTable = 94;
constexpr uint32_t kCrNoiseTable = 95;
constexpr uint32_t kVertFiltTable = 97;
constexpr uint32_t kLumaNoiseEntries = 33;
constexpr uint32_t kAllComponents = 0;

// Laid out as five rows of five, the kernel is symmetric both ways around a centre tap of 0.
constexpr uint8_t kDefaultKernel[CISPNOIProcDrvFennel::kKernelTaps] = {
    1, 2, 2, 2, 1, 2, 3, 4, 3, 2, 2, 4, 0, 4, 2, 2, 3, 4, 3, 2, 1, 2, 2, 2, 1};
// This and the horizontal default below are the largest values their registers take: 2047 fills 11
// bits and 0x7FFF fills 15.
constexpr uint16_t kDefaultCnfCoefficient = 2047;
constexpr uint16_t kDefaultCnfHorizontal = 0x7FFF;
constexpr uint8_t kDefaultVertFiltSelect = 4;

int32_t SignExtend17(uint32_t word) {
    // Moves bit 16 up to the sign position and shifts back arithmetically, which copies it into
    // the upper bits: 0x1FFFF gives -1 and 0x0FFFF stays 65535.
    return static_cast<int32_t>(word << 15) >> 15;
}

uint32_t Bit0(uint32_t v) {
    return v & 1;
}

}  // namespace

constexpr sNFConfiguration CISPNOIProcDrvFennel::kDefaultNF = {
    .unused0 = 0,
    .option2 = 1,
    .unused1 = 0,
    .unused2 = 1,
    .option8 = 1,
    .unused3 = 1,
    .option16 = 1,
    .option17 = 0,
    .option18 = 0,
    .low = {0x1DF00, 0, 0},
    .high = {0xFFFF, 0xFFFF, 0xFFFF},
    .value = 0,
};

constexpr sCNFConfiguration CISPNOIProcDrvFennel::kDefaultCNF = {
    .enable = {1, 1, 1},
    .option = {1, 1},
    .modeA = 0,
    .modeB = 0,
    .modeC = 0,
    .modeD = 0,
    .a = 1,
    .b = 1,
    .c = 0,
    .d = 0,
    .level = {1, 1},
    .low = {0, 0},
    .high = {0xFFFF, 0xFFFF},
    .select = {0, 0, 0, 0},
    .selectMode = 0,
    .e = 1,
    .f = 1,
    .g = 1,
    .h = 1,
    .i = 0,
    .j = 0,
    .k = 0,
    .l = 0,
    .weight = {1, 1},
    .scale = 1,
    .tail = {16, 12, 12},
};

CISPNOIProcDrvFennel::CISPNOIProcDrvFennel(const char* name, CObject* parent,
                                           CIspHWRegConfigFennel* image)
    : CISPNOIProcDrv(name, parent),
      m_image(image),
      m_section(image->GetSectionIdFromOffset(kSectionProbe)),
      m_regs(IspRegisterWriter::Image(image, 0)) {
    // Reset uses both m_image and m_regs, so it has to follow the initialisers.
    Reset();
}

int CISPNOIProcDrvFennel::Reset() {
    // The list goes in first; NFBlockInit then overrides the noise-filter registers, and the
    // reverse order would let the list overwrite them.
    m_image->LoadRegisterSettings(isp_defaults::noi::kList.data(),
                                  sizeof(isp_defaults::noi::kList));
    NFBlockInit();
    return 0;
}

void CISPNOIProcDrvFennel::IOConfig(const sNOIProcIOConfig* config) {
    // The end corner is the width and height themselves, not the last pixel, and CTFRegionSet
    // takes them as 16-bit values.
    CTFRegionSet(0, 0, config->width, config->height);
}

void CISPNOIProcDrvFennel::SetSrcSize(uint32_t width, uint32_t height) {
    m_regs.Put(kSrcSize, {{kIspRegionX, width}, {kIspRegionY, height}});
}

// Returns 0 for a component without a colour transform. No real base is 0, so callers use it as
// the sign to do nothing. Components 1 and 6 are gamma stages, handled by the Gamma methods.
uint32_t CISPNOIProcDrvFennel::TransformBase(eCNoiClrProcComponent c) {
    switch (static_cast<uint32_t>(c)) {
    case 0:
        return 0x5005C;
    case 2:
        return 0x500E8;
    case 5:
        return 0x5060C;
    case 7:
        return 0x50698;
    default:
        return 0;
    }
}

void CISPNOIProcDrvFennel::CSCBypass(eCNoiClrProcComponent c, bool bypass) {
    if (const uint32_t b = TransformBase(c)) {
        m_regs.Put({b, kBypass}, bypass);
    }
}

void CISPNOIProcDrvFennel::CSCOffsetSet(eCNoiClrProcComponent c, const int* pre, const int* post) {
    const uint32_t b = TransformBase(c);
    if (!b) {
        return;
    }
    for (uint32_t i = 0; i < 3; i++) {
        // Offsets are signed and stored in 17 bits, so -1 becomes 0x1FFFF. CSCOffsetGet needs the
        // sign extension to turn that back into -1.
        m_regs.Write(b + kPreOffsets + 4 * i, static_cast<uint32_t>(kField17.Replace(0, pre[i])));
        m_regs.Write(b + kPostOffsets + 4 * i, static_cast<uint32_t>(kField17.Replace(0, post[i])));
    }
}

void CISPNOIProcDrvFennel::CSCOffsetGet(eCNoiClrProcComponent c, int* pre, int* post) {
    const uint32_t b = TransformBase(c);
    // For a component without a transform the output arrays stay untouched, here and in the other
    // getters, so a caller must not rely on them being filled.
    if (!b) {
        return;
    }
    for (uint32_t i = 0; i < 3; i++) {
        pre[i] = SignExtend17(m_regs.Read(b + kPreOffsets + 4 * i));
        post[i] = SignExtend17(m_regs.Read(b + kPostOffsets + 4 * i));
    }
}

void CISPNOIProcDrvFennel::CSCCoefficientsSet(eCNoiClrProcComponent c, const short* k) {
    const uint32_t b = TransformBase(c);
    if (!b) {
        return;
    }
    for (uint32_t i = 0; i < 9; i++) {
        // Going through uint16_t keeps the upper half of the word clear for negative coefficients;
        // the getter's cast to short restores the sign.
        m_regs.Write(b + kCoefficients + 4 * i, static_cast<uint16_t>(k[i]));
    }
}

void CISPNOIProcDrvFennel::CSCCoefficientsGet(eCNoiClrProcComponent c, short* k) {
    const uint32_t b = TransformBase(c);
    if (!b) {
        return;
    }
    for (uint32_t i = 0; i < 9; i++) {
        k[i] = static_cast<short>(m_regs.Read(b + kCoefficients + 4 * i) & 0xFFFF);
    }
}

void CISPNOIProcDrvFennel::CSCClipSet(eCNoiClrProcComponent c, const int* min,
                                      const unsigned* max) {
    const uint32_t b = TransformBase(c);
    if (!b) {
        return;
    }
    for (uint32_t i = 0; i < 3; i++) {
        // The two limits differ in format: the minimum is signed with 17 bits, the maximum
        // unsigned with 16. A maximum of 0x10000 would therefore be stored as 0.
        m_regs.Write(b + kClipMin + 4 * i, static_cast<uint32_t>(kField17.Replace(0, min[i])));
        m_regs.Write(b + kClipMax + 4 * i, max[i] & 0xFFFF);
    }
}

void CISPNOIProcDrvFennel::CSCClipGet(eCNoiClrProcComponent c, int* min, unsigned* max) {
    const uint32_t b = TransformBase(c);
    if (!b) {
        return;
    }
    for (uint32_t i = 0; i < 3; i++) {
        min[i] = SignExtend17(m_regs.Read(b + kClipMin + 4 * i));
        max[i] = m_regs.Read(b + kClipMax + 4 * i) & 0xFFFF;
    }
}

void CISPNOIProcDrvFennel::CSCClipCountGet(eCNoiClrProcComponent c, unsigned* atMin,
                                           unsigned* atMax) {
    const uint32_t b = TransformBase(c);
    if (!b) {
        return;
    }
    for (uint32_t i = 0; i < 3; i++) {
        atMin[i] = m_regs.Read(b + kCountMin + 4 * i);
        atMax[i] = m_regs.Read(b + kCountMax + 4 * i);
    }
}

void CISPNOIProcDrvFennel::GammaBypass(eCNoiClrProcComponent c, bool bypass) {
    if (c == 1) {
        m_regs.Put({0x500D8, kBypass}, bypass);
    } else if (c == 6) {
        m_regs.Put({0x50688, kBypass}, bypass);
    }
}

void CISPNOIProcDrvFennel::GammaMemAccess(eCNoiClrProcComponent c, uint16_t* lut, uint16_t a,
                                          uint16_t component, uint16_t count, bool write) {
    // Only the two gamma components have a table. On a read of another component, lut is left as
    // it was.
    if (c != 1 && c != 6) {
        return;
    }
    m_image->AccessTable(c == 1 ? kGammaTable1 : kGammaTable6, lut, count, a, component, write);
}

void CISPNOIProcDrvFennel::CTFBypass(bool bypass) {
    m_regs.Put({kCtfControl, kBypass}, bypass);
}

bool CISPNOIProcDrvFennel::IsCTFBypass() {
    return m_regs.Get({kCtfControl, kBypass}) != 0;
}

void CISPNOIProcDrvFennel::NFBypass(bool bypass) {
    m_regs.Put({kNfControl, kBypass}, bypass);
}

void CISPNOIProcDrvFennel::CTFRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    auto corner = [](uint16_t x, uint16_t y) {
        // Packs both coordinates into one word, starting from 0, so nothing of the previous corner
        // remains.
        return static_cast<uint32_t>(kIspRegionX.Replace(kIspRegionY.Replace(0, y), x));
    };
    m_regs.Write(kCtfRegionStart, corner(x0, y0));
    m_regs.Write(kCtfRegionEnd, corner(x1, y1));
}

void CISPNOIProcDrvFennel::CTFRegionGet(sBTRect* region) {
    uint32_t x, y, w, h;
    IspRegionFromCorners(m_regs.Read(kCtfRegionStart), m_regs.Read(kCtfRegionEnd), x, y, w, h);
    region->x = x;
    region->y = y;
    region->width = w;
    region->height = h;
}

void CISPNOIProcDrvFennel::ConfigNF(const sNFConfiguration* config) {
    // Changes only the listed bits, because this word also holds the bypass and the CNF enables.
    // Masking option16 to its lowest bit means that a value of 2 turns the option off.
    m_regs.Put(kNfControl, {{kNfOption2, config->option2},
                            {kNfOption8, config->option8},
                            {kNfOption16, Bit0(config->option16)},
                            {kNfOption17, config->option17},
                            {kNfOption18, config->option18}});
    for (uint32_t i = 0; i < 3; i++) {
        // The lower limits keep 17 bits; the value below keeps 15.
        m_regs.Write(kNfLow + 4 * i, config->low[i] & 0x1FFFF);
        m_regs.Write(kNfHigh + 4 * i, config->high[i]);
    }
    m_regs.Write(kNfValue, config->value & 0x7FFF);
}

void CISPNOIProcDrvFennel::NFstdYLUTAccess(uint16_t* lut, uint16_t select, bool write) {
    m_image->AccessTable(kLumaNoiseTable, lut, kLumaNoiseEntries, 0, kAllComponents, write);
    // The select follows the call on a read too.
    m_regs.Put({kNfLumaSelect, kSelect3}, select);
}

void CISPNOIProcDrvFennel::NFCbLUTAccess(uint16_t (*lut)[17], bool write) {
    // The rows of a two-dimensional array are contiguous, so the grid is passed as one flat run.
    // The caller must supply all kChromaGrid rows.
    m_image->AccessTable(kCbNoiseTable, &lut[0][0], kChromaGrid * kChromaGrid, 0, kAllComponents,
                         write);
}

void CISPNOIProcDrvFennel::NFCrLUTAccess(uint16_t (*lut)[17], bool write) {
    m_image->AccessTable(kCrNoiseTable, &lut[0][0], kChromaGrid * kChromaGrid, 0, kAllComponents,
                         write);
}

void CISPNOIProcDrvFennel::NFYCoeffAccess(uint8_t* coefficients, bool* flags, bool write) {
    for (uint32_t k = 0; k < kKernelTaps; k++) {
        const uint32_t offset = kNfKernel + 4 * k;
        if (write) {
            // Each tap has its own word, with the flag in bit 31 and the coefficient in bits 0-7.
            // A coefficient of 4 with its flag set is 0x80000004, and a read splits the word the
            // same way.
            m_regs.Write(offset, (flags[k] ? 0x80000000u : 0u) | coefficients[k]);
        } else {
            const uint32_t word = m_regs.Read(offset);
            coefficients[k] = static_cast<uint8_t>(word);
            flags[k] = (word >> 31) != 0;
        }
    }
}

void CISPNOIProcDrvFennel::ConfigCNF(const sCNFConfiguration* c) {
    // Leaves the NF options and the bypass in the shared control word alone, so ConfigNF and
    // ConfigCNF can run in either order.
    m_regs.Put(kNfControl, {{kCnfEnable[0], c->enable[0]},
                            {kCnfEnable[1], c->enable[1]},
                            {kCnfEnable[2], c->enable[2]},
                            {kCnfOption[0], Bit0(c->option[0])},
                            {kCnfOption[1], Bit0(c->option[1])}});
    m_regs.Write(kCnfMode,
                 Bit0(c->modeD) | (c->modeC & 3u) << 1 | Bit0(c->modeB) << 3 | Bit0(c->modeA) << 4);
    // Three registers share this layout: low in bits 0-1, upper in bits 4-7, mid in bits 8-9 and
    // wide from bit 16. The default a = 1, b = 1, c = 0, d = 0 gives 0x10010.
    auto shape = [](uint8_t upper, uint8_t wide, uint8_t low, uint8_t mid) {
        return (upper & 0xFu) << 4 | uint32_t{wide} << 16 | (low & 3u) | (mid & 3u) << 8;
    };
    m_regs.Write(kCnfShapeA, shape(c->a, c->b, c->c, c->d));
    for (uint32_t i = 0; i < 2; i++) {
        m_regs.Write(kCnfLevel[i], c->level[i]);
        m_regs.Write(kCnfLow[i], c->low[i] & 0x1FFFF);
        m_regs.Write(kCnfHigh[i], c->high[i]);
        m_regs.Write(kCnfWeight[i], c->weight[i] & 0xFu);
    }
    // The select flags run downwards, from select[0] in bit 7 to select[3] in bit 4, with the mode
    // in bits 0-1.
    m_regs.Write(kCnfSelect, Bit0(c->select[0]) << 7 | Bit0(c->select[1]) << 6 |
                                 Bit0(c->select[2]) << 5 | Bit0(c->select[3]) << 4 |
                                 (c->selectMode & 3u));
    m_regs.Write(kCnfShapeB, shape(c->e, c->f, c->i, c->j));
    m_regs.Write(kCnfShapeC, shape(c->g, c->h, c->k, c->l));
    m_regs.Write(kCnfScale, c->scale);
    for (uint32_t i = 0; i < 3; i++) {
        m_regs.Write(kCnfTail + 4 * i, c->tail[i]);
    }
}

void CISPNOIProcDrvFennel::CNFFiltCoeffSet(const uint16_t* k) {
    for (uint32_t i = 0; i < 5; i++) {
        // Values are cut to 11 bits, not clamped: 2048 would be written as 0.
        m_regs.Write(kCnfCoefficients + 4 * i, k[i] & 0x7FFu);
    }
}

void CISPNOIProcDrvFennel::CNFHorzFiltCoeffSet(uint16_t v) {
    m_regs.Write(kCnfHorizontal, v & 0x7FFFu);
}

void CISPNOIProcDrvFennel::NFVertFiltLUTAccess(uint16_t* lut, uint8_t select, bool write) {
    m_image->AccessTable(kVertFiltTable, lut, kVertFiltEntries, 0, kAllComponents, write);
    // The select is written on a read as well, so a caller that only wants the table must pass the
    // select it wants to keep.
    m_regs.Put({kVertFiltSelect, kSelect3}, select);
}

uint16_t CISPNOIProcDrvFennel::DefaultVertFilt(uint32_t k) {
    constexpr uint32_t kTaps = 48;
    // Without this test kTaps - k would wrap around, being unsigned, and give a large false
    // weight.
    if (k > kTaps) {
        return 0;
    }
    // A falling line from 4096 at k = 0 to 0 at k = 48, where adding half the divisor rounds to
    // nearest. For k = 1, (4096 x 47 + 24) / 48 gives 4011; the exact value is 4010.67.
    return static_cast<uint16_t>((4096 * (kTaps - k) + kTaps / 2) / kTaps);
}

// Brings the noise filters to a known state: bypass off, then both configurations, the kernel, the
// filter coefficients and the vertical ramp. Reset runs it, so settings made earlier through these
// methods are lost on a reset.
void CISPNOIProcDrvFennel::NFBlockInit() {
    NFBypass(false);
    ConfigNF(&kDefaultNF);
    ConfigCNF(&kDefaultCNF);
    uint8_t kernel[kKernelTaps];
    bool flags[kKernelTaps];
    for (uint32_t k = 0; k < kKernelTaps; k++) {
        // NFYCoeffAccess takes non-const pointers because it can also read, so the constant kernel
        // is copied to a local array first. Every tap gets its flag set.
        kernel[k] = kDefaultKernel[k];
        flags[k] = true;
    }
    NFYCoeffAccess(kernel, flags, true);
    NFPhiParamSet();
    const uint16_t coefficients[5] = {kDefaultCnfCoefficient, kDefaultCnfCoefficient,
                                      kDefaultCnfCoefficient, kDefaultCnfCoefficient,
                                      kDefaultCnfCoefficient};
    CNFFiltCoeffSet(coefficients);
    CNFHorzFiltCoeffSet(kDefaultCnfHorizontal);
    uint16_t ramp[kVertFiltEntries];
    for (uint32_t k = 0; k < kVertFiltEntries; k++) {
        ramp[k] = DefaultVertFilt(k);
    }
    NFVertFiltLUTAccess(ramp, kDefaultVertFiltSelect, true);
    m_regs.Write(kNfControl, m_regs.Read(kNfControl));
}

void CISPNOIProcDrvFennel::EnableCNF(bool enable) {
    // Switches all three enables together. Turning them off and on again therefore does not
    // restore a mixed setting made by ConfigCNF; all three come back on.
    m_regs.SetBits(kNfControl, kCnfEnableMask, enable);
}

void CISPNOIProcDrvFennel::CTFConfig(uint16_t, uint16_t a2, bool a3, bool, eNoiProcMLUTMode,
                                     uint32_t a6, uint32_t a7, uint32_t a8, uint32_t a9) {
    // Clears every bit this method owns before setting the new ones, and keeps the others,
    // including the bypass in bit 0. Bits 11, 13, 16, 17 and 30 are cleared and not set again.
    uint64_t word = m_regs.Read(kCtfControl) & ~kCtfConfigClear;
    // Bit 25 is set on every call. From a zero word with all the flags at 1, the result is
    // 0x0300D006.
    word = kCtfOn25.Replace(word, 1);
    word = kCtfA3.Replace(word, a3);
    word = kCtfA2.Replace(word, Bit0(a2));
    word = kCtfA6.Replace(word, Bit0(a6));
    word = kCtfA7.Replace(word, Bit0(a7));
    word = kCtfA8.Replace(word, Bit0(a8));
    word = kCtfA9.Replace(word, Bit0(a9));
    // The word is assembled first and written once, so the image never holds a half-changed
    // configuration.
    m_regs.Write(kCtfControl, static_cast<uint32_t>(word));
}

void CISPNOIProcDrvFennel::CTFMotionMemAccess(uint16_t* lut, uint16_t a, uint16_t count,
                                              bool write) {
    m_image->AccessTable(kMotionTable, lut, count, a, kAllComponents, write);
}

void CISPNOIProcDrvFennel::CTFMotionMemAccess(uint16_t* lut, uint16_t a, uint16_t count,
                                              uint16_t& lo, uint16_t& hi, bool write) {
    // The table moves in the direction of the write flag, and so do lo and hi: they are inputs on
    // a write and outputs on a read. The register gives lo four bits and hi sixteen.
    CTFMotionMemAccess(lut, a, count, write);
    if (write) {
        m_regs.Put(kMotionControl, {{kMotionLo, lo}, {kMotionHi, hi}});
    } else {
        lo = static_cast<uint16_t>(m_regs.Get({kMotionControl, kMotionLo}));
        hi = static_cast<uint16_t>(m_regs.Get({kMotionControl, kMotionHi}));
    }
}

void CISPNOIProcDrvFennel::CTFdTotCoeffSet(const uint8_t* v) {
    for (uint32_t i = 0; i < 3; i++) {
        m_regs.Write(kCtfTotalDiff + 4 * i, v[i]);
    }
}

void CISPNOIProcDrvFennel::CTFChromaCoeffInOutSet(const int8_t* in, const int8_t* out) {
    for (uint32_t i = 0; i < 3; i++) {
        // The cast through uint8_t confines a negative coefficient to the low byte: -1 is written
        // as 0xFF, not 0xFFFFFFFF.
        m_regs.Write(kCtfChromaIn + 4 * i, static_cast<uint8_t>(in[i]));
    }
    for (uint32_t i = 0; i < 5; i++) {
        m_regs.Write(kCtfChromaOut + 4 * i, static_cast<uint8_t>(out[i]));
    }
}

void CISPNOIProcDrvFennel::CTFDataFormatConfig(uint8_t a, uint8_t b, bool c, bool d, bool e, bool) {
    const uint32_t common = Bit0(b) << 16 | uint32_t{d} << 18 | uint32_t{e} << 19;
    for (uint32_t i = 0; i < 2; i++) {
        // The first register of each pair holds a less one when c is true, the second holds a
        // itself. With a = 8, b = 1, c true and d and e false, they get 0x10700 and 0x10800. The
        // mask keeps the borrow out of the higher bits: a = 0 with c true gives 0xFF in the field.
        m_regs.Write(kCtfFormatA[i], common | ((a - c) & 0xFFu) << 8);
        m_regs.Write(kCtfFormatB[i], common | uint32_t{a} << 8);
    }
}
