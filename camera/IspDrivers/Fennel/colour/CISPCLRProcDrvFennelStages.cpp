// The colour block's three-channel arithmetic stages (GOC1, GOC2, CCM, CSC, the sub-band mixer's
// CSC and the CLUT offsets) and the bypass bits of its units.

#include "camera/IspDrivers/Fennel/colour/CISPCLRProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/colour/ClrProcRegisters.h"

using namespace clr_registers;

namespace {

// One stage's triples of words (channel 0 first), 0 where the stage has none.
struct sStage {
    // A stage without its own control word has 0 here. The helpers below do not test for 0, so
    // each may be used only with stages that fill in the addresses it touches.
    uint32_t control;
    uint32_t gains;
    // OffsetSet and OffsetGet handle this triple and offsetB as a pair.
    uint32_t offsetA;
    uint32_t coefficients;  // nine words, by rows
    uint32_t offsetB;
    // Signed 17-bit limits, while the upper limits are unsigned 16-bit ones.
    uint32_t clipMin;
    uint32_t clipMax;
    uint32_t lowCount;
    uint32_t highCount;
};
// The GOC stages have gains and no matrix; CCM and CSC have a matrix and no gains. Triples lie 12
// bytes apart and the nine coefficients take 36, as from 0x682BC to 0x682E0.
constexpr sStage kGoc1{0x68240, 0x6824C, 0x68258, 0, 0x68264, 0x68270, 0x6827C, 0x68288, 0x68294};
constexpr sStage kCcm{0x682A4, 0, 0x682B0, 0x682BC, 0x682E0, 0x682EC, 0x682F8, 0x68304, 0x68310};
constexpr sStage kGoc2{0x68368, 0x68374, 0x68380, 0, 0x6838C, 0x68398, 0x683A4, 0x683B0, 0x683BC};
constexpr sStage kCsc{0x684E0, 0, 0x684EC, 0x684F8, 0x6851C, 0x68528, 0x68534, 0x68540, 0x6854C};
// Has only offsets and coefficients, so the bypass, gain and clip helpers must not be used with
// it; bypassing goes through SBMBypass.
constexpr sStage kSbmCsc{0, 0, 0x6C07C, 0x6C088, 0x6C0AC, 0, 0, 0, 0};
constexpr sStage kClut{0x68320, 0, 0x68324, 0, 0x68330, 0, 0, 0, 0};

constexpr uint32_t kMask17 = 0x1FFFF;
constexpr Field kGain{0, 16};

int32_t SignExtend17(uint32_t v) {
    // Masks first because the callers pass whole words from Read, and stray upper bits would spoil
    // the result. 0x1FFFF then becomes -1.
    v &= kMask17;
    return static_cast<int32_t>(v & 0x10000 ? v | 0xFFFE0000u : v);
}

void PutBypass(const IspRegisterWriter& regs, uint32_t control, bool bypass) {
    regs.Put({control, kBypass}, bypass ? 1 : 0);
}

void GainsSet(const IspRegisterWriter& regs, const sStage& s, const uint32_t* gains) {
    for (uint32_t i = 0; i < 3; i++) {
        // The argument type is wider than the field: a gain has to fit in 16 bits, which is also
        // what GainsGet returns.
        regs.Put({s.gains + 4 * i, kGain}, gains[i]);
    }
}

void GainsGet(const IspRegisterWriter& regs, const sStage& s, uint16_t* gains) {
    for (uint32_t i = 0; i < 3; i++) {
        gains[i] = static_cast<uint16_t>(regs.Get({s.gains + 4 * i, kGain}));
    }
}

// Writes both offset triples in one call, so a caller who wants to change one must pass the
// current values of the other, for example from OffsetGet.
void OffsetSet(const IspRegisterWriter& regs, const sStage& s, const int32_t* a, const int32_t* b) {
    for (uint32_t i = 0; i < 3; i++) {
        // Keeps 17 bits of two's complement, so -1 is stored as 0x1FFFF. The range is -65536 to
        // 65535; 65536 would read back as -65536.
        regs.Write(s.offsetA + 4 * i, static_cast<uint32_t>(a[i]) & kMask17);
        regs.Write(s.offsetB + 4 * i, static_cast<uint32_t>(b[i]) & kMask17);
    }
}

void OffsetGet(const IspRegisterWriter& regs, const sStage& s, int32_t* a, int32_t* b) {
    for (uint32_t i = 0; i < 3; i++) {
        a[i] = SignExtend17(regs.Read(s.offsetA + 4 * i));
        b[i] = SignExtend17(regs.Read(s.offsetB + 4 * i));
    }
}

void ClipSet(const IspRegisterWriter& regs, const sStage& s, const int32_t* min,
             const uint32_t* max) {
    for (uint32_t i = 0; i < 3; i++) {
        // The lower limit may be negative and keeps its sign bit; the upper one is cut to 0 to
        // 65535.
        regs.Write(s.clipMin + 4 * i, static_cast<uint32_t>(min[i]) & kMask17);
        regs.Write(s.clipMax + 4 * i, max[i] & 0xFFFF);
    }
}

void ClipGet(const IspRegisterWriter& regs, const sStage& s, int32_t* min, uint32_t* max) {
    for (uint32_t i = 0; i < 3; i++) {
        min[i] = SignExtend17(regs.Read(s.clipMin + 4 * i));
        max[i] = regs.Read(s.clipMax + 4 * i) & 0xFFFF;
    }
}

void ClipCountGet(const IspRegisterWriter& regs, const sStage& s, uint32_t* low, uint32_t* high) {
    for (uint32_t i = 0; i < 3; i++) {
        // The counters are read as full words, and nothing here resets them.
        low[i] = regs.Read(s.lowCount + 4 * i);
        high[i] = regs.Read(s.highCount + 4 * i);
    }
}

void CoefficientsSet(const IspRegisterWriter& regs, const sStage& s, const int16_t* c) {
    for (uint32_t i = 0; i < 9; i++) {
        // The step through uint16_t stops sign extension: -256 is written as 0xFF00 and not as
        // 0xFFFFFF00.
        regs.Write(s.coefficients + 4 * i, static_cast<uint16_t>(c[i]));
    }
}

void CoefficientsGet(const IspRegisterWriter& regs, const sStage& s, int16_t* c) {
    for (uint32_t i = 0; i < 9; i++) {
        // The cast drops the upper half and restores the sign, so values set by CoefficientsSet
        // come back unchanged.
        c[i] = static_cast<int16_t>(regs.Read(s.coefficients + 4 * i));
    }
}

}  // namespace

using Self = CISPCLRProcDrv;

// GOC1 and GOC2.
Self* CISPCLRProcDrvFennel::GOC1Bypass(bool b) {
    // Like its counterparts below, binds a shared helper to one row of addresses; a change in the
    // helper affects every stage that uses it.
    PutBypass(m_regs, kGoc1.control, b);
    return this;
}
Self* CISPCLRProcDrvFennel::GOC1GainsSet(const uint32_t* g) {
    // Gains are set from 32-bit values but read back as 16-bit ones, so the two arrays cannot be
    // shared.
    GainsSet(m_regs, kGoc1, g);
    return this;
}
void CISPCLRProcDrvFennel::GOC1GainsGet(uint16_t* g) {
    GainsGet(m_regs, kGoc1, g);
}
Self* CISPCLRProcDrvFennel::GOC1OffsetSet(const int32_t* a, const int32_t* b) {
    OffsetSet(m_regs, kGoc1, a, b);
    return this;
}
void CISPCLRProcDrvFennel::GOC1OffsetGet(int32_t* a, int32_t* b) {
    OffsetGet(m_regs, kGoc1, a, b);
}
Self* CISPCLRProcDrvFennel::GOC1ClipSet(const int32_t* mn, const uint32_t* mx) {
    // Needs three entries in each array, one per channel.
    ClipSet(m_regs, kGoc1, mn, mx);
    return this;
}
void CISPCLRProcDrvFennel::GOC1ClipGet(int32_t* mn, uint32_t* mx) {
    ClipGet(m_regs, kGoc1, mn, mx);
}
void CISPCLRProcDrvFennel::GOC1ClipCountGet(uint32_t* l, uint32_t* h) {
    ClipCountGet(m_regs, kGoc1, l, h);
}
Self* CISPCLRProcDrvFennel::GOC2Bypass(bool b) {
    // GOC2 has the same layout as GOC1 at other addresses, so both accept the same values and
    // ranges.
    PutBypass(m_regs, kGoc2.control, b);
    return this;
}
Self* CISPCLRProcDrvFennel::GOC2GainsSet(const uint32_t* g) {
    GainsSet(m_regs, kGoc2, g);
    return this;
}
void CISPCLRProcDrvFennel::GOC2GainsGet(uint16_t* g) {
    GainsGet(m_regs, kGoc2, g);
}
Self* CISPCLRProcDrvFennel::GOC2OffsetSet(const int32_t* a, const int32_t* b) {
    OffsetSet(m_regs, kGoc2, a, b);
    return this;
}
void CISPCLRProcDrvFennel::GOC2OffsetGet(int32_t* a, int32_t* b) {
    OffsetGet(m_regs, kGoc2, a, b);
}
Self* CISPCLRProcDrvFennel::GOC2ClipSet(const int32_t* mn, const uint32_t* mx) {
    ClipSet(m_regs, kGoc2, mn, mx);
    return this;
}
void CISPCLRProcDrvFennel::GOC2ClipGet(int32_t* mn, uint32_t* mx) {
    ClipGet(m_regs, kGoc2, mn, mx);
}
void CISPCLRProcDrvFennel::GOC2ClipCountGet(uint32_t* l, uint32_t* h) {
    ClipCountGet(m_regs, kGoc2, l, h);
}

// CCM and CSC.
Self* CISPCLRProcDrvFennel::CCMBypass(bool b) {
    PutBypass(m_regs, kCcm.control, b);
    return this;
}
Self* CISPCLRProcDrvFennel::CCMCoefficientsSet(const int16_t* c) {
    // c holds nine signed values, row by row.
    CoefficientsSet(m_regs, kCcm, c);
    return this;
}
void CISPCLRProcDrvFennel::CCMCoefficientsGet(int16_t* c) {
    CoefficientsGet(m_regs, kCcm, c);
}
Self* CISPCLRProcDrvFennel::CCMOffsetSet(const int32_t* a, const int32_t* b) {
    OffsetSet(m_regs, kCcm, a, b);
    return this;
}
void CISPCLRProcDrvFennel::CCMOffsetGet(int32_t* a, int32_t* b) {
    OffsetGet(m_regs, kCcm, a, b);
}
Self* CISPCLRProcDrvFennel::CCMClipSet(const int32_t* mn, const uint32_t* mx) {
    ClipSet(m_regs, kCcm, mn, mx);
    return this;
}
void CISPCLRProcDrvFennel::CCMClipGet(int32_t* mn, uint32_t* mx) {
    ClipGet(m_regs, kCcm, mn, mx);
}
void CISPCLRProcDrvFennel::CCMClipCountGet(uint32_t* l, uint32_t* h) {
    ClipCountGet(m_regs, kCcm, l, h);
}
Self* CISPCLRProcDrvFennel::CSCBypass(bool b) {
    // Sets only the bypass bit; the matrix, offsets and limits can be written before or after.
    PutBypass(m_regs, kCsc.control, b);
    return this;
}
Self* CISPCLRProcDrvFennel::CSCCoefficientsSet(const int16_t* c) {
    CoefficientsSet(m_regs, kCsc, c);
    return this;
}
void CISPCLRProcDrvFennel::CSCCoefficientsGet(int16_t* c) {
    CoefficientsGet(m_regs, kCsc, c);
}
Self* CISPCLRProcDrvFennel::CSCOffsetSet(const int32_t* a, const int32_t* b) {
    OffsetSet(m_regs, kCsc, a, b);
    return this;
}
void CISPCLRProcDrvFennel::CSCOffsetGet(int32_t* a, int32_t* b) {
    OffsetGet(m_regs, kCsc, a, b);
}
Self* CISPCLRProcDrvFennel::CSCClipSet(const int32_t* mn, const uint32_t* mx) {
    ClipSet(m_regs, kCsc, mn, mx);
    return this;
}
void CISPCLRProcDrvFennel::CSCClipGet(int32_t* mn, uint32_t* mx) {
    ClipGet(m_regs, kCsc, mn, mx);
}
void CISPCLRProcDrvFennel::CSCClipCountGet(uint32_t* l, uint32_t* h) {
    ClipCountGet(m_regs, kCsc, l, h);
}

// The sub-band mixer's CSC and the CLUT.
Self* CISPCLRProcDrvFennel::SBMwMixCSCOffsetSet(const int32_t* a, const int32_t* b) {
    OffsetSet(m_regs, kSbmCsc, a, b);
    return this;
}
Self* CISPCLRProcDrvFennel::SBMwMixCSCCoefficientsSet(const int16_t* c) {
    // Same format as the CCM and CSC matrices: nine signed 16-bit values by rows.
    CoefficientsSet(m_regs, kSbmCsc, c);
    return this;
}
Self* CISPCLRProcDrvFennel::CLUTBypass(bool b) {
    PutBypass(m_regs, kClut.control, b);
    return this;
}
Self* CISPCLRProcDrvFennel::CLutBypass(bool b) {
    // Does the same as CLUTBypass, whose name differs only in case; both set the bit that
    // IsCLUTBypass reads.
    PutBypass(m_regs, kClut.control, b);
    return this;
}
bool CISPCLRProcDrvFennel::IsCLUTBypass() {
    return m_regs.Get({kClut.control, kBypass}) != 0;
}
Self* CISPCLRProcDrvFennel::CLutConfig(bool a, bool b) {
    // Bits 8 and 4 sit in the same word as the bypass bit but are set apart from it.
    m_regs.Put(kClut.control, {{{8, 1}, a}, {{4, 1}, b}});
    return this;
}
Self* CISPCLRProcDrvFennel::CLutOffsetSet(const int32_t* a, const int32_t* b) {
    OffsetSet(m_regs, kClut, a, b);
    return this;
}

// Bypass bits of the other units.
namespace {
constexpr uint32_t kGammaControl = 0x683CC;
constexpr uint32_t kHistControl = 0x683DC;
constexpr uint32_t kCppControl = 0x6C1F8;
constexpr uint32_t kBHistControl = 0x6C224;
constexpr uint32_t kHdecControl = 0x6C254;
constexpr uint32_t kBeCsc1Control = 0x6C278;
constexpr uint32_t kTileControl = 0x6C408;
}  // namespace

Self* CISPCLRProcDrvFennel::LTMBypass(bool b) {
    // The bypass is bit 0 of the word whose higher bits hold the tone mapping enables, mix
    // selection and luma shift.
    PutBypass(m_regs, kLtmControl, b);
    return this;
}
bool CISPCLRProcDrvFennel::IsLTMBypass() {
    return m_regs.Get({kLtmControl, kBypass}) != 0;
}
Self* CISPCLRProcDrvFennel::GammaBypass(bool b) {
    PutBypass(m_regs, kGammaControl, b);
    return this;
}
bool CISPCLRProcDrvFennel::IsGammaBypass() {
    return m_regs.Get({kGammaControl, kBypass}) != 0;
}
Self* CISPCLRProcDrvFennel::HistBypass(bool b) {
    PutBypass(m_regs, kHistControl, b);
    return this;
}
bool CISPCLRProcDrvFennel::IsHistBypass() {
    return m_regs.Get({kHistControl, kBypass}) != 0;
}
Self* CISPCLRProcDrvFennel::YSHBypass(bool b) {
    // To keep sharpening bypassed, call this after YSHProcess, which clears the bit.
    PutBypass(m_regs, kYshControl, b);
    return this;
}
Self* CISPCLRProcDrvFennel::LCEBypass(bool b) {
    // LCEProcess clears this bit as well, so a bypass has to be set after it.
    PutBypass(m_regs, kLceControl, b);
    return this;
}
Self* CISPCLRProcDrvFennel::CPPBypass(bool b) {
    PutBypass(m_regs, kCppControl, b);
    return this;
}
Self* CISPCLRProcDrvFennel::BHistBypass(bool b) {
    PutBypass(m_regs, kBHistControl, b);
    return this;
}
Self* CISPCLRProcDrvFennel::HDECBypass(bool b) {
    PutBypass(m_regs, kHdecControl, b);
    return this;
}
Self* CISPCLRProcDrvFennel::SBMBypass(bool b) {
    // SBMConfig preserves this bit, so the order of the two calls does not matter.
    PutBypass(m_regs, kSbmControl, b);
    return this;
}
Self* CISPCLRProcDrvFennel::TileBypass(bool b) {
    PutBypass(m_regs, kTileControl, b);
    return this;
}
Self* CISPCLRProcDrvFennel::BECSC1Bypass(bool b) {
    PutBypass(m_regs, kBeCsc1Control, b);
    return this;
}
// HPP's bit 0 enables the stage: it takes the inverse of the bypass flag.
Self* CISPCLRProcDrvFennel::HPPBypass(bool b) {
    // HPPBypass(true) therefore writes 0 to bit 0, and HPPConfig carries that bit over unchanged.
    PutBypass(m_regs, kHppControl, !b);
    return this;
}
Self* CISPCLRProcDrvFennel::CPPHueSatLutEnable(bool e) {
    m_regs.Put({kCppControl, {18, 1}}, e);
    return this;
}
Self* CISPCLRProcDrvFennel::TileConfig(uint32_t a, bool b) {
    // Bit 4 is set on every call whatever the arguments are. Only the lowest bit of a counts, so 2
    // has the same effect as 0.
    m_regs.Put(kTileControl, {{{1, 1}, a & 1}, {{2, 1}, b}, {{4, 1}, 1}});
    return this;
}
