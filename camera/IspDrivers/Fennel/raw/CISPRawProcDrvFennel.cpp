/*
 * Turns calls on the raw processing block into writes to a register image. A call either puts a
 * field into the image through m_regs or is handed to one of two raw scalers, which the caller
 * picks by an argument or which is scaler 0 where there is none. The constructor builds the
 * sub-drivers and then calls Reset, which loads the default register values and applies the
 * settings that must lie on top of them. Bypass state is not cached here: the queries read the
 * image or ask a scaler.
 */
#include "camera/IspDrivers/Fennel/raw/CISPRawProcDrvFennel.h"

#include "camera/IspDrivers/Fennel/CISPSubBlockDrvFennel.h"
#include "camera/IspDrivers/Fennel/data/RawProcDefaults.h"
#include "camera/IspDrivers/Fennel/raw/CISPRawScaleDrvFennel.h"
#include "camera/IspDrivers/Fennel/raw/RawProcRegisters.h"

using namespace raw_registers;

namespace {

constexpr uint32_t kMergeGroup = 0x4000;
constexpr uint32_t kWbgGroup = 0x445B0;
constexpr uint32_t kLscGroup = 0x44530;
constexpr uint32_t kDpcControl0 = 0x3C284;
// Bits 3, 4 and 5, which Reset sets together.
constexpr uint32_t kDpcResetBits = 0x38;
// A black-level clip that passes the whole range: low 0x1DF00 (-8448 in 17 bits), high 0xDEFF.
constexpr uint32_t kBlcLow = 0x1DF00;
// With the low end at -8448 and this one at 57087, the clip spans exactly 65536 values.
constexpr uint32_t kBlcHigh = 0xDEFF;
// Size handed to a scaler whose crop is switched off; the real frame size is not needed there.
constexpr uint32_t kCropOffWidth = 640;
constexpr uint32_t kCropOffHeight = 480;

// The length is in bytes, not in pairs, and comes from sizeof on the default tables, so it follows
// when a table grows.
struct sChunk {
    const uint32_t* pairs;
    uint32_t bytes;
};
constexpr sChunk kChunks[] = {
    {isp_defaults::raw::kChunk1.data(), sizeof(isp_defaults::raw::kChunk1)},
    {isp_defaults::raw::kChunk2.data(), sizeof(isp_defaults::raw::kChunk2)},
    {isp_defaults::raw::kChunk3.data(), sizeof(isp_defaults::raw::kChunk3)},
    {isp_defaults::raw::kChunk4.data(), sizeof(isp_defaults::raw::kChunk4)},
};

}  // namespace

// The writer starts at base 0, so the offsets used in this file are absolute byte offsets. Reset
// runs last because it already needs the lens-shading driver and both scalers. Called from a
// constructor, it is this class's own Reset, even when a derived class overrides it.
CISPRawProcDrvFennel::CISPRawProcDrvFennel(const char* name, CObject* owner,
                                           CIspHWRegConfigFennel* image)
    : CISPRawProcDrv(name, owner),
      m_image(image),
      m_section(image->GetSectionIdFromOffset(kMergeGroup)),
      m_regs(IspRegisterWriter::Image(image, 0)) {
    m_scaler[0] = new CISPRawScaleDrvFennel("RSCL0", this, image, m_section,
                                            CISPRawScaleDrvFennel::kFirstBase);
    m_scaler[1] = new CISPRawScaleDrvFennel("RSCL1", this, image, m_section,
                                            CISPRawScaleDrvFennel::kSecondBase);
    // Words() counts in 32-bit words, so the byte offset is divided by 4. This driver and the next
    // get a direct pointer into the image, which therefore has to stay in place while they exist.
    m_wbg = new CISPGOCDrvFennel("WBG", this, image->Words() + kWbgGroup / 4);
    m_lsc = new CISPLSCDrvFennel("LSC", this, image->Words() + kLscGroup / 4);
    Reset();
}

// Frees what the constructor created. The image belongs to the caller and is left alone.
CISPRawProcDrvFennel::~CISPRawProcDrvFennel() {
    delete m_scaler[0];
    delete m_scaler[1];
    delete m_wbg;
    delete m_lsc;
}

// Brings the image and the working data back to the start state and returns 0 in every case. The
// order matters: the default chunks come first, because loading them later could overwrite the
// bits, the disabled lens shading and the values that BlockInit writes.
int CISPRawProcDrvFennel::Reset() {
    for (const sChunk& chunk : kChunks) {
        m_image->LoadRegisterSettings(chunk.pairs, chunk.bytes);
    }
    m_regs.SetBits(kDpcControl0, kDpcResetBits, true);
    m_lsc->Enable(false);
    m_cleared = 0;
    // Only the working copy becomes 4096, which is 1.0; this loop writes nothing to the image.
    for (uint16_t& gain : m_radialGain) {
        gain = kUnitGain;
    }
    BlockInit();
    return 0;
}

// Puts the block into a neutral state on top of the loaded defaults: thresholds at their 16-bit
// maximum, both MBNR table ports at 0 and black-level clips wide open. It uses both scalers, so it
// cannot run before they are built.
void CISPRawProcDrvFennel::BlockInit() {
    RNFBypassThresholdSet(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
    FsclBlockInit();
    CCFBlockInit();
    m_regs.Put(kMbnrTable80Port, 0);
    m_regs.Put(kMbnrTable81Port, 0);
    for (uint32_t c = 0; c < kColorChannelCount; c++) {
        for (CISPRawScaleDrvFennel* scaler : m_scaler) {
            // The clip is kept per channel and per scaler, so it is written for each pair of the
            // two.
            scaler->BLCGet()->ClipsSet(static_cast<eColorChannel>(c), kBlcLow, kBlcHigh);
        }
    }
}

CISPGOCDrv* CISPRawProcDrvFennel::BLCGet(uint32_t scaler) const {
    return Chosen(scaler)->BLCGet();
}

// The driver keeps ownership of the returned scaler, so the pointer must not be deleted or used
// after the driver is gone.
CISPRawScaleDrv* CISPRawProcDrvFennel::RawScaleGet(uint32_t scaler) const {
    return Chosen(scaler);
}

// The same pixel type goes into each listed register, since the units hold separate copies that
// have to agree.
void CISPRawProcDrvFennel::SetFirstPixel(eFEFirstPixelType type) {
    for (uint32_t offset : kFirstPixelRegisters) {
        m_regs.Put({offset, kFirstPixelField}, static_cast<uint32_t>(type));
    }
}

// Both scalers receive the same input and output description, whether or not they are both in use.
// The first pixel comes from the input side, while the FSCL size comes from the output side.
void CISPRawProcDrvFennel::IOConfig(const sRawProcIOConfig& in, const sRawProcIOConfig& out) {
    m_scaler[0]->IOConfig(in, out);
    m_scaler[1]->IOConfig(in, out);
    // The raw pre-processing and demosaic groups keep their own first pixel.
    for (uint32_t offset : {0x3C00Cu, 0x4000Cu, 0x4C008u}) {
        m_regs.Put({offset, kFirstPixelField}, static_cast<uint32_t>(in.firstPixel));
    }
    m_regs.Put(kFsclOutSize, {{kIspRegionX, out.width}, {kIspRegionY, out.height}});
}

// The input size goes to the chosen scaler, as source and as crop source alike, which describes an
// uncropped frame. The output size goes to three groups that both scalers share, so a later call
// for the other scaler replaces it.
void CISPRawProcDrvFennel::SrcFrameSizeSet(uint32_t width, uint32_t height, uint32_t outWidth,
                                           uint32_t outHeight, uint32_t scaler) {
    Chosen(scaler)->SetSrcSize(width, height);
    Chosen(scaler)->SetCropSrcSize(width, height);
    for (uint32_t offset : {0x48000u, 0x44000u, 0x4C000u}) {
        m_regs.Put(offset, {{kIspRegionX, outWidth}, {kIspRegionY, outHeight}});
    }
}

void CISPRawProcDrvFennel::RsmProcLPoutSelect(uint32_t select) {
    // Only bit 0 counts: a select of 3 acts as 1, and 2 acts as 0.
    m_regs.Write(kLowPowerOutput, select & 1);
}

// Bit n of flags belongs to scaler n, and a clear bit switches that scaler's crop off. With flags
// = 2, scaler 1 crops and scaler 0 stops cropping.
void CISPRawProcDrvFennel::DualRsclCropConfig(uint32_t flags, const sDualRsclCropConfigInfo& info) {
    for (uint32_t n = 0; n < 2; n++) {
        CISPRawScaleDrvFennel& scaler = *m_scaler[n];
        if ((flags >> n) & 1) {
            const auto& crop = info.crop[n];
            // The crop works on the full frame, and what it leaves is the scaler's source, so the
            // two sizes differ. Swapping them would describe a crop larger than its own input.
            scaler.SetCropSrcSize(info.srcWidth, info.srcHeight);
            scaler.SetSrcSize(crop.width, crop.height);
            scaler.CropConfig(true, crop.x, crop.y, crop.width, crop.height);
        } else {
            scaler.CropConfig(false, 0, 0, kCropOffWidth, kCropOffHeight);
        }
    }
}

// Unlike the crop flags, enable covers both scalers at once. When it is false, info is not read.
void CISPRawProcDrvFennel::DualRsclMergeConfig(bool enable, const sDualRsclMergeConfigInfo& info) {
    for (uint32_t n = 0; n < 2; n++) {
        if (enable) {
            m_scaler[n]->MergeConfig(true, info.merge[n].width, info.merge[n].height,
                                     info.size[n].width, info.size[n].height, false);
        } else {
            m_scaler[n]->MergeConfig(false, 0, kCropOffWidth, kCropOffWidth, kCropOffHeight, false);
        }
    }
}

// ---- forwarded to the raw scalers ----

void CISPRawProcDrvFennel::PDCBypass(bool bypass, uint32_t scaler) {
    Chosen(scaler)->PDCBypass(bypass);
}
// Reports scaler 0 only; a bypass set on scaler 1 does not show here.
bool CISPRawProcDrvFennel::IsPDCBypass() {
    return m_scaler[0]->IsPDCBypass();
}
// This and the other DPC calls act on scaler 0 and offer no choice of scaler.
void CISPRawProcDrvFennel::DPCDisable() {
    m_scaler[0]->DPCDisable();
}
void CISPRawProcDrvFennel::DPCInputStaticTableConfig(uint32_t address) {
    m_scaler[0]->DPCInputStaticTableConfig(address);
}
void CISPRawProcDrvFennel::DPCOutputConfig(uint32_t address) {
    m_scaler[0]->DPCOutputConfig(address);
}
void CISPRawProcDrvFennel::DynamicDPCOutputConfig(bool enable, uint32_t address) {
    m_scaler[0]->DynamicDPCOutputConfig(enable, address);
}
void CISPRawProcDrvFennel::DPCDefectivePixelCountGet(uint32_t* a, uint32_t* b, uint32_t* c,
                                                     uint32_t* d) {
    m_scaler[0]->DPCDefectivePixelCountGet(a, b, c, d);
}
// Reads from the image passed in, not from the one this driver writes, so a finished request can
// be examined while the next is prepared.
uint32_t CISPRawProcDrvFennel::DPCDefectivePixelCountRead(CIspHWRegConfig& image) const {
    return m_scaler[0]->DPCDefectivePixelCountRead(image);
}
void CISPRawProcDrvFennel::DPCConfigSettings(const sRawProcDPCGen8Settings* settings) {
    m_scaler[0]->DPCConfigSettings(settings);
}
void CISPRawProcDrvFennel::DPCConfig(const sRawProcDPCGen8Config* config) {
    m_scaler[0]->DPCConfig(config);
}
void CISPRawProcDrvFennel::SlinEnable(bool enable) {
    m_scaler[0]->SlinEnable(enable);
}
void CISPRawProcDrvFennel::SLinMemAccess(eColorChannel channel, uint32_t* data, uint32_t n,
                                         uint32_t count, bool write) {
    m_scaler[0]->SLinMemAccess(channel, data, n, count, write);
}
void CISPRawProcDrvFennel::SLinOffsetInSet(eColorChannel channel, int32_t offset) {
    m_scaler[0]->SLinOffsetInSet(channel, offset);
}
void CISPRawProcDrvFennel::ZeroBiasSet(uint16_t bias) {
    m_scaler[0]->ZeroBiasSet(bias);
}
void CISPRawProcDrvFennel::PDCSetFP(const PDAF::ISP::PDC& pdc) {
    m_scaler[0]->PDCSetFP(pdc);
}
void CISPRawProcDrvFennel::PDCSetConfigFP(const PDAF::ISP::PDC& pdc) {
    m_scaler[0]->PDCSetConfigFP(pdc);
}
bool CISPRawProcDrvFennel::IsFPCEnabled(uint32_t scaler) {
    return Chosen(scaler)->IsFPCEnabled();
}
bool CISPRawProcDrvFennel::IsDPCEnabled() {
    return m_scaler[0]->IsDPCEnabled();
}
void CISPRawProcDrvFennel::PDPBypass(bool bypass, uint32_t scaler) {
    Chosen(scaler)->PDPBypass(bypass);
}
bool CISPRawProcDrvFennel::IsPDPBypass(uint32_t scaler) {
    return Chosen(scaler)->IsPDPBypass();
}
// The PDP settings reach scaler 0 only, although the bypass above can be set for either scaler.
void CISPRawProcDrvFennel::PDPSet(const PDAF::Sensor& sensor, const PDAF::ISP::PDP::Input& input) {
    m_scaler[0]->PDPSet(sensor, input);
}

void CISPRawProcDrvFennel::PDPSetParams(const PDAF::ISP::PDP& pdp, int xOffset, int yOffset) {
    m_scaler[0]->PDPSetParams(pdp, xOffset, yOffset);
}
void CISPRawProcDrvFennel::PDPSetBlackLevel(int16_t level) {
    m_scaler[0]->PDPSetBlackLevel(level);
}
void CISPRawProcDrvFennel::FHSBypass(bool bypass, uint32_t scaler) {
    Chosen(scaler)->FHSBypass(bypass);
}
void CISPRawProcDrvFennel::FHSConfig(uint16_t a, uint16_t b, uint32_t scaler) {
    Chosen(scaler)->FHSConfig(a, b);
}

// ---- bypass bits of the raw stage's units ----

void CISPRawProcDrvFennel::SLINBypass(bool bypass) {
    m_regs.Put(kSlinBypass, bypass);
}
void CISPRawProcDrvFennel::FPNRBypass(bool bypass) {
    m_regs.Put(kFpnrBypass, bypass);
}
void CISPRawProcDrvFennel::HRBypass(bool bypass) {
    m_regs.Put(kHrBypass, bypass);
}
// Reads the field back from the image, so the answer also reflects the defaults that Reset loaded.
bool CISPRawProcDrvFennel::IsHRBypass() {
    return m_regs.Get(kHrBypass) != 0;
}
void CISPRawProcDrvFennel::RNFBypass(bool bypass) {
    m_regs.Put(kRnfBypass, bypass);
}
bool CISPRawProcDrvFennel::IsRNFBypass() {
    return m_regs.Get(kRnfBypass) != 0;
}
void CISPRawProcDrvFennel::RVFBypass(bool bypass) {
    m_regs.Put(kRvfBypass, bypass);
}
void CISPRawProcDrvFennel::HRDBypass(bool bypass) {
    m_regs.Put(kHrdBypass, bypass);
}
void CISPRawProcDrvFennel::DemosaicBypass(bool bypass) {
    m_regs.Put(kDemosaicBypass, bypass);
}
void CISPRawProcDrvFennel::CSCBypass(bool bypass) {
    m_regs.Put(kCscBypass, bypass);
}
// Shares its field with CSCBypass, so whichever of the two calls comes last decides for both.
void CISPRawProcDrvFennel::CSC2Bypass(bool bypass) {
    m_regs.Put(kCscBypass, bypass);
}
void CISPRawProcDrvFennel::GammaBypass(bool bypass) {
    m_regs.Put(kGammaBypass, bypass);
}
void CISPRawProcDrvFennel::FSCLBypass(bool bypass) {
    m_regs.Put(kFsclBypass, bypass);
}
void CISPRawProcDrvFennel::FSCLModeSet(eFSCLMode mode) {
    m_regs.Put(kFsclMode, static_cast<uint32_t>(mode));
}
void CISPRawProcDrvFennel::FSCLDotFixEnable(bool enable) {
    m_regs.Put(kFsclDotFix, enable);
}
void CISPRawProcDrvFennel::FSCLChromaSuppressEnable(bool enable) {
    m_regs.Put(kFsclChromaSuppress, enable);
}
