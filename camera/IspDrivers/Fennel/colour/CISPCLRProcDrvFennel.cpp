/*
 * Brings the colour block to its starting state: the constructor creates two sub-drivers on the
 * register image and ends in Reset(), which loads the default list and then adjusts single
 * settings.
 */
#include "camera/IspDrivers/Fennel/colour/CISPCLRProcDrvFennel.h"

#include "camera/IspDrivers/Fennel/CISPSubBlockDrvFennel.h"
#include "camera/IspDrivers/Fennel/colour/ClrProcRegisters.h"
#include "camera/IspDrivers/Fennel/data/CLRProcDefaults.h"

using namespace clr_registers;

namespace {

constexpr uint32_t kSectionOffset = 0x94F9C;
// Byte offsets; the constructor divides them by 4 because Words() is indexed in 32-bit words.
constexpr uint32_t kGocGroups[2] = {0x68240, 0x68368};
// LTC, global CCM mode, horizontal filter and GTC: off after a reset, whatever the list holds.
constexpr uint32_t kLtmResetClear = (1u << 1) | (1u << 2) | (1u << 6) | (1u << 11);

}  // namespace

CISPCLRProcDrvFennel::CISPCLRProcDrvFennel(const char* name, CObject* owner,
                                           CIspHWRegConfigFennel* image)
    : CISPCLRProcDrv(name, owner),
      m_image(image),
      m_section(image->GetSectionIdFromOffset(kSectionOffset)),
      m_regs(IspRegisterWriter::Image(image, 0)) {
    m_goc[0] = new CISPGOCDrvFennel("GOC1", this, image->Words() + kGocGroups[0] / 4);
    m_goc[1] = new CISPGOCDrvFennel("GOC2", this, image->Words() + kGocGroups[1] / 4);
    // Inside a constructor this call runs this class's own Reset(), even when a derived object is
    // being built.
    Reset();
}

CISPCLRProcDrvFennel::~CISPCLRProcDrvFennel() {
    delete m_goc[0];
    delete m_goc[1];
}

int CISPCLRProcDrvFennel::Reset() {
    m_image->LoadRegisterSettings(isp_defaults::clr::kList.data(),
                                  sizeof(isp_defaults::clr::kList));
    // Has to follow the load, which could set these bits again.
    m_regs.SetBits(kLtmControl, kLtmResetClear, false);
    YSHInit();
    SBMBypass(true);
    HPPBypass(true);
    HistConfig(1, 1);
    return 0;
}

int CISPCLRProcDrvFennel::Standby(bool) {
    return 0;
}
