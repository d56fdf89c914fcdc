#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"

#include <cstring>

#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "camera/algorithms/shading/CAdaptiveLS2.h"
#include "camera/algorithms/shading/CLensShading.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

using namespace algocontrol;
using namespace algocontrol::fennel;

namespace {

constexpr uint8_t kHrdParamDefault = 128;
constexpr uint8_t kCtfPixFmtDefault = 3;
constexpr uint16_t kUnityRadialGain = 4096;

// The default colour conversion of a front-end statistics set: luma weights 0.299, 0.587 and
// 0.114 in units of 1/16384, then the chroma rows.
constexpr int16_t kStatCscDefault[19] = {4899, 9617,  1868,  -871,  -1149, -1358, 6757,
                                         -871, -1149, -1358, 6757,  -871,  -1149, -1358,
                                         6757, -871,  -1149, -1358, 6757};

// The camera-specific HDR-score coefficients of channels 0, 1, 2 and 4.
struct sHdrCameraRow {
    uint8_t channel;
    float lead;
    float coeff[6];
};
constexpr sHdrCameraRow kHdrCameraRows[] = {
    {0, -0.026717f, {0.33108f, 0.80251f, 0.31457f, -0.57379f, -0.13387f, 0.94319f}},
    {1, -0.048678f, {0.32438f, 0.65992f, 0.46398f, -0.13259f, -0.32816f, 0.84938f}},
    {2, -0.060599f, {-0.28077f, 0.64928f, 1.3836f, -0.83486f, -0.3645f, 1.3932f}},
    {4, -0.041616f, {-0.68934f, 0.86702f, 1.0205f, -0.4331f, 0.036145f, 0.86803f}},
};

// The components whose enable is mirrored in a channel flag, and how.
enum class eMirror : uint8_t { None, Same, Inverse };
struct sComponentRow {
    uint8_t id;
    eMirror mirror;
    bool regionStored;
};
constexpr sComponentRow kComponentRows[] = {
    {3, eMirror::Same, false},     {4, eMirror::Same, true},      {5, eMirror::Same, true},
    {8, eMirror::Same, true},      {9, eMirror::Same, false},     {10, eMirror::Same, false},
    {11, eMirror::Same, true},     {12, eMirror::None, true},     {21, eMirror::Inverse, false},
    {24, eMirror::None, true},     {26, eMirror::Inverse, false}, {28, eMirror::None, true},
    {29, eMirror::Inverse, false}, {32, eMirror::None, true},     {34, eMirror::Inverse, false},
    {37, eMirror::Same, true},     {39, eMirror::None, true},     {40, eMirror::Same, true},
    {41, eMirror::Same, true},     {44, eMirror::Same, false},
};

const sComponentRow* ComponentRow(uint32_t id) {
    for (const sComponentRow& row : kComponentRows)
        if (row.id == id)
            return &row;
    return nullptr;
}

}  // namespace

CAlgoControlFennel::CAlgoControlFennel(const char* name, CObject* parent, int priority,
                                       size_t depth, size_t channelCount)
    : CAlgoControl(name, parent, priority, depth, channelCount) {
    chRegConfig = static_cast<sFennelChannel*>(
        _kfxCalloc(channelCount ? channelCount : 1, sizeof(sFennelChannel)));
    for (size_t c = 0; chRegConfig && c < channelCount; c++)
        SetDefaults(c);
}

CAlgoControlFennel::~CAlgoControlFennel() {
    for (size_t c = 0; chRegConfig && c < ChannelCount(); c++) {
        delete chRegConfig[c].hLensShading;
        delete chRegConfig[c].hAdaptiveLS2;
    }
    _kfxFree(chRegConfig);
}

void CAlgoControlFennel::SetDefaults(size_t ch) {
    sDescr& d = *Descr(ch);
    sFennelChannel& f = chRegConfig[ch];
    f.hrdParam = kHrdParamDefault;
    d.ctfCfgFlag = 0;
    f.sizeSetupFlag = 1;
    d.CTFPixFmt = kCtfPixFmtDefault;
    for (uint16_t& gain : f.rnfRadialGainOut)
        gain = kUnityRadialGain;
    f.destMask[0] = f.destMask[1] = kDestMaskReset;
}

void CAlgoControlFennel::ParamReset(size_t ch) {
    CAlgoControl::ParamReset(ch);
    // The base constructor resets before this class has its records.
    if (chRegConfig)
        SetDefaults(ch);
}

void CAlgoControlFennel::StreamStopParamReset(size_t ch) {
    CAlgoControl::StreamStopParamReset(ch);
    sFennelChannel& f = chRegConfig[ch];
    f.destMaskSent[0] = f.destMaskSent[1] = 0;
    std::memset(f.cfgPassMode, 0, sizeof(f.cfgPassMode));
    std::memset(f.cfgStepMode, 0, sizeof(f.cfgStepMode));
    std::memset(f.dmaEnSent, 0, sizeof(f.dmaEnSent));
    f.destMask[0] = f.destMask[1] = kDestMaskReset;
}

// ---- Drivers ------------------------------------------------------------------------------------

void CAlgoControlFennel::CreateHWDriver(uint64_t ch) {
    sDescr* d = Descr(ch);
    if (!d)
        return;
    sFennelChannel& f = chRegConfig[ch];
    // This generation's flows are always given this generation's engine client.
    auto* client = static_cast<CIspEngineClientFennel*>(d->pIspEngClient);
    f.pHWRegConfig = client ? client->OwnImage() : nullptr;
    f.pFDRegConfig = nullptr;
    if (!f.hLensShading)
        f.hLensShading = new CLensShadingAlder();
    if (!f.hAdaptiveLS2)
        f.hAdaptiveLS2 = new CAdaptiveLS2();
}

void CAlgoControlFennel::ProcessingPipeInit(uint64_t ch) {
    if (ch >= ChannelCount())
        return;
    sFennelChannel& f = chRegConfig[ch];
    for (auto& csc : f.statCscDefault)
        std::memcpy(csc, kStatCscDefault, sizeof(csc));
}

// ---- Channel start ------------------------------------------------------------------------------

void CAlgoControlFennel::WriteDefaultTables(size_t ch) {
    CIspHWRegConfigFennel* image = chRegConfig[ch].pHWRegConfig;
    if (!image)
        return;
    // The tables are written from copies: the image takes them by non-const pointer.
    uint32_t curve[kCurveEntries];
    std::memcpy(curve, kDefaultOutputCurve.data(), sizeof(curve));
    image->AccessTable(kTableOutputCurve, curve, kCurveEntries, 0, 0, true);
    std::memcpy(curve, kDefaultToneCurve.data(), sizeof(curve));
    image->AccessTable(kTableToneCurve, curve, kCurveEntries, 0, 0, true);

    static uint16_t lattice[kLatticeEntries];
    for (uint32_t c = 0; c < 3; c++) {
        std::memcpy(lattice, kDefaultColourLattice[c].data(), sizeof(lattice));
        image->AccessTable(kTableColourLattice, lattice, kLatticeEntries, 0, c + 1, true);
    }
    uint16_t coeff[kScalerCoefficients];
    std::memcpy(coeff, kDefaultScalerCoefficients.data(), sizeof(coeff));
    image->AccessTable(kTableScalerCoeffA, coeff, kScalerCoefficients, 0, 0, true);
    image->AccessTable(kTableScalerCoeffB, coeff, kScalerCoefficients, 0, 0, true);
    uint32_t reciprocals[kReciprocalEntries];
    std::memcpy(reciprocals, kDefaultReciprocals.data(), sizeof(reciprocals));
    image->AccessTable(kTableReciprocal, reciprocals, kReciprocalEntries, 0, 0, true);
}

void CAlgoControlFennel::FillHdrScoreParam(size_t ch) {
    for (const sHdrCameraRow& row : kHdrCameraRows) {
        if (row.channel != ch)
            continue;
        sHdrScoreParam& p = chRegConfig[ch].hdrScoreParam;
        constexpr uint16_t kBins[7] = {6, 1, 1, 2, 2, 3, 3};
        std::memcpy(p.binEdges, kBins, sizeof(kBins));
        p.lead = row.lead;
        std::memcpy(p.coeff, row.coeff, sizeof(p.coeff));
        for (auto& pair : p.clipPairs) {
            pair[0] = 254;
            pair[1] = 255;
        }
        p.weight = 0.25f;
        p.minCount = 3;
        p.shift = 16;
        p.bias = -4.8929f;
        p.epsilon = 0.0001f;
        p.scale = 9.5199f;
    }
}

void CAlgoControlFennel::LensDataInit(size_t ch) {
    sDescr& d = *Descr(ch);
    // The lens-pair distortion driver is not part of this system, so no lens gives its data:
    // both strengths are full.
    if (DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__, "No CDistMultiDrv found!");
    d.GDCStrength[0] = d.GDCStrength[1] = 1.0f;
}

void CAlgoControlFennel::ChannelInit(uint64_t ch) {
    if (ch >= ChannelCount())
        return;
    sDescr& d = *Descr(ch);
    sFennelChannel& f = chRegConfig[ch];
    WriteDefaultTables(ch);

    f.toneCurveDefaultValid = 0;
    f.toneCurveDefaultInfo[0] = 8;
    f.toneCurveDefaultInfo[1] = 6;
    f.toneCurveDefaultInfo[2] = 0;
    std::memcpy(f.toneCurveDefault, kDefaultToneCurve.data(), sizeof(f.toneCurveDefault));
    f.toneCurveDefaultValid = 1;

    f.tileGDCAnyEn = d.tileGDC[0] || d.tileGDC[1] ? 1 : 0;
    FillHdrScoreParam(ch);
    LensDataInit(ch);
}

// ---- Requests -----------------------------------------------------------------------------------

void CAlgoControlFennel::GetResource(uint64_t ch) {
    sDescr* d = Descr(ch);
    if (!d)
        return;
    // The pool takes its own lock; every channel and flow shares it.
    const uint32_t index = CIspEngineClientFennel::RequestGet();
    if (index == kIspNoRequest || index >= CIspEngineClientFennel::nbrOfReq ||
        !CIspEngineClientFennel::ppReqList) {
        if (index != kIspNoRequest)
            CIspEngineClientFennel::RequestReturn(index);
        d->curReq = {nullptr, kNoRequest};
    } else {
        d->curReq = {CIspEngineClientFennel::ppReqList[index], static_cast<int32_t>(index)};
    }
    d->firstReq = d->curReq;
}

void CAlgoControlFennel::ReturnIspClientReq(uint64_t, uint32_t index) {
    // Only an index the pool handed out goes back; the stand-in index of a frame that had none
    // is refused by the pool.
    CIspEngineClientFennel::RequestReturn(index);
}

// ---- Components ---------------------------------------------------------------------------------

void CAlgoControlFennel::EnableComponent(size_t ch, uint32_t id, bool enable) {
    sDescr* d = Descr(ch);
    if (!d || id < kComponentMin || id > kComponentMax)
        return;
    sFennelChannel& f = chRegConfig[ch];
    const sComponentRow* row = ComponentRow(id);
    if (!row || row->mirror == eMirror::None)
        return;
    const uint8_t on = row->mirror == eMirror::Same ? enable : !enable;
    switch (id) {
    case 3:
        f.comp3En = on;
        break;
    case 4:
        f.BLCEn = on;
        break;
    case 5:
        d->DPCEn = on;
        break;
    case 8:
        d->RNFEn = on;
        break;
    case 9:
        f.RVFEn = on;
        break;
    case 10:
        f.HRDEn = on;
        break;
    case 11:
        f.LSCEn = on;
        break;
    case 21:
        f.noiGamma1Off = on;
        break;
    case 26:
        f.noiGamma6Off = on;
        break;
    case 29:
        f.goc1Off = on;
        break;
    case 34:
        f.clrGammaOff = on;
        break;
    case 37:
        f.BHistEn = on;
        break;
    case 40:
        f.localHistEn = on;
        break;
    case 41:
        f.globalHistEn = on;
        break;
    case 44:
        for (uint8_t& hw : d->MBNRHWEn)
            hw = on;
        break;
    default:
        break;
    }
}

void CAlgoControlFennel::SetComponentRegion(size_t ch, uint32_t id, const sBTRect& rect) {
    if (ch >= ChannelCount() || id < 4 || id > 41)
        return;
    const sComponentRow* row = ComponentRow(id);
    if (!row || !row->regionStored)
        return;
    chRegConfig[ch].componentRegion[id] = {
        static_cast<uint16_t>(rect.x), static_cast<uint16_t>(rect.y),
        static_cast<uint16_t>(rect.x + rect.width), static_cast<uint16_t>(rect.y + rect.height)};
}

void CAlgoControlFennel::GetComponentRegion(size_t ch, uint32_t id, sBTRect* rect) const {
    if (ch >= ChannelCount() || id < 4 || id > 41 || !rect)
        return;
    const sComponentRow* row = ComponentRow(id);
    if (!row || !row->regionStored)
        return;
    const sComponentRegion& r = chRegConfig[ch].componentRegion[id];
    *rect = {static_cast<uint16_t>(r.sx), static_cast<uint16_t>(r.sy),
             static_cast<uint16_t>(r.ex - r.sx), static_cast<uint16_t>(r.ey - r.sy)};
}

int CAlgoControlFennel::GetGDCConfig(size_t, void*) const {
    // Without the lens-pair distortion driver there is no configuration to give.
    return 0;
}
