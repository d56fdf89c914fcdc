/*
 * Programs one raw scaler unit by writing its settings into a register image through two writers:
 * m_regs counts from the unit's base, m_space from zero, for the merge words. Larger data goes
 * into numbered tables picked by the unit's base. The defect correction, the phase-pixel
 * correction and their common bypass share one control word, so methods that change it must keep
 * the bits of the others. DPCConfig also replaces the bypass and output bits, so it belongs before
 * the calls that set those. Phase detection and black level are handled by two drivers the unit
 * owns.
 */
#include "camera/IspDrivers/Fennel/raw/CISPRawScaleDrvFennel.h"

#include <iterator>

#include "camera/IspDrivers/Fennel/CISPPDPDrvFennel.h"
#include "camera/IspDrivers/Fennel/CISPSubBlockDrvFennel.h"
#include "kfx/core/log.h"

namespace {

// Unit registers, from the unit's base.
constexpr uint32_t kSrcSize = 0x000;
constexpr sIspField kZeroBias{0x008, {0, 16}};
constexpr sIspField kFirstPixel{0x00C, {0, 2}};
constexpr sIspField kSlinBypass{0x038, {0, 1}};
constexpr uint32_t kSlinOffset = 0x044;  // + 4 x channel
constexpr sIspField kFpnrBypass{0x078, {0, 1}};
constexpr uint32_t kDpcControl = 0x284;
constexpr uint32_t kPdcOptions = 0x288;
// The field begins at bit 2, so it takes the address divided by four: 0x1004 goes in as 0x401 and
// the word holds 0x1004 again.
constexpr sIspField kStaticTable{0x290, {2, 26}};
constexpr uint32_t kDpcOutput = 0x294;
// A channel's 0x60 bytes hold at most 24 words, and four channels end at 0x298 + 0x180 = 0x418,
// where the strengths begin.
constexpr uint32_t kDpcThreshold = 0x298;  // + 0x60 x channel + 4 x k
constexpr uint32_t kDpcStrength = 0x418;   // + 4 x channel
constexpr uint32_t kDpcByte = 0x440;
constexpr uint32_t kDpcOption0 = 0x464;
constexpr uint32_t kDpcOption1 = 0x468;
constexpr uint32_t kDefectCount = 0x474;  // four words
// Phase-pixel correction parameters.
constexpr uint32_t kPdcFirst = 0x74C;
// The groups lie back to back: 25 words are 0x64 bytes, so 0x758 + 0x64 = 0x7BC, and the fourth
// group ends at 0x8E8, the next parameter.
constexpr uint32_t kPdcGroups[4] = {0x758, 0x7BC, 0x820, 0x884};  // 25 words each
constexpr uint32_t kPdcAfterGroups = 0x8E8;
constexpr uint32_t kPdcTriple = 0x8F4;  // three words
constexpr uint32_t kPdcAfterUnused = 0x908;
constexpr uint32_t kPdcLast = 0x924;  // five words
constexpr uint32_t kFhsControl = 0x994;
constexpr uint32_t kFhsCoefficients = 0x998;
constexpr uint32_t kFhsSize = 0x9E8;
constexpr uint32_t kFhsRatio = 0xA00;
constexpr uint32_t kCropSrcSize = 0xA4C;
constexpr uint32_t kCropX = 0xA50;
constexpr uint32_t kCropWidth = 0xA54;
constexpr uint32_t kCropY = 0xA58;
constexpr uint32_t kCropHeight = 0xA5C;
constexpr uint32_t kCropEnable = 0xA60;
// The unit's phase-detection pixel unit and black-level clip.
constexpr uint64_t kPdpOffset = 0x108;
constexpr uint64_t kBlcOffset = 0x1FC;

// DPC/PDC control bits.
constexpr Field kUnitBypass{0, 1};
constexpr Field kStaticInput{1, 2};
constexpr Field kDpcOutputOn{3, 1};
constexpr Field kDpcOn{4, 1};
constexpr Field kFpcOn{13, 1};
constexpr uint32_t kResetBits = 0x38;             // bits 3-5
constexpr uint32_t kDpcDisableMask = 0xFFEFF1CD;  // clears 1, 4, 5, 9, 10, 11 and 20
// Keeps bit 1, bits 12-18 and bits 22-31, which include the phase-pixel bits; DPCConfig supplies
// all the others.
constexpr uint32_t kDpcConfigKeep = 0xFFC7F002;

// Merge group, absolute offsets.
constexpr uint32_t kMergeSize[2] = {0x4004, 0x4008};
constexpr uint32_t kMergeSrcSize[2] = {0x400C, 0x4010};
// The merge control words. The first unit's is the merge group's first word; the second unit's
// follows the group's sizes, since base - 0x38000 would be 0x8000, the hue map's source size.
constexpr uint32_t kMergeControl[2] = {0x4000, 0x4014};
constexpr uint32_t kMergeOn = 6;
constexpr uint32_t kMergeOff = 1;

// Tables of the first and the second unit.
constexpr int kSlinTables[2] = {34, 49};
// Each unit's tables are consecutive: seven from 39 to 45, then 46 and 47 for the phase-pixel
// correction, and likewise 54 to 62 for the second unit.
constexpr int kDpcFirstTables[2] = {39, 54};
constexpr int kPdcTables[2] = {46, 61};
constexpr int kPdcCurveTables[2] = {47, 62};
constexpr uint32_t kDpcTableCount = 7;

// The phase-pixel correction's switches and where they land in the control and option words:
// {source bit, destination bit}.
struct sBitMove {
    uint8_t from;
    uint8_t to;
};
constexpr sBitMove kSwitchToControl[] = {{0, 12}, {1, 14}, {2, 15}};
constexpr sBitMove kCorrectionToControl[] = {{1, 13}, {2, 16}, {3, 17}, {4, 18},
                                             {5, 22}, {6, 23}, {7, 24}, {8, 25}};
// Must cover exactly the destination bits of the two lists above. A destination missing here could
// be set by one call but not cleared by the next.
constexpr uint32_t kControlFpcBits = (1u << 12) | (1u << 13) | (1u << 14) | (1u << 15) |
                                     (1u << 16) | (1u << 17) | (1u << 18) | (0xFu << 22);
constexpr uint32_t kOptionsKeep = 0xFFCC01BC;

// Collects scattered bits into a new word whose other bits are 0. With kCorrectionToControl, 0x22
// has bits 1 and 5 set, which land at 13 and 22 and give 0x402000.
uint32_t Moved(uint32_t word, const sBitMove* moves, size_t count) {
    uint32_t out = 0;
    for (size_t i = 0; i < count; i++) {
        out |= ((word >> moves[i].from) & 1u) << moves[i].to;
    }
    return out;
}

uint32_t Size(uint32_t width, uint32_t height) {
    return static_cast<uint32_t>(kIspRegionX.Put(width) | kIspRegionY.Put(height));
}

}  // namespace

// The image is borrowed and must outlive the unit. The phase-detection driver takes a byte offset,
// the black-level driver a pointer to its first word, hence the division by four: (0x3C000 +
// 0x1FC) / 4 is word 0xF07F.
CISPRawScaleDrvFennel::CISPRawScaleDrvFennel(const char* name, CObject* owner,
                                             CIspHWRegConfigFennel* image, uint32_t section,
                                             uint64_t base)
    : CISPRawScaleDrv(name, owner),
      m_image(image),
      m_section(section),
      m_base(base),
      m_second(base != kFirstBase),
      m_regs(IspRegisterWriter::Image(image, static_cast<uint32_t>(base))),
      m_space(IspRegisterWriter::Image(image, 0)) {
    m_pdp = new CISPPDPDrvFennel("PDP", this, image, section, base + kPdpOffset);
    m_blc = new CISPGOCDrvFennel("BLC", this, image->Words() + (base + kBlcOffset) / 4);
    Reset();
}

CISPRawScaleDrvFennel::~CISPRawScaleDrvFennel() {
    delete m_pdp;
    delete m_blc;
}

// Knows exactly two bases, whereas m_second is true for every base but the first. Callers test for
// a negative result before they touch a table.
int CISPRawScaleDrvFennel::Table(int first, int second) const {
    if (m_base == kFirstBase) {
        return first;
    }
    return m_base == kSecondBase ? second : -1;
}

// Turns on the defect correction and its output, along with bit 5. The other control bits stay as
// the image has them, so this does not blank the unit.
int CISPRawScaleDrvFennel::Reset() {
    m_regs.SetBits(kDpcControl, kResetBits, true);
    BlockInit();
    return 0;
}

// Uses the input side only. The merge group's copy of the source size is not updated here;
// SetSrcSize writes both.
void CISPRawScaleDrvFennel::IOConfig(const sRawProcIOConfig& in, const sRawProcIOConfig&) {
    m_regs.Put(kFirstPixel, static_cast<uint32_t>(in.firstPixel));
    m_regs.Put(kSrcSize, {{kIspRegionX, in.width}, {kIspRegionY, in.height}});
}

void CISPRawScaleDrvFennel::SetSrcSize(uint32_t width, uint32_t height) {
    m_regs.Put(kSrcSize, {{kIspRegionX, width}, {kIspRegionY, height}});
    // Copying the packed word keeps both registers identical. An enabling MergeConfig writes the
    // same merge word, so the later call decides its value.
    m_space.Write(kMergeSrcSize[m_second], m_regs.Read(kSrcSize));
}

void CISPRawScaleDrvFennel::SetCropSrcSize(uint32_t width, uint32_t height) {
    // Width keeps 14 bits and height 13: 4000 x 3000 becomes 0x0BB80FA0.
    m_regs.Write(kCropSrcSize, (width & 0x3FFF) | (height & 0x1FFF) << 16);
}

// Each value is cut to 13 bits, so 8191 is the largest and 8192 would become 0. A disabling call
// overwrites the window too.
void CISPRawScaleDrvFennel::CropConfig(bool enable, uint32_t x, uint32_t y, uint32_t width,
                                       uint32_t height) {
    m_regs.Write(kCropX, x & 0x1FFF);
    m_regs.Write(kCropY, y & 0x1FFF);
    m_regs.Write(kCropWidth, width & 0x1FFF);
    m_regs.Write(kCropHeight, height & 0x1FFF);
    m_regs.Write(kCropEnable, enable ? 1 : 0);
}

// The sizes go in before the switch, and only when enabling; a disabling call ignores them and
// leaves the old ones in place.
void CISPRawScaleDrvFennel::MergeConfig(bool enable, uint32_t w1, uint32_t h1, uint32_t w2,
                                        uint32_t h2, bool) {
    const uint32_t control = kMergeControl[m_second];
    if (enable) {
        m_space.Write(kMergeSize[m_second], Size(w1, h1));
        m_space.Write(kMergeSrcSize[m_second], Size(w2, h2));
    }
    m_space.Write(control, enable ? kMergeOn : kMergeOff);
}

void CISPRawScaleDrvFennel::PDCBypass(bool bypass) {
    m_regs.Put({kDpcControl, kUnitBypass}, bypass ? 1 : 0);
}

bool CISPRawScaleDrvFennel::IsPDCBypass() {
    return m_regs.Get({kDpcControl, kUnitBypass}) != 0;
}

// Bits 12 to 18 survive, so the phase-pixel correction keeps its settings. The cleared bits are
// not saved, so restoring the former mode takes another DPCConfig.
void CISPRawScaleDrvFennel::DPCDisable() {
    m_regs.Write(kDpcControl, m_regs.Read(kDpcControl) & kDpcDisableMask);
}

// The unit bypass outranks the switch: a control word of 0x11 has the correction on but bypassed,
// so the answer is false.
bool CISPRawScaleDrvFennel::IsDPCEnabled() {
    const uint64_t w = m_regs.Read(kDpcControl);
    return kDpcOn.Get(w) && !kUnitBypass.Get(w);
}

bool CISPRawScaleDrvFennel::IsFPCEnabled() {
    const uint64_t w = m_regs.Read(kDpcControl);
    return kFpcOn.Get(w) && !kUnitBypass.Get(w);
}

// Address 0 means no table: the switch bits are cleared and the old address stays in its register.
// The low two address bits are dropped, so a table has to start on a four-byte boundary.
void CISPRawScaleDrvFennel::DPCInputStaticTableConfig(uint32_t address) {
    if (address != 0) {
        m_regs.Put(kStaticTable, address >> 2);
        m_regs.Put({kDpcControl, kStaticInput}, 3);
    } else {
        m_regs.Put({kDpcControl, kStaticInput}, 0);
    }
}

void CISPRawScaleDrvFennel::DPCOutputConfig(uint32_t address) {
    if (address != 0) {
        m_regs.Write(kDpcOutput, address & 0x1FFFFFF);
    }
    m_regs.Put({kDpcControl, kDpcOutputOn}, address != 0 ? 1 : 0);
}

// Unlike in DPCOutputConfig, the switch does not depend on the address, which is written even when
// it is 0 or the output is off.
void CISPRawScaleDrvFennel::DynamicDPCOutputConfig(bool enable, uint32_t address) {
    m_regs.Put({kDpcControl, kDpcOutputOn}, enable ? 1 : 0);
    m_regs.Write(kDpcOutput, address & 0x1FFFFFF);
}

// Reads the driver's own image and stores through each pointer unchecked, so none may be null.
void CISPRawScaleDrvFennel::DPCDefectivePixelCountGet(uint32_t* a, uint32_t* b, uint32_t* c,
                                                      uint32_t* d) {
    uint32_t* out[] = {a, b, c, d};
    for (uint32_t i = 0; i < 4; i++) {
        *out[i] = m_regs.Read(kDefectCount + 4 * i) & 0xFFFFFF;
    }
}

uint32_t CISPRawScaleDrvFennel::DPCDefectivePixelCountRead(CIspHWRegConfig& image) const {
    uint32_t word = 0;
    // The image passed in is addressed from zero, so the unit's base has to be added.
    image.ReadRegValue(m_regs.Base() + kDefectCount, word);
    return word & 0xFFFFFF;
}

void CISPRawScaleDrvFennel::DPCConfig(const sRawProcDPCGen8Config* config) {
    const uint32_t f = config->flags;
    // Flag bits 0 and 2-5 stay in place, bits 10-15 move to 6-11 and bits 17-19 to 19-21. Flags of
    // 0x20C10 thus contribute 0x10 + 0xC0 + 0x80000 = 0x800D0.
    const uint32_t word = (m_regs.Read(kDpcControl) & kDpcConfigKeep) | (f & 0x3D) |
                          ((f >> 10) & 0x3F) << 6 | ((f >> 17) & 0x7) << 19;
    m_regs.Write(kDpcControl, word);
}

// A unit without tables still gets its strengths, thresholds and options, since only the table
// loads depend on the base.
void CISPRawScaleDrvFennel::DPCConfigSettings(const sRawProcDPCGen8Settings* s) {
    const int first = Table(kDpcFirstTables[0], kDpcFirstTables[1]);
    for (uint32_t c = 0; c < 4; c++) {
        if (first >= 0) {
            // Channel c's rows go to component c + 1, so that every channel keeps its own.
            const uint16_t* rows[kDpcTableCount] = {
                s->tables[0][c], s->tables[1][c], s->tables[2][c], s->tables[3][c],
                s->tables[4][c], s->sixth[c],     s->seventh[c]};
            for (uint32_t t = 0; t < kDpcTableCount; t++) {
                m_image->AccessTable(static_cast<uint32_t>(first) + t,
                                     const_cast<uint16_t*>(rows[t]), kDpcTableEntries, 0, c + 1,
                                     true);
            }
        }
        // High, middle and low strengths of 3, 2 and 1 give 0x321.
        m_regs.Write(kDpcStrength + 4 * c, (s->strengthHigh[c] & 0xFu) << 8 |
                                               (s->strengthMiddle[c] & 0xFu) << 4 |
                                               (s->strengthLow[c] & 0xFu));
        for (uint32_t k = 0; k < kDpcThresholds; k++) {
            m_regs.Write(kDpcThreshold + 0x60 * c + 4 * k, s->thresholds[c][k] & 0xFFFu);
        }
    }
    const uint8_t* o = s->options;
    // The second and third options swap places: values 1, 2, 3 in o[0] to o[2] give 0x132.
    m_regs.Write(kDpcOption0, (o[0] & 0xFu) << 8 | (o[2] & 0xFu) << 4 | (o[1] & 0xFu));
    m_regs.Write(kDpcOption1, (o[3] & 0xFu) << 8 | (o[5] & 0xFu) << 4 | (o[4] & 0xFu));
    // Multiplying by 257 repeats the byte in bits 0-7 and 8-15, so 0x12 becomes 0x1212.
    m_regs.Write(kDpcByte, o[6] * 257u);
}

// Clears its own bits in both words before filling them, so an earlier configuration leaves
// nothing behind. Correction bit 1 lands at control bit 13, the one IsFPCEnabled tests.
void CISPRawScaleDrvFennel::PDCSetConfigFP(const PDAF::ISP::PDC& pdc) {
    const uint32_t s = pdc.switches;
    const uint32_t c = pdc.correction;
    const uint32_t control = (m_regs.Read(kDpcControl) & ~kControlFpcBits) |
                             Moved(s, kSwitchToControl, std::size(kSwitchToControl)) |
                             Moved(c, kCorrectionToControl, std::size(kCorrectionToControl));
    m_regs.Write(kDpcControl, control);
    const uint32_t options = (m_regs.Read(kPdcOptions) & kOptionsKeep) | ((c >> 9) & 0x3) |
                             ((c >> 11) & 1) << 6 | ((c >> 12) & 0x1FF) << 9 |
                             ((c >> 21) & 0x3) << 20;
    m_regs.Write(kPdcOptions, options);
}

void CISPRawScaleDrvFennel::PDCSetFP(const PDAF::ISP::PDC& pdc) {
    PDCSetConfigFP(pdc);
    const int table = Table(kPdcTables[0], kPdcTables[1]);
    if (table >= 0) {
        m_image->AccessTable(static_cast<uint32_t>(table), const_cast<uint32_t*>(pdc.table.data()),
                             PDAF::ISP::PDC::kTableEntries, 0, 0, true);
        // Needs no check of its own, because Table's sign depends on the base alone and the first
        // lookup has already passed.
        m_image->AccessTable(static_cast<uint32_t>(Table(kPdcCurveTables[0], kPdcCurveTables[1])),
                             const_cast<uint32_t*>(pdc.curve.data()), PDAF::ISP::PDC::kCurveEntries,
                             0, 0, true);
    }
    m_regs.Write(kPdcFirst, pdc.first);
    for (uint32_t g = 0; g < 4; g++) {
        for (uint32_t i = 0; i < PDAF::ISP::PDC::kGroupEntries; i++) {
            m_regs.Write(kPdcGroups[g] + 4 * i, pdc.groups[g][i]);
        }
    }
    m_regs.Write(kPdcAfterGroups, pdc.afterGroups);
    for (uint32_t i = 0; i < 3; i++) {
        m_regs.Write(kPdcTriple + 4 * i, pdc.triple[i]);
    }
    m_regs.Write(kPdcAfterUnused, pdc.afterUnused);
    for (uint32_t i = 0; i < 5; i++) {
        m_regs.Write(kPdcLast + 4 * i, pdc.last[i]);
    }
}

void CISPRawScaleDrvFennel::SLINBypass(bool bypass) {
    m_regs.Put(kSlinBypass, bypass ? 1 : 0);
}

// Writes the same bit as SLINBypass in the opposite sense, so the later of the two calls wins.
void CISPRawScaleDrvFennel::SlinEnable(bool enable) {
    m_regs.Put(kSlinBypass, enable ? 0 : 1);
}

void CISPRawScaleDrvFennel::FPNRBypass(bool bypass) {
    m_regs.Put(kFpnrBypass, bypass ? 1 : 0);
}

// All channels share one table, so the channel is ignored. At a base without tables a read leaves
// data unchanged.
void CISPRawScaleDrvFennel::SLinMemAccess(eColorChannel, uint32_t* data, uint32_t, uint32_t count,
                                          bool write) {
    const int table = Table(kSlinTables[0], kSlinTables[1]);
    if (table >= 0) {
        m_image->AccessTable(static_cast<uint32_t>(table), data, count, 0, 0, write);
    }
}

void CISPRawScaleDrvFennel::SLinOffsetInSet(eColorChannel channel, int32_t offset) {
    KFX_ASSERT(channel < kColorChannelCount);
    // Keeps the offset as 17-bit two's complement: -16 is stored as 0x1FFF0.
    m_regs.Write(kSlinOffset + 4 * channel, static_cast<uint32_t>(offset) & 0x1FFFF);
}

void CISPRawScaleDrvFennel::ZeroBiasSet(uint16_t bias) {
    m_regs.Put(kZeroBias, bias);
}

void CISPRawScaleDrvFennel::PDPBypass(bool bypass) {
    m_pdp->PDPBypass(bypass);
}

bool CISPRawScaleDrvFennel::IsPDPBypass() {
    return m_pdp->IsPDPBypass();
}

void CISPRawScaleDrvFennel::PDPSet(const PDAF::Sensor& sensor, const PDAF::ISP::PDP::Input& input) {
    m_pdp->PDPSet(sensor, input);
}

void CISPRawScaleDrvFennel::PDPSetParams(const PDAF::ISP::PDP& pdp, int xOffset, int yOffset) {
    m_pdp->PDPSetParams(pdp, xOffset, yOffset);
}

void CISPRawScaleDrvFennel::PDPSetBlackLevel(int16_t level) {
    m_pdp->PDPSetBlackLevel(level);
}

void CISPRawScaleDrvFennel::FHSBypass(bool bypass) {
    m_regs.Put({kFhsControl, {0, 1}}, bypass ? 1 : 0);
}

uint32_t CISPRawScaleDrvFennel::FhsRatio(uint32_t a, uint32_t b) {
    if (b == 0) {
        return 0;
    }
    // Shifting by 17 instead of 16 yields one extra bit, which the + 1 and the halving use for
    // rounding: 2 / 3 gives 87381, then 43691. The shift fits only while a is below 32768.
    return ((a << 17) / b + 1) / 2;
}

void CISPRawScaleDrvFennel::FHSConfig(uint16_t a, uint16_t b) {
    // Bit 0 is the bypass that FHSBypass sets, so configuring also takes the block out of bypass;
    // a wanted bypass must be set afterwards.
    m_regs.SetBits(kFhsControl, (1u << 0) | (1u << 4), false);
    constexpr uint32_t kGroup[5] = {2048, 2048, 0xFC00, 0, 0};
    uint32_t o = kFhsCoefficients;
    // Four copies of the five words fill 0x998 to 0x9E4, ending just before kFhsSize.
    for (uint32_t g = 0; g < 4; g++) {
        for (uint32_t v : kGroup) {
            m_regs.Write(o, v);
            o += 4;
        }
    }
    m_regs.Write(kFhsSize, b & 0x1FFFu);
    for (o = kFhsSize + 4; o < kFhsRatio; o += 4) {
        m_regs.Write(o, 0);
    }
    m_regs.Write(kFhsRatio, FhsRatio(a, b));
    m_regs.Write(kFhsRatio + 4, 0);
}

// The unit keeps ownership and deletes the driver in its destructor, so callers must not hold the
// pointer longer.
CISPGOCDrv* CISPRawScaleDrvFennel::BLCGet() const {
    return m_blc;
}
