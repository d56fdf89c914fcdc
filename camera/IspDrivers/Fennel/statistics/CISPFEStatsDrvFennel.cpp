/*
 * Configures one front-end statistics block by writing windows, filters and switches into a
 * register image, and reads results and settings back. m_regs works on the driver's own image from
 * the block's base, while the window statistics come through ReadBack from m_readImage, which has
 * to be set before they are fetched. Most windows pass through Rectangle and RectangleGet, which
 * turn corners into register pairs and back. Five owned sub-drivers work on parts of the same
 * image. The base selects the defaults and the linearisation table, and Reset loads those defaults
 * before it sets the individual switches.
 */
#include "camera/IspDrivers/Fennel/statistics/CISPFEStatsDrvFennel.h"

#include <algorithm>

#include "camera/IspDrivers/Fennel/CISPPDPDrvFennel.h"
#include "camera/IspDrivers/Fennel/CISPSubBlockDrvFennel.h"
#include "camera/IspDrivers/Fennel/data/FEStatsDefaults.h"
#include "camera/IspEngine/CIspHWRegConfig.h"
#include "camera/drivers/FE/FEStatsLayout.h"

namespace {

// Registers from the block's base.
constexpr uint32_t kFrameSize = 0x0000;
constexpr Field kFrameWidth{0, 14};
// The Bayer phase is held twice, once in each half of the block, and Config writes both so that
// they agree.
constexpr sIspField kFirstPixel[2] = {{0x0004, {0, 2}}, {0x4004, {0, 2}}};
constexpr uint32_t kBESrcFrameSize = 0x4000;
constexpr sIspField kSlinBypass{0x0050, {0, 1}};
constexpr sIspField kDprBypass{0x0184, {0, 1}};
constexpr uint32_t kDefects = 0x019C;  // + 4 x channel
constexpr uint32_t kDecimation = 0x023C;
constexpr Field kDecimationNone{0, 1};
constexpr Field kDecimationA{1, 1};
constexpr Field kDecimationB{2, 1};
constexpr Field kDecimationClip{4, 1};
constexpr uint32_t kSdecStart = 0x0240, kSdecEnd = 0x0244;
// Each of these arrays is 0x20 bytes long, room for eight filters: 0x427C + 0x20 = 0x429C, and so
// on up to the luma words. A filter index of 8 would land in the next array.
constexpr uint32_t kPixelFilter = 0x427C;  // + 4 x filter, and the window words below
constexpr uint32_t kPixelFilterWin[6] = {0x429C, 0x42BC, 0x42DC, 0x42FC, 0x431C, 0x433C};
constexpr uint32_t kPixelFilterLuma = 0x435C;
// Eighteen words are 0x48 bytes, so the offsets end at 0x43CC, exactly where the gains begin.
constexpr uint32_t kAwbAeOffsets = 0x4384;  // 18 words
constexpr uint32_t kAwbAeGains = 0x43CC;    // 18 words
constexpr uint32_t kTilePixelFilter = 0x4474;
// Listed from the top nibble down, so selectors 1, 2, 3, 4 read as 0x1234 in the low half of the
// word.
constexpr Field kNibbles[4] = {{12, 4}, {8, 4}, {4, 4}, {0, 4}};
constexpr Field kRowSums{0, 1};
constexpr Field kColumnSums{1, 1};
constexpr sIspField kHistogramOn{festats::kHistogram, {0, 1}};
constexpr sIspField kColorHistogramOn{festats::kColorHistogram, {0, 1}};
constexpr uint32_t kAfVnf = 0x45C0;
constexpr uint32_t kBeVnf = 0x6700;
constexpr sIspField kBeVnfMaxStd{0x670C, {0, 3}};
// The two tables and the coefficients are contiguous: 33 words are 0x84 bytes, giving 0x6794 and
// 0x6818, and 25 more words end at kBeVnfPhi.
constexpr uint32_t kBeVnfLutStd = 0x6710, kBeVnfLutDot = 0x6794;  // 33 words each
constexpr uint32_t kBeVnfCoefficients = 0x6818;                   // 25 words
constexpr uint32_t kBeVnfPhi = 0x687C;
constexpr sIspField kBeVnfMinDenom{0x6880, {0, 15}};
constexpr sIspField kBeVnfClipMin{0x6884, {0, 12}};
constexpr sIspField kBeVnfClipMax{0x6888, {0, 12}};
constexpr uint32_t kLtmAverage = 0x6630;  // three words
constexpr uint32_t kDbEntries = 18;
constexpr uint32_t kVnfLutEntries = 33;
constexpr uint32_t kVnfTaps = 25;

// Sub-blocks, from the block's base.
constexpr uint64_t kPdpOffset = 0x90;
constexpr uint32_t kBlcOffset = 0x250;
constexpr uint32_t kLscOffset = 0xA30;
constexpr uint32_t kIblcOffset = 0xC50;
constexpr uint32_t kAfIblcOffset = 0x9A8;

// Linearisation tables of the first and the second block.
constexpr uint32_t kSlinTable[2] = {0, 17};

// Ties a component to the registers of its window's start and end corners, for RegionGet's search.
struct sRegionRow {
    eCFEStatComponent component;
    uint32_t start;
    uint32_t end;
};
// Holds the components whose window can be read directly from this block's registers. The shading
// entry lies inside the LSC sub-driver's own range: 0xA30 + 0xC = 0xA3C.
constexpr sRegionRow kRegions[] = {
    {kFEStatColorHistogram, 0x4188, 0x418C},
    {kFEStatLumaSums, 0x4488, 0x448C},
    {kFEStatHistogram, 0x4758, 0x475C},
    {kFEStatTiles, 0x4478, 0x447C},
    {kFEStatLSC, 0x0A3C, 0x0A40},
    {kFEStatThumbnail, 0x66C8, 0x66CC},
    {kFEStatLocalHistogram, 0x66E0, 0x66E4},
    {kFEStatHistogram0B, 0x47B4, 0x47B8},
};

}  // namespace

// The image is borrowed and must outlive the block. PDP gets a byte offset in the image, the other
// four a pointer to their first word, which is why their offsets are divided by four. Reset has to
// come last because it already uses m_lsc.
CISPFEStatsDrvFennel::CISPFEStatsDrvFennel(const char* name, CObject* parent,
                                           CIspHWRegConfigFennel* image, uint32_t base)
    : CISPFEStatsDrv(name, parent),
      m_image(image),
      m_base(base),
      m_section(image->GetSectionIdFromOffset(base)),
      m_regs(IspRegisterWriter::Image(image, base)) {
    uint32_t* words = image->Words() + base / 4;
    m_pdp = new CISPPDPDrvFennel("PDP", this, image, m_section, base + kPdpOffset);
    m_blc = new CISPGOCDrvFennel("BLC", this, words + kBlcOffset / 4);
    m_lsc = new CISPLSCDrvFennel("LSC", this, words + kLscOffset / 4);
    m_iblc = new CISPGOCDrvFennel("IBLC", this, words + kIblcOffset / 4);
    m_afiblc = new CISPGOCDrvFennel("AFIBLC", this, words + kAfIblcOffset / 4);
    Reset();
}

CISPFEStatsDrvFennel::~CISPFEStatsDrvFennel() {
    delete m_pdp;
    delete m_blc;
    delete m_lsc;
    delete m_iblc;
    delete m_afiblc;
}

int CISPFEStatsDrvFennel::Reset() {
    using namespace isp_defaults::festats;
    // Any base other than kSecondBase gets the first list. The reference avoids a copy, and sizeof
    // applied to it still gives the size of the whole list in bytes.
    const auto& list = m_base == kSecondBase ? kSecondList : kFirstList;
    m_image->LoadRegisterSettings(list.data(), sizeof(list));
    // These calls follow the load so that they override what the list put in the same bits. The
    // column sums are not among them and keep the list's setting.
    m_lsc->Enable(false);
    LumaRowSumEnable(true);
    HistogramEnable(true);
    Histogram1Enable(true);
    ColorHistogramEnable(true);
    return 0;
}

// Reads m_readImage, not the image the setters write, and does not check the pointer. The value
// starts at 0, so a read that stores nothing yields 0.
uint32_t CISPFEStatsDrvFennel::ReadBack(uint32_t offset) const {
    uint32_t value = 0;
    m_readImage->ReadRegValue(m_base + offset, value);
    return value;
}

// With fourAligned, all four coordinates are rounded down to a multiple of four, the end corner
// included: 10 becomes 8 and 1279 becomes 1276. RectangleGet then reports the window as rounded,
// not as requested.
void CISPFEStatsDrvFennel::Rectangle(uint32_t start, uint32_t end, uint16_t x0, uint16_t y0,
                                     uint16_t x1, uint16_t y1, bool fourAligned) {
    const uint32_t mask = fourAligned ? ~3u : ~0u;
    m_regs.Put(start, {{kIspRegionX, x0 & mask}, {kIspRegionY, y0 & mask}});
    m_regs.Put(end, {{kIspRegionX, x1 & mask}, {kIspRegionY, y1 & mask}});
}

void CISPFEStatsDrvFennel::RectangleGet(uint32_t start, uint32_t end, sBTRect* rect) const {
    uint32_t x, y, w, h;
    IspRegionFromCorners(m_regs.Read(start), m_regs.Read(end), x, y, w, h);
    *rect = {static_cast<int32_t>(x), static_cast<int32_t>(y), w, h};
}

// The first size is only remembered in the object; the registers receive the frame size. The
// source size at 0x4000 is separate and needs StatBESrcFrameSizeSet.
void CISPFEStatsDrvFennel::Config(uint16_t width, uint16_t height, eFEFirstPixelType first,
                                  uint16_t frameWidth, uint16_t frameHeight) {
    m_width = width;
    m_height = height;
    for (const sIspField& f : kFirstPixel) {
        m_regs.Put(f, static_cast<uint32_t>(first));
    }
    m_regs.Put(kFrameSize, {{kFrameWidth, frameWidth}, {kIspRegionY, frameHeight}});
}

void CISPFEStatsDrvFennel::StatBESrcFrameSizeSet(uint16_t width, uint16_t height) {
    m_regs.Put(kBESrcFrameSize, {{kFrameWidth, width}, {kIspRegionY, height}});
}

// Results come through ReadBack, while the two header methods below read m_regs and so describe
// what the driver's own image holds.
void CISPFEStatsDrvFennel::AWBAEStatsGet(_AEAWB_Stat_Elem* out, uint16_t window) {
    festats::AEAWBElementGet([this](uint32_t o) { return ReadBack(o); }, window, out);
}

void CISPFEStatsDrvFennel::StatsHdrGet(_FE_3A_Stats_Fennel* stats) {
    festats::HeaderFill([this](uint32_t o) { return m_regs.Read(o); }, stats);
}

void CISPFEStatsDrvFennel::StatsAFHdrUpdate(_FE_3A_Stats_Fennel* stats) {
    festats::AFHeaderFill([this](uint32_t o) { return m_regs.Read(o); }, stats);
}

// The enable bit shares its word with the selectors from AWBAEPixelFilterSel, so both methods
// write fields and not the whole word. The window number is not range-checked.
void CISPFEStatsDrvFennel::AWBAECongfig(uint32_t window, bool enable) {
    m_regs.Put({festats::kAeControl + 4 * window, festats::kOn}, enable);
}

bool CISPFEStatsDrvFennel::IsAWBAEWindowEnable(uint32_t window) {
    return m_regs.Get({festats::kAeControl + 4 * window, festats::kOn}) != 0;
}

void CISPFEStatsDrvFennel::AWBAEWindowCongfig(uint32_t window, uint16_t x0, uint16_t y0,
                                              uint16_t x1, uint16_t y1) {
    Rectangle(festats::kAeStart + 4 * window, festats::kAeEnd + 4 * window, x0, y0, x1, y1, true);
}

void CISPFEStatsDrvFennel::AWBAEWindowGet(uint32_t window, sBTRect* rect) {
    RectangleGet(festats::kAeStart + 4 * window, festats::kAeEnd + 4 * window, rect);
}

void CISPFEStatsDrvFennel::AWBAEPixelFilterSel(uint32_t window, uint8_t a, uint8_t b, uint8_t c,
                                               uint8_t d) {
    m_regs.Put(festats::kAeControl + 4 * window,
               {{kNibbles[0], a}, {kNibbles[1], b}, {kNibbles[2], c}, {kNibbles[3], d}});
}

// Six rows of three are laid out one after another: k = 7 is rows[2][1] and goes to 0x4384 + 28 =
// 0x43A0. The cast keeps 16 bits, so -5 is stored as 0xFFFB.
void CISPFEStatsDrvFennel::AWBAEStatsDBOffsetSet(const int (*rows)[3]) {
    for (uint32_t k = 0; k < kDbEntries; k++) {
        m_regs.Write(kAwbAeOffsets + 4 * k, static_cast<uint16_t>(rows[k / 3][k % 3]));
    }
}

// Returns the low 16 bits as a number from 0 to 65535, and needs room for six rows.
void CISPFEStatsDrvFennel::AWBAEStatsDBOffsetGet(int (*rows)[3]) {
    for (uint32_t k = 0; k < kDbEntries; k++) {
        rows[k / 3][k % 3] = static_cast<int>(m_regs.Read(kAwbAeOffsets + 4 * k) & 0xFFFF);
    }
}

void CISPFEStatsDrvFennel::AWBAEStatsDBGainSet(const int (*rows)[3]) {
    for (uint32_t k = 0; k < kDbEntries; k++) {
        m_regs.Write(kAwbAeGains + 4 * k, static_cast<uint16_t>(rows[k / 3][k % 3]));
    }
}

void CISPFEStatsDrvFennel::AWBAEStatsDBGainGet(int (*rows)[3]) {
    for (uint32_t k = 0; k < kDbEntries; k++) {
        rows[k / 3][k % 3] = static_cast<int>(m_regs.Read(kAwbAeGains + 4 * k) & 0xFFFF);
    }
}

void CISPFEStatsDrvFennel::PixelFilterConfig(uint32_t filter, eFEStatsColor color,
                                             eFEStatsPFCondSel select, bool flag) {
    m_regs.Put(kPixelFilter + 4 * filter, {{{8, 3}, color}, {{0, 1}, select}, {{1, 1}, flag}});
}

// Two pairs are packed into one word each, the second value on top: a = 0x10 and b = 0x20 give
// 0x00200010. e and f go into 17-bit fields, while g and h fill whole words, so negative values
// there keep their 32-bit two's complement form.
void CISPFEStatsDrvFennel::PixelFilterWinConfig(uint32_t filter, uint32_t a, uint32_t b, uint32_t c,
                                                uint32_t d, int e, int f, int g, int h) {
    const uint32_t i = 4 * filter;
    m_regs.Write(kPixelFilterWin[0] + i, b << 16 | (a & 0xFFFF));
    m_regs.Write(kPixelFilterWin[1] + i, d << 16 | (c & 0xFFFF));
    m_regs.Put({kPixelFilterWin[2] + i, {0, 17}}, static_cast<uint32_t>(e));
    m_regs.Put({kPixelFilterWin[3] + i, {0, 17}}, static_cast<uint32_t>(f));
    m_regs.Write(kPixelFilterWin[4] + i, static_cast<uint32_t>(g));
    m_regs.Write(kPixelFilterWin[5] + i, static_cast<uint32_t>(h));
}

void CISPFEStatsDrvFennel::PixelFilterLumaMinMaxConfig(uint32_t filter, uint16_t min,
                                                       uint16_t max) {
    // The maximum takes the upper half: 16 and 235 give 0x00EB0010. The order of the two is not
    // checked.
    m_regs.Write(kPixelFilterLuma + 4 * filter, uint32_t{max} << 16 | min);
}

void CISPFEStatsDrvFennel::TileRegisonSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    Rectangle(festats::kTileStart, festats::kTileEnd, x0, y0, x1, y1, true);
}

void CISPFEStatsDrvFennel::TileIntervalSet(uint16_t vertical, uint16_t horizontal) {
    constexpr uint32_t kMinStep = 8;
    // The horizontal step is rounded down to a multiple of four and then raised to at least 8, so
    // 7 becomes 4 and then 8, while 15 becomes 12. The vertical step is only rounded.
    const uint32_t x = std::max<uint32_t>(horizontal & ~3u, kMinStep);
    m_regs.Put(festats::kTileInterval, {{{0, 12}, x}, {{16, 12}, vertical & ~3u}});
}

void CISPFEStatsDrvFennel::TilePixelFilterSel(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    m_regs.Put(kTilePixelFilter,
               {{kNibbles[0], a}, {kNibbles[1], b}, {kNibbles[2], c}, {kNibbles[3], d}});
}

// Row and column sums have separate switches in one word, so either can change without the other.
void CISPFEStatsDrvFennel::LumaRowSumEnable(bool enable) {
    m_regs.Put({festats::kLumaSums, kRowSums}, enable);
}

void CISPFEStatsDrvFennel::LumaColSumEnable(bool enable) {
    m_regs.Put({festats::kLumaSums, kColumnSums}, enable);
}

void CISPFEStatsDrvFennel::LumaRowSumRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    Rectangle(festats::kLumaStart, festats::kLumaEnd, x0, y0, x1, y1, true);
}

// Sets all three bits together so that the "none" bit is 1 exactly when both a and b are 0. Any
// non-zero argument counts as 1, and DecimationGet returns it as 1. The clip bit has its own
// setter.
void CISPFEStatsDrvFennel::DecimationConfig(uint8_t a, uint8_t b) {
    m_regs.Put(kDecimation,
               {{kDecimationA, a != 0}, {kDecimationB, b != 0}, {kDecimationNone, !a && !b}});
}

void CISPFEStatsDrvFennel::DecimationGet(uint8_t* a, uint8_t* b) {
    *a = static_cast<uint8_t>(m_regs.Get({kDecimation, kDecimationA}));
    *b = static_cast<uint8_t>(m_regs.Get({kDecimation, kDecimationB}));
}

void CISPFEStatsDrvFennel::DecimationClipPreserveSet(bool on) {
    m_regs.Put({kDecimation, kDecimationClip}, on);
}

void CISPFEStatsDrvFennel::SDECRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    // The only window here that keeps its exact coordinates, without rounding to four.
    Rectangle(kSdecStart, kSdecEnd, x0, y0, x1, y1, false);
}

// The register holds a bypass bit, so enabling writes 0; SlinEnable works the same way.
void CISPFEStatsDrvFennel::DPREnable(bool enable) {
    m_regs.Put(kDprBypass, !enable);
}

uint32_t CISPFEStatsDrvFennel::DefectivePixelsGet(eFEStatsChannel channel) {
    return m_regs.Read(kDefects + 4 * channel);
}

void CISPFEStatsDrvFennel::SlinEnable(bool enable) {
    m_regs.Put(kSlinBypass, !enable);
}

// The channel is ignored because one table serves them all. The parameters arrive as a, count, but
// AccessTable takes the count first.
void CISPFEStatsDrvFennel::SLinMemAccess(eFEStatsChannel, uint32_t* data, uint32_t a,
                                         uint32_t count, bool) {
    // The table is only ever loaded; a read-back is not offered.
    m_image->AccessTable(kSlinTable[m_base == kSecondBase ? 1 : 0], data, count, a, 0, true);
}

void CISPFEStatsDrvFennel::AFVNFConfig(bool a, bool b) {
    m_regs.Write(kAfVnf, (a ? 2u : 0u) | (b ? 1u : 0u));
}

// Replaces the whole word, so every call must pass all five switches. Only a is inverted: all
// false gives 0x1, while a and c alone give 0x4.
void CISPFEStatsDrvFennel::StatsBeVNFConfig(bool a, bool b, bool c, bool d, bool e) {
    m_regs.Write(kBeVnf, uint32_t{!a} | uint32_t{b} << 1 | uint32_t{c} << 2 | uint32_t{d} << 3 |
                             uint32_t{e} << 4);
}

void CISPFEStatsDrvFennel::StatsBeVNFSetMemMaxStdY(uint8_t value) {
    m_regs.Put(kBeVnfMaxStd, value);
}

// Reads exactly 33 entries, so the array must be that long; the dot-detection table below has the
// same length.
void CISPFEStatsDrvFennel::StatsBeVNFSetLUTStdY(const uint16_t* lut) {
    for (uint32_t k = 0; k < kVnfLutEntries; k++) {
        m_regs.Put({kBeVnfLutStd + 4 * k, {0, 12}}, lut[k]);
    }
}

void CISPFEStatsDrvFennel::StatsBeVNFSetLUTDotDetect(const uint16_t* lut) {
    for (uint32_t k = 0; k < kVnfLutEntries; k++) {
        m_regs.Put({kBeVnfLutDot + 4 * k, {0, 12}}, lut[k]);
    }
}

// Stores sign and magnitude separately instead of two's complement: weight 3 with sign 1 sets bit
// 31 and puts 3 in the low byte. Only the lowest bit of each sign entry counts, and both arrays
// need 25 entries.
void CISPFEStatsDrvFennel::StatsBeVNFSetCoeff(const uint8_t* weights, const uint8_t* signs) {
    for (uint32_t k = 0; k < kVnfTaps; k++) {
        m_regs.Put(kBeVnfCoefficients + 4 * k, {{{0, 8}, weights[k]}, {{31, 1}, signs[k] & 1u}});
    }
}

void CISPFEStatsDrvFennel::StatsBeVNFSetPhiParam(uint16_t a, uint16_t b) {
    m_regs.Put(kBeVnfPhi, {{{0, 10}, a}, {{16, 3}, b}});
}

void CISPFEStatsDrvFennel::StatsBeVNFSetMinDenom(uint16_t value) {
    m_regs.Put(kBeVnfMinDenom, value);
}

void CISPFEStatsDrvFennel::StatsBeVNFSetClipMin(uint16_t value) {
    m_regs.Put(kBeVnfClipMin, value);
}

void CISPFEStatsDrvFennel::StatsBeVNFSetClipMax(uint16_t value) {
    m_regs.Put(kBeVnfClipMax, value);
}

// Casting through uint16_t stops the sign from spreading into the upper half of the word: -2 is
// written as 0x0000FFFE, not 0xFFFFFFFE.
void CISPFEStatsDrvFennel::LTMCoeffAvgYSet(int16_t a, int16_t b, int16_t c) {
    m_regs.Write(kLtmAverage, static_cast<uint16_t>(a));
    m_regs.Write(kLtmAverage + 4, static_cast<uint16_t>(b));
    m_regs.Write(kLtmAverage + 8, static_cast<uint16_t>(c));
}

// Components handled by a sub-driver are answered first, the others by a search of kRegions. A
// component found in neither leaves rect untouched, so a caller that may pass one has to
// initialise it.
void CISPFEStatsDrvFennel::RegionGet(eCFEStatComponent component, sBTRect* rect) {
    if (component == kFEStatBLC) {
        m_blc->RegionGet(rect);
        return;
    }
    if (component == kFEStatIBLC) {
        m_afiblc->RegionGet(rect);
        return;
    }
    for (const sRegionRow& row : kRegions) {
        if (row.component == component) {
            RectangleGet(row.start, row.end, rect);
            return;
        }
    }
}

void CISPFEStatsDrvFennel::HistogramEnable(bool enable) {
    m_regs.Put(kHistogramOn, enable);
}

void CISPFEStatsDrvFennel::ColorHistogramEnable(bool enable) {
    m_regs.Put(kColorHistogramOn, enable);
}

// This getter and those below lend out sub-drivers that the destructor deletes, so the pointers
// are valid only as long as the block exists.
CISPGOCDrv* CISPFEStatsDrvFennel::BLCGet() const {
    return m_blc;
}
CISPGOCDrv* CISPFEStatsDrvFennel::IBLCGet() const {
    return m_iblc;
}
CISPGOCDrv* CISPFEStatsDrvFennel::AFIBLCGet() const {
    return m_afiblc;
}
CISPLSCDrv* CISPFEStatsDrvFennel::LSCGet() const {
    return m_lsc;
}
CISPPDPDrv* CISPFEStatsDrvFennel::PDPGet() const {
    return m_pdp;
}
