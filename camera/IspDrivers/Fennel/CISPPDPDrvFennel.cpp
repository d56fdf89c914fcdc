/*
 * Programs one unit's registers in the image, at a base offset fixed at construction. PDPSet
 * generates parameters into m_params and hands them to PDPSetParams, which writes the registers
 * and then the unit's table if TableOf finds one. The bypass and black-level setters change fields
 * inside words that PDPSetParams replaces whole, so they must run after it to last.
 */
#include "camera/IspDrivers/Fennel/CISPPDPDrvFennel.h"

namespace {

constexpr sIspField kBypass{0x00, {0, 1}};
constexpr uint32_t kControl = 0x00;
constexpr uint32_t kP = 0x04;  // P1-P4
constexpr uint32_t kQ = 0x1C;  // Q1, Q2
constexpr uint32_t kA = 0x24;
constexpr uint32_t kWindow = 0x64;
constexpr uint32_t kB = 0xA4;
constexpr uint32_t kT = 0xE4;  // T1-T3
constexpr sIspField kNegatedBlack{0x04, {0, 17}};
constexpr sIspField kBlack{0x08, {0, 17}};

struct sUnit {
    uint64_t base;
    uint32_t table;
};
constexpr sUnit kUnits[] = {
    {0x20090, 1}, {0x30090, 18}, {0x3C108, 38}, {0x40108, 53}, {0x78034, 133}, {0x7C034, 136},
};

}  // namespace

CISPPDPDrvFennel::CISPPDPDrvFennel(const char* name, CObject* owner, CIspHWRegConfigFennel* image,
                                   uint32_t section, uint64_t baseOffset)
    : CISPPDPDrv(name, owner),
      m_image(image),
      m_section(section),
      m_base(baseOffset),
      m_regs(IspRegisterWriter::Image(image, static_cast<uint32_t>(baseOffset))) {}

int CISPPDPDrvFennel::TableOf(uint64_t baseOffset) {
    for (const sUnit& unit : kUnits) {
        if (unit.base == baseOffset) {
            return static_cast<int>(unit.table);
        }
    }
    return -1;
}

void CISPPDPDrvFennel::PDPBypass(bool bypass) {
    m_regs.Put(kBypass, bypass ? 1 : 0);
}

bool CISPPDPDrvFennel::IsPDPBypass() {
    return m_regs.Get(kBypass) != 0;
}

void CISPPDPDrvFennel::PDPSet(const PDAF::Sensor& sensor, const PDAF::ISP::PDP::Input& input) {
    m_params.Gen(sensor, input);
    PDPSetParams(m_params, 0, 0);
}

void CISPPDPDrvFennel::PDPSetParams(const PDAF::ISP::PDP& pdp, int xOffset, int yOffset) {
    m_regs.Write(kControl, pdp.control);
    for (uint32_t i = 0; i < PDAF::ISP::PDP::kWindows; i++) {
        m_regs.Write(kA + 4 * i, pdp.a[i]);
        const uint32_t w = pdp.window[i];
        // The sums are formed apart so that a carry out of x cannot reach y. With w = 0x1FFE1FFD
        // and offsets 5 and 3, x becomes 0x2002, cut to 2, and y becomes 0x2001, cut to 1.
        m_regs.Put(kWindow + 4 * i,
                   {{kIspRegionX, w + static_cast<uint32_t>(xOffset)},
                    {kIspRegionY, static_cast<uint32_t>(kIspRegionY.Get(
                                      w + static_cast<uint32_t>(yOffset) * 65536u))}});
        m_regs.Write(kB + 4 * i, pdp.b[i]);
    }
    for (uint32_t i = 0; i < pdp.p.size(); i++) {
        m_regs.Write(kP + 4 * i, pdp.p[i]);
    }
    m_regs.Write(kQ, pdp.q[0]);
    m_regs.Write(kQ + 4, pdp.q[1]);
    for (uint32_t i = 0; i < pdp.t.size(); i++) {
        m_regs.Write(kT + 4 * i, pdp.t[i]);
    }
    // Last, because these units' table ports share +0xE8 and +0xEC with T2 and T3; the table
    // write's words are the ones that stay.
    const int table = TableOf(m_base);
    if (table >= 0) {
        m_image->AccessTable(static_cast<uint32_t>(table), const_cast<uint32_t*>(pdp.table.data()),
                             PDAF::ISP::PDP::kTableEntries, 0, 0, true);
    }
}

void CISPPDPDrvFennel::PDPSetBlackLevel(int16_t level) {
    // Negated in 32 bits: -32768 gives 32768, which still fits a signed 17-bit field.
    m_regs.Put(kNegatedBlack, static_cast<uint32_t>(-static_cast<int32_t>(level)));
    m_regs.Put(kBlack, static_cast<uint32_t>(static_cast<int32_t>(level)));
}
