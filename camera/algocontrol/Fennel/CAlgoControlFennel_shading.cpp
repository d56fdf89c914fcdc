// The lens shading of a frame. Apart from the drivers: the shading records and the sensor tuning
// records each define the modulation tables, so the two are never seen together.
//
// The shading record that comes with a frame (`sLensShadingMeta`, the lens-shading filter's)
// carries two register configurations: the base profile's, the calibration alone, which the
// statistics path takes, and the adjusted profile's, with the colour temperature and strength
// applied, which the picture's LSC takes. Each holds the cell size less one and the grid's start
// in the block's input pixels, and the table with its row pitch; bytes 12 to 15 would hold the
// grid's spacing, which the filter leaves 0.

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "camera/IspDrivers/CISPDriver.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/algocontrol/Fennel/fe_stat_math.h"
#include "camera/algorithms/shading/CAdaptiveLS2.h"
#include "camera/algorithms/shading/CLensShading.h"
#include "camera/records/sFrameExtraInfo.h"
#include "camera/records/sMetaData.h"
#include "camera/records/shading_records.h"
#include "kfx/core/CBuffer.h"
#include "kfx/rtxc/arm.h"

using namespace algocontrol;
using namespace algocontrol::fennel;

// The front-end drivers' reckoning of a shading table's read window (camera/drivers/FE); its header
// names the colour channels as the ISP drivers' header does, so the two are not included together.
void GetLSCDMASetting(uint32_t stepH, uint32_t stepV, uint32_t spacingH, uint32_t spacingV,
                      uint32_t offsetH, uint32_t offsetV, uint32_t x0, uint32_t y0, uint32_t x1,
                      uint32_t y1, uint16_t* width, uint16_t* height, uint16_t* x, uint16_t* y);

namespace {

// The register configuration at `at` in a shading record, when the record holds it.
bool ShadingConfigOf(const CBuffer* record, size_t at, uLensShadingConfiguration* out) {
    if (!record || record->PlaneCount() == 0 ||
        record->PlaneSize(0) < at + sizeof(uLensShadingConfiguration))
        return false;
    std::memcpy(out, static_cast<const uint8_t*>(record->PlaneAddress(0)) + at, sizeof(*out));
    return true;
}

constexpr size_t kAdjustedConfigAt =
    offsetof(sLensShadingMeta, adjustedProfile) + offsetof(sLensShadingProfile, config);
constexpr size_t kBaseConfigAt =
    offsetof(sLensShadingMeta, baseProfile) + offsetof(sLensShadingProfile, config);
static_assert(kBaseConfigAt == 110704);

// The host's calibration as the command that took it checked it: the bytes it spans are those of
// every channel over the larger of the first two channels' grids, which the check bounded.
bool CalibrationOf(const void* record, sLSCalibration* out) {
    if (!record)
        return false;
    sCIspCmdTovraChLSCConfigure header;
    std::memcpy(&header, record, kLSCConfigureHeaderBytes);
    const auto& g0 = header.channels[0];
    const auto& g1 = header.channels[1];
    const size_t columns = std::max(g0.gridWidth, g1.gridWidth);
    const size_t rows = std::max(g0.gridHeight, g1.gridHeight);
    if (rows == 0 || columns == 0)
        return false;
    size_t entries = 0;
    for (const auto& c : header.channels)
        entries = std::max(entries, c.dataOffset + (rows - 1) * (c.rowPitch / 2) + columns);
    return sLSCalibration::Make(record, kLSCConfigureHeaderBytes + entries * sizeof(uint16_t), out);
}

// The flash calibration: the header, then one gain per point of the main calibration's grid.
bool FlashCalibrationOf(const void* record, const sLSCalibration& main, sLSCalibration* out) {
    const auto& g = main.Geometry();
    return record && sLSCalibration::MakeFlash(
                         record, kLSCConfigureHeaderBytes + size_t{g.gridWidth} * g.gridHeight * 2,
                         main, out);
}

const sLensShadingMeta* RecordOf(const CBuffer* record) {
    if (!record || record->PlaneCount() == 0 || record->PlaneSize(0) < sizeof(sLensShadingMeta))
        return nullptr;
    return static_cast<const sLensShadingMeta*>(record->PlaneAddress(0));
}

constexpr float kAlsHeadroom = 1.1f;

uint16_t SpacingX(const uLensShadingConfiguration& c) {
    return static_cast<uint16_t>(c.reserved12 & 0xFFFF);
}
uint16_t SpacingY(const uLensShadingConfiguration& c) {
    return static_cast<uint16_t>(c.reserved12 >> 16);
}

}  // namespace

void CAlgoControlFennel::CreateLensShading(sFennelChannel& f) {
    if (!f.hLensShading)
        f.hLensShading = new CLensShadingAlder();
    if (!f.hAdaptiveLS2)
        f.hAdaptiveLS2 = new CAdaptiveLS2();
    if (!f.stillShading)
        f.stillShading = new sStillShading();
}

void CAlgoControlFennel::DestroyLensShading(sFennelChannel& f) {
    delete f.hLensShading;
    delete f.hAdaptiveLS2;
    delete f.stillShading;
    f.hLensShading = nullptr;
    f.hAdaptiveLS2 = nullptr;
    f.stillShading = nullptr;
}

bool CAlgoControlFennel::StillShadingBuild(uint64_t ch, sMetaData& m,
                                           const sLensShadingMeta& record) {
    const sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    sStillShading* s = fc.stillShading;
    CLensShadingAlder* ls = fc.hLensShading;
    CAdaptiveLS2* als = fc.hAdaptiveLS2;
    sLSCalibration cal;
    if (!s || !ls || !als || !d.lsParamsCroppedValid || !CalibrationOf(d.pLSCConfig, &cal))
        return false;
    sLSParamsCropped crop;
    static_assert(sizeof(crop) == sizeof(d.lsParamsCropped));
    std::memcpy(&crop, d.lsParamsCropped, sizeof(crop));
    // The record's colour correction: on or off and its temperature, the modulation's strength,
    // the thumbnail method's last choice and the normalisation. Of its state, `alsEnabled` is
    // also `alsCct`, `cct` also `alsCct2`, `weight` also `alsLimit`, `als2History[0]` also
    // `alsShift`, `bSplitting` also the record's `normSelect` and `normSelect` its `normType`.
    const sLSCState& st = record.state;
    const bool alsOn = st.alsEnabled != 0;
    const bool normalised = d.lsModeOne != 0;
    sLensShadingProfile& profile = s->lsProfile;
    if (m.flash.flashFrame) {
        const uint16_t blend = StillFlashBlend(m.flash.flashValue);
        const uint16_t level = StillFlashLevel(StillFlashBrightness(m.ae.tileWeights));
        const float headroom = alsOn && !d.flashAwbReuse ? kAlsHeadroom : 1.0f;
        sLSCalibration flash;
        const bool withFlash =
            d.flashLSCConfigValid && FlashCalibrationOf(d.pFlashLSCConfig, cal, &flash);
        ls->GenerateLSProfile_flash(cal, withFlash ? &flash : nullptr, crop, normalised, headroom,
                                    blend, withFlash, level, true, &profile);
    } else {
        ls->GenerateLSProfile(cal, crop, normalised, alsOn ? kAlsHeadroom : 1.0f,
                              static_cast<uint16_t>(std::min<uint32_t>(st.weight, 0xFFFF)), true,
                              &profile);
    }
    m.wbDigitalGain = s->wbDigitalGainStill;
    m.wbgDigitalGain = m.hrOn ? kWbDigitalGainUnity : s->wbDigitalGainStill;
    als->SetParamsCroppedImage(crop, profile);
    als->SetALSManualCCT(st.alsEnabled, st.cct);
    if (als->Method() == eCIspALSMethod::Thumbnail)
        als->ApplyALS2(0, 0, st.als2History[0], &profile, nullptr, nullptr, nullptr, nullptr, true,
                       normalised);
    else
        als->UpdateALS(st.cct, &profile);
    // A raw pass (kind 1) always splits the normalisation, and has a table of its own.
    const bool rawPass = m.processing.passInfo.passKind == 1;
    eLSCNormalizationType type{};
    CLensShading::NormalizeAdjustedProfile(&profile, rawPass || st.bSplitting != 0,
                                           static_cast<eLSNormSelect>(st.normSelect), normalised,
                                           s->normTable, &type);
    if (2 * size_t{profile.tableHeight} * LSTablePitch(profile.tableWidth) > kLSTableBytes)
        return false;
    uint8_t* table = s->lsTable[rawPass ? 1 : 0];
    s->lsConfig.tableAddress = reinterpret_cast<uintptr_t>(table);
    ls->GetLSParamsFromProfile(&profile, &s->lsConfig);
    WriteBackDataCacheRange(table, kLSTableBytes);
    return true;
}

void CAlgoControlFennel::LSCSetup(uint64_t ch, const sFrame& f) {
    const sDescr* dp = Descr(ch);
    if (!dp)
        return;
    const sDescr& d = *dp;
    sFennelChannel& fc = chRegConfig[ch];
    fc.lscActive = 0;
    fc.dmaEn[kDmaLscTable] = 0;
    sMetaData* m = f.meta && f.meta->PlaneCount() && f.meta->PlaneSize(0) >= sizeof(sMetaData)
                       ? static_cast<sMetaData*>(f.meta->PlaneAddress(0))
                       : nullptr;
    const auto kind = f.extra ? f.extra->flowType : eImageCaptureType::Preview;
    const bool regenerated = kind == eImageCaptureType::Regenerated;
    const bool still = kind == eImageCaptureType::Still;
    // A frame the history brings back is shaded as it was taken, with the record held with it.
    CBuffer* record = regenerated ? (m ? m->history.lsHeldBuf : nullptr) : f.lensShading;
    CISPLSCDrv* lsc = fc.hLSCDrv;
    uLensShadingConfiguration p;
    if (!m || !ShadingConfigOf(record, kAdjustedConfigAt, &p)) {
        if (lsc)
            lsc->Enable(false);
        fc.lscDma.buffer = nullptr;
        fc.lscDma.address = 0;
        fc.lscDma.length = 0;
        fc.lscDma.attribute = 0;
        return;
    }
    // A still is shaded with a profile made for it.
    const sLensShadingMeta* full = RecordOf(record);
    if (still && full && StillShadingBuild(ch, *m, *full))
        p = fc.stillShading->lsConfig;
    const bool on = regenerated || fc.LSCEn;
    fc.lscActive = on ? 1 : 0;
    // The block reads the table only while it shades the frame.
    fc.dmaEn[kDmaLscTable] = on ? 1 : 0;

    // The grid's origin: the read-out window's and, but for a still, the ISP input's within it.
    const auto origin = [&](int32_t sensor, int32_t feCrop, uint16_t start) {
        return static_cast<uint32_t>(sensor + (still ? 0 : feCrop)) + start;
    };
    const sLscGridProgram g =
        LscGridOf(uint32_t{p.cellWidthMinus1} + 1, uint32_t{p.cellHeightMinus1} + 1,
                  origin(m->sensorRegion.x, m->zoomCrop.x, p.startX),
                  origin(m->sensorRegion.y, m->zoomCrop.y, p.startY));
    if (lsc) {
        lsc->Enable(on);
        lsc->GridIntervalSet(g.intervalX, g.intervalY);
        lsc->GridOffsetSet(g.offsetX, g.offsetY);
        lsc->GridSpacingSet(SpacingX(p), SpacingY(p));
        lsc->ConfigFirstPix(m->rawFormat.firstPixel);
    }
    sLscDma& dma = fc.lscDma;
    dma.buffer = record;
    dma.address = p.tableAddress;
    dma.length = p.tablePitch;
    dma.attribute = kLscDmaAttribute;
    GetLSCDMASetting(g.intervalX, g.intervalY, SpacingX(p), SpacingY(p), g.offsetX, g.offsetY, 0, 0,
                     d.rawOutWidth, d.rawOutHeight, &dma.setting[0], &dma.setting[1],
                     &dma.setting[2], &dma.setting[3]);
}

void CAlgoControlFennel::StatLensShadingProgram(uint64_t ch, size_t s, CBuffer* record,
                                                eFEFirstPixelType firstPixel) {
    sAlgoControlStatSet& set = Descr(ch)->statSet[s];
    sFennelChannel& fc = chRegConfig[ch];
    sFEStatFrame& sf = fc.feStatFrame[s];
    CISPLSCDrv* lsc = fc.hFELSCDrv[s];
    uLensShadingConfiguration p;
    if (!ShadingConfigOf(record, kBaseConfigAt, &p)) {
        sf.lscTableBuf = nullptr;
        sf.lscTableAddr = 0;
        sf.lscTableLen = sf.lscTableAttr = 0;
        sf.lscTableOn = 0;
        if (lsc)
            lsc->Enable(false);
        return;
    }
    // The stored grid is what a later decimation or crop change programs again.
    set.lscCellSize[0] = p.cellWidthMinus1;
    set.lscCellSize[1] = p.cellHeightMinus1;
    set.lscGridOffset[0] = p.startX;
    set.lscGridOffset[1] = p.startY;
    set.lscGridSpacing[0] = SpacingX(p);
    set.lscGridSpacing[1] = SpacingY(p);
    const sStatLscGrid g =
        StatLscGrid(set.lscCellSize[0], set.lscCellSize[1], set.lscGridOffset[0],
                    set.lscGridOffset[1], set.lscGridSpacing[0], set.lscGridSpacing[1],
                    set.statInCrop.x, set.statInCrop.y, set.xShift, set.yShift);
    sf.lscTableBuf = record;
    sf.lscTableAddr = p.tableAddress;
    sf.lscTableLen = p.tablePitch;
    sf.lscTableAttr = kLscDmaAttribute;
    sf.lscTableOn = 1;
    if (!lsc)
        return;
    lsc->GridIntervalSet(g.intervalX, g.intervalY);
    lsc->GridOffsetSet(g.offsetX, g.offsetY);
    lsc->GridSpacingSet(g.spacingX, g.spacingY);
    // The record's first word is its enable; the Bayer order is the frame's.
    lsc->ConfigFirstPix(firstPixel);
    lsc->Enable(true);
    // The table's read window covers the block's region, both ends of it each way.
    sBTRect r{};
    lsc->RegionGet(&r);
    const auto x0 = static_cast<uint32_t>(r.x), y0 = static_cast<uint32_t>(r.y);
    GetLSCDMASetting(g.intervalX, g.intervalY, g.spacingX, g.spacingY, g.offsetX, g.offsetY, x0, y0,
                     x0 + r.width, y0 + r.height, &sf.feLscDma[0], &sf.feLscDma[1], &sf.feLscDma[2],
                     &sf.feLscDma[3]);
}
